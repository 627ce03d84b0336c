// PCR: the calibration run of one response on a singular value decomposition
// of the scaled X, its factor-select table and the coefficients that predict
// held-out samples from their scores.
#include "algorithms/regression/pcr/PCR.h"

#include <cmath>
#include <new>

#include "core/MatrixAlgebra.h"
#include "core/SVD.h"
#include "core/Statistics.h"
#include "foundation/Assert.h"

using numerics::Held;

namespace {
// Turns a singular value decomposition of X into the regression of one response. U, V and S must
// be in place before the statistics: either the owner sets them, or Run decomposes X itself when
// the projected-scores flag is on. Run then derives the eigenvalues, UY and the statistics, on
// which the factor-select table and the coefficients rest.
constexpr double kZero = 1e-24;
}  // namespace

PCR::PCR() { SetAlgorithmCode(kAlgPCR); }

PCR::~PCR() {
  Release(m_pPCRFactorSelect);
  Release(m_pPCRSelectBase);
}

// All three matrices are fetched before the first is set, so a failed fetch leaves the earlier U,
// V and S as they were.
bool PCR::TakeDecomposition(const SVD& svd) {
  Held<Matrix> U(svd.GenU()), V(svd.GenV()), S(svd.GenS());
  if (!U || !V || !S) return false;
  SetU(U.get());
  SetV(V.get());
  SetS(S.get());
  return true;
}

bool PCR::Run() {
  if (m_bProjectedScores) {
    // The check for at least one factor comes before the cast, which would turn a negative count
    // into a huge unsigned one.
    if (m_pX == nullptr || m_lFactors < 1) return false;
    SVD svd(m_pX, static_cast<ULONG>(m_lFactors));
    if (!svd.Run(false) || !TakeDecomposition(svd)) return false;
    SetBestFactors(static_cast<ULONG>(m_lFactors));
  }
  if (m_pU == nullptr || m_pV == nullptr || m_pS == nullptr) return false;
  if (!SetAlgBaseSlots(1)) return false;
  const ULONG A = m_pS->GetCols();
  // With no factors the holder stays null, so an empty decomposition ends the run just as a failed
  // allocation does.
  Held<Matrix> eig(A ? new (std::nothrow) Matrix(1, A) : nullptr);
  if (!eig) return false;
  for (ULONG a = 1; a <= A; ++a) {
    const float s = m_pS->Get(a, a);
    eig->Set(1, a, s * s);
  }
  SetEigenvalues(eig.get());
  // The widened table belongs to the previous scores and y, so it is dropped before new statistics
  // are made.
  Release(m_pPCRFactorSelect);
  Release(m_pPCRSelectBase);
  return ComputeUY() && ComputeStatistics();
}

Matrix* PCR::GetFactorSelect() {
  // The cache is valid only while the base table is the very object it was built from. Holding a
  // reference to that object keeps its address from being reused by a newer table, which would
  // make this comparison match wrongly.
  if (m_pPCRFactorSelect == nullptr || m_pFactorSelect == nullptr || m_pFactorSelect != m_pPCRSelectBase) {
    Release(m_pPCRFactorSelect);
    Release(m_pPCRSelectBase);
    Held<Matrix> table(Calibration::GetFactorSelect());
    Matrix* scores = GetScoresRef();
    if (!table || scores == nullptr || m_pY == nullptr || table->GetCols() < 3) return nullptr;
    const ULONG A = table->GetRows(), cols = table->GetCols();
    Held<Matrix> wide(new (std::nothrow) Matrix(cols + 1, A));
    if (!wide || wide->GetRows() != A) return nullptr;
    // Columns 1..3, the correlations, then columns 4.. of the table.
    for (ULONG c = 1; c <= cols; ++c) {
      const float* src = table->ColPtr(c);
      // Leaves column 4 free: in a table of 5 columns, 1 to 3 stay in place, while 4 and 5 move to
      // 5 and 6.
      float* dst = wide->ColPtr(c <= 3 ? c : c + 1);
      for (ULONG a = 0; a < A; ++a) dst[a] = src[a];
    }
    for (ULONG a = 1; a <= A && a <= scores->GetCols(); ++a) {
      float r = 0.0f;
      if (GetCorrCoeff(scores->GetCol(a), m_pY->GetCol(1), r)) wide->Set(4, a, r);
    }
    Replace(m_pPCRFactorSelect, wide.get());
    Replace(m_pPCRSelectBase, m_pFactorSelect);
  }
  return new (std::nothrow) Matrix(m_pPCRFactorSelect);
}

bool PCR::GenCoefficients(std::vector<double>& coef) const {
  if (m_pUY == nullptr || m_pS == nullptr) return false;
  const ULONG A = m_pUY->GetRows();
  if (A == 0 || m_pS->GetCols() < A || m_pS->GetRows() < A) return false;
  try {
    coef.assign(A, 0.0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (ULONG j = 1; j <= A; ++j) {
    const double uy = m_pUY->Get(1, j), s = m_pS->Get(j, j);
    // A score on X V is s times the matching entry of U, so dividing by s makes up for it. With uy
    // = 6 and s = 2 the coefficient is 3, and a score of 4 contributes 12, the same as 6 times the
    // U entry 2.
    coef[j - 1] = (s > kZero || s < -kZero) ? uy / s : uy;
  }
  return true;
}
