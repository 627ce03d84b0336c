// Conversions between tagged records (float, number, name and mark arrays)
// and the SAFEARRAYs that the suite's COM methods exchange with callers.
#include "algorithms/framework/ArrayConversion.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/IncludedData.h"
#include "algorithms/framework/MethodErrors.h"
#include "core/DataBitmap.h"
#include "core/DataConversion.h"
#include "core/FloatKernels.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/COMStringHelpers.h"
#include "foundation/ErrorStack.h"
#include "foundation/NMark.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "foundation/TagRef.h"
#include "foundation/TagRefTypes.h"
#include "models/ModelFBReg.h"
#include "platwin/blocks.h"
#include "platwin/win32.h"

namespace {

// These two names tell the reader of an error record which direction failed: record to array, or
// array to record. The caller-array helpers further down declare under the second one too.
constexpr const char* kSrcToSA = "GenSAFromTR";
constexpr const char* kSrcFromSA = "GenTRFromSA";
// What error 20940 calls an array the host handed over.
constexpr const char* kHostArray = "array";

// The std::nullptr_t result converts to whatever pointer type the calling function returns, so a
// failure is declared and returned in one statement.
std::nullptr_t FailText(const char* source, const char* text) {
  algerr::DeclareText(source, text);
  return nullptr;
}

std::nullptr_t FailHeap(const char* source) {
  err_DeclareCode(source, ERR_CODE_HEAP_ALLOCATION);
  return nullptr;
}

// Elements of all dimensions together (0 for an array without dimensions).
ULONGLONG TotalElements(SAFEARRAY* sa) {
  // Without this test the product below would stay at its start value and report one element.
  if (sa->cDims == 0) return 0;
  ULONGLONG n = 1;
  // The product is kept in 64 bits so that the callers' limit test sees the true size: 65536 by
  // 65536 gives 4294967296, which would wrap to 0 in a ULONG.
  for (USHORT d = 0; d < sa->cDims; ++d) n *= sa->rgsabound[d].cElements;
  return n;
}

// The array's element type; arrays that do not keep one are taken by their
// element size (4 bytes: floats, 1 byte: bytes).
VARTYPE ElementType(SAFEARRAY* sa) {
  VARTYPE vt = VT_EMPTY;
  // A call that succeeds but reports VT_EMPTY is treated like a failed one and falls through to
  // the element size.
  if (SUCCEEDED(SafeArrayGetVartype(sa, &vt)) && vt != VT_EMPTY) return vt;
  if (sa->cbElements == 4) return VT_R4;
  if (sa->cbElements == 1) return VT_UI1;
  return VT_EMPTY;
}

// The number held by element `p` of an array of `vt`; false for a type that
// holds no number.
bool ElementNumber(VARTYPE vt, const BYTE* p, double* out) {
  // Integers of up to 32 bits are exact in a double; 64-bit ones beyond 2^53 are rounded. VT_BOOL
  // yields the stored number, so VARIANT_TRUE comes out as -1, and users should test for non-zero
  // rather than for 1.
  switch (vt) {
    case VT_I1: *out = *reinterpret_cast<const signed char*>(p); return true;
    case VT_UI1: *out = *p; return true;
    case VT_I2: *out = *reinterpret_cast<const SHORT*>(p); return true;
    case VT_UI2: *out = *reinterpret_cast<const USHORT*>(p); return true;
    case VT_BOOL: *out = *reinterpret_cast<const VARIANT_BOOL*>(p); return true;
    case VT_I4:
    case VT_INT: *out = *reinterpret_cast<const LONG*>(p); return true;
    case VT_UI4:
    case VT_UINT: *out = *reinterpret_cast<const ULONG*>(p); return true;
    case VT_I8: *out = static_cast<double>(*reinterpret_cast<const LONGLONG*>(p)); return true;
    case VT_UI8: *out = static_cast<double>(*reinterpret_cast<const ULONGLONG*>(p)); return true;
    case VT_R4: *out = *reinterpret_cast<const float*>(p); return true;
    case VT_R8: *out = *reinterpret_cast<const double*>(p); return true;
    case VT_VARIANT: {
      VARIANT number;
      VariantInit(&number);
      // The conversion goes into a local VARIANT, so the host's element stays as it was. Whether a
      // VARIANT holds a number is known only here, element by element, which is why callers must
      // check the result inside their loops.
      const bool ok = SUCCEEDED(VariantChangeType(&number, reinterpret_cast<const VARIANT*>(p), 0, VT_R8));
      if (ok) *out = number.dblVal;
      VariantClear(&number);
      return ok;
    }
    default: return false;
  }
}

// Element at (index) of a numeric array as a double.
bool NumberAt(NVector* array, const ULONG* index, ULONG count, double* out) {
  const void* p = array->ElementAtNoGrow(index, count, kSrcToSA);
  // FloatsFromTR takes a false from here as the failure of the whole conversion, not as a missing
  // value.
  if (p == nullptr) return false;
  switch (array->GetType()) {
    case TAGREF_TYPE_NVECTOR_CHAR: *out = *static_cast<const signed char*>(p); return true;
    case TAGREF_TYPE_NVECTOR_UCHAR: *out = *static_cast<const unsigned char*>(p); return true;
    case TAGREF_TYPE_NVECTOR_SHORT: *out = *static_cast<const SHORT*>(p); return true;
    case TAGREF_TYPE_NVECTOR_USHORT: *out = *static_cast<const USHORT*>(p); return true;
    case TAGREF_TYPE_NVECTOR_INT: *out = *static_cast<const LONG*>(p); return true;
    case TAGREF_TYPE_NVECTOR_UINT: *out = *static_cast<const ULONG*>(p); return true;
    case TAGREF_TYPE_NVECTOR_INT64: *out = static_cast<double>(*static_cast<const LONGLONG*>(p)); return true;
    case TAGREF_TYPE_NVECTOR_UINT64: *out = static_cast<double>(*static_cast<const ULONGLONG*>(p)); return true;
    case TAGREF_TYPE_NVECTOR_FLOAT: *out = *static_cast<const float*>(p); return true;
    case TAGREF_TYPE_NVECTOR_DOUBLE:
    case TAGREF_TYPE_NVECTOR_DOUBLE2: *out = *static_cast<const double*>(p); return true;
    default: return false;
  }
}

// The range test relies on the integer type codes lying together, from CHAR up to UINT64, with the
// float and double codes outside.
bool IsIntegerType(ULONG type) { return type >= TAGREF_TYPE_NVECTOR_CHAR && type <= TAGREF_TYPE_NVECTOR_UINT64; }

// The text of element k of a one-dimensional array of type 1 to 13, as a new
// BSTR (null when it cannot be made).
BSTR ElementText(TagRef* record, ULONG k) {
  const ULONG type = record->GetType();
  if (type == TAGREF_TYPE_NSTRING_WCHAR) {
    // A null slot or null text becomes an empty BSTR, so that a null result of this function stays
    // reserved for failure; TextsFromTR gives up on the whole array when it sees one.
    void** slot = static_cast<NString*>(record)->RefAt(&k, 1);
    const OLECHAR* text = slot != nullptr ? static_cast<const OLECHAR*>(*slot) : nullptr;
    return SysAllocString(text != nullptr ? text : u"");
  }
  if (type == TAGREF_TYPE_NSTRING_CHAR) {
    void** slot = static_cast<NString*>(record)->RefAt(&k, 1);
    const char* text = slot != nullptr ? static_cast<const char*>(*slot) : nullptr;
    BSTR out = GenBSTRFromCharPtr(text != nullptr ? text : "");
    return out;
  }
  double v = 0;
  if (!NumberAt(static_cast<NVector*>(record), &k, 1, &v)) return nullptr;
  char text[64];
  // Integers print without decimals (7 gives "7"). Other values print with six decimals up to a
  // magnitude of 999999 (2.5 gives "2.500000") and in exponent form above it (1000000 gives
  // "1.000000e+06"), which keeps the text well within the 64 characters.
  if (IsIntegerType(type)) {
    std::snprintf(text, sizeof text, "%.0f", v);
  } else if (std::fabs(v) > 999999) {
    std::snprintf(text, sizeof text, "%e", v);
  } else {
    std::snprintf(text, sizeof text, "%f", v);
  }
  return GenBSTRFromCharPtr(text);
}

// Whether every value of a vector or matrix that a caller's array became is
// finite; error 20940 (source "GenTRFromSA") for the first that is not.
bool AllFinite(DataType* data) {
  // Data that is neither a Vector nor a Matrix passes unchecked and counts as finite.
  if (auto* v = dynamic_cast<Vector*>(data)) {
    const size_t n = v->Size();
    const size_t bad = FirstNonFinite(v->Data(), n);
    // FirstNonFinite returns n when it finds nothing; otherwise it returns a 0-based index, hence
    // the + 1 in the error, which counts from 1.
    if (bad == n) return true;
    DeclareNotFinite(kSrcFromSA, kHostArray, bad + 1, n);
    return false;
  }
  if (auto* m = dynamic_cast<Matrix*>(data)) return IncludedRowsFinite(m, nullptr, kHostArray, kSrcFromSA);
  return true;
}

SAFEARRAY* FloatsFromTR(NVector* array, LONG* colsOut, LONG* rowsOut) {
  const ULONG dims = array->GetNumDims();
  // The caller gets back just a column and a row count, so a third dimension could not be
  // described and is refused with the accepted range, 1 to 2.
  if (dims >= 3) {
    err_Declare(kSrcToSA, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "Number of tagref dimensions",
                ERR_PARAM_INT, 1, ERR_PARAM_INT, 2);
    return nullptr;
  }
  // A one-dimensional record of n elements is reported as n columns by 1 row; a record without
  // dimensions gives an empty array with both counts 0.
  const ULONG cols = dims == 0 ? 0 : array->GetHighMark(0);
  const ULONG rows = dims == 2 ? array->GetHighMark(1) : (dims == 1 ? 1 : 0);
  // Widening before the multiplication keeps the limit test meaningful: 100000 columns by 50000
  // rows is 5000000000 and is refused instead of wrapping. The limit also makes both counts fit
  // the LONG outputs when the array is not empty.
  const ULONGLONG count = static_cast<ULONGLONG>(cols) * rows;
  if (count > 0x7FFFFFFFull) return FailText(kSrcToSA, "The tagged array is too large for a SafeArray.");
  // Every element is written below (or the array is dropped).
  SAFEARRAY* sa = plat_SafeArrayCreateVectorForOverwrite(VT_R4, 0, static_cast<ULONG>(count));
  if (sa == nullptr) return FailHeap(kSrcToSA);
  float* out = nullptr;
  if (FAILED(SafeArrayAccessData(sa, reinterpret_cast<void**>(&out)))) {
    SafeArrayDestroy(sa);
    return FailText(kSrcToSA, "The SafeArray cannot be locked.");
  }
  bool ok = true;
  // A float array of its own keeps each column's rows together (dimension 0
  // is the column): the whole block is the column-major order already.
  const bool block = array->GetType() == TAGREF_TYPE_NVECTOR_FLOAT && !array->IsOverlay() && !array->IsPermuted() &&
                     array->GetData() != nullptr && array->GetNumElements() == count;
  // An overlay, a permuted array, another element type or an element count that differs from cols
  // * rows takes the slower path, which asks the record for each position and converts the value.
  if (block) {
    if (count > 0) std::memcpy(out, array->GetData(), sizeof(float) * count);
  } else {
    for (ULONG c = 0; c < cols && ok; ++c) {
      for (ULONG r = 0; r < rows && ok; ++r) {
        const ULONG index[2] = {c, r};
        double v = 0;
        ok = NumberAt(array, index, dims, &v);
        // Column-major position: with 3 columns of 2 rows, element (2, 1) goes to 2 * 2 + 1 = 5.
        // After a failed read this stores the initial 0, the loops end and the array is dropped.
        // For a one-dimensional record r stays 0 and dims makes NumberAt use the first index
        // alone.
        out[static_cast<size_t>(c) * rows + r] = nconv::NarrowToFloat(v);
      }
    }
  }
  // The data must be released before the failure branch, since SafeArrayDestroy refuses an array
  // that is still locked.
  SafeArrayUnaccessData(sa);
  if (!ok) {
    SafeArrayDestroy(sa);
    return FailText(kSrcToSA, "An element of the tagged array cannot be read.");
  }
  // The counts are written on success alone; after a failure the caller's variables hold what they
  // held before.
  if (colsOut != nullptr) *colsOut = static_cast<LONG>(cols);
  if (rowsOut != nullptr) *rowsOut = static_cast<LONG>(rows);
  return sa;
}

SAFEARRAY* TextsFromTR(TagRef* record, LONG* colsOut, LONG* rowsOut) {
  NArray* array = static_cast<NArray*>(record);
  // A record that is not one-dimensional gives null with no error declared, unlike the other
  // failures of this function.
  if (array->GetNumDims() != 1) return nullptr;
  const ULONG count = array->GetHighMark(0);
  // A new BSTR array starts with null entries. This is what lets the failure branch destroy a
  // half-filled array: the strings made so far are freed and the null entries are ignored.
  SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, count);
  if (sa == nullptr) return FailHeap(kSrcToSA);
  BSTR* out = nullptr;
  if (FAILED(SafeArrayAccessData(sa, reinterpret_cast<void**>(&out)))) {
    SafeArrayDestroy(sa);
    return FailText(kSrcToSA, "The SafeArray cannot be locked.");
  }
  bool ok = true;
  for (ULONG k = 0; k < count && ok; ++k) {
    out[k] = ElementText(record, k);
    ok = out[k] != nullptr;
  }
  SafeArrayUnaccessData(sa);
  if (!ok) {
    SafeArrayDestroy(sa);
    return FailHeap(kSrcToSA);
  }
  if (colsOut != nullptr) *colsOut = static_cast<LONG>(count);
  if (rowsOut != nullptr) *rowsOut = 1;
  return sa;
}

