// Tests of the tagged-store holders: holding, replacing and dropping stores.
#include <gtest/gtest.h>

#include "CoreTypesTestSupport.h"
#include "core/TaggedStore.h"
#include "foundation/NMark.h"
#include "foundation/NVector.h"

namespace {

using TaggedStoreTest = CoreTypesTest;

TEST_F(TaggedStoreTest, HoldingReplacingAndDropping) {
  NMark* first = new NMark(1u, 1u, 4u);
  NMark* second = new NMark(1u, 1u, 2u);
  ULONG firstOwn = first->Tag(), secondOwn = second->Tag();  // keep both alive to inspect them

  NMark* slot = nullptr;
  ULONG tag = 0;
  EXPECT_FALSE(HoldTagged(slot, tag, static_cast<NMark*>(nullptr), true));
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(tag, 0u);

  ASSERT_TRUE(HoldTagged(slot, tag, first, false));
  EXPECT_EQ(slot, first);
  const ULONG firstTag = tag;
  EXPECT_NE(firstTag, 0u);
  EXPECT_NE(firstTag, firstOwn);

  // Replacing gives back the tag on the store held before.
  ASSERT_TRUE(HoldTagged(slot, tag, second, false));
  EXPECT_EQ(slot, second);
  EXPECT_FALSE(first->Untag(firstTag));  // already released

  DropTagged(slot, tag);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(tag, 0u);
  DropTagged(slot, tag);  // dropping an empty slot is harmless
  EXPECT_EQ(tag, 0u);

  first->Untag(firstOwn);
  second->Untag(secondOwn);
}

TEST_F(TaggedStoreTest, HeldStoreLivesUntilDropped) {
  NMark* slot = nullptr;
  ULONG tag = 0;
  ASSERT_TRUE(HoldTagged(slot, tag, new NMark(1u, 1u, 8u), true));
  EXPECT_TRUE(slot->HasTags());
  EXPECT_EQ(slot->GetHighMark(0), 8u);
  DropTagged(slot, tag);  // the last tag: the store is deleted (no leak under the sanitizer)
  EXPECT_EQ(slot, nullptr);
}

TEST_F(TaggedStoreTest, RefusedStoreIsDeletedOnlyWhenAsked) {
  // A slot of the common base class refuses a store of another kind while it
  // holds one; the refused store is deleted or left to the caller as asked.
  NArray* slot = nullptr;
  ULONG tag = 0;
  ASSERT_TRUE(HoldTagged<NArray>(slot, tag, new NMark(1u, 1u, 3u), true));
  NArray* held = slot;

  NVectorFloat* kept = new NVectorFloat(2, 2u, 2u);
  EXPECT_FALSE(HoldTagged<NArray>(slot, tag, kept, false));
  EXPECT_EQ(slot, held);
  EXPECT_FALSE(kept->HasTags());
  kept->DeleteIfUntagged();

  EXPECT_FALSE(HoldTagged<NArray>(slot, tag, new NVectorFloat(2, 2u, 2u), true));  // deleted by the helper
  EXPECT_EQ(slot, held);
  DropTagged(slot, tag);
}

}  // namespace
