// NIPALS: the first factors of the centred gasoline spectra against numpy's
// SVD (fixtures/make_nipals_dosc_reference.py -> fixtures/nipals_reference.inc),
// the retry rule, rank deficiency, cancellation and progress; the roads of a
// large table (subspace, cross-product, direct) giving the same factors, the
// subspace road giving way when its checks fail, and X left as given.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/regression/factor/NIPALS.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/State.h"
#include "core/Vector.h"
#include "tests/algorithms/AlgDataTestSupport.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

#include "tests/algorithms/regression/fixtures/nipals_reference.inc"

using algtest::MakeMatrix;
using numerics::Held;
using NIPALSTest = testsupport::ErrorScopeTest;

// The gasoline spectra (60 x 401, octane column left out), mean-centred.
Matrix* CentredGasoline() {
  const std::vector<std::vector<float>>& rows = algtest::LoadGasolineTable().rows;
  if (rows.empty()) return nullptr;
  const ULONG n = static_cast<ULONG>(rows.size()), m = static_cast<ULONG>(rows[0].size() - 1);
  Matrix* X = new Matrix(m, n);
  for (ULONG r = 1; r <= n; ++r)
    for (ULONG c = 1; c <= m; ++c) X->Set(c, r, rows[r - 1][c]);
  X->ColMeanCenter();
  return X;
}

// Column c of M against `expected` (its elements, in order): every element
// within `rel` of the largest expected magnitude.
void ExpectColumnNear(Matrix* M, ULONG c, const double* expected, ULONG n, double rel) {
  double largest = 0;
  for (ULONG i = 0; i < n; ++i) largest = std::max(largest, std::fabs(expected[i]));
  ULONG bad = 0;
  for (ULONG i = 1; i <= n; ++i) {
    if (std::fabs(M->Get(c, i) - expected[i - 1]) > rel * largest) {
      if (++bad <= 5)
        ADD_FAILURE() << "column " << c << " row " << i << ": " << M->Get(c, i) << " vs " << expected[i - 1];
    }
  }
  EXPECT_EQ(bad, 0u) << "column " << c;
}

TEST_F(NIPALSTest, GasolineFactorsEqualTheSVD) {
  Held<Matrix> X(CentredGasoline());
  ASSERT_TRUE(X);
  ASSERT_EQ(X->GetCols(), 401u);
  ASSERT_EQ(X->GetRows(), 60u);
  Held<Matrix> original(new Matrix(X.get()));

  NIPALS nipals(X.get(), kNipalsFactors);
  ASSERT_TRUE(nipals.Run()) << testsupport::DescribeErrors();
  Matrix* T = nipals.GetScores();
  Matrix* P = nipals.GetLoadings();
  Matrix* L = nipals.GetEigenvalues();
  ASSERT_NE(T, nullptr);
  ASSERT_NE(P, nullptr);
  ASSERT_NE(L, nullptr);
  ASSERT_EQ(T->GetCols(), kNipalsFactors);
  ASSERT_EQ(T->GetRows(), 60u);
  ASSERT_EQ(P->GetCols(), kNipalsFactors);
  ASSERT_EQ(P->GetRows(), 401u);
  ASSERT_EQ(L->GetCols(), 3u);
  ASSERT_EQ(L->GetRows(), kNipalsFactors);

  for (ULONG f = 1; f <= kNipalsFactors; ++f) {
    ExpectColumnNear(T, f, kNipalsScores + (f - 1) * 60, 60, 1e-4);
    ExpectColumnNear(P, f, kNipalsLoadings + (f - 1) * 401, 401, 1e-4);
    EXPECT_NEAR(L->Get(1, f), kNipalsEigenvalues[f - 1], 1e-4 * kNipalsEigenvalues[f - 1]);
    EXPECT_EQ(L->Get(2, f), 0.0f);
    EXPECT_EQ(L->Get(3, f), 0.0f);
    double sum = 0, ss = 0;
    for (ULONG j = 1; j <= 401; ++j) {
      sum += P->Get(f, j);
      ss += static_cast<double>(P->Get(f, j)) * P->Get(f, j);
    }
    EXPECT_GE(sum, 0.0);         // sign rule
    EXPECT_NEAR(ss, 1.0, 1e-5);  // unit loadings
  }

  // X now holds the residual after three factors.
  double worst = 0;
  for (ULONG c = 1; c <= 401; ++c)
    for (ULONG r = 1; r <= 60; ++r) {
      double e = original->Get(c, r);
      for (ULONG f = 1; f <= 3; ++f) e -= static_cast<double>(T->Get(f, r)) * P->Get(f, c);
      worst = std::max(worst, std::fabs(e - X->Get(c, r)));
    }
  EXPECT_LT(worst, 1e-5);
}

