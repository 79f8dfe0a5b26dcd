// SPDX-License-Identifier: Apache-2.0
// The bytes of the thermal server's HTTP interface, as the stand-in server
// reads and writes them: finding the end of a request, parsing its request
// line, query and credentials, and composing replies. Pure functions.
//
// Every reply is "HTTP/1.0 <code> <reason>\r\n", the header fields
// "Content-Type: text/plain\r\n" and "Connection: close\r\n" (and for 401
// "WWW-Authenticate: Basic realm=\"ZoCalorix\"\r\n"), "\r\n", then body lines
// "key=value\r\n" and a closing "\r\n". Error bodies are one line
// "error=<word>\r\n" so that even a refusal is framed as the client reads it.
#ifndef ZOCALORIX_TOOLS_SIMULATOR_HTTP_EXCHANGE_H_
#define ZOCALORIX_TOOLS_SIMULATOR_HTTP_EXCHANGE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/simulator/camera_config.h"

namespace zocalorix_sim {

// The length of the header block at the start of `bytes`, through the blank
// line that ends it, or 0 while that has not arrived. A blank line is a line
// feed that follows "\n" or "\n\r" (so "\r\n\r\n" and "\n\n" both end it).
size_t FindHeaderEnd(const std::string& bytes);

struct HttpRequest {
  std::string method;
  std::string path;  // the target up to '?'
  // The query's key=value pairs in order, values percent-decoded.
  std::vector<std::pair<std::string, std::string>> query;
  bool has_authorization = false;
  std::string scheme;       // "Basic" as sent
  std::string credentials;  // the text after the scheme, blanks trimmed

  // The first value of `key`, or null.
  const std::string* Param(const std::string& key) const;
};

// Parses a header block. False when the request line is not
// "<method> <target> HTTP/<version>".
bool ParseRequest(const std::string& head, HttpRequest* request);

// %XX becomes its byte; any other character (and a '%' not followed by two
// hex digits) stays as it is. '+' stays '+'.
std::string PercentDecode(const std::string& text);
// RFC 4648 Base64 with padding, one line.
std::string Base64Encode(const std::string& bytes);
// One decimal, as "%.1f" writes it.
std::string FormatTemperature(double value);

struct Reply {
  std::string head;   // status line, header fields, blank line
  std::string lines;  // body lines, each ended by "\r\n"; no closing blank line
  std::string Bytes() const { return head + lines + "\r\n"; }
};

Reply OkReply(std::string lines);
// 400 "bad_request", 401 "unauthorized", 404 "not_found"; others as 400.
Reply ErrorReply(int code);

// "camera_number=<highest number>\r\n" then, in increasing number order, each
// camera's "cameraN_is_thermal=", "cameraN_id=", "cameraN_ip=" lines (minus
// its omitted keys). With `long_token` each id is kLongTokenLength '9's.
std::string CameraListLines(std::vector<CameraConfig> cameras, bool long_token);
// "max_temperature=", "min_temperature=", "ht_is_alarm=" lines (minus the
// omitted ones); `max_text` replaces the formatted max when not empty.
std::string StatusLines(double max_temperature, const Reading& reading,
                        const std::string& max_text = std::string());
// The only body line of a reply that leaves every key out.
inline constexpr char kKeysOmittedLine[] = "note=keys_omitted\r\n";

// `count` reproducible pseudo-random bytes of any value.
std::string GarbageBytes(size_t count, uint32_t seed);
// A chunk of filler body lines ("stream=...\r\n"), none of them empty.
const std::string& StreamFiller();

}  // namespace zocalorix_sim

#endif  // ZOCALORIX_TOOLS_SIMULATOR_HTTP_EXCHANGE_H_
