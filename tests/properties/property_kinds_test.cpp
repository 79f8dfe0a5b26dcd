// SPDX-License-Identifier: Apache-2.0
// The value texts of every descriptor kind: what each accepts, exports,
// stores and restores, and the item lists of the choice kinds.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "properties/prop_server_host.h"
#include "properties/prop_server_ip.h"
#include "properties/prop_server_port.h"
#include "properties/prop_text_edit.h"
#include "properties/property_check_box.h"
#include "properties/property_combo_box.h"
#include "properties/property_line_edit.h"
#include "properties/property_radio.h"
#include "properties/property_slider.h"
#include "properties/property_spin_box.h"
#include "zocalorix/plugin_model.h"

namespace {

using Factory = std::function<std::unique_ptr<CMetadataProperty>()>;

// Runs the property descriptors through their shared CMetadataProperty interface and pins how each
// kind reads, checks and writes its value text. Factories build a fresh descriptor for each row of
// the Validate and Export tables, while the remaining tests work on concrete classes to look at
// stored values. The setters for texts and numbers take values without holding them to the limits,
// so a test can first create an out-of-range state and then see how Export or Revert treats it.
// Export respects the limits; Revert writes whatever is stored.
std::unique_ptr<CMetadataProperty> DigitsOnlyEdit() {
  auto edit = std::make_unique<CPropertyLineEdit>();
  edit->SetDigitsOnly(1);
  return edit;
}

std::unique_ptr<CMetadataProperty> Edit64() {
  auto edit = std::make_unique<CPropertyLineEdit>();
  edit->SetMaxLength(64);
  return edit;
}

std::unique_ptr<CMetadataProperty> ServerIP() {
  auto ip = std::make_unique<CPropServerIP>();
  ip->SetMaxLength(64);
  return ip;
}

std::unique_ptr<CMetadataProperty> Port() {
  auto port = std::make_unique<CPropServerPort>();
  port->SetMinimum(80);
  port->SetMaximum(65535);
  return port;
}

// Limits wider than 1 to 65535 on purpose: 0 and 70000 pass them, so a refusal can only come from
// the class's own port check.
std::unique_ptr<CMetadataProperty> WidePort() {
  auto port = std::make_unique<CPropServerPort>();
  port->SetMinimum(-100);
  port->SetMaximum(100000);
  return port;
}

// A range around 0 replaces the default of 100 to 1000, in which neither 7 nor -10 would be
// accepted.
std::unique_ptr<CMetadataProperty> Spin() {
  auto spin = std::make_unique<CPropertySpinBox>();
  spin->SetMinimum(-10);
  spin->SetMaximum(10);
  return spin;
}

// The range must include 0, because a text without digits reads as 0 and is then checked like a
// number.
std::unique_ptr<CMetadataProperty> Slider() {
  auto slider = std::make_unique<CPropertySlider>();
  slider->SetMinimum(-5);
  slider->SetMaximum(5);
  return slider;
}

std::unique_ptr<CMetadataProperty> CheckBox() { return std::make_unique<CPropertyCheckBox>(); }

// The limit of 4 is there to show that Validate passes it over: the 16 bytes of "longer than four"
// are accepted. In the export table the same kind fails for a text above its limit.
std::unique_ptr<CMetadataProperty> TextEdit() {
  auto edit = std::make_unique<CPropTextEdit>();
  edit->SetMaxLength(4);
  return edit;
}

// SetItems selects the first item by itself, so a descriptor from here already has "a" as its
// selection. Each pair is the stored value first and the shown text second.
template <typename Choice>
std::unique_ptr<CMetadataProperty> TwoItems() {
  auto choice = std::make_unique<Choice>();
  choice->SetItems({{"a", "Shown A"}, {"b", "Shown B"}});
  return choice;
}

template <typename Choice>
std::unique_ptr<CMetadataProperty> NoItems() {
  return std::make_unique<Choice>();
}

struct ValidateCase {
  const char* name;
  Factory make;
  std::string text;
  bool accepted;
};

TEST(PropertyValidateTest, AcceptsExactlyTheTextsOfItsKind) {
  const std::string bytes64(64, 'x');
  // The large numbers are chosen to land in range if cut to 32 bits: 4294967301 is 2^32 + 5,
  // 4294967396 is 2^32 + 100 (the default spin box minimum), and 4294967297 is 2^32 + 1, inside -5
  // to 5. They must be refused, not wrapped. The address with 60 blanks has 67 bytes; its start
  // reads as a valid address with trailing text, so only the limit of 64 refuses it.
  const std::vector<ValidateCase> cases = {
      {"digits-only empty", DigitsOnlyEdit, "", true},
      {"digits-only 0123", DigitsOnlyEdit, "0123", true},
      {"digits-only 12a", DigitsOnlyEdit, "12a", false},
      {"digits-only leading blank", DigitsOnlyEdit, " 12", false},
      {"free line edit takes letters", Edit64, "12a b", true},
      {"line edit 64 bytes", Edit64, bytes64, true},
      {"line edit 65 bytes", Edit64, bytes64 + "x", false},
      {"default line edit 128 bytes", [] { return std::make_unique<CPropertyLineEdit>(); },
       std::string(128, 'y'), true},
      {"default line edit 129 bytes", [] { return std::make_unique<CPropertyLineEdit>(); },
       std::string(129, 'y'), false},
      {"server host is a plain line edit", [] { return std::make_unique<CPropServerHost>(); },
       "not an address", true},
      {"ip localhost", ServerIP, "localhost", true},
      {"ip Localhost", ServerIP, "Localhost", true},
      {"ip LOCALHOST", ServerIP, "LOCALHOST", true},
      {"ip localHost", ServerIP, "localHost", false},
      {"ip 10.0.0.255", ServerIP, "10.0.0.255", true},
      {"ip trailing text ignored", ServerIP, "1.2.3.4x", true},
      {"ip 256.1.1.1", ServerIP, "256.1.1.1", false},
      {"ip three parts", ServerIP, "1.2.3", false},
      {"ip empty", ServerIP, "", false},
      {"ip negative part", ServerIP, "1.2.-3.4", false},
      {"ip part that would wrap to 5", ServerIP, "1.2.3.4294967301", false},
      {"ip over the line-edit limit", ServerIP, "1.2.3.4" + std::string(60, ' '), false},
      {"port 0", Port, "0", false},
      {"port 79", Port, "79", false},
      {"port 65536", Port, "65536", false},
      {"port 80", Port, "80", true},
      {"port 100abc", Port, "100abc", true},
      {"port 65535", Port, "65535", true},
      {"port below 1 within wide limits", WidePort, "0", false},
      {"port above 65535 within wide limits", WidePort, "70000", false},
      {"port 1 within wide limits", WidePort, "1", true},
      {"spin abc", Spin, "abc", false},
      {"spin empty", Spin, "", false},
      {"spin leading blanks", Spin, "  7", true},
      {"spin negative in range", Spin, "-10", true},
      {"spin above maximum", Spin, "11", false},
      {"spin beyond 32 bits", [] { return std::make_unique<CPropertySpinBox>(); }, "4294967396",
       false},
      {"fresh spin box below its minimum 100", [] { return std::make_unique<CPropertySpinBox>(); },
       "99", false},
      {"slider abc reads as 0", Slider, "abc", true},
      {"slider 5", Slider, "5", true},
      {"slider 6", Slider, "6", false},
      {"slider -6", Slider, "-6", false},
      {"slider number beyond 32 bits", Slider, "4294967297", false},
      {"check box true", CheckBox, "true", true},
      {"check box false", CheckBox, "false", true},
      {"check box TRUE", CheckBox, "TRUE", false},
      {"check box 1", CheckBox, "1", false},
      {"check box empty", CheckBox, "", false},
      {"text edit takes any length", TextEdit, "longer than four", true},
      {"combo item value", TwoItems<CPropertyComboBox>, "b", true},
      {"combo shown text is not a value", TwoItems<CPropertyComboBox>, "Shown B", false},
      {"combo without items", NoItems<CPropertyComboBox>, "", false},
      {"radio item value", TwoItems<CPropertyRadio>, "a", true},
      {"radio other case", TwoItems<CPropertyRadio>, "A", false},
      {"radio without items", NoItems<CPropertyRadio>, "", false},
  };
  for (const ValidateCase& c : cases) {
    std::unique_ptr<CMetadataProperty> property = c.make();
    EXPECT_EQ(property->Validate({"ignored", c.text}), c.accepted) << "case: " << c.name;
    // Import applies the same check, through the virtual slot.
    EXPECT_EQ(property->Import({"ignored", c.text}), c.accepted) << "case: " << c.name;
  }
}

struct ExportCase {
  const char* name;
  Factory make;
  bool ok;
  std::string text;  // out.second after Export
};

TEST(PropertyExportTest, WritesTheNameAndTheValueText) {
  // On failure the kinds differ: the text kinds leave the caller's text alone, slider, spin box
  // and combo box leave "0", and the radio leaves an empty text. A caller must therefore go by the
  // return value, not by the text.
  const std::vector<ExportCase> cases = {
      {"check box unchecked", CheckBox, true, "false"},
      {"check box checked",
       [] {
         auto box = std::make_unique<CPropertyCheckBox>();
         box->SetChecked(true);
         return box;
       },
       true, "true"},
      {"line edit",
       [] {
         auto edit = std::make_unique<CPropertyLineEdit>();
         edit->SetText("abc");
         return edit;
       },
       true, "abc"},
      {"line edit set longer than its limit",
       [] {
         auto edit = std::make_unique<CPropertyLineEdit>();
         // The limit is in place before SetText, yet the three bytes are kept whole; the length
         // counts only when Export runs.
         edit->SetMaxLength(2);
         edit->SetText("abc");
         return edit;
       },
       false, "untouched"},
      {"text edit set longer than its limit",
       [] {
         auto edit = std::make_unique<CPropTextEdit>();
         edit->SetText("abcde");
         // Lowered after the text is set, so a text that was within the default 256 is now one
         // byte too long.
         edit->SetMaxLength(4);
         return edit;
       },
       false, "untouched"},
      {"slider in range",
       [] {
         auto slider = std::make_unique<CPropertySlider>();
         // At this point -3 is below the default minimum of 0; it is stored all the same and
         // becomes exportable once the minimum drops to -5.
         slider->SetValue(-3);
         slider->SetMinimum(-5);
         return slider;
       },
       true, "-3"},
      {"slider out of range keeps 0",
       [] {
         auto slider = std::make_unique<CPropertySlider>();
         // One above the default maximum of 100. The result "0" is not the stored value but what a
         // refused slider export writes.
         slider->SetValue(101);
         return slider;
       },
       false, "0"},
      {"fresh spin box below its minimum", [] { return std::make_unique<CPropertySpinBox>(); },
       false, "0"},
      {"spin box 64-bit value",
       [] {
         auto spin = std::make_unique<CPropertySpinBox>();
         // Needed because the default maximum is 1000. The value 2^40 is 1099511627776, which fits
         // no 32-bit integer, so a narrowing step on the way to text would show.
         spin->SetMaximum(INT64_MAX);
         spin->SetValue(int64_t{1} << 40);
         return spin;
       },
       true, "1099511627776"},
      {"combo selection", TwoItems<CPropertyComboBox>, true, "a"},
      {"radio selection", TwoItems<CPropertyRadio>, true, "a"},
      {"combo without matching selection", NoItems<CPropertyComboBox>, false, "0"},
      {"radio without matching selection", NoItems<CPropertyRadio>, false, ""},
  };
  for (const ExportCase& c : cases) {
    std::unique_ptr<CMetadataProperty> property = c.make();
    property->SetName("Key");
    // Both members are pre-filled, so the checks below can tell what Export wrote from what it
    // left alone.
    ValuePair out{"old", "untouched"};
    EXPECT_EQ(property->Export(out), c.ok) << "case: " << c.name;
    // Expected for failing rows too: the name is written whatever the return value.
    EXPECT_EQ(out.first, "Key") << "case: " << c.name;
    EXPECT_EQ(out.second, c.text) << "case: " << c.name;
  }
}

TEST(PropertyImportTest, StoresAcceptedTextsAndKeepsTheValueOnRefusal) {
  CPropServerPort port;
  port.SetMinimum(80);
  port.SetMaximum(65535);
  port.SetValue(80);
  // Number reading stops after the leading digits, so "100abc" stores 100, which lies within 80 to
  // 65535.
  EXPECT_TRUE(port.Import({"", "100abc"}));
  EXPECT_EQ(port.GetValue(), 100);
  EXPECT_FALSE(port.Import({"", "79"}));
  EXPECT_EQ(port.GetValue(), 100);

  CPropertySlider slider;
  slider.SetValue(50);
  EXPECT_TRUE(slider.Import({"", "abc"}));
  EXPECT_EQ(slider.GetValue(), 0);

  CPropertyCheckBox box;
  EXPECT_TRUE(box.Import({"", "true"}));
  EXPECT_TRUE(box.IsChecked());
  EXPECT_FALSE(box.Import({"", "1"}));
  EXPECT_TRUE(box.IsChecked());

  CPropServerIP ip;
  ip.SetText("10.0.0.1");
  EXPECT_FALSE(ip.Import({"", "999.0.0.1"}));
  EXPECT_EQ(ip.GetText(), "10.0.0.1");

  CPropertyRadio radio;
  radio.SetItems({{"a", "A"}, {"b", "B"}});
  EXPECT_TRUE(radio.Import({"", "b"}));
  EXPECT_EQ(radio.GetSelection(), "b");
  EXPECT_FALSE(radio.Import({"", "c"}));
  EXPECT_EQ(radio.GetSelection(), "b");
}

TEST(PropertyRevertTest, WritesTheCurrentValueAndLeavesTheName) {
  CPropertySpinBox spin;
  spin.SetValue(5);  // below the minimum: Revert does not check
  ValuePair pair{"Mine", "garbage"};
  // Revert fills in only the second member, so "Mine" survives this call and the later ones that
  // reuse the pair.
  spin.Revert(pair);
  EXPECT_EQ(pair, ValuePair("Mine", "5"));

  CPropertyLineEdit edit;
  edit.SetMaxLength(1);
  edit.SetText("too long");
  edit.Revert(pair);
  EXPECT_EQ(pair, ValuePair("Mine", "too long"));

  CPropertyCheckBox box;
  box.Revert(pair);
  EXPECT_EQ(pair.second, "false");

  CPropertyComboBox combo;
  combo.SetItems({{"x", "X"}});
  combo.Revert(pair);
  EXPECT_EQ(pair.second, "x");
}

TEST(PropertyChoiceTest, SetItemsRefusesDuplicateValuesAndSelectsTheFirst) {
  CPropertyRadio radio;
  ASSERT_TRUE(radio.SetItems({{"a", "A"}, {"b", "B"}}));
  ASSERT_TRUE(radio.SetSelection("b"));
  // The duplicate is judged by value alone. The refusal must come before anything is replaced, or
  // the old items and the selection "b" checked below would be lost.
  EXPECT_FALSE(radio.SetItems({{"c", "C"}, {"c", "other shown text"}}));
  ValuePairs items;
  radio.GetItems(items);
  EXPECT_EQ(items, (ValuePairs{{"a", "A"}, {"b", "B"}}));
  EXPECT_EQ(radio.GetSelection(), "b");

  // Two items may share a shown text.
  EXPECT_TRUE(radio.SetItems({{"x", "Same"}, {"y", "Same"}}));
  EXPECT_EQ(radio.GetSelection(), "x");
}

TEST(PropertyChoiceTest, EmptyItemListKeepsTheSelectionButNamesNoItem) {
  CPropertyComboBox combo;
  ASSERT_TRUE(combo.SetItems({{"a", "A"}}));
  ASSERT_TRUE(combo.SetItems({}));
  EXPECT_EQ(combo.GetSelection(), "");
  ValuePair out;
  EXPECT_FALSE(combo.Export(out));
  // A new non-empty list selects its own first item, not the stale value.
  ASSERT_TRUE(combo.SetItems({{"b", "B"}, {"a", "A"}}));
  EXPECT_EQ(combo.GetSelection(), "b");
}

TEST(PropertyChoiceTest, SetSelectionOfAnUnknownValue) {
  CPropertyRadio radio;
  radio.SetItems({{"a", "A"}, {"b", "B"}});
  radio.SetSelection("b");
  // The two choice kinds differ after the same false return: radio keeps "b", while the combo box
  // moves to "a". Giving both the same fallback would break one of the two expectations.
  EXPECT_FALSE(radio.SetSelection("zzz"));
  EXPECT_EQ(radio.GetSelection(), "b");  // radio: unchanged

  CPropertyComboBox combo;
  combo.SetItems({{"a", "A"}, {"b", "B"}});
  combo.SetSelection("b");
  EXPECT_FALSE(combo.SetSelection("zzz"));
  EXPECT_EQ(combo.GetSelection(), "a");  // combo: falls back to the first item

  CPropertyComboBox empty;
  EXPECT_FALSE(empty.SetSelection("a"));
  EXPECT_EQ(empty.GetSelection(), "");
}

TEST(PropertyChoiceTest, AnItemWithAnEmptyValueIsSelectable) {
  CPropertyRadio radio;
  radio.SetItems({{"", "None"}, {"a", "A"}});
  ValuePair out{"", "before"};
  EXPECT_TRUE(radio.Export(out));
  EXPECT_EQ(out.second, "");
  EXPECT_TRUE(radio.Validate({"", ""}));
}

TEST(PropertyCloneTest, CopiesClassLimitsAndValueIndependently) {
  CPropServerPort port;
  port.SetName("Port");
  port.SetCaption("Caption");
  port.SetHostFlag(0);
  port.SetMinimum(80);
  port.SetMaximum(90);
  port.SetValue(85);
  std::unique_ptr<CMetadataProperty> copy = port.Clone();
  // A borrowed view of the object that copy owns. The cast succeeds only if Clone kept the derived
  // class instead of building a plain spin box.
  auto* clone = dynamic_cast<CPropServerPort*>(copy.get());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetName(), "Port");
  EXPECT_EQ(clone->GetCaption(), "Caption");
  EXPECT_EQ(clone->GetHostFlag(), 0);
  EXPECT_EQ(clone->GetValue(), 85);
  // The stricter check of the server port travels with the clone.
  EXPECT_FALSE(clone->Validate({"", "0"}));
  clone->SetValue(88);
  EXPECT_EQ(port.GetValue(), 85);

