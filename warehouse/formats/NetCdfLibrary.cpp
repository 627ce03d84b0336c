// NetCdfLibrary: finding and loading the netCDF library at run time and
// calling its version-2 functions through typed pointers looked up by name.
#include "warehouse/formats/NetCdfLibrary.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "foundation/ErrorStack.h"
#include "foundation/Locations.h"
#include "platwin/win32.h"
#include "warehouse/WarehouseCodes.h"

namespace {

constexpr char kDefaultSystemLibrary[] = "libnetcdf.so.19";
const char* g_systemLibrary = kDefaultSystemLibrary;

// The interface's own declarations, as far as they are used here (nc_type
// is an int; sizes, starts and counts are long).
using OpenFn = int (*)(const char* path, int mode);
using InquireFn = int (*)(int id, int* dims, int* vars, int* atts, int* recordDim);
using DimInquireFn = int (*)(int id, int dim, char* name, long* size);
using VarInquireFn = int (*)(int id, int var, char* name, int* type, int* numDims, int* dimIds, int* numAtts);
using TypeLengthFn = int (*)(int type);
using VarGetFn = int (*)(int id, int var, const long* start, const long* count, void* buffer);
using AttNameFn = int (*)(int id, int var, int number, char* name);
using AttInquireFn = int (*)(int id, int var, const char* name, int* type, int* length);
using AttGetFn = int (*)(int id, int var, const char* name, void* buffer);
using DimDefineFn = int (*)(int id, const char* name, long size);
using VarDefineFn = int (*)(int id, const char* name, int type, int numDims, const int* dimIds);
using AttPutFn = int (*)(int id, int var, const char* name, int type, int length, const void* value);
using IdFn = int (*)(int id);
using VarPutFn = int (*)(int id, int var, const long* start, const long* count, const void* data);

constexpr int kFailure = -1;

// The modules taken so far, by the path or name they were loaded under. A
// library stays loaded for the life of the process (FreeLibrary never
// unloads one), so loading it again by the same name gives the same module,
// as loading a library already loaded does on Windows: the search for it
// (the program's folder, then the system's) runs once, not for every reader
// and writer. Names that gave no usable library are not kept: a library
// installed later is still found.
class TakenModules {
 public:
  void* Find(const std::string& from) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_modules.find(from);
    return it != m_modules.end() ? it->second : nullptr;
  }
  void Keep(const std::string& from, void* module) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_modules.emplace(from, module);
  }

 private:
  std::mutex m_lock;
  std::map<std::string, void*> m_modules;
};

TakenModules& Taken() {
  static auto* taken = new TakenModules;  // lives until the process ends
  return *taken;
}

// The module of a library path or name: the one taken before under it, else
// what loading it gives (null when nothing loads).
void* ModuleOf(const std::string& from) {
  void* module = Taken().Find(from);
  return module != nullptr ? module : LoadLibraryA(from.c_str());
}

}  // namespace

const char* NetCdfLibrary::SetSystemLibrary(const char* name) {
  const char* previous = g_systemLibrary;
  g_systemLibrary = name != nullptr ? name : kDefaultSystemLibrary;
  return previous;
}

bool NetCdfLibrary::Take(void* module, const std::string& from) {
  if (module == nullptr) return false;
  m_hModule = module;
  if (!Prepare()) {  // no way to keep it from ending the process
    m_hModule = nullptr;
    return false;
  }
  m_loadedFrom = from;
  Taken().Keep(from, module);
  return true;
}

