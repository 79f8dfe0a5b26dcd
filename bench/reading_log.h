// SPDX-License-Identifier: Apache-2.0
// ReadingLog: when each camera of one model delivered its transactions, as
// the host's data callback saw them, and what the cycle analysis of the
// load harnesses makes of those times.
//
// Threads: Record runs on the model's receiver thread; everything else on
// any thread. `lock_` guards the times.
#ifndef ZOCALORIX_BENCH_READING_LOG_H_
#define ZOCALORIX_BENCH_READING_LOG_H_

#include <cstdint>
#include <vector>

#include "sysutils/threads.h"

namespace bench {

// What one camera's deliveries show over a window of time.
struct CameraCycles {
  int readings = 0;     // deliveries inside the whole cycles of the window
  int missed = 0;       // whole cycles without a delivery
  double period = 0;    // median seconds between two deliveries of a camera
  double perCycle = 0;  // readings per whole cycle (1.0: one in each)
};

class ReadingLog {
 public:
  explicit ReadingLog(int cameras);
  ReadingLog(const ReadingLog&) = delete;
  ReadingLog& operator=(const ReadingLog&) = delete;

  // Notes a delivery for channel `channelId` (1..cameras) at `when`
  // (WallSeconds). Other channel ids are counted as strays.
  void Record(uint64_t channelId, double when);

  // Every camera's deliveries over the whole cycles of [from, to]: from the
  // first to the last delivery of camera 1 in the window, a stretch of about
  // k periods (the median gap between two deliveries of a camera), in which
  // each camera should deliver exactly k times. Fewer count as missed cycles.
  std::vector<CameraCycles> Analyse(double from, double to) const;
  uint64_t Strays() const;
  // Deliveries of every camera in [from, to].
  uint64_t CountIn(double from, double to) const;
  // Deliveries of camera `number` (1-based), in order.
  std::vector<double> Times(int number) const;

 private:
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
