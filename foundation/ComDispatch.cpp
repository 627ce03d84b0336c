// The hand-dispatched IDispatch members: argument checks and conversions,
// and the framing that the server framework's table-driven Invoke gives
// its own members.
#include "foundation/ComDispatch.h"

#include "platwin/server.h"

namespace boundary {

HRESULT DispatchedByHand(void*, VARIANT*, VARIANT*) { return DISP_E_MEMBERNOTFOUND; }

HRESULT CheckDispArgs(const DISPPARAMS* params, UINT count) {
  if (!params || params->cNamedArgs != 0) return params ? DISP_E_NONAMEDARGS : DISP_E_BADPARAMCOUNT;
  if (params->cArgs != count) return DISP_E_BADPARAMCOUNT;
  return params->rgvarg ? S_OK : E_INVALIDARG;
}

DispArg::~DispArg() {
  // The value is cleared only if Prepare's conversion marked it as owned by this object.
  if (owned_) VariantClear(&value_);
}

HRESULT DispArg::Prepare(const DISPPARAMS* params, UINT i, VARTYPE vt, UINT* argErr) {
  // With three arguments, i = 0 reads rgvarg[2] and i = 2 reads rgvarg[0]. `i` must be below cArgs
  // or the unsigned subtraction wraps, so CheckDispArgs has to pass first.
  const UINT position = params->cArgs - 1 - i;
  const HRESULT hr = platwin::DispPrepareArg(params->rgvarg[position], vt, &value_, &owned_);
  if (FAILED(hr) && argErr) *argErr = position;
  return hr;
}

void BeginByHand(VARIANT* result) {
  if (result) VariantInit(result);
  // Otherwise EndByHand could fill EXCEPINFO from an error left by an earlier call.
  SetErrorInfo(0, nullptr);
}

HRESULT EndByHand(HRESULT hr, EXCEPINFO* excep) {
  // These codes return unchanged even when the member itself produced them. Of the rest, E_FAIL
  // becomes DISP_E_EXCEPTION and S_FALSE becomes S_OK.
  if (hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_NONAMEDARGS || hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW ||
      hr == E_INVALIDARG)
    return hr;
  if (FAILED(hr)) {
    platwin::DispFillExcepInfo(excep, hr);
    return DISP_E_EXCEPTION;
  }
  return S_OK;
}

}  // namespace boundary
