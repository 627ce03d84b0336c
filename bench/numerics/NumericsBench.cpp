// Timings of Matrix::Mul and SVD::Run on 2,000 x 500 and 10,000 x 2,000
// matrices (rows x columns). Mul multiplies the matrix by a square matrix of
// its column count; SVD keeps every factor. The data are uniform
// pseudo-random values in [-1, 1), as in numpy_reference.py.
//
// After its own measurements the program runs numpy_reference.py on one
// BLAS thread (the core starts no threads) with the same sizes and prints
// the ratios core / numpy, so that both sides are measured on the same
// machine in the same run. --numpy_reference=off skips that step;
// --numpy_python=<path> chooses the interpreter (default /usr/bin/python3).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/Matrix.h"
#include "core/SVD.h"
#include "foundation/ErrorStack.h"

#ifndef NUMPY_REFERENCE_SCRIPT
#define NUMPY_REFERENCE_SCRIPT "bench/numerics/numpy_reference.py"
#endif

namespace {

Matrix* RandomMatrix(ULONG rows, ULONG cols, unsigned seed) {
  Matrix* m = new Matrix(cols, rows);
  m->AddRef();
  unsigned s = seed;
  for (ULONG c = 1; c <= cols; ++c) {
    float* col = m->ColPtr(c);
    for (ULONG r = 0; r < rows; ++r) {
      s = s * 1664525u + 1013904223u;
      col[r] = static_cast<float>(s >> 8) / 8388608.0f - 1.0f;
    }
  }
  return m;
}

void BM_Mul(benchmark::State& state) {
  const ULONG rows = static_cast<ULONG>(state.range(0)), cols = static_cast<ULONG>(state.range(1));
  Matrix* a = RandomMatrix(rows, cols, 1);
  Matrix* b = RandomMatrix(cols, cols, 2);
  Matrix* c = new Matrix();
  c->AddRef();
  for (auto _ : state) {
    if (!c->Mul(a, b)) state.SkipWithError("Mul failed");
    benchmark::DoNotOptimize(c->ColPtr(1));
  }
  state.counters["GFLOP/s"] = benchmark::Counter(2.0 * rows * cols * static_cast<double>(cols) * 1e-9,
                                                 benchmark::Counter::kIsIterationInvariantRate);
  a->Release();
  b->Release();
  c->Release();
}

void BM_SVD(benchmark::State& state) {
  const ULONG rows = static_cast<ULONG>(state.range(0)), cols = static_cast<ULONG>(state.range(1));
  Matrix* x = RandomMatrix(rows, cols, 3);
  for (auto _ : state) {
    SVD svd(x, cols);
    if (!svd.Run(false)) state.SkipWithError("SVD failed");
    benchmark::DoNotOptimize(svd.GetS());
  }
  x->Release();
}

BENCHMARK(BM_Mul)->Args({2000, 500})->Args({10000, 2000})->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_SVD)->Args({2000, 500})->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_SVD)->Args({10000, 2000})->Unit(benchmark::kMillisecond)->Iterations(1);

// (operation, (rows, cols)) -> milliseconds.
using Size = std::pair<long, long>;
using Timings = std::map<std::pair<std::string, Size>, double>;

// The console report, plus the time of every benchmark (the median of its
// repetitions where there are several) for the comparison with numpy.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal.
  CollectingReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!single && !median) continue;
      long rows = 0, cols = 0;
      if (std::sscanf(run.run_name.args.c_str(), "%ld/%ld", &rows, &cols) != 2) continue;
      std::string op = run.run_name.function_name;
      if (op.rfind("BM_", 0) == 0) op = op.substr(3);
      // Milliseconds whatever unit the run reports in.
      double ms = run.GetAdjustedRealTime();
      switch (run.time_unit) {
        case benchmark::kNanosecond: ms *= 1e-6; break;
        case benchmark::kMicrosecond: ms *= 1e-3; break;
        case benchmark::kMillisecond: break;
        case benchmark::kSecond: ms *= 1e3; break;
      }
      core[{op, {rows, cols}}] = ms;
    }
  }
  Timings core;
};

// Runs the numpy reference on one thread; its first line names the BLAS
// and LAPACK libraries numpy uses, the others read
// "threads=1    Mul   2000 x 500   float32         9.7 ms".
// Only the sizes in `core` are measured.
bool MeasureNumpy(const std::string& python, const Timings& core, Timings& f32, Timings& f64) {
  std::string command = "OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 MKL_NUM_THREADS=1 '" + python + "' '" +
                        std::string(NUMPY_REFERENCE_SCRIPT) + "' --child";
  std::set<Size> sizes;
  for (const auto& entry : core) sizes.insert(entry.first.second);
  for (const Size& size : sizes) command += " " + std::to_string(size.first) + "x" + std::to_string(size.second);
  std::fflush(stdout);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char line[256];
  bool any = false;
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char threads[32], op[32], dtype[32];
    long rows = 0, cols = 0;
    double ms = 0.0;
    std::printf("numpy reference: %s", line);
    if (std::sscanf(line, "threads=%31s %31s %ld x %ld %31s %lf ms", threads, op, &rows, &cols, dtype, &ms) != 6)
      continue;
    (std::strcmp(dtype, "float64") == 0 ? f64 : f32)[{op, {rows, cols}}] = ms;
    any = true;
  }
  return pclose(pipe) == 0 && any;
}

void PrintRatios(const Timings& core, const Timings& f32, const Timings& f64) {
  std::printf("\n%-4s %-14s %12s %18s %8s %18s %8s\n", "op", "size", "core ms", "numpy float32 ms", "ratio",
              "numpy float64 ms", "ratio");
  for (const auto& [key, ms] : core) {
    const std::string size = std::to_string(key.second.first) + " x " + std::to_string(key.second.second);
    std::printf("%-4s %-14s %12.1f", key.first.c_str(), size.c_str(), ms);
    for (const Timings* ref : {&f32, &f64}) {
      auto it = ref->find(key);
      if (it != ref->end() && it->second > 0.0)
        std::printf(" %18.1f %8.2f", it->second, ms / it->second);
      else
        std::printf(" %18s %8s", "-", "-");
    }
    std::printf("\n");
  }
  std::printf("(ratio = core time / numpy time on one BLAS thread; below 1 the core is faster)\n");
}

}  // namespace

int main(int argc, char** argv) {
  const ULONG scope = err_StartErrorHandling();
  benchmark::Initialize(&argc, argv);
  bool reference = true;
  std::string python = "/usr/bin/python3";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--numpy_reference=off") == 0)
      reference = false;
    else if (std::strncmp(argv[i], "--numpy_python=", 15) == 0)
      python = argv[i] + 15;
    else {
      std::fprintf(stderr, "%s: unrecognized argument %s\n", argv[0], argv[i]);
      return 1;
    }
  }
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  int status = 0;
  if (reference && !reporter.core.empty()) {
    Timings f32, f64;
    if (MeasureNumpy(python, reporter.core, f32, f64)) {
      PrintRatios(reporter.core, f32, f64);
    } else {
      std::fprintf(stderr, "numpy reference failed (%s %s); run it by hand for the comparison\n", python.c_str(),
                   NUMPY_REFERENCE_SCRIPT);
      status = 1;
    }
  }
  err_HaltErrorHandling(scope);
  return status;
}
