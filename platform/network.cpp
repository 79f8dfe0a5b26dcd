// SPDX-License-Identifier: Apache-2.0
// The part of name resolution that is the same on every system.
#include "platform/network.h"

#include "platform/system_network.h"

namespace Platform {

bool IsDottedIPv4(const std::string& host) {
  int parts = 0;
  size_t at = 0;
  while (parts < 4) {
    const size_t begin = at;
    int value = 0;
    // Stopping after three digits keeps value at 999 or less; in "1234.0.0.1" the 4 then stands
    // where a dot is due, and the host is refused.
    while (at < host.size() && host[at] >= '0' && host[at] <= '9' && at - begin < 3) {
      value = value * 10 + (host[at++] - '0');
    }
    const size_t digits = at - begin;
    if (digits == 0 || value > 255 || (digits > 1 && host[begin] == '0')) return false;
    ++parts;
    if (parts < 4) {
      if (at >= host.size() || host[at] != '.') return false;
      ++at;
    }
  }
  // Anything left after the fourth part, as in "1.2.3.4.5", makes it a name for the resolver.
  return at == host.size();
}

ResolveOutcome ResolveIPv4(const std::string& host, uint32_t timeoutMs, std::string* address) {
  if (IsDottedIPv4(host)) {
    *address = host;
    return ResolveOutcome::kFound;
  }
  // The resolver gets the name as a C string, so an embedded NUL would cut it and a shorter,
  // different name would be looked up.
  if (host.empty() || host.find('\0') != std::string::npos) return ResolveOutcome::kNotFound;
  return SystemResolveIPv4(host, timeoutMs, address);
}

}  // namespace Platform
