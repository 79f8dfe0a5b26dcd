// SPDX-License-Identifier: Apache-2.0
// The thermal model's two settings pages as a host sees them: the server
// page through GetProperties and GetPropertyValues, the channel page of
// "ID_ZOCALORIX_CH" through GetSourceProperties and new channels.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/host_values.h"
#include "thermal/metadata_model_zocalorix.h"

namespace {

constexpr char kChannelType[] = "ID_ZOCALORIX_CH";

// Holds just what differs from one line edit to the next. The host flag, host option and
// digits-only values are the same for each line edit here, so ExpectLineEdit checks them against
// constants.
struct LineEditExpectation {
  const char* name;
  const char* caption;
  uint32_t maxLength;
  const char* text;
  int32_t password;
};

// The kind is asserted before the cast because the payload is untyped and only the kind tells
// which struct it points to. A failed ASSERT leaves this helper alone, not the test that called
// it, so the next record is still compared; the case name in each message tells the records apart.
void ExpectLineEdit(const PropertyRecord& record, const LineEditExpectation& e) {
  EXPECT_STREQ(record.name, e.name);
  EXPECT_STREQ(record.caption, e.caption) << "case: " << e.name;
  EXPECT_EQ(record.hostFlag, 1) << "case: " << e.name;
  ASSERT_EQ(record.kind, kPropertyLineEdit) << "case: " << e.name;
  const auto* info = static_cast<const LineEditInfo*>(record.payload);
  EXPECT_EQ(info->maxLength, e.maxLength) << "case: " << e.name;
  EXPECT_EQ(info->hostOption, 0) << "case: " << e.name;
  EXPECT_STREQ(info->text, e.text) << "case: " << e.name;
  EXPECT_EQ(info->digitsOnly, 0) << "case: " << e.name;
  EXPECT_EQ(info->password, e.password) << "case: " << e.name;
}

using Pairs = ValuePairs;

// Each test gets a fresh model, so a value written in one test can't show up in another. Calls go
// through the interface pointer, the way a host makes them.
class ThermalPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = std::make_unique<CMetadataModelZoCalorix>();
    host_ = model_.get();
  }

  std::unique_ptr<CMetadataModelZoCalorix> model_;
  // Not an owner: it points into model_ and is valid only as long as that lives.
  IPluginModel2* host_ = nullptr;
};

TEST_F(ThermalPagesTest, ServerPageRecordByRecord) {
  PropertyRecord* records = nullptr;
  // Starts at -1 so that a call which returns true without storing a count fails the next
  // assertion.
  int32_t count = -1;
  ASSERT_TRUE(host_->GetProperties(&records, &count));
  ASSERT_EQ(count, 4);

  ExpectLineEdit(records[0], {"ModelZoCalorixServerIP", "Server IP", 64, "127.0.0.1", 0});

  EXPECT_STREQ(records[1].name, "ModelZoCalorixServerPort");
  EXPECT_STREQ(records[1].caption, "Server HTTP Port");
  EXPECT_EQ(records[1].hostFlag, 1);
  // The spin box is the one record of this page with another payload struct, so it can't go
  // through ExpectLineEdit.
  ASSERT_EQ(records[1].kind, kPropertySpinBox);
  const auto* port = static_cast<const SpinBoxInfo*>(records[1].payload);
  // The default equals the minimum, so the port can be raised from its default but not lowered.
  EXPECT_EQ(port->value, 80);
  EXPECT_EQ(port->maximum, 65535);
  EXPECT_EQ(port->minimum, 80);
  EXPECT_EQ(port->step, 1);

  ExpectLineEdit(records[2], {"ModelZoCalorixServerUsername", "User Name", 64, "admin", 0});
  ExpectLineEdit(records[3], {"ModelZoCalorixServerPassword", "Password", 64, "", 1});
  // Comes last because the records and the payloads reached through them are read up to here. It
  // takes the address of the pointer and the count that GetProperties gave.
  EXPECT_TRUE(host_->FreeProperties(&records, count));
}

TEST_F(ThermalPagesTest, ChannelPageRecordByRecord) {
  SourcePropertyGroup* groups = nullptr;
  int32_t count = -1;
  ASSERT_TRUE(host_->GetSourceProperties(&groups, &count));
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(groups[0].source, kChannelType);
  ASSERT_EQ(groups[0].count, 4u);
  const PropertyRecord* records = groups[0].records;

  ExpectLineEdit(records[0], {"ModelZoCalorixCameraIP", "Camera IP", 255, "", 0});
  // The limit is free text, not a number field: digitsOnly is 0 and only the length is bounded.
  // Text that is no number is dealt with when a transaction is composed.
  ExpectLineEdit(records[1], {"ModelZoCalorixTemperatureUpperLimit", "Temperature Upper Limit", 255,
                              "37.5", 0});
  ExpectLineEdit(records[2], {"ModelZoCalorixExceedUpperLimitKeyword", "Exceed Upper Limit Keyword",
                              32, "exceed_ulimit=1", 0});

  EXPECT_STREQ(records[3].name, "ModelZoCalorixTemperatureScale");
  EXPECT_STREQ(records[3].caption, "Temperature Scale");
  EXPECT_EQ(records[3].hostFlag, 1);
  ASSERT_EQ(records[3].kind, kPropertyRadio);
  const auto* scale = static_cast<const ChoiceInfo*>(records[3].payload);
  // The selection names an item by its value, not by the text shown to the user:
  // "ModelZoCalorixCelsius", not "Celsius". Channel values follow the same rule.
  EXPECT_STREQ(scale->selection, "ModelZoCalorixCelsius");
  ASSERT_EQ(scale->count, 2u);
  EXPECT_STREQ(scale->items[0].text, "Celsius");
  EXPECT_STREQ(scale->items[0].value, "ModelZoCalorixCelsius");
  EXPECT_STREQ(scale->items[1].text, "Fahrenheit");
  EXPECT_STREQ(scale->items[1].value, "ModelZoCalorixFahrenheit");
  EXPECT_TRUE(host_->FreeSourceProperties(&groups, count));
}

