// ModelChecks: the fields of a model record read from a file checked against
// the file's size and the algorithm kinds, one table line per field.
#include "models/ModelChecks.h"

#include "foundation/TagRefTypes.h"
#include "models/AlgorithmKinds.h"
#include "models/ModelALS.h"
#include "models/ModelCLS.h"
#include "models/ModelFBReg.h"
#include "models/ModelHolder.h"
#include "models/ModelKNN.h"
#include "models/ModelLWR.h"
#include "models/ModelPCA.h"
#include "models/ModelSIMCA.h"
#include "models/ModelSMCR.h"

namespace models {
namespace {

// Bits of the file an X variable takes at least, and bytes a factor takes.
constexpr ULONGLONG kXVariablesPerByte = 8;
constexpr ULONGLONG kBytesPerFactor = 4;

// A stored word that reads negative as the signed word it is stored as.
bool Negative(ULONG word) { return static_cast<LONG>(word) < 0; }

// One count or choice of a record of `type` (0: of every model record).
struct CountField {
  ULONG type;
  const char* name;
  ULONG (*get)(ModelBase* m);
};

template <class Record>
Record* As(ModelBase* m) {
  return static_cast<Record*>(m);
}

constexpr CountField kCounts[] = {
    {0, "model version", [](ModelBase* m) { return m->GetModelVersion(); }},
    {0, "included X count", [](ModelBase* m) { return m->GetIncludedXCount(); }},
    {0, "factor count", [](ModelBase* m) { return m->GetFactorCount(); }},
    {0, "total X count", [](ModelBase* m) { return m->GetTotalXCount(); }},
    {0, "leave-out number", [](ModelBase* m) { return m->GetLeaveOut(); }},
    {0, "sample count", [](ModelBase* m) { return m->GetSampleCount(); }},
    {0, "transfer flag", [](ModelBase* m) { return m->GetCalTransferInfo(); }},
    {0, "scaling choice", [](ModelBase* m) { return m->GetScalingChoice(); }},
    {0, "validation choice", [](ModelBase* m) { return m->GetValidationChoice(); }},
    {TAGREF_TYPE_MODEL_PCA, "best number of factors", [](ModelBase* m) { return As<ModelPCA>(m)->GetOptimalFactors(); }},
    {TAGREF_TYPE_MODEL_KNN, "best number of neighbours",
     [](ModelBase* m) { return As<ModelKNN>(m)->GetOptimalNeighbors(); }},
    {TAGREF_TYPE_MODEL_SIMCA, "class count", [](ModelBase* m) { return As<ModelSIMCA>(m)->GetClassCount(); }},
    {TAGREF_TYPE_MODEL_SIMCA, "scope", [](ModelBase* m) { return As<ModelSIMCA>(m)->GetScope(); }},
    {TAGREF_TYPE_MODEL_FBREG, "number of Ys", [](ModelBase* m) { return As<ModelFBReg>(m)->GetNumYs(); }},
    {TAGREF_TYPE_MODEL_FBREG, "orthogonal correction factor count",
     [](ModelBase* m) { return As<ModelFBReg>(m)->GetOSCCount(); }},
    {TAGREF_TYPE_MODEL_CLS, "number of pure components", [](ModelBase* m) { return As<ModelCLS>(m)->GetNumPures(); }},
    {TAGREF_TYPE_MODEL_CLS, "baseline choice", [](ModelBase* m) { return As<ModelCLS>(m)->GetBaselineChoice(); }},
    {TAGREF_TYPE_MODEL_SMCR, "optimal solution", [](ModelBase* m) { return As<ModelSMCR>(m)->GetOptimalSolution(); }},
    {TAGREF_TYPE_MODEL_SMCR, "solution count", [](ModelBase* m) { return As<ModelSMCR>(m)->GetSolutionCount(); }},
    {TAGREF_TYPE_MODEL_ALS, "number of sources", [](ModelBase* m) { return As<ModelALS>(m)->GetNumSources(); }},
    {TAGREF_TYPE_MODEL_ALS, "closure choice", [](ModelBase* m) { return As<ModelALS>(m)->GetClosureChoice(); }},
    {TAGREF_TYPE_MODEL_LWR, "best number of factors", [](ModelBase* m) { return As<ModelLWR>(m)->GetBestNumFactors(); }},
    {TAGREF_TYPE_MODEL_LWR, "best number of neighbours",
     [](ModelBase* m) { return As<ModelLWR>(m)->GetBestNumNeighbors(); }},
    {TAGREF_TYPE_MODEL_LWR, "regression algorithm", [](ModelBase* m) { return As<ModelLWR>(m)->GetRegressionAlg(); }},
};

// The counts of the sub-records: each class model of SIMCA, each Y of a
// regression.
struct ClassField {
  const char* name;
  ULONG (*get)(const SIMCAClassModel* c);
};
constexpr ClassField kClassCounts[] = {
    {"maximum factors of a class", [](const SIMCAClassModel* c) { return c->GetMaxFactors(); }},
    {"variable count of a class", [](const SIMCAClassModel* c) { return c->GetNumVariables(); }},
    {"size of a class", [](const SIMCAClassModel* c) { return c->GetClassSize(); }},
    {"best number of factors of a class", [](const SIMCAClassModel* c) { return c->GetOptimalFactors(); }},
    {"further count of a class", [](const SIMCAClassModel* c) { return c->GetFurtherCount(); }},
};

// A kind that a record of the model's type holds (PLS, PCR and PLS-DA share
// one record; every other record holds exactly its own kind).
bool KindExists(ModelBase* m) {
  for (const algkinds::AlgorithmKind& k : algkinds::All()) {
    if (k.modelType == m->GetType() && k.kind == m->GetKind()) return true;
  }
  return false;
}

const char* SubRecordField(ModelBase* m) {
  if (m->GetType() == TAGREF_TYPE_MODEL_SIMCA) {
    auto* simca = As<ModelSIMCA>(m);
    // Without its class models a count is only a count (checked above).
    const ULONG held = simca->GetClassModel(0) != nullptr ? simca->GetClassCount() : 0;
    for (ULONG c = 0; c < held; ++c) {
      const SIMCAClassModel* cm = simca->GetClassModel(c);
      for (const ClassField& f : kClassCounts) {
        if (cm != nullptr && Negative(f.get(cm))) return f.name;
      }
    }
  }
  if (m->GetType() == TAGREF_TYPE_MODEL_FBREG) {
    auto* fbreg = As<ModelFBReg>(m);
    const ULONG held = fbreg->GetComponent(0) != nullptr ? fbreg->GetNumYs() : 0;
    for (ULONG y = 0; y < held; ++y) {
      const FBRegComponent* c = fbreg->GetComponent(y);
      if (c != nullptr && Negative(c->GetBestFactorCount())) return "best number of factors of a Y";
    }
  }
  return nullptr;
}

}  // namespace

const char* ContradictedField(TagRef* record, ULONGLONG fileBytes) {
  if (record == nullptr) return nullptr;
  if (algkinds::IsHolderType(record->GetType())) record = static_cast<ModelHolder*>(record)->GetModel();
  if (record == nullptr || !algkinds::IsModelRecordType(record->GetType())) return nullptr;
  auto* m = static_cast<ModelBase*>(record);
  if (!KindExists(m)) return "kind";
  for (const CountField& f : kCounts) {
    if ((f.type == 0 || f.type == m->GetType()) && Negative(f.get(m))) return f.name;
  }
  if (m->GetTotalXCount() > kXVariablesPerByte * fileBytes) return "total X count";
  if (m->GetFactorCount() > fileBytes / kBytesPerFactor) return "factor count";
  NMark* mark = m->GetXExclusionMark();
  if (mark != nullptr && m->GetTotalXCount() != 0 &&
      (mark->GetNumDims() != 1 || mark->GetHighMark(0) != m->GetTotalXCount()))
    return "total X count";
  if (m->GetType() == TAGREF_TYPE_MODEL_ALS) {
    // The writer stores each constraint as 0 or 1.
    if (As<ModelALS>(m)->m_bFlagOutOfRange != 0) return "constraint flag";
  }
  return SubRecordField(m);
}

}  // namespace models
