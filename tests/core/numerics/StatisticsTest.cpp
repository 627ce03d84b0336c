// Tests of the model statistics: Mahalanobis distances, modelling power,
// regression, prediction errors and factor-count selection.
#include <gtest/gtest.h>

#include <cmath>

#include "NumericsTestUtil.h"
#include "core/Statistics.h"
#include "core/Vector.h"

namespace {
using namespace numtest;

#include "fixtures/factor_selection.inc"

// A vector of the first `count` values of `values`.
VectorRef VectorOf(const double* values, int count) {
  // Fixture numbers are doubles and narrow to float here. Vector elements count from 1, hence the
  // i + 1, and Own takes over the new object, so callers never delete it.
  Vector* v = new Vector(static_cast<ULONG>(count));
  for (int i = 0; i < count; ++i) v->Set(static_cast<ULONG>(i + 1), static_cast<float>(values[i]));
  return Own(v);
}

class StatisticsTest : public ErrorScopeTest {};

// Squared Mahalanobis distance of (x, y) from (mx, my) under the 2 x 2
// covariance [[a, b], [b, c]], computed with the closed-form inverse.
double Mahalanobis2(double x, double y, double mx, double my, double a, double b, double c) {
  // The covariance must be invertible: if one column is a linear function of the other, det is 0
  // and the division has no usable result.
  const double det = a * c - b * b, dx = x - mx, dy = y - my;
  return (c * dx * dx - 2 * b * dx * dy + a * dy * dy) / det;
}

// Gives the means and sample covariance of the first two columns of m as reference values worked
// out apart from the library. Get takes the column first, then the row, both from 1. At least two
// rows are needed, because the sums are divided by n - 1.
void Moments(Matrix* m, double& mx, double& my, double& a, double& b, double& c) {
  const ULONG n = m->GetRows();
  mx = my = 0;
  for (ULONG r = 1; r <= n; ++r) {
    mx += m->Get(1, r);
    my += m->Get(2, r);
  }
  mx /= n;
  my /= n;
  // The means must be final before this second pass, since each deviation is taken from them.
  a = b = c = 0;
  for (ULONG r = 1; r <= n; ++r) {
    const double dx = m->Get(1, r) - mx, dy = m->Get(2, r) - my;
    a += dx * dx;
    b += dx * dy;
    c += dy * dy;
  }
  a /= n - 1;
  b /= n - 1;
  c /= n - 1;
}

TEST_F(StatisticsTest, MahalanobisDistances) {
  // Values are listed row by row. The means are 3 and 4, and the covariance terms are a = 10 / 4 =
  // 2.5, b = 9.5 / 4 = 2.375 and c = 11.5 / 4 = 2.875.
  MatrixRef x = Make(5, 2, {1, 2, 2, 3.5f, 3, 3, 4, 6, 5, 5.5f});
  double mx, my, a, b, c;
  Moments(x.get(), mx, my, a, b, c);
  VectorRef d = MakeVector({9, 9, 9, 9, 9});  // previous contents must not leak in
  ASSERT_TRUE(Mdist1(x.get(), d.get()));
  ASSERT_EQ(d->Size(), 5u);
  for (ULONG r = 1; r <= 5; ++r)
    EXPECT_NEAR(d->Get(r), Mahalanobis2(x->Get(1, r), x->Get(2, r), mx, my, a, b, c), 1e-4) << r;
  EXPECT_EQ(x->Get(2, 4), 6.0f);  // X unchanged

  // The rows of y are measured against the moments of x, not their own. The second row, (3, 4), is
  // exactly the mean of x, so its distance is 0; the first gives 8.875 / 1.546875, about 5.74.
  MatrixRef y = Make(2, 2, {0, 0, 3, 4});
  VectorRef d2 = MakeVector({1, 1});
  ASSERT_TRUE(Mdist2(x.get(), y.get(), d2.get()));
  for (ULONG r = 1; r <= 2; ++r)
    EXPECT_NEAR(d2->Get(r), Mahalanobis2(y->Get(1, r), y->Get(2, r), mx, my, a, b, c), 1e-4);

  // Mdist3 is handed the mean and covariance instead of deriving them from x. Its result is a new
  // one-column matrix with a row per row of y, which Own takes over.
  VectorRef means = MakeVector({static_cast<float>(mx), static_cast<float>(my)});
  MatrixRef cov = Make(2, 2, {static_cast<float>(a), static_cast<float>(b), static_cast<float>(b),
                              static_cast<float>(c)});
  MatrixRef d3 = Own(Mdist3(means.get(), y.get(), cov.get()));
  ASSERT_TRUE(d3);
  EXPECT_EQ(d3->GetCols(), 1u);
  EXPECT_NEAR(d3->Get(1, 2), d2->Get(2), 1e-4);
  // One row leaves n - 1 = 0, so no covariance exists and the call must report failure.
  MatrixRef single = Make(1, 2, {1, 2});
  EXPECT_FALSE(Mdist1(single.get(), d.get()));
}

TEST_F(StatisticsTest, ModellingPower) {
  MatrixRef x = Make(4, 2, {1, 10, 2, 10, 3, 10, 4, 10});
  MatrixRef e = Make(4, 2, {0.5f, 1, -0.5f, 1, 0.5f, 1, -0.5f, 1});
  // The output starts without dimensions; ModPower sizes it to one row per variable, with power,
  // residual variance and total variance as columns 1 to 3.
  MatrixRef out = Own(new Matrix());
  ASSERT_TRUE(ModPower(x.get(), e.get(), 1, 1, out.get()));
  EXPECT_EQ(out->GetCols(), 3u);
  EXPECT_EQ(out->GetRows(), 2u);
  // Column 1: residual variance 1 / (4 - 1 - 1) = 0.5, total variance 5 / 3.
  EXPECT_FLOAT_EQ(out->Get(2, 1), 0.5f);
  EXPECT_FLOAT_EQ(out->Get(3, 1), 5.0f / 3.0f);
  // Power is 1 - sqrt(residual / total), here 1 - sqrt(0.3), about 0.452.
  EXPECT_NEAR(out->Get(1, 1), 1.0 - std::sqrt(0.5 / (5.0 / 3.0)), 1e-6);
  // Column 2 is constant: total variance 0 gives power 1.
  EXPECT_EQ(out->Get(3, 2), 0.0f);
  EXPECT_EQ(out->Get(1, 2), 1.0f);
  EXPECT_EQ(x->Get(1, 1), 1.0f);
}

TEST_F(StatisticsTest, RegressionLine) {
  VectorRef x = MakeVector({1, 2, 3, 4}), y = MakeVector({3, 5, 7, 9});
  float slope = 0, intercept = 0;
  ASSERT_TRUE(RegressLine(x.get(), y.get(), slope, intercept));
  EXPECT_FLOAT_EQ(slope, 2.0f);
  EXPECT_FLOAT_EQ(intercept, 1.0f);
  // With no spread in x the slope is undefined. The call returns false yet still writes slope 1
  // and intercept 0, replacing the 2 and 1 left by the earlier fit.
  VectorRef flat = MakeVector({2, 2, 2, 2});
  EXPECT_FALSE(RegressLine(flat.get(), y.get(), slope, intercept));
  EXPECT_EQ(slope, 1.0f);
  EXPECT_EQ(intercept, 0.0f);
}

TEST_F(StatisticsTest, CorrelationCoefficient) {
  VectorRef a = MakeVector({1, 2, 3, 4}), b = MakeVector({2, 4, 6, 8}), c = MakeVector({4, 3, 2, 1});
  float r = 0;
  ASSERT_TRUE(GetCorrCoeff(a.get(), b.get(), r));
  EXPECT_NEAR(r, 1.0f, 1e-6);
  ASSERT_TRUE(GetCorrCoeff(a.get(), c.get(), r));
  EXPECT_NEAR(r, -1.0f, 1e-6);
  // A single pair has no variance; this counts as success with r = 0, unlike the flat regression,
  // which fails.
  VectorRef one = MakeVector({5}), other = MakeVector({3});
  ASSERT_TRUE(GetCorrCoeff(one.get(), other.get(), r));
  EXPECT_EQ(r, 0.0f);
}

TEST_F(StatisticsTest, StandardErrorOfPrediction) {
  // Only the last residual is nonzero, 7 - 5 = 2, so the sum of squares is 4 and only the divisor
  // changes between the calls below.
  VectorRef y = MakeVector({1, 2, 3, 4, 5}), yhat = MakeVector({1, 2, 3, 4, 7});
  float se = 0, ss = 0;
  ASSERT_TRUE(SEP(y.get(), yhat.get(), VAL_CALIBRATION, se, ss, 2, MCENTER));
  EXPECT_FLOAT_EQ(ss, 4.0f);
  EXPECT_FLOAT_EQ(se, static_cast<float>(2.0 / std::sqrt(2.0)));  // df = 5 - 2 - 1
  // Without centring no degree of freedom goes to the mean, leaving 5 - 2 = 3. Validation divides
  // by the full count of 5.
  ASSERT_TRUE(SEP(y.get(), yhat.get(), VAL_CALIBRATION, se, ss, 2, NOSCALE));
  EXPECT_FLOAT_EQ(se, static_cast<float>(2.0 / std::sqrt(3.0)));
  ASSERT_TRUE(SEP(y.get(), yhat.get(), VAL_VALIDATION, se, ss, 2, MCENTER));
  EXPECT_FLOAT_EQ(se, static_cast<float>(2.0 / std::sqrt(5.0)));
  // Autoscaling costs a degree of freedom as centring does: 5 - 4 - 1 = 0, and the error is given
  // as 0 instead of dividing by it.
  ASSERT_TRUE(SEP(y.get(), yhat.get(), VAL_CALIBRATION, se, ss, 4, AUTOSCALE));
  EXPECT_EQ(se, 0.0f);  // no degrees of freedom left
}

TEST_F(StatisticsTest, StandardErrorCountsBeyondSixteenBits) {
  // A count cut to 16 bits would become 70000 - 65536 = 4464 and spoil both the sum and the
  // divisor.
  const ULONG n = 70000;
  VectorRef y = Own(new Vector(n)), yhat = Own(new Vector(n));
  yhat->Set(1.0f, 1, n);
  float se = 0, ss = 0;
  ASSERT_TRUE(SEP(y.get(), yhat.get(), VAL_CALIBRATION, se, ss, 2, MCENTER));
  EXPECT_FLOAT_EQ(ss, 70000.0f);
  EXPECT_FLOAT_EQ(se, static_cast<float>(std::sqrt(70000.0 / 69997.0)));
  ASSERT_TRUE(SEP(y.get(), yhat.get(), VAL_VALIDATION, se, ss, 2, MCENTER));
  EXPECT_FLOAT_EQ(se, 1.0f);
}

TEST_F(StatisticsTest, MalinowskiTest) {
  VectorRef dominant = MakeVector({100, 1e-20f, 1e-20f, 1e-20f, 1e-20f});
  EXPECT_EQ(MalTest(20, 6, NOSCALE, -1.0, dominant.get(), false), 1u);
  EXPECT_EQ(MalTest(20, 6, NOSCALE, -1.0, dominant.get(), true), 1u);
  // Three strong factors over a flat noise floor.
  VectorRef three = MakeVector({500, 200, 90, 0.11f, 0.1f, 0.1f, 0.09f, 0.1f});
  EXPECT_EQ(MalTest(50, 8, NOSCALE, -1.0, three.get(), false), 3u);
  EXPECT_EQ(MalTest(50, 8, NOSCALE, -1.0, three.get(), true), 3u);
}

TEST_F(StatisticsTest, OptimalFactorsFromPress) {
  // The third factor lowers PRESS only from 1 to 0.99, too little to be significant, so two are
  // kept. In the next curve each factor brings a large drop, so all four stay.
  VectorRef press = MakeVector({100, 1, 0.99f});
  EXPECT_EQ(OptFact(50, 10, MCENTER, press.get(), 0.05f), 2u);
  VectorRef falling = MakeVector({100, 50, 10, 1});
  EXPECT_EQ(OptFact(50, 10, MCENTER, falling.get(), 0.05f), 4u);
  // A PRESS of exactly 0 must not upset the comparison between factor counts; the second factor is
  // still chosen.
  VectorRef zero = MakeVector({3, 0});
  EXPECT_EQ(OptFact(50, 10, NOSCALE, zero.get(), 0.05f), 2u);
}

// Both rules over generated spectra and PRESS curves, against the rules
// worked out with scipy's F distribution (fixtures/make_factor_selection.py):
// the indicator minimum, the F-test count and the adjustment that combines
// them, with centring costing a component only for wide data.
TEST_F(StatisticsTest, FactorSelectionMatchesIndependentRules) {
  // Each case holds rows, columns, scaling, total, adjust flag, expected count and spectrum
  // length, then the spectrum from index 7. The length at index 6 must match the values that
  // follow, as VectorOf reads that many.
  for (const auto& c : kMalTestCases) {
    VectorRef eig = VectorOf(c + 7, static_cast<int>(c[6]));
    const ULONG got = MalTest(static_cast<ULONG>(c[0]), static_cast<ULONG>(c[1]), static_cast<SCALING>(c[2]), c[3],
                              eig.get(), c[4] != 0.0);
    EXPECT_EQ(got, static_cast<ULONG>(c[5])) << "rows " << c[0] << " cols " << c[1] << " scaling " << c[2]
                                             << " total " << c[3] << " adjust " << c[4];
  }
  // This layout has alpha at index 3, the expected count at 4 and the curve length at 5, so the
  // PRESS values start at 6.
  for (const auto& c : kOptFactCases) {
    VectorRef press = VectorOf(c + 6, static_cast<int>(c[5]));
    const ULONG got = OptFact(static_cast<ULONG>(c[0]), static_cast<ULONG>(c[1]), static_cast<SCALING>(c[2]),
                              press.get(), static_cast<float>(c[3]));
    EXPECT_EQ(got, static_cast<ULONG>(c[4])) << "rows " << c[0] << " cols " << c[1] << " scaling " << c[2]
                                             << " alpha " << c[3];
  }
}

}  // namespace
