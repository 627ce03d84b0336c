// Shape, growth, permutation, overlays and traversals of the n-dimensional
// arrays, and the mark arrays.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "ContainersTestSupport.h"
#include "foundation/NMark.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"

namespace {

using namespace testsupport;

using NArrayShape = ContainersTest;
using NMarkTest = ContainersTest;
using Traversal = ContainersTest;

// Every visited position as logical index lists.
std::vector<std::vector<ULONG>> Walk(NArray* a, const ULONG* limits, const ULONG* fixed, ULONG step = 1) {
  std::vector<std::vector<ULONG>> seen;
  if (!a->TraversalBegin(limits, fixed)) return seen;
  do {
    std::vector<ULONG> at;
    for (ULONG d = 0; d < a->GetNumDims(); ++d) at.push_back(a->TraversalIndex(d));
    seen.push_back(at);
  } while (a->TraversalNext(nullptr, step));
  a->TraversalEnd();
  return seen;
}

// ---- mark arrays ----------------------------------------------------------------

TEST_F(NMarkTest, BitWidthAndDataSizeFollowTheMaximumValue) {
  struct Case {
    ULONG maxValue;
    ULONG bits;
    ULONG bytesFor10;
  };
  const Case cases[] = {{0, 1, 2}, {1, 1, 2}, {2, 2, 3}, {3, 2, 3}, {4, 4, 5}, {7, 4, 5},
                        {5, 4, 5}, {8, 4, 5}, {15, 4, 5}, {16, 8, 10}, {255, 8, 10}};
  for (const Case& c : cases) {
    NMark* m = new NMark(c.maxValue, 1, 10);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetType(), 14u);
    EXPECT_EQ(m->GetBitsPerEntry(), c.bits) << "max " << c.maxValue;
    EXPECT_EQ(m->GetDataSize(), c.bytesFor10) << "max " << c.maxValue;
    m->DeleteIfUntagged();
  }
}

TEST_F(NMarkTest, MaxValueThreeUsesTwoBitsAndZeroCountsAsOne) {
  // 3 has two significant bits: 2 bits, 3 data bytes for 10 entries.
  NMark* three = new NMark(3, 1, 10);
  EXPECT_EQ(three->GetBitsPerEntry(), 2u);
  EXPECT_EQ(three->GetDataSize(), 3u);
  // Three significant bits (4..7) are raised to 4, five to seven (16..127)
  // to 8; values above 255 are held as 255.
  NMark* five = new NMark(5, 1, 10);
  EXPECT_EQ(five->GetBitsPerEntry(), 4u);
  NMark* big = new NMark(1000, 1, 1);
  EXPECT_EQ(big->GetBitsPerEntry(), 8u);
  EXPECT_EQ(big->GetMaxValue(), 255u);
  // Max value 0 counts as 1: one bit.
  NMark* zero = new NMark(0, 1, 10);
  EXPECT_EQ(zero->GetBitsPerEntry(), 1u);
  EXPECT_EQ(zero->GetMaxValue(), 1u);
  for (NMark* m : {three, five, big, zero}) m->DeleteIfUntagged();
}

TEST_F(NMarkTest, EntriesArePackedFromTheLowBitsUp) {
  NMark* m = new NMark(3, 1, 5);  // 2 bits: four entries per byte
  ASSERT_TRUE(m->Set(1, 0));
  ASSERT_TRUE(m->Set(2, 1));
  ASSERT_TRUE(m->Set(3, 3));
  ASSERT_TRUE(m->Set(2, 4));
  // byte 0: entry0=01, entry1=10 (bits 2-3), entry2=00, entry3=11 (bits 6-7)
  EXPECT_EQ(m->GetData()[0], 0b11001001);
  EXPECT_EQ(m->GetData()[1], 0b00000010);
  EXPECT_EQ(m->Get(3), 3u);
  // Values are masked to the bit width.
  ASSERT_TRUE(m->Set(7, 2));
  EXPECT_EQ(m->Get(2), 3u);
  m->DeleteIfUntagged();
}

