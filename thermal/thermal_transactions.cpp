// SPDX-License-Identifier: Apache-2.0
// Alarm transactions: one status text becomes one transaction per enabled
// root channel bound to the text's camera address.
#include <string_view>
#include <vector>

#include "client/server_protocol.h"
#include "platform/debug_log.h"
#include "platform/platform.h"
#include "plugin/boundary_guard.h"
#include "thermal/metadata_model_zocalorix.h"
#include "thermal/one_decimal.h"
#include "zocalorix/limit_text.h"
#include "zocalorix/trace_sites.h"

namespace {

// As string views, the keys compare by length first: the four differ in
// length, so a pair of another key costs one comparison of sizes.
constexpr std::string_view kCameraIpKey = "ModelZoCalorixCameraIP";
constexpr std::string_view kUpperLimitKey = "ModelZoCalorixTemperatureUpperLimit";
constexpr std::string_view kScaleKey = "ModelZoCalorixTemperatureScale";
constexpr std::string_view kKeywordKey = "ModelZoCalorixExceedUpperLimitKeyword";
constexpr std::string_view kCelsius = "ModelZoCalorixCelsius";
constexpr double kDefaultUpperLimit = 37.5;
constexpr char kDefaultUpperLimitText[] = "37.5";
// Room for a token of the status text (the receiver never sends more than
// 127 characters); a longer token counts as missing.
constexpr size_t kTokenSize = 136;

// The keyword as one line: the host's value may hold CR or LF bytes, which
// would otherwise end the line early and add lines (even a forged
// "<TRANSACTION_END>") to the transaction.
void AppendAsOneLine(std::string& body, const std::string& keyword) {
  for (const char c : keyword) {
    if (c != '\r' && c != '\n') body += c;
  }
}

// What a status text says, read once per text rather than once per bound
// channel: the camera address token and the highest temperature in Celsius.
struct StatusReading {
  char address[kTokenSize] = {};
  bool hasMax = false;
  double maxCelsius = 0.0;
  // The "max=" value of a Celsius channel (and of any channel when the text
  // has no reading), formatted once.
  std::string maxCelsiusText;
};

StatusReading ReadStatus(const char* text) {
  StatusReading reading;
  FindStringValue(text, "camera_ip=", reading.address, sizeof(reading.address));
  char value[kTokenSize] = {};
  if (FindStringValue(text, "max_temperature=", value, sizeof(value))) {
    reading.hasMax = true;
    reading.maxCelsius = Platform::CLocaleAtof(value);
  }
  reading.maxCelsiusText = OneDecimal(reading.maxCelsius);
  return reading;
}

// The settings of one channel that a transaction needs, found in one walk
// over its pairs; a later pair of the same key wins. The pointers lead into
// the channel's pairs and are valid while the model lock is held.
struct ChannelSettings {
  // A "ModelZoCalorixCameraIP" pair holds the text's camera address.
  bool bound = false;
  const std::string* limitText = nullptr;  // none: the default limit
  bool celsius = true;
  const std::string* keyword = nullptr;  // none: the model's keyword
};

// Whether one of `pairs` binds the channel to `address`. The value is
// compared first: it is a short text held inside the pair, while the key
// is a long one kept apart, so a channel bound elsewhere costs no look at
// any key's characters.
bool IsBound(const ValuePairs& pairs, const std::string& address) {
  for (const ValuePair& pair : pairs) {
    if (pair.first.size() == kCameraIpKey.size() && pair.second == address &&
        std::string_view(pair.first) == kCameraIpKey) {
      return true;
    }
  }
  return false;
}

// `address` null: the binding is not looked at.
ChannelSettings ReadSettings(const ValuePairs& pairs, const std::string* address) {
  ChannelSettings settings;
  if (address != nullptr && !IsBound(pairs, *address)) return settings;
  settings.bound = address != nullptr;
  for (const ValuePair& pair : pairs) {
    const std::string_view key = pair.first;
    if (key == kUpperLimitKey) {
      settings.limitText = &pair.second;
    } else if (key == kScaleKey) {
      settings.celsius = pair.second == kCelsius;
    } else if (key == kKeywordKey) {
      settings.keyword = &pair.second;
    }
  }
  return settings;
}

// The numbers of one text as its transactions write them, each read and
// formatted once however many channels need it: the Fahrenheit reading at
// its first use, a limit text once for as long as the channels (of this
// text and of the texts after it, through the model's cache) have the same
// one, as they mostly do.
class TextNumbers {
 public:
  TextNumbers(const StatusReading& reading, CMetadataModelZoCalorix::LimitCache& limits)
      : reading_(reading), limits_(limits) {}

  const StatusReading& Reading() const { return reading_; }

  // The reading on the channel's scale, and its "max=" text. Without a
  // reading, 0.0 on either scale, not converted.
  double Temperature(bool celsius) const {
    if (celsius || !reading_.hasMax) return reading_.maxCelsius;
    return reading_.maxCelsius * 1.8 + 32;
  }
  const std::string& TemperatureText(bool celsius) {
    if (celsius || !reading_.hasMax) return reading_.maxCelsiusText;
    if (!fahrenheitFormatted_) {
      fahrenheitText_ = OneDecimal(Temperature(false));
      fahrenheitFormatted_ = true;
    }
    return fahrenheitText_;
  }

