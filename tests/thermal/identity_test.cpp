// SPDX-License-Identifier: Apache-2.0
// What the thermal model declares beyond the identity records that a host
// reads (those are checked through the loaded library): its event codes per
// type id, the channel limit of its channel type, and start and stop hooks
// that always succeed.
#include <gtest/gtest.h>

#include "thermal/metadata_model_zocalorix.h"

namespace {

TEST(ThermalIdentity, EventCodesAreDeclaredForTheModelAndItsChannelTypeOnly) {
  CMetadataModelZoCalorix model;
  struct Case {
    const char* typeId;
    bool declared;
    int32_t count;
  } cases[] = {
      {"ID_ZOCALORIX", true, 2},   {"ID_ZOCALORIX_CH", true, 2}, {"id_zocalorix", false, 0},
      {"ID_ZOCALORIX_", false, 0}, {"DORV_POS", false, 0},       {"", false, 0},
  };
  for (const Case& c : cases) {
    int32_t count = -1;
    EXPECT_EQ(model.GetEventCodeCount(c.typeId, &count), c.declared) << "case: " << c.typeId;
    EXPECT_EQ(count, c.count) << "case: " << c.typeId;
  }
}

TEST(ThermalIdentity, ChannelTypeAllowsSixtyFourChannels) {
  CMetadataModelZoCalorix model;
  struct Case {
    int32_t count;
    const char* typeId;
    bool fits;
  } cases[] = {
      {1, "ID_ZOCALORIX_CH", true},   {64, "ID_ZOCALORIX_CH", true}, {65, "ID_ZOCALORIX_CH", false},
      {-1, "ID_ZOCALORIX_CH", false}, {1, "ID_ZOCALORIX", false},    {0, "ID_ZOCALORIX", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(model.CheckChannelLimit(c.count, c.typeId), c.fits)
        << "case: " << c.count << " of " << c.typeId;
  }
}

TEST(ThermalIdentity, StartAndStopHooksAlwaysSucceed) {
  CMetadataModelZoCalorix model;
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(model.OnStart()) << "case: round " << round;
    EXPECT_TRUE(model.OnStop()) << "case: round " << round;
    EXPECT_TRUE(model.Start()) << "case: round " << round;
    EXPECT_TRUE(model.Stop()) << "case: round " << round;
  }
}

}  // namespace
