// SPDX-License-Identifier: Apache-2.0
// Identity, construction order and the start and stop hooks of the thermal
// model.
#include "thermal/metadata_model_zocalorix.h"

#include "sysutils/text_field.h"
#include "thermal/model_version.h"

namespace {
// A host passes these ids back as keys, for instance to ask for event codes, so each must read the
// same in every table filled below.
constexpr char kModelId[] = "ID_ZOCALORIX";
constexpr char kChannelTypeId[] = "ID_ZOCALORIX_CH";
constexpr char kName[] = "ZoCalorix";
}  // namespace

// The Init steps for the lists append, so they may run only once per model: a second
// InitChannelTypeIds would make the host see two channel types.
CMetadataModelZoCalorix::CMetadataModelZoCalorix() : receiver_(this) {
  RegisterModelThread(&receiver_);
  // Called directly, not through the virtual table; results are ignored.
  CMetadataModelZoCalorix::InitModelInfo();
  CMetadataModelZoCalorix::InitModelType();
  CMetadataModelZoCalorix::InitChannelTypeIds();
  CMetadataModelZoCalorix::InitChannelTypeInfos();
  CMetadataModelZoCalorix::InitChannelTypeDetails();
  CMetadataModelZoCalorix::InitEventCodes();
  CMetadataModelZoCalorix::InitProperties();
  CMetadataModelZoCalorix::InitSourceType();
}

// The body runs before any member is destroyed, so receiver_ is still whole when it is told to
// stop.
CMetadataModelZoCalorix::~CMetadataModelZoCalorix() {
  // A host may release a model it did not stop; the members are released
  // only once nothing polls any more.
  receiver_.StopPolling();
}

bool CMetadataModelZoCalorix::InitModelInfo() {
  TextField::Copy(modelInfo_.modelId, kModelId);
  TextField::Copy(modelInfo_.version, ZOCALORIX_MODEL_VERSION);
  TextField::Copy(modelInfo_.name, kName);
  TextField::Copy(modelInfo_.description, kName);
  // By reference, so that the text lands in the record's own fields.
  for (auto& further : modelInfo_.furtherNames) TextField::Copy(further, kName);
  TextField::Copy(modelInfo_.furtherDescription, kName);
  return true;
}

bool CMetadataModelZoCalorix::InitModelType() {
  modelType_ = 1;
  return true;
}

bool CMetadataModelZoCalorix::InitChannelTypeIds() {
  channelTypeIds_.push_back(kChannelTypeId);
  return true;
}

bool CMetadataModelZoCalorix::InitChannelTypeInfos() {
  ChannelTypeDescription info;
  info.typeId = kChannelTypeId;
  info.name = kName;
  info.description = kName;
  // The limit is inclusive: 64 channels fit and 65 do not.
  info.maxChannels = 64;
  info.secondValue = 1;
  channelTypeInfos_.push_back(info);
  return true;
}

bool CMetadataModelZoCalorix::InitSourceType() {
  sourceType_ = "DORV_POS";
  return true;
}

// The model has no work of its own at start or stop, so both hooks just report success.
bool CMetadataModelZoCalorix::OnStart() { return true; }

bool CMetadataModelZoCalorix::OnStop() { return true; }

bool CMetadataModelZoCalorix::InitChannelTypeDetails() {
  ChannelTypeDetailSet set;
  set.typeId = kChannelTypeId;
  set.firstValue = 0;
  set.secondValue = 10;
  // Taken only once the set is filled, and held until the return.
  SysUtils::ScopedLock guard(&modelLock_);
  channelTypeDetails_.push_back(set);
  return true;
}

bool CMetadataModelZoCalorix::InitEventCodes() {
  // The order is what a host reads: 3600 first, then 3601.
  eventCodes_.push_back({kModelId, {kStatusDisconnected, kStatusConnected}});
  // Kept under its own id, so a query for the model's id counts two codes, not four.
  eventCodes_.push_back({kChannelTypeId, {3902, 3903}});
  return true;
}
