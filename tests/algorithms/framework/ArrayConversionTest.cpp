// Conversions between tagged records and SAFEARRAYs (column-major, counts
// apart), result arrays for COM callers, and the included part of a matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/IncludedData.h"
#include "core/DataBitmap.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"
#include "foundation/NMark.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using testsupport::FindError;
using testsupport::HasError;
using testsupport::SafeArrayPtr;
using testsupport::TagRefPtr;

// Checks, by exact values, how arrays of floats, other numbers, texts, bytes and VARIANTs become
// tagged records, matrices, vectors and bitmaps, and what comes back. Small helpers build an input
// array and copy a result array into a std::vector, so a test compares whole sequences. Failures
// are seen through pending error records: a test reads them after the call, and clears them before
// the next call whose errors it wants to tell apart. Raw SAFEARRAY pointers handed to the
// conversions stay owned by a SafeArrayPtr in the test.
class ArrayConversionTest : public testsupport::ErrorScopeTest {};

// A one-dimensional VT_R4 array of the values.
SafeArrayPtr Floats(const std::vector<float>& values) {
  // Elements are written between access and unaccess, which hold a lock on the array. The lock has
  // to be given back before the owner is returned, since a locked SAFEARRAY cannot be destroyed.
  SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(values.size()));
  float* out = nullptr;
  SafeArrayAccessData(sa, reinterpret_cast<void**>(&out));
  for (size_t i = 0; i < values.size(); ++i) out[i] = values[i];
  SafeArrayUnaccessData(sa);
  return SafeArrayPtr(sa);
}

// A null array gives an empty vector, so a missing result shows up as a failed comparison instead
// of a crash. The element type is not looked at: the array must hold VT_R4.
std::vector<float> FloatsOf(SAFEARRAY* sa) {
  std::vector<float> v;
  if (sa == nullptr) return v;
  float* data = nullptr;
  SafeArrayAccessData(sa, reinterpret_cast<void**>(&data));
  // The first bound is the whole element count only because the arrays read here have one
  // dimension.
  v.assign(data, data + sa->rgsabound[0].cElements);
  SafeArrayUnaccessData(sa);
  return v;
}

// Converts each BSTR to a UTF-8 string of its own, so the result outlives the array. The array
// must not be null and must hold VT_BSTR.
std::vector<std::string> TextsOf(SAFEARRAY* sa) {
  std::vector<std::string> v;
  BSTR* data = nullptr;
  SafeArrayAccessData(sa, reinterpret_cast<void**>(&data));
  for (ULONG i = 0; i < sa->rgsabound[0].cElements; ++i) v.push_back(testsupport::Utf8(data[i]));
  SafeArrayUnaccessData(sa);
  return v;
}

TEST_F(ArrayConversionTest, AMatrixTravelsColumnAfterColumn) {
  // 3 columns by 2 rows: element (c, r) = 10 c + r.
  TagRefPtr<NVectorFloat> m(new NVectorFloat(2, 3, 2));
  // Set takes the value first, then zero-based column and row, while the value spells the
  // one-based place: c = 2, r = 1 stores 10 * 3 + 1 + 1 = 32, the last entry expected below.
  for (ULONG c = 0; c < 3; ++c)
    for (ULONG r = 0; r < 2; ++r) m->Set(static_cast<float>(10 * (c + 1) + r + 1), c, r);
  LONG cols = 0, rows = 0;
  SafeArrayPtr sa(GenSAFromTR(m.get(), VT_R4, &cols, &rows));
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(cols, 3);
  EXPECT_EQ(rows, 2);
  // The array itself is flat. Its shape travels only in the two counts, so a caller who drops them
  // cannot tell 3 by 2 from 2 by 3.
  EXPECT_EQ(SafeArrayGetDim(sa.get()), 1u);
  EXPECT_EQ(FloatsOf(sa.get()), (std::vector<float>{11, 12, 21, 22, 31, 32}));
}

TEST_F(ArrayConversionTest, FloatArraysRoundTripWithTheirCounts) {
  // The fixed seed gives the same values in each run, so a failure can be repeated.
  std::mt19937 gen(17);
  std::uniform_real_distribution<float> value(-1e6f, 1e6f);
  struct Shape {
    LONG cols, rows;
  };
  // The shapes include a single element, a single row and a single column, and unequal sides,
  // where swapping columns and rows would change the result.
  for (const Shape s : {Shape{1, 1}, Shape{7, 1}, Shape{1, 9}, Shape{5, 3}, Shape{40, 60}}) {
    std::vector<float> values(static_cast<size_t>(s.cols * s.rows));
    for (float& v : values) v = value(gen);
    SafeArrayPtr in = Floats(values);
    // The conversion takes the address of a SAFEARRAY pointer, so it gets a plain copy of the
    // pointer while `in` goes on owning the array.
    SAFEARRAY* raw = in.get();
    TagRefPtr<TagRef> record(GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, &raw, s.cols, s.rows));
    ASSERT_NE(record, nullptr);
    NVectorFloat* array = static_cast<NVectorFloat*>(record.get());
    // Two dimensions must be there before the loop below reads by column and row. Dimension 0 is
    // the columns and dimension 1 the rows; for 5 by 3, k = 7 is column 7 / 3 = 2, row 7 % 3 = 1.
    ASSERT_EQ(array->GetNumDims(), 2u);
    EXPECT_EQ(array->GetHighMark(0), static_cast<ULONG>(s.cols));
    EXPECT_EQ(array->GetHighMark(1), static_cast<ULONG>(s.rows));
    // Element k of the array is (k / rows, k % rows).
    for (LONG k = 0; k < s.cols * s.rows; ++k)
      ASSERT_EQ(array->Get(static_cast<ULONG>(k / s.rows), static_cast<ULONG>(k % s.rows)), values[k]) << k;
    LONG cols = 0, rows = 0;
    SafeArrayPtr out(GenSAFromTR(record.get(), VT_R4, &cols, &rows));
    EXPECT_EQ(cols, s.cols);
    EXPECT_EQ(rows, s.rows);
    EXPECT_EQ(FloatsOf(out.get()), values);
  }
}

