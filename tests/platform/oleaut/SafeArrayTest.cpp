// Tests of SAFEARRAYs: bounds and layout, element types, locking and the
// ownership of BSTR, VARIANT and interface elements.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platwin/oleauto.h"

namespace {

// A 3 x 2 float array: first dimension 1..3, second 0..1.
SAFEARRAY* makeGrid() {
  // Each bound is the element count followed by the lower bound, so {3, 1} means indices 1 to 3.
  SAFEARRAYBOUND b[2] = {{3, 1}, {2, 0}};
  return SafeArrayCreate(VT_R4, 2, b);
}

TEST(SafeArray, BoundsAreStoredLastDimensionFirst) {
  SAFEARRAY* sa = makeGrid();
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(SafeArrayGetDim(sa), 2u);
  EXPECT_EQ(SafeArrayGetElemsize(sa), 4u);
  // The stored order is the reverse of the order given at creation: entry 0 describes the second
  // dimension. The bound functions below count dimensions from 1 in creation order, so dimension 1
  // reads entry 1. Its upper bound is 1 + 3 - 1 = 3.
  EXPECT_EQ(sa->rgsabound[0].cElements, 2u);
  EXPECT_EQ(sa->rgsabound[0].lLbound, 0);
  EXPECT_EQ(sa->rgsabound[1].cElements, 3u);
  EXPECT_EQ(sa->rgsabound[1].lLbound, 1);
  LONG lo = 0, hi = 0;
  ASSERT_EQ(SafeArrayGetLBound(sa, 1, &lo), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(sa, 1, &hi), S_OK);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 3);
  ASSERT_EQ(SafeArrayGetLBound(sa, 2, &lo), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(sa, 2, &hi), S_OK);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 1);
  // Dimension numbers start at 1, so 0 lies below the range and 3 lies above it in an array of
  // two.
  EXPECT_EQ(SafeArrayGetLBound(sa, 0, &lo), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(sa, 3, &hi), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
}

TEST(SafeArray, FirstIndexVariesFastest) {
  SAFEARRAY* sa = makeGrid();
  ASSERT_NE(sa, nullptr);
  for (LONG i = 1; i <= 3; ++i) {
    for (LONG j = 0; j <= 1; ++j) {
      // Index arrays list the first dimension first, unlike the stored bounds.
      LONG idx[2] = {i, j};
      // Each value spells out its own indices, (2, 1) giving 21, so a misplaced element shows
      // where it came from.
      float v = float(10 * i + j);
      ASSERT_EQ(SafeArrayPutElement(sa, idx, &v), S_OK);
    }
  }
  float* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(sa, reinterpret_cast<void**>(&data)), S_OK);
  // Offset of (i, j) = (j - 0) * 3 + (i - 1).
  const float expected[6] = {10, 20, 30, 11, 21, 31};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(data[k], expected[k]) << k;
  ASSERT_EQ(SafeArrayUnaccessData(sa), S_OK);

  // (3, 0) lies at offset 0 * 3 + 2 = 2, where the table above has 30.
  LONG idx[2] = {3, 0};
  void* p = nullptr;
  ASSERT_EQ(SafeArrayPtrOfIndex(sa, idx, &p), S_OK);
  EXPECT_EQ(*static_cast<float*>(p), 30.0f);
  float got = 0;
  LONG idx2[2] = {2, 1};
  ASSERT_EQ(SafeArrayGetElement(sa, idx2, &got), S_OK);
  EXPECT_EQ(got, 21.0f);
  EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
}

TEST(SafeArray, IndicesOutsideTheBoundsAreRefused) {
  SAFEARRAY* sa = makeGrid();
  // Covers one step below and above each dimension, then the extreme LONG values, where
  // subtracting the lower bound 1 from the smallest one would overflow 32 bits. The minimum is
  // written as a subtraction because 2147483648 does not fit an int.
  const LONG bad[][2] = {{0, 0}, {4, 0}, {1, -1}, {1, 2}, {-2147483647 - 1, 0}, {2147483647, 1}};
  float v = 1;
  void* p = nullptr;
  for (const auto& b : bad) {
    LONG idx[2] = {b[0], b[1]};
    EXPECT_EQ(SafeArrayPutElement(sa, idx, &v), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetElement(sa, idx, &v), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayPtrOfIndex(sa, idx, &p), DISP_E_BADINDEX);
  }
  SafeArrayDestroy(sa);
}

