// SPDX-License-Identifier: Apache-2.0
#include "properties/prop_server_port.h"

#include "properties/number_text.h"

// Narrows the spin box check to ports 1 to 65535; text without a leading number reads as 0 and
// fails here.
bool CPropServerPort::Validate(const ValuePair& in) const {
  if (!CPropertySpinBox::Validate(in)) return false;
  const int32_t port = NumberText::LeadingInt(in.second);
  return port >= 1 && port <= 65535;
}

std::unique_ptr<CMetadataProperty> CPropServerPort::Clone() const {
  return std::make_unique<CPropServerPort>(*this);
}
