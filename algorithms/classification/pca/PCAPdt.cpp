// PCAPdt: new samples against a PCA model: scaling with the model's
// vectors, projection onto its loadings, residuals, Q, Mahalanobis
// distance, sample residual and F ratio with their limits.
#include "algorithms/classification/pca/PCAPdt.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "core/DataBitmap.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/RefClass.h"
#include "core/Scaling.h"
#include "core/Statistics.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"

using numerics::Held;

namespace {

// Compares new samples with a finished PCA model and builds the result tables of that comparison.
// The setters hold the model's parts and the samples; Prepare scales a copy of the samples,
// Project turns it into projected scores, and the Gen methods derive their tables from these. The
// current factor count is shared state: residuals, distances and limits all follow it.
// SetModelInfo reads the model deviations held at that moment, so SetModelDeviations has to come
// before it. Score-based tables need Project first, since Prepare alone computes no scores.
constexpr float kMissingValue = 1e38f;
constexpr ULONG kMostCovarianceVariables = 500;

// A matrix whose shape differs from the one asked for counts as a failed allocation: it is given
// up with Shake, and the caller sees null just as for a failed new.
Matrix* NewMatrix(ULONG cols, ULONG rows) {
  Matrix* m = new (std::nothrow) Matrix(cols, rows);
  if (m != nullptr && (m->GetCols() != cols || m->GetRows() != rows)) {
    m->Shake();
    return nullptr;
  }
  return m;
}

// Null passes through, so a getter's result can be handed in unchecked. A copy with another column
// count counts as failed.
Matrix* CopyOf(Matrix* m) {
  if (m == nullptr) return nullptr;
  Matrix* c = new (std::nothrow) Matrix(m);
  if (c != nullptr && c->GetCols() != m->GetCols()) {
    c->Shake();
    return nullptr;
  }
  return c;
}

// Adds up the squares of each row in double, going column by column because ColPtr gives one
// column at a time. A row of 3 and 4 gives 25.
void RowSumsOfSquares(const Matrix* R, std::vector<double>& q) {
  const ULONG n = R->GetRows();
  q.assign(n, 0.0);
  for (ULONG j = 1; j <= R->GetCols(); ++j) {
    const float* c = R->ColPtr(j);
    for (ULONG i = 0; i < n; ++i) q[i] += static_cast<double>(c[i]) * c[i];
  }
  // The negated test also catches NaN, for which every comparison is false. A row holding a value
  // of 1e38 sums to about 1e76 and so becomes 0.
  for (double& v : q)
    if (!(std::fabs(v) < kMissingValue)) v = 0.0;
}

Matrix* ColumnOf(const std::vector<double>& v) {
  Matrix* m = NewMatrix(1, static_cast<ULONG>(v.size()));
  if (m != nullptr)
    for (ULONG i = 0; i < v.size(); ++i) m->Set(1, i + 1, static_cast<float>(v[i]));
  return m;
}

}  // namespace

PCAPdt::~PCAPdt() {
  Release(m_pX);
  Release(m_pPreprocessed);
  Release(m_pCentre);
  Release(m_pScale);
  Release(m_pModelScores);
  Release(m_pLoadings);
  Release(m_pEigenvalues);
  Release(m_pModelDeviations);
  Release(m_pQThresholds);
}

// The preprocessed X belongs to the old samples. It must go, because Prepare returns early
// whenever one exists.
void PCAPdt::SetXData(Matrix* X) {
  Replace(m_pX, X);
  Release(m_pPreprocessed);
}

// Neither vector setter drops a preprocessed X that already exists, so both vectors have to be in
// place before the first Prepare.
void PCAPdt::SetCentre(Vector* v) { Replace(m_pCentre, v); }
void PCAPdt::SetScale(Vector* v) { Replace(m_pScale, v); }
void PCAPdt::SetModelScores(Matrix* T) { Replace(m_pModelScores, T); }
void PCAPdt::SetModelLoadings(Matrix* P) { Replace(m_pLoadings, P); }
void PCAPdt::SetEigenvalues(Matrix* eig) { Replace(m_pEigenvalues, eig); }
void PCAPdt::SetModelDeviations(Vector* d) { Replace(m_pModelDeviations, d); }
void PCAPdt::SetQThresholds(Matrix* thetas) { Replace(m_pQThresholds, thetas); }

