// SPDX-License-Identifier: Apache-2.0
// `zocalorix-host check` against every class of failure, each produced on
// loopback, and the password kept out of everything both tools print.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "client/base64.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/tool_process.h"

namespace {

using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::Not;

// The binary directory is a string literal macro, joined to the rest of the path when the test is
// compiled. Exists() checks both tool paths at the start of the tests that need them, so an
// unbuilt tool leads to a skip and not to a failure.
const std::string kHost = ZOCALORIX_BINARY_DIR "/tools/host/zocalorix-host";
const std::string kSimulator = ZOCALORIX_BINARY_DIR "/tools/simulator/zocalorix-sim";
const std::string kLibrary = ZOCALORIX_LIBRARY_PATH;
const char kSecret[] = "Sim-pass-never-shown";

// A simulator with the password kSecret for "admin", started with `flags`;
// empty flags: a closed port.
std::unique_ptr<TestServer> Server(const std::vector<std::string>& flags) {
  std::vector<std::string> args;
  // The user option is added only when there are flags, so an empty list stays empty and keeps its
  // meaning of a closed port. For example, {"--cameras", "1"} becomes --user admin --cameras 1.
  if (!flags.empty()) args = {"--user", "admin"};
  args.insert(args.end(), flags.begin(), flags.end());
  // The password travels in the environment, so the simulator's argument list does not hold it.
  return std::make_unique<TestServer>(
      kSimulator, args, std::vector<std::string>{std::string("ZOCALORIX_SIM_PASSWORD=") + kSecret});
}

// One row of the table below. Rows are filled by position, so the order of the fields matters. The
// last two have defaults and may be left out, but a row that sets noPasswordFlag must also give
// line, if only as "".
struct CheckCase {
  const char* name;
  std::vector<std::string> simulatorFlags;  // empty: no simulator, a closed port
  std::string server;                       // empty: 127.0.0.1
  // Put into the environment even when noPasswordFlag is set; in that case no option names the
  // variable.
  std::string password;                     // what check is given
  std::vector<std::string> channels;
  // The table expects 0 for a working server, 3 when no connection is made, 4 for refused
  // credentials, 5 for a reply that cannot be used and 6 for a camera missing from the list.
  int exitCode;
  std::string reason;           // in the verdict line
  std::string line = "";        // also in the output
  bool noPasswordFlag = false;  // neither --password-env nor --password-file
};

// exitCode stays -1 when the check was not run. No case expects that value, so the comparison of
// exit codes fails instead of passing by accident.
struct CheckRun {
  int exitCode = -1;
  std::string out;
  std::string err;
  std::string simulatorOutput;
};

// Runs the check once against a server of its own. Nothing is shared between calls, which lets the
// cases run at the same time. The server is a local, so it lives until the check has finished.
CheckRun RunCase(const CheckCase& c) {
  CheckRun run;
  std::unique_ptr<TestServer> server = Server(c.simulatorFlags);
  const std::string port = server->port();
  if (port.empty()) return run;
  std::vector<std::string> args = {kHost,    "check",    "--library",
                                   kLibrary, "--server", c.server.empty() ? "127.0.0.1" : c.server,
                                   "--port", port,       "--user",
                                   "admin"};
  if (!c.noPasswordFlag) {
    args.push_back("--password-env");
    args.push_back("ZOCALORIX_CHECK_TEST_PASSWORD");
  }
  for (const std::string& channel : c.channels) {
    args.push_back("--channel");
    args.push_back(channel);
  }
  // The options carry only the variable's name, the environment its value. ZOCALORIX_DEBUG=1 turns
  // on the library's traces, so the output searched by the tests includes them.
  Child check(args, {"ZOCALORIX_CHECK_TEST_PASSWORD=" + c.password, "ZOCALORIX_DEBUG=1"});
  run.exitCode = check.Finish(seconds(120));
  run.out = check.Stdout();
  run.err = check.Stderr();
  return run;
}

// Gives the text from the last "verdict: " up to its newline, without the newline, or an empty
// string when there is none. In "a\nverdict: OK\n" the match is at 2 and the newline at 13, so 11
// characters are taken. If the newline is missing, the length is too large and substr stops at the
// end of the text.
std::string VerdictLine(const std::string& out) {
  const size_t at = out.rfind("verdict: ");
  return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
}

// Every class of failure ends with its own exit code and a verdict line that
// names the reason; only a server that works end to end passes. The cases run
// side by side: most of their time is spent waiting on bounds.
TEST(HostCheck, EveryFailureClassHasItsExitCodeAndItsReason) {
  if (!Exists(kHost) || !Exists(kSimulator)) GTEST_SKIP() << "the tools are not built";
  // The address of the simulator's first camera, so a case that uses this channel does not fail
  // for its camera unless the list itself is at fault.
  const std::vector<std::string> one = {"1,10.0.0.1"};
  const std::vector<CheckCase> cases = {
      {"works", {"--cameras", "2"}, "", kSecret, {"1,10.0.0.1", "2,10.0.0.2"}, 0, "verdict: OK"},
      {"wrong password",
       {"--cameras", "1"},
       "",
       "wrong",
       one,
       4,
       "401",
       "probe: authenticated: no (status line \"HTTP/1.0 401 Unauthorized\")"},
      {"no password given",
       {"--cameras", "1"},
       "",
       "",
       one,
       4,
       "401: the server refused the user name or password (user admin); no password was given "
       "(--password-file FILE or --password-env VAR)",
       "",
       true},
      {"server refuses every credential",
       {"--cameras", "1", "--fault", "unauthorized"},
       "",
       kSecret,
       one,
       4,
       "401"},
      {"closed port", {}, "", kSecret, one, 3, "connection refused"},
      {"listener that never accepts",
       {"--cameras", "1", "--fault", "unanswered-connect"},
       "",
       kSecret,
       one,
       3,
       "connect timed out"},
      {"host name that does not resolve",
       {},
       "zocalorix-check.invalid",
       kSecret,
       one,
       3,
       "resolve failed"},
      {"HTTP/1.1",
       {"--cameras", "1", "--fault", "http11"},
       "",
       kSecret,
       one,
       5,
       "the library accepts only an HTTP/1.0 200 reply"},
      {"garbage", {"--cameras", "1", "--fault", "garbage"}, "", kSecret, one, 5, "not HTTP"},
      {"reset", {"--cameras", "1", "--fault", "reset"}, "", kSecret, one, 5, "broke"},
      {"close in the header",
       {"--cameras", "1", "--fault", "close-in-header"},
       "",
       kSecret,
       one,
       5,
       "in the middle of the reply header"},
      {"body without its blank line",
       {"--cameras", "1", "--fault", "unterminated-close"},
       "",
       kSecret,
       one,
       5,
       "does not end with a blank line"},
      {"body without end",
       {"--cameras", "1", "--fault", "unterminated-stream"},
       "",
       kSecret,
       one,
       5,
       "has no end"},
      {"never answers",
       {"--cameras", "1", "--fault", "never-answer"},
       "",
       kSecret,
       one,
       5,
       "no complete reply",
       "probe: authenticated: unknown (the server sent no status line)"},
      {"list without keys",
       {"--cameras", "1", "--fault", "missing-keys"},
       "",
       kSecret,
       one,
       5,
       "camera_number="},
      {"id too long",
       {"--cameras", "1", "--fault", "long-token"},
       "",
       kSecret,
       one,
       5,
       "longer than the 127 characters"},
      {"camera not on the list",
       {"--cameras", "2"},
       "",
       kSecret,
       {"1,10.0.0.1", "2,10.0.0.9"},
       6,
       "channel 2 (camera 10.0.0.9): the camera is not on the server's list (it lists 10.0.0.1, "
       "10.0.0.2)"},
      {"no camera at all",
       {"--cameras", "0"},
       "",
       kSecret,
       one,
       6,
       "the server lists no thermal camera"},
  };
  std::vector<std::future<CheckRun>> runs;
  // std::launch::async gives each case its own thread. The default policy could put a case off
  // until get(), and the waits would then add up. RunCase works on a copy of the case.
  for (const CheckCase& c : cases) runs.push_back(std::async(std::launch::async, RunCase, c));
  for (size_t i = 0; i < cases.size(); ++i) {
    const CheckCase& c = cases[i];
    // Results are taken in the order of the table, whichever case ends first, and the expectations
    // run on the test's own thread. get() may be called only once for each future.
    const CheckRun run = runs[i].get();
    EXPECT_EQ(run.exitCode, c.exitCode) << "case: " << c.name << "\n" << run.out << run.err;
    EXPECT_THAT(VerdictLine(run.out), HasSubstr(c.reason)) << "case: " << c.name << "\n" << run.out;
    // An empty line is contained in every output, so cases without one pass here.
    EXPECT_THAT(run.out, HasSubstr(c.line)) << "case: " << c.name;
    // A password that was given but is wrong must not be reported as missing.
    if (!c.noPasswordFlag) {
      EXPECT_THAT(run.out, Not(HasSubstr("no password was given"))) << "case: " << c.name;
    }
    // Exactly one verdict, and it is the last line.
    EXPECT_EQ(run.out.find("verdict: "), run.out.rfind("verdict: ")) << "case: " << c.name;
    // The first newline after the verdict must be the last character of the output. For "verdict:
    // OK\n", 12 characters long, it is at 11.
    EXPECT_EQ(run.out.substr(run.out.rfind("verdict: ")).find('\n'),
              run.out.size() - run.out.rfind("verdict: ") - 1)
        << "case: " << c.name;
    EXPECT_THAT(run.out + run.err, Not(HasSubstr(kSecret))) << "case: " << c.name;
  }
}

// The library's reasons reach the check's output from its debug channel,
// beside the tool's own probe.
TEST(HostCheck, ShowsTheLibrarysTracesBesideItsOwnProbe) {
  if (!Exists(kHost) || !Exists(kSimulator)) GTEST_SKIP() << "the tools are not built";
  // Two cameras but one channel: camera 2 can appear only because the whole list is printed. The
  // exit code and reason in the row are not compared here.
  const CheckRun listed =
      RunCase({"works", {"--cameras", "2"}, "", kSecret, {"1,10.0.0.1"}, 0, ""});
  EXPECT_THAT(listed.out, HasSubstr("  camera 2 id=\"cam2\" ip=\"10.0.0.2\" thermal\n"));
  EXPECT_THAT(listed.out, HasSubstr(":0170 camera list: 2 thermal of 2 listed; 1 id=cam1 "
                                    "ip=10.0.0.1 thermal; 2 id=cam2 ip=10.0.0.2 thermal"));
  EXPECT_THAT(listed.out, HasSubstr("channel 1 (camera 10.0.0.1): on the list; first reading "
                                    "max=36.6 \u00b0C ulimit=37.5 \u00b0C (set as 37.5); "
                                    "transaction \"<TRANSACTION_START>"));
  const CheckRun refused = RunCase({"closed", {}, "", kSecret, {}, 3, ""});
  // The port differs between runs, so the expected texts stop before it and resume after it.
  EXPECT_THAT(refused.out, HasSubstr("probe: connection refused: nothing listens on 127.0.0.1:"));
  EXPECT_THAT(refused.out, HasSubstr(":0151 127.0.0.1:"));
  EXPECT_THAT(refused.out, HasSubstr(": connect refused: nothing listens on the port"));
}

// The verdict is the last line, also after the runtime's console lines on
// standard error: a terminal shows both streams in one.
TEST(HostCheck, TheVerdictComesAfterTheLibrarysLastConsoleLine) {
  if (!Exists(kHost)) GTEST_SKIP() << "the tools are not built";
  // Declared before the child, so it is destroyed after it.
  RefusingPort closed;
  // The shell takes kHost as $0 and the remaining words as $@. Sending standard error into
  // standard output puts both streams in one text, where their order can be compared. exec
  // replaces the shell, so the exit code is the host's own.
  Child check({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", kHost, "check", "--library", kLibrary,
               "--server", "127.0.0.1", "--port", std::to_string(closed.port()), "--user",
               "admin"});
  EXPECT_EQ(check.Finish(seconds(120)), 3) << check.Stdout();
  const std::string out = check.Stdout();
  const size_t fini = out.rfind("APR Application Instance fini done");
  ASSERT_NE(fini, std::string::npos) << out;
  // The last console line is compared with the first verdict, so no such line may follow any
  // verdict.
  EXPECT_LT(fini, out.find("verdict: ")) << out;
  EXPECT_EQ(out.substr(out.rfind("verdict: ")).find('\n'), out.size() - out.rfind("verdict: ") - 1)
      << out;
}

// Neither tool shows the password nor its Base64 credential: not the host's
// output with the library's traces on, not the simulator's output, not its
// request log.
TEST(HostCheck, ThePasswordAppearsInNoOutputOfEitherToolAndNoTrace) {
  if (!Exists(kHost) || !Exists(kSimulator)) GTEST_SKIP() << "the tools are not built";
  // HTTP Basic authentication sends user:password in this form, which a search for the plain
  // password would not find.
  const std::string credential = Base64Encode(std::string("admin:") + kSecret);
  TempFile log("");
  std::unique_ptr<TestServer> server = Server({"--cameras", "1", "--log", log.path()});
  TestServer& simulator = *server;
  ASSERT_FALSE(simulator.port().empty()) << simulator.child()->Stderr();
  const std::vector<std::string> environment = {
      std::string("ZOCALORIX_CHECK_TEST_PASSWORD=") + kSecret, "ZOCALORIX_DEBUG=1"};
  const std::vector<std::string> common = {
      "--library",      kLibrary,    "--server", "127.0.0.1",      "--port",
      simulator.port(), "--user",    "admin",    "--password-env", "ZOCALORIX_CHECK_TEST_PASSWORD",
      "--channel",      "1,10.0.0.1"};
  // run has no end of its own as check does, so the duration lets it finish within the bound
  // below.
  std::vector<std::string> run = {kHost, "run", "--duration", "3"};
  run.insert(run.end(), common.begin(), common.end());
  std::vector<std::string> check = {kHost, "check"};
  check.insert(check.end(), common.begin(), common.end());
  std::string everything;
  for (const auto& args : {run, check}) {
    Child host(args, environment);
    EXPECT_EQ(host.Finish(seconds(120)), 0) << host.Stdout() << host.Stderr();
    everything += host.Stdout() + host.Stderr();
  }
  // Without this, the search for the password could pass merely because no traces were printed.
  EXPECT_THAT(everything, HasSubstr("[ZO_CALORIX]"));  // the traces were on
  std::string requests;
  {
    std::ifstream file(log.path());
    requests.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  // Shows that the log was written and that the right credentials reached the simulator, so their
  // absence from the log means something.
  EXPECT_THAT(requests, HasSubstr("\"GET /core.cgi?command=get_camera_list HTTP/1.1\" 200 "
                                  "credentials matched"));
  everything += requests + simulator.child()->Stdout() + simulator.child()->Stderr();
  EXPECT_THAT(everything, Not(HasSubstr(kSecret)));
  EXPECT_THAT(everything, Not(HasSubstr(credential)));
}

}  // namespace
