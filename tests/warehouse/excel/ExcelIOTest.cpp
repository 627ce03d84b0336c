// Spreadsheet workbooks: the fixture workbooks against what xlrd and
// openpyxl read (fixtures/), the own record reader against the library
// path, saving and loading back (checked by xlrd/openpyxl where present),
// the file parameters, sheet names, limits and failures.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "tests/warehouse/excel/ExcelTestSupport.h"
#include "warehouse/formats/ExcelIO.h"
#include "warehouse/formats/SpreadsheetBook.h"

using namespace whtest;
using namespace exceltest;

namespace {

// One fixture workbook and what reading it must give. The three-element arrays are indexed by
// block in the order X, C, Y, and values[b] holds a block variable after variable, each with
// `samples` numbers in a row. When `loads` is false the tests look at nothing else but the file
// name. The type has to stand before the include below, whose table kExcelFixtures is made of it.
struct ExcelExpected {
  const char* file;
  bool loads;
  ULONG samples;
  ULONG counts[3];
  const char* const* names[3];
  const float* values[3];
  const char* const* sampleNames;
};

#include "tests/warehouse/excel/fixtures/excel_expected.inc"

// GoogleTest finds this overload through the namespace of the type and prints the file name in its
// messages; without it a parameter would be shown as raw bytes, pointers included.
void PrintTo(const ExcelExpected& e, std::ostream* os) { *os << e.file; }

// The canonical dump of an expected data set (read_workbook.py's form).
std::string DumpExpected(const ExcelExpected& e) {
  if (!e.loads) return "none\n";
  std::string out = "samples " + std::to_string(e.samples) + "\n";
  // The letters follow the index order of counts, names and values, so b selects the same block in
  // all four arrays.
  static const char kBlocks[3] = {'X', 'C', 'Y'};
  for (int b = 0; b < 3; ++b) {
    out += std::string("block ") + kBlocks[b] + " " + std::to_string(e.counts[b]) + "\n";
    for (ULONG v = 0; v < e.counts[b]; ++v) {
      // The line stays open after "values", so that the numbers of the variable can follow on it.
      // A block of 40 samples gives one line of 40 numbers, and a block without variables gives
      // its header line alone.
      out += "name " + Escape(e.names[b][v]) + "\nvalues";
      // Variable v begins at v * samples: with 40 samples, sample 3 of variable 2 is element 2 *
      // 40 + 3 = 83.
      for (ULONG s = 0; s < e.samples; ++s) out += " " + Number(e.values[b][v * e.samples + s]);
      out += "\n";
    }
  }
  for (ULONG s = 0; s < e.samples; ++s) out += "sample " + Escape(e.sampleNames[s]) + "\n";
  return out;
}

ULONG LibraryFlags(const std::string& file) {
  // The length test comes first because size() - 5 would wrap around for a shorter name and
  // compare() would throw. The match is case-sensitive, and whatever does not end in ".xlsx"
  // counts as xls, a name of just ".xlsx" included.
  return file.size() > 5 && file.compare(file.size() - 5, 5, ".xlsx") == 0 ? ExcelIO::kXlsxFlag : ExcelIO::kXlsFlag;
}

class ExcelFixtureTest : public ExcelTest, public ::testing::WithParamInterface<ExcelExpected> {};

// Opens a copy of the fixture through the library path and compares one text dump of the whole
// data set. This works as long as Dump and DumpExpected write the same form, so a change to one
// needs the same change in the other.
TEST_P(ExcelFixtureTest, LoadsWhatTheIndependentReaderReads) {
  const ExcelExpected& e = GetParam();
  const std::string file = CopyFixture(e.file);
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  const ULONG type = Open(file, LibraryFlags(e.file), &root);
  // A workbook that must not load has to fail for the right reason, its cell range. A failure
  // while loading the file posts another location and would not pass here.
  if (!e.loads) {
    EXPECT_EQ(type, 0u);
    EXPECT_TRUE(HasError(kErrLoad, "Storvik ExcelIO::LXLoadDataSet (cell range)")) << DescribeErrors();
    return;
  }
  ASSERT_EQ(type, kExcel) << DescribeErrors();
  EXPECT_EQ(Dump(root), DumpExpected(e));
}

// For every xls workbook the own record reader gives the values of the
// library path (names differ in form: numbers "%lf", 16-bit texts empty).
// Its range begins at the first row and column of DIMENSIONS where the
// library's begins at (1, 1); both end at the last cell, so the library's
// leading samples and X variables beyond the own range are left out.
class ExcelOwnReaderTest : public ExcelFixtureTest {};

// Flags 0 choose the own record reader, kXlsFlag the library. Both open the same copy, and the
// blocks are compared after the library's extra leading samples and X variables are cut away.
TEST_P(ExcelOwnReaderTest, GivesTheLibrarysValues) {
  const ExcelExpected& e = GetParam();
  const std::string file = CopyFixture(e.file);
  EXTERN_DATA_WAREHOUSE_ID library = 0, own = 0;
  const ULONG byLibrary = Open(file, ExcelIO::kXlsFlag, &library);
  const ULONG byRecords = Open(file, 0, &own);
  ASSERT_EQ(byLibrary, byRecords) << DescribeErrors();
  // Both readers refused the workbook, which counts as agreement; there is no data set to compare.
  if (byLibrary == 0) return;
  // Checked before the subtraction below, which is unsigned and would wrap around if the own
  // reader gave more samples than the library.
  ASSERT_LE(Samples(own), Samples(library));
  // The ranges end at the same cell, so the surplus lies at the front. If the library gives 40
  // samples and the own reader 38, skip is 2 and the first two values of each library variable go.
  const size_t skip = Samples(library) - Samples(own);
  for (LONG label : {edttXVAR_DATA, edttCVAR_DATA, edttYVAR_DATA}) {
    std::vector<std::vector<float>> mine = Block(own, label), theirs = Block(library, label);
    ASSERT_LE(mine.size(), theirs.size());
    // Surplus columns are dropped from the X block alone; for C and Y the next assertion demands
    // equal counts as they are. With 12 library and 10 own X variables, the first two are erased.
    if (label == edttXVAR_DATA) theirs.erase(theirs.begin(), theirs.begin() + (theirs.size() - mine.size()));
    ASSERT_EQ(mine.size(), theirs.size()) << label;
    for (auto& values : theirs) values.erase(values.begin(), values.begin() + skip);
    EXPECT_EQ(mine, theirs) << "block " << label;
  }
}

// Test names may hold letters, digits and underscores, so "spectra.xls" becomes "spectra_xls". Two
// fixtures that differ in punctuation alone would get the same name, which GoogleTest does not
// accept.
std::string FixtureName(const ::testing::TestParamInfo<ExcelExpected>& info) {
  std::string name = info.param.file;
  // isalnum is undefined for negative values, which a plain char beyond ASCII can have; hence the
  // cast.
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// Picks the fixtures for the own reader, which is compared on xls workbooks alone. The copies
// share the name and value arrays of kExcelFixtures, which therefore must outlive the tests.
std::vector<ExcelExpected> XlsFixtures() {
  std::vector<ExcelExpected> out;
  for (const ExcelExpected& e : kExcelFixtures) {
    if (LibraryFlags(e.file) == ExcelIO::kXlsFlag) out.push_back(e);
  }
  return out;
}

// Tests belong to the suite they are written for: although ExcelOwnReaderTest derives from
// ExcelFixtureTest, the second line runs its own test and does not repeat the inherited suite's.
INSTANTIATE_TEST_SUITE_P(Workbooks, ExcelFixtureTest, ::testing::ValuesIn(kExcelFixtures), FixtureName);
INSTANTIATE_TEST_SUITE_P(XlsWorkbooks, ExcelOwnReaderTest, ::testing::ValuesIn(XlsFixtures()), FixtureName);

// ---- Library path --------------------------------------------------------------------------

TEST_F(ExcelTest, DetectionTriesXlsxFirstForAnXlsxFile) {
  const std::string file = CopyFixture("spectra.xlsx");
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  // The last argument 0 is what makes this load: with the same flags 0 and that argument left out,
  // the flag cases below expect spectra.xlsx to be refused.
  EXPECT_EQ(Open(file, 0, &root, 0), kExcel) << DescribeErrors();
  EXPECT_EQ(Count(root, edttXVAR_DATA), 10u);
}

struct FlagCase {
  const char* file;
  ULONG flags;
  bool loads;
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.file << " flags " << c.flags; }

class ExcelFlagTest : public ExcelTest, public ::testing::WithParamInterface<FlagCase> {};

// Flags 3 set both bits and must act as xlsx: spectra.xlsx loads and spectra.xls does not. A
// single xls bit refuses the xlsx file, and flags 0 go to the own record reader, which takes the
// xls file alone.
TEST_P(ExcelFlagTest, BothFlagBitsSelectTheXlsxFormat) {
  const FlagCase& c = GetParam();
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  EXPECT_EQ(Open(CopyFixture(c.file), c.flags, &root), c.loads ? kExcel : 0u) << DescribeErrors();
}

INSTANTIATE_TEST_SUITE_P(Flags, ExcelFlagTest,
                         ::testing::Values(FlagCase{"spectra.xlsx", 3, true}, FlagCase{"spectra.xls", 3, false},
                                           FlagCase{"spectra.xls", 1, true}, FlagCase{"spectra.xlsx", 1, false},
                                           FlagCase{"spectra.xlsx", 0, false}, FlagCase{"spectra.xls", 0, true}));

TEST_F(ExcelTest, AnUnreadableWorkbookPostsTheLibrarysReasonAndFails) {
  const std::string file = PathOf("broken.xls");
  WriteFile(file, "this is no workbook at all, only some text of a wrongly named file\n");
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  EXPECT_EQ(Open(file, ExcelIO::kXlsFlag, &root), 0u);
  EXPECT_TRUE(HasError(kErrLoad, "Storvik ExcelIO::LXLoadDataSet (load)")) << DescribeErrors();
  const std::vector<std::string> posted = PostedMessages();
  ASSERT_FALSE(posted.empty());
  // rfind with start position 0 can match at the very beginning only, so this tests the prefix.
  // The words after it may vary.
  EXPECT_EQ(posted.back().rfind("LibXL Reports: FreeXL: ", 0), 0u) << posted.back();

  // These bytes begin like a ZIP archive, the container of xlsx, with nothing usable behind them.
  // The space after \x04 is needed: a hex escape takes all hex digits that follow, so "\x04cut"
  // would swallow the c.
  WriteFile(PathOf("broken.xlsx"), "PK\x03\x04 cut short");
  EXPECT_EQ(Open(PathOf("broken.xlsx"), ExcelIO::kXlsxFlag, &root), 0u);
  EXPECT_TRUE(HasError(kErrLoad, "Storvik ExcelIO::LXLoadDataSet (load)")) << DescribeErrors();
  EXPECT_EQ(PostedMessages().back().rfind("LibXL Reports: xlsx: ", 0), 0u) << PostedMessages().back();
}

// A workbook (found by fuzzing) on which FreeXL itself reads out of bounds
// and kills the process in freexl_open: the library path refuses it; the
// own record reader still gives what it can.
TEST_F(ExcelTest, AWorkbookThatBreaksTheLibraryIsRefused) {
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  EXPECT_EQ(Open(CopyFixture("freexl-crash.xls"), ExcelIO::kXlsFlag, &root), 0u);
  EXPECT_TRUE(HasError(kErrLoad, "Storvik ExcelIO::LXLoadDataSet (load)")) << DescribeErrors();
  const std::vector<std::string> posted = PostedMessages();
  // An assertion rather than an expectation, since back() on an empty vector is undefined.
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(posted.back(), "LibXL Reports: FreeXL: the workbook is damaged (the library fails on it)");
}

// A record stream of 4.8 KB (found by fuzzing) on which FreeXL takes
// gigabytes before it refuses the file for not being a compound file: the
// library path refuses it with FreeXL's words without asking FreeXL, as it
// does any file that is no compound file.
TEST_F(ExcelTest, AFileThatIsNoCompoundFileIsRefusedBeforeTheLibrary) {
  const std::string kSignature = "LibXL Reports: FreeXL: opening the workbook: the compound-file header has a wrong signature (code -10)";
  const std::string kCut = "LibXL Reports: FreeXL: opening the workbook: the compound file cannot be read (cut short or damaged) (code -8)";
  WriteFile(PathOf("short.xls"), "no compound file, and shorter than its header");
  // The header of a compound file has 512 bytes. 700 bytes are enough for it, so the wrong
  // signature is reported; short.xls ends before that and is reported as cut short.
  WriteFile(PathOf("long.xls"), std::string(700, 'x'));
  const std::pair<std::string, std::string> cases[] = {
      {CopyFixture("freexl-record-stream-gigabytes.xls"), kSignature},
      {PathOf("long.xls"), kSignature},
      {PathOf("short.xls"), kCut},
  };
  for (const auto& [file, message] : cases) {
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    EXPECT_EQ(Open(file, ExcelIO::kXlsFlag, &root), 0u) << file;
    EXPECT_TRUE(HasError(kErrLoad, "Storvik ExcelIO::LXLoadDataSet (load)")) << DescribeErrors();
    ASSERT_FALSE(PostedMessages().empty());
    EXPECT_EQ(PostedMessages().back(), message) << file;
  }
}

// FreeXL reads in a helper process kept from one load to the next; such a
// workbook ends it, and the next load makes another: the workbooks before
// and after load alike, and the broken one is refused each time.
TEST_F(ExcelTest, TheLibraryReadsOnAfterAWorkbookThatBreaksIt) {
  const std::string good = CopyFixture("spectra.xls");
  const std::string broken = CopyFixture("freexl-crash.xls");
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ASSERT_EQ(Open(good, ExcelIO::kXlsFlag, &root), kExcel) << DescribeErrors();
  // The dump taken before the first breaking workbook is the measure for the later loads, so a
  // load that succeeds with other values is noticed too.
  const std::string first = Dump(root);
  // The second round breaks a helper that was itself made after a failure, so the recovery has to
  // work more than once.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Open(broken, ExcelIO::kXlsFlag, &root), 0u) << round;
    ASSERT_FALSE(PostedMessages().empty());
    EXPECT_EQ(PostedMessages().back(), "LibXL Reports: FreeXL: the workbook is damaged (the library fails on it)");
    ASSERT_EQ(Open(good, ExcelIO::kXlsFlag, &root), kExcel) << DescribeErrors();
    EXPECT_EQ(Dump(root), first) << round;
  }
}

// One set of file parameters and its outcome. As the cases show, params holds sheet, first column,
// first row, last column and last row in this order, counted from 0 with the last ones included;
// entries may be left off at the end. `variables` is the sum over the X, C and Y blocks, and both
// counts are unused when `failure` is set.
struct ParamCase {
  const char* name;
  std::vector<LONG> params;
  const char* failure;  // null: loads
  ULONG variables, samples;
};

void PrintTo(const ParamCase& c, std::ostream* os) { *os << c.name; }

class ExcelParamTest : public ExcelTest, public ::testing::WithParamInterface<ParamCase> {};

// The parameters lie below the target before the load, which empties it.
TEST_P(ExcelParamTest, FileParametersChooseSheetAndRange) {
  const ParamCase& c = GetParam();
  for (const char* file : {"spectra.xls", "spectra.xlsx"}) {
    EXTERN_DATA_WAREHOUSE_ID root = forest_->AddChild(0, 0);
    // For the "Defaults" case this is a vector of length 0, so that case covers parameters that
    // are present but empty.
    auto* params = new NVectorInt(1, static_cast<ULONG>(c.params.size()));
    for (size_t i = 0; i < c.params.size(); ++i) params->Set(c.params[i], static_cast<ULONG>(i));
    PutChild(root, edttFILE_PARAMS, params);
    Storage* s = StorageOn(root);
    const ULONG type = s->Open(CopyFixture(file).c_str(), kExcel, LibraryFlags(file));
    if (c.failure != nullptr) {
      EXPECT_EQ(type, 0u) << file;
      EXPECT_TRUE(HasError(kErrLoad, c.failure)) << file << "\n" << DescribeErrors();
      // Without this the error of the xls file would still be there and could satisfy the check
      // for the xlsx file.
      ClearErrors();
      continue;
    }
    ASSERT_EQ(type, kExcel) << file << "\n" << DescribeErrors();
    EXPECT_EQ(Count(root, edttXVAR_DATA) + Count(root, edttCVAR_DATA) + Count(root, edttYVAR_DATA), c.variables)
        << file;
    EXPECT_EQ(Samples(root), c.samples) << file;
  }
}

// The defaults give columns 1 to 12 and rows 1 to 40, hence 12 variables and 40 samples. First
// column 13 or first row 41 is just past the end and fails. A first column of -1 counts as 0,
// which adds column 0 and makes 13 variables. {0, 1, 1, 3, 5} takes columns 1 to 3 and rows 1 to
// 5, and a first column of 2 with last values of 999 leaves 12 - 1 = 11 variables.
INSTANTIATE_TEST_SUITE_P(
    Params, ExcelParamTest,
    ::testing::Values(ParamCase{"Defaults", {}, nullptr, 12, 40}, ParamCase{"SecondSheet", {1}, nullptr, 1, 1},
                      ParamCase{"SheetBeyondTheBook", {2}, "Storvik ExcelIO::LXLoadDataSet (cell range)", 0, 0},
                      ParamCase{"NegativeCountsAsZero", {-4, -1}, nullptr, 13, 40},
                      ParamCase{"LastColumnAndRow", {0, 1, 1, 3, 5}, nullptr, 3, 5},
                      ParamCase{"LastBeyondTheSheetIsTheSheets", {0, 2, 1, 999, 999}, nullptr, 11, 40},
                      ParamCase{"FirstColumnBeyondTheLast", {0, 13}, "Storvik ExcelIO::LXLoadDataSet (cell range)", 0, 0},
                      ParamCase{"FirstRowBeyondTheLast", {0, 1, 41}, "Storvik ExcelIO::LXLoadDataSet (cell range)", 0, 0}),
    [](const ::testing::TestParamInfo<ParamCase>& info) { return std::string(info.param.name); });

// Writes a workbook with one sheet and no cells in each format. It loads as a file, so the refusal
// must come from the empty cell range and not from the load step.
TEST_F(ExcelTest, AnEmptySheetFailsWithCellRange) {
  for (bool xlsx : {false, true}) {
    SpreadsheetBook* book = xlsx ? SpreadsheetBook::CreateXmlBook() : SpreadsheetBook::CreateXlsBook();
    ASSERT_NE(book->AddSheet("empty", nullptr), nullptr);
    const std::string file = PathOf(xlsx ? "empty.xlsx" : "empty.xls");
    ASSERT_TRUE(book->Save(file.c_str())) << book->ErrorMessage();
    book->Release();
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    EXPECT_EQ(Open(file, xlsx ? ExcelIO::kXlsxFlag : ExcelIO::kXlsFlag, &root), 0u);
    EXPECT_TRUE(HasError(kErrLoad, "Storvik ExcelIO::LXLoadDataSet (cell range)")) << DescribeErrors();
    // Keeps the error of the xls round from answering for the xlsx round.
    ClearErrors();
  }
}

// ---- Saving ------------------------------------------------------------------------------

struct SaveCase {
  const char* file;
  ULONG flags;
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.file; }

class ExcelSaveTest : public ExcelTest, public ::testing::WithParamInterface<SaveCase> {};

// Saves a table and reads it back through the library path, for xls through the own record reader
// as well, and last through the independent reader. The dump of the table in memory is the measure
// for all of them.
TEST_P(ExcelSaveTest, ASavedDataSetReadsBackEverywhere) {
  const SaveCase& c = GetParam();
  const EXTERN_DATA_WAREHOUSE_ID table = MakeSpectraTable();
  const std::string file = PathOf(c.file);
  ASSERT_TRUE(SaveAs(table, file, c.flags)) << DescribeErrors();
  const std::string expected = Dump(table);
  EXTERN_DATA_WAREHOUSE_ID back = 0;
  ASSERT_EQ(Open(file, c.flags, &back), kExcel) << DescribeErrors();
  EXPECT_EQ(Dump(back), expected);
  if (c.flags == ExcelIO::kXlsFlag) {
    EXTERN_DATA_WAREHOUSE_ID own = 0;
    ASSERT_EQ(Open(file, 0, &own), kExcel) << DescribeErrors();
    // The own reader gives names in another form than the library, so both sides are dumped with
    // false here, while the library's dump is compared in full.
    EXPECT_EQ(Dump(own, false), Dump(table, false));
  }
  // The same through xlrd or openpyxl, where they are installed.
  std::string independent;
  const int code = RunIndependentReader(file, &independent);
  // Exit code 77 means that the Python side is missing, not that it disagrees. The skip comes
  // after the checks above, so those have run, and a failure among them still counts.
  if (code == 77) GTEST_SKIP() << "python3 with xlrd, openpyxl and numpy is not installed";
  ASSERT_EQ(code, 0);
  EXPECT_EQ(independent, expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, ExcelSaveTest,
                         ::testing::Values(SaveCase{"saved.xls", ExcelIO::kXlsFlag},
                                           SaveCase{"saved.xlsx", ExcelIO::kXlsxFlag}),
                         [](const ::testing::TestParamInfo<SaveCase>& info) {
                           return std::string(info.param.flags == ExcelIO::kXlsFlag ? "Xls" : "Xlsx");
                         });

// Bytes that are no part of a UTF-8 character become U+FFFD; control
// characters and line ends travel as they are.
TEST_P(ExcelSaveTest, NamesThatAreNotValidUtf8AreWrittenWithReplacementCharacters) {
  const ULONG counts[3] = {1, 0, 0};
  const EXTERN_DATA_WAREHOUSE_ID table = MakeTable(counts, 2);
  auto* names = new NStringChar(1, 2);
  // 0xFF occurs nowhere in UTF-8, and 0xC3 opens a two-byte character whose second byte is
  // missing. Each of them becomes a replacement character of its own, so two are expected below.
  names->Set("bad\xFF\xC3", 0);
  names->Set("line\r\nend\ttab\x01", 1);
  forest_->SetData(forest_->FindChild(edttSAMP_NAMES, table), names);
  const std::string file = PathOf(GetParam().file);
  ASSERT_TRUE(SaveAs(table, file, GetParam().flags)) << DescribeErrors();
  EXTERN_DATA_WAREHOUSE_ID back = 0;
  ASSERT_EQ(Open(file, GetParam().flags, &back), kExcel) << DescribeErrors();
  const std::string dump = Dump(back);
  EXPECT_NE(dump.find("sample bad\xEF\xBF\xBD\xEF\xBF\xBD\n"), std::string::npos) << dump;
  // The dump shows carriage return, line feed and tab as backslash escapes, while the byte 0x01
  // appears in it as it is.
  EXPECT_NE(dump.find("sample line\\r\\nend\\ttab\x01\n"), std::string::npos) << dump;
}

// A C or Y variable without a name is written as its prefix alone, so that
// it comes back in its block (through the library and the own reader).
TEST_P(ExcelSaveTest, CAndYVariablesWithoutNamesComeBackInTheirBlocks) {
  const ULONG counts[3] = {2, 1, 2};
  const EXTERN_DATA_WAREHOUSE_ID table = MakeTable(counts, 3);
  const std::string file = PathOf(GetParam().file);
  ASSERT_TRUE(SaveAs(table, file, GetParam().flags)) << DescribeErrors();
  std::vector<ULONG> readers = {GetParam().flags};
  // Flags 0 add the own record reader, which is asked for xls files alone.
  if (GetParam().flags == ExcelIO::kXlsFlag) readers.push_back(0);
  for (ULONG flags : readers) {
    SCOPED_TRACE(flags);
    EXTERN_DATA_WAREHOUSE_ID back = 0;
    ASSERT_EQ(Open(file, flags, &back), kExcel) << DescribeErrors();
    for (LONG label : {edttXVAR_DATA, edttCVAR_DATA, edttYVAR_DATA}) {
      // Compares values block by block: a variable whose prefix was lost would turn up in another
      // block and change the counts of both.
      EXPECT_EQ(Block(back, label), Block(table, label)) << label;
    }
  }
}

// Reads the header row straight from the sheet, because the prefixes are not visible in a data set
// that was loaded back.
TEST_F(ExcelTest, YVariablesAreWrittenWithTheirPrefixAfterXAndC) {
  const EXTERN_DATA_WAREHOUSE_ID table = MakeSpectraTable();
  const std::string file = PathOf("order.xlsx");
  ASSERT_TRUE(SaveAs(table, file, ExcelIO::kXlsxFlag)) << DescribeErrors();
  SpreadsheetBook* book = SpreadsheetBook::CreateXmlBook();
  ASSERT_TRUE(book->Load(file.c_str())) << book->ErrorMessage();
  SpreadsheetSheet* sheet = book->GetSheet(0);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->Name(), "order");
  std::vector<std::string> row0;
  for (ULONG c = 0; c < sheet->LastCol(); ++c) {
    // ReadText may give null for a cell without text; such a cell counts as empty here, because
    // building a string from null is undefined.
    const char* t = sheet->ReadText(0, c, nullptr);
    row0.push_back(t != nullptr ? t : "");
  }
  // Column 0 is left to the sample names, so its header is empty. The second empty text is an X
  // variable without a name; "*" marks a C variable and "$" a Y variable.
  EXPECT_EQ(row0, (std::vector<std::string>{"", "wl1", "", "wl3", "*grade", "$protein", "$moisture"}));
  book->Release();
}

struct SheetNameCase {
  const char* file;
  const char* sheet;
};

// One case has a null file name, and streaming a null char pointer is undefined.
void PrintTo(const SheetNameCase& c, std::ostream* os) { *os << (c.file != nullptr ? c.file : "(null)"); }

class SheetNameTest : public ::testing::TestWithParam<SheetNameCase> {};

// Checks the name against the expected text and also against the book's own rule, so an
// expectation that is itself no valid sheet name cannot pass.
TEST_P(SheetNameTest, TheSheetIsNamedAfterTheBareFileAndMadeValid) {
  EXPECT_EQ(ExcelIO::SheetNameFor(GetParam().file), GetParam().sheet);
  EXPECT_TRUE(SpreadsheetBook::IsValidSheetName(ExcelIO::SheetNameFor(GetParam().file).c_str()));
}

// Directories with either slash and the extension are removed; if nothing remains, as for ".xls",
// the name is "Data". Characters that a sheet name may not hold become "_" one for one, as do
// apostrophes at the ends. Names are cut to 31 characters, not bytes: the Greek name of 32 letters
// loses its last one, though the 31 that stay take 62 bytes in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Names, SheetNameTest,
    ::testing::Values(SheetNameCase{"C:\\data\\wheat 2024.xls", "wheat 2024"}, SheetNameCase{"/tmp/a.b/c.xlsx", "c"},
                      SheetNameCase{"plain", "plain"}, SheetNameCase{"", "Data"}, SheetNameCase{nullptr, "Data"},
                      SheetNameCase{"C:\\data\\.xls", "Data"}, SheetNameCase{"x[1]:*?.xls", "x_1____"},
                      SheetNameCase{"'quoted'.xls", "_quoted_"},
                      SheetNameCase{"a name of forty characters, far too long.xls", "a name of forty characters, far"},
                      SheetNameCase{"αβγδεζηθικλμνξοπρστυφχψωαβγδεζηθ.xls", "αβγδεζηθικλμνξοπρστυφχψωαβγδεζη"}));

