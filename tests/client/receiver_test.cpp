// SPDX-License-Identifier: Apache-2.0
// The thermal receiver against the stand-in server on loopback: the camera
// list, the polling cycle, the status texts and stopping.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/base64.h"
#include "client/zocalorix_receiver.h"
#include "support/debug_capture.h"
#include "support/scripted_model.h"
#include "support/sim_cameras.h"
#include "tools/simulator/thermal_simulator.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using zocalorix_sim::CameraConfig;
using zocalorix_sim::Fault;
using zocalorix_sim::ThermalSimulator;

// Drives a receiver over loopback against a simulated server and checks both ends: the requests
// the server counted and the data events the scripted model logged. Tests fill the server's camera
// list before they start polling, because the start itself fetches that list and fails when it is
// refused. They then wait for a counter to reach a value instead of sleeping, and read results or
// stop the receiver. A second fixture also connects the model, so that the loss of the server can
// be seen as a disconnect event. The last test formats reply texts directly, without a server.
constexpr milliseconds kWait = seconds(20);

// The readings matter to the expected texts: a maximum of 38.2 comes back with ht_is_alarm=1, the
// default 36.6 with ht_is_alarm=0.
CameraConfig Camera(int number, const std::string& id, const std::string& ip, double max = 36.6) {
  CameraConfig camera = SimCamera(number, id, ip);
  camera.reading.max_temperature = max;
  return camera;
}

// The receiver keeps a pointer to model_, so it is declared last and destroyed first; server_ and
// model_ outlive it even if TearDown did not reset it.
class ReceiverTest : public ::testing::Test {
 protected:
  // Port 0 lets the server choose a free port, which server_.Port() then reports. The receiver is
  // only built here; each test starts it once its camera list is in place.
  void SetUp() override {
    server_.SetCredentials("admin", "s3cret");
    ASSERT_TRUE(server_.Start(0));
    receiver_ = std::make_unique<CZoCalorixReceiver>(&model_);
  }
  // The pointer is null when a test has destroyed the receiver itself, or when SetUp failed before
  // making it. Polling ends before the server stops, so that no request runs into a stopped
  // server.
  void TearDown() override {
    if (receiver_) {
      EXPECT_TRUE(receiver_->StopPolling());
    }
    receiver_.reset();
    server_.Stop();
  }

  // The defaults match the credentials set in SetUp; a test passes others to have the start
  // refused or to change the header sent.
  bool StartPolling(const std::string& user = "admin", const std::string& password = "s3cret") {
    return receiver_->StartPolling("127.0.0.1", server_.Port(), user, password);
  }

  // Returns the texts in log order since the model was made, so index 0 is the first delivery and
  // back() the newest. Nothing clears the log between two starts within a test.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const ScriptEvent& event : model_.Log()->Of(Hook::kData)) texts.push_back(event.text);
    return texts;
  }

  ThermalSimulator server_;
  ScriptedModel model_;
  std::unique_ptr<CZoCalorixReceiver> receiver_;
};

TEST_F(ReceiverTest, PollsEachThermalCameraAndDeliversItsStatus) {
  // The camera that is not thermal stands between two thermal ones, so the second table entry must
  // be the server's third camera.
  CameraConfig plain = Camera(2, "22", "10.0.0.2");
  plain.is_thermal = 0;
  ASSERT_TRUE(server_.ReplaceCameras(
      {Camera(1, "11", "10.0.0.1", 38.2), plain, Camera(3, "33", "10.0.0.3", 36.6)}));
  ASSERT_TRUE(StartPolling());
  ASSERT_EQ(receiver_->Cameras().size(), 2u);
  EXPECT_EQ(receiver_->Cameras()[0].id, "11");
  EXPECT_EQ(receiver_->Cameras()[1].ip, "10.0.0.3");

  // Two events are the first cycle over the two thermal cameras, in list order. A later cycle may
  // already have added more, so only the first two texts are compared.
  ASSERT_TRUE(model_.Log()->WaitForCount(Hook::kData, 2, kWait));
  const std::vector<std::string> texts = Texts();
  EXPECT_EQ(texts[0],
            "camera_ip=10.0.0.1\r\nmax_temperature=38.2\r\nmin_temperature=30.1\r\n"
            "ht_is_alarm=1\r\n");
  EXPECT_EQ(texts[1],
            "camera_ip=10.0.0.3\r\nmax_temperature=36.6\r\nmin_temperature=30.1\r\n"
            "ht_is_alarm=0\r\n");
  for (const ScriptEvent& event : model_.Log()->Of(Hook::kData)) {
    EXPECT_EQ(event.length, event.text.size());
  }
  EXPECT_EQ(server_.StatusRequests("22"), 0u) << "a camera that is not thermal is not polled";
}

