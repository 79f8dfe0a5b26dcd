// SPDX-License-Identifier: Apache-2.0
#include "flag_check.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zocalorix_host {

double MaxDurationSeconds() {
  using Clock = std::chrono::steady_clock;
  // Rounded down to whole seconds, so that the "%.0f" in CheckDurationText prints the exact limit.
  return std::floor(std::chrono::duration<double>(Clock::duration::max()).count() / 2);
}

std::string CheckPortText(const std::string& text, int minimum, int maximum) {
  const std::string range = "a port is " + std::to_string(minimum) + " to " +
                            std::to_string(maximum) + ", the range the library accepts";
  // Digits alone pass: a sign, a blank or a point makes the text no number. The unsigned char
  // keeps isdigit defined for bytes above 127.
  const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isdigit(c) != 0;
  });
  if (!digits) return text + " is not a number (" + range + ")";
  // The length is tested first, so stoi sees at most 99999 and cannot throw. Leading zeros count:
  // "008000" is refused as out of range.
  if (text.size() > 5 || std::stoi(text) < minimum || std::stoi(text) > maximum) {
    return text + " is out of range (" + range + ")";
  }
  return std::string();
}

std::string CheckDurationText(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so "10s" fails the end test. It also skips
  // leading blanks, hence the separate test for one.
  const bool number = !text.empty() && end == text.c_str() + text.size() &&
                      !std::isspace(static_cast<unsigned char>(text[0]));
  if (!number || std::isnan(value)) {
    return text + " is not a number: it must be a positive number of seconds";
  }
  if (!(value > 0)) return text + " is not positive: it must be a positive number of seconds";
  // "inf" and an overflowing "1e999" both parse as infinity and end here.
  if (!std::isfinite(value) || value > MaxDurationSeconds()) {
    char most[32];
    std::snprintf(most, sizeof(most), "%.0f", MaxDurationSeconds());
    return text + " is longer than the clock can hold (at most " + std::string(most) + " seconds)";
  }
  return std::string();
}

}  // namespace zocalorix_host
