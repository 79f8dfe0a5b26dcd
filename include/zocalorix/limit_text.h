// SPDX-License-Identifier: Apache-2.0
// How the model reads a channel's upper limit (kZoCalorixUpperLimit in
// settings.h) from its free text, so that a host that shows or checks the
// limit reads it exactly as the model does.
//
// The rule:
// - A text of the form: optional blanks, an optional sign, one or more
//   digits, a comma, one or more digits (whatever follows is ignored) reads
//   the comma as the decimal point: "37,5" is 37.5, "-4,25" is -4.25,
//   " 99,5 F" is 99.5. This is how most of Europe types a decimal number.
// - Every other text is read as the C function atof reads it in the C
//   locale: blanks skipped, an optional sign, the longest valid prefix
//   (exponents, hexadecimal, "inf" included), 0.0 when there is none,
//   +-HUGE_VAL on overflow, 0 or a subnormal on underflow: "abc" is 0.0,
//   " 36.04x" is 36.04, "+37.5" is 37.5, "37.5,2" is 37.5.
// The result is the same whatever locale the process or thread has set and
// whatever floating-point rounding mode the calling thread has: numbers are
// rounded to nearest, and the calling thread's mode is restored before the
// call returns.
//
// Header-only (C++17): nothing to link. Every function may be called from
// any thread; the C locale object is made once, at the first use, and freed
// at exit. Reading throws std::bad_alloc only when memory runs out (or the
// system cannot make its C locale object); it never throws otherwise.
#ifndef ZOCALORIX_LIMIT_TEXT_H_
#define ZOCALORIX_LIMIT_TEXT_H_

#include <locale.h>

#include <cfenv>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

namespace LimitText {

struct Reading {
  double value = 0.0;
  // The comma form as it stands in the text, from its sign or first digit
  // to its last digit ("-4,25"); empty when the text is read as atof
  // reads it.
  std::string_view comma;
};

namespace Detail {

inline bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The comma form at the start of `text`, or an empty view.
inline std::string_view CommaForm(const char* text) {
  const char* p = text;
  while (IsBlank(*p)) ++p;
  const char* const begin = p;
  if (*p == '+' || *p == '-') ++p;
  const char* const whole = p;
  while (IsDigit(*p)) ++p;
  if (p == whole || *p != ',') return {};
  const char* const comma = p++;
  while (IsDigit(*p)) ++p;
  if (p == comma + 1) return {};
  return std::string_view(begin, static_cast<size_t>(p - begin));
}

// The calling thread's rounding mode set to nearest for the life of the
// object, then restored.
class NearestRounding {
 public:
  NearestRounding() : saved_(std::fegetround()) {
    if (saved_ != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  }
  ~NearestRounding() {
    if (saved_ != FE_TONEAREST) std::fesetround(saved_);
  }
  NearestRounding(const NearestRounding&) = delete;
  NearestRounding& operator=(const NearestRounding&) = delete;

 private:
  const int saved_;
};

#if defined(_WIN32)
using LocaleHandle = _locale_t;
inline LocaleHandle MakeCLocale() { return _create_locale(LC_ALL, "C"); }
inline void FreeLocale(LocaleHandle locale) { _free_locale(locale); }
inline double Strtod(const char* text, LocaleHandle locale) {
  return _strtod_l(text, nullptr, locale);
}
#else
using LocaleHandle = locale_t;
inline LocaleHandle MakeCLocale() { return newlocale(LC_ALL_MASK, "C", LocaleHandle()); }
inline void FreeLocale(LocaleHandle locale) { freelocale(locale); }
inline double Strtod(const char* text, LocaleHandle locale) {
  return strtod_l(text, nullptr, locale);
}
#endif

// strtod of `text` in the C locale, rounded to nearest.
inline double CStrtod(const char* text) {
  struct Holder {
    Holder() : locale(MakeCLocale()) {
      if (!locale) throw std::bad_alloc();
    }
    ~Holder() { FreeLocale(locale); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    const LocaleHandle locale;
  };
  static const Holder c;
  const NearestRounding nearest;
  return Strtod(text, c.locale);
}

}  // namespace Detail

// The limit that `text` (zero-terminated, never null) gives, by the rule
// above. The view in the result points into `text`.
inline Reading Read(const char* text) {
  Reading reading;
  reading.comma = Detail::CommaForm(text);
  if (reading.comma.empty()) {
    reading.value = Detail::CStrtod(text);
  } else {
    std::string number(reading.comma);
    number[number.find(',')] = '.';
    reading.value = Detail::CStrtod(number.c_str());
  }
  return reading;
}

// Read(text).value.
inline double Value(const char* text) { return Read(text).value; }

}  // namespace LimitText

#endif  // ZOCALORIX_LIMIT_TEXT_H_
