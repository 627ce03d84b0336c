// RankVariables: the variable ranking over the core's selection rules.
#include "algorithms/resolution/ranking/RankVariables.h"

#include "algorithms/framework/MethodErrors.h"
#include "core/Matrix.h"
#include "core/Selection.h"
#include "core/Vector.h"

bool RankVariables::Run() {
  if (!CanRun(false)) return false;
  Matrix* X = this->X();
  const ULONG k = VariableCount(MaxToRank());
  Vector* result = nullptr;
  switch (m_lMethod) {
    case kStdDevRank:
      result = SelectStdDevRank(X, k);
      break;
    case kFisherWeight:
    case kVarianceWeight: {
      // Both weights compare classes, so they cannot start without the class vector. The test
      // comes before the copy of X, so a missing vector costs no matrix.
      if (!m_classes) {
        algerr::DeclareMissing("RankVariables::Run", "C vector");
        return false;
      }
      // The weights deflate the matrix they are given: they get a copy.
      numerics::Held<Matrix> copy(new Matrix(X->GetCols(), X->GetRows()));
      if (!copy->Copy(X)) return false;
      // One routine serves both weights; the last argument is 1 for the variance weight and 0 for
      // the Fisher weight.
      result = SelectFeatureWeight(copy.get(), m_classes.get(), k, m_lMethod == kVarianceWeight ? 1 : 0);
      break;
    }
    case kSlatz:
      result = SelectSlatz(X, m_fSlatzLo, m_fSlatzHi, k);
      break;
    default:
      algerr::DeclareText("RankVariables::Run", "Unrecognized variable selection method.");
      return false;
  }
  // A rule that gave nothing ends here with no error added by this method, and SetResult is not
  // reached.
  if (result == nullptr) return false;
  SetResult(result);
  return true;
}
