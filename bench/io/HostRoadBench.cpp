// The host's road through the COM objects, as a program that links only the
// platform layer and includes only interfaces/ walks it, beside the same
// references as bench_io (io_reference.py, run by this program in the same
// run): a native project of one 10,000 x 2,000 float table opened through
// the suite's warehouse (IShareData Open, X found and fetched; the project
// saved as a host saves one first), against numpy.fromfile of the same
// 80 MB; CoFileData loading the 5,000 x 500 ASCII table and handing out X
// (against pandas read_csv then to_numpy), and a 1-factor PLS run without
// validation on 10,000 x 2,000 (CoWarehouseData SupplyAlgRunData and
// AddTransformOptions, CoPLS RunDW) without a recipe step and with each of
// SNV, MSC, Savitzky-Golay smoothing, first and second derivative (window
// 11), normalisation to unit length, division by each sample's 1-norm or
// maximum, and the baseline corrections that subtract a spectrum or a
// straight line fitted through masked variables: the step's cost on the
// road is the run with it less the run without, set against numpy's or
// scipy's time for the same method on the same table.
//
// Memory: before the first RunDW of a case the platform's kept large
// blocks are given back (HeapCompact, a host's idle point) and the
// process's peak resident size is reset (/proc/self/clear_refs), so that
// the run's blocks are all fresh; the counters peak_mb and peak_vs_x give
// how much that run raised the peak above the resident size at its start,
// in MB and in sizes of X (80 MB). The later runs of the case, which reuse
// kept blocks, give the best time.
//
// The servers (libStorvik.so, libCalvex.so, libTqenUS.so of this program's
// folder) are registered into a private registry in the temporary folder.
// --python=<path> (default /usr/bin/python3) chooses the interpreter;
// --python=off skips the references.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/io/IoBenchSupport.h"
#include "interfaces/Calvex.h"
#include "interfaces/IDoPLS.h"
#include "interfaces/IExternal.h"
#include "interfaces/IFileData.h"
#include "interfaces/IGeneral.h"
#include "interfaces/IShareData.h"
#include "interfaces/IWarehouseData.h"
#include "interfaces/TransformOpts.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "platwin/win32.h"

using namespace iobench;

namespace {

std::string BinFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string exe(path, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/'));
}

bool Register(const char* name) {
  HMODULE module = LoadLibraryA((BinFolder() + "/lib" + name + ".so").c_str());
  if (!module) return false;
  auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
  return reg && SUCCEEDED(reg());
}

template <class T>
T* Create(REFCLSID clsid, REFIID iid) {
  T* object = nullptr;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&object))))
    return nullptr;
  return object;
}

SAFEARRAY* FloatArray(const std::vector<float>& values) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(values.size()));
  void* data = nullptr;
  if (sa && SUCCEEDED(SafeArrayAccessData(sa, &data))) {
    std::memcpy(data, values.data(), values.size() * sizeof(float));
    SafeArrayUnaccessData(sa);
  }
  return sa;
}

double Ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// ---- Loading through CoFileData -----------------------------------------------------

void BM_HostAsciiLoad(benchmark::State& state) {
  const std::string file = PathOf("table.txt");
  const std::u16string path(file.begin(), file.end());
  BSTR name = SysAllocString(path.c_str());
  double best = 1e300;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    IUFileData* file = Create<IUFileData>(CLSID_CoFileData, IID_IUFileData);
    LONG cols = 0, rows = 0;
    SAFEARRAY* x = nullptr;
    const bool ok = file && file->Load(name, ftASCII) == S_OK && file->GetData(fiXVAR_DATA, &cols, &rows, &x) == S_OK &&
                    cols == static_cast<LONG>(kTextVariables) && rows == static_cast<LONG>(kTextSamples);
    if (x) SafeArrayDestroy(x);
    if (file) file->Release();
    const double ms = Ms(start);
    state.SetIterationTime(ms / 1000.0);
    best = std::min(best, ms);
    if (!ok) state.SkipWithError("CoFileData load failed");
  }
  SysFreeString(name);
  state.counters["best_ms"] = best;
  Compare(state, "read_csv_ascii", best);
}

