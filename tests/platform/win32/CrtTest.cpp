// Tests of the C run-time layer: rand, read-only access, file searches,
// drive C: and Windows paths, folders and file copies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "platwin/win32.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

// Checks the plat_ run-time functions and the Win32 file calls on real files in scratch folders.
// scratch returns an absolute path with forward slashes; windowsStyle turns it into the form given
// to the calls under test, while POSIX and standard library calls use the plain path to prepare
// and inspect the files. Scratch folders outlive a run, so tests delete or reset leftovers that
// would disturb them. The random generator and the working folder belong to the whole process: the
// rand tests seed first, and the folder test goes back to where it started.
TEST(Rand, ClassicSequence) {
  // From fixtures/rand_values.py.
  const struct {
    unsigned seed;
    std::vector<int> values;
  } cases[] = {
      {1, {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358}},
      {0, {38, 7719, 21238, 2437, 8855, 11797, 8365, 32285}},
      {12345, {7584, 19164, 25795, 22125, 5828, 23405, 27477, 5413}},
      {0xFFFFFFFFu, {35, 29739, 3374, 11141, 31308, 7870, 5253, 2445}},
  };
  // The values fit the well-known generator state = state * 214013 + 2531011 modulo 2^32, which
  // returns bits 16 to 30. Seed 0 gives 2531011 >> 16 = 38, and seed 1 gives 2745024 >> 16 = 41.
  for (const auto& c : cases) {
    plat_srand(c.seed);
    for (int expected : c.values) EXPECT_EQ(plat_rand(), expected) << "seed " << c.seed;
  }
}

TEST(Rand, OneSequencePerProcess) {
  plat_srand(1);
  int fromThread = -1;
  // Joining before the next draw fixes the order: the thread takes the first value for seed 1 and
  // the main thread the second. With a state per thread, the main thread would get 41 itself.
  std::thread([&] { fromThread = plat_rand(); }).join();
  EXPECT_EQ(fromThread, 41);
  EXPECT_EQ(plat_rand(), 18467);
}

// A scratch folder below the test's working folder.
std::string scratch(const char* name) {
  char cwd[MAX_PATH];
  EXPECT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // The path is absolute, which the tests that put a drive letter in front of it need. An existing
  // folder is reused with its contents, as the result of mkdir is not looked at.
  const std::string dir = std::string(cwd) + "/" + name;
  ::mkdir(dir.c_str(), 0777);
  return dir;
}

