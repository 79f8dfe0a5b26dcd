// SPDX-License-Identifier: Apache-2.0
// A choice setting shown as a group of radio buttons (kind 4). Its value text is the value
// (not the shown text) of the selected item; a text is accepted when it is
// the value of one of the items.
#ifndef ZOCALORIX_PROPERTIES_PROPERTY_RADIO_H_
#define ZOCALORIX_PROPERTIES_PROPERTY_RADIO_H_

#include "properties/choice_list.h"
#include "properties/metadata_property.h"

class CPropertyRadio : public CMetadataProperty {
 public:
  CPropertyRadio() = default;

  int32_t GetKind() const override;
  // Writes an empty text, then overwrites it with the selection when the
  // selection names an item; otherwise false with the empty text left in
  // out.second.
  bool Export(ValuePair& out) const override;
  // selection = the text, after Validate.
  bool Import(const ValuePair& in) override;
  // At least one item, and the text is the value of one of them.
  bool Validate(const ValuePair& in) const override;
  std::unique_ptr<CMetadataProperty> Clone() const override;
  // Writes GetSelection().
  void Revert(ValuePair& inout) const override;

  // Refuses (false, nothing changed) items of which two share a value;
  // otherwise replaces the items and selects the first one (an empty list
  // keeps the old selection); true.
  bool SetItems(ValuePairs items);
  void GetItems(ValuePairs& out) const { choices_.GetItems(out); }
  // Selects the item whose value is `text` (true); false, selection
  // unchanged, for a text that names no item.
  bool SetSelection(const std::string& text);
  // The selection if it names an item, else an empty text.
  std::string GetSelection() const { return choices_.Selection(); }

 private:
  ChoiceList choices_;
};

#endif  // ZOCALORIX_PROPERTIES_PROPERTY_RADIO_H_