TEST_F(NMarkTest, SettingBeyondTheBoundsGrowsAndKeepsMarks) {
  NMark* m = new NMark(1, 1, 10);
  m->SetFill(1);
  for (ULONG k = 0; k < 10; k += 3) ASSERT_TRUE(m->Set(1, k));
  ASSERT_TRUE(m->Set(0, 12));
  EXPECT_EQ(m->GetHighMark(0), 13u);
  for (ULONG k = 0; k < 10; ++k) EXPECT_EQ(m->Get(k), k % 3 == 0 ? 1u : 0u) << k;
  // New entries take the fill value.
  EXPECT_EQ(m->Get(10), 1u);
  EXPECT_EQ(m->Get(11), 1u);
  EXPECT_EQ(m->Get(12), 0u);
  // Test never grows.
  EXPECT_FALSE(m->Test(0, 20));
  EXPECT_EQ(m->GetHighMark(0), 13u);
  m->DeleteIfUntagged();
}

TEST_F(NMarkTest, GrowthOfATwoDimensionalArrayKeepsEveryMarkInPlace) {
  NMark* m = new NMark(15, 2, 2, 3);
  for (ULONG i = 0; i < 2; ++i)
    for (ULONG j = 0; j < 3; ++j) ASSERT_TRUE(m->Set(i * 3 + j + 1, i, j));
  ASSERT_TRUE(m->Set(9, 3, 4));
  EXPECT_EQ(m->GetHighMark(0), 4u);
  EXPECT_EQ(m->GetHighMark(1), 5u);
  for (ULONG i = 0; i < 2; ++i)
    for (ULONG j = 0; j < 3; ++j) EXPECT_EQ(m->Get(i, j), i * 3 + j + 1);
  EXPECT_EQ(m->Get(0, 4), 0u);
  EXPECT_EQ(m->Get(3, 4), 9u);
  m->DeleteIfUntagged();
}

TEST_F(NMarkTest, CountSetAllCopy) {
  NMark* m = new NMark(1, 1, 20);
  m->SetAll(1);
  ASSERT_TRUE(m->Set(0, 5));
  ULONG n = 0;
  ASSERT_TRUE(m->Count(1, n));
  EXPECT_EQ(n, 19u);
  NMark* copy = new NMark(m);
  EXPECT_EQ(copy->GetHighMark(0), 20u);
  EXPECT_TRUE(copy->Test(0, 5));
  EXPECT_TRUE(copy->Test(1, 6));
  m->DeleteIfUntagged();
  copy->DeleteIfUntagged();
}

TEST_F(NMarkTest, Log1DPostsTheMarksAsText) {
  NMark* m = new NMark(1, 1, 10);
  m->Set(1, 0);
  m->Set(1, 2);
  m->Set(1, 9);
  m->Log1D("Mask");
  m->Log1D(nullptr);
  NMark* wide = new NMark(3, 1, 4);
  wide->Log1D("x");
  NMark* flat = new NMark(1, 2, 2, 2);
  flat->Log1D("x");
  const auto messages = PostedMessages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], "Mask NumBits:10 NumSet:3 10100000");
  EXPECT_EQ(messages[1], "NumBits:10 NumSet:3 10100000");
  EXPECT_EQ(messages[2], "Incorrect Log1D call: HighMark!=1");
  EXPECT_EQ(messages[3], "Incorrect Log1D call: m_uNumDims!=1");
  m->DeleteIfUntagged();
  wide->DeleteIfUntagged();
  flat->DeleteIfUntagged();
}

// ---- shape and permutation --------------------------------------------------------

TEST_F(NArrayShape, SwapDimsTransposesWithoutMovingData) {
  NVectorInt* a = new NVectorInt(2, 2, 3);
  for (LONG i = 0; i < 2; ++i)
    for (LONG j = 0; j < 3; ++j) a->Set(10 * i + j, i, j);
  const std::vector<BYTE> before(a->GetData(), a->GetData() + 24);
  ASSERT_TRUE(a->SwapDims(0, 1));
  EXPECT_TRUE(a->IsPermuted());
  EXPECT_EQ(a->GetHighMark(0), 3u);
  EXPECT_EQ(a->GetHighMark(1), 2u);
  EXPECT_EQ(std::vector<BYTE>(a->GetData(), a->GetData() + 24), before);
  for (LONG i = 0; i < 2; ++i)
    for (LONG j = 0; j < 3; ++j) EXPECT_EQ(a->Get(j, i), 10 * i + j);
  ASSERT_TRUE(a->SwapDims(1, 0));
  EXPECT_FALSE(a->IsPermuted());
  EXPECT_FALSE(a->SwapDims(0, 2));
  a->DeleteIfUntagged();
}