// ---- The native project: CoFileData Load and GetData of X ---------------------------------

// The suite's warehouse as IShareData (CoGeneral's GetStorvik).
IShareData* SuiteWarehouse() {
  IUGeneral* general = Create<IUGeneral>(CLSID_CoGeneral, IID_IUGeneral);
  IUnknown* warehouse = nullptr;
  IShareData* dw = nullptr;
  if (general && general->GetStorvik(&warehouse) == S_OK && warehouse)
    warehouse->QueryInterface(IID_IShareData, reinterpret_cast<void**>(&dw));
  if (warehouse) warehouse->Release();
  if (general) general->Release();
  return dw;
}

// The 10,000 x 2,000 table saved as a native project as a host saves one:
// X handed to CoWarehouseData, its payload put on the host's own project
// nodes (a DATASET with its XVAR_DATA) and the project stored through the
// suite's warehouse.
bool WriteNativeProject() {
  IForRanvik* data = Create<IForRanvik>(CLSID_CoWarehouseData, IID_IForRanvik);
  IShareData* dw = SuiteWarehouse();
  SAFEARRAY* x = FloatArray(Table(kSamples, kVariables));
  const std::string file = PathOf("project.qrl2");
  LONG dataset = 0;
  EXTERN_DATA_WAREHOUSE_ID suiteX = 0, project = 0, projectX = 0;
  EXTERN_DATA_STORAGE_ID storage = 0;
  TagRef* payload = nullptr;
  bool ok = data && dw && x &&
            data->AddAsDataset(&x, static_cast<LONG>(kVariables), static_cast<LONG>(kSamples), &dataset) == S_OK;
  ok = ok && dw->FindChild(edttXVAR_DATA, static_cast<EXTERN_DATA_WAREHOUSE_ID>(dataset), &suiteX) == S_OK &&
       dw->GetData(suiteX, &payload) == S_OK && payload;
  ok = ok && dw->AddChild(0, 0, &project) == S_OK && dw->Label(project, edttDATASET) == S_OK &&
       dw->AddChild(project, 0, &projectX) == S_OK && dw->Label(projectX, edttXVAR_DATA) == S_OK &&
       dw->SetData(projectX, payload) == S_OK;
  ok = ok && dw->Create(project, file.c_str(), efttNATIVE, &storage) == S_OK && dw->Save(storage, 0) == S_OK;
  if (storage) dw->Close(storage);
  if (project) dw->Remove(project);
  if (dataset) data->Remove(dataset, 0);
  if (x) SafeArrayDestroy(x);
  if (dw) dw->Release();
  if (data) data->Release();
  return ok;
}

// The host's road to a project's X: Open of the project under a new node of
// the suite's warehouse (the payloads read at once), the X node found and
// its payload fetched, against numpy.fromfile of the same 80 MB.
void BM_HostNativeLoad(benchmark::State& state) {
  const std::string file = PathOf("project.qrl2");
  IShareData* dw = SuiteWarehouse();
  double best = 1e300;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    EXTERN_DATA_WAREHOUSE_ID root = 0, x = 0;
    EXTERN_FILE_TYPE_TAG type = efttNATIVE;
    EXTERN_DATA_STORAGE_ID storage = 0;
    TagRef* data = nullptr;
    const bool ok = dw && dw->AddChild(0, 0, &root) == S_OK && dw->Open(root, file.c_str(), 0, &type, &storage) == S_OK &&
                    dw->Close(storage) == S_OK && dw->FindDescendant(edttXVAR_DATA, root, &x) == S_OK &&
                    dw->GetData(x, &data) == S_OK && data != nullptr;
    const double ms = Ms(start);
    if (root) dw->Remove(root);  // as numpy's array is freed untimed
    state.SetIterationTime(ms / 1000.0);
    best = std::min(best, ms);
    if (!ok) state.SkipWithError("native project load failed");
  }
  if (dw) dw->Release();
  state.counters["best_ms"] = best;
  Compare(state, "fromfile", best);
}

// ---- A 1-factor run with and without a recipe step ------------------------------------------

