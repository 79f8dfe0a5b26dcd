// SPDX-License-Identifier: Apache-2.0
#include "tools/simulator/http_exchange.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace zocalorix_sim {
namespace {

// Turns raw HTTP bytes into a request and builds plain-text replies, with no socket work of its
// own. A caller waits until FindHeaderEnd gives a non-zero length, then hands that prefix to
// ParseRequest, which splits the query and decodes its parts through PercentDecode and HexValue.
// In the other direction, CameraListLines and StatusLines compose body lines, MakeReply puts the
// head in front of them for OkReply and ErrorReply, and Reply::Bytes adds the closing blank line.
// HexValue gives -1 for a character that is no hex digit, which lets PercentDecode leave a stray
// '%' alone.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Callers cut their text at '\n' first, so what remains of a CR LF ending is the '\r' removed
// here. Text made of blanks alone gives an empty string.
std::string Trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return std::string();
  const auto end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  // The sizes must be compared first, because std::equal reads as many characters from b as a has.
  // The casts keep bytes above 127 from reaching tolower as negative values, which is undefined.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// `extra_fields` is either empty or complete lines ending in CR LF; the "\r\n" appended after it
// is the blank line that ends the head.
Reply MakeReply(int code, const char* reason, const std::string& extra_fields, std::string lines) {
  Reply reply;
  reply.head = "HTTP/1.0 " + std::to_string(code) + " " + reason +
               "\r\nContent-Type: text/plain\r\nConnection: close\r\n" + extra_fields + "\r\n";
  reply.lines = std::move(lines);
  return reply;
}

}  // namespace

size_t FindHeaderEnd(const std::string& bytes) {
  // For "GET / HTTP/1.0\r\n\r\n" the last line feed is at index 17, with '\r' at 16 and '\n' at
  // 15, so the result is the length 18. A return of 0 cannot be confused with a match, since the
  // smallest match is 2.
  for (size_t i = 1; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    if (bytes[i - 1] == '\n') return i + 1;
    if (i >= 2 && bytes[i - 1] == '\r' && bytes[i - 2] == '\n') return i + 1;
  }
  return 0;
}

