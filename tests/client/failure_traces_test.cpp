// SPDX-License-Identifier: Apache-2.0
// The reasons the client writes to the debug channel: one trace per failed
// step of a request, the camera list it adopts, and the rate limit that keeps
// a lasting fault from flooding the channel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/base64.h"
#include "client/server_protocol.h"
#include "client/zocalorix_receiver.h"
#include "platform/platform.h"
#include "platform/trace_limiter.h"
#include "support/debug_capture.h"
#include "support/loopback_peer.h"
#include "support/sim_cameras.h"
#include "tools/simulator/thermal_simulator.h"

namespace {

using Peer = LoopbackPeer;
using ::testing::HasSubstr;
using ::testing::StartsWith;
// Every wait in these tests is capped by this bound. It has to stay above the slowest expected
// step, the silent peer, whose request gives up only after 5000 ms without a byte.
constexpr std::chrono::seconds kBound(30);

// The text holds the id of the calling thread, so it matches a trace only when called on the
// thread that writes that trace. Thread 1234 and site 150 give "[ZO_CALORIX](00001234):0150 ".
std::string Tag(int site) {
  // Both widths are minimums: a 32-bit id may take 10 digits and an int 11 characters, which makes
  // 37 characters and the NUL, still within 48.
  char tag[48];
  std::snprintf(tag, sizeof(tag), "[ZO_CALORIX](%08u):%04d ", Platform::GetCurrentThreadId(), site);
  return tag;
}

struct StepCase {
  const char* name;
  std::string host;     // empty: 127.0.0.1
  Peer::Script script;  // empty: nothing listens
  // The call site number, which the trace shows zero-padded to four digits after the thread id.
  int site;
  // A part of the trace, not the whole of it. The status line case includes the closing quote and
  // newline, so it also pins the cut: '?' for the escape byte, "[2J" and 76 of the 200 x make 80
  // characters.
  std::string reason;
};

// Each failed step writes exactly one trace, at its own call site, naming
// the step; none of them shows the credentials.
TEST(FailureTraceTest, EachFailedStepWritesOneTraceThatNamesIt) {
  const std::string password = "pa55-in-no-trace";
  // The encoded form is searched for as well as the password, because a trace that showed it would
  // give the password away just the same.
  const std::string authorization = Base64Encode("admin:" + password);
  // The blank line ends the header, so whatever a script sends after this text is read as the
  // body.
  const std::string ok = "HTTP/1.0 200 OK\r\n\r\n";
  const StepCase cases[] = {
      {"unknown host", "zocalorix-test.invalid", {}, 150, "resolve failed"},
      {"closed port", "", {}, 151, "connect refused"},
      {"credentials refused",
       "",
       {Peer::AwaitRequest(), Peer::Send("HTTP/1.0 401 Unauthorized\r\n\r\nerror=x\r\n\r\n")},
       156,
       "401 refused"},
      // A refusal is the one trace, however its body ends.
      {"bare 401, then close",
       "",
       {Peer::AwaitRequest(), Peer::Send("HTTP/1.0 401 Unauthorized\r\n\r\n")},
       156,
       "401 refused"},
      {"401 with a page without a blank line at its end",
       "",
       {Peer::AwaitRequest(),
        Peer::Send("HTTP/1.0 401 Unauthorized\r\nContent-Type: text/html\r\n\r\n"
                   "<html><body>401 Unauthorized</body></html>\r\n")},
       156,
       "401 refused"},
      {"401 with an endless body",
       "",
       {Peer::AwaitRequest(), Peer::Send("HTTP/1.0 401 Unauthorized\r\n\r\n"),
        Peer::Stream(std::string(4096, 'b'))},
       156,
       "401 refused"},
      {"401 whose body stalls",
       "",
       {Peer::AwaitRequest(), Peer::Send("HTTP/1.0 401 Unauthorized\r\n\r\nerror="), Peer::Hold()},
       156,
       "401 refused"},
      {"bare 403, then close",
       "",
       {Peer::AwaitRequest(), Peer::Send("HTTP/1.0 403 Forbidden\r\n\r\n")},
       155,
       "status line not accepted (only HTTP/1.0 200 is): \"HTTP/1.0 403 Forbidden\""},
      {"HTTP/1.1",
       "",
       {Peer::AwaitRequest(), Peer::Send("HTTP/1.1 200 OK\r\n\r\nk=1\r\n\r\n")},
       155,
       "status line not accepted (only HTTP/1.0 200 is): \"HTTP/1.1 200 OK\""},
      {"control bytes and a long status line",
       "",
       {Peer::AwaitRequest(),
        Peer::Send("\x1b[2J" + std::string(200, 'x') + "\r\n\r\nk=1\r\n\r\n")},
       155,
       "\"?[2J" + std::string(76, 'x') + "\"\n"},
      {"silent peer",
       "",
       {Peer::AwaitRequest(), Peer::Hold()},
       140,
       "reply header stalled: no byte for 5000 ms"},
      {"endless body",
       "",
       {Peer::AwaitRequest(), Peer::Send(ok), Peer::Stream(std::string(4096, 'b'))},
       143,
       "block too large: the reply body has no blank line"},
      {"close mid-body",
       "",
       {Peer::AwaitRequest(), Peer::Send(ok + "k=")},
       136,
       "ReadUntilLFLF(): error, apr_status=70014"},
  };
  for (const StepCase& c : cases) {
    std::unique_ptr<Peer> peer;
    // Cases without a script keep this port, on which nothing listens; the others replace it with
    // their peer's port.
    uint16_t port = UnusedLoopbackPort();
    if (!c.script.empty()) {
      peer = std::make_unique<Peer>(c.script);
      ASSERT_TRUE(peer->ok());
      port = peer->port();
    }
    ServerEndpoint server{c.host.empty() ? "127.0.0.1" : c.host, port, authorization};
    // A new capture for each case, opened before the request, so that the count below covers this
    // case alone.
    DebugCapture capture;
    std::string body;
    std::string tag;
    EXPECT_TRUE(FinishesWithin(kBound, peer,
                               [&] {
                                 // Taken inside the lambda so that Tag runs on the same thread as
                                 // the request, whichever thread FinishesWithin uses for it.
                                 tag = Tag(c.site);
                                 EXPECT_FALSE(SendServerRequest(server, "get_camera_list", body));
                               }))
        << "case: " << c.name;
    const std::vector<std::string> texts = capture.Texts();
    // This has to be an ASSERT: the checks below index texts[0], which does not exist when no
    // trace was written.
    ASSERT_EQ(texts.size(), 1u) << "case: " << c.name << "\n" << ::testing::PrintToString(texts);
    EXPECT_THAT(texts[0], StartsWith(tag)) << "case: " << c.name;
    EXPECT_THAT(texts[0], HasSubstr(c.reason)) << "case: " << c.name;
    EXPECT_EQ(texts[0].back(), '\n') << "case: " << c.name;
    EXPECT_THAT(texts[0], ::testing::Not(HasSubstr(password))) << "case: " << c.name;
    EXPECT_THAT(texts[0], ::testing::Not(HasSubstr(authorization))) << "case: " << c.name;
  }
}

struct ListCase {
  const char* name;
  std::string body;
  // The complete texts in the order they are written; a missing, extra or reordered trace fails
  // the case.
  std::vector<std::string> traces;  // after the tag
};

TEST(FailureTraceTest, CameraListTraceShowsEveryListedCameraOrWhyNoneIsUsable) {
  const ListCase cases[] = {
      {"adopted",
       "camera_number=3\r\ncamera1_is_thermal=1\r\ncamera1_id=a\r\ncamera1_ip=10.0.0.1\r\n"
       "camera2_is_thermal=0\r\ncamera2_id=b\r\ncamera2_ip=10.0.0.2\r\n"
       "camera3_is_thermal=1\r\ncamera3_id=c\r\n",
       {"camera list: thermal camera 3 has no ip\n",
        "camera list: 1 thermal of 3 listed; 1 id=a ip=10.0.0.1 thermal; 2 id=b ip=10.0.0.2 "
        "not thermal; 3 id=c ip= thermal\n"}},
      {"none thermal",
       "camera_number=1\r\ncamera1_is_thermal=2\r\ncamera1_id=a\r\ncamera1_ip=10.0.0.1\r\n",
       {"camera list: no thermal camera (camera_number=1; 1 id=a ip=10.0.0.1 not thermal)\n"}},
      {"no count",
       "note=keys_omitted\r\n",
       {"camera list: no thermal camera (no camera_number=)\n"}},
  };
  for (const ListCase& c : cases) {
    DebugCapture capture;
    ThermalCameras cameras;
    ParseCameraList(c.body, cameras);
    std::vector<std::string> texts = capture.Texts();
    // The tag's only space is its last character, so this cuts exactly the tag. A text without a
    // space is kept whole, since npos + 1 wraps to 0.
    for (std::string& text : texts) text = text.substr(text.find(' ') + 1);
    EXPECT_EQ(texts, c.traces) << "case: " << c.name;
  }
}

TEST(TraceLimiterTest, OneTraceAWindowPerIdentityWithTheCountHeldBack) {
  // The window is 60000 ms. Times are passed in by hand, so the test needs no sleeping.
  CTraceLimiter limiter(60000);
  // Starts at a value no check expects, so that the 0 below proves Admit wrote it.
  uint64_t held = 99;
  EXPECT_TRUE(limiter.Admit(129, "eof\n", 1000, &held));
  EXPECT_EQ(held, 0u);
  // Another site or another message is another identity.
  EXPECT_TRUE(limiter.Admit(136, "eof\n", 1001, &held));
  EXPECT_TRUE(limiter.Admit(129, "reset\n", 1002, &held));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(limiter.Admit(129, "eof\n", 2000 + i, &held));
  // 60999 - 1000 = 59999 ms, the last moment inside the window, and the sixth trace held back.
  EXPECT_FALSE(limiter.Admit(129, "eof\n", 60999, &held));
  // Exactly 60000 ms after the admitted trace the window is over. The count handed out is the five
  // from the loop plus the one at 60999.
  EXPECT_TRUE(limiter.Admit(129, "eof\n", 61000, &held));
  EXPECT_EQ(held, 6u);
  EXPECT_FALSE(limiter.Admit(129, "eof\n", 61001, &held));
  // The count started again after the 6 was reported, so only the trace refused at 61001 is in it.
  EXPECT_TRUE(limiter.Admit(129, "eof\n", 200000, &held));
  EXPECT_EQ(held, 1u);
  limiter.Reset();
  // Only 1 ms after the last admitted trace: it passes because Reset forgot the identity, along
  // with its count.
  EXPECT_TRUE(limiter.Admit(129, "eof\n", 200001, &held));
  EXPECT_EQ(held, 0u);
}

TEST(TraceLimiterTest, AFloodOfDistinctTracesNeverGrowsWithoutBound) {
  CTraceLimiter limiter(60000);
  uint64_t held = 0;
  // All calls carry the same time, so no window can run out during the flood; room for new
  // identities has to come from dropping old ones.
  for (size_t i = 0; i < 10 * CTraceLimiter::kMaxIdentities; ++i) {
    EXPECT_TRUE(limiter.Admit(1, "trace " + std::to_string(i), 5, &held)) << i;
  }
  // The first identity has been forgotten in the flood and passes again.
  EXPECT_TRUE(limiter.Admit(1, "trace 0", 6, &held));
}

// A lasting fault through the real request path: the same failure again and
// again writes one trace; the rest are held back for the next one.
TEST(FailureTraceTest, ALastingFaultWritesItsTraceOnce) {
  DebugCapture capture;
  const uint16_t port = UnusedLoopbackPort();
  std::string body;
  for (int i = 0; i < 20; ++i) {
    // Host, port and command stay the same, so each failure has the same text. Holding back the
    // trace does not change the result: every call still returns false.
    EXPECT_FALSE(SendServerRequest(ServerEndpoint{"127.0.0.1", port, ""}, "get_camera_list", body));
  }
  const std::vector<std::string> texts = capture.Texts();
  ASSERT_EQ(texts.size(), 1u) << ::testing::PrintToString(texts);
  EXPECT_THAT(texts[0], HasSubstr("connect refused"));
}

// A connect writes the camera list it adopted; a loss and the reconnect
// after it write one trace each, with the reason.
TEST(FailureTraceTest, ConnectLossAndReconnectEachWriteTheirTrace) {
  zocalorix_sim::ThermalSimulator server;
  ASSERT_TRUE(server.ReplaceCameras(NumberedSimCameras(1)));
  ASSERT_TRUE(server.Start(0));
  // Start(0) leaves the choice of port to the system, so this prefix can be built only once the
  // server runs.
  const std::string where = "127.0.0.1:" + std::to_string(server.Port()) + ": ";
  // Opened before StartPolling, which writes the camera list trace while it connects. The receiver
  // is declared last and so destroyed first, while the capture and server still exist.
  DebugCapture capture;
  CZoCalorixReceiver receiver(nullptr);
  ASSERT_TRUE(receiver.StartPolling("127.0.0.1", server.Port(), "admin", ""));
  EXPECT_EQ(capture.CountContaining(
                ":0170 camera list: 1 thermal of 1 listed; 1 id=1 ip=10.0.0.1 thermal\n"),
            1);
  server.SetServerFault(zocalorix_sim::Fault::kRefuse);
  // The refused camera fails three cycles at once: the list is asked for,
  // refused too, and the loss states its bound.
  ASSERT_TRUE(capture.WaitFor(":0180 " + where + "connection lost: no answer for ", kBound));
  // The searched text begins after the measured time, which differs from run to run.
  EXPECT_EQ(capture.CountContaining(
                " ms and the camera list was refused; reported within 30 s of the last answer "
                "(35 s when every request runs to its 10 s bound)\n"),
            1u);
  EXPECT_EQ(capture.CountContaining(":0183 " + where +
                                    "every camera failed 3 cycles in a row: the camera list is "
                                    "asked for\n"),
            1u);
  ASSERT_TRUE(receiver.StopPolling());
  // The server still refuses, so this attempt fails. It follows the loss, and the next attempt
  // follows this failure, which yields the two different 0181 reasons checked below.
  EXPECT_FALSE(receiver.StartPolling("127.0.0.1", server.Port(), "admin", ""));
  server.SetServerFault(zocalorix_sim::Fault::kNone);
  ASSERT_TRUE(receiver.StartPolling("127.0.0.1", server.Port(), "admin", ""));
  ASSERT_TRUE(receiver.StopPolling());
  EXPECT_EQ(
      capture.CountContaining(":0181 " + where + "reconnecting after the connection was lost\n"),
      1u);
  EXPECT_EQ(capture.CountContaining(":0181 " + where + "reconnecting after a failed connect\n"),
            1u);
  // Counted over the whole run: neither the failed connect nor the successful one reports the loss
  // again.
  EXPECT_EQ(capture.CountContaining(":0180 "), 1u);
  // The refused requests of the lost cycles and of the failed connect are
  // one trace: the rest were held back.
  EXPECT_EQ(capture.CountContaining(":0151 " + where + "connect refused"), 1u);
}

}  // namespace
