// NIPALS factor extraction: power iteration per factor with deflation of X
// in place, a retry from a half-zeroed start vector when the first factor
// converges suspiciously fast, progress and cancellation through the run's
// StateAuthority.
//
// Two roads run the same iteration. The direct one passes over X twice per
// iteration (t = X p, then p = X't). A large table with fewer variables than
// samples instead forms G = X'X once (float blocks of centred and scaled
// columns summed in double, see CrossProduct) and iterates p <- G p with
// the same rounding of p to floats, the same sign rule, normalisation,
// convergence test and iteration cap; each factor deflates G by its own
// rank-2 update, G - g p' - p g' + (p'g) p p' with g = G p, which is exactly
// the cross-product of the deflated X. The scores come at the end from one
// product T = X P, each corrected for the earlier factors' deflation
// (t_k = X p_k - sum over j < k of t_j p_j'p_k), and X is deflated once by
// T P'. An iteration then reads G's packed upper triangle as floats (which
// stays in cache for a few thousand variables) instead of X twice.
//
// When only a few factors of a large table are asked, forming X'X costs far
// more than the factors need: the subspace road first finds b = factors + 10
// orthonormal directions Q (m x b) that hold X's leading right singular
// vectors, from a fixed pseudo-random start by block power steps (X W, then
// X'Y, each orthonormalised: a handful of passes over X of b vectors each),
// and B = (XQ)'(XQ), the b x b image of G. The iteration then runs as on the
// cross-product road with G p replaced by Q B Q'p (the same float rounding
// of p, sign rule, normalisation, convergence test, retry and cap) and B
// deflated by the rank-2 update in Q's coordinates. Its loadings are kept
// only after two checks on X itself: each loading p_k must be a fixed point
// of its factor's iteration on the deflated X (the normalised X_k'X_k p_k
// within 1e-5 of p_k, from one pass X'T over the scores T = X_k p_k that the
// finish computes anyway), and X's energy outside the subspace, |X|^2 -
// trace B, must be below the last factor's eigenvalue, so that no direction
// the subspace missed could lead an iteration on X elsewhere. A table whose
// spectrum is too flat for a small subspace fails them and goes by the
// other roads, from scratch.
//
// An iteration that reaches its cap unsettled (on any road) has found no
// factor: the pair of eigenvalues it cannot tell apart would need hundreds
// of iterations more. The exact road then takes over: the core's SVD of
// the residual (the direct road, from that factor on, the factors before
// it being settled) or of X (the other roads, every factor, X untouched
// until then), its right singular vectors signed as the iteration signs its
// loadings, and the scores, eigenvalues and deflation from them as above.
#include "algorithms/regression/factor/NIPALS.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/AlgBase.h"
#include "algorithms/regression/factor/FactorKernels.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/SVD.h"
#include "core/State.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"

