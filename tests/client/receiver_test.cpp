// The thermal receiver against the stand-in server on loopback: the camera
// list, the polling cycle, the status texts and stopping.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client/zocalorix_receiver.h"
#include "support/scripted_model.h"
#include "support/sim_cameras.h"
#include "tools/simulator/thermal_simulator.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using zocalorix_sim::CameraConfig;
using zocalorix_sim::Fault;
using zocalorix_sim::ThermalSimulator;

constexpr milliseconds kWait = seconds(20);

CameraConfig Camera(int number, const std::string& id, const std::string& ip, double max = 36.6) {
  CameraConfig camera = SimCamera(number, id, ip);
  camera.reading.max_temperature = max;
  return camera;
}

class ReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.SetCredentials("admin", "s3cret");
    ASSERT_TRUE(server_.Start(0));
    receiver_ = std::make_unique<CZoCalorixReceiver>(&model_);
  }
  void TearDown() override {
    if (receiver_) {
      EXPECT_TRUE(receiver_->StopPolling());
    }
    receiver_.reset();
    server_.Stop();
  }

  bool StartPolling(const std::string& user = "admin", const std::string& password = "s3cret") {
    return receiver_->StartPolling("127.0.0.1", server_.Port(), user, password);
  }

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
  CameraConfig plain = Camera(2, "22", "10.0.0.2");
  plain.is_thermal = 0;
  ASSERT_TRUE(server_.ReplaceCameras(
      {Camera(1, "11", "10.0.0.1", 38.2), plain, Camera(3, "33", "10.0.0.3", 36.6)}));
  ASSERT_TRUE(StartPolling());
  ASSERT_EQ(receiver_->Cameras().size(), 2u);
  EXPECT_EQ(receiver_->Cameras()[0].id, "11");
  EXPECT_EQ(receiver_->Cameras()[1].ip, "10.0.0.3");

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

TEST_F(ReceiverTest, StatusRequestCarriesTheCameraId) {
  ASSERT_TRUE(server_.ReplaceCameras({Camera(1, "7", "10.0.0.7")}));
  ASSERT_TRUE(StartPolling());
  ASSERT_TRUE(server_.WaitForStatusRequests("7", 1, kWait));
  EXPECT_THAT(server_.LastRequest(),
              ::testing::StartsWith("GET /core.cgi?command=get_thermal_status&camera_id=7 "
                                    "HTTP/1.1\r\n"));
}

TEST_F(ReceiverTest, PortZeroIsRefusedWithoutContactingTheServer) {
  ASSERT_TRUE(server_.ReplaceCameras({Camera(1, "1", "10.0.0.1")}));
  EXPECT_FALSE(receiver_->StartPolling("127.0.0.1", 0, "someone", "else"));
  EXPECT_EQ(server_.Stats().requests, 0u);
  EXPECT_EQ(receiver_->Authorization(), "") << "settings are kept as they were";
  EXPECT_FALSE(receiver_->IsRunning());
}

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
  ASSERT_TRUE(server_.WaitForStatusRequests("2", 2, kWait));
  EXPECT_GE(server_.StatusRequests("1"), 2u) << "the failing camera is asked each cycle";
  for (const std::string& text : Texts()) {
    EXPECT_THAT(text, ::testing::StartsWith("camera_ip=10.0.0.2\r\n"));
  }
}

TEST_F(ReceiverTest, StopFinishesTheCycleInProgress) {
  ASSERT_TRUE(server_.ReplaceCameras({Camera(1, "1", "10.0.0.1"), Camera(2, "2", "10.0.0.2")}));
  ASSERT_TRUE(StartPolling());
  ASSERT_TRUE(server_.WaitForStatusRequests("1", 1, kWait));
  ASSERT_TRUE(receiver_->StopPolling());
  EXPECT_FALSE(receiver_->IsRunning());
  // The stop check sits between cycles: the second camera's request of the
  // cycle in progress was still made, and no further cycle began.
  EXPECT_EQ(server_.StatusRequests("2"), server_.StatusRequests("1"));
  const uint64_t seen = server_.Stats().status_requests;
  EXPECT_TRUE(receiver_->StopPolling()) << "stopping a stopped receiver";
  EXPECT_EQ(server_.Stats().status_requests, seen);
}

TEST_F(ReceiverTest, RestartRefetchesTheCameraList) {
  ASSERT_TRUE(server_.ReplaceCameras({Camera(1, "1", "10.0.0.1"), Camera(2, "2", "10.0.0.2")}));
  ASSERT_TRUE(StartPolling());
  ASSERT_TRUE(server_.WaitForStatusRequests("2", 1, kWait));
  ASSERT_TRUE(receiver_->StopPolling());

  ASSERT_TRUE(server_.RemoveCamera("2"));
  ASSERT_TRUE(StartPolling());
  EXPECT_EQ(server_.Stats().camera_list_requests, 2u);
  ASSERT_EQ(receiver_->Cameras().size(), 1u);
  const uint64_t secondBefore = server_.StatusRequests("2");
  const uint64_t firstBefore = server_.StatusRequests("1");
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
  receiver_.reset();
  const int delivered = model_.Log()->Count(Hook::kData);
  ASSERT_TRUE(server_.WaitForOpenConnections(0, kWait));
  EXPECT_EQ(model_.Log()->Count(Hook::kData), delivered) << "nothing runs after destruction";
}

TEST(FormatStatusTest, Lines) {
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
