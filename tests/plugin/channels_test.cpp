// SPDX-License-Identifier: Apache-2.0
// The channel tree as a host sees it through IPluginModel2: adding, finding,
// changing, listing and removing channels, the console lines, and the
// channel values with their checks against the source's templates.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "properties/property_line_edit.h"
#include "properties/property_radio.h"
#include "properties/property_spin_box.h"
#include "support/host_values.h"
#include "support/inert_model.h"
#include "sysutils/text_field.h"

namespace {

constexpr char kSource[] = "SRC";

// A model whose source "SRC" has three templates: a line edit of at most 4
// bytes ("abcd"), a radio group (a, b; "a" selected) and a fresh spin box,
// whose value cannot be exported.
class TemplateModel : public InertModel {
 public:
  TemplateModel() {
    SysUtils::ScopedLock guard(&modelLock_);
    PropertyList& templates = SourceTemplates(kSource);
    auto edit = std::make_unique<CPropertyLineEdit>();
    edit->SetName("Name");
    edit->SetMaxLength(4);
    edit->SetText("abcd");
    templates.push_back(std::move(edit));
    auto radio = std::make_unique<CPropertyRadio>();
    radio->SetName("Mode");
    radio->SetItems({{"a", "A"}, {"b", "B"}});
    templates.push_back(std::move(radio));
    auto spin = std::make_unique<CPropertySpinBox>();
    spin->SetName("Spin");
    templates.push_back(std::move(spin));
  }
  // The values of the channel found anywhere in the tree (which the host
  // can read for root channels only).
  ValuePairs ValuesAnywhere(uint64_t id) {
    SysUtils::ScopedLock guard(&modelLock_);
    const CMetadataChannel* channel = FindChannel(id);
    return channel != nullptr ? channel->Values() : ValuePairs{};
  }
};

using Pairs = ValuePairs;

class ChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override { host_ = &model_; }

  // Runs `action` and returns what it printed on standard output.
  template <typename Action>
  std::string Printed(Action action) {
    ::testing::internal::CaptureStdout();
    action();
    return ::testing::internal::GetCapturedStdout();
  }

  std::vector<uint64_t> Ids(uint64_t parent) {
    int32_t count = -1;
    EXPECT_TRUE(host_->GetChannelCount(parent, &count));
    std::vector<uint64_t> ids;
    for (int32_t i = 0; i < count; ++i) {
      uint64_t id = 0;
      EXPECT_TRUE(host_->GetChannelId(parent, static_cast<uint32_t>(i), &id));
      ids.push_back(id);
    }
    return ids;
  }

  std::string Source(uint64_t id) {
    char source[65];
    std::memset(source, 'x', sizeof(source));
    if (!host_->GetChannelSource(id, source)) return "<none>";
    return source;
  }

  Pairs Values(uint64_t id) { return ReadChannelValues(host_, id); }
  bool SetValues(uint64_t id, const Pairs& pairs) { return WriteChannelValues(host_, id, pairs); }

  TemplateModel model_;
  IPluginModel2* host_ = nullptr;
};

TEST_F(ChannelsTest, RootAddPrintsTheSizeAndADuplicateIsReported) {
  EXPECT_EQ(Printed([&] { EXPECT_TRUE(host_->AddChannel(0, 5, kSource)); }),
            "[MDS Channel]:[0] CID: [5] Size:[1]\n");
  EXPECT_EQ(Printed([&] { EXPECT_TRUE(host_->AddChannel(0, 5, "OTHER")); }),
            "[MDS Channel] CID: [5] already exists\n");
  EXPECT_EQ(Ids(0), std::vector<uint64_t>{5});
  EXPECT_EQ(Source(5), kSource);  // the duplicate changed nothing
  EXPECT_EQ(Printed([&] { EXPECT_TRUE(host_->AddChannel(0, 0xAB, kSource)); }),
            "[MDS Channel]:[0] CID: [AB] Size:[2]\n");
}

