// SPDX-License-Identifier: Apache-2.0
// SetPropertyValues and SetChannelPropertyValues with random NameValue
// records, many of whose texts fill their field without a terminating NUL.
// The records sit at the very end of a heap block, so reading past the last
// field is reported by AddressSanitizer; reading one field into the next is
// caught by comparing what the model stored with the fields read no further
// than their size. Expected results come from copies of the descriptors
// given the same values. The description arrays are then built from the
// changed descriptors and released again.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz_checks.h"
#include "fuzz_model.h"
#include "properties/metadata_property.h"

namespace {

constexpr uint64_t kMdsId = 0xfeed0000;
constexpr uint64_t kChannel = 1;
// The same source is used to add the channel and to clone the templates, so the expected values
// follow the descriptors that apply to this channel.
constexpr char kSource[] = "ID_ZOCALORIX_CH";

// The first four entries line up with defaultValues in the fuzzer below. The list lengths are
// passed to Pick as the literals 8 and 9, so an added entry needs its literal raised to be drawn.
const char* const kNames[] = {
    "ModelZoCalorixServerIP",         "ModelZoCalorixServerPort",
    "ModelZoCalorixServerUsername",   "ModelZoCalorixServerPassword",
    "ModelZoCalorixCameraIP",         "ModelZoCalorixTemperatureUpperLimit",
    "ModelZoCalorixTemperatureScale", "ModelZoCalorixExceedUpperLimitKeyword"};
const char* const kValues[] = {"127.0.0.1",
                               "localhost",
                               "80",
                               "65536",
                               "admin",
                               "",
                               "37.5",
                               "ModelZoCalorixCelsius",
                               "ModelZoCalorixFahrenheit"};

using Descriptors = std::vector<std::unique_ptr<CMetadataProperty>>;

// Built on the first call and kept for the whole process, so values set by one input are still
// there for the next. The redirection precedes AddChannel, whose report would otherwise reach the
// output.
FuzzModel& Model() {
  static FuzzModel* model = [] {
    std::freopen("/dev/null", "w", stdout);  // the channel registry's reports
    auto* m = new FuzzModel();
    m->SetMdsId(kMdsId);
    m->AddChannel(kMdsId, kChannel, kSource);
    return m;
  }();
  return *model;
}

std::string FieldText(const char* field, size_t size) {
  // strnlen stops at the field's size, so a field without a NUL gives exactly `size` bytes.
  return std::string(field, strnlen(field, size));
}

// With a size of 8, "abc" leaves five NULs behind it, while a text of ten bytes is cut to eight
// and leaves none.
void FillField(char* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), text.size() < size ? text.size() : size);
}

// Draws below n take a list entry, n fills the whole field with one repeated byte, and n + 1 gives
// random text up to eight bytes too long. The repeated byte is never 0, which would make the field
// read as empty.
std::string Pick(FuzzedDataProvider& input, const char* const* list, size_t n, size_t room) {
  const size_t which = input.ConsumeIntegralInRange<size_t>(0, n + 1);
  if (which < n) return list[which];
  if (which == n) return std::string(room, static_cast<char>(input.ConsumeIntegralInRange(1, 255)));
  return input.ConsumeRandomLengthString(room + 8);
}

// The host's records: `count` records ending exactly at the end of a block.
struct Records {
  // One record is allocated even for a count of zero, but data() then returns null, so the model
  // is also called with a null pointer and a count of zero.
  explicit Records(size_t count)
      : block(std::make_unique<NameValue[]>(count == 0 ? 1 : count)), size(count) {}
  NameValue* data() { return size == 0 ? nullptr : block.get(); }
  std::unique_ptr<NameValue[]> block;
  size_t size;
};

void CheckFieldsTerminated(const char* field, size_t size, const char* what) {
  // The search is bounded by the field's size, so it must run before the field is turned into a
  // std::string, which would read on until it met a NUL.
  FUZZ_CHECK(std::memchr(field, '\0', size) != nullptr, std::string(what) + " not terminated");
}

