// SPDX-License-Identifier: Apache-2.0
// The model base's lifecycle: Start and Stop, connection requests carried out
// by the worker, status reports, DeliverText, and release of a model. The
// waits of ten seconds (automatic reconnection) live in their own test
// executables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/platform.h"
#include "support/scripted_model.h"

namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;

constexpr milliseconds kBound(10000);

int32_t StateOf(CMetadataModelBase1& model) {
  int32_t state = -1;
  EXPECT_TRUE(model.GetConnectionState(&state));
  return state;
}

class Lifecycle : public ::testing::Test {
 protected:
  ScriptedModel model_;
  ScriptLog& log_ = *model_.Log();
};

TEST_F(Lifecycle, StartAndStopAreIdempotent) {
  EXPECT_TRUE(model_.Stop());  // never started
  EXPECT_EQ(log_.Count(Hook::kStop), 0);
  ASSERT_TRUE(model_.Start());
  EXPECT_TRUE(model_.Start());
  EXPECT_EQ(log_.Count(Hook::kStart), 1);
  EXPECT_TRUE(model_.IsRunning());
  EXPECT_EQ(StateOf(model_), 0);  // started, not connected
  ASSERT_TRUE(model_.Stop());
  EXPECT_FALSE(model_.IsRunning());
  EXPECT_TRUE(model_.Stop());
  EXPECT_EQ(log_.Count(Hook::kStop), 1);
}

TEST_F(Lifecycle, RefusedOnStartStartsNoWorker) {
  model_.SetStartResult(false);
  EXPECT_FALSE(model_.Start());
  EXPECT_FALSE(model_.IsStarted());
  EXPECT_FALSE(model_.IsRunning());
  // Nothing runs that could answer a waiting request.
  EXPECT_FALSE(model_.ConnectServer(true));
  EXPECT_TRUE(model_.Stop());
  EXPECT_EQ(log_.Count(Hook::kStop), 0);
}

// The worker has ended when OnStop refuses; the host's next Stop must still
// be able to finish.
TEST_F(Lifecycle, RefusedOnStopLeavesTheModelStartedUntilAStopSucceeds) {
  ASSERT_TRUE(model_.Start());
  model_.SetStopResult(false);
  EXPECT_FALSE(model_.Stop());
  EXPECT_TRUE(model_.IsStarted());
  model_.SetStopResult(true);
  EXPECT_TRUE(model_.Stop());
  EXPECT_FALSE(model_.IsStarted());
  EXPECT_EQ(log_.Count(Hook::kStop), 2);
}

TEST_F(Lifecycle, WaitingConnectReportsConnectedOnceWithTheMdsId) {
  model_.SetMdsId(0x1234567890ull);
  model_.RecordStatus();
  ASSERT_TRUE(model_.Start());
  ASSERT_TRUE(model_.ConnectServer(true));
  EXPECT_EQ(StateOf(model_), 1);
  ASSERT_TRUE(log_.WaitForCount(Hook::kStatus, 1, kBound));
  const ScriptEvent status = log_.Of(Hook::kStatus)[0];
  EXPECT_EQ(status.code, 3601);
  EXPECT_EQ(status.mdsId, 0x1234567890ull);
  // OnConnect ran on the worker, in the connecting state.
  const ScriptEvent connect = log_.Of(Hook::kConnect)[0];
  EXPECT_NE(connect.threadId, Platform::GetCurrentThreadId());
  EXPECT_EQ(connect.stateDuring, 2);

  // Connected already: the request is completed without OnConnect or status.
  EXPECT_TRUE(model_.ConnectServer(true));
  EXPECT_EQ(log_.Count(Hook::kConnect), 1);
  // A later request's report shows that none came in between.
  ASSERT_TRUE(model_.DisconnectServer(true));
  ASSERT_TRUE(log_.WaitForCount(Hook::kStatus, 2, kBound));
  EXPECT_THAT(log_.StatusCodes(), ElementsAre(3601, 3600));
}

