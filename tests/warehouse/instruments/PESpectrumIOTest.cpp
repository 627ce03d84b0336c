// PE spectrum files: the real PEPE files against an independent reader,
// generated PEPE and old-layout files, the "Common Files" key, and damaged
// or cut files refused before anything beyond the file is read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/NVector.h"
#include "platwin/win32.h"
#include "tests/warehouse/spectra/SpectrumTest.h"
#include "warehouse/formats/PESpectrumIO.h"

using namespace spectest;
using namespace whtest;

namespace {

#include "tests/warehouse/instruments/fixtures/instruments_expected.inc"

// The format type handed to Load, which returns the same number when the file was read and 0 when
// it was refused.
constexpr ULONG kPE = 12;
constexpr ULONG kLoadFailed = 10240;
constexpr char kFolder[] = "instruments";
constexpr char kParseData[] = "Storvik PESpectrumIO::ParseData";
// A file that ends before its records do (its text header cut short).
constexpr ULONG kTruncated = 10255;

// Sets the "Common Files" key for the time of a test.
class CommonFiles {
 public:
  // The key has to be set before Load runs, so the tests create this object first and hold it in a
  // named variable. An unnamed temporary would take the key away again at the end of its own
  // statement.
  explicit CommonFiles(const std::string& value) {
    WritePrivateProfileStringA("Velmarin Locations", "Common Files", value.c_str(), "Velmarin.ini");
  }
  // A null value makes the Windows call delete the key, so a later test does not find the folder
  // of this one.
  ~CommonFiles() { WritePrivateProfileStringA("Velmarin Locations", "Common Files", nullptr, "Velmarin.ini"); }
};

class PESpectrumIOTest : public SpectrumTest {
 protected:
  // A failing ASSERT leaves only this helper, not the test that called it. Ordinates must match
  // exactly, while the axis, computed here as first + step * i, may differ by the few last-place
  // units that ASSERT_DOUBLE_EQ allows.
  void ExpectSpectrum(const double* values, ULONG n, double first, double step) {
    NArray* x = X();
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(x->GetType(), static_cast<ULONG>(TAGREF_TYPE_NVECTOR_DOUBLE));
    ASSERT_EQ(x->GetHighMark(0), n);
    for (ULONG i = 0; i < n; ++i) ASSERT_EQ(ValueOf(x, i, 0), values[i]) << i;
    ASSERT_NE(Axis(), nullptr);
    ASSERT_EQ(Axis()->GetHighMark(0), n);
    for (ULONG i = 0; i < n; ++i) ASSERT_DOUBLE_EQ(ValueOf(Axis(), i), first + step * i) << i;
  }
};

// A PEPE file: one container holding a range, a step, an optional point
// count and a data block of float64 values 1.5 i.
std::string Block(unsigned tag, const std::string& contents) {
  // The size counts the contents alone, without the 6 bytes of tag and size: a step record of 10
  // bytes takes 16 in the file.
  std::string b;
  Put16(b, 0, tag);
  Put32(b, 2, static_cast<unsigned long>(contents.size()));
  return b + contents;
}
std::string Pepe(double first, double last, double step, int points, unsigned values) {
  // Two bytes left at zero lead each record, so the range takes 2 + 8 + 8 = 18 bytes and the step
  // 2 + 8 = 10. The data record grows as values are put behind its 4-byte size.
  std::string range(18, '\0'), st(10, '\0'), count(6, '\0'), data(6, '\0');
  PutF64(range, 2, first);
  PutF64(range, 10, last);
  PutF64(st, 2, step);
  Put32(count, 2, static_cast<unsigned long>(points));
  Put32(data, 2, 8 * values);
  for (unsigned i = 0; i < values; ++i) PutF64(data, 6 + 8 * i, 1.5 * i);
  std::string text(4, '\0');
  Put16(text, 2, 2);
  text += "ab";
  std::string inner = Block(0x8B7D, text) + Block(0x8B72, range) + Block(0x8B74, st);
  // A negative point count leaves the count block out altogether, which differs from a count of 0.
  if (points >= 0) inner += Block(0x8B75, count);
  // The 0x1234 block is also in the generated files that must load, so the reader has to get past
  // a tag that adds nothing to the spectrum.
  inner += Block(0x8B7C, data) + Block(0x1234, "skip");
  // With a head of 44 bytes the outer block's tag is at 44, its size at 46 and the first inner
  // block at 50. The damage test patches bytes by these offsets.
  std::string head(44, ' ');
  head.replace(0, 4, "PEPE");
  return head + Block(120, inner);
}

TEST_F(PESpectrumIOTest, RealFilesEqualTheReference) {
  CommonFiles key(dir_ + "/common\\");
  ASSERT_EQ(Load(Fixture(kFolder, "specio_spectra.sp"), "specio_spectra.sp", kPE), kPE) << DescribeErrors();
  // 3301 points from 4000 by -1 end at 4000 - 3300 = 700; the second file's 1626 points by -2 end
  // at 4000 - 3250 = 750.
  ExpectSpectrum(kPeSpecioValues, 3301, 4000, -1);
  EXPECT_EQ(ValueOf(Axis(), 3300), 700.0);
  EXPECT_EQ(SampleNames(), std::vector<std::string>{"specio_spectra.sp"});
  ASSERT_EQ(Load(Fixture(kFolder, "single_PE_spectrum.sp"), "single_PE_spectrum.sp", kPE), kPE) << DescribeErrors();
  ExpectSpectrum(kPeSingleValues, 1626, 4000, -2);
  EXPECT_EQ(ValueOf(Axis(), 1625), 750.0);
  EXPECT_EQ(kPeSingleFirst, 4000.0);
  EXPECT_EQ(kPeSingleStep, -2.0);
  // The folder, without its trailing backslash, leads the search path.
  const char* path = std::getenv("Path");
  ASSERT_NE(path, nullptr);
  // rfind from position 0 can match only at the start, so this tests for a prefix. The ';'
  // straight after "common" shows that the backslash was dropped.
  EXPECT_EQ(std::string(path).rfind(dir_ + "/common;", 0), 0u) << path;
}

TEST_F(PESpectrumIOTest, CommonFilesKeyIsNeeded) {
  // The same fixture loads when the key names a folder, so the refusal comes from the key and not
  // from the file.
  for (const char* value : {"", "C:"}) {
    SCOPED_TRACE(value);
    CommonFiles key(value);
    EXPECT_EQ(Load(Fixture(kFolder, "specio_spectra.sp"), "specio_spectra.sp", kPE), 0u);
    EXPECT_TRUE(Failed(kLoadFailed, "Storvik PESpectrumIO::LoadDataSet (Common Files folder not installed)"))
        << DescribeErrors();
    // Without this, the error of the first value would satisfy the check for the second.
    ClearErrors();
  }
}

TEST_F(PESpectrumIOTest, PepeEdgeCases) {
  CommonFiles key(dir_);
  struct Case {
    const char* what;
    double last;
    int points;
    ULONG values;
  };
  // The range 400 to 402 by 0.5 gives 2 / 0.5 + 1 = 5 points, and a last value 5e-10 too high must
  // not change that. A count of 3 wins over both the range and the five stored values, leaving
  // 400, 400.5 and 401.
  const std::vector<Case> cases = {
      {"exact last", 402, 5, 5},
      {"last just above", 402.0000000005, 5, 5},
      {"no point count", 402, -1, 5},
      {"fewer points than values", 402, 3, 5},
  };
  const double expected[] = {0, 1.5, 3, 4.5, 6};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Load(Pepe(400, c.last, 0.5, c.points, 5), "gen.sp", kPE), kPE) << DescribeErrors();
    ExpectSpectrum(expected, c.values == 5 && c.points != 3 ? 5 : 3, 400, 0.5);
  }
}

