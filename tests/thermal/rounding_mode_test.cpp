// SPDX-License-Identifier: Apache-2.0
// Transactions do not follow the floating-point rounding mode of the host:
// a model started from a thread that rounds downward or upward, and one
// whose data callback leaves its thread rounding downward, deliver the same
// transactions as one started in the default mode, for readings and limits
// whose last bit the mode would decide.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfenv>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/host_values.h"
#include "support/loopback_peer.h"
#include "thermal/metadata_model_zocalorix.h"

namespace {

using Peer = LoopbackPeer;
using ::testing::ElementsAreArray;

constexpr uint64_t kMdsId = 0x27;

// Served in this order, one per status request; the last one then repeats.
// Each is a decimal whose nearest double a directed rounding moves by one
// bit, to a side that changes a one-decimal text or a comparison.
const char* const kReadings[] = {"37.45", "36.51", "36.55"};

// Channels bound to the one camera: limits equal to a reading, as the
// reading itself or after the Fahrenheit conversion.
struct ChannelSetup {
  uint64_t id;
  ValuePairs values;
};
std::vector<ChannelSetup> Channels() {
  const std::pair<std::string, std::string> camera = {"ModelZoCalorixCameraIP", "10.0.0.1"};
  const std::pair<std::string, std::string> fahrenheit = {"ModelZoCalorixTemperatureScale",
                                                          "ModelZoCalorixFahrenheit"};
  auto limit = [](const char* text) {
    return std::pair<std::string, std::string>{"ModelZoCalorixTemperatureUpperLimit", text};
  };
  return {{1, {camera}},
          {2, {camera, limit("37.45")}},
          {3, {camera, limit("36.51")}},
          {4, {camera, fahrenheit, limit("99.41")}},
          {5, {camera, fahrenheit, limit("97.718")}}};
}

// The transactions of the default mode, channel by channel for each reading.
std::vector<std::string> Expected() {
  auto transaction = [](const char* max, const char* limit, bool alarm) {
    return std::string("<TRANSACTION_START>\r\ncam_ip=10.0.0.1\r\nmax=") + max +
           "\r\nulimit=" + limit + "\r\n" + (alarm ? "exceed_ulimit=1\r\n" : "") +
           "<TRANSACTION_END>\r\n";
  };
  return {
      // 37.45
      transaction("37.5", "37.5", false),
      transaction("37.5", "37.5", true),
      transaction("37.5", "36.5", true),
      transaction("99.4", "99.4", true),
      transaction("99.4", "97.7", true),
      // 36.51
      transaction("36.5", "37.5", false),
      transaction("36.5", "37.5", false),
      transaction("36.5", "36.5", true),
      transaction("97.7", "99.4", false),
      transaction("97.7", "97.7", true),
      // 36.55
      transaction("36.5", "37.5", false),
      transaction("36.5", "37.5", false),
      transaction("36.5", "36.5", true),
      transaction("97.8", "99.4", false),
      transaction("97.8", "97.7", true),
  };
}

struct ModeCase {
  const char* name;
  int hostMode;             // of the thread that starts and connects the model
  bool callbackRoundsDown;  // the data callback leaves FE_DOWNWARD behind
};

// The transactions in arrival order, until there are `wanted`.
class Collector {
 public:
  Collector(size_t wanted, bool roundDown) : wanted_(wanted), roundDown_(roundDown) {}

  static void OnData(uint64_t, uint64_t, const char* text, uint32_t, void* context) {
    Collector* self = static_cast<Collector*>(context);
    {
      std::lock_guard<std::mutex> guard(self->mutex_);
      if (self->texts_.size() < self->wanted_) self->texts_.push_back(text);
    }
    self->changed_.notify_all();
    if (self->roundDown_) std::fesetround(FE_DOWNWARD);
  }
  bool WaitForAll(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return texts_.size() >= wanted_; });
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> guard(mutex_);
    return texts_;
  }

 private:
  const size_t wanted_;
  const bool roundDown_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
};

// One model's life against its own scripted server, on a host thread in
// `c.hostMode`: the texts of the first readings.
std::vector<std::string> RunModel(const ModeCase& c) {
  const std::string list =
      "HTTP/1.0 200 OK\r\n\r\ncamera_number=1\r\ncamera1_id=1\r\ncamera1_ip=10.0.0.1\r\n"
      "camera1_is_thermal=1\r\n\r\n";
  std::vector<Peer::Script> scripts = {{Peer::AwaitRequest(), Peer::Send(list)}};
  for (const char* reading : kReadings) {
    scripts.push_back({Peer::AwaitRequest(),
                       Peer::Send(std::string("HTTP/1.0 200 OK\r\n\r\nmax_temperature=") + reading +
                                  "\r\nmin_temperature=30.0\r\nht_is_alarm=0\r\n\r\n")});
  }
  Peer peer(scripts);
  if (!peer.ok()) return {"no loopback port"};
  const std::vector<ChannelSetup> channels = Channels();
  Collector collector(channels.size() * (sizeof(kReadings) / sizeof(kReadings[0])),
                      c.callbackRoundsDown);
  CMetadataModelZoCalorix model;
  model.SetMdsId(kMdsId);
  WriteModelValue(&model, "ModelZoCalorixServerPort", std::to_string(peer.port()));
  for (const ChannelSetup& channel : channels) {
    model.AddChannel(kMdsId, channel.id, "ID_ZOCALORIX_CH");
    WriteChannelValues(&model, channel.id, channel.values);
  }
  model.SetDataCallback(&Collector::OnData, &collector);

  std::thread host([&] {
    std::fesetround(c.hostMode);
    if (model.Start() && model.ConnectServer(true)) {
      collector.WaitForAll(std::chrono::seconds(30));
    }
    model.Stop();
    std::fesetround(FE_TONEAREST);
  });
  host.join();
  return collector.Texts();
}

TEST(RoundingMode, TransactionsAreTheSameWhateverTheHostsMode) {
  const ModeCase cases[] = {
      {"default", FE_TONEAREST, false},
      {"started rounding downward", FE_DOWNWARD, false},
      {"started rounding upward", FE_UPWARD, false},
      {"a data callback that leaves its thread rounding downward", FE_TONEAREST, true},
  };
  std::vector<std::vector<std::string>> results(sizeof(cases) / sizeof(cases[0]));
  std::vector<std::thread> runs;
  for (size_t i = 0; i < results.size(); ++i) {
    runs.emplace_back([&, i] { results[i] = RunModel(cases[i]); });
  }
  for (std::thread& run : runs) run.join();
  const std::vector<std::string> expected = Expected();
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_THAT(results[i], ElementsAreArray(expected)) << cases[i].name;
  }
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

}  // namespace
