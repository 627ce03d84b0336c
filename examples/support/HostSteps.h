// The small steps every example host writes once, shared by the example
// programs: BSTRs to and from UTF-8 text, the floats of an array the server
// handed out, the thread's COM error information, objects by class
// identifier, the registration of the servers and the tables of a data
// file. Like the programs, it includes only interfaces/ and the platform's
// headers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "interfaces/Calvex.h"
#include "interfaces/IAlgLinkedModel.h"
#include "interfaces/IFileData.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "platwin/win32.h"

namespace hoststeps {

// The program's name, which every message of these steps starts with.
inline const char* program = "host";

// UTF-8 text as a new BSTR (the caller frees it with SysFreeString), and back.
inline BSTR ToBstr(const std::string& text) {
  const int chars = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (chars <= 0) return nullptr;
  std::vector<WCHAR> wide(static_cast<size_t>(chars));
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), chars);
  return SysAllocString(wide.data());
}
inline std::string FromBstr(BSTR text) {
  if (text == nullptr) return "";
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return "";
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  out.resize(static_cast<size_t>(bytes - 1));
  return out;
}
// A BSTR the server handed out, as UTF-8 text; the BSTR is freed.
inline std::string TakeBstr(BSTR text) {
  std::string out = FromBstr(text);
  SysFreeString(text);
  return out;
}

// The floats of a one-dimensional VT_R4 array the server handed out; the
// array is destroyed.
inline std::vector<float> TakeFloats(SAFEARRAY* sa) {
  std::vector<float> out;
  if (sa == nullptr) return out;
  LONG low = 0, high = -1;
  SafeArrayGetLBound(sa, 1, &low);
  SafeArrayGetUBound(sa, 1, &high);
  void* data = nullptr;
  if (high >= low && SUCCEEDED(SafeArrayAccessData(sa, &data))) {
    const auto* f = static_cast<const float*>(data);
    out.assign(f, f + (high - low + 1));
    SafeArrayUnaccessData(sa);
  }
  SafeArrayDestroy(sa);
  return out;
}

// The thread's COM error information (set by the failing method): its
// description, or "" when there is none. Reading it clears it.
inline std::string TakeErrorInfo() {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return "";
  BSTR description = nullptr;
  info->GetDescription(&description);
  info->Release();
  return TakeBstr(description);
}

// Reports a failed call with its error information; always false.
inline bool Failed(const char* what, HRESULT hr) {
  const std::string text = TakeErrorInfo();
  std::fprintf(stderr, "%s: %s failed (0x%08X)%s%s\n", program, what, static_cast<unsigned>(hr),
               text.empty() ? "" : ": ", text.c_str());
  return false;
}

// The run's model (from the run's handle, following the run's chosen
// settings) saved as a model file. A save never writes over a file, so an
// old one is removed first.
inline bool SaveRunModel(IAlgLinkedModel* linked, LONG handle, const std::string& modelFile) {
  ALGO_ID algorithm = NO_ALGO;
  LONG model = 0;
  HRESULT hr = linked->Create(handle, &algorithm, &model);
  if (FAILED(hr)) return Failed("CoAlgLinkedModel::Create", hr);
  std::remove(modelFile.c_str());
  BSTR name = ToBstr(modelFile);
  hr = linked->SaveToFile(name);
  SysFreeString(name);
  return SUCCEEDED(hr) || Failed("SaveToFile", hr);
}

// An object of a class, asked for one of its interfaces (the identifiers
// come from interfaces/: CLSID_* in Calvex.h, IID_* beside each interface).
template <class T>
T* Create(REFCLSID clsid, REFIID iid, const char* name) {
  T* object = nullptr;
  const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&object));
  if (FAILED(hr)) Failed(name, hr);
  return object;
}

