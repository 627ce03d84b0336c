// Tagging, deletion, tagged member slots, the tag report and the base
// operation entries of TagRef.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "foundation/StreamProxy.h"
#include "foundation/TagRef.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

// Reads in binary mode, so the comparisons below see the report's exact bytes. A file that cannot
// be opened yields an empty string, which then fails the comparison with the expected text.
std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A record that counts its destructions, so that tests see when the object
// deletes itself.
int g_destroyed = 0;

// Hooks its own destroy entry into the object through the m_pDestroy function pointer, so no
// virtual destructor is involved. The type argument lets a test build two records that differ only
// in type, which is what TagRefAssign compares.
struct CountedRecord : TagRef {
  explicit CountedRecord(ULONG type = 0x7E01) {
    m_uType = type;
    m_pDestroy = &CountedDestroy;
  }
  static bool CountedDestroy(TagRef* self) {
    // The base entry decides first. If it refuses because a tag is live, nothing is counted, so
    // g_destroyed rises only for destructions that went through.
    if (!TagRef::BaseDestroy(self)) return false;
    ++g_destroyed;
    return true;
  }
};

class TagRefTest : public ::testing::Test {
 protected:
  // The counter is a global that outlives each test, so without this reset the absolute counts
  // expected below would depend on test order.
  void SetUp() override { g_destroyed = 0; }
};

TEST_F(TagRefTest, ConstructorSetsBaseFieldsAndEntries) {
  auto* obj = new TagRef;
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->GetType(), 0u);
  EXPECT_EQ(obj->GetVersion(), 0u);
  EXPECT_EQ(obj->m_uRefCount, 0u);
  EXPECT_EQ(obj->m_pTagBits, nullptr);
  EXPECT_FALSE(obj->HasTags());
  EXPECT_EQ(obj->GetPartCount(), 1u);
  EXPECT_EQ(obj->GetPartSize(0), 4u);
  EXPECT_EQ(obj->GetPartSize(1), 0u);
  EXPECT_TRUE(obj->FinalizeRead());
  EXPECT_EQ(obj->GetChildCount(), 0u);
  EXPECT_EQ(obj->GetChild(0), nullptr);
  EXPECT_FALSE(obj->SetChild(0, obj));
  obj->DeleteIfUntagged();
}

TEST_F(TagRefTest, ReleasingTheLastTagDeletesTheObject) {
  auto* obj = new CountedRecord;
  EXPECT_EQ(obj->Tag(), 1u);
  EXPECT_EQ(obj->Tag(), 2u);
  // Clears bit 0 of the tag word. Bit 1, which stands for tag 2, is still set, so the object must
  // survive.
  EXPECT_TRUE(obj->Untag(1));
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_FALSE(obj->Untag(1));  // already released; tag 2 keeps it alive
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_EQ(obj->Tag(), 3u);    // numbers are never reused
  EXPECT_TRUE(obj->Untag(3));
  // Tags may go in any order: the word runs 110, 010, 000 in binary, and the release that empties
  // it deletes the object. The pointer is dangling from here on.
  EXPECT_TRUE(obj->Untag(2));
  EXPECT_EQ(g_destroyed, 1);
}

TEST_F(TagRefTest, UntagRefusesZeroAndNumbersNeverHandedOut) {
  auto* obj = new CountedRecord;
  EXPECT_FALSE(obj->Untag(1));  // never tagged: no deletion either
  EXPECT_EQ(g_destroyed, 0);
  ASSERT_EQ(obj->Tag(), 1u);
  EXPECT_FALSE(obj->Untag(0));
  // Number 2 lies above the highest number handed out so far, which is 1, so it is refused without
  // touching the live tag.
  EXPECT_FALSE(obj->Untag(2));
  EXPECT_TRUE(obj->HasTags());
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_TRUE(obj->Untag(1));
  EXPECT_EQ(g_destroyed, 1);
}

TEST_F(TagRefTest, DeleteIfUntaggedKeepsATaggedObject) {
  auto* obj = new CountedRecord;
  ULONG tag = obj->Tag();
  obj->DeleteIfUntagged();
  EXPECT_EQ(g_destroyed, 0);
  // Releasing the only tag deletes the object, although the earlier DeleteIfUntagged left it
  // alone. No second delete call may follow.
  obj->Untag(tag);
  EXPECT_EQ(g_destroyed, 1);

  auto* never = new CountedRecord;
  never->DeleteIfUntagged();
  EXPECT_EQ(g_destroyed, 2);
}

