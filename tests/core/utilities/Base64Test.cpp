// Base64 against the RFC 4648 test vectors and Python's base64 module.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/Base64.h"

namespace {
#include "fixtures/base64.inc"

// Encodes into a buffer of the exact size plus the NUL.
std::string Encode(const std::string& bytes) {
  std::vector<char> out((bytes.size() + 2) / 3 * 4 + 1, '#');
  int length = static_cast<int>(out.size());
  if (!MIME_Base64Encode(bytes.data(), static_cast<int>(bytes.size()), out.data(), length)) return "<failed>";
  EXPECT_EQ(out[length], '\0');
  return std::string(out.data(), length);
}

// Decodes into a buffer one larger than the decoded bytes.
bool Decode(const std::string& text, std::string& bytes) {
  std::vector<char> out(text.size() / 4 * 3 + 1, '#');
  int length = static_cast<int>(out.size());
  if (!MIME_Base64Decode(text.data(), static_cast<int>(text.size()), out.data(), length)) return false;
  EXPECT_EQ(out[length], '\0');
  bytes.assign(out.data(), length);
  return true;
}

// RFC 4648, section 10.
const struct {
  const char* bytes;
  const char* text;
} kRfcVectors[] = {{"f", "Zg=="},      {"fo", "Zm8="},       {"foo", "Zm9v"},
                   {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};

TEST(Base64, RfcVectorsBothWays) {
  for (const auto& v : kRfcVectors) {
    SCOPED_TRACE(v.bytes);
    EXPECT_EQ(Encode(v.bytes), v.text);
    std::string bytes;
    ASSERT_TRUE(Decode(v.text, bytes));
    EXPECT_EQ(bytes, v.bytes);
  }
  // The empty vector decodes (to nothing); encoding needs at least 1 byte.
  std::string bytes = "x";
  ASSERT_TRUE(Decode("", bytes));
  EXPECT_EQ(bytes, "");
  char out[8];
  int length = sizeof out;
  EXPECT_FALSE(MIME_Base64Encode("", 0, out, length));
}

TEST(Base64, RandomBuffersMatchPythonBothWays) {
  for (const Base64Case& c : kBase64Cases) {
    SCOPED_TRACE(c.length);
    const std::string bytes(reinterpret_cast<const char*>(c.bytes), c.length);
    EXPECT_EQ(Encode(bytes), c.text);
    std::string back;
    ASSERT_TRUE(Decode(c.text, back));
    EXPECT_EQ(back, bytes);
  }
}

TEST(Base64, EncodingNeedsRoomForTheText) {
  char out[8];
  std::memset(out, '#', sizeof out);
  int length = 3;
  EXPECT_FALSE(MIME_Base64Encode("ab", 2, out, length));
  EXPECT_EQ(length, 3);
  // Exactly 4: no NUL behind the text.
  length = 4;
  ASSERT_TRUE(MIME_Base64Encode("ab", 2, out, length));
  EXPECT_EQ(length, 4);
  EXPECT_EQ(std::string(out, 5), "YWI=#");
  EXPECT_FALSE(MIME_Base64Encode(nullptr, 2, out, length));
  EXPECT_FALSE(MIME_Base64Encode("ab", 2, nullptr, length));
  EXPECT_FALSE(MIME_Base64Encode("ab", -1, out, length));
}

TEST(Base64, DecodingNeedsRoomForTheNul) {
  // "Zg==" is 1 byte: an output of 1 is too small, 2 will do.
  char out[4];
  int length = 1;
  EXPECT_FALSE(MIME_Base64Decode("Zg==", 4, out, length));
  length = 2;
  ASSERT_TRUE(MIME_Base64Decode("Zg==", 4, out, length));
  EXPECT_EQ(length, 1);
  EXPECT_EQ(out[0], 'f');
  EXPECT_EQ(out[1], '\0');
}

TEST(Base64, MalformedTextIsRefusedWithoutWriting) {
  const char* const bad[] = {
      "Zm9vY",     // 5 characters
      "=m9v",      // '=' first
      "Z=9v",      // '=' second
      "Zm=v",      // third '=' without a fourth
      "Zg==Zm9v",  // '=' before the last group
      "Zm8=Zm8=",  // likewise
      "Zm9*",      // outside the alphabet
      "Zm 9",      // a blank
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    char out[16];
    std::memset(out, '#', sizeof out);
    int length = sizeof out;
    EXPECT_FALSE(MIME_Base64Decode(text, static_cast<int>(std::strlen(text)), out, length));
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(length, static_cast<int>(sizeof out));
  }
  char out[4];
  int length = sizeof out;
  EXPECT_FALSE(MIME_Base64Decode(nullptr, 4, out, length));
  EXPECT_FALSE(MIME_Base64Decode("Zm9v", 4, nullptr, length));
  EXPECT_FALSE(MIME_Base64Decode("Zm9v", -4, out, length));
}

}  // namespace
