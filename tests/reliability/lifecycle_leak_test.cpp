// SPDX-License-Identifier: Apache-2.0
// Many whole lives of a model, as a host lives them through the loaded
// library: create, start, connect, disconnect, stop, release. Afterwards
// the process holds no more threads or descriptors than before, and the
// AddressSanitizer build's leak check finds nothing at exit.
//
// ZOCALORIX_LIFECYCLE_CYCLES sets the number of lives (default 20).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "reliability/host_observer.h"
#include "support/host_values.h"
#include "support/process_resources.h"
#include "support/sim_cameras.h"
#include "tools/simulator/thermal_simulator.h"
#include "zocalorix/plugin_model.h"

namespace {

using std::chrono::seconds;
using zocalorix_sim::ThermalSimulator;

constexpr uint64_t kMdsId = 0x11FE;
constexpr seconds kLiveness(60);

int Cycles() {
  const char* text = std::getenv("ZOCALORIX_LIFECYCLE_CYCLES");
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : 20;
}

class LifecycleLeakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept loaded until the process ends, like a host that loads it once.
    void* handle = dlopen(ZOCALORIX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    create_ = reinterpret_cast<CreatePluginModelFunction>(dlsym(handle, "CreatePluginModel"));
    release_ = reinterpret_cast<ReleasePluginModelFunction>(dlsym(handle, "ReleasePluginModel"));
    ASSERT_NE(create_, nullptr);
    ASSERT_NE(release_, nullptr);

    ASSERT_TRUE(server_.ReplaceCameras(NumberedSimCameras(2)));
    server_.SetCredentials("admin", "secret");
    ASSERT_TRUE(server_.Start(0));
  }

  // One life; false (with a failure recorded) where a step fails.
  bool Live(int cycle) {
    HostObserver observer;
    observer.ExpectMdsId(kMdsId);
    IPluginModel2* model = create_();
    if (model == nullptr) return false;
    bool ok = model->SetMdsId(kMdsId) &&
              WriteModelValues(model, {{"ModelZoCalorixServerPort", std::to_string(server_.Port())},
                                       {"ModelZoCalorixServerPassword", "secret"}}) &&
              model->AddChannel(kMdsId, 7, "ID_ZOCALORIX_CH") &&
              WriteChannelValue(model, 7, "ModelZoCalorixCameraIP", "10.0.0.2") &&
              observer.Attach(model) && model->Start();
    EXPECT_TRUE(ok) << "cycle " << cycle;
    if (ok) {
      ok = ReturnsWithin(kLiveness, "ConnectServer(true)",
                         [&] { return model->ConnectServer(true); });
      EXPECT_TRUE(ok) << "cycle " << cycle;
    }
    if (ok) {
      EXPECT_TRUE(observer.WaitForTransactions(7, 1, seconds(30))) << "cycle " << cycle;
      EXPECT_TRUE(ReturnsWithin(kLiveness, "DisconnectServer(true)",
                                [&] { return model->DisconnectServer(true); }))
          << "cycle " << cycle;
    }
    EXPECT_TRUE(ReturnsWithin(kLiveness, "Stop", [&] { return model->Stop(); }))
        << "cycle " << cycle;
    EXPECT_TRUE(release_(model)) << "cycle " << cycle;
    EXPECT_TRUE(observer.Errors().empty()) << "cycle " << cycle;
    return ok && !::testing::Test::HasFailure();
  }

  ThermalSimulator server_;
  CreatePluginModelFunction create_ = nullptr;
  ReleasePluginModelFunction release_ = nullptr;
};

TEST_F(LifecycleLeakTest, ManyLivesLeaveNothingBehind) {
  // The first life starts the runtime that every later one shares.
  ASSERT_TRUE(Live(0));
  ASSERT_TRUE(server_.WaitForOpenConnections(0, seconds(15)));
  const ProcessResources baseline = WaitForResourcesAtMost(SnapshotResources(), seconds(1));

  const int cycles = Cycles();
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    ASSERT_TRUE(Live(cycle)) << "cycle " << cycle;
  }

  ASSERT_TRUE(server_.WaitForOpenConnections(0, seconds(15)));
  const ProcessResources now = WaitForResourcesAtMost(baseline, seconds(10));
  EXPECT_TRUE(WithinBaseline(now, baseline))
      << "before " << baseline << ", after " << cycles << " lives " << now << "\n"
      << DescribeOpenDescriptors();
  EXPECT_EQ(server_.Stats().unauthorized, 0u);
  RecordProperty("cycles", cycles);
}

}  // namespace
