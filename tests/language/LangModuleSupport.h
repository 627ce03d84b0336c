// Loading and registering the built language modules in a test.
#pragma once

#include <cstdlib>
#include <string>

#include "interfaces/ILang.h"
#include "platwin/platwin.h"

namespace langtest {

inline constexpr const char* kChinese = "TqchCH";
inline constexpr const char* kEnglish = "TqenUS";

// The build's bin folder: $VELMARIN_BIN, else the test program's own folder
// (the build puts programs and libraries side by side).
inline std::string BinFolder() {
  if (const char* bin = std::getenv("VELMARIN_BIN"); bin != nullptr && *bin != '\0') return bin;
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string folder = path;
  const auto slash = folder.rfind('/');
  return slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
}

inline std::string ModulePath(const char* name) { return BinFolder() + "/lib" + name + ".so"; }

// Registration goes to the test's private registry only.
inline bool HasPrivateRegistry() {
  const char* registry = std::getenv("PLATWIN_REGISTRY");
  return registry != nullptr && *registry != '\0';
}

inline HMODULE LoadModule(const char* name) { return LoadLibraryA(ModulePath(name).c_str()); }

// Runs the module's own registration, as the registration tool does.
inline HRESULT RegisterModule(const char* name) {
  HMODULE module = LoadModule(name);
  if (module == nullptr) return CO_E_DLLNOTFOUND;
  auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
  return reg != nullptr ? reg() : CO_E_ERRORINDLL;
}

// A new string server of whichever module is registered.
inline ILang* CreateLang() {
  ILang* lang = nullptr;
  if (FAILED(CoCreateInstance(CLSID_CoLang, nullptr, CLSCTX_INPROC_SERVER, IID_ILang,
                              reinterpret_cast<void**>(&lang))))
    return nullptr;
  return lang;
}

}  // namespace langtest
