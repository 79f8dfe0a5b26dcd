// SPDX-License-Identifier: Apache-2.0
// The way from a status text to the host's data callback: one model per
// process; per input a fresh tree of up to five channels (some nested, some
// disabled, some of another source) whose values come from random NameValue
// records, then OnReceiveData with a random status text. Every transaction
// must be well formed, go to exactly the enabled root channels bound to the
// text's camera address, in channel order, and carry that channel's limit,
// reading and keyword.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "fuzz_checks.h"
#include "fuzz_model.h"

namespace {

constexpr uint64_t kMdsId = 0xfeed0000;
constexpr size_t kMaxChannels = 5;
constexpr size_t kTokenRoom = 135;

const char* const kNames[] = {"ModelZoCalorixCameraIP", "ModelZoCalorixTemperatureUpperLimit",
                              "ModelZoCalorixTemperatureScale",
                              "ModelZoCalorixExceedUpperLimitKeyword"};

struct Delivered {
  uint64_t mdsId;
  uint64_t channelId;
  std::string text;
  uint32_t length;
};

// The limit a text gives, written apart from the model's reader so that the
// two check each other: blanks, a sign, digits, a comma and digits make the
// comma a decimal point; anything else is read by atof (this process keeps
// the C locale).
double ExpectedLimit(const std::string& text) {
  static const std::regex kCommaForm("^[ \\t\\n\\v\\f\\r]*[+-]?[0-9]+,[0-9]+");
  std::smatch match;
  if (!std::regex_search(text, match, kCommaForm)) return std::atof(text.c_str());
  std::string number = match.str();
  number[number.find(',')] = '.';
  return std::atof(number.c_str());
}

void Collect(uint64_t mdsId, uint64_t channelId, const char* text, uint32_t length, void* context) {
  static_cast<std::vector<Delivered>*>(context)->push_back(
      {mdsId, channelId, std::string(text), length});
}

FuzzModel& Model() {
  static FuzzModel* model = [] {
    auto* m = new FuzzModel();
    m->SetMdsId(kMdsId);
    return m;
  }();
  return *model;
}

void FillField(char* field, size_t size, const std::string& text) {
  // A text of the field's size or more fills it without a terminating NUL.
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), text.size() < size ? text.size() : size);
}

std::string PickValue(FuzzedDataProvider& input, const std::string& address) {
  switch (input.ConsumeIntegralInRange<int>(0, 6)) {
    case 0:
      return address;
    case 1:
      return "ModelZoCalorixCelsius";
    case 2:
      return "ModelZoCalorixFahrenheit";
    case 3:
      return std::to_string(input.ConsumeIntegralInRange<int>(-500, 500) / 10.0);
    case 4: {
      // A limit with a decimal comma, and what may follow it.
      std::string text = std::to_string(input.ConsumeIntegralInRange<int>(-500, 500)) + ',' +
                         std::to_string(input.ConsumeIntegralInRange<int>(0, 99));
      return text + input.ConsumeRandomLengthString(8);
    }
    default:
      return input.ConsumeRandomLengthString(300);
  }
}