TEST_F(TagRefTest, TagBitmapGrowsByOneWordPer32TagsAndKeepsItsBits) {
  auto* obj = new CountedRecord;
  EXPECT_EQ(obj->Tag(), 1u);
  ASSERT_NE(obj->m_pTagBits, nullptr);
  // Tag t lives in word (t - 1) / 32 at bit (t - 1) % 32, so tag 1 is bit 0 of word 0.
  EXPECT_EQ(obj->m_pTagBits[0], 0x1u);
  for (ULONG t = 2; t <= 32; ++t) ASSERT_EQ(obj->Tag(), t);
  // Release every odd tag of the first word before the bitmap grows.
  for (ULONG t = 1; t <= 32; t += 2) ASSERT_TRUE(obj->Untag(t));
  // Tags 1, 3, ..., 31 sit at bits 0, 2, ..., 30. Clearing those leaves the odd bits, binary 1010
  // in each hex digit, which is 0xA.
  EXPECT_EQ(obj->m_pTagBits[0], 0xAAAAAAAAu);
  // Tag 33 is the first that needs a second word. The growth must carry over the 16 live bits of
  // word 0, and m_pTagBits is read afresh afterwards because the array may have moved.
  EXPECT_EQ(obj->Tag(), 33u);
  EXPECT_EQ(obj->m_pTagBits[0], 0xAAAAAAAAu);
  EXPECT_EQ(obj->m_pTagBits[1], 0x1u);
  for (ULONG t = 34; t <= 65; ++t) ASSERT_EQ(obj->Tag(), t);
  EXPECT_EQ(obj->m_pTagBits[1], 0xFFFFFFFFu);
  EXPECT_EQ(obj->m_pTagBits[2], 0x1u);
  // The field holds the highest number handed out, not the number of live tags: 16 tags are
  // already released, yet it reads 65.
  EXPECT_EQ(obj->m_uRefCount, 65u);

  // Only tag 65 live: the object survives until that one goes.
  for (ULONG t = 2; t <= 64; t += 2) ASSERT_TRUE(obj->Untag(t));
  // With the even tags up to 64 gone as well, words 0 and 1 are both zero. The live check
  // therefore has to look as far as word 2 to find tag 65.
  for (ULONG t = 33; t <= 63; t += 2) ASSERT_TRUE(obj->Untag(t));
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_TRUE(obj->HasTags());
  EXPECT_TRUE(obj->Untag(65));
  EXPECT_EQ(g_destroyed, 1);
}

TEST_F(TagRefTest, TheLastTagNumberIsHandedOutOnceAndStillCounts) {
  // An object that has handed out every tag number but the last one: only
  // the first word of its bitmap is real, and tag 1 is live in it.
  auto* obj = new CountedRecord;
  ULONG word = 0x1u;
  obj->m_pTagBits = &word;
  obj->m_uRefCount = 0xFFFFFFFFu;
  // Rounding the count up to words as (n + 31) / 32 in 32 bits would wrap to 30 / 32 = 0 words and
  // miss the live tag. The scan must also stop at word 0, since no memory stands behind the later
  // words.
  EXPECT_TRUE(obj->HasTags());
  // Zero is the failure answer, which is why no tag is ever numbered 0. The count must stay put,
  // because one more step would wrap it to 0 and the object would look never tagged.
  EXPECT_EQ(obj->Tag(), 0u);  // no number is left
  EXPECT_EQ(obj->m_uRefCount, 0xFFFFFFFFu);
  // The word is a local variable, so it is detached before deletion, or the object would hand
  // stack memory to its heap. The zero count makes the object untagged again.
  obj->m_pTagBits = nullptr;
  obj->m_uRefCount = 0;
  obj->DeleteIfUntagged();
  EXPECT_EQ(g_destroyed, 1);
}