// Turns the model's deviations into one residual deviation per factor count, corrected for degrees
// of freedom. With 20 samples and a reduction of 1, entry 2 is sqrt(17 / 20), about 0.922, times
// the model's second deviation.
void PCAPdt::SetModelInfo(ULONG variables, ULONG samples, ULONG factors, SCALING scaling, ULONG k) {
  m_ulVariables = variables;
  m_ulSamples = samples;
  m_ulFactors = factors;
  m_eScaling = scaling;
  m_ulReduce = CompsReduce(scaling, samples, variables);
  // The count is one of the model's factors: a stored count of 0 (which a
  // model file may hold) takes the first.
  m_ulCurrent = std::clamp<ULONG>(k, std::min<ULONG>(factors, 1), factors);
  // Cleared before the early return, so a model without deviations leaves none from an earlier
  // call and ResidualDeviation gives 0.
  m_deviations.clear();
  if (m_pModelDeviations == nullptr || samples == 0) return;
  for (ULONG j = 1; j <= m_pModelDeviations->Size(); ++j) {
    // Computed in double because the unsigned counts could wrap; the next line raises a negative
    // result to 0 before the root.
    const double dof = static_cast<double>(samples) - j - m_ulReduce;
    const float s = static_cast<float>(std::sqrt(std::max(dof, 0.0) / samples)) * m_pModelDeviations->Get(j);
    m_deviations.push_back(s);
  }
}

void PCAPdt::SetFactors(ULONG k) {
  if (k > 0) m_ulCurrent = std::min(m_ulFactors, k);
}

// The count starts at 1 and the vector at 0. A count beyond the stored entries gives 0, which
// makes GenOutlierDiagnostics skip its F columns.
float PCAPdt::ResidualDeviation() const {
  return m_ulCurrent >= 1 && m_ulCurrent <= m_deviations.size() ? static_cast<float>(m_deviations[m_ulCurrent - 1])
                                                                  : 0.0f;
}

// Does its work once for each X: later calls find the preprocessed copy and return at once.
bool PCAPdt::Prepare() {
  if (m_pPreprocessed != nullptr) return true;
  if (m_pX == nullptr || m_pCentre == nullptr || m_pScale == nullptr) return false;
  // Vectors that do not fit X would be computed again from X (the model's
  // scaling lost): refused instead.
  if (m_pCentre->Size() != m_pX->GetCols() || m_pScale->Size() != m_pX->GetCols()) return false;
  // ColScaleData works in place, so it gets a copy and m_pX stays unscaled for GenFullWidthX. The
  // member is set only after success, so a failed scaling is never taken for a finished one.
  Held<Matrix> copy(CopyOf(m_pX));
  if (!copy || !ColScaleData(m_eScaling, copy.get(), m_pCentre, m_pScale)) return false;
  Replace(m_pPreprocessed, copy.get());
  return true;
}

bool PCAPdt::Project() {
  if (!Prepare() || m_pLoadings == nullptr) return false;
  SetLoadings(m_pLoadings);
  return ProjectX(m_pPreprocessed, m_pLoadings);
}

// The base class must be named: this class has its own GenXResiduals without parameters, which
// hides the inherited one. The result is in preprocessed units.
Matrix* PCAPdt::GenResiduals() {
  if (!Prepare()) return nullptr;
  return AlgBase::GenXResiduals(m_pPreprocessed, m_ulCurrent, true);
}

