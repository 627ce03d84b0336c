// CSV data files: the name line and its blocks, fields and missing values,
// line ends, malformed files, saving (and loading back what was saved), the
// checks before a save, and a table written by Python's csv module.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "tests/warehouse/support/FileTest.h"
#include "tests/warehouse/support/TrickyNumbers.h"
#include "warehouse/formats/CsvIO.h"

using namespace whtest;

namespace {

// Puts CSV text through the reader and tables through the writer, then compares the resulting
// tree, the saved bytes or the pending errors with written-out expectations. A load test writes
// its text to a file, opens it below a new root and reads blocks and names back through the
// fixture's helpers, which look at the root of the latest load. Save tests build a table in the
// forest, save it and compare the text, and two of them load that text again. Loops must drop the
// storage and clear the errors after a case, because the next load overwrites the stored pointer
// and the failure cases count the pending errors exactly.
constexpr ULONG kCsv = 21;
constexpr ULONG kErrLoad = 10240;
constexpr ULONG kErrSave = 10241;
constexpr ULONG kErrNotANumber = 10260;
constexpr ULONG kErrNotFinite = 10261;
// Far below the largest float (about 3.4e38), so a field such as 3.4028235e38 is an ordinary value
// and must not be mistaken for this one. Tests compare with it exactly, never within a tolerance.
constexpr float kMissing = 1e38f;

#include "tests/warehouse/csv/fixtures/csv_expected.inc"

// Keeps one load at a time: storage_ and root_ belong to the latest Load, and the readers below
// fall back to root_ when they get no root of their own.
class CsvIOTest : public whtest::FileTest {
 protected:
  // Loads `text` as a CSV file on a new root; the type Open returned.
  ULONG Load(const std::string& text, const std::string& file = "data.csv") {
    // Overwrites storage_ and root_ without releasing what they held, so a test that loads in a
    // loop drops the old storage first.
    return OpenBytes(text, file, kCsv, 0, &storage_, &root_);
  }
  // Gives null both for a node without data and for data that is not a float vector, so a test
  // that dereferences the result should assert on it first.
  NVectorFloat* Data(LONG label, EXTERN_DATA_WAREHOUSE_ID root = 0) {
    TagRef* t = forest_->GetData(ChildOf(root != 0 ? root : root_, label));
    return t != nullptr && t->GetType() == TAGREF_TYPE_NVECTOR_FLOAT ? static_cast<NVectorFloat*>(t) : nullptr;
  }
  // Variable names hang below their block's node and not below the root, hence the two steps: root
  // to block, block to names.
  std::vector<std::string> VarNames(LONG label, EXTERN_DATA_WAREHOUSE_ID root = 0) {
    return TextsOf(ChildOf(ChildOf(root != 0 ? root : root_, label), edttVAR_NAMES));
  }
  // Sample names lie directly below the root, because the X, C and Y blocks share them.
  std::vector<std::string> SampleNames(EXTERN_DATA_WAREHOUSE_ID root = 0) {
    return TextsOf(ChildOf(root != 0 ? root : root_, edttSAMP_NAMES));
  }
  // Collects one sample across the variables of a block: the first index of the array is the
  // variable, the second the sample. A missing block gives an empty row, so the comparison fails
  // instead of crashing. The sample number is not checked here.
  std::vector<float> Row(LONG label, ULONG sample) {
    std::vector<float> out;
    NVectorFloat* a = Data(label);
    for (ULONG v = 0; a != nullptr && v < a->GetHighMark(0); ++v) out.push_back(a->Get(v, sample));
    return out;
  }
  // The refused saves below show up as an empty string, so a test can tell failure from success by
  // the text alone.
  std::string SaveText(EXTERN_DATA_WAREHOUSE_ID root, const std::string& file) { return SaveAs(root, file, kCsv); }

