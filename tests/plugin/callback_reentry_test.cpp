// A host that calls back into the model from inside a callback: calls that
// would have the model's threads wait for themselves are refused at once
// instead of hanging the host.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "support/host_values.h"
#include "support/scripted_model.h"
#include "support/sim_cameras.h"
#include "thermal/metadata_model_zocalorix.h"
#include "tools/simulator/thermal_simulator.h"

namespace {

using std::chrono::seconds;

struct Reentry {
  CMetadataModelBase1* model = nullptr;
  std::promise<void> called;
  std::atomic<bool> once{false};
  bool disconnectResult = true;
  bool stopResult = true;
  bool releaseResult = true;
};

void CallBackIn(Reentry* reentry) {
  if (reentry->once.exchange(true)) return;
  reentry->disconnectResult = reentry->model->DisconnectServer(true);
  reentry->stopResult = reentry->model->Stop();
  reentry->releaseResult = ReleaseModel(reentry->model);
  reentry->called.set_value();
}

void OnStatus(uint64_t, int32_t, void* context) { CallBackIn(static_cast<Reentry*>(context)); }

void OnData(uint64_t, uint64_t, const char*, uint32_t, void* context) {
  CallBackIn(static_cast<Reentry*>(context));
}

TEST(CallbackReentry, WaitingCallsFromTheStatusCallbackAreRefused) {
  ScriptedModel model;
  Reentry reentry;
  reentry.model = &model;
  std::future<void> called = reentry.called.get_future();
  ASSERT_TRUE(model.SetStatusCallback(&OnStatus, &reentry));
  ASSERT_TRUE(model.Start());
  ASSERT_TRUE(model.ConnectServer(false));
  ASSERT_EQ(called.wait_for(seconds(30)), std::future_status::ready) << "the callback hung";
  EXPECT_FALSE(reentry.disconnectResult);
  EXPECT_FALSE(reentry.stopResult);
  EXPECT_FALSE(reentry.releaseResult);
  // From the host's own thread the same calls work.
  EXPECT_TRUE(model.DisconnectServer(true));
  EXPECT_TRUE(model.Stop());
}

TEST(CallbackReentry, WaitingCallsFromTheDataCallbackAreRefused) {
  zocalorix_sim::ThermalSimulator server;
  ASSERT_TRUE(server.ReplaceCameras({SimCamera(1, "1", "10.0.0.1")}));
  ASSERT_TRUE(server.Start(0));

  CMetadataModelZoCalorix model;
  Reentry reentry;
  reentry.model = &model;
  std::future<void> called = reentry.called.get_future();
  ASSERT_TRUE(WriteModelValue(&model, "ModelZoCalorixServerPort", std::to_string(server.Port())));
  ASSERT_TRUE(model.AddChannel(0, 1, "ID_ZOCALORIX_CH"));
  ASSERT_TRUE(WriteChannelValue(&model, 1, "ModelZoCalorixCameraIP", "10.0.0.1"));
  ASSERT_TRUE(model.SetDataCallback(&OnData, &reentry));
  ASSERT_TRUE(model.Start());
  ASSERT_TRUE(model.ConnectServer(true));
  ASSERT_EQ(called.wait_for(seconds(30)), std::future_status::ready) << "the callback hung";
  EXPECT_FALSE(reentry.disconnectResult);
  EXPECT_FALSE(reentry.stopResult);
  EXPECT_FALSE(reentry.releaseResult);
  EXPECT_TRUE(model.Stop());
}

}  // namespace
