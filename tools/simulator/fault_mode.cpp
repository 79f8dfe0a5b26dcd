// SPDX-License-Identifier: Apache-2.0
#include "tools/simulator/fault_mode.h"

#include <utility>

namespace zocalorix_sim {
namespace {

// Pairs each fault with its name in one table, from which both lookups and both listings are
// derived, so a new row reaches them all. Row order is the order the listings give.
const std::vector<std::pair<Fault, const char*>>& Names() {
  static const std::vector<std::pair<Fault, const char*>> names = {
      {Fault::kNone, "none"},
      {Fault::kRefuse, "refuse"},
      {Fault::kNeverAnswer, "never-answer"},
      {Fault::kSlow, "slow"},
      {Fault::kCloseInHeader, "close-in-header"},
      {Fault::kCloseInBody, "close-in-body"},
      {Fault::kReset, "reset"},
      {Fault::kHttp11, "http11"},
      {Fault::kUnauthorized, "unauthorized"},
      {Fault::kMissingKeys, "missing-keys"},
      {Fault::kLongToken, "long-token"},
      {Fault::kUnterminatedClose, "unterminated-close"},
      {Fault::kUnterminatedStream, "unterminated-stream"},
      {Fault::kGarbage, "garbage"},
      {Fault::kRawReply, "raw"},
      {Fault::kUnansweredConnect, "unanswered-connect"},
  };
  return names;
}

}  // namespace

// A value without a row also reads as "none", so a new fault needs its row to be told apart.
std::string FaultName(Fault fault) {
  for (const auto& entry : Names()) {
    if (entry.first == fault) return entry.second;
  }
  return "none";
}

std::optional<Fault> ParseFault(const std::string& name) {
  for (const auto& entry : Names()) {
    // Compares the text exactly, case included: "slow" matches, "Slow" does not.
    if (name == entry.second) return entry.first;
  }
  return std::nullopt;
}

std::string FaultNames() {
  std::string names;
  for (const auto& entry : Names()) {
    if (!names.empty()) names += ", ";
    names += entry.second;
  }
  return names;
}

const std::vector<Fault>& AllFaults() {
  // The lambda runs once, at the first call; later calls return the same vector.
  static const std::vector<Fault> faults = [] {
    std::vector<Fault> all;
    for (const auto& entry : Names()) all.push_back(entry.first);
    return all;
  }();
  return faults;
}

}  // namespace zocalorix_sim
