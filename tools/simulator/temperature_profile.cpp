// SPDX-License-Identifier: Apache-2.0
#include "tools/simulator/temperature_profile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace zocalorix_sim {
namespace {

// ParseProfile's callers may pass null when they need no reason, so its failure paths report
// through here instead of writing *error directly.
void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

// Accepts the text only if all of it is one finite number, and leaves *value alone otherwise.
bool ParseDouble(const std::string& text, double* value) {
  if (text.empty()) return false;
  // strtod sets errno on a range error but never clears it, so an old value would look like a
  // failure.
  errno = 0;
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  // The end pointer refuses trailing text such as "36.6C"; isfinite refuses "inf" and "nan", which
  // strtod accepts.
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t* value) {
  // The digit test comes first because strtoull also takes spaces and signs, and would turn "-1"
  // into a huge value.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
  if (errno != 0 || parsed > max) return false;
  *value = parsed;
  return true;
}

// Keeps empty parts: "1,,2" gives "1", "" and "2", and an empty text gives one empty part. The
// callers rely on this to refuse stray commas.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type begin = 0;
  while (true) {
    const auto end = text.find(separator, begin);
    parts.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return parts;
}

// Stream format drops trailing zeros, so 39.0 is written as "39", where std::to_string would give
// "39.000000".
std::string Number(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace

// Compares every field, including those the kind does not use, so two constant profiles with
// different seeds are unequal.
bool Profile::operator==(const Profile& other) const {
  return kind == other.kind && sequence == other.sequence && seed == other.seed &&
         low == other.low && high == other.high && step == other.step && base == other.base &&
         peak == other.peak && period == other.period;
}

// Splits "walk:low=36,high=38" into a kind and its arguments, and starts from Profile's defaults,
// so seed and step keep theirs here.
std::optional<Profile> ParseProfile(const std::string& text, std::string* error) {
  const auto colon = text.find(':');
  const std::string kind = text.substr(0, colon);
  const std::string arguments = colon == std::string::npos ? "" : text.substr(colon + 1);
  // Separates "walk", which keeps all defaults, from "walk:", whose single empty argument is
  // refused.
  const bool has_arguments = colon != std::string::npos;
  Profile profile;
  if (kind == "constant") {
    if (has_arguments) {
      SetError(error, "profile 'constant' takes no arguments");
      return std::nullopt;
    }
    return profile;
  }
  if (kind == "sequence") {
    profile.kind = ProfileKind::kSequence;
    // Without values, Split still yields one empty item, which ParseDouble refuses; a parsed
    // sequence therefore has at least one value.
    for (const auto& item : Split(arguments, ',')) {
      double value = 0;
      if (!ParseDouble(item, &value)) {
        SetError(error, "profile 'sequence' needs a comma-separated list of numbers");
        return std::nullopt;
      }
      profile.sequence.push_back(value);
    }
    return profile;
  }
  if (kind != "walk" && kind != "fever") {
    SetError(error, "unknown profile '" + kind + "' (constant, sequence, walk, fever)");
    return std::nullopt;
  }
  profile.kind = kind == "walk" ? ProfileKind::kRandomWalk : ProfileKind::kFever;
  if (has_arguments) {
    for (const auto& item : Split(arguments, ',')) {
      const auto equals = item.find('=');
      const std::string name = item.substr(0, equals);
      const std::string value = equals == std::string::npos ? "" : item.substr(equals + 1);
      bool ok = equals != std::string::npos;
      uint64_t whole = 0;
      // Each name is tied to its kind, so "fever:low=36" ends in the last branch as a bad
      // argument. When a name is repeated, the last value counts.
      if (ok && profile.kind == ProfileKind::kRandomWalk && name == "seed") {
        ok = ParseUnsigned(value, UINT32_MAX, &whole);
        profile.seed = static_cast<uint32_t>(whole);
      } else if (ok && profile.kind == ProfileKind::kRandomWalk && name == "low") {
        ok = ParseDouble(value, &profile.low);
      } else if (ok && profile.kind == ProfileKind::kRandomWalk && name == "high") {
        ok = ParseDouble(value, &profile.high);
      } else if (ok && profile.kind == ProfileKind::kRandomWalk && name == "step") {
        ok = ParseDouble(value, &profile.step);
      } else if (ok && profile.kind == ProfileKind::kFever && name == "period_ms") {
        // The upper limit is one day, 86400000 ms. ParseUnsigned lets 0 through, so the lower
        // limit is tested separately.
        ok = ParseUnsigned(value, 24ULL * 3600 * 1000, &whole) && whole >= 1;
        profile.period = std::chrono::milliseconds(whole);
      } else if (ok && profile.kind == ProfileKind::kFever && name == "base") {
        ok = ParseDouble(value, &profile.base);
      } else if (ok && profile.kind == ProfileKind::kFever && name == "peak") {
        ok = ParseDouble(value, &profile.peak);
      } else {
        ok = false;
      }
      if (!ok) {
        SetError(error, "bad argument '" + item + "' for profile '" + kind + "'");
        return std::nullopt;
      }
    }
  }
  // Checked after the loop because arguments come in any order and defaults take part:
  // "walk:low=40" fails against the default high of 39.
  if (profile.kind == ProfileKind::kRandomWalk &&
      (profile.low > profile.high || profile.step < 0)) {
    SetError(error, "profile 'walk' needs low <= high and step >= 0");
    return std::nullopt;
  }
  if (profile.kind == ProfileKind::kFever && profile.peak < profile.base) {
    SetError(error, "profile 'fever' needs peak >= base");
    return std::nullopt;
  }
  return profile;
}

// Writes out each parameter of the kind, defaults included: "walk" comes back as
// "walk:seed=1,low=35,high=39,step=0.1".
std::string ProfileText(const Profile& profile) {
  switch (profile.kind) {
    case ProfileKind::kConstant:
      return "constant";
    case ProfileKind::kSequence: {
      std::string text = "sequence:";
      for (size_t i = 0; i < profile.sequence.size(); ++i) {
        if (i > 0) text += ",";
        text += Number(profile.sequence[i]);
      }
      return text;
    }
    case ProfileKind::kRandomWalk:
      return "walk:seed=" + std::to_string(profile.seed) + ",low=" + Number(profile.low) +
             ",high=" + Number(profile.high) + ",step=" + Number(profile.step);
    case ProfileKind::kFever:
      return "fever:period_ms=" + std::to_string(profile.period.count()) +
             ",base=" + Number(profile.base) + ",peak=" + Number(profile.peak);
  }
  return "constant";
}

// The generator is seeded here, so building a new state from the same profile repeats the same
// walk.
ProfileState::ProfileState(const Profile& profile, std::chrono::steady_clock::time_point start)
    : profile_(profile), start_(start), random_(profile.seed) {}

// Sequences and walks move on with each call, so call this once per reading sent and not to peek.
// A fever depends on the time alone.
double ProfileState::Next(double configured_max, std::chrono::steady_clock::time_point now) {
  switch (profile_.kind) {
    case ProfileKind::kConstant:
      return configured_max;
    case ProfileKind::kSequence: {
      if (profile_.sequence.empty()) return configured_max;
      const double value = profile_.sequence[index_ % profile_.sequence.size()];
      // Wrapping at once keeps the index below the sequence's size.
      index_ = (index_ + 1) % profile_.sequence.size();
      return value;
    }
    case ProfileKind::kRandomWalk: {
      if (!walk_started_) {
        walk_started_ = true;
        // The first reading uses no random number. std::clamp needs low <= high, which
        // ParseProfile ensures for the walks it returns.
        walk_value_ = std::clamp(configured_max, profile_.low, profile_.high);
        return walk_value_;
      }
      // mt19937's output sequence is fixed by the standard, so a seed gives
      // the same walk everywhere (the library's distributions are not).
      const double unit = static_cast<double>(random_()) / 4294967295.0;
      // Maps unit from [0, 1] to a move in [-step, step]: 0.75 with step 0.1 adds (1.5 - 1) * 0.1
      // = 0.05. The clamped value is stored, so the next move starts from inside the range.
      walk_value_ =
          std::clamp(walk_value_ + (2.0 * unit - 1.0) * profile_.step, profile_.low, profile_.high);
      return walk_value_;
    }
    case ProfileKind::kFever: {
      // A Profile can be filled in without ParseProfile; the minimum of 1 keeps a zero period from
      // dividing by zero.
      const auto period = std::max<int64_t>(1, profile_.period.count());
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
      // In C++ the remainder of a negative number is negative or zero, so the period is added and
      // the remainder taken again. If now is 5000 ms before start_, a period of 20000 gives 15000,
      // phase 0.75.
      const double phase =
          static_cast<double>(((elapsed % period) + period) % period) / static_cast<double>(period);
      const double kPi = 3.14159265358979323846;
      // With the defaults, 25000 ms is phase 0.25, where the cosine is 0, so the result is 36.5 +
      // 2.0 * 1.0 / 2.0 = 37.5.
      return profile_.base +
             (profile_.peak - profile_.base) * (1.0 - std::cos(2.0 * kPi * phase)) / 2.0;
    }
  }
  return configured_max;
}

}  // namespace zocalorix_sim
