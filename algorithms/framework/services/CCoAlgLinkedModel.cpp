// CCoAlgLinkedModel: the model of a finished run taken into a model set of
// its own, kept in step with the run's best settings, described and saved.
#include "algorithms/framework/services/CCoAlgLinkedModel.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/MethodErrors.h"
#include "foundation/Assert.h"
#include "foundation/ComBoundary.h"
#include "foundation/ErrorStack.h"
#include "foundation/NString.h"
#include "foundation/TagRefTypes.h"
#include "interfaces/IDoPLS.h"
#include "models/ModelBase.h"
#include "models/ModelFBReg.h"
#include "models/ModelHolder.h"
#include "platwin/oleauto.h"

namespace {

using algerr::DeclareMissing;
using algerr::DeclareText;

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

void CCoAlgLinkedModel::ResetAfterFailedCreate() {
  ReleaseRun();
  ReleaseModel();
}

// ---- checks --------------------------------------------------------------------------------

bool CCoAlgLinkedModel::TypeIsOK(ULONG type) {
  if (type >= TAGREF_TYPE_MODEL_HOLDER_FIRST && type <= TAGREF_TYPE_MODEL_HOLDER_LAST) return true;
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

HRESULT STDMETHODCALLTYPE CCoAlgLinkedModel::Create(LONG dwhAlgRunOptsAsLong, ALGO_ID* peAlgID, LONG* pModelID) {
  kEdge.Enter();
  boundary::Store(peAlgID, NO_ALGO);
  boundary::Store(pModelID, 0);
  EXTERN_DATA_WAREHOUSE_ID old = 0;
  const EXTERN_DATA_WAREHOUSE_ID moved = MoveModel(static_cast<EXTERN_DATA_WAREHOUSE_ID>(dwhAlgRunOptsAsLong), &old);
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
    ResetAfterFailedCreate();
    return kEdge.Fail();
  }
  boundary::Store(peAlgID, static_cast<ALGO_ID>(GetModel()->GetKind()));
  boundary::Store(pModelID, static_cast<LONG>(moved));
  return S_OK;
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
  for (ULONG y = 1; y <= numYs && y <= best.size(); ++y) {
    const float value = std::trunc(best[y - 1]);
    const ULONG count = value > 0.0f && value < 4294967295.0f ? static_cast<ULONG>(value) : 0;
    model->SetBestFactorCount(y, count);
  }
  return ok;
}

bool CCoAlgLinkedModel::UpdatePLS(ModelFBReg* model) {
  IDoPLS* pls = nullptr;
  if (FAILED(m_pRun->QueryInterface(IID_IDoPLS, reinterpret_cast<void**>(&pls))) || pls == nullptr) {
    DeclareMissing(kSrcUpdate, "The alg run interface");
    return false;
  }
  SAFEARRAY* sa = nullptr;
  const HRESULT hr = pls->GetBestIForAllY(&sa);
  pls->Release();
  if (FAILED(hr)) {
    if (sa != nullptr) SafeArrayDestroy(sa);
    algerr::DeclareUnlessPending(kSrcUpdate, ALGERR_STEP_FAILED, "GetBestIForAllY");
    return false;
  }
  std::vector<float> best;
  const bool read = FloatsOf(sa, &best);
  if (sa != nullptr) SafeArrayDestroy(sa);
  if (!read) {
    DeclareText(kSrcUpdate, "The alg run's best settings are not a float array.");
    return false;
  }
  return UpdateBestSettingsForYs(best, model);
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
  switch (model->GetKind()) {
    case IDPLS:
      if (model->GetType() != TAGREF_TYPE_MODEL_FBREG) break;
      return UpdatePLS(static_cast<ModelFBReg*>(model));
    default:
      break;
  }
  // The runs of the other algorithms come with their run objects.
  char text[96];
  std::snprintf(text, sizeof text, "No update of a %s model from its run.",
                ModelBase::AlgorithmName(model->GetKind()) != nullptr ? ModelBase::AlgorithmName(model->GetKind())
                                                                       : "n/a");
  DeclareText(kSrcUpdate, text);
  return false;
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

HRESULT STDMETHODCALLTYPE CCoAlgLinkedModel::SaveToFile(BSTR ModelFileNam) {
  kEdge.Enter();
  if (!ModelClassExists()) return kEdge.Fail();
  if (GetModelSetNode() == 0) {
    DeclareMissing(kSrcSave, "The Modelset node");
    return kEdge.Fail();
  }
  if (ModelFileNam == nullptr || SysStringLen(ModelFileNam) == 0) {
    DeclareMissing(kSrcSave, "Model file name");
    return kEdge.Fail();
  }
  boundary::AnsiArg name(ModelFileNam);
  if (name.get() == nullptr) {
    err_DeclareCode(kSrcSave, ERR_CODE_HEAP_ALLOCATION);
    return kEdge.Fail();
  }
  if (!PrepareForSave()) return kEdge.Fail();
  IShareData* dw = GetGDW();
  EXTERN_DATA_STORAGE_ID storage = 0;
  dw->Create(GetModelSetNode(), name.get(), efttNATIVE, &storage);
  if (storage == 0 || err_IsError() != nullptr) {
    if (storage != 0) dw->Close(storage);
    algerr::DeclareUnlessPending(kSrcSave, DWERR_OPERATION_FAILED);
    return kEdge.Fail();
  }
  dw->Save(storage, 0);
  // The storage is let go whether the save succeeded or not; the model set
  // stays.
  void* const afterSave = err_IsError();
  dw->Close(storage);
  if (afterSave != nullptr || err_IsError() != nullptr) return kEdge.Fail();
  return S_OK;
}

// ---- GetInfo -------------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CCoAlgLinkedModel::GetInfo(ModelItem eWhich, LONG Idx1offset, BSTR* pbstrInfo) {
  static const char kSource[] = "CCoAlgLinkedModel::GetModelInfo";
  kEdge.Enter();
  if (!ModelClassExists()) return kEdge.Fail();
  if (pbstrInfo == nullptr) {
    DeclareMissing(kSource, "Supplied BSTR");
    return kEdge.Fail();
  }
  if (!Update()) {
    DeclareText(kSource, "Update failed");
    return kEdge.Fail();
  }
  if (!GenBSTRInfo(eWhich, Idx1offset, pbstrInfo)) return kEdge.Fail();
  return S_OK;
}