// features is the complete set of flags expected right after creation, not a subset.
struct TypeCase {
  VARTYPE vt;
  UINT size;
  USHORT features;
};
class SafeArrayTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(SafeArrayTypes, ElementSizeFeaturesAndVartype) {
  const TypeCase c = GetParam();
  SAFEARRAY* sa = SafeArrayCreateVector(c.vt, 0, 4);
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(SafeArrayGetElemsize(sa), c.size);
  // Compares the whole field, so an extra flag fails the test as much as a missing one.
  EXPECT_EQ(sa->fFeatures, c.features);
  VARTYPE vt = 0;
  ASSERT_EQ(SafeArrayGetVartype(sa, &vt), S_OK);
  EXPECT_EQ(vt, c.vt);
  EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
}

// Interface types carry FADF_HAVEIID where the others carry FADF_HAVEVARTYPE, yet the type query
// must work for both. VT_INT has to come back as VT_INT, not as VT_I4 of the same size. The
// generated names use the type number, which is distinct for each case.
INSTANTIATE_TEST_SUITE_P(
    Types, SafeArrayTypes,
    ::testing::Values(TypeCase{VT_R4, 4, FADF_HAVEVARTYPE}, TypeCase{VT_R8, 8, FADF_HAVEVARTYPE},
                      TypeCase{VT_UI1, 1, FADF_HAVEVARTYPE}, TypeCase{VT_I1, 1, FADF_HAVEVARTYPE},
                      TypeCase{VT_I2, 2, FADF_HAVEVARTYPE}, TypeCase{VT_UI2, 2, FADF_HAVEVARTYPE},
                      TypeCase{VT_I4, 4, FADF_HAVEVARTYPE}, TypeCase{VT_UI4, 4, FADF_HAVEVARTYPE},
                      TypeCase{VT_INT, 4, FADF_HAVEVARTYPE}, TypeCase{VT_I8, 8, FADF_HAVEVARTYPE},
                      TypeCase{VT_BOOL, 2, FADF_HAVEVARTYPE}, TypeCase{VT_ERROR, 4, FADF_HAVEVARTYPE},
                      TypeCase{VT_BSTR, sizeof(void*), FADF_BSTR | FADF_HAVEVARTYPE},
                      TypeCase{VT_VARIANT, 16, FADF_VARIANT | FADF_HAVEVARTYPE},
                      TypeCase{VT_UNKNOWN, sizeof(void*), FADF_UNKNOWN | FADF_HAVEIID},
                      TypeCase{VT_DISPATCH, sizeof(void*), FADF_DISPATCH | FADF_HAVEIID}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return "vt" + std::to_string(info.param.vt); });

// Refusal shows as a null result, as creation returns no error code. VT_RECORD is in the list
// because this call has no way to pass a record description, and VT_R4 | VT_ARRAY because an
// element type must not carry the array flag.
TEST(SafeArray, UnsupportedTypesAndShapesAreRefused) {
  SAFEARRAYBOUND b{4, 0};
  for (VARTYPE vt : {VARTYPE(VT_EMPTY), VARTYPE(VT_NULL), VARTYPE(VT_VOID), VARTYPE(VT_LPSTR), VARTYPE(VT_RECORD),
                     VARTYPE(VT_R4 | VT_ARRAY), VARTYPE(999)})
    EXPECT_EQ(SafeArrayCreate(vt, 1, &b), nullptr) << vt;
  EXPECT_EQ(SafeArrayCreate(VT_R4, 0, &b), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_R4, 1, nullptr), nullptr);
  // 2^32 x 2^32 elements cannot be allocated: the size computation overflows.
  SAFEARRAYBOUND huge[3] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_R8, 3, huge), nullptr);
  VARTYPE vt;
  EXPECT_EQ(SafeArrayGetVartype(nullptr, &vt), E_INVALIDARG);
}

