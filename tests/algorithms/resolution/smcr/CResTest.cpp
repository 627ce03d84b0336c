// CRes and CRESPdt: the resolution of the two-source mixture against a
// numpy transcription (fixtures/make_smcr_reference.py): factors, bounds,
// solutions 1, 11 and 21, the bounded pairs, residuals and the prediction
// of held-out mixtures; solution 1 finds the known spectra; the refusals
// (two sources only, bounds that cannot be formed) and the edge cases of
// the free operations.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/resolution/smcr/CRes.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "tests/algorithms/AlgDataTestSupport.h"
#include "tests/algorithms/resolution/smcr/SMCRReference.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

using algtest::MakeMatrix;
using numerics::Held;
using smcrref::Ref;
using smcrref::RelativeWorst;
using CResTest = testsupport::ErrorScopeTest;

constexpr double kTol = 1e-4;

struct Resolved {
  Resolved() {
    Held<Matrix> X(alsref::MakeTable(alsref::Get().X.at(2)));
    cres.SetX(X.get());
    cres.SetOptions(AUTOSCALE, 2);  // the scaling is ignored
    ok = cres.Run();
  }
  CRes cres;
  bool ok = false;
};

TEST_F(CResTest, FactorsAndBoundsEqualNumpy) {
  Resolved r;
  ASSERT_TRUE(r.ok) << testsupport::DescribeErrors();
  EXPECT_LE(RelativeWorst(r.cres.GetEigenvalues(), Ref("eigenvalues")), kTol);
  EXPECT_LE(RelativeWorst(r.cres.GetScoresTable(), Ref("scores")), kTol);
  EXPECT_LE(RelativeWorst(r.cres.GetLoadingsTable(), Ref("loadings")), kTol);
  EXPECT_LE(RelativeWorst(r.cres.GetScoresNormalized(), Ref("nscores")), kTol);
  EXPECT_LE(RelativeWorst(r.cres.GetLoadingsNormalized(), Ref("nloadings")), kTol);
  EXPECT_LE(RelativeWorst(r.cres.GetScoreBounds(), Ref("bounds")), kTol);
  EXPECT_EQ(r.cres.GetSolution(), 1);
  EXPECT_FLOAT_EQ(r.cres.GetXOffset()->Get(7), 0.0f);
  EXPECT_FLOAT_EQ(r.cres.GetXFactor()->Get(7), 1.0f);
}

TEST_F(CResTest, SolutionsAndBoundedPairsEqualNumpy) {
  Resolved r;
  ASSERT_TRUE(r.ok);
  for (LONG v : {1, 11, 21}) {
    r.cres.SetSolution(v);
    const std::string s = std::to_string(v);
    Held<Matrix> P(r.cres.GetSourceProfiles()), A(r.cres.GetSourceAmounts()), E(r.cres.GetXResiduals());
    EXPECT_LE(RelativeWorst(P.get(), Ref("profiles" + s)), kTol) << v;
    EXPECT_LE(RelativeWorst(A.get(), Ref("amounts" + s)), kTol) << v;
    EXPECT_LE(RelativeWorst(E.get(), Ref("residuals" + s)), kTol) << v;
  }
  for (LONG source : {1, 2}) {
    const std::string s = std::to_string(source);
    Held<Matrix> P(r.cres.GetBoundedProfiles(source)), A(r.cres.GetBoundedAmounts(source));
    EXPECT_LE(RelativeWorst(P.get(), Ref("bprofiles" + s)), kTol) << source;
    EXPECT_LE(RelativeWorst(A.get(), Ref("bamounts" + s)), kTol) << source;
  }
  // Any source other than 1 is source 2.
  Held<Matrix> seven(r.cres.GetBoundedAmounts(7));
  EXPECT_LE(RelativeWorst(seven.get(), Ref("bamounts2")), kTol);
  // Solution 1 finds the known spectra.
  r.cres.SetSolution(1);
  Held<Matrix> P(r.cres.GetSourceProfiles());
  const alsref::Table& S = alsref::Get().S.at(2);
  for (ULONG j = 1; j <= 2; ++j) EXPECT_GT(alsref::BestCorrelation(P.get(), S.values, S.rows, j), 0.999) << j;
}

