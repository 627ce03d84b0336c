// Timings of the classical least squares calibration (CLS::Run: K-hat, the
// fits of all five baselines, the baseline statistics and choice) with 5
// components on a synthetic mixture table (five smooth pure spectra, amounts
// drawn uniformly, noise), without validation and with 10-fold CROSS
// validation (interleaved segments), beside scikit-learn's
// LinearRegression(fit_intercept=False) computing K-hat and the amounts
// (cls_sklearn.py), which this program runs itself on one BLAS thread on the
// same table before it times its own side of that size.
//
// Sizes: 10,000 x 2,000 (the measured case) and 1,000 x 200 (quick:
// --benchmark_filter=rows:1000/). The counters give the reference time
// (sklearn_ms) and our time divided by it (vs_sklearn: below 1 we are
// faster); the closing table repeats them with the root mean squared
// difference of the amounts (baseline "None", fitted or cross-validated)
// from the known ones on both sides, which must agree.
//
// Own options: --references=off skips the reference, --python=<path>
// (default /usr/bin/python3) chooses the interpreter.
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
#include <tuple>
#include <utility>
#include <vector>

#include "algorithms/regression/cls/CLS.h"
#include "core/Matrix.h"
#include "foundation/ErrorStack.h"
#include "bench/support/BenchReference.h"

