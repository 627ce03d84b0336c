// PCRVal: the validation passes of the PCR calibrations: a decomposition of
// each pass's rescaled training rows, predictions of its held-out rows.
#include "algorithms/regression/pcr/PCRVal.h"

#include <new>
#include <vector>

#include "algorithms/framework/AlgBase.h"
#include "algorithms/regression/factor/FactorKernels.h"
#include "core/MatrixAlgebra.h"
#include "core/SVD.h"
#include "foundation/Assert.h"

using numerics::Held;

// Cross-validates by using this object itself as the PCR calibration of each pass. RunPasses has
// m_work split off the training and held-out rows, decomposes the training X, and then for each
// response computes UY and predicts the held-out rows. The results go back to m_work, and the
// factors are dropped before the next pass.
PCRVal::PCRVal(ULONG numY, bool perYX) : CrossValidation<PCR>(numY, perYX) {}

PCRVal::~PCRVal() = default;

bool PCRVal::InitPass(ULONG p, ULONG set) { return m_work.InitXInAndXOut(p, set, "PCRVal::InitPass (UINT i)"); }

bool PCRVal::InitDepVar(ULONG p, ULONG j) { return m_work.InitDepVar(p, j, "PCRVal::InitDepVar)"); }

bool PCRVal::Decompose() {
  Matrix* Xin = m_work.GetXIn();
  if (Xin == nullptr || m_lFactors < 1) return false;
  SVD svd(Xin, static_cast<ULONG>(m_lFactors), true);  // Xin is not changed before the run
  return svd.RunCheapest(false) && TakeDecomposition(svd);
}

bool PCRVal::RunPasses(Vector* classes) {
  if (!m_work.Begin(classes)) return false;
  const ULONG passes = m_work.GetNumPasses(), numY = m_work.GetNumY();
  const bool several = m_work.GetNumXSets() > 1;
  bool ok = true;
  for (ULONG p = 1; ok && p <= passes; ++p) {
    // X set 1 serves the first response, and later ones too unless there are several sets. With 4
    // passes and 3 responses that makes 4 decompositions for one set, or 12 for a set per
    // response.
    ok = InitPass(p, 1) && Decompose();
    for (ULONG j = 1; ok && j <= numY; ++j) {
      // Every response with an X of its own gets a decomposition of its own
      // training rows.
      if (j >= 2 && several) ok = InitPass(p, j) && Decompose();
      if (!ok) break;
      SetX(m_work.GetXIn());
      ok = InitDepVar(p, j);
      if (!ok) break;
      Replace(m_pY, m_work.GetYIn());
      ok = ComputeUY() && PredictHeldOut(p, j);
      // Reached whether or not the prediction succeeded, so UY and y of one response never carry
      // over to the next.
      Release(m_pUY);
      Release(m_pY);
    }
    // A break leaves only the inner loop, so the factors of a failed pass are dropped here too.
    DropFactors();
  }
  return ok;
}

bool PCRVal::PredictHeldOut(ULONG p, ULONG j) {
  Matrix* Xout = m_work.GetXOut();
  if (Xout == nullptr || m_pV == nullptr || m_pU == nullptr || m_pS == nullptr) return false;
  const size_t s = Xout->GetRows(), m = Xout->GetCols(), A = m_pV->GetCols();
  std::vector<double> coef;
  // The coefficients are counted by the rows of UY and the loadings by the columns of V; unequal
  // counts would make the sums below read past an array.
  if (!GenCoefficients(coef) || coef.size() != A) return false;
  std::vector<double> loadings(m * A), scores(s * A), pred(s * A);
  for (size_t a = 0; a < A; ++a) {
    const float* v = m_pV->ColPtr(static_cast<ULONG>(a + 1));
    for (size_t k = 0; k < m; ++k) loadings[k + a * m] = v[k];
  }
  factork::RowProjections(Xout->ColPtr(1), Xout->StoreRows(), s, m, loadings.data(), m, A, scores.data(), s);
  for (size_t k = 0; k < s; ++k) {
    double acc = 0.0;
    for (size_t a = 0; a < A; ++a) {
      acc += coef[a] * scores[k + a * s];
      // The running sum gives the prediction for every factor count in one sweep: coefficients 3
      // and -1 with scores 4 and 2 store 12 for one factor and 10 for two.
      pred[k + a * s] = acc;
    }
  }
  Held<Matrix> train(new (std::nothrow) Matrix());
  // For the training rows U S equals X V, so these scores are on the same scale as the held-out
  // ones.
  if (!train || !train->Mul(m_pU, m_pS)) return false;  // training scores U S
  return m_work.StoreHeldOut(p, j, pred.data(), scores.data(), loadings.data(), train.get());
}
