// CCoGeneral: the general object; it sets and reads the suite's process-wide
// warehouse and model X-variable mismatch flag.
#include "algorithms/framework/services/CCoGeneral.h"

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/GlobalWarehouse.h"
#include "foundation/ComBoundary.h"
#include "foundation/ErrorStack.h"
#include "interfaces/IShareData.h"

namespace {

constexpr boundary::AutomationEdge kEdge{CLSID_CoGeneral, IID_IUGeneral};

}  // namespace

HRESULT STDMETHODCALLTYPE CCoGeneral::AllowModelXVarMismatch(BOOL vbAllow) {
  boundary::ClearPendingErrors();
  SetModelXVarMismatchAllowed((static_cast<ULONG>(vbAllow) & 0xFFFFu) == 0xFFFFu);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CCoGeneral::GetStorvik(IUnknown** ppStorvik) {
  boundary::ClearPendingErrors();
  if (ppStorvik == nullptr) return E_FAIL;
  *ppStorvik = nullptr;
  IShareData* dw = GetGlobalDW();
  if (dw == nullptr) {
    algerr::DeclareUnlessPending("CCoGeneral::GetStorvik", ERR_CODE_NO_WAREHOUSE);
    return kEdge.Fail();
  }
  // The caller gets a reference of its own: its Release never frees the
  // warehouse that the suite still caches.
  dw->AddRef();
  *ppStorvik = dw;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CCoGeneral::SetStorvik(IUnknown* pStorvik) {
  static const char kSource[] = "CCoGeneral::SetStorvik";
  kEdge.Enter();
  if (pStorvik == nullptr) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "Supplied storvik pointer");
    return kEdge.Fail();
  }
  // Whatever interface the host hands (a CoForest's IUnknown is its
  // IExternal), the suite keeps its IShareData.
  IShareData* shareData = nullptr;
  if (FAILED(pStorvik->QueryInterface(IID_IShareData, reinterpret_cast<void**>(&shareData))) ||
      shareData == nullptr) {
    err_DeclareCode(kSource, ALGERR_WRONG_OBJECT_TYPE);
    return kEdge.Fail();
  }
  SetGlobalDW(shareData);  // the first warehouse set or created stays
  shareData->Release();
  return S_OK;
}
