// SPDX-License-Identifier: Apache-2.0
#include "server_probe.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace zocalorix_host {
namespace {

// The library takes values of at most this many characters.
constexpr size_t kMaxValueChars = 127;
// A body that grows past this without its blank line has no end.
constexpr size_t kMaxBodyBytes = 1024 * 1024;
// The longest piece of a server's bytes quoted in a reason.
constexpr size_t kQuotedChars = 80;

void InitialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Up to the first line end, at most kQuotedChars, non-printable bytes as '?'.
std::string Quoted(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    if (c == '\r' || c == '\n' || shown.size() >= kQuotedChars) break;
    shown += (c >= 0x20 && c < 0x7f) ? c : '?';
  }
  return shown;
}

struct Transfer {
  std::string header;  // every header line, as received
  std::string body;
  bool bodyTooLarge = false;
};

size_t OnHeader(char* data, size_t size, size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  transfer->header.append(data, size * count);
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  if (transfer->body.size() + size * count > kMaxBodyBytes) {
    transfer->bodyTooLarge = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  transfer->body.append(data, size * count);
  return size * count;
}

// Where the body ends for the library: at its first blank line, which is a
// line feed after "\n" or after "\n\r". npos when it has none.
size_t BlankLineEnd(const std::string& text) {
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    if (text[i - 1] == '\n' || (i >= 2 && text[i - 1] == '\r' && text[i - 2] == '\n')) {
      return i + 1;
    }
  }
  // A body that starts with its blank line.
  if (text.compare(0, 2, "\r\n") == 0 || text.compare(0, 1, "\n") == 0) return 0;
  return std::string::npos;
}

// key=value lines; the first occurrence of a key wins, as for the library.
std::map<std::string, std::string> ParseLines(const std::string& body) {
  std::map<std::string, std::string> values;
  size_t begin = 0;
  while (begin < body.size()) {
    size_t end = body.find('\n', begin);
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t equals = line.find('=');
    if (equals != std::string::npos)
      values.emplace(line.substr(0, equals), line.substr(equals + 1));
    begin = end + 1;
  }
  return values;
}

bool ParseWholeInt(const std::string& text, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *out = value;
  return true;
}

void Fail(ProbeResult* result, FailureClass failure, const std::string& reason) {
  result->failure = failure;
  result->reason = reason;
}

void JudgeCameraList(const std::string& body, ProbeResult* result) {
  const std::map<std::string, std::string> values = ParseLines(body);
  long count = 0;
  const auto number = values.find("camera_number");
  if (number == values.end() || !ParseWholeInt(number->second, &count)) {
    Fail(result, FailureClass::kProtocol,
         "the camera list has no camera_number= (the body holds none of the list's keys)");
    return;
  }
  // The cameras the list marks, by the numbers of their thermal keys.
  std::map<long, ProbeCamera> cameras;
  for (const auto& entry : values) {
    const std::string& key = entry.first;
    static const char kPrefix[] = "camera";
    static const char kSuffix[] = "_is_thermal";
    if (key.size() <= sizeof(kPrefix) + sizeof(kSuffix) - 2 || key.rfind(kPrefix, 0) != 0 ||
        key.compare(key.size() - (sizeof(kSuffix) - 1), std::string::npos, kSuffix) != 0) {
      continue;
    }
    long n = 0;
    const std::string digits =
        key.substr(sizeof(kPrefix) - 1, key.size() - (sizeof(kPrefix) - 1) - (sizeof(kSuffix) - 1));
    if (!ParseWholeInt(digits, &n) || n < 1 || n > count || digits[0] == '0') continue;
    ProbeCamera camera;
    camera.number = static_cast<int>(n);
    camera.thermal = entry.second == "1";
    const std::string tag = "camera" + std::to_string(n);
    const auto id = values.find(tag + "_id");
    const auto ip = values.find(tag + "_ip");
    if (id != values.end()) camera.id = id->second;
    if (ip != values.end()) camera.ip = ip->second;
    if (!camera.thermal) {
      camera.problem = "not thermal";
    } else if (camera.id.empty()) {
      camera.problem = "no id";
    } else if (camera.ip.empty()) {
      camera.problem = "no ip";
    } else if (camera.id.size() > kMaxValueChars || camera.ip.size() > kMaxValueChars) {
      camera.problem = "an id or ip longer than the " + std::to_string(kMaxValueChars) +
                       " characters the library takes";
    }
    cameras.emplace(n, camera);
  }
  for (const auto& entry : cameras) result->cameras.push_back(entry.second);
  if (!result->UsableCameras().empty()) return;
  for (const ProbeCamera& camera : result->cameras) {
    if (camera.thermal && !camera.problem.empty()) {
      Fail(result, FailureClass::kProtocol,
           "camera " + std::to_string(camera.number) + " cannot be polled: " + camera.problem);
      return;
    }
  }
  Fail(result, FailureClass::kNoSuchCamera,
       "the server lists no thermal camera (camera_number=" + std::to_string(count) + ", " +
           std::to_string(result->cameras.size()) + " listed)");
}

