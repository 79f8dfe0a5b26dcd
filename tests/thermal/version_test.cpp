// SPDX-License-Identifier: Apache-2.0
// The version a host reads from the model is the one project(VERSION) in the
// top CMakeLists.txt declares, which also versions the packages.
#include <gtest/gtest.h>

#include <string>

#include "thermal/metadata_model_zocalorix.h"

namespace {

TEST(ThermalVersion, IdentityCarriesTheProjectVersion) {
  const std::string version = ZOCALORIX_PROJECT_VERSION;

  CMetadataModelZoCalorix model;
  ModelInfo info;
  ASSERT_TRUE(model.GetModelInfo(&info));
  EXPECT_EQ(std::string(info.version), version);
}

}  // namespace