bool NetCdfLibrary::Load(const char* source) {
  try {
    return LoadFrom(source);
  } catch (const std::bad_alloc&) {
    m_hModule = nullptr;
    err_DeclareCode(source, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
}

bool NetCdfLibrary::LoadFrom(const char* source) {
  if (m_hModule != nullptr) return true;
  const std::string folder = CommonFilesFolder();
  std::string path;
  if (!folder.empty()) {
    path = folder;
    if (path.back() != '\\' && path.back() != '/') path += '\\';
    path += "VmNetCDF.dll";
    if (Take(ModuleOf(path), path)) return true;
  }
  if (Take(ModuleOf(g_systemLibrary), g_systemLibrary)) return true;
  if (folder.empty()) {
    err_Declare(source, ERR_SEV_ERROR, DWERR_NOT_INSTALLED, 0);
  } else {
    err_Declare(source, ERR_SEV_ERROR, DWERR_CANNOT_LOAD, 1, ERR_PARAM_STRING, path.c_str());
  }
  return false;
}

bool NetCdfLibrary::Prepare() const {
  if (m_hModule == nullptr) return false;
  auto* options = static_cast<int*>(GetProcAddress(static_cast<HMODULE>(m_hModule), "ncopts"));
  if (options == nullptr) return false;
  *options = 0;
  return true;
}

void* NetCdfLibrary::Lookup(const char* function) const {
  return m_hModule != nullptr ? GetProcAddress(static_cast<HMODULE>(m_hModule), function) : nullptr;
}

template <class Fn, class... Args>
int NetCdfLibrary::Call(const char* function, Args... args) const {
  // The pointer type fixes the parameter types the arguments convert to.
  auto f = reinterpret_cast<Fn>(Lookup(function));
  return f != nullptr ? f(args...) : kFailure;
}

int NetCdfLibrary::ncopen(const char* path, int mode) const {
  return Call<OpenFn>("ncopen", path, mode);
}

int NetCdfLibrary::nccreate(const char* path, int mode) const {
  return Call<OpenFn>("nccreate", path, mode);
}

int NetCdfLibrary::ncinquire(int id, int* dims, int* vars, int* atts, int* recordDim) const {
  return Call<InquireFn>("ncinquire", id, dims, vars, atts, recordDim);
}

int NetCdfLibrary::ncdiminq(int id, int dim, char* name, long* size) const {
  return Call<DimInquireFn>("ncdiminq", id, dim, name, size);
}

int NetCdfLibrary::ncvarinq(int id, int var, char* name, int* type, int* numDims, int* dimIds, int* numAtts) const {
  return Call<VarInquireFn>("ncvarinq", id, var, name, type, numDims, dimIds, numAtts);
}

int NetCdfLibrary::nctypelen(int type) const {
  return Call<TypeLengthFn>("nctypelen", type);
}

int NetCdfLibrary::ncvarget(int id, int var, const long* start, const long* count, void* buffer) const {
  return Call<VarGetFn>("ncvarget", id, var, start, count, buffer);
}

int NetCdfLibrary::ncattname(int id, int var, int number, char* name) const {
  return Call<AttNameFn>("ncattname", id, var, number, name);
}

int NetCdfLibrary::ncattinq(int id, int var, const char* name, int* type, int* length) const {
  return Call<AttInquireFn>("ncattinq", id, var, name, type, length);
}

int NetCdfLibrary::ncattget(int id, int var, const char* name, void* buffer) const {
  return Call<AttGetFn>("ncattget", id, var, name, buffer);
}

int NetCdfLibrary::ncdimdef(int id, const char* name, long size) const {
  return Call<DimDefineFn>("ncdimdef", id, name, size);
}

int NetCdfLibrary::ncvardef(int id, const char* name, int type, int numDims, const int* dimIds) const {
  return Call<VarDefineFn>("ncvardef", id, name, type, numDims, dimIds);
}

int NetCdfLibrary::ncattput(int id, int var, const char* name, int type, int length, const void* value) const {
  return Call<AttPutFn>("ncattput", id, var, name, type, length, value);
}

int NetCdfLibrary::ncendef(int id) const {
  return Call<IdFn>("ncendef", id);
}

int NetCdfLibrary::ncvarput(int id, int var, const long* start, const long* count, const void* data) const {
  return Call<VarPutFn>("ncvarput", id, var, start, count, data);
}

int NetCdfLibrary::ncclose(int id) const {
  return Call<IdFn>("ncclose", id);
}
