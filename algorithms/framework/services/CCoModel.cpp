// CCoModel: the model object; it loads a model file through the warehouse,
// answers descriptive items of the model and computes its cut-offs.
#include "algorithms/framework/services/CCoModel.h"

#include <cmath>
#include <cstring>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/GlobalWarehouse.h"
#include "algorithms/framework/MethodErrors.h"
#include "foundation/COMStringHelpers.h"
#include "foundation/ComBoundary.h"
#include "foundation/ErrorStack.h"
#include "foundation/TagRefTypes.h"
#include "models/ModelBase.h"
#include "models/ModelCLS.h"
#include "models/ModelFBReg.h"
#include "models/ModelKNN.h"
#include "models/ModelLWR.h"
#include "models/ModelPCA.h"
#include "models/ModelSIMCA.h"
#include "platwin/win32.h"

namespace {

// Every error that leaves this object's guarded methods is tied to this class and to IDModel,
// including calls that came in through IUModel.
constexpr boundary::AutomationEdge kEdge{CLSID_CoModel, IID_IDModel};
constexpr const char* kSrcLoad = "CCoModel::LoadFromFile";
constexpr const char* kSrcModID = "CCoModel::GetModID";
// Stands for "no limit". Cutoff returns it with a refusal, and ComputeCutoff treats any result at
// or above it as a failure, so a genuine limit has to stay below 1e38.
constexpr float kNoCutoff = 1e38f;

using algerr::DeclareText;
using algerr::GuardedCall;
using algerr::kGuard;

// ---- the cut-offs of each model record ----
//
// One line per cut-off item: the model records that compute it, each with
// its own operation (the probability and the 1-based Y or class index
// handed on as the record needs them), and the source of the refusal for
// any other record.

template <class Record>
Record* As(ModelBase* m) {
  // The cast is unchecked. It holds only because Cutoff compares the model's type with the road's
  // modelType before it calls the operation, so each table row must pair a type with its own
  // record class.
  return static_cast<Record*>(m);
}

// One signature serves every record, so the operations can sit in a single table. Lambdas without
// captures convert to this plain function pointer, which also lets the table be constexpr.
struct CutoffRoad {
  ULONG modelType;
  float (*compute)(ModelBase* m, float p, ULONG index);
};

// Up to four records compute an item; unused places stay empty.
struct CutoffItem {
  ModelCutoff item;
  const char* unsupported;
  // Places left out of an initialiser have a null compute, which Cutoff tests for. An item with a
  // fifth record needs a larger array here.
  CutoffRoad roads[4];
};

// An operation leaves a parameter unnamed when its record has no use for it. Leverage and the Y
// limits ignore the probability: mcLeverage on an FBREG model with index 2 calls
// GetCutoffLeverage(2) whatever the probability is. Both Y items refuse under the same source
// text.
constexpr CutoffItem kCutoffItems[] = {
    {mcMahalanobisDistance,
     "CCoModel CutoffMahalDist item",
     {{TAGREF_TYPE_MODEL_PCA, [](ModelBase* m, float p, ULONG) { return As<ModelPCA>(m)->GetCutoffMDist(p); }},
      {TAGREF_TYPE_MODEL_FBREG, [](ModelBase* m, float p, ULONG y) { return As<ModelFBReg>(m)->GetCutoffMDist(p, y); }},
      {TAGREF_TYPE_MODEL_CLS, [](ModelBase* m, float p, ULONG) { return As<ModelCLS>(m)->GetCutoffMDist(p); }},
      {TAGREF_TYPE_MODEL_LWR, [](ModelBase* m, float p, ULONG) { return As<ModelLWR>(m)->GetCutoffMDist(p); }}}},
    {mcFRatio,
     "CCoModel CutoffFRatio item",
     {{TAGREF_TYPE_MODEL_PCA, [](ModelBase* m, float p, ULONG) { return As<ModelPCA>(m)->GetCutoffFRatio(p); }},
      {TAGREF_TYPE_MODEL_FBREG, [](ModelBase* m, float p, ULONG y) { return As<ModelFBReg>(m)->GetCutoffFRatio(p, y); }},
      {TAGREF_TYPE_MODEL_CLS, [](ModelBase* m, float p, ULONG) { return As<ModelCLS>(m)->GetCutoffFRatio(p); }},
      {TAGREF_TYPE_MODEL_LWR, [](ModelBase* m, float p, ULONG) { return As<ModelLWR>(m)->GetCutoffFRatio(p); }}}},
    {mcSampleResidual,
     "CCoModel CutoffSmpResid item",
     {{TAGREF_TYPE_MODEL_PCA, [](ModelBase* m, float p, ULONG) { return As<ModelPCA>(m)->GetCutoffSmpResid(p); }},
      {TAGREF_TYPE_MODEL_CLS, [](ModelBase* m, float p, ULONG) { return As<ModelCLS>(m)->GetCutoffSmpResid(p); }}}},
    {mcClassFit,
     "CCoModel CutoffClassFit",
     {{TAGREF_TYPE_MODEL_KNN,
       [](ModelBase* m, float p, ULONG c) { return As<ModelKNN>(m)->GetCutoffClassFit(p, c); }}}},
    {mcClassDistance,
     "CCoModel CutoffClassDistance",
     {{TAGREF_TYPE_MODEL_SIMCA,
       [](ModelBase* m, float p, ULONG c) { return As<ModelSIMCA>(m)->GetCutoffClassDist(p, c); }}}},
    {mcLeverage,
     "CCoModel CutoffLeverage",
     {{TAGREF_TYPE_MODEL_FBREG, [](ModelBase* m, float, ULONG y) { return As<ModelFBReg>(m)->GetCutoffLeverage(y); }},
      {TAGREF_TYPE_MODEL_LWR, [](ModelBase* m, float, ULONG) { return As<ModelLWR>(m)->GetCutoffLeverage(); }}}},
    {mcYMax,
     "CCoModel CutoffY",
     {{TAGREF_TYPE_MODEL_FBREG, [](ModelBase* m, float, ULONG y) { return As<ModelFBReg>(m)->GetYMaxLimit(y); }},
      {TAGREF_TYPE_MODEL_CLS, [](ModelBase* m, float, ULONG y) { return As<ModelCLS>(m)->GetYMaxLimit(y); }},
      {TAGREF_TYPE_MODEL_LWR, [](ModelBase* m, float, ULONG) { return As<ModelLWR>(m)->GetYMaxLimit(); }}}},
    {mcYMin,
     "CCoModel CutoffY",
     {{TAGREF_TYPE_MODEL_FBREG, [](ModelBase* m, float, ULONG y) { return As<ModelFBReg>(m)->GetYMinLimit(y); }},
      {TAGREF_TYPE_MODEL_CLS, [](ModelBase* m, float, ULONG y) { return As<ModelCLS>(m)->GetYMinLimit(y); }},
      {TAGREF_TYPE_MODEL_LWR, [](ModelBase* m, float, ULONG) { return As<ModelLWR>(m)->GetYMinLimit(); }}}},
    {mcSPE,
     "CCoModel CutoffSPE_akaQ",
     {{TAGREF_TYPE_MODEL_PCA, [](ModelBase* m, float p, ULONG) { return As<ModelPCA>(m)->GetCutoffQ(p); }}}},
};

// The line of `which`; null for a value that is no cut-off item.
const CutoffItem* FindCutoffItem(ModelCutoff which) {
  // Rows are matched by their item value and not by position, so the table may be reordered
  // without regard to the enum's numbering.
  for (const CutoffItem& item : kCutoffItems)
    if (item.item == which) return &item;
  return nullptr;
}

}  // namespace

