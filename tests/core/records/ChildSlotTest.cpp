// Child slots of tagged records: attached objects against stored keys,
// slot arrays, the key-count check and the keys written for a save.
#include <gtest/gtest.h>

#include <string>

#include "core/ChildSlot.h"
#include "foundation/NVector.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PartStreams.h"

namespace {

using parttest::TagLive;

// Checks a slot that is empty, holds an attached object under a tag of its own, or holds a bare
// key read from storage. Whatever empties or refills a slot must give back the object's tag but
// never treat a key as a pointer. Several tests take a second tag on the object first, so it
// outlives the slot's and can still be inspected.
class ChildSlotTest : public testsupport::ErrorScopeTest {};

TEST_F(ChildSlotTest, AStoredKeyIsNeverReleasedAsAnObject) {
  ChildSlot slot{};
  slot.SetStoredKey(0x1234);
  EXPECT_TRUE(slot.HoldsKey());
  EXPECT_FALSE(slot.IsAttached());
  EXPECT_EQ(slot.Object(), nullptr);
  EXPECT_EQ(TagRef::ChildAsStoredKey(slot.Child()), 0x1234u);
  // A key that was only loaded is written as 0 and does not count as missing.
  EXPECT_EQ(slot.KeyToWrite(), 0u);
  EXPECT_FALSE(slot.LacksKey());
  auto* v = new NVectorFloat(1, 2);
  ASSERT_TRUE(slot.Attach(v));  // the key goes, the object stays
  EXPECT_TRUE(slot.IsAttached());
  EXPECT_EQ(slot.Object(), v);
  const ULONG held = slot.m_uTag;
  const ULONG mine = v->Tag();
  slot.SetStoredKey(7);  // releases the attached object
  EXPECT_FALSE(TagLive(v, held));
  v->Untag(mine);
  slot.Release();
  EXPECT_EQ(slot.Child(), nullptr);
  // Key 0 is the same as an empty slot.
  slot.SetStoredKey(0);
  EXPECT_EQ(slot.Child(), nullptr);
}

TEST_F(ChildSlotTest, CheckedAssignmentRefusesAnotherType) {
  ChildSlot slot{};
  ASSERT_TRUE(slot.Assign(new NVectorFloat(1, 1)));
  testsupport::TagRefPtr<NVectorInt> other(new NVectorInt(1, 1));
  EXPECT_FALSE(slot.Assign(other.get()));
  // Type 9 is the float vector: the refused assignment left the first object in place.
  EXPECT_EQ(slot.Object()->GetType(), 9u);
  ASSERT_TRUE(slot.Assign(nullptr));
  EXPECT_EQ(slot.Child(), nullptr);
}

TEST_F(ChildSlotTest, SlotArraysStartEmptyAndReleaseOnlyObjects) {
  EXPECT_EQ(NewSlotArray(0), nullptr);
  // At 8 bytes a slot the size is 2^32, which 32 bits would hold as 0.
  EXPECT_EQ(NewSlotArray(0x20000000u), nullptr);  // 4 GiB of slots: refused before any allocation
  ChildSlot* slots = NewSlotArray(3);
  ASSERT_NE(slots, nullptr);
  for (ULONG i = 0; i < 3; ++i) EXPECT_EQ(slots[i].Child(), nullptr);
  auto* v = new NVectorFloat(1, 1);
  ASSERT_TRUE(slots[0].Attach(v));
  const ULONG mine = v->Tag();
  slots[1].SetStoredKey(99);
  FreeSlotArray(slots, 3);
  EXPECT_EQ(slots, nullptr);
  // Tag n is bit n - 1, so for tag 2 the word must be 2.
  EXPECT_EQ(v->m_pTagBits[0], 1u << (mine - 1));  // only the test's own tag is left
  v->Untag(mine);
}

TEST_F(ChildSlotTest, KeyCountsAreCheckedInSixtyFourBits) {
  EXPECT_TRUE(KeysFit(3, 12));
  EXPECT_FALSE(KeysFit(3, 11));
  EXPECT_TRUE(KeysFit(0, 0));
  EXPECT_FALSE(KeysFit(0x40000000u, 0xFFFFFFFFu));  // 4 x 2^30 wraps to 0 in 32 bits
  // Here the wrapped product is 0xFFFFFFFC, which would pass as fitting.
  EXPECT_FALSE(KeysFit(0xFFFFFFFFu, 0xFFFFFFFFu));
}

ULONG NoKeys(const TagRef*) { return 0; }

TEST_F(ChildSlotTest, AnAttachedChildWithoutAKeyFailsTheWrite) {
  ChildSlot slots[2] = {};
  ASSERT_TRUE(slots[1].Attach(new NVectorFloat(1, 1)));
  slots[0].SetStoredKey(5);
  std::FILE* f = std::tmpfile();
  StreamProxy proxy(f);
  EXPECT_TRUE(WriteSlotKeys(slots, 2, &proxy, "Test::WritePart"));
  EXPECT_EQ(std::ftell(f), 8);
  const auto previous = TagRef::SetChildKeyFunction(&NoKeys);
  // Slot 0 could be written, so an unchanged position of 8 shows that all slots are checked before
  // the first byte goes out.
  EXPECT_FALSE(WriteSlotKeys(slots, 2, &proxy, "Test::WritePart"));
  // The key function is shared by all records, so it is put back before the remaining checks.
  TagRef::SetChildKeyFunction(previous);
  EXPECT_EQ(std::ftell(f), 8);  // nothing written
  EXPECT_EQ(testsupport::LastErrorCode(), 10175u);
  EXPECT_EQ(testsupport::LastErrorSource(), "Test::WritePart");
  std::fclose(f);
  ReleaseSlots(slots, 2);
}

}  // namespace
