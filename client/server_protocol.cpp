// SPDX-License-Identifier: Apache-2.0
#include "client/server_protocol.h"

#include <apr_errno.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "client/socket_helper.h"
#include "platform/network.h"
#include "platform/platform.h"
#include "zocalorix/trace_sites.h"

namespace {

// Each send and receive of a request waits at most 5 ms; the reader retries
// those short waits for as long as its own bound allows.
constexpr uint32_t kIoTimeoutUs = 5000;
// The time-out status of a receive as the runtime reports the system error
// 10060 (offset by the runtime's start of system errors, 720000), beside its
// own APR_TIMEUP.
constexpr apr_status_t kSystemTimeoutStatus = 730060;
const std::vector<apr_status_t>& TimeoutStatuses() {
  static const std::vector<apr_status_t> statuses{kSystemTimeoutStatus, APR_TIMEUP};
  return statuses;
}

// The call-site numbers of the traces, with their fault classes.
using namespace TraceSites;  // NOLINT(build/namespaces)
// The cameras of one list shown in its trace.
constexpr int kListedCamerasShown = 64;
// The longest piece of a server's text shown in a trace.
constexpr size_t kShownChars = 80;

// The white space that sscanf skips: blank, tab, line ends, vertical tab,
// form feed.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Sends all of `request`. A partial send is continued; time-outs are retried
// while the peer keeps taking bytes, up to the reader's idle bound, and never
// past the exchange bound.
bool SendAll(CSocketHelper& socket, const std::string& request) {
  using Clock = std::chrono::steady_clock;
  const auto idleLimit = std::chrono::milliseconds(CSocketHelper::kReadIdleLimitMs);
  size_t sent = 0;
  // The clock is read only once a send has come back short: a request that
  // goes out in one send, as nearly all do, costs no reading. The idle time
  // then counts from the first short send after the last progress.
  bool progressed = true;
  Clock::time_point lastProgress;
  while (sent < request.size()) {
    apr_size_t length = request.size() - sent;
    const apr_status_t status = socket.Send(request.data() + sent, &length);
    sent += length;
    if (length > 0) progressed = true;
    if (status == APR_SUCCESS && length > 0) continue;
    if (status != APR_SUCCESS && status != APR_TIMEUP && status != kSystemTimeoutStatus) {
      return false;
    }
    const Clock::time_point now = Clock::now();
    if (progressed) lastProgress = now;
    progressed = false;
    if (now - lastProgress >= idleLimit || socket.RemainingMs() <= 0) return false;
  }
  return true;
}

// Where the first occurrence of each of one camera's keys begins in a
// camera-list text (null: the key does not occur).
struct ListedKeys {
  const char* thermal = nullptr;
  const char* id = nullptr;
  const char* ip = nullptr;
};

// The keys of the cameras 1 to `count` whose thermal key occurs in `text`,
// by increasing camera number. One pass over the text finds them all: every
// occurrence of a key "camera<N>_..." is an occurrence of "camera" followed
// by exactly the digits of N, so the first such occurrence is where a search
// for the whole key would stop. A list of thousands of cameras then costs
// one reading of the text, not one search per key, and only listed numbers
// are visited, never every number up to a server-sent count.
std::map<int32_t, ListedKeys> ListedCameras(const char* text, int32_t count) {
  static const char kPrefix[] = "camera";
  static const char kThermal[] = "_is_thermal=";
  static const char kId[] = "_id=";
  static const char kIp[] = "_ip=";
  std::map<int32_t, ListedKeys> cameras;
  for (const char* at = std::strstr(text, kPrefix); at != nullptr;
       at = std::strstr(at + 1, kPrefix)) {
    const char* digits = at + sizeof(kPrefix) - 1;
    if (*digits < '1' || *digits > '9') continue;
    int64_t number = 0;
    const char* p = digits;
    while (IsDigit(*p) && p - digits < 11) number = number * 10 + (*p++ - '0');
    if (IsDigit(*p) || number > count) continue;
    const char* ListedKeys::*slot = nullptr;
    if (std::strncmp(p, kThermal, sizeof(kThermal) - 1) == 0) {
      slot = &ListedKeys::thermal;
    } else if (std::strncmp(p, kId, sizeof(kId) - 1) == 0) {
      slot = &ListedKeys::id;
    } else if (std::strncmp(p, kIp, sizeof(kIp) - 1) == 0) {
      slot = &ListedKeys::ip;
    } else {
      continue;
    }
    ListedKeys& keys = cameras[static_cast<int32_t>(number)];
    if (keys.*slot == nullptr) keys.*slot = at;
  }
  return cameras;
}

// At most kShownChars of `text` up to its first line end, with every byte
// that is not printable ASCII shown as '?', so that a hostile reply cannot
// put control bytes into a trace.
std::string Printable(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    if (c == '\r' || c == '\n' || shown.size() >= kShownChars) break;
    shown += (c >= 0x20 && c < 0x7f) ? c : '?';
  }
  return shown;
}

