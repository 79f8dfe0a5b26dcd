// SPDX-License-Identifier: Apache-2.0
// A host that calls back into the model from inside a callback: calls that
// would have the model's threads wait for themselves are refused at once
// instead of hanging the host. And the two callbacks, each under a lock of
// its own: a slow one of one kind does not hold up the other kind, a Set from
// a host thread waits only for a call of its own kind, and a Set from inside
// a callback waits for none.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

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

// A model connected to a stand-in server with one camera, bound to channel 1,
// whose transactions come every polling cycle.
class ServedModel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ReplaceCameras({SimCamera(1, "1", "10.0.0.1")}));
    ASSERT_TRUE(server_.Start(0));
    ASSERT_TRUE(
        WriteModelValue(&model_, "ModelZoCalorixServerPort", std::to_string(server_.Port())));
    ASSERT_TRUE(model_.AddChannel(0, 1, "ID_ZOCALORIX_CH"));
    ASSERT_TRUE(WriteChannelValue(&model_, 1, "ModelZoCalorixCameraIP", "10.0.0.1"));
  }
  // Each test stops the model itself, before its host's callbacks go.
  void TearDown() override { EXPECT_TRUE(model_.Stop()); }

  zocalorix_sim::ThermalSimulator server_;
  CMetadataModelZoCalorix model_;
};

using Clock = std::chrono::steady_clock;

// A status callback that takes 2 s over the connect report, and the time of
// the first transaction.
struct SlowStatus {
  std::atomic<bool> statusReturned{false};
  std::atomic<bool> transactionWhileStatusRan{false};
  std::promise<void> firstTransaction;
  std::atomic<bool> once{false};

  static void OnStatus(uint64_t, int32_t code, void* context) {
    auto* self = static_cast<SlowStatus*>(context);
    if (code != kStatusConnected) return;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    self->statusReturned.store(true);
  }
  static void OnData(uint64_t, uint64_t, const char*, uint32_t, void* context) {
    auto* self = static_cast<SlowStatus*>(context);
    if (self->once.exchange(true)) return;
    self->transactionWhileStatusRan.store(!self->statusReturned.load());
    self->firstTransaction.set_value();
  }
};

TEST_F(ServedModel, SlowStatusCallbackDoesNotDelayTransactions) {
  SlowStatus host;
  std::future<void> first = host.firstTransaction.get_future();
  ASSERT_TRUE(model_.SetStatusCallback(&SlowStatus::OnStatus, &host));
  ASSERT_TRUE(model_.SetDataCallback(&SlowStatus::OnData, &host));
  ASSERT_TRUE(model_.Start());
  // The report of 3601 comes right after the receiver has begun polling; its
  // first reading arrives within a request.
  ASSERT_TRUE(model_.ConnectServer(true));
  ASSERT_EQ(first.wait_for(seconds(30)), std::future_status::ready);
  EXPECT_TRUE(host.transactionWhileStatusRan.load())
      << "the first transaction waited for the status callback";
  EXPECT_TRUE(model_.Stop());  // before `host` goes
}

// Both callbacks inside at once, each replacing the other's registration.
struct Crossed {
  CMetadataModelBase1* model = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  bool statusInside = false;
  bool dataInside = false;
  bool statusSetReturned = false;
  bool dataSetReturned = false;
  std::atomic<bool> dataOnce{false};
  std::atomic<int> laterStatus{0};
  std::atomic<int> laterData{0};

  // Marks this side inside and waits (bounded) for the other side.
  bool Meet(bool Crossed::*mine, bool Crossed::*other) {
    std::unique_lock<std::mutex> lock(mutex);
    this->*mine = true;
    changed.notify_all();
    return changed.wait_for(lock, seconds(30), [&] { return this->*other; });
  }
  void Returned(bool Crossed::*flag) {
    std::lock_guard<std::mutex> guard(mutex);
    this->*flag = true;
    changed.notify_all();
  }
  bool WaitBothReturned() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, seconds(30),
                            [&] { return statusSetReturned && dataSetReturned; });
  }

  static void OnStatus(uint64_t, int32_t code, void* context) {
    auto* self = static_cast<Crossed*>(context);
    if (code != kStatusConnected) return;
    if (!self->Meet(&Crossed::statusInside, &Crossed::dataInside)) return;
    self->model->SetDataCallback(&Crossed::LaterData, self);
    self->Returned(&Crossed::statusSetReturned);
  }
  static void OnData(uint64_t, uint64_t, const char*, uint32_t, void* context) {
    auto* self = static_cast<Crossed*>(context);
    if (self->dataOnce.exchange(true)) return;
    if (!self->Meet(&Crossed::dataInside, &Crossed::statusInside)) return;
    self->model->SetStatusCallback(&Crossed::LaterStatus, self);
    self->Returned(&Crossed::dataSetReturned);
  }
  static void LaterStatus(uint64_t, int32_t, void* context) {
    auto* self = static_cast<Crossed*>(context);
    std::lock_guard<std::mutex> guard(self->mutex);
    self->laterStatus.fetch_add(1);
    self->changed.notify_all();
  }
  // The worker reports a state change after it has completed the request,
  // so the report may come after DisconnectServer(true) has returned.
  bool WaitLaterStatus() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, seconds(30), [&] { return laterStatus.load() > 0; });
  }
  static void LaterData(uint64_t, uint64_t, const char*, uint32_t, void* context) {
    static_cast<Crossed*>(context)->laterData.fetch_add(1);
  }
};

