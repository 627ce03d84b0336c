// SVD: singular value decomposition of a data matrix (Householder
// bidiagonalisation and implicitly shifted QR) in double precision.
#include "core/SVD.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

#include "core/CoreCodes.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/Statistics.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"

using numerics::Held;

namespace {

constexpr double kTiny = 1e-24;
constexpr double kConditionLimit = 1e12;

// ---- Vector kernels ------------------------------------------------------------
// Each kernel is compiled twice, for AVX2 and for the baseline processor, and
// the faster one is picked at load time. Both run the same operations in
// the same order (no fused multiply-add), so the choice never changes a
// result. Sums run in four interleaved partial sums.

#define SVD_KERNEL __attribute__((target_clones("avx2", "default")))

typedef double v4d __attribute__((vector_size(32)));

// Unaligned loads and stores; references, not vector values, cross these
// helpers so that the baseline build passes no AVX vector by value.
#define SVD_INLINE __attribute__((always_inline)) inline
SVD_INLINE void Load(v4d& v, const double* p) { std::memcpy(&v, p, sizeof v); }
SVD_INLINE void Store(double* p, const v4d& v) { std::memcpy(p, &v, sizeof v); }
SVD_INLINE double Total(const v4d& acc) { return (acc[0] + acc[1]) + (acc[2] + acc[3]); }

// Sum of x[i] y[i].
SVD_KERNEL double Dot(const double* x, const double* y, size_t n) {
  v4d acc = {0.0, 0.0, 0.0, 0.0};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    v4d a, b;
    Load(a, x + i);
    Load(b, y + i);
    acc += a * b;
  }
  double s = Total(acc);
  for (; i < n; ++i) s += x[i] * y[i];
  return s;
}

// y += f x
SVD_KERNEL void Axpy(double* y, double f, const double* x, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    v4d yi, xi;
    Load(yi, y + i);
    Load(xi, x + i);
    yi += f * xi;
    Store(y + i, yi);
  }
  for (; i < n; ++i) y[i] += f * x[i];
}

// A plane rotation of two columns.
struct Rotation {
  uint32_t x, y;  // (x, y) <- (x c + y s, y c - x s)
  double c, s;
};

// Applies a sequence of rotations to the columns of a matrix (rows x
// columns, column-major), a band of rows at a time, so that the band stays
// in cache for the whole sequence. Every element sees the same operations
// as when each rotation sweeps whole columns.
SVD_KERNEL void ApplyRotations(double* a, size_t rows, const Rotation* ops, size_t count) {
  constexpr size_t kBand = 128;
  for (size_t r0 = 0; r0 < rows; r0 += kBand) {
    const size_t rb = std::min(kBand, rows - r0);
    for (size_t k = 0; k < count; ++k) {
      double* x = a + ops[k].x * rows + r0;
      double* y = a + ops[k].y * rows + r0;
      const double c = ops[k].c, s = ops[k].s;
      size_t i = 0;
      for (; i + 4 <= rb; i += 4) {
        v4d xi, yi;
        Load(xi, x + i);
        Load(yi, y + i);
        const v4d xr = xi * c + yi * s, yr = yi * c - xi * s;
        Store(x + i, xr);
        Store(y + i, yr);
      }
      for (; i < rb; ++i) {
        const double xi = x[i], yi = y[i];
        x[i] = xi * c + yi * s;
        y[i] = yi * c - xi * s;
      }
    }
  }
}

// Rotations of one matrix, recorded while the bidiagonal matrix is
// diagonalised (they depend on the bidiagonal values only) and applied in
// batches by ApplyRotations.
class RotationLog {
 public:
  RotationLog(double* a, size_t rows) : m_a(a), m_rows(rows), m_ops(new (std::nothrow) Rotation[kCapacity]) {}
  bool Ok() const { return m_ops != nullptr; }
  void Add(size_t x, size_t y, double c, double s) {
    m_ops[m_count++] = Rotation{static_cast<uint32_t>(x), static_cast<uint32_t>(y), c, s};
    if (m_count == kCapacity) Flush();
  }
  void Flush() {
    ApplyRotations(m_a, m_rows, m_ops.get(), m_count);
    m_count = 0;
  }

 private:
  static constexpr size_t kCapacity = size_t{1} << 17;
  double* m_a;
  size_t m_rows;
  std::unique_ptr<Rotation[]> m_ops;
  size_t m_count = 0;
};

// ---- Decomposition -------------------------------------------------------------

// Overflow-safe sqrt(a^2 + b^2).
double Pythag(double a, double b) {
  const double aa = std::fabs(a), ab = std::fabs(b);
  const double big = std::max(aa, ab), small = std::min(aa, ab);
  if (big == 0.0) return 0.0;
  const double r = small / big;
  return big * std::sqrt(1.0 + r * r);
}

bool SignificantlyGreater(double a, double b) {
  return a > std::max(std::fabs(a), std::fabs(b)) * 1.1920928955078125e-6 + b;
}

// Sum of |x| over n values `stride` apart.
double AbsSum(const double* x, size_t n, size_t stride) {
  double sum = 0.0;
  for (size_t k = 0; k < n; ++k) sum += std::fabs(x[k * stride]);
  return sum;
}

// Turns x (n values `stride` apart, scale = AbsSum of them, above 1e-24)
// into the vector of the Householder reflection that maps it onto its first
// axis: x is divided by scale, g = -sign(x0) |x| and h = x0 g - |x|^2 of the
// scaled x, and x0 becomes x0 - g.
void Reflection(double* x, size_t n, size_t stride, double scale, double& g, double& h) {
  double s = 0.0;
  for (size_t k = 0; k < n; ++k) {
    double& xk = x[k * stride];
    xk /= scale;
    s += xk * xk;
  }
  const double f = x[0];
  g = -std::copysign(std::sqrt(s), f);
  h = f * g - s;
  x[0] = f - g;
}

// ---- Leading factors by subspace iteration -------------------------------------