// One save that must be refused. The counts are in the order X, C, Y, and empty `params` mean that
// no parameters are attached. The last two members have defaults, so a case that expects the
// general save error can leave them off.
struct LimitCase {
  const char* name;
  const char* file;
  ULONG flags;
  ULONG counts[3];
  ULONG samples;
  std::vector<LONG> params;
  const char* failure;
  bool withNaN = false;
  ULONG code = kErrSave;  // what the refusal says: 10241, or the limit the data set passes
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class ExcelLimitTest : public ExcelTest, public ::testing::WithParamInterface<LimitCase> {};

// A data set beyond a sheet's columns or rows is refused saying which limit
// it passes (10311, 10312); other refusals say only that the file cannot
// be saved (10241).
TEST_P(ExcelLimitTest, ASaveBeyondTheLimitsIsRefusedSayingWhy) {
  const LimitCase& c = GetParam();
  const EXTERN_DATA_WAREHOUSE_ID table = MakeTable(c.counts, c.samples, c.withNaN);
  if (!c.params.empty()) {
    auto* params = new NVectorInt(1, static_cast<ULONG>(c.params.size()));
    for (size_t i = 0; i < c.params.size(); ++i) params->Set(c.params[i], static_cast<ULONG>(i));
    PutChild(table, edttFILE_PARAMS, params);
  }
  const std::string file = PathOf(c.file);
  // The target is given old content first: a refused save must leave an existing file as it was,
  // which the last check of the test reads back.
  EXPECT_FALSE(SaveInto(table, file, c.flags, "old content"));
  EXPECT_TRUE(HasError(c.code, c.failure)) << DescribeErrors();
  EXPECT_EQ(ReadFile(file), "old content");
}

// The sample names take a column too: 200 + 30 + 26 = 256 variables need 257 columns, one more
// than xls has. With first row 3, 65534 samples end in row 3 + 65534 - 1 = 65536, while the last
// xls row, counted from 0, is 65535. Column 256 for the sample names is likewise one past the
// last, 255, but gives the general error. The limit of samples holds for xlsx as well, far below
// the rows that format allows. Flags 0 can read an xls file but not save one.
INSTANTIATE_TEST_SUITE_P(
    Limits, ExcelLimitTest,
    ::testing::Values(
        LimitCase{"Samples65535", "a.xlsx", 2, {1, 0, 0}, 65535, {}, "Storvik ExcelIO::LXSaveDataSet (size limits)",
                  false, 10312},
        LimitCase{"Variables65535", "b.xlsx", 2, {65000, 500, 35}, 1, {}, "Storvik ExcelIO::LXSaveDataSet (size limits)",
                  false, 10311},
        LimitCase{"XlsColumns256", "c.xls", 1, {200, 30, 26}, 2, {}, "Storvik ExcelIO::LXSaveDataSet (size limits)",
                  false, 10311},
        LimitCase{"XlsNameColumnBeyond", "d.xls", 1, {3, 0, 0}, 2, {0, 1, 1, 0, 0, 254},
                  "Storvik ExcelIO::LXSaveDataSet (size limits)", false, 10311},
        LimitCase{"XlsRows65536", "e.xls", 1, {1, 0, 0}, 65534, {0, 1, 3}, "Storvik ExcelIO::LXSaveDataSet (size limits)",
                  false, 10312},
        LimitCase{"XlsSampleNameColumnBeyond", "h.xls", 1, {3, 0, 0}, 2, {0, 1, 1, 0, 0, 1, 0, 256},
                  "Storvik ExcelIO::LXSaveDataSet (size limits)"},
        LimitCase{"NotANumber", "f.xlsx", 2, {2, 0, 0}, 3, {}, "Storvik ExcelIO::LXSaveDataSet (cell write)", true},
        LimitCase{"NoFlags", "g.xls", 0, {2, 0, 0}, 3, {}, "Storvik ExcelIO::Save (obsolete format)"}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST_F(ExcelTest, XlsTakesExactly256Columns) {
  // 255 variables and the column of sample names fill the 256 columns exactly, the accepted side
  // of the limit that "XlsColumns256" passes by one.
  const ULONG counts[3] = {255, 0, 0};
  const EXTERN_DATA_WAREHOUSE_ID table = MakeTable(counts, 2);
  const std::string file = PathOf("wide.xls");
  ASSERT_TRUE(SaveAs(table, file, ExcelIO::kXlsFlag)) << DescribeErrors();
  EXTERN_DATA_WAREHOUSE_ID back = 0;
  ASSERT_EQ(Open(file, ExcelIO::kXlsFlag, &back), kExcel) << DescribeErrors();
  EXPECT_EQ(Dump(back), Dump(table));
}

}  // namespace
