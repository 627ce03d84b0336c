// The hierarchical cluster analysis (HCA) against independent references:
// scipy's linkage on wine (autoscaled) and gasoline (mean-centred; samples
// and variables) for six methods (heights, similarities, merged clusters),
// R's cutree of hclust at 2 to 10 clusters, and a numpy transcription of
// the merge rules in single precision for FLEXIBLE and for every method on
// iris (fixtures/make_hca_reference.py, make_hca_cutree.R). Then the rules
// on hand-made data: the tie order and the kept index, a given distance
// table and its refusals, the linkage values, the option checks, and the
// runs that must fail with an error instead of merging what is not there.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/classification/hca/ClusterDataSet.h"
#include "algorithms/classification/hca/HCA.h"
#include "core/ClusterDataTag.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "foundation/ErrorStack.h"
#include "tests/algorithms/classification/hca/HCATestSupport.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

using namespace hcatest;
using numerics::Held;
using testsupport::DescribeErrors;
using testsupport::FindError;

class HCATest : public testsupport::ErrorScopeTest {};

// ---- References -----------------------------------------------------------------------

struct Case {
  std::string data, method;
  LONG n = 0;
  std::vector<double> heights;  // scipy: ascending
  struct Merge {
    double height;
    Join join;
    bool tie;
  };
  std::vector<Merge> merges;                                // scipy
  std::vector<std::pair<int, std::vector<LONG>>> cuts;      // R: (tie, labels) for k = 2 ..
  std::vector<Record> records;                              // transcription (distances in sim)
};

// The cases of a fixture in file order.
std::vector<Case> ReadCases(const std::string& file, std::map<std::string, std::vector<float>>* scaling = nullptr) {
  std::vector<Case> cases;
  const std::string problem = algtest::ReadFixtureLines(ALG_FIXTURES, file, [&](const std::string& key, std::istream& s) {
    if (key == "case") {
      Case c;
      s >> c.data >> c.method >> c.n;
      cases.push_back(c);
    } else if (key == "heights") {
      cases.back().heights = algtest::ReadNumbers(s);
    } else if (key == "merge") {
      double h;
      LONG a, na, b, nb;
      int tie;
      s >> h >> a >> na >> b >> nb >> tie;
      cases.back().merges.push_back({h, MakeJoin({a, na}, {b, nb}), tie != 0});
    } else if (key == "cut") {
      int k, tie;
      s >> k >> tie;
      std::vector<LONG> labels;
      LONG v;
      while (s >> v) labels.push_back(v);
      cases.back().cuts.push_back({tie, labels});
    } else if (key == "rec") {
      Record r;
      s >> r.hi >> r.lo >> r.n >> r.sim;
      cases.back().records.push_back(r);
    } else if (key == "scaling" && scaling != nullptr) {
      std::string name, word;
      s >> name;
      std::vector<float>& v = (*scaling)[name];
      while (s >> word) v.push_back(word == "/" ? std::numeric_limits<float>::quiet_NaN()
                                                : static_cast<float>(std::strtod(word.c_str(), nullptr)));
    }
  });
  EXPECT_EQ(problem, "");
  return cases;
}

// The run of a reference case: the data's scaling, samples or variables.
Outcome RunCase(const Case& c) {
  const bool variables = c.data == "gasoline_variables";
  const std::string data = c.data.substr(0, c.data.find('_'));
  const SCALING scaling = data == "gasoline" ? MCENTER : AUTOSCALE;
  return RunHCA(MatrixOf(Data(data)), scaling, MethodCode(c.method), !variables);
}

