// Timings of the loading road and the engine's recipe steps beside their
// references, measured in the same run: a native project of one 10,000 x
// 2,000 float table (80 MB) against numpy.fromfile of the same bytes; ASCII
// and CSV tables (5,000 x 500) against pandas read_csv then to_numpy; SNV,
// MSC, Savitzky-Golay smoothing and first derivative (window 11, quadratic)
// of the engine on the 10,000 x 2,000 table against numpy and scipy
// (io_reference.py, which this program runs itself on the files it wrote,
// before its own timings).
//
// Our load times cover Storage::Open (reading the file and building the
// data set's arrays in new memory); a step's time covers the step alone on
// the engine's working copy of X (the copy is made outside the timing).
// Counters: ref_ms the reference's time, vs_ref ours / reference (below 1
// we are faster). --python=<path> (default /usr/bin/python3) chooses the
// interpreter; --python=off skips the references.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "algorithms/framework/transform/Transform.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"
#include "foundation/NVector.h"
#include "interfaces/TransformOpts.h"
#include "warehouse/FileTypes.h"
#include "warehouse/Forest.h"
#include "warehouse/Storage.h"

namespace {

constexpr ULONG kSamples = 10000, kVariables = 2000;
constexpr ULONG kTextSamples = 5000, kTextVariables = 500;
constexpr LONG kWindow = 11;
constexpr ULONG kNativeType = 1, kAsciiType = 2, kCsvType = 21;

std::string g_python = "/usr/bin/python3";
std::string g_folder;
std::map<std::string, double> g_refs;
std::string g_library;

// Spectrum-like values: each sample a scaled and shifted ideal curve plus
// noise (fixed seed).
std::vector<float> Ideal(ULONG variables) {
  std::vector<float> v(variables);
  for (ULONG j = 0; j < variables; ++j)
    v[j] = 1.0f + 0.8f * std::sin(0.011f * j) + 0.3f * std::exp(-0.5f * std::pow((j - 0.6f * variables) / 40.0f, 2.0f));
  return v;
}

// The table variable by variable (each variable's samples contiguous), as
// the store keeps it.
std::vector<float> Table(ULONG samples, ULONG variables) {
  std::mt19937 gen(30);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::uniform_real_distribution<float> scale(0.8f, 1.2f), shift(-0.1f, 0.1f);
  const std::vector<float> ideal = Ideal(variables);
  std::vector<float> a(samples), b(samples);
  for (ULONG s = 0; s < samples; ++s) {
    a[s] = shift(gen);
    b[s] = scale(gen);
  }
  std::vector<float> x(static_cast<size_t>(samples) * variables);
  for (ULONG j = 0; j < variables; ++j)
    for (ULONG s = 0; s < samples; ++s) x[static_cast<size_t>(j) * samples + s] = a[s] + b[s] * ideal[j] + noise(gen);
  return x;
}

struct Warehouse {
  ULONG scope = err_StartErrorHandling();
  FileTypes types;
  Forest* forest = new Forest;
  ~Warehouse() {
    delete forest;
    err_HaltErrorHandling(scope);
  }
  Storage* NewStorage(EXTERN_DATA_WAREHOUSE_ID node) {
    auto* s = new Storage(forest, node, &types);
    s->AddRef();
    return s;
  }
};

Warehouse& Shared() {
  static Warehouse w;
  return w;
}

std::string PathOf(const char* name) { return g_folder + "/" + name; }

bool WriteBytes(const std::string& path, const void* data, size_t bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, bytes, f) == bytes;
  return std::fclose(f) == 0 && ok;
}

bool WriteNative(const std::vector<float>& x) {
  Warehouse& w = Shared();
  const EXTERN_DATA_WAREHOUSE_ID root = w.forest->AddChild(0, 0);
  const EXTERN_DATA_WAREHOUSE_ID data = w.forest->AddChild(root, 0);
  w.forest->LabelData(data, edttDATASET);
  const EXTERN_DATA_WAREHOUSE_ID xnode = w.forest->AddChild(data, 0);
  w.forest->LabelData(xnode, edttXVAR_DATA);
  auto* store = new NVectorFloat(2, kVariables, kSamples);
  std::memcpy(store->GetData(), x.data(), x.size() * sizeof(float));
  w.forest->SetData(xnode, store);
  Storage* s = w.NewStorage(root);
  const bool ok = s->Create(PathOf("project.qrl2").c_str(), kNativeType) && s->Save(0);
  s->Close();
  s->Release();
  w.forest->Remove(root);
  return ok;
}

// The text tables: sample by sample, "%.6e" values; ASCII a bare grid of
// blank-separated numbers, CSV with a name line and a name per sample.
bool WriteText() {
  const std::vector<float> x = Table(kTextSamples, kTextVariables);
  FILE* ascii = std::fopen(PathOf("table.txt").c_str(), "wb");
  FILE* csv = std::fopen(PathOf("table.csv").c_str(), "wb");
  if (!ascii || !csv) return false;
  std::fprintf(csv, "sample");
  for (ULONG j = 1; j <= kTextVariables; ++j) std::fprintf(csv, ",v%lu", static_cast<unsigned long>(j));
  std::fprintf(csv, "\n");
  char value[32];
  for (ULONG s = 0; s < kTextSamples; ++s) {
    std::fprintf(csv, "s%lu", static_cast<unsigned long>(s + 1));
    for (ULONG j = 0; j < kTextVariables; ++j) {
      std::snprintf(value, sizeof value, "%.6e", x[static_cast<size_t>(j) * kTextSamples + s]);
      std::fprintf(ascii, j ? " %s" : "%s", value);
      std::fprintf(csv, ",%s", value);
    }
    std::fprintf(ascii, "\n");
    std::fprintf(csv, "\n");
  }
  return std::fclose(ascii) == 0 && std::fclose(csv) == 0;
}

