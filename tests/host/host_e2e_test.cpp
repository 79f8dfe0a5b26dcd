// SPDX-License-Identifier: Apache-2.0
// The reference host and the simulator as a user runs them: separate
// processes, their exit codes and what they print.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/loopback_peer.h"
#include "support/tool_process.h"

namespace {

using nlohmann::json;
using std::chrono::seconds;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// Starts the built host as a child process, waits with a time bound for it to end, and compares
// its exit code, stdout and stderr with what a user should see. The tests go from runs that need
// no server (inspect, help, refused arguments) through servers the host cannot connect to, up to a
// simulator that delivers readings. Runs that cannot connect share one path: a helper waits for
// the reason, sends SIGTERM and hands back a ReasonRun, which the test then judges. A server's
// port has to be known before the host starts, and the host has to end before its output is
// parsed.
const std::string kHost = ZOCALORIX_BINARY_DIR "/tools/host/zocalorix-host";
// Both macros come from the build and must be string literals, since the directory is joined to
// the rest of the path at compile time. The tests that need the simulator skip themselves when
// this file does not exist.
const std::string kSimulator = ZOCALORIX_BINARY_DIR "/tools/simulator/zocalorix-sim";
const std::string kLibrary = ZOCALORIX_LIBRARY_PATH;

// A password that must never show up in anything the host prints.
const char kSecret[] = "S3cret-never-printed";

// Returns a pointer into `records`, so it holds only while the parsed document lives unchanged.
// The first match wins and null means no such name, which is why callers assert on it before they
// dereference. Each record must have a "name", because indexing a const json object does not add a
// missing key.
const json* FindRecord(const json& records, const std::string& name) {
  for (const json& record : records) {
    if (record["name"] == name) return &record;
  }
  return nullptr;
}

// Keeps the order and any duplicates of the records, so an ElementsAre on the result also fails on
// a setting that is moved, added or repeated.
std::vector<std::string> Names(const json& records) {
  std::vector<std::string> names;
  for (const json& record : records) names.push_back(record["name"]);
  return names;
}

TEST(HostInspect, JsonShowsIdentityBothPagesAndNoPassword) {
  Child host({kHost, "inspect", "--json", "--library", kLibrary});
  // An assertion and not an expectation: after a failed run there may be no document, and the
  // parse that follows would throw and hide the message from stderr.
  ASSERT_EQ(host.Finish(seconds(60)), 0) << host.Stderr();
  json doc = json::parse(host.Stdout());  // the whole of stdout is one document

  const json& identity = doc["identity"];
  EXPECT_EQ(identity["model_id"], "ID_ZOCALORIX");
  EXPECT_EQ(identity["version"], "2.0.0.4");
  EXPECT_EQ(identity["name"], "ZoCalorix");
  EXPECT_EQ(identity["description"], "ZoCalorix");
  EXPECT_EQ(identity["further_names"], json({"ZoCalorix", "ZoCalorix", "ZoCalorix", "ZoCalorix"}));
  EXPECT_EQ(identity["further_description"], "ZoCalorix");
  EXPECT_EQ(identity["model_type"], 1);
  EXPECT_EQ(identity["source_type"], "DORV_POS");
  EXPECT_EQ(identity["aux_text1"], "");
  EXPECT_EQ(identity["aux_text2"], "");

  EXPECT_EQ(doc["channel_type_ids"], json({"ID_ZOCALORIX_CH"}));
  ASSERT_EQ(doc["channel_types"].size(), 1u);
  // Each inner pair starts with a string, so the braces build a JSON object, and comparing whole
  // objects also fails on a key too many. The order of the keys does not matter. "entries" needs
  // json::array(), because plain empty braces would not give an empty array.
  EXPECT_EQ(doc["channel_types"][0], json({{"type_id", "ID_ZOCALORIX_CH"},
                                           {"name", "ZoCalorix"},
                                           {"description", "ZoCalorix"},
                                           {"max_channels", 64},
                                           {"second_value", 1},
                                           {"entries", json::array()}}));
  ASSERT_EQ(doc["channel_type_details"].size(), 1u);
  EXPECT_EQ(doc["channel_type_details"][0]["type_id"], "ID_ZOCALORIX_CH");
  EXPECT_EQ(doc["channel_type_details"][0]["first_value"], 0);
  EXPECT_EQ(doc["channel_type_details"][0]["second_value"], 10);
  // Arrays compare element by element, so the order of the types and of their codes is part of the
  // check. 3601 is the code that the runs further down take as the sign of a connection.
  EXPECT_EQ(doc["event_codes"], json::parse(R"js([{"type_id":"ID_ZOCALORIX","codes":[3600,3601]},
                            {"type_id":"ID_ZOCALORIX_CH","codes":[3902,3903]}])js"));

  const json& model = doc["model_settings"];
  EXPECT_THAT(
      Names(model["records"]),
      ::testing::ElementsAre("ModelZoCalorixServerIP", "ModelZoCalorixServerPort",
                             "ModelZoCalorixServerUsername", "ModelZoCalorixServerPassword"));
  const json* port = FindRecord(model["records"], "ModelZoCalorixServerPort");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ((*port)["kind_name"], "spin box");
  // The whole payload is compared, bounds included. The minimum of 80 is what makes port 79 a
  // refused argument in the bad input test, while 65535 rules out 70000.
  EXPECT_EQ((*port)["payload"],
            json({{"value", 80}, {"maximum", 65535}, {"minimum", 80}, {"step", 1}}));
  const json* ip = FindRecord(model["records"], "ModelZoCalorixServerIP");
  ASSERT_NE(ip, nullptr);
  EXPECT_EQ((*ip)["caption"], "Server IP");
  EXPECT_EQ((*ip)["payload"]["text"], "127.0.0.1");
  EXPECT_EQ((*ip)["payload"]["max_length"], 64);
  EXPECT_EQ((*ip)["payload"]["host_option"], 0);
  const json* password = FindRecord(model["records"], "ModelZoCalorixServerPassword");
  ASSERT_NE(password, nullptr);
  // The record is marked as a password and its text is masked. The same mask has to appear in the
  // list of values below, where the password would otherwise show a second time.
  EXPECT_EQ((*password)["payload"]["password"], 1);
  EXPECT_EQ((*password)["payload"]["text"], "(hidden)");
  EXPECT_EQ(model["values"],
            json::parse(R"js([{"name":"ModelZoCalorixServerIP","value":"127.0.0.1"},
                            {"name":"ModelZoCalorixServerPort","value":"80"},
                            {"name":"ModelZoCalorixServerUsername","value":"admin"},
                            {"name":"ModelZoCalorixServerPassword","value":"(hidden)"}])js"));

  ASSERT_EQ(doc["source_settings"].size(), 1u);
  const json& channel = doc["source_settings"][0];
  EXPECT_EQ(channel["source"], "ID_ZOCALORIX_CH");
  EXPECT_THAT(Names(channel["records"]),
              ::testing::ElementsAre(
                  "ModelZoCalorixCameraIP", "ModelZoCalorixTemperatureUpperLimit",
                  "ModelZoCalorixExceedUpperLimitKeyword", "ModelZoCalorixTemperatureScale"));
  const json* keyword = FindRecord(channel["records"], "ModelZoCalorixExceedUpperLimitKeyword");
  ASSERT_NE(keyword, nullptr);
  // The limit of 32 is the one that the 33-letter keyword in the bad input test exceeds by one.
  EXPECT_EQ((*keyword)["payload"]["max_length"], 32);
  EXPECT_EQ((*keyword)["payload"]["text"], "exceed_ulimit=1");
  const json* scale = FindRecord(channel["records"], "ModelZoCalorixTemperatureScale");
  ASSERT_NE(scale, nullptr);
  EXPECT_EQ((*scale)["kind_name"], "radio");
  // The selection holds an item's "value", not the "text" shown to the user, so it has to match
  // one of the items checked next.
  EXPECT_EQ((*scale)["payload"]["selection"], "ModelZoCalorixCelsius");
  EXPECT_EQ((*scale)["payload"]["items"],
            json::parse(R"js([{"value":"ModelZoCalorixCelsius","text":"Celsius"},
                            {"value":"ModelZoCalorixFahrenheit","text":"Fahrenheit"}])js"));
  // `doc` is not const, so doc["problems"] would insert the key if it were evaluated. The streamed
  // message is evaluated only when the expectation fails, after contains() has given its answer.
  EXPECT_FALSE(doc.contains("problems")) << doc["problems"];
}

// Also finds the library built beside it when no --library is given.
TEST(HostInspect, ReadableOutputNamesEverySettingWithTheDefaultLibrary) {
  Child host({kHost, "inspect"});
  ASSERT_EQ(host.Finish(seconds(60)), 0) << host.Stderr();
  std::string out = host.Stdout();
  // An expectation for each text lets one run report every text that is missing, and not just the
  // first.
  for (const char* text : {"ID_ZOCALORIX_CH", "2.0.0.4", "DORV_POS", "3600, 3601", "3902, 3903",
                           "ModelZoCalorixServerPassword", "ModelZoCalorixTemperatureScale",
                           "Fahrenheit", "(hidden)"}) {
    EXPECT_THAT(out, HasSubstr(text)) << "missing: " << text;
  }
  // The library's own console lines go to stderr, never into the host's output.
  EXPECT_THAT(out, Not(HasSubstr("APR Application")));
}

// Each command's --help lists the exit codes it can give, and no other's.
TEST(HostCli, EachCommandsHelpListsItsOwnExitCodes) {
  // In each row the two lists together cover the same eight codes, 0 to 6 and 130, so a code is
  // either required or forbidden. A new exit code needs a place in all three rows.
  const struct {
    const char* command;
    std::vector<std::string> codes;    // each at the start of a line of the list
    std::vector<std::string> foreign;  // none of these
  } cases[] = {
      {"inspect", {"0", "1", "2"}, {"3", "4", "5", "6", "130"}},
      {"run", {"0", "1", "2", "3", "130"}, {"4", "5", "6"}},
      {"check", {"0", "1", "2", "3", "4", "5", "6"}, {"130"}},
  };
  for (const auto& c : cases) {
    Child help({kHost, c.command, "--help"});
    ASSERT_EQ(help.Finish(seconds(60)), 0) << c.command;
    const std::string text = help.Stdout();
    // Only the text from this heading on is searched, so a number in the description of a flag
    // above it cannot pass for an exit code.
    const size_t list = text.find("Exit codes:\n");
    ASSERT_NE(list, std::string::npos) << c.command << "\n" << text;
    const std::string codes = text.substr(list);
    for (const std::string& code : c.codes) {
      // The line break and two blanks in front and the blank behind make the match exact: "\n  1 "
      // is not found in a line that starts with "\n  130 ", so code 1 is not mistaken for 130.
      EXPECT_THAT(codes, HasSubstr("\n  " + code + " ")) << c.command << "\n" << codes;
    }
    for (const std::string& code : c.foreign) {
      EXPECT_THAT(codes, Not(HasSubstr("\n  " + code + " "))) << c.command << "\n" << codes;
    }
    EXPECT_THAT(codes, Not(HasSubstr("check:"))) << c.command;
  }
}

// Runs a table of wrong command lines and checks for each the exit code, a telling part of the
// message, and that the password is nowhere in the output.
TEST(HostCli, RefusesBadInputWithAMessageAndNonZeroExit) {
  RefusingPort closed;
  TempFile notALibrary("this is not a shared object\n");
  const std::string port = std::to_string(closed.port());
  // The common start of a valid `run`, without --port, so each case adds its own. It already names
  // a password source, so adding --password-file is enough to give two. Cases that need another
  // server, library or password source spell out their whole command line.
  const std::vector<std::string> run = {
      kHost,       "run",    "--library", kLibrary,         "--server",
      "127.0.0.1", "--user", "admin",     "--password-env", "ZOCALORIX_HOST_TEST_PASSWORD"};
  // Works on a copy of `run`, so the arguments of one case do not reach the next.
  auto with = [&run](std::vector<std::string> extra) {
    std::vector<std::string> args = run;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no command", {kHost}, 2, "subcommand"},
      {"unknown flag", {kHost, "inspect", "--bogus"}, 2, "--bogus"},
      {"missing library",
       {kHost, "inspect", "--library", "/nonexistent/libX.so"},
       1,
       "cannot open shared object file"},
      {"not a library",
       {kHost, "inspect", "--library", notALibrary.path()},
       1,
       "cannot load the library"},
      {"run without server", {kHost, "run", "--port", "80", "--user", "u"}, 2, "--server"},
      {"port out of range", with({"--port", "70000"}), 2, "--port"},
      {"channel without camera", with({"--port", port, "--channel", "1"}), 2, "CAMERA_IP"},
      {"channel id not a number", with({"--port", port, "--channel", "x,127.0.0.11"}), 2,
       "not an unsigned number"},
      {"limit not a number", with({"--port", port, "--channel", "1,127.0.0.11,hot"}), 2,
       "not a decimal number"},
      {"unknown scale", with({"--port", port, "--channel", "1,127.0.0.11,37,kelvin"}), 2, "kelvin"},
      {"limit with a decimal comma", with({"--port", port, "--channel", "1,127.0.0.11,37,5"}), 2,
       "the limit takes a decimal point (37.5)"},
      {"channel id twice", with({"--port", port, "--channel", "1,a", "--channel", "1,b"}), 2,
       "given twice"},
      {"both password sources", with({"--port", port, "--password-file", "/nonexistent"}), 2,
       "excludes"},
      {"password file missing",
       {kHost, "run", "--library", kLibrary, "--server", "127.0.0.1", "--port", port, "--user",
        "admin", "--password-file", "/nonexistent/password"},
       2,
       "/nonexistent/password"},
      {"password variable unset",
       {kHost, "run", "--library", kLibrary, "--server", "127.0.0.1", "--port", port, "--user",
        "admin", "--password-env", "ZOCALORIX_HOST_TEST_UNSET"},
       2,
       "ZOCALORIX_HOST_TEST_UNSET"},
      {"run with missing library",
       {kHost, "run", "--library", "/nonexistent/libX.so", "--server", "127.0.0.1", "--port", port,
        "--user", "admin"},
       1,
       "cannot open shared object file"},
      {"port below the library's range", with({"--port", "79"}), 2, "--port"},
      {"server with a port",
       {kHost, "run", "--library", kLibrary, "--server", "127.0.0.1:8080", "--port", port, "--user",
        "admin"},
       2,
       "the port goes in --port"},
      {"server with a scheme",
       {kHost, "check", "--library", kLibrary, "--server", "http://127.0.0.1", "--port", port,
        "--user", "admin"},
       2,
       "--server http://127.0.0.1"},
      {"password file is a directory",
       {kHost, "run", "--library", kLibrary, "--server", "127.0.0.1", "--port", port, "--user",
        "admin", "--password-file", "/tmp"},
       2,
       "is a directory"},
      {"duration not positive", with({"--port", port, "--duration", "0"}), 2,
       "must be a positive number of seconds"},
      {"duration beyond the clock", with({"--port", port, "--duration", "1e10"}), 2,
       "--duration: 1e10 is longer than the clock can hold"},
      {"duration infinite", with({"--port", port, "--duration", "inf"}), 2,
       "longer than the clock can hold"},
      {"duration far beyond the clock", with({"--port", port, "--duration", "1e300"}), 2,
       "longer than the clock can hold"},
      // Named as unknown, with the flag meant, before the flags it lacks.
      {"mistyped flag",
       {kHost, "run", "--sever", "127.0.0.1"},
       2,
       "unknown flag --sever; did you mean --server?"},
      {"mistyped check flag",
       {kHost, "check", "--server", "127.0.0.1", "--passwordfile", "pw"},
       2,
       "unknown flag --passwordfile; did you mean --password-file?"},
      {"port not a number", with({"--port", "8O"}), 2, "--port: 8O is not a number"},
      {"password on the command line", with({"--port", port, "--password", kSecret}), 2,
       "visible to every user of the machine (ps, /proc); give it with --password-file FILE or "
       "--password-env VAR"},
      {"camera address with a blank inside", with({"--port", port, "--channel", "1,127.0.0. 11"}),
       2, "the camera address 127.0.0. 11 holds a blank"},
      {"unknown subcommand", {kHost, "frobnicate"}, 2, "unknown subcommand 'frobnicate'"},
      {"keyword refused by the model",
       with({"--port", port, "--channel", "1,127.0.0.11,37.5,celsius," + std::string(33, 'k')}), 1,
       "ModelZoCalorixExceedUpperLimitKeyword"},
  };
  // Each case gets the secret in its environment, even when its arguments name no password
  // variable, so the last check means something for all of them. Expectations keep the loop going,
  // and the case name in the message tells which one failed.
  for (const Case& c : cases) {
    Child host(c.args, {std::string("ZOCALORIX_HOST_TEST_PASSWORD=") + kSecret});
    EXPECT_EQ(host.Finish(seconds(60)), c.exitCode) << "case: " << c.name << "\n" << host.Stderr();
    EXPECT_THAT(host.Stderr(), HasSubstr(c.message)) << "case: " << c.name;
    EXPECT_THAT(host.Stdout() + host.Stderr(), Not(HasSubstr(kSecret))) << "case: " << c.name;
  }
}

// One way of failing to connect: how to set up the server and the host, then the class and the
// words the host must give for it.
struct ReasonCase {
  const char* name;
  std::vector<std::string> simulatorFlags;  // empty: no simulator, a closed port
  std::string server;                       // empty: 127.0.0.1
  bool json;
  std::vector<std::string> environment;  // beside the password
  bool wrongPassword;
  std::string fault;   // the class told
  std::string reason;  // in the reason's line
};

// The starting values are failing ones. A run that never began, because no server came up, goes
// back with `told` false and exit code -1, and both are caught by the test.
struct ReasonRun {
  int exitCode = -1;
  bool told = false;  // the reason came before the stop
  std::string out;
  std::string err;
};

// Runs the host with `args` until it tells why it does not connect (as a
// JSON line with `json`), then stops it.
ReasonRun WatchUntilTheReason(const std::vector<std::string>& args,
                              const std::vector<std::string>& environment, bool json) {
  ReasonRun run;
  Child host(args, environment);
  // The result is kept and not asserted here, since this runs on a worker thread and the stop
  // below has to happen either way. On a timeout the host is still ended and its output collected
  // for the failure message.
  run.told = host.WaitForOutput(
      [json](const std::string& out) {
        // The two output forms are recognised by different marks: the event name with its quotes
        // in JSON, the phrase with its opening bracket in the readable form.
        return out.find(json ? "\"not_connected\"" : " not connected (") != std::string::npos;
      },
      seconds(60));
  // Sent only after the wait, so the reason has to come while the host is still running and cannot
  // be taken from the summary it prints at the end. SIGTERM is also the stop reason that the JSON
  // check expects.
  host.Signal(SIGTERM);
  run.exitCode = host.Finish(seconds(60));
  // Read after Finish, so the lines written in answer to the signal, the stop line and the
  // summaries, are included.
  run.out = host.Stdout();
  run.err = host.Stderr();
  return run;
}

// Runs the host against the simulator of `c` until it tells why it does not
// connect, then stops it.
ReasonRun RunUntilTheReason(const ReasonCase& c) {
  ReasonRun run;
  // Lives until the function returns, so the server outlasts the host that talks to it. It always
  // holds the right secret; a wrong password is made on the host's side only.
  TestServer server(kSimulator, c.simulatorFlags,
                    {std::string("ZOCALORIX_SIM_PASSWORD=") + kSecret});
  const std::string port = server.port();
  if (port.empty()) return run;
  std::vector<std::string> args = {kHost,
                                   "run",
                                   "--library",
                                   kLibrary,
                                   "--server",
                                   c.server.empty() ? "127.0.0.1" : c.server,
                                   "--port",
                                   port,
                                   "--user",
                                   "admin",
                                   "--password-env",
                                   "ZOCALORIX_HOST_TEST_PASSWORD",
                                   "--channel",
                                   "1, 127.0.0.11"};
  if (c.json) args.push_back("--json");
  std::vector<std::string> environment = c.environment;
  environment.push_back(std::string("ZOCALORIX_HOST_TEST_PASSWORD=") +
                        (c.wrongPassword ? "wrong" : kSecret));
  return WatchUntilTheReason(args, environment, c.json);
}

// With a wrong password, a closed port, an unknown host name, a server that
// answers HTTP/1.1 or lists no camera, `run` says why at once, in the words
// of `check`, and its summary names the reason, not the cameras. The user's
// own trace setting still gets the library's traces.
TEST(HostRun, SaysWhyItCannotConnectAndEndsWithTheReason) {
  if (!Exists(kSimulator)) GTEST_SKIP() << "zocalorix-sim is not built yet: " << kSimulator;
  // Declared before the futures and so destroyed after them. The host of the wrong password case
  // writes to this file, which must exist until that run is over.
  TempFile userTraces("");
  // The order matters, because the trace checks at the end pick results[0] and results[1] by
  // position. The name under .invalid is in a domain reserved never to resolve, so that case does
  // not depend on the network.
  const std::vector<ReasonCase> cases = {
      {"closed port",
       {},
       "",
       true,
       {"ZOCALORIX_DEBUG=1"},
       false,
       "unreachable",
       "connect refused: nothing listens on the port"},
      {"wrong password",
       {"--cameras", "1"},
       "",
       false,
       {"ZOCALORIX_DEBUG_FILE=" + userTraces.path()},
       true,
       "credentials refused",
       "401 refused"},
      {"unknown host name",
       {},
       "zocalorix-run.invalid",
       false,
       {},
       false,
       "unreachable",
       "resolve failed"},
      {"HTTP/1.1",
       {"--cameras", "1", "--fault", "http11"},
       "",
       true,
       {},
       false,
       "protocol",
       "status line not accepted (only HTTP/1.0 200 is): \"HTTP/1.1 200 OK\""},
      {"no camera",
       {"--cameras", "0"},
       "",
       false,
       {},
       false,
       "no such camera",
       "camera list: no thermal camera"},
  };
  std::vector<std::future<ReasonRun>> runs;
  for (const ReasonCase& c : cases) {
    // Each case runs on its own thread with its own copy of the case, so the waits overlap and do
    // not add up. If an assertion leaves the test early, the futures from std::async still block
    // in their destructors until the remaining runs have ended.
    runs.push_back(std::async(std::launch::async, RunUntilTheReason, c));
  }
  std::vector<ReasonRun> results;
  for (size_t i = 0; i < cases.size(); ++i) {
    const ReasonCase& c = cases[i];
    // get() waits for this run and may be called only once per future, so the result is stored.
    // Runs are collected in the order of `cases`, whichever ends first.
    results.push_back(runs[i].get());
    const ReasonRun& run = results.back();
    EXPECT_TRUE(run.told) << c.name << "\n" << run.out << run.err;
    // Code 3 marks a run that ended without ever connecting, even though it was stopped by a
    // signal. A run that did connect ends with 0 in the simulator tests below.
    EXPECT_EQ(run.exitCode, 3) << c.name << "\n" << run.err;
    if (c.json) {
      bool told = false;
      const std::vector<json> lines = JsonLines(run.out);
      for (const json& line : lines) {
        // Lines without a code count as 0 here, so the check can go over all events. 3601 would
        // mean that the host reported a connection.
        EXPECT_NE(line.value("code", 0), 3601) << c.name << ": " << line;
        if (line["event"] != "not_connected") continue;
        told = true;
        EXPECT_EQ(line["class"], c.fault) << c.name << ": " << line;
        EXPECT_THAT(line["reason"].get<std::string>(), HasSubstr(c.reason)) << c.name;
        // The host is stopped as soon as it has told the reason, so the reason has to belong to
        // the first attempt and not to a repeat.
        EXPECT_EQ(line["attempts"], 1) << c.name << ": " << line;
        EXPECT_EQ(line["repeat"], false) << c.name << ": " << line;
      }
      EXPECT_TRUE(told) << c.name << "\n" << run.out;
      // Three lines are the least a good run prints: the reason, the stop and one channel summary.
      // The assertion also keeps size() - 2 from wrapping round on short output.
      ASSERT_GE(lines.size(), 3u) << c.name;
      // With a single channel there is one summary at the very end, so the stop line is the last
      // but one.
      const json& stopped = lines[lines.size() - 2];
      EXPECT_EQ(stopped["event"], "stopped") << c.name;
      EXPECT_EQ(stopped["reason"], "SIGTERM") << c.name;
      EXPECT_EQ(stopped["ever_connected"], false) << c.name;
      EXPECT_EQ(stopped["last_problem"]["class"], c.fault) << c.name << ": " << stopped;
      EXPECT_EQ(lines.back()["event"], "channel_summary") << c.name;
    } else {
      EXPECT_THAT(run.out, HasSubstr(" not connected (" + c.fault + "): ")) << c.name;
      EXPECT_THAT(run.out, HasSubstr(c.reason)) << c.name << "\n" << run.out;
    }
    EXPECT_THAT(run.err, HasSubstr("never connected to ")) << c.name;
    EXPECT_THAT(run.err, HasSubstr(": " + c.fault + ": ")) << c.name << "\n" << run.err;
    // The hint about a camera without readings would send the user the wrong way, since the cause
    // is the connection and has already been named.
    EXPECT_THAT(run.err, Not(HasSubstr("no reading: is camera"))) << c.name;
    EXPECT_THAT(run.err, HasSubstr("blanks around its fields are dropped: channel 1, camera "
                                   "127.0.0.11"))
        << c.name;
    EXPECT_THAT(run.out + run.err, Not(HasSubstr(kSecret))) << c.name;
  }
  // ZOCALORIX_DEBUG=1 still writes the traces to standard error, the tag
  // first, and ZOCALORIX_DEBUG_FILE to its file, each line after the UTC time.
  EXPECT_THAT(results[0].err,
              ContainsRegex("(^|\n)\\[ZO_CALORIX\\]\\([0-9]{8}\\):0151 127\\.0\\.0\\.1:"));
  // Read only after every run has been collected, so the host that writes the file has ended. The
  // extra parentheses around the first iterator keep the next statement from being parsed as a
  // function declaration.
  std::ifstream file(userTraces.path());
  const std::string traces((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
  EXPECT_THAT(traces,
              ContainsRegex("(^|\n)[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                            "\\.[0-9]{3}Z \\[ZO_CALORIX\\]\\([0-9]{8}\\):0156 127\\.0\\.0\\.1:"));
  // This run had only the trace file set, so its traces must not show up on stderr as well.
  EXPECT_THAT(results[1].err, Not(HasSubstr("[ZO_CALORIX]")));
}

// A server that refuses the password the way many servers do: a bare 401
// that closes at once, a 401 with a page that has no blank line at its end,
// a 401 with a body block. `run` names the credentials at once and in its
// summary, never the protocol.
TEST(HostRun, NamesTheCredentialsForEveryFormOfA401) {
  if (!Exists(kHost)) GTEST_SKIP() << "zocalorix-host is not built";
  const struct {
    const char* name;
    std::string reply;
  } cases[] = {
      {"bare 401", "HTTP/1.0 401 Unauthorized\r\n\r\n"},
      {"401 with a page",
       "HTTP/1.0 401 Unauthorized\r\nContent-Type: text/html\r\n\r\n"
       "<html><body><h1>401 Unauthorized</h1></body></html>\r\n"},
      {"401 with a body block", "HTTP/1.0 401 Unauthorized\r\n\r\nerror=unauthorized\r\n\r\n"},
  };
  // Captures nothing and gets its own copy of the reply, so the three threads share no state. Each
  // peer has a port of its own and waits for the request before it sends, and a peer that did not
  // start gives the failing default result.
  auto run = [](const std::string& reply) {
    LoopbackPeer peer({LoopbackPeer::AwaitRequest(), LoopbackPeer::Send(reply)});
    if (!peer.ok()) return ReasonRun();
    return WatchUntilTheReason(
        {kHost, "run", "--library", kLibrary, "--json", "--server", "127.0.0.1", "--port",
         std::to_string(peer.port()), "--user", "admin", "--password-env",
         "ZOCALORIX_HOST_TEST_PASSWORD", "--channel", "1,127.0.0.11"},
        {"ZOCALORIX_HOST_TEST_PASSWORD=wrong"}, true);
  };
  std::vector<std::future<ReasonRun>> runs;
  for (const auto& c : cases) runs.push_back(std::async(std::launch::async, run, c.reply));
  for (size_t i = 0; i < runs.size(); ++i) {
    const char* name = cases[i].name;
    const ReasonRun result = runs[i].get();
    EXPECT_TRUE(result.told) << name << "\n" << result.out << result.err;
    EXPECT_EQ(result.exitCode, 3) << name << "\n" << result.err;
    const std::vector<json> lines = JsonLines(result.out);
    bool told = false;
    // Every not_connected line is checked, not only the first, so no later line may blame the
    // protocol.
    for (const json& line : lines) {
      if (line["event"] != "not_connected") continue;
      told = true;
      EXPECT_EQ(line["class"], "credentials refused") << name << ": " << line;
      EXPECT_THAT(line["reason"].get<std::string>(), HasSubstr("401 refused")) << name;
    }
    EXPECT_TRUE(told) << name << "\n" << result.out;
    // The stop line is found from the end, as above: one channel gives one summary after it, so
    // two lines are the least needed.
    ASSERT_GE(lines.size(), 2u) << name;
    const json& stopped = lines[lines.size() - 2];
    EXPECT_EQ(stopped["event"], "stopped") << name;
    EXPECT_EQ(stopped["last_problem"]["class"], "credentials refused") << name << ": " << stopped;
    EXPECT_THAT(result.err, HasSubstr(": credentials refused: ")) << name << "\n" << result.err;
  }
}

// The simulator with two constant cameras, one fevered and one not, and a
// password from a file.
class HostWithSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the tests of this fixture need no
    // check of their own.
    if (!Exists(kSimulator)) GTEST_SKIP() << "zocalorix-sim is not built yet: " << kSimulator;
  }
};

TEST_F(HostWithSimulator, PrintsTheConnectionAndTransactionsWithAndWithoutKeyword) {
  // The simulator and the host read the password from this same file, so the two sides agree and
  // the secret does not appear on a command line.
  TempFile password(std::string(kSecret) + "\n");
  // Constant profiles make exact comparisons possible. Against the default limit of 37.5, 38.2
  // raises an alarm in every transaction and 36.6 in none.
  TempFile config(R"js({
    "cameras": [
      {"number": 1, "id": "cam-hot", "ip": "127.0.0.11", "max_temperature": 38.2,
       "profile": "constant"},
      {"number": 2, "id": "cam-ok", "ip": "127.0.0.12", "max_temperature": 36.6,
       "profile": "constant"}
    ]
  })js");
  Child simulator({kSimulator, "--port", "0", "--user", "admin", "--password-file", password.path(),
                   "--config", config.path()});
  // Waits for a whole line, not just for some output, so the port number cannot be read half
  // written. Port 0 lets the system choose a free port, and the first line is the only place to
  // learn it.
  ASSERT_TRUE(simulator.WaitForOutput(
      [](const std::string& out) { return out.find('\n') != std::string::npos; }, seconds(60)))
      << simulator.Stderr();
  std::string first = simulator.Stdout().substr(0, simulator.Stdout().find('\n'));
  // rfind with position 0 tests whether the line starts with "port ". The five characters are then
  // cut off, so "port 40123" gives "40123".
  ASSERT_EQ(first.rfind("port ", 0), 0u) << first;
  const std::string port = first.substr(5);

  // Channels 2, 3 and 4 watch the same camera with different settings, so their differences come
  // from the channel alone: the defaults, then 30 in Fahrenheit with its own keyword, then a limit
  // with two decimals.
  Child host({kHost,
              "run",
              "--library",
              kLibrary,
              "--json",
              "--duration",
              "8",
              "--server",
              "127.0.0.1",
              "--port",
              port,
              "--user",
              "admin",
              "--password-file",
              password.path(),
              "--channel",
              "1,127.0.0.11",
              "--channel",
              "2,127.0.0.12",
              "--channel",
              "3,127.0.0.12,30,fahrenheit,hot=1",
              "--channel",
              "4,127.0.0.12,36.64"});
  ASSERT_EQ(host.Finish(seconds(120)), 0) << host.Stderr();
  // The simulator is stopped only after the host has ended by its duration, so the host does not
  // see the server go away.
  simulator.Signal(SIGTERM);
  EXPECT_EQ(simulator.Finish(seconds(60)), 0) << simulator.Stderr();

  std::vector<json> lines = JsonLines(host.Stdout());
  bool connected = false;
  // One counter per channel. They are compared with the host's own summaries further down, so
  // every transaction line has to be counted exactly once.
  int hot = 0, ok = 0, custom = 0, fine = 0, beforeConnected = 0;
  for (const json& line : lines) {
    if (line["event"] == "status" && line["code"] == 3601) connected = true;
    if (line["event"] != "transaction") continue;
    // The library reports 3601 once its connect has returned, and its
    // receiver may already have handed over the first poll's readings (one
    // a channel) by then; nothing later comes before it.
    if (!connected) {
      ++beforeConnected;
      // Four is one reading for each of the four channels.
      EXPECT_LE(beforeConnected, 4) << "more than the first poll before 3601: " << line;
    }
    EXPECT_TRUE(line["well_formed"].get<bool>()) << line;
    // The length counts the bytes of the decoded text, so each line end is two, not the four
    // characters of its JSON escape.
    EXPECT_EQ(line["length"], line["text"].get<std::string>().size()) << line;
    const int channel = line["channel"];
    // The unit, and the limit as it was set beside the transaction's
    // rounded one.
    EXPECT_EQ(line["unit"], channel == 3 ? "fahrenheit" : "celsius") << line;
    // Channels 1 and 2 set no limit and get the default, 37.5. The text has to come back as it was
    // typed, so "30" must not turn into "30.0".
    const char* limitText = channel == 3 ? "30" : channel == 4 ? "36.64" : "37.5";
    EXPECT_EQ(line["limit_text"], limitText) << line;
    EXPECT_EQ(line["limit"], std::stod(limitText)) << line;
    if (channel == 1) {
      ++hot;
      // 38.2 is above 37.5, so the block carries the keyword line before its end mark. The block
      // of channel 2, with 36.6, must leave that line out altogether.
      EXPECT_EQ(line["text"],
                "<TRANSACTION_START>\r\ncam_ip=127.0.0.11\r\nmax=38.2\r\nulimit=37.5\r\n"
                "exceed_ulimit=1\r\n<TRANSACTION_END>\r\n");
      EXPECT_EQ(line["alarm"], true);
      EXPECT_EQ(line["keyword"], "exceed_ulimit=1");
    } else if (channel == 2) {
      ++ok;
      EXPECT_EQ(line["text"],
                "<TRANSACTION_START>\r\ncam_ip=127.0.0.12\r\nmax=36.6\r\nulimit=37.5\r\n"
                "<TRANSACTION_END>\r\n");
      EXPECT_EQ(line["alarm"], false);
      EXPECT_EQ(line["max"], 36.6);
    } else if (channel == 3) {
      // 36.6 × 1.8 + 32 = 97.88, which is 97.9 with one decimal.
      ++custom;
      // 36.6 °C is 97.9 °F, above the channel's own limit of 30.
      EXPECT_EQ(line["max"], 97.9);
      EXPECT_EQ(line["ulimit"], 30.0);
      EXPECT_EQ(line["keyword"], "hot=1");
    } else if (channel == 4) {
      // In the transaction the limit of 36.64 is rounded to 36.6 and looks equal to the reading,
      // while the comparison that decides on the alarm uses 36.64.
      ++fine;
      // ulimit=36.6 beside max=36.6 without an alarm: the limit set, 36.64,
      // tells why.
      EXPECT_EQ(line["max"], 36.6);
      EXPECT_EQ(line["ulimit"], 36.6);
      EXPECT_EQ(line["alarm"], false);
    } else {
      // Records the failure and goes on, so the remaining lines are still checked.
      ADD_FAILURE() << "a transaction for an unknown channel: " << line;
    }
  }
  EXPECT_TRUE(connected) << host.Stdout();
  // At least two readings per channel show that the polling repeats and did not stop after the
  // first round.
  EXPECT_GE(hot, 2);
  EXPECT_GE(ok, 2);
  EXPECT_GE(custom, 2);
  EXPECT_GE(fine, 2);
  // The stop line, then one summary per channel.
  ASSERT_GE(lines.size(), 5u);
  // Four channels give four summaries, so the stop line is the fifth from the end.
  const json& stopped = lines[lines.size() - 5];
  EXPECT_EQ(stopped["event"], "stopped");
  EXPECT_EQ(stopped["reason"], "duration");
  for (size_t i = 0; i < 3; ++i) {
    // The summaries follow the order of the channels: i = 0 is the fourth line from the end and
    // belongs to channel 1.
    const json& summary = lines[lines.size() - 4 + i];
    EXPECT_EQ(summary["event"], "channel_summary") << summary;
    EXPECT_EQ(summary["channel"], i + 1) << summary;
    EXPECT_EQ(summary["transactions"], i == 0 ? hot : i == 1 ? ok : custom) << summary;
    // Channels 1 and 3 are above their limits in every reading, so their alarms equal their
    // transactions. Channel 2 has none.
    EXPECT_EQ(summary["alarms"], i == 1 ? 0 : summary["transactions"].get<int>()) << summary;
    // A number, as "max" is.
    EXPECT_EQ(summary["last_max"], i == 0 ? 38.2 : i == 1 ? 36.6 : 97.9) << summary;
    EXPECT_EQ(summary["unit"], i == 2 ? "fahrenheit" : "celsius") << summary;
  }
  EXPECT_THAT(host.Stderr(), Not(HasSubstr("no reading")));
  EXPECT_THAT(host.Stdout() + host.Stderr(), Not(HasSubstr(kSecret)));
}

// A server with 1,500 cameras: its camera list (about 100 KiB) is read
// whole, the host connects, and the last camera of the list is polled.
TEST_F(HostWithSimulator, ConnectsToAServerWithFifteenHundredCameras) {
  TempFile password(std::string(kSecret) + "\n");
  Child simulator({kSimulator, "--port", "0", "--cameras", "1500", "--user", "admin",
                   "--password-file", password.path()});
  ASSERT_TRUE(simulator.WaitForOutput(
      [](const std::string& out) { return out.find('\n') != std::string::npos; }, seconds(60)))
      << simulator.Stderr();
  std::string first = simulator.Stdout().substr(0, simulator.Stdout().find('\n'));
  ASSERT_EQ(first.rfind("port ", 0), 0u) << first;
  const std::string port = first.substr(5);

  // Camera 1500 of the quick setup has the address 10.0.5.220; none has
  // 10.0.9.99, which the host's own look at the whole list tells once.
  Child host({kHost, "run", "--library", kLibrary, "--json", "--duration", "15", "--server",
              "127.0.0.1", "--port", port, "--user", "admin", "--password-file", password.path(),
              "--channel", "1,10.0.5.220", "--channel", "2,10.0.9.99"});
  ASSERT_EQ(host.Finish(seconds(120)), 0) << host.Stderr();
  simulator.Signal(SIGTERM);
  EXPECT_EQ(simulator.Finish(seconds(60)), 0) << simulator.Stderr();

  // The two flags follow the order of the lines, so the loop can tell whether a camera_list note
  // falls between the connection and the stop.
  bool connected = false;
  bool stopped = false;
  int readings = 0;
  std::vector<json> notes;
  for (const json& line : JsonLines(host.Stdout())) {
    if (line["event"] == "status" && line["code"] == 3601) connected = true;
    if (line["event"] == "stopped") stopped = true;
    if (line["event"] == "camera_list") {
      EXPECT_TRUE(connected && !stopped) << "told outside the connection: " << line;
      notes.push_back(line);
    }
    if (line["event"] != "transaction") continue;
    EXPECT_TRUE(line["well_formed"].get<bool>()) << line;
    // Channel 2 asks for a camera the server does not have, so a reading for it would be wrong.
    EXPECT_EQ(line["channel"], 1) << line;
    ++readings;
  }
  EXPECT_TRUE(connected) << host.Stdout() << host.Stderr();
  EXPECT_GE(readings, 1) << host.Stdout();
  // Exactly one note: the missing camera is told once and not again with every poll, and the
  // listed camera of channel 1 gets none. The assertion also guards the access to notes[0].
  ASSERT_EQ(notes.size(), 1u) << host.Stdout();
  EXPECT_EQ(notes[0]["channel"], 2);
  EXPECT_EQ(notes[0]["cam_ip"], "10.0.9.99");
  EXPECT_EQ(notes[0]["note"], "camera 10.0.9.99 is not listed by the server");
}

}  // namespace