  // The limit that `limitText` (null: none) gives, by the rule of
  // zocalorix/limit_text.h (a decimal comma, or atof in the C locale), and
  // its "ulimit=" text. A limit read with a comma is traced each time it is
  // read anew.
  void Limit(const std::string* limitText, double* limit, const std::string** text) {
    if (limitText == nullptr) {
      *limit = kDefaultUpperLimit;
      *text = &defaultLimitText_;
      return;
    }
    if (!limits_.set || *limitText != limits_.source) {
      // Built aside first: out of memory, the remembered limit stays whole.
      std::string source = *limitText;
      const LimitText::Reading limit = LimitText::Read(limitText->c_str());
      const double value = limit.value;
      std::string formatted = OneDecimal(value);
      if (!limit.comma.empty()) {
        DebugLog(TraceSites::kLimitCommaSite,
                 "upper limit \"%.*s\" read with a decimal comma: %s\n",
                 static_cast<int>(limit.comma.size()), limit.comma.data(), formatted.c_str());
      }
      limits_.source.swap(source);
      limits_.value = value;
      limits_.formatted.swap(formatted);
      limits_.set = true;
    }
    *limit = limits_.value;
    *text = &limits_.formatted;
  }

 private:
  const StatusReading& reading_;
  CMetadataModelZoCalorix::LimitCache& limits_;
  bool fahrenheitFormatted_ = false;
  std::string fahrenheitText_;
  const std::string defaultLimitText_ = kDefaultUpperLimitText;
};

constexpr std::string_view kTransactionStart = "<TRANSACTION_START>\r\n";
constexpr std::string_view kTransactionEnd = "<TRANSACTION_END>\r\n";

// Lines 2 to 5 of one channel's transaction; `modelKeyword` applies unless
// the channel has a keyword of its own. Each channel starts from the model's
// keyword: a keyword of one channel never reaches another. With `framed`,
// the whole transaction: those lines between its start and end lines, built
// in one string.
std::string FormatBody(const ChannelSettings& settings, TextNumbers& numbers,
                       const std::string& modelKeyword, bool framed) {
  const std::string& keyword = settings.keyword != nullptr ? *settings.keyword : modelKeyword;
  double limit = 0.0;
  const std::string* limitText = nullptr;
  numbers.Limit(settings.limitText, &limit, &limitText);
  const double temperature = numbers.Temperature(settings.celsius);
  const std::string& temperatureText = numbers.TemperatureText(settings.celsius);

  std::string body;
  body.reserve(96 + kTransactionStart.size() + kTransactionEnd.size() + keyword.size());
  if (framed) body += kTransactionStart;
  body += "cam_ip=";
  body += numbers.Reading().address;
  body += "\r\nmax=";
  body += temperatureText;
  body += "\r\nulimit=";
  body += *limitText;
  body += "\r\n";
  // The doubles compare before rounding: 37.49 prints as the limit 37.5 but
  // stays below it.
  if (temperature >= limit) {
    AppendAsOneLine(body, keyword);
    body += "\r\n";
  }
  if (framed) body += kTransactionEnd;
  return body;
}

// GetLineValue over a view, without a copy of the text.
bool LineValue(std::string_view text, std::string_view key, std::string& out) {
  const size_t at = text.find(key);
  if (at == std::string_view::npos) return false;
  const size_t begin = at + key.size();
  const size_t end = text.find("\r\n", begin);
  out.assign(
      text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
  return true;
}

}  // namespace

bool GetLineValue(const std::string& text, const std::string& key, std::string& out) {
  return LineValue(text, key, out);
}

std::string CMetadataModelZoCalorix::FormatTransactionBody(const ValuePairs& pairs,
                                                           const std::string& text) {
  const StatusReading reading = ReadStatus(text.c_str());
  LimitCache limits;
  TextNumbers numbers(reading, limits);
  return FormatBody(ReadSettings(pairs, nullptr), numbers, alarmKeyword_, false);
}

void CMetadataModelZoCalorix::OnReceiveData(const char* text, uint32_t /*length*/) {
  // Runs on the receiver's thread, which must go on polling whatever memory
  // is left: each transaction that cannot be built is dropped with a trace,
  // and a text that cannot be read at all ends here with an exception that
  // DeliverText catches.
  if (text == nullptr || !HasDataCallback()) return;
  std::string address;
  if (!LineValue(text, "camera_ip=", address)) return;

  struct Transaction {
    uint64_t channelId;
    std::string text;
  };
  // The reading is the same for every channel, so it is parsed before the
  // lock is taken; under the lock only each channel's own values are read.
  const StatusReading reading = ReadStatus(text);
  std::vector<Transaction> transactions;
  {
    SysUtils::ScopedLock guard(&modelLock_);
    TextNumbers numbers(reading, limitCache_);
    // Without the room reserved, a channel's transaction is dropped below;
    // the others still go out.
    const size_t channelCount = channels_.size();
    BoundaryGuard::Try("transaction list", [&] { transactions.reserve(channelCount); });
    for (const CMetadataChannel& channel : channels_) {
      if (channel.GetEnabled() == 0) continue;
      const ChannelSettings settings = ReadSettings(channel.Values(), &address);
      if (!settings.bound) continue;
      BoundaryGuard::Try("transaction", [&] {
        transactions.push_back(
            {channel.GetId(), FormatBody(settings, numbers, alarmKeyword_, true)});
      });
    }
  }

  for (const Transaction& transaction : transactions) {
    CallDataCallback(transaction.channelId, transaction.text);
  }
}
