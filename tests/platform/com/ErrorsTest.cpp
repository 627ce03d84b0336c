// Last-error codes per thread and the message texts of error codes.
#include <thread>

#include "ComTestSupport.h"

namespace {

// Checks the last-error value and two ways of turning a code into text: FormatMessageFromCode
// gives the bare text, FormatMessageA adds CR LF. Both return the length without the NUL, or 0 on
// failure. For a code without a text the first writes "Unknown error" with the number, while the
// second fails. GetLastError is read right after the call it belongs to, because a later call may
// replace the value.
TEST(LastError, IsKeptPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // A value that differs from ERROR_SUCCESS and from both codes set here, so a thread that stored
  // nothing would be noticed.
  DWORD seenByOther = 12345;
  std::thread other([&] {
    seenByOther = GetLastError();
    SetLastError(ERROR_FILE_NOT_FOUND);
  });
  other.join();
  // A new thread starts with ERROR_SUCCESS instead of inheriting the creator's code.
  EXPECT_EQ(seenByOther, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(FormatMessage, GivesTheTextsOfWin32CodesAndHresults) {
  struct Case {
    DWORD code;
    const char* text;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
      {ERROR_ACCESS_DENIED, "Access is denied."},
      {ERROR_CANCELLED, "The operation was canceled by the user."},
      // HRESULTs of facility WIN32 give the text of the wrapped code.
      {(DWORD)E_ACCESSDENIED, "Access is denied."},
      {(DWORD)HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified."},
      {(DWORD)HRESULT_CANCELLED, "The operation was canceled by the user."},
      {(DWORD)E_INVALIDARG, "The parameter is incorrect."},
      {(DWORD)E_FAIL, "Unspecified error."},
      {(DWORD)E_NOINTERFACE, "No such interface supported."},
      {(DWORD)REGDB_E_CLASSNOTREG, "Class not registered."},
      {(DWORD)CO_E_DLLNOTFOUND, "DLL for class not found."},
      {(DWORD)STG_E_LOCKVIOLATION, "A lock violation has occurred."},
      {(DWORD)DISP_E_TYPEMISMATCH, "Type mismatch."},
      {0x12345678u, "Unknown error 0x12345678"},
      {0x8004FFFFu, "Unknown error 0x8004FFFF"},
  };
  for (const Case& c : cases) {
    char buffer[256];
    const DWORD n = FormatMessageFromCode(c.code, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.text) << std::hex << c.code;
    EXPECT_EQ(n, std::strlen(c.text));
  }
}

TEST(FormatMessage, RefusesABufferTooSmall) {
  const char* text = "Access is denied.";  // 17 characters
  char buffer[18];
  // Cleared first, so that the error found below must come from the refused call.
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(FormatMessageFromCode(ERROR_ACCESS_DENIED, buffer, 17), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // 17 characters and the NUL need 18 bytes: a size of 17 is refused, 18 is just enough, and the
  // result still counts 17.
  EXPECT_EQ(FormatMessageFromCode(ERROR_ACCESS_DENIED, buffer, 18), 17u);
  EXPECT_STREQ(buffer, text);
  EXPECT_EQ(FormatMessageFromCode(ERROR_ACCESS_DENIED, nullptr, 100), 0u);
}

// The system's form, FormatMessageA: the same texts, each ending in CR LF.
TEST(FormatMessage, SystemFormEndsInALineBreak) {
  constexpr DWORD kSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  char buffer[64];
  // 21 characters of text plus CR LF make 23.
  EXPECT_EQ(FormatMessageA(kSystem, nullptr, (DWORD)REGDB_E_CLASSNOTREG, 0, buffer, sizeof buffer, nullptr), 23u);
  EXPECT_STREQ(buffer, "Class not registered.\r\n");
  // Inserts stay as they are.
  EXPECT_EQ(FormatMessageA(kSystem, nullptr, (DWORD)STG_E_FILENOTFOUND, 0, buffer, sizeof buffer, nullptr), 24u);
  EXPECT_STREQ(buffer, "%1 could not be found.\r\n");
  // The text and its NUL must fit.
  EXPECT_EQ(FormatMessageA(kSystem, nullptr, ERROR_ACCESS_DENIED, 0, buffer, 19, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // 17 characters plus CR LF make 19, and the NUL makes 20. That is why 19 bytes were refused
  // above and 20 succeed here.
  EXPECT_EQ(FormatMessageA(kSystem, nullptr, ERROR_ACCESS_DENIED, 0, buffer, 20, nullptr), 19u);
  // A code the message table does not know, and sources other than the system.
  EXPECT_EQ(FormatMessageA(kSystem, nullptr, 0x12345678u, 0, buffer, sizeof buffer, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "x", 0, 0, buffer, sizeof buffer, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(FormatMessage, AllocatedBufferIsFreedWithLocalFree) {
  char* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer
  // that receives the new block, hence the cast of &text. The size of 0 then means no minimum
  // allocation.
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, (DWORD)E_FAIL, 0,
                                 reinterpret_cast<LPSTR>(&text), 0, nullptr);
  ASSERT_EQ(n, 20u);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "Unspecified error.\r\n");
  EXPECT_EQ(LocalFree(text), nullptr);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
  int notOurs = 0;
  // LocalFree returns null on success and the argument itself on failure, so a stack address must
  // come back unchanged.
  EXPECT_EQ(LocalFree(&notOurs), &notOurs);
}

}  // namespace
