#include "core/SVD.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/Statistics.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"

using numerics::Held;

namespace {

constexpr double kTiny = 1e-24;
constexpr int kMaxSweeps = 100;
constexpr double kConditionLimit = 1e12;

typedef double v4d __attribute__((vector_size(32)));

// Sum of x[i] y[i] in four interleaved partial sums.
double Dot(const double* x, const double* y, size_t n) {
  v4d acc = {0.0, 0.0, 0.0, 0.0};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    v4d a, b;
    std::memcpy(&a, x + i, sizeof(v4d));
    std::memcpy(&b, y + i, sizeof(v4d));
    acc += a * b;
  }
  double s = (acc[0] + acc[1]) + (acc[2] + acc[3]);
  for (; i < n; ++i) s += x[i] * y[i];
  return s;
}

// y += f x
void Axpy(double* y, double f, const double* x, size_t n) {
  for (size_t i = 0; i < n; ++i) y[i] += f * x[i];
}

// Column rotation: (x, y) <- (x c + y s, y c - x s).
void Rotate(double* x, double* y, double c, double s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const double xi = x[i], yi = y[i];
    x[i] = xi * c + yi * s;
    y[i] = yi * c - xi * s;
  }
}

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

void DeclareText(ULONG severity, const char* text) {
  err_Declare("SVD::Run", severity, 20000, 1, ERR_PARAM_STRING, text);
}

// The Golub-Reinsch decomposition of the m x n (m >= n) column-major double
// matrix a: on return a holds the left Householder product H, q the
// accumulated left rotations (a's final left vectors are H q), w the
// singular values (unsorted, non-negative) and v the right vectors.
struct Decomposition {
  size_t m, n;
  double* a;  // m x n
  double* w;  // n
  double* v;  // n x n
  double* q;  // n x n
  double* rv1;
  double* tmp;  // max(m, n)
  double anorm = 0.0;
  ULONG unconverged = 0;

  double& A(size_t r, size_t c) { return a[r + c * m]; }
  double& V(size_t r, size_t c) { return v[r + c * n]; }
  double* Acol(size_t c) { return a + c * m; }
  double* Vcol(size_t c) { return v + c * n; }
  double* Qcol(size_t c) { return q + c * n; }

  bool Bidiagonalise() {
    double g = 0.0, scale = 0.0;
    for (size_t i = 0; i < n; ++i) {
      const size_t l = i + 1;
      rv1[i] = scale * g;
      g = scale = 0.0;
      double s = 0.0;
      // Column step: zero column i below the diagonal.
      double* ci = Acol(i);
      for (size_t k = i; k < m; ++k) scale += std::fabs(ci[k]);
      if (scale > kTiny) {
        for (size_t k = i; k < m; ++k) {
          ci[k] /= scale;
          s += ci[k] * ci[k];
        }
        const double f = ci[i];
        g = -std::copysign(std::sqrt(s), f);
        const double h = f * g - s;
        ci[i] = f - g;
        for (size_t j = l; j < n; ++j) {
          double* cj = Acol(j);
          Axpy(cj + i, Dot(ci + i, cj + i, m - i) / h, ci + i, m - i);
        }
        for (size_t k = i; k < m; ++k) ci[k] *= scale;
      }
      w[i] = scale * g;
      g = scale = s = 0.0;
      // Row step: zero row i right of the super-diagonal.
      if (i + 1 != n) {
        for (size_t k = l; k < n; ++k) scale += std::fabs(A(i, k));
        if (scale > kTiny) {
          for (size_t k = l; k < n; ++k) {
            A(i, k) /= scale;
            s += A(i, k) * A(i, k);
          }
          const double f = A(i, l);
          g = -std::copysign(std::sqrt(s), f);
          const double h = f * g - s;
          A(i, l) = f - g;
          for (size_t k = l; k < n; ++k) rv1[k] = A(i, k) / h;
          // Rows l..m-1: s_r = sum_k A(r, k) A(i, k), then A(r, k) += s_r rv1[k];
          // done column by column so that the inner loops run down columns.
          std::fill(tmp + l, tmp + m, 0.0);
          for (size_t k = l; k < n; ++k) Axpy(tmp + l, A(i, k), Acol(k) + l, m - l);
          for (size_t k = l; k < n; ++k) Axpy(Acol(k) + l, rv1[k], tmp + l, m - l);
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
    return true;
  }

  void AccumulateRight() {
    double g = 0.0;
    size_t l = n;
    for (size_t ii = n; ii-- > 0;) {
      const size_t i = ii;
      if (i + 1 < n) {
        if (std::fabs(g) > kTiny) {
          for (size_t j = l; j < n; ++j) V(j, i) = (A(i, j) / A(i, l)) / g;
          for (size_t k = l; k < n; ++k) tmp[k] = A(i, k);
          for (size_t j = l; j < n; ++j) Axpy(Vcol(j) + l, Dot(tmp + l, Vcol(j) + l, n - l), Vcol(i) + l, n - l);
        }
        for (size_t j = l; j < n; ++j) V(i, j) = V(j, i) = 0.0;
      }
      V(i, i) = 1.0;
      g = rv1[i];
      l = i;
    }
  }

  void AccumulateLeft() {
    for (size_t ii = n; ii-- > 0;) {
      const size_t i = ii, l = i + 1;
      double g = w[i];
      for (size_t j = l; j < n; ++j) A(i, j) = 0.0;
      double* ci = Acol(i);
      if (std::fabs(g) > kTiny) {
        g = 1.0 / g;
        for (size_t j = l; j < n; ++j) {
          double* cj = Acol(j);
          const double f = (Dot(ci + l, cj + l, m - l) / ci[i]) * g;
          Axpy(cj + i, f, ci + i, m - i);
        }
        for (size_t j = i; j < m; ++j) ci[j] *= g;
      } else {
        for (size_t j = i; j < m; ++j) ci[j] = 0.0;
      }
      ci[i] += 1.0;
    }
  }

  bool Negligible(double x) const { return std::fabs(x) + anorm == anorm; }

  void Diagonalise() {
    for (size_t j = 0; j < n; ++j)
      for (size_t i = 0; i < n; ++i) q[i + j * n] = (i == j) ? 1.0 : 0.0;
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
            Rotate(Qcol(nm), Qcol(i), c, s, n);
          }
        }
        double z = w[k];
        if (l == k || its > kMaxSweeps) {
          if (l != k) ++unconverged;
          if (z < 0.0) {
            w[k] = -z;
            for (size_t j = 0; j < n; ++j) V(j, k) = -V(j, k);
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
          Rotate(Vcol(j), Vcol(i), c, s, n);
          z = Pythag(f, h);
          w[j] = z;
          if (std::fabs(z) > kTiny) {
            z = 1.0 / z;
            c = f * z;
            s = h * z;
          }
          f = c * g + s * y;
          x = c * y - s * g;
          Rotate(Qcol(j), Qcol(i), c, s, n);
        }
        rv1[l] = 0.0;
        rv1[k] = f;
        w[k] = x;
      }
    }
  }
};

}  // namespace

