// PCA of tables whose eigenvalues come in near-equal pairs (0.1 %, 1 % and
// 2 % apart) and of the gasoline spectra, against numpy's SVD
// (fixtures/make_pca_pairs_reference.py): every eigenvalue, loading and
// score, Q and T2 of every sample and the Q limit's traces at every factor
// count; the same
// factors when NIPALS reaches them by its other roads (the tables repeated
// into large ones) and when a cross-validation pass meets the pair.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algorithms/classification/pca/PCA.h"
#include "algorithms/regression/factor/NIPALS.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "interfaces/IDoPCA.h"
#include "tests/algorithms/classification/pca/PcaReference.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

using numerics::Held;
using pcaref::Pairs;
using PCAPairsTest = testsupport::ErrorScopeTest;

using pcaref::Column;
using pcaref::ExpectUpToSign;

// Each element within `rel` of its own expected value.
void ExpectEachRelative(const std::vector<double>& actual, const std::vector<double>& expected, double rel,
                        const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  size_t bad = 0;
  for (size_t i = 0; i < actual.size(); ++i)
    if (std::fabs(actual[i] - expected[i]) > rel * std::fabs(expected[i]) && ++bad <= 3)
      ADD_FAILURE() << what << " sample " << i + 1 << ": " << actual[i] << " vs " << expected[i];
}

class PCAPairsTableTest : public PCAPairsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PCAPairsTableTest, FactorsQAndT2AtEveryCountEqualTheSVD) {
  const std::string name = GetParam();
  const Held<Matrix> X(pcaref::LoadPairTable(name));
  ASSERT_TRUE(X);
  const auto& shape = Pairs(name, "shape");
  ASSERT_EQ(shape.size(), 3u);
  const LONG K = static_cast<LONG>(shape[2]);
  PCA pca;
  pca.SetXData(X.get());
  pca.SetOptions(K, MCENTER, 0.95f, true, NOVAL, 0, NOROT, 0);
  ASSERT_TRUE(pca.Run()) << testsupport::DescribeErrors();
  const auto& eig = Pairs(name, "eigenvalues");
  ASSERT_EQ(eig.size(), static_cast<size_t>(K));
  for (LONG a = 1; a <= K; ++a) {
    const std::string f = std::to_string(a);
    EXPECT_NEAR(pca.GetEigenvalueTable()->Get(1, a), eig[a - 1], 1e-5 * eig[a - 1]) << "eigenvalue " << a;
    ExpectUpToSign(Column(pca.GetLoadingsTable(), a), Pairs(name, "loadings " + f), 1e-4, "loading " + f);
    ExpectUpToSign(Column(pca.GetScoresTable(), a), Pairs(name, "scores " + f), 1e-4, "score " + f);
  }
  for (LONG k = 1; k <= K; ++k) {
    const std::string f = std::to_string(k);
    ASSERT_TRUE(pca.SetBestI(k));
    const Held<Matrix> q(pca.GenQ()), t2(pca.GenMahalanobisDistance());
    ASSERT_TRUE(q && t2) << testsupport::DescribeErrors();
    ExpectEachRelative(Column(q.get(), 1), Pairs(name, "q " + f), 1e-4, "Q at " + f);
    ExpectEachRelative(Column(t2.get(), 1), Pairs(name, "t2 " + f), 1e-4, "T2 at " + f);
    // The traces behind the Q limit.
    ExpectEachRelative(Column(pca.GetQThresholds(), k), Pairs(name, "thetas " + f), 1e-4, "thetas at " + f);
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, PCAPairsTableTest, ::testing::Values("pair0.1", "pair1", "pair2", "gasoline"),
                         [](const auto& info) {
                           std::string s = info.param;
                           for (char& c : s)
                             if (c == '.') c = '_';
                           return s;
                         });

// The pair tables repeated `down` times down and `across` times across
// (mean-centred: the repeats keep the column means) make large tables that
// NIPALS takes by its cross-product road (tall) or its subspace road (few
// factors of a wide table). A repeated table's factors follow from the
// table's: eigenvalues times down x across, each loading repeated across
// and divided by sqrt(across), each score repeated down and times
// sqrt(across). Every road meets the pair it cannot settle and answers the
// exact factors.
TEST_F(PCAPairsTest, LargeRepeatsOfThePairTablesGiveTheExactFactorsOnEveryRoad) {
  struct Case {
    const char* road;
    ULONG down, across, factors;
  };
  for (const char* name : pcaref::kPairTables) {
    for (const Case& c : {Case{"cross-product", 12, 1, 6}, Case{"subspace", 3, 7, 5}}) {
      SCOPED_TRACE(std::string(name) + " " + c.road);
      const Held<Matrix> base(pcaref::LoadPairTable(name));
      ASSERT_TRUE(base);
      base->ColMeanCenter();
      const ULONG n = base->GetRows(), m = base->GetCols();
      const Held<Matrix> X(new Matrix(m * c.across, n * c.down));
      for (ULONG j = 1; j <= m * c.across; ++j)
        for (ULONG i = 1; i <= n * c.down; ++i) X->Set(j, i, base->Get((j - 1) % m + 1, (i - 1) % n + 1));
      NIPALS nipals(X.get(), c.factors);
      ASSERT_TRUE(nipals.Run()) << testsupport::DescribeErrors();
      EXPECT_EQ(nipals.GetRoad(), NIPALS::Road::kExact);
      const double times = static_cast<double>(c.down) * c.across, root = std::sqrt(static_cast<double>(c.across));
      const auto& eig = Pairs(name, "eigenvalues");
      for (ULONG a = 1; a <= c.factors; ++a) {
        const std::string f = std::to_string(a);
        EXPECT_NEAR(nipals.GetEigenvalues()->Get(1, a), times * eig[a - 1], 1e-5 * times * eig[a - 1]) << a;
        std::vector<double> p, t;
        for (ULONG r = 0; r < c.across; ++r)
          for (double v : Pairs(name, "loadings " + f)) p.push_back(v / root);
        for (ULONG r = 0; r < c.down; ++r)
          for (double v : Pairs(name, "scores " + f)) t.push_back(v * root);
        ExpectUpToSign(Column(nipals.GetLoadings(), a), p, 1e-4, "loading " + f);
        ExpectUpToSign(Column(nipals.GetScores(), a), t, 1e-4, "score " + f);
      }
    }
  }
}

// Cross-validation runs NIPALS on every pass's training rows, whose own
// pairs lie as close: each pass's PRESS share equals one from numpy's SVD
// of those rows, so the whole PRESS equals the sum of the exact ones.
TEST_F(PCAPairsTest, CrossValidatedPressOfAPairTableUsesExactFactors) {
  const Held<Matrix> X(pcaref::LoadPairTable("pair0.1"));
  ASSERT_TRUE(X);
  constexpr LONG kK = 6;
  PCA pca;
  pca.SetXData(X.get());
  pca.SetOptions(kK, MCENTER, 0.95f, false, CROSS, 1, NOROT, 0);
  ASSERT_TRUE(pca.Run()) << testsupport::DescribeErrors();
  const auto& press = Pairs("pair0.1", "press");
  ASSERT_EQ(press.size(), static_cast<size_t>(kK));
  const std::vector<double> actual = Column(pca.GetResidualTable(), 1);
  ExpectEachRelative(actual, press, 1e-4, "PRESS");
}

}  // namespace
