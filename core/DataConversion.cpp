// Conversions of vectors, matrices and bitmaps to and from one-dimensional
// SAFEARRAYs and the warehouse's tagged containers.
#include "core/DataConversion.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/DataBitmap.h"
#include "core/DataValueType.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"
#include "foundation/MessageCodes.h"
#include "foundation/NMark.h"
#include "foundation/NVector.h"
#include "foundation/TagRefTypes.h"

namespace {

constexpr const char* kSrcToSA = "VmUtl's GenSAFromDatatype";
constexpr const char* kSrcFromSA = "MathLib: GenDatatypeFromSA";
constexpr const char* kSrcFromTag = "MathLib: GenDatatypeFromTagRef";

// The null pointer type converts to each pointer type used here, so one return statement both
// declares the error and yields the null result.
std::nullptr_t Fail(const char* source, const char* text) {
  err_Declare(source, ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING, text);
  return nullptr;
}

// Disposes of a fresh object that nobody took.
std::nullptr_t Drop(DataType* obj) {
  if (obj) obj->Shake();
  return nullptr;
}

// The numeric value of a scalar node as a float; false when it has none.
bool ScalarValue(DataValueType* node, float& out) {
  const PossibleValues& v = node->Value();
  switch (node->GetValueType()) {
    case dvBool: out = v.b ? 1.0f : 0.0f; return true;
    case dvUChar: out = v.uc; return true;
    // A float holds 24 significant bits, so larger integers may be rounded: 16777217 becomes
    // 16777216.
    case dvInt: out = static_cast<float>(v.i); return true;
    case dvFloat: out = v.f; return true;
    case dvDouble: out = static_cast<float>(v.d); return true;
    case dvULong: out = static_cast<float>(v.ul); return true;
    case dvVariant: {
      VARIANT f;
      VariantInit(&f);
      // Converts into a separate VARIANT, leaving the node's own value and type as they were. The
      // VT_R4 result owns no memory and needs no clearing; text that is not a number makes the
      // conversion fail.
      if (FAILED(VariantChangeType(&f, &v.v, 0, VT_R4))) return false;
      out = f.fltVal;
      return true;
    }
    default: return false;
  }
}

}  // namespace

SAFEARRAY* GenSAFromDatatype(DataType* data, VarType kind) {
  if (!data) return nullptr;
  // Only the cast matching the requested kind is tried, so an object of another class leaves the
  // three pointers null and is refused below. After that exactly one of them is set.
  Vector* vec = kind == vtVector ? dynamic_cast<Vector*>(data) : nullptr;
  Matrix* mat = kind == vtMatrix ? dynamic_cast<Matrix*>(data) : nullptr;
  DataBitmap* bits = kind == vtBitMap ? dynamic_cast<DataBitmap*>(data) : nullptr;
  if (!vec && !mat && !bits) return nullptr;

  // The factor 1ull makes the product 64 bits wide: 65536 by 65536 would wrap to 0 in 32 bits and
  // slip past the limit test.
  unsigned long long count = vec ? vec->Size() : bits ? bits->NumBits() : 1ull * mat->GetCols() * mat->GetRows();
  if (count > 0xFFFFFFFFull) return Fail(kSrcToSA, "The matrix has more elements than a SafeArray can hold");
  SAFEARRAYBOUND bound{static_cast<ULONG>(count), 0};
  SAFEARRAY* sa = SafeArrayCreate(bits ? VT_UI1 : VT_R4, 1, &bound);
  if (!sa) return Fail(kSrcToSA, "SafeArrayCreate allocation failed");
  sa->fFeatures = FADF_HAVEVARTYPE;

  ArrayLock lock(sa);
  if (vec && count) {
    std::memcpy(sa->pvData, vec->Data(), 4 * static_cast<size_t>(count));
  } else if (mat && count) {
    float* out = static_cast<float*>(sa->pvData);
    size_t rows = mat->GetRows();
    // ColPtr counts columns from 1, the array from 0: with 3 rows, column 2 starts at element 3.
    // Copying column by column asks nothing about how the matrix places its columns relative to
    // each other.
    for (ULONG c = 1; c <= mat->GetCols(); ++c) std::memcpy(out + (c - 1) * rows, mat->ColPtr(c), 4 * rows);
  } else if (bits) {
    BYTE* out = static_cast<BYTE*>(sa->pvData);
    ULONG base = bits->GetBaseIndex();
    // TestBit takes caller indices, so the base is set to 0 for the loop and put back afterwards.
    // The bitmap is changed meanwhile and must not be used elsewhere during the call.
    bits->SetBaseIndex(0);  // element k is bit k
    for (ULONG k = 0; k < count; ++k) out[k] = bits->TestBit(k) ? 1 : 0;
    bits->SetBaseIndex(base);
  }
  return sa;
}

