// Helpers of the COM tests: a private class registry per test, the paths of
// the built servers and tools, and running the registration tool.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platwin/platwin.h"

extern char** environ;

namespace comtest {

inline std::string BinDir() {
  const char* bin = std::getenv("VELMARIN_BIN");
  return bin ? bin : ".";
}
inline std::string ServerA() { return BinDir() + "/libtestsrv_a.so"; }
inline std::string ServerB() { return BinDir() + "/libtestsrv_b.so"; }
inline std::string RegTool() { return BinDir() + "/platregsvr"; }

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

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

inline std::u16string U16(const char* ascii) {
  std::u16string s;
  for (; *ascii; ++ascii) s += static_cast<char16_t>(static_cast<unsigned char>(*ascii));
  return s;
}

inline std::string Ascii(const OLECHAR* text) {
  std::string s;
  for (; text && *text; ++text) s += static_cast<char>(*text);
  return s;
}

}  // namespace comtest
