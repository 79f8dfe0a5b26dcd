// SPDX-License-Identifier: Apache-2.0
#include "event_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using zocalorix_host::EventQueue;
using zocalorix_host::HostEvent;

HostEvent Transaction(uint64_t channel, int number) {
  HostEvent event;
  event.kind = HostEvent::Kind::kTransaction;
  event.channelId = channel;
  event.text = std::to_string(number);
  return event;
}

// Callbacks on several threads at once, the consumer taking them as they
// come, awake and asleep: every event arrives once, each thread's in the
// order it pushed them.
TEST(EventQueueTest, EveryEventArrivesOnceInEachProducersOrder) {
  constexpr int kProducers = 4;
  constexpr int kEach = 2000;
  EventQueue queue;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&queue, p] {
      for (int i = 0; i < kEach; ++i) {
        queue.Push(Transaction(static_cast<uint64_t>(p), i));
        // Now and then a pause longer than the consumer stays awake.
        if (i % 500 == 499) std::this_thread::sleep_for(EventQueue::kAwakeFor * 2);
      }
    });
  }
  std::vector<int> next(kProducers, 0);
  int received = 0;
  const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(60);
  HostEvent event;
  while (received < kProducers * kEach && queue.WaitPop(&event, giveUp)) {
    ASSERT_LT(event.channelId, static_cast<uint64_t>(kProducers));
    EXPECT_EQ(event.text, std::to_string(next[event.channelId])) << "producer " << event.channelId;
    ++next[event.channelId];
    ++received;
  }
  for (std::thread& producer : producers) producer.join();
  EXPECT_EQ(received, kProducers * kEach);
  EXPECT_FALSE(queue.TryPop(&event));
}

// A consumer that has gone to sleep is woken by the next event, and a wait
// on an empty queue ends at its deadline, awake or asleep.
TEST(EventQueueTest, SleepingConsumerIsWokenAndEmptyWaitsEnd) {
  EventQueue queue;
  HostEvent event;
  EXPECT_FALSE(queue.WaitPop(&event, Clock::now() + std::chrono::milliseconds(20)));
  queue.Push(Transaction(1, 1));
  ASSERT_TRUE(queue.WaitPop(&event, Clock::now() + std::chrono::seconds(10)));
  // Awake: the wait ends at its deadline with nothing taken.
  EXPECT_FALSE(queue.WaitPop(&event, Clock::now() + std::chrono::milliseconds(5)));
  std::thread late([&queue] {
    std::this_thread::sleep_for(EventQueue::kAwakeFor * 3);
    queue.Push(Transaction(2, 2));
  });
  const Clock::time_point start = Clock::now();
  ASSERT_TRUE(queue.WaitPop(&event, start + std::chrono::seconds(30)));
  EXPECT_EQ(event.channelId, 2u);
  late.join();
  EXPECT_FALSE(queue.TryPop(&event));
}

}  // namespace
