// Tests of LWRPdt: samples 51-60 of gasoline predicted from samples 1-50
// (octane, F = 5, N = 20, mean-centred) with local PLS (5) and PCR (6)
// models. Predictions against R pls (fixtures/make_lwr_reference.R), every
// table against a numpy/scipy transcription (fixtures/make_lwr_reference.py).
#include "algorithms/regression/lwr/LWRPdt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "foundation/MessageCodes.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"
#include "tests/algorithms/AlgDataTestSupport.h"
#include "tests/algorithms/regression/lwr/LWRTestSupport.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

using lwrtest::kCal;
using lwrtest::kNew;
using lwrtest::kVars;
using numerics::Held;
using testsupport::ErrorScopeTest;

// Column-major values of a matrix (as the predictor hands them out).
std::vector<float> Values(Matrix* m) {
  std::vector<float> v;
  if (m == nullptr) return v;
  for (ULONG c = 1; c <= m->GetCols(); ++c)
    for (ULONG r = 1; r <= m->GetRows(); ++r) v.push_back(m->Get(c, r));
  return v;
}

class LWRPdtTest : public ErrorScopeTest {
 protected:
  // An LWRPdt of samples 1..cal with F, N and the algorithm.
  void Make(ULONG algorithm, ULONG factors = 5, ULONG neighbours = 20, ULONG cal = kCal) {
    Held<Matrix> X(lwrtest::CalibrationX(cal));
    Held<Matrix> Y(lwrtest::CalibrationY(cal));
    ASSERT_TRUE(lwr_.SetCalibration(X.get(), Y.get()));
    lwr_.SetModelOptions(factors, neighbours, algorithm, MCENTER);
    lwr_.SetPredictionProbability(0.95f);
  }
  bool Predict(bool withReference, ULONG cols = kVars) {
    Held<Matrix> X(lwrtest::NewX(cols));
    Held<Vector> ref(withReference ? lwrtest::NewY() : nullptr);
    return lwr_.PredictLocal(X.get(), ref.get());
  }
  LWRPdt lwr_;
};

class LWRPdtByAlgorithm : public LWRPdtTest, public ::testing::WithParamInterface<ULONG> {};

TEST_P(LWRPdtByAlgorithm, PredictionsEqualRFittedOnTheNearestSamples) {
  const ULONG alg = GetParam();
  Make(alg);
  ASSERT_TRUE(Predict(false)) << testsupport::DescribeErrors();
  Matrix* pred = lwr_.GetPredictedY();
  ASSERT_NE(pred, nullptr);
  EXPECT_EQ(pred->GetCols(), 1u);
  EXPECT_EQ(pred->GetRows(), kNew);
  lwrtest::ExpectNear(Values(pred), lwrtest::RReference().at("pred " + std::to_string(alg)), 1e-4, 0.0, "pred");
}

