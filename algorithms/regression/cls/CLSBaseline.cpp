// CLSBaseline: the baseline rows, pseudo-inverse, amounts, residuals and
// amount errors that the CLS calibration and the CLS prediction share.
#include "algorithms/regression/cls/CLSBaseline.h"

#include <cmath>
#include <new>
#include <vector>

#include "algorithms/framework/AlgBase.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/SVD.h"
#include "core/Statistics.h"
#include "foundation/Assert.h"

using numerics::Held;

namespace clsbase {

// The quotient is formed in double and rounded to float once, so every pseudo-inverse uses the
// same single-precision value.
float PInvTolerance() {
  static const float tolerance = static_cast<float>(1.0 / 1e12);
  return tolerance;
}

// Baseline rows go below the m profiles, so after a fit the amounts of the components stay in
// columns 1..m and those of the baseline follow. With p = 5 and b = 4 the ramp row is -1, -0.5, 0,
// 0.5, 1, the next 1, 0.25, 0, 0.25, 1 and the last 1, 0.0625, 0, 0.0625, 1.
Matrix* GenBaselineKhat(Matrix* K, ULONG b) {
  if (K == nullptr || b >= kBaselines) return nullptr;
  const ULONG m = K->GetRows(), p = K->GetCols();
  Held<Matrix> Kb(new (std::nothrow) Matrix(p, m + b));
  if (!Kb || Kb->GetCols() != p || Kb->GetRows() != m + b) return nullptr;
  for (ULONG c = 1; c <= p; ++c) {
    const float* src = K->ColPtr(c);
    float* dst = Kb->ColPtr(c);
    for (ULONG i = 0; i < m; ++i) dst[i] = src[i];
    if (b == 0) continue;
    dst[m] = 1.0f;
    // The ramp, then its successive squares.
    const float step = p > 1 ? 2.0f / static_cast<float>(p - 1) : 0.0f;
    // Column c is 1-based, hence c - 1. With a single variable the step is 0 and the ramp is just
    // -1.
    float r = static_cast<float>(c - 1) * step - 1.0f;
    for (ULONG q = 2; q <= b; ++q) {
      // r carries over from the row before, so squaring it again at q = 4 gives the fourth power
      // and not the cube: -0.5, then 0.25, then 0.0625.
      if (q > 2) r = r * r;
      dst[m + q - 1] = r;
    }
  }
  return Kb.release();
}

Matrix* GenPInv(Matrix* M) {
  if (M == nullptr) return nullptr;
  SVD svd(M, 0);
  return svd.GetPInv(PInvTolerance());
}

// The least squares fit goes through the pseudo-inverse. X and Kb must have the same number of
// variables, which is checked before anything is computed.
bool FitBaseline(Matrix* X, Matrix* Kb, Matrix** amounts, Matrix** residuals, double* residualSS) {
  if (X == nullptr || Kb == nullptr || X->GetCols() != Kb->GetCols()) return false;
  Held<Matrix> P(GenPInv(Kb));
  Held<Matrix> A(new (std::nothrow) Matrix());
  if (!P || !A || !A->Mul(X, P.get())) return false;
  const ULONG n = X->GetRows(), p = X->GetCols(), k = Kb->GetRows();
  VM_ASSERT(A->GetCols() == k && A->GetRows() == n);
  Held<Matrix> E;
  if (residuals != nullptr) {
    E.reset(new (std::nothrow) Matrix(p, n));
    if (!E || E->GetCols() != p || E->GetRows() != n) return false;
  }
  // A caller that wants only the amounts skips this n x p x k loop.
  if (residuals != nullptr || residualSS != nullptr) {
    // One variable at a time: each residual summed in double over the
    // amounts, stored and squared.
    std::vector<const float*> a;
    std::vector<double> kb;
    try {
      a.resize(k);
      kb.resize(k);
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (ULONG f = 0; f < k; ++f) a[f] = A->ColPtr(f + 1);
    double ss = 0.0;
    for (ULONG c = 1; c <= p; ++c) {
      const float* x = X->ColPtr(c);
      // Column c of Kb is widened to double once here, because the inner loop reads it again for
      // each of the n samples.
      for (ULONG f = 0; f < k; ++f) kb[f] = Kb->Get(c, f + 1);
      float* e = E ? E->ColPtr(c) : nullptr;
      double columnSS = 0.0;
      for (ULONG i = 0; i < n; ++i) {
        double r = x[i];
        for (ULONG f = 0; f < k; ++f) r -= static_cast<double>(a[f][i]) * kb[f];
        if (e != nullptr) e[i] = static_cast<float>(r);
        // The sum takes the double residual, not the float just stored, so it can differ slightly
        // from a sum of squares taken over the returned matrix.
        columnSS += r * r;
      }
      ss += columnSS;
    }
    if (residualSS != nullptr) *residualSS = ss;
  }
  // Ownership passes to the caller only here, after the last step that can fail, so an early
  // return leaves the caller's pointers untouched.
  if (amounts != nullptr) *amounts = A.release();
  if (residuals != nullptr) *residuals = E.release();
  return true;
}

std::vector<double> RowSumsOfSquares(Matrix* E) {
  std::vector<double> sums(E != nullptr ? E->GetRows() : 0, 0.0);
  if (E == nullptr) return sums;
  const ULONG n = E->GetRows();
  for (ULONG c = 1; c <= E->GetCols(); ++c) {
    const float* col = E->ColPtr(c);
    for (ULONG i = 0; i < n; ++i) sums[i] += static_cast<double>(col[i]) * col[i];
  }
  return sums;
}

// The divisor counts components only, not baseline rows: 100 variables and 3 components give 97
// under any baseline. A null E gives an empty vector.
std::vector<double> SampleVariances(Matrix* E, ULONG m) {
  std::vector<double> v = RowSumsOfSquares(E);
  const ULONG p = E != nullptr ? E->GetCols() : 0;
  if (p > m)
    for (double& x : v) x /= static_cast<double>(p - m);
  return v;
}

bool AmountErrors(Matrix* K, Matrix* E, ULONG j, std::vector<double>& errors) {
  if (K == nullptr || E == nullptr || j < 1 || j > K->GetRows()) return false;
  Held<Matrix> G(new (std::nothrow) Matrix());
  // The inverse exists only when the component profiles are linearly independent; otherwise the
  // errors cannot be computed and the caller gets false.
  if (!G || !G->mmT(K) || !G->Invert()) return false;
  const double gjj = G->Get(j, j);
  const std::vector<double> v = SampleVariances(E, K->GetRows());
  errors.assign(v.size(), 0.0);
  for (size_t i = 0; i < v.size(); ++i) {
    const double product = gjj * v[i];
    // The comparison also turns a NaN product into 0. For example, G_jj = 0.04 and a variance of
    // 0.25 give an error of 0.1.
    errors[i] = product > 0.0 ? std::sqrt(product) : 0.0;
  }
  return true;
}

// For q = 0.025, t is about 2.716, the fraction about 0.756, and the result about 1.960. The range
// of q is only asserted, so the caller has to keep it.
double NormalUpperQuantile(double q) {
  VM_ASSERT(q > 0.0 && q < 0.5);
  const double t = std::sqrt(std::log(1.0 / (q * q)));
  return t - (2.515517 + 0.802853 * t + 0.010328 * t * t) / (1.0 + 1.432788 * t + 0.189269 * t * t + 0.001308 * t * t * t);
}

Matrix* GenDiagnosticsTable(const std::vector<double>& d, const std::vector<double>& v,
                            const std::vector<double>& numerators, double denominator, unsigned df) {
  const ULONG n = static_cast<ULONG>(v.size());
  VM_ASSERT(d.size() == v.size() && numerators.size() == v.size());
  Held<Matrix> table(new (std::nothrow) Matrix(4, n));
  if (!table || table->GetRows() != n) return nullptr;
  for (ULONG i = 1; i <= n; ++i) {
    table->Set(1, i, static_cast<float>(d[i - 1]));
    table->Set(2, i, static_cast<float>(std::sqrt(v[i - 1])));
    if (std::fabs(denominator) <= kAlgZeroTolerance) continue;
    // F is rounded to float before the probability is taken, so the two stored columns belong to
    // exactly the same ratio.
    const float F = static_cast<float>(numerators[i - 1] / denominator);
    table->Set(3, i, F);
    table->Set(4, i, 1.0f - FProb(F, 1, df));
  }
  return table.release();
}

Matrix* ColumnOf(const std::vector<double>& values) {
  const ULONG n = static_cast<ULONG>(values.size());
  Held<Matrix> M(new (std::nothrow) Matrix(1, n));
  if (!M || M->GetRows() != n) return nullptr;
  // With no values there is no column to point at; the pointer stays null and the loop does not
  // run.
  float* col = n ? M->ColPtr(1) : nullptr;
  for (ULONG i = 0; i < n; ++i) col[i] = static_cast<float>(values[i]);
  return M.release();
}

}  // namespace clsbase
