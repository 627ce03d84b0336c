// The computational base of the algorithm suite: input checks, the factor
// matrices of a model and the shared numeric operations (validation passes,
// T2 and Q limits, condition test, contributions, factor products, widening).
#include "algorithms/framework/AlgBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "core/DataBitmap.h"
#include "core/FloatKernels.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/State.h"
#include "core/Statistics.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"

using numerics::Held;

namespace {

constexpr double kTol = 1e-24;  // the zero tolerance of the checks

// The explicit test is needed because a NaN fails both range comparisons. Near a marker as large
// as 1e38 the tolerance is lost in double precision, and the range admits the marker alone.
bool IsMissingOrNaN(float x, float marker) { return std::isnan(x) || (x >= marker - kTol && x <= marker + kTol); }

// One scan of the visible elements of X: the number equal to the marker
// within the tolerance (or not a number), and whether any lies farther than
// the tolerance from the first element. The tolerance tests are made on
// float bounds that admit exactly the floats the double tests admit.
struct DataScan {
  ULONG missing = 0;
  bool differs = false;
};

DataScan ScanData(const Matrix* X, float marker) {
  DataScan scan;
  const ULONG rows = X->GetRows(), cols = X->GetCols();
  // An empty matrix counts as having nothing missing and no differing element; the caller's own
  // size tests must catch it.
  if (rows == 0 || cols == 0) return scan;
  float missLo, missHi, eqLo, eqHi;
  fk::FloatBounds(marker, kTol, missLo, missHi);
  fk::FloatBounds(X->ColPtr(1)[0], kTol, eqLo, eqHi);
  size_t missing = 0;
  // One pass answers both questions. The stored row count is passed beside the visible one because
  // columns can lie farther apart in memory than the visible rows.
  fk::ScanChecks(X->ColPtr(1), X->StoreRows(), rows, cols, missLo, missHi, eqLo, eqHi, missing, scan.differs);
  scan.missing = static_cast<ULONG>(missing);
  return scan;
}

// Compares each element with the column's first, not with its neighbour, so a slow drift cannot
// pass as constant. A column of one row is constant.
bool ColumnConstant(const Matrix* X, ULONG c) {
  const float* p = X->ColPtr(c);
  const ULONG rows = X->GetRows();
  for (ULONG r = 1; r < rows; ++r)
    if (std::fabs(static_cast<double>(p[r]) - p[0]) > kTol) return false;
  return true;
}

// A new matrix of the given shape, zero-filled; null when it cannot be made.
Matrix* NewMatrix(ULONG cols, ULONG rows) {
  Matrix* m = new (std::nothrow) Matrix(cols, rows);
  // A non-null pointer is not enough: the shape is compared as well, so that callers can write
  // through column pointers without testing again.
  if (m && (m->GetCols() != cols || m->GetRows() != rows)) {
    m->Shake();
    return nullptr;
  }
  return m;
}

}  // namespace

// ---------------------------------------------------------------- AlgBase

AlgBase::AlgBase() = default;

// The transposes are matrices of their own and are released beside their sources. The state
// authority is not shared, so it is deleted outright.
AlgBase::~AlgBase() {
  Release(m_pLoadings);
  Release(m_pLoadingsT);
  Release(m_pScores);
  Release(m_pScoresT);
  Release(m_pProjScores);
  Release(m_pProjScoresT);
  delete m_pEngineAuthority;
  m_pEngineAuthority = nullptr;
}

ULONG CountMissing(const Matrix* X, float marker) {
  VM_ASSERT(X != nullptr);
  return ScanData(X, marker).missing;
}

