// Tests of the save-file layer: its streams, flush and rename, the rename
// that never replaces, and the fault hook that fails or counts the steps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "platwin/win32.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using namespace testsupport;

class SaveFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = FreshTestFolder(""); }
  void TearDown() override { plat_save_fault(0, 0); }

  // Writes `bytes` to a new file through a save stream, flushes it to disk
  // and renames it to `name`; whether every step succeeded.
  bool Save(const std::string& name, const std::string& bytes, bool replace) {
    const std::string temporary = dir_ + "/new.tmp";
    const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return false;
    std::FILE* stream = plat_save_stream(fd);
    if (stream == nullptr) {
      ::close(fd);
      return false;
    }
    // Two flushed pieces: two writes.
    const size_t half = bytes.size() / 2;
    bool ok = std::fwrite(bytes.data(), 1, half, stream) == half && std::fflush(stream) == 0 &&
              std::fwrite(bytes.data() + half, 1, bytes.size() - half, stream) == bytes.size() - half &&
              std::fflush(stream) == 0 && !std::ferror(stream) && plat_save_sync(fd) == 0 &&
              plat_save_rename(temporary.c_str(), (dir_ + "/" + name).c_str(), replace) == 0;
    std::fclose(stream);
    if (!ok) ::unlink(temporary.c_str());
    return ok;
  }

  std::string dir_;
};

TEST_F(SaveFileTest, StepsAreCountedAndTheRenameReplacesOnlyWhenAsked) {
  plat_save_fault(0, 0);
  ASSERT_TRUE(Save("target", "first content", true));
  EXPECT_EQ(plat_save_steps(), 4u);  // two writes, the flush to disk, the rename
  EXPECT_EQ(ReadFile(dir_ + "/target"), "first content");
  // Without replacing, an existing target stays and the rename fails.
  errno = 0;
  EXPECT_FALSE(Save("target", "second", false));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFile(dir_ + "/target"), "first content");
  EXPECT_EQ(FilesIn(dir_), std::vector<std::string>{"target"});
  ASSERT_TRUE(Save("other", "new name", false));
  EXPECT_EQ(ReadFile(dir_ + "/other"), "new name");
}

TEST_F(SaveFileTest, EachStepFailsWithTheArmedError) {
  for (int error : {ENOSPC, EIO}) {
    for (unsigned long step = 1; step <= 4; ++step) {
      SCOPED_TRACE(std::to_string(error) + " at step " + std::to_string(step));
      plat_save_fault(step, error);
      errno = 0;
      EXPECT_FALSE(Save("target", "content", true));
      EXPECT_EQ(errno, error);
      EXPECT_FALSE(FileExists(dir_ + "/target"));
      EXPECT_EQ(plat_save_steps(), step);  // nothing after the failed step
    }
  }
}

TEST_F(SaveFileTest, AKilledStepEndsTheProcessThere) {
  for (unsigned long step = 1; step <= 4; ++step) {
    SCOPED_TRACE(step);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      plat_save_fault(step, PLAT_SAVE_FAULT_KILL);
      Save("target", "content", true);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_FALSE(FileExists(dir_ + "/target"));
    ::unlink((dir_ + "/new.tmp").c_str());
  }
}

}  // namespace