TEST_F(NIPALSTest, ZeroFactorsReturnAtOnce) {
  Held<Matrix> X(MakeMatrix(2, 3, {1, 2, 3, 4, 5, 7}));
  NIPALS nipals(X.get(), 0);
  EXPECT_TRUE(nipals.Run());
  ASSERT_NE(nipals.GetScores(), nullptr);
  EXPECT_EQ(nipals.GetScores()->GetCols(), 0u);
  ASSERT_NE(nipals.GetLoadings(), nullptr);
  EXPECT_EQ(nipals.GetLoadings()->GetCols(), 0u);
  ASSERT_NE(nipals.GetEigenvalues(), nullptr);
  EXPECT_EQ(nipals.GetEigenvalues()->GetRows(), 0u);
  EXPECT_EQ(X->Get(2, 3), 7.0f);  // untouched
  EXPECT_FALSE(testsupport::HasAnyError());
}

TEST_F(NIPALSTest, FastFirstFactorIsRetriedFromAHalfZeroStart) {
  // The identity: from the all-ones start the iteration settles on (1, 1)/sqrt 2
  // in two iterations; the retry starts from (0, 1) and keeps it.
  const int32_t table[] = {STATE_TABLE_END, 0, 0};
  State* state = new State(1, table, nullptr);
  StateAuthority* authority = state->GenAuthority(0);
  ASSERT_NE(authority, nullptr);
  Held<Matrix> X(MakeMatrix(2, 2, {1, 0, 0, 1}));
  NIPALS nipals(X.get(), 1);
  nipals.SetStateAuthority(authority, 1000);
  ASSERT_TRUE(nipals.Run()) << testsupport::DescribeErrors();
  Matrix* P = nipals.GetLoadings();
  EXPECT_EQ(P->Get(1, 1), 1e-24f);  // the zero element stored as +1e-24
  EXPECT_EQ(P->Get(1, 2), 1.0f);
  EXPECT_EQ(nipals.GetScores()->Get(1, 1), 1e-24f);
  EXPECT_EQ(nipals.GetScores()->Get(1, 2), 1.0f);
  EXPECT_EQ(authority->GetProgress(), 2000u);  // two attempts at factor 1
  // The deflated X: tiny elements are stored as +1e-24.
  EXPECT_EQ(X->Get(1, 1), 1.0f);
  EXPECT_EQ(X->Get(2, 2), 1e-24f);
  delete authority;
}

TEST_F(NIPALSTest, FactorThatCannotSettleInItsIterationsIsTheExactOne) {
  // diag(1, 0.99): from the all-ones start iteration i gives the loading
  // (1, 0.9801^i) normalised, which needs about 490 iterations to settle;
  // after the 101 the iteration may take (0.1302 at its second element) the
  // factor comes from the decomposition: (1, 0) exactly, at one attempt.
  const int32_t table[] = {STATE_TABLE_END, 0, 0};
  State* state = new State(1, table, nullptr);
  StateAuthority* authority = state->GenAuthority(0);
  Held<Matrix> X(MakeMatrix(2, 2, {1, 0, 0, 0.99}));
  NIPALS nipals(X.get(), 1);
  nipals.SetStateAuthority(authority, 1);
  ASSERT_TRUE(nipals.Run()) << testsupport::DescribeErrors();
  EXPECT_EQ(nipals.GetRoad(), NIPALS::Road::kExact);
  Matrix* P = nipals.GetLoadings();
  EXPECT_NEAR(P->Get(1, 1), 1.0, 1e-6);
  EXPECT_NEAR(P->Get(1, 2), 0.0, 1e-6);
  EXPECT_NEAR(nipals.GetScores()->Get(1, 1), 1.0, 1e-6);
  EXPECT_NEAR(nipals.GetScores()->Get(1, 2), 0.0, 1e-6);
  EXPECT_NEAR(nipals.GetEigenvalues()->Get(1, 1), 1.0, 1e-6);
  // The residual is the second factor alone.
  EXPECT_NEAR(X->Get(2, 2), 0.99, 1e-6);
  EXPECT_NEAR(X->Get(1, 1), 0.0, 1e-6);
  EXPECT_EQ(authority->GetProgress(), 1u);
  delete authority;
}

