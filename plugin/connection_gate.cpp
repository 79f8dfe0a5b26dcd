// SPDX-License-Identifier: Apache-2.0
#include "plugin/connection_gate.h"

void ConnectionGate::Close(uint64_t connection) {
  // No waiter of an earlier connection is left: the worker closes the gate
  // only once the previous polling thread has been joined.
  abandoned_.store(false);
  closedFor_.store(connection);
  changed_.Reset();
}

void ConnectionGate::Open(uint64_t connection) {
  uint64_t expected = connection;
  if (closedFor_.compare_exchange_strong(expected, 0)) changed_.Signal();
}

void ConnectionGate::Abandon() {
  abandoned_.store(true);
  changed_.Signal();
}

bool ConnectionGate::Pass() {
  if (closedFor_.load() == 0) return true;
  while (Waiting()) changed_.Wait();
  // The condition wakes one waiter per signal; the event stays set, so this
  // signal wakes the next one, if any.
  changed_.Signal();
  return closedFor_.load() == 0;
}
