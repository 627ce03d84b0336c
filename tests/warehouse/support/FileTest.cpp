// Shared fixture of the native and ASCII file tests: error scope, forest,
// file-type table, storages on fresh roots and a private folder.
#include "tests/warehouse/support/FileTest.h"

#include <algorithm>

namespace whtest {

void FileTest::SetUp() {
  scope_ = err_StartErrorHandling();
  forest_ = new Forest;
  types_ = new FileTypes;
  dir_ = FreshTestFolder("files");
}

void FileTest::TearDown() {
  for (Storage* s : storages_) {
    if (s->IsOpen()) s->Close();
    s->Release();
  }
  storages_.clear();
  delete forest_;
  delete types_;
  ClearErrors();
  err_HaltErrorHandling(scope_);
}

Storage* FileTest::NewStorage(EXTERN_DATA_WAREHOUSE_ID* root) {
  const EXTERN_DATA_WAREHOUSE_ID node = forest_->AddChild(0, 0);
  if (root != nullptr) *root = node;
  return StorageOn(node);
}

Storage* FileTest::StorageOn(EXTERN_DATA_WAREHOUSE_ID node) {
  auto* storage = new Storage(forest_, node, types_);
  storage->AddRef();
  storages_.push_back(storage);
  return storage;
}

void FileTest::Drop(Storage* storage) {
  auto it = std::find(storages_.begin(), storages_.end(), storage);
  if (it == storages_.end()) return;
  storages_.erase(it);
  if (storage->IsOpen()) storage->Close();
  storage->Release();
}

}  // namespace whtest
