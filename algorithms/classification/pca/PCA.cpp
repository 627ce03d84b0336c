// PCA: principal component analysis of one X: column scaling, NIPALS
// factors, varimax rotation, residual table, cross-validated PRESS, the
// choice of the factor count, Q-limit thetas and the result tables for the
// current factor count.
#include "algorithms/classification/pca/PCA.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/classification/pca/VariMax.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/regression/factor/NIPALS.h"
#include "algorithms/regression/factor/ValMap.h"
#include "core/CoreCodes.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/RefClass.h"
#include "core/Scaling.h"
#include "core/State.h"
#include "core/Statistics.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "interfaces/IDoPCA.h"

using numerics::Held;

namespace {

constexpr const char* kSource = "PCA";
// Marks an overflowed total variance and bounds the row sums of squares. It lies below the largest
// float, about 3.4e38, so it can be stored and compared exactly as a float.
constexpr float kMissingValue = 1e38f;
// A double sum of squares at or above this counts as failed; GetTotalVariance turns it into
// kMissingValue.
constexpr double kFailedSum = 1e308;
// The largest leave-out number of a validation.
constexpr LONG kMostLeaveOut = 255;
// Significance of the PRESS F test that picks the factor count.
constexpr float kOptFactAlpha = 0.05f;
// At or below this mean residual, GenOutlierDiagnostics skips the columns that depend on a
// division by it.
constexpr float kResidualFloor = 1e-22f;

// Builds a matrix and returns it only if it really has the requested shape. The nothrow new
// reports just a failed allocation of the object itself, so the sizes are compared as well;
// callers then need to test one pointer.
Matrix* NewMatrix(ULONG cols, ULONG rows) {
  Matrix* m = new (std::nothrow) Matrix(cols, rows);
  if (m != nullptr && (m->GetCols() != cols || m->GetRows() != rows)) {
    m->Shake();
    return nullptr;
  }
  return m;
}

// A new one-column matrix of v.
Matrix* ColumnOf(const Vector* v) {
  if (v == nullptr) return nullptr;
  Matrix* m = NewMatrix(1, v->Size());
  if (m != nullptr)
    for (ULONG i = 1; i <= v->Size(); ++i) m->Set(1, i, v->Get(i));
  return m;
}

// The sum of squares of each row of R (a value of 1e38 or more gives 0).
void RowSumsOfSquares(const Matrix* R, std::vector<double>& q) {
  const ULONG n = R->GetRows(), m = R->GetCols();
  q.assign(n, 0.0);
  for (ULONG j = 1; j <= m; ++j) {
    const float* c = R->ColPtr(j);
    // The squares are added in double because a float square overflows early: 1e20 squared is
    // 1e40, beyond the float range.
    for (ULONG i = 0; i < n; ++i) q[i] += static_cast<double>(c[i]) * c[i];
  }
  // The negated comparison also catches NaN, which fails every ordered comparison, so a NaN sum
  // becomes 0 like an oversized one.
  for (double& v : q)
    if (!(std::fabs(v) < kMissingValue)) v = 0.0;
}

// Tells whether the leave-out number applies: CanRun checks it and subtracts it from the sample
// count for these two methods only.
bool IsCrossOrStep(LONG validation) { return validation == CROSS || validation == STEP; }

}  // namespace

PCA::PCA(StateAuthority* authority) { SetStateAuthority(authority); }

PCA::~PCA() {
  Release(m_pX);
  Release(m_pPreprocessed);
  Release(m_pScoresK);
  Release(m_pLoadingsK);
  Release(m_pEigenvalues);
  Release(m_pRotScores);
  Release(m_pRotLoadings);
  Release(m_pRotEigenvalues);
  Release(m_pResiduals);
  Release(m_pQThresholds);
  Release(m_pCentre);
  Release(m_pScale);
}

// Changes X and its counts only. The preprocessed X and the result tables stay those of the
// previous data until Preprocess or Run rebuilds them.
void PCA::SetXData(Matrix* X) {
  Replace(m_pX, X);
  m_ulVariables = X != nullptr ? X->GetCols() : 0;
  m_ulSamples = X != nullptr ? X->GetRows() : 0;
}

