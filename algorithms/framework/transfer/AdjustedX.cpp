// The transfer function of model-transfer adjustment (additive,
// multiplicative, direct and piecewise): from paired master and slave rows
// to an adjusted copy of new X.
#include "algorithms/framework/transfer/AdjustedX.h"

#include <algorithm>
#include <new>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/transfer/TOCbase.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/SVD.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"

using numerics::Held;

namespace {

// A new pseudo-inverse of A keeping `factors` components and the relative
// tolerance; null when the decomposition fails (its error is pending).
Matrix* PseudoInverse(Matrix* A, ULONG factors, float tolerance) {
  SVD svd(A, factors);
  return svd.GetPInv(tolerance);
}

// b := mM - F' mR, summed in double.
bool Intercept(Matrix* F, const Vector& mM, const Vector& mR, Vector* b) {
  const ULONG p = F->GetCols();
  VM_ASSERT(F->GetRows() == p && mM.Size() == p && mR.Size() == p && b->Size() == p);
  for (ULONG j = 1; j <= p; ++j) {
    const float* col = F->ColPtr(j);
    double s = 0.0;
    for (ULONG i = 0; i < p; ++i) s += static_cast<double>(col[i]) * mR.Get(i + 1);
    if (!b->Set(j, static_cast<float>(static_cast<double>(mM.Get(j)) - s))) return false;
  }
  return true;
}

// F := pinv(Rc) Mc with r = min(n - 1, p) components (n = 1: one
// component, R and M taken as they are).
Matrix* DirectTransfer(Matrix* Mc, Matrix* Rc, float tolerance) {
  const ULONG n = Rc->GetRows();
  const ULONG r = n > 1 ? std::min(n - 1, Rc->GetCols()) : 1;
  Held<Matrix> P(PseudoInverse(Rc, r, tolerance));
  if (!P) return nullptr;
  Held<Matrix> F(new (std::nothrow) Matrix());
  if (!F || !F->Mul(P.get(), Mc)) return nullptr;
  return F.release();
}

// F column by column: F(lo..hi, j) := pinv(Z'Z) Z' Mc(:, j), Z the window
// lo..hi of Rc's columns around j.
Matrix* PiecewiseTransfer(Matrix* Mc, Matrix* Rc, ULONG window, float tolerance) {
  const ULONG n = Rc->GetRows(), p = Rc->GetCols();
  const ULONG h = (window - 1) / 2;
  Held<Matrix> F(new (std::nothrow) Matrix(p, p));
  if (!F || F->GetCols() != p || F->GetRows() != p) return nullptr;
  for (ULONG j = 1; j <= p; ++j) {
    const ULONG lo = j > h ? j - h : 1;
    const ULONG hi = std::min(p, j + h);
    const ULONG k = hi - lo + 1;
    Held<Matrix> Z(new (std::nothrow) Matrix(k, n));
    Held<Matrix> G(new (std::nothrow) Matrix());
    Held<Matrix> m(new (std::nothrow) Matrix(1, n));
    if (!Z || !G || !m || !Z->CopyColumns(Rc, lo, hi, 1) || !m->CopyColumns(Mc, j, j, 1) || !G->mTm(Z.get()))
      return nullptr;
    const ULONG r = n > 1 ? std::min(k, n - 1) : 1;
    Held<Matrix> P(PseudoInverse(G.get(), r, tolerance));
    if (!P) return nullptr;
    Held<Matrix> PZt(new (std::nothrow) Matrix());
    Held<Matrix> c(new (std::nothrow) Matrix());
    if (!PZt || !c || !PZt->maT(P.get(), Z.get()) || !c->Mul(PZt.get(), m.get())) return nullptr;
    VM_ASSERT(c->GetCols() == 1 && c->GetRows() == k);
    const float* cc = c->ColPtr(1);
    float* Fj = F->ColPtr(j);
    std::copy(cc, cc + k, Fj + (lo - 1));
  }
  return F.release();
}

}  // namespace

