// The byte buffer: growth by the average append, bounded data access, its two
// stored parts and the blocks it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ByteBuffer.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PartStreams.h"

namespace {

// Drives a tag-counted byte buffer through its whole life: appends that grow it, reads by offset,
// handing its block over, and storing and loading it as two parts. Capacity, length and append
// count together decide the next growth, so most tests check them along with the bytes. Part 0
// carries those numbers and part 1 the data, and part 0 must be read first because it gives the
// length that part 1 is checked against. Refused appends are expected to leave all of this state
// as it was.
template <class T>
using Owned = testsupport::TagRefPtr<T>;

class ByteBufferTest : public testsupport::ErrorScopeTest {};

// Takes the byte count from GetData, not from a terminator, so zero bytes inside the data survive.
// A buffer without data gives a null pointer and so an empty string.
std::string Contents(ByteBuffer* b) {
  ULONG n = 0;
  const BYTE* p = b->GetData(0, &n);
  return p != nullptr ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

struct GrowthStep {
  ULONG append;  // bytes appended
  // The state expected once this step's append is done, not before it.
  ULONG capacity, length, count;
};

TEST_F(ByteBufferTest, CapacityGrowsByTheAverageAppend) {
  // Worked by hand: 10 into nothing grows by 10; 6 more by ((10 + 6) / 2) x 2
  // = 16 to 26; 5 fit; 10 more (5 missing) by ((21 + 10) / 4) x 4 = 28.
  const GrowthStep steps[] = {{10, 10, 10, 1}, {6, 26, 16, 2}, {5, 26, 21, 3}, {10, 54, 31, 4}, {0, 54, 31, 4}};
  Owned<ByteBuffer> b(new ByteBuffer);
  std::string expected;
  char next = 'a';
  for (const GrowthStep& s : steps) {
    SCOPED_TRACE(s.append);
    // Each step appends a different letter, so bytes lost or misplaced when the block grows show
    // up in the final comparison.
    const std::string bytes(s.append, next++);
    ASSERT_TRUE(b->Append(bytes.data(), s.append));
    expected += bytes;
    EXPECT_EQ(b->GetCapacity(), s.capacity);
    EXPECT_EQ(b->GetLength(), s.length);
    EXPECT_EQ(b->GetAppendCount(), s.count);
  }
  EXPECT_EQ(Contents(b.get()), expected);
}

TEST_F(ByteBufferTest, TheStepIsCappedAtTwoHundredFiftySixAppends) {
  Owned<ByteBuffer> b(new ByteBuffer);
  const std::string one(1, 'x');
  for (int i = 0; i < 600; ++i) ASSERT_TRUE(b->Append(one.data(), 1));
  // One-byte appends grow by ((length + 1) / count) x min(count, 256) =
  // min(count, 256) whenever the block is full: 1, 3, 7, ..., 511 at the
  // 256th append; the 512th grows by 256 (not 512) to 767.
  EXPECT_EQ(b->GetLength(), 600u);
  // Without the cap the 512th append would add 512 and give 1023. The 600 bytes end inside 767, so
  // no later growth hides the step.
  EXPECT_EQ(b->GetCapacity(), 767u);
}

TEST_F(ByteBufferTest, NullAndEmptyAppends) {
  Owned<ByteBuffer> b(new ByteBuffer);
  EXPECT_FALSE(b->Append(nullptr, 3));
  // Zero bytes succeed but are not counted, so they cannot lower the average that sets the next
  // growth.
  EXPECT_TRUE(b->Append("x", 0));
  EXPECT_EQ(b->GetAppendCount(), 0u);
  EXPECT_EQ(b->GetData(0, nullptr), nullptr);
  EXPECT_FALSE(b->AppendText(nullptr));
}

TEST_F(ByteBufferTest, DataBeyondTheLengthIsNull) {
  Owned<ByteBuffer> b(new ByteBuffer);
  ASSERT_TRUE(b->Append("0123456789", 10));
  // Starts at a nonzero value so that the 0 below proves GetData writes the count even when it
  // returns null. Offset 10 equals the length and is the first one refused.
  ULONG r = 99;
  EXPECT_EQ(b->GetData(10, &r), nullptr);
  EXPECT_EQ(r, 0u);
  const BYTE* p = b->GetData(3, &r);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(r, 7u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), r), "3456789");
}

TEST_F(ByteBufferTest, TextsAreOneAppendEach) {
  Owned<ByteBuffer> b(new ByteBuffer);
  ASSERT_TRUE(b->AppendText("Total: "));
  ASSERT_TRUE(b->AppendFormat("%u of %s\r\n", 12u, std::string(300, 'y').c_str()));
  ASSERT_TRUE(b->AppendZero());
  EXPECT_EQ(b->GetAppendCount(), 3u);
  // The texts join without a gap because their terminators are not stored; the one zero byte comes
  // from AppendZero.
  EXPECT_EQ(Contents(b.get()), "Total: 12 of " + std::string(300, 'y') + "\r\n" + std::string(1, '\0'));
}