  Storage* storage_ = nullptr;
  EXTERN_DATA_WAREHOUSE_ID root_ = 0;
};

TEST_F(CsvIOTest, TheNameLineSplitsTheColumnsIntoBlocks) {
  // One column of each kind: no prefix goes to X, "*" to C and "$" to Y. The prefix is taken off
  // the name, and the values 1, 2 and 3 show that each column's data follows its name into the
  // block.
  ASSERT_EQ(Load(",a,*b,$c\r\ns1,1,2,3\r\n"), kCsv) << DescribeErrors();
  EXPECT_EQ(forest_->GetLabel(root_), edttDATASET);
  EXPECT_EQ(VarNames(edttXVAR_DATA), std::vector<std::string>{"a"});
  EXPECT_EQ(VarNames(edttCVAR_DATA), std::vector<std::string>{"b"});
  EXPECT_EQ(VarNames(edttYVAR_DATA), std::vector<std::string>{"c"});
  EXPECT_EQ(SampleNames(), std::vector<std::string>{"s1"});
  EXPECT_EQ(Row(edttXVAR_DATA, 0), std::vector<float>{1});
  EXPECT_EQ(Row(edttCVAR_DATA, 0), std::vector<float>{2});
  EXPECT_EQ(Row(edttYVAR_DATA, 0), std::vector<float>{3});
}

// A text and the X block it must give. The lengths of xNames and samples are also the expected
// dimensions, so each row of x needs as many values as there are names.
struct LoadCase {
  const char* what;
  std::string text;
  std::vector<std::string> xNames;
  std::vector<std::string> samples;
  std::vector<std::vector<float>> x;  // [sample][variable]
};

// Every field is read as the C library reads it (strtod), narrowed to
// float, bit for bit; NaN and NA are the missing value. A field with
// anything beyond its number ("1e", "1.5x", "abc", "M") is no value, and an
// infinity or a number beyond the float range no finite one: each refuses
// the load, naming the line and the field. The rule is the ASCII reader's.
TEST_F(CsvIOTest, TrickyNumbersReadToTheLastBit) {
  // Splits the tokens into those that load, with their expected floats at the same index, and
  // those that are refused, with their error codes.
  const TrickySplit split = SplitTrickyNumbers(false);
  // All accepted tokens go into a single line, one column each, named v1, v2 and so on, so one
  // load checks them together. Refused tokens cannot share a line, since the first of them would
  // refuse the whole file.
  std::string names = "corner", line = "sample";
  for (size_t i = 0; i < split.values.size(); ++i) {
    names += ",v" + std::to_string(i + 1);
    line += std::string(",") + split.values[i];
  }
  ASSERT_EQ(Load(names + "\n" + line + "\n"), kCsv) << DescribeErrors();
  NVectorFloat* x = Data(edttXVAR_DATA);
  ASSERT_NE(x, nullptr);
  // Fixes the column count before the loop indexes by it; a token that split into two fields would
  // shift all values after it.
  ASSERT_EQ(x->GetHighMark(0), split.values.size());
  for (ULONG i = 0; i < split.values.size(); ++i) {
    // Comparing bits is stricter than ==, which takes 0 and -0 as equal.
    EXPECT_EQ(BitsOf(x->Get(i, 0)), BitsOf(split.expected[i])) << split.values[i];
  }
  // Lower limits on both kinds of refusal, so that the loop below cannot pass merely because its
  // list is empty or lopsided.
  EXPECT_GE(split.Refused(kErrNotANumber), 10u);
  EXPECT_GE(split.Refused(kErrNotFinite), 10u);
  for (const auto& [t, code] : split.refused) {
    SCOPED_TRACE(t);
    // Dropping at the start of the pass releases the accepted table on the first round and the
    // previous refused load on later ones.
    Drop(storage_);
    EXPECT_EQ(Load(std::string(",a,b\ns,1,") + t + "\n"), 0u);
    const ErrorSeen e = FindError(code);
    EXPECT_EQ(e.strings, (std::vector<std::string>{PathOf("data.csv"), t})) << DescribeErrors();
    EXPECT_EQ(e.words, (std::vector<unsigned long long>{2}));
    // One bad field gives one error; a second message from a caller further up would fail here.
    EXPECT_EQ(PendingErrors().size(), 1u) << DescribeErrors();
    ClearErrors();
  }
}

// The edges of the float range read as numpy reads them: what rounds to the
// largest float is that float (before, a value above 1e38 became the missing
// value), what rounds beyond it is refused; denormals stay.
TEST_F(CsvIOTest, TheEdgesOfTheFloatRangeReadAsNumpyReadsThem) {
  for (const FloatEdge& edge : kFloatEdges) {
    SCOPED_TRACE(edge.token);
    ASSERT_EQ(Load(std::string(",a,b\ns1,1,2\ns2,3, ") + edge.token + "\n"), edge.infinite ? 0u : kCsv)
        << DescribeErrors();
    if (edge.infinite) {
      EXPECT_EQ(FindError(kErrNotFinite).words, (std::vector<unsigned long long>{3})) << DescribeErrors();
      // The first data line was good, yet nothing of it may remain once a later line is refused.
      EXPECT_EQ(forest_->LastChild(root_), 0u);
    } else {
      EXPECT_EQ(BitsOf(Data(edttXVAR_DATA)->Get(1, 1)), edge.bits);
    }
    ClearErrors();
    Drop(storage_);
  }
}

TEST_F(CsvIOTest, FieldsLineEndsAndNames) {
  // In the first case "s1,1,," holds three fields, 1 and two empty ones, and "s2,,2," ends in an
  // empty third field, so both lines fill a, b and c. The literal with 0x03 is broken before "b"
  // because a hex escape swallows all hex digits that follow: "\x03b" would be the single byte
  // 0x3b.
  const LoadCase cases[] = {
      {"an empty field is missing, between commas and at the line end", ",a,b,c\ns1,1,,\ns2,,2,\r\n",
       {"a", "b", "c"}, {"s1", "s2"}, {{1, kMissing, kMissing}, {kMissing, 2, kMissing}}},
      {"empty fields beyond the columns (the writer's last comma) are allowed", ",a,b\ns1,1,2,\ns2,5,6,, ,\t\n",
       {"a", "b"}, {"s1", "s2"}, {{1, 2}, {5, 6}}},
      {"the last line without a line end", ",a,b\r\ns1,1,2\r\ns2,3,4", {"a", "b"}, {"s1", "s2"}, {{1, 2}, {3, 4}}},
      {"CR line ends", ",a,b\rs1,1,2\rs2,3,4\r", {"a", "b"}, {"s1", "s2"}, {{1, 2}, {3, 4}}},
      {"LF line ends", ",a,b\ns1,1,2\ns2,3,4\n", {"a", "b"}, {"s1", "s2"}, {{1, 2}, {3, 4}}},
      {"a number at the very end of the file", ",a\ns1,25", {"a"}, {"s1"}, {{25}}},
      {"0x03 in names stands for a comma", ",a\x03" "b\nx\x03y,7\n", {"a,b"}, {"x,y"}, {{7}}},
      {"a leading 0x01 keeps a name in X", ",\x01*x,\x01$y\ns,1,2\n", {"*x", "$y"}, {"s"}, {{1, 2}}},
      {"blanks around numbers and exponents", ",a,b,c\ns, 1.5e3 ,-2E-2, \n", {"a", "b", "c"}, {"s"},
       {{1500, -0.02f, kMissing}}},
      {"NaN and NA in any case are missing", ",a,b,c,d\ns,NaN,na, -nan ,NA\n", {"a", "b", "c", "d"}, {"s"},
       {{kMissing, kMissing, kMissing, kMissing}}},
      {"numbers up to the largest float keep their values", ",a,b\ns,3.4028235e38,-2e38\n", {"a", "b"}, {"s"},
       {{3.4028235e38f, -2e38f}}},
      {"an empty corner cell and empty sample names", ",a\n,1\n,2\n", {"a"}, {"", ""}, {{1}, {2}}},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Load(c.text), kCsv) << DescribeErrors();
    EXPECT_EQ(VarNames(edttXVAR_DATA), c.xNames);
    EXPECT_EQ(SampleNames(), c.samples);
    NVectorFloat* x = Data(edttXVAR_DATA);
    ASSERT_NE(x, nullptr);
    // Dimension 0 counts variables and dimension 1 samples. Both are checked before the rows, so
    // surplus empty fields or a stray last line cannot hide as an additional column or sample.
    ASSERT_EQ(x->GetHighMark(0), c.xNames.size());
    ASSERT_EQ(x->GetHighMark(1), c.samples.size());
    for (ULONG j = 0; j < c.samples.size(); ++j) EXPECT_EQ(Row(edttXVAR_DATA, j), c.x[j]) << j;
    // No case here has a C column, so the block must be absent and not merely empty. This includes
    // the name "*x", whose leading 0x01 stops the star from acting as a prefix.
    EXPECT_EQ(ChildOf(root_, edttCVAR_DATA), 0u);
    Drop(storage_);
  }
}

