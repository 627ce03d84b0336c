// CLSPdtSet: the mixture's NOVAL model predicting 8 new samples gives every
// prediction table as numpy float64 (fixtures/make_cls_reference.py, case
// "predict"), and the maps, baselines and degenerate residuals of the
// prediction.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/regression/cls/CLS.h"
#include "algorithms/regression/cls/CLSPdtSet.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "tests/algorithms/regression/cls/CLSReference.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

using numerics::Held;
using CLSPdtSetTest = testsupport::ErrorScopeTest;

// Largest relative difference allowed between a table and its float64 reference.
constexpr double kTolerance = 1e-4;

// A prediction set of the mixture's NOVAL calibration (as the predictor
// builds it from the model) on the new samples with their reference.
std::unique_ptr<CLSPdtSet> MixturePrediction(const std::vector<float>& map) {
  const clsref::Reference& ref = clsref::Load();
  const clsref::DataSet& d = ref.sets.at("mixture");
  CLS cls(nullptr);
  Held<Matrix> X(clsref::MatrixOf(d.x, d.n, d.p)), Y(clsref::MatrixOf(d.y, d.n, d.m));
  cls.SetX(X.get());
  cls.SetY(Y.get());
  cls.SetOptions(NOVAL, 0, 0.95f);
  // The check is EXPECT, since ASSERT returns without a value and does not compile in a function
  // that returns one. After a failed run the helper therefore still goes on to build the set.
  EXPECT_TRUE(cls.Run()) << testsupport::DescribeErrors();
  auto pdt = std::make_unique<CLSPdtSet>();
  pdt->SetKhat(cls.GetKhat());
  // One residual sum for each of the five baselines: column 1, rows 1 to 5 of the model residuals,
  // as Get takes the column first.
  Held<Vector> sums(new Vector(5)), means(new Vector());
  for (ULONG b = 1; b <= 5; ++b) sums->Set(b, cls.GetModelResiduals()->Get(1, b));
  Held<Matrix> cov(new Matrix());
  // The two calls work in opposite directions: ColMean fills its argument, while ColCov fills the
  // matrix it is called on.
  Y->ColMean(means.get());
  cov->ColCov(Y.get());
  pdt->SetResidualSums(sums.get());
  pdt->SetComponentStatistics(means.get(), cov.get());
  pdt->SetBestBaseline(cls.GetBestBaseline0offset());
  pdt->SetProbability(0.95f);
  pdt->SetCalibrationCount(d.n);
  const ULONG n = static_cast<ULONG>(ref.newX.size() / d.p);
  Held<Matrix> Xn(clsref::MatrixOf(ref.newX, n, d.p)), R(clsref::MatrixOf(ref.newRef, n, 2));
  // Entry j names the reference column of component j, and 0 means none. With {2, 0, 1} component
  // 1 is compared with column 2, component 2 with nothing and component 3 with column 1.
  Held<Vector> M(new Vector(static_cast<ULONG>(map.size())));
  for (ULONG j = 1; j <= M->Size(); ++j) M->Set(j, map[j - 1]);
  pdt->SetX(Xn.get());
  pdt->SetReferenceY(R.get());
  pdt->SetReferenceMap(M.get());
  // The calibration and the Held matrices end here while the set lives on, so it must not depend
  // on this function keeping them alive.
  return pdt;
}

TEST_F(CLSPdtSetTest, EveryTableEqualsNumpy) {
  const clsref::Reference& ref = clsref::Load();
  ASSERT_TRUE(ref.problem.empty()) << ref.problem;
  const clsref::Case* c = ref.Prediction();
  ASSERT_NE(c, nullptr);
  auto pdt = MixturePrediction({2, 0, 1});
  EXPECT_EQ(pdt->GetBestBaseline(), c->best);
  // Four tables for the whole prediction and two for each of the three components: 4 + 2 * 3 = 10.
  EXPECT_EQ(c->tables.size(), 10u);
  for (const auto& [key, table] : c->tables) {
    std::istringstream k(key);
    std::string name;
    // Stays 0 for a key without a component number.
    ULONG j = 0;
    k >> name >> j;
    // A name that no branch below knows leaves this null, so a new table in the fixture needs its
    // own branch.
    Held<Matrix> M;
    if (name == "clspredYPredictions") M.reset(pdt->PredictAmounts(true));
    if (name == "clspredXResiduals") M.reset(pdt->GetXResiduals());
    if (name == "clspredPerY_YFit") M.reset(pdt->GetYFit(j));
    if (name == "clspredPerY_OutlierDiagnostics") M.reset(pdt->GetOutlierDiagnostics(j));
    if (name == "clspredOutlierDiagnosticCutoffs") M.reset(pdt->GetOutlierDiagnosticCutoffs());
    if (name == "clspredErrorAnalysis") M.reset(pdt->GetErrorAnalysis());
    EXPECT_LT(clsref::RelativeDiff(M.get(), table), kTolerance) << key;
  }
}

