// SPDX-License-Identifier: Apache-2.0
// Hand-over of the model's callbacks to the host's main thread.
//
// The library calls the data and status callbacks on its own threads, and a
// callback's text is valid only during the call. The two callbacks here copy
// what they are given into a HostEvent and push it into the EventQueue named by
// their context, so that the main thread alone prints, in arrival order. The
// signal watcher pushes a stop request the same way.
//
// Ownership and locking: the queue owns its events; one mutex guards the
// deque and a condition variable wakes the waiting consumer. Push may be
// called from any thread; WaitPop is meant for one consumer. The queue must
// outlive every model whose callbacks name it (the host clears the callbacks
// and releases the model before destroying the queue).
#ifndef ZOCALORIX_TOOLS_HOST_EVENT_QUEUE_H_
#define ZOCALORIX_TOOLS_HOST_EVENT_QUEUE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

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

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<HostEvent> events_;  // guarded by mutex_
};

// The callbacks to register with the model; `context` is an EventQueue*.
// A null text is taken as an empty one; at most `length` bytes are copied,
// and never past the text's terminating NUL.
void QueueDataCallback(uint64_t mdsId, uint64_t channelId, const char* text, uint32_t length,
                       void* context);
void QueueStatusCallback(uint64_t mdsId, int32_t eventCode, void* context);

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_EVENT_QUEUE_H_
