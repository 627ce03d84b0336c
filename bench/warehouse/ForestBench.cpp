// Node forest costs: hashed name lookup among many siblings (constant
// expected time whatever the sibling count) and building large forests.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "foundation/ErrorStack.h"
#include "warehouse/Forest.h"

namespace {

struct Scope {
  Scope() : handle(err_StartErrorHandling()) {}
  ~Scope() { err_HaltErrorHandling(handle); }
  ULONG handle;
};

// A forest whose one parent has n children named "sample0", "sample1", ...
struct Siblings {
  explicit Siblings(int n) : forest(new Forest), parent(forest->AddChild(0, 0)) {
    names.reserve(n);
    for (int i = 0; i < n; ++i) {
      names.push_back("sample" + std::to_string(i));
      forest->Name(forest->AddChild(parent, 0), names.back().c_str());
    }
  }
  ~Siblings() { delete forest; }
  Forest* forest;
  EXTERN_DATA_WAREHOUSE_ID parent;
  std::vector<std::string> names;
};

// Lookup of a random existing name among n named siblings.
void BM_FindNamedChild(benchmark::State& state) {
  Scope scope;
  const int n = static_cast<int>(state.range(0));
  Siblings siblings(n);
  Forest* forest = siblings.forest;
  const EXTERN_DATA_WAREHOUSE_ID parent = siblings.parent;
  const std::vector<std::string>& names = siblings.names;
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(forest->FindNamedChild(names[k].c_str(), parent));
    k = (k + 7919) % names.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindNamedChild)->Arg(100)->Arg(10000)->Arg(100000);

// The same lookups cycling over 64 names only, so that the nodes and slots
// they touch stay in the cache: what is left is the cost of the hashed
// probe itself, which does not grow with the number of siblings. (The
// growth of BM_FindNamedChild with n is the cost of cache misses on a
// table and nodes that no longer fit in the cache.)
void BM_FindNamedChildCached(benchmark::State& state) {
  Scope scope;
  const int n = static_cast<int>(state.range(0));
  Siblings siblings(n);
  Forest* forest = siblings.forest;
  const EXTERN_DATA_WAREHOUSE_ID parent = siblings.parent;
  const std::vector<std::string>& names = siblings.names;
  std::vector<const char*> hot;
  for (int i = 0; i < 64; ++i) hot.push_back(names[(static_cast<std::size_t>(i) * 7919u) % names.size()].c_str());
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(forest->FindNamedChild(hot[k], parent));
    k = (k + 1) & 63u;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindNamedChildCached)->Arg(100)->Arg(10000)->Arg(100000)->Arg(1000000);

// Builds a forest of `nodes` nodes: 1000 roots, each with children in
// rows of 1000, then destroys it.
void BM_BuildForest(benchmark::State& state) {
  Scope scope;
  const int nodes = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Forest* forest = new Forest;
    int made = 0;
    while (made < nodes) {
      const EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0);
      ++made;
      for (int i = 0; i < 999 && made < nodes; ++i, ++made) forest->AddChild(root, 0);
    }
    state.PauseTiming();
    delete forest;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * nodes);
}
BENCHMARK(BM_BuildForest)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Destroying a forest of a million nodes (every node leaves the handle table).
void BM_DestroyForest(benchmark::State& state) {
  Scope scope;
  for (auto _ : state) {
    state.PauseTiming();
    Forest* forest = new Forest;
    for (int r = 0; r < 1000; ++r) {
      const EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0);
      for (int i = 0; i < 999; ++i) forest->AddChild(root, 0);
    }
    state.ResumeTiming();
    delete forest;
  }
}
BENCHMARK(BM_DestroyForest)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
