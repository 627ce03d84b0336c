// NetCdfLibrary: the netCDF reader library, loaded at run time and called
// through the sixteen functions of the netCDF version-2 C interface that the
// AIA format uses (ncopen ... ncclose), each looked up by name at every call.
//
// Which library: first "VmNetCDF.dll" in the folder that key "Common Files"
// of section "Velmarin Locations" in "Velmarin.ini" names (the platform maps
// it to libVmNetCDF.so there), then the system's netCDF library
// (libnetcdf.so.19). A library is taken only when it exports the interface's
// global option word `ncopts`, which is set to 0 at once and again before
// every operation (Prepare): with its default (fatal | verbose) the
// version-2 functions end the process on their first error. A library taken
// once stays loaded, and a later Load of the same path or name takes the
// same module without searching for it again (as loading a library that is
// already loaded does on Windows).
//
// Each wrapper returns the function's result, or -1 (the interface's
// failure result) when the library is not loaded or lacks the function, so
// a missing function fails the operation that needed it. Sizes, starts and
// counts are C `long`, as the interface declares them; names need
// kNetCdfLibraryNameBytes (NC_MAX_NAME + 1) bytes and the dimension ids of
// a variable kNetCdfLibraryMaxVarDims entries, whatever the caller will
// accept of them.
#pragma once

#include <string>

#include "platwin/types.h"

inline constexpr ULONG kNetCdfLibraryNameBytes = 257;
inline constexpr ULONG kNetCdfLibraryMaxVarDims = 1024;
// Mode of ncopen: read only; of nccreate: create, replacing a file of the
// name (NC_CLOBBER; other bits would ask for a diskless or shared file).
inline constexpr int kNetCdfNoWrite = 0;
inline constexpr int kNetCdfClobber = 0;

class NetCdfLibrary {
 public:
  NetCdfLibrary() = default;
  NetCdfLibrary(const NetCdfLibrary&) = delete;
  NetCdfLibrary& operator=(const NetCdfLibrary&) = delete;

  // Loads the library (see the top). When none can be taken: error 10165
  // when the "Common Files" folder has fewer than 3 characters, else 10240
  // with the full path of its library; severity 2, the given source.
  bool Load(const char* source);
  bool IsLoaded() const { return m_hModule != nullptr; }
  // The path or name of the library taken ("" when none).
  const std::string& LoadedFrom() const { return m_loadedFrom; }
  // Sets the option word to 0 again; false when no library is loaded.
  bool Prepare() const;

  int ncopen(const char* path, int mode) const;
  int nccreate(const char* path, int mode) const;
  int ncinquire(int id, int* dims, int* vars, int* atts, int* recordDim) const;
  int ncdiminq(int id, int dim, char* name, long* size) const;
  int ncvarinq(int id, int var, char* name, int* type, int* numDims, int* dimIds, int* numAtts) const;
  int nctypelen(int type) const;
  int ncvarget(int id, int var, const long* start, const long* count, void* buffer) const;
  int ncattname(int id, int var, int number, char* name) const;
  int ncattinq(int id, int var, const char* name, int* type, int* length) const;
  int ncattget(int id, int var, const char* name, void* buffer) const;
  int ncdimdef(int id, const char* name, long size) const;
  int ncvardef(int id, const char* name, int type, int numDims, const int* dimIds) const;
  int ncattput(int id, int var, const char* name, int type, int length, const void* value) const;
  int ncendef(int id) const;
  int ncvarput(int id, int var, const long* start, const long* count, const void* data) const;
  int ncclose(int id) const;

  // The system library's name (tests point it at nothing); returns the
  // previous one. Null restores the default.
  static const char* SetSystemLibrary(const char* name);

 private:
  bool LoadFrom(const char* source);
  void* Lookup(const char* function) const;
  // Calls the function through a pointer of type Fn; -1 when it is missing.
  template <class Fn, class... Args>
  int Call(const char* function, Args... args) const;
  // Takes the module when it exports the option word (set to 0).
  bool Take(void* module, const std::string& from);

  void* m_hModule = nullptr;
  std::string m_loadedFrom;
};