// A row count of 0 leaves the record one-dimensional even when the column count, 4, equals the
// number of entries. On the way back the entries are reported as 4 columns of 1 row, so the counts
// returned are not the ones passed in.
TEST_F(ArrayConversionTest, WithoutBothCountsTheFloatsStayOneDimensional) {
  SafeArrayPtr in = Floats({1, 2, 3, 4});
  SAFEARRAY* raw = in.get();
  for (const LONG cols : {0, 4}) {
    TagRefPtr<TagRef> record(GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, &raw, cols, 0));
    ASSERT_NE(record, nullptr);
    NVectorFloat* array = static_cast<NVectorFloat*>(record.get());
    ASSERT_EQ(array->GetNumDims(), 1u);
    EXPECT_EQ(array->GetHighMark(0), 4u);
    LONG c = 0, r = 0;
    SafeArrayPtr out(GenSAFromTR(record.get(), VT_R4, &c, &r));
    EXPECT_EQ(c, 4);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(FloatsOf(out.get()), (std::vector<float>{1, 2, 3, 4}));
  }
}

// The product of the counts must equal the number of entries: 3 * 5 = 15 against 12 fails. The
// message gives rows before columns, the reverse of the argument order.
TEST_F(ArrayConversionTest, AnEntryCountThatDoesNotFitTheMatrixIsRefused) {
  SafeArrayPtr in = Floats(std::vector<float>(12, 1.0f));
  SAFEARRAY* raw = in.get();
  EXPECT_EQ(GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, &raw, 3, 5), nullptr);
  const testsupport::ErrorSeen e = FindError(ERR_CODE_GENERAL);
  EXPECT_EQ(e.source, "GenTRFromSA");
  EXPECT_EQ(e.param, "SafeArray has 12 entries; matrix has 15 (5 by 3)");
  // Without this the next lookup could find the record left by the first refusal.
  testsupport::ClearErrors();
  // The product of -3 and -4 is 12 and matches the entry count, so comparing products alone would
  // accept it. Negative counts have to be refused on their own account.
  EXPECT_EQ(GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, &raw, -3, -4), nullptr);
  EXPECT_EQ(FindError(ERR_CODE_GENERAL).param, "SafeArray has 12 entries; matrix has 12 (-4 by -3)");
}

// Covers both kinds of null input, a null address and the address of a null pointer, along with
// record types and element types that these calls do not convert. Each gives null and leaves no
// error pending, so a caller learns of it only from the return value.
TEST_F(ArrayConversionTest, NullArraysAndOtherTypesGiveNothingWithoutAnError) {
  SAFEARRAY* none = nullptr;
  EXPECT_EQ(GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, nullptr, 1, 1), nullptr);
  EXPECT_EQ(GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, &none, 1, 1), nullptr);
  SafeArrayPtr in = Floats({1});
  SAFEARRAY* raw = in.get();
  EXPECT_EQ(GenTRFromSA(TAGREF_TYPE_NVECTOR_INT, &raw, 1, 1), nullptr);
  TagRefPtr<NVectorFloat> m(new NVectorFloat(1, 2));
  EXPECT_EQ(GenSAFromTR(m.get(), VT_I4, nullptr, nullptr), nullptr);
  TagRefPtr<NMark> mark(new NMark(1u, 1u, 2u));
  EXPECT_EQ(GenSAFromTR(mark.get(), VT_R4, nullptr, nullptr), nullptr);
  EXPECT_EQ(GenSAFromTR(nullptr, VT_R4, nullptr, nullptr), nullptr);
  EXPECT_FALSE(testsupport::HasAnyError()) << testsupport::DescribeErrors();
}

// A flat array with two counts can describe one or two dimensions, so a 2 by 2 by 2 record is
// refused. The record's two numbers are 1 and 2, following the text that names the quantity.
TEST_F(ArrayConversionTest, ThreeDimensionsCannotBecomeAFloatArray) {
  TagRefPtr<NVectorFloat> cube(new NVectorFloat(3, 2, 2, 2));
  LONG cols = -1, rows = -1;
  EXPECT_EQ(GenSAFromTR(cube.get(), VT_R4, &cols, &rows), nullptr);
  const testsupport::ErrorSeen e = FindError(ALGERR_VALUE_RANGE);
  EXPECT_EQ(e.source, "GenSAFromTR");
  EXPECT_EQ(e.types, "sii");
  EXPECT_EQ(e.param, "Number of tagref dimensions");
  ASSERT_EQ(e.words.size(), 2u);
  EXPECT_EQ(e.words[0], 1u);
  EXPECT_EQ(e.words[1], 2u);
}

