// SPDX-License-Identifier: Apache-2.0
// Every descriptor kind, set up with random limits, items and current value
// (setters store anything, so the start may lie outside the limits), then
// given random value texts. For each text: Validate changes nothing and
// agrees with the clone; Import succeeds exactly when Validate does and a
// refused text leaves the descriptor as it was; after a successful Import
// the exported text is the imported one (or its number) and validates
// again; Revert writes what Export writes whenever Export succeeds; Export
// names the descriptor even when it fails. Where the acceptance rule is
// short (check box, line edit, choices, spin box, server address), Validate
// is also compared with it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "fuzz_checks.h"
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

namespace {

// kKinds stays last because the fuzzer draws a kind from 0 to kKinds - 1. A kind added before it
// is drawn at once, but until it has its own cases Make builds a text edit for it and
// ExpectedValid gives no expectation.
enum Kind { kCheck, kLine, kCombo, kSlider, kRadio, kSpin, kTextEdit, kIp, kHost, kPort, kKinds };

// Equality covers the result and both texts, so two failed Exports are equal only if they also
// left the same texts behind.
struct Exported {
  bool ok;
  ValuePair pair;
  bool operator==(const Exported& other) const { return ok == other.ok && pair == other.pair; }
};

Exported ExportOf(const CMetadataProperty& property) {
  // The markers show which fields Export wrote: a field it leaves alone still holds its marker,
  // while an empty string would look like a real empty value.
  Exported e{false, {"\x02stale-name", "\x02stale-value"}};
  e.ok = property.Export(e.pair);
  return e;
}

// Small texts from a tiny alphabet, so that item values and texts collide.
std::string SmallText(FuzzedDataProvider& input) {
  std::string text = input.ConsumeRandomLengthString(3);
  // The cast keeps the index in 0 to 3 where char is signed, since -1 % 4 is -1. For example 'a'
  // is 97, 97 % 4 is 1, and the result is 'b'.
  for (char& c : text) c = "ab0 "[static_cast<unsigned char>(c) % 4];
  return text;
}

// Two of the four draws take the full 64-bit range. The limits are drawn independently, so a
// minimum may exceed its maximum.
int64_t Limit(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return input.ConsumeIntegralInRange<int64_t>(-300, 300);
    case 1:
      return input.ConsumeIntegralInRange<int64_t>(0, 70000);
    default:
      return input.ConsumeIntegral<int64_t>();
  }
}

std::string ValueText(FuzzedDataProvider& input, const ValuePairs& items) {
  switch (input.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
      // The empty test comes first because items.size() - 1 would wrap to the largest size_t and
      // index outside the list.
      return items.empty() ? std::string()
                           : items[input.ConsumeIntegralInRange<size_t>(0, items.size() - 1)].first;
    case 1:
      return std::to_string(Limit(input));
    case 2:
      return input.ConsumeBool() ? "true" : "false";
    case 3:
      return SmallText(input);
    default:
      return input.ConsumeRandomLengthString(300);
  }
}

// On return `items` holds what the descriptor really stores, even after a refused list, because it
// is read back with GetItems. ExpectedValid and ValueText rely on this.
template <typename Choice>
void SetUpChoice(Choice& choice, FuzzedDataProvider& input, ValuePairs& items) {
  ValuePairs wanted(input.ConsumeIntegralInRange<size_t>(0, 4));
  for (ValuePair& item : wanted) item = {SmallText(input), input.ConsumeRandomLengthString(8)};
  bool unique = true;
  // Each pair of entries is compared once, and only by value: two items with different values but
  // equal second texts are still unique.
  for (size_t i = 0; i < wanted.size(); ++i) {
    for (size_t j = i + 1; j < wanted.size(); ++j)
      unique = unique && wanted[i].first != wanted[j].first;
  }
  // Taken before SetItems, so that a refused list can be compared with the full earlier state,
  // selection included.
  ValuePairs before;
  choice.GetItems(before);
  const std::string selectionBefore = choice.GetSelection();
  FUZZ_CHECK(choice.SetItems(wanted) == unique, "SetItems must refuse duplicate values only");
  choice.GetItems(items);
  if (!unique) {
    FUZZ_CHECK(items == before && choice.GetSelection() == selectionBefore,
               "a refused item list must change nothing");
  } else {
    FUZZ_CHECK(items == wanted, "items must be stored as given");
    if (!items.empty()) FUZZ_CHECK(choice.GetSelection() == items[0].first, "first selected");
  }
  // Drawn after the read-back, so the item case picks a value the descriptor holds now and
  // SetSelection is often given a name it must accept.
  const std::string selection = ValueText(input, items);
  bool named = false;
  for (const ValuePair& item : items) named = named || item.first == selection;
  const std::string previous = choice.GetSelection();
  FUZZ_CHECK(choice.SetSelection(selection) == named, "SetSelection result");
  if (named) {
    FUZZ_CHECK(choice.GetSelection() == selection, "the named item must be selected");
  }
  (void)previous;
}

