// Helpers of the COM tests: a private class registry per test, the paths of
// the test servers and the registration tool, and running that tool.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platwin/platwin.h"
#include "tests/support/PlatformTestSupport.h"

extern char** environ;

namespace comtest {

// The COM tests use the shared test support unqualified.
using namespace testsupport;

inline std::string ServerA() { return LibraryPath("testsrv_a"); }
inline std::string ServerB() { return LibraryPath("testsrv_b"); }
inline std::string RegTool() { return BinFolder() + "/platregsvr"; }

// Runs a program with the given arguments; returns its exit code (-1 when
// it did not exit normally) and its standard output and error in *output.
inline int Run(const std::vector<std::string>& args, std::string* output = nullptr) {
  char templ[] = "/tmp/platcom-out-XXXXXX";
  const int fd = mkstemp(templ);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, 1);
  posix_spawn_file_actions_adddup2(&actions, fd, 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  close(fd);
  if (output) *output = ReadFile(templ);
  unlink(templ);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int RegTool(const std::vector<std::string>& options, const std::string& library,
                   std::string* output = nullptr) {
  std::vector<std::string> args{RegTool()};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(library);
  return Run(args, output);
}

// Gives each test its own registry file in the working folder.
class PrivateRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    registry_ = std::string(cwd) + "/" + info->test_suite_name() + "." + info->name() + ".registry.txt";
    std::remove(registry_.c_str());
    const char* old = std::getenv("PLATWIN_REGISTRY");
    saved_ = old ? old : "";
    hadSaved_ = old != nullptr;
    setenv("PLATWIN_REGISTRY", registry_.c_str(), 1);
  }
  void TearDown() override {
    if (hadSaved_)
      setenv("PLATWIN_REGISTRY", saved_.c_str(), 1);
    else
      unsetenv("PLATWIN_REGISTRY");
  }

  std::string registry_;

 private:
  std::string saved_;
  bool hadSaved_ = false;
};

}  // namespace comtest