// Type 9: floats, two-dimensional when both counts are given.
TagRef* FloatArrayFromSA(SAFEARRAY* sa, LONG cols, LONG rows, bool keepNonFinite = false) {
  const ULONGLONG count = TotalElements(sa);
  // If either count is 0 the caller wants a plain vector, and the other count is ignored.
  const bool matrix = cols != 0 && rows != 0;
  if (matrix) {
    const long long cells = static_cast<long long>(cols) * rows;
    // The signs are tested separately because two negative counts can give a matching product: -2
    // by -3 is 6 and would pass for an array of 6 elements.
    if (cols < 0 || rows < 0 || cells != static_cast<long long>(count)) {
      char text[160];
      std::snprintf(text, sizeof text, "SafeArray has %lld entries; matrix has %lld (%ld by %ld)",
                    static_cast<long long>(count), cells, static_cast<long>(rows), static_cast<long>(cols));
      return FailText(kSrcFromSA, text);
    }
  }
  if (count > 0x7FFFFFFFull) return FailText(kSrcFromSA, "The SafeArray is too large.");
  const VARTYPE vt = ElementType(sa);
  // Reading a dummy element of zero bytes shows whether the type is numeric at all, so a wrong
  // type is refused before anything is allocated and even for an empty array. VT_VARIANT is left
  // out because its elements carry their own types and a VARIANT may be larger than 16 bytes.
  double probe = 0;
  const BYTE zeros[16] = {};
  if (vt != VT_VARIANT && !ElementNumber(vt, zeros, &probe))
    return FailText(kSrcFromSA, "Type mismatch in GenTRFromSA; expecting numbers.");

  NVectorFloat* out = matrix ? new NVectorFloat(2, static_cast<ULONG>(cols), static_cast<ULONG>(rows))
                             : new NVectorFloat(1, static_cast<ULONG>(count));
  if (out == nullptr) return FailHeap(kSrcFromSA);
  // The record is usable only if it has the full element count and a data block; the copies below
  // write through the raw pointer without further bounds checks.
  if (out->GetNumElements() != count || (count > 0 && out->GetData() == nullptr)) {
    out->DeleteIfUntagged();
    return FailHeap(kSrcFromSA);
  }
  ArrayLock lock(sa);
  if (!lock.ok() || (count > 0 && sa->pvData == nullptr)) {
    out->DeleteIfUntagged();
    return FailText(kSrcFromSA, "The SafeArray cannot be locked.");
  }
  // The array's element k is element (k / rows, k % rows): the order of the
  // float block, whose dimension 0 is the column.
  float* to = reinterpret_cast<float*>(out->GetData());
  const BYTE* from = static_cast<const BYTE*>(sa->pvData);
  // Floats are copied as one block and tested afterwards in the new record, so a refused array
  // costs a copy but the host's data is read once.
  if (vt == VT_R4 && sa->cbElements == 4) {
    if (count > 0) std::memcpy(to, from, sizeof(float) * count);
    // Setting bad to count means "nothing found", so keepNonFinite skips both the search and the
    // refusal.
    const size_t bad = keepNonFinite ? count : FirstNonFinite(to, static_cast<size_t>(count));
    if (bad < count) {
      out->DeleteIfUntagged();
      DeclareNotFinite(kSrcFromSA, kHostArray, bad + 1, count);
      return nullptr;
    }
    return out;
  }
  for (ULONGLONG k = 0; k < count; ++k) {
    double v = 0;
    // Types other than VT_VARIANT have passed the probe and cannot fail here; this catches a
    // VARIANT that does not convert to a number.
    if (!ElementNumber(vt, from + k * sa->cbElements, &v)) {
      out->DeleteIfUntagged();
      return FailText(kSrcFromSA, "Type mismatch in GenTRFromSA; expecting numbers.");
    }
    // Checked before narrowing, which would clamp an infinity to the
    // missing-value mark.
    if (!keepNonFinite && !std::isfinite(v)) {
      out->DeleteIfUntagged();
      DeclareNotFinite(kSrcFromSA, kHostArray, k + 1, count);
      return nullptr;
    }
    to[k] = nconv::NarrowToFloat(v);
  }
  return out;
}

