// SPDX-License-Identifier: Apache-2.0
#include "server_probe.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "probe_transfer.h"

namespace zocalorix_host {
namespace {

// The library takes values of at most this many characters.
constexpr size_t kMaxValueChars = 127;
// The longest piece of a server's bytes quoted in a reason.
constexpr size_t kQuotedChars = 80;

// Up to the first line end, at most kQuotedChars, non-printable bytes as '?'.
std::string Quoted(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    if (c == '\r' || c == '\n' || shown.size() >= kQuotedChars) break;
    // Bytes from 0x80 up become '?' whether plain char is signed or not: as negative values they
    // fail the first test, as positive ones the second.
    shown += (c >= 0x20 && c < 0x7f) ? c : '?';
  }
  return shown;
}

// Where the body ends for the library: at its first blank line, which is a
// line feed after "\n" or after "\n\r". npos when it has none.
size_t BlankLineEnd(const std::string& text) {
  // Starts at 1 so that text[i - 1] exists. The result is the offset just past the blank line:
  // "a=1\r\n\r\n" matches at i = 6 and gives 7, the length to keep.
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    if (text[i - 1] == '\n' || (i >= 2 && text[i - 1] == '\r' && text[i - 2] == '\n')) {
      return i + 1;
    }
  }
  // A body that starts with its blank line.
  if (text.compare(0, 2, "\r\n") == 0 || text.compare(0, 1, "\n") == 0) return 0;
  // Distinct from 0, which is an empty but properly ended body; that one goes on to
  // JudgeCameraList and fails there for want of camera_number=.
  return std::string::npos;
}

// key=value lines; the first occurrence of a key wins, as for the library.
std::map<std::string, std::string> ParseLines(const std::string& body) {
  std::map<std::string, std::string> values;
  size_t begin = 0;
  while (begin < body.size()) {
    size_t end = body.find('\n', begin);
    // A last line without a line feed still counts; begin then becomes size() + 1 and ends the
    // loop.
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(begin, end - begin);
    // With the '\r' left on, a value "1" would read "1\r" and its camera would not count as
    // thermal.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t equals = line.find('=');
    // Splits at the first '=', so a value may itself contain '='. A line without one is skipped.
    if (equals != std::string::npos)
      values.emplace(line.substr(0, equals), line.substr(equals + 1));
    begin = end + 1;
  }
  return values;
}

// Leaves `out` untouched on failure. strtol itself skips leading blanks and takes a sign, so a
// negative number parses and the caller has to check the range.
bool ParseWholeInt(const std::string& text, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a stale value would refuse
  // a good number.
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *out = value;
  return true;
}

// Only records the verdict. The caller must return or branch away afterwards, since a later call
// would overwrite the first reason.
void Fail(ProbeResult* result, FailureClass failure, const std::string& reason) {
  result->failure = failure;
  result->reason = reason;
}

