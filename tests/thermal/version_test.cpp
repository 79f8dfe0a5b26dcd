// SPDX-License-Identifier: Apache-2.0
// The version a host reads from the model is the one project(VERSION) in the
// top CMakeLists.txt declares, which also versions the packages.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "thermal/metadata_model_zocalorix.h"

namespace {

std::string ProjectVersion() {
  std::ifstream file(ZOCALORIX_SOURCE_DIR "/CMakeLists.txt");
  std::stringstream text;
  text << file.rdbuf();
  std::smatch match;
  const std::string content = text.str();
  if (!std::regex_search(content, match, std::regex(R"(project\([^)]*\bVERSION\s+([0-9.]+))"))) {
    return std::string();
  }
  return match[1];
}

TEST(ThermalVersion, IdentityCarriesTheProjectVersion) {
  const std::string version = ProjectVersion();
  ASSERT_FALSE(version.empty()) << "no project(VERSION) in CMakeLists.txt";

  CMetadataModelZoCalorix model;
  ModelInfo info;
  ASSERT_TRUE(model.GetModelInfo(&info));
  EXPECT_EQ(std::string(info.version), version);
}

}  // namespace