void CheckDescriptions(FuzzModel& model) {
  PropertyRecord* records = nullptr;
  int32_t count = -1;
  FUZZ_CHECK(model.GetProperties(&records, &count) && records != nullptr, "GetProperties");
  for (int32_t i = 0; i < count; ++i) {
    CheckFieldsTerminated(records[i].name, sizeof(records[i].name), "record name");
    CheckFieldsTerminated(records[i].caption, sizeof(records[i].caption), "record caption");
  }
  // The count must be the one GetProperties gave. The array's address is passed so that the call
  // can set the pointer to null, which is checked here.
  FUZZ_CHECK(model.FreeProperties(&records, static_cast<uint32_t>(count)) && records == nullptr,
             "FreeProperties");
  SourcePropertyGroup* groups = nullptr;
  // This overwrites `count`, so the first array has to be released before this call.
  FUZZ_CHECK(model.GetSourceProperties(&groups, &count), "GetSourceProperties");
  FUZZ_CHECK(model.FreeSourceProperties(&groups, static_cast<uint32_t>(count)), "FreeSource");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  FuzzModel& model = Model();

  // Back to the server defaults, so that every input starts alike.
  Records defaults(4);
  const char* const defaultValues[] = {"127.0.0.1", "80", "admin", ""};
  for (size_t i = 0; i < 4; ++i) {
    FillField(defaults.block[i].name, sizeof(NameValue::name), kNames[i]);
    FillField(defaults.block[i].value, sizeof(NameValue::value), defaultValues[i]);
  }
  // The model outlives the input, so without this reset a failure could depend on the inputs run
  // before it.
  FUZZ_CHECK(model.SetPropertyValues(defaults.data(), 4), "the defaults must be accepted");

  Records records(input.ConsumeIntegralInRange<size_t>(0, 8));
  ValuePairs pairs;
  for (size_t i = 0; i < records.size; ++i) {
    NameValue& record = records.block[i];
    FillField(record.name, sizeof(record.name), Pick(input, kNames, 8, sizeof(record.name)));
    FillField(record.value, sizeof(record.value), Pick(input, kValues, 9, sizeof(record.value)));
    // The pairs come from the filled fields, not from the picked texts, so they already reflect
    // the cut at the field's end and at an embedded NUL.
    pairs.emplace_back(FieldText(record.name, sizeof(record.name)),
                       FieldText(record.value, sizeof(record.value)));
  }
  const uint32_t count = static_cast<uint32_t>(records.size);

  // The model's own descriptors.
  Descriptors expected = model.CloneProperties();
  bool expectedResult = true;
  for (const ValuePair& pair : pairs) {
    for (auto& descriptor : expected) {
      if (descriptor->GetName() == pair.first)
        expectedResult = descriptor->Import(pair) && expectedResult;
    }
  }
  FUZZ_CHECK(model.SetPropertyValues(records.data(), count) == expectedResult,
             "SetPropertyValues result");
  int32_t valueCount = 0;
  model.GetPropertyValueCount(&valueCount);
  FUZZ_CHECK(static_cast<size_t>(valueCount) == expected.size(), "descriptor count");
  // GetPropertyValues takes no count, so the room must match the descriptor count confirmed just
  // above.
  std::vector<NameValue> values(expected.size());
  FUZZ_CHECK(model.GetPropertyValues(values.data()), "GetPropertyValues");
  for (size_t i = 0; i < expected.size(); ++i) {
    ValuePair want;
    // A descriptor that cannot export is expected to show up as an empty value, whatever Export
    // left in the pair.
    if (!expected[i]->Export(want)) want.second.clear();
    CheckFieldsTerminated(values[i].value, sizeof(values[i].value), "value");
    FUZZ_CHECK(std::string(values[i].name) == expected[i]->GetName(), "value name");
    FUZZ_CHECK(std::string(values[i].value) == want.second.substr(0, 256),
               "stored " + FuzzChecks::Escaped(values[i].value) + ", expected " +
                   FuzzChecks::Escaped(want.second));
  }

  // The channel's values, checked against the templates of its source.
  const Descriptors templates = model.CloneTemplates(kSource);
  // Unlike the descriptors above, the channel keeps one pair per record: duplicates and unknown
  // names stay in the list, in order.
  ValuePairs expectedValues = pairs;
  expectedResult = true;
  for (ValuePair& pair : expectedValues) {
    for (const auto& descriptor : templates) {
      if (descriptor->GetName() != pair.first) continue;
      if (!descriptor->Validate(pair)) {
        expectedResult = false;
        // A refused value is replaced by the template's own current value and its record stays.
        // The templates are only asked, never imported into, so one record cannot influence the
        // next.
        descriptor->Revert(pair);
      }
    }
  }
  FUZZ_CHECK(model.SetChannelPropertyValues(kChannel, records.data(), count) == expectedResult,
             "SetChannelPropertyValues result");
  const std::optional<ValuePairs> stored = model.RootValues(kChannel);
  FUZZ_CHECK(stored && *stored == expectedValues, "the channel stores other values");

  std::vector<NameValue> readBack(expectedValues.size());
  FUZZ_CHECK(model.GetChannelPropertyValues(kChannel, readBack.data(),
                                            static_cast<uint32_t>(readBack.size())),
             "GetChannelPropertyValues");
  for (size_t i = 0; i < readBack.size(); ++i) {
    CheckFieldsTerminated(readBack[i].name, sizeof(readBack[i].name), "name");
    CheckFieldsTerminated(readBack[i].value, sizeof(readBack[i].value), "value");
    // The stored texts may be longer than what the record returns, so the expectation is cut to 64
    // bytes for the name and 256 for the value.
    FUZZ_CHECK(std::string(readBack[i].name) == expectedValues[i].first.substr(0, 64) &&
                   std::string(readBack[i].value) == expectedValues[i].second.substr(0, 256),
               "read back is not the stored value cut to its field");
  }
  CheckDescriptions(model);
  return 0;
}
