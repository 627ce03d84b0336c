// Edge cases of the selection rules and the cross-correlation: tie rules,
// counts beyond the data, exhausted data, and the errors of bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "core/Selection.h"
#include "tests/core/numerics/NumericsTestUtil.h"

namespace {
using namespace numtest;

class SelectionTest : public ErrorScopeTest {};

std::vector<unsigned> Indices(Vector* v) {
  std::vector<unsigned> out;
  if (!v) return out;
  for (ULONG i = 1; i <= v->Size(); ++i) out.push_back(static_cast<unsigned>(v->Get(i)));
  return out;
}

std::vector<unsigned> Picks(Vector* fresh) {
  VectorRef v = Own(fresh);
  return Indices(v.get());
}

// Column `col` of a matrix, as a list.
std::vector<unsigned> Column(Matrix* m, ULONG col) {
  std::vector<unsigned> out;
  for (ULONG r = 1; r <= m->GetRows(); ++r) out.push_back(static_cast<unsigned>(m->Get(col, r)));
  return out;
}

// The newest error: code 20000 from `source` with `text`.
void ExpectGeneralError(const char* source, const char* text) {
  const ErrorSeen e = ReadError(err_IsError());
  EXPECT_EQ(e.code, 20000u);
  EXPECT_EQ(e.severity, 2u);
  EXPECT_EQ(e.source, source);
  EXPECT_EQ(e.param, text);
}

using Indices1 = std::vector<unsigned>;

// ---- bad input common to every rule -------------------------------------------------

TEST_F(SelectionTest, NullAndEmptyMatricesAreRefusedByEveryRule) {
  VectorRef classes = MakeVector({1, 2});
  const struct {
    const char* source;
    std::function<RefClass*(Matrix*)> run;
  } rules[] = {
      {"SelectKS", [](Matrix* x) { return SelectKS(x, 2); }},
      {"SelectLEV", [](Matrix* x) { return SelectLEV(x, 2); }},
      {"SelectPCA_hyperblock", [](Matrix* x) { return SelectPCA_hyperblock(x, 2); }},
      {"SelectPCA_hyperblock", [](Matrix* x) { return SelectHyperblockFromScores(x, 2); }},
      {"SelectSlatz", [](Matrix* x) { return SelectSlatz(x, 0.1f, 0.5f, 2); }},
      {"SelectStdDevRank", [](Matrix* x) { return SelectStdDevRank(x, 2); }},
      {"SelectRandom", [](Matrix* x) { return SelectRandom(x, 2); }},
      {"SelectDuplex", [](Matrix* x) { return SelectDuplex(x, 2, 2); }},
      {"SelectFeatureWeight", [&](Matrix* x) { return SelectFeatureWeight(x, classes.get(), 1, 0); }},
  };
  MatrixRef empty = Own(new Matrix(3, 0));
  for (const auto& rule : rules) {
    SCOPED_TRACE(rule.source);
    for (Matrix* x : {static_cast<Matrix*>(nullptr), empty.get()}) {
      EXPECT_EQ(rule.run(x), nullptr);
      ExpectGeneralError(rule.source, "Selection requires a data matrix of at least one row and one column.");
      ClearErrors();
    }
  }
}

// A count of 0 gives an empty result; a count beyond the rows (columns)
// gives them all.
TEST_F(SelectionTest, CountsAreCutToTheData) {
  MatrixRef x = Make(5, 3, {0, 1, 9, 4, 2, 7, 8, 3, 1, 1, 9, 6, 5, 5, 2});
  const struct {
    const char* rule;
    std::function<Vector*(ULONG)> run;
    ULONG all;
  } rules[] = {
      {"KS", [&](ULONG n) { return SelectKS(x.get(), n); }, 5},
      {"LEV", [&](ULONG n) { return SelectLEV(x.get(), n); }, 5},
      {"Hyperblock", [&](ULONG n) { return SelectPCA_hyperblock(x.get(), n); }, 5},
      {"Slatz", [&](ULONG n) { return SelectSlatz(x.get(), 0.3f, 0.6f, n); }, 3},
      {"StdDevRank", [&](ULONG n) { return SelectStdDevRank(x.get(), n); }, 3},
      {"Random", [&](ULONG n) { return SelectRandom(x.get(), std::min<ULONG>(n, 5)); }, 5},
  };
  for (const auto& rule : rules) {
    SCOPED_TRACE(rule.rule);
    VectorRef none = Own(rule.run(0));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->Size(), 0u);
    const std::vector<unsigned> all = Picks(rule.run(100));
    ASSERT_EQ(all.size(), rule.all);
    std::vector<unsigned> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    std::vector<unsigned> expected(rule.all);
    std::iota(expected.begin(), expected.end(), 1u);
    EXPECT_EQ(sorted, expected);  // each row (column) once
    EXPECT_FALSE(HasAnyError()) << DescribeErrors();
  }
}

