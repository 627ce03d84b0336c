// The block index and the tag-reference table in memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/NVector.h"
#include "warehouse/formats/BlockIndex.h"
#include "warehouse/formats/TagRefTable.h"

namespace {

TEST(BlockIndex, NewIndexHasSixteenRecordsAndTheEndHole) {
  BlockIndex index(40);
  EXPECT_EQ(index.Count(), 16u);
  EXPECT_EQ(index.HoleHead(), 0u);
  EXPECT_EQ(index.UnusedHead(), 1u);
  EXPECT_EQ(index.At(0).offset, 40u);
  EXPECT_EQ(index.At(0).size, 0xFFFFFFFFu);
  EXPECT_EQ(index.EndOfData(), 40);
}

TEST(BlockIndex, ChainsTakeUnusedRecordsAndReserveFirstFit) {
  BlockIndex index(40);
  EXPECT_EQ(index.AllocChain(0), 0u);
  const ULONG a = index.AllocChain(3);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(index.UnusedHead(), 4u);
  EXPECT_EQ(index.Reserve(a, 0, 10), 40u);
  EXPECT_EQ(index.Reserve(a, 1, 20), 50u);
  EXPECT_EQ(index.Reserve(a, 2, 5), 70u);
  EXPECT_EQ(index.Reserve(a, 2, 5), 0u);  // already placed
  EXPECT_EQ(index.Reserve(a, 3, 5), 0u);  // off the chain
  EXPECT_EQ(index.EndOfData(), 75);
  ULONGLONG offset = 0;
  ULONG size = 0;
  ASSERT_TRUE(index.Locate(a, 1, &offset, &size));
  EXPECT_EQ(offset, 50u);
  EXPECT_EQ(size, 20u);
  EXPECT_FALSE(index.Locate(a, 3, &offset, &size));
  EXPECT_FALSE(index.Locate(99, 0, &offset, &size));

  const ULONG b = index.AllocChain(1);
  ASSERT_EQ(index.Reserve(b, 0, 8), 75u);
  // Freeing the first chain: the last part (70..75) has no hole behind it
  // (b sits at 75), so it becomes a hole; 50..70 merges into it; 40..50 too.
  ASSERT_TRUE(index.FreeChain(a));
  EXPECT_EQ(index.EndOfData(), 83);
  // First fit: a 12-byte block lands at 40 in the 35-byte hole.
  const ULONG c = index.AllocChain(2);
  EXPECT_EQ(index.Reserve(c, 0, 12), 40u);
  // An exact fit takes the rest (52..75) and returns the hole's record.
  EXPECT_EQ(index.Reserve(c, 1, 23), 52u);
  EXPECT_EQ(index.EndOfData(), 83);
  // Freeing b (75..83) right before the end hole grows the end hole back.
  ASSERT_TRUE(index.FreeChain(b));
  EXPECT_EQ(index.EndOfData(), 75);
  EXPECT_EQ(index.At(0).offset, 75u);
}

// Six one-part chains of 10 bytes each: records 1 to 6 at 40, 50, ... 90.
std::vector<ULONG> SixBlocks(BlockIndex& index) {
  std::vector<ULONG> chains;
  for (int i = 0; i < 6; ++i) {
    chains.push_back(index.AllocChain(1));
    EXPECT_EQ(index.Reserve(chains.back(), 0, 10), 40u + 10u * i);
  }
  return chains;
}

TEST(BlockIndex, AGrownHoleMergesIntoTheHoleThatFollowsIt) {
  // Holes 60..70 and 70..90 lie side by side: freeing 50..60 grows the
  // first back to 50 and then the second takes over all of 50..90, its
  // neighbour's record going to the unused list.
  BlockIndex index(40);
  const std::vector<ULONG> c = SixBlocks(index);  // records 1..6, end hole at 100
  ASSERT_TRUE(index.FreeChain(c[2]));  // 60..70: nothing behind it, a hole of its own
  ASSERT_TRUE(index.FreeChain(c[4]));  // 80..90: likewise
  ASSERT_TRUE(index.FreeChain(c[3]));  // 70..80: the hole at 80 grows back to 70
  EXPECT_EQ(index.At(5).offset, 70u);
  EXPECT_EQ(index.At(5).size, 20u);
  EXPECT_EQ(index.At(3).offset, 60u);  // a hole ending where a block began stays apart
  ASSERT_TRUE(index.FreeChain(c[1]));  // 50..60
  EXPECT_EQ(index.HoleHead(), 5u);
  EXPECT_EQ(index.At(5).offset, 50u);
  EXPECT_EQ(index.At(5).size, 40u);
  EXPECT_EQ(index.At(5).link, 0u);
  EXPECT_EQ(index.UnusedHead(), 3u);  // the merged hole's record, then block 2's
  EXPECT_EQ(index.At(3).offset, 0u);
  EXPECT_EQ(index.At(3).size, 0u);
  EXPECT_EQ(index.At(3).link, 2u);
  EXPECT_EQ(index.EndOfData(), 100);
  // The 40-byte hole is an exact fit for 40 bytes.
  const ULONG d = index.AllocChain(1);
  EXPECT_EQ(d, 3u);
  EXPECT_EQ(index.Reserve(d, 0, 40), 50u);
  EXPECT_EQ(index.HoleHead(), 0u);

  // The same with the end-of-data hole as the hole that follows: it moves
  // back to 50 and keeps its size.
  BlockIndex end(40);
  const std::vector<ULONG> e = SixBlocks(end);
  ASSERT_TRUE(end.FreeChain(e[2]));  // 60..70, a hole of its own
  ASSERT_TRUE(end.FreeChain(e[5]));  // 90..100: the end hole grows back to 90
  ASSERT_TRUE(end.FreeChain(e[4]));  // 80..90: to 80
  ASSERT_TRUE(end.FreeChain(e[3]));  // 70..80: to 70, beside the hole at 60
  EXPECT_EQ(end.EndOfData(), 70);
  ASSERT_TRUE(end.FreeChain(e[1]));  // 50..60: grows 60..70, which merges into the end hole
  EXPECT_EQ(end.HoleHead(), 0u);
  EXPECT_EQ(end.At(0).offset, 50u);
  EXPECT_EQ(end.At(0).size, 0xFFFFFFFFu);
  EXPECT_EQ(end.At(0).link, 0xFFFFFFFFu);
  EXPECT_EQ(end.EndOfData(), 50);
}

TEST(BlockIndex, GrowsByDoublingWhenTheUnusedListRunsOut) {
  BlockIndex index(40);
  const ULONG first = index.AllocChain(40);  // 15 unused, 25 more needed: 16 -> 32 -> 64
  EXPECT_NE(first, 0u);
  EXPECT_EQ(index.Count(), 64u);
  for (ULONG p = 0; p < 40; ++p) EXPECT_NE(index.Reserve(first, p, 4), 0u);
  EXPECT_EQ(index.EndOfData(), 40 + 160);
}

TEST(BlockIndex, GrowthDoublesASmallTableAndStepsALargeOne) {
  // 16 records (15 unused): a chain of 0x20000 needs 0x20001 records, and a
  // table that was below 0x10000 records doubles until it has them.
  BlockIndex small(40);
  ASSERT_EQ(small.AllocChain(0x20000), 1u);
  EXPECT_EQ(small.Count(), 0x40000u);
  EXPECT_EQ(small.UnusedHead(), 0x20001u);
  ULONGLONG offset = 0;
  ULONG size = 0;
  EXPECT_TRUE(small.Locate(1, 0x1FFFF, &offset, &size));  // the chain's last part
  EXPECT_FALSE(small.Locate(1, 0x20000, &offset, &size));
  // From 0x40000 records (0x1FFFF unused), growth goes by 0x10000 records.
  ASSERT_NE(small.AllocChain(0x20000), 0u);
  EXPECT_EQ(small.Count(), 0x50000u);
}

TEST(BlockIndex, WritesAndReadsBack) {
  BlockIndex index(40);
  const ULONG a = index.AllocChain(2);
  index.Reserve(a, 0, 7);
  index.Reserve(a, 1, 9);
  std::FILE* f = std::tmpfile();
  ASSERT_TRUE(index.Write(f));
  std::rewind(f);
  BlockIndex back(0);
  ASSERT_TRUE(back.Read(f, index.StoredBytes()));
  EXPECT_EQ(back.Count(), 16u);
  EXPECT_EQ(back.At(a).offset, 40u);
  EXPECT_EQ(back.At(back.At(a).link).offset, 47u);
  EXPECT_TRUE(back.Validate(40, 56));
  EXPECT_TRUE(back.ClaimChain(a, 2, 40, 56));
  EXPECT_TRUE(back.ClaimsAreDisjoint());
  EXPECT_FALSE(back.ClaimChain(a, 2, 40, 56));  // a record cannot serve twice
  // A chain claimed shorter than it is does not end with its last part.
  ASSERT_TRUE(back.Validate(40, 56));
  EXPECT_FALSE(back.ClaimChain(a, 1, 40, 56));
  // A short table is refused.
  std::rewind(f);
  EXPECT_FALSE(back.Read(f, index.StoredBytes() - 1));
  std::fclose(f);
}

TEST(BlockIndex, DamagedListsAreRefused) {
  BlockIndex index(40);
  std::FILE* f = std::tmpfile();
  ASSERT_TRUE(index.Write(f));
  // Make record 15 link back to record 1: a loop in the unused list.
  const ULONG loop = 1;
  std::fseek(f, 16 + 15 * 16 + 12, SEEK_SET);
  std::fwrite(&loop, 4, 1, f);
  std::rewind(f);
  BlockIndex back(0);
  ASSERT_TRUE(back.Read(f, index.StoredBytes()));
  EXPECT_FALSE(back.Validate(40, 40));
  std::fclose(f);
}

TEST(TagRefTable, AddCountsReferencesAndReleaseRemoves) {
  TagRefTable table;
  auto* v = new NVectorInt(1, 2);
  const ULONG holder = v->Tag();
  bool added = false;
  ASSERT_TRUE(table.Add(v, &added));
  EXPECT_TRUE(added);
  ASSERT_TRUE(table.Add(v, &added));
  EXPECT_FALSE(added);
  const ULONG key = table.KeyOfObject(v);
  EXPECT_EQ(key, 1u);
  EXPECT_EQ(table.KeyOfId(0), key);
  EXPECT_EQ(table.Find(key)->refs, 2u);
  EXPECT_FALSE(table.Add(nullptr));
  EXPECT_TRUE(table.Release(key));
  EXPECT_TRUE(table.Release(key));
  EXPECT_EQ(table.Find(key), nullptr);
  EXPECT_FALSE(table.Release(key));
  EXPECT_FALSE(table.Release(0));
  EXPECT_EQ(table.HandedOut(), 1u);
  v->Untag(holder);
}

TEST(TagRefTable, ReadRefusesBadIdsAndKeys) {
  struct Case {
    const char* what;
    uint32_t m;
    uint32_t ids[2];
    uint32_t keys[2];
    bool ok;
  };
  const Case cases[] = {
      {"good", 3, {0, 2}, {10, 11}, true},
      {"id not below M", 2, {0, 2}, {10, 11}, false},
      {"id twice", 3, {1, 1}, {10, 11}, false},
      {"key twice", 3, {0, 1}, {10, 10}, false},
      {"key zero", 3, {0, 1}, {0, 10}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::FILE* f = std::tmpfile();
    const uint32_t head[2] = {1, c.m};
    std::fwrite(head, 4, 2, f);
    for (int i = 0; i < 2; ++i) {
      const uint32_t e[6] = {c.ids[i], 1, 1, 1, c.keys[i], 9};
      std::fwrite(e, 4, 6, f);
    }
    std::rewind(f);
    TagRefTable table;
    EXPECT_EQ(table.Read(f, 2), c.ok);
    if (c.ok) {
      EXPECT_EQ(table.KeyOfId(2), 11u);
      ULONG type = 0;
      EXPECT_TRUE(table.TypeOf(10, &type));
      EXPECT_EQ(type, 9u);
      // A table read from a file still takes new entries.
      auto* v = new NVectorInt(1, 1);
      EXPECT_TRUE(table.Add(v));
      EXPECT_NE(table.KeyOfObject(v), 0u);
      EXPECT_EQ(table.KeyOfId(3), table.KeyOfObject(v));
    }
    std::fclose(f);
  }
}

TEST(TagRefTable, ATableReadWithoutEntriesStillTakesNewOnes) {
  // A file whose tree carries no payload stores M = 0 and no entries.
  std::FILE* f = std::tmpfile();
  const uint32_t head[2] = {1, 0};
  std::fwrite(head, 4, 2, f);
  std::rewind(f);
  TagRefTable table;
  ASSERT_TRUE(table.Read(f, 0));
  std::fclose(f);
  EXPECT_EQ(table.HandedOut(), 0u);
  std::vector<NVectorInt*> objects;
  for (int i = 0; i < 100; ++i) {
    objects.push_back(new NVectorInt(1, 1));
    ASSERT_TRUE(table.Add(objects.back())) << i;
  }
  EXPECT_EQ(table.HandedOut(), 100u);
  for (ULONG id = 0; id < 100; ++id) {
    const ULONG key = table.KeyOfId(id);
    ASSERT_NE(key, 0u);
    EXPECT_EQ(table.ObjectOf(key), objects[id]);
  }
}

}  // namespace
