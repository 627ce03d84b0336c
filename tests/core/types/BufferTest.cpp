// Tests of Buffer, PointerBuffer and SVector: growth by indexing, buffers
// that cannot grow, resizing, copies, moves and archives read only inside
// their blocks.
#include <gtest/gtest.h>

#include <vector>

#include "CoreTypesTestSupport.h"
#include "core/Buffer.h"
#include "core/TriMatrix.h"
#include "core/Vector.h"

namespace {

using BufferTest = CoreTypesTest;

template <class T>
std::vector<T> Elements(const Buffer<T>& b) {
  return b.Data() ? std::vector<T>(b.Data(), b.Data() + b.Size()) : std::vector<T>();
}

// Buffer<ULONG> with base 1 holding the values.
void Fill(Buffer<ULONG>& b, std::initializer_list<ULONG> values) {
  b.Resize(static_cast<ULONG>(values.size()));
  ULONG i = b.GetBaseIndex();
  for (ULONG v : values) b[i++] = v;
}

TEST_F(BufferTest, IndexingPastTheEndGrowsByWholeSteps) {
  Buffer<float> b(0, 1, 5);
  EXPECT_FALSE(b.IsValid());
  b[1] = 2.5f;
  EXPECT_EQ(b.Size(), 5u);
  EXPECT_EQ(Elements(b), (std::vector<float>{2.5f, 0, 0, 0, 0}));
  b[12] = 1.0f;  // k = 11: 5 + 2 steps = 15 > 11
  EXPECT_EQ(b.Size(), 15u);
  EXPECT_EQ(b.Get(12), 1.0f);
  EXPECT_EQ(b.EndIndex(), 15u);
  EXPECT_EQ(b.SizeOf(), 60u);
  EXPECT_EQ(LastErrorCode(), 0u);
}

TEST_F(BufferTest, NewMaxIsCountPlusWholeStepsOrCountWhenItCannotGrow) {
  struct Case {
    ULONG grow, count, k, expected;
  } cases[] = {
      {5, 0, 0, 5},   {5, 5, 5, 10},     {5, 5, 9, 10},  {5, 5, 10, 15},
      {3, 4, 2, 4},   {1, 7, 7, 8},      {0, 4, 4, 4},   {0, 4, 1000, 4},  // grow step 0: never loops, never grows
      {0x80000000u, 0x80000000u, 0xFFFFFFF0u, 0x80000000u},  // beyond the 32-bit range
      {4, 0, 0x3FFFFFFBu, 0x3FFFFFFCu}, {4, 0, 0x3FFFFFFCu, 0},  // a float block is at most 4 GB
  };
  for (const Case& c : cases) {
    Buffer<float> b(0, 1, c.grow);
    EXPECT_EQ(b.GetNewMax(c.count, c.k), c.expected) << c.grow << " " << c.count << " " << c.k;
  }
}

TEST_F(BufferTest, IndexOutsideABufferThatCannotGrowIsDeclaredAndNeverWritten) {
  struct Case {
    ULONG base, grow, index;
  } cases[] = {
      {1, 0, 4},            // past the end, grow step 0
      {1, 0, 0xFFFFFFFFu},  // far past the end
      {10, 5, 2},           // below the base: refused, not grown to 4e9 elements
      {1, 0, 0},
  };
  for (const Case& c : cases) {
    Buffer<ULONG> b(3, c.base, c.grow);
    for (ULONG k = 0; k < 3; ++k) b[c.base + k] = 7 + k;
    ClearErrors();
    b[c.index] = 99;
    EXPECT_EQ(LastErrorCode(), static_cast<ULONG>(kErrIndexRange)) << c.index;
    EXPECT_EQ(LastErrorSource(), "Buffer::operator [] (unsigned long)");
    EXPECT_EQ(b.Size(), 3u);
    EXPECT_EQ(Elements(b), (std::vector<ULONG>{7, 8, 9}));
    EXPECT_EQ(b[c.index], 0u);  // the scratch answer is zeroed every time
    EXPECT_FALSE(b.CheckBounds(c.index));
    EXPECT_TRUE(b.CheckBounds(c.base + 2));
    EXPECT_EQ(b.Size(), 3u);
    EXPECT_EQ(b.Get(c.index), 0u);
    ClearErrors();
  }
}

TEST_F(BufferTest, CheckBoundsGrowsWhenItCan) {
  Buffer<float> b(2, 1, 4);
  EXPECT_TRUE(b.CheckBounds(2));
  EXPECT_TRUE(b.CheckBounds(5));
  EXPECT_EQ(b.Size(), 6u);
  EXPECT_FALSE(b.CheckBounds(0));
}

TEST_F(BufferTest, ResizeReportsOnlyGrowth) {
  Buffer<ULONG> b(0, 1, 1);
  EXPECT_TRUE(b.Resize(4));  // allocated
  Fill(b, {1, 2, 3, 4});
  EXPECT_FALSE(b.Resize(2));  // a shrink reports false ...
  EXPECT_EQ(Elements(b), (std::vector<ULONG>{1, 2}));  // ... yet keeps the first elements
  EXPECT_FALSE(b.Resize(2));
  EXPECT_TRUE(b.Resize(5));
  EXPECT_EQ(Elements(b), (std::vector<ULONG>{1, 2, 0, 0, 0}));
  EXPECT_TRUE(b.Resize(0));
  EXPECT_EQ(b.Size(), 0u);
  EXPECT_FALSE(b.IsValid());
  EXPECT_FALSE(b.Resize(Buffer<ULONG>::kMaxCount + 1u));
  EXPECT_EQ(b.Size(), 0u);
}

TEST_F(BufferTest, InvalidateKeepsTheCountAndValidateBringsZeroesBack) {
  Buffer<ULONG> b(3, 1, 0);
  Fill(b, {5, 6, 7});
  b.Invalidate();
  EXPECT_FALSE(b.IsValid());
  EXPECT_EQ(b.Size(), 3u);
  EXPECT_EQ(b.Get(2), 0u);
  EXPECT_EQ(b[2], 0u);  // indexing validates
  EXPECT_TRUE(b.IsValid());
  Buffer<ULONG> empty;
  EXPECT_FALSE(empty.Validate());
}

TEST_F(BufferTest, CopiesAndAssignments) {
  Buffer<ULONG> a(0, 1, 2);
  Fill(a, {1, 2, 3});
  Buffer<ULONG> b(a);
  EXPECT_EQ(Elements(b), Elements(a));
  EXPECT_EQ(b.GetGrowStep(), 2u);
  b[1] = 10;
  EXPECT_EQ(a.Get(1), 1u);
  Buffer<ULONG> c(5, 0, 0);
  c = a;
  EXPECT_EQ(Elements(c), (std::vector<ULONG>{1, 2, 3}));
  c = 4u;
  EXPECT_EQ(Elements(c), (std::vector<ULONG>{4, 4, 4}));
  EXPECT_TRUE(c.Copy(c));
  EXPECT_EQ(c.Size(), 3u);
  Buffer<ULONG> none(2, 1, 0);
  none.Invalidate();
  EXPECT_TRUE(c.Copy(none));
  EXPECT_FALSE(c.IsValid());
  EXPECT_EQ(c.Size(), 2u);
}

TEST_F(BufferTest, MoveShiftsABlockAndClosesUpBehindIt) {
  struct Case {
    ULONG first, last, dest;
    bool ok;
    std::vector<ULONG> expected;
  } cases[] = {
      {4, 5, 2, true, {1, 4, 5, 2, 3, 6}},  // forward: block starts at dest
      {2, 3, 6, true, {1, 4, 5, 2, 3, 6}},  // backward: block ends before dest
      {2, 3, 7, true, {1, 4, 5, 6, 2, 3}},  // to the very end
      {1, 1, 6, true, {2, 3, 4, 5, 1, 6}},
      {3, 4, 3, true, {1, 2, 3, 4, 5, 6}},  // dest inside the block
      {3, 4, 5, true, {1, 2, 3, 4, 5, 6}},  // dest just behind the block
      {3, 2, 1, false, {1, 2, 3, 4, 5, 6}},
      {5, 7, 1, false, {1, 2, 3, 4, 5, 6}},
      {0, 2, 4, false, {1, 2, 3, 4, 5, 6}},
      {2, 3, 8, false, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    Buffer<ULONG> b(0, 1, 0);
    Fill(b, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(b.Move(c.first, c.last, c.dest), c.ok) << c.first << ".." << c.last << " -> " << c.dest;
    EXPECT_EQ(Elements(b), c.expected) << c.first << ".." << c.last << " -> " << c.dest;
  }
}

TEST_F(BufferTest, ArchiveRoundTripsAndIsReadOnlyInsideItsBlock) {
  Buffer<ULONG> a(0, 7, 2);
  a.Resize(3);
  a[7] = 0x11223344u;
  a[9] = 5;
  ULONG size = 0;
  BYTE* block = a.Archive(size);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(size, 24u);
  EXPECT_EQ(a.GetArchiveSize(), 24u);
  const BYTE expected[24] = {3, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 5, 0, 0, 0};
  EXPECT_EQ(std::vector<BYTE>(block, block + 24), std::vector<BYTE>(expected, expected + 24));
  EXPECT_EQ(Buffer<ULONG>::ArchiveBlockSize(block, 24), 24u);
  EXPECT_EQ(Buffer<ULONG>::ArchiveBlockSize(block, 23), 0u);

  Buffer<ULONG> b;
  EXPECT_EQ(b.Restore(block, 23), nullptr);  // the count reaches past the block
  EXPECT_EQ(b.Size(), 0u);
  EXPECT_EQ(b.Restore(block, 24), block + 24);
  EXPECT_EQ(Elements(b), Elements(a));
  EXPECT_EQ(b.GetBaseIndex(), 7u);
  EXPECT_EQ(b.GetGrowStep(), 2u);
  a.FreeArchive(block);

  // A count near the top of the 32-bit range is judged in 64 bits.
  BYTE huge[16] = {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(Buffer<float>::ArchiveBlockSize(huge, sizeof huge), 0u);
  Buffer<float> f;
  EXPECT_EQ(f.Restore(huge, sizeof huge), nullptr);
}

TEST_F(BufferTest, PointerBuffersHoldPointersAndHaveNoArchive) {
  int x = 1, y = 2;
  PointerBuffer<int*> p(0, 1, 2);
  p[1] = &x;
  p[3] = &y;
  EXPECT_EQ(p.Size(), 4u);
  EXPECT_EQ(p.Get(1), &x);
  EXPECT_EQ(p.Get(2), nullptr);
  EXPECT_EQ(p.Get(3), &y);
  EXPECT_EQ(p.SizeOf(), 4u * sizeof(int*));
  EXPECT_EQ(p.GetArchiveSize(), 0u);
  ULONG size = 99;
  EXPECT_EQ(p.Archive(size), nullptr);
  EXPECT_EQ(size, 0u);
  const BYTE block[20] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(p.Restore(block), nullptr);
  EXPECT_EQ(PointerBuffer<int*>::ArchiveBlockSize(block, sizeof block), 0u);
  PointerBuffer<int*> q(p);
  EXPECT_EQ(q.Get(3), &y);
  // Destroying the buffers leaves x and y alone (they are on the stack).
}

// ----------------------------------------------------------------- SVector

TEST_F(BufferTest, LimitedSVectorArchivesItsTrueSize) {
  SVector s(4, 0);
  for (ULONG i = 1; i <= 4; ++i) s[i] = static_cast<float>(i) / 2;
  EXPECT_TRUE(s.LimitSize(2));
  EXPECT_FALSE(s.LimitSize(5));
  EXPECT_FALSE(s.isActual());
  EXPECT_EQ(s.GetArchiveSize(), 4u + 12u + 16u);
  ULONG size = 0;
  BYTE* block = s.Archive(size);
  ASSERT_EQ(size, 32u);
  EXPECT_EQ(DT_Read32(block), 2u);      // visible size
  EXPECT_EQ(DT_Read32(block + 4), 4u);  // buffer count: the true size
  EXPECT_EQ(DT_Read32(block + 8), 1u);  // base index
  SVector back;
  EXPECT_EQ(back.Restore(block, size), block + size);
  EXPECT_EQ(back.Size(), 2u);
  EXPECT_EQ(back.TrueSize(), 4u);
  EXPECT_EQ(back.TrueSizeOf(), 16u);
  back.Actualize();
  EXPECT_EQ(std::vector<float>(back.Data(), back.Data() + 4), (std::vector<float>{0.5f, 1, 1.5f, 2}));

  // A visible size above the true size is refused by the block check and
  // cut to the true size by a trusting Restore.
  DT_Write32(block, 9);
  EXPECT_EQ(SVector::ArchiveBlockSize(block, size), 0u);
  EXPECT_EQ(back.Restore(block, size), nullptr);
  EXPECT_NE(back.Restore(block), nullptr);
  EXPECT_EQ(back.Size(), 4u);
  EXPECT_EQ(back.TrueSize(), 4u);
  EXPECT_EQ(SVector::ArchiveBlockSize(block, size - 1), 0u);
  s.FreeArchive(block);
}

TEST_F(BufferTest, SVectorGrowsIntoItsHiddenElementsFirst) {
  SVector s(4, 1);
  for (ULONG i = 1; i <= 4; ++i) s[i] = static_cast<float>(i);
  s.LimitSize(2);
  s[3] += 10;  // within the true size: only the visible size moves
  EXPECT_EQ(s.Size(), 3u);
  EXPECT_EQ(s.TrueSize(), 4u);
  EXPECT_EQ(s.Get(3), 13.0f);
  s.SetGrowStep(3);
  s[6] = 6;  // beyond: actualized, then grown by a step
  EXPECT_EQ(s.Size(), 6u);
  EXPECT_EQ(s.TrueSize(), 6u);
  EXPECT_EQ(std::vector<float>(s.Data(), s.Data() + 6), (std::vector<float>{1, 2, 13, 4, 0, 6}));
  s.Invalidate();
  EXPECT_TRUE(s.Validate());
  EXPECT_EQ(s.Get(6), 0.0f);
}

TEST_F(BufferTest, SVectorCopiesAndRawViews) {
  SVector s(3, 0);
  s[1] = 1;
  s[2] = 2;
  s[3] = 3;
  s.LimitSize(2);
  SVector copy(s);
  EXPECT_EQ(copy.GetFlag(), 1);
  EXPECT_EQ(copy.Size(), 2u);
  EXPECT_EQ(copy.TrueSize(), 3u);
  copy.Actualize();
  EXPECT_EQ(copy.Get(3), 3.0f);

  SVector v;
  EXPECT_EQ(v.GetFlag(), 0);
  EXPECT_TRUE(v.vCopy(s));
  EXPECT_TRUE(v.isActual());
  EXPECT_EQ(v.TrueSize(), 2u);
  SVector w;
  w = s;
  EXPECT_EQ(w.GetFlag(), 1);
  EXPECT_EQ(w.TrueSize(), 3u);
  w = 5.0f;
  EXPECT_EQ(w.Get(1), 5.0f);
  EXPECT_EQ(w.Get(2), 5.0f);

  ULONG size = 0;
  BYTE* raw = s.OldArchive(size);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(size, 8u);
  s.FreeArchive(raw);
  SVector none;
  EXPECT_EQ(none.OldArchive(size), nullptr);

  void* data = nullptr;
  long count = 0;
  EXPECT_TRUE(s.GetDataAddress(&data, &count));
  EXPECT_EQ(data, s.Data());
  EXPECT_EQ(count, 2);
  EXPECT_FALSE(s.GetDataAddress(nullptr, &count));
  EXPECT_TRUE(s.Resize(5));
  EXPECT_TRUE(s.isActual());
  EXPECT_EQ(s.TrueSize(), 5u);
}

}  // namespace