// ---- Kennard-Stone ----------------------------------------------------------------------

TEST_F(SelectionTest, KennardStoneStartsNearTheMeanOrAtTheMostDistantPair) {
  // Samples (0, 0), (3, 4), (0, 4), (10, 0): means (3.25, 2); the most
  // distant pair is 3 and 4 (10.77).
  MatrixRef x = Make(4, 2, {0, 0, 3, 4, 0, 4, 10, 0});
  EXPECT_EQ(Picks(SelectKS(x.get(), 1)), Indices1({2}));
  EXPECT_EQ(Picks(SelectKS(x.get(), 2)), Indices1({3, 4}));
  // Then the sample farthest from its nearest pick: 1 (3 from sample 3),
  // then 2.
  EXPECT_EQ(Picks(SelectKS(x.get(), 4)), Indices1({3, 4, 1, 2}));
}

TEST_F(SelectionTest, KennardStoneTiesGoToTheFirstRow) {
  // Rows 1 and 3 lie equally near the mean 1; equal rows all tie.
  MatrixRef line = Make(3, 1, {0, 1.5f, 2});
  EXPECT_EQ(Picks(SelectKS(line.get(), 1)), Indices1({2}));
  MatrixRef sym = Make(2, 1, {0, 2});
  EXPECT_EQ(Picks(SelectKS(sym.get(), 1)), Indices1({1}));
  MatrixRef same = Make(3, 2, {1, 1, 1, 1, 1, 1});
  EXPECT_EQ(Picks(SelectKS(same.get(), 3)), Indices1({1, 2, 3}));
  // Two pairs equally distant: the lower row of the first most distant.
  MatrixRef square = Make(4, 2, {0, 0, 1, 0, 0, 1, 1, 1});
  EXPECT_EQ(Picks(SelectKS(square.get(), 2)), Indices1({1, 4}));
}

// ---- Duplex ---------------------------------------------------------------------------

TEST_F(SelectionTest, DuplexOnFourRowsSplitsTheMostDistantPairFromTheRest) {
  MatrixRef x = Make(4, 2, {0, 0, 5, 5, 1, 0, 9, 9});
  MatrixRef d = Own(SelectDuplex(x.get(), 2, 2));
  ASSERT_TRUE(d);
  ASSERT_EQ(d->GetCols(), 2u);
  EXPECT_EQ(Column(d.get(), 1), Indices1({4, 1}));  // the higher-numbered row first
  EXPECT_EQ(Column(d.get(), 2), Indices1({3, 2}));
}

TEST_F(SelectionTest, DuplexPadsTheShorterColumnWithZeros) {
  MatrixRef x = Make(7, 1, {0, 10, 1, 9, 2, 8, 5});
  MatrixRef d = Own(SelectDuplex(x.get(), 3, 2));
  ASSERT_TRUE(d);
  ASSERT_EQ(d->GetRows(), 3u);
  // Calibration 2 and 1 (10 apart), validation 4 and 3 (8 apart); then the
  // row farthest from calibration: 7 (5 from both ends).
  EXPECT_EQ(Column(d.get(), 1), Indices1({2, 1, 7}));
  EXPECT_EQ(Column(d.get(), 2), Indices1({4, 3, 0}));
}

