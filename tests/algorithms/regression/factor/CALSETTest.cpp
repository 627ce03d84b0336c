// CALSET: the option checks of a calibration run (CanRun and its parts)
// with their errors, the total sum of squares, the scaling and per-Y
// orthogonal signal correction of PrepareRun, the unscaled copies a
// validation works on, and the per-Y accessors.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/regression/factor/CALSET.h"
#include "algorithms/regression/factor/Calibration.h"
#include "algorithms/regression/factor/DOSC.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/Scaling.h"
#include "core/Vector.h"
#include "tests/support/FoundationTestSupport.h"

using numerics::Held;
using testsupport::ErrorScopeTest;

namespace {

class PlainCalibration : public Calibration {
 public:
  bool Run() override { return true; }
};

// A set whose children are plain calibrations; counts its CreateChildren.
class TestSet : public CALSET {
 public:
  bool CreateChildren() override {
    ++created;
    if (HasChildren()) return true;
    for (ULONG j = 1; j <= static_cast<ULONG>(GetNumY()); ++j) m_children[j] = new PlainCalibration();
    return true;
  }
  using CALSET::HasChildren;
  int created = 0;
};

// Deterministic data: X (cols x rows) with distinct, non-constant columns;
// Y with `ys` columns.
Matrix* MakeX(ULONG cols, ULONG rows) {
  Matrix* X = new Matrix(cols, rows);
  for (ULONG c = 1; c <= cols; ++c)
    for (ULONG r = 1; r <= rows; ++r)
      X->Set(c, r, static_cast<float>(std::sin(0.7 * c * r + c) + 0.1 * r + 0.05 * c * c));
  return X;
}

Matrix* MakeY(ULONG ys, ULONG rows) {
  Matrix* Y = new Matrix(ys, rows);
  for (ULONG c = 1; c <= ys; ++c)
    for (ULONG r = 1; r <= rows; ++r) Y->Set(c, r, static_cast<float>(c * 10.0 + std::cos(1.3 * r * c) + 0.2 * r));
  return Y;
}

class CALSETTest : public ErrorScopeTest {
 protected:
  // A set over cols x rows data with `ys` responses.
  std::unique_ptr<TestSet> Make(ULONG cols, ULONG rows, ULONG ys, SCALING scaling, LONG factors, ULONG method,
                                LONG leaveOut) {
    auto set = std::make_unique<TestSet>();
    Held<Matrix> X(MakeX(cols, rows)), Y(MakeY(ys, rows));
    set->SetX(X.get());
    set->SetY(Y.get());
    set->SetOptions(scaling, factors, method, leaveOut, 0.95f);
    return set;
  }

