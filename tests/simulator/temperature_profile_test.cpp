// SPDX-License-Identifier: Apache-2.0
// Temperature profiles: their text form and the values they produce.
#include "tools/simulator/temperature_profile.h"

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace zocalorix_sim {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Checks which profile texts are accepted and that they survive being written out and read back,
// then checks the readings that a ProfileState built from a profile returns. The current time is
// an argument of Next(), so the tests step through chosen instants from one captured clock value
// and need no sleeping. Successive calls on one state continue its sequence or walk, so the order
// and number of calls matter.
TEST(ParseProfileTest, AcceptsEachKindAndRefusesNonsense) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"constant", true},
      {"sequence:36.5,38,-1e1", true},
      {"walk", true},
      {"walk:seed=7,low=30,high=40,step=0.5", true},
      {"fever:period_ms=1000,base=36,peak=39", true},
      {"", false},
      {"constant:3", false},
      {"sequence:", false},
      {"sequence:36.5,,37", false},
      {"sequence:abc", false},
      {"walk:seed=-1", false},
      {"walk:low=40,high=30", false},
      {"walk:step=-0.1", false},
      {"walk:period_ms=5", false},
      {"fever:period_ms=0", false},
      {"fever:base=39,peak=36", false},
      {"fever:peak", false},
      {"sine", false},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto profile = ParseProfile(c.text, &error);
    EXPECT_EQ(profile.has_value(), c.valid) << "case: " << c.text;
    // A message must be present exactly when parsing fails; an accepted text that leaves one
    // behind fails here too.
    EXPECT_EQ(error.empty(), c.valid) << "case: " << c.text;
    if (profile) {
      // The text form reads back as the same profile.
      const auto again = ParseProfile(ProfileText(*profile), nullptr);
      // This has to stop the test, because the next line dereferences the result.
      ASSERT_TRUE(again.has_value()) << "case: " << c.text;
      EXPECT_EQ(*again, *profile) << "case: " << c.text;
    }
  }
  // The round trip above would still pass if a key were dropped on both sides, so the fields are
  // compared with the literal text here.
  const auto parsed = ParseProfile("walk:seed=7,low=30,high=40,step=0.5", nullptr);
  EXPECT_EQ(parsed->seed, 7u);
  EXPECT_EQ(parsed->low, 30.0);
  EXPECT_EQ(parsed->high, 40.0);
  EXPECT_EQ(parsed->step, 0.5);
}

TEST(ProfileStateTest, ConstantAndSequence) {
  const auto now = Clock::now();
  ProfileState constant(Profile(), now);
  EXPECT_EQ(constant.Next(36.6, now), 36.6);
  EXPECT_EQ(constant.Next(38.0, now), 38.0) << "follows the configured reading";

  ProfileState sequence(*ParseProfile("sequence:1,2,3", nullptr), now);
  std::vector<double> values;
  // Seven draws from three values go past the end twice, so the restart is checked more than once.
  for (int i = 0; i < 7; ++i) values.push_back(sequence.Next(36.6, now));
  EXPECT_EQ(values, (std::vector<double>{1, 2, 3, 1, 2, 3, 1}));
}

TEST(ProfileStateTest, RandomWalkIsReproducibleBoundedAndSmall) {
  const auto now = Clock::now();
  const Profile walk = *ParseProfile("walk:seed=42,low=36,high=37,step=0.2", nullptr);
  ProfileState first(walk, now);
  ProfileState second(walk, now);
  // Differs from the first two in its seed alone, so a difference in the values comes from the
  // seed.
  ProfileState other(*ParseProfile("walk:seed=43,low=36,high=37,step=0.2", nullptr), now);
  // The reading of 40 lies above high=37, hence 37. This first call uses up the starting value, so
  // the other two states make it as well to stay in step.
  EXPECT_EQ(first.Next(40.0, now), 37.0) << "starts at the reading, clamped";
  second.Next(40.0, now);
  other.Next(40.0, now);
  double previous = 37.0;
  bool differs = false;
  bool moved = false;
  for (int i = 0; i < 2000; ++i) {
    const double value = first.Next(40.0, now);
    EXPECT_EQ(value, second.Next(40.0, now)) << "step " << i;
    differs = differs || value != other.Next(40.0, now);
    moved = moved || value != previous;
    EXPECT_GE(value, 36.0) << "step " << i;
    EXPECT_LE(value, 37.0) << "step " << i;
    // The small allowance covers floating-point rounding in the sum and the subtraction.
    EXPECT_LE(std::abs(value - previous), 0.2 + 1e-9) << "step " << i;
    previous = value;
  }
  EXPECT_TRUE(moved);
  EXPECT_TRUE(differs) << "another seed gives another walk";
}

TEST(ProfileStateTest, FeverRisesAboveTheThresholdAndFallsBackEachPeriod) {
  const auto start = Clock::now();
  ProfileState fever(*ParseProfile("fever:period_ms=1000,base=36.5,peak=38.5", nullptr), start);
  struct Case {
    int at_ms;
    double value;
  };
  // The curve is a triangle: 2 degrees up in the first 500 ms, then down again. At 250 ms that is
  // 36.5 + 2 * 250 / 500 = 37.5, and 750 ms mirrors it.
  const Case cases[] = {{0, 36.5},    {250, 37.5},  {500, 38.5}, {750, 37.5},
                        {1000, 36.5}, {1500, 38.5}, {2000, 36.5}};
  for (const Case& c : cases) {
    EXPECT_NEAR(fever.Next(0, start + milliseconds(c.at_ms)), c.value, 1e-9)
        << "case: " << c.at_ms << " ms";
  }
  // These instants lie before the last one asked for, so the value has to depend on the time since
  // the start. 400 ms gives 38.1 and 900 ms gives 36.9, on either side of the threshold.
  EXPECT_GT(fever.Next(0, start + milliseconds(400)), kFeverThreshold);
  EXPECT_LT(fever.Next(0, start + milliseconds(900)), kFeverThreshold);
}

}  // namespace
}  // namespace zocalorix_sim