// Whether the transfer got past name resolution: a dotted IPv4 address
// needs none; for a name, libcurl times the lookup only once it has ended.
bool NameResolved(CURL* curl, const std::string& host) {
  in_addr literal{};
  if (inet_pton(AF_INET, host.c_str(), &literal) == 1) return true;
  curl_off_t lookupUs = 0;
  curl_easy_getinfo(curl, CURLINFO_NAMELOOKUP_TIME_T, &lookupUs);
  return lookupUs > 0;
}

void JudgeTransferError(CURLcode code, CURL* curl, const ProbeTarget& target,
                        const Transfer& transfer, const char* detail, ProbeResult* result) {
  const std::string where = target.host + ":" + std::to_string(target.port);
  long osError = 0;
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      Fail(result, FailureClass::kUnreachable,
           "resolve failed: the host name " + target.host + " is not known");
      return;
    case CURLE_COULDNT_CONNECT:
      if (osError == ECONNREFUSED) {
        Fail(result, FailureClass::kUnreachable,
             "connection refused: nothing listens on " + where +
                 " (wrong port, or the server is "
                 "down)");
      } else {
        Fail(result, FailureClass::kUnreachable,
             "cannot connect to " + where + ": " +
                 (osError != 0 ? std::strerror(static_cast<int>(osError)) : detail));
      }
      return;
    case CURLE_OPERATION_TIMEDOUT:
      if (!NameResolved(curl, target.host)) {
        Fail(result, FailureClass::kUnreachable,
             "resolve failed: no answer from the name server for the host name " + target.host +
                 " within " + std::to_string(target.connectTimeout.count() / 1000) + " s");
      } else if (!result->reached) {
        Fail(result, FailureClass::kUnreachable,
             "connect timed out: no answer to connect from " + where + " within " +
                 std::to_string(target.connectTimeout.count() / 1000) +
                 " s (a firewall drops it, or the server does not accept)");
      } else {
        Fail(result, FailureClass::kProtocol,
             "the server accepted the connection but sent no complete reply within " +
                 std::to_string(target.totalTimeout.count() / 1000) + " s");
      }
      return;
    case CURLE_WRITE_ERROR:
      if (transfer.bodyTooLarge) {
        Fail(result, FailureClass::kProtocol,
             "the reply body has no end: more than " + std::to_string(kMaxBodyBytes) +
                 " bytes without the blank line that ends it");
        return;
      }
      break;
    case CURLE_GOT_NOTHING:
      Fail(result, FailureClass::kProtocol, "the server closed the connection without a reply");
      return;
    case CURLE_RECV_ERROR:
      Fail(result, FailureClass::kProtocol,
           std::string("the connection broke while the reply was read (") +
               (osError != 0 ? std::strerror(static_cast<int>(osError)) : detail) + ")");
      return;
    case CURLE_PARTIAL_FILE:
      Fail(result, FailureClass::kProtocol,
           "the server closed the connection in the middle of its reply");
      return;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
      Fail(result, FailureClass::kProtocol,
           "the reply is not HTTP" + (transfer.header.empty()
                                          ? std::string()
                                          : ": it begins \"" + Quoted(transfer.header) + "\""));
      return;
    default:
      break;
  }
  Fail(result, FailureClass::kProtocol, std::string("the request failed: ") + detail);
}

}  // namespace

