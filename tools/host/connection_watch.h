// SPDX-License-Identifier: Apache-2.0
// `run`'s view of a connection that is not made: why, since when, and how
// many attempts have failed.
//
// The model tells a host little about a failed connect: no status event
// (its state goes from 0 to 2 and back to 0), only its connection state and,
// in the library's traces, the reason. The traces alone cannot count the
// attempts: a trace that repeats is written once a minute, while the model
// retries every 10 s. So the watch counts an attempt when it sees one (its
// start: the connecting state, a reconnection trace; or its end: a failure
// trace) and, while the model stays disconnected without one seen, one per
// retry period, since the model retries by itself on that period until it
// connects. An attempt that lasts longer than a sample's interval is seen
// connecting; one that fails at once may be seen only by its trace.
//
// What the watch reports:
// - a reason not seen before (its trace's fault class and text), at once;
// - the same reason again, with the count of failed attempts, at most once
//   per kRepeatInterval and only when attempts failed since the last report;
// - nothing while connected. A failure trace seen while connected (a poll
//   that failed before the connection was found lost) becomes the reason
//   once a reconnection has had its time and the model is still
//   disconnected: its trace may then be held back by the library.
//
// The caller supplies the time of every call (any steady clock), so that the
// rules can be tested without waiting. A plain object, used by one thread.
#ifndef ZOCALORIX_TOOLS_HOST_CONNECTION_WATCH_H_
#define ZOCALORIX_TOOLS_HOST_CONNECTION_WATCH_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "zocalorix/trace_sites.h"
#include "library_traces.h"

namespace zocalorix_host {

class ConnectionWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // A repeated reason is reported at most this often.
  static constexpr std::chrono::seconds kRepeatInterval{60};
  // The model's retry period while it is disconnected.
  static constexpr std::chrono::seconds kRetryPeriod{10};

  struct Report {
    bool repeat = false;  // false: a new reason; true: the current one again
    TraceFault fault = TraceFault::kNone;
    int site = -1;
    std::string reason;         // the trace's message
    int attempts = 0;           // failed attempts with this reason so far
    Clock::duration lasting{};  // since the reason was first seen
  };

  // A trace the library wrote. A report when it names a new reason.
  std::optional<Report> OnTrace(const LibraryTrace& trace, Clock::time_point now);

  // A sample of the model's connection state (GetConnectionState).
  void OnState(int32_t state, Clock::time_point now);

  // A status event: 3601 connected, 3600 disconnected.
  void OnStatus(int32_t code, Clock::time_point now);

  // Called at least once a second: a report when the current reason is due
  // again, or when a reason seen while connected has become the current one.
  std::optional<Report> Tick(Clock::time_point now);

  bool connected() const { return connected_; }
  bool everConnected() const { return everConnected_; }

  // The reason of the last report while disconnected, with its count as
  // it stands; empty when there was none.
  std::optional<Report> LastReason(Clock::time_point now) const;

 private:
  struct Reason {
    TraceFault fault = TraceFault::kNone;
    int site = -1;
    std::string text;
    int attempts = 0;
    int reportedAttempts = 0;
    Clock::time_point firstSeen;
    Clock::time_point lastReport;
    // The start of the last attempt counted (seen, or due by the retry
    // period); whether it may still end with a trace that belongs to it.
    Clock::time_point lastStart;
    bool open = false;
    bool startSeen = false;
  };

  Report MakeReport(const Reason& reason, bool repeat, Clock::time_point now) const;
  std::optional<Report> Adopt(const LibraryTrace& trace, TraceFault fault, Clock::time_point now);
  // The start and the end of an attempt, as seen.
  void AttemptStarted(Clock::time_point now);
  void AttemptEnded(Clock::time_point now);
  void SetConnected();
  void SetLost(Clock::time_point now);

  bool connected_ = false;
  bool everConnected_ = false;
  bool connecting_ = false;
  std::optional<Clock::time_point> lastRise_;  // the connecting state last seen to begin
  std::optional<Clock::time_point> lostAt_;
  std::optional<Reason> current_;
  std::optional<Reason> last_;           // the reason last reported, kept after a connect
  std::optional<LibraryTrace> pending_;  // a failure trace seen while connected
};

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_CONNECTION_WATCH_H_
