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
  // Writes `bytes` as the file `name` and opens it as `type` on a new root
  // (both handed out); the type Open returned.
  ULONG OpenBytes(const std::string& bytes, const std::string& name, ULONG type, ULONG flags, Storage** storage,
                  EXTERN_DATA_WAREHOUSE_ID* root);
  // The first child of `parent` with the label (0 when none).
  EXTERN_DATA_WAREHOUSE_ID ChildOf(EXTERN_DATA_WAREHOUSE_ID parent, LONG label) const {
    return forest_->FindChild(label, parent);
  }
  // The record a node holds when it has the type code (null otherwise).
  template <class T>
  T* DataAs(EXTERN_DATA_WAREHOUSE_ID node, ULONG type) const {
    TagRef* t = node != 0 ? forest_->GetData(node) : nullptr;
    return t != nullptr && t->GetType() == type ? static_cast<T*>(t) : nullptr;
  }
  // A new child of `parent` with the label and the record (which the node
  // tags); the child's identifier.
  EXTERN_DATA_WAREHOUSE_ID PutChild(EXTERN_DATA_WAREHOUSE_ID parent, LONG label, TagRef* data) {
    const EXTERN_DATA_WAREHOUSE_ID node = forest_->AddChild(parent, 0);
    forest_->LabelData(node, label);
    forest_->SetData(node, data);
    return node;
  }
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
