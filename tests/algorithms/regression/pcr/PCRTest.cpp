// PCR, PCRVal and PCRCALSET: regression vectors and cross-validated
// residuals of the gasoline data against R pls (fixtures/make_pls_reference.R),
// the shared and per-response decompositions of a set, the coefficient rule
// and the validation's errors.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/regression/pcr/PCR.h"
#include "algorithms/regression/pcr/PCRCALSET.h"
#include "algorithms/regression/pcr/PCRVal.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/SVD.h"
#include "core/Vector.h"
#include "tests/algorithms/AlgDataTestSupport.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/algorithms/regression/PlsPcrReference.h"

namespace {

using algtest::MakeMatrix;
using numerics::Held;
using PCRTest = testsupport::ErrorScopeTest;

// n samples, m variables and two responses from a fixed sequence.
void MakeSmall(ULONG n, ULONG m, std::vector<double>& x, std::vector<double>& y) {
  unsigned state = 777u;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<double>((state >> 8) & 0xFFFF) / 65536.0 - 0.5;
  };
  x.assign(static_cast<size_t>(n) * m, 0.0);
  for (double& v : x) v = next();
  y.assign(2 * static_cast<size_t>(n), 0.0);
  for (ULONG i = 0; i < n; ++i)
    for (ULONG j = 0; j < m; ++j) {
      y[i] += (j + 1.0) * x[i + j * n];
      y[i + n] += (j % 3 == 0 ? 1.5 : -0.5) * x[i + j * n];
    }
  for (double& v : y) v += 0.05 * next();
}

// A PCR of 12 samples over 5 variables and the first response of
// MakeSmall, with projected scores (it decomposes X itself), 3 factors, no
// scaling and no validation.
struct LocalModel {
  LocalModel() : y(FirstResponseOfSmall(x)), X(MakeMatrix(5, 12, x)), Y(MakeMatrix(1, 12, y)) {
    pcr.SetProjectedScoresFlag(true);
  }
  static std::vector<double> FirstResponseOfSmall(std::vector<double>& x) {
    std::vector<double> y;
    MakeSmall(12, 5, x, y);
    y.resize(12);
    return y;
  }
  bool Run() { return plsref::Prepare(pcr, X.get(), Y.get(), 3) && pcr.Run(); }

  std::vector<double> x, y;
  Held<Matrix> X, Y;
  PCR pcr;
};

// ---- Against R pls ----------------------------------------------------------------

TEST_F(PCRTest, RegressionVectorsEqualR) {
  PCRCALSET set;
  plsref::ExpectCalibrationEqualsR(set, "PCR");
}

class PCRValidationTest : public PCRTest, public ::testing::WithParamInterface<int> {};

