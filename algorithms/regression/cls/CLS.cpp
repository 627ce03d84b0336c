// CLS: the classical least squares calibration with its baseline choice,
// its validation and the result tables of the CLS run object.
#include "algorithms/regression/cls/CLS.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/regression/factor/ValMap.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/SVD.h"
#include "core/Scaling.h"
#include "core/State.h"
#include "core/Statistics.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"

using numerics::Held;

namespace {

constexpr const char* kSrcRun = "CLS";
constexpr const char* kSrcValidation = "CLS::IsValidationOK";
constexpr const char* kSrcBaseline = "CLSSET :: SetBestBaseline0offset";
constexpr int32_t kStateFinished = 4;
// Below the largest float, about 3.4e38, so a value that passes a test against it can be narrowed
// to float without overflow.
constexpr double kNoValue = 1e38;
constexpr double kFailedSum = 1e308;

// The condition number above which Y is singular for the calibration.
constexpr float kMaxYCondition = 1e7f;

// a - b as a signed count.
long long Signed(ULONG a, ULONG b) { return static_cast<long long>(a) - static_cast<long long>(b); }

// Sum over rows of (a(c, i) - b(c, i))^2 for column c of each.
double ColumnDiffSS(Matrix* a, ULONG ca, Matrix* b, ULONG cb) {
  // Columns count from 1 and their elements lie next to each other. The row count is taken from a,
  // so b needs at least as many rows. Differences are formed in double to limit the rounding of
  // float data.
  const float* x = a->ColPtr(ca);
  const float* y = b->ColPtr(cb);
  double s = 0.0;
  for (ULONG i = 0; i < a->GetRows(); ++i) {
    const double d = static_cast<double>(x[i]) - y[i];
    s += d * d;
  }
  return s;
}

double TotalSS(Matrix* E) {
  double s = 0.0;
  for (double v : clsbase::RowSumsOfSquares(E)) s += v;
  return s;
}

// The first `cols` columns of M as a new matrix.
Matrix* FirstColumns(Matrix* M, ULONG cols) {
  // Returns a new matrix that the caller owns, or null when M is null or too narrow.
  if (M == nullptr || M->GetCols() < cols) return nullptr;
  // The Matrix constructor takes columns before rows, as Get and Set do. The size is tested after
  // the allocation, so a non-null pointer alone is not taken as success.
  Held<Matrix> out(new (std::nothrow) Matrix(cols, M->GetRows()));
  if (!out || out->GetCols() != cols) return nullptr;
  for (ULONG c = 1; c <= cols; ++c) std::copy_n(M->ColPtr(c), M->GetRows(), out->ColPtr(c));
  return out.release();
}

float Correlation(Vector* a, Vector* b) {
  float r = 0.0f;
  GetCorrCoeff(a, b, r);
  return r;
}

}  // namespace

CLS::CLS(StateAuthority* authority) { SetStateAuthority(authority); }

CLS::~CLS() {
  // Gives up the references to the inputs and results; the per-baseline validation matrices are
  // held in arrays and need the loop.
  Release(m_pX);
  Release(m_pY);
  Release(m_pClasses);
  Release(m_pKhat);
  Release(m_pStatistics);
  for (ULONG b = 0; b < clsbase::kBaselines; ++b) {
    Release(m_pValXRes[b]);
    Release(m_pValPredY[b]);
  }
}

void CLS::SetX(Matrix* X) {
  // The sample count n and variable count p are derived from X here, and a null X sets both to 0.
  // The other methods size their loops by these counts, so X must not be swapped without this
  // setter.
  Replace(m_pX, X);
  m_ulVariables = X != nullptr ? X->GetCols() : 0;
  m_ulSamples = X != nullptr ? X->GetRows() : 0;
}

void CLS::SetY(Matrix* Y) {
  Replace(m_pY, Y);
  m_ulComponents = Y != nullptr ? Y->GetCols() : 0;
}

void CLS::SetClassVector(Vector* classes) { Replace(m_pClasses, classes); }

