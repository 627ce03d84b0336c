// Tests of Storage: type detection, open, create, save and close, lazy
// payloads, suspend and resume, the chain and compound files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ErrorStack.h"
#include "foundation/NVector.h"
#include "foundation/TagRefTypes.h"
#include "platwin/handles.h"
#include "platwin/storage.h"
#include "platwin/win32.h"
#include "tests/warehouse/storage/StorageTestSupport.h"

using namespace whtest;

namespace {

class StorageTest : public WarehouseTest {
 protected:
  // The (type, flags) of every load attempt, in order.
  static std::vector<std::pair<ULONG, ULONG>> Loads() {
    std::vector<std::pair<ULONG, ULONG>> out;
    for (const FakeCall& c : FakeIO::calls) {
      if (c.what == "load") out.emplace_back(c.type, c.flags);
    }
    return out;
  }
  // The number of payload fetches.
  static ULONG Fetches() {
    ULONG n = 0;
    for (const FakeCall& c : FakeIO::calls) n += c.what == "fetch" ? 1 : 0;
    return n;
  }
  // A native file of the fake format opened by detection (flags 0): `nodes`
  // edttNAMED_VECTOR children of the data set whose payloads stay in the
  // file (reference 100 + i, read as an NVectorInt holding it).
  Storage* OpenLazily(const std::string& file, ULONG nodes) {
    UseFake(1);
    FakeIO::behaviour[1].lazyNodes = nodes;
    WriteFile(PathOf(file), "native");
    Storage* s = NewStorage();
    EXPECT_EQ(s->Open(PathOf(file).c_str(), 0, 0), 1u);
    return s;
  }
  // The values those nodes hold, youngest first (-1 for a node whose
  // payload cannot be read).
  std::vector<LONG> LazyValues() {
    std::vector<LONG> values;
    const EXTERN_DATA_WAREHOUSE_ID dataSet = forest_->FindChild(edttDATASET, root_);
    for (EXTERN_DATA_WAREHOUSE_ID n = forest_->LastChild(dataSet); n != 0; n = forest_->NextSibling(n)) {
      if (forest_->GetLabel(n) != edttNAMED_VECTOR) continue;
      auto* v = static_cast<NVectorInt*>(forest_->GetData(n));
      values.push_back(v != nullptr ? v->Get(0) : -1);
    }
    return values;
  }
};

// A format maker that cannot make its object.
BaseIO* MakeNothing(Storage*) { return nullptr; }

}  // namespace

TEST_F(StorageTest, DetectionTriesTheCandidatesOfTheExtensionInTableOrder) {
  for (ULONG t : {18u, 17u, 2u}) UseFake(t);
  FakeIO::behaviour[18].loadOk = false;
  FakeIO::behaviour[17].loadOk = false;
  const std::string name = PathOf("x.dat");
  WriteFile(name, "1 2 3\n");
  Storage* s = NewStorage();

  EXPECT_EQ(s->Open(name.c_str(), 0, 0x10), 2u);
  const std::vector<std::pair<ULONG, ULONG>> expected = {{18, 0x14}, {17, 0x14}, {2, 0x14}};
  EXPECT_EQ(Loads(), expected);
  // Every attempt began on an empty root.
  for (const FakeCall& c : FakeIO::calls) EXPECT_EQ(c.rootChildren, 0) << c.type;
  // The failures of the candidates that did not fit are not the open's.
  EXPECT_TRUE(PendingErrors().empty());
  EXPECT_EQ(s->GetFileType(), 2u);
  EXPECT_STREQ(s->GetFileName(), name.c_str());
  EXPECT_TRUE(s->IsOpen());
  EXPECT_FALSE(s->IsModified());
  s->Release();
}

TEST_F(StorageTest, DetectionStopsAtTheFirstReaderThatLoads) {
  for (ULONG t : {18u, 17u, 2u}) UseFake(t);
  const std::string name = PathOf("x.DAT");
  WriteFile(name, "data");
  Storage* s = NewStorage();
  EXPECT_EQ(s->Open(name.c_str(), 0, 0), 18u);
  EXPECT_EQ(Loads().size(), 1u);
  s->Release();
}

// A reader that took the file for its own and says what is wrong in it
// answers the detected open: its record stays (the host reads why, not
// "unknown file type"), and no later candidate is tried. Text tables and
// binary files alike.
TEST_F(StorageTest, DetectionKeepsTheReasonOfAReaderThatFoundAFaultInItsOwnFile) {
  for (const bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "a binary file cut short" : "a table's token");
    for (ULONG t : {18u, 17u, 2u}) UseFake(t);
    FakeIO::behaviour[18].loadOk = false;
    FakeIO::behaviour[17].badToken = !binary;
    FakeIO::behaviour[17].cutAt = binary ? 6 : 0;
    FakeIO::calls.clear();
    const std::string name = PathOf("x.dat");
    WriteFile(name, "1 2 3\n");
    Storage* s = NewStorage();
    EXPECT_EQ(s->Open(name.c_str(), 0, 0), 0u);
    const std::vector<std::pair<ULONG, ULONG>> expected = {{18, 4}, {17, 4}};
    EXPECT_EQ(Loads(), expected);
    const std::vector<ErrorSeen> errors = PendingErrors();
    ASSERT_EQ(errors.size(), 1u) << DescribeErrors();
    EXPECT_EQ(errors[0].code, binary ? 10291u : 10260u);
    EXPECT_EQ(errors[0].source, "Fake::Load");
    const std::vector<std::string> named = binary ? std::vector<std::string>{name} : std::vector<std::string>{name, "x"};
    EXPECT_EQ(errors[0].strings, named);
    EXPECT_FALSE(s->IsOpen());
    EXPECT_EQ(forest_->LastChild(root_), 0u);
    s->Release();
    ClearErrors();
  }
}

