// OctaneModel: the main road of the algorithm suite as a host walks it, in
// one program that links only the platform layer and includes only
// interfaces/ (docs/host-guide.md explains each step). It registers the
// servers, loads the calibration samples of an ASCII table through
// CoFileData, hands them to CoWarehouseData, builds a PLS model of octane
// with CoPLS::RunDW (mean-centred, 10 factors, leave-one-out), reads the
// cross-validated error per factor, saves the model through
// CoAlgLinkedModel, loads the file again through CoModel and predicts new
// samples with CoPLSPredict. It then checks the figures against the ones R
// pls computed from the same files (make_reference.R, reference.txt) and
// exits 1 when any differs.
//
//   OctaneModel <folder of the servers> <folder of this example> <work folder>
//
// The servers are registered in the class registry that PLATWIN_REGISTRY
// names (else the user's, ~/.config/platwin/registry.txt).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "interfaces/Calvex.h"
#include "interfaces/IAlgLinkedModel.h"
#include "interfaces/IDoPLS.h"
#include "interfaces/IFileData.h"
#include "interfaces/IModel.h"
#include "interfaces/IPLSPredict.h"
#include "interfaces/IWarehouseData.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "platwin/win32.h"

namespace {

// ---- Small helpers every host writes once ----------------------------------------------------

// UTF-8 text as a new BSTR (the caller frees it with SysFreeString), and back.
BSTR ToBstr(const std::string& text) {
  const int chars = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (chars <= 0) return nullptr;
  std::vector<WCHAR> wide(static_cast<size_t>(chars));
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), chars);
  return SysAllocString(wide.data());
}
std::string FromBstr(BSTR text) {
  if (text == nullptr) return "";
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return "";
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  out.resize(static_cast<size_t>(bytes - 1));
  return out;
}
// A BSTR the server handed out, as UTF-8 text; the BSTR is freed.
std::string TakeBstr(BSTR text) {
  std::string out = FromBstr(text);
  SysFreeString(text);
  return out;
}

