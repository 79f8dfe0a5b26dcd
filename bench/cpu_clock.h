// SPDX-License-Identifier: Apache-2.0
// Clocks for the benchmarks: wall time, the calling thread's CPU time and the
// whole process's CPU time, all in seconds as doubles. Stateless; safe on any
// thread.
#ifndef ZOCALORIX_BENCH_CPU_CLOCK_H_
#define ZOCALORIX_BENCH_CPU_CLOCK_H_

namespace bench {

// Monotonic wall time.
double WallSeconds();
// User plus system CPU time of the calling thread only.
double ThreadCpuSeconds();
// User plus system CPU time of every thread of this process.
double ProcessCpuSeconds();

}  // namespace bench

#endif  // ZOCALORIX_BENCH_CPU_CLOCK_H_