TEST_F(HCATest, HeightsSimilaritiesAndMergedClustersEqualScipyLinkage) {
  const std::vector<Case> cases = ReadCases("hca_scipy_reference.txt");
  ASSERT_EQ(cases.size(), 18u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data + " " + c.method);
    const Outcome o = RunCase(c);
    ASSERT_TRUE(o.ok) << DescribeErrors();
    ASSERT_EQ(o.merges, c.n - 1);
    ASSERT_EQ(c.heights.size(), static_cast<size_t>(c.n - 1));
    const double hmax = c.heights.back();
    EXPECT_NEAR(o.maximum, hmax, 1e-5 * hmax);
    std::vector<double> ours = o.Heights();
    std::sort(ours.begin(), ours.end());
    double worstHeight = 0, worstSim = 0;
    std::vector<double> sims, refSims;
    for (const Record& r : o.records) sims.push_back(r.sim);
    for (double h : c.heights) refSims.push_back(1.0 - h / hmax);
    std::sort(sims.begin(), sims.end());
    std::sort(refSims.begin(), refSims.end());
    for (size_t i = 0; i < ours.size(); ++i) {
      worstHeight = std::max(worstHeight, std::fabs(ours[i] - c.heights[i]));
      worstSim = std::max(worstSim, std::fabs(sims[i] - refSims[i]));
    }
    EXPECT_LE(worstHeight, 1e-5 * hmax);
    EXPECT_LE(worstSim, 1e-6);
    // The largest merge has similarity 0, the last one joins all N.
    EXPECT_EQ(*std::min_element(sims.begin(), sims.end()), 0.0);
    EXPECT_EQ(o.records.back().n, c.n);
    // Every merge of a distinct height joins the same two clusters.
    const std::vector<Join> joins = Joins(o.records, c.n);
    const std::set<Join> mine(joins.begin(), joins.end());
    int checked = 0, missing = 0;
    for (const Case::Merge& m : c.merges) {
      if (m.tie) continue;
      ++checked;
      if (mine.count(m.join) == 0) ++missing;
    }
    EXPECT_EQ(missing, 0) << "of " << checked;
    EXPECT_GT(checked, 0);
  }
}

TEST_F(HCATest, MembershipsAtTwoToTenClustersEqualRCutree) {
  const std::vector<Case> cases = ReadCases("hca_cutree_reference.txt");
  ASSERT_EQ(cases.size(), 18u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data + " " + c.method);
    const Outcome o = RunCase(c);
    ASSERT_TRUE(o.ok) << DescribeErrors();
    ASSERT_EQ(c.cuts.size(), 9u);
    for (LONG k = 2; k <= 10; ++k) {
      const auto& [tie, labels] = c.cuts[static_cast<size_t>(k - 2)];
      if (tie) continue;
      EXPECT_TRUE(SamePartition(Memberships(o.records, c.n, k), labels)) << "k = " << k;
    }
  }
}

TEST_F(HCATest, FlexibleAndIrisFollowTheMergeRulesInSinglePrecision) {
  std::map<std::string, std::vector<float>> scaling;
  const std::vector<Case> cases = ReadCases("hca_transcription_reference.txt", &scaling);
  ASSERT_EQ(cases.size(), 10u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data + " " + c.method);
    const bool variables = c.data == "gasoline_variables";
    const std::string data = c.data.substr(0, c.data.find('_'));
    const SCALING choice = data == "gasoline" ? MCENTER : AUTOSCALE;
    HCA hca;
    Held<Matrix> x(MatrixOf(Data(data)));
    hca.SetXData(x.get());
    hca.SetOptions(choice, MethodCode(c.method), !variables, EUCLIDEAN);
    ASSERT_TRUE(hca.Run()) << DescribeErrors();
    // The scaled X is the script's, element for element.
    const std::vector<float>& sv = scaling[c.data];
    const auto& rows = Data(data);
    const size_t p = rows[0].size();
    ASSERT_EQ(sv.size(), 2 * p + 1);
    ULONG differ = 0;
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t j = 0; j < p; ++j) {
        const float want = (rows[r][j] - sv[j]) / sv[p + 1 + j];
        const float got = variables ? hca.GetX()->Get(static_cast<ULONG>(r + 1), static_cast<ULONG>(j + 1))
                                    : hca.GetX()->Get(static_cast<ULONG>(j + 1), static_cast<ULONG>(r + 1));
        if (got != want && differ++ == 0)
          ADD_FAILURE() << "first difference at sample " << r + 1 << ", variable " << j + 1 << ": " << got << " for "
                        << want;
      }
    EXPECT_EQ(differ, 0u);
    // The same merges, sizes and distances.
    const Outcome o = Read(hca);
    ASSERT_EQ(o.records.size(), c.records.size());
    float refMax = 0;
    for (const Record& r : c.records) refMax = std::max(refMax, r.sim);
    EXPECT_EQ(o.maximum, refMax);
    for (size_t i = 0; i < c.records.size(); ++i) {
      const Record& want = c.records[i];
      const Record& got = o.records[i];
      ASSERT_EQ(got.hi, want.hi) << "merge " << i;
      ASSERT_EQ(got.lo, want.lo) << "merge " << i;
      ASSERT_EQ(got.n, want.n) << "merge " << i;
      EXPECT_EQ(got.sim, 1.0f - want.sim / refMax) << "merge " << i;
    }
  }
}