TEST_F(NIPALSTest, LoadingWithANegativeSumIsFlipped) {
  // Rank 1 with the loading (2, -1)/sqrt 5: the first attempt converges in
  // two iterations; the retry from (0, 1) meets X't = (-4, 2), whose sum is
  // negative, and goes on from (4, -2). The stored loading keeps the
  // non-negative sum.
  Held<Matrix> X(MakeMatrix(2, 2, {2, 2, -1, -1}));
  NIPALS nipals(X.get(), 1);
  ASSERT_TRUE(nipals.Run()) << testsupport::DescribeErrors();
  Matrix* P = nipals.GetLoadings();
  EXPECT_NEAR(P->Get(1, 1), 2 / std::sqrt(5.0), 1e-6);
  EXPECT_NEAR(P->Get(1, 2), -1 / std::sqrt(5.0), 1e-6);
  EXPECT_NEAR(nipals.GetScores()->Get(1, 1), std::sqrt(5.0), 1e-5);
  EXPECT_NEAR(nipals.GetScores()->Get(1, 2), std::sqrt(5.0), 1e-5);
  EXPECT_NEAR(nipals.GetEigenvalues()->Get(1, 1), 10.0, 1e-4);
}

TEST_F(NIPALSTest, ProgressStepPerFactorWithoutRetry) {
  const int32_t table[] = {STATE_TABLE_END, 0, 0};
  State* state = new State(1, table, nullptr);
  StateAuthority* authority = state->GenAuthority(0);
  Held<Matrix> X(CentredGasoline());
  NIPALS nipals(X.get(), 2);
  nipals.SetStateAuthority(authority, 7);
  ASSERT_TRUE(nipals.Run());
  EXPECT_EQ(authority->GetProgress(), 14u);
  delete authority;
}

