// CRes and CRESPdt: self-modelling curve resolution of two-source mixtures
// (factors of the row-normalised data, inner and outer bounds of each
// source, the solutions between them) and its prediction of new samples.
#include "algorithms/resolution/smcr/CRes.h"

#include <cmath>
#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/regression/factor/NIPALS.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Scaling.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"

using numerics::Held;

namespace {

constexpr const char* kSrcRun = "CRES";
constexpr const char* kSrcBounds = "CRes::ComputeBounds";
// Start value for the minimum and maximum searches in ComputeBounds, larger than ratios met in
// practice.
constexpr float kFar = 1e36f;

// Keeps divisors away from zero. Anything within 1e-24 of zero becomes +1e-24, even a tiny
// negative value; all else passes unchanged.
float NonZero(float v) { return (v <= 1e-24f && v >= -1e-24f) ? 1e-24f : v; }

float Distance(float x0, float y0, float x1, float y1) {
  const float dx = x0 - x1, dy = y0 - y1;
  return std::sqrt(dx * dx + dy * dy);
}

// Row sums of X in double, as floats; empty on failure.
std::vector<float> RowSums(Matrix* X) {
  std::vector<float> w;
  Held<Vector> v(new (std::nothrow) Vector());
  if (!v || !X->RowSums(v.get()) || v->Size() != X->GetRows()) return w;
  for (ULONG i = 1; i <= v->Size(); ++i) w.push_back(v->Get(i));
  return w;
}

// A new 2-column matrix of `rows` rows, zero-filled; null on failure.
Matrix* NewTwoColumns(ULONG rows) {
  Held<Matrix> M(new (std::nothrow) Matrix(2, rows));
  if (!M || M->GetCols() != 2 || M->GetRows() != rows) return nullptr;
  M->Set(0.0f);
  return M.release();
}

// Two factors of X (left as it is): scores n by 2, loadings m by 2,
// eigenvalues.
bool TwoFactors(Matrix* X, Held<Matrix>& scores, Held<Matrix>& loadings, Held<Matrix>& eigenvalues) {
  NIPALS nipals(X, 2);
  // X must survive the factoring: ComputeFactors takes its sum of squares afterwards, and the
  // amounts and residuals are later formed from the same matrix.
  nipals.SetLeaveX(true);
  if (!nipals.Run()) return false;
  scores.reset(nipals.GetScores());
  loadings.reset(nipals.GetLoadings());
  eigenvalues.reset(nipals.GetEigenvalues());
  return scores && loadings && eigenvalues;
}

}  // namespace

// ---- Free operations ---------------------------------------------------------

Matrix* NormalizeRows(Matrix* X) {
  if (X == nullptr) return nullptr;
  Held<Matrix> out(new (std::nothrow) Matrix(X));
  if (!out || out->GetRows() != X->GetRows()) return nullptr;
  const ULONG n = out->GetRows(), m = out->GetCols();
  for (ULONG r = 0; r < n; ++r) {
    // The divisor is the sum of absolute values, built in double: a row 2, -1, 1 is divided by 4
    // and becomes 0.5, -0.25, 0.25. A row of zeros is divided by 1e-24 and stays zero.
    double s = 0.0;
    for (ULONG c = 1; c <= m; ++c) s += std::fabs(static_cast<double>(out->ColPtr(c)[r]));
    const float sum = NonZero(static_cast<float>(s));
    for (ULONG c = 1; c <= m; ++c) out->ColPtr(c)[r] /= sum;
  }
  return out.release();
}

void GetSolutionPoints(Matrix* B, float x[2], float y[2], LONG solution) {
  // The fraction runs from 0 to 1 over the 21 solutions: solution 1 gives the inner points (rows 2
  // and 3 of B), solution 21 the outer points (rows 1 and 4), and solution 11 lies halfway. Column
  // 1 of B holds x, column 2 holds y.
  const float f = static_cast<float>(solution - 1) / 20.0f;
  const float x1 = B->Get(1, 1), y1 = B->Get(2, 1), xA = B->Get(1, 2), yA = B->Get(2, 2);
  const float xZ = B->Get(1, 3), yZ = B->Get(2, 3), x2 = B->Get(1, 4), y2 = B->Get(2, 4);
  x[0] = xA + (x1 - xA) * f;
  y[0] = yA + (y1 - yA) * f;
  x[1] = xZ + (x2 - xZ) * f;
  y[1] = yZ + (y2 - yZ) * f;
}

