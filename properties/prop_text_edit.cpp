// SPDX-License-Identifier: Apache-2.0
#include "properties/prop_text_edit.h"

#include "zocalorix/plugin_model.h"

// Holds one text that Import replaces and Export hands out, applying the length limit only on the
// way out.
int32_t CPropTextEdit::GetKind() const { return kPropertyTextEdit; }

bool CPropTextEdit::Export(ValuePair& out) const {
  out.first = GetName();
  // Size counts bytes: with the default limit of 256, a 257-byte text fails after the name has
  // been written.
  if (text_.size() > maxLength_) return false;
  out.second = text_;
  return true;
}

bool CPropTextEdit::Import(const ValuePair& in) {
  if (!Validate(in)) return false;
  text_ = in.second;
  return true;
}

bool CPropTextEdit::Validate(const ValuePair&) const { return true; }

std::unique_ptr<CMetadataProperty> CPropTextEdit::Clone() const {
  return std::make_unique<CPropTextEdit>(*this);
}

void CPropTextEdit::Revert(ValuePair& inout) const { inout.second = text_; }