// A malformed table says what is wrong and where: the line (1 the names)
// and, for a short line, the values it holds and the columns named.
struct FailureCase {
  // Passed on as a C string, so a text in this table ends at its first NUL; a case with a NUL
  // inside needs a std::string with an explicit length.
  const char* text;
  // Tells apart failures that come from the same class, by the step that gave up; it is compared
  // as a whole string.
  const char* source;
  ULONG code;
  std::vector<unsigned long long> counts;
};

TEST_F(CsvIOTest, MalformedFilesFailWithTheirReason) {
  // Surplus values are counted up to the last field that is not empty: "s1,1,2,,x," has 1, 2, an
  // empty field and x, which makes 4 for 2 columns, and the comma at the end adds none. An empty
  // line counts as a row without a name end, even as the last line of the file.
  const FailureCase cases[] = {
      {"abc\r\n1 2 3\r\n", "Storvik CsvIO::Load (0 column names)", 10264, {}},
      {"\r\n,a\r\n", "Storvik CsvIO::Load (0 column names)", 10264, {}},
      {",a,b,c\ns1,1,2\n", "Storvik CsvIO::GetOneRow (data terminates early)", 10266, {2, 2, 3}},
      // A file that ends in a comma where a value belongs was cut after it.
      {",a,b\r\ns1,1,2\r\ns2,3,", "Storvik CsvIO::GetOneRow (data terminates early)", 10266, {3, 1, 2}},
      // Values beyond the columns (a decimal comma, a stray comma) would
      // shift every later value into another column.
      {",a,b\ns1,1,2,3,4\ns2,5,6,\n", "Storvik CsvIO::GetOneRow", 10275, {2, 4, 2}},
      {",a,b,$y\r\ns1,1,5,2,7\r\n", "Storvik CsvIO::GetOneRow", 10275, {2, 4, 3}},
      {",a,b\ns1,1,2,,x,\n", "Storvik CsvIO::GetOneRow", 10275, {2, 4, 2}},
      {",a,b,c\ns1,1,2,3\ns2\t7\n", "Storvik CsvIO::GetOneRowName (row terminates prematurely)", 10265, {3}},
      {",a,b\ns1,1,2\ns2\n", "Storvik CsvIO::GetOneRowName (row terminates prematurely)", 10265, {3}},
      {",a,b\ns1,1,2\n\ns2,3,4\n", "Storvik CsvIO::GetOneRowName (row terminates prematurely)", 10265, {3}},
      {",a,b\r\ns1,1,2\r\n\r\n", "Storvik CsvIO::GetOneRowName (row terminates prematurely)", 10265, {3}},
      {",a,b\r\n", "Storvik CsvIO::Load (format)", 10267, {}},
      {",a,b", "Storvik CsvIO::Load (format)", 10267, {}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Load(c.text), 0u);
    const ErrorSeen e = FindError(c.code);
    EXPECT_EQ(e.source, c.source) << DescribeErrors();
    EXPECT_EQ(e.strings, std::vector<std::string>{PathOf("data.csv")});
    EXPECT_EQ(e.words, c.counts);
    // Exactly one error per file, so the reason found first is not buried under follow-up
    // messages.
    EXPECT_EQ(PendingErrors().size(), 1u) << DescribeErrors();
    EXPECT_EQ(forest_->LastChild(root_), 0u);  // nothing stays below the root
    ClearErrors();
    Drop(storage_);
  }
}