TEST_F(SelectionTest, DuplexRefusesTooFewRowsOrPicks) {
  MatrixRef three = Random(3, 2, 1), six = Random(6, 2, 2);
  const struct {
    Matrix* x;
    ULONG cal, val;
    const char* text;
  } cases[] = {
      {three.get(), 2, 2, "Duplex requires at least 4 samples be supplied."},
      {six.get(), 1, 2, "Duplex requires that at least 2 cal & 2 val samples be ranked."},
      {six.get(), 2, 1, "Duplex requires that at least 2 cal & 2 val samples be ranked."},
      {six.get(), 4, 3, "Duplex cannot rank more cal & val samples than supplied."},
      {six.get(), 0xFFFFFFFFu, 2, "Duplex cannot rank more cal & val samples than supplied."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SelectDuplex(c.x, c.cal, c.val), nullptr);
    ExpectGeneralError("SelectDuplex", c.text);
    ClearErrors();
  }
  MatrixRef all = Own(SelectDuplex(six.get(), 3, 3));
  ASSERT_TRUE(all);
  std::vector<unsigned> rows = Column(all.get(), 1), val = Column(all.get(), 2);
  rows.insert(rows.end(), val.begin(), val.end());
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, Indices1({1, 2, 3, 4, 5, 6}));
}

// ---- leverage ------------------------------------------------------------------------

TEST_F(SelectionTest, LeverageTakesTheLongestCentredRowThenDeflates) {
  // Centred rows (-1, -1), (2, 0), (-1, 1): row 2 first; after deflation
  // against it the others are (0, -1) and (0, 1): the first of the tie.
  MatrixRef x = Make(3, 2, {0, 1, 3, 2, 0, 3});
  EXPECT_EQ(Picks(SelectLEV(x.get(), 2)), Indices1({2, 1}));
}

TEST_F(SelectionTest, LeverageBeyondTheRankNeverRepeatsARow) {
  // Rank 1 after centring: once row 5 is taken every leverage is 0.
  MatrixRef x = Make(5, 2, {1, 2, 2, 4, 3, 6, 4, 8, 9, 18});
  const std::vector<unsigned> picks = Picks(SelectLEV(x.get(), 5));
  ASSERT_EQ(picks.size(), 5u);
  EXPECT_EQ(picks[0], 5u);
  EXPECT_EQ(std::set<unsigned>(picks.begin(), picks.end()).size(), 5u);
  EXPECT_FALSE(HasAnyError());
}

// ---- hyperblocks ------------------------------------------------------------------------

