// The PLS main road as a host walks it, timed beside its references in one
// run: this program, like a host, includes only interfaces/ and the
// platform's headers, registers the servers (Storvik, TqenUS, Calvex) in a
// private registry and creates their objects by class identifier.
//
// On a synthetic table (10,000 x 2,000 floats by default; five latent
// factors plus noise, fixed seed) it measures, each the best of --runs
// repetitions:
//  - fit10: the 10-factor PLS fit through COM (arrays -> CoWarehouseData's
//    SupplyAlgRunData -> CoPLS's RunDW, mean-centred, no validation) against
//    scikit-learn's PLSRegression(10, scale=False).fit;
//  - fit1: RunDW alone with 1 factor and no validation against one memcpy of
//    X into a freshly allocated buffer, measured here;
//  - cv10: the 10-factor fit through COM with 10-fold validation (STEP,
//    contiguous segments of a tenth of the samples) against scikit-learn's
//    cross_val_predict over the same segments (--cvruns= repetitions,
//    default 2; 0 skips the case);
//  - predict: the model of the fit (CoAlgLinkedModel) predicting all the
//    table's samples in one EZPredict call (CoPLSPredict) and fetching the
//    predicted Y, against scikit-learn's predict;
//  - predict with reference: the same through Predict with the reference Y
//    and its map (the road through a temporary dataset), fetching the
//    predicted Y and the error analysis;
//  - single: --singles samples predicted one per EZPredict call (each with
//    its predicted Y fetched) against scikit-learn's predict of one row at a
//    time, both as time per sample (microseconds);
//  - peak: the peak resident memory that one fit through COM adds to the
//    process (the host's own arrays already made), against the size of X;
//  - pca10: the 10-factor PCA through COM of a second table of the same
//    size (rank 20 with decaying factor sizes plus noise, seed 20260, as
//    bench_algorithms_pca makes it): X alone -> SupplyAlgRunData -> CoPCA's
//    IDoPCAEZ::RunEZ (MCENTER, no validation, no rotation, no Q limits;
//    IDoPCA::RunDW is not implemented, RunEZ is the warehouse road) and one
//    GetResultMatrix of the eigenvalues, against scikit-learn's
//    PCA(10, svd_solver="randomized", random_state=0).fit on the same
//    float32 table.
// The root mean squared fitted residual of y at 10 factors from both sides
// must agree (the check that both fitted the same model), and so must the
// validated one (RMSECV) of cv10. The 10 PCA eigenvalues must agree with
// scikit-learn's explained variances times (rows - 1) to 1e-4 relative.
//
// The reference is road_sklearn.py, run by this program on one BLAS thread
// (--python=<path>, default /usr/bin/python3; --python=off skips it). Other
// options: --rows=, --cols= (the table), --runs= (repetitions, default 3),
// --singles= (samples predicted one at a time, default 1000).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "interfaces/Calvex.h"
#include "interfaces/IAlgLinkedModel.h"
#include "interfaces/IDoPCA.h"
#include "interfaces/IDoPLS.h"
#include "interfaces/IPLSPredict.h"
#include "interfaces/IWarehouseData.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "platwin/win32.h"

namespace {

constexpr LONG kFactors = 10;
constexpr int kLatent = 5;
constexpr int kPcaRank = 20;
constexpr double kPcaTolerance = 1e-4;

struct Options {
  LONG rows = 10000, cols = 2000;
  int runs = 3;
  LONG singles = 1000;
  int cvRuns = 2;
  std::string python = "/usr/bin/python3";
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// ---- The host's side of COM -----------------------------------------------------------------

template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Reset(); }
  void Reset() {
    if (p != nullptr) p->Release();
    p = nullptr;
  }
  T* operator->() const { return p; }
};

template <class T>
bool Create(Ref<T>& out, REFCLSID clsid, REFIID iid) {
  out.Reset();
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&out.p)) == S_OK &&
         out.p != nullptr;
}