TEST_F(NArrayShape, GrowthOfAPermutedArrayFollowsLogicalDimensions) {
  NVectorInt* a = new NVectorInt(2, 2, 3);
  a->Set(7, 1, 2);
  ASSERT_TRUE(a->SwapDims(0, 1));  // logical (3, 2)
  ASSERT_TRUE(a->Set(5, 4, 1));    // logical dim 0 grows to 5
  EXPECT_EQ(a->GetHighMark(0), 5u);
  EXPECT_EQ(a->GetHighMark(1), 2u);
  EXPECT_EQ(a->Get(2, 1), 7);
  EXPECT_EQ(a->Get(4, 1), 5);
  a->DeleteIfUntagged();
}

TEST_F(NArrayShape, WrongNumberOfIndicesIsRefusedWithAnError) {
  NVectorFloat* a = new NVectorFloat(2, 2, 2);
  EXPECT_EQ(a->Ref(1), nullptr);
  EXPECT_EQ(LastErrorCode(), 10140u);
  EXPECT_EQ(a->GetHighMark(0), 2u);
  a->DeleteIfUntagged();
}

TEST_F(NArrayShape, IndexAtTheTopOfTheRangeCannotGrow) {
  NVectorChar* a = new NVectorChar(1, 2);
  EXPECT_FALSE(a->Set(1, 0xFFFFFFFFu));
  EXPECT_EQ(a->GetHighMark(0), 2u);
  // An element count beyond 32 bits is refused, nothing changes.
  NMark* m = new NMark(1, 2, 1, 1);
  EXPECT_FALSE(m->SetHighMarks(0x10000u, 0x10001u));
  EXPECT_EQ(m->GetHighMark(0), 1u);
  a->DeleteIfUntagged();
  m->DeleteIfUntagged();
}

TEST_F(NArrayShape, ZeroDimensionalArrayHoldsAtMostOneElement) {
  NVectorDouble* a = new NVectorDouble(0);
  EXPECT_EQ(a->GetNumElements(), 0u);
  ASSERT_TRUE(a->Set(2.5));  // grows to one element
  EXPECT_EQ(a->GetNumElements(), 1u);
  EXPECT_EQ(a->Get(), 2.5);
  EXPECT_FALSE(a->SetHighMarks(2u));
  EXPECT_TRUE(a->SetHighMarks(0u));
  EXPECT_EQ(a->GetNumElements(), 0u);
  a->DeleteIfUntagged();
}

TEST_F(NArrayShape, PushAndPopIndexRestoreTheCurrentIndex) {
  NVectorInt* a = new NVectorInt(2, 3, 4);
  const ULONG first[] = {1, 2};
  const ULONG beyond[] = {3, 0};
  ASSERT_TRUE(a->PushIndex(first));
  EXPECT_EQ(a->GetCurrentIndex(0), 1u);
  EXPECT_EQ(a->GetCurrentIndex(1), 2u);
  EXPECT_FALSE(a->PushIndex(beyond));
  ASSERT_TRUE(a->PushIndex(nullptr));
  EXPECT_EQ(a->GetCurrentIndex(1), 0u);
  ASSERT_TRUE(a->PopIndex());
  EXPECT_EQ(a->GetCurrentIndex(1), 2u);
  // Growth keeps the current index.
  ASSERT_TRUE(a->Set(1, 5, 5));
  EXPECT_EQ(a->GetCurrentIndex(0), 1u);
  EXPECT_EQ(a->GetCurrentIndex(1), 2u);
  ASSERT_TRUE(a->PopIndex());
  EXPECT_FALSE(a->PopIndex());
  a->DeleteIfUntagged();
}

