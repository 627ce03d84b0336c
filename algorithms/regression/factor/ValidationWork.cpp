// ValidationWork: the segment set-up, per-pass rescaling of the training and
// held-out rows and the validated tables that PLSVal and PCRVal share.
#include "algorithms/regression/factor/ValidationWork.h"

#include <algorithm>
#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/AlgBase.h"
#include "algorithms/regression/factor/FactorKernels.h"
#include "algorithms/regression/factor/ValMap.h"
#include "core/MatrixAlgebra.h"
#include "core/Statistics.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"

using numerics::Held;

namespace {

// dst becomes a zero-filled matrix of that shape (a new one when the shape
// changes).
bool Reshape(Matrix*& dst, ULONG cols, ULONG rows) {
  // A matrix that already has the shape keeps its old contents. The pass blocks can reuse it
  // because each pass overwrites all their elements; Begin starts from null pointers and so gets
  // new tables.
  if (dst && dst->GetCols() == cols && dst->GetRows() == rows) return true;
  Matrix* M = new (std::nothrow) Matrix(cols, rows);
  // The shape is checked before the swap, so on failure dst still holds its former matrix.
  if (M == nullptr || M->GetCols() != cols || M->GetRows() != rows) {
    delete M;
    return false;
  }
  Replace(dst, M);
  return true;
}

// New matrix with the first k columns of M.
Matrix* LeadingColumns(Matrix* M, ULONG k) {
  Matrix* out = new (std::nothrow) Matrix(k, M->GetRows());
  if (out == nullptr) return nullptr;
  if (out->GetCols() != k || !out->CopyColumns(M, 1, k, 1)) {
    delete out;
    return nullptr;
  }
  return out;
}

}  // namespace

// Without perYX all responses share the single slot. Slots start null and Begin refuses to run
// until each one is filled.
ValidationWork::ValidationWork(ULONG numY, bool perYX) : m_ulNumY(numY) {
  m_xSets.assign(perYX ? numY : 1, nullptr);
}

ValidationWork::~ValidationWork() {
  delete m_pMap;
  for (Matrix*& X : m_xSets) Release(X);
  ReleaseAll(m_predY);
  ReleaseAll(m_rss);
  ReleaseAll(m_dist);
  Release(m_pXIn);
  Release(m_pXOut);
  Release(m_pYIn);
  Release(m_pXOffset);
  Release(m_pXScale);
  Release(m_pY);
}

void ValidationWork::ReleaseAll(std::vector<Matrix*>& v) {
  for (Matrix*& M : v) Release(M);
  v.clear();
}

// Belongs before Begin, which derives the passes, the map and the table widths from these values.
// StoreHeldOut reads m_lFactors again as the number of table columns, so a later change would no
// longer match the tables.
void ValidationWork::SetOptions(SCALING scaling, LONG factors, ULONG method, ULONG leaveOut) {
  m_eScaling = scaling;
  m_lFactors = factors;
  m_ulMethod = method;
  m_ulLeaveOut = leaveOut;
}

void ValidationWork::SetY(Matrix* Y) { Replace(m_pY, Y); }

bool ValidationWork::SetXSet(ULONG j, Matrix* X) {
  if (j < 1 || j > m_xSets.size()) return false;
  Replace(m_xSets[j - 1], X);
  return true;
}