// Vectors in a block beyond the kept factors: a narrower block makes each
// product and each Rayleigh-Ritz step cheaper than the rounds it may add
// cost (10 factors of 10,000 x 2,000 on X'X: 10 beyond them took 3 rounds
// of 20 columns, 6 beyond take 3 rounds of 16).
constexpr ULONG kOversampling = 6;
constexpr size_t kKrylovSteps = 12;  // products with X X' in one Rayleigh-Ritz round
// Converged: |X v_i - s_i u_i| max(s_i, kResidualFloor s_1) at most
// kResidualLimit s_1^2 for every kept factor i. The scores s_i u_i and the
// singular values then agree with the exact ones to about 1e-5 s_1, vectors
// whose singular values lie within that of each other counting as one
// subspace.
constexpr double kResidualLimit = 1e-10;
// The iteration runs on G = X'X (n x n, for the working matrix's n <= m
// columns), formed once, when n is at most kGramMostColumns and at most
// kGramColumnsPerVector times the block: forming G costs n^2 m / 2
// multiply-adds at the product kernel's full speed, a round on X some
// 2 (kKrylovSteps + 1) m n b at a fraction of it (narrow products), and a
// run takes two rounds or more.
constexpr size_t kGramMostColumns = 4096;
constexpr size_t kGramColumnsPerVector = 256;
// ... and its factors are kept when the last kept singular value is at
// least this fraction of the first (else the iteration runs again on X):
// the left vectors X v / s carry G's rounding magnified by s_1 / s.
constexpr double kGramLeastRatio = 1e-4;
// ... and when X's sum of squares is below this, so that G's elements (its
// eigenvalues, which the small decomposition checks) stay within the float
// range.
constexpr double kGramMostTotal = 1e36;
constexpr double kResidualFloor = 1e-5;

// Pseudo-random values in [-1, 1) from a fixed seed (a linear congruential
// generator: the same start on every platform).
void FillPseudoRandom(double* x, size_t n, uint64_t& state) {
  for (size_t i = 0; i < n; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    x[i] = static_cast<double>(state >> 11) * (2.0 / 9007199254740992.0) - 1.0;
  }
}

// Makes columns first..k-1 of q (rows x k, column-major) orthonormal in
// order by Gram-Schmidt, each column projected twice against the ones before
// it; columns below `first` are orthonormal already. A column that
// (numerically) lies in the span of the earlier ones is replaced by
// pseudo-random values made orthogonal to them. With `before` given, the
// caller has already projected columns first.. out of the ones below first
// (ProjectOut), before[j - first] being column j's norm until then: only the
// block's own columns are left to project, unless a column is replaced.
void Orthonormalise(double* q, size_t rows, size_t first, size_t k, uint64_t& state, const double* before = nullptr) {
  for (size_t j = first; j < k; ++j) {
    double* qj = q + j * rows;
    for (int attempt = 0;; ++attempt) {
      const bool partial = before != nullptr && attempt == 0;
      const double start = partial ? before[j - first] : std::sqrt(Dot(qj, qj, rows));
      for (int pass = 0; pass < 2; ++pass)
        for (size_t i = partial ? first : 0; i < j; ++i) {
          const double* qi = q + i * rows;
          Axpy(qj, -Dot(qi, qj, rows), qi, rows);
        }
      const double norm = std::sqrt(Dot(qj, qj, rows));
      if ((norm > 1e-10 * start && norm > 0.0) || attempt == 3) {
        const double inv = norm > 0.0 ? 1.0 / norm : 0.0;
        for (size_t r = 0; r < rows; ++r) qj[r] *= inv;
        break;
      }
      FillPseudoRandom(qj, rows, state);
    }
  }
}

// Projects the orthonormal columns of q (rows x cols) twice out of the b
// columns of y, by matrix products; norms receives y's column norms before.
// t (cols x b) and p (rows x b) are scratch. False when the products' work
// buffers cannot be allocated.
bool ProjectOut(const double* q, size_t rows, size_t cols, double* y, size_t b, double* t, double* p, double* norms) {
  for (size_t c = 0; c < b; ++c) norms[c] = std::sqrt(Dot(y + c * rows, y + c * rows, rows));
  for (int pass = 0; pass < 2; ++pass) {
    if (!numerics::Gemm(cols, rows, b, q, rows, size_t{1}, y, size_t{1}, rows, t, cols)) return false;
    if (!numerics::Gemm(rows, cols, b, q, size_t{1}, rows, t, size_t{1}, cols, p, rows)) return false;
    for (size_t i = 0; i < rows * b; ++i) y[i] -= p[i];
  }
  return true;
}

void DeclareText(ULONG severity, const char* text) {
  err_Declare("SVD::Run", severity, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING, text);
}

// Householder reflections P_k = I - tau_k v_k v_k' (k < count), P_k acting on
// rows k + shift and beyond, element e of v_k being vec[k * (ld + 1) + e *
// step]. Accumulate sets the rows x cols matrix q (column-major, leading
// dimension rows) to P_0 P_1 ... P_{count-1} applied to the identity's
// columns, working from the last reflection to the first in blocks whose
// product I - V T V' is applied by matrix products. Columns and rows below
// `shift` are left to the caller. q may be the array that holds the vectors:
// a block's vectors are copied out before its columns are overwritten.
struct Reflections {
  const double* vec;
  size_t ld, step, count, shift;
  const double* tau;
};

bool Accumulate(const Reflections& r, double* q, size_t rows, size_t cols) {
  constexpr size_t kBlock = 32, kChunk = 64;
  const size_t span = rows - r.shift;  // rows reached by P_0
  numerics::Doubles vb(numerics::NewDoubles(span * kBlock));
  numerics::Doubles t(numerics::NewDoubles(kBlock * kBlock));
  numerics::Doubles wk(numerics::NewDoubles(kBlock * kChunk * 2));
  numerics::Doubles x(numerics::NewDoubles(span * kChunk));
  if (!vb || !t || !wk || !x) return false;
  double* w = wk.get();
  double* tw = wk.get() + kBlock * kChunk;
  for (size_t block = (r.count + kBlock - 1) / kBlock; block-- > 0;) {
    const size_t b0 = block * kBlock;
    const size_t kb = std::min(kBlock, r.count - b0);
    const size_t r0 = b0 + r.shift, nr = rows - r0;  // the block reaches rows r0..rows-1
    // V: column j holds v_{b0+j} from row j on, zeros above it.
    for (size_t j = 0; j < kb; ++j) {
      double* dst = vb.get() + j * nr;
      const double* src = r.vec + (b0 + j) * (r.ld + 1);
      std::fill(dst, dst + j, 0.0);
      for (size_t e = 0; e < nr - j; ++e) dst[j + e] = src[e * r.step];
    }
    // The block's own columns start as identity columns, and its rows are
    // still zero in the columns that later blocks built.
    for (size_t c = r0; c < r0 + kb; ++c) {
      std::fill(q + c * rows + r0, q + (c + 1) * rows, 0.0);
      q[c * rows + c] = 1.0;
    }
    for (size_t c = r0 + kb; c < cols; ++c) std::fill(q + c * rows + r0, q + c * rows + r0 + kb, 0.0);
    // T: upper triangular with P_b0 ... P_b0+kb-1 = I - V T V'.
    double* T = t.get();
    std::fill(T, T + kBlock * kBlock, 0.0);
    for (size_t j = 0; j < kb; ++j) {
      const double tau = r.tau[b0 + j];
      T[j + j * kBlock] = tau;
      if (tau == 0.0) continue;
      const double* vj = vb.get() + j * nr;
      double z[kBlock];
      for (size_t i = 0; i < j; ++i) z[i] = Dot(vb.get() + i * nr + j, vj + j, nr - j);
      for (size_t i = 0; i < j; ++i) {
        double s = 0.0;
        for (size_t p = i; p < j; ++p) s += T[i + p * kBlock] * z[p];
        T[i + j * kBlock] = -tau * s;
      }
    }
    // Columns r0.. of q: Q -= V (T (V' Q)), a chunk of columns at a time.
    for (size_t c0 = r0; c0 < cols; c0 += kChunk) {
      const size_t cb = std::min(kChunk, cols - c0);
      double* qc = q + c0 * rows + r0;
      if (!numerics::Gemm(kb, nr, cb, vb.get(), nr, size_t{1}, qc, size_t{1}, rows, w, kb)) return false;
      for (size_t c = 0; c < cb; ++c)
        for (size_t i = 0; i < kb; ++i) {
          double s = 0.0;
          for (size_t p = i; p < kb; ++p) s += T[i + p * kBlock] * w[p + c * kb];
          tw[i + c * kb] = s;
        }
      if (!numerics::Gemm(nr, kb, cb, vb.get(), size_t{1}, nr, tw, size_t{1}, kb, x.get(), nr)) return false;
      for (size_t c = 0; c < cb; ++c) {
        double* dst = qc + c * rows;
        const double* src = x.get() + c * nr;
        for (size_t i = 0; i < nr; ++i) dst[i] -= src[i];
      }
    }
  }
  return true;
}

