// SPDX-License-Identifier: Apache-2.0
// A count of the heap allocations that this process makes: malloc, calloc
// and realloc are replaced for the whole executable by versions that count
// and then call the C library's own. operator new reaches malloc, so every
// std::string or std::vector buffer is counted too. Link this file into one
// benchmark executable only.
//
// The counter is one relaxed atomic: read it on the thread being measured,
// while no other thread allocates, for an exact figure.
#ifndef ZOCALORIX_BENCH_ALLOC_COUNTER_H_
#define ZOCALORIX_BENCH_ALLOC_COUNTER_H_

#include <cstdint>

namespace bench {

// Allocations since the process began.
uint64_t HeapAllocations();

}  // namespace bench

#endif  // ZOCALORIX_BENCH_ALLOC_COUNTER_H_
