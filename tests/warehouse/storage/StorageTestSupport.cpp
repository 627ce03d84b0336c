#include "tests/warehouse/storage/StorageTestSupport.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "foundation/NVector.h"

namespace whtest {

std::vector<ErrorSeen> PendingErrors() {
  std::vector<ErrorSeen> out;
  for (void* e = err_IsError(); e != nullptr; e = err_NextError(e)) {
    ErrorSeen seen;
    err_GetCode(e, seen.code);
    err_GetSeverity(e, seen.severity);
    char* source = nullptr;
    if (err_GetSource(e, source) && source != nullptr) seen.source = source;
    ULONG count = 0;
    err_GetNumParams(e, count);
    for (ULONG i = 0; i < count; ++i) {
      ULONG type = 0;
      void* value = nullptr;
      if (!err_GetParamType(e, type, i) || type < ERR_PARAM_STRING || type > ERR_PARAM_POINTER) continue;
      seen.types += "siufdp"[type - ERR_PARAM_STRING];
      if (!err_GetParam(e, value, i) || value == nullptr) continue;
      if (type == ERR_PARAM_STRING) seen.strings.emplace_back(static_cast<const char*>(value));
      if (type == ERR_PARAM_INT) seen.words.push_back(static_cast<unsigned long long>(*static_cast<LONG*>(value)));
      if (type == ERR_PARAM_UNSIGNED) seen.words.push_back(*static_cast<ULONG*>(value));
      if (type == ERR_PARAM_POINTER) seen.words.push_back(reinterpret_cast<uintptr_t>(*static_cast<void**>(value)));
    }
    out.push_back(seen);
  }
  return out;
}

ErrorSeen FindError(ULONG code) {
  for (const ErrorSeen& e : PendingErrors()) {
    if (e.code == code) return e;
  }
  return {};
}

bool HasError(ULONG code, const std::string& source) {
  for (const ErrorSeen& e : PendingErrors()) {
    if (e.code == code && e.source == source) return true;
  }
  return false;
}

void ClearErrors() {
  if (void* e = err_IsError()) err_ClearAll(e);
}

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

// ---- Fake format ----------------------------------------------------------------

std::vector<FakeCall> FakeIO::calls;
FakeBehaviour FakeIO::behaviour[FileTypes::kTypeCount];
ULONG FakeIO::instances = 0;

namespace {

FakeCall Begin(const char* what, BaseIO* io, ULONG type, ULONG flags) {
  FakeCall call;
  call.what = what;
  call.type = type;
  call.flags = flags;
  call.rootChildren = io->GetForest()->ChildCount(io->GetRoot());
  if (io->GetStream() != nullptr) call.offset = std::ftell(io->GetStream());
  return call;
}

template <ULONG T>
BaseIO* MakeFake(Storage* storage) {
  ++FakeIO::instances;
  return new FakeIO(storage, T);
}

template <ULONG... T>
constexpr Storage::FormatMaker kMakers[] = {&MakeFake<T>...};

template <ULONG... T>
constexpr auto MakersFor(std::integer_sequence<ULONG, T...>) {
  return kMakers<T...>;
}

}  // namespace

bool FakeIO::Load(ULONG flags) {
  calls.push_back(Begin("load", this, m_uType, flags));
  const FakeBehaviour& b = behaviour[m_uType];
  ClearRoot();
  // Something for the next candidate to find when the root is not cleared.
  Commit(edttDATASET, edttXVAR_DATA, nullptr, false, nullptr);
  if (b.throwOnLoad) throw std::runtime_error("fake reader fault");
  if (b.reopenOnce && (flags & 0x100) == 0) {
    if (!GetStorage()->Reopen(GetFileName(), flags | 0x100)) return false;
  }
  if (!b.loadOk) {
    ReportLoadFailure("Fake::Load");
    return false;
  }
  m_bLoaded = true;
  for (ULONG i = 0; i < b.lazyNodes; ++i) {
    EXTERN_DATA_WAREHOUSE_ID node = 0;
    if (!Commit(edttDATASET, edttNAMED_VECTOR, nullptr, false, nullptr, &node)) return false;
    GetForest()->AttachStorage(node, GetStorage(), 100 + i);
  }
  return true;
}

bool FakeIO::Save(ULONG flags) {
  FakeCall call = Begin("save", this, m_uType, flags);
  std::pair<Forest*, bool> walk{GetForest(), true};
  GetForest()->ForEachInSubtree(
      GetRoot(),
      [](void* context, EXTERN_DATA_WAREHOUSE_ID node) {
        auto* w = static_cast<std::pair<Forest*, bool>*>(context);
        if (w->first->GetLabel(node) == edttNAMED_VECTOR && w->first->GetData(node) == nullptr) w->second = false;
      },
      &walk);
  call.allPayloadsInMemory = walk.second;
  calls.push_back(call);
  if (!behaviour[m_uType].saveOk) {
    ReportSaveFailure("Fake::Save");
    return false;
  }
  std::fputs("saved", GetStream());
  return true;
}

bool FakeIO::Fetch(EXTERN_DATA_WAREHOUSE_ID node, ULONG payloadRef) {
  calls.push_back(Begin("fetch", this, m_uType, payloadRef));
  if (!m_bLoaded) {
    ReportLoadFailure("Fake::Fetch");
    return false;
  }
  auto* value = new NVectorInt(1, 1);
  value->Set(static_cast<LONG>(payloadRef), 0);
  const bool ok = GetForest()->SetData(node, value);
  value->DeleteIfUntagged();
  return ok;
}

bool FakeIO::QuorlanePreSave(ULONG flags) {
  calls.push_back(Begin("presave", this, m_uType, flags));
  return true;
}

void UseFake(ULONG type) {
  static const auto* makers = MakersFor(std::make_integer_sequence<ULONG, FileTypes::kTypeCount>());
  Storage::SetFormatMaker(type, makers[type]);
}

// ---- Fixture --------------------------------------------------------------------

void WarehouseTest::SetUp() {
  scope_ = err_StartErrorHandling();
  ASSERT_NE(scope_, 0u);
  ClearErrors();
  for (ULONG t = 0; t < FileTypes::kTypeCount; ++t) {
    saved_[t] = Storage::GetFormatMaker(t);
    FakeIO::behaviour[t] = FakeBehaviour{};
  }
  FakeIO::calls.clear();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string leaf = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : leaf) {
    if (c == '/') c = '_';
  }
  dir_ = (std::filesystem::current_path() / leaf).string();
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  forest_ = new Forest();
  ASSERT_NE(forest_, nullptr);
  root_ = forest_->AddChild(0, 0);
  ASSERT_NE(root_, 0u);
  types_ = new FileTypes();
}

void WarehouseTest::TearDown() {
  delete forest_;
  delete types_;
  for (ULONG t = 1; t < FileTypes::kTypeCount; ++t) Storage::SetFormatMaker(t, saved_[t]);
  EXPECT_EQ(FakeIO::instances, 0u) << "a format object outlived its storage";
  FakeIO::instances = 0;
  ClearErrors();
  err_HaltErrorHandling(scope_);
}

Storage* WarehouseTest::NewStorage() {
  auto* storage = new Storage(forest_, root_, types_);
  storage->AddRef();
  return storage;
}

}  // namespace whtest
