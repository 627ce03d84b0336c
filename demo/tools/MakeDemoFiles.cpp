// MakeDemoFiles: makes the demo client's files from the gasoline NIR set
// (octane and 401 wavelengths of 60 samples, as exported from R's pls
// package into a CSV file). Like any host it links only the platform layer
// and reaches the suite through interfaces/ and the class registry (Storvik,
// Calvex and a language module registered). It builds the PLS model of
// octane on the first 50 samples (mean-centred, 10 factors, leave-one-out,
// the run's own choice of factors) through CoWarehouseData and CoPLS,
// saves it through CoAlgLinkedModel as <folder>/Octane20pls.mod, and writes
// the other 10 samples through CoFileData as the ASCII file
// <folder>/VBdemo.dat.
//
//   MakeDemoFiles <gasoline.csv> <folder>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "interfaces/Calvex.h"
#include "interfaces/IAlgLinkedModel.h"
#include "interfaces/IDoPLS.h"
#include "interfaces/IFileData.h"
#include "interfaces/IWarehouseData.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "platwin/win32.h"

namespace {

constexpr long kCalibration = 50;

// The entries octane[i] and spectra[i] belong to the same sample, and each spectrum holds one
// value per entry of names; ReadCsv refuses a table where this does not hold.
struct Samples {
  std::vector<std::string> names;  // of the X variables
  std::vector<float> octane;
  std::vector<std::vector<float>> spectra;
};

// Expects a header line, then one line per sample with octane first and the X values in header
// order. Rows are appended, so *out must start empty; after false it may hold the part read so
// far.
bool ReadCsv(const char* path, Samples* out) {
  std::ifstream in(path);
  std::string line, cell;
  if (!std::getline(in, line)) return false;
  std::stringstream header(line);
  // The first header cell stands over the octane column and is read only to step past it, so that
  // names covers the X variables alone.
  std::getline(header, cell, ',');
  while (std::getline(header, cell, ',')) {
    if (cell.size() >= 2 && cell.front() == '"') cell = cell.substr(1, cell.size() - 2);
    out->names.push_back(cell);
  }
  while (std::getline(in, line)) {
    std::stringstream row(line);
    std::vector<float> values;
    while (std::getline(row, cell, ',')) values.push_back(std::strtof(cell.c_str(), nullptr));
    // With 401 names a row needs 402 cells. An empty line yields no cells and so refuses the whole
    // file too.
    if (values.size() != out->names.size() + 1) return false;
    out->octane.push_back(values[0]);
    out->spectra.emplace_back(values.begin() + 1, values.end());
  }
  // Strictly more than kCalibration: 50 rows would leave SaveNewSamples nothing to write, while 60
  // leave it 10.
  return out->spectra.size() > static_cast<size_t>(kCalibration);
}

// UTF-8 text as a new BSTR, and back.
BSTR ToBstr(const std::string& text) {
  // The length -1 makes the count include the terminating null, so "abc" gives 4 and 0 can only
  // mean failure. The caller frees the result with SysFreeString.
  const int chars = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (chars <= 0) return nullptr;
  std::vector<WCHAR> wide(static_cast<size_t>(chars));
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), chars);
  return SysAllocString(wide.data());
}
std::string FromBstr(BSTR text) {
  if (text == nullptr) return "";
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // The size includes the terminator, so 1 is an empty text and 0 a failed conversion; both become
  // "".
  if (bytes <= 1) return "";
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  out.resize(static_cast<size_t>(bytes - 1));
  return out;
}

// One-dimensional, zero-based array holding a copy of the values. The caller owns it and must pass
// it to SafeArrayDestroy.
SAFEARRAY* FloatArray(const std::vector<float>& values) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(values.size()));
  void* data = nullptr;
  if (sa == nullptr || FAILED(SafeArrayAccessData(sa, &data))) return sa;
  std::memcpy(data, values.data(), values.size() * sizeof(float));
  SafeArrayUnaccessData(sa);
  return sa;
}

SAFEARRAY* NameArray(const std::vector<std::string>& names) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(names.size()));
  for (LONG i = 0; sa != nullptr && i < static_cast<LONG>(names.size()); ++i) {
    BSTR b = ToBstr(names[static_cast<size_t>(i)].c_str());
    // SafeArrayPutElement stores its own copy of a BSTR, so b still belongs to this loop and is
    // freed on each turn.
    SafeArrayPutElement(sa, &i, b);
    SysFreeString(b);
  }
  return sa;
}

