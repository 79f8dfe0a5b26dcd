// SPDX-License-Identifier: Apache-2.0
#include "platform/resolution_slots.h"

#include <algorithm>
#include <new>

#include "platform/network.h"

constexpr std::chrono::milliseconds CResolutionSlots::kPollInterval;

bool CResolutionSlots::Take(Clock::time_point deadline, const std::function<void()>& reclaim) {
  for (;;) {
    if (reclaim) reclaim();
    std::unique_lock<std::mutex> lock(mutex_);
    if (awaited_ + abandoned_ < slots_) {
      ++awaited_;
      return true;
    }
    // Held by abandoned resolutions alone, the slots come free only when
    // the name server answers: nothing to wait for.
    if (awaited_ == 0) return false;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    // Woken when a slot comes free; abandoned ones that glibc finished are
    // found by the reclaim of the next look.
    freed_.wait_until(lock, std::min(deadline, now + kPollInterval));
  }
}

void CResolutionSlots::Release() { Free(&CResolutionSlots::awaited_); }

void CResolutionSlots::Abandon() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    --awaited_;
    ++abandoned_;
  }
  // A caller that waits may now find only abandoned slots: it stops waiting.
  freed_.notify_all();
}

void CResolutionSlots::AbandonedEnded() { Free(&CResolutionSlots::abandoned_); }

void CResolutionSlots::Free(int CResolutionSlots::*count) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    --(this->*count);
  }
  freed_.notify_one();
}

int CResolutionSlots::Awaited() {
  std::lock_guard<std::mutex> guard(mutex_);
  return awaited_;
}

int CResolutionSlots::Abandoned() {
  std::lock_guard<std::mutex> guard(mutex_);
  return abandoned_;
}

CResolutionSlots& ProcessResolutionSlots() {
  alignas(CResolutionSlots) static unsigned char storage[sizeof(CResolutionSlots)];
  static CResolutionSlots* const slots =
      ::new (storage) CResolutionSlots(Platform::kMaxResolutions);
  return *slots;
}
