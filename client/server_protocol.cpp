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
constexpr int kBoundSite = 141;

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
    if (Clock::now() - lastProgress >= idleLimit || socket.RemainingMs() <= 0) return false;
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
    socket.SetExchangeBound(kRequestBoundMs);
    // Every way out after the connect has begun notes whether the request
    // bound cut the exchange short, so that a slow server can be told apart
    // from a silent or broken one.
    auto boundReached = [&socket] {
      if (socket.RemainingMs() <= 0) {
        DebugLog(kBoundSite, "request bound of %u ms reached\n", kRequestBoundMs);
      }
    };
    if (socket.Connect(server.host, server.port, true, kIoTimeoutUs) != APR_SUCCESS) {
      boundReached();
      return false;
    }
    if (!SendAll(socket, request)) {
      boundReached();
      return false;
    }

    std::string header;
    apr_status_t status = socket.ReadUntilLFLF(header, TimeoutStatuses());
    if (status != APR_SUCCESS) {
      DebugLog(kHeaderReadSite, "ReadUntilLFLF(): error, apr_status=%d\n", status);
      boundReached();
      return false;
    }
    status = socket.ReadUntilLFLF(body, TimeoutStatuses());
    if (status != APR_SUCCESS) {
      DebugLog(kBodyReadSite, "ReadUntilLFLF(): error, apr_status=%d\n", status);
      boundReached();
      return false;
    }
    socket.Close();

    int32_t code = 0;
    return FindIntValue(header.c_str(), "HTTP/1.0", &code) && code == 200;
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
    if (!FindIntValue(text, "camera_number=", &count)) return false;
    for (const auto& [number, keys] : ListedCameras(text, count)) {
      // Each lookup starts where its key first occurs, which is where a
      // search of the whole text would find it.
      if (keys.thermal == nullptr || keys.id == nullptr || keys.ip == nullptr) continue;
      char key[64];
      std::snprintf(key, sizeof(key), "camera%d_is_thermal=", number);
      int32_t thermal = 0;
      if (!FindIntValue(keys.thermal, key, &thermal) || thermal != 1) continue;

      char idKey[64];
      char ipKey[64];
      std::snprintf(idKey, sizeof(idKey), "camera%d_id=", number);
      std::snprintf(ipKey, sizeof(ipKey), "camera%d_ip=", number);
      char id[128] = {};
      char ip[128] = {};
      if (!FindStringValue(keys.id, idKey, id, sizeof(id)) ||
          !FindStringValue(keys.ip, ipKey, ip, sizeof(ip))) {
        continue;
      }
      cameras.push_back(ThermalCamera{id, ip});
    }
  } catch (...) {
    cameras.clear();
  }
  return !cameras.empty();
}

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
      char tag[48];
      const int tagLength = std::snprintf(tag, sizeof(tag), "[ZO_CALORIX](%08u):%04d ",
                                          Platform::GetCurrentThreadId(), line);
      std::string text(static_cast<size_t>(tagLength) + static_cast<size_t>(messageLength) + 1,
                       '\0');
      std::memcpy(&text[0], tag, static_cast<size_t>(tagLength));
      std::vsnprintf(&text[static_cast<size_t>(tagLength)], static_cast<size_t>(messageLength) + 1,
                     format, copy);
      Platform::OutputDebugString(text.c_str());
    }
  } catch (...) {
    // Out of memory: the trace is dropped, the caller goes on.
  }
  va_end(copy);
}
