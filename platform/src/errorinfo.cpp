// Per-thread COM error information and the error object handed out by
// CreateErrorInfo (ICreateErrorInfo to fill it, IErrorInfo to read it).
#include <atomic>
#include <new>

#include "oleauto_elements.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"

namespace {

// Holds the details of one error in BSTRs that it owns, filled through ICreateErrorInfo and read
// back through IErrorInfo. SetErrorInfo puts such an object into the calling thread's slot and
// GetErrorInfo takes it out again, so a reference moves from setter to slot to reader. The object
// deletes itself when the last reference is released.
class ErrorObject final : public ICreateErrorInfo, public IErrorInfo {
 public:
  ~ErrorObject() {
    SysFreeString(source_);
    SysFreeString(description_);
    SysFreeString(helpFile_);
  }

  // IUnknown (shared by both interfaces)
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Two interface bases mean two IUnknown subobjects. IUnknown is answered through the
    // IErrorInfo one from either interface, because COM compares these pointers to tell whether
    // two interfaces belong to one object.
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IErrorInfo)) {
      *ppv = static_cast<IErrorInfo*>(this);
    } else if (IsEqualGUID(riid, IID_ICreateErrorInfo)) {
      *ppv = static_cast<ICreateErrorInfo*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because no member may be read after the delete.
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  // ICreateErrorInfo
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR text) override { return Store(source_, text); }
  HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR text) override { return Store(description_, text); }
  HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR text) override { return Store(helpFile_, text); }
  HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD context) override {
    helpContext_ = context;
    return S_OK;
  }

  // IErrorInfo
  HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
    if (!guid) return E_INVALIDARG;
    *guid = guid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* out) override { return Copy(source_, out); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* out) override { return Copy(description_, out); }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* out) override { return Copy(helpFile_, out); }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* context) override {
    if (!context) return E_INVALIDARG;
    *context = helpContext_;
    return S_OK;
  }

  // Takes ownership of an already allocated BSTR.
  void Adopt(BSTR source, BSTR description) {
    SysFreeString(source_);
    SysFreeString(description_);
    source_ = source;
    description_ = description;
  }

 private:
  // The copy is made before the old string is freed, so a failed allocation leaves the field as it
  // was. Null text clears the field.
  static HRESULT Store(BSTR& field, LPCOLESTR text) {
    BSTR copy = nullptr;
    if (text && !(copy = SysAllocString(text))) return E_OUTOFMEMORY;
    SysFreeString(field);
    field = copy;
    return S_OK;
  }
  // The caller receives its own string to free; an unset field gives null with S_OK. Taking the
  // length from the BSTR keeps embedded NULs.
  static HRESULT Copy(BSTR field, BSTR* out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (field && !(*out = SysAllocStringLen(field, SysStringLen(field)))) return E_OUTOFMEMORY;
    return S_OK;
  }

  // Starts at 1 for the creator, so CreateErrorInfo hands the object out without an AddRef.
  std::atomic<ULONG> refs_{1};
  GUID guid_ = GUID_NULL;
  BSTR source_ = nullptr;
  BSTR description_ = nullptr;
  BSTR helpFile_ = nullptr;
  DWORD helpContext_ = 0;
};

// The thread's error object; released when the thread ends.
struct ErrorSlot {
  IErrorInfo* info = nullptr;
  ~ErrorSlot() {
    if (info) info->Release();
  }
};
thread_local ErrorSlot slot;

}  // namespace

PLATWIN_API HRESULT SetErrorInfo(ULONG, IErrorInfo* info) {
  // The new object is referenced before the old one is released, so setting the object already in
  // the slot cannot destroy it. Null just empties the slot.
  if (info) info->AddRef();
  IErrorInfo* old = slot.info;
  slot.info = info;
  if (old) old->Release();
  return S_OK;
}

PLATWIN_API HRESULT GetErrorInfo(ULONG, IErrorInfo** info) {
  if (!info) return E_INVALIDARG;
  *info = slot.info;  // the slot's reference passes to the caller
  slot.info = nullptr;
  return *info ? S_OK : S_FALSE;
}

PLATWIN_API HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
  if (!info) return E_INVALIDARG;
  *info = new (std::nothrow) ErrorObject();
  return *info ? S_OK : E_OUTOFMEMORY;
}

PLATWIN_API HRESULT PlatSetErrorInfoUtf8(REFGUID iid, const char* source, const char* description) {
  auto* object = new (std::nothrow) ErrorObject();
  if (!object) return E_OUTOFMEMORY;
  object->SetGUID(iid);
  object->Adopt(platwin_detail::bstrFromUtf8(source), platwin_detail::bstrFromUtf8(description));
  SetErrorInfo(0, object);
  // The slot holds its own reference by now: the count went from 1 to 2 and drops back to 1,
  // leaving the slot as owner.
  object->Release();
  return S_OK;
}
