// SPDX-License-Identifier: Apache-2.0
// A careless host, through the library as a host loads it (dlopen): null
// pointers, counts beyond what exists, lifecycle calls out of order, and
// callbacks cleared or replaced while transactions flow. Every case gets a
// plain refusal or a harmless success: no crash, no hang, no write past
// what exists, no call of a callback the host has already withdrawn.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "reliability/host_observer.h"
#include "support/host_values.h"
#include "support/process_resources.h"
#include "support/sim_cameras.h"
#include "tools/simulator/thermal_simulator.h"
#include "zocalorix/plugin_model.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using zocalorix_sim::ThermalSimulator;

constexpr uint64_t kMdsId = 0xBAD;
constexpr seconds kLiveness(60);
constexpr unsigned char kSentinel = 0x5A;

// The library, loaded once for the whole executable.
class Library {
 public:
  static Library& Get() {
    static Library library;
    return library;
  }
  bool ok() const { return create_ != nullptr && release_ != nullptr; }
  IPluginModel2* Create() const { return create_(); }
  bool Release(IPluginModel2* model) const { return release_(model); }

 private:
  Library() {
    handle_ = dlopen(ZOCALORIX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
    create_ = reinterpret_cast<CreatePluginModelFunction>(dlsym(handle_, "CreatePluginModel"));
    release_ = reinterpret_cast<ReleasePluginModelFunction>(dlsym(handle_, "ReleasePluginModel"));
  }
  // Kept loaded until the process ends: models' threads must never run on
  // unmapped code, even after a failed test.
  void* handle_ = nullptr;
  CreatePluginModelFunction create_ = nullptr;
  ReleasePluginModelFunction release_ = nullptr;
};

// A model made by the library, released (with a bound) when the test ends.
class HostModel {
 public:
  HostModel() : model_(Library::Get().Create()) {}
  ~HostModel() { Release(); }
  IPluginModel2* operator->() const { return model_; }
  IPluginModel2* get() const { return model_; }
  bool Release() {
    if (model_ == nullptr) return true;
    IPluginModel2* model = model_;
    model_ = nullptr;
    return ReturnsWithin(kLiveness, "ReleasePluginModel",
                         [model] { return Library::Get().Release(model); });
  }

 private:
  IPluginModel2* model_;
};

bool BindChannel(IPluginModel2* model, uint64_t channelId, const std::string& cameraIp) {
  if (!model->AddChannel(kMdsId, channelId, "ID_ZOCALORIX_CH")) return false;
  return WriteChannelValue(model, channelId, "ModelZoCalorixCameraIP", cameraIp);
}

bool SetPort(IPluginModel2* model, uint16_t port) {
  return WriteModelValue(model, "ModelZoCalorixServerPort", std::to_string(port));
}

class HostMisuseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Library::Get().ok()) << dlerror();
    ASSERT_NE(model_.get(), nullptr);
    ASSERT_TRUE(model_->SetMdsId(kMdsId));
    ASSERT_TRUE(BindChannel(model_.get(), 1, "10.0.0.1"));
  }
  HostModel model_;
};

// --- Null pointers ----------------------------------------------------------

struct NullCase {
  const char* name;
  std::function<bool(IPluginModel2*)> call;
};

