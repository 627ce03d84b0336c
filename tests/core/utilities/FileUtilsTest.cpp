// Path, directory, file, file-list and date helpers, each test in a private
// temporary folder of its own.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/FileUtils.h"
#include "core/RefClass.h"
#include "platwin/win32.h"

namespace {

namespace fs = std::filesystem;

// The Windows form of a host path.
std::string Win(const std::string& host) {
  // Drive C: stands for the host's root, so "/tmp/x" becomes "C:\tmp\x". The host path has to be
  // absolute; a relative one would end up directly behind the colon.
  std::string out = "C:" + host;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

// Takes a malloc'ed result.
std::string Take(char* text) {
  // A visible marker keeps a null result apart from an empty string; the path part tables below
  // expect both.
  if (!text) return "<null>";
  std::string s = text;
  std::free(text);
  return s;
}

// Gives each test a fresh temporary folder and undoes changes of the current directory. Host()
// builds host paths inside the folder, and Win() turns them into the form most of the calls under
// test receive. Write() takes a name relative to the folder, but Read() takes a complete host
// path, so its callers go through Host() first.
class FileUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char start[PATH_MAX];
    ASSERT_NE(::getcwd(start, sizeof start), nullptr);
    // Remembered because tests change the process-wide current directory, which TearDown must
    // restore before it deletes the folder.
    start_ = start;
    std::string templ = (fs::temp_directory_path() / "velmarin-files-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and the final name can be taken from templ only afterwards.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    ASSERT_EQ(::chdir(start_.c_str()), 0);
    // The cached directory outlives the test object; without this the next test in the same
    // process could start with a folder that is gone.
    ResetCurDir();
    // Read-only entries are made writable so that the folder can go.
    std::error_code ec;
    // A folder is visited before its contents, so it gets its permissions back before the iterator
    // descends into it. Links are skipped because chmod follows them and would change the target
    // instead.
    for (auto it = fs::recursive_directory_iterator(dir_, ec); it != fs::recursive_directory_iterator(); ++it)
      if (!it->is_symlink()) ::chmod(it->path().c_str(), it->is_directory() ? 0755 : 0644);
    fs::remove_all(dir_, ec);
  }
  std::string Host(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of this statement, so the contents are on file before
    // the caller goes on.
    std::ofstream(Host(name), std::ios::binary) << text;
  }
  std::string Read(const std::string& host) const {
    std::ifstream in(host, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A chain of folders below the temporary folder whose path is longer than
  // `length` characters; the host path of the deepest.
  std::string DeepFolder(size_t length) const {
    std::string path = dir_;
    // Each round adds 61 characters, a separator and 60 letters, so the result exceeds length by
    // at most 61. The folders are made one by one because mkdir needs an existing parent.
    while (path.size() <= length) {
      path += "/" + std::string(60, 'd');
      EXPECT_EQ(::mkdir(path.c_str(), 0755), 0);
    }
    return path;
  }

  std::string start_;
  std::string dir_;
};

// ---- drives and the current directory ---------------------------------------------

TEST_F(FileUtilsTest, DriveOfAPath) {
  const struct {
    const char* path;
    int drive;
  } cases[] = {{"c:\\dir", 2}, {"C:", 2}, {"a:file", 0}, {"Z:\\", 25}, {"1:\\x", -1}, {"dir\\file", 0},
               {"x", 0},       {"", 0},   {nullptr, 0}};
  // Drives count from A = 0, so C is 2 and Z is 25. A path without a drive also gives 0, the same
  // as A:, while a colon after something other than a letter gives -1.
  for (const auto& c : cases) EXPECT_EQ(GetPathDrive(c.path), c.drive) << (c.path ? c.path : "<null>");
}

TEST_F(FileUtilsTest, CurrentDirectoryInWindowsFormAndItsCache) {
  ASSERT_TRUE(ChgCurDir(Win(dir_).c_str(), false));
  char real[PATH_MAX];
  // The temporary folder may be reached through a link. The current directory is reported with
  // links resolved, so the expectation has to be resolved too.
  ASSERT_NE(::realpath(dir_.c_str(), real), nullptr);
  EXPECT_EQ(std::string(GetCurDir(false)), Win(real));
  EXPECT_EQ(GetPathDrive(GetCurDir(true)), 2);
  // Changed behind the cache's back: the cache keeps the old folder until
  // it is refreshed.
  ASSERT_EQ(::chdir("/"), 0);
  // The argument true accepts the cached folder; false asks the system and, as the last check
  // shows, leaves the new folder in the cache.
  EXPECT_EQ(std::string(GetCurDir(true)), Win(real));
  EXPECT_EQ(std::string(GetCurDir(false)), "C:\\");
  ResetCurDir();
  EXPECT_EQ(std::string(GetCurDir(true)), "C:\\");
}

TEST_F(FileUtilsTest, ChangingDirectoryUsesTheCacheIgnoringCase) {
  char real[PATH_MAX];
  ASSERT_NE(::realpath(dir_.c_str(), real), nullptr);
  ASSERT_TRUE(ChgCurDir(real, false));  // host form too
  ASSERT_EQ(::chdir("/"), 0);           // behind the cache's back
  // The upper-case spelling names no existing folder on a case-sensitive host, but it still equals
  // the cached one when case is ignored.
  std::string upper = Win(real);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(ChgCurDir(upper.c_str(), true));               // the cached folder: nothing done
  // substr(2) cuts off "C:", leaving a path that starts with the separator.
  EXPECT_TRUE(ChgCurDir(Win(real).substr(2).c_str(), true));  // the same without its drive
  char now[PATH_MAX];
  ASSERT_NE(::getcwd(now, sizeof now), nullptr);
  // Still at the root: both calls returned true on the strength of the cache alone, without
  // changing the directory.
  EXPECT_STREQ(now, "/");
  // Without the cache the change is made.
  EXPECT_TRUE(ChgCurDir(Win(real).c_str(), false));
  ASSERT_NE(::getcwd(now, sizeof now), nullptr);
  EXPECT_STREQ(now, real);
}

TEST_F(FileUtilsTest, ChangingDirectoryToDrivesAndMissingFolders) {
  EXPECT_TRUE(ChgCurDir("C:", false));
  // Only C: exists here, so D: is refused with or without a folder behind it.
  EXPECT_FALSE(ChgCurDir("D:", false));
  EXPECT_FALSE(ChgCurDir("D:\\dir", false));
  EXPECT_FALSE(ChgCurDir(Win(Host("missing")).c_str(), false));
  EXPECT_FALSE(ChgCurDir("", false));
  EXPECT_FALSE(ChgCurDir(nullptr, true));
}

// Paths beyond the 260 characters of a Windows path: the cache and sizes
// keep them whole.
TEST_F(FileUtilsTest, LongPathsAreKeptWhole) {
  const std::string deep = DeepFolder(600);
  ASSERT_GT(deep.size(), 600u);
  // Changes directory with the host call, so that the following GetCurDir(false) has to fetch the
  // long path itself.
  ASSERT_EQ(::chdir(deep.c_str()), 0);
  char real[PATH_MAX];
  ASSERT_NE(::realpath(".", real), nullptr);
  EXPECT_EQ(std::string(GetCurDir(false)), Win(real));
  std::ofstream(deep + "/data.bin") << std::string(1234, 'x');
  // The size is found whether or not the folder already ends in a separator, as the next line
  // shows; the odd size of 1234 cannot be mistaken for a failure's 0.
  EXPECT_EQ(FileSize("data.bin", Win(deep).c_str()), 1234u);
  EXPECT_EQ(FileSize("data.bin", (Win(deep) + "\\").c_str()), 1234u);
  EXPECT_TRUE(FileExists((Win(deep) + "\\data.bin").c_str()));
  EXPECT_TRUE(DirExists((Win(deep) + "\\").c_str()));
}

TEST_F(FileUtilsTest, CapPathAppendsOneSeparator) {
  const struct {
    const char* path;
    const char* capped;
  } cases[] = {{"C:\\dir", "C:\\dir\\"}, {"C:\\dir\\", "C:\\dir\\"}, {"/tmp/x", "/tmp/x/"},
               {"/tmp/x/", "/tmp/x/"},   {"name", "name\\"},          {"", ""}};
  for (const auto& c : cases) {
    char buffer[32];
    std::strcpy(buffer, c.path);
    // The path is extended in place and the same pointer comes back. The separator follows the
    // path's own style: "/tmp/x" gets a slash, "name" a backslash, and an empty path stays empty
    // rather than turning into the root.
    EXPECT_EQ(CapPath(buffer), buffer);
    EXPECT_STREQ(buffer, c.capped);
  }
  EXPECT_EQ(CapPath(nullptr), nullptr);
  // The bounded form needs room for the separator and the NUL.
  char tight[4] = "abc";
  // "abc" needs 5 bytes once the separator is added: 3 letters, the separator and the NUL. With 4
  // the call returns null and leaves the text as it was.
  EXPECT_EQ(CapPath(tight, sizeof tight), nullptr);
  EXPECT_STREQ(tight, "abc");
  char room[5] = "abc";
  EXPECT_EQ(CapPath(room, sizeof room), room);
  EXPECT_STREQ(room, "abc\\");
}

// ---- folders and files --------------------------------------------------------------

TEST_F(FileUtilsTest, FoldersAndTheirReadOnlyAttribute) {
  ASSERT_EQ(::mkdir(Host("sub").c_str(), 0755), 0);
  Write("file.txt", "abc");
  const std::string sub = Win(Host("sub"));
  EXPECT_TRUE(DirExists(sub.c_str()));
  EXPECT_TRUE(DirExists((sub + "\\").c_str()));
  EXPECT_TRUE(DirExists("C:\\"));
  EXPECT_FALSE(DirExists(Win(Host("file.txt")).c_str()));
  EXPECT_FALSE(DirExists(Win(Host("missing")).c_str()));
  EXPECT_FALSE(DirExists(""));
  EXPECT_FALSE(DirExists(nullptr));
  // Three results are told apart: 2 for a writable folder, 1 for a read-only one, and 0 for a
  // plain file or a missing path.
  EXPECT_EQ(FolderExistenceAndReadOnlyAttrib(sub.c_str()), 2u);
  ASSERT_EQ(plat_chmod(sub.c_str(), _S_IREAD), 0);
  EXPECT_EQ(FolderExistenceAndReadOnlyAttrib((sub + "\\").c_str()), 1u);
  EXPECT_EQ(FolderExistenceAndReadOnlyAttrib(Win(Host("file.txt")).c_str()), 0u);
  EXPECT_EQ(FolderExistenceAndReadOnlyAttrib(Win(Host("missing")).c_str()), 0u);
}

TEST_F(FileUtilsTest, FileExistsOnlyForItsOwnName) {
  Write("Report.txt", "x");
  const std::string folder = Win(dir_);
  EXPECT_TRUE(FileExists((folder + "\\Report.txt").c_str()));
  EXPECT_TRUE(FileExists((folder + "\\REPORT.TXT").c_str()));  // case is ignored
  EXPECT_TRUE(FileExists(Host("Report.txt").c_str()));         // host form
  EXPECT_FALSE(FileExists((folder + "\\*.txt").c_str()));      // a pattern is not its match
  EXPECT_FALSE(FileExists((folder + "\\other.txt").c_str()));
  EXPECT_FALSE(FileExists(""));
  EXPECT_FALSE(FileExists(nullptr));
  // No LockFile call came before: an existing writable file gives true here, and a missing one
  // false.
  EXPECT_EQ(IsFileLocked((folder + "\\Report.txt").c_str()), true);
  EXPECT_EQ(IsFileLocked((folder + "\\other.txt").c_str()), false);
}

TEST_F(FileUtilsTest, LockingMakesAFileReadOnly) {
  Write("data.txt", "abc");
  const std::string file = Win(Host("data.txt"));
  ASSERT_TRUE(LockFile(file.c_str()));
  EXPECT_NE(GetFileAttributesA(file.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(plat_fopen(file.c_str(), "w"), nullptr);
  ASSERT_TRUE(UnlockFile(file.c_str()));
  // A failed GetFileAttributesA returns a value with all bits set, so a clear bit also proves that
  // the file was found.
  EXPECT_EQ(GetFileAttributesA(file.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  // Append mode shows that writing is possible again without truncating the file.
  std::FILE* f = plat_fopen(file.c_str(), "a");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_FALSE(LockFile(Win(Host("missing")).c_str()));
  EXPECT_FALSE(UnlockFile(nullptr));
}

TEST_F(FileUtilsTest, FileSizeOfNameInFolder) {
  Write("seven.bin", "1234567");
  const std::string folder = Win(dir_);
  EXPECT_EQ(FileSize("seven.bin", folder.c_str()), 7u);
  EXPECT_EQ(FileSize("seven.bin", (folder + "\\").c_str()), 7u);
  EXPECT_EQ(FileSize("seven.bin", dir_.c_str()), 7u);  // host form
  // A missing file gives 0, the same as an empty one, so callers cannot tell the two apart by
  // size.
  EXPECT_EQ(FileSize("missing.bin", folder.c_str()), 0u);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  // A null or empty folder means the current directory, hence the chdir before these checks.
  EXPECT_EQ(FileSize("seven.bin", nullptr), 7u);
  EXPECT_EQ(FileSize("seven.bin", ""), 7u);
  EXPECT_EQ(FileSize(nullptr, folder.c_str()), 0u);
}

TEST_F(FileUtilsTest, FileCopyReplacesWritableTargetsOnly) {
  Write("a.txt", "first");
  Write("b.txt", "old");
  EXPECT_TRUE(FileCopy(Win(Host("a.txt")).c_str(), Win(Host("b.txt")).c_str()));
  EXPECT_EQ(Read(Host("b.txt")), "first");
  ASSERT_TRUE(LockFile(Win(Host("b.txt")).c_str()));
  // The source gets new text so that a copy made despite the read-only target would show in the
  // next comparison.
  Write("a.txt", "second");
  EXPECT_FALSE(FileCopy(Win(Host("a.txt")).c_str(), Win(Host("b.txt")).c_str()));
  EXPECT_EQ(Read(Host("b.txt")), "first");
  EXPECT_FALSE(FileCopy(Win(Host("missing")).c_str(), Win(Host("c.txt")).c_str()));
}

// ---- tree copies ---------------------------------------------------------------------

TEST_F(FileUtilsTest, TreeCopyCopiesFilesAndFoldersButNotDotEntries) {
  // Parents stand before their children in this list, since mkdir creates one level at a time.
  for (const char* d : {"src", "src/inner", "src/inner/deeper", "src/.hidden"})
    ASSERT_EQ(::mkdir(Host(d).c_str(), 0755), 0);
  Write("src/one.txt", "1");
  Write("src/inner/two.txt", "22");
  Write("src/inner/deeper/three.txt", "333");
  Write("src/.dotfile", "no");
  // The target does not exist yet; the copy has to create it along with its subfolders.
  ASSERT_TRUE(TreeCopy(Win(Host("src")).c_str(), Win(Host("dst")).c_str()));
  EXPECT_EQ(Read(Host("dst/one.txt")), "1");
  EXPECT_EQ(Read(Host("dst/inner/two.txt")), "22");
  EXPECT_EQ(Read(Host("dst/inner/deeper/three.txt")), "333");
  EXPECT_FALSE(fs::exists(Host("dst/.dotfile")));
  EXPECT_FALSE(fs::exists(Host("dst/.hidden")));
  // Into an existing folder, replacing what is there.
  Write("src/one.txt", "new");
  ASSERT_TRUE(TreeCopy(Win(Host("src")).c_str(), (Win(Host("dst")) + "\\").c_str()));
  EXPECT_EQ(Read(Host("dst/one.txt")), "new");
}

TEST_F(FileUtilsTest, TreeCopyRefusesCopiesThatWouldNeverEnd) {
  ASSERT_EQ(::mkdir(Host("src").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Host("src/inner").c_str(), 0755), 0);
  Write("src/file.txt", "x");
  // Into itself or below itself.
  EXPECT_FALSE(TreeCopy(Win(Host("src")).c_str(), Win(Host("src")).c_str()));
  EXPECT_FALSE(TreeCopy(Win(Host("src")).c_str(), Win(Host("src/inner/copy")).c_str()));
  // The refusal must come before anything is created, so no partial target is left inside the
  // source.
  EXPECT_FALSE(fs::exists(Host("src/inner/copy")));
  // A link back to an ancestor.
  ASSERT_EQ(::symlink(Host("src").c_str(), Host("src/inner/loop").c_str()), 0);
  // Following the link would lead from src/inner/loop back to src without end, so the whole copy
  // reports failure.
  EXPECT_FALSE(TreeCopy(Win(Host("src")).c_str(), Win(Host("dst")).c_str()));
  // A file as target, a missing source.
  Write("plain", "p");
  ::unlink(Host("src/inner/loop").c_str());
  // The link was removed first, so that this refusal can come only from the target being a file.
  // The later calls name dst2 because the failed copy above may have left a dst.
  EXPECT_FALSE(TreeCopy(Win(Host("src")).c_str(), Win(Host("plain")).c_str()));
  EXPECT_FALSE(TreeCopy(Win(Host("missing")).c_str(), Win(Host("dst2")).c_str()));
  EXPECT_FALSE(TreeCopy(nullptr, Win(Host("dst2")).c_str()));
}

// ---- file lists ---------------------------------------------------------------------

TEST_F(FileUtilsTest, FileListsInSearchOrder) {
  Write("b.txt", "");
  Write("A.txt", "");
  Write("c.dat", "");
  // The files were created with b.txt first, so the expected order, A.txt before b.txt, does not
  // come from creation.
  List* list = GenEnumFiles((Win(dir_) + "\\*.txt").c_str());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetNodeCount(), 2u);
  std::vector<std::string> names;
  while (char* name = GetEnumFile(list)) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "b.txt"}));
  // Once the names have run out, further calls keep returning null.
  EXPECT_EQ(GetEnumFile(list), nullptr);
  FreeEnumFiles(list);

  List* everything = GenEnumFiles((Win(dir_) + "\\*").c_str());
  ASSERT_NE(everything, nullptr);
  names.clear();
  while (char* name = GetEnumFile(everything)) names.push_back(name);
  // The pattern "*" also yields the "." and ".." entries, which callers walking a folder must skip
  // themselves.
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "A.txt", "b.txt", "c.dat"}));
  FreeEnumFiles(everything);

