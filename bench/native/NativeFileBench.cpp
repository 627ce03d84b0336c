// Save and load of a native project holding one 10,000 x 2,000 float data
// set (80 MB), against writing and reading the same bytes raw. Both sides
// write a new file and sync it to disk, since a project save always ends
// with the new file on disk before it replaces the old one.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/ErrorStack.h"
#include "foundation/NVector.h"
#include "warehouse/FileTypes.h"
#include "warehouse/Forest.h"
#include "warehouse/Storage.h"
#include "warehouse/formats/NativeIO.h"
#include "bench/support/BenchWarehouse.h"

namespace {

constexpr ULONG kVariables = 10000;
constexpr ULONG kSamples = 2000;
const std::string kNativePath = "bench_native_project.qrl2";
const std::string kRawPath = "bench_native_raw.bin";

struct Warehouse : benchref::BenchWarehouse {
  EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0);
  NVectorFloat* x = nullptr;

  Warehouse() {
    const EXTERN_DATA_WAREHOUSE_ID data = forest->AddChild(root, 0);
    forest->LabelData(data, edttDATASET);
    const EXTERN_DATA_WAREHOUSE_ID xnode = forest->AddChild(data, 0);
    forest->LabelData(xnode, edttXVAR_DATA);
    x = new NVectorFloat(2, kVariables, kSamples);
    float* p = reinterpret_cast<float*>(x->GetData());
    for (ULONG i = 0; i < kVariables * kSamples; ++i) p[i] = static_cast<float>(i % 977) * 0.5f;
    forest->SetData(xnode, x);
  }
};

Warehouse& Shared() {
  static Warehouse w;
  return w;
}

void BM_NativeSave(benchmark::State& state) {
  Warehouse& w = Shared();
  for (auto _ : state) {
    std::remove(kNativePath.c_str());
    Storage* s = w.NewStorage(w.root);
    if (!s->Create(kNativePath.c_str(), 1) || !s->Save(0)) state.SkipWithError("save failed");
    s->Close();
    s->Release();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kVariables * kSamples * 4);
}

// A save into the file the project came from: the new file starts as a
// copy of the old one, whose space the save reuses, so the bytes move twice.
void BM_NativeSaveAgain(benchmark::State& state) {
  Warehouse& w = Shared();
  std::remove(kNativePath.c_str());
  Storage* s = w.NewStorage(w.root);
  if (!s->Create(kNativePath.c_str(), 1) || !s->Save(0)) state.SkipWithError("first save failed");
  for (auto _ : state) {
    if (!s->Save(0)) state.SkipWithError("save failed");
  }
  s->Close();
  s->Release();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kVariables * kSamples * 4);
}

void BM_NativeLoad(benchmark::State& state) {
  Warehouse& w = Shared();
  for (auto _ : state) {
    const EXTERN_DATA_WAREHOUSE_ID root = w.forest->AddChild(0, 0);
    Storage* s = w.NewStorage(root);
    if (s->Open(kNativePath.c_str(), 1, 0) != 1) state.SkipWithError("load failed");
    s->Close();
    s->Release();
    state.PauseTiming();
    w.forest->Remove(root);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kVariables * kSamples * 4);
}

void BM_RawWrite(benchmark::State& state) {
  Warehouse& w = Shared();
  for (auto _ : state) {
    std::FILE* f = std::fopen(kRawPath.c_str(), "wb");
    std::fwrite(w.x->GetData(), 4, static_cast<size_t>(kVariables) * kSamples, f);
    std::fflush(f);
    ::fsync(::fileno(f));
    std::fclose(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kVariables * kSamples * 4);
}

// A load builds its arrays in new memory, so the raw read does too.
void BM_RawRead(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<float> buffer(static_cast<size_t>(kVariables) * kSamples);
    std::FILE* f = std::fopen(kRawPath.c_str(), "rb");
    benchmark::DoNotOptimize(std::fread(buffer.data(), 4, buffer.size(), f));
    std::fclose(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kVariables * kSamples * 4);
}

}  // namespace

BENCHMARK(BM_RawWrite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NativeSave)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NativeSaveAgain)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NativeLoad)->Unit(benchmark::kMillisecond)->Iterations(5);