// A mapped component has four fit columns and an unmapped one two. The error analysis has one
// column for each mapped component, but at least one. Two components may share a reference column,
// as in {1, 1, 2}.
TEST_F(CLSPdtSetTest, MapsDecideTheReferenceTables) {
  struct Case {
    std::vector<float> map;
    ULONG analysisColumns;
    ULONG fitColumns[3];
  };
  const Case cases[] = {
      {{0, 0, 0}, 1, {2, 2, 2}},
      {{2, 0}, 1, {4, 2, 2}},  // shorter than the components: the rest have none
      {{1, 1, 2}, 3, {4, 4, 4}},
  };
  for (const Case& c : cases) {
    auto pdt = MixturePrediction(c.map);
    Held<Matrix> analysis(pdt->GetErrorAnalysis());
    ASSERT_TRUE(analysis);
    EXPECT_EQ(analysis->GetCols(), c.analysisColumns);
    EXPECT_EQ(analysis->GetRows(), 8u);
    // With nothing mapped, the single analysis column is a placeholder of zeros.
    if (c.map == std::vector<float>{0, 0, 0}) {
      for (ULONG r = 1; r <= 8; ++r) EXPECT_EQ(analysis->Get(1, r), 0.0f);
    }
    for (ULONG j = 1; j <= 3; ++j) {
      Held<Matrix> fit(pdt->GetYFit(j));
      ASSERT_TRUE(fit);
      EXPECT_EQ(fit->GetCols(), c.fitColumns[j - 1]) << j;
    }
  }
}

TEST_F(CLSPdtSetTest, ABaselineChangesAmountsDiagnosticsAndTheLastAnalysisRow) {
  auto pdt = MixturePrediction({2, 0, 1});
  // These tables must be made before the baseline changes, because the same set then gives the
  // second group.
  Held<Matrix> a3(pdt->PredictAmounts(true)), d3(pdt->GetOutlierDiagnostics(1)), e3(pdt->GetErrorAnalysis());
  ASSERT_TRUE(pdt->SetBestBaseline(0));
  Held<Matrix> a0(pdt->PredictAmounts(true)), d0(pdt->GetOutlierDiagnostics(1)), e0(pdt->GetErrorAnalysis());
  ASSERT_TRUE(a3 && d3 && e3 && a0 && d0 && e0);
  EXPECT_NE(a3->Get(1, 1), a0->Get(1, 1));
  EXPECT_NE(d3->Get(3, 1), d0->Get(3, 1));
  EXPECT_EQ(e3->Get(1, 8), 4.0f);
  EXPECT_EQ(e0->Get(1, 8), 1.0f);
  // Baselines count from 0 to 4, so 5 is refused with an error and the 0 set before stays in
  // force.
  EXPECT_FALSE(pdt->SetBestBaseline(5));
  EXPECT_TRUE(testsupport::HasError(ALGERR_VALUE_RANGE, "CLSPdtSet :: SetBestBaseline"));
  EXPECT_EQ(pdt->GetBestBaseline(), 0u);
}

// Columns 3 and 4 depend on the model's residual sum and become 0 when it is 0, instead of
// infinite. Column 2 stays positive, as it comes from the new sample's own residual.
TEST_F(CLSPdtSetTest, AZeroModelResidualGivesNoFRatios) {
  auto pdt = MixturePrediction({0, 0, 0});
  Held<Vector> zeros(new Vector(5));
  pdt->SetResidualSums(zeros.get());
  Held<Matrix> d(pdt->GetOutlierDiagnostics(2));
  ASSERT_TRUE(d);
  for (ULONG i = 1; i <= d->GetRows(); ++i) {
    EXPECT_EQ(d->Get(3, i), 0.0f);
    EXPECT_EQ(d->Get(4, i), 0.0f);
    EXPECT_GT(d->Get(2, i), 0.0f);
  }
}

// Fewer calibration samples than components: N - m and (p - m)(N - m) are
// negative and count as 1, never wrapped to some 4e9.
TEST_F(CLSPdtSetTest, FewerCalibrationSamplesThanComponentsNeverWrap) {
  // Only the count is replaced: with N = 2 and m = 3, N - m is -1, which would be 4294967295 as an
  // unsigned 32-bit number.
  auto pdt = MixturePrediction({0, 0, 0});
  pdt->SetCalibrationCount(2);
  Held<Matrix> cut(pdt->GetOutlierDiagnosticCutoffs()), d(pdt->GetOutlierDiagnostics(1));
  ASSERT_TRUE(cut && d);
  const double f = cut->Get(1, 3);
  // The window tells the cases apart: huge wrapped degrees of freedom would give a critical F near
  // 1, far below 100.
  EXPECT_GT(f, 100.0) << "F(1, 1) at 0.95 is about 161";
  EXPECT_LT(f, 200.0);
  const double rss = clsref::Load().cases[0].tables.at("clsModelResiduals 0").At(4, 1);
  // The residual cutoff is the root of the model's residual sum times F: a sum of 4 and an F of
  // 161 would give 2 * 12.7 = 25.4. The tolerance is a thousandth of that cutoff.
  EXPECT_NEAR(cut->Get(1, 2), std::sqrt(rss) * std::sqrt(f), 1e-3 * std::sqrt(rss * f));
  // This also catches a NaN, for which the comparison is false.
  for (ULONG i = 1; i <= d->GetRows(); ++i) EXPECT_GE(d->Get(4, i), 0.0f);
}

}  // namespace
