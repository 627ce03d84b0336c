// Shared fixture of the native and ASCII file tests: an error scope, a
// forest, the file-type table, storages on fresh roots and a private folder
// for files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interfaces/IShareData.h"
#include "tests/warehouse/support/ErrorList.h"
#include "tests/warehouse/support/TestFiles.h"
#include "warehouse/FileTypes.h"
#include "warehouse/Forest.h"
#include "warehouse/Storage.h"

namespace whtest {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new root and a storage on it (one reference held by the fixture).
  Storage* NewStorage(EXTERN_DATA_WAREHOUSE_ID* root = nullptr);
  // A storage on an existing root.
  Storage* StorageOn(EXTERN_DATA_WAREHOUSE_ID root);
  // Closes and releases a storage made by NewStorage.
  void Drop(Storage* storage);
  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

  ULONG scope_ = 0;
  Forest* forest_ = nullptr;
  FileTypes* types_ = nullptr;
  std::string dir_;
  std::vector<Storage*> storages_;
};

}  // namespace whtest
