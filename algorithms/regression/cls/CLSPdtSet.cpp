// CLSPdtSet: the amounts, residuals, fits, diagnostics and error analysis
// of new samples under a stored CLS model.
#include "algorithms/regression/cls/CLSPdtSet.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/AlgBase.h"
#include "algorithms/regression/cls/CLSBaseline.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/RefClass.h"
#include "core/Statistics.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"

using numerics::Held;

namespace {
constexpr const char* kSrcBaseline = "CLSPdtSet :: SetBestBaseline";
}  // namespace

// Gives back what the setters hold through Replace; members that were never set are still null
// here.
CLSPdtSet::~CLSPdtSet() {
  Release(m_pX);
  Release(m_pRefY);
  Release(m_pKhat);
  Release(m_pResidualSums);
  Release(m_pMap);
  Release(m_pMeans);
  Release(m_pCovariance);
}

// The sample and variable counts are taken together with the pointer. The result methods size
// their tables from these counts, so X must be replaced only through this setter.
void CLSPdtSet::SetX(Matrix* X) {
  Replace(m_pX, X);
  m_ulVariables = X != nullptr ? X->GetCols() : 0;
  m_ulSamples = X != nullptr ? X->GetRows() : 0;
}
void CLSPdtSet::SetReferenceY(Matrix* Y) { Replace(m_pRefY, Y); }
// The component count follows K-hat's rows; a null K-hat resets it to 0, and Fit then refuses to
// run.
void CLSPdtSet::SetKhat(Matrix* K) {
  Replace(m_pKhat, K);
  m_ulComponents = K != nullptr ? K->GetRows() : 0;
}
void CLSPdtSet::SetResidualSums(Vector* sums) { Replace(m_pResidualSums, sums); }
void CLSPdtSet::SetReferenceMap(Vector* map) { Replace(m_pMap, map); }
void CLSPdtSet::SetComponentStatistics(Vector* means, Matrix* covariance) {
  Replace(m_pMeans, means);
  Replace(m_pCovariance, covariance);
}

bool CLSPdtSet::SetBestBaseline(ULONG baseline) {
  if (baseline >= clsbase::kBaselines) {
    err_Declare(kSrcBaseline, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "BestBaseline", ERR_PARAM_INT, 0,
                ERR_PARAM_INT, 4);
    return false;
  }
  m_ulBestBaseline = baseline;
  return true;
}

// The map holds column numbers as floats. With a reference of 3 columns an entry of 2 gives column
// 2, while 0 or 4 gives 0. The negated comparison also sends a NaN to 0, and a j beyond the end of
// the map counts as unmapped.
ULONG CLSPdtSet::ReferenceColumn(ULONG j) const {
  if (m_pMap == nullptr || m_pRefY == nullptr || j < 1 || j > m_pMap->Size()) return 0;
  const float r = m_pMap->Get(j);
  // The caller admits only entries 0..reference columns; anything else
  // counts as no reference.
  if (!(r >= 1.0f) || r > static_cast<float>(m_pRefY->GetCols())) return 0;
  return static_cast<ULONG>(r);
}

// The extended K-hat is built anew on each call, so a change of baseline, K-hat or X takes effect
// at the next result without any reset. The matrices handed out belong to the caller, which wraps
// them in Held or returns them.
bool CLSPdtSet::Fit(Matrix** amounts, Matrix** residuals) {
  if (m_pX == nullptr || m_pKhat == nullptr) return false;
  Held<Matrix> Kb(clsbase::GenBaselineKhat(m_pKhat, m_ulBestBaseline));
  return Kb && clsbase::FitBaseline(m_pX, Kb.get(), amounts, residuals);
}

// Entries are 1-based while baselines count from 0, so baseline 2 reads entry 3. Without stored
// sums the result is 0, which leaves the F columns of the diagnostics at 0.
double CLSPdtSet::ModelResidual() const {
  return m_pResidualSums != nullptr ? m_pResidualSums->Get(m_ulBestBaseline + 1) : 0.0;
}

Matrix* CLSPdtSet::PredictAmounts(bool cut) {
  Matrix* a = nullptr;
  if (!Fit(&a, nullptr)) return nullptr;
  Held<Matrix> A(a);
  if (!cut) return A.release();
  Held<Matrix> out(new (std::nothrow) Matrix(m_ulComponents, m_ulSamples));
  if (!out || out->GetRows() != m_ulSamples) return nullptr;
  // The component amounts are the first m columns of A because the baseline rows were appended
  // after the profiles; copying just these drops the baseline amounts.
  for (ULONG c = 1; c <= m_ulComponents; ++c) std::copy_n(A->ColPtr(c), m_ulSamples, out->ColPtr(c));
  return out.release();
}

