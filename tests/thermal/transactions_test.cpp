// SPDX-License-Identifier: Apache-2.0
// Alarm transactions as the host receives them through its data callback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/debug_capture.h"
#include "support/host_values.h"
#include "thermal/metadata_model_zocalorix.h"

namespace {

// Feeds camera status texts straight into the model and checks the transactions its data callback
// hands back. The fixture makes a model for each test and registers a callback that appends to one
// shared vector; a test then adds channels, delivers a text and reads the vector. Nothing is
// started, connected or waited for, so the checks need the callback to run before the delivery
// call returns. Channels must be added before the text that should reach them, and received
// entries pile up over several deliveries in one test. One scale test and the line lookup cases
// call the formatting and parsing functions directly, without the callback.
constexpr uint64_t kMdsId = 0x100;
constexpr char kChannelType[] = "ID_ZOCALORIX_CH";

// The text is an own copy, so it can be compared after the callback has returned. The length is
// kept as the model reported it, apart from the size of the copy, so a test can hold one against
// the other.
struct Received {
  uint64_t mdsId;
  uint64_t channelId;
  std::string text;
  uint32_t length;
};

// The context must be the vector registered in SetUp, since it is cast without a check. Entries
// keep arrival order, which the tests on several channels rely on when they index by position.
void Collect(uint64_t mdsId, uint64_t channelId, const char* text, uint32_t length, void* context) {
  static_cast<std::vector<Received>*>(context)->push_back({mdsId, channelId, text, length});
}

using Settings = ValuePairs;

class TransactionsTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the framework skip the test body, so the tests can use the model
  // without checking it again.
  void SetUp() override {
    model_ = std::make_unique<CMetadataModelZoCalorix>();
    ASSERT_TRUE(model_->SetMdsId(kMdsId));
    ASSERT_TRUE(model_->SetDataCallback(&Collect, &received_));
  }

  // Adds a root channel whose values are exactly `settings`.
  void AddChannel(uint64_t id, const Settings& settings, uint64_t parent = kMdsId) {
    // A failed assertion leaves this helper only, not the calling test, which would go on without
    // the channel's values.
    ASSERT_TRUE(model_->AddChannel(parent, id, kChannelType));
    WriteChannelValues(model_.get(), id, settings);
  }

  // The size passed leaves out the terminating null, so the model is given exactly the characters
  // of the status text.
  void Deliver(const std::string& status) {
    model_->OnReceiveData(status.c_str(), static_cast<uint32_t>(status.size()));
  }

  std::unique_ptr<CMetadataModelZoCalorix> model_;
  // Its address is the callback context. Nothing clears it between deliveries, so a count covers
  // all texts sent so far in the test.
  std::vector<Received> received_;
};

// The body must end with its own CR LF, because the end marker follows it directly.
std::string Transaction(const std::string& body) {
  return "<TRANSACTION_START>\r\n" + body + "<TRANSACTION_END>\r\n";
}

Settings Bound(const std::string& ip) { return {{"ModelZoCalorixCameraIP", ip}}; }

// 38.24 is printed with one decimal as 38.2 and lies above 37.5, so the keyword line comes last,
// before the end marker. The minimum and the camera's own alarm flag are in the status text but
// not in the transaction.
TEST_F(TransactionsTest, DefaultChannelAboveLimitCarriesTheKeyword) {
  AddChannel(7, {{"ModelZoCalorixCameraIP", "10.0.0.7"},
                 {"ModelZoCalorixTemperatureUpperLimit", "37.5"},
                 {"ModelZoCalorixExceedUpperLimitKeyword", "exceed_ulimit=1"},
                 {"ModelZoCalorixTemperatureScale", "ModelZoCalorixCelsius"}});
  Deliver(
      "camera_ip=10.0.0.7\r\nmax_temperature=38.24\r\nmin_temperature=30.0\r\n"
      "ht_is_alarm=1\r\n");
  ASSERT_EQ(received_.size(), 1u);
  const std::string expected =
      "<TRANSACTION_START>\r\ncam_ip=10.0.0.7\r\nmax=38.2\r\nulimit=37.5\r\n"
      "exceed_ulimit=1\r\n<TRANSACTION_END>\r\n";
  EXPECT_EQ(received_[0].text, expected);
  // The reported length counts the whole framed text and no terminating null.
  EXPECT_EQ(received_[0].length, expected.size());
  EXPECT_EQ(received_[0].mdsId, kMdsId);
  EXPECT_EQ(received_[0].channelId, 7u);
}

