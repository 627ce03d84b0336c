// Timings of the KNN run (KNN::Run: autoscaling, every sample's 10 nearest
// other samples, the votes for K = 1..10, the misses, and the class fit with
// the near-distance statistics) of 10,000 samples by 50 variables in 3
// classes (a fixed-seed mixture of overlapping Gaussian classes), beside
// scikit-learn's leave-one-out brute kneighbors with the majority votes and
// misses of every K (knn_sklearn.py, which this program runs itself before
// it times its own side, on one BLAS thread). The counters give
// scikit-learn's time (sklearn_ms) and the ratio ours / scikit-learn
// (vs_sklearn: below 1 we are faster); a table at the end repeats them with
// the best K and its misses of both, and the load average of the machine.
//
// Own options: --references=off skips scikit-learn, --python=<path>
// (default /usr/bin/python3) chooses the interpreter.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algorithms/classification/knn/KNN.h"
#include "bench/support/BenchReference.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"

namespace {

constexpr ULONG kRows = 10000, kCols = 50, kClasses = 3;
constexpr LONG kMaxK = 10;
constexpr int kSklearnRuns = 3;

struct Options {
  std::string python = "/usr/bin/python3";
};
Options& Opts() {
  static Options o;
  return o;
}

// X column by column, then the class values: sample i belongs to class
// i mod 3 + 1, whose centre has coordinates uniform in [-0.3, 0.3], plus
// unit Gaussian noise (the classes overlap, so the votes vary with K).
const std::vector<float>& Data() {
  static const std::vector<float> x = [] {
    std::mt19937 rng(20261213u);
    std::uniform_real_distribution<float> centre(-0.3f, 0.3f);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> centres(kClasses * kCols);
    for (float& c : centres) c = centre(rng);
    std::vector<float> v(static_cast<size_t>(kRows) * (kCols + 1));
    for (ULONG i = 0; i < kRows; ++i) {
      for (ULONG j = 0; j < kCols; ++j)
        v[static_cast<size_t>(j) * kRows + i] = centres[(i % kClasses) * kCols + j] + noise(rng);
      v[static_cast<size_t>(kCols) * kRows + i] = static_cast<float>(i % kClasses + 1);
    }
    return v;
  }();
  return x;
}

struct Reference {
  bool ran = false;
  std::string library;
  double ms = 0;
  int bestK = 0, misses = 0;
};

const Reference& Sklearn() {
  static const Reference ref = [] {
    Reference r;
    if (Opts().python == "off") return r;
    const std::string folder = benchref::TempFolder("knnbench");
    if (folder.empty()) return r;
    const std::string path = folder + "/x.f32";
    const std::vector<float>& x = Data();
    const bool written = benchref::WriteFloats(path, {{x.data(), x.size()}});
    const std::string args = "'" + path + "' " + std::to_string(kRows) + " " + std::to_string(kCols) + " " +
                             std::to_string(kMaxK) + " " + std::to_string(kSklearnRuns);
    const std::string command = benchref::ScriptCommand(Opts().python, KNN_SKLEARN_SCRIPT, args);
    bool seen = false;
    const bool ran = written && benchref::RunScript(command, &r.library, [&](const char* line) {
      if (std::sscanf(line, "knn %lf %d %d", &r.ms, &r.bestK, &r.misses) == 3) seen = true;
      return true;
    });
    unlink(path.c_str());
    benchref::RemoveTempFolder();
    r.ran = ran && seen;
    if (!r.ran) {
      std::fprintf(stderr, "knn_sklearn.py failed (%s)\n", command.c_str());
      std::exit(1);
    }
    return r;
  }();
  return ref;
}

struct Ours {
  double ms = 1e300;
  ULONG bestK = 0;
  float misses = 0;
};
Ours& Result() {
  static Ours o;
  return o;
}

void BM_KNN(benchmark::State& state) {
  const Reference& ref = Sklearn();
  const std::vector<float>& x = Data();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    numerics::Held<Matrix> m(new Matrix(kCols, kRows));
    for (ULONG j = 1; j <= kCols; ++j)
      std::memcpy(m->ColPtr(j), x.data() + static_cast<size_t>(j - 1) * kRows, kRows * sizeof(float));
    numerics::Held<Vector> classes(new Vector(kRows));
    for (ULONG i = 1; i <= kRows; ++i) classes->Set(i, x[static_cast<size_t>(kCols) * kRows + i - 1]);
    KNN knn;
    knn.SetX(m.get());
    knn.SetOptions(kMaxK, AUTOSCALE);
    knn.SetClassVector(classes.get());
    if (!knn.Run() || knn.GetClassFit() == nullptr) {
      state.SkipWithError("KNN::Run failed");
      break;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (ms < Result().ms) Result() = {ms, knn.GetCurrentK(), knn.GetMisses()->Get(1, knn.GetCurrentK())};
    state.SetIterationTime(ms / 1e3);
  }
  if (ref.ran) {
    state.counters["sklearn_ms"] = ref.ms;
    state.counters["vs_sklearn"] = Result().ms / ref.ms;
  }
}

void PrintTable() {
  const Reference& ref = Sklearn();
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  const Ours& o = Result();
  std::printf("\nKNN of %lu x %lu, %lu classes, max K %ld (ours best of 3 with class fit; scikit-learn best of %d%s%s)\n",
              static_cast<unsigned long>(kRows), static_cast<unsigned long>(kCols),
              static_cast<unsigned long>(kClasses), static_cast<long>(kMaxK), kSklearnRuns, ref.ran ? ", " : "",
              ref.library.c_str());
  std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::printf("%10s %12s %8s %9s %8s %10s %10s %12s\n", "ours ms", "sklearn ms", "ratio", "faster", "best K",
              "misses", "sk best K", "sk misses");
  if (!ref.ran) {
    std::printf("%10.1f %12s %8s %9s %8lu %10.0f\n", o.ms, "-", "-", "-", static_cast<unsigned long>(o.bestK),
                o.misses);
    return;
  }
  std::printf("%10.1f %12.1f %8.3f %9.2f %8lu %10.0f %10d %12d\n", o.ms, ref.ms, o.ms / ref.ms, ref.ms / o.ms,
              static_cast<unsigned long>(o.bestK), o.misses, ref.bestK, ref.misses);
}

}  // namespace

int main(int argc, char** argv) {
  const ULONG scope = err_StartErrorHandling();
  benchmark::Initialize(&argc, argv);
  if (!benchref::TakeArguments(argc, argv,
                               [](const std::string& arg) { return benchref::PythonOption(arg, &Opts().python); }))
    return 1;
  benchmark::RegisterBenchmark("KNN/10000x50", BM_KNN)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(3)
      ->ReportAggregatesOnly(false);
  Sklearn();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTable();
  err_HaltErrorHandling(scope);
  return 0;
}
