// SPDX-License-Identifier: Apache-2.0
// DebugCapture: collects every text written to the library's debug output
// channel while it lives, for tests that check what is traced.
//
// Ownership: it replaces the process-wide sink on construction and puts the
// previous one back on destruction; only one may live at a time. The texts
// are guarded by an internal mutex, so the sink may be called from any
// thread.
#ifndef ZOCALORIX_TESTS_SUPPORT_DEBUG_CAPTURE_H_
#define ZOCALORIX_TESTS_SUPPORT_DEBUG_CAPTURE_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "client/server_protocol.h"
#include "platform/platform.h"

class DebugCapture {
 public:
  // Starts with the trace limiter cleared, so that traces held back for an
  // earlier test are written again.
  DebugCapture() {
    ResetDebugLogLimiter();
    previous_ = Platform::SetDebugSink([this](const char* text) {
      std::lock_guard<std::mutex> guard(mutex_);
      texts_.emplace_back(text);
      changed_.notify_all();
    });
  }
  ~DebugCapture() { Platform::SetDebugSink(previous_); }
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  std::vector<std::string> Texts() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return texts_;
  }
  // The texts of the two read-error sites, 129 and 136, alone.
  std::vector<std::string> ReadErrorTexts() const {
    std::vector<std::string> read;
    for (const std::string& text : Texts()) {
      if (text.find("):0129 ") != std::string::npos || text.find("):0136 ") != std::string::npos) {
        read.push_back(text);
      }
    }
    return read;
  }
  // Waits until a text contains `part`; false after `bound`.
  bool WaitFor(const std::string& part, std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [&] {
      for (const std::string& text : texts_) {
        if (text.find(part) != std::string::npos) return true;
      }
      return false;
    });
  }
  // How many texts contain `part`.
  size_t CountContaining(const std::string& part) const {
    std::lock_guard<std::mutex> guard(mutex_);
    size_t count = 0;
    for (const std::string& text : texts_) count += text.find(part) != std::string::npos ? 1 : 0;
    return count;
  }

 private:
  Platform::DebugSink previous_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> texts_;
};

#endif  // ZOCALORIX_TESTS_SUPPORT_DEBUG_CAPTURE_H_
