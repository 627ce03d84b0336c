// CTest runs every test program in a work folder of its own, with a private
// class registry and profile folder (see velmarin_add_test). A program
// started by hand gets the same: before the first test it makes a fresh
// folder under the system's temporary folder, points the settings there and
// works in it, so that no test writes into the folder it was started from
// (the source tree, perhaps) or touches the user's own registry and
// profiles. The folder is removed at the end.
#include <gtest/gtest.h>
#include <ftw.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Names the private folder for programs that the tests start again (gtest's
// death-test children begin in the folder the program started in).
constexpr const char* kFolderVariable = "VELMARIN_TEST_FOLDER";

std::string ProgramFolder() {
  char path[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", path, PATH_MAX);
  if (n <= 0) return ".";
  std::string p(path, static_cast<std::size_t>(n));
  return p.substr(0, p.rfind('/'));
}

class PrivateTestFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* folder = std::getenv(kFolderVariable)) {
      ASSERT_EQ(::chdir(folder), 0) << folder;
      return;
    }
    if (std::getenv("PLATWIN_REGISTRY")) return;  // started by CTest (or set up by the caller)

    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmarin-test-XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr) << templ;
    folder_ = templ;
    ASSERT_EQ(::mkdir((folder_ + "/windir").c_str(), 0777), 0);
    ::setenv(kFolderVariable, folder_.c_str(), 1);
    ::setenv("PLATWIN_REGISTRY", (folder_ + "/registry.txt").c_str(), 1);
    ::setenv("PLATWIN_WINDIR", (folder_ + "/windir").c_str(), 1);
    ::setenv("VELMARIN_TESTDATA", VELMARIN_SOURCE_TESTDATA, 0);
    ::setenv("VELMARIN_BIN", ProgramFolder().c_str(), 0);
    char start[PATH_MAX];
    if (::getcwd(start, sizeof start)) start_ = start;
    ASSERT_EQ(::chdir(folder_.c_str()), 0) << folder_;
  }

  void TearDown() override {
    if (folder_.empty()) return;
    if (!start_.empty() && ::chdir(start_.c_str()) != 0) return;
    ::nftw(
        folder_.c_str(),
        [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); }, 16, FTW_DEPTH | FTW_PHYS);
  }

 private:
  std::string folder_;  // made by this process
  std::string start_;
};

[[maybe_unused]] ::testing::Environment* const privateTestFolder =
    ::testing::AddGlobalTestEnvironment(new PrivateTestFolder);

}  // namespace
