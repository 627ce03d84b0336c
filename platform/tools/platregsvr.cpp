// platregsvr [/u] [/s] <library>
//
// Loads a server library and calls its DllRegisterServer (or, with /u,
// DllUnregisterServer). Options may also be written -u and -s; /s
// suppresses the report line. Exit codes: 0 success, 1 bad command line,
// 3 the library cannot be loaded, 4 it lacks the entry point, 5 the entry
// point reported a failure.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platwin/types.h"

namespace {

enum ExitCode { kSuccess = 0, kUsage = 1, kLoadFailed = 3, kNoEntryPoint = 4, kCallFailed = 5 };

bool IsOption(const char* arg, char letter) {
  return (arg[0] == '/' || arg[0] == '-') && (arg[1] == letter || arg[1] == letter - 'a' + 'A') && arg[2] == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false, silent = false, usageError = false;
  const char* library = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const bool looksLikeOption = arg[0] == '-' || (arg[0] == '/' && std::strlen(arg) == 2);
    if (IsOption(arg, 'u'))
      unregister = true;
    else if (IsOption(arg, 's'))
      silent = true;
    else if (looksLikeOption || library)
      usageError = true;  // unknown option or a second library
    else
      library = arg;
  }
  if (!library || usageError) {
    std::fprintf(stderr, "usage: platregsvr [/u] [/s] <library>\n");
    return kUsage;
  }

  // A bare file name means the file in the current folder, not a search of
  // the library path.
  std::string path = library;
  if (path.find('/') == std::string::npos) path = "./" + path;
  const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";

  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    if (!silent) std::fprintf(stderr, "platregsvr: cannot load %s: %s\n", library, why ? why : "unknown error");
    return kLoadFailed;
  }
  auto entry = reinterpret_cast<HRESULT (*)()>(dlsym(handle, entryName));
  if (!entry) {
    if (!silent) std::fprintf(stderr, "platregsvr: %s has no entry point %s\n", library, entryName);
    return kNoEntryPoint;
  }
  const HRESULT hr = entry();
  if (FAILED(hr)) {
    if (!silent) {
      char text[256];
      if (!FormatMessageFromCode(static_cast<DWORD>(hr), text, sizeof text)) text[0] = 0;
      std::fprintf(stderr, "platregsvr: %s in %s failed (0x%08X): %s\n", entryName, library,
                   static_cast<unsigned>(hr), text);
    }
    return kCallFailed;
  }
  if (!silent) std::printf("platregsvr: %s in %s succeeded.\n", entryName, library);
  return kSuccess;
}