TEST_F(HostMisuseTest, EveryNullOutputPointerIsRefused) {
  int32_t count = 0;
  uint32_t unsignedCount = 0;
  PropertyRecord* records = nullptr;
  SourcePropertyGroup* groups = nullptr;
  ChannelTypeDetails* details = nullptr;
  const std::vector<NullCase> cases = {
      {"GetModelInfo", [](IPluginModel2* m) { return m->GetModelInfo(nullptr); }},
      {"GetModelType", [](IPluginModel2* m) { return m->GetModelType(nullptr); }},
      {"GetChannelTypeCount", [](IPluginModel2* m) { return m->GetChannelTypeCount(nullptr); }},
      {"GetChannelTypeIds", [](IPluginModel2* m) { return m->GetChannelTypeIds(nullptr, 1); }},
      {"GetChannelTypeInfoCount",
       [](IPluginModel2* m) { return m->GetChannelTypeInfoCount(nullptr); }},
      {"GetChannelTypeInfos", [](IPluginModel2* m) { return m->GetChannelTypeInfos(nullptr, 1); }},
      {"GetChannelTypeEntryCount",
       [](IPluginModel2* m) { return m->GetChannelTypeEntryCount("ID_ZOCALORIX_CH", nullptr); }},
      {"GetChannelTypeEntries",
       [](IPluginModel2* m) { return m->GetChannelTypeEntries("ID_ZOCALORIX_CH", nullptr, 1); }},
      {"GetMdsId", [](IPluginModel2* m) { return m->GetMdsId(nullptr); }},
      {"GetUserFlag", [](IPluginModel2* m) { return m->GetUserFlag(nullptr); }},
      {"GetConnectionState", [](IPluginModel2* m) { return m->GetConnectionState(nullptr); }},
      {"GetChannelCount", [](IPluginModel2* m) { return m->GetChannelCount(kMdsId, nullptr); }},
      {"GetChannelIndex", [](IPluginModel2* m) { return m->GetChannelIndex(kMdsId, 1, nullptr); }},
      {"GetChannelId", [](IPluginModel2* m) { return m->GetChannelId(kMdsId, 0, nullptr); }},
      {"GetChannelSource", [](IPluginModel2* m) { return m->GetChannelSource(1, nullptr); }},
      {"GetChannelEnabled", [](IPluginModel2* m) { return m->GetChannelEnabled(1, nullptr); }},
      {"GetProperties(out)", [&](IPluginModel2* m) { return m->GetProperties(nullptr, &count); }},
      {"GetProperties(count)",
       [&](IPluginModel2* m) { return m->GetProperties(&records, nullptr); }},
      {"FreeProperties", [](IPluginModel2* m) { return m->FreeProperties(nullptr, 3); }},
      {"GetSourceProperties(out)",
       [&](IPluginModel2* m) { return m->GetSourceProperties(nullptr, &count); }},
      {"GetSourceProperties(count)",
       [&](IPluginModel2* m) { return m->GetSourceProperties(&groups, nullptr); }},
      {"FreeSourceProperties",
       [](IPluginModel2* m) { return m->FreeSourceProperties(nullptr, 1); }},
      {"GetPropertyValueCount", [](IPluginModel2* m) { return m->GetPropertyValueCount(nullptr); }},
      {"GetPropertyValues", [](IPluginModel2* m) { return m->GetPropertyValues(nullptr); }},
      {"SetPropertyValues", [](IPluginModel2* m) { return m->SetPropertyValues(nullptr, 2); }},
      {"GetChannelPropertyCount",
       [](IPluginModel2* m) { return m->GetChannelPropertyCount(1, nullptr); }},
      {"GetChannelPropertyValues",
       [](IPluginModel2* m) { return m->GetChannelPropertyValues(1, nullptr, 2); }},
      {"SetChannelPropertyValues",
       [](IPluginModel2* m) { return m->SetChannelPropertyValues(1, nullptr, 2); }},
      {"GetChannelTypeDetails(out)",
       [&](IPluginModel2* m) { return m->GetChannelTypeDetails(nullptr, &unsignedCount); }},
      {"GetChannelTypeDetails(count)",
       [&](IPluginModel2* m) { return m->GetChannelTypeDetails(&details, nullptr); }},
      {"FreeChannelTypeDetails",
       [](IPluginModel2* m) { return m->FreeChannelTypeDetails(nullptr, 1); }},
      {"GetAuxText1", [](IPluginModel2* m) { return m->GetAuxText1(nullptr); }},
      {"GetSourceType", [](IPluginModel2* m) { return m->GetSourceType(nullptr); }},
      {"GetAuxText2", [](IPluginModel2* m) { return m->GetAuxText2(nullptr); }},
      {"GetEventCodeCount",
       [](IPluginModel2* m) { return m->GetEventCodeCount("ID_ZOCALORIX", nullptr); }},
      {"GetEventCodes",
       [](IPluginModel2* m) { return m->GetEventCodes("ID_ZOCALORIX", nullptr, 1); }},
  };
  for (const NullCase& c : cases) {
    EXPECT_FALSE(c.call(model_.get())) << "case: " << c.name;
  }
  // A refused request hands nothing out (the sanitizer build would report
  // an array made and lost).
  EXPECT_EQ(records, nullptr);
  EXPECT_EQ(groups, nullptr);
  EXPECT_EQ(details, nullptr);
  EXPECT_FALSE(Library::Get().Release(nullptr));
}