// Stores the values unchecked; CanRun judges them. SetBestI compares with the factor count set
// here, so on a restore the options must come first.
void PCA::SetOptions(LONG factors, SCALING scaling, float probability, bool qThresholds, LONG validation,
                     LONG leaveOut, LONG rotation, LONG rotated) {
  m_lFactors = factors;
  m_eScaling = scaling;
  m_fProbability = probability;
  m_bQThresholds = qThresholds;
  m_lValidation = validation;
  m_lLeaveOut = leaveOut;
  m_lRotation = rotation;
  m_lRotated = rotated;
}

bool PCA::SetBestI(LONG k) {
  if (k < 1 || k > m_lFactors) return false;
  m_ulCurrent = static_cast<ULONG>(k);
  return true;
}

// ---- Restore setters -------------------------------------------------------------------------

void PCA::SetLoadingsTable(Matrix* loadings) {
  // The table is kept here and also handed to the base class, because inherited calls such as
  // GenXResiduals receive no loadings as an argument.
  Replace(m_pLoadingsK, loadings);
  SetLoadings(loadings);
}
void PCA::SetScoresTable(Matrix* scores) {
  Replace(m_pScoresK, scores);
  SetScores(scores);
}
void PCA::SetEigenvalueTable(Matrix* eigenvalues) { Replace(m_pEigenvalues, eigenvalues); }
void PCA::SetResidualTable(Matrix* residuals) { Replace(m_pResiduals, residuals); }
void PCA::SetCentre(Vector* centre) { Replace(m_pCentre, centre); }
void PCA::SetScale(Vector* scale) { Replace(m_pScale, scale); }
void PCA::SetQThresholds(Matrix* thresholds) { Replace(m_pQThresholds, thresholds); }

// ---- Checks ----------------------------------------------------------------------------------

bool PCA::CanRun() {
  if (!CheckXData(m_pX)) return false;
  if (m_eScaling < NOSCALE || m_eScaling >= MAX_SCALING) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_INVALID_OPTION, 1, ERR_PARAM_STRING, "Scaling Method");
    return false;
  }
  // A class validation would need a class vector, which PCA never has; an
  // unknown method would leave the PRESS values 0.
  if (m_lValidation < NOVAL || m_lValidation > STEP) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_INVALID_OPTION, 1, ERR_PARAM_STRING, "Validation Method");
    return false;
  }
  if (m_lRotation < NOROT || m_lRotation >= MAX_ROTATING) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_INVALID_OPTION, 1, ERR_PARAM_STRING, "Rotation Method");
    return false;
  }
  // Signed 64-bit copies let the differences below go to zero or under it; in ULONG they would
  // wrap to huge limits.
  const long long n = m_ulSamples, m = m_ulVariables;
  const bool segmented = IsCrossOrStep(m_lValidation);
  // At least half of the samples must remain for training: 20 samples allow 1 to 10, 600 samples
  // allow 1 to 255, and a single sample allows none.
  if (segmented && (m_lLeaveOut < 1 || m_lLeaveOut > std::min<long long>(n / 2, kMostLeaveOut))) {
    err_DeclareCode(kSource, ALGERR_LEAVEOUT_RANGE);
    return false;
  }
  const long long L = segmented ? m_lLeaveOut : 0;
  // The limit is worked out for the training rows of a validation pass, not for all samples. With
  // n = 10, m = 8, L = 2 and r = 1 it is min(8, 8) - 1 = 7 factors.
  const long long r = CompsReduce(m_eScaling, static_cast<ULONG>(n - L), static_cast<ULONG>(m));
  const long long most = std::min(n - L, m) - r;
  if (m_lFactors < 1 || m_lFactors > most) {
    algerr::DeclareFactorCount(kSource, m_lFactors, most);
    return false;
  }
  if (m_lRotation != NOROT && (m_lRotated < 2 || m_lRotated > m_lFactors)) {
    err_DeclareCode(kSource, ALGERR_ROTATED_FACTORS);
    return false;
  }
  return CheckXColumnInvariance(m_eScaling, m_pX);
}

// ---- Run -------------------------------------------------------------------------------------

