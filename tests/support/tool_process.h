// SPDX-License-Identifier: Apache-2.0
// The tools as a user runs them, for the tests: a child process with its
// standard output and error collected, and small loopback and file helpers.
//
// Child owns the child and two reader threads; mutex_ guards what they
// collect. A child still running when the object goes is killed.
#ifndef ZOCALORIX_TESTS_SUPPORT_TOOL_PROCESS_H_
#define ZOCALORIX_TESTS_SUPPORT_TOOL_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

// True when `path` is an executable file.
bool Exists(const std::string& path);

// One child process with its stdout and stderr collected by reader threads.
class Child {
 public:
  // Starts args[0] with `args`, the environment of this process plus
  // `extraEnvironment` ("NAME=value" entries), and /dev/null as stdin.
  Child(const std::vector<std::string>& args,
        const std::vector<std::string>& extraEnvironment = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits until `done(stdout)` holds; false on time-out.
  bool WaitForOutput(const std::function<bool(const std::string&)>& done,
                     std::chrono::milliseconds timeout);
  // Like WaitForOutput, on stderr.
  bool WaitForError(const std::function<bool(const std::string&)>& done,
                    std::chrono::milliseconds timeout);

  void Signal(int signal);

  // The exit code; -1 when the child did not exit by itself within `timeout`
  // (it is then killed) or ended by a signal.
  int Wait(std::chrono::milliseconds timeout);

  // Waits for the exit and for both streams to close.
  int Finish(std::chrono::milliseconds timeout);

  std::string Stdout();
  std::string Stderr();

 private:
  void Read(int fd, std::string* into);

  pid_t pid_ = -1;
  bool exited_ = false;
  int code_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string stdout_;
  std::string stderr_;
  int closed_ = 0;
  std::vector<std::thread> readers_;
};

// Every non-empty line of `text` parsed as JSON.
std::vector<nlohmann::json> JsonLines(const std::string& text);

// A 127.0.0.1 port that refuses connections: bound, never listening.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The server a tool test talks to: a zocalorix-sim child on a free port,
// started with `flags` and `environment` (and stopped with SIGTERM when
// destroyed), or, for empty `flags`, a closed port. port() is empty when the
// simulator did not come up.
class TestServer {
 public:
  TestServer(const std::string& simulator, const std::vector<std::string>& flags,
             const std::vector<std::string>& environment = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  const std::string& port() const { return port_; }
  // The simulator; null for a closed port.
  Child* child() { return child_.get(); }

 private:
  std::unique_ptr<RefusingPort> closed_;
  std::unique_ptr<Child> child_;
  std::string port_;
};

// A file with `content` under /tmp, removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& content);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

#endif  // ZOCALORIX_TESTS_SUPPORT_TOOL_PROCESS_H_
