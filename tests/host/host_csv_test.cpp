// SPDX-License-Identifier: Apache-2.0
// `zocalorix-host run --csv` as a spreadsheet reads it: the rows of a real
// run (its readings with their unit, a loss of the server, the report of why
// the host could not reconnect, the reconnection and the host's own stop),
// and the file read back by gnumeric's ssconvert, headless, under the C
// locale and under German and French ones (generated with localedef into a
// private LOCPATH), where the decimal separator is a comma: the date, the
// time of day and the milliseconds of every row are numbers in a date and a
// time format, the readings numbers.
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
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

const std::vector<std::string> kHeader = {"date_utc", "time_utc", "ms",      "event", "code",
                                          "channel",  "camera",   "reading", "limit", "alarm",
                                          "unit",     "class",    "reason"};
enum Column {
  kDate,
  kTime,
  kMillis,
  kEvent,
  kCode,
  kChannel,
  kCamera,
  kReading,
  kLimit,
  kAlarm,
  kUnit,
  kClass,
  kReason
};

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

// The simulator's configuration, replaced whole so that a reload never sees
// half a file.
void WriteConfig(const std::string& path, const std::string& fault) {
  {
    std::ofstream file(path + ".new");
    file << R"({"fault": ")" << fault << R"(", "cameras": [
      {"number": 1, "id": "cam1", "ip": "10.0.0.1", "max_temperature": 38.2},
      {"number": 2, "id": "cam2", "ip": "10.0.0.2", "max_temperature": 36.6}]})";
  }
  std::rename((path + ".new").c_str(), path.c_str());
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The private folder of generated locales, removed with the object.
class LocaleFolder {
 public:
  LocaleFolder() {
    char pattern[] = "/tmp/zocalorix-csv-locales-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~LocaleFolder() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  // Generates `name` ("de_DE.UTF-8") from its source; true when the C
  // library then takes it (its decimal point is `point`).
  bool Generate(const std::string& name, const std::string& point) {
    const std::string input = name.substr(0, name.find('.'));
    std::system(
        ("localedef -c -i " + input + " -f UTF-8 " + path_ + "/" + name + " >/dev/null 2>&1")
            .c_str());
    Child locale({"/usr/bin/locale", "decimal_point"}, {"LOCPATH=" + path_, "LC_ALL=" + name});
    locale.Finish(seconds(60));
    return locale.Stdout() == point + "\n";
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A gnumeric cell: <gnm:Cell Row="1" Col="0" ValueType="40"
// ValueFormat="yyyy-mm-dd">46382</gnm:Cell>
struct Cell {
  std::string type;
  std::string format;
  std::string value;
};

std::map<std::pair<size_t, size_t>, Cell> Cells(const std::string& xml) {
  const std::regex cell(
      "<gnm:Cell Row=\"(\\d+)\" Col=\"(\\d+)\" ValueType=\"(\\d+)\""
      "(?: ValueFormat=\"([^\"]*)\")?>([^<]*)</gnm:Cell>");
  std::map<std::pair<size_t, size_t>, Cell> cells;
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), cell); it != std::sregex_iterator();
       ++it) {
    cells[{std::stoul((*it)[1]), std::stoul((*it)[2])}] = {(*it)[3], (*it)[4], (*it)[5]};
  }
  return cells;
}

// The row's UTC date and time of day as a spreadsheet's day number (days
// since 1899-12-30) and fraction of a day; -1 for another form.
double SpreadsheetDay(const std::vector<std::string>& row, double* dayFraction) {
  std::tm parts{};
  if (std::sscanf(row[kDate].c_str(), "%4d-%2d-%2d", &parts.tm_year, &parts.tm_mon,
                  &parts.tm_mday) != 3 ||
      std::sscanf(row[kTime].c_str(), "%2d:%2d:%2d", &parts.tm_hour, &parts.tm_min,
                  &parts.tm_sec) != 3) {
    return -1;
  }
  *dayFraction = (parts.tm_hour * 3600 + parts.tm_min * 60 + parts.tm_sec) / 86400.0;
  parts.tm_hour = parts.tm_min = parts.tm_sec = 0;
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return static_cast<double>(timegm(&parts)) / 86400.0 + 25569.0;
}

