// Tests of the SAFEARRAY and tagged-container conversions: column-major
// layout, round trips, bitmaps whatever their base, and every refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CoreTypesTestSupport.h"
#include "core/DataBitmap.h"
#include "core/DataConversion.h"
#include "core/DataValueType.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/NMark.h"
#include "foundation/NVector.h"
#include "platwin/oleauto.h"

namespace {

// Adds checks for the errors that the conversions report. A conversion signals failure by
// returning null, and the tests then use ExpectError to tell a reported refusal from a silent one.
class DataConversionTest : public CoreTypesTest {
 protected:
  // The text parameter of the newest error record.
  static std::string LastErrorText() {
    // Parameter 0 is read as a C string, so this suits only records whose first parameter is text.
    // A missing record or parameter gives an empty string.
    void* rec = err_IsError();
    void* value = nullptr;
    if (!rec || !err_GetParam(rec, value, 0) || !value) return "";
    return static_cast<const char*>(value);
  }
  // Compares code, source and, unless it is empty, the text. The errors are cleared at the end so
  // that the next case, or a later check that no error is present, does not see this one.
  void ExpectError(const std::string& source, const std::string& text) {
    EXPECT_EQ(LastErrorCode(), 20000u);
    EXPECT_EQ(LastErrorSource(), source);
    if (!text.empty()) {
      EXPECT_EQ(LastErrorText(), text);
    }
    ClearErrors();
  }
};

// T must have the size of the array's elements, since the data is read without looking at the
// stored type. Only the first bound is used, so the array must be one-dimensional.
template <class T>
std::vector<T> ArrayValues(SAFEARRAY* sa) {
  const T* p = static_cast<const T*>(sa->pvData);
  return std::vector<T>(p, p + sa->rgsabound[0].cElements);
}

// The caller owns the array and frees it with SafeArrayDestroy. The copy is skipped for no values,
// because data() of an empty vector may be null, and memcpy must not be given a null pointer.
SAFEARRAY* FloatArray(const std::vector<float>& values) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(values.size()));
  if (!values.empty()) std::memcpy(sa->pvData, values.data(), 4 * values.size());
  return sa;
}

// A 2 x 3 matrix (cols 2, rows 3): element (c, r) = 10 c + r.
Matrix* TwoByThree() {
  Matrix* m = new Matrix(2, 3, true);
  // The caller receives this reference and gives it back with Release.
  m->AddRef();
  for (ULONG c = 1; c <= 2; ++c)
    for (ULONG r = 1; r <= 3; ++r) m->Set(c, r, static_cast<float>(10 * c + r));
  return m;
}

TEST_F(DataConversionTest, AMatrixTravelsColumnAfterColumnAndRoundTrips) {
  Matrix* m = TwoByThree();
  SAFEARRAY* sa = GenSAFromDatatype(m, vtMatrix);
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(SafeArrayGetDim(sa), 1u);
  // The exact comparison also rules out flags for static, embedded or fixed-size storage. The one
  // flag present is what lets SafeArrayGetVartype report the element type.
  EXPECT_EQ(sa->fFeatures, FADF_HAVEVARTYPE);
  EXPECT_EQ(sa->rgsabound[0].lLbound, 0);
  // Every access to the data must be undone again, because SafeArrayDestroy refuses an array that
  // is still locked.
  EXPECT_EQ(sa->cLocks, 0u);
  VARTYPE vt = 0;
  ASSERT_EQ(SafeArrayGetVartype(sa, &vt), S_OK);
  EXPECT_EQ(vt, VT_R4);
  EXPECT_EQ(ArrayValues<float>(sa), (std::vector<float>{11, 12, 13, 21, 22, 23}));

  // Columns are given before rows. The array itself has only a length, so the shape has to come
  // from the caller.
  DataType* back = GenDatatypeFromSA(sa, vtMatrix, 2, 3);
  ASSERT_NE(back, nullptr);
  // A new object comes back without a reference. The caller must take one before using Release.
  EXPECT_EQ(back->GetRefCount(), 0u);
  back->AddRef();
  Matrix* b = static_cast<Matrix*>(back);
  ASSERT_EQ(b->GetCols(), 2u);
  ASSERT_EQ(b->GetRows(), 3u);
  for (ULONG c = 1; c <= 2; ++c)
    for (ULONG r = 1; r <= 3; ++r) EXPECT_EQ(b->Get(c, r), m->Get(c, r));
  ASSERT_NE(b->GetCol(2), nullptr);  // with column vectors
  EXPECT_EQ(sa->cLocks, 0u);
  // The same six values read as three columns of two.
  DataType* other = GenDatatypeFromSA(sa, vtMatrix, 3, 2);
  other->AddRef();
  // In columns of two the values split into 11, 12 then 13, 21 then 22, 23, so column 2 begins
  // with 13.
  EXPECT_EQ(static_cast<Matrix*>(other)->Get(2, 1), 13.0f);
  other->Release();
  back->Release();
  SafeArrayDestroy(sa);
  m->Release();
}

