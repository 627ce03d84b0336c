// CoBaseModel: the attached model and the model-set nodes of the model
// objects, and the descriptive texts (ModelItem) of a model.
#include "algorithms/framework/CoBaseModel.h"

#include <cstdio>
#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/GlobalWarehouse.h"
#include "foundation/Assert.h"
#include "foundation/COMStringHelpers.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "foundation/TagRef.h"
#include "foundation/TagRefTypes.h"
#include "models/ModelALS.h"
#include "models/ModelBase.h"
#include "models/ModelCLS.h"
#include "models/ModelFBReg.h"
#include "models/ModelHolder.h"
#include "models/ModelKNN.h"
#include "models/ModelLWR.h"
#include "models/ModelPCA.h"
#include "models/ModelSIMCA.h"
#include "models/ModelSMCR.h"

namespace {

constexpr const char* kSrcFetch = "CoBaseModel::FetchModelFromDW";
constexpr const char* kSrcInfo = "CoBaseModel::GenBSTRInfo";
constexpr const char* kSrcBest = "CCoModel::GetBestSetting";
constexpr const char* kNotAvailable = "n/a";
// The largest setting of a CLS model: its five baseline choices.
constexpr ULONG kClsBestSettingMax = 5;

bool IsModelRecordType(ULONG type) {
  return (type >= TAGREF_TYPE_MODEL_ALS && type <= TAGREF_TYPE_MODEL_SIMCA) || type == TAGREF_TYPE_MODEL_FBREG ||
         type == TAGREF_TYPE_MODEL_LWR;
}
bool IsHolderType(ULONG type) {
  return type >= TAGREF_TYPE_MODEL_HOLDER_FIRST && type <= TAGREF_TYPE_MODEL_HOLDER_LAST;
}

std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(kNotAvailable); }

