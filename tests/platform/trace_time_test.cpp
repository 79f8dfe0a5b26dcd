// SPDX-License-Identifier: Apache-2.0
// The time at the start of each line of the trace file: its form, and where
// it goes in texts written whole, in pieces and with several lines.
#include "platform/trace_time.h"

#include <gtest/gtest.h>
#include <time.h>

#include <string>

namespace {

TEST(TraceTime, FormIsUtcToTheMillisecondWithABlank) {
  Platform::UtcTime time;
  time.year = 2027;
  time.month = 1;
  time.day = 4;
  time.hour = 5;
  time.minute = 31;
  time.second = 2;
  time.millisecond = 7;
  EXPECT_EQ(Platform::FormatTraceTime(time), "2027-01-04T05:31:02.007Z ");
  EXPECT_EQ(Platform::FormatTraceTime(time).size(), Platform::kTraceTimeLength);
}

// The precise wall clock's seconds (time() may read a coarser clock that
// lags by a few milliseconds).
time_t WallClockSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

TEST(TraceTime, NowIsTheSystemClockInUtc) {
  const time_t before = WallClockSeconds();
  const Platform::UtcTime now = Platform::UtcNow();
  const time_t after = WallClockSeconds();
  tm parts{};
  parts.tm_year = now.year - 1900;
  parts.tm_mon = now.month - 1;
  parts.tm_mday = now.day;
  parts.tm_hour = now.hour;
  parts.tm_min = now.minute;
  parts.tm_sec = now.second;
  const time_t at = timegm(&parts);
  EXPECT_GE(at, before);
  EXPECT_LE(at, after);
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LE(now.millisecond, 999);
}

TEST(TraceTime, EachLineThatBeginsInATextGetsTheTime) {
  Platform::UtcTime time;
  time.year = 2027;
  const std::string t = Platform::FormatTraceTime(time);
  const struct {
    const char* name;
    bool atLineStart;
    const char* text;
    std::string stamped;
    bool endsLine;
  } cases[] = {
      {"one line", true, "[ZO_CALORIX](1):0151 a\n", t + "[ZO_CALORIX](1):0151 a\n", true},
      {"two lines", true, "a\nb\n", t + "a\n" + t + "b\n", true},
      {"a first piece", true, "in two ", t + "in two ", false},
      {"the piece that ends it", false, "pieces\n", "pieces\n", true},
      {"a piece that ends one line and begins the next", false, "end\nnext", "end\n" + t + "next",
       false},
      {"an empty line", true, "\n", t + "\n", true},
      {"nothing", true, "", "", true},
      {"nothing, inside a line", false, "", "", false},
  };
  for (const auto& c : cases) {
    bool atLineStart = c.atLineStart;
    EXPECT_EQ(Platform::StampTraceLines(c.text, time, &atLineStart), c.stamped) << c.name;
    EXPECT_EQ(atLineStart, c.endsLine) << c.name;
  }
}

}  // namespace
