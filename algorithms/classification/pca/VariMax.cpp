// VariMax: pairwise plane rotations of the leading loadings by Kaiser's
// varimax criterion, sweep after sweep, then the scores and eigenvalues of
// the rotated factors.
#include "algorithms/classification/pca/VariMax.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/CoreCodes.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/RefClass.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "interfaces/IDoPCA.h"

using numerics::Held;

namespace {

// The smallest gain of simplicity for which another sweep is made, and the
// last sweep number (sweeps are numbered from 2).
constexpr double kMinGain = 0.01;
// Run raises its counter from 1 before each sweep and stops once it exceeds 8, so the sweeps are
// numbered 2 to 9, eight at most.
constexpr ULONG kLastSweep = 8;
// One entry for each sweep number up to 9, plus entry 1, which stays 0 as the baseline of the
// first gain.
constexpr ULONG kHistory = 9;
constexpr double kOverflow = static_cast<double>(1e38f);

Matrix* NewMatrix(ULONG cols, ULONG rows) {
  Matrix* m = new (std::nothrow) Matrix(cols, rows);
  if (m != nullptr && (m->GetCols() != cols || m->GetRows() != rows)) {
    m->Shake();
    return nullptr;
  }
  return m;
}

}  // namespace

VariMax::VariMax() = default;

VariMax::~VariMax() {
  Release(m_pX);
  Release(m_pEigenvalues);
  Release(m_pLoadings);
  Release(m_pScores);
  Release(m_pW);
  Release(m_pRotEig);
}

void VariMax::SetOptions(int kind, ULONG rotated, ULONG variables, ULONG factors) {
  m_iKind = kind;
  m_ulRotated = rotated;
  m_ulVariables = variables;
  m_ulFactors = factors;
}

void VariMax::SetX(Matrix* X) { Replace(m_pX, X); }
void VariMax::SetEigenvalues(Matrix* eigenvalues) { Replace(m_pEigenvalues, eigenvalues); }
void VariMax::SetLoadings(Matrix* loadings) { Replace(m_pLoadings, loadings); }

bool VariMax::Normalises() const { return m_iKind == NORMAL_ROT || m_iKind == WEIGHTED_NORMAL; }
bool VariMax::Weights() const { return m_iKind == WEIGHTED_ROT || m_iKind == WEIGHTED_NORMAL; }

// Sums the criterion's terms over the rows, takes the cosine of four times the angle and halves
// the angle twice. For x = (1, 1) and y = (1, -1), num is 0 and den is -8, so the angle is 45
// degrees and the pair turns into (1.414, 0) and (0, -1.414).
void VariMax::PairAngle(const float* x, const float* y, ULONG p, double& cosT, double& sinT) {
  double A = 0.0, B = 0.0, C = 0.0, D = 0.0;
  for (ULONG k = 0; k < p; ++k) {
    const double xk = x[k], yk = y[k];
    const double u = xk * xk - yk * yk, v = 2.0 * xk * yk;
    A += u;
    B += v;
    C += u * u - v * v;
    D += 2.0 * u * v;
  }
  const double num = D - 2.0 * A * B / p;
  const double den = C - (A * A - B * B) / p;
  const double length = std::sqrt(num * num + den * den);
  // No direction to turn to (the criterion is flat in the pair's plane).
  if (!(length > 0.0) || !std::isfinite(length)) {
    cosT = 1.0;
    sinT = 0.0;
    return;
  }
  // Rounding could push the ratio just past 1 or -1 and make a root below NaN. The fourfold angle
  // lies between 0 and 180 degrees, so the angle itself is at most 45; the sign of num then gives
  // its direction.
  const double cos4 = std::clamp(den / length, -1.0, 1.0);
  const double cos2 = std::sqrt((cos4 + 1.0) / 2.0);
  cosT = std::sqrt((cos2 + 1.0) / 2.0);
  sinT = std::sqrt(std::max(0.0, (1.0 - cos2) / 2.0));
  if (num < 0.0) sinT = -sinT;
}

