// PLS, PLSVal and PLSCALSET: regression vectors and cross-validated
// residuals of the gasoline data against R pls (fixtures/make_pls_reference.R),
// the extraction's edge cases, the validation's errors and passes, and the
// per-response handling of a set with orthogonal signal correction.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/regression/pls/PLS.h"
#include "algorithms/regression/pls/PLSCALSET.h"
#include "algorithms/regression/pls/PLSVal.h"
#include "algorithms/regression/factor/ValMap.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/Vector.h"
#include "tests/algorithms/AlgDataTestSupport.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/algorithms/regression/PlsPcrReference.h"

namespace {

using algtest::MakeMatrix;
using numerics::Held;
using PLSTest = testsupport::ErrorScopeTest;

// A small, well-conditioned data set: n samples, m variables, two responses
// (the second a different mix of the variables), from a fixed sequence.
struct SmallData {
  ULONG n, m;
  std::vector<double> x, y;  // column-major; y has two columns
};
SmallData MakeSmall(ULONG n, ULONG m) {
  SmallData d{n, m, {}, {}};
  unsigned state = 12345u;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<double>((state >> 8) & 0xFFFF) / 65536.0 - 0.5;
  };
  d.x.resize(static_cast<size_t>(n) * m);
  for (double& v : d.x) v = next();
  d.y.resize(2 * static_cast<size_t>(n));
  for (ULONG i = 0; i < n; ++i) {
    double a = 0.0, b = 0.0;
    for (ULONG j = 0; j < m; ++j) {
      a += (j + 1.0) * d.x[i + j * n];
      b += (j % 2 ? -1.0 : 2.0) * d.x[i + j * n];
    }
    d.y[i] = a + 0.1 * next();
    d.y[i + n] = b + 0.1 * next();
  }
  return d;
}

// The first response of d, 1 x n (a new matrix).
Matrix* FirstResponse(const SmallData& d) {
  return MakeMatrix(1, d.n, std::vector<double>(d.y.begin(), d.y.begin() + d.n));
}

// ---- Against R pls ----------------------------------------------------------------

TEST_F(PLSTest, RegressionVectorsEqualR) {
  PLSCALSET set;
  ASSERT_NO_FATAL_FAILURE(plsref::ExpectCalibrationEqualsR(set, "PLS"));
  // Without validation the statistics table has the three calibration
  // columns and the best count comes from the eigenvalues.
  ASSERT_NE(set.GetChild(1)->GetStatistics(), nullptr);
  EXPECT_EQ(set.GetChild(1)->GetStatistics()->GetCols(), 3u);
}

class PLSValidationTest : public PLSTest, public ::testing::WithParamInterface<int> {};

TEST_P(PLSValidationTest, ValidatedResidualsEqualR) {
  PLSCALSET set;
  ASSERT_NO_FATAL_FAILURE(plsref::ExpectValidationEqualsR(set, "PLS", GetParam()));
  const plsref::Reference& r = plsref::Get();
  Calibration* child = set.GetChild(1);
  // The validation statistics are filled (the F test chose a count).
  Matrix* stats = child->GetStatistics();
  for (ULONG a = 1; a <= r.A; ++a) EXPECT_GT(stats->Get(2, a), 0.0f) << "validation PRESS, factors " << a;
  // The validated residual SS and distances are filled for every sample.
  ASSERT_NE(child->GetValidatedResidualSS(), nullptr);
  ASSERT_NE(child->GetValidatedDistances(), nullptr);
  for (ULONG i = 1; i <= r.n; ++i) {
    EXPECT_GT(child->GetValidatedResidualSS()->Get(1, i), 0.0f);
    EXPECT_GE(child->GetValidatedDistances()->Get(1, i), 0.0f);
    EXPECT_LT(child->GetValidatedDistances()->Get(r.A, i), 1e37f);
  }
}

INSTANTIATE_TEST_SUITE_P(Setups, PLSValidationTest, ::testing::Values(0, 1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) { return plsref::kSetupNames[info.param]; });

// ---- The extraction ---------------------------------------------------------------

