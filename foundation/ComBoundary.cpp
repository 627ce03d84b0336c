// The edge of a COM method: the error stack's HRESULT, the checks and the
// exception guard of the vtable methods, and the COM error information of
// the automation methods.
#include "foundation/ComBoundary.h"

#include <exception>
#include <new>

#include "foundation/ErrorLog.h"
#include "foundation/ErrorStack.h"
#include "platwin/server.h"

namespace boundary {

HRESULT ResultFromErrorStack() {
  void* record = err_IsError();
  if (!record) return S_OK;
  // A warning doesn't end the walk, since an older record may be worse: a warning above an error
  // still gives E_FAIL. A record whose severity can't be read doesn't count as an error.
  for (; record; record = err_NextError(record)) {
    ULONG severity = 0;
    if (err_GetSeverity(record, severity) && severity > ERR_SEV_WARNING) return E_FAIL;
  }
  return S_FALSE;
}

void ClearPendingErrors() {
  if (void* record = err_IsError()) err_ClearAll(record);
}

bool MethodEdge::Need(const void* pointer, const char* source, const char* param) const {
  if (pointer) return true;
  err_Declare(source, ERR_SEV_ERROR, missing_, 1, ERR_PARAM_STRING, param);
  return false;
}

void MethodEdge::DeclareCurrentException(const char* source) const {
  try {
    // Rethrowing lets the handlers below sort the exception by type; with none being handled, a
    // bare throw ends the process. bad_alloc must come before std::exception, its base.
    throw;
  } catch (const std::bad_alloc&) {
    err_Declare(source, ERR_SEV_ERROR, exception_, 1, ERR_PARAM_STRING, "Out of memory");
  } catch (const std::exception& e) {
    err_Declare(source, ERR_SEV_ERROR, exception_, 1, ERR_PARAM_STRING, e.what());
  } catch (...) {
    err_Declare(source, ERR_SEV_ERROR, exception_, 1, ERR_PARAM_STRING, "Unknown Type");
  }
}

HRESULT AutomationEdge::Fail() const {
  BSTR text = GenErrorBSTR(false);
  char* utf8 = GenCharPtrFromBSTR(text);
  PlatReportError(*clsid_, *iid_, utf8 ? utf8 : "");
  delete[] utf8;
  SysFreeString(text);
  return E_FAIL;
}

HRESULT AutomationEdge::Leave(HRESULT hr) const {
  // Just E_FAIL sets error information; other failure codes, such as E_POINTER, pass through
  // without it.
  if (hr == E_FAIL) return Fail();
  if (hr == S_FALSE) {
    void* record = err_IsError();
    ULONG severity = 0;
    while (record && err_GetSeverity(record, severity) && severity == ERR_SEV_WARNING) {
      // The older record is fetched before this one is cleared. With warning, warning, error,
      // warning from the newest down, the first two go and the rest stay.
      void* older = err_NextError(record);
      err_Clear(record);
      record = older;
    }
  }
  return hr;
}

}  // namespace boundary
