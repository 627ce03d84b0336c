// Tests of DataType trees: Zip/Unzip archives against a hand-made layout,
// damaged archives, search, enumeration and reports.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CoreTypesTestSupport.h"
#include "core/DataBitmap.h"
#include "core/DataType.h"
#include "core/DebugProbe.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "core/VmNames.h"

namespace {

using DataTypeTest = CoreTypesTest;

// A missing or unreadable file gives an empty vector, because the stream iterator is then at its
// end at once, so the callers check the size before they use the bytes. Binary mode keeps bytes
// that look like line ends as they are.
std::vector<BYTE> ReadFixture(const char* name) {
  std::ifstream f(std::string(CORETYPES_FIXTURES) + "/" + name, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(f), {});
}

// The tree of the hand-made layout fixture (see fixtures/make_zip_fixture.py).
DataType* BuildTree() {
  // The caller gets the root with one reference and gives the tree up with one Release(). The
  // children are added without a reference of their own, since AddDataType() takes one for the
  // tree. Pre-order gives DS, X, V, Label, bitmap: three children of the root and four
  // descendants.
  DataType* root = new DataType(vtDataSet, "DS");
  root->AddRef();
  Matrix* x = new Matrix(2, 3, true);
  x->SetName("X");
  for (ULONG c = 1; c <= 2; ++c)
    for (ULONG r = 1; r <= 3; ++r) x->Set(c, r, static_cast<float>((c - 1) * 3 + r));
  root->AddDataType(x);
  Vector* v = new Vector(3);
  v->SetName("V");
  v->Set(1, 0.5f);
  v->Set(2, -1.25f);
  v->Set(3, 7.0f);
  // Hides the third element but keeps it stored, so the archive has to carry both the visible size
  // 2 and the true size 3.
  v->LimitSize(2);
  root->AddDataType(v);
  VmName* label = new VmName("abc");
  label->SetName("Label");
  v->AddDataType(label);
  DataBitmap* bits = new DataBitmap(10, false, 1);
  for (ULONG i : {1u, 8u, 9u}) bits->SetBit(i, true);
  root->AddDataType(bits);
  return root;
}

// The argument is the number of a kind. A kind can have an empty string, as 28 does, and an
// illegal number such as 38 gives a text and not a null pointer.
TEST_F(DataTypeTest, TypeStrings) {
  EXPECT_STREQ(DataType::GetTypeString(2), "Vector");
  EXPECT_STREQ(DataType::GetTypeString(15), "BitMap");
  EXPECT_STREQ(DataType::GetTypeString(25), "NotProcessed");
  EXPECT_STREQ(DataType::GetTypeString(28), "");
  EXPECT_STREQ(DataType::GetTypeString(38), "ILLEGAL TYPE");
}

// An entry takes 27 bytes plus the length of its name, the terminator 26 and the header 20, so
// this archive has 53 bytes of table and 73 in all.
TEST_F(DataTypeTest, SingleNodeZipsToEntryTerminatorAndHeader) {
  DataType node(vtDataSet);
  node.AddRef();
  BYTE* zip = node.Zip();
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(DataType::GetZipTOCSize(zip), 27u + 26u);
  EXPECT_EQ(DataType::GetZipSize(zip), 27u + 26u + 20u);
  EXPECT_EQ(DataType::GetZipVersion(zip), 1u);
  const TOC* e = reinterpret_cast<const TOC*>(zip);
  const ULONG entrySize = e->ulSize, dataOffset = e->ulDataOffset;  // packed fields: copy first
  EXPECT_EQ(entrySize, 27u);  // nameless: empty name
  EXPECT_EQ(e->szName[0], '\0');
  EXPECT_EQ(dataOffset, 0u);
  DataType back(vtDataSet);
  back.AddRef();
  // False here means that nothing was restored below the root, not that the archive was refused;
  // the error code, still 0, tells the two apart.
  EXPECT_FALSE(back.Unzip(zip, DataType::GetZipSize(zip), DT_Instantiator));  // only the root
  EXPECT_EQ(LastErrorCode(), 0u);
  DataType::FreeZip(zip);
}

TEST_F(DataTypeTest, ZipMatchesHandWrittenLayout) {
  DataType* root = BuildTree();
  BYTE* zip = root->Zip();
  ASSERT_NE(zip, nullptr);
  std::vector<BYTE> expected = ReadFixture("zip_layout.bin");
  ASSERT_EQ(DataType::GetZipSize(zip), expected.size());
  EXPECT_EQ(std::memcmp(zip, expected.data(), expected.size()), 0);
  DataType::FreeZip(zip);
  root->Release();
}

TEST_F(DataTypeTest, UnzipRestoresAnEqualTree) {
  DataType* root = BuildTree();
  BYTE* zip = root->Zip();
  ULONG size = DataType::GetZipSize(zip);

  DataType* back = new DataType(vtDataSet);
  back->AddRef();
  ASSERT_TRUE(back->Unzip(zip, size, DT_Instantiator));
  EXPECT_STREQ(back->GetName(), "DS");
  EXPECT_EQ(back->GetNumDataTypeChildren(), 3u);
  EXPECT_EQ(back->GetNumDataTypeOffspring(), 4u);

  auto* x = dynamic_cast<Matrix*>(back->FindDataType("X"));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->GetCols(), 2u);
  EXPECT_EQ(x->Get(2, 3), 6.0f);
  auto* v = dynamic_cast<Vector*>(back->FindDataType("V"));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Size(), 2u);
  EXPECT_EQ(v->TrueSize(), 3u);
  auto* label = dynamic_cast<VmName*>(back->FindDataType("Label"));
  ASSERT_NE(label, nullptr);
  EXPECT_STREQ(label->Text(), "abc");
  EXPECT_TRUE(v->IsInList(label));
  // A number counts the direct children from 1: X, V, bitmap. Label lies below V and is not
  // counted.
  auto* bits = dynamic_cast<DataBitmap*>(back->FindDataType(3u));
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(bits->GetName(), nullptr);
  EXPECT_EQ(bits->TotalSet(), 3u);

  // The restored tree archives to the very same bytes.
  BYTE* again = back->Zip();
  ASSERT_EQ(DataType::GetZipSize(again), size);
  EXPECT_EQ(std::memcmp(zip, again, size), 0);
  DataType::FreeZip(again);
  DataType::FreeZip(zip);
  back->Release();
  root->Release();
}

