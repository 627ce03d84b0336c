// CALSET: option checks, scaling, per-Y orthogonal signal correction and the
// per-Y accessors of a multi-response calibration; the children themselves
// come from PLSCALSET or PCRCALSET.
#include "algorithms/regression/factor/CALSET.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/regression/factor/Calibration.h"
#include "algorithms/regression/factor/DOSC.h"
#include "algorithms/regression/factor/DOSCPdt.h"
#include "algorithms/regression/factor/ValidationWork.h"
#include "core/FloatKernels.h"
#include "core/MatrixAlgebra.h"
#include "core/RefClass.h"
#include "core/State.h"
#include "core/Statistics.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"

using numerics::Held;

namespace {
// The run state of a finished calibration.
constexpr int32_t kStateFinished = 4;
}  // namespace

CALSET::CALSET() = default;

// Children go first, while the set still holds the matrices and vectors that InitChild handed to
// them.
CALSET::~CALSET() {
  DestroyChildren();
  ReleaseAll(m_oscWeights);
  ReleaseAll(m_oscLoadings);
  ReleaseAll(m_oscScores);
  ReleaseAll(m_correctedX);
  Release(m_pYMax);
  Release(m_pYMin);
  Release(m_pX);
  Release(m_pY);
  Release(m_pClasses);
  Release(m_pXOffset);
  Release(m_pXScale);
  Release(m_pYOffsets);
  Release(m_pYScales);
}

// ---- Set-up -----------------------------------------------------------------

void CALSET::SetOptions(SCALING scaling, LONG factors, ULONG validationMethod, LONG leaveOut, float probability) {
  // Values are stored unchecked; CanRun and IsValidationOK judge them, so a run has to call those
  // after the last change.
  m_eScaling = scaling;
  m_lFactors = factors;
  m_ulValidation = validationMethod;
  m_lLeaveOut = leaveOut;
  m_fProbability = probability;
}

void CALSET::SetX(Matrix* X) {
  Replace(m_pX, X);
  // A negative sum means that none is known. Without this reset ComputeTotalSS would use the sum
  // of the previous X for the new one.
  m_dScaledXSS = -1.0;
}

// The column count set here drives the loops over the responses. The range is taken from Y as
// given; PrepareRun later scales Y in place and does not take it again, so maxima and minima keep
// the units of the given Y.
void CALSET::SetY(Matrix* Y) {
  Replace(m_pY, Y);
  m_lNumY = Y ? static_cast<LONG>(Y->GetCols()) : 0;
  ComputeYRange();
}

// Maxima and minima are stored as a pair or not at all; after a failure both are null.
void CALSET::ComputeYRange() {
  Release(m_pYMax);
  Release(m_pYMin);
  if (m_pY == nullptr || m_pY->GetCols() == 0) return;
  Vector* mx = new (std::nothrow) Vector();
  Vector* mn = new (std::nothrow) Vector();
  if (mx && mn && m_pY->ColMaxs(mx) && m_pY->ColMins(mn)) {
    Replace(m_pYMax, mx);
    Replace(m_pYMin, mn);
    return;
  }
  // On this path no Replace has run for the new vectors, so they are deleted directly and not
  // released.
  delete mx;
  delete mn;
}

void CALSET::SetClassVector(Matrix* classes) { Replace(m_pClasses, classes); }

// Used to restore a set. PrepareRun applies a pair only when both vectors are there; a lone one is
// dropped and both are computed again.
void CALSET::SetXScaling(Vector* offset, Vector* scale) {
  Replace(m_pXOffset, offset);
  Replace(m_pXScale, scale);
}

void CALSET::SetYScaling(Vector* offsets, Vector* scales) {
  Replace(m_pYOffsets, offsets);
  Replace(m_pYScales, scales);
}

// A component count of 0 or less switches the orthogonal signal correction off.
void CALSET::SetOSCOptions(LONG components, float tolerance) {
  m_lOSCComponents = components;
  m_fOSCTolerance = tolerance;
}

