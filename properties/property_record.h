// SPDX-License-Identifier: Apache-2.0
// Building and releasing the host's PropertyRecord arrays.
//
// Ownership: every array and block made here (the record array, each
// record's kind payload, and the item array of a combo box or radio group)
// is allocated with new/new[] and belongs to the library until it is given
// back to FreePropertyRecords, which releases it with the matching
// delete/delete[]. The builder never throws: when memory runs out it
// releases what it made and reports failure.
//
// Payloads by kind: 0 one byte (checked), 1 LineEditInfo, 2 and 4
// ChoiceInfo with its ChoiceItem array (a valid array also for no items),
// 3 SliderInfo, 5 SpinBoxInfo, 6 TextEditInfo. A descriptor whose kind
// code is 0 to 6 but whose class is not the matching one gets a zeroed
// payload of that kind; any other kind code gets no payload.
#ifndef ZOCALORIX_PROPERTIES_PROPERTY_RECORD_H_
#define ZOCALORIX_PROPERTIES_PROPERTY_RECORD_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "properties/metadata_property.h"
#include "zocalorix/plugin_model.h"

namespace PropertyRecords {

using PropertyList = std::vector<std::unique_ptr<CMetadataProperty>>;

// Fills `record` (all of it, padding included) from `property`, with a newly
// allocated payload. False, with record->payload null, when memory ran out.
bool Fill(const CMetadataProperty& property, PropertyRecord* record);

// A new array of one record per descriptor of `list`, in order (a valid
// empty array for an empty list); null when memory ran out.
PropertyRecord* Build(const PropertyList& list);

// Releases the payload of `record` by its kind (for kinds 2 and 4 the item
// array first) and sets it to null. Records of an unknown kind are left.
void ReleasePayload(PropertyRecord* record);

// Releases the payloads of the first `count` records, then the array.
// A null array does nothing.
void Free(PropertyRecord* records, uint32_t count);

}  // namespace PropertyRecords

#endif  // ZOCALORIX_PROPERTIES_PROPERTY_RECORD_H_
