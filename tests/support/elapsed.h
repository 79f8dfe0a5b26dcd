// SPDX-License-Identifier: Apache-2.0
// How long a call took, for tests that show a bound (with a generous
// margin) rather than measure speed. Header only; keeps nothing.
#ifndef ZOCALORIX_TESTS_SUPPORT_ELAPSED_H_
#define ZOCALORIX_TESTS_SUPPORT_ELAPSED_H_

#include <chrono>
#include <cstdint>

// Runs `call` and returns the milliseconds it took, by the steady clock.
template <typename Call>
int64_t MillisecondsOf(Call call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

#endif  // ZOCALORIX_TESTS_SUPPORT_ELAPSED_H_
