// SPDX-License-Identifier: Apache-2.0
#include "view_connection.h"

// Also the system's socket headers (arpa/inet.h, ws2tcpip.h), for
// getpeername and inet_ntop.
#include <httplib.h>

#include <algorithm>
#include <cstring>

#include "host_platform.h"

namespace zocalorix_host {
namespace {

using std::chrono::milliseconds;

uintptr_t Number(socket_t sock) { return static_cast<uintptr_t>(sock); }

// Waits for the socket to be readable or, with `forWriting`, writable; >0
// ready, 0 timed out, <0 failed.
int WaitFor(socket_t sock, bool forWriting, milliseconds timeout) {
  return WaitForSocket(Number(sock), forWriting, timeout.count());
}

// The numeric address and port of the socket's peer or, without `peer`, of
// its own end; empty and 0 if they cannot be told.
void SocketAddress(socket_t sock, bool peer, std::string* ip, int* port) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  auto* where = reinterpret_cast<sockaddr*>(&address);
  char text[INET6_ADDRSTRLEN] = "";
  *port = 0;
  if ((peer ? ::getpeername(sock, where, &length) : ::getsockname(sock, where, &length)) != 0) {
  } else if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text));
    *port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text));
    *port = ntohs(v6.sin6_port);
  }
  *ip = text;
}

// Rounds up so that 0.3 ms left becomes a wait of 1 ms, not 0, which would read as expired. A
// moment already past gives zero or less.
milliseconds Until(ViewConnection::Clock::time_point when) {
  return std::chrono::ceil<milliseconds>(when - ViewConnection::Clock::now());
}

}  // namespace

void ViewSocketOptions(socket_t sock) { SetListenSocketOptions(static_cast<uintptr_t>(sock)); }

ViewConnection::ViewConnection(socket_t sock, const Bounds& bounds)
    : sock_(sock), bounds_(bounds), lastProgress_(Clock::now().time_since_epoch().count()) {
  PrepareConnectionSocket(Number(sock_));
}

ViewConnection::~ViewConnection() {
  std::lock_guard<std::mutex> lock(mutex_);
  ShutdownSocket(Number(sock_));
  CloseSocket(Number(sock_));
  closed_ = true;
}

void ViewConnection::Abort() {
  // Set before the shutdown, so that a wait which the shutdown ends finds the flag when its loop
  // looks again. The socket is only shut down here; closing stays with the destructor, so the
  // worker never uses a number the system has given to another socket.
  aborted_ = true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!closed_) ShutdownSocket(Number(sock_));
}

bool ViewConnection::WaitForRequest(milliseconds timeout, const std::function<bool()>& stopping) {
  // The last read may have taken in the start of the next request; those bytes are no longer in
  // the socket, so waiting on it would miss them.
  if (bufferStart_ < bufferEnd_) return true;
  const Clock::time_point end = Clock::now() + timeout;
  while (!aborted_ && !stopping()) {
    const milliseconds left = Until(end);
    if (left.count() <= 0) return false;
    // Short slices, so that a stopping server is noticed soon.
    const int ready = WaitFor(sock_, false, std::min(left, milliseconds(50)));
    if (ready < 0) return false;
    if (ready > 0) return true;
  }
  return false;
}

void ViewConnection::BeginRequest(Clock::time_point deadline) {
  requestDeadline_ = deadline;
  requestTimedOut_ = false;
  headBytes_ = 0;
  headLines_ = 0;
  headTooLarge_ = false;
}

ViewConnection::Clock::time_point ViewConnection::LastProgress() const {
  return Clock::time_point(Clock::duration(lastProgress_.load()));
}

bool ViewConnection::is_readable() const {
  if (aborted_) return false;
  if (bufferStart_ < bufferEnd_) return true;
  milliseconds wait = bounds_.readTimeout;
  if (requestDeadline_) {
    const milliseconds left = Until(*requestDeadline_);
    if (left.count() <= 0) {
      requestTimedOut_ = true;
      return false;
    }
    wait = std::min(wait, left);
  }
  if (WaitFor(sock_, false, wait) > 0) return true;
  // Tells the two bounds apart: a wait that ends by readTimeout alone fails the read but leaves
  // RequestTimedOut() false.
  if (requestDeadline_ && Clock::now() >= *requestDeadline_) requestTimedOut_ = true;
  return false;
}

