// Reference counting for the COM objects of the platform layer itself (not
// exported): objects start with one reference, which the creator hands on,
// and delete themselves at the last Release.
#pragma once

#include <algorithm>
#include <atomic>
#include <initializer_list>

#include "platwin/com.h"

namespace platwin_detail {

template <typename Interface>
class RefCounted : public Interface {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 protected:
  virtual ~RefCounted() = default;

  // QueryInterface for an object that answers IUnknown and the listed
  // interfaces, all through the one vtable of `Interface`.
  HRESULT answer(REFIID riid, std::initializer_list<IID> own, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && std::none_of(own.begin(), own.end(), [&](const IID& i) { return i == riid; }))
      return E_NOINTERFACE;
    *ppv = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace platwin_detail