void DeclareWhereMissing(const char* source, const Matrix* X, float marker,
                         const std::function<ULONG(ULONG)>& columnNumber) {
  if (X == nullptr) return;
  const ULONG rows = X->GetRows(), cols = X->GetCols();
  ULONG count = 0, firstRow = 0, firstCol = 0;
  // Column after column, as the block is stored; a column's first missing
  // row wins when it lies above the first found so far.
  for (ULONG c = 1; c <= cols; ++c) {
    const float* p = X->ColPtr(c);
    VM_ASSERT(p != nullptr);
    for (ULONG r = 0; r < rows; ++r) {
      if (!IsMissingOrNaN(p[r], marker)) continue;
      // Scanning runs down the columns, yet the cell reported is the first in row order. Missing
      // cells at row 5 column 1, row 2 column 3 and row 2 column 4 report a count of 3 at row 2,
      // column 3; the strict comparison keeps the leftmost column of a row.
      if (count++ == 0 || r + 1 < firstRow) {
        firstRow = r + 1;
        firstCol = c;
      }
    }
  }
  if (count == 0) return;
  // Callers whose matrix holds only some of the variables can map the column to their own
  // numbering; without a mapping the matrix column is reported.
  const ULONG variable = columnNumber ? columnNumber(firstCol) : firstCol;
  if (cols == 1) {
    err_Declare(source, ERR_SEV_ERROR, ALGERR_MISSING_AT_SAMPLE, 2, ERR_PARAM_UNSIGNED, count, ERR_PARAM_UNSIGNED,
                firstRow);
    return;
  }
  err_Declare(source, ERR_SEV_ERROR, ALGERR_MISSING_AT_CELL, 3, ERR_PARAM_UNSIGNED, count, ERR_PARAM_UNSIGNED,
              firstRow, ERR_PARAM_UNSIGNED, variable);
}

void DeclareWhereMissing(const char* source, const Vector* v, float marker) {
  if (v == nullptr) return;
  const float* d = v->Data();
  ULONG count = 0, first = 0;
  for (ULONG i = 0; i < v->Size(); ++i) {
    if (!IsMissingOrNaN(d[i], marker)) continue;
    if (count++ == 0) first = i + 1;
  }
  if (count == 0) return;
  err_Declare(source, ERR_SEV_ERROR, ALGERR_MISSING_AT_SAMPLE, 2, ERR_PARAM_UNSIGNED, count, ERR_PARAM_UNSIGNED, first);
}

bool AlgBase::CheckXData(Matrix* X) {
  static const char kSrc[] = "AlgBase::CheckXData";
  if (X == nullptr) {
    err_DeclareCode(kSrc, ALGERR_NO_X_DATA);
    return false;
  }
  // A single scan serves the first and the last check. Missing values are reported ahead of size
  // faults, and an empty X, which scans as having none, is stopped by the row test.
  const DataScan scan = ScanData(X, m_fMissing);
  if (scan.missing > 0) {
    err_DeclareCode(kSrc, ALGERR_X_MISSING_VALUES);
    return false;
  }
  if (X->GetRows() < 2) {
    err_Declare(kSrc, ERR_SEV_ERROR, ALGERR_TOO_FEW_ROWS, 1, ERR_PARAM_INT, 2);
    return false;
  }
  if (X->GetCols() < 2) {
    err_Declare(kSrc, ERR_SEV_ERROR, ALGERR_TOO_FEW_COLUMNS, 1, ERR_PARAM_INT, 2);
    return false;
  }
  if (!scan.differs) {
    err_DeclareCode(kSrc, ALGERR_X_CONSTANT);
    return false;
  }
  return true;
}

// Asks less of Y than CheckXData asks of X: a single column, a single row or a constant Y passes.
// Missing values declare two errors, the general one and then their count and place.
bool AlgBase::CheckYData(Matrix* Y) {
  static const char kSrc[] = "AlgBase::CheckYData";
  if (Y == nullptr || Y->GetCols() == 0) {
    err_DeclareCode(kSrc, ALGERR_NO_Y_DATA);
    return false;
  }
  if (ScanData(Y, m_fMissing).missing > 0) {
    err_DeclareCode(kSrc, ALGERR_Y_MISSING_VALUES);
    DeclareWhereMissing(kSrc, Y, m_fMissing);
    return false;
  }
  return true;
}

bool AlgBase::IsValidationOK(Vector* leaveOut) {
  if (leaveOut == nullptr) {
    err_DeclareCode("CLS::IsValidationOK", ALGERR_NO_LEAVEOUT_VECTOR);
    return false;
  }
  const ULONG n = leaveOut->Size();
  const float* d = leaveOut->Data();
  ULONG missing = 0;
  for (ULONG i = 0; i < n; ++i) missing += IsMissingOrNaN(d[i], m_fMissing) ? 1 : 0;
  if (missing > 0) {
    err_Declare("AlgBase", ERR_SEV_ERROR, ALGERR_LEAVEOUT_MISSING, 1, ERR_PARAM_UNSIGNED, missing);
    return false;
  }
  // A constant vector names a single group, and leaving that out would leave no samples to build a
  // model from.
  if (leaveOut->IsInvariant(1e-24f)) {
    err_DeclareCode("AlgBase", ALGERR_LEAVEOUT_CONSTANT);
    return false;
  }
  return true;
}

