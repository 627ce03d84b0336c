// GWav and HPWav files: the edge cases of their headers and counts, and
// damaged or cut files, each refused with its error before anything beyond
// the file is read or allocated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/NVector.h"
#include "tests/warehouse/spectra/SpectrumTest.h"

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
  ASSERT_EQ(Load(GWav("1 DF1A", {"802 400", "804 2500", "806 2"}, Lines(1100)), "count.asc", kGWav), kGWav)
      << DescribeErrors();
  ASSERT_EQ(X()->GetHighMark(0), 1051u);
  EXPECT_EQ(ValueOf(Axis(), 0), 400.0);
  EXPECT_EQ(ValueOf(Axis(), 1050), 2500.0);
  EXPECT_EQ(ValueOf(X(), 1050, 0), 1051.0);
}

TEST_F(GWavHPWavIOTest, GWavCountedPointsAreBoundedByTheDataPresent) {
  ASSERT_EQ(Load(GWav("1 WS1A", {"802 0", "804 1e9", "806 1e-3"}, Lines(10)), "bound.asc", kGWav), kGWav)
      << DescribeErrors();
  EXPECT_EQ(X()->GetHighMark(0), 10u);
  std::string binary = GWav("1 DF1B", {"802 0", "804 1e9"}, "");
  if (binary.size() % 2 != 0) binary += '\0';
  binary += std::string(4 * 6, '\0');
  ASSERT_EQ(Load(binary, "bound.xed", kGWav), kGWav) << DescribeErrors();
  EXPECT_EQ(X()->GetHighMark(0), 6u);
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
  const char* eof = "Storvik GWavIO::ProcessData {unexpected EOF}";
  const char* points = "Storvik GWavIO::ParseHeader {number of points}";
  std::string binary = GWav("1 DF4B", {"812 3"}, "");
  if (binary.size() % 2 != 0) binary += '\0';
  binary += std::string(10 * 3 - 1, '\0');
  ExpectRefused(
      {
          {"no 1 on line 1", GWav("CLASS-PA DF3A", {"812 1"}, Lines(1)), bufferError},
          {"line 1 without its end", "1 DF1A", bufferError},
          {"unknown variant", GWav("1 DF2A", {"812 1"}, Lines(1)), "Storvik GWavIO::DetermineFileType {unrecognized format}"},
          {"no end of header", "1 DF1A\r\n802 1\r\n804 2\r\n", "Storvik GWavIO::ParseHeader {End of Header missing}"},
          {"negative number of points", GWav("1 DF1A", {"812 -4"}, Lines(4)), points},
          {"negative step", GWav("1 DF1A", {"802 400", "804 500", "806 -1"}, Lines(4)), points},
          {"first x not a number", GWav("1 DF1A", {"802 nan", "804 500"}, Lines(4)), points},
          {"a value that is no number", GWav("1 DF1A", {"812 3"}, "1\r\nabc\r\n3\r\n"), dataForm},
          {"more points than lines", GWav("1 WS1A", {"812 5"}, Lines(4)), dataForm},
          {"the largest number of points", GWav("1 DF1A", {"812 2147483647"}, Lines(4)), dataForm},
          {"no data at all", GWav("1 DF1A", {}, ""), dataForm},
          {"more rows than lines", GWav("1 DF4A", {"812 5"}, Lines(3)), eof},
          {"binary values cut", binary, eof},
          {"binary largest count", GWav("1 DF1B", {"812 2147483647"}, std::string(64, '\0')), eof},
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
  const std::string text = kHeader + "5,\"Y\",1\r\n10,4\r\n1,2,3,4\r\n" + "1,2,3,4\r\n5,6,7,8\r\n9,10,11,12\r\n";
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
  auto numbered = [](int n) { return "Storvik HPWavIO::LoadDataSet (" + std::to_string(n) + ")"; };
  const std::string n2 = numbered(2), n3 = numbered(3), n4 = numbered(4), n5 = numbered(5), n6 = numbered(6),
                    n7 = numbered(7), n8 = numbered(8), n9 = numbered(9), n10 = numbered(10), n11 = numbered(11);
  const std::string fields = kHeader + "5,\"Y\",";
  ExpectRefused(
      {
          {"two commas", "1,\"a\",\"b\"\r\n", "Storvik HPWavIO::VerifyFileType (delimiter count)"},
          {"five quotes", "1,\"a\",\"b,\"c\"\r\n", "Storvik HPWavIO::VerifyFileType (string parse)"},
          {"indicator 2", "2,\"a\",\"b\",\"c\"\r\n", "Storvik HPWavIO::VerifyFileType (file type indicator)"},
          {"no header step", kLine1, n2.c_str()},
          {"no Y value", kHeader, n3.c_str()},
          {"no Y name", kHeader + "5,", n4.c_str()},
          {"no mode", kHeader + "5,\"Y\",", n5.c_str()},
          {"mode 2", fields + "2\r\n3,0\r\n", n6.c_str()},
          {"no number of values", fields + "0\r\n", n7.c_str()},
          {"no number of axis points", fields + "0\r\n3,", n8.c_str()},
          {"no first x", fields + "0\r\n3,0\r\n", n9.c_str()},
          {"no last x", fields + "0\r\n3,0\r\n100,", n10.c_str()},
          {"mode -1", fields + "-1\r\n3,0\r\n100,104\r\n1,2,3\r\n", n11.c_str()},
          {"negative number of values", fields + "0\r\n-3,0\r\n100,104\r\n1,2,3\r\n", n7.c_str()},
          {"negative number of axis points", fields + "1\r\n3,-1\r\n1\r\n1,2,3\r\n", n8.c_str()},
          {"no axis points in mode 1", fields + "1\r\n3,0\r\n1,2,3\r\n", n8.c_str()},
          {"fewer values than axis points", fields + "1\r\n3,4\r\n1,2,3,4\r\n1,2,3\r\n", n7.c_str()},
          {"no values in mode 0", fields + "0\r\n0,0\r\n100,104\r\n", n7.c_str()},
          {"more values than the file holds", fields + "0\r\n2000000000,0\r\n100,104\r\n1,2\r\n", n7.c_str()},
          {"more axis points than the file holds", fields + "1\r\n2000000000,1000000000\r\n1,2\r\n", n8.c_str()},
          {"more spectra than the file holds", fields + "1\r\n2000000000,2\r\n1,2\r\n1,2\r\n", n7.c_str()},
      },
      kHPWav, "damaged.wav");
}

TEST_F(GWavHPWavIOTest, EveryCutOfAnHPWavFileFailsOrLoadsWhatIsThere) {
  for (const char* name : {"hp_mode0.wav", "hp_mode0_lines.wav", "hp_mode1.wav"}) {
    ExpectCutsHandled(Fixture("spectra", name), name, kHPWav, true);
  }
}

}  // namespace
