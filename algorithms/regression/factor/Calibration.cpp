// Calibration: turns the factor results of PLS or PCR (U, V, S, UY) into
// regression vectors, fits, statistics, the choice of factors, outlier
// diagnostics and the per-Y result tables of the run and prediction objects.
#include "algorithms/regression/factor/Calibration.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/regression/factor/FactorKernels.h"
#include "core/MatrixAlgebra.h"
#include "core/Statistics.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"

using numerics::Held;

namespace {

// Magnitudes up to this count as zero in the double arithmetic here: a pivot, the range of a
// series, the error sum below an F ratio, a scale used as divisor. It also stands in for the
// degrees of freedom when there are none left.
constexpr double kZero = 1e-24;
// Half-width of the band around zero within which a float divisor of the studentized residuals is
// treated as zero.
constexpr float kDivTol = 1.1920929e-07f;
// The divisor that stands for a leverage of exactly 1 in the studentized
// residuals.
constexpr float kLeverageFloor = 2.1920928e-07f;

// Takes columns before rows. An empty shape and a failed allocation both give null, so one null
// test in the caller covers the two cases. The caller owns the result.
Matrix* NewMatrix(ULONG cols, ULONG rows) {
  if (cols == 0 || rows == 0) return nullptr;
  return new (std::nothrow) Matrix(cols, rows);
}

// The leading k x k block of S inverted in double (Gauss-Jordan with
// partial pivoting), column-major; empty when S is missing, too small or
// singular. Declares nothing.
std::vector<double> InvertLeading(const Matrix* S, ULONG k) {
  // S may be larger than k x k; the surplus rows and columns are ignored, which lets a model of k
  // factors use the S of a run with more factors.
  if (S == nullptr || k == 0 || S->GetCols() < k || S->GetRows() < k) return {};
  const size_t n = k;
  std::vector<double> a(n * n), inv(n * n, 0.0);
  for (size_t c = 0; c < n; ++c) {
    const float* p = S->ColPtr(static_cast<ULONG>(c + 1));
    for (size_t r = 0; r < n; ++r) a[r + c * n] = p[r];
    inv[c + c * n] = 1.0;
  }
  // Column by column, the same row operations turn a into the identity and inv from the identity
  // into the inverse. For S with rows (2, 1) and (0, 4), the first pass divides row 1 by 2 and the
  // second divides row 2 by 4 and subtracts 0.5 times it from row 1, so inv ends with rows (0.5,
  // -0.125) and (0, 0.25).
  for (size_t c = 0; c < n; ++c) {
    size_t piv = c;
    for (size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r + c * n]) > std::fabs(a[piv + c * n])) piv = r;
    const double d = a[piv + c * n];
    // Written as a negated comparison so that a NaN pivot is refused together with one that is too
    // small.
    if (!(std::fabs(d) > kZero)) return {};
    if (piv != c)
      for (size_t j = 0; j < n; ++j) {
        std::swap(a[c + j * n], a[piv + j * n]);
        std::swap(inv[c + j * n], inv[piv + j * n]);
      }
    for (size_t j = 0; j < n; ++j) {
      a[c + j * n] /= d;
      inv[c + j * n] /= d;
    }
    // Rows above the pivot are cleared as well as those below, so no back substitution is needed
    // afterwards.
    for (size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = a[r + c * n];
      if (f == 0.0) continue;
      for (size_t j = 0; j < n; ++j) {
        a[r + j * n] -= f * a[c + j * n];
        inv[r + j * n] -= f * inv[c + j * n];
      }
    }
  }
  // Pivots that are tiny but still above the limit can overflow the result; an inverse with an
  // infinite or NaN entry is reported as singular.
  for (double v : inv)
    if (!std::isfinite(v)) return {};
  return inv;
}

// A new matrix holding the first `cols` columns of M (all rows).
Matrix* LeadingColumns(const Matrix* M, ULONG cols) {
  if (M == nullptr || cols == 0 || cols > M->GetCols()) return nullptr;
  Matrix* out = NewMatrix(cols, M->GetRows());
  if (out == nullptr) return nullptr;
  // Copied one column at a time because the stored column length (StoreRows) need not equal the
  // row count.
  for (ULONG c = 1; c <= cols; ++c) std::copy_n(M->ColPtr(c), M->GetRows(), out->ColPtr(c));
  return out;
}

// One column of M as a new stand-alone vector.
Vector* ColumnVector(const Matrix* M, ULONG c) {
  if (M == nullptr || c == 0 || c > M->GetCols()) return nullptr;
  Vector* v = new (std::nothrow) Vector(M->GetRows());
  if (v == nullptr) return nullptr;
  v->Copy(M->ColPtr(c), 1, M->GetRows());
  return v;
}

// A vector from the eigenvalue matrix: its first column, or its first row
// when it is a single row.
Vector* EigenVector(const Matrix* E) {
  if (E == nullptr || E->GetCols() == 0 || E->GetRows() == 0) return nullptr;
  // A 1 x 1 matrix takes the column route. With several rows and several columns the first column
  // is used and the others are ignored.
  if (E->GetCols() == 1 || E->GetRows() != 1) return ColumnVector(E, 1);
  Vector* v = new (std::nothrow) Vector(E->GetCols());
  if (v == nullptr) return nullptr;
  for (ULONG c = 1; c <= E->GetCols(); ++c) v->Set(c, E->Get(c, 1));
  return v;
}

// Row sums of squares in double.
std::vector<double> RowSS(const Matrix* M) {
  // M must not be null; the callers test it first. Entry r of the result belongs to the 1-based
  // row r + 1.
  std::vector<double> ss(M->GetRows(), 0.0);
  for (ULONG c = 1; c <= M->GetCols(); ++c) {
    const float* p = M->ColPtr(c);
    for (ULONG r = 0; r < M->GetRows(); ++r) ss[r] += static_cast<double>(p[r]) * p[r];
  }
  return ss;
}

// Whether a series can be mapped onto 0..1 (its range is not within 1e-24).
bool CanRangeScale(Vector* v) {
  float lo = 0.0f, hi = 0.0f;
  if (v == nullptr || v->Size() == 0 || !v->Range(lo, hi, 1, 0)) return false;
  // A constant series has range 0 and is refused here, before RangeScale would have to divide by
  // that range. A NaN range fails the comparison too.
  const double range = static_cast<double>(hi) - lo;
  return std::fabs(range) > kZero;
}

