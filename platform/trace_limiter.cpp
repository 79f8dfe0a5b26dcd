// SPDX-License-Identifier: Apache-2.0
#include "platform/trace_limiter.h"

bool CTraceLimiter::Admit(int site, const std::string& message, int64_t nowMs, uint64_t* heldBack) {
  std::lock_guard<std::mutex> guard(lock_);
  auto key = std::make_pair(site, message);
  auto found = entries_.find(key);
  if (found == entries_.end()) {
    if (entries_.size() >= kMaxIdentities) Prune(nowMs);
    entries_.emplace(std::move(key), Entry{nowMs, 0});
    if (heldBack != nullptr) *heldBack = 0;
    return true;
  }
  Entry& entry = found->second;
  if (nowMs - entry.writtenMs < windowMs_) {
    ++entry.heldBack;
    return false;
  }
  if (heldBack != nullptr) *heldBack = entry.heldBack;
  entry.writtenMs = nowMs;
  entry.heldBack = 0;
  return true;
}

void CTraceLimiter::Reset() {
  std::lock_guard<std::mutex> guard(lock_);
  entries_.clear();
}

void CTraceLimiter::Prune(int64_t nowMs) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (nowMs - it->second.writtenMs >= windowMs_) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  // Every identity is still within its window: a flood of distinct traces.
  // Forgetting them lets the next ones through, which is the lesser harm.
  if (entries_.size() >= kMaxIdentities) entries_.clear();
}