TEST_F(ArrayConversionTest, OtherNumberTypesBecomeFloats) {
  TagRefPtr<NVectorInt> ints(new NVectorInt(2, 2, 2));
  // Filled as value, column, row, so reading column after column gives 1, -2, 3, 40000. The last
  // value lies beyond a signed 16-bit integer and would come out changed if it passed through one.
  ints->Set(1, 0, 0);
  ints->Set(-2, 0, 1);
  ints->Set(3, 1, 0);
  ints->Set(40000, 1, 1);
  LONG cols = 0, rows = 0;
  SafeArrayPtr out(GenSAFromTR(ints.get(), VT_R4, &cols, &rows));
  EXPECT_EQ(FloatsOf(out.get()), (std::vector<float>{1, -2, 3, 40000}));
  // Arrays of other element types are read by their type.
  SafeArrayPtr doubles(SafeArrayCreateVector(VT_R8, 0, 2));
  double* d = nullptr;
  SafeArrayAccessData(doubles.get(), reinterpret_cast<void**>(&d));
  d[0] = 0.5;
  // Finite as a double but far beyond the float range. Narrowing gives 1e38 instead of an
  // infinity, and the conversion still succeeds; 0.5 is exact in both types.
  d[1] = 1e300;
  SafeArrayUnaccessData(doubles.get());
  SAFEARRAY* raw = doubles.get();
  TagRefPtr<TagRef> record(GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, &raw, 0, 0));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(static_cast<NVectorFloat*>(record.get())->Get(0u), 0.5f);
  EXPECT_EQ(static_cast<NVectorFloat*>(record.get())->Get(1u), 1e38f);
}

TEST_F(ArrayConversionTest, NamesTravelAsBSTRs) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, 3);
  // `owned` and `sa` name the same array. Destroying a VT_BSTR array also frees its strings, so
  // the strings allocated below need no release of their own.
  SafeArrayPtr owned(sa);
  BSTR* texts = nullptr;
  SafeArrayAccessData(sa, reinterpret_cast<void**>(&texts));
  texts[0] = SysAllocString(u"Octane");
  texts[1] = SysAllocString(u"");
  texts[2] = SysAllocString(u"900 nm");
  SafeArrayUnaccessData(sa);
  TagRefPtr<TagRef> names(GenTRFromSA(TAGREF_TYPE_NSTRING_CHAR, &sa, 0, 0));
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(names->GetType(), static_cast<ULONG>(TAGREF_TYPE_NSTRING_CHAR));
  NStringChar* list = static_cast<NStringChar*>(names.get());
  ASSERT_EQ(list->GetHighMark(0), 3u);
  EXPECT_STREQ(*list->Ref(0), "Octane");
  EXPECT_STREQ(*list->Ref(2), "900 nm");
  LONG cols = 0, rows = 0;
  SafeArrayPtr back(GenSAFromTR(names.get(), VT_BSTR, &cols, &rows));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(cols, 3);
  EXPECT_EQ(rows, 1);
  // The empty text in the middle has to survive both directions as an entry; if it were dropped,
  // the names after it would move to other places.
  EXPECT_EQ(TextsOf(back.get()), (std::vector<std::string>{"Octane", "", "900 nm"}));

  // Numbers by their text; two dimensions are refused.
  TagRefPtr<NVectorFloat> numbers(new NVectorFloat(1, 2));
  // The two values show two text forms: 1.5 is written with six decimals, 2e7 with an exponent.
  // Null count addresses are accepted in the call that follows.
  numbers->Set(1.5f, 0);
  numbers->Set(2e7f, 1);
  SafeArrayPtr numberTexts(GenSAFromTR(numbers.get(), VT_BSTR, nullptr, nullptr));
  ASSERT_NE(numberTexts, nullptr);
  EXPECT_EQ(TextsOf(numberTexts.get()), (std::vector<std::string>{"1.500000", "2.000000e+07"}));
  // One list of texts has no room for a second dimension, even though the same record could become
  // a VT_R4 array with counts.
  TagRefPtr<NVectorFloat> square(new NVectorFloat(2, 2, 2));
  EXPECT_EQ(GenSAFromTR(square.get(), VT_BSTR, nullptr, nullptr), nullptr);

  // A name list needs texts.
  SafeArrayPtr floats = Floats({1});
  SAFEARRAY* raw = floats.get();
  EXPECT_EQ(GenTRFromSA(TAGREF_TYPE_NSTRING_CHAR, &raw, 0, 0), nullptr);
  EXPECT_EQ(FindError(ERR_CODE_GENERAL).param, "Type mismatch in GenTRFromSA; expecting VT_BSTR.");
}

