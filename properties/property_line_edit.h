// SPDX-License-Identifier: Apache-2.0
// A single-line text setting (kind 1), and the base of the server host and
// server address settings. Its value text is the text itself, at most
// maxLength bytes; with digitsOnly 1 a non-empty text must be all ASCII
// digits. hostOption and password only steer the host's editor.
#ifndef ZOCALORIX_PROPERTIES_PROPERTY_LINE_EDIT_H_
#define ZOCALORIX_PROPERTIES_PROPERTY_LINE_EDIT_H_

#include "properties/metadata_property.h"

class CPropertyLineEdit : public CMetadataProperty {
 public:
  CPropertyLineEdit() = default;

  int32_t GetKind() const override;
  // False when the text is longer than maxLength; out.second is then left
  // as it was.
  bool Export(ValuePair& out) const override;
  bool Import(const ValuePair& in) override;
  // Length at most maxLength and, with digitsOnly 1 and a non-empty text,
  // every byte '0' to '9'.
  bool Validate(const ValuePair& in) const override;
  std::unique_ptr<CMetadataProperty> Clone() const override;
  void Revert(ValuePair& inout) const override;

  std::string GetText() const { return text_; }
  void SetText(const std::string& text) { text_ = text; }
  uint32_t GetMaxLength() const { return maxLength_; }
  void SetMaxLength(uint32_t maxLength) { maxLength_ = maxLength; }
  int32_t GetHostOption() const { return hostOption_; }
  void SetHostOption(int32_t option) { hostOption_ = option; }
  int32_t GetDigitsOnly() const { return digitsOnly_; }
  void SetDigitsOnly(int32_t digitsOnly) { digitsOnly_ = digitsOnly; }
  int32_t GetPassword() const { return password_; }
  void SetPassword(int32_t password) { password_ = password; }

 private:
  std::string text_;
  uint32_t maxLength_ = 128;
  int32_t hostOption_ = 1;
  int32_t digitsOnly_ = 0;
  int32_t password_ = 0;
};

#endif  // ZOCALORIX_PROPERTIES_PROPERTY_LINE_EDIT_H_
