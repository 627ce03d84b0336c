// Tests of the BSTR functions: layout, lengths, embedded NULs and
// reallocation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platwin/oleauto.h"

namespace {

// Checks BSTRs both through the length functions and through raw memory, where prefixOf copies out
// the 4-byte count that sits just before the characters. Each test allocates, inspects and frees
// its own strings, so no state passes from one to the next. The parameterized suite covers byte
// counts that do not fill whole characters, and the last tests cover reallocation from the
// string's own text and sizes too large to allocate.
DWORD prefixOf(BSTR b) {
  DWORD n;
  std::memcpy(&n, reinterpret_cast<const char*>(b) - 4, 4);
  return n;
}

TEST(Bstr, NullHasLengthZero) {
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  SysFreeString(nullptr);  // no effect
}

TEST(Bstr, LayoutIsByteCountCharactersAndNul) {
  BSTR b = SysAllocString(u"Velmarin");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 8u);
  EXPECT_EQ(SysStringByteLen(b), 16u);
  // The prefix counts bytes without the closing NUL: 8 characters of 2 bytes give 16.
  EXPECT_EQ(prefixOf(b), 16u);
  EXPECT_EQ(b[8], 0);
  EXPECT_EQ(std::u16string(b), u"Velmarin");
  SysFreeString(b);
}

TEST(Bstr, EmptyStringIsNotNull) {
  BSTR b = SysAllocString(u"");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 0u);
  EXPECT_EQ(b[0], 0);
  SysFreeString(b);
}

TEST(Bstr, EmbeddedNulsAreKept) {
  const OLECHAR text[] = {u'a', 0, u'b', 0, u'c'};
  BSTR b = SysAllocStringLen(text, 5);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 5u);
  EXPECT_EQ(std::memcmp(b, text, sizeof text), 0);
  EXPECT_EQ(b[5], 0);
  // SysAllocString stops at the first NUL.
  BSTR first = SysAllocString(b);
  EXPECT_EQ(SysStringLen(first), 1u);
  SysFreeString(first);
  SysFreeString(b);
}

TEST(Bstr, NullTextWithLengthGivesZeroFilledString) {
  BSTR b = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 4u);
  // The loop includes index 4, the NUL behind the four characters.
  for (int k = 0; k <= 4; ++k) EXPECT_EQ(b[k], 0);
  SysFreeString(b);
}

// chars is bytes / 2 rounded down: 7 bytes make 3 whole characters and one spare byte.
struct ByteLenCase {
  UINT bytes;
  UINT chars;
};
class BstrByteLen : public ::testing::TestWithParam<ByteLenCase> {};

TEST_P(BstrByteLen, KeepsTheExactByteCount) {
  const char data[] = "0123456789";
  const ByteLenCase c = GetParam();
  BSTR b = SysAllocStringByteLen(data, c.bytes);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringByteLen(b), c.bytes);
  EXPECT_EQ(SysStringLen(b), c.chars);
  const char* raw = reinterpret_cast<const char*>(b);
  EXPECT_EQ(std::memcmp(raw, data, c.bytes), 0);
  EXPECT_EQ(raw[c.bytes], 0);  // NUL byte right behind the data
  // For 7 bytes the index is 4, which covers bytes 8 and 9, so bytes 7 to 9 must all be zero.
  EXPECT_EQ(b[(c.bytes + 1) / 2], 0);  // and a 16-bit NUL at the next character
  SysFreeString(b);
}

INSTANTIATE_TEST_SUITE_P(Lengths, BstrByteLen,
                         ::testing::Values(ByteLenCase{0, 0}, ByteLenCase{1, 0}, ByteLenCase{2, 1}, ByteLenCase{3, 1},
                                           ByteLenCase{7, 3}, ByteLenCase{10, 5}),
                         [](const ::testing::TestParamInfo<ByteLenCase>& info) {
                           return "bytes" + std::to_string(info.param.bytes);
                         });

TEST(Bstr, ByteLenWithNullDataIsZeroFilled) {
  BSTR b = SysAllocStringByteLen(nullptr, 5);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringByteLen(b), 5u);
  const char* raw = reinterpret_cast<const char*>(b);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(raw[k], 0);
  SysFreeString(b);
}

TEST(Bstr, ReAllocFromItsOwnTextIsSafe) {
  BSTR b = SysAllocString(u"abcdef");
  // The source lies inside the block being replaced, so its text must be copied before that block
  // is freed or overwritten.
  ASSERT_TRUE(SysReAllocString(&b, b + 2));
  EXPECT_EQ(std::u16string(b, SysStringLen(b)), u"cdef");
  ASSERT_TRUE(SysReAllocStringLen(&b, b, 2));
  EXPECT_EQ(std::u16string(b, SysStringLen(b)), u"cd");
  EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
  SysFreeString(b);
}

TEST(Bstr, OversizedRequestsFail) {
  // These characters take 0xFFFFFFFE bytes; adding the prefix and the NUL no longer fits in 32
  // bits.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x7FFFFFFFu), nullptr);
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

}  // namespace
