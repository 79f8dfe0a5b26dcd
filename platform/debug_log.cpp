// SPDX-License-Identifier: Apache-2.0
#include "platform/debug_log.h"

#if defined(_WIN32)
// The Windows headers rename OutputDebugString for every file that sees
// them, the channel's definition included (debug_sink.cpp); this call must
// see the same name.
#include <windows.h>
#endif

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/trace_limiter.h"

namespace {
CTraceLimiter& DebugLogLimiter() {
  static CTraceLimiter limiter;
  return limiter;
}
}  // namespace

void ResetDebugLogLimiter() { DebugLogLimiter().Reset(); }

void DebugLog(int line, const char* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int messageLength = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  try {
    if (messageLength >= 0) {
      std::string message(static_cast<size_t>(messageLength) + 1, '\0');
      std::vsnprintf(&message[0], message.size(), format, copy);
      message.pop_back();
      // A fault that lasts repeats the same trace on every request: it is
      // written once a minute, with the count of those held back.
      const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
      uint64_t heldBack = 0;
      if (DebugLogLimiter().Admit(line, message, nowMs, &heldBack)) {
        if (heldBack > 0) {
          const bool newline = !message.empty() && message.back() == '\n';
          if (newline) message.pop_back();
          message += " (" + std::to_string(heldBack) + " identical traces held back)";
          if (newline) message += '\n';
        }
        char tag[48];
        const int tagLength = std::snprintf(tag, sizeof(tag), "[ZO_CALORIX](%08u):%04d ",
                                            Platform::GetCurrentThreadId(), line);
        const std::string text = std::string(tag, static_cast<size_t>(tagLength)) + message;
        Platform::OutputDebugString(text.c_str());
      }
    }
  } catch (...) {
    // Out of memory: the trace is dropped, the caller goes on.
  }
  va_end(copy);
}
