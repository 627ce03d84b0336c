// Small-block allocation: emulated heaps against the C library's malloc.
// Large blocks: an 80 MB block allocated, written whole and freed run after
// run, as a load builds and drops its arrays, against malloc + the same
// writes + free (the C library maps such a block afresh every time).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platwin/win32.h"

namespace {

constexpr size_t kBlocks = 1024;

// Allocates a batch of small blocks (8 to 252 bytes), then frees them.
template <typename Alloc, typename Free>
void churn(benchmark::State& state, Alloc alloc, Free release) {
  std::vector<void*> blocks(kBlocks);
  for (auto _ : state) {
    for (size_t i = 0; i < kBlocks; ++i) blocks[i] = alloc(8 + (i * 37) % 245);
    benchmark::DoNotOptimize(blocks.data());
    for (size_t i = 0; i < kBlocks; ++i) release(blocks[(i * 7) % kBlocks]);  // 7 is coprime to 1024
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlocks);
}

void BM_HeapAllocFree(benchmark::State& state) {
  HANDLE heap = HeapCreate(0, 0, 0);
  churn(state, [&](size_t n) { return HeapAlloc(heap, 0, n); }, [&](void* p) { HeapFree(heap, 0, p); });
  HeapDestroy(heap);
}
BENCHMARK(BM_HeapAllocFree);

void BM_ProcessHeapAllocFree(benchmark::State& state) {
  HANDLE heap = GetProcessHeap();
  churn(state, [&](size_t n) { return HeapAlloc(heap, 0, n); }, [&](void* p) { HeapFree(heap, 0, p); });
}
BENCHMARK(BM_ProcessHeapAllocFree);

void BM_MallocFree(benchmark::State& state) {
  churn(state, [](size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
}
BENCHMARK(BM_MallocFree);

// Allocation and free of one block while many others stay live.
void BM_HeapAllocFreeWithLiveBlocks(benchmark::State& state) {
  HANDLE heap = HeapCreate(0, 0, 0);
  std::vector<void*> live(static_cast<size_t>(state.range(0)));
  for (auto& p : live) p = HeapAlloc(heap, 0, 32);
  for (auto _ : state) {
    void* p = HeapAlloc(heap, 0, 32);
    benchmark::DoNotOptimize(p);
    HeapFree(heap, 0, p);
  }
  HeapDestroy(heap);
}
BENCHMARK(BM_HeapAllocFreeWithLiveBlocks)->Range(16, 1 << 16);

constexpr size_t kLargeBytes = size_t{80} << 20;

template <typename Alloc, typename Free>
void largeRuns(benchmark::State& state, Alloc alloc, Free release) {
  for (auto _ : state) {
    void* p = alloc(kLargeBytes);
    if (!p) {
      state.SkipWithError("allocation failed");
      break;
    }
    std::memset(p, 0x5A, kLargeBytes);
    benchmark::DoNotOptimize(p);
    release(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kLargeBytes));
}

void BM_HeapLargeBlockRuns(benchmark::State& state) {
  HANDLE heap = GetProcessHeap();
  largeRuns(state, [&](size_t n) { return HeapAlloc(heap, 0, n); }, [&](void* p) { HeapFree(heap, 0, p); });
  HeapCompact(heap, 0);
}
BENCHMARK(BM_HeapLargeBlockRuns)->Unit(benchmark::kMillisecond);

void BM_MallocLargeBlockRuns(benchmark::State& state) {
  largeRuns(state, [](size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
}
BENCHMARK(BM_MallocLargeBlockRuns)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