// The Golub-Reinsch decomposition of the m x n (m >= n) column-major double
// matrix a: on return a holds the left Householder product H, q the
// accumulated left rotations (a's final left vectors are H q), w the
// singular values (unsorted, non-negative) and v the right vectors.
class Decomposition {
 public:
  Decomposition(size_t m, size_t n, double* a, double* w, double* v, double* q, double* rv1, double* tau,
                int sweepLimit)
      : m(m), n(n), a(a), w(w), v(v), q(q), rv1(rv1), tau(tau), sweepLimit(sweepLimit) {}

  // Householder reduction to upper bidiagonal form: w the diagonal, rv1 the
  // super-diagonal (rv1[0] = 0). Column i of a keeps the left reflection's
  // vector below the diagonal, row i the right reflection's vector right of
  // the super-diagonal. False on overflow (10178) or exhausted memory.
  //
  // The reflections of a panel of kPanel steps are not applied to the
  // columns right of the panel at once. Each is kept as a rank-one term
  // (column step i: A += p_i q_i', row step i: A += t_i c_i'), the current
  // value of a column or a product with it is the panel's start value plus
  // these terms, and at the end of the panel all terms are added to the
  // rest of the matrix by one matrix product. Each step thus reads the
  // columns still to be reduced once and writes none of them.
  bool Bidiagonalise() {
    // Panel terms: left (m x 2 kPanel): p_i in column i - b, t_i in column
    // kPanel + i - b; right (n x 2 kPanel): q_i and c_i alike.
    numerics::Doubles left(numerics::NewDoubles(m * 2 * kPanel));
    numerics::Doubles right(numerics::NewDoubles(n * 2 * kPanel));
    numerics::Doubles scratch(numerics::NewDoubles(2 * m + n));
    if (!left || !right || !scratch) return false;
    double* y = scratch.get();  // rows: the product of row i with the columns right of it
    double* cl = y + m;         // rows: the current column i + 1
    double* x = cl + m;         // columns: row i after its column step
    double g = 0.0, scale = 0.0;
    for (size_t b = 0; b < n; b += kPanel) {
      const size_t bn = std::min(n, b + kPanel);
      for (size_t i = b; i < bn; ++i) {
        const size_t t = i - b, l = i + 1, len = m - i;
        double* p = left.get() + t * m;
        double* tm = left.get() + (kPanel + t) * m;
        double* qv = right.get() + t * n;
        double* cf = right.get() + (kPanel + t) * n;
        std::fill(p, p + m, 0.0);
        std::fill(tm, tm + m, 0.0);
        std::fill(qv, qv + n, 0.0);
        std::fill(cf, cf + n, 0.0);
        rv1[i] = scale * g;

        // Column step: zero column i below the diagonal.
        double* ci = Acol(i) + i;  // rows i..m-1 of column i
        Current(ci, i, i, t, left.get(), right.get());
        g = 0.0;
        double h = 0.0;
        scale = AbsSum(ci, len, 1);
        const bool reflect = scale > kTiny;
        double dp[kPanel], dt[kPanel];
        if (reflect) {
          Reflection(ci, len, 1, scale, g, h);
          std::copy(ci, ci + len, p + i);
          for (size_t r = 0; r < t; ++r) {
            dp[r] = Dot(p + i, left.get() + r * m + i, len);
            dt[r] = Dot(p + i, left.get() + (kPanel + r) * m + i, len);
          }
        }
        // The columns right of i, as they were at the panel's start: the
        // column step's coefficients q(j), row i after the column step, and
        // y = the sum over j of x(j) times column j below row i.
        if (l < n) std::fill(y + l, y + m, 0.0);
        for (size_t j = l; j < n; ++j) {
          const double* sj = Acol(j) + i;
          double aij = sj[0];
          for (size_t r = 0; r < t; ++r) aij += Term(left.get(), right.get(), r, i, j);
          if (reflect) {
            double d = Dot(p + i, sj, len);
            for (size_t r = 0; r < t; ++r) d += right[j + r * n] * dp[r] + right[j + (kPanel + r) * n] * dt[r];
            qv[j] = d / h;
            aij += qv[j] * p[i];
          }
          x[j] = aij;
          Axpy(y + l, aij, sj + 1, len - 1);
        }
        if (reflect)
          for (size_t k = 0; k < len; ++k) ci[k] *= scale;
        w[i] = scale * g;
        for (size_t j = l; j < n; ++j) A(i, j) = x[j];

        // Row step: zero row i right of the super-diagonal.
        g = scale = 0.0;
        if (l < n) {
          scale = AbsSum(&A(i, l), n - l, m);
          if (scale > kTiny) {
            Reflection(&A(i, l), n - l, m, scale, g, h);
            for (size_t k = l; k < n; ++k) cf[k] = A(i, k) / h;
            // y gets the panel's terms and this column step's: y(r) = the sum
            // over j of x(j) times the current A(r, j).
            for (size_t r = 0; r <= t; ++r) {
              const double* pr = left.get() + r * m;
              const double* tr = left.get() + (kPanel + r) * m;
              Axpy(y + l, Dot(x + l, right.get() + r * n + l, n - l), pr + l, len - 1);
              if (r < t) Axpy(y + l, Dot(x + l, right.get() + (kPanel + r) * n + l, n - l), tr + l, len - 1);
            }
            // t_i(r) = the sum over k of A(r, k) times the scaled row i, with
            // A(r, l) the current column l after this column step (t_i is
            // still zero, so its own term adds nothing).
            std::copy(Acol(l) + l, Acol(l) + m, cl + l);
            Current(cl + l, l, l, t + 1, left.get(), right.get());
            for (size_t r = l; r < m; ++r) tm[r] = y[r] / scale - g * cl[r];
            for (size_t k = l; k < n; ++k) {
              A(i, k) *= scale;
              if (std::fabs(A(i, k)) > kMissingAsDouble) {
                err_Declare("SVD::BidiagonalForm", ERR_SEV_ERROR, kErrOverflow, 0);
                return false;
              }
            }
          }
        }
        anorm = std::max(anorm, std::fabs(w[i]) + std::fabs(rv1[i]));
      }
      if (bn < n && !AddPanel(bn, left.get(), right.get())) return false;
    }
    return true;
  }

