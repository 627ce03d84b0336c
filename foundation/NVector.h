// NVector: n-dimensional arrays of fixed-size numbers in one contiguous,
// row-major block (NArray.h gives shape, growth, overlays, traversal and the
// storage header). Eleven element types, each a tagged record type:
//
//   code class           element            code class           element
//   1    NVectorChar     int8               7    NVectorInt64    int64
//   2    NVectorUChar    uint8              8    NVectorUInt64   uint64
//   3    NVectorShort    int16              9    NVectorFloat    float
//   4    NVectorUShort   uint16             10   NVectorDouble   double
//   5    NVectorInt      int32              11   NVectorDouble2  double
//   6    NVectorUInt     uint32
//
// Usage (indices 0-based, one per logical dimension):
//
//   NVectorFloat* m = new NVectorFloat(2, cols, rows);  // check for null
//   m->Set(1.5f, c, r);   float v = m->Get(c, r);   float* p = m->Ref(c, r);
//   m->GetHighMark(0);    m->Tag(); ... m->Untag(tag);
//
// Every typed class has Get / Ref / Set / Contains / Count / MinMax / Current
// and Fill / SetFillValue in its element type. Get, Ref and Set grow the
// array when an index is beyond its high mark (not on an overlay or an array
// with views: then 0 / null / false).
//
// Conversions. Get and Set of NVectorUShort, NVectorInt, NVectorFloat and
// NVectorDouble also serve arrays of other types: the static forms GetFrom /
// SetInto take any NArray (including an NStringChar, whose texts are
// converted), and the member forms do the same on whatever array `this`
// really is. Accepted types:
//   NVectorUShort::Get   4; 9 (float truncated to 16 bits)
//   NVectorInt::Get      5; 9 (truncated toward zero); 12 (text, decimal)
//   NVectorInt::Set      5; 9 (as float); 12 (text "%i")
//   NVectorFloat::Get    9; 4, 5 (widened); 10 (clamped to +-1e38); 12 (text)
//   NVectorFloat::Set    9; 5 (truncated toward zero); 10 (widened);
//                        12 (text "%e" when |v| > 999999, else "%f")
//   NVectorDouble::Get   10; 5, 9 (widened); 12 (text); not 11
//   NVectorDouble::Set   10; 5 (truncated toward zero); 9 (clamped to
//                        +-1e38, then narrowed); 12 (text "%.14e" when
//                        |v| > 999999, else "%f")
// Any other type declares error 10156 (severity 2) and gives 0 / false /
// null. Ref always needs the own type. Narrowing to float clamps to
// +-9.999999680285692e37 (the float 1e38, the missing-value mark); narrowing
// to an integer truncates toward zero and saturates at the type's limits
// (NaN gives 0). Texts are parsed and written without any locale.
//
// Stored parts: part 0 is the NArray header followed by the fill value (8
// bytes) and the element size (4 bytes); the data part is the block itself
// (its stored size must equal element count times element size exactly).
#pragma once

#include <concepts>

#include "foundation/NArray.h"
#include "foundation/TagRefTypes.h"

class NVector : public NArray {
 public:
  // numDims with its sizes (null: all 0); data filled with the fill value 0.
  NVector(ULONG type, ULONG elementSize, ULONG numDims, const ULONG* highMarks);
  // Overlay view on a parent of the same element type (NArray.h; `rangeWords`
  // words at `ranges`).
  NVector(NVector* parent, const ULONG* ranges, ULONG rangeWords = kNArrayAllRanges);

  ULONG GetElementSize() const { return m_uElemSize; }
  // SetHighMarks of an array without data whose fill value is 0, except
  // that the new block is not zero-filled: for an array every element of
  // which the caller writes before any is read (a computed result, a
  // scaled copy). Any other array is reshaped as SetHighMarks reshapes it.
  bool ShapeForOverwrite(const ULONG* marks);
  // The own block (null for an overlay or an empty array).
  BYTE* GetData() { return m_pData; }
  const BYTE* GetFillBytes() const { return m_Fill; }

