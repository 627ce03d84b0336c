// A test of the running test program started again in a fresh process (a
// model saved here and loaded there, with nothing of this process's state):
// one test by its gtest filter, with extra environment entries that tell it
// what to do, and the lines of numbers it writes to a file.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace algtest {

// Runs the test `test` ("Suite.Name") of this program in a new process with
// the environment of this one plus `extra` ("NAME=value" entries); true
// when it ran and exited with status 0.
inline bool RunTestInFreshProcess(const std::string& test, const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return false;
  self.resize(static_cast<size_t>(n));
  std::string filter = "--gtest_filter=" + test;
  std::vector<char*> argv{self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The numbers of a file, in order (none when it cannot be read).
inline std::vector<float> ReadFloats(const std::string& path) {
  std::ifstream in(path);
  std::vector<float> v;
  float x = 0.0f;
  while (in >> x) v.push_back(x);
  return v;
}

}  // namespace algtest
