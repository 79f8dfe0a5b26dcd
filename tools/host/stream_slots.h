// SPDX-License-Identifier: Apache-2.0
// The live view's places for event streams: at most `capacity` streams at
// once. When every place is taken, a new stream may take the place of the
// stream that has been stuck longest (its writes have not drained for at
// least `stuckAfter`): that stream's connection is aborted, and the new one
// is answered at once instead of with 503.
//
// Ownership: a Slot holds its place until it is destroyed or its stream is
// evicted; it must be destroyed before the connection it was given. Slots
// may outlive the StreamSlots that gave them.
// Threads: any; one mutex guards the places, and Abort() is called with it
// held, so that a stream's connection is not destroyed meanwhile (its Slot's
// destructor needs the mutex first).
#ifndef ZOCALORIX_TOOLS_HOST_STREAM_SLOTS_H_
#define ZOCALORIX_TOOLS_HOST_STREAM_SLOTS_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "view_connection.h"

namespace zocalorix_host {

class StreamSlots {
 public:
  class Slot;

  StreamSlots(int capacity, std::chrono::milliseconds stuckAfter);

  StreamSlots(const StreamSlots&) = delete;
  StreamSlots& operator=(const StreamSlots&) = delete;

  // A place for a stream served on `connection`, or null when every place
  // is taken by a stream that is not stuck.
  std::unique_ptr<Slot> Acquire(ViewConnection* connection);

  // The places taken.
  int InUse() const;

 private:
  struct Places {
    std::mutex mutex;
    std::map<uint64_t, ViewConnection*> streams;  // guarded by mutex, by slot number
    uint64_t next = 0;                            // guarded by mutex
  };

  const int capacity_;
  const std::chrono::milliseconds stuckAfter_;
  std::shared_ptr<Places> places_ = std::make_shared<Places>();
};

class StreamSlots::Slot {
 public:
  Slot(std::shared_ptr<Places> places, uint64_t number)
      : places_(std::move(places)), number_(number) {}
  ~Slot();
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  std::shared_ptr<Places> places_;
  const uint64_t number_;
};

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_STREAM_SLOTS_H_
