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
#include "models/AlgorithmKinds.h"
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

// Keeps one tagged model record and the warehouse nodes made for model sets, and answers questions
// about the record as text. FetchModelFromDW sets m_pModel; GenInfoText requires it, builds one
// item as a string, and GenBSTRInfo turns that string into a BSTR. Items that differ between kinds
// of model go through the kReaders table, picked by the record's type code, while the others are
// read straight from ModelBase. The node list and the model tag are independent of each other;
// ReleaseModel is the place where both are cleared.
constexpr const char* kSrcFetch = "CoBaseModel::FetchModelFromDW";
constexpr const char* kSrcInfo = "CoBaseModel::GenBSTRInfo";
constexpr const char* kSrcBest = "CCoModel::GetBestSetting";
constexpr const char* kNotAvailable = "n/a";
// The largest setting of a CLS model: its five baseline choices.
constexpr ULONG kClsBestSettingMax = 5;

// Building a std::string from a null pointer is undefined, so the text getters of a model are
// passed through here. Only null becomes "n/a"; a text of length zero stays as it is.
std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(kNotAvailable); }

// A 64-bit decimal takes at most 20 characters with its sign, so 32 bytes hold it and the
// terminator.
std::string Format(const char* format, long long value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}
// Widening before formatting keeps large counts positive: 3000000000 prints as itself, not as a
// negative 32-bit number.
std::string Integer(ULONG value) { return Format("%lld", static_cast<long long>(value)); }
// The largest float printed with "%f" needs 39 digits, the point and 6 decimals, 46 characters in
// all, so a widened float fits the buffer. snprintf would cut a longer text rather than overrun.
std::string FloatText(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// ---- what each model record answers ----
//
// One line per model record: its sub-results (Ys, classes or sources), the
// best setting of one of them and the largest setting, their names, its
// per-class sample text, orthogonal-correction factors, probability and
// constraints. An empty place answers the default of a model that has no
// such thing (0, none, the plain sample count); a record without a line
// (none today) answers every default.

template <class Record>
Record* As(ModelBase* m) {
  // The cast is unchecked. It holds because the functions that use it are reached through the
  // kReaders line whose modelType equals the record's own type.
  return static_cast<Record*>(m);
}

// The best setting of a record with one setting per 1-based Y.
bool BestOfY(ModelBase* m, LONG index, ULONG* best) {
  auto* fbreg = As<ModelFBReg>(m);
  // A negative index turns into a very large unsigned number in the cast and so falls outside the
  // range 1 to the number of Ys.
  if (!ModelBase::CheckIndex(static_cast<ULONG>(index), 1, fbreg->GetNumYs(), kSrcBest)) return false;
  *best = fbreg->GetOptimalFactors(static_cast<ULONG>(index));
  return true;
}

// The best setting of a SIMCA class (1-based; 0 or less is its own error).
bool BestOfClass(ModelBase* m, LONG index, ULONG* best) {
  auto* simca = As<ModelSIMCA>(m);
  if (index <= 0) {
    err_Declare(kSrcBest, ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING, "The SIMCA class index must be > 0.");
    return false;
  }
  // The caller counts classes from 1 and the model from 0, hence the subtraction after the check:
  // with 3 classes, index 3 reads entry 2, and index 4 is refused.
  if (!ModelBase::CheckIndex(static_cast<ULONG>(index), 1, simca->GetClassCount(), kSrcBest)) return false;
  *best = simca->GetClassOptimalFactors(static_cast<ULONG>(index) - 1);
  return true;
}

// One line of the dispatch table. Any function pointer may be null, so call them through the
// helpers below, which test for null and supply the default. The table fills the fields by
// position, so a new field or a changed order must be carried through every line.
struct ModelReader {
  ULONG modelType;
  // Null answers a count of 0.
  ULONG (*subResults)(ModelBase* m);
  // Null counts as success with a best setting of 0, not as a refusal.
  bool (*best)(ModelBase* m, LONG index, ULONG* best);  // false with the refusal declared
  ULONG (*bestMax)(ModelBase* m);
  const char* (*subResultName)(ModelBase* m, LONG index);  // null where there is none
  const char* (*sampleText)(ModelBase* m);                 // null: the plain count
  ULONG (*oscFactors)(ModelBase* m);
  float (*probability)(ModelBase* m);
  const char* (*constraints)(ModelBase* m);
};

// The lambdas capture nothing, so they convert to plain function pointers and the table needs no
// set-up at run time. To support another model type, add a line here; the helpers and GenInfoText
// need no change for it.
constexpr ModelReader kReaders[] = {
    {TAGREF_TYPE_MODEL_PCA,
     nullptr,
     [](ModelBase* m, LONG, ULONG* best) {
       *best = As<ModelPCA>(m)->GetOptimalFactors();
       // The index is ignored because the record has a single best setting, so no index can be
       // refused here.
       return true;
     },
     [](ModelBase* m) { return m->GetFactorCount(); },
     nullptr,
     nullptr,
     nullptr,
     [](ModelBase* m) { return As<ModelPCA>(m)->GetProbability(); },
     nullptr},
    {TAGREF_TYPE_MODEL_KNN,
     [](ModelBase* m) { return As<ModelKNN>(m)->GetNumClasses(); },
     [](ModelBase* m, LONG, ULONG* best) {
       *best = As<ModelKNN>(m)->GetOptimalNeighbors();
       return true;
     },
     [](ModelBase* m) { return m->GetFactorCount(); },
     [](ModelBase* m, LONG i) { return As<ModelKNN>(m)->GetSubResultName(static_cast<ULONG>(i)); },
     [](ModelBase* m) { return As<ModelKNN>(m)->GetClassSampleText(); },
     nullptr,
     nullptr,
     nullptr},
    {TAGREF_TYPE_MODEL_SIMCA,
     [](ModelBase* m) { return As<ModelSIMCA>(m)->GetClassCount(); },
     &BestOfClass,
     [](ModelBase* m) { return m->GetFactorCount(); },
     [](ModelBase* m, LONG i) { return As<ModelSIMCA>(m)->GetSubResultName(static_cast<ULONG>(i)); },
     [](ModelBase* m) { return As<ModelSIMCA>(m)->GetClassSampleText(); },
     nullptr,
     [](ModelBase* m) { return As<ModelSIMCA>(m)->GetProbThreshold(); },
     nullptr},
    {TAGREF_TYPE_MODEL_FBREG,
     [](ModelBase* m) { return As<ModelFBReg>(m)->GetNumYs(); },
     &BestOfY,
     [](ModelBase* m) { return m->GetFactorCount(); },
     [](ModelBase* m, LONG i) { return As<ModelFBReg>(m)->GetSubResultName(static_cast<ULONG>(i)); },
     [](ModelBase* m) { return As<ModelFBReg>(m)->GetClassSampleText(); },
     [](ModelBase* m) { return As<ModelFBReg>(m)->GetOSCCount(); },
     [](ModelBase* m) { return As<ModelFBReg>(m)->GetProbability(); },
     nullptr},
    {TAGREF_TYPE_MODEL_CLS,
     [](ModelBase* m) { return As<ModelCLS>(m)->GetNumPures(); },
     // The model counts baselines from 0, its readers from 1.
     [](ModelBase* m, LONG, ULONG* best) {
       *best = As<ModelCLS>(m)->GetBaselineChoice() + 1;
       // Choice 0 is reported as 1 and choice 4 as 5, which is the maximum that kClsBestSettingMax
       // gives.
       return true;
     },
     [](ModelBase*) { return kClsBestSettingMax; },
     [](ModelBase* m, LONG i) { return As<ModelCLS>(m)->GetSubResultName(static_cast<ULONG>(i)); },
     nullptr,
     nullptr,
     [](ModelBase* m) { return As<ModelCLS>(m)->GetProbThreshold(); },
     nullptr},
    {TAGREF_TYPE_MODEL_SMCR,
     [](ModelBase* m) { return m->GetFactorCount(); },
     [](ModelBase* m, LONG, ULONG* best) {
       *best = As<ModelSMCR>(m)->GetOptimalSolution();
       // Two different counts meet in this line: sub-results are counted by factors, while the
       // best setting is a solution number bounded by the solution count.
       return true;
     },
     [](ModelBase* m) { return As<ModelSMCR>(m)->GetSolutionCount(); },
     [](ModelBase* m, LONG i) { return As<ModelSMCR>(m)->GetSubResultName(static_cast<ULONG>(i)); },
     nullptr,
     nullptr,
     nullptr,
     nullptr},
    {TAGREF_TYPE_MODEL_ALS,
     [](ModelBase* m) { return m->GetFactorCount(); },
     [](ModelBase* m, LONG, ULONG* best) {
       *best = As<ModelALS>(m)->GetNumSources();
       return true;
     },
     [](ModelBase* m) { return m->GetFactorCount(); },
     [](ModelBase* m, LONG i) { return As<ModelALS>(m)->GetSubResultName(static_cast<ULONG>(i)); },
     nullptr,
     nullptr,
     nullptr,
     [](ModelBase* m) { return As<ModelALS>(m)->GetConstraintsText(); }},
    {TAGREF_TYPE_MODEL_LWR,
     [](ModelBase*) { return ULONG{1}; },
     nullptr,
     nullptr,
     [](ModelBase* m, LONG i) { return i == 1 ? As<ModelLWR>(m)->GetYName() : nullptr; },
     nullptr,
     nullptr,
     nullptr,
     nullptr},
};

// The line of the model's record (a record without one answers every
// default).
const ModelReader& ReaderOf(ModelBase* m) {
  // Value initialisation leaves every pointer null, and static storage keeps the returned
  // reference valid after the function ends.
  static constexpr ModelReader kNone{};
  for (const ModelReader& r : kReaders)
    if (r.modelType == m->GetType()) return r;
  return kNone;
}

ULONG SubResultCount(ModelBase* m) {
  const ModelReader& r = ReaderOf(m);
  return r.subResults != nullptr ? r.subResults(m) : 0;
}

// The best setting of sub-result `index` (1-based where the kind has
// several); false with the refusal declared for a bad index.
bool BestSetting(ModelBase* m, LONG index, ULONG* best) {
  // The result is set to 0 before the reader runs, so a kind without a reader, such as LWR,
  // reports 0 and succeeds.
  const ModelReader& r = ReaderOf(m);
  *best = 0;
  return r.best == nullptr || r.best(m, index, best);
}

ULONG BestSettingMax(ModelBase* m) {
  const ModelReader& r = ReaderOf(m);
  return r.bestMax != nullptr ? r.bestMax(m) : 0;
}

// The name of sub-result `index` (null where the kind has none); the model
// declares a refused index.
const char* SubResultName(ModelBase* m, LONG index) {
  const ModelReader& r = ReaderOf(m);
  return r.subResultName != nullptr ? r.subResultName(m, index) : nullptr;
}

// The sample count text: the per-class text of the class models where they
// have one.
const char* SampleCountText(ModelBase* m) {
  const ModelReader& r = ReaderOf(m);
  // There are two ways to reach the plain count: the kind has no per-class reader, or the reader
  // returns null for this particular model.
  const char* text = r.sampleText != nullptr ? r.sampleText(m) : nullptr;
  return text != nullptr ? text : m->GetSampleCountText();
}

ULONG OSCFactorCount(ModelBase* m) {
  const ModelReader& r = ReaderOf(m);
  return r.oscFactors != nullptr ? r.oscFactors(m) : 0;
}

// A kind without a probability answers 0, which GenInfoText prints as "0.000000" and not as "n/a".
float Probability(ModelBase* m) {
  const ModelReader& r = ReaderOf(m);
  return r.probability != nullptr ? r.probability(m) : 0.0f;
}

const char* ConstraintsText(ModelBase* m) {
  const ModelReader& r = ReaderOf(m);
  return r.constraints != nullptr ? r.constraints(m) : nullptr;
}

}  // namespace

