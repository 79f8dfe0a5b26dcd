// SPDX-License-Identifier: Apache-2.0
#include "event_queue.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zocalorix_host {

void EventQueue::Push(HostEvent event) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pushed_.push_back(std::move(event));
    wake = sleeping_;
    sleeping_ = false;
  }
  // A woken consumer tends to take the waker's CPU at once, so a callback
  // wakes it only when it sleeps: while events keep coming, the consumer
  // looks for them by itself every kAwakeStep.
  if (wake) ready_.notify_one();
}

bool EventQueue::NextTaken(HostEvent* out) {
  if (next_ < taken_.size()) {
    *out = std::move(taken_[next_++]);
    return true;
  }
  // Freed here, outside the callbacks' lock; the room is kept for the swap.
  taken_.clear();
  next_ = 0;
  return false;
}

bool EventQueue::WaitPop(HostEvent* out, std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  std::lock_guard<std::mutex> take(takeMutex_);
  if (NextTaken(out)) return true;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!pushed_.empty()) break;
      const Clock::time_point now = Clock::now();
      if (now >= deadline) return false;
      if (now - lastTaken_ < kAwakeFor) {
        // Nobody wakes a consumer that is awake: it looks again shortly.
        ready_.wait_until(lock, std::min(deadline, now + kAwakeStep));
      } else {
        sleeping_ = true;
        ready_.wait_until(lock, deadline, [this] { return !pushed_.empty(); });
        sleeping_ = false;
      }
    }
    taken_.swap(pushed_);
    lastTaken_ = Clock::now();
  }
  return NextTaken(out);
}

bool EventQueue::TryPop(HostEvent* out) {
  std::lock_guard<std::mutex> take(takeMutex_);
  if (NextTaken(out)) return true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    taken_.swap(pushed_);
  }
  return NextTaken(out);
}

void QueueDataCallback(uint64_t mdsId, uint64_t channelId, const char* text, uint32_t length,
                       void* context) {
  if (context == nullptr) return;
  // Nothing may escape into the library's thread.
  try {
    HostEvent event;
    event.kind = HostEvent::Kind::kTransaction;
    event.when = std::chrono::system_clock::now();
    event.mdsId = mdsId;
    event.channelId = channelId;
    event.length = length;
    if (text != nullptr) event.text.assign(text, strnlen(text, length));
    static_cast<EventQueue*>(context)->Push(std::move(event));
  } catch (...) {
  }
}

void QueueStatusCallback(uint64_t mdsId, int32_t eventCode, void* context) {
  if (context == nullptr) return;
  try {
    HostEvent event;
    event.kind = HostEvent::Kind::kStatus;
    event.when = std::chrono::system_clock::now();
    event.mdsId = mdsId;
    event.code = eventCode;
    static_cast<EventQueue*>(context)->Push(std::move(event));
  } catch (...) {
  }
}

}  // namespace zocalorix_host
