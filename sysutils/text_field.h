// SPDX-License-Identifier: Apache-2.0
// Filling and reading the fixed-size text fields of the host records.
#ifndef ZOCALORIX_SYSUTILS_TEXT_FIELD_H_
#define ZOCALORIX_SYSUTILS_TEXT_FIELD_H_

#include <cstddef>
#include <cstring>
#include <string>

namespace TextField {

// strncpy into the whole field, then a forced NUL in its last byte: a shorter
// text is padded with NUL bytes, a longer one is cut to size - 1 bytes.
inline void Copy(char* field, size_t size, const std::string& text) {
  if (field == nullptr || size == 0) return;
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, size - n);
}

template <size_t N>
inline void Copy(char (&field)[N], const std::string& text) {
  Copy(field, N, text);
}

// Reads a field that the host filled: the text up to its NUL, and never past
// the field's end when the host left no NUL in it.
inline std::string Read(const char* field, size_t size) {
  if (field == nullptr) return std::string();
  const void* nul = std::memchr(field, '\0', size);
  const size_t n = nul ? static_cast<const char*>(nul) - field : size;
  return std::string(field, n);
}

template <size_t N>
inline std::string Read(const char (&field)[N]) {
  return Read(field, N);
}

}  // namespace TextField

#endif  // ZOCALORIX_SYSUTILS_TEXT_FIELD_H_
