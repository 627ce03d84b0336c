// ASCII data files: bare grids, directives, orientation, names, missing
// values, ragged lines, line ends, saving (and saving back what was loaded),
// real-world tables written by a script, malformed files, failed writes, and
// the round trip through the native project file.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "tests/warehouse/support/FileTest.h"
#include "tests/warehouse/support/TrickyNumbers.h"
#include "warehouse/formats/AsciiIO.h"
#include "warehouse/formats/NativeIO.h"

using namespace whtest;

namespace {

constexpr ULONG kAscii = 2;
constexpr ULONG kNative = 1;
constexpr ULONG kErrLoad = 10240;
constexpr ULONG kErrNotANumber = 10260;
constexpr ULONG kErrNotFinite = 10261;
constexpr ULONG kErrNoDimensions = 10262;
constexpr ULONG kErrNameCount = 10263;
constexpr ULONG kErrSampleLineValues = 10268;
constexpr ULONG kErrVariableLineValues = 10269;
constexpr ULONG kErrSamplesMissing = 10270;
constexpr ULONG kErrVariablesMissing = 10271;
constexpr ULONG kErrSampleBeyondCount = 10272;
constexpr ULONG kErrVariableBeyondCount = 10273;
constexpr ULONG kErrNotText = 10274;
constexpr ULONG kErrRowNameCount = 10276;
constexpr ULONG kErrNoOrientation = 10278;
constexpr ULONG kErrBadDimensions = 10279;
constexpr float kMissing = 1e38f;
// Blocks in the order the writer puts them: X, C, Y.
const LONG kBlockLabels[3] = {edttXVAR_DATA, edttCVAR_DATA, edttYVAR_DATA};

class AsciiIOTest : public whtest::FileTest {
 protected:
  // Loads `text` as an ASCII file on a new root; the type Open returned.
  ULONG Load(const std::string& text, ULONG flags = 0, const std::string& file = "data.txt") {
    WriteFile(PathOf(file), text);
    storage_ = NewStorage(&root_);
    return storage_->Open(PathOf(file).c_str(), kAscii, flags);
  }
  EXTERN_DATA_WAREHOUSE_ID Child(EXTERN_DATA_WAREHOUSE_ID parent, LONG label) { return forest_->FindChild(label, parent); }
  NVectorFloat* Data(LONG label) {
    return static_cast<NVectorFloat*>(forest_->GetData(Child(root_, label)));
  }
  std::vector<std::string> Names(EXTERN_DATA_WAREHOUSE_ID node) {
    std::vector<std::string> out;
    auto* list = static_cast<NStringChar*>(forest_->GetData(node));
    if (list == nullptr) return out;
    for (ULONG i = 0; i < list->GetHighMark(0); ++i) {
      const char* s = *list->Ref(i);
      out.push_back(s != nullptr ? s : "");
    }
    return out;
  }
  std::vector<std::string> VarNames(LONG label) { return Names(Child(Child(root_, label), edttVAR_NAMES)); }
  std::vector<std::string> SampleNames() { return Names(Child(root_, edttSAMP_NAMES)); }
  // Saves the root's tree as ASCII into `file` and returns the text.
  std::string SaveText(EXTERN_DATA_WAREHOUSE_ID root, const std::string& file, ULONG flags = 0) {
    Storage* s = StorageOn(root);
    EXPECT_TRUE(s->Create(PathOf(file).c_str(), kAscii));
    EXPECT_TRUE(s->Save(flags)) << DescribeErrors();
    Drop(s);
    return ReadFile(PathOf(file));
  }

  // Checks the loaded table: the X, C and Y blocks (a count of 0: no block)
  // with value(block, variable, sample), their variable names and the
  // sample names.
  template <class Value>
  void ExpectTable(const ULONG counts[3], ULONG samples, Value value, const std::vector<std::string> names[3],
                   const std::vector<std::string>& sampleNames) {
    for (int b = 0; b < 3; ++b) {
      SCOPED_TRACE(b);
      NVectorFloat* a = Data(kBlockLabels[b]);
      if (counts[b] == 0) {
        EXPECT_EQ(a, nullptr);
        continue;
      }
      ASSERT_NE(a, nullptr);
      ASSERT_EQ(a->GetHighMark(0), counts[b]);
      ASSERT_EQ(a->GetHighMark(1), samples);
      for (ULONG j = 0; j < samples; ++j) {
        for (ULONG i = 0; i < counts[b]; ++i) EXPECT_EQ(a->Get(i, j), value(b, i, j)) << i << "," << j;
      }
      EXPECT_EQ(VarNames(kBlockLabels[b]), names[b]);
    }
    EXPECT_EQ(SampleNames(), sampleNames);
  }

  // The load of `text` (as data.txt) is refused with the one error `code`,
  // declared by `source` with the file's path and then `strings` as its
  // texts and `words` as its numbers.
  void ExpectLoadRefused(const std::string& text, ULONG code, const char* source,
                         const std::vector<std::string>& strings, const std::vector<unsigned long long>& words) {
    EXPECT_EQ(Load(text), 0u);
    const ErrorSeen e = FindError(code);
    EXPECT_EQ(e.source, source) << DescribeErrors();
    std::vector<std::string> all{PathOf("data.txt")};
    all.insert(all.end(), strings.begin(), strings.end());
    EXPECT_EQ(e.strings, all);
    EXPECT_EQ(e.words, words);
    EXPECT_EQ(PendingErrors().size(), 1u) << DescribeErrors();
  }

  Storage* storage_ = nullptr;
  EXTERN_DATA_WAREHOUSE_ID root_ = 0;
};

std::vector<float> Column(NVectorFloat* a, ULONG sample) {
  std::vector<float> out;
  for (ULONG v = 0; v < a->GetHighMark(0); ++v) out.push_back(a->Get(v, sample));
  return out;
}

TEST_F(AsciiIOTest, BareGridLoadsAsXVariablesBySamples) {
  ASSERT_EQ(Load("1 2 3 4 5\n6 7 8 9 10\n11 12 13 14 15\n16 17 18 19 20\n"), kAscii) << DescribeErrors();
  EXPECT_EQ(forest_->GetLabel(root_), edttDATASET);
  NVectorFloat* x = Data(edttXVAR_DATA);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->GetNumDims(), 2u);
  EXPECT_EQ(x->GetHighMark(0), 5u);
  EXPECT_EQ(x->GetHighMark(1), 4u);
  EXPECT_EQ(Column(x, 2), (std::vector<float>{11, 12, 13, 14, 15}));
  EXPECT_EQ(Child(root_, edttYVAR_DATA), 0u);
}

// Every token is read as the C library reads it (strtod), narrowed to
// float, bit for bit; a token that begins with 'm' or 'M', NaN and NA are
// the missing value. A token with anything beyond its number ("1e", "1.5x",
// "abc") is no value, and an infinity or a number beyond the float range
// no finite one: each refuses the load, naming the line and the token.
TEST_F(AsciiIOTest, TrickyNumbersReadToTheLastBit) {
  const TrickySplit split = SplitTrickyNumbers(true);
  std::string line;
  for (const char* t : split.values) line += std::string(line.empty() ? "" : " ") + t;
  ASSERT_EQ(Load(line + "\n"), kAscii) << DescribeErrors();
  NVectorFloat* x = Data(edttXVAR_DATA);
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(x->GetHighMark(0), split.values.size());
  ASSERT_EQ(x->GetHighMark(1), 1u);
  for (ULONG i = 0; i < split.values.size(); ++i) {
    EXPECT_EQ(BitsOf(x->Get(i, 0)), BitsOf(split.expected[i])) << split.values[i];
  }
  // A few whose values are known outright.
  EXPECT_EQ(x->Get(0, 0), 0.0f);
  EXPECT_TRUE(std::signbit(x->Get(1, 0)));
  // The malformed ones and those beyond the float range, each the second
  // value of the third line.
  EXPECT_GE(split.Refused(kErrNotANumber), 10u);
  EXPECT_GE(split.Refused(kErrNotFinite), 10u);
  for (const auto& [t, code] : split.refused) {
    SCOPED_TRACE(t);
    Drop(storage_);
    EXPECT_EQ(Load(std::string("1 2\n3 4\n5 ") + t + "\n"), 0u);
    const ErrorSeen e = FindError(code);
    EXPECT_EQ(e.strings, (std::vector<std::string>{PathOf("data.txt"), t})) << DescribeErrors();
    EXPECT_EQ(e.words, (std::vector<unsigned long long>{3}));
    EXPECT_EQ(PendingErrors().size(), 1u) << DescribeErrors();
    ClearErrors();
  }
}

