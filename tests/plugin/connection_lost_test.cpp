// A receiver reports a lost connection through DeliverText: the model
// disconnects, reports 3600, and reconnects by itself about ten seconds
// later.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/scripted_model.h"

namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;

TEST(ConnectionLost, MarkerDisconnectsReportsAndReconnectsAfterTenSeconds) {
  ScriptedModel model;
  ScriptLog& log = *model.Log();
  model.RecordStatus();
  ASSERT_TRUE(model.Start());
  ASSERT_TRUE(model.ConnectServer(true));
  ASSERT_TRUE(log.WaitForCount(Hook::kStatus, 1, milliseconds(10000)));

  // From a receiver's thread, which must not be made to wait for the worker.
  int64_t lostAt = 0;
  std::thread receiver([&] {
    lostAt = SysUtils::TickCountMs();
    DeliverText("##CONNECTION_LOST##", 19, &model);
  });
  receiver.join();

  ASSERT_TRUE(log.WaitForCount(Hook::kStatus, 2, milliseconds(10000)));
  EXPECT_EQ(log.Count(Hook::kDisconnect), 1);
  EXPECT_EQ(log.Count(Hook::kData), 0);
  int32_t state = -1;
  ASSERT_TRUE(model.GetConnectionState(&state));
  EXPECT_EQ(state, 0);

  ASSERT_TRUE(log.WaitForCount(Hook::kConnect, 2, milliseconds(20000)));
  const int64_t gap = log.Of(Hook::kConnect)[1].tickMs - lostAt;
  EXPECT_GE(gap, 9000);
  EXPECT_LE(gap, 13000);
  ASSERT_TRUE(log.WaitForCount(Hook::kStatus, 3, milliseconds(10000)));
  EXPECT_THAT(log.StatusCodes(), ElementsAre(3601, 3600, 3601));
  EXPECT_TRUE(model.Stop());
}

}  // namespace