// The scale-weighted residual sums of squares of X against T P' for 1..A
// factors, all in one pass over X: per column j, with c = T'x_j and G = T'T,
// |x_j - T_k p_j|^2 = x_j'x_j - 2 p_j'c + p_j'G p_j over the first k factors,
// which grows by one factor at a time. Sums and products in double; false
// when the shapes do not agree (the caller then reconstructs per k).
//
// The products T'x_j and x_j'x_j come from one pass of the factor kernels
// (factork::OrderedCrossProducts), each a plain dot product in sample order,
// so the results do not depend on how that pass is blocked.
bool ResidualSSPerFactor(const Matrix* X, const Matrix* T, const Matrix* P, const Vector* scale, ULONG A,
                         std::vector<double>& out) {
  // T and P may hold more than A columns, the first A being used, but the sample and variable
  // counts must match exactly.
  if (X == nullptr || T == nullptr || P == nullptr || T->GetRows() != X->GetRows() || P->GetRows() != X->GetCols() ||
      T->GetCols() < A || P->GetCols() < A || (scale != nullptr && scale->Size() != X->GetCols()))
    return false;
  const ULONG n = X->GetRows(), m = X->GetCols();
  // G is symmetric, so the loops compute the half with b <= a and mirror it. The off-diagonal
  // entries are kept because the scores need not be orthogonal.
  std::vector<double> G(static_cast<size_t>(A) * A);
  for (ULONG a = 0; a < A; ++a)
    for (ULONG b = 0; b <= a; ++b) {
      const float* ta = T->ColPtr(a + 1);
      const float* tb = T->ColPtr(b + 1);
      double d = 0.0;
      for (ULONG i = 0; i < n; ++i) d += static_cast<double>(ta[i]) * tb[i];
      G[a + static_cast<size_t>(b) * A] = G[b + static_cast<size_t>(a) * A] = d;
    }
  // C(j, a) = t_a'x_j (m x A), squares[j] = x_j'x_j.
  std::vector<double> C(static_cast<size_t>(m) * A), squares(m);
  if (m > 0 && A > 0)
    factork::OrderedCrossProducts(X->ColPtr(1), X->StoreRows(), n, m, T->ColPtr(1), T->StoreRows(), A,
                                  squares.data(), C.data(), m);
  out.assign(A, 0.0);
  std::vector<double> p(A);
  for (ULONG j = 1; j <= m; ++j) {
    // ss starts as the sum of squares of the whole column, the residual with no factors, and is
    // updated in place, so the step for factor k builds on those before it.
    double ss = squares[j - 1];
    for (ULONG a = 0; a < A; ++a) p[a] = P->ColPtr(a + 1)[j - 1];
    // A residual in data units is the scaled one times the scale, so its square carries the
    // squared scale. Without a scale vector the weight is 1.
    const double w = scale ? static_cast<double>(scale->Get(j)) * scale->Get(j) : 1.0;
    for (ULONG k = 0; k < A; ++k) {
      double cross = 0.0;
      for (ULONG a = 0; a < k; ++a) cross += p[a] * G[a + static_cast<size_t>(k) * A];
      // The change when factor k joins: its product with x, its own square, and its overlap with
      // the earlier factors. With x'x = 10, p = (1, 0.5), T'x = (5, 2), G11 = 4, G22 = 2 and G12 =
      // 1, the first factor gives 10 - 10 + 4 = 4 and the second 4 - 2 + 0.5 + 1 = 3.5.
      ss += -2.0 * p[k] * C[j - 1 + static_cast<size_t>(k) * m] + p[k] * p[k] * G[k + static_cast<size_t>(k) * A] +
            2.0 * p[k] * cross;
      // Rounding can push a nearly perfect fit slightly below zero. The clamp applies to the
      // amount added, not to ss itself, so the recurrence goes on from the unclamped value. A NaN
      // passes through std::max in this argument order and reaches the caller.
      out[k] += w * std::max(ss, 0.0);
    }
  }
  return true;
}

}  // namespace

Calibration::Calibration() = default;

// Gives up the objects that the setters took through Replace. Matrices and vectors returned by the
// Gen* methods belong to their callers and are not affected.
Calibration::~Calibration() {
  Release(m_pX);
  Release(m_pTargetX);
  Release(m_pU);
  Release(m_pV);
  Release(m_pS);
  Release(m_pUY);
  Release(m_pY);
  Release(m_pEigenvalues);
  Release(m_pStatistics);
  Release(m_pFactorSelect);
  Release(m_pValPredY);
  Release(m_pValResidualSS);
  Release(m_pValDistances);
  Release(m_pXScale);
  Release(m_pXOffset);
  Release(m_pCalScores);
  Release(m_pSEC);
  Release(m_pRefY);
  Release(m_pResidualSS);
}

// ---- Set-up -----------------------------------------------------------------

void Calibration::SetCalibrationOptions(SCALING scaling, LONG factors, ULONG validationMethod, ULONG leaveOut,
                                        float totalSS, float probability, float yOffset, float yScale) {
  // Y is stored scaled: a value in data units is y * yScale + yOffset throughout this class.
  // totalSS becomes the total against which the eigenvalue table expresses variance. Results
  // already held are not recomputed, so the options belong before the statistics.
  m_eScaling = scaling;
  m_lFactors = factors;
  m_ulValidation = validationMethod;
  m_ulLeaveOut = leaveOut;
  m_fTotalSS = totalSS;
  m_fProbability = probability;
  m_fYOffset = yOffset;
  m_fYScale = yScale;
}

void Calibration::SetPredictionOptions(SCALING scaling, LONG factors, float yOffset, float yScale,
                                       LONG predictionCount) {
  // Leaves the validation method, the total sum of squares and the calibration probability as they
  // were. A predictionCount of 0 or less makes GenTargetXTable return null.
  m_eScaling = scaling;
  m_lFactors = factors;
  m_fYOffset = yOffset;
  m_fYScale = yScale;
  m_lPredCount = predictionCount;
}

// X is held by reference, unlike y. Its dimensions are kept separately because the degrees of
// freedom and the factor limits need them; without X both become 0 and ModelVariables falls back
// to the rows of V.
void Calibration::SetX(Matrix* X) {
  Replace(m_pX, X);
  m_ulVariables = X ? X->GetCols() : 0;
  m_ulSamples = X ? X->GetRows() : 0;
}

bool Calibration::SetY(Matrix* y) {
  if (y == nullptr) {
    Release(m_pY);
    return true;
  }
  // The copy is made before the old y is let go, so a failed allocation leaves the object with the
  // y it had.
  Matrix* copy = new (std::nothrow) Matrix(y);
  if (copy == nullptr) return false;
  Replace(m_pY, copy);
  return true;
}

// Keeps a copy of the target X, so later changes to the caller's matrix have no effect here;
// ShareTarget holds the caller's matrix itself. When the copy fails, neither the target nor the
// scaling is changed.
bool Calibration::SetTarget(Matrix* X, Vector* xOffset, Vector* xScale) {
  Matrix* copy = nullptr;
  if (X != nullptr) {
    copy = new (std::nothrow) Matrix(X);
    if (copy == nullptr) return false;
  }
  Replace(m_pTargetX, copy);
  SetXScaling(xOffset, xScale);
  return true;
}

// No copy is made: the caller must leave X unchanged for as long as results are drawn from this
// object.
void Calibration::ShareTarget(Matrix* X, Vector* xOffset, Vector* xScale) {
  Replace(m_pTargetX, X);
  SetXScaling(xOffset, xScale);
}

void Calibration::SetXScaling(Vector* xOffset, Vector* xScale) {
  Replace(m_pXOffset, xOffset);
  Replace(m_pXScale, xScale);
}

void Calibration::SetU(Matrix* U) { Replace(m_pU, U); }
void Calibration::SetV(Matrix* V) { Replace(m_pV, V); }
void Calibration::SetS(Matrix* S) { Replace(m_pS, S); }
void Calibration::SetUY(Matrix* UY) { Replace(m_pUY, UY); }
void Calibration::SetEigenvalues(Matrix* eig) { Replace(m_pEigenvalues, eig); }

// The factor selection table contains these statistics, so the cached one is dropped and
// GetFactorSelect builds it anew.
void Calibration::SetStatistics(Matrix* table) {
  Replace(m_pStatistics, table);
  Release(m_pFactorSelect);
}

// The three tables have one row per sample and one column per factor. The predicted Y must be in
// data units, while the calibration's own y and fits are scaled; the readers below depend on that
// difference.
void Calibration::SetValidatedResults(Matrix* predictedY, Matrix* residualSS, Matrix* distances) {
  Replace(m_pValPredY, predictedY);
  Replace(m_pValResidualSS, residualSS);
  Replace(m_pValDistances, distances);
}

void Calibration::SetCalibrationScores(Matrix* scores) { Replace(m_pCalScores, scores); }
// Entry k is the calibration error with k factors, which GenPredictionUncertainty looks up at the
// factor count in use.
void Calibration::SetSEC(Vector* sec) { Replace(m_pSEC, sec); }
// With a table set here GenXResidualSS needs no X and computes nothing; it returns copies of this
// one.
void Calibration::SetResidualSS(Matrix* rss) { Replace(m_pResidualSS, rss); }

// Accepts a vector of any length; IsYRefOK compares it with the target X when a result needs it,
// so the reference and the target can be set in either order.
bool Calibration::SetReferenceY(Vector* ref) {
  if (ref == nullptr) {
    Release(m_pRefY);
    return true;
  }
  Vector* copy = new (std::nothrow) Vector(ref);
  if (copy == nullptr) return false;
  Replace(m_pRefY, copy);
  return true;
}

