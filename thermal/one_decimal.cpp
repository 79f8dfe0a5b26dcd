// SPDX-License-Identifier: Apache-2.0
#include "thermal/one_decimal.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace {

// `value` in tenths, rounded as printf rounds: true when `value` is
// m * 2^e with a whole m below 2^53 and e from -63 to 6, so that m * 10
// and its shifts stay exact in 64 bits.
bool Tenths(double value, bool* negative, uint64_t* tenths) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  *negative = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  if (biased == 0) {
    // Zero; a subnormal is left to the library.
    *tenths = 0;
    return fraction == 0;
  }
  if (biased == 0x7ff) return false;  // infinity, NaN
  const uint64_t mantissa = fraction | (uint64_t{1} << 52);
  const int exponent = biased - 1075;
  if (exponent >= 0) {
    if (exponent > 6) return false;
    *tenths = (mantissa << exponent) * 10;
    return true;
  }
  const int shift = -exponent;
  if (shift > 63) return false;
  const uint64_t scaled = mantissa * 10;  // below 2^57
  uint64_t whole = scaled >> shift;
  const uint64_t rest = scaled & ((uint64_t{1} << shift) - 1);
  const uint64_t half = uint64_t{1} << (shift - 1);
  if (rest > half || (rest == half && (whole & 1) != 0)) ++whole;
  *tenths = whole;
  return true;
}

}  // namespace

std::string OneDecimal(double value) {
  bool negative = false;
  uint64_t tenths = 0;
  if (Tenths(value, &negative, &tenths)) {
    // A sign, at most 20 digits, the point and the decimal.
    char buffer[24];
    char* end = buffer + sizeof(buffer);
    char* p = end;
    *--p = static_cast<char>('0' + tenths % 10);
    *--p = '.';
    uint64_t whole = tenths / 10;
    do {
      *--p = static_cast<char>('0' + whole % 10);
      whole /= 10;
    } while (whole != 0);
    if (negative) *--p = '-';
    return std::string(p, end);
  }
  // The longest: a sign, 309 digits, the point and one decimal.
  char buffer[320];
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 1);
  if (result.ec != std::errc()) return std::string();
  return std::string(buffer, result.ptr);
}