// ---- Hand-made data ---------------------------------------------------------------------

// Objects on a line at the given positions (second column 0).
Matrix* Line(const std::vector<float>& at) {
  std::vector<std::vector<float>> rows;
  for (float v : at) rows.push_back({v, 0.0f});
  return MatrixOf(rows);
}

TEST_F(HCATest, EqualDistancesMergeTheGreatestRowThenColumnAndKeepTheLargerIndex) {
  // Neighbours 1 apart: d(2,1) = d(3,2) = d(4,3) = 1.
  const Outcome o = RunHCA(Line({0, 1, 2, 3}), NOSCALE, SINGLE);
  ASSERT_TRUE(o.ok) << DescribeErrors();
  ASSERT_EQ(o.records.size(), 3u);
  const LONG want[3][3] = {{4, 3, 2}, {4, 2, 3}, {4, 1, 4}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(o.records[i].hi, want[i][0]) << i;
    EXPECT_EQ(o.records[i].lo, want[i][1]) << i;
    EXPECT_EQ(o.records[i].n, want[i][2]) << i;
    EXPECT_EQ(o.records[i].sim, 0.0f) << i;  // every merge at the maximum 1
  }
  EXPECT_EQ(o.maximum, 1.0f);
  // Among the columns of one row: objects 1 and 2 both 1 from object 3.
  const Outcome row = RunHCA(Line({0, 2, 1}), NOSCALE, COMPLETE);
  ASSERT_TRUE(row.ok);
  EXPECT_EQ(row.records[0].hi, 3);
  EXPECT_EQ(row.records[0].lo, 2);
  EXPECT_EQ(row.records[1].hi, 3);
  EXPECT_EQ(row.records[1].lo, 1);
  EXPECT_EQ(row.records[1].n, 3);
}

TEST_F(HCATest, MergesAllAtZeroGiveSimilarityOneAndMaximumZero) {
  const Outcome o = RunHCA(MatrixOf({{1, 2}, {1, 2}, {1, 2}}), NOSCALE, GROUPAVG);
  ASSERT_TRUE(o.ok) << DescribeErrors();
  EXPECT_EQ(o.maximum, 0.0f);
  ASSERT_EQ(o.records.size(), 2u);
  for (const Record& r : o.records) EXPECT_EQ(r.sim, 1.0f);
  EXPECT_EQ(o.records[0].hi, 3);
  EXPECT_EQ(o.records[0].lo, 2);
  EXPECT_EQ(o.records[1].n, 3);
}