bool ValidationWork::Begin(Vector* classes) {
  Matrix* X = m_xSets.empty() ? nullptr : m_xSets[0];
  // The factor count is signed; ruling out values below 1 here makes the cast to ULONG further
  // down valid.
  if (X == nullptr || m_pY == nullptr || m_lFactors < 1 || m_ulNumY == 0 || m_pY->GetCols() < m_ulNumY) return false;
  // All X sets must have the shape of the first, since one segment map and one pair of sample and
  // variable counts serve them all.
  for (Matrix* Xj : m_xSets)
    if (Xj == nullptr || Xj->GetRows() != X->GetRows() || Xj->GetCols() != X->GetCols()) return false;
  m_ulSamples = X->GetRows();
  m_ulVariables = X->GetCols();
  if (m_pY->GetRows() != m_ulSamples) return false;
  if (m_ulMethod == CROSS || m_ulMethod == STEP) {
    if (m_ulLeaveOut < 1) return false;
    // 10 samples with 3 left out give 3 full passes and remainder 1, hence 4 passes; 9 samples
    // give 3 and no extra pass.
    m_ulPasses = m_ulSamples / m_ulLeaveOut;
    m_ulRemainder = m_ulSamples % m_ulLeaveOut;
    if (m_ulRemainder != 0) ++m_ulPasses;
  } else if (m_ulMethod == CLASSVAR) {
    if (classes == nullptr || classes->Size() != m_ulSamples) return false;
    m_ulRemainder = 0;
  } else {
    return false;
  }
  delete m_pMap;
  m_pMap = new (std::nothrow) ValMap(m_ulMethod, m_ulSamples, m_ulLeaveOut, m_ulRemainder, classes);
  if (m_pMap == nullptr) return false;
  // The number of classes is known only once the map has built its class table. Zero passes also
  // catches a table that could not be built.
  if (m_ulMethod == CLASSVAR) {
    m_ulPasses = m_pMap->GetNumSegments();
    if (m_ulPasses == 0) return false;
  }
  ReleaseAll(m_predY);
  ReleaseAll(m_rss);
  ReleaseAll(m_dist);
  const ULONG A = static_cast<ULONG>(m_lFactors);
  m_predY.reserve(m_ulNumY);
  m_rss.reserve(m_ulNumY);
  m_dist.reserve(m_ulNumY);
  for (ULONG j = 0; j < m_ulNumY; ++j) {
    Matrix* p = nullptr;
    Matrix* r = nullptr;
    Matrix* d = nullptr;
    // The chain stops at the first failure. The pointers are stored before ok is tested, so tables
    // already made are released with the vectors.
    const bool ok = Reshape(p, A, m_ulSamples) && Reshape(r, A, m_ulSamples) && Reshape(d, A, m_ulSamples);
    m_predY.push_back(p);
    m_rss.push_back(r);
    m_dist.push_back(d);
    if (!ok) return false;
  }
  return true;
}

bool ValidationWork::InitXInAndXOut(ULONG p, ULONG set, const char* source) {
  if (m_pMap == nullptr || set < 1 || set > m_xSets.size() || m_xSets[set - 1] == nullptr) return false;
  Matrix* X = m_xSets[set - 1];
  // Must come first: it fills m_heldOut, whose size s splits the samples into s rows of X-out and
  // the rest in X-in.
  if (!FindHeldOut(p)) return false;
  const ULONG s = static_cast<ULONG>(m_heldOut.size());
  if (!Reshape(m_pXIn, m_ulVariables, m_ulSamples - s) || !Reshape(m_pXOut, m_ulVariables, s)) return false;
  if (m_pMap->ExtractOutRows(X, m_pXIn, p) == 0 || m_pMap->ExtractInRows(X, m_pXOut, p) == 0) return false;
  // Fresh scaling vectors: ColScaleData computes them from X-in, then
  // applies them to X-out.
  Held<Vector> offset(new (std::nothrow) Vector()), scale(new (std::nothrow) Vector());
  if (!offset || !scale) return false;
  // X-in has to be scaled before X-out, so that the held-out rows do not influence the offsets and
  // scales they are judged with.
  if (!ColScaleData(m_eScaling, m_pXIn, offset.get(), scale.get())) {
    void* record = err_IsError();
    ULONG code = 0;
    // Only the constant-column error is exchanged for one that names the pass; other errors stay
    // on the stack as they were declared.
    if (record && err_GetCode(record, code) && code == kErrConstantColumns) {
      err_Clear(record);
      err_Declare(source, ERR_SEV_ERROR, ALGERR_PASS_CONSTANT_COLUMN, 1, ERR_PARAM_UNSIGNED, p);
    }
    return false;
  }
  if (!ColScaleData(m_eScaling, m_pXOut, offset.get(), scale.get())) return false;
  // The pass's scaling is replaced only after both blocks were scaled, so a failure above leaves
  // the former vectors in place.
  Replace(m_pXOffset, offset.get());
  Replace(m_pXScale, scale.get());
  return true;
}

