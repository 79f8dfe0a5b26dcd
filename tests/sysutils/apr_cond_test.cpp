// SPDX-License-Identifier: Apache-2.0
// Events: auto- and manual-reset, signals given before anyone waits, the
// non-blocking poll TimedWait(0), time-outs and cross-thread wake-ups.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sysutils/apr_runtime.h"

namespace {

TEST(AprCondAutoReset, SignalBeforeWaitIsRememberedForOneWait) {
  SysUtils::AprCond event(false);
  event.Signal();
  EXPECT_TRUE(event.Wait());
  // The wait cleared the flag: a second wait would block.
  EXPECT_FALSE(event.TimedWait(0));
}

TEST(AprCondAutoReset, TwoSignalsWithoutAWaitSatisfyOneWait) {
  SysUtils::AprCond event(false);
  event.Signal();
  event.Signal();
  EXPECT_TRUE(event.Wait());
  EXPECT_FALSE(event.TimedWait(0));
}

TEST(AprCondAutoReset, TimedWaitZeroPollsAndClearsWhenSet) {
  SysUtils::AprCond event(false);
  EXPECT_FALSE(event.TimedWait(0));
  event.Signal();
  EXPECT_TRUE(event.TimedWait(0));
  EXPECT_FALSE(event.TimedWait(0));
}

TEST(AprCondAutoReset, TimedWaitTimesOutWithoutSignal) {
  SysUtils::AprCond event(false);
  EXPECT_FALSE(event.TimedWait(30));
  // A time-out leaves nothing behind, and a later signal still counts.
  event.Signal();
  EXPECT_TRUE(event.TimedWait(30));
}

TEST(AprCondAutoReset, ResetDiscardsAPendingSignal) {
  SysUtils::AprCond event(false);
  event.Signal();
  event.Reset();
  EXPECT_FALSE(event.TimedWait(0));
}

TEST(AprCondAutoReset, WaiterOnAnotherThreadIsWokenBySignal) {
  SysUtils::AprCond event(false);
  std::atomic<bool> woken{false};
  std::thread waiter([&] {
    event.Wait();
    woken.store(true);
  });
  event.Signal();
  waiter.join();
  EXPECT_TRUE(woken.load());
}

TEST(AprCondAutoReset, OneSignalWakesAtMostOneOfTwoWaiters) {
  SysUtils::AprCond event(false);
  SysUtils::AprCond oneWoke(true);
  std::atomic<int> woken{0};
  auto wait = [&] {
    event.Wait();
    woken.fetch_add(1);
    oneWoke.Signal();
  };
  std::thread first(wait);
  std::thread second(wait);
  event.Signal();
  ASSERT_TRUE(oneWoke.TimedWait(10000));
  // Give a wrongly woken second waiter the chance to show up.
  EXPECT_FALSE(event.TimedWait(100));
  EXPECT_EQ(woken.load(), 1);
  event.Signal();
  first.join();
  second.join();
  EXPECT_EQ(woken.load(), 2);
}

TEST(AprCondManualReset, StaysSignalledForEveryWaitUntilReset) {
  SysUtils::AprCond event(true);
  event.Signal();
  EXPECT_TRUE(event.Wait());
  EXPECT_TRUE(event.Wait());
  EXPECT_TRUE(event.TimedWait(0));
  EXPECT_TRUE(event.TimedWait(10));
  event.Reset();
  EXPECT_FALSE(event.TimedWait(0));
}

TEST(AprCondManualReset, OneSignalReleasesAllWaitersThatFindItSet) {
  SysUtils::AprCond event(true);
  event.Signal();
  std::atomic<int> passed{0};
  std::thread first([&] { passed.fetch_add(event.Wait() ? 1 : 0); });
  std::thread second([&] { passed.fetch_add(event.Wait() ? 1 : 0); });
  first.join();
  second.join();
  EXPECT_EQ(passed.load(), 2);
}

}  // namespace
