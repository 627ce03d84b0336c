// GWav and HPWav files: the edge cases of their headers and counts, and
// damaged or cut files, each refused with its error before anything beyond
// the file is read or allocated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/NVector.h"
#include "tests/warehouse/spectra/SpectrumTest.h"
#include "tests/warehouse/support/Damage.h"

using namespace spectest;
using namespace whtest;

namespace {

constexpr ULONG kGWav = 16;
constexpr ULONG kHPWav = 10;
class GWavHPWavIOTest : public SpectrumTest {
 protected:
  std::vector<double> Column(NArray* a, ULONG sample) {
    std::vector<double> out;
    for (ULONG i = 0; a != nullptr && i < a->GetHighMark(0); ++i) out.push_back(ValueOf(a, i, sample));
    return out;
  }
  std::vector<double> AxisValues() {
    std::vector<double> out;
    for (ULONG i = 0; Axis() != nullptr && i < Axis()->GetHighMark(0); ++i) out.push_back(ValueOf(Axis(), i));
    return out;
  }
};

// A GWav text file: line 1, header lines (CR LF each, 9999 added) and data
// after the passed-over line.
std::string GWav(const std::string& line1, const std::vector<std::string>& header, const std::string& data) {
  std::string text = line1 + "\r\n";
  for (const std::string& h : header) text += h + "\r\n";
  return text + "9999\r\nskipped\r\n" + data;
}

std::string Lines(int count, double first = 1.0) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::to_string(first + i) + "\r\n";
  return text;
}

// ---- GWav ---------------------------------------------------------------------------------

TEST_F(GWavHPWavIOTest, GWavCountsThePointsFromTheAxis) {
  ASSERT_EQ(Load(GWav("1 DF1A", {"802 400", "804 2500", "806 2"}, Lines(1051)), "count.asc", kGWav), kGWav)
      << DescribeErrors();
  ASSERT_EQ(X()->GetHighMark(0), 1051u);
  EXPECT_EQ(ValueOf(Axis(), 0), 400.0);
  EXPECT_EQ(ValueOf(Axis(), 1050), 2500.0);
  EXPECT_EQ(ValueOf(X(), 1050, 0), 1051.0);
}

TEST_F(GWavHPWavIOTest, GWavDataOfAnotherCountThanTheHeadersAreRefused) {
  // The count from the axis once bounded what was loaded by the values
  // present: a line lost put every later value on the wrong abscissa.
  std::string binary = GWav("1 DF1B", {"802 0", "804 1e9"}, "");
  if (binary.size() % 2 != 0) binary += '\0';
  binary += std::string(4 * 6, '\0');
  ExpectRefused(
      {
          {"fewer lines than the axis counts", GWav("1 WS1A", {"802 0", "804 1e9", "806 1e-3"}, Lines(10)),
           "Storvik GWavIO::ProcessData", 10286},
          {"more lines than the axis counts", GWav("1 DF1A", {"802 400", "804 410", "806 2"}, Lines(7)),
           "Storvik GWavIO::ProcessData", 10286},
          {"more lines than 812 gives", GWav("1 DF1A", {"812 3"}, Lines(4)), "Storvik GWavIO::ProcessData", 10286},
          {"fewer binary values than the axis counts", binary, "Storvik GWavIO::ProcessData", 10286},
      },
      kGWav, "count.asc");
  std::vector<ErrorSeen> errors;
  EXPECT_EQ(Load(GWav("1 DF1A", {"802 400", "804 410", "806 2"}, Lines(7)), "count.asc", kGWav), 0u);
  errors = PendingErrors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front().words, (std::vector<unsigned long long>{7, 6}));  // 7 values, 6 counted
}