TEST_F(CResTest, PredictionEqualsNumpy) {
  Resolved r;
  ASSERT_TRUE(r.ok);
  CRESPdt pdt;
  pdt.SetModelMatrix(r.cres.GetScoreBounds());
  pdt.SetLoadingsNormalized(r.cres.GetLoadingsNormalized());
  pdt.SetFactorCount(3);  // projected on the two loading columns all the same
  Held<Matrix> X(smcrref::NewX());
  ASSERT_TRUE(pdt.SetX(X.get()));
  Held<Matrix> T(pdt.GetScoresNormalized());
  ASSERT_TRUE(T);
  EXPECT_EQ(T->GetCols(), 2u);
  EXPECT_LE(RelativeWorst(T.get(), Ref("pscores")), kTol);
  Held<Matrix> A1(pdt.GetSourceAmounts());
  EXPECT_LE(RelativeWorst(A1.get(), Ref("pamounts1")), kTol);
  pdt.SetSolution(11);
  Held<Matrix> A11(pdt.GetSourceAmounts());
  EXPECT_LE(RelativeWorst(A11.get(), Ref("pamounts11")), kTol);
}

TEST_F(CResTest, RefusesOtherSourceCountsAndBoundsThatCannotBeFormed) {
  {
    Held<Matrix> X(alsref::MakeTable(alsref::Get().X.at(2)));
    CRes cres;
    cres.SetX(X.get());
    cres.SetOptions(NOSCALE, 3);
    EXPECT_FALSE(cres.Run());
    EXPECT_EQ(testsupport::LastErrorCode(), ALGERR_SMCR_TWO_SOURCES);
    EXPECT_EQ(testsupport::LastErrorSource(), "CRES");
  }
  struct Row {
    const char* what;
    std::vector<double> T, L;  // column after column: 3 samples, 3 variables
  };
  const Row rows[] = {
      // the extreme samples (ratios 2 and -1) share t1 = 1
      {"vertical line", {1, 1, 2, 2, -1, 0.5}, {1, 2, 3, 1, -1, 2}},
      // slope s = (2 - 0) / (1 - 2) = -2 and qp = 2 (the smallest |L1 / L2| over L2 > 0): -qp - s = 0
      {"outer bound at infinity", {1, 2, 3, 2, 0, 1}, {2, 1, 5, 1, -1, 1}},
  };
  for (const Row& r : rows) {
    Held<Matrix> T(MakeMatrix(2, 3, r.T)), L(MakeMatrix(2, 3, r.L));
    testsupport::ClearErrors();
    Held<Matrix> B(CRes::ComputeBounds(T.get(), L.get()));
    EXPECT_FALSE(B) << r.what;
    EXPECT_EQ(testsupport::LastErrorCode(), ERR_CODE_GENERAL) << r.what;
    EXPECT_EQ(testsupport::LastErrorSource(), "CRes::ComputeBounds") << r.what;
  }
}

TEST_F(CResTest, FreeOperationsEdgeCases) {
  // A row of zeros stays zero; other rows sum to 1 in absolute value.
  Held<Matrix> X(MakeMatrix(3, 2, {0, 1, 0, -2, 0, 1}));
  Held<Matrix> N(NormalizeRows(X.get()));
  ASSERT_TRUE(N);
  EXPECT_FLOAT_EQ(N->Get(2, 1), 0.0f);
  EXPECT_FLOAT_EQ(N->Get(1, 2) - N->Get(2, 2) + N->Get(3, 2), 1.0f);
  // A sample on the point of source 1 is all source 1; one on the point of
  // source 2 nearly all source 2.
  Held<Matrix> T(MakeMatrix(2, 2, {0.5, 0.2, 0.1, 0.3}));
  Held<Matrix> W(MakeMatrix(1, 2, {4, 6}));
  const float x[2] = {0.5f, 0.2f}, y[2] = {0.1f, 0.3f};
  Held<Matrix> A(AmountsFromScores(T.get(), x, y, W.get()));
  ASSERT_TRUE(A);
  EXPECT_FLOAT_EQ(A->Get(1, 1), 4.0f);
  EXPECT_FLOAT_EQ(A->Get(2, 1), 0.0f);
  EXPECT_NEAR(A->Get(2, 2), 6.0f, 1e-6);
  // All second loadings positive: qn stays 1e36 and outer bound 1 lies at
  // the line's value at 0.
  Held<Matrix> T3(MakeMatrix(2, 3, {1, 2, 3, 2, 0, 1}));
  Held<Matrix> L3(MakeMatrix(2, 3, {2, 1, 5, 1, 1, 1}));
  Held<Matrix> B(CRes::ComputeBounds(T3.get(), L3.get()));
  ASSERT_TRUE(B);
  EXPECT_NEAR(B->Get(1, 1), 0.0f, 1e-30);
  EXPECT_NEAR(B->Get(2, 1), 4.0f, 1e-5);  // c of the line y = -2 x + 4
}

}  // namespace
