// SPDX-License-Identifier: Apache-2.0
// The host records built from descriptors: fields, payloads by kind, the
// text fill rule, and their release.
#include "properties/property_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "properties/prop_server_port.h"
#include "properties/prop_text_edit.h"
#include "properties/property_check_box.h"
#include "properties/property_combo_box.h"
#include "properties/property_line_edit.h"
#include "properties/property_radio.h"
#include "properties/property_slider.h"

namespace {

// Owns one record array for the length of a test.
class Records {
 public:
  // Builds host records from lists of property descriptors and reads them back the way a host
  // would, through the kind code and an untyped payload. Records is a small owner: it calls Build
  // for the list and hands the array to Free with the same count when the test ends. The tests
  // fill a list, build once, and then check the payloads, cast to the struct that goes with the
  // kind. A record's index is its descriptor's position in the list.
  explicit Records(const PropertyRecords::PropertyList& list)
      : records_(PropertyRecords::Build(list)), count_(static_cast<uint32_t>(list.size())) {}
  ~Records() { PropertyRecords::Free(records_, count_); }
  PropertyRecord& operator[](size_t i) { return records_[i]; }
  PropertyRecord* get() { return records_; }

 private:
  PropertyRecord* records_;
  uint32_t count_;
};

// Whether `field` holds exactly `text`, then only NUL bytes to its end.
bool FieldHolds(const char* field, size_t size, const std::string& text) {
  // A text as long as the field is refused, since no byte would be left for the NUL: a 65-byte
  // field holds at most 64 characters.
  if (text.size() >= size || std::memcmp(field, text.data(), text.size()) != 0) return false;
  for (size_t i = text.size(); i < size; ++i) {
    if (field[i] != '\0') return false;
  }
  return true;
}

TEST(PropertyRecordTest, EveryKindGetsItsPayload) {
  PropertyRecords::PropertyList list;
  auto box = std::make_unique<CPropertyCheckBox>();
  box->SetChecked(true);
  list.push_back(std::move(box));

  auto edit = std::make_unique<CPropertyLineEdit>();
  edit->SetMaxLength(64);
  edit->SetHostOption(0);
  edit->SetText("admin");
  edit->SetDigitsOnly(1);
  edit->SetPassword(1);
  list.push_back(std::move(edit));

  auto combo = std::make_unique<CPropertyComboBox>();
  combo->SetItems({{"v1", "Shown 1"}, {"v2", "Shown 2"}});
  // The second item, so the record cannot pass by simply showing the first, which SetItems
  // selects.
  combo->SetSelection("v2");
  list.push_back(std::move(combo));

  auto slider = std::make_unique<CPropertySlider>();
  slider->SetValue(3);
  slider->SetMaximum(9);
  slider->SetMinimum(-1);
  slider->SetStep(2);
  slider->SetPageStep(4);
  list.push_back(std::move(slider));

  list.push_back(std::make_unique<CPropertyRadio>());

  auto port = std::make_unique<CPropServerPort>();
  port->SetValue(80);
  port->SetMaximum(65535);
  port->SetMinimum(80);
  port->SetStep(1);
  list.push_back(std::move(port));

  auto text = std::make_unique<CPropTextEdit>();
  text->SetMaxLength(300);
  // Fills the descriptor's own limit of 300, which is more than the record's text field can carry.
  text->SetText(std::string(300, 't'));
  list.push_back(std::move(text));

  Records records(list);
  ASSERT_NE(records.get(), nullptr);

  EXPECT_EQ(records[0].kind, kPropertyCheckBox);
  // The check box payload is a single byte, not a struct.
  EXPECT_EQ(*static_cast<uint8_t*>(records[0].payload), 1);

  // The kind is asserted before the cast: payload has no type of its own, and reading it as the
  // wrong struct would give meaningless fields.
  ASSERT_EQ(records[1].kind, kPropertyLineEdit);
  const auto* line = static_cast<const LineEditInfo*>(records[1].payload);
  EXPECT_EQ(line->maxLength, 64u);
  EXPECT_EQ(line->hostOption, 0);
  EXPECT_TRUE(FieldHolds(line->text, sizeof(line->text), "admin"));
  EXPECT_EQ(line->digitsOnly, 1);
  EXPECT_EQ(line->password, 1);

  ASSERT_EQ(records[2].kind, kPropertyComboBox);
  const auto* choice = static_cast<const ChoiceInfo*>(records[2].payload);
  EXPECT_TRUE(FieldHolds(choice->selection, sizeof(choice->selection), "v2"));
  ASSERT_EQ(choice->count, 2u);
  // Descriptor pairs hold the value first and the shown text second; here they are told apart by
  // member name, so a swap would show.
  EXPECT_STREQ(choice->items[0].text, "Shown 1");
  EXPECT_STREQ(choice->items[0].value, "v1");
  EXPECT_STREQ(choice->items[1].text, "Shown 2");
  EXPECT_STREQ(choice->items[1].value, "v2");

  ASSERT_EQ(records[3].kind, kPropertySlider);
  const auto* sliderInfo = static_cast<const SliderInfo*>(records[3].payload);
  EXPECT_EQ(sliderInfo->value, 3);
  EXPECT_EQ(sliderInfo->maximum, 9);
  EXPECT_EQ(sliderInfo->minimum, -1);
  EXPECT_EQ(sliderInfo->step, 2);
  EXPECT_EQ(sliderInfo->pageStep, 4);

  ASSERT_EQ(records[4].kind, kPropertyRadio);
  const auto* empty = static_cast<const ChoiceInfo*>(records[4].payload);
  EXPECT_EQ(empty->count, 0u);
  // A choice without items still has a non-null item array, so a null pointer is not the sign of
  // an empty list; count is.
  EXPECT_NE(empty->items, nullptr);
  EXPECT_TRUE(FieldHolds(empty->selection, sizeof(empty->selection), ""));

  ASSERT_EQ(records[5].kind, kPropertySpinBox);
  const auto* spin = static_cast<const SpinBoxInfo*>(records[5].payload);
  EXPECT_EQ(spin->value, 80);
  EXPECT_EQ(spin->maximum, 65535);
  EXPECT_EQ(spin->minimum, 80);
  EXPECT_EQ(spin->step, 1);

  ASSERT_EQ(records[6].kind, kPropertyTextEdit);
  const auto* textInfo = static_cast<const TextEditInfo*>(records[6].payload);
  // maxLength reports the full 300 although the text beside it is cut to 256, so the two need not
  // agree.
  EXPECT_EQ(textInfo->maxLength, 300u);
  // Reading up to the NUL gives exactly 256 characters, which shows both the cut and the
  // terminator.
  EXPECT_EQ(std::string(textInfo->text), std::string(256, 't'));
}

TEST(PropertyRecordTest, TextsAreCutToTheirFieldsAndPadded) {
  PropertyRecords::PropertyList list;
  auto radio = std::make_unique<CPropertyRadio>();
  // 70 characters are cut to 64 in the 65-byte name field, while the caption's 64 just fit.
  radio->SetName(std::string(70, 'n'));
  radio->SetCaption(std::string(64, 'c'));
  radio->SetHostFlag(7);
  radio->SetItems({{std::string(70, 'v'), std::string(300, 's')}});
  list.push_back(std::move(radio));

  Records records(list);
  ASSERT_NE(records.get(), nullptr);
  EXPECT_TRUE(FieldHolds(records[0].name, 65, std::string(64, 'n')));
  EXPECT_TRUE(FieldHolds(records[0].caption, 65, std::string(64, 'c')));
  EXPECT_EQ(records[0].hostFlag, 7);
  const auto* choice = static_cast<const ChoiceInfo*>(records[0].payload);
  ASSERT_EQ(choice->count, 1u);
  EXPECT_TRUE(FieldHolds(choice->items[0].value, 65, std::string(64, 'v')));
  EXPECT_TRUE(FieldHolds(choice->items[0].text, 257, std::string(256, 's')));
  // The selection is the item's full value, cut to its own, wider field.
  EXPECT_TRUE(FieldHolds(choice->selection, 257, std::string(70, 'v')));
}

TEST(PropertyRecordTest, SelectionNamingNoItemArrivesEmpty) {
  PropertyRecords::PropertyList list;
  auto combo = std::make_unique<CPropertyComboBox>();
  combo->SetItems({{"a", "A"}});
  combo->SetItems({});  // keeps "a" stored, but it names no item now
  list.push_back(std::move(combo));
  Records records(list);
  const auto* choice = static_cast<const ChoiceInfo*>(records[0].payload);
  EXPECT_EQ(choice->count, 0u);
  EXPECT_STREQ(choice->selection, "");
}

// A descriptor of a class the builder does not know, under a known kind
// code, and one under a code outside the host's kinds.
class ForeignProperty : public CMetadataProperty {
 public:
  explicit ForeignProperty(int32_t kind) : kind_(kind) {}
  int32_t GetKind() const override { return kind_; }
  bool Export(ValuePair& out) const override {
    out.first = GetName();
    return false;
  }
  bool Import(const ValuePair&) override { return false; }
  bool Validate(const ValuePair&) const override { return false; }
  std::unique_ptr<CMetadataProperty> Clone() const override {
    return std::make_unique<ForeignProperty>(kind_);
  }
  void Revert(ValuePair&) const override {}

