// SPDX-License-Identifier: Apache-2.0
// The thermal model's server connection end to end on loopback: settings
// reach the receiver at each connect, status events follow the server, and
// a lost server is reported and reconnected.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/host_values.h"
#include "support/process_resources.h"
#include "support/sim_cameras.h"
#include "sysutils/threads.h"
#include "thermal/metadata_model_zocalorix.h"
#include "tools/simulator/thermal_simulator.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using zocalorix_sim::Fault;
using zocalorix_sim::ThermalSimulator;

constexpr uint64_t kMdsId = 0x42;

// Status events as the host sees them, with a wait on the next one.
class StatusRecorder {
 public:
  static void Callback(uint64_t mdsId, int32_t code, void* context) {
    auto* self = static_cast<StatusRecorder*>(context);
    std::lock_guard<std::mutex> guard(self->mutex_);
    self->codes_.push_back(code);
    self->mdsIds_.push_back(mdsId);
    self->changed_.notify_all();
  }
  bool WaitForCount(size_t count, milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return codes_.size() >= count; });
  }
  std::vector<int32_t> Codes() {
    std::lock_guard<std::mutex> guard(mutex_);
    return codes_;
  }
  std::vector<uint64_t> MdsIds() {
    std::lock_guard<std::mutex> guard(mutex_);
    return mdsIds_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int32_t> codes_;
  std::vector<uint64_t> mdsIds_;
};

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.SetCredentials("admin", "");
    ASSERT_TRUE(server_.ReplaceCameras({SimCamera(1, "1", "10.0.0.1")}));
    ASSERT_TRUE(server_.Start(0));
    model_ = std::make_unique<CMetadataModelZoCalorix>();
    ASSERT_TRUE(model_->SetMdsId(kMdsId));
    ASSERT_TRUE(model_->SetStatusCallback(&StatusRecorder::Callback, &status_));
    ASSERT_TRUE(SetServerPort(server_.Port()));
    ASSERT_TRUE(model_->Start());
  }
  void TearDown() override {
    if (model_) {
      EXPECT_TRUE(model_->Stop());
    }
    model_.reset();
  }

  bool SetProperty(const std::string& name, const std::string& value) {
    return WriteModelValue(model_.get(), name, value);
  }
  bool SetServerPort(uint16_t port) {
    return SetProperty("ModelZoCalorixServerPort", std::to_string(port));
  }

  int32_t State() { return ReadConnectionState(model_.get()); }

  ThermalSimulator server_;
  StatusRecorder status_;
  std::unique_ptr<CMetadataModelZoCalorix> model_;
};

TEST_F(ConnectionTest, FreshModelConnectsAsAdminWithAnEmptyPassword) {
  ASSERT_TRUE(model_->ConnectServer(true));
  EXPECT_EQ(State(), 1);
  ASSERT_TRUE(status_.WaitForCount(1, seconds(5)));
  EXPECT_THAT(status_.Codes(), ::testing::ElementsAre(kStatusConnected));
  EXPECT_THAT(status_.MdsIds(), ::testing::ElementsAre(kMdsId));
  const std::string request = server_.RecentRequests().front();
  EXPECT_EQ(request, "GET /core.cgi?command=get_camera_list HTTP/1.1\r\nHost: 127.0.0.1:" +
                         std::to_string(server_.Port()) +
                         "\r\nConnection: keep-alive\r\nAuthorization: Basic YWRtaW46\r\n\r\n");
  ASSERT_TRUE(server_.WaitForStatusRequests("1", 1, seconds(10))) << "polling has begun";

  ASSERT_TRUE(model_->DisconnectServer(true));
  ASSERT_TRUE(status_.WaitForCount(2, seconds(5)));
  EXPECT_THAT(status_.Codes(), ::testing::ElementsAre(kStatusConnected, kStatusDisconnected));
}