const char* FailureClassName(FailureClass failure) {
  switch (failure) {
    case FailureClass::kNone:
      return "ok";
    case FailureClass::kUnreachable:
      return "unreachable";
    case FailureClass::kCredentials:
      return "credentials refused";
    case FailureClass::kProtocol:
      return "protocol";
    case FailureClass::kNoSuchCamera:
      return "no such camera";
  }
  return "unknown";
}

std::vector<ProbeCamera> ProbeResult::UsableCameras() const {
  std::vector<ProbeCamera> usable;
  for (const ProbeCamera& camera : cameras) {
    if (camera.problem.empty()) usable.push_back(camera);
  }
  return usable;
}

ProbeResult ProbeServer(const ProbeTarget& target) {
  InitialiseCurlOnce();
  ProbeResult result;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    Fail(&result, FailureClass::kProtocol, "libcurl could not start a request");
    return result;
  }
  Transfer transfer;
  char error[CURL_ERROR_SIZE] = {};
  const std::string url = "http://" + target.host + ":" + std::to_string(target.port) +
                          "/core.cgi?command=get_camera_list";
  curl_slist* headers = nullptr;
  // As the library does: with an empty user the credential is empty.
  if (target.user.empty()) headers = curl_slist_append(headers, "Authorization: Basic ");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");  // the library never goes through a proxy
  curl_easy_setopt(curl, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
  // The connect time-out bounds the name lookup too; a lookup still running
  // then is left to its thread rather than waited for by the clean-up.
  curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(target.connectTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(target.totalTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  if (headers != nullptr) {
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_USERNAME, target.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, target.password.c_str());
  }

  const CURLcode code = curl_easy_perform(curl);
  curl_off_t connectUs = 0;
  curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectUs);
  result.reached = connectUs > 0;
  if (!transfer.header.empty()) result.statusLine = Quoted(transfer.header);
  if (code != CURLE_OK) {
    JudgeTransferError(code, curl, target, transfer,
                       error[0] != '\0' ? error : curl_easy_strerror(code), &result);
  } else {
    result.reached = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    const bool http10 = result.statusLine.rfind("HTTP/1.0 ", 0) == 0;
    const std::string& header = transfer.header;
    const bool headerEnded =
        (header.size() >= 2 && header.compare(header.size() - 2, 2, "\n\n") == 0) ||
        (header.size() >= 3 && header.compare(header.size() - 3, 3, "\n\r\n") == 0);
    if (!headerEnded) {
      Fail(&result, FailureClass::kProtocol,
           "the server closed the connection in the middle of the reply header");
    } else if (status == 401) {
      Fail(&result, FailureClass::kCredentials,
           "401: the server refused the user name or password (user " + target.user + ")");
    } else if (!http10) {
      Fail(&result, FailureClass::kProtocol,
           "the server answered \"" + result.statusLine +
               "\"; the library accepts only an HTTP/1.0 200 reply");
    } else if (status != 200) {
      Fail(&result, FailureClass::kProtocol,
           "the server answered \"" + result.statusLine + "\" to get_camera_list");
    } else {
      result.authenticated = true;
      const size_t end = BlankLineEnd(transfer.body);
      if (end == std::string::npos) {
        Fail(&result, FailureClass::kProtocol,
             "the reply body does not end with a blank line, which the library waits for");
      } else {
        JudgeCameraList(transfer.body.substr(0, end), &result);
      }
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace zocalorix_host