TEST_P(LWRPdtByAlgorithm, TablesEqualTheNumpyTranscription) {
  const ULONG alg = GetParam();
  const auto& ref = lwrtest::NumpyReference();
  const std::string a = " " + std::to_string(alg);
  for (bool withReference : {true, false}) {
    SCOPED_TRACE(withReference ? "with reference Y" : "without reference Y");
    Make(alg);
    ASSERT_TRUE(Predict(withReference)) << testsupport::DescribeErrors();
    lwrtest::ExpectNear(Values(lwr_.GetPredictedY()), ref.at("pred" + a), 1e-4, 0.0, "pred");
    // Residuals are small differences of values near 1: relative to the
    // largest element.
    lwrtest::ExpectNear(Values(lwr_.GetXResiduals()), ref.at("xres" + a), 0.0, 1e-4 * lwrtest::MaxAbs(ref.at("xres" + a)),
                        "X residuals");
    lwrtest::ExpectNear(Values(lwr_.GetXReconstructed()), ref.at("xrec" + a), 1e-4,
                        1e-4 * lwrtest::MaxAbs(ref.at("xrec" + a)), "X reconstructed");
    EXPECT_EQ(lwr_.GetXResiduals()->GetCols(), kVars);
    EXPECT_EQ(lwr_.GetXResiduals()->GetRows(), kNew);
    lwrtest::ExpectDiagnostics(Values(lwr_.GetOutlierDiagnostics()), ref.at("diag" + a));
    // The F and t quantiles are searched to about four digits.
    lwrtest::ExpectNear(Values(lwr_.GetOutlierCutoffs()), ref.at("cut" + a), 1e-3, 0.0, "cut-offs");
    EXPECT_EQ(lwr_.GetOutlierCutoffs()->GetCols(), 4u);
    Matrix* table = lwr_.GetPredictionTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->GetCols(), withReference ? 5u : 3u);
    // The residual column is a difference of octane values: 1e-4 absolute.
    lwrtest::ExpectNear(Values(table), ref.at((withReference ? "table" : "table3") + a), 1e-4, 1e-4, "table");
    if (withReference) {
      lwrtest::ExpectNear(Values(lwr_.GetErrorAnalysis()), ref.at("err" + a), 1e-3, 1e-4, "error analysis");
    } else {
      EXPECT_EQ(lwr_.GetErrorAnalysis(), nullptr);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PLSAndPCR, LWRPdtByAlgorithm, ::testing::Values(5ul, 6ul));

// ---- Edge cases ---------------------------------------------------------------------------

TEST_F(LWRPdtTest, NeighboursOutsideOneToTheSampleCountAreRefused) {
  struct Case {
    ULONG neighbours;
    const char* text;
  };
  for (const Case& c : {Case{51, "The # of neighbors (51) must lie between 1 and the # of calibration samples (50)."},
                        Case{0, "The # of neighbors (0) must lie between 1 and the # of calibration samples (50)."}}) {
    testsupport::ClearErrors();
    Make(LWRPdt::kAlgPLS, 5, c.neighbours);
    EXPECT_FALSE(Predict(true));
    EXPECT_EQ(testsupport::FindError(ERR_CODE_GENERAL).param, c.text) << testsupport::DescribeErrors();
    EXPECT_EQ(lwr_.GetPredictedY(), nullptr);
  }
  // N equal to the count: every calibration sample is a neighbour.
  testsupport::ClearErrors();
  Make(LWRPdt::kAlgPLS, 5, kCal);
  EXPECT_TRUE(Predict(false)) << testsupport::DescribeErrors();
}

TEST_F(LWRPdtTest, AVariableMoreThanTheModelIsRefused) {
  Make(LWRPdt::kAlgPLS);
  EXPECT_FALSE(Predict(true, kVars + 1));
  EXPECT_EQ(testsupport::FindError(ERR_CODE_GENERAL).param,
            "The # of X variables in LWR model does not match the # of X variables in the prediction target.");
}

TEST_F(LWRPdtTest, EqualDistancesComeInTheOrderOfTheCoreSort) {
  // Calibration rows 1 and 3 lie at the same distance from the target, rows
  // 2 and 4 farther: with N = 2 the neighbours are rows 1 and 3, in the
  // order that Vector::SortPlusIdx gives equal values.
  Held<Matrix> X(algtest::MakeMatrix(2, 4, {0, 5, 0, 9, /* col 2 */ 1, 5, -1, 9}));
  Held<Matrix> Y(algtest::MakeMatrix(1, 4, {1, 2, 3, 4}));
  ASSERT_TRUE(lwr_.SetCalibration(X.get(), Y.get()));
  lwr_.SetModelOptions(1, 2, LWRPdt::kAlgPLS, MCENTER);
  Held<Matrix> target(algtest::MakeMatrix(2, 1, {0, 0}));
  ASSERT_TRUE(lwr_.PredictLocal(target.get(), nullptr)) << testsupport::DescribeErrors();

  Held<Vector> distances(new Vector(4));
  const float d[4] = {1.0f, std::sqrt(50.0f), 1.0f, std::sqrt(162.0f)};
  for (ULONG r = 1; r <= 4; ++r) distances->Set(r, d[r - 1]);
  ULONG order[5] = {};
  ASSERT_TRUE(distances->SortPlusIdx(soAscending, order));
  ASSERT_NE(lwr_.GetNeighbours(), nullptr);
  EXPECT_EQ(lwr_.GetNeighbours()->Get(1), static_cast<float>(order[1]));
  EXPECT_EQ(lwr_.GetNeighbours()->Get(2), static_cast<float>(order[2]));
  EXPECT_EQ(order[1] + order[2], 4u);  // rows 1 and 3
  // Local y 1 and 3 at x (0, 1) and (0, -1): the target between them gives
  // their mean.
  EXPECT_NEAR(lwr_.GetPredictedY()->Get(1, 1), 2.0f, 1e-5);
}

TEST_F(LWRPdtTest, ALocalModelOfFewerFactorsIsReadAtItsOwnCount) {
  // Three neighbours, mean-centred, hold at most two factors: asking for
  // five reads the residual SS and SEC at the count the model has.
  Make(LWRPdt::kAlgPCR, 5, 3);
  ASSERT_TRUE(Predict(true)) << testsupport::DescribeErrors();
  for (ULONG i = 1; i <= kNew; ++i) {
    EXPECT_LT(lwr_.GetLocalResidualSS()->Get(i), 1e38f);
    EXPECT_TRUE(std::isfinite(lwr_.GetPredictedY()->Get(1, i)));
  }
}

// Many equal distances (small whole numbers, 3 variables, 300 calibration
// rows, 9 targets, one of them a calibration row): the distances equal
// Matrix::Distance's, and for several N the neighbours of each target are
// the first N rows of its column sorted by Vector::SortPlusIdx, in order
// (N large enough that no local X is constant).
TEST_F(LWRPdtTest, NeighboursAreTheFirstRowsOfTheCoreSortAmongManyTies) {
  constexpr ULONG kRows = 300, kTargets = 9, kVariables = 3;
  unsigned state = 7;
  auto small = [&state]() {
    state = state * 1103515245u + 12345u;
    return static_cast<float>((state >> 16) % 4);
  };
  Held<Matrix> X(new Matrix(kVariables, kRows)), Y(new Matrix(1, kRows)), T(new Matrix(kVariables, kTargets));
  for (ULONG r = 1; r <= kRows; ++r) {
    for (ULONG c = 1; c <= kVariables; ++c) X->Set(c, r, small());
    Y->Set(1, r, static_cast<float>(r % 7) + 0.25f * X->Get(1, r));
  }
  for (ULONG t = 1; t <= kTargets; ++t)
    for (ULONG c = 1; c <= kVariables; ++c) T->Set(c, t, t == kTargets ? X->Get(c, 5) : small() + 0.5f * (t % 2));
  Held<Matrix> reference(new Matrix());
  ASSERT_TRUE(reference->Distance(X.get(), T.get()));
  ASSERT_TRUE(lwr_.SetCalibration(X.get(), Y.get()));
  for (ULONG n : {17u, 40u, 111u, kRows}) {
    SCOPED_TRACE("N " + std::to_string(n));
    lwr_.SetModelOptions(1, n, LWRPdt::kAlgPLS, MCENTER);
    ASSERT_TRUE(lwr_.PredictLocal(T.get(), nullptr)) << testsupport::DescribeErrors();
    EXPECT_EQ(Values(lwr_.GetDistances()), Values(reference.get()));
    // Each target alone leaves its own neighbours.
    for (ULONG t = 1; t <= kTargets; ++t) {
      Held<Matrix> one(new Matrix(kVariables, 1));
      for (ULONG c = 1; c <= kVariables; ++c) one->Set(c, 1, T->Get(c, t));
      ASSERT_TRUE(lwr_.PredictLocal(one.get(), nullptr)) << testsupport::DescribeErrors();
      Held<Vector> column(new Vector(reference->GetCol(t)));  // sorted in place: a copy
      std::vector<ULONG> order(kRows + 1);
      ASSERT_TRUE(column->SortPlusIdx(soAscending, order.data()));
      ASSERT_NE(lwr_.GetNeighbours(), nullptr);
      for (ULONG r = 1; r <= n; ++r) ASSERT_EQ(lwr_.GetNeighbours()->Get(r), static_cast<float>(order[r])) << t << ", " << r;
    }
  }
}

}  // namespace

