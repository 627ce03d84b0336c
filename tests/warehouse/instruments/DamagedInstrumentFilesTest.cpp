// Every Indico, LTI, NSAS, PE and PE NIR file of the tests, cut at 25, 50,
// 75, 90 and 99 % and one byte short (and the LTI and NSAS companions cut
// beside an intact main file): each copy is refused with a text that names
// the file and what it lacks, or loads only the values the intact file
// holds at the same sample and variable.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platwin/win32.h"
#include "tests/warehouse/spectra/SpectrumTest.h"
#include "tests/warehouse/support/Damage.h"

using namespace spectest;

namespace {

constexpr char kFolder[] = "instruments";

struct InstrumentFile {
  ULONG type;
  const char* file;
  const char* companion;  // the ".ING" or ".CN" file beside it, or null
};

const InstrumentFile kFiles[] = {
    {8, "v6sample00000.asd", nullptr},  // Indico
    {8, "v7sample00003.asd", nullptr},
    {8, "v8sample00001.asd", nullptr},
    {17, "gen_lti.dat", "gen_lti.ING"},  // LTI
    {20, "gen_nsas.da", "gen_nsas.CN"},  // NSAS
    {20, "xsComp.da", nullptr},
    {12, "single_PE_spectrum.sp", nullptr},  // PE spectrum: PEPE blocks
    {12, "specio_spectra.sp", nullptr},
    {12, "gen_old_pe.sp", nullptr},  // PE spectrum: the older text-headed layout
    {14, "gen_pe_nir.nir", nullptr},  // PE NIR
};

// The files with a companion, whose companion is cut beside the intact file.
const InstrumentFile kWithCompanions[] = {kFiles[3], kFiles[4]};

std::string TestName(const ::testing::TestParamInfo<InstrumentFile>& info) {
  std::string name = info.param.file;
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

class DamagedInstrumentFilesTest : public SpectrumTest, public ::testing::WithParamInterface<InstrumentFile> {
 protected:
  void SetUp() override {
    SpectrumTest::SetUp();
    // The PE spectrum reader needs the "Common Files" folder set.
    WritePrivateProfileStringA("Velmarin Locations", "Common Files", (dir_ + "/common\\").c_str(), "Velmarin.ini");
  }
  void TearDown() override {
    WritePrivateProfileStringA("Velmarin Locations", "Common Files", nullptr, "Velmarin.ini");
    SpectrumTest::TearDown();
  }
};
using DamagedCompanionFilesTest = DamagedInstrumentFilesTest;

TEST_P(DamagedInstrumentFilesTest, ACutCopyIsRefusedNamingTheFileOrLoadsOnlyWhatTheFileHolds) {
  const InstrumentFile& f = GetParam();
  if (f.companion != nullptr) testsupport::WriteFile(PathOf(f.companion), Fixture(kFolder, f.companion));
  EXPECT_EQ(DamageFindings(Fixture(kFolder, f.file), f.file, f.type), "");
}

TEST_P(DamagedCompanionFilesTest, ACutCompanionIsRefusedNamingItOrLoadsOnlyWhatItHolds) {
  const InstrumentFile& f = GetParam();
  const std::string main = Fixture(kFolder, f.file);
  const std::string companion = Fixture(kFolder, f.companion);
  testsupport::WriteFile(PathOf(f.companion), companion);
  ASSERT_EQ(Load(main, f.file, f.type), f.type) << testsupport::DescribeErrors();
  const whtest::TableSnapshot intact = whtest::Snapshot(forest_, root_);
  testsupport::ClearErrors();
  for (const whtest::DamagedCopy& copy : whtest::DamagedCopies(companion, whtest::TextDamage{})) {
    testsupport::WriteFile(PathOf(f.companion), copy.bytes);
    const bool loaded = Load(main, f.file, f.type) == f.type;
    EXPECT_EQ(whtest::CheckDamagedLoad(loaded, intact, whtest::Snapshot(forest_, root_), f.companion), "")
        << f.companion << ", " << copy.what;
    testsupport::ClearErrors();
  }
}

// What the refusals say, against the headers read by hand (by the numbers
// the comments give): where the cut file ends, what the header gives and
// from where.
TEST_F(DamagedInstrumentFilesTest, ACutFileIsRefusedSayingWhereItEndsAndWhatItsHeaderGives) {
  // Indico: 2151 float64 values from byte 484.
  const std::string asd = Fixture(kFolder, "v6sample00000.asd");
  ExpectRefusal(asd.substr(0, 17483), "v6sample00000.asd", 8, kValuesCut, {17483, 2151, 8, 484});
  // LTI: 3 samples of 101 float32 values from byte 209.
  const std::string lti = Fixture(kFolder, "gen_lti.dat");
  ExpectRefusal(lti.substr(0, 1000), "cut_lti.dat", 17, kSpectraCut, {1000, 3, 404, 209});
  // PE spectrum: the data block's 13014 bytes of contents from byte 1245.
  const std::string pe = Fixture(kFolder, "single_PE_spectrum.sp");
  ExpectRefusal(pe.substr(0, 7129), "single_PE_spectrum.sp", 12, kBlockCut, {7129, 13014, 1245});
  // PE NIR: 700 float32 values after the 20 header lines (259 bytes).
  const std::string nir = Fixture(kFolder, "gen_pe_nir.nir");
  ExpectRefusal(nir.substr(0, 1000), "gen_pe_nir.nir", 14, kValuesCut, {1000, 700, 4, 259});
}

INSTANTIATE_TEST_SUITE_P(EveryFixture, DamagedInstrumentFilesTest, ::testing::ValuesIn(kFiles), TestName);
INSTANTIATE_TEST_SUITE_P(EveryCompanion, DamagedCompanionFilesTest, ::testing::ValuesIn(kWithCompanions), TestName);

}  // namespace