  // Copies shape and elements of `source` (another type code: error 10156,
  // "NVector::Duplicate (NVector * pSrc)"). A copied overlay becomes an
  // array with its own data.
  bool Duplicate(NVector* source);
  // Address of the element (growing when needed); null when it cannot be had.
  void* ElementAt(const ULONG* index, ULONG count, const char* source);
  // The same without growth (null beyond the bounds).
  void* ElementAtNoGrow(const ULONG* index, ULONG count, const char* source);
  // Address of the element at the innermost traversal position.
  void* CurrentElement() const;

  // Every element takes the value (element-size bytes at `value`).
  void FillBytes(const void* value);
  void SetFillBytes(const void* value);
  bool SetValueAt(const void* value, const ULONG* index, ULONG count);
  template <std::integral... I>
  bool SetValue(const void* value, I... index) {
    NARRAY_INDEX_LIST(list, index);
    return SetValueAt(value, list, sizeof...(I));
  }

  // Copies all elements of `source` with its first element at `origin`,
  // overwriting, growing this array where needed. Errors (severity 2,
  // source "NVector::Overlay (NVector * pToCopy, ...)"): another type code
  // 10157, another number of dimensions 10140, either array permuted 10141.
  bool OverlayAt(NVector* source, const ULONG* origin, ULONG count);
  template <std::integral... I>
  bool Overlay(NVector* source, I... origin) {
    NARRAY_INDEX_LIST(list, origin);
    return OverlayAt(source, list, sizeof...(I));
  }
  // Swaps two elements: `a` and `b` are full index lists. An index at or
  // beyond its high mark declares 10158 ("NVector::Swap (unsigned long
  // uIndexA0, ...)").
  bool SwapAt(const ULONG* a, const ULONG* b, ULONG count);
  template <std::integral... I>
  bool Swap(I... ab) {
    NARRAY_INDEX_LIST(list, ab);
    if (sizeof...(I) % 2 != 0) return SwapAt(list, list, sizeof...(I));  // refused: count mismatch
    return SwapAt(list, list + sizeof...(I) / 2, sizeof...(I) / 2);
  }

  // ---- entries and helpers ----
  static bool ReallocateEntry(NArray* self);
  // ReallocateEntry, the new block zero-filled or not (its every element
  // then written by the caller, or copied from the old block).
  static bool Reallocate(NArray* self, bool zeroFill);
  static bool ReallocateForOverwriteEntry(NArray* self);
  static bool DestroyEntry(TagRef* self);
  static ULONG PartSizeEntry(TagRef* self, ULONG part);
  static bool ReadPartEntry(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy);
  static bool WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy);
  static bool FinalizeReadEntry(TagRef* self);
  void* AddressOf(const Location& where) const;
  void FreeData();
  // Duplicate on an array that is not an overlay.
  bool CopyElements(NVector* source);
  ULONG DataBytes() const { return GetNumElements() * m_uElemSize; }

  // ---- fields after the NArray fields ----
  BYTE m_Fill[8];     // the first element-size bytes: one element's value
  BYTE* m_pData;      // element count * element size bytes
  ULONG m_uElemSize;
};

// Name of each element class, for error sources.
template <ULONG Code>
struct NVectorName;

// The shared typed operations of one element type.
template <class T, ULONG Code>
class NVectorTyped : public NVector {
 public:
  using Element = T;
  static constexpr ULONG kType = Code;

  NVectorTyped() : NVector(Code, sizeof(T), 0, nullptr) {}
  template <std::integral N, std::integral... I>
  explicit NVectorTyped(N numDims, I... highMarks) : NVectorTyped(static_cast<ULONG>(numDims), nullptr) {
    NARRAY_INDEX_LIST(list, highMarks);
    SetHighMarksPadded(list, sizeof...(I));
  }
  NVectorTyped(ULONG numDims, const ULONG* highMarks) : NVector(Code, sizeof(T), numDims, highMarks) {}
  // Overlay view on `parent` with one (low, high) pair per dimension.
  NVectorTyped(NVectorTyped* parent, const ULONG* ranges, ULONG rangeWords = kNArrayAllRanges)
      : NVector(parent, ranges, rangeWords) {}

