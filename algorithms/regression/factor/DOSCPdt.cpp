// Orthogonal signal correction of new samples with a stored correction
// (weights and loadings): S = X W, corrected X = X - S P'.
#include "algorithms/regression/factor/DOSCPdt.h"

#include <new>

#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"

using numerics::Held;

DOSCPdt::~DOSCPdt() {
  Release(m_pW);
  Release(m_pP);
  Release(m_pS);
}

Matrix* DOSCPdt::Apply(Matrix* X, Matrix* W, Matrix* P) {
  if (X == nullptr || W == nullptr || P == nullptr || W->GetRows() != X->GetCols() || P->GetRows() != X->GetCols() ||
      P->GetCols() != W->GetCols())
    return nullptr;
  Held<Matrix> S(new (std::nothrow) Matrix());
  if (!S || !S->Mul(X, W)) return nullptr;
  Held<Matrix> out(new (std::nothrow) Matrix());
  if (!out || !out->maT(S.get(), P) || !out->Sub(X, out.get())) return nullptr;
  Replace(m_pW, W);
  Replace(m_pP, P);
  Replace(m_pS, S.get());
  m_ulComponents = W->GetCols();
  return out.release();
}
