// COM library initialisation, in-process activation through the class
// registry, ProgID lookups and task memory.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "largeblocks.h"
#include "platwin/com.h"
#include "platwin/win32.h"
#include "registry.h"

namespace {

// Both are per thread, so each thread counts its own initialisations; initModel means something
// only while initCount is above 0.
thread_local int initCount = 0;
thread_local DWORD initModel = 0;

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

// Server libraries stay loaded for the life of the process: objects, vtables
// and records point into them. The cache maps the registered path to the
// library's DllGetClassObject.
class LibraryCache {
 public:
  // Looks the path up under the lock, loads the library without it, then locks again to store the
  // entry point. Failures are not stored, so a later call for the same path tries the load again.
  HRESULT Entry(const std::string& path, GetClassObjectFn* out) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = entries_.find(path);
      if (it != entries_.end()) {
        *out = it->second;
        return S_OK;
      }
    }
    // Loaded without holding the lock: a server's initialisers may
    // themselves create objects.
    if (::access(path.c_str(), F_OK) != 0) {
      ReportLoadFailure(path, "the file does not exist");
      return CO_E_DLLNOTFOUND;
    }
    // RTLD_NOW makes a server with unresolved functions fail here rather than at a later call into
    // it; RTLD_LOCAL keeps its symbols from satisfying those of libraries loaded afterwards.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      ReportLoadFailure(path, why ? why : "dlopen failed");
      return CO_E_DLLNOTFOUND;
    }
    auto fn = reinterpret_cast<GetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
    if (!fn) {
      ReportLoadFailure(path, "the library has no DllGetClassObject");
      return CO_E_ERRORINDLL;
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Another thread may have stored the same path in the meantime; emplace then keeps the
    // existing entry.
    entries_.emplace(path, fn);
    *out = fn;
    return S_OK;
  }

 private:
  static void ReportLoadFailure(const std::string& path, const char* why) {
    const std::string text = "cannot load the server library " + path + ": " + why;
    PlatSetErrorInfoUtf8(IID_IClassFactory, "CoGetClassObject", text.c_str());
  }

  std::mutex lock_;
  std::unordered_map<std::string, GetClassObjectFn> entries_;
};

LibraryCache& Libraries() {
  static LibraryCache* cache = new LibraryCache();  // never torn down, like the libraries
  return *cache;
}

std::string Utf8(LPCOLESTR text) {
  if (!text) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // The count includes the NUL, so 1 is an empty text and 0 a failed conversion; both give an
  // empty string.
  if (bytes <= 1) return {};
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  // Drops the NUL that the conversion wrote: u"A.B" reports 4 bytes and leaves a string of 3.
  out.resize(static_cast<std::size_t>(bytes - 1));
  return out;
}

}  // namespace

// The first call on a thread gives S_OK and a repeat with the same model S_FALSE, and both are
// counted. A different model is refused without being counted, so that call must not be matched by
// CoUninitialize. Once the count is back at 0, either model can be chosen.
PLATWIN_API HRESULT CoInitializeEx(void*, DWORD coinit) {
  const DWORD model = coinit & COINIT_APARTMENTTHREADED;
  if (initCount > 0 && model != initModel) return RPC_E_CHANGED_MODE;
  initModel = model;
  return initCount++ == 0 ? S_OK : S_FALSE;
}

PLATWIN_API HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

PLATWIN_API void CoUninitialize() {
  // Surplus calls are ignored, so the count never goes negative.
  if (initCount > 0) --initCount;
}

// Finds the class record, gets the entry point of its library from the cache and lets the server
// answer; the server's own HRESULT is passed on unchanged.
PLATWIN_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!(context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
  platwin_detail::ClassRecord record;
  HRESULT hr = platwin_detail::registryFindClass(clsid, &record);
  if (FAILED(hr)) return hr;
  if (record.library.empty()) return REGDB_E_CLASSNOTREG;
  GetClassObjectFn getClassObject = nullptr;
  hr = Libraries().Entry(record.library, &getClassObject);
  if (FAILED(hr)) return hr;
  return getClassObject(clsid, riid, ppv);
}

PLATWIN_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, riid, ppv);
  // The factory was needed only for this one call, so its reference is given back whether or not
  // creation succeeded.
  factory->Release();
  return hr;
}

PLATWIN_API HRESULT CLSIDFromProgIDA(const char* progId, CLSID* out) {
  if (!progId || !out) return E_INVALIDARG;
  const HRESULT hr = platwin_detail::registryFindProgId(progId, out);
  // An unknown ProgID is reported as a bad class string; other results pass through as they are.
  return hr == REGDB_E_CLASSNOTREG ? CO_E_CLASSSTRING : hr;
}

PLATWIN_API HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* out) {
  if (!progId || !out) return E_INVALIDARG;
  return CLSIDFromProgIDA(Utf8(progId).c_str(), out);
}

PLATWIN_API HRESULT CLSIDFromString(LPCOLESTR text, CLSID* out) {
  if (!text || !out) return E_INVALIDARG;
  // An opening brace selects the GUID form; any other text is looked up as a ProgID.
  if (text[0] == u'{') return IIDFromString(text, out);
  return CLSIDFromProgID(text, out);
}

PLATWIN_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
  if (!progId) return E_INVALIDARG;
  *progId = nullptr;
  platwin_detail::ClassRecord record;
  const HRESULT hr = platwin_detail::registryFindClass(clsid, &record);
  if (FAILED(hr)) return hr;
  if (record.progId.empty()) return REGDB_E_CLASSNOTREG;
  const int chars = MultiByteToWideChar(CP_UTF8, 0, record.progId.c_str(), -1, nullptr, 0);
  if (chars <= 0) return E_FAIL;
  // `chars` already includes the NUL, so "A.B" takes 4 characters. The caller owns the block and
  // frees it with CoTaskMemFree.
  auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof(OLECHAR) * static_cast<std::size_t>(chars)));
  if (!text) return E_OUTOFMEMORY;
  MultiByteToWideChar(CP_UTF8, 0, record.progId.c_str(), -1, text, chars);
  *progId = text;
  return S_OK;
}

PLATWIN_API void* CoTaskMemAlloc(SIZE_T size) { return platwin::detail::blockAlloc(size, false); }

// A size of 0 frees the block and returns null.
PLATWIN_API void* CoTaskMemRealloc(void* block, SIZE_T size) {
  // Only a non-null block is freed here; a null block goes on to blockRealloc, even with size 0.
  if (block && size == 0) {
    platwin::detail::blockFree(block);
    return nullptr;
  }
  return platwin::detail::blockRealloc(block, size);
}

PLATWIN_API void CoTaskMemFree(void* block) { platwin::detail::blockFree(block); }
