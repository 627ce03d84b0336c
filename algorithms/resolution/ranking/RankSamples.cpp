// RankSamples: the sample ranking over the core's selection rules.
#include "algorithms/resolution/ranking/RankSamples.h"

#include "algorithms/framework/MethodErrors.h"
#include "core/Matrix.h"
#include "core/Selection.h"
#include "core/Vector.h"
#include "foundation/Assert.h"

namespace {

// 1, 2, ... rows.
Vector* AllRowsInOrder(ULONG rows) {
  auto* v = new Vector(rows);
  for (ULONG i = 1; i <= rows; ++i) v->Set(i, static_cast<float>(i));
  return v;
}

// The Duplex picks as one vector: column 1 (calibration), then column 2
// (validation).
Vector* Flattened(Matrix* picks) {
  // With k = 3 the vector gets six entries: calibration rows at 1 to 3, validation rows at 4 to 6.
  // Readers split it again at half its length.
  const ULONG k = picks->GetRows();
  VM_ASSERT(picks->GetCols() == 2);
  auto* v = new Vector(2 * k);
  for (ULONG r = 1; r <= k; ++r) {
    v->Set(r, picks->Get(1, r));
    v->Set(k + r, picks->Get(2, r));
  }
  return v;
}

}  // namespace

bool RankSamples::Run() {
  // The flag passed is true just for Duplex, the one method that also needs a second count, the
  // validation one used further down.
  if (!CanRun(m_lMethod == kDuplex)) return false;
  Matrix* X = this->X();
  const ULONG rows = X->GetRows();
  const ULONG n = SampleCount(MaxToRank());
  Vector* result = nullptr;
  switch (m_lMethod) {
    case kKennardStone:
      result = SelectKS(X, n);
      break;
    case kOrthogLever:
      result = SelectLEV(X, n);
      break;
    case kPCAHypergrid:
      if (n > rows) {
        algerr::DeclareText("RankSamples::Run", "The number of samples must be greater than the number to select.");
        return false;
      }
      result = SelectPCA_hyperblock(X, n);
      break;
    case kRandom:
      // Asking for more samples than X has is not an error here: with n = 10 and 6 rows the result
      // is 1 to 6 in natural order, with no random draw.
      result = n > rows ? AllRowsInOrder(rows) : SelectRandom(X, n);
      break;
    case kDuplex: {
      // The two-column matrix is held just for this case, since Flattened builds a separate vector
      // from it. If the selection gives null, result stays null and the check after the switch
      // fails the run.
      numerics::Held<Matrix> picks(SelectDuplex(X, n, SampleCount(DuplexValMaxToRank())));
      if (picks) result = Flattened(picks.get());
      break;
    }
    default:
      return false;
  }
  if (result == nullptr) return false;
  SetResult(result);
  return true;
}
