// SPDX-License-Identifier: Apache-2.0
// The thermal model as the fuzz targets drive it: the real model, plus a
// look at what a root channel stores, whole (the host's reading cuts values
// to its 257-byte fields). Used from one thread; the look takes the model
// lock like every channel operation, and so do the descriptor copies.
#ifndef ZOCALORIX_FUZZ_FUZZ_MODEL_H_
#define ZOCALORIX_FUZZ_FUZZ_MODEL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "thermal/metadata_model_zocalorix.h"

class FuzzModel : public CMetadataModelZoCalorix {
 public:
  // The values of the first root channel with `id`; nullopt when none.
  std::optional<ValuePairs> RootValues(uint64_t id);
  // Removes every channel.
  void RemoveAllChannels();
  // Independent copies of the model's descriptors, and of the templates of
  // `source` (none when the source has no templates).
  std::vector<std::unique_ptr<CMetadataProperty>> CloneProperties();
  std::vector<std::unique_ptr<CMetadataProperty>> CloneTemplates(const std::string& source);
};

#endif  // ZOCALORIX_FUZZ_FUZZ_MODEL_H_
