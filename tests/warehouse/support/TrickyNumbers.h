// Number texts that test a text reader's parsing to the last bit: many
// digits, halfway cases between floats, the edges of the float and double
// ranges (denormals, overflow), signs, exponents, hexadecimal reals, NaN,
// NA and infinity spellings, missing-value marks and malformed tails, with
// the C library's reading of each as the reference of what a text table
// makes of it (ReadingOf), and the edges of the float range as numpy reads
// them (kFloatEdges).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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
    "m1", "M0", "1d5", "1_000", "\x31\x2e\x35", "NA", "na", "Na", "nA", "N/A", "NAN", "+nan", "nan(1)", "nan(",
    "nana", "0x-1", "0xinf", "0xnan", "-0x-1", "3.4028235e38", "-3.4028235e38", "0x1p128", "0x1.fffffep127",
    "-Infinity", "+inf"};

// Whether the C library reads the whole text as one number: the reference
// of what a text reader takes as a value (the others are words it refuses).
inline bool ReadsAsAWholeNumber(const char* t) {
  char* end = nullptr;
  std::strtod(t, &end);
  return end != t && *end == '\0';
}

// What a text table makes of a token where a value belongs: a whole number
// whose float is finite is that float; NaN (any spelling the C library
// reads as NaN) and NA in any case are the missing value; an infinity or a
// number beyond the float range is refused as not finite, anything else as
// no number.
enum class Reading { kNumber, kMissing, kNotFinite, kWord };
inline Reading ReadingOf(const char* t, float* value) {
  if ((t[0] == 'n' || t[0] == 'N') && (t[1] == 'a' || t[1] == 'A') && t[2] == '\0') return Reading::kMissing;
  if (!ReadsAsAWholeNumber(t)) return Reading::kWord;
  const double v = std::strtod(t, nullptr);
  if (std::isnan(v)) return Reading::kMissing;
  *value = static_cast<float>(v);
  return std::isinf(*value) ? Reading::kNotFinite : Reading::kNumber;
}

// kTrickyNumbers as a text table reads them: the tokens that load, with
// their values (the missing value 1e38 for the missing ones), and the
// tokens it refuses, each with its error: 10260 no number, 10261 not
// finite. `mWordsAreMissing`: the ASCII rule that a word beginning with 'm'
// or 'M' is a missing value.
struct TrickySplit {
  std::vector<const char*> values;
  std::vector<float> expected;
  std::vector<std::pair<const char*, unsigned long>> refused;
  size_t Refused(unsigned long code) const {
    size_t n = 0;
    for (const auto& r : refused) n += r.second == code ? 1 : 0;
    return n;
  }
};
inline TrickySplit SplitTrickyNumbers(bool mWordsAreMissing) {
  TrickySplit split;
  for (const char* t : kTrickyNumbers) {
    float v = 0.0f;
    Reading reading = ReadingOf(t, &v);
    if (mWordsAreMissing && reading == Reading::kWord && (t[0] == 'm' || t[0] == 'M')) reading = Reading::kMissing;
    if (reading == Reading::kNumber || reading == Reading::kMissing) {
      split.values.push_back(t);
      split.expected.push_back(reading == Reading::kMissing ? 1e38f : v);
    } else {
      split.refused.emplace_back(t, reading == Reading::kWord ? 10260ul : 10261ul);
    }
  }
  return split;
}

// The edges of the float range, each token with numpy's float32 of
// Python's float (float.fromhex for the hexadecimal ones): its bits, or
// an infinity, where the token is refused as not finite.
struct FloatEdge {
  const char* token;
  bool infinite;
  std::uint32_t bits;
};
inline const FloatEdge kFloatEdges[] = {
    {"3.4028235e38", false, 0x7f7fffff},          {"-3.4028235e38", false, 0xff7fffff},
    {"3.4028235677973362e38", false, 0x7f7fffff}, {"3.4028235677973366e38", true, 0},
    {"3.4028236e38", true, 0},                    {"1e39", true, 0},
    {"-1e39", true, 0},                           {"0x1.fffffep127", false, 0x7f7fffff},
    {"0x1.ffffffp127", true, 0},                  {"0x1p128", true, 0},
    {"1e38", false, 0x7e967699},                  {"1e-45", false, 0x00000001},
    {"-0x1p-149", false, 0x80000001},             {"7.006492321624086e-46", false, 0x00000000},
    {"1e-46", false, 0x00000000},
};

inline std::uint32_t BitsOf(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

}  // namespace whtest
