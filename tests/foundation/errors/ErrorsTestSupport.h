// Shared fixture of the error and heap tests: a private profile folder,
// class registry and log folder per test, and language-module
// registration.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platwin/platwin.h"
#include "tests/support/FoundationTestSupport.h"

namespace errtest {

// The error tests use the shared test support unqualified.
using namespace testsupport;

// "%p" of an address, as the log writes it.
std::string Address(const void* p);
// Registers a test language module ("one" or "two") through its
// DllRegisterServer.
void RegisterLanguage(const std::string& set);
// Number of busy blocks of a heap.
unsigned CountBlocks(HANDLE heap);

class ErrorsTest : public ErrorScopeTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes LogFile (and TerseLogFile when given) to Velmarin.ini.
  void ConfigureLog(const std::string& folder, const std::string& terse = "");
  // Writes Settings.ini of the log folder.
  void ConfigureSettings(unsigned kilobytes, unsigned oldLogs);
  void FixClock();
  std::string LogText() const { return ReadFile(logDir_ + "/Log.txt"); }

  std::string dir_;     // this test's private folder
  std::string logDir_;  // dir_/logs
  bool openScope_ = true;  // an error-handling scope for the test
};

}  // namespace errtest
