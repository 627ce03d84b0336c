// FactorPrediction: the scores and predicted Y of a prediction from one
// product over X equal, to the last bit, Matrix::Mul of X and V and the
// calibration's own predicted Y, for one sample, a few (sample by sample)
// and many (the streamed product); the predicted Y kept serves only the
// count and target it was made for; without a bound model nothing takes the
// direct road.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "algorithms/regression/factor/Calibration.h"
#include "algorithms/regression/factor/FactorPrediction.h"
#include "algorithms/regression/pls/PLSCALSET.h"
#include "core/Matrix.h"
#include "tests/support/FoundationTestSupport.h"

using numerics::Held;

namespace {

constexpr ULONG kVars = 37, kCal = 40, kFactors = 6;

// Deterministic, non-constant columns.
Matrix* MakeX(ULONG cols, ULONG rows, double phase) {
  Matrix* X = new Matrix(cols, rows);
  for (ULONG c = 1; c <= cols; ++c)
    for (ULONG r = 1; r <= rows; ++r)
      X->Set(c, r, static_cast<float>(std::sin(0.7 * c * r + c + phase) + 0.1 * r + 0.05 * c * c));
  return X;
}

class FactorPredictionTest : public testsupport::ErrorScopeTest {
 protected:
  void SetUp() override {
    ErrorScopeTest::SetUp();
    Held<Matrix> X(MakeX(kVars, kCal, 0.0));
    Held<Matrix> Y(new Matrix(1, kCal));
    for (ULONG r = 1; r <= kCal; ++r) Y->Set(1, r, static_cast<float>(3.0 + std::cos(1.3 * r) + 0.2 * r));
    set_.SetX(X.get());
    set_.SetY(Y.get());
    set_.SetOptions(AUTOSCALE, kFactors, NOVAL, 0, 0.95f);
    ASSERT_TRUE(set_.RunAll());
    c_ = set_.GetChild(1);
    ASSERT_NE(c_, nullptr);
  }
  PLSCALSET set_;
  Calibration* c_ = nullptr;
};

TEST_F(FactorPredictionTest, ScoresAndPredictedYEqualTheCalibrationsProducts) {
  FactorPrediction prediction;
  for (ULONG samples : {1u, 3u, 7u, 8u, 9u, 33u}) {
    SCOPED_TRACE(samples);
    for (ULONG k : {1u, kFactors}) {
      c_->SetBestFactors(k);
      Held<Matrix> X(MakeX(kVars, samples, 0.3 * samples));
      c_->ShareTarget(X.get(), nullptr, nullptr);
      prediction.ForgetPredictions();
      ASSERT_TRUE(prediction.Project(1, c_, X.get()));
      Held<Matrix> product(new Matrix());
      ASSERT_TRUE(product->Mul(X.get(), c_->GetV()));
      ASSERT_NE(c_->GetProjectedScores(), nullptr);
      ASSERT_EQ(c_->GetProjectedScores()->GetCols(), kFactors);
      ASSERT_EQ(c_->GetProjectedScores()->GetRows(), samples);
      EXPECT_EQ(0, std::memcmp(c_->GetProjectedScores()->ColPtr(1), product->ColPtr(1),
                               sizeof(float) * samples * kFactors));
      Held<Matrix> kept(prediction.PredictedY(1, c_));
      Held<Matrix> own(c_->GenPredictedY());
      ASSERT_TRUE(kept && own);
      ASSERT_EQ(kept->GetRows(), samples);
      EXPECT_EQ(0, std::memcmp(kept->ColPtr(1), own->ColPtr(1), sizeof(float) * samples));
    }
  }
}

TEST_F(FactorPredictionTest, KeptPredictionServesOnlyItsCountAndTarget) {
  FactorPrediction prediction;
  c_->SetBestFactors(3);
  Held<Matrix> X(MakeX(kVars, 12, 1.0));
  c_->ShareTarget(X.get(), nullptr, nullptr);
  ASSERT_TRUE(prediction.Project(1, c_, X.get()));
  EXPECT_TRUE(Held<Matrix>(prediction.PredictedY(1, c_)));
  EXPECT_FALSE(Held<Matrix>(prediction.PredictedY(2, c_)));
  c_->SetBestFactors(4);
  EXPECT_FALSE(Held<Matrix>(prediction.PredictedY(1, c_)));
  c_->SetBestFactors(3);
  Held<Matrix> other(MakeX(kVars, 12, 2.0));
  c_->ShareTarget(other.get(), nullptr, nullptr);
  EXPECT_FALSE(Held<Matrix>(prediction.PredictedY(1, c_)));
  c_->ShareTarget(X.get(), nullptr, nullptr);
  prediction.ForgetPredictions();
  EXPECT_FALSE(Held<Matrix>(prediction.PredictedY(1, c_)));
  // X of another width than V's is refused.
  Held<Matrix> narrow(MakeX(kVars - 1, 12, 0.0));
  EXPECT_FALSE(prediction.Project(1, c_, narrow.get()));
}

TEST_F(FactorPredictionTest, NothingTakesTheDirectRoadWithoutAModel) {
  FactorPrediction prediction;
  EXPECT_FALSE(prediction.Direct());
  const std::vector<float> x(kVars * 2, 1.0f);
  EXPECT_EQ(prediction.FillScaledX(x.data(), kVars, 2), nullptr);
  prediction.Bind(nullptr, false);
  EXPECT_FALSE(prediction.Direct());
  EXPECT_EQ(prediction.Offsets(), nullptr);
}

}  // namespace