TEST_F(ThermalPagesTest, ServerValuesAndTheirChecks) {
  int32_t count = -1;
  ASSERT_TRUE(host_->GetPropertyValueCount(&count));
  ASSERT_EQ(count, 4);
  // GetPropertyValues takes no capacity, so the array must have room for the count asserted above.
  NameValue values[4];
  ASSERT_TRUE(host_->GetPropertyValues(values));
  EXPECT_STREQ(values[0].value, "127.0.0.1");
  EXPECT_STREQ(values[1].value, "80");
  EXPECT_STREQ(values[2].value, "admin");
  EXPECT_STREQ(values[3].name, "ModelZoCalorixServerPassword");
  EXPECT_STREQ(values[3].value, "");

  // 79 is one below the minimum and 65535 is the maximum itself. The write of 80 then puts the
  // default back, which the last read expects.
  EXPECT_FALSE(WriteModelValue(host_, "ModelZoCalorixServerPort", "79"));
  EXPECT_TRUE(WriteModelValue(host_, "ModelZoCalorixServerPort", "65535"));
  EXPECT_TRUE(WriteModelValue(host_, "ModelZoCalorixServerPort", "80"));
  // 65 characters are one more than the field's maximum of 64. The accepted write after it shows
  // that a host name will do as well as an address.
  EXPECT_FALSE(WriteModelValue(host_, "ModelZoCalorixServerIP", std::string(65, 'h')));
  EXPECT_TRUE(WriteModelValue(host_, "ModelZoCalorixServerIP", "thermal.example"));
  EXPECT_FALSE(WriteModelValue(host_, "ModelZoCalorixServerPassword", std::string(65, 'p')));
  // Refused writes leave no trace: the password is still empty, and the server field holds the
  // accepted name.
  ASSERT_TRUE(host_->GetPropertyValues(values));
  EXPECT_STREQ(values[0].value, "thermal.example");
  EXPECT_STREQ(values[1].value, "80");
  EXPECT_STREQ(values[3].value, "");
}

TEST_F(ThermalPagesTest, NewChannelCarriesTheFourDefaultsInOrder) {
  ASSERT_TRUE(host_->AddChannel(0, 1, kChannelType));
  // Comparing the whole list checks the names, the order and that there is no fifth pair.
  EXPECT_EQ(ReadChannelValues(host_, 1),
            (Pairs{{"ModelZoCalorixCameraIP", ""},
                   {"ModelZoCalorixTemperatureUpperLimit", "37.5"},
                   {"ModelZoCalorixExceedUpperLimitKeyword", "exceed_ulimit=1"},
                   {"ModelZoCalorixTemperatureScale", "ModelZoCalorixCelsius"}}));
}

TEST_F(ThermalPagesTest, RefusedChannelValuesFallBackToTheDefaults) {
  ASSERT_TRUE(host_->AddChannel(0, 1, kChannelType));
  // One good pair travels with three bad ones: 256 characters against 255, 33 against 32, and a
  // scale given by its shown text instead of its value. The call reports failure, yet the good
  // address is kept.
  EXPECT_FALSE(WriteChannelValues(host_, 1,
                                  {{"ModelZoCalorixCameraIP", "10.0.0.7"},
                                   {"ModelZoCalorixTemperatureUpperLimit", std::string(256, '9')},
                                   {"ModelZoCalorixExceedUpperLimitKeyword", std::string(33, 'k')},
                                   {"ModelZoCalorixTemperatureScale", "Fahrenheit"}}));
  EXPECT_EQ(ReadChannelValues(host_, 1),
            (Pairs{{"ModelZoCalorixCameraIP", "10.0.0.7"},
                   {"ModelZoCalorixTemperatureUpperLimit", "37.5"},
                   {"ModelZoCalorixExceedUpperLimitKeyword", "exceed_ulimit=1"},
                   {"ModelZoCalorixTemperatureScale", "ModelZoCalorixCelsius"}}));

  EXPECT_TRUE(WriteChannelValues(host_, 1,
                                 {{"ModelZoCalorixExceedUpperLimitKeyword", std::string(32, 'k')},
                                  {"ModelZoCalorixTemperatureScale", "ModelZoCalorixFahrenheit"}}));
  // A write replaces the channel's whole list. The address and the limit were not sent, so they
  // are gone rather than kept or set to defaults; a host that wants to keep a pair must send it
  // again.
  EXPECT_EQ(ReadChannelValues(host_, 1),
            (Pairs{{"ModelZoCalorixExceedUpperLimitKeyword", std::string(32, 'k')},
                   {"ModelZoCalorixTemperatureScale", "ModelZoCalorixFahrenheit"}}));

  // The templates keep their defaults for every later channel.
  ASSERT_TRUE(host_->AddChannel(0, 2, kChannelType));
  // Channel 1 stands at Fahrenheit by now, so a template shared with it would show here. Index 3
  // is the scale's place in a new channel's list.
  EXPECT_EQ(ReadChannelValues(host_, 2)[3].second, "ModelZoCalorixCelsius");
}

}  // namespace