TEST_F(GWavHPWavIOTest, GWavDataLinesAreReadAsLines) {
  ExpectRefused(
      {
          {"two values on a line", GWav("1 DF1A", {"812 3"}, "1\r\n2 2.5\r\n3\r\n"),
           "Storvik GWavIO::GetAsciiData {unrecognized data form}", 10287},
          {"a row of three fields", GWav("1 DF4A", {"812 3"}, "a b first 10\r\nc,d,-20\r\n"),
           "Storvik GWavIO::GetAsciiData {unrecognized data form}", 10287},
          {"a row whose value is no whole number", GWav("1 DF4A", {"812 2"}, "a b first 1.5\r\n"),
           "Storvik GWavIO::GetAsciiData {unrecognized data form}", 10260},
          {"a last line without its line end", GWav("1 DF1A", {"812 2"}, "1\r\n2.2"), "Storvik GWavIO::ProcessData",
           10288},
      },
      kGWav, "lines.asc");
  // Blank lines after the last value are none.
  ASSERT_EQ(Load(GWav("1 DF1A", {"812 2"}, "1\r\n2\r\n\r\n  \r\n"), "blank.asc", kGWav), kGWav) << DescribeErrors();
  EXPECT_EQ(Column(X(), 0), (std::vector<double>{1, 2}));
}

TEST_F(GWavHPWavIOTest, GWavStepOfZeroOrNoneIsOne) {
  for (const char* step : {"806 0", "806 nan", "430 no step here"}) {
    SCOPED_TRACE(step);
    ASSERT_EQ(Load(GWav("1 DF1A", {"802 5", "804 7", step}, Lines(3)), "step.asc", kGWav), kGWav) << DescribeErrors();
    EXPECT_EQ(AxisValues(), (std::vector<double>{5, 6, 7}));
  }
}

