// SPDX-License-Identifier: Apache-2.0
// Running out of memory, injected: this executable replaces the global
// allocation functions with ones that fail on demand, either the n-th
// allocation of the calling thread from now on or the n-th of one chosen
// thread. Each operation is run with its first allocation failing, then its
// second, and so on until it needs no more than were allowed: every run must
// end in a plain false (never an exception into the host), change nothing
// that the operation promises to keep, hand nothing out, and leave a trace;
// the model's threads go on working.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "reliability/host_observer.h"
#include "support/debug_capture.h"
#include "support/host_values.h"
#include "support/sim_cameras.h"
#include "thermal/metadata_model_zocalorix.h"
#include "tools/simulator/thermal_simulator.h"

namespace {

// How many allocations the calling thread may still make before one fails;
// negative: none fails. The failing one disarms, so one run fails once.
thread_local long tAllowed = -1;
thread_local bool tFailed = false;

// The same for one chosen thread, armed from another.
std::atomic<uint32_t> gTargetThread{0};
std::atomic<long> gTargetAllowed{-1};
std::atomic<bool> gTargetFailed{false};

bool ShouldFail() {
  if (tAllowed >= 0) {
    if (tAllowed-- == 0) {
      tFailed = true;
      return true;
    }
  }
  const uint32_t target = gTargetThread.load(std::memory_order_relaxed);
  if (target != 0 && target == static_cast<uint32_t>(syscall(SYS_gettid))) {
    if (gTargetAllowed.fetch_sub(1) == 0) {
      gTargetThread.store(0);
      gTargetFailed.store(true);
      return true;
    }
  }
  return false;
}

void* Allocate(std::size_t size) {
  if (ShouldFail()) throw std::bad_alloc();
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void* AllocateOrNull(std::size_t size) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace {

using std::chrono::seconds;

constexpr uint64_t kMdsId = 0x77;
constexpr long kMaxAllocations = 2000;

// Arms the calling thread for one run: its allocation number `allowed`
// (from 0) fails.
void FailAfter(long allowed) {
  tFailed = false;
  tAllowed = allowed;
}
// Disarms; whether an allocation failed in the run.
bool Disarm() {
  tAllowed = -1;
  return tFailed;
}

// What a host can read of the model's channels and settings.
std::string Snapshot(IPluginModel2* model) {
  std::string text;
  int32_t count = 0;
  model->GetChannelCount(kMdsId, &count);
  text += "channels=" + std::to_string(count) + ";";
  for (int32_t i = 0; i < count; ++i) {
    uint64_t id = 0;
    char source[65] = {};
    model->GetChannelId(kMdsId, static_cast<uint32_t>(i), &id);
    model->GetChannelSource(id, source);
    text += std::to_string(id) + ":" + source + "{";
    for (const ValuePair& pair : ReadChannelValues(model, id)) {
      text += pair.first + "=" + pair.second + ",";
    }
    text += "}";
  }
  for (const ValuePair& pair : ReadModelValues(model)) text += pair.first + "=" + pair.second + ";";
  return text;
}

struct OperationCase {
  const char* name;
  // Runs the operation; its result.
  std::function<bool(CMetadataModelZoCalorix&)> run;
  // Whether a refused run must leave everything a host can read unchanged.
  bool keepsState;
};

class AllocationFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(model_.SetMdsId(kMdsId));
    ASSERT_TRUE(model_.AddChannel(kMdsId, 1, "ID_ZOCALORIX_CH"));
    ASSERT_TRUE(WriteChannelValue(&model_, 1, "ModelZoCalorixCameraIP", "10.0.0.1"));
  }
  CMetadataModelZoCalorix model_;
};

TEST_F(AllocationFailure, EveryInterfaceOperationAnswersFalse) {
  const std::vector<NameValue> channelValues = ToNameValues({
      {"ModelZoCalorixCameraIP", "10.0.0.2"},
      {"ModelZoCalorixTemperatureUpperLimit", "38.0"},
      {"ModelZoCalorixExceedUpperLimitKeyword", "fever_keyword_long"},
      {"ModelZoCalorixTemperatureScale", "ModelZoCalorixFahrenheit"},
  });
  const std::vector<NameValue> serverValues =
      ToNameValues({{"ModelZoCalorixServerUsername", "a-user-name-of-some-length"},
                    {"ModelZoCalorixServerPort", "8080"}});
  PropertyRecord* records = nullptr;
  SourcePropertyGroup* groups = nullptr;
  ChannelTypeDetails* details = nullptr;
  int32_t count = 0;
  uint32_t unsignedCount = 0;
  std::vector<NameValue> values(16);
  char text[257] = {};

  const std::vector<OperationCase> cases = {
      {"AddChannel", [](auto& m) { return m.AddChannel(kMdsId, 2, "ID_ZOCALORIX_CH"); }, true},
      {"AddChannel(child)", [](auto& m) { return m.AddChannel(1, 3, "ID_ZOCALORIX_CH"); }, true},
      {"SetChannelSource",
       [](auto& m) { return m.SetChannelSource(1, "A_SOURCE_TEXT_LONGER_THAN_FIFTEEN"); }, true},
      {"SetChannelPropertyValues",
       [&](auto& m) { return m.SetChannelPropertyValues(1, channelValues.data(), 4); }, true},
      {"SetPropertyValues", [&](auto& m) { return m.SetPropertyValues(serverValues.data(), 2); },
       false},
      {"GetProperties", [&](auto& m) { return m.GetProperties(&records, &count); }, true},
      {"GetSourceProperties", [&](auto& m) { return m.GetSourceProperties(&groups, &count); },
       true},
      {"GetChannelTypeDetails",
       [&](auto& m) { return m.GetChannelTypeDetails(&details, &unsignedCount); }, true},
      {"GetPropertyValues", [&](auto& m) { return m.GetPropertyValues(values.data()); }, true},
      {"GetChannelPropertyValues",
       [&](auto& m) { return m.GetChannelPropertyValues(1, values.data(), 4); }, true},
      {"GetChannelSource", [&](auto& m) { return m.GetChannelSource(1, text); }, true},
      {"GetSourceType", [&](auto& m) { return m.GetSourceType(text); }, true},
      {"CheckChannelLimit", [](auto& m) { return m.CheckChannelLimit(64, "ID_ZOCALORIX_CH"); },
       true},
      {"GetEventCodeCount", [&](auto& m) { return m.GetEventCodeCount("ID_ZOCALORIX", &count); },
       true},
      {"Start", [](auto& m) { return m.Start(); }, true},
      {"DisconnectServer(true)", [](auto& m) { return m.DisconnectServer(true); }, true},
      {"Stop", [](auto& m) { return m.Stop(); }, true},
      // Posted to a stopped model: they wait, unhandled, for a next Start.
      {"ConnectServer(false)", [](auto& m) { return m.ConnectServer(false); }, true},
      {"DisconnectServer(false)", [](auto& m) { return m.DisconnectServer(false); }, true},
      {"SetDataCallback", [](auto& m) { return m.SetDataCallback(nullptr, nullptr); }, true},
      {"RemoveChannel", [](auto& m) { return m.RemoveChannel(kMdsId, 2); }, true},
  };

  DebugCapture traces;
  size_t refusals = 0;
  for (const OperationCase& c : cases) {
    bool done = false;
    for (long allowed = 0; allowed < kMaxAllocations && !done; ++allowed) {
      const std::string before = c.keepsState ? Snapshot(&model_) : std::string();
      FailAfter(allowed);
      bool result = false;
      try {
        result = c.run(model_);
      } catch (...) {
        Disarm();
        ADD_FAILURE() << c.name << ": an exception reached the host (allocation " << allowed << ")";
        break;
      }
      if (!Disarm()) {
        done = true;  // the operation needed fewer allocations: it ran whole
        EXPECT_TRUE(result) << c.name << " fails without a failed allocation";
        break;
      }
      ++refusals;
      EXPECT_FALSE(result) << c.name << " claimed success when allocation " << allowed << " failed";
      if (c.keepsState) {
        EXPECT_EQ(Snapshot(&model_), before)
            << c.name << " changed the model (allocation " << allowed << " failed)";
      }
      // Nothing handed out on a refusal (the sanitizer build's leak check
      // would also see an array made and lost).
      EXPECT_EQ(records, nullptr) << c.name;
      EXPECT_EQ(groups, nullptr) << c.name;
      EXPECT_EQ(details, nullptr) << c.name;
    }
    EXPECT_TRUE(done) << c.name << " never completed";
    if (records != nullptr) model_.FreeProperties(&records, count);
    if (groups != nullptr) model_.FreeSourceProperties(&groups, count);
    if (details != nullptr) model_.FreeChannelTypeDetails(&details, unsignedCount);
  }
  EXPECT_GT(refusals, 20u) << "the operations allocate; the failures must have been met";
  EXPECT_GE(traces.CountContaining("out of memory"), 1u);
}

// Transactions collected by the data callback, each checked as it arrives.
struct Collected {
  std::mutex mutex;
  std::vector<uint64_t> channels;
  int malformed = 0;
  static void OnData(uint64_t, uint64_t channelId, const char* text, uint32_t length,
                     void* context) {
    auto* self = static_cast<Collected*>(context);
    ParsedTransaction parsed;
    const bool wellFormed = ParseTransaction(std::string(text, length), &parsed);
    std::lock_guard<std::mutex> guard(self->mutex);
    self->channels.push_back(channelId);
    if (!wellFormed) ++self->malformed;
  }
  std::vector<uint64_t> Take() {
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<uint64_t> taken;
    taken.swap(channels);
    return taken;
  }
};

TEST_F(AllocationFailure, TransactionThatCannotBeBuiltIsDroppedAndTheRestGoOut) {
  ASSERT_TRUE(model_.AddChannel(kMdsId, 2, "ID_ZOCALORIX_CH"));
  ASSERT_TRUE(WriteChannelValues(&model_, 2,
                                 {{"ModelZoCalorixCameraIP", "10.0.0.1"},
                                  {"ModelZoCalorixExceedUpperLimitKeyword", "a-longer-keyword"}}));
  Collected collected;
  ASSERT_TRUE(model_.SetDataCallback(&Collected::OnData, &collected));
  const std::string status = "camera_ip=10.0.0.1\r\nmax_temperature=38.24\r\n";

  DebugCapture traces;
  bool someDroppedOthersSent = false;
  bool done = false;
  for (long allowed = 0; allowed < kMaxAllocations && !done; ++allowed) {
    FailAfter(allowed);
    // The receiver's own call: nothing may come back out of it.
    DeliverText(status.c_str(), static_cast<uint32_t>(status.size()), &model_);
    done = !Disarm();
    const std::vector<uint64_t> sent = collected.Take();
    if (done) {
      EXPECT_THAT(sent, ::testing::ElementsAre(1u, 2u));
    } else {
      // Some allocations only speed things up (room reserved ahead); a
      // failed one of those costs nothing.
      EXPECT_LE(sent.size(), 2u);
      someDroppedOthersSent = someDroppedOthersSent || sent.size() == 1;
    }
  }
  ASSERT_TRUE(done);
  EXPECT_TRUE(someDroppedOthersSent) << "a transaction that fails takes the others with it";
  EXPECT_EQ(collected.malformed, 0);
  EXPECT_GE(traces.CountContaining("out of memory"), 1u);
}

// The worker thread meets the failure inside OnConnect: the connect fails
// like any other, the worker goes on, and the next connect succeeds.
TEST_F(AllocationFailure, WorkerThreadSurvivesAFailedConnect) {
  zocalorix_sim::ThermalSimulator server;
  ASSERT_TRUE(server.ReplaceCameras({SimCamera(1, "1", "10.0.0.1")}));
  ASSERT_TRUE(server.Start(0));
  ASSERT_TRUE(WriteModelValue(&model_, "ModelZoCalorixServerPort", std::to_string(server.Port())));
  std::atomic<uint32_t> workerThread{0};
  ASSERT_TRUE(model_.Start());
  // The worker's thread id, learnt from inside a callback it runs.
  struct Probe {
    std::atomic<uint32_t>* id;
    static void OnStatus(uint64_t, int32_t, void* context) {
      static_cast<Probe*>(context)->id->store(Platform::GetCurrentThreadId());
    }
  } probe{&workerThread};
  ASSERT_TRUE(model_.SetStatusCallback(&Probe::OnStatus, &probe));
  ASSERT_TRUE(model_.ConnectServer(true));
  ASSERT_TRUE(model_.DisconnectServer(true));
  ASSERT_NE(workerThread.load(), 0u);

  DebugCapture traces;
  int failedConnects = 0;
  bool connected = false;
  // A connect's allocations on the worker vary (buffers kept from an earlier
  // connect may be large enough, a repeated trace is held back), so one that
  // met no failure before any failure was seen is tried again with another
  // camera list. The status callback (the probe) allocates nothing, so a
  // failure that came was the connect's.
  int retries = 0;
  for (long allowed = 0; allowed < kMaxAllocations && !connected; ++allowed) {
    gTargetFailed.store(false);
    gTargetAllowed.store(allowed);
    gTargetThread.store(workerThread.load());
    const bool result = model_.ConnectServer(true);
    gTargetThread.store(0);
    EXPECT_EQ(ReadConnectionState(&model_), result ? 1 : 0);
    if (result && failedConnects == 0 && !gTargetFailed.load() && retries < 50) {
      ++retries;
      ASSERT_TRUE(model_.DisconnectServer(true));
      ASSERT_TRUE(server.ReplaceCameras(
          {SimCamera(1, "camera-" + std::to_string(retries), "10.0.0.1")}));
      --allowed;
      continue;
    }
    if (result) {
      // Connected: the connect needed no more than were allowed, or the
      // failure fell after it, in work the worker does past the request.
      connected = true;
    } else {
      EXPECT_TRUE(gTargetFailed.load()) << "connect failed without a failed allocation";
      ++failedConnects;
    }
  }
  EXPECT_TRUE(connected);
  EXPECT_GT(failedConnects, 0);
  EXPECT_GE(traces.CountContaining("out of memory"), 1u);
  // The worker still answers.
  EXPECT_TRUE(model_.DisconnectServer(true));
  EXPECT_TRUE(model_.Stop());
}

}  // namespace

