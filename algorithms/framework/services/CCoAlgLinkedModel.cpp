// CCoAlgLinkedModel: the model of a finished run taken into a model set of
// its own, kept in step with the run's best settings, described and saved.
#include "algorithms/framework/services/CCoAlgLinkedModel.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <type_traits>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "foundation/Assert.h"
#include "foundation/ComBoundary.h"
#include "foundation/ErrorStack.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "foundation/TagRefTypes.h"
// The run interfaces that the ALG_RUN lines of the kinds table name.
#include "interfaces/IDoALS.h"
#include "interfaces/IDoCLS.h"
#include "interfaces/IDoKNN.h"
#include "interfaces/IDoPCA.h"
#include "interfaces/IDoPCR.h"
#include "interfaces/IDoPLS.h"
#include "interfaces/IDoSIMCA.h"
#include "interfaces/IDoSMCR.h"
#include "interfaces/IPLSDA.h"
#include "models/AlgorithmKinds.h"
#include "models/ModelALS.h"
#include "models/ModelBase.h"
#include "models/ModelCLS.h"
#include "models/ModelFBReg.h"
#include "models/ModelHolder.h"
#include "models/ModelKNN.h"
#include "models/ModelPCA.h"
#include "models/ModelSIMCA.h"
#include "models/ModelSMCR.h"
#include "platwin/oleauto.h"

namespace {

using algerr::DeclareMissing;
using algerr::DeclareText;
using algerr::GuardedCall;
using algerr::kGuard;

constexpr boundary::AutomationEdge kEdge{CLSID_CoAlgLinkedModel, IID_IAlgLinkedModel};
constexpr const char* kSrcMove = "CCoAlgLinkedModel::MoveModel";
constexpr const char* kSrcPrepare = "CCoAlgLinkedModel::PrepareForSave";
constexpr const char* kSrcUpdate = "CCoAlgLinkedModel::Update";
constexpr const char* kSrcCreate = "CCoAlgLinkedModel::Create";
constexpr const char* kSrcSave = "CCoAlgLinkedModel::SaveToFile";
// Flags of the nodes the move makes: kept in saved files, no notification.
constexpr LONG kMovedNodeFlags = edwfSTOP_NOTIFY;

// The float elements of a one-dimensional VT_R4 array (as the run objects'
// per-Y getters hand them out); false when the array is none of that.
bool FloatsOf(SAFEARRAY* sa, std::vector<float>* out) {
  if (sa == nullptr || SafeArrayGetDim(sa) != 1 || SafeArrayGetElemsize(sa) != sizeof(float)) return false;
  VARTYPE vt = VT_EMPTY;
  if (SUCCEEDED(SafeArrayGetVartype(sa, &vt)) && vt != VT_R4) return false;
  LONG low = 0, high = -1;
  if (FAILED(SafeArrayGetLBound(sa, 1, &low)) || FAILED(SafeArrayGetUBound(sa, 1, &high))) return false;
  const LONG count = high >= low ? high - low + 1 : 0;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(sa, &data))) return false;
  try {
    const auto* values = static_cast<const float*>(data);
    out->assign(values, values + count);
  } catch (const std::bad_alloc&) {
    SafeArrayUnaccessData(sa);
    return false;
  }
  SafeArrayUnaccessData(sa);
  return true;
}

// Names "xvar1" .. "xvar<count>" as a new (untagged) name list, or null.
NStringChar* NumberedXNames(ULONG count) {
  auto* names = new NStringChar(1, count);
  if (names == nullptr) return nullptr;
  char text[32];
  for (ULONG i = 0; i < count; ++i) {
    std::snprintf(text, sizeof text, "xvar%i", static_cast<int>(i + 1));
    if (!names->Set(text, i)) {
      names->DeleteIfUntagged();
      return nullptr;
    }
  }
  return names;
}

// ---- the run road of each kind ----
//
// A model linked to its run reads the run's current best settings through
// the run interface its line of the kinds table names (ALG_RUN(interface,
// getter, how)): the getter answers an array of floats (one per Y or
// class) or one number, and `how` writes them into the model.

// What a read of the run gave.
enum class Read { kDone, kNoInterface, kCallFailed, kNotFloats };

