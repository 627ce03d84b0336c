// CCoLang on its own, over a string table of the test program: the length
// limit of a returned text and the ring's first buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "language/CCoLang.h"
#include "platwin/server.h"
#include "platwin/win32.h"

namespace {

constexpr UINT kLong = 61001;       // 300 ASCII characters
constexpr UINT kExact = 61002;      // 254 ASCII characters: fits with its NUL
constexpr UINT kOneOver = 61003;    // 255 ASCII characters: one too many
constexpr UINT kMultibyte = 61004;  // 100 three-byte characters (300 bytes)
constexpr UINT kShort = 61005;

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// "验" is three bytes in UTF-8.
const std::string kThreeByteChar = "\xE9\xAA\x8C";

const std::string& Texts(UINT id) {
  static const std::string longText = Repeat("abcdefghij", 30);
  static const std::string exact = Repeat("x", 254);
  static const std::string oneOver = Repeat("y", 255);
  static const std::string multibyte = Repeat(kThreeByteChar, 100);
  static const std::string shortText = "short";
  switch (id) {
    case kLong: return longText;
    case kExact: return exact;
    case kOneOver: return oneOver;
    case kMultibyte: return multibyte;
    default: return shortText;
  }
}

// The table of the module that CCoLang reads: this test program, into which
// CCoLang is compiled.
const char kAnchor = 0;

class CCoLangTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const PlatStringEntry entries[] = {
        {kLong, Texts(kLong).c_str()},           {kExact, Texts(kExact).c_str()},
        {kOneOver, Texts(kOneOver).c_str()},     {kMultibyte, Texts(kMultibyte).c_str()},
        {kShort, Texts(kShort).c_str()},
    };
    PlatRegisterStringTable(PlatModuleFromAddress(&kAnchor), entries, sizeof(entries) / sizeof(entries[0]));
  }
  void SetUp() override {
    lang_ = platwin::ComObject<CCoLang>::New();
    ASSERT_NE(lang_, nullptr);
  }
  void TearDown() override {
    if (lang_ != nullptr) lang_->Release();
  }
  platwin::ComObject<CCoLang>* lang_ = nullptr;
};

TEST_F(CCoLangTest, TextsAreCutTo254BytesAndTheirTerminator) {
  struct Case {
    UINT id;
    size_t bytes;  // expected length of the returned text
  };
  // 254 bytes fit a buffer of 255 with the NUL; a three-byte character is
  // never split, so 84 of them (252 bytes) are the most that fit.
  const Case cases[] = {{kShort, 5}, {kExact, 254}, {kOneOver, 254}, {kLong, 254}, {kMultibyte, 252}};
  for (const Case& c : cases) {
    const char* text = lang_->GetStr(c.id);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::strlen(text), c.bytes) << "id " << c.id;
    EXPECT_EQ(std::string(text), Texts(c.id).substr(0, c.bytes)) << "id " << c.id;
  }
}

TEST_F(CCoLangTest, ALongTextDoesNotReachTheNextBuffer) {
  const char* first = lang_->GetStr(kShort);
  const char* second = lang_->GetStr(kShort);
  // The ring's buffers lie side by side; a cut text leaves the next intact.
  ASSERT_EQ(second - first, CCoLang::kBufferSize);
  for (int i = 0; i < CCoLang::kRingSize - 2; ++i) lang_->GetStr(kShort);
  const char* again = lang_->GetStr(kLong);  // the first buffer once more
  ASSERT_EQ(again, first);
  EXPECT_EQ(std::strlen(again), 254u);
  EXPECT_STREQ(second, "short");
}

}  // namespace
