// SPDX-License-Identifier: Apache-2.0
// Automatic reconnection: after a failed connect, and after a receiver
// reports a lost connection through DeliverText (the model disconnects,
// reports 3600 and reconnects by itself about ten seconds later); and none
// after a disconnect that the host asked for, not even when it meets the
// worker's own retry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/debug_capture.h"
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

// What the host does near the retry's due time.
enum class HostStep { kDisconnect, kDisconnectAndWait, kStop };

struct RetryRaceCase {
  const char* name;
  int offsetMs;  // from the retry's due time, ten seconds after the loss
  HostStep step;
};

// One model in the race. Its first connection is lost at once; the retry
// ten seconds later begins a second one, whose 3601 call takes 7 s (as a
// host may), and whose loss the "receiver" reports 2 s into that call,
// before the worker can handle anything the host asked for meanwhile.
class RetryRace {
 public:
  explicit RetryRace(const RetryRaceCase& c) : case_(c) {
    model_.SetStatusCallback(&RetryRace::Status, this);
  }
  ~RetryRace() {
    if (loss_.joinable()) loss_.join();
  }

  // The whole life; the results are read afterwards.
  void Run() {
    if (!model_.Start() || !model_.ConnectServer(true)) return;
    const int64_t lostAt = SysUtils::TickCountMs();
    std::thread([this] { DeliverText("##CONNECTION_LOST##", 19, &model_); }).join();
    if (!log_.WaitForCount(Hook::kStatus, 2, std::chrono::seconds(10))) return;
    const int64_t stepAt =
        lostAt + static_cast<int64_t>(CMetadataModelBase1::kReconnectDelayMs) + case_.offsetMs;
    const int64_t now = SysUtils::TickCountMs();
    if (stepAt > now) Platform::Sleep(static_cast<uint32_t>(stepAt - now));
    switch (case_.step) {
      case HostStep::kDisconnect:
        stepResult_ = model_.DisconnectServer(false);
        break;
      case HostStep::kDisconnectAndWait:
        stepResult_ = model_.DisconnectServer(true);
        break;
      case HostStep::kStop:
        stepResult_ = model_.Stop();
        break;
    }
    codesAtReturn_ = log_.StatusCodes();
    // A re-armed reconnection would begin a third connection about ten
    // seconds after the second one's loss, i.e. some 12 s from here.
    thirdConnect_ = log_.WaitForCount(Hook::kConnect, 3, std::chrono::seconds(16));
    stateAtEnd_ = model_.ConnectionStateNow();
    stopped_ = model_.Stop();
    ran_ = true;
  }

  const RetryRaceCase& Case() const { return case_; }
  const ScriptLog& Log() const { return log_; }
  bool ran_ = false;
  bool stepResult_ = false;
  std::vector<int32_t> codesAtReturn_;
  bool thirdConnect_ = false;
  int32_t stateAtEnd_ = -1;
  bool stopped_ = false;

 private:
  static void Status(uint64_t mdsId, int32_t code, void* context) {
    RetryRace* self = static_cast<RetryRace*>(context);
    ScriptedModel::StatusRecorder(mdsId, code, &self->log_);
    if (code != 3601 || ++self->connected_ != 2) return;
    self->loss_ = std::thread([self] {
      Platform::Sleep(2000);
      DeliverText("##CONNECTION_LOST##", 19, &self->model_);
    });
    Platform::Sleep(7000);
  }

  const RetryRaceCase case_;
  ScriptedModel model_;
  ScriptLog& log_ = *model_.Log();
  std::atomic<int> connected_{0};
  std::thread loss_;
};

// The host's disconnect or stop at points around the worker's retry: before
// it is due, while it waits in the queue for the worker's next pass (100 ms),
// and while it is under way. Whatever the point, the host's request is the
// last word: a retry that has not begun is dropped, one under way is ended
// by the request, and the loss of a connection that the host had already
// disconnected arms nothing. All cases run side by side in one process.
TEST(ConnectionLost, HostDisconnectNearTheRetryIsNotUndone) {
  const RetryRaceCase cases[] = {
      {"disconnect 500 ms before the retry", -500, HostStep::kDisconnect},
      {"disconnect 10 ms after the retry is due", 10, HostStep::kDisconnect},
      {"disconnect 30 ms after", 30, HostStep::kDisconnect},
      {"disconnect 50 ms after", 50, HostStep::kDisconnect},
      {"disconnect 70 ms after", 70, HostStep::kDisconnect},
      {"disconnect 90 ms after", 90, HostStep::kDisconnect},
      {"disconnect 400 ms after", 400, HostStep::kDisconnect},
      {"disconnect 3 s after (the second loss armed)", 3000, HostStep::kDisconnect},
      {"waiting disconnect 40 ms after", 40, HostStep::kDisconnectAndWait},
      {"waiting disconnect 1 s after", 1000, HostStep::kDisconnectAndWait},
      {"stop 40 ms after", 40, HostStep::kStop},
      {"stop 1 s after", 1000, HostStep::kStop},
  };
  DebugCapture traces;
  std::vector<std::unique_ptr<RetryRace>> races;
  for (const RetryRaceCase& c : cases) races.push_back(std::make_unique<RetryRace>(c));
  std::vector<std::thread> hosts;
  for (auto& race : races) hosts.emplace_back([&race] { race->Run(); });
  for (std::thread& host : hosts) host.join();

  for (const auto& race : races) {
    SCOPED_TRACE(race->Case().name);
    ASSERT_TRUE(race->ran_);
    EXPECT_TRUE(race->stepResult_);
    EXPECT_FALSE(race->thirdConnect_) << "connected again after the host's request";
    EXPECT_EQ(race->stateAtEnd_, 0);
    EXPECT_TRUE(race->stopped_);
    // The retry either never began (dropped, or not yet posted) or began
    // and was ended: never a 3601 without its 3600.
    const int connects = race->Log().Count(Hook::kConnect);
    if (connects == 1) {
      EXPECT_THAT(race->Log().StatusCodes(), ElementsAre(3601, 3600));
    } else {
      EXPECT_EQ(connects, 2);
      EXPECT_THAT(race->Log().StatusCodes(), ElementsAre(3601, 3600, 3601, 3600));
    }
    // A request that waits is the last word when it returns: no 3601 after
    // it (the 3600 of a waiting disconnect may follow its return).
    if (race->Case().step != HostStep::kDisconnect) {
      EXPECT_EQ(std::count(race->codesAtReturn_.begin(), race->codesAtReturn_.end(), 3601),
                connects);
    }
  }
  // Some of the points met the retry in the queue, and some met it under
  // way, before its loss.
  EXPECT_GE(traces.CountContaining("):0187 reconnection: a retry not yet begun dropped"), 1u);
  EXPECT_GE(traces.CountContaining("):0188 connection lost: reconnection after a disconnect"), 1u);
}

