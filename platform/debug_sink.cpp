// SPDX-License-Identifier: Apache-2.0
// The debug output channel, the same on every system: an installed sink
// takes every text; without one the system's own output does.
#if defined(_WIN32)
// The Windows headers turn OutputDebugString into OutputDebugStringA for
// every caller that sees them; this definition takes the same name.
#include <windows.h>
#endif

#include <mutex>

#include "platform/debug_output.h"
#include "platform/platform.h"

namespace Platform {

namespace {

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

DebugSink& CurrentSink() {
  static DebugSink sink;
  return sink;
}

}  // namespace

void OutputDebugString(const char* text) {
  if (text == nullptr) return;
  std::lock_guard<std::mutex> guard(SinkMutex());
  if (CurrentSink()) {
    CurrentSink()(text);
  } else {
    SystemDebugOutput(text);
  }
}

DebugSink SetDebugSink(DebugSink sink) {
  std::lock_guard<std::mutex> guard(SinkMutex());
  DebugSink previous = std::move(CurrentSink());
  CurrentSink() = std::move(sink);
  return previous;
}

}  // namespace Platform