  // v = the product of the right reflections. A reflection whose
  // super-diagonal element is within 1e-24 of zero counts as the identity.
  bool AccumulateRight() {
    std::fill(v, v + n * n, 0.0);
    v[0] = 1.0;
    for (size_t i = 0; i + 1 < n; ++i) {
      const double g = rv1[i + 1];
      tau[i] = std::fabs(g) > kTiny ? -1.0 / (A(i, i + 1) * g) : 0.0;
    }
    return Accumulate(Reflections{a + m, m, m, n - 1, 1, tau}, v, n, n);
  }

  // a = the product of the left reflections (first n columns). A reflection
  // whose diagonal element is within 1e-24 of zero counts as the identity.
  bool AccumulateLeft() {
    for (size_t i = 0; i < n; ++i) tau[i] = std::fabs(w[i]) > kTiny ? -1.0 / (A(i, i) * w[i]) : 0.0;
    return Accumulate(Reflections{a, m, 1, n, 0, tau}, a, m, n);
  }

  // Implicitly shifted QR sweeps on the bidiagonal matrix. The rotations
  // are recorded and applied to v and q in batches; a singular value made
  // positive has its column of v negated at the end (no later rotation
  // touches that column). False when the work arrays cannot be allocated.
  bool Diagonalise() {
    for (size_t j = 0; j < n; ++j)
      for (size_t i = 0; i < n; ++i) q[i + j * n] = (i == j) ? 1.0 : 0.0;
    RotationLog vlog(v, n), qlog(q, n);
    if (!vlog.Ok() || !qlog.Ok()) return false;
    std::unique_ptr<bool[]> flip(new (std::nothrow) bool[n]());
    if (!flip) return false;
    for (size_t kk = n; kk-- > 0;) {
      const size_t k = kk;
      for (int its = 1;; ++its) {
        bool flag = true;
        size_t l = k;
        for (;; --l) {
          if (l == 0 || Negligible(rv1[l])) {
            flag = false;
            break;
          }
          if (Negligible(w[l - 1])) break;
        }
        if (flag) {
          // Cancel rv1[l] when w[l - 1] is negligible.
          const size_t nm = l - 1;
          double c = 0.0, s = 1.0;
          for (size_t i = l; i <= k; ++i) {
            const double f = s * rv1[i];
            rv1[i] = c * rv1[i];
            if (Negligible(f)) break;
            const double g = w[i];
            double h = Pythag(f, g);
            w[i] = h;
            h = 1.0 / h;
            c = g * h;
            s = -f * h;
            qlog.Add(nm, i, c, s);
          }
        }
        double z = w[k];
        if (l == k || its > sweepLimit) {
          if (l != k) ++unconverged;
          if (z < 0.0) {
            w[k] = -z;
            flip[k] = true;
          }
          break;
        }
        // Shift from the bottom 2 x 2 minor.
        double x = w[l];
        const size_t nm = k - 1;
        double y = w[nm];
        double g = rv1[nm];
        double h = rv1[k];
        double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
        g = Pythag(f, 1.0);
        f = ((x - z) * (x + z) + h * ((y / (f + std::copysign(g, f))) - h)) / x;
        double c = 1.0, s = 1.0;
        for (size_t j = l; j <= nm; ++j) {
          const size_t i = j + 1;
          g = rv1[i];
          y = w[i];
          h = s * g;
          g = c * g;
          z = Pythag(f, h);
          rv1[j] = z;
          c = f / z;
          s = h / z;
          f = x * c + g * s;
          g = g * c - x * s;
          h = y * s;
          y *= c;
          vlog.Add(j, i, c, s);
          z = Pythag(f, h);
          w[j] = z;
          if (std::fabs(z) > kTiny) {
            z = 1.0 / z;
            c = f * z;
            s = h * z;
          }
          f = c * g + s * y;
          x = c * y - s * g;
          qlog.Add(j, i, c, s);
        }
        rv1[l] = 0.0;
        rv1[k] = f;
        w[k] = x;
      }
    }
    vlog.Flush();
    qlog.Flush();
    for (size_t k = 0; k < n; ++k)
      if (flip[k])
        for (size_t j = 0; j < n; ++j) V(j, k) = -V(j, k);
    return true;
  }

  ULONG Unconverged() const { return unconverged; }

 private:
  static constexpr size_t kPanel = 32;

  // Adds the first `count` panel terms of column col, rows row0..m-1, to c.
  void Current(double* c, size_t row0, size_t col, size_t count, const double* left, const double* right) const {
    for (size_t r = 0; r < count; ++r) {
      Axpy(c, right[col + r * n], left + r * m + row0, m - row0);
      Axpy(c, right[col + (kPanel + r) * n], left + (kPanel + r) * m + row0, m - row0);
    }
  }
  // Panel term r at (row, col).
  double Term(const double* left, const double* right, size_t r, size_t row, size_t col) const {
    return left[r * m + row] * right[col + r * n] + left[(kPanel + r) * m + row] * right[col + (kPanel + r) * n];
  }
  // Adds the panel's terms to rows and columns from bn: A += left right'.
  bool AddPanel(size_t bn, const double* left, const double* right) {
    constexpr size_t kChunk = 64;
    const size_t rows = m - bn;
    numerics::Doubles sum(numerics::NewDoubles(rows * kChunk));
    if (!sum) return false;
    for (size_t c0 = bn; c0 < n; c0 += kChunk) {
      const size_t cb = std::min(kChunk, n - c0);
      if (!numerics::Gemm(rows, 2 * kPanel, cb, left + bn, size_t{1}, m, right + c0, n, size_t{1}, sum.get(), rows))
        return false;
      for (size_t c = 0; c < cb; ++c) {
        double* dst = Acol(c0 + c) + bn;
        const double* src = sum.get() + c * rows;
        for (size_t r = 0; r < rows; ++r) dst[r] += src[r];
      }
    }
    return true;
  }

