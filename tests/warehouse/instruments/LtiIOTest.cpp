// LTI files: the generated block with its ".ING" companion loaded on the
// same reader, the range codes, and damaged or cut files refused before
// anything beyond the file is read or allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/NVector.h"
#include "tests/warehouse/spectra/SpectrumTest.h"

using namespace spectest;
using namespace whtest;

namespace {

constexpr ULONG kLti = 17;
constexpr char kFolder[] = "instruments";
// Refusals of the main file share this source and those of the ".ING" companion share the next
// one; the error code tells the reasons apart.
constexpr char kValidity[] = "Storvik LtiIO::LoadDataSet (file fails validity test)";
constexpr char kLength[] = "Storvik LtiIO::LoadIngredients (improper file length)";

using LtiIOTest = SpectrumTest;

// An LTI block: values 10 s + i, first x 100.
std::string Lti(unsigned samples, unsigned points, unsigned code) {
  // A 209-byte header, then the samples one after another without padding. Two samples of 10
  // points give 209 + 80 = 289 bytes, the second sample starting at byte 249.
  std::string b(209, '\0');
  Put16(b, 0, samples);
  Put16(b, 2, points);
  PutF32(b, 4, 100.0f);
  b[8] = static_cast<char>(code);
  for (unsigned s = 0; s < samples; ++s) {
    for (unsigned i = 0; i < points; ++i) PutF32(b, 209 + 4 * (s * points + i), static_cast<float>(10 * s + i));
  }
  return b;
}

// An .ING of k ingredients for m samples.
std::string Ing(unsigned k, unsigned m) {
  // A 202-byte header, then for each sample 30 bytes of name and k float32 values left at zero.
  // Three ingredients for two samples give 202 + 2 * 42 = 286 bytes.
  std::string b(202, '\0');
  Put16(b, 0, k);
  for (unsigned s = 0; s < m; ++s) {
    std::string record(30 + 4 * k, '\0');
    // Replaces exactly two bytes, so m must not exceed 10: "S10" would lengthen the record and
    // shift the ones after it.
    record.replace(0, 2, "S" + std::to_string(s));
    b += record;
  }
  return b;
}

TEST_F(LtiIOTest, GeneratedBlockWithIngredients) {
  // Written by fixtures/read_instruments.py --make.
  testsupport::WriteFile(PathOf("gen_lti.ING"), Fixture(kFolder, "gen_lti.ING"));
  ASSERT_EQ(Load(Fixture(kFolder, "gen_lti.dat"), "gen_lti.dat", kLti), kLti) << DescribeErrors();
  NArray* x = X();
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(x->GetType(), static_cast<ULONG>(TAGREF_TYPE_NVECTOR_FLOAT));
  ASSERT_EQ(x->GetHighMark(0), 101u);
  ASSERT_EQ(x->GetHighMark(1), 3u);
  for (ULONG s = 0; s < 3; ++s) {
    // Quarters are exact in float32, so plain equality holds here, as it does for the eighths in Y
    // below.
    for (ULONG i = 0; i < 101; ++i) ASSERT_EQ(ValueOf(x, i, s), 100.0 * s + i / 4.0) << s << "," << i;
  }
  // Range code 3 (span 200) over 101 points: a step of 2.
  ASSERT_EQ(Axis()->GetHighMark(0), 101u);
  for (ULONG i = 0; i < 101; ++i) ASSERT_EQ(ValueOf(Axis(), i), 900.0 + 2.0 * i) << i;
  NArray* y = Y();
  ASSERT_NE(y, nullptr) << DescribeErrors();
  // Twelve ingredients: the first ten are kept, the records step over all.
  ASSERT_EQ(y->GetHighMark(0), 10u);
  ASSERT_EQ(y->GetHighMark(1), 3u);
  for (ULONG s = 0; s < 3; ++s) {
    for (ULONG c = 0; c < 10; ++c) EXPECT_EQ(ValueOf(y, c, s), s + c / 8.0) << s << "," << c;
  }
  const std::vector<std::string> yNames = YNames();
  ASSERT_EQ(yNames.size(), 10u);
  // Ingredient names are kept to 19 characters, which is why both end in the hyphen after LONG;
  // sample names below are kept to 29.
  EXPECT_EQ(yNames[0], "INGREDIENT-00-LONG-");
  EXPECT_EQ(yNames[9], "INGREDIENT-09-LONG-");
  const std::vector<std::string> names = SampleNames();
  ASSERT_EQ(names.size(), 3u);
  for (ULONG s = 0; s < 3; ++s) {
    EXPECT_EQ(names[s], ("SAMPLE " + std::to_string(s) + " OF THE LTI BLOCK WITH A LONG NAME").substr(0, 29));
  }
}

TEST_F(LtiIOTest, RangeCodesGiveTheirSpans) {
  struct Case {
    unsigned code;
    double step;
  };
  // With 101 points the step is the span over 100 intervals: code 0 spans 1200 and gives 12, code
  // 7 spans 450 and gives 4.5. Code 8 gives no span, so the axis stays at its first x, and 0x31
  // gives the same step as code 1.
  const std::vector<Case> cases = {{0, 12}, {1, 6}, {2, 4}, {3, 2}, {4, 9}, {5, 8}, {6, 4}, {7, 4.5}, {8, 0}, {0x31, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_EQ(Load(Lti(1, 101, c.code), "range.dat", kLti), kLti) << DescribeErrors();
    EXPECT_EQ(ValueOf(Axis(), 0), 100.0);
    EXPECT_EQ(ValueOf(Axis(), 1), 100.0 + c.step);
  }
  // Two samples of 1000 points without a companion.
  ASSERT_EQ(Load(Lti(2, 1000, 0), "two.dat", kLti), kLti) << DescribeErrors();
  EXPECT_EQ(X()->GetHighMark(0), 1000u);
  EXPECT_EQ(X()->GetHighMark(1), 2u);
  // The last value of the second sample, 10 * 1 + 999 = 1009, is right only if the samples are
  // stepped by the full 1000 points.
  EXPECT_EQ(ValueOf(X(), 999, 1), 1009.0);
  EXPECT_EQ(Y(), nullptr);
  // One point: no step.
  ASSERT_EQ(Load(Lti(1, 1, 0), "one.dat", kLti), kLti) << DescribeErrors();
  EXPECT_EQ(ValueOf(Axis(), 0), 100.0);
}

TEST_F(LtiIOTest, DamagedFilesAreRefused) {
  const std::string good = Lti(2, 10, 0);
  struct Damage {
    const char* what;
    std::string bytes;
    ULONG code;
  };
  // A short header is reported ahead of its contents: two zero bytes also read as no samples, but
  // the cut is what must be named. Cutting at 209 + 40 leaves the first sample complete and the
  // second absent.
  const std::vector<Damage> cases = {
      {"no samples", Lti(0, 10, 0), kNoPoints},
      {"no points", Lti(2, 0, 0), kNoPoints},
      {"header cut", good.substr(0, 208), kHeaderCut},
      {"last value cut", good.substr(0, good.size() - 1), kSpectraCut},
      {"second sample missing", good.substr(0, 209 + 40), kSpectraCut},
      {"two zero bytes", std::string(2, '\0'), kHeaderCut},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    EXPECT_EQ(Load(d.bytes, "bad.dat", kLti), 0u);
    EXPECT_TRUE(Failed(d.code, kValidity)) << DescribeErrors();
    ClearErrors();
  }
  // The block has no padding, so a shortened copy always lacks header or value bytes and must
  // fail. The reason depends on where the cut falls and is not checked.
  for (size_t n : CutSizes(good.size(), 3)) {
    EXPECT_EQ(Load(good.substr(0, n), "cut.dat", kLti), 0u);
    ClearErrors();
  }
}

TEST_F(LtiIOTest, IngredientFilesAreChecked) {
  struct Case {
    const char* what;
    std::string ing;
    bool loads;
    ULONG code = 0;  // the refusal when it does not load
  };
  const std::string whole = Ing(3, 2);
  // Cuts at 2 and 150 bytes fall inside the 202-byte header, the one at 285 inside the last value.
  // With 65535 ingredients only the header is present, so the size a record would need must be
  // checked before reading. No ingredients is valid: the 30-byte records still carry the sample
  // names.
  const std::vector<Case> cases = {
      {"whole", whole, true},
      {"no ingredients", Ing(0, 2), true},
      {"last value cut", whole.substr(0, whole.size() - 1), false, kSpectraCut},
      {"two bytes", whole.substr(0, 2), false, kHeaderCut},
      {"names cut", whole.substr(0, 150), false, kHeaderCut},
      {"65535 ingredients", Ing(65535, 0), false, kSpectraCut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::WriteFile(PathOf("ing.ING"), c.ing);
    // The main file is the same intact block of two samples each time, so a refusal can come only
    // from the companion.
    EXPECT_EQ(Load(Lti(2, 4, 0), "ing.dat", kLti), c.loads ? kLti : 0u) << DescribeErrors();
    if (c.loads) {
      EXPECT_EQ(SampleNames(), (std::vector<std::string>{"S0", "S1"}));
    } else {
      EXPECT_TRUE(Failed(c.code, kLength)) << DescribeErrors();
    }
    ClearErrors();
  }
}

}  // namespace

namespace {

// The companions of files named the Windows way ("C:\folder\name.dat", the
// same file as /folder/name.dat) are found and loaded as Y.
TEST_F(LtiIOTest, CompanionsOfFilesNamedTheWindowsWayAreFound) {
  struct Case {
    const char* main;
    const char* companion;
    ULONG type;
    ULONG yVariables;
  };
  const Case cases[] = {{"win_lti.dat", "win_lti.ING", kLti, 10}, {"win_nsas.da", "win_nsas.CN", 20, 3}};
  // Runs parallel to cases: row k holds the fixtures copied under the names of cases[k], so both
  // tables must keep the same order and length.
  const char* sources[][2] = {{"gen_lti.dat", "gen_lti.ING"}, {"gen_nsas.da", "gen_nsas.CN"}};
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.main);
    testsupport::WriteFile(PathOf(c.main), Fixture(kFolder, sources[k][0]));
    testsupport::WriteFile(PathOf(c.companion), Fixture(kFolder, sources[k][1]));
    std::string windows = "C:" + PathOf(c.main);
    std::replace(windows.begin(), windows.end(), '/', '\\');
    // The storage and table of the previous round are released first, because NewStorage below
    // overwrites both storage_ and root_.
    if (storage_ != nullptr) {
      Drop(storage_);
      forest_->Remove(root_);
    }
    storage_ = NewStorage(&root_);
    // Open is called directly because it takes the path as spelled here, while Load takes bytes
    // and a bare file name.
    ASSERT_EQ(storage_->Open(windows.c_str(), c.type, 0), c.type) << DescribeErrors();
    NArray* y = Y();
    ASSERT_NE(y, nullptr) << DescribeErrors();
    EXPECT_EQ(y->GetHighMark(0), c.yVariables);
  }
}

}  // namespace
