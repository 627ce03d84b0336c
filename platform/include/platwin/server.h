// Framework for in-process COM servers: object and class-factory templates,
// the object map that generates the four Dll* exports, error reporting and a
// table-driven IDispatch for dual interfaces. Header-only; every server gets
// its own copy (servers are built with hidden visibility and -Bsymbolic).
//
// 1. Objects. A coclass derives from platwin::ObjectRoot and its interfaces,
//    implements the interface methods (never IUnknown) and lists what
//    QueryInterface answers:
//
//      class CCoThing : public platwin::ObjectRoot,
//                       public platwin::DispatchImpl<CCoThing, IThing>,   // dual IThing
//                       public platwin::SupportErrorInfo<&IID_IThing> {
//       public:
//        PLAT_BEGIN_INTERFACE_MAP(CCoThing)
//          PLAT_INTERFACE_ENTRY(IID_IThing, IThing)
//          PLAT_INTERFACE_ENTRY(IID_IDispatch, IThing)        // IDispatch through IThing
//          PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
//        PLAT_END_INTERFACE_MAP()
//        HRESULT FinalConstruct();  // optional: runs after construction, failure aborts creation
//        void FinalRelease();       // optional: runs before deletion
//        ...interface methods...
//      };
//
//    IUnknown answers with the first entry of the map (the object's identity).
//    platwin::ComObject<CCoThing> is the concrete class that adds the
//    reference count and QueryInterface:
//      ComObject<T>::CreateInstance(outer, riid, ppv)  create and query (no aggregation)
//      ComObject<T>::New()                             new object holding one reference, or null
//
// 2. Object map and exports, once per server, in one source file:
//
//      static const platwin::ObjectMapEntry kObjects[] = {
//        PLAT_OBJECT_ENTRY(CLSID_CoThing, CCoThing, "Lib.CoThing.1", "Lib.CoThing", "CoThing Class"),
//      };
//      PLAT_IMPLEMENT_DLL_EXPORTS(kObjects, &LIBID_Lib)   // or nullptr without a type library
//
//    This defines DllGetClassObject, DllCanUnloadNow, DllRegisterServer and
//    DllUnregisterServer (PLAT_IMPLEMENT_DLL_INSTALL() adds DllInstall).
//    Registration records, per class, this library's own absolute path,
//    threading model "Apartment", the ProgID, the version-independent ProgID
//    and the type library; unregistration removes a class only while it is
//    still registered to this library.
//
// 3. Errors: PlatReportError(clsid, iid, "text") sets the thread's COM error
//    information (source = the class's ProgID, GUID = iid, description =
//    text) and returns E_FAIL (or the HRESULT given as fourth argument).
//    platwin::SupportErrorInfo<&IID_A, &IID_B...> implements
//    ISupportErrorInfo for the listed interfaces.
//
// 4. IDispatch for a dual interface: derive from DispatchImpl<T, IDual> and
//    give T a dispatch table:
//
//      PLAT_BEGIN_DISPATCH_MAP(CCoThing)
//        PLAT_DISP_FUNC(1, "Add", &CCoThing::Add)          // HRESULT Add(LONG, LONG, LONG* result)
//        PLAT_DISP_PROPGET(2, "Name", &CCoThing::get_Name)  // HRESULT get_Name(BSTR*)
//        PLAT_DISP_PROPPUT(2, "Name", &CCoThing::put_Name)  // HRESULT put_Name(BSTR)
//        PLAT_DISP_CUSTOM(3, "Raw", DISPATCH_METHOD, types, count, thunk)
//      PLAT_END_DISPATCH_MAP()
//
//    The thunks are generated from the member function: its parameters are
//    the arguments in declaration order, and a final pointer parameter to a
//    supported type is the [out, retval] result. Supported types: LONG,
//    ULONG, SHORT (also VARIANT_BOOL), USHORT, BYTE, CHAR, LONGLONG,
//    ULONGLONG, float, double, BSTR (borrowed), VARIANT, IDispatch*,
//    IUnknown*, SAFEARRAY* (any array). A custom thunk has the signature
//    HRESULT (*)(void* self, VARIANT* args, VARIANT* result), where self is
//    the T*, args are already converted to `types` (declaration order) and
//    result is always writable.
//    GetIDsOfNames matches names case-insensitively; Invoke converts the
//    arguments with VariantChangeType (by-reference arguments are
//    dereferenced), answers DISP_E_MEMBERNOTFOUND for an unknown DISPID or
//    kind, DISP_E_BADPARAMCOUNT for a wrong count, DISP_E_TYPEMISMATCH (with
//    *argErr) for an argument that does not convert, DISP_E_NONAMEDARGS for
//    named arguments, and DISP_E_EXCEPTION when the method fails, with
//    EXCEPINFO filled from the thread's error information and scode = the
//    method's HRESULT. GetTypeInfoCount answers 0.
#pragma once

