// CCoALSPredict: the ALS predictor: an ALSPdt from the bound model's
// profiles, scaling vectors and amount constraints, and its result tables.
#include "algorithms/resolution/als/CCoALSPredict.h"

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/ResultUtilities.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"
#include "foundation/TagRefTypes.h"
#include "models/ModelALS.h"

using numerics::Held;

namespace {
constexpr const char* kSrcInit = "CCoALSPredict::InitPredComputationalClass";
}  // namespace

// The entries are matched by position. The source names are all plain strings, so a swapped pair
// would compile and only show up as errors reported under the wrong method.
const ResolutionPredictKind CCoALSPredict::kKind = {
    {CLSID_CoALSPredict, IID_IUALSPredict},
    "ALS",
    TAGREF_TYPE_MODEL_ALS,
    "CCoALSPredict::Initialize",
    "CCoALSPredict::PredictDW",
    "CCoALSPredict::Predict",
    "CCoALSPredict::EZPredict",
    "CCoALSPredict::GetResultMatrix",
    "CCoALSPredict::GetResultMatrixDC",
};

ALSPdt* CCoALSPredict::InitPredComputationalClass() {
  auto* model = static_cast<ModelALS*>(GetModel());
  // The type is checked before the ALS child arrays are read, because the static_cast above
  // verifies nothing.
  if (model == nullptr || model->GetType() != TAGREF_TYPE_MODEL_ALS) {
    algerr::DeclareMissing(kSrcInit, "ALS model");
    return nullptr;
  }
  Held<Vector> offset(VectorOfRecord(model->GetArray(ModelALS::kChildOffset)));
  Held<Vector> factor(VectorOfRecord(model->GetArray(ModelALS::kChildFactor)));
  Held<Matrix> profiles(MatrixOfRecord(model->GetArray(ModelALS::kChildProfiles)));
  if (!offset || !factor || !profiles) {
    algerr::DeclareMissing(kSrcInit, "The model's profiles and scaling vectors");
    return nullptr;
  }
  // Created only after all inputs are present, and no later step can fail, so no error path has to
  // delete it. The caller receives the raw pointer and owns the object.
  auto* pdt = new (std::nothrow) ALSPdt();
  if (pdt == nullptr) {
    err_Declare(kSrcInit, ERR_SEV_ERROR, ALGERR_STEP_FAILED, 1, ERR_PARAM_STRING, "new ALSPdt ()");
    return nullptr;
  }
  pdt->SetConstraints(model->NonNegativeAmounts(), model->UnimodalAmounts(),
                      static_cast<LONG>(model->GetClosureChoice()));
  // The scaling must be in place before PredictX, since SetX refuses any X while the vectors are
  // missing.
  pdt->SetScaling(static_cast<SCALING>(model->GetScalingChoice()), offset.get(), factor.get());
  pdt->SetProfiles(profiles.get());
  pdt->SetNumSources(static_cast<LONG>(model->GetNumSources()));
  return pdt;
}

// The short circuit matters: after a failed SetX, the predictor may still hold an earlier X, and
// Predict would answer for that one. X itself is scaled in place.
bool CCoALSPredict::PredictX(ALSPdt& pdt, Matrix* X) { return pdt.SetX(X) && pdt.Predict(); }

bool CCoALSPredict::Table(ALSPdt& pdt, LONG which, LONG best, Held<Matrix>& table) {
  if (best < 0) {
    err_Declare("CCoALSPredict::CheckNumSourcesOK", ERR_SEV_ERROR, kErrMustExceed, 2, ERR_PARAM_STRING,
                "Best number of sources", ERR_PARAM_INT, 0);
    return false;
  }
  // Zero keeps the stored count. A positive value is only recorded; unlike
  // CCoALS::GetResultMatrix, nothing is solved here.
  if (best > 0) pdt.SetNumSources(best);
  // True means that the selector is known; the table is still null if no prediction has been made.
  switch (which) {
    case alspredSourceAmounts: table.reset(pdt.GetAmounts()); return true;
    case alspredXResiduals: table.reset(pdt.GetResiduals()); return true;
    case alspredXReconstructed: table.reset(pdt.GetReconstructed()); return true;
    default:
      DeclareBadEnumValue("CCoALS GetResultMatrix Pred");
      return false;
  }
}