TEST_F(StorageTest, SpreadsheetsAreTriedWithTheirVariantFlags) {
  UseFake(3);
  FakeIO::behaviour[3].loadOk = false;
  for (const char* file : {"book.XLSX", "book.xls"}) {
    SCOPED_TRACE(file);
    FakeIO::calls.clear();
    const std::string name = PathOf(file);
    WriteFile(name, "sheet");
    Storage* s = NewStorage();
    EXPECT_EQ(s->Open(name.c_str(), 0, 0), 0u);
    const bool xlsx = std::string(file).ends_with("XLSX");
    std::vector<std::pair<ULONG, ULONG>> expected = {{3, 4}, {3, 5}};
    if (xlsx) expected.insert(expected.begin(), {3, 6});
    EXPECT_EQ(Loads(), expected);
    // Nothing loaded: the open ends in the unknown type and leaves nothing open.
    EXPECT_TRUE(HasError(10236, "Storvik Storage::StartIO #1"));
    EXPECT_FALSE(s->IsOpen());
    EXPECT_EQ(s->GetFileType(), 0u);
    s->Release();
    ClearErrors();
  }
}

TEST_F(StorageTest, ThrowingReaderIsSkippedAndTheNextCandidateLoads) {
  UseFake(16);
  UseFake(2);
  FakeIO::behaviour[16].throwOnLoad = true;
  const std::string name = PathOf("scan.asc");
  WriteFile(name, "1 2");
  Storage* s = NewStorage();
  EXPECT_EQ(s->Open(name.c_str(), 0, 0), 2u);
  EXPECT_EQ(Loads().size(), 2u);
  EXPECT_EQ(FakeIO::calls.back().rootChildren, 0);
  EXPECT_EQ(FakeIO::instances, 1u);  // the thrown attempt's object is gone
  s->Release();
}

TEST_F(StorageTest, PatternExtensionsReachTheirReaders) {
  UseFake(15);
  UseFake(11);
  for (const char* file : {"spectrum.jdx", "spectrum.DX", "sample.12"}) {
    SCOPED_TRACE(file);
    const std::string name = PathOf(file);
    WriteFile(name, "##TITLE=x");
    Storage* s = NewStorage();
    EXPECT_EQ(s->Open(name.c_str(), 0, 0), std::string(file).ends_with("12") ? 11u : 15u);
    s->Release();
  }
}

TEST_F(StorageTest, NamesWithoutExtensionAreRefused) {
  std::filesystem::create_directories(PathOf("folder.d"));
  for (const std::string& name : {PathOf("noext"), PathOf("folder.d") + "/plain"}) {
    Storage* s = NewStorage();
    EXPECT_EQ(s->Open(name.c_str(), 0, 0), 0u);
    EXPECT_TRUE(HasError(10251, "Storvik Storage::Open"));
    s->Release();
    ClearErrors();
  }
}

TEST_F(StorageTest, OpenOnAnOpenStorageKeepsTheOpenFile) {
  UseFake(2);
  const std::string first = PathOf("a.nqa"), second = PathOf("b.nqa");
  WriteFile(first, "a");
  WriteFile(second, "b");
  Storage* s = NewStorage();
  ASSERT_EQ(s->Open(first.c_str(), 2, 0), 2u);
  std::FILE* stream = s->GetStream();
  EXPECT_EQ(s->Open(second.c_str(), 2, 0), 0u);
  const ErrorSeen e = FindError(10235);
  EXPECT_EQ(e.source, "Storvik Storage::Open");
  ASSERT_EQ(e.strings.size(), 1u);
  EXPECT_EQ(e.strings[0], first);
  EXPECT_EQ(s->GetStream(), stream);
  EXPECT_STREQ(s->GetFileName(), first.c_str());
  s->Release();
}

TEST_F(StorageTest, MissingFileReportsTheSystemText) {
  UseFake(2);
  const std::string name = PathOf("missing.dat");
  Storage* s = NewStorage();
  EXPECT_EQ(s->Open(name.c_str(), 2, 0), 0u);
  const ErrorSeen e = FindError(10248);
  EXPECT_EQ(e.source, "Storvik Storage::Open");
  ASSERT_EQ(e.strings.size(), 2u);
  EXPECT_EQ(e.strings[0], name);
  char text[256];
  FormatMessageFromCode(ERROR_FILE_NOT_FOUND, text, sizeof text);
  EXPECT_EQ(e.strings[1], text);
  EXPECT_FALSE(s->IsOpen());
  EXPECT_TRUE(Loads().empty());
  s->Release();
}

TEST_F(StorageTest, StartIOReportsEachKindOfUnknownType) {
  UseFake(2);
  Storage::SetFormatMaker(13, nullptr);
  Storage::SetFormatMaker(19, nullptr);
  Storage* s = NewStorage();
  const std::pair<ULONG, const char*> cases[] = {
      {22, "Storvik Storage::StartIO #0"}, {static_cast<ULONG>(-3), "Storvik Storage::StartIO #1"},
      {0, "Storvik Storage::StartIO #1"},  {13, "Storvik Storage::StartIO #2"},
      {19, "Storvik Storage::StartIO #2"},
  };
  for (const auto& [type, source] : cases) {
    ClearErrors();
    EXPECT_FALSE(s->StartIO(type)) << type;
    EXPECT_TRUE(HasError(10236, source)) << type;
    EXPECT_EQ(s->GetIO(), nullptr);
  }
  ClearErrors();
  EXPECT_TRUE(s->StartIO(2));
  EXPECT_TRUE(s->StartIO(13));  // an object exists already
  s->Release();
}

