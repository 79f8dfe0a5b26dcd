// SPDX-License-Identifier: Apache-2.0
#include "support/scripted_model.h"

#include <utility>

#include "platform/platform.h"

namespace {

// An event of `hook`, stamped with the time and the calling thread.
ScriptEvent StampedEvent(Hook hook) {
  ScriptEvent event;
  event.hook = hook;
  event.tickMs = SysUtils::TickCountMs();
  event.threadId = Platform::GetCurrentThreadId();
  return event;
}

}  // namespace

void ScriptLog::Record(ScriptEvent event) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(std::move(event));
  }
  // Notifying after the lock is released lets a woken waiter take the mutex straight away.
  changed_.notify_all();
}

std::vector<ScriptEvent> ScriptLog::Events() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return events_;
}

std::vector<ScriptEvent> ScriptLog::Of(Hook hook) const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<ScriptEvent> result;
  for (const ScriptEvent& event : events_) {
    if (event.hook == hook) result.push_back(event);
  }
  return result;
}

// Of takes mutex_ itself, and that mutex is not recursive, so this must not be called with it
// held.
int ScriptLog::Count(Hook hook) const { return static_cast<int>(Of(hook).size()); }

std::vector<int32_t> ScriptLog::StatusCodes() const {
  std::vector<int32_t> codes;
  for (const ScriptEvent& event : Of(Hook::kStatus)) codes.push_back(event.code);
  return codes;
}

std::vector<Hook> ScriptLog::Order() const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<Hook> order;
  for (const ScriptEvent& event : events_) order.push_back(event.hook);
  return order;
}

bool ScriptLog::WaitForCount(Hook hook, int count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    // Counted in place because the predicate runs with mutex_ held; calling Count here would lock
    // it a second time.
    int seen = 0;
    for (const ScriptEvent& event : events_) {
      if (event.hook == hook) ++seen;
    }
    return seen >= count;
  });
}

ScriptedModel::ScriptedModel(std::shared_ptr<ScriptLog> log) : log_(std::move(log)) {}

ScriptedModel::~ScriptedModel() {
  // Both flags are read before anything below changes the model's state, so they show how the test
  // left it.
  log_->workerRunningAtDestruction.store(IsRunning());
  log_->startedAtDestruction.store(IsStarted());
  // A worker held in OnConnect could otherwise stay there for up to 60 seconds, so it is let go
  // before Stop is called.
  ReleaseConnect();
  // The base cannot stop a worker whose hooks are already gone; a test that
  // failed half-way must not leave one behind.
  if (IsStarted()) {
    // A test may have scripted OnStop to return false, which would carry over into this last stop.
    SetStopResult(true);
    Stop();
  }
  // Stored last, so a test that sees it set can rely on the two flags above.
  log_->destroyed.store(true);
}

void ScriptedModel::HoldConnect() {
  std::lock_guard<std::mutex> guard(holdMutex_);
  holdConnect_ = true;
}

void ScriptedModel::ReleaseConnect() {
  {
    std::lock_guard<std::mutex> guard(holdMutex_);
    holdConnect_ = false;
  }
  holdChanged_.notify_all();
}

ScriptLog& ScriptedModel::RecordStatus() {
  // The callback gets a plain pointer, which does not keep the log alive; log_ does that while the
  // model exists. StatusRecorder casts the pointer back to the same type.
  SetStatusCallback(&ScriptedModel::StatusRecorder, log_.get());
  return *log_;
}

void ScriptedModel::StatusRecorder(uint64_t mdsId, int32_t code, void* context) {
  ScriptEvent event = StampedEvent(Hook::kStatus);
  event.mdsId = mdsId;
  event.code = code;
  static_cast<ScriptLog*>(context)->Record(std::move(event));
}

void ScriptedModel::RecordHook(Hook hook) {
  ScriptEvent event = StampedEvent(hook);
  event.stateDuring = ConnectionStateNow();
  log_->Record(std::move(event));
}

bool ScriptedModel::OnStart() {
  RecordHook(Hook::kStart);
  return startResult_.load();
}

bool ScriptedModel::OnStop() {
  RecordHook(Hook::kStop);
  return stopResult_.load();
}

bool ScriptedModel::OnConnect() {
  // Recorded before waiting, so a test can use WaitForCount to learn that the worker has arrived
  // while it is still held.
  RecordHook(Hook::kConnect);
  std::unique_lock<std::mutex> lock(holdMutex_);
  holdChanged_.wait_for(lock, std::chrono::seconds(60), [this] { return !holdConnect_; });
  // Read after the wait, so a result set while the hook was held takes effect. Running out the 60
  // seconds also returns the scripted result rather than a failure.
  return connectResult_.load();
}

bool ScriptedModel::OnDisconnect() {
  RecordHook(Hook::kDisconnect);
  return true;
}

void ScriptedModel::OnReceiveData(const char* text, uint32_t length) {
  ScriptEvent event = StampedEvent(Hook::kData);
  // The text is copied up to its first null character while the length is kept as passed, so a
  // test can compare the two. The pointer must not be null.
  event.text = text;
  event.length = length;
  log_->Record(std::move(event));
}