// A reading missing from the reply loses its whole line, rather than giving a line with an empty
// value. The alarm is set explicitly because the maximum is omitted.
TEST_F(ReceiverTest, StatusTextHoldsOnlyTheKeysOfTheReply) {
  CameraConfig camera = Camera(1, "1", "10.0.0.9");
  camera.reading.omit_max = true;
  camera.reading.omit_min = true;
  camera.reading.ht_is_alarm = 1;
  ASSERT_TRUE(server_.ReplaceCameras({camera}));
  ASSERT_TRUE(StartPolling());
  ASSERT_TRUE(model_.Log()->WaitForCount(Hook::kData, 1, kWait));
  EXPECT_EQ(Texts()[0], "camera_ip=10.0.0.9\r\nht_is_alarm=1\r\n");
}

// Characters such as ':', '/', '@' and '=' go out as they are, but '&' would end the camera_id
// parameter, so "a&b" is sent as "a%26b".
TEST_F(ReceiverTest, StatusRequestCarriesTheCameraId) {
  const struct {
    const char* id;
    const char* sent;
  } cases[] = {{"7", "7"}, {"cam:1/a@b=c", "cam:1/a@b=c"}, {"a&b", "a%26b"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(server_.ReplaceCameras({Camera(1, c.id, "10.0.0.7")})) << "case: " << c.id;
    ASSERT_TRUE(StartPolling()) << "case: " << c.id;
    // The server counts by the decoded id, so the wait uses the id as configured, while the
    // request line below is compared with the escaped form.
    ASSERT_TRUE(server_.WaitForStatusRequests(c.id, 1, kWait)) << "case: " << c.id;
    ASSERT_TRUE(receiver_->StopPolling()) << "case: " << c.id;
    EXPECT_THAT(server_.LastRequest(),
                ::testing::StartsWith(std::string("GET /core.cgi?command=get_thermal_status&"
                                                  "camera_id=") +
                                      c.sent + " HTTP/1.1\r\n"))
        << "case: " << c.id;
  }
}

TEST_F(ReceiverTest, PortZeroIsRefusedWithoutContactingTheServer) {
  ASSERT_TRUE(server_.ReplaceCameras({Camera(1, "1", "10.0.0.1")}));
  // The credentials differ from the empty initial state, so Authorization() would show it if the
  // refused call had stored them.
  EXPECT_FALSE(receiver_->StartPolling("127.0.0.1", 0, "someone", "else"));
  EXPECT_EQ(server_.Stats().requests, 0u);
  EXPECT_EQ(receiver_->Authorization(), "") << "settings are kept as they were";
  EXPECT_FALSE(receiver_->IsRunning());
}

// An empty user name empties the whole credential, password included: nothing stands between
// "Basic " and the blank line that ends the headers.
TEST_F(ReceiverTest, EmptyUserNameSendsAnEmptyCredential) {
  server_.SetCredentials("", "");
  ASSERT_TRUE(server_.ReplaceCameras({Camera(1, "1", "10.0.0.1")}));
  ASSERT_TRUE(StartPolling("", "ignored"));
  EXPECT_THAT(server_.RecentRequests().front(),
              ::testing::HasSubstr("\r\nAuthorization: Basic \r\n\r\n"));
}

TEST_F(ReceiverTest, RefusedListsStartNoThread) {
  struct Case {
    const char* name;
    std::vector<CameraConfig> cameras;
    const char* password;
  };
  CameraConfig plain = Camera(1, "1", "10.0.0.1");
  plain.is_thermal = 0;
  CameraConfig noIp = Camera(2, "2", "10.0.0.2");
  noIp.omit_ip = true;
  // The first three lists arrive with accepted credentials and are refused for their content. The
  // last list is usable, so only its password can be the reason. All four use the same receiver,
  // so a refused start must not prevent another attempt.
  const Case cases[] = {
      {"no camera", {}, "s3cret"},
      {"no thermal camera", {plain}, "s3cret"},
      {"thermal camera without an ip", {noIp}, "s3cret"},
      {"wrong password", {Camera(1, "1", "10.0.0.1")}, "wrong"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(server_.ReplaceCameras(c.cameras)) << "case: " << c.name;
    EXPECT_FALSE(StartPolling("admin", c.password)) << "case: " << c.name;
    EXPECT_FALSE(receiver_->IsRunning()) << "case: " << c.name;
  }
}

// A missing ip drops only that camera. The start is refused only when no usable camera is left, as
// in the refused lists above.
TEST_F(ReceiverTest, CameraWithoutAnIpIsLeftOut) {
  CameraConfig noIp = Camera(1, "1", "10.0.0.1");
  noIp.omit_ip = true;
  ASSERT_TRUE(server_.ReplaceCameras({noIp, Camera(2, "2", "10.0.0.2")}));
  ASSERT_TRUE(StartPolling());
  ASSERT_EQ(receiver_->Cameras().size(), 1u);
  EXPECT_EQ(receiver_->Cameras()[0].id, "2");
}

TEST_F(ReceiverTest, FailingCameraIsSkippedAndTheOthersStillDeliver) {
  CameraConfig failing = Camera(1, "1", "10.0.0.1");
  failing.fault = Fault::kRefuse;
  ASSERT_TRUE(server_.ReplaceCameras({failing, Camera(2, "2", "10.0.0.2")}));
  ASSERT_TRUE(StartPolling());
  // Cameras are asked in list order, 1, 2, 1, 2, so the second request for camera 2 proves that
  // camera 1 has been asked twice.
  ASSERT_TRUE(server_.WaitForStatusRequests("2", 2, kWait));
  EXPECT_GE(server_.StatusRequests("1"), 2u) << "the failing camera is asked each cycle";
  // Checks whatever has been logged by now; the failing camera must not have produced a text, not
  // even one with its address alone.
  for (const std::string& text : Texts()) {
    EXPECT_THAT(text, ::testing::StartsWith("camera_ip=10.0.0.2\r\n"));
  }
}

TEST_F(ReceiverTest, StopComesBetweenTwoRequestsOfACycle) {
  ASSERT_TRUE(server_.ReplaceCameras({Camera(1, "1", "10.0.0.1"), Camera(2, "2", "10.0.0.2")}));
  // The unanswered request keeps the cycle at camera 1, so the stop below is sure to arrive before
  // camera 2's turn. The fault is set after the list because it names a camera of that list.
  ASSERT_TRUE(server_.SetCameraFault("1", Fault::kNeverAnswer));
  ASSERT_TRUE(StartPolling());
  ASSERT_TRUE(server_.WaitForStatusRequests("1", 1, kWait));
  ASSERT_TRUE(receiver_->StopPolling());
  EXPECT_FALSE(receiver_->IsRunning());
  // The stop came during camera 1's request: camera 2 was not asked after it.
  EXPECT_EQ(server_.StatusRequests("2"), 0u);
  // Taken after the first stop; a second stop must succeed without causing another request.
  const uint64_t seen = server_.Stats().status_requests;
  EXPECT_TRUE(receiver_->StopPolling()) << "stopping a stopped receiver";
  EXPECT_EQ(server_.Stats().status_requests, seen);
}

// Every camera sends its reply one byte every 3.5 s, so no gap reaches the
// read's idle limit and only the request bound ends each request. A stop
// waits for the request in progress (and its failure pause, and at the end
// of a cycle the cycle pause), however many cameras follow it: one bound,
// not one per camera (which would be about 43 s for four cameras).
TEST_F(ReceiverTest, SlowCamerasHoldAStopForOneRequestBoundOnly) {
  server_.SetSlowDelay(milliseconds(3500));
  for (int count : {1, 4}) {
    std::vector<CameraConfig> cameras = NumberedSimCameras(count);
    for (CameraConfig& camera : cameras) camera.fault = Fault::kSlow;
    ASSERT_TRUE(server_.ReplaceCameras(cameras)) << "cameras: " << count;
    ASSERT_TRUE(StartPolling()) << "cameras: " << count;
    ASSERT_TRUE(server_.WaitForStatusRequests("1", 1, kWait)) << "cameras: " << count;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(receiver_->StopPolling()) << "cameras: " << count;
    const auto waited =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    // One request bound, one failure pause and one cycle pause, plus 8 s of slack for a loaded
    // machine. With four cameras the limit stays the same, which is the point of the comparison.
    EXPECT_LT(waited.count(), kRequestBoundMs + CZoCalorixReceiver::kFailedRequestPauseMs +
                                  CZoCalorixReceiver::kCyclePauseMs + 8000)
        << "cameras: " << count;
    // The one request is camera 1's; with four cameras, the other three were never asked.
    EXPECT_EQ(server_.Stats().status_requests, 1u) << "cameras: " << count;
    EXPECT_TRUE(server_.WaitForOpenConnections(0, kWait)) << "cameras: " << count;
    // Without the reset, the next round's wait for camera 1 would be met by the old count, and its
    // total could not be 1 again.
    server_.ResetStats();
  }
}

// A camera list of 1,500 cameras is well beyond 64 KiB; it is read whole
// and every camera is polled.
TEST_F(ReceiverTest, LargeCameraListConnects) {
  constexpr int kCount = 1500;
  ASSERT_TRUE(server_.ReplaceCameras(NumberedSimCameras(kCount, "10.1.")));
  std::string list;
  // Fetches the list directly, with the same credentials as the receiver, to prove that the reply
  // really exceeds 65,536 bytes. That takes about 44 bytes per camera.
  ASSERT_TRUE(
      SendServerRequest(ServerEndpoint{"127.0.0.1", server_.Port(), Base64Encode("admin:s3cret")},
                        "get_camera_list", list));
  EXPECT_GT(list.size(), 64u * 1024u);
  ASSERT_TRUE(StartPolling());
  const ThermalCameras table = receiver_->Cameras();
  ASSERT_EQ(table.size(), static_cast<size_t>(kCount));
  EXPECT_EQ(table.back().id, std::to_string(kCount));
  // The last camera's turn comes only after the 1,499 before it, so one request for it shows that
  // the cycle ran through the whole table; hence the longer wait.
  ASSERT_TRUE(server_.WaitForStatusRequests(std::to_string(kCount), 1, seconds(60)));
}

// The model side of the lost-server report: a started, connected scripted
// model, whose worker runs OnDisconnect when the marker arrives.
class LostServerTest : public ReceiverTest {
 protected:
  // The base fixture comes first because it starts the server and makes the receiver. Connecting
  // the model does not start receiver_; each test does that itself.
  void SetUp() override {
    ReceiverTest::SetUp();
    ASSERT_TRUE(model_.Start());
    ASSERT_TRUE(model_.ConnectServer(true));
  }
  // Counts since the model was made, so a test with several cases must compare with a value taken
  // earlier.
  int Disconnects() const { return model_.Log()->Count(Hook::kDisconnect); }
};

TEST_F(LostServerTest, CameraFaultAloneReportsNoLoss) {
  DebugCapture capture;
  ASSERT_TRUE(server_.ReplaceCameras({Camera(1, "1", "10.0.0.1")}));
  ASSERT_TRUE(server_.SetCameraFault("1", Fault::kRefuse));
  ASSERT_TRUE(StartPolling());
  // Two rounds of three failing cycles, each followed by the list again.
  ASSERT_TRUE(server_.WaitForCameraListRequests(3, seconds(60)));
  EXPECT_EQ(Disconnects(), 0);
  EXPECT_TRUE(receiver_->IsRunning());
  // At least one rather than two: the server counts the third list request before the receiver has
  // read the reply and traced it.
  EXPECT_GE(capture.CountContaining("camera list read again: 1 cameras\n"), 1u);
  EXPECT_EQ(capture.CountContaining("connection lost"), 0u);
  // The camera recovers: its readings come again without a reconnect.
  ASSERT_TRUE(server_.SetCameraFault("1", Fault::kNone));
  ASSERT_TRUE(model_.Log()->WaitForCount(Hook::kData, 1, kWait));
  EXPECT_EQ(Disconnects(), 0);
}

TEST_F(LostServerTest, CamerasChangedAtTheServerArePickedUp) {
  DebugCapture capture;
  ASSERT_TRUE(server_.ReplaceCameras({Camera(1, "11", "10.0.0.11")}));
  ASSERT_TRUE(StartPolling());
  ASSERT_TRUE(server_.WaitForStatusRequests("11", 1, kWait));
  // Camera 11 is gone (its status is refused with 404), camera 22 is new.
  ASSERT_TRUE(server_.ReplaceCameras({Camera(1, "22", "10.0.0.22")}));
  // Camera 22 can be asked only after enough failing cycles on camera 11 have led to a new reading
  // of the list, hence the long wait.
  ASSERT_TRUE(server_.WaitForStatusRequests("22", 1, seconds(60)));
  const ThermalCameras table = receiver_->Cameras();
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].ip, "10.0.0.22");
  ASSERT_TRUE(model_.Log()->WaitForCount(Hook::kData, 2, kWait));
  // rfind with position 0 can match only at the start, so a result of 0 means that the newest text
  // begins with camera 22's address.
  EXPECT_EQ(Texts().back().rfind("camera_ip=10.0.0.22\r\n", 0), 0u);
  EXPECT_EQ(Disconnects(), 0);
  // Exactly once: camera 22 answers, so no further failing cycles lead to another reading.
  EXPECT_EQ(capture.CountContaining("camera list read again: 1 cameras\n"), 1u);
}