std::string Format(const char* format, long long value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}
std::string Integer(ULONG value) { return Format("%lld", static_cast<long long>(value)); }
std::string FloatText(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Number of sub-results (Ys, classes or sources) of a model.
ULONG SubResultCount(ModelBase* m) {
  switch (m->GetType()) {
    case TAGREF_TYPE_MODEL_KNN: return static_cast<ModelKNN*>(m)->GetNumClasses();
    case TAGREF_TYPE_MODEL_SIMCA: return static_cast<ModelSIMCA*>(m)->GetClassCount();
    case TAGREF_TYPE_MODEL_FBREG: return static_cast<ModelFBReg*>(m)->GetNumYs();
    case TAGREF_TYPE_MODEL_CLS: return static_cast<ModelCLS*>(m)->GetNumPures();
    case TAGREF_TYPE_MODEL_SMCR:
    case TAGREF_TYPE_MODEL_ALS: return m->GetFactorCount();
    case TAGREF_TYPE_MODEL_LWR: return 1;
    default: return 0;  // PCA has no sub-results
  }
}

// The best setting of sub-result `index` (1-based where the kind has
// several); false with the refusal declared for a bad index.
bool BestSetting(ModelBase* m, LONG index, ULONG* best) {
  switch (m->GetType()) {
    case TAGREF_TYPE_MODEL_PCA: *best = static_cast<ModelPCA*>(m)->GetOptimalFactors(); return true;
    case TAGREF_TYPE_MODEL_KNN: *best = static_cast<ModelKNN*>(m)->GetOptimalNeighbors(); return true;
    case TAGREF_TYPE_MODEL_SIMCA: {
      auto* simca = static_cast<ModelSIMCA*>(m);
      if (index <= 0) {
        err_Declare(kSrcBest, ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING,
                    "The SIMCA class index must be > 0.");
        return false;
      }
      if (!ModelBase::CheckIndex(static_cast<ULONG>(index), 1, simca->GetClassCount(), kSrcBest)) return false;
      *best = simca->GetClassOptimalFactors(static_cast<ULONG>(index) - 1);
      return true;
    }
    case TAGREF_TYPE_MODEL_FBREG: {
      auto* fbreg = static_cast<ModelFBReg*>(m);
      if (!ModelBase::CheckIndex(static_cast<ULONG>(index), 1, fbreg->GetNumYs(), kSrcBest)) return false;
      *best = fbreg->GetOptimalFactors(static_cast<ULONG>(index));
      return true;
    }
    case TAGREF_TYPE_MODEL_CLS: *best = static_cast<ModelCLS*>(m)->GetBaselineChoice() + 1; return true;
    case TAGREF_TYPE_MODEL_SMCR: *best = static_cast<ModelSMCR*>(m)->GetOptimalSolution(); return true;
    case TAGREF_TYPE_MODEL_ALS: *best = static_cast<ModelALS*>(m)->GetNumSources(); return true;
    default: *best = 0; return true;
  }
}

ULONG BestSettingMax(ModelBase* m) {
  switch (m->GetType()) {
    case TAGREF_TYPE_MODEL_PCA:
    case TAGREF_TYPE_MODEL_KNN:
    case TAGREF_TYPE_MODEL_SIMCA:
    case TAGREF_TYPE_MODEL_FBREG:
    case TAGREF_TYPE_MODEL_ALS: return m->GetFactorCount();
    case TAGREF_TYPE_MODEL_CLS: return kClsBestSettingMax;
    case TAGREF_TYPE_MODEL_SMCR: return static_cast<ModelSMCR*>(m)->GetSolutionCount();
    default: return 0;
  }
}

// The name of sub-result `index` (null where the kind has none); the model
// declares a refused index.
const char* SubResultName(ModelBase* m, LONG index) {
  const ULONG i = static_cast<ULONG>(index);
  switch (m->GetType()) {
    case TAGREF_TYPE_MODEL_KNN: return static_cast<ModelKNN*>(m)->GetSubResultName(i);
    case TAGREF_TYPE_MODEL_SIMCA: return static_cast<ModelSIMCA*>(m)->GetSubResultName(i);
    case TAGREF_TYPE_MODEL_FBREG: return static_cast<ModelFBReg*>(m)->GetSubResultName(i);
    case TAGREF_TYPE_MODEL_CLS: return static_cast<ModelCLS*>(m)->GetSubResultName(i);
    case TAGREF_TYPE_MODEL_SMCR: return static_cast<ModelSMCR*>(m)->GetSubResultName(i);
    case TAGREF_TYPE_MODEL_ALS: return static_cast<ModelALS*>(m)->GetSubResultName(i);
    case TAGREF_TYPE_MODEL_LWR: return index == 1 ? static_cast<ModelLWR*>(m)->GetYName() : nullptr;
    default: return nullptr;
  }
}

// The sample count text: the per-class text of the class models where they
// have one.
const char* SampleCountText(ModelBase* m) {
  const char* text = nullptr;
  switch (m->GetType()) {
    case TAGREF_TYPE_MODEL_KNN: text = static_cast<ModelKNN*>(m)->GetClassSampleText(); break;
    case TAGREF_TYPE_MODEL_SIMCA: text = static_cast<ModelSIMCA*>(m)->GetClassSampleText(); break;
    case TAGREF_TYPE_MODEL_FBREG: text = static_cast<ModelFBReg*>(m)->GetClassSampleText(); break;
    default: break;
  }
  return text != nullptr ? text : m->GetSampleCountText();
}

ULONG OSCFactorCount(ModelBase* m) {
  return m->GetType() == TAGREF_TYPE_MODEL_FBREG ? static_cast<ModelFBReg*>(m)->GetOSCCount() : 0;
}

float Probability(ModelBase* m) {
  switch (m->GetType()) {
    case TAGREF_TYPE_MODEL_PCA: return static_cast<ModelPCA*>(m)->GetProbability();
    case TAGREF_TYPE_MODEL_SIMCA: return static_cast<ModelSIMCA*>(m)->GetProbThreshold();
    case TAGREF_TYPE_MODEL_FBREG: return static_cast<ModelFBReg*>(m)->GetProbability();
    case TAGREF_TYPE_MODEL_CLS: return static_cast<ModelCLS*>(m)->GetProbThreshold();
    default: return 0.0f;
  }
}

}  // namespace

