// Matrix: the core's two-dimensional array of 32-bit floats.
//
// Column-first throughout: built as Matrix(cols, rows), read with
// Get(col, row), 1-based indices. The elements live in a tagged float store
// (NVectorFloat) whose dimension 0 is the column and dimension 1 the row, so
// every column is one contiguous run of floats: ColPtr(c)[r - 1] is element
// (c, r) and consecutive columns are StoreRows() floats apart. The matrix
// hands out one column Vector per column (GetCol), a view working directly
// on those floats.
//
// The visible counts (GetCols, GetRows) may be lower than the store's
// allocated dimensions (LimitColumns, LimitRows); IsActual is true when they
// are equal. The conventions of Vector.h apply (1e38 / 1e308 markers, double
// accumulation, error codes 10177..10182 declared with severity 2).
//
// Archive block: cols, rows (32-bit little-endian), then each visible
// column's first rows floats.
//
// Matrix algebra members (Mul(Matrix*, Matrix*), mTm, mmT, mTa, maT,
// RowMul(Vector*, Vector*), RowMulNoT, Invert, Distance, GenEigVals, ColCov)
// are declared here and implemented in core/MatrixAlgebra.cpp.
#pragma once

#include <algorithm>
#include <type_traits>
#include <vector>

#include "core/DataType.h"
#include "core/Vector.h"
#include "platwin/types.h"

class NVectorFloat;

class Matrix : public DataType {
 public:
  // makeColumns true: a 0 x 0 store with column vectors; false: a 1 x 1
  // store limited to 0 x 0 visible, without column vectors (the store of a
  // stand-alone empty Vector).
  explicit Matrix(bool makeColumns = true);
  // A zero-filled store of that shape.
  Matrix(ULONG cols, ULONG rows, bool makeColumns = true);
  // A new matrix (reference count 0) with column vectors over a store of
  // that shape that is not zero-filled, for a caller that writes every
  // element before any is read; null when the store cannot be made.
  static Matrix* GenForOverwrite(ULONG cols, ULONG rows);
  // share true: uses and tags that very store (a permuted store is copied
  // instead, since columns must stay contiguous); false: copies it.
  Matrix(NVectorFloat* store, bool share, bool makeColumns = true);
  // A copy (visible block) with column vectors.
  explicit Matrix(Matrix* src);
  // Archive constructor: empty store, column vectors, Restore(data).
  explicit Matrix(const BYTE* data);
  // Concatenates `count` two-dimensional stores side by side (the row count
  // of the first; stores that are null, not two-dimensional, of another row
  // count or without columns are skipped), with column vectors:
  // Matrix(2, storeA, storeB). Stores past the ones given are not read.
  template <class... More>
  Matrix(ULONG count, NVectorFloat* first, More*... more) : Matrix(true) {
    static_assert((std::is_convertible_v<More*, NVectorFloat*> && ...), "stores must be NVectorFloat*");
    NVectorFloat* stores[] = {first, more...};
    AppendStores(std::min<ULONG>(count, static_cast<ULONG>(1 + sizeof...(More))), stores);
  }
  // The same from an array of `count` stores. A new matrix, count 0.
  static Matrix* Concat(ULONG count, NVectorFloat* const* stores);
  ~Matrix() override;

  // DataType interface.
  bool Validate() override { return true; }
  void Invalidate() override {}
  bool IsValid() override { return true; }
  ULONG GetArchiveSize() override;
  BYTE* Archive(ULONG& size) override;
  using DataType::Archive;
  const BYTE* Restore(const BYTE* block) override;
  static DataType* Instantiate(const BYTE* kindField, const BYTE* data);
  static size_t ArchiveBlockSize(const BYTE* data, size_t available);

  // Raw column access for fast loops.
  float* ColPtr(ULONG col);  // 1-based; null beyond the store's columns
  const float* ColPtr(ULONG col) const;
  ULONG StoreCols() const;   // allocated columns
  ULONG StoreRows() const;   // allocated rows = distance between columns

  // Element access.
  float Get(ULONG col, ULONG row) const;  // 1e38 outside the visible block
  bool Set(ULONG col, ULONG row, float value);
  void Set(float value);                  // every stored element
  float* ShareRef(ULONG col, ULONG row);
  NVectorFloat* ShareData() const { return m_pStore; }
  // The i-th column vector (1-based), not referenced; null when the matrix
  // has no column vectors or i lies beyond them. A column's vector is made
  // when it is first asked for, so a matrix whose columns are only reached
  // through ColPtr (a one-sample row of thousands of variables, say) is one
  // block and no object per column.
  Vector* GetCol(ULONG i) const {
    if (i < 1 || i > m_cols.size()) return nullptr;
    return m_cols[i - 1] != nullptr ? m_cols[i - 1] : MakeColumn(i);
  }
  NVectorFloat* GenCopy() const;
  Vector* GenRow(ULONG row) const;
  void DefaultFill(float value);
  bool ReplaceNAN(float value);
  bool Contains(float value, float tolerance) const;