TEST_F(ConnectionTest, RefusedConnectIsRetriedAboutTenSecondsLater) {
  ASSERT_TRUE(SetProperty("ModelZoCalorixServerPassword", "wrong"));
  const int64_t start = SysUtils::TickCountMs();
  EXPECT_FALSE(model_->ConnectServer(true));
  EXPECT_EQ(State(), 0);
  ASSERT_TRUE(server_.WaitForCameraListRequests(2, seconds(20)));
  const int64_t elapsed = SysUtils::TickCountMs() - start;
  EXPECT_GE(elapsed, 9000);
  EXPECT_LE(elapsed, 13000);
  EXPECT_TRUE(status_.Codes().empty()) << "a failed connect reports nothing";

  // With the right password the next retry connects.
  ASSERT_TRUE(SetProperty("ModelZoCalorixServerPassword", ""));
  ASSERT_TRUE(status_.WaitForCount(1, seconds(20)));
  EXPECT_THAT(status_.Codes(), ::testing::ElementsAre(kStatusConnected));
}

TEST_F(ConnectionTest, NewServerSettingsTakeEffectAtTheNextConnect) {
  ThermalSimulator other;
  other.SetCredentials("admin", "");
  ASSERT_TRUE(other.ReplaceCameras({SimCamera(1, "9", "10.0.0.9")}));
  ASSERT_TRUE(other.Start(0));

  ASSERT_TRUE(model_->ConnectServer(true));
  ASSERT_TRUE(SetServerPort(other.Port()));
  ASSERT_TRUE(server_.WaitForStatusRequests("1", 2, seconds(10)));
  EXPECT_EQ(other.Stats().requests, 0u) << "the running receiver keeps its settings";

  ASSERT_TRUE(model_->DisconnectServer(true));
  ASSERT_TRUE(model_->ConnectServer(true));
  EXPECT_EQ(other.Stats().camera_list_requests, 1u);
  ASSERT_TRUE(other.WaitForStatusRequests("9", 1, seconds(10)));
}

TEST_F(ConnectionTest, LostServerIsReportedAndReconnected) {
  ASSERT_TRUE(model_->ConnectServer(true));
  ASSERT_TRUE(status_.WaitForCount(1, seconds(5)));
  server_.SetServerFault(Fault::kRefuse);
  ASSERT_TRUE(status_.WaitForCount(2, seconds(15))) << "3600 after three failed cycles";
  EXPECT_EQ(State(), 0);
  server_.SetServerFault(Fault::kNone);
  ASSERT_TRUE(status_.WaitForCount(3, seconds(20))) << "3601 once the server answers";
  EXPECT_THAT(status_.Codes(),
              ::testing::ElementsAre(kStatusConnected, kStatusDisconnected, kStatusConnected));
  EXPECT_EQ(State(), 1);
}

TEST_F(ConnectionTest, SilentServerCannotHoldDisconnectOrStop) {
  ASSERT_TRUE(model_->ConnectServer(true));
  server_.SetServerFault(Fault::kNeverAnswer);
  ASSERT_TRUE(server_.WaitForOpenConnections(1, seconds(10)));
  // Each request is bounded, so the disconnect returns after at most the
  // cycle in progress; the bound here only guards against a hang.
  auto disconnect =
      std::async(std::launch::async, [this] { return model_->DisconnectServer(true); });
  ASSERT_EQ(disconnect.wait_for(seconds(60)), std::future_status::ready);
  EXPECT_TRUE(disconnect.get());

  auto stop = std::async(std::launch::async, [this] { return model_->Stop(); });
  ASSERT_EQ(stop.wait_for(seconds(60)), std::future_status::ready);
  EXPECT_TRUE(stop.get());
}

