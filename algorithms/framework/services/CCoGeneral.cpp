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

using algerr::GuardedCall;
using algerr::kGuard;

constexpr boundary::AutomationEdge kEdge{CLSID_CoGeneral, IID_IUGeneral};
constexpr boundary::AutomationEdge kDualEdge{CLSID_CoGeneral, IID_IDGeneral};

}  // namespace

HRESULT STDMETHODCALLTYPE CCoGeneral::AllowModelXVarMismatch(BOOL vbAllow) {
  return GuardedCall(kDualEdge, "CCoGeneral::AllowModelXVarMismatch", [&] {
    SetModelXVarMismatchAllowed((static_cast<ULONG>(vbAllow) & 0xFFFFu) == 0xFFFFu);
    return true;
  });
}

HRESULT STDMETHODCALLTYPE CCoGeneral::GetStorvik(IUnknown** ppStorvik) {
  static const char kSource[] = "CCoGeneral::GetStorvik";
  if (ppStorvik == nullptr) {
    // No place for the answer: E_FAIL, and (as the interface has always
    // answered it) no error information, not even an earlier failure's.
    boundary::ClearPendingErrors();
    SetErrorInfo(0, nullptr);
    return E_FAIL;
  }
  return GuardedCall(kEdge, kSource, [&] {
    *ppStorvik = nullptr;
    IShareData* dw = GetGlobalDW();
    if (dw == nullptr) {
      algerr::DeclareUnlessPending(kSource, ERR_CODE_NO_WAREHOUSE);
      return false;
    }
    // The caller gets a reference of its own: its Release never frees the
    // warehouse that the suite still caches.
    dw->AddRef();
    *ppStorvik = dw;
    return true;
  });
}

HRESULT STDMETHODCALLTYPE CCoGeneral::SetStorvik(IUnknown* pStorvik) {
  static const char kSource[] = "CCoGeneral::SetStorvik";
  return GuardedCall(kEdge, kSource, [&] {
    if (!kGuard.Need(pStorvik, kSource, "Supplied storvik pointer")) return false;
    // Whatever interface the host hands (a CoForest's IUnknown is its
    // IExternal), the suite keeps its IShareData.
    IShareData* shareData = nullptr;
    if (FAILED(pStorvik->QueryInterface(IID_IShareData, reinterpret_cast<void**>(&shareData))) ||
        shareData == nullptr) {
      err_DeclareCode(kSource, ALGERR_WRONG_OBJECT_TYPE);
      return false;
    }
    SetGlobalDW(shareData);  // the first warehouse set or created stays
    shareData->Release();
    return true;
  });
}