std::string BinFolder() {
  std::string self(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return ".";
  self.resize(static_cast<size_t>(n));
  return self.substr(0, self.rfind('/'));
}

// A private registry and Windows folder (unless the environment names
// them), and the three servers registered in it.
bool RegisterServers() {
  if (getenv("PLATWIN_REGISTRY") == nullptr) {
    std::string pattern = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/roadbench.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return false;
    setenv("PLATWIN_REGISTRY", (pattern + "/registry.txt").c_str(), 1);
    setenv("PLATWIN_WINDIR", pattern.c_str(), 1);
  }
  for (const char* name : {"Storvik", "TqenUS", "Calvex"}) {
    HMODULE module = LoadLibraryA((BinFolder() + "/lib" + name + ".so").c_str());
    auto reg = module ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer")) : nullptr;
    if (reg == nullptr || FAILED(reg())) {
      std::fprintf(stderr, "could not register %s from %s\n", name, BinFolder().c_str());
      return false;
    }
  }
  return true;
}

// A VT_R4 vector array of `count` floats from `values`.
SAFEARRAY* FloatArray(const float* values, size_t count) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(count));
  void* data = nullptr;
  if (sa == nullptr || FAILED(SafeArrayAccessData(sa, &data))) return sa;
  std::memcpy(data, values, count * sizeof(float));
  SafeArrayUnaccessData(sa);
  return sa;
}

std::vector<float> Floats(SAFEARRAY* sa) {
  std::vector<float> out;
  if (sa == nullptr) return out;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(sa, &data))) return out;
  const auto* f = static_cast<const float*>(data);
  out.assign(f, f + sa->rgsabound[0].cElements);
  SafeArrayUnaccessData(sa);
  return out;
}

// ---- The data -----------------------------------------------------------------------------

// X = T P' + column offsets + noise, y = T b + offset + noise; X column by
// column (variables are columns), fixed seed.
struct Table {
  LONG rows = 0, cols = 0;
  std::vector<float> x, y;
};

Table MakeTable(LONG rows, LONG cols) {
  Table t;
  t.rows = rows;
  t.cols = cols;
  std::mt19937 gen(20261213);
  std::normal_distribution<double> normal(0.0, 1.0);
  const double spread[kLatent] = {3.0, 2.0, 1.4, 1.0, 0.6};
  const double b[kLatent] = {1.0, -0.5, 0.25, 0.8, -0.3};
  std::vector<double> scores(static_cast<size_t>(rows) * kLatent), loadings(static_cast<size_t>(cols) * kLatent);
  for (double& s : scores) s = normal(gen);
  for (LONG i = 0; i < rows; ++i)
    for (int k = 0; k < kLatent; ++k) scores[static_cast<size_t>(i) * kLatent + k] *= spread[k];
  for (double& l : loadings) l = normal(gen);
  t.x.resize(static_cast<size_t>(rows) * cols);
  for (LONG j = 0; j < cols; ++j)
    for (LONG i = 0; i < rows; ++i) {
      double v = 1.0 + static_cast<double>(j) / cols + 0.1 * normal(gen);
      for (int k = 0; k < kLatent; ++k)
        v += scores[static_cast<size_t>(i) * kLatent + k] * loadings[static_cast<size_t>(j) * kLatent + k];
      t.x[static_cast<size_t>(j) * rows + i] = static_cast<float>(v);
    }
  t.y.resize(static_cast<size_t>(rows));
  for (LONG i = 0; i < rows; ++i) {
    double v = 10.0 + 0.05 * normal(gen);
    for (int k = 0; k < kLatent; ++k) v += b[k] * scores[static_cast<size_t>(i) * kLatent + k];
    t.y[static_cast<size_t>(i)] = static_cast<float>(v);
  }
  return t;
}

// The segment size of the 10-fold validation: a tenth of the samples.
LONG Segment(LONG rows) { return std::max<LONG>(1, rows / 10); }

// The PCA case's X (y left empty), column by column: a rank-20 product with
// decaying factor sizes plus noise, seed 20260 (the table of
// bench_algorithms_pca). Its 10 leading factors stand well clear of the
// noise, so a randomized reference finds them to float precision.
Table MakePcaTable(LONG rows, LONG cols) {
  Table t;
  t.rows = rows;
  t.cols = cols;
  std::mt19937 gen(20260);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> u(static_cast<size_t>(rows) * kPcaRank), v(static_cast<size_t>(cols) * kPcaRank);
  for (float& e : u) e = normal(gen);
  for (int f = 0; f < kPcaRank; ++f)
    for (LONG j = 0; j < cols; ++j)
      v[static_cast<size_t>(f) * cols + j] = normal(gen) * std::pow(0.8f, static_cast<float>(f));
  t.x.resize(static_cast<size_t>(rows) * cols);
  for (LONG j = 0; j < cols; ++j) {
    float* c = t.x.data() + static_cast<size_t>(j) * rows;
    for (LONG i = 0; i < rows; ++i) {
      float s = 0.0f;
      for (int f = 0; f < kPcaRank; ++f) s += u[static_cast<size_t>(f) * rows + i] * v[static_cast<size_t>(f) * cols + j];
      c[i] = s + 0.05f * normal(gen);
    }
  }
  return t;
}