TEST(SafeArray, EmptyDimensionHasNoData) {
  // With lower bound 5 and no elements the upper bound is 5 + 0 - 1 = 4. Upper below lower is how
  // an empty dimension shows itself, and even the lower bound is then no valid index.
  SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 5, 0);
  ASSERT_NE(sa, nullptr);
  LONG lo = 0, hi = 0;
  SafeArrayGetLBound(sa, 1, &lo);
  SafeArrayGetUBound(sa, 1, &hi);
  EXPECT_EQ(lo, 5);
  EXPECT_EQ(hi, 4);
  LONG idx = 5;
  float v = 0;
  EXPECT_EQ(SafeArrayGetElement(sa, &idx, &v), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
}

TEST(SafeArray, LockedArrayCannotBeDestroyed) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, 3);
  // A new array has no locks, so there is nothing to undo and the call has to fail rather than let
  // the count wrap below zero.
  EXPECT_EQ(SafeArrayUnlock(sa), E_UNEXPECTED);
  ASSERT_EQ(SafeArrayLock(sa), S_OK);
  void* data = nullptr;
  // Accessing the data takes a lock as well, which brings the count to 2.
  ASSERT_EQ(SafeArrayAccessData(sa, &data), S_OK);
  EXPECT_EQ(sa->cLocks, 2u);
  EXPECT_EQ(SafeArrayDestroy(sa), DISP_E_ARRAYISLOCKED);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_R4;
  // The VARIANT now refers to the same array as sa, not to a copy, so from here on either one
  // could destroy it.
  v.parray = sa;
  EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(v.vt, VT_ARRAY | VT_R4);  // nothing was released
  ASSERT_EQ(SafeArrayUnaccessData(sa), S_OK);
  // One lock from SafeArrayLock remains, so giving back the data access is not enough.
  EXPECT_EQ(SafeArrayDestroy(sa), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnlock(sa), S_OK);
  // This ends the life of the array that sa points to; sa must not be used afterwards.
  EXPECT_EQ(VariantClear(&v), S_OK);  // destroys the array
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, FeatureFlagsRewrittenByTheCallerKeepTheType) {
  // Callers may set the features to FADF_HAVEVARTYPE alone after creation.
  SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, 2);
  sa->fFeatures = FADF_HAVEVARTYPE;
  LONG i = 0;
  BSTR text = SysAllocString(u"kept");
  // A BSTR is passed as the pointer itself, whereas number elements are passed by address.
  ASSERT_EQ(SafeArrayPutElement(sa, &i, text), S_OK);
  SysFreeString(text);
  VARTYPE vt = 0;
  ASSERT_EQ(SafeArrayGetVartype(sa, &vt), S_OK);
  EXPECT_EQ(vt, VT_BSTR);
  // The copy put into the array is freed with it; the leak checker of the
  // sanitizer build sees any string left behind.
  BSTR mine = nullptr;
  // Reading gives the caller a new string, freed separately from the array.
  ASSERT_EQ(SafeArrayGetElement(sa, &i, &mine), S_OK);
  EXPECT_EQ(std::u16string(mine), u"kept");
  SysFreeString(mine);
  EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
}

TEST(SafeArray, BstrElementsAreOwnedByTheArray) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 1, 2);
  BSTR text = SysAllocString(u"alpha");
  LONG i = 1;
  ASSERT_EQ(SafeArrayPutElement(sa, &i, text), S_OK);
  BSTR* slot = nullptr;
  ASSERT_EQ(SafeArrayPtrOfIndex(sa, &i, reinterpret_cast<void**>(&slot)), S_OK);
  EXPECT_NE(*slot, text);  // the array holds its own copy
  EXPECT_EQ(std::u16string(*slot), u"alpha");
  SysFreeString(text);
  // Replacing frees the old element; a null BSTR is a valid element.
  ASSERT_EQ(SafeArrayPutElement(sa, &i, nullptr), S_OK);
  // The slot address stays valid across the put, because the element is replaced in place.
  EXPECT_EQ(*slot, nullptr);
  // The NUL in the middle exposes a copy that stops at the first NUL: it would have length 1, not
  // 3.
  const OLECHAR withNul[] = {u'x', 0, u'y'};
  BSTR binary = SysAllocStringLen(withNul, 3);
  LONG j = 2;
  ASSERT_EQ(SafeArrayPutElement(sa, &j, binary), S_OK);
  SysFreeString(binary);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(sa, &copy), S_OK);
  BSTR a = nullptr, b = nullptr;
  SafeArrayGetElement(sa, &j, &a);
  SafeArrayGetElement(copy, &j, &b);
  EXPECT_EQ(SysStringLen(b), 3u);
  // The explicit length makes the comparison go past the embedded NUL.
  EXPECT_EQ(std::u16string(a, 3), std::u16string(b, 3));
  BSTR* s1 = nullptr;
  BSTR* s2 = nullptr;
  SafeArrayPtrOfIndex(sa, &j, reinterpret_cast<void**>(&s1));
  SafeArrayPtrOfIndex(copy, &j, reinterpret_cast<void**>(&s2));
  EXPECT_NE(*s1, *s2);
  SysFreeString(a);
  SysFreeString(b);
  EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
}

