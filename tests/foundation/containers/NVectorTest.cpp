// Numeric arrays: the conversion table between element types, clamping,
// growth, and the per-type operations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "ContainersTestSupport.h"
#include "foundation/HeapLib.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"

namespace {

using namespace testsupport;

using NVectorConversion = ContainersTest;
using NVectorOps = ContainersTest;

// The nearest float to 1e38 lies slightly below it, and the tests compare widened floats exactly,
// so a literal 1e38 would not match a stored float.
constexpr double kFloatLimit = 9.999999680285692e37;  // the float 1e38 as a double
// Index list for the static GetFrom, SetInto and RefIn calls, which take a pointer and a count of
// indices instead of separate arguments; with count 1 it means element 0.
const ULONG kAt0[] = {0};

// A one-element, one-dimensional array of the given type code holding -3
// (signed integers), 3 (unsigned), -3.75 (reals) or the text "-3.75".
NArray* MakeSample(ULONG type) {
  // The code picked here must agree with GetType(), because ElementText casts by that number. The
  // caller owns the new array. An unlisted code gives null, which the getter test stops on before
  // it reads anything.
  switch (type) {
    case 1: { auto* a = new NVectorChar(1, 1); a->Set(-3, 0); return a; }
    case 2: { auto* a = new NVectorUChar(1, 1); a->Set(3, 0); return a; }
    case 3: { auto* a = new NVectorShort(1, 1); a->Set(-3, 0); return a; }
    case 4: { auto* a = new NVectorUShort(1, 1); a->Set(3, 0); return a; }
    case 5: { auto* a = new NVectorInt(1, 1); a->Set(-3, 0); return a; }
    case 6: { auto* a = new NVectorUInt(1, 1); a->Set(3u, 0); return a; }
    case 7: { auto* a = new NVectorInt64(1, 1); a->Set(-3, 0); return a; }
    case 8: { auto* a = new NVectorUInt64(1, 1); a->Set(3u, 0); return a; }
    case 9: { auto* a = new NVectorFloat(1, 1); a->Set(-3.75f, 0); return a; }
    case 10: { auto* a = new NVectorDouble(1, 1); a->Set(-3.75, 0); return a; }
    case 11: { auto* a = new NVectorDouble2(1, 1); a->Set(-3.75, 0); return a; }
    // The text has a fraction so that reading it as an integer shows the cut: NVectorInt::GetFrom
    // gives -3, NVectorDouble::GetFrom gives -3.75.
    case 12: { auto* a = new NStringChar(1, 1); a->Set("-3.75", 0); return a; }
    case 13: { auto* a = new NStringWChar(1, 1); a->Set(u"-3.75", 0); return a; }
    default: return nullptr;
  }
}

// Both tables are indexed with type - 1, so the codes have to stay gapless from 1 and in the same
// order as the table columns.
constexpr ULONG kAllTypes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

// The value that each converting getter gives for each source type; NaN
// means "refused with error 10156".
struct GetterRow {
  // Also the front part of the expected error source: the getter test appends the argument list to
  // it, so it must be spelled exactly as the library reports it.
  const char* name;
  // Each result is widened to double, which holds the values used here exactly, so getters of
  // different return types fit in one table.
  double (*get)(NArray*);
  double expected[13];
};

// Works as a marker because no sample holds NaN. It must be tested with isnan, since NaN compares
// unequal even to itself. It has to stay above kGetters, which copies it during initialization.
const double kRefused = std::nan("");

// Columns follow type codes 1 to 13. Example for NVectorUShort from the float -3.75: the fraction
// is cut to -3 and the low 16 bits are kept, 65536 - 3 = 65533. Support is not symmetric:
// NVectorFloat reads unsigned shorts, NVectorInt and NVectorDouble refuse them, and NVectorInt
// refuses doubles but reads floats.
const GetterRow kGetters[] = {
    {"NVectorUShort::Get", [](NArray* a) { return double(NVectorUShort::GetFrom(a, kAt0, 1)); },
     {kRefused, kRefused, kRefused, 3, kRefused, kRefused, kRefused, kRefused, 65533, kRefused, kRefused, kRefused, kRefused}},
    {"NVectorInt::Get", [](NArray* a) { return double(NVectorInt::GetFrom(a, kAt0, 1)); },
     {kRefused, kRefused, kRefused, kRefused, -3, kRefused, kRefused, kRefused, -3, kRefused, kRefused, -3, kRefused}},
    {"NVectorFloat::Get", [](NArray* a) { return double(NVectorFloat::GetFrom(a, kAt0, 1)); },
     {kRefused, kRefused, kRefused, 3, -3, kRefused, kRefused, kRefused, -3.75, -3.75, kRefused, -3.75, kRefused}},
    {"NVectorDouble::Get", [](NArray* a) { return NVectorDouble::GetFrom(a, kAt0, 1); },
     {kRefused, kRefused, kRefused, kRefused, -3, kRefused, kRefused, kRefused, -3.75, -3.75, kRefused, -3.75, kRefused}},
};

// Runs 4 getters against 13 element types. A refused read has to show both signs, a result of 0
// and error 10156, because 0 alone could also be a real value.
TEST_F(NVectorConversion, EveryGetterAgainstEveryElementType) {
  for (const GetterRow& row : kGetters) {
    for (ULONG type : kAllTypes) {
      // Needed in each pass: a refusal leaves its code behind, and the success branch expects code
      // 0.
      ClearErrors();
      NArray* a = MakeSample(type);
      ASSERT_NE(a, nullptr);
      const double got = row.get(a);
      const double want = row.expected[type - 1];
      if (std::isnan(want)) {
        EXPECT_EQ(got, 0.0) << row.name << " on type " << type;
        EXPECT_EQ(LastErrorCode(), 10156u) << row.name << " on type " << type;
        EXPECT_EQ(LastErrorSource(), std::string(row.name) + " (unsigned long uIndex0, ...)");
      } else {
        EXPECT_EQ(got, want) << row.name << " on type " << type;
        EXPECT_EQ(LastErrorCode(), 0u) << row.name << " on type " << type;
      }
      a->DeleteIfUntagged();
    }
  }
}

// What each converting setter leaves in an element of each type, read back
// as text ("" means refused with 10156 and nothing changed).
struct SetterRow {
  const char* name;
  // Written out in full for each row, because the argument list differs between setters and cannot
  // be appended in the test as it is for the getters.
  const char* source;
  bool (*set)(NArray*);
  const char* expected[13];
};

// Reads through the accessor of the array's own type, so the check does not depend on the
// conversions under test. Reals print with the stream's default of six significant digits, "-7.5",
// which keeps them apart from a text element holding "-7.500000".
std::string ElementText(NArray* a) {
  switch (a->GetType()) {
    // to_string receives the narrow value promoted to int, so -3 comes out as digits and not as a
    // character.
    case 1: return std::to_string(static_cast<NVectorChar*>(a)->Get(0));
    case 2: return std::to_string(static_cast<NVectorUChar*>(a)->Get(0));
    case 3: return std::to_string(static_cast<NVectorShort*>(a)->Get(0));
    case 4: return std::to_string(static_cast<NVectorUShort*>(a)->Get(0));
    case 5: return std::to_string(static_cast<NVectorInt*>(a)->Get(0));
    case 6: return std::to_string(static_cast<NVectorUInt*>(a)->Get(0));
    case 7: return std::to_string(static_cast<NVectorInt64*>(a)->Get(0));
    case 8: return std::to_string(static_cast<NVectorUInt64*>(a)->Get(0));
    case 9: { std::ostringstream s; s << static_cast<NVectorFloat*>(a)->Get(0); return s.str(); }
    case 10: { std::ostringstream s; s << static_cast<NVectorDouble*>(a)->Get(0); return s.str(); }
    case 11: { std::ostringstream s; s << static_cast<NVectorDouble2*>(a)->Get(0); return s.str(); }
    // Ref gives the address of the element's text pointer. That pointer is null for an element
    // without text, and streaming or copying null into a string would be undefined, hence the
    // substitute.
    case 12: { const char* t = *static_cast<NStringChar*>(a)->Ref(0); return t ? t : "(empty)"; }
    default: return "?";
  }
}

// Worked values: the text " -7.5e0" is read as -7 for integer elements, so an unsigned char holds
// 256 - 7 = 249 and an unsigned short 65536 - 7 = 65529. Real elements take the whole -7.5, and a
// text element keeps the characters unchanged, leading space included. Reals written into a text
// element get six decimals.
const SetterRow kSetters[] = {
    {"NVectorInt::Set", "NVectorInt::Set (int iVal, ...)",
     [](NArray* a) { return NVectorInt::SetInto(a, -7, kAt0, 1); },
     {"", "", "", "", "-7", "", "", "", "-7", "", "", "-7", ""}},
    {"NVectorFloat::Set", "NVectorFloat::Set (float fVal, ...)",
     [](NArray* a) { return NVectorFloat::SetInto(a, -7.5f, kAt0, 1); },
     {"", "", "", "", "-7", "", "", "", "-7.5", "-7.5", "", "-7.500000", ""}},
    {"NVectorDouble::Set", "NVectorDouble::Set (float fVal, ...)",
     [](NArray* a) { return NVectorDouble::SetInto(a, -7.5, kAt0, 1); },
     {"", "", "", "", "-7", "", "", "", "-7.5", "-7.5", "", "-7.500000", ""}},
    {"NStringChar::Set", "NStringChar::Set (char * pVal, ...)",
     [](NArray* a) { return NStringChar::SetInto(a, " -7.5e0", kAt0, 1); },
     {"-7", "249", "-7", "65529", "-7", "", "", "", "-7.5", "-7.5", "", " -7.5e0", ""}},
};

// A refusal is checked in three ways: false is returned, the error names the setter, and the
// element still reads as it did before the call.
TEST_F(NVectorConversion, EverySetterAgainstEveryElementType) {
  for (const SetterRow& row : kSetters) {
    for (ULONG type : kAllTypes) {
      if (type == 13) continue;  // wide strings have no text view here
      ClearErrors();
      NArray* a = MakeSample(type);
      // Taken before the setter runs, because the samples differ by type and the refused branch
      // compares against this text.
      const std::string before = ElementText(a);
      const bool ok = row.set(a);
      const std::string want = row.expected[type - 1];
      if (want.empty()) {
        EXPECT_FALSE(ok) << row.name << " on type " << type;
        EXPECT_EQ(LastErrorCode(), 10156u) << row.name << " on type " << type;
        EXPECT_EQ(LastErrorSource(), row.source);
        EXPECT_EQ(ElementText(a), before) << row.name << " on type " << type;
      } else {
        EXPECT_TRUE(ok) << row.name << " on type " << type;
        EXPECT_EQ(ElementText(a), want) << row.name << " on type " << type;
      }
      a->DeleteIfUntagged();
    }
  }
}

// Calling an accessor through a pointer of another array class must be caught by a check of the
// array's real type at run time, as the cast removes the compiler's check. The result is then 0 or
// null, with the error naming the class that was called.
TEST_F(NVectorConversion, OwnTypeAccessorsRefuseOtherTypes) {
  NVectorDouble2* d2 = new NVectorDouble2(1, 1);
  // The classic call through a pointer of the "wrong" class.
  EXPECT_EQ(reinterpret_cast<NVectorFloat*>(d2)->Get(0), 0.0f);
  EXPECT_EQ(LastErrorCode(), 10156u);
  ClearErrors();
  EXPECT_EQ(reinterpret_cast<NVectorChar*>(d2)->Get(0), 0);
  EXPECT_EQ(LastErrorSource(), "NVectorChar::Get (unsigned long uIndex0, ...)");
  ClearErrors();
  NVectorInt* i = new NVectorInt(1, 1);
  // The value of an int element can be converted to float, but a float pointer to it would read
  // the wrong bytes, so Ref refuses where GetFrom converts.
  EXPECT_EQ(reinterpret_cast<NVectorFloat*>(i)->Ref(0), nullptr);
  EXPECT_EQ(LastErrorSource(), "NVectorFloat::Ref (unsigned long uIndex0, ...)");
  ClearErrors();
  EXPECT_EQ(NVectorInt::RefIn(d2, kAt0, 1), nullptr);
  EXPECT_EQ(LastErrorCode(), 10156u);
  // Types 10 and 11 stay distinct here as well: a double reference into an NVectorDouble2 is
  // refused just like an int reference.
  EXPECT_EQ(NVectorDouble::RefIn(d2, kAt0, 1), nullptr);
  d2->DeleteIfUntagged();
  i->DeleteIfUntagged();
}

// Clamping is checked in both directions: a double written into a float element, and a float read
// from a double element. Both have to end at the same mark.
TEST_F(NVectorConversion, OutOfRangeValuesAreClampedToTheFloatMark) {
  struct Case {
    double in;
    double out;  // as stored in a float element, read back as double
  };
  // 3e38 would still fit in a float, whose largest value is about 3.4e38, yet it is pulled down to
  // the mark: the limit is the mark and not the type's range. -1e-50 underflows to zero; the
  // comparison treats -0.0 and 0.0 as equal, so its sign is not checked.
  const Case cases[] = {{1e40, kFloatLimit},   {-1e40, -kFloatLimit}, {kFloatLimit, kFloatLimit},
                        {3e38, kFloatLimit},   {1e38, kFloatLimit},   {HUGE_VAL, kFloatLimit},
                        {-HUGE_VAL, -kFloatLimit}, {1.5, 1.5},        {-1e-50, -0.0}};
  for (const Case& c : cases) {
    NVectorFloat* f = new NVectorFloat(1, 1);
    NVectorDouble* d = new NVectorDouble(1, 1);
    ASSERT_TRUE(NVectorDouble::SetInto(f, c.in, kAt0, 1));
    EXPECT_EQ(static_cast<double>(f->Get(0)), c.out) << c.in;
    d->Set(c.in, 0);
    // Here the element holds the unclamped double, so the clamp has to happen during the read.
    EXPECT_EQ(static_cast<double>(NVectorFloat::GetFrom(d, kAt0, 1)), c.out) << c.in;
    f->DeleteIfUntagged();
    d->DeleteIfUntagged();
  }
  // NaN passes through.
  NVectorDouble* d = new NVectorDouble(1, 1);
  // NaN fails every ordered comparison, so a clamp written with the tests the wrong way round
  // would turn it into a limit.
  d->Set(std::nan(""), 0);
  EXPECT_TRUE(std::isnan(NVectorFloat::GetFrom(d, kAt0, 1)));
  d->DeleteIfUntagged();
  // Texts beyond the float range are clamped as well.
  NStringChar* s = new NStringChar(1, 2);
  s->Set("1e40", 0);
  s->Set("-4e38", 1);
  EXPECT_EQ(static_cast<double>(NVectorFloat::GetFrom(s, kAt0, 1)), kFloatLimit);
  // Second element, which holds the negative text.
  const ULONG at1[] = {1};
  EXPECT_EQ(static_cast<double>(NVectorFloat::GetFrom(s, at1, 1)), -kFloatLimit);
  s->DeleteIfUntagged();
}

// Int results saturate, while unsigned short results keep the low 16 bits of the truncated number.
// The int rule is checked on reading and on writing, the unsigned short rule on reading.
TEST_F(NVectorConversion, RealToIntegerTruncatesTowardZeroAndSaturates) {
  struct Case {
    float in;
    LONG asInt;
    USHORT asUShort;
  };
  // 65537.5 becomes 65537, and 65537 - 65536 = 1. For 3e9 the int stops at 2147483647, but the
  // unsigned short is 0x5E00, the low half of 3000000000; taken from the saturated int it would be
  // 0xFFFF. For -3e9 the low half is 0x10000 - 0x5E00 = 0xA200. NaN gives 0 in both.
  const Case cases[] = {{2.9f, 2, 2},
                        {-2.9f, -2, 65534},
                        {65537.5f, 65537, 1},
                        {3e9f, 2147483647, 0x5E00},  // 3000000000 = 0xB2D05E00
                        {-3e9f, -2147483647 - 1, 0xA200},
                        {std::nanf(""), 0, 0}};
  for (const Case& c : cases) {
    NVectorFloat* f = new NVectorFloat(1, 1);
    f->Set(c.in, 0);
    EXPECT_EQ(NVectorInt::GetFrom(f, kAt0, 1), c.asInt) << c.in;
    EXPECT_EQ(NVectorUShort::GetFrom(f, kAt0, 1), c.asUShort) << c.in;
    NVectorInt* i = new NVectorInt(1, 1);
    // Opposite direction: the float is converted while it is stored into an int element, and must
    // follow the same truncation and limits as the read above.
    ASSERT_TRUE(NVectorFloat::SetInto(i, c.in, kAt0, 1));
    EXPECT_EQ(i->Get(0), c.asInt) << c.in;
    f->DeleteIfUntagged();
    i->DeleteIfUntagged();
  }
}

// Integers and reals are parsed by different rules from the same text. The integer reader stops at
// the first character that is not a digit, so "1e3" gives 1 and "0x1A" gives 0, while the real
// reader takes the exponent and the hexadecimal form.
TEST_F(NVectorConversion, TextToNumberReadsLikeTheCLibrary) {
  struct Case {
    const char* text;
    LONG asInt;
    double asDouble;
  };
  // Hexadecimal examples: "  0XfFp4" is 255 * 16 = 4080, "0x.8" is 8 / 16 = 0.5, and "0x1.8p1" is
  // 1.5 * 2 = 3. "0xp3" has no hexadecimal digit, so just the leading 0 counts. In the last row
  // the exponent itself exceeds any integer type and still has to end in an infinity, not in a
  // wrapped exponent.
  const Case cases[] = {{"42", 42, 42.0},
                        {"  -17abc", -17, -17.0},
                        {"+8", 8, 8.0},
                        {"3.99", 3, 3.99},
                        {"1e3", 1, 1000.0},
                        {"abc", 0, 0.0},
                        {"", 0, 0.0},
                        {"99999999999", 2147483647, 99999999999.0},
                        {"-99999999999", -2147483647 - 1, -99999999999.0},
                        {"  .5", 0, 0.5},
                        {"1e-400", 1, 0.0},
                        {"inf", 0, HUGE_VAL},
                        // Hexadecimal reals (values as the C library's atoi
                        // and atof give them).
                        {"0x1A", 0, 26.0},
                        {"-0x1p-2", 0, -0.25},
                        {"0x", 0, 0.0},
                        {"0x.8", 0, 0.5},
                        {"  0XfFp4", 0, 4080.0},
                        {"0x1g", 0, 1.0},
                        {"0xp3", 0, 0.0},
                        {"0x1.8p1", 0, 3.0},
                        {"0xAP+-95", 0, 10.0},  // no exponent after two signs
                        {"0x1p5000", 0, HUGE_VAL},
                        {"0x1p-5000", 0, 0.0},
                        {"-1e99999999999999999999", -1, -HUGE_VAL}};
  for (const Case& c : cases) {
    NStringChar* s = new NStringChar(1, 1);
    s->Set(c.text, 0);
    EXPECT_EQ(NVectorInt::GetFrom(s, kAt0, 1), c.asInt) << c.text;
    EXPECT_EQ(NVectorDouble::GetFrom(s, kAt0, 1), c.asDouble) << c.text;
    s->DeleteIfUntagged();
  }
  // Too small to hold without an exponent: an underflow, not an overflow.
  NStringChar* tiny = new NStringChar(1, 1);
  // 400 zeros after the point and then a 1 make 1e-401, far below the smallest double, so the
  // result is 0 although the text is long.
  tiny->Set(("0." + std::string(400, '0') + "1").c_str(), 0);
  EXPECT_EQ(NVectorDouble::GetFrom(tiny, kAt0, 1), 0.0);
  // The mirror case: a 1 and 400 zeros before the point is -1e400, which overflows to negative
  // infinity.
  tiny->Set(("-1" + std::string(400, '0') + ".5").c_str(), 0);
  EXPECT_EQ(NVectorDouble::GetFrom(tiny, kAt0, 1), -HUGE_VAL);
  tiny->DeleteIfUntagged();
  // An empty element reads as 0.
  NStringChar* empty = new NStringChar(1, 1);
  EXPECT_EQ(NVectorInt::GetFrom(empty, kAt0, 1), 0);
  empty->DeleteIfUntagged();
}

TEST_F(NVectorConversion, NumberToTextAndBackKeepsTheValue) {
  // The values lie on both sides of 999999, where the tolerance below switches from an absolute to
  // a relative one, so both text forms are exercised.
  const double values[] = {0.0, 1.0, -2.5, 123456.78125, 1234567.5, -9.87654321e-3, 6.02214076e23, -1e300};
  for (double v : values) {
    NVectorDouble* d = new NVectorDouble(1, 1);
    NStringChar* s = new NStringChar(1, 1);
    d->Set(v, 0);
    // The caller owns this text and returns it with i_free; SetInto below leaves it to the caller.
    char* text = NStringChar::GenFrom(d, kAt0, 1);
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(NStringChar::SetInto(s, text, kAt0, 1));
    const double back = NVectorDouble::GetFrom(s, kAt0, 1);
    // "%f" keeps six decimals, "%.14e" fifteen significant digits.
    const double tolerance = std::fabs(v) > 999999 ? std::fabs(v) * 1e-14 : 5e-7;
    // The closest case is -9.87654321e-3: six decimals give -0.009877, an error of about 4.6e-7
    // against the allowed 5e-7.
    EXPECT_NEAR(back, v, tolerance) << text;
    i_free(text);
    d->DeleteIfUntagged();
    s->DeleteIfUntagged();
  }
}

// ---- per-type operations ------------------------------------------------------------

TEST_F(NVectorOps, GrowthFillsNewElementsWithTheFillValue) {
  // The first argument is the number of dimensions, the following ones their sizes.
  NVectorShort* a = new NVectorShort(2, 2, 2);
  a->Set(5, 1, 1);
  // Set after the array was created, so the four existing elements keep their 0 and just the ones
  // added later receive -9.
  a->SetFillValue(-9);
  // Writing outside the array grows each dimension to index + 1, here from 2 by 2 to 3 by 4, and
  // the elements already there must move to their new places with their values.
  ASSERT_TRUE(a->Set(1, 2, 3));
  EXPECT_EQ(a->GetHighMark(0), 3u);
  EXPECT_EQ(a->GetHighMark(1), 4u);
  EXPECT_EQ(a->Get(1, 1), 5);
  EXPECT_EQ(a->Get(0, 0), 0);
  EXPECT_EQ(a->Get(0, 3), -9);
  EXPECT_EQ(a->Get(2, 0), -9);
  EXPECT_EQ(a->Get(2, 3), 1);
  // SetValue copies one element's bytes and grows the same way.
  const SHORT raw = -1234;
  ASSERT_TRUE(a->SetValue(&raw, 3, 0));
  EXPECT_EQ(a->GetHighMark(0), 4u);
  EXPECT_EQ(a->Get(3, 0), -1234);
  EXPECT_EQ(a->Get(3, 1), -9);
  // A missing source is refused although the indices are valid.
  EXPECT_FALSE(a->SetValue(nullptr, 0, 0));
  EXPECT_FALSE(a->SetValue(&raw, 0));  // one index for two dimensions
  EXPECT_EQ(LastErrorCode(), 10140u);
  a->DeleteIfUntagged();
}

TEST_F(NVectorOps, ContainsCountAndTolerances) {
  NVectorFloat* f = new NVectorFloat(1, 5);
  const ULONG tag = f->Tag();  // the view's release must not take the array with it
  // These values are exact in binary, so the equality searches and the edge of the tolerance do
  // not depend on rounding.
  const float v[] = {1.0f, 2.0f, 2.0f, 2.25f, -1.0f};
  for (ULONG k = 0; k < 5; ++k) f->Set(v[k], k);
  EXPECT_TRUE(f->Contains(2.0f));
  EXPECT_EQ(f->Count(2.0f), 2u);
  EXPECT_FALSE(f->Contains(3.0f));
  // 2.25 lies exactly 0.25 away and counts, as do both 2.0 elements; 1.0 is a full 1 away.
  EXPECT_EQ(f->CountNear(2.0f, 0.25f), 3u);  // both ends included
  EXPECT_TRUE(f->ContainsNear(-1.1f, 0.2f));
  // An overlay has no own block: false and 0.
  NVectorFloat* view = new NVectorFloat(f, 2, 0, 4);
  // The parent holds 2.0 twice, so false means that the view is not searched at all, not that the
  // value is absent. Callers cannot tell the two apart from the result.
  EXPECT_FALSE(view->Contains(2.0f));
  EXPECT_EQ(view->CountNear(2.0f, 1.0f), 0u);
  view->DeleteIfUntagged();
  // Gives back the tag taken at the start, after the view is gone.
  f->Untag(tag);
}

// The same bit pattern is the largest unsigned value and -1 when signed. A comparison done in the
// wrong signedness would swap the two ends: here it is the maximum, in the signed array below the
// minimum.
TEST_F(NVectorOps, MinMaxComparesByTheElementType) {
  NVectorUInt64* u = new NVectorUInt64(1, 3);
  u->Set(5u, 0);
  u->Set(0xFFFFFFFFFFFFFFFFull, 1);
  u->Set(7u, 2);
  ULONGLONG lo = 0, hi = 0;
  ASSERT_TRUE(u->MinMax(lo, hi));
  EXPECT_EQ(lo, 5u);
  EXPECT_EQ(hi, 0xFFFFFFFFFFFFFFFFull);
  NVectorInt64* s = new NVectorInt64(1, 3);
  s->Set(5, 0);
  s->Set(-1, 1);
  s->Set(7, 2);
  LONGLONG slo = 0, shi = 0;
  ASSERT_TRUE(s->MinMax(slo, shi));
  EXPECT_EQ(slo, -1);
  EXPECT_EQ(shi, 7);
  NVectorFloat* empty = new NVectorFloat(1, 0);
  float a = 0, b = 0;
  // An array without elements has no extremes, so the call reports false.
  EXPECT_FALSE(empty->MinMax(a, b));
  u->DeleteIfUntagged();
  s->DeleteIfUntagged();
  empty->DeleteIfUntagged();
}

TEST_F(NVectorOps, ReplaceNaNCountPositiveFlipSign) {
  NVectorFloat* f = new NVectorFloat(1, 3);
  f->Set(1.0f, 0);
  // The result tells whether something was replaced; without a NaN the array stays as it is.
  EXPECT_FALSE(f->ReplaceNaN(0.0f));
  EXPECT_EQ(f->Get(0), 1.0f);
  f->Set(std::nanf(""), 2);
  EXPECT_TRUE(f->ReplaceNaN(-5.0f));
  EXPECT_EQ(f->Get(2), -5.0f);

  // Element 2 is left at 0, which does not count as positive, so at first just the 3 counts.
  NVectorInt* i = new NVectorInt(1, 4);
  i->Set(3, 0);
  i->Set(-2, 1);
  i->Set(std::numeric_limits<LONG>::min(), 3);
  EXPECT_EQ(i->CountPositive(), 1u);
  EXPECT_TRUE(i->FlipSign(1));
  EXPECT_EQ(i->Get(1), 2);
  EXPECT_EQ(i->CountPositive(), 2u);
  // The smallest 32-bit integer has no positive counterpart, so the flip is refused and the
  // element keeps its value instead of overflowing.
  EXPECT_FALSE(i->FlipSign(3));
  EXPECT_EQ(i->Get(3), std::numeric_limits<LONG>::min());
  NVectorInt* square = new NVectorInt(2, 2, 2);
  // Counting works on one dimension; for two the result is the largest unsigned value, which a
  // caller must test for before using it as a count.
  EXPECT_EQ(square->CountPositive(), 0xFFFFFFFFu);
  // On a float array nothing changes and the type error is declared.
  EXPECT_FALSE(reinterpret_cast<NVectorInt*>(f)->FlipSign(0));
  EXPECT_EQ(LastErrorCode(), 10156u);
  EXPECT_EQ(f->Get(0), 1.0f);
  for (NArray* a : std::vector<NArray*>{f, i, square}) a->DeleteIfUntagged();
}

TEST_F(NVectorOps, FindNearAndContainsNearAt) {
  NVectorFloat* f = new NVectorFloat(2, 3, 2);
  // Gives 0, 1, 10, 11, 20, 21: the tens digit is the first index and the unit digit the second,
  // so a value shows where it was found.
  for (ULONG c = 0; c < 3; ++c)
    for (ULONG r = 0; r < 2; ++r) f->Set(static_cast<float>(10 * c + r), c, r);
  // 11 is in the array, but FindNear walks on from a running traversal and finds nothing without
  // one.
  EXPECT_EQ(f->FindNear(11.0f, 0.1f), nullptr);  // no traversal
  ASSERT_TRUE(f->TraversalBegin(nullptr, nullptr));
  // The range is 20.1 to 21.1, so 20 is passed over and 21 is the hit. The traversal stays on the
  // hit, which is how the indices can be read afterwards.
  float* hit = f->FindNear(20.6f, 0.5f);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(*hit, 21.0f);
  EXPECT_EQ(f->TraversalIndex(0), 2u);
  EXPECT_EQ(f->TraversalIndex(1), 1u);
  // 1.0 exists, but it lies before the current position, and the search does not wrap round to the
  // start.
  EXPECT_EQ(f->FindNear(1.0f, 0.1f), nullptr);  // nothing further on
  f->TraversalEnd();
  // The free index runs over its dimension while the other stays fixed. With the second index at 1
  // the candidates are 1, 11 and 21; with it at 0 they are 0, 10 and 20, so 11 is missing there.
  EXPECT_TRUE(f->ContainsNearAt(11.0f, 0.0f, kNArrayFreeIndex, 1));
  EXPECT_FALSE(f->ContainsNearAt(11.0f, 0.0f, kNArrayFreeIndex, 0));
  EXPECT_TRUE(f->ContainsNearAt(10.0f, 0.5f, 1, kNArrayFreeIndex));
  EXPECT_FALSE(f->ContainsNearAt(10.0f, 0.5f, 2, kNArrayFreeIndex));
  EXPECT_EQ(f->TraversalIndex(0), kNArrayFreeIndex);  // its traversal is gone
  f->DeleteIfUntagged();
}

// Overlay writes a block of elements at an offset and enlarges the target when the block sticks
// out. Different element types, a different number of dimensions and swapped dimensions are each
// refused with their own error code.
TEST_F(NVectorOps, OverlayCopiesGrowsAndChecks) {
  NVectorInt* target = new NVectorInt(2, 2, 2);
  target->Fill(1);
  NVectorInt* source = new NVectorInt(2, 2, 3);
  for (LONG i = 0; i < 2; ++i)
    for (LONG j = 0; j < 3; ++j) source->Set(10 * i + j + 100, i, j);
  // The 2 by 3 source placed at (1, 1) needs 1 + 2 = 3 by 1 + 3 = 4 elements. Its last element (1,
  // 2) = 112 lands on (2, 3).
  ASSERT_TRUE(target->Overlay(source, 1, 1));
  EXPECT_EQ(target->GetHighMark(0), 3u);
  EXPECT_EQ(target->GetHighMark(1), 4u);
  EXPECT_EQ(target->Get(0, 0), 1);
  EXPECT_EQ(target->Get(1, 1), 100);  // overwritten
  EXPECT_EQ(target->Get(2, 3), 112);
  EXPECT_EQ(target->Get(0, 3), 0);  // grown, untouched

  NVectorFloat* wrongType = new NVectorFloat(2, 1, 1);
  EXPECT_FALSE(target->Overlay(wrongType, 0, 0));
  EXPECT_EQ(LastErrorCode(), 10157u);
  EXPECT_EQ(LastErrorSource(), "NVector::Overlay (NVector * pToCopy, ...)");
  NVectorInt* oneDim = new NVectorInt(1, 2);
  EXPECT_FALSE(target->Overlay(oneDim, 0, 0));
  EXPECT_EQ(LastErrorCode(), 10140u);
  // Type and number of dimensions still match, so the swapped order is the one reason left for the
  // refusal.
  source->SwapDims(0, 1);
  EXPECT_FALSE(target->Overlay(source, 0, 0));
  EXPECT_EQ(LastErrorCode(), 10141u);
  for (NArray* a : std::vector<NArray*>{target, source, wrongType, oneDim}) a->DeleteIfUntagged();
}

TEST_F(NVectorOps, OverlayFromTheSameStorageCopiesTheValuesAsTheyWere) {
  // Every case copies from elements of the target's own block; the result
  // is what a copy of the source taken beforehand would give.
  auto values = [](NVectorInt* a) {
    std::vector<LONG> v;
    for (ULONG i = 0; i < a->GetHighMark(0); ++i) v.push_back(a->Get(i));
    return v;
  };
  // A view on the first three elements, placed one further on.
  NVectorInt* a = new NVectorInt(1, 4);
  // Held while views on the array are created and released, so that their release does not end the
  // parent.
  const ULONG tagA = a->Tag();
  for (LONG i = 0; i < 4; ++i) a->Set(i + 1, i);
  // The list holds a first and last index for each dimension, both included. The vector is a
  // temporary that ends with this statement, so the constructor has to read the list during the
  // call.
  NVectorInt* head = new NVectorInt(a, std::vector<ULONG>{0, 2}.data());
  ASSERT_TRUE(a->Overlay(head, 1));
  // Copying front to back one by one would overwrite each source element before it is read and
  // give 1, 1, 1, 1.
  EXPECT_EQ(values(a), (std::vector<LONG>{1, 1, 2, 3}));
  head->DeleteIfUntagged();
  // The array onto itself, growing.
  ASSERT_TRUE(a->Overlay(a, 2));
  // Growth and copy concern the same block here: the four old values 1, 1, 2, 3 have to be read as
  // they were before the array was enlarged to 2 + 4 = 6 elements.
  EXPECT_EQ(values(a), (std::vector<LONG>{1, 1, 1, 1, 2, 3}));
  // One view of a parent onto another view of it.
  for (LONG i = 0; i < 6; ++i) a->Set(i + 1, i);
  NVectorInt* first = new NVectorInt(a, std::vector<ULONG>{0, 3}.data());
  NVectorInt* second = new NVectorInt(a, std::vector<ULONG>{1, 4}.data());
  ASSERT_TRUE(second->Overlay(first, 0));
  // Elements 0 to 3 are copied onto 1 to 4. Neither view is the parent, so the shared storage has
  // to be noticed through it; element 5 lies outside both views and keeps its 6.
  EXPECT_EQ(values(a), (std::vector<LONG>{1, 1, 2, 3, 4, 6}));
  first->DeleteIfUntagged();
  second->DeleteIfUntagged();
  a->Untag(tagA);
}

TEST_F(NVectorOps, SwapAndDuplicate) {
  NVectorUChar* a = new NVectorUChar(2, 2, 2);
  a->Set(1, 0, 0);
  a->Set(2, 1, 1);
  ASSERT_TRUE(a->Swap(0, 0, 1, 1));
  EXPECT_EQ(a->Get(0, 0), 2);
  EXPECT_EQ(a->Get(1, 1), 1);
  // Unlike Set, Swap does not grow the array for an index beyond its end: it refuses, and the size
  // check below confirms that nothing was added.
  EXPECT_FALSE(a->Swap(0, 0, 2, 0));
  EXPECT_EQ(LastErrorCode(), 10158u);
  EXPECT_EQ(LastErrorSource(), "NVector::Swap (unsigned long uIndexA0, ...)");
  EXPECT_EQ(a->GetHighMark(0), 2u);

  // Duplicating a view gives an array with its own data.
  NVectorDouble* parent = new NVectorDouble(2, 3, 3);
  const ULONG tag = parent->Tag();
  for (ULONG i = 0; i < 3; ++i)
    for (ULONG j = 0; j < 3; ++j) parent->Set(i * 3.0 + j, i, j);
  // Covers first indices 1 to 2 and second indices 0 to 1, so copy element (0, 0) is parent (1, 0)
  // = 3 and (1, 1) is parent (2, 1) = 2 * 3 + 1 = 7.
  NVectorDouble* view = new NVectorDouble(parent, std::vector<ULONG>{1, 2, 0, 1}.data());
  NVectorDouble* copy = new NVectorDouble(view);
  EXPECT_FALSE(copy->IsOverlay());
  EXPECT_EQ(copy->GetHighMark(0), 2u);
  EXPECT_EQ(copy->GetHighMark(1), 2u);
  EXPECT_EQ(copy->Get(0, 0), 3.0);
  EXPECT_EQ(copy->Get(1, 1), 7.0);
  // The cast hides the unsigned char array from the compiler; the run-time type check has to
  // reject it.
  EXPECT_FALSE(copy->Duplicate(reinterpret_cast<NVector*>(a)));
  EXPECT_EQ(LastErrorCode(), 10156u);
  for (NArray* x : std::vector<NArray*>{a, copy, view}) x->DeleteIfUntagged();
  parent->Untag(tag);
}

TEST_F(NVectorOps, FillReachesThroughAnOverlay) {
  NVectorInt* parent = new NVectorInt(2, 3, 3);
  const ULONG tag = parent->Tag();
  // First index fixed at 1, second from 0 to 2: three elements of the parent.
  NVectorInt* view = new NVectorInt(parent, std::vector<ULONG>{1, 1, 0, 2}.data());
  view->Fill(4);
  LONG sum = 0;
  for (ULONG i = 0; i < 3; ++i)
    for (ULONG j = 0; j < 3; ++j) sum += parent->Get(i, j);
  // Three elements of 4 and six untouched zeros. A fill that ran on through the parent's block
  // would give a larger sum.
  EXPECT_EQ(sum, 12);
  EXPECT_EQ(parent->Get(1, 2), 4);
  view->DeleteIfUntagged();
  parent->Untag(tag);
}

TEST_F(NVectorOps, ReportWritesOneLinePerValue) {
  NVectorInt* i = new NVectorInt(1, 3);
  i->Set(7, 0);
  i->Set(-1, 1);
  i->Set(2, 2);
  // The second argument limits the number of values written: the heading names 2 values but still
  // gives the full size 3.
  ASSERT_TRUE(i->Report("ints.txt", 2));
  std::ifstream in("ints.txt");
  std::stringstream text;
  text << in.rdbuf();
  char head[128];
  std::snprintf(head, sizeof(head), "writing 2 NVectorInt values from %p which has size 3 \n", static_cast<void*>(i));
  EXPECT_EQ(text.str(), std::string(head) + "idx 0:\t 7 \nidx 1:\t -1 \n");
  NVectorInt* two = new NVectorInt(2, 1, 1);
  // With two dimensions the call still returns true; the file then holds one explaining sentence
  // and no values.
  ASSERT_TRUE(two->Report("two.txt", 0));
  std::ifstream in2("two.txt");
  std::stringstream text2;
  text2 << in2.rdbuf();
  EXPECT_EQ(text2.str(), "NVectorInt has more than 1 dimension (2); write another Report method!");
  i->DeleteIfUntagged();
  two->DeleteIfUntagged();
}

// Shaping for overwrite gives an empty array its block as SetHighMarks
// would (its elements then written by the caller); an array that holds data
// or has another fill value is reshaped as SetHighMarks reshapes it, its
// elements kept and the new ones filled.
TEST_F(NVectorOps, ShapingForOverwriteReshapesAsSetHighMarksDoes) {
  const ULONG marks[] = {3, 4};
  auto* empty = new NVectorFloat(2, 0, 0);
  ASSERT_TRUE(empty->ShapeForOverwrite(marks));
  EXPECT_EQ(empty->GetHighMark(0), 3u);
  EXPECT_EQ(empty->GetHighMark(1), 4u);
  ASSERT_NE(empty->GetData(), nullptr);
  // The elements are written before any is read, because shaping for overwrite leaves their
  // contents to the caller.
  for (ULONG c = 0; c < 3; ++c)
    for (ULONG r = 0; r < 4; ++r) EXPECT_TRUE(empty->Set(static_cast<float>(10 * c + r), c, r));
  EXPECT_EQ(empty->Get(2u, 3u), 23.0f);
  // With data: the common elements stay, the new ones are zero.
  const ULONG wider[] = {4, 4};
  // The array now holds data, so the same call has to keep it. Just the row with first index 3 is
  // new and gets the fill value, zero here.
  ASSERT_TRUE(empty->ShapeForOverwrite(wider));
  EXPECT_EQ(empty->Get(2u, 3u), 23.0f);
  EXPECT_EQ(empty->Get(3u, 0u), 0.0f);
  empty->DeleteIfUntagged();
  // Another fill value fills the new block.
  auto* filled = new NVectorFloat(1, 0);
  filled->SetFillValue(2.5f);
  const ULONG three[] = {3};
  ASSERT_TRUE(filled->ShapeForOverwrite(three));
  EXPECT_EQ(filled->Get(2u), 2.5f);
  filled->DeleteIfUntagged();
}

}  // namespace