TEST_F(HCATest, SizeRatiosAreFloatQuotientsAndBadRootsGiveMinusOne) {
  // Cluster a of 1 and b of 3 seen from k of 2, d_ka = 2, d_kb = 4, d = 1.
  EXPECT_FLOAT_EQ(HCA::Linkage(GROUPAVG, 1, 3, 0, 2, 4, 1), 0.25f * 2 + 0.75f * 4);
  EXPECT_FLOAT_EQ(HCA::Linkage(CENTROID, 1, 3, 0, 2, 4, 1), std::sqrt(0.25f * 4 + 0.75f * 16 - 0.1875f));
  EXPECT_FLOAT_EQ(HCA::Linkage(INCREMENTAL, 1, 3, 2, 2, 4, 1),
                  std::sqrt((3.0f / 6) * 4 + (5.0f / 6) * 16 - (2.0f / 6) * 1));
  EXPECT_FLOAT_EQ(HCA::Linkage(SINGLE, 1, 3, 0, 2, 4, 1), 2.0f);
  EXPECT_FLOAT_EQ(HCA::Linkage(COMPLETE, 1, 3, 0, 2, 4, 1), 4.0f);
  EXPECT_FLOAT_EQ(HCA::Linkage(MEDIAN, 1, 3, 0, 2, 4, 1), std::sqrt(0.5f * 4 + 0.5f * 16 - 0.25f));
  EXPECT_FLOAT_EQ(HCA::Linkage(FLEXIBLE, 1, 3, 0, 2, 4, 1), std::sqrt(0.625f * 4 + 0.625f * 16 - 0.25f));
  // A negative quantity under the root, and one that is not a number.
  EXPECT_EQ(HCA::Linkage(MEDIAN, 1, 1, 0, 1, 1, 10), -1.0f);
  EXPECT_EQ(HCA::Linkage(CENTROID, 1, 1, 0, std::numeric_limits<float>::quiet_NaN(), 1, 1), -1.0f);
  EXPECT_EQ(HCA::Linkage(7, 1, 1, 0, 1, 1, 1), 0.0f);
}

// A square distance table of 4 objects: the cells above the diagonal from
// `upper` ((1,2), (1,3), (2,3), (1,4), (2,4), (3,4): row, column), those
// on and below it `below`.
Matrix* Table4(const std::vector<float>& upper, float below) {
  std::vector<std::vector<float>> rows(4, std::vector<float>(4, below));
  size_t u = 0;
  for (size_t col = 1; col < 4; ++col)
    for (size_t row = 0; row < col; ++row) rows[row][col] = upper[u++];
  return MatrixOf(rows);
}

TEST_F(HCATest, AGivenDistanceTableIsReadAboveTheDiagonalOnly) {
  // The same points as Line({0, 1, 3, 7}), whatever lies below the diagonal.
  const std::vector<float> upper = {1, 3, 2, 7, 6, 4};
  const Outcome line = RunHCA(Line({0, 1, 3, 7}), NOSCALE, COMPLETE);
  for (float below : {0.0f, -5.0f, 3e38f, -std::numeric_limits<float>::infinity()}) {
    const Outcome given = RunHCA(Table4(upper, below), NOSCALE, COMPLETE, true, EUCLIDEAN_SKIPINIT);
    ASSERT_TRUE(given.ok) << below << DescribeErrors();
    ASSERT_EQ(given.records.size(), line.records.size());
    for (size_t i = 0; i < line.records.size(); ++i) {
      EXPECT_EQ(given.records[i].hi, line.records[i].hi);
      EXPECT_EQ(given.records[i].lo, line.records[i].lo);
      EXPECT_EQ(given.records[i].sim, line.records[i].sim);
    }
    EXPECT_EQ(given.maximum, 7.0f);
  }
}