TEST_F(LostServerTest, RefusedListReportsTheServerLost) {
  struct Case {
    const char* name;
    std::function<void(ThermalSimulator&)> fault;
  };
  // Another camera, not thermal: camera 1's status is refused too.
  CameraConfig plain = Camera(1, "9", "10.0.0.9");
  plain.is_thermal = 0;
  // Each fault must break both the status request and the list. A failing status alone leads only
  // to the list being read again, as the camera fault test shows.
  const Case cases[] = {
      {"server refuses connections", [](ThermalSimulator& s) { s.SetServerFault(Fault::kRefuse); }},
      {"credentials refused", [](ThermalSimulator& s) { s.SetCredentials("admin", "other"); }},
      {"reply not accepted", [](ThermalSimulator& s) { s.SetServerFault(Fault::kHttp11); }},
      {"no thermal camera left", [plain](ThermalSimulator& s) { s.ReplaceCameras({plain}); }},
  };
  for (const Case& c : cases) {
    // Undoes the previous case's fault, credentials and list, since all cases share one server.
    server_.SetServerFault(Fault::kNone);
    server_.SetCredentials("admin", "s3cret");
    ASSERT_TRUE(server_.ReplaceCameras({Camera(1, "1", "10.0.0.1")})) << "case: " << c.name;
    // The previous case ended in a disconnect, so the model has to be connected again before
    // another loss can be reported to it.
    ASSERT_TRUE(model_.ConnectServer(true)) << "case: " << c.name;
    // The log runs on through all cases; the waits below therefore ask for one event more than
    // these counts.
    const int disconnectsBefore = Disconnects();
    const int dataBefore = model_.Log()->Count(Hook::kData);
    // A capture of its own for each case, so the expected counts of 1 and 0 concern this case
    // alone.
    DebugCapture capture;
    ASSERT_TRUE(StartPolling()) << "case: " << c.name;
    // A first reading shows that polling works before the fault is applied; an earlier fault could
    // make the start itself fail.
    ASSERT_TRUE(model_.Log()->WaitForCount(Hook::kData, dataBefore + 1, kWait))
        << "case: " << c.name;
    c.fault(server_);
    EXPECT_TRUE(model_.Log()->WaitForCount(Hook::kDisconnect, disconnectsBefore + 1, seconds(60)))
        << "case: " << c.name;
    EXPECT_EQ(capture.CountContaining("and the camera list was refused; reported within 30 s"), 1u)
        << "case: " << c.name;
    EXPECT_EQ(capture.CountContaining("camera list read again"), 0u) << "case: " << c.name;
    // The receiver sends nothing more, although this model does not stop
    // it: a fast-failing cycle would ask again within 1.5 s.
    const uint64_t asked = server_.StatusRequests("1");
    // The wait is expected to run out: four seconds leave room for more than two of those fast
    // cycles.
    EXPECT_FALSE(server_.WaitForStatusRequests("1", asked + 1, seconds(4))) << "case: " << c.name;
    EXPECT_TRUE(receiver_->IsRunning()) << "case: " << c.name << ": it waits for its stop";
    ASSERT_TRUE(receiver_->StopPolling()) << "case: " << c.name;
  }
}

