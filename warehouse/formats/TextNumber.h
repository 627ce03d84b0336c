// The number of a field of block-read text, parsed in place: the text
// readers' numbers are nconv::ParseReal's (std::from_chars over the text, a
// leading sign, hexadecimal reals, overflow to infinity), given the field
// without building a string for it.
#pragma once

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/NVector.h"

namespace textnumber {

// ParseReal of the field's bytes as one NUL-terminated text (an embedded NUL
// ends it, as it ends the text of a string made from the field).
inline double ParseField(std::string_view field) {
  char small[64];
  if (field.size() < sizeof small) {
    std::memcpy(small, field.data(), field.size());
    small[field.size()] = '\0';
    return nconv::ParseReal(small);
  }
  return nconv::ParseReal(std::string(field).c_str());
}

inline bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The number of a field that is one number as a whole (a sign, then a
// decimal or hexadecimal real, "inf" or "nan"), the value ParseField gives
// it. False, with *value untouched, for a field with anything after its
// number ("12abc", "1e", "3x"), of which ParseField reads the leading
// number. One parse for the common field: this is the text readers' loop.
// A hexadecimal real has a hex digit right after its "0x" (or a point and
// one), as ParseField requires: "0x-1", "0xinf" and "0xnan" are the number
// 0 and a tail, as the C library reads them, not -1, an infinity or NaN.
inline bool ParseWholeField(std::string_view field, double* value) {
  const char* p = field.data();
  const char* const end = p + field.size();
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (p == end || *p == '+' || *p == '-') return false;
  auto format = std::chars_format::general;
  if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
      (IsHexDigit(p[2]) || (p[2] == '.' && end - p > 3 && IsHexDigit(p[3])))) {
    p += 2;
    format = std::chars_format::hex;
  }
  double v = 0.0;
  const auto result = std::from_chars(p, end, v, format);
  if (result.ec == std::errc::invalid_argument || result.ptr != end) return false;
  // Beyond the double range: ParseField's infinity or zero.
  *value = result.ec == std::errc::result_out_of_range ? ParseField(field) : negative ? -v : v;
  return true;
}

}  // namespace textnumber
