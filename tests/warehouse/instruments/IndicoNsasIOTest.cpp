// Indico and NSAS files: the real files against an independent reader, the
// NSAS ".CN" companion loaded on the same reader, and damaged or cut files
// refused with their errors before anything beyond the file is read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/NVector.h"
#include "tests/warehouse/spectra/SpectrumTest.h"

using namespace spectest;
using namespace whtest;

namespace {

#include "tests/warehouse/instruments/fixtures/instruments_expected.inc"

constexpr ULONG kIndico = 8;
constexpr ULONG kNsas = 20;
// Expected for two different refusals below: an NSAS block too large to allocate and a companion
// for 33 constituents. The source text tells them apart.
constexpr ULONG kLoadFailed = 10240;
constexpr char kFolder[] = "instruments";

// One refusal case: the bytes to load and the error they must leave. Code and source go to Failed
// together, so a refusal raised at another place in the reader does not pass.
struct Damage {
  const char* what;
  std::string bytes;
  ULONG code;
  const char* source;
};

class IndicoNsasIOTest : public SpectrumTest {
 protected:
  // Loads the cases one after another under one name. The errors are cleared after each, or a case
  // could pass on the error its predecessor left.
  void ExpectRefused(const std::vector<Damage>& cases, ULONG type, const std::string& name) {
    for (const Damage& d : cases) {
      SCOPED_TRACE(d.what);
      EXPECT_EQ(Load(d.bytes, name, type), 0u);
      EXPECT_TRUE(Failed(d.code, d.source)) << DescribeErrors();
      ClearErrors();
    }
  }
  // Every cut of the file loads nothing or loads, without reading past it.
  void ExpectCutsSafe(const std::string& bytes, ULONG type, const std::string& name, size_t step) {
    // The result of Load is left unchecked because a cut can leave a loadable file, such as an
    // NSAS file cut between two records. The loop shows only that loading ends without a crash.
    for (size_t n : CutSizes(bytes.size(), step)) {
      Load(bytes.substr(0, n), name, type);
      ClearErrors();
    }
  }
};

// ---- Indico -----------------------------------------------------------------------------

// An Indico file of n points in the given format (values i + 0.5, or i for
// integers), first x 1000 and step 2.
std::string Indico(unsigned n, unsigned format) {
  // The header is 484 zero bytes with a few fields set, and the Put helpers grow the string as
  // values go in behind it. Four points of format 0 give 484 + 16 = 500 bytes.
  std::string b(484, '\0');
  b.replace(0, 3, "as6");
  PutF32(b, 191, 1000.0f);
  PutF32(b, 195, 2.0f);
  b[199] = static_cast<char>(format);
  Put16(b, 204, n);
  for (unsigned i = 0; i < n; ++i) {
    if (format == 0) PutF32(b, 484 + 4 * i, i + 0.5f);
    // Format 1 stores the index negated, so point 3 is -3 and a reader that lost the sign would
    // show.
    if (format == 1) Put32(b, 484 + 4 * i, static_cast<unsigned long>(-static_cast<long>(i)));
    if (format == 2) PutF64(b, 484 + 8 * i, i + 0.5);
  }
  return b;
}

TEST_F(IndicoNsasIOTest, RealIndicoFileEqualsTheReference) {
  ASSERT_EQ(Load(Fixture(kFolder, "v6sample00000.asd"), "v6sample00000.asd", kIndico), kIndico) << DescribeErrors();
  NArray* x = X();
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(x->GetType(), static_cast<ULONG>(TAGREF_TYPE_NVECTOR_DOUBLE));
  ASSERT_EQ(x->GetHighMark(0), 2151u);
  ASSERT_EQ(x->GetHighMark(1), 1u);
  // ASSERT rather than EXPECT stops at the first wrong point instead of reporting up to 2151 of
  // them.
  for (ULONG i = 0; i < 2151; ++i) ASSERT_EQ(ValueOf(x, i, 0), kIndicoValues[i]) << i;
  ASSERT_NE(Axis(), nullptr);
  ASSERT_EQ(Axis()->GetHighMark(0), 2151u);
  for (ULONG i = 0; i < 2151; ++i) ASSERT_EQ(ValueOf(Axis(), i), kIndicoAxis[i]) << i;
  // The ends pin the axis by hand, apart from the reference table: 2151 points from 350 to 2500
  // are 2150 steps of 1.
  EXPECT_EQ(ValueOf(Axis(), 0), 350.0);
  EXPECT_EQ(ValueOf(Axis(), 2150), 2500.0);
  EXPECT_EQ(SampleNames(), std::vector<std::string>{"v6sample00000"});
}

// These real files fail in the header check, with the same code and source as a generated file
// whose third byte is '7' instead of '6'.
TEST_F(IndicoNsasIOTest, LaterIndicoVersionsAreRefused) {
  for (const char* name : {"v7sample00003.asd", "v8sample00001.asd"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Load(Fixture(kFolder, name), name, kIndico), 0u);
    EXPECT_TRUE(Failed(kNotThisType, "Storvik IndicoIO::ParseHeader")) << DescribeErrors();
    ClearErrors();
  }
}

TEST_F(IndicoNsasIOTest, IndicoFormatsGiveTheirElementTypes) {
  struct Case {
    unsigned format;
    double last;  // value of point 3
  };
  for (const Case& c : {Case{0, 3.5}, Case{1, -3.0}, Case{2, 3.5}}) {
    SCOPED_TRACE(c.format);
    ASSERT_EQ(Load(Indico(4, c.format), "a.b.asd", kIndico), kIndico) << DescribeErrors();
    NArray* x = X();
    ASSERT_NE(x, nullptr);
    // Comparing two booleans checks both directions: the type must appear for its own format and
    // must not appear for the other two.
    EXPECT_EQ(c.format == 0, (x->GetType() == static_cast<ULONG>(TAGREF_TYPE_NVECTOR_FLOAT)));
    EXPECT_EQ(c.format == 1, (x->GetType() == static_cast<ULONG>(TAGREF_TYPE_NVECTOR_INT)));
    EXPECT_EQ(c.format == 2, (x->GetType() == static_cast<ULONG>(TAGREF_TYPE_NVECTOR_DOUBLE)));
    EXPECT_EQ(ValueOf(x, 3, 0), c.last);
    // The generated axis starts at 1000 with step 2, so point 3 lies at 1000 + 3 * 2 = 1006
    // whatever the element type.
    EXPECT_EQ(ValueOf(Axis(), 3), 1006.0);
    // The name is cut at its first '.'.
    EXPECT_EQ(SampleNames(), std::vector<std::string>{"a"});
  }
}

TEST_F(IndicoNsasIOTest, DamagedIndicoFilesAreRefused) {
  std::string badFormat = Indico(4, 0);
  badFormat[199] = 3;
  std::string noMagic = Indico(4, 0);
  noMagic[2] = '7';
  // The order of the reader's checks decides the expected error. With zero points and no data the
  // file is refused as cut in ParseSpectrumHeader; 16 bytes more let it through to ExtractXData,
  // which refuses the zero count. The cut cases stop one byte short: 483 of 484 header bytes, 31
  // of 32 bytes for four float64 values, 15 of 16 for four float32 values.
  ExpectRefused(
      {
          {"empty of data", Indico(0, 0), kValuesCut, "IndicoIO:ParseSpectrumHeader"},
          {"header cut", Indico(4, 0).substr(0, 483), kHeaderCut, "IndicoIO:ParseSpectrumHeader"},
          {"two bytes", "as", kNotThisType, "Storvik IndicoIO::ParseHeader"},
          {"other magic", noMagic, kNotThisType, "Storvik IndicoIO::ParseHeader"},
          {"zero points", Indico(0, 0) + std::string(16, '\0'), kNoPoints, "IndicoIO:ExtractXData"},
          {"unknown format", badFormat, kUnreadLayout, "Storvik IndicoIO::ExtractXData"},
          {"float64 cut", Indico(4, 2).substr(0, 484 + 31), kValuesCut, "IndicoIO:ExtractXData"},
          {"more points than data", Indico(4, 0).substr(0, 484 + 15), kValuesCut, "IndicoIO:ExtractXData"},
      },
      kIndico, "bad.asd");
  // The header now claims 65535 * 4 = 262140 bytes of values while 16 are there, so the count must
  // be checked against the file's size.
  std::string more = Indico(4, 0);
  Put16(more, 204, 65535);
  ExpectRefused({{"65535 points", more, kValuesCut, "IndicoIO:ExtractXData"}}, kIndico, "bad.asd");
  ExpectCutsSafe(Fixture(kFolder, "v6sample00000.asd"), kIndico, "cut.asd", 97);
}

// ---- NSAS -------------------------------------------------------------------------------

// One NSAS record: header and values i + number, padded to 128 bytes.
std::string NsasRecord(unsigned number, const char* name, unsigned points, unsigned constituents = 0) {
  std::string r(128, '\0');
  Put16(r, 2, number);
  // At most ten bytes are copied, without a terminator; a shorter name keeps the zero bytes behind
  // it. A longer copy would run into the point count at byte 14.
  std::memcpy(&r[4], name, std::strlen(name) < 10 ? std::strlen(name) : 10);
  Put16(r, 14, points);
  Put16(r, 16, 1000);
  // Bytes 16 and 18 hold the first and last x, two apart per point: 3 points run from 1000 to
  // 1004. The test on points keeps the unsigned points - 1 from wrapping when there are none.
  Put16(r, 18, 1000 + 2 * (points > 1 ? points - 1 : 0));
  Put16(r, 30, constituents);
  std::string data;
  for (unsigned i = 0; i < points; ++i) PutF32(data, 4 * i, static_cast<float>(i + number));
  // Rounds the data up to whole 128-byte blocks: 4 points take 16 bytes and become 128, 40 points
  // take 160 and become 256, and no points stay at 0.
  data.resize((data.size() + 127) / 128 * 128, '\0');
  return r + data;
}

TEST_F(IndicoNsasIOTest, RealNsasFileEqualsTheReference) {
  ASSERT_EQ(Load(Fixture(kFolder, "xsComp.da"), "xsComp.da", kNsas), kNsas) << DescribeErrors();
  NArray* x = X();
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(x->GetHighMark(0), 4200u);
  ASSERT_EQ(x->GetHighMark(1), 140u);
  ASSERT_EQ(kNsasRecords, 140);
  for (ULONG s = 0; s < 140; ++s) {
    // A sum per sample covers the whole block of 4200 * 140 values; the first and last samples are
    // then compared value by value, which also shows values that changed places within them.
    double sum = 0;
    for (ULONG i = 0; i < 4200; ++i) sum += ValueOf(x, i, s);
    ASSERT_EQ(sum, kNsasSums[s]) << s;
  }
  for (ULONG i = 0; i < 4200; ++i) {
    ASSERT_EQ(ValueOf(x, i, 0), kNsasFirst[i]) << i;
    ASSERT_EQ(ValueOf(x, i, 139), kNsasLast[i]) << i;
  }
  const std::vector<std::string> names = SampleNames();
  ASSERT_EQ(names.size(), 140u);
  for (ULONG s = 0; s < 140; ++s) EXPECT_EQ(names[s], kNsasNames[s]) << s;
  EXPECT_EQ(names.front(), "1-MQ0008");
  EXPECT_EQ(names.back(), "28-MQ0005");
  NArray* axis = Axis();
  ASSERT_NE(axis, nullptr);
  ASSERT_EQ(axis->GetType(), static_cast<ULONG>(TAGREF_TYPE_NVECTOR_DOUBLE));
  ASSERT_EQ(axis->GetHighMark(0), 4200u);
  // The step 2100 / 4199 has no exact binary form, so this comparison allows a few units of
  // rounding where the others demand equality.
  for (ULONG i = 0; i < 4200; ++i) ASSERT_DOUBLE_EQ(ValueOf(axis, i), 400.0 + i * (2100.0 / 4199.0)) << i;
  EXPECT_EQ(Y(), nullptr);  // no ".CN"
  // Found from its extension: the detection flag is not the companion's.
  ASSERT_EQ(Load(Fixture(kFolder, "xsComp.da"), "xsComp.da", 0), kNsas) << DescribeErrors();
  ASSERT_NE(X(), nullptr);
  EXPECT_EQ(X()->GetHighMark(1), 140u);
}

// The companion has to be on disk before Load runs, because the reader looks for it beside the
// main file while loading.
TEST_F(IndicoNsasIOTest, NsasCompanionGivesConstituents) {
  // Written by fixtures/read_instruments.py --make: samples 1 and 3 of 5
  // points, three constituents in the companion.
  testsupport::WriteFile(PathOf("gen_nsas.CN"), Fixture(kFolder, "gen_nsas.CN"));
  ASSERT_EQ(Load(Fixture(kFolder, "gen_nsas.da"), "gen_nsas.da", kNsas), kNsas) << DescribeErrors();
  NArray* x = X();
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(x->GetHighMark(0), 5u);
  ASSERT_EQ(x->GetHighMark(1), 3u);
  for (ULONG i = 0; i < 5; ++i) {
    EXPECT_EQ(ValueOf(x, i, 0), 10 + 0.25 * i);
    EXPECT_EQ(ValueOf(x, i, 1), 0.0);  // sample 2 stays empty
    EXPECT_EQ(ValueOf(x, i, 2), 30 + 0.25 * i);
  }
  EXPECT_EQ(SampleNames(), (std::vector<std::string>{"ALPHA", "", "GAMMA"}));
  EXPECT_EQ(ValueOf(Axis(), 0), 1100.0);
  EXPECT_EQ(ValueOf(Axis(), 4), 1300.0);
  NArray* y = Y();
  ASSERT_NE(y, nullptr) << DescribeErrors();
  ASSERT_EQ(y->GetHighMark(0), 3u);
  ASSERT_EQ(y->GetHighMark(1), 3u);
  for (ULONG s = 0; s < 3; ++s) {
    // Sample 2 has no spectrum but its constituents are still expected: s = 1 must give 1.5, 2.5
    // and 3.5.
    for (ULONG c = 0; c < 3; ++c) EXPECT_EQ(ValueOf(y, c, s), s + c + 0.5) << s << "," << c;
  }
  EXPECT_EQ(YNames(), (std::vector<std::string>{"PROTEIN", "FAT", "WATER"}));
}

TEST_F(IndicoNsasIOTest, NsasEdgeCases) {
  // Sample numbers 1 and 3 give 3 samples; a shorter later record fits.
  ASSERT_EQ(Load(NsasRecord(3, "C  ", 4) + NsasRecord(1, "ABCDEFGHIJ", 3), "gap.da", kNsas), kNsas) << DescribeErrors();
  // The records come in the order 3, 1. The first one read sets the row length of 4, and the
  // highest sample number, not the count of records, sets the 3 samples.
  ASSERT_EQ(X()->GetHighMark(0), 4u);
  ASSERT_EQ(X()->GetHighMark(1), 3u);
  // Values are index plus sample number: point 2 of sample 1 is 2 + 1 = 3. That record has three
  // points, so its fourth place stays 0, while point 3 of sample 3 is 6.
  EXPECT_EQ(ValueOf(X(), 2, 0), 3.0);
  EXPECT_EQ(ValueOf(X(), 3, 0), 0.0);
  EXPECT_EQ(ValueOf(X(), 3, 2), 6.0);
  // Names stop at byte 13 and lose trailing blanks.
  EXPECT_EQ(SampleNames(), (std::vector<std::string>{"ABCDEFGHI", "", "C"}));
  // The axis is the last record's: 3 points from 1000 to 1004.
  ASSERT_EQ(Axis()->GetHighMark(0), 3u);
  EXPECT_EQ(ValueOf(Axis(), 2), 1004.0);
  // One point: step 1.
  ASSERT_EQ(Load(NsasRecord(1, "one", 1), "one.da", kNsas), kNsas) << DescribeErrors();
  EXPECT_EQ(ValueOf(Axis(), 0), 1000.0);
}

TEST_F(IndicoNsasIOTest, DamagedNsasFilesAreRefused) {
  // Each record is 128 + 256 = 384 bytes, so the cut at 384 + 100 below ends inside the second
  // header.
  const std::string good = NsasRecord(1, "A", 40) + NsasRecord(2, "B", 40);
  std::string cutData = NsasRecord(1, "A", 40);
  // Drops the padding and the last byte of the fortieth value, leaving 287 bytes.
  cutData.resize(128 + 4 * 40 - 1);
  // The "huge" case holds just two records, but sample number 65535 asks for 65535 * 4000 float32
  // values, about 1 GB. It must be refused by size before the block is allocated.
  ExpectRefused(
      {
          {"sample number 0", NsasRecord(0, "A", 4), kHeaderValue, "Storvik NsasIO::LoadDataSet (sample number 0)"},
          {"later record longer", NsasRecord(1, "A", 4) + NsasRecord(2, "B", 5), kPointMismatch,
           "Storvik NsasIO::LoadDataSet (mismatched sample sizes)"},
          {"header cut", good.substr(0, 384 + 100), kBlockCut, "Storvik NsasIO::CleanHeader (EOF reached in header)"},
          {"data cut", cutData, kValuesCut, "Storvik NsasIO::LoadDataSet (EOF reached in data)"},
          {"no points", NsasRecord(1, "A", 0), kNoPoints, "Storvik NsasIO::LoadDataSet (no data)"},
          {"huge", NsasRecord(1, "A", 4000) + NsasRecord(65535, "A", 4000), kLoadFailed,
           "Storvik NsasIO::LoadDataSet (allocation too large)"},
      },
      kNsas, "bad.da");
  // The last record's padding may be cut.
  std::string unpadded = NsasRecord(1, "A", 4);
  // Four values end at byte 128 + 16 = 144, so nothing but padding is lost and the load must
  // succeed.
  unpadded.resize(128 + 16);
  EXPECT_EQ(Load(unpadded, "short.da", kNsas), kNsas) << DescribeErrors();
  // A record of this file is 128 header bytes plus 16800 data bytes padded to 16896, together
  // 17024, so the cuts are made on its first three whole records.
  ExpectCutsSafe(Fixture(kFolder, "xsComp.da").substr(0, 3 * 17024), kNsas, "cut.da", 1009);
}

TEST_F(IndicoNsasIOTest, DamagedCompanionsFailTheLoad) {
  const std::string main = NsasRecord(1, "A", 4, 3) + NsasRecord(2, "B", 4, 3);
  std::string names(384, ' ');
  std::string records(128 + 8, '\0');  // the second record lacks its third value
  struct Case {
    const char* what;
    std::string da;
    std::string cn;
    bool loads;
    ULONG code = 0;  // the refusal when it does not load
  };
  std::string many = NsasRecord(1, "A", 4, 33);
  // A whole companion here is 384 bytes of names and two 128-byte records. With no constituents in
  // the main file's header, the names alone are enough and the load succeeds.
  const std::vector<Case> cases = {
      {"second record cut", main, names + records, false, kSpectraCut},
      {"names cut", main, names.substr(0, 383), false, kHeaderCut},
      {"33 constituents", many, names + std::string(256, '\0'), false, kLoadFailed},
      {"no constituents", NsasRecord(1, "A", 4, 0), names, true},
      {"whole", main, names + std::string(256, '\0'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::WriteFile(PathOf("comp.CN"), c.cn);
    // The main file is intact in these cases, yet a bad companion must fail the whole load rather
    // than give spectra without Y.
    EXPECT_EQ(Load(c.da, "comp.da", kNsas), c.loads ? kNsas : 0u) << DescribeErrors();
    if (!c.loads) {
      // The companion refusals share one source text, so the code is what separates a cut record
      // from cut names.
      EXPECT_TRUE(Failed(c.code, "Storvik NsasIO::LoadConstituents (file corrupt)")) << DescribeErrors();
    }
    ClearErrors();
  }
}

}  // namespace
