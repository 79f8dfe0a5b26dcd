// SPDX-License-Identifier: Apache-2.0
// FindIntValue and FindStringValue on arbitrary texts and keys. The string
// lookup writes into a heap buffer of exactly the size it is given (0 to 160
// bytes), so AddressSanitizer reports any byte written past it; the results
// are compared with a plain reading of the text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "client/server_protocol.h"
#include "fuzz_checks.h"

namespace {

void CheckInt(const char* text, const char* key) {
  constexpr int32_t kUntouched = 0x5a5a5a5a;
  int32_t value = kUntouched;
  const bool found = FindIntValue(text, key, &value);
  const char* at = std::strstr(text, key);
  if (at == nullptr) {
    FUZZ_CHECK(!found && value == kUntouched, "missing key must leave the value alone");
    return;
  }
  const char* p = at + std::strlen(key);
  while (*p != '\0' && FuzzChecks::IsSpace(*p)) ++p;
  const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
  if (*digits < '0' || *digits > '9') {
    FUZZ_CHECK(!found, "no integer after the key must be refused");
    FUZZ_CHECK(value == 0, "a refused integer leaves 0");
    return;
  }
  errno = 0;
  const long long expected = std::strtoll(p, nullptr, 10);
  if (errno == ERANGE || expected < INT32_MIN || expected > INT32_MAX) return;
  FUZZ_CHECK(found, "an integer after the key must be found");
  FUZZ_CHECK(value == expected,
             "read " + std::to_string(value) + ", expected " + std::to_string(expected));
}

void CheckString(const char* text, const char* key, size_t size) {
  // Exactly `size` bytes: one byte more written is a heap overflow.
  std::unique_ptr<char[]> value(new char[size]);
  std::memset(value.get(), 0x5a, size);
  const bool found = FindStringValue(text, key, value.get(), size);
  const std::optional<std::string> token = FuzzChecks::TokenAfter(text, key);
  if (!token) {
    FUZZ_CHECK(!found, "missing key must be refused");
    return;
  }
  if (token->empty()) {
    FUZZ_CHECK(!found, "a key without a token must be refused");
    return;
  }
  if (token->size() + 1 > size) {
    FUZZ_CHECK(!found, "a token of " + std::to_string(token->size()) + " bytes does not fit into " +
                           std::to_string(size));
    return;
  }
  FUZZ_CHECK(found, "a token that fits must be found");
  FUZZ_CHECK(std::memcmp(value.get(), token->c_str(), token->size() + 1) == 0,
             "token '" + FuzzChecks::Escaped(*token) + "' expected, got '" +
                 FuzzChecks::Escaped(std::string(value.get(), strnlen(value.get(), size))) + "'");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const size_t room = input.ConsumeIntegralInRange<size_t>(0, 160);
  const std::string key = input.ConsumeRandomLengthString(40);
  const std::string text = input.ConsumeRemainingBytesAsString();
  CheckInt(text.c_str(), key.c_str());
  CheckString(text.c_str(), key.c_str(), room);
  return 0;
}
