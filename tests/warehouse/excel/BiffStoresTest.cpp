// The record reader's cell stores: block growth of the triplet store, its
// maximum and minimum, and the pointer and string arrays.
#include <gtest/gtest.h>

#include <ostream>
#include "foundation/ErrorScope.h"
#include "warehouse/formats/BiffStores.h"

namespace {

// Fills the cell stores directly, without a workbook, and checks how they grow, what they return
// for slots never set, and what is left after clearing. The triplet store is taken through
// reserve, append and its extremes, with growth cases supplied as test parameters. The pointer and
// string arrays are written beyond their end to make them grow.
struct GrowthCase {
  ULONG reserve;
  ULONG blocks;
  ULONG capacity;
};

void PrintTo(const GrowthCase& c, std::ostream* os) { *os << "reserve " << c.reserve; }

// The first reserve must come before the parameter's: it makes block 0, and the expected totals
// count its 340 entries.
class TripletGrowthTest : public ::testing::TestWithParam<GrowthCase> {};

// Block k starts at k^4 x 4096 bytes, doubling until the request fits;
// each holds (size - 16) / 12 entries.
TEST_P(TripletGrowthTest, BlocksGrowWithTheFourthPowerOfTheirNumber) {
  CellTripletStore store;
  ASSERT_TRUE(store.Reserve(340));
  EXPECT_EQ(store.BlockCapacity(0), 340u);
  ASSERT_TRUE(store.Reserve(GetParam().reserve));
  EXPECT_EQ(store.BlockCount(), GetParam().blocks);
  EXPECT_EQ(store.Capacity(), GetParam().capacity);
}

// Block 0 holds (4096 - 16) / 12 = 340 entries. Asking for 341 adds a block of 5460; 6000 needs
// 5660 more, so that block doubles to 10921.
INSTANTIATE_TEST_SUITE_P(Sizes, TripletGrowthTest,
                         ::testing::Values(GrowthCase{1, 1, 340}, GrowthCase{340, 1, 340},
                                           GrowthCase{341, 2, 340 + (16 * 4096 - 16) / 12},
                                           GrowthCase{6000, 2, 340 + (2 * 16 * 4096 - 16) / 12}));

TEST(CellTripletStore, EntriesAcrossBlocksAndTheirExtremes) {
  CellTripletStore store;
  for (ULONG i = 0; i < 1000; ++i) ASSERT_TRUE(store.Append(i % 7 + 1, i / 7 + 1, i == 500 ? 1e38f : 0.5f * i - 10));
  EXPECT_EQ(store.Used(), 1000u);
  EXPECT_EQ(store.BlockCount(), 2u);
  ULONG col = 0, row = 0;
  float value = 0;
  ASSERT_TRUE(store.Get(999, &col, &row, &value));
  EXPECT_EQ(col, 999u % 7 + 1);
  EXPECT_EQ(row, 999u / 7 + 1);
  EXPECT_FLOAT_EQ(value, 0.5f * 999 - 10);
  // Column, row and value are separate extremes, not one entry: the largest value, 489.5, lies in
  // column 6, yet the column returned is 7.
  ASSERT_TRUE(store.Maximum(&col, &row, &value));
  EXPECT_EQ(col, 7u);
  EXPECT_EQ(row, 999u / 7 + 1);
  EXPECT_FLOAT_EQ(value, 0.5f * 999 - 10);  // the missing value does not count
  ASSERT_TRUE(store.Minimum(&col, &row, &value));
  EXPECT_EQ(col, 1u);
  EXPECT_EQ(row, 1u);
  EXPECT_FLOAT_EQ(value, -10.0f);
  // A failed read still overwrites all three outputs.
  EXPECT_FALSE(store.Get(store.Capacity(), &col, &row, &value));
  EXPECT_EQ(col, 0xFFFFFFFFu);
  EXPECT_EQ(row, 0xFFFFFFFFu);
  EXPECT_EQ(value, 0.0f);
  store.Clear();
  EXPECT_EQ(store.BlockCount(), 0u);
  EXPECT_FALSE(store.Minimum(&col, &row, &value));
  EXPECT_FALSE(store.Maximum(&col, &row, &value));
}

TEST(CellTripletStore, OnlyMissingValuesAtTheOriginHaveNoMaximum) {
  CellTripletStore store;
  ASSERT_TRUE(store.Set(0, 0, 0, 1e38f));
  EXPECT_EQ(store.Used(), 1u);
  ULONG col, row;
  float value;
  EXPECT_FALSE(store.Maximum(&col, &row, &value));
  EXPECT_FALSE(store.Reserve(CellTripletStore::kMaxEntries + 1));
}

TEST(PointerArray, CapacityGrowsAs252Then508Then1020) {
  PointerArray a;
  ASSERT_TRUE(a.Create(1));
  EXPECT_EQ(a.Capacity(), 252u);
  int x = 0;
  // Index 252 is one past the capacity, so Set grows the array; the count becomes the highest
  // index plus one and skipped slots read as null.
  ASSERT_TRUE(a.Set(252, &x));
  EXPECT_EQ(a.Capacity(), 508u);
  EXPECT_EQ(a.Count(), 253u);
  EXPECT_EQ(a.Get(252), &x);
  EXPECT_EQ(a.Get(0), nullptr);
  EXPECT_EQ(a.Get(253), nullptr);
  ASSERT_TRUE(a.Reserve(509));
  EXPECT_EQ(a.Capacity(), 1020u);
  EXPECT_EQ(a.Get(252), &x);
}

TEST(StringArray, HoldsCopiesAndFreesThem) {
  ErrorScope scope;
  StringArray a;
  char text[] = "alpha";
  ASSERT_TRUE(a.Set(2, text));
  // Changing the caller's buffer shows that the array holds its own copy.
  text[0] = 'X';
  EXPECT_STREQ(a.Get(2), "alpha");
  EXPECT_EQ(a.Get(1), nullptr);
  ASSERT_TRUE(a.Set(2, "beta"));
  EXPECT_STREQ(a.Get(2), "beta");
  ASSERT_TRUE(a.Set(2, nullptr));
  EXPECT_EQ(a.Get(2), nullptr);
  // Setting null empties slot 2 without shortening the array, so the new text lands in slot 3.
  ASSERT_TRUE(a.Append("gamma"));
  EXPECT_STREQ(a.Get(3), "gamma");
  a.Clear();
  EXPECT_EQ(a.Count(), 0u);
  EXPECT_EQ(a.Capacity(), 0u);
}

}  // namespace
