// The native project file: header checks, what a save writes (checked with
// an independent reader of the bytes), full and lazy loads, record
// recreation by type code, space reuse, and saves that never damage the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "foundation/RecordMakers.h"
#include "foundation/StreamProxy.h"
#include "foundation/TagRef.h"
#include "tests/warehouse/support/FileTest.h"
#include "tests/support/NativeFileParser.h"
#include "warehouse/StampedRecord.h"
#include "warehouse/formats/BlockIndex.h"
#include "warehouse/formats/NativeIO.h"
#include "warehouse/formats/TagRefTable.h"

using namespace whtest;

namespace {

constexpr ULONG kNative = 1;
// Load failures that have no code of their own; the source text names the step that failed.
constexpr ULONG kErrLoad = 10240;
// Save failures; again the source tells the step, such as Write, Reserve or register.
constexpr ULONG kErrSave = 10241;
constexpr ULONG kErrCutShort = 10255;  // the file ends before the records it lists
constexpr ULONG kErrVersion = 10295;   // a file version this system does not read, naming the file
constexpr ULONG kErrHeaderDamaged = 10297;  // a header field out of order, naming the file and its byte
constexpr ULONG kErrProgram = 10175;
// A stored type code that no record can be made for.
constexpr ULONG kErrRecordType = 10320;
// An entry whose block chain is longer than its parts or leaves the data area.
constexpr ULONG kErrEntryBlocks = 10316;
constexpr ULONG kErrRecordPart = 10321;
constexpr ULONG kErrRecordChild = 10322;

// A record of a code no class uses, for failures inside parts.
constexpr ULONG kProbeType = 0x7E20;
bool g_probeOverrun = false;        // ReadPart reads 4 bytes more than it wrote
bool g_probeFailWrite = false;      // WritePart fails
bool g_probeWriteBeyond = false;    // WritePart writes 4 bytes more than its part size
bool g_probeNoParts = false;        // the record has no parts
bool g_probeFailFinalize = false;   // FinalizeRead fails
int g_probeCrashAt = 0;             // the process ends abruptly in this WritePart call (1 = the first)
int g_probeWrites = 0;              // WritePart calls so far

// A record with a single part of 8 bytes: 4 written by the base and 4 for m_uWord. Its hooks
// capture nothing and read the g_probe globals, so a test steers the records that the loader makes
// as well as its own.
struct ProbeRecord : TagRef {
  ULONG m_uWord = 0;
  ProbeRecord() {
    m_uType = kProbeType;
    m_pGetPartCount = [](TagRef*) -> ULONG { return g_probeNoParts ? 0 : 1; };
    m_pGetPartSize = [](TagRef*, ULONG part) -> ULONG { return part == 0 ? 8 : 0; };
    m_pFinalizeRead = [](TagRef*) { return !g_probeFailFinalize; };
    m_pWritePart = [](TagRef* self, ULONG part, StreamProxy* proxy) -> bool {
      // Calls are counted only while a crash is armed, because the first test cuts the expression
      // short. Exit code 3 is the one the cut-off test waits for, and _Exit runs neither
      // destructors nor exit handlers, so the save gets no chance to tidy up.
      if (g_probeCrashAt != 0 && ++g_probeWrites == g_probeCrashAt) std::_Exit(3);  // no clean-up at all
      if (g_probeFailWrite || part != 0) return false;
      // With g_probeWriteBeyond set, 12 bytes go into a part announced as 8.
      return BaseWritePart(self, 0, proxy) && proxy->WriteU32(static_cast<ProbeRecord*>(self)->m_uWord) &&
             (!g_probeWriteBeyond || proxy->WriteU32(0));
    };
    m_pReadPart = [](TagRef* self, ULONG part, ULONG available, StreamProxy* proxy) -> bool {
      if (part != 0 || !BaseReadPart(self, 0, available, proxy)) return false;
      ULONG extra = 0;
      // With g_probeOverrun set, 12 bytes are read from a block of 8. The read itself can succeed
      // when the file goes on behind the block, so it is the loader that has to notice.
      return proxy->ReadU32(&static_cast<ProbeRecord*>(self)->m_uWord) && (!g_probeOverrun || proxy->ReadU32(&extra));
    };
  }
};
TagRef* MakeProbe(ULONG) { return new ProbeRecord; }

// Builds an array that nobody has tagged yet. It passes to the node given it through SetData; one
// that is refused by a setter stays with the caller, who frees it with DeleteIfUntagged.
NVectorFloat* Floats(std::initializer_list<float> values) {
  auto* v = new NVectorFloat(1, static_cast<ULONG>(values.size()));
  ULONG i = 0;
  for (float f : values) v->Set(f, i++);
  return v;
}

class NativeIOTest : public whtest::FileTest {
 protected:
  // The probe switches and the maker are global, so they are reset here, where a test that an
  // ASSERT ended early passes too.
  void TearDown() override {
    SetRecordMaker(kProbeType, nullptr);
    g_probeOverrun = g_probeFailWrite = g_probeWriteBeyond = g_probeNoParts = g_probeFailFinalize = false;
    g_probeCrashAt = g_probeWrites = 0;
    FileTest::TearDown();
  }

  // A child of `parent` with a label, an optional name and payload (the
  // node takes its own tag; the maker's reference is dropped).
  EXTERN_DATA_WAREHOUSE_ID Add(EXTERN_DATA_WAREHOUSE_ID parent, LONG label, const char* name = nullptr,
                               TagRef* payload = nullptr, LONG flags = 0) {
    // Flag 1 marks a node as transient, which a save leaves out below its root; the checks are
    // EXPECTs because the function returns a value.
    const EXTERN_DATA_WAREHOUSE_ID node = forest_->AddChild(parent, flags);
    EXPECT_TRUE(forest_->LabelData(node, label));
    if (name != nullptr) {
      EXPECT_TRUE(forest_->Name(node, name));
    }
    if (payload != nullptr) {
      EXPECT_TRUE(forest_->SetData(node, payload));
    }
    return node;
  }

  // Saves the tree below a new root built by `build` into `file`.
  template <class Build>
  Storage* SaveNew(const std::string& file, Build build, EXTERN_DATA_WAREHOUSE_ID* rootOut = nullptr) {
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    // The tree is built before the file is created, and the storage comes back still open. Callers
    // drop it when the file is to be opened afresh, or keep it to save again.
    Storage* storage = NewStorage(&root);
    build(root);
    EXPECT_TRUE(storage->Create(PathOf(file).c_str(), kNative));
    EXPECT_TRUE(storage->Save(0)) << DescribeErrors();
    if (rootOut != nullptr) *rootOut = root;
    return storage;
  }

  // Opens a file on a new root.
  Storage* OpenNew(const std::string& file, ULONG flags, EXTERN_DATA_WAREHOUSE_ID* rootOut, ULONG* typeOut = nullptr) {
    // Flags 0 reads the payloads during the open; flag 4 leaves them in the file until GetData
    // asks. A refused file gives type 0, but the storage comes back all the same and has to be
    // dropped like any other.
    Storage* storage = NewStorage(rootOut);
    const ULONG type = storage->Open(PathOf(file).c_str(), kNative, flags);
    if (typeOut != nullptr) *typeOut = type;
    return storage;
  }

  // Opens a file on a new root and expects a full native load; the root.
  EXTERN_DATA_WAREHOUSE_ID ExpectLoads(const std::string& file) {
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    ULONG type = 0;
    // The storage stays open until the fixture ends, so the nodes below the returned root can
    // still read their payloads.
    OpenNew(file, 0, &root, &type);
    EXPECT_EQ(type, kNative) << DescribeErrors();
    return root;
  }

  // Writes `bytes` as a file, opens it on a new root and expects the load to
  // fail with `code` from `source` (any error when `source` is null); the
  // root and its storage go afterwards.
  void ExpectRefused(const std::string& bytes, ULONG code, const char* source) {
    WriteFile(PathOf("refused.qrl2"), bytes);
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    // Starting from 99 shows that the 0 expected below was really set by the open.
    ULONG type = 99;
    Storage* s = OpenNew("refused.qrl2", 0, &root, &type);
    EXPECT_EQ(type, 0u);
    if (source != nullptr) {
      EXPECT_TRUE(HasError(code, source)) << DescribeErrors();
    } else {
      EXPECT_TRUE(whtest::HasAnyError());
    }
    ClearErrors();
    Drop(s);
    // One test comes here once per byte of a file, so the root is removed each time and the forest
    // does not grow.
    forest_->Remove(root);
  }