struct NullTextCase {
  const char* name;
  // Whether the operation, given `id`, claims that something exists.
  std::function<bool(IPluginModel2*, const char*)> finds;
};

TEST_F(HostMisuseTest, NullTextsAreRefusedAndChangeNothing) {
  const std::vector<NullTextCase> cases = {
      {"GetChannelTypeEntryCount",
       [](IPluginModel2* m, const char* id) {
         int32_t count = 0;
         return m->GetChannelTypeEntryCount(id, &count) && count != 0;
       }},
      {"GetChannelTypeEntries",
       [](IPluginModel2* m, const char* id) {
         char out[1][65] = {};
         return m->GetChannelTypeEntries(id, out, 0);
       }},
      {"CheckChannelLimit(1)",
       [](IPluginModel2* m, const char* id) { return m->CheckChannelLimit(1, id); }},
      {"GetEventCodeCount",
       [](IPluginModel2* m, const char* id) {
         int32_t count = 0;
         return m->GetEventCodeCount(id, &count) || count != 0;
       }},
      {"GetEventCodes",
       [](IPluginModel2* m, const char* id) {
         int32_t out[2] = {};
         return m->GetEventCodes(id, out, 0);
       }},
  };
  for (const NullTextCase& c : cases) {
    EXPECT_FALSE(c.finds(model_.get(), nullptr)) << "case: " << c.name;
    EXPECT_FALSE(c.finds(model_.get(), "NO_SUCH_TYPE")) << "case: " << c.name;
  }

  // A count of 0 fits any type, but a null type id cannot be read.
  EXPECT_TRUE(model_->CheckChannelLimit(0, "NO_SUCH_TYPE"));
  EXPECT_FALSE(model_->CheckChannelLimit(0, nullptr));

  // A null source is refused and changes nothing; the empty text is still
  // taken as before (a channel without a source; a change that keeps the old
  // source).
  EXPECT_FALSE(model_->AddChannel(kMdsId, 2, nullptr));
  int32_t count = 0;
  ASSERT_TRUE(model_->GetChannelCount(kMdsId, &count));
  EXPECT_EQ(count, 1) << "no channel added for a null source";
  EXPECT_FALSE(model_->SetChannelSource(1, nullptr));
  EXPECT_TRUE(model_->AddChannel(kMdsId, 3, ""));
  EXPECT_TRUE(model_->SetChannelSource(1, ""));
  char source[65] = {};
  ASSERT_TRUE(model_->GetChannelSource(1, source));
  EXPECT_STREQ(source, "ID_ZOCALORIX_CH");
  ASSERT_TRUE(model_->GetChannelSource(3, source));
  EXPECT_STREQ(source, "");

  // Clearing both callbacks with null is allowed at any time.
  EXPECT_TRUE(model_->SetDataCallback(nullptr, nullptr));
  EXPECT_TRUE(model_->SetStatusCallback(nullptr, nullptr));
}

