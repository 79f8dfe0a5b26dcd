// SPDX-License-Identifier: Apache-2.0
#include "properties/choice_list.h"

#include <set>
#include <utility>

// Looks the selection up in the current items on every checked read, by linear search, since the
// two are stored separately. A new non-empty list moves the selection to its first item.
bool ChoiceList::SetItems(ValuePairs items) {
  std::set<std::string> values;
  for (const ValuePair& item : items) {
    // Checked before items_ is touched, so a repeated value leaves both list and selection as they
    // were.
    if (!values.insert(item.first).second) return false;
  }
  items_ = std::move(items);
  SelectFirst();
  return true;
}

bool ChoiceList::HasItem(const std::string& value) const {
  for (const ValuePair& item : items_) {
    if (item.first == value) return true;
  }
  return false;
}

bool ChoiceList::Export(const char* placeholder, std::string& out) const {
  out = placeholder;
  if (!HasSelection()) return false;
  out = selection_;
  return true;
}

std::string ChoiceList::Selection() const {
  return HasItem(selection_) ? selection_ : std::string();
}

bool ChoiceList::Select(const std::string& value) {
  if (!HasItem(value)) return false;
  selection_ = value;
  return true;
}

void ChoiceList::SelectFirst() {
  if (!items_.empty()) selection_ = items_.front().first;
}
