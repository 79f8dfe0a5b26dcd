// SPDX-License-Identifier: Apache-2.0
#include "properties/property_line_edit.h"

#include "zocalorix/plugin_model.h"

// Holds one text and applies the same byte limit when it comes in through Import and when it goes
// out through Export.
int32_t CPropertyLineEdit::GetKind() const { return kPropertyLineEdit; }

bool CPropertyLineEdit::Export(ValuePair& out) const {
  out.first = GetName();
  // SetText and SetMaxLength check nothing, so the stored text can be over the limit here.
  if (text_.size() > maxLength_) return false;
  out.second = text_;
  return true;
}

bool CPropertyLineEdit::Import(const ValuePair& in) {
  if (!Validate(in)) return false;
  text_ = in.second;
  return true;
}

bool CPropertyLineEdit::Validate(const ValuePair& in) const {
  const std::string& text = in.second;
  if (text.size() > maxLength_) return false;
  // Only the value 1 turns this test on; "12a" then fails at 'a'.
  if (digitsOnly_ == 1) {
    for (char c : text) {
      if (c < '0' || c > '9') return false;
    }
  }
  return true;
}

std::unique_ptr<CMetadataProperty> CPropertyLineEdit::Clone() const {
  return std::make_unique<CPropertyLineEdit>(*this);
}

void CPropertyLineEdit::Revert(ValuePair& inout) const { inout.second = text_; }
