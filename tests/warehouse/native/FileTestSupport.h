// Shared fixture of the native and ASCII file tests: an error scope, a
// forest, the file-type table, storages on fresh roots, a private folder for
// files and helpers that look at the error stack and at file bytes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ErrorStack.h"
#include "interfaces/IShareData.h"
#include "warehouse/FileTypes.h"
#include "warehouse/Forest.h"
#include "warehouse/Storage.h"

namespace filetest {

struct ErrorSeen {
  ULONG code = 0;
  ULONG severity = 0;
  std::string source;
};
std::vector<ErrorSeen> PendingErrors();  // newest first
bool HasError(ULONG code, const std::string& source);
bool HasAnyError();
void ClearErrors();
std::string DescribeErrors();

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
// Names of the files in a folder.
std::vector<std::string> FilesIn(const std::string& dir);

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

}  // namespace filetest
