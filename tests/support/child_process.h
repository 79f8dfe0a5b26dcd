// SPDX-License-Identifier: Apache-2.0
// Running a piece of a test in a fresh process of the same test executable.
//
// Some behaviour is visible only once per process (the runtime root's start
// and end lines, environment read at first use, resource limits). A test file
// registers a scenario at namespace scope with RegisterChildScenario(); the
// test then calls RunChildScenario(), which starts this executable again with
// the scenario named in its environment. In that child the scenario runs
// during static initialisation, before GoogleTest starts, and the child
// exits with the scenario's result through std::exit, so static destructors
// and exit handlers run as in any process end.
#ifndef ZOCALORIX_TESTS_SUPPORT_CHILD_PROCESS_H_
#define ZOCALORIX_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <string>
#include <utility>
#include <vector>

struct ChildResult {
  int exitCode = -1;   // the child's exit status; -1 if it did not exit normally
  std::string output;  // standard output and standard error, interleaved
};

// Child side: if this process was started for `scenario`, runs `body`,
// flushes the standard streams and exits with its result. Otherwise returns
// false and does nothing. Call it from a namespace-scope initialiser.
bool RegisterChildScenario(const char* scenario, int (*body)());

// Parent side: runs `scenario` in a child. Each entry of `environment` sets a
// variable (or, with `unset` as the value, removes it) for the child only.
extern const char kUnsetVariable[];
ChildResult RunChildScenario(
    const char* scenario, const std::vector<std::pair<std::string, std::string>>& environment = {});

// Number of non-overlapping occurrences of `needle` in `haystack`.
int CountOccurrences(const std::string& haystack, const std::string& needle);

#endif  // ZOCALORIX_TESTS_SUPPORT_CHILD_PROCESS_H_