// Rows are collected in ascending order, the order in which ValMap copies them, so row k of X-out
// is sample m_heldOut[k]. StoreHeldOut relies on this to put results back in their place.
bool ValidationWork::FindHeldOut(ULONG p) {
  if (m_pMap == nullptr) return false;
  const ULONG s = m_pMap->GetSegmentSize(p);
  // A segment holding all samples would leave no training rows.
  if (s == 0 || s >= m_ulSamples) return false;
  m_heldOut.clear();
  for (ULONG i = 1; i <= m_ulSamples; ++i)
    if (m_pMap->GetSegment(i) == p) m_heldOut.push_back(i - 1);
  // The segment size and the map come from separate computations; the pass is refused when they
  // disagree, because the blocks are sized from one and filled from the other.
  return m_heldOut.size() == s;
}

bool ValidationWork::InitXOut(ULONG p, ULONG set, Vector* offset, Vector* scale) {
  Matrix* X = GetXSet(set);
  if (X == nullptr || offset == nullptr || scale == nullptr || !FindHeldOut(p)) return false;
  const ULONG s = static_cast<ULONG>(m_heldOut.size());
  if (!Reshape(m_pXOut, m_ulVariables, s) || m_pMap->ExtractInRows(X, m_pXOut, p) == 0) return false;
  if (!ApplyScalingVectors(m_pXOut, offset, scale)) return false;
  // Kept for StoreHeldOut, which needs the scale to bring the X residuals back to data units.
  Replace(m_pXOffset, offset);
  Replace(m_pXScale, scale);
  return true;
}

// Takes its training rows straight from the map in ascending order, the order of the rows of X-in,
// so y and X stay paired. It does not touch m_heldOut, which is left as the X set-up of the pass
// filled it.
bool ValidationWork::InitDepVar(ULONG p, ULONG j, const char* source) {
  if (m_pMap == nullptr || m_pY == nullptr || j < 1 || j > m_pY->GetCols()) return false;
  const ULONG s = m_pMap->GetSegmentSize(p);
  if (s >= m_ulSamples) return false;
  if (!Reshape(m_pYIn, 1, m_ulSamples - s)) return false;
  const float* y = m_pY->ColPtr(j);
  float* out = m_pYIn->ColPtr(1);
  ULONG k = 0;
  for (ULONG i = 1; i <= m_ulSamples; ++i)
    if (m_pMap->GetSegment(i) != p) {
      // Stops before writing past the end of Y-in when the map has more training rows than the
      // segment size implies; the test after the loop catches too few.
      if (k >= m_ulSamples - s) return false;
      out[k++] = y[i - 1];
    }
  if (k != m_ulSamples - s) return false;
  // Tested before the scaling so that the error can name the pass.
  if (m_eScaling != NOSCALE && m_pYIn->IsInvariant(kAlgZeroTolerance)) {
    err_Declare(source, ERR_SEV_ERROR, ALGERR_PASS_Y_CONSTANT, 1, ERR_PARAM_UNSIGNED, p);
    return false;
  }
  Held<Vector> offset(new (std::nothrow) Vector()), scale(new (std::nothrow) Vector());
  if (!offset || !scale || !ColScaleData(m_eScaling, m_pYIn, offset.get(), scale.get())) return false;
  // When no offset or scale comes back, 0 and 1 leave the predictions unchanged on the way back to
  // data units.
  m_fYOffset = offset->Size() >= 1 ? offset->Get(1) : 0.0f;
  m_fYScale = scale->Size() >= 1 ? scale->Get(1) : 1.0f;
  return true;
}

