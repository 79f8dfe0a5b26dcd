// The property operations of the model base (placeholder until the settings work lands).
#include "plugin/metadata_model_base.h"
#include "properties/metadata_property.h"

bool CMetadataModelBase1::GetProperties(PropertyRecord**, int32_t*) { return false; }
bool CMetadataModelBase1::FreeProperties(PropertyRecord**, uint32_t) { return false; }
bool CMetadataModelBase1::GetSourceProperties(SourcePropertyGroup**, int32_t*) { return false; }
bool CMetadataModelBase1::FreeSourceProperties(SourcePropertyGroup**, uint32_t) { return false; }
bool CMetadataModelBase1::GetPropertyValueCount(int32_t*) { return false; }
bool CMetadataModelBase1::GetPropertyValues(NameValue*) { return false; }
bool CMetadataModelBase1::SetPropertyValues(const NameValue*, uint32_t) { return false; }
bool CMetadataModelBase1::ApplyPropertyValues(ValuePairs) { return false; }
