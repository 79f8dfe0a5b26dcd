// SPDX-License-Identifier: Apache-2.0
// The two network services that the portable runtime cannot bound in time:
// resolving a host name, and waiting for a connect that is under way. On
// Windows they are Winsock's own calls (network_windows.cpp); on Linux a
// small layer over glibc and poll (network_linux.cpp).
//
// Both are safe to call from any thread at once and keep no lock while they
// wait.
//
// Unloading: a resolution that has not ended when its caller stops waiting
// goes on inside the system, never in this library's code: on Linux in
// glibc's own resolver threads (getaddrinfo_a, no notification back to us),
// with the request's memory kept for them; on Windows on a thread that holds
// a reference on this module until it ends, so the module stays mapped while
// it runs. Neither holds a pool of the portable runtime.
#ifndef ZOCALORIX_PLATFORM_NETWORK_H_
#define ZOCALORIX_PLATFORM_NETWORK_H_

#include <cstdint>
#include <string>

namespace Platform {

enum class ResolveOutcome {
  kFound,     // *address holds a dotted IPv4 address
  kNotFound,  // the name has no IPv4 address, or is not known
  kTimedOut,  // no answer within the time allowed
  kBusy,      // kMaxResolutions earlier resolutions, all given up on, still run
  kFailed,    // the request could not be made (out of memory, no thread)
};

// "a.b.c.d", each part 0 to 255 in decimal without leading zeros: the only
// form taken as an address without asking the resolver.
bool IsDottedIPv4(const std::string& host);

// Resolves `host` to one IPv4 address, as dotted text, within `timeoutMs`.
// A dotted IPv4 address ("a.b.c.d") is taken as it stands and never reaches
// the resolver. Returns within timeoutMs (plus scheduling), found or not.
ResolveOutcome ResolveIPv4(const std::string& host, uint32_t timeoutMs, std::string* address);

// How many resolutions may run in the system on this library's behalf at
// one time, those that their callers wait for and those given up on alike
// (platform/resolution_slots.h), so that a resolver that never answers
// cannot make memory grow without end. A caller past it waits, within its
// own time-out, while some of them are still waited for; when all of them
// are given up on, ResolveIPv4 answers kBusy at once.
constexpr int kMaxResolutions = 16;

// Waits until a non-blocking connect on the native socket `socket` (a file
// descriptor, or a SOCKET on Windows) has ended, at most `timeoutMs`.
// Returns 0 when connected, the system's error number when the connect
// failed (refused, unreachable), or -1 when the time ran out.
// Windows only: Linux bounds a blocking connect by the send time-out.
#if defined(_WIN32)
int WaitForConnect(intptr_t socket, uint32_t timeoutMs);
#endif

}  // namespace Platform

#endif  // ZOCALORIX_PLATFORM_NETWORK_H_
