// SPDX-License-Identifier: Apache-2.0
// How `zocalorix-host run` stops: the first signal stops the model at once
// and says so when that waits for a request under way; a second signal exits
// at once. And the version it reports.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/tool_process.h"

namespace {

using std::chrono::seconds;
using ::testing::HasSubstr;

const std::string kHost = ZOCALORIX_BINARY_DIR "/tools/host/zocalorix-host";
const std::string kSimulator = ZOCALORIX_BINARY_DIR "/tools/simulator/zocalorix-sim";
const std::string kLibrary = ZOCALORIX_LIBRARY_PATH;

// Waits until the file at `path` holds `part`; false after `bound`.
bool FileContains(const std::string& path, const std::string& part, seconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream file(path);
    const std::string content((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
    if (content.find(part) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(HostRunStop, ASecondSignalExitsAtOnceWhileTheFirstWaitsForTheRequest) {
  if (!Exists(kHost) || !Exists(kSimulator)) GTEST_SKIP() << "the tools are not built";
  // The server takes the camera-list request and never answers it, so the
  // connect, and with it the stop, waits for the library's read bound.
  TempFile log("");
  Child simulator({kSimulator, "--port", "0", "--cameras", "1", "--fault", "never-answer", "--log",
                   log.path()});
  ASSERT_TRUE(simulator.WaitForOutput(
      [](const std::string& out) { return out.find('\n') != std::string::npos; }, seconds(60)));
  const std::string out = simulator.Stdout();
  const std::string port = out.substr(5, out.find('\n') - 5);

  // Exiting at once leaves the model's threads running, as it should; a
  // ThreadSanitizer build would count that as a leak and change the exit
  // code.
  const char* sanitizer = std::getenv("TSAN_OPTIONS");
  const std::string options =
      std::string(sanitizer != nullptr ? sanitizer : "") + ":report_thread_leaks=0";
  setenv("TSAN_OPTIONS", options.c_str(), 1);
  Child host({kHost, "run", "--library", kLibrary, "--server", "127.0.0.1", "--port", port,
              "--user", "admin", "--channel", "1,10.0.0.1"});
  ASSERT_TRUE(host.WaitForOutput(
      [](const std::string& text) { return text.find("started") != std::string::npos; },
      seconds(60)))
      << host.Stderr();
  // Only once the request is under way does the stop have to wait.
  ASSERT_TRUE(FileContains(log.path(), "get_camera_list HTTP/1.1\" held", seconds(60)));
  host.Signal(SIGINT);
  ASSERT_TRUE(host.WaitForError(
      [](const std::string& err) {
        return err.find(
                   "stopping (waits for the request under way, at most 10 s; a second "
                   "Ctrl-C exits at once)") != std::string::npos;
      },
      seconds(60)))
      << host.Stderr();
  // Only once the request is under way does the stop have to wait.
  ASSERT_TRUE(FileContains(log.path(), "get_camera_list HTTP/1.1\" held", seconds(60)));
  host.Signal(SIGINT);
  EXPECT_EQ(host.Finish(seconds(60)), 130) << host.Stderr();
  EXPECT_THAT(host.Stderr(), HasSubstr("second signal, exiting at once"));
  simulator.Signal(SIGTERM);
  EXPECT_EQ(simulator.Finish(seconds(60)), 0);
}

TEST(HostRunStop, VersionIsTheProjectsVersion) {
  if (!Exists(kHost)) GTEST_SKIP() << "zocalorix-host is not built";
  Child host({kHost, "--version"});
  EXPECT_EQ(host.Finish(seconds(60)), 0);
  EXPECT_THAT(host.Stdout(), HasSubstr("zocalorix-host 2.0.0.4"));
}

}  // namespace