TEST_F(DataTypeTest, TruncatedArchivesAreRefused) {
  DataType* root = BuildTree();
  BYTE* zip = root->Zip();
  ULONG size = DataType::GetZipSize(zip);
  // Tries each length from 0 to 275 of the 276 bytes, with length 0 passed as a null pointer. No
  // cut may leave some children behind, even when the entries and blocks before it are complete.
  for (ULONG cut = 0; cut < size; ++cut) {
    // A copy of exactly `cut` bytes, so that any over-read shows up.
    std::vector<BYTE> part(zip, zip + cut);
    DataType back(vtDataSet);
    back.AddRef();
    EXPECT_FALSE(back.Unzip(part.empty() ? nullptr : part.data(), cut, DT_Instantiator)) << cut;
    EXPECT_EQ(back.GetNumDataTypeChildren(), 0u) << cut;
  }
  DataType::FreeZip(zip);
  root->Release();
}

TEST_F(DataTypeTest, CorruptArchivesAreRefusedWithAnError) {
  std::vector<BYTE> good = ReadFixture("zip_layout.bin");
  ASSERT_FALSE(good.empty());
  struct Case {
    const char* what;
    size_t offset;
    ULONG value;
  };
  // Offsets into the fixture: entries at 0 (DS, 29 bytes), 29 (X, 28),
  // 57 (V, 28), 85 (Label, 32), 117 (nameless bitmap, 27).
  const Case cases[] = {
      {"unknown kind of a child", 29 + 17, 0},
      {"parent id of no open node", 29 + 8, 7},
      {"data offset outside the archive", 29 + 13, 100000},
      {"entry size past the end", 117, 5000},
      {"entry size too small", 57, 3},
      {"header size larger than the archive", 170, 1000},
      {"vector true size larger than its block", 222 + 4, 1000},
      {"matrix shape larger than its block", 190 + 4, 3000},
  };
  // After the entries come the terminator at 144, the header at 170, X's block at 190 and V's
  // block at 222. Within an entry the size is at 0, the parent id at 8, the data offset at 13 and
  // the kind at 17. The last case leaves X with 2 columns of 3000 rows, which would need 8 + 4 *
  // 6000 = 24008 bytes. Each case damages a fresh copy, so exactly one field is wrong.
  for (const Case& c : cases) {
    std::vector<BYTE> bad = good;
    std::memcpy(bad.data() + c.offset, &c.value, 4);
    // Removes the previous case's record, or the checks below could pass on an old error.
    ClearErrors();
    DataType back(vtDataSet);
    back.AddRef();
    EXPECT_FALSE(back.Unzip(bad.data(), bad.size(), DT_Instantiator)) << c.what;
    EXPECT_EQ(LastErrorCode(), 20000u) << c.what;
    EXPECT_EQ(LastErrorSource(), "DataType::Unzip") << c.what;
    EXPECT_EQ(back.GetNumDataTypeChildren(), 0u) << c.what;
  }
}