TEST_F(TagRefTest, TagRefAssignCases) {
  // Both empty.
  TagRef* slot = nullptr;
  // Starts at a nonzero value so that the 0 expected below proves the call wrote it.
  ULONG tagSlot = 99;
  EXPECT_TRUE(TagRefAssign(&slot, &tagSlot, nullptr));
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(tagSlot, 0u);

  // Only the new object.
  auto* a = new CountedRecord;
  EXPECT_TRUE(TagRefAssign(&slot, &tagSlot, a));
  EXPECT_EQ(slot, a);
  EXPECT_EQ(tagSlot, 1u);

  // The object already held: kept alive, new tag number.
  EXPECT_TRUE(TagRefAssign(&slot, &tagSlot, a));
  EXPECT_EQ(slot, a);
  // The new tag is taken before the old one is released. In the reverse order tag 1 would be the
  // last one, and the object would be deleted while being assigned to its own slot.
  EXPECT_EQ(tagSlot, 2u);
  EXPECT_EQ(g_destroyed, 0);

  // Another object of another type: refused, nothing changes.
  auto* other = new CountedRecord(0x7E02);
  EXPECT_FALSE(TagRefAssign(&slot, &tagSlot, static_cast<TagRef*>(other)));
  EXPECT_EQ(slot, a);
  EXPECT_EQ(tagSlot, 2u);
  // A refused assignment leaves no tag on the object, so this call can delete it. Had a tag been
  // left behind, the count below would still be 0.
  other->DeleteIfUntagged();
  EXPECT_EQ(g_destroyed, 1);

  // Another object of the same type replaces (and here deletes) the old one.
  auto* b = new CountedRecord;
  EXPECT_TRUE(TagRefAssign(&slot, &tagSlot, static_cast<TagRef*>(b)));
  EXPECT_EQ(slot, b);
  // Numbers belong to each object, so b starts again at 1. The slot's tag 2 was the only live one
  // on a, and releasing it deletes a.
  EXPECT_EQ(tagSlot, 1u);
  EXPECT_EQ(g_destroyed, 2);

  // Only the old object: released.
  EXPECT_TRUE(TagRefAssign(&slot, &tagSlot, nullptr));
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(tagSlot, 0u);
  EXPECT_EQ(g_destroyed, 3);
}

TEST_F(TagRefTest, TagRefAssignOnADerivedSlot) {
  CountedRecord* slot = nullptr;
  ULONG tagSlot = 0;
  auto* a = new CountedRecord;
  EXPECT_TRUE(TagRefAssign(&slot, &tagSlot, a));
  EXPECT_EQ(slot, a);
  EXPECT_TRUE(TagRefAssign(&slot, &tagSlot, static_cast<CountedRecord*>(nullptr)));
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(g_destroyed, 1);
}

TEST_F(TagRefTest, TagReportListsTheLiveTags) {
  auto* obj = new CountedRecord;
  for (int i = 0; i < 3; ++i) obj->Tag();
  obj->Untag(2);
  ASSERT_TRUE(obj->TagReport("report_live.txt"));
  // The count shows the three numbers handed out, while the list shows only the live ones, each
  // followed by three spaces and with no newline at the end.
  EXPECT_EQ(ReadFile("report_live.txt"), "Unreleased Tags:\nm_uRefCount =3\n1   3   ");
  obj->Untag(1);
  obj->Untag(3);

  auto* never = new CountedRecord;
  ASSERT_TRUE(never->TagReport("report_never.txt"));
  EXPECT_EQ(ReadFile("report_never.txt"), "Unreleased Tags:\nm_uRefCount =0\nNever tagged\n");
  never->DeleteIfUntagged();
}

TEST_F(TagRefTest, TagReportWithoutPathWritesTagReportTxt) {
  // Several tests write this default file in the working directory. Removing it first keeps a
  // leftover report from satisfying the comparison.
  std::remove("TagReport.txt");
  auto* obj = new CountedRecord;
  ULONG tag = obj->Tag();
  ASSERT_TRUE(obj->TagReport(nullptr));
  EXPECT_EQ(ReadFile("TagReport.txt"), "Unreleased Tags:\nm_uRefCount =1\n1   ");
  obj->Untag(tag);
}

TEST_F(TagRefTest, TagReportFailsCleanlyWhenTheFileCannotBeOpened) {
  auto* obj = new CountedRecord;
  EXPECT_FALSE(obj->TagReport("no_such_folder/sub/report.txt"));
  obj->DeleteIfUntagged();
  EXPECT_EQ(g_destroyed, 1);
}

TEST_F(TagRefTest, DestroyingATaggedObjectIsAFailureWithReport) {
  std::remove("TagReport.txt");
  // In this style the child process starts the test program anew and runs this test up to the
  // death statement, instead of continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto* obj = new CountedRecord;
        obj->Tag();
        obj->Tag();
        obj->Untag(1);
        delete obj;
      },
      ::testing::ExitedWithCode(kTagRefLiveTagExitCode), "destroyed while still tagged");
  EXPECT_NE(kTagRefLiveTagExitCode, 0);
  // The child wrote this report before it exited, and the parent finds it because both share the
  // working directory.
  EXPECT_EQ(ReadFile("TagReport.txt"), "Unreleased Tags:\nm_uRefCount =2\n2   ");
}