  // Own-type element access (another type: error 10156 and 0 / null / false).
  T GetAt(const ULONG* index, ULONG count);
  T* RefAt(const ULONG* index, ULONG count);
  bool SetAt(T value, const ULONG* index, ULONG count);
  template <std::integral... I>
  T Get(I... index) {
    NARRAY_INDEX_LIST(list, index);
    return GetAt(list, sizeof...(I));
  }
  template <std::integral... I>
  T* Ref(I... index) {
    NARRAY_INDEX_LIST(list, index);
    return RefAt(list, sizeof...(I));
  }
  template <std::integral... I>
  bool Set(T value, I... index) {
    NARRAY_INDEX_LIST(list, index);
    return SetAt(value, list, sizeof...(I));
  }

  // Equality over the own block (an overlay has none: false / 0).
  bool Contains(T value) const;
  ULONG Count(T value) const;
  // Minimum and maximum over all elements; false for an empty array.
  bool MinMax(T& minimum, T& maximum);
  // Element at the innermost traversal position (null without one).
  T* Current() const { return static_cast<T*>(CurrentElement()); }
  void Fill(T value) { FillBytes(&value); }
  void SetFillValue(T value) { SetFillBytes(&value); }
};

// Tolerance comparisons of the floating-point types: value - t <= x <= value + t.
template <class T, ULONG Code>
class NVectorReal : public NVectorTyped<T, Code> {
 public:
  using NVectorTyped<T, Code>::NVectorTyped;
  bool ContainsNear(T value, T tolerance) const;
  ULONG CountNear(T value, T tolerance) const;
};

// A class that converts nothing: constructors of its base, and the copy
// constructor that duplicates `source` (NVector::Duplicate).
#define NVECTOR_PLAIN_CLASS(Name, Base)                 \
  class Name : public Base {                            \
   public:                                              \
    using Base::Base;                                   \
    Name() = default;                                   \
    explicit Name(Name* source) { Duplicate(source); }  \
  }

using NVectorCharBase = NVectorTyped<signed char, TAGREF_TYPE_NVECTOR_CHAR>;
using NVectorUCharBase = NVectorTyped<unsigned char, TAGREF_TYPE_NVECTOR_UCHAR>;
using NVectorShortBase = NVectorTyped<SHORT, TAGREF_TYPE_NVECTOR_SHORT>;
using NVectorUShortBase = NVectorTyped<USHORT, TAGREF_TYPE_NVECTOR_USHORT>;
using NVectorIntBase = NVectorTyped<LONG, TAGREF_TYPE_NVECTOR_INT>;
using NVectorUIntBase = NVectorTyped<ULONG, TAGREF_TYPE_NVECTOR_UINT>;
using NVectorInt64Base = NVectorTyped<LONGLONG, TAGREF_TYPE_NVECTOR_INT64>;
using NVectorUInt64Base = NVectorTyped<ULONGLONG, TAGREF_TYPE_NVECTOR_UINT64>;
using NVectorFloatBase = NVectorReal<float, TAGREF_TYPE_NVECTOR_FLOAT>;
using NVectorDoubleBase = NVectorReal<double, TAGREF_TYPE_NVECTOR_DOUBLE>;
using NVectorDouble2Base = NVectorReal<double, TAGREF_TYPE_NVECTOR_DOUBLE2>;

NVECTOR_PLAIN_CLASS(NVectorChar, NVectorCharBase);
NVECTOR_PLAIN_CLASS(NVectorUChar, NVectorUCharBase);
NVECTOR_PLAIN_CLASS(NVectorShort, NVectorShortBase);
NVECTOR_PLAIN_CLASS(NVectorUInt, NVectorUIntBase);
NVECTOR_PLAIN_CLASS(NVectorInt64, NVectorInt64Base);
NVECTOR_PLAIN_CLASS(NVectorUInt64, NVectorUInt64Base);
NVECTOR_PLAIN_CLASS(NVectorDouble2, NVectorDouble2Base);

#undef NVECTOR_PLAIN_CLASS