// A byte counts as set when it is not zero, whatever its value: 1, 7 and 255 all read back as 1.
// The mark keeps no more than that, so the original bytes cannot be restored from it.
TEST_F(ArrayConversionTest, BytesBecomeAMarkArray) {
  SafeArrayPtr bytes(SafeArrayCreateVector(VT_UI1, 0, 5));
  BYTE* b = nullptr;
  SafeArrayAccessData(bytes.get(), reinterpret_cast<void**>(&b));
  const BYTE in[] = {0, 1, 7, 0, 255};
  for (int i = 0; i < 5; ++i) b[i] = in[i];
  SafeArrayUnaccessData(bytes.get());
  SAFEARRAY* raw = bytes.get();
  TagRefPtr<TagRef> record(GenTRFromSA(TAGREF_TYPE_NMARK, &raw, 0, 0));
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->GetType(), static_cast<ULONG>(TAGREF_TYPE_NMARK));
  NMark* mark = static_cast<NMark*>(record.get());
  ASSERT_EQ(mark->GetHighMark(0), 5u);
  const ULONG expected[] = {0, 1, 1, 0, 1};
  // GetAt takes the address of an index list and its length; here the list is the single
  // zero-based index k.
  for (ULONG k = 0; k < 5; ++k) EXPECT_EQ(mark->GetAt(&k, 1), expected[k]) << k;

  // The same from VARIANTs.
  SafeArrayPtr variants(SafeArrayCreateVector(VT_VARIANT, 0, 3));
  VARIANT* v = nullptr;
  SafeArrayAccessData(variants.get(), reinterpret_cast<void**>(&v));
  // Each VARIANT has its own type, so one array mixes an integer, a boolean and a double.
  // VARIANT_TRUE is -1 and the double is 2, and both become 1 by the same non-zero rule.
  v[0].vt = VT_I4;
  v[0].lVal = 0;
  v[1].vt = VT_BOOL;
  v[1].boolVal = VARIANT_TRUE;
  v[2].vt = VT_R8;
  v[2].dblVal = 2;
  SafeArrayUnaccessData(variants.get());
  raw = variants.get();
  TagRefPtr<TagRef> fromVariants(GenTRFromSA(TAGREF_TYPE_NMARK, &raw, 0, 0));
  ASSERT_NE(fromVariants, nullptr);
  NMark* m2 = static_cast<NMark*>(fromVariants.get());
  for (ULONG k = 0; k < 3; ++k) EXPECT_EQ(m2->GetAt(&k, 1), k == 0 ? 0u : 1u) << k;
}

// Matrix and Vector count from 1, unlike the records above. Column 2, row 3 holds 2 * 10 + 3 = 23
// and ends the array; element 2 of the vector becomes the middle entry, and the elements not set
// come out as 0.
TEST_F(ArrayConversionTest, AResultMatrixAndItsCounts) {
  Matrix m(2, 3);
  m.AddRef();
  for (ULONG c = 1; c <= 2; ++c)
    for (ULONG r = 1; r <= 3; ++r) m.Set(c, r, static_cast<float>(c * 10 + r));
  LONG cols = -1, rows = -1;
  SAFEARRAY* sa = nullptr;
  ASSERT_EQ(GenSAFromResultMatrix(&m, &cols, &rows, &sa), S_OK);
  // The array handed out belongs to the caller, so it goes to an owner at once, before a check can
  // end the test.
  SafeArrayPtr owned(sa);
  EXPECT_EQ(cols, 2);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(FloatsOf(sa), (std::vector<float>{11, 12, 13, 21, 22, 23}));

  Vector v(3);
  v.AddRef();
  v.Set(2, 5.0f);
  SAFEARRAY* vs = nullptr;
  ASSERT_EQ(GenSAFromResultVector(&v, &vs), S_OK);
  SafeArrayPtr ownedV(vs);
  EXPECT_EQ(FloatsOf(vs), (std::vector<float>{0, 5, 0}));
}

// A one-dimensional array of `vt` holding 1, 2, ... n (VARIANTs hold them
// as VT_I4).
SafeArrayPtr Numbers(VARTYPE vt, int n) {
  // A length of 0 is allowed and gives an array without elements. Types without a case below keep
  // the zeroed elements they were created with.
  SAFEARRAY* sa = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(n));
  void* data = nullptr;
  SafeArrayAccessData(sa, &data);
  for (int i = 0; i < n; ++i) {
    const int v = i + 1;
    switch (vt) {
      case VT_I2: static_cast<SHORT*>(data)[i] = static_cast<SHORT>(v); break;
      case VT_I4: static_cast<LONG*>(data)[i] = v; break;
      case VT_R8: static_cast<double*>(data)[i] = v; break;
      case VT_R4: static_cast<float*>(data)[i] = static_cast<float>(v); break;
      case VT_VARIANT: {
        VARIANT& e = static_cast<VARIANT*>(data)[i];
        // The type tag says which member of the VARIANT is valid, so it has to agree with the
        // member written next.
        e.vt = VT_I4;
        e.lVal = v;
        break;
      }
      // Every text is the same "1", whatever the index. It reads like a number on purpose of the
      // checks below: the refusal depends on the element type, not on the content.
      case VT_BSTR: static_cast<BSTR*>(data)[i] = SysAllocString(u"1"); break;
      default: break;
    }
  }
  SafeArrayUnaccessData(sa);
  return SafeArrayPtr(sa);
}