CCoModel::CCoModel() : m_pszFileName(nullptr), m_bLegacy(false) {}

CCoModel::~CCoModel() {
  ReleaseModel();
  delete[] m_pszFileName;
}

// ---- LoadFromFile -------------------------------------------------------------------------

bool CCoModel::CheckFileName(BSTR name) {
  static const char kSource[] = "CCoModel::CheckFileName";
  if (name == nullptr) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "Model file name");
    return false;
  }
  plat_wfinddata_t found{};
  const intptr_t handle = plat_wfindfirst(name, &found);
  if (handle == -1) {
    algerr::DeclareNamingFile(kSource, ALGERR_MODEL_FILE_NOT_FOUND, name);
    return false;
  }
  // Only the existence of a match matters, so the search is closed at once and the found data is
  // dropped. After a result of -1 there is no search to close.
  plat_findclose(handle);
  return true;
}

bool CCoModel::OpenModelFile() {
  IShareData* dw = GetGDW();
  if (dw == nullptr) return false;
  // The file is opened into the current set, so CreateModelSetNode must have succeeded before this
  // runs. DoLoadFromFile keeps that order.
  const EXTERN_DATA_WAREHOUSE_ID node = GetModelSetNode();
  EXTERN_FILE_TYPE_TAG type = efttNATIVE;
  EXTERN_DATA_STORAGE_ID storage = 0;
  HRESULT hr = dw->Open(node, m_pszFileName, 0, &type, &storage);
  // Only a refusal because of the file type earns a second attempt. Any other failure keeps its
  // own pending reason and drops through to the general failure test below.
  if (FAILED(hr) && algerr::PendingError(DWERR_WRONG_FILE_TYPE) != nullptr) {
    // Not a native file: an older binary model file, read by the model
    // file type.
    boundary::ClearPendingErrors();
    // The first Open was given the addresses of both variables, so they are set afresh before the
    // second attempt.
    type = efttBINMOD;
    storage = 0;
    hr = dw->Open(node, m_pszFileName, 0, &type, &storage);
    if (SUCCEEDED(hr)) m_bLegacy = true;
    // Neither reader took it (a data file, a picture): say so rather than
    // only that it cannot be loaded.
    if (FAILED(hr)) algerr::ExplainCannotLoad(kSrcLoad, ALGERR_NOT_A_MODEL_FILE, m_pszFileName);
  }
  if (FAILED(hr)) {
    // The general code is declared only when nothing more exact is pending, so the reason given by
    // a reader or by the explanation above survives.
    algerr::DeclareUnlessPending(kSrcLoad, DWERR_OPERATION_FAILED);
    return false;
  }
  // The models stay in the warehouse under the node; the file is let go.
  if (FAILED(dw->Close(storage))) {
    algerr::DeclareUnlessPending(kSrcLoad, DWERR_OPERATION_FAILED);
    return false;
  }
  return true;
}