bool TraceFailure(int site, const ServerEndpoint& server, const char* what) {
  DebugLog(site, "%s:%u: %s\n", server.host.c_str(), static_cast<unsigned>(server.port), what);
  return false;
}

bool TraceResolveFailure(const ServerEndpoint& server, apr_status_t status) {
  if (status == CSocketHelper::kNameTimedOut) {
    DebugLog(kResolveSite, "%s:%u: resolve failed: no answer from the name server within %u ms\n",
             server.host.c_str(), static_cast<unsigned>(server.port),
             CSocketHelper::kResolveTimeoutMs);
    return false;
  }
  if (status == CSocketHelper::kResolverBusy) {
    DebugLog(kResolveSite,
             "%s:%u: resolve failed: %d earlier resolutions still wait for the name server\n",
             server.host.c_str(), static_cast<unsigned>(server.port),
             Platform::kMaxResolutions);
    return false;
  }
  if (status == CSocketHelper::kResolveFailed) {
    return TraceFailure(kResolveSite, server, "resolve failed: no resolution could be started");
  }
  return TraceFailure(kResolveSite, server, "resolve failed: the host name is not known");
}

bool TraceConnectFailure(const ServerEndpoint& server, apr_status_t status) {
  if (CSocketHelper::IsResolveStatus(status) ||
      (status >= APR_OS_START_EAIERR && status < APR_OS_START_SYSERR)) {
    return TraceResolveFailure(server, status);
  }
  if (APR_STATUS_IS_ECONNREFUSED(status)) {
    return TraceFailure(kRefusedSite, server, "connect refused: nothing listens on the port");
  }
  if (APR_STATUS_IS_TIMEUP(status) || APR_STATUS_IS_ETIMEDOUT(status)) {
    return TraceFailure(kConnectTimeoutSite, server, "connect timed out: no answer to connect");
  }
  DebugLog(kConnectSite, "%s:%u: connect failed, apr_status=%d\n", server.host.c_str(),
           static_cast<unsigned>(server.port), status);
  return false;
}

// `header` tells which block of the reply the read was for. A read that
// timed out was ended either by the request bound or by the reply's pause.
bool TraceReadFailure(bool header, const ServerEndpoint& server, const CSocketHelper& socket,
                      apr_status_t status) {
  const char* block = header ? "header" : "body";
  if (status == APR_TIMEUP && socket.RemainingMs() <= 0) {
    DebugLog(header ? kHeaderStalledSite : kBodyStalledSite,
             "%s:%u: request bound reached: the reply %s was not complete within %u ms\n",
             server.host.c_str(), static_cast<unsigned>(server.port), block, kRequestBoundMs);
  } else if (status == APR_TIMEUP) {
    DebugLog(header ? kHeaderStalledSite : kBodyStalledSite,
             "%s:%u: reply %s stalled: no byte for %lld ms\n", server.host.c_str(),
             static_cast<unsigned>(server.port), block,
             static_cast<long long>(CSocketHelper::kReadIdleLimitMs));
  } else if (status == CSocketHelper::kBlockTooLong) {
    DebugLog(header ? kHeaderTooLargeSite : kBodyTooLargeSite,
             "%s:%u: block too large: the reply %s has no blank line within %zu bytes\n",
             server.host.c_str(), static_cast<unsigned>(server.port), block,
             CSocketHelper::kMaxBlockBytes);
  } else {
    DebugLog(header ? kHeaderReadSite : kBodyReadSite, "ReadUntilLFLF(): error, apr_status=%d\n",
             status);
  }
  return false;
}

bool TraceRefusal(const ServerEndpoint& server, const std::string& header) {
  int32_t code = 0;
  if (FindIntValue(header.c_str(), "HTTP/1.0", &code) && code == 401) {
    return TraceFailure(kUnauthorizedSite, server,
                        "401 refused: the server did not accept the user name or password");
  }
  DebugLog(kStatusLineSite, "%s:%u: status line not accepted (only HTTP/1.0 200 is): \"%s\"\n",
           server.host.c_str(), static_cast<unsigned>(server.port), Printable(header).c_str());
  return false;
}

}  // namespace

