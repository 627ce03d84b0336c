// Analect and Brimrose files: the edge cases of their layouts, and damaged
// or cut files made from the generated fixtures, each refused with its
// error before anything beyond the file is read or allocated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/NVector.h"
#include "tests/warehouse/spectra/SpectrumTest.h"

using namespace spectest;
using namespace whtest;

namespace {

// Load is given one of these type numbers and returns the number of the type it loaded, so the
// tests compare its result with the same constant.
constexpr ULONG kAnalect = 9;
constexpr ULONG kBrimrose = 18;
using AnalectBrimIOTest = SpectrumTest;

// The offsets of an Analect file's elements, in chain order.
std::vector<size_t> Elements(const std::string& b) {
  // The first word of an element is the offset of the next one, and 0 ends the chain. The walk has
  // no bound of its own: it is meant for intact fixtures, since an element pointing back would
  // keep it going forever.
  std::vector<size_t> out = {0};
  for (size_t next = Get32(b, 0); next != 0; next = Get32(b, next)) out.push_back(next);
  return out;
}

// The string is taken by value, so the fixture stays intact and each damaged copy differs from it
// only in the patched bytes. Calls can be nested to patch two fields, as the largest-counts case
// does.
std::string With32(std::string b, size_t at, unsigned long v) {
  Put32(b, at, v);
  return b;
}
std::string With16(std::string b, size_t at, unsigned v) {
  Put16(b, at, v);
  return b;
}
std::string WithByte(std::string b, size_t at, unsigned char v) {
  b[at] = static_cast<char>(v);
  return b;
}

// ---- Analect -------------------------------------------------------------------------------

TEST_F(AnalectBrimIOTest, AnalectSinglePointHasTheFirstXAlone) {
  ASSERT_EQ(Load(Fixture("spectra", "analect_single.asf"), "single.asf", kAnalect), kAnalect) << DescribeErrors();
  ASSERT_EQ(Axis()->GetHighMark(0), 1u);
  // Both expected numbers are exact in binary, so they can be compared without a tolerance.
  EXPECT_EQ(ValueOf(Axis(), 0), 1234.5);
  EXPECT_EQ(ValueOf(X(), 0, 0), 0.75);
  EXPECT_EQ(SampleNames(), std::vector<std::string>{"single"});
}

TEST_F(AnalectBrimIOTest, DamagedAnalectFilesAreRefused) {
  // First element, an element of another kind, header (898 bytes), data
  // (nine float32 values).
  const std::string f = Fixture("spectra", "analect_float.asf");
  const std::vector<size_t> e = Elements(f);
  // The damage below is placed by these positions. The count and the two kind bytes at offset 14
  // are asserted first, so a changed fixture stops the test here instead of patching the wrong
  // bytes.
  ASSERT_EQ(e.size(), 4u);
  const size_t header = e[2], data = e[3];
  ASSERT_EQ(f[header + 14], 2);
  ASSERT_EQ(f[data + 14], 1);
  const char* fileType = "Storvik AnalectIO::LoadDataSet (file type)";
  const char* headerSize = "Storvik AnalectIO::LoadDataSet (header size)";
  const char* missing = "Storvik AnalectIO::LoadDataSet (missing file element)";
  const char* offset = "Storvik AnalectIO::LoadDataSet (element offset)";
  const char* format = "Storvik AnalectIO::LoadDataSet (unknown data format)";
  const char* dataSize = "Storvik AnalectIO::LoadDataSet (data size)";
  // An element's contents start 16 bytes after its offset, so the point count is at header + 16 +
  // 8 and the format at header + 16 + 138. Ten points need 40 bytes where the data hold 36. The
  // large numbers aim at 32-bit arithmetic: 0xFFFFFFFF points of 4 bytes do not fit in 32 bits,
  // and 0xFFFFFFF0 plus a 16-byte element header would wrap to 0. The offset f.size() - 8 lies
  // inside the file but leaves only half an element header.
  ExpectRefused(
      {
          {"first element without its mark", WithByte(f, 15, 0), fileType, kNotThisType},
          {"first element of another kind", WithByte(f, 14, 2), fileType, kNotThisType},
          {"shorter than an element header", f.substr(0, 10), fileType, kNotThisType},
          {"header size word below 898", With32(f, header + 8, 897), headerSize, kHeaderValue},
          {"file ends inside the header", f.substr(0, header + 16 + 500), headerSize, kBlockCut},
          {"data format 0", With16(f, header + 16 + 138, 0), format, kUnreadLayout},
          {"data format 6", With16(f, header + 16 + 138, 6), format, kUnreadLayout},
          {"no points", With32(f, header + 16 + 8, 0), dataSize, kNoPoints},
          {"one point more than the data", With32(f, header + 16 + 8, 10), dataSize, kValuesCut},
          {"points beyond 32 bits of bytes", With32(f, header + 16 + 8, 0xFFFFFFFF), dataSize, kValuesCut},
          {"file ends inside the data", f.substr(0, f.size() - 2), dataSize, kValuesCut},
          {"element pointing at itself", With32(f, e[1], e[1]), offset, kHeaderValue},
          {"element pointing back", With32(f, e[2], e[1]), offset, kHeaderValue},
          {"chain ends at the second element", With32(f, e[1], 0), missing, kMissingBlock},
          {"element beyond the end", With32(f, e[1], static_cast<unsigned long>(f.size() - 8)), offset, kBlockCut},
          {"element far beyond the end", With32(f, e[1], 0xFFFFFFF0), offset, kBlockCut},
          {"chain ends before the data", With32(f, header, 0), missing, kMissingBlock},
          {"chain of the first element alone", With32(f, 0, 0), missing, kMissingBlock},
      },
      kAnalect, "damaged.asf");
}

TEST_F(AnalectBrimIOTest, EveryCutOfAnAnalectFileFailsCleanly) {
  ExpectCutsHandled(Fixture("spectra", "analect_int64.asf"), "cut.asf", kAnalect, false);
}

// ---- Brimrose -----------------------------------------------------------------------------

TEST_F(AnalectBrimIOTest, BrimroseGenerationOneWithElevenYLoadsNoY) {
  ASSERT_EQ(Load(Fixture("spectra", "brim_gen1_y11.dat"), "y11.dat", kBrimrose), kBrimrose) << DescribeErrors();
  // Leaving out Y is no failure: the load still returns its type and the spectra are there, only
  // the Y child is absent.
  EXPECT_EQ(X()->GetHighMark(1), 2u);
  EXPECT_EQ(Child(root_, edttYVAR_DATA), 0u);
}

TEST_F(AnalectBrimIOTest, BrimroseGenerationThreeHasAnIntegerAxis) {
  ASSERT_EQ(Load(Fixture("spectra", "brim_gen3.dat"), "gen3.dat", kBrimrose), kBrimrose) << DescribeErrors();
  ASSERT_EQ(Axis()->GetHighMark(0), 6u);
  for (ULONG v = 0; v < 6; ++v) EXPECT_EQ(ValueOf(Axis(), v), 400.0 + 2 * v) << v;
}

TEST_F(AnalectBrimIOTest, BrimroseNamesStopAtTheirRecords) {
  // The second sample's name fills its 25 bytes, the second Y name its 15.
  ASSERT_EQ(Load(Fixture("spectra", "brim_gen2.dat"), "gen2.dat", kBrimrose), kBrimrose) << DescribeErrors();
  // Both names fill their fields exactly, so no NUL follows inside the field. Reading on until a
  // NUL would add bytes of whatever comes next.
  EXPECT_EQ(SampleNames()[1], "barley-sample-name-longer");
  EXPECT_EQ(YNames()[1], "protein content");
}

TEST_F(AnalectBrimIOTest, DamagedBrimroseFilesAreRefused) {
  // Generation 1: signature, 284-byte header, 3 samples of a 90-byte
  // sub-header and 7 values.
  const std::string f = Fixture("spectra", "brim_gen1.dat");
  // The body starts at 288 and a record takes 118 bytes, which makes 642 for the file. The cuts
  // and patches below rely on these sizes, hence the check before them.
  const size_t body = 4 + 284, record = 90 + 4 * 7;
  ASSERT_EQ(f.size(), body + 3 * record);
  const char* subHeaderEof = "Storvik BrimIO::ParseSubHeader {unexpected EOF}";
  const char* dataEof = "Storvik BrimIO::ParseData {unexpected EOF}";
  const char* dimensions = "Storvik BrimIO::ParseData {invalid data dimensions}";
  // The variable count is at 4 + 72 and the sample count at 4 + 78, both 16 bits wide. The counts
  // decide which read fails first. With 60000 samples the three real records are read and the
  // fourth sub-header would start at 642, the end of the file. With 65535 variables the first
  // sub-header still fits, but its values would need 262140 bytes, so the error comes from the
  // data instead.
  ExpectRefused(
      {
          {"unknown signature", With32(f, 0, 0x0D0C1100), "Storvik BrimIO::DetermineFileType {unrecognized type}",
           kNotThisType},
          {"shorter than a signature", f.substr(0, 3), "Storvik BrimIO::DetermineFileType {unrecognized type}",
           kNotThisType},
          {"file ends inside the header", f.substr(0, 4 + 100), "Storvik BrimIO::ParseHeader {unexpected EOF}",
           kHeaderCut},
          {"no variables", With16(f, 4 + 72, 0), dimensions, kNoPoints},
          {"no samples", With16(f, 4 + 78, 0), dimensions, kNoPoints},
          {"file ends inside a sub-header", f.substr(0, body + 2 * record + 50), subHeaderEof, kSpectraCut},
          {"file ends inside the values", f.substr(0, body + 2 * record + 90 + 10), dataEof, kSpectraCut},
          {"more samples than the file holds", With16(f, 4 + 78, 60000), subHeaderEof, kSpectraCut},
          {"largest counts", With16(With16(f, 4 + 78, 65535), 4 + 72, 65535), dataEof, kSpectraCut},
      },
      kBrimrose, "damaged.dat");
}

TEST_F(AnalectBrimIOTest, EveryCutOfABrimroseFileFailsCleanly) {
  // The last argument is false here and true in the Opus cut test, where a cut file may also load.
  ExpectCutsHandled(Fixture("spectra", "brim_gen2.dat"), "cut.dat", kBrimrose, false);
}

}  // namespace
