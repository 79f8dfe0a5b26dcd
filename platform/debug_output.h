// SPDX-License-Identifier: Apache-2.0
// Inside platform/ only: the system's own debug output, which each branch of
// the platform layer provides, and which the shared debug channel
// (debug_sink.cpp) falls back to while no sink is installed.
#ifndef ZOCALORIX_PLATFORM_DEBUG_OUTPUT_H_
#define ZOCALORIX_PLATFORM_DEBUG_OUTPUT_H_

namespace Platform {

// Writes one NUL-terminated text (never null) the system's way. Called with
// the channel's lock held, so texts never interleave.
void SystemDebugOutput(const char* text);

}  // namespace Platform

#endif  // ZOCALORIX_PLATFORM_DEBUG_OUTPUT_H_
