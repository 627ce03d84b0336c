// The warehouse data holder: included counts and blocks over its marks
// (read, never grown), the kept included block and what drops it, the X
// checksum, one included Y column, and the references it gives back.
#include <gtest/gtest.h>

#include <vector>

#include "models/WarehouseDataHolder.h"
#include "tests/models/ModelsTestSupport.h"

using namespace modeltest;

namespace {

// A block of `columns` x `rows` with element (c, r) = 10 c + r.
NVectorFloat* Block(ULONG columns, ULONG rows) {
  auto* b = new NVectorFloat(2, columns, rows);
  for (ULONG c = 0; c < columns; ++c) {
    for (ULONG r = 0; r < rows; ++r) b->Set(10.0f * c + r, c, r);
  }
  return b;
}

// A binary mark of the entries given (1 = included).
NMark* Mark(std::vector<ULONG> entries) {
  auto* m = new NMark(1, 1, static_cast<ULONG>(entries.size()));
  for (ULONG i = 0; i < entries.size(); ++i) m->Set(entries[i], i);
  return m;
}

// The elements of a two-dimensional block, column by column.
std::vector<std::vector<float>> Columns(NVectorFloat* b) {
  std::vector<std::vector<float>> out;
  if (b == nullptr) return out;
  for (ULONG c = 0; c < b->GetHighMark(0); ++c) {
    out.emplace_back();
    for (ULONG r = 0; r < b->GetHighMark(1); ++r) out.back().push_back(b->Get(c, r));
  }
  return out;
}

class WarehouseDataHolderTest : public testsupport::ErrorScopeTest {
 protected:
  TagRefPtr<WarehouseDataHolder> holder_{new WarehouseDataHolder};
};

TEST_F(WarehouseDataHolderTest, NewHolderIsEmpty) {
  EXPECT_EQ(holder_->GetType(), 25u);
  EXPECT_EQ(holder_->GetPartCount(), 1u);
  EXPECT_EQ(holder_->GetChildCount(), 0u);
  for (ULONG i = 0; i <= 5; ++i) {
    EXPECT_EQ(holder_->GetMark(i), nullptr);
    EXPECT_EQ(holder_->GetBlock(i), nullptr);
    EXPECT_EQ(holder_->GetIncludedBlock(i), nullptr);
    EXPECT_EQ(holder_->GetIncludedCount(i), 0u);
    EXPECT_EQ(holder_->GetBlockColumnCount(i), 0u);
  }
  EXPECT_EQ(holder_->GetXChecksum(), 0u);
  EXPECT_EQ(holder_->GenIncludedYColumn(0), nullptr);
}

TEST_F(WarehouseDataHolderTest, IndicesOutsideTheirRangesDoNothing) {
  TagRefPtr<NMark> mark(Mark({1, 1}));
  TagRefPtr<NVectorFloat> block(Block(2, 2));
  EXPECT_FALSE(holder_->SetMark(5, mark.get()));
  EXPECT_FALSE(holder_->SetBlock(0, block.get()));
  EXPECT_FALSE(holder_->SetBlock(5, block.get()));
  EXPECT_FALSE(mark->HasTags());
  EXPECT_FALSE(block->HasTags());
  EXPECT_EQ(holder_->GetMark(5), nullptr);
  EXPECT_EQ(holder_->GetBlock(0), nullptr);
}

// With every row and column included the included X is block 1 itself.
TEST_F(WarehouseDataHolderTest, EverythingIncludedGivesTheBlockItself) {
  auto* x = Block(3, 4);
  ASSERT_TRUE(holder_->SetBlock(1, x));
  EXPECT_EQ(holder_->GetIncludedBlock(1), x);
  ASSERT_TRUE(holder_->SetMark(0, Mark({1, 1, 1, 1})));
  ASSERT_TRUE(holder_->SetMark(1, Mark({1, 1, 1})));
  EXPECT_EQ(holder_->GetIncludedBlock(1), x);
  EXPECT_EQ(holder_->GetIncludedCount(0), 4u);
  EXPECT_EQ(holder_->GetIncludedCount(1), 3u);
  EXPECT_EQ(holder_->GetBlockColumnCount(1), 3u);
}

// Excluding row 2 of a 3 x 4 block 1 gives a 3 x 3 included X without it;
// excluding a column as well drops that column.
TEST_F(WarehouseDataHolderTest, ExcludedRowsAndColumnsAreLeftOut) {
  ASSERT_TRUE(holder_->SetBlock(1, Block(3, 4)));
  ASSERT_TRUE(holder_->SetMark(0, Mark({1, 0, 1, 1})));
  NVectorFloat* x = holder_->GetIncludedBlock(1);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(Columns(x), (std::vector<std::vector<float>>{{0, 2, 3}, {10, 12, 13}, {20, 22, 23}}));
  // A column mark passed for block 1 replaces mark 1.
  NMark* columns = Mark({1, 0, 1});
  NVectorFloat* fewer = holder_->GetIncludedBlock(1, columns);
  EXPECT_EQ(holder_->GetMark(1), columns);
  EXPECT_EQ(Columns(fewer), (std::vector<std::vector<float>>{{0, 2, 3}, {20, 22, 23}}));
  // No row or no column left: null.
  ASSERT_TRUE(holder_->SetMark(0, Mark({0, 0, 0, 0})));
  EXPECT_EQ(holder_->GetIncludedBlock(1), nullptr);
}

// Marks count only inside their dimension and are never grown by reading:
// entries beyond the dimension do not count, entries of the dimension
// beyond the mark take its fill value.
TEST_F(WarehouseDataHolderTest, MarksCountInsideTheirDimensionOnly) {
  ASSERT_TRUE(holder_->SetBlock(1, Block(3, 4)));
  ASSERT_TRUE(holder_->SetBlock(2, Block(2, 4)));
  NMark* rows = Mark({1, 0, 1, 1, 1, 1, 1});  // three entries past the 4 rows
  ASSERT_TRUE(holder_->SetMark(0, rows));
  NMark* yColumns = Mark({1});                  // one entry for two columns
  ASSERT_TRUE(holder_->SetMark(2, yColumns));
  EXPECT_EQ(holder_->GetIncludedCount(0), 3u);
  EXPECT_EQ(holder_->GetIncludedCount(2), 1u);  // column 1 reads the fill value 0
  EXPECT_EQ(holder_->GetIncludedCount(3), 0u);  // no block 3
  NVectorFloat* y = holder_->GetIncludedBlock(2);
  EXPECT_EQ(Columns(y), (std::vector<std::vector<float>>{{0, 2, 3}}));
  yColumns->SetFill(1);
  EXPECT_EQ(holder_->GetIncludedCount(2), 2u);
  EXPECT_EQ(rows->GetHighMark(0), 7u);
  EXPECT_EQ(yColumns->GetHighMark(0), 1u);
  // Without a mark every column of its block counts.
  EXPECT_EQ(holder_->GetIncludedCount(1), 3u);
}

// The kept included block is returned while nothing it was built from
// changed, and dropped (never returned stale) when something did.
TEST_F(WarehouseDataHolderTest, KeptIncludedBlockIsDroppedWhenItsSourcesChange) {
  ASSERT_TRUE(holder_->SetBlock(1, Block(3, 4)));
  NMark* rows = Mark({1, 0, 1, 1});
  ASSERT_TRUE(holder_->SetMark(0, rows));
  NVectorFloat* first = holder_->GetIncludedBlock(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(holder_->GetIncludedBlock(1), first);            // kept
  EXPECT_EQ(holder_->GetIncludedBlock(1, nullptr), first);   // no column mark given
  EXPECT_EQ(holder_->GetIncludedBlock(1, holder_->GetMark(1)), first);

  // The entries of the row mark change in place.
  rows->Set(1, 1);
  NVectorFloat* all = holder_->GetIncludedBlock(1);
  EXPECT_EQ(all, holder_->GetBlock(1));
  // A new row mark.
  ASSERT_TRUE(holder_->SetMark(0, Mark({0, 1, 1, 1})));
  EXPECT_EQ(Columns(holder_->GetIncludedBlock(1)),
            (std::vector<std::vector<float>>{{1, 2, 3}, {11, 12, 13}, {21, 22, 23}}));
  // Another column mark than the kept one.
  EXPECT_EQ(Columns(holder_->GetIncludedBlock(1, Mark({0, 0, 1}))), (std::vector<std::vector<float>>{{21, 22, 23}}));
  // A new block.
  ASSERT_TRUE(holder_->SetBlock(1, Block(3, 4)));
  ASSERT_TRUE(holder_->GetBlock(1)->Set(99.0f, 2, 1));
  EXPECT_EQ(Columns(holder_->GetIncludedBlock(1)), (std::vector<std::vector<float>>{{99, 22, 23}}));
  // The block removed: nothing to restrict.
  ASSERT_TRUE(holder_->SetBlock(1, nullptr));
  EXPECT_EQ(holder_->GetIncludedBlock(1), nullptr);
}

TEST_F(WarehouseDataHolderTest, ChecksumSumsTheBitPatterns) {
  auto* one = new NVectorFloat(2, 1, 1);
  one->Set(1.0f, 0, 0);
  ASSERT_TRUE(holder_->SetBlock(1, one));
  EXPECT_EQ(holder_->GetXChecksum(), 1065353216u);
  // Two elements of 1.0 and two of -2.0 wrap at 32 bits:
  // 2 * 0x3F800000 + 2 * 0xC0000000 = 0x1FF000000 -> 0xFF000000.
  auto* four = new NVectorFloat(2, 2, 2);
  four->Set(1.0f, 0, 0);
  four->Set(1.0f, 1, 0);
  four->Set(-2.0f, 0, 1);
  four->Set(-2.0f, 1, 1);
  ASSERT_TRUE(holder_->SetBlock(1, four));
  EXPECT_EQ(holder_->GetXChecksum(), 0xFF000000u);
  // Not two-dimensional: 0.
  ASSERT_TRUE(holder_->SetBlock(1, Floats({1.0f})));
  EXPECT_EQ(holder_->GetXChecksum(), 0u);
}

TEST_F(WarehouseDataHolderTest, IncludedYColumn) {
  ASSERT_TRUE(holder_->SetBlock(2, Block(2, 4)));
  ASSERT_TRUE(holder_->SetMark(0, Mark({1, 1, 0, 1})));
  EXPECT_EQ(holder_->GenIncludedYColumn(2), nullptr);  // two columns: 0 and 1
  TagRefPtr<NVectorFloat> column(holder_->GenIncludedYColumn(1));
  ASSERT_NE(column, nullptr);
  ASSERT_EQ(column->GetNumDims(), 1u);
  ASSERT_EQ(column->GetHighMark(0), 3u);
  EXPECT_EQ(column->Get(0), 10.0f);
  EXPECT_EQ(column->Get(1), 11.0f);
  EXPECT_EQ(column->Get(2), 13.0f);
  EXPECT_FALSE(column->HasTags());
}

// Destroy gives back every reference: marks, blocks and kept blocks.
TEST_F(WarehouseDataHolderTest, DestroyReleasesAllReferences) {
  const unsigned long before = RecordHeapBlocks();
  {
    TagRefPtr<WarehouseDataHolder> holder(new WarehouseDataHolder);
    for (ULONG i = 0; i < 5; ++i) ASSERT_TRUE(holder->SetMark(i, Mark({1, 0, 1})));
    for (ULONG i = 1; i <= 4; ++i) {
      ASSERT_TRUE(holder->SetBlock(i, Block(3, 3)));
      ASSERT_NE(holder->GetIncludedBlock(i), nullptr);
    }
  }
  EXPECT_EQ(RecordHeapBlocks(), before);
  // A block held elsewhere survives the holder.
  auto* block = Block(2, 2);
  const ULONG ours = block->Tag();
  {
    TagRefPtr<WarehouseDataHolder> holder(new WarehouseDataHolder);
    ASSERT_TRUE(holder->SetBlock(1, block));
    ASSERT_EQ(holder->GetIncludedBlock(1), block);  // kept: a second tag
  }
  EXPECT_TRUE(block->HasTags());
  EXPECT_TRUE(block->Untag(ours));
}

}  // namespace
