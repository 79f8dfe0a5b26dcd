// SPDX-License-Identifier: Apache-2.0
// The developer trace: one formatted text per call, tagged with the calling
// thread and the call site, written to the debug output channel
// (Platform::OutputDebugString). Any layer may write it.
//
// Both functions may be called from any thread. A call formats into a
// buffer of its own; the limiter that holds back repeats is process-wide and
// guards itself (CTraceLimiter).
#ifndef ZOCALORIX_PLATFORM_DEBUG_LOG_H_
#define ZOCALORIX_PLATFORM_DEBUG_LOG_H_

#include "platform/printf_format.h"

// Writes "[ZO_CALORIX](%08u):%04d " (thread id, call site) and the formatted
// message to the debug output channel. The same site and message again
// within a minute is held back; the next one written after that carries the
// count of those held back (see CTraceLimiter). Out of memory, the trace is
// dropped and the caller goes on.
void DebugLog(int line, const char* format, ...)
    __attribute__((format(ZOCALORIX_PRINTF_FORMAT, 2, 3)));

// Forgets what DebugLog has held back, so that a test sees every first trace.
void ResetDebugLogLimiter();

#endif  // ZOCALORIX_PLATFORM_DEBUG_LOG_H_