// Scores 0..7 on one factor, 4 blocks: (0 1) (2 3) (4 5) (6 7) with centres
// 0.875, 2.625, 4.375, 6.125.
TEST_F(SelectionTest, HyperblocksTakeTheSampleNearestEachBlockCentre) {
  MatrixRef t = Make(8, 1, {0, 1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(Picks(SelectHyperblockFromScores(t.get(), 4)), Indices1({2, 4, 5, 7}));
  // Six picks: 6 blocks, the top score in the last one.
  EXPECT_EQ(Picks(SelectHyperblockFromScores(t.get(), 6)), Indices1({2, 3, 4, 5, 6, 7}));
}

// A second factor without range puts every sample in its first block; with
// two factors 2 blocks each, so two sweeps: (3, 6), then (2, 7).
TEST_F(SelectionTest, HyperblocksOfAFactorWithoutRangeUseItsFirstBlock) {
  MatrixRef t = Make(8, 2, {0, 5, 1, 5, 2, 5, 3, 5, 4, 5, 5, 5, 6, 5, 7, 5});
  EXPECT_EQ(Picks(SelectHyperblockFromScores(t.get(), 4)), Indices1({3, 6, 2, 7}));
  EXPECT_FALSE(HasAnyError());
}

TEST_F(SelectionTest, HyperblocksOfOneColumnUseTheOneFactorThereIs) {
  // One column: the factor count rule asks for 2, the scores have 1. The
  // singular vector's sign decides the direction of the sweep.
  MatrixRef x = Make(8, 1, {0, 1, 2, 3, 4, 5, 6, 7});
  const std::vector<unsigned> picks = Picks(SelectPCA_hyperblock(x.get(), 4));
  EXPECT_TRUE(picks == Indices1({2, 4, 5, 7}) || picks == Indices1({7, 5, 4, 2})) << ::testing::PrintToString(picks);
}

TEST_F(SelectionTest, HyperblocksOfTooManyFactorsAreRefused) {
  // 2 blocks per factor over 70 factors cannot be numbered.
  MatrixRef t = Random(3, 70, 5);
  EXPECT_EQ(SelectHyperblockFromScores(t.get(), 3), nullptr);
  EXPECT_EQ(LastErrorCode(), 20000u);
}

// ---- Slatz ------------------------------------------------------------------------------

TEST_F(SelectionTest, SlatzWithoutClosePairsOrFarPairsScoresZero) {
  // No pair is close (limit below 0) or far (limit above 1): every score is
  // 0 and the columns come in the sort's order for equal values.
  MatrixRef x = Make(4, 4, {0, 1, 2, 3, 1, 3, 0, 2, 2, 0, 3, 1, 3, 2, 1, 0});
  EXPECT_EQ(Picks(SelectSlatz(x.get(), -1.0f, 3.0f, 4)), Indices1({3, 4, 1, 2}));
  EXPECT_FALSE(HasAnyError());
}

TEST_F(SelectionTest, SlatzRefusesConstantColumnsAndSingleRows) {
  MatrixRef constant = Make(3, 2, {1, 5, 2, 5, 3, 5});
  EXPECT_EQ(SelectSlatz(constant.get(), 0.1f, 0.5f, 2), nullptr);
  EXPECT_EQ(LastErrorCode(), 10179u);
  ClearErrors();
  MatrixRef one = Make(1, 3, {1, 2, 3});
  EXPECT_EQ(SelectSlatz(one.get(), 0.1f, 0.5f, 2), nullptr);
  EXPECT_EQ(LastErrorCode(), 10179u);
}

// ---- standard deviations ------------------------------------------------------------------

TEST_F(SelectionTest, StandardDeviationRankDescendsWithTheSortsTieOrder) {
  MatrixRef x = Make(3, 4, {0, 5, -2, 0, 1, 6, -1, 10, 2, 7, 0, 20});
  // Column 4 spreads most; 1..3 are equal and come out as the merge sort
  // orders equal values: 3, 1, 2.
  EXPECT_EQ(Picks(SelectStdDevRank(x.get(), 4)), Indices1({4, 3, 1, 2}));
  MatrixRef one = Make(1, 2, {1, 2});
  EXPECT_EQ(SelectStdDevRank(one.get(), 2), nullptr);
  ExpectGeneralError("SelectStdDevRank", "Standard deviations require at least 2 samples.");
}

// ---- random picks -------------------------------------------------------------------------

TEST_F(SelectionTest, RandomPicksNeverRepeatARow) {
  MatrixRef x = Random(50, 2, 3);
  std::vector<unsigned> picks = Picks(SelectRandom(x.get(), 50));
  std::sort(picks.begin(), picks.end());
  std::vector<unsigned> all(50);
  std::iota(all.begin(), all.end(), 1u);
  EXPECT_EQ(picks, all);
  EXPECT_EQ(SelectRandom(x.get(), 51), nullptr);
  ExpectGeneralError("SelectRandom", "Random selection cannot pick more samples than supplied.");
}

// More rows than one draw reaches (32,768): every row is still picked, the
// unreachable ones in row order at the end.
TEST_F(SelectionTest, RandomPicksOfEveryRowOfALargeMatrixEnd) {
  const ULONG rows = 40000;
  MatrixRef x = Own(new Matrix(1, rows));
  std::vector<unsigned> picks = Picks(SelectRandom(x.get(), rows));
  ASSERT_EQ(picks.size(), rows);
  EXPECT_EQ(std::set<unsigned>(picks.begin(), picks.end()).size(), rows);
  // The rows one draw reaches (1..rows from 15 bits, as RandomPositiveInteger
  // maps them) come first, the others after them in row order.
  std::set<unsigned> reachable;
  for (int r = 0; r <= 32767; ++r)
    reachable.insert(static_cast<unsigned>(std::floor(r * (rows - 1.0) / 32767.0 + 1.5)));
  std::vector<unsigned> unreachable;
  for (unsigned v = 1; v <= rows; ++v)
    if (!reachable.count(v)) unreachable.push_back(v);
  ASSERT_EQ(reachable.size() + unreachable.size(), rows);
  EXPECT_EQ(std::set<unsigned>(picks.begin(), picks.begin() + reachable.size()), reachable);
  EXPECT_EQ(std::vector<unsigned>(picks.begin() + reachable.size(), picks.end()), unreachable);
}

// ---- feature weights ---------------------------------------------------------------------

TEST_F(SelectionTest, FeatureWeightsPickTheSeparatingColumn) {
  // Column 2 separates the classes; column 1 is noise.
  for (ULONG useVariance : {0u, 1u}) {
    SCOPED_TRACE(useVariance);
    MatrixRef x = Make(6, 2, {1, 0, 3, 0.1f, 2, 0.2f, 2, 5, 1, 5.1f, 3, 5.2f});
    VectorRef classes = MakeVector({1, 1, 1, 2, 2, 2});
    // Two columns: after the second pick nothing is left, so it is dropped.
    EXPECT_EQ(Picks(SelectFeatureWeight(x.get(), classes.get(), 2, useVariance)), Indices1({2}));
    EXPECT_FALSE(HasAnyError());
  }
}

TEST_F(SelectionTest, FeatureWeightsNeverPickAColumnTwice) {
  MatrixRef x = Random(12, 5, 7);
  VectorRef classes = MakeVector({1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3});
  for (ULONG useVariance : {0u, 1u}) {
    MatrixRef work = Own(new Matrix(x.get()));
    const std::vector<unsigned> picks = Picks(SelectFeatureWeight(work.get(), classes.get(), 4, useVariance));
    ASSERT_EQ(picks.size(), 4u);
    EXPECT_EQ(std::set<unsigned>(picks.begin(), picks.end()).size(), 4u);
  }
}

TEST_F(SelectionTest, FeatureWeightsNeedTwoClassesOfTwoSamples) {
  MatrixRef x = Random(4, 3, 9);
  VectorRef one = MakeVector({1, 1, 1, 1}), single = MakeVector({1, 1, 1, 2});
  const struct {
    Vector* classes;
    ULONG useVariance;
    const char* source;
    const char* what;
  } cases[] = {
      {one.get(), 0, "FisherWeightMaxIdx", "The number of classes"},
      {one.get(), 1, "VarianceWeightMaxIdx", "The number of classes"},
      {single.get(), 0, "FisherWeightMaxIdx", "The smallest class size"},
      {single.get(), 1, "VarianceWeightMaxIdx", "The smallest class size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + std::string(" ") + c.what);
    MatrixRef work = Own(new Matrix(x.get()));
    EXPECT_EQ(SelectFeatureWeight(work.get(), c.classes, 2, c.useVariance), nullptr);
    const ErrorSeen e = ReadError(err_IsError());
    EXPECT_EQ(e.code, 20025u);
    EXPECT_EQ(e.source, c.source);
    EXPECT_EQ(e.types, "si");
    EXPECT_EQ(e.param, c.what);
    ASSERT_EQ(e.words.size(), 1u);
    EXPECT_EQ(e.words[0], 2u);
    ClearErrors();
  }
}

TEST_F(SelectionTest, FeatureWeightsRefuseConstantDataAndUnmatchedClasses) {
  MatrixRef constant = Make(4, 2, {3, 3, 3, 3, 3, 3, 3, 3});
  VectorRef classes = MakeVector({1, 1, 2, 2});
  EXPECT_EQ(SelectFeatureWeight(constant.get(), classes.get(), 1, 0), nullptr);
  EXPECT_TRUE(HasError(10177, "SelectFeatureWeight"));
  ClearErrors();
  MatrixRef x = Random(4, 2, 4);
  VectorRef three = MakeVector({1, 1, 2});
  EXPECT_EQ(SelectFeatureWeight(x.get(), three.get(), 1, 0), nullptr);
  ExpectGeneralError("SelectFeatureWeight", "Feature weights require one class value per sample.");
  ClearErrors();
  EXPECT_EQ(SelectFeatureWeight(x.get(), nullptr, 1, 0), nullptr);
  EXPECT_EQ(LastErrorCode(), 20000u);
}

// ---- cross-correlation ---------------------------------------------------------------------

TEST_F(SelectionTest, CrossCorrelationOfAMatrixWithItselfIsOneAtTheCentre) {
  MatrixRef a = Random(5, 6, 11);
  VectorRef c = Own(MatrixCrossCorrelation(a.get(), a.get(), 2, 1));
  ASSERT_TRUE(c);
  ASSERT_EQ(c->Size(), 5u);
  EXPECT_NEAR(c->Get(3), 1.0f, 1e-6);
  // maxShift 0 computes the centre only, whatever the step.
  VectorRef centre = Own(MatrixCrossCorrelation(a.get(), a.get(), 0, 0));
  ASSERT_TRUE(centre);
  ASSERT_EQ(centre->Size(), 1u);
  EXPECT_NEAR(centre->Get(1), 1.0f, 1e-6);
}

TEST_F(SelectionTest, CrossCorrelationWithoutSpreadIsZero) {
  MatrixRef constant = Make(2, 3, {4, 4, 4, 4, 4, 4});
  MatrixRef b = Make(2, 3, {1, 2, 3, 4, 5, 6});
  VectorRef c = Own(MatrixCrossCorrelation(constant.get(), b.get(), 1, 1));
  ASSERT_TRUE(c);
  for (ULONG i = 1; i <= 3; ++i) EXPECT_EQ(c->Get(i), 0.0f);
  // Shifts as wide as the matrix leave B_s constant: 0 as well.
  VectorRef wide = Own(MatrixCrossCorrelation(b.get(), b.get(), 5, 1));
  ASSERT_TRUE(wide);
  ASSERT_EQ(wide->Size(), 11u);
  for (ULONG i : {1u, 2u, 3u, 9u, 10u, 11u}) EXPECT_NEAR(wide->Get(i), 0.0f, 1e-6) << i;
  EXPECT_FALSE(HasAnyError());
}

TEST_F(SelectionTest, CrossCorrelationRefusesMismatchesAndAZeroStep) {
  MatrixRef a = Random(3, 4, 1), wider = Random(3, 5, 2), taller = Random(4, 4, 3);
  const struct {
    Matrix* b;
    ULONG maxShift, step;
    const char* text;
  } cases[] = {
      {wider.get(), 1, 1, "Cross-correlation requires matching column dimensions."},
      {taller.get(), 1, 1, "Cross-correlation requires matching row dimensions."},
      {a.get(), 2, 0, "Cross-correlation requires a shift step of at least 1."},
      {a.get(), 0x80000000u, 1, "Cross-correlation shifts reach beyond the index range."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MatrixCrossCorrelation(a.get(), c.b, c.maxShift, c.step), nullptr);
    ExpectGeneralError("AlgAlign::VmCorr", c.text);
    ClearErrors();
  }
}

}  // namespace
