// Shared fixture of the native and ASCII file tests: an error scope, a
// forest, the file-type table, storages on fresh roots and a private folder
// for files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/NString.h"
#include "foundation/NVector.h"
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
  // A one-dimensional string array of the texts ("" left unset).
  static NStringChar* TextList(const std::vector<std::string>& texts);
  // A data-set tree made directly in the forest: blocks of `counts` X, C
  // and Y variables over `samples` samples with value(block, variable,
  // sample), name lists where `names[b]` is not empty, sample names when
  // `rows` is not empty.
  template <class Value>
  EXTERN_DATA_WAREHOUSE_ID MakeTable(const ULONG counts[3], ULONG samples, Value value,
                                     const std::vector<std::string> names[3], const std::vector<std::string>& rows) {
    static const LONG kLabels[3] = {edttXVAR_DATA, edttCVAR_DATA, edttYVAR_DATA};
    const EXTERN_DATA_WAREHOUSE_ID root = forest_->AddChild(0, 0);
    forest_->LabelData(root, edttDATASET);
    for (int b = 0; b < 3; ++b) {
      if (counts[b] == 0) continue;
      auto* a = new NVectorFloat(2, counts[b], samples);
      for (ULONG j = 0; j < samples; ++j) {
        for (ULONG i = 0; i < counts[b]; ++i) a->Set(value(b, i, j), i, j);
      }
      const EXTERN_DATA_WAREHOUSE_ID node = PutChild(root, kLabels[b], a);
      if (!names[b].empty()) PutChild(node, edttVAR_NAMES, TextList(names[b]));
    }
    if (!rows.empty()) PutChild(root, edttSAMP_NAMES, TextList(rows));
    return root;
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
