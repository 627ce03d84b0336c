// The PLS-DA run object (CCoPLSDA) through IPLSDA, on a real CoForest of
// the built Storvik server. On iris and wine (classes 1..3, autoscaled, 10
// samples a cross-validation segment) each class's regression vectors,
// fits and validated predictions equal R pls `plsr(scale = TRUE)` on that
// class's dummy column (fixtures/make_plsda_reference.R), and the class
// lists and misclassifications equal a numpy transcription of the rule
// (fixtures/make_plsda_classes.py); the model node, the refusals and the
// edge cases of the object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/regression/plsda/CCoPLSDA.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"
#include "foundation/TagRefTypes.h"
#include "interfaces/ModelTypes.h"
#include "models/ModelFBReg.h"
#include "models/ModelHolder.h"
#include "tests/algorithms/regression/plsda/PLSDATestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using namespace plsdatest;
using testsupport::DescribeErrors;
using RunObject = platwin::ComObject<CCoPLSDA>;

// Fixture without a run object of its own: a test builds an options node with Nodes, makes a run
// with NewObject and calls RunDW on that node, then reads per-class tables through Get and tables
// over all classes through Summary. Nodes live in the warehouse dw_ that the base fixture
// provides.
class CoPLSDATest : public PLSDARunTest {
 protected:
  void SetUp() override {
    GlobalWarehouseTest::SetUp();
    // A fatal assertion leaves only the function it stands in, so a failed base SetUp has to be
    // tested for here before the rest relies on it.
    if (HasFatalFailure()) return;
    ASSERT_EQ(Reference().count("problem"), 0u) << "cannot read plsda_reference.txt";
    ASSERT_EQ(Classes().count("problem"), 0u) << "cannot read plsda_classes.txt";
    // Clears the thread's COM error object, so that an error left by an earlier test is not
    // carried into this one.
    SetErrorInfo(0, nullptr);
  }
  static testsupport::Released<RunObject> NewObject() { return testsupport::Released<RunObject>(RunObject::New()); }
};

// Five samples of two variables with the class values 7, 2, 7, 5, 2.
const std::vector<std::vector<float>> kSmallX = {{1, 5}, {2, 3}, {3, 6}, {4, 1}, {5, 2}, {6, 7}};
// One class value per row of kSmallX. The values 2, 5 and 7 occur twice each, unsorted and with
// gaps, so a class's number differs from its value: class 1 is value 2, class 2 is value 5 and
// class 3 is value 7.
const std::vector<float> kSmallClasses = {7, 2, 7, 5, 2, 5};

// The parameter is the name of the data set, which also selects the reference entries through
// d.name.
class CoPLSDAOnData : public CoPLSDATest, public ::testing::WithParamInterface<const char*> {};

