// Tests of VARIANTs: type changes, by-reference reads, borrowed texts, deep
// copies and clearing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platwin/oleauto.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

// Owns a VARIANT for the length of a test.
using Var = testsupport::Variant;

// Starts from an empty Var, sets the tag and lets the callback fill the payload. Nothing checks
// that the member written belongs to the tag, so each helper below has to pair the two itself.
Var make(VARTYPE vt, auto set) {
  Var r;
  r.vt = vt;
  set(r);
  return r;
}
Var I1(CHAR x) { return make(VT_I1, [=](VARIANT& v) { v.cVal = x; }); }
Var UI1(BYTE x) { return make(VT_UI1, [=](VARIANT& v) { v.bVal = x; }); }
Var I2(SHORT x) { return make(VT_I2, [=](VARIANT& v) { v.iVal = x; }); }
Var I4(LONG x) { return make(VT_I4, [=](VARIANT& v) { v.lVal = x; }); }
Var UI4(ULONG x) { return make(VT_UI4, [=](VARIANT& v) { v.ulVal = x; }); }
Var I8(LONGLONG x) { return make(VT_I8, [=](VARIANT& v) { v.llVal = x; }); }
Var UI8(ULONGLONG x) { return make(VT_UI8, [=](VARIANT& v) { v.ullVal = x; }); }
Var R4(float x) { return make(VT_R4, [=](VARIANT& v) { v.fltVal = x; }); }
Var R8(double x) { return make(VT_R8, [=](VARIANT& v) { v.dblVal = x; }); }
// VARIANT_TRUE is -1, not 1, so B(true) is described as "BOOL -1", and a conversion that stored 1
// would not match it.
Var B(bool x) { return make(VT_BOOL, [=](VARIANT& v) { v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE; }); }
// SysAllocString makes a fresh BSTR, which the returned Var then owns.
Var S(const char16_t* x) { return make(VT_BSTR, [=](VARIANT& v) { v.bstrVal = SysAllocString(x); }); }
Var Empty() { return Var(); }
// VT_NULL carries no payload, so the callback has nothing to set. It differs from Empty(), which
// converts to 0, False or an empty text.
Var Null() { return make(VT_NULL, [](VARIANT&) {}); }

// Puts tag and value into one text, so a single string comparison checks both and a failure
// message can show the value. Types without a case give only their tag number, and two of them
// with different payloads look alike.
std::string describe(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY: return "EMPTY";
    case VT_NULL: return "NULL";
    // std::to_string promotes the CHAR to int, so -128 prints as a number and not as a character.
    case VT_I1: return "I1 " + std::to_string(v.cVal);
    case VT_UI1: return "UI1 " + std::to_string(v.bVal);
    case VT_I2: return "I2 " + std::to_string(v.iVal);
    case VT_I4: return "I4 " + std::to_string(v.lVal);
    case VT_UI4: return "UI4 " + std::to_string(v.ulVal);
    case VT_I8: return "I8 " + std::to_string(v.llVal);
    case VT_UI8: return "UI8 " + std::to_string(v.ullVal);
    case VT_R4: {
      char b[64];
      // Nine significant digits tell any two different floats apart, so equal texts mean equal
      // values.
      std::snprintf(b, sizeof b, "R4 %.9g", v.fltVal);
      return b;
    }
    case VT_R8: {
      char b[64];
      // Doubles need 17 digits for the same guarantee: double(0.1f) prints as 0.10000000149011612
      // and so cannot pass for 0.1.
      std::snprintf(b, sizeof b, "R8 %.17g", v.dblVal);
      return b;
    }
    case VT_BOOL: return "BOOL " + std::to_string(v.boolVal);
    case VT_BSTR: {
      std::string s = "BSTR \"";
      // The length comes from SysStringLen, so a zero inside the text does not end it and a null
      // BSTR gives "". Each unit is cut to one byte, which is exact only up to U+00FF.
      for (UINT k = 0; k < SysStringLen(v.bstrVal); ++k) s.push_back(char(v.bstrVal[k]));
      return s + "\"";
    }
    default: return "vt " + std::to_string(v.vt);
  }
}

// One row of the conversion table: from, converted to the type in to under flags, must return hr
// and, on success, give expected.
struct Case {
  Var from;
  VARTYPE to;
  USHORT flags;
  HRESULT hr;
  Var expected;  // ignored unless hr is S_OK
};

