// SPDX-License-Identifier: Apache-2.0
// zocalorix-sim as an operator runs it (its start-up lines, SIGHUP, its
// flags), and the listener that never accepts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/tool_process.h"
#include "tools/simulator/raw_client.h"
#include "tools/simulator/thermal_simulator.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::Not;

// ZOCALORIX_BINARY_DIR must expand to a string literal, since the compiler joins it with the path
// beside it.
const std::string kSimulator = ZOCALORIX_BINARY_DIR "/tools/simulator/zocalorix-sim";

// The newline is part of the search, so a line still being written does not match yet. The start
// is not anchored: a longer line that ends in `line` matches too.
bool HasLine(const std::string& text, const std::string& line) {
  return text.find(line + "\n") != std::string::npos;
}

TEST(SimulatorProgram, ListsItsCamerasAtStartAndRereadsItsFileOnSighup) {
  if (!Exists(kSimulator)) GTEST_SKIP() << "zocalorix-sim is not built";
  TempFile config(R"({"cameras": [{"number": 1, "id": "gate", "ip": "10.1.0.1"},
                                  {"number": 2, "id": "hall", "ip": "10.1.0.2", "is_thermal": 0}]})");
  // Port 0 lets the system pick a free port, so the test cannot collide with another listener.
  Child simulator({kSimulator, "--port", "0", "--config", config.path()});
  const std::string cameras = "zocalorix-sim: cameras: gate 10.1.0.1, hall 10.1.0.2 (not thermal)";
  ASSERT_TRUE(simulator.WaitForError([&](const std::string& err) { return HasLine(err, cameras); },
                                     seconds(60)))
      << simulator.Stderr();
  // The file is unchanged: only the signal makes it read again.
  simulator.Signal(SIGHUP);
  EXPECT_TRUE(simulator.WaitForError(
      [&](const std::string& err) {
        // The start-up listing is already in the text, so finding `cameras` alone would prove
        // nothing. The last listing has to begin after the first "reloaded": with the start-up
        // listing at offset 0 and "reloaded" at 90, rfind gives 0 and the wait goes on until a
        // second listing appears beyond 90.
        return err.find("reloaded " + config.path()) != std::string::npos &&
               err.rfind(cameras) > err.find("reloaded");
      },
      seconds(60)))
      << simulator.Stderr();
  simulator.Signal(SIGTERM);
  EXPECT_EQ(simulator.Finish(seconds(60)), 0);
}

TEST(SimulatorProgram, BadFlagsAndAPortInUseAreRefusedWithTheirReason) {
  if (!Exists(kSimulator)) GTEST_SKIP() << "zocalorix-sim is not built";
  zocalorix_sim::ThermalSimulator holder;
  // Keeps its port in use for the whole test, which the case with `taken` depends on.
  ASSERT_TRUE(holder.Start(0));
  const std::string taken = std::to_string(holder.Port());
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* output;  // in stdout or stderr
  };
  // A named string, because the table keeps only the pointer from c_str(); it has to outlive
  // `cases`.
  const std::string in_use = "127.0.0.1:" + taken + ": address in use";
  // Expected exit codes: 0 for the version, 2 for a command line or log file that is refused, 1
  // for a port that cannot be bound.
  const Case cases[] = {
      {{kSimulator, "--version"}, 0, "zocalorix-sim 2.0.0.4"},
      {{kSimulator, "--bind", "localhost:80"}, 2, "--bind"},
      {{kSimulator, "--bogus"}, 2, "--bogus"},
      // Named with the flag meant, as the host names it.
      {{kSimulator, "--prot", "0"}, 2, "zocalorix-sim: unknown flag --prot; did you mean --port?"},
      {{kSimulator, "--port", "0", "--slow-delay=5"}, 2, "did you mean --slow-delay-ms?"},
      {{kSimulator, "--password", "s3cret"},
       2,
       "--password-file FILE or the environment variable ZOCALORIX_SIM_PASSWORD"},
      {{kSimulator, "--fault", "nonsense"},
       2,
       "unknown fault 'nonsense' (none, refuse, never-answer, slow, close-in-header"},
      {{kSimulator, "--port", taken}, 1, in_use.c_str()},
      {{kSimulator, "--port", "0", "--log", "/nonexistent/dir/log"}, 2, "cannot open the log file"},
  };
  for (const Case& c : cases) {
    Child simulator(c.args);
    EXPECT_EQ(simulator.Finish(seconds(60)), c.exitCode) << c.args[1];
    EXPECT_THAT(simulator.Stdout() + simulator.Stderr(), HasSubstr(c.output)) << c.args[1];
    EXPECT_THAT(simulator.Stderr(), Not(HasSubstr("were not expected"))) << c.args[1];
  }
}

