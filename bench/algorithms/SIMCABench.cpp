// Timings of a SIMCA run and its class lists (SIMCASET::Run: the checks,
// the global PCA by NIPALS, the class split, one SVD per class, then the
// distances of every sample to every class, the cut-offs and the fitting
// classes at 3 factors a class) on a synthetic table of 3 classes (each a
// rank-5 product plus noise around its own centre; fixed seed), LOCAL scope,
// AUTOSCALE, 5 factors kept, beside the same steps in numpy (simca_numpy.py,
// which this program runs itself on one BLAS thread on the same table
// before it times its own side of that size).
//
// Sizes: 9,000 x 50 (the measured case) and 900 x 20 (quick:
// --benchmark_filter=rows:900/). The counters give the reference time
// (numpy_ms) and our time divided by it (vs_numpy: below 1 we are faster);
// the closing lines give, per size, the samples whose nearest fitting class
// is each class (or none) on both sides, which must agree.
//
// Own options: --references=off skips the reference, --python=<path>
// (default /usr/bin/python3) chooses the interpreter.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algorithms/classification/simca/SIMCA.h"
#include "bench/support/BenchReference.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"

namespace {

constexpr ULONG kClasses = 3;
constexpr LONG kMaxFactors = 5;
constexpr ULONG kUse = 3;
constexpr int kRank = 5;

std::string& Python() {
  static std::string python = "/usr/bin/python3";
  return python;
}

struct Table : benchref::TableFile {
  using TableFile::TableFile;
  Matrix* X = nullptr;
  Vector* classes = nullptr;
  ~Table() {
    if (X) X->Release();
    if (classes) classes->Release();
  }
};

Table* MakeTable(ULONG rows, ULONG cols) {
  auto t = std::make_unique<Table>(rows, cols);
  std::mt19937 gen(20261213);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  t->X = new Matrix(cols, rows);
  t->X->AddRef();
  t->classes = new Vector(rows);
  t->classes->AddRef();
  for (ULONG q = 0; q < kClasses; ++q) {
    std::vector<float> V(static_cast<size_t>(cols) * kRank), centre(cols);
    for (float& v : V) v = normal(gen);
    for (float& m : centre) m = 3.0f * normal(gen);
    for (ULONG i = q; i < rows; i += kClasses) {
      float u[kRank];
      for (float& x : u) x = normal(gen);
      for (ULONG j = 0; j < cols; ++j) {
        float s = centre[j] + 0.1f * normal(gen);
        for (int f = 0; f < kRank; ++f) s += u[f] * V[f * cols + j] * std::pow(0.7f, static_cast<float>(f));
        t->X->Set(j + 1, i + 1, s);
      }
      t->classes->Set(i + 1, static_cast<float>(q + 1));
    }
  }
  t->file = benchref::TablePath("simca", rows, cols);
  std::vector<benchref::FloatBlock> blocks;
  for (ULONG c = 1; c <= cols; ++c) blocks.push_back({t->X->ColPtr(c), rows});
  blocks.push_back({t->classes->Data(), rows});
  if (t->file.empty() || !benchref::WriteFloats(t->file, blocks)) t->file.clear();
  return t.release();
}

struct Reference {
  double ms = -1;
  std::string counts, library;
};
std::map<std::string, Reference> g_reference;
std::map<std::string, std::string> g_ours;

Reference RunReference(const Table& t) {
  Reference r;
  if (Python() == "off" || t.file.empty()) return r;
  const std::string args = t.file + " " + std::to_string(t.rows) + " " + std::to_string(t.cols) + " " +
                           std::to_string(kClasses) + " " + std::to_string(kMaxFactors) + " " +
                           std::to_string(kUse) + " " + (t.rows > 1000 ? "3" : "5");
  benchref::RunScript(benchref::ScriptCommand(Python(), SIMCA_NUMPY_SCRIPT, args), &r.library,
                      [&](const char* line) {
                        char kind[8];
                        int used = 0;
                        if (std::sscanf(line, "%7s %lf%n", kind, &r.ms, &used) != 2) return false;
                        r.counts = line + used;
                        while (!r.counts.empty() && (r.counts.back() == '\n' || r.counts.front() == ' '))
                          r.counts.erase(r.counts.back() == '\n' ? r.counts.size() - 1 : 0, 1);
                        return true;
                      });
  return r;
}

void BM_SIMCA(benchmark::State& state) {
  const ULONG rows = static_cast<ULONG>(state.range(0)), cols = static_cast<ULONG>(state.range(1));
  Table* t = benchref::Tables<Table>().Get(rows, cols, MakeTable);
  const std::string size = std::to_string(rows) + " x " + std::to_string(cols);
  if (!g_reference.count(size)) g_reference[size] = RunReference(*t);
  const Reference& ref = g_reference[size];
  double totalMs = 0.0;
  std::string counts;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    SIMCASET set;
    set.SetX(t->X);
    set.SetOptions(AUTOSCALE, LOCAL, kMaxFactors, 0.95f);
    set.SetClassVector(t->classes);
    if (!set.Run()) {
      state.SkipWithError("the SIMCA run failed");
      return;
    }
    for (ULONG q = 1; q <= kClasses; ++q) set.SetClassBestI(static_cast<LONG>(q), kUse);
    numerics::Held<Matrix> lists(set.GenClassPredicted());
    totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!lists) {
      state.SkipWithError("no class lists");
      return;
    }
    std::vector<int> n(kClasses + 1, 0);
    for (ULONG r = 1; r <= rows; ++r) ++n[static_cast<size_t>(lists->Get(1, r))];
    counts.clear();
    for (ULONG q = 1; q <= kClasses; ++q) counts += std::to_string(n[q]) + " ";
    counts += std::to_string(n[0]);
  }
  const double ms = state.iterations() > 0 ? totalMs / static_cast<double>(state.iterations()) : 0.0;
  g_ours[size] = counts;
  if (ref.ms > 0) {
    state.counters["numpy_ms"] = ref.ms;
    state.counters["vs_numpy"] = ms / ref.ms;
  }
}

BENCHMARK(BM_SIMCA)->ArgNames({"rows", "cols"})->Args({900, 20})->Args({9000, 50})->Unit(benchmark::kMillisecond)
    ->UseRealTime()->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!benchref::TakeArguments(argc, argv, [](const std::string& arg) { return benchref::PythonOption(arg, &Python()); }))
    return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nSamples whose nearest fitting class is 1, 2, 3, none (ours | numpy):\n");
  for (const auto& [size, ours] : g_ours) {
    const Reference& r = g_reference[size];
    std::printf("  %s: %s | %s\n", size.c_str(), ours.c_str(), r.counts.empty() ? "-" : r.counts.c_str());
  }
  for (const auto& [size, r] : g_reference)
    if (!r.library.empty()) std::printf("numpy side: %s\n", r.library.c_str());
  benchref::Tables<Table>().Clear();
  benchref::RemoveTempFolder();
  return 0;
}