// Runs one six-element array of each number type through the three conversions and expects equal
// floats from each. As 3 columns by 2 rows, element (3, 2) is entry (3 - 1) * 2 + 2 = 6.
TEST_F(ArrayConversionTest, CallerArraysOfOtherNumberTypesGiveTheirNumbers) {
  // A caller's array is read by its element type, as GenTRFromSA reads it:
  // 4-byte integers are numbers, not float bit patterns.
  for (VARTYPE vt : {VT_R4, VT_I4, VT_I2, VT_R8, VT_VARIANT}) {
    SCOPED_TRACE(vt);
    SafeArrayPtr sa = Numbers(vt, 6);
    SAFEARRAY* raw = sa.get();
    Matrix* m = MatrixFromArray(&raw, 3, 2, "Test", "Test");
    ASSERT_NE(m, nullptr) << testsupport::DescribeErrors();
    // The pointer comes back bare, so the test takes a reference before reading and gives it back
    // when done.
    m->AddRef();
    EXPECT_EQ(m->GetCols(), 3u);
    EXPECT_EQ(m->GetRows(), 2u);
    EXPECT_EQ(m->Get(1, 1), 1.0f);
    EXPECT_EQ(m->Get(1, 2), 2.0f);
    EXPECT_EQ(m->Get(3, 2), 6.0f);
    m->Release();
    Vector* v = VectorFromArray(&raw, "Test", "Test");
    ASSERT_NE(v, nullptr);
    v->AddRef();
    EXPECT_EQ(v->Size(), 6u);
    EXPECT_EQ(v->Get(6), 6.0f);
    v->Release();
    numerics::Held<Matrix> x;
    numerics::Held<DataBitmap> bitmap;
    // The same six entries are now read as 2 columns by 3 rows, where (2, 3) is entry (2 - 1) * 3
    // + 3 = 6. The matrix and bitmap come back through holders, so no release is written here.
    ASSERT_TRUE(RunXFromArrays(&raw, 2, 3, nullptr, "Test", &x, &bitmap));
    EXPECT_EQ(x.get()->Get(2, 3), 6.0f);
    EXPECT_FALSE(testsupport::HasAnyError());
  }
  // Elements that hold no number are refused.
  SafeArrayPtr texts = Numbers(VT_BSTR, 6);
  SAFEARRAY* raw = texts.get();
  EXPECT_EQ(MatrixFromArray(&raw, 3, 2, "Test", "Test"), nullptr);
  EXPECT_TRUE(testsupport::HasAnyError());
  // Cleared so that the last check proves VectorFromArray reports its own refusal and does not
  // lean on the one from MatrixFromArray.
  testsupport::ClearErrors();
  EXPECT_EQ(VectorFromArray(&raw, "Test", "Test"), nullptr);
  EXPECT_TRUE(testsupport::HasAnyError());
}

// A null result is ambiguous by itself: the pending errors decide between S_OK with nothing in it
// and E_FAIL. The outputs are overwritten in both cases. The half without an error has to run
// first, because the error declared later stays pending.
TEST_F(ArrayConversionTest, ANullResultWritesZerosAndANullArray) {
  LONG cols = 77, rows = 77;
  // An invalid address that is only compared, never followed. If a call left its output alone,
  // this value would still be there.
  SAFEARRAY* garbage = reinterpret_cast<SAFEARRAY*>(0x1);
  SAFEARRAY* sa = garbage;
  // No error pending: an empty result.
  EXPECT_EQ(GenSAFromResultMatrix(nullptr, &cols, &rows, &sa), S_OK);
  EXPECT_EQ(cols, 0);
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(sa, nullptr);
  sa = garbage;
  EXPECT_EQ(GenSAFromResultVector(nullptr, &sa), S_OK);
  EXPECT_EQ(sa, nullptr);
  // An error pending: the result failed.
  err_Declare("test", ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING, "pending");
  // Set back to non-zero, since the calls above have already written zeros and would hide a
  // failure path that leaves the counts untouched.
  cols = rows = 77;
  sa = garbage;
  EXPECT_EQ(GenSAFromResultMatrix(nullptr, &cols, &rows, &sa), E_FAIL);
  EXPECT_EQ(cols, 0);
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(sa, nullptr);
  sa = garbage;
  EXPECT_EQ(GenSAFromResultVector(nullptr, &sa), E_FAIL);
  EXPECT_EQ(sa, nullptr);
}

// ---- the included part of a matrix --------------------------------------------------------

struct IncludedCase {
  // Becomes the test's name suffix, so it must be unique among the cases and use only letters,
  // digits or underscores.
  const char* name;
  ULONG colBits;  // 0: no column bitmap
  // Index of the bitmap's first bit. Column c is at bit colBase + c - 1, so with base 0 column 1
  // is bit 0.
  ULONG colBase;
  std::vector<ULONG> excludedCols;  // 1-based columns
  ULONG rowBits;  // 0: no row bitmap
  ULONG rowBase;
  // One-based rows, as for the columns; a set bit means left out.
  std::vector<ULONG> excludedRows;
};

