// SPDX-License-Identifier: Apache-2.0
// What this process holds right now, read from /proc/self: resident memory,
// threads and open file descriptors; and raising the descriptor limit. Each
// call reads afresh; safe on any thread.
#ifndef ZOCALORIX_BENCH_PROCESS_PROBE_H_
#define ZOCALORIX_BENCH_PROCESS_PROBE_H_

#include <cstdint>
#include <map>

namespace bench {

// What one thread of this process has used so far, from
// /proc/self/task/<tid>: its time on a CPU in nanoseconds (schedstat) and how
// often the scheduler moved it to another CPU (sched, se.nr_migrations).
struct TaskUsage {
  uint64_t cpuNs = 0;
  uint64_t migrations = 0;
};
// Every thread of this process now, by thread id.
std::map<int, TaskUsage> TaskUsages();
// The calling thread's id (gettid).
int ThreadId();

// VmRSS in kB; 0 when it cannot be read.
int64_t ResidentKb();
// Entries of /proc/self/task.
int ThreadCount();
// Entries of /proc/self/fd, without the one that the listing itself opens.
int OpenFdCount();
// Raises the soft RLIMIT_NOFILE to at least `wanted` (within the hard
// limit). Returns the soft limit in force afterwards.
uint64_t RaiseFdLimit(uint64_t wanted);

}  // namespace bench

#endif  // ZOCALORIX_BENCH_PROCESS_PROBE_H_
