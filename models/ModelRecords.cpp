// ModelRecords: the table of the models layer's record classes by type code,
// one line per class (the file reader makes models with the name "Unnamed").
#include "models/ModelRecords.h"

#include "foundation/RecordMakers.h"
#include "models/ModelALS.h"
#include "models/ModelCLS.h"
#include "models/ModelFBReg.h"
#include "models/ModelKNN.h"
#include "models/ModelLWR.h"
#include "models/ModelPCA.h"
#include "models/ModelSIMCA.h"
#include "models/ModelSMCR.h"
#include "models/TransformOptions.h"

namespace {

// A saved model holder is read back as the model it held (the regression
// holders as a model of their kind).
template <ULONG Kind>
TagRef* MakeRegressionOfKind(ULONG) {
  return new ModelFBReg(kModelUnnamed, Kind);
}

constexpr RecordKind kModelRecords[] = {
    {TAGREF_TYPE_TRANSFORM_OPTIONS, TAGREF_TYPE_TRANSFORM_OPTIONS, &MakeRecordOf<TransformOptions>},
    {TAGREF_TYPE_MODEL_ALS, TAGREF_TYPE_MODEL_ALS, &MakeRecordOf<ModelALS>},
    {TAGREF_TYPE_MODEL_SMCR, TAGREF_TYPE_MODEL_SMCR, &MakeRecordOf<ModelSMCR>},
    {TAGREF_TYPE_MODEL_CLS, TAGREF_TYPE_MODEL_CLS, &MakeRecordOf<ModelCLS>},
    {TAGREF_TYPE_MODEL_KNN, TAGREF_TYPE_MODEL_KNN, &MakeRecordOf<ModelKNN>},
    {TAGREF_TYPE_MODEL_PCA, TAGREF_TYPE_MODEL_PCA, &MakeRecordOf<ModelPCA>},
    {TAGREF_TYPE_MODEL_SIMCA, TAGREF_TYPE_MODEL_SIMCA, &MakeRecordOf<ModelSIMCA>},
    {TAGREF_TYPE_SIMCA_CLASS_MODEL, TAGREF_TYPE_SIMCA_CLASS_MODEL, &MakeRecordOf<SIMCAClassModel>},
    {TAGREF_TYPE_MODEL_FBREG, TAGREF_TYPE_MODEL_FBREG, &MakeRecordOf<ModelFBReg>},  // kind 0 until read
    {TAGREF_TYPE_FBREG_COMPONENT, TAGREF_TYPE_FBREG_COMPONENT, &MakeRecordOf<FBRegComponent>},
    {TAGREF_TYPE_MODEL_LWR, TAGREF_TYPE_MODEL_LWR, &MakeRecordOf<ModelLWR>},
    {TAGREF_TYPE_HOLDER_PLSDA, TAGREF_TYPE_HOLDER_PLSDA, &MakeRegressionOfKind<IDPLSDA>},
    {TAGREF_TYPE_HOLDER_PLS, TAGREF_TYPE_HOLDER_PLS, &MakeRegressionOfKind<IDPLS>},
    {TAGREF_TYPE_HOLDER_PCR, TAGREF_TYPE_HOLDER_PCR, &MakeRegressionOfKind<IDPCR>},
    {TAGREF_TYPE_HOLDER_ALS, TAGREF_TYPE_HOLDER_ALS, &MakeRecordOf<ModelALS>},
    {TAGREF_TYPE_HOLDER_SMCR, TAGREF_TYPE_HOLDER_SMCR, &MakeRecordOf<ModelSMCR>},
    {TAGREF_TYPE_HOLDER_CLS, TAGREF_TYPE_HOLDER_CLS, &MakeRecordOf<ModelCLS>},
    {TAGREF_TYPE_HOLDER_KNN, TAGREF_TYPE_HOLDER_KNN, &MakeRecordOf<ModelKNN>},
    {TAGREF_TYPE_HOLDER_PCA, TAGREF_TYPE_HOLDER_PCA, &MakeRecordOf<ModelPCA>},
    {TAGREF_TYPE_HOLDER_SIMCA, TAGREF_TYPE_HOLDER_SIMCA, &MakeRecordOf<ModelSIMCA>},
};

}  // namespace

bool RegisterModelRecords() {
  static const bool registered = RegisterRecordKinds(kModelRecords);
  return registered;
}
