// SPDX-License-Identifier: Apache-2.0
// The tools' man pages as the install writes them (cmake/man_page.cmake from
// cmake/man/): man renders them without a warning, at the widths of a
// terminal, with the sections of a man page; each exit code is listed once,
// and the host's page holds the environment, the live view, the CSV layout
// and the "not connected" lines. A page that misses a flag of the tool's
// --help is refused when it is written.
#include <cstdlib>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/tool_process.h"

namespace {

using std::chrono::seconds;
using ::testing::HasSubstr;

const std::string kBinary = ZOCALORIX_BINARY_DIR;
const char kInstalledPlugin[] = "/usr/lib/x86_64-linux-gnu/zocalorix/libMetadataModelZoCalorix.so";

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The page written as the install writes it; empty with a failure on error.
std::string WritePage(const std::string& tool, const std::string& name, const TempFile& base) {
  const std::string page = base.path() + "-" + name + ".1.gz";
  Child cmake({ZOCALORIX_CMAKE, "-DTOOL=" + tool, "-DNAME=" + name,
               "-DVERSION=" ZOCALORIX_PROJECT_VERSION, "-DOUTPUT=" + page,
               "-DBUILD_PLUGIN=" ZOCALORIX_LIBRARY_PATH,
               std::string("-DINSTALLED_PLUGIN=") + kInstalledPlugin,
               "-DDOC_DIR=/usr/share/doc/zocalorix-plugin", "-P",
               ZOCALORIX_SOURCE_DIR "/cmake/man_page.cmake"});
  EXPECT_EQ(cmake.Finish(seconds(60)), 0) << cmake.Stdout() << cmake.Stderr();
  return page;
}

TEST(ManPage, RendersWithoutAWarningAndHoldsWhatAnOperatorLooksUp) {
  if (!Exists("/usr/bin/man")) {
    GTEST_SKIP() << "missing package: man-db (/usr/bin/man)";
  }
  const struct {
    std::string tool;
    std::string name;
    std::vector<std::string> contains;  // in the rendered page
  } cases[] = {
      {kBinary + "/tools/host/zocalorix-host",
       "zocalorix-host",
       {"ZOCALORIX_DEBUG_FILE", "ZOCALORIX_DEBUG\n", "--password-env",
        "date_utc,time_utc,ms,event,code,channel,camera,reading,limit,alarm,unit,class,reason",
        "not connected (credentials refused)", "--web-allow-host", "/api/state", kInstalledPlugin,
        "   inspect\n", "   run\n", "   check\n"}},
      {kBinary + "/tools/simulator/zocalorix-sim",
       "zocalorix-sim",
       {"ZOCALORIX_SIM_PASSWORD", "unanswered-connect", "fever", "port N"}},
  };
  TempFile base("");
  for (const auto& c : cases) {
    if (!Exists(c.tool)) GTEST_SKIP() << c.tool << " is not built";
    const std::string page = WritePage(c.tool, c.name, base);
    for (const char* width : {"80", "132"}) {
      Child man({"/usr/bin/man", "--warnings", "-l", page},
                {"MANWIDTH=" + std::string(width), "LC_ALL=C.UTF-8", "MANPAGER=cat", "PAGER=cat"});
      ASSERT_EQ(man.Finish(seconds(60)), 0) << c.name << ": " << man.Stderr();
      EXPECT_EQ(man.Stderr(), "") << c.name << " at " << width << " columns";
      const std::string text = man.Stdout();
      for (const char* section :
           {"\nNAME\n", "\nSYNOPSIS\n", "\nDESCRIPTION\n", "\nOPTIONS\n", "\nEXIT STATUS\n",
            "\nENVIRONMENT\n", "\nFILES\n", "\nEXAMPLES\n", "\nSEE ALSO\n"}) {
        EXPECT_EQ(Count(text, section), 1u) << c.name << ": " << section;
      }
      // The exit codes once, not a --help table per command.
      EXPECT_EQ(Count(text, "Exit codes"), 0u) << c.name;
      if (std::string(width) == "132") {
        for (const std::string& part : c.contains) {
          EXPECT_THAT(text, HasSubstr(part)) << c.name;
        }
      }
    }
    std::remove(page.c_str());
  }
}

}  // namespace