// Fills `items` only for the combo box and the radio. For the other kinds it stays empty, and the
// item case of ValueText then yields an empty text.
std::unique_ptr<CMetadataProperty> Make(Kind kind, FuzzedDataProvider& input, ValuePairs& items) {
  // Takes ownership of the raw pointer. The base class parameter lets the plain line edit, the
  // server address and the host share one set-up.
  auto lineEdit = [&](CPropertyLineEdit* edit) {
    edit->SetMaxLength(input.ConsumeIntegralInRange<uint32_t>(0, 300));
    edit->SetDigitsOnly(input.ConsumeBool() ? 1 : 0);
    edit->SetText(input.ConsumeRandomLengthString(300));
    return std::unique_ptr<CMetadataProperty>(edit);
  };
  // With a minimum of 10 and a maximum of 5 the set-up still goes through, and ExpectedValid then
  // expects every number to be refused.
  auto spinBox = [&](CPropertySpinBox* spin) {
    spin->SetMinimum(Limit(input));
    spin->SetMaximum(Limit(input));
    spin->SetValue(Limit(input));
    return std::unique_ptr<CMetadataProperty>(spin);
  };
  switch (kind) {
    case kCheck: {
      auto box = std::make_unique<CPropertyCheckBox>();
      box->SetChecked(input.ConsumeBool());
      return box;
    }
    case kLine:
      return lineEdit(new CPropertyLineEdit);
    case kIp:
      return lineEdit(new CPropServerIP);
    case kHost:
      return lineEdit(new CPropServerHost);
    case kCombo: {
      auto combo = std::make_unique<CPropertyComboBox>();
      SetUpChoice(*combo, input, items);
      return combo;
    }
    case kRadio: {
      auto radio = std::make_unique<CPropertyRadio>();
      SetUpChoice(*radio, input, items);
      return radio;
    }
    case kSlider: {
      auto slider = std::make_unique<CPropertySlider>();
      slider->SetMinimum(Limit(input));
      slider->SetMaximum(Limit(input));
      slider->SetValue(Limit(input));
      return slider;
    }
    case kSpin:
      return spinBox(new CPropertySpinBox);
    case kPort:
      return spinBox(new CPropServerPort);
    case kTextEdit:
    default: {
      auto edit = std::make_unique<CPropTextEdit>();
      edit->SetMaxLength(input.ConsumeIntegralInRange<uint32_t>(0, 300));
      edit->SetText(input.ConsumeRandomLengthString(300));
      return edit;
    }
  }
}