// A field that is not a number is refused, naming the file, the line and the
// field; before, it read as a 0. Blanks and tabs around a number are layout.
TEST_F(CsvIOTest, AFieldThatIsNotANumberIsRefusedWithItsLine) {
  // The code defaults to "not a number"; only the rows about infinity and range name another one.
  const struct {
    const char* what;
    // A std::string, so that the case with a NUL can give its length: 16 bytes, counting the NUL
    // and the line end.
    std::string text;
    ULONG line;
    // The field as the message shows it: blanks around it are kept, as in " 2.5e400 ", and control
    // bytes appear as a backslash, x and two hex digits.
    const char* field;
    ULONG code = kErrNotANumber;
  } cases[] = {
      {"a quoted number", ",a,b\ns1,\"1\",2\n", 2, "\"1\""},
      {"a second name line", ",a,b\r\nname,a,b\r\ns1,1,2\r\n", 2, "a"},
      {"a number with a tail", ",a\ns1,12abc\n", 2, "12abc"},
      {"a word in the last field", ",a,b\ns1,1,two\n", 2, "two"},
      {"not available spelt with a slash", ",a,b\ns1,1,2\ns2,N/A,4\n", 3, "N/A"},
      {"a NUL after a number, shown escaped", std::string(",a,b\ns1,0.31\0,2\n", 16), 2, "0.31\\x00"},
      {"control bytes in a word, shown escaped", ",a\ns1,\x1b[1mx\x7f\n", 2, "\\x1b[1mx\\x7f"},
      {"an infinity", ",a,b\ns1,1,2\ns2,inf,4\n", 3, "inf", kErrNotFinite},
      {"beyond the float range", ",a,b\ns1,-1e39,2\n", 2, "-1e39", kErrNotFinite},
      {"beyond the double range, with blanks", ",a,b\ns1,1, 2.5e400 \n", 2, " 2.5e400 ", kErrNotFinite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Load(c.text), 0u);
    const ErrorSeen e = FindError(c.code);
    EXPECT_EQ(e.source, "Storvik CsvIO::GetOneRow") << DescribeErrors();
    EXPECT_EQ(e.strings, (std::vector<std::string>{PathOf("data.csv"), c.field}));
    EXPECT_EQ(e.words, (std::vector<unsigned long long>{c.line}));
    EXPECT_EQ(PendingErrors().size(), 1u) << DescribeErrors();
    EXPECT_EQ(forest_->LastChild(root_), 0u);
    ClearErrors();
    Drop(storage_);
  }
  // Numbers padded with blanks and tabs read as before; a blank field holds
  // no value, as an empty one does: the missing value (it read 0 before).
  ASSERT_EQ(Load(",a,b,c,d\ns1, 1.5 ,\t-2\t,  ,\ns2,3, 4e1,\t, \n"), kCsv) << DescribeErrors();
  // The line ends in a comma after c, so d is the empty field behind it; c holds two blanks. Both
  // come out as missing.
  EXPECT_EQ(Row(edttXVAR_DATA, 0), (std::vector<float>{1.5f, -2.0f, kMissing, kMissing}));
  EXPECT_EQ(Row(edttXVAR_DATA, 1), (std::vector<float>{3.0f, 40.0f, kMissing, kMissing}));
}

