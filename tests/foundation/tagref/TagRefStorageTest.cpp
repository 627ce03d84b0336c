// A record with parts and children written through the stream proxy to a
// file and read back: the storage protocol of the operation table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/StreamProxy.h"
#include "foundation/TagRef.h"

namespace {

// Defines a small record type, SampleRecord, by filling the operation table of TagRef, and a small
// driver that stores a tree of such records. WriteObject goes through type, parts and children in
// that order, and ReadObject follows the same order to rebuild the tree, finishing each record
// with FinalizeRead. Tags hold the trees together: each parent holds a tag on its children, so
// releasing the tag of a root destroys everything below it.
constexpr ULONG kSampleType = 0x7E10;  // a code no real record uses
constexpr ULONG kMaxChildren = 2;
// Raised once per completed Destroy. A test that counts has to reset it first, because other tests
// destroy samples too.
int g_sampleDestroyed = 0;

// Parts: 0 the base version word; 1 the word count and the child count;
// 2 the words. Children: up to two further samples.
struct SampleRecord : TagRef {
  ULONG m_uCount = 0;
  ULONG* m_pWords = nullptr;
  ULONG m_uChildren = 0;
  SampleRecord* m_pChild[kMaxChildren] = {};
  // The tag held on the child in the same slot. TagRefAssign changes both together, so neither may
  // be set alone.
  ULONG m_uChildTag[kMaxChildren] = {};
  ULONG m_uSum = 0;          // rebuilt by FinalizeRead, never stored
  ULONG m_uVersionSeen = 0;  // the stored version, as FinalizeRead saw it

  // A new record has no words and no children. The type must be set here, because SetChildEntry
  // and ReadObject accept only this code.
  SampleRecord() {
    m_uType = kSampleType;
    m_pDestroy = &Destroy;
    m_pGetPartCount = [](TagRef*) -> ULONG { return 3; };
    m_pGetPartSize = &PartSize;
    m_pFinalizeRead = &Finalize;
    m_pReadPart = &ReadPartEntry;
    m_pWritePart = &WritePartEntry;
    m_pGetChildCount = [](TagRef* self) { return static_cast<SampleRecord*>(self)->m_uChildren; };
    m_pGetChild = [](TagRef* self, ULONG i) -> TagRef* {
      auto* s = static_cast<SampleRecord*>(self);
      return i < s->m_uChildren ? s->m_pChild[i] : nullptr;
    };
    m_pSetChild = &SetChildEntry;
  }

  // An empty list leaves m_pWords null with a count of 0, which gives a part 2 of 0 bytes.
  static SampleRecord* Make(std::vector<ULONG> words) {
    auto* s = new SampleRecord;
    s->m_uCount = static_cast<ULONG>(words.size());
    if (!words.empty()) {
      s->m_pWords = static_cast<ULONG*>(TagRefMalloc(s->m_uCount * sizeof(ULONG)));
      std::memcpy(s->m_pWords, words.data(), words.size() * sizeof(ULONG));
    }
    return s;
  }

  // The child goes into the slot numbered by the old count, so the first call fills slot 0. When
  // both slots are taken the child stays with the caller.
  bool AddChild(SampleRecord* child) {
    if (m_uChildren == kMaxChildren) return false;
    return SetChild(m_uChildren++, child);
  }

