// SPDX-License-Identifier: Apache-2.0
// The Windows side of signal_watcher.h: a console-control handler in place
// of SIGINT and SIGTERM. Ctrl-C is reported as "SIGINT", Ctrl-Break, closing
// the console, logoff and shutdown as "SIGTERM", so that the output is the
// Linux host's. The system calls the handler on a thread of its own; a
// second event while the host is still stopping ends the process at once
// (exit code 130). The handler is removed before the queue goes away.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "run_command.h"
#include "signal_watcher.h"

namespace zocalorix_host {
namespace {

std::mutex watcherMutex;
EventQueue* watchedQueue = nullptr;  // guarded by watcherMutex
bool stopRequested = false;          // guarded by watcherMutex

// Pushes the stop request; false when no watcher is installed (the next
// handler, the system's, then ends the process).
bool RequestStop(DWORD event) {
  std::lock_guard<std::mutex> lock(watcherMutex);
  if (watchedQueue == nullptr) return false;
  if (stopRequested) {
    static const char kMessage[] = "zocalorix-host: second signal, exiting at once\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kMessage, sizeof(kMessage) - 1, &written, nullptr);
    ExitProcess(kExitSecondSignal);
  }
  stopRequested = true;
  HostEvent stop;
  stop.kind = HostEvent::Kind::kStopRequest;
  stop.when = std::chrono::system_clock::now();
  stop.reason = event == CTRL_C_EVENT ? "SIGINT" : "SIGTERM";
  watchedQueue->Push(std::move(stop));
  return true;
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (!RequestStop(event)) return FALSE;
  // Closing, logoff and shutdown end the process when the handler returns:
  // it waits, bounded, for the host to stop and release the model.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    Sleep(4000);
  }
  return TRUE;
}

}  // namespace

void BlockStopSignals() {
  // Windows delivers console-control events to the handler's own thread; no
  // mask to set, and no SIGPIPE.
}

SignalWatcher::SignalWatcher(EventQueue* queue) : queue_(queue) {
  std::lock_guard<std::mutex> lock(watcherMutex);
  watchedQueue = queue_;
  stopRequested = false;
  SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

SignalWatcher::~SignalWatcher() {
  SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
  std::lock_guard<std::mutex> lock(watcherMutex);
  watchedQueue = nullptr;
}

void SignalWatcher::Watch() {}

}  // namespace zocalorix_host