 private:
  int32_t kind_;
};

TEST(PropertyRecordTest, ForeignClassesGetZeroedOrNoPayload) {
  PropertyRecords::PropertyList list;
  // The kind code says radio, but the class is not one the builder can read. The host still gets a
  // valid ChoiceInfo with count 0, so its cast by kind holds.
  list.push_back(std::make_unique<ForeignProperty>(kPropertyRadio));
  // For a code outside the known kinds there is no struct to choose, so the payload is null.
  list.push_back(std::make_unique<ForeignProperty>(42));
  Records records(list);
  ASSERT_NE(records.get(), nullptr);
  const auto* choice = static_cast<const ChoiceInfo*>(records[0].payload);
  ASSERT_NE(choice, nullptr);
  EXPECT_EQ(choice->count, 0u);
  EXPECT_NE(choice->items, nullptr);
  EXPECT_EQ(records[1].kind, 42);
  EXPECT_EQ(records[1].payload, nullptr);
}

TEST(PropertyRecordTest, EmptyListGivesAValidEmptyArray) {
  PropertyRecords::PropertyList list;
  PropertyRecord* records = PropertyRecords::Build(list);
  EXPECT_NE(records, nullptr);
  // The array is non-null even with no records, so it is released like any other, with its count
  // of 0.
  PropertyRecords::Free(records, 0);
  PropertyRecords::Free(nullptr, 3);  // nothing to release
}

}  // namespace
