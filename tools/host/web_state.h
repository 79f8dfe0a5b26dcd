// SPDX-License-Identifier: Apache-2.0
// What the live web view shows: the channels, their readings of the last ten
// minutes, the connection state and the status events, and the stream of
// updates that the event streams send to the pages.
//
// Who calls what: the host's main thread alone feeds the state (AddChannel,
// AddTransaction, AddStatus), from the events the library's callbacks queued;
// the web server's threads read it (Snapshot, WaitUpdates). The library's
// threads never touch it, so no page can slow a callback.
//
// Locking: one mutex guards everything; a condition variable wakes the event
// streams when an update is added or the state is closed, after the mutex is
// released. Every operation holds the mutex only while it copies or formats,
// never while it writes to a socket or wakes a stream.
//
// Staleness: a channel's reading is stale once it is older than StaleAfter
// of that channel: 15 s (kStaleFloor) or twice the channel's own observed
// reading interval (the median of its last kIntervals intervals), whichever
// is longer. A camera that hangs slows every camera's cycle (to some 6.5 s),
// and the floor keeps the healthy ones' rows from flapping then. The state
// gives each channel's threshold ("stale_after_ms"); the page applies that
// one rule to the rows and to the connection badge alike.
//
// Memory is bounded whatever runs for how long: a channel keeps the readings
// of the last kWindow (at most kMaxPoints), the state keeps the last
// kMaxStatusEvents status events and the last kMaxUpdates updates; a stream
// that falls further behind than that is sent a fresh snapshot.
#ifndef ZOCALORIX_TOOLS_HOST_WEB_STATE_H_
#define ZOCALORIX_TOOLS_HOST_WEB_STATE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "event_queue.h"
#include "transaction_view.h"

namespace zocalorix_host {

// The name of a connection status code: "connected", "disconnected" or
// "unknown".
const char* StatusName(int32_t code);

// One channel as configured in the model.
struct WebChannel {
  uint64_t id = 0;
  std::string camera;
  std::string scale;            // "celsius" or "fahrenheit"
  std::optional<double> limit;  // as the model reads limitText
  std::string keyword;
  std::string limitText;  // the limit as it was set ("36.44", "37,5"); empty if not known
};

class WebState {
 public:
  static constexpr std::chrono::minutes kWindow{10};
  static constexpr size_t kMaxPoints = 6000;
  static constexpr size_t kMaxStatusEvents = 200;
  static constexpr size_t kMaxUpdates = 1024;
  static constexpr std::chrono::seconds kStaleFloor{15};
  static constexpr size_t kIntervals = 20;

  // `server` is the thermal server's address as shown on the page.
  explicit WebState(std::string server);

  WebState(const WebState&) = delete;
  WebState& operator=(const WebState&) = delete;

  // A channel that is already known is replaced.
  void AddChannel(const WebChannel& channel);

  // One transaction as the data callback handed it over, with its fields.
  void AddTransaction(const HostEvent& event, const TransactionView& view);

  void AddStatus(const HostEvent& event);

  // What the host learnt of the channel's camera from the server's camera
  // list, e.g. "camera 10.0.0.77 is not listed by the server"; empty when
  // the camera is on it and can be polled.
  void SetCameraNote(uint64_t id, const std::string& note);

  // The whole state as one line of JSON; `*sequence` is set to the number of
  // the last update it includes.
  std::string Snapshot(uint64_t* sequence) const;

  enum class Wait { kUpdates, kSnapshotNeeded, kTimeout, kClosed };

  // Waits until there is an update after `*sequence`, the state is closed or
  // `deadline` passes. kUpdates: the updates (one line of JSON each) are
  // appended to `updates` and `*sequence` advanced past them.
  // kSnapshotNeeded: the updates after `*sequence` are no longer kept.
  Wait WaitUpdates(uint64_t* sequence, std::chrono::steady_clock::time_point deadline,
                   std::vector<std::string>* updates) const;

  // Wakes every waiting stream for good: the run is ending.
  void Close();

 private:
  struct Point {
    int64_t time;  // milliseconds since the epoch
    double reading;
    bool alarm;
  };
  struct Channel {
    WebChannel config;
    std::deque<Point> history;
    uint64_t transactions = 0;
    uint64_t unrecognised = 0;
    std::optional<double> ulimit;  // of the last transaction
    std::string cameraNote;
  };

  // In milliseconds: the age at which the channel's last reading is stale.
  static int64_t StaleAfter(const Channel& channel);
  struct StatusEntry {
    int64_t time;
    int32_t code;
  };

  // Adds `update` and wakes the streams; `lock` holds mutex_ and is released.
  void Publish(std::unique_lock<std::mutex>& lock, std::string update);
  Channel& Find(uint64_t id);  // with mutex_ held; adds an unknown channel

  const std::string server_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<uint64_t, Channel> channels_;  // guarded by mutex_
  std::vector<uint64_t> order_;           // guarded by mutex_: channels in the order given
  std::deque<StatusEntry> statusEvents_;  // guarded by mutex_
  std::deque<std::string> updates_;       // guarded by mutex_: the last kMaxUpdates
  uint64_t sequence_ = 0;                 // guarded by mutex_: number of the newest update
  bool closed_ = false;                   // guarded by mutex_
};

// "connected" for 3601, "disconnected" for 3600, else "unknown".
const char* StatusName(int32_t code);

// Milliseconds since the epoch.
int64_t EpochMillis(std::chrono::system_clock::time_point when);

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_WEB_STATE_H_