TEST_F(HostMisuseTest, EmptyListsWithANullArrayAreHarmless) {
  EXPECT_TRUE(model_->SetPropertyValues(nullptr, 0));
  EXPECT_TRUE(model_->GetChannelTypeIds(nullptr, 0));
  // Giving back an array twice: the first call clears the host's pointer;
  // the second, a null array with a count, is refused and releases nothing.
  PropertyRecord* records = nullptr;
  int32_t count = 0;
  ASSERT_TRUE(model_->GetProperties(&records, &count));
  ASSERT_NE(records, nullptr);
  EXPECT_TRUE(model_->FreeProperties(&records, count));
  EXPECT_EQ(records, nullptr);
  EXPECT_FALSE(model_->FreeProperties(&records, count));
  EXPECT_TRUE(model_->FreeProperties(&records, 0));
}

// --- Counts beyond what exists ----------------------------------------------

// A host buffer of `capacity` entries, every byte a sentinel, so a test can
// see how many entries the library wrote.
template <typename Entry>
struct GuardedBuffer {
  explicit GuardedBuffer(size_t capacity) : entries(capacity) {
    std::memset(static_cast<void*>(entries.data()), kSentinel, capacity * sizeof(Entry));
  }
  // Whether entries from `first` on are untouched.
  bool UntouchedFrom(size_t first) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(entries.data());
    for (size_t i = first * sizeof(Entry); i < entries.size() * sizeof(Entry); ++i) {
      if (bytes[i] != kSentinel) return false;
    }
    return true;
  }
  std::vector<Entry> entries;
};

TEST_F(HostMisuseTest, CountsBeyondWhatExistsCopyWhatExistsAndRefuse) {
  constexpr uint32_t kExtra = 3;
  int32_t count = 0;

  ASSERT_TRUE(model_->GetChannelTypeCount(&count));
  {
    using Id = char[65];
    GuardedBuffer<std::array<char, 65>> ids(count + kExtra);
    EXPECT_FALSE(
        model_->GetChannelTypeIds(reinterpret_cast<Id*>(ids.entries.data()), count + kExtra));
    EXPECT_STREQ(ids.entries[0].data(), "ID_ZOCALORIX_CH");
    EXPECT_TRUE(ids.UntouchedFrom(count));
  }

  ASSERT_TRUE(model_->GetChannelTypeInfoCount(&count));
  {
    GuardedBuffer<ChannelTypeInfo> infos(count + kExtra);
    EXPECT_FALSE(model_->GetChannelTypeInfos(infos.entries.data(), count + kExtra));
    EXPECT_STREQ(infos.entries[0].typeId, "ID_ZOCALORIX_CH");
    EXPECT_TRUE(infos.UntouchedFrom(count));
  }

  ASSERT_TRUE(model_->GetEventCodeCount("ID_ZOCALORIX", &count));
  {
    GuardedBuffer<int32_t> codes(count + kExtra);
    EXPECT_FALSE(model_->GetEventCodes("ID_ZOCALORIX", codes.entries.data(), count + kExtra));
    EXPECT_THAT(std::vector<int32_t>(codes.entries.begin(), codes.entries.begin() + count),
                ElementsAre(3600, 3601));
    EXPECT_TRUE(codes.UntouchedFrom(count));
  }

  ASSERT_TRUE(model_->GetChannelPropertyCount(1, &count));
  {
    GuardedBuffer<NameValue> values(count + kExtra);
    EXPECT_FALSE(model_->GetChannelPropertyValues(1, values.entries.data(), count + kExtra));
    EXPECT_STREQ(values.entries[0].name, "ModelZoCalorixCameraIP");
    EXPECT_TRUE(values.UntouchedFrom(count));
  }

  ASSERT_TRUE(model_->GetChannelCount(kMdsId, &count));
  ASSERT_EQ(count, 1);
  uint64_t id = 77;
  EXPECT_FALSE(model_->GetChannelId(kMdsId, 1, &id));
  EXPECT_FALSE(model_->GetChannelId(kMdsId, 0xFFFFFFFFu, &id));
  EXPECT_EQ(id, 77u);
  EXPECT_FALSE(model_->SetChannelId(kMdsId, 1, 9));
  int32_t index = -7;
  EXPECT_FALSE(model_->GetChannelIndex(kMdsId, 999, &index));
  EXPECT_FALSE(model_->RemoveChannel(kMdsId, 999));
  EXPECT_FALSE(model_->AddChannel(0xDEAD, 5, "ID_ZOCALORIX_CH")) << "no such parent";
  ASSERT_TRUE(model_->GetChannelId(kMdsId, 0, &id));
  EXPECT_EQ(id, 1u) << "the channel list is unchanged";
  EXPECT_FALSE(model_->CheckChannelLimit(65, "ID_ZOCALORIX_CH"));
  EXPECT_FALSE(model_->CheckChannelLimit(-1, "ID_ZOCALORIX_CH"));

  // A count no channel can hold is refused before any record is read (the
  // host's array holds one), and the channel keeps its values.
  const NameValue record = ToNameValue("ModelZoCalorixCameraIP", "10.9.9.9");
  EXPECT_FALSE(model_->SetChannelPropertyValues(1, &record, 0xFFFFFFFFu));
  EXPECT_EQ(ReadChannelValues(model_.get(), 1).front(),
            ValuePair("ModelZoCalorixCameraIP", "10.0.0.1"));
}