TEST_F(ReceiverTest, RestartRefetchesTheCameraList) {
  ASSERT_TRUE(server_.ReplaceCameras({Camera(1, "1", "10.0.0.1"), Camera(2, "2", "10.0.0.2")}));
  ASSERT_TRUE(StartPolling());
  ASSERT_TRUE(server_.WaitForStatusRequests("2", 1, kWait));
  ASSERT_TRUE(receiver_->StopPolling());

  ASSERT_TRUE(server_.RemoveCamera("2"));
  ASSERT_TRUE(StartPolling());
  // One list request per start and none in between, so the second start did not reuse the first
  // table.
  EXPECT_EQ(server_.Stats().camera_list_requests, 2u);
  ASSERT_EQ(receiver_->Cameras().size(), 1u);
  // The server's counters go on across the restart, so the comparison needs their present values.
  const uint64_t secondBefore = server_.StatusRequests("2");
  const uint64_t firstBefore = server_.StatusRequests("1");
  // Two further requests for camera 1 enclose the rest of a cycle, in which camera 2 would have
  // had its turn if it were still in the table.
  ASSERT_TRUE(server_.WaitForStatusRequests("1", firstBefore + 2, kWait));
  EXPECT_EQ(server_.StatusRequests("2"), secondBefore) << "a camera no longer listed";
}

