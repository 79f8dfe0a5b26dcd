// SPDX-License-Identifier: Apache-2.0
#include "connection_watch.h"

#include "zocalorix/plugin_model.h"
#include "zocalorix/settings.h"

namespace zocalorix_host {
namespace {

using std::chrono::seconds;

// Two signs of an attempt's start this close together are the same start;
// starts are a retry period apart.
constexpr seconds kSameStart{9};
// The longest attempt: the library's request bound, and a little.
constexpr seconds kLongestAttempt{11};
// An attempt due by the retry period counts once it is this much overdue,
// so that one seen a little late is not counted twice.
constexpr seconds kOverdue{2};

}  // namespace

std::optional<ConnectionWatch::Report> ConnectionWatch::OnTrace(const LibraryTrace& trace,
                                                                Clock::time_point now) {
  if (trace.site == TraceSites::kReconnectSite) {
    if (!connected_) AttemptStarted(now);
    return std::nullopt;
  }
  const TraceFault fault = TraceSiteFault(trace.site);
  if (fault == TraceFault::kNone) return std::nullopt;
  if (connected_) {
    pending_ = trace;
    return std::nullopt;
  }
  if (current_ && current_->site == trace.site && current_->text == trace.message) {
    AttemptEnded(now);
    return std::nullopt;
  }
  return Adopt(trace, fault, now);
}

void ConnectionWatch::OnState(int32_t state, Clock::time_point now) {
  if (state == kZoCalorixConnecting) {
    if (!connecting_) {
      lastRise_ = now;
      AttemptStarted(now);
    }
    connecting_ = true;
    return;
  }
  connecting_ = false;
  if (state == kZoCalorixConnected) SetConnected();
  if (state == kZoCalorixDisconnected) SetLost(now);
}

void ConnectionWatch::OnStatus(int32_t code, Clock::time_point now) {
  if (code == kStatusConnected) SetConnected();
  if (code == kStatusDisconnected) SetLost(now);
}

std::optional<ConnectionWatch::Report> ConnectionWatch::Tick(Clock::time_point now) {
  if (connected_) return std::nullopt;
  if (!current_) {
    // The reconnection after a loss has had its time: the failure seen
    // while connected is the best reason known.
    if (pending_ && lostAt_ && now - *lostAt_ >= kRetryPeriod + kOverdue) {
      const LibraryTrace trace = *pending_;
      pending_.reset();
      return Adopt(trace, TraceSiteFault(trace.site), now);
    }
    return std::nullopt;
  }
  Reason& reason = *current_;
  while (!connecting_ && now - reason.lastStart >= kRetryPeriod + kOverdue) {
    reason.lastStart += kRetryPeriod;
    reason.open = true;
    reason.startSeen = false;
    ++reason.attempts;
  }
  if (now - reason.lastReport < kRepeatInterval || reason.attempts == reason.reportedAttempts) {
    return std::nullopt;
  }
  reason.lastReport = now;
  reason.reportedAttempts = reason.attempts;
  return MakeReport(reason, true, now);
}

std::optional<ConnectionWatch::Report> ConnectionWatch::LastReason(Clock::time_point now) const {
  if (current_) return MakeReport(*current_, true, now);
  if (last_) return MakeReport(*last_, true, now);
  return std::nullopt;
}

ConnectionWatch::Report ConnectionWatch::MakeReport(const Reason& reason, bool repeat,
                                                    Clock::time_point now) const {
  Report report;
  report.repeat = repeat;
  report.fault = reason.fault;
  report.site = reason.site;
  report.reason = reason.text;
  report.attempts = reason.attempts;
  report.lasting = now - reason.firstSeen;
  return report;
}

std::optional<ConnectionWatch::Report> ConnectionWatch::Adopt(const LibraryTrace& trace,
                                                              TraceFault fault,
                                                              Clock::time_point now) {
  Reason reason;
  reason.fault = fault;
  reason.site = trace.site;
  reason.text = trace.message;
  reason.attempts = 1;
  reason.reportedAttempts = 1;
  reason.firstSeen = now;
  reason.lastReport = now;
  // The attempt that this trace ends began when it was seen connecting, if
  // it was.
  reason.lastStart = lastRise_ && now - *lastRise_ <= kLongestAttempt ? *lastRise_ : now;
  current_ = reason;
  return MakeReport(reason, false, now);
}

void ConnectionWatch::AttemptStarted(Clock::time_point now) {
  if (!current_) return;
  Reason& reason = *current_;
  if (reason.open && reason.startSeen && now - reason.lastStart < kSameStart) return;
  ++reason.attempts;
  reason.lastStart = now;
  reason.open = true;
  reason.startSeen = true;
}

void ConnectionWatch::AttemptEnded(Clock::time_point now) {
  if (!current_) return;
  Reason& reason = *current_;
  // The end of the attempt seen starting. An attempt only assumed by the
  // retry period would have been seen connecting had it lasted: this trace
  // then ends a later one.
  if (reason.open && reason.startSeen && now - reason.lastStart <= kLongestAttempt) {
    reason.open = false;
    return;
  }
  ++reason.attempts;
  reason.lastStart = now;
  reason.open = false;
}

void ConnectionWatch::SetConnected() {
  // Once per connection: every sample of the state repeats it.
  if (connected_) return;
  connected_ = true;
  everConnected_ = true;
  lostAt_.reset();
  pending_.reset();
  if (current_) last_ = current_;
  current_.reset();
}

void ConnectionWatch::SetLost(Clock::time_point now) {
  if (!connected_) return;
  connected_ = false;
  lostAt_ = now;
}

}  // namespace zocalorix_host
