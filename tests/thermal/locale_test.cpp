// SPDX-License-Identifier: Apache-2.0
// Numbers in the C locale's form whatever locale the host sets: the same
// transactions, setting values and tool output with the process locale set
// to German, French (both write a decimal comma) and C.
//
// On Linux the two locales are generated at set-up with localedef into a
// private folder named by LOCPATH, so nothing on the machine changes; on
// Windows the C run-time knows them by name.
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <locale>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "properties/number_text.h"
#include "support/host_values.h"
#include "thermal/metadata_model_zocalorix.h"

#if !defined(_WIN32)
#include <signal.h>

#include <chrono>
#include <filesystem>

#include "support/tool_process.h"
#endif

namespace {

constexpr uint64_t kMdsId = 0x100;
constexpr uint64_t kChannelId = 1;

struct LocaleCase {
  const char* name;
  // Whether the locale writes a decimal comma, so that a case that passes
  // is known to have run under a foreign form.
  bool comma;
};

void PrintTo(const LocaleCase& locale, std::ostream* out) { *out << locale.name; }

#if defined(_WIN32)
const LocaleCase kLocales[] = {{"C", false}, {"German", true}, {"French", true}};
#else
const LocaleCase kLocales[] = {{"C", false}, {"de_DE.UTF-8", true}, {"fr_FR.UTF-8", true}};

// With LOCPATH set, glibc keeps the folder list that it splits from it in a
// block that LeakSanitizer reports at exit, in every program of the
// environment (`zocalorix-host --help` too): glibc's, not the library's.
// The frame is glibc's __argz_add_sep when llvm-symbolizer names it, and
// its exported alias argz_add_sep when the sanitizer has only the dynamic
// symbol table (no llvm-symbolizer on PATH); a rule matches any frame that
// contains its text, so this one holds for both.
constexpr char kGlibcLocpathLeak[] = "leak:argz_add_sep\n";
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return kGlibcLocpathLeak;
}
#endif

// The private locale folder of this test program, named by LOCPATH; each
// test generates only the locale it runs under.
class LocaleFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/zocalorix-locales-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    path_ = pattern;
    setenv("LOCPATH", path_.c_str(), 1);
  }
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  const std::string& path() const { return path_; }

  // Generates `name` ("de_DE.UTF-8") from the locales package's sources.
  void Generate(const std::string& name) const {
    if (path_.empty() || std::filesystem::exists(path_ + "/" + name)) return;
    const std::string input = name.substr(0, name.find('.'));
    // -c: Debian's sources give warnings that are no failure here.
    const std::string command =
        "localedef -c -i " + input + " -f UTF-8 " + path_ + "/" + name + " >/dev/null 2>&1";
    if (std::system(command.c_str()) == -1) return;
  }

 private:
  std::string path_;
};

LocaleFolder* const kLocaleFolder =
    static_cast<LocaleFolder*>(::testing::AddGlobalTestEnvironment(new LocaleFolder));
#endif

void Collect(uint64_t, uint64_t, const char* text, uint32_t, void* context) {
  static_cast<std::vector<std::string>*>(context)->push_back(text);
}

class LocaleTest : public ::testing::TestWithParam<LocaleCase> {
 protected:
  void SetUp() override {
    const LocaleCase& locale = GetParam();
#if defined(_WIN32)
    ASSERT_NE(std::setlocale(LC_ALL, locale.name), nullptr) << locale.name;
#else
    if (locale.comma) kLocaleFolder->Generate(locale.name);
    // The C++ global locale too: a stream that a later change forgets to
    // imbue would follow it.
    try {
      std::locale::global(std::locale(locale.name));
    } catch (const std::runtime_error&) {
      FAIL() << "locale " << locale.name << " not generated (localedef of the locales package)";
    }
#endif
    ASSERT_STREQ(std::localeconv()->decimal_point, locale.comma ? "," : ".") << locale.name;
  }
  void TearDown() override {
#if defined(_WIN32)
    std::setlocale(LC_ALL, "C");
#else
    std::locale::global(std::locale::classic());
#endif
  }
};

struct TransactionCase {
  const char* name;
  ValuePairs settings;  // besides the camera address
  const char* maxTemperature;
  const char* body;  // lines 2 to 5
};