TEST_F(ChannelsTest, ConsoleLinesShowFullIdsInUpperCaseHex) {
  ASSERT_TRUE(host_->SetMdsId(0xABCDEF0123456789ull));
  EXPECT_EQ(Printed([&] { host_->AddChannel(0xABCDEF0123456789ull, 0xFEDCBA9876543210ull, ""); }),
            "[MDS Channel]:[ABCDEF0123456789] CID: [FEDCBA9876543210] Size:[1]\n");
  EXPECT_EQ(Printed([&] { host_->AddChannel(0xABCDEF0123456789ull, 0xFEDCBA9876543210ull, ""); }),
            "[MDS Channel] CID: [FEDCBA9876543210] already exists\n");
  // With a non-zero MdsId, 0 names no parent.
  EXPECT_FALSE(host_->AddChannel(0, 1, kSource));
}

TEST_F(ChannelsTest, NestedChannelsLiveInTheirParentsList) {
  ASSERT_TRUE(host_->AddChannel(0, 5, kSource));
  EXPECT_EQ(Printed([&] { EXPECT_TRUE(host_->AddChannel(5, 7, "CHILD")); }),
            "[MDS Channel]:[5] CID: [7] Size:[1]\n");
  ASSERT_TRUE(host_->AddChannel(7, 9, "GRANDCHILD"));

  EXPECT_EQ(Ids(0), std::vector<uint64_t>{5});
  EXPECT_EQ(Ids(5), std::vector<uint64_t>{7});
  EXPECT_EQ(Ids(7), std::vector<uint64_t>{9});
  EXPECT_EQ(Source(7), "CHILD");
  EXPECT_EQ(Source(9), "GRANDCHILD");
  int32_t index = -1;
  EXPECT_TRUE(host_->GetChannelIndex(7, 9, &index));
  EXPECT_EQ(index, 0);

  ASSERT_TRUE(host_->SetChannelEnabled(9, 0));
  uint8_t enabled = 1;
  EXPECT_TRUE(host_->GetChannelEnabled(9, &enabled));
  EXPECT_EQ(enabled, 0);
  EXPECT_TRUE(host_->GetChannelEnabled(7, &enabled));
  EXPECT_EQ(enabled, 1);

  // Removing 7 takes its subtree with it.
  EXPECT_TRUE(host_->RemoveChannel(5, 7));
  EXPECT_EQ(Ids(5), std::vector<uint64_t>{});
  EXPECT_FALSE(host_->SetChannelId(5, 0, 8));
  EXPECT_EQ(Source(9), "<none>");
  int32_t count = -1;
  EXPECT_FALSE(host_->GetChannelCount(7, &count));
  EXPECT_EQ(count, 0);
}

TEST_F(ChannelsTest, SearchIsDepthFirstParentBeforeChildren) {
  // Ids are unique per list only: 2 exists as a child of 1 and at the root.
  ASSERT_TRUE(host_->AddChannel(0, 1, "ONE"));
  ASSERT_TRUE(host_->AddChannel(1, 2, "CHILD OF ONE"));
  ASSERT_TRUE(host_->AddChannel(0, 2, "ROOT TWO"));
  EXPECT_EQ(Source(2), "CHILD OF ONE");
  EXPECT_EQ(Ids(0), (std::vector<uint64_t>{1, 2}));
  // A parent id is looked up the same way.
  ASSERT_TRUE(host_->AddChannel(2, 3, "UNDER FIRST TWO"));
  EXPECT_EQ(Ids(2), std::vector<uint64_t>{3});
}

TEST_F(ChannelsTest, UnknownParentsAndChannelsFailWithoutChanges) {
  ASSERT_TRUE(host_->AddChannel(0, 1, kSource));
  int32_t count = 77;
  EXPECT_FALSE(host_->GetChannelCount(99, &count));
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(host_->AddChannel(99, 2, kSource));
  EXPECT_FALSE(host_->RemoveChannel(99, 1));
  EXPECT_FALSE(host_->RemoveChannel(0, 99));
  int32_t index = 77;
  EXPECT_FALSE(host_->GetChannelIndex(0, 99, &index));
  EXPECT_FALSE(host_->GetChannelIndex(99, 1, &index));
  EXPECT_EQ(index, 77);
  uint64_t id = 77;
  EXPECT_FALSE(host_->GetChannelId(0, 1, &id));
  EXPECT_FALSE(host_->GetChannelId(99, 0, &id));
  EXPECT_EQ(id, 77u);
  EXPECT_FALSE(host_->SetChannelId(0, 1, 5));
  EXPECT_FALSE(host_->SetChannelSource(99, "X"));
  uint8_t enabled = 77;
  EXPECT_FALSE(host_->GetChannelEnabled(99, &enabled));
  EXPECT_EQ(enabled, 77);
  EXPECT_FALSE(host_->SetChannelEnabled(99, 0));
  EXPECT_EQ(Ids(0), std::vector<uint64_t>{1});
}

