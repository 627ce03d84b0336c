// Shared fixture of the native and ASCII file tests: an error scope, a
// forest, the file-type table, storages on fresh roots and a private folder
// for files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interfaces/IShareData.h"
#include "tests/support/FoundationTestSupport.h"
#include "warehouse/FileTypes.h"
#include "warehouse/Forest.h"
#include "warehouse/Storage.h"

namespace whtest {

// The warehouse tests use the shared test support unqualified.
using namespace testsupport;

class FileTest : public ErrorScopeTest {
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
  // The texts of the one-dimensional string array a node holds ("" for an
  // empty element); none when the node holds no array.
  std::vector<std::string> TextsOf(EXTERN_DATA_WAREHOUSE_ID node) const;
  // Saves the tree below `root` as a new file `name` of the file type; the
  // file's bytes, or "" when the file was not made or the save failed.
  std::string SaveAs(EXTERN_DATA_WAREHOUSE_ID root, const std::string& name, ULONG type, ULONG flags = 0);

  Forest* forest_ = nullptr;
  FileTypes* types_ = nullptr;
  std::string dir_;
  std::vector<Storage*> storages_;
};

}  // namespace whtest
