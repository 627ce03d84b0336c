// Test support from the foundation layer up: the error-scope fixture, the
// pending error records of the calling thread and the messages of a log.
#include "tests/support/FoundationTestSupport.h"

#include <cstdint>
#include <filesystem>

#include "foundation/ErrorLog.h"
#include "foundation/ErrorStack.h"
#include "platwin/win32.h"

namespace testsupport {

// ---- The error-scope fixture ------------------------------------------------------

void ErrorScopeTest::OpenErrorScope() {
  // Replaces a scope that is still open. If the handle is zero, the assertion returns before the
  // errors are cleared.
  scope_.emplace();
  ASSERT_NE(scope_->Handle(), 0u);
  ClearErrors();
}

// Does nothing without an open scope, so it can be called twice. The records are cleared while the
// scope is still open.
void ErrorScopeTest::CloseErrorScope() {
  if (!scope_) return;
  ClearErrors();
  scope_.reset();
}

// ---- Pending error records ----------------------------------------------------------

ErrorSeen ReadError(void* record) {
  // Fields whose getter fails keep the defaults of ErrorSeen.
  ErrorSeen seen;
  err_GetCode(record, seen.code);
  err_GetSeverity(record, seen.severity);
  char* source = nullptr;
  if (err_GetSource(record, source) && source != nullptr) seen.source = source;
  ULONG count = 0;
  err_GetNumParams(record, count);
  for (ULONG i = 0; i < count; ++i) {
    ULONG type = 0;
    void* value = nullptr;
    // The range check also keeps the index into the letter table below within bounds.
    if (!err_GetParamType(record, type, i) || type < ERR_PARAM_STRING || type > ERR_PARAM_POINTER) continue;
    // The letter is added before the value is read, so a parameter with a null value still shows
    // in the types. Those of the remaining kinds, such as "f", leave only their letter.
    seen.types += "siufdp"[type - ERR_PARAM_STRING];
    if (!err_GetParam(record, value, i) || value == nullptr) continue;
    if (type == ERR_PARAM_STRING) {
      seen.strings.emplace_back(static_cast<const char*>(value));
      // Set only when the very first parameter is a string.
      if (i == 0) seen.param = seen.strings.back();
    }
    // A negative LONG is sign-extended: -1 becomes the largest unsigned long long. A caller must
    // convert its expected value the same way.
    if (type == ERR_PARAM_INT) seen.words.push_back(static_cast<unsigned long long>(*static_cast<LONG*>(value)));
    if (type == ERR_PARAM_UNSIGNED) seen.words.push_back(*static_cast<ULONG*>(value));
    if (type == ERR_PARAM_POINTER) seen.words.push_back(reinterpret_cast<uintptr_t>(*static_cast<void**>(value)));
  }
  return seen;
}

std::vector<ErrorSeen> PendingErrors() {
  std::vector<ErrorSeen> out;
  for (void* e = err_IsError(); e != nullptr; e = err_NextError(e)) out.push_back(ReadError(e));
  return out;
}

// Returns the first match in list order, or a default ErrorSeen when there is none.
ErrorSeen FindError(ULONG code) {
  for (const ErrorSeen& e : PendingErrors()) {
    if (e.code == code) return e;
  }
  return {};
}

bool HasError(ULONG code, const std::string& source) {
  for (const ErrorSeen& e : PendingErrors()) {
    if (e.code == code && e.source == source) return true;
  }
  return false;
}

bool HasAnyError() { return err_IsError() != nullptr; }

void ClearErrors() {
  // Clearing starts from an actual record, so nothing is called when none is pending.
  if (void* e = err_IsError()) err_ClearAll(e);
}

std::string DescribeErrors() {
  std::string text;
  for (const ErrorSeen& e : PendingErrors()) text += std::to_string(e.code) + " " + e.source + "\n";
  return text;
}

// Gives 0 when nothing is pending, which a record with code 0 would also give.
ULONG LastErrorCode() {
  void* record = err_IsError();
  return record ? ReadError(record).code : 0;
}

std::string LastErrorSource() {
  void* record = err_IsError();
  return record ? ReadError(record).source : std::string();
}

ULONG LastErrorSeverity() {
  void* record = err_IsError();
  return record ? ReadError(record).severity : 0;
}

void ExpectNewestError(ULONG code, ULONG severity, const char* source, void** record) {
  void* newest = err_IsError();
  // Handed out before the assertions, so the caller gets null rather than a stale pointer when
  // there is no record. A failed ASSERT ends only this helper, not the calling test.
  if (record) *record = newest;
  ASSERT_NE(newest, nullptr);
  ULONG seenCode = 0, seenSeverity = 0;
  char* seenSource = nullptr;
  ASSERT_TRUE(err_GetCode(newest, seenCode));
  ASSERT_TRUE(err_GetSeverity(newest, seenSeverity));
  ASSERT_TRUE(err_GetSource(newest, seenSource));
  EXPECT_EQ(seenCode, code);
  EXPECT_EQ(seenSeverity, severity);
  EXPECT_STREQ(seenSource, source);
}

// ---- The log ----------------------------------------------------------------------------

void LogInto(const std::string& folder) {
  std::filesystem::create_directories(folder);
  // The setting is written before the log configuration is reset, so that the reset cannot be
  // followed by a read of the old folder.
  WritePrivateProfileStringA("Velmarin Locations", "LogFile", folder.c_str(), "Velmarin.ini");
  err_ResetLogConfig();
}

std::vector<std::string> PostedMessages(const std::string& folder) {
  std::vector<std::string> found;
  // The name is appended directly, so the folder must end in a slash.
  const std::string text = ReadFile(folder + "Log.txt");
  // "  MESSAGE <address>: <text>\r\n"
  const std::string tag = "  MESSAGE ";
  for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
    const size_t colon = text.find(": ", at);
    const size_t end = text.find("\r\n", colon);
    // Stops at a message without its line end, so an incomplete last entry is not reported.
    if (colon == std::string::npos || end == std::string::npos) break;
    // The 2 skips the colon and blank: in "  MESSAGE 10: hi" the colon is at 12 and the line end
    // at 16, so 16 - 12 - 2 = 2 characters are taken from 14.
    found.push_back(text.substr(colon + 2, end - colon - 2));
  }
  return found;
}

}  // namespace testsupport
