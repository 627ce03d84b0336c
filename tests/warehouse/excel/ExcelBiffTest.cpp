// The own record reader on hand-built BIFF streams: shared strings across
// CONTINUE records, labels, formulas, the value rule, DIMENSIONS ranges,
// older versions, compound files and the failures of broken streams.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/warehouse/excel/ExcelTestSupport.h"
#include "warehouse/formats/ExcelIO.h"

using namespace exceltest;

namespace {

// Builds streams record by record, writes them to a file, opens it and compares a text dump of the
// tree, or the error, with what is expected. Cells come from the Biff builder, and Workbook8 joins
// optional globals, the sheet's range and its cells into one stream. In the sheets, row 0 gives
// the variable names, column 0 the sample names, and the rest the values. Value and failure cases
// run as parameterised tests on fixtures derived from this one, so they share its loading helper.
class ExcelBiffTest : public ExcelTest {
 protected:
  // Loads the stream with the own reader; the type Open gave.
  ULONG LoadBytes(const std::string& bytes, EXTERN_DATA_WAREHOUSE_ID* root) {
    // The same file name is used each time, so a second load in one test replaces the bytes of the
    // first.
    const std::string file = PathOf("stream.xls");
    WriteFile(file, bytes);
    return Open(file, 0, root);
  }
};

// A small sheet: names "a", "*b", "$c" in row 0, samples "s1", "s2".
Biff NamedSheet() {
  // Samples are rows, so sample s1 holds 1, 2, 3 and s2 holds 4, 5, 6.
  Biff s;
  s.Label8(0, 1, "a").Label8(0, 2, "*b").Label8(0, 3, "$c").Label8(1, 0, "s1").Label8(2, 0, "s2");
  s.Number(1, 1, 1).Number(1, 2, 2).Number(1, 3, 3).Number(2, 1, 4).Number(2, 2, 5).Number(2, 3, 6);
  return s;
}

// Values are listed by variable across the samples, so "a" shows 1 and 4. The prefixes are gone
// from the names because they have already chosen the block. Other tests that store the same sheet
// in another way compare with this text too.
const char kNamedDump[] =
    "samples 2\nblock X 1\nname a\nvalues 1 4\nblock C 1\nname b\nvalues 2 5\nblock Y 1\nname c\nvalues 3 6\n"
    "sample s1\nsample s2\n";

TEST_F(ExcelBiffTest, ABiff8LabelKeepsItsTextAfterTheOptionByte) {
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  // The range 3 by 4 is given as ends, one past the last row and column: rows 0 to 2 and columns 0
  // to 3.
  ASSERT_EQ(LoadBytes(Workbook8("", 3, 4, NamedSheet()), &root), kExcel) << DescribeErrors();
  EXPECT_EQ(Dump(root), kNamedDump);
}

TEST_F(ExcelBiffTest, SharedStringsOfTheGlobalsNameTheSheet) {
  // Two 32-bit counts come first, then each string as a 16-bit length, an option byte (0 for 8-bit
  // characters) and its characters.
  const std::string sst = Biff::U32(5) + Biff::U32(5) + Biff::U16(1) + Biff::U8(0) + "a" + Biff::U16(2) + Biff::U8(0) +
                          "*b" + Biff::U16(2) + Biff::U8(0) + "$c" + Biff::U16(2) + Biff::U8(0) + "s1" + Biff::U16(2) +
                          Biff::U8(0) + "s2";
  Biff globals;
  globals.Record(0x00FC, sst);
  Biff sheet;
  // The third argument is the index into the shared table, counted from 0, so the order of the
  // strings above decides the names.
  sheet.LabelSst(0, 1, 0).LabelSst(0, 2, 1).LabelSst(0, 3, 2).LabelSst(1, 0, 3).LabelSst(2, 0, 4);
  sheet.Number(1, 1, 1).Number(1, 2, 2).Number(1, 3, 3).Number(2, 1, 4).Number(2, 2, 5).Number(2, 3, 6);
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ASSERT_EQ(LoadBytes(Workbook8(globals.Bytes(), 3, 4, sheet), &root), kExcel) << DescribeErrors();
  EXPECT_EQ(Dump(root), kNamedDump);
}

// The table goes on where each record ends, however short: characters
// split across records (with the repeated option byte), a string header
// at the start of a CONTINUE, a 16-bit string (kept empty) split in two,
// and a rich-text string whose runs lie in the next record.
TEST_F(ExcelBiffTest, ContinueRecordsStartWhereTheSharedStringRecordEnds) {
  Biff globals;
  // The first string announces five characters, but the record ends after three.
  globals.Record(0x00FC, Biff::U32(5) + Biff::U32(5) + Biff::U16(5) + Biff::U8(0) + "alp");
  // The option byte is repeated before the remaining characters; a reader that took it for text
  // would put a zero byte into "alpha".
  globals.Record(0x003C, Biff::U8(0) + "ha");
  // Begins with a new string header, where no option byte is repeated, and ends halfway through a
  // string of two 16-bit characters.
  globals.Record(0x003C, Biff::U16(3) + Biff::U8(0) + "*be" + Biff::U16(2) + Biff::U8(1) + Biff::U16(0x3B1));
  // The second 16-bit character follows its repeated option byte. Option 8 then marks a string
  // with formatting runs: a run count of 2, the text "s1", and the first run of four bytes.
  globals.Record(0x003C, Biff::U8(1) + Biff::U16(0x3B2) + Biff::U16(2) + Biff::U8(8) + Biff::U16(2) + "s1" +
                             Biff::U32(0x00050001));
  // The second run continues without an option byte, because only characters repeat it. If the run
  // were not skipped in full, the header of "s2" would be read from the wrong place.
  globals.Record(0x003C, Biff::U32(0x00020003) + Biff::U16(2) + Biff::U8(0) + "s2");
  Biff sheet;
  sheet.LabelSst(0, 1, 0).LabelSst(0, 2, 1).LabelSst(0, 3, 2).LabelSst(1, 0, 3).LabelSst(2, 0, 4);
  sheet.Number(1, 1, 1).Number(1, 2, 2).Number(1, 3, 3).Number(2, 1, 4).Number(2, 2, 5).Number(2, 3, 6);
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ASSERT_EQ(LoadBytes(Workbook8(globals.Bytes(), 3, 4, sheet), &root), kExcel) << DescribeErrors();
  // The 16-bit name comes out empty and thus without a prefix, which puts its column into X beside
  // "alpha". Y stays empty.
  EXPECT_EQ(Dump(root), "samples 2\nblock X 2\nname alpha\nvalues 1 4\nname \nvalues 3 6\nblock C 1\nname be\n"
                        "values 2 5\nblock Y 0\nsample s1\nsample s2\n");
}

struct ValueCase {
  double value;
  // The stored float as the dump prints it, with up to nine significant digits, enough to tell any
  // two floats apart.
  const char* stored;
};

// Lets the test framework show the number in its messages instead of the raw bytes of the struct.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.value; }

// Adds only the parameter interface, since the base fixture already derives from the framework's
// test class and a second such base would clash.
class BiffValueTest : public ExcelBiffTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(BiffValueTest, NumbersAreStoredWithinTheFloatRange) {
  Biff sheet;
  sheet.Label8(0, 1, "v").Number(1, 1, GetParam().value);
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ASSERT_EQ(LoadBytes(Workbook8("", 2, 2, sheet), &root), kExcel) << DescribeErrors();
  EXPECT_EQ(Dump(root, false), std::string("samples 1\nblock X 1\nvalues ") + GetParam().stored +
                                   "\nblock C 0\nblock Y 0\n");
}

// Nonzero values nearer to zero than 1e-24 are moved to 1e-24 with their sign, and values beyond
// the float range to 1e38 with theirs, which prints as 9.99999968e+37. Zero stays zero, and 2e-24
// lies inside the limits and is kept.
INSTANTIATE_TEST_SUITE_P(Values, BiffValueTest,
                         ::testing::Values(ValueCase{1e-30, "1.00000002e-24"}, ValueCase{-1e-30, "-1.00000002e-24"},
                                           ValueCase{-5e40, "-9.99999968e+37"}, ValueCase{5e40, "9.99999968e+37"},
                                           ValueCase{0.0, "0"}, ValueCase{1.5, "1.5"},
                                           ValueCase{1e-24, "1.00000002e-24"}, ValueCase{2e-24, "2.00000004e-24"}));

TEST_F(ExcelBiffTest, FormulaResultsAndOtherCellKinds) {
  // Row, column and format index come first, then the eight result bytes, which are the part that
  // varies between the calls.
  auto formula = [](ULONG row, ULONG col, const std::string& result) {
    return Biff::U16(row) + Biff::U16(col) + Biff::U16(15) + result + std::string(6, '\0') + Biff::U16(3) + "\x1E\x01\x00";
  };
  Biff sheet;
  sheet.Label8(0, 1, "num").Label8(0, 2, "text").Label8(0, 3, "rk").Label8(0, 5, "multi");
  sheet.Record(0x0006, formula(1, 1, Biff::F64(42.5)));
  // A result whose last two bytes are 0xFF is not a number but marks another kind, here text, and
  // the cell becomes the missing value. The explicit length keeps the zero bytes in the string.
  sheet.Record(0x0006, formula(1, 2, std::string("\0\0\0\0\0\0\xFF\xFF", 8)));
  // The two low bits steer the decoding: bit 1 says the upper 30 bits are an integer, bit 0 that
  // it is to be divided by 100.
  sheet.Record(0x027E, Biff::U16(1) + Biff::U16(3) + Biff::U16(15) + Biff::U32((1234u << 2) | 3));  // 12.34
  // Columns 4 and 5 by one MULRK: 4 has no name; 7 and 0.5 (high word of the double).
  sheet.Record(0x00BD, Biff::U16(1) + Biff::U16(4) + Biff::U16(15) + Biff::U32((7u << 2) | 2) + Biff::U16(15) +
                           Biff::U32(0x3FE00000u) + Biff::U16(5));
  sheet.Record(0x0205, Biff::U16(1) + Biff::U16(6) + Biff::U16(15) + Biff::U8(1) + Biff::U8(0));  // TRUE: no cell
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ASSERT_EQ(LoadBytes(Workbook8("", 2, 7, sheet), &root), kExcel) << DescribeErrors();
  // DIMENSIONS declares seven columns, but the block has five: column 6 held only the boolean,
  // which leaves no cell. Column 4 has a value and no name, so it stays with an empty one.
  EXPECT_EQ(Dump(root), "samples 1\nblock X 5\nname num\nvalues 42.5\nname text\nvalues 9.99999968e+37\nname rk\n"
                        "values 12.3400002\nname \nvalues 7\nname multi\nvalues 0.5\nblock C 0\nblock Y 0\nsample \n");
}

TEST_F(ExcelBiffTest, OnlyTheFirstSheetWithCellsIsRead) {
  Biff empty;
  // A complete sheet with an empty range and no cells; it must be passed over and not end the
  // search.
  empty.Bof8(0x10).Dimensions8(0, 0, 0, 0).Eof();
  Biff second;
  // The values 99 and 98 appear nowhere else, so they would show in the dump if this later sheet
  // were read too.
  second.Bof8(0x10).Dimensions8(0, 3, 0, 3).Number(1, 1, 99).Number(2, 2, 98).Eof();
  Biff first;
  first.Label8(0, 1, "x").Number(1, 1, 5);
  // Globals, an empty sheet, the sheet, and another sheet after it.
  Biff globals;
  globals.Bof8(5).Eof();
  Biff sheet;
  sheet.Bof8(0x10).Dimensions8(0, 2, 0, 2);
  const std::string bytes = globals.Bytes() + empty.Bytes() + sheet.Bytes() + first.Bytes() + "\x0A\x00\x00\x00" +
                            second.Bytes();
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ASSERT_EQ(LoadBytes(bytes, &root), kExcel) << DescribeErrors();
  EXPECT_EQ(Dump(root), "samples 1\nblock X 1\nname x\nvalues 5\nblock C 0\nblock Y 0\nsample \n");
}

TEST_F(ExcelBiffTest, CellsBeforeTheFirstRowAndColumnAreLeftOut) {
  Biff sheet;
  sheet.Number(1, 1, 5).Number(1, 3, 6).Number(2, 2, 7).Number(3, 3, 9).Label8(0, 2, "two").Label8(0, 3, "three");
  sheet.Label8(2, 0, "r2").Label8(1, 0, "r1");
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  // The range starts at row 2 and column 2, so 5 and 6 in row 1 are dropped together with the name
  // "r1". Row 0 and column 0 still supply names although they lie outside the range. Row 3 has no
  // name, hence the empty last sample.
  ASSERT_EQ(LoadBytes(Workbook8("", 4, 4, sheet, 2, 2), &root), kExcel) << DescribeErrors();
  EXPECT_EQ(Dump(root), "samples 2\nblock X 2\nname two\nvalues 7 9.99999968e+37\nname three\nvalues "
                        "9.99999968e+37 9\nblock C 0\nblock Y 0\nsample r2\nsample \n");
}

TEST_F(ExcelBiffTest, OlderVersionsAreReadFromThePlainFile) {
  Biff b;
  // These old records have their own type numbers, three attribute bytes after row and column, and
  // an 8-bit text length.
  b.Record(0x0009, Biff::U16(2) + Biff::U16(0x10));
  b.Record(0x0000, Biff::U16(0) + Biff::U16(3) + Biff::U16(0) + Biff::U16(3));
  b.Record(0x0004, Biff::U16(0) + Biff::U16(1) + std::string(3, '\0') + Biff::U8(4) + "conc");
  b.Record(0x0004, Biff::U16(0) + Biff::U16(2) + std::string(3, '\0') + Biff::U8(5) + "$dose");
  b.Record(0x0002, Biff::U16(1) + Biff::U16(1) + std::string(3, '\0') + Biff::U16(17));
  b.Record(0x0003, Biff::U16(1) + Biff::U16(2) + std::string(3, '\0') + Biff::F64(0.75));
  // A number in column 0 serves as a sample name and is written out as text, "2.000000". Its row
  // has no other cell, yet it counts as a sample with two missing values.
  b.Record(0x0003, Biff::U16(2) + Biff::U16(0) + std::string(3, '\0') + Biff::F64(2));
  b.Eof();
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ASSERT_EQ(LoadBytes(b.Bytes(), &root), kExcel) << DescribeErrors();
  EXPECT_EQ(Dump(root), "samples 2\nblock X 1\nname conc\nvalues 17 9.99999968e+37\nblock C 0\nblock Y 1\nname "
                        "dose\nvalues 0.75 9.99999968e+37\nsample \nsample 2.000000\n");
}

TEST_F(ExcelBiffTest, TheWorkbookStreamOfACompoundFileIsRead) {
  for (const char16_t* name : {u"Workbook", u"Book"}) {
    const std::string file = PathOf(name[0] == u'W' ? "workbook.xls" : "book.xls");
    // Widening byte by byte is right only for an ASCII path.
    std::u16string wide(file.begin(), file.end());
    IStorage* storage = nullptr;
    const DWORD mode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    ASSERT_EQ(StgCreateDocfile(reinterpret_cast<LPCOLESTR>(wide.c_str()), mode, 0, &storage), S_OK);
    IStream* stream = nullptr;
    ASSERT_EQ(storage->CreateStream(reinterpret_cast<LPCOLESTR>(name), mode, 0, 0, &stream), S_OK);
    // The 600 zero bytes behind the last record must not change the result.
    const std::string bytes = Workbook8("", 3, 4, NamedSheet()) + std::string(600, '\0');
    ULONG written = 0;
    ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    // The stream is released before the commit and the storage after it; the file was opened for
    // exclusive use, so both must be let go before the reader can open it.
    stream->Release();
    ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
    storage->Release();
    EXTERN_DATA_WAREHOUSE_ID root = 0;
    ASSERT_EQ(Open(file, 0, &root), kExcel) << DescribeErrors();
    EXPECT_EQ(Dump(root), kNamedDump);
  }
}

struct FailureCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores, and must
  // be unique.
  const char* name;
  std::string bytes;
  ULONG code;
  const char* source;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class BiffFailureTest : public ExcelBiffTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BiffFailureTest, BrokenStreamsFailCleanly) {
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  EXPECT_EQ(LoadBytes(GetParam().bytes, &root), 0u);
  EXPECT_TRUE(HasError(GetParam().code, GetParam().source)) << DescribeErrors();
  // Whatever had been read before the fault, no node may remain below the root.
  EXPECT_EQ(forest_->LastChild(root), 0u);
}