  // Runs the check and expects the newest error to be (code, source) with
  // these integer parameters.
  void ExpectFailure(bool ok, ULONG code, const char* source, std::vector<long long> ints = {}) {
    EXPECT_FALSE(ok);
    ASSERT_NO_FATAL_FAILURE(testsupport::ExpectNewestError(code, 2, source));
    const testsupport::ErrorSeen seen = testsupport::FindError(code);
    ASSERT_EQ(seen.words.size(), ints.size()) << seen.types;
    for (size_t i = 0; i < ints.size(); ++i)
      EXPECT_EQ(static_cast<long long>(static_cast<int>(seen.words[i])), ints[i]);
    testsupport::ClearErrors();
  }
};

TEST_F(CALSETTest, LeaveOutMustBeAtMostHalfTheSamples) {
  // 10 samples: leave-out 5 is allowed (10 / 2 = 5), 6 is not.
  for (ULONG method : {ULONG{CROSS}, ULONG{STEP}}) {
    auto ok = Make(4, 10, 1, MCENTER, 2, method, 5);
    EXPECT_TRUE(ok->IsValidationOK());
    EXPECT_TRUE(ok->CanRun());
    EXPECT_FALSE(testsupport::HasAnyError()) << testsupport::DescribeErrors();
    auto six = Make(4, 10, 1, MCENTER, 2, method, 6);
    ExpectFailure(six->IsValidationOK(), ALGERR_LEAVEOUT_RANGE, "CALSET::IsValidationOK");
    ExpectFailure(six->CanRun(), ALGERR_LEAVEOUT_RANGE, "CALSET::IsValidationOK");
    auto zero = Make(4, 10, 1, MCENTER, 2, method, 0);
    ExpectFailure(zero->IsValidationOK(), ALGERR_LEAVEOUT_RANGE, "CALSET::IsValidationOK");
  }
}

TEST_F(CALSETTest, FactorsAgainstTheTrainingSegments) {
  // 10 samples, 20 variables, AUTOSCALE, CROSS 2: d = min(8, 20) - 1 = 7.
  auto seven = Make(20, 10, 1, AUTOSCALE, 7, CROSS, 2);
  EXPECT_TRUE(seven->IsValidationOK());
  EXPECT_TRUE(seven->CanRun());
  auto eight = Make(20, 10, 1, AUTOSCALE, 8, CROSS, 2);
  ExpectFailure(eight->IsValidationOK(), ALGERR_VALIDATION_FACTORS, "CALSET::IsValidationOK", {7});
  // CanRun finds the same limit first in its own factor check.
  ExpectFailure(eight->CanRun(), ALGERR_FACTOR_RANGE, "CALSET::CanRun", {8, 7});
  // NOSCALE loses no component: d = 8.
  auto noscale = Make(20, 10, 1, NOSCALE, 8, CROSS, 2);
  EXPECT_TRUE(noscale->IsValidationOK());
}

TEST_F(CALSETTest, FactorCountRange) {
  // A refusal names the count asked for and the most the data allow.
  struct Case {
    ULONG cols, rows;
    SCALING scaling;
    LONG factors;
    ULONG method;
    LONG leaveOut;
    bool ok;
    LONG most;
  } cases[] = {
      {6, 10, MCENTER, 0, NOVAL, 0, false, 6},  // below 1
      {6, 10, MCENTER, 6, NOVAL, 0, true, 6},   // min(10, 6) - 0 (10 > 6: no reduction)
      {6, 10, MCENTER, 7, NOVAL, 0, false, 6},   {12, 10, MCENTER, 9, NOVAL, 0, true, 9},  // min(10, 12) - 1
      {12, 10, MCENTER, 10, NOVAL, 0, false, 9}, {12, 10, NOSCALE, 10, NOVAL, 0, true, 10},
      {12, 10, MCENTER, -1, NOVAL, 0, false, 9},
  };
  for (const Case& c : cases) {
    auto set = Make(c.cols, c.rows, 1, c.scaling, c.factors, c.method, c.leaveOut);
    if (c.ok && c.method == NOVAL) {
      EXPECT_TRUE(set->CanRun()) << c.cols << "x" << c.rows << " f" << c.factors << testsupport::DescribeErrors();
    } else if (!c.ok) {
      ExpectFailure(set->CanRun(), ALGERR_FACTOR_RANGE, "CALSET::CanRun", {c.factors, c.most});
    }
  }
  // STEP 3 of 10 rows: 7 training rows, 6 factors at most.
  auto step = Make(12, 10, 1, MCENTER, 7, STEP, 3);
  ExpectFailure(step->CanRun(), ALGERR_FACTOR_RANGE, "CALSET::CanRun", {7, 6});
  auto step6 = Make(12, 10, 1, MCENTER, 6, STEP, 3);
  EXPECT_TRUE(step6->CanRun()) << testsupport::DescribeErrors();
}

TEST_F(CALSETTest, ConstantResponseColumn) {
  for (SCALING scaling : {AUTOSCALE, MCENTER, NOSCALE}) {
    auto set = Make(5, 8, 3, scaling, 2, NOVAL, 0);
    Held<Matrix> Y(MakeY(3, 8));
    Y->FillCol(2, 4.5f);
    set->SetY(Y.get());
    if (scaling == NOSCALE) {
      EXPECT_TRUE(set->CheckYColumnInvariance());
      EXPECT_TRUE(set->CanRun()) << testsupport::DescribeErrors();
    } else {
      ExpectFailure(set->CanRun(), ALGERR_Y_COLUMN_CONSTANT, "CALSET::CheckYColumnInvariance", {2, 3});
    }
  }
}

TEST_F(CALSETTest, OSCNeedsFiveSamplesAndFourVariables) {
  // 4 samples fail before any validation check (leave-out 3 would fail too).
  auto four = Make(6, 4, 1, NOSCALE, 1, CROSS, 3);
  four->SetOSCOptions(1, 1e-3f);
  ExpectFailure(four->CanRun(), ALGERR_TOO_FEW_ROWS, "CALSET::CanRun", {5});
  auto narrow = Make(3, 6, 1, NOSCALE, 1, NOVAL, 0);
  narrow->SetOSCOptions(2, 1e-3f);
  ExpectFailure(narrow->CanRun(), ALGERR_TOO_FEW_COLUMNS, "CALSET::CanRun", {4});
  narrow->SetOSCOptions(0, 1e-3f);
  EXPECT_TRUE(narrow->CanRun());
}

TEST_F(CALSETTest, ValidationMethodOutOfRange) {
  auto set = Make(5, 10, 1, MCENTER, 2, 4, 1);
  EXPECT_FALSE(set->CanRun());
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectNewestError(ALGERR_INVALID_OPTION, 2, "CALSET::CanRun"));
  EXPECT_EQ(testsupport::FindError(ALGERR_INVALID_OPTION).param, "Validation Method");
}

