// SPDX-License-Identifier: Apache-2.0
#include "platform/trace_time.h"

#include <cstdio>
#include <cstring>

namespace Platform {

std::string FormatTraceTime(const UtcTime& time) {
  char text[48];
  const int length =
      std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ ", time.year,
                    time.month, time.day, time.hour, time.minute, time.second, time.millisecond);
  // A negative length, snprintf's sign of failure, gives an empty stamp.
  return std::string(text, length > 0 ? static_cast<size_t>(length) : 0);
}

std::string StampTraceLines(const char* text, const UtcTime& time, bool* atLineStart) {
  const std::string stamp = FormatTraceTime(time);
  std::string out;
  out.reserve(std::strlen(text) + stamp.size());
  for (const char* c = text; *c != '\0'; ++c) {
    // The stamp waits for a line's first character, so a final line feed leaves it to the next
    // call: "a\n" then "b" gets one stamp each, and empty text leaves the flag alone.
    if (*atLineStart) out += stamp;
    out += *c;
    *atLineStart = *c == '\n';
  }
  return out;
}

}  // namespace Platform
