// SPDX-License-Identifier: Apache-2.0
// OneDecimal: a number as "%.1f" writes it in the C locale, whatever locale
// the host has set: a point as the separator, no grouping, one decimal
// rounded from the double's exact value (a tie to the even digit), a '-'
// for every negative value, "-0.0" included. Safe on any thread.
#ifndef ZOCALORIX_THERMAL_ONE_DECIMAL_H_
#define ZOCALORIX_THERMAL_ONE_DECIMAL_H_

#include <string>

// The text (std::bad_alloc when memory runs out for it). Readings and limits of
// everyday size are written by a short exact computation of their own; every
// other value (a reading or limit such as 1e300, which takes more than 300
// characters, the tiny, infinities and NaN) by the standard library's
// to_chars, which gives the same text for those the computation covers.
std::string OneDecimal(double value);

#endif  // ZOCALORIX_THERMAL_ONE_DECIMAL_H_
