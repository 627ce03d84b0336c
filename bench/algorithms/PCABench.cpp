// Timings of a PCA run (NIPALS, 10 factors, mean-centred, no validation)
// on a synthetic float table of rank 20 plus noise (fixed seed), beside
// scikit-learn's PCA(10) with the randomized and the full solver on the
// same float32 table (pca_sklearn.py, which this program runs itself, on
// one BLAS thread, before it times its own side of a size).
//
// Sizes: 10,000 x 2,000 (the measured case) and a quick 1,000 x 200
// (--benchmark_filter=rows:1000/). Our time covers what a run does: the
// checks, a copy and the scaling of X, the extraction and the tables. The
// counters give the reference times (randomized_ms, full_ms) and the
// ratios ours / reference (vs_randomized, vs_full: below 1 we are faster);
// a table at the end gives, per size, the largest relative difference of
// the 10 explained variances from each solver's (they must agree to 1e-4).
//
// Own options: --references=off skips scikit-learn, --python=<path>
// (default /usr/bin/python3) chooses the interpreter.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "algorithms/classification/pca/PCA.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "foundation/ErrorStack.h"
#include "interfaces/IDoPCA.h"

namespace {

constexpr ULONG kFactors = 10;
constexpr int kRank = 20;

std::string g_python = "/usr/bin/python3";
bool g_references = true;

// A rows x cols table: a rank-20 product with decaying factor sizes plus
// noise (seed 20260).
Matrix* MakeTable(ULONG rows, ULONG cols) {
  std::mt19937 gen(20260);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> U(static_cast<size_t>(rows) * kRank), V(static_cast<size_t>(cols) * kRank);
  for (float& u : U) u = normal(gen);
  for (int f = 0; f < kRank; ++f)
    for (ULONG j = 0; j < cols; ++j) V[f * cols + j] = normal(gen) * std::pow(0.8f, static_cast<float>(f));
  Matrix* X = new Matrix(cols, rows);
  for (ULONG j = 0; j < cols; ++j) {
    float* c = X->ColPtr(j + 1);
    for (ULONG i = 0; i < rows; ++i) {
      float s = 0.0f;
      for (int f = 0; f < kRank; ++f) s += U[f * rows + i] * V[f * cols + j];
      c[i] = s + 0.05f * normal(gen);
    }
  }
  return X;
}

struct Reference {
  double ms = 0.0;
  std::vector<double> variances;
};

// scikit-learn's two solvers on the table (empty when skipped or failed).
std::map<std::string, Reference> RunReferences(Matrix* X) {
  std::map<std::string, Reference> refs;
  if (!g_references) return refs;
  char path[] = "/tmp/bench_pca_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return refs;
  FILE* f = fdopen(fd, "wb");
  for (ULONG j = 1; j <= X->GetCols(); ++j) std::fwrite(X->ColPtr(j), sizeof(float), X->GetRows(), f);
  std::fclose(f);
  const std::string command = "OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1 " + g_python + " " +
                              PCA_SKLEARN_SCRIPT + " " + path + " " + std::to_string(X->GetRows()) + " " +
                              std::to_string(X->GetCols()) + " " + std::to_string(kFactors) + " 2";
  FILE* out = popen(command.c_str(), "r");
  char line[4096];
  while (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
    char solver[32];
    int used = 0;
    Reference r;
    if (std::sscanf(line, "%31s %lf%n", solver, &r.ms, &used) != 2 || std::strcmp(solver, "library") == 0) continue;
    const char* p = line + used;
    double v = 0.0;
    int n = 0;
    while (std::sscanf(p, "%lf%n", &v, &n) == 1) {
      r.variances.push_back(v);
      p += n;
    }
    refs[solver] = r;
  }
  if (out != nullptr) pclose(out);
  unlink(path);
  return refs;
}

std::map<std::string, std::string> g_agreement;

void BM_PCA(benchmark::State& state) {
  const ULONG rows = static_cast<ULONG>(state.range(0)), cols = static_cast<ULONG>(state.range(1));
  numerics::Held<Matrix> X(MakeTable(rows, cols));
  const auto refs = RunReferences(X.get());
  std::vector<double> ours;
  double totalMs = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    PCA pca;
    pca.SetXData(X.get());
    pca.SetOptions(kFactors, MCENTER, 0.95f, false, NOVAL, 0, NOROT, 0);
    if (!pca.Run()) {
      state.SkipWithError("the PCA run failed");
      return;
    }
    totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ours.clear();
    for (ULONG a = 1; a <= kFactors; ++a) ours.push_back(pca.GetEigenvalueTable()->Get(1, a));
  }
  const double ms = state.iterations() > 0 ? totalMs / static_cast<double>(state.iterations()) : 0.0;
  std::string agreement;
  for (const auto& [solver, r] : refs) {
    state.counters[solver + "_ms"] = r.ms;
    state.counters["vs_" + solver] = r.ms > 0.0 ? ms / r.ms : 0.0;
    double worst = 0.0;
    for (size_t a = 0; a < r.variances.size() && a < ours.size(); ++a)
      worst = std::max(worst, std::fabs(ours[a] - r.variances[a]) / r.variances[a]);
    char text[96];
    std::snprintf(text, sizeof text, "%s %.2e  ", solver.c_str(), worst);
    agreement += text;
  }
  g_agreement[std::to_string(rows) + " x " + std::to_string(cols)] = agreement;
}

BENCHMARK(BM_PCA)->ArgNames({"rows", "cols"})->Args({1000, 200})->Args({10000, 2000})->Unit(benchmark::kMillisecond)
    ->UseRealTime()->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--references=off") == 0)
      g_references = false;
    else if (std::strncmp(argv[i], "--python=", 9) == 0)
      g_python = argv[i] + 9;
    else
      rest.push_back(argv[i]);
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nLargest relative difference of the %lu explained variances from scikit-learn's:\n",
              static_cast<unsigned long>(kFactors));
  for (const auto& [size, text] : g_agreement) std::printf("  %s: %s\n", size.c_str(), text.c_str());
  return 0;
}
