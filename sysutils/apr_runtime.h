// SPDX-License-Identifier: Apache-2.0
// Owning wrappers over the Apache Portable Runtime: the process-wide runtime
// root, memory pools, the common base of resource-owning wrappers, and a
// signalled condition (an event).
//
// Ownership: each wrapper owns the runtime resources it creates and releases
// them in its destructor. Every pool is a child of the root pool and draws
// from the root's allocator. The root lives until the library is unloaded or
// the process ends; every wrapper must be destroyed before that.
#ifndef ZOCALORIX_SYSUTILS_APR_RUNTIME_H_
#define ZOCALORIX_SYSUTILS_APR_RUNTIME_H_

#include <apr_pools.h>
#include <apr_thread_cond.h>
#include <apr_thread_mutex.h>

#include <cstdint>

namespace SysUtils {

// The runtime of the whole process: created once, on the first call of
// Instance() (safe when two threads arrive at once), which initialises the
// runtime and prints "APR Application Instance initiating ...\n" and
// "APR Application Instance init done ...\n" on standard output. Its
// destruction, when the library is unloaded or the process ends, clears the
// root pool, terminates the runtime and prints
// "APR Application Instance fini done ...\n".
class AprRoot {
 public:
  static AprRoot& Instance();

  // The root pool; never null once Instance() has returned.
  apr_pool_t* GetPool() const { return pool_; }

  virtual ~AprRoot();
  AprRoot(const AprRoot&) = delete;
  AprRoot& operator=(const AprRoot&) = delete;

 private:
  AprRoot();
  apr_pool_t* pool_ = nullptr;
};

// A memory pool, child of the root pool. `maxFree` is the free-memory
// threshold given to the shared allocator (the last value set is in force).
// Not thread-safe: one owner allocates from it at a time.
class AprPool {
 public:
  explicit AprPool(uint32_t maxFree);
  virtual ~AprPool();
  AprPool(const AprPool&) = delete;
  AprPool& operator=(const AprPool&) = delete;

  apr_pool_t* Get() const { return pool_; }
  // Releases everything allocated from the pool; the pool stays usable.
  void Clear();

 private:
  apr_pool_t* pool_ = nullptr;
  uint32_t maxFree_;
};

// Base of every wrapper that allocates runtime resources: it owns one pool
// (threshold 1 MiB) from which the derived object allocates them.
class AprObject {
 public:
  AprObject();
  virtual ~AprObject();
  AprObject(const AprObject&) = delete;
  AprObject& operator=(const AprObject&) = delete;

  AprPool& GetPool() { return pool_; }

 private:
  AprPool pool_;
};

// An event: a flag guarded by a non-recursive mutex, with a condition
// variable to wait on. Signal() sets the flag and wakes one waiter. With
// manualReset false (auto-reset) a successful wait clears the flag again;
// with manualReset true the flag stays set until Reset(). A signal given
// while nobody waits is remembered and satisfies the next wait; two signals
// without a wait between them satisfy one wait. All operations may be called
// from any thread.
class AprCond : public AprObject {
 public:
  explicit AprCond(bool manualReset);
  ~AprCond() override;

  void Signal();
  // Blocks until the flag is set; always returns true.
  bool Wait();
  // Waits up to `timeoutMs` milliseconds per wake-up: true if the flag was
  // seen set, false on time-out (the flag is then left as it is). Each
  // wake-up that finds the flag still clear starts a full new interval.
  // TimedWait(0) polls without blocking.
  bool TimedWait(int64_t timeoutMs);
  void Reset();

 private:
  apr_thread_mutex_t* mutex_ = nullptr;
  apr_thread_cond_t* cond_ = nullptr;
  bool signalled_ = false;  // guarded by mutex_
  const bool manualReset_;
};

}  // namespace SysUtils

#endif  // ZOCALORIX_SYSUTILS_APR_RUNTIME_H_