// One run serves all comparisons: the per-class numbers are checked first at each factor count
// from 1 to A, then the best counts are set and the tables that depend on them are checked.
TEST_P(CoPLSDAOnData, EveryClassEqualsRAndTheClassListsEqualNumpy) {
  const DataSet& d = Data(GetParam());
  ASSERT_FALSE(d.cal.empty());
  ROptPLSDAstruct record = Options(AUTOSCALE, static_cast<LONG>(d.A), CROSS, 10);
  const EXTERN_DATA_WAREHOUSE_ID node = Nodes(d.cal, d.calClasses, record);
  auto run = NewObject();
  ASSERT_EQ(run->RunDW(static_cast<LONG>(node), 1, &record), S_OK) << DescribeErrors();
  const ULONG n = static_cast<ULONG>(d.cal.size());

  SAFEARRAY* sa = nullptr;
  ASSERT_EQ(run->GetScalingVector(svFactor, FALSE, &sa), S_OK);
  const std::vector<float> xScale = algtest::TakeFloats(sa);
  // The second argument selects the side: FALSE gave the factors of the X variables, -1 gives
  // those of the dummy Y columns, one per class.
  ASSERT_EQ(run->GetScalingVector(svFactor, -1, &sa), S_OK);
  const std::vector<float> yScales = algtest::TakeFloats(sa);
  // Both sizes are asserted because the loop below indexes xScale by variable and yScales by class
  // without further checks.
  ASSERT_EQ(xScale.size(), d.p);
  ASSERT_EQ(yScales.size(), d.K);

  for (ULONG k = 1; k <= d.K; ++k) {
    // The validated predictions of a class come as one table with a column per factor count, so it
    // is fetched once per class; the regression vector and the fit are fetched anew for each a.
    const Table validated = Get(run.get(), plsdaPerC_ValidatedPredictedY, static_cast<LONG>(k));
    ASSERT_EQ(validated.hr, S_OK);
    ASSERT_EQ(validated.cols, static_cast<LONG>(d.A));
    for (ULONG a = 1; a <= d.A; ++a) {
      const std::string at = d.name + " class " + std::to_string(k) + " a " + std::to_string(a);
      // The regression vector of the scaled data, in data units.
      Table b = Get(run.get(), plsdaPerC_RegressionVector, static_cast<LONG>(k), static_cast<LONG>(a));
      ASSERT_EQ(b.hr, S_OK) << DescribeErrors();
      // A coefficient between scaled variables becomes one in data units when multiplied by the Y
      // factor and divided by the X factor: 0.5 with a Y factor of 0.4 and an X factor of 2 gives
      // 0.5 * 0.4 / 2 = 0.1. Without this step the values could not be compared with R's
      // coefficients.
      for (ULONG j = 0; j < d.p; ++j) b.v[j] *= yScales[k - 1] / xScale[j];
      ExpectClose(b.v, Ref(d.name, "coef", k, a), 1e-4, "coef " + at);
      const Table fit = Get(run.get(), plsdaPerC_YFit, static_cast<LONG>(k), static_cast<LONG>(a));
      ASSERT_EQ(fit.cols, 5);
      ExpectClose(fit.Column(4), Ref(d.name, "fitted", k, a), 1e-4, "fitted " + at);
      ExpectClose(validated.Column(static_cast<LONG>(a)), Ref(d.name, "cvpred", k, a), 1e-4, "cvpred " + at);
    }
  }

  // The class lists at the numpy script's best factor counts; the rule's
  // probability limit (0.9999) holds for every sample there.
  const std::vector<float> best(d.K, static_cast<float>(d.best));
  // Passing the vector also stores the counts in the run object, so this call must come before the
  // misclassification request below, which passes none and relies on them.
  const Table lists = Summary(run.get(), plsdaClassPredicted, best);
  ExpectClassLists(lists, d.name, "runlist", n);
  for (ULONG k = 1; k <= d.K; ++k) {
    const Table diag = Get(run.get(), plsdaPerC_OutlierDiagnostics, static_cast<LONG>(k));
    ASSERT_EQ(diag.cols, 5);
    for (float prob : diag.Column(4)) ASSERT_LE(prob, 0.9999f) << "the transcription assumes every sample passes";
  }
  const Table mis = Summary(run.get(), plsdaMisclassifications);
  // Columns are the K classes plus one for samples listed in no class. There are only K rows,
  // since each calibration sample belongs to one of the classes that were formed from the class
  // column itself.
  EXPECT_EQ(mis.cols, static_cast<LONG>(d.K + 1));
  EXPECT_EQ(mis.rows, static_cast<LONG>(d.K));
  ExpectCounts(mis, d.name, "runmis");
  ASSERT_EQ(run->GetAllBestFactors(&sa), S_OK);
  EXPECT_EQ(algtest::TakeFloats(sa), best) << "the summary's counts stay in force";
}

INSTANTIATE_TEST_SUITE_P(IrisAndWine, CoPLSDAOnData, ::testing::Values("iris", "wine"));