TEST_F(GWavHPWavIOTest, GWavDf3aHasAnAxisOfZeros) {
  ASSERT_EQ(Load(GWav("1 DF3A", {"802 5", "804 7", "812 3"}, Lines(3)), "zeros.asc", kGWav), kGWav)
      << DescribeErrors();
  EXPECT_EQ(AxisValues(), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(Column(X(), 0), (std::vector<double>{1, 2, 3}));
}

TEST_F(GWavHPWavIOTest, GWavDf4aRowsStartAtOne) {
  ASSERT_EQ(Load(GWav("1 DF4A", {"812 3"}, "a b first 10\r\nc,d,second,-20\r\n"), "rows.asc", kGWav), kGWav)
      << DescribeErrors();
  EXPECT_EQ(Column(X(), 0), (std::vector<double>{0, 10, -20}));
  EXPECT_EQ(AxisNames(), (std::vector<std::string>{"", "first", "second"}));
}

TEST_F(GWavHPWavIOTest, DamagedGWavFilesAreRefused) {
  const char* bufferError = "Storvik GWavIO::DetermineFileType {I/O buffer error}";
  const char* dataForm = "Storvik GWavIO::GetAsciiData {unrecognized data form}";
  const char* count = "Storvik GWavIO::ProcessData";
  const char* points = "Storvik GWavIO::ParseHeader {number of points}";
  std::string binary = GWav("1 DF4B", {"812 3"}, "");
  if (binary.size() % 2 != 0) binary += '\0';
  binary += std::string(10 * 3 - 1, '\0');
  ExpectRefused(
      {
          {"no 1 on line 1", GWav("CLASS-PA DF3A", {"812 1"}, Lines(1)), bufferError},
          {"line 1 without its end", "1 DF1A", bufferError},
          {"unknown variant", GWav("1 DF2A", {"812 1"}, Lines(1)), "Storvik GWavIO::DetermineFileType {unrecognized format}"},
          {"no end of header", "1 DF1A\r\n802 1\r\n804 2\r\n", "Storvik GWavIO::ParseHeader {End of Header missing}",
           10255},
          {"negative number of points", GWav("1 DF1A", {"812 -4"}, Lines(4)), points},
          {"negative step", GWav("1 DF1A", {"802 400", "804 500", "806 -1"}, Lines(4)), points},
          {"first x not a number", GWav("1 DF1A", {"802 nan", "804 500"}, Lines(4)), points},
          {"a value that is no number", GWav("1 DF1A", {"812 3"}, "1\r\nabc\r\n3\r\n"), dataForm, 10260},
          {"more points than lines", GWav("1 WS1A", {"812 5"}, Lines(4)), count, 10286},
          {"the largest number of points", GWav("1 DF1A", {"812 2147483647"}, Lines(4)), count, 10286},
          {"no data at all", GWav("1 DF1A", {}, ""), count, 10286},
          {"more rows than lines", GWav("1 DF4A", {"812 5"}, Lines(3)), count, 10286},
          {"binary values cut", binary, count, 10255},
          {"binary largest count", GWav("1 DF1B", {"812 2147483647"}, std::string(64, '\0')), count, 10255},
      },
      kGWav, "damaged.asc");
}

TEST_F(GWavHPWavIOTest, EveryCutOfAGWavFileFailsOrLoadsWhatIsThere) {
  for (const char* name : {"gw_df1a.asc", "gw_df4a.asc", "gw_df4b.xed", "gw_ws1b.xed"}) {
    ExpectCutsHandled(Fixture("spectra", name), name, kGWav, true);
  }
}

// ---- HPWav --------------------------------------------------------------------------------

const std::string kLine1 = "1,\"a\",\"b\",\"c\"\r\n";
const std::string kHeader = kLine1 + "2,\"x\"\r\ntitles\r\n";

TEST_F(GWavHPWavIOTest, HPWavModeOneIgnoresTheRemainder) {
  const std::string text = kHeader + "5,\"Y\",1\r\n10,4\r\n1,2,3,4\r\n" + "1,2,3,4\r\n5,6,7,8\r\n9,10\r\n";
  ASSERT_EQ(Load(text, "remainder.wav", kHPWav), kHPWav) << DescribeErrors();
  ASSERT_EQ(X()->GetHighMark(1), 2u);
  EXPECT_EQ(Column(X(), 1), (std::vector<double>{5, 6, 7, 8}));
  EXPECT_EQ(SampleNames(), (std::vector<std::string>{"remainder001", "remainder002"}));
  EXPECT_EQ(Column(Y(), 1), std::vector<double>{5});
}

TEST_F(GWavHPWavIOTest, HPWavSinglePointKeepsAStepOfZero) {
  ASSERT_EQ(Load(kLine1 + "0\r\ntitles\r\n5,\"\",0\r\n1,0\r\n100,200\r\n42\r\n", "one.wav", kHPWav), kHPWav)
      << DescribeErrors();
  EXPECT_EQ(AxisValues(), std::vector<double>{100});
  EXPECT_EQ(Column(X(), 0), std::vector<double>{42});
}

TEST_F(GWavHPWavIOTest, DamagedHPWavFilesAreRefused) {
  // A header field that is missing or holds no number the file agrees with
  // is named with its line and what it holds (10289); once only the
  // numbered source said which.
  auto numbered = [](int n) { return "Storvik HPWavIO::LoadDataSet (" + std::to_string(n) + ")"; };
  const std::string n2 = numbered(2), n3 = numbered(3), n4 = numbered(4), n5 = numbered(5), n6 = numbered(6),
                    n7 = numbered(7), n8 = numbered(8), n9 = numbered(9), n10 = numbered(10), n11 = numbered(11);
  const std::string fields = kHeader + "5,\"Y\",";
  ExpectRefused(
      {
          {"two commas", "1,\"a\",\"b\"\r\n", "Storvik HPWavIO::VerifyFileType (delimiter count)"},
          {"five quotes", "1,\"a\",\"b,\"c\"\r\n", "Storvik HPWavIO::VerifyFileType (string parse)"},
          {"indicator 2", "2,\"a\",\"b\",\"c\"\r\n", "Storvik HPWavIO::VerifyFileType (file type indicator)"},
          {"no header step", kLine1, n2.c_str(), 10289},
          {"no Y value", kHeader, n3.c_str(), 10289},
          {"no Y name", kHeader + "5,", n4.c_str()},
          {"no mode", kHeader + "5,\"Y\",", n5.c_str(), 10289},
          {"mode 2", fields + "2\r\n3,0\r\n", n6.c_str(), 10289},
          {"no number of values", fields + "0\r\n", n7.c_str(), 10289},
          {"no number of axis points", fields + "0\r\n3,", n8.c_str(), 10289},
          {"no first x", fields + "0\r\n3,0\r\n", n9.c_str(), 10289},
          {"no last x", fields + "0\r\n3,0\r\n100,", n10.c_str(), 10289},
          {"mode -1", fields + "-1\r\n3,0\r\n100,104\r\n1,2,3\r\n", n11.c_str(), 10289},
          {"negative number of values", fields + "0\r\n-3,0\r\n100,104\r\n1,2,3\r\n", n7.c_str(), 10289},
          {"negative number of axis points", fields + "1\r\n3,-1\r\n1\r\n1,2,3\r\n", n8.c_str(), 10289},
          {"no axis points in mode 1", fields + "1\r\n3,0\r\n1,2,3\r\n", n8.c_str(), 10289},
          {"fewer values than axis points", fields + "1\r\n3,4\r\n1,2,3,4\r\n1,2,3\r\n", n7.c_str(), 10289},
          {"no values in mode 0", fields + "0\r\n0,0\r\n100,104\r\n", n7.c_str(), 10289},
          {"more values than the file holds", fields + "0\r\n2000000000,0\r\n100,104\r\n1,2\r\n", n7.c_str(), 10289},
          {"more axis points than the file holds", fields + "1\r\n2000000000,1000000000\r\n1,2\r\n", n8.c_str(), 10289},
          {"more spectra than the file holds", fields + "1\r\n2000000000,2\r\n1,2\r\n1,2\r\n", n7.c_str(), 10289},
      },
      kHPWav, "damaged.wav");
}

TEST_F(GWavHPWavIOTest, AnHPWavHeaderFieldIsNamedWithItsLineAndText) {
  EXPECT_EQ(Load(kHeader + "5,\"Y\",0\r\n3,0\r\n100,104\r\n", "named.wav", kHPWav), 0u);  // no values
  EXPECT_EQ(Load(kHeader + "5,\"Y\",0\r\nmany,0\r\n100,104\r\n1,2,3\r\n", "named.wav", kHPWav), 0u);
  const std::vector<ErrorSeen> errors = PendingErrors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front().code, 10289u) << DescribeErrors();
  EXPECT_EQ(errors.front().strings, (std::vector<std::string>{PathOf("named.wav"), "many"}));
  EXPECT_EQ(errors.front().words, std::vector<unsigned long long>{5});
}

