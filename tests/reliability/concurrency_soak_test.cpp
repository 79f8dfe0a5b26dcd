// SPDX-License-Identifier: Apache-2.0
// Eight host threads change channels and server settings as fast as they
// can while the model polls sixteen cameras. No data race (the
// ThreadSanitizer build), no deadlock (every thread and every Stop returns
// within a bound), every transaction well formed, and every transaction
// made from one whole setting of its channel: the keyword names the setting
// ("g=<generation>"), and the camera, the limit and the scale must all be
// that setting's.
//
// ZOCALORIX_SOAK_SECONDS sets how long the threads run (default 4).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "reliability/host_observer.h"
#include "reliability/observed_model.h"
#include "support/host_values.h"
#include "support/sim_cameras.h"
#include "thermal/metadata_model_zocalorix.h"
#include "tools/simulator/thermal_simulator.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr uint64_t kMdsId = 0x50A4;
constexpr int kCameras = 16;
constexpr int kHostThreads = 8;
constexpr int kChannelsPerThread = 8;  // 64 channels, the channel type's maximum

int SoakSeconds() {
  const char* text = std::getenv("ZOCALORIX_SOAK_SECONDS");
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : 4;
}

std::string CameraIp(int number) { return "10.0.1." + std::to_string(number); }

// One setting of one channel, as a host thread wrote it.
struct ChannelSetting {
  uint64_t channelId = 0;
  std::string cameraIp;
  bool fahrenheit = false;
};

// Every setting ever written, by generation. A generation is recorded
// before the setting reaches the model, so a transaction made from it always
// finds it here.
class SettingLog {
 public:
  uint64_t Record(uint64_t channelId, const std::string& cameraIp, bool fahrenheit) {
    std::lock_guard<std::mutex> guard(mutex_);
    const uint64_t generation = ++lastGeneration_;
    settings_[generation] = {channelId, cameraIp, fahrenheit};
    return generation;
  }

  // Empty when `t` is consistent with the one setting its keyword names.
  std::string Check(uint64_t channelId, const ParsedTransaction& t) const {
    if (!t.hasKeyword) return "no keyword although the limit is below every reading";
    if (t.keyword.compare(0, 2, "g=") != 0) return "keyword of no setting";
    const uint64_t generation = std::strtoull(t.keyword.c_str() + 2, nullptr, 10);
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = settings_.find(generation);
    if (it == settings_.end()) return "unknown generation";
    const ChannelSetting& s = it->second;
    if (s.channelId != channelId) return "setting of another channel";
    if (t.camIp != s.cameraIp) return "camera of another setting";
    if (t.ulimit != "-" + std::to_string(generation) + ".0") return "limit of another setting";
    // The simulator reads 36.6 degrees Celsius: 97.88 in Fahrenheit.
    if (t.max != (s.fahrenheit ? "97.9" : "36.6")) return "scale of another setting";
    return std::string();
  }

 private:
  mutable std::mutex mutex_;
  uint64_t lastGeneration_ = 0;
  std::map<uint64_t, ChannelSetting> settings_;
};

// Standard output goes to /dev/null while the object lives: the channel
// registry prints a line for every channel added, thousands a second here,
// which would only bury the test's own report.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      close(null);
    }
  }
  ~QuietStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
  }

 private:
  int saved_ = -1;
};