// Type 12: a name list of the array's BSTRs.
TagRef* NameListFromSA(SAFEARRAY* sa) {
  // The element-size fallback of ElementType never answers VT_BSTR, so an array that does not
  // report its type is refused here.
  if (ElementType(sa) != VT_BSTR) return FailText(kSrcFromSA, "Type mismatch in GenTRFromSA; expecting VT_BSTR.");
  const ULONGLONG count = TotalElements(sa);
  if (count > 0x7FFFFFFFull) return FailText(kSrcFromSA, "The SafeArray is too large.");
  NStringChar* names = new NStringChar(1, static_cast<ULONG>(count));
  if (names == nullptr) return FailHeap(kSrcFromSA);
  if (names->GetNumDims() != 1 || names->GetHighMark(0) != count) {
    names->DeleteIfUntagged();
    return FailHeap(kSrcFromSA);
  }
  ArrayLock lock(sa);
  if (!lock.ok() || (count > 0 && sa->pvData == nullptr)) {
    names->DeleteIfUntagged();
    return FailText(kSrcFromSA, "The SafeArray cannot be locked.");
  }
  const BSTR* texts = static_cast<const BSTR*>(sa->pvData);
  std::string narrow;
  for (ULONG k = 0; k < count; ++k) {
    // SysStringLen gives 0 for a null BSTR, so null entries and empty strings both become empty
    // names and skip the conversion.
    const UINT chars = SysStringLen(texts[k]);
    narrow.clear();
    if (chars > 0) {
      // This first call measures the bytes and the second must write exactly that many. As the
      // length is passed explicitly, no terminator is counted; the std::string supplies it.
      const int bytes = WideCharToMultiByte(CP_ACP, 0, texts[k], static_cast<int>(chars), nullptr, 0, nullptr, nullptr);
      bool ok = bytes > 0;
      if (ok) {
        // The exception is turned into ok = false so that the list is released on the common
        // failure path below instead of being lost.
        try {
          narrow.resize(static_cast<size_t>(bytes));
        } catch (const std::bad_alloc&) {
          ok = false;
        }
      }
      ok = ok && WideCharToMultiByte(CP_ACP, 0, texts[k], static_cast<int>(chars), narrow.data(), bytes, nullptr,
                                     nullptr) == bytes;
      if (!ok) {
        names->DeleteIfUntagged();
        return FailText(kSrcFromSA, "A name cannot be converted to a multibyte text.");
      }
    }
    if (!names->Set(narrow.c_str(), k)) {
      names->DeleteIfUntagged();
      return FailHeap(kSrcFromSA);
    }
  }
  return names;
}