TEST_F(StorageTest, FormatObjectThatCannotBeMadeFailsTheOpen) {
  Storage::SetFormatMaker(2, &MakeNothing);
  const std::string name = PathOf("t.nqa");
  WriteFile(name, "x");
  Storage* s = NewStorage();
  EXPECT_EQ(s->Open(name.c_str(), 2, 0), 0u);
  EXPECT_TRUE(HasError(10151, "Storvik Storage::StartIO"));
  EXPECT_FALSE(s->IsOpen());
  s->Release();
}

TEST_F(StorageTest, TypeWithoutReaderIsReportedAndNothingStaysOpen) {
  Storage::SetFormatMaker(14, nullptr);
  const std::string name = PathOf("x.pdf");
  WriteFile(name, "%PDF");
  Storage* s = NewStorage();
  EXPECT_EQ(s->Open(name.c_str(), 14, 0), 0u);
  EXPECT_TRUE(HasError(10236, "Storvik Storage::StartIO #2"));
  EXPECT_FALSE(s->IsOpen());
  EXPECT_EQ(s->Open(name.c_str(), 22, 0), 0u);
  EXPECT_TRUE(HasError(10236, "Storvik Storage::Open"));
  s->Release();
}

// A reader that builds part of the tree and then gives up leaves nothing
// below the root, whether the type was given or detected; its failure
// report stays on the stack.
TEST_F(StorageTest, AReaderThatGivesUpLeavesNothingBelowTheRoot) {
  UseFake(2);
  FakeIO::behaviour[2].loadOk = false;
  const std::string name = PathOf("half.nqa");
  WriteFile(name, "x");
  for (ULONG type : {2u, 0u}) {
    SCOPED_TRACE(type);
    Storage* s = NewStorage();
    FakeIO::calls.clear();
    EXPECT_EQ(s->Open(name.c_str(), type, 0), 0u);
    ASSERT_EQ(Loads().size(), 1u);
    EXPECT_EQ(FakeIO::calls[0].rootChildren, 0);
    EXPECT_EQ(forest_->ChildCount(root_), 0);
    EXPECT_EQ(s->GetFileType(), 0u);
    // Given type or detected (the extension's only reader took the file):
    // the reader's own report, and not "unknown file type".
    EXPECT_TRUE(HasError(10240, "Fake::Load")) << DescribeErrors();
    EXPECT_EQ(FindError(10236).code, 0u) << DescribeErrors();
    ClearErrors();
    s->Release();
  }
}

TEST_F(StorageTest, CreateAndSave) {
  UseFake(2);
  const std::string name = PathOf("new.dat");
  Storage* s = NewStorage();
  ASSERT_TRUE(s->Create(name.c_str(), 2));
  // Nothing is under the name before the save puts the whole file there.
  EXPECT_FALSE(FileExists(name));
  EXPECT_TRUE(s->IsModified());
  EXPECT_EQ(s->GetIO(), nullptr);
  EXPECT_EQ(s->GetFileType(), 2u);
  std::fputs("some bytes", s->GetStream());
  ASSERT_TRUE(s->Save(0x40));
  ASSERT_EQ(FakeIO::calls.size(), 1u);
  EXPECT_EQ(FakeIO::calls[0].what, "save");
  EXPECT_EQ(FakeIO::calls[0].flags, 0x40u);
  EXPECT_EQ(FakeIO::calls[0].offset, 0);  // the stream was rewound
  EXPECT_FALSE(s->IsModified());
  EXPECT_TRUE(PendingErrors().empty());
  s->Release();

  // Creating over an existing file creates nothing.
  Storage* t = NewStorage();
  EXPECT_FALSE(t->Create(name.c_str(), 2));
  const ErrorSeen e = FindError(10237);
  ASSERT_EQ(e.strings.size(), 1u);
  EXPECT_EQ(e.strings[0], name);
  EXPECT_FALSE(t->IsOpen());
  EXPECT_EQ(ReadFile(name), "savedbytes");
  ClearErrors();
  EXPECT_FALSE(t->Create(PathOf("other.dat").c_str(), 0));
  EXPECT_TRUE(HasError(10236, "Storvik Storage::Create"));
  EXPECT_FALSE(FileExists(PathOf("other.dat")));
  t->Release();
}

TEST_F(StorageTest, SaveOfAReadOnlyFileWarnsAndStillTries) {
  UseFake(2);
  const std::string name = PathOf("ro.nqa");
  WriteFile(name, "x");
  ASSERT_TRUE(SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_READONLY));
  Storage* s = NewStorage();
  ASSERT_EQ(s->Open(name.c_str(), 2, 0), 2u);
  FakeIO::calls.clear();
  s->Save(0);
  EXPECT_TRUE(HasError(10249, "Storvik Storage::Save"));
  ASSERT_EQ(FakeIO::calls.size(), 1u);
  EXPECT_EQ(FakeIO::calls[0].what, "save");
  s->Release();
  SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(StorageTest, CloseAndFetchOnWrongStates) {
  UseFake(2);
  Storage* s = NewStorage();
  EXPECT_FALSE(s->Close());
  ErrorSeen e = FindError(10233);
  EXPECT_EQ(e.severity, 1u);
  EXPECT_EQ(e.source, "Storvik Storage::Close");
  ClearErrors();

  EXPECT_FALSE(s->Fetch(root_, 1));
  EXPECT_TRUE(HasError(10233, "Storvik Storage::Fetch"));
  ClearErrors();
  EXPECT_FALSE(s->Save(0));
  EXPECT_TRUE(HasError(10233, "Storvik Storage::Save"));
  ClearErrors();
  EXPECT_FALSE(s->SaveAs(PathOf("y.dat").c_str(), 0));
  EXPECT_TRUE(HasError(10233, "Storvik Storage::SaveAs"));
  ClearErrors();
  EXPECT_FALSE(s->QuorlanePostLoad(0));
  EXPECT_TRUE(HasError(10233, "Storvik Storage::QuorlanePostLoad"));
  ClearErrors();

  const std::string name = PathOf("t.nqa");
  WriteFile(name, "x");
  ASSERT_EQ(s->Open(name.c_str(), 2, 0), 2u);
  EXPECT_FALSE(s->Fetch(root_, 1));
  e = FindError(10244);
  EXPECT_EQ(e.source, "Storvik Storage::Fetch");
  EXPECT_EQ(e.severity, 2u);
  ClearErrors();
  EXPECT_TRUE(s->Close());
  EXPECT_FALSE(s->IsOpen());
  EXPECT_EQ(s->GetFileType(), 0u);
  EXPECT_EQ(s->GetFileName(), nullptr);
  EXPECT_EQ(s->GetIO(), nullptr);
  EXPECT_TRUE(PendingErrors().empty());
  s->Release();
}