// N scaled neighbours hold at most min(N - 1, variables) factors when
// centred (min(N, variables) otherwise): a model asking for more predicts
// as one asking for that many, rather than fitting a factor of rounding
// noise (a leverage of 1e8 and a shifted prediction) or failing the local
// PLS on its condition test.
TEST_F(LWRPdtTest, FactorsBeyondWhatTheNeighboursHoldAreNotFitted) {
  struct Case {
    ULONG algorithm, factors, neighbours;
    SCALING scaling;
    ULONG held;  // factors N neighbours support
  };
  for (const Case& c : {Case{LWRPdt::kAlgPCR, 30, 20, MCENTER, 19}, Case{LWRPdt::kAlgPCR, 5, 3, MCENTER, 2},
                        Case{LWRPdt::kAlgPLS, 5, 3, MCENTER, 2}, Case{LWRPdt::kAlgPLS, 25, 20, MCENTER, 19},
                        Case{LWRPdt::kAlgPCR, 21, 20, NOSCALE, 20}}) {
    SCOPED_TRACE("algorithm " + std::to_string(c.algorithm) + " F " + std::to_string(c.factors) + " N " +
                 std::to_string(c.neighbours));
    testsupport::ClearErrors();
    Make(c.algorithm, c.held, c.neighbours);
    lwr_.SetModelOptions(c.held, c.neighbours, c.algorithm, c.scaling);
    ASSERT_TRUE(Predict(true)) << testsupport::DescribeErrors();
    const std::vector<float> y = Values(lwr_.GetPredictedY()), diagnostics = Values(lwr_.GetOutlierDiagnostics());
    lwr_.SetModelOptions(c.factors, c.neighbours, c.algorithm, c.scaling);
    ASSERT_TRUE(Predict(true)) << testsupport::DescribeErrors();
    EXPECT_EQ(Values(lwr_.GetPredictedY()), y);
    EXPECT_EQ(Values(lwr_.GetOutlierDiagnostics()), diagnostics);
    // The error analysis names the model's own factor count.
    EXPECT_EQ(lwr_.GetErrorAnalysis()->Get(1, 6), static_cast<float>(c.factors));
  }
}