// Weights come before row norms, so the norms contain the weights. Only the rotated columns are
// weighted, but a norm covers all K. Loadings of 0.3 and 0.4 have norm 0.5 and become 0.6 and 0.8.
void VariMax::PreWeight() {
  const ULONG p = m_ulVariables, K = m_ulFactors;
  if (Weights())
    for (ULONG j = 1; j <= m_ulRotated; ++j) {
      // A negative eigenvalue counts as 0 instead of giving NaN.
      const double w = std::sqrt(std::max(0.0, static_cast<double>(m_pEigenvalues->Get(1, j))));
      float* c = m_pW->ColPtr(j);
      for (ULONG i = 0; i < p; ++i) c[i] = static_cast<float>(c[i] * w);
    }
  if (Normalises()) {
    for (ULONG i = 0; i < p; ++i) {
      double s = 0.0;
      for (ULONG j = 1; j <= K; ++j) {
        const double v = m_pW->ColPtr(j)[i];
        s += v * v;
      }
      m_rowNorms[i] = std::sqrt(s);
      // A variable without loadings stays as it is.
      if (m_rowNorms[i] > 0.0)
        for (ULONG j = 1; j <= K; ++j) m_pW->ColPtr(j)[i] = static_cast<float>(m_pW->ColPtr(j)[i] / m_rowNorms[i]);
    }
  }
}

// Undoes the row norms first, the reverse of PreWeight's order. The column weights cannot be
// divided out, since rotation has mixed the columns, so the columns are brought to unit length
// instead.
bool VariMax::PostWeight() {
  const ULONG p = m_ulVariables, K = m_ulFactors;
  if (Normalises())
    for (ULONG i = 0; i < p; ++i)
      if (m_rowNorms[i] > 0.0)
        for (ULONG j = 1; j <= K; ++j) m_pW->ColPtr(j)[i] = static_cast<float>(m_pW->ColPtr(j)[i] * m_rowNorms[i]);
  if (Weights()) return m_pW->ColNorm2();
  return true;
}

void VariMax::Sweep() {
  const ULONG p = m_ulVariables, q = m_ulRotated;
  if (q < 2) return;
  std::vector<float> x(p), y(p);
  // Visits each pair once, for q = 3 the pairs (1,2), (1,3) and (2,3). Later pairs work on columns
  // that earlier ones have already turned.
  for (ULONG i = 1; i < q; ++i)
    for (ULONG j = i + 1; j <= q; ++j) {
      float* wi = m_pW->ColPtr(i);
      float* wj = m_pW->ColPtr(j);
      // Both new columns need the old values of both, so the pair is copied before it is
      // overwritten.
      std::copy(wi, wi + p, x.begin());
      std::copy(wj, wj + p, y.begin());
      double c = 1.0, s = 0.0;
      PairAngle(x.data(), y.data(), p, c, s);
      for (ULONG k = 0; k < p; ++k) {
        wi[k] = static_cast<float>(x[k] * c + y[k] * s);
        wj[k] = static_cast<float>(y[k] * c - x[k] * s);
      }
    }
}

// Computes p times the sum of fourth powers minus the squared column sums of squares; larger means
// loadings more concentrated on few variables. With p = 2, a column (1, 0) gives 2 - 1 = 1 and
// (0.707, 0.707) gives about 0. Run calls it before PostWeight, so it sees the weighted,
// normalised values.
bool VariMax::Simplicity(ULONG c) {
  const ULONG p = m_ulVariables;
  double fourth = 0.0, squares = 0.0;
  for (ULONG j = 1; j <= m_ulRotated; ++j) {
    const float* w = m_pW->ColPtr(j);
    double column = 0.0;
    for (ULONG i = 0; i < p; ++i) {
      const float w2 = w[i] * w[i];
      column += w2;
      fourth += static_cast<float>(w2 * w2);
    }
    squares += column * column;
  }
  const double S = static_cast<double>(p) * fourth - squares;
  if (!std::isfinite(S) || S >= kOverflow || S <= -kOverflow) {
    err_DeclareCode("VariMax::Simplicity", kErrOverflow);
    return false;
  }
  m_history[c - 1] = S;
  return true;
}

