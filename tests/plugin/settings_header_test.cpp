// SPDX-License-Identifier: Apache-2.0
// The constants of zocalorix/settings.h are what the model really
// uses: a host that relies on them must never be out of step with it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zocalorix/settings.h"
#include "support/host_values.h"
#include "thermal/metadata_model_zocalorix.h"

namespace {

using ::testing::ElementsAre;

// Checks the constants a host compiles against by feeding them to a live CMetadataModelZoCalorix
// and comparing what the model reports back. The first test covers identity, channel limit,
// default values, event codes and the initial connection state; the second writes texts at and
// just past the length and range limits. In both, SetMdsId and AddChannel come before any channel
// value is touched, since those calls set up channel 1.
TEST(SettingsHeaderTest, NamesDefaultsAndCodesAreTheModels) {
  CMetadataModelZoCalorix model;
  ModelInfo info{};
  ASSERT_TRUE(model.GetModelInfo(&info));
  EXPECT_STREQ(info.modelId, kZoCalorixModelId);
  EXPECT_STREQ(info.version, kZoCalorixModelVersion);
  EXPECT_TRUE(model.CheckChannelLimit(kZoCalorixMaxChannels, kZoCalorixChannelSource));
  EXPECT_FALSE(model.CheckChannelLimit(kZoCalorixMaxChannels + 1, kZoCalorixChannelSource));

  // ElementsAre also fixes the order and the number of pairs, so an extra or moved server property
  // fails here too. The default port is a number and is turned into text because the values travel
  // as strings.
  const ValuePairs server = ReadModelValues(&model);
  EXPECT_THAT(
      server,
      ElementsAre(ValuePair(kZoCalorixServerIp, kZoCalorixDefaultServerIp),
                  ValuePair(kZoCalorixServerPort, std::to_string(kZoCalorixDefaultServerPort)),
                  ValuePair(kZoCalorixServerUsername, kZoCalorixDefaultServerUsername),
                  ValuePair(kZoCalorixServerPassword, "")));

  ASSERT_TRUE(model.SetMdsId(7));
  // The channel goes under the id just given to SetMdsId. No value is written to it, so the next
  // read shows its defaults.
  ASSERT_TRUE(model.AddChannel(7, 1, kZoCalorixChannelSource));
  EXPECT_THAT(ReadChannelValues(&model, 1),
              ElementsAre(ValuePair(kZoCalorixCameraIp, ""),
                          ValuePair(kZoCalorixUpperLimit, kZoCalorixDefaultUpperLimit),
                          ValuePair(kZoCalorixKeyword, kZoCalorixDefaultKeyword),
                          ValuePair(kZoCalorixScale, kZoCalorixCelsius)));

  int32_t codes[2] = {};
  ASSERT_TRUE(model.GetEventCodes(kZoCalorixModelId, codes, 2));
  EXPECT_THAT(codes, ElementsAre(kStatusDisconnected, kStatusConnected));
  // The second call must overwrite both codes left by the first.
  ASSERT_TRUE(model.GetEventCodes(kZoCalorixChannelSource, codes, 2));
  EXPECT_THAT(codes, ElementsAre(kZoCalorixChannelEvent1, kZoCalorixChannelEvent2));
  EXPECT_EQ(ReadConnectionState(&model), kZoCalorixDisconnected);
}

TEST(SettingsHeaderTest, RangesAndLengthsAreTheOnesTheModelAccepts) {
  CMetadataModelZoCalorix model;
  // Exactly at the limit, so appending one character below gives the shortest text that must be
  // refused.
  const std::string longest(kZoCalorixMaxServerTextLength, 'h');
  const struct {
    const char* name;
    std::string value;
    bool accepted;
  } cases[] = {
      {kZoCalorixServerPort, std::to_string(kZoCalorixMinServerPort - 1), false},
      {kZoCalorixServerPort, std::to_string(kZoCalorixMinServerPort), true},
      {kZoCalorixServerPort, std::to_string(kZoCalorixMaxServerPort), true},
      {kZoCalorixServerPort, std::to_string(kZoCalorixMaxServerPort + 1), false},
      {kZoCalorixServerIp, longest, true},
      {kZoCalorixServerIp, longest + "h", false},
      {kZoCalorixServerUsername, longest + "u", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WriteModelValue(&model, c.name, c.value), c.accepted) << c.name << "=" << c.value;
  }
  ASSERT_TRUE(model.SetMdsId(7));
  ASSERT_TRUE(model.AddChannel(7, 1, kZoCalorixChannelSource));
  EXPECT_TRUE(WriteChannelValue(&model, 1, kZoCalorixKeyword,
                                std::string(kZoCalorixMaxKeywordLength, 'k')));
  EXPECT_FALSE(WriteChannelValue(&model, 1, kZoCalorixKeyword,
                                 std::string(kZoCalorixMaxKeywordLength + 1, 'k')));
}

}  // namespace
