// SPDX-License-Identifier: Apache-2.0
// What a host sees of a model, for the reliability tests: every status event
// and every transaction, each transaction checked against the wire format as
// it arrives, plus a bounded call for operations that must return.
//
// HostObserver is registered as the context of both callbacks. It owns its
// records; one mutex guards them and a condition variable on it wakes the
// Wait* helpers whenever a record is added. The callbacks may run on any
// thread. The observer must outlive every model that calls it (or the
// callbacks must be cleared first).
#ifndef ZOCALORIX_TESTS_RELIABILITY_HOST_OBSERVER_H_
#define ZOCALORIX_TESTS_RELIABILITY_HOST_OBSERVER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "zocalorix/plugin_model.h"

// One transaction, split into its lines.
struct ParsedTransaction {
  std::string camIp;
  std::string max;
  std::string ulimit;
  bool hasKeyword = false;
  std::string keyword;
};

// Whether `value` is a number as the transaction writes it: an optional
// minus sign, digits, a point and exactly one digit.
inline bool IsOneDecimalNumber(const std::string& value) {
  size_t i = value.size() > 0 && value[0] == '-' ? 1 : 0;
  const size_t point = value.find('.', i);
  if (point == std::string::npos || point == i || point + 2 != value.size()) return false;
  for (; i < value.size(); ++i) {
    if (i != point && (value[i] < '0' || value[i] > '9')) return false;
  }
  return true;
}

// True when `text` is exactly one well-formed transaction: the start line,
// "cam_ip=", "max=" and "ulimit=" (numbers with one decimal), an optional
// keyword line, the end line, every line ended by CR LF and no other byte.
inline bool ParseTransaction(const std::string& text, ParsedTransaction* out) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t end = text.find("\r\n", begin);
    if (end == std::string::npos) return false;  // a line without CR LF
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 2;
  }
  for (const std::string& line : lines) {
    if (line.find_first_of("\r\n") != std::string::npos) return false;
  }
  if (lines.size() != 5 && lines.size() != 6) return false;
  if (lines.front() != "<TRANSACTION_START>" || lines.back() != "<TRANSACTION_END>") return false;
  auto value = [&](size_t index, const char* key, std::string* into) {
    const size_t length = std::strlen(key);
    if (lines[index].compare(0, length, key) != 0) return false;
    *into = lines[index].substr(length);
    return true;
  };
  if (!value(1, "cam_ip=", &out->camIp) || !value(2, "max=", &out->max) ||
      !value(3, "ulimit=", &out->ulimit)) {
    return false;
  }
  if (!IsOneDecimalNumber(out->max) || !IsOneDecimalNumber(out->ulimit)) return false;
  out->hasKeyword = lines.size() == 6;
  out->keyword = out->hasKeyword ? lines[4] : std::string();
  return true;
}

class HostObserver {
 public:
  using Clock = std::chrono::steady_clock;
  // Called with each well-formed transaction, under the observer's lock; a
  // test uses it for checks of its own. Returns an error text, or empty.
  using Check = std::function<std::string(uint64_t channelId, const ParsedTransaction&)>;

  static void OnData(uint64_t mdsId, uint64_t channelId, const char* text, uint32_t length,
                     void* context) {
    static_cast<HostObserver*>(context)->RecordData(mdsId, channelId, text, length);
  }
  static void OnStatus(uint64_t mdsId, int32_t code, void* context) {
    auto* self = static_cast<HostObserver*>(context);
    std::lock_guard<std::mutex> guard(self->mutex_);
    self->codes_.push_back(code);
    self->codeTimes_.push_back(Clock::now());
    if (mdsId != self->expectedMdsId_) self->errors_.push_back("status with a foreign MdsId");
    self->changed_.notify_all();
  }

  // Registers this observer as both the data and the status callback of
  // `model`; false when the model refuses either.
  bool Attach(IPluginModel2* model) {
    const bool data = model->SetDataCallback(&HostObserver::OnData, this);
    const bool status = model->SetStatusCallback(&HostObserver::OnStatus, this);
    return data && status;
  }

  void ExpectMdsId(uint64_t mdsId) {
    std::lock_guard<std::mutex> guard(mutex_);
    expectedMdsId_ = mdsId;
  }
  void SetCheck(Check check) {
    std::lock_guard<std::mutex> guard(mutex_);
    check_ = std::move(check);
  }

  std::vector<int32_t> Codes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return codes_;
  }
  // When each status code arrived, in the order of Codes().
  std::vector<Clock::time_point> CodeTimes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return codeTimes_;
  }
  // When the last transaction arrived (the clock's epoch before the first).
  Clock::time_point LastTransactionAt() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lastTransactionAt_;
  }
  // Malformed transactions and failed checks, in arrival order.
  std::vector<std::string> Errors() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return errors_;
  }
  uint64_t Transactions(uint64_t channelId) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = perChannel_.find(channelId);
    return it == perChannel_.end() ? 0 : it->second;
  }
  uint64_t TotalTransactions() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return total_;
  }
  ParsedTransaction Last(uint64_t channelId) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = last_.find(channelId);
    return it == last_.end() ? ParsedTransaction() : it->second;
  }

  bool WaitForCodes(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return codes_.size() >= count; });
  }
  bool WaitForTransactions(uint64_t channelId, uint64_t count,
                           std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      auto it = perChannel_.find(channelId);
      return it != perChannel_.end() && it->second >= count;
    });
  }
  bool WaitForTotal(uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return total_ >= count; });
  }

 private:
  void RecordData(uint64_t mdsId, uint64_t channelId, const char* text, uint32_t length) {
    std::lock_guard<std::mutex> guard(mutex_);
    const std::string transaction = text != nullptr ? text : "";
    ParsedTransaction parsed;
    if (text == nullptr || std::strlen(text) != length) {
      errors_.push_back("length does not match the text");
    } else if (mdsId != expectedMdsId_) {
      errors_.push_back("transaction with a foreign MdsId");
    } else if (!ParseTransaction(transaction, &parsed)) {
      errors_.push_back("malformed: " + transaction);
    } else {
      if (check_) {
        std::string error = check_(channelId, parsed);
        if (!error.empty()) errors_.push_back(error + " in: " + transaction);
      }
      last_[channelId] = parsed;
    }
    ++perChannel_[channelId];
    ++total_;
    lastTransactionAt_ = Clock::now();
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  uint64_t expectedMdsId_ = 0;
  Check check_;
  std::vector<int32_t> codes_;
  std::vector<Clock::time_point> codeTimes_;
  Clock::time_point lastTransactionAt_{};
  std::vector<std::string> errors_;
  std::map<uint64_t, uint64_t> perChannel_;
  std::map<uint64_t, ParsedTransaction> last_;
  uint64_t total_ = 0;
};

// Runs `operation` and returns its result, provided it returns within
// `limit`. Otherwise the process ends at once with a message: a hung
// library cannot be recovered from, and waiting on it would only hide which
// call hung.
inline bool ReturnsWithin(std::chrono::seconds limit, const char* what,
                          const std::function<bool()>& operation) {
  auto result = std::async(std::launch::async, operation);
  if (result.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not return within %lld s\n", what,
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::abort();
  }
  return result.get();
}

#endif  // ZOCALORIX_TESTS_RELIABILITY_HOST_OBSERVER_H_
