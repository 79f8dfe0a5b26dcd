// SPDX-License-Identifier: Apache-2.0
#include "properties/property_record.h"

#include <cstring>
#include <new>

#include "properties/prop_text_edit.h"
#include "properties/property_check_box.h"
#include "properties/property_combo_box.h"
#include "properties/property_line_edit.h"
#include "properties/property_radio.h"
#include "properties/property_slider.h"
#include "properties/property_spin_box.h"
#include "sysutils/text_field.h"

namespace PropertyRecords {
namespace {

// Turns property objects into the flat record array the host reads, and releases that array again.
// Build allocates the array and calls Fill for each entry; Fill copies the common fields and picks
// a payload maker by kind, and the maker uses As to reach the class behind that kind.
// ReleasePayload must delete each payload as the type its maker allocated, so a kind added to the
// switch in Fill needs its counterpart there. Free needs a count because the array does not carry
// its length.
template <typename Kind>
const Kind* As(const CMetadataProperty& property) {
  return dynamic_cast<const Kind*>(&property);
}

void* CheckBoxPayload(const CMetadataProperty& property) {
  uint8_t* payload = new (std::nothrow) uint8_t(0);
  if (payload == nullptr) return nullptr;
  if (const CPropertyCheckBox* box = As<CPropertyCheckBox>(property)) {
    *payload = box->IsChecked() ? 1 : 0;
  }
  return payload;
}

// The payload makers copy a descriptor's texts before they allocate the
// block, so that a copy that runs out of memory leaves no block behind.
void* LineEditPayload(const CMetadataProperty& property) {
  const CPropertyLineEdit* edit = As<CPropertyLineEdit>(property);
  const std::string text = edit != nullptr ? edit->GetText() : std::string();
  LineEditInfo* payload = new (std::nothrow) LineEditInfo();
  if (payload == nullptr) return nullptr;
  // Clears the whole block, padding included, so that anything not set below reads as zero.
  std::memset(payload, 0, sizeof(*payload));
  if (edit != nullptr) {
    payload->maxLength = edit->GetMaxLength();
    payload->hostOption = edit->GetHostOption();
    TextField::Copy(payload->text, text);
    payload->digitsOnly = edit->GetDigitsOnly();
    payload->password = edit->GetPassword();
  }
  return payload;
}

void* ChoicePayload(const std::string& selection, const ValuePairs& items) {
  ChoiceInfo* payload = new (std::nothrow) ChoiceInfo();
  if (payload == nullptr) return nullptr;
  std::memset(payload, 0, sizeof(*payload));
  // Asking new[] for zero items still gives a non-null pointer, so null here means only that
  // memory ran out, and an empty list goes on to a count of 0.
  payload->items = new (std::nothrow) ChoiceItem[items.size()]();
  if (payload->items == nullptr) {
    // No record points to this block yet, so it has to be freed here or it would leak.
    delete payload;
    return nullptr;
  }
  TextField::Copy(payload->selection, selection);
  for (size_t i = 0; i < items.size(); ++i) {
    // A pair holds the value first and the shown text second: ("2", "High") becomes value "2" and
    // text "High".
    TextField::Copy(payload->items[i].text, items[i].second);
    TextField::Copy(payload->items[i].value, items[i].first);
  }
  payload->count = static_cast<uint32_t>(items.size());
  return payload;
}

void* ComboPayload(const CMetadataProperty& property) {
  ValuePairs items;
  std::string selection;
  if (const CPropertyComboBox* combo = As<CPropertyComboBox>(property)) {
    combo->GetItems(items);
    selection = combo->GetSelection();
  }
  return ChoicePayload(selection, items);
}

void* RadioPayload(const CMetadataProperty& property) {
  ValuePairs items;
  std::string selection;
  if (const CPropertyRadio* radio = As<CPropertyRadio>(property)) {
    radio->GetItems(items);
    selection = radio->GetSelection();
  }
  return ChoicePayload(selection, items);
}

void* SliderPayload(const CMetadataProperty& property) {
  // Only numbers are copied after this allocation, so nothing can throw and strand the block.
  SliderInfo* payload = new (std::nothrow) SliderInfo();
  if (payload == nullptr) return nullptr;
  if (const CPropertySlider* slider = As<CPropertySlider>(property)) {
    payload->value = slider->GetValue();
    payload->maximum = slider->GetMaximum();
    payload->minimum = slider->GetMinimum();
    payload->step = slider->GetStep();
    payload->pageStep = slider->GetPageStep();
  }
  return payload;
}

void* SpinBoxPayload(const CMetadataProperty& property) {
  SpinBoxInfo* payload = new (std::nothrow) SpinBoxInfo();
  if (payload == nullptr) return nullptr;
  // The cast also succeeds for a derived class: CPropServerPort inherits this kind code, and its
  // numbers are copied like those of a plain spin box.
  if (const CPropertySpinBox* spin = As<CPropertySpinBox>(property)) {
    payload->value = spin->GetValue();
    payload->maximum = spin->GetMaximum();
    payload->minimum = spin->GetMinimum();
    payload->step = spin->GetStep();
  }
  return payload;
}

void* TextEditPayload(const CMetadataProperty& property) {
  const CPropTextEdit* edit = As<CPropTextEdit>(property);
  const std::string text = edit != nullptr ? edit->GetText() : std::string();
  TextEditInfo* payload = new (std::nothrow) TextEditInfo();
  if (payload == nullptr) return nullptr;
  std::memset(payload, 0, sizeof(*payload));
  if (edit != nullptr) {
    // The limit travels beside the text and is not compared with it here, unlike in Export.
    payload->maxLength = edit->GetMaxLength();
    TextField::Copy(payload->text, text);
  }
  return payload;
}

}  // namespace

bool Fill(const CMetadataProperty& property, PropertyRecord* record) {
  if (record == nullptr) return false;
  // This comes before the copies that may throw, so that a record abandoned halfway has a null
  // payload and can still be passed to ReleasePayload.
  std::memset(record, 0, sizeof(*record));
  TextField::Copy(record->name, property.GetName());
  TextField::Copy(record->caption, property.GetCaption());
  record->hostFlag = property.GetHostFlag();
  record->kind = property.GetKind();
  switch (record->kind) {
    case kPropertyCheckBox:
      record->payload = CheckBoxPayload(property);
      break;
    case kPropertyLineEdit:
      record->payload = LineEditPayload(property);
      break;
    case kPropertyComboBox:
      record->payload = ComboPayload(property);
      break;
    case kPropertySlider:
      record->payload = SliderPayload(property);
      break;
    case kPropertyRadio:
      record->payload = RadioPayload(property);
      break;
    case kPropertySpinBox:
      record->payload = SpinBoxPayload(property);
      break;
    case kPropertyTextEdit:
      record->payload = TextEditPayload(property);
      break;
    default:
      // A kind with no payload is a success, so a null payload signals failure only for the kinds
      // listed above.
      return true;
  }
  return record->payload != nullptr;
}

PropertyRecord* Build(const PropertyList& list) {
  PropertyRecord* records = new (std::nothrow) PropertyRecord[list.size()]();
  if (records == nullptr) return nullptr;
  for (size_t i = 0; i < list.size(); ++i) {
    // A descriptor's texts are copied while filling: out of memory, the
    // array made so far is released and nothing is handed out.
    bool filled = false;
    try {
      // A null entry in the list counts as a failure too and gives up the whole array.
      filled = list[i] != nullptr && Fill(*list[i], &records[i]);
    } catch (...) {
      filled = false;
    }
    if (!filled) {
      // The count includes the failing record: with i = 2, records 0 to 2 are visited. Record 2
      // has no payload, because Fill sets it last, so ReleasePayload passes over it.
      Free(records, static_cast<uint32_t>(i + 1));
      return nullptr;
    }
  }
  return records;
}

void ReleasePayload(PropertyRecord* record) {
  if (record == nullptr || record->payload == nullptr) return;
  switch (record->kind) {
    case kPropertyCheckBox:
      // The payload is a void pointer and only the kind tells its real type, so the kind must not
      // change between Fill and this call.
      delete static_cast<uint8_t*>(record->payload);
      break;
    case kPropertyLineEdit:
      delete static_cast<LineEditInfo*>(record->payload);
      break;
    case kPropertyComboBox:
    case kPropertyRadio: {
      ChoiceInfo* choice = static_cast<ChoiceInfo*>(record->payload);
      // The pointer to the items is stored inside the choice block, so the array has to go while
      // that block still exists.
      delete[] choice->items;
      delete choice;
      break;
    }
    case kPropertySlider:
      delete static_cast<SliderInfo*>(record->payload);
      break;
    case kPropertySpinBox:
      delete static_cast<SpinBoxInfo*>(record->payload);
      break;
    case kPropertyTextEdit:
      delete static_cast<TextEditInfo*>(record->payload);
      break;
    default:
      return;
  }
  // With the pointer cleared, a second call on the same record does nothing.
  record->payload = nullptr;
}

void Free(PropertyRecord* records, uint32_t count) {
  if (records == nullptr) return;
  // The count must not exceed the array's length, and a smaller one would lose the payloads of the
  // remaining records once the array is deleted.
  for (uint32_t i = 0; i < count; ++i) ReleasePayload(&records[i]);
  delete[] records;
}

}  // namespace PropertyRecords