class GenIncludedDataTest : public testsupport::ErrorScopeTest,
                            public ::testing::WithParamInterface<IncludedCase> {};

// Compares the reduced matrix with one worked out from the exclusion lists alone. Each cell holds
// 100 * column + row, so a value tells where it came from: 302 is column 3, row 2.
TEST_P(GenIncludedDataTest, KeepsTheIncludedColumnsAndRowsInOrder) {
  const IncludedCase& p = GetParam();
  const ULONG cols = 5, rows = 4;
  Matrix x(cols, rows);
  x.AddRef();
  for (ULONG c = 1; c <= cols; ++c)
    for (ULONG r = 1; r <= rows; ++r) x.Set(c, r, static_cast<float>(100 * c + r));
  DataBitmap colBitmap(p.colBits, false, p.colBase);
  colBitmap.AddRef();
  // With base 7 and columns 4 and 1 excluded, bits 10 and 7 are set out of 7 to 11. The order of
  // the list does not matter.
  for (ULONG c : p.excludedCols) colBitmap.SetBit(p.colBase + c - 1, true);
  DataBitmap rowBitmap(p.rowBits, false, p.rowBase);
  rowBitmap.AddRef();
  for (ULONG r : p.excludedRows) rowBitmap.SetBit(p.rowBase + r - 1, true);
  // A bitmap object is built even for 0 bits, but the call then gets null, which stands for no
  // exclusions in that direction.
  Matrix* out = GenIncludedData(&x, p.colBits ? &colBitmap : nullptr, p.rowBits ? &rowBitmap : nullptr);
  ASSERT_NE(out, nullptr) << testsupport::DescribeErrors();
  // Scanning upwards keeps the original order. Excluding columns 4 and 1 and row 3 leaves columns
  // 2, 3, 5 and rows 1, 2, 4, so element (1, 1) of the result must be 201.
  std::vector<ULONG> keptCols, keptRows;
  for (ULONG c = 1; c <= cols; ++c)
    if (std::find(p.excludedCols.begin(), p.excludedCols.end(), c) == p.excludedCols.end()) keptCols.push_back(c);
  for (ULONG r = 1; r <= rows; ++r)
    if (std::find(p.excludedRows.begin(), p.excludedRows.end(), r) == p.excludedRows.end()) keptRows.push_back(r);
  // With everything excluded both counts are 0, yet the result is still a matrix and not null.
  ASSERT_EQ(out->GetCols(), keptCols.size());
  ASSERT_EQ(out->GetRows(), keptRows.size());
  for (ULONG c = 0; c < keptCols.size(); ++c)
    for (ULONG r = 0; r < keptRows.size(); ++r)
      EXPECT_EQ(out->Get(c + 1, r + 1), static_cast<float>(100 * keptCols[c] + keptRows[r]));
  // Disposes of the result, on which this test never took a reference; where a test does take one,
  // it ends with Release instead.
  out->Shake();
}

// Besides the bases, the cases cover a bitmap longer than the matrix: 8 bits for 5 columns are
// accepted and the surplus has no effect. A bitmap that is too short belongs to the refusals in
// the next test.
INSTANTIATE_TEST_SUITE_P(
    Cases, GenIncludedDataTest,
    ::testing::Values(IncludedCase{"NoBitmaps", 0, 0, {}, 0, 0, {}},
                      IncludedCase{"ColumnsBase1", 5, 1, {2, 5}, 0, 0, {}},
                      IncludedCase{"ColumnsBase0", 5, 0, {1}, 0, 0, {}},
                      IncludedCase{"LongerColumnBitmap", 8, 1, {3}, 0, 0, {}},
                      IncludedCase{"RowsBase0", 0, 0, {}, 4, 0, {1, 4}},
                      IncludedCase{"BothBase1", 5, 1, {3}, 4, 1, {2}},
                      IncludedCase{"OtherBases", 5, 7, {4, 1}, 4, 3, {3}},
                      IncludedCase{"EverythingOut", 5, 1, {1, 2, 3, 4, 5}, 4, 1, {1, 2, 3, 4}}),
    [](const ::testing::TestParamInfo<IncludedCase>& info) { return std::string(info.param.name); });

TEST_F(ArrayConversionTest, GenIncludedDataRefusesBitmapsThatDoNotFit) {
  Matrix x(5, 4);
  x.AddRef();
  // Against 5 columns and 4 rows, the first two bitmaps are one bit short. The last two are paired
  // below: both are long enough, but their bases are 1 and 0 and their row count is 5 for 4 rows.
  DataBitmap shortCols(4, false, 1), rows3(3, false, 1), rows5(5, false, 0), cols5(5, false, 1);
  for (DataBitmap* b : {&shortCols, &rows3, &rows5, &cols5}) b->AddRef();
  struct Case {
    DataBitmap* cols;
    DataBitmap* rows;
  };
  for (const Case c : {Case{&shortCols, nullptr}, Case{nullptr, &rows3}, Case{&cols5, &rows5}}) {
    // Each case starts without errors, so the record found must come from its own call.
    testsupport::ClearErrors();
    EXPECT_EQ(GenIncludedData(&x, c.cols, c.rows), nullptr);
    EXPECT_TRUE(HasError(ALGERR_BITMAP_SIZE, "GenIncludedData")) << testsupport::DescribeErrors();
  }
  testsupport::ClearErrors();
  EXPECT_EQ(GenIncludedData(nullptr, &cols5), nullptr);
  const testsupport::ErrorSeen e = FindError(ALGERR_MISSING_OBJECT);
  EXPECT_EQ(e.source, "GenIncludedData");
  EXPECT_EQ(e.param, "Subset data");
}