void CALSET::GetDimensions(ULONG& rows, ULONG& cols) const {
  rows = m_pX ? m_pX->GetRows() : 0;
  cols = m_pX ? m_pX->GetCols() : 0;
}

// ---- Checks -------------------------------------------------------------------

bool CALSET::CanRun() {
  static const char* const kSource = "CALSET::CanRun";
  if (!CheckXData(m_pX) || !CheckYData(m_pY)) return false;
  const long long cols = m_pX->GetCols();
  long long rows = m_pX->GetRows();
  // Factors are limited by the rows left for training when a segment is held out. A class
  // validation is not counted here, as its segment sizes are known only in IsValidationOK.
  if (m_ulValidation == CROSS || m_ulValidation == STEP) rows -= m_lLeaveOut;
  const long long red = rows > 0 ? CompsReduce(m_eScaling, static_cast<ULONG>(rows), static_cast<ULONG>(cols)) : 0;
  // With 20 rows, 50 columns, 5 left out and a reduction of 1, the limit is min(15, 50) - 1 = 14.
  // If nothing is left for training the limit is 0 or less, so any factor count fails.
  const long long most = std::min(rows, cols) - red;
  if (m_lFactors < 1 || m_lFactors > most) {
    algerr::DeclareFactorCount(kSource, m_lFactors, most);
    return false;
  }
  if (!CheckXColumnInvariance(m_eScaling, m_pX) || !CheckYColumnInvariance()) return false;
  // The size limits of 5 rows and 4 columns apply only when the correction is on.
  if (m_lOSCComponents > 0) {
    if (m_pX->GetRows() < 5) {
      err_Declare(kSource, ERR_SEV_ERROR, ALGERR_TOO_FEW_ROWS, 1, ERR_PARAM_INT, 5);
      return false;
    }
    if (m_pX->GetCols() < 4) {
      err_Declare(kSource, ERR_SEV_ERROR, ALGERR_TOO_FEW_COLUMNS, 1, ERR_PARAM_INT, 4);
      return false;
    }
  }
  if (m_ulValidation > CLASSVAR) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_INVALID_OPTION, 1, ERR_PARAM_STRING, "Validation Method");
    return false;
  }
  if (m_ulValidation == NOVAL) return true;
  return IsValidationOK();
}

bool CALSET::CheckYColumnInvariance() {
  // Only an unscaled run accepts a constant response; otherwise the first constant column is
  // reported with its number and the column count.
  if (m_eScaling == NOSCALE || m_pY == nullptr) return true;
  const ULONG count = m_pY->GetCols();
  for (ULONG j = 1; j <= count; ++j) {
    Vector* col = m_pY->GetCol(j);
    if (col != nullptr && col->IsInvariant(1e-24f)) {
      err_Declare("CALSET::CheckYColumnInvariance", ERR_SEV_ERROR, ALGERR_Y_COLUMN_CONSTANT, 2, ERR_PARAM_INT,
                  static_cast<int>(j), ERR_PARAM_INT, static_cast<int>(count));
      return false;
    }
  }
  return true;
}