  List* none = GenEnumFiles((Win(dir_) + "\\*.none").c_str());
  // A pattern without matches gives an empty list, which still has to be freed; null is the answer
  // to a null pattern.
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->GetNodeCount(), 0u);
  EXPECT_EQ(GetEnumFile(none), nullptr);
  FreeEnumFiles(none);
  EXPECT_EQ(GenEnumFiles(nullptr), nullptr);
  EXPECT_EQ(GetEnumFile(nullptr), nullptr);
  FreeEnumFiles(nullptr);
}

// ---- path parts -----------------------------------------------------------------------

TEST_F(FileUtilsTest, PartsOfAPath) {
  const struct {
    const char* path;
    const char* folder;     // GenGetPathPath (path, false)
    const char* folderSep;  // GenGetPathPath (path, true)
    const char* name;       // GenGetPathFileName
    const char* extension;  // GenGetPathExtension
  } cases[] = {
      {"C:\\dir\\file.txt", "C:\\dir", "C:\\dir\\", "file", ".txt"},
      {"C:file", "C:", "C:", "file", "<null>"},
      {"file", "<null>", "<null>", "file", "<null>"},
      {"a.b.c", "<null>", "<null>", "a.b", ".c"},
      {"C:\\dir.d\\file", "C:\\dir.d", "C:\\dir.d\\", "file", "<null>"},  // the dot of a folder
      {"C:\\dir.d\\", "C:\\dir.d", "C:\\dir.d\\", "<null>", "<null>"},
      {"\\.profile", "", "\\", "<null>", ".profile"},
      {"/home/user/data.csv", "/home/user", "/home/user/", "data", ".csv"},
      {"D:name.", "D:", "D:", "name", "."},
      {"", "<null>", "<null>", "<null>", "<null>"},
  };
  // The name and extension split at the last dot after the last separator: "a.b.c" gives "a.b" and
  // ".c", while the dot in "dir.d" does not count. For "\.profile" the folder is empty rather than
  // null, as there is a separator with nothing before it. "C:file" gets no separator even when one
  // is asked for, because "C:\" would name the root instead of the drive's current folder.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Take(GenGetPathPath(c.path, false)), c.folder);
    EXPECT_EQ(Take(GenGetPathPath(c.path, true)), c.folderSep);
    EXPECT_EQ(Take(GenGetPathFileName(c.path)), c.name);
    EXPECT_EQ(Take(GenGetPathExtension(c.path)), c.extension);
  }
  EXPECT_EQ(GenGetPathPath(nullptr, true), nullptr);
  EXPECT_EQ(GenGetPathFileName(nullptr), nullptr);
  EXPECT_EQ(GenGetPathExtension(nullptr), nullptr);
}

// ---- dates ------------------------------------------------------------------------------

TEST_F(FileUtilsTest, CurrentDateFromTheLocalClock) {
  const struct {
    WORD year, month, day;
    const char* text;
  } cases[] = {{2024, 3, 7, "07-Mar-2024"}, {1999, 12, 31, "31-Dec-1999"}, {2031, 1, 1, "01-Jan-2031"}};
  for (const auto& c : cases) {
    // The third field is the weekday. It can stay 0 for all the dates because the expected text
    // does not contain it.
    const SYSTEMTIME fixed{c.year, c.month, 0, c.day, 12, 0, 0, 0};
    PlatSetFixedLocalTime(&fixed);
    // Exactly enough for "07-Mar-2024": 11 characters and the NUL. The '#' filling ensures that
    // the terminator was written by the call.
    char buffer[12];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(CurrentDate(buffer), buffer);
    EXPECT_STREQ(buffer, c.text);
  }
  // The fixed time is set outside the test object and would otherwise carry over into later tests.
  PlatSetFixedLocalTime(nullptr);
  EXPECT_EQ(CurrentDate(nullptr), nullptr);
}

}  // namespace
