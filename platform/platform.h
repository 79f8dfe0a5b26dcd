// SPDX-License-Identifier: Apache-2.0
// The few kernel services the library needs, behind one small interface so
// that the rest of the code does not depend on the host operating system.
// On Windows each one is the kernel call of the same name (platform_windows.cpp);
// on Linux a small layer of our own stands in for it (platform.cpp).
//
// Everything here is safe to call from any thread.
#ifndef ZOCALORIX_PLATFORM_PLATFORM_H_
#define ZOCALORIX_PLATFORM_PLATFORM_H_

#include <cstdint>
#include <functional>
#include <mutex>

namespace Platform {

// A re-entrant lock: the thread that holds it may take it again and must
// release it as often as it took it. Construction initialises it, destruction
// deletes it; it must not be held when it is destroyed.
#if defined(_WIN32)
// A Windows critical section (InitializeCriticalSection, Enter..., Leave...,
// DeleteCriticalSection). Its storage is kept here as raw bytes so that this
// header does not pull <windows.h> and its macros into every file.
class ReentrantLock {
 public:
  ReentrantLock();
  ~ReentrantLock();
  ReentrantLock(const ReentrantLock&) = delete;
  ReentrantLock& operator=(const ReentrantLock&) = delete;

  void Enter();
  void Leave();

 private:
  alignas(8) unsigned char section_[40];  // a CRITICAL_SECTION on x64
};
#else
class ReentrantLock {
 public:
  ReentrantLock() = default;
  ReentrantLock(const ReentrantLock&) = delete;
  ReentrantLock& operator=(const ReentrantLock&) = delete;

  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};
#endif

// Milliseconds since an arbitrary start (Windows: since the system started),
// from the monotonic clock, as a 32-bit counter: it wraps to 0 every 2^32 ms
// (about 49.7 days).
uint32_t GetTickCount();

// Suspends the calling thread for at least `milliseconds`.
void Sleep(uint32_t milliseconds);

// The kernel's id of the calling thread.
uint32_t GetCurrentThreadId();

// `atof` of `text` (never null) as the C locale reads it, whatever locale
// the host has set for the process or the thread: leading white space
// skipped, an optional sign, the longest valid prefix ("37.5abc" is 37.5),
// 0.0 when there is none, +-HUGE_VAL on overflow and 0 or a subnormal on
// underflow. The decimal separator is always the point. Throws
// std::bad_alloc only when the system cannot make its C locale object.
double CLocaleAtof(const char* text);

// CLocaleAtof's quick path: true, with `*value` what strtod gives, when
// `text` (after white space) is a plain decimal of at most 15 digits
// ("36.5", "-0.25", "37", "37.5abc"); false for everything else
// (a '+', an exponent, hexadecimal, "inf", more digits), which the C
// library's strtod reads.
bool ReadPlainDecimal(const char* text, double* value);

// The debug output channel: a process-wide sink for developer traces.
// On Windows the default sink is OutputDebugStringA (a debugger or a viewer of
// the debug output shows the texts). On Linux the default is silent unless the
// environment variable ZOCALORIX_DEBUG is set to a non-empty value, in which
// case each text goes to standard error. On both, ZOCALORIX_DEBUG_FILE naming
// a file sends each text there instead (appended, written through per text,
// each line begun with the UTC time, see trace_time.h), whatever
// ZOCALORIX_DEBUG says.
// `text` is a NUL-terminated string; the sink must not keep the pointer.
void OutputDebugString(const char* text);

// Replaces the sink (tests capture the texts with it). An empty function
// restores the default. Returns the previous sink (empty for the default).
using DebugSink = std::function<void(const char* text)>;
DebugSink SetDebugSink(DebugSink sink);

}  // namespace Platform

#endif  // ZOCALORIX_PLATFORM_PLATFORM_H_