// Every table of a validated run (iris: A 3, n 120, p 4) in its shape;
// -1: no table (no OSC), -2: columns not checked.
TEST_F(CoPLSDATest, EveryTableInItsShape) {
  const DataSet& d = Data("iris");
  ROptPLSDAstruct record = Options(AUTOSCALE, static_cast<LONG>(d.A), CROSS, 10);
  auto run = NewObject();
  ASSERT_EQ(run->RunDW(static_cast<LONG>(Nodes(d.cal, d.calClasses, record)), 1, &record), S_OK) << DescribeErrors();
  const LONG A = static_cast<LONG>(d.A), n = static_cast<LONG>(d.cal.size()), p = static_cast<LONG>(d.p);
  // Each entry is {columns, rows} and is found by the numeric value of the PLSDAResult selector,
  // so the order must follow the enumeration and there must be an entry for each selector up to
  // plsdaPerC_ScoresContribution. For iris {5, n} means 5 columns by 120 rows and {A, p} means 3
  // by 4.
  const LONG shapes[][2] = {{3, A},  {6, A},  {1, A},  {-2, A}, {5, n},  {A, n},  {A, p},  {A, A},
                            {A, n},  {1, A},  {5, n},  {1, 5},  {p, n},  {p, n},  {1, p},  {1, p},
                            {A, n},  {A, p},  {A, n},  {A, n},  {A, n},  {p, n},  {p, n},  {-1, -1},
                            {-1, -1}, {-1, -1}, {-1, -1}, {p, n}};
  for (LONG which = 0; which <= plsdaPerC_ScoresContribution; ++which) {
    for (LONG k = 1; k <= 3; ++k) {
      const Table t = Get(run.get(), static_cast<PLSDAResult>(which), k);
      // Selectors that have no table here must still succeed: they return S_OK with no values, not
      // an error.
      EXPECT_EQ(t.hr, S_OK) << which << " " << DescribeErrors();
      const LONG cols = shapes[which][0], rows = shapes[which][1];
      if (cols == -1) {
        EXPECT_TRUE(t.v.empty()) << which;
        continue;
      }
      // A column entry of -2 skips only this check; the rows are still compared below.
      if (cols >= 0) {
        EXPECT_EQ(t.cols, cols) << which;
      }
      EXPECT_EQ(t.rows, rows) << which;
    }
  }
  const Table lists = Summary(run.get(), plsdaClassPredicted);
  EXPECT_EQ(lists.rows, n);
  // The rows are fixed at one per sample, but the columns are only bounded from below.
  EXPECT_GE(lists.cols, 1);
  const Table mis = Summary(run.get(), plsdaMisclassifications);
  EXPECT_EQ(mis.cols, 4);
  EXPECT_EQ(mis.rows, 3);
}

// A restore from a run's arrays (the class column named again) gives the
// run's tables, class lists and misclassifications.
TEST_F(CoPLSDATest, RestoresFromARunsArraysGiveTheRunsTables) {
  // The restore goes in a fixed order: RestoreAlg once with the scaling of both sides, then for
  // each class RestoreAlgPerC followed by RestorePerCValidation. The second object gets an options
  // node of its own, built from the same samples, so it does not share the node that the run has
  // written its model under.
  const DataSet& d = Data("iris");
  ROptPLSDAstruct record = Options(AUTOSCALE, static_cast<LONG>(d.A), CROSS, 10);
  auto run = NewObject();
  ASSERT_EQ(run->RunDW(static_cast<LONG>(Nodes(d.cal, d.calClasses, record)), 1, &record), S_OK) << DescribeErrors();
  const auto scaling = [&](ScalingVector which, BOOL ys) {
    SAFEARRAY* sa = nullptr;
    EXPECT_EQ(run->GetScalingVector(which, ys, &sa), S_OK);
    return algtest::TakeFloats(sa);
  };
  // The arguments are named variables because the restore takes their addresses, so they must live
  // until the call has returned.
  algtest::FloatArg xo(scaling(svOffset, 0)), xf(scaling(svFactor, 0)), yo(scaling(svOffset, -1)),
      yf(scaling(svFactor, -1));
  auto restored = NewObject();
  IPLSDARestore* r = restored.get();
  const EXTERN_DATA_WAREHOUSE_ID node = Nodes(d.cal, d.calClasses, record);
  ASSERT_EQ(r->RestoreAlg(static_cast<LONG>(node), 1, &xo, &xf, &yo, &yf), S_OK) << DescribeErrors();
  SAFEARRAY* sa = nullptr;
  ASSERT_EQ(run->GetAllBestFactors(&sa), S_OK);
  // The run's own best counts are handed to the restore, since the class lists and the
  // misclassifications depend on them and would otherwise not be comparable.
  const std::vector<float> best = algtest::TakeFloats(sa);
  for (LONG k = 1; k <= 3; ++k) {
    Table eig = Get(run.get(), plsdaPerC_Eigenvalues, k);
    // Keeps only the first eig.rows values, so that ev holds one value per row instead of the
    // whole table.
    eig.v.resize(static_cast<size_t>(eig.rows));
    algtest::FloatArg U(Get(run.get(), plsdaPerC_U, k).v), S(Get(run.get(), plsdaPerC_S, k).v),
        V(Get(run.get(), plsdaPerC_Loadings, k).v), UY(Get(run.get(), plsdaPerC_UY, k).v),
        E(Get(run.get(), plsdaPerC_ESSY, k).v), ev(eig.v);
    ASSERT_EQ(r->RestoreAlgPerC(k, &U, &S, &V, &UY, &E, &ev, nullptr, nullptr, static_cast<LONG>(best[k - 1])), S_OK)
        << DescribeErrors();
    const Table pred = Get(run.get(), plsdaPerC_ValidatedPredictedY, k);
    algtest::FloatArg vp(pred.v), ess(Get(run.get(), plsdaPerC_ValidatedESS, k).v),
        dist(Get(run.get(), plsdaPerC_ValidatedMDist, k).v);
    // The predictions travel as a flat array, so their column and row counts have to be passed
    // beside them.
    ASSERT_EQ(r->RestorePerCValidation(k, pred.cols, pred.rows, &vp, &ess, &dist), S_OK) << DescribeErrors();
  }
  // The state is tested after the loop, when all three classes have received both their model
  // arrays and their validation arrays.
  EXPECT_EQ(restored->GetRunState(), CoBaseRun::kStateResults);
  for (PLSDAResult which : {plsdaClassPredicted, plsdaMisclassifications}) {
    const Table a = Summary(restored.get(), which), b = Summary(run.get(), which);
    ASSERT_EQ(a.hr, S_OK) << DescribeErrors();
    EXPECT_EQ(a.cols, b.cols);
    // Class values and counts are whole numbers, so they are compared exactly. The regression
    // vector below is not among the arrays handed over and has to be derived from them, hence its
    // tolerance of 1e-5.
    EXPECT_EQ(a.v, b.v) << which;
  }
  const Table a = Get(restored.get(), plsdaPerC_RegressionVector, 2), b = Get(run.get(), plsdaPerC_RegressionVector, 2);
  ExpectClose(a.v, std::vector<double>(b.v.begin(), b.v.end()), 1e-5, "restored regression vector");
}