// "dup" exists twice. The search goes through the subtree of first before it reaches the next
// child of the root, so the deeper node wins.
TEST_F(DataTypeTest, TreeSearchIsDepthFirstPreOrder) {
  DataType* root = new DataType(vtDataSet, "root");
  root->AddRef();
  DataType* first = new DataType(vtNone, "first");
  DataType* grand = new DataType(vtNone, "dup");
  DataType* later = new DataType(vtNone, "dup");
  root->AddDataType(first);
  first->AddDataType(grand);
  root->AddDataType(later);
  EXPECT_EQ(root->FindDataType("dup"), grand);
  EXPECT_EQ(root->FindDataType("none"), nullptr);
  EXPECT_EQ(root->FindDataType(0u), first);
  EXPECT_EQ(root->FindDataType(2u), later);
  EXPECT_EQ(root->FindDataType(3u), nullptr);

  DataType* inserted = new DataType(vtNone, "ins");
  inserted->AddRef();  // the tree takes over this reference
  // Called on the root, this reaches grand inside first and puts the new node in front of it: the
  // children of first are then ins, dup.
  EXPECT_TRUE(root->InsertDataType(grand, inserted));
  EXPECT_EQ(first->FindDataType(1u), inserted);
  EXPECT_TRUE(root->SwapChildren(1, 2));
  EXPECT_EQ(root->FindDataType(1u), later);
  EXPECT_FALSE(root->SwapChildren(1, 3));

  // Takes the node out without releasing it, so the tree's reference passes to the caller. The
  // test must stop if this fails, because the Release() below would then give up a reference that
  // the tree still counts on.
  ASSERT_TRUE(root->RemoveDataType(grand));
  EXPECT_FALSE(root->IsInList(grand));
  EXPECT_EQ(grand->GetRefCount(), 1u);  // the caller now owns the reference
  grand->Release();
  EXPECT_TRUE(root->IsDataTypeOK());
  root->Release();
}

