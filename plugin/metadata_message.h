// SPDX-License-Identifier: Apache-2.0
// A connect or disconnect request for the model's worker thread, and the
// queue that carries requests from posters to the worker in posting order.
//
// The completion event belongs to the posting thread from creation to
// deletion; the worker only signals it (Complete). Copies of a message refer
// to the same event; destroying a message does nothing to its event.
// The queue numbers the messages it is given (1, 2, ...), so that its owner
// can tell whether a request was posted before or after some moment by
// comparing its number with LastNumber() taken then; and it knows which of
// them are retries that the worker posted by itself, which a host's
// disconnect withdraws (DropRetries).
// The queue is not thread-safe: its owner guards it with the queue lock.
#ifndef ZOCALORIX_PLUGIN_METADATA_MESSAGE_H_
#define ZOCALORIX_PLUGIN_METADATA_MESSAGE_H_

#include <cstdint>
#include <vector>

#include "sysutils/apr_runtime.h"

class CMetadataMessage {
 public:
  enum Kind : int32_t { kNone = 0, kConnect = 1, kDisconnect = 2 };
  // Who asked: the host (or a receiver's loss report), or the worker's own
  // reconnection.
  enum class Origin { kRequest, kRetry };

  CMetadataMessage() = default;
  CMetadataMessage(const CMetadataMessage&) = default;
  CMetadataMessage& operator=(const CMetadataMessage&) = default;
  virtual ~CMetadataMessage() = default;

  void Set(int32_t kind, int64_t value, SysUtils::AprCond* completion);
  int32_t GetKind() const { return kind_; }
  int64_t GetValue() const { return value_; }
  SysUtils::AprCond* GetCompletion() const { return completion_; }
  // The number the queue gave the message (0 for one never posted).
  uint64_t GetNumber() const { return number_; }
  bool IsRetry() const { return origin_ == Origin::kRetry; }
  // Marks the message handled: kind 0; signals and forgets the event, if any.
  void Complete();

 private:
  int32_t kind_ = kNone;
  int64_t value_ = 0;
  SysUtils::AprCond* completion_ = nullptr;  // not owned
  uint64_t number_ = 0;
  Origin origin_ = Origin::kRequest;

  friend class CMetadataMessageQueue;
};

class CMetadataMessageQueue : public std::vector<CMetadataMessage> {
 public:
  virtual ~CMetadataMessageQueue() = default;

  // Appends a message at the end, numbered one above the last number given.
  void Post(int32_t kind, int64_t value, SysUtils::AprCond* completion,
            CMetadataMessage::Origin origin = CMetadataMessage::Origin::kRequest);
  // False when empty; otherwise moves the first message into `out`, true.
  bool TakeFirst(CMetadataMessage& out);
  // The number of the last message posted (0 before the first); numbers are
  // never given twice, whatever has been taken or removed since.
  uint64_t LastNumber() const { return lastNumber_; }
  // Removes every retry still queued (they carry no completion event);
  // returns how many were removed. The other messages keep their order.
  size_t DropRetries();

 private:
  uint64_t lastNumber_ = 0;
};

#endif  // ZOCALORIX_PLUGIN_METADATA_MESSAGE_H_
