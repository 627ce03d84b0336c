// Shared fixture of the file-type, storage and IO-base tests, with the
// configurable fake format class they register for any file type.
#include "tests/warehouse/storage/StorageTestSupport.h"

#include <cstdio>
#include <stdexcept>

#include "foundation/NVector.h"
#include "warehouse/WarehouseCodes.h"

namespace whtest {

// ---- Fake format ----------------------------------------------------------------

std::vector<FakeCall> FakeIO::calls;
// Indexed by file type and read afresh inside each call, so a test can change an entry between two
// calls on the same object. SetUp puts every entry back to its defaults.
FakeBehaviour FakeIO::behaviour[FileTypes::kTypeCount];
ULONG FakeIO::instances = 0;

namespace {

// Takes the picture before the caller changes anything: Load has to call it ahead of ClearRoot, or
// rootChildren would count the emptied root. With no open stream, offset keeps its -1.
FakeCall Begin(const char* what, BaseIO* io, ULONG type, ULONG flags) {
  FakeCall call;
  call.what = what;
  call.type = type;
  call.flags = flags;
  call.rootChildren = io->GetForest()->ChildCount(io->GetRoot());
  if (io->GetStream() != nullptr) call.offset = std::ftell(io->GetStream());
  return call;
}

// A maker receives only the storage, so the file type has to be compiled in: each type gets its
// own instantiation, and kMakers lists them so that index equals type.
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
  // Thrown after the Commit above, so the caller has to cope with a root that already holds a
  // child.
  if (b.throwOnLoad) throw std::runtime_error("fake reader fault");
  // Flag 0x100 marks the second pass. A Load that receives it skips this branch, which ends the
  // recursion after one reopening.
  if (b.reopenOnce && (flags & 0x100) == 0) {
    if (!GetStorage()->Reopen(GetFileName(), flags | 0x100)) return false;
  }
  if (b.badToken) {
    ReportTableToken(TableToken::kNotANumber, "Fake::Load", 3, "x");
    return false;
  }
  if (b.cutAt != 0) {
    ReportWithCounts("Fake::Load", DWERR_NO_END_WORD, {b.cutAt});
    return false;
  }
  if (!b.loadOk) {
    ReportLoadFailure("Fake::Load");
    return false;
  }
  m_bLoaded = true;
  // With lazyNodes 3 the nodes get references 100, 101 and 102; setting failFetchOf to 101 then
  // makes only the second one fail.
  for (ULONG i = 0; i < b.lazyNodes; ++i) {
    EXTERN_DATA_WAREHOUSE_ID node = 0;
    if (!Commit(edttDATASET, edttNAMED_VECTOR, nullptr, false, nullptr, &node)) return false;
    GetForest()->AttachStorage(node, GetStorage(), 100 + i);
  }
  return true;
}

bool FakeIO::Save(ULONG flags) {
  FakeCall call = Begin("save", this, m_uType, flags);
  // The callback captures nothing, so forest and result travel through the context pointer. The
  // result starts true and stays so when no named vector is found.
  std::pair<Forest*, bool> walk{GetForest(), true};
  GetForest()->ForEachInSubtree(
      GetRoot(),
      [](void* context, EXTERN_DATA_WAREHOUSE_ID node) {
        auto* w = static_cast<std::pair<Forest*, bool>*>(context);
        // Only named vectors count. The edttXVAR_DATA node that Load commits has a null payload
        // and would otherwise spoil the result.
        if (w->first->GetLabel(node) == edttNAMED_VECTOR && w->first->GetData(node) == nullptr) w->second = false;
      },
      &walk);
  call.allPayloadsInMemory = walk.second;
  // Recorded before saveOk is looked at, so a failing save shows up in calls too.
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
  // The test for 0 is needed because failFetchOf is 0 by default and would otherwise match a
  // reference of 0.
  if (!m_bLoaded || (payloadRef != 0 && payloadRef == behaviour[m_uType].failFetchOf)) {
    if (!behaviour[m_uType].silentFetchFailure) ReportLoadFailure("Fake::Fetch");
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
  // Built once, on the first call. The type is used as an index unchecked and must be below
  // FileTypes::kTypeCount.
  static const auto* makers = MakersFor(std::make_integer_sequence<ULONG, FileTypes::kTypeCount>());
  Storage::SetFormatMaker(type, makers[type]);
}

// ---- Fixture --------------------------------------------------------------------

void WarehouseTest::SetUp() {
  ErrorScopeTest::SetUp();
  for (ULONG t = 0; t < FileTypes::kTypeCount; ++t) {
    // Saved before the test body can call UseFake, so TearDown can put the earlier makers back.
    saved_[t] = Storage::GetFormatMaker(t);
    FakeIO::behaviour[t] = FakeBehaviour{};
  }
  FakeIO::calls.clear();
  dir_ = FreshTestFolder("");
  forest_ = new Forest();
  ASSERT_NE(forest_, nullptr);
  root_ = forest_->AddChild(0, 0);
  ASSERT_NE(root_, 0u);
  types_ = new FileTypes();
}

void WarehouseTest::TearDown() {
  // The forest goes first, since the live count checked below is meaningful only once the storages
  // and their format objects are gone.
  delete forest_;
  delete types_;
  for (ULONG t = 1; t < FileTypes::kTypeCount; ++t) Storage::SetFormatMaker(t, saved_[t]);
  EXPECT_EQ(FakeIO::instances, 0u) << "a format object outlived its storage";
  // Reset after the check, so that a leak fails this test and not the ones after it.
  FakeIO::instances = 0;
  ErrorScopeTest::TearDown();
}

// The caller owns the reference added here and has to release it.
Storage* WarehouseTest::NewStorage() {
  auto* storage = new Storage(forest_, root_, types_);
  storage->AddRef();
  return storage;
}

}  // namespace whtest