namespace {

constexpr double kTiny = 1e-24;
constexpr float kTinyF = 1e-24f;
// Convergence constants, 4-byte floats widened as the iteration uses them.
constexpr double kConvergenceOffset = static_cast<double>(1e-22f);
constexpr double kConvergenceLimit = static_cast<double>(1e-6f);
constexpr unsigned kMaxIterations = 101;

// A double sum of squares, 1e308 when it is not finite.
double CheckedSS(double s) { return std::isfinite(s) && s < kMissingD ? s : kMissingD; }

double SumOfSquares(const float* p, ULONG n) {
  double s = 0.0;
  for (ULONG i = 0; i < n; ++i) s += static_cast<double>(p[i]) * p[i];
  return CheckedSS(s);
}

// t = X p over the visible block of X (column-major: one axpy per column,
// summed in double).
bool XTimes(const Matrix* X, const float* p, float* t, std::vector<double>& acc) {
  const ULONG cols = X->GetCols(), rows = X->GetRows();
  std::fill(acc.begin(), acc.begin() + rows, 0.0);
  for (ULONG c = 1; c <= cols; ++c) {
    const double w = p[c - 1];
    if (w == 0.0) continue;
    const float* x = X->ColPtr(c);
    for (ULONG r = 0; r < rows; ++r) acc[r] += w * x[r];
  }
  for (ULONG r = 0; r < rows; ++r) {
    if (!std::isfinite(acc[r]) || std::fabs(acc[r]) >= kMissingAsDouble) return false;
    t[r] = static_cast<float>(acc[r]);
  }
  return true;
}

// p = X' t: one double dot product per column of X. Returns the sum of
// squares of the float result (1e308 on overflow) through ss.
bool XTTimes(const Matrix* X, const float* t, float* p, double& ss) {
  const ULONG cols = X->GetCols(), rows = X->GetRows();
  double total = 0.0;
  for (ULONG c = 1; c <= cols; ++c) {
    const float* x = X->ColPtr(c);
    double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    ULONG r = 0;
    for (; r + 4 <= rows; r += 4) {
      a0 += static_cast<double>(x[r]) * t[r];
      a1 += static_cast<double>(x[r + 1]) * t[r + 1];
      a2 += static_cast<double>(x[r + 2]) * t[r + 2];
      a3 += static_cast<double>(x[r + 3]) * t[r + 3];
    }
    for (; r < rows; ++r) a0 += static_cast<double>(x[r]) * t[r];
    const double v = (a0 + a1) + (a2 + a3);
    if (!std::isfinite(v) || std::fabs(v) >= kMissingAsDouble) {
      ss = kMissingD;
      return true;
    }
    p[c - 1] = static_cast<float>(v);
    total += static_cast<double>(p[c - 1]) * p[c - 1];
  }
  ss = CheckedSS(total);
  return true;
}

// One factor's iteration from the all-ones start (its first half zeroed on
// a retry), at most kMaxIterations times: p := product(p), which makes p
// the floats of X'X p and returns their sum of squares (kMissingD when it
// fails); the sign that gives p a non-negative sum; unit length; the
// change from the former p, whose square root below the limit ends the
// iteration. `stop` is asked before each iteration. Returns the count of
// iterations, 0 after a failure or a stop; `converged` tells whether the
// change fell below the limit (false when the cap ended the iteration).
template <class Product, class Stop>
unsigned IterateFactor(float* p, float* start, ULONG m, bool retry, Product product, Stop stop, bool& converged) {
  for (ULONG j = 0; j < m; ++j) start[j] = 1.0f;
  if (retry)
    for (ULONG j = 0; j < m / 2; ++j) start[j] = 0.0f;
  std::memcpy(p, start, sizeof(float) * m);
  unsigned i = 0;
  converged = false;
  do {
    ++i;
    if (stop()) return 0;
    const double ss = product(p);
    if (ss == kMissingD) return 0;
    double sum = 0.0;
    for (ULONG j = 0; j < m; ++j) sum += p[j];
    if (sum < 0.0)
      for (ULONG j = 0; j < m; ++j) p[j] = -p[j];
    const double norm = std::sqrt(ss);
    if (norm > kTiny) {
      for (ULONG j = 0; j < m; ++j) p[j] = static_cast<float>(p[j] / norm);
    } else {
      for (ULONG j = 0; j < m; ++j) p[j] = 0.0f;
    }
    double s = 0.0;
    for (ULONG j = 0; j < m; ++j) {
      const double d = static_cast<double>(start[j]) - p[j];
      s += d * d;
    }
    s = CheckedSS(s);
    if (s != kMissingD) {
      s += kConvergenceOffset;
      std::memcpy(start, p, sizeof(float) * m);
      converged = std::sqrt(s) < kConvergenceLimit;
    }
  } while (!converged && i < kMaxIterations);
  return i;
}

// Factor k's loading into p by IterateFactor, once more from the half-zeroed
// start when the first factor settles in under three iterations (`retry`
// then stays set: the later factors start from that start too); `bump` is
// called before each attempt. False after a failure or a stop; `converged`
// false when the iteration reached its cap without settling.
template <class Product, class Stop, class Bump>
bool FactorLoading(float* p, float* start, ULONG m, ULONG k, bool& retry, bool& converged, Product product, Stop stop,
                   Bump bump) {
  for (;;) {
    bump();
    const unsigned i = IterateFactor(p, start, m, retry, product, stop, converged);
    if (i == 0) return false;
    if (i >= 3 || k != 0 || retry) return true;
    retry = true;
  }
}

// v = the floats of a product q summed in double; their sum of squares,
// kMissingD when an element is not finite or too large.
double RoundProduct(const double* q, float* v, ULONG m) {
  double ss = 0.0;
  for (ULONG j = 0; j < m; ++j) {
    if (!std::isfinite(q[j]) || std::fabs(q[j]) >= kMissingAsDouble) return kMissingD;
    v[j] = static_cast<float>(q[j]);
    ss += static_cast<double>(v[j]) * v[j];
  }
  return CheckedSS(ss);
}

// Column c of V (the loadings of a decomposition) into p, signed as the
// iteration signs its loadings: a non-negative element sum.
void SignedLoading(const Matrix* V, ULONG c, float* p) {
  const ULONG m = V->GetRows();
  const float* v = V->ColPtr(c);
  double sum = 0.0;
  for (ULONG j = 0; j < m; ++j) sum += v[j];
  const float sign = sum < 0.0 ? -1.0f : 1.0f;
  for (ULONG j = 0; j < m; ++j) p[j] = sign * v[j];
}

// Work vectors of doubles sized as given: false when memory runs out.
bool SizeWork(std::initializer_list<std::pair<std::vector<double>*, size_t>> work) {
  try {
    for (const auto& [v, size] : work) v->resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// A new vector of n elements; null when it cannot be made.
Vector* NewVector(ULONG n) {
  Vector* v = new (std::nothrow) Vector(n);
  if (v && v->Size() != n) {
    v->Shake();
    return nullptr;
  }
  if (v) v->AddRef();
  return v;
}

Matrix* NewMatrixHeld(ULONG cols, ULONG rows) {
  Matrix* m = new (std::nothrow) Matrix(cols, rows);
  if (m && (m->GetCols() != cols || m->GetRows() != rows)) {
    m->Shake();
    return nullptr;
  }
  if (m) m->AddRef();
  return m;
}

// --------------------------------------------------- cross-product road

// The road is taken for tables of at least this many cells (smaller ones
// are fast either way) ...
constexpr uint64_t kCrossProductCells = uint64_t{1} << 15;
// ... with at most this many variables (G's packed upper triangle in double
// and in float then takes at most 96 MB) ...
constexpr ULONG kCrossProductMostVariables = 4096;
// ... and at most this many variables per factor: forming G costs about
// n m^2 / 2 multiply-adds at the product kernel's speed, the direct road
// 2 n m per iteration at memory speed, some 30 iterations per factor.
constexpr ULONG kCrossProductVariablesPerFactor = 256;

// G's upper triangle packed by columns: G(i, j), i <= j, at j (j + 1) / 2 + i.
inline size_t Packed(size_t i, size_t j) { return j * (j + 1) / 2 + i; }

bool HasAvx2Fma() {
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return avx2;
}

typedef float VF16 __attribute__((vector_size(64)));
typedef double VD16 __attribute__((vector_size(128)));
typedef float VF8 __attribute__((vector_size(32)));
typedef double VD8 __attribute__((vector_size(64)));
typedef float VF4 __attribute__((vector_size(16)));
typedef double VD4 __attribute__((vector_size(32)));

// X'X in float blocks. Each column is first centred and scaled, xs = (x -
// mean) / scale, as it is packed (so float sums never carry a column's mean
// or size: their rounding stays relative to the centred columns, as the
// direct road's float residuals are), and G comes back from S = xs'xs as
//   G(i, j) = d_i d_j S(i, j) + d_i u_j s_i + d_j u_i s_j + n u_i u_j
// (u the means, d the scales, s the column sums of the packed xs).
//
// The rows go in chunks of kChunkRows; a chunk's columns are packed row by
// row into panels (kMr columns for a tile's rows, kNr for its columns), and
// a register tile of float sums runs over kInnerRows rows at a time before
// it is added into a double tile, which each chunk adds into S. Every
// element of S is thus a chain of double additions of float partial sums
// over runs of kInnerRows consecutive rows whatever the tile shape: the
// AVX-512 and AVX2 kernels (both fused) give the same S; the baseline
// kernel (no fused multiply-add) rounds each product first.
constexpr size_t kChunkRows = 512;
constexpr size_t kInnerRows = 64;

// tile (mr x kCols doubles, column-major, mr = kRowVectors vectors) += sum
// over k < kc of ap[k](rows) bp[k](cols), in float runs of kInnerRows.
template <class V, class VD, int kRowVectors, int kCols>
__attribute__((always_inline)) inline void CrossTile(size_t kc, const float* ap, const float* bp, double* tile) {
  constexpr int kLanes = sizeof(V) / sizeof(float);
  constexpr int kMr = kLanes * kRowVectors;
  for (size_t k0 = 0; k0 < kc; k0 += kInnerRows) {
    const size_t k1 = std::min(kc, k0 + kInnerRows);
    V acc[kRowVectors][kCols];
    for (int j = 0; j < kCols; ++j)
      for (int i = 0; i < kRowVectors; ++i) acc[i][j] = V{} * 0.0f;
    for (size_t k = k0; k < k1; ++k) {
      V a[kRowVectors];
      for (int i = 0; i < kRowVectors; ++i) std::memcpy(&a[i], ap + k * kMr + i * kLanes, sizeof(V));
      for (int j = 0; j < kCols; ++j) {
        const float b = bp[k * kCols + j];
        for (int i = 0; i < kRowVectors; ++i) acc[i][j] += a[i] * b;
      }
    }
    for (int j = 0; j < kCols; ++j)
      for (int i = 0; i < kRowVectors; ++i) {
        VD t;
        double* c = tile + j * kMr + i * kLanes;
        std::memcpy(&t, c, sizeof t);
        t += __builtin_convertvector(acc[i][j], VD);
        std::memcpy(c, &t, sizeof t);
      }
  }
}

__attribute__((target("avx512f"))) void CrossTile512(size_t kc, const float* ap, const float* bp, double* tile) {
  CrossTile<VF16, VD16, 2, 12>(kc, ap, bp, tile);
}
__attribute__((target("avx2,fma"))) void CrossTile256(size_t kc, const float* ap, const float* bp, double* tile) {
  CrossTile<VF8, VD8, 2, 6>(kc, ap, bp, tile);
}
void CrossTile128(size_t kc, const float* ap, const float* bp, double* tile) {
  CrossTile<VF4, VD4, 2, 4>(kc, ap, bp, tile);
}

struct CrossKernel {
  size_t mr, nr;
  void (*tile)(size_t, const float*, const float*, double*);
};

CrossKernel ChooseCrossKernel() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return {32, 12, CrossTile512};
  if (HasAvx2Fma()) return {16, 6, CrossTile256};
  return {8, 4, CrossTile128};
}

// Rows [r0, r0 + kc) of the columns [c0, c0 + w), centred and scaled, into
// one panel row by row (w floats per row, zeros past column m); `sums`,
// when given, receives each column's packed values.
void PackPanel(const float* x, size_t ld, size_t m, size_t r0, size_t kc, size_t c0, size_t w, const double* mean,
               const double* inverse, float* out, double* sums) {
  for (size_t c = 0; c < w; ++c) {
    if (c0 + c >= m) {
      for (size_t k = 0; k < kc; ++k) out[k * w + c] = 0.0f;
      continue;
    }
    const float* col = x + (c0 + c) * ld + r0;
    const double u = mean[c0 + c], f = inverse[c0 + c];
    double s = 0.0;
    for (size_t k = 0; k < kc; ++k) {
      const float v = static_cast<float>((col[k] - u) * f);
      out[k * w + c] = v;
      s += v;
    }
    if (sums != nullptr) sums[c0 + c] += s;
  }
}

// g (packed upper triangle) = X'X for X n x m with leading dimension ld.
// False when cancelled (the authority's state, polled per chunk) or when
// the work buffers cannot be made.
bool CrossProduct(const float* x, size_t ld, size_t n, size_t m, double* g, StateAuthority* authority) {
  static const CrossKernel kernel = ChooseCrossKernel();
  const size_t mr = kernel.mr, nr = kernel.nr;
  const size_t rowPanels = (m + mr - 1) / mr, colPanels = (m + nr - 1) / nr;
  std::vector<float> a, b;
  std::vector<double> tile, mean, scale, inverse, sums;
  try {
    a.resize(rowPanels * mr * kChunkRows);
    b.resize(colPanels * nr * kChunkRows);
    tile.resize(mr * nr);
    mean.resize(m);
    scale.resize(m);
    inverse.resize(m);
    sums.assign(m, 0.0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (size_t c = 0; c < m; ++c) {
    const float* col = x + c * ld;
    double s = 0.0, ss = 0.0;
    for (size_t r = 0; r < n; ++r) {
      s += col[r];
      ss += static_cast<double>(col[r]) * col[r];
    }
    const double u = s / static_cast<double>(n), spread = ss / static_cast<double>(n) - u * u;
    // Any positive scale gives the same G; a constant column keeps 1.
    double d = spread > 1e-6 * (ss / static_cast<double>(n)) ? std::sqrt(spread) : std::sqrt(ss / static_cast<double>(n));
    if (!(d > kTiny) || !std::isfinite(d)) d = 1.0;
    mean[c] = std::isfinite(u) ? u : 0.0;
    scale[c] = d;
    inverse[c] = 1.0 / d;
  }
  std::fill(g, g + Packed(0, m), 0.0);
  for (size_t r0 = 0; r0 < n; r0 += kChunkRows) {
    if (authority != nullptr && authority->GetState() == kStateCancelRequested) return false;
    const size_t kc = std::min(kChunkRows, n - r0);
    for (size_t p = 0; p < rowPanels; ++p)
      PackPanel(x, ld, m, r0, kc, p * mr, mr, mean.data(), inverse.data(), a.data() + p * mr * kc, sums.data());
    for (size_t q = 0; q < colPanels; ++q)
      PackPanel(x, ld, m, r0, kc, q * nr, nr, mean.data(), inverse.data(), b.data() + q * nr * kc, nullptr);
    for (size_t q = 0; q < colPanels; ++q) {
      const size_t j0 = q * nr, jw = std::min(nr, m - j0);
      for (size_t p = 0; p * mr < j0 + jw; ++p) {
        const size_t i0 = p * mr, iw = std::min(mr, m - i0);
        std::fill(tile.begin(), tile.end(), 0.0);
        kernel.tile(kc, a.data() + p * mr * kc, b.data() + q * nr * kc, tile.data());
        for (size_t j = 0; j < jw; ++j) {
          if (j0 + j < i0) continue;
          double* col = g + Packed(i0, j0 + j);
          const double* t = tile.data() + j * mr;
          const size_t rows = std::min(iw, j0 + j + 1 - i0);
          for (size_t i = 0; i < rows; ++i) col[i] += t[i];
        }
      }
    }
  }
  const double rows = static_cast<double>(n);
  for (size_t j = 0; j < m; ++j)
    for (size_t i = 0; i <= j; ++i) {
      double& e = g[Packed(i, j)];
      e = scale[i] * scale[j] * e + scale[i] * mean[j] * sums[i] + scale[j] * mean[i] * sums[j] +
          rows * mean[i] * mean[j];
    }
  return true;
}

// q = G p for G's packed upper triangle (float or double elements), summed
// in double: each column j gives its dot product with p (into q_j) and its
// axpy with p_j (into q_i, i < j). The baseline form takes one column at a
// time; the AVX2 form four, over the rows above them, which they all have.
//
// Column j from row `from` on: its dot product with p, added to s and then
// with the diagonal's term to q_j, and its axpy with p_j into q_i for
// from <= i < j.
template <class T>
inline void SymmetricColumn(const T* col, size_t from, size_t j, const float* p, double s, double* q) {
  const double pj = p[j];
  for (size_t i = from; i < j; ++i) {
    s += static_cast<double>(col[i]) * p[i];
    q[i] += static_cast<double>(col[i]) * pj;
  }
  q[j] += s + static_cast<double>(col[j]) * pj;
}

template <class T>
void SymmetricTimesBase(const T* g, size_t m, const float* p, double* q) {
  std::fill(q, q + m, 0.0);
  for (size_t j = 0; j < m; ++j) SymmetricColumn(g + Packed(0, j), 0, j, p, 0.0, q);
}

__attribute__((target("avx2,fma"), always_inline)) inline __m256d Load4(const float* x) {
  return _mm256_cvtps_pd(_mm_loadu_ps(x));
}
__attribute__((target("avx2,fma"), always_inline)) inline __m256d Load4(const double* x) { return _mm256_loadu_pd(x); }

template <class T>
__attribute__((target("avx2,fma"))) void SymmetricTimesAvx2(const T* g, size_t m, const float* p, double* q) {
  std::fill(q, q + m, 0.0);
  size_t j0 = 0;
  for (; j0 + 4 <= m; j0 += 4) {
    const T* c0 = g + Packed(0, j0);
    const T* c1 = g + Packed(0, j0 + 1);
    const T* c2 = g + Packed(0, j0 + 2);
    const T* c3 = g + Packed(0, j0 + 3);
    const __m256d b0 = _mm256_set1_pd(p[j0]), b1 = _mm256_set1_pd(p[j0 + 1]);
    const __m256d b2 = _mm256_set1_pd(p[j0 + 2]), b3 = _mm256_set1_pd(p[j0 + 3]);
    __m256d d0 = _mm256_setzero_pd(), d1 = d0, d2 = d0, d3 = d0;
    size_t r = 0;
    for (; r + 4 <= j0; r += 4) {
      const __m256d pd = Load4(p + r);
      const __m256d g0 = Load4(c0 + r), g1 = Load4(c1 + r), g2 = Load4(c2 + r), g3 = Load4(c3 + r);
      d0 = _mm256_fmadd_pd(g0, pd, d0);
      d1 = _mm256_fmadd_pd(g1, pd, d1);
      d2 = _mm256_fmadd_pd(g2, pd, d2);
      d3 = _mm256_fmadd_pd(g3, pd, d3);
      const __m256d lo = _mm256_fmadd_pd(g1, b1, _mm256_mul_pd(g0, b0));
      const __m256d hi = _mm256_fmadd_pd(g3, b3, _mm256_mul_pd(g2, b2));
      _mm256_storeu_pd(q + r, _mm256_add_pd(_mm256_loadu_pd(q + r), _mm256_add_pd(lo, hi)));
    }
    const T* col[4] = {c0, c1, c2, c3};
    const __m256d dots[4] = {d0, d1, d2, d3};
    for (size_t c = 0; c < 4; ++c) {
      double lane[4];
      _mm256_storeu_pd(lane, dots[c]);
      SymmetricColumn(col[c], r, j0 + c, p, (lane[0] + lane[1]) + (lane[2] + lane[3]), q);
    }
  }
  for (; j0 < m; ++j0) SymmetricColumn(g + Packed(0, j0), 0, j0, p, 0.0, q);
}

template <class T>
void SymmetricTimesBy(const T* g, size_t m, const float* p, double* q) {
  if (HasAvx2Fma())
    SymmetricTimesAvx2(g, m, p, q);
  else
    SymmetricTimesBase(g, m, p, q);
}

// x -= sum over a < k of t[a] pj[a] (float), elements below 1e-24 in
// magnitude stored as +1e-24; returns the sum of squares of the result.
template <class V, class VD>
__attribute__((always_inline)) inline double DeflateColumn(float* x, size_t n, const float* const* t, const float* pj,
                                                           size_t k) {
  constexpr size_t kLanes = sizeof(V) / sizeof(float);
  const V zero = V{} * 0.0f, tiny = zero + kTinyF;
  VD acc = VD{} * 0.0;
  size_t r = 0;
  for (; r + kLanes <= n; r += kLanes) {
    V v;
    std::memcpy(&v, x + r, sizeof v);
    for (size_t a = 0; a < k; ++a) {
      V ta;
      std::memcpy(&ta, t[a] + r, sizeof ta);
      v -= ta * pj[a];
    }
    const V mag = v < zero ? -v : v;
    v = mag < tiny ? tiny : v;
    std::memcpy(x + r, &v, sizeof v);
    const VD d = __builtin_convertvector(v, VD);
    acc += d * d;
  }
  double s = 0.0;
  for (size_t l = 0; l < kLanes; ++l) s += acc[l];
  for (; r < n; ++r) {
    float v = x[r];
    for (size_t a = 0; a < k; ++a) v -= t[a][r] * pj[a];
    if (std::fabs(v) < kTinyF) v = kTinyF;
    x[r] = v;
    s += static_cast<double>(v) * v;
  }
  return s;
}

__attribute__((target("avx2,fma"))) double DeflateColumnAvx2(float* x, size_t n, const float* const* t,
                                                             const float* pj, size_t k) {
  return DeflateColumn<VF8, VD8>(x, n, t, pj, k);
}
double DeflateColumnBase(float* x, size_t n, const float* const* t, const float* pj, size_t k) {
  return DeflateColumn<VF4, VD4>(x, n, t, pj, k);
}

double DeflateColumnBy(float* x, size_t n, const float* const* t, const float* pj, size_t k) {
  return HasAvx2Fma() ? DeflateColumnAvx2(x, n, t, pj, k) : DeflateColumnBase(x, n, t, pj, k);
}

// ------------------------------------------------------- subspace road

// Directions of the subspace beyond the factors asked, and its power steps.
constexpr ULONG kSubspaceExtra = 10;
constexpr int kSubspacePowerSteps = 2;
// A kept loading's distance from its normalised X_k'X_k p_k is below this.
constexpr double kFixedPointLimit = 1e-5;

ULONG SubspaceSize(ULONG factors, ULONG n, ULONG m) {
  return static_cast<ULONG>(std::min<uint64_t>(uint64_t{factors} + kSubspaceExtra, std::min(n, m)));
}

// A fixed pseudo-random start in [-1, 1) (splitmix64), the same on every
// machine, so a table's factors never depend on the run.
void FillStart(double* w, size_t count) {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (size_t e = 0; e < count; ++e) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    w[e] = static_cast<double>(z >> 11) * (2.0 / 9007199254740992.0) - 1.0;
  }
}

// The b columns of a (rows x b, column-major) made orthonormal by modified
// Gram-Schmidt, twice; a column that vanishes against the earlier ones
// becomes zero (its direction adds nothing to the subspace).
void Orthonormalise(double* a, size_t rows, size_t b) {
  for (size_t c = 0; c < b; ++c) {
    double* col = a + c * rows;
    const double before = std::sqrt(factork::Dot(col, col, rows));
    for (int pass = 0; pass < 2; ++pass)
      for (size_t e = 0; e < c; ++e) {
        const double* q = a + e * rows;
        const double d = factork::Dot(q, col, rows);
        for (size_t r = 0; r < rows; ++r) col[r] -= d * q[r];
      }
    const double norm = std::sqrt(factork::Dot(col, col, rows));
    const double scale = norm > 1e-10 * before && norm > kTiny && std::isfinite(norm) ? 1.0 / norm : 0.0;
    for (size_t r = 0; r < rows; ++r) col[r] *= scale;
  }
}

// H = X'R for R n x k (any k, in passes of the kernel's lanes).
void ColumnDotsOf(const float* x, size_t ld, size_t n, size_t m, const double* r, size_t k, double* h) {
  for (size_t f = 0; f < k; f += factork::kMaxLanes)
    factork::MultiColumnDots(x, ld, n, m, r + f * n, n, std::min(factork::kMaxLanes, k - f), h + f * m, m);
}

}  // namespace

NIPALS::NIPALS(Matrix* X, ULONG factors) : m_ulFactors(factors) { Replace(m_pX, X); }

NIPALS::~NIPALS() {
  Release(m_pX);
  Release(m_pScores);
  Release(m_pLoadings);
  Release(m_pEigenvalues);
  ReleaseWork();
}

void NIPALS::SetStateAuthority(StateAuthority* authority, ULONG step) {
  m_pAuthority = authority;
  m_ulProgressStep = step;
}

void NIPALS::ReleaseWork() {
  Release(m_pT);
  Release(m_pScoreCopy);
  Release(m_pLoadingRows);
  Release(m_pStart);
  Release(m_pP);
}

void NIPALS::BumpProgress() {
  if (m_pAuthority) m_pAuthority->BumpProgress(m_ulProgressStep);
}

bool NIPALS::Cancelled() const { return m_pAuthority != nullptr && m_pAuthority->GetState() == kStateCancelRequested; }

bool NIPALS::Run() {
  if (m_pX == nullptr) {
    err_DeclareCode("NIPALS :: Run", ALGERR_NO_X_DATA);
    return false;
  }
  m_ulVariables = m_pX->GetCols();
  m_ulSamples = m_pX->GetRows();
  Release(m_pScores);
  Release(m_pLoadings);
  Release(m_pEigenvalues);
  ReleaseWork();
  m_pScores = NewMatrixHeld(m_ulFactors, m_ulSamples);
  m_pLoadings = NewMatrixHeld(m_ulFactors, m_ulVariables);
  m_pEigenvalues = NewMatrixHeld(3, m_ulFactors);
  m_pT = NewVector(m_ulSamples);
  m_pScoreCopy = NewMatrixHeld(m_ulFactors, m_ulSamples);
  m_pLoadingRows = NewMatrixHeld(m_ulVariables, m_ulFactors);
  m_pStart = NewVector(m_ulVariables);
  m_pP = NewVector(m_ulVariables);
  if (!m_pScores || !m_pLoadings || !m_pEigenvalues || !m_pT || !m_pScoreCopy || !m_pLoadingRows || !m_pStart ||
      !m_pP) {
    err_DeclareCode("NIPALS :: Run", ERR_CODE_HEAP_ALLOCATION);
    ReleaseWork();
    return false;
  }
  if (m_ulFactors == 0) {
    ReleaseWork();
    return true;
  }
  bool tried = false;
  m_bExact = false;
  m_eRoad = Road::kSubspace;
  bool extracted = UseSubspace() && ExtractBySubspace(tried);
  if (!tried && !m_bExact) {
    // A road that gave way leaves nothing behind for the next.
    for (Matrix* M : {m_pScores, m_pLoadings, m_pEigenvalues}) M->Fill(1, 1, M->GetCols(), M->GetRows(), 0.0f);
    m_eRoad = Road::kCrossProduct;
    extracted = UseCrossProduct() && ExtractByCrossProduct(tried);
  }
  if (!tried && m_bExact) {
    // An iteration that cannot settle within its cap would do so on the
    // direct road neither: every factor comes from the decomposition.
    m_eRoad = Road::kExact;
    extracted = ExtractExactly();
    tried = true;
  }
  if (!tried) {
    m_eRoad = Road::kDirect;
    // The direct road deflates its X in place: a copy of its own when X
    // is to be left as given.
    const numerics::Held<Matrix> given(m_pX);
    if (m_bLeaveX) {
      const numerics::Held<Matrix> copy(new (std::nothrow) Matrix(m_pX));
      if (!copy || copy->GetCols() != m_ulVariables || copy->GetRows() != m_ulSamples) {
        err_DeclareCode("NIPALS :: Run", ERR_CODE_HEAP_ALLOCATION);
        ReleaseWork();
        return false;
      }
      Replace(m_pX, copy.get());
    }
    extracted = Extract();
    Replace(m_pX, given.get());
  }
  if (!extracted) {
    ReleaseWork();
    return false;
  }
  if (!IsConditionOK(m_pEigenvalues->GetCol(1))) {
    err_Declare("NIPALS :: Run", ERR_SEV_ERROR, ALGERR_ILL_CONDITIONED, 1, ERR_PARAM_STRING, "NIPALS :: Run");
    ReleaseWork();
    return false;
  }
  const bool ok = !Cancelled();
  ReleaseWork();
  return ok;
}

bool NIPALS::Extract() {
  const ULONG n = m_ulSamples, m = m_ulVariables;
  VM_ASSERT(m_pT->Size() == n && m_pP->Size() == m && m_pStart->Size() == m);
  std::vector<double> acc;
  if (!SizeWork({{&acc, n}})) return false;
  float* t = m_pT->Data();
  float* p = m_pP->Data();
  float* start = m_pStart->Data();
  if ((n && !t) || (m && (!p || !start))) return false;

  bool retry = false;
  // Once a factor's iteration reaches its cap, the loadings of this and
  // every later factor are the exact ones of the residual X then left:
  // factor k takes column k - from + 1 of `exact`.
  numerics::Held<Matrix> exact;
  ULONG from = 0;
  ULONG k = 0;
  while (k < m_ulFactors) {
    if (exact) {
      BumpProgress();
      if (Cancelled()) return false;
      SignedLoading(exact.get(), k - from + 1, p);
    } else {
      // p := X'(X p); t ends as X p of the last p.
      bool converged = false;
      if (!FactorLoading(
              p, start, m, k, retry, converged,
              [&](float* v) {
                double ss = 0.0;
                return XTimes(m_pX, v, t, acc) && XTTimes(m_pX, t, v, ss) ? ss : kMissingD;
              },
              [&] { return Cancelled(); }, [&] { BumpProgress(); }))
        return false;
      if (!converged) {
        exact.reset(ExactLoadings(m_ulFactors - k));
        if (!exact) return false;
        from = k;
        m_eRoad = Road::kExact;
        SignedLoading(exact.get(), 1, p);
      }
    }
    if (!XTimes(m_pX, p, t, acc) || !Results(k)) return false;

    // Deflation in place, with the residual sum of squares in the same pass.
    double rss = 0.0;
    for (ULONG j = 1; j <= m; ++j) {
      float* x = m_pX->ColPtr(j);
      const float pj = p[j - 1];
      for (ULONG r = 0; r < n; ++r) {
        float v = x[r] - t[r] * pj;
        if (std::fabs(v) < kTinyF) v = kTinyF;
        x[r] = v;
        rss += static_cast<double>(v) * v;
      }
    }
    rss = CheckedSS(rss);
    const double stat = rss == kMissingD ? kMissingAsDouble : std::sqrt(rss) / (static_cast<double>(n) * m);
    if (stat == kMissingAsDouble) return false;
    ++k;
  }
  return true;
}

bool NIPALS::Results(ULONG k) {
  const ULONG n = m_ulSamples, m = m_ulVariables;
  float* t = m_pT->Data();
  float* p = m_pP->Data();
  const double s = SumOfSquares(t, n);
  if (s == kMissingD) return false;
  if (s >= -kTiny && s <= kTiny) {
    err_Declare("NIPALS :: Results", ERR_SEV_ERROR, ALGERR_ILL_CONDITIONED, 1, ERR_PARAM_STRING, "NIPALS :: Results");
    return false;
  }
  m_pEigenvalues->Set(1, k + 1, static_cast<float>(s));
  for (ULONG r = 0; r < n; ++r)
    if (std::fabs(t[r]) < kTinyF) t[r] = kTinyF;
  std::memcpy(m_pScores->ColPtr(k + 1), t, sizeof(float) * n);
  std::memcpy(m_pScoreCopy->ColPtr(k + 1), t, sizeof(float) * n);
  for (ULONG j = 0; j < m; ++j)
    if (std::fabs(p[j]) < kTinyF) p[j] = kTinyF;
  std::memcpy(m_pLoadings->ColPtr(k + 1), p, sizeof(float) * m);
  for (ULONG j = 1; j <= m; ++j) m_pLoadingRows->Set(j, k + 1, p[j - 1]);
  return true;
}

bool NIPALS::UseCrossProduct() const {
  const ULONG n = m_ulSamples, m = m_ulVariables;
  return m >= 2 && m <= n && static_cast<uint64_t>(n) * m >= kCrossProductCells && m <= kCrossProductMostVariables &&
         m <= static_cast<uint64_t>(kCrossProductVariablesPerFactor) * m_ulFactors;
}

// The iteration on G = X'X. `tried` stays false when G cannot be made (no
// memory for it or for the product's buffers): the caller then takes the
// direct road, X untouched.
bool NIPALS::ExtractByCrossProduct(bool& tried) {
  const ULONG n = m_ulSamples, m = m_ulVariables;
  const size_t packed = Packed(0, m);
  std::unique_ptr<double[]> g(new (std::nothrow) double[packed]);
  std::unique_ptr<float[]> gf(new (std::nothrow) float[packed]);
  std::vector<double> q;
  if (!SizeWork({{&q, m}})) return false;
  float* p = m_pP->Data();
  float* start = m_pStart->Data();
  const float* x = m_pX->ColPtr(1);
  if (!g || !gf || !p || !start || !x) return false;
  if (!CrossProduct(x, m_pX->StoreRows(), n, m, g.get(), m_pAuthority)) {
    tried = Cancelled();
    return false;
  }
  tried = true;
  for (size_t e = 0; e < packed; ++e) gf[e] = static_cast<float>(g[e]);

  bool retry = false;
  ULONG k = 0;
  while (k < m_ulFactors) {
    // p := G p (= X't for t = X p), rounded to floats as X't is.
    bool converged = false;
    if (!FactorLoading(
            p, start, m, k, retry, converged,
            [&](float* v) {
              SymmetricTimesBy(gf.get(), m, v, q.data());
              return RoundProduct(q.data(), v, m);
            },
            [&] { return Cancelled(); }, [&] { BumpProgress(); }))
      return false;
    if (!converged) return GiveWayToExact(tried);
    for (ULONG j = 0; j < m; ++j)
      if (std::fabs(p[j]) < kTinyF) p[j] = kTinyF;
    // g = G p in double; p'g is the factor's sum of squared scores.
    SymmetricTimesBy(g.get(), m, p, q.data());
    double lambda = 0.0;
    for (ULONG j = 0; j < m; ++j) lambda += q[j] * p[j];
    if (!std::isfinite(lambda)) return false;
    if (lambda <= kTiny) {
      if (!FinishFromLoadings(k)) return false;
      err_Declare("NIPALS :: Results", ERR_SEV_ERROR, ALGERR_ILL_CONDITIONED, 1, ERR_PARAM_STRING, "NIPALS :: Results");
      return false;
    }
    std::memcpy(m_pLoadings->ColPtr(k + 1), p, sizeof(float) * m);
    // The cross-product of X - t p': G - g p' - p g' + (p'g) p p'.
    double trace = 0.0;
    for (ULONG j = 0; j < m; ++j) {
      double* col = g.get() + Packed(0, j);
      const double pj = p[j], qj = q[j];
      for (ULONG r = 0; r <= j; ++r) col[r] += (lambda * p[r] - q[r]) * pj - p[r] * qj;
      trace += col[j];
    }
    if (!std::isfinite(trace) || trace >= kMissingD) return false;
    ++k;
    if (k < m_ulFactors)
      for (size_t e = 0; e < packed; ++e) gf[e] = static_cast<float>(g[e]);
  }
  return FinishFromLoadings(k);
}

// A road whose iteration reached its cap gives way, X untouched, to the
// exact road.
bool NIPALS::GiveWayToExact(bool& tried) {
  tried = false;
  m_bExact = true;
  return false;
}

// The leading `count` right singular vectors of X as it is now (a new
// matrix, one column per factor, one row per variable), from the core's
// decomposition; null, with the decomposition's error declared, when it
// fails. A table with no more variables than samples takes the leading
// factors alone, which then iterate on X'X (formed once, far cheaper than
// the full decomposition of a tall table); a wide one the cheaper of the two.
Matrix* NIPALS::ExactLoadings(ULONG count) {
  VM_ASSERT(count >= 1 && count <= std::min(m_ulSamples, m_ulVariables));
  SVD svd(m_pX, count, true);
  const bool tall = m_ulVariables <= m_ulSamples;
  if (!(tall ? svd.RunLeading(false) : svd.RunCheapest(false))) return nullptr;
  VM_ASSERT(svd.GetV() != nullptr && svd.GetV()->GetCols() == count);
  Matrix* V = svd.GenV();
  if (V != nullptr && (V->GetCols() != count || V->GetRows() != m_ulVariables)) {
    V->Shake();  // a copy that could not be made whole
    V = nullptr;
  }
  if (V == nullptr) err_DeclareCode("NIPALS :: Run", ERR_CODE_HEAP_ALLOCATION);
  return V;
}

// Every factor from the exact loadings of X: the scores and eigenvalues
// from them as on the cross-product road, then X deflated (unless it is to
// be left as given).
bool NIPALS::ExtractExactly() {
  for (ULONG a = 0; a < m_ulFactors; ++a) BumpProgress();
  if (Cancelled()) return false;
  const numerics::Held<Matrix> V(ExactLoadings(m_ulFactors));
  if (!V) return false;
  for (ULONG a = 1; a <= m_ulFactors; ++a) {
    float* p = m_pLoadings->ColPtr(a);
    SignedLoading(V.get(), a, p);
    for (ULONG j = 0; j < m_ulVariables; ++j)
      if (std::fabs(p[j]) < kTinyF) p[j] = kTinyF;
  }
  return FinishFromLoadings(m_ulFactors);
}

// The scores and eigenvalues of the first k factors, whose loadings are in
// place, from T = X P corrected for the deflation, then X deflated by them
// (unless X is to be left as given).
bool NIPALS::FinishFromLoadings(ULONG k) { return ScoresFromLoadings(k, true) && (m_bLeaveX || DeflateByFactors(k)); }

// The scores t_k = X_k p_k of the deflated X_k = X (I - p_1 p_1')...(I -
// p_(k-1) p_(k-1)'), from T = X P as t_k = X p_k - sum over j < k of t_j
// p_j'p_k, and their sums of squares as the eigenvalues. A score of zero sum
// of squares fails, with error 20030 when `declare`.
bool NIPALS::ScoresFromLoadings(ULONG k, bool declare) {
  if (k == 0) return true;
  const ULONG n = m_ulSamples, m = m_ulVariables;
  VM_ASSERT(k <= m_ulFactors && m_pT->Size() == n);
  std::vector<double> T, Pd;
  if (!SizeWork({{&T, static_cast<size_t>(n) * k}, {&Pd, static_cast<size_t>(m) * k}})) return false;
  const float* x = m_pX->ColPtr(1);
  const size_t ld = m_pX->StoreRows();
  const float* P = m_pLoadings->ColPtr(1);
  const size_t ldp = m_pLoadings->StoreRows();
  for (ULONG a = 0; a < k; ++a)
    for (ULONG j = 0; j < m; ++j) Pd[a * static_cast<size_t>(m) + j] = P[a * ldp + j];
  factork::RowProjections(x, ld, n, m, Pd.data(), m, k, T.data(), n);
  float* t = m_pT->Data();
  for (ULONG a = 0; a < k; ++a) {
    double* col = T.data() + static_cast<size_t>(a) * n;
    for (ULONG b = 0; b < a; ++b) {
      double c = 0.0;
      for (ULONG j = 0; j < m; ++j) c += static_cast<double>(P[b * ldp + j]) * P[a * ldp + j];
      const float* tb = m_pScores->ColPtr(b + 1);
      for (ULONG r = 0; r < n; ++r) col[r] -= tb[r] * c;
    }
    for (ULONG r = 0; r < n; ++r) {
      if (!std::isfinite(col[r]) || std::fabs(col[r]) >= kMissingAsDouble) return false;
      t[r] = static_cast<float>(col[r]);
    }
    const double s = SumOfSquares(t, n);
    if (s == kMissingD) return false;
    if (s <= kTiny) {
      if (declare)
        err_Declare("NIPALS :: Results", ERR_SEV_ERROR, ALGERR_ILL_CONDITIONED, 1, ERR_PARAM_STRING,
                    "NIPALS :: Results");
      return false;
    }
    m_pEigenvalues->Set(1, a + 1, static_cast<float>(s));
    for (ULONG r = 0; r < n; ++r)
      if (std::fabs(t[r]) < kTinyF) t[r] = kTinyF;
    std::memcpy(m_pScores->ColPtr(a + 1), t, sizeof(float) * n);
    std::memcpy(m_pScoreCopy->ColPtr(a + 1), t, sizeof(float) * n);
  }
  return true;
}

// X - T P', tiny elements stored as +1e-24.
bool NIPALS::DeflateByFactors(ULONG k) {
  if (k == 0) return true;
  const ULONG n = m_ulSamples, m = m_ulVariables;
  std::vector<const float*> tcols(k);
  std::vector<float> pj(k);
  float* x = m_pX->ColPtr(1);
  const size_t ld = m_pX->StoreRows();
  const float* P = m_pLoadings->ColPtr(1);
  const size_t ldp = m_pLoadings->StoreRows();
  for (ULONG a = 0; a < k; ++a) tcols[a] = m_pScores->ColPtr(a + 1);
  double rss = 0.0;
  for (ULONG j = 0; j < m; ++j) {
    for (ULONG a = 0; a < k; ++a) pj[a] = P[a * ldp + j];
    rss += DeflateColumnBy(x + j * ld, n, tcols.data(), pj.data(), k);
  }
  return CheckedSS(rss) != kMissingD;
}

// The subspace road pays when its passes over X, some nine of b vectors
// each, cost less than the road it replaces: on a tall table the cross-
// product road, whose X'X costs about n m^2 / 2 multiply-adds at about
// three times the products' speed (so b below m / 40); on a wide table the
// direct road, two passes per iteration, some 30 iterations per factor.
bool NIPALS::UseSubspace() const {
  const ULONG n = m_ulSamples, m = m_ulVariables;
  const uint64_t b = SubspaceSize(m_ulFactors, n, m);
  if (static_cast<uint64_t>(n) * m < kCrossProductCells || 4 * b > std::min(n, m)) return false;
  return !(UseCrossProduct() && 40 * b > m);
}

// The factors in the subspace (see the file's head). `tried` stays false
// when the road gives way to the others (no memory, a loading that fails
// its checks, a factor of no size in the subspace): X is then untouched and
// no message declared. A cancellation sets it.
bool NIPALS::ExtractBySubspace(bool& tried) {
  const ULONG n = m_ulSamples, m = m_ulVariables, K = m_ulFactors;
  const size_t b = SubspaceSize(K, n, m);
  std::vector<double> W, Y, B, c, d, q;
  if (!SizeWork({{&W, static_cast<size_t>(m) * b},
                 {&Y, static_cast<size_t>(n) * b},
                 {&B, b * b},
                 {&c, b},
                 {&d, b},
                 {&q, m}}))
    return false;
  float* p = m_pP->Data();
  float* start = m_pStart->Data();
  const float* x = m_pX->ColPtr(1);
  const size_t ld = m_pX->StoreRows();
  if (!p || !start || !x) return false;
  auto cancelled = [&] {
    tried = Cancelled();
    return tried;
  };

  // Q: from the start W, Y = X W and W = X'Y in turn, each orthonormalised.
  FillStart(W.data(), W.size());
  factork::RowProjections(x, ld, n, m, W.data(), m, b, Y.data(), n);
  Orthonormalise(Y.data(), n, b);
  for (int step = 0; step < kSubspacePowerSteps; ++step) {
    if (cancelled()) return false;
    ColumnDotsOf(x, ld, n, m, Y.data(), b, W.data());
    Orthonormalise(W.data(), m, b);
    factork::RowProjections(x, ld, n, m, W.data(), m, b, Y.data(), n);
    Orthonormalise(Y.data(), n, b);
  }
  if (cancelled()) return false;
  ColumnDotsOf(x, ld, n, m, Y.data(), b, W.data());
  Orthonormalise(W.data(), m, b);
  if (cancelled()) return false;
  // B = (X Q)'(X Q); its trace is X's energy inside the subspace.
  factork::RowProjections(x, ld, n, m, W.data(), m, b, Y.data(), n);
  double inside = 0.0;
  for (size_t f = 0; f < b; ++f)
    for (size_t g = 0; g <= f; ++g) {
      const double v = factork::Dot(Y.data() + f * n, Y.data() + g * n, n);
      B[f * b + g] = B[g * b + f] = v;
      if (f == g) inside += v;
    }
  double total = 0.0;
  for (ULONG j = 0; j < m; ++j) total += SumOfSquares(x + j * ld, n);
  if (!std::isfinite(inside) || !std::isfinite(total) || total >= kMissingD) return false;

  // c = Q'v, d = B c.
  auto project = [&](const float* v) {
    for (size_t f = 0; f < b; ++f) {
      const double* col = W.data() + f * m;
      double s = 0.0;
      for (ULONG j = 0; j < m; ++j) s += col[j] * v[j];
      c[f] = s;
    }
    for (size_t f = 0; f < b; ++f) d[f] = factork::Dot(B.data() + f * b, c.data(), b);
  };
  bool retry = false;
  ULONG k = 0;
  while (k < K) {
    // p := Q B Q'p, rounded to floats as on the other roads.
    bool converged = false;
    if (!FactorLoading(
            p, start, m, k, retry, converged,
            [&](float* v) {
              project(v);
              std::fill(q.begin(), q.end(), 0.0);
              for (size_t f = 0; f < b; ++f) {
                const double* col = W.data() + f * m;
                const double w = d[f];
                for (ULONG j = 0; j < m; ++j) q[j] += col[j] * w;
              }
              return RoundProduct(q.data(), v, m);
            },
            [&] { return cancelled(); }, [&] { BumpProgress(); }))
      return false;
    if (!converged) return GiveWayToExact(tried);
    for (ULONG j = 0; j < m; ++j)
      if (std::fabs(p[j]) < kTinyF) p[j] = kTinyF;
    project(p);
    const double lambda = factork::Dot(c.data(), d.data(), b);
    if (!std::isfinite(lambda) || lambda <= kTiny) return false;
    std::memcpy(m_pLoadings->ColPtr(k + 1), p, sizeof(float) * m);
    // B of X - t p' in Q's coordinates: B - d c' - c d' + (c'd) c c'.
    for (size_t f = 0; f < b; ++f)
      for (size_t g = 0; g < b; ++g) B[f * b + g] += (lambda * c[f] - d[f]) * c[g] - c[f] * d[g];
    ++k;
  }
  if (cancelled() || !ScoresFromLoadings(K, false) || !Certified(K, total - inside)) return false;
  tried = true;
  return m_bLeaveX || DeflateByFactors(K);
}

// The checks of the subspace's K loadings on X (see the file's head), with
// the scores in place: V = X'T gives X_k'X_k p_k = Pi_k' X'X Pi_k p_k =
// Pi_k' X't_k, Pi_k' applied as (I - p_1 p_1') first.
bool NIPALS::Certified(ULONG K, double outside) {
  const ULONG n = m_ulSamples, m = m_ulVariables;
  if (!(outside < m_pEigenvalues->Get(1, K))) return false;
  std::vector<double> T, V, a;
  if (!SizeWork({{&T, static_cast<size_t>(n) * K}, {&V, static_cast<size_t>(m) * K}, {&a, m}})) return false;
  for (ULONG f = 0; f < K; ++f) {
    const float* t = m_pScores->ColPtr(f + 1);
    std::copy(t, t + n, T.begin() + static_cast<size_t>(f) * n);
  }
  ColumnDotsOf(m_pX->ColPtr(1), m_pX->StoreRows(), n, m, T.data(), K, V.data());
  for (ULONG f = 0; f < K; ++f) {
    std::copy(V.begin() + static_cast<size_t>(f) * m, V.begin() + static_cast<size_t>(f + 1) * m, a.begin());
    for (ULONG e = 0; e < f; ++e) {
      const float* pe = m_pLoadings->ColPtr(e + 1);
      double dot = 0.0;
      for (ULONG j = 0; j < m; ++j) dot += pe[j] * a[j];
      for (ULONG j = 0; j < m; ++j) a[j] -= dot * pe[j];
    }
    double sum = 0.0, ss = 0.0;
    for (ULONG j = 0; j < m; ++j) {
      sum += a[j];
      ss += a[j] * a[j];
    }
    if (!(ss > kTiny) || !std::isfinite(ss)) return false;
    const double scale = (sum < 0.0 ? -1.0 : 1.0) / std::sqrt(ss);
    const float* pf = m_pLoadings->ColPtr(f + 1);
    double gap = 0.0;
    for (ULONG j = 0; j < m; ++j) {
      const double e = a[j] * scale - pf[j];
      gap += e * e;
    }
    if (!(std::sqrt(gap) < kFixedPointLimit)) return false;
  }
  return true;
}