TEST_F(Lifecycle, FailedConnectGivesFalseAndNoStatus) {
  model_.RecordStatus();
  model_.SetConnectResult(false);
  ASSERT_TRUE(model_.Start());
  EXPECT_FALSE(model_.ConnectServer(true));
  EXPECT_EQ(StateOf(model_), 0);
  // Disconnecting a disconnected model calls no hook; it also disarms the
  // retry. Had the failed connect been reported, it would show below.
  EXPECT_TRUE(model_.DisconnectServer(true));
  ASSERT_TRUE(model_.Stop());
  EXPECT_EQ(log_.Count(Hook::kConnect), 1);
  EXPECT_EQ(log_.Count(Hook::kDisconnect), 0);
  EXPECT_TRUE(log_.StatusCodes().empty());
}

TEST_F(Lifecycle, ConnectingIsVisibleWhileTheWorkerIsInsideOnConnect) {
  model_.HoldConnect();
  ASSERT_TRUE(model_.Start());
  EXPECT_TRUE(model_.ConnectServer(false));  // returns at once
  ASSERT_TRUE(log_.WaitForCount(Hook::kConnect, 1, kBound));
  EXPECT_EQ(StateOf(model_), 2);
  model_.ReleaseConnect();
  ASSERT_TRUE(model_.DisconnectServer(true));
  EXPECT_EQ(log_.Count(Hook::kDisconnect), 1);
}

TEST_F(Lifecycle, StopWhileConnectedDisconnectsFirstAndReports3600) {
  model_.RecordStatus();
  ASSERT_TRUE(model_.Start());
  ASSERT_TRUE(model_.ConnectServer(true));
  ASSERT_TRUE(model_.Stop());
  EXPECT_EQ(StateOf(model_), 0);
  EXPECT_FALSE(model_.IsRunning());
  EXPECT_THAT(log_.Order(), ElementsAre(Hook::kStart, Hook::kConnect, Hook::kStatus,
                                        Hook::kDisconnect, Hook::kStatus, Hook::kStop));
  EXPECT_THAT(log_.StatusCodes(), ElementsAre(3601, 3600));
  EXPECT_EQ(log_.Of(Hook::kDisconnect)[0].threadId, log_.Of(Hook::kConnect)[0].threadId);
}

// FIFO and LIFO differ here: taken last-first, the connect would find the
// model connected and do nothing.
TEST_F(Lifecycle, RequestsAreHandledInPostingOrderOnePerPass) {
  model_.RecordStatus();
  // All three are queued before the worker exists, so none can be taken
  // before the next is posted: the worker alone sets the pace.
  ASSERT_TRUE(model_.ConnectServer(false));
  ASSERT_TRUE(model_.DisconnectServer(false));
  ASSERT_TRUE(model_.ConnectServer(false));
  ASSERT_TRUE(model_.Start());
  ASSERT_TRUE(log_.WaitForCount(Hook::kConnect, 2, kBound));
  ASSERT_TRUE(log_.WaitForCount(Hook::kStatus, 3, kBound));
  EXPECT_THAT(log_.StatusCodes(), ElementsAre(3601, 3600, 3601));
  const int64_t disconnectAt = log_.Of(Hook::kDisconnect)[0].tickMs;
  const int64_t reconnectAt = log_.Of(Hook::kConnect)[1].tickMs;
  EXPECT_GE(reconnectAt - disconnectAt, 90) << "two requests handled in one pass";
}

TEST_F(Lifecycle, WithoutStatusCallbackStateChangesAllTheSame) {
  model_.RecordStatus();
  ASSERT_TRUE(model_.SetStatusCallback(nullptr, nullptr));
  ASSERT_TRUE(model_.Start());
  ASSERT_TRUE(model_.ConnectServer(true));
  EXPECT_EQ(StateOf(model_), 1);
  ASSERT_TRUE(model_.Stop());
  EXPECT_EQ(log_.Count(Hook::kDisconnect), 1);
  EXPECT_TRUE(log_.StatusCodes().empty());
}

TEST_F(Lifecycle, WorkerAnswersAnUnknownCommandWithMinusOneAndKeepsRunning) {
  ASSERT_TRUE(model_.Start());
  int32_t answer = 0;
  ASSERT_TRUE(model_.SendCommand(5, &answer));
  EXPECT_EQ(answer, -1);
  EXPECT_TRUE(model_.IsRunning());
  EXPECT_TRUE(model_.ConnectServer(true));
  EXPECT_TRUE(model_.Stop());
}