CoBaseModel::CoBaseModel() : m_pModel(nullptr), m_ulModelTag(0), m_ModelSetNode(0) {}

CoBaseModel::~CoBaseModel() { ReleaseModel(); }

bool CoBaseModel::CreateModelSetNode(bool keep) {
  static const char kSource[] = "CoBaseModel::CreateModelSetNode";
  IShareData* dw = GetGDW();
  if (dw == nullptr) return false;
  try {
    m_madeNodes.reserve(m_madeNodes.size() + 1);
  } catch (const std::bad_alloc&) {
    err_DeclareCode(kSource, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  if (FAILED(dw->AddChild(0, keep ? 2 : 3, &node)) || node == 0 || FAILED(dw->Label(node, edttMODELSET))) {
    if (node != 0) dw->Remove(node);
    algerr::DeclareUnlessPending(kSource, DWERR_OPERATION_FAILED);
    return false;
  }
  m_madeNodes.push_back(node);  // room reserved above
  m_ModelSetNode = node;
  return true;
}

bool CoBaseModel::FetchModelFromDW(EXTERN_DATA_WAREHOUSE_ID node, bool inner) {
  UnlockModel();
  IShareData* dw = GetGDW();
  if (dw == nullptr) return false;
  TagRef* record = nullptr;
  if (FAILED(dw->GetData(node, &record))) {
    algerr::DeclareUnlessPending(kSrcFetch, ALGERR_STEP_FAILED, "Storvik call GetData");
    return false;
  }
  if (record == nullptr) {
    err_Declare(kSrcFetch, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "Model");
    return false;
  }
  TagRef* model = nullptr;
  if (IsHolderType(record->GetType())) {
    model = static_cast<ModelHolder*>(record)->GetModel();
  } else if (!inner && IsModelRecordType(record->GetType())) {
    model = record;
  }
  if (model == nullptr || !IsModelRecordType(model->GetType())) {
    if (model == nullptr && IsHolderType(record->GetType()))
      err_Declare(kSrcFetch, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "Model");
    else
      err_DeclareCode(kSrcFetch, ALGERR_WRONG_OBJECT_TYPE);
    return false;
  }
  return TagRefAssign(&m_pModel, &m_ulModelTag, static_cast<ModelBase*>(model));
}

bool CoBaseModel::ModelClassExists() const {
  if (m_pModel != nullptr) return true;
  err_Declare("CoBaseModel::ModelClassExists", ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING,
              "The model");
  return false;
}

void CoBaseModel::UnlockModel() { TagRefAssign(&m_pModel, &m_ulModelTag, static_cast<ModelBase*>(nullptr)); }

void CoBaseModel::RemoveCurrentModelSetNode() {
  if (m_ModelSetNode == 0) return;
  const EXTERN_DATA_WAREHOUSE_ID node = m_ModelSetNode;
  m_ModelSetNode = 0;
  for (auto it = m_madeNodes.begin(); it != m_madeNodes.end(); ++it) {
    if (*it == node) {
      m_madeNodes.erase(it);
      break;
    }
  }
  if (HasGlobalDW()) GetGlobalDW()->Remove(node);
}

void CoBaseModel::ReleaseModel() {
  UnlockModel();
  // Nodes exist only in a warehouse that is still cached; never create one
  // here.
  if (!m_madeNodes.empty() && HasGlobalDW()) {
    IShareData* dw = GetGlobalDW();
    // Newest first: a node never outlives one made after it.
    for (auto it = m_madeNodes.rbegin(); it != m_madeNodes.rend(); ++it) dw->Remove(*it);
  }
  m_madeNodes.clear();
  m_ModelSetNode = 0;
}

bool CoBaseModel::GenInfoText(ModelItem item, LONG index, std::string* text) {
  if (!ModelClassExists()) return false;
  ModelBase* m = m_pModel;
  void* const pendingBefore = err_IsError();
  try {
    std::string out;
    switch (item) {
      case miAlgNameBSTR: out = Text(m->GetAlgorithmName()); break;
      case miCreationDateBSTR: out = Text(m->GetCreationDate()); break;
      case miDataSourceFileBSTR: out = Text(m->GetSourceFile()); break;
      case miExclusionSetBSTR: out = Text(m->GetExclusionSet()); break;
      case miAuthorizationIdBSTR: out = Text(m->GetUserID()); break;
      case miAuthorizationSourceBSTR: out = Text(m->GetIDSource()); break;
      case miCreationLoginBSTR: out = Text(m->GetWindowsLogin()); break;
      case miPreprocessingBSTR: out = Text(m->GetPreprocessingText()); break;
      case miModelNameBSTR: out = Text(m->GetName()); break;
      case miValidationTypeBSTR: out = Text(m->GetValidationText()); break;
      case miVersionFLOAT: out = FloatText("%.2f", m->GetModelVersion() * 0.01); break;
      case miXVarsTotalLONG: out = Integer(m->GetTotalXCount()); break;
      case miXVarsIncludedLONG: out = Integer(m->GetIncludedXCount()); break;
      case miNumberOfTransformMethodsLONG: out = Integer(m->GetTransformCount()); break;
      case miNumberOfSubResultsLONG: out = Integer(SubResultCount(m)); break;
      case miBestSettingLONG: {
        ULONG best = 0;
        if (!BestSetting(m, index, &best)) return false;
        out = Integer(best);
        break;
      }
      case miTransformMethodDescBSTR: {
        char* description = index >= 0 ? m->GenTransformDescription(static_cast<ULONG>(index)) : nullptr;
        out = Text(description);
        if (description != nullptr) i_free(description);
        break;
      }
      case miSubResultNameBSTR: out = Text(SubResultName(m, index)); break;
      case miBestSettingMaxLONG: out = Integer(BestSettingMax(m)); break;
      case miClassVarNameBSTR: out = Text(m->GetClassVarName()); break;
      case miFirstXVarNameBSTR: out = Text(m->GetFirstXName()); break;
      case miLastXVarNameBSTR: out = Text(m->GetLastXName()); break;
      case miSampleCountBSTR: out = Text(SampleCountText(m)); break;
      case miNumberOfOSCFactorsLONG: out = Integer(OSCFactorCount(m)); break;
      case miProbabilityFLOAT: out = FloatText("%f", Probability(m)); break;
      case miConstraintsDescBSTR:
        out = Text(m->GetType() == TAGREF_TYPE_MODEL_ALS ? static_cast<ModelALS*>(m)->GetConstraintsText() : nullptr);
        break;
      case miIncludedXVarMapBSTR: out = Text(m->GetIncludedXMap()); break;
      case miXVarNameBSTR: out = Text(index >= 1 ? m->GetXName(static_cast<ULONG>(index)) : nullptr); break;
      case miAlignAnchorCountLONG: out = Integer(m->GetAnchorCount()); break;
      default:
        err_Declare(kSrcInfo, ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING,
                    "Unhandled ModelItem case in GenBSTRInfo.");
        return false;
    }
    // A refusal that the model declared on the way (an index out of range)
    // fails the item.
    if (err_IsError() != pendingBefore) return false;
    *text = std::move(out);
    return true;
  } catch (const std::bad_alloc&) {
    err_DeclareCode(kSrcInfo, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
}

bool CoBaseModel::GenBSTRInfo(ModelItem item, LONG index, BSTR* text) {
  VM_ASSERT(text != nullptr);
  std::string out;
  if (!GenInfoText(item, index, &out)) return false;
  BSTR b = GenBSTRFromCharPtr(out.c_str());
  if (b == nullptr) {
    err_DeclareCode(kSrcInfo, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  *text = b;
  return true;
}