// Stores the options unchecked; CanRun tests them when Run starts.
void CLS::SetOptions(ULONG validation, LONG leaveOut, float probability) {
  m_ulValidation = validation;
  m_lLeaveOut = leaveOut;
  m_fProbability = probability;
}

bool CLS::SetBestBaseline0offset(ULONG baseline) {
  // Baselines count from 0. The upper limit 4 in the message is a literal while the test uses
  // kBaselines, so the two have to be changed together.
  if (baseline >= clsbase::kBaselines) {
    err_Declare(kSrcBaseline, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "BestBaseline", ERR_PARAM_INT, 0,
                ERR_PARAM_INT, 4);
    return false;
  }
  m_ulBestBaseline = baseline;
  return true;
}

void CLS::SetKhat(Matrix* K) { Replace(m_pKhat, K); }
void CLS::SetModelResiduals(Matrix* statistics) { Replace(m_pStatistics, statistics); }
void CLS::SetValidatedXResiduals(ULONG baseline, Matrix* M) {
  // A baseline out of range is ignored without an error, unlike in SetBestBaseline0offset.
  if (baseline < clsbase::kBaselines) Replace(m_pValXRes[baseline], M);
}
void CLS::SetValidatedPredictedY(ULONG baseline, Matrix* M) {
  if (baseline < clsbase::kBaselines) Replace(m_pValPredY[baseline], M);
}

// ---- Checks ---------------------------------------------------------------------------

bool CLS::CanRun() {
  if (!CheckXData(m_pX) || !CheckYData(m_pY)) return false;
  // EstimateKhat needs the pseudo-inverse of Y. When component columns are nearly proportional to
  // one another, the condition number grows very large and the pure spectra cannot be told apart,
  // so the run is refused here.
  SVD svd(m_pY, 0);
  if (!svd.Run(false)) return false;
  if (svd.GetConditionNumber() > kMaxYCondition) {
    err_Declare(kSrcRun, ERR_SEV_ERROR, ALGERR_Y_SINGULAR, 0);
    return false;
  }
  if (m_fProbability > 0.999f || m_fProbability < 0.001f) {
    err_Declare(kSrcRun, ERR_SEV_ERROR, ALGERR_PROBABILITY_RANGE, 2, ERR_PARAM_DOUBLE, 0.001, ERR_PARAM_DOUBLE, 0.999);
    return false;
  }
  // Relies on CLASSVAR being the highest validation code; a method added after it would be refused
  // here.
  if (m_ulValidation > CLASSVAR) {
    err_Declare(kSrcRun, ERR_SEV_ERROR, ALGERR_INVALID_OPTION, 1, ERR_PARAM_STRING, "Validation Method");
    return false;
  }
  return m_ulValidation == NOVAL || IsValidationOK();
}

bool CLS::IsValidationOK() {
  const ULONG n = m_ulSamples, m = m_ulComponents;
  if (m_ulValidation == CROSS || m_ulValidation == STEP) {
    // A leave-out number below 1 would divide by it or wrap around.
    const LONG L = m_lLeaveOut;
    // At most half the samples may be left out, and at least m must remain to estimate K-hat. With
    // n = 10 and m = 3, L = 5 passes and L = 6 fails. With m = 6, L = 5 fails too, because 5
    // remaining samples are fewer than 6 components.
    if (L < 1 || static_cast<ULONG>(L) > n / 2 || Signed(n, static_cast<ULONG>(L)) < static_cast<long long>(m)) {
      err_Declare(kSrcValidation, ERR_SEV_ERROR, ALGERR_LEAVEOUT_RANGE, 0);
      return false;
    }
    return true;
  }
  if (m_ulValidation == CLASSVAR) {
    if (!AlgBase::IsValidationOK(m_pClasses)) return false;
    Held<Matrix> info(GetQrlClassInfo(m_pClasses));
    if (!info) return false;
    // Leaving out the largest class leaves the fewest training samples, so testing that one covers
    // the others. Column 1 of info holds the class value and column 2 its count; on a tie the
    // first class is named.
    ULONG largestRow = 1;
    for (ULONG r = 2; r <= info->GetRows(); ++r)
      if (info->Get(2, r) > info->Get(2, largestRow)) largestRow = r;
    const long long count = static_cast<long long>(info->Get(2, largestRow));
    // With n = 12, a largest class of 5 and m = 8, 7 samples remain, fewer than the 8 components,
    // and the run is refused.
    if (static_cast<long long>(n) - count < static_cast<long long>(m)) {
      // The class value may be any float: it is named as an integer held
      // within the int range.
      const double value = std::clamp(static_cast<double>(info->Get(1, largestRow)),
                                      static_cast<double>(std::numeric_limits<int>::min()),
                                      static_cast<double>(std::numeric_limits<int>::max()));
      err_Declare(kSrcValidation, ERR_SEV_ERROR, ALGERR_CLASS_TOO_LARGE, 2, ERR_PARAM_INT, static_cast<int>(value),
                  ERR_PARAM_INT, static_cast<int>(count));
      return false;
    }
  }
  return true;
}