// Samples [first, first + count): X column after column (variables by
// samples) and the octane.
std::vector<float> XOf(const Samples& s, long first, long count) {
  const long vars = static_cast<long>(s.names.size());
  std::vector<float> x(static_cast<size_t>(vars * count));
  // Turns the sample-by-sample spectra into columns: with count 50, variable 2 of sample 3 (both
  // from 0) lands at 2 * 50 + 3 = 103.
  for (long c = 0; c < vars; ++c)
    for (long r = 0; r < count; ++r) x[static_cast<size_t>(c * count + r)] = s.spectra[first + r][c];
  return x;
}
std::vector<float> OctaneOf(const Samples& s, long first, long count) {
  return std::vector<float>(s.octane.begin() + first, s.octane.begin() + first + count);
}

// Reports a failed call with the thread's error information; false.
bool Failed(const char* what, HRESULT hr) {
  std::string text;
  IErrorInfo* info = nullptr;
  // GetErrorInfo hands over the thread's error object and clears it, hence the Release below. Call
  // this function directly after the failed call, before another COM call can replace that object.
  if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
    BSTR description = nullptr;
    info->GetDescription(&description);
    text = FromBstr(description);
    SysFreeString(description);
    info->Release();
  }
  std::fprintf(stderr, "MakeDemoFiles: %s failed (0x%08X)%s%s\n", what, static_cast<unsigned>(hr),
               text.empty() ? "" : ": ", text.c_str());
  // The constant false lets callers report and clear their flag in one statement, ok =
  // Failed(...).
  return false;
}

// Returns an interface the caller must release, or null once the failure has been reported. T has
// to be the interface iid names, because the cast through void** checks nothing.
template <class T>
T* Create(REFCLSID clsid, REFIID iid, const char* name) {
  T* object = nullptr;
  const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&object));
  if (FAILED(hr)) Failed(name, hr);
  return object;
}

// The first failure clears ok, which skips the remaining guarded calls but still leads through the
// cleanup at the end, the one place where objects and arrays are let go.
bool BuildAndSaveModel(const Samples& s, const std::string& modelFile) {
  const long vars = static_cast<long>(s.names.size());
  IForAlgRun* data = Create<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun, "CoWarehouseData");
  IDoPLS* pls = Create<IDoPLS>(CLSID_CoPLS, IID_IDoPLS, "CoPLS");
  IAlgLinkedModel* linked = Create<IAlgLinkedModel>(CLSID_CoAlgLinkedModel, IID_IAlgLinkedModel, "CoAlgLinkedModel");
  bool ok = data != nullptr && pls != nullptr && linked != nullptr;
  SAFEARRAY* x = FloatArray(XOf(s, 0, kCalibration));
  SAFEARRAY* y = FloatArray(OctaneOf(s, 0, kCalibration));
  SAFEARRAY* none = nullptr;
  SAFEARRAY* methods = SafeArrayCreateVector(VT_I4, 0, 0);  // no preprocessing
  LONG handle = 0;
  HRESULT hr = S_OK;
  // The handle filled in here is what RunDW and the linked model's Create work on, so the data
  // must be supplied before either.
  if (ok && FAILED(hr = data->SupplyAlgRunData(&x, &y, &none, kCalibration, vars, 1, &handle)))
    ok = Failed("SupplyAlgRunData", hr);
  TransformOpts options{};
  if (ok && FAILED(hr = data->AddTransformOptions(&methods, &options))) ok = Failed("AddTransformOptions", hr);
  // Value-initialised, so each field not set below is zero.
  ROptPLSstruct run{};
  run.eScalingChoice = MCENTER;
  run.lNumFactorsToExtract = 10;
  run.fModelingProb = 0.95f;
  run.eValidationChoice = CROSS;
  run.lLeaveOutNum = 1;
  if (ok && FAILED(hr = pls->RunDW(handle, &run))) ok = Failed("RunDW", hr);
  ALGO_ID algorithm = NO_ALGO;
  LONG model = 0;
  if (ok && FAILED(hr = linked->Create(handle, &algorithm, &model))) ok = Failed("CoAlgLinkedModel::Create", hr);
  BSTR name = ToBstr(modelFile.c_str());
  if (ok && FAILED(hr = linked->SaveToFile(name))) ok = Failed("SaveToFile", hr);
  if (ok) {
    BSTR best = nullptr;
    // The model is already saved here; a failing GetInfo only drops the printed line and leaves ok
    // true.
    if (SUCCEEDED(linked->GetInfo(miBestSettingLONG, 1, &best))) {
      std::printf("%s: PLS of octane on %ld samples, %s factors\n", modelFile.c_str(), kCalibration,
                  FromBstr(best).c_str());
    }
    SysFreeString(best);
  }
  SysFreeString(name);
  SafeArrayDestroy(methods);
  SafeArrayDestroy(x);
  SafeArrayDestroy(y);
  // Each pointer is tested because Create may have returned null for one object and not for the
  // others.
  if (linked != nullptr) linked->Release();
  if (pls != nullptr) pls->Release();
  if (data != nullptr) data->Release();
  return ok;
}

