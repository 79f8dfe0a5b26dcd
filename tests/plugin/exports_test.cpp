// SPDX-License-Identifier: Apache-2.0
// The library as a host sees it: loaded with dlopen (not linked), reached
// only through its two C exports and the interface they hand out.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "zocalorix/plugin_model.h"

namespace {

using ::testing::ElementsAre;

// Loads the library for each test and looks up both exports. The function pointers, and the code
// behind every model they create, are valid only until TearDown, so a test has to release its
// models before it returns.
class LoadedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves undefined functions at load, so a missing one fails here and not at its
    // first call. RTLD_LOCAL keeps the library's symbols from serving other loaded objects, which
    // leaves dlsym as the way in.
    handle_ = dlopen(ZOCALORIX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    create_ = reinterpret_cast<CreatePluginModelFunction>(dlsym(handle_, "CreatePluginModel"));
    release_ = reinterpret_cast<ReleasePluginModelFunction>(dlsym(handle_, "ReleasePluginModel"));
    ASSERT_NE(create_, nullptr);
    ASSERT_NE(release_, nullptr);
  }
  // GoogleTest runs this even after a fatal failure in SetUp, hence the null check for a library
  // that did not load.
  void TearDown() override {
    // Unloading ends the library's runtime; every model is released by now.
    if (handle_ != nullptr) {
      EXPECT_EQ(dlclose(handle_), 0) << dlerror();
    }
  }

  void* handle_ = nullptr;
  CreatePluginModelFunction create_ = nullptr;
  ReleasePluginModelFunction release_ = nullptr;
};

TEST_F(LoadedLibrary, CreatedModelReportsTheThermalIdentity) {
  IPluginModel2* model = create_();
  ASSERT_NE(model, nullptr);

  ModelInfo info;
  // The fill makes the checks on the last byte of a field meaningful: without padding, 0x5A would
  // remain there.
  std::memset(&info, 0x5A, sizeof(info));
  ASSERT_TRUE(model->GetModelInfo(&info));
  EXPECT_STREQ(info.modelId, "ID_ZOCALORIX");
  EXPECT_STREQ(info.version, "2.0.0.4");
  EXPECT_STREQ(info.name, "ZoCalorix");
  EXPECT_STREQ(info.description, "ZoCalorix");
  for (const auto& further : info.furtherNames) EXPECT_STREQ(further, "ZoCalorix");
  EXPECT_STREQ(info.furtherDescription, "ZoCalorix");
  // Fields are NUL-padded to their end.
  EXPECT_EQ(info.modelId[64], '\0');
  EXPECT_EQ(info.furtherDescription[256], '\0');

  int32_t modelType = -1;
  ASSERT_TRUE(model->GetModelType(&modelType));
  EXPECT_EQ(modelType, 1);

  char sourceType[257];
  ASSERT_TRUE(model->GetSourceType(sourceType));
  EXPECT_STREQ(sourceType, "DORV_POS");

  int32_t typeCount = -1;
  ASSERT_TRUE(model->GetChannelTypeCount(&typeCount));
  // Fatal because the buffer below has room for exactly one id.
  ASSERT_EQ(typeCount, 1);
  char typeIds[1][65];
  ASSERT_TRUE(model->GetChannelTypeIds(typeIds, 1));
  EXPECT_STREQ(typeIds[0], "ID_ZOCALORIX_CH");

  int32_t infoCount = -1;
  ASSERT_TRUE(model->GetChannelTypeInfoCount(&infoCount));
  ASSERT_EQ(infoCount, 1);
  ChannelTypeInfo typeInfo;
  ASSERT_TRUE(model->GetChannelTypeInfos(&typeInfo, 1));
  EXPECT_STREQ(typeInfo.typeId, "ID_ZOCALORIX_CH");
  EXPECT_STREQ(typeInfo.name, "ZoCalorix");
  EXPECT_STREQ(typeInfo.description, "ZoCalorix");
  EXPECT_EQ(typeInfo.maxChannels, 64);
  EXPECT_EQ(typeInfo.secondValue, 1);
  int32_t entryCount = -1;
  // A known type without entries is a success with count 0.
  EXPECT_TRUE(model->GetChannelTypeEntryCount("ID_ZOCALORIX_CH", &entryCount));
  EXPECT_EQ(entryCount, 0);

  ChannelTypeDetails* details = nullptr;
  uint32_t detailCount = 0;
  ASSERT_TRUE(model->GetChannelTypeDetails(&details, &detailCount));
  ASSERT_EQ(detailCount, 1u);
  ASSERT_NE(details, nullptr);
  EXPECT_STREQ(details[0].typeId, "ID_ZOCALORIX_CH");
  EXPECT_EQ(details[0].firstValue, 0);
  EXPECT_EQ(details[0].secondValue, 10);
  EXPECT_EQ(details[0].firstItemCount, 0u);
  EXPECT_EQ(details[0].firstItems, nullptr);
  EXPECT_EQ(details[0].secondItemCount, 0u);
  EXPECT_EQ(details[0].secondItems, nullptr);
  // The array goes back through the model that handed it out, and before that model is released.
  EXPECT_TRUE(model->FreeChannelTypeDetails(&details, detailCount));
  EXPECT_EQ(details, nullptr);

  // Event codes are kept under the model's own id as well as under the channel type's, although
  // only the latter is in the channel type list. The fatal count check also protects the
  // two-element array below.
  for (const char* typeId : {"ID_ZOCALORIX", "ID_ZOCALORIX_CH"}) {
    int32_t count = -1;
    ASSERT_TRUE(model->GetEventCodeCount(typeId, &count)) << "case: " << typeId;
    ASSERT_EQ(count, 2) << "case: " << typeId;
  }
  int32_t codes[2] = {0, 0};
  ASSERT_TRUE(model->GetEventCodes("ID_ZOCALORIX", codes, 2));
  EXPECT_THAT(codes, ElementsAre(3600, 3601));
  ASSERT_TRUE(model->GetEventCodes("ID_ZOCALORIX_CH", codes, 2));
  EXPECT_THAT(codes, ElementsAre(3902, 3903));

  EXPECT_TRUE(release_(model));
}