// Names without a single number: such a sheet is read to its end and fails only when the data is
// to be stored.
Biff Names() {
  Biff s;
  s.Label8(0, 1, "a").Label8(1, 0, "s");
  return s;
}
Biff OneValue() {
  Biff s;
  s.Number(1, 1, 3);
  return s;
}
std::string TwoBofs() {
  Biff b;
  b.Bof8(5).Bof8(0x10);
  return b.Bytes();
}
// Puts one record into the globals in front of a good sheet, so a failure can come only from that
// record.
std::string WithGlobals(ULONG type, const std::string& data) {
  Biff g;
  g.Record(type, data);
  return Workbook8(g.Bytes(), 2, 2, OneValue());
}
// The number dropped must not exceed the length, since the subtraction is unsigned.
std::string Cut(std::string bytes, size_t drop) { return bytes.substr(0, bytes.size() - drop); }

// In the range cases the single value at row 1, column 1 or row 3, column 1 lies outside the
// declared range, or the range is too small for a table. The MULRK record has nine bytes, while
// its layout needs 6 plus 6 for each number. In the shared string cases the announced length, 5 or
// 3, exceeds the characters present, so the reader must look for a CONTINUE record: one is absent,
// the other switches the character width.
INSTANTIATE_TEST_SUITE_P(
    Failures, BiffFailureTest,
    ::testing::Values(
        FailureCase{"SecondBof", TwoBofs(), 10209, "Storvik ExcelIO::ReadNextRecord 4"},
        FailureCase{"OnlyNames", Workbook8("", 2, 2, Names()), kErrLoad, "Storvik ExcelIO::CommitData"},
        FailureCase{"NoSharedStrings", Workbook8("", 2, 2, Biff().LabelSst(1, 1, 0)), 10208,
                    "Storvik ExcelIO::ReadSSTString 3"},
        FailureCase{"FirstRowBeyondTheCells", Workbook8("", 9, 2, OneValue(), 5, 0), 10209,
                    "Storvik ExcelIo::AllocateStorage"},
        FailureCase{"FirstColumnBeyondTheCells", Workbook8("", 2, 9, OneValue(), 0, 5), 10209,
                    "Storvik ExcelIo::AllocateStorage"},
        FailureCase{"DimensionsSmallerThanTheCells", Workbook8("", 2, 2, Biff().Number(3, 1, 1)), 10209,
                    "Storvik ExcelIo::AllocateStorage"},
        FailureCase{"EmptyDimensionsWithCells", Workbook8("", 0, 0, OneValue()), 10209,
                    "Storvik ExcelIo::AllocateStorage"},
        FailureCase{"DimensionsOfOneColumn", Workbook8("", 3, 1, OneValue()), kErrLoad,
                    "Storvik ExcelIO::ReadDimensions"},
        FailureCase{"RecordCutShort", Cut(Workbook8("", 2, 2, OneValue()), 8), 10208, "Storvik ExcelIO::GRead"},
        FailureCase{"MulRkOfBadLength", Workbook8("", 2, 2, Biff().Record(0x00BD, std::string(9, '\0'))), 10209,
                    "Storvik ExcelIO::ReadMultiRKNums 1"},
        FailureCase{"UnknownVersionWord", Biff().Record(0x0809, Biff::U16(0x0400) + Biff::U16(5)).Bytes(), 10209,
                    "Storvik ExcelIO::ReadStgVersion 3"},
        FailureCase{"NoContinueForTheCharacters",
                    WithGlobals(0x00FC, Biff::U32(1) + Biff::U32(1) + Biff::U16(5) + Biff::U8(0) + "ab"), 10209,
                    "Storvik ExcelIO::GAdvanceRecord"},
        FailureCase{"EightBitTextGoesOnAsSixteenBit",
                    Biff().Bof8(5).Record(0x00FC, Biff::U32(1) + Biff::U32(1) + Biff::U16(3) + Biff::U8(0) + "a")
                            .Record(0x003C, Biff::U8(1) + Biff::U16(0x62) + Biff::U16(0x63))
                            .Bytes(),
                    10209, "Storvik ExcelIO::ReadUnicodeString 12 (known Microsoft Excel bug)"},
        FailureCase{"DimensionsBeforeBof", Biff().Dimensions8(0, 2, 0, 2).Bytes(), kErrLoad,
                    "Storvik ExcelIO::ReadDimensions"},
        FailureCase{"NoRecords", "", kErrLoad, "Storvik ExcelIO::CommitData"},
        // Cells before any BOF are no workbook, whatever their record.
        FailureCase{"RkBeforeBof",
                    Biff().Record(0x027E, Biff::U16(1) + Biff::U16(1) + Biff::U16(15) + Biff::U32(0x3FF00000)).Eof().Bytes(),
                    10209, "Storvik ExcelIO::ReadRKNumber"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(ExcelBiffTest, ASecondSharedStringTableIsRefused) {
  Biff g;
  // Both tables are empty and well formed, so only the presence of a second one can be the reason
  // for the refusal.
  g.Record(0x00FC, Biff::U32(0) + Biff::U32(0)).Record(0x00FC, Biff::U32(0) + Biff::U32(0));
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  EXPECT_EQ(LoadBytes(Workbook8(g.Bytes(), 2, 2, OneValue()), &root), 0u);
  EXPECT_TRUE(HasError(10209, "Storvik ExcelIO::ReadSharedStringTable 3")) << DescribeErrors();
}

}  // namespace