// Class values 7, 2, 7, 5, 2, 5: K = 3 (classes 2, 5, 7), the dummy Y's
// first row (0, 0, 1), class sizes (2, 2, 2) in a "PLS-DA" model of kind 12
// in a type-44 holder, its classes named "1", "2", "3".
TEST_F(CoPLSDATest, ClassValuesMakeTheDummyYAndTheModel) {
  ROptPLSDAstruct record = Options(MCENTER, 2, NOVAL, 0, 0.95f);
  const EXTERN_DATA_WAREHOUSE_ID node = Nodes(kSmallX, kSmallClasses, record);
  auto run = NewObject();
  ASSERT_EQ(run->RunDW(static_cast<LONG>(node), 1, &record), S_OK) << DescribeErrors();
  Matrix* y = run->GetCalibrationSet()->GetY();
  ASSERT_NE(y, nullptr);
  ASSERT_EQ(y->GetCols(), 3u);
  SAFEARRAY* sa = nullptr;
  // The offset of a dummy column is its mean, here 2 / 6 = 1/3 for each class. The first sample
  // has class value 7, the third class, so its centred row is (-1/3, -1/3, 2/3), and adding 1/3
  // gives (0, 0, 1).
  ASSERT_EQ(run->GetScalingVector(svOffset, -1, &sa), S_OK);
  const std::vector<float> yOffsets = algtest::TakeFloats(sa);
  // The set holds Y mean-centred: add the offsets back.
  EXPECT_EQ(y->Get(1, 1) + yOffsets[0], 0.0f);
  EXPECT_EQ(y->Get(2, 1) + yOffsets[1], 0.0f);
  EXPECT_EQ(y->Get(3, 1) + yOffsets[2], 1.0f);
  // The class table holds the distinct class values in ascending order, whatever their order in
  // the data: row 1 is 2 and row 3 is 7.
  EXPECT_EQ(run->GetClassTable()->Get(1, 1), 2.0f);
  EXPECT_EQ(run->GetClassTable()->Get(1, 3), 7.0f);

  const auto models = cobasetest::ModelChildren(dw_, node);
  ASSERT_EQ(models.size(), 1u);
  TagRef* data = nullptr;
  dw_->GetData(models[0], &data);
  ASSERT_NE(data, nullptr);
  // A static_cast makes no check at run time, so this type tag is what shows that the node's data
  // is the holder it is cast to below.
  EXPECT_EQ(data->GetType(), static_cast<ULONG>(TAGREF_TYPE_HOLDER_PLSDA));
  auto* model = static_cast<ModelFBReg*>(static_cast<ModelHolder*>(data)->GetModel());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->GetKind(), static_cast<ULONG>(IDPLSDA));
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix
  // and leaves the rest of the name open.
  EXPECT_EQ(std::string(model->GetName()).rfind("PLS-DA ", 0), 0u) << model->GetName();
  for (ULONG k = 1; k <= 3; ++k) {
    // The model names its classes by number, 1 to 3, and not by the values 2, 5 and 7. The run's
    // class lists, in contrast, give the values, as checked at the end of this test.
    EXPECT_EQ(model->GetCNameLong(k), static_cast<LONG>(k));
    EXPECT_EQ(model->GetCSize(k), 2u);
  }
  // A class list names class values: 2, 5 or 7, or 0.
  const Table lists = Summary(run.get(), plsdaClassPredicted);
  ASSERT_EQ(lists.hr, S_OK) << DescribeErrors();
  for (float v : lists.v) EXPECT_TRUE(v == 0 || v == 2 || v == 5 || v == 7) << v;
}