TEST_F(Lifecycle, StartStopStartRunsANewWorker) {
  model_.RecordStatus();
  ASSERT_TRUE(model_.Start());
  ASSERT_TRUE(model_.ConnectServer(true));
  ASSERT_TRUE(model_.Stop());
  ASSERT_TRUE(model_.Start());
  EXPECT_TRUE(model_.IsRunning());
  EXPECT_TRUE(model_.ConnectServer(true));
  ASSERT_TRUE(model_.Stop());
  EXPECT_EQ(log_.Count(Hook::kStart), 2);
  EXPECT_EQ(log_.Count(Hook::kConnect), 2);
  EXPECT_THAT(log_.StatusCodes(), ElementsAre(3601, 3600, 3601, 3600));
}

// No worker answers a waiting request on a model that is not started: it is
// refused at once instead of blocking. A request without waiting stays
// queued for the worker of the next Start.
TEST_F(Lifecycle, WaitingRequestsOnAModelNotStartedAreRefusedAtOnce) {
  EXPECT_FALSE(model_.ConnectServer(true));
  EXPECT_FALSE(model_.DisconnectServer(true));
  EXPECT_TRUE(model_.ConnectServer(false));
  EXPECT_EQ(log_.Count(Hook::kConnect), 0);
  ASSERT_TRUE(model_.Start());
  ASSERT_TRUE(log_.WaitForCount(Hook::kConnect, 1, kBound));
  EXPECT_TRUE(model_.Stop());
  EXPECT_EQ(log_.Count(Hook::kConnect), 1);
}

TEST_F(Lifecycle, DeliverTextHandsOtherTextsToOnReceiveDataUnchanged) {
  const char reading[] = "camera_ip=127.0.0.1\r\nmax_temperature=36.5\r\n";
  struct Case {
    const char* name;
    const char* text;
    uint32_t length;
  } cases[] = {
      {"reading", reading, static_cast<uint32_t>(std::strlen(reading))},
      {"length as given", reading, 9},
      {"empty", "", 0},
      {"marker in lower case", "##connection_lost##", 19},
      {"marker with a suffix", "##CONNECTION_LOST## ", 20},
      {"marker with a prefix", "x##CONNECTION_LOST##", 20},
  };
  for (const Case& c : cases) DeliverText(c.text, c.length, &model_);
  const std::vector<ScriptEvent> data = log_.Of(Hook::kData);
  ASSERT_EQ(data.size(), std::size(cases));
  for (size_t i = 0; i < data.size(); ++i) {
    EXPECT_EQ(data[i].text, cases[i].text) << "case: " << cases[i].name;
    EXPECT_EQ(data[i].length, cases[i].length) << "case: " << cases[i].name;
  }
  // Nothing reaches a missing model, and a missing text reaches nobody.
  DeliverText("text", 4, nullptr);
  DeliverText(nullptr, 0, &model_);
  EXPECT_EQ(log_.Count(Hook::kData), static_cast<int>(std::size(cases)));
  EXPECT_EQ(log_.Count(Hook::kConnect) + log_.Count(Hook::kDisconnect), 0);
}

TEST(ReleaseModel, NullIsRefused) { EXPECT_FALSE(ReleaseModel(nullptr)); }

TEST(ReleaseModel, StartedConnectedModelIsStoppedBeforeItIsDestroyed) {
  auto log = std::make_shared<ScriptLog>();
  ScriptedModel* model = new ScriptedModel(log);
  model->RecordStatus();
  ASSERT_TRUE(model->Start());
  ASSERT_TRUE(model->ConnectServer(true));
  EXPECT_TRUE(ReleaseModel(model));
  EXPECT_TRUE(log->destroyed.load());
  EXPECT_FALSE(log->startedAtDestruction.load());
  EXPECT_FALSE(log->workerRunningAtDestruction.load());
  EXPECT_EQ(log->Count(Hook::kDisconnect), 1);
  EXPECT_EQ(log->Count(Hook::kStop), 1);
  EXPECT_THAT(log->StatusCodes(), ElementsAre(3601, 3600));
}

TEST(ReleaseModel, StoppedModelIsDestroyedWithoutHooks) {
  auto log = std::make_shared<ScriptLog>();
  EXPECT_TRUE(ReleaseModel(new ScriptedModel(log)));
  EXPECT_TRUE(log->destroyed.load());
  EXPECT_TRUE(log->Events().empty());
}

}  // namespace