Matrix* AmountsFromScores(Matrix* T, const float x[2], const float y[2], Matrix* X) {
  if (T == nullptr || X == nullptr || T->GetCols() < 2 || T->GetRows() != X->GetRows()) return nullptr;
  const std::vector<float> w = RowSums(X);
  const ULONG n = T->GetRows();
  Held<Matrix> A(w.size() == n ? NewTwoColumns(n) : nullptr);
  if (!A) return nullptr;
  for (ULONG i = 1; i <= n; ++i) {
    const float t1 = T->Get(1, i), t2 = T->Get(2, i);
    // Splits a row sum by the lever rule: rho is the distance to source 1 over the distance to
    // source 2. With distances 1 and 3 and a row sum of 8, rho is 1/3 and the amounts are 6 and 2.
    // They add up to the row sum, and a sample lying on source 1 gives it everything.
    const float rho = Distance(t1, t2, x[0], y[0]) / NonZero(Distance(t1, t2, x[1], y[1]));
    A->Set(1, i, w[i - 1] / (rho + 1.0f));
    A->Set(2, i, rho * w[i - 1] / (rho + 1.0f));
  }
  return A.release();
}

// ---- CRes ---------------------------------------------------------------------

CRes::~CRes() {
  Release(m_pX);
  Release(m_pScores);
  Release(m_pLoadings);
  Release(m_pEigenvalues);
  Release(m_pScoresNorm);
  Release(m_pLoadingsNorm);
  Release(m_pBounds);
  Release(m_pOffset);
  Release(m_pFactor);
}

void CRes::SetX(Matrix* X) {
  Replace(m_pX, X);
  m_ulVariables = X ? X->GetCols() : 0;
  m_ulSamples = X ? X->GetRows() : 0;
}

void CRes::SetOptions(LONG, LONG sources) {
  // The scaling argument is ignored, so X is used as it comes.
  m_lScaling = NOSCALE;
  m_lSources = sources;
}

bool CRes::ComputeFactors() {
  Held<Matrix> scores, loadings, eigenvalues;
  if (!TwoFactors(m_pX, scores, loadings, eigenvalues)) return false;
  const double total = m_pX->SumOfSquaresD();
  // Written as a negated comparison so that a total that is not a number is refused along with a
  // missing one.
  if (!(total < kMissingAsDouble)) return false;
  Held<Matrix> table(new (std::nothrow) Matrix(eigenvalues.get()));
  if (!table || !CalcVarPerCum(table.get(), static_cast<float>(total))) return false;
  // The members are set only after every step has succeeded, so a failure above leaves the earlier
  // tables in place.
  SetScoresTable(scores.get());
  SetLoadingsTable(loadings.get());
  SetEigenvalues(table.get());
  return true;
}

bool CRes::ComputeNormalizedFactors() {
  Held<Matrix> normalized(NormalizeRows(m_pX));
  Held<Matrix> scores, loadings, eigenvalues;
  // The eigenvalues of the normalised rows are dropped; the table a caller can read is the one
  // ComputeFactors made from X itself.
  if (!normalized || !TwoFactors(normalized.get(), scores, loadings, eigenvalues)) return false;
  SetScoresNormalized(scores.get());
  SetLoadingsNormalized(loadings.get());
  return true;
}

