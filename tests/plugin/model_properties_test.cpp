// SPDX-License-Identifier: Apache-2.0
// The model's property operations as a host sees them: the description
// arrays and their release, and reading and setting the model's values.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "properties/property_check_box.h"
#include "properties/property_line_edit.h"
#include "properties/property_radio.h"
#include "properties/property_spin_box.h"
#include "support/host_values.h"
#include "support/inert_model.h"

namespace {

// A model without descriptors unless a test adds some.
class PropertyModel : public InertModel {
 public:
  // Appends under modelLock_, the lock that AddTemplate also takes. The order of calls matters to
  // the tests: records and exported values are expected in the order in which the descriptors were
  // added.
  void AddProperty(std::unique_ptr<CMetadataProperty> property) {
    SysUtils::ScopedLock guard(&modelLock_);
    properties_.push_back(std::move(property));
  }
  // Files the descriptor under its source. Repeated calls with one source add to the same group,
  // behind the descriptors already there.
  void AddTemplate(const std::string& source, std::unique_ptr<CMetadataProperty> property) {
    SysUtils::ScopedLock guard(&modelLock_);
    SourceTemplates(source).push_back(std::move(property));
  }
};

// The text may be longer than maxLength: setting it is not checked here, and a test uses nine
// bytes against the default of 8 to get a descriptor whose export fails.
std::unique_ptr<CPropertyLineEdit> Edit(const std::string& name, const std::string& text,
                                        uint32_t maxLength = 8) {
  auto edit = std::make_unique<CPropertyLineEdit>();
  edit->SetName(name);
  edit->SetMaxLength(maxLength);
  edit->SetText(text);
  return edit;
}

// The range is fixed at 0 to 10, so 3 is a valid value and 11 gives a descriptor that cannot be
// exported.
std::unique_ptr<CPropertySpinBox> Spin(const std::string& name, int64_t value) {
  auto spin = std::make_unique<CPropertySpinBox>();
  spin->SetName(name);
  spin->SetMinimum(0);
  spin->SetMaximum(10);
  spin->SetValue(value);
  return spin;
}

using Pairs = ValuePairs;

// Tests prepare descriptors on model_ and then act through host_, the interface pointer to the
// same object, so the calls go through the virtual table as a host's would.
class ModelPropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override { host_ = &model_; }

  Pairs Values() { return ReadModelValues(host_); }
  bool Set(const Pairs& pairs) { return WriteModelValues(host_, pairs); }

  PropertyModel model_;
  IPluginModel2* host_ = nullptr;
};

TEST_F(ModelPropertiesTest, NoDescriptorsGiveAnEmptyArrayThatFreesCleanly) {
  PropertyRecord* records = nullptr;
  // Starting at -1 shows that the call itself wrote the zero.
  int32_t count = -1;
  ASSERT_TRUE(host_->GetProperties(&records, &count));
  EXPECT_EQ(count, 0);
  // Even an empty result is a real array, which the caller has to give back with a count of 0; the
  // release then clears the caller's pointer.
  EXPECT_NE(records, nullptr);
  EXPECT_TRUE(host_->FreeProperties(&records, 0));
  EXPECT_EQ(records, nullptr);

  SourcePropertyGroup* groups = nullptr;
  ASSERT_TRUE(host_->GetSourceProperties(&groups, &count));
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(host_->FreeSourceProperties(&groups, 0));
  EXPECT_EQ(groups, nullptr);
  EXPECT_EQ(Values(), Pairs{});
}

TEST_F(ModelPropertiesTest, RecordsFollowTheDescriptorsInOrder) {
  model_.AddProperty(Edit("Host", "h"));
  model_.AddProperty(Spin("Count", 3));
  auto radio = std::make_unique<CPropertyRadio>();
  radio->SetName("Mode");
  radio->SetItems({{"a", "A"}, {"b", "B"}});
  model_.AddProperty(std::move(radio));

  PropertyRecord* records = nullptr;
  int32_t count = -1;
  ASSERT_TRUE(host_->GetProperties(&records, &count));
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(records[0].name, "Host");
  EXPECT_EQ(records[0].kind, kPropertyLineEdit);
  EXPECT_STREQ(static_cast<LineEditInfo*>(records[0].payload)->text, "h");
  EXPECT_STREQ(records[1].name, "Count");
  EXPECT_EQ(static_cast<SpinBoxInfo*>(records[1].payload)->value, 3);
  EXPECT_EQ(records[2].kind, kPropertyRadio);
  EXPECT_EQ(static_cast<ChoiceInfo*>(records[2].payload)->count, 2u);
  // Two arrays handed out at once are independent.
  PropertyRecord* second = nullptr;
  ASSERT_TRUE(host_->GetProperties(&second, &count));
  EXPECT_NE(second, records);
  // Each array is released with the count it was handed out with. The second one is still
  // outstanding here and needs its own release.
  EXPECT_TRUE(host_->FreeProperties(&records, 3));
  EXPECT_EQ(records, nullptr);
  EXPECT_TRUE(host_->FreeProperties(&second, 3));
}