  // Shape.
  ULONG GetCols() const { return m_ulCols; }
  ULONG GetRows() const { return m_ulRows; }
  ULONG Size() const { return m_ulCols * m_ulRows; }
  ULONG TrueSize() const { return StoreCols() * StoreRows(); }
  bool IsActual() const;
  bool Actualize();
  bool Resize(ULONG cols, ULONG rows);
  bool Limit(ULONG cols, ULONG rows);
  bool LimitColumns(ULONG n);
  bool LimitRows(ULONG n);
  void FixRowEndIndex(ULONG& end) const;
  bool Copy(Matrix* src, bool transpose = false);
  bool Copy(NVectorFloat* src, bool transpose = false);
  bool Transpose();
  Matrix* GenTrueTranspose() const;
  Matrix* GenSplit(ULONG k);
  bool Ident(ULONG cols, ULONG rows);
  bool Fill(ULONG c1, ULONG r1, ULONG c2, ULONG r2, float value);
  bool FillCol(ULONG col, float value);
  bool FillRow(ULONG row, float value);
  bool SetColumn(ULONG col, Vector* v, ULONG startRow = 1);
  bool SetRow(ULONG row, Vector* v, ULONG startCol = 1);
  bool AppendCols(Matrix* src, ULONG n = 0);
  bool InsertColumn(Vector* v, ULONG pos);
  bool InsertColumns(Matrix* src, ULONG pos);
  bool InsertRows(Matrix* src, ULONG pos);
  bool DeleteColumns(ULONG first, ULONG n);
  bool DeleteRows(ULONG first, ULONG n);
  bool CopyColumns(Matrix* src, ULONG first, ULONG last, ULONG dest);
  bool CopyRows(Matrix* src, ULONG first, ULONG last, ULONG dest);
  bool SwapColumns(ULONG i, ULONG j);
  bool SwapRows(ULONG i, ULONG j);
  bool ShiftColumns(ULONG first, ULONG last, int shift);
  bool MoveColumns(ULONG first, ULONG last, ULONG dest);
  bool SlideColumns(int shift);
  bool PadWithColumns(ULONG before, ULONG after);
  bool TrimColumns(ULONG front, ULONG back);
  bool Overlay(Matrix* src, ULONG col, ULONG row);
  bool Overlay(NVectorFloat* src, ULONG col, ULONG row);

  // Column statistics (result vectors are resized to the column count).
  double ColSum(ULONG col, ULONG start = 1, ULONG end = 0) const;
  double ColSumOfSquares(ULONG col, ULONG start = 1, ULONG end = 0) const;
  float ColMean(ULONG col, ULONG start = 1, ULONG end = 0) const;
  bool ColSums(Vector* v) const;
  bool ColSumSquares(Vector* v) const;
  bool ColMean(Vector* v) const;
  bool ColMaxs(Vector* v) const;
  bool ColMins(Vector* v) const;
  bool ColRanges(Vector* v) const;
  bool ColVariance(Vector* v) const;
  bool ColStdDev(Vector* v) const;
  bool ColStdDevRoot(Vector* v) const;
  bool ColAllNonEmptyValues(ULONG col) const;
  bool RowAllNonEmptyValues(ULONG row) const;
  bool RowSums(Vector* v) const;
  double RowSumSquare(ULONG row) const;
  bool RowSumSquares(Vector* v) const;
  float RowMag(ULONG row) const;
  float Mean() const;
  float MaxNoMT() const;
  float MinNoMT() const;
  bool RangeNoMT(float* min, float* max) const;
  ULONG MaxColIndex() const;
  bool IsInvariant(float tolerance) const;
  float SumOfSquares() const;
  double SumOfSquaresD() const;
  double TotalSumElemMult(Matrix* b) const;

  // Scaling and element-wise arithmetic.
  bool ColAdd(float value, ULONG col, ULONG start = 1, ULONG end = 0);
  bool ColAdd(Vector* v, ULONG start = 1, ULONG end = 0);
  bool ColMeanCenter(Vector* means = nullptr, Matrix* src = nullptr);
  bool InvColMeanCenter(Vector* means);
  bool ColRngScale(Vector* offset, Vector* factor);
  bool ColRngScale(Matrix* src, Vector* offset, Vector* factor);
  bool InvColRngScale(Vector* offset, Vector* factor);
  bool ColVarNorm(Vector* sd);
  bool InvColVarNorm(Vector* sd);
  bool ColNorm2();
  bool TotalRangeScale();
  bool Add(Matrix* b);
  bool Sub(float value);
  bool Sub(Matrix* b);
  bool Sub(Matrix* a, Matrix* b);
  bool SubCol(ULONG col, Vector* v);
  bool Div(float value, float tolerance);
  bool RowMul(ULONG row, float value);
  bool RowDiv(ULONG row, float value);
  bool RowLog10(ULONG row);

  // ---- Matrix algebra: implemented in core/MatrixAlgebra.cpp ----
  bool Mul(Matrix* a, Matrix* b);
  bool mTm(Matrix* m);
  bool mmT(Matrix* m);
  bool mTa(Matrix* a, Matrix* b);
  bool maT(Matrix* a, Matrix* b);
  bool RowMul(Vector* v, Vector* out);
  bool RowMulNoT(Vector* v, Vector* out);
  bool Invert();
  bool Distance(Matrix* a, Matrix* b);
  Vector* GenEigVals(ULONG n);
  bool ColCov();
  bool ColCov(Matrix* src);

 private:
  bool InitStore(ULONG cols, ULONG rows);
  void AppendStores(ULONG count, NVectorFloat* const* stores);
  bool BuildColumns(ULONG from, ULONG to);
  Vector* MakeColumn(ULONG i) const;
  void ReleaseColumns(ULONG from);
  bool CopyStore(NVectorFloat* src, bool transpose);
  bool GoodRows(ULONG start, ULONG& end) const;

  NVectorFloat* m_pStore = nullptr;
  ULONG m_ulStoreTag = 0;
  // One slot per store column when the matrix has column vectors; a slot
  // stays null until its column's vector is first asked for (GetCol).
  mutable std::vector<Vector*> m_cols;
  bool m_bColsBuilt = false;
  ULONG m_ulCols = 0;
  ULONG m_ulRows = 0;
};