TEST_F(GWavHPWavIOTest, HPWavLinesAreReadAsLines) {
  const std::string mode1 = kHeader + "5,\"Y\",1\r\n8,4\r\n1,2,3,4\r\n";
  const std::string mode0 = kHeader + "5,\"Y\",0\r\n3,0\r\n100,104\r\n";
  const char* source = "Storvik HPWavIO::LoadDataSet";
  ExpectRefused(
      {
          // Each would once have read on into the next line.
          {"a spectrum a value short", mode1 + "1,2,3\r\n5,6,7,8\r\n", source, 10287},
          {"a spectrum a value too many", mode1 + "1,2,3,4,5\r\n5,6,7,8\r\n", source, 10287},
          {"an axis a value short", kHeader + "5,\"Y\",1\r\n8,4\r\n1,2,3\r\n1,2,3,4\r\n5,6,7,8\r\n", source, 10287},
          {"a spectrum lost", mode1 + "1,2,3,4\r\n", source, 10286},
          {"a spectrum doubled", mode1 + "1,2,3,4\r\n1,2,3,4\r\n5,6,7,8\r\n", source, 10286},
          {"no remainder line", kHeader + "5,\"Y\",1\r\n9,4\r\n1,2,3,4\r\n1,2,3,4\r\n5,6,7,8\r\n", source, 10286},
          {"values a value short", mode0 + "1,2\r\n", source, 10286},
          {"values a value too many", mode0 + "1,2,3,4\r\n", source, 10286},
          {"a value a line, two on one", mode0 + "1\r\n2,3\r\n", source, 10287},
          {"a value a line, one lost", mode0 + "1\r\n2\r\n", source, 10286},
          {"a value a line, one doubled", mode0 + "1\r\n2\r\n2\r\n3\r\n", source, 10286},
          {"a last line without its line end", mode0 + "1,2,3", source, 10288},
          {"line 1 without its line end", "1,\"a\",\"b\",\"c\"", "Storvik HPWavIO::VerifyFileType", 10255},
      },
      kHPWav, "lines.wav");
  // An empty field is the missing value; empty fields after a line's values
  // (a trailing comma) are none.
  ASSERT_EQ(Load(mode1 + "1,,3,4,\r\n5,6,7,8,,\r\n", "empty.wav", kHPWav), kHPWav) << DescribeErrors();
  EXPECT_EQ(Column(X(), 0), (std::vector<double>{1, static_cast<double>(1e38f), 3, 4}));
  EXPECT_EQ(Column(X(), 1), (std::vector<double>{5, 6, 7, 8}));
}

