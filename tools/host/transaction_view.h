// SPDX-License-Identifier: Apache-2.0
// Reading a transaction text back into its fields, for printing.
//
// A transaction is CR LF-terminated lines: "<TRANSACTION_START>",
// "cam_ip=...", "max=...", "ulimit=...", an optional keyword line (present
// when the reading reached the limit; it may be empty), "<TRANSACTION_END>".
// The keyword is recognised by its position, not by its text, since every
// channel may choose its own. A text of any other shape is reported as not
// well formed with the fields that could still be found by their prefixes.
// Plain value type; no state, no locking.
#ifndef ZOCALORIX_TOOLS_HOST_TRANSACTION_VIEW_H_
#define ZOCALORIX_TOOLS_HOST_TRANSACTION_VIEW_H_

#include <optional>
#include <string>

namespace zocalorix_host {

struct TransactionView {
  bool wellFormed = false;
  std::optional<std::string> camIp;
  std::optional<std::string> maxText;     // as written, e.g. "38.2"
  std::optional<std::string> ulimitText;  // as written, e.g. "37.5"
  std::optional<double> max;              // set when maxText is a number
  std::optional<double> ulimit;           // set when ulimitText is a number
  std::optional<std::string> keyword;     // set only on a well-formed alarm
  bool alarm() const { return keyword.has_value(); }
};

TransactionView ParseTransaction(const std::string& text);

}  // namespace zocalorix_host

#endif  // ZOCALORIX_TOOLS_HOST_TRANSACTION_VIEW_H_