// Uses the held-out rows, X-out and the X and y scaling of the latest set-up calls, so it has to
// follow them for the same pass and response. It writes only the held-out rows of each table; as a
// sample lies in at most one segment, the passes fill the tables without overwriting each other.
bool ValidationWork::StoreHeldOut(ULONG p, ULONG j, const double* pred, const double* tout, const double* loadings,
                                  Matrix* train) {
  (void)p;
  Matrix* predY = GetPredictedY(j);
  Matrix* rss = GetResidualSS(j);
  Matrix* dist = GetDistances(j);
  if (!predY || !rss || !dist || !m_pXOut || !train) return false;
  const size_t s = m_heldOut.size(), m = m_ulVariables, A = static_cast<size_t>(m_lFactors);
  VM_ASSERT(s == m_pXOut->GetRows() && m == m_pXOut->GetCols());
  // The distances below need the first A training score columns.
  if (train->GetCols() < A) return false;
  // Predictions in data units.
  for (size_t a = 0; a < A; ++a) {
    // The scaling is undone as value * scale + offset: a scaled prediction of 0.5 with scale 2 and
    // offset 10 is stored as 11.
    float* col = predY->ColPtr(static_cast<ULONG>(a + 1));
    for (size_t k = 0; k < s; ++k)
      col[m_heldOut[k]] = static_cast<float>(pred[k + a * s] * m_fYScale + m_fYOffset);
  }
  // X residuals after 1..A factors, back in data units column by column.
  std::vector<double> e(s * A);
  // The scale is handed on only when it has one entry per variable, otherwise as null.
  const float* scale = (m_pXScale && m_pXScale->Size() == m) ? m_pXScale->Data() : nullptr;
  // Columns of X-out lie StoreRows() apart, which may differ from its row count s, so both are
  // passed.
  factork::ResidualSumsOfSquares(m_pXOut->ColPtr(1), m_pXOut->StoreRows(), s, m, tout, s, loadings, m, A, scale,
                                 e.data(), s);
  for (size_t a = 0; a < A; ++a) {
    float* col = rss->ColPtr(static_cast<ULONG>(a + 1));
    for (size_t k = 0; k < s; ++k) col[m_heldOut[k]] = static_cast<float>(e[k + a * s]);
  }
  // Distances of the held-out scores from the training scores, a factors.
  Held<Matrix> out(new (std::nothrow) Matrix(static_cast<ULONG>(A), static_cast<ULONG>(s)));
  if (!out || out->GetRows() != s) return false;
  // Mdist2 works on Matrix objects, so the double scores are copied into a float matrix first.
  for (size_t a = 0; a < A; ++a) {
    float* col = out->ColPtr(static_cast<ULONG>(a + 1));
    for (size_t k = 0; k < s; ++k) col[k] = static_cast<float>(tout[k + a * s]);
  }
  // Each factor count needs a distance of its own, from the first a score columns of both sets:
  // with A = 3 there are three computations, on 1, 2 and 3 columns.
  for (ULONG a = 1; a <= A; ++a) {
    Held<Matrix> r(LeadingColumns(train, a)), x(LeadingColumns(out.get(), a));
    Held<Vector> d(new (std::nothrow) Vector());
    if (!r || !x || !d) return false;
    float* col = dist->ColPtr(a);
    // A distance that cannot be computed does not fail the pass: that column gets missing values
    // for the held-out samples, and the other factor counts are still tried.
    if (Mdist2(r.get(), x.get(), d.get()) && d->Size() == s) {
      for (size_t k = 0; k < s; ++k) col[m_heldOut[k]] = d->Get(static_cast<ULONG>(k + 1));
    } else {
      for (size_t k = 0; k < s; ++k) col[m_heldOut[k]] = kMissing;
    }
  }
  return true;
}
