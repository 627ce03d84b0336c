// Helpers of the warehouse forest tests: the CoForest server, error search by
// parameter, a recording listener and a payload that counts its destruction.
#include "WarehouseTestSupport.h"

#include "foundation/ErrorStack.h"

namespace whtest {

// Supplies the warehouse tests with an error search, a way to create the forest through COM, and
// two doubles that record notifications and destructions.
bool HasError(ULONG code, const char* param) {
  for (const ErrorSeen& e : PendingErrors())
    if (e.code == code && (!param || e.param == param)) return true;
  return false;
}

HRESULT CreateForestRaw(REFIID iid, void** out) {
  // The static keeps the first registration's result, so a failure is returned again on later
  // calls and not retried.
  static const HRESULT registered = RegisterServer("Storvik");
  if (FAILED(registered)) return registered;
  return CoCreateInstance(CLSID_CoForest, nullptr, CLSCTX_INPROC_SERVER, iid, out);
}

HRESULT RecordingCallback::QueryInterface(REFIID riid, void** ppv) {
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ICallback)) {
    *ppv = static_cast<ICallback*>(this);
    // The caller receives a counted reference, as COM requires, and must release it.
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

std::string Event(char kind, EXTERN_DATA_WAREHOUSE_ID node) { return kind + std::to_string(node); }

HRESULT RecordingCallback::DataChanged(EXTERN_DATA_WAREHOUSE_ID node) {
  events.push_back(Event('D', node));
  return S_OK;
}

HRESULT RecordingCallback::TreeChanged(EXTERN_DATA_WAREHOUSE_ID node) {
  events.push_back(Event('T', node));
  return S_OK;
}

int ProbeRecord::destroyed = 0;

ProbeRecord::ProbeRecord(ULONG type) {
  // Setting the destroy pointer here routes destruction through DestroyEntry, which counts it and
  // then leaves the actual work to TagRef.
  m_uType = type;
  m_pDestroy = &ProbeRecord::DestroyEntry;
}

bool ProbeRecord::DestroyEntry(TagRef* self) {
  ++destroyed;
  return TagRef::BaseDestroy(self);
}

}  // namespace whtest