TEST_F(CALSETTest, DataChecksComeFirst) {
  auto noX = Make(5, 10, 1, MCENTER, 2, NOVAL, 0);
  noX->SetX(nullptr);
  EXPECT_FALSE(noX->CanRun());
  EXPECT_EQ(testsupport::LastErrorCode(), ALGERR_NO_X_DATA);
  testsupport::ClearErrors();
  auto noY = Make(5, 10, 1, MCENTER, 2, NOVAL, 0);
  noY->SetY(nullptr);
  EXPECT_EQ(noY->GetNumY(), 0);
  EXPECT_EQ(noY->GetYMax(), nullptr);
  EXPECT_FALSE(noY->CanRun());
  EXPECT_EQ(testsupport::LastErrorCode(), ALGERR_NO_Y_DATA);
  testsupport::ClearErrors();
  // A constant X column under autoscaling.
  auto constant = Make(5, 10, 1, AUTOSCALE, 2, NOVAL, 0);
  Held<Matrix> X(MakeX(5, 10));
  X->FillCol(3, 1.0f);
  constant->SetX(X.get());
  EXPECT_FALSE(constant->CanRun());
  EXPECT_EQ(testsupport::LastErrorCode(), kErrConstantColumns);
  testsupport::ClearErrors();
  // Method 0 needs nothing more; no X gives false without a message.
  auto none = Make(5, 10, 1, MCENTER, 2, NOVAL, 0);
  EXPECT_TRUE(none->IsValidationOK());
  auto cross = Make(5, 10, 1, MCENTER, 2, CROSS, 2);
  cross->SetX(nullptr);
  EXPECT_FALSE(cross->IsValidationOK());
  EXPECT_FALSE(testsupport::HasAnyError());
}

TEST_F(CALSETTest, ClassValidation) {
  // 12 samples in classes of 3, 4 and 5 (values 7, 2, 5): the largest has 5,
  // so d = min(12 - 5, 10) - 1 = 6 under MCENTER.
  const float values[12] = {7, 2, 7, 5, 2, 5, 5, 7, 2, 5, 2, 5};
  Held<Matrix> classes(new Matrix(1, 12));
  for (ULONG i = 1; i <= 12; ++i) classes->Set(1, i, values[i - 1]);
  auto six = Make(10, 12, 1, MCENTER, 6, CLASSVAR, 0);
  six->SetClassVector(classes.get());
  EXPECT_TRUE(six->IsValidationOK());
  EXPECT_TRUE(six->CanRun()) << testsupport::DescribeErrors();
  auto seven = Make(10, 12, 1, MCENTER, 7, CLASSVAR, 0);
  seven->SetClassVector(classes.get());
  ExpectFailure(seven->CanRun(), ALGERR_CLASS_FACTORS, "CALSET::IsValidationOK", {6});
  // The class vector's own checks.
  auto missing = Make(10, 12, 1, MCENTER, 2, CLASSVAR, 0);
  EXPECT_FALSE(missing->IsValidationOK());
  EXPECT_EQ(testsupport::LastErrorCode(), ALGERR_NO_LEAVEOUT_VECTOR);
  testsupport::ClearErrors();
  Held<Matrix> same(new Matrix(1, 12));
  same->Set(3.0f);
  missing->SetClassVector(same.get());
  EXPECT_FALSE(missing->IsValidationOK());
  EXPECT_EQ(testsupport::LastErrorCode(), ALGERR_LEAVEOUT_CONSTANT);
}

