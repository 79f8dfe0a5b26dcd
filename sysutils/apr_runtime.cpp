// SPDX-License-Identifier: Apache-2.0
#include "sysutils/apr_runtime.h"

#include <apr_general.h>
#include <apr_time.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace SysUtils {

namespace {

// Holds the root from its first use until the library is unloaded or the
// process ends (function-local statics are destroyed at that point).
struct RootHolder {
  std::unique_ptr<AprRoot> root;
};

RootHolder& Holder() {
  static RootHolder holder;
  return holder;
}

}  // namespace

AprRoot& AprRoot::Instance() {
  static std::once_flag once;
  RootHolder& holder = Holder();
  std::call_once(once, [&holder] { holder.root.reset(new AprRoot()); });
  return *holder.root;
}

AprRoot::AprRoot() {
  std::fputs("APR Application Instance initiating ...\n", stdout);
  std::fflush(stdout);
  apr_initialize();
  apr_pool_create_ex(&pool_, nullptr, nullptr, nullptr);
  if (pool_ != nullptr) {
    if (apr_allocator_t* allocator = apr_pool_allocator_get(pool_)) {
      apr_allocator_max_free_set(allocator, 32);
    }
  }
  std::fputs("APR Application Instance init done ...\n", stdout);
  std::fflush(stdout);
}

AprRoot::~AprRoot() {
  if (pool_ != nullptr) apr_pool_clear(pool_);
  apr_terminate();
  std::fputs("APR Application Instance fini done ...\n", stdout);
  std::fflush(stdout);
}

AprPool::AprPool(uint32_t maxFree) : maxFree_(maxFree) {
  apr_pool_t* parent = AprRoot::Instance().GetPool();
  apr_pool_create_ex(&pool_, parent, nullptr, nullptr);
  if (pool_ != nullptr) {
    if (apr_allocator_t* allocator = apr_pool_allocator_get(pool_)) {
      apr_allocator_max_free_set(allocator, maxFree_);
    }
  }
}

AprPool::~AprPool() {
  if (pool_ != nullptr) apr_pool_destroy(pool_);
  pool_ = nullptr;
}

void AprPool::Clear() {
  if (pool_ != nullptr) apr_pool_clear(pool_);
}

AprObject::AprObject() : pool_(0x100000) {}

AprObject::~AprObject() = default;

AprCond::AprCond(bool manualReset) : manualReset_(manualReset) {
  apr_thread_mutex_create(&mutex_, APR_THREAD_MUTEX_UNNESTED, GetPool().Get());
  apr_thread_cond_create(&cond_, GetPool().Get());
}

AprCond::~AprCond() { GetPool().Clear(); }

void AprCond::Signal() {
  apr_thread_mutex_lock(mutex_);
  signalled_ = true;
  apr_thread_cond_signal(cond_);
  apr_thread_mutex_unlock(mutex_);
}

bool AprCond::Wait() {
  apr_thread_mutex_lock(mutex_);
  while (!signalled_) apr_thread_cond_wait(cond_, mutex_);
  if (!manualReset_) signalled_ = false;
  apr_thread_mutex_unlock(mutex_);
  return true;
}

bool AprCond::TimedWait(int64_t timeoutMs) {
  if (timeoutMs <= 0) {
    // A poll: nothing can arrive within a zero interval, so the flag alone
    // decides, without a trip through the condition variable.
    apr_thread_mutex_lock(mutex_);
    const bool set = signalled_;
    if (set && !manualReset_) signalled_ = false;
    apr_thread_mutex_unlock(mutex_);
    return set;
  }
  apr_thread_mutex_lock(mutex_);
  apr_status_t status = APR_SUCCESS;
  while (!signalled_ && status != APR_TIMEUP) {
    status = apr_thread_cond_timedwait(cond_, mutex_,
                                       static_cast<apr_interval_time_t>(timeoutMs) * 1000);
  }
  // On a time-out the flag is left alone, so a signal that arrives together
  // with the time-out stays pending for the next wait.
  if (!manualReset_ && status != APR_TIMEUP) signalled_ = false;
  apr_thread_mutex_unlock(mutex_);
  return status != APR_TIMEUP;
}

void AprCond::Reset() {
  apr_thread_mutex_lock(mutex_);
  signalled_ = false;
  apr_thread_mutex_unlock(mutex_);
}

}  // namespace SysUtils