// ---- Calibration ----------------------------------------------------------------------

Matrix* CLS::EstimateKhat(Matrix* X, Matrix* Y) {
  // Solves X = Y * K for K by least squares: the pseudo-inverse of Y (m x n) times X (n x p) gives
  // K (m x p), one estimated pure spectrum per row. The caller owns the result. Run uses it on the
  // full data and ValidateSegment on the training rows.
  Held<Matrix> pinvY(clsbase::GenPInv(Y));
  Held<Matrix> K(new (std::nothrow) Matrix());
  if (!pinvY || !K || !K->Mul(pinvY.get(), X)) return nullptr;
  return K.release();
}

bool CLS::Run() {
  if (!CanRun()) return false;
  Held<Matrix> K(EstimateKhat(m_pX, m_pY));
  if (!K) return false;
  // Must precede the statistics, since ComputeBaselineStatistics fits with m_pKhat.
  SetKhat(K.get());
  // Either branch leaves its table in m_pStatistics, which the next lines read. With validation
  // the residual sums come from left-out samples, so the baseline is then chosen by prediction and
  // not by fit.
  if (IsValidated() ? !Validate() : !ComputeBaselineStatistics()) return false;
  Held<Vector> rss(new (std::nothrow) Vector(clsbase::kBaselines));
  if (!rss || rss->Size() != clsbase::kBaselines) return false;
  for (ULONG b = 1; b <= clsbase::kBaselines; ++b) rss->Set(b, m_pStatistics->Get(1, b));
  // OptFact receives the sums in baseline order and the complement of the probability, for example
  // 0.05 for 0.95. Its answer counts from 1: 3 becomes baseline 2, and 0 falls back to baseline 0.
  const ULONG k = OptFact(m_ulSamples, m_ulVariables, NOSCALE, rss.get(), 1.0f - m_fProbability);
  m_ulBestBaseline = k >= 1 ? k - 1 : 0;
  StateAuthority* authority = GetStateAuthority();
  // Without an authority the run succeeds as it is. With one, a refused change to the finished
  // state makes Run return false although the results are already stored.
  return authority == nullptr || authority->ChangeState(kStateFinished) == kStateFinished;
}

