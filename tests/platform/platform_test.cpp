// SPDX-License-Identifier: Apache-2.0
// The kernel stand-ins: tick counter, sleep, thread id and the debug output
// channel.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace {

// Checks the platform layer against independent references: the monotonic clock, the kernel's
// thread id and strtod in the C locale. Debug output is checked twice over. In this process a
// replacement sink collects the texts, while the choice of default destination is observed in
// child processes that run a registered probe under chosen environment variables. The number tests
// compare a quick decimal reader, and the conversion that must agree with strtod whether or not
// that reader accepts the text.
uint32_t MonotonicMsLow32() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Widened to 64 bits before multiplying, so only the final cast wraps: 4294968 s gives
  // 4294968000 ms, which becomes 704.
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

TEST(PlatformTickCount, IsTheMonotonicClockInMillisecondsModulo32Bits) {
  const uint32_t before = MonotonicMsLow32();
  const uint32_t tick = Platform::GetTickCount();
  const uint32_t after = MonotonicMsLow32();
  // The bracketing comparisons below hold only if the low 32 bits did not wrap between the two
  // readings.
  ASSERT_LE(before, after) << "the counter wrapped during the test";
  EXPECT_GE(tick, before);
  EXPECT_LE(tick, after);
}

TEST(PlatformSleep, WaitsAtLeastTheGivenTime) {
  const uint32_t before = Platform::GetTickCount();
  Platform::Sleep(30);
  // Unsigned subtraction gives the elapsed time even if the counter wraps during the sleep. One
  // millisecond of tolerance is allowed.
  EXPECT_GE(Platform::GetTickCount() - before, 29u);
}

TEST(PlatformThreadId, IsTheKernelIdOfTheCallingThread) {
  const uint32_t mine = Platform::GetCurrentThreadId();
  EXPECT_EQ(mine, static_cast<uint32_t>(syscall(SYS_gettid)));
  uint32_t other = mine;
  std::thread([&other] { other = Platform::GetCurrentThreadId(); }).join();
  // The calling thread is still alive, so the kernel cannot have given its id to the other one.
  EXPECT_NE(other, mine);
}

TEST(PlatformDebugOutput, ReplacedSinkReceivesEachTextUntilRestored) {
  std::vector<std::string> texts;
  // The sink holds a reference to texts, so it must be replaced again before this test returns.
  Platform::DebugSink previous =
      Platform::SetDebugSink([&texts](const char* text) { texts.push_back(text); });
  Platform::OutputDebugString("first\n");
  Platform::OutputDebugString(nullptr);
  Platform::OutputDebugString("second");
  // Setting a sink hands back the one it replaces, here the lambda, hence the check below that it
  // is not empty.
  Platform::DebugSink mine = Platform::SetDebugSink(std::move(previous));
  Platform::OutputDebugString("after restore");
  EXPECT_TRUE(static_cast<bool>(mine));
  EXPECT_EQ(texts, (std::vector<std::string>{"first\n", "second"}));
}

constexpr char kProbe[] = "debug probe text\n";

int WriteProbe() {
  Platform::OutputDebugString(kProbe);
  return 0;
}
// Registered during static initialisation; the name must match the one given to RunChildScenario.
const bool kWriteProbe = RegisterChildScenario("platform-debug-probe", &WriteProbe);

TEST(PlatformDebugOutput, DefaultSinkWritesToStandardErrorOnlyWhenEnabled) {
  struct Case {
    const char* name;
    std::string value;
    bool written;
  } cases[] = {
      {"unset", kUnsetVariable, false},
      {"empty", "", false},
      {"set", "1", true},
  };
  for (const Case& c : cases) {
    const ChildResult child =
        RunChildScenario("platform-debug-probe", {{"ZOCALORIX_DEBUG", c.value}});
    ASSERT_EQ(child.exitCode, 0) << "case: " << c.name << "\n" << child.output;
    EXPECT_EQ(CountOccurrences(child.output, kProbe), c.written ? 1 : 0)
        << "case: " << c.name << "\n"
        << child.output;
  }
}

