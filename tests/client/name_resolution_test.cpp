// SPDX-License-Identifier: Apache-2.0
// Name resolution against a name server that never answers. Each case runs
// in network and mount namespaces of its own (unshare -mn, as root): a
// private resolv.conf, hosts file and nsswitch.conf are bind-mounted over
// /etc and point at a silent UDP listener on 127.0.0.1:53 of that network
// namespace, so that nothing reaches or depends on the machine's resolver.
// The loopback device of that namespace is brought up by the test program
// itself (SIOCSIFFLAGS), so no network tool is needed. Where the namespaces
// cannot be made (not root, or a container without the rights) the cases
// are skipped with that reason.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/network.h"
#include "support/debug_capture.h"
#include "support/elapsed.h"
#include "support/host_values.h"
#include "support/process_resources.h"
#include "support/sim_cameras.h"
#include "support/tool_process.h"
#include "thermal/metadata_model_zocalorix.h"
#include "tools/simulator/thermal_simulator.h"
#include "zocalorix/plugin_model.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using zocalorix_sim::ThermalSimulator;

constexpr char kSandboxVariable[] = "ZOCALORIX_RESOLVER_SANDBOX";
// A name that only the silent name server could answer.
constexpr char kStalledName[] = "stalled.zocalorix.test";
// A name of the private hosts file.
constexpr char kHostsName[] = "thermal.zocalorix.test";
// The resolver's own retries would last a minute (30 s per attempt, two
// attempts); the library's bound is 5 s. Every wait below is far above the
// bound and far below the resolver's minute.
constexpr char kResolvConf[] = "nameserver 127.0.0.1\noptions timeout:30 attempts:2\n";
constexpr seconds kWithinBound(20);

std::string SandboxFolder() {
  const char* folder = std::getenv(kSandboxVariable);
  return folder != nullptr ? folder : "";
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::trunc);
  file << text;
}

void WriteHosts(const std::string& folder, bool withName) {
  WriteFile(folder + "/hosts", std::string("127.0.0.1 localhost\n") +
                                   (withName ? "127.0.0.1 " + std::string(kHostsName) + "\n" : ""));
}

// Outside the namespaces: runs the current test again in namespaces of its
// own and reports its result; empty when it could be run, else why not.
std::string RunCurrentTestInSandbox() {
  if (geteuid() != 0) return "private network and mount namespaces need root";
  if (!Exists("/usr/bin/unshare")) return "missing package: util-linux (/usr/bin/unshare)";
  char pattern[] = "/tmp/zocalorix-resolver-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return "no private folder";
  const std::string folder = pattern;
  WriteFile(folder + "/resolv.conf", kResolvConf);
  WriteHosts(folder, true);
  WriteFile(folder + "/nsswitch.conf", "hosts: files dns\n");
  const std::string script =
      "for f in resolv.conf hosts nsswitch.conf; do "
      "mount --bind \"$1/$f\" \"/etc/$f\" || exit 97; done && exec \"$2\" \"--gtest_filter=$3\"";
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return "no path of this program";
  self[n] = '\0';
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  Child child({"/usr/bin/unshare", "-mn", "sh", "-c", script, "sh", folder, self, name},
              {std::string(kSandboxVariable) + "=" + folder});
  const int code = child.Finish(seconds(240));
  const std::string output = child.Stdout() + child.Stderr();
  std::system(("rm -rf '" + folder + "'").c_str());
  if (code == 97 || output.find("unshare failed") != std::string::npos ||
      output.find("unshare: ") != std::string::npos) {
    return "namespaces cannot be made here: " + output.substr(0, 200);
  }
  EXPECT_EQ(code, 0) << output;
  EXPECT_THAT(output, ::testing::HasSubstr("[  PASSED  ] 1 test")) << output;
  return "";
}

// Inside the new network namespace: its loopback device starts down.
// Empty when it is up, else why not.
std::string BringLoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return "no socket for the loopback device";
  ifreq request{};
  std::snprintf(request.ifr_name, sizeof(request.ifr_name), "lo");
  std::string failure;
  if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    failure = "SIOCGIFFLAGS of lo failed";
  } else if ((request.ifr_flags & IFF_UP) == 0) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) failure = "SIOCSIFFLAGS of lo failed";
  }
  close(fd);
  return failure;
}

// The body runs only inside the namespaces; outside, the test runs itself
// there (or is skipped).
#define IN_RESOLVER_SANDBOX()                                  \
  if (SandboxFolder().empty()) {                               \
    const std::string unavailable = RunCurrentTestInSandbox(); \
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;     \
    return;                                                    \
  }                                                            \
  ASSERT_EQ(BringLoopbackUp(), "")