TEST_F(CALSETTest, TotalSumOfSquares) {
  Held<Matrix> M(MakeX(3, 5));
  double ss = 0.0;
  for (ULONG c = 1; c <= 3; ++c)
    for (ULONG r = 1; r <= 5; ++r) ss += static_cast<double>(M->Get(c, r)) * M->Get(c, r);
  auto set = Make(3, 5, 1, AUTOSCALE, 1, NOVAL, 0);
  EXPECT_EQ(set->ComputeTotalSS(M.get()), 12.0);  // (5 - 1) x 3
  for (SCALING s : {NOSCALE, MCENTER, RANGESCALE, VNORMALIZE, PARETO}) {
    set->SetOptions(s, 1, NOVAL, 0, 0.95f);
    EXPECT_NEAR(set->ComputeTotalSS(M.get()), ss, 1e-9 * ss) << s;
  }
}

// The set's own X, once PrepareRun has scaled it, gives the sum of squares
// taken in the scaling pass: that of its scaled elements; a new X forgets it.
TEST_F(CALSETTest, TotalSumOfSquaresOfTheScaledSetX) {
  for (SCALING s : {NOSCALE, MCENTER, RANGESCALE, VNORMALIZE, PARETO}) {
    SCOPED_TRACE(s);
    auto set = Make(11, 13, 1, s, 1, NOVAL, 0);
    ASSERT_TRUE(set->PrepareRun());
    Matrix* X = set->GetX();
    double ss = 0.0;
    for (ULONG c = 1; c <= X->GetCols(); ++c)
      for (ULONG r = 1; r <= X->GetRows(); ++r) ss += static_cast<double>(X->Get(c, r)) * X->Get(c, r);
    EXPECT_NEAR(set->ComputeTotalSS(X), ss, 1e-12 * ss);
    Held<Matrix> other(MakeX(11, 13));
    set->SetX(other.get());  // unscaled: measured afresh
    double ss2 = 0.0;
    for (ULONG c = 1; c <= 11; ++c)
      for (ULONG r = 1; r <= 13; ++r) ss2 += static_cast<double>(other->Get(c, r)) * other->Get(c, r);
    EXPECT_NEAR(set->ComputeTotalSS(other.get()), ss2, 1e-12 * ss2);
  }
}

TEST_F(CALSETTest, SetYKeepsTheRangeOfEveryResponse) {
  auto set = Make(4, 6, 2, MCENTER, 1, NOVAL, 0);
  Held<Matrix> Y(MakeY(2, 6));
  ASSERT_EQ(set->GetNumY(), 2);
  for (ULONG j = 1; j <= 2; ++j) {
    EXPECT_EQ(set->GetYMax()->Get(j), Y->GetCol(j)->Max());
    EXPECT_EQ(set->GetYMin()->Get(j), Y->GetCol(j)->Min());
  }
  ULONG rows = 0, cols = 0;
  set->GetDimensions(rows, cols);
  EXPECT_EQ(rows, 6u);
  EXPECT_EQ(cols, 4u);
  TestSet empty;
  empty.GetDimensions(rows, cols);
  EXPECT_EQ(rows, 0u);
  EXPECT_EQ(cols, 0u);
}

