/*
 * Reads the pending errors into plain values that tests can compare, moves whole files to and from
 * strings, and runs the set-up and clean-up of the fixture. Each test gets its own error scope,
 * forest, file-type table and emptied folder. Storages made through the fixture are listed in
 * storages_, and whichever of Drop and TearDown comes first closes and releases them.
 */
#include "tests/warehouse/native/FileTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace filetest {

std::vector<ErrorSeen> PendingErrors() {
  std::vector<ErrorSeen> out;
  // Walking the stack leaves it as it was, so a test can look at the same errors several times.
  for (void* e = err_IsError(); e != nullptr; e = err_NextError(e)) {
    ErrorSeen seen;
    err_GetCode(e, seen.code);
    err_GetSeverity(e, seen.severity);
    char* source = nullptr;
    if (err_GetSource(e, source) && source != nullptr) seen.source = source;
    out.push_back(seen);
  }
  return out;
}

bool HasError(ULONG code, const std::string& source) {
  for (const ErrorSeen& e : PendingErrors()) {
    if (e.code == code && e.source == source) return true;
  }
  return false;
}

bool HasAnyError() { return err_IsError() != nullptr; }

void ClearErrors() {
  if (void* e = err_IsError()) err_ClearAll(e);
}

std::string DescribeErrors() {
  std::string text;
  for (const ErrorSeen& e : PendingErrors()) text += std::to_string(e.code) + " " + e.source + "\n";
  return text;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void FileTest::SetUp() {
  scope_ = err_StartErrorHandling();
  forest_ = new Forest;
  types_ = new FileTypes;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  dir_ = std::filesystem::current_path().string() + "/files/" + info->test_suite_name() + "." + info->name();
  // A folder left by an earlier run would add its files to what FilesIn lists.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
}

void FileTest::TearDown() {
  // Storages were built on forest_ and types_, so they go before both are deleted.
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
  // Parent 0 makes the node a new root.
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
  // A storage no longer listed is left alone, so a second Drop does not release it twice.
  if (it == storages_.end()) return;
  storages_.erase(it);
  if (storage->IsOpen()) storage->Close();
  storage->Release();
}

}  // namespace filetest