bool CALSET::IsValidationOK() {
  static const char* const kSource = "CALSET::IsValidationOK";
  if (m_ulValidation == NOVAL) return true;
  if (m_pX == nullptr) return false;
  const long long rows = m_pX->GetRows(), cols = m_pX->GetCols();
  // d = min(rows - held out, columns) - CompsReduce(scaling, rows - held out,
  // columns), in signed arithmetic.
  auto most = [&](long long held) {
    // The count left stays signed and CompsReduce is skipped when it is negative, so the cast to
    // ULONG cannot wrap.
    const long long left = rows - held;
    const long long red = left >= 0 ? CompsReduce(m_eScaling, static_cast<ULONG>(left), static_cast<ULONG>(cols)) : 0;
    return std::min(left, cols) - red;
  };
  if (m_ulValidation == CROSS || m_ulValidation == STEP) {
    const long long L = m_lLeaveOut;
    // The division is whole: 9 rows allow at most 4 to be left out, so each training part keeps at
    // least half of the rows.
    if (L < 1 || L > rows / 2) {
      err_Declare(kSource, ERR_SEV_ERROR, ALGERR_LEAVEOUT_RANGE, 0);
      return false;
    }
    const long long d = most(L);
    if (m_lFactors > d) {
      err_Declare(kSource, ERR_SEV_ERROR, ALGERR_VALIDATION_FACTORS, 1, ERR_PARAM_INT, static_cast<int>(d));
      return false;
    }
    return true;
  }
  if (m_ulValidation == CLASSVAR) {
    Vector* classes = m_pClasses ? m_pClasses->GetCol(1) : nullptr;
    if (!AlgBase::IsValidationOK(classes)) return false;
    Held<Matrix> info(GetQrlClassInfo(classes));
    if (!info || info->GetCols() < 2) return false;
    Held<Vector> sizes(new (std::nothrow) Vector(info->GetRows()));
    if (!sizes) return false;
    sizes->Copy(info->ColPtr(2), 1, info->GetRows());
    // The largest class leaves the fewest training rows, so it alone sets the limit: classes of 4,
    // 6 and 10 samples out of 20 leave 10 rows when the last is held out.
    const long long c = static_cast<long long>(sizes->Max());
    const long long d = most(c);
    if (m_lFactors > d) {
      err_Declare(kSource, ERR_SEV_ERROR, ALGERR_CLASS_FACTORS, 1, ERR_PARAM_INT, static_cast<int>(d));
      return false;
    }
    return true;
  }
  err_Declare(kSource, ERR_SEV_ERROR, ALGERR_INVALID_OPTION, 1, ERR_PARAM_STRING, "Validation Method");
  return false;
}

// Autoscaled columns each have a sum of squares of n - 1, so 10 rows and 4 columns give 36 without
// reading the data. A null matrix, or a sum that is not finite or reaches kMissingD, gives
// kMissingD.
double CALSET::ComputeTotalSS(Matrix* M) const {
  if (M == nullptr) return kMissingD;
  if (m_eScaling == AUTOSCALE) return (static_cast<double>(M->GetRows()) - 1.0) * static_cast<double>(M->GetCols());
  // Products and sums in double (the element squares too); the set's own
  // X had its sum taken when it was scaled.
  double total = 0.0;
  // The kept sum belongs to the scaled m_pX object alone, so the pointer is compared; an X
  // corrected for one response is a different matrix and is summed afresh.
  if (M == m_pX && m_dScaledXSS >= 0.0) {
    total = m_dScaledXSS;
  } else {
    for (ULONG c = 1; c <= M->GetCols(); ++c) total += fk::SumOfDoubleSquares(M->ColPtr(c), M->GetRows());
  }
  return std::isfinite(total) && total < kMissingD ? total : kMissingD;
}

// ---- Run ----------------------------------------------------------------------