  std::vector<EXTERN_DATA_WAREHOUSE_ID> Children(EXTERN_DATA_WAREHOUSE_ID node) {
    std::vector<EXTERN_DATA_WAREHOUSE_ID> out;
    // Goes from the youngest child to the oldest. A load reverses the order of the saved children,
    // so after one load index 0 is the child that was added first before the save.
    for (EXTERN_DATA_WAREHOUSE_ID c = forest_->LastChild(node); c != 0; c = forest_->NextSibling(c)) out.push_back(c);
    return out;
  }
  std::string NameOf(EXTERN_DATA_WAREHOUSE_ID node) {
    char buffer[256] = {};
    // A null from GetName turns into a question mark, so a comparison fails and nothing reads a
    // null text.
    return forest_->GetName(node, sizeof buffer, buffer) != nullptr ? buffer : "?";
  }
};

// ---- header checks --------------------------------------------------------------

std::string Header(uint32_t marker, uint32_t version, uint32_t entries, uint32_t nodes, uint64_t a, uint64_t b,
                   uint64_t c) {
  // Forty bytes: four 32-bit fields at 0, 4, 8 and 12, then three 64-bit offsets at 16, 24 and 32.
  // In a saved file a is where the block index starts, b the tag-reference table and c the TOC, so
  // a valid header has 40 <= a <= b <= c.
  std::string h(40, '\0');
  std::memcpy(&h[0], &marker, 4);
  std::memcpy(&h[4], &version, 4);
  std::memcpy(&h[8], &entries, 4);
  std::memcpy(&h[12], &nodes, 4);
  std::memcpy(&h[16], &a, 8);
  std::memcpy(&h[24], &b, 8);
  std::memcpy(&h[32], &c, 8);
  return h;
}

// One damaged header and the error it has to give; code and source are both compared, so a refusal
// for the wrong reason fails.
struct HeaderCase {
  const char* what;
  std::string bytes;
  ULONG code;
  const char* source;
};

TEST_F(NativeIOTest, RefusesBadHeaders) {
  const uint32_t m = NativeIO::kFileMarker;
  // A file needs 43 bytes to pass the size check, hence the three letters behind the 40 header
  // bytes. Shorter ones count as cut short when the four marker bytes are there and are refused
  // with 10244 when they are not. Offset 44 points past the end of 43 bytes, so that case is cut
  // short rather than out of order.
  const HeaderCase cases[] = {
      {"42 bytes", std::string(42, '\0'), 10244, "Storvik NativeIO::LoadHeader {file size}"},
      {"43 bytes, node count 0", Header(m, 1, 0, 0, 40, 40, 40) + "abc", kErrHeaderDamaged, "Storvik NativeIO::LoadHeader"},
      {"wrong marker", Header(0x12345678, 1, 0, 1, 40, 40, 40) + "abc", 10244, "Storvik NativeIO::LoadHeader {file marker}"},
      {"version 2", Header(m, 2, 0, 1, 40, 40, 40) + "abc", kErrVersion, "Storvik NativeIO::LoadHeader"},
      {"A above B", Header(m, 1, 0, 1, 41, 40, 42) + "abc", kErrHeaderDamaged, "Storvik NativeIO::LoadHeader"},
      {"B above C", Header(m, 1, 0, 1, 40, 42, 41) + "abc", kErrHeaderDamaged, "Storvik NativeIO::LoadHeader"},
      {"C beyond the file", Header(m, 1, 0, 1, 40, 40, 44) + "abc", kErrCutShort, "Storvik NativeIO::LoadHeader"},
      {"the marker and 38 bytes", Header(m, 1, 0, 1, 40, 40, 40).substr(0, 42), kErrCutShort,
       "Storvik NativeIO::LoadHeader {file size}"},
      {"the marker alone", Header(m, 1, 0, 1, 40, 40, 40).substr(0, 4), kErrCutShort,
       "Storvik NativeIO::LoadHeader {file size}"},
      {"3 bytes of the marker", Header(m, 1, 0, 1, 40, 40, 40).substr(0, 3), 10244,
       "Storvik NativeIO::LoadHeader {file size}"},
      {"A inside the header", Header(m, 1, 0, 1, 8, 40, 40) + "abc", kErrHeaderDamaged, "Storvik NativeIO::LoadHeader"},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRefused(c.bytes, c.code, c.source);
  }
}

TEST_F(NativeIOTest, VersionZeroIsAccepted) {
  Drop(SaveNew("v.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID root) { Add(root, edttDATASET, "d"); }));
  std::string bytes = ReadFile(PathOf("v.qrl2"));
  // The version is a 32-bit number at offset 4 with its lowest byte first, and a save writes 1, so
  // clearing this byte makes it 0.
  bytes[4] = 0;
  WriteFile(PathOf("v.qrl2"), bytes);
  const EXTERN_DATA_WAREHOUSE_ID root = ExpectLoads("v.qrl2");
  EXPECT_EQ(forest_->ChildCount(root), 1);
}

// ---- what a save writes ---------------------------------------------------------

TEST_F(NativeIOTest, EmptyRootWritesOneTocRecordAndAnEmptyTable) {
  Storage* s = SaveNew("empty.qrl2", [](EXTERN_DATA_WAREHOUSE_ID) {});
  const nativefile::Parsed p = nativefile::Parse(ReadFile(PathOf("empty.qrl2")));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.marker, NativeIO::kFileMarker);
  EXPECT_EQ(p.version, 1u);
  // The root alone counts as a node; without payloads there are no entries.
  EXPECT_EQ(p.nodeCount, 1u);
  EXPECT_EQ(p.entryCount, 0u);
  EXPECT_EQ(p.handedOut, 0u);
  ASSERT_EQ(p.toc.size(), 1u);
  // All ones stand for no parent, and key 0 for no payload.
  EXPECT_EQ(p.toc[0].parent, 0xFFFFFFFFu);
  EXPECT_EQ(p.toc[0].key, 0u);
  // A new block index: 16 records, the end hole at 40, unused list from 1.
  EXPECT_EQ(p.a, 40u);
  ASSERT_EQ(p.blocks.size(), 16u);
  EXPECT_EQ(p.blocks[0].offset, 40u);
  // A size of all ones marks the hole that runs on from the end of the data, and a link of all
  // ones ends a list.
  EXPECT_EQ(p.blocks[0].size, 0xFFFFFFFFu);
  EXPECT_EQ(p.blocks[0].link, 0xFFFFFFFFu);
  EXPECT_EQ(p.holeHead, 0u);
  EXPECT_EQ(p.unusedHead, 1u);
  // Records 1 to 15 hang together as the unused list: 1 links to 2, and so on up to 15, which ends
  // it.
  for (uint32_t i = 1; i < 16; ++i) EXPECT_EQ(p.blocks[i].link, i < 15 ? i + 1 : 0xFFFFFFFFu);
  // The index is 16 bytes and then 16 records of 16 bytes, so b is 40 + 16 + 256 = 312; an empty
  // table takes 8 bytes and c is 320.
  EXPECT_EQ(p.b, p.a + 16 + 16 * 16);
  EXPECT_EQ(p.c, p.b + 8);
  Drop(s);

  // Loaded (a table of no entries) and saved again with a payload added.
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ULONG type = 0;
  Storage* again = OpenNew("empty.qrl2", 0, &root, &type);
  ASSERT_EQ(type, kNative) << DescribeErrors();
  Add(root, edttDATASET, "d", Floats({1, 2, 3}));
  ASSERT_TRUE(again->Save(0)) << DescribeErrors();
  Drop(again);
  EXTERN_DATA_WAREHOUSE_ID root2 = 0;
  OpenNew("empty.qrl2", 0, &root2, &type);
  ASSERT_EQ(type, kNative) << DescribeErrors();
  auto* data = static_cast<NVectorFloat*>(forest_->GetData(forest_->LastChild(root2)));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->Get(2), 3.0f);
}

TEST_F(NativeIOTest, TransientRootIsStillWrittenAndLoads) {
  Drop(SaveNew("t.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID root) {
    // The transient flag on the saved root itself leaves nothing out: it is stored, and the child
    // below is kept.
    forest_->SetFlags(root, 1);
    Add(root, edttDATASET, "kept");
  }));
  const nativefile::Parsed p = nativefile::Parse(ReadFile(PathOf("t.qrl2")));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.nodeCount, 2u);
  EXPECT_EQ(p.toc[0].flags, 1u);
  const EXTERN_DATA_WAREHOUSE_ID root = ExpectLoads("t.qrl2");
  EXPECT_EQ(forest_->GetFlags(root), 1);
  EXPECT_EQ(NameOf(forest_->LastChild(root)), "kept");
}

TEST_F(NativeIOTest, TransientNodesAreLeftOutWithTheirSubtrees) {
  Drop(SaveNew("tr.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID root) {
    Add(root, edttDATASET, "a");
    const EXTERN_DATA_WAREHOUSE_ID gone = Add(root, edttRESULT, "gone", Floats({1}), 1);
    // This node carries no flag of its own and is left out only because its parent is. Both
    // payloads lie in that branch, so three nodes remain and the entry table is empty.
    Add(gone, edttRESULT, "below", Floats({2}));
    Add(root, edttDATASET, "b");
  }));
  const nativefile::Parsed p = nativefile::Parse(ReadFile(PathOf("tr.qrl2")));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.nodeCount, 3u);
  EXPECT_EQ(p.entryCount, 0u);
  for (const auto& r : p.toc) EXPECT_TRUE(r.name != "gone" && r.name != "below");
}

TEST_F(NativeIOTest, TocRecordsInPreOrderYoungestFirstWithNamesAndIndices) {
  Drop(SaveNew("toc.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID root) {
    const EXTERN_DATA_WAREHOUSE_ID a = Add(root, edttDATASET, "a");
    Add(a, edttXVAR_DATA, "a1");
    forest_->IndexData(Add(a, edttYVAR_DATA), 7);
    Add(root, edttMODEL, "b");
  }));
  const nativefile::Parsed p = nativefile::Parse(ReadFile(PathOf("toc.qrl2")));
  ASSERT_TRUE(p.ok);
  // The parent field is the position of the parent's own record. With the order root 0, b 1, a 2,
  // y 3, a1 4, the record of y names 2, and a parent comes before its children.
  ASSERT_EQ(p.toc.size(), 5u);
  // root, b, a, (unnamed y), a1
  EXPECT_EQ(p.toc[1].name, "b");
  EXPECT_EQ(p.toc[1].parent, 0u);
  EXPECT_EQ(p.toc[2].name, "a");
  EXPECT_FALSE(p.toc[3].named);
  EXPECT_EQ(p.toc[3].parent, 2u);
  EXPECT_EQ(static_cast<LONG>(p.toc[3].index), 7);
  EXPECT_EQ(p.toc[3].label, static_cast<uint32_t>(edttYVAR_DATA));
  EXPECT_EQ(p.toc[4].name, "a1");
  EXPECT_EQ(static_cast<LONG>(p.toc[4].index), EXTERN_DATA_NO_INDEX);
}