// Fills the loadings and scores that the AlgBase routines work on. V has to be set first; the
// loadings are already in place when a later step fails and false is returned.
bool Calibration::SetAlgBaseSlots(int mode) {
  if (m_pV == nullptr) return false;
  SetLoadings(m_pV);
  // Mode 0 is the prediction route, with scores from projecting the target X on V. Any other mode
  // takes the calibration scores as the product of U and S.
  if (mode == 0) return m_pTargetX != nullptr && ProjectX(m_pTargetX, m_pV);
  if (m_pU == nullptr || m_pS == nullptr) return false;
  return SetScoresFromProduct(m_pU, m_pS);
}

// Entry a is u_a'y, the amount of y that factor a explains when the columns of U are orthonormal.
// The first column of y is used, and the sums run in double before being stored as float.
bool Calibration::ComputeUY() {
  if (m_pU == nullptr || m_pY == nullptr || m_pU->GetRows() != m_pY->GetRows()) return false;
  const ULONG A = m_pU->GetCols(), n = m_pU->GetRows();
  Matrix* uy = NewMatrix(1, A);
  if (uy == nullptr) return false;
  const float* y = m_pY->ColPtr(1);
  float* out = uy->ColPtr(1);
  for (ULONG a = 1; a <= A; ++a) {
    const float* u = m_pU->ColPtr(a);
    double s = 0.0;
    for (ULONG i = 0; i < n; ++i) s += static_cast<double>(u[i]) * y[i];
    out[a - 1] = static_cast<float>(s);
  }
  SetUY(uy);
  return true;
}

// ---- Small helpers -------------------------------------------------------

ULONG Calibration::GetFactorsHeld() const {
  // V is asked first because a prediction can work without U.
  if (m_pV) return m_pV->GetCols();
  return m_pU ? m_pU->GetCols() : 0;
}

ULONG Calibration::ModelVariables() const {
  if (m_ulVariables) return m_ulVariables;
  return m_pV ? m_pV->GetRows() : 0;
}

// Turns a requested factor count into a usable one: 0 means the chosen best count, and the result
// never exceeds the factors held. With a best count of 5 and 3 factors held, EffectiveK(0) is 3.
// It is 0 when no factors are held, which callers must test before using it as a column index.
ULONG Calibration::EffectiveK(ULONG k) const {
  if (k == 0) k = m_ulBestI;
  return std::min(k, GetFactorsHeld());
}

// A validation method alone is not enough: until predictions have been handed over, the tables
// fall back to the plain calibration fit.
bool Calibration::HasValidation() const { return m_ulValidation != NOVAL && m_pValPredY != nullptr; }

unsigned Calibration::ResidualDF(ULONG m, ULONG k) const {
  // Computed signed, because the unsigned difference would wrap when k exceeds the samples. With a
  // reduction of 1, 20 samples and 3 factors leave 16; 4 samples and 5 factors would give -2 and
  // are raised to 1, which the F and t tables can take.
  const long long df =
      static_cast<long long>(m) - CompsReduce(m_eScaling, m, ModelVariables()) - static_cast<long long>(k);
  return df > 0 ? static_cast<unsigned>(df) : 1u;
}

// Compares the residual sum of squares of a sample with the mean one, E / m. For e = 3, m = 10 and
// E = 15 the mean is 1.5 and F is 2. E and m must describe the same set of samples, which need not
// be the set that e comes from.
void Calibration::FRatios(Vector* e, double E, ULONG m, ULONG k, Matrix* out, ULONG colF, ULONG colP) const {
  const unsigned df = ResidualDF(m, k);
  for (ULONG i = 1; i <= e->Size(); ++i) {
    double F = 0.0;
    // With practically no residual overall the ratio has no meaning, and F stays 0.
    if (std::fabs(E) > kZero) F = static_cast<double>(e->Get(i)) * m / E;
    const float f = static_cast<float>(F);
    const float tail = FProb(f, 1, df);
    out->Set(colF, i, f);
    // The stored probability is the complement of what FProb returns; a negative return is not a
    // probability and is stored as 0.
    out->Set(colP, i, tail < 0.0f ? 0.0f : 1.0f - tail);
  }
}

// Scores of the target X. They are projected afresh when m_bProjectedScores is set or when the
// base class has none; otherwise those it holds are used, with all their columns.
Matrix* Calibration::GenTargetScores() {
  if (m_pTargetX == nullptr || m_pV == nullptr) return nullptr;
  if (m_bProjectedScores || GetProjectedScores() == nullptr) return GetTestScores(m_pTargetX, m_pV, 0);
  return GetScores(GetProjectedScores()->GetCols(), true);
}

// ---- Statistics and the choice of factors --------------------------------

bool Calibration::ComputeStatistics() {
  // Computes error, PRESS and correlation of the fit for 1..A factors, in data units. Needs U, UY
  // and y, so ComputeUY or SetUY comes first.
  Held<Matrix> fitted(GenFittedY());
  if (!fitted || m_pY == nullptr) return false;
  const ULONG A = fitted->GetCols(), n = fitted->GetRows();
  Held<Vector> y(new (std::nothrow) Vector(n));
  Held<Vector> yfit(new (std::nothrow) Vector(n));
  const bool validated = m_ulValidation != NOVAL;
  // With a validation method the table gets six columns: 1 to 3 for the validation, filled later
  // by ComputeValidationStatistics, and 4 to 6 for the calibration. Without one, the calibration
  // takes columns 1 to 3.
  Held<Matrix> table(NewMatrix(validated ? 6 : 3, A));
  Held<Vector> sec(new (std::nothrow) Vector(A));
  if (!y || !yfit || !table || !sec) return false;
  const float* ys = m_pY->ColPtr(1);
  for (ULONG i = 0; i < n; ++i) y->Data()[i] = ys[i] * m_fYScale + m_fYOffset;
  const ULONG c0 = validated ? 3 : 0;
  for (ULONG a = 1; a <= A; ++a) {
    const float* f = fitted->ColPtr(a);
    for (ULONG i = 0; i < n; ++i) yfit->Data()[i] = f[i] * m_fYScale + m_fYOffset;
    float se = 0.0f, press = 0.0f, r = 0.0f;
    SEP(yfit.get(), y.get(), VAL_CALIBRATION, se, press, a, m_eScaling);
    GetCorrCoeff(yfit.get(), y.get(), r);
    table->Set(c0 + 1, a, se);
    table->Set(c0 + 2, a, press);
    table->Set(c0 + 3, a, r);
    sec->Set(a, se);
  }
  // The new table replaces the old one whole, so validation statistics have to be computed again
  // after this call.
  SetStatistics(table.get());
  SetSEC(sec.get());
  return true;
}

// Writes into the six-column table that ComputeStatistics makes, so that method must have run with
// a validation method set, and the validated predictions must be present.
bool Calibration::ComputeValidationStatistics(Vector* yRef) {
  if (m_pStatistics == nullptr || m_pStatistics->GetCols() < 6 || m_pValPredY == nullptr) return false;
  // Without a reference from the caller, the object's own y is taken back to data units, the units
  // of the validated predictions.
  Held<Matrix> unscaled(yRef ? nullptr : GenUnscaledY());
  Held<Vector> own(unscaled ? ColumnVector(unscaled.get(), 1) : nullptr);
  if (yRef == nullptr) yRef = own.get();
  if (yRef == nullptr) return false;
  // The validation may have produced fewer factors than the table has rows; the rows beyond it are
  // not written.
  const ULONG A = std::min(m_pValPredY->GetCols(), m_pStatistics->GetRows());
  if (yRef->Size() != m_pValPredY->GetRows()) return false;
  for (ULONG a = 1; a <= A; ++a) {
    Held<Vector> pred(ColumnVector(m_pValPredY, a));
    if (!pred) return false;
    float se = 0.0f, press = 0.0f, r = 0.0f;
    SEP(pred.get(), yRef, VAL_VALIDATION, se, press, a, m_eScaling);
    GetCorrCoeff(pred.get(), yRef, r);
    m_pStatistics->Set(1, a, se);
    m_pStatistics->Set(2, a, press);
    m_pStatistics->Set(3, a, r);
  }
  // The table was changed in place, past SetStatistics, so the cached factor selection has to be
  // dropped here as well.
  Release(m_pFactorSelect);
  return true;
}