CoBaseModel::CoBaseModel() : m_pModel(nullptr), m_ulModelTag(0), m_ModelSetNode(0) {}

CoBaseModel::~CoBaseModel() { ReleaseModel(); }

// Room in the list is reserved before the warehouse is touched. If push_back could still throw
// after AddChild, the new node would exist without being remembered, and ReleaseModel would never
// remove it.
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
  // The tests run in order: Label is called only for a node that was really made. When labelling
  // fails the node id is already set, which is how the branch below knows that there is something
  // to remove.
  if (FAILED(dw->AddChild(0, keep ? 2 : 3, &node)) || node == 0 || FAILED(dw->Label(node, edttMODELSET))) {
    if (node != 0) dw->Remove(node);
    algerr::DeclareUnlessPending(kSource, DWERR_OPERATION_FAILED);
    return false;
  }
  m_madeNodes.push_back(node);  // room reserved above
  m_ModelSetNode = node;
  return true;
}

// The old model goes before anything can fail, so after a false result no model is attached, not
// the previous one.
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
  // A holder is opened whatever `inner` says; the flag only decides whether a bare model record is
  // accepted as well.
  if (algkinds::IsHolderType(record->GetType())) {
    model = static_cast<ModelHolder*>(record)->GetModel();
  } else if (!inner && algkinds::IsModelRecordType(record->GetType())) {
    model = record;
  }
  // The type is tested again because the content of a holder has not been checked yet. The cast to
  // ModelBase further down relies on this test.
  if (model == nullptr || !algkinds::IsModelRecordType(model->GetType())) {
    // An empty holder is reported as a missing model; a record or a holder's content of another
    // type is reported as a wrong object type.
    if (model == nullptr && algkinds::IsHolderType(record->GetType()))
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

// The current node becomes 0 and does not fall back to an older one. With nodes 5 and 9 made in
// that order, removing 9 leaves 5 in the list for ReleaseModel, while GetModelSetNode answers 0
// until the next CreateModelSetNode. A second call in between does nothing.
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
  // Asking first avoids creating a warehouse merely to remove a node from it.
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
  // The ids are forgotten even when the warehouse is gone, since they mean nothing without it. The
  // object can then be used again for another model.
  m_madeNodes.clear();
  m_ModelSetNode = 0;
}

