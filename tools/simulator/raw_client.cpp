// SPDX-License-Identifier: Apache-2.0
#include "tools/simulator/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace zocalorix_sim {

// Makes one blocking exchange with a local server and records both the bytes and the way the
// connection ended. RawExchange connects through ConnectLoopback, sends the request and leaves the
// outcome to ReadAll, whose RawEnd tells a close from a reset, a silence or the size limit.
// CoreRequest builds matching request text; it inserts the command and credentials unchanged, so
// they must arrive already percent-encoded and Base64-encoded.
std::string CoreRequest(uint16_t port, const std::string& command, const std::string& credentials) {
  return "GET /core.cgi?command=" + command +
         " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: keep-alive\r\nAuthorization: Basic " + credentials + "\r\n\r\n";
}

UniqueFd ConnectLoopback(uint16_t port, int* error_number) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) {
    if (error_number != nullptr) *error_number = errno;
    return fd;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int result;
  do {
    result = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // Saved before Reset, which may overwrite errno.
    if (error_number != nullptr) *error_number = errno;
    fd.Reset();
  } else if (error_number != nullptr) {
    *error_number = 0;
  }
  return fd;
}

RawReply ReadAll(int fd, std::chrono::milliseconds idle, size_t max_bytes) {
  RawReply reply;
  char buffer[65536];
  while (true) {
    if (reply.bytes.size() >= max_bytes) {
      reply.end = RawEnd::kLimit;
      return reply;
    }
    pollfd waiting{fd, POLLIN, 0};
    // The idle time starts anew with each wait, so a peer sending a byte now and then can hold the
    // call far longer than `idle`.
    const int ready = ::poll(&waiting, 1, static_cast<int>(idle.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      reply.end = RawEnd::kTimedOut;
      return reply;
    }
    if (ready < 0) {
      reply.end = RawEnd::kError;
      return reply;
    }
    // With a limit of 100 and 60 bytes stored, at most 40 are read. The check above keeps room
    // positive, so a result of 0 means the peer closed.
    const size_t room = std::min(sizeof buffer, max_bytes - reply.bytes.size());
    const ssize_t got = ::recv(fd, buffer, room, 0);
    if (got > 0) {
      reply.bytes.append(buffer, static_cast<size_t>(got));
      ++reply.receives;
      continue;
    }
    if (got == 0) {
      reply.end = RawEnd::kClosed;
      return reply;
    }
    if (errno == EINTR) continue;
    reply.end = errno == ECONNRESET ? RawEnd::kReset : RawEnd::kError;
    return reply;
  }
}

RawReply RawExchange(uint16_t port, const std::string& request, std::chrono::milliseconds idle,
                     size_t max_bytes) {
  RawReply reply;
  UniqueFd fd = ConnectLoopback(port, &reply.connect_errno);
  if (!fd.Valid()) {
    reply.end = RawEnd::kConnectFailed;
    return reply;
  }
  size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t written =
        ::send(fd.Get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // The server may have answered and closed already; read what it sent.
      break;
    }
    sent += static_cast<size_t>(written);
  }
  return ReadAll(fd.Get(), idle, max_bytes);
}

}  // namespace zocalorix_sim
