// Cost of one declare, check and clear on the error stack while the error
// heap holds many other records and many handed-out texts; the cost should
// not grow with either. The plain reference allocates and frees a record's
// worth of blocks in the error heap, the floor any declare has to pay.
#include <benchmark/benchmark.h>

#include <vector>

#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"

namespace {

// Opens error handling and fills the stack with `records` warnings (each
// with a string parameter) and the deferred-free list with `texts` handed-out
// copies of a source text. Halting frees everything.
class Loaded {
 public:
  Loaded(int64_t records, int64_t texts) : scope_(err_StartErrorHandling()) {
    void* first = nullptr;
    for (int64_t i = 0; i < records; ++i) {
      void* r = err_Declare("bench", ERR_SEV_WARNING, 7, 1, ERR_PARAM_STRING, "a parameter");
      if (!first) first = r;
    }
    for (int64_t i = 0; i < texts && first; ++i) {
      char* text = nullptr;
      err_GetSource(first, text);
    }
  }
  ~Loaded() { err_HaltErrorHandling(scope_); }
  bool ok() const { return scope_ != 0; }

 private:
  ULONG scope_;
};

void BM_DeclareCheckClear(benchmark::State& state) {
  Loaded loaded(state.range(0), state.range(1));
  if (!loaded.ok()) {
    state.SkipWithError("error handling could not be opened");
    return;
  }
  for (auto _ : state) {
    void* record = err_Declare("bench", ERR_SEV_ERROR, 42, 1, ERR_PARAM_INT, 5);
    void* found = err_IsError();
    benchmark::DoNotOptimize(found);
    err_Clear(record);
  }
  state.SetItemsProcessed(state.iterations());
}
// (records on the stack, handed-out texts)
BENCHMARK(BM_DeclareCheckClear)->Args({0, 0})->Args({1000, 0})->Args({10000, 0})->Args({0, 10000})->Args({10000, 10000});

// Reading a record through its handle (each read checks the handle is on
// the stack) with many records below it.
void BM_ReadCode(benchmark::State& state) {
  Loaded loaded(state.range(0), 0);
  void* record = err_Declare("bench", ERR_SEV_ERROR, 42, 0);
  for (auto _ : state) {
    ULONG code = 0;
    err_GetCode(record, code);
    benchmark::DoNotOptimize(code);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadCode)->Arg(0)->Arg(10000);

// The reference: a record, its source copy, one parameter node and its value
// allocated in the error heap and freed again.
void BM_ReferenceAllocFree(benchmark::State& state) {
  HANDLE heap = i_create_heap(I_HEAP_ERRORS, true);
  for (auto _ : state) {
    void* blocks[4] = {i_malloc0(56, heap), i_malloc(6, heap), i_malloc0(24, heap), i_malloc(4, heap)};
    benchmark::DoNotOptimize(blocks);
    for (void* b : blocks) i_free(b);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReferenceAllocFree);

}  // namespace

BENCHMARK_MAIN();
