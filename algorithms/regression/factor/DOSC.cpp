// Direct orthogonal signal correction: the calibration side (DOSC) that
// finds the components of X orthogonal to one response and removes them.
#include "algorithms/regression/factor/DOSC.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "algorithms/regression/factor/NIPALS.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/SVD.h"
#include "core/Vector.h"
#include "foundation/Assert.h"

using numerics::Held;

namespace {

// Relative singular-value tolerance of the plain pseudo-inverses.
const float kDefaultPInvTolerance = 1.0f / 1e12f;

// A new empty matrix for a product.
Matrix* NewProduct() { return new (std::nothrow) Matrix(); }

// Products with the pseudo-inverse X+ = V_r S_r^-1 U_r' of a decomposition
// (r its rank at the tolerance) are formed factor by factor instead of
// through the stored X+: a float X+ of a matrix with a tiny singular value
// kept at a small tolerance is dominated by that value's term, and the other
// terms would lose their precision in it. Both results are those of the
// plain products in exact arithmetic.
//   mode Project: X X+ B = U_r U_r' B (samples rows);
//   mode PInv:    X+ B = V_r S_r^-1 U_r' B (variables rows).
enum class PInvProduct { Project, PInv };

Matrix* PInvTimes(const SVD& svd, float tolerance, Matrix* B, PInvProduct mode) {
  Matrix* U = svd.GetU();
  Matrix* V = svd.GetV();
  Matrix* S = svd.GetS();
  if (U == nullptr || V == nullptr || S == nullptr || B == nullptr || B->GetRows() != U->GetRows()) return nullptr;
  const ULONG rank = svd.GetRank(tolerance);
  const ULONG n = U->GetRows(), cols = B->GetCols();
  Matrix* out =
      mode == PInvProduct::Project ? new (std::nothrow) Matrix(cols, n) : new (std::nothrow) Matrix(cols, V->GetRows());
  Held<Matrix> held(out);
  if (!out || out->GetCols() != cols) return nullptr;
  const ULONG outRows = out->GetRows();
  std::vector<double> acc;
  try {
    acc.resize(outRows);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  for (ULONG c = 1; c <= cols; ++c) {
    std::fill(acc.begin(), acc.end(), 0.0);
    const float* b = B->ColPtr(c);
    for (ULONG i = 1; i <= rank; ++i) {
      const double s = S->Get(i, i);
      if (!(s > 1e-24)) continue;
      const float* u = U->ColPtr(i);
      double coef = 0.0;  // u_i' b
      for (ULONG r = 0; r < n; ++r) coef += static_cast<double>(u[r]) * b[r];
      const float* w = mode == PInvProduct::Project ? u : V->ColPtr(i);
      if (mode == PInvProduct::PInv) coef /= s;
      for (ULONG r = 0; r < outRows; ++r) acc[r] += coef * w[r];
    }
    float* o = out->ColPtr(c);
    for (ULONG r = 0; r < outRows; ++r) o[r] = static_cast<float>(acc[r]);
  }
  return held.release();
}

}  // namespace

DOSC::DOSC(ULONG components, float tolerance) : m_ulComponents(components), m_fTolerance(std::fabs(tolerance)) {}

DOSC::~DOSC() {
  Release(m_pW);
  Release(m_pP);
  Release(m_pT);
}

Matrix* DOSC::Run(Matrix* X, Vector* y) {
  if (X == nullptr || y == nullptr) return nullptr;
  Held<Matrix> ym(new (std::nothrow) Matrix(1, y->Size()));
  if (!ym || ym->GetRows() != y->Size() || ym->GetCols() != 1) return nullptr;
  if (!ym->SetColumn(1, y)) return nullptr;
  return Run(X, ym.get());
}

Matrix* DOSC::Run(Matrix* X, Matrix* y) {
  if (X == nullptr || y == nullptr || y->GetCols() != 1 || y->GetRows() != X->GetRows() || m_ulComponents == 0)
    return nullptr;
  const ULONG n = X->GetRows(), m = X->GetCols();

  // 1. Decomposition of X; its pseudo-inverses X+0 (tolerance 1e-12) and X+
  // (the object's tolerance) enter only through products with them.
  SVD svdX(X, n < m ? n : m);
  if (!svdX.Run(false)) return nullptr;

  // 2. yhat = X (X+0 y): y projected on the column space of X.
  Held<Matrix> yhat(PInvTimes(svdX, kDefaultPInvTolerance, y, PInvProduct::Project));
  if (!yhat) return nullptr;

  // 3. Pseudo-inverse of yhat (one factor).
  SVD svdY(yhat.get(), 1);
  if (!svdY.Run(false)) return nullptr;
  Held<Matrix> yhatPinv(svdY.GetPInv(kDefaultPInvTolerance));
  if (!yhatPinv) return nullptr;

  // 4. Z = X - yhat (yhat+ X).
  Held<Matrix> row(NewProduct());
  Held<Matrix> Z(NewProduct());
  if (!row || !row->Mul(yhatPinv.get(), X) || !Z || !Z->Mul(yhat.get(), row.get())) return nullptr;
  if (!Z->Sub(X, Z.get())) return nullptr;

  // 5. The orthogonal components of Z (NIPALS deflates Z, our own copy).
  NIPALS nipals(Z.get(), m_ulComponents);
  if (!nipals.Run() || nipals.GetScores() == nullptr) return nullptr;
  Matrix* Tz = nipals.GetScores();

  // 6. W = X+ Tz; T = X W; P = X' T (T'T)^-1.
  Held<Matrix> T(NewProduct());
  Held<Matrix> TtT(NewProduct());
  Held<Matrix> XtT(NewProduct());
  Held<Matrix> P(NewProduct());
  Held<Matrix> W(PInvTimes(svdX, m_fTolerance, Tz, PInvProduct::PInv));
  if (!W || !T || !T->Mul(X, W.get()) || !TtT || !TtT->mTm(T.get()) || !TtT->Invert() || !XtT ||
      !XtT->mTa(X, T.get()) || !P || !P->Mul(XtT.get(), TtT.get()))
    return nullptr;

  // 7. Corrected X = X - T P'.
  Held<Matrix> corrected(NewProduct());
  if (!corrected || !corrected->maT(T.get(), P.get()) || !corrected->Sub(X, corrected.get())) return nullptr;
  VM_ASSERT(corrected->GetCols() == m && corrected->GetRows() == n);

  Replace(m_pW, W.get());
  Replace(m_pP, P.get());
  Replace(m_pT, T.get());
  return corrected.release();
}