// Column 2 is the PRESS of the validation when the table has six columns, else that of the
// calibration. The choice is stored as the best count, so results asked for with k = 0 follow it.
// Without statistics the choice is 1.
ULONG Calibration::ChooseFactorsByFTest() {
  Held<Vector> press(m_pStatistics ? ColumnVector(m_pStatistics, 2) : nullptr);
  m_ulBestI = FTestChoice(press.get(), m_ulSamples, m_ulVariables, m_eScaling);
  return m_ulBestI;
}

// Picks the smallest factor count whose PRESS is not significantly above the minimum. With PRESS
// 10, 4.2, 4, 4.5 and F = 1.2 the minimum is at 3; the ratios 2.5 and 1.05 make 2 the answer.
// Counts beyond the minimum are not considered.
ULONG Calibration::FTestChoice(Vector* press, float F) {
  if (press == nullptr || press->Size() == 0) return 1;
  const ULONG kstar = press->IndexOfMin();
  if (kstar == 0) return 1;
  const double pk = press->Get(kstar);
  for (ULONG a = 1; a <= kstar; ++a) {
    const double ratio = press->Get(a) / pk;
    if (ratio < F) return a;
  }
  // Only a PRESS of 0 at its minimum leaves every ratio unqualified; the
  // minimum itself is then the choice (never more factors than were made).
  return kstar;
}

ULONG Calibration::FTestChoice(Vector* press, ULONG samples, ULONG variables, SCALING scaling) {
  const ULONG small = std::min(samples, variables), red = CompsReduce(scaling, samples, variables);
  // The same degrees of freedom serve numerator and denominator: 30 samples, 100 variables and a
  // reduction of 1 give 29 and 29. The lower bound of 1 also keeps the unsigned subtraction from
  // wrapping.
  const unsigned d = static_cast<unsigned>(small > red ? small - red : 1);
  return FTestChoice(press, FTabl(d, d, 0.75f));
}

// With declare false the test is silent, for tables in which the reference is optional; with true
// a failure is put on the error stack, for results that cannot exist without it.
bool Calibration::IsYRefOK(bool declare) {
  if (m_pRefY == nullptr) {
    if (declare)
      err_Declare("Calibration :: IsYRefOK", ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING,
                  "The reference Ys");
    return false;
  }
  // Without a target X the expected length is 0, so a reference that holds values is refused.
  const ULONG rows = m_pTargetX ? m_pTargetX->GetRows() : 0;
  if (m_pRefY->Size() != rows) {
    if (declare)
      err_Declare("Calibration :: IsYRefOK", ERR_SEV_ERROR, ALGERR_REFERENCE_LENGTH, 1, ERR_PARAM_INT,
                  static_cast<int>(rows));
    return false;
  }
  return true;
}

// ---- Calibration results -------------------------------------------------

Matrix* Calibration::GenRegressionVector(ULONG k) {
  // The coefficients apply to scaled X and give scaled y. Null when no factors are held, when UY
  // has fewer than k rows or when S cannot be inverted.
  k = EffectiveK(k);
  if (k == 0 || m_pV == nullptr || m_pUY == nullptr || m_pUY->GetRows() < k) return nullptr;
  // The leading block is inverted anew for each k. Cutting the inverse of the full S down to k x k
  // would in general give different coefficients.
  std::vector<double> inv = InvertLeading(m_pS, k);
  if (inv.empty()) return nullptr;
  // c = S_k^-1 UY_k, then b = V_k c.
  std::vector<double> c(k, 0.0);
  const float* uy = m_pUY->ColPtr(1);
  for (ULONG j = 0; j < k; ++j)
    for (ULONG i = 0; i < k; ++i) c[i] += inv[i + static_cast<size_t>(j) * k] * uy[j];
  const ULONG m = m_pV->GetRows();
  Matrix* b = NewMatrix(1, m);
  if (b == nullptr) return nullptr;
  std::vector<double> acc(m, 0.0);
  for (ULONG a = 1; a <= k; ++a) {
    const float* v = m_pV->ColPtr(a);
    for (ULONG j = 0; j < m; ++j) acc[j] += c[a - 1] * v[j];
  }
  float* out = b->ColPtr(1);
  for (ULONG j = 0; j < m; ++j) out[j] = static_cast<float>(acc[j]);
  return b;
}

// Column a is the fit with a factors, in scaled units. It is a running sum: with UY = (2, 0.5) and
// a sample whose U row is (0.3, 0.4), the fits are 0.6 and then 0.8.
Matrix* Calibration::GenFittedY() {
  if (m_pU == nullptr || m_pUY == nullptr) return nullptr;
  const ULONG A = std::min(m_pU->GetCols(), m_pUY->GetRows()), n = m_pU->GetRows();
  Matrix* f = NewMatrix(A, n);
  if (f == nullptr) return nullptr;
  std::vector<double> acc(n, 0.0);
  const float* uy = m_pUY->ColPtr(1);
  for (ULONG a = 1; a <= A; ++a) {
    const float* u = m_pU->ColPtr(a);
    float* out = f->ColPtr(a);
    for (ULONG i = 0; i < n; ++i) {
      acc[i] += static_cast<double>(uy[a - 1]) * u[i];
      // The float is a rounded copy; the sum continues in double, so rounding does not build up
      // from factor to factor.
      out[i] = static_cast<float>(acc[i]);
    }
  }
  return f;
}

Matrix* Calibration::GenUnscaledY() {
  if (m_pY == nullptr) return nullptr;
  const ULONG n = m_pY->GetRows();
  Matrix* out = NewMatrix(1, n);
  if (out == nullptr) return nullptr;
  const float* y = m_pY->ColPtr(1);
  float* o = out->ColPtr(1);
  for (ULONG i = 0; i < n; ++i) o[i] = y[i] * m_fYScale + m_fYOffset;
  return out;
}

// One row per sample at the chosen factor count, in data units: reference, then prediction and
// residual. With validation the validated pair comes before the calibration pair, giving five
// columns instead of three.
Matrix* Calibration::GenYFitTable() {
  const ULONG k = EffectiveK(0);
  Held<Matrix> ref(GenUnscaledY());
  Held<Matrix> fitted(GenFittedY());
  if (k == 0 || !ref || !fitted || k > fitted->GetCols()) return nullptr;
  // A validation that does not reach k factors or has another sample count is left out of the
  // table, which then takes the three-column form.
  const bool validated = HasValidation() && k <= m_pValPredY->GetCols() && m_pValPredY->GetRows() == ref->GetRows();
  const ULONG n = ref->GetRows();
  Matrix* t = NewMatrix(validated ? 5 : 3, n);
  if (t == nullptr) return nullptr;
  const float* r = ref->ColPtr(1);
  const float* f = fitted->ColPtr(k);
  for (ULONG i = 0; i < n; ++i) {
    const float fit = f[i] * m_fYScale + m_fYOffset;
    t->ColPtr(1)[i] = r[i];
    if (validated) {
      const float v = m_pValPredY->ColPtr(k)[i];
      // Stored as it is: validated predictions are already in data units, unlike the fit above.
      t->ColPtr(2)[i] = v;
      t->ColPtr(3)[i] = r[i] - v;
      t->ColPtr(4)[i] = fit;
      t->ColPtr(5)[i] = r[i] - fit;
    } else {
      t->ColPtr(2)[i] = fit;
      t->ColPtr(3)[i] = r[i] - fit;
    }
  }
  return t;
}

Matrix* Calibration::GenEigenvalueTable() {
  Held<Vector> eig(EigenVector(m_pEigenvalues));
  if (!eig) return nullptr;
  Held<Matrix> t(NewMatrix(1, eig->Size()));
  if (!t) return nullptr;
  t->SetColumn(1, eig.get());
  // The table starts with the eigenvalues as its one column and is completed from the total sum of
  // squares. GetFactorSelect reads the resulting width from the table instead of assuming it.
  if (!CalcVarPerCum(t.get(), m_fTotalSS)) return nullptr;
  return t.release();
}