const std::string* HttpRequest::Param(const std::string& key) const {
  // The keys were decoded by ParseRequest, so `key` is compared in plain form. The pointer leads
  // into `query` and is valid only while that vector stays unchanged.
  for (const auto& entry : query) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

// On a false return `request` may already hold the method, so callers must not use its contents
// then.
bool ParseRequest(const std::string& head, HttpRequest* request) {
  *request = HttpRequest();
  const auto line_end = head.find('\n');
  const std::string line = Trim(head.substr(0, line_end));
  const auto first_space = line.find(' ');
  const auto last_space = line.rfind(' ');
  // Two separate spaces are needed to mark off three parts; one space, or none, makes both
  // searches agree.
  if (first_space == std::string::npos || first_space == last_space) return false;
  request->method = line.substr(0, first_space);
  const std::string target = line.substr(first_space + 1, last_space - first_space - 1);
  const std::string version = line.substr(last_space + 1);
  // The target lies between the first and last space, so "GET /a b HTTP/1.0" gives "/a b" and is
  // refused here. The rfind call with position 0 is a prefix test.
  if (request->method.empty() || target.empty() || target.find(' ') != std::string::npos ||
      version.rfind("HTTP/", 0) != 0) {
    return false;
  }
  const auto question = target.find('?');
  request->path = target.substr(0, question);
  if (question != std::string::npos) {
    const std::string query = target.substr(question + 1);
    std::string::size_type begin = 0;
    // Splitting comes before decoding, so an encoded separator stays inside its value:
    // "id=a%26b&&x" gives ("id", "a&b") and ("x", ""), and the empty item between the two '&' is
    // dropped.
    while (begin <= query.size()) {
      auto end = query.find('&', begin);
      if (end == std::string::npos) end = query.size();
      const std::string item = query.substr(begin, end - begin);
      if (!item.empty()) {
        const auto equals = item.find('=');
        request->query.emplace_back(
            PercentDecode(item.substr(0, equals)),
            equals == std::string::npos ? std::string() : PercentDecode(item.substr(equals + 1)));
      }
      begin = end + 1;
    }
  }
  // Header fields: only Authorization matters to this server.
  std::string::size_type position = line_end == std::string::npos ? head.size() : line_end + 1;
  while (position < head.size()) {
    auto end = head.find('\n', position);
    if (end == std::string::npos) end = head.size();
    const std::string field = head.substr(position, end - position);
    position = end + 1;
    const auto colon = field.find(':');
    if (colon == std::string::npos) continue;
    if (!EqualsIgnoringCase(Trim(field.substr(0, colon)), "Authorization")) continue;
    if (request->has_authorization) continue;  // the first one counts
    // Set before the value is examined, so a field with a blank value still counts as present,
    // with an empty scheme, and a later Authorization field cannot replace it.
    request->has_authorization = true;
    // "Basic" then the credentials; a lone "Basic " carries empty ones.
    const std::string value = field.substr(colon + 1);
    const auto scheme_begin = value.find_first_not_of(" \t");
    if (scheme_begin == std::string::npos) continue;
    const auto scheme_end = value.find_first_of(" \t\r", scheme_begin);
    request->scheme =
        value.substr(scheme_begin, scheme_end == std::string::npos ? std::string::npos
                                                                   : scheme_end - scheme_begin);
    if (scheme_end != std::string::npos) request->credentials = Trim(value.substr(scheme_end));
  }
  return true;
}

std::string PercentDecode(const std::string& text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      // Decoding is a single pass: "%2541" becomes "%41" and is not decoded again.
      decoded.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

std::string Base64Encode(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Writing the test as i + 2 < size avoids subtracting from an unsigned size, which would wrap
  // for inputs under two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t group = static_cast<uint8_t>(bytes[i]) << 16 |
                           static_cast<uint8_t>(bytes[i + 1]) << 8 |
                           static_cast<uint8_t>(bytes[i + 2]);
    out.push_back(kAlphabet[group >> 18 & 63]);
    out.push_back(kAlphabet[group >> 12 & 63]);
    out.push_back(kAlphabet[group >> 6 & 63]);
    out.push_back(kAlphabet[group & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes are left, and the missing bits stay zero. "ab" makes the group 0x616200,
    // whose first three sextets are 24, 22 and 8, giving "YWI=".
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[group >> 18 & 63]);
    out.push_back(kAlphabet[group >> 12 & 63]);
    out.push_back(rest == 2 ? kAlphabet[group >> 6 & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string FormatTemperature(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

Reply OkReply(std::string lines) { return MakeReply(200, "OK", "", std::move(lines)); }

Reply ErrorReply(int code) {
  switch (code) {
    case 401:
      return MakeReply(401, "Unauthorized", "WWW-Authenticate: Basic realm=\"ZoCalorix\"\r\n",
                       "error=unauthorized\r\n");
    case 404:
      return MakeReply(404, "Not Found", "", "error=not_found\r\n");
    default:
      return MakeReply(400, "Bad Request", "", "error=bad_request\r\n");
  }
}

std::string CameraListLines(std::vector<CameraConfig> cameras, bool long_token) {
  std::sort(cameras.begin(), cameras.end(),
            [](const CameraConfig& a, const CameraConfig& b) { return a.number < b.number; });
  // This is the highest number and not the count: cameras 2 and 7 report 7, and no camera lines
  // appear for the gaps. back() depends on the sort above.
  const int highest = cameras.empty() ? 0 : cameras.back().number;
  std::string lines = "camera_number=" + std::to_string(highest) + "\r\n";
  const std::string long_id(kLongTokenLength, '9');
  for (const auto& camera : cameras) {
    const std::string prefix = "camera" + std::to_string(camera.number);
    if (!camera.omit_is_thermal) {
      lines += prefix + "_is_thermal=" + std::to_string(camera.is_thermal) + "\r\n";
    }
    if (!camera.omit_id) lines += prefix + "_id=" + (long_token ? long_id : camera.id) + "\r\n";
    if (!camera.omit_ip) lines += prefix + "_ip=" + camera.ip + "\r\n";
  }
  return lines;
}

std::string StatusLines(double max_temperature, const Reading& reading,
                        const std::string& max_text) {
  std::string lines;
  if (!reading.omit_max) {
    lines +=
        "max_temperature=" + (max_text.empty() ? FormatTemperature(max_temperature) : max_text) +
        "\r\n";
  }
  if (!reading.omit_min) {
    lines += "min_temperature=" + FormatTemperature(reading.min_temperature) + "\r\n";
  }
  if (!reading.omit_alarm) {
    // A configured alarm wins over the threshold. Otherwise the unrounded max_temperature decides,
    // even when max_text replaces the printed value.
    const int alarm = reading.ht_is_alarm.has_value()
                          ? *reading.ht_is_alarm
                          : (max_temperature >= kFeverThreshold ? 1 : 0);
    lines += "ht_is_alarm=" + std::to_string(alarm) + "\r\n";
  }
  // A body must never be empty: a lone blank line would not end it.
  if (lines.empty()) lines = kKeysOmittedLine;
  return lines;
}

std::string GarbageBytes(size_t count, uint32_t seed) {
  std::string bytes(count, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    // Unsigned arithmetic wraps by definition, so a seed gives the same bytes on every platform.
    // The top byte is used because the low bits of such a generator repeat after short periods.
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

const std::string& StreamFiller() {
  // Built once, on first use, and shared by reference afterwards. Each line has 61 bytes, so 268
  // whole lines (16348 bytes) fit and the chunk can be repeated without breaking a line.
  static const std::string filler = [] {
    std::string chunk;
    const std::string line = "stream=0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdef\r\n";
    while (chunk.size() + line.size() <= 16384) chunk += line;
    return chunk;
  }();
  return filler;
}

}  // namespace zocalorix_sim
