// Column statistics and autoscaling of a 10,000-row x 2,000-column matrix
// through Matrix, against plain loops over the same floats and against the
// floor set by memory bandwidth (BM_ReadPass: one read of every float;
// BM_CopyPass: one read and one write of every float, both through the C
// library's copy). Bytes per second count the matrix once per pass over it.
// Run: bench_core_columns [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"

namespace {

constexpr ULONG kRows = 10000;
constexpr ULONG kCols = 2000;

// One shared matrix of random data (cols x rows, column-major).
Matrix* SharedMatrix() {
  static Matrix* m = [] {
    err_StartErrorHandling();
    Matrix* x = new Matrix(kCols, kRows, true);
    x->AddRef();
    std::mt19937 gen(7);
    std::normal_distribution<float> dist(5.0f, 2.0f);
    for (ULONG c = 1; c <= kCols; ++c) {
      float* p = x->ColPtr(c);
      for (ULONG r = 0; r < kRows; ++r) p[r] = dist(gen);
    }
    return x;
  }();
  return m;
}

void SetBytes(benchmark::State& state, double passes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * passes * 4.0 * kRows * kCols));
}

// Read bandwidth: the matrix streamed through a buffer that stays in L1.
void BM_ReadPass(benchmark::State& state) {
  Matrix* m = SharedMatrix();
  const float* data = m->ColPtr(1);
  constexpr size_t kChunk = 4096;  // floats: 16 KB
  std::vector<float> chunk(kChunk);
  const size_t n = static_cast<size_t>(kRows) * kCols;
  for (auto _ : state) {
    for (size_t i = 0; i < n; i += kChunk) {
      std::memcpy(chunk.data(), data + i, 4 * std::min(kChunk, n - i));
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(chunk.data());
  }
  SetBytes(state, 1);
}

// Read-and-write bandwidth: the matrix copied into a second one.
void BM_CopyPass(benchmark::State& state) {
  Matrix* m = SharedMatrix();
  std::vector<float> copy(static_cast<size_t>(kRows) * kCols);
  for (auto _ : state) {
    std::memcpy(copy.data(), m->ColPtr(1), 4 * copy.size());
    benchmark::DoNotOptimize(copy.data());
  }
  SetBytes(state, 1);
}

void BM_MatrixColMean(benchmark::State& state) {
  Matrix* m = SharedMatrix();
  Vector means;
  means.AddRef();
  for (auto _ : state) {
    m->ColMean(&means);
    benchmark::DoNotOptimize(means.Data());
  }
  SetBytes(state, 1);
}

void BM_PlainColMean(benchmark::State& state) {
  Matrix* m = SharedMatrix();
  const float* data = m->ColPtr(1);
  std::vector<float> means(kCols);
  for (auto _ : state) {
    for (ULONG c = 0; c < kCols; ++c) {
      const float* p = data + static_cast<size_t>(c) * kRows;
      double s = 0;
      for (ULONG r = 0; r < kRows; ++r) s += p[r];
      means[c] = static_cast<float>(s / kRows);
    }
    benchmark::DoNotOptimize(means.data());
  }
  SetBytes(state, 1);
}

void BM_MatrixColVariance(benchmark::State& state) {
  Matrix* m = SharedMatrix();
  Vector var;
  var.AddRef();
  for (auto _ : state) {
    m->ColVariance(&var);
    benchmark::DoNotOptimize(var.Data());
  }
  SetBytes(state, 1);
}

void BM_PlainColVariance(benchmark::State& state) {
  Matrix* m = SharedMatrix();
  const float* data = m->ColPtr(1);
  std::vector<float> var(kCols);
  for (auto _ : state) {
    for (ULONG c = 0; c < kCols; ++c) {
      const float* p = data + static_cast<size_t>(c) * kRows;
      double s = 0, q = 0;
      for (ULONG r = 0; r < kRows; ++r) {
        s += p[r];
        q += p[r] * p[r];
      }
      var[c] = static_cast<float>((q - s * s / kRows) / (kRows - 1));
    }
    benchmark::DoNotOptimize(var.data());
  }
  SetBytes(state, 1);
}

// Autoscaling works on a fresh copy each time (the copy is not timed).
void BM_MatrixAutoscale(benchmark::State& state) {
  Matrix* m = SharedMatrix();
  Matrix work(kCols, kRows, true);
  work.AddRef();
  Vector means, sd;
  means.AddRef();
  sd.AddRef();
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.ColPtr(1), m->ColPtr(1), 4ull * kRows * kCols);
    means.Resize(0);
    sd.Resize(0);
    state.ResumeTiming();
    work.ColMeanCenter(&means);
    work.ColVarNorm(&sd);
    benchmark::DoNotOptimize(work.ColPtr(1));
  }
  SetBytes(state, 4);  // mean pass, centring pass, deviation pass, scaling pass
}

void BM_PlainAutoscale(benchmark::State& state) {
  Matrix* m = SharedMatrix();
  std::vector<float> work(static_cast<size_t>(kRows) * kCols);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), m->ColPtr(1), 4ull * kRows * kCols);
    state.ResumeTiming();
    for (ULONG c = 0; c < kCols; ++c) {
      float* p = work.data() + static_cast<size_t>(c) * kRows;
      double s = 0;
      for (ULONG r = 0; r < kRows; ++r) s += p[r];
      float mean = static_cast<float>(s / kRows);
      double q = 0;
      for (ULONG r = 0; r < kRows; ++r) {
        p[r] -= mean;
        q += p[r] * p[r];
      }
      float scale = static_cast<float>(1.0 / std::sqrt(q / (kRows - 1)));
      for (ULONG r = 0; r < kRows; ++r) p[r] *= scale;
    }
    benchmark::DoNotOptimize(work.data());
  }
  SetBytes(state, 3);
}

BENCHMARK(BM_ReadPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrixColMean)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainColMean)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrixColVariance)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainColVariance)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrixAutoscale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainAutoscale)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
