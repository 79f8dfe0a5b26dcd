// SPDX-License-Identifier: Apache-2.0
// Turning SIGINT and SIGTERM into a stop request for the main thread.
//
// BlockStopSignals() must run on the main thread before any other thread
// exists (the library's threads included), so that every thread inherits the
// blocked mask and the signals reach only the watcher's sigwait. The watcher
// owns one thread; the first SIGINT or SIGTERM pushes a kStopRequest into the
// queue, a second one while the host is still stopping ends the process at
// once (exit code 130), so a stop that hangs can still be interrupted. The
// destructor wakes and joins the thread. The queue must outlive the watcher.
#ifndef ZOCALORIX_TOOLS_HOST_SIGNAL_WATCHER_H_
#define ZOCALORIX_TOOLS_HOST_SIGNAL_WATCHER_H_

#include <atomic>
#include <thread>

#include "event_queue.h"

namespace zocalorix_host {

// Blocks SIGINT, SIGTERM and the watcher's wake-up signal in the calling
// thread, and ignores SIGPIPE so that a peer closing a socket, or a reader
// closing stdout, cannot kill the host.
void BlockStopSignals();

class SignalWatcher {
 public:
  explicit SignalWatcher(EventQueue* queue);
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  void Watch();

  EventQueue* queue_;
  std::atomic<bool> closing_{false};
  std::thread thread_;
};

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_SIGNAL_WATCHER_H_