  static bool Destroy(TagRef* self) {
    auto* s = static_cast<SampleRecord*>(self);
    // Goes over all slots and not just m_uChildren, because reading sets that count before any
    // child has arrived. Assigning null releases the tag, and a child without further tags is
    // destroyed in turn.
    for (ULONG i = 0; i < kMaxChildren; ++i) TagRefAssign(&s->m_pChild[i], &s->m_uChildTag[i], nullptr);
    TagRefFree(s->m_pWords);
    s->m_pWords = nullptr;
    if (!BaseDestroy(self)) return false;
    ++g_sampleDestroyed;
    return true;
  }
  // Must announce exactly what WritePartEntry writes, since WriteObject compares the two. Three
  // words give parts of 4, 8 and 12 bytes.
  static ULONG PartSize(TagRef* self, ULONG part) {
    auto* s = static_cast<SampleRecord*>(self);
    switch (part) {
      case 0: return BaseGetPartSize(self, 0);
      case 1: return 2 * sizeof(ULONG);
      case 2: return s->m_uCount * sizeof(ULONG);
      default: return 0;
    }
  }
  static bool WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy) {
    auto* s = static_cast<SampleRecord*>(self);
    switch (part) {
      case 0: return BaseWritePart(self, 0, proxy);
      case 1: return proxy->WriteU32(s->m_uCount) && proxy->WriteU32(s->m_uChildren);
      case 2: return proxy->WriteU32Array(s->m_pWords, s->m_uCount);
      default: return false;
    }
  }
  // Part 1 has to be read before part 2, because it sets the word count and allocates the memory
  // that part 2 fills. `available` is the size of the stored block: a smaller one than needed is
  // refused, a larger one is accepted.
  static bool ReadPartEntry(TagRef* self, ULONG part, ULONG available, StreamProxy* proxy) {
    auto* s = static_cast<SampleRecord*>(self);
    switch (part) {
      case 0: return BaseReadPart(self, 0, available, proxy);
      case 1: {
        ULONG words[2];
        // The child count is checked before it is stored, as the record has only kMaxChildren
        // slots.
        if (available < sizeof words || !proxy->ReadU32Array(words, 2) || words[1] > kMaxChildren) return false;
        s->m_uCount = words[0];
        s->m_uChildren = words[1];
        if (s->m_uCount > 0) {
          s->m_pWords = static_cast<ULONG*>(TagRefMalloc(s->m_uCount * sizeof(ULONG)));
          if (s->m_pWords == nullptr) return false;
        }
        return true;
      }
      case 2:
        return available >= s->m_uCount * sizeof(ULONG) && proxy->ReadU32Array(s->m_pWords, s->m_uCount);
      default: return false;
    }
  }
  // Leaves m_uChildren alone; the count comes from AddChild or from part 1. The type check is what
  // makes the cast to SampleRecord valid.
  static bool SetChildEntry(TagRef* self, ULONG i, TagRef* child) {
    auto* s = static_cast<SampleRecord*>(self);
    if (i >= kMaxChildren || child == nullptr || child->GetType() != kSampleType) return false;
    return TagRefAssign(&s->m_pChild[i], &s->m_uChildTag[i], static_cast<SampleRecord*>(child));
  }
  static bool Finalize(TagRef* self) {
    auto* s = static_cast<SampleRecord*>(self);
    // Has to be saved here, because ReadObject overwrites m_uVersion right after FinalizeRead.
    s->m_uVersionSeen = s->m_uVersion;
    s->m_uSum = 0;
    for (ULONG i = 0; i < s->m_uCount; ++i) s->m_uSum += s->m_pWords[i];
    return true;
  }
};

// A minimal driver in the manner of the native file driver: per object its
// type, its parts as (size, bytes) blocks, then its children.
bool WriteObject(TagRef* obj, std::FILE* file, StreamProxy* proxy) {
  const ULONG parts = obj->GetPartCount();
  if (!proxy->WriteU32(obj->GetType()) || !proxy->WriteU32(parts)) return false;
  for (ULONG p = 0; p < parts; ++p) {
    const ULONG size = obj->GetPartSize(p);
    if (!proxy->WriteU32(size)) return false;
    const long start = std::ftell(file);
    if (!obj->WritePart(p, proxy)) return false;
    // The reader jumps from block to block by the stored sizes, so a wrong size would shift
    // everything behind it.
    if (std::ftell(file) - start != static_cast<long>(size)) return false;  // exactly the announced bytes
  }
  const ULONG children = obj->GetChildCount();
  if (!proxy->WriteU32(children)) return false;
  // Children follow their parent directly, depth first, and carry no keys. A child reached by two
  // parents would be written twice.
  for (ULONG i = 0; i < children; ++i) {
    if (!WriteObject(obj->GetChild(i), file, proxy)) return false;
  }
  return true;
}

// Returns an untagged record that belongs to the caller, or null after cleaning up whatever had
// been read.
TagRef* ReadObject(std::FILE* file, StreamProxy* proxy) {
  ULONG type = 0, parts = 0;
  if (!proxy->ReadU32(&type) || type != kSampleType || !proxy->ReadU32(&parts)) return nullptr;
  TagRef* obj = new SampleRecord;
  bool ok = obj != nullptr && parts == obj->GetPartCount();
  for (ULONG p = 0; ok && p < parts; ++p) {
    ULONG size = 0;
    ok = proxy->ReadU32(&size);
    const long start = std::ftell(file);
    ok = ok && obj->ReadPart(p, size, proxy) && std::ftell(file) - start <= static_cast<long>(size);
    // Moves to the end of the block even if ReadPart used fewer bytes, so that the next size word
    // is found.
    ok = ok && std::fseek(file, start + static_cast<long>(size), SEEK_SET) == 0;
  }
  ULONG children = 0;
  ok = ok && proxy->ReadU32(&children);
  for (ULONG i = 0; ok && i < children; ++i) {
    TagRef* child = ReadObject(file, proxy);
    ok = child != nullptr && obj->SetChild(i, child);
    // A child that was not accepted has no tag from the parent and would be lost without this.
    if (!ok && child != nullptr) child->DeleteIfUntagged();
  }
  if (obj != nullptr) {
    // FinalizeRead stands first so that it runs even when an earlier step failed.
    ok = obj->FinalizeRead() && ok;
    obj->m_uVersion = kTagRefReadVersion;
    if (!ok) {
      // Destroying the record also releases the children already attached.
      obj->DeleteIfUntagged();
      obj = nullptr;
    }
  }
  return obj;
}