// Every fixture of both formats, damaged: cut, and for the text layouts
// a data line lost, doubled, a value taken out and one added.
TEST_F(GWavHPWavIOTest, EveryDamageOfEveryFixtureIsRefusedOrLoadsOnlyWhatTheFileHolds) {
  struct FixtureCase {
    const char* name;
    ULONG type;
    TextDamage damage;
  };
  const FixtureCase fixtures[] = {
      {"gw_df1a.asc", kGWav, TextDamage::Whitespace()}, {"gw_df3a.asc", kGWav, TextDamage::Whitespace()},
      {"gw_df4a.asc", kGWav, TextDamage::Whitespace()}, {"gw_ws1a.asc", kGWav, TextDamage::Whitespace()},
      {"gw_df1b.xed", kGWav, TextDamage{}},             {"gw_df3b.xed", kGWav, TextDamage{}},
      {"gw_df4b.xed", kGWav, TextDamage{}},             {"gw_ws1b.xed", kGWav, TextDamage{}},
      {"hp_mode0.wav", kHPWav, TextDamage::Comma()},    {"hp_mode0_lines.wav", kHPWav, TextDamage::Comma()},
      {"hp_mode1.wav", kHPWav, TextDamage::Comma()},
  };
  size_t loaded = 0;
  for (const FixtureCase& f : fixtures) {
    SCOPED_TRACE(f.name);
    const std::string bytes = Fixture("spectra", f.name);
    ASSERT_EQ(Load(bytes, f.name, f.type), f.type) << DescribeErrors();
    const TableSnapshot intact = Snapshot(forest_, root_);
    for (const DamagedCopy& copy : DamagedCopies(bytes, f.damage)) {
      const bool ok = Load(copy.bytes, f.name, f.type) == f.type;
      EXPECT_EQ(CheckDamagedLoad(ok, intact, Snapshot(forest_, root_), f.name), "") << copy.what;
      if (ok) ++loaded;
      ClearErrors();
    }
  }
  EXPECT_GT(loaded, 0u);  // a byte short loses only the last line end of a text
}

TEST_F(GWavHPWavIOTest, EveryCutOfAnHPWavFileFailsOrLoadsWhatIsThere) {
  for (const char* name : {"hp_mode0.wav", "hp_mode0_lines.wav", "hp_mode1.wav"}) {
    ExpectCutsHandled(Fixture("spectra", name), name, kHPWav, true);
  }
}

}  // namespace
