// SPDX-License-Identifier: Apache-2.0
#include "bench/alloc_counter.h"

#include <atomic>
#include <cstddef>

extern "C" {
// Counts heap requests by defining malloc, calloc and realloc, each of which adds one to a shared
// counter and forwards its arguments to glibc's own entry point. Calling those entry points, not
// the public names, keeps the replacements from recursing into themselves.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
}

namespace {
// Constant-initialized, so it is ready before static constructors run and allocate.
std::atomic<uint64_t> gAllocations{0};
}  // namespace

extern "C" {

void* malloc(size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(pointer, size);
}

}  // extern "C"

namespace bench {

uint64_t HeapAllocations() { return gAllocations.load(std::memory_order_relaxed); }

}  // namespace bench