// --- The lifecycle out of order ---------------------------------------------

TEST_F(HostMisuseTest, StopWithoutStartAndStartTwice) {
  // A first thread wakes helpers of the runtime (the ThreadSanitizer build
  // starts a thread of its own then); count only from after that.
  std::thread([] {}).join();
  const size_t threadsBefore = WaitForResourcesAtMost({~size_t{0}, 1}, seconds(2)).threads;
  EXPECT_TRUE(model_->Stop());
  EXPECT_TRUE(model_->Stop());
  EXPECT_EQ(CountThreads(), threadsBefore) << "a stop without a start starts nothing";

  ASSERT_TRUE(model_->Start());
  const size_t threadsStarted = CountThreads();
  EXPECT_EQ(threadsStarted, threadsBefore + 1) << "one worker";
  EXPECT_TRUE(model_->Start());
  EXPECT_EQ(CountThreads(), threadsStarted) << "a second start starts no second worker";

  EXPECT_TRUE(ReturnsWithin(kLiveness, "Stop", [&] { return model_->Stop(); }));
  EXPECT_TRUE(model_->Stop());
  const ProcessResources baseline{CountOpenDescriptors(), threadsBefore};
  EXPECT_TRUE(WithinBaseline(WaitForResourcesAtMost(baseline, seconds(10)), baseline));
  // The model can run again after all this.
  EXPECT_TRUE(model_->Start());
  EXPECT_TRUE(ReturnsWithin(kLiveness, "Stop", [&] { return model_->Stop(); }));
}

TEST_F(HostMisuseTest, WaitingRequestsOnAStoppedModelReturn) {
  EXPECT_FALSE(
      ReturnsWithin(kLiveness, "ConnectServer(true)", [&] { return model_->ConnectServer(true); }));
  ReturnsWithin(kLiveness, "DisconnectServer(true)",
                [&] { return model_->DisconnectServer(true); });
  int32_t state = -1;
  ASSERT_TRUE(model_->GetConnectionState(&state));
  EXPECT_EQ(state, 0);
}

class ServedHostTest : public HostMisuseTest {
 protected:
  static constexpr int kCameras = 4;
  static constexpr int kChannelsPerCamera = 8;

  void SetUp() override {
    HostMisuseTest::SetUp();
    ASSERT_TRUE(server_.ReplaceCameras(NumberedSimCameras(kCameras)));
    ASSERT_TRUE(server_.Start(0));
    ASSERT_TRUE(SetPort(model_.get(), server_.Port()));
    // Channel 1 (camera 1) exists already; many channels per camera make
    // every cycle a burst of transactions.
    for (int channel = 2; channel <= kCameras * kChannelsPerCamera; ++channel) {
      ASSERT_TRUE(BindChannel(model_.get(), channel,
                              "10.0.0." + std::to_string((channel - 1) % kCameras + 1)));
    }
    observer_.ExpectMdsId(kMdsId);
  }

