// Tests of modules: DLL names mapped to shared objects, symbols, module
// names and per-module string tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platwin/win32.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

TEST(Module, DllNamesMapToSharedObjectsBesideTheProgram) {
  HMODULE byName = LoadLibraryA("SharedBlockA.dll");
  ASSERT_NE(byName, nullptr);
  // Names ignore case, as the system's do; a name without extension gets ".dll".
  EXPECT_EQ(LoadLibraryA("sharedblocka.DLL"), byName);
  EXPECT_EQ(LoadLibraryA("SharedBlockA"), byName);
  // A Windows path: '\' becomes '/'.
  std::string windowsPath = testsupport::BinFolder() + "\\SharedBlockA.dll";
  for (char& c : windowsPath)
    if (c == '/') c = '\\';
  EXPECT_EQ(LoadLibraryA(windowsPath.c_str()), byName);
  EXPECT_EQ(GetModuleHandleA("SharedBlockA.dll"), byName);
  EXPECT_TRUE(FreeLibrary(byName));
  EXPECT_NE(GetProcAddress(byName, "SharedBlockGet"), nullptr);  // still loaded
}

TEST(Module, MissingLibraryAndSymbolFail) {
  EXPECT_EQ(LoadLibraryA("NoSuchServer.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  HMODULE m = LoadLibraryA("SharedBlockB.dll");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetProcAddress(m, "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  // The static library inside the server is hidden.
  EXPECT_EQ(GetProcAddress(m, "_Z23SharedBlockFindOrCreatev"), nullptr);
  EXPECT_EQ(GetModuleHandleA("NoSuchServer.dll"), nullptr);
}

TEST(Module, FileNameAndModuleFromAddress) {
  HMODULE m = LoadLibraryA("SharedBlockB.dll");
  ASSERT_NE(m, nullptr);
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(m, path, sizeof path);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(n, std::strlen(path));
  const std::string name(path);
  EXPECT_EQ(name.substr(name.rfind('/') + 1), "libSharedBlockB.so");
  EXPECT_EQ(name[0], '/');

  // A function of the server lies in the server's module.
  EXPECT_EQ(PlatModuleFromAddress(GetProcAddress(m, "SharedBlockGet")), m);

  // Too small a buffer: cut, NUL-terminated, result = buffer size.
  char small[8];
  EXPECT_EQ(GetModuleFileNameA(m, small, sizeof small), sizeof small);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(small), name.substr(0, 7));
}

int programAnchor = 0;

TEST(Module, ProgramModule) {
  HMODULE program = GetModuleHandleA(nullptr);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(PlatModuleFromAddress(&programAnchor), program);
  char path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, path, sizeof path), 0u);
  const std::string name(path);
  EXPECT_EQ(name.substr(name.rfind('/') + 1), "platwin_win32_test");
  EXPECT_EQ(PlatModuleFromAddress(nullptr), nullptr);
}

// Texts of the program's own string table.
const std::string k254(254, 'a');
const std::string k300(300, 'b');
const std::string kSplit2 = std::string(253, 'c') + "\xC3\xA9";        // é at bytes 253-254
const std::string kSplit3 = std::string(252, 'd') + "\xE2\x82\xAC";    // € at bytes 252-254
const std::string kSplit4 = std::string(251, 'e') + "\xF0\x9F\x98\x80";  // U+1F600 at bytes 251-254
const std::string kFits4 = std::string(250, 'f') + "\xF0\x9F\x98\x80";   // ends at byte 253

const PlatStringEntry kTable[] = {
    {100, k254.c_str()},   {101, k300.c_str()},   {102, kSplit2.c_str()}, {103, kSplit3.c_str()},
    {104, kSplit4.c_str()}, {105, kFits4.c_str()}, {106, "short"},         {107, ""},
};

struct LoadCase {
  UINT id;
  int size;
  size_t expectedLength;  // bytes copied
};

class LoadStringTest : public ::testing::TestWithParam<LoadCase> {
 protected:
  static void SetUpTestSuite() { PlatRegisterStringTable(GetModuleHandleA(nullptr), kTable, std::size(kTable)); }
};

TEST_P(LoadStringTest, CopiesAtMostSizeMinusOneWholeCharacters) {
  const LoadCase c = GetParam();
  std::string buffer(512, 'x');
  const int n = LoadStringA(nullptr, c.id, buffer.data(), c.size);
  EXPECT_EQ(n, static_cast<int>(c.expectedLength));
  EXPECT_EQ(buffer[c.expectedLength], '\0');
  const char* full = nullptr;
  for (const auto& e : kTable)
    if (e.id == c.id) full = e.text;
  if (full) {
    EXPECT_EQ(std::string(buffer.c_str()), std::string(full).substr(0, c.expectedLength));
  }
  // Nothing is written beyond the buffer.
  if (c.size < 512) {
    EXPECT_EQ(buffer[c.size], 'x');
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LoadStringTest,
                         ::testing::Values(LoadCase{100, 255, 254},  // exactly fits
                                           LoadCase{101, 255, 254},  // cut at 254
                                           LoadCase{102, 255, 253},  // 2-byte sequence not split
                                           LoadCase{103, 255, 252},  // 3-byte sequence not split
                                           LoadCase{104, 255, 251},  // 4-byte sequence not split
                                           LoadCase{105, 255, 254},  // ends whole at 254
                                           LoadCase{106, 255, 5}, LoadCase{106, 3, 2}, LoadCase{106, 1, 0},
                                           LoadCase{107, 255, 0},  // empty text
                                           LoadCase{999, 255, 0}   // missing id: empty text
                                           ));

TEST(LoadString, TablesArePerModule) {
  HMODULE a = LoadLibraryA("SharedBlockA.dll");
  HMODULE b = LoadLibraryA("SharedBlockB.dll");
  char text[255];
  EXPECT_EQ(LoadStringA(a, 1, text, sizeof text), 8);
  EXPECT_STREQ(text, "server A");
  EXPECT_EQ(LoadStringA(b, 1, text, sizeof text), 8);
  EXPECT_STREQ(text, "server B");
  // The program has no id 1.
  EXPECT_EQ(LoadStringA(nullptr, 1, text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(LoadStringA(a, 1, text, 0), 0);
  EXPECT_EQ(LoadStringA(a, 1, nullptr, 10), 0);
}

}  // namespace

// The process-wide slots hold one value for every module; an exchange gives
// the value before it, and a slot out of range holds nothing.
TEST(ProcessSlots, ExchangeGivesThePreviousValueAndOutOfRangeHoldsNothing) {
  int a = 0, b = 0;
  void* const before = plat_exchange_process_slot(PLAT_SLOT_CHILD_KEY, &a);
  EXPECT_EQ(plat_get_process_slot(PLAT_SLOT_CHILD_KEY), &a);
  EXPECT_EQ(plat_exchange_process_slot(PLAT_SLOT_CHILD_KEY, &b), &a);
  EXPECT_EQ(plat_exchange_process_slot(PLAT_SLOT_CHILD_KEY, before), &b);
  EXPECT_EQ(plat_exchange_process_slot(PLAT_SLOT_COUNT, &a), nullptr);
  EXPECT_EQ(plat_get_process_slot(PLAT_SLOT_COUNT), nullptr);
  EXPECT_EQ(plat_get_process_slot(PLAT_SLOT_CHILD_KEY), before);
}
