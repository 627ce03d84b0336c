// The KNN computation. On iris and wine (classes 1..3, autoscaled, maximum
// K 10) the neighbours equal scikit-learn's leave-one-out brute kneighbors
// (ties of distance aside), the votes equal its majority where that is
// unique, and votes, misses, best K, confusion table, near-distance
// statistics, class fit and cut-offs equal a numpy transcription
// (fixtures/make_knn_reference.py); the checks of a run, the vote's tie
// rules, small classes, identical members and duplicate samples.
#include "algorithms/classification/knn/KNN.h"

#include <gtest/gtest.h>

#include "algorithms/AlgorithmCodes.h"
#include "core/Held.h"
#include "foundation/ErrorStack.h"
#include "tests/algorithms/classification/knn/KnnTestSupport.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

using namespace knntest;
using numerics::Held;
using testsupport::DescribeErrors;

class KNNTest : public testsupport::ErrorScopeTest {};

// A KNN of those rows and classes, run; null (with a failure) when it fails.
std::unique_ptr<KNN> RunKNN(const std::vector<std::vector<float>>& rows, const std::vector<float>& classes,
                            LONG maxK, SCALING scaling) {
  auto knn = std::make_unique<KNN>();
  Held<Matrix> X(MatrixOf(rows));
  Held<Vector> c(VectorOf(classes));
  knn->SetX(X.get());
  knn->SetOptions(maxK, scaling);
  knn->SetClassVector(c.get());
  EXPECT_TRUE(knn->Run()) << DescribeErrors();
  return knn;
}

class KNNOnData : public KNNTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(KNNOnData, EqualsScikitLearnAndTheTranscription) {
  const std::string set = GetParam();
  const DataSet& d = Data(set);
  ASSERT_FALSE(d.rows.empty());
  ASSERT_FALSE(Ref(set, "votes").empty()) << "cannot read knn_reference.txt";
  auto knn = RunKNN(d.rows, d.classes, kMaxK, AUTOSCALE);
  const ULONG n = static_cast<ULONG>(d.rows.size());

  // Scaling vectors.
  ExpectNear(Elements(knn->GetOffset()), Ref(set, "offset"), 1e-5, "offset");
  ExpectNear(Elements(knn->GetFactor()), Ref(set, "factor"), 1e-5, "factor");

  // Neighbours: scikit-learn's, except among neighbours at equal distance.
  const std::vector<double>& skIdx = Ref(set, "sklearn neighbours");
  const std::vector<double>& skDist = Ref(set, "sklearn distances");
  const std::vector<double> mine = Elements(knn->GetNeighbours());
  ASSERT_EQ(mine.size(), skIdx.size());
  ULONG compared = 0;
  for (ULONG k = 0; k < static_cast<ULONG>(kMaxK); ++k)
    for (ULONG s = 0; s < n; ++s) {
      const size_t at = k * n + s;
      const double dk = skDist[at];
      const bool tieBefore = k > 0 && std::fabs(skDist[at - n] - dk) < 1e-5 * (1 + dk);
      const bool tieAfter = k + 1 < static_cast<ULONG>(kMaxK) && std::fabs(skDist[at + n] - dk) < 1e-5 * (1 + dk);
      if (tieBefore || tieAfter) continue;
      EXPECT_EQ(mine[at], skIdx[at]) << set << " sample " << s + 1 << " neighbour " << k + 1;
      ++compared;
    }
  EXPECT_GT(compared, n * static_cast<ULONG>(kMaxK) * 8 / 10);

  // Votes: the transcription's, and scikit-learn's majority where unique.
  EXPECT_EQ(Elements(knn->GetVotes()), Ref(set, "votes"));
  Held<Matrix> values(knn->GenVotesWithClassValues());
  const std::vector<double> voted = Elements(values.get());
  const std::vector<double>& majority = Ref(set, "sklearn majority");
  ASSERT_EQ(voted.size(), majority.size());
  for (size_t i = 0; i < voted.size(); ++i) {
    if (majority[i] != 0.0) {
      EXPECT_EQ(voted[i], majority[i]) << set << " vote " << i;
    }
  }

