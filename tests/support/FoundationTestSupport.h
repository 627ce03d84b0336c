// Test support from the foundation layer up: a fixture that holds an
// error-handling scope per test, the calling thread's pending error records
// as the tests look at them, the messages of a test's own log, and an
// owning pointer for tagged records.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ErrorScope.h"
#include "foundation/TagRef.h"
#include "platwin/types.h"
#include "tests/support/PlatformTestSupport.h"

namespace testsupport {

// ---- The error-scope fixture ------------------------------------------------------

// Opens an error-handling scope before each test and closes it afterwards,
// with a clean stack at both ends (a server loaded by the program may keep
// a scope of its own open, and with it the records of an earlier test).
class ErrorScopeTest : public ::testing::Test {
 protected:
  void SetUp() override { OpenErrorScope(); }
  void TearDown() override { CloseErrorScope(); }

  // For fixtures that prepare something first, or open no scope at all.
  void OpenErrorScope();
  void CloseErrorScope();
  // The open scope's handle; 0 when none is open.
  ULONG ErrorScopeHandle() const { return scope_ ? scope_->Handle() : 0; }

 private:
  std::optional<ErrorScope> scope_;
};

// ---- Pending error records ----------------------------------------------------------

// A pending error record (severity above 0).
struct ErrorSeen {
  ULONG code = 0;
  ULONG severity = 0;
  std::string source;
  std::vector<std::string> strings;  // string parameters, in order
  std::string param;                 // the first parameter, when it is a string
  // Every parameter's type, one letter each (s string, i int, u unsigned,
  // f float, d double, p pointer), and the integer and pointer values in
  // order.
  std::string types;
  std::vector<unsigned long long> words;
};

// What a record holds.
ErrorSeen ReadError(void* record);
std::vector<ErrorSeen> PendingErrors();  // newest first
// The newest pending record with the code (code 0 when none).
ErrorSeen FindError(ULONG code);
bool HasError(ULONG code, const std::string& source);
bool HasAnyError();
void ClearErrors();
// One line per pending record: "<code> <source>".
std::string DescribeErrors();

// The newest record's code, source and severity (0 and "" when none is
// pending).
ULONG LastErrorCode();
std::string LastErrorSource();
ULONG LastErrorSeverity();

// Checks that a record is pending and that the newest has this code,
// severity and source; hands it out in `record` when asked (left for the
// caller to clear). Call it inside ASSERT_NO_FATAL_FAILURE.
void ExpectNewestError(ULONG code, ULONG severity, const char* source, void** record = nullptr);

// ---- The log ----------------------------------------------------------------------------

// Points the log (LogFile of Velmarin.ini in the profile folder) at
// `folder`, which ends in '/' and is made when missing, and has the error
// library read its configuration again.
void LogInto(const std::string& folder);
// The texts of the plain messages (severity 0) in the log of `folder`,
// oldest first.
std::vector<std::string> PostedMessages(const std::string& folder);

// ---- Tagged records -------------------------------------------------------------------

// Deletes a tagged record that nothing holds a tag on.
struct UntaggedDeleter {
  void operator()(TagRef* record) const {
    if (record) record->DeleteIfUntagged();
  }
};
template <class T = TagRef>
using TagRefPtr = std::unique_ptr<T, UntaggedDeleter>;

}  // namespace testsupport
