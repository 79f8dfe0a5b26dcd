// SPDX-License-Identifier: Apache-2.0
// DelayedAction: runs a function once a delay has passed, unless cancelled
// first. The host uses it for the "stopping ..." notice of a slow stop and
// for the time bound of `check`.
//
// Owns one thread, started by the constructor and joined by Cancel() or the
// destructor; the action runs on that thread. mutex_ guards cancelled_.
#ifndef ZOCALORIX_TOOLS_HOST_DELAYED_ACTION_H_
#define ZOCALORIX_TOOLS_HOST_DELAYED_ACTION_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace zocalorix_host {

class DelayedAction {
 public:
  DelayedAction(std::chrono::milliseconds delay, std::function<void()> action);
  ~DelayedAction();
  DelayedAction(const DelayedAction&) = delete;
  DelayedAction& operator=(const DelayedAction&) = delete;

  // The action will not start any more; waits for it if it already runs.
  void Cancel();

 private:
  std::mutex mutex_;
  std::condition_variable cancelledChanged_;
  bool cancelled_ = false;
  std::thread thread_;
};

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_DELAYED_ACTION_H_