namespace {

// The receiver's thread meets the failure while it polls, at every step of
// a camera's request and reading in turn: the reading is lost, the thread
// goes on, the model stays connected and the next readings arrive.
TEST_F(AllocationFailure, PollingThreadSurvivesFailedAllocations) {
  zocalorix_sim::ThermalSimulator server;
  ASSERT_TRUE(server.ReplaceCameras({SimCamera(1, "1", "10.0.0.1")}));
  ASSERT_TRUE(server.Start(0));
  ASSERT_TRUE(WriteModelValue(&model_, "ModelZoCalorixServerPort", std::to_string(server.Port())));
  // The polling thread's id, learnt from inside the data callback it runs.
  struct Probe {
    std::mutex mutex;
    std::condition_variable arrived;
    uint32_t thread = 0;
    int transactions = 0;
    static void OnData(uint64_t, uint64_t, const char*, uint32_t, void* context) {
      auto* self = static_cast<Probe*>(context);
      const uint32_t thread = Platform::GetCurrentThreadId();
      std::lock_guard<std::mutex> guard(self->mutex);
      self->thread = thread;
      ++self->transactions;
      self->arrived.notify_all();
    }
    // Waits for `count` more transactions than `seen`; the count reached.
    int WaitBeyond(int seen, int count) {
      std::unique_lock<std::mutex> lock(mutex);
      arrived.wait_for(lock, seconds(30), [&] { return transactions >= seen + count; });
      return transactions;
    }
  } probe;
  ASSERT_TRUE(model_.SetDataCallback(&Probe::OnData, &probe));
  ASSERT_TRUE(model_.Start());
  ASSERT_TRUE(model_.ConnectServer(true));
  int seen = probe.WaitBeyond(0, 1);
  ASSERT_GE(seen, 1);

  DebugCapture traces;
  int failures = 0;
  // The first allocations of a cycle cover the table copy, the request, the
  // reply and the status text; later ones fall into the transaction.
  for (long allowed = 0; allowed < 40; allowed += 3) {
    gTargetFailed.store(false);
    gTargetAllowed.store(allowed);
    gTargetThread.store(probe.thread);
    const int before = seen;
    // The failing cycle may deliver nothing; the one after it must.
    seen = probe.WaitBeyond(before, 2);
    gTargetThread.store(0);
    failures += gTargetFailed.load() ? 1 : 0;
    ASSERT_GE(seen, before + 2) << "polling stopped after allocation " << allowed << " failed";
    EXPECT_EQ(ReadConnectionState(&model_), 1) << "allocation " << allowed;
  }
  EXPECT_GT(failures, 0);
  EXPECT_GE(traces.CountContaining("out of memory"), 1u);
  EXPECT_TRUE(model_.Stop());
}

}  // namespace
