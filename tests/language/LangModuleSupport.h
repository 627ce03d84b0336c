// Loading and registering the built language modules in a test.
#pragma once

#include <cstdlib>

#include "interfaces/ILang.h"
#include "platwin/platwin.h"
#include "tests/support/PlatformTestSupport.h"

namespace langtest {

// The language tests use the shared test support unqualified
// (RegisterServer registers a module into the test's private registry).
using namespace testsupport;

inline constexpr const char* kChinese = "TqchCH";
inline constexpr const char* kEnglish = "TqenUS";

// Registration goes to the test's private registry only.
inline bool HasPrivateRegistry() {
  const char* registry = std::getenv("PLATWIN_REGISTRY");
  return registry != nullptr && *registry != '\0';
}

inline HMODULE LoadModule(const char* name) { return LoadLibraryA(LibraryPath(name).c_str()); }

// A new string server of whichever module is registered.
inline ILang* CreateLang() {
  ILang* lang = nullptr;
  if (FAILED(CoCreateInstance(CLSID_CoLang, nullptr, CLSCTX_INPROC_SERVER, IID_ILang,
                              reinterpret_cast<void**>(&lang))))
    return nullptr;
  return lang;
}

}  // namespace langtest