TEST(HostCsv, ARunWithALossAndAStopReadsAsDatesTimesAndNumbersInEveryLocale) {
  if (!Exists(kHost) || !Exists(kSimulator)) GTEST_SKIP() << "the tools are not built";
  TempFile config("");
  WriteConfig(config.path(), "none");
  TestServer simulator(kSimulator, {"--config", config.path()});
  const std::string port = simulator.port();
  ASSERT_FALSE(port.empty());
  // Named as an operator names it: ssconvert picks its CSV reader by the
  // name (a file without ".csv" is read as text of guessed separators).
  TempFile base("");
  const std::string csvPath = base.path() + ".csv";
  const std::unique_ptr<const char, int (*)(const char*)> removeCsv(csvPath.c_str(), &unlink);
  Child host({kHost, "run", "--library", kLibrary, "--server", "127.0.0.1", "--port", port,
              "--user", "admin", "--channel", "1,10.0.0.1", "--channel",
              "2,10.0.0.2,99.5,fahrenheit", "--csv", csvPath});
  auto waitFor = [&host](const std::string& part, size_t count) {
    return host.WaitForOutput([&](const std::string& text) { return Count(text, part) >= count; },
                              seconds(90));
  };
  // Two readings of each channel; then the server refuses the credentials,
  // which loses the connection and is the reason it cannot be made again;
  // then it accepts them again, and the host stops.
  ASSERT_TRUE(waitFor(" channel 2 ", 2)) << host.Stdout() << host.Stderr();
  WriteConfig(config.path(), "unauthorized");
  ASSERT_TRUE(waitFor(" not connected (credentials refused)", 1)) << host.Stdout();
  WriteConfig(config.path(), "none");
  ASSERT_TRUE(waitFor(" status 3601 ", 2)) << host.Stdout();
  const size_t before = Count(host.Stdout(), " channel 2 ");
  ASSERT_TRUE(waitFor(" channel 2 ", before + 1)) << host.Stdout();
  host.Signal(SIGTERM);
  ASSERT_EQ(host.Finish(seconds(60)), 0) << host.Stderr();
  // The console line: each number with its unit, the limit as it was set.
  EXPECT_THAT(host.Stdout(), HasSubstr(" channel 1  cam_ip=10.0.0.1  max=38.2 \u00b0C  ulimit=37.5 "
                                       "\u00b0C (set as 37.5)  ALARM \"exceed_ulimit=1\"\n"));
  EXPECT_THAT(host.Stdout(), HasSubstr(" channel 2  cam_ip=10.0.0.2  max=97.9 \u00b0F  ulimit=99.5 "
                                       "\u00b0F (set as 99.5)\n"));

  const std::vector<std::vector<std::string>> rows = Rows(Content(csvPath));
  ASSERT_GE(rows.size(), 8u);
  EXPECT_EQ(rows[0], kHeader);
  // The events in their order, readings left out; every row as wide as the
  // header.
  std::vector<std::string> events;
  std::map<std::string, std::string> units;
  for (size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string>& row = rows[i];
    ASSERT_EQ(row.size(), kHeader.size()) << i;
    EXPECT_THAT(row[kDate], ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}")) << i;
    EXPECT_THAT(row[kTime], ::testing::MatchesRegex("[0-9]{2}:[0-9]{2}:[0-9]{2}")) << i;
    EXPECT_THAT(row[kMillis], ::testing::MatchesRegex("[0-9]{3}")) << i;
    if (row[kEvent] == "reading") {
      EXPECT_EQ(row[kCode], "") << i;
      EXPECT_EQ(row[kCamera], "10.0.0." + row[kChannel]) << i;
      EXPECT_EQ(row[kAlarm], row[kChannel] == "1" ? "1" : "0") << i;
      EXPECT_EQ(row[kClass] + row[kReason], "") << i;
      units[row[kChannel]] = row[kUnit];
      continue;
    }
    if (!events.empty() && events.back() == "not connected" && row[kEvent] == "not connected") {
      continue;  // the same reason told again
    }
    events.push_back(row[kEvent]);
    if (row[kEvent] == "not connected") {
      EXPECT_THAT(std::vector<std::string>(row.begin() + kCode, row.begin() + kClass),
                  ::testing::Each(""))
          << i;
      EXPECT_EQ(row[kClass], "credentials refused") << i;
      EXPECT_THAT(row[kReason], HasSubstr("401")) << i;
    } else {
      EXPECT_EQ(row[kCode], row[kEvent] == "connected" ? "3601" : "3600") << i;
      EXPECT_THAT(std::vector<std::string>(row.begin() + kChannel, row.end()), ::testing::Each(""))
          << i;
    }
  }
  EXPECT_THAT(events, ElementsAre("connected", "lost", "not connected", "connected", "stopped"));
  EXPECT_EQ(units, (std::map<std::string, std::string>{{"1", "celsius"}, {"2", "fahrenheit"}}));

  if (!Exists(kSsconvert)) {
    GTEST_SKIP() << "missing package: gnumeric (" << kSsconvert
                 << "): the spreadsheet's reading is not checked";
  }
  LocaleFolder locales;
  ASSERT_FALSE(locales.path().empty());
  TempFile home("");
  const std::string homeDirectory = home.path() + ".home";
  const struct {
    std::string name;
    std::string point;
  } cases[] = {{"C", "."}, {"de_DE.UTF-8", ","}, {"fr_FR.UTF-8", ","}};
  for (const auto& c : cases) {
    if (c.name != "C") {
      ASSERT_TRUE(locales.Generate(c.name, c.point))
          << c.name << " not generated (localedef of the locales package)";
    }
    TempFile sheet("");
    Child convert({kSsconvert, "-T", "Gnumeric_XmlIO:sax:0", csvPath, sheet.path()},
                  {"LOCPATH=" + locales.path(), "LC_ALL=" + c.name, "LANG=" + c.name,
                   "HOME=" + homeDirectory, "DISPLAY="});
    ASSERT_EQ(convert.Finish(seconds(120)), 0) << c.name << ": " << convert.Stderr();
    const std::string xml = Content(sheet.path());
    const auto cells = Cells(xml);
    for (size_t i = 1; i < rows.size(); ++i) {
      const std::vector<std::string>& row = rows[i];
      const std::string where = c.name + ", row " + std::to_string(i);
      const Cell date = cells.count({i, kDate}) ? cells.at({i, kDate}) : Cell();
      const Cell time = cells.count({i, kTime}) ? cells.at({i, kTime}) : Cell();
      const Cell millis = cells.count({i, kMillis}) ? cells.at({i, kMillis}) : Cell();
      // 40: a number; shown as a date, a time of day and a whole number.
      EXPECT_EQ(date.type, "40") << where << ": " << row[kDate];
      EXPECT_THAT(date.format, HasSubstr("yy")) << where;
      EXPECT_THAT(date.format, HasSubstr("d")) << where;
      EXPECT_EQ(time.type, "40") << where << ": " << row[kTime];
      EXPECT_THAT(time.format, HasSubstr("h")) << where;
      EXPECT_THAT(time.format, HasSubstr("mm:ss")) << where;
      EXPECT_EQ(millis.type, "40") << where << ": " << row[kMillis];
      double dayFraction = 0;
      const double day = SpreadsheetDay(row, &dayFraction);
      ASSERT_GT(day, 0) << where;
      if (date.type == "40") {
        EXPECT_EQ(std::stod(date.value), day) << where;
      }
      // Within a tenth of a millisecond.
      if (time.type == "40") {
        EXPECT_NEAR(std::stod(time.value), dayFraction, 1e-4 / 86400) << where;
      }
      if (millis.type == "40") {
        EXPECT_EQ(std::stoi(millis.value), std::stoi(row[kMillis])) << where;
      }
      if (row[kEvent] == "reading") {
        const Cell reading = cells.count({i, kReading}) ? cells.at({i, kReading}) : Cell();
        EXPECT_EQ(reading.type, "40") << where;
        if (reading.type == "40") {
          EXPECT_NEAR(std::stod(reading.value), std::stod(row[kReading]), 1e-9) << where;
        }
      }
    }
    if (HasFailure()) {
      ADD_FAILURE() << c.name << ": " << xml.substr(0, 4000);
      return;
    }
  }
}

}  // namespace