// Success is judged by the error stack as well as by the node, so the method counts on being
// entered with no error pending.
EXTERN_DATA_WAREHOUSE_ID CCoModel::GetModID() {
  IShareData* dw = GetGDW();
  if (dw == nullptr) return 0;
  IShareData2* dw2 = nullptr;
  if (FAILED(dw->QueryInterface(IID_IShareData2, reinterpret_cast<void**>(&dw2))) || dw2 == nullptr) {
    DeclareText(kSrcModID, "Failed to get IShareData2 interface.");
    return 0;
  }
  const EXTERN_DATA_WAREHOUSE_ID node = GetModelSetNode();
  EXTERN_DATA_WAREHOUSE_ID model = 0;
  LONG low = EXTERN_DATA_NO_INDEX;
  // Three outcomes are told apart: the call fails and declares an error, it finds a lowest index
  // and the model with that index is looked up, or the set has no indexed child and the first
  // MODEL child is taken.
  if (FAILED(dw2->LowIndex(node, &low))) {
    algerr::DeclareUnlessPending(kSrcModID, ERR_CODE_GENERAL, "IShareData2 method LowIndex failed.");
  } else if (low != EXTERN_DATA_NO_INDEX) {
    dw->FindIndexChild(edttMODEL, low, node, &model);
  } else {
    dw->FindChild(edttMODEL, node, &model);
  }
  // This is the one exit after the interface was obtained, so the reference from QueryInterface is
  // given back here on success and failure alike.
  dw2->Release();
  // A set without the model of its lowest index: an empty or damaged file.
  if (model == 0 && !algerr::ErrorPending())
    err_Declare(kSrcModID, ERR_SEV_ERROR, ALGERR_NO_FIRST_MODEL, 1, ERR_PARAM_STRING,
                m_pszFileName != nullptr ? m_pszFileName : "");
  // A node that was found while an error is pending is not handed on; the caller sees 0 and undoes
  // the load.
  return algerr::ErrorPending() ? 0 : model;
}

// The model is unlocked before its set is removed, so this object no longer holds on to a model
// whose node is going away.
void CCoModel::ResetAfterFailedLoad(bool removeModelSet) {
  delete[] m_pszFileName;
  m_pszFileName = nullptr;
  UnlockModel();
  if (removeModelSet) RemoveCurrentModelSetNode();
  m_bLegacy = false;
}

