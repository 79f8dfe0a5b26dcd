// SPDX-License-Identifier: Apache-2.0
// The probe's exchange over a Winsock socket of its own (Windows, where
// libcurl is not at hand): one IPv4 connection, the request written whole,
// the reply read until the server closes, its announced length is complete,
// or the total bound passes.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "host_platform.h"
#include "probe_transfer.h"

namespace zocalorix_host {
namespace {

using Clock = std::chrono::steady_clock;
using Error = ProbeTransfer::Error;

// Performs the camera-list request over a non-blocking socket and sorts the outcome into the
// classes of ProbeTransfer::Error. FetchCameraList() starts Winsock before any socket call, lets
// Connect() find a working address, sends the request, collects the reply in one buffer and
// finally splits that into header, body and status. WaitFor() precedes each send and receive, so
// both stay within one deadline. The error field carries the state: Connect() resets it to kNone
// on success, later steps set it on failure, and the closing checks apply only while it is still
// kNone.
void StartWinsockOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

std::string SocketMessage(int code) {
  // Windows' message texts usually end in a line break, which would separate the text from the
  // code appended below.
  std::string message = SystemErrorText(static_cast<unsigned long>(code));
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) {
    message.pop_back();
  }
  return (message.empty() ? "socket error" : message) + " (" + std::to_string(code) + ")";
}

// Takes three bytes at a time as a 24-bit group and writes four 6-bit digits, with '=' for each
// byte missing at the end: "a:" is the group 0x613A00, digits 24, 19 and 40, and becomes "YTo=".
std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t left = bytes.size() - i;
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (left > 1) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (left > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(group >> 18) & 63];
    out += kDigits[(group >> 12) & 63];
    out += left > 1 ? kDigits[(group >> 6) & 63] : '=';
    out += left > 2 ? kDigits[group & 63] : '=';
  }
  return out;
}

// Closes the socket however the exchange ends.
class Socket {
 public:
  explicit Socket(SOCKET socket) : socket_(socket) {}
  ~Socket() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  // A copy would close the same socket a second time.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return socket_; }

 private:
  SOCKET socket_;
};

timeval Remaining(Clock::time_point deadline) {
  // A deadline already past gives zero, not a negative wait, so select() then only polls.
  const auto left = std::max<Clock::duration>(deadline - Clock::now(), Clock::duration::zero());
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
  timeval value;
  value.tv_sec = static_cast<long>(us / 1000000);
  value.tv_usec = static_cast<long>(us % 1000000);
  return value;
}

// Waits until `socket` is readable (or writable); false when the deadline
// passed first.
bool WaitFor(SOCKET socket, bool write, Clock::time_point deadline, bool* failed) {
  fd_set ready;
  fd_set failure;
  FD_ZERO(&ready);
  FD_ZERO(&failure);
  FD_SET(socket, &ready);
  // Winsock reports a failed non-blocking connect in the exception set, not in the writable one;
  // without this entry a refusal would look like a timeout.
  FD_SET(socket, &failure);
  timeval wait = Remaining(deadline);
  // Winsock ignores the first argument.
  const int count = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failure, &wait);
  *failed = count < 0 || FD_ISSET(socket, &failure);
  // Only 0 means that time ran out; an error of select() is negative, so it returns true with
  // `failed` set.
  return count != 0;
}