bool CLS::ComputeBaselineStatistics() {
  const ULONG n = m_ulSamples, m = m_ulComponents;
  // One row per baseline: column 1 holds the residual sum of squares, column j + 1 the standard
  // error of component j. CCoCLSPredict reads column 1 of this layout back from the model.
  Held<Matrix> stats(new (std::nothrow) Matrix(m + 1, clsbase::kBaselines));
  if (!stats || stats->GetRows() != clsbase::kBaselines) return false;
  // Signed, because n - m in ULONG would wrap to a huge number when there are fewer samples than
  // components.
  const long long dof = Signed(n, m);
  for (ULONG b = 0; b < clsbase::kBaselines; ++b) {
    Held<Matrix> Kb(clsbase::GenBaselineKhat(m_pKhat, b));
    Matrix* a = nullptr;
    double rss = 0.0;
    if (!Kb || !clsbase::FitBaseline(m_pX, Kb.get(), &a, nullptr, &rss)) return false;
    Held<Matrix> A(a);
    stats->Set(1, b + 1, static_cast<float>(rss));
    for (ULONG j = 1; j <= m; ++j) {
      // With n = 12, m = 3 and a squared error sum of 0.36 this gives sqrt(0.36 / 9) = 0.2.
      // Without degrees of freedom the error is set to 0. Amounts of the baseline terms lie beyond
      // column m and are not compared.
      const double sec = dof > 0 ? std::sqrt(ColumnDiffSS(A.get(), j, m_pY, j) / static_cast<double>(dof)) : 0.0;
      // The negated test also stops NaN, which an ordinary greater-than comparison would let
      // through.
      if (!(sec <= kNoValue)) return false;
      stats->Set(j + 1, b + 1, static_cast<float>(sec));
    }
  }
  SetModelResiduals(stats.get());
  return true;
}

bool CLS::Validate() {
  const ULONG n = m_ulSamples, p = m_ulVariables, m = m_ulComponents;
  const bool bySize = m_ulValidation == CROSS || m_ulValidation == STEP;
  const ULONG L = bySize ? static_cast<ULONG>(m_lLeaveOut) : 0;
  VM_ASSERT(!bySize || L >= 1);
  // The fourth argument is what is left over when n is split into groups of L: n = 10 and L = 3
  // give 1. Class validation has no L and passes 0 for both.
  ValMap map(m_ulValidation, n, L, L ? n % L : 0, m_pClasses);
  if (map.GetSegmentVector() == nullptr) return false;
  for (ULONG b = 0; b < clsbase::kBaselines; ++b) {
    // Baseline b adds b terms to the model, so its amounts need m + b columns while the segments
    // are being filled in.
    Held<Matrix> xr(new (std::nothrow) Matrix(p, n)), py(new (std::nothrow) Matrix(m + b, n));
    if (!xr || !py || xr->GetRows() != n || py->GetRows() != n) return false;
    SetValidatedXResiduals(b, xr.get());
    SetValidatedPredictedY(b, py.get());
  }
  // The training and test rows of a segment, kept from one segment to the
  // next of the same size.
  SegmentRows rows;
  const ULONG segments = map.GetNumSegments();
  for (ULONG s = 1; s <= segments; ++s)
    if (!ValidateSegment(map, s, rows)) return false;
  // Now that the segments are done, the columns of the baseline terms are dropped and the stored
  // predictions have one column per component. Baseline 0 already has that width.
  for (ULONG b = 1; b < clsbase::kBaselines; ++b) {
    Held<Matrix> cut(FirstColumns(m_pValPredY[b], m));
    if (!cut) return false;
    SetValidatedPredictedY(b, cut.get());
  }
  return ComputeValidatedBaselineStatistics();
}