bool Prepare() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/iobench.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) return false;
  g_folder = name.data();
  const std::vector<float> x = Table(kSamples, kVariables);
  const std::vector<float> ideal = Ideal(kVariables);
  return WriteBytes(PathOf("store.f32"), x.data(), x.size() * sizeof(float)) &&
         WriteBytes(PathOf("ideal.f32"), ideal.data(), ideal.size() * sizeof(float)) && WriteNative(x) && WriteText();
}

bool RunReferences() {
  if (g_python == "off") return true;
  const std::string command = "OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 MKL_NUM_THREADS=1 '" + g_python + "' '" +
                              IO_REFERENCE_SCRIPT + "' '" + g_folder + "' " + std::to_string(kSamples) + " " +
                              std::to_string(kVariables) + " " + std::to_string(kTextSamples) + " " +
                              std::to_string(kTextVariables) + " " + std::to_string(kWindow);
  std::fflush(stdout);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    char key[64];
    double ms;
    if (std::strncmp(line, "library ", 8) == 0) {
      g_library = line + 8;
    } else if (std::sscanf(line, "%63s %lf", key, &ms) == 2) {
      g_refs[key] = ms;
    } else {
      std::fprintf(stderr, "%s", line);
    }
  }
  return pclose(pipe) == 0;
}

void Compare(benchmark::State& state, const char* reference, double oursMs) {
  auto it = g_refs.find(reference);
  if (it == g_refs.end()) return;
  state.counters["ref_ms"] = it->second;
  state.counters["vs_ref"] = oursMs / it->second;
}

// ---- Loads ----------------------------------------------------------------------

void Load(benchmark::State& state, const char* file, ULONG type, const char* reference) {
  Warehouse& w = Shared();
  double best = 1e300;
  for (auto _ : state) {
    const EXTERN_DATA_WAREHOUSE_ID root = w.forest->AddChild(0, 0);
    Storage* s = w.NewStorage(root);
    const auto start = std::chrono::steady_clock::now();
    const ULONG opened = s->Open(PathOf(file).c_str(), type, 0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(ms / 1000.0);
    best = std::min(best, ms);
    if (opened != type) state.SkipWithError("load failed");
    s->Close();
    s->Release();
    w.forest->Remove(root);
  }
  state.counters["best_ms"] = best;
  Compare(state, reference, best);
}

void BM_NativeLoad(benchmark::State& state) { Load(state, "project.qrl2", kNativeType, "fromfile"); }
void BM_AsciiLoad(benchmark::State& state) { Load(state, "table.txt", kAsciiType, "read_csv_ascii"); }
void BM_CsvLoad(benchmark::State& state) { Load(state, "table.csv", kCsvType, "read_csv_csv"); }

// ---- Recipe steps ---------------------------------------------------------------------

struct StepData {
  Matrix* x = nullptr;
  Vector* ideal = nullptr;
  StepData() {
    const std::vector<float> values = Table(kSamples, kVariables);
    x = new Matrix(kVariables, kSamples);
    for (ULONG j = 1; j <= kVariables; ++j)
      std::memcpy(x->ColPtr(j), &values[static_cast<size_t>(j - 1) * kSamples], kSamples * sizeof(float));
    const std::vector<float> v = Ideal(kVariables);
    ideal = new Vector(kVariables);
    std::memcpy(ideal->Data(), v.data(), v.size() * sizeof(float));
    // Held for the whole run: each engine releases what it was given.
    x->AddRef();
    ideal->AddRef();
  }
};

StepData& Steps() {
  static StepData d;
  return d;
}

void Step(benchmark::State& state, LONG code, const char* reference) {
  StepData& d = Steps();
  Transform t;
  TransformOpts opts{};
  opts.lSmoothWindow = kWindow;
  opts.lDerivativeWindow = kWindow;
  t.Initialize(1, &code, &opts);
  t.SetHelper(thiMSCIdeal, d.ideal);
  double best = 1e300;
  for (auto _ : state) {
    t.SetXData(d.x);
    const auto start = std::chrono::steady_clock::now();
    bool ok = false;
    switch (code) {
      case tmSNV: ok = t.SNV(); break;
      case tmMSC: ok = t.MSC(); break;
      case tmSmooth: ok = t.Smooth(); break;
      default: ok = t.Deriv1st(); break;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(ms / 1000.0);
    best = std::min(best, ms);
    if (!ok) state.SkipWithError("step failed");
  }
  state.counters["best_ms"] = best;
  Compare(state, reference, best);
}

void BM_SNV(benchmark::State& state) { Step(state, tmSNV, "snv"); }
void BM_MSC(benchmark::State& state) { Step(state, tmMSC, "msc"); }
void BM_Smooth(benchmark::State& state) { Step(state, tmSmooth, "smooth"); }
void BM_Deriv1(benchmark::State& state) { Step(state, tmDeriv1st, "deriv1"); }

BENCHMARK(BM_NativeLoad)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsciiLoad)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvLoad)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SNV)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MSC)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Smooth)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deriv1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--python=", 9) == 0) {
      g_python = argv[i] + 9;
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (!Prepare()) {
    std::fprintf(stderr, "cannot write the benchmark's files\n");
    return 1;
  }
  const bool refs = RunReferences();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_library.empty()) std::printf("references: %s", g_library.c_str());
  const std::string cleanup = "rm -rf '" + g_folder + "'";
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", g_folder.c_str());
  if (!refs) {
    std::fprintf(stderr, "a reference failed\n");
    return 1;
  }
  return 0;
}
