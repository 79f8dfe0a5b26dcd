// SPDX-License-Identifier: Apache-2.0
#include "platform/platform.h"

#include <locale.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/debug_output.h"
#include "platform/trace_time.h"

namespace Platform {

uint32_t GetTickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void Sleep(uint32_t milliseconds) {
  timespec request{static_cast<time_t>(milliseconds / 1000),
                   static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&request, &request) != 0 && errno == EINTR) {
  }
}

uint32_t GetCurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

UtcTime UtcNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  gmtime_r(&now.tv_sec, &parts);
  UtcTime time;
  time.year = parts.tm_year + 1900;
  time.month = parts.tm_mon + 1;
  time.day = parts.tm_mday;
  time.hour = parts.tm_hour;
  time.minute = parts.tm_min;
  time.second = parts.tm_sec;
  time.millisecond = static_cast<int>(now.tv_nsec / 1000000);
  return time;
}

namespace {

// The C locale as an object of its own, made at the first use and freed when
// the library is unloaded.
class CLocale {
 public:
  CLocale() : locale_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {
    if (locale_ == static_cast<locale_t>(0)) throw std::bad_alloc();
  }
  ~CLocale() { freelocale(locale_); }
  CLocale(const CLocale&) = delete;
  CLocale& operator=(const CLocale&) = delete;

  locale_t get() const { return locale_; }

 private:
  const locale_t locale_;
};

}  // namespace

double CLocaleAtof(const char* text) {
  double value = 0.0;
  if (ReadPlainDecimal(text, &value)) return value;
  static const CLocale c;
  return strtod_l(text, nullptr, c.get());
}

namespace {

bool DebugEnvironmentSet() {
  static const bool set = [] {
    const char* value = std::getenv("ZOCALORIX_DEBUG");
    return value != nullptr && value[0] != '\0';
  }();
  return set;
}

// ZOCALORIX_DEBUG_FILE names a file that receives the traces, appended, so
// that a host can read the library's reasons without a debugger. Opened once,
// at the first trace, and kept open for the life of the process.
std::FILE* DebugFile() {
  static std::FILE* const file = [] {
    const char* path = std::getenv("ZOCALORIX_DEBUG_FILE");
    return path != nullptr && path[0] != '\0' ? std::fopen(path, "ae") : nullptr;
  }();
  return file;
}

}  // namespace

// Called with the debug channel's lock held, which also guards atLineStart.
void SystemDebugOutput(const char* text) {
  if (std::FILE* file = DebugFile()) {
    // Each line of the file begins with the time; out of memory, the text
    // goes as it is.
    static bool atLineStart = true;
    try {
      std::fputs(StampTraceLines(text, UtcNow(), &atLineStart).c_str(), file);
    } catch (...) {
      std::fputs(text, file);
    }
    std::fflush(file);
  } else if (DebugEnvironmentSet()) {
    std::fputs(text, stderr);
  }
}

}  // namespace Platform
