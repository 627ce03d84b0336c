// The stream proxy over a C runtime file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "foundation/ErrorStack.h"
#include "foundation/StreamProxy.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

using StreamProxyTest = testsupport::ErrorScopeTest;

// Checks how StreamProxy passes reads and writes to a FILE that the caller keeps owning. Each test
// writes through the proxy or the C runtime and looks at the result from the other side, rewinding
// in between. The fixture gives each test an error scope, so a declared error can be inspected.
TEST_F(StreamProxyTest, NullStreamDeclaresProgramErrorAndTransfersNothing) {
  StreamProxy proxy(nullptr);
  void* record = nullptr;
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectNewestError(10175u, 3u, "Stream Proxy constructor", &record));
  EXPECT_EQ(proxy.GetStream(), nullptr);

  char buffer[8] = {};
  EXPECT_EQ(proxy.Read(buffer, 1, sizeof buffer), 0u);
  EXPECT_EQ(proxy.Write(buffer, 1, sizeof buffer), 0u);
  EXPECT_TRUE(proxy.Close());
  err_ClearAll(record);
}

TEST_F(StreamProxyTest, CountsCompleteElementsLikeFreadAndFwrite) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  StreamProxy proxy(file);
  EXPECT_EQ(err_IsError(), nullptr);
  const char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(proxy.Write(data, 1, 10), 10u);
  std::rewind(file);
  // Room for 12 bytes while the file holds 10. The third element stays incomplete and is not
  // counted, so only the first 8 bytes are compared.
  ULONG words[3] = {};
  EXPECT_EQ(proxy.Read(words, 4, 3), 2u);  // 10 bytes hold two whole 4-byte elements
  EXPECT_EQ(std::memcmp(words, data, 8), 0);
  std::fclose(file);
}

TEST_F(StreamProxyTest, CloseForgetsTheStreamButLeavesTheFileOpen) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  StreamProxy proxy(file);
  // Close only drops the pointer, so the caller still has to call fclose.
  EXPECT_TRUE(proxy.Close());
  EXPECT_EQ(proxy.GetStream(), nullptr);
  EXPECT_EQ(proxy.Write("x", 1, 1), 0u);
  EXPECT_EQ(std::fwrite("abc", 1, 3, file), 3u);  // still the caller's open file
  EXPECT_EQ(std::fclose(file), 0);
}

TEST_F(StreamProxyTest, WordsAreLittleEndian) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  StreamProxy proxy(file);
  const ULONG words[2] = {0x11223344u, 0xA0B0C0D0u};
  ASSERT_TRUE(proxy.WriteU32Array(words, 2));
  std::rewind(file);
  unsigned char bytes[8] = {};
  ASSERT_EQ(std::fread(bytes, 1, 8, file), 8u);
  // The lowest byte comes first: 0x11223344 is stored as 44 33 22 11.
  const unsigned char expected[8] = {0x44, 0x33, 0x22, 0x11, 0xD0, 0xC0, 0xB0, 0xA0};
  EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
  std::rewind(file);
  ULONG back[2] = {};
  ASSERT_TRUE(proxy.ReadU32Array(back, 2));
  EXPECT_EQ(back[0], words[0]);
  EXPECT_EQ(back[1], words[1]);
  ULONG extra = 0;
  // Both words have been read, so the file is at its end and a further word fails.
  EXPECT_FALSE(proxy.ReadU32(&extra));
  std::fclose(file);
}

}  // namespace
