// SPDX-License-Identifier: Apache-2.0
// CZoCalorixReceiver::FormatStatus on arbitrary replies and camera
// addresses: the status text is "camera_ip=" and the address, then each of
// the three status keys that the reply holds, in a fixed order, one CR LF
// line each, the value being the reply's token (at most 127 characters; a
// longer one may be cut or left out).
#include <fuzzer/FuzzedDataProvider.h>

#include "client/zocalorix_receiver.h"
#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string ip = input.ConsumeRandomLengthString(140);
  const std::string reply = input.ConsumeRemainingBytesAsString();
  const std::string status = CZoCalorixReceiver::FormatStatus(reply, ip);

  const std::string head = "camera_ip=" + ip + "\r\n";
  FUZZ_CHECK(status.compare(0, head.size(), head) == 0, "status must start with the address");
  size_t at = head.size();
  for (const char* key : {"max_temperature=", "min_temperature=", "ht_is_alarm="}) {
    const std::optional<std::string> token = FuzzChecks::TokenAfter(reply.c_str(), key);
    if (!token || token->empty()) continue;
    const std::string line = std::string(key);
    if (status.compare(at, line.size(), line) != 0) {
      FUZZ_CHECK(token->size() > 127, std::string("line for ") + key + " is missing");
      continue;
    }
    const size_t end = status.find("\r\n", at);
    FUZZ_CHECK(end != std::string::npos, "unterminated status line");
    const std::string value = status.substr(at + line.size(), end - at - line.size());
    if (token->size() <= 127) {
      FUZZ_CHECK(value == *token, std::string("value of ") + key + " differs from the reply");
    } else {
      FUZZ_CHECK(value == token->substr(0, 127), "a long value must be cut to 127, not altered");
    }
    at = end + 2;
  }
  FUZZ_CHECK(at == status.size(),
             "status has more than its lines: " + FuzzChecks::Escaped(status.substr(at)));
  return 0;
}
