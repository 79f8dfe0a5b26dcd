// SPDX-License-Identifier: Apache-2.0
// A multi-line text setting (kind 6). Its value text is the text itself.
// maxLength is passed to the host's editor and bounds what Export reports as
// valid; Validate accepts any text, so the host's editor is what keeps a
// text within the limit.
#ifndef ZOCALORIX_PROPERTIES_PROP_TEXT_EDIT_H_
#define ZOCALORIX_PROPERTIES_PROP_TEXT_EDIT_H_

#include "properties/metadata_property.h"

class CPropTextEdit : public CMetadataProperty {
 public:
  CPropTextEdit() = default;

  int32_t GetKind() const override;
  // False when the text is longer than maxLength; out.second is then left
  // as it was.
  bool Export(ValuePair& out) const override;
  bool Import(const ValuePair& in) override;
  // Any text.
  bool Validate(const ValuePair& in) const override;
  std::unique_ptr<CMetadataProperty> Clone() const override;
  void Revert(ValuePair& inout) const override;

  std::string GetText() const { return text_; }
  void SetText(const std::string& text) { text_ = text; }
  uint32_t GetMaxLength() const { return maxLength_; }
  void SetMaxLength(uint32_t maxLength) { maxLength_ = maxLength; }

 private:
  std::string text_;
  uint32_t maxLength_ = 256;
};

#endif  // ZOCALORIX_PROPERTIES_PROP_TEXT_EDIT_H_
