#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "platwin/win32.h"

namespace {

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
  for (const auto& c : cases) {
    plat_srand(c.seed);
    for (int expected : c.values) EXPECT_EQ(plat_rand(), expected) << "seed " << c.seed;
  }
}

TEST(Rand, OneSequencePerProcess) {
  plat_srand(1);
  int fromThread = -1;
  std::thread([&] { fromThread = plat_rand(); }).join();
  EXPECT_EQ(fromThread, 41);
  EXPECT_EQ(plat_rand(), 18467);
}

// A scratch folder below the test's working folder.
std::string scratch(const char* name) {
  char cwd[MAX_PATH];
  EXPECT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  const std::string dir = std::string(cwd) + "/" + name;
  ::mkdir(dir.c_str(), 0777);
  return dir;
}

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
  EXPECT_EQ(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH), 0u);

  for (const char* mode : {"w", "wb", "a", "ab", "r+", "r+b", "rb+", "w+t", "a+b"}) {
    errno = 0;
    EXPECT_EQ(plat_fopen(winPath.c_str(), mode), nullptr) << mode;
    EXPECT_EQ(errno, EACCES) << mode;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << mode;
  }
  std::FILE* f = plat_fopen(winPath.c_str(), "rb");
  ASSERT_NE(f, nullptr);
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
  EXPECT_EQ(GetFileAttributesA(dir.c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(SetFileAttributesA((dir + "/missing").c_str(), FILE_ATTRIBUTE_READONLY));
  // Creating a new file in write mode is not affected.
  std::FILE* f = plat_fopen((dir + "/new.txt").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
}

class FindTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
    do names.push_back(data.name);
    while (plat_findnext(h, &data) == 0);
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
  EXPECT_EQ(plat_findnext(123456, &data), -1);
  EXPECT_EQ(plat_findclose(123456), -1);
  const intptr_t h = plat_findfirst((dir + "/*").c_str(), &data);
  ASSERT_NE(h, -1);
  EXPECT_EQ(plat_findclose(h), 0);
  EXPECT_EQ(plat_findclose(h), -1);
  EXPECT_EQ(plat_findnext(h, &data), -1);
  EXPECT_EQ(plat_findfirst(nullptr, &data), -1);
}

}  // namespace
