// SPDX-License-Identifier: Apache-2.0
#include "delayed_action.h"

#include <utility>

namespace zocalorix_host {

DelayedAction::DelayedAction(std::chrono::milliseconds delay, std::function<void()> action)
    : thread_([this, delay, action = std::move(action)] {
        {
          std::unique_lock<std::mutex> lock(mutex_);
          // The predicate makes a spurious wake-up wait on, and catches a Cancel made before the
          // wait began.
          if (cancelledChanged_.wait_for(lock, delay, [this] { return cancelled_; })) return;
        }
        // Runs with mutex_ released, so that the action itself may call Cancel; the thread check
        // there keeps it from joining itself.
        action();
      }) {}

DelayedAction::~DelayedAction() { Cancel(); }

void DelayedAction::Cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
  }
  cancelledChanged_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace zocalorix_host