// Range checks apply after rounding: -0.5 becomes 0 and fits VT_UI1, while -0.6 becomes -1 and
// overflows. Likewise 2147483647.5 rounds up to 2147483648, one too many for VT_I4, but
// -2147483648.5 rounds to the even -2147483648 and fits. A boolean is exempt: true gives 255 as
// VT_UI1, though I4(-1) overflows there.
TEST(Variant, ChangeTypeTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const HRESULT OK = S_OK, OVF = DISP_E_OVERFLOW, MIS = DISP_E_TYPEMISMATCH;
  // Building a vector from a braced list copies each row, so Var must be copyable, and a text row
  // relies on its copy having a BSTR of its own.
  const std::vector<Case> cases = {
      // Integer ranges.
      {I4(255), VT_UI1, 0, OK, UI1(255)},
      {I4(256), VT_UI1, 0, OVF, {}},
      {I4(-1), VT_UI1, 0, OVF, {}},
      {I4(-1), VT_UI4, 0, OVF, {}},
      {I4(-128), VT_I1, 0, OK, I1(-128)},
      {I2(-129), VT_I1, 0, OVF, {}},
      {I8(1LL << 40), VT_I4, 0, OVF, {}},
      {UI8(1ULL << 63), VT_I8, 0, OVF, {}},
      {I8(-1), VT_UI8, 0, OVF, {}},
      {UI4(4294967295u), VT_I8, 0, OK, I8(4294967295LL)},
      {UI4(4294967295u), VT_R4, 0, OK, R4(4294967296.0f)},
      // Reals to integers round half to even.
      {R8(2.5), VT_I4, 0, OK, I4(2)},
      {R8(3.5), VT_I4, 0, OK, I4(4)},
      {R8(-2.5), VT_I4, 0, OK, I4(-2)},
      {R8(2.4999), VT_I4, 0, OK, I4(2)},
      {R8(-0.5), VT_UI1, 0, OK, UI1(0)},
      {R8(-0.6), VT_UI1, 0, OVF, {}},
      {R8(2147483647.4), VT_I4, 0, OK, I4(2147483647)},
      {R8(2147483647.5), VT_I4, 0, OVF, {}},
      {R8(-2147483648.5), VT_I4, 0, OK, I4(-2147483647 - 1)},
      {R8(nan), VT_I4, 0, OVF, {}},
      {R4(254.5f), VT_UI1, 0, OK, UI1(254)},
      {R4(255.5f), VT_UI1, 0, OVF, {}},  // rounds to the even 256
      // Reals between themselves.
      {R8(1e39), VT_R4, 0, OVF, {}},
      {R8(-1e39), VT_R4, 0, OVF, {}},
      {R8(3.4e38), VT_R4, 0, OK, R4(3.4e38f)},
      {R8(0.1), VT_R4, 0, OK, R4(0.1f)},
      {R4(0.1f), VT_R8, 0, OK, R8(double(0.1f))},
      // Texts to numbers ("C" locale).
      {S(u"42"), VT_I4, 0, OK, I4(42)},
      {S(u" -17 "), VT_I4, 0, OK, I4(-17)},
      {S(u"1.5e3"), VT_I4, 0, OK, I4(1500)},
      {S(u"2.5"), VT_I4, 0, OK, I4(2)},
      {S(u"3.25"), VT_R8, 0, OK, R8(3.25)},
      {S(u"-0.4"), VT_UI1, 0, OK, UI1(0)},
      {S(u"4294967295"), VT_UI4, 0, OK, UI4(4294967295u)},
      {S(u"4294967296"), VT_UI4, 0, OVF, {}},
      {S(u"99999999999999999999"), VT_I4, 0, OVF, {}},
      {S(u"9223372036854775807"), VT_I8, 0, OK, I8(9223372036854775807LL)},
      {S(u"1e400"), VT_R8, 0, OVF, {}},
      {S(u"1,5"), VT_R8, 0, MIS, {}},
      {S(u"abc"), VT_I4, 0, MIS, {}},
      {S(u""), VT_I4, 0, MIS, {}},
      {S(u"   "), VT_R8, 0, MIS, {}},
      {S(u"0x10"), VT_I4, 0, MIS, {}},
      {S(u"inf"), VT_R8, 0, MIS, {}},
      {S(u"nan"), VT_R8, 0, MIS, {}},
      {S(u"12a"), VT_R8, 0, MIS, {}},
      {S(u"\u00e91"), VT_R8, 0, MIS, {}},
      // Texts to booleans.
      {S(u"True"), VT_BOOL, 0, OK, B(true)},
      {S(u"false"), VT_BOOL, 0, OK, B(false)},
      {S(u"0"), VT_BOOL, 0, OK, B(false)},
      {S(u"2"), VT_BOOL, 0, OK, B(true)},
      {S(u"yes"), VT_BOOL, 0, MIS, {}},
      // Booleans: true is -1.
      {B(true), VT_I4, 0, OK, I4(-1)},
      {B(true), VT_UI1, 0, OK, UI1(255)},
      {B(true), VT_R8, 0, OK, R8(-1.0)},
      {B(false), VT_I2, 0, OK, I2(0)},
      {B(true), VT_BSTR, 0, OK, S(u"-1")},
      {B(true), VT_BSTR, VARIANT_ALPHABOOL, OK, S(u"True")},
      {B(false), VT_BSTR, VARIANT_ALPHABOOL, OK, S(u"False")},
      {I4(5), VT_BOOL, 0, OK, B(true)},
      {R8(0.0), VT_BOOL, 0, OK, B(false)},
      // Numbers to texts.
      {I4(-42), VT_BSTR, 0, OK, S(u"-42")},
      {UI8(18446744073709551615ull), VT_BSTR, 0, OK, S(u"18446744073709551615")},
      {I8(-9223372036854775807LL - 1), VT_BSTR, 0, OK, S(u"-9223372036854775808")},
      {R8(0.1), VT_BSTR, 0, OK, S(u"0.1")},
      {R8(-2.5), VT_BSTR, 0, OK, S(u"-2.5")},
      {R8(1e20), VT_BSTR, 0, OK, S(u"1E+20")},
      {R8(1.5e-7), VT_BSTR, 0, OK, S(u"1.5E-07")},
      {R8(1.0 / 3.0), VT_BSTR, 0, OK, S(u"0.333333333333333")},
      {R4(1.0f / 3.0f), VT_BSTR, 0, OK, S(u"0.3333333")},
      {R4(0.1f), VT_BSTR, 0, OK, S(u"0.1")},
      // Empty and null.
      {Empty(), VT_I4, 0, OK, I4(0)},
      {Empty(), VT_R8, 0, OK, R8(0)},
      {Empty(), VT_BOOL, 0, OK, B(false)},
      {Empty(), VT_BSTR, 0, OK, S(u"")},
      {Null(), VT_I4, 0, MIS, {}},
      {I4(1), VT_NULL, 0, MIS, {}},
      {I4(1), VT_EMPTY, 0, MIS, {}},
      {Null(), VT_NULL, 0, OK, Null()},
  };
  for (const Case& c : cases) {
    // A new, empty destination for each row lets the check for VT_EMPTY below show that a failed
    // call stored nothing.
    Var out;
    HRESULT hr = VariantChangeType(&out, &c.from, c.flags, c.to);
    std::string what = describe(c.from) + " -> vt " + std::to_string(c.to);
    EXPECT_EQ(hr, c.hr) << what;
    // Branches on the expected result, not the returned one, so a row that fails unexpectedly also
    // reports the value it left behind. As describe includes the tag, the right number in the
    // wrong type does not pass.
    if (c.hr == S_OK)
      EXPECT_EQ(describe(out), describe(c.expected)) << what;
    else
      EXPECT_EQ(out.vt, VT_EMPTY) << what;  // the destination is untouched on failure
  }
}

