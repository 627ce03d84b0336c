// Damaged copies of every ASCII table the project's tests and examples load
// (cut at several points, a data line lost at the end and in the middle, a
// line doubled, a value taken out of a line and one added): each copy is
// refused with a text that names the file and the place, or loads only
// values that stand in the intact file, each at its sample and variable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/warehouse/support/Damage.h"
#include "tests/warehouse/support/FileTest.h"

using namespace whtest;

namespace {

constexpr ULONG kAscii = 2;

// How much of its shape a table's file declares, and so which damage it
// can tell.
enum class Declares {
  // A #D line: every line lost, doubled, short or long is refused; only a
  // cut inside the last number leaves a file of the declared shape.
  kCounts,
  // Lines of one width without #D: a line lost or doubled (as an extra
  // sample) and a line that gains a value (which makes the table ragged,
  // one column wider) cannot be told.
  kGrid,
  // Ragged lines without #D (the free-form layout, where a short line ends
  // in missing values): besides the above, a value lost from a line or a
  // cut anywhere inside the last line cannot be told, and a cut that takes
  // off the longest lines leaves a narrower table (its width is that of its
  // longest line; lines that are then alike wide read as a grid).
  kRagged,
};

struct Table {
  const char* path;  // below the test data folder
  Declares declares;
  bool loads;  // whether the intact file loads
};

const Table kTables[] = {
    {"warehouse/ascii_directives.txt", Declares::kCounts, true},
    {"warehouse/ascii_grid.txt", Declares::kGrid, true},
    {"warehouse/ascii_header_words.txt", Declares::kGrid, false},
    {"warehouse/ascii_paths.txt", Declares::kCounts, true},
    {"warehouse/ascii_ragged.txt", Declares::kRagged, true},
    {"warehouse/ascii_varlines.txt", Declares::kCounts, true},
    {"warehouse/ascii_zero_by_huge.txt", Declares::kCounts, false},
    {"warehouse/process_ragged.txt", Declares::kRagged, true},
    {"warehouse/spectra_grid.txt", Declares::kGrid, true},
    {"warehouse/spectra_samples.txt", Declares::kCounts, true},
    {"warehouse/spectra_variables.txt", Declares::kCounts, true},
    {"../../examples/octane/octane50.txt", Declares::kCounts, true},
    {"../../examples/octane/octane10.txt", Declares::kCounts, true},
    {"../../examples/classify/wine_train.txt", Declares::kCounts, true},
    {"../../examples/classify/wine_test.txt", Declares::kCounts, true},
    {"../../demo/VBdemo.dat", Declares::kCounts, true},
};

std::string DataFolder() {
  const std::string folder = TestDataFolder();
  return folder.empty() ? "tests/data" : folder;
}

// The damages of an ASCII table: values separated by blanks, tabs or
// commas; the data lines are those of numbers and the #S and #V lines.
TextDamage AsciiDamage() {
  TextDamage damage = TextDamage::Whitespace();
  damage.separators = " \t,";
  const auto numbers = damage.isDataLine;
  damage.isDataLine = [numbers](const std::string& line) {
    const size_t i = line.find_first_not_of(" \t");
    if (i != std::string::npos && line[i] == '#' && i + 1 < line.size()) {
      const char directive = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i + 1])));
      return directive == 'S' || directive == 'V';
    }
    return numbers(line) || (i != std::string::npos && line[i] == ',');
  };
  return damage;
}

class AsciiDamageTest : public FileTest {};

// The outcome of one damaged copy (see Declares for what each table can
// tell); "" when it keeps the rule. A refusal names the place with one of
// the table texts (10260 to 10279), each of which gives a line or the
// counts that disagree.
std::string Judge(const Table& table, const std::string& intactBytes, const DamagedCopy& copy, bool loaded,
                  const TableSnapshot& intact, const TableSnapshot& damaged, const std::string& file) {
  if (loaded && table.declares == Declares::kRagged && copy.what.find("one value") != std::string::npos) return "";
  if (loaded && table.declares == Declares::kGrid && copy.what.find("one value too many") != std::string::npos) {
    return "";
  }
  if (loaded && table.declares == Declares::kRagged && copy.what.find("cut") != std::string::npos &&
      damaged.blocks[0].variables != intact.blocks[0].variables) {
    return "";
  }
  TextTableLayout layout;
  layout.countless = table.declares != Declares::kCounts;
  layout.ragged = table.declares == Declares::kRagged;
  return CheckTextTableLoad(layout, intactBytes, copy, loaded, intact, damaged, file, 10260, 10279);
}

TEST_F(AsciiDamageTest, EveryDamagedCopyOfEveryTableIsRefusedWithItsPlaceOrLoadsOnlyWhatItHolds) {
  const TextDamage damage = AsciiDamage();
  for (const Table& table : kTables) {
    SCOPED_TRACE(table.path);
    const std::string bytes = ReadFile(DataFolder() + "/" + table.path);
    ASSERT_FALSE(bytes.empty());
    const std::string name = std::filesystem::path(table.path).filename().string();
    Storage* storage = nullptr;
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    ASSERT_EQ(OpenBytes(bytes, name, kAscii, 0, &storage, &root), table.loads ? kAscii : 0u) << DescribeErrors();
    const TableSnapshot intact = Snapshot(forest_, root);
    ClearErrors();
    Drop(storage);
    const std::vector<DamagedCopy> copies = DamagedCopies(bytes, damage);
    EXPECT_GE(copies.size(), 5u);
    for (const DamagedCopy& copy : copies) {
      SCOPED_TRACE(copy.what);
      const ULONG type = OpenBytes(copy.bytes, name, kAscii, 0, &storage, &root);
      EXPECT_EQ(Judge(table, bytes, copy, type == kAscii, intact, Snapshot(forest_, root), PathOf(name)), "");
      ClearErrors();
      Drop(storage);
    }
  }
}

// A new table among the test data joins the damage test.
TEST_F(AsciiDamageTest, TheTablesAreEveryTextTableOfTheTestData) {
  std::vector<std::string> listed;
  for (const Table& table : kTables) listed.push_back(table.path);
  for (const auto& entry : std::filesystem::directory_iterator(DataFolder() + "/warehouse")) {
    if (entry.path().extension() != ".txt") continue;
    const std::string path = "warehouse/" + entry.path().filename().string();
    EXPECT_NE(std::find(listed.begin(), listed.end(), path), listed.end()) << path;
  }
}

}  // namespace