  double& A(size_t r, size_t c) { return a[r + c * m]; }
  double& V(size_t r, size_t c) { return v[r + c * n]; }
  double* Acol(size_t c) { return a + c * m; }
  bool Negligible(double x) const { return std::fabs(x) + anorm == anorm; }

  size_t m, n;
  double* a;     // m x n
  double* w;     // n
  double* v;     // n x n
  double* q;     // n x n
  double* rv1;   // n
  double* tau;   // n
  int sweepLimit;
  double anorm = 0.0;
  ULONG unconverged = 0;
};

// X'X of the column-major m x n X with leading dimension ld, summed in
// double (products of floats are exact there), packed for the iteration's
// products with it; false when the memory cannot be had. Only its upper
// triangle is formed, then read in both halves by the packing.
bool GramOf(const float* x, size_t ld, size_t m, size_t n, numerics::PackedLeft& packed) {
  numerics::Doubles g(numerics::NewDoubles(n * n));
  if (!g) return false;
  struct Upper {
    double* g;
    size_t n;
  } upper{g.get(), n};
  const auto put = [](void* context, size_t i0, size_t j0, size_t rows, size_t cols, const double* block,
                      size_t ld) {
    const Upper& t = *static_cast<const Upper*>(context);
    for (size_t j = 0; j < cols; ++j)
      if (i0 <= j0 + j)
        std::memcpy(t.g + i0 + (j0 + j) * t.n, block + j * ld, std::min(rows, j0 + j + 1 - i0) * sizeof(double));
    return true;
  };
  return numerics::SymmetricBlocks(n, m, x, ld, size_t{1}, put, &upper) && packed.PackSymmetric(n, g.get(), n);
}

}  // namespace

SVD::SVD(Matrix* X, ULONG factors) : m_factors(factors) { TakeCopy(X); }

SVD::SVD(Matrix* X, ULONG factors, bool share) : m_factors(factors) {
  if (!share) {
    TakeCopy(X);
    return;
  }
  if (X == nullptr) return;
  Replace(m_pU, X);
  m_shared = 1;
  m_m = X->GetRows();
  m_n = X->GetCols();
  m_k = std::min(m_m, m_n);
}

void SVD::TakeCopy(Matrix* X) {
  m_shared = 0;
  m_transposed = 0;
  if (X == nullptr) return;
  Matrix* copy = new (std::nothrow) Matrix(X);
  if (copy == nullptr) return;
  if (X->GetRows() < X->GetCols()) {
    if (!copy->Transpose()) {
      Held<Matrix> drop(copy);
      return;
    }
    m_transposed = 1;
  }
  Replace(m_pU, copy);
  m_m = copy->GetRows();
  m_n = copy->GetCols();
  m_k = std::min(m_m, m_n);
}

SVD::~SVD() {
  Release(m_pU);
  Release(m_pV);
  Release(m_pS);
}

bool SVD::CheckInput() {
  if (m_pU == nullptr) return false;
  if (m_m == 0 || m_n == 0) {
    DeclareText(ERR_SEV_ERROR, "SVD of an empty matrix");
    return false;
  }
  if (m_pU->IsInvariant(static_cast<float>(kTiny))) {
    err_Declare("SVD::Run", ERR_SEV_ERROR, kErrConstantMatrix, 1, ERR_PARAM_DOUBLE, static_cast<double>(m_pU->Get(1, 1)));
    return false;
  }
  return true;
}

void SVD::Keep(Matrix* left, Matrix* right, Matrix* s, double total) {
  if (m_transposed) {
    std::swap(m_m, m_n);
    Replace(m_pU, right);
    Replace(m_pV, left);
  } else {
    Replace(m_pU, left);
    Replace(m_pV, right);
  }
  Replace(m_pS, s);
  m_totalVar = total;
  m_computed = 1;
}

bool SVD::CheckCondition(bool check) const {
  if (!check) return true;
  const float cond = GetConditionNumber();
  if (cond > kConditionLimit) {
    // The message names the limit that was passed, whatever the number.
    char text[128];
    std::snprintf(text, sizeof text, "Matrix is close to singular; condition number > %.2e", kConditionLimit);
    DeclareText(ERR_SEV_ERROR, text);
    return false;
  }
  return true;
}

bool SVD::Run(bool checkCondition) {
  if (!m_computed) {
    if (m_shared) {
      // The reduction works on its own (tall) copy.
      Held<Matrix> held(m_pU);
      Release(m_pU);
      TakeCopy(held.get());
    }
    if (!CheckInput()) return false;
    const size_t m = m_m, n = m_n;  // m >= n
    numerics::Doubles a(numerics::NewDoubles(m * n));
    numerics::Doubles v(numerics::NewDoubles(n * n));
    numerics::Doubles q(numerics::NewDoubles(n * n));
    numerics::Doubles work(numerics::NewDoubles(3 * n));
    if (!a || !v || !q || !work) return false;
    double* w = work.get();
    for (size_t c = 0; c < n; ++c) {
      const float* col = m_pU->ColPtr(static_cast<ULONG>(c + 1));
      for (size_t r = 0; r < m; ++r) {
        if (!std::isfinite(col[r])) {
          DeclareText(ERR_SEV_ERROR, "SVD of a matrix holding values that are not finite numbers");
          return false;
        }
        a[r + c * m] = col[r];
      }
    }

    Decomposition d(m, n, a.get(), w, v.get(), q.get(), w + n, w + 2 * n, m_sweepLimit);
    if (!d.Bidiagonalise() || !d.AccumulateRight() || !d.AccumulateLeft() || !d.Diagonalise()) return false;
    if (d.Unconverged() != 0) {
      char text[160];
      std::snprintf(text, sizeof text, "SVD: %u singular value(s) did not converge within %d QR sweeps",
                    static_cast<unsigned>(d.Unconverged()), m_sweepLimit);
      DeclareText(ERR_SEV_WARNING, text);
    }

    // Descending order of the singular values; rank[c] is the place of the
    // decomposition's column c.
    std::vector<size_t> order(n), rank(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return w[x] > w[y]; });
    for (size_t i = 0; i < n; ++i) rank[order[i]] = i;

    const ULONG f = (m_factors == 0 || m_factors > m_k) ? m_k : m_factors;
    m_factors = f;
    Held<Matrix> left(new (std::nothrow) Matrix(f, static_cast<ULONG>(m)));   // vectors of the working rows
    Held<Matrix> right(new (std::nothrow) Matrix(f, static_cast<ULONG>(n)));  // vectors of the working columns
    Held<Matrix> s(new (std::nothrow) Matrix(f, f));
    if (!left || !right || !s || left->GetCols() != f || right->GetCols() != f) return false;

    // Left vectors = H q for the f columns of q that are kept, in their
    // final order, a block of columns at a time.
    constexpr size_t kChunk = 256;
    const size_t chunk = std::min<size_t>(f, kChunk);
    numerics::Doubles kept(numerics::NewDoubles(n * chunk));
    numerics::Doubles block(numerics::NewDoubles(m * chunk));
    if (!kept || !block) return false;
    for (size_t j0 = 0; j0 < f; j0 += kChunk) {
      const size_t jb = std::min<size_t>(kChunk, f - j0);
      for (size_t j = 0; j < jb; ++j) std::copy_n(q.get() + order[j0 + j] * n, n, kept.get() + j * n);
      if (!numerics::Gemm(m, n, jb, a.get(), size_t{1}, m, kept.get(), size_t{1}, n, block.get(), m)) return false;
      for (size_t j = 0; j < jb; ++j) {
        float* dst = left->ColPtr(static_cast<ULONG>(j0 + j + 1));
        const double* src = block.get() + j * m;
        for (size_t r = 0; r < m; ++r) dst[r] = static_cast<float>(src[r]);
      }
    }
    double total = 0.0;
    for (size_t c = 0; c < n; ++c) {
      total += w[c] * w[c];
      if (rank[c] >= f) continue;
      const ULONG place = static_cast<ULONG>(rank[c] + 1);
      float* dst = right->ColPtr(place);
      for (size_t r = 0; r < n; ++r) dst[r] = static_cast<float>(v[r + c * n]);
      s->Set(place, place, static_cast<float>(w[c]));
    }
    if (total >= kMissingD) return false;
    Keep(left.get(), right.get(), s.get(), total);
  }
  return CheckCondition(checkCondition);
}

