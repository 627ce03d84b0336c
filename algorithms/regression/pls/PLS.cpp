// PLS: the factor extraction (bidiagonalisation of X against y) and the
// calibration run of one response; the regression directions used to predict
// held-out samples.
#include "algorithms/regression/pls/PLS.h"

#include <cmath>
#include <memory>
#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/regression/factor/FactorKernels.h"
#include "core/MatrixAlgebra.h"
#include "core/Statistics.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"

using numerics::Held;

namespace {

constexpr double kDivTol = 1.1920929e-07;

using factork::Dot;
using factork::OutsideZero;

// Sizes a work vector (its earlier capacity reused); false when the heap
// is full.
bool Size(std::vector<double>& v, size_t n) {
  try {
    v.resize(n == 0 ? 1 : n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

PLS::PLS() { SetAlgorithmCode(kAlgPLS); }

PLS::~PLS() = default;

bool PLS::ExtractFactors() {
  Matrix* X = m_pX;
  Matrix* Y = m_pY;
  if (X == nullptr || Y == nullptr || m_lFactors < 1) return false;
  const size_t n = X->GetRows(), m = X->GetCols(), A = static_cast<size_t>(m_lFactors);
  if (n == 0 || m == 0 || Y->GetRows() != n || Y->GetCols() < 1) return false;
  const float* x = X->ColPtr(1);
  const size_t ld = X->StoreRows();
  VM_ASSERT(x != nullptr && ld >= n);

  Held<Matrix> U(new (std::nothrow) Matrix(static_cast<ULONG>(A), static_cast<ULONG>(n)));
  Held<Matrix> V(new (std::nothrow) Matrix(static_cast<ULONG>(A), static_cast<ULONG>(m)));
  Held<Matrix> S(new (std::nothrow) Matrix(static_cast<ULONG>(A), static_cast<ULONG>(A)));
  // Work: normalised scores T (n x A), the deflated response r and the
  // score z (n), the weight w (m), the projections c (A); every element is
  // written before it is read.
  if (!U || !V || !S || !Size(m_workScores, n * A) || !Size(m_workResponse, n) || !Size(m_workScore, n) ||
      !Size(m_workWeight, m) || !Size(m_workProjections, A))
    return false;
  double* const T = m_workScores.data();
  double* const r = m_workResponse.data();
  double* const z = m_workScore.data();
  double* const w = m_workWeight.data();
  double* const c = m_workProjections.data();
  if (U->GetRows() != n || V->GetRows() != m || S->GetRows() != A) return false;

  const float* yv = Y->ColPtr(1);
  for (size_t i = 0; i < n; ++i) r[i] = yv[i];
  for (size_t a = 0; a < A; ++a) {
    // w := X'r, normalised unless its norm is zero.
    factork::ColumnDots(x, ld, n, m, r, w);
    const double norm = std::sqrt(Dot(w, w, m));
    if (OutsideZero(norm))
      for (size_t j = 0; j < m; ++j) w[j] /= norm;
    // z := X w, orthogonalised against the earlier scores (every projection
    // taken from the unorthogonalised z), then normalised.
    factork::Product(x, ld, n, m, w, z);
    for (size_t j = 0; j < a; ++j) c[j] = Dot(z, T + j * n, n);
    for (size_t j = 0; j < a; ++j) {
      const double* tj = T + j * n;
      for (size_t i = 0; i < n; ++i) z[i] -= c[j] * tj[i];
    }
    if (a > 0) S->Set(static_cast<ULONG>(a + 1), static_cast<ULONG>(a), static_cast<float>(c[a - 1]));
    const double s = std::sqrt(Dot(z, z, n));
    S->Set(static_cast<ULONG>(a + 1), static_cast<ULONG>(a + 1), static_cast<float>(s));
    if (OutsideZero(s))
      for (size_t i = 0; i < n; ++i) z[i] /= s;
    double* ta = T + a * n;
    float* ua = U->ColPtr(static_cast<ULONG>(a + 1));
    float* va = V->ColPtr(static_cast<ULONG>(a + 1));
    for (size_t i = 0; i < n; ++i) {
      ta[i] = z[i];
      ua[i] = static_cast<float>(z[i]);
    }
    for (size_t j = 0; j < m; ++j) va[j] = static_cast<float>(w[j]);
    if (a + 1 == A) break;
    // Deflate the response: r := r - (t.r) t.
    const double q = Dot(z, r, n);
    for (size_t i = 0; i < n; ++i) r[i] -= q * z[i];
  }
  SetU(U.get());
  SetV(V.get());
  SetS(S.get());
  return true;
}

void PLS::ReleaseExtractionWork() {
  for (std::vector<double>* v : {&m_workScores, &m_workResponse, &m_workScore, &m_workWeight, &m_workProjections})
    std::vector<double>().swap(*v);
}

bool PLS::Run() {
  const bool extracted = ExtractFactors();
  ReleaseExtractionWork();
  if (!extracted) return false;
  if (!SetAlgBaseSlots(1)) return false;
  Matrix* scores = GetScoresRef();
  const ULONG A = static_cast<ULONG>(m_lFactors);
  Held<Vector> eig(scores ? scores->GenEigVals(A) : nullptr);
  if (!eig) return false;
  Held<Matrix> eigM(new (std::nothrow) Matrix(1, A));
  if (!eigM || !eigM->SetColumn(1, eig.get())) return false;
  SetEigenvalues(eigM.get());
  if (!ComputeUY()) return false;
  if (!IsConditionOK(eig.get())) {
    err_Declare("PLS :: Run", ERR_SEV_ERROR, ALGERR_ILL_CONDITIONED, 1, ERR_PARAM_STRING, "PLS :: Run");
    return false;
  }
  if (!ComputeStatistics()) return false;
  SetBestFactors(m_bProjectedScores ? A
                                    : MalTest(m_ulSamples, m_ulVariables, m_eScaling, m_fTotalSS, eig.get(), true));
  return true;
}

bool PLS::GenRegressionDirections(std::vector<double>& R) const {
  if (m_pV == nullptr || m_pS == nullptr) return false;
  const size_t m = m_pV->GetRows(), A = m_pV->GetCols();
  if (A == 0 || m_pS->GetCols() < A || m_pS->GetRows() < A) return false;
  try {
    R.assign(m * A, 0.0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (size_t a = 0; a < A; ++a) {
    const float* wa = m_pV->ColPtr(static_cast<ULONG>(a + 1));
    double* ra = R.data() + a * m;
    const double sup = a > 0 ? m_pS->Get(static_cast<ULONG>(a + 1), static_cast<ULONG>(a)) : 0.0;
    const double d = m_pS->Get(static_cast<ULONG>(a + 1), static_cast<ULONG>(a + 1));
    for (size_t j = 0; j < m; ++j) ra[j] = wa[j] - (a > 0 ? sup * R[j + (a - 1) * m] : 0.0);
    if (!OutsideZero(d)) continue;  // a zero norm: left undivided
    if (std::fabs(d) < kDivTol) return false;
    for (size_t j = 0; j < m; ++j) ra[j] /= d;
  }
  return true;
}
