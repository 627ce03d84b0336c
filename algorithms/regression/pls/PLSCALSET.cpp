// PLSCALSET: runs one PLS calibration per response over a calibration set,
// cross-validates them and builds the PLS-DA class-membership tables.
#include "algorithms/regression/pls/PLSCALSET.h"

#include <algorithm>
#include <new>
#include <vector>

#include "algorithms/regression/pls/PLSVal.h"
#include "core/MatrixAlgebra.h"

using numerics::Held;

PLSCALSET::PLSCALSET() = default;

PLSCALSET::~PLSCALSET() { DestroyChildren(); }

bool PLSCALSET::CreateChildren() { return MakeChildren<PLS>(); }

// The downcast holds because CreateChildren makes the children as PLS objects; a null child stays
// null through the cast.
PLS* PLSCALSET::GetPLS(ULONG j) const { return static_cast<PLS*>(GetChild(j)); }

// Runs the responses in order and stops at the first failure, so children before the failing one
// have already run when this returns false. Cross-validation starts only after every child has
// run.
bool PLSCALSET::RunAll() {
  if (!CanRun() || !PrepareRun()) return false;
  for (ULONG j = 1; j <= static_cast<ULONG>(m_lNumY); ++j) {
    if (!InitChild(j)) return false;
    if (!GetPLS(j)->Run()) return false;
  }
  if (m_ulValidation != NOVAL && !RunPerY()) return false;
  return ReachFinished();
}

bool PLSCALSET::RunPerY() { return ValidatePerY<PLSVal>(ValidatesOnSetX()); }

bool PLSCALSET::ValidatesOnSetX() const {
  if (UsesOSC() || m_pX == nullptr) return false;
  if (m_eScaling == NOSCALE) return true;  // unscaling changes nothing
  // A failed check here is not an error: it only sends the validation to an unscaled copy of X.
  if (m_eScaling != MCENTER || m_pXScale == nullptr || m_pXScale->Size() != m_pX->GetCols()) return false;
  const float* d = m_pXScale->Data();
  // The comparison is exact, since any other divisor means the stored values differ from the
  // original X by more than a shift.
  for (ULONG c = 0; c < m_pXScale->Size(); ++c)
    if (d[c] != 1.0f) return false;
  return true;
}

// Sorts each sample's classes by value and packs the accepted class numbers to the left. With
// values 0.7, 0.2, 0.9 and all probabilities within the limit, the order is 3, 1, 2 and the row
// starts 3, 1. The caller owns the returned matrix.
Matrix* PLSCALSET::MembershipTable(Matrix* values, Matrix* probs, float limit) const {
  const ULONG classes = values->GetCols(), samples = values->GetRows();
  Held<Matrix> table(new (std::nothrow) Matrix(classes, samples));
  Held<Vector> row(new (std::nothrow) Vector(classes));
  if (!table || !row || table->GetRows() != samples) return nullptr;
  // Class positions count from 1, so element 0 is spare.
  std::vector<ULONG> idx(classes + 1);
  ULONG used = 1;
  for (ULONG i = 1; i <= samples; ++i) {
    for (ULONG c = 1; c <= classes; ++c) row->Set(c, values->Get(c, i));
    if (!row->SortIdx(soDescending, idx.data(), 1, classes)) return nullptr;
    ULONG col = 0;
    for (ULONG k = 1; k <= classes; ++k) {
      const ULONG c = idx[k];
      if (c < 1 || c > classes) continue;
      // The column advances only on acceptance, so a class rejected for its probability leaves no
      // gap. A NaN value or probability fails the test.
      if (values->Get(c, i) >= 0.5f && probs->Get(c, i) <= limit) table->Set(++col, i, static_cast<float>(c));
    }
    used = std::max(used, col);
  }
  if (used < classes) table->Resize(used, samples);
  return table.release();
}

Matrix* PLSCALSET::GetClassMembership() {
  // Clamping before the cast keeps a negative count from wrapping to a huge unsigned one.
  const ULONG classes = static_cast<ULONG>(std::max<LONG>(m_lNumY, 0));
  if (classes == 0 || m_pX == nullptr) return nullptr;
  const ULONG samples = m_pX->GetRows();
  Held<Matrix> values(new (std::nothrow) Matrix(classes, samples));
  Held<Matrix> probs(new (std::nothrow) Matrix(classes, samples));
  if (!values || !probs) return nullptr;
  for (ULONG j = 1; j <= classes; ++j) {
    Calibration* child = GetChild(j);
    if (child == nullptr) return nullptr;
    const ULONG k = child->GetBestFactors();
    // Column 1: validated predicted y at k (with validation) or the
    // unscaled fitted y at k; column 2: the F probability of the sample.
    Held<Matrix> diag(child->GenOutlierDiagnostics());
    if (!diag || diag->GetRows() != samples) return nullptr;
    Matrix* valY = child->GetValidatedPredictedY();
    // Fitted values are generated only when validated ones will not be used.
    Held<Matrix> fitted(valY && m_ulValidation != NOVAL ? nullptr : child->GenFittedY());
    for (ULONG i = 1; i <= samples; ++i) {
      float v;
      if (valY && m_ulValidation != NOVAL)
        v = valY->Get(k, i);
      else if (fitted)
        v = fitted->Get(k, i) * child->GetYScale() + child->GetYOffset();
      else
        return nullptr;
      values->Set(j, i, v);
      probs->Set(j, i, diag->Get(4, i));
    }
  }
  return MembershipTable(values.get(), probs.get(), m_fProbability);
}

// Unlike GetClassMembership, this takes the sample count from the prediction target, the
// probability from diagnostics column 3 and the limit from m_fPredClassThreshold.
Matrix* PLSCALSET::GetPredictedClassMembership() {
  const ULONG classes = static_cast<ULONG>(std::max<LONG>(m_lNumY, 0));
  if (classes == 0 || m_lPredSamples <= 0) return nullptr;
  const ULONG samples = static_cast<ULONG>(m_lPredSamples);
  Held<Matrix> values(new (std::nothrow) Matrix(classes, samples));
  Held<Matrix> probs(new (std::nothrow) Matrix(classes, samples));
  if (!values || !probs) return nullptr;
  for (ULONG j = 1; j <= classes; ++j) {
    Calibration* child = GetChild(j);
    if (child == nullptr) return nullptr;
    Held<Matrix> pred(child->GenPredictedY());
    Held<Matrix> diag(child->GenPredictionDiagnostics());
    // Extra rows are tolerated; only the first `samples` rows are read.
    if (!pred || !diag || pred->GetCols() < 1 || pred->GetRows() < samples || diag->GetRows() < samples)
      return nullptr;
    for (ULONG i = 1; i <= samples; ++i) {
      values->Set(j, i, pred->Get(1, i));
      probs->Set(j, i, diag->Get(3, i));
    }
  }
  return MembershipTable(values.get(), probs.get(), m_fPredClassThreshold);
}