// A subset mark says what is in, an exclusion bitmap says what is out, so one conversion inverts
// and the way back inverts again. Marks are indexed from 0 and these bitmaps from 1, which moves
// each place by one.
TEST_F(ArrayConversionTest, MarksConvertBetweenTheirTwoSenses) {
  // A subset mark (set = included) of 3 entries, filled with 1 beyond.
  TagRefPtr<NMark> included(new NMark(1u, 1u, 3u));
  included->SetAll(1);
  const ULONG one = 1;
  included->SetAt(0, &one, 1);
  // The bitmap asked for has 5 bits but the mark has 3 entries. The fill value answers for entries
  // 4 and 5, and 1 means included, so their bits stay clear.
  included->SetFill(1);
  DataBitmap* excluded = GenExclusionBitmapFromMark(included.get(), 5);
  ASSERT_NE(excluded, nullptr);
  excluded->AddRef();
  EXPECT_EQ(excluded->NumBits(), 5u);
  EXPECT_EQ(excluded->GetBaseIndex(), 1u);
  // Zero-based entry 1 was cleared in the mark, which makes one-based bit 2 the only excluded one.
  for (ULONG i = 1; i <= 5; ++i) EXPECT_EQ(excluded->TestBit(i), i == 2) << i;
  TagRefPtr<NMark> back(GenInclusionMarkFromBitmap(excluded));
  ASSERT_NE(back, nullptr);
  for (ULONG k = 0; k < 5; ++k) EXPECT_EQ(back->GetAt(&k, 1), k == 1 ? 0u : 1u) << k;
  excluded->Release();
  // An exclusion mark (a model's) reads directly.
  TagRefPtr<NMark> modelMark(new NMark(1u, 1u, 4u));
  modelMark->SetAll(0);
  const ULONG three = 3;
  // Here 1 already means excluded, so no inversion takes place: entry 3 becomes bit 4.
  modelMark->SetAt(1, &three, 1);
  DataBitmap* fromModel = GenBitmapFromExclusionMark(modelMark.get());
  ASSERT_NE(fromModel, nullptr);
  fromModel->AddRef();
  for (ULONG i = 1; i <= 4; ++i) EXPECT_EQ(fromModel->TestBit(i), i == 4) << i;
  fromModel->Release();
  // Without a mark, the size decides: 0 gives no bitmap, while 2 gives a bitmap with no bit set,
  // which excludes nothing.
  EXPECT_EQ(GenExclusionBitmapFromMark(nullptr, 0), nullptr);
  DataBitmap* all = GenExclusionBitmapFromMark(nullptr, 2);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->TotalSet(), 0u);
  all->Shake();
}

}  // namespace

namespace {

// Six numbers 1..6 of the element type with the third one replaced by
// `value` (a double, kept as the type keeps it).
SafeArrayPtr NumbersWith(VARTYPE vt, double value) {
  SafeArrayPtr sa = Numbers(vt, 6);
  void* data = nullptr;
  SafeArrayAccessData(sa.get(), &data);
  switch (vt) {
    case VT_R4: static_cast<float*>(data)[2] = static_cast<float>(value); break;
    case VT_R8: static_cast<double*>(data)[2] = value; break;
    case VT_VARIANT: {
      VARIANT& e = static_cast<VARIANT*>(data)[2];
      // Numbers left this element as VT_I4, which cannot hold a NaN or an infinity, so its type
      // changes along with its value.
      e.vt = VT_R8;
      e.dblVal = value;
      break;
    }
    default: break;
  }
  SafeArrayUnaccessData(sa.get());
  return sa;
}

// The refusal of a host's value that is not finite: one record, naming the
// array and the value's place.
void ExpectNotFinite(const std::string& what) {
  // Expects the numbers 3 and 6: the one-based place of the replaced value and the length of the
  // array. It clears the errors at the end, so calls can follow one another and each is still held
  // to exactly one record.
  const testsupport::ErrorSeen e = FindError(ALGERR_NOT_FINITE);
  EXPECT_EQ(e.code, static_cast<ULONG>(ALGERR_NOT_FINITE)) << what << ": " << testsupport::DescribeErrors();
  EXPECT_EQ(e.param, "array") << what;
  EXPECT_EQ(e.types, "sii") << what;
  // Guards the indexing when the record is missing or shorter; the checks above have then already
  // failed.
  if (e.words.size() >= 2) {
    EXPECT_EQ(e.words[0], 3u) << what;
    EXPECT_EQ(e.words[1], 6u) << what;
  }
  EXPECT_EQ(testsupport::PendingErrors().size(), 1u) << what << ": " << testsupport::DescribeErrors();
  testsupport::ClearErrors();
}

}  // namespace

