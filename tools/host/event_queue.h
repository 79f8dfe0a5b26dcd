// SPDX-License-Identifier: Apache-2.0
// Hand-over of the model's callbacks to the host's main thread.
//
// The library calls the data and status callbacks on its own threads, and a
// callback's text is valid only during the call. The two callbacks here copy
// what they are given into a HostEvent and push it into the EventQueue named by
// their context, so that the main thread alone prints, in arrival order. The
// signal watcher pushes a stop request the same way.
//
// Ownership and locking: the queue owns its events. `mutex_` guards the
// events pushed and not yet taken, and a condition variable wakes the
// waiting consumer; a pop takes all of them at once, by swapping two vectors,
// so the callbacks' lock is held for one push or one swap, never while an
// event is moved out, freed or looked at, and a push does not allocate while
// the consumer keeps up (the vector it gets back keeps its room). The
// consumer's side (`takeMutex_`) holds what was taken and hands it out one
// event at a time; a callback never waits for it. Push may be called from
// any thread; WaitPop and TryPop are meant for one consumer. The queue must
// outlive every model whose callbacks name it (the host clears the callbacks
// and releases the model before destroying the queue).
#ifndef ZOCALORIX_TOOLS_HOST_EVENT_QUEUE_H_
#define ZOCALORIX_TOOLS_HOST_EVENT_QUEUE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zocalorix_host {

struct HostEvent {
  enum class Kind { kStatus, kTransaction, kStopRequest };

  Kind kind = Kind::kStatus;
  std::chrono::system_clock::time_point when;
  uint64_t mdsId = 0;
  uint64_t channelId = 0;  // transactions
  int32_t code = 0;        // status events
  std::string text;        // transactions: the bytes handed over
  uint32_t length = 0;     // transactions: the length the library reported
  std::string reason;      // stop requests: what asked for the stop
};

class EventQueue {
 public:
  void Push(HostEvent event);

  // Waits until an event is queued or `deadline` passes. True with the oldest
  // event moved into `out`; false on time-out.
  bool WaitPop(HostEvent* out, std::chrono::steady_clock::time_point deadline);

  // Takes the oldest event without waiting; false when the queue is empty.
  bool TryPop(HostEvent* out);

  static constexpr std::chrono::milliseconds kAwakeFor{100};
  static constexpr std::chrono::milliseconds kAwakeStep{1};

 private:
  // Moves the next taken event into `out`; false when none is left.
  bool NextTaken(HostEvent* out);  // with takeMutex_ held

  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<HostEvent> pushed_;  // guarded by mutex_, oldest first
  bool sleeping_ = false;          // guarded by mutex_: the consumer waits for a Push
  // When the consumer last took events; guarded by mutex_.
  std::chrono::steady_clock::time_point lastTaken_;

  std::mutex takeMutex_;
  std::vector<HostEvent> taken_;  // guarded by takeMutex_, oldest first
  size_t next_ = 0;               // guarded by takeMutex_: the next of taken_ to hand out
};

// The callbacks to register with the model; `context` is an EventQueue*.
// A null text is taken as an empty one; at most `length` bytes are copied,
// and never past the text's terminating NUL.
void QueueDataCallback(uint64_t mdsId, uint64_t channelId, const char* text, uint32_t length,
                       void* context);
void QueueStatusCallback(uint64_t mdsId, int32_t eventCode, void* context);

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_EVENT_QUEUE_H_
