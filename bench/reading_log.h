// SPDX-License-Identifier: Apache-2.0
// ReadingLog: when each camera of one model delivered its transactions, as
// the host's data callback saw them, and what the cycle analysis of the
// load harnesses makes of those times.
//
// Threads: Record runs on the model's receiver thread; everything else on
// any thread. `lock_` guards the times.
#ifndef ZOCALORIX_BENCH_READING_LOG_H_
#define ZOCALORIX_BENCH_READING_LOG_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sysutils/threads.h"

namespace bench {

// One model's deliveries over a window against the polling design: a cycle
// lasts the pause plus that cycle's requests, nothing more.
struct DesignCheck {
  int cycles = 0;             // whole cycles of camera 1 in the window
  double requestSeconds = 0;  // a cycle's requests, mean over the cycles
  double periodSeconds = 0;   // the design's period: pause + requestSeconds
  // Cycles that the window held by the design's period but the model did
  // not poll (rounded: half a cycle lost counts as one), for every camera,
  // plus every camera's cycles without a delivery.
  int missed = 0;
};

// Aligned to a cache line of its own: the logs of many models are made one
// after the other, and a lock that shared its line with another model's
// would make their receivers, counted with the library, pay for each
// other's callbacks.
class alignas(64) ReadingLog {
 public:
  // Room for `expectedPerCamera` deliveries of each camera is made at once,
  // so that Record, which the library's threads run inside the measured
  // callback, does not grow a vector (an allocation and a copy) on the way.
  explicit ReadingLog(int cameras, size_t expectedPerCamera = 0);
  ReadingLog(const ReadingLog&) = delete;
  ReadingLog& operator=(const ReadingLog&) = delete;

  // Notes a delivery for channel `channelId` (1..cameras) at `when`
  // (WallSeconds). Other channel ids are counted as strays.
  void Record(uint64_t channelId, double when);

  // The window's whole cycles against the design's period. A cycle's
  // requests are measured from the deliveries: each delivery ends one
  // request, so the gaps between the deliveries of one cycle are its
  // requests but the first, which is taken as long as their median. A model
  // that is slow outside its requests (a longer pause, time lost between
  // cycles) polls fewer cycles than the window holds, even when it is
  // uniformly slow.
  DesignCheck CheckAgainstDesign(double from, double to, double pauseSeconds) const;
  uint64_t Strays() const;
  // Deliveries of every camera in [from, to].
  uint64_t CountIn(double from, double to) const;
  // Deliveries of camera `number` (1-based), in order.
  std::vector<double> Times(int number) const;

 private:
  // Every camera's deliveries in [from, to], in order.
  std::vector<std::vector<double>> InWindow(double from, double to) const;

  mutable SysUtils::CriticalSection lock_;
  std::vector<std::vector<double>> times_;  // guarded by lock_
  uint64_t strays_ = 0;                     // guarded by lock_
};

// The median of `values` (0 for none).
double Median(std::vector<double> values);
// The value below which `fraction` (0..1) of `values` lie, nearest rank.
double Percentile(std::vector<double> values, double fraction);

}  // namespace bench

#endif  // ZOCALORIX_BENCH_READING_LOG_H_