// The residual of a sample is sqrt(q / (m - k) + a), where q is its residual sum of squares and a
// the optional score-range term. With q = 12, m = 5 and k = 2 it is sqrt(12 / 3) = 2.
bool PCAPdt::SampleResiduals(std::vector<double>& sr) {
  Held<Matrix> R(GenResiduals());
  Matrix* T = GetProjectedScores();
  if (!R || T == nullptr) return false;
  std::vector<double> q;
  RowSumsOfSquares(R.get(), q);
  const ULONG k = m_ulCurrent, m = R->GetCols();
  // With as many factors as variables, or more, the unsigned difference would be 0 or wrap, so the
  // divisor becomes 1.
  const double dof = m > k ? static_cast<double>(m - k) : 1.0;
  const double sk = ResidualDeviation();
  sr.assign(q.size(), 0.0);
  for (ULONG i = 0; i < q.size(); ++i) {
    double a = 0.0;
    if (m_bAugment && m_pModelScores != nullptr)
      for (ULONG j = 1; j <= k; ++j) {
        const float* c = m_pModelScores->ColPtr(j);
        const ULONG n = m_pModelScores->GetRows();
        const auto [lo, hi] = std::minmax_element(c, c + n);
        const double t = T->Get(j, i + 1);
        // The distance by which the score lies outside the model's range, 0 inside it. For a range
        // of -2 to 3 a score of 5 gives 2; with sk = 0.5 and sd = 1 that adds 0.25 * 4 = 1 to a.
        const double e = t > *hi ? t - *hi : t < *lo ? t - *lo : 0.0;
        if (e == 0.0) continue;
        const double sd = std::sqrt(static_cast<double>(m_pModelScores->GetCol(j)->Variance()));
        if (sd > 0.0) a += (sk / sd) * (sk / sd) * e * e;
      }
    sr[i] = std::sqrt(q[i] / dof + a);
  }
  return true;
}

Matrix* PCAPdt::GenScores() { return CopyOf(GetProjectedScores()); }

Matrix* PCAPdt::GenQ() {
  Held<Matrix> R(GenResiduals());
  if (!R) return nullptr;
  std::vector<double> q;
  RowSumsOfSquares(R.get(), q);
  return ColumnOf(q);
}

// Both score sets are cut to the first k factors, so the distance is taken in the same space for
// the model and the new samples. A k beyond the model's columns is refused before the copy.
Matrix* PCAPdt::GenMahalanobisDistance() {
  const ULONG k = m_ulCurrent;
  Held<Matrix> T(GetScores(k, true));
  if (!T || m_pModelScores == nullptr || k == 0 || k > m_pModelScores->GetCols()) return nullptr;
  Held<Matrix> model(NewMatrix(k, m_pModelScores->GetRows()));
  Held<Vector> d(new (std::nothrow) Vector());
  if (!model || !d || !model->CopyColumns(m_pModelScores, 1, k, 1) || !Mdist2(model.get(), T.get(), d.get()))
    return nullptr;
  std::vector<double> v;
  for (ULONG i = 1; i <= d->Size(); ++i) v.push_back(d->Get(i));
  return ColumnOf(v);
}

// One row per sample: distance, sample residual, F ratio, its probability and Q. GenOutlierCutoffs
// puts the limits in the same column order, so the two must change together.
Matrix* PCAPdt::GenOutlierDiagnostics() {
  Held<Matrix> md(GenMahalanobisDistance());
  Held<Matrix> q(md ? GenQ() : nullptr);
  std::vector<double> sr;
  if (!md || !q || !SampleResiduals(sr)) return nullptr;
  const ULONG rows = q->GetRows();
  Held<Matrix> out(NewMatrix(5, rows));
  if (!out) return nullptr;
  // The floor keeps s above 0, but its square stays far below the test in the loop. Without a
  // residual deviation, columns 3 and 4 are therefore not written.
  const float s = std::max(ResidualDeviation(), 1e-24f);
  // Signed arithmetic, as the difference can fall to 0 or below: 5 samples, a reduction of 1 and 4
  // factors give 0, which is raised to 1.
  long long dof = static_cast<long long>(m_ulSamples) - m_ulReduce - m_ulCurrent;
  if (dof <= 0) dof = 1;
  for (ULONG i = 1; i <= rows; ++i) {
    out->Set(1, i, md->Get(1, i));
    out->Set(2, i, static_cast<float>(sr[i - 1]));
    if (s * s > 1e-22f) {
      // The squared ratio of the sample's residual to the model's: 3 against 1.5 gives 9 / 2.25 =
      // 4.
      const float F = static_cast<float>(sr[i - 1] * sr[i - 1] / (static_cast<double>(s) * s));
      out->Set(3, i, F);
      out->Set(4, i, 1.0f - FProb(F, 1, static_cast<unsigned>(dof)));
    }
    out->Set(5, i, q->Get(1, i));
  }
  return out.release();
}