// Row k holds the X residual sum of squares left after k factors, weighted back to data units. It
// is worked out on the first call and kept; callers get a copy they own.
Matrix* Calibration::GenXResidualSS() {
  if (m_pResidualSS == nullptr) {
    const ULONG A = GetFactorsHeld();
    if (A == 0 || m_pX == nullptr) return nullptr;
    Held<Matrix> rss(NewMatrix(1, A));
    if (!rss) return nullptr;
    std::vector<double> ss;
    if (ResidualSSPerFactor(m_pX, GetScoresRef(), GetLoadings(), m_pXScale, A, ss)) {
      // A sum that is NaN, infinite or too large for the missing-value limit is stored as
      // kMissing, so the cast to float never sees it.
      for (ULONG a = 1; a <= A; ++a)
        rss->Set(1, a,
                 std::isfinite(ss[a - 1]) && ss[a - 1] < kMissingAsDouble ? static_cast<float>(ss[a - 1]) : kMissing);
    } else {
      // Slower route for shapes that the one-pass method refuses: the residual is formed
      // separately for each factor count.
      for (ULONG a = 1; a <= A; ++a) {
        const double v = GetUnscaledResidualSS(a, m_pX, m_pXScale);
        rss->Set(1, a, v >= kMissingAsDouble ? kMissing : static_cast<float>(v));
      }
    }
    Replace(m_pResidualSS, rss.get());
  }
  return new (std::nothrow) Matrix(m_pResidualSS);
}

// Column a is the leverage with a factors, the running sum of squares along the row of U; 0.3 and
// 0.4 give 0.09 and 0.25. This is a leverage because the columns of U are taken to be orthonormal.
Matrix* Calibration::GenLeverage() {
  if (m_pU == nullptr) return nullptr;
  const ULONG A = m_pU->GetCols(), n = m_pU->GetRows();
  Matrix* h = NewMatrix(A, n);
  if (h == nullptr) return nullptr;
  std::vector<double> acc(n, 0.0);
  for (ULONG a = 1; a <= A; ++a) {
    const float* u = m_pU->ColPtr(a);
    float* out = h->ColPtr(a);
    for (ULONG i = 0; i < n; ++i) {
      acc[i] += static_cast<double>(u[i]) * u[i];
      out[i] = static_cast<float>(acc[i]);
    }
  }
  return h;
}

ULONG Calibration::GetStudentizedLimit() const {
  long long lim = m_ulVariables;
  // With validation a model is built on the samples that remain after leaving some out. For 50
  // variables, 20 samples, 2 left out and a reduction of 1 the limit is min(50, 18) - 1 = 17.
  // Without validation the samples do not enter the minimum.
  if (m_ulValidation != NOVAL) lim = std::min<long long>(lim, static_cast<long long>(m_ulSamples) - m_ulLeaveOut);
  lim -= CompsReduce(m_eScaling, m_ulSamples, m_ulVariables);
  // 0 matches no factor in GenStudentizedResiduals, which counts from 1, so then no column is
  // zeroed on account of the limit.
  return lim > 0 ? static_cast<ULONG>(lim) : 0;
}

// Each residual is divided by the overall residual deviation s and by the root of 1 minus its
// leverage. A residual of 0.6 with leverage 0.64 and s = 0.5 gives 0.6 / 0.6 / 0.5 = 2. The column
// for K factors is set to zero.
Matrix* Calibration::GenStudentizedResiduals(ULONG K) {
  Held<Matrix> lev(GenLeverage());
  Held<Matrix> fitted(GenFittedY());
  if (!lev || !fitted || m_pY == nullptr) return nullptr;
  const ULONG A = std::min(lev->GetCols(), fitted->GetCols()), n = lev->GetRows();
  const bool validated = HasValidation() && m_pValPredY->GetRows() == n;
  Matrix* out = NewMatrix(A, n);
  if (out == nullptr) return nullptr;
  const float* y = m_pY->ColPtr(1);
  // Guards the division that takes validated predictions back to scaled units.
  const double yScale = std::fabs(m_fYScale) > kZero ? m_fYScale : 1.0;
  for (ULONG a = 1; a <= A; ++a) {
    float* r = out->ColPtr(a);
    const float* f = fitted->ColPtr(a);
    const float* v = validated && a <= m_pValPredY->GetCols() ? m_pValPredY->ColPtr(a) : nullptr;
    double ss = 0.0;
    for (ULONG i = 0; i < n; ++i) {
      // The residuals are formed in scaled units, so validated predictions, held in data units,
      // are converted while the fits are used directly.
      const double pred = v ? (v[i] - static_cast<double>(m_fYOffset)) / yScale : static_cast<double>(f[i]);
      r[i] = static_cast<float>(y[i] - pred);
      ss += static_cast<double>(r[i]) * r[i];
    }
    const double dof = a < n ? static_cast<double>(n - a) : kZero;
    // Taken from the plain residuals, before the next loop divides them by the leverage term.
    const float s = static_cast<float>(std::sqrt(ss / dof));
    const float* h = lev->ColPtr(a);
    for (ULONG i = 0; i < n; ++i) {
      // Rounding can lift a leverage slightly above 1; the absolute value keeps the root real.
      float d = std::sqrt(std::fabs(1.0f - h[i]));
      if (d >= -kDivTol && d <= kDivTol) d = kLeverageFloor;
      r[i] /= d;
    }
    // A fit without residual error has s near 0, where the quotient would be meaningless; its
    // column becomes zeros.
    const bool zero = a == K || (s >= -kDivTol && s <= kDivTol);
    for (ULONG i = 0; i < n; ++i) r[i] = zero ? 0.0f : r[i] / s;
  }
  return out;
}

Matrix* Calibration::GenCalibrationDistances() {
  const ULONG k = EffectiveK(0);
  if (k == 0) return nullptr;
  // Validated distances are preferred. Without them, or when they do not reach k factors, the
  // distances come from the scores of the calibration itself.
  if (HasValidation() && m_pValDistances != nullptr && k <= m_pValDistances->GetCols()) {
    Held<Vector> d(ColumnVector(m_pValDistances, k));
    if (!d) return nullptr;
    Matrix* out = NewMatrix(1, d->Size());
    if (out) out->SetColumn(1, d.get());
    return out;
  }
  Held<Matrix> scores(GenScoresTable());
  if (!scores) return nullptr;
  // The distance depends on how many factors enter, so just the first k score columns are passed
  // on.
  Held<Matrix> sk(LeadingColumns(scores.get(), k));
  Held<Vector> d(new (std::nothrow) Vector());
  if (!sk || !d || !Mdist1(sk.get(), d.get())) return nullptr;
  Matrix* out = NewMatrix(1, d->Size());
  if (out) out->SetColumn(1, d.get());
  return out;
}

// One row per sample at the chosen factor count: distance, studentized residual, F ratio, its
// probability, leverage. GenOutlierCutoffs gives the matching limits in the same order, so the two
// layouts must change together.
Matrix* Calibration::GenOutlierDiagnostics() {
  const ULONG k = EffectiveK(0);
  Held<Matrix> dist(GenCalibrationDistances());
  Held<Matrix> stud(GenStudentizedResiduals(GetStudentizedLimit()));
  Held<Matrix> lev(GenLeverage());
  if (k == 0 || !dist || !stud || !lev || k > stud->GetCols() || k > lev->GetCols()) return nullptr;
  const ULONG n = lev->GetRows();
  // Validated distances can come from another sample count; joining them row by row with the
  // calibration results would mix up samples.
  if (dist->GetRows() != n) return nullptr;
  // Residual sum of squares of every sample: validated when held, else the
  // scaled X residuals at k.
  Held<Vector> e(new (std::nothrow) Vector(n));
  if (!e) return nullptr;
  if (HasValidation() && m_pValResidualSS != nullptr && k <= m_pValResidualSS->GetCols() &&
      m_pValResidualSS->GetRows() == n) {
    e->Copy(m_pValResidualSS->ColPtr(k), 1, n);
  } else {
    Held<Matrix> res(GenXResiduals(m_pX, k, false));
    if (!res || res->GetRows() != n) return nullptr;
    std::vector<double> ss = RowSS(res.get());
    for (ULONG i = 0; i < n; ++i) e->Set(i + 1, static_cast<float>(ss[i]));
  }
  Held<Matrix> out(NewMatrix(5, n));
  if (!out) return nullptr;
  out->SetColumn(1, dist->GetCol(1));
  out->SetColumn(2, stud->GetCol(k));
  // The total is the sum over these same n samples, so F is the residual of a sample against their
  // own mean.
  FRatios(e.get(), e->Sum(), n, k, out.get(), 3, 4);
  out->SetColumn(5, lev->GetCol(k));
  return out.release();
}