// The text is built in a local string and moved to the caller as the last step, so a failing item
// leaves *text untouched.
bool CoBaseModel::GenInfoText(ModelItem item, LONG index, std::string* text) {
  if (!ModelClassExists()) return false;
  ModelBase* m = m_pModel;
  // The error state is remembered so that an error already pending on entry does not fail the
  // item; only a change while the item is read does.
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
      // The version is held in hundredths: 412 prints as "4.12".
      case miVersionFLOAT: out = FloatText("%.2f", m->GetModelVersion() * 0.01); break;
      case miXVarsTotalLONG: out = Integer(m->GetTotalXCount()); break;
      case miXVarsIncludedLONG: out = Integer(m->GetIncludedXCount()); break;
      case miNumberOfTransformMethodsLONG: out = Integer(m->GetTransformCount()); break;
      case miNumberOfSubResultsLONG: out = Integer(SubResultCount(m)); break;
      case miBestSettingLONG: {
        ULONG best = 0;
        // The refusal has already been declared by the reader, so nothing is added here.
        if (!BestSetting(m, index, &best)) return false;
        out = Integer(best);
        break;
      }
      case miTransformMethodDescBSTR: {
        // Transform methods accept index 0, unlike variable names, which start at 1. A negative
        // index is not passed on, because the cast would make it a huge number; it gives "n/a"
        // without an error.
        char* description = index >= 0 ? m->GenTransformDescription(static_cast<ULONG>(index)) : nullptr;
        out = Text(description);
        // The description is a heap string handed over to this method. Text has copied it by now,
        // so it can be freed.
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
      case miConstraintsDescBSTR: out = Text(ConstraintsText(m)); break;
      case miIncludedXVarMapBSTR: out = Text(m->GetIncludedXMap()); break;
      // An index below 1 gives "n/a" and still succeeds, whereas one that the model itself refuses
      // fails the item through the error check after the switch.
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
    // The strings built above can throw; the exception is turned into a declared error here so
    // that it does not reach the caller.
    err_DeclareCode(kSrcInfo, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
}

// Adds only the conversion to GenInfoText. The caller's pointer is written after the allocation
// has succeeded, so on false there is nothing to free.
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