TEST(Variant, ChangeTypeInPlaceReleasesTheOldValue) {
  Var v = S(u"12");
  // Source and destination are the same variant, so 12 must be worked out before the BSTR is
  // released and before lVal overwrites the pointer, which shares its storage.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 12);
  // A failing conversion leaves the value as it was.
  Var t = S(u"x");
  // The text has to be parsed before anything is released, or a mismatch would leave t without its
  // old value.
  EXPECT_EQ(VariantChangeType(&t, &t, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(t.vt, VT_BSTR);
}

TEST(Variant, ChangeTypeReadsThroughByRef) {
  double d = 7.5;
  Var ref;
  // VT_BYREF makes the payload a pointer to the value, here the local d, instead of the value
  // itself.
  ref.vt = VT_BYREF | VT_R8;
  ref.pdblVal = &d;
  Var out;
  ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_I4), S_OK);
  // 7.5 is a tie and goes to the even neighbour 8, as in the table.
  EXPECT_EQ(out.lVal, 8);
  // Takes the pointer to the local out of play before ref is destroyed.
  ref.vt = VT_EMPTY;
}

TEST(Variant, BadTypesAreRefused) {
  Var out;
  Var bad;
  bad.vt = 0x0FFF;
  EXPECT_EQ(VariantChangeType(&out, &bad, 0, VT_I4), DISP_E_BADVARTYPE);
  // VariantClear refuses an unknown tag instead of just resetting it, so the test has to put
  // VT_EMPTY back by hand before bad goes out of scope.
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  bad.vt = VT_EMPTY;
  Var one = I4(1);
  // Here the source is fine and the requested type is refused: neither a record nor a by-reference
  // type can be the target of a conversion.
  EXPECT_EQ(VariantChangeType(&out, &one, 0, VT_RECORD), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantChangeType(&out, &one, 0, VT_BYREF | VT_I4), DISP_E_BADVARTYPE);
  // A record needs two pointers and does not fit into a 16-byte VARIANT.
  Var rec;
  rec.vt = VT_RECORD;
  EXPECT_EQ(VariantCopy(&out, &rec), DISP_E_BADVARTYPE);
  rec.vt = VT_EMPTY;
}