// Leaves `failure` at kNone when at least one camera can be polled. Otherwise the verdict is
// kProtocol or kNoSuchCamera, with whatever cameras were found still in the result.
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
  // The keys come in text order, camera10_ before camera2_, which is why the cameras are gathered
  // in a map keyed by number.
  for (const auto& entry : values) {
    const std::string& key = entry.first;
    static const char kPrefix[] = "camera";
    static const char kSuffix[] = "_is_thermal";
    // Each sizeof counts a terminating NUL, so the bound is 7 + 12 - 2 = 17, the length of
    // "camera_is_thermal". A key must be longer, leaving at least one character for the number.
    if (key.size() <= sizeof(kPrefix) + sizeof(kSuffix) - 2 || key.rfind(kPrefix, 0) != 0 ||
        key.compare(key.size() - (sizeof(kSuffix) - 1), std::string::npos, kSuffix) != 0) {
      continue;
    }
    long n = 0;
    // For "camera12_is_thermal", 19 characters, this takes 19 - 6 - 11 = 2 characters from offset
    // 6: "12".
    const std::string digits =
        key.substr(sizeof(kPrefix) - 1, key.size() - (sizeof(kPrefix) - 1) - (sizeof(kSuffix) - 1));
    // A leading zero is refused because camera01 would parse as 1 and then be given the values of
    // camera1_id and camera1_ip.
    if (!ParseWholeInt(digits, &n) || n < 1 || n > count || digits[0] == '0') continue;
    ProbeCamera camera;
    camera.number = static_cast<int>(n);
    camera.thermal = entry.second == "1";
    const std::string tag = "camera" + std::to_string(n);
    const auto id = values.find(tag + "_id");
    const auto ip = values.find(tag + "_ip");
    // A missing key leaves the field empty, so it is reported just like a key with an empty value.
    if (id != values.end()) camera.id = id->second;
    if (ip != values.end()) camera.ip = ip->second;
    // Only the first problem is kept. "not thermal" comes first, so a camera that is not thermal
    // is not blamed for a missing id or ip.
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
  // One usable camera is enough for success; the others keep their `problem` for CameraListNote.
  if (!result->UsableCameras().empty()) return;
  // A thermal camera with a defect outranks "no thermal camera". With camera 1 not thermal and
  // camera 2 lacking an ip, the reason is "camera 2 cannot be polled: no ip".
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

// `result->reached` must be set before the call, as the timeout case depends on it.
void JudgeTransferError(const ProbeTransfer& transfer, const ProbeTarget& target,
                        ProbeResult* result) {
  const std::string where = target.host + ":" + std::to_string(target.port);
  using Error = ProbeTransfer::Error;
  switch (transfer.error) {
    case Error::kResolve:
      Fail(result, FailureClass::kUnreachable,
           "resolve failed: the host name " + target.host + " is not known");
      return;
    case Error::kRefused:
      Fail(result, FailureClass::kUnreachable,
           "connection refused: nothing listens on " + where +
               " (wrong port, or the server is "
               "down)");
      return;
    case Error::kConnect:
      Fail(result, FailureClass::kUnreachable,
           "cannot connect to " + where + ": " + transfer.detail);
      return;
    case Error::kResolveTimeout:
      // Integer division prints whole seconds: 5000 ms reads "5 s", 1500 ms would read "1 s".
      Fail(result, FailureClass::kUnreachable,
           "resolve failed: no answer from the name server for the host name " + target.host +
               " within " + std::to_string(target.connectTimeout.count() / 1000) + " s");
      return;
    case Error::kTimeout:
      // One timeout error covers two faults. Before a connection exists the server is unreachable
      // and the connect limit is quoted; after it, the reply is at fault and the total limit
      // applies.
      if (!result->reached) {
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
    case Error::kBodyTooLarge:
      Fail(result, FailureClass::kProtocol,
           "the reply body has no end: more than " + std::to_string(kMaxProbeBodyBytes) +
               " bytes without the blank line that ends it");
      return;
    case Error::kGotNothing:
      Fail(result, FailureClass::kProtocol, "the server closed the connection without a reply");
      return;
    case Error::kRecv:
      Fail(result, FailureClass::kProtocol,
           "the connection broke while the reply was read (" + transfer.detail + ")");
      return;
    case Error::kPartial:
      Fail(result, FailureClass::kProtocol,
           "the server closed the connection in the middle of its reply");
      return;
    case Error::kNotHttp:
      Fail(result, FailureClass::kProtocol,
           "the reply is not HTTP" + (transfer.header.empty()
                                          ? std::string()
                                          : ": it begins \"" + Quoted(transfer.header) + "\""));
      return;
    case Error::kNone:
    case Error::kOther:
      break;
  }
  Fail(result, FailureClass::kProtocol, "the request failed: " + transfer.detail);
}

}  // namespace

const char* FailureClassName(FailureClass failure) { return TraceFaultName(failure); }

// Returns copies in list order. An empty `problem` is the sole test, so code that adds a camera
// must fill it in before the camera is stored.
std::vector<ProbeCamera> ProbeResult::UsableCameras() const {
  std::vector<ProbeCamera> usable;
  for (const ProbeCamera& camera : cameras) {
    if (camera.problem.empty()) usable.push_back(camera);
  }
  return usable;
}

// The checks run from transfer to header, status and body, and the first that fails gives the
// verdict.
ProbeResult ProbeServer(const ProbeTarget& target) {
  ProbeResult result;
  const ProbeTransfer transfer = FetchCameraList(target);
  result.reached = transfer.reached;
  if (!transfer.header.empty()) result.statusLine = Quoted(transfer.header);
  if (transfer.error != ProbeTransfer::Error::kNone) {
    JudgeTransferError(transfer, target, &result);
  } else {
    result.reached = true;
    const long status = transfer.status;
    const bool http10 = result.statusLine.rfind("HTTP/1.0 ", 0) == 0;
    const std::string& header = transfer.header;
    // The size tests keep size() - 2 and size() - 3 from wrapping below zero, which would make
    // compare throw.
    const bool headerEnded =
        (header.size() >= 2 && header.compare(header.size() - 2, 2, "\n\n") == 0) ||
        (header.size() >= 3 && header.compare(header.size() - 3, 3, "\n\r\n") == 0);
    if (!headerEnded) {
      Fail(&result, FailureClass::kProtocol,
           "the server closed the connection in the middle of the reply header");
    } else if (status == 401) {
      // Tested before the HTTP version, so a 401 sent as HTTP/1.1 is still reported as refused
      // credentials.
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
      // Set before the body is judged: the 200 settles the credentials even if the list then
      // proves malformed.
      result.authenticated = true;
      const size_t end = BlankLineEnd(transfer.body);
      if (end == std::string::npos) {
        Fail(&result, FailureClass::kProtocol,
             "the reply body does not end with a blank line, which the library waits for");
      } else {
        // Anything after the blank line is cut off, so keys there have no effect.
        JudgeCameraList(transfer.body.substr(0, end), &result);
      }
    }
  }
  return result;
}

std::optional<std::string> CameraListNote(const ProbeResult& result, const std::string& ip) {
  // A list that could not be read whole says nothing of any camera.
  if (!result.authenticated || result.failure == FailureClass::kProtocol) return std::nullopt;
  const ProbeCamera* unusable = nullptr;
  for (const ProbeCamera& camera : result.cameras) {
    if (camera.ip != ip) continue;
    // Returns at once, so a usable entry wins even after an unusable one with the same address.
    // The empty string means "can be polled", unlike nullopt.
    if (camera.problem.empty()) return std::string();
    if (unusable == nullptr) unusable = &camera;
  }
  if (unusable == nullptr) return "camera " + ip + " is not listed by the server";
  return "camera " + ip + " is listed by the server but cannot be polled: " + unusable->problem;
}

}  // namespace zocalorix_host
