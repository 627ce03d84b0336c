// Inner loops of the factor regressions (PLS, PCR and their validations)
// over the raw float store of a data matrix.
//
// X is a column-major block of 32-bit floats: element (row i, column j),
// both 0-based, is x[i + j * ld]; n rows, m columns. Every other operand is
// a double array, and every sum accumulates in double. The loops stream X
// column by column, each column from top to bottom, a few columns at a
// time, so that the reads run at memory speed (walking the rows of a
// column-major store in blocks touches a page per column and is several
// times slower than two streamed passes). A single PLS factor needs two
// passes (X'r, then X w), since each depends on the other's result; the
// products with several vectors serve many factorisations (the passes of a
// cross-validation) with one pass. The instruction set is chosen
// once at run time (AVX2 with FMA when the processor has it, else the
// baseline; AVX-512 for the products with several vectors, which are bound
// by arithmetic rather than memory); the choice changes the rounding of the
// double sums only.
#pragma once

#include <cstddef>

namespace factork {

// Norms and products at or below this magnitude count as zero.
inline constexpr double kZero = 1e-24;
inline bool OutsideZero(double v) { return v > kZero || v < -kZero; }

// a'b of two double vectors of length n, summed in order.
inline double Dot(const double* a, const double* b, size_t n) {
  double s = 0.0;
  for (size_t i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// out[j] = sum over i of X(i, j) v[i], for j < m (X'v).
void ColumnDots(const float* x, size_t ld, size_t n, size_t m, const double* v, double* out);

// z[i] = sum over j of X(i, j) w[j] (X w).
void Product(const float* x, size_t ld, size_t n, size_t m, const double* w, double* z);

// The most vectors the two products below take in one pass over X; more
// are done in several passes.
inline constexpr size_t kMaxLanes = 12;

// H(j, f) = sum over i of X(i, j) R(i, f) for f < k (R n x k, leading
// dimension ldr; H m x k, leading dimension ldh): X'R in one pass over X
// for up to kMaxLanes columns of R.
void MultiColumnDots(const float* x, size_t ld, size_t n, size_t m, const double* r, size_t ldr, size_t k, double* h,
                     size_t ldh);
// Z(i, f) = sum over j of X(i, j) W(j, f) for f < k (W m x k, Z n x k): X W
// in one pass over X for up to kMaxLanes columns of W.
void MultiProduct(const float* x, size_t ld, size_t n, size_t m, const double* w, size_t ldw, size_t k, double* z,
                  size_t ldz);

// T(i, f) = sum over j of X(i, j) P(j, f) for f < k (T n x k with leading
// dimension ldt, P m x k with leading dimension ldp): the rows of X projected
// on k directions (any k; MultiProduct in passes of kMaxLanes).
void RowProjections(const float* x, size_t ld, size_t n, size_t m, const double* p, size_t ldp, size_t k,
                    double* t, size_t ldt);

// Residual sums of squares of every row after 1..k factors:
//   E_a(i, j) = X(i, j) - sum over f < a of T(i, f) P(j, f),
//   rss(i, a - 1) = sum over j of (scale[j] E_a(i, j))^2   (scale null: 1),
// for a = 1..k (rss n x k, leading dimension ldr).
void ResidualSumsOfSquares(const float* x, size_t ld, size_t n, size_t m, const double* t, size_t ldt,
                           const double* p, size_t ldp, size_t k, const float* scale, double* rss, size_t ldr);

// For every column j < m of X: ss[j] = sum over i of X(i, j)^2, and
// C(j, f) = sum over i of T(i, f) X(i, j) for f < k (T n x k floats with
// leading dimension ldt; C m x k with leading dimension ldc). Every sum is a
// plain double sum in row order, each product rounded before it is added (no
// fused multiply-add): the same values, bit for bit, on every instruction set
// and as the loop `for i: s += double(t[i]) * x[i]`. The factors are the
// lanes of the vectors (eight at a time, from a row-by-row copy of T) and
// several columns of X share each loaded row of T, so one pass over X costs
// little more than reading it.
void OrderedCrossProducts(const float* x, size_t ld, size_t n, size_t m, const float* t, size_t ldt, size_t k,
                          double* ss, double* c, size_t ldc);

}  // namespace factork
