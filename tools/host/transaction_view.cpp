// SPDX-License-Identifier: Apache-2.0
#include "transaction_view.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace zocalorix_host {
namespace {

constexpr char kStart[] = "<TRANSACTION_START>";
constexpr char kEnd[] = "<TRANSACTION_END>";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Splits at CR LF. `terminated` tells whether the text ended in CR LF.
std::vector<std::string> SplitLines(const std::string& text, bool* terminated) {
  // "a" CR LF "b" gives the lines "a" and "b" with terminated false; an empty text gives no lines
  // and terminated true.
  std::vector<std::string> lines;
  size_t begin = 0;
  while (true) {
    size_t end = text.find("\r\n", begin);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 2;
  }
  *terminated = begin == text.size();
  if (!*terminated) lines.push_back(text.substr(begin));
  return lines;
}

std::optional<double> ToNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // strtod sets errno on overflow but never clears it, hence the reset. The end check refuses
  // trailing text such as "38.2C", the finite check "inf" and "nan", which strtod accepts.
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

TransactionView ParseTransaction(const std::string& text) {
  TransactionView view;
  bool terminated = false;
  std::vector<std::string> lines = SplitLines(text, &terminated);

  // The first line with each prefix wins. These values stand only when the shape test below fails,
  // so a damaged text still shows what it holds.
  for (const std::string& line : lines) {
    if (!view.camIp && StartsWith(line, "cam_ip=")) {
      view.camIp = line.substr(7);
    } else if (!view.maxText && StartsWith(line, "max=")) {
      view.maxText = line.substr(4);
    } else if (!view.ulimitText && StartsWith(line, "ulimit=")) {
      view.ulimitText = line.substr(7);
    }
  }

  // The size test comes first, since front(), back() and lines[3] need those lines to exist; an
  // empty text has none.
  bool shaped = terminated && (lines.size() == 5 || lines.size() == 6) && lines.front() == kStart &&
                lines.back() == kEnd && StartsWith(lines[1], "cam_ip=") &&
                StartsWith(lines[2], "max=") && StartsWith(lines[3], "ulimit=");
  if (shaped) {
    // Take the fields from their places, so that a keyword that looks like
    // one of them cannot shadow it.
    view.camIp = lines[1].substr(7);
    view.maxText = lines[2].substr(4);
    view.ulimitText = lines[3].substr(7);
    // Six lines mean an alarm even when lines[4] is empty, provided both numbers parse.
    if (lines.size() == 6) view.keyword = lines[4];
  }
  if (view.maxText) view.max = ToNumber(*view.maxText);
  if (view.ulimitText) view.ulimit = ToNumber(*view.ulimitText);
  view.wellFormed = shaped && view.max.has_value() && view.ulimit.has_value();
  // Keeps alarm() false when max or ulimit is not a number, though the line count fits.
  if (!view.wellFormed) view.keyword.reset();
  return view;
}

}  // namespace zocalorix_host
