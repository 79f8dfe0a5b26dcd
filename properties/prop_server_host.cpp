// SPDX-License-Identifier: Apache-2.0
#include "properties/prop_server_host.h"

// Copy-constructs its own class, so the clone keeps this type.
std::unique_ptr<CMetadataProperty> CPropServerHost::Clone() const {
  return std::make_unique<CPropServerHost>(*this);
}
