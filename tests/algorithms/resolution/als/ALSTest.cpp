// ALS: the resolution of two known mixtures against a numpy transcription
// (fixtures/make_als_reference.py) for pure samples and pure variables, each
// constraint and closure, at tolerance 0 and the default; the known profiles
// and amounts recovered under non-negativity; the free constraint
// operations; the option checks and the refusals of a solve without usable
// pure indices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/resolution/als/ALS.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "tests/algorithms/AlgDataTestSupport.h"
#include "tests/algorithms/resolution/als/ALSReference.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

using algtest::MakeMatrix;
using numerics::Held;
using ALSTest = testsupport::ErrorScopeTest;

// An ALS over the case's set, options as the case gives them.
void Prepare(ALS& als, const alsref::Case& c) {
  Held<Matrix> X(alsref::MakeTable(alsref::Get().X.at(c.set)));
  als.SetX(X.get());
  als.SetOptions(static_cast<ScalingChoice>(c.scaling), c.K, c.nnA != 0, c.nnP != 0, c.uA != 0, c.uP != 0, c.closure,
                 c.ies);
  als.SetConvergence(c.maxit, static_cast<float>(c.tol));
  als.SetInitialNumSources(c.init);
}

// Every element of M (cols x rows, column after column) within
// `tolerance` times the reference's largest element.
void ExpectTable(Matrix* M, const std::vector<double>& ref, ULONG cols, ULONG rows, const char* what) {
  ASSERT_NE(M, nullptr) << what;
  ASSERT_EQ(M->GetCols(), cols) << what;
  ASSERT_EQ(M->GetRows(), rows) << what;
  const double tol = 1e-4 * alsref::MaxAbs(ref);
  double worst = 0;
  for (ULONG c = 1; c <= cols; ++c)
    for (ULONG r = 1; r <= rows; ++r) worst = std::max(worst, std::fabs(M->Get(c, r) - ref[(c - 1) * rows + r - 1]));
  EXPECT_LE(worst, tol) << what;
}

class ALSReferenceTest : public ALSTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ALSReferenceTest, EqualsNumpyTranscription) {
  const alsref::Case& c = alsref::Get().cases.at(GetParam());
  ALS als;
  Prepare(als, c);
  ASSERT_TRUE(als.Run()) << testsupport::DescribeErrors();
  const ULONG n = als.GetNumSamples(), m = als.GetNumVariables(), K = static_cast<ULONG>(c.K);
  EXPECT_EQ(als.GetNumSources(), std::min(c.init, c.K));

  Vector* pure = als.GetPureIndices();
  ASSERT_NE(pure, nullptr);
  ASSERT_EQ(pure->Size(), K);
  for (ULONG j = 1; j <= K; ++j) EXPECT_EQ(pure->Get(j), c.pure[j - 1]) << "pure index " << j;

  ExpectTable(als.GetLackOfFit(), c.lof, 1, K, "lack of fit");
  Held<Matrix> amounts(als.GetSourceAmounts()), profiles(als.GetSourceProfiles());
  ExpectTable(amounts.get(), c.amounts, K, n, "amounts");
  ExpectTable(profiles.get(), c.profiles, K, m, "profiles");

  Held<Matrix> R(als.GetXReconstructed());
  ASSERT_TRUE(R);
  const std::vector<ULONG> rows = alsref::Every(7, n), cols = alsref::Every(9, m);
  Held<Matrix> sampled(new Matrix(static_cast<ULONG>(cols.size()), static_cast<ULONG>(rows.size())));
  for (ULONG j = 0; j < cols.size(); ++j)
    for (ULONG i = 0; i < rows.size(); ++i) sampled->Set(j + 1, i + 1, R->Get(cols[j], rows[i]));
  ExpectTable(sampled.get(), c.recon, static_cast<ULONG>(cols.size()), static_cast<ULONG>(rows.size()),
              "reconstruction");

