// platregsvr [/u] [/s] [/n] [/i[:command]] <library>
//
// Loads a server library (as LoadLibraryA does: never unloaded, its symbols
// kept to itself) and calls its DllRegisterServer (or, with /u,
// DllUnregisterServer). /i also calls DllInstall(TRUE, command) after the
// registration (with /u: DllInstall(FALSE, command) before the
// unregistration); /n, only together with /i, leaves out DllRegisterServer
// and DllUnregisterServer. Options may also be written with '-' and in
// capitals; /s suppresses the report line. Exit codes: 0 success, 1 bad
// command line, 3 the library cannot be loaded, 4 it lacks an entry point,
// 5 an entry point reported a failure.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platwin/types.h"
#include "platwin/win32.h"

namespace {

enum ExitCode { kSuccess = 0, kUsage = 1, kLoadFailed = 3, kNoEntryPoint = 4, kCallFailed = 5 };

bool IsOptionLetter(const char* arg, char letter) {
  return (arg[0] == '/' || arg[0] == '-') && (arg[1] == letter || arg[1] == letter - 'a' + 'A');
}

bool IsOption(const char* arg, char letter) { return IsOptionLetter(arg, letter) && arg[2] == 0; }

struct Request {
  const char* library = nullptr;
  bool silent = false;
};

// Calls one entry point of the library; the exit code.
template <typename Fn, typename... Args>
int Call(const Request& r, HMODULE module, const char* name, Args... args) {
  auto entry = reinterpret_cast<Fn>(GetProcAddress(module, name));
  if (!entry) {
    if (!r.silent) std::fprintf(stderr, "platregsvr: %s has no entry point %s\n", r.library, name);
    return kNoEntryPoint;
  }
  const HRESULT hr = entry(args...);
  if (FAILED(hr)) {
    if (!r.silent) {
      char text[256];
      if (!FormatMessageFromCode(static_cast<DWORD>(hr), text, sizeof text)) text[0] = 0;
      std::fprintf(stderr, "platregsvr: %s in %s failed (0x%08X): %s\n", name, r.library,
                   static_cast<unsigned>(hr), text);
    }
    return kCallFailed;
  }
  if (!r.silent) std::printf("platregsvr: %s in %s succeeded.\n", name, r.library);
  return kSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  Request request;
  bool unregister = false, install = false, noRegister = false, usageError = false;
  std::u16string command;  // for DllInstall
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const bool looksLikeOption = arg[0] == '-' || (arg[0] == '/' && std::strlen(arg) == 2);
    if (IsOption(arg, 'u')) {
      unregister = true;
    } else if (IsOption(arg, 's')) {
      request.silent = true;
    } else if (IsOption(arg, 'n')) {
      noRegister = true;
    } else if (IsOptionLetter(arg, 'i') && (arg[2] == 0 || arg[2] == ':')) {
      install = true;
      for (const char* c = arg[2] ? arg + 3 : arg + 2; *c; ++c) command += static_cast<char16_t>(*c);
    } else if (looksLikeOption || request.library) {
      usageError = true;  // unknown option or a second library
    } else {
      request.library = arg;
    }
  }
  if (!request.library || usageError || (noRegister && !install)) {
    std::fprintf(stderr, "usage: platregsvr [/u] [/s] [/n] [/i[:command]] <library>\n");
    return kUsage;
  }

  // A bare file name means the file in the current folder, not a search of
  // the library path. The library is named as the system's tool would name
  // it: a Windows path (with '\' separators or drive C:) and "X.dll" for the
  // "libX.so" that stands in for it are understood.
  std::string path = request.library;
  if (path.find_first_of("/\\") == std::string::npos) path = "./" + path;
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) {
    const char* why = dlerror();
    if (!request.silent)
      std::fprintf(stderr, "platregsvr: cannot load %s: %s\n", request.library, why ? why : "not found");
    return kLoadFailed;
  }

  using Plain = HRESULT (*)();
  using Install = HRESULT (*)(BOOL, LPCWSTR);
  const char* registration = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  int code = kSuccess;
  if (!noRegister && !unregister) code = Call<Plain>(request, module, registration);
  if (code == kSuccess && install)
    code = Call<Install>(request, module, "DllInstall", BOOL(unregister ? FALSE : TRUE), command.c_str());
  if (code == kSuccess && !noRegister && unregister) code = Call<Plain>(request, module, registration);
  return code;
}
