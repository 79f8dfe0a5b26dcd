// SPDX-License-Identifier: Apache-2.0
// What `run` says while it cannot connect, driven by a clock of the test's
// own: a new reason at once, the same one again with its count at most once
// a minute, nothing while connected; and the class of every trace site.
#include "connection_watch.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "zocalorix/trace_sites.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "zocalorix/plugin_model.h"
#include "zocalorix/settings.h"

namespace zocalorix_host {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = ConnectionWatch::Clock;

const Clock::time_point kStart = Clock::time_point(seconds(1000));

LibraryTrace Trace(int site, const std::string& message) {
  LibraryTrace trace;
  trace.site = site;
  trace.message = message;
  return trace;
}

const LibraryTrace kRefused = Trace(156, "127.0.0.1:8080: 401 refused: the server did not accept");
const LibraryTrace kClosed = Trace(151, "127.0.0.1:8080: connect refused: nothing listens");

// The model as the library runs it while it cannot connect: an attempt every
// 10 s, each failing in well under a second, so that a state sampled every
// 100 ms is almost never seen connecting; the limiter lets the failure trace
// through once a minute. Ticks every 100 ms as `run` does; collects reports.
struct FailingModel {
  ConnectionWatch watch;
  std::vector<ConnectionWatch::Report> reports;
  Clock::time_point now = kStart;
  Clock::time_point lastTrace;
  bool traced = false;

  void RunFor(Clock::duration span, const LibraryTrace& trace) {
    const Clock::time_point end = now + span;
    for (; now < end; now += milliseconds(100)) {
      const auto sinceStart = now - kStart;
      const bool attempt = sinceStart % seconds(10) == Clock::duration::zero();
      if (attempt && (!traced || now - lastTrace >= seconds(60))) {
        if (auto report = watch.OnTrace(trace, now + milliseconds(1))) reports.push_back(*report);
        traced = true;
        lastTrace = now;
      }
      watch.OnState(kZoCalorixDisconnected, now + milliseconds(2));
      if (auto report = watch.Tick(now + milliseconds(3))) reports.push_back(*report);
    }
  }
};

TEST(ConnectionWatchTest, ANewReasonAtOnceThenItsCountOnceAMinute) {
  FailingModel model;
  model.RunFor(seconds(125), kRefused);
  ASSERT_EQ(model.reports.size(), 3u);
  const ConnectionWatch::Report& first = model.reports[0];
  EXPECT_FALSE(first.repeat);
  EXPECT_EQ(first.fault, TraceFault::kCredentials);
  EXPECT_EQ(first.site, 156);
  EXPECT_EQ(first.reason, kRefused.message);
  EXPECT_EQ(first.attempts, 1);
  // Attempts at 0, 10, ..., 60 s: the one at 60 s came with its trace; at
  // 120 s, 13.
  EXPECT_TRUE(model.reports[1].repeat);
  EXPECT_EQ(model.reports[1].attempts, 7);
  EXPECT_GE(model.reports[1].lasting, seconds(60));
  EXPECT_TRUE(model.reports[2].repeat);
  EXPECT_EQ(model.reports[2].attempts, 13);
  EXPECT_GE(model.reports[2].lasting, seconds(120));
  EXPECT_LT(model.reports[2].lasting, seconds(121));
  const auto last = model.watch.LastReason(model.now);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->attempts, 13);
  EXPECT_FALSE(model.watch.everConnected());
}

TEST(ConnectionWatchTest, AnotherReasonIsToldAtOnceWithinTheMinute) {
  FailingModel model;
  model.RunFor(seconds(25), kRefused);
  model.traced = false;  // a new identity passes the limiter at once
  model.RunFor(seconds(10), kClosed);
  ASSERT_EQ(model.reports.size(), 2u);
  EXPECT_FALSE(model.reports[1].repeat);
  EXPECT_EQ(model.reports[1].fault, TraceFault::kUnreachable);
  EXPECT_EQ(model.reports[1].attempts, 1);
  // The same text again is the same reason: no new line.
  EXPECT_FALSE(model.watch.OnTrace(kClosed, model.now + seconds(10)).has_value());
}