// Works in the plane of the two normalised scores. The samples with the highest and lowest ratio
// of second to first score are the inner bounds. The outer bounds are where the line through them
// meets the limits at which some variable's profile value, l1 * x + l2 * y, falls to zero.
Matrix* CRes::ComputeBounds(Matrix* T, Matrix* L) {
  if (T == nullptr || L == nullptr || T->GetCols() < 2 || L->GetCols() < 2) return nullptr;
  ULONG A = 0, Z = 0;
  float high = -kFar, low = kFar;
  for (ULONG i = 1; i <= T->GetRows(); ++i) {
    const float r = T->Get(2, i) / T->Get(1, i);
    // On equal ratios the first sample wins. A ratio that is not a number fails both comparisons,
    // so that sample is passed over, and A and Z stay 0 if no sample qualifies.
    if (r > high) high = r, A = i;
    if (r < low) low = r, Z = i;
  }
  if (A == 0 || Z == 0) {
    algerr::DeclareText(kSrcBounds, "The extreme samples cannot be found: the normalised scores are not numbers.");
    return nullptr;
  }
  const float xA = T->Get(1, A), yA = T->Get(2, A), xZ = T->Get(1, Z), yZ = T->Get(2, Z);
  // Also catches the case where one sample is both extremes, as with a single row, since no line
  // can then be drawn.
  if (xA == xZ) {
    algerr::DeclareText(kSrcBounds,
                        "The two extreme samples have the same first normalised score: the line through them is "
                        "vertical and the bounds cannot be formed.");
    return nullptr;
  }
  const float s = (yA - yZ) / (xA - xZ);
  const float c = yA - s * xA;
  float qp = kFar, qn = kFar;
  for (ULONG j = 1; j <= L->GetRows(); ++j) {
    const float l2 = L->Get(2, j);
    // A variable with a zero second loading has no ratio and sets no limit.
    if (l2 == 0.0f) continue;
    const float q = std::fabs(L->Get(1, j) / l2);
    // The smallest ratio of each sign is the tightest limit. Positive second loadings bound the
    // plane below by y = -qp * x, negative ones bound it above by y = qn * x.
    if (l2 > 0.0f && q < qp) qp = q;
    if (l2 < 0.0f && q < qn) qn = q;
  }
  if (qn - s == 0.0f || -qp - s == 0.0f) {
    algerr::DeclareText(kSrcBounds,
                        "An outer bound lies at infinity: a loading ratio equals the slope of the line through the "
                        "extreme samples.");
    return nullptr;
  }
  // Each x solves s * x + c = q * x for its limit. With extremes (0.4, 0.2) and (0.5, -0.1), s is
  // -3 and c is 1.4; qn = 2 gives x1 = 0.28 and y1 = 0.56, and qp = 1 gives x2 = 0.7 and y2 =
  // -0.7.
  const float x1 = c / (qn - s), x2 = c / (-qp - s);
  // Four x values, then the four y values in the same order: outer 1, inner A, inner Z, outer 2.
  // Row r therefore takes entries r - 1 and r + 3; the readers of the bounds depend on this row
  // order.
  const float values[8] = {x1, xA, xZ, x2, s * x1 + c, yA, yZ, s * x2 + c};
  for (float v : values)
    if (!std::isfinite(v)) {
      algerr::DeclareText(kSrcBounds, "The bounds of the sources are not finite numbers.");
      return nullptr;
    }
  Held<Matrix> B(NewTwoColumns(4));
  if (!B) return nullptr;
  for (ULONG r = 1; r <= 4; ++r) {
    B->Set(1, r, values[r - 1]);
    B->Set(2, r, values[r + 3]);
  }
  return B.release();
}

bool CRes::Run() {
  if (!CheckXData(m_pX)) return false;
  if (m_lSources != 2) {
    err_Declare(kSrcRun, ERR_SEV_ERROR, ALGERR_SMCR_TWO_SOURCES, 0);
    return false;
  }
  Held<Vector> offset(new (std::nothrow) Vector(m_ulVariables)), factor(new (std::nothrow) Vector(m_ulVariables));
  if (!offset || !factor || offset->Size() != m_ulVariables || factor->Size() != m_ulVariables) return false;
  factor->Set(1.0f, 1, m_ulVariables);
  SetXOffset(offset.get());
  SetXFactor(factor.get());
  if (!ComputeFactors() || !ComputeNormalizedFactors()) return false;
  // Needs the normalised scores and loadings, so it has to follow ComputeNormalizedFactors.
  Held<Matrix> B(ComputeBounds(m_pScoresNorm, m_pLoadingsNorm));
  if (!B) return false;
  SetScoreBounds(B.get());
  // A new run goes back to the inner solution, whatever was selected before.
  m_lSolution = 1;
  return true;
}

// Turns two points of the score plane into two profiles, one per column, by weighting the loadings
// with the point's coordinates: loadings 0.6 and 0.2 at the point (0.5, -1) give 0.3 - 0.2 = 0.1.
// It serves both the solutions and the bounds.
Matrix* CRes::ProfilesOf(const float x[2], const float y[2]) const {
  if (m_pLoadingsNorm == nullptr || m_pLoadingsNorm->GetCols() < 2) return nullptr;
  const ULONG m = m_pLoadingsNorm->GetRows();
  Held<Matrix> P(NewTwoColumns(m));
  if (!P) return nullptr;
  for (ULONG j = 1; j <= m; ++j) {
    const float l1 = m_pLoadingsNorm->Get(1, j), l2 = m_pLoadingsNorm->Get(2, j);
    P->Set(1, j, l1 * x[0] + l2 * y[0]);
    P->Set(2, j, l1 * x[1] + l2 * y[1]);
  }
  return P.release();
}

Matrix* CRes::GetSourceProfiles() const {
  if (m_pBounds == nullptr) return nullptr;
  float x[2], y[2];
  GetSolutionPoints(m_pBounds, x, y, m_lSolution);
  return ProfilesOf(x, y);
}

Matrix* CRes::GetSourceAmounts() const {
  if (m_pBounds == nullptr) return nullptr;
  float x[2], y[2];
  GetSolutionPoints(m_pBounds, x, y, m_lSolution);
  return AmountsFromScores(m_pScoresNorm, x, y, m_pX);
}

