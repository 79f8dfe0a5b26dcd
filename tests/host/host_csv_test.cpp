// SPDX-License-Identifier: Apache-2.0
// `zocalorix-host run --csv` as a spreadsheet reads it: the rows of a real
// run (its connection events, its readings with their unit), and the times
// read back by gnumeric's ssconvert, headless with its locale pinned, as
// numbers in a date format that carry the time of day to the millisecond.
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/tool_process.h"

namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kHost = ZOCALORIX_BINARY_DIR "/tools/host/zocalorix-host";
const std::string kSimulator = ZOCALORIX_BINARY_DIR "/tools/simulator/zocalorix-sim";
const std::string kLibrary = ZOCALORIX_LIBRARY_PATH;
const char kSsconvert[] = "/usr/bin/ssconvert";

std::string Content(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The rows of a CSV whose fields hold no quotes.
std::vector<std::vector<std::string>> Rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    size_t begin = 0;
    for (size_t comma = line.find(','); comma != std::string::npos; comma = line.find(',', begin)) {
      fields.push_back(line.substr(begin, comma - begin));
      begin = comma + 1;
    }
    fields.push_back(line.substr(begin));
    rows.push_back(fields);
  }
  return rows;
}

// "2026-12-24 14:03:07.250" (UTC) as a spreadsheet's day number: days since
// 1899-12-30; -1 for another form.
double SpreadsheetDay(const std::string& text) {
  std::tm parts{};
  int millis = -1;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d", &parts.tm_year, &parts.tm_mon,
                  &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &millis) != 7) {
    return -1;
  }
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  const double unixSeconds = static_cast<double>(timegm(&parts)) + millis / 1000.0;
  return unixSeconds / 86400.0 + 25569.0;
}

TEST(HostCsv, ASpreadsheetReadsTheTimesAsDatesWithTheirTimeOfDay) {
  if (!Exists(kHost) || !Exists(kSimulator)) GTEST_SKIP() << "the tools are not built";
  TestServer simulator(kSimulator, {"--cameras", "2"});
  const std::string port = simulator.port();
  ASSERT_FALSE(port.empty());
  TempFile csv("");
  Child host({kHost, "run", "--library", kLibrary, "--server", "127.0.0.1", "--port", port,
              "--user", "admin", "--channel", "1,10.0.0.1", "--channel",
              "2,10.0.0.2,99.5,fahrenheit", "--csv", csv.path()});
  // Two readings of each channel, then a stop, which ends the connection.
  ASSERT_TRUE(host.WaitForOutput(
      [](const std::string& text) {
        const size_t first = text.find("channel 2 ");
        return first != std::string::npos &&
               text.find("channel 2 ", first + 1) != std::string::npos;
      },
      seconds(60)))
      << host.Stderr();
  host.Signal(SIGTERM);
  ASSERT_EQ(host.Finish(seconds(60)), 0) << host.Stderr();

  const std::vector<std::vector<std::string>> rows = Rows(Content(csv.path()));
  ASSERT_GE(rows.size(), 6u);
  EXPECT_THAT(rows[0], ElementsAre("time_utc", "channel", "camera", "reading", "limit", "alarm",
                                   "unit", "connection"));
  // The 3601 row is written by the host's main thread, the readings by the
  // library's receiver: a first reading may be written before it.
  const auto connected = std::find_if(rows.begin() + 1, rows.end(), [](const auto& row) {
    return !row.empty() && row.back() == "3601 connected";
  });
  ASSERT_NE(connected, rows.end());
  EXPECT_THAT(*connected, ElementsAre(::testing::_, "", "", "", "", "", "", "3601 connected"));
  EXPECT_THAT(rows.back(), ElementsAre(::testing::_, "", "", "", "", "", "", "3600 disconnected"));
  std::map<std::string, std::string> units;
  for (size_t i = 1; i + 1 < rows.size(); ++i) {
    if (rows.begin() + i == connected) continue;
    ASSERT_EQ(rows[i].size(), 8u) << i;
    EXPECT_EQ(rows[i][7], "") << i;
    units[rows[i][1]] = rows[i][6];
  }
  EXPECT_EQ(units, (std::map<std::string, std::string>{{"1", "celsius"}, {"2", "fahrenheit"}}));

  if (!Exists(kSsconvert)) {
    GTEST_SKIP() << "missing package: gnumeric (" << kSsconvert
                 << "): the spreadsheet's reading is not checked";
  }
  TempFile sheet("");
  TempFile home("");
  const std::string homeDirectory = home.path() + ".home";
  Child convert({kSsconvert, "-T", "Gnumeric_XmlIO:sax:0", csv.path(), sheet.path()},
                {"LC_ALL=C", "LANG=C", "HOME=" + homeDirectory, "DISPLAY="});
  ASSERT_EQ(convert.Finish(seconds(120)), 0) << convert.Stderr();
  const std::string xml = Content(sheet.path());
  // <gnm:Cell Row="1" Col="0" ValueType="40" ValueFormat="yyyy-mm-dd">46382.34</gnm:Cell>
  const std::regex cell(
      "<gnm:Cell Row=\"(\\d+)\" Col=\"0\" ValueType=\"(\\d+)\"(?: ValueFormat=\"([^\"]*)\")?>"
      "([^<]*)</gnm:Cell>");
  size_t times = 0;
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), cell); it != std::sregex_iterator();
       ++it) {
    const size_t row = std::stoul((*it)[1]);
    if (row == 0 || row >= rows.size()) continue;
    ++times;
    const std::string& text = rows[row][0];
    // 40: a number; the format is a date.
    EXPECT_EQ((*it)[2], "40") << text;
    EXPECT_THAT((*it)[3].str(), HasSubstr("yy")) << text;
    EXPECT_THAT((*it)[3].str(), HasSubstr("d")) << text;
    const double expected = SpreadsheetDay(text);
    ASSERT_GT(expected, 0) << text;
    // Within half a millisecond.
    EXPECT_NEAR(std::stod((*it)[4]), expected, 0.0005 / 86400) << text;
  }
  EXPECT_EQ(times, rows.size() - 1) << xml.substr(0, 4000);
}

}  // namespace