bool SVD::RunCheapest(bool checkCondition) {
  const ULONG f = (m_factors == 0 || m_factors > m_k) ? m_k : m_factors;
  return 4 * (static_cast<size_t>(f) + kOversampling) <= m_k ? RunLeading(checkCondition) : Run(checkCondition);
}

bool SVD::RunLeading(bool checkCondition) {
  if (!m_computed) {
    if (!CheckInput()) return false;
    // The working matrix is X, or for a wide shared X its transpose read in
    // place: element (r, c) at x[r * rs + c * cs].
    const float* x = m_pU->ColPtr(1);
    const size_t ld = m_pU->StoreRows(), xRows = m_pU->GetRows(), xCols = m_pU->GetCols();
    const bool wide = m_shared && xRows < xCols;
    const size_t m = wide ? xCols : xRows, n = wide ? xRows : xCols;  // m >= n
    const size_t rs = wide ? ld : 1, cs = wide ? 1 : ld;
    const ULONG f = (m_factors == 0 || m_factors > m_k) ? m_k : m_factors;
    // b: the block; the Krylov basis holds `steps` + 1 blocks, never more
    // columns than X has.
    const size_t b = std::min<size_t>(n, f + kOversampling);
    const size_t steps = std::min<size_t>(kKrylovSteps, n / b - 1);
    VM_ASSERT(f <= b && b * (steps + 1) <= n && n <= m);
    double total = 0.0;
    for (size_t c = 0; c < xCols; ++c) {
      const float* col = x + c * ld;
      for (size_t r = 0; r < xRows; ++r) {
        if (!std::isfinite(col[r])) {
          DeclareText(ERR_SEV_ERROR, "SVD of a matrix holding values that are not finite numbers");
          return false;
        }
        total += static_cast<double>(col[r]) * col[r];
      }
    }
    if (total >= kMissingD) {
      err_Declare("SVD::Run", ERR_SEV_ERROR, kErrOverflow, 0);
      return false;
    }
    // The iteration on the working matrix, or with gram on G = X'X (its right
    // vectors then its eigenvectors, its singular values the squares of X's,
    // and the left vectors X v / s afterwards). 1: converged, results in v,
    // u and s; 0: not converged; -1: failed.
    numerics::Doubles v(numerics::NewDoubles(n * b)), u(numerics::NewDoubles(m * f));
    numerics::Doubles s(numerics::NewDoubles(n));
    if (!v || !u || !s) return false;
    const auto iterate = [&](const numerics::PackedLeft* gram) -> int {
      // The operator's rows: m for X, n for G (symmetric: its transpose is
      // itself).
      const size_t lm = gram != nullptr ? n : m;
      // product: out (lm x b) = A in; transposed: out (n x b) = A' in.
      const auto product = [&](const double* in, double* out) {
        return gram != nullptr ? numerics::Gemm(*gram, b, in, size_t{1}, n, out, n)
                               : numerics::Gemm(m, n, b, x, rs, cs, in, size_t{1}, n, out, m);
      };
      const auto transposed = [&](const double* in, double* out) {
        return gram != nullptr ? numerics::Gemm(*gram, b, in, size_t{1}, n, out, n)
                               : numerics::Gemm(n, m, b, x, cs, rs, in, size_t{1}, m, out, n);
      };
      // On G, which is symmetric, the basis is [v, G v, G^2 v, ...]: the
      // same polynomials in X'X as on X for half the products.
      const size_t blocks = steps + 1;
      const size_t kk = b * blocks;
      // q: the Krylov basis (lm x kk), w = A' q (n x kk), then its
      // orthonormal basis; r: the small projected matrix (kk x kk), j and rq
      // the work of its decomposition; t, p: scratch for the block projections.
      numerics::Doubles q(numerics::NewDoubles(lm * kk)), w(numerics::NewDoubles(n * kk));
      numerics::Doubles wq(numerics::NewDoubles(n * kk)), r(numerics::NewDoubles(kk * kk));
      numerics::Doubles j(numerics::NewDoubles(kk * kk)), t(numerics::NewDoubles(kk * b));
      numerics::Doubles p(numerics::NewDoubles(std::max(lm, kk) * b));
      numerics::Doubles rq(numerics::NewDoubles(kk * kk)), work(numerics::NewDoubles(2 * kk));
      if (!q || !w || !wq || !r || !j || !t || !p || !rq || !work) return -1;
      uint64_t state = 20261213;
      FillPseudoRandom(v.get(), n * b, state);
      Orthonormalise(v.get(), n, 0, b, state);
      std::vector<size_t> order(kk);
      std::vector<double> norms(b), sorted(kk);
      m_iterations = 0;
      for (int it = 1;; ++it) {
        double* q0 = q.get();
        if (!product(v.get(), q0)) return -1;
        if (it > 1) {
          // q0 = A v of the last Rayleigh-Ritz step: stop when every kept
          // factor's residual is small. On G, |G v_i - s_i^2 v_i| / s_i is
          // X's residual |X' u_i - s_i v_i| for u_i = X v_i / s_i.
          bool converged = true;
          const double first = gram != nullptr ? std::sqrt(s[0]) : s[0];
          for (size_t i = 0; i < f && converged; ++i) {
            const double* yi = q0 + i * lm;
            const double* ui = gram != nullptr ? v.get() + i * n : u.get() + i * m;
            double sum = 0.0;
            for (size_t row = 0; row < lm; ++row) {
              const double d = yi[row] - s[i] * ui[row];
              sum += d * d;
            }
            const double si = gram != nullptr ? std::sqrt(std::max(s[i], 0.0)) : s[i];
            const double residual = gram != nullptr ? std::sqrt(sum) / si : std::sqrt(sum);
            converged = residual * std::max(si, kResidualFloor * first) <= kResidualLimit * first * first;
          }
          if (converged) return 1;
          if (it > std::max(1, m_iterationLimit)) return 0;
        }
        m_iterations = it;
        if (gram != nullptr) {
          // q = [v, G v, G^2 v, ...] orthonormal, w = G q on the way (its
          // first block is q0 = G v), and the Ritz pairs of q'G q.
          std::copy_n(q0, n * b, w.get());
          std::copy_n(v.get(), n * b, q0);
          for (size_t block = 1; block < blocks; ++block) {
            const size_t done = block * b;
            double* next = q0 + done * n;
            std::copy_n(w.get() + (done - b) * n, n * b, next);
            if (!ProjectOut(q0, n, done, next, b, t.get(), p.get(), norms.data())) return -1;
            Orthonormalise(q0, n, done, done + b, state, norms.data());
            if (!product(next, w.get() + done * n)) return -1;
          }
          if (!numerics::Gemm(kk, n, kk, q0, n, size_t{1}, w.get(), size_t{1}, n, r.get(), kk)) return -1;
          Decomposition small(kk, kk, r.get(), s.get(), j.get(), rq.get(), work.get(), work.get() + kk, m_sweepLimit);
          if (!small.Bidiagonalise() || !small.AccumulateRight() || !small.AccumulateLeft() || !small.Diagonalise())
            return -1;
          std::iota(order.begin(), order.end(), size_t{0});
          std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t c) { return s[a] > s[c]; });
          for (size_t i = 0; i < b; ++i) std::copy_n(j.get() + order[i] * kk, kk, t.get() + i * kk);
          for (size_t i = 0; i < kk; ++i) sorted[i] = s[order[i]];
          std::copy(sorted.begin(), sorted.end(), s.get());
          if (!numerics::Gemm(n, kk, b, q0, size_t{1}, n, t.get(), size_t{1}, kk, v.get(), n)) return -1;
          continue;
        }
        // The block Krylov basis q = [A v, (A A') A v, ...], orthonormal, and
        // w = A' q on the way.
        Orthonormalise(q0, lm, 0, b, state);
        for (size_t step = 0;; ++step) {
          const size_t done = step * b;  // columns of q before this block
          if (!transposed(q0 + done * lm, w.get() + done * n)) return -1;
          if (step == steps) break;
          double* next = q0 + (done + b) * lm;
          if (!product(w.get() + done * n, next)) return -1;
          if (!ProjectOut(q0, lm, done + b, next, b, t.get(), p.get(), norms.data())) return -1;
          Orthonormalise(q0, lm, done + b, done + 2 * b, state, norms.data());
        }
        // Rayleigh-Ritz: w = wq r with wq orthonormal and r = A S B' (its own
        // decomposition), so A' q B = wq A S: the left vectors are q B, the
        // right ones wq A.
        std::copy_n(w.get(), n * kk, wq.get());
        Orthonormalise(wq.get(), n, 0, kk, state);
        if (!numerics::Gemm(kk, n, kk, wq.get(), n, size_t{1}, w.get(), size_t{1}, n, r.get(), kk)) return -1;
        Decomposition small(kk, kk, r.get(), s.get(), j.get(), rq.get(), work.get(), work.get() + kk, m_sweepLimit);
        if (!small.Bidiagonalise() || !small.AccumulateRight() || !small.AccumulateLeft() || !small.Diagonalise())
          return -1;
        std::iota(order.begin(), order.end(), size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t c) { return s[a] > s[c]; });
        // The leading b columns of the small decomposition in the sorted
        // order: B's to t, A's (the reflections r times rq's columns) to w,
        // then v = wq A, u = q B.
        for (size_t i = 0; i < b; ++i) {
          std::copy_n(rq.get() + order[i] * kk, kk, p.get() + i * kk);
          std::copy_n(j.get() + order[i] * kk, kk, t.get() + i * kk);
        }
        if (!numerics::Gemm(kk, kk, b, r.get(), size_t{1}, kk, p.get(), size_t{1}, kk, w.get(), kk)) return -1;
        for (size_t i = 0; i < kk; ++i) sorted[i] = s[order[i]];
        std::copy(sorted.begin(), sorted.end(), s.get());
        if (!numerics::Gemm(n, kk, b, wq.get(), size_t{1}, n, w.get(), size_t{1}, kk, v.get(), n)) return -1;
        if (gram == nullptr && !numerics::Gemm(m, kk, f, q0, size_t{1}, m, t.get(), size_t{1}, kk, u.get(), m))
          return -1;
      }
    };

    int outcome = 0;
    bool done = false;
    if (m_gram && !wide && n <= kGramMostColumns && n <= kGramColumnsPerVector * b && total < kGramMostTotal) {
      numerics::PackedLeft g;
      const bool formed = GramOf(x, ld, m, n, g);
      if (formed) {
        outcome = iterate(&g);
        g = numerics::PackedLeft();
        if (outcome < 0) return false;
        // The singular values of X, and its left vectors u = X v / s when
        // the last kept one is large enough for them to be accurate.
        for (size_t i = 0; i < b; ++i) s[i] = std::sqrt(std::max(s[i], 0.0));
        if (outcome == 0) return Run(checkCondition);
        if (s[f - 1] >= kGramLeastRatio * s[0]) {
          if (!numerics::Gemm(m, n, f, x, rs, cs, v.get(), size_t{1}, n, u.get(), m)) return false;
          for (size_t i = 0; i < f; ++i)
            for (size_t row = 0; row < m; ++row) u[i * m + row] /= s[i];
          done = true;
        }
      }
    }
    if (!done) outcome = iterate(nullptr);
    if (outcome < 0) return false;
    if (outcome == 0) {
      // Not converged within the limit: the full decomposition instead, so
      // that the kept factors are always the exact ones.
      return Run(checkCondition);
    }

    // A singular value at or beyond the missing-value mark cannot be stored.
    if (s[0] >= kMissingAsDouble) {
      err_Declare("SVD::Run", ERR_SEV_ERROR, kErrOverflow, 0);
      return false;
    }
    Held<Matrix> left(new (std::nothrow) Matrix(f, static_cast<ULONG>(m)));
    Held<Matrix> right(new (std::nothrow) Matrix(f, static_cast<ULONG>(n)));
    Held<Matrix> sv(new (std::nothrow) Matrix(f, f));
    if (!left || !right || !sv || left->GetCols() != f || right->GetCols() != f) return false;
    for (size_t i = 0; i < f; ++i) {
      const double* vi = v.get() + i * n;
      const double* ui = u.get() + i * m;
      size_t big = 0;
      for (size_t r = 1; r < n; ++r)
        if (std::fabs(vi[r]) > std::fabs(vi[big])) big = r;
      const double sign = vi[big] < 0.0 ? -1.0 : 1.0;
      float* dv = right->ColPtr(static_cast<ULONG>(i + 1));
      float* du = left->ColPtr(static_cast<ULONG>(i + 1));
      for (size_t r = 0; r < n; ++r) dv[r] = static_cast<float>(sign * vi[r]);
      for (size_t r = 0; r < m; ++r) du[r] = static_cast<float>(sign * ui[r]);
      sv->Set(static_cast<ULONG>(i + 1), static_cast<ULONG>(i + 1), static_cast<float>(s[i]));
    }
    m_factors = f;
    if (wide) {
      m_transposed = 1;
      m_m = static_cast<ULONG>(m);
      m_n = static_cast<ULONG>(n);
    }
    m_shared = 0;
    Keep(left.get(), right.get(), sv.get(), total);
  }
  return CheckCondition(checkCondition);
}