SVD::SVD(Matrix* X, ULONG factors) : m_factors(factors) {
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

bool SVD::Run(bool checkCondition) {
  if (!m_computed) {
    if (m_pU == nullptr) return false;
    const size_t m = m_m, n = m_n;  // m >= n
    if (m == 0 || n == 0) {
      DeclareText(ERR_SEV_ERROR, "SVD of an empty matrix");
      return false;
    }
    if (m_pU->IsInvariant(static_cast<float>(kTiny))) {
      err_Declare("SVD::Run", ERR_SEV_ERROR, 20901, 1, ERR_PARAM_DOUBLE, static_cast<double>(m_pU->Get(1, 1)));
      return false;
    }
    std::unique_ptr<double[]> a(new (std::nothrow) double[m * n]);
    std::unique_ptr<double[]> w(new (std::nothrow) double[n]);
    std::unique_ptr<double[]> v(new (std::nothrow) double[n * n]);
    std::unique_ptr<double[]> q(new (std::nothrow) double[n * n]);
    std::unique_ptr<double[]> rv1(new (std::nothrow) double[n]);
    std::unique_ptr<double[]> tmp(new (std::nothrow) double[m]);
    if (!a || !w || !v || !q || !rv1 || !tmp) return false;
    for (size_t c = 0; c < n; ++c) {
      const float* col = m_pU->ColPtr(static_cast<ULONG>(c + 1));
      for (size_t r = 0; r < m; ++r) a[r + c * m] = col[r];
    }

    Decomposition d{m, n, a.get(), w.get(), v.get(), q.get(), rv1.get(), tmp.get()};
    if (!d.Bidiagonalise()) return false;
    d.AccumulateRight();
    d.AccumulateLeft();
    d.Diagonalise();
    if (d.unconverged != 0) {
      char text[160];
      std::snprintf(text, sizeof text, "SVD: %u singular value(s) did not converge within %d QR sweeps",
                    static_cast<unsigned>(d.unconverged), kMaxSweeps);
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

    // Left vectors = H q, formed a block of columns at a time.
    constexpr size_t kChunk = 256;
    std::unique_ptr<double[]> block(new (std::nothrow) double[m * std::min(n, kChunk)]);
    if (!block) return false;
    for (size_t j0 = 0; j0 < n; j0 += kChunk) {
      const size_t jb = std::min(kChunk, n - j0);
      if (!numerics::Gemm(m, n, jb, a.get(), 1, m, q.get() + j0 * n, 1, n, block.get(), m)) return false;
      for (size_t j = 0; j < jb; ++j) {
        if (rank[j0 + j] >= f) continue;
        float* dst = left->ColPtr(static_cast<ULONG>(rank[j0 + j] + 1));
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

    if (m_transposed) {
      std::swap(m_m, m_n);
      Replace(m_pU, right.get());
      Replace(m_pV, left.get());
    } else {
      Replace(m_pU, left.get());
      Replace(m_pV, right.get());
    }
    Replace(m_pS, s.get());
    m_totalVar = total;
    m_computed = 1;
  }

  if (checkCondition) {
    const float cond = GetConditionNumber();
    if (cond > kConditionLimit) {
      char text[128];
      std::snprintf(text, sizeof text, "Matrix is close to singular; condition number > %.2e",
                    static_cast<double>(cond));
      DeclareText(ERR_SEV_ERROR, text);
      return false;
    }
  }
  return true;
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
