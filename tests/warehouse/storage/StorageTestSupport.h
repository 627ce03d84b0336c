// Shared fixture of the file-type, storage and IO-base tests: an error
// scope, a forest with one root, the file-type table, a private folder for
// files and a configurable fake format class that the tests register for any
// file type.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interfaces/IShareData.h"
#include "tests/support/FoundationTestSupport.h"
#include "warehouse/BaseIO.h"
#include "warehouse/FileTypes.h"
#include "warehouse/Forest.h"
#include "warehouse/Storage.h"

namespace whtest {

// The warehouse tests use the shared test support unqualified.
using namespace testsupport;

// What a fake format object saw.
struct FakeCall {
  std::string what;  // "load", "save", "fetch", "presave", "postload"
  ULONG type = 0;
  ULONG flags = 0;
  LONG rootChildren = -1;  // children of the root when the call began
  long offset = -1;        // stream position when the call began
  bool allPayloadsInMemory = false;  // save: every node's payload present
};

// Behaviour of the fake format of one file type.
struct FakeBehaviour {
  bool loadOk = true;
  bool saveOk = true;
  // Load leaves `lazyNodes` children whose payloads stay in the file
  // (payload reference 100 + i); Fetch makes an NVectorInt holding the
  // reference.
  ULONG lazyNodes = 0;
  // Fetch of this payload reference fails (0: none does), saying why
  // (10240), or without a word when `silentFetchFailure` is set.
  ULONG failFetchOf = 0;
  bool silentFetchFailure = false;
  // Load reads the file again once with flag 0x100 through Storage::Reopen.
  bool reopenOnce = false;
  bool throwOnLoad = false;
  // Load fails finding a token on line 3 that is no number (10260), as a
  // text table's reader does in a file of its own type.
  bool badToken = false;
  // Load fails finding its file cut at this byte (10291), as a binary
  // reader does in a file of its own type (0: it does not).
  ULONG cutAt = 0;
};

class FakeIO : public BaseIO {
 public:
  FakeIO(Storage* storage, ULONG type) : BaseIO(storage), m_uType(type) {}
  bool Load(ULONG flags) override;
  bool Save(ULONG flags) override;
  bool Fetch(EXTERN_DATA_WAREHOUSE_ID node, ULONG payloadRef) override;
  bool QuorlanePreSave(ULONG flags) override;

  static std::vector<FakeCall> calls;
  static FakeBehaviour behaviour[FileTypes::kTypeCount];
  static ULONG instances;  // live fake objects

  ~FakeIO() override { --instances; }

 private:
  ULONG m_uType;
  bool m_bLoaded = false;  // only the object that loaded the file can fetch from it
};

// Registers the fake format for a type (restored by the fixture).
void UseFake(ULONG type);

class WarehouseTest : public ErrorScopeTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A storage on the root with one reference held by the test.
  Storage* NewStorage();
  // Path of a file in this test's folder.
  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

  Forest* forest_ = nullptr;
  EXTERN_DATA_WAREHOUSE_ID root_ = 0;
  FileTypes* types_ = nullptr;
  std::string dir_;
  Storage::FormatMaker saved_[FileTypes::kTypeCount] = {};
};

}  // namespace whtest