TEST_F(NArrayShape, CopyDimsRebuildsTheDataForTheNewSizes) {
  // a: 2 x 3 holding 10*i + j. b: physically 3 x 2, transposed to show
  // 2 x 3. a takes b's physical sizes (3, 2) and its permutation (1, 0).
  NVectorInt* a = new NVectorInt(2, 2, 3);
  a->SetFillValue(-1);
  for (LONG i = 0; i < 2; ++i)
    for (LONG j = 0; j < 3; ++j) a->Set(10 * i + j, i, j);
  NVectorInt* b = new NVectorInt(2, 3, 2);
  ASSERT_TRUE(b->SwapDims(0, 1));
  ASSERT_TRUE(a->CopyDims(b));
  EXPECT_TRUE(a->IsPermuted());
  EXPECT_EQ(a->GetHighMark(0), 2u);
  EXPECT_EQ(a->GetHighMark(1), 3u);
  EXPECT_EQ(a->GetNumElements(), 6u);
  // Physical (p0, p1) kept its value where it existed in the old 2 x 3
  // layout: physical rows 0..1, columns 0..1; logical (x, y) is physical
  // (y, x). New physical row 2 takes the fill value.
  const LONG expected[2][3] = {{0, 10, -1}, {1, 11, -1}};  // [logical x][logical y]
  for (ULONG x = 0; x < 2; ++x)
    for (ULONG y = 0; y < 3; ++y) EXPECT_EQ(a->Get(x, y), expected[x][y]) << x << "," << y;
  // Taking larger sizes gives room for every element.
  NVectorInt* flat = new NVectorInt(1, 4);
  NVectorInt* small = new NVectorInt(1, 2);
  small->Set(5, 1);
  ASSERT_TRUE(small->CopyDims(flat));
  EXPECT_EQ(small->GetHighMark(0), 4u);
  EXPECT_EQ(small->Get(1), 5);
  EXPECT_EQ(small->Get(3), 0);
  ASSERT_TRUE(small->Set(8, 3));
  EXPECT_EQ(small->GetHighMark(0), 4u);
  small->DeleteIfUntagged();
  // Refused: another number of dimensions, or an array with a view.
  EXPECT_FALSE(a->CopyDims(flat));
  const ULONG tag = a->Tag();
  NVectorInt* view = new NVectorInt(a, std::vector<ULONG>{0, 0, 0, 0}.data());
  EXPECT_FALSE(a->CopyDims(b));
  view->DeleteIfUntagged();
  a->Untag(tag);
  b->DeleteIfUntagged();
  flat->DeleteIfUntagged();
}

TEST_F(NArrayShape, PopIndexKeepsTheFlagWithThePermutation) {
  NVectorInt* a = new NVectorInt(2, 2, 3);
  ASSERT_TRUE(a->PushIndex(nullptr));
  ASSERT_TRUE(a->SwapDims(0, 1));
  ASSERT_TRUE(a->PopIndex());
  // The permutation stays swapped, and so does the flag.
  EXPECT_TRUE(a->IsPermuted());
  EXPECT_EQ(a->GetHighMark(0), 3u);
  ASSERT_TRUE(a->PushIndex(nullptr));
  ASSERT_TRUE(a->SwapDims(0, 1));
  ASSERT_TRUE(a->PopIndex());
  EXPECT_FALSE(a->IsPermuted());
  a->DeleteIfUntagged();
}

TEST_F(NArrayShape, TakingAnotherNumberOfDimensionsEndsTraversalsAndSavedIndices) {
  NVectorInt* a = new NVectorInt(1, 4);
  ASSERT_TRUE(a->PushIndex(std::vector<ULONG>{3}.data()));
  ASSERT_TRUE(a->TraversalBegin(nullptr, nullptr));
  NVectorInt* cube = new NVectorInt(3, 2, 2, 2);
  cube->Set(6, 1, 1, 1);
  ASSERT_TRUE(a->Duplicate(cube));
  EXPECT_FALSE(a->TraversalActive());
  EXPECT_FALSE(a->TraversalNext());
  EXPECT_EQ(a->TraversalIndex(2), kNArrayFreeIndex);
  EXPECT_FALSE(a->PopIndex());
  EXPECT_EQ(a->Get(1, 1, 1), 6);
  // New traversals work on the new shape.
  EXPECT_EQ(Walk(a, nullptr, nullptr).size(), 8u);
  a->DeleteIfUntagged();
  cube->DeleteIfUntagged();
}

// ---- overlays ----------------------------------------------------------------------

