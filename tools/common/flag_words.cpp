// SPDX-License-Identifier: Apache-2.0
#include "flag_words.h"

#include <algorithm>
#include <cctype>

namespace zocalorix_tools {
namespace {

// Levenshtein distance in two rows: after pass i, previous[j] is the cost of turning the first i
// characters of a into the first j of b. Swapped letters cost two changes, so "--prot" is 2 away
// from "--port".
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
    // The finished row becomes previous; the stale one is overwritten from index 0 in the next
    // pass.
    std::swap(previous, current);
  }
  return previous[b.size()];
}

bool IsFlagWord(const std::string& word) {
  // The size test rules out a lone "-" and keeps word[1] inside the word.
  if (word.size() < 2 || word[0] != '-') return false;
  // A negative number is a value, not a flag.
  return !(std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.');
}

}  // namespace

std::string ClosestFlag(const std::string& flag, const std::vector<std::string>& known) {
  std::string best;
  size_t bestDistance = 0;
  for (const std::string& candidate : known) {
    const size_t distance = EditDistance(flag, candidate);
    // The first candidate is taken at any distance; on a tie the earlier one stays.
    if (best.empty() || distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  // Two edits, or a third of the name for a long one: a typo, not another
  // word.
  const size_t allowed = std::max<size_t>(2, flag.size() / 3);
  // A flag of up to 8 characters may be 2 edits off, one of 12 may be 4.
  return !best.empty() && bestDistance <= allowed ? best : std::string();
}

bool CheckFlagWords(const std::vector<std::string>& words, const std::vector<std::string>& known,
                    std::string* error, const std::string& passwordSources) {
  for (const std::string& word : words) {
    if (word == "--") break;
    if (!IsFlagWord(word)) continue;
    // Without '=', find gives npos and the whole word is kept.
    const std::string flag = word.substr(0, word.find('='));
    // Tested before the lookup, so it is refused even if listed in known; "--password-file" does
    // not match.
    if (flag == "--password") {
      *error =
          "--password is refused: a password on the command line is visible to every user of "
          "the machine (ps, /proc); give it with " +
          passwordSources;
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

}  // namespace zocalorix_tools
