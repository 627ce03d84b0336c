// Tests of the core's narrow-string helpers: search, justification,
// substring surgery, words, columns, patterns and heap copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/CStringHelpers.h"
#include "foundation/HeapLib.h"

namespace {

// Positions count from 0 and -1 means not found. An empty search text also gives -1, so a caller
// cannot take it as a match at the start.
TEST(CStringHelpersTest, SearchAndSplit) {
  EXPECT_EQ(Pos(".", "name"), -1);
  EXPECT_EQ(Pos("b", "abcb"), 1);
  EXPECT_EQ(RevPos("b", "abcb"), 3);
  EXPECT_EQ(Pos("", "abc"), -1);
  char base[16], ext[16];
  FnParse("name", base, ext);
  EXPECT_STREQ(base, "name");
  EXPECT_STREQ(ext, "");
  // The split falls at the first dot, so the extension keeps later dots: "a.b.c" gives "a" and
  // "b.c".
  FnParse("a.b.c", base, ext);
  EXPECT_STREQ(base, "a");
  EXPECT_STREQ(ext, "b.c");
  EXPECT_EQ(CharCount('a', "banana"), 3);
  EXPECT_EQ(UpperCaseLoc("abCd"), 2);
  // The run fills indexes 1 to 3. Counting starts at the given index and follows the step, so it
  // must begin on the near end of the run: 1 going up or 3 going down. A start behind the text
  // counts 0.
  EXPECT_EQ(ConsecutiveChars('x', "axxxb", 1, 1), 3);
  EXPECT_EQ(ConsecutiveChars('x', "axxxb", 3, -1), 3);
  EXPECT_EQ(ConsecutiveChars('x', "ax", 5, 1), 0);
}

TEST(CStringHelpersTest, JustificationTable) {
  char out[64];
  // Five blanks are left over, and the odd one goes to the right: two before, three after.
  EXPECT_STREQ(CJustify("abc", 8, out), "  abc   ");
  EXPECT_STREQ(LJustify("  abc ", 5, out), "abc  ");
  EXPECT_STREQ(RJustify("abc", 5, out), "  abc");
  EXPECT_STREQ(RJustify("abcdef", 3, out), "abc");
  // The leading blank is part of the width, so width 4 leaves room for only three characters of
  // the item.
  EXPECT_STREQ(PrepItem("abc", 5, out), " abc ");
  EXPECT_STREQ(PrepItem("abcdef", 4, out), " abc");
}

TEST(CStringHelpersTest, WorkBuffersNeverOverflow) {
  std::string big(5000, 'q');
  // The target has room for each expected result, so the lengths below show the helpers' own
  // limits, not the size of the target. A requested width of 4000 may come back as 255 characters.
  std::string out(5000, '\0');
  EXPECT_EQ(std::strlen(RJustify(big.c_str(), 4000, out.data())), 255u);
  EXPECT_EQ(std::strlen(LJustify(big.c_str(), 4000, out.data())), 259u);
  EXPECT_EQ(std::strlen(CJustify(big.c_str(), 9000, out.data())), 4095u);
  EXPECT_EQ(std::strlen(Delete(big.c_str(), 0, 1, out.data())), 255u);
  EXPECT_EQ(std::strlen(Insert(big.c_str(), "x", 0, out.data())), 259u);
  EXPECT_EQ(std::strlen(PosCopy(big.c_str(), 0, 4999, out.data())), 255u);
  EXPECT_EQ(std::strlen(SetString(big.c_str(), 4000, out.data())), 255u);
  char small[8];
  // The size includes the terminator. Each replacement adds one character: 5 becomes 6, then 7,
  // and a third would need 9 bytes, so the last three letters stay as they are.
  EXPECT_STREQ(CngChar("aaaaa", "a", "bb", small, 8), "bbbbaaa");
  EXPECT_STREQ(CngChar("aaaaaaaaaaaa", "a", "bb", small, 8), "aaaaaaa");
}

TEST(CStringHelpersTest, SubstringSurgery) {
  char out[64];
  EXPECT_STREQ(Delete("abcdef", 2, 2, out), "abef");
  EXPECT_STREQ(Delete("abc", 9, 1, out), "abc");
  EXPECT_STREQ(Insert("abc", "XY", 1, out), "aXYbc");
  // A position behind the end leaves the text unchanged here, while OverWrite fills the gap with
  // blanks.
  EXPECT_STREQ(Insert("abc", "XY", 4, out), "abc");
  // The two numbers are the first and last index, both included, not a start and a count. A
  // reversed pair gives an empty text.
  EXPECT_STREQ(PosCopy("abcdef", 1, 3, out), "bcd");
  EXPECT_STREQ(PosCopy("abcdef", 3, 1, out), "");
  EXPECT_STREQ(OverWrite("ab", "XY", 4, out), "ab  XY");
  EXPECT_STREQ(OverWrite("abcdef", "XY", 1, out), "aXYdef");
  EXPECT_STREQ(StrTrimA("  a b  ", out), "a b");
  EXPECT_STREQ(StrLTrim("  a ", out), "a ");
  EXPECT_STREQ(StrRTrim("  a ", out), "  a");
  EXPECT_STREQ(CharStr('-', -3, out), "");
  EXPECT_STREQ(strcpyc(out, "key=value", '='), "key");
  EXPECT_STREQ(strccpy(out, "key=value", '='), "value");
  EXPECT_STREQ(strccpy(out, "novalue", '='), "");
  EXPECT_STREQ(strcpyc(out, nullptr, '='), "");  // a missing text copies as empty
  EXPECT_STREQ(strccpy(out, nullptr, '='), "");
}

TEST(CStringHelpersTest, Words) {
  char out[32] = "unchanged";
  EXPECT_EQ(WordCount("  one two,,three ", " ,"), 3);
  EXPECT_STREQ(GetWord("  one two,,three ", 3, out, " ,"), "three");
  // The buffer still holds "three" from the call above. Refilling it shows that asking for a
  // missing word leaves the target untouched.
  std::strcpy(out, "unchanged");
  EXPECT_STREQ(GetWord("one", 2, out, " "), "unchanged");
  EXPECT_STREQ(GetWordWithString("alpha beta-gamma delta", "gam", " "), "beta-gamma");
  EXPECT_EQ(GetWordWithString("alpha", "zz", " "), nullptr);
  char text[] = "a\tb\tc";
  EXPECT_EQ(strnchr(text, 2, '\t') - text, 3);
  EXPECT_EQ(strnchr(text, 3, '\t'), nullptr);
}

TEST(CStringHelpersTest, ColumnLayout) {
  // Must start as null: the first call supplies the array and the second widens it. Element 0
  // holds the column count, the widest entries follow: 2, 3, 2 and 4.
  unsigned* widths = nullptr;
  BuildColSpaces("a,bbb,c", widths, ',');
  BuildColSpaces("aa,b,cc,dddd", widths, ',');
  ASSERT_NE(widths, nullptr);
  EXPECT_EQ(widths[0], 4u);
  EXPECT_EQ(widths[1], 2u);
  EXPECT_EQ(widths[2], 3u);
  EXPECT_EQ(widths[3], 2u);
  EXPECT_EQ(widths[4], 4u);
  // Each column is padded to its width plus the gap of 1, so "a" fills 3 places and "b" 4.
  // "longer" exceeds its width of 4 and is neither cut nor padded.
  EXPECT_STREQ(ExpandColSpaces("a,b,c,longer", widths, 1, '.', ','), "a..b...c..longer");
  std::free(widths);
}

TEST(CStringHelpersTest, PatternsAndTemplates) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // The text on both sides of a star must match separate characters, so "a*a" needs at least two.
  // A star may also stand for nothing.
  const Case patterns[] = {
      {"abc", "abc", true},   {"abc", "abd", false},  {"a*", "abc", true},   {"*c", "abc", true},
      {"a*c", "ac", true},    {"a*c", "ab", false},   {"*b*d*", "abcd", true}, {"*d*b*", "abcd", false},
      {"a*a", "a", false},    {"*", "", true},        {"x*y*z", "xyyz", true},
  };
  for (const Case& c : patterns) EXPECT_EQ(PatternMatch(c.pattern, c.text) != 0, c.match) << c.pattern << " " << c.text;
  // A part missing from the template matches anything, as "data" and ".txt" show, but an extension
  // that is given must be present in the name.
  const Case templates[] = {
      {"data", "data.txt", true},   {"*.txt", "data.txt", true}, {"*.txt", "data.csv", false},
      {"d*", "data", true},         {"*.", "data", true},        {".txt", "x.txt", true},
      {"*.txt", "data", false},
  };
  for (const Case& c : templates) EXPECT_EQ(TemplateMatch(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(CStringHelpersTest, NumbersAndDigitStrings) {
  struct Case {
    double value;
    const char* text;
  };
  const Case digits[] = {{12, "12.0"}, {0.5, "0.5"}, {0, "0.0"}, {3.25, "3.25"}, {100, "100.0"}};
  for (const Case& c : digits) {
    char* s = ConstructDigitString(c.value);
    EXPECT_STREQ(s, c.text);
    std::free(s);
  }
  // The second argument is the number of digits to read, with 0 acting as eight. Nine digits
  // exceed 32 bits and are answered with all ones.
  EXPECT_EQ(ahtou("1F", 2), 0x1Fu);
  EXPECT_EQ(ahtou("ff", 2), 0xFFu);
  EXPECT_EQ(ahtou("0000001F", 0), 0x1Fu);
  EXPECT_EQ(ahtou("1F", 0), 0x1F0u);  // stops at the end, already shifted for that position
  EXPECT_EQ(ahtou("12", 9), 0xFFFFFFFFu);
  char* a = DupString("1.5");
  char* b = DupString("12.25");
  // Both numbers get the same count of digits on each side of the point, so places line up for
  // comparison. "1.5" grows from 3 to 5 characters, which is why heap copies are passed and freed
  // only afterwards.
  NormalizeDigitStrings(a, b);
  EXPECT_STREQ(a, "01.50");
  EXPECT_STREQ(b, "12.25");
  EXPECT_EQ(GetDigitStringVariationStartPosition(a, b), 0u);
  std::free(a);
  std::free(b);
  // The values sort blank, punctuation, digits, then letters, with a capital just before its small
  // letter: 'a' is 71000 + 1 and 'B' is 2 * 71000.
  EXPECT_EQ(AlphaNumericExpansion('a'), 71001);
  EXPECT_EQ(AlphaNumericExpansion('B'), 142000);
  EXPECT_EQ(AlphaNumericExpansion('5'), '5' + 70000);
  EXPECT_EQ(AlphaNumericExpansion(' '), 0);
  EXPECT_EQ(AlphaNumericExpansion('-'), '-' + 1);
}

TEST(CStringHelpersTest, InPlaceEdits) {
  char line[] = "text\r\n";
  EXPECT_TRUE(StripTrailingRN(line));
  EXPECT_STREQ(line, "text");
  char lf[] = "text\n";
  EXPECT_FALSE(StripTrailingRN(lf));
  EXPECT_STREQ(lf, "text\n");
  char blanks[] = "ab   ";
  EXPECT_EQ(StripTrailingBlanks(blanks), 3u);
  EXPECT_EQ(StripTrailingBlanks(nullptr), 0u);
  char zeros[] = "000123";
  EXPECT_EQ(StripLeadingChars(zeros, '0'), 3u);
  EXPECT_STREQ(zeros, "123");
  // The text grows in place, so the array needs spare room. The argument 5 is the final length,
  // and the result is the 3 characters added.
  char pad[10] = "ab";
  EXPECT_EQ(ExtendWithChars(pad, 5, '.'), 3);
  EXPECT_STREQ(pad, "ab...");
  char up[] = "MiXed";
  EXPECT_STREQ(StrToLower(up), "mixed");
  // Works on the text already lowered by the line above.
  EXPECT_STREQ(strcngc(up, 'x', 'k'), "miked");
  const BYTE bytes[] = {1, 2, 3};
  EXPECT_EQ(FindByte(3, bytes, 3), 2);
  unsigned where[2];
  // There are three commas but room for two positions, so the count stops at the capacity.
  EXPECT_EQ(MakeLocationMap("a,b,c,d", ',', where, 2), 2u);
  EXPECT_EQ(where[1], 3u);
  EXPECT_STREQ(str('Q'), "Q");
  EXPECT_EQ(_tcscmpi("abc", "ABC"), 0);
  EXPECT_TRUE(InSet('b', "abc"));
}

TEST(CStringHelpersTest, CopiesIntoHeaps) {
  // A four-byte length, low byte first, precedes the characters. The returned pointer is just
  // behind the string, at 0xEE, where reading can go on.
  const BYTE stream[] = {3, 0, 0, 0, 'a', 'b', 'c', 0xEE};
  char* out = nullptr;
  EXPECT_EQ(ConvertBStr(stream, sizeof stream, out), stream + 7);
  EXPECT_STREQ(out, "abc");
  std::free(out);
  // 4 + 3 bytes are needed and 6 are given. The failure also resets the pointer, which would
  // otherwise still name the block freed above.
  EXPECT_EQ(ConvertBStr(stream, 6, out), nullptr);  // the string runs past the end
  EXPECT_EQ(out, nullptr);
  char* heap = GenCopyIMalloc("xyz");
  EXPECT_STREQ(heap, "xyz");
  // This copy goes back through i_free, unlike the others here, which use std::free.
  i_free(heap);
  char16_t* wide = GenMarshalWideString("h\xe9");
  EXPECT_EQ(wide[0], u'h');
  EXPECT_EQ(wide[1], 0xE9);
  EXPECT_EQ(wide[2], 0);
  std::free(wide);
  EXPECT_EQ(GenTcsConvert(nullptr), nullptr);
}

TEST(CStringHelpersTest, MoreTextsTable) {
  struct Digits {
    double value;
    const char* text;
  } digits[] = {{2.5, "2.5"}, {1e6, "1000000.0"}, {0.125, "0.125"}, {123.456, "123.456"}};
  for (const Digits& d : digits) {
    char* s = ConstructDigitString(d.value);
    EXPECT_STREQ(s, d.text) << d.value;
    std::free(s);
  }
  char out[64];
  EXPECT_STREQ(CngChar("a-b-c", "-", "+", out, 64), "a+b+c");
  EXPECT_STREQ(CngChar("ab", "b", "bbb", out, 5), "abbb");  // scanning goes on behind the replacement
  EXPECT_STREQ(CngChar("abc", "", "x", out, 64), "abc");
  // Starts at -1 so that the count checked below must come from the call.
  int count = -1, where[4];
  ::SetUp(&count, where, "a*b*");  // the free function, not the fixture's
  ASSERT_EQ(count, 2);
  EXPECT_EQ(where[0], 1);
  EXPECT_EQ(where[1], 3);
  EXPECT_EQ(GetDigitStringVariationStartPosition("12345", "12399"), 3u);
  // Equal strings return their length, so 3 here means no difference. A null string returns 0, the
  // same as a difference in the first character.
  EXPECT_EQ(GetDigitStringVariationStartPosition("123", "123"), 3u);
  EXPECT_EQ(GetDigitStringVariationStartPosition("123", nullptr), 0u);
  EXPECT_EQ(GetDigitStringVariationStartPosition(nullptr, "123"), 0u);
  // The extension begins at the first dot: "a.b.txt" has "b.txt", which "*.txt" does not match. A
  // template extension of "*" accepts a name without one.
  struct Case {
    const char* templ;
    const char* name;
    bool match;
  } templates[] = {
      {"*.*", "a", true}, {"*.*", "a.b", true}, {"data.*", "data", true}, {"*.txt", "a.b.txt", false},
      {"a*.c*", "abc.cpp", true}, {"a*.c*", "abc.h", false},
  };
  for (const Case& c : templates) EXPECT_EQ(TemplateMatch(c.templ, c.name), c.match) << c.templ << " " << c.name;
  EXPECT_EQ(LoadStringA(999999u, out, 64), 0);  // no such string in the test program
}

}  // namespace
