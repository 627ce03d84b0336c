// Damaged copies of every CSV table of the test data (cut at several
// points, a line lost at the end and in the middle, a line doubled, a value
// taken out of a line and one added): each copy is refused with a text that
// names the file and the place, or loads only values that stand in the
// intact file, each at its sample and variable. A CSV table declares its
// columns (the name line) but not its lines, so a line lost or doubled
// cannot be told, nor a cut inside the last number.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/warehouse/support/Damage.h"
#include "tests/warehouse/support/FileTest.h"

using namespace whtest;

namespace {

constexpr ULONG kCsv = 21;

// Every CSV file of the test data: the warehouse's own fixtures and the
// tables of the core tests (which read them themselves, but are CSV tables
// all the same: their first field is the corner cell, so the first column
// holds the sample names).
std::vector<std::string> CsvTables() {
  const std::string folder = TestDataFolder().empty() ? std::string("tests/data") : TestDataFolder();
  std::vector<std::string> paths;
  for (const char* sub : {"/warehouse/csv", "/core"}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder + sub)) {
      if (entry.path().extension() == ".csv") paths.push_back(entry.path().string());
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

class CsvDamageTest : public FileTest {};

TEST_F(CsvDamageTest, EveryDamagedCopyOfEveryTableIsRefusedWithItsPlaceOrLoadsOnlyWhatItHolds) {
  TextTableLayout layout;
  layout.countless = true;
  const std::vector<std::string> tables = CsvTables();
  ASSERT_GE(tables.size(), 4u);
  for (const std::string& path : tables) {
    SCOPED_TRACE(path);
    const std::string bytes = ReadFile(path);
    ASSERT_FALSE(bytes.empty());
    const std::string name = std::filesystem::path(path).filename().string();
    Storage* storage = nullptr;
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    ASSERT_EQ(OpenBytes(bytes, name, kCsv, 0, &storage, &root), kCsv) << DescribeErrors();
    const TableSnapshot intact = Snapshot(forest_, root);
    ASSERT_TRUE(intact.present);
    Drop(storage);
    const std::vector<DamagedCopy> copies = DamagedCopies(bytes, TextDamage::Comma());
    EXPECT_GE(copies.size(), 10u);
    for (const DamagedCopy& copy : copies) {
      SCOPED_TRACE(copy.what);
      const ULONG type = OpenBytes(copy.bytes, name, kCsv, 0, &storage, &root);
      EXPECT_EQ(CheckTextTableLoad(layout, bytes, copy, type == kCsv, intact, Snapshot(forest_, root), PathOf(name),
                                   10260, 10279),
                "");
      ClearErrors();
      Drop(storage);
    }
  }
}

}  // namespace
