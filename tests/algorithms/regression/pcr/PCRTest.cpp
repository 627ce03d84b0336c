// PCR, PCRVal and PCRCALSET: regression vectors and cross-validated
// residuals of the gasoline data against R pls (fixtures/make_pls_reference.R),
// the shared and per-response decompositions of a set, the coefficient rule
// and the validation's errors; a rank-five-plus-noise table against R pls
// (../fixtures/make_rank_five_reference.R).
#include <gtest/gtest.h>

#include <algorithm>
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

#include "../fixtures/rank_five_reference.inc"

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

// ---- Rank five plus noise against R pls ---------------------------------------------

// The table of ../fixtures/make_rank_five_reference.R: five latent scores of
// spread 3, 2, 1.4, 1 and 0.6 times normal loadings, column offsets
// 1 + c / cols and noise 0.1; y = T b + noise 0.05; rounded to float.
void MakeRankFive(std::vector<float>& x, std::vector<float>& y) {
  const ULONG rows = kRankFiveRows, cols = kRankFiveCols;
  double state = 20261213;
  auto uniform = [&state] {
    state = std::fmod(state * 16807.0, 2147483647.0);
    return state / 2147483647.0;
  };
  auto normal = [&uniform] {
    const double a = uniform(), b = uniform();
    return std::sqrt(-2.0 * std::log(a)) * std::cos(6.283185307179586 * b);
  };
  const double spread[] = {3.0, 2.0, 1.4, 1.0, 0.6}, weight[] = {1.0, -0.5, 0.25, 0.8, -0.3};
  std::vector<double> t(rows * 5), p(cols * 5);
  for (int k = 0; k < 5; ++k)
    for (ULONG r = 0; r < rows; ++r) t[k * rows + r] = spread[k] * normal();
  for (int k = 0; k < 5; ++k)
    for (ULONG c = 0; c < cols; ++c) p[k * cols + c] = normal();
  x.assign(static_cast<size_t>(rows) * cols, 0.0f);
  for (ULONG c = 0; c < cols; ++c) {
    const double offset = 1.0 + static_cast<double>(c) / cols;
    for (ULONG r = 0; r < rows; ++r) {
      double v = offset + 0.1 * normal();
      for (int k = 0; k < 5; ++k) v += t[k * rows + r] * p[k * cols + c];
      x[c * rows + r] = static_cast<float>(v);
    }
  }
  y.assign(rows, 0.0f);
  for (ULONG r = 0; r < rows; ++r) {
    double v = 0.05 * normal();
    for (int k = 0; k < 5; ++k) v += weight[k] * t[k * rows + r];
    y[r] = static_cast<float>(v);
  }
}

// Ten factors of a table whose last five are noise in a cluster of nearly
// equal singular values (the decomposition takes the leading factors only):
// the eigenvalues, the regression vector and the fitted error equal R's.
TEST_F(PCRTest, RankFivePlusNoiseEqualsR) {
  const ULONG rows = kRankFiveRows, cols = kRankFiveCols, f = kRankFiveFactors;
  std::vector<float> x, y;
  MakeRankFive(x, y);
  Held<Matrix> X(new Matrix(cols, rows)), Y(new Matrix(1, rows));
  for (ULONG c = 1; c <= cols; ++c) std::copy_n(x.data() + (c - 1) * rows, rows, X->ColPtr(c));
  std::copy(y.begin(), y.end(), Y->ColPtr(1));
  PCRCALSET set;
  set.SetOptions(MCENTER, static_cast<LONG>(f), 0, 0, 0.95f);
  set.SetX(X.get());
  set.SetY(Y.get());
  ASSERT_TRUE(set.RunAll()) << testsupport::DescribeErrors();
  Calibration* child = set.GetChild(1);
  ASSERT_NE(child, nullptr);
  ASSERT_NE(child->GetEigenvalues(), nullptr);
  // Singular values to 1e-5 of the largest.
  const double s1 = std::sqrt(kRankFiveEigenvalues[0]);
  for (ULONG a = 1; a <= f; ++a)
    EXPECT_NEAR(std::sqrt(child->GetEigenvalues()->Get(1, a)), std::sqrt(kRankFiveEigenvalues[a - 1]), 1e-5 * s1)
        << "eigenvalue " << a;
  Held<Matrix> b(child->GenRegressionVector(f));
  ASSERT_TRUE(b);
  ASSERT_EQ(b->GetRows(), cols);
  double largest = 0.0;
  for (double value : kRankFiveCoefficients) largest = std::max(largest, std::fabs(value));
  for (ULONG j = 1; j <= cols; ++j)
    EXPECT_NEAR(b->Get(1, j), kRankFiveCoefficients[j - 1], 1e-5 * largest) << "coefficient " << j;
  // The fitted error from the regression vector on the centred data.
  std::vector<double> fitted(rows, 0.0);
  double ymean = 0.0;
  for (float value : y) ymean += value;
  ymean /= rows;
  for (ULONG c = 0; c < cols; ++c) {
    double mean = 0.0;
    for (ULONG r = 0; r < rows; ++r) mean += x[c * rows + r];
    mean /= rows;
    for (ULONG r = 0; r < rows; ++r) fitted[r] += (x[c * rows + r] - mean) * b->Get(1, c + 1);
  }
  double sum = 0.0;
  for (ULONG r = 0; r < rows; ++r) sum += (y[r] - ymean - fitted[r]) * (y[r] - ymean - fitted[r]);
  EXPECT_NEAR(std::sqrt(sum / rows), kRankFiveRmsec, 1e-6 * kRankFiveRmsec);
}

}  // namespace
