// SPDX-License-Identifier: Apache-2.0
// A connect or disconnect request for the model's worker thread, and the
// queue that carries requests from posters to the worker in posting order.
//
// The completion event belongs to the posting thread from creation to
// deletion; the worker only signals it (Complete). Copies of a message refer
// to the same event; destroying a message does nothing to its event.
// The queue is not thread-safe: its owner guards it with the queue lock.
#ifndef ZOCALORIX_PLUGIN_METADATA_MESSAGE_H_
#define ZOCALORIX_PLUGIN_METADATA_MESSAGE_H_

#include <cstdint>
#include <vector>

#include "sysutils/apr_runtime.h"

class CMetadataMessage {
 public:
  enum Kind : int32_t { kNone = 0, kConnect = 1, kDisconnect = 2 };

  CMetadataMessage() = default;
  CMetadataMessage(const CMetadataMessage&) = default;
  CMetadataMessage& operator=(const CMetadataMessage&) = default;
  virtual ~CMetadataMessage() = default;

  void Set(int32_t kind, int64_t value, SysUtils::AprCond* completion);
  int32_t GetKind() const { return kind_; }
  int64_t GetValue() const { return value_; }
  SysUtils::AprCond* GetCompletion() const { return completion_; }
  // Marks the message handled: kind 0; signals and forgets the event, if any.
  void Complete();

 private:
  int32_t kind_ = kNone;
  int64_t value_ = 0;
  SysUtils::AprCond* completion_ = nullptr;  // not owned
};

class CMetadataMessageQueue : public std::vector<CMetadataMessage> {
 public:
  virtual ~CMetadataMessageQueue() = default;

  // Appends a message at the end.
  void Post(int32_t kind, int64_t value, SysUtils::AprCond* completion);
  // False when empty; otherwise moves the first message into `out`, true.
  bool TakeFirst(CMetadataMessage& out);
};

#endif  // ZOCALORIX_PLUGIN_METADATA_MESSAGE_H_
