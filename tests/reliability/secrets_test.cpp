// SPDX-License-Identifier: Apache-2.0
// The server password reaches the server and nothing else: not the console
// (standard output), not the debug channel, not the reference host's
// output in either of its formats, not even as the Base64 credential that
// carries it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "reliability/host_observer.h"
#include "support/host_values.h"
#include "support/sim_cameras.h"
#include "thermal/metadata_model_zocalorix.h"
#include "tools/simulator/thermal_simulator.h"

// POSIX leaves this declaration to the program. RunProgram copies the list, because posix_spawn
// takes a child's whole environment and not just additions to it.
extern char** environ;

namespace {

using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::Not;
using zocalorix_sim::Fault;
using zocalorix_sim::ThermalSimulator;

// Distinctive enough that finding it in captured text means it was really written there.
// kCredential is derived from it, so the two constants must change together.
constexpr char kPassword[] = "Pw-7f3c-NEVER-SHOWN";
// Base64 of "admin:" and the password, worked out independently of the
// library's encoder.
constexpr char kCredential[] = "YWLxtD25RTegB4RpKd0IAEAWTb4MFZ0EEs==";
constexpr uint64_t kMdsId = 0x5EC;
// Used in two ways: ReturnsWithin aborts this process when a model call exceeds it, while
// RunProgram kills the child and records a failure.
constexpr seconds kLiveness(60);

const std::string kHost = ZOCALORIX_BINARY_DIR "/tools/host/zocalorix-host";

// Opens the file by name, so reading starts at the first byte wherever the writers' descriptor
// stands. A file that cannot be opened gives an empty string, so a check that text is absent needs
// another beside it for text that must be present.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A temporary file, removed with the object.
class TempFile {
 public:
  TempFile() {
    // mkstemp replaces the X's in place, so this must be a writable array, and path_ can be copied
    // only after the call.
    char pattern[] = "/tmp/zocalorix-secrets-XXXXXX";
    fd_ = mkstemp(pattern);
    path_ = pattern;
  }
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Standard output of this process goes to a file from construction to
// Finish(), which gives back what was written.
class CapturedStdout {
 public:
  CapturedStdout() {
    // Text buffered before the capture must leave now, or a later flush would put it into the
    // file.
    std::fflush(stdout);
    // Redirecting the descriptor, not the stdio stream, also catches code that writes to it
    // directly. The duplicate is the only way back to the real output.
    saved_ = dup(STDOUT_FILENO);
    dup2(file_.fd(), STDOUT_FILENO);
  }
  // Puts standard output back when a failed ASSERT leaves the scope before Finish(). After
  // Finish() saved_ is -1 and this does nothing.
  ~CapturedStdout() { Restore(); }
  std::string Finish() {
    Restore();
    return ReadFile(file_.path());
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    // Flushes while the descriptor still points at the file. After the dup2 the buffered tail
    // would go to the console and be missing from the text under test.
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }
  TempFile file_;
  int saved_ = -1;
};

struct ProgramResult {
  // Stays -1 when the program could not be spawned or was ended by a signal. A real exit status is
  // 0 to 255, so the two cannot be confused.
  int exitCode = -1;
  std::string output;  // standard output and standard error
};

// Runs `args` with `extraEnvironment` added, both output streams into one
// file, and ends it if it outlives `limit`.
ProgramResult RunProgram(const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnvironment, seconds limit) {
  TempFile output;
  // Owns the strings that envp points into. It must be complete before the pointers are taken,
  // since growing the vector could move them, and it must live until posix_spawn returns.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
  environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
  std::vector<char*> argv, envp;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both streams become duplicates of one descriptor and share its file offset, so their output is
  // appended in turn and neither overwrites the other.
  posix_spawn_file_actions_adddup2(&actions, output.fd(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.fd(), STDERR_FILENO);
  // A program that reads its input sees the end at once instead of waiting on the terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  // Returns an error number rather than setting errno, and does not search PATH, so args[0] has to
  // be a path.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ProgramResult result;
  if (spawned != 0) return result;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // With WNOHANG the result is 0 while the child still runs, and its pid once it has ended and
  // status is filled in.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Blocks until the killed child is reaped. The status then normally reports a signal, so
      // exitCode keeps its -1.
      waitpid(pid, &status, 0);
      ADD_FAILURE() << args[0] << " did not end within " << limit.count() << " s";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.output = ReadFile(output.path());
  return result;
}

class SecretsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ReplaceCameras({SimCamera(1, "1", "10.0.0.1")}));
    server_.SetCredentials("admin", kPassword);
    ASSERT_TRUE(server_.Start(0));
  }

  // The server saw the credential in every request and refused none.
  void ExpectServerGotTheCredential() {
    const std::vector<std::string> requests = server_.RecentRequests();
    // Without this the loop below would pass on an empty list.
    ASSERT_FALSE(requests.empty());
    for (const std::string& request : requests) {
      // The line ends on both sides pin the whole header line, so a credential with anything
      // before or after it does not match.
      EXPECT_THAT(request,
                  HasSubstr(std::string("\r\nAuthorization: Basic ") + kCredential + "\r\n"));
    }
    EXPECT_EQ(server_.Stats().unauthorized, 0u);
  }

