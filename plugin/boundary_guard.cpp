// SPDX-License-Identifier: Apache-2.0
#include "plugin/boundary_guard.h"

#include <new>

#include "platform/debug_log.h"
#include "zocalorix/trace_sites.h"

namespace BoundaryGuard {
using namespace TraceSites;  // NOLINT(build/namespaces)

void TraceRefusal(const char* operation, const char* what) noexcept {
  DebugLog(kRefusalSite, "%s: %s refused\n", operation, what);
}

void TraceException(const char* operation) noexcept {
  try {
    // Rethrows the exception that the caller's handler holds, so that Run and Try share one
    // sorting by type; with none being handled, this throw would end the process through
    // std::terminate.
    throw;
  } catch (const std::bad_alloc&) {
    DebugLog(kExceptionSite, "%s: out of memory\n", operation);
  } catch (...) {
    DebugLog(kExceptionSite, "%s: exception\n", operation);
  }
}

}  // namespace BoundaryGuard