TEST_F(DataTypeTest, EnumerationFiltersByKindAndNumbersPreOrder) {
  DataType* root = BuildTree();
  // Numbers the nodes it visits but lists only matrices: the root takes 1 and X takes 2.
  List* all = root->EnumerateDataTypes(nullptr, vtMatrix);
  ASSERT_EQ(all->GetNodeCount(), 1u);
  EXPECT_STREQ(static_cast<DataType*>(all->First())->GetName(), "X");
  EXPECT_EQ(static_cast<DataType*>(all->First())->GetID(), 2u);  // counter starts at 1
  DataType::FreeEnumerateDataTypes(all);
  ULONG counter = 0;
  // Numbers from 0 this time and overwrites the ids of the first pass: DS 0, X 1, V 2, Label 3,
  // bitmap 4. List positions start at 1, so position 4 holds the node with id 3.
  List* every = root->EnumerateDataTypes(nullptr, counter);
  EXPECT_EQ(every->GetNodeCount(), 5u);
  auto* label = static_cast<DataType*>(every->Find(4));
  EXPECT_STREQ(label->GetName(), "Label");
  EXPECT_EQ(label->GetID(), 3u);
  EXPECT_EQ(label->GetParentID(), 2u);
  DataType::FreeEnumerateDataTypes(every);
  root->Release();
}

TEST_F(DataTypeTest, ReportListsTheTree) {
  DataType* root = BuildTree();
  SetAppendProbeFile("datatype_report.txt");
  root->Report("tree");
  SetAppendProbeFile(nullptr);
  std::ifstream f("datatype_report.txt");
  std::string text((std::istreambuf_iterator<char>(f)), {});
  EXPECT_NE(text.find("********* DataType Report: tree"), std::string::npos);
  EXPECT_NE(text.find("ulZipSize = 276"), std::string::npos);
  EXPECT_NE(text.find("   Label               "), std::string::npos);
  root->Release();
}

}  // namespace