TEST(PlatformDebugOutput, DebugFileReceivesEveryTextAppendedAndNothingGoesToStandardError) {
  char name[] = "/tmp/zocalorix-debug-file-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  const std::string earlier = "an earlier line\n";
  ASSERT_EQ(write(fd, earlier.data(), earlier.size()), static_cast<ssize_t>(earlier.size()));
  close(fd);
  // Two processes write in turn, so a file truncated on opening would lose the earlier line or the
  // first probe.
  for (int run = 0; run < 2; ++run) {
    const ChildResult child = RunChildScenario(
        "platform-debug-probe", {{"ZOCALORIX_DEBUG_FILE", name}, {"ZOCALORIX_DEBUG", "1"}});
    ASSERT_EQ(child.exitCode, 0) << child.output;
    EXPECT_EQ(CountOccurrences(child.output, kProbe), 0) << child.output;
  }
  std::ifstream file(name);
  const std::string content((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  EXPECT_EQ(content, earlier + kProbe + kProbe);
  unlink(name);
}

// The quick path must give strtod's value bit for bit, or leave the text to
// strtod; CLocaleAtof must give strtod's value either way.
TEST(PlatformCLocaleAtof, QuickPathGivesStrtodsValueBitForBit) {
  locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  ASSERT_NE(c, static_cast<locale_t>(0));
  // Compares bytes because == would take -0.0 for 0.0.
  auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof(a)) == 0; };
  struct Case {
    const char* text;
    bool quick;
  };
  // The quick path takes up to 15 digits, leading zeros included, so 0.00000000000001 passes and
  // 1234567890123456 does not. A comma ends the number: "37,5" reads as 37.
  const Case cases[] = {
      {"36.5", true},
      {"-0.25", true},
      {"37", true},
      {"-0", true},
      {"-0.0", true},
      {".5", true},
      {"5.", true},
      {" \t\n\v\f\r37.5", true},
      {"37.5abc", true},
      {"37,5", true},
      {"0.1", true},
      {"999999999999999", true},
      {".0000000000000000000001", false},
      {"0.00000000000001", true},
      {"9.99999999999999", true},
      {"1.2.3", false},
      {"1234567890123456", false},
      {"+37.5", false},
      {"1e5", false},
      {"2.5E-3", false},
      {"0x1p3", false},
      {"inf", false},
      {"nan", false},
      {"", false},
      {"-", false},
      {".", false},
      {"abc", false},
  };
  for (const Case& c1 : cases) {
    double quick = 0.0;
    EXPECT_EQ(Platform::ReadPlainDecimal(c1.text, &quick), c1.quick)
        << "case: \"" << c1.text << "\"";
    const double expected = strtod_l(c1.text, nullptr, c);
    if (c1.quick) {
      EXPECT_TRUE(same(quick, expected)) << "case: \"" << c1.text << "\"";
    }
    EXPECT_TRUE(same(Platform::CLocaleAtof(c1.text), expected)) << "case: \"" << c1.text << "\"";
  }
  // Every length of digits and decimals the quick path takes, at random.
  std::mt19937_64 random(20261226);
  int quickCount = 0;
  for (int i = 0; i < 200000; ++i) {
    const int digits = 1 + static_cast<int>(random() % 15);
    const int decimals = static_cast<int>(random() % (digits + 1));
    std::string text = random() % 2 == 0 ? "" : "-";
    for (int d = 0; d < digits; ++d) {
      // With 5 digits and 2 decimals the point goes before index 3. No decimals means no point;
      // all decimals means a leading one.
      if (d == digits - decimals) text += '.';
      text += static_cast<char>('0' + random() % 10);
    }
    double quick = 0.0;
    if (Platform::ReadPlainDecimal(text.c_str(), &quick)) ++quickCount;
    ASSERT_TRUE(same(Platform::CLocaleAtof(text.c_str()), strtod_l(text.c_str(), nullptr, c)))
        << "case: \"" << text << "\"";
  }
  // Without this count, texts refused by the quick path would still pass above through
  // CLocaleAtof.
  EXPECT_EQ(quickCount, 200000);
  freelocale(c);
}

}  // namespace