DataType* GenDatatypeFromSA(SAFEARRAY* sa, VarType kind, ULONG cols, ULONG rows) {
  if (kind != vtVector && kind != vtMatrix && kind != vtBitMap) return nullptr;
  if (!sa) return Fail(kSrcFromSA, "No SafeArray supplied");
  if (SafeArrayGetDim(sa) != 1) return Fail(kSrcFromSA, "Supplied SafeArray is not one-dimensional");
  ULONG need = kind == vtBitMap ? 1 : 4;
  ULONG size = SafeArrayGetElemsize(sa);
  if (size != need) {
    char text[128];
    std::snprintf(text, sizeof text, "Supplied SafeArray has %u-byte elements; %u-byte elements are needed",
                  static_cast<unsigned>(size), static_cast<unsigned>(need));
    return Fail(kSrcFromSA, text);
  }
  // An array that keeps its element type must hold floats (bytes for a
  // bitmap): integers of the same width would be read as meaningless floats.
  VARTYPE vt = VT_EMPTY;
  // An array without a recorded element type makes this call fail or give VT_EMPTY; it is then
  // accepted on element width alone.
  if (SUCCEEDED(SafeArrayGetVartype(sa, &vt)) && vt != VT_EMPTY &&
      !(kind == vtBitMap ? vt == VT_UI1 || vt == VT_I1 : vt == VT_R4)) {
    char text[128];
    std::snprintf(text, sizeof text, "Supplied SafeArray holds elements of type %u; type %u (%s) is needed",
                  static_cast<unsigned>(vt), kind == vtBitMap ? VT_UI1 : VT_R4, kind == vtBitMap ? "VT_UI1" : "VT_R4");
    return Fail(kSrcFromSA, text);
  }
  ULONG count = sa->rgsabound[0].cElements;
  // Computed for each kind but compared for a matrix only; cols and rows have no effect on vectors
  // and bitmaps.
  unsigned long long cells = 1ull * cols * rows;
  if (kind == vtMatrix && cells != count) {
    char text[160];
    std::snprintf(text, sizeof text, "Supplied SafeArray has %u entries; matrix has %llu (%u by %u)",
                  static_cast<unsigned>(count), cells, static_cast<unsigned>(rows), static_cast<unsigned>(cols));
    return Fail(kSrcFromSA, text);
  }
  // The lock lasts until the function returns, so each return below, including the failures,
  // releases it.
  ArrayLock lock(sa);
  // An empty array may have no data pointer, so a null one is refused only when there are elements
  // to read.
  if (!lock.ok() || (count && !sa->pvData)) return Fail(kSrcFromSA, "Supplied SafeArray cannot be locked");

  if (kind == vtVector) {
    Vector* v = new Vector(count);
    // The constructor reports no failure itself; a size other than the one asked for shows that
    // the storage was not obtained. The matrix and bitmap branches test the same way.
    if (v->Size() != count) {
      Drop(v);
      return Fail(kSrcFromSA, "Out of memory for the vector");
    }
    if (count) std::memcpy(v->Data(), sa->pvData, 4 * static_cast<size_t>(count));
    return v;
  }
  if (kind == vtMatrix) {
    Matrix* m = new Matrix(cols, rows, true);
    if (m->GetCols() != cols || m->GetRows() != rows) {
      Drop(m);
      return Fail(kSrcFromSA, "Out of memory for the matrix");
    }
    const float* in = static_cast<const float*>(sa->pvData);
    // The offset is computed in size_t because (c - 1) * rows may exceed 32 bits before it is
    // scaled to bytes. Without rows there is nothing to copy and ColPtr is not called.
    for (ULONG c = 1; c <= cols && rows; ++c)
      std::memcpy(m->ColPtr(c), in + static_cast<size_t>(c - 1) * rows, 4 * static_cast<size_t>(rows));
    return m;
  }
  DataBitmap* b = new DataBitmap(count, false, 0);
  if (b->NumBits() != count) {
    Drop(b);
    return Fail(kSrcFromSA, "Out of memory for the bitmap");
  }
  const BYTE* in = static_cast<const BYTE*>(sa->pvData);
  // Each non-zero byte sets its bit, so a signed -1 counts as true just like 1. The new bitmap has
  // base 0, which makes k a valid index.
  for (ULONG k = 0; k < count; ++k)
    if (in[k]) b->SetBit(k, true);
  return b;
}