TEST_F(DataConversionTest, EveryMatrixShapeReadsColumnMajorAndRoundTrips) {
  struct Shape {
    ULONG cols, rows;
  } shapes[] = {{1, 6}, {6, 1}, {2, 3}, {3, 2}, {3, 0}, {0, 3}, {0, 0}, {1, 1}};
  for (const Shape& s : shapes) {
    SCOPED_TRACE(std::to_string(s.cols) + " x " + std::to_string(s.rows));
    std::vector<float> values(s.cols * s.rows);
    // Multiples of 0.25 are exact as floats, so the values can be compared with plain equality
    // after both conversions.
    for (size_t k = 0; k < values.size(); ++k) values[k] = 0.25f * static_cast<float>(k + 1);
    SAFEARRAY* sa = FloatArray(values);
    DataType* d = GenDatatypeFromSA(sa, vtMatrix, s.cols, s.rows);
    ASSERT_NE(d, nullptr);
    d->AddRef();
    Matrix* m = static_cast<Matrix*>(d);
    EXPECT_EQ(m->GetCols(), s.cols);
    EXPECT_EQ(m->GetRows(), s.rows);
    // Element (c, r) is found at (c - 1) * rows + (r - 1). For 3 x 2, element (2, 1) is values[2],
    // which is 0.75; a row-major reading would give 0.5 there.
    for (ULONG c = 1; c <= m->GetCols(); ++c)
      for (ULONG r = 1; r <= m->GetRows(); ++r) EXPECT_EQ(m->Get(c, r), values[(c - 1) * s.rows + (r - 1)]);
    SAFEARRAY* again = GenSAFromDatatype(m, vtMatrix);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(ArrayValues<float>(again), values);
    SafeArrayDestroy(again);
    SafeArrayDestroy(sa);
    d->Release();
  }
  // An empty matrix is a valid result, so none of the shapes may leave an error behind.
  EXPECT_EQ(LastErrorCode(), 0u);
}

TEST_F(DataConversionTest, VectorsRoundTrip) {
  Vector* v = new Vector(4);
  v->AddRef();
  for (ULONG i = 1; i <= 4; ++i) v->Set(i, 0.5f * i);
  // The vector was made with four elements, but the array must take its length from the limited
  // size, so 2.0 is left out.
  v->LimitSize(3);  // only the visible elements travel
  SAFEARRAY* sa = GenSAFromDatatype(v, vtVector);
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(ArrayValues<float>(sa), (std::vector<float>{0.5f, 1.0f, 1.5f}));
  DataType* back = GenDatatypeFromSA(sa, vtVector, 0, 0);
  ASSERT_NE(back, nullptr);
  back->AddRef();
  Vector* b = static_cast<Vector*>(back);
  ASSERT_EQ(b->Size(), 3u);
  EXPECT_EQ(b->Get(3), 1.5f);
  back->Release();
  SafeArrayDestroy(sa);
  v->Release();

  SAFEARRAY* empty = FloatArray({});
  // An array of no elements gives an empty vector, not null; null is kept for refusals.
  DataType* none = GenDatatypeFromSA(empty, vtVector, 0, 0);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(static_cast<Vector*>(none)->Size(), 0u);
  // No reference was ever taken on this vector, so it is given up with Shake and not with Release.
  none->Shake();
  SafeArrayDestroy(empty);
}

