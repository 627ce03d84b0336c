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

constexpr boundary::AutomationEdge kEdge{CLSID_CoModel, IID_IDModel};
constexpr const char* kSrcLoad = "CCoModel::LoadFromFile";
constexpr const char* kSrcModID = "CCoModel::GetModID";
constexpr float kNoCutoff = 1e38f;

using algerr::DeclareText;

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
    boundary::AnsiArg text(name);
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_MODEL_FILE_NOT_FOUND, 1, ERR_PARAM_STRING,
                text.get() != nullptr ? text.get() : "");
    return false;
  }
  plat_findclose(handle);
  return true;
}

bool CCoModel::OpenModelFile() {
  IShareData* dw = GetGDW();
  if (dw == nullptr) return false;
  const EXTERN_DATA_WAREHOUSE_ID node = GetModelSetNode();
  EXTERN_FILE_TYPE_TAG type = efttNATIVE;
  EXTERN_DATA_STORAGE_ID storage = 0;
  HRESULT hr = dw->Open(node, m_pszFileName, 0, &type, &storage);
  if (FAILED(hr) && algerr::PendingError(DWERR_WRONG_FILE_TYPE) != nullptr) {
    // Not a native file: an older binary model file, read by the model
    // file type.
    boundary::ClearPendingErrors();
    type = efttBINMOD;
    storage = 0;
    hr = dw->Open(node, m_pszFileName, 0, &type, &storage);
    if (SUCCEEDED(hr)) m_bLegacy = true;
  }
  if (FAILED(hr)) {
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
  if (FAILED(dw2->LowIndex(node, &low))) {
    algerr::DeclareUnlessPending(kSrcModID, ERR_CODE_GENERAL, "IShareData2 method LowIndex failed.");
  } else if (low != EXTERN_DATA_NO_INDEX) {
    dw->FindIndexChild(edttMODEL, low, node, &model);
  } else {
    dw->FindChild(edttMODEL, node, &model);
  }
  dw2->Release();
  if (model == 0) algerr::DeclareUnlessPending(kSrcModID, ERR_CODE_GENERAL, "Failed to find any model.");
  return err_IsError() == nullptr ? model : 0;
}

void CCoModel::ResetAfterFailedLoad(bool removeModelSet) {
  delete[] m_pszFileName;
  m_pszFileName = nullptr;
  UnlockModel();
  if (removeModelSet) RemoveCurrentModelSetNode();
  m_bLegacy = false;
}

HRESULT STDMETHODCALLTYPE CCoModel::LoadFromFile(BSTR ModelFileName, ALGO_ID* peAlgID, LONG* pModelID) {
  kEdge.Enter();
  boundary::Store(peAlgID, NO_ALGO);
  boundary::Store(pModelID, 0);
  if (!CheckFileName(ModelFileName)) return kEdge.Fail();
  if (!CreateModelSetNode(false)) {
    // No set was made: the sets of earlier loads (and their handles) stay.
    ResetAfterFailedLoad(false);
    return kEdge.Fail();
  }
  // The whole name, however long.
  char* name = GenCharPtrFromBSTR(ModelFileName);
  delete[] m_pszFileName;
  m_pszFileName = name;
  m_bLegacy = false;
  bool ok = name != nullptr;
  if (!ok) err_DeclareCode(kSrcLoad, ERR_CODE_HEAP_ALLOCATION);
  ok = ok && OpenModelFile();
  const EXTERN_DATA_WAREHOUSE_ID model = ok ? GetModID() : 0;
  ok = ok && model != 0 && FetchModelFromDW(model, false);
  if (!ok) {
    ResetAfterFailedLoad(true);
    return kEdge.Fail();
  }
  boundary::Store(peAlgID, static_cast<ALGO_ID>(GetModel()->GetKind()));
  boundary::Store(pModelID, static_cast<LONG>(model));
  return S_OK;
}

// ---- GetInfo ------------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CCoModel::GetInfo(ModelItem eWhich, LONG Idx1offset, BSTR* pbstrInfo) {
  kEdge.Enter();
  if (!ModelClassExists()) return kEdge.Fail();
  if (pbstrInfo == nullptr) {
    err_Declare("CCoModel::GetModelInfo", ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING,
                "Supplied BSTR");
    return kEdge.Fail();
  }
  if (!GenBSTRInfo(eWhich, Idx1offset, pbstrInfo)) return kEdge.Fail();
  return S_OK;
}

// ---- ComputeCutoff ------------------------------------------------------------------------

