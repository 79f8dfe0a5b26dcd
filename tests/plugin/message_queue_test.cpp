// SPDX-License-Identifier: Apache-2.0
// The request queue between posters and the worker, and the hand-over of a
// completion event.
#include <gtest/gtest.h>

#include <thread>

#include "plugin/metadata_message.h"

namespace {

TEST(MetadataMessageQueue, TakesMessagesInPostingOrder) {
  CMetadataMessageQueue queue;
  SysUtils::AprCond event(false);
  queue.Post(CMetadataMessage::kConnect, 0, nullptr);
  queue.Post(CMetadataMessage::kDisconnect, 0, &event);
  queue.Post(5, 9, nullptr);

  CMetadataMessage message;
  ASSERT_TRUE(queue.TakeFirst(message));
  EXPECT_EQ(message.GetKind(), CMetadataMessage::kConnect);
  EXPECT_EQ(message.GetCompletion(), nullptr);
  ASSERT_TRUE(queue.TakeFirst(message));
  EXPECT_EQ(message.GetKind(), CMetadataMessage::kDisconnect);
  EXPECT_EQ(message.GetCompletion(), &event);
  ASSERT_TRUE(queue.TakeFirst(message));
  EXPECT_EQ(message.GetKind(), 5);
  EXPECT_EQ(message.GetValue(), 9);
  EXPECT_TRUE(queue.empty());
  EXPECT_FALSE(queue.TakeFirst(message));
  // Taking from an empty queue leaves the target as it was.
  EXPECT_EQ(message.GetKind(), 5);
}

// Numbers tell which requests were posted before a moment (LastNumber then);
// a disconnect withdraws the worker's own retries and nothing else.
TEST(MetadataMessageQueue, NumbersRequestsAndDropsOnlyRetries) {
  using Origin = CMetadataMessage::Origin;
  CMetadataMessageQueue queue;
  EXPECT_EQ(queue.LastNumber(), 0u);
  queue.Post(CMetadataMessage::kConnect, 0, nullptr, Origin::kRetry);
  queue.Post(CMetadataMessage::kConnect, 0, nullptr);
  queue.Post(CMetadataMessage::kConnect, 0, nullptr, Origin::kRetry);
  queue.Post(CMetadataMessage::kDisconnect, 0, nullptr);
  EXPECT_EQ(queue.LastNumber(), 4u);

  EXPECT_EQ(queue.DropRetries(), 2u);
  EXPECT_EQ(queue.DropRetries(), 0u);
  CMetadataMessage message;
  ASSERT_TRUE(queue.TakeFirst(message));
  EXPECT_EQ(message.GetKind(), CMetadataMessage::kConnect);
  EXPECT_EQ(message.GetNumber(), 2u);
  EXPECT_FALSE(message.IsRetry());
  ASSERT_TRUE(queue.TakeFirst(message));
  EXPECT_EQ(message.GetKind(), CMetadataMessage::kDisconnect);
  EXPECT_EQ(message.GetNumber(), 4u);
  EXPECT_TRUE(queue.empty());
  // Taken and dropped numbers are not given again.
  queue.Post(CMetadataMessage::kConnect, 0, nullptr);
  ASSERT_TRUE(queue.TakeFirst(message));
  EXPECT_EQ(message.GetNumber(), 5u);
}

TEST(MetadataMessage, CompleteSignalsTheEventOnceAndForgetsIt) {
  SysUtils::AprCond event(false);
  CMetadataMessage message;
  message.Set(CMetadataMessage::kConnect, 0, &event);
  message.Complete();
  EXPECT_EQ(message.GetKind(), CMetadataMessage::kNone);
  EXPECT_EQ(message.GetCompletion(), nullptr);
  EXPECT_TRUE(event.TimedWait(0));
  message.Complete();
  EXPECT_FALSE(event.TimedWait(0));

  CMetadataMessage quiet;
  quiet.Set(CMetadataMessage::kDisconnect, 0, nullptr);
  quiet.Complete();
  EXPECT_EQ(quiet.GetKind(), CMetadataMessage::kNone);
}

// The worker completes its own copy; the poster's wait ends even when the
// signal comes before the wait starts.
TEST(MetadataMessage, CopyTakenByAnotherThreadWakesThePoster) {
  CMetadataMessageQueue queue;
  SysUtils::AprCond event(false);
  queue.Post(CMetadataMessage::kConnect, 0, &event);
  std::thread worker([&queue] {
    CMetadataMessage taken;
    if (queue.TakeFirst(taken)) taken.Complete();
  });
  worker.join();
  EXPECT_TRUE(event.Wait());
}

TEST(MetadataMessageQueue, DestroyingAQueueLeavesItsEventsUntouched) {
  SysUtils::AprCond event(false);
  {
    CMetadataMessageQueue queue;
    queue.Post(CMetadataMessage::kConnect, 0, &event);
  }
  EXPECT_FALSE(event.TimedWait(0));
}

}  // namespace