  EXPECT_EQ(Elements(knn->GetMisses()), Ref(set, "misses"));
  EXPECT_EQ(static_cast<double>(knn->GetCurrentK()), Ref(set, "best k").at(0));
  Held<Matrix> confusion(knn->GenMisclassifications());
  EXPECT_EQ(Elements(confusion.get()), Ref(set, "confusion"));
  EXPECT_EQ(Elements(knn->GetClassInfo()), Ref(set, "class info"));
  ExpectNear(Elements(knn->GetNearMeans()), Ref(set, "near means"), 1e-5, "near means");
  ExpectNear(Elements(knn->GetNearDeviations()), Ref(set, "near deviations"), 1e-5, "deviations");
  ExpectNear(Elements(knn->GetClassFit()), Ref(set, "class fit"), 1e-5, "class fit");
  Held<Vector> cutoffs(knn->GenClassFitCutoffs(0.95f));
  ExpectNear(Elements(cutoffs.get()), Ref(set, "cutoffs"), 1e-3, "cutoffs");
}

INSTANTIATE_TEST_SUITE_P(IrisAndWine, KNNOnData, ::testing::Values("iris", "wine"));

// The checks of a run, in order: each case fails with its code.
TEST_F(KNNTest, RefusesWhatCannotBeRun) {
  const std::vector<std::vector<float>> rows = {{1, 2}, {2, 1}, {3, 5}, {4, 4}, {5, 7}, {6, 3}};
  const std::vector<float> two = {1, 1, 1, 2, 2, 2};
  struct Case {
    const char* what;
    LONG maxK;
    std::vector<float> classes;
    std::vector<std::vector<float>> rows;
    ULONG code;
  } cases[] = {
      {"max K 0", 0, two, rows, ALGERR_KNN_NEIGHBORS},
      {"max K of n", 6, two, rows, ALGERR_KNN_NEIGHBORS},
      {"no class vector", 2, {}, rows, ALGERR_NO_CLASS_VARIABLE},
      {"class vector too short", 2, {1, 2, 1}, rows, ALGERR_NO_CLASS_VARIABLE},
      {"missing class value", 2, {1, 1, 1e38f, 2, 2, 2}, rows, ALGERR_CLASS_MISSING_VALUES},
      {"one class", 2, {3, 3, 3, 3, 3, 3}, rows, ALGERR_KNN_CLASSES},
      {"constant column", 2, two, {{1, 2}, {1, 1}, {1, 5}, {1, 4}, {1, 7}, {1, 3}}, 10176},
  };
  for (const Case& c : cases) {
    testsupport::ClearErrors();
    KNN knn;
    Held<Matrix> X(MatrixOf(c.rows));
    Held<Vector> classes(c.classes.empty() ? nullptr : VectorOf(c.classes));
    knn.SetX(X.get());
    knn.SetOptions(c.maxK, AUTOSCALE);
    knn.SetClassVector(classes.get());
    EXPECT_FALSE(knn.Run()) << c.what;
    EXPECT_EQ(testsupport::FindError(c.code).code, c.code) << c.what << ": " << DescribeErrors();
  }
}

// Two classes with as many neighbours: the smaller summed distance wins,
// whatever the class order; equal sums too: the lower class.
TEST_F(KNNTest, TiesGoToTheNearerClassThenToTheLowerOne) {
  // On a line (the second variable 0), NOSCALE. Sample 1 at 0: its
  // neighbours are 2 (class 3, at 1) and 3 (class 2, at -1.5); the others
  // lie far away.
  const std::vector<std::vector<float>> rows = {{0, 0}, {1, 0}, {-1.5f, 0}, {30, 0}, {-30, 0}, {31, 0}, {-31, 0}};
  const std::vector<float> classes = {1, 3, 2, 2, 3, 2, 3};
  auto knn = RunKNN(rows, classes, 2, NOSCALE);
  EXPECT_EQ(knn->GetVotes()->Get(2, 1), 3.0f);  // class index 3 (sum 1 < 1.5)
  // Equal sums: sample at 0 with neighbours at +1 (class 3) and -1 (class 2).
  auto even = RunKNN({{0, 0}, {1, 0}, {-1, 0}, {30, 0}, {-30, 0}, {31, 0}, {-31, 0}}, classes, 2, NOSCALE);
  EXPECT_EQ(even->GetVotes()->Get(2, 1), 2.0f);
}