DataType* GenDatatypeFromTagRef(TagRef* tag, VarType kind) {
  if (!tag) return nullptr;
  if (kind == vtVector || kind == vtMatrix) {
    // The type code decides whether the static_cast that follows is valid, so this test must come
    // first.
    if (tag->GetType() != TAGREF_TYPE_NVECTOR_FLOAT) return nullptr;
    NVectorFloat* store = static_cast<NVectorFloat*>(tag);
    ULONG dims = store->GetNumDims();
    if (kind == vtVector && dims == 1) return new Vector(store, false);
    if (kind == vtMatrix && dims == 2) return new Matrix(store, false, true);
    // A one-dimensional store becomes a single column: 5 values give 1 column by 5 rows. The
    // temporary vector serves to read the store and is gone once the values are copied.
    if (kind == vtMatrix && dims == 1) {
      Vector column(store, false);
      ULONG n = column.Size();
      Matrix* m = new Matrix(1, n, true);
      if (m->GetRows() != n) return Drop(m);
      if (n) std::memcpy(m->ColPtr(1), column.Data(), 4 * static_cast<size_t>(n));
      return m;
    }
    // Reached when a vector is asked for from a store that is not one-dimensional, or a matrix
    // from one with neither one nor two dimensions.
    return Fail(kSrcFromTag, "NVectorFloat dimensions and Datatype conflict");
  }
  if (kind == vtBitMap) {
    if (tag->GetType() != TAGREF_TYPE_NMARK) return nullptr;
    NMark* mark = static_cast<NMark*>(tag);
    // Marks with larger values are refused here, although the DataBitmap constructor could reduce
    // them to zero and non-zero.
    if (mark->GetNumDims() != 1 || mark->GetMaxValue() != 1) return nullptr;
    return new DataBitmap(mark, 0, false);
  }
  return nullptr;
}

TagRef* GenTagRefFromDatatype(DataType* data) {
  if (!data) return nullptr;
  // The object's own kind code selects the case and the cast then confirms the class, so a code
  // that does not match its class gives null.
  switch (data->GetType()) {
    case vtVector:
      if (Vector* v = dynamic_cast<Vector*>(data)) return v->GenCopy();
      return nullptr;
    case vtMatrix:
      if (Matrix* m = dynamic_cast<Matrix*>(data)) return m->GenCopy();
      return nullptr;
    case vtScalar: {
      DataValueType* node = dynamic_cast<DataValueType*>(data);
      float value = 0;
      if (!node) return nullptr;
      NVectorFloat* store = new NVectorFloat(1, 1);
      if (!store) return nullptr;
      // Either failure leaves a store nobody has tagged, which has to be disposed of here before
      // returning null.
      if (!store->GetData() || !ScalarValue(node, value)) {
        store->DeleteIfUntagged();
        return nullptr;
      }
      std::memcpy(store->GetData(), &value, 4);
      return store;
    }
    default:
      return nullptr;
  }
}