class ConcurrencySoakTest : public ObservedModelTest<::testing::Test> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ReplaceCameras(NumberedSimCameras(kCameras, "10.0.1.")));
    // Any user is let in: the threads rewrite the user name all the time.
    server_.DisableAuthCheck();
    ASSERT_TRUE(server_.Start(0));

    observer_.SetCheck([this](uint64_t channelId, const ParsedTransaction& t) {
      return settings_.Check(channelId, t);
    });
    ASSERT_NO_FATAL_FAILURE(CreateObservedModel(kMdsId));
    ASSERT_TRUE(SetServerSettings("admin"));
    ASSERT_TRUE(model_->Start());
  }

  bool SetServerSettings(const std::string& user) {
    return WriteModelValues(model_.get(),
                            {
                                {"ModelZoCalorixServerIP", "127.0.0.1"},
                                {"ModelZoCalorixServerPort", std::to_string(server_.Port())},
                                {"ModelZoCalorixServerUsername", user},
                                {"ModelZoCalorixServerPassword", ""},
                            });
  }

  // A new setting for `channelId`: all four values in one call, so the
  // model sees them change together.
  bool Reconfigure(uint64_t channelId, std::mt19937& random) {
    const std::string ip = CameraIp(1 + random() % kCameras);
    const bool fahrenheit = random() % 2 == 0;
    const uint64_t generation = settings_.Record(channelId, ip, fahrenheit);
    return WriteChannelValues(
        model_.get(), channelId,
        {
            {"ModelZoCalorixCameraIP", ip},
            {"ModelZoCalorixTemperatureUpperLimit", "-" + std::to_string(generation)},
            {"ModelZoCalorixExceedUpperLimitKeyword", "g=" + std::to_string(generation)},
            {"ModelZoCalorixTemperatureScale",
             fahrenheit ? "ModelZoCalorixFahrenheit" : "ModelZoCalorixCelsius"},
        });
  }

  // One host thread: its own channels, changed at random until `deadline`.
  // Returns the number of operations that failed unexpectedly.
  int HostThread(int index, std::chrono::steady_clock::time_point deadline) {
    std::mt19937 random(1000 + index);
    std::vector<uint64_t> ids;
    std::vector<bool> present;
    int failures = 0;
    for (int i = 0; i < kChannelsPerThread; ++i) {
      const uint64_t id = static_cast<uint64_t>(index * kChannelsPerThread + i + 1);
      ids.push_back(id);
      present.push_back(true);
      if (!model_->AddChannel(kMdsId, id, "ID_ZOCALORIX_CH")) ++failures;
      if (!Reconfigure(id, random)) ++failures;
    }
    while (std::chrono::steady_clock::now() < deadline) {
      const size_t i = random() % ids.size();
      const uint64_t id = ids[i];
      switch (random() % 8) {
        case 0:  // remove, or add back with the template's values
          if (present[i]) {
            if (!model_->RemoveChannel(kMdsId, id)) ++failures;
          } else if (!model_->AddChannel(kMdsId, id, "ID_ZOCALORIX_CH")) {
            ++failures;
          }
          present[i] = !present[i];
          break;
        case 1:
        case 2:
          if (present[i] && !model_->SetChannelEnabled(id, random() % 2)) ++failures;
          break;
        case 3:
        case 4:
        case 5:
          if (present[i] && !Reconfigure(id, random)) ++failures;
          break;
        case 6: {
          if (!SetServerSettings(random() % 2 ? "admin" : "operator")) ++failures;
          int32_t count = 0;
          if (!model_->GetPropertyValueCount(&count)) ++failures;
          std::vector<NameValue> values(count);
          if (!model_->GetPropertyValues(values.data())) ++failures;
          break;
        }
        default: {
          int32_t count = 0;
          model_->GetChannelCount(kMdsId, &count);
          if (present[i] && model_->GetChannelPropertyCount(id, &count) && count > 0) {
            std::vector<NameValue> values(count);
            model_->GetChannelPropertyValues(id, values.data(), count);
          }
          break;
        }
      }
    }
    return failures;
  }

  SettingLog settings_;
};

TEST_F(ConcurrencySoakTest, HostThreadsChangeEverythingWhileTheModelPolls) {
  ASSERT_TRUE(ConnectModel());
  const seconds duration(SoakSeconds());
  const auto deadline = std::chrono::steady_clock::now() + duration;

  std::vector<std::future<int>> threads;
  QuietStdout quiet;
  for (int index = 0; index < kHostThreads; ++index) {
    threads.push_back(std::async(std::launch::async,
                                 [this, index, deadline] { return HostThread(index, deadline); }));
  }
  // The connection itself is renewed while the threads run: each connect
  // reads the server settings that the threads keep rewriting.
  int reconnects = 0;
  while (std::chrono::steady_clock::now() + seconds(3) < deadline) {
    ASSERT_TRUE(ReturnsWithin(kLiveness, "DisconnectServer(true)",
                              [&] { return model_->DisconnectServer(true); }));
    EXPECT_TRUE(ConnectModel());
    ++reconnects;
    observer_.WaitForTotal(observer_.TotalTransactions() + kCameras, seconds(3));
  }

  int failures = 0;
  for (std::future<int>& thread : threads) {
    ASSERT_EQ(thread.wait_for(duration + kLiveness), std::future_status::ready)
        << "a host thread is stuck";
    failures += thread.get();
  }
  EXPECT_EQ(failures, 0);

  EXPECT_TRUE(observer_.WaitForTotal(observer_.TotalTransactions() + 1, seconds(30)));
  EXPECT_TRUE(StopModel());

  EXPECT_GT(observer_.TotalTransactions(), 0u);
  const std::vector<std::string> errors = observer_.Errors();
  EXPECT_TRUE(errors.empty()) << errors.size() << " bad transactions, the first: " << errors[0];
  RecordProperty("transactions", std::to_string(observer_.TotalTransactions()));
  RecordProperty("reconnects", std::to_string(reconnects));
}

}  // namespace
