// SPDX-License-Identifier: Apache-2.0
// OneDecimal against the C library's "%.1f" (the tests run in the C
// locale): the same text for every value, its own quick computation and the
// values it leaves to to_chars alike.
#include "thermal/one_decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

std::string Printf(double value) {
  const int length = std::snprintf(nullptr, 0, "%.1f", value);
  std::string text(static_cast<size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, "%.1f", value);
  return text;
}

TEST(OneDecimalTest, WritesWhatPrintfWrites) {
  const double cases[] = {
      0.0,
      -0.0,
      36.5,
      37.5,
      -4.2,
      0.25,  // exact ties go to the even digit
      0.75,
      36.25,
      36.75,
      -36.25,
      0.35,  // just below the tie in binary
      0.05,
      0.95,
      9.95,
      99.95,
      -0.04,  // rounds to "-0.0"
      0.04,
      1e-5,
      1e-300,
      std::numeric_limits<double>::denorm_min(),
      std::ldexp(1.0, 59) - 1024,  // the largest whole numbers of the quick path
      std::ldexp(1.0, 59),
      1e17,
      1e18,
      1e300,
      -1e300,
      std::numeric_limits<double>::max(),
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity()};
  for (const double value : cases) {
    EXPECT_EQ(OneDecimal(value), Printf(value)) << "case: " << value;
  }
  EXPECT_EQ(OneDecimal(std::nan("")), "nan");
}

TEST(OneDecimalTest, WritesWhatPrintfWritesForRandomValues) {
  std::mt19937_64 random(20261226);
  // Readings as a server sends them: a few decimals, every sign.
  std::uniform_int_distribution<int64_t> hundredths(-10000000, 10000000);
  for (int i = 0; i < 100000; ++i) {
    const double value = static_cast<double>(hundredths(random)) / 100.0;
    ASSERT_EQ(OneDecimal(value), Printf(value)) << "case: " << value;
  }
  // Every binary exponent the quick path covers and a few beyond, with
  // random mantissas; ties come from mantissas with few low bits.
  for (int i = 0; i < 200000; ++i) {
    const int exponent = static_cast<int>(random() % 140) - 75;
    uint64_t mantissa = random() >> 11;
    if (i % 4 == 0) mantissa &= ~uint64_t{0} << (random() % 53);
    const double value =
        std::ldexp(static_cast<double>(mantissa | (uint64_t{1} << 52)), exponent - 52) *
        (i % 2 == 0 ? 1 : -1);
    ASSERT_EQ(OneDecimal(value), Printf(value)) << "case: " << value;
  }
}

}  // namespace