bool CCoModel::DoLoadFromFile(BSTR name, ALGO_ID* algorithm, LONG* handle) {
  *algorithm = NO_ALGO;
  *handle = 0;
  // A name refused here leaves the object untouched: a model loaded earlier stays attached, with
  // its file name.
  if (!CheckFileName(name)) return false;
  // From this step on, a failure empties the object, so the previously attached model and file
  // name are gone even though the new load did not succeed.
  if (!CreateModelSetNode(false)) {
    // No set was made: the sets of earlier loads (and their handles) stay.
    ResetAfterFailedLoad(false);
    return false;
  }
  // The whole name, however long.
  char* copy = GenCharPtrFromBSTR(name);
  delete[] m_pszFileName;
  m_pszFileName = copy;
  m_bLegacy = false;
  // Each later step runs only while ok holds, so the first failure skips the rest and its reason
  // stays the pending one. The single test at the end then does the whole clean-up.
  bool ok = copy != nullptr;
  if (!ok) err_DeclareCode(kSrcLoad, ERR_CODE_HEAP_ALLOCATION);
  ok = ok && OpenModelFile();
  const EXTERN_DATA_WAREHOUSE_ID model = ok ? GetModID() : 0;
  ok = ok && model != 0 && FetchModelFromDW(model, false);
  if (!ok) {
    // The current set is the one made by this call, so removing it does not touch the sets of
    // earlier loads.
    ResetAfterFailedLoad(true);
    return false;
  }
  *algorithm = static_cast<ALGO_ID>(GetModel()->GetKind());
  *handle = static_cast<LONG>(model);
  return true;
}

HRESULT STDMETHODCALLTYPE CCoModel::LoadFromFile(BSTR ModelFileName, ALGO_ID* peAlgID, LONG* pModelID) {
  return GuardedCall(kEdge, kSrcLoad, [&] {
    // Both outputs are preset before the pointers are checked, so a call refused for a null
    // pModelID still leaves the algorithm at NO_ALGO.
    boundary::Store(peAlgID, NO_ALGO);
    boundary::Store(pModelID, 0);
    return kGuard.Need(peAlgID, kSrcLoad, "peAlgID") && kGuard.Need(pModelID, kSrcLoad, "pModelID") &&
           DoLoadFromFile(ModelFileName, peAlgID, pModelID);
  });
}

// ---- GetInfo ------------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CCoModel::GetInfo(ModelItem eWhich, LONG Idx1offset, BSTR* pbstrInfo) {
  static const char kSource[] = "CCoModel::GetModelInfo";
  return GuardedCall(kEdge, kSource, [&] {
    // The order decides which reason the host sees: a missing model is reported before a missing
    // output pointer.
    return ModelClassExists() && kGuard.Need(pbstrInfo, kSource, "Supplied BSTR") &&
           GenBSTRInfo(eWhich, Idx1offset, pbstrInfo);
  });
}

// ---- ComputeCutoff ------------------------------------------------------------------------

float CCoModel::Cutoff(ModelCutoff which, LONG index, float p) {
  // The pointer is used without a test, so callers must have passed ModelClassExists first, as
  // ComputeCutoff does.
  ModelBase* m = GetModel();
  const CutoffItem* item = FindCutoffItem(which);
  if (item == nullptr) {
    err_DeclareCode("CCoModel ComputeCutoff item", ALGERR_BAD_ENUM_VALUE);
    return kNoCutoff;
  }
  for (const CutoffRoad& road : item->roads) {
    // The null test skips empty places. For mcClassFit on a PCA model the KNN road does not match,
    // the other three places are empty, and the loop ends in the refusal below with source
    // "CCoModel CutoffClassFit".
    if (road.compute != nullptr && road.modelType == m->GetType()) return road.compute(m, p, static_cast<ULONG>(index));
  }
  err_DeclareCode(item->unsupported, ALGERR_BAD_ENUM_VALUE);
  return kNoCutoff;
}

