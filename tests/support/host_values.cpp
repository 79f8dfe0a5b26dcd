// SPDX-License-Identifier: Apache-2.0
#include "support/host_values.h"

#include <gtest/gtest.h>

#include "sysutils/text_field.h"

// Converts between string pairs and NameValue records, and passes such records through the
// IPluginModel2 calls a host makes. Writes convert first and hand over the array with its length.
// Reads ask for the count, size the array from it, let the model fill it and convert the records
// back to pairs.
NameValue ToNameValue(const std::string& name, const std::string& value) {
  NameValue record{};
  TextField::Copy(record.name, name);
  TextField::Copy(record.value, value);
  return record;
}

std::vector<NameValue> ToNameValues(const ValuePairs& pairs) {
  std::vector<NameValue> records;
  records.reserve(pairs.size());
  for (const ValuePair& pair : pairs) records.push_back(ToNameValue(pair.first, pair.second));
  return records;
}

ValuePairs FromNameValues(const std::vector<NameValue>& records) {
  ValuePairs pairs;
  // Text that was cut to fit its field comes back cut, so long values do not survive a round trip.
  for (const NameValue& record : records) pairs.emplace_back(record.name, record.value);
  return pairs;
}

ValuePairs ReadModelValues(IPluginModel2* host) {
  // If a refused call leaves this at -1, the array below is empty instead of being sized from an
  // unset number.
  int32_t count = -1;
  EXPECT_TRUE(host->GetPropertyValueCount(&count));
  std::vector<NameValue> records(count > 0 ? count : 0);
  // This call is given no array size, so the array must match the count just reported and no
  // property may be added in between.
  EXPECT_TRUE(host->GetPropertyValues(records.data()));
  return FromNameValues(records);
}

bool WriteModelValues(IPluginModel2* host, const ValuePairs& pairs) {
  const std::vector<NameValue> records = ToNameValues(pairs);
  return host->SetPropertyValues(records.data(), static_cast<uint32_t>(records.size()));
}

bool WriteModelValue(IPluginModel2* host, const std::string& name, const std::string& value) {
  const NameValue record = ToNameValue(name, value);
  return host->SetPropertyValues(&record, 1);
}

ValuePairs ReadChannelValues(IPluginModel2* host, uint64_t channelId) {
  int32_t count = -1;
  EXPECT_TRUE(host->GetChannelPropertyCount(channelId, &count));
  std::vector<NameValue> records(count > 0 ? count : 0);
  // Unlike the model-wide read, this call is also told the count.
  EXPECT_TRUE(host->GetChannelPropertyValues(channelId, records.data(), count));
  return FromNameValues(records);
}

bool WriteChannelValues(IPluginModel2* host, uint64_t channelId, const ValuePairs& pairs) {
  const std::vector<NameValue> records = ToNameValues(pairs);
  // An empty list still reaches the model, with a count of zero, so the result is the model's own.
  return host->SetChannelPropertyValues(channelId, records.data(),
                                        static_cast<uint32_t>(records.size()));
}

bool WriteChannelValue(IPluginModel2* host, uint64_t channelId, const std::string& name,
                       const std::string& value) {
  const NameValue record = ToNameValue(name, value);
  return host->SetChannelPropertyValues(channelId, &record, 1);
}

int32_t ReadConnectionState(IPluginModel2* host) {
  int32_t state = -1;
  // The call's result is dropped; a refusal shows as -1 as long as the model leaves the value
  // alone.
  host->GetConnectionState(&state);
  return state;
}