TEST(SafeArray, VariantElementsAreCopiedDeeply) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, 3);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"inner");
  LONG i = 0;
  ASSERT_EQ(SafeArrayPutElement(sa, &i, &v), S_OK);
  // Frees the caller's string; the element has its own and stays intact.
  VariantClear(&v);
  // A nested array inside a VARIANT element.
  VARIANT nested;
  VariantInit(&nested);
  nested.vt = VT_ARRAY | VT_R4;
  nested.parray = SafeArrayCreateVector(VT_R4, 0, 2);
  LONG k = 1;
  ASSERT_EQ(SafeArrayPutElement(sa, &k, &nested), S_OK);
  // Destroys the caller's inner array, so the element must hold a separate one for the copy below
  // to work.
  VariantClear(&nested);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(sa, &copy), S_OK);
  VARIANT* a = nullptr;
  VARIANT* b = nullptr;
  SafeArrayPtrOfIndex(sa, &i, reinterpret_cast<void**>(&a));
  SafeArrayPtrOfIndex(copy, &i, reinterpret_cast<void**>(&b));
  EXPECT_EQ(b->vt, VT_BSTR);
  EXPECT_NE(a->bstrVal, b->bstrVal);
  EXPECT_EQ(std::u16string(b->bstrVal), u"inner");
  // Both pointers move on to element 1, the nested array, which has to be duplicated as well and
  // not just shared.
  SafeArrayPtrOfIndex(sa, &k, reinterpret_cast<void**>(&a));
  SafeArrayPtrOfIndex(copy, &k, reinterpret_cast<void**>(&b));
  EXPECT_EQ(b->vt, VT_ARRAY | VT_R4);
  EXPECT_NE(a->parray, b->parray);
  EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
}

// Counts references without ever deleting itself, since the test keeps it on the stack. The count
// starts at 1 for the test's own reference and is public so that the test can read it after each
// step.
class Counted : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  std::atomic<ULONG> refs{1};
};

TEST(SafeArray, InterfaceElementsAreCounted) {
  Counted object;
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
  LONG i = 0;
  // The interface pointer itself is passed, as with a BSTR. The array adds its own reference,
  // taking the count from 1 to 2; the array copy makes it 3 and the element read 4.
  ASSERT_EQ(SafeArrayPutElement(sa, &i, static_cast<IUnknown*>(&object)), S_OK);
  EXPECT_EQ(object.refs, 2u);
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(sa, &copy), S_OK);
  EXPECT_EQ(object.refs, 3u);
  IUnknown* got = nullptr;
  ASSERT_EQ(SafeArrayGetElement(copy, &i, &got), S_OK);
  EXPECT_EQ(got, &object);
  EXPECT_EQ(object.refs, 4u);
  got->Release();
  SafeArrayDestroy(copy);
  SafeArrayDestroy(sa);
  // Releasing the read pointer and destroying both arrays gives back three references, leaving the
  // test's own.
  EXPECT_EQ(object.refs, 1u);
}

TEST(SafeArray, CopyOfNullIsNull) {
  // A non-null start value shows that copying null writes the output and does not just return
  // success.
  SAFEARRAY* out = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(SafeArrayCopy(nullptr, &out), S_OK);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
