// SPDX-License-Identifier: Apache-2.0
// What this process holds right now, for tests that check that a run of the
// library leaves no thread and no file descriptor behind.
//
// The counts come from /proc/self/fd and /proc/self/task. A thread that has
// been joined can stay listed for a moment (the kernel wakes the joiner
// before it removes the task), and a peer closes its end of a connection a
// little after the library closed its own, so comparisons go through
// WaitForResourcesAtMost, which re-reads the counts for a bounded time.
//
// Every function is safe to call from any thread; none keeps state.
#ifndef ZOCALORIX_TESTS_SUPPORT_PROCESS_RESOURCES_H_
#define ZOCALORIX_TESTS_SUPPORT_PROCESS_RESOURCES_H_

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

struct ProcessResources {
  size_t descriptors = 0;  // open file descriptors
  size_t threads = 0;      // threads of the process, the main thread included
};

// Open file descriptors, not counting the one used to list them.
size_t CountOpenDescriptors();
// Threads of this process.
size_t CountThreads();
ProcessResources SnapshotResources();

// Re-reads the counts until neither exceeds `baseline` or `timeout` passes;
// returns the last counts read.
ProcessResources WaitForResourcesAtMost(const ProcessResources& baseline,
                                        std::chrono::milliseconds timeout);

// Whether neither count of `now` exceeds `baseline`.
bool WithinBaseline(const ProcessResources& now, const ProcessResources& baseline);

// The target of every open descriptor ("3 -> socket:[1234]"), one a line,
// for failure messages.
std::string DescribeOpenDescriptors();

std::ostream& operator<<(std::ostream& out, const ProcessResources& resources);

#endif  // ZOCALORIX_TESTS_SUPPORT_PROCESS_RESOURCES_H_
