// SPDX-License-Identifier: Apache-2.0
// How a simulated camera's max_temperature changes from one status request
// to the next.
//
// Profile is a plain description (copyable, comparable); ProfileState is the
// running state of one camera's profile and is owned by that camera. Neither
// is thread-safe: the simulator calls them under its own lock.
#ifndef ZOCALORIX_TOOLS_SIMULATOR_TEMPERATURE_PROFILE_H_
#define ZOCALORIX_TOOLS_SIMULATOR_TEMPERATURE_PROFILE_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zocalorix_sim {

// A reading at or above this is a fever; "auto" alarms use it.
constexpr double kFeverThreshold = 37.5;

enum class ProfileKind {
  kConstant,    // always the camera's configured max_temperature
  kSequence,    // sequence[0], sequence[1], ... one per status request, cycling
  kRandomWalk,  // starts at the configured max (clamped to [low, high]), then
                // moves by at most `step` per request, never leaving [low, high]
  kFever,       // base + (peak - base) * (1 - cos(2 pi t / period)) / 2: starts at
                // base, reaches peak at half the period, is back at base after it
};

struct Profile {
  ProfileKind kind = ProfileKind::kConstant;
  std::vector<double> sequence;             // kSequence; never empty
  uint32_t seed = 1;                        // kRandomWalk
  double low = 35.0;                        // kRandomWalk
  double high = 39.0;                       // kRandomWalk
  double step = 0.1;                        // kRandomWalk
  double base = 36.5;                       // kFever
  double peak = 38.5;                       // kFever
  std::chrono::milliseconds period{20000};  // kFever; above zero

  bool operator==(const Profile& other) const;
  bool operator!=(const Profile& other) const { return !(*this == other); }
};

// Parses the text form used by flags and the configuration file:
//   constant
//   sequence:V1,V2,...                       (at least one value)
//   walk[:seed=N,low=A,high=B,step=S]        (any subset, any order)
//   fever[:period_ms=N,base=A,peak=B]
// Returns nullopt, with a reason in *error (if not null), for anything else,
// including inconsistent values (low > high, peak < base, step < 0,
// period_ms < 1).
std::optional<Profile> ParseProfile(const std::string& text, std::string* error);
// The text form of `profile`, accepted by ParseProfile.
std::string ProfileText(const Profile& profile);

class ProfileState {
 public:
  ProfileState(const Profile& profile, std::chrono::steady_clock::time_point start);

  // The max_temperature of the next reading. `configured_max` is the
  // camera's configured reading; `now` only matters to kFever.
  double Next(double configured_max, std::chrono::steady_clock::time_point now);

 private:
  Profile profile_;
  std::chrono::steady_clock::time_point start_;
  size_t index_ = 0;
  bool walk_started_ = false;
  double walk_value_ = 0.0;
  std::mt19937 random_;
};

}  // namespace zocalorix_sim

#endif  // ZOCALORIX_TOOLS_SIMULATOR_TEMPERATURE_PROFILE_H_