  bool Connect() {
    if (!model_->Start()) return false;
    return ReturnsWithin(kLiveness, "ConnectServer(true)",
                         [&] { return model_->ConnectServer(true); });
  }

  ThermalSimulator server_;
  HostObserver observer_;
};

TEST_F(ServedHostTest, ReleaseWhileConnectedStopsEverything) {
  ASSERT_TRUE(observer_.Attach(model_.get()));
  const ProcessResources baseline = SnapshotResources();
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(observer_.WaitForTransactions(1, 1, seconds(30)));

  EXPECT_TRUE(model_.Release());
  const uint64_t served = server_.Stats().requests;
  EXPECT_THAT(observer_.Codes(), ElementsAre(kStatusConnected, kStatusDisconnected));
  EXPECT_TRUE(server_.WaitForOpenConnections(0, seconds(15)));
  const ProcessResources now = WaitForResourcesAtMost(baseline, seconds(10));
  EXPECT_TRUE(WithinBaseline(now, baseline)) << "before " << baseline << ", after " << now << "\n"
                                             << DescribeOpenDescriptors();
  // Nothing polls any more: a whole cycle's time brings no request.
  EXPECT_FALSE(server_.WaitForRequests(served + 1, milliseconds(2500)));
  EXPECT_THAT(observer_.Errors(), ::testing::IsEmpty());
}

TEST_F(ServedHostTest, ReleaseWhileStartedButNotConnected) {
  const ProcessResources baseline = SnapshotResources();
  ASSERT_TRUE(model_->Start());
  EXPECT_TRUE(model_.Release());
  EXPECT_TRUE(WithinBaseline(WaitForResourcesAtMost(baseline, seconds(10)), baseline));
}

// Data-callback contexts that the host frees once it has replaced them. A
// call with a context that is no longer live is a call the host could not
// have survived.
class ContextRegistry {
 public:
  struct Context {
    std::atomic<uint64_t> calls{0};
  };

  static void OnData(uint64_t, uint64_t, const char*, uint32_t, void* context) {
    Instance().Touch(static_cast<Context*>(context));
  }
  static ContextRegistry& Instance() {
    static ContextRegistry registry;
    return registry;
  }

  Context* Make() {
    auto* context = new Context();
    std::lock_guard<std::mutex> guard(mutex_);
    live_.insert(context);
    return context;
  }
  // Withdraws and frees `context`; from now on any call with it is a fault.
  void Retire(Context* context) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      live_.erase(context);
      retired_.insert(context);
    }
    delete context;
  }
  uint64_t Calls() const { return calls_.load(); }
  uint64_t LateCalls() const { return lateCalls_.load(); }

 private:
  void Touch(Context* context) {
    calls_.fetch_add(1);
    std::lock_guard<std::mutex> guard(mutex_);
    if (live_.count(context) == 0) {
      lateCalls_.fetch_add(1);
      return;
    }
    context->calls.fetch_add(1);
  }

  std::mutex mutex_;
  std::set<Context*> live_;
  std::set<Context*> retired_;  // addresses only, never dereferenced
  std::atomic<uint64_t> calls_{0};
  std::atomic<uint64_t> lateCalls_{0};
};

