// Shared fixture of the native and ASCII file tests: error scope, forest,
// file-type table, storages on fresh roots and a private folder.
#include "tests/warehouse/support/FileTest.h"

#include <algorithm>

#include "foundation/NString.h"

namespace whtest {

// Gives each test its own forest, file-type table and folder, and tracks the storages made on
// them. StorageOn creates every storage, takes the fixture's reference and lists it; NewStorage,
// OpenBytes and SaveAs all go through it. Drop ends one storage early, and TearDown ends those
// still listed. The error scope is set up first and torn down last.
void FileTest::SetUp() {
  ErrorScopeTest::SetUp();
  forest_ = new Forest;
  types_ = new FileTypes;
  dir_ = FreshTestFolder("files");
}

void FileTest::TearDown() {
  // The storages were built with pointers to the forest and the type table, so they are released
  // before either is deleted.
  for (Storage* s : storages_) {
    if (s->IsOpen()) s->Close();
    s->Release();
  }
  storages_.clear();
  delete forest_;
  delete types_;
  ErrorScopeTest::TearDown();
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
  // Taken off the list first, so that TearDown does not release it a second time.
  storages_.erase(it);
  if (storage->IsOpen()) storage->Close();
  storage->Release();
}

ULONG FileTest::OpenBytes(const std::string& bytes, const std::string& name, ULONG type, ULONG flags,
                          Storage** storage, EXTERN_DATA_WAREHOUSE_ID* root) {
  WriteFile(PathOf(name), bytes);
  *storage = NewStorage(root);
  // Both results are handed out before the open, so the caller can inspect the root and drop the
  // storage even when Open returns 0.
  return (*storage)->Open(PathOf(name).c_str(), type, flags);
}

std::vector<std::string> FileTest::TextsOf(EXTERN_DATA_WAREHOUSE_ID node) const {
  std::vector<std::string> out;
  TagRef* data = forest_->GetData(node);
  if (data == nullptr || data->GetType() != TAGREF_TYPE_NSTRING_CHAR) return out;
  auto* list = static_cast<NStringChar*>(data);
  // An array that is not one-dimensional gives an empty list, as the test fails before the first
  // element.
  for (ULONG i = 0; list->GetNumDims() == 1 && i < list->GetHighMark(0); ++i) {
    const char* s = *list->Ref(i);
    out.push_back(s != nullptr ? s : "");
  }
  return out;
}

std::string FileTest::SaveAs(EXTERN_DATA_WAREHOUSE_ID root, const std::string& name, ULONG type, ULONG flags) {
  Storage* s = StorageOn(root);
  const bool saved = s->Create(PathOf(name).c_str(), type) && s->Save(flags);
  // Dropped before the read, so that the file is closed when its bytes are taken.
  Drop(s);
  return saved ? ReadFile(PathOf(name)) : std::string();
}

NStringChar* FileTest::TextList(const std::vector<std::string>& texts) {
  auto* list = new NStringChar(1, static_cast<ULONG>(texts.size()));
  // TextsOf turns the null back into "", so {"a", "", "b"} keeps its three places.
  for (size_t i = 0; i < texts.size(); ++i) list->Set(texts[i].empty() ? nullptr : texts[i].c_str(), i);
  return list;
}

}  // namespace whtest