TEST_F(NArrayShape, OverlayRangesAreClippedToTheParent) {
  NVectorFloat* parent = new NVectorFloat(2, 4, 3);
  parent->Tag();
  // Rows 1 to 5 of a parent of 3 rows: clipped to rows 1 to 2.
  NVectorFloat* view = new NVectorFloat(parent, 2, 0, 3, 1, 5);
  ASSERT_EQ(view->GetType(), 9u);
  EXPECT_TRUE(view->IsOverlay());
  EXPECT_EQ(view->GetHighMark(0), 4u);
  EXPECT_EQ(view->GetHighMark(1), 2u);
  EXPECT_EQ(view->GetOverlayLow(1), 1u);
  EXPECT_EQ(view->GetOverlayHigh(1), 2u);
  // A low beyond the size becomes 0; a high below the low becomes the low.
  NVectorFloat* odd = new NVectorFloat(parent, 2, 9, 9, 2, 1);
  EXPECT_EQ(odd->GetOverlayLow(0), 0u);
  EXPECT_EQ(odd->GetOverlayHigh(0), 3u);
  EXPECT_EQ(odd->GetOverlayLow(1), 2u);
  EXPECT_EQ(odd->GetHighMark(1), 1u);
  view->DeleteIfUntagged();
  odd->DeleteIfUntagged();
  EXPECT_EQ(parent->GetViewCount(), 0u);
  parent->Untag(1);
}

TEST_F(NArrayShape, ShortRangeListsCoverTheRestOfTheParent) {
  // Only the range words a caller gives are read; a missing low is 0 and a
  // missing high the end of the parent (4 columns by 3 rows).
  NVectorFloat* parent = new NVectorFloat(2, 4, 3);
  const ULONG tag = parent->Tag();
  NStringChar* names = new NStringChar(1, 5);
  const ULONG namesTag = names->Tag();
  struct Case {
    std::vector<ULONG> words;
    ULONG low0, high0, low1, high1;
  };
  const Case cases[] = {
      {{}, 0, 3, 0, 2},         // no pairs: the whole parent
      {{1}, 1, 3, 0, 2},        // a low alone
      {{1, 2}, 1, 2, 0, 2},     // the first pair only
      {{1, 2, 2}, 1, 2, 2, 2},  // and a second low
      {{1, 2, 0, 1}, 1, 2, 0, 1},
  };
  for (const Case& c : cases) {
    // Built from a list that ends where the caller's words end.
    std::vector<ULONG> exact(c.words);
    NVectorFloat* view = new NVectorFloat(parent, 2, exact.data(), static_cast<ULONG>(exact.size()));
    ASSERT_TRUE(view->IsOverlay()) << c.words.size();
    EXPECT_EQ(view->GetOverlayLow(0), c.low0) << c.words.size();
    EXPECT_EQ(view->GetOverlayHigh(0), c.high0) << c.words.size();
    EXPECT_EQ(view->GetOverlayLow(1), c.low1) << c.words.size();
    EXPECT_EQ(view->GetOverlayHigh(1), c.high1) << c.words.size();
    view->DeleteIfUntagged();
  }
  // The variadic forms count their own arguments.
  NVectorFloat* twoWords = new NVectorFloat(parent, 2, 1, 2);
  EXPECT_EQ(twoWords->GetHighMark(0), 2u);
  EXPECT_EQ(twoWords->GetHighMark(1), 3u);
  NStringChar* noWords = new NStringChar(names, 2);
  EXPECT_TRUE(noWords->IsOverlay());
  EXPECT_EQ(noWords->GetHighMark(0), 5u);
  NStringChar* oneWord = new NStringChar(names, 2, 3);
  EXPECT_EQ(oneWord->GetOverlayLow(0), 3u);
  EXPECT_EQ(oneWord->GetHighMark(0), 2u);
  for (NArray* a : std::vector<NArray*>{twoWords, noWords, oneWord}) a->DeleteIfUntagged();
  parent->Untag(tag);
  names->Untag(namesTag);
}