std::string ComposeRequest(const ServerEndpoint& server, const std::string& command) {
  std::string request;
  request.reserve(128 + command.size() + server.host.size() + server.authorization.size());
  request += "GET /core.cgi?command=";
  request += command;
  request += " HTTP/1.1\r\nHost: ";
  request += server.host;
  request += ':';
  request += std::to_string(server.port);
  request += "\r\nConnection: keep-alive\r\nAuthorization: Basic ";
  request += server.authorization;
  request += "\r\n\r\n";
  return request;
}

bool SendServerRequest(const ServerEndpoint& server, const std::string& command,
                       std::string& body) {
  std::string request;
  try {
    request = ComposeRequest(server, command);
  } catch (...) {
    body.clear();
    return false;
  }
  return SendComposedRequest(server, request, body);
}

namespace {

// The exchange of SendComposedRequest on `socket`.
bool Exchange(CSocketHelper& socket, const ServerEndpoint& server, const std::string& request,
              std::string& body) {
  socket.SetExchangeBound(kRequestBoundMs);
  const std::string& peer = server.address.empty() ? server.host : server.address;
  apr_status_t status = server.peer != nullptr
                            ? socket.Connect(*server.peer, kIoTimeoutUs)
                            : socket.Connect(peer, server.port, true, kIoTimeoutUs);
  if (status != APR_SUCCESS) return TraceConnectFailure(server, status);
  if (!SendAll(socket, request)) {
    return TraceFailure(
        kSendSite, server,
        socket.RemainingMs() <= 0 ? "send failed: request bound reached" : "send failed");
  }

  // The header block is read into the caller's string, whose room a caller
  // that asks again and again keeps from one request to the next.
  status = socket.ReadUntilLFLF(body, TimeoutStatuses());
  if (status != APR_SUCCESS) {
    body.clear();
    return TraceReadFailure(true, server, socket, status);
  }
  int32_t code = 0;
  const bool accepted = FindIntValue(body.c_str(), "HTTP/1.0", &code) && code == 200;
  // A refusal is the request's one trace, written as soon as its header is
  // read: however the body of a refused reply ends (many servers send a
  // bare 401 and close, or a page without a blank line at its end), the
  // refusal is its reason, and a host that takes the last trace as the
  // reason sees that. The body is still read, as for an accepted reply, so
  // the connection ends as it always has.
  if (!accepted) TraceRefusal(server, body);
  body.clear();
  status = socket.ReadUntilLFLF(body, TimeoutStatuses());
  if (!accepted) return false;
  if (status != APR_SUCCESS) return TraceReadFailure(false, server, socket, status);
  socket.Close();
  return true;
}

}  // namespace

bool SendComposedRequest(const ServerEndpoint& server, const std::string& request,
                         std::string& body) {
  try {
    body.clear();
    // The helper's destructor closes the connection on every way out,
    // an exception included. A helper for the endpoint's peer shares the
    // peer's reference on the runtime.
    if (server.peer != nullptr) {
      CSocketHelper socket(*server.peer);
      return Exchange(socket, server, request, body);
    }
    CSocketHelper socket;
    return Exchange(socket, server, request, body);
  } catch (...) {
    return false;
  }
}

ServerEndpoint WithPeer(ServerEndpoint server) {
  server.peer = server.address.empty() ? nullptr : SocketPeer::Make(server.address, server.port);
  return server;
}

bool ResolveServerAddress(const std::string& host, uint16_t port, std::string* address) {
  try {
    const apr_status_t status = CSocketHelper::ResolveIPv4(host, address);
    if (status == APR_SUCCESS) return true;
    ServerEndpoint server;
    server.host = host;
    server.port = port;
    return TraceResolveFailure(server, status);
  } catch (...) {
    return false;
  }
}

std::string ThermalStatusCommand(const std::string& cameraId) {
  static const char kHex[] = "0123456789ABCDEF";
  // What a query cannot carry (controls, blank, DEL, bytes from 0x80) or
  // what would change its meaning or framing; every other byte is sent as
  // it stands, because servers that compare the raw query expect it so.
  static const char kEncoded[] = "\"#%&+<>\\^`{|}";
  std::string command = "get_thermal_status&camera_id=";
  command.reserve(command.size() + cameraId.size() * 3);
  for (const char c : cameraId) {
    const unsigned char byte = static_cast<unsigned char>(c);
    const bool plain = byte > 0x20 && byte < 0x7F && std::strchr(kEncoded, c) == nullptr;
    if (plain) {
      command += c;
    } else {
      command += '%';
      command += kHex[byte >> 4];
      command += kHex[byte & 0x0F];
    }
  }
  return command;
}