HRESULT STDMETHODCALLTYPE CCoModel::ComputeCutoff(ModelCutoff eWhich, LONG Idx1offset, float fProbability,
                                                  float* pfCutoff) {
  static const char kSource[] = "CCoModel::ComputeCutoff";
  return GuardedCall(kEdge, kSource, [&] {
    boundary::Store(pfCutoff, kNoCutoff);
    if (!ModelClassExists() || !kGuard.Need(pfCutoff, kSource, "Supplied float")) return false;
    const float limit = Cutoff(eWhich, Idx1offset, fProbability);
    // NaN needs its own test because a comparison with NaN is false. A limit of 12.5 passes, while
    // 1e38, infinity and NaN are all refused.
    if (std::isnan(limit) || limit >= kNoCutoff) {
      // A limit the model cannot give without saying why still fails
      // clearly.
      algerr::DeclareUnlessPending(kSource, ERR_CODE_GENERAL, "The cut-off is not available for this model.");
      return false;
    }
    *pfCutoff = limit;
    return true;
  });
}

// ---- IDispatch ----------------------------------------------------------------------------

std::span<const platwin::DispMember> CCoModel::PlatDispatchTable() {
  using PlatDispSelf = CCoModel;
  constexpr auto byHand = &boundary::DispatchedByHand;
  // The table is static because the returned span only refers to it and must stay valid after the
  // call.
  static const platwin::DispMember table[] = {
      PLAT_DISP_CUSTOM(DISPID_IDMODEL_LOADFROMFILE, "LoadFromFile", DISPATCH_METHOD, nullptr, 2, byHand)
      PLAT_DISP_FUNC(DISPID_IDMODEL_GETINFO, "GetInfo", &CCoModel::GetInfo)
      PLAT_DISP_FUNC(DISPID_IDMODEL_COMPUTECUTOFF, "ComputeCutoff", &CCoModel::ComputeCutoff)
  };
  return table;
}

HRESULT STDMETHODCALLTYPE CCoModel::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                           VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
  const bool byHand = id == DISPID_IDMODEL_LOADFROMFILE && (flags & DISPATCH_METHOD);
  // A call with a reserved interface id other than IID_NULL goes to the base class too, even for
  // LoadFromFile, so that the base gives the answer to it.
  if (!byHand || !IsEqualGUID(riid, IID_NULL))
    return DispatchImpl::Invoke(id, riid, lcid, flags, params, result, excep, argErr);
  return boundary::InvokeByHand(result, excep, [&] { return InvokeLoadFromFile(params, result, argErr); });
}

// LoadFromFile (file name, out algorithm) -> model handle: the algorithm is
// written back when it was passed by reference.
HRESULT CCoModel::InvokeLoadFromFile(DISPPARAMS* params, VARIANT* result, UINT* argErr) {
  HRESULT hr = boundary::CheckDispArgs(params, 2);
  if (FAILED(hr)) return hr;
  boundary::DispArg fileName;
  // Position 0 counts from the left here, so this is the file name, although it sits last in
  // rgvarg.
  if (FAILED(hr = fileName.Prepare(params, 0, VT_BSTR, argErr))) return hr;
  ALGO_ID algorithm = NO_ALGO;
  LONG handle = 0;
  hr = LoadFromFile(fileName.get().bstrVal, &algorithm, &handle);
  // Automation passes arguments in reverse order, so with two arguments the algorithm, the second
  // one, is rgvarg[0]. It is written back after a failed load as well, then as NO_ALGO. An
  // argument passed by value is left alone.
  VARIANT& algorithmArg = params->rgvarg[0];
  if (algorithmArg.vt == (VT_BYREF | VT_I4) && algorithmArg.plVal != nullptr) {
    *algorithmArg.plVal = static_cast<LONG>(algorithm);
  } else if (algorithmArg.vt == (VT_BYREF | VT_VARIANT) && algorithmArg.pvarVal != nullptr) {
    // The caller's variant may hold a string or an object, which has to be freed before its type
    // is overwritten or it would leak.
    VariantClear(algorithmArg.pvarVal);
    algorithmArg.pvarVal->vt = VT_I4;
    algorithmArg.pvarVal->lVal = static_cast<LONG>(algorithm);
  }
  // The handle is returned only on success, and a caller that wants no return value may pass a
  // null result.
  if (SUCCEEDED(hr) && result != nullptr) {
    result->vt = VT_I4;
    result->lVal = handle;
  }
  return hr;
}
