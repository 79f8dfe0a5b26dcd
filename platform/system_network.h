// SPDX-License-Identifier: Apache-2.0
// Inside platform/ only: the resolution of a host name that each branch of
// the platform layer provides, behind the shared front of ResolveIPv4
// (network.cpp), which has already taken dotted addresses and refused
// empty names.
#ifndef ZOCALORIX_PLATFORM_SYSTEM_NETWORK_H_
#define ZOCALORIX_PLATFORM_SYSTEM_NETWORK_H_

#include <cstdint>
#include <string>

#include "platform/network.h"

namespace Platform {

// Asks the system's resolver for one IPv4 address of `name` and waits at
// most `timeoutMs`; as ResolveIPv4 otherwise.
ResolveOutcome SystemResolveIPv4(const std::string& name, uint32_t timeoutMs, std::string* address);

}  // namespace Platform

#endif  // ZOCALORIX_PLATFORM_SYSTEM_NETWORK_H_