Matrix* PCAPdt::GenOutlierCutoffs() {
  Held<Matrix> out(NewMatrix(5, 1));
  if (!out) return nullptr;
  const float p = m_fProbability;
  const ULONG k = m_ulCurrent;
  long long dof = static_cast<long long>(m_ulSamples) - m_ulReduce - k;
  if (dof <= 0) dof = 1;
  const float F = FTabl(1, static_cast<unsigned>(dof), p);
  out->Set(1, 1, ComputeT2Cutoff(p, m_ulSamples, k));
  // The F ratio solved for the residual: a limit of F = 4 with a deviation of 1.5 allows a
  // residual of up to 3.
  out->Set(2, 1, std::sqrt(F) * ResidualDeviation());
  out->Set(3, 1, F);
  out->Set(4, 1, p);
  out->Set(5, 1, m_pQThresholds != nullptr ? ComputeQCutoff(m_pQThresholds, p, k) : 0.0f);
  return out.release();
}

// Highest score, lowest score and standard deviation for all K model factors, whatever the current
// count is.
Matrix* PCAPdt::GenScoreLimits() {
  if (m_pModelScores == nullptr) return nullptr;
  const ULONG K = m_pModelScores->GetCols(), n = m_pModelScores->GetRows();
  Held<Matrix> out(NewMatrix(3, K));
  // Without rows minmax_element would return the end pointer, which must not be read.
  if (!out || n == 0) return nullptr;
  for (ULONG j = 1; j <= K; ++j) {
    const float* c = m_pModelScores->ColPtr(j);
    const auto [lo, hi] = std::minmax_element(c, c + n);
    out->Set(1, j, *hi);
    out->Set(2, j, *lo);
    out->Set(3, j, std::sqrt(m_pModelScores->GetCol(j)->Variance()));
  }
  return out.release();
}

// Applies the scale vector to the residuals. The centre plays no part, since it cancels in the
// difference of two equally centred matrices.
Matrix* PCAPdt::GenXResiduals() {
  Held<Matrix> R(GenResiduals());
  if (!R || m_pScale == nullptr) return nullptr;
  return ScaleColumns(R.get(), m_pScale);
}

Matrix* PCAPdt::GenXReconstructed() {
  Held<Matrix> X(AlgBase::GenXReconstructed(m_ulCurrent, true));
  if (!X || !ColUnscaleData(m_eScaling, X.get(), m_pCentre, m_pScale)) return nullptr;
  return X.release();
}

Matrix* PCAPdt::GenScoresContribution(LONG f) {
  const LONG K = m_pLoadings != nullptr ? static_cast<LONG>(m_pLoadings->GetCols()) : 0;
  // The signed type lets a negative f fail the range test instead of wrapping. Without loadings K
  // is 0, so every factor is refused before the loadings are used.
  const LONG factor = f == 0 ? static_cast<LONG>(m_ulCurrent) : f;
  if (factor < 1 || factor > K) {
    err_Declare("PCAPdt::GenScoresContribution", ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING,
                "NumFactors", ERR_PARAM_INT, 0, ERR_PARAM_INT, static_cast<int>(K));
    return nullptr;
  }
  if (!Prepare()) return nullptr;
  return ScaleColumns(m_pPreprocessed, m_pLoadings->GetCol(static_cast<ULONG>(factor)));
}

Matrix* PCAPdt::GenModelScores() { return CopyOf(m_pModelScores); }

