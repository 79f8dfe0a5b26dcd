// SPDX-License-Identifier: Apache-2.0
// Inputs found by the fuzz targets, kept as regression cases: each one broke
// a transaction's framing or its numbers before the fix.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/host_values.h"
#include "thermal/metadata_model_zocalorix.h"

namespace {

// Each test sends one status text through a fresh model and compares everything the host received
// with the exact expected text, so an added line or a shortened number fails it. Deliver sets up
// the model and collects the output through Collect; Transaction builds the expected framing. The
// callback and the channel's values are set before the status text goes in, because the output is
// produced from them. No state passes from one case to the next.
constexpr uint64_t kMdsId = 0x100;

// `context` is the vector whose address Deliver registered. The text is copied into a string, so
// the result does not depend on the pointer after the callback returns.
void Collect(uint64_t, uint64_t, const char* text, uint32_t, void* context) {
  static_cast<std::vector<std::string>*>(context)->push_back(text);
}

// One root channel bound to 10.0.0.7 with `name` set to `value`, one status
// text delivered; the transactions the host received.
std::vector<std::string> Deliver(const std::string& name, const std::string& value,
                                 const std::string& reading) {
  CMetadataModelZoCalorix model;
  std::vector<std::string> received;
  model.SetMdsId(kMdsId);
  model.SetDataCallback(&Collect, &received);
  model.AddChannel(kMdsId, 1, "ID_ZOCALORIX_CH");
  WriteChannelValues(&model, 1, {{"ModelZoCalorixCameraIP", "10.0.0.7"}, {name, value}});
  const std::string status = "camera_ip=10.0.0.7\r\nmax_temperature=" + reading + "\r\n";
  model.OnReceiveData(status.c_str(), static_cast<uint32_t>(status.size()));
  return received;
}

// `body` must end each of its lines with CRLF itself, since the end marker is appended directly.
std::string Transaction(const std::string& body) {
  return "<TRANSACTION_START>\r\ncam_ip=10.0.0.7\r\n" + body + "<TRANSACTION_END>\r\n";
}

TEST(FuzzFindingsTest, KeywordLineBreaksCannotAddLinesToATransaction) {
  struct Case {
    const char* name;
    std::string keyword;
    std::string line;
  } cases[] = {
      {"bare LF", "\n", ""},
      {"bare CR", "a\rb", "ab"},
      {"injected end marker", "x\r\n<TRANSACTION_END>", "x<TRANSACTION_END>"},
  };
  // 40 is above the limit of 37.5, so the keyword line is written. A keyword of "\n" leaves that
  // line empty, but its own CRLF stays.
  for (const Case& c : cases) {
    const std::vector<std::string> received =
        Deliver("ModelZoCalorixExceedUpperLimitKeyword", c.keyword, "40");
    ASSERT_EQ(received.size(), 1u) << "case: " << c.name;
    EXPECT_EQ(received[0], Transaction("max=40.0\r\nulimit=37.5\r\n" + c.line + "\r\n"))
        << "case: " << c.name;
  }
}

TEST(FuzzFindingsTest, HugeNumbersAreWrittenWhole) {
  // 1e300 printed with "%.1f" has 301 digits, a point and one decimal, 303 characters in all, so
  // 400 bytes hold it with its terminator.
  char expected[400];
  std::snprintf(expected, sizeof(expected), "%.1f", 1e300);
  const std::vector<std::string> reading =
      Deliver("ModelZoCalorixTemperatureScale", "ModelZoCalorixCelsius", "1e300");
  ASSERT_EQ(reading.size(), 1u);
  EXPECT_EQ(reading[0],
            Transaction("max=" + std::string(expected) + "\r\nulimit=37.5\r\nexceed_ulimit=1\r\n"));

  // The same size on the limit's side, with a sign: 20 is above -1e300, so the exceed line is
  // expected here too.
  const std::vector<std::string> limit =
      Deliver("ModelZoCalorixTemperatureUpperLimit", "-1e300", "20");
  ASSERT_EQ(limit.size(), 1u);
  EXPECT_EQ(limit[0], Transaction("max=20.0\r\nulimit=-" + std::string(expected) +
                                  "\r\nexceed_ulimit=1\r\n"));
}

}  // namespace