#include <dlfcn.h>
#include <limits.h>
#include <new>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <cstring>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

namespace platwin {

// ---- Module state ------------------------------------------------------------

struct ObjectMapEntry {
  const CLSID* clsid;
  HRESULT (*createInstance)(IUnknown* outer, REFIID riid, void** ppv);
  const char* progId;                    // may be null
  const char* versionIndependentProgId;  // may be null
  const char* description;               // may be null
};

class ClassFactory;

// One per server library: its object map, type library and lock count
// (live objects, class factories and LockServer locks).
class ModuleState {
 public:
  bool Init(const ObjectMapEntry* map, std::size_t count, const GUID* typeLib) {
    map_ = map;
    count_ = count;
    typeLib_ = typeLib;
    return true;
  }
  void Lock() { ++locks_; }
  void Unlock() { --locks_; }
  long LockCount() const { return locks_.load(); }

  const ObjectMapEntry* Find(REFCLSID clsid) const {
    for (std::size_t i = 0; i < count_; ++i)
      if (IsEqualGUID(*map_[i].clsid, clsid)) return &map_[i];
    return nullptr;
  }
  inline HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
  HRESULT CanUnloadNow() const { return locks_.load() == 0 ? S_OK : S_FALSE; }

  // DllInstall: "user" (any case) or no command registers (or unregisters)
  // for the current user, the only kind of registration there is here; any
  // other command is E_INVALIDARG.
  HRESULT Install(BOOL install, LPCWSTR command) const {
    if (command && *command) {
      const char* user = "user";
      for (; *user && *command; ++user, ++command)
        if ((*command | 0x20) != *user) return E_INVALIDARG;
      if (*user || *command) return E_INVALIDARG;
    }
    return UpdateRegistry(install != FALSE);
  }

  // Writes (or removes) the registration of every class of the map.
  HRESULT UpdateRegistry(bool registering) const {
    char path[PATH_MAX];
    if (!map_ || !LibraryPath(path)) return SELFREG_E_CLASS;
    for (std::size_t i = 0; i < count_; ++i) {
      const ObjectMapEntry& e = map_[i];
      HRESULT hr;
      if (registering) {
        PlatClassRegistration reg{*e.clsid, e.description, path, "Apartment", e.progId, e.versionIndependentProgId,
                                  typeLib_};
        hr = PlatRegisterClass(&reg);
      } else {
        hr = PlatUnregisterClassOfLibrary(*e.clsid, path);
      }
      if (FAILED(hr)) return SELFREG_E_CLASS;
    }
    return S_OK;
  }

 private:
  // Absolute path of the library that holds this module's object map.
  bool LibraryPath(char (&path)[PATH_MAX]) const {
    Dl_info info{};
    if (!dladdr(static_cast<const void*>(map_), &info) || !info.dli_fname) return false;
    return realpath(info.dli_fname, path) != nullptr;
  }

  const ObjectMapEntry* map_ = nullptr;
  std::size_t count_ = 0;
  const GUID* typeLib_ = nullptr;
  std::atomic<long> locks_{0};
};

inline ModuleState& Module() {
  static ModuleState state;
  return state;
}

// ---- Objects -----------------------------------------------------------------

struct InterfaceEntry {
  const IID* iid;
  IUnknown* (*cast)(void* self);  // self is the coclass object (T*)
};

// Base of every coclass: default lifetime hooks.
class ObjectRoot {
 public:
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}
};

template <class T>
class ComObject final : public T {
 public:
  template <class... Args>
  explicit ComObject(Args&&... args) : T(std::forward<Args>(args)...) {
    Module().Lock();
  }
  ~ComObject() { Module().Unlock(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    const InterfaceEntry* map = T::PlatInterfaceMap();
    void* self = static_cast<T*>(this);
    if (IsEqualGUID(riid, IID_IUnknown)) {
      *ppv = map[0].cast(self);
    } else {
      for (const InterfaceEntry* e = map; e->iid; ++e) {
        if (IsEqualGUID(*e->iid, riid)) {
          *ppv = e->cast(self);
          break;
        }
      }
    }
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) {
      refs_ = 1;  // guard against re-entry from FinalRelease
      this->FinalRelease();
      delete this;
    }
    return n;
  }

