// Dense kernels behind the matrix products of Matrix (Mul, mTm, mmT, mTa,
// maT) and the singular value decomposition (the holder of
// reference-counted temporaries, numerics::Held, is core/Held.h).
//
// Matrices here are raw column-major arrays addressed through strides, so a
// kernel can read a matrix, its transpose or a float or double store alike.
// Every product accumulates in double, in ascending order of the summation
// index, so a result does not depend on the blocking or on the processor:
// it equals the plain triple loop summed in double (see
// MatrixAlgebraKernels.cpp). Only float and double operands are provided
// (Gemm also mixed).
#pragma once

#include "core/Held.h"

#include <cstddef>
#include <memory>

namespace numerics {

// C(i, j) = sum over k < n of A(i, k) B(k, j) for i < m, j < q, with
//   A(i, k) = a[i * ais + k * aks],  B(k, j) = b[k * bks + j * bjs],
//   C(i, j) = c[i + j * ldc] (overwritten).
// False when the work buffers cannot be allocated (c is then untouched).
// The work buffers (up to a few tens of MB) are kept per thread for the
// next call.
template <class TA, class TB>
bool Gemm(size_t m, size_t n, size_t q, const TA* a, size_t ais, size_t aks, const TB* b, size_t bks, size_t bjs,
          double* c, size_t ldc);

// C = A A-transposed (m x m, symmetric) for A(i, k) = a[i * ais + k * aks],
// k < n: the tiles on and above the diagonal are computed as Gemm computes
// them and mirrored, so C(i, j) and C(j, i) are the same value, equal to
// Gemm's. False when the work buffers cannot be allocated.
template <class T>
bool SymmetricProduct(size_t m, size_t n, const T* a, size_t ais, size_t aks, double* c, size_t ldc);

// The same products handed out a block at a time instead of into one
// double array: `sink` receives each finished block of C as
// block[i + j * ld] = C(i0 + i, j0 + j) for i < rows, j < cols, and may
// stop the product by returning false (the call then returns false too).
// Blocks arrive once each, in no particular order; a sink must not start
// another product (the work buffers are in use). SymmetricBlocks gives
// C = A A-transposed as SymmetricProduct computes it, but only the elements
// with i0 + i <= j0 + j of its blocks are meaningful.
using BlockSink = bool (*)(void* context, size_t i0, size_t j0, size_t rows, size_t cols, const double* block,
                           size_t ld);
template <class TA, class TB>
bool GemmBlocks(size_t m, size_t n, size_t q, const TA* a, size_t ais, size_t aks, const TB* b, size_t bks,
                size_t bjs, BlockSink sink, void* context);
template <class T>
bool SymmetricBlocks(size_t m, size_t n, const T* a, size_t ais, size_t aks, BlockSink sink, void* context);

// A double work array from the platform's process heap, which keeps large
// freed blocks for the next request of about their size: a decomposition
// run after run then does not fault fresh pages in for its work every time.
// Null when the memory cannot be had.
struct FreeDoubles {
  void operator()(double* p) const;
};
using Doubles = std::unique_ptr<double[], FreeDoubles>;
Doubles NewDoubles(size_t count);

// A double m x n matrix A packed once in the layout the product kernel reads,
// for many products A B with the same A (an iteration's operator): Gemm
// through it skips the packing of A that every plain call repeats, and its
// result is Gemm's on the unpacked A, bit for bit.
// The kernel in use when A was packed stays A's.
class PackedLeft {
 public:
  // A(i, k) = a[i * ais + k * aks]. False when the memory cannot be had.
  bool Pack(size_t m, size_t n, const double* a, size_t ais, size_t aks);
  // The symmetric n x n matrix whose upper triangle (i <= k) is
  // a[i + k * lda]: its strict lower triangle is first filled from the
  // upper one (so a must be writable there).
  bool PackSymmetric(size_t n, double* a, size_t lda);
  size_t Rows() const { return m_rows; }
  size_t Cols() const { return m_cols; }
  const double* Data() const { return m_data.get(); }
  const void* Kernel() const { return m_kernel; }

 private:
  Doubles m_data;
  size_t m_rows = 0, m_cols = 0;
  const void* m_kernel = nullptr;
};

// C (m x q, leading dimension ldc) = A B for the packed A (m x n) and
// B(k, j) = b[k * bks + j * bjs], as Gemm computes it.
bool Gemm(const PackedLeft& a, size_t q, const double* b, size_t bks, size_t bjs, double* c, size_t ldc);

// Micro-kernel of the products, chosen once from the processor's features.
// The choice never changes a result, only the speed.
enum class GemmKernel { Portable = 0, Avx2 = 1, Avx512 = 2, Auto = 3 };
// Uses `kind` when the processor supports it (else the best one it does;
// Auto: the best) and returns what is now in use. For tests and benchmarks.
GemmKernel SelectGemmKernel(GemmKernel kind);
GemmKernel ActiveGemmKernel();


}  // namespace numerics