TEST_F(HCATest, AGivenDistanceTableWithANegativeMissingOrHugeCellIsRefused) {
  // -2 would pass for a removed cluster, -1 for a failed linkage, values
  // from 1e38 up would never be merged.
  for (float bad : {-1.0f, -2.0f, -0.5f, 2e38f, std::numeric_limits<float>::infinity()}) {
    testsupport::ClearErrors();
    const Outcome o = RunHCA(Table4({1, 3, 2, 7, bad, 4}, 0), NOSCALE, SINGLE, true, EUCLIDEAN_SKIPINIT);
    EXPECT_FALSE(o.ok) << bad;
    EXPECT_EQ(o.merges, 0) << bad;
    const auto e = FindError(ERR_CODE_GENERAL);
    EXPECT_EQ(e.source, "HCA") << bad;
    EXPECT_NE(e.param.find("objects 2 and 4"), std::string::npos) << e.param;
  }
  // The missing-value marker 1e38 and a cell that is not a number are
  // missing values of X.
  for (float missing : {1e38f, std::numeric_limits<float>::quiet_NaN()}) {
    testsupport::ClearErrors();
    const Outcome o = RunHCA(Table4({1, 3, 2, 7, missing, 4}, 0), NOSCALE, SINGLE, true, EUCLIDEAN_SKIPINIT);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(FindError(ALGERR_X_MISSING_VALUES).code, ALGERR_X_MISSING_VALUES) << DescribeErrors();
  }
}

// A given distance table of n objects: above the diagonal every cell
// `fill` but the listed ones (i > j: the distance of objects i and j), 0 on
// and below it.
struct Cell {
  ULONG i, j;
  float d;
};
Matrix* GivenTable(ULONG n, float fill, const std::vector<Cell>& cells) {
  std::vector<std::vector<float>> rows(n, std::vector<float>(n, 0.0f));
  for (ULONG i = 2; i <= n; ++i)
    for (ULONG j = 1; j < i; ++j) rows[j - 1][i - 1] = fill;
  for (const Cell& c : cells) rows[c.j - 1][c.i - 1] = c.d;
  return MatrixOf(rows);
}

TEST_F(HCATest, EqualSingleLinkageDistancesMergeInTheOrderOfTheScan) {
  // The records (idxHi, idxLo, nSamps) and the merge distances of SINGLE
  // on given tables whose equal distances an order of the original pairs
  // alone (by distance, then row and column) would take otherwise: after a
  // merge the kept index carries the lost one's distances, and the greatest
  // row among the equal cells of the table as it then is goes first.
  struct TieCase {
    const char* what;
    Matrix* table;
    std::vector<std::array<LONG, 3>> records;
    std::vector<float> heights;
  };
  const TieCase cases[] = {
      {"five objects all 1 apart: the last row keeps every merge, its columns from the greatest down",
       GivenTable(5, 1.0f, {}),
       {{5, 4, 2}, {5, 3, 3}, {5, 2, 4}, {5, 1, 5}},
       {1, 1, 1, 1}},
      {"(2,1), (4,3) and (5,1) at 1: after 5 takes 1, its cell of 2 (row 5) goes before (4,3)",
       GivenTable(5, 5.0f, {{2, 1, 1}, {4, 3, 1}, {5, 1, 1}}),
       {{5, 1, 2}, {5, 2, 3}, {4, 3, 2}, {5, 4, 5}},
       {1, 1, 1, 5}},
      {"(4,1) and (3,2) at 1: row 4 first, then the merged 4 meets 3 through 1's distance 2",
       GivenTable(4, 3.0f, {{4, 1, 1}, {3, 2, 1}, {2, 1, 2}}),
       {{4, 1, 2}, {3, 2, 2}, {4, 3, 4}},
       {1, 1, 2}},
      {"(2,1), (3,1) and (4,2) at 1: (4,2), then the merged 4 meets 1 at 1 through 2 before (3,1) does",
       GivenTable(4, 2.0f, {{3, 1, 1}, {4, 2, 1}, {2, 1, 1}}),
       {{4, 2, 2}, {4, 1, 3}, {4, 3, 4}},
       {1, 1, 1}},
  };
  for (const TieCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = RunHCA(c.table, NOSCALE, SINGLE, true, EUCLIDEAN_SKIPINIT);
    ASSERT_TRUE(o.ok) << DescribeErrors();
    ASSERT_EQ(o.records.size(), c.records.size());
    const float maximum = *std::max_element(c.heights.begin(), c.heights.end());
    EXPECT_EQ(o.maximum, maximum);
    for (size_t i = 0; i < c.records.size(); ++i) {
      EXPECT_EQ(o.records[i].hi, c.records[i][0]) << "merge " << i;
      EXPECT_EQ(o.records[i].lo, c.records[i][1]) << "merge " << i;
      EXPECT_EQ(o.records[i].n, c.records[i][2]) << "merge " << i;
      EXPECT_EQ(o.records[i].sim, 1.0f - c.heights[i] / maximum) << "merge " << i;
    }
  }
}

