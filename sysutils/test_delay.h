// SPDX-License-Identifier: Apache-2.0
// Delays put into the library on purpose, so that a benchmark can show that
// each of its checks fails against a library that is slow in one place.
//
// Built in only with -DZOCALORIX_TEST_DELAYS=ON, which no release build sets;
// without it TestDelay is an empty inline function and nothing is read from
// the environment. With it, the environment variable ZOCALORIX_TEST_DELAY
// ("point=amount[,point=amount]", read once) names the delays:
//   cycle=MS    the receiver sleeps MS more after each cycle's pause
//   stop=MS     stopping the receiver sleeps MS before it sends the stop
//   request=US  each server request burns US microseconds of its thread's CPU
// Stateless apart from the parsed variable; safe on any thread.
#ifndef ZOCALORIX_SYSUTILS_TEST_DELAY_H_
#define ZOCALORIX_SYSUTILS_TEST_DELAY_H_

namespace SysUtils {

enum class DelayPoint { kCycle, kStop, kRequest };

#if defined(ZOCALORIX_TEST_DELAYS)
void TestDelay(DelayPoint point);
#else
inline void TestDelay(DelayPoint) {}
#endif

}  // namespace SysUtils

#endif  // ZOCALORIX_SYSUTILS_TEST_DELAY_H_