TEST_F(ServedModel, CrossedSetCallsFromInsideBothCallbacksReturn) {
  Crossed host;
  host.model = &model_;
  ASSERT_TRUE(model_.SetStatusCallback(&Crossed::OnStatus, &host));
  ASSERT_TRUE(model_.SetDataCallback(&Crossed::OnData, &host));
  ASSERT_TRUE(model_.Start());
  ASSERT_TRUE(model_.ConnectServer(false));
  ASSERT_TRUE(host.WaitBothReturned())
      << "status inside: " << host.statusInside << ", data inside: " << host.dataInside;

  // Both replacements took effect: the new data callback gets the next
  // readings, the new status callback the disconnect.
  const uint64_t served = server_.Stats().status_requests;
  ASSERT_TRUE(server_.WaitForStatusRequests("1", served + 2, seconds(30)));
  ASSERT_TRUE(model_.DisconnectServer(true));
  EXPECT_GT(host.laterData.load(), 0);
  ASSERT_TRUE(host.WaitLaterStatus()) << "the disconnect reached the new status callback";
  EXPECT_TRUE(model_.Stop());
  EXPECT_EQ(host.laterStatus.load(), 1);  // stopped before `host` goes
}

// A status callback held inside until the test lets it go.
struct HeldStatus {
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool released = false;

  static void OnStatus(uint64_t, int32_t, void* context) {
    auto* self = static_cast<HeldStatus*>(context);
    std::unique_lock<std::mutex> lock(self->mutex);
    self->inside = true;
    self->changed.notify_all();
    self->changed.wait_for(lock, seconds(60), [&] { return self->released; });
  }
  bool WaitInside() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, seconds(30), [&] { return inside; });
  }
  void Release() {
    std::lock_guard<std::mutex> guard(mutex);
    released = true;
    changed.notify_all();
  }
};

void IgnoreData(uint64_t, uint64_t, const char*, uint32_t, void*) {}
void IgnoreStatus(uint64_t, int32_t, void*) {}

TEST(CallbackLocks, HostSetWaitsOnlyForACallOfItsOwnKind) {
  ScriptedModel model;
  HeldStatus held;
  int context = 0;
  ASSERT_TRUE(model.SetStatusCallback(&HeldStatus::OnStatus, &held));
  ASSERT_TRUE(model.Start());
  ASSERT_TRUE(model.ConnectServer(false));
  ASSERT_TRUE(held.WaitInside());

  // The data registration is not held up by the status call in progress.
  auto setData =
      std::async(std::launch::async, [&] { return model.SetDataCallback(&IgnoreData, &context); });
  ASSERT_EQ(setData.wait_for(seconds(30)), std::future_status::ready)
      << "SetDataCallback waited for the status callback";
  EXPECT_TRUE(setData.get());

  // The status registration is: its caller may free the old context once it
  // has returned, so it returns only after the old callback has.
  std::atomic<bool> setStatusReturned{false};
  auto setStatus = std::async(std::launch::async, [&] {
    const bool result = model.SetStatusCallback(&IgnoreStatus, nullptr);
    setStatusReturned.store(true);
    return result;
  });
  EXPECT_EQ(setStatus.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_FALSE(setStatusReturned.load()) << "SetStatusCallback returned during the old call";
  held.Release();
  ASSERT_EQ(setStatus.wait_for(seconds(30)), std::future_status::ready);
  EXPECT_TRUE(setStatus.get());
  EXPECT_TRUE(model.Stop());
}

}  // namespace