TEST_F(ModelPropertiesTest, SourceGroupsComeInByteOrderOfTheirSource) {
  // Added in the opposite of the expected order, so the groups cannot pass by keeping insertion
  // order. The two B-source templates share one group and stay in the order they were added.
  model_.AddTemplate("b-source", Edit("B1", "1"));
  model_.AddTemplate("B-source", Edit("Upper1", "1"));
  model_.AddTemplate("B-source", std::make_unique<CPropertyCheckBox>());
  model_.AddProperty(Edit("NotATemplate", ""));

  SourcePropertyGroup* groups = nullptr;
  int32_t count = -1;
  ASSERT_TRUE(host_->GetSourceProperties(&groups, &count));
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(groups[0].source, "B-source");  // 'B' sorts before 'b'
  ASSERT_EQ(groups[0].count, 2u);
  EXPECT_STREQ(groups[0].records[0].name, "Upper1");
  EXPECT_EQ(groups[0].records[1].kind, kPropertyCheckBox);
  EXPECT_STREQ(groups[1].source, "b-source");
  ASSERT_EQ(groups[1].count, 1u);
  EXPECT_STREQ(groups[1].records[0].name, "B1");
  EXPECT_TRUE(host_->FreeSourceProperties(&groups, count));
  EXPECT_EQ(groups, nullptr);
}

TEST_F(ModelPropertiesTest, ValuesAreExportedAndAFailedExportIsEmpty) {
  model_.AddProperty(Edit("Host", "h"));
  model_.AddProperty(Spin("Count", 3));
  model_.AddProperty(Spin("Broken", 11));         // above its maximum
  model_.AddProperty(Edit("Long", "123456789"));  // over its 8 bytes
  // A descriptor that fails to export keeps its place with an empty text, so the pairs still line
  // up with the descriptors.
  EXPECT_EQ(Values(), (Pairs{{"Host", "h"}, {"Count", "3"}, {"Broken", ""}, {"Long", ""}}));
}

TEST_F(ModelPropertiesTest, SetAppliesAcceptedValuesAndReportsRefusedOnes) {
  model_.AddProperty(Edit("Host", "h"));
  model_.AddProperty(Spin("Count", 3));
  // A name that no descriptor has is skipped and does not make the call fail.
  EXPECT_TRUE(Set({{"Host", "new"}, {"Nobody", "x"}}));
  // The call is not all or nothing: 11 is over the maximum of 10, so Count stays 3 and the result
  // is false, yet Host, which comes after it, is still stored.
  EXPECT_FALSE(Set({{"Count", "11"}, {"Host", "newer"}}));
  EXPECT_EQ(Values(), (Pairs{{"Host", "newer"}, {"Count", "3"}}));
  EXPECT_TRUE(Set({}));
  // Names match whole and case-sensitively.
  EXPECT_TRUE(Set({{"host", "lower"}, {"Hos", "short"}}));
  EXPECT_EQ(Values()[0].second, "newer");
}

TEST_F(ModelPropertiesTest, NullArraysAndOutPointersAreRefused) {
  model_.AddProperty(Edit("Host", "h"));
  // A null array is refused only when the count says there is something to read; with a count of 0
  // it is an empty request and succeeds.
  EXPECT_FALSE(host_->SetPropertyValues(nullptr, 1));
  EXPECT_TRUE(host_->SetPropertyValues(nullptr, 0));
  EXPECT_FALSE(host_->GetPropertyValues(nullptr));
  EXPECT_FALSE(host_->GetPropertyValueCount(nullptr));
  int32_t count = 0;
  PropertyRecord* records = nullptr;
  EXPECT_FALSE(host_->GetProperties(nullptr, &count));
  EXPECT_FALSE(host_->GetProperties(&records, nullptr));
  EXPECT_FALSE(host_->FreeProperties(nullptr, 1));
  SourcePropertyGroup* groups = nullptr;
  EXPECT_FALSE(host_->GetSourceProperties(nullptr, &count));
  EXPECT_FALSE(host_->GetSourceProperties(&groups, nullptr));
  EXPECT_FALSE(host_->FreeSourceProperties(nullptr, 1));
  EXPECT_EQ(Values(), (Pairs{{"Host", "h"}}));
}

TEST_F(ModelPropertiesTest, IncomingFieldsWithoutNulAreReadWithinTheirBounds) {
  // The name is 65 bytes so that it matches an incoming name field read to its end, and the limit
  // of 300 leaves room for the whole value, so the descriptor's own limit does not shorten it.
  model_.AddProperty(Edit(std::string(65, 'n'), "old", 300));
  NameValue record;
  std::memset(&record, 'n', sizeof(record));  // no NUL in either field
  EXPECT_TRUE(host_->SetPropertyValues(&record, 1));
  PropertyRecord* records = nullptr;
  int32_t count = 0;
  ASSERT_TRUE(host_->GetProperties(&records, &count));
  // The value stops at 256 bytes, the bound of its field. Had the name been read shorter or longer
  // than 65 bytes, no descriptor would match and the text would still be "old".
  EXPECT_EQ(std::string(static_cast<LineEditInfo*>(records[0].payload)->text),
            std::string(256, 'n'));
  host_->FreeProperties(&records, count);
}

// ApplyPropertyValues is the base's own check, not reachable by the host.
TEST_F(ModelPropertiesTest, ApplyChecksWithoutStoring) {
  model_.AddProperty(Edit("Host", "h"));
  model_.AddProperty(Spin("Count", 3));
  EXPECT_TRUE(model_.ApplyPropertyValues({}));
  // Host would be accepted and Other matches no descriptor, so the check passes; the 99 is never
  // held against a range.
  EXPECT_TRUE(model_.ApplyPropertyValues({{"Host", "x"}, {"Other", "99"}}));
  EXPECT_FALSE(model_.ApplyPropertyValues({{"Count", "11"}, {"Host", "y"}}));
  // Neither x from the accepted list nor y from the refused one was stored.
  EXPECT_EQ(Values(), (Pairs{{"Host", "h"}, {"Count", "3"}}));
}

}  // namespace