TEST_F(NArrayShape, OverlayReadsAndWritesTheParentAndBlocksItsShape) {
  NVectorFloat* parent = new NVectorFloat(2, 4, 3);
  const ULONG tag = parent->Tag();
  for (ULONG c = 0; c < 4; ++c)
    for (ULONG r = 0; r < 3; ++r) parent->Set(static_cast<float>(10 * c + r), c, r);
  NVectorFloat* view = new NVectorFloat(parent, 2, 1, 2, 1, 2);
  EXPECT_EQ(parent->GetViewCount(), 1u);
  EXPECT_EQ(view->Get(0, 0), 11.0f);
  EXPECT_EQ(view->Get(1, 1), 22.0f);
  ASSERT_TRUE(view->Set(-1.0f, 1, 0));
  EXPECT_EQ(parent->Get(2, 1), -1.0f);
  // Neither the view nor the viewed parent can change shape.
  EXPECT_FALSE(view->Set(1.0f, 2, 0));
  EXPECT_FALSE(parent->SetHighMarks(5u, 5u));
  EXPECT_FALSE(parent->Set(1.0f, 4, 0));
  EXPECT_FALSE(parent->SwapDims(0, 1));
  EXPECT_EQ(parent->GetHighMark(0), 4u);
  // Releasing the view frees the parent's shape again; the view's tag kept
  // the parent alive meanwhile.
  view->DeleteIfUntagged();
  EXPECT_TRUE(parent->SetHighMarks(5u, 5u));
  parent->Untag(tag);
}

TEST_F(NArrayShape, AViewCopiesItsOwnParentBeforeLettingItGo) {
  // The view holds the only tag on its parent; copying the parent into the
  // view releases that tag, which deletes the parent after the copy.
  NVectorFloat* parent = new NVectorFloat(1, 3);
  parent->Set(1.5f, 2);
  NVectorFloat* view = new NVectorFloat(parent, 2, 1, 1);
  ASSERT_TRUE(view->Duplicate(parent));
  EXPECT_FALSE(view->IsOverlay());
  EXPECT_EQ(view->GetHighMark(0), 3u);
  EXPECT_EQ(view->Get(2), 1.5f);
  view->DeleteIfUntagged();

  NStringChar* names = new NStringChar(1, 2);
  names->Set("b", 1);
  NStringChar* nameView = new NStringChar(names, 2, 0, 0);
  ASSERT_TRUE(nameView->Duplicate(names));
  EXPECT_STREQ(*nameView->Ref(1), "b");
  nameView->DeleteIfUntagged();

  NMark* marks = new NMark(3, 1, 4);
  marks->Set(2, 3);
  NMark* markView = new NMark(3u, 0u, nullptr);
  ASSERT_TRUE(markView->AttachOverlay(marks, std::vector<ULONG>{1, 2}.data()));
  ASSERT_TRUE(markView->CopyFrom(marks));
  EXPECT_FALSE(markView->IsOverlay());
  EXPECT_EQ(markView->Get(3), 2u);
  markView->DeleteIfUntagged();
}

TEST_F(NMarkTest, OperationsReachThroughAView) {
  NMark* parent = new NMark(3, 2, 3, 4);
  const ULONG tag = parent->Tag();
  parent->Set(1, 1, 1);
  parent->Set(2, 2, 3);
  // Rows 1..2, columns 1..3 of the parent.
  NMark* view = new NMark(3u, 0u, nullptr);
  ASSERT_TRUE(view->AttachOverlay(parent, std::vector<ULONG>{1, 2, 1, 3}.data()));
  EXPECT_EQ(view->Get(0, 0), 1u);
  EXPECT_EQ(view->Get(1, 2), 2u);
  ULONG n = 0;
  ASSERT_TRUE(view->Count(0, n));
  EXPECT_EQ(n, 4u);  // six entries, two of them set
  // A copy of the view holds the marks it shows.
  NMark* copy = new NMark(view);
  EXPECT_FALSE(copy->IsOverlay());
  EXPECT_EQ(copy->GetHighMark(0), 2u);
  EXPECT_EQ(copy->GetHighMark(1), 3u);
  EXPECT_EQ(copy->Get(0, 0), 1u);
  EXPECT_EQ(copy->Get(1, 2), 2u);
  EXPECT_EQ(copy->Get(0, 1), 0u);
  // SetAll writes only what the view shows.
  view->SetAll(3);
  ASSERT_TRUE(parent->Count(3, n));
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(parent->Get(0, 0), 0u);
  EXPECT_EQ(parent->Get(1, 0), 0u);
  EXPECT_EQ(parent->Get(2, 3), 3u);
  copy->DeleteIfUntagged();
  view->DeleteIfUntagged();
  parent->Untag(tag);
}

