// PCRCALSET: runs one PCR calibration per response over a calibration set on
// a shared (or, with OSC, per-response) decomposition and cross-validates
// them.
#include "algorithms/regression/PCRCALSET.h"

#include <algorithm>
#include <memory>
#include <new>

#include "algorithms/regression/PCRVal.h"
#include "core/MatrixAlgebra.h"
#include "core/SVD.h"
#include "core/State.h"
#include "foundation/Assert.h"

using numerics::Held;

namespace {
// Fits one PCR child to each column of Y and then, if validation is asked for, cross-validates all
// responses in one PCRVal pass. CreateChildren must have filled the child list before RunAll,
// which prepares each child with InitChild, gives it a decomposition and a starting factor count,
// and runs it. RunPerY comes last because it hands its validated results back to children that
// have already run. Children and Y columns are both numbered from 1.
constexpr int32_t kStateFinished = 4;
}  // namespace

PCRCALSET::PCRCALSET() = default;

PCRCALSET::~PCRCALSET() { DestroyChildren(); }

bool PCRCALSET::CreateChildren() {
  // Children that already exist are kept, so repeated calls do not replace them or leak the old
  // ones.
  if (m_children.Size() > 0) return true;
  if (m_lNumY <= 0) return false;
  for (ULONG j = 1; j <= static_cast<ULONG>(m_lNumY); ++j) {
    PCR* child = new (std::nothrow) PCR();
    if (child == nullptr) return false;
    m_children[j] = child;
  }
  return true;
}

PCR* PCRCALSET::GetPCR(ULONG j) const { return static_cast<PCR*>(GetChild(j)); }

bool PCRCALSET::InitChild(ULONG j) {
  PCR* child = GetPCR(j);
  Matrix* X = GetXForY(j);
  if (child == nullptr || X == nullptr || m_pY == nullptr || j > m_pY->GetCols()) return false;
  Held<Matrix> y(new (std::nothrow) Matrix(1, m_pY->GetRows()));
  if (!y || !y->CopyColumns(m_pY, j, j, 1)) return false;
  const double total = ComputeTotalSS(X);
  // Written as a negated comparison so that NaN is refused along with totals of 1e38 or more; the
  // value is narrowed to float below.
  if (!(total < 1e38)) return false;
  child->SetX(X);
  if (!child->SetY(y.get())) return false;
  child->SetXScaling(m_pXOffset, m_pXScale);
  const float yOffset = m_pYOffsets ? m_pYOffsets->Get(j) : 0.0f;
  const float yScale = m_pYScales ? m_pYScales->Get(j) : 1.0f;
  // A negative leave-out count is raised to 0 first, since casting -1 to ULONG would give
  // 4294967295.
  child->SetCalibrationOptions(m_eScaling, m_lFactors, m_ulValidation, static_cast<ULONG>(std::max<LONG>(m_lLeaveOut, 0)),
                               static_cast<float>(total), m_fProbability, yOffset, yScale);
  return true;
}

bool PCRCALSET::RunAll() {
  if (!CanRun() || !PrepareRun()) return false;
  const ULONG numY = static_cast<ULONG>(m_lNumY);
  const ULONG A = static_cast<ULONG>(std::max<LONG>(m_lFactors, 0));
  std::unique_ptr<SVD> shared;
  ULONG sharedBest = 0;
  for (ULONG j = 1; j <= numY; ++j) {
    if (!InitChild(j)) return false;
    PCR* child = GetPCR(j);
    ULONG best = 0;
    if (UsesOSC() || j == 1) {
      // The decomposition of this response's X: the shared one (first
      // response, no OSC) or its own corrected X.
      const float total = child->GetTotalSS();
      std::unique_ptr<SVD> svd(new (std::nothrow) SVD(GetXForY(j), A));
      if (!svd || !svd->Run(false) || !child->TakeDecomposition(*svd)) return false;
      best = svd->GetBesti(m_eScaling, total, true);
      if (!UsesOSC()) {
        shared = std::move(svd);
        sharedBest = best;
      }
    } else {
      VM_ASSERT(shared != nullptr);
      PCR* first = GetPCR(1);
      child->SetU(first->GetU());
      child->SetV(first->GetV());
      child->SetS(first->GetS());
      // The count was derived from the X that all responses share here, so it holds for every
      // later child as well.
      best = sharedBest;
    }
    // With 5 factors requested and a best count of 8 the child starts from 5; a request of 0 or
    // less sets no cap.
    if (m_lFactors > 0 && best > A) best = A;
    child->SetBestFactors(best);
    if (!child->Run()) return false;
  }
  if (m_ulValidation != NOVAL && !RunPerY()) return false;
  StateAuthority* authority = GetStateAuthority();
  // Without an authority the run simply succeeds; with one, it succeeds only if the change to the
  // finished state is accepted.
  return authority == nullptr || authority->ChangeState(kStateFinished) == kStateFinished;
}

bool PCRCALSET::RunPerY() {
  const ULONG numY = static_cast<ULONG>(m_lNumY);
  Held<Matrix> Y(GenUnscaledY());
  if (!Y) return false;
  PCRVal val(numY, UsesOSC());
  val.SetUnscaledY(Y.get());
  // Without OSC a single X set at index 1 serves every response, so the loop runs once.
  for (ULONG j = 1; j <= (UsesOSC() ? numY : 1); ++j) {
    Held<Matrix> X(GenUnscaledX(j));
    if (!X || !val.SetXSet(j, X.get())) return false;
  }
  val.SetValidationOptions(m_eScaling, m_lFactors, m_ulValidation, static_cast<ULONG>(std::max<LONG>(m_lLeaveOut, 0)));
  if (!val.RunPass(m_pClasses ? m_pClasses->GetCol(1) : nullptr)) return false;
  for (ULONG j = 1; j <= numY; ++j) {
    PCR* child = GetPCR(j);
    if (child == nullptr) return false;
    // The order matters: the statistics are computed from the validated results set here, and the
    // F test follows the statistics.
    child->SetValidatedResults(val.GetValPredictedY(j), val.GetValResidualSS(j), val.GetValDistances(j));
    if (!child->ComputeValidationStatistics(Y->GetCol(j))) return false;
    child->ChooseFactorsByFTest();
  }
  return true;
}

ULONG PCRCALSET::GetBestI(ULONG j) const {
  Calibration* child = GetChild(j);
  return child ? child->GetBestFactors() : 0;
}

void PCRCALSET::SetBestI(ULONG j, ULONG k) {
  Calibration* child = GetChild(j);
  if (child == nullptr) return;
  const LONG A = child->GetNumFactors();
  // Caps the choice at the factors the child has: with 6 factors, a request for 9 stores 6. When
  // the child reports no factors, k is stored as given.
  child->SetBestFactors((A > 0 && k > static_cast<ULONG>(A)) ? static_cast<ULONG>(A) : k);
}