// The name server of the private resolv.conf: it takes every query and
// answers none, until AnswerNotFound, after which it answers every query
// (those already taken among them) with "no such name".
class SilentNameServer {
 public:
  SilentNameServer() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (bound_) thread_ = std::thread([this] { Serve(); });
  }
  ~SilentNameServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool bound() const { return bound_; }

  size_t Queries() {
    std::lock_guard<std::mutex> guard(mutex_);
    return queries_.size();
  }
  bool WaitForQueries(size_t count, milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return queries_.size() >= count; });
  }
  void AnswerNotFound() {
    std::lock_guard<std::mutex> guard(mutex_);
    answer_ = true;
    for (const Query& query : queries_) Answer(query);
  }

 private:
  struct Query {
    std::string bytes;
    sockaddr_in from{};
  };

  void Answer(const Query& query) {
    if (query.bytes.size() < 12) return;
    std::string reply = query.bytes;
    reply[2] = static_cast<char>(0x81);  // a response, recursion desired
    reply[3] = static_cast<char>(0x83);  // recursion available, NXDOMAIN
    sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&query.from),
           sizeof(query.from));
  }

  void Serve() {
    while (!stop_) {
      pollfd entry{fd_, POLLIN, 0};
      if (poll(&entry, 1, 50) <= 0) continue;
      Query query;
      char buffer[1500];
      socklen_t length = sizeof(query.from);
      const ssize_t n = recvfrom(fd_, buffer, sizeof(buffer), 0,
                                 reinterpret_cast<sockaddr*>(&query.from), &length);
      if (n <= 0) continue;
      query.bytes.assign(buffer, static_cast<size_t>(n));
      std::lock_guard<std::mutex> guard(mutex_);
      if (answer_) Answer(query);
      queries_.push_back(query);
      changed_.notify_all();
    }
  }

  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Query> queries_;
  bool answer_ = false;
  std::thread thread_;
};

// A model set up for `server` at `host`, started; not connected.
std::unique_ptr<CMetadataModelZoCalorix> StartedModel(const std::string& host, uint16_t port) {
  auto model = std::make_unique<CMetadataModelZoCalorix>();
  EXPECT_TRUE(WriteModelValues(model.get(), {{"ModelZoCalorixServerIP", host},
                                             {"ModelZoCalorixServerPort", std::to_string(port)}}));
  EXPECT_TRUE(model->Start());
  return model;
}

class NameResolution : public ::testing::Test {
 protected:
  void SetUp() override {
    if (SandboxFolder().empty()) return;
    ASSERT_TRUE(names_.bound()) << "127.0.0.1:53 of the private network";
    server_.SetCredentials("admin", "");
    ASSERT_TRUE(server_.ReplaceCameras({SimCamera(1, "1", "10.0.0.1")}));
    ASSERT_TRUE(server_.Start(0));
  }

  SilentNameServer names_;
  ThermalSimulator server_;
};

// While the name server stays silent, a connect gives up after the
// resolution's bound and traces why, with the name; a disconnect or a stop
// that comes during the resolution waits for no more than that bound.
TEST_F(NameResolution, StalledResolutionHoldsNoCallPastItsBound) {
  IN_RESOLVER_SANDBOX();
  DebugCapture traces;
  struct Case {
    const char* name;
    std::function<bool(CMetadataModelZoCalorix&)> call;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"ConnectServer(true)", [](CMetadataModelZoCalorix& m) { return m.ConnectServer(true); },
       false},
      {"DisconnectServer(true)",
       [](CMetadataModelZoCalorix& m) { return m.DisconnectServer(true); }, true},
      {"Stop", [](CMetadataModelZoCalorix& m) { return m.Stop(); }, true},
  };
  // Side by side, each with a model of its own: the bound is what is shown.
  std::vector<std::future<void>> runs;
  for (const Case& c : cases) {
    runs.push_back(std::async(std::launch::async, [&, c] {
      auto model = StartedModel(kStalledName, server_.Port());
      if (std::string(c.name) != "ConnectServer(true)") {
        const size_t before = names_.Queries();
        ASSERT_TRUE(model->ConnectServer(false)) << c.name;
        // The resolution is under way once its query has reached the server.
        ASSERT_TRUE(names_.WaitForQueries(before + 1, seconds(10))) << c.name;
      }
      bool result = !c.expected;
      const int64_t took = MillisecondsOf([&] { result = c.call(*model); });
      EXPECT_EQ(result, c.expected) << c.name;
      EXPECT_LT(took, std::chrono::duration_cast<milliseconds>(kWithinBound).count()) << c.name;
      EXPECT_EQ(ReadConnectionState(model.get()), 0) << c.name;
      EXPECT_TRUE(model->Stop()) << c.name;
    }));
  }
  for (auto& run : runs) run.get();
  EXPECT_GE(traces.CountContaining(
                std::string("):0150 ") + kStalledName + ":" + std::to_string(server_.Port()) +
                ": resolve failed: no answer from the name server within 5000 ms"),
            1u);
  EXPECT_EQ(server_.Stats().requests, 0u) << "nothing was sent anywhere";
}

