// SPDX-License-Identifier: Apache-2.0
// CResolutionSlots: the bound on resolutions that run in the system on this
// library's behalf, shared by every branch of the resolver (glibc's
// getaddrinfo_a, threads of our own, Windows' threads).
//
// A resolution takes a slot before it is handed to the system and holds it
// while its caller waits for it (awaited), and after its caller gave up on
// it for as long as the system still works on it (abandoned). At most
// kMaxResolutions slots are held at any time, so however often a
// silent name server makes callers give up, no more than that many
// resolutions, and the memory they keep, are left in the system. The check
// and the taking of a slot are one step under one lock, so callers at the
// same moment cannot pass the bound together.
//
// A resolver that answers is never refused: a caller that finds every slot
// held, some of them by resolutions still awaited, waits (within its own
// deadline) for one of those to end or be given up on. Only when every slot
// is held by an abandoned resolution is the caller refused at once.
//
// Threads: every operation may be called from any thread; mutex_ guards the
// counts. The lock is a plain std::mutex: this layer sits below the
// utilities' annotated locks. `reclaim` hooks are called without it.
#ifndef ZOCALORIX_PLATFORM_RESOLUTION_SLOTS_H_
#define ZOCALORIX_PLATFORM_RESOLUTION_SLOTS_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class CResolutionSlots {
 public:
  using Clock = std::chrono::steady_clock;
  // How often a caller that waits for a slot looks again (and reclaims).
  static constexpr std::chrono::milliseconds kPollInterval{2};

  explicit CResolutionSlots(int slots) : slots_(slots) {}
  CResolutionSlots(const CResolutionSlots&) = delete;
  CResolutionSlots& operator=(const CResolutionSlots&) = delete;

  // Takes a slot for one awaited resolution: true when taken. False at once
  // when every slot is held by an abandoned resolution, or at `deadline`
  // when none came free before it. `reclaim` (may be empty) is called
  // before each look, without the lock, to end abandoned resolutions that
  // the system has finished (AbandonedEnded) where nothing tells of their
  // end by itself.
  bool Take(Clock::time_point deadline, const std::function<void()>& reclaim);

  // The awaited resolution ended for its caller: its slot is free.
  void Release();
  // Its caller gave up on it while the system still works on it: the slot
  // stays held until AbandonedEnded.
  void Abandon();
  // An abandoned resolution has ended in the system: its slot is free.
  void AbandonedEnded();

  // The slot of one resolution, taken by Take: given back when the object
  // goes, unless its resolution was given up on (Abandon), whose slot
  // AbandonedEnded gives back later.
  class Slot {
   public:
    explicit Slot(CResolutionSlots& slots) : slots_(slots) {}
    ~Slot() {
      if (!abandoned_) slots_.Release();
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    void Abandon() {
      abandoned_ = true;
      slots_.Abandon();
    }

   private:
    CResolutionSlots& slots_;
    bool abandoned_ = false;
  };

  // Slots held now, awaited and abandoned (for tests).
  int Awaited();
  int Abandoned();

 private:
  // One slot of `count` (awaited_ or abandoned_) is free; a waiter is woken.
  void Free(int CResolutionSlots::*count);

  const int slots_;
  std::mutex mutex_;
  std::condition_variable freed_;
  int awaited_ = 0;    // guarded by mutex_
  int abandoned_ = 0;  // guarded by mutex_
};

// The process's slots, kMaxResolutions of them (platform/network.h),
// which every resolution of the library takes. Made at the first use and
// never destroyed: a resolution given up on may end after the library's
// statics are gone (at exit, or on a thread that keeps the module loaded).
CResolutionSlots& ProcessResolutionSlots();

#endif  // ZOCALORIX_PLATFORM_RESOLUTION_SLOTS_H_
