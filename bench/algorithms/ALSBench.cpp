// Timings of the ALS resolution on a synthetic mixture of 4 sources (Gaussian
// bands over the variables, smooth positive amounts over the samples, 0.5 %
// noise; fixed seed), 10,000 samples x 1,000 variables of floats:
//  - ALS::Solve: 4 sources from 4 given pure samples, 50 iterations
//    (tolerance 0), non-negativity of amounts and profiles, closure of
//    amounts; beside als_numpy.py, the same steps in numpy float32 on one
//    BLAS thread, which this program runs itself before its own timing
//    (counters numpy_ms and vs_numpy = ours / numpy);
//  - ALS::Run: the whole resolution with K = 4 (scaling, factors of X and
//    X', pure samples, the lack-of-fit pass over 1..4 sources and the
//    solution for 4), the same constraints.
// A quick size (1,000 x 200) runs with --benchmark_filter=rows:1000/.
// Own options: --python=<path> (default /usr/bin/python3) or --python=off.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algorithms/resolution/als/ALS.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"

namespace {

constexpr LONG kSources = 4;
constexpr LONG kIterations = 50;

std::string& Python() {
  static std::string python = "/usr/bin/python3";
  return python;
}

struct Mixture {
  numerics::Held<Matrix> X;
  std::vector<float> pure;  // 1-based sample indices, one per source
  std::string file;
  double numpyMs = -1, numpyFit = -1;
  ~Mixture() {
    if (!file.empty()) std::remove(file.c_str());
  }
};

Mixture* MakeMixture(ULONG rows, ULONG cols) {
  auto m = std::make_unique<Mixture>();
  std::mt19937 gen(20261213);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> S(static_cast<size_t>(cols) * kSources), C(static_cast<size_t>(rows) * kSources);
  for (LONG k = 0; k < kSources; ++k) {
    const double centre = (k + 0.5) * cols / kSources, width = cols / 12.0;
    for (ULONG j = 0; j < cols; ++j) S[k * cols + j] = std::exp(-0.5 * std::pow((j - centre) / width, 2));
    const double peak = (k + 0.5) * rows / kSources, spread = rows / 6.0;
    for (ULONG i = 0; i < rows; ++i) C[k * rows + i] = std::exp(-0.5 * std::pow((i - peak) / spread, 2));
    m->pure.push_back(static_cast<float>(static_cast<ULONG>(peak) + 1));
  }
  m->X.reset(new Matrix(cols, rows));
  for (ULONG j = 0; j < cols; ++j) {
    float* col = m->X->ColPtr(j + 1);
    for (ULONG i = 0; i < rows; ++i) {
      double v = 0.005 * normal(gen);
      for (LONG k = 0; k < kSources; ++k) v += C[k * rows + i] * S[k * cols + j];
      col[i] = static_cast<float>(v);
    }
  }
  const char* base = getenv("TMPDIR");
  m->file = std::string(base && *base ? base : "/tmp") + "/alsbench_" + std::to_string(rows) + "x" +
            std::to_string(cols) + "_" + std::to_string(getpid()) + ".f32";
  FILE* f = std::fopen(m->file.c_str(), "wb");
  if (!f) return nullptr;
  for (ULONG j = 1; j <= cols; ++j) std::fwrite(m->X->ColPtr(j), sizeof(float), rows, f);
  std::fclose(f);
  if (Python() != "off") {
    std::string command = "OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 MKL_NUM_THREADS=1 '" + Python() + "' '" +
                          ALS_NUMPY_SCRIPT + "' '" + m->file + "' " + std::to_string(rows) + " " +
                          std::to_string(cols) + " " + std::to_string(kSources) + " " + std::to_string(kIterations) +
                          " " + (rows * cols > 5000000 ? "2" : "3");
    for (float p : m->pure) command += " " + std::to_string(static_cast<int>(p));
    std::fflush(stdout);
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char line[512];
      long r = 0, c = 0;
      while (std::fgets(line, sizeof line, pipe))
        if (std::sscanf(line, "solve %ld %ld %lf %lf", &r, &c, &m->numpyMs, &m->numpyFit) != 4 &&
            std::strncmp(line, "library", 7) != 0)
          std::fprintf(stderr, "%s", line);
      if (pclose(pipe) != 0) m->numpyMs = -1;
    }
  }
  return m.release();
}

Mixture* GetMixture(ULONG rows, ULONG cols) {
  static std::map<std::pair<ULONG, ULONG>, std::unique_ptr<Mixture>> mixtures;
  auto& slot = mixtures[{rows, cols}];
  if (!slot) slot.reset(MakeMixture(rows, cols));
  return slot.get();
}

void Prepare(ALS& als, Mixture& m, LONG initial) {
  als.SetX(m.X.get());
  als.SetOptions(NOSCALE, kSources, true, true, false, false, ccAMOUNTS, iesROWS);
  als.SetConvergence(kIterations, 0.0f);
  als.SetInitialNumSources(initial);
}

void BM_ALSSolve(benchmark::State& state) {
  Mixture* m = GetMixture(static_cast<ULONG>(state.range(0)), static_cast<ULONG>(state.range(1)));
  if (m == nullptr) return state.SkipWithError("no data");
  double fit = 0, ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    ALS als;
    Prepare(als, *m, kSources);
    numerics::Held<Vector> pure(new Vector(kSources));
    for (LONG k = 0; k < kSources; ++k) pure->Set(k + 1, m->pure[k]);
    if (!als.ScaleX(false)) return state.SkipWithError("scaling failed");
    als.SetPureIndices(pure.get());
    als.SetNumSources(kSources);
    if (!als.Solve()) return state.SkipWithError("the solve failed");
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    fit = als.Fit(als.GetAmountsRef(), als.GetProfilesTRef());
  }
  state.counters["fit"] = fit;
  if (m->numpyMs > 0) {
    state.counters["numpy_ms"] = m->numpyMs;
    state.counters["numpy_fit"] = m->numpyFit;
    state.counters["vs_numpy"] = ms / m->numpyMs;
  }
}

void BM_ALSRun(benchmark::State& state) {
  Mixture* m = GetMixture(static_cast<ULONG>(state.range(0)), static_cast<ULONG>(state.range(1)));
  if (m == nullptr) return state.SkipWithError("no data");
  for (auto _ : state) {
    ALS als;
    Prepare(als, *m, kSources);
    if (!als.Run()) return state.SkipWithError("the run failed");
  }
}

BENCHMARK(BM_ALSSolve)->ArgNames({"rows", "cols"})->Args({1000, 200})->Args({10000, 1000})->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(false);
BENCHMARK(BM_ALSRun)->ArgNames({"rows", "cols"})->Args({1000, 200})->Args({10000, 1000})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  const ULONG scope = err_StartErrorHandling();
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--python=", 9) == 0) {
      Python() = argv[i] + 9;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      --i;
    }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  err_HaltErrorHandling(scope);
  return 0;
}