Matrix* Calibration::GenOutlierCutoffs() {
  const ULONG k = EffectiveK(0);
  const ULONG n = m_ulSamples;
  if (k == 0 || n == 0) return nullptr;
  Matrix* out = NewMatrix(1, 5);
  if (out == nullptr) return nullptr;
  // Signed, so that k >= n gives a value the next lines can raise to 1 instead of a wrapped one.
  const long long tdf = static_cast<long long>(n) - static_cast<long long>(k);
  out->Set(1, 1, ComputeT2Cutoff(m_fProbability, n, k));
  out->Set(1, 2, Ttabl(static_cast<unsigned>(tdf > 1 ? tdf : 1), m_fProbability));
  out->Set(1, 3, FTabl(1, ResidualDF(n, k), m_fProbability));
  out->Set(1, 4, m_fProbability);
  // Twice the mean leverage k / n, but never above 1: k = 3 and n = 20 give 0.3, while k = 12
  // would give 1.2 and is cut to 1.
  out->Set(1, 5, std::min(2.0f * static_cast<float>(k) / static_cast<float>(n), 1.0f));
  return out;
}

// Row j is the correlation of X column j with y. Scaled data serve as well as unscaled here, since
// a shift or a positive factor does not alter a correlation.
Matrix* Calibration::GenCorrelationSpectrum() {
  if (m_pX == nullptr || m_pY == nullptr || m_pX->GetRows() != m_pY->GetRows()) return nullptr;
  const ULONG m = m_pX->GetCols();
  Held<Vector> y(ColumnVector(m_pY, 1));
  Matrix* out = y ? NewMatrix(1, m) : nullptr;
  if (out == nullptr) return nullptr;
  for (ULONG j = 1; j <= m; ++j) {
    float r = 0.0f;
    GetCorrCoeff(m_pX->GetCol(j), y.get(), r);
    out->Set(1, j, r);
  }
  return out;
}

Matrix* Calibration::GenUnscaledXReconstructed() {
  const ULONG k = EffectiveK(0);
  if (k == 0) return nullptr;
  Held<Matrix> rec(GenXReconstructed(k, false));
  // A reconstruction stands for X itself, so both scale and offset are restored.
  if (!rec || !ColUnscaleData(m_eScaling, rec.get(), m_pXOffset, m_pXScale)) return nullptr;
  return rec.release();
}

Matrix* Calibration::GenUnscaledXResiduals() {
  const ULONG k = EffectiveK(0);
  if (k == 0 || m_pX == nullptr) return nullptr;
  Held<Matrix> res(GenXResiduals(m_pX, k, false));
  // Only the scale is undone. A residual is a difference of two X values, in which the offset has
  // already cancelled. Without a scale vector the residuals stay as they are.
  if (!res || (m_pXScale && !res->InvColVarNorm(m_pXScale))) return nullptr;
  return res.release();
}

Matrix* Calibration::GenTargetPart(ULONG k, bool residuals) {
  // The callers pass EffectiveK(0) unchecked and rely on this test for the case without factors.
  if (k == 0 || m_pTargetX == nullptr) return nullptr;
  // Without m_bProjectedScores the base class works from the scores and loadings in its own slots,
  // which SetAlgBaseSlots must have filled. Otherwise the target is projected on V here and those
  // slots are not used.
  if (!m_bProjectedScores) return residuals ? GenXResiduals(m_pTargetX, k, true) : GenXReconstructed(k, true);
  if (m_pV == nullptr) return nullptr;
  Held<Matrix> t(GetTestScores(m_pTargetX, m_pV, k));
  Held<Matrix> out(t ? new (std::nothrow) Matrix() : nullptr);
  if (!out) return nullptr;
  const bool ok = residuals ? GetResiduals(out.get(), m_pTargetX, t.get(), m_pV, k)
                            : GetXReconstructed(out.get(), t.get(), m_pV, k);
  return ok ? out.release() : nullptr;
}

Matrix* Calibration::GenTargetXReconstructed() {
  Held<Matrix> rec(GenTargetPart(EffectiveK(0), false));
  if (!rec || !ColUnscaleData(m_eScaling, rec.get(), m_pXOffset, m_pXScale)) return nullptr;
  return rec.release();
}

Matrix* Calibration::GenTargetXResiduals() {
  Held<Matrix> res(GenTargetPart(EffectiveK(0), true));
  // As with the calibration residuals, the scale is restored and the offset is not.
  if (!res || (m_pXScale && !res->InvColVarNorm(m_pXScale))) return nullptr;
  return res.release();
}

Matrix* Calibration::GenProjectedScores() { return GenTargetScores(); }

Matrix* Calibration::GenTargetXTable() {
  if (m_lPredCount <= 0 || m_pTargetX == nullptr) return nullptr;
  return new (std::nothrow) Matrix(m_pTargetX);
}

Matrix* Calibration::GenScoresContribution(ULONG factor, bool target) {
  Matrix* X = target ? m_pTargetX : m_pX;
  // V needs one row per X column, because column `factor` of V supplies one weight for each
  // variable.
  if (X == nullptr || m_pV == nullptr || factor == 0 || factor > m_pV->GetCols() || m_pV->GetRows() != X->GetCols())
    return nullptr;
  return ScaleColumns(X, m_pV->GetCol(factor));
}

// T = U S, with column c the sum over a of U(:, a) S(a, c). S must be exactly A x A here,
// off-diagonal entries included; GenScoresNipals uses the diagonal alone.
Matrix* Calibration::GenScoresTable() {
  if (m_pU == nullptr || m_pS == nullptr || m_pS->GetCols() != m_pU->GetCols() || m_pS->GetRows() != m_pU->GetCols())
    return nullptr;
  const ULONG A = m_pU->GetCols(), n = m_pU->GetRows();
  Matrix* T = NewMatrix(A, n);
  if (T == nullptr) return nullptr;
  std::vector<double> acc(n);
  for (ULONG c = 1; c <= A; ++c) {
    std::fill(acc.begin(), acc.end(), 0.0);
    for (ULONG a = 1; a <= A; ++a) {
      // Get takes the column first, so this is row a of column c.
      const double s = m_pS->Get(c, a);
      // Zero entries, such as those off the diagonal of a diagonal S, cost no pass over the
      // samples.
      if (s == 0.0) continue;
      const float* u = m_pU->ColPtr(a);
      for (ULONG i = 0; i < n; ++i) acc[i] += s * u[i];
    }
    float* out = T->ColPtr(c);
    for (ULONG i = 0; i < n; ++i) out[i] = static_cast<float>(acc[i]);
  }
  return T;
}

// Scales u_a by the diagonal entry S(a, a) and ignores the rest of S, so the result equals
// GenScoresTable just when S is diagonal.
Matrix* Calibration::GenScoresNipals() {
  if (m_pU == nullptr || m_pS == nullptr) return nullptr;
  const ULONG A = m_pU->GetCols(), n = m_pU->GetRows();
  if (m_pS->GetCols() < A || m_pS->GetRows() < A) return nullptr;
  Matrix* T = NewMatrix(A, n);
  if (T == nullptr) return nullptr;
  for (ULONG a = 1; a <= A; ++a) {
    const double s = m_pS->Get(a, a);
    const float* u = m_pU->ColPtr(a);
    float* out = T->ColPtr(a);
    for (ULONG i = 0; i < n; ++i) out[i] = static_cast<float>(u[i] * s);
  }
  return T;
}