TEST_F(CALSETTest, PrepareRunScalesAndKeepsUnscaledCopiesApart) {
  auto set = Make(6, 9, 2, AUTOSCALE, 2, CROSS, 3);
  Held<Matrix> X(MakeX(6, 9)), Y(MakeY(2, 9));
  ASSERT_TRUE(set->CanRun());
  ASSERT_TRUE(set->PrepareRun());
  EXPECT_EQ(set->created, 1);
  ASSERT_TRUE(set->HasChildren());
  // X and Y are scaled in place: centred columns of unit deviation.
  for (ULONG c = 1; c <= 6; ++c) {
    EXPECT_NEAR(set->GetX()->GetCol(c)->Mean(), 0.0, 1e-6);
    EXPECT_NEAR(set->GetX()->GetCol(c)->StdDev(), 1.0, 1e-5);
    EXPECT_NEAR(set->GetXOffset()->Get(c), X->GetCol(c)->Mean(), 1e-6);
  }
  for (ULONG j = 1; j <= 2; ++j) EXPECT_NEAR(set->GetY()->GetCol(j)->Mean(), 0.0, 1e-5);
  // The unscaled copies give the data back and leave the set's X and Y scaled.
  Held<Matrix> ux(set->GenUnscaledX(1)), uy(set->GenUnscaledY());
  ASSERT_TRUE(ux);
  ASSERT_TRUE(uy);
  EXPECT_NE(ux.get(), set->GetX());
  for (ULONG c = 1; c <= 6; ++c)
    for (ULONG r = 1; r <= 9; ++r) EXPECT_NEAR(ux->Get(c, r), X->Get(c, r), 1e-5);
  for (ULONG j = 1; j <= 2; ++j)
    for (ULONG r = 1; r <= 9; ++r) EXPECT_NEAR(uy->Get(j, r), Y->Get(j, r), 1e-4);
  EXPECT_NEAR(set->GetX()->GetCol(1)->Mean(), 0.0, 1e-6);
  // The best factors of every child.
  set->GetChild(1)->SetBestFactors(2);
  set->GetChild(2)->SetBestFactors(1);
  Held<Vector> best(set->GenBestIForAllY());
  ASSERT_TRUE(best);
  ASSERT_EQ(best->Size(), 2u);
  EXPECT_EQ(best->Get(1), 2.0f);
  EXPECT_EQ(best->Get(2), 1.0f);
  EXPECT_EQ(set->GetChild(0), nullptr);
  EXPECT_EQ(set->GetChild(3), nullptr);
}

TEST_F(CALSETTest, PrepareRunAppliesGivenScalingVectors) {
  auto set = Make(3, 5, 1, MCENTER, 1, NOVAL, 0);
  Held<Vector> xo(new Vector(3)), xs(new Vector(3)), yo(new Vector(1)), ys(new Vector(1));
  xo->Set(1.0f, 1, 3);
  xs->Set(1.0f, 1, 3);
  yo->Set(1, 10.0f);
  ys->Set(1, 1.0f);
  set->SetXScaling(xo.get(), xs.get());
  set->SetYScaling(yo.get(), ys.get());
  Held<Matrix> X(MakeX(3, 5)), Y(MakeY(1, 5));
  ASSERT_TRUE(set->PrepareRun());
  EXPECT_EQ(set->GetXOffset(), xo.get());
  EXPECT_NEAR(set->GetX()->Get(2, 3), X->Get(2, 3) - 1.0f, 1e-6);
  EXPECT_NEAR(set->GetY()->Get(1, 4), Y->Get(1, 4) - 10.0f, 1e-5);
}

TEST_F(CALSETTest, ScalingFailureDropsTheVectors) {
  auto set = Make(4, 6, 1, AUTOSCALE, 1, NOVAL, 0);
  Held<Matrix> X(MakeX(4, 6));
  X->FillCol(2, 3.0f);
  set->SetX(X.get());
  EXPECT_FALSE(set->PrepareRun());
  EXPECT_EQ(set->GetXOffset(), nullptr);
  EXPECT_EQ(set->GetXScale(), nullptr);
  EXPECT_EQ(set->created, 0);
}