bool CALSET::PrepareRun() {
  // The old sum is void from here on and is set again only when scaling has succeeded.
  m_dScaledXSS = -1.0;
  if (m_pX == nullptr || m_pY == nullptr) return false;
  // Scale X into a working block of the set's own, made in the same pass
  // from the X it was given, which it only reads (the caller may keep it as
  // the run's X); Y in place. The vectors are computed unless a restored
  // set brought both of a pair.
  auto vectors = [](Vector*& offset, Vector*& factor) {
    // A complete pair is kept and applied as it is, so a restored set is scaled exactly as before.
    // Otherwise both start as new empty vectors for the scaling call to fill.
    if (offset != nullptr && factor != nullptr) return true;
    Release(offset);
    Release(factor);
    Vector* o = new (std::nothrow) Vector();
    Vector* f = new (std::nothrow) Vector();
    if (o == nullptr || f == nullptr) {
      delete o;
      delete f;
      return false;
    }
    Replace(offset, o);
    Replace(factor, f);
    return true;
  };
  auto failed = [](Vector*& offset, Vector*& factor) {
    // Both vectors are dropped after a failed scaling; left in place, they would pass for a
    // restored pair at the next run.
    Release(offset);
    Release(factor);
    return false;
  };
  double xss = -1.0;
  if (!vectors(m_pXOffset, m_pXScale)) return false;
  // Besides the scaled block this gives the sum of squares in xss, which saves ComputeTotalSS a
  // second pass over X.
  Held<Matrix> scaledX(GenScaledByColumns(m_eScaling, m_pX, m_pXOffset, m_pXScale, &xss, ReadsXOnly()));
  if (!scaledX) return failed(m_pXOffset, m_pXScale);
  if (!vectors(m_pYOffsets, m_pYScales)) return false;
  if (!ColScaleData(m_eScaling, m_pY, m_pYOffsets, m_pYScales)) return failed(m_pYOffsets, m_pYScales);
  // X is exchanged only once Y has been scaled as well, so an earlier failure leaves the set with
  // the X it was given. SetX is not used because it would clear the sum stored next.
  Replace(m_pX, scaledX.get());
  m_dScaledXSS = xss;
  // The children are created here without data; InitChild feeds them one by one, and needs the
  // corrected X made below when the correction is on.
  if (!CreateChildren()) return false;
  if (m_lOSCComponents <= 0) return true;
  for (ULONG j = 1; j <= static_cast<ULONG>(std::max<LONG>(m_lNumY, 0)); ++j) {
    DOSC dosc(static_cast<ULONG>(m_lOSCComponents), m_fOSCTolerance);
    // Each response starts from the same scaled X and its own scaled column of Y, so the
    // corrections do not build on one another.
    Matrix* corrected = dosc.Run(m_pX, m_pY->GetCol(j));
    if (corrected == nullptr) return false;
    // The matrices are stored in the set's buffers before dosc goes out of scope at the end of the
    // pass.
    SetPerY(m_correctedX, j, corrected);
    SetPerY(m_oscWeights, j, dosc.GetWeights());
    SetPerY(m_oscLoadings, j, dosc.GetLoadings());
    SetPerY(m_oscScores, j, dosc.GetScores());
  }
  return true;
}

// Applies known weights and loadings instead of estimating them, and stores the same four tables
// as PrepareRun. A null X means the set's own. The upper limit of j is tested only when a Y has
// been set.
bool CALSET::ApplyOSC(ULONG j, Matrix* W, Matrix* P, Matrix* X) {
  if (j == 0 || (m_lNumY > 0 && j > static_cast<ULONG>(m_lNumY))) return false;
  if (X == nullptr) X = m_pX;
  if (X == nullptr || W == nullptr || P == nullptr) return false;
  DOSCPdt pdt;
  Matrix* corrected = pdt.Apply(X, W, P);
  if (corrected == nullptr) return false;
  SetPerY(m_correctedX, j, corrected);
  SetPerY(m_oscWeights, j, W);
  SetPerY(m_oscLoadings, j, P);
  SetPerY(m_oscScores, j, pdt.GetScores());
  return true;
}

// ---- Per-Y results --------------------------------------------------------

Matrix* CALSET::PerY(const PointerBuffer<Matrix*>& buffer, ULONG j) {
  if (j == 0) return nullptr;
  return buffer.Get(j);
}

void CALSET::SetPerY(PointerBuffer<Matrix*>& buffer, ULONG j, Matrix* M) {
  VM_ASSERT(j >= 1);
  // The slot is taken by reference so that Replace exchanges the pointer inside the buffer itself.
  Matrix*& slot = buffer[j];
  Replace(slot, M);
}