TEST_P(PCRValidationTest, ValidatedResidualsEqualR) {
  PCRCALSET set;
  plsref::ExpectValidationEqualsR(set, "PCR", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Setups, PCRValidationTest, ::testing::Values(0, 1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) { return plsref::kSetupNames[info.param]; });

// ---- Coefficients and the factor-select table ----------------------------------------

// A singular value within 1e-24 of zero leaves its coefficient at UY(j).
TEST_F(PCRTest, ZeroSingularValueLeavesTheCoefficientUndivided) {
  PCR pcr;
  Held<Matrix> S(MakeMatrix(3, 3, {2, 0, 0, 0, 0.5, 0, 0, 0, 1e-30}));
  Held<Matrix> UY(MakeMatrix(1, 3, {4, 3, 7}));
  pcr.SetS(S.get());
  pcr.SetUY(UY.get());
  std::vector<double> coef;
  ASSERT_TRUE(pcr.GenCoefficients(coef));
  ASSERT_EQ(coef.size(), 3u);
  EXPECT_DOUBLE_EQ(coef[0], 2.0);
  EXPECT_DOUBLE_EQ(coef[1], 6.0);
  EXPECT_FLOAT_EQ(static_cast<float>(coef[2]), 7.0f);
}

// The projected-scores flag makes Run decompose X itself with A as the best
// count; the factor-select table gains the score correlations as column 4.
TEST_F(PCRTest, LocalModelDecomposesItselfAndTheTableHasCorrelations) {
  LocalModel model;
  ASSERT_TRUE(model.Run()) << testsupport::DescribeErrors();
  PCR& pcr = model.pcr;
  EXPECT_EQ(pcr.GetBestFactors(), 3u);
  ASSERT_EQ(pcr.GetS()->GetCols(), 3u);
  // Eigenvalues are the squared singular values.
  for (ULONG a = 1; a <= 3; ++a)
    EXPECT_FLOAT_EQ(pcr.GetEigenvalues()->Get(1, a), pcr.GetS()->Get(a, a) * pcr.GetS()->Get(a, a));
  Held<Matrix> plain(pcr.Calibration::GetFactorSelect());
  Held<Matrix> table(pcr.GetFactorSelect());
  ASSERT_TRUE(plain);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->GetCols(), plain->GetCols() + 1);
  Matrix* scores = pcr.GetScoresRef();
  for (ULONG a = 1; a <= 3; ++a) {
    for (ULONG c = 1; c <= 3; ++c) EXPECT_EQ(table->Get(c, a), plain->Get(c, a));
    for (ULONG c = 4; c <= plain->GetCols(); ++c) EXPECT_EQ(table->Get(c + 1, a), plain->Get(c, a));
    // Pearson correlation of score column a with y.
    double mx = 0, my = 0;
    for (ULONG i = 1; i <= 12; ++i) {
      mx += scores->Get(a, i) / 12.0;
      my += model.y[i - 1] / 12.0;
    }
    double sxy = 0, sxx = 0, syy = 0;
    for (ULONG i = 1; i <= 12; ++i) {
      const double dx = scores->Get(a, i) - mx, dy = model.y[i - 1] - my;
      sxy += dx * dy;
      sxx += dx * dx;
      syy += dy * dy;
    }
    EXPECT_NEAR(table->Get(4, a), sxy / std::sqrt(sxx * syy), 1e-5);
  }
}

// The PCR table follows the Calibration table it widens: new statistics (a
// restore, or the validation columns) reach both, whichever is read first.
TEST_F(PCRTest, FactorSelectFollowsNewStatistics) {
  LocalModel model;
  ASSERT_TRUE(model.Run()) << testsupport::DescribeErrors();
  PCR& pcr = model.pcr;
  Held<Matrix> before(pcr.GetFactorSelect());
  ASSERT_TRUE(before);
  for (int order = 0; order < 2; ++order) {
    SCOPED_TRACE(order == 0 ? "PCR table read first" : "Calibration table read first");
    Held<Matrix> stats(new Matrix(pcr.GetStatistics()));
    for (ULONG a = 1; a <= 3; ++a) stats->Set(1, a, 10.0f * (order + 1) * a);
    pcr.SetStatistics(stats.get());
    Held<Matrix> first(order == 0 ? pcr.GetFactorSelect() : pcr.Calibration::GetFactorSelect());
    Held<Matrix> second(order == 0 ? pcr.Calibration::GetFactorSelect() : pcr.GetFactorSelect());
    Matrix* table = order == 0 ? first.get() : second.get();
    Matrix* plain = order == 0 ? second.get() : first.get();
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->GetCols(), plain->GetCols() + 1);
    for (ULONG a = 1; a <= 3; ++a) {
      EXPECT_EQ(plain->Get(4, a), 10.0f * (order + 1) * a);
      for (ULONG c = 4; c <= plain->GetCols(); ++c) EXPECT_EQ(table->Get(c + 1, a), plain->Get(c, a)) << c;
      EXPECT_EQ(table->Get(4, a), before->Get(4, a));  // the score correlations stay
    }
  }
}

// ---- The set ----------------------------------------------------------------------

// Without OSC one decomposition serves every child (each its own reference)
// and every child starts from the same best count.
TEST_F(PCRTest, OneDecompositionServesEveryResponse) {
  std::vector<double> x, y;
  MakeSmall(12, 5, x, y);
  Held<Matrix> X(MakeMatrix(5, 12, x)), Y(MakeMatrix(2, 12, y));
  ULONG count = 0;
  {
    PCRCALSET set;
    set.SetOptions(MCENTER, 3, 0, 0, 0.95f);
    set.SetX(X.get());
    set.SetY(Y.get());
    ASSERT_TRUE(set.RunAll()) << testsupport::DescribeErrors();
    Matrix* U = set.GetPCR(1)->GetU();
    ASSERT_NE(U, nullptr);
    EXPECT_EQ(set.GetPCR(2)->GetU(), U);
    EXPECT_EQ(set.GetPCR(2)->GetV(), set.GetPCR(1)->GetV());
    EXPECT_EQ(set.GetPCR(2)->GetS(), set.GetPCR(1)->GetS());
    count = U->GetRefCount();
    EXPECT_EQ(count, 2u);
    EXPECT_GE(set.GetBestI(1), 1u);
    EXPECT_EQ(set.GetBestI(2), set.GetBestI(1));
    // The same count as the decomposition gives.
    SVD svd(set.GetX(), 3);
    ASSERT_TRUE(svd.Run(false));
    EXPECT_EQ(set.GetBestI(1), std::min<ULONG>(3, svd.GetBesti(MCENTER, set.GetPCR(1)->GetTotalSS(), true)));
  }
}

