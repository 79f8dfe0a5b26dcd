// SPDX-License-Identifier: Apache-2.0
// The floor of the request path: the least a client can do to make one
// status request over plain blocking POSIX sockets (connect, one write, read
// until the server closes). Benchmarks compare the library's request with it.
// The request functions are stateless; each call owns its socket for the
// length of the call.
#ifndef ZOCALORIX_BENCH_FLOOR_CLIENT_H_
#define ZOCALORIX_BENCH_FLOOR_CLIENT_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
  // The bounds that the design requires of every request, in their cheapest
  // form on a blocking socket: the connect and each read wait at most 5 s
  // (SO_SNDTIMEO and SO_RCVTIMEO, two setsockopt).
  kBoundedWaits = 1u << 3,
};
// What the design requires of a request beyond the plain floor: bounded
// waits and shutdown before close.
constexpr unsigned kRequiredSteps = kBoundedWaits | kShutdownFirst;
bool FloorRequestWith(uint16_t port, const std::string& request, std::string& reply,
                      unsigned steps);

// The floor polling as a receiver polls, on a thread of its own: each of
// `requests` in turn to 127.0.0.1:`port`, then a pause of `pauseMs`, cycle
// after cycle until Stop. Run beside the library's receivers in the same
// process, it is the fair floor of a scale run: the same pacing, the same
// number of threads, the same machine at the same time.
//
// Owns its thread; the destructor stops and joins it. Counters may be read
// from any thread.
class PacedFloor {
 public:
  // `steps`: FloorStep flags of each request. The first cycle begins
  // `startDelayMs` after construction.
  PacedFloor(uint16_t port, std::vector<std::string> requests, int pauseMs, unsigned steps = kPlain,
             int startDelayMs = 0);
  ~PacedFloor();
  PacedFloor(const PacedFloor&) = delete;
  PacedFloor& operator=(const PacedFloor&) = delete;

  // The thread's id (gettid); waits until the thread runs.
  int ThreadId();
  uint64_t Requests() const { return requests_.load(); }
  uint64_t Failures() const { return failures_.load(); }
  void Stop();

 private:
  void Run();

  const uint16_t port_;
  const std::vector<std::string> texts_;
  const int pauseMs_;
  const unsigned steps_;
  const int startDelayMs_;
  std::atomic<uint64_t> requests_{0};
  std::atomic<uint64_t> failures_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;  // guarded by mutex_
  int tid_ = 0;        // guarded by mutex_
  std::thread thread_;
};

}  // namespace bench

#endif  // ZOCALORIX_BENCH_FLOOR_CLIENT_H_