// ---- The reference ------------------------------------------------------------------------

struct Reference {
  std::string library;
  double fitMs = -1, rmsec = -1, predictMs = -1, predictRmse = -1, singleMs = -1, cvMs = -1, rmsecv = -1;
  double pcaMs = -1;
  std::vector<double> pcaEigenvalues;  // explained variances times (rows - 1)
};

// The floats of `values` appended to `out` (a binary stream).
void WriteFloats(std::ofstream& out, const std::vector<float>& values) {
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
}

Reference RunReference(const Options& o, const Table& t, const Table& pca) {
  Reference ref;
  if (o.python == "off") return ref;
  char folder[] = "/tmp/roadref.XXXXXX";
  if (mkdtemp(folder) == nullptr) return ref;
  const std::string file = std::string(folder) + "/table.f32", pcaFile = std::string(folder) + "/pca.f32";
  {
    std::ofstream out(file, std::ios::binary);
    WriteFloats(out, t.x);
    WriteFloats(out, t.y);
    std::ofstream pcaOut(pcaFile, std::ios::binary);
    WriteFloats(pcaOut, pca.x);
  }
  std::ostringstream command;
  command << "OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 MKL_NUM_THREADS=1 '" << o.python << "' '"
          << ROAD_SKLEARN_SCRIPT << "' '" << file << "' " << t.rows << ' ' << t.cols << ' ' << kFactors << ' '
          << o.runs << ' ' << std::min(o.singles, t.rows) << ' ' << o.cvRuns << ' ' << Segment(t.rows) << " '"
          << pcaFile << "'";
  std::fflush(stdout);
  FILE* pipe = popen(command.str().c_str(), "r");
  char line[1024];
  while (pipe != nullptr && std::fgets(line, sizeof line, pipe)) {
    double a = 0, b = 0;
    long n = 0;
    if (std::strncmp(line, "library ", 8) == 0) {
      ref.library = std::string(line + 8);
      while (!ref.library.empty() && ref.library.back() == '\n') ref.library.pop_back();
    } else if (std::sscanf(line, "fit %lf %lf", &a, &b) == 2) {
      ref.fitMs = a;
      ref.rmsec = b;
    } else if (std::sscanf(line, "predict %lf %lf", &a, &b) == 2) {
      ref.predictMs = a;
      ref.predictRmse = b;
    } else if (std::sscanf(line, "single %ld %lf", &n, &a) == 2) {
      ref.singleMs = a;
    } else if (std::sscanf(line, "cv %lf %lf", &a, &b) == 2) {
      ref.cvMs = a;
      ref.rmsecv = b;
    } else if (std::sscanf(line, "pca %lf", &a) == 1) {
      ref.pcaMs = a;
      std::istringstream values(line + 4);
      double ms = 0, v = 0;
      values >> ms;
      while (values >> v) ref.pcaEigenvalues.push_back(v);
    } else {
      std::fprintf(stderr, "%s", line);
    }
  }
  if (pipe == nullptr || pclose(pipe) != 0) std::fprintf(stderr, "the scikit-learn reference failed\n");
  std::remove(file.c_str());
  std::remove(pcaFile.c_str());
  rmdir(folder);
  return ref;
}

// ---- Our side ---------------------------------------------------------------------------------

// One run through COM: the data supplied, the PLS run on them.
struct Run {
  Ref<IForAlgRun> data;
  Ref<IDoPLS> pls;
  LONG handle = 0;
  double supplySeconds = 0, runSeconds = 0;
};

// The host's arrays (y null: X alone) made a run's data with an empty
// recipe; *handle gets the options node a run takes.
bool Supply(const Table& t, SAFEARRAY* x, SAFEARRAY* y, Ref<IForAlgRun>& data, LONG* handle) {
  if (!Create(data, CLSID_CoWarehouseData, IID_IForAlgRun)) return false;
  SAFEARRAY* none = nullptr;
  if (data->SupplyAlgRunData(&x, y != nullptr ? &y : &none, &none, t.rows, t.cols, y != nullptr ? 1 : 0, handle) !=
      S_OK)
    return false;
  SAFEARRAY* methods = SafeArrayCreateVector(VT_I4, 0, 0);
  TransformOpts transform{};
  const HRESULT recipe = data->AddTransformOptions(&methods, &transform);
  SafeArrayDestroy(methods);
  return recipe == S_OK;
}

