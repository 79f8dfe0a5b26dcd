// SPDX-License-Identifier: Apache-2.0
// The `check` command's own look at a thermal server: one camera-list
// request (probe_transfer.h) read by the parser here, which shares no code
// with the library's. So `check` can tell why a server is refused even where
// the library, through its frozen interface, can only fail to connect.
//
// The probe asks what the library asks ("GET /core.cgi?command=
// get_camera_list" with Basic credentials) and judges the reply by what the
// library accepts: an "HTTP/1.0 200" status line, a body that ends with a
// blank line, "camera_number=" and, per camera, "cameraN_is_thermal=" (1 is
// thermal), "cameraN_id=" and "cameraN_ip=", values of at most 127
// characters. Stateless; safe to call from any thread.
#ifndef ZOCALORIX_TOOLS_HOST_SERVER_PROBE_H_
#define ZOCALORIX_TOOLS_HOST_SERVER_PROBE_H_

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "zocalorix/trace_sites.h"

namespace zocalorix_host {

// The classes of failure, in the order in which they hide one another: an
// unreachable server cannot refuse credentials, and so on. The same classes
// as the library's trace sites have, so that the probe and the traces speak
// of a fault in the same words.
using FailureClass = TraceFault;

// "unreachable", "credentials refused", "protocol", "no such camera" ("ok").
const char* FailureClassName(FailureClass failure);

struct ProbeCamera {
  int number = 0;
  std::string id;
  std::string ip;
  bool thermal = false;  // cameraN_is_thermal= is exactly 1
  // Empty when the library can poll the camera; else why it cannot.
  std::string problem;
};

struct ProbeResult {
  FailureClass failure = FailureClass::kNone;
  std::string reason;                // one line naming what failed; empty on success
  bool reached = false;              // a TCP connection was made
  bool authenticated = false;        // the server answered 200 to the credentials
  std::string statusLine;            // as the server sent it (printable, cut), when one came
  std::vector<ProbeCamera> cameras;  // every camera the list marks, by number

  // The cameras the library would poll.
  std::vector<ProbeCamera> UsableCameras() const;
};

struct ProbeTarget {
  std::string host;
  int port = 80;
  std::string user;
  std::string password;
  std::chrono::milliseconds connectTimeout{5000};
  std::chrono::milliseconds totalTimeout{8000};
};

ProbeResult ProbeServer(const ProbeTarget& target);

// What the probe's camera list says of the camera at `ip`: empty when the
// library can poll it, "camera IP is not listed by the server" when the list
// has no camera of that address, "camera IP is listed by the server but
// cannot be polled: PROBLEM" otherwise; nullopt when no list was read. The
// whole list counts, however long (the library's own trace of it stops at
// 64 cameras).
std::optional<std::string> CameraListNote(const ProbeResult& result, const std::string& ip);

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_SERVER_PROBE_H_