TEST_F(ByteBufferTest, AnAppendBeyondThirtyTwoBitsIsRefusedNotWrapped) {
  Owned<ByteBuffer> b(new ByteBuffer);
  // A buffer that claims nearly 4 GiB (no block behind it: the refusal comes
  // before any copy).
  b->m_uCapacity = 0xFFFFFFF0u;
  b->m_uLength = 0xFFFFFFF0u;
  b->m_uAppendCount = 7;
  const std::string bytes(32, 'z');
  // In 32 bits 0xFFFFFFF0 + 32 wraps to 16, which would seem to fit the claimed capacity and lead
  // to a copy without a block.
  EXPECT_FALSE(b->Append(bytes.data(), 32));
  EXPECT_EQ(b->m_uLength, 0xFFFFFFF0u);
  EXPECT_EQ(b->m_uCapacity, 0xFFFFFFF0u);
  EXPECT_EQ(b->m_uAppendCount, 7u);
  // Drops the made-up sizes before the buffer is destroyed.
  b->Clear();
}

TEST_F(ByteBufferTest, AFailedGrowthChangesNothing) {
  Owned<ByteBuffer> b(new ByteBuffer);
  ASSERT_TRUE(b->Append("abcd", 4));
  i_fail_after_in(0, i_create_heap(I_HEAP_TAGREF, true));  // the record heap only
  // Four more bytes do not fit in 4, so the append must allocate: ((4 + 4) / 2) x 2 = 8 more
  // bytes.
  EXPECT_FALSE(b->Append("efgh", 4));
  i_fail_after(I_NO_ALLOCATION_LIMIT);
  EXPECT_EQ(b->GetAppendCount(), 1u);
  EXPECT_EQ(b->GetCapacity(), 4u);
  EXPECT_EQ(Contents(b.get()), "abcd");
  EXPECT_EQ(testsupport::LastErrorCode(), 10151u);
}

TEST_F(ByteBufferTest, ClearHandsTheBlockToTheCaller) {
  Owned<ByteBuffer> b(new ByteBuffer);
  ASSERT_TRUE(b->AppendText("kept"));
  // Must be fetched before Clear, which makes the buffer forget the block without freeing it; from
  // then on the caller has to free it.
  BYTE* block = b->GetData(0, nullptr);
  b->Clear();
  EXPECT_EQ(b->GetLength(), 0u);
  EXPECT_EQ(b->GetCapacity(), 0u);
  EXPECT_EQ(b->GetData(0, nullptr), nullptr);
  EXPECT_EQ(std::memcmp(block, "kept", 4), 0);  // still the caller's
  TagRef::TagRefFree(block);
}

TEST_F(ByteBufferTest, PartsRoundTripFieldByField) {
  Owned<ByteBuffer> from(new ByteBuffer);
  ASSERT_TRUE(from->AppendText("first line\r\n"));
  ASSERT_TRUE(from->AppendText("second"));
  EXPECT_EQ(from->GetPartCount(), 2u);
  EXPECT_EQ(from->GetPartSize(0), 16u);
  EXPECT_EQ(from->GetPartSize(1), from->GetLength());
  bool ok = false;
  const std::string head = parttest::WritePart(from.get(), 0, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(head.size(), 16u);
  ULONG words[4];
  std::memcpy(words, head.data(), 16);
  EXPECT_EQ(words[0], from->GetVersion());
  EXPECT_EQ(words[1], from->GetCapacity());
  // 12 bytes for the first text with its line end and 6 for the second. The capacity is 12 + (18 /
  // 2) x 2 = 30, yet part 1 holds only the 18 used bytes.
  EXPECT_EQ(words[2], 18u);
  EXPECT_EQ(words[3], 2u);

  Owned<ByteBuffer> to(new ByteBuffer);
  ASSERT_TRUE(parttest::CopyParts(from.get(), to.get()));
  EXPECT_EQ(to->GetCapacity(), from->GetCapacity());
  EXPECT_EQ(to->GetLength(), from->GetLength());
  EXPECT_EQ(to->GetAppendCount(), from->GetAppendCount());
  EXPECT_EQ(Contents(to.get()), "first line\r\nsecond");
  // It goes on growing from the stored capacity.
  ASSERT_TRUE(to->AppendText("!"));
  EXPECT_EQ(Contents(to.get()), "first line\r\nsecond!");
}

// Part 0 passes only if length <= capacity <= 2 x length: for length 5, capacity 8 is accepted
// while 4 and 11 are not.
TEST_F(ByteBufferTest, ShortOrInconsistentBlocksAreRefused) {
  auto head = [](ULONG capacity, ULONG length, ULONG count) {
    const ULONG words[4] = {8, capacity, length, count};
    return std::string(reinterpret_cast<const char*>(words), 16);
  };
  struct Case {
    const char* what;
    std::string part0;
    // Bytes announced to the reader, kept apart from the string's size so that a full 16-byte head
    // can be offered as 15.
    ULONG available0;
    std::string part1;
    bool ok0, ok1;
  };
  const Case cases[] = {
      {"part 0 of 15 bytes", head(4, 4, 1), 15, "", false, false},
      {"length above capacity", head(4, 5, 1), 16, "abcde", false, false},
      {"capacity above twice the length", head(11, 5, 1), 16, "abcde", false, false},
      {"fewer data bytes than the length", head(8, 5, 1), 16, "abcd", true, false},
      {"a consistent buffer", head(8, 5, 2), 16, "abcde", true, true},
      {"an empty buffer", head(0, 0, 0), 16, "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owned<ByteBuffer> b(new ByteBuffer);
    EXPECT_EQ(parttest::ReadPart(b.get(), 0, c.part0, c.available0), c.ok0);
    // Part 1 relies on the length read from part 0, so it is tried only after part 0 was accepted.
    if (c.ok0) {
      EXPECT_EQ(parttest::ReadPart(b.get(), 1, c.part1), c.ok1);
    }
  }
}

}  // namespace