bool ViewConnection::is_writable() const {
  // giveUp is fixed for this call, while stall moves on with each progress. With the default
  // bounds a full socket fails after 5 s, or after 2 s if nothing has drained for the last 28 s.
  const Clock::time_point giveUp = Clock::now() + bounds_.writeTimeout;
  while (!aborted_) {
    const Clock::time_point now = Clock::now();
    // Sampled before the stall test: after a long idle time with nothing pending, this moves the
    // progress to now, so an old time stamp does not fail the new write.
    NoteProgress(now);
    const Clock::time_point stall = LastProgress() + bounds_.stallBound;
    if (now >= stall || now >= giveUp) return false;
    // In slices, so that a client that drains slowly counts as progress.
    const milliseconds wait = std::max(milliseconds(1), Until(std::min(giveUp, stall)));
    const int ready = WaitFor(sock_, true, std::min(wait, milliseconds(500)));
    if (ready != 0) return ready > 0;
  }
  return false;
}

ssize_t ViewConnection::read(char* ptr, size_t size) {
  if (headBytes_ >= kMaxHeadBytes || headLines_ >= kMaxHeadLines) {
    // Whatever is asked for now lies beyond the head's bound.
    headTooLarge_ = true;
    return -1;
  }
  if (bufferStart_ == bufferEnd_) {
    if (!is_readable()) return -1;
    const long received = ReceiveNow(Number(sock_), buffer_.data(), buffer_.size());
    if (received <= 0) return received;
    bufferStart_ = 0;
    bufferEnd_ = static_cast<size_t>(received);
  }
  size_t count = std::min({size, bufferEnd_ - bufferStart_, kMaxHeadBytes - headBytes_});
  // Up to the line that completes the allowed number, not past it.
  for (size_t i = 0; i < count; ++i) {
    if (buffer_[bufferStart_ + i] == '\n' && ++headLines_ == kMaxHeadLines) {
      count = i + 1;
      break;
    }
  }
  headBytes_ += count;
  std::memcpy(ptr, buffer_.data() + bufferStart_, count);
  bufferStart_ += count;
  return static_cast<ssize_t>(count);
}

void ViewConnection::NoteProgress(Clock::time_point now) const {
  uint64_t pending = 0;
  // Where the platform cannot tell, every write counts as progress and only
  // the write time-out bounds a client that does not read.
  const bool known = UnacknowledgedBytes(Number(sock_), &pending) && pending <= written_;
  // With 10000 bytes written and 4000 pending, 6000 have drained: progress if the last sample was
  // 5000, none if it was 6000. A pending count above written_ is taken as unknown, since the
  // subtraction would wrap.
  const uint64_t drained = known ? written_ - pending : written_;
  if (!known || pending == 0 || drained > drained_) {
    drained_ = drained;
    lastProgress_ = now.time_since_epoch().count();
  }
}

ssize_t ViewConnection::write(const char* ptr, size_t size) {
  // The response has begun: the request has arrived.
  requestDeadline_.reset();
  while (is_writable()) {
    bool wouldBlock = false;
    // The socket may take only part of the data; the count goes back to the caller, and written_
    // grows by just that much, to stay comparable with the pending count. A send that would block
    // waits for room again, with a fresh writeTimeout.
    const long sent = SendNow(Number(sock_), ptr, size, &wouldBlock);
    if (sent >= 0) {
      written_ += static_cast<uint64_t>(sent);
      return sent;
    }
    if (!wouldBlock) return -1;
  }
  return -1;
}

void ViewConnection::get_remote_ip_and_port(std::string& ip, int& port) const {
  SocketAddress(sock_, true, &ip, &port);
}

void ViewConnection::get_local_ip_and_port(std::string& ip, int& port) const {
  SocketAddress(sock_, false, &ip, &port);
}

}  // namespace zocalorix_host
