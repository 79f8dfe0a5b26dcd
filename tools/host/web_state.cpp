// SPDX-License-Identifier: Apache-2.0
#include "web_state.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "zocalorix/plugin_model.h"

namespace zocalorix_host {
namespace {

using nlohmann::json;

// Keeps the live view's state and turns it into JSON. Each Add call changes the state under the
// mutex, builds one update line and passes it to Publish, which queues and numbers it and wakes
// the waiting streams. A reader starts with Snapshot, which tells it the number its copy is
// current to, and hands that number to WaitUpdates to get just the later lines. State and number
// change within one hold of the mutex, so a reader going on from a snapshot neither misses nor
// repeats an update.
std::string Dump(const json& value) {
  // Texts come from the server and the command line: invalid UTF-8 is
  // replaced, so that a page always receives valid JSON.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json NumberJson(const std::optional<double>& value) { return value ? json(*value) : json(nullptr); }

json TextJson(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

}  // namespace

const char* StatusName(int32_t code) {
  return code == kStatusConnected      ? "connected"
         : code == kStatusDisconnected ? "disconnected"
                                       : "unknown";
}

int64_t EpochMillis(std::chrono::system_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

WebState::WebState(std::string server) : server_(std::move(server)) {}

void WebState::AddChannel(const WebChannel& channel) {
  std::unique_lock<std::mutex> lock(mutex_);
  bool known = channels_.count(channel.id) != 0;
  channels_[channel.id].config = channel;
  if (!known) order_.push_back(channel.id);
  json update;
  update["type"] = "channel";
  update["id"] = channel.id;
  update["camera"] = channel.camera;
  update["scale"] = channel.scale;
  update["limit"] = NumberJson(channel.limit);
  update["limit_text"] = TextJson(channel.limitText);
  update["keyword"] = channel.keyword;
  Publish(lock, Dump(update));
}

int64_t WebState::StaleAfter(const Channel& channel) {
  const int64_t floor = std::chrono::milliseconds(kStaleFloor).count();
  const std::deque<Point>& history = channel.history;
  if (history.size() < 2) return floor;
  const size_t count = std::min(kIntervals, history.size() - 1);
  std::vector<int64_t> intervals;
  for (size_t i = history.size() - count; i < history.size(); ++i) {
    intervals.push_back(history[i].time - history[i - 1].time);
  }
  // The median: one long gap (an outage, a camera that hung once) does not
  // make the channel slow.
  std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2, intervals.end());
  return std::max(floor, 2 * intervals[intervals.size() / 2]);
}

void WebState::SetCameraNote(uint64_t id, const std::string& note) {
  std::unique_lock<std::mutex> lock(mutex_);
  Find(id).cameraNote = note;
  json update;
  update["type"] = "camera_note";
  update["channel"] = id;
  update["note"] = TextJson(note);
  Publish(lock, Dump(update));
}

// Enters a new id in order_ as well as in the map, because Snapshot walks order_ and would
// otherwise never show the channel.
WebState::Channel& WebState::Find(uint64_t id) {
  auto found = channels_.find(id);
  if (found != channels_.end()) return found->second;
  order_.push_back(id);
  Channel& channel = channels_[id];
  channel.config.id = id;
  return channel;
}

void WebState::AddTransaction(const HostEvent& event, const TransactionView& view) {
  const int64_t time = EpochMillis(event.when);
  std::unique_lock<std::mutex> lock(mutex_);
  Channel& channel = Find(event.channelId);
  ++channel.transactions;
  json update;
  update["type"] = "transaction";
  update["channel"] = event.channelId;
  update["time"] = time;
  if (!view.wellFormed) {
    ++channel.unrecognised;
    update["well_formed"] = false;
    update["unrecognised"] = channel.unrecognised;
    Publish(lock, Dump(update));
    return;
  }
  if (view.camIp) channel.config.camera = *view.camIp;
  channel.ulimit = view.ulimit;
  // A channel the view was not told about has only the transaction's.
  if (channel.config.limitText.empty()) channel.config.limit = view.ulimit;
  channel.history.push_back(Point{time, *view.max, view.alarm()});
  const int64_t oldest = time - std::chrono::milliseconds(kWindow).count();
  while (channel.history.size() > kMaxPoints ||
         (!channel.history.empty() && channel.history.front().time < oldest)) {
    channel.history.pop_front();
  }
  update["well_formed"] = true;
  update["camera"] = channel.config.camera;
  update["reading"] = *view.max;
  update["ulimit"] = *view.ulimit;
  update["limit"] = NumberJson(channel.config.limit);
  update["alarm"] = view.alarm();
  update["stale_after_ms"] = StaleAfter(channel);
  Publish(lock, Dump(update));
}

void WebState::AddStatus(const HostEvent& event) {
  const int64_t time = EpochMillis(event.when);
  std::unique_lock<std::mutex> lock(mutex_);
  statusEvents_.push_back(StatusEntry{time, event.code});
  if (statusEvents_.size() > kMaxStatusEvents) statusEvents_.pop_front();
  json update;
  update["type"] = "status";
  update["time"] = time;
  update["code"] = event.code;
  update["state"] = StatusName(event.code);
  Publish(lock, Dump(update));
}

void WebState::Publish(std::unique_lock<std::mutex>& lock, std::string update) {
  // The newest queued line has number sequence_ and the rest count down from it without gaps;
  // WaitUpdates finds its lines by this rule, so queue and counter must change together.
  updates_.push_back(std::move(update));
  if (updates_.size() > kMaxUpdates) updates_.pop_front();
  ++sequence_;
  // The streams are woken once the lock is free, so that they need not wait
  // for it again the moment they wake.
  lock.unlock();
  changed_.notify_all();
}

std::string WebState::Snapshot(uint64_t* sequence) const {
  const int64_t now = EpochMillis(std::chrono::system_clock::now());
  json state;
  // The text is made after the lock is released: the lock is held only to
  // copy the state.
  std::unique_lock<std::mutex> lock(mutex_);
  state["type"] = "snapshot";
  state["now"] = now;
  state["window_seconds"] = std::chrono::seconds(kWindow).count();
  state["server"] = server_;
  if (statusEvents_.empty()) {
    state["connection"] = {{"state", "waiting"}, {"code", nullptr}, {"since", nullptr}};
  } else {
    const StatusEntry& last = statusEvents_.back();
    state["connection"] = {
        {"state", StatusName(last.code)}, {"code", last.code}, {"since", last.time}};
  }
  json statuses = json::array();
  for (const StatusEntry& entry : statusEvents_) {
    statuses.push_back(
        {{"time", entry.time}, {"code", entry.code}, {"state", StatusName(entry.code)}});
  }
  state["status_events"] = std::move(statuses);
  json channels = json::array();
  for (uint64_t id : order_) {
    const Channel& channel = channels_.at(id);
    json row;
    row["id"] = id;
    row["camera"] = channel.config.camera;
    row["scale"] = channel.config.scale;
    row["limit"] = NumberJson(channel.config.limit);
    row["limit_text"] = TextJson(channel.config.limitText);
    row["ulimit"] = NumberJson(channel.ulimit);
    row["stale_after_ms"] = StaleAfter(channel);
    row["camera_note"] = TextJson(channel.cameraNote);
    row["keyword"] = channel.config.keyword;
    row["transactions"] = channel.transactions;
    row["unrecognised"] = channel.unrecognised;
    if (channel.history.empty()) {
      row["last"] = nullptr;
    } else {
      const Point& last = channel.history.back();
      row["last"] = {{"time", last.time}, {"reading", last.reading}, {"alarm", last.alarm}};
    }
    json history = json::array();
    for (const Point& point : channel.history) {
      history.push_back(json::array({point.time, point.reading, point.alarm}));
    }
    row["history"] = std::move(history);
    channels.push_back(std::move(row));
  }
  state["channels"] = std::move(channels);
  *sequence = sequence_;
  state["sequence"] = sequence_;
  lock.unlock();
  return Dump(state);
}

WebState::Wait WebState::WaitUpdates(uint64_t* sequence,
                                     std::chrono::steady_clock::time_point deadline,
                                     std::vector<std::string>* updates) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before sleeping, so updates already queued are returned even when the
  // deadline has passed.
  if (!changed_.wait_until(lock, deadline,
                           [this, sequence] { return closed_ || sequence_ != *sequence; })) {
    return Wait::kTimeout;
  }
  // Closing wins over updates still queued.
  if (closed_) return Wait::kClosed;
  const uint64_t missing = sequence_ - *sequence;
  // With sequence_ 2000 and 1024 lines kept (977 to 2000), a caller at 976 misses 1024 and gets
  // them all, while one at 975 needs a snapshot. A caller ahead of sequence_ makes the unsigned
  // subtraction wrap, hence the first test.
  if (*sequence > sequence_ || missing > updates_.size()) return Wait::kSnapshotNeeded;
  for (size_t i = updates_.size() - missing; i < updates_.size(); ++i) {
    updates->push_back(updates_[i]);
  }
  *sequence = sequence_;
  return Wait::kUpdates;
}

void WebState::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so that a stream between testing the condition and falling asleep
    // cannot miss the wake-up.
    closed_ = true;
  }
  changed_.notify_all();
}

}  // namespace zocalorix_host
