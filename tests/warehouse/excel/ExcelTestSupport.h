// Shared fixture of the spreadsheet tests: storages opening workbooks,
// data-set trees made in the forest, a canonical text dump of a loaded data
// set (the form of fixtures/read_workbook.py), the messages posted to the
// log, and a builder of BIFF record streams.
#pragma once

#include <string>
#include <vector>

#include "tests/warehouse/support/FileTest.h"

namespace exceltest {

using namespace testsupport;

inline constexpr ULONG kExcel = 3;
inline constexpr ULONG kErrLoad = 10240;
inline constexpr ULONG kErrSave = 10241;

// A name on one line (backslash, line ends and tabs escaped).
std::string Escape(const std::string& text);
// A float as "%.9g".
std::string Number(float value);

class ExcelTest : public whtest::FileTest {
 protected:
  void SetUp() override;

  // A copy of a fixture workbook in the test's folder.
  std::string CopyFixture(const std::string& name);
  // Opens the file on a new root; the type Open gave.
  ULONG Open(const std::string& file, ULONG flags, EXTERN_DATA_WAREHOUSE_ID* root, ULONG type = kExcel);
  // The data set below `root` as read_workbook.py dumps one; without names
  // only the counts and values.
  std::string Dump(EXTERN_DATA_WAREHOUSE_ID root, bool names = true);
  // The values of a block below `root`, a vector per variable.
  std::vector<std::vector<float>> Block(EXTERN_DATA_WAREHOUSE_ID root, LONG label);
  // Variables of a block below `root` (0 when absent) and samples (names).
  ULONG Count(EXTERN_DATA_WAREHOUSE_ID root, LONG label);
  ULONG Samples(EXTERN_DATA_WAREHOUSE_ID root);
  // A data set of X, C and Y blocks without names, value 1000 b + v +
  // 0.25 s; the first X value NaN when asked.
  EXTERN_DATA_WAREHOUSE_ID MakeTable(const ULONG counts[3], ULONG samples, bool withNaN = false);
  // X "wl1", (no name), "wl3"; C "grade"; Y "protein", "moisture"; five
  // named samples, one missing value, values beyond 6 digits.
  EXTERN_DATA_WAREHOUSE_ID MakeSpectraTable();
  // Saves the tree below `root` into a new file.
  bool SaveAs(EXTERN_DATA_WAREHOUSE_ID root, const std::string& file, ULONG flags);
  // Saves into a file made first with the content `before`.
  bool SaveInto(EXTERN_DATA_WAREHOUSE_ID root, const std::string& file, ULONG flags, const std::string& before);
  // Messages posted to the log during the test.
  std::vector<std::string> PostedMessages() const;
  // Runs fixtures/read_workbook.py on the file: its exit code (77 when
  // python3 or its packages are missing) and its output.
  static int RunIndependentReader(const std::string& file, std::string* out);

  std::string logFolder_;
};

// BIFF records, little-endian, written into a byte string.
class Biff {
 public:
  static std::string U8(ULONG v) { return std::string(1, static_cast<char>(v)); }
  static std::string U16(ULONG v);
  static std::string U32(ULONG v);
  static std::string F64(double v);
  Biff& Record(ULONG type, const std::string& data);
  // A BIFF8 BOF of the workbook globals (5) or a worksheet (0x10).
  Biff& Bof8(ULONG kind) { return Record(0x0809, U16(0x0600) + U16(kind) + std::string(12, '\0')); }
  Biff& Eof() { return Record(0x000A, ""); }
  // BIFF8 DIMENSIONS: first row, row limit, first column, column limit.
  Biff& Dimensions8(ULONG firstRow, ULONG rowLimit, ULONG firstCol, ULONG colLimit) {
    return Record(0x0200, U32(firstRow) + U32(rowLimit) + U16(firstCol) + U16(colLimit) + U16(0));
  }
  Biff& Number(ULONG row, ULONG col, double v) { return Record(0x0203, U16(row) + U16(col) + U16(15) + F64(v)); }
  Biff& LabelSst(ULONG row, ULONG col, ULONG index) {
    return Record(0x00FD, U16(row) + U16(col) + U16(15) + U32(index));
  }
  // A BIFF8 LABEL with its option byte (8-bit characters).
  Biff& Label8(ULONG row, ULONG col, const std::string& text) {
    return Record(0x0204, U16(row) + U16(col) + U16(15) + U16(static_cast<ULONG>(text.size())) + U8(0) + text);
  }
  const std::string& Bytes() const { return m_bytes; }

 private:
  std::string m_bytes;
};

// The globals and first sheet of a BIFF8 workbook: `sheet` holds the
// sheet's records between its DIMENSIONS and its EOF.
std::string Workbook8(const std::string& globals, ULONG rowLimit, ULONG colLimit, const Biff& sheet,
                      ULONG firstRow = 0, ULONG firstCol = 0);

}  // namespace exceltest
