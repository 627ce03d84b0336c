// Shared fixture of the error and heap tests: private profile, registry and
// log folders per test, and language-module registration.
#include "tests/foundation/errors/ErrorsTestSupport.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "foundation/ErrorLog.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"

namespace errtest {

std::string Address(const void* p) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%p", p);
  return buffer;
}

void RegisterLanguage(const std::string& set) {
  ASSERT_EQ(RegisterServer("errors_testlang_" + set), S_OK) << LibraryPath("errors_testlang_" + set);
}

unsigned CountBlocks(HANDLE heap) {
  unsigned n = 0;
  // The zeroed entry makes HeapWalk start at the heap's first element; each call then moves the
  // same entry on, until the walk ends and it returns false.
  PROCESS_HEAP_ENTRY entry{};
  while (HeapWalk(heap, &entry))
    if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) ++n;
  return n;
}

void ErrorsTest::SetUp() {
  // mkdtemp fills in the X's in place, so the pattern must be a writable array. The folder is made
  // under the current directory, and realpath makes its name absolute so that later paths do not
  // depend on that directory.
  char pattern[] = "errtestXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  char* absolute = realpath(pattern, nullptr);
  dir_ = absolute;
  std::free(absolute);
  logDir_ = dir_ + "/logs";
  mkdir((dir_ + "/windir").c_str(), 0777);
  mkdir(logDir_.c_str(), 0777);
  setenv("PLATWIN_WINDIR", (dir_ + "/windir").c_str(), 1);
  setenv("PLATWIN_REGISTRY", (dir_ + "/registry.txt").c_str(), 1);
  err_ResetLogConfig();
  if (openScope_) OpenErrorScope();
}

void ErrorsTest::TearDown() {
  // Goes first, while the log folder still exists, because closing the last scope can write
  // records that were not logged before.
  CloseErrorScope();
  PlatSetFixedLocalTime(nullptr);
  PlatSetFixedProcessId(0);
  err_SetFixedTime(0);
  i_fail_after(I_NO_ALLOCATION_LIMIT);
  err_ResetLogConfig();
  std::system(("rm -rf '" + dir_ + "'").c_str());
}

void ErrorsTest::ConfigureLog(const std::string& folder, const std::string& terse) {
  WritePrivateProfileStringA("Velmarin Locations", "LogFile", folder.c_str(), "Velmarin.ini");
  // A null value removes the key, so a terse log file set by an earlier call does not linger.
  WritePrivateProfileStringA("Velmarin Locations", "TerseLogFile", terse.empty() ? nullptr : terse.c_str(),
                             "Velmarin.ini");
  err_ResetLogConfig();
}

void ErrorsTest::ConfigureSettings(unsigned kilobytes, unsigned oldLogs) {
  std::string settings = logDir_ + "/Settings.ini";
  // The path is absolute, so the values go to the log folder's own file and not to one in the
  // Windows folder.
  WritePrivateProfileStringA("Parameters", "Kilobytes", std::to_string(kilobytes).c_str(), settings.c_str());
  WritePrivateProfileStringA("Parameters", "OldLogs", std::to_string(oldLogs).c_str(), settings.c_str());
  err_ResetLogConfig();
}

void ErrorsTest::FixClock() {
  SYSTEMTIME t{};
  t.wYear = 2024;
  t.wMonth = 3;
  t.wDay = 7;
  t.wHour = 14;
  t.wMinute = 5;
  t.wSecond = 9;
  t.wMilliseconds = 42;
  PlatSetFixedLocalTime(&t);
  PlatSetFixedProcessId(4242);
}

}  // namespace errtest