TEST_F(ChannelsTest, NullOutPointersAreRefused) {
  ASSERT_TRUE(host_->AddChannel(0, 1, kSource));
  EXPECT_FALSE(host_->GetChannelCount(0, nullptr));
  EXPECT_FALSE(host_->GetChannelIndex(0, 1, nullptr));
  EXPECT_FALSE(host_->GetChannelId(0, 0, nullptr));
  EXPECT_FALSE(host_->GetChannelSource(1, nullptr));
  EXPECT_FALSE(host_->GetChannelEnabled(1, nullptr));
  EXPECT_FALSE(host_->GetChannelPropertyCount(1, nullptr));
  EXPECT_FALSE(host_->GetChannelPropertyValues(1, nullptr, 1));
  EXPECT_FALSE(host_->SetChannelPropertyValues(1, nullptr, 1));
  EXPECT_EQ(Values(1).size(), 3u);  // nothing changed
  // A null source text cannot be read: refused, and nothing changes.
  EXPECT_FALSE(host_->AddChannel(0, 2, nullptr));
  EXPECT_EQ(Ids(0), std::vector<uint64_t>{1});
  EXPECT_FALSE(host_->SetChannelSource(1, nullptr));
  EXPECT_EQ(Source(1), kSource);
  // The empty text stays what it was: a channel without a source, and a
  // source change that keeps the old one.
  EXPECT_TRUE(host_->AddChannel(0, 3, ""));
  EXPECT_EQ(Source(3), "");
  EXPECT_TRUE(host_->SetChannelSource(1, ""));
  EXPECT_EQ(Source(1), kSource);
}

