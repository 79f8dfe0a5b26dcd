// SPDX-License-Identifier: Apache-2.0
// Automatic reconnection: after a failed connect, and after a receiver
// reports a lost connection through DeliverText (the model disconnects,
// reports 3600 and reconnects by itself about ten seconds later); and none
// after a disconnect that the host asked for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "support/scripted_model.h"

namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;

// The failed connect and the host's disconnect both need a wait of more than
// ten seconds, so they share one.
TEST(Reconnection, FailedConnectIsRetriedAfterTenSecondsButADisconnectIsNot) {
  // `failing` cannot connect at first; its retry will succeed.
  ScriptedModel failing;
  ScriptLog& failed = failing.RecordStatus();
  failing.SetConnectResult(false);
  // `leaving` connects and is then disconnected by the host.
  ScriptedModel leaving;
  ScriptLog& left = leaving.RecordStatus();

  ASSERT_TRUE(failing.Start());
  ASSERT_TRUE(leaving.Start());
  EXPECT_FALSE(failing.ConnectServer(true));
  ASSERT_TRUE(leaving.ConnectServer(true));
  ASSERT_TRUE(leaving.DisconnectServer(true));
  const int64_t disconnectedAt = SysUtils::TickCountMs();
  failing.SetConnectResult(true);

  ASSERT_TRUE(failed.WaitForCount(Hook::kConnect, 2, milliseconds(20000)));
  const std::vector<ScriptEvent> tries = failed.Of(Hook::kConnect);
  const int64_t gap = tries[1].tickMs - tries[0].tickMs;
  EXPECT_GE(gap, 9000);
  EXPECT_LE(gap, 13000);
  ASSERT_TRUE(failed.WaitForCount(Hook::kStatus, 1, milliseconds(5000)));
  int32_t state = -1;
  ASSERT_TRUE(failing.GetConnectionState(&state));
  EXPECT_EQ(state, 1);

  // Give `leaving` well over ten seconds in all in which to (wrongly) retry.
  const int64_t waited = SysUtils::TickCountMs() - disconnectedAt;
  if (waited < 11500) Platform::Sleep(static_cast<uint32_t>(11500 - waited));
  EXPECT_EQ(left.Count(Hook::kConnect), 1);
  EXPECT_EQ(left.Count(Hook::kDisconnect), 1);
  EXPECT_THAT(left.StatusCodes(), ElementsAre(3601, 3600));
  // A successful retry ends the retries.
  EXPECT_EQ(failed.Count(Hook::kConnect), 2);
  EXPECT_THAT(failed.StatusCodes(), ElementsAre(3601));

  EXPECT_TRUE(failing.Stop());
  EXPECT_TRUE(leaving.Stop());
}

TEST(ConnectionLost, MarkerDisconnectsReportsAndReconnectsAfterTenSeconds) {
  ScriptedModel model;
  ScriptLog& log = model.RecordStatus();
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