Matrix* CLSPdtSet::GetXResiduals() {
  Matrix* e = nullptr;
  return Fit(nullptr, &e) ? e : nullptr;
}

// The profiles without baseline rows go into the amount errors, while the residuals come from the
// fit with the best baseline.
Matrix* CLSPdtSet::GetYFit(ULONG j) {
  const ULONG n = m_ulSamples;
  Matrix *a = nullptr, *e = nullptr;
  if (!Fit(&a, &e)) return nullptr;
  Held<Matrix> A(a), E(e);
  std::vector<double> errors;
  // This call also rejects a j outside 1..m, so it has to come before the amounts of column j are
  // read below.
  if (!clsbase::AmountErrors(m_pKhat, E.get(), j, errors)) return nullptr;
  const ULONG r = ReferenceColumn(j);
  Held<Matrix> table(new (std::nothrow) Matrix(r > 0 ? 4 : 2, n));
  if (!table || table->GetRows() != n) return nullptr;
  for (ULONG i = 1; i <= n; ++i) {
    const float amount = A->Get(j, i);
    ULONG c = 1;
    if (r > 0) {
      const float ref = m_pRefY->Get(r, i);
      table->Set(c++, i, ref);
      table->Set(c++, i, amount);
      // Reference minus predicted, the same sign as the bias in GetErrorAnalysis: a reference of
      // 5.0 and an amount of 4.8 give 0.2.
      table->Set(c++, i, ref - amount);
    } else {
      table->Set(c++, i, amount);
    }
    // By now c has moved on to the last column, 4 with a reference and 2 without one.
    table->Set(c, i, static_cast<float>(errors[i - 1]));
  }
  return table.release();
}

// Columns follow the mapped components in rising order and carry no component number, so a column
// index is not j: the map 0, 2, 1 gives two columns, for components 2 and 3. A caller has to pair
// them up through the reference map.
Matrix* CLSPdtSet::GetErrorAnalysis() {
  const ULONG n = m_ulSamples, m = m_ulComponents;
  std::vector<ULONG> mapped;
  for (ULONG j = 1; j <= m; ++j)
    if (ReferenceColumn(j) > 0) mapped.push_back(j);
  if (mapped.empty()) {
    Matrix* zeros = new (std::nothrow) Matrix(1, 8);
    // A matrix without the wanted 8 rows is deleted and null returned; deleting a null pointer
    // does nothing.
    return zeros != nullptr && zeros->GetRows() == 8 ? zeros : (delete zeros, nullptr);
  }
  Matrix* a = nullptr;
  if (!Fit(&a, nullptr)) return nullptr;
  Held<Matrix> A(a);
  Held<Matrix> table(new (std::nothrow) Matrix(static_cast<ULONG>(mapped.size()), 8));
  if (!table || table->GetRows() != 8) return nullptr;
  ULONG c = 0;
  for (ULONG j : mapped) {
    ++c;
    Vector* ref = m_pRefY->GetCol(ReferenceColumn(j));
    Vector* pred = A->GetCol(j);
    float rmse = 0.0f, press = 0.0f;
    if (!SEP(ref, pred, VAL_VALIDATION, rmse, press, 0, NOSCALE)) return nullptr;
    float bias = 0.0f;
    // The bias is the mean of reference minus predicted, so a positive value means that the model
    // predicts too low on average.
    for (ULONG i = 1; i <= n; ++i) bias += ref->Get(i) - pred->Get(i);
    bias /= static_cast<float>(n);
    // The result of the call is not tested; r starts at 0, so a defined value is stored even if
    // the call does not write it.
    float r = 0.0f;
    GetCorrCoeff(ref, pred, r);
    // The line of pred on ref: slope 1 and intercept 0 when ref has no spread.
    float slope = 1.0f, intercept = 0.0f;
    RegressLine(ref, pred, slope, intercept);
    // Takes the squared bias out of the mean squared error: an rmse of 0.5 and a bias of 0.3 leave
    // 0.25 - 0.09 = 0.16, stored as 0.4. If the error is nearly all bias, float rounding can push
    // the difference just below 0, hence the maximum with 0 before the root.
    const double sep2 = static_cast<double>(rmse) * rmse - static_cast<double>(bias) * bias;
    table->Set(c, 1, rmse);
    table->Set(c, 2, static_cast<float>(std::sqrt(std::max(0.0, sep2))));
    table->Set(c, 3, bias);
    table->Set(c, 4, press);
    table->Set(c, 5, r);
    table->Set(c, 6, slope);
    table->Set(c, 7, intercept);
    // Stored counting from 1, so baseline 0 appears as 1.
    table->Set(c, 8, static_cast<float>(m_ulBestBaseline + 1));
  }
  return table.release();
}