// Type 14: a one-dimensional mark array, entry k set where element k is
// not 0.
TagRef* MarkArrayFromSA(SAFEARRAY* sa) {
  const ULONGLONG count = TotalElements(sa);
  if (count > 0x7FFFFFFFull) return FailText(kSrcFromSA, "The SafeArray is too large.");
  // As in FloatArrayFromSA, the type is tested on zero bytes before the record is made, and
  // VT_VARIANT elements are judged one by one in the loop.
  const VARTYPE vt = ElementType(sa);
  double probe = 0;
  const BYTE zeros[16] = {};
  if (vt != VT_VARIANT && !ElementNumber(vt, zeros, &probe))
    return FailText(kSrcFromSA, "Type mismatch in GenTRFromSA; expecting bytes.");
  NMark* mark = new NMark(1u, 1u, static_cast<ULONG>(count));
  if (mark == nullptr) return FailHeap(kSrcFromSA);
  if (mark->GetNumDims() != 1 || mark->GetHighMark(0) != count) {
    mark->DeleteIfUntagged();
    return FailHeap(kSrcFromSA);
  }
  // The loop below marks the non-zero elements and skips the others, so the entries must be
  // cleared first.
  mark->SetAll(0);
  ArrayLock lock(sa);
  if (!lock.ok() || (count > 0 && sa->pvData == nullptr)) {
    mark->DeleteIfUntagged();
    return FailText(kSrcFromSA, "The SafeArray cannot be locked.");
  }
  const BYTE* from = static_cast<const BYTE*>(sa->pvData);
  for (ULONG k = 0; k < count; ++k) {
    double v = 0;
    if (!ElementNumber(vt, from + static_cast<size_t>(k) * sa->cbElements, &v)) {
      mark->DeleteIfUntagged();
      return FailText(kSrcFromSA, "Type mismatch in GenTRFromSA; expecting bytes.");
    }
    // Any non-zero number sets the entry, including 0.5 and the -1 of VARIANT_TRUE; bytes 0, 1, 0,
    // 2 set entries 1 and 3, counted from 0. There is no check for finite values, and a NaN
    // compares unequal to 0 and sets its entry too.
    if (v != 0) mark->SetAt(1, &k, 1);
  }
  return mark;
}

}  // namespace

