// Vector: the core's one-dimensional array of 32-bit floats.
//
// A Vector never holds elements itself: it is a view of one column of a
// Matrix, either of a one-column matrix it created and owns (a stand-alone
// vector) or of a column of somebody else's matrix (the column vectors a
// Matrix hands out with GetCol). The elements are one contiguous run of
// floats (Data()), so element i (1-based) is Data()[i - 1].
//
// Conventions:
//  - indices are 1-based; every (start, end) range is inclusive and an end
//    of 0, or an end beyond the size, means the last element (FixEndIndex);
//  - sums, products and variances accumulate in double;
//  - 1e38 (kMissing, a float) marks a missing or unobtainable float result,
//    1e308 (kMissingD) a double one; overflow checks compare a double result
//    with the double value of the float 1e38 (kMissingAsDouble);
//  - a value counts as zero within +-1e-24 (kZeroTolerance); relative tests
//    use the float epsilon (kFloatEps);
//  - failures are declared on the error stack (err_Declare, severity 2):
//    10177 divisor near zero, 10178 result beyond 1e38, 10181 sizes do not
//    match, 10182 index out of range.
//
// Size() is the matrix's visible row count; TrueSize() the allocated one.
// Resize(n) resizes the owning matrix (for a column view: every column).
#pragma once

#include "core/CoreCodes.h"  // the error codes of the numeric core (kErr*)
#include "core/DataType.h"
#include "platwin/types.h"

class Matrix;
class NVectorFloat;

inline constexpr float kMissing = 1e38f;
inline constexpr double kMissingAsDouble = static_cast<double>(1e38f);  // 9.999999680285692e37
inline constexpr double kMissingD = 1e308;
inline constexpr double kZeroTolerance = 1e-24;
inline constexpr float kFloatEps = 1.1920928955078125e-7f;

enum SortOrder : int { soAscending = 0, soDescending = 1 };

// Replace() tests, x being the element:
enum ComparisonType : int {
  ctLess = 0,          // x <  value - tolerance
  ctLessEqual = 1,     // x <= value + tolerance
  ctEqual = 2,         // value - tolerance <= x <= value + tolerance
  ctGreaterEqual = 3,  // x >= value - tolerance
  ctGreater = 4,       // x >  value + tolerance
};

class Vector : public DataType {
 public:
  // Size 0, true size 1 (an owned 1 x 1 store limited to nothing visible).
  Vector();
  // Owns a new 1 x size matrix, zero-filled.
  explicit Vector(ULONG size, ULONG unused = 0);
  // Owns a copy of src's elements.
  explicit Vector(Vector* src);
  // share true: a two-dimensional float store with dimension 0 of 1, used
  // in place; share false: a one-dimensional numeric store whose values are
  // copied (converted). A store that does not meet its mode's conditions
  // gives an empty vector.
  Vector(NVectorFloat* store, bool share);
  // Archive constructor (DT_Instantiator): empty, then Restore(data) when
  // data is not null.
  Vector(const BYTE* kindField, const BYTE* data);
  // Column view (used by Matrix): 1-based column; no reference on m.
  Vector(Matrix* m, ULONG column);
  ~Vector() override;

  // DataType interface.
  bool Validate() override { return true; }
  void Invalidate() override {}
  bool IsValid() override { return true; }
  // Block: size, true size, 1, 0, then true-size floats.
  ULONG GetArchiveSize() override;
  BYTE* Archive(ULONG& size) override;
  using DataType::Archive;
  const BYTE* Restore(const BYTE* block) override;
  static DataType* Instantiate(const BYTE* kindField, const BYTE* data);
  static size_t ArchiveBlockSize(const BYTE* data, size_t available);

  // The matrix this is a column of, and the 0-based column number.
  Matrix* GetMatrix() const { return m_pMatrix; }
  ULONG GetColumn() const { return m_ulColumn; }
  bool OwnsMatrix() const { return m_bOwnsMatrix; }

  // Element access.
  float* Data();              // element 1 (null for an empty store)
  const float* Data() const;
  float Get(ULONG i) const;   // 1e38 when i is 0 or beyond the size
  bool Set(ULONG i, float value);
  bool Set(float value, ULONG start, ULONG end);
  float* ShareRef(ULONG i);
  float operator[](ULONG i) const { return Get(i); }
  ULONG Size() const;
  ULONG SizeOf() const { return Size() * 4; }
  ULONG TrueSize() const;
  ULONG TrueSizeOf() const { return TrueSize() * 4; }
  bool Resize(ULONG n);
  bool LimitSize(ULONG n);
  bool IsActual() const;
  bool Actualize();
  void FixEndIndex(ULONG& end) const;
  // A new one-dimensional NVectorFloat with a copy; null when empty.
  NVectorFloat* GenCopy() const;