TEST_F(StorageTest, PreSaveMakesTheFormatObject) {
  UseFake(2);
  Storage* s = NewStorage();
  ASSERT_TRUE(s->Create(PathOf("p.dat").c_str(), 2));
  EXPECT_TRUE(s->QuorlanePreSave(7));
  ASSERT_EQ(FakeIO::calls.size(), 1u);
  EXPECT_EQ(FakeIO::calls[0].what, "presave");
  EXPECT_EQ(FakeIO::calls[0].flags, 7u);
  EXPECT_NE(s->GetIO(), nullptr);
  s->Release();
}

TEST_F(StorageTest, SuspendAndResume) {
  UseFake(2);
  const std::string name = PathOf("s.nqa");
  WriteFile(name, "abc");
  Storage* s = NewStorage();
  EXPECT_FALSE(s->Suspend());
  EXPECT_EQ(FindError(10233).severity, 1u);
  ClearErrors();
  EXPECT_FALSE(s->Resume());
  EXPECT_TRUE(HasError(10235, "Storvik Storage::Resume"));
  ClearErrors();

  ASSERT_EQ(s->Open(name.c_str(), 2, 0), 2u);
  ASSERT_TRUE(s->Suspend());
  EXPECT_TRUE(s->IsSuspended());
  EXPECT_TRUE(s->IsOpen());
  EXPECT_EQ(s->GetStream(), nullptr);
  EXPECT_TRUE(s->Suspend());  // already suspended
  EXPECT_FALSE(s->Fetch(root_, 1));
  EXPECT_TRUE(HasError(10233, "Storvik Storage::Fetch"));
  ClearErrors();

  ASSERT_TRUE(s->Resume());
  EXPECT_FALSE(s->IsSuspended());
  ASSERT_NE(s->GetStream(), nullptr);
  char text[4] = {};
  EXPECT_EQ(std::fread(text, 1, 3, s->GetStream()), 3u);
  EXPECT_STREQ(text, "abc");

  // A file that became read-only meanwhile is reopened for reading.
  ASSERT_TRUE(s->Suspend());
  ASSERT_TRUE(SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(s->Resume());
  ASSERT_NE(s->GetStream(), nullptr);
  EXPECT_EQ(std::fputc('x', s->GetStream()), EOF);
  ASSERT_TRUE(SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL));

  // A suspended storage closes without touching a stream.
  ASSERT_TRUE(s->Suspend());
  EXPECT_TRUE(s->Close());
  EXPECT_FALSE(s->IsOpen());
  EXPECT_FALSE(s->IsSuspended());

  // Resume of a file that vanished meanwhile.
  ASSERT_EQ(s->Open(name.c_str(), 2, 0), 2u);
  ASSERT_TRUE(s->Suspend());
  std::filesystem::remove(name);
  EXPECT_FALSE(s->Resume());
  EXPECT_TRUE(HasError(10239, "Storvik Storage::Resume"));
  s->Release();
}

TEST_F(StorageTest, SaveAsKeepsPayloadsThatWereNotFetchedYet) {
  const std::string copy = PathOf("copy.qrl2");
  Storage* s = OpenLazily("project.qrl2", 3);
  // Read one payload now; the other two still lie in the file.
  const EXTERN_DATA_WAREHOUSE_ID dataSet = forest_->FindChild(edttDATASET, root_);
  const EXTERN_DATA_WAREHOUSE_ID first = forest_->FindChild(edttNAMED_VECTOR, dataSet);
  ASSERT_NE(forest_->GetData(first), nullptr);
  EXPECT_GT(s->GetRefCount(), 1u);  // the lazy nodes hold the storage

  FakeIO::calls.clear();
  ASSERT_TRUE(s->SaveAs(copy.c_str(), 0));
  EXPECT_TRUE(PendingErrors().empty());
  EXPECT_EQ(Fetches(), 2u);
  ASSERT_EQ(FakeIO::calls.back().what, "save");
  EXPECT_TRUE(FakeIO::calls.back().allPayloadsInMemory);
  EXPECT_STREQ(s->GetFileName(), copy.c_str());
  EXPECT_EQ(s->GetFileType(), 1u);
  EXPECT_EQ(ReadFile(copy), "saved");
  // Every payload holds what the old file had.
  EXPECT_EQ(LazyValues(), (std::vector<LONG>{102, 101, 100}));
  EXPECT_EQ(s->GetRefCount(), 1u);  // only the test's reference is left
  s->Release();
}

