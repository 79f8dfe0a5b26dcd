// SPDX-License-Identifier: Apache-2.0
// The one HTTP exchange of `check`'s own probe: "GET /core.cgi?command=
// get_camera_list" with Basic credentials (an empty credential for an empty
// user, as the library sends), over IPv4, never through a proxy, within the
// target's connect and total bounds. It reports what came back as bytes and
// how the exchange failed, in classes of its own; server_probe.cpp judges
// them. Linux makes the exchange with libcurl (probe_transfer_curl.cpp),
// Windows, which has no libcurl here, over a Winsock socket of its own
// (probe_transfer_windows.cpp). Stateless; safe to call from any thread.
#ifndef ZOCALORIX_TOOLS_HOST_PROBE_TRANSFER_H_
#define ZOCALORIX_TOOLS_HOST_PROBE_TRANSFER_H_

#include <cstddef>
#include <string>

#include "server_probe.h"

namespace zocalorix_host {

// A body that grows past this without its blank line has no end.
constexpr size_t kMaxProbeBodyBytes = 1024 * 1024;

struct ProbeTransfer {
  enum class Error {
    kNone,
    kResolve,         // the host name is not known
    kResolveTimeout,  // the name lookup had not ended within the connect bound
    kRefused,       // the connection was refused
    kConnect,       // another connect failure (detail says which)
    kTimeout,       // a bound passed (before or after the connection: `reached`)
    kBodyTooLarge,  // more than kMaxProbeBodyBytes of body
    kGotNothing,    // closed without a byte of reply
    kRecv,          // reading broke (detail says why)
    kPartial,       // closed before the announced body was complete
    kNotHttp,       // the reply does not begin as HTTP
    kOther,         // anything else (detail says what)
  };
  Error error = Error::kNone;
  std::string detail;  // the exchange's own words for a failure
  std::string header;  // every header line as received, status line first
  std::string body;
  bool reached = false;  // a TCP connection was made
  long status = 0;       // the status code, when a status line came
};

ProbeTransfer FetchCameraList(const ProbeTarget& target);

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_PROBE_TRANSFER_H_
