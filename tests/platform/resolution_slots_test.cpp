// SPDX-License-Identifier: Apache-2.0
// The bound on resolutions left in the system: never more slots held than
// there are, whatever many callers take them at the same moment; a caller
// waits for a slot that an awaited resolution holds, and is refused at once
// when only abandoned ones hold them.
#include "platform/resolution_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = CResolutionSlots::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kSlots = 16;
// Far beyond any wait below: a caller that reaches it has waited in vain.
constexpr seconds kFar(60);

TEST(ResolutionSlotsTest, AWaitingCallerGetsTheSlotThatAnAwaitedResolutionGivesBack) {
  CResolutionSlots slots(kSlots);
  for (int i = 0; i < kSlots; ++i) ASSERT_TRUE(slots.Take(Clock::now(), nullptr)) << i;
  std::thread giver([&] {
    std::this_thread::sleep_for(milliseconds(50));
    slots.Release();
  });
  const Clock::time_point before = Clock::now();
  EXPECT_TRUE(slots.Take(before + kFar, nullptr));
  EXPECT_LT(Clock::now() - before, kFar / 2);
  giver.join();
  EXPECT_EQ(slots.Awaited(), kSlots);
  // Without a slot given back, a caller gives up at its deadline.
  EXPECT_FALSE(slots.Take(Clock::now() + milliseconds(20), nullptr));
}

TEST(ResolutionSlotsTest, OnlyAbandonedSlotsRefuseAtOnceUntilOneEnds) {
  CResolutionSlots slots(kSlots);
  for (int i = 0; i < kSlots; ++i) ASSERT_TRUE(slots.Take(Clock::now(), nullptr));
  // A caller that waits while they are awaited stops waiting once all are
  // given up on.
  std::atomic<bool> taken{true};
  const Clock::time_point before = Clock::now();
  std::thread waiter([&] { taken = slots.Take(Clock::now() + kFar, nullptr); });
  std::this_thread::sleep_for(milliseconds(20));
  for (int i = 0; i < kSlots; ++i) slots.Abandon();
  waiter.join();
  EXPECT_FALSE(taken);
  EXPECT_LT(Clock::now() - before, kFar / 2);
  EXPECT_EQ(slots.Abandoned(), kSlots);
  EXPECT_FALSE(slots.Take(Clock::now() + kFar, nullptr)) << "refused at once";
  EXPECT_LT(Clock::now() - before, kFar / 2);
  // The reclaim hook ends one: its slot is free for the caller.
  int reclaims = 0;
  EXPECT_TRUE(slots.Take(Clock::now(), [&] {
    if (reclaims++ == 0) slots.AbandonedEnded();
  }));
  EXPECT_EQ(slots.Awaited(), 1);
  EXPECT_EQ(slots.Abandoned(), kSlots - 1);
}

// Callers at the same moment, each resolution released, abandoned or
// ended at random: never more held than the slots.
TEST(ResolutionSlotsTest, ManyCallersAtOnceNeverHoldMoreThanTheSlots) {
  CResolutionSlots slots(kSlots);
  std::atomic<int> held{0};
  std::atomic<int> most{0};
  std::atomic<int> refused{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> callers;
  for (int t = 0; t < 24; ++t) {
    callers.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 400; ++i) {
        if (!slots.Take(Clock::now() + milliseconds(random() % 3), nullptr)) {
          ++refused;
          continue;
        }
        const int now = ++held;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        // Until two callers have been seen holding at once, a holder waits a
        // little for another, so that the overlap does not hang on how the
        // system (Wine's more than Linux's) schedules the threads.
        for (const auto until = Clock::now() + milliseconds(2);
             most.load() < 2 && Clock::now() < until;) {
          std::this_thread::yield();
        }
        // Counted down before the slot is given back, as a resolution
        // lets go of what it holds before it says it has ended.
        --held;
        if (random() % 4 == 0) {
          slots.Abandon();
          slots.AbandonedEnded();
        } else {
          slots.Release();
        }
      }
    });
  }
  go = true;
  for (std::thread& caller : callers) caller.join();
  EXPECT_LE(most.load(), kSlots);
  EXPECT_GT(most.load(), 1) << "the callers did overlap";
  EXPECT_EQ(slots.Awaited(), 0);
  EXPECT_EQ(slots.Abandoned(), 0);
  RecordProperty("refused", refused.load());
}

}  // namespace
