// SPDX-License-Identifier: Apache-2.0
#include "support/process_resources.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Entries of `path` other than "." and "..", calling `each` with the name;
// the directory stream's own descriptor is reported through `ownFd`.
template <typename Each>
size_t ForEachEntry(const char* path, int* ownFd, Each each) {
  DIR* directory = opendir(path);
  if (directory == nullptr) return 0;
  // Stored before the loop because the callbacks compare entry names with it while the listing is
  // still running.
  if (ownFd != nullptr) *ownFd = dirfd(directory);
  size_t count = 0;
  while (dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    each(name);
    ++count;
  }
  closedir(directory);
  return count;
}

}  // namespace

size_t CountOpenDescriptors() {
  int ownFd = -1;
  size_t own = 0;
  // The listing's own descriptor appears among the entries and is subtracted: entries 0, 1, 2 and
  // 3 with the listing on 3 give 3. If the directory cannot be opened, both counts are 0 and so is
  // the result.
  const size_t count = ForEachEntry("/proc/self/fd", &ownFd, [&](const std::string& name) {
    if (std::atoi(name.c_str()) == ownFd) ++own;
  });
  return count - own;
}

size_t CountThreads() {
  return ForEachEntry("/proc/self/task", nullptr, [](const std::string&) {});
}

ProcessResources SnapshotResources() {
  ProcessResources resources;
  resources.descriptors = CountOpenDescriptors();
  resources.threads = CountThreads();
  return resources;
}

bool WithinBaseline(const ProcessResources& now, const ProcessResources& baseline) {
  return now.descriptors <= baseline.descriptors && now.threads <= baseline.threads;
}

ProcessResources WaitForResourcesAtMost(const ProcessResources& baseline,
                                        std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The first snapshot is taken before the deadline is looked at, so a zero timeout still returns
  // real counts, and a process already within the baseline does not sleep.
  ProcessResources now = SnapshotResources();
  while (!WithinBaseline(now, baseline) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    now = SnapshotResources();
  }
  return now;
}

std::string DescribeOpenDescriptors() {
  std::string text;
  int ownFd = -1;
  ForEachEntry("/proc/self/fd", &ownFd, [&](const std::string& name) {
    // This descriptor belongs to the listing and is closed before the text is returned, so it
    // would only mislead.
    if (std::atoi(name.c_str()) == ownFd) return;
    char target[512] = {};
    const std::string link = "/proc/self/fd/" + name;
    // readlink does not terminate its result, so the string is built from the returned length. A
    // link that cannot be read is shown as "?".
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    text += name + " -> " + (length > 0 ? std::string(target, length) : "?") + "\n";
  });
  return text;
}

std::ostream& operator<<(std::ostream& out, const ProcessResources& resources) {
  return out << "{descriptors " << resources.descriptors << ", threads " << resources.threads
             << "}";
}