TEST_F(DataConversionTest, BitmapsBecomeBytesFromTheirFirstBit) {
  DataBitmap* bits = new DataBitmap(3, false, 1);
  bits->AddRef();
  bits->SetBit(1, true);
  bits->SetBit(3, true);
  SAFEARRAY* sa = GenSAFromDatatype(bits, vtBitMap);
  ASSERT_NE(sa, nullptr);
  VARTYPE vt = 0;
  SafeArrayGetVartype(sa, &vt);
  EXPECT_EQ(vt, VT_UI1);
  // Each bit becomes one whole byte, 0 or 1. Byte 0 stands for index 1, the bitmap's first bit,
  // and not for index 0.
  EXPECT_EQ(ArrayValues<BYTE>(sa), (std::vector<BYTE>{1, 0, 1}));
  EXPECT_EQ(bits->GetBaseIndex(), 1u);  // restored
  static_cast<BYTE*>(sa->pvData)[1] = 7;  // any non-zero byte sets the bit
  DataType* back = GenDatatypeFromSA(sa, vtBitMap, 0, 0);
  ASSERT_NE(back, nullptr);
  back->AddRef();
  DataBitmap* b = static_cast<DataBitmap*>(back);
  // The array does not carry the base index, so a bitmap that left with base 1 comes back with
  // base 0.
  EXPECT_EQ(b->GetBaseIndex(), 0u);
  EXPECT_EQ(b->NumBits(), 3u);
  EXPECT_EQ(b->TotalSet(), 3u);
  back->Release();
  SafeArrayDestroy(sa);
  bits->Release();
}

TEST_F(DataConversionTest, AMatrixShapeThatDoesNotFitIsReportedExactly) {
  SAFEARRAY* sa = FloatArray({1, 2, 3, 4, 5, 6});
  // Four columns of two rows need eight values and the array has six. The message names the rows
  // first, the reverse of the argument order.
  EXPECT_EQ(GenDatatypeFromSA(sa, vtMatrix, 4, 2), nullptr);
  ExpectError("MathLib: GenDatatypeFromSA", "Supplied SafeArray has 6 entries; matrix has 8 (2 by 4)");
  // cols x rows is 2^32: a 32-bit product would wrap to 0 and match an empty array.
  SAFEARRAY* empty = FloatArray({});
  EXPECT_EQ(GenDatatypeFromSA(empty, vtMatrix, 65536, 65536), nullptr);
  ExpectError("MathLib: GenDatatypeFromSA", "Supplied SafeArray has 0 entries; matrix has 4294967296 (65536 by 65536)");
  // The lock count is checked after a refusal too, since a failed conversion must leave the array
  // free to be destroyed.
  EXPECT_EQ(sa->cLocks, 0u);
  SafeArrayDestroy(sa);
  SafeArrayDestroy(empty);
}