bool AlgBase::CheckXColumnInvariance(SCALING scaling, Matrix* X) {
  // Without scaling, or with centring only, constant columns are acceptable and X is not even
  // looked at, so a null X passes here but fails below.
  if (scaling == NOSCALE || scaling == MCENTER) return true;
  if (X == nullptr) return false;
  ULONG constant = 0;
  // All columns are counted before anything is declared, so the one error gives the full number of
  // constant columns.
  for (ULONG c = 1; c <= X->GetCols(); ++c) constant += ColumnConstant(X, c) ? 1 : 0;
  if (constant > 0) {
    err_Declare("AlgBase::CheckXColumnInvariance", ERR_SEV_ERROR, kErrConstantColumns, 2, ERR_PARAM_UNSIGNED,
                X->GetRows(), ERR_PARAM_UNSIGNED, constant);
    return false;
  }
  return true;
}

bool AlgBase::CVarIsOK(Vector* classes) {
  static const char kSrc[] = "CVarIsOK";
  static const char kWhat[] = "The Class vector";
  if (classes == nullptr) {
    err_Declare(kSrc, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, kWhat);
    return false;
  }
  const ULONG n = classes->Size();
  if (n == 0) {
    err_DeclareCode(kSrc, ALGERR_EMPTY_CLASS_VECTOR);
    return false;
  }
  const float* d = classes->Data();
  for (ULONG i = 0; i < n; ++i) {
    if (IsMissingOrNaN(d[i], m_fMissing)) {
      err_Declare(kSrc, ERR_SEV_ERROR, ALGERR_HAS_MISSING_VALUES, 1, ERR_PARAM_STRING, kWhat);
      DeclareWhereMissing(kSrc, classes, m_fMissing);
      return false;
    }
  }
  // A second loop, so that a missing value anywhere is reported ahead of a zero that stands
  // earlier. Zero cannot name a class, because class value tables such as SIMCA's use 0 for no
  // class.
  for (ULONG i = 0; i < n; ++i) {
    if (std::fabs(static_cast<double>(d[i])) <= kTol) {
      err_DeclareCode(kSrc, ALGERR_CLASS_VALUE_ZERO);
      return false;
    }
  }
  return true;
}

// Stores the product X W as the projected scores. The member is touched only after the
// multiplication succeeds, so a failure keeps the earlier scores.
bool AlgBase::ProjectX(Matrix* X, Matrix* W) {
  if (X == nullptr || W == nullptr) return false;
  Held<Matrix> t(new (std::nothrow) Matrix());
  if (!t || !t->Mul(X, W)) return false;
  SetProjectedScores(t.get());
  return true;
}

bool AlgBase::SetScoresFromProduct(Matrix* A, Matrix* B) {
  if (A == nullptr || B == nullptr) return false;
  Held<Matrix> t(new (std::nothrow) Matrix());
  if (!t || !t->Mul(A, B)) return false;
  SetScores(t.get());
  return true;
}

void AlgBase::SetLoadings(Matrix* P) {
  Replace(m_pLoadings, P);
  // The cached transpose belongs to the old loadings and must go with them, or LoadingsT would
  // keep returning it. The two score setters below follow the same rule.
  Release(m_pLoadingsT);
}

void AlgBase::SetScores(Matrix* T) {
  Replace(m_pScores, T);
  Release(m_pScoresT);
}

void AlgBase::SetProjectedScores(Matrix* T) {
  Replace(m_pProjScores, T);
  Release(m_pProjScoresT);
}

void AlgBase::SetStateAuthority(StateAuthority* authority) {
  // Setting the authority already held must do nothing, since the delete below would destroy the
  // very object being stored. The base owns what it is given.
  if (authority == m_pEngineAuthority) return;
  delete m_pEngineAuthority;
  m_pEngineAuthority = authority;
}

Matrix* AlgBase::LoadingsT() {
  // Built on first request and kept until the loadings are replaced. The result stays owned by the
  // base and is null when there are no loadings or the transpose fails.
  if (m_pLoadingsT == nullptr && m_pLoadings != nullptr) Replace(m_pLoadingsT, m_pLoadings->GenTrueTranspose());
  return m_pLoadingsT;
}

Matrix* AlgBase::ScoresT() {
  if (m_pScoresT == nullptr && m_pScores != nullptr) Replace(m_pScoresT, m_pScores->GenTrueTranspose());
  return m_pScoresT;
}