namespace {

// The first occurrence of `key` in `text`, as strstr finds it: each place
// of the key's first character, then the rest compared. For the short keys
// and short texts of a reply this costs less than the library's general
// search with its set-up; a candidate that differs is left at its first
// differing character, so even a hostile text costs at most its length
// times the key's.
const char* FindKey(const char* text, const char* key) {
  const char first = key[0];
  if (first == '\0') return text;
  const size_t rest = std::strlen(key + 1);
  for (const char* at = std::strchr(text, first); at != nullptr; at = std::strchr(at + 1, first)) {
    if (std::strncmp(at + 1, key + 1, rest) == 0) return at;
  }
  return nullptr;
}

}  // namespace

bool FindIntValue(const char* text, const char* key, int32_t* value) {
  if (text == nullptr || key == nullptr || value == nullptr) return false;
  const char* at = FindKey(text, key);
  if (at == nullptr) return false;
  *value = 0;
  const char* p = at + std::strlen(key);
  while (IsSpace(*p)) ++p;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (!IsDigit(*p)) return false;
  // Values beyond the 32-bit range saturate instead of wrapping, so a huge
  // number is never read as a small or negative one.
  constexpr int64_t kLimit = int64_t{1} << 31;
  int64_t magnitude = 0;
  for (; IsDigit(*p); ++p) {
    if (magnitude <= kLimit) magnitude = magnitude * 10 + (*p - '0');
  }
  if (negative) {
    *value = static_cast<int32_t>(-std::min(magnitude, kLimit));
  } else {
    *value = static_cast<int32_t>(std::min(magnitude, kLimit - 1));
  }
  return true;
}

bool FindStringValue(const char* text, const char* key, char* value, size_t size) {
  if (text == nullptr || key == nullptr || value == nullptr || size == 0) return false;
  const char* at = FindKey(text, key);
  if (at == nullptr) return false;
  const char* begin = at + std::strlen(key);
  while (IsSpace(*begin)) ++begin;
  const char* end = begin;
  while (*end != '\0' && !IsSpace(*end)) ++end;
  const size_t length = static_cast<size_t>(end - begin);
  if (length == 0 || length >= size) return false;
  std::memcpy(value, begin, length);
  value[length] = '\0';
  return true;
}

bool ParseCameraList(const std::string& body, ThermalCameras& cameras) {
  cameras.clear();
  try {
    const char* text = body.c_str();
    int32_t count = 0;
    if (!FindIntValue(text, "camera_number=", &count)) {
      DebugLog(kNoThermalCameraSite, "camera list: no thermal camera (no camera_number=)\n");
      return false;
    }
    // What the list said of every camera it marks, thermal or not.
    std::string listed;
    int shown = 0;
    for (const auto& [number, keys] : ListedCameras(text, count)) {
      // Only the numbers whose thermal key occurs are cameras of the list.
      // Each lookup starts where its key first occurs, which is where a
      // search of the whole text would find it.
      if (keys.thermal == nullptr) continue;
      char key[64];
      std::snprintf(key, sizeof(key), "camera%d_is_thermal=", number);
      int32_t thermal = 0;
      if (!FindIntValue(keys.thermal, key, &thermal)) thermal = 0;

      char idKey[64];
      char ipKey[64];
      std::snprintf(idKey, sizeof(idKey), "camera%d_id=", number);
      std::snprintf(ipKey, sizeof(ipKey), "camera%d_ip=", number);
      char id[128] = {};
      char ip[128] = {};
      const bool hasId = keys.id != nullptr && FindStringValue(keys.id, idKey, id, sizeof(id));
      const bool hasIp = keys.ip != nullptr && FindStringValue(keys.ip, ipKey, ip, sizeof(ip));
      if (shown++ < kListedCamerasShown) {
        listed += "; " + std::to_string(number) + " id=" + Printable(id) + " ip=" + Printable(ip) +
                  (thermal == 1 ? " thermal" : " not thermal");
      }
      if (thermal != 1) continue;
      if (!hasId)
        DebugLog(kCameraWithoutIdSite, "camera list: thermal camera %d has no id\n", number);
      if (!hasIp)
        DebugLog(kCameraWithoutIpSite, "camera list: thermal camera %d has no ip\n", number);
      if (!hasId || !hasIp) continue;
      cameras.push_back(ThermalCamera{id, ip});
    }
    if (shown > kListedCamerasShown) {
      listed += "; and " + std::to_string(shown - kListedCamerasShown) + " more";
    }
    if (cameras.empty()) {
      DebugLog(kNoThermalCameraSite, "camera list: no thermal camera (camera_number=%d%s)\n", count,
               listed.c_str());
    } else {
      DebugLog(kCameraListSite, "camera list: %zu thermal of %d listed%s\n", cameras.size(), shown,
               listed.c_str());
    }
  } catch (...) {
    cameras.clear();
  }
  return !cameras.empty();
}
