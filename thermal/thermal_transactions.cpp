// SPDX-License-Identifier: Apache-2.0
// Alarm transactions: one status text becomes one transaction per enabled
// root channel bound to the text's camera address.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "client/server_protocol.h"
#include "plugin/boundary_guard.h"
#include "thermal/metadata_model_zocalorix.h"

namespace {

constexpr char kCameraIpKey[] = "ModelZoCalorixCameraIP";
constexpr char kUpperLimitKey[] = "ModelZoCalorixTemperatureUpperLimit";
constexpr char kScaleKey[] = "ModelZoCalorixTemperatureScale";
constexpr char kKeywordKey[] = "ModelZoCalorixExceedUpperLimitKeyword";
constexpr char kCelsius[] = "ModelZoCalorixCelsius";
constexpr double kDefaultUpperLimit = 37.5;
// Room for a token of the status text (the receiver never sends more than
// 127 characters); a longer token counts as missing.
constexpr size_t kTokenSize = 136;

// A number as "%.1f" writes it, whole: a reading or limit such as 1e300
// takes more than 300 characters, and a cut one would be a different number.
std::string OneDecimal(double value) {
  char buffer[64];
  const int length = std::snprintf(buffer, sizeof(buffer), "%.1f", value);
  if (length < 0) return std::string();
  if (static_cast<size_t>(length) < sizeof(buffer)) return std::string(buffer, length);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(&text[0], text.size(), "%.1f", value);
  text.resize(static_cast<size_t>(length));
  return text;
}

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

StatusReading ReadStatus(const std::string& text) {
  StatusReading reading;
  FindStringValue(text.c_str(), "camera_ip=", reading.address, sizeof(reading.address));
  char value[kTokenSize] = {};
  if (FindStringValue(text.c_str(), "max_temperature=", value, sizeof(value))) {
    reading.hasMax = true;
    reading.maxCelsius = std::atof(value);
  }
  reading.maxCelsiusText = OneDecimal(reading.maxCelsius);
  return reading;
}

// Lines 2 to 5 of one channel's transaction; `modelKeyword` applies unless
// the channel has a keyword of its own.
std::string FormatBody(const ValuePairs& pairs, const StatusReading& reading,
                       const std::string& modelKeyword) {
  double limit = kDefaultUpperLimit;
  bool celsius = true;
  // Each channel starts from the model's keyword: a keyword of one channel
  // never reaches another.
  const std::string* keyword = &modelKeyword;
  for (const ValuePair& pair : pairs) {
    if (pair.first == kUpperLimitKey) {
      limit = std::atof(pair.second.c_str());
    } else if (pair.first == kScaleKey) {
      celsius = pair.second == kCelsius;
    } else if (pair.first == kKeywordKey) {
      keyword = &pair.second;
    }
  }

  double temperature = 0.0;
  if (reading.hasMax) {
    temperature = reading.maxCelsius;
    if (!celsius) temperature = temperature * 1.8 + 32;
  }

  std::string body;
  body.reserve(96 + keyword->size());
  body += "cam_ip=";
  body += reading.address;
  body += "\r\nmax=";
  body += celsius || !reading.hasMax ? reading.maxCelsiusText : OneDecimal(temperature);
  body += "\r\nulimit=";
  body += OneDecimal(limit);
  body += "\r\n";
  if (temperature >= limit) {
    AppendAsOneLine(body, *keyword);
    body += "\r\n";
  }
  return body;
}

}  // namespace

bool GetLineValue(const std::string& text, const std::string& key, std::string& out) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return false;
  const size_t begin = at + key.size();
  const size_t end = text.find("\r\n", begin);
  out = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  return true;
}

std::string CMetadataModelZoCalorix::FormatTransactionBody(const ValuePairs& pairs,
                                                           const std::string& text) {
  return FormatBody(pairs, ReadStatus(text), alarmKeyword_);
}

void CMetadataModelZoCalorix::OnReceiveData(const char* text, uint32_t /*length*/) {
  // Runs on the receiver's thread, which must go on polling whatever memory
  // is left: each transaction that cannot be built is dropped with a trace,
  // and a text that cannot be read at all ends here with an exception that
  // DeliverText catches.
  if (text == nullptr || !HasDataCallback()) return;
  const std::string status(text);
  std::string address;
  if (!GetLineValue(status, "camera_ip=", address)) return;

  struct Transaction {
    uint64_t channelId;
    std::string text;
  };
  // The reading is the same for every channel, so it is parsed before the
  // lock is taken; under the lock only each channel's own values are read.
  const StatusReading reading = ReadStatus(status);
  std::vector<Transaction> transactions;
  {
    SysUtils::ScopedLock guard(&modelLock_);
    // Without the room reserved, a channel's transaction is dropped below;
    // the others still go out.
    const size_t channelCount = channels_.size();
    BoundaryGuard::Try("transaction list", [&] { transactions.reserve(channelCount); });
    for (const CMetadataChannel& channel : channels_) {
      if (channel.GetEnabled() == 0) continue;
      const ValuePairs& pairs = channel.Values();
      for (const ValuePair& pair : pairs) {
        if (pair.first == kCameraIpKey && pair.second == address) {
          BoundaryGuard::Try("transaction", [&] {
            transactions.push_back({channel.GetId(), FormatBody(pairs, reading, alarmKeyword_)});
          });
          break;
        }
      }
    }
  }

  for (Transaction& transaction : transactions) {
    const bool built = BoundaryGuard::Try("transaction", [&] {
      transaction.text.insert(0, "<TRANSACTION_START>\r\n");
      transaction.text += "<TRANSACTION_END>\r\n";
    });
    if (built) CallDataCallback(transaction.channelId, transaction.text);
  }
}
