// Timings of the hierarchical cluster analysis (HCA::Run) of 5,000 samples
// by 50 variables (a fixed-seed mixture of 25 Gaussian clusters), unscaled,
// with GROUPAVG, INCREMENTAL, CENTROID and SINGLE, beside scipy's
// linkage('average', 'ward', 'centroid', 'single') on the same observation
// matrix (hca_scipy.py, which this program runs itself before it times its
// own side, on one BLAS thread). Both sides include the Euclidean distances
// of all pairs; ours also the check of the data and the copy of X handed to
// the run (counter copy_ms). Each side runs five times; the counters give
// scipy's best time (scipy_ms) and the ratio of the best times ours / scipy
// (vs_scipy: below 1 we are faster); a table at the end repeats them, with
// the medians (a fairer figure on a loaded machine) and the largest merge
// distance of both, which must agree.
//
// Own options: --references=off skips scipy, --python=<path> (default
// /usr/bin/python3) chooses the interpreter.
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

#include "algorithms/classification/hca/HCA.h"
#include "core/Matrix.h"
#include "foundation/ErrorStack.h"
#include "bench/support/BenchReference.h"

namespace {

constexpr ULONG kRows = 5000, kCols = 50, kClusters = 25;
constexpr int kRuns = 5;

struct Options {
  std::string python = "/usr/bin/python3";
};
Options& Opts() {
  static Options o;
  return o;
}

struct Method {
  LONG code;
  const char* ours;
  const char* scipy;
};
const Method kMethods[] = {{GROUPAVG, "GROUPAVG", "average"},
                           {INCREMENTAL, "INCREMENTAL", "ward"},
                           {CENTROID, "CENTROID", "centroid"},
                           {SINGLE, "SINGLE", "single"}};

// X column by column: sample i belongs to cluster i mod 25, whose centre
// has coordinates uniform in [-5, 5], plus unit Gaussian noise.
const std::vector<float>& Data() {
  static const std::vector<float> x = [] {
    std::mt19937 rng(20240613u);
    std::uniform_real_distribution<float> centre(-5.0f, 5.0f);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> centres(kClusters * kCols);
    for (float& c : centres) c = centre(rng);
    std::vector<float> v(static_cast<size_t>(kRows) * kCols);
    for (ULONG i = 0; i < kRows; ++i)
      for (ULONG j = 0; j < kCols; ++j)
        v[static_cast<size_t>(j) * kRows + i] = centres[(i % kClusters) * kCols + j] + noise(rng);
    return v;
  }();
  return x;
}

struct Reference {
  bool ran = false;
  std::string library;
  struct Time {
    double ms = 0, height = 0, medianMs = 0;  // best, largest height, median
  };
  std::map<std::string, Time> times;
};

// Runs hca_scipy.py once on the data (written to a temporary file).
const Reference& Scipy() {
  static const Reference ref = [] {
    Reference r;
    if (Opts().python == "off") return r;
    const std::string folder = benchref::TempFolder("hcabench");
    if (folder.empty()) return r;
    const std::string path = folder + "/x.f32";
    const std::vector<float>& x = Data();
    const bool written = benchref::WriteFloats(path, {{x.data(), x.size()}});
    std::string args = "'" + path + "' " + std::to_string(kRows) + " " + std::to_string(kCols) + " " +
                       std::to_string(kRuns);
    for (const Method& m : kMethods) args += std::string(" ") + m.scipy;
    const std::string command = benchref::ScriptCommand(Opts().python, HCA_SCIPY_SCRIPT, args);
    const bool ran = written && benchref::RunScript(command, &r.library, [&r](const char* line) {
      char method[64];
      Reference::Time t;
      if (std::sscanf(line, "linkage %63s %lf %lf %lf", method, &t.ms, &t.height, &t.medianMs) == 4) r.times[method] = t;
      return true;  // other lines are passed over
    });
    unlink(path.c_str());
    benchref::RemoveTempFolder();
    r.ran = ran && r.times.size() == std::size(kMethods);
    if (!r.ran) {
      std::fprintf(stderr, "hca_scipy.py failed (%s)\n", command.c_str());
      std::exit(1);
    }
    return r;
  }();
  return ref;
}

// Our times of every repetition (each a call of BM_HCA) and the largest
// merge distance.
struct Ours {
  std::vector<double> ms;
  double height = 0;
  double Best() const { return ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end()); }
  double Median() const {
    if (ms.empty()) return 0;
    std::vector<double> v = ms;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
};
std::map<std::string, Ours>& Results() {
  static std::map<std::string, Ours> r;
  return r;
}

void BM_HCA(benchmark::State& state, Method method) {
  const Reference& ref = Scipy();
  const std::vector<float>& x = Data();
  Ours& ours = Results()[method.ours];
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    Matrix* m = new Matrix(kCols, kRows);
    for (ULONG j = 1; j <= kCols; ++j)
      std::memcpy(m->ColPtr(j), x.data() + static_cast<size_t>(j - 1) * kRows, kRows * sizeof(float));
    const auto t1 = std::chrono::steady_clock::now();
    HCA hca;
    hca.SetXData(m);
    hca.SetOptions(NOSCALE, method.code, true, EUCLIDEAN);
    if (!hca.Run()) {
      state.SkipWithError("HCA::Run failed");
      break;
    }
    const auto t2 = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(t2 - t0).count();
    ours.ms.push_back(ms);
    ours.height = hca.GetMaxDistance();
    state.counters["copy_ms"] = std::chrono::duration<double, std::milli>(t1 - t0).count();
    state.SetIterationTime(ms / 1e3);
    if (ref.ran) {
      const double scipyMs = ref.times.at(method.scipy).ms;
      state.counters["scipy_ms"] = scipyMs;
      state.counters["vs_scipy"] = ms / scipyMs;
    }
  }
}

void Register() {
  for (const Method& m : kMethods)
    benchmark::RegisterBenchmark((std::string("HCA/") + m.ours).c_str(), BM_HCA, m)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(kRuns)
        ->ReportAggregatesOnly(false);
}

void PrintTable() {
  const Reference& ref = Scipy();
  std::printf("\nHCA of %lu x %lu (best and median of %d runs each%s%s)\n", static_cast<unsigned long>(kRows),
              static_cast<unsigned long>(kCols), kRuns, ref.ran ? "; " : "", ref.library.c_str());
  std::printf("%-12s %9s %9s %7s %9s %9s %7s %13s %13s\n", "method", "ours best", "scipy", "ratio", "ours med",
              "scipy", "ratio", "our max", "scipy max");
  for (const Method& m : kMethods) {
    const Ours& o = Results()[m.ours];
    if (!ref.ran) {
      std::printf("%-12s %9.1f %9s %7s %9.1f\n", m.ours, o.Best(), "", "", o.Median());
      continue;
    }
    const Reference::Time& t = ref.times.at(m.scipy);
    std::printf("%-12s %9.1f %9.1f %7.3f %9.1f %9.1f %7.3f %13.7g %13.7g\n", m.ours, o.Best(), t.ms, o.Best() / t.ms,
                o.Median(), t.medianMs, o.Median() / t.medianMs, o.height, t.height);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const ULONG scope = err_StartErrorHandling();
  benchmark::Initialize(&argc, argv);
  // Google Benchmark has taken its own options; what is left is ours.
  if (!benchref::TakeArguments(argc, argv, [](const std::string& arg) { return benchref::PythonOption(arg, &Opts().python); }))
    return 1;
  Register();
  Scipy();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTable();
  err_HaltErrorHandling(scope);
  return 0;
}
