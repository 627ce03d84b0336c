// SVector: a float buffer with a visible size below its allocated (true)
// size. STriMatrix: a lower-triangular store made of one SVector per row.
// TriMatrix: the distance tables of the clustering and nearest-neighbour
// code (pairwise Euclidean distances between samples, closest pair).
//
// SVector invariant: when the array exists it holds TrueSize() floats and
// the visible size (the buffer's count, Size()) is at most TrueSize().
// Base index 1. Archive block, 32-bit little-endian: visible size, then the
// buffer block of the actualized vector (true size, base, grow step, true
// size floats); a block whose visible size exceeds its true size is refused
// by ArchiveBlockSize and cut to the true size by Restore.
//
// STriMatrix: row i (1-based) is an SVector that the matrix holds (one
// reference each, released when the rows are dropped). The row array does
// not grow by indexing (grow step 0); operator[] of a row that does not
// exist declares error 10182 and answers an empty scratch row.
#pragma once

#include "core/Buffer.h"
#include "platwin/types.h"

class Matrix;

class SVector : public Buffer<float> {
 public:
  // No elements, base 1, flag 0.
  SVector();
  // size zeroed elements (visible and true), base 1, flag 1.
  SVector(ULONG size, ULONG grow);
  // A copy of every true element, the visible size, base and grow step;
  // flag 1.
  SVector(const SVector& src);

  // DataType interface.
  bool Validate() override;  // allocates TrueSize() zeroed floats
  ULONG GetArchiveSize() override;
  BYTE* Archive(ULONG& size) override;
  using DataType::Archive;
  const BYTE* Restore(const BYTE* block) override;
  using Buffer<float>::Restore;  // (block, available)
  static size_t ArchiveBlockSize(const BYTE* data, size_t available);
  // The raw visible floats (heap library block, 4 x Size() bytes); null
  // when there are none.
  BYTE* OldArchive(ULONG& size) override;

  // Actualizes, resizes the buffer and takes the new count as true size.
  // The result is the buffer's (true only when the array grew).
  bool Resize(ULONG n);
  // Every true element, the visible and true sizes, the flag.
  bool Copy(const SVector& src);
  // The visible elements only: this becomes an actual vector of src's
  // visible size.
  bool vCopy(const SVector& src);
  SVector& operator=(const SVector& src) {
    Copy(src);
    return *this;
  }
  // Every visible element becomes value.
  SVector& operator=(const float& value);
  // Visible size n; false (nothing changed) above the true size.
  bool LimitSize(ULONG n);
  void Actualize() { m_ulCount = m_ulTrueSize; }
  bool isActual() const { return m_ulCount == m_ulTrueSize; }
  ULONG TrueSize() const { return m_ulTrueSize; }
  ULONG TrueSizeOf() const { return m_ulTrueSize * 4; }
  BYTE GetFlag() const { return m_bFlag; }
  // The array and the visible count; false for a null argument.
  bool GetDataAddress(void** data, long* count);

 protected:
  // Within the true size only the visible size moves; beyond it the vector
  // is actualized and the array grows.
  bool GrowTo(ULONG n) override;
  size_t BlockSizeOf(const BYTE* data, size_t available) const override { return ArchiveBlockSize(data, available); }

 private:
  BYTE m_bFlag = 0;
  ULONG m_ulTrueSize = 0;
};

class STriMatrix : public Buffer<SVector*> {
 public:
  // No rows.
  STriMatrix();
  // Order n: rows 1..n with i elements each (the diagonal included).
  explicit STriMatrix(ULONG n);
  // Copies of the rows.
  STriMatrix(const STriMatrix& src);
  ~STriMatrix() override;

  // Releases the owned rows and drops the row array (order 0).
  void Invalidate() override;

  // Row i (1-based); an empty scratch row and error 10182 when row i does
  // not exist.
  SVector& operator[](ULONG i);
  // Row i, or null.
  SVector* Row(ULONG i) const;
  ULONG GetCols() const { return m_ulCols; }
  // The element count of row i after CheckBounds(i); 0 when that fails or
  // the row is missing.
  ULONG GetRows(ULONG i);
  // Order n with fresh rows: row i gets i - 1 zeroed elements (the strictly
  // lower triangle). False, with no rows left, when memory runs out.
  bool Resize(ULONG n);
  // No rows when src has none; otherwise src's order and a copy of every
  // row (elements, flag and true size).
  bool Copy(const STriMatrix& src);
  STriMatrix& operator=(const STriMatrix& src) {
    Copy(src);
    return *this;
  }
  // n(n + 1) / 2 and (n + Size()) x 4 for order n.
  unsigned long long Size() const;
  unsigned long long SizeOf() const;
  // A block from the C heap holding the data addresses of the n rows, and
  // n - 1; false for a null argument or when out of memory. Free the block
  // with KillDataAddress.
  bool GetDataAddress(float*** rows, long* last);
  static void KillDataAddress(void* block);
  bool OwnsRows() const { return m_bOwnsRows != 0; }

 protected:
  void ReleaseRows();

  ULONG m_ulCols = 0;
  BYTE m_bOwnsRows = 1;
  SVector m_empty;  // answer to a missing row
};

class TriMatrix : public STriMatrix {
 public:
  TriMatrix() = default;
  explicit TriMatrix(ULONG n) : STriMatrix(n) {}

  // Order n = m's row count; element (i, j), j < i, is m.Get(i, j) (column
  // i, row j); the diagonal is not stored. m must be square (error 10181
  // otherwise).
  bool MakeTriFromSquare(Matrix* m);
  // Order n = x's row count (the samples); element (i, j), j < i, is the
  // Euclidean distance between samples j and i over all variables, as
  // Vector::Distance computes it (float differences, double sum).
  bool FastDistance(Matrix* x);
  bool Distance(Matrix* x) { return FastDistance(x); }
  // The cells FastDistance computes, written into caller's storage: for
  // i = 2..n (n = x's row count), rows[i - 1][j - 1] := the distance between
  // samples j and i, j < i (rows[0] is not used). The same floats as
  // FastDistance, bit for bit.
  static void SampleDistances(const Matrix& x, float* const* rows);
  // The smallest element x >= 0 of rows 2..n (among equal minima the last
  // one met); row and col receive its position. 1e38, outputs untouched,
  // when no element qualifies.
  float MinDistance(ULONG& row, ULONG& col);
};
