// SPDX-License-Identifier: Apache-2.0
#include "plugin/metadata_message.h"

#include <algorithm>

void CMetadataMessage::Set(int32_t kind, int64_t value, SysUtils::AprCond* completion) {
  kind_ = kind;
  value_ = value;
  completion_ = completion;
}

void CMetadataMessage::Complete() {
  kind_ = kNone;
  if (completion_ != nullptr) {
    // The member is cleared before the signal, so the message keeps no pointer to an event its
    // woken poster may delete, and a second Complete signals nothing.
    SysUtils::AprCond* event = completion_;
    completion_ = nullptr;
    event->Signal();
  }
}

void CMetadataMessageQueue::Post(int32_t kind, int64_t value, SysUtils::AprCond* completion,
                                 CMetadataMessage::Origin origin) {
  CMetadataMessage message;
  message.Set(kind, value, completion);
  message.number_ = lastNumber_ + 1;
  message.origin_ = origin;
  push_back(message);
  // Counted once the message is in: a failed allocation leaves no gap.
  lastNumber_ = message.number_;
}

bool CMetadataMessageQueue::TakeFirst(CMetadataMessage& out) {
  if (empty()) return false;
  out = front();
  // Erasing the queued copy signals nothing; only `out` can still complete the request.
  erase(begin());
  return true;
}

size_t CMetadataMessageQueue::DropRetries() {
  const auto first = std::remove_if(
      begin(), end(), [](const CMetadataMessage& message) { return message.IsRetry(); });
  const size_t dropped = static_cast<size_t>(end() - first);
  erase(first, end());
  return dropped;
}