bool Fit(const Table& t, SAFEARRAY* x, SAFEARRAY* y, LONG factors, Run& run, bool validate = false) {
  auto start = std::chrono::steady_clock::now();
  if (!Supply(t, x, y, run.data, &run.handle)) return false;
  run.supplySeconds = Seconds(start);
  start = std::chrono::steady_clock::now();
  if (!Create(run.pls, CLSID_CoPLS, IID_IDoPLS)) return false;
  ROptPLSstruct options{};
  options.eScalingChoice = MCENTER;
  options.lNumFactorsToExtract = factors;
  options.fModelingProb = 0.95f;
  options.eValidationChoice = validate ? STEP : NOVAL;
  options.lLeaveOutNum = validate ? Segment(t.rows) : 1;
  if (run.pls->RunDW(run.handle, &options) != S_OK) return false;
  run.runSeconds = Seconds(start);
  return true;
}

// One PCA through COM: X supplied alone, CoPCA's warehouse run (RunEZ) on
// it and its eigenvalues fetched (the first column of pcaEigenvalues).
struct PcaRun {
  Ref<IForAlgRun> data;
  Ref<IDoPCAEZ> pca;
  LONG handle = 0;
  double supplySeconds = 0, runSeconds = 0;
  std::vector<float> eigenvalues;
};

bool RunPca(const Table& t, SAFEARRAY* x, PcaRun& run) {
  auto start = std::chrono::steady_clock::now();
  if (!Supply(t, x, nullptr, run.data, &run.handle)) return false;
  run.supplySeconds = Seconds(start);
  start = std::chrono::steady_clock::now();
  if (!Create(run.pca, CLSID_CoPCA, IID_IDoPCAEZ)) return false;
  ROptPCAstruct options{};
  options.eScalingChoice = MCENTER;
  options.lNumFactorsToExtract = kFactors;
  options.fModelingProb = 0.95f;
  options.eValidationChoice = NOVAL;
  options.lLeaveOutNum = 1;
  options.eRotationChoice = NOROT;
  options.constStructMagicNumber = static_cast<LONG>(kROptPCAMagic);
  options.constStructVersion = kROptPCAVersion;
  options.lDoQThreshComputations = 0;
  if (run.pca->RunEZ(run.handle, &options) != S_OK) return false;
  LONG c = 0, r = 0;
  SAFEARRAY* sa = nullptr;
  const HRESULT got = run.pca->GetResultMatrix(pcaEigenvalues, kFactors, &c, &r, &sa);
  run.runSeconds = Seconds(start);
  run.eigenvalues = Floats(sa);
  SafeArrayDestroy(sa);
  if (got != S_OK || r != kFactors || run.eigenvalues.size() < static_cast<size_t>(kFactors)) return false;
  run.eigenvalues.resize(static_cast<size_t>(kFactors));
  return true;
}

// The predicted Y (factor count kFactors) after a prediction.
std::vector<float> PredictedY(IUPLSPredict* predictor) {
  LONG c = 0, r = 0;
  SAFEARRAY* sa = nullptr;
  if (predictor->GetResultMatrix(plspredPerYPredictedY, 1, kFactors, &c, &r, &sa) != S_OK) return {};
  std::vector<float> out = Floats(sa);
  SafeArrayDestroy(sa);
  return out;
}

double Rmse(const std::vector<float>& predicted, const std::vector<float>& y) {
  if (predicted.size() != y.size() || y.empty()) return -1;
  double sum = 0;
  for (size_t i = 0; i < y.size(); ++i) sum += (static_cast<double>(predicted[i]) - y[i]) * (predicted[i] - y[i]);
  return std::sqrt(sum / static_cast<double>(y.size()));
}

// The resident set (VmRSS) or its peak (VmHWM) in bytes.
double Resident(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key)) * 1024.0;
  return -1;
}

// Resets the peak resident set to the present one.
void ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

double Best(int runs, const std::function<double()>& once) {
  double best = -1;
  for (int r = 0; r < runs; ++r) {
    const double s = once();
    if (s < 0) return -1;
    if (best < 0 || s < best) best = s;
  }
  return best;
}