// A model destroyed while its receiver polls (here the worker never ran, so
// nothing stopped the receiver before): the destructor ends the polling
// thread before any member of the model goes, and nothing of the model runs
// once the destruction has returned.
TEST(ThermalDestruction, PollingModelStopsItsReceiverBeforeItsMembersGo) {
  ThermalSimulator server;
  ASSERT_TRUE(server.ReplaceCameras(NumberedSimCameras(2)));
  ASSERT_TRUE(server.Start(0));
  std::thread([] {}).join();
  const ProcessResources idle = WaitForResourcesAtMost({~size_t{0}, 1}, seconds(2));

  struct Counter {
    std::atomic<int> calls{0};
    static void OnData(uint64_t, uint64_t, const char*, uint32_t, void* context) {
      static_cast<Counter*>(context)->calls.fetch_add(1);
    }
  } counter;
  auto model = std::make_unique<CMetadataModelZoCalorix>();
  ASSERT_TRUE(model->SetMdsId(kMdsId));
  ASSERT_TRUE(
      WriteModelValue(model.get(), "ModelZoCalorixServerPort", std::to_string(server.Port())));
  for (uint64_t channel : {1, 2}) {
    ASSERT_TRUE(model->AddChannel(kMdsId, channel, "ID_ZOCALORIX_CH"));
    ASSERT_TRUE(WriteChannelValue(model.get(), channel, "ModelZoCalorixCameraIP",
                                  "10.0.0." + std::to_string(channel)));
  }
  ASSERT_TRUE(model->SetDataCallback(&Counter::OnData, &counter));
  ASSERT_TRUE(model->OnConnect());
  ASSERT_TRUE(server.WaitForStatusRequests("2", 2, seconds(30)));

  model.reset();
  const int calls = counter.calls.load();
  EXPECT_GT(calls, 0);
  EXPECT_LE(WaitForResourcesAtMost({~size_t{0}, idle.threads}, seconds(10)).threads, idle.threads)
      << "the polling thread outlived its model";
  const uint64_t served = server.Stats().requests;
  EXPECT_FALSE(server.WaitForRequests(served + 1, milliseconds(1500))) << "still polling";
  EXPECT_EQ(counter.calls.load(), calls);
}

// What a host sees of one model life: every callback, and whether any came
// after the host's Stop or release had returned (the host may have freed the
// context by then).
class LifeWatch {
 public:
  static void OnStatus(uint64_t, int32_t code, void* context) {
    auto* self = static_cast<LifeWatch*>(context);
    std::lock_guard<std::mutex> guard(self->mutex_);
    if (self->ended_) ++self->lateCalls_;
    self->codes_.push_back(code);
  }
  static void OnData(uint64_t, uint64_t, const char*, uint32_t, void* context) {
    auto* self = static_cast<LifeWatch*>(context);
    std::lock_guard<std::mutex> guard(self->mutex_);
    if (self->ended_) ++self->lateCalls_;
    ++self->transactions_;
  }
  void End() {
    std::lock_guard<std::mutex> guard(mutex_);
    ended_ = true;
  }
  int LateCalls() {
    std::lock_guard<std::mutex> guard(mutex_);
    return lateCalls_;
  }
  std::vector<int32_t> Codes() {
    std::lock_guard<std::mutex> guard(mutex_);
    return codes_;
  }

 private:
  std::mutex mutex_;
  bool ended_ = false;
  int lateCalls_ = 0;
  int transactions_ = 0;
  std::vector<int32_t> codes_;
};

// Busy-waits for `steps` turns of an empty loop (none for 0 or less).
void Spin(int steps) {
  for (volatile int i = 0; i < steps; i = i + 1) {
  }
}

enum class Ending { kStop, kRelease };

struct EndingCase {
  const char* name;
  Ending ending;
};

class StopRightAfterConnect : public ::testing::TestWithParam<EndingCase> {};