// The edges of the float range read as numpy reads them: what rounds to the
// largest float is that float, what rounds beyond it is refused; denormals
// stay.
TEST_F(AsciiIOTest, TheEdgesOfTheFloatRangeReadAsNumpyReadsThem) {
  for (const FloatEdge& edge : kFloatEdges) {
    SCOPED_TRACE(edge.token);
    ASSERT_EQ(Load(std::string("#D 2x1\n#C a b\n1 ") + edge.token + "\n"), edge.infinite ? 0u : kAscii)
        << DescribeErrors();
    if (edge.infinite) {
      EXPECT_EQ(FindError(kErrNotFinite).words, (std::vector<unsigned long long>{3})) << DescribeErrors();
      EXPECT_EQ(forest_->ChildCount(root_), 0);
    } else {
      EXPECT_EQ(BitsOf(Data(edttXVAR_DATA)->Get(1, 0)), edge.bits);
    }
    ClearErrors();
    Drop(storage_);
  }
}

// A word where a value belongs is refused, naming the file, the line and the
// word; before, it read as a 0 (a CSV file's header row loaded as a sample
// of zeros). Every reading road checks its tokens, and refuses an infinity
// and a number beyond the float range alike.
TEST_F(AsciiIOTest, AWordWhereAValueBelongsIsRefusedWithItsLine) {
  const struct {
    const char* what;
    std::string text;
    ULONG line;
    const char* token;
    ULONG code = kErrNotANumber;
  } cases[] = {
      {"a header row of names", "a,b,c\n1,2,3\n4,5,6\n7,8,10\n", 1, "a"},
      {"a word in a later sample", "1 2\n3 4\r\n5 six\n", 3, "six"},
      {"lines ended by CR alone", "1 2\r3 4\rz 6\r", 3, "z"},
      {"a sample line under dimensions", "#D 2x2\n1 2\n3 x4\n", 3, "x4"},
      {"a #S line", "#D 2x2\n#S a 1 2\n#S b 3 4q\n", 3, "4q"},
      {"a variable line", "#D 2x3\n#V a 1 2 3\n#V b 4 five 6\n", 3, "five"},
      {"ragged lines", "1,2\n3,4,oops\n", 2, "oops"},
      {"a number with a tail", "#D 1x1\n12abc\n", 2, "12abc"},
      {"an infinity in a grid", "1 2\n3 inf\n", 2, "inf", kErrNotFinite},
      {"beyond the float range in a sample line", "#D 2x2\n1 2\n-1e39 4\n", 3, "-1e39", kErrNotFinite},
      {"an infinity in a #S line", "#D 2x1\n#S a 1 Infinity\n", 2, "Infinity", kErrNotFinite},
      {"beyond the float range in a variable line", "#D 2x3\n#V a 1 2 3\n#V b 4 1e39 6\n", 3, "1e39",
       kErrNotFinite},
      {"an infinity in ragged lines", "1,2\n3,4,-inf\n", 2, "-inf", kErrNotFinite},
      {"a hexadecimal real beyond the float range", "#D 1x1\n0x1p200\n", 2, "0x1p200", kErrNotFinite},
      {"a name mark in a value, shown escaped", "1 2\n3 4\x02\n", 2, "4\\x02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Load(c.text), 0u);
    const ErrorSeen e = FindError(c.code);
    EXPECT_EQ(e.source, "Storvik AsciiIO::GetData") << DescribeErrors();
    EXPECT_EQ(e.types, "sus");
    EXPECT_EQ(e.strings, (std::vector<std::string>{PathOf("data.txt"), c.token}));
    EXPECT_EQ(e.words, (std::vector<unsigned long long>{c.line}));
    EXPECT_EQ(PendingErrors().size(), 1u) << DescribeErrors();
    EXPECT_EQ(forest_->ChildCount(root_), 0);
    ClearErrors();
    Drop(storage_);
  }
  // A long word is shown by its first 64 characters.
  EXPECT_EQ(Load("1\n" + std::string(100, 'w') + "\n"), 0u);
  EXPECT_EQ(FindError(kErrNotANumber).strings.back(), std::string(64, 'w') + "...");
  ClearErrors();
}

// The missing-value words, NaN and NA in any case, hexadecimal reals and the
// directives' names and paths load; the missing values save as "M".
TEST_F(AsciiIOTest, MissingValueWordsAndNumberSpellingsStillLoad) {
  ASSERT_EQ(Load("#D 3x3\n#C a b c\n#R s t u\nmissing NaN 0x1p3\nM -nan +.5\nNA na nan(1)\n"), kAscii)
      << DescribeErrors();
  NVectorFloat* x = Data(edttXVAR_DATA);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(Column(x, 0), (std::vector<float>{kMissing, kMissing, 8.0f}));
  EXPECT_EQ(Column(x, 1), (std::vector<float>{kMissing, kMissing, 0.5f}));
  EXPECT_EQ(Column(x, 2), (std::vector<float>{kMissing, kMissing, kMissing}));
  EXPECT_EQ(SaveText(root_, "out.txt", AsciiIO::kDataOnlyFlag),
            "M\tM\t8.000000e+00\r\nM\tM\t5.000000e-01\r\nM\tM\tM\r\n");
}

// A line is read as a line: one value short or one too many, a line lost,
// doubled or beyond the #D count refuses the load, naming the file, the line
// and the counts that disagree. Before, a short line took its last values
// from the next one (each later value one column off, the last sample
// zeros), a long one pushed its values on into the Y or class column, a
// lost line left a sample of zeros and lines beyond the count were skipped.
TEST_F(AsciiIOTest, ALineThatDisagreesWithTheCountsIsRefusedNamingTheLine) {
  // The steps of a load that refuse.
  const char* const kGetData = "Storvik AsciiIO::GetData";
  const char* const kLoad = "Storvik AsciiIO::Load";
  const char* const kDimensions = "Storvik AsciiIO::DimensionData";
  const struct {
    const char* what;
    std::string text;
    ULONG code;
    const char* source;
    std::vector<unsigned long long> words;
    std::vector<std::string> strings;  // after the file name
  } cases[] = {
      {"a bare grid line one value short", "1 2 3\r\n4 5 6\r\n7 8\r\n9\r\n", kErrSampleLineValues,
       kGetData, {3, 2, 3}, {}},
      {"a sample line one value short", "#D 2x2\n#C a $y\n1 2\n3\n", kErrSampleLineValues, kGetData, {4, 1, 2}, {}},
      {"a sample line one value too many", "#D 3x2\n#C a b $y\n1 2 3\n4 5 6 7\n", kErrSampleLineValues,
       kGetData, {4, 4, 3}, {}},
      // The orientation guess lets values drop off a line's end (4 -> 3
      // matches the columns): the line still holds one too many.
      {"lines longer than both counts", "#D 3x2\n1 2 3 9\n4 5 6 9\n", kErrSampleLineValues, kGetData, {2, 4, 3}, {}},
      {"a #S line one value short", "#D 2x2\n#S first 1 2\n#S second 3\n", kErrSampleLineValues,
       kGetData, {3, 1, 2}, {}},
      {"a blank and a CR at the line end are no values", "#D 2x2\r\n1 2 \r\n3 \r\n", kErrSampleLineValues,
       kGetData, {3, 1, 2}, {}},
      {"a #V line one value short", "#D 2x3\n#V a 1 2\n#V $b 4 5 6\n", kErrVariableLineValues, kGetData, {2, 2, 3}, {}},
      {"a variable line one value too many", "#D 2x3\n#R s1 s2 s3\n1 2 3\n4 5 6 7\n", kErrVariableLineValues,
       kGetData, {4, 4, 3}, {}},
      {"the last sample line lost", "#D 2x3\n#C a $y\n1 2\n3 4\n", kErrSamplesMissing, kLoad, {3, 2}, {}},
      {"the file ends after the names", "#D 2x1\n#C a b", kErrSamplesMissing, kLoad, {1, 0}, {}},
      {"the last #V line lost", "#D 3x2\n#V a 1 2\n#V b 3 4\n", kErrVariablesMissing, kLoad, {3, 2}, {}},
      {"the file ends after the sample names", "#D 1x2\n#R a b", kErrVariablesMissing, kLoad, {1, 0}, {}},
      {"a sample line doubled", "#D 2x2\n1 2\n1 2\n3 4\n", kErrSampleBeyondCount, kGetData, {4, 2}, {}},
      {"a #S line beyond the count", "#D 2x1\n#S a 1 2\n#S b 3 4\n", kErrSampleBeyondCount, kGetData, {3, 1}, {}},
      {"a #V line doubled", "#D 1x2\n#V a 1 2\n#V a 1 2\n", kErrVariableBeyondCount, kGetData, {3, 1}, {}},
      {"sample names one short", "#D 2x3\n#C a b\n#R s1 s2\ns3 1 2\n", kErrRowNameCount,
       "Storvik AsciiIO::GetRowNames", {3, 2, 3}, {}},
      {"a line that fits neither count", "#D 30x20\n1 2\n", kErrNoOrientation, "Storvik AsciiIO::GuessOrientation",
       {2, 2, 30, 20}, {}},
      {"no x in the dimension line", "#D 3\n1 2 3\n", kErrBadDimensions, kDimensions, {1}, {"#D 3"}},
      {"absurd dimensions", "#D 100000x100000\n1\n", kErrBadDimensions, kDimensions, {1}, {"#D 100000x100000"}},
      {"no columns and absurd rows", "\n#D 0x100000000\n#R a\n", kErrBadDimensions,
       kDimensions, {2}, {"#D 0x100000000"}},
      {"absurd columns and no rows", "#D 2000000000x0\n#C a\n", kErrBadDimensions,
       kDimensions, {1}, {"#D 2000000000x0"}},
      {"data under zero dimensions", "#D 0x0\r\n1 2\r\n", kErrBadDimensions, kGetData, {1}, {"#D 0x0"}},
      {"a dimension line cut after its x", "#D 2x", kErrBadDimensions, kLoad, {1}, {"#D 2x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectLoadRefused(c.text, c.code, c.source, c.strings, c.words);
    ClearErrors();
    Drop(storage_);
  }
}

// A table of 60 samples whose last line was lost says so in its counts.
TEST_F(AsciiIOTest, ATableShortOfItsLastLineSaysHowManySamplesItHolds) {
  std::string text = "#D 2x60\r\n#C\ta\t$y\r\n";
  for (int i = 0; i < 59; ++i) text += std::to_string(i) + "\t1\r\n";
  EXPECT_EQ(Load(text), 0u);
  const ErrorSeen e = FindError(kErrSamplesMissing);
  EXPECT_EQ(e.words, (std::vector<unsigned long long>{60, 59})) << DescribeErrors();
  EXPECT_EQ(forest_->ChildCount(root_), 0);
}

struct LayoutCase {
  const char* text;
  ULONG samples;
  std::vector<float> sample0;
  std::vector<float> sample1;
};

TEST_F(AsciiIOTest, TablesOfThreeVariablesInEveryLayout) {
  const LayoutCase cases[] = {
      // A dimension line of 3 variables and 2 samples: lines of 3 values
      // are samples.
      {"#D 3x2\n1 2 3\n4 5 6\n", 2, {1, 2, 3}, {4, 5, 6}},
      // Lines of 2 values are variables.
      {"#D 3x2\n1 2\n3 4\n5 6\n", 2, {1, 3, 5}, {2, 4, 6}},
      // Square: lines are samples.
      {"#D 3x3\n1 2 3\n4 5 6\n7 8 9\n", 3, {1, 2, 3}, {4, 5, 6}},
      // 4 values match the rows, not the columns: lines are variables.
      {"#D 3x4\n1 2 3 4\n5 6 7 8\n9 10 11 12\n", 4, {1, 5, 9}, {2, 6, 10}},
      // Directives in either case, and an upper-case X.
      {"#d 3X2\n#c a b c\n1 2 3\n4 5 6\n", 2, {1, 2, 3}, {4, 5, 6}},
      // CR LF, LF and CR alike, with and without a blank before the line
      // end, with and without a dimension line, on a grid and on ragged
      // lines.
      {"1 2 3\r\n4 5 6\r\n", 2, {1, 2, 3}, {4, 5, 6}},
      {"1 2 3 \r\n4 5 6 \r\n", 2, {1, 2, 3}, {4, 5, 6}},
      {"1 2 3 \n4 5 6 \n", 2, {1, 2, 3}, {4, 5, 6}},
      {"1 2 3\r4 5 6\r", 2, {1, 2, 3}, {4, 5, 6}},
      {"#D 3x2\r\n1 2 3 \r\n4 5 6 \r\n", 2, {1, 2, 3}, {4, 5, 6}},
      {"#D 3x2\r\n1\t2\t3\t\r\n4\t5\t6\t\r\n", 2, {1, 2, 3}, {4, 5, 6}},
      {"1,2\n3,4,5\n", 2, {1, 2, kMissing}, {3, 4, 5}},
      {"1,2\r\n3,4,5\r\n", 2, {1, 2, kMissing}, {3, 4, 5}},
      {"1,2 \r\n3,4,5 \r\n", 2, {1, 2, kMissing}, {3, 4, 5}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(Load(c.text), kAscii) << DescribeErrors();
    NVectorFloat* x = Data(edttXVAR_DATA);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->GetHighMark(0), 3u);
    EXPECT_EQ(x->GetHighMark(1), c.samples);
    EXPECT_EQ(Column(x, 0), c.sample0);
    EXPECT_EQ(Column(x, 1), c.sample1);
    Drop(storage_);
  }
}

TEST_F(AsciiIOTest, MissingValuesLoadAndSaveAsM) {
  ASSERT_EQ(Load("#D 3x1\nmissing 0 M\n"), kAscii) << DescribeErrors();
  NVectorFloat* x = Data(edttXVAR_DATA);
  EXPECT_EQ(x->Get(0, 0), kMissing);
  EXPECT_EQ(x->Get(1, 0), 0.0f);
  EXPECT_EQ(x->Get(2, 0), kMissing);
  EXPECT_EQ(SaveText(root_, "out.txt", 1), "M\t0.000000e+00\tM\r\n");
}

TEST_F(AsciiIOTest, ColumnNamesSplitIntoBlocksAndSaveInXCYOrder) {
  ASSERT_EQ(Load("#D 3x2\n#C $C A *B\n1 2 3\n4 5 6\n"), kAscii) << DescribeErrors();
  EXPECT_EQ(VarNames(edttXVAR_DATA), std::vector<std::string>{"A"});
  EXPECT_EQ(VarNames(edttCVAR_DATA), std::vector<std::string>{"B"});
  EXPECT_EQ(VarNames(edttYVAR_DATA), std::vector<std::string>{"C"});
  EXPECT_EQ(Column(Data(edttXVAR_DATA), 1), std::vector<float>{5});
  EXPECT_EQ(Column(Data(edttCVAR_DATA), 1), std::vector<float>{6});
  EXPECT_EQ(Column(Data(edttYVAR_DATA), 1), std::vector<float>{4});
  EXPECT_EQ(SaveText(root_, "out.txt"),
            "#D 3x2\r\n#C\tA\t*B\t$C\r\n"
            "2.000000e+00\t3.000000e+00\t1.000000e+00\r\n5.000000e+00\t6.000000e+00\t4.000000e+00\r\n");
}

TEST_F(AsciiIOTest, PathNamesKeepTheBareFileName) {
  ASSERT_EQ(Load("#D 1x2\n#P C:\\runs\\day1\\first.spc /data/second.v2.txt\n1\n2\n"), kAscii) << DescribeErrors();
  EXPECT_EQ(SampleNames(), (std::vector<std::string>{"first", "second.v2"}));
}

TEST_F(AsciiIOTest, NamesWithBlanksSurviveASaveAndReload) {
  ASSERT_EQ(Load("#D 2x1\n#C\tx\x02one,y\n1 2\n"), kAscii) << DescribeErrors();
  EXPECT_EQ(VarNames(edttXVAR_DATA), (std::vector<std::string>{"x one", "y"}));
  const std::string text = SaveText(root_, "names.txt");
  EXPECT_NE(text.find("x\x02one"), std::string::npos);
  Drop(storage_);
  ASSERT_EQ(Load(text, 0, "names2.txt"), kAscii) << DescribeErrors();
  EXPECT_EQ(VarNames(edttXVAR_DATA), (std::vector<std::string>{"x one", "y"}));
}

TEST_F(AsciiIOTest, SampleAndVariableLineDirectives) {
  ASSERT_EQ(Load("#D 2x2\n#S first 1 2\n#S second 3 4\n"), kAscii) << DescribeErrors();
  EXPECT_EQ(SampleNames(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(Column(Data(edttXVAR_DATA), 1), (std::vector<float>{3, 4}));
  Drop(storage_);
  ASSERT_EQ(Load("#D 2x3\n#V a 1 2 3\n#V $b 4 5 6\n"), kAscii) << DescribeErrors();
  EXPECT_EQ(VarNames(edttXVAR_DATA), std::vector<std::string>{"a"});
  EXPECT_EQ(VarNames(edttYVAR_DATA), std::vector<std::string>{"b"});
  NVectorFloat* y = Data(edttYVAR_DATA);
  ASSERT_EQ(y->GetHighMark(0), 1u);
  ASSERT_EQ(y->GetHighMark(1), 3u);
  EXPECT_EQ(y->Get(0, 2), 6.0f);
}

TEST_F(AsciiIOTest, RaggedLinesGiveExactlyTheDataSize) {
  ASSERT_EQ(Load("1,,3\r\n4,5,6,7\r\n8\r\n"), kAscii) << DescribeErrors();
  NVectorFloat* x = Data(edttXVAR_DATA);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->GetHighMark(0), 4u);
  EXPECT_EQ(x->GetHighMark(1), 3u);
  EXPECT_EQ(Column(x, 0), (std::vector<float>{1, kMissing, 3, kMissing}));
  EXPECT_EQ(Column(x, 1), (std::vector<float>{4, 5, 6, 7}));
  EXPECT_EQ(Column(x, 2), (std::vector<float>{8, kMissing, kMissing, kMissing}));
}

TEST_F(AsciiIOTest, FreeformColumnsMayComeInAnyOrderOfKinds) {
  // #U: after it 6 non-empty lines of at most 4 tokens, so 6 - 3 = 3 columns
  // (and 4 - 2 = 2 rows); the names make column 0 Y, 1 X and 2 C. The data
  // after the names is ragged (the second line is longer than the first), so
  // the free-form reader takes it: 5 lines of at most 3 fields.
  ASSERT_EQ(Load("#U UNSPECIFIED\n#C $y a *c\n1,,3\n4,5,6\n7,8,9\n10,11\n12,13,14\n"), kAscii) << DescribeErrors();
  EXPECT_EQ(VarNames(edttXVAR_DATA), std::vector<std::string>{"a"});
  EXPECT_EQ(VarNames(edttCVAR_DATA), std::vector<std::string>{"c"});
  EXPECT_EQ(VarNames(edttYVAR_DATA), std::vector<std::string>{"y"});
  const struct {
    LONG label;
    std::vector<float> values;
  } blocks[] = {
      {edttXVAR_DATA, {kMissing, 5, 8, 11, 13}},
      {edttCVAR_DATA, {3, 6, 9, kMissing, 14}},
      {edttYVAR_DATA, {1, 4, 7, 10, 12}},
  };
  for (const auto& b : blocks) {
    SCOPED_TRACE(b.label);
    NVectorFloat* a = Data(b.label);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->GetHighMark(0), 1u);
    ASSERT_EQ(a->GetHighMark(1), 5u);
    for (ULONG j = 0; j < 5; ++j) EXPECT_EQ(a->Get(0, j), b.values[j]) << j;
  }
}

TEST_F(AsciiIOTest, UnspecifiedDimensionsComeFromTheLinesThatFollow) {
  // After the #U line: 5 non-empty lines, at most 5 tokens ("#V", the name
  // and 3 values), so 5 - 2 = 3 samples and 5 - 3 = 2 variables; the last
  // variable line ends the table.
  ASSERT_EQ(Load("#U unspecified\n#V a 1 2 3\n#V $b 4 5 6\nx\ny\nz\n"), kAscii) << DescribeErrors();
  EXPECT_EQ(VarNames(edttXVAR_DATA), std::vector<std::string>{"a"});
  EXPECT_EQ(VarNames(edttYVAR_DATA), std::vector<std::string>{"b"});
  NVectorFloat* x = Data(edttXVAR_DATA);
  NVectorFloat* y = Data(edttYVAR_DATA);
  ASSERT_NE(x, nullptr);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(x->GetHighMark(1), 3u);
  EXPECT_EQ(Column(x, 2), std::vector<float>{3});
  EXPECT_EQ(Column(y, 0), std::vector<float>{4});
  EXPECT_EQ(Column(y, 2), std::vector<float>{6});
}

TEST_F(AsciiIOTest, OnlyADataSetNodeTakesATable) {
  // A root labelled as something else neither loads nor saves a table.
  WriteFile(PathOf("t.txt"), "1 2\n3 4\n");
  const EXTERN_DATA_WAREHOUSE_ID root = forest_->AddChild(0, 0);
  ASSERT_TRUE(forest_->LabelData(root, edttXVAR_DATA));
  Storage* s = StorageOn(root);
  EXPECT_EQ(s->Open(PathOf("t.txt").c_str(), kAscii, 0), 0u);
  EXPECT_TRUE(HasError(kErrLoad, "Storvik AsciiIO::Load")) << DescribeErrors();
  ClearErrors();
  Drop(s);
  Storage* out = StorageOn(root);
  ASSERT_TRUE(out->Create(PathOf("u.txt").c_str(), kAscii));
  EXPECT_FALSE(out->Save(0));
  EXPECT_TRUE(HasError(10241, "Storvik AsciiIO::Save")) << DescribeErrors();
  ClearErrors();
}

TEST_F(AsciiIOTest, BareDataIsRejectedWhenTheTypeWasDetected) {
  EXPECT_EQ(Load("1 2\n3 4\n", AsciiIO::kRejectBareDataFlag), 0u);
  EXPECT_TRUE(HasError(kErrLoad, "Storvik AsciiIO::Load {non-directive data rejected}")) << DescribeErrors();
}

TEST_F(AsciiIOTest, SavingADataOnlyFileWritesNoHeaderAndNeverLeavesOldBytes) {
  ASSERT_EQ(Load("#D 2x1\n#C a b\n#R s\n1 2\n"), kAscii) << DescribeErrors();
  // Saved into the file it came from: the shorter text replaces it whole.
  ASSERT_TRUE(storage_->Save(AsciiIO::kDataOnlyFlag)) << DescribeErrors();
  EXPECT_EQ(ReadFile(PathOf("data.txt")), "1.000000e+00\t2.000000e+00\r\n");
  EXPECT_EQ(whtest::FilesIn(dir_), std::vector<std::string>{"data.txt"});
}

struct BadCase {
  const char* what;
  std::string text;
  const char* source;
};

TEST_F(AsciiIOTest, MalformedFilesGiveTheirErrors) {
  const BadCase cases[] = {
      {"not unspecified", "#U whatever\n1 2\n", "Storvik AsciiIO::DimensionUnspedified"},
      {"variable line after a sample line", "#D 2x2\n#S a 1 2\n#V b 1 2\n", "Storvik AsciiIO::Load"},
      {"nothing but blanks", " \r\n \r\n", "Storvik AsciiIO::Load"},
      {"sample line after a variable line", "#D 2x2\n#V a 1 2\n#S b 1 2\n", "Storvik AsciiIO::Load"},
      {"unspecified after column names", "#D 2x2\n#C a b\n#U UNSPECIFIED\n1 2\n", "Storvik AsciiIO::Load"},
      // The #U counts give two columns, the data scan six: columns 2 to 5
      // have no kind.
      {"free-form column without a kind", "#U UNSPECIFIED\n#C $C A\n1\n1 2 3 4 5 6\n1\n1\n",
       "Storvik AsciiIO::GetFreeformData"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Load(c.text), 0u);
    EXPECT_TRUE(HasError(kErrLoad, c.source)) << DescribeErrors();
    ClearErrors();
    Drop(storage_);
  }
}

// A directive that needs the counts of a #D line before it says so, naming
// its line and itself as it stands; a #C line whose names disagree with the
// #D count (which counts the X, Y and class columns together) names the
// line, the names found and the count. Before, the first failed with a bare
// "cannot load", the second read the names the count left out as values.
TEST_F(AsciiIOTest, DirectivesWithoutTheirCountsSayWhatIsMissing) {
  const struct {
    const char* what;
    std::string text;
    ULONG code;
    const char* source;
    const char* directive;  // the string parameter after the file name (none for 10263)
    std::vector<unsigned long long> words;
  } cases[] = {
      {"column names without dimensions", "#C a b\n1 2\n", kErrNoDimensions, "Storvik AsciiIO::GetColNames", "#C",
       {1}},
      {"column names in lower case after a blank line", "\r\n#c a b\r\n1 2\r\n", kErrNoDimensions,
       "Storvik AsciiIO::GetColNames", "#c", {2}},
      {"column names after a dimension line of no columns", "#D 0x2\n#C a\n", kErrNoDimensions,
       "Storvik AsciiIO::GetColNames", "#C", {2}},
      {"row names without dimensions", "#R a b\n1 2\n", kErrNoDimensions, "Storvik AsciiIO::GetRowNames", "#R", {1}},
      {"path names without dimensions", "#P a.spc b.spc\n1 2\n", kErrNoDimensions, "Storvik AsciiIO::GetRowNames",
       "#P", {1}},
      {"a sample line without dimensions", "#S a 1 2\n", kErrNoDimensions, "Storvik AsciiIO::GetData", "#S", {1}},
      {"a variable line without dimensions", "#V a 1 2\n", kErrNoDimensions, "Storvik AsciiIO::GetData", "#V", {1}},
      {"a count without the class and Y columns", "#D 2x2\n#C a b *c $d\n1 2 3 4\n5 6 7 8\n", kErrNameCount,
       "Storvik AsciiIO::GetColNames", nullptr, {2, 4, 2}},
      {"a count above the names", "#D 4x2\n#C a b\n1 2 3 4\n5 6 7 8\n", kErrNameCount,
       "Storvik AsciiIO::GetColNames", nullptr, {2, 2, 4}},
      {"the names on the line after #C", "#D 2x1\n#C\na b\n1 2\n", kErrNameCount, "Storvik AsciiIO::GetColNames",
       nullptr, {2, 0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectLoadRefused(c.text, c.code, c.source,
                      c.directive != nullptr ? std::vector<std::string>{c.directive} : std::vector<std::string>{},
                      c.words);
    EXPECT_EQ(forest_->ChildCount(root_), 0);
    ClearErrors();
    Drop(storage_);
  }
  // The count of all four columns loads them in their blocks.
  ASSERT_EQ(Load("#D 4x2\n#C a b *c $d\n1 2 3 4\n5 6 7 8\n"), kAscii) << DescribeErrors();
  EXPECT_EQ(VarNames(edttXVAR_DATA), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(VarNames(edttCVAR_DATA), std::vector<std::string>{"c"});
  EXPECT_EQ(VarNames(edttYVAR_DATA), std::vector<std::string>{"d"});
  EXPECT_EQ(Column(Data(edttYVAR_DATA), 1), std::vector<float>{8});
}

// A string literal with the NUL bytes inside it.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// Binary data is no table: NUL and the control bytes that text tables never
// hold refuse the load before a value is read, wherever they stand, naming
// the line and the byte (before: "its format could not be recognised");
// tab, the line ends and the writer's name marks 0x01 to 0x03 are text.
TEST_F(AsciiIOTest, ControlBytesRefuseTheLoadNamingTheLineAndTheByte) {
  const struct {
    const char* what;
    std::string text;
    ULONG line;         // 0: the table loads
    const char* shown;  // the byte as the text shows it
  } cases[] = {
      {"a NUL in a ragged table", Bytes("1 2\n3 4 5\n6\0 7\n"), 3, "\\x00"},
      {"a NUL at the end of a grid", Bytes("1 2\n3 4\n\0"), 3, "\\x00"},
      {"an escape byte", Bytes("1 2\n3 \x1b 4\n"), 2, "\\x1b"},
      {"a form feed", Bytes("1 2\f\n3 4\n"), 1, "\\x0c"},
      {"DEL", Bytes("1 2\r\n3 4\x7f\r\n"), 2, "\\x7f"},
      {"a NUL in a sample line", Bytes("#D 2x1\n#S a 1\0 2\n"), 2, "\\x00"},
      {"a NUL between the names and the variable lines", Bytes("#D 2x2\n#C a b\n\0#V a 1 2\n#V b 3 4\n"), 3,
       "\\x00"},
      {"tabs, CR LF and the name marks", Bytes("#D 2x1\r\n#C\t\x01*a\tb\x02" "c\x03" "d\r\n#R\ts\x02t\r\n1\t2\r\n"),
       0, nullptr},
      {"bytes of UTF-8 names", Bytes("#D 1x1\n#C \xc3\xa9t\xc3\xa9\n5\n"), 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool loads = c.line == 0;
    EXPECT_EQ(Load(c.text), loads ? kAscii : 0u) << DescribeErrors();
    EXPECT_EQ(HasError(kErrNotText, "Storvik AsciiIO::Load {not ASCII data}"), !loads) << DescribeErrors();
    if (!loads) {
      const ErrorSeen e = FindError(kErrNotText);
      EXPECT_EQ(e.strings, (std::vector<std::string>{PathOf("data.txt"), c.shown}));
      EXPECT_EQ(e.words, std::vector<unsigned long long>{c.line});
      EXPECT_EQ(PendingErrors().size(), 1u) << DescribeErrors();
      EXPECT_EQ(forest_->ChildCount(root_), 0);
    }
    ClearErrors();
    Drop(storage_);
  }
}

TEST_F(AsciiIOTest, TruncatedFilesNeverCrash) {
  const std::string text = "#D 3x2\r\n#C\tA\t*B\t$C\r\n#R\ts1\ts2\t\r\n1 2 3\r\n4 M 6\r\n";
  for (size_t length = 0; length <= text.size(); ++length) {
    SCOPED_TRACE(length);
    const ULONG type = Load(text.substr(0, length));
    EXPECT_TRUE(type == kAscii || whtest::HasAnyError());
    ClearErrors();
    Drop(storage_);
    forest_->Remove(root_);
  }
}

// ---- saving trees and loading them back -----------------------------------------------

// Values of a built block: distinct and exact in "%e".
float BuiltValue(int block, ULONG variable, ULONG sample) {
  return static_cast<float>(100 * block + 10 * static_cast<int>(variable) + static_cast<int>(sample)) + 0.25f;
}

struct TreeCase {
  const char* what;
  ULONG counts[3];  // X, C, Y variables (0: no block)
  ULONG samples;
  // Per block: no list when empty; nullptr entries are absent names.
  std::vector<const char*> names[3];
  std::vector<const char*> sampleNames;
  // What the reloaded tree holds.
  std::vector<std::string> reloadedNames[3];
  std::vector<std::string> reloadedSamples;
};

class AsciiSaveTest : public AsciiIOTest {
 protected:
  // A data set as the warehouse's clients build it: on a new root, or in
  // place of whatever `root` holds.
  EXTERN_DATA_WAREHOUSE_ID Build(const TreeCase& c, EXTERN_DATA_WAREHOUSE_ID root = 0) {
    if (root == 0) root = forest_->AddChild(0, 0);
    EXPECT_TRUE(forest_->Clear(root));
    EXPECT_TRUE(forest_->LabelData(root, edttDATASET));
    auto child = [&](EXTERN_DATA_WAREHOUSE_ID parent, LONG label, TagRef* data) {
      const EXTERN_DATA_WAREHOUSE_ID node = forest_->AddChild(parent, 0);
      EXPECT_TRUE(forest_->LabelData(node, label));
      EXPECT_TRUE(forest_->SetData(node, data));
      data->DeleteIfUntagged();
      return node;
    };
    auto list = [](const std::vector<const char*>& names) {
      auto* l = new NStringChar(1, static_cast<ULONG>(names.size()));
      for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] != nullptr) {
          EXPECT_TRUE(l->Set(names[i], static_cast<ULONG>(i)));
        }
      }
      return l;
    };
    for (int b = 0; b < 3; ++b) {
      if (c.counts[b] == 0) continue;
      auto* a = new NVectorFloat(2, c.counts[b], c.samples);
      for (ULONG j = 0; j < c.samples; ++j) {
        for (ULONG i = 0; i < c.counts[b]; ++i) EXPECT_TRUE(a->Set(BuiltValue(b, i, j), i, j));
      }
      const EXTERN_DATA_WAREHOUSE_ID node = child(root, kBlockLabels[b], a);
      if (!c.names[b].empty()) child(node, edttVAR_NAMES, list(c.names[b]));
    }
    if (!c.sampleNames.empty()) child(root, edttSAMP_NAMES, list(c.sampleNames));
    return root;
  }
};

TEST_F(AsciiSaveTest, SavedTablesReloadWithTheirOrientationKindsAndNames) {
  const TreeCase cases[] = {
      // Sample names alone would turn the lines into variables on reload:
      // the column-name line (with default names) keeps them samples.
      {"sample names without variable names", {3, 0, 0}, 2, {{}, {}, {}}, {"s1", "s2"},
       {{"var1", "var2", "var3"}, {}, {}}, {"s1", "s2"}},
      // Without a column-name line, C and Y would come back as X.
      {"C and Y without names", {2, 1, 1}, 3, {{}, {}, {}}, {},
       {{"var1", "var2"}, {"cvar1"}, {"yvar1"}}, {}},
      // An empty name cannot be read back; its default takes its place.
      {"names missing in part", {2, 0, 1}, 2, {{"a", nullptr}, {}, {}}, {"", "b c"},
       {{"a", "var2"}, {}, {"yvar1"}}, {"smp1", "b c"}},
      // A tab or a line end inside a name would split it: written as blanks.
      {"names with tabs and line ends", {2, 0, 0}, 1, {{"a\tb", "c\r\nd"}, {}, {}}, {"x\ty"},
       {{"a b", "c  d"}, {}, {}}, {"x y"}},
      {"no names at all", {2, 0, 0}, 2, {{}, {}, {}}, {}, {{}, {}, {}}, {}},
      // X names that begin like C and Y names stay X names; C and Y names
      // keep a second such character.
      {"names that begin with a block prefix", {3, 1, 1}, 2, {{"$x", "*y", "\x01z"}, {"$c"}, {"*v"}}, {},
       {{"$x", "*y", "\x01z"}, {"$c"}, {"*v"}}, {}},
  };
  int n = 0;
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = "saved" + std::to_string(n++) + ".txt";
    const std::string text = SaveText(Build(c), file);
    ASSERT_EQ(Load(text, 0, file), kAscii) << DescribeErrors() << text;
    ExpectTable(c.counts, c.samples, BuiltValue, c.reloadedNames, c.reloadedSamples);
    Drop(storage_);
  }
}

TEST_F(AsciiSaveTest, SampleNamesWithoutVariableNamesWriteAColumnNameLine) {
  const TreeCase c{"", {3, 0, 0}, 2, {{}, {}, {}}, {"s1", "s2"}, {}, {}};
  EXPECT_EQ(SaveText(Build(c), "out.txt"),
            "#D 3x2\r\n#C\tvar1\tvar2\tvar3\r\n#R\ts1\ts2\t\r\n"
            "2.500000e-01\t1.025000e+01\t2.025000e+01\r\n1.250000e+00\t1.125000e+01\t2.125000e+01\r\n");
}

TEST_F(AsciiSaveTest, XNamesThatBeginWithABlockPrefixAreMarked) {
  const TreeCase c{"", {2, 0, 1}, 1, {{"$x", "y"}, {}, {"*v"}}, {}, {}, {}};
  EXPECT_EQ(SaveText(Build(c), "out.txt"),
            "#D 3x1\r\n#C\t\x01$x\ty\t$*v\r\n2.500000e-01\t1.025000e+01\t2.002500e+02\r\n");
}

// An instrument reader keeps its axis as the X names: a list of numbers.
// The writer puts each value as the shortest text that reads back as it (a
// double to 15 digits, a float to its own precision); names that are
// neither texts nor one number a variable are refused saying so.
TEST_F(AsciiSaveTest, AxisValuesAsNamesAreWrittenAsTheirShortestTexts) {
  const TreeCase c{"", {3, 0, 0}, 1, {{}, {}, {}}, {}, {}, {}};
  auto names = [&](TagRef* record) {
    const EXTERN_DATA_WAREHOUSE_ID root = Build(c);
    const EXTERN_DATA_WAREHOUSE_ID node = forest_->AddChild(Child(root, edttXVAR_DATA), 0);
    EXPECT_TRUE(forest_->LabelData(node, edttVAR_NAMES));
    EXPECT_TRUE(forest_->SetData(node, record));
    record->DeleteIfUntagged();
    return root;
  };
  auto* axis = new NVectorDouble(1, 3);
  // 1, then steps of 0.1 + 0.2 (1.3000000000000003, ...): the sums' last
  // bits are no digit of the axis.
  double value = 1.0;
  for (ULONG i = 0; i < 3; ++i, value += 0.1 + 0.2) EXPECT_TRUE(axis->Set(value, i));
  EXPECT_EQ(SaveText(names(axis), "axis.txt"),
            "#D 3x1\r\n#C\t1\t1.3\t1.6\r\n2.500000e-01\t1.025000e+01\t2.025000e+01\r\n");
  auto* wavelengths = new NVectorDouble(1, 3);
  for (ULONG i = 0; i < 3; ++i) EXPECT_TRUE(wavelengths->Set(1100.0 + 2.0 * i, i));
  EXPECT_NE(SaveText(names(wavelengths), "nm.txt").find("#C\t1100\t1102\t1104\r\n"), std::string::npos);
  auto* times = new NVectorFloat(1, 3);
  for (ULONG i = 0; i < 3; ++i) EXPECT_TRUE(times->Set(0.368629634f * static_cast<float>(i), i));
  const std::string text = SaveText(names(times), "times.txt");
  EXPECT_NE(text.find("#C\t0\t0.36862963\t0.73725927\r\n"), std::string::npos) << text;
  ASSERT_EQ(Load(text, 0, "times.txt"), kAscii) << DescribeErrors();
  EXPECT_EQ(std::stof(VarNames(edttXVAR_DATA).at(1)), 0.368629634f);

  const std::string file = PathOf("square.txt");
  Storage* s = StorageOn(names(new NVectorDouble(2, 3, 3)));
  ASSERT_TRUE(s->Create(file.c_str(), kAscii));
  EXPECT_FALSE(s->Save(0));
  EXPECT_TRUE(HasError(10310, "Storvik AsciiIO::Save")) << DescribeErrors();
  ClearErrors();
  Drop(s);
  // The refused save to a new name leaves no file and no half-written copy.
  EXPECT_FALSE(FileExists(file));
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().find("square.txt.saving"), std::string::npos) << entry.path();
  }
}

TEST_F(AsciiSaveTest, InconsistentTreesAreNotSaved) {
  struct Bad {
    const char* what;
    TreeCase tree;
    LONG breakLabel;  // a block whose data is replaced by `broken`
    int broken;       // 0 nothing, 1 one-dimensional data, 2 short name list
    const char* source;
  };
  const Bad cases[] = {
      {"Y with another sample count", {"", {2, 0, 1}, 2, {{}, {}, {}}, {}, {}, {}}, edttYVAR_DATA, 3,
       "Storvik AsciiIO::Save"},
      {"one-dimensional X", {"", {2, 0, 0}, 2, {{}, {}, {}}, {}, {}, {}}, edttXVAR_DATA, 1, "Storvik AsciiIO::Save"},
      {"name list shorter than X", {"", {2, 0, 0}, 2, {{"a"}, {}, {}}, {}, {}, {}}, 0, 0, "Storvik AsciiIO::Save"},
      {"sample names of another count", {"", {2, 0, 0}, 2, {{}, {}, {}}, {"s"}, {}, {}}, 0, 0,
       "Storvik AsciiIO::Save"},
      {"no data block", {"", {0, 0, 0}, 2, {{}, {}, {}}, {"s1", "s2"}, {}, {}}, 0, 0, "Storvik AsciiIO::WriteData"},
  };
  int n = 0;
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.what);
    const EXTERN_DATA_WAREHOUSE_ID root = Build(c.tree);
    if (c.broken != 0) {
      TagRef* replacement = c.broken == 1 ? static_cast<TagRef*>(new NVectorFloat(1, 2))
                                          : static_cast<TagRef*>(new NVectorFloat(2, 1, 5));
      EXPECT_TRUE(forest_->SetData(Child(root, c.breakLabel), replacement));
      replacement->DeleteIfUntagged();
    }
    const std::string file = PathOf("bad" + std::to_string(n++) + ".txt");
    Storage* s = StorageOn(root);
    ASSERT_TRUE(s->Create(file.c_str(), kAscii));
    EXPECT_FALSE(s->Save(0));
    EXPECT_TRUE(HasError(10241, c.source)) << DescribeErrors();
    ClearErrors();
    Drop(s);
  }
}

