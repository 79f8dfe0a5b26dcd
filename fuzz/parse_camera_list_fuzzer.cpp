// SPDX-License-Identifier: Apache-2.0
// ParseCameraList on arbitrary camera-list bodies. The table it builds is
// compared with a plain reading of the body for camera numbers up to 4096;
// beyond that only its shape is checked (and libFuzzer's time-out catches a
// parser that walks an absurd camera count). Values longer than 127
// characters may be cut to 127 or refused, never written past their room.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/server_protocol.h"
#include "fuzz_checks.h"

namespace {

constexpr size_t kValueRoom = 127;
constexpr int kReferenceLimit = 4096;

// The integer after `key`, as the protocol reads it: kMissing when the key
// is missing or no digits follow, kOutOfRange when the number does not fit 32
// bits (how that reads is the parser's choice).
enum class Reading { kMissing, kOutOfRange, kValue };
Reading IntAfter(const char* text, const char* key, long long* value) {
  const char* at = std::strstr(text, key);
  if (at == nullptr) return Reading::kMissing;
  at += std::strlen(key);
  char* end = nullptr;
  errno = 0;
  *value = std::strtoll(at, &end, 10);
  if (end == at) return Reading::kMissing;
  if (errno == ERANGE || *value < INT32_MIN || *value > INT32_MAX) return Reading::kOutOfRange;
  return Reading::kValue;
}

// A long value cut to its room, as a parser that cuts (rather than refuses)
// stores it.
std::string Cut(const std::string& token) { return token.substr(0, kValueRoom); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  // A value no body can give (values hold no blanks).
  ThermalCameras cameras{{"stale id", "stale ip"}};
  const bool ok = ParseCameraList(body, cameras);
  FUZZ_CHECK(ok == !cameras.empty(), "result must say whether the table has cameras");
  for (const ThermalCamera& camera : cameras) {
    FUZZ_CHECK(camera.id != "stale id", "the old table must be dropped");
    for (const std::string* value : {&camera.id, &camera.ip}) {
      FUZZ_CHECK(!value->empty() && value->size() <= kValueRoom, "value size out of range");
      for (char c : *value) FUZZ_CHECK(!FuzzChecks::IsSpace(c) && c != '\0', "blank in value");
    }
  }

  const char* text = body.c_str();
  long long count = 0;
  switch (IntAfter(text, "camera_number=", &count)) {
    case Reading::kMissing:
      FUZZ_CHECK(!ok, "no camera_number=, no cameras");
      return 0;
    case Reading::kOutOfRange:
      return 0;
    case Reading::kValue:
      break;
  }
  FUZZ_CHECK(static_cast<long long>(cameras.size()) <= (count > 0 ? count : 0),
             "more cameras than camera_number=");
  if (count > kReferenceLimit) return 0;

  size_t next = 0;
  for (int n = 1; n <= count; ++n) {
    char key[64];
    std::snprintf(key, sizeof(key), "camera%d_is_thermal=", n);
    long long thermal = 0;
    const Reading reading = IntAfter(text, key, &thermal);
    if (reading == Reading::kMissing || (reading == Reading::kValue && thermal != 1)) continue;
    std::snprintf(key, sizeof(key), "camera%d_id=", n);
    const std::optional<std::string> id = FuzzChecks::TokenAfter(text, key);
    std::snprintf(key, sizeof(key), "camera%d_ip=", n);
    const std::optional<std::string> ip = FuzzChecks::TokenAfter(text, key);
    if (!id || !ip || id->empty() || ip->empty()) continue;
    const bool maybe =
        reading == Reading::kOutOfRange || id->size() > kValueRoom || ip->size() > kValueRoom;
    const bool listed =
        next < cameras.size() && cameras[next].id == Cut(*id) && cameras[next].ip == Cut(*ip);
    if (maybe) {
      // The parser's choice (cut or refuse): the camera may or may not take
      // a place, but if it does it holds the cut values.
      if (listed) ++next;
      continue;
    }
    FUZZ_CHECK(listed, "camera " + std::to_string(n) + " is missing or differs");
    ++next;
  }
  FUZZ_CHECK(next == cameras.size(), "the table holds cameras the body does not give");
  return 0;
}