// Connects within the connect bound, trying each address in turn.
SOCKET Connect(const ProbeTarget& target, ProbeTransfer* transfer) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* addresses = nullptr;
  if (getaddrinfo(target.host.c_str(), std::to_string(target.port).c_str(), &hints, &addresses) !=
          0 ||
      addresses == nullptr) {
    transfer->error = Error::kResolve;
    return INVALID_SOCKET;
  }
  // One deadline covers all addresses, so a slow attempt leaves less time for the next.
  const Clock::time_point deadline = Clock::now() + target.connectTimeout;
  // The starting value, which stands if the wait for the first address runs out; a failed attempt
  // replaces it below.
  transfer->error = Error::kTimeout;
  SOCKET connected = INVALID_SOCKET;
  for (addrinfo* address = addresses; address != nullptr && connected == INVALID_SOCKET;
       address = address->ai_next) {
    SOCKET attempt = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (attempt == INVALID_SOCKET) continue;
    u_long nonBlocking = 1;
    // Makes connect() return at once, so that WaitFor() and not the system decides how long to
    // wait.
    ioctlsocket(attempt, FIONBIO, &nonBlocking);
    int code = 0;
    if (connect(attempt, address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0) {
      connected = attempt;
      break;
    }
    code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK) {
      bool failed = false;
      if (!WaitFor(attempt, true, deadline, &failed)) {
        closesocket(attempt);
        break;  // the bound is spent
      }
      int error = 0;
      int size = sizeof(error);
      // Being ready does not mean being connected: the result of a non-blocking connect has to be
      // fetched from SO_ERROR.
      getsockopt(attempt, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
      // A failure flagged without an error code would otherwise read as 0, that is, as success.
      code = failed && error == 0 ? WSAECONNREFUSED : error;
      if (code == 0) {
        connected = attempt;
        break;
      }
    }
    // No Socket object owns this attempt yet, so it is closed by hand before the next address is
    // tried.
    closesocket(attempt);
    transfer->error = code == WSAECONNREFUSED ? Error::kRefused : Error::kConnect;
    transfer->detail = SocketMessage(code);
  }
  freeaddrinfo(addresses);
  if (connected != INVALID_SOCKET) {
    // Clears what earlier addresses left behind when a later one connected.
    transfer->error = Error::kNone;
    transfer->detail.clear();
  }
  return connected;
}

// Accepts a blank line in either form, CRLF or bare LF, and takes the one that ends first; npos,
// the largest value, stands for a form not found. `end` is the offset of the first body byte.
bool HeaderEnd(const std::string& data, size_t* end) {
  const size_t crlf = data.find("\r\n\r\n");
  const size_t lf = data.find("\n\n");
  if (crlf == std::string::npos && lf == std::string::npos) return false;
  *end = std::min(crlf == std::string::npos ? std::string::npos : crlf + 4,
                  lf == std::string::npos ? std::string::npos : lf + 2);
  return true;
}

// Content-Length of a header, or -1.
long long ContentLength(const std::string& header) {
  std::string lower(header);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The leading line feed ties the match to the start of a line, so "X-Content-Length:" is not
  // taken for it. The 16 below is the length of this search text.
  const size_t at = lower.find("\ncontent-length:");
  if (at == std::string::npos) return -1;
  return std::strtoll(lower.c_str() + at + 16, nullptr, 10);
}

}  // namespace