TEST_F(AsciiSaveTest, AWriteThatFailsLeavesTheOldFile) {
  const std::string old = "#D 2x1\r\n1 2\r\n";
  WriteFile(PathOf("data.txt"), old);
  const EXTERN_DATA_WAREHOUSE_ID root = forest_->AddChild(0, 0);
  Storage* s = StorageOn(root);
  ASSERT_EQ(s->Open(PathOf("data.txt").c_str(), kAscii, 0), kAscii) << DescribeErrors();
  // A new table in its place, with long variable names: the first buffer of
  // the new file fills up inside the X names.
  std::vector<std::string> longNames;
  std::vector<const char*> names;
  for (int i = 0; i < 100; ++i) longNames.push_back("wavelength_" + std::to_string(1000 + i) + std::string(48, 'w'));
  for (const std::string& name : longNames) names.push_back(name.c_str());
  Build({"", {100, 0, 0}, 2, {names, {}, {}}, {}, {}, {}}, root);

  // No file may grow: every write of the new file fails.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit none = saved;
  none.rlim_cur = 0;
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
  const bool saved_ok = s->Save(0);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(saved_ok);
  EXPECT_TRUE(HasError(10241, "Storvik AsciiIO::WriteColNames {X Var}") ||
              HasError(10241, "Storvik AsciiIO::WriteColNames {X Var tab}"))
      << DescribeErrors();
  EXPECT_EQ(ReadFile(PathOf("data.txt")), old);
  EXPECT_EQ(whtest::FilesIn(dir_), std::vector<std::string>{"data.txt"});
  ClearErrors();
}