// A VT_LPSTR variant borrows a text it does not own (records hand out a
// stored string that way): clearing, copying and converting it are refused
// and leave both the variant and the text alone.
TEST(Variant, BorrowedTextIsNeverFreedOrCopied) {
  char stored[] = "stored name";
  Var borrowed;
  borrowed.vt = VT_LPSTR;
  borrowed.pcVal = stored;
  // A recognisable value in the destination shows whether a refused call cleared or overwrote it.
  Var out = I4(7);
  EXPECT_EQ(VariantClear(&borrowed), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantCopy(&out, &borrowed), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantChangeType(&out, &borrowed, 0, VT_BSTR), DISP_E_BADVARTYPE);
  EXPECT_EQ(borrowed.vt, VT_LPSTR);
  // Compares the pointers, so replacing the text by an equal copy would fail too; the next check
  // covers the characters.
  EXPECT_EQ(borrowed.pcVal, stored);
  EXPECT_STREQ(stored, "stored name");
  EXPECT_EQ(out.vt, VT_I4);  // the destination is untouched
  EXPECT_EQ(out.lVal, 7);
  // VariantClear refuses VT_LPSTR, so the tag is reset by hand before the destructor runs.
  borrowed.vt = VT_EMPTY;
}

TEST(Variant, CopyIsDeepAndClearReleases) {
  // The zero in the middle catches a copy that stops at the first terminator: it would have length
  // 1 instead of 3.
  const OLECHAR text[] = {u'a', 0, u'b'};
  Var s;
  s.vt = VT_BSTR;
  s.bstrVal = SysAllocStringLen(text, 3);
  Var c;
  // Assigns only the VARIANT part, bit for bit, from a temporary that is then destroyed. That
  // works for a plain number; a BSTR copied this way would have two owners.
  static_cast<VARIANT&>(c) = I4(9);  // a plain value to be replaced
  ASSERT_EQ(VariantCopy(&c, &s), S_OK);
  EXPECT_EQ(c.vt, VT_BSTR);
  // Different pointers show that the copy has its own string, so clearing c below leaves s intact.
  EXPECT_NE(c.bstrVal, s.bstrVal);
  EXPECT_EQ(SysStringLen(c.bstrVal), 3u);
  EXPECT_EQ(std::u16string(c.bstrVal, 3), std::u16string(text, 3));
  EXPECT_EQ(VariantCopy(&s, &s), S_OK);  // copying onto itself changes nothing
  EXPECT_EQ(SysStringLen(s.bstrVal), 3u);
  ASSERT_EQ(VariantClear(&c), S_OK);
  EXPECT_EQ(c.vt, VT_EMPTY);

  // By-reference values are not owned.
  BSTR outside = SysAllocString(u"outside");
  Var r;
  r.vt = VT_BYREF | VT_BSTR;
  r.pbstrVal = &outside;
  Var rc;
  ASSERT_EQ(VariantCopy(&rc, &r), S_OK);
  // A by-reference copy takes over the pointer only, so r and rc both refer to the same local
  // variable.
  EXPECT_EQ(rc.pbstrVal, &outside);
  // Clearing must only reset the two variants. If either call freed the string, the comparison
  // below would read released memory and SysFreeString would free it twice.
  ASSERT_EQ(VariantClear(&r), S_OK);
  ASSERT_EQ(VariantClear(&rc), S_OK);
  EXPECT_EQ(std::u16string(outside), u"outside");
  SysFreeString(outside);
}

TEST(Variant, ArraysAreCopiedAndDestroyed) {
  Var a;
  a.vt = VT_ARRAY | VT_R4;
  // Lower bound 0 and three elements, so the index 2 used below is the last valid one.
  a.parray = SafeArrayCreateVector(VT_R4, 0, 3);
  LONG i = 2;
  float f = 1.25f;
  SafeArrayPutElement(a.parray, &i, &f);
  Var b;
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  // The copy must have an array of its own, as both variants release theirs at the end.
  EXPECT_NE(b.parray, a.parray);
  float g = 0;
  SafeArrayGetElement(b.parray, &i, &g);
  EXPECT_EQ(g, 1.25f);
  Var out;
  // An array does not convert to a single value, even when its element type is the one asked for.
  // Asking for the type it already has succeeds.
  EXPECT_EQ(VariantChangeType(&out, &a, 0, VT_R4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(&out, &a, 0, VT_ARRAY | VT_R4), S_OK);
}

// The refusal of VT_RECORD above rests on this size; a wider member in the union would show up
// here.
TEST(Variant, IsSixteenBytes) { EXPECT_EQ(sizeof(VARIANT), 16u); }

}  // namespace
