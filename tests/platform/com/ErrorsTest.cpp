// Last-error codes per thread and the message texts of error codes.
#include <thread>

#include "ComTestSupport.h"

namespace {

TEST(LastError, IsKeptPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD seenByOther = 12345;
  std::thread other([&] {
    seenByOther = GetLastError();
    SetLastError(ERROR_FILE_NOT_FOUND);
  });
  other.join();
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
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(FormatMessageFromCode(ERROR_ACCESS_DENIED, buffer, 17), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(FormatMessageFromCode(ERROR_ACCESS_DENIED, buffer, 18), 17u);
  EXPECT_STREQ(buffer, text);
  EXPECT_EQ(FormatMessageFromCode(ERROR_ACCESS_DENIED, nullptr, 100), 0u);
}

}  // namespace
