// SPDX-License-Identifier: Apache-2.0
// A minimal blocking POSIX TCP client for 127.0.0.1, to look at a server's
// replies byte for byte: connect, send the request, read until the peer
// closes, resets, or stays silent past a time-out. Owns nothing beyond one
// call; thread-safe (each call has its own socket).
#ifndef ZOCALORIX_TOOLS_SIMULATOR_RAW_CLIENT_H_
#define ZOCALORIX_TOOLS_SIMULATOR_RAW_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/simulator/unique_fd.h"

namespace zocalorix_sim {

enum class RawEnd {
  kConnectFailed,  // connect() failed; see connect_errno
  kClosed,         // the peer closed the connection (end of file)
  kReset,          // the connection was reset (ECONNRESET)
  kTimedOut,       // nothing arrived for the idle time-out
  kLimit,          // max_bytes were read; the connection was still open
  kError,          // any other failure
};

struct RawReply {
  RawEnd end = RawEnd::kError;
  int connect_errno = 0;
  std::string bytes;    // everything received, in order
  size_t receives = 0;  // receive calls that returned data
};

// The request text of `command` as the plug-in sends it: request line
// "GET /core.cgi?command=<command> HTTP/1.1", the Host line with
// 127.0.0.1:<port>, "Connection: keep-alive", "Authorization: Basic
// <credentials>", and the blank line; every line ended by CR LF.
std::string CoreRequest(uint16_t port, const std::string& command,
                        const std::string& credentials = std::string());

// Connects to 127.0.0.1:port (returns an invalid fd and sets *error_number on
// failure).
UniqueFd ConnectLoopback(uint16_t port, int* error_number = nullptr);

// Reads from `fd` until the peer closes, resets, `idle` passes without a
// byte, or `max_bytes` have arrived.
RawReply ReadAll(int fd, std::chrono::milliseconds idle, size_t max_bytes = 16 * 1024 * 1024);

// ConnectLoopback, send all of `request`, ReadAll.
RawReply RawExchange(uint16_t port, const std::string& request,
                     std::chrono::milliseconds idle = std::chrono::milliseconds(5000),
                     size_t max_bytes = 16 * 1024 * 1024);

}  // namespace zocalorix_sim

#endif  // ZOCALORIX_TOOLS_SIMULATOR_RAW_CLIENT_H_