// A payload that still lies in the file is a reference number, not a
// record: searches and the log line never read it, clearing the node lets
// the storage go without fetching, and only a read of the payload itself
// (GetData, GetTagRefType) fetches it.
TEST_F(StorageTest, PayloadsStillInTheFileAreNeverReadAsRecords) {
  Storage* s = OpenLazily("lazy.qrl2", 2);
  ASSERT_TRUE(forest_->NotifyOnChange(s, root_));
  const EXTERN_DATA_WAREHOUSE_ID dataSet = forest_->FindChild(edttDATASET, root_);
  const EXTERN_DATA_WAREHOUSE_ID younger = forest_->LastChild(dataSet);  // payload reference 101
  const EXTERN_DATA_WAREHOUSE_ID older = forest_->FindSibling(edttNAMED_VECTOR, younger);  // reference 100
  ASSERT_EQ(forest_->GetLabel(younger), edttNAMED_VECTOR);
  ASSERT_NE(older, 0u);
  const ULONG refsWithLazyNodes = s->GetRefCount();
  FakeIO::calls.clear();
  EXPECT_EQ(forest_->FindDescendant(edttMODEL, root_), 0u);
  EXPECT_EQ(forest_->FindDescendant(edttNAMED_VECTOR, younger), younger);
  forest_->LogNode(younger, 0);
  forest_->LogTree(root_, 0);
  EXPECT_EQ(Fetches(), 0u);
  EXPECT_TRUE(PendingErrors().empty()) << DescribeErrors();

  // Clearing a node whose payload is in the file drops the storage's
  // reference (no tag to release) and is a change of that node.
  EXPECT_FALSE(s->IsModified());
  ASSERT_TRUE(forest_->Clear(older));
  EXPECT_EQ(Fetches(), 0u);
  EXPECT_EQ(s->GetRefCount(), refsWithLazyNodes - 1);
  EXPECT_TRUE(s->IsModified());
  EXPECT_EQ(forest_->GetData(older), nullptr);
  EXPECT_EQ(forest_->GetTagRefType(older), 0u);
  EXPECT_EQ(Fetches(), 0u);
  EXPECT_TRUE(PendingErrors().empty()) << DescribeErrors();

  // The type code of the other one is read from the fetched record.
  EXPECT_EQ(forest_->GetTagRefType(younger), static_cast<ULONG>(TAGREF_TYPE_NVECTOR_INT));
  EXPECT_EQ(Fetches(), 1u);
  ASSERT_EQ(FakeIO::calls.back().what, "fetch");
  EXPECT_EQ(FakeIO::calls.back().flags, 101u);  // the payload reference
  EXPECT_EQ(s->GetRefCount(), refsWithLazyNodes - 2);
  EXPECT_EQ(forest_->GetTagRefType(younger), static_cast<ULONG>(TAGREF_TYPE_NVECTOR_INT));
  EXPECT_EQ(Fetches(), 1u);  // in memory now
  ASSERT_TRUE(forest_->UnNotifyOnChange(s, root_));
  s->Release();
}

// Closing a file whose payloads were loaded lazily (the usual open by
// detection) reads the ones still in the file first: the nodes keep their
// data, and the storage is no longer held by them.
TEST_F(StorageTest, ClosingReadsThePayloadsStillInTheFile) {
  Storage* s = OpenLazily("closed.qrl2", 3);
  const EXTERN_DATA_WAREHOUSE_ID dataSet = forest_->FindChild(edttDATASET, root_);
  ASSERT_NE(forest_->GetData(forest_->FindChild(edttNAMED_VECTOR, dataSet)), nullptr);  // one read already
  FakeIO::calls.clear();
  ASSERT_TRUE(s->Close()) << DescribeErrors();
  EXPECT_EQ(Fetches(), 2u);
  EXPECT_FALSE(s->IsOpen());
  EXPECT_EQ(s->GetIO(), nullptr);
  EXPECT_EQ(s->GetRefCount(), 1u);  // only the test's: no node waits for the file
  FakeIO::calls.clear();
  EXPECT_EQ(LazyValues(), (std::vector<LONG>{102, 101, 100}));
  EXPECT_EQ(Fetches(), 0u);
  EXPECT_TRUE(PendingErrors().empty()) << DescribeErrors();
  s->Release();
}

// A payload that cannot be read makes Close fail and say so (the reader's
// error, the forest's 10243 and the storage's 10234 naming the file); the
// file stays open and bound, so the payload can still be read later, and
// the close succeeds once it can.
// A payload whose fetch fails reads as null; the forest names the failure
// as a storage error only when the reader gave no reason of its own (a
// reader's reason, as the native reader's naming the damaged entry, stays
// the newest record a host reads).
TEST_F(StorageTest, AFetchThatFailsWithoutAReasonIsAStorageError) {
  Storage* s = OpenLazily("silent.qrl2", 3);
  FakeIO::behaviour[1].failFetchOf = 101;
  FakeIO::behaviour[1].silentFetchFailure = true;
  ClearErrors();
  EXPECT_EQ(LazyValues(), (std::vector<LONG>{102, -1, 100}));
  EXPECT_TRUE(HasError(10243, "Storvik Forest::GetData")) << DescribeErrors();
  EXPECT_FALSE(HasError(10240, "Fake::Fetch"));
  ClearErrors();
  FakeIO::behaviour[1].failFetchOf = 0;
  FakeIO::behaviour[1].silentFetchFailure = false;
  ASSERT_TRUE(s->Close()) << DescribeErrors();
}