TEST_F(HCATest, SingleLinkageValuesAreTheFloatFormulaNotTheExactSmallerDistance) {
  // Objects 1 and 2 merge first; object 3 lies 1.00000012 (1 + 2^-23) from
  // 1 and 2 from 2. (d_ka + d_kb - |d_ka - d_kb|) / 2 in float gives 1
  // (3.00000012 rounds to 3, 3 - 0.99999988 to 2), not the smaller
  // distance: the last merge is at 1.
  const float x = 1.0f + std::ldexp(1.0f, -23);
  EXPECT_EQ(HCA::Linkage(SINGLE, 1, 1, 0, 2.0f, x, 0.5f), 1.0f);
  const Outcome o = RunHCA(GivenTable(3, 0.0f, {{2, 1, 0.5f}, {3, 1, x}, {3, 2, 2.0f}}), NOSCALE, SINGLE, true,
                           EUCLIDEAN_SKIPINIT);
  ASSERT_TRUE(o.ok) << DescribeErrors();
  ASSERT_EQ(o.records.size(), 2u);
  EXPECT_EQ(o.records[0].hi, 2);
  EXPECT_EQ(o.records[0].lo, 1);
  EXPECT_EQ(o.records[1].hi, 3);
  EXPECT_EQ(o.records[1].lo, 2);
  EXPECT_EQ(o.maximum, 1.0f);
  EXPECT_EQ(o.records[0].sim, 0.5f);
}

TEST_F(HCATest, OptionChecksRefuseWithTheirCodes) {
  struct Check {
    const char* what;
    Matrix* x;
    SCALING scaling;
    LONG linkage, distance;
    ULONG code;
    // The option that 20032 names.
    const char* option = nullptr;
  };
  const std::vector<float> upper = {1, 3, 2, 7, 6, 4};
  const Check checks[] = {
      {"a given table that is not square", Line({0, 1, 3}), NOSCALE, SINGLE, EUCLIDEAN_SKIPINIT, ALGERR_X_NOT_SQUARE},
      {"a given table autoscaled", Table4(upper, 0), AUTOSCALE, SINGLE, EUCLIDEAN_SKIPINIT,
       ALGERR_DISTANCE_NEEDS_NOSCALE},
      {"linkage 7", Line({0, 1, 3}), NOSCALE, 7, EUCLIDEAN, ALGERR_INVALID_OPTION, "Linkage Method"},
      {"linkage -1", Line({0, 1, 3}), NOSCALE, -1, EUCLIDEAN, ALGERR_INVALID_OPTION, "Linkage Method"},
      // A scaling outside the list is named, not a bare failed run.
      {"scaling 6", Line({0, 1, 3}), static_cast<SCALING>(MAX_SCALING), SINGLE, EUCLIDEAN, ALGERR_INVALID_OPTION,
       "Scaling Method"},
      {"scaling -1", Line({0, 1, 3}), static_cast<SCALING>(-1), SINGLE, EUCLIDEAN, ALGERR_INVALID_OPTION,
       "Scaling Method"},
      {"one object", MatrixOf({{1, 2}}), NOSCALE, SINGLE, EUCLIDEAN, ALGERR_TOO_FEW_ROWS},
  };
  for (const Check& c : checks) {
    testsupport::ClearErrors();
    const Outcome o = RunHCA(c.x, c.scaling, c.linkage, true, c.distance);
    EXPECT_FALSE(o.ok) << c.what;
    const auto e = FindError(c.code);
    EXPECT_EQ(e.code, c.code) << c.what << ": " << DescribeErrors();
    if (c.code != ALGERR_TOO_FEW_ROWS) {
      EXPECT_EQ(e.source, "HCA") << c.what;
    }
    if (c.code == ALGERR_INVALID_OPTION) {
      EXPECT_EQ(e.param, c.option) << c.what;
    }
  }
  // The other distance values are Euclidean.
  for (LONG distance : {LONG{MAX_DISTANCE}, LONG{INVALID_DISTANCE}, LONG{9}}) {
    const Outcome o = RunHCA(Line({0, 1, 3}), NOSCALE, SINGLE, true, distance);
    ASSERT_TRUE(o.ok) << distance;
    EXPECT_EQ(o.maximum, 2.0f);
  }
}