TEST_F(TagRefTest, BaseDestroyRefusesWhileTagged) {
  auto* obj = new CountedRecord;
  ULONG tag = obj->Tag();
  std::remove("TagReport.txt");
  // Calls the base entry directly, past CountedDestroy. The refusal still writes the report to the
  // default file and leaves the bitmap in place, so the ordinary release below can delete the
  // object and count it.
  EXPECT_FALSE(TagRef::BaseDestroy(obj));
  EXPECT_EQ(ReadFile("TagReport.txt"), "Unreleased Tags:\nm_uRefCount =1\n1   ");
  EXPECT_NE(obj->m_pTagBits, nullptr);
  obj->Untag(tag);
  EXPECT_EQ(g_destroyed, 1);
}

TEST_F(TagRefTest, TagRefMallocGivesZeroFilledBlocks) {
  auto* block = static_cast<unsigned char*>(TagRef::TagRefMalloc(100));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(block[i], 0) << i;
  TagRef::TagRefFree(block);
  TagRef::TagRefFree(nullptr);
}

// Reads the heap handle stored at the start of the header that precedes each block by
// I_BLOCK_HEADER bytes. The pointer must be the start of a block from these heaps; an interior or
// null pointer would read unrelated memory.
HANDLE OwnerHeap(const void* block) {
  HANDLE heap;
  std::memcpy(&heap, static_cast<const unsigned char*>(block) - I_BLOCK_HEADER, sizeof heap);
  return heap;
}

TEST_F(TagRefTest, ObjectsAndTheirBuffersLiveInTheTaggedObjectHeap) {
  // The comparisons need this call to answer with the heap the objects already use, not with a
  // fresh one for the same id.
  HANDLE heap3 = i_create_heap(I_HEAP_TAGREF, true);
  auto* obj = new CountedRecord;
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(OwnerHeap(obj), heap3);
  ULONG tag = obj->Tag();
  EXPECT_EQ(OwnerHeap(obj->m_pTagBits), heap3);
  void* buffer = TagRef::TagRefMalloc(8);
  EXPECT_EQ(OwnerHeap(buffer), heap3);
  TagRef::TagRefFree(buffer);
  // Buffers the caller fills whole come from the same heap, small or large.
  for (ULONG size : {8u, 4096u, 3u << 20}) {
    SCOPED_TRACE(size);
    auto* filled = static_cast<unsigned char*>(TagRef::TagRefMallocForOverwrite(size));
    ASSERT_NE(filled, nullptr);
    EXPECT_EQ(OwnerHeap(filled), heap3);
    std::memset(filled, 0x6B, size);
    TagRef::TagRefFree(filled);
  }
  obj->Untag(tag);
}

// While the tagged-object heap is full, the error heap still takes records.
class TagRefHeapFullTest : public testsupport::ErrorScopeTest {
 protected:
  void SetUp() override {
    g_destroyed = 0;
    ErrorScopeTest::SetUp();
  }
  void TearDown() override {
    // Lifts the allocation limit before the base class tears down. This runs even when a failed
    // ASSERT left the test early, so the limit cannot spill into later tests.
    i_fail_after(I_NO_ALLOCATION_LIMIT);
    ErrorScopeTest::TearDown();
  }
  void ExpectHeapAllocationFailed() {
    void* record = nullptr;
    // Leaves the helper if the newest error is not the expected one, so that err_ClearAll is not
    // handed a null record.
    ASSERT_NO_FATAL_FAILURE(testsupport::ExpectNewestError(10151u, 2u, "TagRef::TagRefMalloc", &record));
    EXPECT_TRUE(err_ClearAll(record));
  }
};

TEST_F(TagRefHeapFullTest, TagRefMallocDeclaresHeapAllocationFailed) {
  // Allows no further allocation in this one heap; the error record needs memory from another heap
  // and can still be stored.
  i_fail_after_in(0, i_create_heap(I_HEAP_TAGREF, true));
  EXPECT_EQ(TagRef::TagRefMalloc(16), nullptr);
  ExpectHeapAllocationFailed();
}