  CPropertyRadio radio;
  radio.SetItems({{"a", "A"}, {"b", "B"}});
  radio.SetSelection("b");
  std::unique_ptr<CMetadataProperty> radioCopy = radio.Clone();
  auto* radioClone = dynamic_cast<CPropertyRadio*>(radioCopy.get());
  ASSERT_NE(radioClone, nullptr);
  EXPECT_EQ(radioClone->GetSelection(), "b");

  // The source is a temporary that is gone after this statement, so the clone must stand on its
  // own.
  std::unique_ptr<CMetadataProperty> ipCopy = CPropServerIP().Clone();
  EXPECT_NE(dynamic_cast<CPropServerIP*>(ipCopy.get()), nullptr);
  std::unique_ptr<CMetadataProperty> hostCopy = CPropServerHost().Clone();
  EXPECT_NE(dynamic_cast<CPropServerHost*>(hostCopy.get()), nullptr);
}

TEST(PropertyKindTest, KindCodesAndDefaults) {
  EXPECT_EQ(CPropertyCheckBox().GetKind(), kPropertyCheckBox);
  EXPECT_EQ(CPropertyLineEdit().GetKind(), kPropertyLineEdit);
  // The server classes report the kind of the general class they specialise. The kind code alone
  // thus cannot tell an address field from a plain line edit; that takes the class itself.
  EXPECT_EQ(CPropServerIP().GetKind(), kPropertyLineEdit);
  EXPECT_EQ(CPropServerHost().GetKind(), kPropertyLineEdit);
  EXPECT_EQ(CPropertyComboBox().GetKind(), kPropertyComboBox);
  EXPECT_EQ(CPropertySlider().GetKind(), kPropertySlider);
  EXPECT_EQ(CPropertyRadio().GetKind(), kPropertyRadio);
  EXPECT_EQ(CPropertySpinBox().GetKind(), kPropertySpinBox);
  EXPECT_EQ(CPropServerPort().GetKind(), kPropertySpinBox);
  EXPECT_EQ(CPropTextEdit().GetKind(), kPropertyTextEdit);

  CPropertyLineEdit edit;
  EXPECT_EQ(edit.GetMaxLength(), 128u);
  EXPECT_EQ(edit.GetHostOption(), 1);
  EXPECT_EQ(edit.GetDigitsOnly(), 0);
  EXPECT_EQ(edit.GetPassword(), 0);
  EXPECT_EQ(edit.GetHostFlag(), 1);
  CPropertySpinBox spin;
  EXPECT_EQ(spin.GetMaximum(), 1000);
  // A fresh spin box holds a value below this, which is why the export table expects it to fail
  // until a value is set.
  EXPECT_EQ(spin.GetMinimum(), 100);
  CPropertySlider slider;
  EXPECT_EQ(slider.GetMaximum(), 100);
  EXPECT_EQ(slider.GetMinimum(), 0);
  EXPECT_EQ(slider.GetPageStep(), 1);
  EXPECT_EQ(CPropTextEdit().GetMaxLength(), 256u);
}

}  // namespace
