// SPDX-License-Identifier: Apache-2.0
// The order in which a host learns of a connection: its 3601 call begins
// before its first transaction, the transaction does not wait for the 3601
// call to return, and 3600 comes after the last transaction. A connect hook
// that lingers after the receiver's first reading is ready makes the race
// certain: the reading is there long before the worker reports 3601.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "support/host_values.h"
#include "support/sim_cameras.h"
#include "thermal/metadata_model_zocalorix.h"
#include "tools/simulator/thermal_simulator.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using zocalorix_sim::ThermalSimulator;

constexpr uint64_t kMdsId = 0x601;

// What the host sees, in order: "3601", "data", "3600". The 3601 call
// blocks until a transaction has arrived (at most `holdStatus`), to show
// that transactions do not wait for it to return.
class OrderRecorder {
 public:
  static void OnStatus(uint64_t, int32_t code, void* context) {
    auto* self = static_cast<OrderRecorder*>(context);
    std::unique_lock<std::mutex> lock(self->mutex_);
    self->events_.push_back(std::to_string(code));
    self->changed_.notify_all();
    if (code != kStatusConnected) return;
    self->dataDuringStatus_ =
        self->changed_.wait_for(lock, self->holdStatus_, [self] { return self->data_ > 0; });
    self->connectedReturned_ = true;
    self->changed_.notify_all();
  }
  static void OnData(uint64_t, uint64_t, const char*, uint32_t, void* context) {
    auto* self = static_cast<OrderRecorder*>(context);
    std::unique_lock<std::mutex> lock(self->mutex_);
    // The gate opens as the worker makes the 3601 call, so on a loaded
    // machine a transaction may reach this point a moment before that call
    // reaches OnStatus. Once the connect hook has returned, that is the 3601
    // call under way; a transaction before then came through no gate.
    if (self->hookReturned_) {
      self->changed_.wait_for(lock, self->holdStatus_, [self] {
        return std::find(self->events_.begin(), self->events_.end(), "3601") != self->events_.end();
      });
    }
    if (self->events_.empty() || self->events_.back() != "data") self->events_.push_back("data");
    ++self->data_;
    self->changed_.notify_all();
  }
  // Called by the connect hook as it returns true.
  void HookReturned() {
    std::lock_guard<std::mutex> guard(mutex_);
    hookReturned_ = true;
  }
  // Waits until a transaction has arrived; false after `bound`.
  bool WaitForData(milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return data_ > 0; });
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }
  // Waits until the 3601 call has returned, then tells whether a
  // transaction came while it was held; false if it did not return in time.
  bool DataDuringStatus(milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return connectedReturned_; }) &&
           dataDuringStatus_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  int data_ = 0;
  bool hookReturned_ = false;
  bool dataDuringStatus_ = false;
  bool connectedReturned_ = false;
  const milliseconds holdStatus_{10000};
};

enum class Linger { kThenConnect, kThenStopTheReceiver };

// A thermal model whose connect hook returns only after the receiver's
// first reading has reached the model and a transaction had every chance
// to reach the host. Meanwhile it checks that a host's SetDataCallback does
// not wait for the held transaction, and, for kThenStopTheReceiver, stops
// the receiver (which must not wait for it either) and fails the connect.
class LingeringModel : public CMetadataModelZoCalorix {
 public:
  LingeringModel(Linger linger, OrderRecorder* host) : linger_(linger), host_(host) {}

  bool OnConnect() override {
    if (!CMetadataModelZoCalorix::OnConnect()) return false;
    if (!lingered_) {
      lingered_ = true;
      reachedModel_ = WaitForReading(seconds(10));
      // Without a gate the transaction reaches the host now.
      host_->WaitForData(milliseconds(1500));
      auto replace = std::async(std::launch::async,
                                [this] { return SetDataCallback(&OrderRecorder::OnData, host_); });
      setReturned_ = replace.wait_for(seconds(10)) == std::future_status::ready;
      if (linger_ == Linger::kThenStopTheReceiver) {
        auto stop = std::async(std::launch::async, [this] { return OnDisconnect(); });
        stopReturned_ = stop.wait_for(seconds(10)) == std::future_status::ready;
        return false;
      }
    }
    host_->HookReturned();
    return true;
  }
  void OnReceiveData(const char* text, uint32_t length) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      reading_ = true;
      changed_.notify_all();
    }
    CMetadataModelZoCalorix::OnReceiveData(text, length);
  }

  bool reachedModel_ = false;  // worker thread only until the connect returns
  bool setReturned_ = false;
  bool stopReturned_ = false;

 private:
  bool WaitForReading(milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return reading_; });
  }

  const Linger linger_;
  OrderRecorder* const host_;
  bool lingered_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reading_ = false;
};

struct OrderCase {
  const char* name;
  Linger linger;
  bool connects;
  std::vector<std::string> events;  // what the host sees
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class ConnectionOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ConnectionOrder, HostLearnsOfTheConnectionBeforeItsData) {
  const OrderCase& c = GetParam();
  ThermalSimulator server;
  ASSERT_TRUE(server.ReplaceCameras({SimCamera(1, "1", "10.0.0.1")}));
  ASSERT_TRUE(server.Start(0));
  OrderRecorder host;
  LingeringModel model(c.linger, &host);
  ASSERT_TRUE(model.SetMdsId(kMdsId));
  ASSERT_TRUE(WriteModelValue(&model, "ModelZoCalorixServerPort", std::to_string(server.Port())));
  ASSERT_TRUE(model.AddChannel(kMdsId, 1, "ID_ZOCALORIX_CH"));
  ASSERT_TRUE(WriteChannelValue(&model, 1, "ModelZoCalorixCameraIP", "10.0.0.1"));
  ASSERT_TRUE(model.SetDataCallback(&OrderRecorder::OnData, &host));
  ASSERT_TRUE(model.SetStatusCallback(&OrderRecorder::OnStatus, &host));
  ASSERT_TRUE(model.Start());

  EXPECT_EQ(model.ConnectServer(true), c.connects) << c.name;
  EXPECT_TRUE(model.reachedModel_) << c.name << ": the first reading never reached the model";
  EXPECT_TRUE(model.setReturned_) << c.name << ": SetDataCallback waited for a held transaction";
  if (c.connects) {
    EXPECT_TRUE(host.DataDuringStatus(seconds(20)))
        << c.name << ": transactions waited for 3601 to return";
    ASSERT_TRUE(model.DisconnectServer(true)) << c.name;
  } else {
    EXPECT_TRUE(model.stopReturned_) << c.name << ": the receiver's stop waited for 3601";
    EXPECT_EQ(ReadConnectionState(&model), 0) << c.name;
  }
  EXPECT_TRUE(model.Stop()) << c.name;
  EXPECT_EQ(host.Events(), c.events) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Lingers, ConnectionOrder,
    ::testing::Values(
        OrderCase{"ThenConnect", Linger::kThenConnect, true, {"3601", "data", "3600"}},
        OrderCase{"ThenStopTheReceiver", Linger::kThenStopTheReceiver, false, {}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

}  // namespace