TEST_F(StorageTest, APayloadThatCannotBeReadKeepsTheFileOpen) {
  const std::string name = PathOf("bad.qrl2"), copy = PathOf("copy.qrl2");
  Storage* s = OpenLazily("bad.qrl2", 3);
  FakeIO::behaviour[1].failFetchOf = 101;
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt == 0 ? "Close" : "SaveAs");
    ClearErrors();
    EXPECT_FALSE(attempt == 0 ? s->Close() : s->SaveAs(copy.c_str(), 0));
    const ErrorSeen close = FindError(10234);
    EXPECT_EQ(close.source, "Storvik Storage::Close");
    EXPECT_EQ(close.severity, 2u);
    EXPECT_EQ(close.strings, std::vector<std::string>{name});
    EXPECT_TRUE(HasError(10240, "Fake::Fetch"));
    // The fetch said why; the forest adds no bare storage error on top.
    EXPECT_FALSE(HasError(10243, "Storvik Forest::GetData"));
    EXPECT_TRUE(s->IsOpen());
    EXPECT_STREQ(s->GetFileName(), name.c_str());
    EXPECT_NE(s->GetIO(), nullptr);
    EXPECT_FALSE(FileExists(copy));
  }
  ClearErrors();
  EXPECT_EQ(LazyValues(), (std::vector<LONG>{102, -1, 100}));
  ClearErrors();
  FakeIO::behaviour[1].failFetchOf = 0;
  ASSERT_TRUE(s->Close()) << DescribeErrors();
  EXPECT_EQ(LazyValues(), (std::vector<LONG>{102, 101, 100}));
  EXPECT_EQ(s->GetRefCount(), 1u);
  EXPECT_TRUE(PendingErrors().empty()) << DescribeErrors();
  s->Release();
}

// A storage that goes away without Close (its last reference released, the
// warehouse's end) reads nothing: the nodes still holding its payloads hold
// it too, and they go with their forest.
TEST_F(StorageTest, TheWarehousesEndReadsNoPendingPayload) {
  Storage* s = OpenLazily("end.qrl2", 2);
  FakeIO::calls.clear();
  s->AddRef();  // CloseChain releases the warehouse's reference
  Storage::CloseChain(s);
  EXPECT_FALSE(s->IsOpen());
  EXPECT_EQ(Fetches(), 0u);
  EXPECT_EQ(s->GetRefCount(), 3u);  // the test's and the two nodes'
  ASSERT_TRUE(forest_->Clear(root_));
  EXPECT_EQ(s->GetRefCount(), 1u);
  EXPECT_EQ(Fetches(), 0u);
  EXPECT_TRUE(PendingErrors().empty()) << DescribeErrors();
  s->Release();
}

// A type without a format class (13 and 19 have none) could never be
// saved: Create refuses it before any file is touched.
TEST_F(StorageTest, CreateOfATypeWithoutWriterTouchesNoFile) {
  const std::string existing = PathOf("kept.qrl"), fresh = PathOf("fresh.qrl");
  WriteFile(existing, std::string("old content\0\x01\x02", 14));
  const std::string before = ReadFile(existing);
  for (ULONG type : {13u, 19u}) {
    ASSERT_EQ(Storage::GetFormatMaker(type), nullptr);
    for (const std::string& name : {existing, fresh}) {
      SCOPED_TRACE(::testing::Message() << "type " << type << ", " << name);
      ClearErrors();
      Storage* s = NewStorage();
      EXPECT_FALSE(s->Create(name.c_str(), type));
      const ErrorSeen e = FindError(10236);
      EXPECT_EQ(e.source, "Storvik Storage::Create");
      EXPECT_EQ(e.severity, 2u);
      EXPECT_EQ(PendingErrors().size(), 1u) << DescribeErrors();
      EXPECT_FALSE(s->IsOpen());
      EXPECT_EQ(s->GetFileType(), 0u);
      EXPECT_EQ(ReadFile(existing), before);
      EXPECT_FALSE(FileExists(fresh));
      s->Release();
    }
  }
  ClearErrors();
}

TEST_F(StorageTest, SaveAsToATargetThatCannotBeMadeKeepsTheOpenFile) {
  UseFake(2);
  const std::string name = PathOf("a.nqa"), other = PathOf("b.nqa");
  WriteFile(name, "a");
  WriteFile(other, "keep");
  Storage* s = NewStorage();
  ASSERT_EQ(s->Open(name.c_str(), 2, 0), 2u);
  // A folder that does not exist can hold no new file: the storage must not
  // give up its file for it.
  const std::string noFolder = PathOf("missing/b.nqa");
  const std::pair<const char*, ULONG> cases[] = {{other.c_str(), 10237}, {name.c_str(), 10237}, {"", 10238},
                                                 {nullptr, 10238}, {noFolder.c_str(), 10238}};
  for (const auto& [target, code] : cases) {
    SCOPED_TRACE(target != nullptr ? target : "(null)");
    ClearErrors();
    EXPECT_FALSE(s->SaveAs(target, 0));
    const ErrorSeen e = FindError(code);
    EXPECT_EQ(e.source, "Storvik Storage::SaveAs");
    EXPECT_EQ(e.severity, 2u);
    ASSERT_EQ(e.strings.size(), 1u);
    EXPECT_EQ(e.strings[0], target != nullptr ? std::string(target) : std::string());
    // Nothing was written and the storage is still bound to its file.
    EXPECT_EQ(ReadFile(other), "keep");
    EXPECT_TRUE(s->IsOpen());
    EXPECT_STREQ(s->GetFileName(), name.c_str());
    EXPECT_EQ(s->GetFileType(), 2u);
  }
  ClearErrors();
  FakeIO::calls.clear();
  EXPECT_TRUE(s->Save(0));
  EXPECT_EQ(ReadFile(name), "saved");
  s->Release();
}