namespace {

constexpr ULONG kComponents = 5;
constexpr ULONG kSegments = 10;

// X = Y K + noise: K five Gaussian bands over the variables, Y uniform in
// [0.1, 1]. Fixed seed.
struct Table : benchref::TableFile {
  using TableFile::TableFile;
  Matrix* X = nullptr;  // cols x rows
  Matrix* Y = nullptr;  // kComponents x rows
  ~Table() {
    if (X) X->Release();
    if (Y) Y->Release();
  }
};

// X column by column, then Y column by column, as cls_sklearn.py reads them.
bool WriteTable(Table& t) {
  t.file = benchref::TablePath("cls", t.rows, t.cols);
  if (t.file.empty()) return false;
  std::vector<benchref::FloatBlock> blocks;
  for (ULONG c = 1; c <= t.cols; ++c) blocks.push_back({t.X->ColPtr(c), t.rows});
  for (ULONG c = 1; c <= kComponents; ++c) blocks.push_back({t.Y->ColPtr(c), t.rows});
  return benchref::WriteFloats(t.file, blocks);
}

Table* MakeTable(ULONG rows, ULONG cols) {
  auto t = std::make_unique<Table>(rows, cols);
  std::mt19937 gen(20261213);
  std::normal_distribution<double> noise(0.0, 0.01);
  std::uniform_real_distribution<double> amount(0.1, 1.0);
  std::vector<double> K(static_cast<size_t>(kComponents) * cols);
  for (ULONG j = 0; j < kComponents; ++j) {
    const double centre = (j + 0.5) / kComponents, width = 0.08 + 0.02 * j;
    for (ULONG k = 0; k < cols; ++k) {
      const double x = static_cast<double>(k) / (cols - 1) - centre;
      K[j * cols + k] = std::exp(-0.5 * x * x / (width * width)) + 0.05;
    }
  }
  t->X = new Matrix(cols, rows);
  t->X->AddRef();
  t->Y = new Matrix(kComponents, rows);
  t->Y->AddRef();
  for (ULONG j = 1; j <= kComponents; ++j)
    for (ULONG i = 1; i <= rows; ++i) t->Y->Set(j, i, static_cast<float>(amount(gen)));
  for (ULONG k = 0; k < cols; ++k) {
    float* col = t->X->ColPtr(k + 1);
    for (ULONG i = 0; i < rows; ++i) {
      double v = noise(gen);
      for (ULONG j = 0; j < kComponents; ++j) v += t->Y->ColPtr(j + 1)[i] * K[j * cols + k];
      col[i] = static_cast<float>(v);
    }
  }
  if (!WriteTable(*t)) return nullptr;
  return t.release();
}

Table* GetTable(ULONG rows, ULONG cols) { return benchref::Tables<Table>().Get(rows, cols, MakeTable); }

// ---- The reference ----------------------------------------------------------------

std::string& Python() {
  static std::string python = "/usr/bin/python3";
  return python;
}

using Reference = benchref::CalibrationReference;

std::map<std::pair<ULONG, ULONG>, Reference>& References() {
  static std::map<std::pair<ULONG, ULONG>, Reference> refs;
  return refs;
}

const Reference& GetReference(const Table& t) {
  const auto key = std::make_pair(t.rows, t.cols);
  auto it = References().find(key);
  if (it != References().end()) return it->second;
  Reference ref;
  if (Python() != "off") {
    const bool large = static_cast<double>(t.rows) * t.cols > 5e6;
    const int runs = large ? 3 : 5;
    const std::string args = "--child '" + t.file + "' " + std::to_string(t.rows) + " " + std::to_string(t.cols) +
                             " " + std::to_string(kComponents) + " " + std::to_string(kSegments) + " " +
                             std::to_string(runs) + " " + std::to_string(runs);
    benchref::RunCalibrationScript(benchref::ScriptCommand(Python(), CLS_SKLEARN_SCRIPT, args), true, ref);
    if (ref.failed) std::fprintf(stderr, "scikit-learn reference failed (%s)\n", CLS_SKLEARN_SCRIPT);
  }
  return References()[key] = ref;
}

// ---- Our side ---------------------------------------------------------------------

// Root mean squared difference of the first kComponents columns of A from Y.
double Rmse(Matrix* A, const Matrix* Y) {
  if (A == nullptr || A->GetRows() != Y->GetRows() || A->GetCols() < kComponents) return -1;
  double sum = 0;
  for (ULONG j = 1; j <= kComponents; ++j)
    for (ULONG i = 0; i < Y->GetRows(); ++i) {
      const double d = static_cast<double>(A->ColPtr(j)[i]) - Y->ColPtr(j)[i];
      sum += d * d;
    }
  return std::sqrt(sum / (static_cast<double>(Y->GetRows()) * kComponents));
}

// One run as the run object makes it; rmse (when asked) := the amounts'
// root mean squared difference at baseline "None".
bool RunOurs(const Table& t, bool validate, double* rmse) {
  CLS cls(nullptr);
  cls.SetX(t.X);
  cls.SetY(t.Y);
  cls.SetOptions(validate ? CROSS : NOVAL, static_cast<LONG>(t.rows / kSegments), 0.95f);
  if (!cls.Run()) return false;
  if (rmse != nullptr) {
    cls.SetBestBaseline0offset(0);
    Matrix* A = validate ? cls.GetValidatedPredictedY() : cls.PredictAmounts(true);
    *rmse = Rmse(A, t.Y);
    if (!validate && A != nullptr) A->Shake();
  }
  return true;
}

using benchref::OurTimes;
using benchref::Ours;

// Arguments: rows, columns, validate (0: NOVAL, 1: 10-fold CROSS).
void BM_CLS(benchmark::State& state) {
  const ULONG rows = static_cast<ULONG>(state.range(0)), cols = static_cast<ULONG>(state.range(1));
  const bool validate = state.range(2) != 0;
  Table* t = GetTable(rows, cols);
  if (t == nullptr) {
    state.SkipWithError("could not make or write the data table");
    return;
  }
  const Reference& ref = GetReference(*t);
  Ours& ours = OurTimes()[{rows, cols, validate}];
  if (ours.rmse < 0 && !RunOurs(*t, validate, &ours.rmse)) {
    state.SkipWithError("the CLS run failed");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = RunOurs(*t, validate, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
    if (!ok) {
      state.SkipWithError("the CLS run failed");
      return;
    }
  }
  const double ms = state.iterations() ? total * 1e3 / static_cast<double>(state.iterations()) : -1;
  if (ms > 0 && (ours.ms < 0 || ms < ours.ms)) ours.ms = ms;
  const double refMs = validate ? ref.cvMs : ref.fitMs;
  if (refMs > 0) {
    state.counters["sklearn_ms"] = refMs;
    state.counters["vs_sklearn"] = ms / refMs;
  }
}

BENCHMARK(BM_CLS)
    ->ArgNames({"rows", "cols", "cv"})
    ->Args({10000, 2000, 0})
    ->Args({10000, 2000, 1})
    ->Args({1000, 200, 0})
    ->Args({1000, 200, 1})
    ->UseManualTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void PrintSummary() {
  std::printf("\nCLS, %u components (best of the repetitions):\n", static_cast<unsigned>(kComponents));
  std::printf("%-32s %10s %12s %8s %8s %14s %14s\n", "case", "ours ms", "sklearn ms", "ratio", "x faster",
              "rmse ours", "rmse sklearn");
  for (const auto& [key, ours] : OurTimes()) {
    const auto& [rows, cols, validate] = key;
    const Reference& ref = References()[{rows, cols}];
    const double refMs = validate ? ref.cvMs : ref.fitMs;
    char name[64];
    std::snprintf(name, sizeof name, "%lu x %lu %s", static_cast<unsigned long>(rows),
                  static_cast<unsigned long>(cols), validate ? "10-fold CROSS" : "NOVAL");
    std::printf("%-32s %10.1f %12.1f %8.3f %8.1f %14.7g %14.7g\n", name, ours.ms, refMs,
                refMs > 0 ? ours.ms / refMs : -1.0, refMs > 0 ? refMs / ours.ms : -1.0, ours.rmse,
                validate ? ref.cvRmse : ref.fitRmse);
  }
  for (const auto& [key, ref] : References())
    if (!ref.library.empty()) {
      std::printf("reference: %s\n", ref.library.c_str());
      break;
    }
}

}  // namespace

int main(int argc, char** argv) {
  const ULONG scope = err_StartErrorHandling();
  benchmark::Initialize(&argc, argv);
  if (!benchref::TakeArguments(argc, argv, [](const std::string& arg) { return benchref::PythonOption(arg, &Python()); }))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  int status = 0;
  for (const auto& [key, ref] : References())
    if (ref.failed) status = 1;
  benchref::Tables<Table>().Clear();
  benchref::RemoveTempFolder();
  err_HaltErrorHandling(scope);
  return status;
}