float CCoModel::Cutoff(ModelCutoff which, LONG index, float p) {
  ModelBase* m = GetModel();
  const ULONG type = m->GetType();
  const ULONG y = static_cast<ULONG>(index);
  auto* fbreg = type == TAGREF_TYPE_MODEL_FBREG ? static_cast<ModelFBReg*>(m) : nullptr;
  auto* pca = type == TAGREF_TYPE_MODEL_PCA ? static_cast<ModelPCA*>(m) : nullptr;
  auto* cls = type == TAGREF_TYPE_MODEL_CLS ? static_cast<ModelCLS*>(m) : nullptr;
  auto* lwr = type == TAGREF_TYPE_MODEL_LWR ? static_cast<ModelLWR*>(m) : nullptr;
  const char* unsupported = nullptr;
  switch (which) {
    case mcMahalanobisDistance:
      if (pca) return pca->GetCutoffMDist(p);
      if (fbreg) return fbreg->GetCutoffMDist(p, y);
      if (cls) return cls->GetCutoffMDist(p);
      if (lwr) return lwr->GetCutoffMDist(p);
      unsupported = "CCoModel CutoffMahalDist item";
      break;
    case mcFRatio:
      if (pca) return pca->GetCutoffFRatio(p);
      if (fbreg) return fbreg->GetCutoffFRatio(p, y);
      if (cls) return cls->GetCutoffFRatio(p);
      if (lwr) return lwr->GetCutoffFRatio(p);
      unsupported = "CCoModel CutoffFRatio item";
      break;
    case mcSampleResidual:
      if (pca) return pca->GetCutoffSmpResid(p);
      if (cls) return cls->GetCutoffSmpResid(p);
      unsupported = "CCoModel CutoffSmpResid item";
      break;
    case mcClassFit:
      if (type == TAGREF_TYPE_MODEL_KNN) return static_cast<ModelKNN*>(m)->GetCutoffClassFit(p, y);
      unsupported = "CCoModel CutoffClassFit";
      break;
    case mcClassDistance:
      if (type == TAGREF_TYPE_MODEL_SIMCA) return static_cast<ModelSIMCA*>(m)->GetCutoffClassDist(p, y);
      unsupported = "CCoModel CutoffClassDistance";
      break;
    case mcLeverage:
      if (fbreg) return fbreg->GetCutoffLeverage(y);
      if (lwr) return lwr->GetCutoffLeverage();
      unsupported = "CCoModel CutoffLeverage";
      break;
    case mcYMax:
    case mcYMin: {
      const bool max = which == mcYMax;
      if (fbreg) return max ? fbreg->GetYMaxLimit(y) : fbreg->GetYMinLimit(y);
      if (cls) return max ? cls->GetYMaxLimit(y) : cls->GetYMinLimit(y);
      if (lwr) return max ? lwr->GetYMaxLimit() : lwr->GetYMinLimit();
      unsupported = "CCoModel CutoffY";
      break;
    }
    case mcSPE:
      if (pca) return pca->GetCutoffQ(p);
      unsupported = "CCoModel CutoffSPE_akaQ";
      break;
    default:
      unsupported = "CCoModel ComputeCutoff item";
      break;
  }
  err_DeclareCode(unsupported, ALGERR_BAD_ENUM_VALUE);
  return kNoCutoff;
}

HRESULT STDMETHODCALLTYPE CCoModel::ComputeCutoff(ModelCutoff eWhich, LONG Idx1offset, float fProbability,
                                                  float* pfCutoff) {
  kEdge.Enter();
  boundary::Store(pfCutoff, kNoCutoff);
  if (!ModelClassExists()) return kEdge.Fail();
  if (pfCutoff == nullptr) {
    err_Declare("CCoModel::ComputeCutoff", ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING,
                "Supplied float");
    return kEdge.Fail();
  }
  float limit = Cutoff(eWhich, Idx1offset, fProbability);
  if (std::isnan(limit) || limit >= kNoCutoff) {
    limit = kNoCutoff;
    *pfCutoff = limit;
    // A limit the model cannot give without saying why still fails clearly.
    algerr::DeclareUnlessPending("CCoModel::ComputeCutoff", ERR_CODE_GENERAL, "The cut-off is not available for this model.");
    return kEdge.Fail();
  }
  *pfCutoff = limit;
  return S_OK;
}

// ---- IDispatch ----------------------------------------------------------------------------

std::span<const platwin::DispMember> CCoModel::PlatDispatchTable() {
  using PlatDispSelf = CCoModel;
  constexpr auto byHand = &boundary::DispatchedByHand;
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
  if (FAILED(hr = fileName.Prepare(params, 0, VT_BSTR, argErr))) return hr;
  ALGO_ID algorithm = NO_ALGO;
  LONG handle = 0;
  hr = LoadFromFile(fileName.get().bstrVal, &algorithm, &handle);
  VARIANT& algorithmArg = params->rgvarg[0];
  if (algorithmArg.vt == (VT_BYREF | VT_I4) && algorithmArg.plVal != nullptr) {
    *algorithmArg.plVal = static_cast<LONG>(algorithm);
  } else if (algorithmArg.vt == (VT_BYREF | VT_VARIANT) && algorithmArg.pvarVal != nullptr) {
    VariantClear(algorithmArg.pvarVal);
    algorithmArg.pvarVal->vt = VT_I4;
    algorithmArg.pvarVal->lVal = static_cast<LONG>(algorithm);
  }
  if (SUCCEEDED(hr) && result != nullptr) {
    result->vt = VT_I4;
    result->lVal = handle;
  }
  return hr;
}