TEST_F(CALSETTest, OrthogonalSignalCorrectionPerResponse) {
  auto set = Make(8, 12, 2, MCENTER, 2, NOVAL, 0);
  set->SetOSCOptions(1, -1e-3f);
  Held<Matrix> X(MakeX(8, 12)), Y(MakeY(2, 12));
  ASSERT_TRUE(set->CanRun());
  ASSERT_TRUE(set->PrepareRun()) << testsupport::DescribeErrors();
  // Each response has its own correction, equal to a DOSC run on the scaled
  // X and that response.
  for (ULONG j = 1; j <= 2; ++j) {
    DOSC dosc(1, 1e-3f);
    Held<Matrix> expected(dosc.Run(set->GetX(), set->GetY()->GetCol(j)));
    ASSERT_TRUE(expected);
    Matrix* corrected = set->GetCorrectedX(j);
    ASSERT_NE(corrected, nullptr);
    EXPECT_EQ(set->GetXForY(j), corrected);
    for (ULONG c = 1; c <= 8; ++c)
      for (ULONG r = 1; r <= 12; ++r) EXPECT_FLOAT_EQ(corrected->Get(c, r), expected->Get(c, r));
    ASSERT_NE(set->GetOSCWeights(j), nullptr);
    ASSERT_NE(set->GetOSCLoadings(j), nullptr);
    ASSERT_NE(set->GetOSCScores(j), nullptr);
    EXPECT_EQ(set->GetOSCWeights(j)->GetCols(), 1u);
    EXPECT_EQ(set->GetOSCWeights(j)->GetRows(), 8u);
    EXPECT_EQ(set->GetOSCScores(j)->GetRows(), 12u);
  }
  EXPECT_NE(set->GetCorrectedX(1)->Get(1, 1), set->GetCorrectedX(2)->Get(1, 1));
  // Out-of-range responses give null.
  EXPECT_EQ(set->GetCorrectedX(0), nullptr);
  EXPECT_EQ(set->GetCorrectedX(3), nullptr);
  EXPECT_EQ(set->GetOSCWeights(3), nullptr);
  // The validation copy of response 2 is its corrected X unscaled.
  Held<Matrix> ux(set->GenUnscaledX(2));
  ASSERT_TRUE(ux);
  EXPECT_NEAR(ux->Get(3, 4), set->GetCorrectedX(2)->Get(3, 4) + set->GetXOffset()->Get(3), 1e-5);

  // ApplyOSC with the stored weights and loadings reproduces the correction
  // of the calibration X: X - (X W) P'.
  TestSet restored;
  restored.SetX(set->GetX());
  restored.SetNumY(2);
  restored.SetOSCOptions(1, 1e-3f);
  ASSERT_TRUE(restored.ApplyOSC(2, set->GetOSCWeights(2), set->GetOSCLoadings(2)));
  for (ULONG c = 1; c <= 8; ++c)
    for (ULONG r = 1; r <= 12; ++r)
      EXPECT_NEAR(restored.GetCorrectedX(2)->Get(c, r), set->GetCorrectedX(2)->Get(c, r), 1e-5);
  EXPECT_EQ(restored.GetOSCWeights(2), set->GetOSCWeights(2));
  EXPECT_EQ(restored.GetCorrectedX(1), nullptr);
  EXPECT_EQ(restored.GetXForY(1), restored.GetX());
  EXPECT_FALSE(restored.ApplyOSC(0, set->GetOSCWeights(2), set->GetOSCLoadings(2)));
  EXPECT_FALSE(restored.ApplyOSC(3, set->GetOSCWeights(2), set->GetOSCLoadings(2)));
  EXPECT_FALSE(restored.ApplyOSC(1, nullptr, set->GetOSCLoadings(2)));
}

TEST_F(CALSETTest, ChildrenAreMadeOnce) {
  auto set = Make(4, 6, 3, MCENTER, 1, NOVAL, 0);
  ASSERT_TRUE(set->CreateChildren());
  Calibration* first = set->GetChild(2);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(set->PrepareRun());
  EXPECT_EQ(set->GetChild(2), first);
  EXPECT_EQ(set->created, 2);
}

}  // namespace
