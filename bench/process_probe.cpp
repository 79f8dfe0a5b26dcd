// SPDX-License-Identifier: Apache-2.0
#include "bench/process_probe.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {
namespace {

// Entries of a directory other than "." and "..", or -1.
int CountEntries(const char* path) {
  // The -1 for a directory that cannot be opened stays distinct from 0 for an empty one, and the
  // callers pass it on.
  DIR* dir = opendir(path);
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    // Only these two exact names are skipped, so other names that start with a dot still count.
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace

int64_t ResidentKb() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  long long kb = 0;
  while (std::fgets(line, sizeof(line), status) != nullptr) {
    // The blank in the format matches any run of spaces or tabs, so the column padding does not
    // matter. If no line matches, kb keeps its 0.
    if (std::sscanf(line, "VmRSS: %lld kB", &kb) == 1) break;
  }
  std::fclose(status);
  return kb;
}

int ThreadCount() { return CountEntries("/proc/self/task"); }

int ThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

std::map<int, TaskUsage> TaskUsages() {
  std::map<int, TaskUsage> usages;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return usages;
  while (const dirent* entry = readdir(dir)) {
    const int tid = std::atoi(entry->d_name);
    // atoi gives 0 for "." and "..", so this drops them and keeps the numeric thread directories.
    if (tid <= 0) continue;
    TaskUsage usage;
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%d/schedstat", tid);
    // A thread may exit between the listing and this open. Its figures then stay 0, but it still
    // gets an entry in the map.
    if (FILE* file = std::fopen(path, "r")) {
      unsigned long long ns = 0;
      // The first field of schedstat is the time spent on a CPU, in nanoseconds; the later fields
      // are not read.
      if (std::fscanf(file, "%llu", &ns) == 1) usage.cpuNs = ns;
      std::fclose(file);
    }
    std::snprintf(path, sizeof(path), "/proc/self/task/%d/sched", tid);
    if (FILE* file = std::fopen(path, "r")) {
      char line[256];
      unsigned long long count = 0;
      while (std::fgets(line, sizeof(line), file) != nullptr) {
        if (std::sscanf(line, "se.nr_migrations : %llu", &count) == 1) {
          usage.migrations = count;
          break;
        }
      }
      std::fclose(file);
    }
    usages[tid] = usage;
  }
  closedir(dir);
  return usages;
}

int OpenFdCount() {
  const int count = CountEntries("/proc/self/fd");
  // The open directory stream has a descriptor of its own in the listing: 4 entries mean 3 held by
  // the rest of the process. A -1 passes through unchanged.
  return count > 0 ? count - 1 : count;
}

uint64_t RaiseFdLimit(uint64_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < wanted) {
    // The limit is never lowered, and the hard limit caps it: with soft 1024 and hard 4096,
    // wanting 2624 asks for 2624, and wanting 10000 asks for 4096.
    limit.rlim_cur = std::min<rlim_t>(wanted, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
    // Read back because setrlimit may refuse; the caller gets the limit in force, not the one
    // asked for.
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

}  // namespace bench
