// SPDX-License-Identifier: Apache-2.0
// The Windows branch of the platform layer: each service is the kernel call
// of the same name.
#include <locale.h>
#include <stdlib.h>
#include <windows.h>

#include <new>
#include <string>

#include "platform/debug_output.h"
#include "platform/platform.h"
#include "platform/trace_time.h"

namespace Platform {

namespace {

CRITICAL_SECTION* Section(unsigned char* storage) {
  return reinterpret_cast<CRITICAL_SECTION*>(storage);
}

}  // namespace

ReentrantLock::ReentrantLock() {
  static_assert(sizeof(CRITICAL_SECTION) <= sizeof(section_), "room for a CRITICAL_SECTION");
  static_assert(alignof(CRITICAL_SECTION) <= 8, "alignment of a CRITICAL_SECTION");
  InitializeCriticalSection(Section(section_));
}

ReentrantLock::~ReentrantLock() { DeleteCriticalSection(Section(section_)); }

void ReentrantLock::Enter() { EnterCriticalSection(Section(section_)); }

void ReentrantLock::Leave() { LeaveCriticalSection(Section(section_)); }

uint32_t GetTickCount() { return ::GetTickCount(); }

void Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

uint32_t GetCurrentThreadId() { return ::GetCurrentThreadId(); }

UtcTime UtcNow() {
  SYSTEMTIME now{};
  ::GetSystemTime(&now);
  UtcTime time;
  time.year = now.wYear;
  time.month = now.wMonth;
  time.day = now.wDay;
  time.hour = now.wHour;
  time.minute = now.wMinute;
  time.second = now.wSecond;
  time.millisecond = now.wMilliseconds;
  return time;
}

namespace {

// The C run-time's C locale as an object of its own, made at the first use
// and freed when the DLL is unloaded.
class CLocale {
 public:
  CLocale() : locale_(_create_locale(LC_ALL, "C")) {
    if (locale_ == nullptr) throw std::bad_alloc();
  }
  ~CLocale() { _free_locale(locale_); }
  CLocale(const CLocale&) = delete;
  CLocale& operator=(const CLocale&) = delete;

  _locale_t get() const { return locale_; }

 private:
  const _locale_t locale_;
};

}  // namespace

double CLocaleAtof(const char* text) {
  double value = 0.0;
  if (ReadPlainDecimal(text, &value)) return value;
  static const CLocale c;
  return _strtod_l(text, nullptr, c.get());
}

namespace {

// ZOCALORIX_DEBUG_FILE names a file that receives the traces in place of
// OutputDebugStringA, so that a host running as a service, which no
// debugger watches, can read the library's reasons. Opened once, at the
// first trace, for appending (each WriteFile lands at the end, also when
// other processes append to the same file), shared for reading, writing and
// deleting, and kept open for the life of the process; every model of the
// process writes through this one handle. The name is read as UTF-16, so
// any path Windows takes works.
HANDLE DebugFile() {
  static const HANDLE file = [] {
    const DWORD length = ::GetEnvironmentVariableW(L"ZOCALORIX_DEBUG_FILE", nullptr, 0);
    if (length <= 1) return INVALID_HANDLE_VALUE;
    std::wstring path(length, L'\0');
    if (::GetEnvironmentVariableW(L"ZOCALORIX_DEBUG_FILE", &path[0], length) != length - 1) {
      return INVALID_HANDLE_VALUE;
    }
    path.resize(length - 1);
    return ::CreateFileW(path.c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }();
  return file;
}

}  // namespace

// Called with the debug channel's lock held, so the texts of several threads
// reach the file one after the other, each whole; the lock also guards
// atLineStart. Each line of the file begins with the time; the debug output,
// whose viewer adds a time of its own, gets the text as it is.
void SystemDebugOutput(const char* text) {
  const HANDLE file = DebugFile();
  if (file == INVALID_HANDLE_VALUE) {
    ::OutputDebugStringA(text);
    return;
  }
  static bool atLineStart = true;
  std::string timed;
  try {
    timed = StampTraceLines(text, UtcNow(), &atLineStart);
  } catch (...) {
    timed.clear();  // out of memory: the text goes as it is
  }
  const char* data = timed.empty() ? text : timed.c_str();
  DWORD left = static_cast<DWORD>(std::char_traits<char>::length(data));
  while (left > 0) {
    DWORD written = 0;
    if (!::WriteFile(file, data, left, &written, nullptr) || written == 0) return;
    data += written;
    left -= written;
  }
}

}  // namespace Platform
