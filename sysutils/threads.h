// SPDX-License-Identifier: Apache-2.0
// Locks, joinable threads with a command channel, and the tick counter.
//
// CriticalSection is a re-entrant lock; ScopedLock holds one for a scope.
// AprThread runs its virtual Run() on a new thread; AprThreadWorker adds a
// command channel through which the owner tells the running body to stop and
// waits for its answer. Stopping a worker is always: SendCommand(0, nullptr),
// then Join(). An owner must stop and join a running body before the derived
// object is destroyed: the base destructors join, but by then the derived
// part (and the body's virtual Work) is gone.
#ifndef ZOCALORIX_SYSUTILS_THREADS_H_
#define ZOCALORIX_SYSUTILS_THREADS_H_

#include <apr_thread_proc.h>

#include <atomic>
#include <cstdint>

#include "platform/platform.h"
#include "sysutils/apr_runtime.h"
#include "sysutils/thread_annotations.h"

namespace SysUtils {

// A re-entrant lock: the holder may take it again, and releases it as often.
class ZC_CAPABILITY("mutex") CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Lock() ZC_ACQUIRE() { lock_.Enter(); }
  void Unlock() ZC_RELEASE() { lock_.Leave(); }

 private:
  Platform::ReentrantLock lock_;
};

// Holds `section` (if not null) from construction to destruction.
class ZC_SCOPED_CAPABILITY ScopedLock {
 public:
  explicit ScopedLock(CriticalSection* section) ZC_ACQUIRE(section) : section_(section) {
    if (section_ != nullptr) section_->Lock();
  }
  ~ScopedLock() ZC_RELEASE() {
    if (section_ != nullptr) section_->Unlock();
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  CriticalSection* const section_;
};

// Milliseconds of the 32-bit system tick counter, as a signed 64-bit value:
// it restarts from 0 every 2^32 ms.
int64_t TickCountMs();

// A joinable thread whose body is Run(). States: idle (no thread), running
// (IsRunning() true), ended (body returned, not yet joined). Start() and
// Join() are serialised by an internal lock, which Join() holds across the
// wait for the thread. The body runs rounding to nearest, whatever mode the
// thread that called Start() had (sysutils/rounding_mode.h).
class AprThread : public AprObject {
 public:
  AprThread();
  ~AprThread() override;

  // Starts a new thread running Run(). False if a body is running, or if the
  // thread cannot be created (then "Create thread(%p) failed\n" goes to
  // standard error and the object is idle). A thread that has ended but was
  // not yet joined is joined first.
  bool Start();
  // Waits for the thread to end and releases it. True if no thread is left
  // (also when none was started); false if the wait failed.
  bool Join();
  bool IsRunning() const { return running_.load(); }
  // Whether the caller is this object's body, i.e. runs on its thread.
  bool IsCurrentThread() const;

 protected:
  // The thread body. Runs on the new thread; its result is ignored. An
  // exception that leaves it ends the body (with a developer trace) instead
  // of the process.
  virtual void Run() = 0;

 private:
  static void* APR_THREAD_FUNC Entry(apr_thread_t* thread, void* data);
  bool JoinLocked() ZC_REQUIRES(lock_);

  CriticalSection lock_;
  apr_thread_t* thread_ ZC_GUARDED_BY(lock_) = nullptr;
  apr_threadattr_t* attributes_ ZC_GUARDED_BY(lock_) = nullptr;
  std::atomic<bool> running_{false};
  // The kernel id of the thread while it runs the body; 0 otherwise.
  std::atomic<uint32_t> bodyThreadId_{0};
};

// A thread with a command channel. The body (Work) must call PeekCommand()
// at least once per pass of its loop and answer each command it takes with
// exactly one ReplyCommand(). Command 0 means stop; the answer -1 means the
// body did not accept the command.
class AprThreadWorker : public AprThread {
 public:
  AprThreadWorker();
  ~AprThreadWorker() override;

  // Owner side. Posts `command` and waits for the body's answer, which is
  // stored through `result` if not null. Senders are served one at a time.
  // False at once if no body is running; false also if the body ends without
  // answering (the command is then withdrawn). A body that answers is never
  // cut short.
  bool SendCommand(int32_t command, int32_t* result);

  // Body side. Never blocks. True, with the command stored through
  // `command`, if one was posted; false if none was, or if `command` is null
  // (a posted command then stays pending).
  bool PeekCommand(int32_t* command);
  // Body side: answers the command taken by PeekCommand().
  void ReplyCommand(int32_t result);

 protected:
  void Run() override { Work(); }
  virtual void Work() = 0;
  // Called on the sender's thread right after a command has been posted, so
  // that a body that waits for other work between passes can wake up for it.
  virtual void OnCommandPosted() {}

 private:
  CriticalSection commandLock_;
  AprCond commandEvent_{false};
  int32_t command_ = 0;  // written by the sender before commandEvent_ is signalled
  // Set by the sender before commandEvent_ is signalled, cleared when the
  // body takes the command or the sender withdraws it: while it is clear,
  // PeekCommand finds nothing without taking the event's lock.
  std::atomic<bool> posted_{false};
  AprCond replyEvent_{false};
  int32_t reply_ = 0;  // written by the body before replyEvent_ is signalled
};

}  // namespace SysUtils

#endif  // ZOCALORIX_SYSUTILS_THREADS_H_
