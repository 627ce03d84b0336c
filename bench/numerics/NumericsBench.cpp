// Timings of Matrix::Mul and SVD::Run on 2,000 x 500 and 10,000 x 2,000
// matrices (rows x columns). Mul multiplies the matrix by a square matrix of
// its column count; SVD keeps every factor. The data are uniform
// pseudo-random values in [-1, 1), as in numpy_reference.py.
#include <benchmark/benchmark.h>

#include "core/Matrix.h"
#include "core/SVD.h"
#include "foundation/ErrorStack.h"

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

}  // namespace

int main(int argc, char** argv) {
  const ULONG scope = err_StartErrorHandling();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  err_HaltErrorHandling(scope);
  return 0;
}
