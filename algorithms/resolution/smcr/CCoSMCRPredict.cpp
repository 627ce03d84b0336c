// CCoSMCRPredict: the SMCR predictor: a CRESPdt from the bound model's
// normalised loadings and score bounds, and its result tables.
#include "algorithms/resolution/smcr/CCoSMCRPredict.h"

#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/ResultUtilities.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"
#include "foundation/TagRefTypes.h"
#include "models/ModelSMCR.h"

using numerics::Held;

namespace {
constexpr const char* kSrcInit = "CCoSMCRPredict::InitPredComputationalClass";
}  // namespace

const ResolutionPredictKind CCoSMCRPredict::kKind = {
    {CLSID_CoSMCRPredict, IID_IUSMCRPredict},
    "SMCR",
    TAGREF_TYPE_MODEL_SMCR,
    "CCoSMCRPredict::Initialize",
    "CCoSMCRPredict::PredictDW",
    "CCoSMCRPredict::Predict",
    "CCoSMCRPredict::EZPredict",
    "CCoSMCRPredict::GetResultMatrix",
    "CCoSMCRPredict::GetResultMatrixDC",
};

// Copies what prediction needs out of the bound model into a new CRESPdt, which the caller
// receives to own. Nothing is allocated for the predictor until all four arrays have been read and
// checked.
CRESPdt* CCoSMCRPredict::InitPredComputationalClass() {
  auto* model = static_cast<ModelSMCR*>(GetModel());
  // The tag test backs the unchecked cast above: no model, or one of another kind, is refused
  // before any of its arrays is read.
  if (model == nullptr || model->GetType() != TAGREF_TYPE_MODEL_SMCR) {
    algerr::DeclareMissing(kSrcInit, "SMCR model");
    return nullptr;
  }
  Held<Vector> offset(VectorOfRecord(model->GetArray(ModelSMCR::kChildOffset)));
  Held<Vector> factor(VectorOfRecord(model->GetArray(ModelSMCR::kChildFactor)));
  Held<Matrix> bounds(MatrixOfRecord(model->GetArray(ModelSMCR::kChildScoreBounds)));
  Held<Matrix> loadings(MatrixOfRecord(model->GetArray(ModelSMCR::kChildLoadings)));
  // The shapes matter later: GetSolutionPoints reads rows 1 to 4 of both bound columns, and the
  // amounts are worked out from two scores per sample, one for each loading column.
  if (!offset || !factor || !bounds || !loadings || bounds->GetCols() != 2 || bounds->GetRows() != 4 ||
      loadings->GetCols() != 2) {
    algerr::DeclareMissing(kSrcInit, "The model's normalised loadings and score bounds");
    return nullptr;
  }
  auto* pdt = new (std::nothrow) CRESPdt();
  if (pdt == nullptr) {
    err_Declare(kSrcInit, ERR_SEV_ERROR, ALGERR_STEP_FAILED, 1, ERR_PARAM_STRING, "new CRESPdt ()");
    return nullptr;
  }
  pdt->SetFactorCount(static_cast<LONG>(model->GetFactorCount()));
  // The model's solution is the starting choice; Table can replace it on request.
  pdt->SetSolution(static_cast<LONG>(model->GetOptimalSolution()));
  pdt->SetXOffset(offset.get());
  pdt->SetXFactor(factor.get());
  pdt->SetModelMatrix(bounds.get());
  pdt->SetLoadingsNormalized(loadings.get());
  return pdt;
}

bool CCoSMCRPredict::Table(CRESPdt& pdt, LONG which, LONG best, Held<Matrix>& table) {
  // A valid nonzero choice stays set in the predictor, so a later call with 0 uses it again.
  if (best != 0) {
    if (best < 1 || best > kCResSolutions) {
      err_Declare("CCoSMCRPredict::GetResultMatrix", ERR_SEV_ERROR, ALGERR_INVALID_OPTION, 1, ERR_PARAM_STRING,
                  "Best Solution");
      return false;
    }
    pdt.SetSolution(best);
  }
  // Only the amounts depend on the solution; the normalised scores are the same for all 21.
  switch (which) {
    case smcrpredScoresNormalized: table.reset(pdt.GetScoresNormalized()); return true;
    case smcrpredSourceAmounts: table.reset(pdt.GetSourceAmounts()); return true;
    default:
      DeclareBadEnumValue("CCoSMCR GetResultMatrix Pred");
      return false;
  }
}