// Releases a reference when it is held.
template <class T>
void Release(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// Registration. A host registers each server once, as the registration
// tool does (build/bin/platregsvr /s <library>): load the library and call
// its DllRegisterServer, which writes its classes into the class registry.
// Storvik (the data warehouse), Calvex (the algorithm suite) and a language
// module (the texts of the error messages).
inline bool RegisterServers(const std::string& bin) {
  for (const char* name : {"Storvik", "Calvex", "TqenUS"}) {
    const std::string path = bin + "/lib" + name + ".so";
    HMODULE module = LoadLibraryA(path.c_str());
    auto* registerServer = module != nullptr ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"))
                                             : nullptr;
    const HRESULT hr = registerServer != nullptr ? registerServer() : E_FAIL;
    if (FAILED(hr)) {
      std::fprintf(stderr, "%s: cannot register %s (0x%08X)\n", program, path.c_str(), static_cast<unsigned>(hr));
      return false;
    }
  }
  return true;
}

// One table of a data file: the columns (variables) and rows (samples) and
// the values column after column.
struct Table {
  LONG cols = 0;
  LONG rows = 0;
  SAFEARRAY* values = nullptr;  // ours to destroy
};

// CoFileData loads a file of the type it is given (ftASCII: a text table)
// and hands out its blocks as [out] arrays, which the caller then owns: X
// always, the Y and class (C) blocks where a table is given for them.
inline bool LoadTable(const std::string& file, Table* x, Table* y, Table* c = nullptr) {
  IUFileData* data = Create<IUFileData>(CLSID_CoFileData, IID_IUFileData, "CoFileData");
  if (data == nullptr) return false;
  BSTR name = ToBstr(file);
  HRESULT hr = data->Load(name, ftASCII);
  SysFreeString(name);
  bool ok = SUCCEEDED(hr) || Failed("IUFileData::Load", hr);
  if (ok && FAILED(hr = data->GetData(fiXVAR_DATA, &x->cols, &x->rows, &x->values))) ok = Failed("GetData (X)", hr);
  if (ok && y != nullptr && FAILED(hr = data->GetData(fiYVAR_DATA, &y->cols, &y->rows, &y->values)))
    ok = Failed("GetData (Y)", hr);
  if (ok && c != nullptr && FAILED(hr = data->GetData(fiCVAR_DATA, &c->cols, &c->rows, &c->values)))
    ok = Failed("GetData (C)", hr);
  Release(data);
  return ok;
}

// ---- Figures kept beside an example ---------------------------------------------------------

// A file of figures by key: each line a key and its numbers ("rmsep 1.35
// 0.29 ..."); the keys named in `twoWordKeys` take the next word too
// ("pred 3 ..." is key "pred 3"). Lines that start with '#' are comments.
inline std::map<std::string, std::vector<double>> ReadFigures(const std::string& path,
                                                              const std::set<std::string>& twoWordKeys = {}) {
  std::map<std::string, std::vector<double>> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream s(line);
    std::string key, part;
    s >> key;
    if (twoWordKeys.count(key) != 0) {
      s >> part;
      key += " " + part;
    }
    double x = 0;
    while (s >> x) values[key].push_back(x);
  }
  return values;
}

// Whether every value is within `relative` of the reference's (of its
// largest magnitude, for `ofLargest`), prints the first that is not; `whose`
// names the reference.
inline bool Agree(const char* what, const std::vector<double>& ours, const std::vector<double>& reference,
                  const char* whose, double relative, bool ofLargest = false) {
  if (ours.size() != reference.size()) {
    std::fprintf(stderr, "%s: %s: %zu values, %s has %zu\n", program, what, ours.size(), whose, reference.size());
    return false;
  }
  double largest = 0;
  for (double r : reference) largest = std::max(largest, std::fabs(r));
  for (size_t i = 0; i < reference.size(); ++i) {
    const double scale = ofLargest ? largest : std::fabs(reference[i]);
    if (std::fabs(ours[i] - reference[i]) > relative * scale) {
      std::fprintf(stderr, "%s: %s [%zu]: %.7g, %s %.7g\n", program, what, i + 1, ours[i], whose, reference[i]);
      return false;
    }
  }
  return true;
}

// ---- The program ----------------------------------------------------------------------------

// The main function of an example: `name` <folder of the servers> <folder
// of the example> <work folder>, run between CoInitialize and
// CoUninitialize; 2 for other arguments.
inline int ExampleMain(int argc, char** argv, const char* name,
                       int (*run)(const std::string& bin, const std::string& here, const std::string& work)) {
  program = name;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <folder of the servers> <folder of this example> <work folder>\n", name);
    return 2;
  }
  CoInitialize(nullptr);
  const int result = run(argv[1], argv[2], argv[3]);
  CoUninitialize();
  return result;
}

}  // namespace hoststeps
