// SPDX-License-Identifier: Apache-2.0
// The version a host reads from the model is the one project(VERSION) in the
// top CMakeLists.txt declares, which also versions the packages.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "thermal/metadata_model_zocalorix.h"

namespace {

// The digits and dots after "VERSION" inside the first project(...) call.
std::string ProjectVersion() {
  std::ifstream file(ZOCALORIX_SOURCE_DIR "/CMakeLists.txt");
  std::stringstream text;
  text << file.rdbuf();
  const std::string content = text.str();
  const size_t call = content.find("project(");
  if (call == std::string::npos) return std::string();
  const size_t end = content.find(')', call);
  const size_t key = content.find(" VERSION ", call);
  if (key == std::string::npos || key > end) return std::string();
  size_t begin = key + 9;
  while (begin < end && content[begin] == ' ') ++begin;
  size_t stop = begin;
  while (stop < end && (std::isdigit(static_cast<unsigned char>(content[stop])) != 0 ||
                        content[stop] == '.')) {
    ++stop;
  }
  return content.substr(begin, stop - begin);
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