TEST_F(TagRefHeapFullTest, TagRefMallocForOverwriteDeclaresTheSameFailure) {
  i_fail_after_in(0, i_create_heap(I_HEAP_TAGREF, true));
  EXPECT_EQ(TagRef::TagRefMallocForOverwrite(16), nullptr);
  // The helper expects the name TagRefMalloc, so this variant declares its failure under that name
  // too.
  ExpectHeapAllocationFailed();
}

TEST_F(TagRefHeapFullTest, TagThatCannotGrowTheBitmapHandsOutNothing) {
  auto* obj = new CountedRecord;
  ASSERT_NE(obj, nullptr);
  for (ULONG t = 1; t <= 32; ++t) ASSERT_EQ(obj->Tag(), t);
  i_fail_after_in(0, i_create_heap(I_HEAP_TAGREF, true));
  EXPECT_EQ(obj->Tag(), 0u);  // the 33rd needs a second bitmap word
  ExpectHeapAllocationFailed();
  // The failed call must not advance the count. Otherwise number 33 would be lost, and the count
  // would claim a second word that was never allocated.
  EXPECT_EQ(obj->m_uRefCount, 32u);
  EXPECT_EQ(obj->m_pTagBits[0], 0xFFFFFFFFu);
  // A member slot cannot take the object either, and keeps what it had.
  CountedRecord* slot = nullptr;
  ULONG slotTag = 0;
  EXPECT_FALSE(TagRefAssign(&slot, &slotTag, obj));
  ExpectHeapAllocationFailed();
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(slotTag, 0u);
  i_fail_after(I_NO_ALLOCATION_LIMIT);
  EXPECT_EQ(obj->Tag(), 33u);
  for (ULONG t = 1; t <= 33; ++t) ASSERT_TRUE(obj->Untag(t));
  EXPECT_EQ(g_destroyed, 1);
}

TEST_F(TagRefTest, SkipNextFreeKeepsExactlyOneNonNullBlock) {
  auto* kept = static_cast<ULONG*>(TagRef::TagRefMalloc(sizeof(ULONG)));
  ASSERT_NE(kept, nullptr);
  *kept = 0x12345678u;
  // The flag is static, so it affects the next non-null block freed through the class, whichever
  // block that is.
  TagRef::SkipNextFree();
  TagRef::TagRefFree(nullptr);  // a null block does not consume the flag
  TagRef::TagRefFree(kept);     // skipped: the block stays allocated
  EXPECT_EQ(*kept, 0x12345678u);
  TagRef::TagRefFree(kept);     // the flag is down again: freed now
}

// Base part 0 is the version word; other parts are refused.
class BasePartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override { std::fclose(file_); }
  std::FILE* file_ = nullptr;
};

TEST_F(BasePartTest, WriteAndReadTheVersionWord) {
  auto* obj = new TagRef;
  // Four different bytes make the order visible: the file holds 08 03 02 01.
  obj->m_uVersion = 0x01020308u;
  StreamProxy proxy(file_);
  // The refused part must write nothing, since the position of 4 checked below counts the version
  // word alone.
  EXPECT_FALSE(obj->WritePart(1, &proxy));
  ASSERT_TRUE(obj->WritePart(0, &proxy));
  EXPECT_EQ(std::ftell(file_), 4);
  std::rewind(file_);
  unsigned char bytes[4] = {};
  ASSERT_EQ(std::fread(bytes, 1, 4, file_), 4u);
  EXPECT_EQ(bytes[0], 0x08);  // little-endian
  EXPECT_EQ(bytes[3], 0x01);

  std::rewind(file_);
  auto* copy = new TagRef;
  EXPECT_FALSE(copy->ReadPart(1, 4, &proxy));
  EXPECT_FALSE(copy->ReadPart(0, 3, &proxy));  // block too small
  EXPECT_EQ(copy->GetVersion(), 0u);
  // Neither refusal may consume input, or the valid read that follows would start in the wrong
  // place.
  EXPECT_EQ(std::ftell(file_), 0);
  EXPECT_TRUE(copy->ReadPart(0, 4, &proxy));
  EXPECT_EQ(copy->GetVersion(), 0x01020308u);
  EXPECT_FALSE(copy->ReadPart(0, 4, &proxy));  // end of file
  EXPECT_EQ(copy->GetVersion(), 0x01020308u);
  obj->DeleteIfUntagged();
  copy->DeleteIfUntagged();
}

}  // namespace
