// SPDX-License-Identifier: Apache-2.0
// The three Free operations give back only what the model handed out: the
// same array, with the same count, once. Anything else is refused, traced,
// and releases nothing (the sanitizer build sees a read past an array, a
// double release or a leak). Arrays still out go with the model.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/debug_capture.h"
#include "thermal/metadata_model_zocalorix.h"

namespace {

// One of the three kinds of array, handled through void* so that one table
// covers them all.
struct ArrayKind {
  const char* name;
  // Hands out an array; false if the model refuses.
  std::function<bool(IPluginModel2*, void**, uint32_t*)> get;
  std::function<bool(IPluginModel2*, void**, uint32_t)> free;
};

const std::vector<ArrayKind>& Kinds() {
  static const std::vector<ArrayKind> kinds = {
      {"properties",
       [](IPluginModel2* m, void** out, uint32_t* count) {
         int32_t n = 0;
         const bool ok = m->GetProperties(reinterpret_cast<PropertyRecord**>(out), &n);
         *count = static_cast<uint32_t>(n);
         return ok;
       },
       [](IPluginModel2* m, void** array, uint32_t count) {
         return m->FreeProperties(reinterpret_cast<PropertyRecord**>(array), count);
       }},
      {"source properties",
       [](IPluginModel2* m, void** out, uint32_t* count) {
         int32_t n = 0;
         const bool ok = m->GetSourceProperties(reinterpret_cast<SourcePropertyGroup**>(out), &n);
         *count = static_cast<uint32_t>(n);
         return ok;
       },
       [](IPluginModel2* m, void** array, uint32_t count) {
         return m->FreeSourceProperties(reinterpret_cast<SourcePropertyGroup**>(array), count);
       }},
      {"channel-type details",
       [](IPluginModel2* m, void** out, uint32_t* count) {
         return m->GetChannelTypeDetails(reinterpret_cast<ChannelTypeDetails**>(out), count);
       },
       [](IPluginModel2* m, void** array, uint32_t count) {
         return m->FreeChannelTypeDetails(reinterpret_cast<ChannelTypeDetails**>(array), count);
       }},
  };
  return kinds;
}

// A wrong give-back: what the host passes instead of the array and count it
// was handed.
struct WrongCase {
  const char* name;
  std::function<void(void** array, uint32_t* count, void* foreign, void* otherKind)> spoil;
};

TEST(HandedOutArrays, WrongArrayOrCountIsRefusedAndReleasesNothing) {
  const std::vector<WrongCase> wrongs = {
      {"a count one larger", [](void**, uint32_t* count, void*, void*) { ++*count; }},
      {"a count far too large", [](void**, uint32_t* count, void*, void*) { *count += 1000; }},
      {"a count one smaller", [](void**, uint32_t* count, void*, void*) { --*count; }},
      {"another model's array",
       [](void** array, uint32_t*, void* foreign, void*) { *array = foreign; }},
      {"an array of another kind",
       [](void** array, uint32_t*, void*, void* otherKind) { *array = otherKind; }},
      {"a null array with the count",
       [](void** array, uint32_t*, void*, void*) { *array = nullptr; }},
  };
  CMetadataModelZoCalorix model;
  CMetadataModelZoCalorix other;
  const std::vector<ArrayKind>& kinds = Kinds();
  for (size_t k = 0; k < kinds.size(); ++k) {
    const ArrayKind& kind = kinds[k];
    const ArrayKind& otherKind = kinds[(k + 1) % kinds.size()];
    for (const WrongCase& wrong : wrongs) {
      const std::string name = std::string(kind.name) + ", " + wrong.name;
      void* array = nullptr;
      uint32_t count = 0;
      ASSERT_TRUE(kind.get(&model, &array, &count)) << name;
      ASSERT_GE(count, 1u) << name << ": the thermal model hands out every kind";
      void* foreign = nullptr;
      uint32_t foreignCount = 0;
      ASSERT_TRUE(kind.get(&other, &foreign, &foreignCount)) << name;
      void* another = nullptr;
      uint32_t anotherCount = 0;
      ASSERT_TRUE(otherKind.get(&model, &another, &anotherCount)) << name;

      void* given = array;
      uint32_t givenCount = count;
      wrong.spoil(&given, &givenCount, foreign, another);
      void* const passed = given;
      DebugCapture traces;
      EXPECT_FALSE(kind.free(&model, &given, givenCount)) << name;
      EXPECT_EQ(given, passed) << name << ": a refusal leaves the host's pointer";
      EXPECT_GE(traces.CountContaining("refused"), 1u) << name;

      // Everything is still out and is given back whole.
      EXPECT_TRUE(kind.free(&model, &array, count)) << name;
      EXPECT_EQ(array, nullptr) << name;
      EXPECT_TRUE(kind.free(&other, &foreign, foreignCount)) << name;
      EXPECT_TRUE(otherKind.free(&model, &another, anotherCount)) << name;
    }
  }
}

TEST(HandedOutArrays, EachArrayIsGivenBackOnceAndNullWithZeroIsHarmless) {
  CMetadataModelZoCalorix model;
  for (const ArrayKind& kind : Kinds()) {
    void* array = nullptr;
    uint32_t count = 0;
    ASSERT_TRUE(kind.get(&model, &array, &count)) << kind.name;
    void* copy = array;
    EXPECT_TRUE(kind.free(&model, &array, count)) << kind.name;
    EXPECT_EQ(array, nullptr) << kind.name;
    EXPECT_FALSE(kind.free(&model, &copy, count)) << kind.name << ": given back twice";
    void* none = nullptr;
    EXPECT_TRUE(kind.free(&model, &none, 0)) << kind.name;
    // An array the host made itself was never handed out.
    std::vector<unsigned char> own(1024);
    void* hostMade = own.data();
    EXPECT_FALSE(kind.free(&model, &hostMade, 1)) << kind.name;
  }
}

// Arrays that the host never gives back are released with the model (the
// sanitizer build's leak check fails the test otherwise), and two handed out
// at once are told apart.
TEST(HandedOutArrays, ArraysStillOutGoWithTheModel) {
  auto model = std::make_unique<CMetadataModelZoCalorix>();
  for (const ArrayKind& kind : Kinds()) {
    void* first = nullptr;
    void* second = nullptr;
    uint32_t count = 0;
    ASSERT_TRUE(kind.get(model.get(), &first, &count)) << kind.name;
    ASSERT_TRUE(kind.get(model.get(), &second, &count)) << kind.name;
    EXPECT_NE(first, second) << kind.name;
    EXPECT_TRUE(kind.free(model.get(), &first, count)) << kind.name;
  }
  model.reset();
}

// Several host threads hand out and give back at once (the thread-sanitizer
// build checks the bookkeeping).
TEST(HandedOutArrays, ConcurrentGetAndFreeFromSeveralThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  CMetadataModelZoCalorix model;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const ArrayKind& kind = Kinds()[static_cast<size_t>(round + t) % Kinds().size()];
        void* array = nullptr;
        uint32_t count = 0;
        if (!kind.get(&model, &array, &count)) ++failures[t];
        if (!kind.free(&model, &array, count)) ++failures[t];
        if (array != nullptr) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