Matrix* AlgBase::ProjScoresT() {
  if (m_pProjScoresT == nullptr && m_pProjScores != nullptr) Replace(m_pProjScoresT, m_pProjScores->GenTrueTranspose());
  return m_pProjScoresT;
}

// Works from the transposes because the factor product expects factors as rows and samples or
// variables as columns. A k beyond the factors held gives null.
Matrix* AlgBase::GenXReconstructed(ULONG k, bool projected) {
  Matrix* Tt = projected ? ProjScoresT() : ScoresT();
  Matrix* Lt = LoadingsT();
  if (Tt == nullptr || Lt == nullptr) return nullptr;
  return GenFactorProduct(k, Tt, Lt);
}

Matrix* AlgBase::GenXResiduals(Matrix* X, ULONG k, bool projected) {
  Matrix* Tt = projected ? ProjScoresT() : ScoresT();
  Matrix* Lt = LoadingsT();
  if (Tt == nullptr || Lt == nullptr) return nullptr;
  // The qualifier is required: inside the class the plain name finds this method and hides the
  // free function.
  return ::GenXResiduals(X, k, Tt, Lt);
}

Matrix* AlgBase::GetScores(ULONG k, bool projected) {
  Matrix* T = projected ? m_pProjScores : m_pScores;
  if (T == nullptr || k == 0 || k > T->GetCols()) return nullptr;
  const ULONG rows = T->GetRows();
  Held<Matrix> out(NewMatrix(k, rows));
  if (!out) return nullptr;
  // Copied column by column, since neighbouring columns need not be contiguous in memory.
  for (ULONG c = 1; c <= k; ++c) std::memcpy(out->ColPtr(c), T->ColPtr(c), sizeof(float) * rows);
  return out.release();
}

double AlgBase::GetUnscaledResidualSS(ULONG k, Matrix* X, Vector* scale) {
  if (X == nullptr) return kMissingD;
  if (scale != nullptr && scale->Size() != X->GetCols()) return kMissingD;
  Held<Matrix> E(GenXResiduals(X, k, false));
  if (!E) return kMissingD;
  double total = 0.0;
  for (ULONG c = 1; c <= E->GetCols(); ++c) {
    const double ss = E->ColSumOfSquares(c, 1, 0);
    if (ss == kMissingD) return kMissingD;
    const double f = scale ? static_cast<double>(scale->Get(c)) : 1.0;
    // Undoing a scale factor f multiplies a sum of squares by f squared: a column sum of 3 with
    // factor 2 adds 12.
    total += f * f * ss;
  }
  // Overflow is reported with the same missing value as the failures above, so callers have one
  // result to test for.
  return std::isfinite(total) && total < kMissingD ? total : kMissingD;
}

// ---------------------------------------------------------------- free operations

ULONG GetNumValidationPasses(ULONG method, ULONG samples, ULONG leaveOut, Vector* classes) {
  switch (method) {
    case CROSS:
    case STEP:
      if (leaveOut == 0) return 0;
      // A remainder needs a pass of its own: 10 samples left out 3 at a time take 3 + 1 = 4
      // passes. The test above keeps a zero group size from dividing.
      return samples / leaveOut + (samples % leaveOut != 0 ? 1 : 0);
    case CLASSVAR: {
      if (classes == nullptr) return 0;
      // Each row of the class table is one class, and each class is left out once.
      Held<Matrix> info(GetQrlClassInfo(classes));
      return info ? info->GetRows() : 0;
    }
    default:
      return 0;
  }
}

float ComputeT2Cutoff(float p, ULONG n, ULONG k) {
  // With no more samples than factors the F distribution has no denominator degrees of freedom; 0
  // stands for no limit.
  if (n <= k) return 0.0f;
  const float f = FTabl(k, n - k, p);
  // Written as a negated comparison so that a NaN is turned away together with the missing marker.
  if (!(f < kMissing)) return 0.0f;
  const float nf = static_cast<float>(n);
  const float kf = static_cast<float>(k);
  // With n = 10, k = 2 and F = 4 this is 4 * 99 * 2 / (8 * 10) = 9.9.
  return f * (nf * nf - 1.0f) * kf / ((nf - kf) * nf);
}

