// SPDX-License-Identifier: Apache-2.0
#include "signal_watcher.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "run_command.h"

namespace zocalorix_host {
namespace {

// Sent by the destructor only, to wake the watcher.
constexpr int kWakeSignal = SIGUSR1;

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, kWakeSignal);
  return set;
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// Watch() may run before the constructor returns; thread_ is declared last in the class, so queue_
// and closing_ are already initialised by then.
SignalWatcher::SignalWatcher(EventQueue* queue) : queue_(queue), thread_([this] { Watch(); }) {}

SignalWatcher::~SignalWatcher() {
  // Set before the signal goes out: a watcher woken while this is still false would go back to
  // sigwait, and join() would never return.
  closing_ = true;
  pthread_kill(thread_.native_handle(), kWakeSignal);
  thread_.join();
}

void SignalWatcher::Watch() {
  sigset_t set = StopSignals();
  bool requested = false;
  while (true) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    if (signal == kWakeSignal) {
      if (closing_) return;
      continue;
    }
    if (requested) {
      static const char kMessage[] = "zocalorix-host: second signal, exiting at once\n";
      // Plain write() and _exit() take no stdio locks and run no static destructors, so a thread
      // that hangs during the stop cannot hold this exit up.
      ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof(kMessage) - 1);
      (void)ignored;
      _exit(kExitSecondSignal);
    }
    requested = true;
    HostEvent event;
    event.kind = HostEvent::Kind::kStopRequest;
    event.when = std::chrono::system_clock::now();
    event.reason = signal == SIGINT ? "SIGINT" : "SIGTERM";
    queue_->Push(std::move(event));
  }
}

}  // namespace zocalorix_host
