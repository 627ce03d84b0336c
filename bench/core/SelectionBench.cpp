// Timings of SelectKS and SelectDuplex on 2,000 samples of 100 variables
// (uniform pseudo-random values in [-1, 1)): Kennard-Stone picking 100
// samples, Duplex 100 calibration and 50 validation samples. Most of the
// time goes into the table of all 1,999,000 pair distances.
//
// After its own measurements the program runs selection_reference.py (the
// same rules in numpy, distances from the Gram matrix over BLAS) on one BLAS
// thread for the same sizes and prints the ratios core / numpy.
// --numpy_reference=off skips numpy; --numpy_python=<path> chooses the
// interpreter (default /usr/bin/python3).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/Matrix.h"
#include "core/Selection.h"
#include "foundation/ErrorStack.h"

#ifndef SELECTION_REFERENCE_SCRIPT
#define SELECTION_REFERENCE_SCRIPT "bench/core/selection_reference.py"
#endif

namespace {

// rows x cols values drawn uniformly from [-1, 1).
Matrix* Samples(ULONG rows, ULONG cols) {
  Matrix* m = new Matrix(cols, rows);
  m->AddRef();
  std::mt19937 gen(12345);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (ULONG c = 1; c <= cols; ++c) std::generate_n(m->ColPtr(c), rows, [&] { return uniform(gen); });
  return m;
}

// Arguments: rows, columns, picks (Duplex: calibration), validation picks.
void BM_KS(benchmark::State& state) {
  Matrix* x = Samples(static_cast<ULONG>(state.range(0)), static_cast<ULONG>(state.range(1)));
  for (auto _ : state) {
    Vector* picks = SelectKS(x, static_cast<ULONG>(state.range(2)));
    if (!picks) state.SkipWithError("SelectKS failed");
    benchmark::DoNotOptimize(picks);
    if (picks) picks->Shake();
  }
  x->Release();
}

void BM_Duplex(benchmark::State& state) {
  Matrix* x = Samples(static_cast<ULONG>(state.range(0)), static_cast<ULONG>(state.range(1)));
  for (auto _ : state) {
    Matrix* picks = SelectDuplex(x, static_cast<ULONG>(state.range(2)), static_cast<ULONG>(state.range(3)));
    if (!picks) state.SkipWithError("SelectDuplex failed");
    benchmark::DoNotOptimize(picks);
    if (picks) picks->Shake();
  }
  x->Release();
}

BENCHMARK(BM_KS)->Args({2000, 100, 100, 0})->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Duplex)
    ->Args({2000, 100, 100, 50})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// "KS 2000 100 100 0" -> milliseconds (the median of the repetitions).
using Times = std::map<std::string, double>;

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  MedianReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      std::string key = run.run_name.function_name.substr(3) + " " + run.run_name.args;
      for (char& c : key)
        if (c == '/') c = ' ';
      medians[key] = run.GetAdjustedRealTime();  // milliseconds: every benchmark here reports in them
    }
  }
  Times medians;
};

// numpy's times for the same cases, one thread; false when the script fails.
bool NumpyTimes(const std::string& python, const Times& core, Times& numpy) {
  std::string command = "OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 MKL_NUM_THREADS=1 '" + python + "' '" +
                        SELECTION_REFERENCE_SCRIPT + "' --child";
  for (const auto& entry : core) command += " " + entry.first;
  std::fflush(stdout);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char line[256];
  while (std::fgets(line, sizeof line, pipe)) {
    std::printf("numpy reference: %s", line);
    char rule[16];
    long rows, cols, n1, n2;
    double ms;
    if (std::sscanf(line, "%15s %ld %ld %ld %ld %lf", rule, &rows, &cols, &n1, &n2, &ms) == 6)
      numpy[std::string(rule) + " " + std::to_string(rows) + " " + std::to_string(cols) + " " + std::to_string(n1) +
            " " + std::to_string(n2)] = ms;
  }
  return pclose(pipe) == 0 && !numpy.empty();
}

}  // namespace

int main(int argc, char** argv) {
  const ULONG scope = err_StartErrorHandling();
  benchmark::Initialize(&argc, argv);
  // Google Benchmark has taken its own options; what is left is ours.
  bool reference = true;
  std::string python = "/usr/bin/python3";
  const std::string off = "--numpy_reference=off", interpreter = "--numpy_python=";
  for (const std::string& arg : std::vector<std::string>(argv + 1, argv + argc)) {
    if (arg == off) {
      reference = false;
    } else if (arg.compare(0, interpreter.size(), interpreter) == 0) {
      python = arg.substr(interpreter.size());
    } else {
      std::fprintf(stderr, "%s: unrecognized argument %s\n", argv[0], arg.c_str());
      return 1;
    }
  }
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  int status = 0;
  Times numpy;
  if (reference && !reporter.medians.empty()) {
    if (NumpyTimes(python, reporter.medians, numpy)) {
      std::printf("\n%-28s %10s %10s %7s\n", "rule rows cols picks", "core ms", "numpy ms", "ratio");
      for (const auto& [key, ms] : reporter.medians) {
        auto it = numpy.find(key);
        if (it == numpy.end()) continue;
        std::printf("%-28s %10.1f %10.1f %7.2f\n", key.c_str(), ms, it->second, ms / it->second);
      }
      std::printf("(ratio = core time / numpy time on one BLAS thread; below 1 the core is faster)\n");
    } else {
      std::fprintf(stderr, "numpy reference failed (%s %s)\n", python.c_str(), SELECTION_REFERENCE_SCRIPT);
      status = 1;
    }
  }
  err_HaltErrorHandling(scope);
  return status;
}
