// SPDX-License-Identifier: Apache-2.0
// What the fuzz targets share: a check that aborts (so that libFuzzer keeps
// the input as a crash), plain reference readings of key=value texts, and the
// shape check of one alarm transaction.
//
// Everything here is a pure function of its arguments; no state, no lock.
#ifndef ZOCALORIX_FUZZ_FUZZ_CHECKS_H_
#define ZOCALORIX_FUZZ_FUZZ_CHECKS_H_

#include <cstdint>
#include <optional>
#include <string>

// Aborts with `what` on standard error when `condition` is false.
#define FUZZ_CHECK(condition, what)                                   \
  do {                                                                \
    if (!(condition)) ::FuzzChecks::Fail(__FILE__, __LINE__, (what)); \
  } while (0)

namespace FuzzChecks {

[[noreturn]] void Fail(const char* file, int line, const std::string& what);

// The white space that sscanf skips in the C locale.
bool IsSpace(char c);

// The token after the first occurrence of `key` in the NUL-terminated
// `text`: white space skipped, then the run up to the next white space or
// the end. Empty when nothing but white space follows; nullopt when the key
// is missing.
std::optional<std::string> TokenAfter(const char* text, const char* key);

// "%.1f" of `value`, never cut, whatever its size.
std::string OneDecimal(double value);

// Whether `line` is what "%.1f" writes for some double: re-reads it and
// formats it again.
bool IsOneDecimal(const std::string& line);

// The parts of a well-formed transaction: "<TRANSACTION_START>", "cam_ip=",
// "max=", "ulimit=", an optional keyword line, "<TRANSACTION_END>", each
// ended by CR LF, with no CR or LF anywhere else. Empty `error` on success.
struct Transaction {
  std::string camIp;
  std::string max;
  std::string ulimit;
  std::optional<std::string> keyword;
  std::string error;
};
Transaction ParseTransaction(const std::string& text);

// A printable form of a text for failure messages.
std::string Escaped(const std::string& text);

}  // namespace FuzzChecks

#endif  // ZOCALORIX_FUZZ_FUZZ_CHECKS_H_
