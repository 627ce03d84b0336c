// Modules over the dynamic loader, and per-module string tables.
//
// A module handle is the address at which the shared object (or the
// program) is mapped, so the handle that LoadLibraryA returns equals the
// one PlatModuleFromAddress finds for any address inside the module.
// Libraries are opened RTLD_LOCAL, so each server keeps its own copies of
// the static libraries it carries, and are never unloaded.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platwin/win32.h"
#include "win32_internal.h"

using namespace platwin::detail;

namespace {

std::mutex& moduleMutex() {
  static std::mutex m;
  return m;
}

// Loader handles of the modules opened so far, by module handle.
std::map<HMODULE, void*>& openedModules() {
  static auto* m = new std::map<HMODULE, void*>;
  return *m;
}

// A function of this library, to find the folder it was loaded from.
void anchor() {}

HMODULE baseOf(const void* address) {
  Dl_info info{};
  if (!address || !::dladdr(address, &info)) return nullptr;
  return info.dli_fbase;
}

// The module handle of a loader handle: the base of the object whose
// dynamic section the loader's map names.
HMODULE moduleOfLoaderHandle(void* dl) {
  link_map* map = nullptr;
  if (!dl || ::dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || !map) return nullptr;
  return baseOf(map->l_ld);
}

HMODULE programModule() {
  static HMODULE program = moduleOfLoaderHandle(::dlopen(nullptr, RTLD_LAZY));
  return program;
}

std::string programPath() {
  char buffer[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string modulePath(HMODULE module) {
  if (module == programModule()) return programPath();
  Dl_info info{};
  if (!module || !::dladdr(module, &info) || info.dli_fbase != module || !info.dli_fname) return "";
  char resolved[PATH_MAX];
  return ::realpath(info.dli_fname, resolved) ? std::string(resolved) : std::string(info.dli_fname);
}

// "X.dll" (or "X" without extension, to which the system adds ".dll")
// stands for "libX.so"; any other name stays as it is.
std::string sharedObjectName(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return "lib" + name + ".so";
  if (iequals(std::string_view(name).substr(dot), ".dll")) return "lib" + name.substr(0, dot) + ".so";
  return name;
}

bool isFile(const std::string& path) { return !path.empty() && ::access(path.c_str(), F_OK) == 0; }

// Where to look for a library given without a folder: beside the program,
// beside this library, then the loader's own search path.
std::vector<std::string> candidates(const std::string& requested) {
  const std::string path = posixPath(requested);
  const std::string folder = folderOf(path);
  const std::string name = nameOf(path);
  const std::string mapped = sharedObjectName(name);
  std::vector<std::string> out;
  if (!folder.empty()) {
    const std::string prefix = folder == "/" ? "/" : folder + "/";
    out.push_back(resolveIgnoringCase(prefix + mapped));
    if (mapped != name) out.push_back(resolveIgnoringCase(path));
    return out;
  }
  for (const std::string& dir : {folderOf(programPath()), folderOf(modulePath(baseOf(reinterpret_cast<const void*>(&anchor))))}) {
    if (dir.empty()) continue;
    const std::string found = resolveIgnoringCase(dir + "/" + mapped);
    if (isFile(found)) out.push_back(found);
  }
  out.push_back(mapped);
  if (mapped != name) out.push_back(name);
  return out;
}

// Loader handle for a module handle (opening it again costs nothing and
// keeps it loaded).
void* loaderHandle(HMODULE module) {
  if (!module) return nullptr;
  {
    std::lock_guard guard(moduleMutex());
    auto& opened = openedModules();
    if (auto it = opened.find(module); it != opened.end()) return it->second;
  }
  void* dl = nullptr;
  if (module == programModule()) {
    dl = ::dlopen(nullptr, RTLD_LAZY);
  } else {
    const std::string path = modulePath(module);
    if (!path.empty()) dl = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  }
  if (dl) {
    std::lock_guard guard(moduleMutex());
    openedModules().emplace(module, dl);
  }
  return dl;
}

// String tables by module, then by id.
std::map<HMODULE, std::unordered_map<UINT, std::string>>& stringTables() {
  static auto* t = new std::map<HMODULE, std::unordered_map<UINT, std::string>>;
  return *t;
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  for (const std::string& candidate : candidates(name)) {
    void* dl = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!dl) continue;
    HMODULE module = moduleOfLoaderHandle(dl);
    if (!module) continue;
    std::lock_guard guard(moduleMutex());
    openedModules().emplace(module, dl);
    return module;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
  if (module && baseOf(module) == module) return TRUE;  // kept loaded on purpose
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

void* GetProcAddress(HMODULE module, LPCSTR name) {
  void* dl = loaderHandle(module);
  // Names below 0x10000 would be ordinals, which shared objects do not have.
  if (!dl || reinterpret_cast<uintptr_t>(name) < 0x10000) {
    SetLastError(dl ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* symbol = ::dlsym(dl, name);
  if (!symbol) SetLastError(ERROR_PROC_NOT_FOUND);
  return symbol;
}

HMODULE GetModuleHandleA(LPCSTR name) {
  if (!name) return programModule();
  struct Search {
    std::string wanted, alternative;
    HMODULE found = nullptr;
  } search{sharedObjectName(nameOf(posixPath(name))), nameOf(posixPath(name))};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (!info->dlpi_name || !*info->dlpi_name) return 0;
        const std::string file = nameOf(info->dlpi_name);
        if (!iequals(file, s->wanted) && !iequals(file, s->alternative)) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i)
          if (info->dlpi_phdr[i].p_type == PT_LOAD) {
            s->found = baseOf(reinterpret_cast<const void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr));
            return 1;
          }
        return 0;
      },
      &search);
  if (!search.found) SetLastError(ERROR_MOD_NOT_FOUND);
  return search.found;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR out, DWORD size) {
  const std::string path = modulePath(module ? module : programModule());
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    if (out && size) out[0] = '\0';
    return 0;
  }
  if (!out || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() < size) {
    std::memcpy(out, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
  }
  // Cut to the buffer; the result is then the buffer size.
  std::memcpy(out, path.data(), size - 1);
  out[size - 1] = '\0';
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

HMODULE PlatModuleFromAddress(const void* address) { return baseOf(address); }

void PlatRegisterStringTable(HMODULE module, const PlatStringEntry* entries, SIZE_T count) {
  if (!module || (!entries && count)) return;
  std::lock_guard guard(moduleMutex());
  auto& table = stringTables()[module];
  for (SIZE_T i = 0; i < count; ++i) table[entries[i].id] = entries[i].text ? entries[i].text : "";
}

int LoadStringA(HINSTANCE module, UINT id, LPSTR out, int size) {
  if (!out || size <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!module) module = programModule();
  std::lock_guard guard(moduleMutex());
  auto& tables = stringTables();
  auto t = tables.find(module);
  if (t == tables.end() || !t->second.count(id)) {
    out[0] = '\0';
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  const std::string& text = t->second.at(id);
  // At most size - 1 bytes, never ending inside a UTF-8 sequence.
  const size_t n = utf8PrefixLength(text.data(), text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<int>(n);
}