// Repeats weighting, sweep, measurement and unweighting until the gain is too small or the sweeps
// run out, then lets Finish derive scores and eigenvalues.
bool VariMax::Run() {
  const ULONG p = m_ulVariables, K = m_ulFactors, q = m_ulRotated;
  if (m_pX == nullptr || m_pLoadings == nullptr || m_pEigenvalues == nullptr || q > K || K == 0 ||
      m_pLoadings->GetCols() < K || m_pLoadings->GetRows() != p || m_pX->GetCols() != p ||
      m_pEigenvalues->GetRows() < K || m_iKind < RAW || m_iKind > WEIGHTED_NORMAL)
    return false;
  Release(m_pScores);
  Release(m_pW);
  Release(m_pRotEig);
  m_history.assign(kHistory, 0.0);
  m_rowNorms.assign(p, 0.0);
  m_ulSweeps = 0;

  Held<Matrix> W(NewMatrix(K, p)), saved(NewMatrix(K, p));
  if (!W || !saved || !W->CopyColumns(m_pLoadings, 1, K, 1) || !saved->CopyColumns(W.get(), 1, K, 1)) return false;
  m_pW = W.get();
  // The member needs its own reference, as W drops its one when Run returns.
  m_pW->AddRef();

  ULONG c = 1;
  bool kept = false;
  for (;;) {
    ++c;
    PreWeight();
    Sweep();
    ++m_ulSweeps;
    if (!Simplicity(c) || !PostWeight()) return false;
    // For the first sweep the earlier entry is 0, so the gain is the simplicity itself.
    const double gain = m_history[c - 1] - m_history[c - 2];
    if (gain < kMinGain || c > kLastSweep) {
      // Only a first sweep that gains too little is kept.
      if (kept && !m_pW->CopyColumns(saved.get(), 1, K, 1)) return false;
      return Finish();
    }
    kept = true;
    // Taken after PostWeight, so the next sweep can be undone without unweighting anything.
    if (!saved->CopyColumns(m_pW, 1, K, 1)) return false;
  }
}

bool VariMax::Finish() {
  const ULONG K = m_ulFactors, q = m_ulRotated, n = m_pX->GetRows();
  // The factors not rotated are exactly the loadings given.
  if (q < K && !m_pW->CopyColumns(m_pLoadings, q + 1, K, q + 1)) return false;
  Held<Matrix> Z(NewMatrix(K, n));
  if (!Z || !Z->Mul(m_pX, m_pW)) return false;
  if (Weights()) {
    // Columns rotated under weights have unit length but need not be orthogonal, so their cross
    // products are folded into the scores.
    Held<Matrix> WtW(new (std::nothrow) Matrix());
    Held<Matrix> weighted(new (std::nothrow) Matrix());
    if (!WtW || !weighted || !WtW->mTm(m_pW) || !weighted->Mul(Z.get(), WtW.get())) return false;
    Z.reset(weighted.get());
  }
  Held<Matrix> eig(NewMatrix(3, K));
  if (!eig) return false;
  // A rotated factor's eigenvalue is the sum of squares of its new scores; the rest keep theirs.
  // Only column 1 is filled here.
  for (ULONG j = 1; j <= K; ++j)
    eig->Set(1, j, j <= q ? static_cast<float>(Z->ColSumOfSquares(j)) : m_pEigenvalues->Get(1, j));
  Replace(m_pScores, Z.get());
  Replace(m_pRotEig, eig.get());
  m_rowNorms.clear();
  return true;
}