// atof's rules, read in the C locale, with a limit's decimal comma read as
// its point, and "%.1f" written in the C locale.
const TransactionCase kTransactions[] = {
    {"a reading below the limit",
     {{"ModelZoCalorixTemperatureUpperLimit", "37.5"}},
     "37.2",
     "cam_ip=10.0.0.7\r\nmax=37.2\r\nulimit=37.5\r\n"},
    {"a reading above the default limit",
     {},
     "38.24",
     "cam_ip=10.0.0.7\r\nmax=38.2\r\nulimit=37.5\r\nexceed_ulimit=1\r\n"},
    {"a plus sign",
     {{"ModelZoCalorixTemperatureUpperLimit", "+37.5"}},
     "+37.4",
     "cam_ip=10.0.0.7\r\nmax=37.4\r\nulimit=37.5\r\n"},
    {"leading blanks",
     {{"ModelZoCalorixTemperatureUpperLimit", " \t37.5"}},
     "37.6",
     "cam_ip=10.0.0.7\r\nmax=37.6\r\nulimit=37.5\r\nexceed_ulimit=1\r\n"},
    {"the longest prefix",
     {{"ModelZoCalorixTemperatureUpperLimit", "37.5C"}},
     "37.45x",
     "cam_ip=10.0.0.7\r\nmax=37.5\r\nulimit=37.5\r\n"},
    {"a comma ends the reading, and is the limit's decimal point",
     {{"ModelZoCalorixTemperatureUpperLimit", "37,9"}},
     "37,8",
     "cam_ip=10.0.0.7\r\nmax=37.0\r\nulimit=37.9\r\n"},
    {"a negative comma limit",
     {{"ModelZoCalorixTemperatureUpperLimit", " -4,25"}},
     "-4.2",
     "cam_ip=10.0.0.7\r\nmax=-4.2\r\nulimit=-4.2\r\nexceed_ulimit=1\r\n"},
    {"a fahrenheit comma limit",
     {{"ModelZoCalorixTemperatureScale", "ModelZoCalorixFahrenheit"},
      {"ModelZoCalorixTemperatureUpperLimit", "99,5"}},
     "37.45",
     "cam_ip=10.0.0.7\r\nmax=99.4\r\nulimit=99.5\r\n"},
    {"a point limit with a trailing comma form",
     {{"ModelZoCalorixTemperatureUpperLimit", "37.5,9"}},
     "37.45",
     "cam_ip=10.0.0.7\r\nmax=37.5\r\nulimit=37.5\r\n"},
    {"no number is 0.0",
     {{"ModelZoCalorixTemperatureUpperLimit", "+-1"}},
     "n/a",
     "cam_ip=10.0.0.7\r\nmax=0.0\r\nulimit=0.0\r\nexceed_ulimit=1\r\n"},
    {"an exponent",
     {{"ModelZoCalorixTemperatureUpperLimit", "3.75e1"}},
     "375e-1",
     "cam_ip=10.0.0.7\r\nmax=37.5\r\nulimit=37.5\r\nexceed_ulimit=1\r\n"},
    {"overflow is HUGE_VAL",
     {{"ModelZoCalorixTemperatureUpperLimit", "1e400"}},
     "-1e400",
     "cam_ip=10.0.0.7\r\nmax=-inf\r\nulimit=inf\r\n"},
    {"underflow is 0",
     {{"ModelZoCalorixTemperatureUpperLimit", "1e-400"}},
     "1e-400",
     "cam_ip=10.0.0.7\r\nmax=0.0\r\nulimit=0.0\r\nexceed_ulimit=1\r\n"},
    {"a negative reading rounds as printf does",
     {},
     "-4.25",
     "cam_ip=10.0.0.7\r\nmax=-4.2\r\nulimit=37.5\r\n"},
    {"fahrenheit",
     {{"ModelZoCalorixTemperatureScale", "ModelZoCalorixFahrenheit"},
      {"ModelZoCalorixTemperatureUpperLimit", "98.6"}},
     "37.0",
     "cam_ip=10.0.0.7\r\nmax=98.6\r\nulimit=98.6\r\nexceed_ulimit=1\r\n"},
    {"a large limit is written whole",
     {{"ModelZoCalorixTemperatureUpperLimit", "1e21"}},
     "1e20",
     "cam_ip=10.0.0.7\r\nmax=100000000000000000000.0\r\nulimit=1000000000000000000000.0\r\n"},
};

