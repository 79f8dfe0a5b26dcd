// SPDX-License-Identifier: Apache-2.0
// CTraceLimiter: keeps a lasting fault from flooding the debug output.
//
// A trace is identified by its call site and its formatted message (the
// thread id of the tag plays no part). The first trace of an identity passes;
// the same identity again within the window is held back and counted, and
// the first one after the window passes with the count of those held back
// since the last one that passed. So a fault that lasts writes one trace a
// minute plus a count, while each new kind of failure shows at once.
//
// The caller supplies the time, so that the decision can be tested without
// waiting. At most kMaxIdentities identities are remembered; beyond that the
// ones whose window has run out are forgotten first, then all.
//
// Threads: every operation may be called from any thread; lock_ guards
// entries_. The lock is a plain std::mutex, as the debug channel's is: this
// layer sits below the utilities' annotated locks, and no call here takes
// it twice.
#ifndef ZOCALORIX_PLATFORM_TRACE_LIMITER_H_
#define ZOCALORIX_PLATFORM_TRACE_LIMITER_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

class CTraceLimiter {
 public:
  static constexpr int64_t kDefaultWindowMs = 60000;
  static constexpr size_t kMaxIdentities = 256;

  explicit CTraceLimiter(int64_t windowMs = kDefaultWindowMs) : windowMs_(windowMs) {}
  CTraceLimiter(const CTraceLimiter&) = delete;
  CTraceLimiter& operator=(const CTraceLimiter&) = delete;

  // True when the trace of `site` with `message`, at `nowMs` (any monotonic
  // millisecond count), is to be written; `*heldBack` then receives how many
  // traces of the same identity were held back since the last written one.
  // False (and the trace counted) while its window lasts.
  bool Admit(int site, const std::string& message, int64_t nowMs, uint64_t* heldBack);

  // Forgets every identity and count.
  void Reset();

 private:
  struct Entry {
    int64_t writtenMs = 0;
    uint64_t heldBack = 0;
  };

  // Called with lock_ held.
  void Prune(int64_t nowMs);

  const int64_t windowMs_;
  std::mutex lock_;
  std::map<std::pair<int, std::string>, Entry> entries_;  // guarded by lock_
};

#endif  // ZOCALORIX_PLATFORM_TRACE_LIMITER_H_