TEST_F(StorageTest, ReopenFromWithinLoadReadsTheFileAgain) {
  UseFake(2);
  FakeIO::behaviour[2].reopenOnce = true;
  const std::string name = PathOf("r.nqa");
  WriteFile(name, "x");
  Storage* s = NewStorage();
  EXPECT_EQ(s->Open(name.c_str(), 2, 1), 2u);
  const std::vector<std::pair<ULONG, ULONG>> expected = {{2, 1}, {2, 0x101}};
  EXPECT_EQ(Loads(), expected);
  EXPECT_STREQ(s->GetFileName(), name.c_str());
  EXPECT_TRUE(s->IsOpen());
  EXPECT_EQ(FakeIO::instances, 1u);
  s->Release();
}

TEST_F(StorageTest, ChangesBelowTheRootMarkTheStorageModified) {
  UseFake(2);
  const std::string name = PathOf("m.nqa");
  WriteFile(name, "x");
  Storage* s = NewStorage();
  ASSERT_EQ(s->Open(name.c_str(), 2, 0), 2u);
  ASSERT_TRUE(forest_->NotifyOnChange(s, root_));
  EXPECT_FALSE(s->IsModified());
  forest_->AddChild(root_, 0);
  EXPECT_TRUE(s->IsModified());
  ASSERT_TRUE(forest_->UnNotifyOnChange(s, root_));
  s->Release();
}