TEST_F(DataConversionTest, ArraysThatCannotBeReadAreRefused) {
  // Each bound is a number of elements followed by a lower bound, so this describes 2 x 2 elements
  // counted from 0.
  SAFEARRAYBOUND square[2] = {{2, 0}, {2, 0}};
  // Several rows would pass a weaker check. Eight bytes are as long as the two floats of a 2 x 1
  // matrix, the 2 x 2 array has the four elements asked for, and the integer and error-code arrays
  // have 4-byte elements, so only their element type gives them away.
  struct Case {
    const char* what;
    SAFEARRAY* sa;
    VarType kind;
    ULONG cols, rows;
    const char* text;
  } cases[] = {
      {"null array", nullptr, vtVector, 0, 0, "No SafeArray supplied"},
      {"bytes as floats", SafeArrayCreateVector(VT_UI1, 0, 8), vtVector, 0, 0,
       "Supplied SafeArray has 1-byte elements; 4-byte elements are needed"},
      {"bytes as a matrix", SafeArrayCreateVector(VT_UI1, 0, 8), vtMatrix, 2, 1,
       "Supplied SafeArray has 1-byte elements; 4-byte elements are needed"},
      {"doubles as floats", SafeArrayCreateVector(VT_R8, 0, 2), vtVector, 0, 0,
       "Supplied SafeArray has 8-byte elements; 4-byte elements are needed"},
      {"floats as a bitmap", SafeArrayCreateVector(VT_R4, 0, 2), vtBitMap, 0, 0,
       "Supplied SafeArray has 4-byte elements; 1-byte elements are needed"},
      {"two dimensions", SafeArrayCreate(VT_R4, 2, square), vtMatrix, 2, 2,
       "Supplied SafeArray is not one-dimensional"},
      {"integers as floats", SafeArrayCreateVector(VT_I4, 0, 2), vtVector, 0, 0,
       "Supplied SafeArray holds elements of type 3; type 4 (VT_R4) is needed"},
      {"unsigned integers as a matrix", SafeArrayCreateVector(VT_UI4, 0, 4), vtMatrix, 2, 2,
       "Supplied SafeArray holds elements of type 19; type 4 (VT_R4) is needed"},
      {"error codes as floats", SafeArrayCreateVector(VT_ERROR, 0, 1), vtVector, 0, 0,
       "Supplied SafeArray holds elements of type 10; type 4 (VT_R4) is needed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(GenDatatypeFromSA(c.sa, c.kind, c.cols, c.rows), nullptr);
    ExpectError("MathLib: GenDatatypeFromSA", c.text);
    if (c.sa) {
      // Unlocked even after the refusal, so the destroy call that follows can free it.
      EXPECT_EQ(c.sa->cLocks, 0u);
      SafeArrayDestroy(c.sa);
    }
  }
}

TEST_F(DataConversionTest, OtherKindsAndMismatchedObjectsGiveNull) {
  // Two values fit the shape 1 x 2 used below, so it is the kind that is refused and not the size.
  // Such kinds give null without recording an error.
  SAFEARRAY* sa = FloatArray({1, 2});
  for (VarType kind : {vtNone, vtScalar, vtNames, vtDataSet})
    EXPECT_EQ(GenDatatypeFromSA(sa, kind, 1, 2), nullptr) << kind;
  SafeArrayDestroy(sa);
  EXPECT_EQ(LastErrorCode(), 0u);

  Matrix* m = TwoByThree();
  EXPECT_EQ(GenSAFromDatatype(nullptr, vtMatrix), nullptr);
  EXPECT_EQ(GenSAFromDatatype(m, vtVector), nullptr);  // a matrix is no vector
  EXPECT_EQ(GenSAFromDatatype(m, vtBitMap), nullptr);
  EXPECT_EQ(GenSAFromDatatype(m, vtNames), nullptr);
  DataType fake(vtVector);  // the right kind, not a Vector
  fake.AddRef();
  // The kind stored in an object is not enough: the conversion must check the actual class before
  // it reads the object as a vector.
  EXPECT_EQ(GenSAFromDatatype(&fake, vtVector), nullptr);
  m->Release();
}

// ------------------------------------------------------------ tagged stores

TEST_F(DataConversionTest, FloatStoresBecomeVectorsAndMatrices) {
  // The first argument is the number of dimensions and the sizes follow. Set takes the value first
  // and then positions counted from 0, while Vector and Matrix count from 1.
  NVectorFloat* line = new NVectorFloat(1, 3);
  ULONG lineTag = line->Tag();
  for (ULONG k = 0; k < 3; ++k) line->Set(1.5f * k, k);
  NVectorFloat* table = new NVectorFloat(2, 2, 3);
  ULONG tableTag = table->Tag();
  for (ULONG c = 0; c < 2; ++c)
    for (ULONG r = 0; r < 3; ++r) table->Set(static_cast<float>(10 * (c + 1) + r + 1), c, r);

  DataType* v = GenDatatypeFromTagRef(line, vtVector);
  ASSERT_NE(v, nullptr);
  v->AddRef();
  EXPECT_TRUE(v->IsType(vtVector));
  // The store holds 0, 1.5 and 3, and its position 2 is element 3 of the vector.
  EXPECT_EQ(static_cast<Vector*>(v)->Get(3), 3.0f);

  DataType* column = GenDatatypeFromTagRef(line, vtMatrix);  // one dimension of n: one column
  ASSERT_NE(column, nullptr);
  column->AddRef();
  EXPECT_EQ(static_cast<Matrix*>(column)->GetCols(), 1u);
  EXPECT_EQ(static_cast<Matrix*>(column)->GetRows(), 3u);
  EXPECT_EQ(static_cast<Matrix*>(column)->Get(1, 2), 1.5f);

  DataType* m = GenDatatypeFromTagRef(table, vtMatrix);
  ASSERT_NE(m, nullptr);
  m->AddRef();
  // Position (1, 2) of the store holds 10 * 2 + 2 + 1 = 23 and becomes column 2, row 3.
  EXPECT_EQ(static_cast<Matrix*>(m)->Get(2, 3), 23.0f);
  table->Set(0.0f, 1, 2);  // a copy, not a view
  EXPECT_EQ(static_cast<Matrix*>(m)->Get(2, 3), 23.0f);

  // Two dimensions cannot become a vector, nor three a matrix. Unlike an unsuitable kind of
  // container, this conflict is reported as an error.
  EXPECT_EQ(GenDatatypeFromTagRef(table, vtVector), nullptr);
  ExpectError("MathLib: GenDatatypeFromTagRef", "NVectorFloat dimensions and Datatype conflict");
  NVectorFloat* cube = new NVectorFloat(3, 2, 2, 2);
  EXPECT_EQ(GenDatatypeFromTagRef(cube, vtMatrix), nullptr);
  ExpectError("MathLib: GenDatatypeFromTagRef", "NVectorFloat dimensions and Datatype conflict");
  // This store was never tagged, so it is freed this way and not with Untag.
  cube->DeleteIfUntagged();

  // Round trip back to a store.
  TagRef* again = GenTagRefFromDatatype(m);
  ASSERT_NE(again, nullptr);
  NVectorFloat* s = static_cast<NVectorFloat*>(again);
  // The matrix keeps its two dimensions on the way back, with columns first: position (0, 2) is
  // column 1, row 3, which holds 13.
  EXPECT_EQ(s->GetNumDims(), 2u);
  EXPECT_EQ(s->Get(0, 2), 13.0f);
  EXPECT_EQ(s->Get(1, 2), 23.0f);
  s->DeleteIfUntagged();
  TagRef* fromVector = GenTagRefFromDatatype(v);
  ASSERT_NE(fromVector, nullptr);
  EXPECT_EQ(static_cast<NVectorFloat*>(fromVector)->GetNumDims(), 1u);
  EXPECT_EQ(static_cast<NVectorFloat*>(fromVector)->Get(2), 3.0f);
  fromVector->DeleteIfUntagged();

  for (DataType* d : {v, column, m}) d->Release();
  line->Untag(lineTag);
  table->Untag(tableTag);
}

TEST_F(DataConversionTest, ContainersThatDoNotSuitGiveNull) {
  NVectorInt* ints = new NVectorInt(1, 3);
  NMark* bits = new NMark(1u, 1u, 4u);
  // Writes the value 1 at position 2, which is the single set bit looked for in the one case that
  // is built.
  bits->Set(1, 2);
  NMark* wide = new NMark(3u, 1u, 4u);
  NVectorFloat* line = new NVectorFloat(1, 3);
  struct Case {
    TagRef* tag;
    VarType kind;
    bool built;
  } cases[] = {
      {ints, vtVector, false}, {ints, vtMatrix, false}, {line, vtNone, false}, {line, vtScalar, false},
      {line, vtBitMap, false}, {bits, vtVector, false}, {wide, vtBitMap, false}, {bits, vtBitMap, true},
      {nullptr, vtVector, false}, {line, vtNames, false},
  };
  // Only a mark whose largest value is 1 can become a bitmap; the one allowing values up to 3 is
  // refused. Integer stores give neither vector nor matrix. The first position becomes index 0.
  for (const Case& c : cases) {
    DataType* d = GenDatatypeFromTagRef(c.tag, c.kind);
    EXPECT_EQ(d != nullptr, c.built) << c.kind;
    if (d) {
      d->AddRef();
      DataBitmap* b = static_cast<DataBitmap*>(d);
      EXPECT_EQ(b->GetBaseIndex(), 0u);
      EXPECT_EQ(b->NumBits(), 4u);
      EXPECT_TRUE(b->TestBit(2));
      EXPECT_EQ(b->TotalSet(), 1u);
      d->Release();
    }
  }
  // All of these refusals are silent, so a caller has only the null result to go by.
  EXPECT_EQ(LastErrorCode(), 0u);
  for (TagRef* t : std::vector<TagRef*>{ints, bits, wide, line}) t->DeleteIfUntagged();
}

TEST_F(DataConversionTest, ScalarsBecomeOneElementStores) {
  DataValueType* f = new DataValueType(2.5f);
  f->AddRef();
  // The constructor leaves a different kind in place, and without this call the value would be
  // refused like the plain one further down.
  f->SetVarType(vtScalar);
  TagRef* s = GenTagRefFromDatatype(f);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetType(), static_cast<ULONG>(TAGREF_TYPE_NVECTOR_FLOAT));
  EXPECT_EQ(static_cast<NVectorFloat*>(s)->GetNumElements(), 1u);
  EXPECT_EQ(static_cast<NVectorFloat*>(s)->Get(0), 2.5f);
  s->DeleteIfUntagged();

  VARIANT text = testsupport::VarBstr(u"0.75");
  DataValueType* v = new DataValueType(text);
  // The variant is cleared before the conversion runs, so the value object must not depend on the
  // caller's string any more.
  VariantClear(&text);
  v->AddRef();
  v->SetVarType(vtScalar);
  TagRef* fromVariant = GenTagRefFromDatatype(v);
  ASSERT_NE(fromVariant, nullptr);
  // Text that reads as a number is converted, so "0.75" gives a float store; text that does not,
  // as below, gives null.
  EXPECT_EQ(static_cast<NVectorFloat*>(fromVariant)->Get(0), 0.75f);
  fromVariant->DeleteIfUntagged();

  DataValueType* word = new DataValueType("not a number");
  word->AddRef();
  word->SetVarType(vtScalar);
  EXPECT_EQ(GenTagRefFromDatatype(word), nullptr);
  DataValueType* plain = new DataValueType(1.0f);  // kind 36, not a scalar
  plain->AddRef();
  EXPECT_EQ(GenTagRefFromDatatype(plain), nullptr);
  EXPECT_EQ(GenTagRefFromDatatype(nullptr), nullptr);
  DataBitmap* bits = new DataBitmap(2, true, 0);
  bits->AddRef();
  // A bit mark can become a bitmap, but there is no way back: a bitmap gives no store.
  EXPECT_EQ(GenTagRefFromDatatype(bits), nullptr);
  for (DataType* d : std::vector<DataType*>{f, v, word, plain, bits}) d->Release();
}

}  // namespace
