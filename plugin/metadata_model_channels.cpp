// The channel tree of the model base (placeholder until the channel work lands).
#include "plugin/metadata_model_base.h"
#include "properties/metadata_property.h"

bool CMetadataModelBase1::GetChannelCount(uint64_t, int32_t* out) {
  if (out) *out = 0;
  return false;
}
bool CMetadataModelBase1::GetChannelIndex(uint64_t, uint64_t, int32_t*) { return false; }
bool CMetadataModelBase1::GetChannelId(uint64_t, uint32_t, uint64_t*) { return false; }
bool CMetadataModelBase1::SetChannelId(uint64_t, uint32_t, uint64_t) { return false; }
bool CMetadataModelBase1::GetChannelSource(uint64_t, char*) { return false; }
bool CMetadataModelBase1::SetChannelSource(uint64_t, const char*) { return false; }
bool CMetadataModelBase1::GetChannelEnabled(uint64_t, uint8_t*) { return false; }
bool CMetadataModelBase1::SetChannelEnabled(uint64_t, uint8_t) { return false; }
bool CMetadataModelBase1::AddChannel(uint64_t, uint64_t, const char*) { return false; }
bool CMetadataModelBase1::RemoveChannel(uint64_t, uint64_t) { return false; }
bool CMetadataModelBase1::GetChannelPropertyCount(uint64_t, int32_t*) { return false; }
bool CMetadataModelBase1::GetChannelPropertyValues(uint64_t, NameValue*, uint32_t) {
  return false;
}
bool CMetadataModelBase1::SetChannelPropertyValues(uint64_t, const NameValue*, uint32_t) {
  return false;
}
bool CMetadataModelBase1::ApplyChannelPropertyValues(const std::string&, ValuePairs&) {
  return false;
}
