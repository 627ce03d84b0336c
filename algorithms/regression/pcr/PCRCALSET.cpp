// PCRCALSET: runs one PCR calibration per response over a calibration set on
// a shared (or, with OSC, per-response) decomposition and cross-validates
// them.
#include "algorithms/regression/pcr/PCRCALSET.h"

#include <algorithm>
#include <memory>
#include <new>

#include "algorithms/regression/pcr/PCRVal.h"
#include "core/SVD.h"
#include "foundation/Assert.h"

PCRCALSET::PCRCALSET() = default;

PCRCALSET::~PCRCALSET() { DestroyChildren(); }

bool PCRCALSET::CreateChildren() { return MakeChildren<PCR>(); }

PCR* PCRCALSET::GetPCR(ULONG j) const { return static_cast<PCR*>(GetChild(j)); }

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
      std::unique_ptr<SVD> svd(new (std::nothrow) SVD(GetXForY(j), A, true));
      if (!svd || !svd->RunCheapest(false) || !child->TakeDecomposition(*svd)) return false;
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
      best = sharedBest;
    }
    if (m_lFactors > 0 && best > A) best = A;
    child->SetBestFactors(best);
    if (!child->Run()) return false;
  }
  if (m_ulValidation != NOVAL && !RunPerY()) return false;
  return ReachFinished();
}

bool PCRCALSET::RunPerY() { return ValidatePerY<PCRVal>(false); }