TEST_F(NArrayShape, CopyConstructorModesAndTypeChecks) {
  NVectorFloat* source = new NVectorFloat(1, 3);
  source->Set(4.0f, 2);
  NVectorFloat* copy = new NVectorFloat(source, 1);
  EXPECT_FALSE(copy->IsOverlay());
  EXPECT_EQ(copy->Get(2), 4.0f);
  NVectorFloat* bad = new NVectorFloat(source, 3);
  EXPECT_EQ(LastErrorCode(), 10191u);
  EXPECT_EQ(LastErrorSource(), "NVectorFloat::NVectorFloat (NVectorFloat *, unsigned long, ...)");
  NVectorDouble* d = new NVectorDouble(1, 1);
  NVectorFloat* wrong = new NVectorFloat(reinterpret_cast<NVectorFloat*>(d), 1);
  EXPECT_EQ(wrong->GetType(), 0u);
  EXPECT_EQ(LastErrorCode(), 10156u);
  NVectorInt* i = new NVectorInt(1, 1);
  NVectorInt* wrongInt = new NVectorInt(reinterpret_cast<NVectorInt*>(d));
  EXPECT_EQ(wrongInt->GetType(), 0u);
  EXPECT_EQ(LastErrorSource(), "NVectorInt::NVectorInt (NVectorInt *)");
  for (TagRef* t : std::vector<TagRef*>{source, copy, bad, d, wrong, i, wrongInt}) t->DeleteIfUntagged();
}

// ---- traversals ----------------------------------------------------------------------

TEST_F(Traversal, VisitsElementsRowMajorWithTheLastDimensionFastest) {
  NVectorChar* a = new NVectorChar(3, 2, 2, 3);
  const auto seen = Walk(a, nullptr, nullptr);
  ASSERT_EQ(seen.size(), 12u);
  size_t k = 0;
  for (ULONG i = 0; i < 2; ++i)
    for (ULONG j = 0; j < 2; ++j)
      for (ULONG l = 0; l < 3; ++l) EXPECT_EQ(seen[k++], (std::vector<ULONG>{i, j, l}));
  a->DeleteIfUntagged();
}

TEST_F(Traversal, LimitsFixedIndicesAndSteps) {
  NVectorChar* a = new NVectorChar(3, 3, 4, 5);
  const ULONG limits[] = {2, 4, 3};
  const ULONG fixed[] = {kNArrayFreeIndex, 1, kNArrayFreeIndex};
  EXPECT_EQ(Walk(a, limits, fixed),
            (std::vector<std::vector<ULONG>>{{0, 1, 0}, {0, 1, 1}, {0, 1, 2}, {1, 1, 0}, {1, 1, 1}, {1, 1, 2}}));
  // A step of 2 on the last free dimension, carrying into earlier ones.
  const ULONG limits2[] = {2, 1, 5};
  EXPECT_EQ(Walk(a, limits2, nullptr, 2),
            (std::vector<std::vector<ULONG>>{{0, 0, 0}, {0, 0, 2}, {0, 0, 4}, {1, 0, 0}, {1, 0, 2}, {1, 0, 4}}));
  // Refused: a limit above its high mark, a fixed index at its high mark,
  // an empty region.
  const ULONG tooFar[] = {4, 4, 5};
  const ULONG fixedBad[] = {3, kNArrayFreeIndex, kNArrayFreeIndex};
  const ULONG empty[] = {3, 0, 5};
  EXPECT_FALSE(a->TraversalBegin(tooFar, nullptr));
  EXPECT_FALSE(a->TraversalBegin(nullptr, fixedBad));
  EXPECT_FALSE(a->TraversalBegin(empty, nullptr));
  EXPECT_FALSE(a->TraversalEnd());  // nothing was pushed
  EXPECT_EQ(a->TraversalIndex(0), kNArrayFreeIndex);
  a->DeleteIfUntagged();
}