  // A new object holding one reference, or null when construction failed.
  static ComObject* New() {
    auto* obj = new (std::nothrow) ComObject();
    if (!obj) return nullptr;
    obj->refs_ = 1;
    if (FAILED(obj->FinalConstruct())) {
      obj->refs_ = 0;
      delete obj;  // FinalRelease is not run for an object that never finished construction
      return nullptr;
    }
    return obj;
  }

  static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    ComObject* obj = New();
    if (!obj) return E_OUTOFMEMORY;
    HRESULT hr = obj->QueryInterface(riid, ppv);
    obj->Release();
    return hr;
  }

 private:
  std::atomic<ULONG> refs_{0};
};

#define PLAT_BEGIN_INTERFACE_MAP(Class)                           \
  using PlatMapSelf = Class;                                      \
  static const ::platwin::InterfaceEntry* PlatInterfaceMap() {    \
    static const ::platwin::InterfaceEntry entries[] = {
#define PLAT_INTERFACE_ENTRY(iid, Itf) \
  {&(iid), [](void* p) -> IUnknown* { return static_cast<Itf*>(static_cast<PlatMapSelf*>(p)); }},
// For an interface reached through an intermediate base (e.g. IUnknown or
// IDispatch of one of several interfaces).
#define PLAT_INTERFACE_ENTRY_VIA(iid, Itf, Via) \
  {&(iid), [](void* p) -> IUnknown* { return static_cast<Itf*>(static_cast<Via*>(static_cast<PlatMapSelf*>(p))); }},
#define PLAT_END_INTERFACE_MAP() \
  {nullptr, nullptr}             \
  }                              \
  ;                              \
  return entries;                \
  }

// ---- Class factory -----------------------------------------------------------

class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(HRESULT (*create)(IUnknown*, REFIID, void**)) : create_(create) { Module().Lock(); }
  ~ClassFactory() { Module().Unlock(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    return create_(outer, riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock)
      Module().Lock();
    else
      Module().Unlock();
    return S_OK;
  }

 private:
  HRESULT (*create_)(IUnknown*, REFIID, void**);
  std::atomic<ULONG> refs_{1};
};

inline HRESULT ModuleState::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  const ObjectMapEntry* e = Find(clsid);
  if (!e) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) ClassFactory(e->createInstance);
  if (!factory) return E_OUTOFMEMORY;
  HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

#define PLAT_OBJECT_ENTRY(clsid, Class, progId, versionIndependentProgId, description) \
  ::platwin::ObjectMapEntry { &(clsid), &::platwin::ComObject<Class>::CreateInstance, progId, versionIndependentProgId, description }

// Optional fifth export, for a server whose registration takes a command
// (platregsvr /i[:command]); see ModuleState::Install.
#define PLAT_IMPLEMENT_DLL_INSTALL()                                                                          \
  extern "C" PLATWIN_EXPORT HRESULT DllInstall(BOOL install, LPCWSTR command) {                               \
    return ::platwin::Module().Install(install, command);                                                     \
  }

#define PLAT_IMPLEMENT_DLL_EXPORTS(objectMap, typeLibPtr)                                                     \
  [[maybe_unused]] static const bool platModuleInitialised_ =                                                  \
      ::platwin::Module().Init(objectMap, sizeof(objectMap) / sizeof((objectMap)[0]), typeLibPtr);             \
  extern "C" PLATWIN_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {               \
    return ::platwin::Module().GetClassObject(clsid, riid, ppv);                                               \
  }                                                                                                           \
  extern "C" PLATWIN_EXPORT HRESULT DllCanUnloadNow() { return ::platwin::Module().CanUnloadNow(); }           \
  extern "C" PLATWIN_EXPORT HRESULT DllRegisterServer() { return ::platwin::Module().UpdateRegistry(true); }   \
  extern "C" PLATWIN_EXPORT HRESULT DllUnregisterServer() { return ::platwin::Module().UpdateRegistry(false); }

// ---- Error information ---------------------------------------------------------

template <const IID*... Iids>
class SupportErrorInfo : public ISupportErrorInfo {
 public:
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    return ((IsEqualGUID(*Iids, riid)) || ...) ? S_OK : S_FALSE;
  }
};

}  // namespace platwin