// A connect of the host's still queued (or under way) when the host
// disconnects keeps its place and is carried out, but the loss of the
// connection it begins, reported before the disconnect is handled, arms no
// reconnection: the connection was asked for before the disconnect.
TEST(ConnectionLost, LossOfAConnectionAskedForBeforeTheDisconnectArmsNothing) {
  ScriptedModel model;
  ScriptLog& log = *model.Log();
  struct Slow {
    ScriptedModel* model;
    ScriptLog* log;
    std::thread loss;
  } slow{&model, &log, {}};
  // The first 3601 takes 7 s; the loss comes 2 s into it.
  model.SetStatusCallback(
      [](uint64_t mdsId, int32_t code, void* context) {
        Slow* self = static_cast<Slow*>(context);
        ScriptedModel::StatusRecorder(mdsId, code, self->log);
        if (code != 3601 || self->loss.joinable()) return;
        self->loss = std::thread([self] {
          Platform::Sleep(2000);
          DeliverText("##CONNECTION_LOST##", 19, self->model);
        });
        Platform::Sleep(7000);
      },
      &slow);
  DebugCapture traces;
  ASSERT_TRUE(model.Start());
  ASSERT_TRUE(model.ConnectServer(false));
  ASSERT_TRUE(model.DisconnectServer(false));
  ASSERT_TRUE(log.WaitForCount(Hook::kStatus, 2, milliseconds(30000)));
  // A re-armed reconnection would connect again some 10 s after the loss.
  EXPECT_FALSE(log.WaitForCount(Hook::kConnect, 2, milliseconds(15000)));
  EXPECT_THAT(log.StatusCodes(), ElementsAre(3601, 3600));
  EXPECT_EQ(model.ConnectionStateNow(), 0);
  EXPECT_EQ(traces.CountContaining("):0188 connection lost: reconnection after a disconnect"), 1u);
  EXPECT_TRUE(model.Stop());
  slow.loss.join();
}

// A DisconnectServer(true) from inside a callback is refused, and being
// refused it changes nothing: a later loss of the connection it left up is
// still reported (3600) and reconnected, not taken for the loss of a
// connection that the host disconnects.
TEST(ConnectionLost, RefusedDisconnectFromACallbackLeavesTheLossReported) {
  ScriptedModel model;
  ScriptLog& log = *model.Log();
  struct Refusing {
    ScriptedModel* model;
    ScriptLog* log;
    std::atomic<int> refused{0};
  } refusing{&model, &log};
  model.SetStatusCallback(
      [](uint64_t mdsId, int32_t code, void* context) {
        Refusing* self = static_cast<Refusing*>(context);
        // Counted before the code is recorded, which the test waits for.
        if (code == 3601 && !self->model->DisconnectServer(true)) ++self->refused;
        ScriptedModel::StatusRecorder(mdsId, code, self->log);
      },
      &refusing);
  ASSERT_TRUE(model.Start());
  ASSERT_TRUE(model.ConnectServer(true));
  ASSERT_TRUE(log.WaitForCount(Hook::kStatus, 1, milliseconds(10000)));
  EXPECT_EQ(refusing.refused.load(), 1);
  EXPECT_EQ(model.ConnectionStateNow(), 1);

  std::thread receiver([&] { DeliverText("##CONNECTION_LOST##", 19, &model); });
  receiver.join();
  ASSERT_TRUE(log.WaitForCount(Hook::kStatus, 2, milliseconds(10000)));
  ASSERT_TRUE(log.WaitForCount(Hook::kStatus, 3, milliseconds(20000)));
  EXPECT_THAT(log.StatusCodes(), ElementsAre(3601, 3600, 3601));
  EXPECT_EQ(log.Count(Hook::kConnect), 2);
  EXPECT_EQ(refusing.refused.load(), 2);
  EXPECT_TRUE(model.Stop());
}

}  // namespace