// Calls `Getter` of the run's `Run` interface; the values go to *best.
template <class Run, const IID* Iid, auto Getter>
Read ReadBest(IUnknown* run, std::vector<float>* best) {
  Run* itf = nullptr;
  if (FAILED(run->QueryInterface(*Iid, reinterpret_cast<void**>(&itf))) || itf == nullptr) return Read::kNoInterface;
  Read result = Read::kDone;
  if constexpr (std::is_invocable_v<decltype(Getter), Run*, SAFEARRAY**>) {
    SAFEARRAY* sa = nullptr;
    const HRESULT hr = (itf->*Getter)(&sa);
    if (FAILED(hr))
      result = Read::kCallFailed;
    else if (!FloatsOf(sa, best))
      result = Read::kNotFloats;
    if (sa != nullptr) SafeArrayDestroy(sa);
  } else {
    LONG value = 0;
    if (FAILED((itf->*Getter)(&value)))
      result = Read::kCallFailed;
    else
      best->assign(1, static_cast<float>(value));
  }
  itf->Release();
  return result;
}

// How the values read are written into the model, each for one model
// record (checked against the kinds' lines below).
enum class Write { PerY, Factors, Baseline, Solution, Profiles, Neighbours, Classes };
constexpr ULONG kWriteRecord[] = {TAGREF_TYPE_MODEL_FBREG, TAGREF_TYPE_MODEL_PCA, TAGREF_TYPE_MODEL_CLS,
                                  TAGREF_TYPE_MODEL_SMCR,  TAGREF_TYPE_MODEL_ALS, TAGREF_TYPE_MODEL_KNN,
                                  TAGREF_TYPE_MODEL_SIMCA};

// A whole count from a value read (truncated; below 0 counts as 0).
ULONG Count(float value) {
  const float whole = std::trunc(value);
  return whole > 0.0f && whole < 4294967295.0f ? static_cast<ULONG>(whole) : 0;
}

// The one count of a run's single best setting; false (declared) when the
// run gave another number of values.
bool OneCount(const std::vector<float>& best, ULONG* count) {
  if (best.size() != 1) {
    DeclareText(kSrcUpdate, "The alg run's best setting is not one number.");
    return false;
  }
  *count = Count(best[0]);
  return true;
}