// The refusals of a run, each with its error.
TEST_F(CoPLSDATest, BadClassColumnsAndOptionsAreRefused) {
  struct Case {
    std::vector<float> classes;
    ValidationChoice validation;
    LONG column;
    int code;
    const char* text;
  };
  // Each row departs in one respect from a run that is accepted (kSmallClasses, NOVAL, column 1):
  // a single class, a class value of 0, the validation choice, or the class column.
  const Case cases[] = {
      {{3, 3, 3, 3, 3, 3}, NOVAL, 1, 20000, "PLS-DA requires at least 2 classes."},
      {{1, 0, 1, 2, 2, 1}, NOVAL, 1, 20428, nullptr},
      {kSmallClasses, CLASSVAR, 1, 20000, "PLS-DA does not permit CLASSVAR validation."},
      {kSmallClasses, NOVAL, 2, 20024, nullptr},
  };
  for (const Case& c : cases) {
    ROptPLSDAstruct record = Options(MCENTER, 2, c.validation, 0, 0.95f);
    const EXTERN_DATA_WAREHOUSE_ID node = Nodes(kSmallX, c.classes, record);
    auto run = NewObject();
    EXPECT_EQ(run->RunDW(static_cast<LONG>(node), c.column, &record), E_FAIL);
    EXPECT_TRUE(Seen(c.code, c.text)) << c.code << " " << DescribeErrors();
    // A refused run must leave no model node behind. Each case has its own options node and run
    // object, so nothing from an earlier case can show up here.
    EXPECT_TRUE(cobasetest::ModelChildren(dw_, node).empty());
  }
}

TEST_F(CoPLSDATest, AClassColumnOfZeroIsRefusedBeforeTheOptionsAreStored) {
  ROptPLSDAstruct stored = Options(MCENTER, 2, NOVAL, 0, 0.95f);
  const EXTERN_DATA_WAREHOUSE_ID node = Nodes(kSmallX, kSmallClasses, stored);
  TagRef* before = nullptr;
  dw_->GetData(node, &before);
  // Differs from the stored options in scaling and factor count, so it is a real change that the
  // refused call must not write to the node.
  ROptPLSDAstruct other = Options(AUTOSCALE, 1, NOVAL, 0, 0.95f);
  auto run = NewObject();
  EXPECT_EQ(run->RunDW(static_cast<LONG>(node), 0, &other), E_FAIL);
  EXPECT_TRUE(Seen(20025, nullptr)) << DescribeErrors();
  TagRef* after = nullptr;
  dw_->GetData(node, &after);
  // This compares addresses: the node must still hold the very object it held before the call. The
  // run object must likewise still be in its initial state.
  EXPECT_EQ(after, before);
  EXPECT_EQ(run->GetRunState(), CoBaseRun::kStateNew);
}