TEST_P(LocaleTest, TransactionsReadAndWriteTheCForm) {
  for (const TransactionCase& c : kTransactions) {
    CMetadataModelZoCalorix model;
    std::vector<std::string> received;
    ASSERT_TRUE(model.SetMdsId(kMdsId));
    ASSERT_TRUE(model.SetDataCallback(&Collect, &received));
    ASSERT_TRUE(model.AddChannel(kMdsId, kChannelId, "ID_ZOCALORIX_CH"));
    ValuePairs settings = {{"ModelZoCalorixCameraIP", "10.0.0.7"}};
    settings.insert(settings.end(), c.settings.begin(), c.settings.end());
    ASSERT_TRUE(WriteChannelValues(&model, kChannelId, settings)) << c.name;
    const std::string status =
        std::string("camera_ip=10.0.0.7\r\nmax_temperature=") + c.maxTemperature + "\r\n";
    model.OnReceiveData(status.c_str(), static_cast<uint32_t>(status.size()));
    ASSERT_EQ(received.size(), 1u) << GetParam().name << ", " << c.name;
    EXPECT_EQ(received[0],
              std::string("<TRANSACTION_START>\r\n") + c.body + "<TRANSACTION_END>\r\n")
        << GetParam().name << ", " << c.name;
  }
}

// The setting values of the numeric descriptors, which are read and written
// in the C form already; regression cases.
TEST_P(LocaleTest, SettingNumbersKeepTheCForm) {
  int32_t value = 0;
  EXPECT_TRUE(NumberText::StreamInt32(" 1234567", &value)) << GetParam().name;
  EXPECT_EQ(value, 1234567) << GetParam().name;
  // A stream in the German form would take the points for digit grouping.
  EXPECT_TRUE(NumberText::StreamInt32("1.234.567", &value)) << GetParam().name;
  EXPECT_EQ(value, 1) << GetParam().name;
  EXPECT_EQ(NumberText::LeadingInt("+8080"), 8080) << GetParam().name;
  EXPECT_EQ(NumberText::Decimal(-1234567), "-1234567") << GetParam().name;
  std::string text;
  EXPECT_TRUE(NumberText::ExportInRange(65535, 0, 65535, text)) << GetParam().name;
  EXPECT_EQ(text, "65535") << GetParam().name;
}

#if !defined(_WIN32)
const std::string kHost = ZOCALORIX_BINARY_DIR "/tools/host/zocalorix-host";
const std::string kSimulator = ZOCALORIX_BINARY_DIR "/tools/simulator/zocalorix-sim";

// The tools never adopt the locale of their environment: the simulator
// writes its readings, the host reads its limits and prints the
// transactions, all in the C form, with LC_ALL naming the locale.
TEST_P(LocaleTest, ToolsKeepTheCFormInAForeignEnvironment) {
  if (!Exists(kSimulator) || !Exists(kHost)) GTEST_SKIP() << "the tools are not built";
  TempFile suppressions(kGlibcLocpathLeak);
  const std::vector<std::string> environment = {std::string("LC_ALL=") + GetParam().name,
                                                "LOCPATH=" + kLocaleFolder->path(),
                                                "LSAN_OPTIONS=suppressions=" + suppressions.path()};
  TempFile config(R"js({"cameras": [{"number": 1, "id": "cam-1", "ip": "127.0.0.11",
                                     "max_temperature": 37.2, "profile": "constant"}]})js");
  TempFile password("pw\n");
  Child simulator({kSimulator, "--port", "0", "--user", "admin", "--password-file", password.path(),
                   "--config", config.path()},
                  environment);
  ASSERT_TRUE(simulator.WaitForOutput(
      [](const std::string& out) { return out.find('\n') != std::string::npos; },
      std::chrono::seconds(60)))
      << simulator.Stderr();
  const std::string first = simulator.Stdout().substr(0, simulator.Stdout().find('\n'));
  ASSERT_EQ(first.rfind("port ", 0), 0u) << first;
  Child host({kHost, "run", "--library", ZOCALORIX_LIBRARY_PATH, "--json", "--duration", "3",
              "--server", "127.0.0.1", "--port", first.substr(5), "--user", "admin",
              "--password-file", password.path(), "--channel", "1,127.0.0.11,37.5"},
             environment);
  ASSERT_EQ(host.Finish(std::chrono::seconds(120)), 0) << host.Stderr();
  simulator.Signal(SIGTERM);
  EXPECT_EQ(simulator.Finish(std::chrono::seconds(60)), 0) << simulator.Stderr();
  int transactions = 0;
  for (const nlohmann::json& line : JsonLines(host.Stdout())) {
    if (line["event"] != "transaction") continue;
    ++transactions;
    EXPECT_EQ(line["text"],
              "<TRANSACTION_START>\r\ncam_ip=127.0.0.11\r\nmax=37.2\r\nulimit=37.5\r\n"
              "<TRANSACTION_END>\r\n")
        << GetParam().name;
  }
  EXPECT_GT(transactions, 0) << GetParam().name << ": " << host.Stdout();
}
#endif

INSTANTIATE_TEST_SUITE_P(Locales, LocaleTest, ::testing::ValuesIn(kLocales),
                         [](const ::testing::TestParamInfo<LocaleCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
