// Timings of the loading road and the engine's recipe steps beside their
// references, measured in the same run: a native project of one 10,000 x
// 2,000 float table (80 MB) against numpy.fromfile of the same bytes; ASCII
// and CSV tables (5,000 x 500) against pandas read_csv then to_numpy; SNV,
// MSC, Savitzky-Golay smoothing, first and second derivative (window 11,
// quadratic), normalisation, division by the 1-norm or the maximum, and
// the baseline corrections that subtract a spectrum or a line fitted through
// masked variables, each on the 10,000 x 2,000 table against numpy and scipy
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
#include "bench/io/IoBenchSupport.h"
#include "bench/support/BenchWarehouse.h"

namespace {

using namespace iobench;

constexpr ULONG kNativeType = 1, kAsciiType = 2, kCsvType = 21;

using Warehouse = benchref::BenchWarehouse;

Warehouse& Shared() {
  static Warehouse w;
  return w;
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

bool Prepare() {
  return WriteCommonFiles() && WriteNative(Table(kSamples, kVariables));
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
  DataBitmap* baselineMask = nullptr;  // the first and the last 100 variables
  StepData() {
    const std::vector<float> values = Table(kSamples, kVariables);
    x = new Matrix(kVariables, kSamples);
    for (ULONG j = 1; j <= kVariables; ++j)
      std::memcpy(x->ColPtr(j), &values[static_cast<size_t>(j - 1) * kSamples], kSamples * sizeof(float));
    const std::vector<float> v = Ideal(kVariables);
    ideal = new Vector(kVariables);
    std::memcpy(ideal->Data(), v.data(), v.size() * sizeof(float));
    baselineMask = new DataBitmap(kVariables);
    for (ULONG j = 0; j < kVariables; ++j)
      if (j < 100 || j >= kVariables - 100) baselineMask->SetBit(j);
    // Held for the whole run: each engine releases what it was given.
    x->AddRef();
    ideal->AddRef();
    baselineMask->AddRef();
  }
};

StepData& Steps() {
  static StepData d;
  return d;
}

// One step of the engine, as the recipe's only method, with `options`
// (may be null) setting what it needs beyond the windows.
void Step(benchmark::State& state, LONG code, const char* reference, void (*options)(TransformOpts&) = nullptr) {
  StepData& d = Steps();
  Transform t;
  TransformOpts opts{};
  opts.lSmoothWindow = kWindow;
  opts.lDerivativeWindow = kWindow;
  if (options) options(opts);
  t.Initialize(1, &code, &opts);
  t.SetHelper(thiMSCIdeal, d.ideal);
  t.SetHelper(thiBLCSubtractThis, d.ideal);
  t.SetHelper(thiBLCMask, d.baselineMask);
  const Transform::MethodSteps* steps = Transform::StepsOf(code);
  double best = 1e300;
  for (auto _ : state) {
    t.SetXData(d.x);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = steps != nullptr && (t.*steps->apply)();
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
void BM_Deriv2(benchmark::State& state) { Step(state, tmDerivative2nd, "deriv2"); }
void BM_Normalize(benchmark::State& state) {
  Step(state, tmNormVecLenTo, "normalize", [](TransformOpts& o) { o.fNormalizeTo = 1.0f; });
}
void BM_Divide1Norm(benchmark::State& state) {
  Step(state, tmDivideBy, "divide_1norm", [](TransformOpts& o) { o.eDivideByChoice = dbSample1Norm; });
}
void BM_DivideMax(benchmark::State& state) {
  Step(state, tmDivideBy, "divide_max", [](TransformOpts& o) { o.eDivideByChoice = dbSampleMax; });
}
void BM_BaselineSubtract(benchmark::State& state) {
  Step(state, tmBaselineCorrect, "baseline_subtract", [](TransformOpts& o) { o.eBLCChoice = blcSubtractSample; });
}
void BM_BaselineLinear(benchmark::State& state) {
  Step(state, tmBaselineCorrect, "baseline_linear", [](TransformOpts& o) {
    o.eBLCChoice = blcLinearFit;
    o.vbBLCUsesMask = -1;
  });
}

BENCHMARK(BM_NativeLoad)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsciiLoad)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvLoad)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SNV)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MSC)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Smooth)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deriv1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deriv2)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normalize)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Divide1Norm)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DivideMax)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineSubtract)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineLinear)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  iobench::Initialize(&argc, argv);
  if (!Prepare()) {
    std::fprintf(stderr, "cannot write the benchmark's files\n");
    return 1;
  }
  const bool refs = RunReferences();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!Ctx().library.empty()) std::printf("references: %s\n", Ctx().library.c_str());
  RemoveFiles();
  if (!refs) {
    std::fprintf(stderr, "a reference failed\n");
    return 1;
  }
  return 0;
}