// A host that unloads the library while glibc still resolves for it: the
// release returns within the bound, and when the name server answers
// afterwards, glibc finishes the abandoned request without touching the
// unloaded code, and its threads go.
TEST_F(NameResolution, ReleaseAndUnloadDuringAStalledResolution) {
  IN_RESOLVER_SANDBOX();
  const ProcessResources baseline = SnapshotResources();
  void* library = dlopen(ZOCALORIX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto create = reinterpret_cast<CreatePluginModelFunction>(dlsym(library, "CreatePluginModel"));
  auto release = reinterpret_cast<ReleasePluginModelFunction>(dlsym(library, "ReleasePluginModel"));
  ASSERT_TRUE(create != nullptr && release != nullptr);
  IPluginModel2* model = create();
  ASSERT_NE(model, nullptr);
  ASSERT_TRUE(
      WriteModelValues(model, {{"ModelZoCalorixServerIP", kStalledName},
                               {"ModelZoCalorixServerPort", std::to_string(server_.Port())}}));
  ASSERT_TRUE(model->Start());
  ASSERT_TRUE(model->ConnectServer(false));
  ASSERT_TRUE(names_.WaitForQueries(1, seconds(10)));

  bool released = false;
  const int64_t took = MillisecondsOf([&] { released = release(model); });
  EXPECT_TRUE(released);
  EXPECT_LT(took, std::chrono::duration_cast<milliseconds>(kWithinBound).count());
  ASSERT_EQ(dlclose(library), 0) << dlerror();

  // glibc's thread now gets its answer and writes it into the request the
  // library left to it.
  names_.AnswerNotFound();
  const ProcessResources after = WaitForResourcesAtMost(baseline, seconds(30));
  EXPECT_LE(after.threads, baseline.threads) << "before " << baseline << ", after " << after;
}

// `check` names a name that does not resolve in time as unreachable, with
// the name, within its own bound rather than on its watchdog.
TEST_F(NameResolution, CheckCallsAStalledNameUnreachable) {
  IN_RESOLVER_SANDBOX();
  const std::string tool = ZOCALORIX_BINARY_DIR "/tools/host/zocalorix-host";
  if (!Exists(tool)) GTEST_SKIP() << "zocalorix-host is not built";
  Child check({tool, "check", "--library", ZOCALORIX_LIBRARY_PATH, "--server", kStalledName,
               "--port", std::to_string(server_.Port()), "--user", "admin", "--channel",
               "1,10.0.0.1"});
  const int code = check.Finish(seconds(120));
  const std::string out = check.Stdout();
  EXPECT_EQ(code, 3) << out << check.Stderr();
  const size_t verdict = out.rfind("verdict: ");
  ASSERT_NE(verdict, std::string::npos) << out;
  const std::string line = out.substr(verdict, out.find('\n', verdict) - verdict);
  EXPECT_THAT(line, ::testing::HasSubstr("verdict: FAIL (unreachable)"));
  EXPECT_THAT(line, ::testing::HasSubstr(kStalledName));
}

// Addresses that need no name server: a dotted address never reaches the
// resolver, and a name of the hosts file resolves from the file. The Host
// line names the host as configured.
TEST_F(NameResolution, DottedAddressesAndHostsFileNamesNeedNoNameServer) {
  IN_RESOLVER_SANDBOX();
  for (const std::string host : {"127.0.0.1", kHostsName}) {
    auto model = StartedModel(host, server_.Port());
    EXPECT_TRUE(model->ConnectServer(true)) << host;
    ASSERT_TRUE(server_.WaitForStatusRequests("1", 1, seconds(10))) << host;
    EXPECT_THAT(server_.RecentRequests().front(),
                ::testing::HasSubstr("\r\nHost: " + host + ":" + std::to_string(server_.Port())))
        << host;
    EXPECT_TRUE(model->Stop()) << host;
    server_.ResetStats();
  }
  EXPECT_EQ(names_.Queries(), 0u);
}

// A connection goes on using the address it resolved at its connect, even
// when the name no longer resolves; the next connect resolves again.
TEST_F(NameResolution, AConnectionKeepsItsAddressAndTheNextConnectResolvesAgain) {
  IN_RESOLVER_SANDBOX();
  auto model = StartedModel(kHostsName, server_.Port());
  ASSERT_TRUE(model->ConnectServer(true));
  ASSERT_TRUE(server_.WaitForStatusRequests("1", 1, seconds(10)));
  WriteHosts(SandboxFolder(), false);
  server_.ResetStats();
  EXPECT_TRUE(server_.WaitForStatusRequests("1", 3, seconds(15)))
      << "polling went on at the address of the connect";
  EXPECT_EQ(names_.Queries(), 0u);

  ASSERT_TRUE(model->DisconnectServer(true));
  EXPECT_FALSE(model->ConnectServer(true)) << "the name is looked up again, and stalls";
  EXPECT_GE(names_.Queries(), 1u);
  EXPECT_TRUE(model->Stop());
}

// Callers at the same moment: a name that resolves is found for each of
// them, however many; callers that give up on a silent name server leave no
// more resolutions in the system than the bound (each one of them sends
// its query), later ones are refused at once, and once the name server
// answers, the slots come free again.
TEST_F(NameResolution, SimultaneousResolutionsStayWithinTheBound) {
  IN_RESOLVER_SANDBOX();
  using Platform::ResolveOutcome;
  constexpr int kCallers = Platform::kMaxResolutions + 8;
  auto together = [](const std::string& host, uint32_t timeoutMs) {
    std::atomic<bool> go{false};
    std::vector<std::future<ResolveOutcome>> calls;
    for (int i = 0; i < kCallers; ++i) {
      calls.push_back(std::async(std::launch::async, [&] {
        while (!go) std::this_thread::yield();
        std::string address;
        return Platform::ResolveIPv4(host, timeoutMs, &address);
      }));
    }
    go = true;
    std::vector<ResolveOutcome> outcomes;
    for (auto& call : calls) outcomes.push_back(call.get());
    return outcomes;
  };
  for (const ResolveOutcome outcome : together(kHostsName, 5000)) {
    EXPECT_EQ(outcome, ResolveOutcome::kFound);
  }

  int timedOut = 0;
  for (const ResolveOutcome outcome : together(kStalledName, 2000)) {
    EXPECT_TRUE(outcome == ResolveOutcome::kTimedOut || outcome == ResolveOutcome::kBusy)
        << static_cast<int>(outcome);
    if (outcome == ResolveOutcome::kTimedOut) ++timedOut;
  }
  EXPECT_GE(timedOut, Platform::kMaxResolutions);
  // Every request that glibc's threads took has sent its query by now.
  names_.WaitForQueries(Platform::kMaxResolutions + 1, milliseconds(500));
  EXPECT_EQ(names_.Queries(), static_cast<size_t>(Platform::kMaxResolutions))
      << "resolutions left in the system";

  std::string address;
  ResolveOutcome outcome = ResolveOutcome::kFailed;
  const int64_t took =
      MillisecondsOf([&] { outcome = Platform::ResolveIPv4(kStalledName, 5000, &address); });
  EXPECT_EQ(outcome, ResolveOutcome::kBusy);
  EXPECT_LT(took, 2500) << "refused at once, not at the end of its wait";

  names_.AnswerNotFound();
  const auto deadline = std::chrono::steady_clock::now() + seconds(30);
  for (;;) {
    outcome = Platform::ResolveIPv4(kStalledName, 5000, &address);
    if (outcome != ResolveOutcome::kBusy || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_EQ(outcome, ResolveOutcome::kNotFound) << "the answered resolutions gave their slots back";
}

// Only the plain dotted form is taken as it stands, at once, without a
// query; every other text is a name for the resolver (glibc reads some of
// them as numbers of its own forms, the others reach the name server).
TEST_F(NameResolution, OnlyThePlainDottedFormIsTakenWithoutTheResolver) {
  IN_RESOLVER_SANDBOX();
  struct Case {
    const char* host;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", true}, {"10.255.0.9", true},  {"0.0.0.0", true},   {"256.0.0.1", false},
      {"1.2.3", false},    {"1.2.3.4.", false},   {"01.2.3.4", false}, {"1.2.3.4 ", false},
      {"", false},         {"1234.1.1.1", false},
  };
  for (const Case& c : cases) {
    std::string address = "unchanged";
    const size_t queries = names_.Queries();
    const Platform::ResolveOutcome outcome = Platform::ResolveIPv4(c.host, 0, &address);
    const bool asItStands = outcome == Platform::ResolveOutcome::kFound && address == c.host;
    EXPECT_EQ(asItStands, c.taken) << c.host;
    if (c.taken) {
      EXPECT_EQ(names_.Queries(), queries) << c.host;
    }
  }
}

}  // namespace
