// SPDX-License-Identifier: Apache-2.0
// The floor of the request path: the least a client can do to make one
// status request over plain blocking POSIX sockets (connect, one write, read
// until the server closes). Benchmarks compare the library's request with it.
// Stateless; each call owns its socket for the length of the call.
#ifndef ZOCALORIX_BENCH_FLOOR_CLIENT_H_
#define ZOCALORIX_BENCH_FLOOR_CLIENT_H_

#include <cstdint>
#include <string>

namespace bench {

// Sends `request` to 127.0.0.1:`port` and reads the whole reply into `reply`
// (replaced). True when the connection was made, the request written and at
// least one byte read before the server closed.
bool FloorRequest(uint16_t port, const std::string& request, std::string& reply);

// The floor with one step of a fuller client added, to price that step:
// each flag adds the system calls that the library's request makes for it.
enum FloorStep : unsigned {
  kPlain = 0,
  // A time-out in force during connect: O_NONBLOCK (two fcntl), connect
  // returning EINPROGRESS, poll for writability, getsockopt(SO_ERROR).
  kBoundedConnect = 1u << 0,
  // The reply read as two blocks, each up to its blank line and not a byte
  // beyond: a peek at what has arrived, then a read of exactly the block.
  kPeekBlocks = 1u << 1,
  // shutdown(SHUT_RDWR) before close, without waiting for the server's end.
  kShutdownFirst = 1u << 2,
};
bool FloorRequestWith(uint16_t port, const std::string& request, std::string& reply,
                      unsigned steps);

// CPU time of the calling thread per floor request, in seconds, over
// `count` requests (after a short warm-up). 0 when a request fails.
double FloorCpuPerRequest(uint16_t port, const std::string& request, int count);

// The same, paced as the receiver polls: `cycles` times `perCycle` requests
// in a row and then a pause of `pauseMs`. Caches and the scheduler go cold in
// the pause, as they do for a polling thread.
double PacedFloorCpuPerRequest(uint16_t port, const std::string& request, int perCycle, int cycles,
                               int pauseMs);

}  // namespace bench

#endif  // ZOCALORIX_BENCH_FLOOR_CLIENT_H_
