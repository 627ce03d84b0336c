// ALSPdt: amounts of an ALS model's sources in new samples (least squares
// against the model's profiles with the model's amount constraints), the
// new data rebuilt from them and the residuals.
#include "algorithms/resolution/als/ALSPdt.h"

#include <new>

#include "algorithms/resolution/als/ALS.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "interfaces/AlgOptionRecords.h"

using numerics::Held;

// Each member is a reference this object holds, and members that were never set are still null
// here.
ALSPdt::~ALSPdt() {
  Release(m_pX);
  Release(m_pOffset);
  Release(m_pFactor);
  Release(m_pProfiles);
  Release(m_pAmounts);
  Release(m_pResiduals);
  Release(m_pReconstructed);
}

void ALSPdt::SetConstraints(bool nonNegAmounts, bool unimodalAmounts, LONG closure) {
  m_bNonNegAmounts = nonNegAmounts;
  m_bUnimodalAmounts = unimodalAmounts;
  m_eClosure = closure;
}

// Call this before SetX: X is scaled with the vectors held at that moment and Predict unscales
// with those held later, so a change in between would mix two scalings.
void ALSPdt::SetScaling(SCALING scaling, Vector* offset, Vector* factor) {
  m_eScaling = scaling;
  Replace(m_pOffset, offset);
  Replace(m_pFactor, factor);
}

void ALSPdt::SetProfiles(Matrix* profiles) { Replace(m_pProfiles, profiles); }

bool ALSPdt::SetX(Matrix* X) {
  if (X != nullptr) {
    const ULONG m = X->GetCols();
    // Both vectors are required even for NOSCALE. A failure returns before m_pX is replaced, so
    // the earlier X stays stored.
    if (m_pOffset == nullptr || m_pFactor == nullptr || m_pOffset->Size() != m || m_pFactor->Size() != m ||
        !ColScaleData(m_eScaling, X, m_pOffset, m_pFactor))
      return false;
  }
  Replace(m_pX, X);
  m_ulVariables = X ? X->GetCols() : 0;
  m_ulSamples = X ? X->GetRows() : 0;
  return true;
}

Matrix* ALSPdt::Unscaled(Matrix* M) const {
  // NOSCALE gets a copy too, because Predict subtracts into the result for m_pX and would
  // otherwise overwrite the stored X.
  Held<Matrix> copy(new (std::nothrow) Matrix(M));
  if (!copy || (m_eScaling != NOSCALE && !ColUnscaleData(m_eScaling, copy.get(), m_pOffset, m_pFactor)))
    return nullptr;
  return copy.release();
}

bool ALSPdt::Predict() {
  if (m_pX == nullptr || m_pProfiles == nullptr) return false;
  Held<Matrix> ST(m_pProfiles->GenTrueTranspose());
  Held<Matrix> C(new (std::nothrow) Matrix());
  // Solves C * ST = X in scaled units, with C n by k and ST k by m.
  if (!ST || !C || !SolveByPInv(ST.get(), C.get(), m_pX)) return false;
  if (m_bNonNegAmounts) ClipNegatives(C.get());
  if (m_bUnimodalAmounts) ImposeUnimodality(C.get());
  // Closure comes last, since clipping or the unimodal step would change the row sums again. The
  // product below uses the constrained amounts, so the residuals include the constraints' effect.
  if (m_eClosure == ccAMOUNTS) NormalizeRowSums(C.get());
  Replace(m_pAmounts, C.get());
  Held<Matrix> product(new (std::nothrow) Matrix());
  if (!product || !product->Mul(C.get(), ST.get())) return false;
  Held<Matrix> R(Unscaled(product.get()));
  Held<Matrix> E(R ? Unscaled(m_pX) : nullptr);
  if (!E || !E->Sub(E.get(), R.get())) return false;
  Replace(m_pReconstructed, R.get());
  Replace(m_pResiduals, E.get());
  return true;
}
