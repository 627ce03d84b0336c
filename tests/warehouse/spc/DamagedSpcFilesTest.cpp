// Every SPC file of the tests, cut at 25, 50, 75, 90 and 99 % and one byte
// short: each copy is refused with a text that names the file and what it
// lacks, or loads only the values the intact file holds at the same sample
// and variable.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "tests/warehouse/spectra/SpectrumTest.h"

using namespace spectest;

namespace {

constexpr ULONG kSpc = 7;

const char* const kFiles[] = {"DOERNER.spc", "Ft-ir.spc",         "HENE25.SPC",  "NDR0002.SPC",
                              "m_evenz.spc", "m_ordz.spc",        "m_xyxy.spc",  "nir.spc",
                              "resolutionPro.spc", "s_evenx.spc", "s_xy.spc"};

class DamagedSpcFilesTest : public SpectrumTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DamagedSpcFilesTest, ACutCopyIsRefusedNamingTheFileOrLoadsOnlyWhatTheFileHolds) {
  EXPECT_EQ(DamageFindings(Fixture("spc", GetParam()), GetParam(), kSpc), "");
}

// What the refusal says, against the file's header read by hand: nir.spc
// holds 20 subfiles of a 32-byte subheader and 700 32-bit values from byte
// 512; cut at half, it ends at byte 29102.
using SpcRefusalTest = SpectrumTest;

TEST_F(SpcRefusalTest, ACutFileIsRefusedSayingWhereItEndsAndWhatItsHeaderGives) {
  const std::string nir = Fixture("spc", "nir.spc");
  ASSERT_EQ(nir.size(), 58205u);
  ExpectRefusal(nir.substr(0, 29102), "nir.spc", kSpc, kSpectraCut, {29102, 20, 32 + 4 * 700, 512});
  // The log block (its 64-byte header at byte 57152) cut away.
  ExpectRefusal(nir.substr(0, 57152 + 10), "nir.spc", kSpc, kBlockCut, {57162, 64, 57152});
}

INSTANTIATE_TEST_SUITE_P(EveryFixture, DamagedSpcFilesTest, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
