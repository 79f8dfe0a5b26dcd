// SPDX-License-Identifier: Apache-2.0
// The format archetype for printf-like functions of the library, for
// __attribute__((format(ZOCALORIX_PRINTF_FORMAT, ...))). The library formats
// with the C++ library's vsnprintf; on mingw-w64 that is the run-time's own
// C99 implementation (%zu, %lld), which GCC checks as gnu_printf, while its
// plain "printf" would check the format against the older Microsoft rules.
#ifndef ZOCALORIX_PLATFORM_PRINTF_FORMAT_H_
#define ZOCALORIX_PLATFORM_PRINTF_FORMAT_H_

#include <cstdio>

#if defined(__MINGW_PRINTF_FORMAT)
#define ZOCALORIX_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define ZOCALORIX_PRINTF_FORMAT printf
#endif

#endif  // ZOCALORIX_PLATFORM_PRINTF_FORMAT_H_
