// SPDX-License-Identifier: Apache-2.0
#include "bench/reading_log.h"

#include <algorithm>
#include <cmath>

namespace bench {

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Nearest rank, counted from 1: a fraction of 0.95 over 10 values gives 9.5, rounded up to rank
  // 10, index 9. The clamps below keep a fraction of 0 on the smallest value and one above 1 on
  // the largest.
  const double rank = std::ceil(fraction * static_cast<double>(values.size()));
  const size_t index = static_cast<size_t>(std::max(1.0, rank)) - 1;
  return values[std::min(index, values.size() - 1)];
}

ReadingLog::ReadingLog(int cameras, size_t expectedPerCamera)
    : times_(static_cast<size_t>(cameras)) {
  for (std::vector<double>& times : times_) times.reserve(expectedPerCamera);
}

void ReadingLog::Record(uint64_t channelId, double when) {
  SysUtils::ScopedLock guard(&lock_);
  // Ids start at 1. Testing for 0 first matters because the unsigned subtraction below would wrap
  // around.
  if (channelId == 0 || channelId > times_.size()) {
    ++strays_;
    return;
  }
  times_[channelId - 1].push_back(when);
}

uint64_t ReadingLog::Strays() const {
  SysUtils::ScopedLock guard(&lock_);
  return strays_;
}

uint64_t ReadingLog::CountIn(double from, double to) const {
  SysUtils::ScopedLock guard(&lock_);
  uint64_t count = 0;
  for (const std::vector<double>& times : times_) {
    for (const double t : times) {
      // Both ends are inclusive, so a delivery exactly on the border of two adjoining windows
      // counts in both.
      if (t >= from && t <= to) ++count;
    }
  }
  return count;
}

std::vector<double> ReadingLog::Times(int number) const {
  SysUtils::ScopedLock guard(&lock_);
  if (number < 1 || static_cast<size_t>(number) > times_.size()) return {};
  // The copy is made while the lock is held, so the caller can read it while Record goes on
  // adding.
  return times_[static_cast<size_t>(number) - 1];
}

std::vector<std::vector<double>> ReadingLog::InWindow(double from, double to) const {
  std::vector<std::vector<double>> inWindow;
  SysUtils::ScopedLock guard(&lock_);
  for (const std::vector<double>& times : times_) {
    std::vector<double> kept;
    for (const double t : times) {
      if (t >= from && t <= to) kept.push_back(t);
    }
    // A camera without deliveries still gets an empty list, which keeps positions equal to camera
    // numbers less one; CheckAgainstDesign relies on camera 1 being first.
    inWindow.push_back(kept);
  }
  return inWindow;
}

DesignCheck ReadingLog::CheckAgainstDesign(double from, double to, double pauseSeconds) const {
  // Works on a copy, so the lock is free during the analysis and Record is not held up by it.
  const std::vector<std::vector<double>> inWindow = InWindow(from, to);
  DesignCheck check;
  const std::vector<double>& first = inWindow.front();
  // Two deliveries of camera 1 are needed to bound one cycle. Without them the check reports a
  // miss instead of dividing by zero cycles.
  if (first.size() < 2) {
    check.missed = 1;
    return check;
  }
  check.cycles = static_cast<int>(first.size()) - 1;
  double designed = 0;
  for (size_t n = 0; n + 1 < first.size(); ++n) {
    std::vector<double> cycle;
    for (const std::vector<double>& times : inWindow) {
      for (const double t : times) {
        // Half-open, so the delivery that starts the next cycle is not counted in this one as
        // well.
        if (t >= first[n] && t < first[n + 1]) cycle.push_back(t);
      }
    }
    std::sort(cycle.begin(), cycle.end());
    std::vector<double> gaps;
    for (size_t i = 1; i < cycle.size(); ++i) gaps.push_back(cycle[i] - cycle[i - 1]);
    // Starts with the median gap, standing for the first request, whose start no delivery marks.
    // Eight deliveries 2 ms apart have 7 gaps, 14 ms, and so give 16 ms.
    double requests = Median(gaps);
    for (const double gap : gaps) requests += gap;
    designed += pauseSeconds + requests;
    check.requestSeconds += requests;
  }
  check.requestSeconds /= check.cycles;
  check.periodSeconds = designed / check.cycles;
  const double span = first.back() - first.front();
  // Cycles that the span held by the design's period and the model did not
  // poll, counted once they add up to half a cycle: time lost in every
  // cycle shows within a window, not only once it makes a whole cycle.
  const double held = span / check.periodSeconds;
  // With a 1.016 s period, a span of 20.4 s holds about 20.08 cycles; if 19 were polled, one is
  // lost. Running ahead of the design gives a negative difference, which counts as 0.
  const int lost = static_cast<int>(std::max(0L, std::lround(held - check.cycles)));
  // A lost cycle costs every camera a reading: one lost with 8 cameras adds 8.
  check.missed = lost * static_cast<int>(inWindow.size());
  for (const std::vector<double>& times : inWindow) {
    int readings = 0;
    for (const double t : times) {
      if (t >= first.front() && t < first.back()) ++readings;
    }
    // Adds each camera's own shortfall within the polled cycles: 17 readings in 19 cycles add 2. A
    // surplus adds nothing, so it cannot hide another camera's gap.
    check.missed += std::max(0, check.cycles - readings);
  }
  return check;
}

}  // namespace bench
