// SPDX-License-Identifier: Apache-2.0
// ConnectionGate: holds the data calls of a connection back until the
// worker has begun that connection's 3601 call, so that a host always learns
// of a connection before it receives its first transaction.
//
// The worker closes the gate for a connection (by the connection's number)
// before its connect hook starts the polling thread, and opens it where it
// reports 3601 (whether or not a status callback is registered), or when the
// connect fails. A data call that finds the gate closed waits until it
// opens; it does not wait for the 3601 call to return. Abandon ends every
// such wait at once: the polling thread is being told to stop, the
// connection will never report 3601, and its waiting data calls are dropped.
// The next Close makes the gate wait again.
//
// Threads: Close and Open run on the worker, Pass on the thread that makes
// data calls, Abandon on the thread that stops the polling thread. The state
// is atomic; the event is manual-reset, so a wake-up that comes before the
// wait is not lost, and each woken waiter passes the wake-up on.
#ifndef ZOCALORIX_PLUGIN_CONNECTION_GATE_H_
#define ZOCALORIX_PLUGIN_CONNECTION_GATE_H_

#include <atomic>
#include <cstdint>

#include "sysutils/apr_runtime.h"

class ConnectionGate {
 public:
  ConnectionGate() = default;
  ConnectionGate(const ConnectionGate&) = delete;
  ConnectionGate& operator=(const ConnectionGate&) = delete;

  // Data calls wait from now on, until Open(connection) or Abandon().
  // `connection` is not 0.
  void Close(uint64_t connection);
  // Lets the data calls of `connection` go; an Open for another connection
  // than the one the gate is closed for does nothing.
  void Open(uint64_t connection);
  // Ends every wait until the next Close: those data calls are dropped.
  void Abandon();
  // Returns at once while the gate is open: true. While it is closed, waits
  // until it opens (true) or is abandoned (false: drop the call).
  bool Pass();
  // Whether the gate is open now (Pass would return true at once).
  bool IsOpen() const { return closedFor_.load() == 0; }

 private:
  bool Waiting() const { return closedFor_.load() != 0 && !abandoned_.load(); }

  std::atomic<uint64_t> closedFor_{0};  // 0: open
  std::atomic<bool> abandoned_{false};
  SysUtils::AprCond changed_{true};
};

#endif  // ZOCALORIX_PLUGIN_CONNECTION_GATE_H_
