// SPDX-License-Identifier: Apache-2.0
// The quick path of CLocaleAtof, the same on every system.
#include <cstdint>

#include "platform/platform.h"

namespace Platform {

bool ReadPlainDecimal(const char* text, double* value) {
  // Fifteen digits stay below 2^53, so the whole number is an exact double,
  // and so is every power of ten up to 1e15 (up to 1e22, in fact).
  constexpr int kMaxDigits = 15;
  static constexpr double kPowersOfTen[kMaxDigits + 1] = {
      1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = text;
  // The white space that atof skips in the C locale.
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const bool negative = *p == '-';
  if (negative) ++p;
  uint64_t whole = 0;
  int digits = 0;
  int decimals = 0;
  for (; *p >= '0' && *p <= '9' && digits <= kMaxDigits; ++p, ++digits) {
    whole = whole * 10 + static_cast<uint64_t>(*p - '0');
  }
  if (*p == '.') {
    for (++p; *p >= '0' && *p <= '9' && digits <= kMaxDigits; ++p, ++digits, ++decimals) {
      whole = whole * 10 + static_cast<uint64_t>(*p - '0');
    }
  }
  // What strtod would read on with: more digits, an exponent, a hexadecimal
  // number ("0x"), and the point that follows too many digits.
  const char next = *p;
  const bool more = (next >= '0' && next <= '9') || next == '.' || next == 'e' || next == 'E' ||
                    next == 'x' || next == 'X';
  if (digits == 0 || digits > kMaxDigits || more) return false;
  // One division of two exact doubles is rounded once, to nearest, as
  // strtod rounds the exact decimal value.
  const double magnitude = static_cast<double>(whole) / kPowersOfTen[decimals];
  *value = negative ? -magnitude : magnitude;
  return true;
}

}  // namespace Platform
