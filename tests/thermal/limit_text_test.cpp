// SPDX-License-Identifier: Apache-2.0
// The limit rule of zocalorix/limit_text.h, which the model, the reference
// host and the fuzzer share: the decimal comma form, and atof in the C
// locale (the library's CLocaleAtof) for every other text, bit for bit,
// whatever rounding mode the caller has.
#include "zocalorix/limit_text.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "platform/platform.h"

namespace {

bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// What the rule gives `text` spelt with CLocaleAtof: the comma form's
// comma replaced by a point and the rest cut off; any other text whole.
double Expected(const std::string& text, const std::string& commaForm) {
  if (commaForm.empty()) return Platform::CLocaleAtof(text.c_str());
  std::string number = commaForm;
  number[number.find(',')] = '.';
  return Platform::CLocaleAtof(number.c_str());
}

struct Case {
  const char* text;
  double value;
  const char* comma;  // the comma form found, "" for none
};

const Case kCases[] = {
    // The comma form.
    {"37,5", 37.5, "37,5"},
    {"-4,25", -4.25, "-4,25"},
    {"+37,5", 37.5, "+37,5"},
    {" \t99,5", 99.5, "99,5"},
    {"37,5 \xc2\xb0"
     "C",
     37.5, "37,5"},
    {"37,5e3", 37.5, "37,5"},
    {"37,5,4", 37.5, "37,5"},
    {"1,234", 1.234, "1,234"},
    {"0,1", 0.1, "0,1"},
    {"-0,0", -0.0, "-0,0"},
    {"00037,50", 37.5, "00037,50"},
    // Not the comma form: atof's rules.
    {"37.5", 37.5, ""},
    {"+37.5", 37.5, ""},
    {" 36.04x", 36.04, ""},
    {"abc", 0.0, ""},
    {"", 0.0, ""},
    {"37,", 37.0, ""},
    {",5", 0.0, ""},
    {"-,5", 0.0, ""},
    {"37.5,2", 37.5, ""},
    {"3.7,5", 3.7, ""},
    {"+-37,5", 0.0, ""},
    {"37 ,5", 37.0, ""},
    {"37, 5", 37.0, ""},
    {"3.75e1", 37.5, ""},
    {"1e400", HUGE_VAL, ""},
    {"-1e400", -HUGE_VAL, ""},
    {"1e-400", 0.0, ""},
#if !defined(_WIN32)
    // Forms that Windows' C run-time reads otherwise; CLocaleAtof there
    // gives what it reads.
    {"0x25", 37.0, ""},
    {"inf", HUGE_VAL, ""},
#endif
};

TEST(LimitTextTest, CommaFormAndAtofRules) {
  for (const Case& c : kCases) {
    const LimitText::Reading reading = LimitText::Read(c.text);
    EXPECT_EQ(std::string(reading.comma), c.comma) << "case: \"" << c.text << "\"";
    EXPECT_TRUE(Same(reading.value, c.value))
        << "case: \"" << c.text << "\": " << reading.value << ", expected " << c.value;
    EXPECT_TRUE(Same(reading.value, Expected(c.text, c.comma))) << "case: \"" << c.text << "\"";
  }
  EXPECT_TRUE(Same(LimitText::Value("nan"), Platform::CLocaleAtof("nan"))) << "nan";
  EXPECT_EQ(LimitText::Value("1e-310"), Platform::CLocaleAtof("1e-310")) << "a subnormal";
}

// Random texts of the characters that matter, against CLocaleAtof.
TEST(LimitTextTest, RandomTextsReadAsCLocaleAtofWithTheCommaAsPoint) {
  const char alphabet[] = "0123456789,.,+- e\t";
  std::mt19937_64 random(20270104);
  int commaForms = 0;
  for (int i = 0; i < 100000; ++i) {
    std::string text;
    const size_t length = random() % 12;
    for (size_t n = 0; n < length; ++n) text += alphabet[random() % (sizeof(alphabet) - 1)];
    const LimitText::Reading reading = LimitText::Read(text.c_str());
    const std::string comma(reading.comma);
    if (!comma.empty()) {
      ++commaForms;
      // The form is what the text begins with, after its blanks.
      ASSERT_NE(text.find(comma), std::string::npos) << "case: \"" << text << "\"";
      ASSERT_EQ(text.find_first_not_of(" \t"), text.find(comma)) << "case: \"" << text << "\"";
      ASSERT_EQ(comma.find('.'), std::string::npos) << "case: \"" << text << "\"";
    }
    ASSERT_TRUE(Same(reading.value, Expected(text, comma))) << "case: \"" << text << "\"";
  }
  EXPECT_GT(commaForms, 1000);
}

// Rounded to nearest whatever the caller's mode, which is kept.
TEST(LimitTextTest, ReadsToNearestUnderEveryRoundingModeAndKeepsTheMode) {
  const char* const texts[] = {"0.1", "37,45", "36.51", "98.6", "1e-310", "0x1.fffffffffffff8p0"};
  for (const int mode : {FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
    for (const char* text : texts) {
      const double nearest = LimitText::Value(text);
      ASSERT_EQ(std::fesetround(mode), 0);
      const double read = LimitText::Value(text);
      const int after = std::fegetround();
      std::fesetround(FE_TONEAREST);
      EXPECT_TRUE(Same(read, nearest)) << "mode " << mode << ", case: \"" << text << "\"";
      EXPECT_EQ(after, mode) << "case: \"" << text << "\"";
    }
  }
}

}  // namespace
