// SPDX-License-Identifier: Apache-2.0
// The smallest concrete metadata model: every hook of CMetadataModelBase1
// succeeds and does nothing.
//
// Tests derive from it to exercise the base's host operations (channels,
// properties, lifecycle) and override only the hooks they observe or
// script. It owns nothing beyond the base; the base's modelLock_ guards the
// tables a subclass fills, exactly as for a real model.
#ifndef ZOCALORIX_TESTS_SUPPORT_INERT_MODEL_H_
#define ZOCALORIX_TESTS_SUPPORT_INERT_MODEL_H_

#include <cstdint>

#include "plugin/metadata_model_base.h"

class InertModel : public CMetadataModelBase1 {
 public:
  // The identity tables stay empty unless a subclass fills them.
  bool InitModelInfo() override { return true; }
  bool InitModelType() override { return true; }
  bool InitChannelTypeIds() override { return true; }
  bool InitChannelTypeInfos() override { return true; }
  bool InitProperties() override { return true; }
  bool InitSourceType() override { return true; }
  bool InitChannelTypeDetails() override { return true; }
  bool InitEventCodes() override { return true; }

  // Lifecycle and data hooks: always successful, without side effects.
  bool OnStart() override { return true; }
  bool OnStop() override { return true; }
  bool OnConnect() override { return true; }
  bool OnDisconnect() override { return true; }
  void OnReceiveData(const char*, uint32_t) override {}
};

#endif  // ZOCALORIX_TESTS_SUPPORT_INERT_MODEL_H_