TEST_F(AsciiSaveTest, AReadOnlyFileIsNeverReplaced) {
  const std::string old = "#D 2x1\r\n1 2\r\n";
  WriteFile(PathOf("ro.txt"), old);
  ASSERT_TRUE(SetFileAttributesA(PathOf("ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  for (ULONG flags : {0u, 1u}) {
    SCOPED_TRACE(flags);
    const EXTERN_DATA_WAREHOUSE_ID root = forest_->AddChild(0, 0);
    Storage* s = StorageOn(root);
    ASSERT_EQ(s->Open(PathOf("ro.txt").c_str(), kAscii, 0), kAscii) << DescribeErrors();
    EXPECT_FALSE(s->Save(flags));
    EXPECT_TRUE(HasError(10249, "Storvik Storage::Save")) << DescribeErrors();
    EXPECT_TRUE(HasError(10241, "Storvik AsciiIO::Save")) << DescribeErrors();
    ClearErrors();
    EXPECT_EQ(ReadFile(PathOf("ro.txt")), old);
    EXPECT_EQ(whtest::FilesIn(dir_), std::vector<std::string>{"ro.txt"});
    Drop(s);
  }
  SetFileAttributesA(PathOf("ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(AsciiSaveTest, FilesNamedTheWindowsWaySaveInPlace) {
  // "C:\folder\data.txt" names the same file as /folder/data.txt.
  WriteFile(PathOf("win.txt"), "#D 2x1\r\n1 2\r\n");
  std::string windows = "C:" + PathOf("win.txt");
  std::replace(windows.begin(), windows.end(), '/', '\\');
  const EXTERN_DATA_WAREHOUSE_ID root = forest_->AddChild(0, 0);
  Storage* s = StorageOn(root);
  ASSERT_EQ(s->Open(windows.c_str(), kAscii, 0), kAscii) << DescribeErrors();
  ASSERT_TRUE(s->Save(1)) << DescribeErrors();
  Drop(s);
  EXPECT_EQ(ReadFile(PathOf("win.txt")), "1.000000e+00\t2.000000e+00\r\n");
  EXPECT_EQ(whtest::FilesIn(dir_), std::vector<std::string>{"win.txt"});
}

// ---- real-world tables ---------------------------------------------------------------

struct AsciiExpected {
  const char* file;
  ULONG samples;
  ULONG counts[3];                  // X, C, Y variables
  const double* values[3];          // [sample * count + variable]
  const char* const* names[3];      // null when the file names none
  const char* const* sampleNames;   // null when the file names none
};

#include "tests/warehouse/ascii/fixtures/ascii_expected.inc"

std::string TestData(const std::string& name) {
  const char* data = std::getenv("VELMARIN_TESTDATA");
  return std::string(data != nullptr ? data : "tests/data") + "/warehouse/" + name;
}

// A model file saved by this system, opened as an ASCII table (as a host
// that names the type does), used to load as a ragged table of whatever its
// bytes spelt; it is refused, and the target holds nothing.
TEST_F(AsciiIOTest, ASavedModelFileIsNoAsciiTable) {
  const std::string bytes = ReadFile(TestData("models/pls_ys.mod"));
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(Load(bytes, 0, "model.txt"), 0u);
  EXPECT_TRUE(HasError(kErrNotText, "Storvik AsciiIO::Load {not ASCII data}")) << DescribeErrors();
  EXPECT_EQ(forest_->ChildCount(root_), 0);
}

TEST_F(AsciiIOTest, RealWorldTablesLoadWithTheValuesTheirWriterPut) {
  for (const AsciiExpected& e : kAsciiFixtures) {
    SCOPED_TRACE(e.file);
    const std::string text = ReadFile(TestData(e.file));
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(Load(text, 0, e.file), kAscii) << DescribeErrors();
    std::vector<std::string> names[3];
    for (int b = 0; b < 3; ++b) {
      for (ULONG i = 0; e.names[b] != nullptr && i < e.counts[b]; ++i) names[b].push_back(e.names[b][i]);
    }
    std::vector<std::string> samples;
    for (ULONG j = 0; e.sampleNames != nullptr && j < e.samples; ++j) samples.push_back(e.sampleNames[j]);
    auto value = [&e](int b, ULONG i, ULONG j) { return static_cast<float>(e.values[b][j * e.counts[b] + i]); };
    ExpectTable(e.counts, e.samples, value, names, samples);
    Drop(storage_);
  }
}

// A 61-byte file found by warehouse_file_fuzz: "#D 0x<digits>" gives no
// columns and a 14-digit row count that the 32-bit count cuts to 374
// million, and the #P line that follows sized the sample names to 3 GB.
// Refused at the dimension line, nothing below the root.
TEST_F(AsciiIOTest, ADimensionLineOfNoColumnsAndAbsurdRowsIsRefused) {
  const std::string text = ReadFile(TestData("ascii_zero_by_huge.txt"));
  ASSERT_EQ(text.size(), 61u);
  EXPECT_EQ(Load(text), 0u);
  EXPECT_TRUE(HasError(kErrBadDimensions, "Storvik AsciiIO::DimensionData")) << DescribeErrors();
  EXPECT_EQ(forest_->ChildCount(root_), 0);
}

TEST_F(AsciiIOTest, ATableInTheWarehousesOwnLayoutSavesBackToTheSameText) {
  const std::string text = ReadFile(TestData("spectra_samples.txt"));
  ASSERT_EQ(Load(text, 0, "spectra.txt"), kAscii) << DescribeErrors();
  EXPECT_EQ(SaveText(root_, "again.txt"), text);
}

// ---- the round trip ----------------------------------------------------------------

// Everything below a node as comparable text: label, name, index and
// payload of each node, children sorted (native loads reverse their order).
std::string Describe(Forest* forest, EXTERN_DATA_WAREHOUSE_ID node) {
  char name[256] = {};
  forest->GetName(node, sizeof name, name);
  std::string text = std::to_string(forest->GetLabel(node)) + "|" + name + "|" + std::to_string(forest->GetIndex(node));
  TagRef* data = forest->GetData(node);
  if (data != nullptr && data->GetType() == TAGREF_TYPE_NVECTOR_FLOAT) {
    auto* a = static_cast<NVectorFloat*>(data);
    text += "|f" + std::to_string(a->GetHighMark(0)) + "x" + std::to_string(a->GetHighMark(1)) + ":";
    for (ULONG j = 0; j < a->GetHighMark(1); ++j) {
      for (ULONG i = 0; i < a->GetHighMark(0); ++i) text += std::to_string(a->Get(i, j)) + ",";
    }
  } else if (data != nullptr && data->GetType() == TAGREF_TYPE_NSTRING_CHAR) {
    auto* s = static_cast<NStringChar*>(data);
    text += "|s:";
    for (ULONG i = 0; i < s->GetHighMark(0); ++i) text += std::string(*s->Ref(i) ? *s->Ref(i) : "") + ",";
  } else if (data != nullptr) {
    text += "|t" + std::to_string(data->GetType());
  }
  std::vector<std::string> children;
  for (EXTERN_DATA_WAREHOUSE_ID c = forest->LastChild(node); c != 0; c = forest->NextSibling(c)) {
    children.push_back(Describe(forest, c));
  }
  std::sort(children.begin(), children.end());
  text += "{";
  for (const std::string& c : children) text += c + ";";
  return text + "}";
}

TEST_F(AsciiIOTest, DirectiveFileSurvivesTheNativeRoundTrip) {
  const std::string text =
      "#D 4x3\r\n#C\tA\tB\x02two\t*K\t$Y\r\n#R\ts1\ts\x02two\ts3\t\r\n"
      "1.000000e+00\t2.500000e+00\t1.000000e+00\t-3.000000e+00\r\n"
      "4.000000e+00\tM\t2.000000e+00\t6.125000e+00\r\n"
      "7.000000e+00\t8.000000e+00\t1.000000e+00\t1.000000e+09\r\n";
  ASSERT_EQ(Load(text), kAscii) << DescribeErrors();
  const EXTERN_DATA_WAREHOUSE_ID original = root_;
  const std::string before = Describe(forest_, original);
  EXPECT_NE(before.find("B two"), std::string::npos);
  Drop(storage_);

  // Native file, reopened lazily, every payload fetched, saved again.
  Storage* native = StorageOn(original);
  ASSERT_TRUE(native->Create(PathOf("p.qrl2").c_str(), kNative));
  ASSERT_TRUE(native->Save(0)) << DescribeErrors();
  Drop(native);
  EXTERN_DATA_WAREHOUSE_ID lazyRoot = 0;
  Storage* lazy = NewStorage(&lazyRoot);
  ASSERT_EQ(lazy->Open(PathOf("p.qrl2").c_str(), kNative, NativeIO::kLazyLoadFlag), kNative) << DescribeErrors();
  EXPECT_EQ(Describe(forest_, lazyRoot), before);  // reading fetches every payload
  ASSERT_TRUE(lazy->Save(0)) << DescribeErrors();
  Drop(lazy);
  EXTERN_DATA_WAREHOUSE_ID again = 0;
  Storage* reopened = NewStorage(&again);
  ASSERT_EQ(reopened->Open(PathOf("p.qrl2").c_str(), kNative, 0), kNative) << DescribeErrors();
  EXPECT_EQ(Describe(forest_, again), before);
  EXPECT_FALSE(whtest::HasAnyError()) << DescribeErrors();

  // And back to text.
  EXPECT_EQ(SaveText(again, "back.txt"), text);
}

}  // namespace