struct RunData {
  SAFEARRAY* x = nullptr;
  SAFEARRAY* y = nullptr;
  SAFEARRAY* ideal = nullptr;
  SAFEARRAY* baselineMask = nullptr;  // the first and the last 100 variables
  RunData() {
    std::vector<float> shifts;
    x = FloatArray(Table(kSamples, kVariables, &shifts));
    y = FloatArray(shifts);
    ideal = FloatArray(Ideal(kVariables));
    baselineMask = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(kVariables));
    void* data = nullptr;
    if (baselineMask && SUCCEEDED(SafeArrayAccessData(baselineMask, &data))) {
      auto* bytes = static_cast<unsigned char*>(data);
      for (unsigned long j = 0; j < kVariables; ++j) bytes[j] = j < 100 || j >= kVariables - 100 ? 1 : 0;
      SafeArrayUnaccessData(baselineMask);
    }
  }
};

RunData& Run() {
  static RunData d;
  return d;
}

// The helper items a step's recipe needs from the host.
enum class Helpers { kNone, kMSCIdeal, kBaselineSpectrum, kBaselineMask };

struct StepCase {
  const char* name;
  LONG code;  // 0: no step
  const char* reference;
  Helpers helpers;
  void (*options)(TransformOpts&);  // the step's settings beyond the windows; may be null
};
const StepCase kSteps[] = {
    {"none", 0, nullptr, Helpers::kNone, nullptr},
    {"snv", tmSNV, "snv", Helpers::kNone, nullptr},
    {"msc", tmMSC, "msc", Helpers::kMSCIdeal, nullptr},
    {"smooth", tmSmooth, "smooth", Helpers::kNone, nullptr},
    {"deriv1", tmDeriv1st, "deriv1", Helpers::kNone, nullptr},
    {"deriv2", tmDerivative2nd, "deriv2", Helpers::kNone, nullptr},
    {"normalize", tmNormVecLenTo, "normalize", Helpers::kNone, [](TransformOpts& o) { o.fNormalizeTo = 1.0f; }},
    {"divide_1norm", tmDivideBy, "divide_1norm", Helpers::kNone,
     [](TransformOpts& o) { o.eDivideByChoice = dbSample1Norm; }},
    {"divide_max", tmDivideBy, "divide_max", Helpers::kNone, [](TransformOpts& o) { o.eDivideByChoice = dbSampleMax; }},
    {"baseline_subtract", tmBaselineCorrect, "baseline_subtract", Helpers::kBaselineSpectrum,
     [](TransformOpts& o) { o.eBLCChoice = blcSubtractSample; }},
    {"baseline_linear", tmBaselineCorrect, "baseline_linear", Helpers::kBaselineMask,
     [](TransformOpts& o) {
       o.eBLCChoice = blcLinearFit;
       o.vbBLCUsesMask = -1;
     }},
};
constexpr long kStepCount = static_cast<long>(sizeof kSteps / sizeof kSteps[0]);

std::map<std::string, double>& RunBest() {
  static std::map<std::string, double> best;
  return best;
}

// A line of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when unreadable.
long StatusKb(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  const size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, n) == 0 && line[n] == ':') kb = std::atol(line + n + 1);
  std::fclose(f);
  return kb;
}

