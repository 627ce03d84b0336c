// Component Object Model: IUnknown, class factories, in-process activation
// through the class registry, task memory and per-thread error information.
// Interfaces are abstract classes without virtual destructors, so that their
// vtable slots are exactly the declared methods in declaration order.
#pragma once

#include "platwin/guid.h"
#include "platwin/types.h"

using BSTR = OLECHAR*;

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IErrorInfo = {0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_ICreateErrorInfo = {0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_ISupportErrorInfo = {0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;
};

struct IErrorInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* helpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* helpContext) = 0;
};

struct ICreateErrorInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR source) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR description) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR helpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD helpContext) = 0;
};

struct ISupportErrorInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) = 0;
};

// Class context flags.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_ALL = 0x17;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_MULTITHREADED = 0x0;

// Library initialisation (per thread, counted). Activation works without it
// as well; CoUninitialize balances CoInitializeEx.
PLATWIN_API HRESULT CoInitializeEx(void* reserved, DWORD coinit);
PLATWIN_API HRESULT CoInitialize(void* reserved);
PLATWIN_API void CoUninitialize();

// In-process activation: the class registry maps the CLSID to a library,
// which is loaded once (RTLD_LOCAL, never unloaded) and asked for its class
// factory through DllGetClassObject. REGDB_E_CLASSNOTREG when the class is
// not registered, CO_E_DLLNOTFOUND when its library cannot be loaded,
// CO_E_ERRORINDLL when it lacks DllGetClassObject; on these two failures the
// thread's error information describes why the library did not load.
PLATWIN_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID riid, void** ppv);
PLATWIN_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv);
PLATWIN_API HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* out);
PLATWIN_API HRESULT CLSIDFromProgIDA(const char* progId, CLSID* out);
// Accepts either a braced CLSID text or a ProgID.
PLATWIN_API HRESULT CLSIDFromString(LPCOLESTR text, CLSID* out);
// The ProgID is returned in task memory (CoTaskMemFree).
PLATWIN_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);

PLATWIN_API void* CoTaskMemAlloc(SIZE_T size);
PLATWIN_API void* CoTaskMemRealloc(void* block, SIZE_T size);
PLATWIN_API void CoTaskMemFree(void* block);

// Per-thread error information. SetErrorInfo replaces the thread's object
// (null clears it); GetErrorInfo hands it to the caller and clears the slot,
// S_FALSE when there is none.
PLATWIN_API HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
PLATWIN_API HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);
PLATWIN_API HRESULT CreateErrorInfo(ICreateErrorInfo** info);
// Convenience for servers: builds an error object from UTF-8 texts (either
// may be null) and installs it as the thread's error information.
PLATWIN_API HRESULT PlatSetErrorInfoUtf8(REFGUID iid, const char* source, const char* description);

// ---- Class registry ----------------------------------------------------------
// The registry is a text file; its location is $PLATWIN_REGISTRY, else
// $XDG_CONFIG_HOME/platwin/registry.txt, else ~/.config/platwin/registry.txt.
// Writers lock the file and replace it atomically; the last registration of
// a CLSID wins.
struct PlatClassRegistration {
  CLSID clsid;
  const char* description;      // may be null
  const char* libraryPath;      // absolute path of the server library
  const char* threadingModel;   // "Apartment", "Both", "Free"
  const char* progId;           // may be null
  const char* versionIndependentProgId;  // may be null
  const GUID* typeLib;          // may be null
};
PLATWIN_API HRESULT PlatRegisterClass(const PlatClassRegistration* reg);
// Removes the class; S_FALSE when it was not registered.
PLATWIN_API HRESULT PlatUnregisterClass(REFCLSID clsid);
// Removes the class only while it is registered to `libraryPath`, so that
// unregistering a library never takes away a later registration of the same
// CLSID by another library; S_FALSE when nothing was removed.
PLATWIN_API HRESULT PlatUnregisterClassOfLibrary(REFCLSID clsid, const char* libraryPath);
// Library path registered for a class (buffer of `size` bytes); S_FALSE and
// an empty text when the class is unknown, E_INVALIDARG when the buffer is
// too small.
PLATWIN_API HRESULT PlatQueryClassLibrary(REFCLSID clsid, char* path, DWORD size);
// Registry file currently in use (evaluated at each call; the text stays
// valid until the next call on the same thread).
PLATWIN_API const char* PlatRegistryPath();