bool CLS::ValidateSegment(const ValMap& map, ULONG s, SegmentRows& rows) {
  const ULONG n = m_ulSamples, p = m_ulVariables, m = m_ulComponents;
  const ULONG size = map.GetSegmentSize(s);
  // An empty segment has nothing to predict and counts as done; one that holds all the samples
  // would leave none to calibrate with.
  if (size == 0) return true;
  if (size >= n) return false;
  // The buffers are rebuilt when the segment size changes, which the test matrix alone decides;
  // the training sizes follow from it as n - size.
  if (!rows.test || rows.test->GetRows() != size) {
    rows.train.reset(new (std::nothrow) Matrix(p, n - size));
    rows.trainY.reset(new (std::nothrow) Matrix(m, n - size));
    rows.test.reset(new (std::nothrow) Matrix(p, size));
    if (!rows.train || !rows.trainY || !rows.test || rows.train->GetRows() != n - size ||
        rows.trainY->GetRows() != n - size || rows.test->GetRows() != size) {
      // Dropping the test matrix keeps a later segment of this size from matching the check above
      // and working with buffers that were only partly allocated.
      rows.test.reset();
      return false;
    }
  }
  // The training matrices receive the samples outside segment s and the test matrix those inside
  // it, so the K-hat below never sees the samples it is judged on.
  map.ExtractOutRows(m_pX, rows.train.get(), s);
  map.ExtractOutRows(m_pY, rows.trainY.get(), s);
  map.ExtractInRows(m_pX, rows.test.get(), s);
  // The samples of the segment in ascending order: test row t is sample
  // members[t].
  std::vector<ULONG> members;
  // std::vector throws when memory runs out, whereas this class reports failure by returning
  // false, so the exception is turned into that here.
  try {
    members.reserve(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // For a segment of samples 2, 5 and 8, members becomes 1, 4 and 7, and test row 1 is written
  // back to row 4 of the full matrices. This relies on ExtractInRows keeping the sample order.
  for (ULONG i = 1; i <= n && members.size() < size; ++i)
    if (map.GetSegment(i) == s) members.push_back(i - 1);
  Held<Matrix> Ks(EstimateKhat(rows.train.get(), rows.trainY.get()));
  // Fewer members than the segment size would make the members[t] lookups below run past the end.
  if (!Ks || members.size() != size) return false;
  for (ULONG b = 0; b < clsbase::kBaselines; ++b) {
    Held<Matrix> Kb(clsbase::GenBaselineKhat(Ks.get(), b));
    Matrix *a = nullptr, *e = nullptr;
    if (!Kb || !clsbase::FitBaseline(rows.test.get(), Kb.get(), &a, &e)) return false;
    Held<Matrix> A(a), E(e);
    // Scatters the segment's results to the samples' own rows. Once the segments have all run, row
    // i of the validated matrices belongs to sample i, as in X and Y.
    for (ULONG c = 1; c <= m + b; ++c) {
      const float* src = A->ColPtr(c);
      float* dst = m_pValPredY[b]->ColPtr(c);
      for (ULONG t = 0; t < size; ++t) dst[members[t]] = src[t];
    }
    for (ULONG c = 1; c <= p; ++c) {
      const float* src = E->ColPtr(c);
      float* dst = m_pValXRes[b]->ColPtr(c);
      for (ULONG t = 0; t < size; ++t) dst[members[t]] = src[t];
    }
  }
  return true;
}

bool CLS::ComputeValidatedBaselineStatistics() {
  const ULONG m = m_ulComponents;
  Held<Matrix> stats(new (std::nothrow) Matrix(m + 1, clsbase::kBaselines));
  if (!stats || stats->GetRows() != clsbase::kBaselines) return false;
  const long long dof = Signed(m_ulSamples, m);
  for (ULONG b = 0; b < clsbase::kBaselines; ++b) {
    // Same layout as in ComputeBaselineStatistics, but the sums are taken over the residuals of
    // left-out samples, so Run and the cutoffs can read either table without knowing which it is.
    stats->Set(1, b + 1, static_cast<float>(TotalSS(m_pValXRes[b])));
    for (ULONG j = 1; j <= m; ++j) {
      const double sev = dof > 0 ? std::sqrt(ColumnDiffSS(m_pValPredY[b], j, m_pY, j) / static_cast<double>(dof)) : 0.0;
      if (!(sev <= kNoValue)) return false;
      stats->Set(j + 1, b + 1, static_cast<float>(sev));
    }
  }
  SetModelResiduals(stats.get());
  return true;
}

// ---- Results --------------------------------------------------------------------------

Matrix* CLS::GetValidatedXResiduals() const {
  // Lends out the stored matrix for the chosen baseline, or null without validation. The caller
  // must not release it, unlike the matrices that the Gen methods and the table methods create.
  return IsValidated() && m_ulBestBaseline < clsbase::kBaselines ? m_pValXRes[m_ulBestBaseline] : nullptr;
}

Matrix* CLS::GetValidatedPredictedY() const {
  return IsValidated() && m_ulBestBaseline < clsbase::kBaselines ? m_pValPredY[m_ulBestBaseline] : nullptr;
}

// K-hat keeps a spectrum per row; the transpose returns p x m, a spectrum per column.
Matrix* CLS::GetPures() const { return m_pKhat != nullptr ? m_pKhat->GenTrueTranspose() : nullptr; }

Matrix* CLS::GenKhatCopy() const { return m_pKhat != nullptr ? new (std::nothrow) Matrix(m_pKhat) : nullptr; }

bool CLS::FitBest(Matrix** amounts, Matrix** residuals) {
  // Fits the calibration X again with the full K-hat and the baseline now chosen, so a change
  // through SetBestBaseline0offset shows in the next table without another Run. The caller owns
  // the matrices it gets back and passes null for one it does not want.
  Held<Matrix> Kb(clsbase::GenBaselineKhat(m_pKhat, m_ulBestBaseline));
  return Kb && m_pX != nullptr && clsbase::FitBaseline(m_pX, Kb.get(), amounts, residuals);
}

unsigned CLS::DiagnosticFreedom() const {
  // Validated residuals come from samples outside the calibration, so n counts in full; otherwise
  // m is taken off. The result is at least 1, because callers divide by it or use it in an F
  // table: n = 3 and m = 3 give 1.
  const long long df = IsValidated() ? static_cast<long long>(m_ulSamples) : Signed(m_ulSamples, m_ulComponents);
  return df >= 1 ? static_cast<unsigned>(df) : 1u;
}

Matrix* CLS::PredictAmounts(bool cut) {
  Matrix* a = nullptr;
  if (!FitBest(&a, nullptr)) return nullptr;
  Held<Matrix> A(a);
  // With cut false the amounts of the baseline terms stay as extra columns after the m components.
  return cut ? FirstColumns(A.get(), m_ulComponents) : A.release();
}

Matrix* CLS::GetXResiduals() {
  Matrix* e = nullptr;
  return FitBest(nullptr, &e) ? e : nullptr;
}

Matrix* CLS::GetErrors() {
  const ULONG n = m_ulSamples, m = m_ulComponents;
  Matrix* a = nullptr;
  if (m_pY == nullptr || !FitBest(&a, nullptr)) return nullptr;
  Held<Matrix> A(a);
  Matrix* VP = GetValidatedPredictedY();
  const bool validated = IsValidated();
  if (validated && VP == nullptr) return nullptr;
  Held<Matrix> table(new (std::nothrow) Matrix(validated ? 6 : 3, m));
  if (!table || table->GetRows() != m) return nullptr;
  // A row per component. Without validation the calibration figures fill columns 1 to 3; with it
  // they move to 4 to 6, behind the prediction figures. Each group holds standard error, sum of
  // squares and correlation.
  const ULONG calCol = validated ? 4 : 1;
  for (ULONG j = 1; j <= m; ++j) {
    const double rss = ColumnDiffSS(m_pY, j, A.get(), j);
    if (rss >= kNoValue || rss == kFailedSum) return nullptr;
    // n > m is tested before the unsigned subtraction, which would otherwise wrap or give a zero
    // divisor.
    const double sec = n > m ? std::sqrt(rss / static_cast<double>(n - m)) : 0.0;
    table->Set(calCol, j, static_cast<float>(sec));
    table->Set(calCol + 1, j, static_cast<float>(rss));
    table->Set(calCol + 2, j, Correlation(m_pY->GetCol(j), A->GetCol(j)));
    if (!validated) continue;
    const double press = ColumnDiffSS(m_pY, j, VP, j);
    if (press >= kNoValue || press == kFailedSum) return nullptr;
    // Left-out errors are averaged over n here, not over n - m as in the validated statistics
    // table, so the two figures differ.
    table->Set(1, j, static_cast<float>(std::sqrt(press / static_cast<double>(n))));
    table->Set(2, j, static_cast<float>(press));
    table->Set(3, j, Correlation(m_pY->GetCol(j), VP->GetCol(j)));
  }
  return table.release();
}

Matrix* CLS::GetYFit(ULONG j) {
  const ULONG n = m_ulSamples;
  Matrix *a = nullptr, *e = nullptr;
  if (m_pY == nullptr || !FitBest(&a, &e)) return nullptr;
  Held<Matrix> A(a), E(e);
  const bool validated = IsValidated();
  Matrix* VP = GetValidatedPredictedY();
  // The error estimates follow the validated residuals when there are any, while the fitted
  // amounts in A still come from the full calibration.
  Matrix* errorE = validated ? GetValidatedXResiduals() : E.get();
  std::vector<double> errors;
  if ((validated && VP == nullptr) || !clsbase::AmountErrors(m_pKhat, errorE, j, errors)) return nullptr;
  Held<Matrix> table(new (std::nothrow) Matrix(validated ? 6 : 4, n));
  if (!table || table->GetRows() != n) return nullptr;
  for (ULONG i = 1; i <= n; ++i) {
    const float y = m_pY->Get(j, i), amount = A->Get(j, i);
    // A running column number lets both layouts share the code: y, amount, difference and error
    // without validation, or y, validated amount, its difference, amount, difference and error
    // with it.
    ULONG c = 1;
    table->Set(c++, i, y);
    if (validated) {
      const float v = VP->Get(j, i);
      table->Set(c++, i, v);
      table->Set(c++, i, y - v);
    }
    table->Set(c++, i, amount);
    table->Set(c++, i, y - amount);
    table->Set(c, i, static_cast<float>(errors[i - 1]));
  }
  return table.release();
}

Matrix* CLS::GetBoundedPures(ULONG j) {
  const ULONG n = m_ulSamples, p = m_ulVariables, m = m_ulComponents;
  Matrix* e = nullptr;
  if (m_pY == nullptr || m_pKhat == nullptr || !FitBest(nullptr, &e)) return nullptr;
  Held<Matrix> E(e);
  Held<Matrix> D(new (std::nothrow) Matrix());
  // D becomes the inverse of Y'Y. Its diagonal element for j scales the residual variance of a
  // variable into the variance of that component's K-hat element.
  if (!D || !D->mTm(m_pY) || !D->Invert()) return nullptr;
  const double dj = D->Get(j, j);
  std::vector<double> w(p, 0.0);
  for (ULONG k = 1; k <= p; ++k) w[k - 1] = E->ColSumOfSquares(k);
  // Turns the residual sums into variances per variable; when n is not above m the sums stay as
  // they are.
  if (n > m)
    for (double& x : w) x /= static_cast<double>(n - m);
  // Half of the excluded probability lies on either side: 0.95 asks for the upper 0.025 point,
  // about 1.96.
  const double z = clsbase::NormalUpperQuantile((1.0 - static_cast<double>(m_fProbability)) / 2.0);
  Held<Matrix> table(new (std::nothrow) Matrix(3, p));
  if (!table || table->GetRows() != p) return nullptr;
  for (ULONG k = 1; k <= p; ++k) {
    // Rounding may make the product slightly negative, and the square root would then give NaN.
    // With dj = 0.25 and a variance of 0.04, s is 0.1, and an estimate of 1.5 gets the bounds
    // 1.696 and 1.304, upper one first.
    const double s = std::sqrt(std::max(0.0, dj * w[k - 1]));
    const double kh = m_pKhat->Get(k, j);
    table->Set(1, k, static_cast<float>(kh));
    table->Set(2, k, static_cast<float>(kh + z * s));
    table->Set(3, k, static_cast<float>(kh - z * s));
  }
  return table.release();
}

Matrix* CLS::GetOutlierDiagnostics(ULONG j) {
  const ULONG n = m_ulSamples, m = m_ulComponents;
  Matrix *a = nullptr, *e = nullptr;
  if (m_pY == nullptr || !FitBest(&a, &e)) return nullptr;
  Held<Matrix> A(a), E(e);
  const bool validated = IsValidated();
  // Residuals and amounts are switched together, so both describe left-out samples or both
  // describe the calibration fit.
  Matrix* Ep = validated ? GetValidatedXResiduals() : E.get();
  Matrix* Ap = validated ? GetValidatedPredictedY() : A.get();
  if (Ep == nullptr || Ap == nullptr) return nullptr;
  const std::vector<double> v = clsbase::SampleVariances(Ep, m);
  // The variance of the measured component.
  Vector* yj = m_pY->GetCol(j);
  double mean = 0.0, var = 0.0;
  for (ULONG i = 1; i <= n; ++i) mean += yj->Get(i);
  mean /= n;
  for (ULONG i = 1; i <= n; ++i) var += (yj->Get(i) - mean) * (yj->Get(i) - mean);
  // A single sample has no variance; the marker value makes the method return null just below.
  var = n > 1 ? var / (n - 1) : kFailedSum;
  if (var == kFailedSum) return nullptr;
  std::vector<double> d(n, 0.0);
  // A component with practically constant amounts has no spread to measure distances by, so the
  // distances stay 0 and Mdist2 is not called.
  if (std::fabs(var) > kAlgDivisionTolerance) {
    Held<Matrix> R(new (std::nothrow) Matrix(1, n)), Xa(new (std::nothrow) Matrix(1, n));
    Held<Vector> dist(new (std::nothrow) Vector());
    if (!R || !Xa || !dist || !R->SetColumn(1, yj) || !Xa->SetColumn(1, Ap->GetCol(j)) ||
        !Mdist2(R.get(), Xa.get(), dist.get()))
      return nullptr;
    for (ULONG i = 1; i <= n; ++i) d[i - 1] = dist->Get(i);
  }
  double vmean = 0.0;
  for (double x : v) vmean += x;
  vmean /= n;
  return clsbase::GenDiagnosticsTable(d, v, v, vmean, DiagnosticFreedom());
}

Matrix* CLS::GetOutlierDiagnosticCutoffs() {
  const ULONG n = m_ulSamples, p = m_ulVariables, m = m_ulComponents;
  // The row for the chosen baseline must exist, since it is read below with a 1-based index.
  if (m_pStatistics == nullptr || m_ulBestBaseline >= m_pStatistics->GetRows()) return nullptr;
  const unsigned df = DiagnosticFreedom();
  const double rss = m_pStatistics->Get(1, m_ulBestBaseline + 1);
  // Residual degrees of freedom over all variables: p = 100, m = 3 and df = 17 give 97 * 17 =
  // 1649. The signed difference and the minimum of 1 keep the divisor positive when p does not
  // exceed m.
  const long long q = std::max(Signed(p, m) * static_cast<long long>(df), 1LL);
  const double f = FTabl(1, df, m_fProbability);
  Held<Matrix> table(new (std::nothrow) Matrix(1, 4));
  if (!table || table->GetRows() != 4) return nullptr;
  table->Set(1, 1, ComputeT2Cutoff(m_fProbability, n, 1));
  // The cutoff for the residual size: the root of the mean residual variance, scaled by the root
  // of the F value, so that it is in the units of X and not their square.
  table->Set(1, 2, static_cast<float>(std::sqrt(rss / static_cast<double>(q)) * std::sqrt(f)));
  table->Set(1, 3, static_cast<float>(f));
  table->Set(1, 4, m_fProbability);
  return table.release();
}

Matrix* CLS::GetRegressionVector(ULONG j) {
  Held<Matrix> Kb(clsbase::GenBaselineKhat(m_pKhat, m_ulBestBaseline));
  // The pseudo-inverse of the baseline K-hat has p rows and a column per term. A sample's spectrum
  // multiplied by column j gives its amount of component j with the baseline terms accounted for.
  Held<Matrix> P(clsbase::GenPInv(Kb.get()));
  // The limit is the column count of P, so with a baseline in use the indices after m reach the
  // vectors of the baseline terms.
  if (!P || j < 1 || j > P->GetCols()) return nullptr;
  Held<Matrix> out(new (std::nothrow) Matrix(1, P->GetRows()));
  if (!out || out->GetRows() != P->GetRows()) return nullptr;
  std::copy_n(P->ColPtr(j), P->GetRows(), out->ColPtr(1));
  return out.release();
}
