// SPDX-License-Identifier: Apache-2.0
#include "bench/cpu_clock.h"

#include <sys/resource.h>
#include <time.h>

namespace bench {
namespace {

// Reads POSIX clocks and process resource usage and joins their whole and fractional parts into
// one double of seconds: 2 s and 500000000 ns give 2.5.
double ClockSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

}  // namespace

// The clock's starting point is arbitrary, so only the difference of two readings has meaning.
double WallSeconds() { return ClockSeconds(CLOCK_MONOTONIC); }

double ThreadCpuSeconds() { return ClockSeconds(CLOCK_THREAD_CPUTIME_ID); }

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

}  // namespace bench
