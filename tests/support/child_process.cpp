// SPDX-License-Identifier: Apache-2.0
#include "support/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Starts the running test executable again through a shell command and collects what it prints and
// its exit status. The parent puts the scenario's name in an environment variable; in the child,
// the registration whose name matches runs its body and ends the process. Both sides must
// therefore use the same scenario text.
constexpr char kScenarioVariable[] = "ZOCALORIX_CHILD_SCENARIO";

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // A single quote cannot stand inside a single-quoted shell word, so the word is closed, an
    // escaped quote added and the word reopened: a'b becomes 'a'\''b'.
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string SelfPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return std::string();
  // readlink() writes no terminating NUL, so the length it returned sets the end.
  return std::string(path, static_cast<size_t>(n));
}
}  // namespace

const char kUnsetVariable[] = "\x01unset";

bool RegisterChildScenario(const char* scenario, int (*body)()) {
  const char* wanted = std::getenv(kScenarioVariable);
  if (wanted == nullptr || std::strcmp(wanted, scenario) != 0) return false;
  const int result = body();
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(result);
}

ChildResult RunChildScenario(const char* scenario,
                             const std::vector<std::pair<std::string, std::string>>& environment) {
  std::string command = "env";
  for (const auto& variable : environment) {
    if (variable.second == kUnsetVariable) {
      command += " -u " + Quoted(variable.first);
    } else {
      command += " " + Quoted(variable.first + "=" + variable.second);
    }
  }
  command += " " + Quoted(std::string(kScenarioVariable) + "=" + scenario);
  command += " " + Quoted(SelfPath()) + " 2>&1";

  ChildResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, n);
  const int status = pclose(pipe);
  // pclose() returns a wait status, from which the exit code must be extracted; without a normal
  // exit the initial -1 stays.
  if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

int CountOccurrences(const std::string& haystack, const std::string& needle) {
  // An empty needle matches without advancing the position, so the loop would never end.
  if (needle.empty()) return 0;
  int count = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}
