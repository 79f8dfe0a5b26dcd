// SPDX-License-Identifier: Apache-2.0
// The item list and selection shared by the combo box and the radio group.
// An item's first is its value (what the selection and value texts compare
// against, byte for byte), its second the text shown for it. Item values are
// unique within one list. The stored selection may name no item (it starts
// empty, and an empty item list keeps the old selection); Selection() then
// reports an empty text. No lock; the owning descriptor's owner guards it.
#ifndef ZOCALORIX_PROPERTIES_CHOICE_LIST_H_
#define ZOCALORIX_PROPERTIES_CHOICE_LIST_H_

#include <string>

#include "properties/value_pair.h"

class ChoiceList {
 public:
  // Refuses (false, nothing changed) a list in which two items share a
  // value. Otherwise replaces the items and, when the list is not empty,
  // selects the first item; true.
  bool SetItems(ValuePairs items);
  // Replaces `out` with a copy of the items.
  void GetItems(ValuePairs& out) const { out = items_; }
  const ValuePairs& Items() const { return items_; }

  // Whether `value` is the value of one of the items.
  bool HasItem(const std::string& value) const;
  // Whether the selection names an item.
  bool HasSelection() const { return HasItem(selection_); }
  // Whether `value` is an acceptable value text: the list has items and one
  // of them has that value.
  bool Accepts(const std::string& value) const { return !items_.empty() && HasItem(value); }
  // The value text: `placeholder` first, then the selection when it names an
  // item (true); otherwise the placeholder stays and the result is false.
  bool Export(const char* placeholder, std::string& out) const;
  // The selection if it names an item, else an empty text.
  std::string Selection() const;
  // Selects the item whose value is `value`; false (selection unchanged)
  // when no item has it.
  bool Select(const std::string& value);
  // Selects the first item, if there is one.
  void SelectFirst();
  // Stores `value` as the selection without any check.
  void SetRaw(const std::string& value) { selection_ = value; }

 private:
  ValuePairs items_;
  std::string selection_;
};

#endif  // ZOCALORIX_PROPERTIES_CHOICE_LIST_H_