// Empty slots are skipped. Resizing to 0 afterwards leaves no released pointer behind for a later
// call.
void CALSET::ReleaseAll(PointerBuffer<Matrix*>& buffer) {
  for (ULONG j = buffer.GetBaseIndex(); j <= buffer.EndIndex(); ++j) {
    Matrix* M = buffer.Get(j);
    if (M) M->Release();
  }
  buffer.Resize(0);
}

// Falls back to the common scaled X when the correction is off or response j has no corrected
// matrix. The result is the stored matrix, not a copy, so callers must not change it.
Matrix* CALSET::GetXForY(ULONG j) const {
  if (UsesOSC()) {
    Matrix* corrected = GetCorrectedX(j);
    if (corrected) return corrected;
  }
  return m_pX;
}

// Works on a copy, as the stored X is still needed scaled. A corrected X goes back through the
// same offsets and scales, so it comes out in original units but still corrected. Without both
// vectors the copy is returned as stored.
Matrix* CALSET::GenUnscaledX(ULONG j) const {
  Matrix* X = GetXForY(j);
  if (X == nullptr) return nullptr;
  Held<Matrix> copy(new (std::nothrow) Matrix(X));
  if (!copy) return nullptr;
  if (m_pXOffset && m_pXScale && !ColUnscaleData(m_eScaling, copy.get(), m_pXOffset, m_pXScale)) return nullptr;
  return copy.release();
}

// Since PrepareRun scales Y in place, this copy is how a caller gets the responses back in their
// original units.
Matrix* CALSET::GenUnscaledY() const {
  if (m_pY == nullptr) return nullptr;
  Held<Matrix> copy(new (std::nothrow) Matrix(m_pY));
  if (!copy) return nullptr;
  if (m_pYOffsets && m_pYScales && !ColUnscaleData(m_eScaling, copy.get(), m_pYOffsets, m_pYScales)) return nullptr;
  return copy.release();
}

Calibration* CALSET::GetChild(ULONG j) const {
  if (j == 0) return nullptr;
  return m_children.Get(j);
}

// Hands child j all it needs for its fit, so it may run only after PrepareRun has scaled the data
// and created the children. On a false result the fit must not be started.
bool CALSET::InitChild(ULONG j) {
  Calibration* child = GetChild(j);
  Matrix* X = GetXForY(j);
  if (child == nullptr || X == nullptr || m_pY == nullptr || j > m_pY->GetCols()) return false;
  // The child gets its response as a one-column matrix of its own, copied from column j of the
  // scaled Y.
  Held<Matrix> y(new (std::nothrow) Matrix(1, m_pY->GetRows()));
  if (!y || !y->CopyColumns(m_pY, j, j, 1)) return false;
  const double total = ComputeTotalSS(X);
  // The total is passed on as a float, whose largest value is about 3.4e38; the negated comparison
  // also refuses a NaN.
  if (!(total < 1e38)) return false;
  child->SetX(X);
  if (!child->SetY(y.get())) return false;
  child->SetXScaling(m_pXOffset, m_pXScale);
  // Absent scaling vectors stand for offset 0 and scale 1, that is, values left as they are.
  const float yOffset = m_pYOffsets ? m_pYOffsets->Get(j) : 0.0f;
  const float yScale = m_pYScales ? m_pYScales->Get(j) : 1.0f;
  child->SetCalibrationOptions(m_eScaling, m_lFactors, m_ulValidation, static_cast<ULONG>(std::max<LONG>(m_lLeaveOut, 0)),
                               static_cast<float>(total), m_fProbability, yOffset, yScale);
  return true;
}

ULONG CALSET::GetBestI(ULONG j) const {
  Calibration* child = GetChild(j);
  return child ? child->GetBestFactors() : 0;
}

