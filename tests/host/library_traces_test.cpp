// SPDX-License-Identifier: Apache-2.0
// The host's reading of the library's traces: the private file it points the
// library at, the user's own setting served all the same, and the lines
// taken apart.
#include "library_traces.h"

#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/tool_process.h"

namespace zocalorix_host {
namespace {

using ::testing::ElementsAre;

std::string Content(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Writes as the library does: appended, whole lines or pieces of one.
void Append(const std::string& text) {
  std::FILE* file = std::fopen(std::getenv("ZOCALORIX_DEBUG_FILE"), "a");
  ASSERT_NE(file, nullptr);
  std::fputs(text.c_str(), file);
  std::fclose(file);
}

TEST(LibraryTracesTest, ReadsWhatTheLibraryAppendsAndServesTheUsersFile) {
  TempFile user("an earlier line\n");
  setenv("ZOCALORIX_DEBUG_FILE", user.path().c_str(), 1);
  unsetenv("ZOCALORIX_DEBUG");
  std::string privatePath;
  {
    LibraryTraces traces;
    ASSERT_TRUE(traces.active());
    privatePath = std::getenv("ZOCALORIX_DEBUG_FILE");
    EXPECT_NE(privatePath, user.path());
    EXPECT_TRUE(traces.ReadNew().empty());
    Append(
        "2027-01-04T05:31:02.123Z [ZO_CALORIX](00000001):0151 a:1: connect refused\n"
        "2027-01-04T05:31:03.004Z [ZO_CALORIX](00000001):0156 a:1:");
    EXPECT_THAT(
        traces.ReadNew(),
        ElementsAre("2027-01-04T05:31:02.123Z [ZO_CALORIX](00000001):0151 a:1: connect refused"));
    // The rest of a line comes later.
    Append(" 401 refused\n");
    EXPECT_THAT(
        traces.ReadNew(),
        ElementsAre("2027-01-04T05:31:03.004Z [ZO_CALORIX](00000001):0156 a:1: 401 refused"));
  }
  // The user's file gets the lines with their time, as the library writes
  // them to a file.
  EXPECT_EQ(Content(user.path()),
            "an earlier line\n"
            "2027-01-04T05:31:02.123Z [ZO_CALORIX](00000001):0151 a:1: connect refused\n"
            "2027-01-04T05:31:03.004Z [ZO_CALORIX](00000001):0156 a:1: 401 refused\n");
  // The private file goes with the object.
  EXPECT_FALSE(Exists(privatePath));
  unsetenv("ZOCALORIX_DEBUG_FILE");
}

// With ZOCALORIX_DEBUG and no file of the user's, the lines go to standard
// error as the library writes them there: the tag first, without the time.
TEST(LibraryTracesTest, PassesTheUntimedLineToTheSystemOutput) {
  unsetenv("ZOCALORIX_DEBUG_FILE");
  setenv("ZOCALORIX_DEBUG", "1", 1);
  {
    LibraryTraces traces;
    ASSERT_TRUE(traces.active());
    Append("2027-01-04T05:31:02.123Z [ZO_CALORIX](00000001):0151 a:1: connect refused\n");
    ::testing::internal::CaptureStderr();
    const std::vector<std::string> lines = traces.ReadNew();
    const std::string passedOn = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(
        lines,
        ElementsAre("2027-01-04T05:31:02.123Z [ZO_CALORIX](00000001):0151 a:1: connect refused"));
    EXPECT_EQ(passedOn, "[ZO_CALORIX](00000001):0151 a:1: connect refused\n");
  }
  unsetenv("ZOCALORIX_DEBUG");
  unsetenv("ZOCALORIX_DEBUG_FILE");
}

TEST(LibraryTracesTest, TakesATraceApart) {
  const struct {
    const char* name;
    const char* line;
    bool trace;
    int site;
    const char* message;
    uint64_t heldBack;
    const char* time;
  } cases[] = {
      {"plain", "[ZO_CALORIX](00027559):0156 127.0.0.1:80: 401 refused", true, 156,
       "127.0.0.1:80: 401 refused", 0, ""},
      {"held back",
       "[ZO_CALORIX](00000042):0151 h:80: connect refused (5 identical traces held back)", true,
       151, "h:80: connect refused", 5, ""},
      {"parentheses of its own", "[ZO_CALORIX](1):0155 h:80: status line \"HTTP/1.1 (x)\"", true,
       155, "h:80: status line \"HTTP/1.1 (x)\"", 0, ""},
      {"no message", "[ZO_CALORIX](1):0170", true, 170, "", 0, ""},
      {"not a trace", "APR Application Instance fini done ...", false, -1, "", 0, ""},
      {"no site", "[ZO_CALORIX](1): message", false, -1, "", 0, ""},
      {"timed, as in a file",
       "2027-01-04T05:31:02.123Z [ZO_CALORIX](00000042):0151 h:80: connect refused (2 identical "
       "traces held back)",
       true, 151, "h:80: connect refused", 2, "2027-01-04T05:31:02.123Z"},
      {"timed, no message", "2027-01-04T05:31:02.123Z [ZO_CALORIX](1):0170", true, 170, "", 0,
       "2027-01-04T05:31:02.123Z"},
      {"a time of another form", "2027-01-04 05:31:02 [ZO_CALORIX](1):0151 x", false, -1, "", 0,
       ""},
      {"a time without its blank", "2027-01-04T05:31:02.123Z[ZO_CALORIX](1):0151 x", false, -1, "",
       0, ""},
      {"a timed line that is not a trace", "2027-01-04T05:31:02.123Z APR Application", false, -1,
       "", 0, ""},
  };
  for (const auto& c : cases) {
    LibraryTrace trace;
    ASSERT_EQ(ParseLibraryTrace(c.line, &trace), c.trace) << c.name;
    if (!c.trace) continue;
    EXPECT_EQ(trace.site, c.site) << c.name;
    EXPECT_EQ(trace.message, c.message) << c.name;
    EXPECT_EQ(trace.heldBack, c.heldBack) << c.name;
    EXPECT_EQ(trace.time, c.time) << c.name;
  }
}

}  // namespace
}  // namespace zocalorix_host