// Lowers the process's recorded peak resident size to the present one.
bool ResetPeak() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// One host run: the arrays into the suite's warehouse, the recipe, RunDW;
// *peakKb gets how far RunDW raised the peak resident size (-1: unknown).
bool OneRun(const StepCase& step, bool measurePeak, long* peakKb) {
  RunData& d = Run();
  *peakKb = -1;
  IForAlgRun* data = Create<IForAlgRun>(CLSID_CoWarehouseData, IID_IForAlgRun);
  IDoPLS* pls = Create<IDoPLS>(CLSID_CoPLS, IID_IDoPLS);
  bool ok = data && pls;
  LONG handle = 0;
  SAFEARRAY* none = nullptr;
  ok = ok && data->SupplyAlgRunData(&d.x, &d.y, &none, static_cast<LONG>(kSamples), static_cast<LONG>(kVariables), 1,
                                    &handle) == S_OK;
  SAFEARRAY* methods = SafeArrayCreateVector(VT_I4, 0, step.code ? 1 : 0);
  if (step.code) {
    LONG index = 0;
    LONG code = step.code;
    SafeArrayPutElement(methods, &index, &code);
  }
  TransformOpts options{};
  options.lSmoothWindow = kWindow;
  options.lDerivativeWindow = kWindow;
  if (step.options) step.options(options);
  ok = ok && data->AddTransformOptions(&methods, &options) == S_OK;
  SafeArrayDestroy(methods);
  SAFEARRAY* empty = nullptr;
  switch (step.helpers) {
    case Helpers::kMSCIdeal: ok = ok && data->AddCommonHelpers(&d.ideal, &empty, &empty) == S_OK; break;
    case Helpers::kBaselineSpectrum: ok = ok && data->AddCommonHelpers(&empty, &empty, &d.ideal) == S_OK; break;
    case Helpers::kBaselineMask: ok = ok && data->AddMaskHelpers(&empty, &empty, &d.baselineMask) == S_OK; break;
    case Helpers::kNone: break;
  }
  ROptPLSstruct run{};
  run.eScalingChoice = MCENTER;
  run.lNumFactorsToExtract = 1;
  run.fModelingProb = 0.95f;
  run.eValidationChoice = NOVAL;
  if (measurePeak) HeapCompact(GetProcessHeap(), 0);
  const long before = ok && measurePeak && ResetPeak() ? StatusKb("VmRSS") : -1;
  ok = ok && pls->RunDW(handle, &run) == S_OK;
  const long peak = measurePeak ? StatusKb("VmHWM") : -1;
  if (ok && before >= 0 && peak >= 0) *peakKb = peak - before;
  if (pls) pls->Release();
  if (data) data->Release();
  return ok;
}

void BM_HostRun(benchmark::State& state) {
  const StepCase& step = kSteps[state.range(0)];
  state.SetLabel(step.name);
  double best = 1e300;
  long peakKb = -1;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    long kb = -1;
    const bool ok = OneRun(step, peakKb < 0, &kb);
    const double ms = Ms(start);
    state.SetIterationTime(ms / 1000.0);
    best = std::min(best, ms);
    peakKb = std::max(peakKb, kb);
    if (!ok) state.SkipWithError("the run failed");
  }
  state.counters["best_ms"] = best;
  if (peakKb >= 0) {
    state.counters["peak_mb"] = peakKb / 1024.0;
    state.counters["peak_vs_x"] = peakKb * 1024.0 / (4.0 * kSamples * kVariables);
  }
  RunBest()[step.name] = best;
  auto plain = RunBest().find("none");
  if (step.reference && plain != RunBest().end()) {
    state.counters["step_ms"] = best - plain->second;
    Compare(state, step.reference, best - plain->second);
  }
}

BENCHMARK(BM_HostNativeLoad)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostAsciiLoad)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostRun)->DenseRange(0, kStepCount - 1)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  iobench::Initialize(&argc, argv);
  if (!WriteCommonFiles()) {
    std::fprintf(stderr, "cannot write the benchmark's files\n");
    return 1;
  }
  setenv("PLATWIN_REGISTRY", PathOf("registry.txt").c_str(), 1);
  CoInitializeEx(nullptr, 0);
  if (!Register("Storvik") || !Register("TqenUS") || !Register("Calvex")) {
    std::fprintf(stderr, "cannot register the servers of %s\n", BinFolder().c_str());
    RemoveFiles();
    return 1;
  }
  if (!WriteNativeProject()) {
    std::fprintf(stderr, "cannot write the native project through the suite's warehouse\n");
    RemoveFiles();
    return 1;
  }
  const bool refs = RunReferences();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!Ctx().library.empty()) std::printf("references: %s\n", Ctx().library.c_str());
  CoUninitialize();
  RemoveFiles();
  if (!refs) {
    std::fprintf(stderr, "a reference failed\n");
    return 1;
  }
  return 0;
}
