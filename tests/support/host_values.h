// SPDX-License-Identifier: Apache-2.0
// Name/value records as a host exchanges them with a model: building
// NameValue records from (name, value) pairs, and reading or writing a
// model's or a channel's values through IPluginModel2 exactly as a host does;
// and the connection state as the host reads it.
//
// Ownership: every function works on caller-owned data and keeps nothing;
// the model is borrowed for the call. Thread-safety is the model's: these
// helpers hold no lock of their own.
//
// Reads record a GoogleTest failure (non-fatal) when the model refuses the
// count or the values, and then return what was read, possibly nothing.
// Writes return the model's own result and assert nothing, so that a test
// decides whether a refusal is expected.
#ifndef ZOCALORIX_TESTS_SUPPORT_HOST_VALUES_H_
#define ZOCALORIX_TESTS_SUPPORT_HOST_VALUES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "properties/value_pair.h"
#include "zocalorix/plugin_model.h"

// One record, each field filled (and NUL-padded, cut to size) as a host
// fills it.
NameValue ToNameValue(const std::string& name, const std::string& value);
// One record per pair, in order.
std::vector<NameValue> ToNameValues(const ValuePairs& pairs);
// The pairs the records hold, in order.
ValuePairs FromNameValues(const std::vector<NameValue>& records);

// The model's values: GetPropertyValueCount, then GetPropertyValues.
ValuePairs ReadModelValues(IPluginModel2* host);
// SetPropertyValues with one record per pair.
bool WriteModelValues(IPluginModel2* host, const ValuePairs& pairs);
bool WriteModelValue(IPluginModel2* host, const std::string& name, const std::string& value);

// A channel's values: GetChannelPropertyCount, then GetChannelPropertyValues.
ValuePairs ReadChannelValues(IPluginModel2* host, uint64_t channelId);
// SetChannelPropertyValues with one record per pair.
bool WriteChannelValues(IPluginModel2* host, uint64_t channelId, const ValuePairs& pairs);
bool WriteChannelValue(IPluginModel2* host, uint64_t channelId, const std::string& name,
                       const std::string& value);

// GetConnectionState's value; -1 when the model refuses the call (asserts
// nothing, like the writes).
int32_t ReadConnectionState(IPluginModel2* host);

#endif  // ZOCALORIX_TESTS_SUPPORT_HOST_VALUES_H_