// Sets the thread's error information for a failure of `clsid`'s interface
// `iid`: the source is the class's ProgID (its CLSID text when the class has
// none), the description the UTF-8 text. Returns `hr`.
inline HRESULT PlatReportError(REFCLSID clsid, REFIID iid, const char* utf8Text, HRESULT hr = E_FAIL) {
  const platwin::ObjectMapEntry* e = platwin::Module().Find(clsid);
  char clsidText[40];
  const char* source = e && e->progId ? e->progId : nullptr;
  if (!source) {
    StringFromGUIDA(clsid, clsidText, sizeof clsidText);
    source = clsidText;
  }
  PlatSetErrorInfoUtf8(iid, source, utf8Text);
  return hr;
}

namespace platwin {

// ---- Table-driven IDispatch ----------------------------------------------------

struct DispMember {
  DISPID id;
  const char* name;  // ASCII
  WORD kind;         // DISPATCH_METHOD, DISPATCH_PROPERTYGET or DISPATCH_PROPERTYPUT
  const VARTYPE* argTypes;
  UINT argCount;
  HRESULT (*invoke)(void* self, VARIANT* args, VARIANT* result);
};

// Marker type for "any array" arguments.
constexpr VARTYPE kDispAnyArray = VT_ARRAY;

template <class X>
struct VarTraits {
  static constexpr bool supported = false;
};

#define PLAT_VAR_TRAITS(Type, Vt, field)                         \
  template <>                                                   \
  struct VarTraits<Type> {                                      \
    static constexpr bool supported = true;                     \
    static constexpr VARTYPE vt = Vt;                           \
    static Type In(const VARIANT& v) { return v.field; }        \
    static void Out(VARIANT* v, Type x) {                       \
      v->vt = Vt;                                               \
      v->field = x;                                             \
    }                                                           \
  };
PLAT_VAR_TRAITS(LONG, VT_I4, lVal)
PLAT_VAR_TRAITS(ULONG, VT_UI4, ulVal)
PLAT_VAR_TRAITS(SHORT, VT_I2, iVal)
PLAT_VAR_TRAITS(USHORT, VT_UI2, uiVal)
PLAT_VAR_TRAITS(BYTE, VT_UI1, bVal)
PLAT_VAR_TRAITS(CHAR, VT_I1, cVal)
PLAT_VAR_TRAITS(LONGLONG, VT_I8, llVal)
PLAT_VAR_TRAITS(ULONGLONG, VT_UI8, ullVal)
PLAT_VAR_TRAITS(FLOAT, VT_R4, fltVal)
PLAT_VAR_TRAITS(DOUBLE, VT_R8, dblVal)
PLAT_VAR_TRAITS(BSTR, VT_BSTR, bstrVal)
PLAT_VAR_TRAITS(IDispatch*, VT_DISPATCH, pdispVal)
PLAT_VAR_TRAITS(IUnknown*, VT_UNKNOWN, punkVal)
#undef PLAT_VAR_TRAITS

template <>
struct VarTraits<VARIANT> {
  static constexpr bool supported = true;
  static constexpr VARTYPE vt = VT_VARIANT;
  static VARIANT In(const VARIANT& v) { return v; }
  static void Out(VARIANT* v, VARIANT x) { *v = x; }
};

template <>
struct VarTraits<SAFEARRAY*> {
  static constexpr bool supported = true;
  static constexpr VARTYPE vt = kDispAnyArray;
  static SAFEARRAY* In(const VARIANT& v) { return v.parray; }
  static void Out(VARIANT* v, SAFEARRAY* x) {
    VARTYPE element = VT_EMPTY;
    if (x) SafeArrayGetVartype(x, &element);
    v->vt = static_cast<VARTYPE>(VT_ARRAY | element);
    v->parray = x;
  }
};

template <class P>
constexpr bool IsRetvalParam() {
  if constexpr (std::is_pointer_v<P>)
    return VarTraits<std::remove_cv_t<std::remove_pointer_t<P>>>::supported;
  else
    return false;
}

template <class T, auto M>
struct DispThunk;

template <class T, class C, class... A, HRESULT (C::*M)(A...)>
struct DispThunk<T, M> {
  using Params = std::tuple<std::remove_cvref_t<A>...>;
  static constexpr std::size_t N = sizeof...(A);
  static constexpr bool kHasRetval = [] {
    if constexpr (N == 0)
      return false;
    else
      return IsRetvalParam<std::tuple_element_t<N - 1, Params>>();
  }();
  static constexpr UINT kInCount = static_cast<UINT>(kHasRetval ? N - 1 : N);

