// SPDX-License-Identifier: Apache-2.0
// GetLineValue on arbitrary texts and keys, NUL bytes included: the value is
// what follows the first occurrence of the key up to the next CR LF or the
// end, and a missing key leaves the output alone.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_checks.h"
#include "thermal/metadata_model_zocalorix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string key = input.ConsumeRandomLengthString(40);
  const std::string text = input.ConsumeRemainingBytesAsString();
  const std::string untouched = "\x01untouched";
  std::string out = untouched;
  const bool found = GetLineValue(text, key, out);
  const size_t at = text.find(key);
  if (at == std::string::npos) {
    FUZZ_CHECK(!found && out == untouched, "missing key must leave the output alone");
    return 0;
  }
  FUZZ_CHECK(found, "a present key must be found");
  const size_t begin = at + key.size();
  FUZZ_CHECK(text.compare(begin, out.size(), out) == 0, "value is not the text after the key");
  FUZZ_CHECK(out.find("\r\n") == std::string::npos, "value runs over a CR LF");
  const size_t after = begin + out.size();
  FUZZ_CHECK(after == text.size() || text.compare(after, 2, "\r\n") == 0,
             "value stops before its line end");
  return 0;
}
