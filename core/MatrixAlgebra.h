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

// Micro-kernel of the products, chosen once from the processor's features.
// The choice never changes a result, only the speed.
enum class GemmKernel { Portable = 0, Avx2 = 1, Avx512 = 2, Auto = 3 };
// Uses `kind` when the processor supports it (else the best one it does;
// Auto: the best) and returns what is now in use. For tests and benchmarks.
GemmKernel SelectGemmKernel(GemmKernel kind);
GemmKernel ActiveGemmKernel();


}  // namespace numerics
