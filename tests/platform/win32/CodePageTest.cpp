// Tests of the UTF-8 / UTF-16 code-page conversions: tables, round trips,
// NUL counting, buffer sizes and bad arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platwin/win32.h"

namespace {

// Runs MultiByteToWideChar and WideCharToMultiByte over two tables from a fixture, each case
// giving input, expected output and whether the input is well formed. The helpers toWide and
// toNarrow do the lenient conversion, and the table tests call the functions directly for the
// strict form. Well-formed cases also go there and back and must return unchanged. The other tests
// use short literals for terminated input, the precomposed flag, small buffers and bad arguments.
struct Utf8Case {
  std::vector<unsigned char> utf8;
  std::vector<char16_t> utf16;
  bool wellFormed;
};
struct Utf16Case {
  std::vector<char16_t> utf16;
  std::vector<unsigned char> utf8;
  bool wellFormed;
};

#include "fixtures/codepage_cases.inc"

// Calls twice, as the interface intends: a null buffer of size 0 asks for the length, then the
// text is converted into a buffer of exactly that size. The input length is passed explicitly, so
// no terminator is counted. Empty input yields 0 and thus an empty string.
std::u16string toWide(const std::vector<unsigned char>& in, DWORD flags = 0) {
  const auto* text = reinterpret_cast<const char*>(in.data());
  const int n = static_cast<int>(in.size());
  const int needed = MultiByteToWideChar(CP_UTF8, flags, text, n, nullptr, 0);
  std::u16string out(static_cast<size_t>(needed), u'\0');
  if (needed) {
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, flags, text, n, out.data(), needed), needed);
  }
  return out;
}

// Converts with CP_ACP, yet the tests compare the result with UTF-8 bytes, so they also require
// the default code page to be UTF-8.
std::string toNarrow(const std::vector<char16_t>& in, DWORD flags = 0) {
  const int n = static_cast<int>(in.size());
  const int needed = WideCharToMultiByte(CP_ACP, flags, in.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(needed), '\0');
  if (needed) {
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, flags, in.data(), n, out.data(), needed, nullptr, nullptr), needed);
  }
  return out;
}

TEST(CodePage, Utf8ToUtf16Table) {
  for (const auto& c : kUtf8Cases) {
    const std::u16string expected(c.utf16.begin(), c.utf16.end());
    // Ill-formed cases have an expected text too, since without the strict flag the conversion
    // does not fail. The message reads the first byte, so table cases must not be empty.
    EXPECT_EQ(toWide(c.utf8), expected) << "case of " << c.utf8.size() << " bytes, first " << int(c.utf8[0]);
    // The strict form fails exactly on ill-formed input.
    SetLastError(0);
    const int strict = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(c.utf8.data()),
                                           static_cast<int>(c.utf8.size()), nullptr, 0);
    if (c.wellFormed) {
      EXPECT_EQ(strict, static_cast<int>(expected.size()));
    } else {
      EXPECT_EQ(strict, 0);
      EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    }
  }
}

TEST(CodePage, Utf16ToUtf8Table) {
  for (const auto& c : kUtf16Cases) {
    const std::string expected(c.utf8.begin(), c.utf8.end());
    EXPECT_EQ(toNarrow(c.utf16), expected);
    // 2 is neither TRUE nor FALSE, so the check below also fails if the function leaves the
    // variable untouched.
    BOOL usedDefault = 2;
    WideCharToMultiByte(CP_UTF8, 0, c.utf16.data(), static_cast<int>(c.utf16.size()), nullptr, 0, nullptr,
                        &usedDefault);
    EXPECT_EQ(usedDefault, c.wellFormed ? FALSE : TRUE);
    const int strict = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, c.utf16.data(),
                                           static_cast<int>(c.utf16.size()), nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(strict, c.wellFormed ? static_cast<int>(expected.size()) : 0);
  }
}

TEST(CodePage, WellFormedTextRoundTrips) {
  for (const auto& c : kUtf8Cases) {
    // Ill-formed input is passed over because its conversion does not keep the original units, so
    // it could not come back.
    if (!c.wellFormed) continue;
    const std::u16string wide = toWide(c.utf8);
    const std::string back = toNarrow(std::vector<char16_t>(wide.begin(), wide.end()));
    EXPECT_EQ(back, std::string(c.utf8.begin(), c.utf8.end()));
  }
  for (const auto& c : kUtf16Cases) {
    if (!c.wellFormed) continue;
    const std::string narrow = toNarrow(c.utf16);
    EXPECT_EQ(toWide(std::vector<unsigned char>(narrow.begin(), narrow.end())),
              std::u16string(c.utf16.begin(), c.utf16.end()));
  }
}

TEST(CodePage, NulTerminatedInputCountsTheNul) {
  const char* text = "gr\xC3\xBC\xC3\x9F";  // "grüß": 6 bytes, 4 characters
  // A length of -1 means the text ends at its NUL, which is then counted: 4 characters and the NUL
  // make 5. On the way back, 1 + 1 + 2 + 2 bytes and the NUL make 7.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0), 5);
  char16_t wide[5];
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 5), 5);
  EXPECT_EQ(std::u16string(wide), u"grüß");
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr), 7);
  char narrow[7];
  ASSERT_EQ(WideCharToMultiByte(CP_THREAD_ACP, 0, wide, -1, narrow, 7, nullptr, nullptr), 7);
  EXPECT_STREQ(narrow, text);
}

// Callers ask for precomposed characters, the conversion's default: the
// flag is accepted and changes nothing, also for a decomposed "u" + U+0308.
TEST(CodePage, PrecomposedFlagChangesNothing) {
  const char* texts[] = {"gr\xC3\xBC\xC3\x9F", "u\xCC\x88", "plain"};
  for (const char* text : texts) {
    const int n = static_cast<int>(std::strlen(text));
    const std::u16string plain = toWide(std::vector<unsigned char>(text, text + n));
    EXPECT_EQ(toWide(std::vector<unsigned char>(text, text + n), MB_PRECOMPOSED), plain) << text;
    char16_t wide[16];
    // Here the text is NUL-terminated, so the count is one more than for the explicit length used
    // by toWide.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, -1, wide, 16), static_cast<int>(plain.size()) + 1);
    EXPECT_EQ(std::u16string(wide), plain);
  }
}

TEST(CodePage, SmallBuffersAndBadArguments) {
  char16_t wide[2];
  // Three units do not fit into two, and the result is 0, not the number that would have fitted.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char narrow[3];
  // U+1F600 needs four bytes.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\U0001F600", 2, narrow, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  // Each row breaks one rule: no input, zero length, a negative length other than -1, negative
  // output size, an unsupported code page, and room without a buffer.
  struct Bad {
    UINT cp;
    const char* in;
    int inBytes;
    int outChars;
  } bad[] = {{CP_UTF8, nullptr, 3, 0}, {CP_UTF8, "abc", 0, 0}, {CP_UTF8, "abc", -2, 0},
             {CP_UTF8, "abc", 3, -1},  {1252, "abc", 3, 0},    {CP_UTF8, "abc", 3, 4}};
  for (const auto& b : bad) {
    SetLastError(0);
    // The last case gives room but no buffer.
    EXPECT_EQ(MultiByteToWideChar(b.cp, 0, b.in, b.inBytes, nullptr, b.outChars), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, nullptr, 1, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