TEST_F(NativeIOTest, ChildrenComeBackInReverseOrder) {
  // The save writes third, second, first; the load adds them in that order, so the one added last,
  // first, becomes the youngest.
  Drop(SaveNew("order.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID root) {
    Add(root, edttDATASET, "first");
    Add(root, edttDATASET, "second");
    Add(root, edttDATASET, "third");
  }));
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  OpenNew("order.qrl2", 0, &root);
  std::vector<std::string> names;
  for (auto c : Children(root)) names.push_back(NameOf(c));
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "third"}));  // youngest first
}

TEST_F(NativeIOTest, SharedObjectIsWrittenOnceAndComesBackShared) {
  auto* record = new StampedRecord1025;
  record->m_uField0 = 77;
  Drop(SaveNew("shared.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID root) {
    // Both nodes get the same object, so both TOC records must carry one key and its entry counts
    // 2 references.
    Add(root, edttRESULT, "one", record);
    Add(root, edttRESULT, "two", record);
  }));
  const nativefile::Parsed p = nativefile::Parse(ReadFile(PathOf("shared.qrl2")));
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.entryCount, 2u);  // the record and its stamp
  const nativefile::Entry* rec = p.EntryOfKey(p.toc[1].key);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(p.toc[1].key, p.toc[2].key);
  EXPECT_EQ(rec->type, 1025u);
  EXPECT_EQ(rec->refs, 2u);
  // The stamp, a child of the shared record, is counted once.
  for (const auto& e : p.entries) {
    // Type 37 is the stamp. It hangs on the record and not on the nodes, so it stays at one
    // reference although the record has two.
    if (e.type == 37) {
      EXPECT_EQ(e.refs, 1u);
    }
  }
  // A full load reads the record during the open and a lazy one on demand; both have to join the
  // two nodes on one object.
  for (ULONG flags : {0u, 4u}) {
    SCOPED_TRACE(flags);
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    ULONG type = 0;
    OpenNew("shared.qrl2", flags, &root, &type);
    ASSERT_EQ(type, kNative) << DescribeErrors();
    auto kids = Children(root);
    ASSERT_EQ(kids.size(), 2u);
    TagRef* a = forest_->GetData(kids[0]);
    TagRef* b = forest_->GetData(kids[1]);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(static_cast<StampedRecord1025*>(a)->m_uField0, 77u);
    EXPECT_NE(static_cast<StampedRecord1025*>(a)->GetStamp(), nullptr);
  }
}

// ---- recreation by type code ------------------------------------------------------

// Rewrites the type code stored for the payload of TOC record `tocIndex`.
void PatchType(const std::string& path, size_t tocIndex, uint32_t type) {
  // The table has 8 bytes in front and then 24 for each entry, with the key at +16 and the type at
  // +20. For entry 1 that is b + 32, so its key lies at b + 48 and its type at b + 52. The file is
  // written back in place, so callers first drop the storage that saved it.
  std::string bytes = ReadFile(path);
  const nativefile::Parsed p = nativefile::Parse(bytes);
  ASSERT_TRUE(p.ok);
  const uint32_t key = p.toc[tocIndex].key;
  for (uint32_t i = 0; i < p.entryCount; ++i) {
    const uint64_t at = p.b + 8 + 24ull * i;
    if (nativefile::U32(bytes, at + 16) == key) std::memcpy(&bytes[at + 20], &type, 4);
  }
  WriteFile(path, bytes);
}

struct CodeCase {
  uint32_t type;
  const char* source;
};

TEST_F(NativeIOTest, UnknownAndUncodedTypeCodesFailTheirPayloadOnly) {
  // Codes 30 and 1028 are known to the loader but not coded, 42 and 1039 fall through to its
  // default; the two groups differ in the source text.
  const CodeCase cases[] = {
      {30, "Storvik NativeIO::ReCreateTagRef [vmxtrType switch not coded]"},
      {1028, "Storvik NativeIO::ReCreateTagRef [vmxtrType switch not coded]"},
      {42, "Storvik NativeIO::ReCreateTagRef [vmxtrType default]"},
      {1039, "Storvik NativeIO::ReCreateTagRef [vmxtrType default]"},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.type);
    Drop(SaveNew("code.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID root) {
      Add(root, edttRESULT, "bad", Floats({1}));
      Add(root, edttRESULT, "good", Floats({2}));
    }));
    PatchType(PathOf("code.qrl2"), 2, c.type);  // "bad" is the older child
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    ULONG type = 0;
    Storage* s = OpenNew("code.qrl2", 0, &root, &type);
    EXPECT_EQ(type, kNative);  // the full load succeeds
    EXPECT_TRUE(HasError(kErrRecordType, c.source)) << DescribeErrors();
    // Cleared so that the errors checked next come from the reads below: the node still has its
    // key, so GetData tries again and reports again.
    ClearErrors();
    auto kids = Children(root);
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(forest_->GetData(kids[0]), nullptr);  // "bad", the youngest after the load
    EXPECT_NE(forest_->GetData(kids[1]), nullptr);
    // The reader's reason stands alone: no bare storage error on top of it.
    EXPECT_TRUE(HasError(kErrRecordType, c.source)) << DescribeErrors();
    EXPECT_FALSE(HasError(10243, "Storvik Forest::GetData")) << DescribeErrors();
    ClearErrors();
    Drop(s);
    // Each round starts without the file, as a first save would.
    std::remove(PathOf("code.qrl2").c_str());
  }
}