Matrix* SVD::GenU() const { return m_pU ? new (std::nothrow) Matrix(m_pU) : nullptr; }
Matrix* SVD::GenV() const { return m_pV ? new (std::nothrow) Matrix(m_pV) : nullptr; }
Matrix* SVD::GenS() const { return m_pS ? new (std::nothrow) Matrix(m_pS) : nullptr; }

float SVD::GetTotalVar() const {
  return m_totalVar >= kMissingAsDouble ? kMissing : static_cast<float>(m_totalVar);
}

ULONG SVD::KeptFactors(ULONG k) const { return (k == 0 || k > m_factors) ? m_factors : k; }

ULONG SVD::GetBesti(SCALING scaling, double total, bool adjust) const {
  if (!m_computed) return 0;
  Held<Vector> eig(new (std::nothrow) Vector(m_factors));
  if (!eig) return 0;
  for (ULONG i = 1; i <= m_factors; ++i) {
    const double s = m_pS->Get(i, i);
    eig->Set(i, static_cast<float>(s * s));
  }
  return MalTest(m_m, m_n, scaling, total, eig.get(), adjust);
}

Matrix* SVD::GetBestiScores(ULONG k) const {
  if (!m_computed) return nullptr;
  k = KeptFactors(k);
  Matrix* scores = new (std::nothrow) Matrix(k, m_m);
  if (scores == nullptr) return nullptr;
  for (ULONG i = 1; i <= k; ++i) {
    const float s = m_pS->Get(i, i);
    const float* u = m_pU->ColPtr(i);
    float* dst = scores->ColPtr(i);
    for (ULONG r = 0; r < m_m; ++r) dst[r] = u[r] * s;
  }
  return scores;
}