// Summary-only and per-class selectors, best-factor vectors: refusals that
// change no count, and counts above the factors extracted capped.
TEST_F(CoPLSDATest, SummaryRequestsAndBestFactorVectors) {
  ROptPLSDAstruct record = Options(MCENTER, 2, NOVAL, 0, 0.95f);
  const EXTERN_DATA_WAREHOUSE_ID node = Nodes(kSmallX, kSmallClasses, record);
  auto run = NewObject();
  ASSERT_EQ(run->RunDW(static_cast<LONG>(node), 1, &record), S_OK) << DescribeErrors();
  EXPECT_EQ(Get(run.get(), plsdaMisclassifications).hr, E_FAIL);
  EXPECT_TRUE(Seen(20000, "Call GetSummaryResultMatrix instead; supply all best factor settings"));
  EXPECT_EQ(Summary(run.get(), plsdaPerC_Scores).hr, E_FAIL);
  EXPECT_TRUE(Seen(20000, "Call GetResultMatrix instead."));
  EXPECT_EQ(Get(run.get(), plsdaPerC_Scores, 4).hr, E_FAIL) << "class 4 of 3";

  SAFEARRAY* sa = nullptr;
  ASSERT_EQ(run->GetAllBestFactors(&sa), S_OK);
  const std::vector<float> held = algtest::TakeFloats(sa);
  struct Case {
    std::vector<float> best;
    int code;
  };
  // The first vector has 2 entries for 3 classes. In the other two the bad count follows a valid
  // one, so a vector has to be checked as a whole before any of its counts is taken over.
  const Case refused[] = {{{1, 1}, 20000}, {{1, 0, 1}, 20025}, {{1, -3, 1}, 20025}};
  for (const Case& c : refused) {
    EXPECT_EQ(Summary(run.get(), plsdaClassPredicted, c.best).hr, E_FAIL);
    EXPECT_TRUE(Seen(c.code, c.code == 20000 ? "The BestI vector size does not match the number of classes." : nullptr))
        << DescribeErrors();
    ASSERT_EQ(run->GetAllBestFactors(&sa), S_OK);
    EXPECT_EQ(algtest::TakeFloats(sa), held) << "a refused vector changes no count";
  }
  // A count that is too high is lowered rather than refused, unlike one below 1, and the lowered
  // value is what the object keeps: {1, 99, 2} becomes {1, 2, 2}.
  ASSERT_EQ(Summary(run.get(), plsdaMisclassifications, {1, 99, 2}).hr, S_OK) << DescribeErrors();
  ASSERT_EQ(run->GetAllBestFactors(&sa), S_OK);
  EXPECT_EQ(algtest::TakeFloats(sa), (std::vector<float>{1, 2, 2})) << "99 capped at the 2 factors extracted";
  // Both calls answer E_NOTIMPL even on an object that holds the results of a finished run.
  EXPECT_EQ(run->GetResultMatrixID(plsdaPerC_Scores, 1, 0, nullptr, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(run->CancelRun(), E_NOTIMPL);
}

// A sample listed in no class counts in column K + 1 and lists 0.
TEST_F(CoPLSDATest, ASampleInNoClassCountsInTheLastColumn) {
  ROptPLSDAstruct record = Options(MCENTER, 1, NOVAL, 0, 0.95f);
  const EXTERN_DATA_WAREHOUSE_ID node = Nodes(kSmallX, kSmallClasses, record);
  auto run = NewObject();
  ASSERT_EQ(run->RunDW(static_cast<LONG>(node), 1, &record), S_OK) << DescribeErrors();
  const Table lists = Summary(run.get(), plsdaClassPredicted);
  const Table mis = Summary(run.get(), plsdaMisclassifications);
  ASSERT_EQ(lists.hr, S_OK);
  ASSERT_EQ(mis.hr, S_OK);
  float unlisted = 0, lastColumn = 0;
  // A zero in the first column marks a sample listed in no class. If, say, one sample of class 2
  // and one of class 3 are unlisted, rows 2 and 3 of the last column hold 1 each, and both sums
  // are 2.
  for (LONG i = 1; i <= lists.rows; ++i) unlisted += lists.At(1, i) == 0.0f ? 1.0f : 0.0f;
  for (LONG r = 1; r <= mis.rows; ++r) lastColumn += mis.At(mis.cols, r);
  // Without at least one unlisted sample the comparison below would hold trivially as 0 == 0.
  EXPECT_GT(unlisted, 0.0f) << "one factor of six scattered samples leaves some unlisted";
  EXPECT_EQ(lastColumn, unlisted);
}

}  // namespace