TEST_F(NativeIOTest, AFailedPayloadIsTriedAgainOnTheNextRead) {
  SetRecordMaker(kProbeType, &MakeProbe);
  auto* probe = new ProbeRecord;
  probe->m_uWord = 4711;
  Drop(SaveNew("retry.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID root) { Add(root, edttRESULT, "p", probe); }));
  // Without a maker the open still succeeds but the payload fails. The node keeps its key, so the
  // same GetData works once the maker is back.
  SetRecordMaker(kProbeType, nullptr);
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ULONG type = 0;
  OpenNew("retry.qrl2", 0, &root, &type);
  ASSERT_EQ(type, kNative);
  const EXTERN_DATA_WAREHOUSE_ID node = forest_->LastChild(root);
  EXPECT_EQ(forest_->GetData(node), nullptr);
  ClearErrors();
  SetRecordMaker(kProbeType, &MakeProbe);
  auto* again = static_cast<ProbeRecord*>(forest_->GetData(node));
  ASSERT_NE(again, nullptr) << DescribeErrors();
  EXPECT_EQ(again->m_uWord, 4711u);
}

// A record class of a layer above the warehouse (as models/ and the later
// layers have) joins the loader through a table of its own; nothing in the
// warehouse names it.
TEST_F(NativeIOTest, ARecordKindRegisteredOutsideTheWarehouseIsMadeByTheLoader) {
  const RecordKind kOutsideRecords[] = {{kProbeType, kProbeType, &MakeRecordOf<ProbeRecord>}};
  ASSERT_TRUE(RegisterRecordKinds(kOutsideRecords));
  EXPECT_FALSE(RegisterRecordKinds(kOutsideRecords));  // a code belongs to one table
  auto* probe = new ProbeRecord;
  probe->m_uWord = 0x5EED;
  Drop(SaveNew("outside.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID root) { Add(root, edttRESULT, "p", probe); }));
  const EXTERN_DATA_WAREHOUSE_ID root = ExpectLoads("outside.qrl2");
  auto* again = static_cast<ProbeRecord*>(forest_->GetData(forest_->LastChild(root)));
  ASSERT_NE(again, nullptr) << DescribeErrors();
  // The saved probe is still on its own node, so a different address shows that the loader made a
  // new record.
  EXPECT_NE(again, probe);
  EXPECT_EQ(again->GetType(), kProbeType);
  EXPECT_EQ(again->m_uWord, 0x5EEDu);
}

TEST_F(NativeIOTest, APartReadingBeyondItsBlockIsAnOverrun) {
  SetRecordMaker(kProbeType, &MakeProbe);
  Drop(SaveNew("over.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID root) {
    Add(root, edttRESULT, "p", new ProbeRecord);
    Add(root, edttRESULT, "q", Floats({5}));  // bytes follow the probe's block
  }));
  // Set after the save, since it affects reading only. The lazy open below then leaves the failure
  // to GetData, where the probe takes 12 bytes out of an 8-byte block.
  g_probeOverrun = true;
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ULONG type = 0;
  OpenNew("over.qrl2", 4, &root, &type);
  ASSERT_EQ(type, kNative);
  EXPECT_EQ(forest_->GetData(Children(root)[0]), nullptr);
  EXPECT_TRUE(HasError(kErrRecordPart, "Storvik NativeIO::ReCreateTagRef [buffer overrun]")) << DescribeErrors();
}

TEST_F(NativeIOTest, PayloadRecordsWithChildrenRoundTrip) {
  // The 1 given here comes back as flag B.
  auto* rec = new StampedRecord1034(1);
  auto* third = new NStringChar(1, 2);
  third->Set("alpha", 0);
  third->Set("beta gamma", 1);
  ASSERT_TRUE(rec->SetThirdChild(third));
  auto* names = new NStringChar(1, 1);
  names->Set("n", 0);
  ASSERT_TRUE(rec->SetStrings(names));
  rec->m_lField2 = -5;
  rec->SetValue(0.25f);
  rec->SetExtraWord(9);
  // The record already has its stamp as a child, so the text set on it shows whether that child is
  // stored too.
  OriginStamp* stamp = rec->GetStamp();
  ASSERT_TRUE(stamp->SetHostString1("suite"));
  Drop(SaveNew("rec.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID root) { Add(root, edttRESULT, "r", rec); }));
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ULONG type = 0;
  // Flag 4 puts the whole recreation, children and all, into the GetData call.
  OpenNew("rec.qrl2", 4, &root, &type);
  ASSERT_EQ(type, kNative) << DescribeErrors();
  auto* back = static_cast<StampedRecord1034*>(forest_->GetData(forest_->LastChild(root)));
  ASSERT_NE(back, nullptr) << DescribeErrors();
  EXPECT_EQ(back->GetType(), 1034u);
  EXPECT_EQ(back->GetVersion(), 8u);
  EXPECT_EQ(back->GetFlagB(), 1);
  EXPECT_EQ(back->m_lField2, -5);
  EXPECT_EQ(back->GetValue(), 0.25f);
  EXPECT_EQ(back->GetExtraWord(), 9u);
  auto* t = static_cast<NStringChar*>(back->GetThirdChild());
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(*t->Ref(1), "beta gamma");
  ASSERT_NE(back->GetStrings(), nullptr);
  EXPECT_STREQ(*back->GetStrings()->Ref(0), "n");
  char host[32] = {};
  ASSERT_NE(back->GetStamp(), nullptr);
  back->GetStamp()->GetHostString1(host, sizeof host);
  EXPECT_STREQ(host, "suite");
}

TEST_F(NativeIOTest, AThirdChildIsAlwaysOneTheReaderTakesBack) {
  // The reader takes only a string array as a record's third child: a
  // setter that took anything else would make a record that is saved but
  // never read again (and a string getter would hand out another type).
  struct ThirdCase {
    ULONG type;
    bool (*set)(StampedRecord*, TagRef*);
  };
  // Types 1031 to 1033 go through the setter of one class; 1036 takes an extra word with the
  // child. Each cast fits only because NewStampedRecord is asked for the type of the same row.
  const ThirdCase cases[] = {
      {1031, [](StampedRecord* r, TagRef* t) { return static_cast<StampedRecord1031*>(r)->SetThirdStrings(t); }},
      {1032, [](StampedRecord* r, TagRef* t) { return static_cast<StampedRecord1031*>(r)->SetThirdStrings(t); }},
      {1033, [](StampedRecord* r, TagRef* t) { return static_cast<StampedRecord1031*>(r)->SetThirdStrings(t); }},
      {1034, [](StampedRecord* r, TagRef* t) { return static_cast<StampedRecord1034*>(r)->SetThirdChild(t); }},
      {1036, [](StampedRecord* r, TagRef* t) { return static_cast<StampedRecord1036*>(r)->SetThirdWithWord(t, 7); }},
      {1038, [](StampedRecord* r, TagRef* t) { return static_cast<StampedRecord1038*>(r)->SetThirdStrings(t); }},
  };
  for (const ThirdCase& c : cases) {
    SCOPED_TRACE(c.type);
    StampedRecord* rec = NewStampedRecord(c.type);
    ASSERT_NE(rec, nullptr);
    auto* strings = new NStringChar(1, 1);
    strings->Set("kept", 0);
    ASSERT_TRUE(c.set(rec, strings));
    auto* stamp = new OriginStamp;
    auto* floats = Floats({1});
    // A refused record is not taken over, so the earlier strings stay in place as child 2 and the
    // test has to free the stamp and the floats itself.
    EXPECT_FALSE(c.set(rec, stamp));
    EXPECT_FALSE(c.set(rec, floats));
    EXPECT_EQ(rec->GetChild(2), strings);
    stamp->DeleteIfUntagged();
    floats->DeleteIfUntagged();
    Drop(SaveNew("third.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID root) { Add(root, edttRESULT, "r", rec); }));
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    ULONG type = 0;
    Storage* s = OpenNew("third.qrl2", 0, &root, &type);
    ASSERT_EQ(type, kNative) << DescribeErrors();
    TagRef* back = forest_->GetData(forest_->LastChild(root));
    ASSERT_NE(back, nullptr) << DescribeErrors();
    EXPECT_EQ(back->GetType(), c.type);
    TagRef* third = back->GetChild(2);
    ASSERT_NE(third, nullptr);
    ASSERT_EQ(third->GetType(), static_cast<ULONG>(TAGREF_TYPE_NSTRING_CHAR));
    EXPECT_STREQ(*static_cast<NStringChar*>(third)->Ref(0), "kept");
    Drop(s);
    std::remove(PathOf("third.qrl2").c_str());
  }
}

// ---- loads, saves and space --------------------------------------------------------

TEST_F(NativeIOTest, LazyLoadThenSaveRewritesEveryPayloadInTheFreedSpace) {
  Storage* first = SaveNew("lazy.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID root) {
    Add(root, edttXVAR_DATA, "x", Floats({1, 2, 3, 4, 5, 6, 7, 8}));
    Add(root, edttYVAR_DATA, "y", Floats({9}));
  });
  Drop(first);
  const nativefile::Parsed before = nativefile::Parse(ReadFile(PathOf("lazy.qrl2")));
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ULONG type = 0;
  Storage* s = OpenNew("lazy.qrl2", 4, &root, &type);
  ASSERT_EQ(type, kNative);
  auto kids = Children(root);  // y is now the older child... order reversed: x first
  // Only x is in memory now, so the save has to fetch y from the file before it can write it
  // again.
  auto* x = static_cast<NVectorFloat*>(forest_->GetData(kids[0]));  // read one payload
  ASSERT_NE(x, nullptr);
  ASSERT_TRUE(s->Save(0)) << DescribeErrors();
  const nativefile::Parsed after = nativefile::Parse(ReadFile(PathOf("lazy.qrl2")));
  ASSERT_TRUE(after.ok);
  EXPECT_EQ(after.entryCount, before.entryCount);
  // First fit: the entry written first (the highest id) starts where the
  // freed space starts, and the data is not appended behind the old data.
  const nativefile::Entry* written = nullptr;
  for (const auto& e : after.entries) {
    if (written == nullptr || e.id > written->id) written = &e;
  }
  ASSERT_NE(written, nullptr);
  // Offset 40 is the first byte behind the header, where the data area starts.
  EXPECT_EQ(after.blocks[written->first].offset, 40u);
  // The term before.a - 40 is the size of the old data. With an old end of 200 that is 160 bytes,
  // and as much data appended behind it would reach 360; the new end has to stay below that.
  EXPECT_LT(after.a, before.a + (before.a - 40));
  Drop(s);
  EXTERN_DATA_WAREHOUSE_ID root2 = 0;
  OpenNew("lazy.qrl2", 0, &root2, &type);
  ASSERT_EQ(type, kNative) << DescribeErrors();
  // The second load turned the order around again, so y is first here and x second.
  auto kids2 = Children(root2);
  EXPECT_EQ(static_cast<NVectorFloat*>(forest_->GetData(kids2[1]))->Get(7), 8.0f);
  EXPECT_EQ(static_cast<NVectorFloat*>(forest_->GetData(kids2[0]))->Get(0), 9.0f);
}

TEST_F(NativeIOTest, GrowingSavesKeepTheTablesOrdered) {
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  Storage* s = NewStorage(&root);
  ASSERT_TRUE(s->Create(PathOf("grow.qrl2").c_str(), kNative));
  uint64_t lastSize = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Round 0 adds one node, round 1 two and round 2 three, which makes the six children counted
    // at the end.
    for (int k = 0; k <= round; ++k) Add(root, edttRESULT, ("r" + std::to_string(round) + std::to_string(k)).c_str(), Floats({1.0f * k, 2, 3}));
    ASSERT_TRUE(s->Save(0)) << DescribeErrors();
    const std::string bytes = ReadFile(PathOf("grow.qrl2"));
    const nativefile::Parsed p = nativefile::Parse(bytes);
    ASSERT_TRUE(p.ok);
    EXPECT_GE(p.a, 40u);
    EXPECT_LE(p.a, p.b);
    EXPECT_LE(p.b, p.c);
    // The TOC is the last thing in the file, with no bytes behind it.
    EXPECT_EQ(p.tocEnd, bytes.size());
    EXPECT_GT(bytes.size(), lastSize);
    lastSize = bytes.size();
    // Every TOC key names a stored entry, and every entry is a live object.
    for (const auto& r : p.toc) {
      if (r.key != 0) {
        EXPECT_NE(p.EntryOfKey(r.key), nullptr);
      }
    }
    // As many entries as numbers handed out: the saves before left no unused ones behind.
    EXPECT_EQ(p.entryCount, p.handedOut);
  }
  Drop(s);
  const EXTERN_DATA_WAREHOUSE_ID root2 = ExpectLoads("grow.qrl2");
  EXPECT_EQ(forest_->ChildCount(root2), 6);
}

TEST_F(NativeIOTest, EntriesOfRemovedNodesAreDroppedAndTheirSpaceReused) {
  Drop(SaveNew("drop.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID root) {
    Add(root, edttRESULT, "keep", Floats({1, 2}));
    Add(root, edttRESULT, "drop", Floats({3, 4, 5, 6}));
  }));
  const nativefile::Parsed before = nativefile::Parse(ReadFile(PathOf("drop.qrl2")));
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ULONG type = 0;
  Storage* s = OpenNew("drop.qrl2", 4, &root, &type);
  ASSERT_EQ(type, kNative);
  for (auto c : Children(root)) {
    // Removed while its payload was still in the file, so its entry has to go without the record
    // ever being made.
    if (NameOf(c) == "drop") forest_->Remove(c);  // never read
  }
  ASSERT_TRUE(s->Save(0)) << DescribeErrors();
  ASSERT_TRUE(s->Save(0)) << DescribeErrors();  // and a second save on top
  const nativefile::Parsed after = nativefile::Parse(ReadFile(PathOf("drop.qrl2")));
  ASSERT_TRUE(after.ok);
  EXPECT_EQ(after.entryCount, 1u);
  EXPECT_EQ(after.handedOut, 1u);
  // The end of the data does not move outwards, though the file was saved twice more.
  EXPECT_LE(after.a, before.a);
  ASSERT_EQ(after.toc.size(), 2u);
  EXPECT_NE(after.EntryOfKey(after.toc[1].key), nullptr);
}

TEST_F(NativeIOTest, AFailedSaveLeavesTheOldFileUntouched) {
  // The failed save does not need the maker; the load at the end does, to make the probe again.
  SetRecordMaker(kProbeType, &MakeProbe);
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  Storage* s = SaveNew("safe.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID r) { Add(r, edttRESULT, "v", Floats({1})); }, &root);
  const std::string old = ReadFile(PathOf("safe.qrl2"));
  Add(root, edttRESULT, "p", new ProbeRecord);
  g_probeFailWrite = true;
  EXPECT_FALSE(s->Save(0));
  EXPECT_TRUE(HasError(kErrSave, "Storvik NativeIO::SaveTagRefs [Write]")) << DescribeErrors();
  EXPECT_EQ(ReadFile(PathOf("safe.qrl2")), old);
  // One file in the folder means that the failed save left no half-written file beside it.
  EXPECT_EQ(whtest::FilesIn(dir_), std::vector<std::string>{"safe.qrl2"});
  ClearErrors();
  // The next save works from the same state.
  g_probeFailWrite = false;
  EXPECT_TRUE(s->Save(0)) << DescribeErrors();
  Drop(s);
  const EXTERN_DATA_WAREHOUSE_ID root2 = ExpectLoads("safe.qrl2");
  EXPECT_EQ(forest_->ChildCount(root2), 2);
}

TEST_F(NativeIOTest, ASaveCutOffAtAnyPointLeavesTheOldFileLoadable) {
  // The process ends abruptly while the save writes its first, a middle and
  // its last record (the records are written before the tables and the
  // header): every time the old file is there as it was and loads.
  SetRecordMaker(kProbeType, &MakeProbe);
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  Storage* s = SaveNew("cut.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID r) { Add(r, edttRESULT, "old", Floats({1, 2})); }, &root);
  const std::string old = ReadFile(PathOf("cut.qrl2"));
  for (int k = 0; k < 3; ++k) {
    auto* probe = new ProbeRecord;
    probe->m_uWord = 100u + static_cast<ULONG>(k);
    Add(root, edttRESULT, ("p" + std::to_string(k)).c_str(), probe);
  }
  // Each probe has one part, so calls 1, 2 and 3 are those of the three probes; the float array
  // does not count.
  for (int crashAt : {1, 2, 3}) {
    SCOPED_TRACE(crashAt);
    g_probeCrashAt = crashAt;
    g_probeWrites = 0;
    // The save runs in a child process that ends with code 3. The storage and the globals of this
    // process stay as they were, which is why the same storage can save again in the next round.
    EXPECT_EXIT(s->Save(0), ::testing::ExitedWithCode(3), "");
    g_probeCrashAt = 0;
    EXPECT_EQ(ReadFile(PathOf("cut.qrl2")), old);
    EXTERN_DATA_WAREHOUSE_ID loaded = 0;
    ULONG type = 0;
    // A second storage opens the file while s still has it open.
    Storage* check = OpenNew("cut.qrl2", 0, &loaded, &type);
    ASSERT_EQ(type, kNative) << DescribeErrors();
    ASSERT_EQ(forest_->ChildCount(loaded), 1);
    auto* v = static_cast<NVectorFloat*>(forest_->GetData(forest_->LastChild(loaded)));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Get(1), 2.0f);
    Drop(check);
  }
  // The save that is not cut off replaces the file.
  ASSERT_TRUE(s->Save(0)) << DescribeErrors();
  Drop(s);
  const EXTERN_DATA_WAREHOUSE_ID again = ExpectLoads("cut.qrl2");
  // The old node and three probes.
  EXPECT_EQ(forest_->ChildCount(again), 4);
}

TEST_F(NativeIOTest, AReadOnlyFileIsNeverReplaced) {
  Drop(SaveNew("ro.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID r) { Add(r, edttRESULT, "v", Floats({1})); }));
  const std::string old = ReadFile(PathOf("ro.qrl2"));
  ASSERT_TRUE(SetFileAttributesA(PathOf("ro.qrl2").c_str(), FILE_ATTRIBUTE_READONLY));
  for (ULONG flags : {0u, 4u}) {
    SCOPED_TRACE(flags);
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    ULONG type = 0;
    Storage* s = OpenNew("ro.qrl2", flags, &root, &type);
    ASSERT_EQ(type, kNative) << DescribeErrors();
    Add(root, edttRESULT, "new", Floats({2}));
    EXPECT_FALSE(s->Save(0));
    // The format reports its failed step and the storage reports the save, so both errors are
    // pending.
    EXPECT_TRUE(HasError(10249, "Storvik Storage::Save")) << DescribeErrors();
    EXPECT_TRUE(HasError(kErrSave, "Storvik NativeIO::SaveHeader")) << DescribeErrors();
    ClearErrors();
    EXPECT_EQ(ReadFile(PathOf("ro.qrl2")), old);
    EXPECT_EQ(whtest::FilesIn(dir_), std::vector<std::string>{"ro.qrl2"});
    // The attribute has to survive too: a save that cleared it and then failed would have changed
    // the file.
    EXPECT_NE(GetFileAttributesA(PathOf("ro.qrl2").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    Drop(s);
  }
  // Back to normal, so the attribute does not outlive the test.
  SetFileAttributesA(PathOf("ro.qrl2").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(NativeIOTest, FilesNamedTheWindowsWaySaveInPlace) {
  // "C:\folder\file.qrl2" names the same file as /folder/file.qrl2.
  std::string windows = "C:" + PathOf("win.qrl2");
  std::replace(windows.begin(), windows.end(), '/', '\\');
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  Storage* s = NewStorage(&root);
  Add(root, edttRESULT, "first", Floats({1}));
  ASSERT_TRUE(s->Create(windows.c_str(), kNative)) << DescribeErrors();
  ASSERT_TRUE(s->Save(0)) << DescribeErrors();
  Add(root, edttRESULT, "second", Floats({2}));
  ASSERT_TRUE(s->Save(0)) << DescribeErrors();  // a save into the file saved before
  Drop(s);
  // If the name were taken literally, the folder would not hold a file called just win.qrl2. The
  // load below uses the plain path, which shows that both names reach one file.
  EXPECT_EQ(whtest::FilesIn(dir_), std::vector<std::string>{"win.qrl2"});
  const EXTERN_DATA_WAREHOUSE_ID again = ExpectLoads("win.qrl2");
  EXPECT_EQ(forest_->ChildCount(again), 2);
}

TEST_F(NativeIOTest, AFileReachedThroughALinkIsSavedAndTheLinkStays) {
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  Storage* s = SaveNew("real.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID r) { Add(r, edttRESULT, "first", Floats({1})); }, &root);
  Drop(s);
  ASSERT_EQ(::symlink(PathOf("real.qrl2").c_str(), PathOf("link.qrl2").c_str()), 0);
  EXTERN_DATA_WAREHOUSE_ID linked = 0;
  ULONG type = 0;
  Storage* t = OpenNew("link.qrl2", 0, &linked, &type);
  ASSERT_EQ(type, kNative) << DescribeErrors();
  Add(linked, edttRESULT, "second", Floats({2}));
  ASSERT_TRUE(t->Save(0)) << DescribeErrors();
  Drop(t);
  struct stat info {};
  // lstat looks at the link itself, where stat would follow it to the real file. A save that put a
  // new file in place of the given path would leave a plain file here.
  ASSERT_EQ(::lstat(PathOf("link.qrl2").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  // Two names and no third: nothing is left over from the save.
  EXPECT_EQ(whtest::FilesIn(dir_), (std::vector<std::string>{"link.qrl2", "real.qrl2"}));
  EXPECT_EQ(forest_->ChildCount(ExpectLoads("real.qrl2")), 2);
}

TEST_F(NativeIOTest, TruncatedFilesFailWithoutCrashing) {
  Drop(SaveNew("full.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID root) {
    const EXTERN_DATA_WAREHOUSE_ID d = Add(root, edttDATASET, "d");
    Add(d, edttXVAR_DATA, "x", Floats({1, 2, 3}));
    Add(d, edttRESULT, "r", new StampedRecord1023);
  }));
  const std::string bytes = ReadFile(PathOf("full.qrl2"));
  // Every proper prefix is tried, from the empty file to the one that lacks its last byte. Only
  // the refusal counts here, so code 0 and a null source accept any error.
  for (size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    ExpectRefused(bytes.substr(0, length), 0, nullptr);
  }
}

// A file cut short anywhere past the first bytes of its marker says so and
// names the file, whatever part of it was lost.
TEST_F(NativeIOTest, AFileCutShortAnywhereSaysSoAndNamesIt) {
  Drop(SaveNew("whole.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID root) {
    const EXTERN_DATA_WAREHOUSE_ID d = Add(root, edttDATASET, "a data set with a long name");
    Add(d, edttXVAR_DATA, "x", Floats({1, 2, 3}));
    Add(d, edttRESULT, "r", new StampedRecord1023);
  }));
  const std::string bytes = ReadFile(PathOf("whole.qrl2"));
  // Starts at 4 because fewer bytes do not hold the whole marker, and such a file is refused with
  // 10244 and not as cut short.
  for (size_t length = 4; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    WriteFile(PathOf("cut.qrl2"), bytes.substr(0, length));
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    ULONG type = 99;
    Storage* s = OpenNew("cut.qrl2", 0, &root, &type);
    EXPECT_EQ(type, 0u);
    // The error's parameter is the path, which ExpectRefused does not look at; hence the open is
    // written out here.
    EXPECT_EQ(FindError(kErrCutShort).param, PathOf("cut.qrl2")) << DescribeErrors();
    ClearErrors();
    Drop(s);
    forest_->Remove(root);
  }
}

// ---- child keys ---------------------------------------------------------------------

TEST_F(NativeIOTest, ChildrenAreStoredUnderTheKeysOfTheirTableEntries) {
  auto* rec = new StampedRecord1034;
  auto* names = new NStringChar(1, 1);
  names->Set("n", 0);
  auto* third = new NStringChar(1, 1);
  third->Set("t", 0);
  ASSERT_TRUE(rec->SetStrings(names));
  ASSERT_TRUE(rec->SetThirdChild(third));
  Drop(SaveNew("keys.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID root) { Add(root, edttRESULT, "r", rec); }));
  const std::string bytes = ReadFile(PathOf("keys.qrl2"));
  const nativefile::Parsed p = nativefile::Parse(bytes);
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.entryCount, 4u);  // the record, its stamp and two string arrays
  const nativefile::Entry* r = p.EntryOfKey(p.toc[1].key);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->type, 1034u);
  ASSERT_EQ(r->parts, 1u);
  // Part 0: version, two flags, stamp key (+6), value, string array key
  // (+14), extra word, then the own block of 21 bytes before the third key.
  const uint64_t at = p.blocks.at(r->first).offset;
  // Counted from the start of the part: version 0 to 3, flags 4 and 5, stamp key 6 to 9, value 10
  // to 13, string key 14 to 17, extra word 18 to 21, own block 22 to 42, third key from 43.
  const uint32_t keys[3] = {nativefile::U32(bytes, at + 6), nativefile::U32(bytes, at + 14),
                            nativefile::U32(bytes, at + 22 + 21)};
  // Type 37 is the stamp, 12 a string array.
  const uint32_t types[3] = {37, 12, 12};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const nativefile::Entry* child = p.EntryOfKey(keys[i]);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->type, types[i]);
    EXPECT_EQ(child->refs, 1u);
  }
  // Both children are string arrays, so only different keys show that each has an entry of its
  // own.
  EXPECT_NE(keys[1], keys[2]);
}

// Stands in for a key function set by someone else. The test below compares only its address; if a
// save used it, each child key would be 0.
ULONG ForeignKeys(const TagRef*) { return 0; }

TEST_F(NativeIOTest, SavesPutBackTheChildKeyingTheyFound) {
  // The key function is shared by all records, so the one found here is put back at the end.
  const TagRef::ChildKeyFunction before = TagRef::SetChildKeyFunction(&ForeignKeys);
  SetRecordMaker(kProbeType, &MakeProbe);
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  Storage* s = SaveNew("keying.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID r) { Add(r, edttRESULT, "v", new StampedRecord1025); },
                       &root);
  EXPECT_EQ(TagRef::GetChildKeyFunction(), &ForeignKeys);
  // Also after a save that fails while it writes parts.
  Add(root, edttRESULT, "p", new ProbeRecord);
  g_probeFailWrite = true;
  EXPECT_FALSE(s->Save(0));
  EXPECT_EQ(TagRef::GetChildKeyFunction(), &ForeignKeys);
  TagRef::SetChildKeyFunction(before);
  ClearErrors();
}

TEST_F(NativeIOTest, ARecordStillHoldingAStoredKeyIsNotSaved) {
  // Part 0 of a record 1025 whose stamp key (0x42) was read but never
  // replaced by an object.
  auto* rec = new StampedRecord1025;
  // Thirty bytes, zero but for two. With the lowest byte first, byte 0 makes the version 8 and
  // byte 6, where the stamp key starts, makes the key 0x42.
  std::string part(4 + 18 + 8, '\0');
  part[0] = 8;
  part[6] = 0x42;
  std::FILE* f = std::tmpfile();
  std::fwrite(part.data(), 1, part.size(), f);
  std::rewind(f);
  StreamProxy proxy(f);
  // Reading only this part leaves the key in the place of the stamp, since nobody resolves it as
  // the loader would.
  ASSERT_TRUE(rec->ReadPart(0, static_cast<ULONG>(part.size()), &proxy));
  std::fclose(f);
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  Storage* s = SaveNew("held.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID r) { Add(r, edttRESULT, "v", Floats({1})); }, &root);
  const std::string old = ReadFile(PathOf("held.qrl2"));
  Add(root, edttRESULT, "held", rec);
  EXPECT_FALSE(s->Save(0));
  // The save stops while it registers the records, and the file keeps its bytes.
  EXPECT_TRUE(HasError(kErrSave, "Storvik NativeIO::Save [register]")) << DescribeErrors();
  EXPECT_EQ(ReadFile(PathOf("held.qrl2")), old);
  ClearErrors();
}

// ---- failures of loads, fetches and saves -----------------------------------------------

TEST_F(NativeIOTest, APayloadThatCannotBeReadStopsTheSaveAndKeepsTheFile) {
  for (ULONG flags : {0u, 4u}) {
    SCOPED_TRACE(flags);
    Drop(SaveNew("stuck.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID root) {
      Add(root, edttRESULT, "bad", Floats({1}));
      Add(root, edttRESULT, "good", Floats({2}));
    }));
    PatchType(PathOf("stuck.qrl2"), 2, 30);  // "bad", the older child
    const std::string old = ReadFile(PathOf("stuck.qrl2"));
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    ULONG type = 0;
    Storage* s = OpenNew("stuck.qrl2", flags, &root, &type);
    ASSERT_EQ(type, kNative);
    ClearErrors();
    // After a full load the failed payload is still pending as well, so both kinds of load end in
    // the same refusal. Going on would store the node without its payload.
    EXPECT_FALSE(s->Save(0));
    EXPECT_TRUE(HasError(kErrSave, "Storvik NativeIO::Save [read pending payloads]")) << DescribeErrors();
    EXPECT_EQ(ReadFile(PathOf("stuck.qrl2")), old);
    ClearErrors();
    // Without the unreadable node the save goes through.
    const auto kids = Children(root);
    // The load reversed the children, so the older bad now comes first.
    ASSERT_EQ(NameOf(kids[0]), "bad");
    forest_->Remove(kids[0]);
    EXPECT_TRUE(s->Save(0)) << DescribeErrors();
    Drop(s);
    EXTERN_DATA_WAREHOUSE_ID root2 = 0;
    OpenNew("stuck.qrl2", 0, &root2, &type);
    ASSERT_EQ(type, kNative) << DescribeErrors();
    ASSERT_EQ(forest_->ChildCount(root2), 1);
    auto* good = static_cast<NVectorFloat*>(forest_->GetData(forest_->LastChild(root2)));
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(good->Get(0), 2.0f);
    std::remove(PathOf("stuck.qrl2").c_str());
  }
}

TEST_F(NativeIOTest, APayloadOfAnotherFileBelowTheRootThatCannotBeReadStopsTheSave) {
  // A second file opened on a node of the project keeps its payloads until
  // they are read; one that cannot be read would be saved as a node without
  // a payload, so the project's save stops and its file stays as it was.
  Drop(SaveNew("inner.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID root) {
    Add(root, edttRESULT, "bad", Floats({1}));
    Add(root, edttRESULT, "good", Floats({2}));
  }));
  PatchType(PathOf("inner.qrl2"), 2, 30);  // "bad", the older child
  for (ULONG flags : {0u, 4u}) {
    SCOPED_TRACE(flags);
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    Storage* outer = SaveNew("outer.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID r) { Add(r, edttRESULT, "v", Floats({3})); },
                             &root);
    const std::string old = ReadFile(PathOf("outer.qrl2"));
    // The second file's root carries the label it was saved with.
    const EXTERN_DATA_WAREHOUSE_ID holder = forest_->AddChild(root, 0);
    ASSERT_TRUE(forest_->Name(holder, "holder"));
    // Two storages now work on one forest: the outer one covers the root, the inner one a node
    // below it.
    Storage* inner = StorageOn(holder);
    ASSERT_EQ(inner->Open(PathOf("inner.qrl2").c_str(), kNative, flags), kNative) << DescribeErrors();
    ClearErrors();
    EXPECT_FALSE(outer->Save(0));
    EXPECT_TRUE(HasError(kErrSave, "Storvik NativeIO::Save [read pending payloads]")) << DescribeErrors();
    EXPECT_EQ(ReadFile(PathOf("outer.qrl2")), old);
    ClearErrors();
    // Without the unreadable node the save goes through, with every payload.
    const auto kids = Children(holder);
    ASSERT_EQ(kids.size(), 2u);
    ASSERT_EQ(NameOf(kids[0]), "bad");
    forest_->Remove(kids[0]);
    // This save reads good out of the inner file and writes it into the outer one, which is
    // checked after both storages are gone.
    EXPECT_TRUE(outer->Save(0)) << DescribeErrors();
    Drop(inner);
    Drop(outer);
    EXTERN_DATA_WAREHOUSE_ID back = 0;
    ULONG type = 0;
    Storage* s = OpenNew("outer.qrl2", 0, &back, &type);
    ASSERT_EQ(type, kNative) << DescribeErrors();
    const EXTERN_DATA_WAREHOUSE_ID held = forest_->FindNamedChild("holder", back);
    ASSERT_NE(held, 0u);
    ASSERT_EQ(forest_->ChildCount(held), 1);
    auto* good = static_cast<NVectorFloat*>(forest_->GetData(forest_->LastChild(held)));
    ASSERT_NE(good, nullptr) << DescribeErrors();
    EXPECT_EQ(good->Get(0), 2.0f);
    Drop(s);
    // The inner file is opened by both rounds and never saved, so only the outer one is made anew.
    std::remove(PathOf("outer.qrl2").c_str());
  }
}

// A project opened the usual way (type detected from the extension, which
// loads lazily) and then closed: every node still has its payload, equal to
// what was saved, although the file is gone from the storage.
TEST_F(NativeIOTest, ClosingALazilyLoadedProjectKeepsEveryPayload) {
  Drop(SaveNew("kept.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID root) {
    const EXTERN_DATA_WAREHOUSE_ID set = Add(root, edttDATASET, "set");
    Add(set, edttXVAR_DATA, "x", Floats({1.5f, -2, 3e7f, 0.25f}));
    Add(set, edttYVAR_DATA, "y", Floats({9}));
    Add(root, edttRESULT, "r", Floats({-1, 7}));
    Add(root, edttRESULT, "empty");
  }));
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  Storage* s = NewStorage(&root);
  // File type 0 asks the storage to find the type itself; flags are 0, and the load is lazy all
  // the same.
  ASSERT_EQ(s->Open(PathOf("kept.qrl2").c_str(), 0, 0), kNative) << DescribeErrors();
  // One reference is the fixture's; the others are held by nodes: root, set, x, y, r and empty
  // make 6.
  const ULONG heldByNodes = s->GetRefCount() - 1;
  EXPECT_EQ(heldByNodes, 6u);  // every node, the root included, waits for its payload (or its none)
  ASSERT_TRUE(s->Close()) << DescribeErrors();
  // The close read the pending payloads, so no node needs the storage any more and only the
  // fixture's reference is left.
  EXPECT_EQ(s->GetRefCount(), 1u);
  struct Expected {
    // The second name is null for a node directly below the root.
    const char* path[2];
    std::vector<float> values;  // empty: no payload
  };
  const Expected expected[] = {{{"set", "x"}, {1.5f, -2, 3e7f, 0.25f}},
                               {{"set", "y"}, {9}},
                               {{"r", nullptr}, {-1, 7}},
                               {{"empty", nullptr}, {}}};
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.path[1] != nullptr ? e.path[1] : e.path[0]);
    EXTERN_DATA_WAREHOUSE_ID node = forest_->FindNamedChild(e.path[0], root);
    if (e.path[1] != nullptr) node = forest_->FindNamedChild(e.path[1], node);
    ASSERT_NE(node, 0u);
    auto* v = static_cast<NVectorFloat*>(forest_->GetData(node));
    if (e.values.empty()) {
      EXPECT_EQ(v, nullptr);
      continue;
    }
    ASSERT_NE(v, nullptr) << DescribeErrors();
    ASSERT_EQ(v->GetHighMark(0), e.values.size());
    for (ULONG i = 0; i < e.values.size(); ++i) EXPECT_EQ(v->Get(i), e.values[i]) << i;
  }
  EXPECT_FALSE(HasAnyError()) << DescribeErrors();
}

// A payload that cannot be read when the file is closed is reported, and
// the file stays open so that the node does not lose it; once the node is
// gone the close goes through and the other payloads stay.
TEST_F(NativeIOTest, APayloadThatCannotBeReadOnCloseIsReported) {
  Drop(SaveNew("closing.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID root) {
    Add(root, edttRESULT, "bad", Floats({1}));
    Add(root, edttRESULT, "good", Floats({2}));
  }));
  PatchType(PathOf("closing.qrl2"), 2, 30);  // "bad", the older child
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  Storage* s = NewStorage(&root);
  ASSERT_EQ(s->Open(PathOf("closing.qrl2").c_str(), 0, 0), kNative) << DescribeErrors();
  ClearErrors();
  // Closing reads what is still pending. One payload fails, so the close is refused, and the
  // storage stays open as the node's way to its payload.
  EXPECT_FALSE(s->Close());
  const ErrorSeen close = FindError(10234);
  EXPECT_EQ(close.source, "Storvik Storage::Close");
  EXPECT_EQ(close.strings, std::vector<std::string>{PathOf("closing.qrl2")});
  EXPECT_TRUE(HasError(kErrRecordType, "Storvik NativeIO::ReCreateTagRef [vmxtrType switch not coded]"))
      << DescribeErrors();
  EXPECT_TRUE(s->IsOpen());
  ClearErrors();
  const auto kids = Children(root);
  ASSERT_EQ(NameOf(kids[0]), "bad");
  ASSERT_TRUE(forest_->Remove(kids[0]));
  ASSERT_TRUE(s->Close()) << DescribeErrors();
  auto* good = static_cast<NVectorFloat*>(forest_->GetData(forest_->LastChild(root)));
  ASSERT_NE(good, nullptr) << DescribeErrors();
  EXPECT_EQ(good->Get(0), 2.0f);
}

TEST_F(NativeIOTest, FetchRefusesBadRequests) {
  Drop(SaveNew("fetch.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID root) { Add(root, edttRESULT, "v", Floats({1})); }));
  // Record 0 is the root and record 1 its only child, whose key is a valid one for the cases
  // below.
  const ULONG key = nativefile::Parse(ReadFile(PathOf("fetch.qrl2"))).toc.at(1).key;
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ULONG type = 0;
  Storage* s = OpenNew("fetch.qrl2", 4, &root, &type);
  ASSERT_EQ(type, kNative);
  auto* io = static_cast<NativeIO*>(s->GetIO());
  const EXTERN_DATA_WAREHOUSE_ID node = forest_->LastChild(root);
  // A root of its own, so it lies outside the tree of the storage.
  const EXTERN_DATA_WAREHOUSE_ID stranger = forest_->AddChild(0, 0);
  struct Case {
    const char* what;
    EXTERN_DATA_WAREHOUSE_ID node;
    ULONG key;
    const char* source;
  };
  // Each row spoils one of the two arguments and keeps the other valid, so the named check is the
  // one that fires.
  const Case cases[] = {
      {"no node", 0, key, "Storvik NativeIO::Fetch [invalid target]"},
      {"a node of another tree", stranger, key, "Storvik NativeIO::Fetch [wrong tree]"},
      {"a key not in the table", node, key + 1000, "Storvik NativeIO::Fetch [missing tag ref]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(io->Fetch(c.node, c.key));
    EXPECT_TRUE(HasError(kErrLoad, c.source)) << DescribeErrors();
    ClearErrors();
  }
  // A format object that has neither loaded nor saved has no tables.
  NativeIO fresh(s);
  EXPECT_FALSE(fresh.Fetch(node, key));
  EXPECT_TRUE(HasError(kErrLoad, "Storvik NativeIO::Fetch [invalid members]")) << DescribeErrors();
  ClearErrors();
  // None of these took the payload: the node still reads it.
  auto* v = static_cast<NVectorFloat*>(forest_->GetData(node));
  ASSERT_NE(v, nullptr) << DescribeErrors();
  EXPECT_EQ(v->Get(0), 1.0f);
  // Key 0 means no payload.
  EXPECT_TRUE(io->Fetch(node, 0));
  // The fetch with key 0 succeeded and took the payload read above off the node, so v is no longer
  // to be used.
  EXPECT_EQ(forest_->GetData(node), nullptr);
}

TEST_F(NativeIOTest, DamagedTablesAreRefusedWithTheirStep) {
  Drop(SaveNew("base.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID root) {
    const EXTERN_DATA_WAREHOUSE_ID a = Add(root, edttDATASET, "a");
    Add(a, edttXVAR_DATA, "x", Floats({1, 2}));
  }));
  const std::string good = ReadFile(PathOf("base.qrl2"));
  const nativefile::Parsed p = nativefile::Parse(good);
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.toc.size(), 3u);
  ASSERT_EQ(p.entries.size(), 1u);
  const nativefile::Entry& e = p.entries[0];
  ASSERT_EQ(e.parts, 3u);  // an array's header, overlay and data parts
  // Returns a changed copy and leaves good as it is, so each patched case has one damage only.
  auto patch = [&](uint64_t at, const void* value, size_t width) {
    std::string b = good;
    std::memcpy(&b[at], value, width);
    return b;
  };
  // Five names a TOC record although there are three, and huge is a name length of 268435456
  // bytes. Fifty entries would need 1200 bytes, where the table of one entry has 24.
  const uint32_t five = 5, huge = 0x10000000, many = 50, unused = p.unusedHead;
  // The data area ends at p.a, so beyond starts outside it. The other offset lies one byte into
  // the first block, which makes a block moved there overlap it.
  const uint64_t beyond = p.a + 100, insideFirstBlock = p.blocks.at(e.first).offset + 1;
  // The records of the chain's second and last parts.
  const uint32_t second = p.blocks.at(e.first).link;
  const uint32_t last = p.blocks.at(second).link;
  // A file that ends before what it lists is said to be cut short (10255),
  // naming it; an entry whose chain runs into another or past its parts is
  // named (10316); other damage cannot be loaded (10240).
  struct Case {
    const char* what;
    std::string bytes;
    const char* source;
    ULONG code = kErrLoad;
  };
  // A block record has 16 bytes, with its offset at 0 and its link at 12; the records start 16
  // bytes into the index. Record 0 is the hole at the end of the data. A TOC record has its parent
  // at 0 and its name length at 20.
  const Case cases[] = {
      {"parent not yet in the TOC", patch(p.tocAt[1], &five, 4), "Storvik NativeIO::LoadTOC [locate parent node]"},
      {"name longer than the file", patch(p.tocAt[1] + 20, &huge, 4), "Storvik NativeIO::LoadTOC [fread pName]",
       kErrCutShort},
      {"TOC cut short", good.substr(0, p.tocAt[2] + 10), "Storvik NativeIO::LoadTOC [fread]", kErrCutShort},
      {"chain going on after its last part", patch(p.a + 16 + 16ull * last + 12, &unused, 4),
       "Storvik NativeIO::Load [block table load]", kErrEntryBlocks},
      {"block beyond the data area", patch(p.a + 16 + 16ull * e.first, &beyond, 8),
       "Storvik NativeIO::Load [block table load]", kErrEntryBlocks},
      {"two blocks sharing bytes", patch(p.a + 16 + 16ull * second, &insideFirstBlock, 8),
       "Storvik NativeIO::Load [block table load]"},
      {"end-of-data hole inside a block", patch(p.a + 16, &insideFirstBlock, 8),
       "Storvik NativeIO::Load [block table load]"},
      {"more entries than the table holds", patch(8, &many, 4), "Storvik NativeIO::Load [tag ref table load]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRefused(c.bytes, c.code, c.source);
  }
}

TEST_F(NativeIOTest, ASubtreeIsSavedWithItsTopAsTheRoot) {
  const EXTERN_DATA_WAREHOUSE_ID top = forest_->AddChild(0, 0);
  const EXTERN_DATA_WAREHOUSE_ID sub = Add(top, edttDATASET, "sub");
  Add(sub, edttXVAR_DATA, "x", Floats({3}));
  // The 7 is a number the save has to replace; it would still be there if the save did not number
  // the parent.
  ASSERT_TRUE(forest_->SetEnum(top, 7));
  Storage* s = StorageOn(sub);
  ASSERT_TRUE(s->Create(PathOf("sub.qrl2").c_str(), kNative));
  ASSERT_TRUE(s->Save(0)) << DescribeErrors();
  // The parent of the saved root is numbered "none".
  ULONG number = 0;
  ASSERT_TRUE(forest_->GetEnum(top, number));
  EXPECT_EQ(number, 0xFFFFFFFFu);
  const nativefile::Parsed p = nativefile::Parse(ReadFile(PathOf("sub.qrl2")));
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.toc.size(), 2u);
  // The saved top has a parent in the forest, but in the file it is the root and names none.
  EXPECT_EQ(p.toc[0].parent, 0xFFFFFFFFu);
  EXPECT_EQ(p.toc[0].name, "sub");
  EXPECT_EQ(p.toc[0].label, static_cast<uint32_t>(edttDATASET));
  EXPECT_EQ(p.toc[1].parent, 0u);
}

TEST_F(NativeIOTest, AFileReloadsIntoItsOwnIndexedRoot) {
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  Storage* s = SaveNew("indexed.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID r) {
    ASSERT_TRUE(forest_->IndexData(r, 3));
    forest_->IndexData(Add(r, edttRESULT, "v", Floats({4})), 5);
  }, &root);
  Drop(s);
  // The root still has index 3: loading the file into it again works.
  Storage* again = StorageOn(root);
  ASSERT_EQ(again->Open(PathOf("indexed.qrl2").c_str(), kNative, 0), kNative) << DescribeErrors();
  EXPECT_EQ(forest_->GetIndex(root), 3);
  EXPECT_EQ(forest_->GetIndex(forest_->LastChild(root)), 5);
  // Another root of the same forest cannot take index 3 as well.
  EXTERN_DATA_WAREHOUSE_ID other = 0;
  ULONG type = 99;
  // The file brings index 3 for its root while the first root holds it, so the whole open fails
  // and gives type 0.
  OpenNew("indexed.qrl2", 0, &other, &type);
  EXPECT_EQ(type, 0u);
  EXPECT_TRUE(HasError(10168, "Storvik Forest::IndexData")) << DescribeErrors();
}

TEST_F(NativeIOTest, RecordsThatCannotBeRecreatedFailWithTheirStep) {
  SetRecordMaker(kProbeType, &MakeProbe);
  auto* rec = new StampedRecord1034;
  ASSERT_TRUE(rec->SetStrings(new NStringChar(1, 1)));
  ASSERT_TRUE(rec->SetThirdChild(new NStringChar(1, 1)));
  Drop(SaveNew("kids.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID root) {
    Add(root, edttRESULT, "probe", new ProbeRecord);
    Add(root, edttRESULT, "record", rec);
  }));
  const std::string good = ReadFile(PathOf("kids.qrl2"));
  const nativefile::Parsed p = nativefile::Parse(good);
  ASSERT_TRUE(p.ok);
  // The youngest child comes first in the TOC, so record 1 is the record and not the probe.
  ASSERT_EQ(p.toc[1].name, "record");
  const uint32_t recordKey = p.toc[1].key;
  const nativefile::Entry* r = p.EntryOfKey(recordKey);
  ASSERT_NE(r, nullptr);
  const uint64_t at = p.blocks.at(r->first).offset;  // part 0 of the record
  // The same part layout as in the child key test: stamp key at +6, string key at +14, third key
  // at +43.
  const uint32_t stampKey = nativefile::U32(good, at + 6);
  uint64_t typeAt = 0;  // the record's type code in the tag-reference table
  for (uint32_t i = 0; i < p.entryCount; ++i) {
    // An entry's type stands 4 bytes behind its key.
    if (nativefile::U32(good, p.b + 8 + 24ull * i + 16) == recordKey) typeAt = p.b + 8 + 24ull * i + 20;
  }
  ASSERT_NE(typeAt, 0u);
  auto patch = [&](uint64_t offset, uint32_t value) {
    std::string b = good;
    std::memcpy(&b[offset], &value, 4);
    return b;
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* node;
    bool finalizeFails;
    std::vector<const char*> sources;
    ULONG code = kErrLoad;  // of the last source; the others are 10240
  };
  // The spoiled keys are a key without an entry, the record's own key, which would make it its own
  // child, and the stamp's key in a place that takes only string arrays. The last row leaves the
  // file whole and lets the probe's FinalizeRead fail instead.
  const Case cases[] = {
      {"a child key no entry has", patch(at + 6, 0xABCDEF), "record", false,
       {"Storvik NativeIO::ReCreateTagRef [invalid tag ref info]"}},
      {"a record that holds itself", patch(at + 14, recordKey), "record", false,
       {"Storvik NativeIO::ReCreateTagRef [invalid tag ref info]"}},
      {"a stamp in the third child's slot", patch(at + 22 + 21, stampKey), "record", false,
       {"Storvik NativeIO::ReCreateTagRef [set sub tag ref]"}, kErrRecordChild},
      {"a part its record refuses (version 6)", patch(at, 6), "record", false,
       {"Storvik NativeIO::ReCreateTagRef [block read]"}, kErrRecordPart},
      {"type code 0", patch(typeAt, 0), "record", false, {"Storvik NativeIO::ReCreateTagRef [invalid tag ref info]"}},
      {"FinalizeRead fails", good, "probe", true, {"Storvik NativeIO::ReCreateTagRef [finalize read]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(PathOf("kids.qrl2"), c.bytes);
    g_probeFailFinalize = c.finalizeFails;
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    ULONG type = 0;
    // Lazy, so the open succeeds with each damaged file and the failure comes from GetData below.
    Storage* s = OpenNew("kids.qrl2", 4, &root, &type);
    ASSERT_EQ(type, kNative) << DescribeErrors();
    EXTERN_DATA_WAREHOUSE_ID node = 0;
    // Looked up by name, because the failure is in one child only and the order changes with a
    // load.
    for (auto k : Children(root)) {
      if (NameOf(k) == c.node) node = k;
    }
    ASSERT_NE(node, 0u);
    EXPECT_EQ(forest_->GetData(node), nullptr);
    for (size_t i = 0; i < c.sources.size(); ++i) {
      const ULONG code = i + 1 == c.sources.size() ? c.code : kErrLoad;
      EXPECT_TRUE(HasError(code, c.sources[i])) << c.sources[i] << "\n" << DescribeErrors();
    }
    ClearErrors();
    EXPECT_EQ(ReadFile(PathOf("kids.qrl2")), c.bytes);  // reading never writes
    Drop(s);
    forest_->Remove(root);
  }
}

TEST_F(NativeIOTest, PartsThatDoNotFitTheirBlocksFailTheSave) {
  SetRecordMaker(kProbeType, &MakeProbe);
  struct Case {
    const char* what;
    // Points at the global that spoils the probe, switched on for the one save and off again
    // before the next round.
    bool* flag;
    ULONG code;
    const char* source;
  };
  // The first probe writes 12 bytes into the 8 reserved for it; the second has no part, so there
  // is no block to reserve.
  const Case cases[] = {
      {"a part written beyond its size", &g_probeWriteBeyond, kErrProgram, "Storvik NativeIO::SaveTagRefs"},
      {"a record without parts", &g_probeNoParts, kErrSave, "Storvik NativeIO::SaveTagRefs [Reserve]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh root per round, so the probe that failed in one round is not saved again in the
    // next.
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    Storage* s = SaveNew("fit.qrl2", [&](EXTERN_DATA_WAREHOUSE_ID r) { Add(r, edttRESULT, "v", Floats({1})); }, &root);
    const std::string old = ReadFile(PathOf("fit.qrl2"));
    Add(root, edttRESULT, "p", new ProbeRecord);
    *c.flag = true;
    EXPECT_FALSE(s->Save(0));
    *c.flag = false;
    EXPECT_TRUE(HasError(c.code, c.source)) << DescribeErrors();
    EXPECT_EQ(ReadFile(PathOf("fit.qrl2")), old);
    ClearErrors();
    Drop(s);
    forest_->Remove(root);
    std::remove(PathOf("fit.qrl2").c_str());
  }
}

}  // namespace