TEST_F(ReceiverTest, StopPollingOnANeverStartedReceiverReturnsAtOnce) {
  CZoCalorixReceiver idle(&model_);
  EXPECT_TRUE(idle.StopPolling());
}

TEST_F(ReceiverTest, DestroyingAPollingReceiverJoinsItsThread) {
  ASSERT_TRUE(server_.ReplaceCameras({Camera(1, "1", "10.0.0.1")}));
  ASSERT_TRUE(StartPolling());
  ASSERT_TRUE(model_.Log()->WaitForCount(Hook::kData, 1, kWait));
  // Destroyed without StopPolling, so the destructor has to end the thread itself. TearDown then
  // finds a null pointer and skips its stop.
  receiver_.reset();
  // Counted after the destructor has returned; a thread still running could add a reading while
  // the connections close, and the last check would see it.
  const int delivered = model_.Log()->Count(Hook::kData);
  ASSERT_TRUE(server_.WaitForOpenConnections(0, kWait));
  EXPECT_EQ(model_.Log()->Count(Hook::kData), delivered) << "nothing runs after destruction";
}

// Each key is looked up on its own in the reply and written in a fixed order: address, maximum,
// minimum, alarm. A key that is not found leaves out its line.
TEST(FormatStatusTest, Lines) {
  // A value is the next token after the '=', with line ends skipped. So
  // "max_temperature=\r\nmin_temperature=20" gives the maximum the value "min_temperature=20",
  // while the separate search for the minimum still finds 20. A token that is too long drops its
  // own line and leaves the others in place.
  struct Case {
    const char* name;
    const char* reply;
    const char* text;
  } cases[] = {
      {"all keys", "max_temperature=38.5\r\nmin_temperature=20.0\r\nht_is_alarm=1\r\n\r\n",
       "camera_ip=C\r\nmax_temperature=38.5\r\nmin_temperature=20.0\r\nht_is_alarm=1\r\n"},
      {"order of the text, not of the reply", "ht_is_alarm=0\r\nmax_temperature=1\r\n",
       "camera_ip=C\r\nmax_temperature=1\r\nht_is_alarm=0\r\n"},
      {"no key", "note=nothing\r\n\r\n", "camera_ip=C\r\n"},
      {"empty value takes the next token", "max_temperature=\r\nmin_temperature=20\r\n",
       "camera_ip=C\r\nmax_temperature=min_temperature=20\r\nmin_temperature=20\r\n"},
      {"an oversized token is left out",
       "max_temperature=1\r\nmin_temperature="
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\r\n",
       "camera_ip=C\r\nmax_temperature=1\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CZoCalorixReceiver::FormatStatus(c.reply, "C"), c.text) << "case: " << c.name;
  }
}

}  // namespace
