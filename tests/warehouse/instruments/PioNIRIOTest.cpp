// PE NIR files: the generated file, the header's edge cases, and damaged
// or cut files refused before a value beyond the file is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/NVector.h"
#include "tests/warehouse/spectra/SpectrumTest.h"

using namespace spectest;
using namespace whtest;

namespace {

constexpr ULONG kPioNIR = 14;
// Expected when the first X, the last X or the variable count in the header cannot be read as a
// number.
constexpr ULONG kNotANumber = 10260;
constexpr char kFolder[] = "instruments";

using PioNIRIOTest = SpectrumTest;

// A PE NIR file: header lines 1 to 7 as given (LF ends), lines 8 to 20,
// then the bytes of `values` float32 values 0.5 i.
std::string PeNir(const std::vector<std::string>& head, unsigned values) {
  std::string b;
  for (const std::string& line : head) b += line + "\n";
  for (size_t i = head.size(); i < 20; ++i) b += "x\n";
  for (unsigned i = 0; i < values; ++i) PutF32(b, b.size(), 0.5f * i);
  return b;
}

std::vector<std::string> Head(const std::string& description, const std::string& count) {
  return {"PE NIR", description, "", "1000", "1006", "", count};
}

TEST_F(PioNIRIOTest, GeneratedFileLoads) {
  // Written by fixtures/read_instruments.py --make.
  ASSERT_EQ(Load(Fixture(kFolder, "gen_pe_nir.nir"), "sample.nir", kPioNIR), kPioNIR) << DescribeErrors();
  NArray* x = X();
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(x->GetType(), static_cast<ULONG>(TAGREF_TYPE_NVECTOR_FLOAT));
  ASSERT_EQ(x->GetHighMark(0), 700u);
  ASSERT_EQ(x->GetHighMark(1), 1u);
  // The file holds float32 values, so the expected number is rounded to float first; 1.001 as a
  // double would not compare equal.
  for (ULONG i = 0; i < 700; ++i) ASSERT_EQ(ValueOf(x, i, 0), static_cast<double>(static_cast<float>(1 + i / 1000.0))) << i;
  ASSERT_EQ(Axis()->GetHighMark(0), 700u);
  for (ULONG i = 0; i < 700; ++i) ASSERT_EQ(ValueOf(Axis(), i), 1100.0 + 2.0 * i) << i;
  // The sample name is the file name without its extension, followed by the description in
  // brackets.
  EXPECT_EQ(SampleNames(), std::vector<std::string>{"sample [Wheat]"});
}

TEST_F(PioNIRIOTest, HeaderEdgeCases) {
  struct Case {
    const char* what;
    std::string description;
    std::string count;
    const char* name;
    double step;
  };
  // Only the last extension goes, so "a.b.nir" gives "a.b". A blank description adds no brackets,
  // and one of 60 characters is cut to 50. With one value there is no spacing to derive, so step 0
  // tells the loop to check the first abscissa alone.
  const std::vector<Case> cases = {
      {"described", "Wheat", "4", "a.b [Wheat]", 2},
      {"no description", "   ", "4", "a.b", 2},
      {"long description", std::string(60, 'd'), "4", nullptr, 2},
      {"one value", "", "1", "a.b", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Load(PeNir(Head(c.description, c.count), 4), "a.b.nir", kPioNIR), kPioNIR) << DescribeErrors();
    const std::string name = c.name != nullptr ? c.name : "a.b [" + std::string(50, 'd') + "]";
    EXPECT_EQ(SampleNames(), std::vector<std::string>{name});
    if (c.step != 0) {
      EXPECT_EQ(ValueOf(Axis(), 3), 1000.0 + 3 * c.step);
    }
    EXPECT_EQ(ValueOf(Axis(), 0), 1000.0);
  }
}

TEST_F(PioNIRIOTest, DamagedFilesAreRefused) {
  struct Damage {
    const char* what;
    std::string bytes;
    const char* source;
    ULONG code;  // the refusal, naming the file and what it lacks
  };
  std::vector<std::string> noFirst = Head("", "4");
  noFirst[3] = "none";
  std::vector<std::string> noLast = Head("", "4");
  noLast[4] = "";
  const std::string good = PeNir(Head("", "4"), 4);
  // The counts 4294967295 and -1 have the same 32 bits. Both pass the header and must be stopped
  // by comparing the bytes they call for with those the file has. A count of 1 with no value
  // behind the header ends the same way.
  const std::vector<Damage> cases = {
      {"other type", PeNir({"PE MIR"}, 4), "Storvik PioNIRIO::ParseHeader {improper file type}", kNotThisType},
      {"empty", "", "Storvik PioNIRIO::Load", 0},
      {"no first x", PeNir(noFirst, 4), "Storvik PioNIRIO::ParseHeader {missing first X value}", kNotANumber},
      {"no last x", PeNir(noLast, 4), "Storvik PioNIRIO::ParseHeader {missing last X value}", kNotANumber},
      {"no count", PeNir(Head("", "n"), 4), "Storvik PioNIRIO::ParseHeader {missing variable count}", kNotANumber},
      {"zero count", PeNir(Head("", "0"), 4), "Storvik PioNIRIO::ParseHeader {variable count == 0}", kNoPoints},
      {"last value cut", good.substr(0, good.size() - 1), "Storvik PioNIRIO::ParseData {unexpected EOF}", kValuesCut},
      {"huge count", PeNir(Head("", "4294967295"), 4), "Storvik PioNIRIO::ParseData {unexpected EOF}", kValuesCut},
      {"negative count", PeNir(Head("", "-1"), 4), "Storvik PioNIRIO::ParseData {unexpected EOF}", kValuesCut},
      {"header only", PeNir(Head("", "1"), 0), "Storvik PioNIRIO::ParseData {unexpected EOF}", kValuesCut},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    EXPECT_EQ(Load(d.bytes, "bad.nir", kPioNIR), 0u);
    // For the empty file the test asks just for the return value 0, so the source and code in its
    // case are not compared.
    if (std::string(d.what) != "empty") {
      EXPECT_TRUE(Failed(d.code, d.source)) << DescribeErrors();
    }
    ClearErrors();
  }
  // The four values are the last 16 bytes, so a small cut damages a value and a larger one reaches
  // back into the header. No size may equal the whole file, which is well formed.
  for (size_t n : CutSizes(good.size(), 1)) {
    EXPECT_EQ(Load(good.substr(0, n), "cut.nir", kPioNIR), 0u);
    ClearErrors();
  }
}

}  // namespace