TEST_F(ServedHostTest, ReplacedDataCallbackIsNeverCalledAgain) {
  ContextRegistry& registry = ContextRegistry::Instance();
  ContextRegistry::Context* current = registry.Make();
  ASSERT_TRUE(model_->SetDataCallback(&ContextRegistry::OnData, current));
  ASSERT_TRUE(Connect());

  // Replace the context over and over for several bursts of transactions.
  const uint64_t wanted = registry.Calls() + 3 * kCameras * kChannelsPerCamera;
  const auto deadline = std::chrono::steady_clock::now() + seconds(30);
  int replacements = 0;
  while (registry.Calls() < wanted && std::chrono::steady_clock::now() < deadline) {
    ContextRegistry::Context* next = registry.Make();
    ASSERT_TRUE(model_->SetDataCallback(&ContextRegistry::OnData, next));
    registry.Retire(current);
    current = next;
    ++replacements;
    std::this_thread::yield();
  }
  EXPECT_GE(registry.Calls(), wanted) << "transactions kept flowing";
  EXPECT_GT(replacements, 1);

  // Cleared: not one more call, over two more polling cycles.
  ASSERT_TRUE(model_->SetDataCallback(nullptr, nullptr));
  registry.Retire(current);
  const uint64_t callsAtClear = registry.Calls();
  const uint64_t served = server_.Stats().status_requests;
  EXPECT_TRUE(server_.WaitUntil(
      [&](const zocalorix_sim::SimulatorStats& s) {
        return s.status_requests >= served + 2 * kCameras;
      },
      seconds(30)));
  EXPECT_EQ(registry.Calls(), callsAtClear);
  EXPECT_EQ(registry.LateCalls(), 0u);
  EXPECT_TRUE(ReturnsWithin(kLiveness, "Stop", [&] { return model_->Stop(); }));
}

// A host that withdraws its callback from inside the callback itself.
struct SelfClearing {
  IPluginModel2* model = nullptr;
  std::atomic<int> calls{0};
  static void OnData(uint64_t, uint64_t, const char*, uint32_t, void* context) {
    auto* self = static_cast<SelfClearing*>(context);
    if (self->calls.fetch_add(1) == 0) {
      // Reading the model from inside the callback must work too.
      int32_t count = 0;
      self->model->GetChannelCount(kMdsId, &count);
      self->model->SetDataCallback(nullptr, nullptr);
    }
  }
};

TEST_F(ServedHostTest, CallbackThatClearsItselfIsNotCalledAgain) {
  SelfClearing host;
  host.model = model_.get();
  ASSERT_TRUE(model_->SetDataCallback(&SelfClearing::OnData, &host));
  ASSERT_TRUE(Connect());
  const uint64_t served = server_.Stats().status_requests;
  EXPECT_TRUE(server_.WaitUntil(
      [&](const zocalorix_sim::SimulatorStats& s) {
        return s.status_requests >= served + 2 * kCameras;
      },
      seconds(30)));
  EXPECT_EQ(host.calls.load(), 1);
  EXPECT_TRUE(ReturnsWithin(kLiveness, "Stop", [&] { return model_->Stop(); }));
}

TEST_F(ServedHostTest, ReplacedStatusCallbackIsNotCalledAgain) {
  auto first = std::make_unique<HostObserver>();
  first->ExpectMdsId(kMdsId);
  ASSERT_TRUE(model_->SetStatusCallback(&HostObserver::OnStatus, first.get()));
  ASSERT_TRUE(Connect());
  ASSERT_TRUE(first->WaitForCodes(1, seconds(10)));

  ASSERT_TRUE(model_->SetStatusCallback(&HostObserver::OnStatus, &observer_));
  const std::vector<int32_t> firstCodes = first->Codes();
  first.reset();  // the host frees the old context at once
  EXPECT_TRUE(ReturnsWithin(kLiveness, "DisconnectServer(true)",
                            [&] { return model_->DisconnectServer(true); }));
  EXPECT_THAT(firstCodes, ElementsAre(kStatusConnected));
  ASSERT_TRUE(observer_.WaitForCodes(1, seconds(10)));
  EXPECT_THAT(observer_.Codes(), ElementsAre(kStatusDisconnected));
  EXPECT_TRUE(ReturnsWithin(kLiveness, "Stop", [&] { return model_->Stop(); }));
}

}  // namespace