// More idle clients than the simulator has descriptors: it makes room and
// goes on answering.
TEST(SimulatorProgram, KeepsAnsweringWhenIdleClientsOutnumberItsDescriptors) {
  if (!Exists(kSimulator)) GTEST_SKIP() << "zocalorix-sim is not built";
  constexpr int kIdleClients = 300;
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // The clients' sockets are opened in this process, so its own soft limit must hold them with
  // room to spare. A soft limit of 256 under a hard limit of 4096 becomes 600; under a hard limit
  // of 512 it stays, and the test is skipped.
  if (limit.rlim_cur < 2 * kIdleClients && limit.rlim_max >= 2 * kIdleClients) {
    limit.rlim_cur = 2 * kIdleClients;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  if (limit.rlim_cur < 2 * kIdleClients) GTEST_SKIP() << "too few descriptors for the clients";
  // The shell lowers the limit for the simulator alone, to 256, below the 300 clients. exec then
  // replaces the shell, so SIGTERM reaches the simulator itself and the exit code is its own.
  // kSimulator arrives as $0.
  Child simulator({"/bin/sh", "-c", "ulimit -n 256 && exec \"$0\" --port 0", kSimulator});
  std::string port_text;
  ASSERT_TRUE(simulator.WaitForOutput(
      [&](const std::string& out) {
        // Waits for the whole first line, so a port number cut short is never parsed. For "port
        // 40123\n", end is 10 and the five characters from offset 5 are the port.
        const size_t end = out.find('\n');
        if (out.rfind("port ", 0) != 0 || end == std::string::npos) return false;
        port_text = out.substr(5, end - 5);
        return true;
      },
      seconds(60)))
      << simulator.Stderr();
  const auto port = static_cast<uint16_t>(std::stoi(port_text));
  // Holds every connection open while the request below is made.
  std::vector<zocalorix_sim::UniqueFd> idle;
  for (int i = 0; i < kIdleClients; ++i) {
    idle.push_back(zocalorix_sim::ConnectLoopback(port));
    ASSERT_TRUE(idle.back().Valid()) << i;
  }
  const zocalorix_sim::RawReply reply = zocalorix_sim::RawExchange(
      port, zocalorix_sim::CoreRequest(port, "get_camera_list"), seconds(30));
  EXPECT_THAT(reply.bytes, ::testing::StartsWith("HTTP/1.0 200 OK")) << simulator.Stderr();
  simulator.Signal(SIGTERM);
  EXPECT_EQ(simulator.Finish(seconds(60)), 0);
}

// True when a connect to 127.0.0.1:`port` completes within `wait`.
bool ConnectsWithin(uint16_t port, milliseconds wait) {
  // Non-blocking, so that connect returns at once and poll can bound the wait.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd writable{fd, POLLOUT, 0};
    // A timeout returns 0 and leaves `connected` false. A refused connect also wakes poll, so
    // SO_ERROR is what tells success from failure.
    if (poll(&writable, 1, static_cast<int>(wait.count())) == 1) {
      int error = 0;
      socklen_t length = sizeof error;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
      connected = error == 0;
    }
  }
  close(fd);
  return connected;
}

TEST(SimulatorFaults, UnansweredConnectLeavesConnectsPendingUntilTheFaultEnds) {
  zocalorix_sim::ThermalSimulator simulator;
  ASSERT_TRUE(simulator.Start(0));
  // Shows that connects complete before the fault, so the failures below come from it.
  ASSERT_TRUE(ConnectsWithin(simulator.Port(), seconds(10)));
  simulator.SetServerFault(zocalorix_sim::Fault::kUnansweredConnect);
  // Not answered: a pending connect is the whole point, so this waits out
  // its bound. Three connects, so that no spare room in the queue hides it.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(ConnectsWithin(simulator.Port(), milliseconds(500)));
  simulator.SetServerFault(zocalorix_sim::Fault::kNone);
  EXPECT_TRUE(ConnectsWithin(simulator.Port(), seconds(10)));
  simulator.Stop();
}

}  // namespace
