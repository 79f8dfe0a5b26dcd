// SPDX-License-Identifier: Apache-2.0
#include "fuzz_checks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace FuzzChecks {

// Gives the fuzz targets plain readings to compare results with, and the exit for a failed check.
// TokenAfter relies on IsSpace, and IsOneDecimal on OneDecimal. ParseTransaction reports a bad
// shape through its error field instead of aborting, so the caller decides what that means.
void Fail(const char* file, int line, const std::string& what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what.c_str());
  std::fflush(stderr);
  std::abort();
}

bool IsSpace(char c) {
  // Listed by hand because std::isspace depends on the locale and is undefined for negative char
  // values.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::optional<std::string> TokenAfter(const char* text, const char* key) {
  // An empty key matches at the start of the text, so the first token is returned.
  const char* at = std::strstr(text, key);
  if (at == nullptr) return std::nullopt;
  const char* p = at + std::strlen(key);
  while (*p != '\0' && IsSpace(*p)) ++p;
  const char* end = p;
  while (*end != '\0' && !IsSpace(*end)) ++end;
  return std::string(p, end);
}

std::string OneDecimal(double value) {
  const int n = std::snprintf(nullptr, 0, "%.1f", value);
  // The first call only measures; the extra byte holds the NUL. For 37.5, n is 4 and the buffer 5.
  std::vector<char> buffer(static_cast<size_t>(n) + 1);
  std::snprintf(buffer.data(), buffer.size(), "%.1f", value);
  return std::string(buffer.data(), static_cast<size_t>(n));
}

bool IsOneDecimal(const std::string& line) {
  if (line.empty()) return false;
  char* end = nullptr;
  const double value = std::strtod(line.c_str(), &end);
  if (end != line.c_str() + line.size()) return false;
  // Refuses what strtod accepts but "%.1f" would not write: "37.50" comes back as "37.5".
  return OneDecimal(value) == line;
}

Transaction ParseTransaction(const std::string& text) {
  Transaction result;
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t end = text.find("\r\n", begin);
    if (end == std::string::npos) {
      result.error = "text does not end with CR LF";
      return result;
    }
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 2;
  }
  // Splitting removed each CR LF pair, so a CR or LF still here is a bare one: "a\r\r\n" leaves
  // "a\r".
  for (const std::string& line : lines) {
    if (line.find_first_of("\r\n") != std::string::npos) {
      result.error = "a bare CR or LF inside a line";
      return result;
    }
  }
  if (lines.size() != 5 && lines.size() != 6) {
    result.error = "5 or 6 lines expected, got " + std::to_string(lines.size());
    return result;
  }
  // Sets the error itself, so callers just return. The line count checked above keeps indexes 1 to
  // 3 in range.
  auto valueOf = [&](size_t i, const char* prefix, std::string& out) {
    const size_t n = std::strlen(prefix);
    if (lines[i].compare(0, n, prefix) != 0) {
      result.error = "line " + std::to_string(i + 1) + " should start with " + prefix;
      return false;
    }
    out = lines[i].substr(n);
    return true;
  };
  if (lines.front() != "<TRANSACTION_START>") {
    result.error = "first line is not <TRANSACTION_START>";
    return result;
  }
  if (lines.back() != "<TRANSACTION_END>") {
    result.error = "last line is not <TRANSACTION_END>";
    return result;
  }
  if (!valueOf(1, "cam_ip=", result.camIp) || !valueOf(2, "max=", result.max) ||
      !valueOf(3, "ulimit=", result.ulimit)) {
    return result;
  }
  if (lines.size() == 6) result.keyword = lines[4];
  return result;
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    // The backslash is escaped too, so a literal "\x0a" in the text differs from an escaped line
    // feed.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace FuzzChecks