// One factor: w = X'y / |X'y|, t = X w / |X w|, S = |X w|, V = w, UY = U'y.
TEST_F(PLSTest, OneFactorIsTheNormalisedCovariance) {
  const std::vector<double> x = {1, -2, 0.5, 0.5, 0, 3, -1, -2};  // 4 x 2
  const std::vector<double> y = {1, -1, 0.5, -0.5};
  Held<Matrix> X(MakeMatrix(2, 4, x)), Y(MakeMatrix(1, 4, y));
  PLS pls;
  ASSERT_TRUE(plsref::Prepare(pls, X.get(), Y.get(), 1));
  ASSERT_TRUE(pls.ExtractFactors());
  double w[2] = {0, 0};
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 4; ++i) w[j] += x[i + 4 * j] * y[i];
  const double norm = std::hypot(w[0], w[1]);
  w[0] /= norm;
  w[1] /= norm;
  double t[4], s = 0;
  for (int i = 0; i < 4; ++i) {
    t[i] = x[i] * w[0] + x[i + 4] * w[1];
    s += t[i] * t[i];
  }
  s = std::sqrt(s);
  ASSERT_EQ(pls.GetS()->GetCols(), 1u);
  ASSERT_EQ(pls.GetS()->GetRows(), 1u);
  EXPECT_NEAR(pls.GetS()->Get(1, 1), s, 1e-6);
  EXPECT_NEAR(pls.GetV()->Get(1, 1), w[0], 1e-7);
  EXPECT_NEAR(pls.GetV()->Get(1, 2), w[1], 1e-7);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(pls.GetU()->Get(1, i + 1), t[i] / s, 1e-7);
}

// Scores orthonormal, weights orthonormal and X W = U S (S upper
// bidiagonal) over several factors.
TEST_F(PLSTest, FactorsAreABidiagonalisation) {
  const SmallData d = MakeSmall(12, 6);
  Held<Matrix> X(MakeMatrix(d.m, d.n, d.x));
  Held<Matrix> Y(FirstResponse(d));
  PLS pls;
  ASSERT_TRUE(plsref::Prepare(pls, X.get(), Y.get(), 4));
  ASSERT_TRUE(pls.ExtractFactors());
  Matrix* U = pls.GetU();
  Matrix* V = pls.GetV();
  Matrix* S = pls.GetS();
  for (ULONG a = 1; a <= 4; ++a)
    for (ULONG b = 1; b <= 4; ++b) {
      double uu = 0, vv = 0;
      for (ULONG i = 1; i <= d.n; ++i) uu += U->Get(a, i) * U->Get(b, i);
      for (ULONG j = 1; j <= d.m; ++j) vv += V->Get(a, j) * V->Get(b, j);
      EXPECT_NEAR(uu, a == b ? 1.0 : 0.0, 1e-5);
      EXPECT_NEAR(vv, a == b ? 1.0 : 0.0, 1e-5);
      // Only the diagonal and the first superdiagonal (row a, column a+1).
      if (!(b == a || b == a + 1)) {
        EXPECT_EQ(S->Get(b, a), 0.0f) << "S(" << a << ", " << b << ")";
      }
    }
  for (ULONG a = 1; a <= 4; ++a)
    for (ULONG i = 1; i <= d.n; ++i) {
      double xw = 0, us = 0;
      for (ULONG j = 1; j <= d.m; ++j) xw += X->Get(j, i) * V->Get(a, j);
      for (ULONG k = 1; k <= 4; ++k) us += U->Get(k, i) * S->Get(a, k);
      EXPECT_NEAR(xw, us, 1e-5);
    }
}

// The run: eigenvalues are the column sums of squares of the scores U S,
// UY = U'y, and the best count is A when scores are projected (local
// models), else the MalTest choice.
TEST_F(PLSTest, RunFillsEigenvaluesAndTheBestCount) {
  const SmallData d = MakeSmall(12, 6);
  Held<Matrix> X(MakeMatrix(d.m, d.n, d.x));
  std::vector<double> y1(d.y.begin(), d.y.begin() + d.n);
  Held<Matrix> Y(MakeMatrix(1, d.n, y1));
  for (bool projected : {false, true}) {
    PLS pls;
    pls.SetProjectedScoresFlag(projected);
    pls.SetX(X.get());
    ASSERT_TRUE(pls.SetY(Y.get()));
    pls.SetCalibrationOptions(NOSCALE, 3, 0, 0, 10.0f, 0.95f, 0.0f, 1.0f);
    ASSERT_TRUE(pls.Run()) << testsupport::DescribeErrors();
    Matrix* S = pls.GetS();
    for (ULONG a = 1; a <= 3; ++a) {
      const double sup = a > 1 ? S->Get(a, a - 1) : 0.0;
      EXPECT_NEAR(pls.GetEigenvalues()->Get(1, a), S->Get(a, a) * S->Get(a, a) + sup * sup, 1e-4);
      double uy = 0;
      for (ULONG i = 1; i <= d.n; ++i) uy += pls.GetU()->Get(a, i) * y1[i - 1];
      EXPECT_NEAR(pls.GetUY()->Get(1, a), uy, 1e-4);
    }
    if (projected) {
      EXPECT_EQ(pls.GetBestFactors(), 3u);
    } else {
      EXPECT_GE(pls.GetBestFactors(), 1u);
      EXPECT_LE(pls.GetBestFactors(), 3u);
    }
    ASSERT_NE(pls.GetStatistics(), nullptr);
    EXPECT_EQ(pls.GetStatistics()->GetCols(), 3u);
  }
}

