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

// CPU time of the calling thread per floor request, in seconds, over
// `count` requests (after a short warm-up). 0 when a request fails.
double FloorCpuPerRequest(uint16_t port, const std::string& request, int count);

}  // namespace bench

#endif  // ZOCALORIX_BENCH_FLOOR_CLIENT_H_