TEST_F(CsvIOTest, OnlyADataSetNodeTakesATable) {
  // The table itself is good, so the label of the node is the only thing left to refuse. Load
  // cannot be used here because it opens on a root of its own.
  WriteFile(PathOf("t.csv"), ",a\ns,1\n");
  const EXTERN_DATA_WAREHOUSE_ID root = forest_->AddChild(0, 0);
  ASSERT_TRUE(forest_->LabelData(root, edttXVAR_DATA));
  EXPECT_EQ(StorageOn(root)->Open(PathOf("t.csv").c_str(), kCsv, 0), 0u);
  EXPECT_TRUE(HasError(kErrLoad, "Storvik CsvIO::Load (DW node type)")) << DescribeErrors();
}

TEST_F(CsvIOTest, NamesAreCutTo1023Characters) {
  // The limit applies to the name as it stands in the file: 1023 characters are kept, and the "*"
  // is then removed from them, which leaves 1022 for the C name. The values 0 and 1 show that the
  // rest of a long name does not spill into further columns.
  const std::string longName(5000, 'n');
  ASSERT_EQ(Load("," + longName + ",*" + longName + "\ns,0,1\n"), kCsv) << DescribeErrors();
  EXPECT_EQ(VarNames(edttXVAR_DATA), std::vector<std::string>{longName.substr(0, 1023)});
  EXPECT_EQ(VarNames(edttCVAR_DATA), std::vector<std::string>{longName.substr(0, 1022)});  // the prefix counts
  EXPECT_EQ(Row(edttXVAR_DATA, 0), std::vector<float>{0});
  EXPECT_EQ(Row(edttCVAR_DATA, 0), std::vector<float>{1});
}

