// SPDX-License-Identifier: Apache-2.0
// The floating-point rounding mode of the library's threads.
//
// The library's numbers (a reading, a limit, the Fahrenheit conversion and
// the comparison of the two) are read and computed rounding to nearest, so
// that a transaction never depends on the mode of a host's thread. A new
// thread may inherit its creator's mode (on Linux it does), so every thread
// of the library sets round-to-nearest before its body runs; and a host
// callback, which runs on those threads, gets the mode back as it found it
// when it returns, so that a callback that changes the mode does not change
// the texts after it.
//
// Header-only, stateless: the mode is a property of the calling thread.
#ifndef ZOCALORIX_SYSUTILS_ROUNDING_MODE_H_
#define ZOCALORIX_SYSUTILS_ROUNDING_MODE_H_

#include <cfenv>

namespace SysUtils {

// Sets the calling thread's rounding mode to round-to-nearest.
inline void UseRoundToNearest() { std::fesetround(FE_TONEAREST); }

// Notes the calling thread's rounding mode at construction and sets it again
// at destruction, whatever happened meanwhile (e.g. in a host callback). On
// x86 the set is unconditional: fegetround reads the x87 unit's mode alone,
// while the double arithmetic runs on SSE, whose mode a callback may change
// by itself (_MM_SET_ROUNDING_MODE); fesetround sets both.
class KeepRoundingMode {
 public:
  KeepRoundingMode() : mode_(std::fegetround()) {}
  ~KeepRoundingMode() { std::fesetround(mode_); }
  KeepRoundingMode(const KeepRoundingMode&) = delete;
  KeepRoundingMode& operator=(const KeepRoundingMode&) = delete;

 private:
  const int mode_;
};

}  // namespace SysUtils

#endif  // ZOCALORIX_SYSUTILS_ROUNDING_MODE_H_
