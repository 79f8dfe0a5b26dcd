// SPDX-License-Identifier: Apache-2.0
// Reading and writing the decimal value texts of the numeric descriptors.
// Pure functions; no state, no locks.
#ifndef ZOCALORIX_PROPERTIES_NUMBER_TEXT_H_
#define ZOCALORIX_PROPERTIES_NUMBER_TEXT_H_

#include <cstdint>
#include <string>

namespace NumberText {

// The leading integer of `text` as atoi reads it: leading white space
// skipped, an optional sign, then decimal digits up to the first other byte;
// 0 when there is no number. Unlike atoi, a number beyond the 32-bit range
// saturates at INT32_MIN / INT32_MAX instead of being undefined.
int32_t LeadingInt(const std::string& text);

// Reads the start of `text` as a standard input stream reads an int32
// (leading white space skipped, anything after the number ignored). False
// when there is no number or it lies outside the 32-bit range.
bool StreamInt32(const std::string& text, int32_t* out);

// `value` in decimal ("%lld").
std::string Decimal(int64_t value);

// The value text of a ranged whole number: "0" first, then the value in
// decimal when it lies within [minimum, maximum] (true); otherwise "0" stays
// and the result is false.
bool ExportInRange(int64_t value, int64_t minimum, int64_t maximum, std::string& out);

}  // namespace NumberText

#endif  // ZOCALORIX_PROPERTIES_NUMBER_TEXT_H_
