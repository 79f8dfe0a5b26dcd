// SPDX-License-Identifier: Apache-2.0
#include "client/server_protocol.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/base64.h"
#include "client/socket_helper.h"
#include "platform/platform.h"
#include "support/debug_capture.h"
#include "support/loopback_peer.h"
#include "support/sim_cameras.h"
#include "tools/simulator/thermal_simulator.h"

namespace {

using Peer = LoopbackPeer;
// Follows one exchange with the server from end to end: an id becomes a command, the command
// becomes request bytes, the reply is read up to its empty lines, and its body is searched for
// keys and turned into a camera table. Replies and faults come from LoopbackPeer scripts, which
// control the bytes, the pauses and the close; the simulator serves only the slow reply. The
// lookups and the list parser run on plain strings without a connection. A DebugCapture opened
// before a call ties the logged lines to that call.
constexpr std::chrono::seconds kBound(30);

// Builds the line a failed read is expected to log. Thread and site are padded with zeros: thread
// 7, site 129 and status 70014 give "[ZO_CALORIX](00000007):0129 ReadUntilLFLF(): error,
// apr_status=70014".
std::string ReadErrorLine(uint32_t threadId, int site, int status) {
  char text[128];
  std::snprintf(text, sizeof(text),
                "[ZO_CALORIX](%08u):%04d ReadUntilLFLF(): error, apr_status=%d\n", threadId, site,
                status);
  return text;
}

// The authorization is expected in its Base64 form already; left empty, the request carries
// "Authorization: Basic " with nothing after it.
ServerEndpoint Loopback(uint16_t port, std::string authorization = "") {
  ServerEndpoint server;
  server.host = "127.0.0.1";
  server.port = port;
  server.authorization = std::move(authorization);
  return server;
}

// --- Request bytes --------------------------------------------------------

struct RequestCase {
  const char* name;
  ServerEndpoint server;
  // Everything that follows "command=" in the request line, further parameters included, as in
  // "get_thermal_status&camera_id=7".
  std::string command;
  std::string expected;
};

TEST(ComposeRequestTest, WritesTheRequestBytesExactly) {
  // Only the host is set, so port 80 and the empty credential in the first case come from the
  // endpoint's own defaults.
  ServerEndpoint defaults;
  defaults.host = "127.0.0.1";
  // The expected texts are literals, so header order, line ends and the blank after "Basic" are
  // all pinned. The Host line names the port even when it is 80.
  const RequestCase cases[] = {
      {"defaults", defaults, "get_camera_list",
       "GET /core.cgi?command=get_camera_list HTTP/1.1\r\n"
       "Host: 127.0.0.1:80\r\n"
       "Connection: keep-alive\r\n"
       "Authorization: Basic \r\n"
       "\r\n"},
      {"user and password", Loopback(8080, Base64Encode("admin:s3cr3t")), "get_camera_list",
       "GET /core.cgi?command=get_camera_list HTTP/1.1\r\n"
       "Host: 127.0.0.1:8080\r\n"
       "Connection: keep-alive\r\n"
       "Authorization: Basic YWRtaW46czNjcjN0\r\n"
       "\r\n"},
      {"camera 7", Loopback(80), ThermalStatusCommand("7"),
       "GET /core.cgi?command=get_thermal_status&camera_id=7 HTTP/1.1\r\n"
       "Host: 127.0.0.1:80\r\n"
       "Connection: keep-alive\r\n"
       "Authorization: Basic \r\n"
       "\r\n"},
      {"host name, port 1", ServerEndpoint{"thermal.local", 1, "eA=="}, "get_camera_list",
       "GET /core.cgi?command=get_camera_list HTTP/1.1\r\n"
       "Host: thermal.local:1\r\n"
       "Connection: keep-alive\r\n"
       "Authorization: Basic eA==\r\n"
       "\r\n"},
  };
  for (const RequestCase& c : cases) {
    EXPECT_EQ(ComposeRequest(c.server, c.command), c.expected) << "case: " << c.name;
  }
}

TEST(ThermalStatusCommandTest, EncodesOnlyWhatAQueryCannotCarry) {
  // Encoding works on single bytes with upper-case hex digits, so a two-byte character becomes two
  // escapes. '&' would begin another parameter, '+' can be read as a blank, and a blank or line
  // end would break the request line. The explicit lengths keep the bytes after an embedded NUL in
  // the string.
  const struct {
    const char* name;
    std::string id;
    std::string expected;
  } cases[] = {
      {"number", "7", "7"},
      {"delimiters a raw query carries", "cam:1/a@b=c", "cam:1/a@b=c"},
      {"other printable bytes kept", "Az09-._~!$'()*,;?[]", "Az09-._~!$'()*,;?[]"},
      {"ampersand", "a&b", "a%26b"},
      {"plus", "v+w", "v%2Bw"},
      {"two-byte character", "\xC3\xA9", "%C3%A9"},
      {"the thirteen characters", "\"#%&+<>\\^`{|}", "%22%23%25%26%2B%3C%3E%5C%5E%60%7B%7C%7D"},
      {"controls, blank and DEL", std::string("\x01 \t\r\n\x7F", 6), "%01%20%09%0D%0A%7F"},
      {"NUL and the byte 0xFF", std::string("a\0\xFF", 3), "a%00%FF"},
      {"byte 0x80", "\x80", "%80"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ThermalStatusCommand(c.id), "get_thermal_status&camera_id=" + c.expected)
        << "case: " << c.name;
  }
}

TEST(SendServerRequestTest, PeerReceivesExactlyTheComposedRequest) {
  // Hold keeps the connection open after the reply, so the close checked at the end must come from
  // the client, although its request says keep-alive.
  Peer peer(
      {Peer::AwaitRequest(), Peer::Send("HTTP/1.0 200 OK\r\n\r\nok=1\r\n\r\n"), Peer::Hold()});
  ASSERT_TRUE(peer.ok());
  const ServerEndpoint server = Loopback(peer.port(), Base64Encode("admin:s3cr3t"));
  std::string body;
  EXPECT_TRUE(SendServerRequest(server, ThermalStatusCommand("a&b"), body));
  // The peer works on its own side of the connection; its record of the request is complete only
  // once the script has finished.
  ASSERT_TRUE(peer.WaitForFinished(1, kBound));
  EXPECT_EQ(peer.Received(0),
            "GET /core.cgi?command=get_thermal_status&camera_id=a%26b HTTP/1.1\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(peer.port()) +
                "\r\n"
                "Connection: keep-alive\r\n"
                "Authorization: Basic YWRtaW46czNjcjN0\r\n"
                "\r\n");
  EXPECT_TRUE(peer.ClientClosed(0));
}

// --- Replies ----------------------------------------------------------------

struct ReplyCase {
  const char* name;
  Peer::Script reply;  // after the request has arrived
  // The return value alone tells whether the reply counts; body can hold text in either case.
  bool accepted;
  std::string body;
  std::vector<int> loggedSites;  // debug lines expected, by call site
  int loggedStatus;
};

TEST(SendServerRequestTest, AcceptsOnlyCompleteHttp10Replies) {
  // The body is read before the verdict, so a 401 or an HTTP/1.1 reply is refused and still leaves
  // "k=1" in body. A block ends at its first empty line, with or without carriage returns, and
  // what follows is dropped. Site 129 belongs to reading the header and 136 to the body: a close
  // after "k=1\r\n" logs 136 and keeps the partial text.
  const ReplyCase cases[] = {
      {"HTTP/1.0 200",
       {Peer::Send("HTTP/1.0 200 OK\r\nServer: sim\r\n\r\nmax_temperature=36.5\r\n\r\nafter")},
       true,
       "max_temperature=36.5\r\n\r\n",
       {},
       0},
      {"HTTP/1.1 200",
       {Peer::Send("HTTP/1.1 200 OK\r\n\r\nk=1\r\n\r\n")},
       false,
       "k=1\r\n\r\n",
       {},
       0},
      {"HTTP/1.0 401",
       {Peer::Send("HTTP/1.0 401 Unauthorized\r\n\r\nk=1\r\n\r\n")},
       false,
       "k=1\r\n\r\n",
       {},
       0},
      {"no status code",
       {Peer::Send("HTTP/1.0 OK\r\n\r\nk=1\r\n\r\n")},
       false,
       "k=1\r\n\r\n",
       {},
       0},
      {"bare line feeds", {Peer::Send("HTTP/1.0 200 OK\n\nk=1\n\n")}, true, "k=1\n\n", {}, 0},
      {"body cut at its first empty line",
       {Peer::Send("HTTP/1.0 200 OK\r\n\r\na=1\r\n\r\nb=2\r\n\r\n")},
       true,
       "a=1\r\n\r\n",
       {},
       0},
      {"one byte per write",
       {Peer::Send("HTTP/1.0 200 OK\r\n\r\nk=1\r\n\r\n", 1, 2)},
       true,
       "k=1\r\n\r\n",
       {},
       0},
      {"body without blank line, then close",
       {Peer::Send("HTTP/1.0 200 OK\r\n\r\nk=1\r\n")},
       false,
       "k=1\r\n",
       {136},
       APR_EOF},
      {"close mid-header", {Peer::Send("HTTP/1.0 200 OK\r\nServ")}, false, "", {129}, APR_EOF},
  };
  for (const ReplyCase& c : cases) {
    // The peer reads the request before it replies, so a close at the end of the script meets a
    // client that is already reading.
    Peer::Script script{Peer::AwaitRequest()};
    script.insert(script.end(), c.reply.begin(), c.reply.end());
    Peer peer(script);
    ASSERT_TRUE(peer.ok());
    DebugCapture capture;
    std::string body;
    EXPECT_EQ(SendServerRequest(Loopback(peer.port()), "get_camera_list", body), c.accepted)
        << "case: " << c.name;
    EXPECT_EQ(body, c.body) << "case: " << c.name;
    std::vector<std::string> expectedLog;
    for (int site : c.loggedSites) {
      // The request runs on the test's own thread, so the expected line carries this thread's
      // number.
      expectedLog.push_back(ReadErrorLine(Platform::GetCurrentThreadId(), site, c.loggedStatus));
    }
    // Comparing whole lists also catches surplus lines: for cases without sites, no read error may
    // be logged.
    EXPECT_EQ(capture.ReadErrorTexts(), expectedLog) << "case: " << c.name;
  }
}

// FindIntValue searches whatever text it is given, so it is the cut after the first empty line
// that keeps "b=2" from being found.
TEST(SendServerRequestTest, AcceptedBodyHidesKeysAfterItsEmptyLine) {
  Peer peer({Peer::AwaitRequest(), Peer::Send("HTTP/1.0 200 OK\r\n\r\na=1\r\n\r\nb=2\r\n\r\n")});
  ASSERT_TRUE(peer.ok());
  std::string body;
  ASSERT_TRUE(SendServerRequest(Loopback(peer.port()), "get_camera_list", body));
  int32_t value = -1;
  EXPECT_TRUE(FindIntValue(body.c_str(), "a=", &value));
  EXPECT_FALSE(FindIntValue(body.c_str(), "b=", &value));
}

// --- Faults -----------------------------------------------------------------

struct FaultCase {
  const char* name;
  Peer::Script script;  // empty: nothing listens on the port
  // Covers the read error line only; other lines may be captured and are searched for credentials
  // below.
  int loggedSite;       // 0: nothing logged
  int loggedStatus;
};

// Every fault ends the request within its bound, closes the connection,
// leaves no descriptor open, and never writes the credentials anywhere.
TEST(SendServerRequestTest, EveryFaultFailsWithinItsBoundAndLeaksNothing) {
  const std::string header = "HTTP/1.0 200 OK\r\n\r\n";
  // The silent and endless scripts never complete a block, so a limit has to end them, and that is
  // not logged as a read error. The closing and resetting scripts fail inside a read, which logs
  // the site of the block being read and the status.
  const FaultCase cases[] = {
      {"refused port", {}, 0, 0},
      // A stalled or oversized block has a trace of its own (failure_traces_test).
      {"silent peer", {Peer::AwaitRequest(), Peer::Hold()}, 0, 0},
      {"silent after the header", {Peer::AwaitRequest(), Peer::Send(header), Peer::Hold()}, 0, 0},
      {"endless header", {Peer::AwaitRequest(), Peer::Stream(std::string(4096, 'h'))}, 0, 0},
      {"endless body",
       {Peer::AwaitRequest(), Peer::Send(header), Peer::Stream(std::string(4096, 'b'))},
       0,
       0},
      {"close before any reply", {Peer::AwaitRequest()}, 129, APR_EOF},
      {"close mid-body", {Peer::AwaitRequest(), Peer::Send(header + "max_temp")}, 136, APR_EOF},
      {"reset mid-header",
       {Peer::AwaitRequest(), Peer::Send("HTTP/1.0 2"), Peer::Pause(20), Peer::Reset()},
       129,
       ECONNRESET},
  };
  const std::string password = "s3cr3t-pass";
  // The Base64 form can be decoded by anyone, so the log is searched for it as well as for the
  // plain password.
  const std::string authorization = Base64Encode("admin:" + password);
  for (const FaultCase& c : cases) {
    std::unique_ptr<Peer> peer;
    // Stays in use only for the empty script, where the connection attempt itself has to fail.
    uint16_t port = UnusedLoopbackPort();
    if (!c.script.empty()) {
      peer = std::make_unique<Peer>(c.script);
      ASSERT_TRUE(peer->ok());
      port = peer->port();
    }
    // Counted after the peer has opened its listening socket, so that descriptor appears in both
    // counts and any difference comes from the request.
    const size_t descriptors = OpenDescriptorCount();
    DebugCapture capture;
    // Starts as true, so a request that never returned cannot pass for a refused one.
    bool accepted = true;
    uint32_t threadId = 0;
    std::string body;
    EXPECT_TRUE(FinishesWithin(kBound, peer,
                               [&] {
                                 // Taken inside the callback, because the log line carries the
                                 // number of whichever thread runs the request.
                                 threadId = Platform::GetCurrentThreadId();
                                 accepted = SendServerRequest(Loopback(port, authorization),
                                                              "get_camera_list", body);
                               }))
        << "case: " << c.name;
    EXPECT_FALSE(accepted) << "case: " << c.name;

    std::vector<std::string> expectedLog;
    if (c.loggedSite != 0)
      expectedLog.push_back(ReadErrorLine(threadId, c.loggedSite, c.loggedStatus));
    // Takes the full set of captured lines, not just the read errors, since a credential could
    // turn up in any of them.
    const std::vector<std::string> log = capture.Texts();
    EXPECT_EQ(capture.ReadErrorTexts(), expectedLog) << "case: " << c.name;
    for (const std::string& text : log) {
      EXPECT_EQ(text.find(password), std::string::npos) << "case: " << c.name;
      EXPECT_EQ(text.find(authorization), std::string::npos) << "case: " << c.name;
    }
    if (peer) {
      // The peer's end of the connection lives in this process too, so its script must be over
      // before descriptors are counted again. A single connection also shows that the request was
      // not retried.
      EXPECT_TRUE(peer->WaitForFinished(1, kBound)) << "case: " << c.name;
      EXPECT_EQ(peer->ConnectionCount(), 1u) << "case: " << c.name;
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << "case: " << c.name;
  }
}

// A server that sends one byte every 3.5 s keeps every gap below the read's
// idle limit; the request bound still ends the request, and the trace says
// that the bound did.
TEST(SendServerRequestTest, SlowServerIsCutAtTheRequestBound) {
  zocalorix_sim::ThermalSimulator sim;
  ASSERT_TRUE(sim.ReplaceCameras(NumberedSimCameras(1)));
  sim.SetSlowDelay(std::chrono::milliseconds(3500));
  ASSERT_TRUE(sim.Start(0));
  // The fault covers the whole server, so the list reply itself crawls. At 3.5 s a byte, the 17
  // bytes of "HTTP/1.0 200 OK\r\n" alone take about a minute.
  sim.SetServerFault(zocalorix_sim::Fault::kSlow);
  DebugCapture capture;
  std::string body;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(SendServerRequest(Loopback(sim.Port()), "get_camera_list", body));
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  // The lower limit shows that the request was not given up early by some other error; 100 ms are
  // allowed for clock and timer differences.
  EXPECT_GE(elapsed, static_cast<int64_t>(kRequestBoundMs) - 100);
  // Far below what the reply would take at this pace (minutes).
  EXPECT_LT(elapsed, static_cast<int64_t>(kRequestBoundMs) + 10000);
  char boundLine[160];
  // The bound strikes while the header is still arriving, so the line names the header and not the
  // body.
  std::snprintf(boundLine, sizeof(boundLine),
                "[ZO_CALORIX](%08u):0140 127.0.0.1:%u: request bound reached: the reply header was "
                "not complete within %u ms\n",
                Platform::GetCurrentThreadId(), static_cast<unsigned>(sim.Port()), kRequestBoundMs);
  // The complete log is compared: the bound leaves this one line and no read error beside it.
  EXPECT_EQ(capture.Texts(), (std::vector<std::string>{boundLine}));
  EXPECT_TRUE(sim.WaitForOpenConnections(0, kBound)) << "the connection is closed";
}

// --- Key lookups ------------------------------------------------------------

TEST(FindIntValueTest, ReadsTheIntegerAfterTheFirstOccurrence) {
  // An unlikely start value tells "left alone" from "set to 0". A missing key leaves it unchanged,
  // while a key without a number after it returns false and stores 0.
  constexpr int32_t kUntouched = 0x5a5a5a5a;
  // The key is matched as plain text anywhere, so "k=" is also found in "xk=5". White space and
  // line ends before the number are skipped, and values outside 32 bits end at the nearest limit.
  // Using "HTTP/1.0" as the key yields 200 from a status line, while an HTTP/1.1 line does not
  // contain that key.
  const struct {
    const char* name;
    const char* text;
    const char* key;
    bool found;
    int32_t value;
  } cases[] = {
      {"plain", "camera_number=3\r\n", "camera_number=", true, 3},
      {"missing key leaves value", "camera_count=3", "camera_number=", false, kUntouched},
      {"case-sensitive", "Camera_number=3", "camera_number=", false, kUntouched},
      {"first occurrence", "k=1\r\nk=2\r\n", "k=", true, 1},
      {"inside a longer key", "xk=5", "k=", true, 5},
      {"negative", "k=-12", "k=", true, -12},
      {"plus sign", "k=+7", "k=", true, 7},
      {"white space and line ends skipped", "k= \t\r\n 42", "k=", true, 42},
      {"digits then text", "k=12abc", "k=", true, 12},
      {"no digits", "k=abc", "k=", false, 0},
      {"sign alone", "k=-", "k=", false, 0},
      {"key at the end", "k=", "k=", false, 0},
      {"largest", "k=2147483647", "k=", true, INT32_MAX},
      {"smallest", "k=-2147483648", "k=", true, INT32_MIN},
      {"too large saturates", "k=99999999999999999999", "k=", true, INT32_MAX},
      {"too small saturates", "k=-99999999999", "k=", true, INT32_MIN},
      {"HTTP status", "HTTP/1.0 200 OK\r\n", "HTTP/1.0", true, 200},
  };
  for (const auto& c : cases) {
    // Reset for each case, so a value left by the previous one cannot pass as a result.
    int32_t value = kUntouched;
    EXPECT_EQ(FindIntValue(c.text, c.key, &value), c.found) << "case: " << c.name;
    EXPECT_EQ(value, c.value) << "case: " << c.name;
  }
  int32_t value = 0;
  // A null text, key or result pointer is answered with false.
  EXPECT_FALSE(FindIntValue(nullptr, "k=", &value));
  EXPECT_FALSE(FindIntValue("k=1", nullptr, &value));
  EXPECT_FALSE(FindIntValue("k=1", "k=", nullptr));
}

TEST(FindStringValueTest, ReadsOneTokenThatFits) {
  // The buffer below is 128 bytes: 127 characters and the closing NUL fit, 128 characters do not.
  const std::string longest(127, 't');
  const std::string tooLong(128, 't');
  // The cases hold pointers into these two strings, so they must be named variables that live as
  // long as the table.
  const std::string withLongest = "id=" + longest + "\r\n";
  const std::string withTooLong = "id=" + tooLong + "\r\n";
  // A token runs from the first character that is not white space to the next white space, across
  // line ends if need be. One that does not fit is refused whole, not shortened.
  const struct {
    const char* name;
    const char* text;
    const char* key;
    bool found;
    std::string value;
  } cases[] = {
      {"plain", "camera1_ip=10.0.0.7\r\n", "camera1_ip=", true, "10.0.0.7"},
      {"missing key", "camera1_id=7", "camera1_ip=", false, ""},
      {"first occurrence", "k=a\r\nk=b\r\n", "k=", true, "a"},
      {"token ends at a tab", "k=ab\tcd", "k=", true, "ab"},
      {"next-line token", "max_temperature=\r\nmin_temperature=20\r\n", "max_temperature=", true,
       "min_temperature=20"},
      {"nothing after the key", "k=  \r\n", "k=", false, ""},
      {"127 characters fit", withLongest.c_str(), "id=", true, longest},
      {"128 characters do not fit", withTooLong.c_str(), "id=", false, ""},
  };
  for (const auto& c : cases) {
    // One guard byte past the 128-byte buffer catches any write beyond it.
    char storage[129];
    // Zeroing the buffer makes an untouched result read as an empty string, which is what the
    // cases without a match expect.
    std::memset(storage, 0, 128);
    storage[128] = '#';
    // The size passed is 128 and not the 129 bytes of the array, so the last byte is out of bounds
    // for the function.
    EXPECT_EQ(FindStringValue(c.text, c.key, storage, 128), c.found) << "case: " << c.name;
    EXPECT_EQ(std::string(storage), c.value) << "case: " << c.name;
    EXPECT_EQ(storage[128], '#') << "case: " << c.name;
  }
  // One byte has room for the closing NUL only, so no token can fit; the call fails and leaves the
  // byte as it was. Size 0 fails as well.
  char one[1] = {'x'};
  EXPECT_FALSE(FindStringValue("k=a", "k=", one, 1));
  EXPECT_EQ(one[0], 'x');
  EXPECT_FALSE(FindStringValue("k=a", "k=", one, 0));
  EXPECT_FALSE(FindStringValue(nullptr, "k=", one, 1));
}

// --- Camera list ------------------------------------------------------------

TEST(ParseCameraListTest, KeepsThermalCamerasWithIdAndIpInOrder) {
  // Longer than the 127 characters a token may have, so the lookup of this id fails.
  const std::string longId(200, 'i');
  // The result is true exactly when at least one camera is kept. That takes a number from 1 up to
  // the count, a thermal value of 1, and both an id and an ip that fit. The first occurrence of a
  // key decides, so "xcamera1_id=first" beats the later "camera1_id=second". With a count of
  // 2147483647 and one camera listed, searching the text once for each possible number would not
  // end in reasonable time.
  const struct {
    const char* name;
    std::string body;
    bool result;
    std::vector<std::string> cameras;  // "id@ip" in table order
  } cases[] = {
      {"second of two is thermal",
       "camera_number=2\r\ncamera1_is_thermal=0\r\ncamera2_is_thermal=1\r\n"
       "camera2_id=22\r\ncamera2_ip=10.0.0.2\r\n\r\n",
       true,
       {"22@10.0.0.2"}},
      {"cameras 1 and 3 of 3",
       "camera_number=3\r\ncamera1_is_thermal=1\r\ncamera1_id=a\r\ncamera1_ip=1.1.1.1\r\n"
       "camera2_is_thermal=0\r\ncamera2_id=b\r\ncamera2_ip=2.2.2.2\r\n"
       "camera3_is_thermal=1\r\ncamera3_id=c\r\ncamera3_ip=3.3.3.3\r\n\r\n",
       true,
       {"a@1.1.1.1", "c@3.3.3.3"}},
      {"order by number, not by text",
       "camera_number=2\r\ncamera2_is_thermal=1\r\ncamera2_id=b\r\ncamera2_ip=2\r\n"
       "camera1_is_thermal=1\r\ncamera1_id=a\r\ncamera1_ip=1\r\n",
       true,
       {"a@1", "b@2"}},
      {"no digits after camera_number=", "camera_number=\r\ncamera1_is_thermal=1\r\n", false, {}},
      {"camera_number= missing",
       "camera1_is_thermal=1\r\ncamera1_id=a\r\ncamera1_ip=1\r\n",
       false,
       {}},
      {"count 0",
       "camera_number=0\r\ncamera1_is_thermal=1\r\ncamera1_id=a\r\ncamera1_ip=1\r\n",
       false,
       {}},
      {"negative count",
       "camera_number=-4\r\ncamera1_is_thermal=1\r\ncamera1_id=a\r\ncamera1_ip=1\r\n",
       false,
       {}},
      {"thermal value 2 is not thermal",
       "camera_number=1\r\ncamera1_is_thermal=2\r\ncamera1_id=a\r\ncamera1_ip=1\r\n",
       false,
       {}},
      {"missing ip leaves the camera out",
       "camera_number=2\r\ncamera1_is_thermal=1\r\ncamera1_id=a\r\n"
       "camera2_is_thermal=1\r\ncamera2_id=b\r\ncamera2_ip=2\r\n",
       true,
       {"b@2"}},
      {"id too long leaves the camera out",
       "camera_number=2\r\ncamera1_is_thermal=1\r\ncamera1_id=" + longId +
           "\r\ncamera1_ip=1\r\ncamera2_is_thermal=1\r\ncamera2_id=b\r\ncamera2_ip=2\r\n",
       true,
       {"b@2"}},
      {"beyond the count is ignored",
       "camera_number=1\r\ncamera2_is_thermal=1\r\ncamera2_id=b\r\ncamera2_ip=2\r\n",
       false,
       {}},
      {"camera 12 is not camera 1",
       "camera_number=12\r\ncamera12_is_thermal=1\r\ncamera12_id=x\r\ncamera12_ip=12\r\n",
       true,
       {"x@12"}},
      {"first occurrence counts, also inside another word",
       "camera_number=1\r\nxcamera1_id=first\r\ncamera1_is_thermal=1\r\ncamera1_id=second\r\n"
       "camera1_ip=1\r\ncamera1_ip=2\r\n",
       true,
       {"first@1"}},
      {"a later thermal key does not count",
       "camera_number=1\r\ncamera1_is_thermal=0\r\ncamera1_is_thermal=1\r\ncamera1_id=a\r\n"
       "camera1_ip=1\r\n",
       false,
       {}},
      {"key after a leading zero is another key",
       "camera_number=1\r\ncamera01_is_thermal=1\r\ncamera1_is_thermal=1\r\ncamera01_id=z\r\n"
       "camera1_id=a\r\ncamera1_ip=1\r\n",
       true,
       {"a@1"}},
      {"huge count with one camera",
       "camera_number=2147483647\r\ncamera2000000000_is_thermal=1\r\n"
       "camera2000000000_id=far\r\ncamera2000000000_ip=9.9.9.9\r\n",
       true,
       {"far@9.9.9.9"}},
  };
  for (const auto& c : cases) {
    // The table starts with an old entry, so each case also shows that the parser clears it, even
    // when it returns false.
    ThermalCameras cameras{{"stale", "0.0.0.0"}};
    EXPECT_EQ(ParseCameraList(c.body, cameras), c.result) << "case: " << c.name;
    std::vector<std::string> seen;
    // Joins both fields into one string, so order, ids and addresses are compared in a single
    // step.
    for (const ThermalCamera& camera : cameras) seen.push_back(camera.id + "@" + camera.ip);
    EXPECT_EQ(seen, c.cameras) << "case: " << c.name;
  }
}

// A list that fills most of the block bound (13,000 cameras) is read whole,
// in the order of the camera numbers.
TEST(ParseCameraListTest, ReadsAListOfThousandsOfCameras) {
  constexpr int kCount = 13000;
  std::string body = "camera_number=" + std::to_string(kCount) + "\r\n";
  // Written from the highest number down, so the text order is the reverse of the expected table
  // order.
  for (int number = kCount; number >= 1; --number) {
    const std::string prefix = "camera" + std::to_string(number);
    // Even numbers are thermal, which leaves 6,500 of the 13,000 cameras.
    body += prefix + "_is_thermal=" + (number % 2 == 0 ? "1" : "0") + "\r\n" + prefix + "_id=c" +
            std::to_string(number) + "\r\n" + prefix + "_ip=10.9." + std::to_string(number) +
            "\r\n";
  }
  // Keeps the text below the limit for one block, so the socket reader could deliver a body of
  // this size.
  ASSERT_LT(body.size(), CSocketHelper::kMaxBlockBytes);
  ThermalCameras cameras;
  ASSERT_TRUE(ParseCameraList(body, cameras));
  ASSERT_EQ(cameras.size(), static_cast<size_t>(kCount / 2));
  for (size_t i = 0; i < cameras.size(); ++i) {
    // Position 0 must hold camera 2 and position 6499 camera 13000.
    const std::string number = std::to_string(2 * (i + 1));
    ASSERT_EQ(cameras[i].id, "c" + number) << "position " << i;
    ASSERT_EQ(cameras[i].ip, "10.9." + number) << "position " << i;
  }
}

// --- Debug log --------------------------------------------------------------

TEST(DebugLogTest, TagsEachTextWithThreadAndCallSite) {
  DebugCapture capture;
  const uint32_t thread = Platform::GetCurrentThreadId();
  // Far longer than the tag, to show that a long message reaches the log uncut.
  const std::string longMessage(1000, 'm');
  // Site numbers are padded to four digits but not cut: 129 becomes 0129, 5 becomes 0005, and
  // 12345 keeps its five digits. The text is logged as given, with no line end added to "x".
  DebugLog(129, "ReadUntilLFLF(): error, apr_status=%d\n", 70014);
  DebugLog(5, "%s", longMessage.c_str());
  DebugLog(12345, "x");
  char tag[64];
  std::vector<std::string> expected;
  expected.push_back(ReadErrorLine(thread, 129, 70014));
  // The small buffer takes the tag only; the long message is appended as a string, so it cannot be
  // shortened here.
  std::snprintf(tag, sizeof(tag), "[ZO_CALORIX](%08u):0005 ", thread);
  expected.push_back(tag + longMessage);
  std::snprintf(tag, sizeof(tag), "[ZO_CALORIX](%08u):12345 x", thread);
  expected.push_back(tag);
  // One entry per call, in the order of the calls.
  EXPECT_EQ(capture.Texts(), expected);
}

}  // namespace
