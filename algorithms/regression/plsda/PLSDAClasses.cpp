// PLSDAClasses: the best-factor vector of a PLS-DA summary request and the
// first class of a class list, shared by the run and predict objects.
#include "algorithms/regression/plsda/PLSDAClasses.h"

#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/regression/factor/CALSET.h"
#include "core/Vector.h"

namespace plsda {

bool ManageBestI(CALSET* set, SAFEARRAY** besti, ULONG classes, const char* source) {
  if (besti == nullptr || *besti == nullptr) return true;
  numerics::Held<Vector> best(VectorFromArray(besti, "BestI", source));
  if (!best) return false;
  if (best->Size() != classes) {
    algerr::DeclareText(source, "The BestI vector size does not match the number of classes.");
    return false;
  }
  return set->SetBestIForAllY(*best.get(), source);
}

float FirstListed(Matrix* lists, ULONG i) {
  return lists != nullptr && lists->GetCols() >= 1 && i <= lists->GetRows() ? lists->Get(1, i) : 0.0f;
}

}  // namespace plsda