TEST_F(CsvIOTest, ManyRowsGrowTheTableToExactlyTheirCount) {
  std::string text = ",a,*b\r\n";
  // Line i reads "ri,i,-i", so every value tells its row and a row that is lost or moved while the
  // table grows shows at once.
  for (int i = 0; i < 37; ++i) text += "r" + std::to_string(i) + "," + std::to_string(i) + "," + std::to_string(-i) + "\r\n";
  ASSERT_EQ(Load(text), kCsv) << DescribeErrors();
  NVectorFloat* x = Data(edttXVAR_DATA);
  NVectorFloat* c = Data(edttCVAR_DATA);
  // The high mark must be the number of rows read, not the room reserved while growing.
  ASSERT_EQ(x->GetHighMark(1), 37u);
  ASSERT_EQ(c->GetHighMark(1), 37u);
  EXPECT_EQ(SampleNames().size(), 37u);
  EXPECT_EQ(SampleNames()[36], "r36");
  for (ULONG j = 0; j < 37; ++j) {
    EXPECT_EQ(x->Get(0, j), static_cast<float>(j));
    // For row 0 this compares 0 with -0, which == takes as equal.
    EXPECT_EQ(c->Get(0, j), -static_cast<float>(j));
  }
}

TEST_F(CsvIOTest, DetectedFromItsExtension) {
  // The extension is in capitals and the type passed to Open is 0, so the format has to come from
  // the name without regard to case.
  WriteFile(PathOf("table.CSV"), ",a\ns,1\n");
  Storage* s = NewStorage();
  EXPECT_EQ(s->Open(PathOf("table.CSV").c_str(), 0, 0), kCsv) << DescribeErrors();
}

// ---- save -----------------------------------------------------------------------------

TEST_F(CsvIOTest, ASmallTableSavesToTheExpectedText) {
  // Variable counts in the order X, C, Y. The names and the block number b passed to the value
  // function follow the same order.
  const ULONG counts[3] = {2, 1, 1};
  const std::vector<std::string> names[3] = {{"w,1", "*w2"}, {"grade"}, {"protein"}};
  // Encodes block, variable and sample in the number: the second X value of sample 1 is 0.5 + 0 +
  // 1 + 10 = 11.5. The second X value of sample 0 is the missing one.
  auto value = [](int b, ULONG i, ULONG j) { return b == 0 && i == 1 && j == 0 ? kMissing : 0.5f + b + i + 10 * j; };
  const EXTERN_DATA_WAREHOUSE_ID root = MakeTable(counts, 2, value, names, {"s 1", "s,2"});
  // A comma inside a name is written as 0x03, an X name that starts with "*" gets a 0x01 in front,
  // and a missing value becomes an empty field. Data lines end in a comma, the name line does not.
  EXPECT_EQ(SaveText(root, "small.csv"),
            ",w\x03" "1,\x01*w2,*grade,$protein\r\n"
            "s 1,5.000000e-01,,1.500000e+00,2.500000e+00,\r\n"
            "s\x03" "2,1.050000e+01,1.150000e+01,1.150000e+01,1.250000e+01,\r\n");
}