TEST(ConnectionWatchTest, AConnectionSilencesItAndALossBringsBackTheReasonSeenBefore) {
  ConnectionWatch watch;
  Clock::time_point now = kStart;
  ASSERT_TRUE(watch.OnTrace(kClosed, now).has_value());
  watch.OnStatus(kStatusConnected, now += seconds(10));
  EXPECT_TRUE(watch.connected());
  // A poll that fails while connected is not told as a connect failure...
  EXPECT_FALSE(watch.OnTrace(kRefused, now += seconds(5)).has_value());
  for (int sample = 0; sample < 70; ++sample) {
    watch.OnState(kZoCalorixConnected, now += seconds(1));
    EXPECT_FALSE(watch.Tick(now).has_value());
  }
  // ... but after the loss, when the reconnection has had its time and its
  // trace was held back, it is the reason.
  watch.OnStatus(kStatusDisconnected, now);
  EXPECT_FALSE(watch.Tick(now + seconds(5)).has_value());
  const auto report = watch.Tick(now + seconds(12));
  ASSERT_TRUE(report.has_value());
  EXPECT_FALSE(report->repeat);
  EXPECT_EQ(report->fault, TraceFault::kCredentials);
  EXPECT_TRUE(watch.everConnected());
  // The model reconnects: nothing more to tell.
  watch.OnState(kZoCalorixConnected, now + seconds(22));
  EXPECT_FALSE(watch.Tick(now + seconds(200)).has_value());
}

TEST(ConnectionWatchTest, TracesOfNoFailureAndALongAttemptAreCountedRight) {
  ConnectionWatch watch;
  Clock::time_point now = kStart;
  EXPECT_FALSE(watch.OnTrace(Trace(170, "camera list: 1 thermal of 1 listed"), now).has_value());
  EXPECT_FALSE(watch.OnTrace(Trace(999, "a site with no class"), now).has_value());
  EXPECT_FALSE(watch.LastReason(now).has_value());
  // A connect that waits 5 s for its bound: seen connecting, then its trace;
  // one attempt, not two.
  const LibraryTrace timedOut = Trace(152, "127.0.0.1:8080: connect timed out");
  watch.OnState(kZoCalorixConnecting, now);
  ASSERT_TRUE(watch.OnTrace(timedOut, now += seconds(5)).has_value());
  watch.OnState(kZoCalorixDisconnected, now);
  // Each retry seen connecting and by its reconnection trace, its failure
  // trace held back.
  std::vector<ConnectionWatch::Report> reports;
  for (int attempt = 1; attempt <= 6; ++attempt) {
    const Clock::time_point start = kStart + seconds(10 * attempt);
    watch.OnState(kZoCalorixConnecting, start);
    watch.OnTrace(Trace(181, "127.0.0.1:8080: reconnecting after a failed connect"), start);
    watch.OnState(kZoCalorixDisconnected, start + seconds(5));
    if (auto report = watch.Tick(start + seconds(5))) reports.push_back(*report);
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].attempts, 7);
  EXPECT_EQ(reports[0].lasting, seconds(60));
}

TEST(TraceSitesTest, EverySiteHasTheClassThatCheckAndRunTell) {
  const struct {
    int site;
    TraceFault fault;
  } cases[] = {
      {150, TraceFault::kUnreachable},  {151, TraceFault::kUnreachable},
      {152, TraceFault::kUnreachable},  {153, TraceFault::kUnreachable},
      {154, TraceFault::kUnreachable},  {156, TraceFault::kCredentials},
      {155, TraceFault::kProtocol},     {140, TraceFault::kProtocol},
      {141, TraceFault::kProtocol},     {142, TraceFault::kProtocol},
      {143, TraceFault::kProtocol},     {129, TraceFault::kProtocol},
      {136, TraceFault::kProtocol},     {171, TraceFault::kNoSuchCamera},
      {172, TraceFault::kNoSuchCamera}, {173, TraceFault::kNoSuchCamera},
      {170, TraceFault::kNone},         {180, TraceFault::kNone},
      {181, TraceFault::kNone},         {182, TraceFault::kNone},
      {401, TraceFault::kNone},         {402, TraceFault::kNone},
      {0, TraceFault::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(TraceSiteFault(c.site), c.fault) << "site " << c.site;
  EXPECT_STREQ(TraceFaultName(TraceFault::kCredentials), "credentials refused");
  EXPECT_STREQ(TraceFaultName(TraceFault::kNoSuchCamera), "no such camera");
}

}  // namespace
}  // namespace zocalorix_host