ProbeTransfer FetchCameraList(const ProbeTarget& target) {
  StartWinsockOnce();
  ProbeTransfer transfer;
  // Taken before connecting, so the time spent there is deducted from what sending and reading may
  // use.
  const Clock::time_point deadline = Clock::now() + target.totalTimeout;
  Socket socket(Connect(target, &transfer));
  if (socket.get() == INVALID_SOCKET) return transfer;
  transfer.reached = true;

  // As the library does: with an empty user the credential is empty.
  const std::string credential =
      target.user.empty() ? std::string() : Base64(target.user + ":" + target.password);
  const std::string request =
      "GET /core.cgi?command=get_camera_list HTTP/1.1\r\nHost: " + target.host + ":" +
      std::to_string(target.port) + "\r\nAuthorization: Basic " + credential +
      "\r\nAccept: */*\r\n\r\n";
  // send() may accept only part of the request; the loop goes on from `sent` until every byte is
  // handed over.
  for (size_t sent = 0; sent < request.size();) {
    bool failed = false;
    if (!WaitFor(socket.get(), true, deadline, &failed)) {
      transfer.error = Error::kTimeout;
      return transfer;
    }
    const int n =
        send(socket.get(), request.data() + sent, static_cast<int>(request.size() - sent), 0);
    // A would-block result is no failure: the loop waits again with `sent` unchanged.
    if (n <= 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
      transfer.error = Error::kOther;
      transfer.detail = "sending the request failed: " + SocketMessage(WSAGetLastError());
      return transfer;
    }
    if (n > 0) sent += static_cast<size_t>(n);
  }

  std::string data;
  size_t headerEnd = 0;
  bool headerDone = false;
  long long length = -1;
  char buffer[16384];
  while (true) {
    // Checked before waiting, since a server may keep the connection open after a complete reply.
    // With headerEnd 120 and length 300 the loop ends at 420 bytes; a length of 0 ends it right
    // after the header.
    if (headerDone && length >= 0 && data.size() - headerEnd >= static_cast<size_t>(length)) break;
    bool failed = false;
    if (!WaitFor(socket.get(), false, deadline, &failed)) {
      transfer.error = Error::kTimeout;
      break;
    }
    const int n = recv(socket.get(), buffer, sizeof(buffer), 0);
    if (n == 0) break;  // the server closed
    if (n < 0) {
      const int code = WSAGetLastError();
      if (code == WSAEWOULDBLOCK) continue;
      // A reset before the first byte counts as no reply at all; after some data it is a broken
      // read.
      transfer.error = data.empty() && code == WSAECONNRESET ? Error::kGotNothing : Error::kRecv;
      transfer.detail = SocketMessage(code);
      break;
    }
    data.append(buffer, static_cast<size_t>(n));
    // Five bytes are needed to judge, so a shorter reply is left to the check after the loop. What
    // did arrive is handed over as the header.
    if (data.size() >= 5 && data.compare(0, 5, "HTTP/") != 0) {
      transfer.header = data;
      transfer.error = Error::kNotHttp;
      return transfer;
    }
    if (!headerDone && HeaderEnd(data, &headerEnd)) {
      headerDone = true;
      length = ContentLength(data.substr(0, headerEnd));
    }
    if (headerDone && data.size() - headerEnd > kMaxProbeBodyBytes) {
      transfer.error = Error::kBodyTooLarge;
      break;
    }
    // Bounds the buffer while no blank line has come, when the body limit above cannot apply yet.
    if (!headerDone && data.size() > kMaxProbeBodyBytes) {
      transfer.error = Error::kOther;
      transfer.detail = "the reply header has no end";
      break;
    }
  }
  // Also reached after a timeout or a broken read, so the caller gets whatever part of the reply
  // arrived along with the error.
  if (headerDone) {
    transfer.header = data.substr(0, headerEnd);
    // Bytes beyond the announced length are cut off; without a length everything after the header
    // is the body.
    transfer.body =
        data.substr(headerEnd, length >= 0 ? static_cast<size_t>(length) : std::string::npos);
  } else {
    transfer.header = data;
  }
  if (!transfer.header.empty()) {
    // In "HTTP/1.1 200 OK" the first blank is at 8, and strtol reads 200 from there up to the next
    // blank.
    const size_t space = transfer.header.find(' ');
    if (space != std::string::npos)
      transfer.status = std::strtol(transfer.header.c_str() + space + 1, nullptr, 10);
  }
  // An error found earlier takes precedence; the checks below sort only replies that ended without
  // one.
  if (transfer.error != Error::kNone) return transfer;
  if (data.empty()) {
    transfer.error = Error::kGotNothing;
  } else if (data.size() < 5) {
    transfer.error = Error::kNotHttp;
  } else if (headerDone && length >= 0 && transfer.body.size() < static_cast<size_t>(length)) {
    transfer.error = Error::kPartial;
  }
  return transfer;
}

}  // namespace zocalorix_host