TEST_F(ChannelsTest, RemovalFromTheMiddleKeepsTheOrder) {
  for (uint64_t id : {1, 2, 3, 4}) ASSERT_TRUE(host_->AddChannel(0, id, kSource));
  EXPECT_TRUE(host_->RemoveChannel(0, 2));
  EXPECT_EQ(Ids(0), (std::vector<uint64_t>{1, 3, 4}));
  int32_t index = -1;
  EXPECT_TRUE(host_->GetChannelIndex(0, 4, &index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(host_->RemoveChannel(0, 2));
}

TEST_F(ChannelsTest, SetChannelIdRenamesWithoutAUniquenessCheck) {
  ASSERT_TRUE(host_->AddChannel(0, 1, "FIRST"));
  ASSERT_TRUE(host_->AddChannel(0, 2, "SECOND"));
  EXPECT_TRUE(host_->SetChannelId(0, 1, 1));
  EXPECT_EQ(Ids(0), (std::vector<uint64_t>{1, 1}));
  EXPECT_EQ(Source(1), "FIRST");
  // Both root channels with the id get the values; the count is the last's.
  ASSERT_TRUE(host_->SetChannelSource(1, "SRC"));
  EXPECT_TRUE(SetValues(1, {{"Name", "zz"}}));
  EXPECT_EQ(Values(1), (Pairs{{"Name", "zz"}}));
}

TEST_F(ChannelsTest, EmptySourceGivesNoValuesAndKeepsOldSourceOnEmptySet) {
  ASSERT_TRUE(host_->AddChannel(0, 1, ""));
  EXPECT_EQ(Source(1), "");
  EXPECT_EQ(Values(1), Pairs{});
  ASSERT_TRUE(host_->AddChannel(0, 2, kSource));
  EXPECT_TRUE(host_->SetChannelSource(2, ""));
  EXPECT_EQ(Source(2), kSource);
  EXPECT_TRUE(host_->SetChannelSource(2, "NEW"));
  EXPECT_EQ(Source(2), "NEW");

  SourcePropertyGroup* groups = nullptr;
  int32_t count = 0;
  ASSERT_TRUE(host_->GetSourceProperties(&groups, &count));
  ASSERT_EQ(count, 2);  // "" (created by the add) sorts before "SRC"
  EXPECT_STREQ(groups[0].source, "");
  EXPECT_EQ(groups[0].count, 0u);
  EXPECT_STREQ(groups[1].source, kSource);
  EXPECT_TRUE(host_->FreeSourceProperties(&groups, count));
}

TEST_F(ChannelsTest, NewChannelTakesTheTemplateValuesInOrder) {
  ASSERT_TRUE(host_->AddChannel(0, 1, kSource));
  // The spin box cannot export its value: its text is empty.
  EXPECT_EQ(Values(1), (Pairs{{"Name", "abcd"}, {"Mode", "a"}, {"Spin", ""}}));
  uint8_t enabled = 0;
  ASSERT_TRUE(host_->GetChannelEnabled(1, &enabled));
  EXPECT_EQ(enabled, 1);
}

TEST_F(ChannelsTest, SetValuesRestoresRefusedOnesAndKeepsUnknownPairs) {
  ASSERT_TRUE(host_->AddChannel(0, 1, kSource));
  EXPECT_FALSE(SetValues(1, {{"Name", "ok"}, {"Mode", "c"}, {"Extra", "kept as is"}}));
  // "Spin" was left out of the call and is gone.
  EXPECT_EQ(Values(1), (Pairs{{"Name", "ok"}, {"Mode", "a"}, {"Extra", "kept as is"}}));

  EXPECT_FALSE(SetValues(1, {{"Name", "toolong"}, {"Mode", "b"}}));
  EXPECT_EQ(Values(1), (Pairs{{"Name", "abcd"}, {"Mode", "b"}}));

  EXPECT_TRUE(SetValues(1, {{"Mode", "b"}, {"Unknown", "x"}}));
  EXPECT_TRUE(SetValues(1, {}));
  EXPECT_EQ(Values(1), Pairs{});
}

TEST_F(ChannelsTest, ValueOperationsReachRootChannelsOnly) {
  ASSERT_TRUE(host_->AddChannel(0, 1, kSource));
  ASSERT_TRUE(host_->AddChannel(1, 2, kSource));
  EXPECT_TRUE(SetValues(2, {{"Name", "x"}}));  // changes nothing
  int32_t count = 77;
  EXPECT_TRUE(host_->GetChannelPropertyCount(2, &count));
  EXPECT_EQ(count, 77);
  NameValue record{};
  EXPECT_FALSE(host_->GetChannelPropertyValues(2, &record, 1));
  EXPECT_FALSE(host_->GetChannelPropertyValues(99, &record, 1));
  EXPECT_EQ(model_.ValuesAnywhere(2), (ValuePairs{{"Name", "abcd"}, {"Mode", "a"}, {"Spin", ""}}));
}

TEST_F(ChannelsTest, ReadingMoreValuesThanExistWritesOnlyThoseAndFails) {
  ASSERT_TRUE(host_->AddChannel(0, 1, kSource));
  NameValue records[5];
  std::memset(records, 'z', sizeof(records));
  EXPECT_FALSE(host_->GetChannelPropertyValues(1, records, 5));
  EXPECT_STREQ(records[2].name, "Spin");
  EXPECT_EQ(records[3].name[0], 'z');  // untouched
  EXPECT_TRUE(host_->GetChannelPropertyValues(1, records, 2));
  EXPECT_TRUE(host_->GetChannelPropertyValues(1, nullptr, 0));
}

TEST_F(ChannelsTest, IncomingFieldsWithoutNulAreReadWithinTheirBounds) {
  ASSERT_TRUE(host_->AddChannel(0, 1, kSource));
  NameValue records[2];
  std::memset(records, 'n', sizeof(records));  // no NUL anywhere
  TextField::Copy(records[1].name, "Name");
  EXPECT_FALSE(host_->SetChannelPropertyValues(1, records, 2));
  const Pairs values = Values(1);
  ASSERT_EQ(values.size(), 2u);
  // The unknown 65-byte name is kept (and handed out cut to 64 bytes).
  EXPECT_EQ(values[0].first, std::string(64, 'n'));
  EXPECT_EQ(values[0].second, std::string(256, 'n'));
  // The 257-byte value exceeds the template's 4 bytes and is restored.
  EXPECT_EQ(values[1], (std::pair<std::string, std::string>("Name", "abcd")));
}

}  // namespace