// A weight of norm zero (X'y = 0) is used as it is: the factor is empty and
// the run fails on the condition test.
TEST_F(PLSTest, ZeroWeightIsKeptUnnormalised) {
  Held<Matrix> X(MakeMatrix(2, 3, {1, -1, 0, 0, 0, 1}));
  Held<Matrix> Y(MakeMatrix(1, 3, {1, 1, 0}));
  PLS pls;
  ASSERT_TRUE(plsref::Prepare(pls, X.get(), Y.get(), 1));
  ASSERT_TRUE(pls.ExtractFactors());
  EXPECT_EQ(pls.GetV()->Get(1, 1), 0.0f);
  EXPECT_EQ(pls.GetV()->Get(1, 2), 0.0f);
  EXPECT_EQ(pls.GetS()->Get(1, 1), 0.0f);
  EXPECT_FALSE(pls.Run());
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectNewestError(ALGERR_ILL_CONDITIONED, 2, "PLS :: Run"));
  EXPECT_EQ(testsupport::FindError(ALGERR_ILL_CONDITIONED).param, "PLS :: Run");
}

TEST_F(PLSTest, ExtractionRefusesMissingOrMismatchedData) {
  PLS pls;
  EXPECT_FALSE(pls.ExtractFactors());
  Held<Matrix> X(MakeMatrix(2, 3, {1, 2, 3, 4, 5, 7})), Y(MakeMatrix(1, 2, {1, 2}));
  ASSERT_TRUE(plsref::Prepare(pls, X.get(), Y.get(), 1));
  EXPECT_FALSE(pls.ExtractFactors());
  EXPECT_FALSE(testsupport::HasAnyError());
}

// The regression directions solve R S = W, so X R = U.
TEST_F(PLSTest, RegressionDirectionsMapXOntoTheScores) {
  const SmallData d = MakeSmall(10, 5);
  Held<Matrix> X(MakeMatrix(d.m, d.n, d.x));
  Held<Matrix> Y(FirstResponse(d));
  PLS pls;
  ASSERT_TRUE(plsref::Prepare(pls, X.get(), Y.get(), 3));
  ASSERT_TRUE(pls.ExtractFactors());
  std::vector<double> R;
  ASSERT_TRUE(pls.GenRegressionDirections(R));
  ASSERT_EQ(R.size(), 15u);
  for (ULONG a = 1; a <= 3; ++a)
    for (ULONG i = 1; i <= d.n; ++i) {
      double xr = 0;
      for (ULONG j = 1; j <= d.m; ++j) xr += X->Get(j, i) * R[(j - 1) + (a - 1) * d.m];
      EXPECT_NEAR(xr, pls.GetU()->Get(a, i), 1e-5);
    }
}

// ---- The validation ---------------------------------------------------------------