TEST_F(StorageTest, InterfacesAndReferences) {
  Storage* s = NewStorage();
  void* p = nullptr;
  EXPECT_EQ(s->QueryInterface(IID_ICallback, &p), S_OK);
  EXPECT_EQ(p, static_cast<ICallback*>(s));
  EXPECT_EQ(s->QueryInterface(IID_IUnknown, &p), S_OK);
  EXPECT_EQ(s->GetRefCount(), 3u);
  p = s;
  EXPECT_EQ(s->QueryInterface(IID_IShareData, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  s->Release();
  s->Release();
  EXPECT_EQ(s->DataChanged(0), S_OK);
  EXPECT_TRUE(s->IsModified());

  // The identifier lives with the object and goes stale with it.
  const EXTERN_DATA_STORAGE_ID id = s->Id();
  EXPECT_NE(id, 0u);
  EXPECT_EQ(Storage::FromId(id), s);
  EXPECT_EQ(Storage::FromId(0), nullptr);
  EXPECT_EQ(Storage::FromId(root_), nullptr);  // a node identifier is no storage
  s->Release();
  EXPECT_EQ(Storage::FromId(id), nullptr);
}

TEST_F(StorageTest, ConstructionWithoutForestOrRootShowsBoth) {
  // The record carries the forest as a pointer and the root as an unsigned
  // value, which the message text shows with %p and %u.
  const std::pair<Forest*, EXTERN_DATA_WAREHOUSE_ID> cases[] = {{nullptr, root_}, {forest_, 0}, {nullptr, 0}};
  for (const auto& [forest, root] : cases) {
    ClearErrors();
    auto* s = new Storage(forest, root, types_);
    s->AddRef();
    const std::vector<ErrorSeen> errors = PendingErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, 10232u);
    EXPECT_EQ(errors[0].severity, 2u);
    EXPECT_EQ(errors[0].source, "Storvik Storage::Init");
    EXPECT_EQ(errors[0].types, "pu");
    EXPECT_EQ(errors[0].words,
              (std::vector<unsigned long long>{reinterpret_cast<uintptr_t>(forest), static_cast<ULONG>(root)}));
    s->Release();
  }
}

TEST_F(StorageTest, TheChainLinksAndUnlinksAndClosesEverything) {
  UseFake(2);
  Storage* a = NewStorage();
  auto* b = new Storage(a, root_, types_);
  b->AddRef();
  auto* c = new Storage(b, root_, types_);
  c->AddRef();
  EXPECT_EQ(b->GetForest(), forest_);
  EXPECT_EQ(a->Next(), b);
  EXPECT_EQ(b->Next(), c);
  EXPECT_EQ(c->Previous(), b);
  EXPECT_TRUE(a->IsInChain(c));
  EXPECT_TRUE(b->IsInChain(b));
  EXPECT_FALSE(b->IsInChain(a));

  // A storage that goes away leaves its neighbours joined.
  b->Release();
  EXPECT_EQ(a->Next(), c);
  EXPECT_EQ(c->Previous(), a);

  const std::string name = PathOf("c.nqa");
  WriteFile(name, "x");
  ASSERT_EQ(c->Open(name.c_str(), 2, 0), 2u);
  const EXTERN_DATA_STORAGE_ID ida = a->Id(), idc = c->Id();
  Storage::CloseChain(a);
  EXPECT_EQ(Storage::FromId(ida), nullptr);
  EXPECT_EQ(Storage::FromId(idc), nullptr);
  EXPECT_EQ(FakeIO::instances, 0u);
  EXPECT_TRUE(PendingErrors().empty());
}

TEST_F(StorageTest, ReleasingAnOpenStorageClosesIt) {
  UseFake(2);
  const std::string name = PathOf("o.nqa");
  WriteFile(name, "x");
  Storage* s = NewStorage();
  ASSERT_EQ(s->Open(name.c_str(), 2, 0), 2u);
  const ULONG before = PlatHandleCount(kStorageHandleKind);
  s->Release();
  EXPECT_EQ(PlatHandleCount(kStorageHandleKind), before - 1);
  EXPECT_EQ(FakeIO::instances, 0u);
  EXPECT_TRUE(PendingErrors().empty());
}

namespace {

constexpr DWORD kCompoundMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
using StreamList = std::vector<std::pair<std::u16string, std::string>>;

// Compound-file names of the test folder (plain ASCII paths).
std::u16string Wide(const std::string& path) { return std::u16string(path.begin(), path.end()); }

// A compound file with one stream per (name, contents).
void WriteCompound(const std::string& path, const StreamList& streams) {
  std::filesystem::remove(path);
  IStorage* storage = nullptr;
  ASSERT_EQ(StgCreateDocfile(Wide(path).c_str(), kCompoundMode, 0, &storage), S_OK);
  for (const auto& [name, contents] : streams) {
    IStream* stream = nullptr;
    ASSERT_EQ(storage->CreateStream(name.c_str(), kCompoundMode, 0, 0, &stream), S_OK);
    ULONG written = 0;
    EXPECT_EQ(stream->Write(contents.data(), static_cast<ULONG>(contents.size()), &written), S_OK);
    stream->Release();
  }
  EXPECT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
  storage->Release();
}

std::string ReadStream(IStream* stream) {
  LARGE_INTEGER start{};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  char buffer[64] = {};
  ULONG read = 0;
  stream->Read(buffer, sizeof buffer, &read);
  return std::string(buffer, read);
}

// Whether the test itself can take the file with exclusive access.
HRESULT TakeExclusively(const std::string& path, IStorage** storage) {
  return StgOpenStorage(Wide(path).c_str(), nullptr, kCompoundMode, nullptr, 0, storage);
}

class CompoundStorageTest : public StorageTest {
 protected:
  // A storage bound to the compound file through its "Workbook" stream.
  Storage* OpenCompound(const std::string& name) {
    IStorage* file = nullptr;
    IStream* stream = nullptr;
    EXPECT_EQ(TakeExclusively(name, &file), S_OK);
    if (file == nullptr) return nullptr;
    EXPECT_EQ(file->OpenStream(u"Workbook", nullptr, kCompoundMode, 0, &stream), S_OK);
    Storage* s = NewStorage();
    s->AttachCompound(file, stream);
    if (stream != nullptr) stream->Release();
    file->Release();
    return s;
  }
};

}  // namespace

TEST_F(CompoundStorageTest, OpenSuspendAndResumeWithTheWorkbookStream) {
  UseFake(3);
  struct Case {
    const char* file;
    StreamList streams;
    const char* reopened;  // contents of the stream that Resume opens
  };
  const Case cases[] = {
      {"both.xls", {{u"Workbook", "W"}, {u"Book", "B"}}, "B"},  // "Book" comes first
      {"workbook.xls", {{u"Workbook", "W"}}, "W"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string name = PathOf(c.file);
    WriteCompound(name, c.streams);
    Storage* s = OpenCompound(name);
    ASSERT_NE(s, nullptr);
    // Open binds the name to the attached file and opens no C stream.
    ASSERT_EQ(s->Open(name.c_str(), 3, 0), 3u);
    EXPECT_EQ(s->GetStream(), nullptr);
    ASSERT_NE(s->GetCompoundStream(), nullptr);
    EXPECT_EQ(ReadStream(s->GetCompoundStream()), "W");
    EXPECT_STREQ(s->GetFileName(), name.c_str());
    // A second Open is refused as for any open file.
    EXPECT_EQ(s->Open(name.c_str(), 3, 0), 0u);
    EXPECT_TRUE(HasError(10235, "Storvik Storage::Open"));
    ClearErrors();

    ASSERT_TRUE(s->Suspend());
    EXPECT_TRUE(s->IsSuspended());
    EXPECT_EQ(s->GetCompoundStorage(), nullptr);
    EXPECT_EQ(s->GetCompoundStream(), nullptr);
    // Meanwhile the file is free for an outside user; while that one holds
    // it, Resume reports the lock and stays suspended.
    IStorage* outside = nullptr;
    ASSERT_EQ(TakeExclusively(name, &outside), S_OK);
    EXPECT_FALSE(s->Resume());
    const ErrorSeen locked = FindError(10043);
    EXPECT_EQ(locked.source, "Storvik Storage::Resume");
    EXPECT_EQ(locked.severity, 2u);
    EXPECT_EQ(locked.strings, std::vector<std::string>{name});
    EXPECT_TRUE(s->IsSuspended());
    outside->Release();
    ClearErrors();

    ASSERT_TRUE(s->Resume());
    EXPECT_FALSE(s->IsSuspended());
    EXPECT_EQ(s->GetStream(), nullptr);
    ASSERT_NE(s->GetCompoundStream(), nullptr);
    EXPECT_EQ(ReadStream(s->GetCompoundStream()), c.reopened);
    // Close lets go of the file.
    EXPECT_TRUE(s->Close());
    EXPECT_FALSE(s->IsOpen());
    ASSERT_EQ(TakeExclusively(name, &outside), S_OK);
    outside->Release();
    EXPECT_TRUE(PendingErrors().empty());
    s->Release();
  }
}

TEST_F(CompoundStorageTest, ResumeRefusesAFileThatIsNoLongerAWorkbook) {
  UseFake(3);
  const std::string name = PathOf("book.xls");
  // Replacements of the suspended file: plain bytes, and a compound file
  // without a workbook stream.
  const std::function<void()> replacements[] = {
      [&] { WriteFile(name, "plain text, no compound file"); },
      [&] { WriteCompound(name, {{u"Other", "x"}}); },
  };
  for (const auto& replace : replacements) {
    WriteCompound(name, {{u"Workbook", "W"}});
    Storage* s = OpenCompound(name);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->Open(name.c_str(), 3, 0), 3u);
    ASSERT_TRUE(s->Suspend());
    replace();
    EXPECT_FALSE(s->Resume());
    const ErrorSeen e = FindError(10239);
    EXPECT_EQ(e.source, "Storvik Storage::Resume");
    EXPECT_EQ(e.strings, std::vector<std::string>{name});
    ClearErrors();
    // A suspended storage still closes cleanly.
    EXPECT_TRUE(s->Close());
    EXPECT_TRUE(PendingErrors().empty());
    s->Release();
  }
}