TEST_F(Traversal, PermutedArraysWalkThePhysicalOrderAndReportLogicalIndices) {
  NVectorInt* a = new NVectorInt(2, 2, 3);
  for (LONG i = 0; i < 2; ++i)
    for (LONG j = 0; j < 3; ++j) a->Set(10 * i + j, i, j);
  ASSERT_TRUE(a->SwapDims(0, 1));  // logical (3, 2)
  std::vector<LONG> values;
  std::vector<std::vector<ULONG>> at;
  ASSERT_TRUE(a->TraversalBegin(nullptr, nullptr));
  do {
    values.push_back(*a->Current());
    at.push_back({a->TraversalIndex(0), a->TraversalIndex(1)});
  } while (a->TraversalNext());
  a->TraversalEnd();
  EXPECT_EQ(values, (std::vector<LONG>{0, 1, 2, 10, 11, 12}));
  EXPECT_EQ(at, (std::vector<std::vector<ULONG>>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}));
  // Limits are given in logical order: logical (2 of 3, 1 of 2).
  const ULONG limits[] = {2, 1};
  EXPECT_EQ(Walk(a, limits, nullptr), (std::vector<std::vector<ULONG>>{{0, 0}, {1, 0}}));
  a->DeleteIfUntagged();
}

TEST_F(Traversal, NextWithAnIndexJumpsWhenItFitsTheFrame) {
  NVectorInt* a = new NVectorInt(2, 3, 3);
  const ULONG fixed[] = {1, kNArrayFreeIndex};
  ASSERT_TRUE(a->TraversalBegin(nullptr, fixed));
  const ULONG ok[] = {1, 2};
  const ULONG wrongFixed[] = {0, 2};
  EXPECT_FALSE(a->TraversalNext(wrongFixed));
  EXPECT_TRUE(a->TraversalNext(ok));
  EXPECT_EQ(a->TraversalIndex(1), 2u);
  ASSERT_TRUE(a->TraversalToCurrent());
  EXPECT_EQ(a->GetCurrentIndex(0), 1u);
  EXPECT_EQ(a->GetCurrentIndex(1), 2u);
  EXPECT_FALSE(a->TraversalNext());  // that was the last element
  EXPECT_EQ(a->Current(), nullptr);
  EXPECT_TRUE(a->TraversalEnd());
  a->DeleteIfUntagged();
}

TEST_F(Traversal, ManyDimensions) {
  // Ten dimensions of 2: beyond the small inline index buffers.
  NVectorShort* a = new NVectorShort(10, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2);
  ASSERT_EQ(a->GetNumElements(), 1024u);
  ASSERT_TRUE(a->Set(5, 1, 0, 1, 0, 1, 0, 1, 0, 1, 1));
  EXPECT_EQ(Walk(a, nullptr, nullptr).size(), 1024u);
  ASSERT_TRUE(a->Set(6, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0));  // grows dimension 0
  EXPECT_EQ(a->GetNumElements(), 1536u);
  EXPECT_EQ(a->Get(1, 0, 1, 0, 1, 0, 1, 0, 1, 1), 5);
  const ULONG tag = a->Tag();
  std::vector<ULONG> ranges;
  for (int d = 0; d < 10; ++d) {
    ranges.push_back(1);
    ranges.push_back(1);
  }
  NVectorShort* view = new NVectorShort(a, ranges.data());
  EXPECT_EQ(view->GetNumElements(), 1u);
  EXPECT_EQ(view->Get(0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
  NVectorShort* copy = new NVectorShort(view);
  EXPECT_EQ(copy->GetNumElements(), 1u);
  view->DeleteIfUntagged();
  copy->DeleteIfUntagged();
  a->Untag(tag);
}

TEST_F(Traversal, FramesNest) {
  NVectorInt* a = new NVectorInt(1, 3);
  ASSERT_TRUE(a->TraversalBegin(nullptr, nullptr));
  a->TraversalNext();
  ASSERT_TRUE(a->TraversalBegin(nullptr, nullptr));
  EXPECT_EQ(a->TraversalIndex(0), 0u);
  a->TraversalEnd();
  EXPECT_EQ(a->TraversalIndex(0), 1u);
  a->TraversalEnd();
  a->DeleteIfUntagged();
}

}  // namespace