  // Copying.
  bool Copy(const float* src, ULONG start, ULONG end);
  bool Copy(NVectorFloat* src);
  bool Copy(Vector* src);
  bool CopyContents(float* dst, ULONG start, ULONG end) const;

  // Arithmetic, in place.
  bool Add(float value, ULONG start = 1, ULONG end = 0);
  bool Add(Vector* b);
  bool Add(Vector* a, Vector* b);
  bool Sub(float value);
  bool Sub(Vector* b);
  bool Sub(Vector* a, Vector* b);
  bool Mul(float value);
  bool Mul(float value, Vector* src);
  bool Mul(Vector* src, float value);
  bool Mul(Vector* b);
  bool Mul(Vector* a, Vector* b);
  // this = m-transposed v (v's size = m's rows; result has m's columns).
  bool Mul(Vector* v, Matrix* m);
  // this = m v (m's columns = v's size; result has m's rows).
  bool Prod(Matrix* m, Vector* v);
  bool Div(float value, float tolerance);
  bool Div(Vector* b, float tolerance);
  bool Div(Vector* a, Vector* b, float tolerance);
  bool Norm2(ULONG start = 1, ULONG end = 0);
  bool Normalize(ULONG start = 1, ULONG end = 0);
  bool RangeScale();
  void Trunc();
  bool ReplaceNAN(float value);
  ULONG Replace(float value, float newValue, ComparisonType type, float tolerance, ULONG start = 1,
                ULONG end = 0);

  // Statistics and search.
  double Sum(ULONG start = 1, ULONG end = 0) const;
  double SumAbs(ULONG start = 1, ULONG end = 0) const;
  double SumOfSquares(ULONG start = 1, ULONG end = 0) const;
  float Mean(ULONG start = 1, ULONG end = 0) const;
  float MeanIgnoreValue(float value) const;
  float Median(bool sortedHint = false) const;
  double Variance(ULONG start = 1, ULONG end = 0) const;
  // 1e308 for an empty range.
  double VariancePop(ULONG start = 1, ULONG end = 0) const;
  double StdDev(ULONG start = 1, ULONG end = 0) const;
  float Mag(ULONG start = 1, ULONG end = 0) const;
  double Prod(ULONG start = 1, ULONG end = 0) const;
  float Product(ULONG start = 1, ULONG end = 0) const;
  double Dot(Vector* b, ULONG start = 1, ULONG end = 0) const;
  float Distance(Vector* b, ULONG start = 1, ULONG end = 0) const;
  float Max(ULONG start = 1, ULONG end = 0) const;
  float Min(ULONG start = 1, ULONG end = 0) const;
  float MaxNoMT(ULONG start = 1, ULONG end = 0) const;
  float MinNoMT(ULONG start = 1, ULONG end = 0) const;
  bool Range(float& min, float& max, ULONG start = 1, ULONG end = 0) const;
  ULONG IndexOfMax(ULONG start = 1, ULONG end = 0) const;
  ULONG IndexOfMin(ULONG start = 1, ULONG end = 0) const;
  bool IsInvariant(float tolerance) const;
  bool Contains(float value, float tolerance) const;
  bool AllNonEmptyValues() const;
  ULONG CountMatching(float value, ULONG start = 1, ULONG end = 0) const;
  ULONG ElCount(float value, ULONG start = 1, ULONG end = 0) const { return CountMatching(value, start, end); }
  ULONG FindFirst(float value, ULONG start = 1, ULONG end = 0, float tolerance = 1e-24f) const;
  Vector* GenIndicesMatching(float value, ULONG start = 1, ULONG end = 0) const;

  // Sorting: stable-order merge sort (see Vector.cpp for the tie rule).
  bool Sort(SortOrder order, ULONG start = 1, ULONG end = 0);
  // idx needs Size() + 1 entries; idx[1..n] receive the former 1-based
  // positions inside the range.
  bool SortPlusIdx(SortOrder order, ULONG* idx, ULONG start = 1, ULONG end = 0);
  bool SortIdx(SortOrder order, ULONG* idx, ULONG start = 1, ULONG end = 0) const;

 private:
  // Fixes end and checks 1 <= start <= end <= Size().
  bool GoodRange(ULONG start, ULONG& end) const;
  // Whether the matrix still has this vector's column.
  bool HasColumn() const;

  bool m_bOwnsMatrix = false;
  Matrix* m_pMatrix = nullptr;
  ULONG m_ulColumn = 0;
};
