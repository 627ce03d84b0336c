// The number of a field of block-read text, parsed in place: the text
// readers' numbers are nconv::ParseReal's (std::from_chars over the text, a
// leading sign, hexadecimal reals, overflow to infinity), given the field
// without building a string for it.
#pragma once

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

}  // namespace textnumber