// A model whose calibration data hold a value that is not a number or the
// missing-value marker is refused by name before any distance is ranked
// (a row of unknown distance has no place in the order of the neighbours).
TEST_F(LWRPdtTest, CalibrationDataWithMissingValuesAreRefused) {
  struct Case {
    bool inY;
    ULONG row;
    float value;
    const char* what;
  };
  for (const Case& c : {Case{false, 7, std::nanf(""), "The LWR model's calibration X"},
                        Case{false, 31, 1e38f, "The LWR model's calibration X"},
                        Case{true, 12, std::nanf(""), "The LWR model's calibration Y"},
                        Case{true, 50, 1e38f, "The LWR model's calibration Y"}}) {
    SCOPED_TRACE(c.what + std::string(" row ") + std::to_string(c.row));
    testsupport::ClearErrors();
    Held<Matrix> X(lwrtest::CalibrationX());
    Held<Matrix> Y(lwrtest::CalibrationY());
    if (c.inY)
      Y->Set(1, c.row, c.value);
    else
      X->Set(100, c.row, c.value);
    ASSERT_TRUE(lwr_.SetCalibration(X.get(), Y.get()));
    lwr_.SetModelOptions(5, 20, LWRPdt::kAlgPLS, MCENTER);
    EXPECT_FALSE(lwr_.CheckCalibration("LWR test"));
    EXPECT_EQ(testsupport::FindError(ALGERR_HAS_MISSING_VALUES).param, c.what) << testsupport::DescribeErrors();
    testsupport::ClearErrors();
    EXPECT_FALSE(Predict(true));
    EXPECT_EQ(testsupport::FindError(ALGERR_HAS_MISSING_VALUES).param, c.what) << testsupport::DescribeErrors();
    EXPECT_EQ(lwr_.GetPredictedY(), nullptr);
  }
}