  template <std::size_t... I>
  static constexpr std::array<VARTYPE, kInCount> MakeTypes(std::index_sequence<I...>) {
    return {VarTraits<std::tuple_element_t<I, Params>>::vt...};
  }
  static constexpr std::array<VARTYPE, kInCount> kTypes = MakeTypes(std::make_index_sequence<kInCount>{});

  template <std::size_t... I>
  static HRESULT Call(T* self, VARIANT* args, VARIANT* result, std::index_sequence<I...>) {
    C* obj = self;
    if constexpr (kHasRetval) {
      using R = std::remove_cv_t<std::remove_pointer_t<std::tuple_element_t<N - 1, Params>>>;
      R value{};
      HRESULT hr = (obj->*M)(VarTraits<std::tuple_element_t<I, Params>>::In(args[I])..., &value);
      if (SUCCEEDED(hr)) VarTraits<R>::Out(result, value);
      return hr;
    } else {
      (void)result;
      return (obj->*M)(VarTraits<std::tuple_element_t<I, Params>>::In(args[I])...);
    }
  }
  static HRESULT Invoke(void* self, VARIANT* args, VARIANT* result) {
    return Call(static_cast<T*>(self), args, result, std::make_index_sequence<kInCount>{});
  }
};

template <class T, auto M>
constexpr DispMember MakeDispMember(DISPID id, const char* name, WORD kind) {
  using Thunk = DispThunk<T, M>;
  return DispMember{id, name, kind, Thunk::kTypes.data(), Thunk::kInCount, &Thunk::Invoke};
}

#define PLAT_BEGIN_DISPATCH_MAP(Class)                                \
  static std::span<const ::platwin::DispMember> PlatDispatchTable() { \
    using PlatDispSelf = Class;                                       \
    static const ::platwin::DispMember table[] = {
#define PLAT_DISP_FUNC(id, name, member) \
  ::platwin::MakeDispMember<PlatDispSelf, member>(id, name, DISPATCH_METHOD),
#define PLAT_DISP_PROPGET(id, name, member) \
  ::platwin::MakeDispMember<PlatDispSelf, member>(id, name, DISPATCH_PROPERTYGET),
#define PLAT_DISP_PROPPUT(id, name, member) \
  ::platwin::MakeDispMember<PlatDispSelf, member>(id, name, DISPATCH_PROPERTYPUT),
#define PLAT_DISP_CUSTOM(id, name, kind, types, count, thunk) ::platwin::DispMember{id, name, kind, types, count, thunk},
#define PLAT_END_DISPATCH_MAP() \
  }                             \
  ;                             \
  return table;                 \
  }

inline bool DispNameEquals(const char* a, const OLECHAR* b) {
  auto fold = [](unsigned c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; };
  for (; *a && *b; ++a, ++b)
    if (fold(static_cast<unsigned char>(*a)) != fold(*b)) return false;
  return *a == 0 && *b == 0;
}

inline HRESULT DispGetIDsOfNames(std::span<const DispMember> table, REFIID riid, LPOLESTR* names, UINT count,
                                 DISPID* ids) {
  if (!IsEqualGUID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (count == 0) return S_OK;
  if (!names || !ids) return E_POINTER;
  HRESULT hr = S_OK;
  ids[0] = DISPID_UNKNOWN;
  if (names[0]) {
    for (const DispMember& m : table) {
      if (DispNameEquals(m.name, names[0])) {
        ids[0] = m.id;
        break;
      }
    }
  }
  if (ids[0] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  // Named parameters are not supported: every further name is unknown.
  for (UINT i = 1; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

// A by-reference argument as a by-value VARIANT that borrows its contents.
inline VARIANT DispDereference(const VARIANT& in) {
  const VARIANT* src = &in;
  while (src->vt == (VT_BYREF | VT_VARIANT) && src->pvarVal) src = src->pvarVal;
  VARIANT v = *src;
  if (!(v.vt & VT_BYREF) || !v.byref) return v;
  v.vt = static_cast<VARTYPE>(v.vt & ~VT_BYREF);
  if (v.vt & VT_ARRAY) {
    v.parray = *src->pparray;
    return v;
  }
  switch (v.vt) {
    case VT_I1: case VT_UI1: v.llVal = 0; v.bVal = *src->pbVal; break;
    case VT_I2: case VT_UI2: case VT_BOOL: v.llVal = 0; v.iVal = *src->piVal; break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: v.llVal = 0; v.lVal = *src->plVal; break;
    case VT_R4: v.llVal = 0; v.fltVal = *src->pfltVal; break;
    case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_CY:
      std::memcpy(&v.llVal, src->byref, 8);
      break;
    case VT_BSTR: v.bstrVal = *src->pbstrVal; break;
    case VT_UNKNOWN: v.punkVal = *src->ppunkVal; break;
    case VT_DISPATCH: v.pdispVal = *src->ppdispVal; break;
    default: v.vt = VT_ERROR; v.scode = DISP_E_TYPEMISMATCH; break;  // not convertible
  }
  return v;
}

// Converts one argument to `vt`. *owned tells whether `out` holds converted
// data that the caller must clear; otherwise it borrows from the argument.
inline HRESULT DispPrepareArg(const VARIANT& in, VARTYPE vt, VARIANT* out, bool* owned) {
  *owned = false;
  VARIANT src = DispDereference(in);
  if (vt == VT_VARIANT) {
    *out = src;
    return S_OK;
  }
  if (vt == kDispAnyArray) {
    if (!(src.vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
    *out = src;
    return S_OK;
  }
  VariantInit(out);
  HRESULT hr = VariantChangeType(out, &src, 0, vt);
  if (FAILED(hr)) return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
  *owned = true;
  return S_OK;
}

// Moves the thread's error information into EXCEPINFO.
inline void DispFillExcepInfo(EXCEPINFO* excep, HRESULT hr) {
  if (!excep) return;
  std::memset(excep, 0, sizeof *excep);
  excep->scode = hr;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) == S_OK && info) {
    info->GetSource(&excep->bstrSource);
    info->GetDescription(&excep->bstrDescription);
    info->GetHelpFile(&excep->bstrHelpFile);
    info->GetHelpContext(&excep->dwHelpContext);
    info->Release();
  }
}

inline HRESULT DispInvoke(void* self, std::span<const DispMember> table, DISPID id, REFIID riid, WORD flags,
                          DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
  if (!IsEqualGUID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  const DispMember* member = nullptr;
  for (const DispMember& m : table) {
    if (m.id != id) continue;
    const bool isPut = m.kind == DISPATCH_PROPERTYPUT;
    if (put ? isPut : (!isPut && (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)))) {
      member = &m;
      break;
    }
  }
  if (!member) return DISP_E_MEMBERNOTFOUND;

  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!params) params = &none;
  if (put) {
    if (params->cNamedArgs > 1 ||
        (params->cNamedArgs == 1 && (!params->rgdispidNamedArgs || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)))
      return DISP_E_NONAMEDARGS;
  } else if (params->cNamedArgs != 0) {
    return DISP_E_NONAMEDARGS;
  }
  const UINT n = params->cArgs;
  if (n != member->argCount) return DISP_E_BADPARAMCOUNT;
  if (n > 0 && !params->rgvarg) return E_INVALIDARG;

  // Arguments arrive last first; the thunk takes them in declaration order.
  std::vector<VARIANT> args(n);
  std::vector<char> owned(n, 0);
  auto clearArgs = [&] {
    for (UINT i = 0; i < n; ++i)
      if (owned[i]) VariantClear(&args[i]);
  };
  for (UINT i = 0; i < n; ++i) {
    bool own = false;
    HRESULT hr = DispPrepareArg(params->rgvarg[n - 1 - i], member->argTypes[i], &args[i], &own);
    if (FAILED(hr)) {
      clearArgs();
      if (argErr) *argErr = n - 1 - i;
      return hr;
    }
    owned[i] = own;
  }

  VARIANT local;
  VariantInit(&local);
  VARIANT* out = result ? result : &local;
  VariantInit(out);
  SetErrorInfo(0, nullptr);
  HRESULT hr = member->invoke(self, args.data(), out);
  clearArgs();
  if (!result) VariantClear(&local);
  if (FAILED(hr)) {
    DispFillExcepInfo(excep, hr);
    return DISP_E_EXCEPTION;
  }
  return S_OK;
}

// IDispatch of a dual interface `Itf`, driven by T::PlatDispatchTable().
template <class T, class Itf>
class DispatchImpl : public Itf {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return DispGetIDsOfNames(T::PlatDispatchTable(), riid, names, count, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excep, UINT* argErr) override {
    return DispInvoke(static_cast<T*>(this), T::PlatDispatchTable(), id, riid, flags, params, result, excep, argErr);
  }
};

}  // namespace platwin
