// A warehouse of its own for the benchmarks that save and load projects:
// error handling for the run, the file types, a forest and storages on its
// nodes. Not for the programs that act as a host (it reaches the warehouse
// layer directly).
#pragma once

#include "foundation/ErrorStack.h"
#include "warehouse/FileTypes.h"
#include "warehouse/Forest.h"
#include "warehouse/Storage.h"

namespace benchref {

struct BenchWarehouse {
  ULONG scope = err_StartErrorHandling();
  FileTypes types;
  Forest* forest = new Forest;

  BenchWarehouse() = default;
  BenchWarehouse(const BenchWarehouse&) = delete;
  BenchWarehouse& operator=(const BenchWarehouse&) = delete;
  ~BenchWarehouse() {
    delete forest;
    err_HaltErrorHandling(scope);
  }

  // A new storage on `node`, held once by the caller.
  Storage* NewStorage(EXTERN_DATA_WAREHOUSE_ID node) {
    auto* s = new Storage(forest, node, &types);
    s->AddRef();
    return s;
  }
};

}  // namespace benchref