bool SaveNewSamples(const Samples& s, const std::string& dataFile) {
  const long vars = static_cast<long>(s.names.size());
  const long count = static_cast<long>(s.spectra.size()) - kCalibration;
  IUFileDataOut* out = Create<IUFileDataOut>(CLSID_CoFileData, IID_IUFileDataOut, "CoFileData");
  // Nothing else has been allocated yet, so this early return leaves nothing to free.
  if (out == nullptr) return false;
  std::vector<std::string> samples;
  // Numbers continue from the calibration samples, counted from 1: r = 0 gives "gasoline 51".
  for (long r = 0; r < count; ++r) samples.push_back("gasoline " + std::to_string(kCalibration + r + 1));
  SAFEARRAY* x = FloatArray(XOf(s, kCalibration, count));
  SAFEARRAY* y = FloatArray(OctaneOf(s, kCalibration, count));
  SAFEARRAY* xNames = NameArray(s.names);
  SAFEARRAY* yNames = NameArray({"octane"});
  SAFEARRAY* sampleNames = NameArray(samples);
  BSTR name = ToBstr(dataFile.c_str());
  HRESULT hr = S_OK;
  bool ok = true;
  if (FAILED(hr = out->SetData(fiXVAR_DATA, vars, count, &x))) ok = Failed("SetData (X)", hr);
  if (ok && FAILED(hr = out->SetData(fiYVAR_DATA, 1, count, &y))) ok = Failed("SetData (Y)", hr);
  if (ok && FAILED(hr = out->SetNames(fiXVAR_NAMES, &xNames))) ok = Failed("SetNames (X)", hr);
  if (ok && FAILED(hr = out->SetNames(fiYVAR_NAMES, &yNames))) ok = Failed("SetNames (Y)", hr);
  if (ok && FAILED(hr = out->SetNames(fiSAMP_NAMES, &sampleNames))) ok = Failed("SetNames (samples)", hr);
  if (ok && FAILED(hr = out->Save(name, ftASCII))) ok = Failed("Save", hr);
  if (ok) std::printf("%s: %ld samples, %ld variables\n", dataFile.c_str(), count, vars);
  SysFreeString(name);
  // Reached whether or not a step failed, so the five arrays are destroyed on either outcome.
  for (SAFEARRAY* sa : {x, y, xNames, yNames, sampleNames}) SafeArrayDestroy(sa);
  out->Release();
  return ok;
}

}  // namespace

// Exit codes: 2 for wrong arguments, 1 for an unusable table or a failed step, 0 when both files
// were written.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: MakeDemoFiles <gasoline.csv> <folder>\n");
    return 2;
  }
  Samples samples;
  // Read before CoInitialize, so a bad table can return without a matching CoUninitialize.
  if (!ReadCsv(argv[1], &samples)) {
    std::fprintf(stderr, "MakeDemoFiles: %s is not the gasoline table (octane, then the spectra)\n", argv[1]);
    return 1;
  }
  CoInitialize(nullptr);
  const std::string folder = argv[2];
  // The data file is attempted only after the model was saved; if it then fails, the model file
  // stays in the folder. Both functions release their interfaces before returning, as
  // CoUninitialize requires.
  const bool ok = BuildAndSaveModel(samples, folder + "/Octane20pls.mod") &&
                  SaveNewSamples(samples, folder + "/VBdemo.dat");
  CoUninitialize();
  return ok ? 0 : 1;
}
