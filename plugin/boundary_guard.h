// SPDX-License-Identifier: Apache-2.0
// The guard at the library's edges: no exception leaves an interface
// operation for the host, nor the body of one of the library's threads for
// the runtime (where it would end the host's process). The only exception
// the library's own code can meet is a failed allocation; a host callback
// that throws is caught the same way.
//
// Each refusal writes one developer trace. A trace names the operation and
// what was refused, never the value of a setting (so never a password or its
// Base64 form).
#ifndef ZOCALORIX_PLUGIN_BOUNDARY_GUARD_H_
#define ZOCALORIX_PLUGIN_BOUNDARY_GUARD_H_

namespace BoundaryGuard {

// Writes the trace "<operation>: <what> refused" to the debug output channel.
// When memory is short the trace is dropped; it never throws.
void TraceRefusal(const char* operation, const char* what) noexcept;

// The trace of the exception being handled: "<operation>: out of memory" for
// a failed allocation, "<operation>: exception" for any other. Called only
// from inside a catch handler.
void TraceException(const char* operation) noexcept;

// Runs `body` and returns its result; an exception becomes `failed`, traced.
template <typename Result, typename Body>
Result Run(const char* operation, Result failed, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    TraceException(operation);
  }
  return failed;
}

// Runs `body`, which returns nothing; false (traced) when it threw.
template <typename Body>
bool Try(const char* operation, Body&& body) noexcept {
  try {
    body();
    return true;
  } catch (...) {
    TraceException(operation);
  }
  return false;
}

}  // namespace BoundaryGuard

#endif  // ZOCALORIX_PLUGIN_BOUNDARY_GUARD_H_