// The first id is read after the second model was set, so state shared between the models would
// show up as 0x2222.
TEST_F(LoadedLibrary, EveryCreateMakesAnIndependentModel) {
  IPluginModel2* first = create_();
  IPluginModel2* second = create_();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  ASSERT_TRUE(first->SetMdsId(0x1111));
  ASSERT_TRUE(second->SetMdsId(0x2222));
  uint64_t id = 0;
  ASSERT_TRUE(first->GetMdsId(&id));
  EXPECT_EQ(id, 0x1111u);
  EXPECT_TRUE(release_(first));
  EXPECT_TRUE(release_(second));
}

TEST_F(LoadedLibrary, ReleaseOfNullIsRefused) { EXPECT_FALSE(release_(nullptr)); }

// The host follows the calling order up to Start but releases without Stop:
// the library stops the model itself, so no worker runs on freed memory.
TEST_F(LoadedLibrary, ReleaseOfAStartedModelStopsItFirst) {
  IPluginModel2* model = create_();
  ASSERT_NE(model, nullptr);
  ASSERT_TRUE(model->Start());
  // TearDown unloads the library right after this, so a worker still running would lose its code
  // as well as its model.
  EXPECT_TRUE(release_(model));
}

// The names of the library's dynamic symbols that `nm -D <filter>` lists,
// without their version ("gai_error@GLIBC_2.2.5" is "gai_error").
std::set<std::string> DynamicSymbols(const std::string& filter) {
  const std::string command =
      "nm -D " + filter + " '" + std::string(ZOCALORIX_LIBRARY_PATH) + "' 2>&1";
  std::set<std::string> names;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  if (pipe == nullptr) return names;
  char line[512];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    // "<address> <type> <name>", or "<type> <name>" for an import.
    char first[64], second[400], third[400];
    const int fields = std::sscanf(line, "%63s %399s %399s", first, second, third);
    std::string name = fields == 3 ? third : fields == 2 ? second : "";
    name = name.substr(0, name.find('@'));
    if (!name.empty()) names.insert(name);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return names;
}

TEST(LibrarySymbols, ExportsExactlyTheTwoFactoryFunctions) {
  EXPECT_EQ(DynamicSymbols("--defined-only"),
            (std::set<std::string>{"CreatePluginModel", "ReleasePluginModel"}));
}

// gai_suspend with a time-out can leave its waiter's entry, which lives on
// the waiter's stack, linked to a request that glibc's thread finishes just
// then; the library looks at its requests with gai_error instead.
TEST(LibrarySymbols, ImportsNoGaiSuspend) {
  const std::set<std::string> imports = DynamicSymbols("--undefined-only");
  EXPECT_THAT(imports, ::testing::Contains("freeaddrinfo")) << "the import list was not read";
  EXPECT_THAT(imports, ::testing::Not(::testing::Contains("gai_suspend")));
}

}  // namespace