// The requested vt picks the conversion: VT_R4 takes numeric records, VT_BSTR takes those and the
// two string types, with numbers formatted as text. A null record, or a pairing outside these,
// returns null without declaring an error, so null alone does not prove that one is pending.
SAFEARRAY* GenSAFromTR(TagRef* record, VARTYPE vt, LONG* cols, LONG* rows) {
  if (record == nullptr) return nullptr;
  const ULONG type = record->GetType();
  if (vt == VT_R4) {
    if (type < TAGREF_TYPE_NVECTOR_CHAR || type > TAGREF_TYPE_NVECTOR_DOUBLE2) return nullptr;
    return FloatsFromTR(static_cast<NVector*>(record), cols, rows);
  }
  if (vt == VT_BSTR) {
    if (type < TAGREF_TYPE_NVECTOR_CHAR || type > TAGREF_TYPE_NSTRING_WCHAR) return nullptr;
    return TextsFromTR(record, cols, rows);
  }
  return nullptr;
}

// The caller keeps its array: nothing here destroys or replaces it. The counts matter for the
// float type alone, which also refuses values that are not finite. A null array or another type
// gives null without an error.
TagRef* GenTRFromSA(ULONG type, SAFEARRAY** sa, LONG cols, LONG rows) {
  if (sa == nullptr || *sa == nullptr) return nullptr;
  switch (type) {
    case TAGREF_TYPE_NVECTOR_FLOAT: return FloatArrayFromSA(*sa, cols, rows);
    case TAGREF_TYPE_NSTRING_CHAR: return NameListFromSA(*sa);
    case TAGREF_TYPE_NMARK: return MarkArrayFromSA(*sa);
    default: return nullptr;
  }
}