// With OSC every response decomposes its own corrected X, in the
// calibration and in every validation pass.
TEST_F(PCRTest, EachResponseUsesItsOwnDecompositionWithOSC) {
  std::vector<double> x, y;
  MakeSmall(12, 6, x, y);
  Held<Matrix> X(MakeMatrix(6, 12, x)), Y(MakeMatrix(2, 12, y));
  PCRCALSET set;
  set.SetOptions(MCENTER, 2, 1, 3, 0.95f);
  set.SetOSCOptions(1, 1e-3f);
  set.SetX(X.get());
  set.SetY(Y.get());
  ASSERT_TRUE(set.RunAll()) << testsupport::DescribeErrors();
  EXPECT_NE(set.GetPCR(1)->GetU(), set.GetPCR(2)->GetU());
  Held<Matrix> Yd(set.GenUnscaledY());
  for (ULONG j = 1; j <= 2; ++j) {
    // The calibration: the SVD of the response's own corrected X.
    SVD svd(set.GetCorrectedX(j), 2);
    ASSERT_TRUE(svd.Run(false));
    for (ULONG a = 1; a <= 2; ++a) EXPECT_NEAR(set.GetPCR(j)->GetS()->Get(a, a), svd.GetS()->Get(a, a), 1e-5);
    // The validation: the same as validating the response alone on its X.
    ASSERT_NO_FATAL_FAILURE(plsref::ExpectValidatedAsAlone<PCRVal>(set, Yd.get(), j, 0.0));
  }
}

TEST_F(PCRTest, ConstantTrainingResponseInAPassFails) {
  std::vector<double> x, y;
  MakeSmall(8, 4, x, y);
  Held<Matrix> X(MakeMatrix(4, 8, x));
  Held<Matrix> Y(MakeMatrix(1, 8, {1, 1, 1, 1, 1, 1, 2, 9}));
  PCRCALSET set;
  set.SetOptions(AUTOSCALE, 1, 2, 2, 0.95f);  // STEP by 2: pass 4 holds out 7 and 8
  set.SetX(X.get());
  set.SetY(Y.get());
  EXPECT_FALSE(set.RunAll());
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectNewestError(ALGERR_PASS_Y_CONSTANT, 2, "PCRVal::InitDepVar)"));
  const testsupport::ErrorSeen e = testsupport::FindError(ALGERR_PASS_Y_CONSTANT);
  ASSERT_EQ(e.words.size(), 1u);
  EXPECT_EQ(e.words[0], 4u);
}

TEST_F(PCRTest, ConstantTrainingColumnInAPassFails) {
  std::vector<double> x, y;
  MakeSmall(8, 4, x, y);
  for (ULONG i = 0; i < 8; ++i) x[i + 8] = (i < 2) ? 4.0 + i : 1.0;  // differs only in samples 1, 2
  Held<Matrix> X(MakeMatrix(4, 8, x));
  y.resize(8);
  Held<Matrix> Y(MakeMatrix(1, 8, y));
  PCRCALSET set;
  set.SetOptions(AUTOSCALE, 1, 2, 2, 0.95f);
  set.SetX(X.get());
  set.SetY(Y.get());
  EXPECT_FALSE(set.RunAll());
  ASSERT_NO_FATAL_FAILURE(
      testsupport::ExpectNewestError(ALGERR_PASS_CONSTANT_COLUMN, 2, "PCRVal::InitPass (UINT i)"));
  const testsupport::ErrorSeen e = testsupport::FindError(ALGERR_PASS_CONSTANT_COLUMN);
  ASSERT_EQ(e.words.size(), 1u);
  EXPECT_EQ(e.words[0], 1u);
}

}  // namespace