namespace {

// The Jackson-Mudholkar limit for Q residuals, from the sums of the first, second and third powers
// of the residual eigenvalues. Any input or intermediate value that cannot give a finite limit
// returns 0.
float QCutoff(double t1, double t2, double t3, float p) {
  if (t1 == 0.0 || std::isnan(t1) || t2 == 0.0 || std::isnan(t2) || std::isnan(t3)) return 0.0f;
  const float z = NormInv(p, 0.0f, 1.0f);
  if (std::isnan(z) || z == kMissing) return 0.0f;
  const double h0 = 1.0 - 2.0 * t1 * t3 / (3.0 * t2 * t2);
  if (h0 == 0.0 || !std::isfinite(h0)) return 0.0f;
  // With all three sums 1, h0 is 1/3; z = 1.645 then makes the base about 1.553 and the limit, its
  // cube, about 3.75.
  const double base = z * std::sqrt(t2) * std::sqrt(2.0) * h0 / t1 + t2 * h0 * (h0 - 1.0) / (t1 * t1) + 1.0;
  if (!(base > 0.0) || !(t1 > 0.0)) return 0.0f;
  // Equals t1 * base^(1 / h0) written with logarithms, which is why both t1 and the base must be
  // positive.
  const double q = std::exp(std::log(base) / h0 + std::log(t1));
  if (!std::isfinite(q) || q >= kMissingAsDouble) return 0.0f;
  return static_cast<float>(q);
}

}  // namespace

float ComputeQCutoff(Matrix* thetas, float p, ULONG column) {
  if (thetas == nullptr || column == 0 || column > thetas->GetCols() || thetas->GetRows() < 3) return 0.0f;
  return QCutoff(thetas->Get(column, 1), thetas->Get(column, 2), thetas->Get(column, 3), p);
}

float ComputeQCutoff(Vector* thetas, float p) {
  if (thetas == nullptr || thetas->Size() < 3) return 0.0f;
  return QCutoff(thetas->Get(1), thetas->Get(2), thetas->Get(3), p);
}

Vector* GenQCutoffThetas(Matrix* E) {
  if (E == nullptr || E->GetRows() == 0 || E->GetCols() == 0) return nullptr;
  const ULONG n = E->GetRows();
  Held<Matrix> C(new (std::nothrow) Matrix());
  if (!C) return nullptr;
  // Both cross products share their non-zero eigenvalues and so give the same three sums; the
  // smaller one is formed, 20 by 20 for 20 samples of 500 variables.
  const bool ok = n < E->GetCols() ? C->mmT(E) : C->mTm(E);
  if (!ok) return nullptr;
  const float divisor = static_cast<float>(n) - 1.0f;
  // A single row makes the divisor zero, and no covariance can be formed.
  if (!(std::fabs(divisor) >= kAlgDivisionTolerance)) return nullptr;
  const ULONG d = C->GetCols();
  for (ULONG c = 1; c <= d; ++c) {
    float* p = C->ColPtr(c);
    for (ULONG r = 0; r < C->GetRows(); ++r) p[r] /= divisor;
  }
  Held<Matrix> C2(new (std::nothrow) Matrix());
  if (!C2 || !C2->mTm(C.get())) return nullptr;
  // C3 = C C2; only its trace is needed: sum over i, j of C(i, j) C2(j, i).
  double t1 = 0.0, t2 = 0.0, t3 = 0.0;
  // Traces stand in for the eigenvalues, so no decomposition is needed: eigenvalues 2 and 1 give
  // sums of 3, 5 and 9.
  for (ULONG i = 1; i <= d; ++i) {
    t1 += C->Get(i, i);
    t2 += C2->Get(i, i);
  }
  for (ULONG j = 1; j <= d; ++j) {
    const float* c2 = C2->ColPtr(j);  // column j of C2: C2(r, j)
    for (ULONG i = 1; i <= d; ++i) t3 += static_cast<double>(C->Get(j, i)) * c2[i - 1];
  }
  Held<Vector> out(new (std::nothrow) Vector(3));
  if (!out || out->Size() != 3) return nullptr;
  out->Set(1, static_cast<float>(t1));
  out->Set(2, static_cast<float>(t2));
  out->Set(3, static_cast<float>(t3));
  return out.release();
}