  LONG iterations = 0;
  float change = 0;
  als.GetConvergence(&iterations, &change);
  EXPECT_EQ(iterations, c.iterations);
  if (c.tol > 0) {
    EXPECT_NEAR(change, c.change, 2e-3);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ALSReferenceTest, ::testing::ValuesIn(alsref::Get().order),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// With non-negativity of amounts and profiles the resolution finds the
// known sources (each matched by its best-correlated column).
TEST_F(ALSTest, NonNegativeResolutionRecoversKnownSources) {
  for (const char* name : {"rows_nonneg_t0", "rows3_nonneg_t0", "rows_nonneg_tdef", "rows3_nonneg_tdef"}) {
    const alsref::Case& c = alsref::Get().cases.at(name);
    ALS als;
    Prepare(als, c);
    ASSERT_TRUE(als.Run()) << name;
    Held<Matrix> amounts(als.GetSourceAmounts()), profiles(als.GetSourceProfiles());
    const alsref::Table& S = alsref::Get().S.at(c.set);
    const alsref::Table& C = alsref::Get().C.at(c.set);
    for (ULONG j = 1; j <= S.cols; ++j) {
      EXPECT_GT(alsref::BestCorrelation(profiles.get(), S.values, S.rows, j), 0.99) << name << " profile " << j;
      EXPECT_GT(alsref::BestCorrelation(amounts.get(), C.values, C.rows, j), 0.99) << name << " amounts " << j;
    }
  }
}

// ---- Free operations --------------------------------------------------------

TEST_F(ALSTest, UnimodalityToleratesTinyRisesAndFlattensLargerOnes) {
  struct Row {
    std::vector<double> in, out;
  };
  const std::vector<Row> rows = {
      // peak in the middle; a rise of 0.005 % stays, a rise of 1 % is flattened
      {{1.0, 2.0, 5.0, 2.0, 2.0001, 1.0}, {1.0, 2.0, 5.0, 2.0, 2.0001, 1.0}},
      {{1.0, 2.0, 5.0, 2.0, 2.02, 1.0}, {1.0, 2.0, 5.0, 2.0, 2.0, 1.0}},
      // at the first and the last element
      {{1.01, 1.0, 5.0, 3.0, 2.0, 2.02}, {1.0, 1.0, 5.0, 3.0, 2.0, 2.0}},
      // a second peak is cut down to the running level
      {{0.0, 4.0, 1.0, 3.0, 2.0, 0.5}, {0.0, 4.0, 1.0, 1.0, 1.0, 0.5}},
      // the first of two equal maxima is the peak
      {{1.0, 3.0, 2.0, 3.0, 1.0, 0.0}, {1.0, 3.0, 2.0, 2.0, 1.0, 0.0}},
  };
  for (const Row& r : rows) {
    Held<Matrix> M(MakeMatrix(1, 6, r.in));
    ImposeUnimodality(M.get());
    for (ULONG i = 1; i <= 6; ++i) EXPECT_FLOAT_EQ(M->Get(1, i), static_cast<float>(r.out[i - 1])) << i;
    // the same curve as a row of a one-row matrix
    Held<Matrix> T(MakeMatrix(6, 1, r.in));
    ImposeRowUnimodality(T.get());
    for (ULONG i = 1; i <= 6; ++i) EXPECT_FLOAT_EQ(T->Get(i, 1), static_cast<float>(r.out[i - 1])) << i;
  }
}

TEST_F(ALSTest, NormalisationAndClipping) {
  Held<Matrix> M(MakeMatrix(2, 2, {1.0, -3.0, 0.0, 0.0}));
  NormalizeColumnSums(M.get());
  EXPECT_FLOAT_EQ(M->Get(1, 1), 0.25f);
  EXPECT_FLOAT_EQ(M->Get(1, 2), -0.75f);
  EXPECT_FLOAT_EQ(M->Get(2, 1), 0.0f);  // a zero sum counts as 1e-24
  Held<Matrix> one(MakeMatrix(3, 1, {2.0, -2.0, 4.0}));
  NormalizeColumnSums(one.get());  // one row: unchanged
  EXPECT_FLOAT_EQ(one->Get(3, 1), 4.0f);
  NormalizeRowSums(one.get());
  EXPECT_FLOAT_EQ(one->Get(3, 1), 0.5f);
  Held<Matrix> col(MakeMatrix(1, 2, {2.0, 6.0}));
  NormalizeRowSums(col.get());  // one column: unchanged
  EXPECT_FLOAT_EQ(col->Get(1, 2), 6.0f);
  ClipNegatives(M.get());
  EXPECT_FLOAT_EQ(M->Get(1, 2), 0.0f);
  EXPECT_FLOAT_EQ(M->Get(1, 1), 0.25f);
}

// ---- Option checks and refusals --------------------------------------------

TEST_F(ALSTest, CanRunRefusesBadOptions) {
  struct Row {
    LONG K, closure, ies, maxit;
    ULONG code;
    const char* what;
  };
  const Row rows[] = {
      {1, 0, 0, 50, ALGERR_ALS_TOO_FEW_SOURCES, nullptr},
      {61, 0, 0, 50, ALGERR_ALS_TOO_MANY_SOURCES, nullptr},
      {2, ccINVALID, 0, 50, ALGERR_INVALID_OPTION, "Closure Choice"},
      {2, 3, 0, 50, ALGERR_INVALID_OPTION, "Closure Choice"},
      {2, 0, iesMAX, 50, ALGERR_INVALID_OPTION, "Initial Estimates"},
      {2, 0, -1, 50, ALGERR_INVALID_OPTION, "Initial Estimates"},
      {2, 0, 0, -1, ALGERR_INVALID_OPTION, "Maximum Iterations"},
  };
  for (const Row& r : rows) {
    alsref::Case c = alsref::Get().cases.at("rows_plain_t0");
    ALS als;
    Prepare(als, c);
    als.SetOptions(NOSCALE, r.K, false, false, false, false, r.closure, r.ies);
    als.SetConvergence(r.maxit, 0.1f);
    testsupport::ClearErrors();
    EXPECT_FALSE(als.Run());
    const testsupport::ErrorSeen e = testsupport::FindError(r.code);
    EXPECT_EQ(e.code, r.code) << testsupport::DescribeErrors();
    EXPECT_EQ(e.source, "ALS::CanRun");
    if (r.what) {
      EXPECT_EQ(e.param, r.what);
    }
    if (r.code == ALGERR_ALS_TOO_MANY_SOURCES) {
      ASSERT_EQ(e.words.size(), 1u);
      EXPECT_EQ(e.words[0], 60u);  // min(samples, variables)
    }
  }
}

// No iterations: the solve keeps the starting profiles and no amounts; the
// whole run then fails in the lack-of-fit pass.
TEST_F(ALSTest, ZeroIterationsKeepStartingProfiles) {
  const alsref::Case& c = alsref::Get().cases.at("rows_plain_t0");
  ALS als;
  Prepare(als, c);
  als.SetConvergence(0, 0.25f);
  EXPECT_FALSE(als.Run());
  ASSERT_TRUE(als.ScaleX(false));
  als.SetPureIndices(nullptr);
  Held<Vector> pure(new Vector(2));
  pure->Set(1, 7.0f);
  pure->Set(2, 54.0f);
  als.SetPureIndices(pure.get());
  als.SetNumSources(2);
  ASSERT_TRUE(als.Solve());
  LONG iterations = -1;
  float value = 0;
  als.GetConvergence(&iterations, &value);
  EXPECT_EQ(iterations, 0);
  EXPECT_FLOAT_EQ(value, 0.25f);
  ASSERT_NE(als.GetAmountsRef(), nullptr);
  EXPECT_EQ(als.GetAmountsRef()->GetCols(), 0u);
  ASSERT_NE(als.GetProfilesTRef(), nullptr);
  EXPECT_FLOAT_EQ(als.GetProfilesTRef()->Get(5, 2), als.GetScaledX()->Get(5, 54));
}

// A solve needs k pure indices inside the samples (or variables); it fails
// with the reason and keeps the former number of sources.
TEST_F(ALSTest, SolveRefusesMissingOrOutOfRangePureIndices) {
  struct Row {
    std::vector<float> indices;  // empty: none
    LONG ies;
    ULONG code;
  };
  const Row rows[] = {
      {{}, iesROWS, ALGERR_MISSING_OBJECT},
      {{7.0f}, iesROWS, ALGERR_MISSING_OBJECT},
      {{7.0f, 61.0f}, iesROWS, ALGERR_VALUE_RANGE},
      {{0.0f, 5.0f}, iesCOLS, ALGERR_VALUE_RANGE},
      {{7.0f, 201.0f}, iesCOLS, ALGERR_VALUE_RANGE},
  };
  for (const Row& r : rows) {
    alsref::Case c = alsref::Get().cases.at("rows_plain_t0");
    c.ies = r.ies;
    ALS als;
    Prepare(als, c);
    ASSERT_TRUE(als.ScaleX(false));
    if (!r.indices.empty()) {
      Held<Vector> v(new Vector(static_cast<ULONG>(r.indices.size())));
      for (ULONG i = 0; i < r.indices.size(); ++i) v->Set(i + 1, r.indices[i]);
      als.SetPureIndices(v.get());
    }
    als.SetNumSources(2);
    testsupport::ClearErrors();
    EXPECT_FALSE(als.Solve());
    EXPECT_EQ(testsupport::LastErrorCode(), r.code) << testsupport::DescribeErrors();
    EXPECT_EQ(als.GetNumSources(), 0);
  }
}

// Amounts of lower rank than k (the same pure sample twice) make a singular
// C'C: the profiles then come from the SVD of the amounts, and the two
// sources stay the one-source solution, each with half its amounts.
TEST_F(ALSTest, AmountsOfLowerRankThanKTakeTheSVDOfTheAmounts) {
  const alsref::Case& c = alsref::Get().cases.at("rows_plain_t0");
  auto solve = [&c](ALS& als, std::vector<float> indices) {
    Prepare(als, c);
    ASSERT_TRUE(als.ScaleX(false));
    Held<Vector> v(new Vector(static_cast<ULONG>(indices.size())));
    for (ULONG i = 0; i < indices.size(); ++i) v->Set(i + 1, indices[i]);
    als.SetPureIndices(v.get());
    als.SetNumSources(static_cast<LONG>(indices.size()));
    ASSERT_TRUE(als.Solve()) << testsupport::DescribeErrors();
  };
  ALS one, two;
  ASSERT_NO_FATAL_FAILURE(solve(one, {7.0f}));
  ASSERT_NO_FATAL_FAILURE(solve(two, {7.0f, 7.0f}));
  Matrix* C1 = one.GetAmountsRef();
  Matrix* C2 = two.GetAmountsRef();
  Matrix* S1 = one.GetProfilesTRef();
  Matrix* S2 = two.GetProfilesTRef();
  ASSERT_EQ(C2->GetCols(), 2u);
  ASSERT_EQ(S2->GetRows(), 2u);
  auto largest = [](Matrix* M) {
    float big = 0.0f;
    for (ULONG col = 1; col <= M->GetCols(); ++col)
      for (ULONG row = 1; row <= M->GetRows(); ++row) big = std::max(big, std::fabs(M->Get(col, row)));
    return big;
  };
  const float cBig = largest(C1), sBig = largest(S1);
  for (ULONG i = 1; i <= C1->GetRows(); ++i)
    for (ULONG l = 1; l <= 2; ++l) EXPECT_NEAR(C2->Get(l, i), 0.5f * C1->Get(1, i), 1e-4f * cBig) << i << " " << l;
  for (ULONG j = 1; j <= S1->GetCols(); ++j)
    for (ULONG l = 1; l <= 2; ++l) EXPECT_NEAR(S2->Get(j, l), S1->Get(j, 1), 1e-4f * sBig) << j << " " << l;
}

// An initial number of sources above K gives K; a solution for k is not
// recomputed.
TEST_F(ALSTest, InitialSourcesAboveMaximumGiveMaximum) {
  alsref::Case c = alsref::Get().cases.at("rows3_nonneg_tdef");
  c.init = 7;
  ALS als;
  Prepare(als, c);
  ASSERT_TRUE(als.Run());
  EXPECT_EQ(als.GetNumSources(), 3);
  Matrix* before = als.GetAmountsRef();
  ASSERT_TRUE(als.Solve());
  EXPECT_EQ(als.GetAmountsRef(), before);
  Held<Matrix> initial(als.GetInitialProfiles()), amounts(als.GetInitialAmounts());
  ASSERT_TRUE(initial);
  ASSERT_TRUE(amounts);
  EXPECT_EQ(initial->GetCols(), 3u);
  EXPECT_EQ(amounts->GetRows(), 60u);
  Held<Matrix> E(als.GetXResiduals());
  ASSERT_TRUE(E);
  EXPECT_NEAR(E->SumOfSquares() / als.GetTotalSumOfSquares(), als.GetLackOfFit()->Get(1, 3), 1e-5);
}

}  // namespace