TEST_F(CsvIOTest, ATableWithCommasInNamesAndMissingValuesLoadsBackEqual) {
  const ULONG counts[3] = {5, 2, 3};
  const std::vector<std::string> names[3] = {
      {"1,100 nm", "1,200 nm", "$dollar", "plain", "*star"}, {"grade, A", "site"}, {"moisture", "protein, %", "fat"}};
  const std::vector<std::string> rows = {"wheat, 01", "wheat 02", "", "wheat,04"};
  // Values of all magnitudes, and a missing value in every block (the last
  // of the Y block, where an empty field before the line end is still a
  // missing value because every value is followed by a comma).
  auto value = [](int b, ULONG i, ULONG j) {
    if ((b == 0 && i == 3 && j == 1) || (b == 1 && i == 0 && j == 2) || (b == 2 && i == 2 && j == 3)) return kMissing;
    // Signs alternate with the variable and no value is zero, since j + 0.123456789 is always
    // positive. For block 0, variable 1, sample 0 this gives -7.3 * 0.123456789 * 0.001, about
    // -0.000901.
    return static_cast<float>((b + 1) * std::pow(-7.3, static_cast<double>(i)) * (j + 0.123456789) * 1e-3);
  };
  const EXTERN_DATA_WAREHOUSE_ID root = MakeTable(counts, 4, value, names, rows);
  ASSERT_FALSE(SaveText(root, "round.csv").empty()) << DescribeErrors();
  // Loads the saved bytes under a second file name, so the comparison below covers writer and
  // reader together.
  ASSERT_EQ(Load(ReadFile(PathOf("round.csv")), "again.csv"), kCsv) << DescribeErrors();
  // In the same order as counts and names, so b picks matching entries from all three.
  static const LONG kLabels[3] = {edttXVAR_DATA, edttCVAR_DATA, edttYVAR_DATA};
  for (int b = 0; b < 3; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(VarNames(kLabels[b]), names[b]);
    NVectorFloat* a = Data(kLabels[b]);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->GetHighMark(0), counts[b]);
    ASSERT_EQ(a->GetHighMark(1), 4u);
    for (ULONG j = 0; j < 4; ++j) {
      for (ULONG i = 0; i < counts[b]; ++i) {
        // Works the number out afresh from the formula, so the reference never passed through the
        // file.
        const float expected = value(b, i, j);
        if (expected == kMissing) {
          EXPECT_EQ(a->Get(i, j), kMissing) << i << "," << j;
        } else {
          // "%e" keeps seven significant digits.
          EXPECT_NEAR(a->Get(i, j), expected, std::fabs(expected) * 5e-7) << i << "," << j;
        }
      }
    }
  }
  EXPECT_EQ(SampleNames(), rows);
}

TEST_F(CsvIOTest, WithoutNameListsNoNameLineIsWritten) {
  // Only X has columns, and there are neither variable nor sample names. The line still begins
  // with a comma, because that comma closes the empty sample name.
  const ULONG counts[3] = {2, 0, 0};
  const std::vector<std::string> names[3];
  const EXTERN_DATA_WAREHOUSE_ID root = MakeTable(counts, 1, [](int, ULONG i, ULONG) { return i + 1.0f; }, names, {});
  EXPECT_EQ(SaveText(root, "bare.csv"), ",1.000000e+00,2.000000e+00,\r\n");
}

TEST_F(CsvIOTest, ABlockWithoutNamesKeepsItsPrefixes) {
  const ULONG counts[3] = {1, 1, 1};
  // Only X has names. The name line must still hold a bare "*" and "$", as these prefixes are all
  // that sends the second and third column back to C and Y on loading.
  const std::vector<std::string> names[3] = {{"x"}, {}, {}};
  const EXTERN_DATA_WAREHOUSE_ID root = MakeTable(counts, 1, [](int b, ULONG, ULONG) { return b + 1.0f; }, names, {"s"});
  const std::string text = SaveText(root, "prefix.csv");
  EXPECT_EQ(text, ",x,*,$\r\ns,1.000000e+00,2.000000e+00,3.000000e+00,\r\n");
  ASSERT_EQ(Load(text, "prefix2.csv"), kCsv) << DescribeErrors();
  EXPECT_EQ(Row(edttCVAR_DATA, 0), std::vector<float>{2});
  EXPECT_EQ(Row(edttYVAR_DATA, 0), std::vector<float>{3});
}