bool WritePerY(const std::vector<float>& best, ModelBase* model, IUnknown*) {
  return CCoAlgLinkedModel::UpdateBestSettingsForYs(best, static_cast<ModelFBReg*>(model));
}
bool WriteFactors(const std::vector<float>& best, ModelBase* model, IUnknown*) {
  ULONG factors = 0;
  if (!OneCount(best, &factors)) return false;
  static_cast<ModelPCA*>(model)->SetOptimalFactors(factors);
  return true;
}
// The run counts baselines from 1, the model from 0.
bool WriteBaseline(const std::vector<float>& best, ModelBase* model, IUnknown*) {
  ULONG baseline = 0;
  if (!OneCount(best, &baseline)) return false;
  static_cast<ModelCLS*>(model)->SetBaselineChoice(baseline > 0 ? baseline - 1 : 0);
  return true;
}
bool WriteSolution(const std::vector<float>& best, ModelBase* model, IUnknown*) {
  ULONG solution = 0;
  if (!OneCount(best, &solution)) return false;
  static_cast<ModelSMCR*>(model)->SetOptimalSolution(solution);
  return true;
}
// The run's current number of sources k and the m by k profiles of its
// solution (the first k columns of its m by K profile table).
bool WriteProfiles(const std::vector<float>& best, ModelBase* model, IUnknown* run) {
  ULONG k = 0;
  if (!OneCount(best, &k)) return false;
  IDoALS* als = nullptr;
  if (FAILED(run->QueryInterface(IID_IDoALS, reinterpret_cast<void**>(&als))) || als == nullptr) {
    DeclareMissing(kSrcUpdate, "The alg run interface");
    return false;
  }
  SAFEARRAY* sa = nullptr;
  LONG cols = 0, rows = 0;
  std::vector<float> table;
  const bool read = SUCCEEDED(als->GetResultMatrix(alsSourceProfiles, 0, &cols, &rows, &sa)) && FloatsOf(sa, &table);
  if (sa != nullptr) SafeArrayDestroy(sa);
  als->Release();
  if (!read || k == 0 || cols < static_cast<LONG>(k) || rows <= 0 ||
      table.size() != static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows)) {
    algerr::DeclareUnlessPending(kSrcUpdate, ALGERR_STEP_FAILED, "GetResultMatrix");
    return false;
  }
  auto* profiles = new NVectorFloat(2, k, static_cast<ULONG>(rows));
  for (ULONG c = 0; c < k; ++c)
    for (ULONG r = 0; r < static_cast<ULONG>(rows); ++r) profiles->Set(table[c * rows + r], c, r);
  auto* alsModel = static_cast<ModelALS*>(model);
  if (!alsModel->SetSourceProfiles(profiles)) {
    profiles->DeleteIfUntagged();
    err_DeclareCode(kSrcUpdate, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  alsModel->SetNumSources(k);
  return true;
}
// The run's current K; a model without its training X also gets the run's
// X (m by n: variables in dimension 0, samples in dimension 1), which its
// predictions measure new samples against.
bool WriteNeighbours(const std::vector<float>& best, ModelBase* model, IUnknown* run) {
  ULONG k = 0;
  if (!OneCount(best, &k)) return false;
  auto* knnModel = static_cast<ModelKNN*>(model);
  knnModel->SetOptimalNeighbors(k);
  if (knnModel->GetArray(ModelKNN::kChildAlgRunX) != nullptr) return true;
  IDoKNN* knn = nullptr;
  if (FAILED(run->QueryInterface(IID_IDoKNN, reinterpret_cast<void**>(&knn))) || knn == nullptr) {
    DeclareMissing(kSrcUpdate, "The alg run interface");
    return false;
  }
  SAFEARRAY* sa = nullptr;
  LONG cols = 0, rows = 0;
  std::vector<float> table;
  const bool read = SUCCEEDED(knn->GetResultMatrix(knnAlgRunX, 0, &cols, &rows, &sa)) && FloatsOf(sa, &table);
  if (sa != nullptr) SafeArrayDestroy(sa);
  knn->Release();
  if (!read || cols <= 0 || rows <= 0 ||
      table.size() != static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows)) {
    algerr::DeclareUnlessPending(kSrcUpdate, ALGERR_STEP_FAILED, "GetResultMatrix");
    return false;
  }
  auto* X = new NVectorFloat(2, static_cast<ULONG>(cols), static_cast<ULONG>(rows));
  for (ULONG c = 0; c < static_cast<ULONG>(cols); ++c)
    for (ULONG r = 0; r < static_cast<ULONG>(rows); ++r) X->Set(table[c * rows + r], c, r);
  if (!knnModel->SetAlgRunX(X)) {
    X->DeleteIfUntagged();
    err_DeclareCode(kSrcUpdate, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  return true;
}
// The factor count of every class; a count of another length still
// updates the classes it covers.
bool WriteClasses(const std::vector<float>& best, ModelBase* model, IUnknown*) {
  auto* simca = static_cast<ModelSIMCA*>(model);
  const ULONG classes = simca->GetClassCount();
  for (ULONG c = 0; c < classes && c < best.size(); ++c) {
    SIMCAClassModel* m = simca->GetClassModel(c);
    if (m != nullptr)
      m->SetSettings(m->GetMaxFactors(), m->GetClassValue(), m->GetClassSize(), m->GetNumVariables(),
                     m->GetFurtherCount(), Count(best[c]), m->GetTotalVariance(), m->GetFlag1(), m->GetFlag2());
  }
  if (best.size() == classes) return true;
  DeclareText(kSrcUpdate, "Model and AlgRun disagree about the number of classes");
  return false;
}
using Writer = bool (*)(const std::vector<float>&, ModelBase*, IUnknown*);
constexpr Writer kWriters[] = {&WritePerY,     &WriteFactors,  &WriteBaseline,   &WriteSolution,
                               &WriteProfiles, &WriteNeighbours, &WriteClasses};
static_assert(std::size(kWriters) == std::size(kWriteRecord));

// The run road of one kind: none while its run class is not built.
struct RunRoad {
  Read (*read)(IUnknown* run, std::vector<float>* best) = nullptr;
  const char* getter = nullptr;
  Write write = Write::PerY;
};
struct KindRoad {
  ULONG kind;
  ULONG modelType;
  RunRoad road;
};

#define ALG_RUN(Interface, Getter, How) \
  RunRoad{&ReadBest<Interface, &IID_##Interface, &Interface::Getter>, #Getter, Write::How}
#define ALG_RUN_NONE \
  RunRoad {}
#define ALG_KIND(Id, name, kind, record, holder, options, saving, classModel, transfer, run) {kind, record, run},
constexpr KindRoad kRoads[] = {
#include "models/AlgorithmKinds.def"
};
#undef ALG_KIND
#undef ALG_RUN_NONE
#undef ALG_RUN

// Every road writes into the model record of its kind. A built road is
// known by its getter's name: whether a function's address is null is no
// constant expression for g++ under the sanitizers.
constexpr bool RoadsFitTheirRecords() {
  for (const KindRoad& k : kRoads)
    if (k.road.getter != nullptr && kWriteRecord[static_cast<std::size_t>(k.road.write)] != k.modelType) return false;
  return true;
}
static_assert(RoadsFitTheirRecords(), "a run road writes into a model record of another kind");

const RunRoad* RoadOf(ULONG kind) {
  for (const KindRoad& k : kRoads)
    if (k.kind == kind) return k.road.read != nullptr ? &k.road : nullptr;
  return nullptr;
}

}  // namespace

CCoAlgLinkedModel::CCoAlgLinkedModel() : m_pRun(nullptr) {}

CCoAlgLinkedModel::~CCoAlgLinkedModel() {
  ReleaseRun();
  ReleaseModel();
}

void CCoAlgLinkedModel::ReleaseRun() {
  IUnknown* run = m_pRun;
  m_pRun = nullptr;
  if (run != nullptr) run->Release();
}

void CCoAlgLinkedModel::ResetAfterFailedCreate(IUnknown* run, ModelBase* model, EXTERN_DATA_WAREHOUSE_ID set) {
  if (GetModelSetNode() != set) RemoveCurrentModelSetNode();
  m_ModelSetNode = set;
  ReleaseRun();
  m_pRun = run;
  if (model != nullptr)
    TagRefAssign(&m_pModel, &m_ulModelTag, model);
  else
    UnlockModel();
}

// ---- checks --------------------------------------------------------------------------------

bool CCoAlgLinkedModel::TypeIsOK(ULONG type) {
  if (algkinds::IsHolderType(type)) return true;
  DeclareText("CCoAlgLinkedModel::TypeIsOK", "Improper VMXTR_TYPE_ALGLINKEDMODEL value");
  return false;
}

EXTERN_DATA_WAREHOUSE_ID CCoAlgLinkedModel::FindHolderNode(IShareData* dw, EXTERN_DATA_WAREHOUSE_ID parent,
                                                           const char* source, TagRef** holder) {
  *holder = nullptr;
  EXTERN_DATA_WAREHOUSE_ID child = 0;
  dw->FindChild(edttMODEL, parent, &child);
  if (child == 0) {
    // A node the warehouse refuses has declared why already.
    algerr::DeclareUnlessPending(source, ERR_CODE_GENERAL, "No alg-linked model node found.");
    return 0;
  }
  TagRef* record = nullptr;
  dw->GetData(child, &record);
  if (record == nullptr) {
    DeclareMissing(source, "The TagRef data");
    return 0;
  }
  if (!TypeIsOK(record->GetType())) return 0;
  *holder = record;
  return child;
}

// ---- Create --------------------------------------------------------------------------------

EXTERN_DATA_WAREHOUSE_ID CCoAlgLinkedModel::MoveModel(EXTERN_DATA_WAREHOUSE_ID node,
                                                      EXTERN_DATA_WAREHOUSE_ID* oldModel) {
  *oldModel = 0;
  IShareData* dw = GetGDW();
  if (dw == nullptr) return 0;
  TagRef* record = nullptr;
  const EXTERN_DATA_WAREHOUSE_ID old = FindHolderNode(dw, node, kSrcMove, &record);
  if (old == 0) return 0;
  auto* holder = static_cast<ModelHolder*>(record);
  IUnknown* run = holder->GetInterface();
  if (run == nullptr) {
    DeclareMissing(kSrcMove, "The alg run interface");
    return 0;
  }
  // The object's own reference on the run, given back once (ReleaseRun).
  run->AddRef();
  ReleaseRun();
  m_pRun = run;

  if (!CreateModelSetNode(true)) return 0;
  EXTERN_DATA_WAREHOUSE_ID moved = 0;
  dw->AddChild(GetModelSetNode(), kMovedNodeFlags, &moved);
  // The holder now sits on both nodes (each node holds its own tag); the
  // run's node lets it go only when the caller removes it.
  if (moved == 0 || FAILED(dw->Index(moved, 0)) || FAILED(dw->Label(moved, edttMODEL)) ||
      FAILED(dw->SetData(moved, holder))) {
    algerr::DeclareUnlessPending(kSrcMove, DWERR_OPERATION_FAILED);
    return 0;
  }
  *oldModel = old;
  return moved;
}

bool CCoAlgLinkedModel::DoCreate(EXTERN_DATA_WAREHOUSE_ID node, ALGO_ID* algorithm, LONG* handle) {
  *algorithm = NO_ALGO;
  *handle = 0;
  // A linked model made before stays alive through the call, for a failed
  // Create to give it back as it was.
  IUnknown* const previousRun = m_pRun;
  if (previousRun != nullptr) previousRun->AddRef();
  TagLock previousModel(GetModel());
  const EXTERN_DATA_WAREHOUSE_ID previousSet = GetModelSetNode();
  EXTERN_DATA_WAREHOUSE_ID old = 0;
  const EXTERN_DATA_WAREHOUSE_ID moved = MoveModel(node, &old);
  bool ok = moved != 0 && FetchModelFromDW(moved, true);
  if (ok && !Update()) {
    DeclareText(kSrcCreate, "Update failed");
    ok = false;
  }
  if (ok) {
    GetModel()->SetLinked(true);
    // Only now the run's MODEL child goes (its tag on the holder with it).
    IShareData* dw = GetGDW();
    VM_ASSERT(dw != nullptr && old != 0);
    if (FAILED(dw->Remove(old))) {
      algerr::DeclareUnlessPending(kSrcCreate, DWERR_OPERATION_FAILED);
      GetModel()->SetLinked(false);
      ok = false;
    }
  }
  if (!ok) {
    // The new model set goes with its node; the run keeps its model.
    ResetAfterFailedCreate(previousRun, previousModel.As<ModelBase>(), previousSet);
    return false;
  }
  if (previousRun != nullptr) previousRun->Release();
  *algorithm = static_cast<ALGO_ID>(GetModel()->GetKind());
  *handle = static_cast<LONG>(moved);
  return true;
}

HRESULT STDMETHODCALLTYPE CCoAlgLinkedModel::Create(LONG dwhAlgRunOptsAsLong, ALGO_ID* peAlgID, LONG* pModelID) {
  return GuardedCall(kEdge, kSrcCreate, [&] {
    boundary::Store(peAlgID, NO_ALGO);
    boundary::Store(pModelID, 0);
    return kGuard.Need(peAlgID, kSrcCreate, "peAlgID") && kGuard.Need(pModelID, kSrcCreate, "pModelID") &&
           DoCreate(static_cast<EXTERN_DATA_WAREHOUSE_ID>(dwhAlgRunOptsAsLong), peAlgID, pModelID);
  });
}

// ---- Update --------------------------------------------------------------------------------

bool CCoAlgLinkedModel::UpdateBestSettingsForYs(const std::vector<float>& best, ModelFBReg* model) {
  VM_ASSERT(model != nullptr);
  const ULONG numYs = model->GetNumYs();
  bool ok = true;
  if (best.size() != numYs) {
    DeclareText("CCoAlgLinkedModel::UpdateBestSettingsForYs", "Model and AlgRun disagree about NumYs");
    ok = false;
  }
  // Every Y the array covers; the others keep their setting.
  for (ULONG y = 1; y <= numYs && y <= best.size(); ++y) model->SetBestFactorCount(y, Count(best[y - 1]));
  return ok;
}

bool CCoAlgLinkedModel::UpdateFromRun(ModelBase* model) {
  // The road of the model's kind, for a model that is the record of its kind.
  const algkinds::AlgorithmKind* kind = algkinds::ByKind(model->GetKind());
  const RunRoad* road = kind != nullptr && kind->modelType == model->GetType() ? RoadOf(kind->kind) : nullptr;
  if (road == nullptr) {
    // The runs of the other algorithms come with their run objects.
    char text[96];
    std::snprintf(text, sizeof text, "No update of a %s model from its run.",
                  ModelBase::AlgorithmName(model->GetKind()));
    DeclareText(kSrcUpdate, text);
    return false;
  }
  std::vector<float> best;
  const Read read = road->read(m_pRun, &best);
  if (read == Read::kDone) return kWriters[static_cast<std::size_t>(road->write)](best, model, m_pRun);
  if (read == Read::kNoInterface)
    DeclareMissing(kSrcUpdate, "The alg run interface");
  else if (read == Read::kCallFailed)
    algerr::DeclareUnlessPending(kSrcUpdate, ALGERR_STEP_FAILED, road->getter);
  else
    DeclareText(kSrcUpdate, "The alg run's best settings are not a float array.");
  return false;
}

bool CCoAlgLinkedModel::Update() {
  if (!ModelClassExists()) return false;
  ModelBase* model = GetModel();
  if (model->GetTotalXCount() != 0 && model->GetXNames() == nullptr) {
    NStringChar* names = NumberedXNames(model->GetTotalXCount());
    if (names == nullptr || !model->SetXNames(names)) {
      if (names != nullptr) names->DeleteIfUntagged();
      err_DeclareCode(kSrcUpdate, ERR_CODE_HEAP_ALLOCATION);
      return false;
    }
  }
  if (m_pRun == nullptr) {
    DeclareMissing(kSrcUpdate, "The alg run interface");
    return false;
  }
  return UpdateFromRun(model);
}

// ---- SaveToFile ----------------------------------------------------------------------------

bool CCoAlgLinkedModel::PrepareForSave() {
  IShareData* dw = GetGDW();
  if (dw == nullptr) return false;
  TagRef* holder = nullptr;
  if (FindHolderNode(dw, GetModelSetNode(), kSrcPrepare, &holder) == 0) return false;
  if (!Update()) {
    DeclareText(kSrcPrepare, "Update failed");
    return false;
  }
  return true;
}

bool CCoAlgLinkedModel::DoSaveToFile(BSTR fileName) {
  if (!ModelClassExists()) return false;
  if (GetModelSetNode() == 0) {
    DeclareMissing(kSrcSave, "The Modelset node");
    return false;
  }
  if (fileName == nullptr || SysStringLen(fileName) == 0) {
    DeclareMissing(kSrcSave, "Model file name");
    return false;
  }
  boundary::AnsiArg name(fileName);
  if (name.get() == nullptr) {
    err_DeclareCode(kSrcSave, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  if (!PrepareForSave()) return false;
  IShareData* dw = GetGDW();
  EXTERN_DATA_STORAGE_ID storage = 0;
  dw->Create(GetModelSetNode(), name.get(), efttNATIVE, &storage);
  if (storage == 0 || algerr::ErrorPending()) {
    if (storage != 0) dw->Close(storage);
    algerr::DeclareUnlessPending(kSrcSave, DWERR_OPERATION_FAILED);
    return false;
  }
  dw->Save(storage, 0);
  // The storage is let go whether the save succeeded or not; the model set
  // stays.
  const bool saved = !algerr::ErrorPending();
  dw->Close(storage);
  return saved && !algerr::ErrorPending();
}

HRESULT STDMETHODCALLTYPE CCoAlgLinkedModel::SaveToFile(BSTR ModelFileNam) {
  return GuardedCall(kEdge, kSrcSave, [&] { return DoSaveToFile(ModelFileNam); });
}

// ---- GetInfo -------------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CCoAlgLinkedModel::GetInfo(ModelItem eWhich, LONG Idx1offset, BSTR* pbstrInfo) {
  static const char kSource[] = "CCoAlgLinkedModel::GetModelInfo";
  return GuardedCall(kEdge, kSource, [&] {
    if (!ModelClassExists() || !kGuard.Need(pbstrInfo, kSource, "Supplied BSTR")) return false;
    if (!Update()) {
      DeclareText(kSource, "Update failed");
      return false;
    }
    return GenBSTRInfo(eWhich, Idx1offset, pbstrInfo);
  });
}