// Loadings that go with GenScoresNipals. With t = s u and u of unit length, X't / t't reduces to
// X'u / s, which is what is computed.
Matrix* Calibration::GenLoadingsNipals() {
  if (m_pU == nullptr || m_pS == nullptr || m_pX == nullptr || m_pX->GetRows() != m_pU->GetRows()) return nullptr;
  const ULONG A = m_pU->GetCols(), n = m_pU->GetRows(), m = m_pX->GetCols();
  if (m_pS->GetCols() < A || m_pS->GetRows() < A) return nullptr;
  Matrix* P = NewMatrix(A, m);
  if (P == nullptr) return nullptr;
  for (ULONG a = 1; a <= A; ++a) {
    const double s = m_pS->Get(a, a);
    // One zero or NaN diagonal entry makes the whole table impossible. P is still owned here and
    // has to be deleted before leaving.
    if (!(std::fabs(s) > kZero)) {
      delete P;
      return nullptr;
    }
    const float* u = m_pU->ColPtr(a);
    float* out = P->ColPtr(a);
    for (ULONG j = 1; j <= m; ++j) {
      const float* x = m_pX->ColPtr(j);
      double d = 0.0;
      for (ULONG i = 0; i < n; ++i) d += static_cast<double>(u[i]) * x[i];
      out[j - 1] = static_cast<float>(d / s);
    }
  }
  return P;
}

// ---- Prediction results ----------------------------------------------------

Matrix* Calibration::GenPredictedY() {
  // The regression vector for the chosen factor count is applied to the target X, which must be
  // scaled like the calibration X and have the same variables.
  Held<Matrix> b(GenRegressionVector(0));
  if (!b || m_pTargetX == nullptr || m_pTargetX->GetCols() != b->GetRows()) return nullptr;
  const ULONG n = m_pTargetX->GetRows(), m = m_pTargetX->GetCols();
  std::vector<double> acc(n, 0.0);
  const float* bv = b->ColPtr(1);
  for (ULONG j = 1; j <= m; ++j) {
    const double c = bv[j - 1];
    const float* x = m_pTargetX->ColPtr(j);
    for (ULONG i = 0; i < n; ++i) acc[i] += c * x[i];
  }
  Matrix* out = NewMatrix(1, n);
  if (out == nullptr) return nullptr;
  float* o = out->ColPtr(1);
  // The product is in scaled y units; the prediction is returned in data units.
  for (ULONG i = 0; i < n; ++i) o[i] = static_cast<float>(acc[i]) * m_fYScale + m_fYOffset;
  return out;
}

// The leverage of a new sample is the squared length of its row of T S^-1. Since the calibration
// scores are T = U S, this expression gives for calibration samples the row sums of squares of U
// that GenLeverage computes, so the two are on the same footing.
Vector* Calibration::GenPredictionLeverage() {
  const ULONG k = EffectiveK(0);
  Held<Matrix> T(GenTargetScores());
  if (k == 0 || !T || T->GetCols() < k) return nullptr;
  std::vector<double> inv = InvertLeading(m_pS, k);
  if (inv.empty()) return nullptr;
  const ULONG n = T->GetRows();
  std::vector<double> h(n, 0.0), col(n);
  // Column c of T_k S_k^-1 = sum over a of T(:, a) Sinv(a, c).
  for (ULONG c = 0; c < k; ++c) {
    std::fill(col.begin(), col.end(), 0.0);
    for (ULONG a = 0; a < k; ++a) {
      const double w = inv[a + static_cast<size_t>(c) * k];
      if (w == 0.0) continue;
      const float* t = T->ColPtr(a + 1);
      for (ULONG i = 0; i < n; ++i) col[i] += w * t[i];
    }
    for (ULONG i = 0; i < n; ++i) h[i] += col[i] * col[i];
  }
  Vector* out = new (std::nothrow) Vector(n);
  if (out == nullptr) return nullptr;
  for (ULONG i = 0; i < n; ++i) out->Data()[i] = static_cast<float>(h[i]);
  return out;
}

Vector* Calibration::GenPredictionUncertainty() {
  const ULONG k = EffectiveK(0);
  Held<Vector> h(GenPredictionLeverage());
  if (!h) return nullptr;
  Vector* u = new (std::nothrow) Vector(h->Size());
  // The degrees of freedom need the number of calibration samples, read from the calibration
  // scores. Without them the vector is returned as constructed.
  if (u == nullptr || m_pCalScores == nullptr) return u;
  const ULONG m = m_pCalScores->GetRows();
  const float sec = m_pSEC ? m_pSEC->Get(k) : 0.0f;
  const float t = Ttabl(ResidualDF(m, k), m_fPredProbability);
  // Half-width of the prediction interval: sec * t * sqrt(1 + h). The 1 stands for the scatter of
  // the new sample itself, h for the uncertainty of the model. With h = 0.21, sec = 0.5 and t = 2
  // the result is 1.1.
  for (ULONG i = 1; i <= h->Size(); ++i)
    u->Set(i, static_cast<float>(std::sqrt(static_cast<double>(h->Get(i)) + 1.0) * sec * t));
  return u;
}

Matrix* Calibration::GenPredictionTable() {
  Held<Matrix> pred(GenPredictedY());
  Held<Vector> unc(GenPredictionUncertainty());
  if (!pred || !unc || unc->Size() != pred->GetRows()) return nullptr;
  const ULONG n = pred->GetRows();
  // Tested silently, since predictions without reference values are an ordinary case; the table
  // then has three columns.
  const bool ref = IsYRefOK(false);
  Matrix* t = NewMatrix(ref ? 5 : 3, n);
  if (t == nullptr) return nullptr;
  // The limits follow the values: upper and lower stand in columns 2 and 3 without a reference,
  // and in 4 and 5 with one, after reference, prediction and residual.
  const ULONG c0 = ref ? 2 : 0;
  for (ULONG i = 1; i <= n; ++i) {
    const float p = pred->Get(1, i), u = unc->Get(i);
    if (ref) {
      t->Set(1, i, m_pRefY->Get(i));
      t->Set(2, i, p);
      t->Set(3, i, m_pRefY->Get(i) - p);
    } else {
      t->Set(1, i, p);
    }
    t->Set(c0 + 2, i, p + u);
    t->Set(c0 + 3, i, p - u);
  }
  return t;
}

Matrix* Calibration::GenPredictionResidualTable() {
  // Unlike GenPredictionTable this one has no form without a reference, so a missing or ill-sized
  // one is declared as an error.
  if (!IsYRefOK(true)) return nullptr;
  Held<Matrix> pred(GenPredictedY());
  if (!pred) return nullptr;
  const ULONG n = pred->GetRows();
  Matrix* t = NewMatrix(3, n);
  if (t == nullptr) return nullptr;
  for (ULONG i = 1; i <= n; ++i) {
    t->Set(1, i, m_pRefY->Get(i));
    t->Set(2, i, pred->Get(1, i));
    t->Set(3, i, m_pRefY->Get(i) - pred->Get(1, i));
  }
  return t;
}