// The floats of a one-dimensional VT_R4 array the server handed out; the
// array is destroyed.
std::vector<float> TakeFloats(SAFEARRAY* sa) {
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
std::string TakeErrorInfo() {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return "";
  BSTR description = nullptr;
  info->GetDescription(&description);
  info->Release();
  return TakeBstr(description);
}

// Reports a failed call with its error information; always false.
bool Failed(const char* what, HRESULT hr) {
  const std::string text = TakeErrorInfo();
  std::fprintf(stderr, "OctaneModel: %s failed (0x%08X)%s%s\n", what, static_cast<unsigned>(hr),
               text.empty() ? "" : ": ", text.c_str());
  return false;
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

// ---- The figures R pls computed --------------------------------------------------------------

// reference.txt by key: "press", "rmsep", "best", "pred 3", ...
std::map<std::string, std::vector<double>> ReadReference(const std::string& path) {
  std::map<std::string, std::vector<double>> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream s(line);
    std::string key, part;
    s >> key;
    if (key == "pred") {
      s >> part;
      key += " " + part;
    }
    double x = 0;
    while (s >> x) values[key].push_back(x);
  }
  return values;
}

// Whether every value is within `relative` of R's; prints the first that is
// not.
bool Agree(const char* what, const std::vector<double>& ours, const std::vector<double>& r, double relative) {
  if (ours.size() != r.size()) {
    std::fprintf(stderr, "OctaneModel: %s: %zu values, R has %zu\n", what, ours.size(), r.size());
    return false;
  }
  for (size_t i = 0; i < r.size(); ++i) {
    if (std::fabs(ours[i] - r[i]) > relative * std::fabs(r[i])) {
      std::fprintf(stderr, "OctaneModel: %s [%zu]: %.7g, R %.7g\n", what, i + 1, ours[i], r[i]);
      return false;
    }
  }
  return true;
}

// ---- The road ------------------------------------------------------------------------------------

constexpr LONG kFactors = 10;

// Step 1: registration. A host registers each server once, as the
// registration tool does (build/bin/platregsvr /s <library>): load the
// library and call its DllRegisterServer, which writes its classes into the
// class registry. Storvik (the data warehouse), Calvex (the algorithm
// suite) and a language module (the texts of the error messages).
bool RegisterServers(const std::string& bin) {
  for (const char* name : {"Storvik", "Calvex", "TqenUS"}) {
    const std::string path = bin + "/lib" + name + ".so";
    HMODULE module = LoadLibraryA(path.c_str());
    auto* registerServer = module != nullptr ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"))
                                             : nullptr;
    const HRESULT hr = registerServer != nullptr ? registerServer() : E_FAIL;
    if (FAILED(hr)) {
      std::fprintf(stderr, "OctaneModel: cannot register %s (0x%08X)\n", path.c_str(), static_cast<unsigned>(hr));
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

// Step 2: CoFileData loads a file of the type it is given (ftASCII: a text
// table) and hands out its X and Y blocks as [out] arrays, which the caller
// then owns.
bool LoadTable(const std::string& file, Table* x, Table* y) {
  IUFileData* data = Create<IUFileData>(CLSID_CoFileData, IID_IUFileData, "CoFileData");
  if (data == nullptr) return false;
  BSTR name = ToBstr(file);
  HRESULT hr = data->Load(name, ftASCII);
  SysFreeString(name);
  bool ok = SUCCEEDED(hr) || Failed("IUFileData::Load", hr);
  if (ok && FAILED(hr = data->GetData(fiXVAR_DATA, &x->cols, &x->rows, &x->values))) ok = Failed("GetData (X)", hr);
  if (ok && y != nullptr && FAILED(hr = data->GetData(fiYVAR_DATA, &y->cols, &y->rows, &y->values)))
    ok = Failed("GetData (Y)", hr);
  Release(data);
  return ok;
}

// What the run gave.
struct RunFigures {
  std::vector<double> press, rmsep;
  LONG best = 0;
};

// Steps 3 to 5: CoWarehouseData puts X and Y into the suite's warehouse and
// answers the handle of the run's options node; CoPLS::RunDW runs on it;
// the statistics table gives PRESS per factor (column 2, one row per
// factor), RMSEP = sqrt(PRESS / samples), and GetBestIForAllY the factor
// count the run chose. CoAlgLinkedModel then takes the run's model and
// saves it as a model file.
bool BuildModel(Table* x, Table* y, const std::string& modelFile, RunFigures* figures) {
  IForAlgRun* data = Create<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun, "CoWarehouseData");
  IDoPLS* pls = Create<IDoPLS>(CLSID_CoPLS, IID_IDoPLS, "CoPLS");
  IAlgLinkedModel* linked = Create<IAlgLinkedModel>(CLSID_CoAlgLinkedModel, IID_IAlgLinkedModel, "CoAlgLinkedModel");
  bool ok = data != nullptr && pls != nullptr && linked != nullptr;
  HRESULT hr = S_OK;

  // [in] arrays are passed by address (SAFEARRAY**) and stay the caller's.
  SAFEARRAY* none = nullptr;  // no class vector
  LONG handle = 0;
  if (ok && FAILED(hr = data->SupplyAlgRunData(&x->values, &y->values, &none, x->rows, x->cols, y->cols, &handle)))
    ok = Failed("SupplyAlgRunData", hr);
  SAFEARRAY* methods = SafeArrayCreateVector(VT_I4, 0, 0);  // no preprocessing
  TransformOpts transform{};
  if (ok && FAILED(hr = data->AddTransformOptions(&methods, &transform))) ok = Failed("AddTransformOptions", hr);
  SafeArrayDestroy(methods);

  ROptPLSstruct options{};
  options.eScalingChoice = MCENTER;
  options.lNumFactorsToExtract = kFactors;
  options.fModelingProb = 0.95f;
  options.eValidationChoice = CROSS;  // leave one out:
  options.lLeaveOutNum = 1;           // one sample per segment
  if (ok && FAILED(hr = pls->RunDW(handle, &options))) ok = Failed("CoPLS::RunDW", hr);

  // The statistics of the first (only) Y: 6 columns, one row per factor.
  LONG cols = 0, rows = 0;
  SAFEARRAY* stats = nullptr;
  if (ok && FAILED(hr = pls->GetResultMatrix(plsPerY_ESSY, 1, 0, &cols, &rows, &stats))) ok = Failed("ESSY", hr);
  const std::vector<float> table = TakeFloats(stats);
  for (LONG a = 0; ok && a < rows; ++a) {
    const double press = table[static_cast<size_t>(rows + a)];  // column 2
    figures->press.push_back(press);
    figures->rmsep.push_back(std::sqrt(press / x->rows));
  }
  SAFEARRAY* best = nullptr;
  if (ok && FAILED(hr = pls->GetBestIForAllY(&best))) ok = Failed("GetBestIForAllY", hr);
  const std::vector<float> bests = TakeFloats(best);
  if (ok && !bests.empty()) figures->best = static_cast<LONG>(bests[0]);

  ALGO_ID algorithm = NO_ALGO;
  LONG model = 0;
  if (ok && FAILED(hr = linked->Create(handle, &algorithm, &model))) ok = Failed("CoAlgLinkedModel::Create", hr);
  std::remove(modelFile.c_str());  // a save never writes over a file
  BSTR name = ToBstr(modelFile);
  if (ok && FAILED(hr = linked->SaveToFile(name))) ok = Failed("SaveToFile", hr);
  SysFreeString(name);
  Release(linked);
  Release(pls);
  Release(data);
  return ok;
}

// Steps 6 and 7: CoModel loads the model file and answers a handle to the
// model; CoPLSPredict is initialised with it and predicts the new samples
// with the model's own factor count (0 asks for it).
bool Predict(const std::string& modelFile, Table* x, LONG* factors, std::vector<double>* predicted) {
  IUModel* loader = Create<IUModel>(CLSID_CoModel, IID_IUModel, "CoModel");
  IUPLSPredict* predictor = Create<IUPLSPredict>(CLSID_CoPLSPredict, IID_IUPLSPredict, "CoPLSPredict");
  bool ok = loader != nullptr && predictor != nullptr;
  HRESULT hr = S_OK;
  ALGO_ID algorithm = NO_ALGO;
  LONG model = 0;

  // A failing call, on purpose: a model file that is not there. The method
  // answers E_FAIL and leaves its reason as the thread's error information,
  // which GetErrorInfo hands over (and so clears). Every method of the
  // suite clears the error stack on entry, so the next call starts clean.
  if (ok) {
    BSTR missing = ToBstr(modelFile + ".missing");
    hr = loader->LoadFromFile(missing, &algorithm, &model);
    SysFreeString(missing);
    std::printf("loading a file that is not there: 0x%08X, \"%s\"\n", static_cast<unsigned>(hr),
                TakeErrorInfo().c_str());
  }

  BSTR name = ToBstr(modelFile);
  if (ok && FAILED(hr = loader->LoadFromFile(name, &algorithm, &model))) ok = Failed("CoModel::LoadFromFile", hr);
  SysFreeString(name);
  BSTR text = nullptr;
  if (ok && FAILED(hr = loader->GetInfo(miBestSettingLONG, 1, &text))) ok = Failed("GetInfo", hr);
  if (ok) *factors = std::stol(TakeBstr(text));
  if (ok && FAILED(hr = predictor->EZInitialize(model))) ok = Failed("EZInitialize", hr);
  if (ok && FAILED(hr = predictor->EZPredict(&x->values, x->cols, x->rows, 0.0f))) ok = Failed("EZPredict", hr);
  LONG cols = 0, rows = 0;
  SAFEARRAY* y = nullptr;
  if (ok && FAILED(hr = predictor->GetResultMatrix(plspredPerYPredictedY, 1, 0, &cols, &rows, &y)))
    ok = Failed("predicted Y", hr);
  for (float v : TakeFloats(y)) predicted->push_back(v);
  Release(predictor);
  Release(loader);
  return ok;
}

int Run(const std::string& bin, const std::string& here, const std::string& work) {
  const auto reference = ReadReference(here + "/reference.txt");
  if (reference.count("rmsep") == 0 || reference.count("best") == 0) {
    std::fprintf(stderr, "OctaneModel: no reference figures in %s\n", here.c_str());
    return 1;
  }
  if (!RegisterServers(bin)) return 1;

  Table x, y;
  if (!LoadTable(here + "/octane50.txt", &x, &y)) return 1;
  std::printf("octane50.txt: %d samples, %d X variables, %d Y\n", x.rows, x.cols, y.cols);
  RunFigures run;
  const std::string modelFile = work + "/octane.mod";
  const bool built = BuildModel(&x, &y, modelFile, &run);
  SafeArrayDestroy(x.values);
  SafeArrayDestroy(y.values);
  if (!built) return 1;

  std::printf("factors  PRESS      RMSEP     R RMSEP\n");
  for (size_t a = 0; a < run.rmsep.size(); ++a)
    std::printf("%7zu  %-9.5g  %-8.5g  %.5g\n", a + 1, run.press[a], run.rmsep[a], reference.at("rmsep")[a]);
  std::printf("the run keeps %d factors (the F test on PRESS; R: %g)\n", run.best, reference.at("best")[0]);

  Table fresh;
  LONG factors = 0;
  std::vector<double> predicted;
  if (!LoadTable(here + "/octane10.txt", &fresh, nullptr)) return 1;
  const bool predictedOk = Predict(modelFile, &fresh, &factors, &predicted);
  SafeArrayDestroy(fresh.values);
  if (!predictedOk) return 1;
  const std::string key = "pred " + std::to_string(factors);
  if (reference.count(key) == 0) {
    std::fprintf(stderr, "OctaneModel: R has no predictions with %d factors\n", factors);
    return 1;
  }
  std::printf("%s, %d factors: sample, predicted octane, R\n", modelFile.c_str(), factors);
  for (size_t i = 0; i < predicted.size() && i < reference.at(key).size(); ++i)
    std::printf("  %2zu  %.4f  %.4f\n", i + 1, predicted[i], reference.at(key)[i]);

  // Single-precision sums against R's double precision: RMSEP to 1e-3,
  // predictions to 1e-4 of their value.
  const bool same = Agree("RMSEP", run.rmsep, reference.at("rmsep"), 1e-3) && run.best == reference.at("best")[0] &&
                    Agree("predictions", predicted, reference.at(key), 1e-4);
  std::printf(same ? "as R pls\n" : "NOT as R pls\n");
  return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: OctaneModel <folder of the servers> <folder of this example> <work folder>\n");
    return 2;
  }
  CoInitialize(nullptr);
  const int result = Run(argv[1], argv[2], argv[3]);
  CoUninitialize();
  return result;
}
