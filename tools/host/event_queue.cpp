// SPDX-License-Identifier: Apache-2.0
#include "event_queue.h"

#include <cstring>
#include <utility>

namespace zocalorix_host {

void EventQueue::Push(HostEvent event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  ready_.notify_one();
}

bool EventQueue::WaitPop(HostEvent* out, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!ready_.wait_until(lock, deadline, [this] { return !events_.empty(); })) {
    return false;
  }
  *out = std::move(events_.front());
  events_.pop_front();
  return true;
}

bool EventQueue::TryPop(HostEvent* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (events_.empty()) return false;
  *out = std::move(events_.front());
  events_.pop_front();
  return true;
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