namespace {

// AddDataType() does not refuse a node that is already listed; it takes one more reference, and
// IsDataTypeOK() is what reports the double entry.
TEST_F(DataTypeTest, ANodeListedTwiceMakesTheTreeNotOK) {
  DataType* root = new DataType(vtDataSet, "root");
  root->AddRef();
  DataType* child = new DataType(vtNone, "child");
  root->AddDataType(child);
  EXPECT_TRUE(root->IsDataTypeOK());
  root->AddDataType(child);  // a second reference to the same node
  EXPECT_FALSE(root->IsDataTypeOK());
  EXPECT_EQ(child->GetRefCount(), 2u);
  root->Release();  // releases both references
}

TEST_F(DataTypeTest, ANodeIsNeverAddedBelowItself) {
  DataType* root = new DataType(vtDataSet, "root");
  root->AddRef();
  DataType* child = new DataType(vtNone, "child");
  DataType* grand = new DataType(vtNone, "grand");
  root->AddDataType(child);
  child->AddDataType(grand);
  root->AddDataType(root);    // itself
  grand->AddDataType(root);   // an ancestor
  child->AddDataType(child);
  // Would put root among the children of child, beside grand, and so close a loop.
  EXPECT_FALSE(child->InsertDataType(grand, root));
  EXPECT_FALSE(root->InsertDataType(grand, child));
  EXPECT_EQ(root->GetNumDataTypeOffspring(), 2u);
  EXPECT_EQ(grand->GetNumDataTypeChildren(), 0u);
  EXPECT_EQ(root->GetRefCount(), 1u);
  EXPECT_TRUE(root->IsDataTypeOK());
  BYTE* zip = root->Zip();  // finite: three entries
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(DataType::GetZipTOCSize(zip), (27u + 4) + (27u + 5) + (27u + 5) + 26u);
  DataType::FreeZip(zip);
  root->Release();
}

TEST_F(DataTypeTest, EnumerationMaskLeavesNodesOutButNumbersTheirChildren) {
  // root (Matrix, flags 0) -> a (Matrix) -> b (Matrix); c (Vector) under root.
  Matrix* root = new Matrix(true);
  root->AddRef();
  root->SetFlags(0);
  Matrix* a = new Matrix(true);
  Matrix* b = new Matrix(true);
  Vector* c = new Vector();
  root->AddDataType(a);
  a->AddDataType(b);
  root->AddDataType(c);
  ULONG counter = 10;
  // The mask lists a node only if its flags have bit 0x1, which root lacks. Nodes left out are
  // still walked through: starting from 10, a gets 11, b gets 12, and c uses up 13 though it is
  // not a matrix.
  List* list = root->EnumerateDataTypes(nullptr, vtMatrix, 5, counter, 0x1u);
  ASSERT_EQ(list->GetNodeCount(), 2u);  // a and b; root masked out, c of another kind
  EXPECT_EQ(list->First(), a);
  EXPECT_EQ(a->GetID(), 11u);
  EXPECT_EQ(a->GetParentID(), root->GetID());  // the left-out root keeps its former id
  EXPECT_EQ(b->GetID(), 12u);
  EXPECT_EQ(b->GetParentID(), 11u);
  EXPECT_EQ(counter, 13u);  // one step per child visited
  EXPECT_EQ(a->GetRefCount(), 2u);  // listed nodes are held by the list
  DataType::FreeEnumerateDataTypes(list);
  EXPECT_EQ(a->GetRefCount(), 1u);
  root->Release();
}

TEST_F(DataTypeTest, TrustedUnzipAndUnzipNodeRestoreSubtrees) {
  DataType* root = BuildTree();
  BYTE* zip = root->Zip();
  DataType back(vtDataSet);
  back.AddRef();
  EXPECT_TRUE(back.Unzip(zip, DT_Instantiator));  // size taken from the header
  EXPECT_EQ(back.GetNumDataTypeOffspring(), 4u);

  // UnzipNode on a node whose id is 2 ("V" in the archive) takes the one
  // entry below it and returns the entry after it (the bitmap).
  DataType holder(vtNone);
  holder.AddRef();
  const TOC* v = reinterpret_cast<const TOC*>(zip + 29 + 28);
  // Gives holder the id 2 of V's entry. UnzipNode() takes the entries that name this id as their
  // parent, so it takes Label and stops at the bitmap, whose parent is the root.
  holder.SetTOCEntry(v);
  const TOC* label = reinterpret_cast<const TOC*>(zip + 29 + 28 + 28);
  const TOC* rest = holder.UnzipNode(zip, label, DT_Instantiator);
  EXPECT_EQ(reinterpret_cast<const BYTE*>(rest), zip + 117);
  ASSERT_EQ(holder.GetNumDataTypeChildren(), 1u);
  EXPECT_STREQ(holder.FindDataType(1u)->GetName(), "Label");
  DataType::FreeZip(zip);
  root->Release();
}

// A node that claims an archive block of a given size and must never be
// asked for it.
class HugeNode : public DataType {
 public:
  explicit HugeNode(ULONG size) : DataType(vtNone), m_size(size) {}
  ULONG GetArchiveSize() override { return m_size; }
  BYTE* Archive(ULONG& size) override {
    ADD_FAILURE() << "archive of a tree that cannot fit was started";
    size = 0;
    return nullptr;
  }
  using DataType::Archive;

 private:
  ULONG m_size;
};

TEST_F(DataTypeTest, TreesBeyondTheArchiveSizeWordAreNotZipped) {
  struct Case {
    const char* what;
    std::vector<ULONG> blocks;
  };
  // The archive's size is a 32-bit word. Two blocks of 0x80000000 add up to 2^32, which wraps to
  // 0; 0xFFFFFFF0 leaves 15 bytes, too few for even the 20-byte header.
  const Case cases[] = {
      {"two blocks of 2 GB", {0x80000000u, 0x80000000u}},
      {"one block that fills the size word", {0xFFFFFFFFu}},
      {"one block leaving no room for the table", {0xFFFFFFF0u}},
  };
  for (const Case& c : cases) {
    DataType* root = new DataType(vtDataSet, "DS");
    root->AddRef();
    for (ULONG size : c.blocks) root->AddDataType(new HugeNode(size));
    EXPECT_EQ(root->Zip(), nullptr) << c.what;
    EXPECT_EQ(root->GetNumDataTypeChildren(), c.blocks.size()) << c.what;
    root->Release();
  }
}

}  // namespace