void Row(const char* what, double oursMs, double refMs, const char* refName, const char* note) {
  if (refMs > 0 && oursMs > 0)
    std::printf("%-34s %11.2f %11.2f  %-18s %7.3f  %s\n", what, oursMs, refMs, refName, oursMs / refMs, note);
  else
    std::printf("%-34s %11.2f %11s  %-18s %7s  %s\n", what, oursMs, "-", refName, "-", note);
}

int Main(const Options& o) {
  if (!RegisterServers()) return 1;
  std::printf("table %ld x %ld floats (%.1f MB), %d runs each, best shown\n", static_cast<long>(o.rows),
              static_cast<long>(o.cols), static_cast<double>(o.rows) * o.cols * 4 / 1e6, o.runs);
  const Table t = MakeTable(o.rows, o.cols);
  Table pcaTable = MakePcaTable(o.rows, o.cols);
  const Reference ref = RunReference(o, t, pcaTable);
  if (!ref.library.empty()) std::printf("reference: %s\n", ref.library.c_str());
  const size_t bytes = t.x.size() * sizeof(float);

  // One memcpy of X into a fresh buffer.
  const double memcpyS = Best(o.runs, [&] {
    auto start = std::chrono::steady_clock::now();
    void* fresh = std::malloc(bytes);
    if (fresh == nullptr) return -1.0;
    std::memcpy(fresh, t.x.data(), bytes);
    const double s = Seconds(start);
    volatile float sink = static_cast<float*>(fresh)[bytes / sizeof(float) / 2];
    (void)sink;
    std::free(fresh);
    return s;
  });

  SAFEARRAY* x = FloatArray(t.x.data(), t.x.size());
  SAFEARRAY* y = FloatArray(t.y.data(), t.y.size());
  if (x == nullptr || y == nullptr) return 1;

  // The peak that one fit adds, the host's arrays already resident.
  double peakBytes = -1;
  {
    ResetPeak();
    const double before = Resident("VmRSS:");
    Run run;
    if (!Fit(t, x, y, kFactors, run)) {
      std::fprintf(stderr, "the fit through COM failed\n");
      return 1;
    }
    peakBytes = Resident("VmHWM:") - before;
  }

  double fitSupplyS = 0, fitRunS = 0;
  const double fitS = Best(o.runs, [&] {
    Run run;
    if (!Fit(t, x, y, kFactors, run)) return -1.0;
    if (fitSupplyS == 0 || run.supplySeconds + run.runSeconds < fitSupplyS + fitRunS) {
      fitSupplyS = run.supplySeconds;
      fitRunS = run.runSeconds;
    }
    return run.supplySeconds + run.runSeconds;
  });
  const double fit1S = Best(o.runs, [&] {
    Run run;
    return Fit(t, x, y, 1, run) ? run.runSeconds : -1.0;
  });

  // The fit with 10-fold validation, and its RMSECV at kFactors.
  double cvS = -1, ourRmsecv = -1;
  if (o.cvRuns > 0) {
    cvS = Best(o.cvRuns, [&] {
      Run run;
      if (!Fit(t, x, y, kFactors, run, true)) return -1.0;
      const double s = run.supplySeconds + run.runSeconds;
      LONG c = 0, r = 0;
      SAFEARRAY* sa = nullptr;
      if (run.pls->GetResultMatrix(plsPerY_ValidatedPredictedY, 1, 0, &c, &r, &sa) == S_OK && c == kFactors &&
          r == t.rows) {
        const std::vector<float> all = Floats(sa);
        ourRmsecv = Rmse(std::vector<float>(all.end() - t.rows, all.end()), t.y);
      }
      SafeArrayDestroy(sa);
      return s;
    });
  }

  // Prediction with the model of one more fit.
  Run run;
  Ref<IAlgLinkedModel> linked;
  Ref<IUPLSPredict> predictor;
  ALGO_ID algorithm = NO_ALGO;
  LONG model = 0;
  if (!Fit(t, x, y, kFactors, run) || !Create(linked, CLSID_CoAlgLinkedModel, IID_IAlgLinkedModel) ||
      linked->Create(run.handle, &algorithm, &model) != S_OK ||
      !Create(predictor, CLSID_CoPLSPredict, IID_IUPLSPredict) || predictor->EZInitialize(model) != S_OK) {
    std::fprintf(stderr, "the model or the predictor failed\n");
    return 1;
  }
  std::vector<float> predicted;
  const double predictS = Best(o.runs, [&] {
    auto start = std::chrono::steady_clock::now();
    if (predictor->EZPredict(&x, t.cols, t.rows, 0.0f) != S_OK) return -1.0;
    predicted = PredictedY(predictor.p);
    return predicted.empty() ? -1.0 : Seconds(start);
  });
  const double predictRmse = Rmse(predicted, t.y);

  // With the reference Y and its map: the temporary dataset's road.
  SAFEARRAY* map = SafeArrayCreateVector(VT_R4, 0, 1);
  if (map == nullptr) return 1;
  {
    const float one = 1.0f;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(map, &data))) return 1;
    std::memcpy(data, &one, sizeof one);
    SafeArrayUnaccessData(map);
  }
  double referenceRmsep = -1;
  const double predictRefS = Best(o.runs, [&] {
    auto start = std::chrono::steady_clock::now();
    if (predictor->Predict(&x, t.cols, t.rows, 0.0f, nullptr, 0, 1, &y, &map) != S_OK) return -1.0;
    const std::vector<float> p = PredictedY(predictor.p);
    LONG c = 0, r = 0;
    SAFEARRAY* sa = nullptr;
    if (p.empty() || predictor->GetResultMatrix(plspredPerYErrorAnalysis, 1, kFactors, &c, &r, &sa) != S_OK)
      return -1.0;
    const double s = Seconds(start);
    const std::vector<float> analysis = Floats(sa);
    SafeArrayDestroy(sa);
    referenceRmsep = analysis.empty() ? -1 : analysis[0];
    return s;
  });
  SafeArrayDestroy(map);

  // One sample per call: the host's one-sample arrays made beforehand.
  const LONG singles = std::min(o.singles, t.rows);
  std::vector<SAFEARRAY*> samples;
  std::vector<float> row(static_cast<size_t>(t.cols));
  for (LONG i = 0; i < singles; ++i) {
    for (LONG j = 0; j < t.cols; ++j) row[static_cast<size_t>(j)] = t.x[static_cast<size_t>(j) * t.rows + i];
    samples.push_back(FloatArray(row.data(), row.size()));
  }
  double singleMismatch = 0;
  const double singleS = Best(o.runs, [&] {
    auto start = std::chrono::steady_clock::now();
    for (LONG i = 0; i < singles; ++i) {
      SAFEARRAY* sa = samples[static_cast<size_t>(i)];
      if (predictor->EZPredict(&sa, t.cols, 1, 0.0f) != S_OK) return -1.0;
      const std::vector<float> one = PredictedY(predictor.p);
      if (one.size() != 1) return -1.0;
      singleMismatch = std::max(singleMismatch, std::fabs(static_cast<double>(one[0]) - predicted[static_cast<size_t>(i)]));
    }
    return Seconds(start);
  });
  for (SAFEARRAY* sa : samples) SafeArrayDestroy(sa);
  SafeArrayDestroy(x);
  SafeArrayDestroy(y);

  // The PCA of the second table: X alone through COM.
  SAFEARRAY* pcaX = FloatArray(pcaTable.x.data(), pcaTable.x.size());
  if (pcaX == nullptr) return 1;
  pcaTable.x = std::vector<float>();
  double pcaSupplyS = 0, pcaRunS = 0;
  std::vector<float> eigenvalues;
  const double pcaS = Best(o.runs, [&] {
    PcaRun pca;
    if (!RunPca(pcaTable, pcaX, pca)) return -1.0;
    if (pcaSupplyS == 0 || pca.supplySeconds + pca.runSeconds < pcaSupplyS + pcaRunS) {
      pcaSupplyS = pca.supplySeconds;
      pcaRunS = pca.runSeconds;
    }
    eigenvalues = pca.eigenvalues;
    return pca.supplySeconds + pca.runSeconds;
  });
  SafeArrayDestroy(pcaX);
  if (pcaS < 0) {
    std::fprintf(stderr, "the PCA through COM failed\n");
    return 1;
  }
  // The largest relative difference from scikit-learn's (-1: no reference).
  double pcaDifference = ref.pcaEigenvalues.size() == eigenvalues.size() ? 0 : -1;
  for (size_t a = 0; pcaDifference >= 0 && a < eigenvalues.size(); ++a)
    pcaDifference = std::max(pcaDifference, std::fabs(eigenvalues[a] - ref.pcaEigenvalues[a]) /
                                                std::fabs(ref.pcaEigenvalues[a]));

  std::printf("\n%-34s %11s %11s  %-18s %7s\n", "case", "ours ms", "ref ms", "reference", "ratio");
  Row("fit, 10 factors, through COM", fitS * 1e3, ref.fitMs, "sklearn fit", "");
  char note[160];
  std::snprintf(note, sizeof note, "(SupplyAlgRunData %.1f ms, RunDW %.1f ms)", fitSupplyS * 1e3, fitRunS * 1e3);
  std::printf("%-34s %s\n", "", note);
  Row("RunDW, 1 factor, no validation", fit1S * 1e3, memcpyS * 1e3, "memcpy of X", "");
  if (o.cvRuns > 0) Row("fit + 10-fold validation (STEP)", cvS * 1e3, ref.cvMs, "sklearn cv_predict", "");
  Row("PCA, 10 factors, through COM", pcaS * 1e3, ref.pcaMs, "sklearn PCA random", "");
  std::snprintf(note, sizeof note, "(SupplyAlgRunData %.1f ms, RunEZ + eigenvalues %.1f ms)", pcaSupplyS * 1e3,
                pcaRunS * 1e3);
  std::printf("%-34s %s\n", "", note);
  Row("predict all samples, one call", predictS * 1e3, ref.predictMs, "sklearn predict", "");
  Row("the same with reference Y (Predict)", predictRefS * 1e3, ref.predictMs, "sklearn predict", "");
  std::printf("%-34s %11s %11s  %-18s\n", "", "ours us", "ref us", "");
  Row("predict one sample per call (per sample)", singleS * 1e6 / singles,
      ref.singleMs > 0 ? ref.singleMs * 1e3 / singles : -1, "sklearn per row", "");
  std::printf("%-34s %11.1f %11.1f  %-18s %7.2f  (MB; the host's arrays not counted)\n", "peak resident memory of a fit",
              peakBytes / 1e6, bytes / 1e6, "size of X", peakBytes / bytes);
  std::printf("\nrmse of y at %ld factors: ours %.6g (predicted in one call; RMSEP of the prediction with "
              "reference %.6g), scikit-learn %.6g (fit), %.6g (predict); one-sample predictions differ from the "
              "one-call ones by at most %.3g\n",
              static_cast<long>(kFactors), predictRmse, referenceRmsep, ref.rmsec, ref.predictRmse, singleMismatch);
  if (o.cvRuns > 0)
    std::printf("rmsecv at %ld factors (segments of %ld): ours %.6g, scikit-learn %.6g\n", static_cast<long>(kFactors),
                static_cast<long>(Segment(t.rows)), ourRmsecv, ref.rmsecv);
  std::printf("pca eigenvalues at %ld factors: ours %.7g ... %.7g, scikit-learn %.7g ... %.7g (explained variances "
              "times (rows - 1)); largest relative difference %.3g, %s\n",
              static_cast<long>(kFactors), eigenvalues.front(), eigenvalues.back(),
              ref.pcaEigenvalues.empty() ? -1.0 : ref.pcaEigenvalues.front(),
              ref.pcaEigenvalues.empty() ? -1.0 : ref.pcaEigenvalues.back(), pcaDifference,
              pcaDifference < 0 ? "no reference" : pcaDifference <= kPcaTolerance ? "agree to 1e-4" : "MISMATCH (above 1e-4)");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* key) { return a.rfind(key, 0) == 0 ? a.substr(std::strlen(key)) : std::string(); };
    if (!value("--rows=").empty()) o.rows = std::stol(value("--rows="));
    else if (!value("--cols=").empty()) o.cols = std::stol(value("--cols="));
    else if (!value("--runs=").empty()) o.runs = std::max(1, std::stoi(value("--runs=")));
    else if (!value("--singles=").empty()) o.singles = std::max(1L, std::stol(value("--singles=")));
    else if (!value("--python=").empty()) o.python = value("--python=");
    else if (!value("--cvruns=").empty()) o.cvRuns = std::max(0, std::stoi(value("--cvruns=")));
    else {
      std::fprintf(stderr, "usage: %s [--rows=N] [--cols=N] [--runs=N] [--singles=N] [--cvruns=N] [--python=PATH|off]\n", argv[0]);
      return 2;
    }
  }
  return Main(o);
}