Matrix* CLSPdtSet::GetOutlierDiagnostics(ULONG j) {
  const ULONG n = m_ulSamples, m = m_ulComponents;
  Matrix *a = nullptr, *e = nullptr;
  if (!Fit(&a, &e)) return nullptr;
  Held<Matrix> A(a), E(e);
  const std::vector<double> ss = clsbase::RowSumsOfSquares(E.get());
  const std::vector<double> v = clsbase::SampleVariances(E.get(), m);
  // The distances stay 0 when the means or the covariance are absent, too small for j, or when the
  // variance of component j is practically 0 and could not be divided by.
  std::vector<double> d(n, 0.0);
  if (m_pCovariance != nullptr && m_pMeans != nullptr && j <= m_pCovariance->GetCols() &&
      j <= m_pCovariance->GetRows() && j <= m_pMeans->Size() &&
      std::fabs(m_pCovariance->Get(j, j)) > kAlgDivisionTolerance) {
    // The distance is one-dimensional: the mean and variance of component j alone and its one
    // column of predicted amounts, without the covariances to other components.
    Held<Vector> mean(new (std::nothrow) Vector(1));
    Held<Matrix> C(new (std::nothrow) Matrix(1, 1)), Xa(new (std::nothrow) Matrix(1, n));
    if (!mean || !C || !Xa || !mean->Set(1, m_pMeans->Get(j)) || !C->Set(1, 1, m_pCovariance->Get(j, j)) ||
        !Xa->SetColumn(1, A->GetCol(j)))
      return nullptr;
    Held<Matrix> dist(Mdist3(mean.get(), Xa.get(), C.get()));
    if (!dist) return nullptr;
    for (ULONG i = 1; i <= n; ++i) d[i - 1] = dist->Get(1, i);
  }
  // The F denominator is the mean residual sum per calibration sample. With a sum of 20 over 40
  // samples it is 0.5, and a new sample whose own sum is 1.5 gets F = 3. A calibration count of 0
  // gives 0, and no ratio is formed.
  const double meanResidual = m_ulCalibration > 0 ? ModelResidual() / m_ulCalibration : 0.0;
  // The difference is taken signed, because an unsigned 2 - 3 would wrap to a huge count; here it
  // becomes 1 degree of freedom.
  const long long dof = static_cast<long long>(m_ulCalibration) - static_cast<long long>(m);
  const unsigned df = dof >= 1 ? static_cast<unsigned>(dof) : 1u;
  return clsbase::GenDiagnosticsTable(d, v, ss, meanResidual, df);
}

Matrix* CLSPdtSet::GetOutlierDiagnosticCutoffs() {
  const long long N = m_ulCalibration, m = m_ulComponents, p = m_ulVariables;
  // Counts below the component count give no degrees of freedom (1).
  const unsigned df = N - m >= 1 ? static_cast<unsigned>(N - m) : 1u;
  // The factors are tested for sign one by one, since two negative ones would multiply to a
  // plausible positive count. With p = 100, m = 3 and N = 40, q is 97 x 37 = 3589. The floor of 1
  // keeps the division below defined.
  long long q = (p - m) * (N - m);
  if (p - m < 0 || N - m < 0 || q < 2) q = 1;
  const double f = FTabl(1, df, m_fProbability);
  Held<Matrix> table(new (std::nothrow) Matrix(1, 4));
  if (!table || table->GetRows() != 4) return nullptr;
  // The last argument is 1 because the distances in GetOutlierDiagnostics use a single component.
  table->Set(1, 1, ComputeT2Cutoff(m_fProbability, m_ulCalibration, 1));
  // The limit is on the scale of the sample residual column, a square root of a variance, so the F
  // limit enters as its root too.
  table->Set(1, 2, static_cast<float>(std::sqrt(ModelResidual() / static_cast<double>(q)) * std::sqrt(f)));
  table->Set(1, 3, static_cast<float>(f));
  table->Set(1, 4, m_fProbability);
  return table.release();
}
