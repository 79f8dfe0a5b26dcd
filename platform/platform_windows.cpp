// SPDX-License-Identifier: Apache-2.0
// The Windows branch of the platform layer: each service is the kernel call
// of the same name.
#include <windows.h>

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

void SystemDebugOutput(const char* text) { ::OutputDebugStringA(text); }

}  // namespace Platform