// Puts the same poisoned array through each conversion, with and without counts, since every route
// must refuse it by itself. A null or false result is not enough: the record has to name the place
// as well.
TEST_F(ArrayConversionTest, EveryConversionOfAHostArrayRefusesANaNOrAnInfinity) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // An infinite double is refused before narrowing (which would clamp it to
  // the missing-value mark).
  for (VARTYPE vt : {VT_R4, VT_R8, VT_VARIANT}) {
    for (double poison : {nan, inf, -inf}) {
      SCOPED_TRACE(std::to_string(vt) + " " + std::to_string(poison));
      SafeArrayPtr sa = NumbersWith(vt, poison);
      SAFEARRAY* raw = sa.get();
      EXPECT_EQ(GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, &raw, 3, 2), nullptr);
      ExpectNotFinite("GenTRFromSA matrix");
      EXPECT_EQ(GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, &raw, 0, 0), nullptr);
      ExpectNotFinite("GenTRFromSA vector");
      EXPECT_EQ(MatrixFromArray(&raw, 3, 2, "Test", "Test"), nullptr);
      ExpectNotFinite("MatrixFromArray");
      EXPECT_EQ(VectorFromArray(&raw, "Test", "Test"), nullptr);
      // (The vector is there: it is not also reported missing.)
      ExpectNotFinite("VectorFromArray");
      numerics::Held<Matrix> x;
      numerics::Held<DataBitmap> bitmap;
      EXPECT_FALSE(RunXFromArrays(&raw, 3, 2, nullptr, "Test", &x, &bitmap));
      ExpectNotFinite("RunXFromArrays");
    }
  }
  // The missing-value mark and the largest floats are finite.
  for (double finite : {1e38, -1e38, 3.4e38}) {
    SafeArrayPtr sa = NumbersWith(VT_R4, finite);
    SAFEARRAY* raw = sa.get();
    TagRefPtr<TagRef> t(GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, &raw, 3, 2));
    EXPECT_NE(t.get(), nullptr) << finite;
    Matrix* m = MatrixFromArray(&raw, 3, 2, "Test", "Test");
    ASSERT_NE(m, nullptr);
    m->AddRef();
    m->Release();
    EXPECT_FALSE(testsupport::HasAnyError()) << testsupport::DescribeErrors();
  }
}

// The exception to the refusal above: a map takes a NaN as an entry, from floats and from doubles,
// without an error. Its neighbours must keep their places, so entry 4 is still 4.
TEST_F(ArrayConversionTest, AReferenceMapKeepsEntriesThatAreNotNumbers) {
  for (VARTYPE vt : {VT_R4, VT_R8}) {
    SafeArrayPtr sa = NumbersWith(vt, std::numeric_limits<double>::quiet_NaN());
    Vector* map = GenMapFromCallerSA(sa.get());
    ASSERT_NE(map, nullptr) << testsupport::DescribeErrors();
    map->AddRef();
    EXPECT_EQ(map->Size(), 6u);
    // A NaN is unequal to everything, itself included, so an equality check could not confirm it.
    EXPECT_TRUE(std::isnan(map->Get(3)));
    EXPECT_EQ(map->Get(4), 4.0f);
    map->Release();
    EXPECT_FALSE(testsupport::HasAnyError());
  }
}

TEST_F(ArrayConversionTest, AnArrayOfWholeRowsOfAnotherCountThanXIsRefusedNamingBothCounts) {
  struct Case {
    ULONG elements;
    LONG cols, xRows;
    // The expected return value. True means only that no row-count mismatch is reported, not that
    // the array has a valid shape.
    bool fits;
  };
  const Case cases[] = {
      {9, 1, 10, false},  // 9 rows of one
      {18, 2, 10, false},  // 9 rows of two
      {20, 2, 10, true},
      {7, 2, 10, true},  // no whole number of rows: the conversion says so
      {0, 1, 10, true},  // none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elements);
    SafeArrayPtr sa = Numbers(VT_R4, static_cast<int>(c.elements));
    SAFEARRAY* raw = sa.get();
    // Rows are elements divided by columns: 18 / 2 = 9 against 10 is refused, 20 / 2 = 10 passes.
    // 7 elements in 2 columns make no whole row count, so there is nothing to compare and the
    // answer is true.
    EXPECT_EQ(RowsFitX(&raw, c.cols, c.xRows, "Y block", "Test"), c.fits);
    if (c.fits) {
      EXPECT_FALSE(testsupport::HasAnyError());
      continue;
    }
    const testsupport::ErrorSeen e = FindError(ALGERR_ROW_COUNTS);
    EXPECT_EQ(e.param, "Y block");
    ASSERT_EQ(e.words.size(), 2u);
    // The record carries the array's own row count first and that of X second, so a message can
    // show both.
    EXPECT_EQ(e.words[0], c.elements / static_cast<ULONG>(c.cols));
    EXPECT_EQ(e.words[1], 10u);
    // Asked while the row-count error is still pending, before the errors are cleared.
    EXPECT_TRUE(HostValuesRefused());
    testsupport::ClearErrors();
  }
  // A null array counts as fitting, like the empty one above.
  EXPECT_TRUE(RowsFitX(nullptr, 1, 10, "Y block", "Test"));
}