Matrix* CRes::GetXResiduals() const {
  Held<Matrix> A(GetSourceAmounts()), P(GetSourceProfiles());
  Held<Matrix> E(new (std::nothrow) Matrix());
  // The residuals are X minus amounts times transposed profiles, for the selected solution. The
  // amounts carry the row sums, which brings the normalised profiles back to the scale of X.
  if (!A || !P || !E || m_pX == nullptr || !E->maT(A.get(), P.get())) return nullptr;
  if (!E->Sub(m_pX, E.get())) return nullptr;
  return E.release();
}

Matrix* CRes::GetBoundedProfiles(LONG source) const {
  if (m_lSources != 2) return NewTwoColumns(m_ulVariables);
  if (m_pBounds == nullptr) return nullptr;
  // Source 1 has its inner point in row 2 and its outer point in row 1 of the bounds; the other
  // source has them in rows 3 and 4.
  const ULONG inner = source == 1 ? 2 : 3, outer = source == 1 ? 1 : 4;
  const float x[2] = {m_pBounds->Get(1, inner), m_pBounds->Get(1, outer)};
  const float y[2] = {m_pBounds->Get(2, inner), m_pBounds->Get(2, outer)};
  return ProfilesOf(x, y);
}

Matrix* CRes::GetBoundedAmounts(LONG source) const {
  if (m_lSources != 2) return NewTwoColumns(m_ulSamples);
  if (m_pBounds == nullptr || m_pScoresNorm == nullptr || m_pX == nullptr) return nullptr;
  const std::vector<float> w = RowSums(m_pX);
  const ULONG n = m_pScoresNorm->GetRows();
  Held<Matrix> A(w.size() == n ? NewTwoColumns(n) : nullptr);
  if (!A) return nullptr;
  auto d = [&](ULONG i, ULONG b) {
    return Distance(m_pScoresNorm->Get(1, i), m_pScoresNorm->Get(2, i), m_pBounds->Get(1, b), m_pBounds->Get(2, b));
  };
  for (ULONG i = 1; i <= n; ++i) {
    // Inner is paired with inner and outer with outer: ri uses rows 2 and 3, ro rows 1 and 4. In
    // each column the amounts of the two sources therefore add up to the row sum, as in
    // AmountsFromScores.
    const float ri = d(i, 2) / NonZero(d(i, 3)), ro = d(i, 1) / NonZero(d(i, 4));
    const float wi = w[i - 1];
    if (source == 1) {
      A->Set(1, i, wi / (ri + 1.0f));
      A->Set(2, i, wi / (ro + 1.0f));
    } else {
      A->Set(1, i, ri * wi / (ri + 1.0f));
      A->Set(2, i, ro * wi / (ro + 1.0f));
    }
  }
  return A.release();
}

// ---- CRESPdt ------------------------------------------------------------------

CRESPdt::~CRESPdt() {
  Release(m_pX);
  Release(m_pOffset);
  Release(m_pFactor);
  Release(m_pBounds);
  Release(m_pLoadingsNorm);
}

bool CRESPdt::SetX(Matrix* X) {
  // The predictor works on a copy, so the caller's matrix can change before the results are asked
  // for. A null X is accepted and clears the data and both counts.
  Held<Matrix> copy(X ? new (std::nothrow) Matrix(X) : nullptr);
  if (X != nullptr && !copy) return false;
  Replace(m_pX, copy.get());
  m_ulVariables = X ? X->GetCols() : 0;
  m_ulSamples = X ? X->GetRows() : 0;
  return true;
}

Matrix* CRESPdt::GetScoresNormalized() const {
  if (m_pX == nullptr || m_pLoadingsNorm == nullptr) return nullptr;
  // New rows get the same normalisation as the rows the loadings were made from; otherwise their
  // scores would not lie in the plane of the stored bounds.
  Held<Matrix> normalized(NormalizeRows(m_pX));
  if (!normalized) return nullptr;
  // The model's two loading columns, whatever factor count it records.
  return GetTestScores(normalized.get(), m_pLoadingsNorm, m_pLoadingsNorm->GetCols());
}

Matrix* CRESPdt::GetSourceAmounts() const {
  if (m_pBounds == nullptr) return nullptr;
  Held<Matrix> T(GetScoresNormalized());
  if (!T) return nullptr;
  float x[2], y[2];
  GetSolutionPoints(m_pBounds, x, y, m_lSolution);
  // The scores come from normalised rows but the row sums from the X as given, so the amounts are
  // in its units.
  return AmountsFromScores(T.get(), x, y, m_pX);
}
