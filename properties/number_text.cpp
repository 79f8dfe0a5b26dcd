// SPDX-License-Identifier: Apache-2.0
#include "properties/number_text.h"

#include <cctype>
#include <cstdio>
#include <limits>
#include <locale>
#include <sstream>

namespace NumberText {

// Converts between value texts and integers. One reader clamps oversized numbers and gives 0 for
// missing digits, the other reports both cases as failure; the writers produce plain decimal.
int32_t LeadingInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate past the 32-bit range only as far as needed to saturate.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t magnitude = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Tested before multiplying, so magnitude stays far below the int64_t limit: 99999999999 stops
    // at 9999999999 after ten digits, and the last digit is only skipped.
    if (magnitude <= kLimit) magnitude = magnitude * 10 + (text[i] - '0');
    ++i;
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

bool StreamInt32(const std::string& text, int32_t* out) {
  std::istringstream stream(text);
  // A new stream takes the global locale, whose digit grouping could change which texts are read
  // as numbers.
  stream.imbue(std::locale::classic());
  int32_t value = 0;
  // On failure *out keeps its old value.
  if (!(stream >> value)) return false;
  if (out != nullptr) *out = value;
  return true;
}

std::string Decimal(int64_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%lld", static_cast<long long>(value));
  return buffer;
}

bool ExportInRange(int64_t value, int64_t minimum, int64_t maximum, std::string& out) {
  out = "0";
  if (value < minimum || value > maximum) return false;
  out = Decimal(value);
  return true;
}

}  // namespace NumberText