TEST_F(HCATest, VariablesAreClusteredWhenLinkSamplesIsFalse) {
  // 3 samples by 4 variables: the variables are the objects.
  const Outcome o = RunHCA(MatrixOf({{0, 1, 5, 0}, {0, 1, 5, 1}, {0, 1, 6, 0}}), NOSCALE, SINGLE, false);
  ASSERT_TRUE(o.ok) << DescribeErrors();
  ASSERT_EQ(o.records.size(), 3u);
  // Variables 4 and 1 differ by (0, 1, 0): the closest pair.
  EXPECT_EQ(o.records[0].hi, 4);
  EXPECT_EQ(o.records[0].lo, 1);
  EXPECT_EQ(o.records[2].n, 4);
}

TEST_F(HCATest, DistancesThatCannotBeMergedFailTheRunWithAnError) {
  // Objects 1 and 3 are 1 apart; object 2 lies beyond float range of both
  // (the distances overflow), so after the first merge nothing is left.
  const Outcome o = RunHCA(MatrixOf({{3e38f, 0}, {-3e38f, 0}, {3e38f, 1}}), NOSCALE, SINGLE);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.merges, 1);
  ASSERT_EQ(o.records.size(), 1u);
  EXPECT_EQ(o.records[0].hi, 3);
  EXPECT_EQ(o.records[0].lo, 1);
  const auto e = FindError(ERR_CODE_GENERAL);
  EXPECT_EQ(e.source, "HCA");
  EXPECT_NE(e.param.find("merge 2 of 2"), std::string::npos) << e.param;
}

TEST_F(HCATest, ARunReplacesTheDendrogramAndTheDataSetHoldsItsRecord) {
  HCA hca;
  EXPECT_EQ(hca.GetDendrogram(), nullptr);
  Held<Matrix> x(Line({0, 1, 3, 7}));
  hca.SetXData(x.get());
  hca.SetOptions(NOSCALE, SINGLE, true, EUCLIDEAN);
  ASSERT_TRUE(hca.Run());
  const ClusterDataSet* first = hca.GetDendrogram();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetType(), vtClusterDataSet);
  ASSERT_NE(first->GetTag(), nullptr);
  EXPECT_EQ(first->GetTag()->GetType(), 1022u);
  EXPECT_EQ(first->GetNumMerges(), 3u);
  EXPECT_EQ(first->GetMaxDist(), 4.0f);
  Held<Matrix> y(Line({0, 1}));
  hca.SetXData(y.get());
  ASSERT_TRUE(hca.Run());
  EXPECT_EQ(hca.GetMergeCount(), 1);
  EXPECT_EQ(hca.GetDendrogram()->GetNumMerges(), 1u);
  // Without a record a data set reads 0 and takes nothing.
  Held<ClusterDataSet> empty(new ClusterDataSet(0));
  empty->SetIdxHi(0, 5);
  EXPECT_EQ(empty->GetIdxHi(0), 0);
  EXPECT_EQ(empty->GetDist(0), 0.0f);
  EXPECT_EQ(empty->GetNumMerges(), 0u);
}

}  // namespace