// The summed distances of the vote are 4-byte floats, as the distances
// are: neighbours of class 2 at 0.1 and 0.2 sum to the 0.3 of class 1's
// two at 0.15 (in wider sums they would fall just short of it), so the
// tie goes to the lower class.
TEST_F(KNNTest, SummedDistancesTieInFloats) {
  const std::vector<std::vector<float>> rows = {{0, 0},     {0.1f, 0},  {-0.2f, 0}, {0.15f, 0},
                                                {-0.15f, 0}, {30, 0},    {-30, 0}};
  auto knn = RunKNN(rows, {1, 2, 2, 1, 1, 2, 1}, 4, NOSCALE);
  ASSERT_NE(knn->GetVotes(), nullptr);
  EXPECT_EQ(knn->GetVotes()->Get(4, 1), 1.0f);
}

// A class of 3 samples: votes, misses and K, but no class statistics.
TEST_F(KNNTest, AClassOfThreeHasNoClassFit) {
  const std::vector<std::vector<float>> rows = {{1, 2}, {2, 1}, {3, 5}, {4, 4}, {5, 7}, {6, 3}, {7, 7}};
  auto knn = RunKNN(rows, {1, 1, 1, 2, 2, 2, 2}, 3, AUTOSCALE);
  EXPECT_NE(knn->GetVotes(), nullptr);
  EXPECT_NE(knn->GetMisses(), nullptr);
  EXPECT_EQ(knn->GetClassFit(), nullptr);
  EXPECT_EQ(knn->GetNearMeans(), nullptr);
  Held<Matrix> stats(knn->GenNearDistanceStats());
  EXPECT_EQ(stats.get(), nullptr);
}

// Identical members: the class's spread is 0, and so is its class fit;
// a duplicate sample is its twin's nearest neighbour, never its own.
TEST_F(KNNTest, IdenticalMembersGiveAClassFitOfZero) {
  const std::vector<std::vector<float>> rows = {{5, 5}, {5, 5}, {5, 5}, {5, 5}, {1, 2}, {2, 1}, {3, 5}, {4, 4}};
  auto knn = RunKNN(rows, {1, 1, 1, 1, 2, 2, 2, 2}, 3, NOSCALE);
  ASSERT_NE(knn->GetClassFit(), nullptr);
  for (ULONG s = 1; s <= 8; ++s) EXPECT_EQ(knn->GetClassFit()->Get(1, s), 0.0f) << s;
  EXPECT_EQ(knn->GetNearDeviations()->Get(1), 0.0f);
  EXPECT_EQ(knn->GetNeighbours()->Get(1, 1), 2.0f);
  EXPECT_EQ(knn->GetNeighbours()->Get(1, 2), 1.0f);
  for (ULONG s = 1; s <= 8; ++s)
    for (ULONG k = 1; k <= 3; ++k) EXPECT_NE(knn->GetNeighbours()->Get(k, s), static_cast<float>(s));
}

// The current K follows the fewest misses, the lowest K among equals; it
// may be set within 1..max K only.
TEST_F(KNNTest, CurrentKStaysWithinTheMaximum) {
  auto knn = RunKNN(Data("iris").rows, Data("iris").classes, kMaxK, AUTOSCALE);
  EXPECT_FALSE(knn->SetCurrentK(kMaxK + 1));
  EXPECT_FALSE(knn->SetCurrentK(0));
  EXPECT_TRUE(knn->SetCurrentK(2));
  EXPECT_EQ(knn->GetCurrentK(), 2u);
}

}  // namespace
