// SPDX-License-Identifier: Apache-2.0
#include "sysutils/threads.h"

#include <cstdio>

#include "sysutils/rounding_mode.h"

namespace SysUtils {

int64_t TickCountMs() {
  const uint32_t ticks = Platform::GetTickCount();
  // Split into seconds and nanoseconds and recombine: the tick value itself.
  const int64_t seconds = ticks / 1000;
  const int64_t nanoseconds = static_cast<int64_t>(ticks % 1000) * 1000000;
  return seconds * 1000 + nanoseconds / 1000000;
}

AprThread::AprThread() = default;

AprThread::~AprThread() {
  Join();
  GetPool().Clear();
}

bool AprThread::Start() {
  ScopedLock guard(&lock_);
  if (running_.load()) return false;
  // A body that ended by itself leaves a handle behind; release it first so
  // that no thread is lost.
  if (thread_ != nullptr && !JoinLocked()) return false;
  running_.store(true);
  apr_pool_t* pool = GetPool().Get();
  apr_status_t status = apr_threadattr_create(&attributes_, pool);
  if (status == APR_SUCCESS) status = apr_threadattr_detach_set(attributes_, 0);
  if (status == APR_SUCCESS) status = apr_threadattr_stacksize_set(attributes_, 0x200000);
  if (status == APR_SUCCESS) status = apr_thread_create(&thread_, attributes_, &Entry, this, pool);
  if (status != APR_SUCCESS) {
    std::fprintf(stderr, "Create thread(%p) failed\n", static_cast<void*>(this));
    thread_ = nullptr;
    attributes_ = nullptr;
    running_.store(false);
    GetPool().Clear();
    return false;
  }
  return true;
}

void* APR_THREAD_FUNC AprThread::Entry(apr_thread_t* thread, void* data) {
  AprThread* self = static_cast<AprThread*>(data);
  // Not the mode of the thread that started this one (a host's thread in
  // the end), which a new thread may inherit.
  UseRoundToNearest();
  self->bodyThreadId_.store(Platform::GetCurrentThreadId());
  // An exception must not end the process that hosts the library: the body
  // then ends as if it had returned (a worker's waiting sender sees the body
  // gone), and the developer trace says so.
  try {
    self->Run();
  } catch (...) {
    Platform::OutputDebugString("[ZO_CALORIX] thread body ended by an exception\n");
  }
  self->bodyThreadId_.store(0);
  self->running_.store(false);
  apr_thread_exit(thread, APR_SUCCESS);
  return nullptr;
}

bool AprThread::IsCurrentThread() const {
  return bodyThreadId_.load() == Platform::GetCurrentThreadId();
}

bool AprThread::Join() {
  ScopedLock guard(&lock_);
  return JoinLocked();
}

bool AprThread::JoinLocked() {
  if (thread_ == nullptr) return true;
  apr_status_t exitStatus = APR_SUCCESS;
  if (apr_thread_join(&exitStatus, thread_) != APR_SUCCESS) return false;
  GetPool().Clear();
  thread_ = nullptr;
  attributes_ = nullptr;
  return true;
}

AprThreadWorker::AprThreadWorker() = default;

AprThreadWorker::~AprThreadWorker() { Join(); }

bool AprThreadWorker::SendCommand(int32_t command, int32_t* result) {
  if (!IsRunning()) return false;
  ScopedLock guard(&commandLock_);
  command_ = command;
  posted_.store(true, std::memory_order_release);
  commandEvent_.Signal();
  OnCommandPosted();
  bool answered = false;
  for (;;) {
    if (replyEvent_.TimedWait(20)) {
      answered = true;
      break;
    }
    if (!IsRunning()) {
      // The body has ended; it may have answered just before it did.
      answered = replyEvent_.TimedWait(0);
      break;
    }
  }
  if (!answered) {
    commandEvent_.Reset();  // withdraw the command so no later body sees it
    posted_.store(false, std::memory_order_relaxed);
    return false;
  }
  if (result != nullptr) *result = reply_;
  return true;
}

bool AprThreadWorker::PeekCommand(int32_t* command) {
  if (command == nullptr) return false;
  // The body looks between every two requests; nearly always nothing is
  // posted, and then the look costs no lock.
  if (!posted_.load(std::memory_order_acquire)) return false;
  if (!commandEvent_.TimedWait(0)) return false;
  posted_.store(false, std::memory_order_relaxed);
  *command = command_;
  return true;
}

void AprThreadWorker::ReplyCommand(int32_t result) {
  reply_ = result;
  replyEvent_.Signal();
}

}  // namespace SysUtils
