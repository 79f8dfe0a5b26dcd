#include "client/server_protocol.h"

#include <apr_errno.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "client/socket_helper.h"
#include "client/trace_limiter.h"
#include "platform/platform.h"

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

constexpr int kHeaderReadSite = 129;
constexpr int kBodyReadSite = 136;
// The reasons of the other failed steps, each with a call-site number of its
// own.
constexpr int kHeaderStalledSite = 140;
constexpr int kBodyStalledSite = 141;
constexpr int kHeaderTooLargeSite = 142;
constexpr int kBodyTooLargeSite = 143;
constexpr int kResolveSite = 150;
constexpr int kRefusedSite = 151;
constexpr int kConnectTimeoutSite = 152;
constexpr int kConnectSite = 153;
constexpr int kSendSite = 154;
constexpr int kStatusLineSite = 155;
constexpr int kUnauthorizedSite = 156;
constexpr int kCameraListSite = 170;
constexpr int kNoThermalCameraSite = 171;
constexpr int kCameraWithoutIpSite = 172;
constexpr int kCameraWithoutIdSite = 173;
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
// while the peer keeps taking bytes, up to the reader's idle bound.
bool SendAll(CSocketHelper& socket, const std::string& request) {
  using Clock = std::chrono::steady_clock;
  const auto idleLimit = std::chrono::milliseconds(CSocketHelper::kReadIdleLimitMs);
  size_t sent = 0;
  auto lastProgress = Clock::now();
  while (sent < request.size()) {
    apr_size_t length = request.size() - sent;
    const apr_status_t status = socket.Send(request.data() + sent, &length);
    sent += length;
    if (length > 0) lastProgress = Clock::now();
    if (status == APR_SUCCESS && length > 0) continue;
    if (status != APR_SUCCESS && status != APR_TIMEUP && status != kSystemTimeoutStatus) {
      return false;
    }
    if (Clock::now() - lastProgress >= idleLimit) return false;
  }
  return true;
}

// The camera numbers from 1 to `count` whose thermal key occurs in `text`,
// in increasing order. Only these can enter the camera table, so the parser
// visits them alone instead of every number up to a server-sent count.
std::set<int32_t> ListedCameraNumbers(const char* text, int32_t count) {
  static const char kPrefix[] = "camera";
  static const char kSuffix[] = "_is_thermal=";
  std::set<int32_t> numbers;
  for (const char* at = std::strstr(text, kPrefix); at != nullptr;
       at = std::strstr(at + 1, kPrefix)) {
    const char* digits = at + sizeof(kPrefix) - 1;
    if (*digits < '1' || *digits > '9') continue;
    int64_t number = 0;
    const char* p = digits;
    while (IsDigit(*p) && p - digits < 11) number = number * 10 + (*p++ - '0');
    if (IsDigit(*p) || number > count) continue;
    if (std::strncmp(p, kSuffix, sizeof(kSuffix) - 1) != 0) continue;
    numbers.insert(static_cast<int32_t>(number));
  }
  return numbers;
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

bool TraceConnectFailure(const ServerEndpoint& server, apr_status_t status) {
  if (status >= APR_OS_START_EAIERR && status < APR_OS_START_SYSERR) {
    return TraceFailure(kResolveSite, server, "resolve failed: the host name is not known");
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

// `header` tells which block of the reply the read was for.
bool TraceReadFailure(bool header, const ServerEndpoint& server, apr_status_t status) {
  const char* block = header ? "header" : "body";
  if (status == APR_TIMEUP) {
    DebugLog(header ? kHeaderStalledSite : kBodyStalledSite,
             "%s:%u: request bound reached: the reply %s stalled\n", server.host.c_str(),
             static_cast<unsigned>(server.port), block);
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
  try {
    body.clear();
    const std::string request = ComposeRequest(server, command);
    // The helper's destructor closes the connection on every way out,
    // an exception included.
    CSocketHelper socket;
    apr_status_t status = socket.Connect(server.host, server.port, true, kIoTimeoutUs);
    if (status != APR_SUCCESS) return TraceConnectFailure(server, status);
    if (!SendAll(socket, request)) return TraceFailure(kSendSite, server, "send failed");

    std::string header;
    status = socket.ReadUntilLFLF(header, TimeoutStatuses());
    if (status != APR_SUCCESS) return TraceReadFailure(true, server, status);
    status = socket.ReadUntilLFLF(body, TimeoutStatuses());
    if (status != APR_SUCCESS) return TraceReadFailure(false, server, status);
    socket.Close();

    int32_t code = 0;
    if (FindIntValue(header.c_str(), "HTTP/1.0", &code) && code == 200) return true;
    return TraceRefusal(server, header);
  } catch (...) {
    return false;
  }
}

std::string ThermalStatusCommand(const std::string& cameraId) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string command = "get_thermal_status&camera_id=";
  command.reserve(command.size() + cameraId.size() * 3);
  for (const char c : cameraId) {
    const unsigned char byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      command += c;
    } else {
      command += '%';
      command += kHex[byte >> 4];
      command += kHex[byte & 0x0F];
    }
  }
  return command;
}

bool FindIntValue(const char* text, const char* key, int32_t* value) {
  if (text == nullptr || key == nullptr || value == nullptr) return false;
  const char* at = std::strstr(text, key);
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
  const char* at = std::strstr(text, key);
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
    for (const int32_t number : ListedCameraNumbers(text, count)) {
      char key[64];
      std::snprintf(key, sizeof(key), "camera%d_is_thermal=", number);
      int32_t thermal = 0;
      if (!FindIntValue(text, key, &thermal)) thermal = 0;

      char idKey[64];
      char ipKey[64];
      std::snprintf(idKey, sizeof(idKey), "camera%d_id=", number);
      std::snprintf(ipKey, sizeof(ipKey), "camera%d_ip=", number);
      char id[128] = {};
      char ip[128] = {};
      const bool hasId = FindStringValue(text, idKey, id, sizeof(id));
      const bool hasIp = FindStringValue(text, ipKey, ip, sizeof(ip));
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

namespace {
CTraceLimiter& DebugLogLimiter() {
  static CTraceLimiter limiter;
  return limiter;
}
}  // namespace

void ResetDebugLogLimiter() { DebugLogLimiter().Reset(); }

void DebugLog(int line, const char* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int messageLength = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  try {
    if (messageLength >= 0) {
      std::string message(static_cast<size_t>(messageLength) + 1, '\0');
      std::vsnprintf(&message[0], message.size(), format, copy);
      message.pop_back();
      // A fault that lasts repeats the same trace on every request: it is
      // written once a minute, with the count of those held back.
      const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
      uint64_t heldBack = 0;
      if (DebugLogLimiter().Admit(line, message, nowMs, &heldBack)) {
        if (heldBack > 0) {
          const bool newline = !message.empty() && message.back() == '\n';
          if (newline) message.pop_back();
          message += " (" + std::to_string(heldBack) + " identical traces held back)";
          if (newline) message += '\n';
        }
        char tag[48];
        const int tagLength = std::snprintf(tag, sizeof(tag), "[ZO_CALORIX](%08u):%04d ",
                                            Platform::GetCurrentThreadId(), line);
        const std::string text = std::string(tag, static_cast<size_t>(tagLength)) + message;
        Platform::OutputDebugString(text.c_str());
      }
    }
  } catch (...) {
    // Out of memory: the trace is dropped, the caller goes on.
  }
  va_end(copy);
}