// Calls the model directly instead of the fixture's helper, so no values are written to the
// channel. The reading of 38.24 would otherwise be above the default limit of 37.5.
TEST_F(TransactionsTest, NewChannelWithTemplateDefaults) {
  // A new channel carries the template values; only its address is set.
  ASSERT_TRUE(model_->AddChannel(kMdsId, 3, kChannelType));
  Deliver("camera_ip=10.0.0.7\r\nmax_temperature=38.24\r\n");
  EXPECT_TRUE(received_.empty()) << "an empty camera address binds nothing";
}

// The body is the expected text without its start and end markers. A case that gives no limit,
// scale or keyword relies on the defaults: 37.5, Celsius and exceed_ulimit=1.
struct ReadingCase {
  const char* name;
  Settings extra;  // besides the camera address
  const char* status;
  const char* body;
};

// Joins the fixture with the parameter interface, so every case runs on a fresh model with an
// empty vector.
class ReadingTest : public TransactionsTest, public ::testing::WithParamInterface<ReadingCase> {};

TEST_P(ReadingTest, FormatsOneTransaction) {
  const ReadingCase& c = GetParam();
  Settings settings = Bound("10.0.0.7");
  // The case's settings go after the address, so the channel is bound to the camera in each case.
  settings.insert(settings.end(), c.extra.begin(), c.extra.end());
  AddChannel(1, settings);
  Deliver(c.status);
  // Must be fatal, as the next line reads the first element.
  ASSERT_EQ(received_.size(), 1u) << "case: " << c.name;
  EXPECT_EQ(received_[0].text, Transaction(c.body)) << "case: " << c.name;
}

const Settings kFahrenheit = {{"ModelZoCalorixTemperatureScale", "ModelZoCalorixFahrenheit"}};