TEST_F(CsvIOTest, TablesThatDoNotAgreeAreNotSaved) {
  // Each case breaks one count and leaves the others at 2, so the error source shows which check
  // stopped the save.
  struct Case {
    const char* what;
    ULONG ySamples;
    size_t xNames;
    size_t rowNames;
    const char* source;
  } cases[] = {
      {"Y with another sample count", 3, 2, 2, "Storvik CsvIO::Save (Y data row count)"},
      {"X names of another count", 2, 3, 2, "Storvik CsvIO::Save (X names count)"},
      {"sample names of another count", 2, 2, 1, "Storvik CsvIO::Save (Row names count)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EXTERN_DATA_WAREHOUSE_ID root = forest_->AddChild(0, 0);
    forest_->LabelData(root, edttDATASET);
    // Two dimensions, two variables by two samples; the counts in the cases are measured against
    // this array. The returned node is needed because the X names go below it.
    const EXTERN_DATA_WAREHOUSE_ID x = PutChild(root, edttXVAR_DATA, new NVectorFloat(2, 2, 2));
    PutChild(x, edttVAR_NAMES, TextList(std::vector<std::string>(c.xNames, "n")));
    PutChild(root, edttYVAR_DATA, new NVectorFloat(2, 1, c.ySamples));
    PutChild(root, edttSAMP_NAMES, TextList(std::vector<std::string>(c.rowNames, "s")));
    // A new file name for each case, so no text from an earlier one can be read back by mistake.
    EXPECT_EQ(SaveText(root, "bad" + std::to_string(++n) + ".csv"), "");
    EXPECT_TRUE(HasError(kErrSave, c.source)) << DescribeErrors();
    ClearErrors();
  }
  // A root without any block: there is nothing to take the table's size from, and the save fails
  // on the dimensions of the whole set.
  const EXTERN_DATA_WAREHOUSE_ID empty = forest_->AddChild(0, 0);
  EXPECT_EQ(SaveText(empty, "empty.csv"), "");
  EXPECT_TRUE(HasError(kErrSave, "Storvik CsvIO::Save (dataset dimensionality)")) << DescribeErrors();
  ClearErrors();
  const EXTERN_DATA_WAREHOUSE_ID flat = forest_->AddChild(0, 0);
  // An array of one dimension with four values cannot tell variables from samples, so the save is
  // refused before any text comes out.
  PutChild(flat, edttXVAR_DATA, new NVectorFloat(1, 4));
  EXPECT_EQ(SaveText(flat, "flat.csv"), "");
  EXPECT_TRUE(HasError(kErrSave, "Storvik CsvIO::Save (X data dimensionality)")) << DescribeErrors();
}

// ---- a table written by another program --------------------------------------------

std::string TestData(const std::string& name) {
  // Without the environment variable the path is relative, and the test finds its file only when
  // it runs from the directory that holds tests/data.
  const char* data = std::getenv("VELMARIN_TESTDATA");
  return std::string(data != nullptr ? data : "tests/data") + "/warehouse/csv/" + name;
}

TEST_F(CsvIOTest, ATableWrittenByPythonsCsvModuleLoadsWithItsValues) {
  const std::string text = ReadFile(TestData("fermentation.csv"));
  ASSERT_FALSE(text.empty());
  ASSERT_EQ(Load(text, "fermentation.csv"), kCsv) << DescribeErrors();
  EXPECT_EQ(VarNames(edttXVAR_DATA), std::vector<std::string>(kCsvXNames, kCsvXNames + kCsvXCount));
  EXPECT_EQ(VarNames(edttCVAR_DATA), std::vector<std::string>{"phase"});
  EXPECT_EQ(VarNames(edttYVAR_DATA), std::vector<std::string>{"yield"});
  EXPECT_EQ(SampleNames(), std::vector<std::string>(kCsvSampleNames, kCsvSampleNames + kCsvSamples));
  NVectorFloat* x = Data(edttXVAR_DATA);
  NVectorFloat* c = Data(edttCVAR_DATA);
  NVectorFloat* y = Data(edttYVAR_DATA);
  // All three pointers are checked before the loops, which use them without further tests.
  ASSERT_TRUE(x != nullptr && c != nullptr && y != nullptr);
  ASSERT_EQ(x->GetHighMark(0), kCsvXCount);
  ASSERT_EQ(x->GetHighMark(1), kCsvSamples);
  for (ULONG j = 0; j < kCsvSamples; ++j) {
    // The expected X values are stored row by row, so sample j starts at j * kCsvXCount. They are
    // narrowed to float first and can then be compared exactly.
    for (ULONG i = 0; i < kCsvXCount; ++i) EXPECT_EQ(x->Get(i, j), static_cast<float>(kCsvX[j * kCsvXCount + i]));
    EXPECT_EQ(c->Get(0, j), static_cast<float>(kCsvC[j]));
    EXPECT_EQ(y->Get(0, j), static_cast<float>(kCsvY[j]));
  }
}

}  // namespace