HRESULT GenSAFromResultMatrix(Matrix* m, LONG* cols, LONG* rows, SAFEARRAY** out) {
  // The outputs are cleared before any test, so a caller that ignores the HRESULT does not read
  // stale counts or a stale pointer.
  if (out != nullptr) *out = nullptr;
  if (cols != nullptr) *cols = 0;
  if (rows != nullptr) *rows = 0;
  // A null matrix has two meanings, told apart by the error stack: with an error pending the run
  // failed; without one there is simply no result, and the caller gets S_OK with a null array and
  // zero counts. This comes before the test of out, so that case does not need a place for the
  // array.
  if (m == nullptr) return algerr::ErrorPending() ? E_FAIL : S_OK;
  if (out == nullptr) return E_POINTER;
  SAFEARRAY* sa = GenSAFromDatatype(m, vtMatrix);
  if (sa == nullptr) return E_FAIL;
  *out = sa;
  if (cols != nullptr) *cols = static_cast<LONG>(m->GetCols());
  if (rows != nullptr) *rows = static_cast<LONG>(m->GetRows());
  return S_OK;
}

HRESULT GenSAFromResultVector(Vector* v, SAFEARRAY** out) {
  if (out != nullptr) *out = nullptr;
  // The same rule as for matrices: null is a failure if an error is pending, otherwise an empty
  // but successful result.
  if (v == nullptr) return algerr::ErrorPending() ? E_FAIL : S_OK;
  if (out == nullptr) return E_POINTER;
  SAFEARRAY* sa = GenSAFromDatatype(v, vtVector);
  if (sa == nullptr) return E_FAIL;
  *out = sa;
  return S_OK;
}

// ---- Values a run may use -------------------------------------------------------------------

size_t FirstNonFinite(const float* p, size_t n) {
  // A null pointer is acceptable for an empty block only. The callers rely on n coming back when
  // every value is finite.
  VM_ASSERT(p != nullptr || n == 0);
  return fk::FindNonFinite(p, n);
}

void DeclareNotFinite(const char* source, const char* what, ULONGLONG number, ULONGLONG count) {
  // The position counts from 1, so callers holding a 0-based index must add 1 before they call.
  VM_ASSERT(number >= 1 && number <= count);
  err_Declare(source, ERR_SEV_ERROR, ALGERR_NOT_FINITE, 3, ERR_PARAM_STRING, what, ERR_PARAM_INT,
              static_cast<int>(number), ERR_PARAM_INT, static_cast<int>(count));
}

// Looks at the top record of the error stack alone, so it has to be asked before anything else is
// declared. The callers use it to keep a precise refusal from being followed by a vaguer "missing"
// or "bad data" error.
bool HostValuesRefused() {
  ULONG code = 0;
  void* top = err_IsError();
  return top != nullptr && err_GetCode(top, code) && (code == ALGERR_NOT_FINITE || code == ALGERR_ROW_COUNTS);
}