bool SVD::GetBestiRes(Matrix* X, ULONG k) const {
  if (!m_computed || X == nullptr) return false;
  k = KeptFactors(k);
  Held<Matrix> scores(GetBestiScores(k));
  return scores && GetResiduals(X, X, scores.get(), m_pV, k);
}

Matrix* SVD::GetBestiSRes(Matrix* X, ULONG k) const {
  if (!m_computed || X == nullptr) return nullptr;
  k = KeptFactors(k);
  Held<Matrix> t(GetTestScores(X, m_pV, k));
  if (!t) return nullptr;
  Held<Matrix> out(new (std::nothrow) Matrix());
  if (!out || !GetXReconstructed(out.get(), t.get(), m_pV, k)) return nullptr;
  return out.release();
}

Matrix* SVD::GetUY(Matrix* Y) const {
  if (!m_computed || Y == nullptr) return nullptr;
  Held<Matrix> out(new (std::nothrow) Matrix());
  if (!out || !out->mTa(m_pU, Y)) return nullptr;
  return out.release();
}

Matrix* SVD::Getyh(Matrix* Y) const {
  if (!m_computed || Y == nullptr) return nullptr;
  Held<Matrix> out(new (std::nothrow) Matrix());
  if (!out || !out->Mul(Y, m_pV)) return nullptr;
  return out.release();
}

Matrix* SVD::GetPInv(float tolerance) {
  if (!m_computed && !Run(false)) return nullptr;
  const ULONG rank = GetRank(tolerance);
  // V S+ : the columns of V scaled by the inverted singular values.
  Held<Matrix> vs(new (std::nothrow) Matrix(m_pV));
  if (!vs) return nullptr;
  for (ULONG i = 1; i <= m_factors; ++i) {
    const float s = m_pS->Get(i, i);
    const float inv = (i <= rank && SignificantlyGreater(s, kTiny)) ? 1.0f / s : 0.0f;
    float* col = vs->ColPtr(i);
    for (ULONG r = 0; r < vs->GetRows(); ++r) col[r] *= inv;
  }
  Held<Matrix> out(new (std::nothrow) Matrix());
  if (!out || !out->maT(vs.get(), m_pU)) return nullptr;
  return out.release();
}

float SVD::GetConditionNumber() const {
  if (m_pS == nullptr || m_pS->GetCols() == 0) return kMissing;
  const ULONG c = m_pS->GetCols();
  const float last = m_pS->Get(c, c);
  if (!(last > kTiny)) return kMissing;
  return m_pS->Get(1, 1) / last;
}

ULONG SVD::GetRank(float tolerance) const {
  if (!m_computed || m_pS == nullptr) return 0;
  const double threshold = SignificantlyGreater(tolerance, 1e-12) ? tolerance : 1e-12;
  const double first = m_pS->Get(1, 1);
  if (!(first > kTiny)) return 0;
  ULONG rank = 0;
  for (ULONG i = 1; i <= m_pS->GetCols(); ++i)
    if (SignificantlyGreater(m_pS->Get(i, i) / first, threshold)) rank = i;
  return rank;
}