// An empty text passes even with digits only, because the length test and the loop both find
// nothing to refuse. A text exactly as long as the maximum passes too.
bool LineEditAccepts(const CPropertyLineEdit& edit, const std::string& text) {
  if (text.size() > edit.GetMaxLength()) return false;
  if (edit.GetDigitsOnly() != 1) return true;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// What a standard input stream reads as a 32-bit int from the text's start.
std::optional<int32_t> StreamNumber(const std::string& text) {
  std::istringstream stream(text);
  int32_t value = 0;
  // Extraction skips leading blanks and stops at the first character that cannot continue the
  // number, so " 12ab" gives 12. It fails for "", "abc" and "2147483648", which is one above the
  // 32-bit maximum.
  if (!(stream >> value)) return std::nullopt;
  return value;
}

// The acceptance rule of the kinds whose rule is short; nullopt where the
// rule is left to the kind's own checks.
std::optional<bool> ExpectedValid(Kind kind, const CMetadataProperty& property,
                                  const ValuePairs& items, const std::string& text) {
  switch (kind) {
    case kCheck:
      // The comparison is exact, so "True" and "true " are both expected to be refused.
      return text == "true" || text == "false";
    case kLine:
    case kHost:
      return LineEditAccepts(static_cast<const CPropertyLineEdit&>(property), text);
    case kCombo:
    case kRadio: {
      for (const ValuePair& item : items) {
        if (item.first == text) return true;
      }
      return false;
    }
    case kSpin: {
      const auto& spin = static_cast<const CPropertySpinBox&>(property);
      const std::optional<int32_t> number = StreamNumber(text);
      // The optional is tested before it is dereferenced, and both limits are inclusive.
      return number && spin.GetMinimum() <= *number && *number <= spin.GetMaximum();
    }
    case kPort: {
      const auto& spin = static_cast<const CPropertySpinBox&>(property);
      const std::optional<int32_t> number = StreamNumber(text);
      // The descriptor's limits and the port range must both hold. With limits 0 and 70000, "0"
      // and "65536" are refused and "65535" is accepted.
      return number && spin.GetMinimum() <= *number && *number <= spin.GetMaximum() &&
             *number >= 1 && *number <= 65535;
    }
    case kIp: {
      // The line edit rule comes first, so even "localhost" is refused when it exceeds the maximum
      // length or when only digits are allowed.
      if (!LineEditAccepts(static_cast<const CPropertyLineEdit&>(property), text)) return false;
      if (text == "localhost" || text == "LOCALHOST" || text == "Localhost") return true;
      // Numbers of ten digits or more read differently in different C
      // libraries; no expectation for them.
      size_t run = 0;
      // The run restarts at each non-digit, so only digits in a row count: "123456.123456" has a
      // longest run of six and still gets an expectation.
      for (char c : text) {
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run >= 10) return std::nullopt;
      }
      unsigned a = 0, b = 0, c = 0, d = 0;
      return std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) == 4 && a <= 255 &&
             b <= 255 && c <= 255 && d <= 255;
    }
    // Reached by the slider and the text edit. Their result is still compared with the clone's and
    // with Import's.
    default:
      return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const Kind kind = static_cast<Kind>(input.ConsumeIntegralInRange<int>(0, kKinds - 1));
  ValuePairs items;
  std::unique_ptr<CMetadataProperty> property = Make(kind, input, items);
  property->SetName(input.ConsumeRandomLengthString(70));
  // Read back rather than taken from the drawn text, so later checks compare with the name the
  // descriptor really holds.
  const std::string name = property->GetName();

  // The rounds share one descriptor: a value imported in one round is the starting state of the
  // next.
  for (int round = 0; round < 8 && input.remaining_bytes() > 0; ++round) {
    const std::string text = ValueText(input, items);
    // An Import that took over this name would fail the name check at the start of the next round.
    const ValuePair in{"\x04ignored", text};
    const Exported before = ExportOf(*property);
    FUZZ_CHECK(before.pair.first == name, "Export must name the descriptor");
    // The check box, both line edit relatives, the line edit itself and the text edit must leave
    // the marker in place. The choice and number kinds are exempt from this check.
    if (!before.ok && kind != kCombo && kind != kRadio && kind != kSlider && kind != kSpin &&
        kind != kPort) {
      FUZZ_CHECK(before.pair.second == "\x02stale-value", "a failed Export writes no value text");
    }

    const bool valid = property->Validate(in);
    FUZZ_CHECK(ExportOf(*property) == before, "Validate changed the descriptor");
    const std::optional<bool> expected = ExpectedValid(kind, *property, items, text);
    if (expected) {
      FUZZ_CHECK(valid == *expected, "Validate('" + FuzzChecks::Escaped(text) + "') gave " +
                                         (valid ? "true" : "false"));
    }
    // Cloned before Import, so the clone keeps the old value and can be compared with `before`
    // afterwards.
    const std::unique_ptr<CMetadataProperty> clone = property->Clone();
    FUZZ_CHECK(clone->GetKind() == property->GetKind(), "clone of another kind");
    FUZZ_CHECK(ExportOf(*clone) == before, "clone exports differently");
    FUZZ_CHECK(clone->Validate(in) == valid, "clone validates differently");

    const bool imported = property->Import(in);
    FUZZ_CHECK(imported == valid, "Import must succeed exactly when Validate does");
    const Exported after = ExportOf(*property);
    if (!imported) {
      FUZZ_CHECK(after == before, "a refused Import changed the descriptor");
      FUZZ_CHECK(ExportOf(*clone) == before, "the clone is not independent");
    } else {
      // A text edit may import a text longer than its maximum, but must then fail to export it:
      // with a maximum of 5, six bytes import and Export returns false.
      const bool fits = kind != kTextEdit ||
                        text.size() <= static_cast<const CPropTextEdit&>(*property).GetMaxLength();
      FUZZ_CHECK(after.ok == fits, "an imported value must export (unless too long to)");
      if (after.ok) {
        FUZZ_CHECK(property->Validate({name, after.pair.second}), "exported text must validate");
        // Number kinds export a normalized text, so "007" comes back as "7" and is compared as a
        // number. For the slider only the renewed validation is checked.
        if (kind != kSlider && kind != kSpin && kind != kPort) {
          FUZZ_CHECK(after.pair.second == text, "Export must give back the imported text");
        } else if (kind != kSlider) {
          // The dereference holds because this branch needs a valid text, and for these two kinds
          // the check above ties validity to StreamNumber finding a number.
          FUZZ_CHECK(after.pair.second == std::to_string(*StreamNumber(text)),
                     "Export must give back the imported number");
        }
      }
    }

    ValuePair reverted{"\x05kept", "\x05stale"};
    property->Revert(reverted);
    FUZZ_CHECK(reverted.first == "\x05kept", "Revert must not touch the name");
    // When Export failed there is no text to compare with, so only the untouched name is checked.
    if (after.ok) FUZZ_CHECK(reverted.second == after.pair.second, "Revert differs from Export");
  }
  return 0;
}
