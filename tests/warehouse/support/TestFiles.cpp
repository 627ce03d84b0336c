// Files of the warehouse tests: a fresh folder per test and whole files read
// and written as bytes.
#include "tests/warehouse/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace whtest {

// Gives each test a folder of its own and moves whole files in and out of it in binary mode, so
// line ends stay as they are. FreshTestFolder needs a running test, whose name it uses.
std::string FreshTestFolder(const std::string& under) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string leaf = std::string(info->test_suite_name()) + "." + info->name();
  // Suite "P/Files" with test "Reads/0" gives the single folder "P_Files.Reads_0".
  std::replace(leaf.begin(), leaf.end(), '/', '_');
  const std::string dir = (std::filesystem::current_path() / under / leaf).string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  // A file that cannot be opened yields "", just as an empty one does.
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace whtest
