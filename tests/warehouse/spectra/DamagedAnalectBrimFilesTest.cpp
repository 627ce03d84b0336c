// Every Analect and Brimrose file of the tests, cut at 25, 50, 75, 90 and
// 99 % and one byte short: each copy is refused with a text that names the
// file and what it lacks, or loads only the values the intact file holds at
// the same sample and variable.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "tests/warehouse/spectra/SpectrumTest.h"

using namespace spectest;

namespace {

struct SpectrumFile {
  ULONG type;
  const char* file;
};

const SpectrumFile kFiles[] = {
    {9, "analect_double.asf"}, {9, "analect_float.asf"}, {9, "analect_int16.asf"},
    {9, "analect_int32.asf"},  {9, "analect_int64.asf"}, {9, "analect_single.asf"},
    {18, "brim_gen1.dat"},     {18, "brim_gen1_y11.dat"}, {18, "brim_gen2.dat"},
    {18, "brim_gen2_ynegative.dat"}, {18, "brim_gen3.dat"},
};

class DamagedAnalectBrimFilesTest : public SpectrumTest, public ::testing::WithParamInterface<SpectrumFile> {};

TEST_P(DamagedAnalectBrimFilesTest, ACutCopyIsRefusedNamingTheFileOrLoadsOnlyWhatTheFileHolds) {
  const SpectrumFile& f = GetParam();
  EXPECT_EQ(DamageFindings(Fixture("spectra", f.file), f.file, f.type), "");
}

// What the refusal says, against the header read by hand: brim_gen1.dat
// holds 3 samples of a 90-byte sub-header and 7 float32 values after its
// 4-byte signature and 284-byte header.
TEST_F(DamagedAnalectBrimFilesTest, ACutFileIsRefusedSayingWhereItEndsAndWhatItsHeaderGives) {
  const std::string brim = Fixture("spectra", "brim_gen1.dat");
  ExpectRefusal(brim.substr(0, 400), "brim_gen1.dat", 18, kSpectraCut, {400, 3, 90 + 4 * 7, 4 + 284});
  ExpectRefusal(brim.substr(0, 100), "brim_gen1.dat", 18, kHeaderCut, {100, 4 + 284});
}

// Opened by its extension ("dat": Brimrose, LTI, ASCII), a cut Brimrose
// file is answered with its own reason: its signature made it the
// reader's. A text table of the same extension still loads as ASCII: the
// LTI reader, whose files carry no mark, does not claim it.
TEST_F(DamagedAnalectBrimFilesTest, ByItsExtensionACutFileIsAnsweredWithItsOwnReason) {
  const std::string brim = Fixture("spectra", "brim_gen1.dat");
  ExpectRefusal(brim.substr(0, 400), "detected.dat", 0, kSpectraCut, {400, 3, 90 + 4 * 7, 4 + 284});
  EXPECT_EQ(Load("#D 2x2\n1 2\n3 4\n", "table.dat", 0), 2u) << testsupport::DescribeErrors();
}

INSTANTIATE_TEST_SUITE_P(EveryFixture, DamagedAnalectBrimFilesTest, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<SpectrumFile>& info) {
                           std::string name = info.param.file;
                           for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