Matrix* GenAdjustedX(LONG type, Matrix* M, Matrix* R, Matrix* X, ULONG windowSize, float svdTolerance) {
  static const char* const kSource = kGenAdjustedXSource;
  const char* missing = M == nullptr   ? "Master matrix"
                        : R == nullptr ? "Repeat matrix"
                        : X == nullptr ? "X matrix"
                                       : nullptr;
  if (missing != nullptr) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, missing);
    return nullptr;
  }
  if (type < adjADDITIVE || type > adjPIECEWISE) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_INVALID_OPTION, 1, ERR_PARAM_STRING, "Adjustment type");
    return nullptr;
  }
  const ULONG n = R->GetRows(), p = X->GetCols();
  if (n == 0 || p == 0 || X->GetRows() == 0 || M->GetRows() != n || M->GetCols() != p || R->GetCols() != p) {
    err_Declare(kSource, ERR_SEV_ERROR, kErrSizeMismatch, 0);
    return nullptr;
  }
  if (!TOCbase::CheckWindow(static_cast<VmADJUST>(type), windowSize, p)) return nullptr;

  // Working copies: the caller's M and R stay as they are.
  Held<Matrix> Mc(new (std::nothrow) Matrix(M));
  Held<Matrix> Rc(new (std::nothrow) Matrix(R));
  Held<Vector> mM(new (std::nothrow) Vector());
  Held<Vector> mR(new (std::nothrow) Vector());
  if (!Mc || !Rc || !mM || !mR) return nullptr;
  if (n >= 2 || type == adjADDITIVE || type == adjMULTIPLICATIVE) {
    // With one pair the column means are the rows themselves, which is what
    // additive and multiplicative take then.
    if (!Mc->ColMeanCenter(mM.get()) || !Rc->ColMeanCenter(mR.get())) return nullptr;
  } else if (!mM->Resize(p) || !mR->Resize(p) || !mM->Set(0.0f, 1, p) || !mR->Set(0.0f, 1, p)) {
    // Direct and piecewise with one pair: no centring, zero means.
    return nullptr;
  }
  VM_ASSERT(mM->Size() == p && mR->Size() == p);

  Held<Matrix> out(new (std::nothrow) Matrix());
  Held<Vector> b(new (std::nothrow) Vector(p));
  if (!out || !b || b->Size() != p) return nullptr;
  switch (type) {
    case adjADDITIVE:
      // F = I: X plus (mM - mR) in every row.
      for (ULONG j = 1; j <= p; ++j) b->Set(j, mM->Get(j) - mR->Get(j));
      if (!out->Copy(X)) return nullptr;
      break;
    case adjMULTIPLICATIVE: {
      // F diagonal: each column scaled by mM / mR (1 for a divisor near 0).
      if (!out->Copy(X)) return nullptr;
      for (ULONG j = 1; j <= p; ++j) {
        const float d = mR->Get(j);
        const float f = (d >= -1e-24f && d <= 1e-24f) ? 1.0f : mM->Get(j) / d;
        float* col = out->ColPtr(j);
        for (ULONG i = 0; i < out->GetRows(); ++i) col[i] *= f;
      }
      break;
    }
    case adjDIRECT:
    case adjPIECEWISE: {
      Held<Matrix> F(type == adjDIRECT ? DirectTransfer(Mc.get(), Rc.get(), svdTolerance)
                                       : PiecewiseTransfer(Mc.get(), Rc.get(), windowSize, svdTolerance));
      if (!F || !Intercept(F.get(), *mM.get(), *mR.get(), b.get()) || !out->Mul(X, F.get())) return nullptr;
      break;
    }
    default:
      VM_ASSERT(false);
      return nullptr;
  }
  if (!out->InvColMeanCenter(b.get())) return nullptr;
  return out.release();
}