bool RowsFitX(SAFEARRAY** sa, LONG cols, LONG xRows, const char* what, const char* source) {
  const ULONG count = ElementCount(sa);
  // True here means that no mismatch can be shown, not that the array is good. Non-positive
  // counts, an empty array or a count that does not divide evenly are left to the later conversion
  // to report.
  if (cols <= 0 || xRows <= 0 || count == 0 || count % static_cast<ULONG>(cols) != 0) return true;
  // With 12 elements and 3 columns the array has 4 rows; if X has 5, the error names 4 and 5 and
  // the result is false. With 13 elements the test above has already returned true.
  const ULONG rows = count / static_cast<ULONG>(cols);
  if (rows == static_cast<ULONG>(xRows)) return true;
  err_Declare(source, ERR_SEV_ERROR, ALGERR_ROW_COUNTS, 3, ERR_PARAM_STRING, what, ERR_PARAM_INT, static_cast<int>(rows),
              ERR_PARAM_INT, static_cast<int>(xRows));
  return false;
}

// ---- Caller arrays of the suite's methods --------------------------------------------------

namespace {

// Two paths lead to the result. One-dimensional arrays of a known type other than float go through
// a float record; the rest go to GenDatatypeFromSA. The finite check sits at a different place in
// each, and keepNonFinite must switch off both.
DataType* CallerData(SAFEARRAY* sa, VarType kind, ULONG cols, ULONG rows, bool keepNonFinite) {
  const bool matrix = kind == vtMatrix;
  if (sa != nullptr && (kind == vtVector || (matrix && cols > 0 && rows > 0)) && SafeArrayGetDim(sa) == 1) {
    const VARTYPE vt = ElementType(sa);
    if (vt != VT_R4 && vt != VT_EMPTY) {
      // Numbers of another type are read by their type (a float block would
      // take the bits of a 4-byte integer for a float).
      TagRef* floats = FloatArrayFromSA(sa, matrix ? static_cast<LONG>(cols) : 0, matrix ? static_cast<LONG>(rows) : 0,
                                        keepNonFinite);
      if (floats == nullptr) return nullptr;
      DataType* out = GenDatatypeFromTagRef(floats, kind);
      // The float record is just a stepping stone and is let go whether or not the conversion
      // worked.
      floats->DeleteIfUntagged();
      // A heap error is added only if the conversion has not already declared its own reason.
      if (out == nullptr) algerr::DeclareUnlessPending(kSrcFromSA, ERR_CODE_HEAP_ALLOCATION);
      return out;
    }
  }
  DataType* out = GenDatatypeFromSA(sa, kind, cols, rows);
  // This path has not looked at the values yet, whereas the one above had them checked while the
  // float record was filled.
  if (out != nullptr && !keepNonFinite && !AllFinite(out)) {
    out->Shake();
    return nullptr;
  }
  return out;
}

}  // namespace

DataType* GenDatatypeFromCallerSA(SAFEARRAY* sa, VarType kind, ULONG cols, ULONG rows) {
  return CallerData(sa, kind, cols, rows, false);
}

// Unlike GenDatatypeFromCallerSA, this lets infinities and NaN through, so whoever uses the map
// must expect them. The cast holds because vtVector is the kind requested.
Vector* GenMapFromCallerSA(SAFEARRAY* sa) { return static_cast<Vector*>(CallerData(sa, vtVector, 0, 0, true)); }

SAFEARRAY* ArrayOf(SAFEARRAY** sa) { return sa != nullptr ? *sa : nullptr; }

ULONG ElementCount(SAFEARRAY** sa) {
  if (ArrayOf(sa) == nullptr) return 0;
  const UINT dims = SafeArrayGetDim(*sa);
  if (dims == 0) return 0;
  ULONG count = 1;
  for (UINT d = 1; d <= dims; ++d) {
    // The starting bounds 0 and -1 describe an empty dimension. Bounds are inclusive, so 0 to 4
    // and 1 to 5 both count 5 elements, and an upper bound below the lower one makes the whole
    // array count as empty.
    LONG lower = 0, upper = -1;
    if (FAILED(SafeArrayGetLBound(*sa, d, &lower)) || FAILED(SafeArrayGetUBound(*sa, d, &upper)) || upper < lower)
      return 0;
    count *= static_cast<ULONG>(upper - lower + 1);
  }
  return count;
}