bool IsConditionOK(Vector* v) {
  if (v == nullptr || v->Size() == 0) return false;
  const float* d = v->Data();
  double lo = d[0], hi = d[0];
  for (ULONG i = 1; i < v->Size(); ++i) {
    lo = std::min<double>(lo, d[i]);
    hi = std::max<double>(hi, d[i]);
  }
  // A smallest value of practically zero fails at once, before it is used as the divisor. Values
  // of 1e3 and 1e-22 pass this test but fail the next one with a ratio of 1e25.
  if (lo >= -kTol && lo <= kTol) return false;
  return hi / lo < 1e24;
}

Matrix* GenScoresContribution(Matrix* X, Matrix* loadings, Matrix* scores, Vector* eigenvalues, ULONG k, ULONG n) {
  if (X == nullptr || loadings == nullptr || scores == nullptr || eigenvalues == nullptr) return nullptr;
  const ULONG cols = X->GetCols(), rows = X->GetRows();
  if (k > loadings->GetCols() || k > scores->GetCols() || k > eigenvalues->Size() || loadings->GetRows() != cols ||
      scores->GetRows() != rows)
    return nullptr;
  std::vector<double> inv;
  try {
    inv.resize(k);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  for (ULONG f = 1; f <= k; ++f) {
    const double e = eigenvalues->Get(f);
    // A zero eigenvalue has no inverse, so the whole table is refused instead of leaving that
    // factor out.
    if (e >= -kTol && e <= kTol) return nullptr;
    inv[f - 1] = 1.0 / e;
  }
  Held<Matrix> out(NewMatrix(cols, rows));
  if (!out) return nullptr;
  std::vector<double> acc;
  try {
    acc.resize(rows);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // The sample count is a parameter of its own and need not equal the rows of X.
  const double scale = static_cast<double>(n) - 1.0;
  for (ULONG j = 1; j <= cols; ++j) {
    std::fill(acc.begin(), acc.end(), 0.0);
    for (ULONG f = 1; f <= k; ++f) {
      const double w = static_cast<double>(loadings->Get(f, j)) * inv[f - 1];
      const float* t = scores->ColPtr(f);
      for (ULONG i = 0; i < rows; ++i) acc[i] += w * t[i];
    }
    const float* x = X->ColPtr(j);
    float* o = out->ColPtr(j);
    // With n = 11, x = 2 and one factor of loading 0.5, score 4 and eigenvalue 8, the sum is 0.25
    // and the contribution 10 * 2 * 0.25 = 5. Where the scores are X times the loadings, a row
    // adds up to n - 1 times its sum of squared scores over eigenvalues.
    for (ULONG i = 0; i < rows; ++i) o[i] = static_cast<float>(scale * x[i] * acc[i]);
  }
  return out.release();
}

Matrix* GenFullWidthMatrix(DataBitmap* columns, Matrix* M, float fill) {
  if (M == nullptr) return nullptr;
  if (columns == nullptr) {
    Held<Matrix> copy(new (std::nothrow) Matrix(M));
    if (!copy || copy->GetCols() != M->GetCols() || copy->GetRows() != M->GetRows()) return nullptr;
    return copy.release();
  }
  const ULONG bits = columns->NumBits(), rows = M->GetRows();
  Held<Matrix> out(NewMatrix(bits, rows));
  if (!out) return nullptr;
  // Filled before copying, so excluded columns, and any left over when M runs out, hold the fill
  // value.
  out->Set(fill);
  const ULONG base = columns->GetBaseIndex();
  ULONG next = 1;
  for (ULONG b = 0; b < bits; ++b) {
    // A set bit marks a column absent from M. With 5 bits and only the second set, columns 1 to 4
    // of M go to columns 1, 3, 4 and 5.
    if (columns->IsBit(base + b) && columns->TestBit(base + b)) continue;  // excluded variable
    if (next > M->GetCols()) break;
    std::memcpy(out->ColPtr(b + 1), M->ColPtr(next), sizeof(float) * rows);
    ++next;
  }
  return out.release();
}

namespace {

// R(row i, column j) = sum over t < k of A(t+1, i) B(t+1, j), computed column
// by column of R with the factors of A laid out contiguously per factor; the
// result goes to `out` (rows x cols, zero-filled by the caller), optionally
// as X minus the product.
bool FactorProduct(ULONG k, Matrix* A, Matrix* B, Matrix* X, Matrix* out) {
  const ULONG rows = A->GetCols(), cols = B->GetCols();
  // Shapes are only asserted here, so both callers test them and return null before coming this
  // far.
  VM_ASSERT(k <= A->GetRows() && k <= B->GetRows());
  VM_ASSERT(out->GetRows() == rows && out->GetCols() == cols);
  VM_ASSERT(X == nullptr || (X->GetRows() == rows && X->GetCols() == cols));
  std::vector<float> at;
  std::vector<double> acc;
  try {
    // Widened before multiplying, so that a large k times rows does not wrap in 32 bits.
    at.resize(static_cast<size_t>(k) * rows);
    acc.resize(rows);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // at[t * rows + i] = A(t+1, i+1): factor t of every row of R, contiguous.
  for (ULONG i = 0; i < rows; ++i) {
    const float* a = A->ColPtr(i + 1);
    for (ULONG t = 0; t < k; ++t) at[static_cast<size_t>(t) * rows + i] = a[t];
  }
  float last = 0.0f;
  for (ULONG j = 1; j <= cols; ++j) {
    // Sums are kept in double and rounded to float once per element. With k = 0 they stay zero,
    // and the residuals equal X.
    std::fill(acc.begin(), acc.end(), 0.0);
    const float* b = B->ColPtr(j);
    for (ULONG t = 0; t < k; ++t) {
      const double w = b[t];
      const float* a = &at[static_cast<size_t>(t) * rows];
      for (ULONG i = 0; i < rows; ++i) acc[i] += w * a[i];
    }
    float* o = out->ColPtr(j);
    const float* x = X ? X->ColPtr(j) : nullptr;
    for (ULONG i = 0; i < rows; ++i) {
      float v;
      // A sum that reaches the missing marker is not stored; the last accepted value is repeated,
      // carried over from the previous column if need be, and 0 before the first.
      if (acc[i] >= kMissingAsDouble) {
        v = last;
      } else {
        v = static_cast<float>(acc[i]);
        last = v;
      }
      o[i] = x ? x[i] - v : v;
    }
  }
  return true;
}

}  // namespace

Matrix* GenFactorProduct(ULONG k, Matrix* A, Matrix* B) {
  if (A == nullptr || B == nullptr || k > A->GetRows() || k > B->GetRows()) return nullptr;
  Held<Matrix> out(NewMatrix(B->GetCols(), A->GetCols()));
  if (!out || !FactorProduct(k, A, B, nullptr, out.get())) return nullptr;
  return out.release();
}

Matrix* GenXResiduals(Matrix* X, ULONG k, Matrix* scoresT, Matrix* loadingsT) {
  // The scores must have a column for each row of X and the loadings one for each column of X,
  // since the product is subtracted element by element.
  if (X == nullptr || scoresT == nullptr || loadingsT == nullptr || k > scoresT->GetRows() ||
      k > loadingsT->GetRows() || scoresT->GetCols() != X->GetRows() || loadingsT->GetCols() != X->GetCols())
    return nullptr;
  Held<Matrix> out(NewMatrix(X->GetCols(), X->GetRows()));
  if (!out || !FactorProduct(k, scoresT, loadingsT, X, out.get())) return nullptr;
  return out.release();
}

Matrix* GenColumnMeanStdDev(Matrix* X) {
  if (X == nullptr) return nullptr;
  const ULONG cols = X->GetCols();
  Held<Vector> means(new (std::nothrow) Vector());
  Held<Vector> sds(new (std::nothrow) Vector());
  if (!means || !sds || !X->ColMean(means.get()) || !X->ColStdDev(sds.get())) return nullptr;
  // Row 1 holds the means and row 2 the standard deviations, with one column for each column of X.
  Held<Matrix> out(NewMatrix(cols, 2));
  if (!out) return nullptr;
  for (ULONG c = 1; c <= cols; ++c) {
    out->Set(c, 1, means->Get(c));
    out->Set(c, 2, sds->Get(c));
  }
  return out.release();
}

Matrix* ScaleColumns(Matrix* X, Vector* v) {
  if (X == nullptr || v == nullptr || v->Size() != X->GetCols()) return nullptr;
  const ULONG cols = X->GetCols(), rows = X->GetRows();
  Held<Matrix> out(NewMatrix(cols, rows));
  if (!out) return nullptr;
  for (ULONG c = 1; c <= cols; ++c) {
    const float f = v->Get(c);
    const float* x = X->ColPtr(c);
    float* o = out->ColPtr(c);
    // Multiplies and shifts nothing: factors 2 and 0.5 turn the row 3, 4 into 6, 2. X itself is
    // left unchanged.
    for (ULONG r = 0; r < rows; ++r) o[r] = x[r] * f;
  }
  return out.release();
}
