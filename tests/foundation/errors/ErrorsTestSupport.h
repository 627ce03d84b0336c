// Shared fixture of the error and heap tests: a private profile folder,
// class registry and log folder per test, language-module registration and
// file helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platwin/platwin.h"

namespace errtest {

// Path of a built library in the build's bin folder.
std::string BinPath(const std::string& library);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);
bool FileExists(const std::string& path);
// The text of a BSTR as UTF-8; frees the BSTR.
std::string TakeBstr(BSTR bstr);
// "%p" of an address, as the log writes it.
std::string Address(const void* p);
// Registers a test language module ("one" or "two") through its
// DllRegisterServer.
void RegisterLanguage(const std::string& set);
// Number of busy blocks of a heap.
unsigned CountBlocks(HANDLE heap);

class ErrorsTest : public ::testing::Test {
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
  ULONG scope_ = 0;     // opened by tests that need one
  bool openScope_ = true;
};

}  // namespace errtest
