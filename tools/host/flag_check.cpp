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
namespace {

// Counts insertions, deletions and substitutions, keeping two rows of the usual table: previous[j]
// is the distance from the first i - 1 characters of a to the first j of b. Swapped letters cost
// two: "--prot" to "--port" is 2.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> previous(b.size() + 1);
  std::vector<size_t> current(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t change = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, change});
    }
    std::swap(previous, current);
  }
  // The swap after each row leaves the finished one in previous; with an empty a it is still the
  // first row, which gives b.size().
  return previous[b.size()];
}

bool IsFlagWord(const std::string& word) {
  if (word.size() < 2 || word[0] != '-') return false;
  // A negative number is a value, not a flag.
  return !(std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.');
}

}  // namespace

double MaxDurationSeconds() {
  using Clock = std::chrono::steady_clock;
  // With a 64-bit clock counting nanoseconds, the maximum is about 9223372036.85 s, and this
  // returns 4611686018.
  return std::floor(std::chrono::duration<double>(Clock::duration::max()).count() / 2);
}

std::string ClosestFlag(const std::string& flag, const std::vector<std::string>& known) {
  std::string best;
  size_t bestDistance = 0;
  for (const std::string& candidate : known) {
    const size_t distance = EditDistance(flag, candidate);
    // The strict comparison keeps the earlier entry of known when two are equally close.
    if (best.empty() || distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  // Two edits, or a third of the name for a long one: a typo, not another
  // word.
  const size_t allowed = std::max<size_t>(2, flag.size() / 3);
  // A flag of up to 8 characters, dashes included, is allowed 2 edits; one of 12 is allowed 4.
  return !best.empty() && bestDistance <= allowed ? best : std::string();
}

bool CheckFlagWords(const std::vector<std::string>& words, const std::vector<std::string>& known,
                    std::string* error) {
  for (const std::string& word : words) {
    if (word == "--") break;
    if (!IsFlagWord(word)) continue;
    // Cuts "--port=80" to "--port"; without a "=", find gives npos and the whole word is kept.
    const std::string flag = word.substr(0, word.find('='));
    // Tested before the lookup in known, so that it is refused even if listed there. The message
    // leaves out the value given after "=".
    if (flag == "--password") {
      *error =
          "--password is refused: a password on the command line is visible to every user of "
          "the machine (ps, /proc); give it with --password-file FILE or --password-env VAR";
      return false;
    }
    if (std::find(known.begin(), known.end(), flag) != known.end()) continue;
    // "-abc" may be short flags run together; only long ones are judged.
    if (flag.compare(0, 2, "--") != 0 && flag.size() > 2) continue;
    const std::string closest = ClosestFlag(flag, known);
    *error = "unknown flag " + flag +
             (closest.empty() ? std::string("; see --help") : "; did you mean " + closest + "?");
    return false;
  }
  return true;
}

std::string CheckPortText(const std::string& text, int minimum, int maximum) {
  const std::string range = "a port is " + std::to_string(minimum) + " to " +
                            std::to_string(maximum) + ", the range the library accepts";
  const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isdigit(c) != 0;
  });
  if (!digits) return text + " is not a number (" + range + ")";
  // The length is tested first because std::stoi throws on a number too large for int; five digits
  // always fit.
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
  // leading white space, which is why the first character is checked separately.
  const bool number = !text.empty() && end == text.c_str() + text.size() &&
                      !std::isspace(static_cast<unsigned char>(text[0]));
  if (!number || std::isnan(value)) {
    return text + " is not a number: it must be a positive number of seconds";
  }
  if (!(value > 0)) return text + " is not positive: it must be a positive number of seconds";
  // strtod reads "inf" as infinity and turns "1e999" into it; both pass the test for a positive
  // value and are refused here.
  if (!std::isfinite(value) || value > MaxDurationSeconds()) {
    char most[32];
    std::snprintf(most, sizeof(most), "%.0f", MaxDurationSeconds());
    return text + " is longer than the clock can hold (at most " + std::string(most) + " seconds)";
  }
  return std::string();
}

}  // namespace zocalorix_host