TEST_F(PESpectrumIOTest, DamagedPepeFilesAreRefused) {
  CommonFiles key(dir_);
  std::string negative = Pepe(400, 402, 0.5, 5, 5);
  // Offset 46 is the outer block's size, and 0x80000000 is negative when taken as a signed 32-bit
  // number.
  Put32(negative, 46, 0x80000000ul);
  std::string longText = Pepe(400, 402, 0.5, 5, 5);
  // Past the 50 bytes before the first inner block, its 6-byte block header and 2 leading bytes
  // lies the text length; 256 is the first length over the limit.
  Put16(longText, 50 + 6 + 2, 256);
  const std::vector<std::tuple<const char*, std::string, ULONG>> cases = {
      {"negative block size", negative, kHeaderValue},
      {"text over 255", longText, kHeaderValue},
      {"more points than values", Pepe(400, 402, 0.5, 6, 5), kHeaderValue},
      {"step 0", Pepe(400, 402, 0, 5, 5), kLoadFailed},
      {"first above last", Pepe(403, 402, 0.5, 5, 5), kLoadFailed},
      {"first below last", Pepe(400, 402, -0.5, 5, 5), kLoadFailed},
      {"no data", Pepe(400, 402, 0.5, 0, 0), kNoPoints},
  };
  for (const auto& [what, bytes, code] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(Load(bytes, "bad.sp", kPE), 0u);
    EXPECT_TRUE(Failed(code, kParseData)) << DescribeErrors();
    ClearErrors();
  }
  const std::string good = Fixture(kFolder, "single_PE_spectrum.sp");
  for (size_t n : CutSizes(good.size(), 61)) {
    // A size equal to the whole file would give the intact fixture, which loads.
    if (n < good.size()) {
      EXPECT_EQ(Load(good.substr(0, n), "cut.sp", kPE), 0u) << n;
    }
    ClearErrors();
  }
}