// CROSS with 10 samples and a leave-out of 3: four passes, the last holding
// out one sample (the fourth).
TEST_F(PLSTest, CrossValidationOfTenSamplesByThreeRunsFourPasses) {
  const SmallData d = MakeSmall(10, 5);
  Held<Matrix> X(MakeMatrix(d.m, d.n, d.x));
  Held<Matrix> Y(FirstResponse(d));
  PLSVal val(1, false);
  val.SetUnscaledY(Y.get());
  ASSERT_TRUE(val.SetXSet(1, X.get()));
  val.SetValidationOptions(MCENTER, 2, 1, 3);
  ASSERT_TRUE(val.RunPass(nullptr)) << testsupport::DescribeErrors();
  const ValidationWork& work = val.GetWork();
  EXPECT_EQ(work.GetNumPasses(), 4u);
  EXPECT_EQ(work.GetRemainder(), 1u);
  ASSERT_NE(work.GetMap(), nullptr);
  EXPECT_EQ(work.GetMap()->GetSegmentSize(4), 1u);
  EXPECT_EQ(work.GetMap()->GetSegment(4), 4u);
  // The last pass held out sample 4 alone.
  ASSERT_EQ(work.GetHeldOutRows().size(), 1u);
  EXPECT_EQ(work.GetHeldOutRows()[0], 3u);
  // Every sample received a prediction, equal to a calibration of the
  // other samples (centred on their own means).
  Matrix* pred = val.GetValPredictedY(1);
  ASSERT_NE(pred, nullptr);
  for (ULONG i = 1; i <= d.n; ++i) {
    std::vector<double> xin, yin;
    const ULONG seg = work.GetMap()->GetSegment(i);
    std::vector<ULONG> train;
    for (ULONG k = 1; k <= d.n; ++k)
      if (work.GetMap()->GetSegment(k) != seg) train.push_back(k);
    for (ULONG j = 0; j < d.m; ++j)
      for (ULONG k : train) xin.push_back(d.x[(k - 1) + j * d.n]);
    for (ULONG k : train) yin.push_back(d.y[k - 1]);
    Held<Matrix> Xin(MakeMatrix(d.m, static_cast<ULONG>(train.size()), xin));
    Held<Matrix> Yin(MakeMatrix(1, static_cast<ULONG>(train.size()), yin));
    PLSCALSET set;
    set.SetOptions(MCENTER, 2, 0, 0, 0.95f);
    set.SetX(Xin.get());
    set.SetY(Yin.get());
    ASSERT_TRUE(set.RunAll()) << testsupport::DescribeErrors();
    Held<Matrix> b(set.GetChild(1)->GenRegressionVector(2));
    ASSERT_TRUE(b);
    double yhat = set.GetYOffsets()->Get(1);
    for (ULONG j = 1; j <= d.m; ++j) yhat += b->Get(1, j) * (X->Get(j, i) - set.GetXOffset()->Get(j));
    EXPECT_NEAR(pred->Get(2, i), yhat, 1e-4) << "sample " << i;
  }
}

// A training y that is constant in one pass: 20029 with the pass number.
TEST_F(PLSTest, ConstantTrainingResponseInAPassFails) {
  const SmallData d = MakeSmall(8, 4);
  Held<Matrix> X(MakeMatrix(d.m, d.n, d.x));
  // STEP by 2: pass 1 holds out samples 1 and 2, the only ones that differ.
  Held<Matrix> Y(MakeMatrix(1, d.n, {5, 7, 1, 1, 1, 1, 1, 1}));
  PLSCALSET set;
  set.SetOptions(AUTOSCALE, 1, 2, 2, 0.95f);
  set.SetX(X.get());
  set.SetY(Y.get());
  EXPECT_FALSE(set.RunAll());
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectNewestError(ALGERR_PASS_Y_CONSTANT, 2, "PLSVal::InitDepVar"));
  const testsupport::ErrorSeen e = testsupport::FindError(ALGERR_PASS_Y_CONSTANT);
  EXPECT_EQ(e.types, "u");
  ASSERT_EQ(e.words.size(), 1u);
  EXPECT_EQ(e.words[0], 1u);
}

// A training X column constant in one pass under autoscaling: 10176 is
// replaced by 10185 with the pass number.
TEST_F(PLSTest, ConstantTrainingColumnInAPassFails) {
  SmallData d = MakeSmall(8, 4);
  for (ULONG i = 0; i < d.n; ++i) d.x[i + 2 * d.n] = (i >= 6) ? 3.0 + i : 2.0;  // differs only in samples 7, 8
  Held<Matrix> X(MakeMatrix(d.m, d.n, d.x));
  Held<Matrix> Y(FirstResponse(d));
  PLSCALSET set;
  set.SetOptions(AUTOSCALE, 1, 2, 2, 0.95f);  // STEP by 2: pass 4 holds out 7 and 8
  set.SetX(X.get());
  set.SetY(Y.get());
  EXPECT_FALSE(set.RunAll());
  ASSERT_NO_FATAL_FAILURE(
      testsupport::ExpectNewestError(ALGERR_PASS_CONSTANT_COLUMN, 2, "PLSVal::InitXInAndXOut (UINT i)"));
  const testsupport::ErrorSeen e = testsupport::FindError(ALGERR_PASS_CONSTANT_COLUMN);
  ASSERT_EQ(e.words.size(), 1u);
  EXPECT_EQ(e.words[0], 4u);
  EXPECT_EQ(testsupport::FindError(kErrConstantColumns).code, 0u);
}

