// Tests of DataBitmap: index checks, archive layout and round trips, bit
// operations, merges and slides.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreTypesTestSupport.h"
#include "core/DataBitmap.h"
#include "foundation/NMark.h"

namespace {

using DataBitmapTest = CoreTypesTest;

// Character k of the pattern becomes index base + k, so "0110" with base 1 sets indices 2 and 3.
// The bitmap starts with every bit 0 and is returned with one reference already taken, which the
// caller gives back with Release.
DataBitmap* Bits(const std::string& pattern, ULONG base) {
  DataBitmap* b = new DataBitmap(static_cast<ULONG>(pattern.size()), false, base);
  b->AddRef();
  for (size_t k = 0; k < pattern.size(); ++k)
    if (pattern[k] == '1') b->SetBit(base + static_cast<ULONG>(k), true);
  return b;
}

ULONG NumBitsOf(DataBitmap* b) { return b->NumBits(); }

// Reads through the bitmap's own base index, so bitmaps with different bases but the same bits
// give the same string. A check of the base has to be made separately with GetBaseIndex.
std::string Pattern(DataBitmap* b) {
  std::string s;
  for (ULONG k = 0; k < b->NumBits(); ++k) s += b->TestBit(b->GetBaseIndex() + k) ? '1' : '0';
  return s;
}

// With base 1 and ten bits the valid indices are 1 to 10, so 0 and 11 are the nearest ones
// outside.
TEST_F(DataBitmapTest, IndexValidityAndTestBitError) {
  DataBitmap* b = Bits("0000000000", 1);
  EXPECT_FALSE(b->IsBit(0));
  EXPECT_TRUE(b->IsBit(10));
  EXPECT_FALSE(b->TestBit(11));
  void* rec = err_IsError();
  ASSERT_NE(rec, nullptr);
  ULONG code = 0, count = 0;
  err_GetCode(rec, code);
  err_GetNumParams(rec, count);
  EXPECT_EQ(code, 20802u);
  ASSERT_EQ(count, 3u);
  // The failed index comes first and the base index last. The 10 between them is both the number
  // of bits and the last valid index here.
  const ULONG expected[] = {11, 10, 1};
  for (ULONG i = 0; i < 3; ++i) {
    void* value = nullptr;
    ASSERT_TRUE(err_GetParam(rec, value, i));
    EXPECT_EQ(*static_cast<ULONG*>(value), expected[i]);
  }
  EXPECT_FALSE(b->SetBit(0, true));
  EXPECT_FALSE(b->Swap(1, 11));
  b->Release();
}

TEST_F(DataBitmapTest, ArchiveIsMostSignificantBitFirst) {
  DataBitmap* b = Bits("1000000110", 1);
  ULONG size = 0;
  BYTE* block = b->Archive(size);
  ASSERT_EQ(size, 10u);
  // Two little-endian words come first, the base index 1 and the bit count 10. Then 10000001 gives
  // 0x81, and the remaining 10 fills the top of the next byte, giving 0x80.
  const std::vector<BYTE> expected = {0x01, 0, 0, 0, 0x0A, 0, 0, 0, 0x81, 0x80};
  EXPECT_EQ(std::vector<BYTE>(block, block + size), expected);
  DataBitmap back;
  back.AddRef();
  // Restore returns the position just behind the block it read, so blocks stored one after another
  // can be read in turn.
  EXPECT_EQ(back.Restore(block), block + size);
  EXPECT_TRUE(back.IsEqual(b));
  EXPECT_EQ(Pattern(&back), "1000000110");
  b->FreeArchive(block);
  b->Release();
}

TEST_F(DataBitmapTest, ArchiveRoundTripsManyLengths) {
  // The lengths lie on both sides of the byte borders: 8 bits need one data byte, 9 need two, 17
  // need three. Zero must stay out of this list, because n - 1 in the size check below is unsigned
  // and would wrap.
  for (ULONG n : {1u, 7u, 8u, 9u, 16u, 17u, 100u}) {
    std::string p;
    // The bits repeat as 01001. A period of five does not line up with bytes, so a shifted or
    // reversed byte shows up in the longer patterns.
    for (ULONG k = 0; k < n; ++k) p += ((k * 7 + 3) % 5 < 2) ? '1' : '0';
    DataBitmap* b = Bits(p, 3);
    ULONG size = 0;
    BYTE* block = b->Archive(size);
    EXPECT_EQ(size, 8 + (n - 1) / 8 + 1);
    EXPECT_EQ(DataBitmap::ArchiveBlockSize(block, size), size);
    // A block one byte too short is answered with 0, not with the size it should have had.
    EXPECT_EQ(DataBitmap::ArchiveBlockSize(block, size - 1), 0u);
    DataBitmap back;
    back.AddRef();
    back.Restore(block);
    EXPECT_EQ(Pattern(&back), p) << n;
    EXPECT_EQ(back.GetBaseIndex(), 3u);
    b->FreeArchive(block);
    b->Release();
  }
}

TEST_F(DataBitmapTest, WholeBitmapOperations) {
  DataBitmap* a = Bits("1111", 1);
  DataBitmap* b = Bits("111111", 3);
  // Indices 1..4 and 3..8 overlap, and the result spans 1..8 with no gap, so all eight bits are
  // set.
  ASSERT_TRUE(a->Merge(b));
  EXPECT_EQ(a->GetBaseIndex(), 1u);
  EXPECT_EQ(a->NumBits(), 8u);
  EXPECT_EQ(a->TotalSet(), 8u);

  DataBitmap* d = Bits("1010", 1);  // a, b, c, d = 1, 0, 1, 0
  DataBitmap* mask = Bits("0100", 1);
  // The mask sets only index 2, so that bit is taken out and the later ones move down. The return
  // value is the number of bits left, not the number deleted.
  EXPECT_EQ(d->DeleteBits(mask), 3u);
  EXPECT_EQ(Pattern(d), "110");

  DataBitmap* s = Bits("1000", 1);  // a, b, c, d with only a set; slide b..c right by 1
  s->SetBit(4, true);               // d set: 1001
  ASSERT_TRUE(s->Slide(2, 3, 1));
  EXPECT_EQ(Pattern(s), "1100");  // (a, d, b, c)
  // Moving 3..4 right by one would need index 5, which a four-bit bitmap with base 1 does not
  // have.
  EXPECT_FALSE(s->Slide(3, 4, 1));

  DataBitmap* t = Bits("0110", 1);
  EXPECT_EQ(t->FirstSetBit(0), 2u);
  EXPECT_EQ(t->FirstSetBit(4), kNoBit);
  EXPECT_EQ(t->LastSetBit(4), 3u);
  EXPECT_EQ(t->LastSetBit(0), 3u);  // below the base: from the last bit
  // The range is clipped to 3..4, where only index 3 is set.
  EXPECT_EQ(t->TotalRangeSet(3, 100), 1u);
  EXPECT_EQ(t->TotalUnset(), 2u);
  EXPECT_EQ(t->Toggle(mask), 1u);
  EXPECT_EQ(Pattern(t), "0010");

  DataBitmap* c = Bits("11", 1);
  // The mask has four bits and c only two, so c first grows to 1100 and then loses index 2. The
  // steps below build on this: Splice appends the four bits of t, and Resize fills the two added
  // positions with 1.
  ASSERT_TRUE(c->ClearBits(*mask));
  EXPECT_EQ(Pattern(c), "1000");
  ASSERT_TRUE(c->Splice(t));
  EXPECT_EQ(Pattern(c), "10000010");
  ASSERT_TRUE(c->Resize(10, true));
  EXPECT_EQ(Pattern(c), "1000001011");
  DataBitmap copy(*c);
  copy.AddRef();
  EXPECT_TRUE(copy.IsEqual(c));
  // Copying from null is a valid way to empty a bitmap, and it also resets the base index to 0.
  ASSERT_TRUE(copy.Copy(nullptr));
  EXPECT_EQ(copy.NumBits(), 0u);
  EXPECT_EQ(copy.GetBaseIndex(), 0u);
  for (DataBitmap* x : {a, b, d, mask, s, t, c}) x->Release();
}

TEST_F(DataBitmapTest, MarksAreCopiedOrShared) {
  // The arguments are the largest value, the number of dimensions and the length. The tag is held
  // while bitmaps are built from the mark and is given back with Untag.
  NMark* mark = new NMark(3u, 1u, 4u);
  ULONG tag = mark->Tag();
  mark->Set(2, 1);
  DataBitmap copied(mark, 1, false);
  copied.AddRef();
  // The mark holds 2 at position 1, and any value other than 0 becomes a set bit. With base 1 that
  // position is index 2.
  EXPECT_EQ(Pattern(&copied), "0100");
  DataBitmap refused(mark, 1, true);  // max value 3: cannot be shared
  refused.AddRef();
  EXPECT_EQ(refused.NumBits(), 0u);
  mark->Untag(tag);

  NMark* bits = new NMark(1u, 1u, 3u);
  ULONG bitsTag = bits->Tag();
  {
    // The inner block ends the sharing bitmap before the mark is untagged. Keep that order, since
    // the bitmap works on the mark's own storage: bit 2 set here is read back from the mark below.
    DataBitmap shared(bits, 0, true);
    shared.AddRef();
    shared.SetBit(2, true);
    EXPECT_EQ(bits->Get(2), 1u);
  }
  bits->Untag(bitsTag);
}

TEST_F(DataBitmapTest, MergeCoversBothRanges) {
  struct Case {
    const char* a;
    ULONG aBase;
    const char* b;
    ULONG bBase;
    const char* merged;
    ULONG base;
  } cases[] = {
      {"1000", 1, "100001", 3, "10100001", 1},  // bits 1..4 with bits 3..8
      {"01", 5, "1", 2, "10001", 2},            // b lies before the bitmap
      {"", 0, "11", 1, "011", 0},               // an empty bitmap still brings its base index
      {"", 4, "11", 1, "11", 1},                // ... and its last index counts as 0
      {"101", 1, "", 1, "101", 1},              // an empty b changes nothing
  };
  // In the first row indices 1, 3 and 8 are set across 1..8, which gives 10100001. SetBits with
  // null must then succeed and change nothing.
  for (const Case& c : cases) {
    DataBitmap* a = Bits(c.a, c.aBase);
    DataBitmap* b = Bits(c.b, c.bBase);
    ASSERT_TRUE(a->Merge(b));
    EXPECT_EQ(Pattern(a), c.merged) << c.a << " + " << c.b;
    EXPECT_EQ(a->GetBaseIndex(), c.base) << c.a << " + " << c.b;
    ASSERT_TRUE(a->SetBits(nullptr));
    EXPECT_EQ(Pattern(a), c.merged);
    a->Release();
    b->Release();
  }
}

TEST_F(DataBitmapTest, ClearBitsAddressesBothWithThisBase) {
  DataBitmap* a = Bits("1111", 1);
  // mask sets indices 3 and 4; its 3 bits are visited as indices 1..3 of a,
  // so only index 3 is cleared.
  DataBitmap* mask = Bits("011", 2);
  ASSERT_TRUE(a->ClearBits(*mask));
  EXPECT_EQ(Pattern(a), "1101");
  EXPECT_EQ(err_IsError(), nullptr);  // indices that mask lacks are no error
  // The mask's only set bit is index 6, beyond the four bits of a. The bitmap still grows to the
  // mask's length, although there is nothing to clear there.
  DataBitmap* longer = Bits("000001", 1);
  ASSERT_TRUE(a->ClearBits(*longer));  // grows to 6 bits, new bits 0
  EXPECT_EQ(Pattern(a), "110100");
  a->Release();
  mask->Release();
  longer->Release();
}

TEST_F(DataBitmapTest, BitsOneByOneAndAllAtOnce) {
  // Five bits with base 2 have indices 2 to 6, which is why 6 is the last valid index in the calls
  // below.
  DataBitmap* b = new DataBitmap(5, true, 2);
  b->AddRef();
  EXPECT_EQ(Pattern(b), "11111");
  b->ClearAll();
  EXPECT_EQ(b->TotalSet(), 0u);
  EXPECT_EQ(b->LastSetBit(100), kNoBit);
  EXPECT_EQ(b->FirstSetBit(0), kNoBit);
  b->ToggleBit(3);
  b->ToggleBit(99);  // ignored
  EXPECT_TRUE(b->SetBit(6));
  EXPECT_TRUE(b->ClearBit(6));
  EXPECT_EQ(Pattern(b), "01000");
  EXPECT_TRUE(b->Swap(3, 6));
  EXPECT_EQ(Pattern(b), "00001");
  b->ToggleAll();
  EXPECT_EQ(Pattern(b), "11110");
  EXPECT_EQ(b->TotalRangeSet(0, 3), 2u);   // clipped to 2..3
  // A range whose end lies before its start counts nothing instead of being turned round.
  EXPECT_EQ(b->TotalRangeSet(5, 1), 0u);
  EXPECT_EQ(b->TotalRangeSet(6, 100), 0u);
  b->SetAll();
  EXPECT_EQ(b->TotalUnset(), 0u);
  EXPECT_EQ(b->NumBytes(), 1u);
  DataBitmap empty;
  empty.AddRef();
  EXPECT_EQ(empty.NumBytes(), 0u);
  EXPECT_EQ(empty.Core(), nullptr);
  EXPECT_FALSE(empty.SetBit(0));
  EXPECT_EQ(empty.FirstSetBit(0), kNoBit);
  EXPECT_EQ(empty.TotalSet(), 0u);
  b->Release();
}

TEST_F(DataBitmapTest, SlidesRotateTheBitsPassedOver) {
  struct Case {
    ULONG first, last;
    int shift;
    bool ok;
    const char* after;  // from a, b, c, d, e = 1, 1, 0, 0, 1 with base 1
  } cases[] = {
      {2, 3, 1, true, "10101"}, {3, 4, -1, true, "10011"}, {1, 2, 3, true, "00111"},
      {4, 5, -3, true, "01110"}, {2, 3, 0, true, "11001"}, {3, 2, 1, false, "11001"},
      {4, 5, 1, false, "11001"}, {1, 2, -1, false, "11001"}, {0, 2, 1, false, "11001"},
  };
  for (const Case& c : cases) {
    // Each row starts from a fresh bitmap. Sliding 1..2 by 3 moves a and b behind c, d and e,
    // giving 00111. The refused rows have a reversed range, a target outside 1..5 or a first index
    // below the base, and must leave the pattern untouched.
    DataBitmap* b = Bits("11001", 1);
    EXPECT_EQ(b->Slide(c.first, c.last, c.shift), c.ok) << c.first << ".." << c.last << " by " << c.shift;
    EXPECT_EQ(Pattern(b), c.after) << c.first << ".." << c.last << " by " << c.shift;
    b->Release();
  }
}

TEST_F(DataBitmapTest, DeleteResizeSpliceAndCopy) {
  DataBitmap* d = Bits("10110", 1);
  DataBitmap* mask = Bits("11", 4);  // deletes indices 4 and 5
  EXPECT_EQ(d->DeleteBits(mask), 3u);
  EXPECT_EQ(Pattern(d), "101");
  DataBitmap* outside = Bits("1", 9);
  // Index 9 lies outside the bitmap, so nothing is deleted and the unchanged count comes back, as
  // it does for a null mask.
  EXPECT_EQ(d->DeleteBits(outside), 3u);
  EXPECT_EQ(d->DeleteBits(nullptr), 3u);
  ASSERT_TRUE(d->Resize(2, true));
  EXPECT_EQ(Pattern(d), "10");
  ASSERT_TRUE(d->Resize(11, true));
  EXPECT_EQ(Pattern(d), "10111111111");
  ULONG size = 0;
  BYTE* block = d->Archive(size);
  ASSERT_EQ(size, 10u);
  // The bits 10111111 make 0xBF, and the last three, 111, sit at the top of the second byte.
  EXPECT_EQ(block[8], 0xBF);
  EXPECT_EQ(block[9], 0xE0);  // unused low bits are 0
  d->FreeArchive(block);
  // Source and target are the same object, so the 11 bits to append must be those from before the
  // growth; the result is 22 bits.
  ASSERT_TRUE(d->Splice(d));  // appended to itself
  EXPECT_EQ(NumBitsOf(d), 22u);
  EXPECT_FALSE(d->Splice(nullptr));
  DataBitmap* target = Bits("0000", 7);
  // Copy takes over length and base index as well as the bits: four bits from index 7 become two
  // bits from index 4.
  ASSERT_TRUE(target->Copy(mask));
  EXPECT_TRUE(target->IsEqual(mask));
  EXPECT_EQ(target->GetBaseIndex(), 4u);
  EXPECT_FALSE(target->IsEqual(nullptr));
  EXPECT_FALSE(target->IsEqual(d));
  // Restore replaces whatever the bitmap held.
  block = mask->Archive(size);
  EXPECT_EQ(d->Restore(block), block + size);
  EXPECT_TRUE(d->IsEqual(mask));
  mask->FreeArchive(block);
  for (DataBitmap* x : {d, mask, outside, target}) x->Release();
}

TEST_F(DataBitmapTest, MergeBeyondThe32BitIndexRangeIsRefused) {
  // Bits 0xFFFFFFFC..0xFFFFFFFF merged with bits 0..3 would need 2^32 bits.
  DataBitmap* high = Bits("1010", 0xFFFFFFFCu);
  DataBitmap* low = Bits("0110", 0);
  // A refused merge must leave bits and base index as they were, which the next two checks
  // confirm.
  EXPECT_FALSE(high->Merge(low));
  EXPECT_EQ(Pattern(high), "1010");
  EXPECT_EQ(high->GetBaseIndex(), 0xFFFFFFFCu);
  // A restored bitmap whose indices would run past 0xFFFFFFFF.
  const BYTE block[] = {0xF8, 0xFF, 0xFF, 0xFF, 10, 0, 0, 0, 0xFF, 0xC0};
  DataBitmap wrapped;
  wrapped.AddRef();
  // The block gives base 0xFFFFFFF8 and ten bits, so its last index would pass 0xFFFFFFFF. Restore
  // accepts it; Merge is what refuses, whichever side the bitmap is on.
  ASSERT_NE(wrapped.Restore(block), nullptr);
  EXPECT_FALSE(wrapped.Merge(low));
  EXPECT_EQ(wrapped.NumBits(), 10u);
  EXPECT_FALSE(low->Merge(&wrapped));
  EXPECT_EQ(Pattern(low), "0110");
  // Ranges that just fit are merged.
  DataBitmap* top = Bits("11", 0xFFFFFFFEu);
  DataBitmap* next = Bits("01", 0xFFFFFFFCu);
  // The union runs from 0xFFFFFFFC to 0xFFFFFFFF, four bits ending exactly on the last index that
  // 32 bits can hold.
  EXPECT_TRUE(top->Merge(next));
  EXPECT_EQ(top->GetBaseIndex(), 0xFFFFFFFCu);
  EXPECT_EQ(Pattern(top), "0111");
  for (DataBitmap* x : {high, low, top, next}) x->Release();
}

}  // namespace
