// Shared fixture of the error and heap tests: private profile, registry and
// log folders per test, language-module registration and file helpers.
#include "tests/foundation/errors/ErrorsTestSupport.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "foundation/ErrorLog.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"

namespace errtest {

std::string BinPath(const std::string& library) {
  std::string folder;
  if (const char* bin = std::getenv("VELMARIN_BIN"); bin && *bin) {
    folder = bin;
  } else {  // the libraries are built beside the test program
    char program[4096] = {};
    GetModuleFileNameA(nullptr, program, sizeof program);
    folder = program;
    folder.erase(folder.rfind('/') == std::string::npos ? 0 : folder.rfind('/'));
  }
  return folder + "/lib" + library + ".so";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::string TakeBstr(BSTR bstr) {
  std::string text;
  if (bstr) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, bstr, static_cast<int>(SysStringLen(bstr)), nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, bstr, static_cast<int>(SysStringLen(bstr)), text.data(), bytes, nullptr, nullptr);
    SysFreeString(bstr);
  }
  return text;
}

std::string Address(const void* p) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%p", p);
  return buffer;
}

void RegisterLanguage(const std::string& set) {
  std::string path = BinPath("errors_testlang_" + set);
  HMODULE module = LoadLibraryA(path.c_str());
  ASSERT_NE(module, nullptr) << path;
  auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
  ASSERT_NE(reg, nullptr);
  ASSERT_EQ(reg(), S_OK);
}

unsigned CountBlocks(HANDLE heap) {
  unsigned n = 0;
  PROCESS_HEAP_ENTRY entry{};
  while (HeapWalk(heap, &entry))
    if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) ++n;
  return n;
}

void ErrorsTest::SetUp() {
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
  if (openScope_) {
    scope_ = err_StartErrorHandling();
    ASSERT_NE(scope_, 0u);
  }
}

void ErrorsTest::TearDown() {
  if (scope_) err_HaltErrorHandling(scope_);
  PlatSetFixedLocalTime(nullptr);
  PlatSetFixedProcessId(0);
  err_SetFixedTime(0);
  i_fail_after(I_NO_ALLOCATION_LIMIT);
  err_ResetLogConfig();
  std::system(("rm -rf '" + dir_ + "'").c_str());
}

void ErrorsTest::ConfigureLog(const std::string& folder, const std::string& terse) {
  WritePrivateProfileStringA("Velmarin Locations", "LogFile", folder.c_str(), "Velmarin.ini");
  WritePrivateProfileStringA("Velmarin Locations", "TerseLogFile", terse.empty() ? nullptr : terse.c_str(),
                             "Velmarin.ini");
  err_ResetLogConfig();
}

void ErrorsTest::ConfigureSettings(unsigned kilobytes, unsigned oldLogs) {
  std::string settings = logDir_ + "/Settings.ini";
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