// Changes only the separators and adds no drive letter. The path is taken by value, so the
// caller's string stays usable for POSIX calls.
std::string windowsStyle(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

TEST(ReadOnly, WriteModesAreRefusedEvenForRoot) {
  const std::string path = scratch("readonly") + "/locked.dat";
  std::remove(path.c_str());
  std::ofstream(path) << "data";
  const std::string winPath = windowsStyle(path);
  EXPECT_EQ(GetFileAttributesA(winPath.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);

  ASSERT_TRUE(SetFileAttributesA(winPath.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesA(winPath.c_str()), FILE_ATTRIBUTE_READONLY);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The attribute is kept in the file's own mode: read-only means that no write bit is left for
  // owner, group or others.
  EXPECT_EQ(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH), 0u);

  // Covers modes with w, a or +, including both places where the b may stand. Each must set errno
  // as well as the last error.
  for (const char* mode : {"w", "wb", "a", "ab", "r+", "r+b", "rb+", "w+t", "a+b"}) {
    errno = 0;
    EXPECT_EQ(plat_fopen(winPath.c_str(), mode), nullptr) << mode;
    EXPECT_EQ(errno, EACCES) << mode;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << mode;
  }
  std::FILE* f = plat_fopen(winPath.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // One byte more than is read and zero-filled, so the four bytes form a terminated string.
  char text[5] = {};
  EXPECT_EQ(std::fread(text, 1, 4, f), 4u);
  std::fclose(f);
  EXPECT_STREQ(text, "data");  // the refused opens did not truncate it

  ASSERT_TRUE(SetFileAttributesA(winPath.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesA(winPath.c_str()), FILE_ATTRIBUTE_NORMAL);
  f = plat_fopen(winPath.c_str(), "ab");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
}

TEST(ReadOnly, AttributesOfMissingPathsAndFolders) {
  const std::string dir = scratch("attrs");
  EXPECT_EQ(GetFileAttributesA((dir + "/missing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Compared without a mask, so a plain folder must report the directory attribute and nothing
  // else.
  EXPECT_EQ(GetFileAttributesA(dir.c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(SetFileAttributesA((dir + "/missing").c_str(), FILE_ATTRIBUTE_READONLY));
  // Creating a new file in write mode is not affected.
  std::FILE* f = plat_fopen((dir + "/new.txt").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
}

// Gives each test a fresh folder with six files, whose names mix upper and lower case, and one
// subfolder. find returns the matching names in the order the search delivers them, so the tests
// check sorting as well as matching.
class FindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first call serves to get the path, and the folder is removed with everything in it; the
    // second call creates it again, empty.
    std::filesystem::remove_all(scratch("find"));  // fresh, whatever an earlier test left
    dir = scratch("find");
    for (const char* name : {"Alpha.txt", "beta.TXT", "Gamma.dat", "noext", "a1.txt", "ab.txt"}) {
      std::ofstream(dir + "/" + name) << "12345";
    }
    ::mkdir((dir + "/sub").c_str(), 0777);
  }
  // Names found for a pattern, in order.
  std::vector<std::string> find(const std::string& pattern) {
    std::vector<std::string> names;
    plat_finddata_t data{};
    const intptr_t h = plat_findfirst(windowsStyle(dir + "/" + pattern).c_str(), &data);
    if (h == -1) return names;
    // plat_findfirst has already filled in the first match, so the name is taken before the search
    // moves on.
    do names.push_back(data.name);
    while (plat_findnext(h, &data) == 0);
    // A finished search keeps reporting its end, and its handle remains valid until it is closed.
    EXPECT_EQ(plat_findnext(h, &data), -1);
    EXPECT_EQ(plat_findclose(h), 0);
    return names;
  }
  std::string dir;
};

TEST_F(FindTest, WildcardTable) {
  using Names = std::vector<std::string>;
  const struct {
    const char* pattern;
    Names expected;
  } cases[] = {
      {"*.txt", {"a1.txt", "ab.txt", "Alpha.txt", "beta.TXT"}},
      {"A?.TXT", {"a1.txt", "ab.txt"}},
      {"?????.txt", {"Alpha.txt"}},
      {"*", {".", "..", "a1.txt", "ab.txt", "Alpha.txt", "beta.TXT", "Gamma.dat", "noext", "sub"}},
      {"*.*", {".", "..", "a1.txt", "ab.txt", "Alpha.txt", "beta.TXT", "Gamma.dat", "noext", "sub"}},
      {"*.", {".", "..", "noext", "sub"}},
      {"GAMMA.DAT", {"Gamma.dat"}},
      {"*a*", {"a1.txt", "ab.txt", "Alpha.txt", "beta.TXT", "Gamma.dat"}},
      {"*.d?t", {"Gamma.dat"}},
      {"sub", {"sub"}},
      {"*.xyz", {}},
      {"noext?", {}},
      {"nosuchdir/*", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(find(c.pattern), c.expected) << c.pattern;
}

TEST_F(FindTest, EntryDetails) {
  plat_finddata_t data{};
  intptr_t h = plat_findfirst((dir + "/alpha.TXT").c_str(), &data);
  ASSERT_NE(h, -1);
  // The entry carries the name as stored on disk, not as spelled in the pattern.
  EXPECT_STREQ(data.name, "Alpha.txt");
  EXPECT_EQ(data.size, 5u);
  EXPECT_EQ(data.attrib, _A_NORMAL);
  EXPECT_GT(data.time_write, 0);
  plat_findclose(h);
  // A folder given with a trailing separator is found as a folder.
  h = plat_findfirst(windowsStyle(dir + "/sub/").c_str(), &data);
  ASSERT_NE(h, -1);
  EXPECT_STREQ(data.name, "sub");
  EXPECT_EQ(data.attrib & _A_SUBDIR, _A_SUBDIR);
  plat_findclose(h);
}

TEST_F(FindTest, BadHandlesAreRefused) {
  plat_finddata_t data{};
  EXPECT_EQ(plat_findfirst((dir + "/*.none").c_str(), &data), -1);
  EXPECT_EQ(errno, ENOENT);
  // A number that no search returned must be refused, just like the closed handle further down.
  EXPECT_EQ(plat_findnext(123456, &data), -1);
  EXPECT_EQ(plat_findclose(123456), -1);
  const intptr_t h = plat_findfirst((dir + "/*").c_str(), &data);
  ASSERT_NE(h, -1);
  EXPECT_EQ(plat_findclose(h), 0);
  EXPECT_EQ(plat_findclose(h), -1);
  EXPECT_EQ(plat_findnext(h, &data), -1);
  EXPECT_EQ(plat_findfirst(nullptr, &data), -1);
}

TEST_F(FindTest, WideNamesFindTheSameEntries) {
  const std::string utf8 = dir + "/\xC3\xA9t\xC3\xA9.txt";  // "été.txt"
  std::ofstream(utf8) << "x";
  std::u16string pattern;
  // Widens byte by byte, which is right only while the working folder's path is ASCII. The cast
  // through unsigned char prevents sign extension.
  for (char c : windowsStyle(dir + "/*")) pattern += static_cast<char16_t>(static_cast<unsigned char>(c));
  plat_wfinddata_t data{};
  std::vector<std::u16string> names;
  const intptr_t h = plat_wfindfirst(pattern.c_str(), &data);
  ASSERT_NE(h, -1);
  do names.push_back(data.name);
  while (plat_wfindnext(h, &data) == 0);
  EXPECT_EQ(plat_findclose(h), 0);
  // The accented name sorts after the ASCII names.
  EXPECT_EQ(names, (std::vector<std::u16string>{u".", u"..", u"a1.txt", u"ab.txt", u"Alpha.txt", u"beta.TXT",
                                                u"Gamma.dat", u"noext", u"sub", u"\u00E9t\u00E9.txt"}));
  // An accented pattern (case folds for ASCII letters only) and the entry's details.
  const std::u16string one = pattern.substr(0, pattern.size() - 1) + u"\u00E9T\u00E9.TXT";
  const intptr_t h2 = plat_wfindfirst(one.c_str(), &data);
  ASSERT_NE(h2, -1);
  EXPECT_EQ(std::u16string(data.name), u"\u00E9t\u00E9.txt");
  EXPECT_EQ(data.size, 1u);
  plat_findclose(h2);
  // '?' is one character, however many bytes its UTF-8 form takes.
  for (const char16_t* name : {u"?t?.txt", u"\u00E9t?.txt", u"*?.txt"}) {
    const std::u16string p = pattern.substr(0, pattern.size() - 1) + name;
    const intptr_t found = plat_wfindfirst(p.c_str(), &data);
    EXPECT_NE(found, -1);
    plat_findclose(found);
  }
  // Asks for five characters before the dot where the name has three. Matching UTF-8 bytes would
  // wrongly accept it, because each accented letter takes two.
  const std::u16string tooMany = pattern.substr(0, pattern.size() - 1) + u"??t??.txt";
  EXPECT_EQ(plat_wfindfirst(tooMany.c_str(), &data), -1);
  EXPECT_EQ(plat_wfindfirst(nullptr, &data), -1);
  EXPECT_EQ(plat_wfindnext(h2, &data), -1);
}

// The file tree is drive C:, and Windows paths name files in it.
TEST(Drives, TheFileTreeIsDriveC) {
  // Drives count from 1 for A:, so 3 is C:, the one drive that can be selected here.
  EXPECT_EQ(plat_getdrive(), 3);
  EXPECT_EQ(plat_chdrive(3), 0);
  errno = 0;
  EXPECT_EQ(plat_chdrive(4), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(plat_chdrive(1), -1);

  const std::string dir = scratch("drives");
  std::ofstream(dir + "/f.txt") << "abc";
  EXPECT_EQ(GetFileAttributesA(("C:" + windowsStyle(dir + "/f.txt")).c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesA(("c:" + dir + "/f.txt").c_str()), FILE_ATTRIBUTE_NORMAL);
  // The same path with D: must fail, so the drive letter is checked and not merely stripped.
  EXPECT_EQ(GetFileAttributesA(("D:" + windowsStyle(dir + "/f.txt")).c_str()), INVALID_FILE_ATTRIBUTES);
  std::FILE* f = plat_fopen(("C:" + windowsStyle(dir + "/f.txt")).c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
}

TEST(Folders, MakeChangeAndChmodTakeWindowsPaths) {
  const std::string base = scratch("folders");
  const std::string made = windowsStyle(base + "/made");
  ::rmdir((base + "/made").c_str());
  EXPECT_EQ(plat_mkdir(made.c_str()), 0);
  EXPECT_EQ(GetFileAttributesA(made.c_str()), FILE_ATTRIBUTE_DIRECTORY);
  errno = 0;
  EXPECT_EQ(plat_mkdir(made.c_str()), -1);
  EXPECT_EQ(errno, EEXIST);
  // Only the last folder is created; a missing parent is an error.
  EXPECT_EQ(plat_mkdir(windowsStyle(base + "/missing/child").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);

  // Remembers the working folder because scratch builds its paths from it. Without the way back,
  // later tests in this process would work below "made".
  char before[MAX_PATH];
  ASSERT_NE(::getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(plat_chdir(made.c_str()), 0);
  char now[MAX_PATH];
  ASSERT_NE(::getcwd(now, sizeof now), nullptr);
  EXPECT_EQ(std::string(now), base + "/made");
  ASSERT_EQ(plat_chdir(before), 0);
  EXPECT_EQ(plat_chdir(windowsStyle(base + "/nowhere").c_str()), -1);
  EXPECT_EQ(plat_chdir(nullptr), -1);

  const std::string file = base + "/locked.txt";
  std::remove(file.c_str());
  std::ofstream(file) << "x";
  // Leaving out _S_IWRITE makes the file read-only, which the attribute call and plat_fopen must
  // both see.
  EXPECT_EQ(plat_chmod(windowsStyle(file).c_str(), _S_IREAD), 0);
  EXPECT_EQ(GetFileAttributesA(file.c_str()), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(plat_fopen(file.c_str(), "ab"), nullptr);
  EXPECT_EQ(plat_chmod(windowsStyle(file).c_str(), _S_IREAD | _S_IWRITE), 0);
  EXPECT_EQ(GetFileAttributesA(file.c_str()), FILE_ATTRIBUTE_NORMAL);
  errno = 0;
  EXPECT_EQ(plat_chmod((base + "/nothing").c_str(), _S_IREAD), -1);
  EXPECT_EQ(errno, ENOENT);
}

using testsupport::ReadFile;

TEST(CopyFile, CopiesContentsPermissionsAndTime) {
  const std::string dir = scratch("copy");
  const std::string source = dir + "/source.bin", target = dir + "/target.bin";
  std::remove(target.c_str());
  std::string data(200000, '\0');
  // The term i / 256 shifts each block of 256 bytes by one: byte 0 is 0 and byte 256 is 1. The
  // data thus repeats only after 65536 bytes, and a lost or swapped small block shows up.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 256);
  std::ofstream(source, std::ios::binary | std::ios::trunc) << data;
  ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
  // A modification time far in the past, so a target stamped with the time of copying would be
  // noticed.
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), old, 0), 0);

  ASSERT_TRUE(CopyFileA(windowsStyle(source).c_str(), windowsStyle(target).c_str(), TRUE));
  EXPECT_EQ(ReadFile(target), data);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);

  // An existing target: refused when asked, replaced otherwise.
  std::ofstream(source, std::ios::binary | std::ios::trunc) << "short";
  EXPECT_FALSE(CopyFileA(source.c_str(), target.c_str(), TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(ReadFile(target), data);
  // The new content is much shorter than the 200000 bytes it replaces, so a target that was not
  // cut off would differ.
  ASSERT_TRUE(CopyFileA(source.c_str(), target.c_str(), FALSE));
  EXPECT_EQ(ReadFile(target), "short");
}

TEST(CopyFile, RefusesWhatTheSystemRefuses) {
  const std::string dir = scratch("copyrefused");
  const std::string source = dir + "/source.txt", target = dir + "/readonly.txt";
  std::ofstream(source, std::ios::trunc) << "new";
  ::chmod(target.c_str(), 0644);
  std::ofstream(target, std::ios::trunc) << "old";
  ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));

  // These requests must fail with failIfExists FALSE, so none of the errors comes from that flag.
  const struct {
    std::string from, to;
    BOOL failIfExists;
    DWORD error;
  } cases[] = {
      {source, target, FALSE, ERROR_ACCESS_DENIED},  // read-only target, even for root
      {source, dir, FALSE, ERROR_ACCESS_DENIED},     // a folder as target
      {dir, dir + "/x", FALSE, ERROR_ACCESS_DENIED},  // a folder as source
      {source, source, FALSE, ERROR_SHARING_VIOLATION},
      {dir + "/missing.txt", dir + "/x", FALSE, ERROR_FILE_NOT_FOUND},
      {source, dir + "/nofolder/x", FALSE, ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    // Clears the error of the previous case, which could otherwise pass for this one's.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CopyFileA(c.from.c_str(), c.to.c_str(), c.failIfExists)) << c.from << " -> " << c.to;
    EXPECT_EQ(GetLastError(), c.error) << c.from << " -> " << c.to;
  }
  // Refused copies must leave both files alone; copying source onto itself would empty it if the
  // target were opened for writing first.
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_EQ(ReadFile(source), "new");
  // Two of the refused copies had "x" as their target, and neither may leave a file there.
  EXPECT_EQ(GetFileAttributesA((dir + "/x").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(CopyFileA(nullptr, target.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Makes the file writable again, so the read-only state does not stay behind in the scratch
  // folder.
  ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL));
}

}  // namespace