bool PCA::Preprocess() {
  if (m_pX == nullptr) return false;
  // Scaling works in place, so it gets a copy. m_pX has to stay unscaled because CrossValidate
  // draws its training and test rows from it.
  Held<Matrix> copy(new (std::nothrow) Matrix(m_pX));
  Held<Vector> centre(new (std::nothrow) Vector()), scale(new (std::nothrow) Vector());
  if (!copy || !centre || !scale || copy->GetCols() != m_ulVariables || copy->GetRows() != m_ulSamples) {
    err_DeclareCode(kSource, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  // The members are replaced only after scaling has succeeded, so a failure leaves the previous
  // preprocessed X, centre and scale together as a matching set.
  if (!ColScaleData(m_eScaling, copy.get(), centre.get(), scale.get())) return false;
  Replace(m_pPreprocessed, copy.get());
  Replace(m_pCentre, centre.get());
  Replace(m_pScale, scale.get());
  return true;
}

// Computes the sum on first request and caches it. The value 0 stands for "not computed yet",
// which is why Run resets it after preprocessing new data.
float PCA::GetTotalVariance() {
  if (m_fTotalVariance == 0.0f && m_pPreprocessed != nullptr) {
    const double s = m_pPreprocessed->SumOfSquaresD();
    // The second test catches NaN as well as sums too large for the marker; 1e39, for example, is
    // returned as 1e38.
    m_fTotalVariance = s >= kFailedSum || !(s < kMissingValue) ? kMissingValue : static_cast<float>(s);
  }
  return m_fTotalVariance;
}

ULONG PCA::ProgressStep() const {
  const ULONG passes = GetNumValidationPasses(static_cast<ULONG>(m_lValidation), m_ulSamples,
                                              static_cast<ULONG>(std::max<LONG>(m_lLeaveOut, 0)), nullptr);
  // Counts K parts for each validation pass, K for the main extraction and one for the end of Run.
  // With K = 4 and 9 passes that is 41 parts, giving a step of 104755299. The 64-bit product
  // cannot wrap, and the final 1 keeps the divisor above zero.
  const uint64_t parts = (static_cast<uint64_t>(passes) + 1) * static_cast<uint64_t>(m_lFactors) + 1;
  return static_cast<ULONG>(0xFFFFFFFFull / parts);
}

// Runs NIPALS on the preprocessed X and takes references to its three tables, since the local
// object goes at return. CalcVarPerCum needs m_fTotalVariance, so Run must have called
// GetTotalVariance before this.
bool PCA::Extract() {
  // The factors need no residual: NIPALS leaves the scaled X as it is.
  NIPALS nipals(m_pPreprocessed, static_cast<ULONG>(m_lFactors));
  nipals.SetLeaveX(true);
  nipals.SetStateAuthority(GetStateAuthority(), ProgressStep());
  if (!nipals.Run()) return false;
  Replace(m_pScoresK, nipals.GetScores());
  Replace(m_pLoadingsK, nipals.GetLoadings());
  Replace(m_pEigenvalues, nipals.GetEigenvalues());
  return CalcVarPerCum(m_pEigenvalues, m_fTotalVariance);
}

// Drops the earlier rotated tables before anything else, so a run without rotation leaves them
// null instead of showing those of a previous run.
bool PCA::Rotate() {
  Release(m_pRotScores);
  Release(m_pRotLoadings);
  Release(m_pRotEigenvalues);
  if (m_lRotation == NOROT || m_lFactors < 2) return true;
  // VariMax works on its own copy, because the residuals and the other results still need
  // m_pPreprocessed unchanged.
  Held<Matrix> x(new (std::nothrow) Matrix(m_pPreprocessed));
  if (!x) {
    err_DeclareCode(kSource, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  VariMax varimax;
  varimax.SetX(x.get());
  varimax.SetOptions(static_cast<int>(m_lRotation), static_cast<ULONG>(m_lRotated), m_ulVariables,
                     static_cast<ULONG>(m_lFactors));
  varimax.SetEigenvalues(m_pEigenvalues);
  varimax.SetLoadings(m_pLoadingsK);
  if (!varimax.Run()) return false;
  // The rotated tables are stored beside the unrotated ones and never replace them; residuals,
  // distances and the factor choice go on using the unrotated factors.
  Replace(m_pRotScores, varimax.GetRotatedScores());
  Replace(m_pRotLoadings, varimax.GetRotatedLoadings());
  Replace(m_pRotEigenvalues, varimax.GetRotatedEigenvalues());
  return CalcVarPerCum(m_pRotEigenvalues, m_fTotalVariance);
}

// Gets the residual sums by subtraction, without forming residual matrices: a total of 100 with
// eigenvalues 60, 25 and 10 gives 40, 15 and 5. With validation these go to column 2, and column 1
// is left for CrossValidate to fill.
bool PCA::BuildResidualTable() {
  const ULONG K = static_cast<ULONG>(m_lFactors);
  const ULONG c = m_lValidation != NOVAL ? 2 : 1;
  Held<Matrix> table(NewMatrix(c, K));
  if (!table) {
    err_DeclareCode(kSource, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  const double T = m_fTotalVariance;
  double S = 0.0;
  for (ULONG a = 1; a <= K; ++a) {
    S += m_pEigenvalues->Get(1, a);
    const double left = T - S;
    // Rounding can push the summed eigenvalues slightly above the total; a sum of squares must not
    // become negative, so the cell stops at 0.
    float cell = left > 0.0 ? static_cast<float>(left) : 0.0f;
    // All factors of the data taken: nothing is left.
    if (a == K && K == std::min(m_ulSamples, m_ulVariables)) cell = 0.0f;
    table->Set(c, a, cell);
  }
  Replace(m_pResiduals, table.get());
  return true;
}

// Each pass fits the factors without one segment, then predicts that segment's rows. The squared
// errors are collected per sample and factor count, and their column sums become the PRESS values.
// BuildResidualTable must have made the two-column table before.
bool PCA::CrossValidate() {
  const ULONG n = m_ulSamples, m = m_ulVariables, K = static_cast<ULONG>(m_lFactors);
  const ULONG L = static_cast<ULONG>(m_lLeaveOut);
  const ULONG passes = GetNumValidationPasses(static_cast<ULONG>(m_lValidation), n, L, nullptr);
  ValMap map(static_cast<ULONG>(m_lValidation), n, L, n % L, nullptr);
  Held<Matrix> work(NewMatrix(K, n));
  if (!work) {
    err_DeclareCode(kSource, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  std::vector<double> t(K), x(m), recon(m);
  for (ULONG s = 1; s <= passes; ++s) {
    const ULONG size = map.GetSegmentSize(s);
    // An empty segment has nothing to predict, and one holding all samples would leave no training
    // rows.
    if (size == 0 || size >= n) continue;
    Held<Matrix> training(NewMatrix(m, n - size)), test(NewMatrix(m, size));
    Held<Vector> centre(new (std::nothrow) Vector()), scale(new (std::nothrow) Vector());
    if (!training || !test || !centre || !scale) {
      err_DeclareCode(kSource, ERR_CODE_HEAP_ALLOCATION);
      return false;
    }
    // Rows come from the unscaled X. Taking them from the preprocessed X would let the left-out
    // samples influence the centre and scale they are tested with.
    map.ExtractOutRows(m_pX, training.get(), s);
    map.ExtractInRows(m_pX, test.get(), s);
    // The training rows' own vectors scale both parts.
    if (!ColScaleData(m_eScaling, training.get(), centre.get(), scale.get()) ||
        !ColScaleData(m_eScaling, test.get(), centre.get(), scale.get()))
      return false;
    // CanRun took the leave-out number off the sample count when it limited K, so a training part
    // short of that many rows still has room for K factors.
    NIPALS nipals(training.get(), K);
    if (!nipals.Run()) return false;
    Matrix* P = nipals.GetLoadings();
    ULONG row = 0;
    for (ULONG i = 1; i <= n; ++i) {
      // The running row number ties each sample to its place in the test matrix: if the segment
      // holds samples 3 and 8, they are read from test rows 1 and 2.
      if (map.GetSegment(i) != s) continue;
      ++row;
      for (ULONG j = 0; j < m; ++j) x[j] = test->Get(j + 1, row);
      for (ULONG a = 0; a < K; ++a) {
        const float* p = P->ColPtr(a + 1);
        // The score is a plain product of the row with the loading. The row needs no deflation
        // between factors because PCA loadings are orthogonal and of unit length.
        double v = 0.0;
        for (ULONG j = 0; j < m; ++j) v += x[j] * p[j];
        t[a] = static_cast<float>(v);
      }
      std::fill(recon.begin(), recon.end(), 0.0);
      for (ULONG a = 0; a < K; ++a) {
        const float* p = P->ColPtr(a + 1);
        double e = 0.0;
        for (ULONG j = 0; j < m; ++j) {
          // The reconstruction grows by one factor per turn, so e is the error with a + 1 factors.
          // For x = (3, 4) and loadings (1, 0) and (0, 1) the scores are 3 and 4, and the errors
          // are 16 and then 0.
          recon[j] += t[a] * p[j];
          const double d = recon[j] - x[j];
          e += d * d;
        }
        work->Set(a + 1, i, static_cast<float>(e));
      }
    }
  }
  for (ULONG a = 1; a <= K; ++a) m_pResiduals->Set(1, a, static_cast<float>(work->ColSum(a)));
  return true;
}

// Reads column 1 of the residual table as PRESS, which holds only once CrossValidate has written
// it. The selected count is forced into 1..K: a result of 0 becomes 1, and 9 with K = 6 becomes 6.
bool PCA::ChooseFactors() {
  const ULONG K = static_cast<ULONG>(m_lFactors);
  ULONG k = 0;
  if (m_lValidation != NOVAL) {
    if (!CrossValidate()) return false;
    k = OptFact(m_ulSamples, m_ulVariables, m_eScaling, m_pResiduals->GetCol(1), kOptFactAlpha);
  } else {
    k = MalTest(m_ulSamples, m_ulVariables, m_eScaling, static_cast<double>(m_fTotalVariance),
                m_pEigenvalues->GetCol(1), true);
  }
  // The count is kept whole; a selection can never name more factors than
  // were extracted.
  m_ulCurrent = std::clamp<ULONG>(k, 1, K);
  return true;
}

// Stores thetas for every factor count, not just the current one, so a later SetBestI needs no
// rebuild. The residuals come from the base class, which must already have the loadings and
// scores. The table is put in place only when complete.
bool PCA::BuildQThresholds() {
  if (m_pQThresholds != nullptr) return true;
  const ULONG K = static_cast<ULONG>(m_lFactors);
  Held<Matrix> table(NewMatrix(K, 3));
  if (!table) return false;
  for (ULONG a = 1; a <= K; ++a) {
    Held<Matrix> R(GenResiduals(a));
    Held<Vector> thetas(R ? GenQCutoffThetas(R.get()) : nullptr);
    if (!thetas || thetas->Size() < 3) return false;
    for (ULONG r = 1; r <= 3; ++r) table->Set(a, r, thetas->Get(r));
  }
  Replace(m_pQThresholds, table.get());
  return true;
}

bool PCA::Run() {
  if (!CanRun() || !Preprocess()) return false;
  // Clears the cached value of an earlier run; without this GetTotalVariance would return the
  // variance of the old data.
  m_fTotalVariance = 0.0f;
  if (GetTotalVariance() == kMissingValue) {
    err_DeclareCode(kSource, kErrOverflow);
    return false;
  }
  // The order matters: rotation and the residual table both read the eigenvalues that Extract
  // produces, and the choice of factors later reads the residual table.
  if (!Extract() || !Rotate() || !BuildResidualTable()) return false;
  SetLoadings(m_pLoadingsK);
  SetScores(m_pScoresK);
  if (!ChooseFactors()) return false;
  // Must come before the build, which returns at once when a table exists. It also keeps
  // GenOutlierCutoffs from using old thetas when the flag is off.
  Release(m_pQThresholds);
  if (m_bQThresholds && !BuildQThresholds()) {
    err_DeclareCode("PCA::Run", ALGERR_Q_THRESHOLDS);
    return false;
  }
  StateAuthority* authority = GetStateAuthority();
  if (authority == nullptr) return true;
  authority->BumpProgress(ProgressStep());
  // The run counts as successful only if the authority accepts state 4; otherwise false is
  // returned although the result tables are already filled.
  return authority->ChangeState(4) == 4;
}

// ---- Results ---------------------------------------------------------------------------------

Matrix* PCA::GenResiduals(ULONG k) {
  // Needs the preprocessed X, so after a restore Preprocess has to run before any residual-based
  // result is requested.
  if (m_pPreprocessed == nullptr) return nullptr;
  return GenXResiduals(m_pPreprocessed, k, false);
}

// Takes the scores of the current factors and lets Mdist1 fill one distance per sample, returned
// as a single column.
Matrix* PCA::GenMahalanobisDistance() {
  Held<Matrix> T(GetScores(m_ulCurrent, false));
  Held<Vector> d(new (std::nothrow) Vector());
  if (!T || !d || !Mdist1(T.get(), d.get())) return nullptr;
  return ColumnOf(d.get());
}

// Q is each sample's residual sum of squares at the current factor count; a row whose sum reaches
// 1e38 is reported as 0.
Matrix* PCA::GenQ() {
  Held<Matrix> R(GenResiduals(m_ulCurrent));
  if (!R) return nullptr;
  std::vector<double> q;
  RowSumsOfSquares(R.get(), q);
  Matrix* out = NewMatrix(1, m_ulSamples);
  if (out != nullptr)
    for (ULONG i = 0; i < m_ulSamples; ++i) out->Set(1, i + 1, static_cast<float>(q[i]));
  return out;
}

// Reads column 1, so after a validated run this is the mean PRESS and otherwise the mean
// calibration residual. A table value of 50 with 20 samples gives 2.5. The caller must pass k
// within 1..K.
float PCA::MeanResidual(ULONG k) const {
  if (m_pResiduals == nullptr || m_ulSamples == 0) return 0.0f;
  return m_pResiduals->Get(1, k) / static_cast<float>(m_ulSamples);
}

Matrix* PCA::GenOutlierDiagnostics() {
  const ULONG k = m_ulCurrent, n = m_ulSamples, m = m_ulVariables;
  Held<Matrix> R(GenResiduals(k));
  Held<Matrix> md(GenMahalanobisDistance());
  Held<Matrix> out(NewMatrix(5, n));
  if (!R || !md || !out) return nullptr;
  std::vector<double> q;
  RowSumsOfSquares(R.get(), q);
  const float E = MeanResidual(k);
  // Degrees of freedom left after centring and the factors: 20 samples, one centring component and
  // 3 factors leave 16. The floor of 1 keeps the F probability defined for small data sets.
  long long dof = static_cast<long long>(n) - CompsReduce(m_eScaling, n, m) - static_cast<long long>(k);
  if (dof < 1) dof = 1;
  // With as many factors as variables, m - k would be 0, so the divisor becomes 1; testing m > k
  // first also prevents an unsigned wrap.
  const double divisor = m > k ? static_cast<double>(m - k) : 1.0;
  for (ULONG i = 1; i <= n; ++i) {
    const float qi = static_cast<float>(q[i - 1]);
    out->Set(1, i, md->Get(1, i));
    // Columns 2 to 4 are written only for a usable mean residual. For example, q = 5, E = 2.5, m =
    // 8 and k = 3 give F = 2 and a residual deviation of sqrt(5 / 5) = 1.
    if (E > kResidualFloor) {
      const float F = qi / E;
      out->Set(2, i, static_cast<float>(std::sqrt(qi / divisor)));
      out->Set(3, i, F);
      out->Set(4, i, 1.0f - FProb(F, 1, static_cast<unsigned>(dof)));
    }
    out->Set(5, i, qi);
  }
  return out.release();
}

// The five rows are the limits for the five columns of GenOutlierDiagnostics, in the same order,
// all at the modelling probability and the current factor count.
Matrix* PCA::GenOutlierCutoffs() {
  const ULONG k = m_ulCurrent, n = m_ulSamples, m = m_ulVariables;
  if (k == 0 || m_pResiduals == nullptr) return nullptr;
  Held<Matrix> out(NewMatrix(1, 5));
  if (!out) return nullptr;
  const float p = m_fProbability;
  const long long r = CompsReduce(m_eScaling, n, m);
  const long long dof = std::max<long long>(static_cast<long long>(n) - k - r, 1);
  const float F = FTabl(1, static_cast<unsigned>(dof), p);
  // Counts the residual cells, (m - k) times n. Taking the smaller of m and k avoids an unsigned
  // wrap, and k = m gives 0 cells, which sets Ep to 0 instead of dividing. A residual of 50 with m
  // = 8, k = 3 and n = 20 gives Ep = 50 / 100 = 0.5.
  const double cells = static_cast<double>(m - std::min(m, k)) * n;
  const double Ep = cells != 0.0 ? m_pResiduals->Get(1, k) / cells : 0.0;
  out->Set(1, 1, ComputeT2Cutoff(p, n, k));
  out->Set(1, 2, static_cast<float>(std::sqrt(static_cast<double>(F) * Ep)));
  out->Set(1, 3, F);
  out->Set(1, 4, p);
  // A 0 in this row means that no threshold table is present, not that the limit is zero.
  out->Set(1, 5, m_pQThresholds != nullptr ? ComputeQCutoff(m_pQThresholds, p, k) : 0.0f);
  return out.release();
}

// Covers all extracted factors, whatever the current count is.
Matrix* PCA::GenScoreLimits() {
  if (m_pScoresK == nullptr) return nullptr;
  const ULONG K = m_pScoresK->GetCols(), n = m_pScoresK->GetRows();
  Matrix* out = NewMatrix(K, 2);
  if (out == nullptr) return nullptr;
  for (ULONG j = 1; j <= K; ++j) {
    const float* c = m_pScoresK->ColPtr(j);
    const auto [lo, hi] = std::minmax_element(c, c + n);
    // With no rows minmax_element returns the end pointer, which must not be read, so both limits
    // become 0.
    out->Set(j, 1, n ? *lo : 0.0f);
    out->Set(j, 2, n ? *hi : 0.0f);
  }
  return out;
}

// Squares the fresh residual matrix in place and hands it to the caller. Each cell is one
// variable's share of the sample's Q from GenQ.
Matrix* PCA::GenErrorContribution() {
  Matrix* R = GenResiduals(m_ulCurrent);
  if (R == nullptr) return nullptr;
  for (ULONG j = 1; j <= R->GetCols(); ++j) {
    float* c = R->ColPtr(j);
    for (ULONG i = 0; i < R->GetRows(); ++i) c[i] *= c[i];
  }
  return R;
}

Matrix* PCA::GenXResidualsScaled() {
  Held<Matrix> R(GenResiduals(m_ulCurrent));
  // ScaleColumns needs one factor per column, so a missing scale vector or one of another length
  // gives null.
  if (!R || m_pScale == nullptr || m_pScale->Size() != R->GetCols()) return nullptr;
  return ScaleColumns(R.get(), m_pScale);
}

// Rebuilds X from the current factors in scaled units, then undoes the scaling. The scaling
// choice, centre and scale must be the ones the model was made with.
Matrix* PCA::GenXReconstructedUnscaled() {
  Held<Matrix> X(GenXReconstructed(m_ulCurrent, false));
  if (!X || !ColUnscaleData(m_eScaling, X.get(), m_pCentre, m_pScale)) return nullptr;
  return X.release();
}

Matrix* PCA::GenModelingPower() {
  Held<Matrix> R(GenResiduals(m_ulCurrent));
  Held<Matrix> table(new (std::nothrow) Matrix());
  if (!R || !table ||
      !ModPower(m_pPreprocessed, R.get(), static_cast<unsigned char>(CompsReduce(m_eScaling, m_ulSamples,
                                                                                   m_ulVariables)),
                m_ulCurrent, table.get()))
    return nullptr;
  Matrix* out = NewMatrix(1, table->GetRows());
  // Only the first column of the ModPower table is passed on, one row per variable.
  if (out != nullptr) out->CopyColumns(table.get(), 1, 1, 1);
  return out;
}

// Splits a score into the parts each variable adds, by multiplying every column of the
// preprocessed X by that variable's loading. A row (2, -1) with loading (0.6, 0.8) gives 1.2 and
// -0.8, which add up to the score 0.4.
Matrix* PCA::GenScoresContribution(LONG f) {
  const LONG K = m_pLoadingsK != nullptr ? static_cast<LONG>(m_pLoadingsK->GetCols()) : 0;
  const LONG factor = f == 0 ? static_cast<LONG>(m_ulCurrent) : f;
  // Without loadings K is 0, so every request stops here and the loadings are not dereferenced
  // below.
  if (factor < 1 || factor > K) {
    err_Declare("PCA::GenScoresContribution", ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "NumFactors",
                ERR_PARAM_INT, 0, ERR_PARAM_INT, static_cast<int>(K));
    return nullptr;
  }
  if (m_pPreprocessed == nullptr) return nullptr;
  return ScaleColumns(m_pPreprocessed, m_pLoadingsK->GetCol(static_cast<ULONG>(factor)));
}

Matrix* PCA::GenCumulativeScoreContribution() {
  if (m_pPreprocessed == nullptr || m_pEigenvalues == nullptr) return nullptr;
  // The leading :: is needed: inside the class the plain name finds the one-argument member, which
  // hides the free function.
  return ::GenScoresContribution(m_pPreprocessed, m_pLoadingsK, m_pScoresK, m_pEigenvalues->GetCol(1), m_ulCurrent,
                                 m_ulSamples);
}