// A connect posted just before the stop (or the release) may be taken by the
// worker after the stop has looked at the connection state. Whichever comes
// first, once Stop or the release has returned true the model is
// disconnected, its threads (worker and receiver) have ended, a 3601 has been
// followed by its 3600, and no callback runs any more.
//
// The race is decided within the worker's wake-up time, a few microseconds
// that differ from machine to machine and build to build: the spin between
// the post and the stop follows it, growing while the stop wins and
// shrinking when the connect wins, so that many lives end close to the
// point where either can win.
TEST_P(StopRightAfterConnect, LeavesNothingConnected) {
  constexpr int kLives = 150;
  ThermalSimulator server;
  ASSERT_TRUE(server.ReplaceCameras({SimCamera(1, "1", "10.0.0.1")}));
  ASSERT_TRUE(server.Start(0));
  std::thread([] {}).join();  // lets the runtime start its helper threads first
  const ProcessResources idle = WaitForResourcesAtMost({~size_t{0}, 1}, seconds(2));
  std::mt19937 random(12345);

  int connectedLives = 0;
  int spinSteps = 0;
  for (int life = 0; life < kLives; ++life) {
    SCOPED_TRACE("life " + std::to_string(life) + ", spin " + std::to_string(spinSteps));
    LifeWatch watch;
    auto owned = std::make_unique<CMetadataModelZoCalorix>();
    CMetadataModelZoCalorix* model = owned.get();
    ASSERT_TRUE(model->SetMdsId(kMdsId));
    ASSERT_TRUE(WriteModelValue(model, "ModelZoCalorixServerPort", std::to_string(server.Port())));
    ASSERT_TRUE(model->AddChannel(kMdsId, 1, "ID_ZOCALORIX_CH"));
    ASSERT_TRUE(WriteChannelValue(model, 1, "ModelZoCalorixCameraIP", "10.0.0.1"));
    ASSERT_TRUE(model->SetStatusCallback(&LifeWatch::OnStatus, &watch));
    ASSERT_TRUE(model->SetDataCallback(&LifeWatch::OnData, &watch));
    ASSERT_TRUE(model->Start());
    // The new worker settles into its wait, so that the post wakes it as a
    // host's post wakes an idle model.
    std::this_thread::sleep_for(milliseconds(2));

    ASSERT_TRUE(model->ConnectServer(false));
    Spin(spinSteps + std::uniform_int_distribution<int>(-spinSteps / 32, spinSteps / 32)(random));
    if (GetParam().ending == Ending::kStop) {
      ASSERT_TRUE(model->Stop());
      watch.End();
      EXPECT_EQ(ReadConnectionState(model), 0) << "the stopped model is still connected";
    } else {
      ASSERT_TRUE(ReleaseModel(owned.release()));
      watch.End();
    }
    // Both threads of the model have been joined: the count returns to the
    // idle one at once (the bound only covers the kernel's bookkeeping).
    const ProcessResources now = WaitForResourcesAtMost({~size_t{0}, idle.threads}, seconds(10));
    EXPECT_LE(now.threads, idle.threads) << "a thread of the model still runs";

    const std::vector<int32_t> codes = watch.Codes();
    EXPECT_TRUE(codes.empty() ||
                codes == std::vector<int32_t>({kStatusConnected, kStatusDisconnected}))
        << "codes: " << ::testing::PrintToString(codes);
    owned.reset();
    EXPECT_EQ(watch.LateCalls(), 0);
    if (!codes.empty()) {
      ++connectedLives;
      spinSteps = spinSteps * 3 / 4;
    } else {
      spinSteps += std::max(1000, spinSteps / 64);
    }
  }
  // Without lives that connected, the loop would have proved nothing.
  EXPECT_GT(connectedLives, 0);
  EXPECT_TRUE(server.WaitForOpenConnections(0, seconds(10)));
}

INSTANTIATE_TEST_SUITE_P(Endings, StopRightAfterConnect,
                         ::testing::Values(EndingCase{"Stop", Ending::kStop},
                                           EndingCase{"Release", Ending::kRelease}),
                         [](const ::testing::TestParamInfo<EndingCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
