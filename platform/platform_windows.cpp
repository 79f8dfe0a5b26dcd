// SPDX-License-Identifier: Apache-2.0
// The Windows branch of the platform layer: each service is the kernel call
// of the same name.
#include <locale.h>
#include <stdlib.h>
#include <windows.h>

#include <new>

#include "platform/debug_output.h"
#include "platform/platform.h"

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
  static const CLocale c;
  return _strtod_l(text, nullptr, c.get());
}

void SystemDebugOutput(const char* text) { ::OutputDebugStringA(text); }

}  // namespace Platform