// The member forms of the converting getters and setters below work on the
// array `this` really is (the classic way of calling them through a pointer
// of the "wrong" class); the static forms take any NArray.

class NVectorUShort : public NVectorUShortBase {
 public:
  using NVectorUShortBase::NVectorUShortBase;
  NVectorUShort() = default;
  explicit NVectorUShort(NVectorUShort* source) { Duplicate(source); }

  // Types 4 and 9 (float truncated to 16 bits).
  static USHORT GetFrom(NArray* array, const ULONG* index, ULONG count);
  template <std::integral... I>
  USHORT Get(I... index) {
    NARRAY_INDEX_LIST(list, index);
    return GetFrom(this, list, sizeof...(I));
  }
};

class NVectorInt : public NVectorIntBase {
 public:
  using NVectorIntBase::NVectorIntBase;
  NVectorInt() = default;
  // `source` must be an NVectorInt; otherwise this object's type code becomes
  // 0 and error 10156 ("NVectorInt::NVectorInt (NVectorInt *)") is declared.
  explicit NVectorInt(NVectorInt* source);

  // Types 5, 9 (truncated toward zero) and 12 (decimal text).
  static LONG GetFrom(NArray* array, const ULONG* index, ULONG count);
  // Types 5, 9 (as float) and 12 (text "%i").
  static bool SetInto(NArray* array, LONG value, const ULONG* index, ULONG count);
  // Own type only.
  static LONG* RefIn(NArray* array, const ULONG* index, ULONG count);
  template <std::integral... I>
  LONG Get(I... index) {
    NARRAY_INDEX_LIST(list, index);
    return GetFrom(this, list, sizeof...(I));
  }
  template <std::integral... I>
  bool Set(LONG value, I... index) {
    NARRAY_INDEX_LIST(list, index);
    return SetInto(this, value, list, sizeof...(I));
  }
  template <std::integral... I>
  LONG* Ref(I... index) {
    NARRAY_INDEX_LIST(list, index);
    return RefIn(this, list, sizeof...(I));
  }

  // Negates the element; -2147483648 stays unchanged and gives false. On an
  // array of another type nothing changes and error 10156 is declared.
  bool FlipSignAt(const ULONG* index, ULONG count);
  template <std::integral... I>
  bool FlipSign(I... index) {
    NARRAY_INDEX_LIST(list, index);
    return FlipSignAt(list, sizeof...(I));
  }
  // Number of elements above 0 of a one-dimensional array; 0xFFFFFFFF for
  // other arrays.
  ULONG CountPositive();
  // Writes the values as text to `path` (at most maxCount when not 0).
  bool Report(const char* path, ULONG maxCount);
};

class NVectorFloat : public NVectorFloatBase {
 public:
  using NVectorFloatBase::NVectorFloatBase;
  NVectorFloat() = default;
  // Mode 1 duplicates `source`; mode 2 makes an overlay view with one (low,
  // high) pair per dimension (null ranges: the whole source). A source of
  // another type declares 10156 and makes this object's type code 0;
  // another mode declares 10191 (source "NVectorFloat::NVectorFloat
  // (NVectorFloat *, unsigned long, ...)") and leaves an empty array.
  // `rangeWords` is the number of words at `ranges`; pairs left out cover
  // their whole dimension (NArray.h).
  NVectorFloat(NVectorFloat* source, ULONG mode, const ULONG* ranges, ULONG rangeWords = kNArrayAllRanges);
  template <std::integral... I>
  NVectorFloat(NVectorFloat* source, ULONG mode, I... ranges)
      : NVectorFloat(source, mode, MakeList(ranges...).data, static_cast<ULONG>(sizeof...(I))) {}