TEST_F(NIPALSTest, RankDeficientMatrixFailsInResults) {
  // Rank 1 with exact products: the residual is all +1e-24 after one factor.
  Held<Matrix> X(MakeMatrix(4, 3, {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
  NIPALS nipals(X.get(), 2);
  EXPECT_FALSE(nipals.Run());
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectNewestError(ALGERR_ILL_CONDITIONED, 2, "NIPALS :: Results"));
  EXPECT_EQ(testsupport::FindError(ALGERR_ILL_CONDITIONED).param, "NIPALS :: Results");
  // The first factor stays in place.
  EXPECT_NEAR(nipals.GetEigenvalues()->Get(1, 1), 4 * (1 + 4 + 9), 1e-4);
  EXPECT_FLOAT_EQ(nipals.GetLoadings()->Get(1, 1), 0.5f);
  for (ULONG c = 1; c <= 4; ++c)
    for (ULONG r = 1; r <= 3; ++r) EXPECT_EQ(X->Get(c, r), 1e-24f);
}

// A rows x cols table: factors of sizes 0.7^f (f < rank, normal scores and
// loadings) plus normal noise of the given size, from a fixed seed.
Matrix* FactorTable(ULONG rows, ULONG cols, int rank, float noise);

// A cancel requested before the run stops it on the direct road (the
// gasoline spectra) and on the subspace road (a large table) alike.
TEST_F(NIPALSTest, CancelRequestStopsWithoutMessage) {
  Held<Matrix> gasoline(CentredGasoline()), tall(FactorTable(3000, 600, 5, 0.01f));
  for (Matrix* X : {gasoline.get(), tall.get()}) {
    const int32_t table[] = {-1, 6, 1, STATE_TABLE_END, 0, 0};
    State* state = new State(2, table, nullptr);
    StateAuthority* engine = state->GenAuthority(0);
    StateAuthority* host = state->GenAuthority(1);
    ASSERT_EQ(host->ChangeState(kStateCancelRequested), kStateCancelRequested);
    Held<Matrix> original(new Matrix(X));
    NIPALS nipals(X, 2);
    nipals.SetStateAuthority(engine, 1);
    EXPECT_FALSE(nipals.Run());
    EXPECT_FALSE(testsupport::HasAnyError());
    EXPECT_EQ(X->Get(5, 5), original->Get(5, 5));  // stopped before any deflation
    delete engine;
    delete host;
  }
}

// A rows x cols table: factors of sizes 0.7^f (f < rank, normal scores and
// loadings) plus normal noise of the given size, from a fixed seed.
Matrix* FactorTable(ULONG rows, ULONG cols, int rank, float noise) {
  std::mt19937 gen(5150);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> U(static_cast<size_t>(rows) * rank), V(static_cast<size_t>(cols) * rank);
  for (float& u : U) u = normal(gen);
  for (float& v : V) v = normal(gen);
  Matrix* X = new Matrix(cols, rows);
  for (ULONG j = 0; j < cols; ++j)
    for (ULONG i = 0; i < rows; ++i) {
      float v = noise * normal(gen);
      for (int f = 0; f < rank; ++f) v += U[f * rows + i] * V[f * cols + j] * std::pow(0.7f, static_cast<float>(f));
      X->Set(j + 1, i + 1, v);
    }
  return X;
}

// The largest difference of columns 1..k of A and B over the largest
// element of B's.
double ColumnsGap(Matrix* A, Matrix* B, ULONG k) {
  double gap = 0.0, largest = 0.0;
  for (ULONG c = 1; c <= k; ++c)
    for (ULONG r = 1; r <= B->GetRows(); ++r) {
      gap = std::max(gap, std::fabs(static_cast<double>(A->Get(c, r)) - B->Get(c, r)));
      largest = std::max(largest, std::fabs(static_cast<double>(B->Get(c, r))));
    }
  return gap / largest;
}

// A few factors of a large table go by the subspace road; more factors of
// the same table by the cross-product road (tall) or the direct road (wide,
// the subspace then being too large a part of the table). The first
// factors agree: sequential deflation makes them those of the shorter run.
TEST_F(NIPALSTest, RoadsGiveTheSameFirstFactors) {
  struct Case {
    const char* name;
    ULONG rows, cols, few, many;
    NIPALS::Road other;
  };
  for (const Case& c : {Case{"tall", 3000, 600, 3, 12, NIPALS::Road::kCrossProduct},
                        Case{"wide", 60, 2000, 3, 6, NIPALS::Road::kDirect}}) {
    SCOPED_TRACE(c.name);
    Held<Matrix> X(FactorTable(c.rows, c.cols, static_cast<int>(c.many), 0.01f));
    Held<Matrix> Y(new Matrix(X.get()));
    NIPALS few(X.get(), c.few), many(Y.get(), c.many);
    ASSERT_TRUE(few.Run()) << testsupport::DescribeErrors();
    ASSERT_TRUE(many.Run()) << testsupport::DescribeErrors();
    EXPECT_EQ(few.GetRoad(), NIPALS::Road::kSubspace);
    EXPECT_EQ(many.GetRoad(), c.other);
    EXPECT_LT(ColumnsGap(few.GetLoadings(), many.GetLoadings(), c.few), 1e-5);
    EXPECT_LT(ColumnsGap(few.GetScores(), many.GetScores(), c.few), 1e-5);
    for (ULONG a = 1; a <= c.few; ++a)
      EXPECT_NEAR(few.GetEigenvalues()->Get(1, a), many.GetEigenvalues()->Get(1, a),
                  1e-5 * many.GetEigenvalues()->Get(1, a));
  }
}

// The subspace road keeps nothing its checks cannot vouch for: one factor
// in heavy noise settles at once, but leaves too much of X outside any small
// subspace (the direct road then takes it: the cross-product road is for
// more factors). Factors of noise alone, and two blocks of nearly one size
// (ratio 0.999, a little noise), keep the iteration from settling in its 101
// steps (from the all-ones start it moves by some 1e-3 a step on the
// blocks): those factors come from the decomposition.
TEST_F(NIPALSTest, SubspaceGivesWayWhenItsChecksFail) {
  constexpr ULONG kRows = 3000, kCols = 500;
  Held<Matrix> noise(FactorTable(kRows, kCols, 0, 1.0f)), blocks(FactorTable(kRows, kCols, 0, 0.01f));
  Held<Matrix> drowned(FactorTable(kRows, kCols, 1, 4.0f));
  for (ULONG j = 1; j <= kCols; ++j)
    for (ULONG i = 1; i <= kRows; ++i) {
      const bool left = j <= kCols / 2, top = i <= kRows / 2;
      if (left == top) blocks->Set(j, i, blocks->Get(j, i) + (top ? 1.0f : 0.999f));
    }
  struct Case {
    Matrix* X;
    ULONG factors;
    NIPALS::Road road;
  };
  for (const Case& c : {Case{drowned.get(), 1, NIPALS::Road::kDirect}, Case{noise.get(), 2, NIPALS::Road::kExact},
                        Case{blocks.get(), 2, NIPALS::Road::kExact}}) {
    NIPALS nipals(c.X, c.factors);
    ASSERT_TRUE(nipals.Run()) << testsupport::DescribeErrors();
    EXPECT_EQ(nipals.GetRoad(), c.road);
  }
}

// With SetLeaveX, every road leaves X bit for bit and gives the factors of
// a run that deflates X.
TEST_F(NIPALSTest, LeaveXKeepsTheTableOnEveryRoad) {
  struct Case {
    Matrix* X;
    ULONG factors;
    NIPALS::Road road;
  };
  Held<Matrix> tall(FactorTable(3000, 600, 12, 0.01f)), gasoline(CentredGasoline());
  Held<Matrix> noise(FactorTable(300, 40, 0, 1.0f));
  for (const Case& c : {Case{tall.get(), 3, NIPALS::Road::kSubspace}, Case{tall.get(), 12, NIPALS::Road::kCrossProduct},
                        Case{gasoline.get(), 2, NIPALS::Road::kDirect}, Case{noise.get(), 3, NIPALS::Road::kExact}}) {
    SCOPED_TRACE(static_cast<int>(c.road));
    Held<Matrix> before(new Matrix(c.X)), deflated(new Matrix(c.X));
    NIPALS left(c.X, c.factors), plain(deflated.get(), c.factors);
    left.SetLeaveX(true);
    ASSERT_TRUE(left.Run()) << testsupport::DescribeErrors();
    ASSERT_TRUE(plain.Run()) << testsupport::DescribeErrors();
    EXPECT_EQ(left.GetRoad(), c.road);
    EXPECT_EQ(plain.GetRoad(), c.road);
    EXPECT_EQ(left.GetX(), c.X);
    EXPECT_EQ(std::memcmp(before->ColPtr(1), c.X->ColPtr(1), sizeof(float) * c.X->StoreRows() * c.X->GetCols()), 0);
    EXPECT_EQ(ColumnsGap(left.GetLoadings(), plain.GetLoadings(), c.factors), 0.0);
    EXPECT_EQ(ColumnsGap(left.GetScores(), plain.GetScores(), c.factors), 0.0);
    EXPECT_NE(deflated->Get(1, 1), before->Get(1, 1)) << "the plain run deflated its X";
  }
}

TEST_F(NIPALSTest, NullMatrixFails) {
  NIPALS nipals(nullptr, 2);
  EXPECT_FALSE(nipals.Run());
  EXPECT_TRUE(testsupport::HasError(ALGERR_NO_X_DATA, "NIPALS :: Run"));
}

}  // namespace