Matrix* Calibration::GenPredictionErrorAnalysis() {
  if (!IsYRefOK(true)) return nullptr;
  Held<Matrix> pred(GenPredictedY());
  if (!pred || pred->GetRows() == 0) return nullptr;
  const ULONG n = pred->GetRows();
  double sum = 0.0, sum2 = 0.0;
  for (ULONG i = 1; i <= n; ++i) {
    // Reference minus prediction, so a positive bias means that the predictions are too low on
    // average.
    const double d = static_cast<double>(m_pRefY->Get(i)) - pred->Get(1, i);
    sum += d;
    sum2 += d * d;
  }
  // For the differences 1 and 3 the sums are 4 and 10: RMSEP is sqrt(5) = 2.236, the bias 2, and
  // SEP, the spread around the bias, sqrt(5 - 4) = 1.
  const double rmsep = std::sqrt(sum2 / n), bias = sum / n;
  // Rounding may leave RMSEP^2 a hair below bias^2: SEP is then 0.
  const double sep = std::sqrt(std::max(0.0, rmsep * rmsep - bias * bias));
  float r = 0.0f, slope = 1.0f, intercept = 0.0f;
  Held<Vector> p(ColumnVector(pred.get(), 1));
  if (!p) return nullptr;
  GetCorrCoeff(m_pRefY, p.get(), r);
  // The reference comes first and the prediction second, here as in the correlation above;
  // swapping them would change slope and intercept.
  RegressLine(m_pRefY, p.get(), slope, intercept);
  Matrix* t = NewMatrix(1, 8);
  if (t == nullptr) return nullptr;
  t->Set(1, 1, static_cast<float>(rmsep));
  t->Set(1, 2, static_cast<float>(sep));
  t->Set(1, 3, static_cast<float>(bias));
  t->Set(1, 4, static_cast<float>(sum2));
  t->Set(1, 5, r);
  t->Set(1, 6, static_cast<float>(EffectiveK(0)));
  t->Set(1, 7, slope);
  t->Set(1, 8, intercept);
  return t;
}

Matrix* Calibration::GenPredictionDiagnostics() {
  const ULONG k = EffectiveK(0);
  Held<Matrix> T(GenTargetScores());
  Held<Vector> h(GenPredictionLeverage());
  Held<Matrix> res(GenTargetXResiduals());
  Held<Matrix> rss(GenXResidualSS());
  if (k == 0 || !T || !h || !res || !rss || rss->GetRows() < k) return nullptr;
  const ULONG n = T->GetRows();
  Held<Matrix> out(NewMatrix(4, n));
  if (!out || res->GetRows() != n) return nullptr;
  // FRatios needs the sample count of the calibration, not that of the target. The calibration
  // scores supply it when held, else the size of the object's own X.
  const ULONG m = m_pCalScores ? m_pCalScores->GetRows() : m_ulSamples;
  if (m_pCalScores != nullptr) {
    Held<Matrix> ck(LeadingColumns(m_pCalScores, k));
    Held<Matrix> tk(LeadingColumns(T.get(), k));
    Held<Vector> d(new (std::nothrow) Vector());
    // The distances of the target samples are measured against the calibration scores, both cut to
    // k factors so that their columns correspond.
    if (!ck || !tk || !d || !Mdist2(ck.get(), tk.get(), d.get())) return nullptr;
    out->SetColumn(1, d.get());
  }
  Held<Vector> e(new (std::nothrow) Vector(n));
  if (!e) return nullptr;
  std::vector<double> ss = RowSS(res.get());
  for (ULONG i = 0; i < n; ++i) e->Set(i + 1, static_cast<float>(ss[i]));
  // The residual of a target sample is compared with the mean calibration residual at k factors.
  // Both sides are in data units: GenTargetXResiduals restores the scale and GenXResidualSS
  // weights by its square.
  FRatios(e.get(), rss->Get(1, k), m, k, out.get(), 2, 3);
  out->SetColumn(4, h.get());
  return out.release();
}

// Limits for the columns of GenPredictionDiagnostics, in the same order: distance, F ratio,
// probability, leverage.
Matrix* Calibration::GenPredictionCutoffs() {
  const ULONG k = EffectiveK(0);
  Matrix* out = NewMatrix(1, 4);
  if (out == nullptr) return nullptr;
  out->Set(1, 3, m_fPredProbability);
  // The other three limits depend on the number of calibration samples and on k, so without these
  // the probability is the one entry written.
  if (m_pCalScores != nullptr && k > 0) {
    const ULONG m = m_pCalScores->GetRows();
    out->Set(1, 1, ComputeT2Cutoff(m_fPredProbability, m, k));
    out->Set(1, 2, FTabl(1, ResidualDF(m, k), m_fPredProbability));
    out->Set(1, 4, m ? std::min(2.0f * static_cast<float>(k) / static_cast<float>(m), 1.0f) : 1.0f);
  }
  return out;
}

Matrix* Calibration::GenScoreStatistics() {
  const ULONG k = EffectiveK(0);
  // Scores given through SetCalibrationScores come first; without them the object's own U and S
  // supply the table.
  Held<Matrix> own(m_pCalScores ? nullptr : GenScoresTable());
  Held<Matrix> ck(LeadingColumns(m_pCalScores ? m_pCalScores : own.get(), k));
  if (!ck) return nullptr;
  Held<Matrix> ms(GenColumnMeanStdDev(ck.get()));
  if (!ms || ms->GetRows() != 2 || ms->GetCols() != k) return nullptr;
  // Two columns (means, standard deviations), one row per factor.
  Matrix* out = NewMatrix(2, k);
  if (out == nullptr) return nullptr;
  // GenColumnMeanStdDev returns one column per factor, so the result is turned round on the way.
  for (ULONG a = 1; a <= k; ++a) {
    out->Set(1, a, ms->Get(a, 1));
    out->Set(2, a, ms->Get(a, 2));
  }
  return out;
}

// ---- Factor selection table --------------------------------------------

Matrix* Calibration::GetFactorSelect() {
  // Built once and kept until the statistics change; callers get a copy. Needs the eigenvalues and
  // a statistics table.
  if (m_pFactorSelect == nullptr) {
    Held<Matrix> eig(GenEigenvalueTable());
    if (!eig || m_pStatistics == nullptr) return nullptr;
    const ULONG A = std::min(eig->GetRows(), m_pStatistics->GetRows());
    const ULONG e = eig->GetCols();
    const bool validated = m_pStatistics->GetCols() >= 6;
    const bool norms = A >= 2;
    // Order of columns: e from the eigenvalue table, three statistics, the combined criterion at e
    // + 4, the calibration statistics when validated, and last the norm of the regression vector.
    // With e = 3, no validation and two or more factors there are 8: 1 to 3, 4 to 6, 7 and 8.
    const ULONG cols = e + 4 + (validated ? 4 : 0) + (norms ? 1 : 0);
    Held<Matrix> t(NewMatrix(cols, A));
    if (!t) return nullptr;
    for (ULONG a = 1; a <= A; ++a) {
      for (ULONG c = 1; c <= e; ++c) t->Set(c, a, eig->Get(c, a));
      for (ULONG c = 1; c <= 3; ++c) t->Set(e + c, a, m_pStatistics->Get(c, a));
      if (validated)
        for (ULONG c = 4; c <= 6; ++c) t->Set(e + 1 + c, a, m_pStatistics->Get(c, a));
    }
    // With a single factor the roughness and error series have one entry each and no range to
    // scale by.
    if (norms) {
      Held<Vector> rough(new (std::nothrow) Vector(A));
      Held<Vector> error(new (std::nothrow) Vector(A));
      if (!rough || !error) return nullptr;
      for (ULONG a = 1; a <= A; ++a) {
        Held<Matrix> b(GenRegressionVector(a));
        if (!b) return nullptr;
        const float* bv = b->ColPtr(1);
        const ULONG m = b->GetRows();
        double r = 0.0, ss = 0.0;
        for (ULONG j = 0; j < m; ++j) {
          ss += static_cast<double>(bv[j]) * bv[j];
          // Roughness is the sum of the absolute steps between neighbouring coefficients: b = (1,
          // 3, 2) gives 2 + 1 = 3, and a norm of sqrt(14) = 3.742. The last coefficient has no
          // right neighbour.
          if (j + 1 < m) r += std::fabs(static_cast<double>(bv[j]) - bv[j + 1]);
        }
        rough->Set(a, static_cast<float>(r));
        // Column 1 is the validation error in a six-column table and the calibration error
        // otherwise.
        error->Set(a, m_pStatistics->Get(1, a));
        t->Set(cols, a, static_cast<float>(std::sqrt(ss)));
      }
      if (CanRangeScale(rough.get()) && CanRangeScale(error.get()) && rough->RangeScale() && error->RangeScale())
        for (ULONG a = 1; a <= A; ++a) t->Set(e + 4, a, rough->Get(a) + error->Get(a));
    }
    Replace(m_pFactorSelect, t.get());
  }
  return new (std::nothrow) Matrix(m_pFactorSelect);
}