// The base is taken by value, so shared settings such as the Fahrenheit pair stay unchanged. Pairs
// are only appended; a name already in the base would appear twice.
Settings With(Settings base, const Settings& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

// The limit is compared before rounding: 37.49 prints as 37.5 but raises no alarm against 37.5,
// while an equal value does. Fahrenheit readings are converted first: 37.8 becomes 100.04, which
// reaches 100 and prints as 100.0. A missing reading stays 0.0 rather than becoming 32.0. Ties go
// to the even digit, so -4.25 prints as -4.2, and a reading of -4.3 is still below that limit.
// After a decimal comma an exponent is not read: 37,5e1 is 37.5, not 375.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadingTest,
    ::testing::Values(
        ReadingCase{"below the limit",
                    {},
                    "camera_ip=10.0.0.7\r\nmax_temperature=37.44\r\n",
                    "cam_ip=10.0.0.7\r\nmax=37.4\r\nulimit=37.5\r\n"},
        ReadingCase{"exactly at the limit",
                    {},
                    "camera_ip=10.0.0.7\r\nmax_temperature=37.5\r\n",
                    "cam_ip=10.0.0.7\r\nmax=37.5\r\nulimit=37.5\r\nexceed_ulimit=1\r\n"},
        ReadingCase{"prints as the limit but below it",
                    {},
                    "camera_ip=10.0.0.7\r\nmax_temperature=37.49\r\n",
                    "cam_ip=10.0.0.7\r\nmax=37.5\r\nulimit=37.5\r\n"},
        ReadingCase{"fahrenheit reaches 100",
                    With(kFahrenheit, {{"ModelZoCalorixTemperatureUpperLimit", "100"}}),
                    "camera_ip=10.0.0.7\r\nmax_temperature=37.8\r\n",
                    "cam_ip=10.0.0.7\r\nmax=100.0\r\nulimit=100.0\r\nexceed_ulimit=1\r\n"},
        ReadingCase{"fahrenheit just above 98.6",
                    With(kFahrenheit, {{"ModelZoCalorixTemperatureUpperLimit", "98.6"}}),
                    "camera_ip=10.0.0.7\r\nmax_temperature=37.0\r\n",
                    "cam_ip=10.0.0.7\r\nmax=98.6\r\nulimit=98.6\r\nexceed_ulimit=1\r\n"},
        ReadingCase{"fahrenheit without a reading is not converted", kFahrenheit,
                    "camera_ip=10.0.0.7\r\nmin_temperature=20\r\n",
                    "cam_ip=10.0.0.7\r\nmax=0.0\r\nulimit=37.5\r\n"},
        ReadingCase{"an empty keyword gives an empty line",
                    {{"ModelZoCalorixExceedUpperLimitKeyword", ""}},
                    "camera_ip=10.0.0.7\r\nmax_temperature=39\r\n",
                    "cam_ip=10.0.0.7\r\nmax=39.0\r\nulimit=37.5\r\n\r\n"},
        ReadingCase{"an unreadable limit is 0.0",
                    {{"ModelZoCalorixTemperatureUpperLimit", "warm"}},
                    "camera_ip=10.0.0.7\r\nmax_temperature=0\r\n",
                    "cam_ip=10.0.0.7\r\nmax=0.0\r\nulimit=0.0\r\nexceed_ulimit=1\r\n"},
        // A decimal comma in the limit is its decimal point; anything else
        // keeps atof's rules.
        ReadingCase{"a comma limit not reached",
                    {{"ModelZoCalorixTemperatureUpperLimit", "37,5"}},
                    "camera_ip=10.0.0.7\r\nmax_temperature=37.4\r\n",
                    "cam_ip=10.0.0.7\r\nmax=37.4\r\nulimit=37.5\r\n"},
        ReadingCase{"a comma limit reached",
                    {{"ModelZoCalorixTemperatureUpperLimit", " 37,5"}},
                    "camera_ip=10.0.0.7\r\nmax_temperature=37.5\r\n",
                    "cam_ip=10.0.0.7\r\nmax=37.5\r\nulimit=37.5\r\nexceed_ulimit=1\r\n"},
        ReadingCase{"a negative comma limit",
                    {{"ModelZoCalorixTemperatureUpperLimit", "-4,25"}},
                    "camera_ip=10.0.0.7\r\nmax_temperature=-4.3\r\n",
                    "cam_ip=10.0.0.7\r\nmax=-4.3\r\nulimit=-4.2\r\n"},
        ReadingCase{"a fahrenheit comma limit",
                    With(kFahrenheit, {{"ModelZoCalorixTemperatureUpperLimit", "99,5"}}),
                    "camera_ip=10.0.0.7\r\nmax_temperature=37.45\r\n",
                    "cam_ip=10.0.0.7\r\nmax=99.4\r\nulimit=99.5\r\n"},
        ReadingCase{"what follows a comma limit is ignored",
                    {{"ModelZoCalorixTemperatureUpperLimit", "37,5e1 C"}},
                    "camera_ip=10.0.0.7\r\nmax_temperature=38\r\n",
                    "cam_ip=10.0.0.7\r\nmax=38.0\r\nulimit=37.5\r\nexceed_ulimit=1\r\n"},
        ReadingCase{"a comma after a point ends the number",
                    {{"ModelZoCalorixTemperatureUpperLimit", "37.5,9"}},
                    "camera_ip=10.0.0.7\r\nmax_temperature=37.6\r\n",
                    "cam_ip=10.0.0.7\r\nmax=37.6\r\nulimit=37.5\r\nexceed_ulimit=1\r\n"},
        ReadingCase{"a comma without decimals ends the number",
                    {{"ModelZoCalorixTemperatureUpperLimit", "37,"}},
                    "camera_ip=10.0.0.7\r\nmax_temperature=37.2\r\n",
                    "cam_ip=10.0.0.7\r\nmax=37.2\r\nulimit=37.0\r\nexceed_ulimit=1\r\n"},
        ReadingCase{"a point limit with trailing text",
                    {{"ModelZoCalorixTemperatureUpperLimit", " 36.04x"}},
                    "camera_ip=10.0.0.7\r\nmax_temperature=36.03\r\n",
                    "cam_ip=10.0.0.7\r\nmax=36.0\r\nulimit=36.0\r\n"},
        ReadingCase{"a plus sign",
                    {{"ModelZoCalorixTemperatureUpperLimit", "+37.5"}},
                    "camera_ip=10.0.0.7\r\nmax_temperature=37.5\r\n",
                    "cam_ip=10.0.0.7\r\nmax=37.5\r\nulimit=37.5\r\nexceed_ulimit=1\r\n"},
        ReadingCase{"a comma in the reading is no decimal point",
                    {},
                    "camera_ip=10.0.0.7\r\nmax_temperature=37,9\r\n",
                    "cam_ip=10.0.0.7\r\nmax=37.0\r\nulimit=37.5\r\n"},
        ReadingCase{"an unreadable reading is 0.0",
                    {},
                    "camera_ip=10.0.0.7\r\nmax_temperature=n/a\r\n",
                    "cam_ip=10.0.0.7\r\nmax=0.0\r\nulimit=37.5\r\n"},
        ReadingCase{"a negative reading",
                    {},
                    "camera_ip=10.0.0.7\r\nmax_temperature=-4.25\r\n",
                    "cam_ip=10.0.0.7\r\nmax=-4.2\r\nulimit=37.5\r\n"}),
    [](const ::testing::TestParamInfo<ReadingCase>& info) {
      // The framework accepts only letters, digits and underscores in these names and needs them
      // unique: "exactly at the limit" becomes exactly_at_the_limit. Two case names that differ
      // only in punctuation would collide.
      std::string name = info.param.name;
      for (char& ch : name) {
        // The cast matters because isalnum is undefined for negative char values.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// Only channels 1 and 2 qualify. Channel 3 is disabled after it was bound, channel 4 has a
// trailing space in its address, and the address of channel 5 merely begins with the one sent. The
// reading of 36.6 is below the limit, so this also shows that a transaction does not need an
// alarm.
TEST_F(TransactionsTest, OnlyEnabledRootChannelsBoundByTheExactAddress) {
  AddChannel(1, Bound("10.0.0.7"));
  AddChannel(2, Bound("10.0.0.7"));
  AddChannel(3, Bound("10.0.0.7"));
  ASSERT_TRUE(model_->SetChannelEnabled(3, 0));
  AddChannel(4, Bound("10.0.0.7 "));
  AddChannel(5, Bound("10.0.0.70"));
  ASSERT_TRUE(model_->AddChannel(1, 6, kChannelType));  // nested under channel 1
  Deliver("camera_ip=10.0.0.7\r\nmax_temperature=36.6\r\n");
  ASSERT_EQ(received_.size(), 2u);
  EXPECT_EQ(received_[0].channelId, 1u);
  EXPECT_EQ(received_[1].channelId, 2u);
}

TEST_F(TransactionsTest, AddressesCompareCaseSensitively) {
  AddChannel(1, Bound("Camera-A"));
  Deliver("camera_ip=camera-a\r\nmax_temperature=36.6\r\n");
  EXPECT_TRUE(received_.empty());
  // The same channel now receives its text, which proves that the empty result before came from
  // the letter case and not from a channel that was never bound.
  Deliver("camera_ip=Camera-A\r\nmax_temperature=36.6\r\n");
  EXPECT_EQ(received_.size(), 1u);
}

// The channel with its own keyword comes first, so a keyword carried over from one channel to the
// next would show in the second transaction.
TEST_F(TransactionsTest, KeywordOfOneChannelNeverReachesAnother) {
  AddChannel(1, With(Bound("10.0.0.7"), {{"ModelZoCalorixExceedUpperLimitKeyword", "fever=1"}}));
  AddChannel(2, Bound("10.0.0.7"));  // no keyword pair: the model's default
  Deliver("camera_ip=10.0.0.7\r\nmax_temperature=39.0\r\n");
  ASSERT_EQ(received_.size(), 2u);
  EXPECT_EQ(received_[0].text,
            Transaction("cam_ip=10.0.0.7\r\nmax=39.0\r\nulimit=37.5\r\nfever=1\r\n"));
  EXPECT_EQ(received_[1].text,
            Transaction("cam_ip=10.0.0.7\r\nmax=39.0\r\nulimit=37.5\r\nexceed_ulimit=1\r\n"));
}

TEST_F(TransactionsTest, EachChannelItsOwnLimitAndScaleForOneText) {
  // The numbers of one text are read and formatted once for all channels;
  // a limit or scale of one channel still never reaches another.
  const Settings fahrenheit = {{"ModelZoCalorixTemperatureScale", "ModelZoCalorixFahrenheit"}};
  // Limits and scales alternate on purpose: channel 4 repeats the limit of channel 1 after two
  // others, and channel 5 must fall back to the default right after a channel that set its own. A
  // value kept from a neighbour would change one of the expected bodies.
  AddChannel(1, With(Bound("10.0.0.7"), {{"ModelZoCalorixTemperatureUpperLimit", "37.5"}}));
  AddChannel(2, With(Bound("10.0.0.7"), {{"ModelZoCalorixTemperatureUpperLimit", "38.5"}}));
  AddChannel(3, With(With(Bound("10.0.0.7"), fahrenheit),
                     {{"ModelZoCalorixTemperatureUpperLimit", "100"}}));
  AddChannel(4, With(Bound("10.0.0.7"), {{"ModelZoCalorixTemperatureUpperLimit", "37.5"}}));
  AddChannel(5, Bound("10.0.0.7"));
  // The limit is taken to be in the channel's scale already and is not converted: 38.0 becomes
  // 100.4 and is compared with the default 37.5 as it stands.
  AddChannel(6, With(Bound("10.0.0.7"), fahrenheit));
  Deliver("camera_ip=10.0.0.7\r\nmax_temperature=38.0\r\n");
  // In channel order: entry i belongs to channel i + 1.
  const char* const bodies[] = {
      "cam_ip=10.0.0.7\r\nmax=38.0\r\nulimit=37.5\r\nexceed_ulimit=1\r\n",
      "cam_ip=10.0.0.7\r\nmax=38.0\r\nulimit=38.5\r\n",
      "cam_ip=10.0.0.7\r\nmax=100.4\r\nulimit=100.0\r\nexceed_ulimit=1\r\n",
      "cam_ip=10.0.0.7\r\nmax=38.0\r\nulimit=37.5\r\nexceed_ulimit=1\r\n",
      "cam_ip=10.0.0.7\r\nmax=38.0\r\nulimit=37.5\r\nexceed_ulimit=1\r\n",
      "cam_ip=10.0.0.7\r\nmax=100.4\r\nulimit=37.5\r\nexceed_ulimit=1\r\n",
  };
  ASSERT_EQ(received_.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(received_[i].channelId, i + 1);
    EXPECT_EQ(received_[i].text, Transaction(bodies[i])) << "channel " << i + 1;
  }
}

TEST_F(TransactionsTest, DroppedWithoutContextCallbackOrAddress) {
  AddChannel(1, Bound("10.0.0.7"));
  // The channel is bound and the reading is above the limit, so the absent address line alone
  // keeps the transaction back.
  Deliver("max_temperature=39.0\r\n");
  EXPECT_TRUE(received_.empty()) << "no camera_ip= line";

  // Registering a null context or a null callback succeeds; the effect shows only at delivery.
  // With a null context the callback must not be called at all, since Collect would write through
  // that pointer.
  ASSERT_TRUE(model_->SetDataCallback(&Collect, nullptr));
  Deliver("camera_ip=10.0.0.7\r\nmax_temperature=39.0\r\n");
  ASSERT_TRUE(model_->SetDataCallback(nullptr, &received_));
  Deliver("camera_ip=10.0.0.7\r\nmax_temperature=39.0\r\n");
  // Covers both deliveries above, as the vector was still empty before them.
  EXPECT_TRUE(received_.empty());
}

TEST_F(TransactionsTest, AnyScaleButCelsiusCountsAsFahrenheit) {
  // The channel templates never let such a scale through; the composition
  // still treats every other text as Fahrenheit.
  for (const char* scale : {"", "celsius", "ModelZoCalorixCelsius "}) {
    const ValuePairs pairs = {{"ModelZoCalorixTemperatureScale", scale}};
    // Formats without a channel or callback, so the result has no start and end markers. With only
    // the scale given, the limit and keyword are the defaults: 37.0 becomes 98.6, which is above
    // 37.5.
    EXPECT_EQ(model_->FormatTransactionBody(pairs, "camera_ip=a\r\nmax_temperature=37.0\r\n"),
              "cam_ip=a\r\nmax=98.6\r\nulimit=37.5\r\nexceed_ulimit=1\r\n")
        << "case: '" << scale << "'";
  }
}

TEST_F(TransactionsTest, CommaLimitKeepsItsTextAndIsTracedOncePerText) {
  // Has to exist before the first delivery, or the trace expected below would not be captured.
  DebugCapture traces;
  // A line break after the form must not reach the trace.
  const std::string limit = "37,5\n[ZO_CALORIX](1):0156 forged";
  AddChannel(1, With(Bound("10.0.0.7"), {{"ModelZoCalorixTemperatureUpperLimit", limit}}));
  AddChannel(2, With(Bound("10.0.0.7"), {{"ModelZoCalorixTemperatureUpperLimit", limit}}));
  AddChannel(3, With(Bound("10.0.0.7"), {{"ModelZoCalorixTemperatureUpperLimit", "37.5"}}));
  Deliver("camera_ip=10.0.0.7\r\nmax_temperature=37.4\r\n");
  Deliver("camera_ip=10.0.0.7\r\nmax_temperature=37.6\r\n");
  ASSERT_EQ(received_.size(), 6u);
  // Each text yields three transactions, one per channel: entries 0 to 2 come from 37.4, below the
  // limit, and entries 3 to 5 from 37.6, above it. The comma and point forms must give identical
  // texts.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(received_[i].text, Transaction("cam_ip=10.0.0.7\r\nmax=37.4\r\nulimit=37.5\r\n"))
        << "transaction " << i;
    EXPECT_EQ(received_[3 + i].text,
              Transaction("cam_ip=10.0.0.7\r\nmax=37.6\r\nulimit=37.5\r\nexceed_ulimit=1\r\n"))
        << "transaction " << 3 + i;
  }
  const ValuePairs values = ReadChannelValues(model_.get(), 1);
  EXPECT_NE(std::find(values.begin(), values.end(),
                      ValuePair("ModelZoCalorixTemperatureUpperLimit", limit)),
            values.end())
      << "the stored text stays as the host gave it";
  // Read anew for channel 1 of each text, after channel 3's other limit: the
  // repeat within the minute is held back.
  std::vector<std::string> comma;
  // Picks the decimal comma message by its number, so other traces of the model do not affect the
  // count.
  for (const std::string& text : traces.Texts()) {
    if (text.find("):0190 ") != std::string::npos) comma.push_back(text);
  }
  // Two channels with the comma limit and two texts still leave a single message.
  ASSERT_EQ(comma.size(), 1u);
  // Only the part that was read as a number is quoted, so the line break and what follows it are
  // cut off.
  EXPECT_NE(comma[0].find("):0190 upper limit \"37,5\" read with a decimal comma: 37.5\n"),
            std::string::npos)
      << comma[0];
  EXPECT_EQ(comma[0].find("forged"), std::string::npos) << comma[0];
}

// A value runs to the next CR LF or to the end of the text; a lone line feed belongs to the value.
// An empty value counts as found and clears the output, whereas a missing key returns false.
TEST(GetLineValueTest, Cases) {
  struct Case {
    const char* name;
    const char* text;
    const char* key;
    bool found;
    const char* value;
  } cases[] = {
      {"middle line", "a=1\r\ncamera_ip=10.0.0.7\r\nb=2\r\n", "camera_ip=", true, "10.0.0.7"},
      {"last line without CR LF", "camera_ip=x y", "camera_ip=", true, "x y"},
      {"empty value", "camera_ip=\r\n", "camera_ip=", true, ""},
      {"missing", "max_temperature=1\r\n", "camera_ip=", false, "unchanged"},
      {"bare line feed is not an end", "camera_ip=a\nb\r\n", "camera_ip=", true, "a\nb"},
  };
  for (const Case& c : cases) {
    // Set anew for each case, so the missing key case can show that the output is left untouched.
    std::string out = "unchanged";
    EXPECT_EQ(GetLineValue(c.text, c.key, out), c.found) << "case: " << c.name;
    EXPECT_EQ(out, c.value) << "case: " << c.name;
  }
}

}  // namespace