// The counts are compared with ASSERT so that the loops stay inside both records. A failed ASSERT
// leaves only the current level of the recursion.
void ExpectEqualTrees(SampleRecord* a, SampleRecord* b) {
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->GetType(), b->GetType());
  ASSERT_EQ(a->m_uCount, b->m_uCount);
  for (ULONG i = 0; i < a->m_uCount; ++i) EXPECT_EQ(a->m_pWords[i], b->m_pWords[i]) << i;
  ASSERT_EQ(a->m_uChildren, b->m_uChildren);
  for (ULONG i = 0; i < a->m_uChildren; ++i) ExpectEqualTrees(a->m_pChild[i], b->m_pChild[i]);
}

TEST(TagRefStorageTest, PartsAndChildrenRoundTripThroughTheStreamProxy) {
  g_sampleDestroyed = 0;
  SampleRecord* root = SampleRecord::Make({1, 0xFFFFFFFFu, 0x80000000u});
  root->m_uVersion = 5;
  SampleRecord* left = SampleRecord::Make({42});
  SampleRecord* right = SampleRecord::Make({});  // a part of 0 bytes
  ASSERT_TRUE(right->AddChild(SampleRecord::Make({7, 8})));
  ASSERT_TRUE(root->AddChild(left));
  ASSERT_TRUE(root->AddChild(right));
  const ULONG rootTag = root->Tag();

  std::FILE* file = std::fopen("sample_records.bin", "w+b");
  ASSERT_NE(file, nullptr);
  StreamProxy proxy(file);
  ASSERT_TRUE(WriteObject(root, file, &proxy));

  // The first object begins with type, part count and the version block.
  std::rewind(file);
  unsigned char head[20] = {};
  ASSERT_EQ(std::fread(head, 1, sizeof head, file), sizeof head);
  // Little-endian words: type 0x7E10, 3 parts, part 0 with 4 bytes holding version 5, then the
  // size 8 of part 1.
  const unsigned char expected[20] = {0x10, 0x7E, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 8, 0, 0, 0};
  EXPECT_EQ(std::memcmp(head, expected, sizeof head), 0);

  std::rewind(file);
  auto* copy = static_cast<SampleRecord*>(ReadObject(file, &proxy));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::fgetc(file), EOF);  // everything written was read
  EXPECT_TRUE(proxy.Close());
  std::fclose(file);

  ExpectEqualTrees(root, copy);
  EXPECT_EQ(copy->m_uVersionSeen, 5u);  // the stored version reached ReadPart
  EXPECT_EQ(copy->GetVersion(), kTagRefReadVersion);
  // The sum wraps at 32 bits: 1 + 0xFFFFFFFF gives 0, which leaves 0x80000000.
  EXPECT_EQ(copy->m_uSum, 1u + 0xFFFFFFFFu + 0x80000000u);
  EXPECT_EQ(copy->m_pChild[1]->m_pChild[0]->m_uSum, 15u);

  // Releasing each root's tag deletes its whole tree.
  const ULONG copyTag = copy->Tag();
  EXPECT_EQ(g_sampleDestroyed, 0);
  root->Untag(rootTag);
  // Four records: the root, its two children and the one below the right child. The copy adds
  // another four.
  EXPECT_EQ(g_sampleDestroyed, 4);
  copy->Untag(copyTag);
  EXPECT_EQ(g_sampleDestroyed, 8);
}

TEST(TagRefStorageTest, AShortBlockIsRefused) {
  SampleRecord* obj = SampleRecord::Make({1, 2, 3});
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  StreamProxy proxy(file);
  ASSERT_TRUE(obj->WritePart(1, &proxy));
  ASSERT_TRUE(obj->WritePart(2, &proxy));
  std::rewind(file);
  SampleRecord* copy = new SampleRecord;
  // Reads the count of 3 and allocates 12 bytes, so the next call with 11 available fails before
  // it reads any word.
  ASSERT_TRUE(copy->ReadPart(1, 8, &proxy));
  EXPECT_FALSE(copy->ReadPart(2, 11, &proxy));  // needs 12 bytes
  std::fclose(file);
  obj->DeleteIfUntagged();
  copy->DeleteIfUntagged();
}

}  // namespace