// With OSC and two responses, each response is validated on its own
// corrected X: the same as validating it alone on that X. (The set validates
// pass by pass on rescaled copies, the single response all passes together
// on the unscaled X in place; the two agree to rounding.)
TEST_F(PLSTest, EachResponseIsValidatedOnItsOwnCorrectedX) {
  const SmallData d = MakeSmall(12, 6);
  Held<Matrix> X(MakeMatrix(d.m, d.n, d.x)), Y(MakeMatrix(2, d.n, d.y));
  PLSCALSET set;
  set.SetOptions(MCENTER, 2, 1, 3, 0.95f);
  set.SetOSCOptions(1, 1e-3f);
  set.SetX(X.get());
  set.SetY(Y.get());
  ASSERT_TRUE(set.RunAll()) << testsupport::DescribeErrors();
  ASSERT_NE(set.GetCorrectedX(1), nullptr);
  ASSERT_NE(set.GetCorrectedX(2), nullptr);
  Held<Matrix> Yd(set.GenUnscaledY());
  for (ULONG j = 1; j <= 2; ++j)
    ASSERT_NO_FATAL_FAILURE(plsref::ExpectValidatedAsAlone<PLSVal>(set, Yd.get(), j, 1e-5));
}

// ---- The set ----------------------------------------------------------------------

TEST_F(PLSTest, SetBestICapsAtTheFactorCount) {
  const SmallData d = MakeSmall(10, 5);
  Held<Matrix> X(MakeMatrix(d.m, d.n, d.x)), Y(MakeMatrix(2, d.n, d.y));
  PLSCALSET set;
  set.SetOptions(MCENTER, 3, 0, 0, 0.95f);
  set.SetX(X.get());
  set.SetY(Y.get());
  ASSERT_TRUE(set.RunAll()) << testsupport::DescribeErrors();
  set.SetBestI(2, 7);
  EXPECT_EQ(set.GetBestI(2), 3u);
  set.SetBestI(2, 2);
  EXPECT_EQ(set.GetBestI(2), 2u);
  EXPECT_EQ(set.GetBestI(3), 0u);
  // Two children, each on its own response, and CreateChildren makes them
  // once.
  ASSERT_NE(set.GetPLS(1), nullptr);
  ASSERT_NE(set.GetPLS(2), nullptr);
  PLS* first = set.GetPLS(1);
  EXPECT_TRUE(set.CreateChildren());
  EXPECT_EQ(set.GetPLS(1), first);
}

// PLS-DA tables: the classes with a predicted value of at least 0.5 and a
// probability within the limit, largest value first, trailing empty
// columns cut.
TEST_F(PLSTest, ClassMembershipListsQualifyingClassesLargestFirst) {
  // Two well separated groups of 6 samples; one dummy response per class.
  const SmallData d = MakeSmall(12, 4);
  std::vector<double> x = d.x;
  for (ULONG i = 0; i < 6; ++i) x[i] += 3.0;
  std::vector<double> y(24, 0.0);
  for (ULONG i = 0; i < 12; ++i) y[i + (i < 6 ? 0 : 12)] = 1.0;
  Held<Matrix> X(MakeMatrix(4, 12, x)), Y(MakeMatrix(2, 12, y));
  PLSCALSET set;
  set.SetOptions(MCENTER, 2, 0, 0, 1.0f);
  set.SetX(X.get());
  set.SetY(Y.get());
  ASSERT_TRUE(set.RunAll()) << testsupport::DescribeErrors();
  Held<Matrix> table(set.GetClassMembership());
  ASSERT_TRUE(table);
  ASSERT_EQ(table->GetRows(), 12u);
  ASSERT_GE(table->GetCols(), 1u);
  for (ULONG i = 1; i <= 12; ++i) EXPECT_EQ(table->Get(1, i), i <= 6 ? 1.0f : 2.0f) << "sample " << i;
  // The two fits sum to one here, so no sample can have both at 0.5 or
  // more (except exactly 0.5): one column suffices.
  EXPECT_EQ(table->GetCols(), 1u);
}

}  // namespace