  // Types 9, 4, 5 (widened), 10 (clamped to +-1e38) and 12 (text).
  static float GetFrom(NArray* array, const ULONG* index, ULONG count);
  // Types 9, 5 (truncated toward zero), 10 (widened) and 12 (text).
  static bool SetInto(NArray* array, float value, const ULONG* index, ULONG count);
  // Own type only.
  static float* RefIn(NArray* array, const ULONG* index, ULONG count);
  template <std::integral... I>
  float Get(I... index) {
    NARRAY_INDEX_LIST(list, index);
    return GetFrom(this, list, sizeof...(I));
  }
  template <std::integral... I>
  bool Set(float value, I... index) {
    NARRAY_INDEX_LIST(list, index);
    return SetInto(this, value, list, sizeof...(I));
  }
  template <std::integral... I>
  float* Ref(I... index) {
    NARRAY_INDEX_LIST(list, index);
    return RefIn(this, list, sizeof...(I));
  }

  // Every NaN element becomes `value`; true when any was replaced.
  bool ReplaceNaN(float value);
  // From the innermost traversal position onward, the first element within
  // value +- tolerance (the traversal stops there); null without traversal
  // or when none.
  float* FindNear(float value, float tolerance);
  // Whether an element of the sub-array selected by `fixed` (one entry per
  // dimension, kNArrayFreeIndex for a free one) lies within value +- tolerance.
  bool ContainsNearAtList(float value, float tolerance, const ULONG* fixed, ULONG count);
  template <std::integral... I>
  bool ContainsNearAt(float value, float tolerance, I... fixed) {
    NARRAY_INDEX_LIST(list, fixed);
    return ContainsNearAtList(value, tolerance, list, sizeof...(I));
  }

 private:
  template <class... I>
  struct List {
    ULONG data[sizeof...(I) + 1];
  };
  template <class... I>
  static List<I...> MakeList(I... v) {
    return List<I...>{{static_cast<ULONG>(v)..., 0u}};
  }
};

class NVectorDouble : public NVectorDoubleBase {
 public:
  using NVectorDoubleBase::NVectorDoubleBase;
  NVectorDouble() = default;
  explicit NVectorDouble(NVectorDouble* source) { Duplicate(source); }

  // Types 10, 5, 9 (widened) and 12 (text); not 11.
  static double GetFrom(NArray* array, const ULONG* index, ULONG count);
  // Types 10, 5 (truncated toward zero), 9 (clamped to +-1e38, narrowed) and
  // 12 (text).
  static bool SetInto(NArray* array, double value, const ULONG* index, ULONG count);
  // Own type only.
  static double* RefIn(NArray* array, const ULONG* index, ULONG count);
  template <std::integral... I>
  double Get(I... index) {
    NARRAY_INDEX_LIST(list, index);
    return GetFrom(this, list, sizeof...(I));
  }
  template <std::integral... I>
  bool Set(double value, I... index) {
    NARRAY_INDEX_LIST(list, index);
    return SetInto(this, value, list, sizeof...(I));
  }
  template <std::integral... I>
  double* Ref(I... index) {
    NARRAY_INDEX_LIST(list, index);
    return RefIn(this, list, sizeof...(I));
  }
};

// Shared number conversions of the containers (no locale is consulted).
namespace nconv {
// The missing-value / out-of-range mark as a float, and as a double.
inline constexpr float kFloatLimit = 1e38f;
inline constexpr double kFloatLimitAsDouble = static_cast<double>(1e38f);  // 9.999999680285692e37
// double -> float, clamped to +-kFloatLimit (NaN stays NaN).
float NarrowToFloat(double value);
// Truncation toward zero, saturating at the limits of the target (NaN: 0).
LONG TruncToInt32(double value);
LONGLONG TruncToInt64(double value);
// Decimal text as atoi / atof read it (leading blanks, sign, digits; for
// reals also exponent, "inf", "nan" and hexadecimal "0x1.8p1"); 0 for no
// number; integers saturate, reals beyond the double range give +-HUGE_VAL
// and those below it 0.
LONGLONG ParseInteger(const char* text);
double ParseReal(const char* text);
// Number texts: "%i"; "%e" / "%f" by magnitude for floats; "%.14e" / "%f"
// for doubles. `size` bytes at `out` (at least 32 needed); false when the
// text does not fit.
bool FormatInt(LONG value, char* out, ULONG size);
bool FormatFloat(float value, char* out, ULONG size);
bool FormatDouble(double value, char* out, ULONG size);
}  // namespace nconv