// A count above the child's factors is cut to that number: 7 becomes 5 when 5 factors exist. While
// the child has no factors the count is passed on uncapped. A missing child is ignored silently.
void CALSET::SetBestI(ULONG j, ULONG k) {
  Calibration* child = GetChild(j);
  if (child == nullptr) return;
  const LONG A = child->GetNumFactors();
  child->SetBestFactors((A > 0 && k > static_cast<ULONG>(A)) ? static_cast<ULONG>(A) : k);
}

bool CALSET::SetBestIForAllY(const Vector& best, const char* source) {
  const ULONG ys = static_cast<ULONG>(std::max<LONG>(m_lNumY, 0));
  // There must be one entry per response, so the error gives the same number as both lower and
  // upper limit.
  if (best.Size() != ys) {
    err_Declare(source, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "The BestI vector size",
                ERR_PARAM_INT, static_cast<int>(ys), ERR_PARAM_INT, static_cast<int>(ys));
    return false;
  }
  // Every entry is checked before any count changes.
  for (ULONG j = 1; j <= ys; ++j) {
    const float k = best.Get(j);
    // Written as a negation so that a NaN is refused along with values below 1.
    if (!(k >= 1.0f)) {
      err_Declare(source, ERR_SEV_ERROR, kErrMustExceed, 2, ERR_PARAM_STRING, "BestI", ERR_PARAM_INT, 0);
      return false;
    }
  }
  for (ULONG j = 1; j <= ys; ++j) {
    // Counts beyond any factor count are capped by SetBestI; the float is
    // first brought into the range of a whole count.
    const float k = std::min(best.Get(j), 4294967040.0f);
    SetBestI(j, static_cast<ULONG>(k));
  }
  return true;
}

// For each child the order is fixed: the validated results go in first, the statistics are
// computed from them against the unscaled response, and the F test then chooses the factor count
// from those. If response j fails, the children before it already have their new results and
// choice.
bool CALSET::TakeValidation(const ValidationWork& work, Matrix* unscaledY) {
  for (ULONG j = 1; j <= static_cast<ULONG>(m_lNumY); ++j) {
    Calibration* child = GetChild(j);
    if (child == nullptr) return false;
    child->SetValidatedResults(work.GetPredictedY(j), work.GetResidualSS(j), work.GetDistances(j));
    if (!child->ComputeValidationStatistics(unscaledY->GetCol(j))) return false;
    child->ChooseFactorsByFTest();
  }
  return true;
}

bool CALSET::ReachFinished() {
  StateAuthority* authority = GetStateAuthority();
  // A set without an authority counts as finished. With one, the change has succeeded only if the
  // state returned is the one asked for.
  return authority == nullptr || authority->ChangeState(kStateFinished) == kStateFinished;
}

// A set without responses counts as having no children, and a single gap among them is enough for
// false.
bool CALSET::HasChildren() const {
  if (m_lNumY <= 0 || m_children.Size() < static_cast<ULONG>(m_lNumY)) return false;
  for (ULONG j = 1; j <= static_cast<ULONG>(m_lNumY); ++j)
    if (m_children.Get(j) == nullptr) return false;
  return true;
}

void CALSET::DestroyChildren() {
  // Children are owned as plain pointers, so they are deleted and not released; emptying the
  // buffer keeps a second call from deleting them again.
  for (ULONG j = m_children.GetBaseIndex(); j <= m_children.EndIndex(); ++j) delete m_children.Get(j);
  m_children.Resize(0);
}

// Entry j is 0 where a child is missing. SetBestIForAllY refuses such an entry, so the vector can
// be fed back only when every response has a child with a chosen count.
Vector* CALSET::GenBestIForAllY() const {
  if (m_lNumY <= 0) return nullptr;
  Vector* v = new (std::nothrow) Vector(static_cast<ULONG>(m_lNumY));
  if (v == nullptr) return nullptr;
  for (ULONG j = 1; j <= static_cast<ULONG>(m_lNumY); ++j) {
    Calibration* c = GetChild(j);
    v->Set(j, c ? static_cast<float>(c->GetBestFactors()) : 0.0f);
  }
  return v;
}