Matrix* PCAPdt::GenModelScoreStats() { return m_pModelScores ? GenColumnMeanStdDev(m_pModelScores) : nullptr; }

Matrix* PCAPdt::GenErrorContribution() {
  Matrix* R = GenResiduals();
  if (R == nullptr) return nullptr;
  // Squaring in place is allowed because GenResiduals returns a new matrix. The squares of one row
  // add up to that sample's Q.
  for (ULONG j = 1; j <= R->GetCols(); ++j) {
    float* c = R->ColPtr(j);
    for (ULONG i = 0; i < R->GetRows(); ++i) c[i] *= c[i];
  }
  return R;
}

Matrix* PCAPdt::GenCumulativeScoreContribution() {
  if (!Prepare() || m_pEigenvalues == nullptr) return nullptr;
  // The leading :: picks the free function; the member of the same name would hide it.
  return ::GenScoresContribution(m_pPreprocessed, m_pLoadings, GetProjectedScores(), m_pEigenvalues->GetCol(1),
                                 m_ulCurrent, m_ulSamples);
}

// Element (a, b) sums eigenvalue times both loadings over the current factors and divides by n -
// 1. One factor with eigenvalue 8, loadings 0.6 and 0.8 and 5 samples gives 8 * 0.48 / 4 = 0.96.
Matrix* PCAPdt::GenLoadingsCovariance() {
  if (m_pLoadings == nullptr || m_pEigenvalues == nullptr) return nullptr;
  const ULONG m = m_pLoadings->GetRows(), k = m_ulCurrent;
  if (m > kMostCovarianceVariables) {
    err_DeclareCode("PCAPdt::Gen_LoadingsCovariance", DWERR_OBJECT_TOO_LARGE);
    return nullptr;
  }
  const double divisor = static_cast<double>(m_ulSamples) - 1.0;
  // A model of one sample would divide by 0.
  if (std::fabs(divisor) <= 1.1920929e-07) return nullptr;
  Held<Matrix> C(NewMatrix(m, m));
  if (!C) return nullptr;
  for (ULONG a = 1; a <= m; ++a)
    for (ULONG b = 1; b <= m; ++b) {
      double s = 0.0;
      for (ULONG j = 1; j <= k; ++j)
        s += static_cast<double>(m_pEigenvalues->Get(1, j)) * m_pLoadings->Get(j, a) * m_pLoadings->Get(j, b);
      C->Set(a, b, static_cast<float>(s / divisor));
    }
  return C.release();
}

Matrix* PCAPdt::GenScalingMatrix() {
  if (m_pCentre == nullptr || m_pScale == nullptr || m_pCentre->Size() != m_pScale->Size()) return nullptr;
  Held<Matrix> out(NewMatrix(2, m_pCentre->Size()));
  if (!out || !out->SetColumn(1, m_pCentre) || !out->SetColumn(2, m_pScale)) return nullptr;
  return out.release();
}

Matrix* PCAPdt::GenFullWidthX(DataBitmap* columns) { return m_pX ? GenFullWidthMatrix(columns, m_pX, 1e38f) : nullptr; }

// Rebuilds the training samples from the model's scores and loadings with all K factors, not the
// current count, then undoes the scaling.
Matrix* PCAPdt::GenFullWidthTrainingSet(DataBitmap* columns) {
  if (m_pModelScores == nullptr || m_pLoadings == nullptr) return nullptr;
  Held<Matrix> X(NewMatrix(m_pLoadings->GetRows(), m_pModelScores->GetRows()));
  if (!X || !GetXReconstructed(X.get(), m_pModelScores, m_pLoadings, m_ulFactors) ||
      !ColUnscaleData(m_eScaling, X.get(), m_pCentre, m_pScale))
    return nullptr;
  return GenFullWidthMatrix(columns, X.get(), 1e38f);
}

// Does not call Prepare, so the result is null until another call has made the preprocessed X.
Matrix* PCAPdt::GenPreprocessedX() { return m_pPreprocessed != nullptr ? CopyOf(m_pPreprocessed) : nullptr; }
