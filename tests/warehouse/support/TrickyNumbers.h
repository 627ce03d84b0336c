// Number texts that test a text reader's parsing to the last bit: many
// digits, halfway cases between floats, the edges of the float and double
// ranges (denormals, overflow), signs, exponents, hexadecimal reals, NaN
// and infinity spellings, missing-value marks and malformed tails. A reader
// takes each with nconv::ParseReal and narrows the double as it always has;
// ExpectedBits gives that value's bits for the caller's narrowing.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/NVector.h"

namespace whtest {

inline const char* const kTrickyNumbers[] = {
    "0", "-0", "+0", "0.0", "000123.4500", "1", "-1", "+5", "5.", ".5", "-.5",
    "0.1", "0.2", "0.3", "3.14159265358979323846264338327950288",
    "123456789012345678901234567890", "0.000000000000000000000000000000000000000000001",
    "1.00000005960464477539062499", "1.000000059604644775390625", "1.00000005960464477539062501",
    "1.0000001192092895507812", "16777217", "16777216.5", "-16777219",
    "3.4028234663852886e38", "3.4028235677973366e38", "3.4028236e38", "1e38", "9.999999680285692e37",
    "1e39", "-1e39", "2.5e400", "-2.5e400", "1.17549435e-38", "1.1754942e-38", "1.4e-45", "1e-45",
    "7.006492321624085e-46", "7.006492321624086e-46", "1e-46", "-2.5e-400", "4.9e-324", "2.2250738585072014e-308",
    "5e+3", "5E-3", "5e003", "1e", "1e+", "1.5x", "12.5e", "--1", "+-1", "-+1", "abc", "nan", "NaN", "-nan",
    "inf", "-inf", "Infinity", "INF", "infinite", "0x1.8p1", "0X10", "-0x.8p-1", "0x", "0xg", "M", "m", "Missing",
    "m1", "M0", "1d5", "1_000", "\x31\x2e\x35"};

// Whether the C library reads the whole text as one number: the reference
// of what a text reader takes as a value (the others are words it refuses).
inline bool ReadsAsAWholeNumber(const char* t) {
  char* end = nullptr;
  std::strtod(t, &end);
  return end != t && *end == '\0';
}

inline std::uint32_t BitsOf(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

}  // namespace whtest