Matrix* MatrixFromArray(SAFEARRAY** sa, LONG cols, LONG rows, const char* what, const char* source) {
  // The outcomes are reported differently: no array is declared missing, a refused value keeps the
  // error it already has, and anything else, including counts of 0 or less, gets the text with the
  // expected size.
  if (ArrayOf(sa) == nullptr) {
    algerr::DeclareMissing(source, what);
    return nullptr;
  }
  Matrix* m = nullptr;
  // The signs must be tested before the casts, since -1 would become 4294967295 as a ULONG.
  if (cols > 0 && rows > 0)
    m = static_cast<Matrix*>(
        GenDatatypeFromCallerSA(*sa, vtMatrix, static_cast<ULONG>(cols), static_cast<ULONG>(rows)));
  if (m == nullptr && !HostValuesRefused()) {
    char text[160];
    std::snprintf(text, sizeof text, "The %s array does not hold a %ld by %ld matrix.", what,
                  static_cast<long>(cols), static_cast<long>(rows));
    algerr::DeclareText(source, text);
  }
  return m;
}

Vector* VectorFromArray(SAFEARRAY** sa, const char* what, const char* source) {
  Vector* v = ArrayOf(sa) != nullptr ? static_cast<Vector*>(GenDatatypeFromCallerSA(*sa, vtVector, 0, 0)) : nullptr;
  // An empty vector is treated like an absent one, so a caller that gets a non-null result can
  // count on at least one element.
  if (v != nullptr && v->Size() == 0) {
    v->Shake();
    v = nullptr;
  }
  // A value that is not finite is the whole reason; the array is not missing.
  if (v == nullptr && !HostValuesRefused()) algerr::DeclareMissing(source, what);
  return v;
}

// The returned record is the caller's to hand on or release; data itself is not released here. The
// type is tested before the cast because the conversion may yield a record that does not hold
// floats.
NVectorFloat* FloatsOf(DataType* data) {
  if (data == nullptr) return nullptr;
  TagRef* t = GenTagRefFromDatatype(data);
  if (t != nullptr && t->GetType() != TAGREF_TYPE_NVECTOR_FLOAT) {
    t->DeleteIfUntagged();
    return nullptr;
  }
  return static_cast<NVectorFloat*>(t);
}

bool SetSlot(FBRegComponent* component, ULONG slot, DataType* data) {
  // No data counts as success and leaves the slot as it is, so optional results can be passed
  // without a test.
  if (data == nullptr) return true;
  NVectorFloat* a = FloatsOf(data);
  if (a == nullptr) return false;
  if (component->SetArray(slot, a)) return true;
  // SetArray refused the record, so it is still ours and must be released here.
  a->DeleteIfUntagged();
  return false;
}

Matrix* ColumnMatrix(Vector* v) {
  if (v == nullptr || v->Size() == 0) return nullptr;
  Matrix* m = new (std::nothrow) Matrix(1, v->Size());
  // The vector becomes one column with a row per element: 3 values give a matrix of 1 column and 3
  // rows. On failure a plain delete is enough, because the matrix has not been handed to anyone
  // yet.
  if (m != nullptr && !m->SetColumn(1, v)) {
    delete m;
    m = nullptr;
  }
  return m;
}

Matrix* MatrixOfRecord(TagRef* array) {
  return array != nullptr ? static_cast<Matrix*>(GenDatatypeFromTagRef(array, vtMatrix)) : nullptr;
}

Vector* VectorOfRecord(TagRef* array) {
  return array != nullptr ? static_cast<Vector*>(GenDatatypeFromTagRef(array, vtVector)) : nullptr;
}

bool RunXFromArrays(SAFEARRAY** X, LONG numXCols, LONG numXRows, SAFEARRAY** columnBitmap, const char* source,
                    numerics::Held<Matrix>* x, numerics::Held<DataBitmap>* bitmap) {
  VM_ASSERT(x != nullptr && bitmap != nullptr);
  x->reset(ArrayOf(X) != nullptr && numXCols > 0 && numXRows > 0
               ? static_cast<Matrix*>(GenDatatypeFromCallerSA(*X, vtMatrix, static_cast<ULONG>(numXCols),
                                                              static_cast<ULONG>(numXRows)))
               : nullptr);
  if (!*x) {
    // If a value was refused, its record already says why and where; the general text is for
    // missing arrays, bad counts and other failures.
    if (!HostValuesRefused()) algerr::DeclareText(source, "Bad X data!");
    return false;
  }
  // An empty or missing bitmap excludes nothing.
  const bool masked = ElementCount(columnBitmap) > 0;
  // On success a null bitmap means that no mask was given, so callers must test it before use. If
  // the bitmap cannot be built, the function returns false with x still holding the converted
  // matrix.
  bitmap->reset(masked ? static_cast<DataBitmap*>(GenDatatypeFromSA(*columnBitmap, vtBitMap, 0, 0)) : nullptr);
  if (masked && !*bitmap) {
    algerr::DeclareText(source, "Bad column bitmap!");
    return false;
  }
  return true;
}
