// SPDX-License-Identifier: Apache-2.0
// The host's command line as people mistype it: unknown flags with the one
// meant, a password on the command line, ports and durations that are no
// number or more than the clock holds.
#include "flag_check.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace zocalorix_host {
namespace {

using ::testing::HasSubstr;

// Tables of command line words and number texts are run through the host's checks, and each
// refusal is matched by a piece of its message. CheckFlagWords returns whether the words pass and
// fills an error; CheckPortText and CheckDurationText return the message itself, empty when the
// text is accepted. An empty message in a table row therefore means acceptance in all three
// tables. This list is the set of flags CheckFlagWords measures unknown words against.
const std::vector<std::string> kRunFlags = {
    "--help",          "-h",        "--library", "--server",   "--port", "--user", "--password-env",
    "--password-file", "--channel", "--mds-id",  "--duration", "--json", "--web",  "--csv"};

TEST(FlagCheckTest, NamesTheFirstUnknownFlagAndTheOneMeant) {
  const struct {
    const char* name;
    std::vector<std::string> words;
    const char* message;  // empty: accepted
  } cases[] = {
      {"known", {"--server", "a", "--port=80", "--channel", "1,a", "-h"}, ""},
      {"typo", {"--sever", "a"}, "unknown flag --sever; did you mean --server?"},
      {"with a value", {"--prot=80"}, "unknown flag --prot; did you mean --port?"},
      {"run together", {"--passwordfile", "f"}, "did you mean --password-file?"},
      {"nothing close", {"--frobnicate"}, "unknown flag --frobnicate; see --help"},
      {"password", {"--password", "s3cret"}, "--password-file FILE or --password-env VAR"},
      {"password with =", {"--password=s3cret"}, "visible to every user of the machine"},
      {"after --", {"--", "--sever"}, ""},
      {"negative number", {"--mds-id", "-5"}, ""},
  };
  // The row's message decides the expected result. Words after "--" are not judged as flags, and
  // "-5" passes as the value of --mds-id although it starts with a dash.
  for (const auto& c : cases) {
    std::string error;
    const bool accepted = CheckFlagWords(c.words, kRunFlags, &error);
    EXPECT_EQ(accepted, std::string(c.message).empty()) << c.name << ": " << error;
    if (!accepted) {
      EXPECT_THAT(error, HasSubstr(c.message)) << c.name;
    }
    // Checked for accepted rows too. In "--password=s3cret" the secret is part of the flag word,
    // so an error that quoted the whole word would print it.
    EXPECT_THAT(error, ::testing::Not(HasSubstr("s3cret"))) << c.name;
  }
}

TEST(FlagCheckTest, PortsAndDurationsAreNumbersTheHostCanHold) {
  const struct {
    const char* text;
    const char* message;  // empty: accepted
  } ports[] = {
      {"80", ""},
      {"65535", ""},
      {"8O", "8O is not a number"},
      {"", "is not a number"},
      {"-80", "is not a number"},
      {"79", "out of range"},
      {"65536", "out of range"},
      {"99999999999999999999", "out of range"},
  };
  // Both bounds are inclusive: 80 and 65535 pass, 79 and 65536 do not. The twenty-digit text is
  // more than 64 bits hold and must still be called out of range, not "not a number".
  for (const auto& c : ports) {
    EXPECT_THAT(CheckPortText(c.text, 80, 65535), HasSubstr(c.message)) << c.text;
    // Every string contains the empty string, so the substring match above proves nothing for
    // accepted rows; only this comparison does.
    if (c.message[0] == '\0') {
      EXPECT_EQ(CheckPortText(c.text, 80, 65535), "") << c.text;
    }
  }
  const struct {
    const char* text;
    const char* message;
  } durations[] = {
      {"15", ""},
      {"0.5", ""},
      {"1e9", ""},
      {"1e10", "longer than the clock can hold"},
      {"inf", "longer than the clock can hold"},
      {"1e300", "longer than the clock can hold"},
      {"0", "must be a positive number of seconds"},
      {"-3", "must be a positive number of seconds"},
      {"nan", "is not a number"},
      {"10s", "is not a number"},
  };
  // The limit lies between 1e9 and 1e10 seconds. "nan" needs its own answer because it compares
  // false with every bound, while "inf" is simply too long.
  for (const auto& c : durations) {
    EXPECT_THAT(CheckDurationText(c.text), HasSubstr(c.message)) << c.text;
    if (c.message[0] == '\0') {
      EXPECT_EQ(CheckDurationText(c.text), "") << c.text;
    }
  }
  EXPECT_GT(MaxDurationSeconds(), 1e9);
}

}  // namespace
}  // namespace zocalorix_host