void CheckTransaction(const Delivered& delivered, const ValuePairs& pairs,
                      const std::string& status) {
  FUZZ_CHECK(delivered.mdsId == kMdsId, "transaction carries another MdsId");
  FUZZ_CHECK(delivered.length == delivered.text.size(), "length is not the text's length");
  const FuzzChecks::Transaction t = FuzzChecks::ParseTransaction(delivered.text);
  FUZZ_CHECK(t.error.empty(), t.error + " in " + FuzzChecks::Escaped(delivered.text));

  const std::optional<std::string> ip = FuzzChecks::TokenAfter(status.c_str(), "camera_ip=");
  if (ip && ip->size() <= kTokenRoom) {
    FUZZ_CHECK(t.camIp == *ip, "cam_ip is not the status text's address");
  }
  FUZZ_CHECK(t.camIp.find_first_of(" \t\v\f") == std::string::npos, "blank in cam_ip");

  double limit = 37.5;
  bool celsius = true;
  const std::string* keyword = nullptr;
  for (const ValuePair& pair : pairs) {
    if (pair.first == kNames[1]) limit = ExpectedLimit(pair.second);
    if (pair.first == kNames[2]) celsius = pair.second == "ModelZoCalorixCelsius";
    if (pair.first == kNames[3]) keyword = &pair.second;
  }
  FUZZ_CHECK(t.ulimit == FuzzChecks::OneDecimal(limit),
             "ulimit=" + t.ulimit + ", expected " + FuzzChecks::OneDecimal(limit));
  FUZZ_CHECK(FuzzChecks::IsOneDecimal(t.max), "max=" + t.max + " is not one-decimal");

  const std::optional<std::string> reading =
      FuzzChecks::TokenAfter(status.c_str(), "max_temperature=");
  if (reading && reading->size() > kTokenRoom) return;  // cut or dropped: either is sound
  double temperature = 0.0;
  if (reading && !reading->empty()) {
    temperature = std::atof(reading->c_str());
    if (!celsius) temperature = temperature * 1.8 + 32;
  }
  FUZZ_CHECK(t.max == FuzzChecks::OneDecimal(temperature),
             "max=" + t.max + ", expected " + FuzzChecks::OneDecimal(temperature));
  FUZZ_CHECK(t.keyword.has_value() == (temperature >= limit),
             "keyword line present iff the reading reaches the limit");
  if (t.keyword && keyword != nullptr) {
    // Line breaks in the host's keyword are dropped: the keyword is one line.
    std::string line;
    for (char c : *keyword) {
      if (c != '\r' && c != '\n') line += c;
    }
    FUZZ_CHECK(*t.keyword == line, "wrong keyword");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The channel registry reports every change on standard output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  FuzzModel& model = Model();
  std::vector<Delivered> delivered;
  model.SetDataCallback(&Collect, &delivered);

  model.RemoveAllChannels();

  const std::string address = input.ConsumeRandomLengthString(24);
  const size_t channels = input.ConsumeIntegralInRange<size_t>(1, kMaxChannels);
  for (uint64_t id = 1; id <= channels; ++id) {
    const uint64_t parent = (id > 1 && input.ConsumeIntegralInRange<int>(0, 4) == 0)
                                ? input.ConsumeIntegralInRange<uint64_t>(1, id - 1)
                                : kMdsId;
    const std::string source = input.ConsumeIntegralInRange<int>(0, 5) == 0
                                   ? input.ConsumeRandomLengthString(8)
                                   : "ID_ZOCALORIX_CH";
    FUZZ_CHECK(model.AddChannel(parent, id, source.c_str()), "AddChannel failed");
    model.SetChannelEnabled(id, input.ConsumeIntegralInRange<int>(0, 3) == 0 ? 0 : 1);

    std::vector<NameValue> records(input.ConsumeIntegralInRange<size_t>(0, 6));
    for (NameValue& record : records) {
      const int which = input.ConsumeIntegralInRange<int>(0, 4);
      FillField(record.name, sizeof(record.name),
                which < 4 ? kNames[which] : input.ConsumeRandomLengthString(70));
      FillField(record.value, sizeof(record.value), PickValue(input, address));
    }
    model.SetChannelPropertyValues(id, records.data(), static_cast<uint32_t>(records.size()));
  }

  std::string status;
  if (input.ConsumeBool()) status = "camera_ip=" + address + "\r\n";
  status += input.ConsumeRemainingBytesAsString();
  status = status.c_str();  // the hook reads its text up to the first NUL
  model.OnReceiveData(status.c_str(), static_cast<uint32_t>(status.size()));

  // The channels that must have been served, in order.
  std::vector<std::pair<uint64_t, ValuePairs>> bound;
  std::string camera;
  if (GetLineValue(status, "camera_ip=", camera)) {
    int32_t count = 0;
    model.GetChannelCount(kMdsId, &count);
    for (int32_t i = 0; i < count; ++i) {
      uint64_t id = 0;
      uint8_t enabled = 0;
      model.GetChannelId(kMdsId, static_cast<uint32_t>(i), &id);
      model.GetChannelEnabled(id, &enabled);
      if (enabled == 0) continue;
      ValuePairs pairs = model.RootValues(id).value_or(ValuePairs());
      for (const ValuePair& pair : pairs) {
        if (pair.first == kNames[0] && pair.second == camera) {
          bound.emplace_back(id, std::move(pairs));
          break;
        }
      }
    }
  }
  FUZZ_CHECK(delivered.size() == bound.size(), "expected " + std::to_string(bound.size()) +
                                                   " transactions, got " +
                                                   std::to_string(delivered.size()));
  for (size_t i = 0; i < bound.size(); ++i) {
    FUZZ_CHECK(delivered[i].channelId == bound[i].first, "transaction for the wrong channel");
    CheckTransaction(delivered[i], bound[i].second, status);
  }
  model.SetDataCallback(nullptr, nullptr);
  return 0;
}