  ThermalSimulator server_;
};

void ExpectNoSecret(const std::string& output, const char* where) {
  EXPECT_THAT(output, Not(HasSubstr(kPassword))) << "the password in " << where;
  EXPECT_THAT(output, Not(HasSubstr(kCredential))) << "the credential in " << where;
}

TEST_F(SecretsTest, NeitherConsoleNorDebugChannelShowsThePassword) {
  // The sink may be called from the model's own threads while this one runs, so every access to
  // the text takes this lock.
  std::mutex debugMutex;
  std::string debug;
  Platform::DebugSink previous = Platform::SetDebugSink([&](const char* text) {
    std::lock_guard<std::mutex> guard(debugMutex);
    debug += text;
  });

  std::string console;
  // Declared before the model, so it is still there for callbacks if a failed ASSERT destroys the
  // model early.
  HostObserver observer;
  observer.ExpectMdsId(kMdsId);
  {
    CapturedStdout capture;
    auto model = std::make_unique<CMetadataModelZoCalorix>();
    ASSERT_TRUE(model->SetMdsId(kMdsId));
    ASSERT_TRUE(
        WriteModelValues(model.get(), {{"ModelZoCalorixServerPort", std::to_string(server_.Port())},
                                       {"ModelZoCalorixServerUsername", "admin"},
                                       {"ModelZoCalorixServerPassword", kPassword}}));
    ASSERT_TRUE(model->AddChannel(kMdsId, 1, "ID_ZOCALORIX_CH"));
    ASSERT_TRUE(WriteChannelValue(model.get(), 1, "ModelZoCalorixCameraIP", "10.0.0.1"));
    ASSERT_TRUE(model->SetDataCallback(&HostObserver::OnData, &observer));
    ASSERT_TRUE(model->Start());
    ASSERT_TRUE(ReturnsWithin(kLiveness, "ConnectServer(true)",
                              [&] { return model->ConnectServer(true); }));
    EXPECT_TRUE(observer.WaitForTransactions(1, 1, seconds(30)));
    // Failed reads write to the debug channel: provoke some.
    const uint64_t served = server_.Stats().status_requests;
    ASSERT_TRUE(server_.SetCameraFault("1", Fault::kCloseInBody));
    EXPECT_TRUE(server_.WaitUntil(
        [&](const zocalorix_sim::SimulatorStats& s) { return s.status_requests >= served + 1; },
        seconds(30)));
    ASSERT_TRUE(server_.SetCameraFault("1", Fault::kNone));
    EXPECT_TRUE(ReturnsWithin(kLiveness, "Stop", [&] { return model->Stop(); }));
    // The model goes before the capture ends and before the sink is put back, so whatever it
    // writes while being destroyed is searched as well.
    model.reset();
    console = capture.Finish();
  }
  Platform::SetDebugSink(previous);

  // Both captures worked: the channel line and a read error were caught.
  EXPECT_THAT(console, HasSubstr("[MDS Channel]"));
  {
    std::lock_guard<std::mutex> guard(debugMutex);
    EXPECT_THAT(debug, HasSubstr("ReadUntilLFLF(): error"));
    ExpectNoSecret(debug, "the debug channel");
  }
  ExpectNoSecret(console, "standard output");
  ExpectServerGotTheCredential();
}

TEST_F(SecretsTest, ReferenceHostShowsNoPasswordInEitherFormat) {
  if (access(kHost.c_str(), X_OK) != 0) GTEST_SKIP() << "zocalorix-host is not built";
  for (bool json : {false, true}) {
    // The command line carries only the name of the variable; the password itself travels in the
    // environment. The run of 3 seconds ends by itself, far inside kLiveness.
    std::vector<std::string> args = {
        kHost,       "run",        "--library",      ZOCALORIX_LIBRARY_PATH,
        "--server",  "127.0.0.1",  "--port",         std::to_string(server_.Port()),
        "--user",    "admin",      "--password-env", "ZOCALORIX_TEST_SECRET",
        "--channel", "1,10.0.0.1", "--duration",     "3"};
    if (json) args.push_back("--json");
    // The debug channel goes to standard error in the host, and so into the
    // captured output too.
    const ProgramResult result = RunProgram(
        args, {std::string("ZOCALORIX_TEST_SECRET=") + kPassword, "ZOCALORIX_DEBUG=1"}, kLiveness);
    const char* format = json ? "the host's JSON output" : "the host's text output";
    EXPECT_EQ(result.exitCode, 0) << format << ":\n" << result.output;
    EXPECT_THAT(result.output, HasSubstr("10.0.0.1")) << format << ": a transaction was shown";
    ExpectNoSecret(result.output, format);
  }
  // One server took the requests of both runs, so this covers the text and the JSON run together.
  ExpectServerGotTheCredential();
}

}  // namespace
