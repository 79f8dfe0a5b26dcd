// SPDX-License-Identifier: Apache-2.0
#include "properties/prop_server_ip.h"

#include <cctype>
#include <cstdint>

namespace {

// Reads one number as scanf's %u does (leading white space, optional sign,
// at least one digit), from text[*pos]. The value saturates instead of
// wrapping, so an oversized number can never pass for a small one.
bool ScanUnsigned(const std::string& text, size_t* pos, uint64_t* out) {
  size_t i = *pos;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const size_t firstDigit = i;
  uint64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (value <= UINT32_MAX) value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    ++i;
  }
  if (i == firstDigit) return false;
  // A negated number wraps far above 255, as %u would read it.
  if (negative && value != 0) value = UINT64_MAX;
  *out = value;
  *pos = i;
  return true;
}

bool IsDottedQuad(const std::string& text) {
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    uint64_t value = 0;
    if (!ScanUnsigned(text, &pos, &value)) return false;
    if (value > 255) return false;
  }
  return true;
}

}  // namespace

bool CPropServerIP::Validate(const ValuePair& in) const {
  if (!CPropertyLineEdit::Validate(in)) return false;
  const std::string& text = in.second;
  if (text == "localhost" || text == "LOCALHOST" || text == "Localhost") return true;
  return IsDottedQuad(text);
}

std::unique_ptr<CMetadataProperty> CPropServerIP::Clone() const {
  return std::make_unique<CPropServerIP>(*this);
}