TEST_F(PESpectrumIOTest, OldLayoutLoads) {
  CommonFiles key(dir_);
  // Written by fixtures/read_instruments.py --make.
  const std::string old = Fixture(kFolder, "gen_old_pe.sp");
  ASSERT_EQ(Load(old, "gen_old_pe.sp", kPE), kPE) << DescribeErrors();
  NArray* x = X();
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(x->GetHighMark(0), 6u);
  // The values are 5 i + 1, that is 1, 6, 11 up to 26. Such whole numbers are exact in floating
  // point, so plain equality will do.
  for (ULONG i = 0; i < 6; ++i) EXPECT_EQ(ValueOf(x, i, 0), 10.0 * i * 0.5 + 1) << i;
  ASSERT_EQ(Axis()->GetType(), static_cast<ULONG>(TAGREF_TYPE_NVECTOR_FLOAT));
  for (ULONG i = 0; i < 6; ++i) EXPECT_EQ(ValueOf(Axis(), i), 4000.0 - 2 * i) << i;
  EXPECT_EQ(PESpectrumIOTest::SampleNames(), std::vector<std::string>{"gen_old_pe.sp"});

  std::string notEight = old;
  // Five characters replace five, so everything behind the changed header value keeps its offset
  // and the value itself is the one thing wrong.
  notEight.replace(notEight.find("\r\n8\r\n"), 5, "\r\n9\r\n");
  // The source tells which step gave up: a missing marker lets the line reader run into the file's
  // end, while an empty third line leaves no word to take.
  const std::vector<std::tuple<const char*, std::string, const char*, ULONG>> cases = {
      {"last header value 9", notEight, "Storvik PESpectrumIO::ParseOldHeader", kHeaderValue},
      {"values cut", old.substr(0, old.size() - 1), "Storvik PESpectrumIO::ParseOldData", kValuesCut},
      {"no #DATA", old.substr(0, old.find("#DATA")), "Storvik PESpectrumIO::BreakLine", kTruncated},
      {"no #GR", "a\r\nb\r\nword\r\n", "Storvik PESpectrumIO::BreakLine", kTruncated},
      {"no first word", "a\r\nb\r\n\r\n#GR\r\n", "Storvik PESpectrumIO::ParseWord", kLoadFailed},
  };
  for (const auto& [what, bytes, source, code] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(Load(bytes, "bad.sp", kPE), 0u);
    EXPECT_TRUE(Failed(code, source)) << DescribeErrors();
    ClearErrors();
  }
  for (size_t n : CutSizes(old.size(), 1)) {
    if (n < old.size()) {
      EXPECT_EQ(Load(old.substr(0, n), "cut.sp", kPE), 0u) << n;
    }
    ClearErrors();
  }
}

TEST(PESpectrumWordTest, WordsStopAtCommaAndCarriageReturn) {
  // Leading blanks and tabs go, and so does the opening quote, while the closing quote turns into
  // '_'. A blank inside stays part of the word, so only the comma and the carriage return cut it
  // short here.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  \"SAMPLE\" one", "SAMPLE_ one"}, {"\tword,rest", "word"}, {"cr\r", "cr"}, {"", ""}};
  for (const auto& [line, word] : cases) EXPECT_EQ(PESpectrumIO::WordOf(line), word) << line;
}

}  // namespace
