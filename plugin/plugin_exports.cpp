// SPDX-License-Identifier: Apache-2.0
// The library's two exports.
#include <new>

#include "thermal/metadata_model_zocalorix.h"
#include "zocalorix/plugin_model.h"

extern "C" ZOCALORIX_EXPORT IPluginModel2* CreatePluginModel() {
  // No exception may cross into the host: a failed allocation gives null.
  try {
    return new CMetadataModelZoCalorix();
  } catch (...) {
    return nullptr;
  }
}

extern "C" ZOCALORIX_EXPORT bool ReleasePluginModel(IPluginModel2* model) {
  return ReleaseModel(model);
}
