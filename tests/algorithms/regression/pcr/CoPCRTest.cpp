// The PCR run object (CCoPCR) as a host meets it: through IDoPCR and
// IDoPCRRestore, on a real CoForest of the built Storvik server. A PCR model
// of the first 50 gasoline samples (octane, mean-centred, 10 factors,
// interleaved cross-validation by 1 and by 6) built by RunDW gives every
// PCRResult table in its shape, regression vectors, fitted and validated
// values equal to R pls `pcr` (fixtures/make_copcr_reference.R ->
// copcr_reference.txt), and a MODEL node "PCR <time stamp>" with a model of
// kind 6 in a type-46 holder; the restores rebuild the run's tables from its
// arrays and refuse bad indices and arrays; and the edge cases of the
// object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/GlobalWarehouse.h"
#include "algorithms/regression/pcr/CCoPCR.h"
#include "algorithms/regression/pcr/PCRCALSET.h"
#include "foundation/ErrorStack.h"
#include "foundation/TagRefTypes.h"
#include "interfaces/IDoPCR.h"
#include "interfaces/ModelTypes.h"
#include "models/ModelFBReg.h"
#include "models/ModelHolder.h"
#include "tests/algorithms/regression/pcr/CoPCRTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using namespace pcrtest;
using algtest::FloatArg;
using testsupport::DescribeErrors;
using testsupport::FindError;
using PCRObject = platwin::ComObject<CCoPCR>;

// Fixture of the run-object tests. A test stores its data and options in the shared warehouse dw_
// through Nodes, builds a model there with Run and compares the tables it reads with R's or with
// another run's. The run objects are locals of the test bodies, so they have gone out of scope
// when TearDown removes the data sets noted in datasets_.
class CoPCRTest : public cobasetest::GlobalWarehouseTest {
 protected:
  void SetUp() override {
    GlobalWarehouseTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so the failure has to be
    // asked for here before going on.
    if (HasFatalFailure()) return;
    ASSERT_EQ(Reference().count("problem"), 0u) << "cannot read copcr_reference.txt";
    // Clears the COM error object of this thread, so that an error left by an earlier test cannot
    // pass for one of this test.
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override {
    for (EXTERN_DATA_WAREHOUSE_ID d : datasets_) dw_->Remove(d);
    ErrorScopeTest::TearDown();
  }

  // Stores the gasoline data with an options node for `record` and returns that node. The data set
  // is noted for removal at once, so a test that stops halfway still leaves the warehouse as it
  // found it.
  EXTERN_DATA_WAREHOUSE_ID Nodes(const ROptPCRstruct& record) {
    EXTERN_DATA_WAREHOUSE_ID dataset = 0;
    const EXTERN_DATA_WAREHOUSE_ID node = RunNodes(dw_, record, &dataset);
    datasets_.push_back(dataset);
    return node;
  }
  static testsupport::Released<PCRObject> NewObject() { return testsupport::Released<PCRObject>(PCRObject::New()); }

  // Runs a model of `record` on a new object; the options node in *node.
  testsupport::Released<PCRObject> Run(EXTERN_DATA_WAREHOUSE_ID* node,
                                       ROptPCRstruct record = Options(MCENTER, kFactors, CROSS, 1)) {
    *node = Nodes(record);
    auto pcr = NewObject();
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. After a failed run
    // the caller still gets the object, and its own checks then fail as well.
    EXPECT_EQ(pcr->RunDW(static_cast<LONG>(*node), &record), S_OK) << DescribeErrors();
    EXPECT_EQ(pcr->GetRunState(), CoBaseRun::kStateResults);
    return pcr;
  }

  // Data sets to remove in TearDown. A test that removes them itself must also clear this list, or
  // they would be removed twice.
  std::vector<EXTERN_DATA_WAREHOUSE_ID> datasets_;
};

// The selectors in order with their shapes for one validated Y (-1: no
// table).
struct Shape {
  // Expected size of table `which`. In cols, -1 stands for an empty table, whose rows are then not
  // compared, and -2 leaves the column count open while the rows are still checked.
  LONG which, cols, rows;
};
// The sizes as LONG, the type in which the getters return columns and rows.
constexpr LONG kA = kFactors, kN = kCal, kP = kVars;
// One entry for each selector value from 0 to pcrPerY_ScoresContribution, valid for a run with
// validation and 10 factors. The restore test walks the same list, so an entry added here is
// checked there too.
const Shape kValidatedShapes[] = {
    {pcrPerY_Eigenvalues, 3, kA},
    {pcrPerY_ESSY, 6, kA},
    {pcrPerY_ESSX, 1, kA},
    {pcrPerY_FactorSelect, -2, kA},  // PCR's own table: columns checked apart
    {pcrPerY_YFit, 5, kN},
    {pcrPerY_Scores, kA, kN},
    {pcrPerY_Loadings, kA, kP},
    {pcrPerY_S, kA, kA},
    {pcrPerY_U, kA, kN},
    {pcrPerY_UY, 1, kA},
    {pcrPerY_OutlierDiagnostics, 5, kN},
    {pcrPerY_OutlierDiagnosticCutoffs, 1, 5},
    {pcrPerY_XResiduals, kP, kN},
    {pcrPerY_XReconstructed, kP, kN},
    {pcrPerY_RegressionVector, 1, kP},
    {pcrPerY_CorrelationSpectrum, 1, kP},
    {pcrPerY_ValidatedPredictedY, kA, kN},
    {pcrPerY_ValidatedESS, kA, kN},
    {pcrPerY_ValidatedMDist, kA, kN},
    {pcrAlgRunX, kP, kN},
    {pcrPreprocessedX, kP, kN},
    {pcrPerY_OSC_Weights, -1, -1},
    {pcrPerY_OSC_Loadings, -1, -1},
    {pcrPerY_OSC_Scores, -1, -1},
    {pcrPerY_OSC_X, -1, -1},
    {pcrPerY_ScoresContribution, kP, kN},
};

// Reads all 26 tables of one leave-one-out run at the factor count the run chose itself, since Get
// is called without a BestI.
TEST_F(CoPCRTest, RunDWGivesEveryTableInItsShape) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto pcr = Run(&node);
  const std::vector<float> best = BestIs(pcr.get());
  ASSERT_EQ(best.size(), 1u);
  EXPECT_GE(best[0], 1.0f);
  EXPECT_LE(best[0], static_cast<float>(kA));
  // Ties the list to the enum: the last selector is 25, so 26 entries are needed. A selector added
  // before the last one without a shape here fails this line and does not go untested.
  ASSERT_EQ(std::size(kValidatedShapes), static_cast<size_t>(pcrPerY_ScoresContribution + 1));
  for (const Shape& s : kValidatedShapes) {
    const Table t = Get(pcr.get(), s.which);
    EXPECT_EQ(t.hr, S_OK) << "table " << s.which << ": " << DescribeErrors();
    // A table the run does not have is no error: the getter answers S_OK with 0 columns and no
    // values.
    if (s.cols == -1) {
      EXPECT_EQ(t.cols, 0) << "table " << s.which;
      EXPECT_TRUE(t.v.empty()) << "table " << s.which;
      continue;
    }
    if (s.cols >= 0) {
      EXPECT_EQ(t.cols, s.cols) << "table " << s.which;
    }
    EXPECT_EQ(t.rows, s.rows) << "table " << s.which;
    // The values come as one flat array, so its length must be the product of the sizes, for
    // example 5 x 50 = 250 for the Y fit.
    EXPECT_EQ(t.v.size(), static_cast<size_t>(t.cols) * t.rows) << "table " << s.which;
  }
  // Value 3 is PCR's own factor selection, not the calibration's.
  auto* set = pcr->GetCalibrationSet();
  ASSERT_NE(set, nullptr);
  numerics::Held<Matrix> own(set->GetPCR(1)->GetFactorSelect());
  ASSERT_TRUE(own);
  const Table select = Get(pcr.get(), pcrPerY_FactorSelect);
  EXPECT_EQ(static_cast<ULONG>(select.cols), own->GetCols());
  EXPECT_EQ(static_cast<ULONG>(select.rows), own->GetRows());
  // The whole-run tables need no Y index.
  const Table x = Get(pcr.get(), pcrAlgRunX, 0);
  // Y index 0 is accepted here, while a per-Y table refuses it, as EdgeCasesOfTheGetters shows.
  EXPECT_EQ(x.hr, S_OK);
  EXPECT_EQ(x.cols, kP);
  EXPECT_EQ(x.rows, kN);
  EXPECT_EQ(BestIs(pcr.get()), best) << "reads without BestI leave the count alone";
}

// Regression vectors, fits and validated predictions per factor equal R
// pls `pcr`, for leave-one-out and for interleaved segments of 6.
TEST_F(CoPCRTest, RunDWRegressionVectorsFitsAndValidationEqualRPcr) {
  // A validation setting and the name of its predictions in the R reference. The fitted values and
  // coefficients do not depend on the segments, so both cases share "fitted" and "coef".
  struct Case {
    LONG leaveOut;
    const char* key;
  };
  for (const Case& c : {Case{1, "cvpred1"}, Case{6, "cvpred6"}}) {
    SCOPED_TRACE(c.key);
    EXTERN_DATA_WAREHOUSE_ID node = 0;
    auto pcr = Run(&node, Options(MCENTER, kFactors, CROSS, c.leaveOut));
    for (int a = 1; a <= static_cast<int>(kA); ++a) {
      const Table b = Get(pcr.get(), pcrPerY_RegressionVector, 1, a);
      ASSERT_EQ(b.hr, S_OK);
      // The tolerance is a share of the largest coefficient and not of each one, since a
      // coefficient close to zero would otherwise demand more digits than a float calculation
      // keeps.
      EXPECT_LE(WorstDiff(b.v, Ref("coef", a)), 1e-4 * MaxAbs(Ref("coef", a))) << "regression vector, " << a;
    }
    // One scale for all factor counts: the largest validated prediction in size. If it were 90,
    // the comparisons below would allow 0.009. The residuals use it too, because as differences of
    // large numbers they carry the absolute error of the predictions, however small they are
    // themselves.
    double largest = 0.0;
    for (int a = 1; a <= static_cast<int>(kA); ++a) largest = std::max(largest, MaxAbs(Ref(c.key, a)));
    const Table cv = Get(pcr.get(), pcrPerY_ValidatedPredictedY);
    ASSERT_EQ(cv.hr, S_OK);
    for (int a = 1; a <= static_cast<int>(kA); ++a) {
      // The validated table holds all factor counts side by side, column a for a factors, so it is
      // read once. The Y fit below covers a single count and is read anew for each a.
      EXPECT_LE(WorstDiff(cv.Column(a), Ref(c.key, a)), 1e-4 * largest) << "validated predictions, " << a;
      const Table fit = Get(pcr.get(), pcrPerY_YFit, 1, a);
      ASSERT_EQ(fit.cols, 5);
      std::vector<double> res(kCal), cvres(kCal);
      for (ULONG i = 0; i < kCal; ++i) {
        // Residuals are observed minus predicted. Octane counts samples from 1 and the reference
        // vectors from 0, hence i + 1 beside [i].
        res[i] = Octane(i + 1) - Ref("fitted", a)[i];
        cvres[i] = Octane(i + 1) - Ref(c.key, a)[i];
      }
      // Column 1 is the observed octane in its own units, not mean-centred, and must come back
      // without any rounding. Columns 2 and 3 are the validated prediction and its residual, 4 and
      // 5 the fitted value and its residual.
      EXPECT_EQ(fit.Column(1), OctaneBlock(1, kCal)) << a;
      EXPECT_LE(WorstDiff(fit.Column(2), Ref(c.key, a)), 1e-4 * largest) << a;
      EXPECT_LE(WorstDiff(fit.Column(3), cvres), 1e-4 * largest) << a;
      EXPECT_LE(WorstDiff(fit.Column(4), Ref("fitted", a)), 1e-4 * largest) << a;
      EXPECT_LE(WorstDiff(fit.Column(5), res), 1e-4 * largest) << a;
    }
    // Reading with a BestI changes the count in force as a side effect. The loop ended with a =
    // 10, so 10 is now the count, whatever the run had chosen.
    EXPECT_EQ(BestIs(pcr.get())[0], static_cast<float>(kA)) << "the last BestI given stays in force";
  }
}

TEST_F(CoPCRTest, RunDWStoresAPCRModelUnderTheOptionsNode) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto pcr = Run(&node);
  const std::vector<EXTERN_DATA_WAREHOUSE_ID> models = cobasetest::ModelChildren(dw_, node);
  // A run with one Y leaves exactly one model below its options node.
  ASSERT_EQ(models.size(), 1u);
  TagRef* data = nullptr;
  dw_->GetData(models[0], &data);
  ASSERT_NE(data, nullptr);
  // The type tag is checked before the static_cast below, which does no check of its own. The same
  // order is kept for the model inside the holder.
  ASSERT_EQ(data->GetType(), static_cast<ULONG>(TAGREF_TYPE_HOLDER_PCR));
  EXPECT_EQ(TAGREF_TYPE_HOLDER_PCR, 46);
  auto* holder = static_cast<ModelHolder*>(data);
  // The object has an IUnknown base through each of its interfaces, at different addresses. The
  // cast goes through IDoPCR to arrive at the pointer the holder keeps.
  EXPECT_EQ(holder->GetInterface(), static_cast<IUnknown*>(static_cast<IDoPCR*>(pcr.get())));
  ASSERT_NE(holder->GetModel(), nullptr);
  ASSERT_EQ(holder->GetModel()->GetType(), static_cast<ULONG>(TAGREF_TYPE_MODEL_FBREG));
  auto* model = static_cast<ModelFBReg*>(holder->GetModel());
  EXPECT_EQ(model->GetKind(), 6u);
  const std::string name = model->GetName();
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(name.rfind("PCR ", 0), 0u) << name;
  EXPECT_GT(name.size(), 4u) << "the time stamp follows";
  FBRegComponent* c = model->GetComponent(0);
  ASSERT_NE(c, nullptr);
  // No table has been read with a BestI yet, so the count in the model and the one in force are
  // both the run's own choice.
  EXPECT_EQ(static_cast<float>(c->GetBestFactorCount()), BestIs(pcr.get())[0]);
}

// The set holds a scaled copy of the run's X, a block of its own, and the
// alg-run X holds on to the stored X it only reads: the tables outlive the
// data nodes.
TEST_F(CoPCRTest, TheRunsXIsCopiedForTheSet) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto pcr = Run(&node);
  ASSERT_NE(pcr->GetCalibrationSet(), nullptr);
  ASSERT_NE(pcr->GetCalibrationSet()->GetX(), nullptr);
  ASSERT_NE(pcr->GetAlgRunX(), nullptr);
  EXPECT_NE(pcr->GetCalibrationSet()->GetX()->ShareData(), pcr->GetAlgRunX()->ShareData());
  const Table before = Get(pcr.get(), pcrAlgRunX, 0);
  // Residuals at 3 factors, read once with the data nodes in place and once after their removal.
  // Both reads name the count, so they ask for the same table.
  const Table residualsBefore = Get(pcr.get(), pcrPerY_XResiduals, 1, 3);
  for (EXTERN_DATA_WAREHOUSE_ID d : datasets_) dw_->Remove(d);
  datasets_.clear();
  const Table after = Get(pcr.get(), pcrAlgRunX, 0);
  ASSERT_EQ(after.hr, S_OK) << DescribeErrors();
  EXPECT_EQ(after.v, before.v);
  // Compared with the source data as well, since two equally damaged reads would agree with each
  // other.
  EXPECT_EQ(after.v, XBlock(1, kCal));
  EXPECT_EQ(Get(pcr.get(), pcrPerY_XResiduals, 1, 3).v, residualsBefore.v);
}

// Without scaling the set keeps the run's X, which PCR only reads: the set's
// X is the alg-run X, and after the run both still hold the stored values.
TEST_F(CoPCRTest, WithoutScalingTheSetReadsTheRunsXItself) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto pcr = Run(&node, Options(NOSCALE, kFactors, CROSS, 1));
  ASSERT_NE(pcr->GetCalibrationSet(), nullptr);
  // The same Matrix object and not merely equal values. Writing to the set's X would therefore
  // change the run's X, which the next line rules out for the whole validated run.
  EXPECT_EQ(pcr->GetCalibrationSet()->GetX(), pcr->GetAlgRunX());
  EXPECT_EQ(Get(pcr.get(), pcrAlgRunX, 0).v, XBlock(1, kCal));
}

TEST_F(CoPCRTest, ArrayRunGivesTheRunDWTablesAndLeavesNoNode) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto viaDW = Run(&node);
  // Counted after the first run has stored its data, so that a root left behind by the array run
  // is the one thing that can change the number.
  const size_t roots = cobasetest::Roots(dw_).size();
  auto pcr = NewObject();
  FloatArg x(XBlock(1, kCal)), y(OctaneBlock(1, kCal));
  ROptPCRstruct record = Options(MCENTER, kFactors, CROSS, 1);
  // Initialize comes before Run, which takes the arrays directly and needs no options node.
  ASSERT_EQ(pcr->Initialize(nullptr, nullptr), S_OK) << DescribeErrors();
  ASSERT_EQ(pcr->Run(&x, kVars, kCal, &y, 1, &record, nullptr, nullptr), S_OK) << DescribeErrors();
  EXPECT_EQ(cobasetest::Roots(dw_).size(), roots);
  for (LONG which : {pcrPerY_RegressionVector, pcrPerY_YFit, pcrPerY_ValidatedPredictedY}) {
    const Table a = Get(pcr.get(), which), b = Get(viaDW.get(), which);
    EXPECT_EQ(a.cols, b.cols) << which;
    // The difference from a vector of zeros is the largest value in the table, so the limit grows
    // with the data: a largest value of 90 gives 1e-5 x 91 = 0.00091. The added 1 keeps the limit
    // above zero for a table of tiny values.
    EXPECT_LE(WorstDiff(a.v, b.v), 1e-5 * (1.0 + WorstDiff(b.v, std::vector<float>(b.v.size(), 0.0f)))) << which;
  }
}

TEST_F(CoPCRTest, EdgeCasesOfTheGetters) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto noval = Run(&node, Options(MCENTER, 4, NOVAL, 0));
  // No validated tables without validation.
  const Table none = Get(noval.get(), pcrPerY_ValidatedPredictedY, 1, 0);
  // The run has no validation, so the table is absent, which is reported as success with no
  // columns.
  EXPECT_EQ(none.hr, S_OK);
  EXPECT_EQ(none.cols, 0);
  // A value outside 0..25.
  EXPECT_EQ(Get(noval.get(), 26).hr, E_FAIL);
  EXPECT_EQ(FindError(ALGERR_BAD_ENUM_VALUE).source, "CCoPCR GetResultMatrix");
  EXPECT_EQ(Get(noval.get(), -1).hr, E_FAIL);
  // A per-Y table of Y 0, and of a Y the run does not have.
  EXPECT_EQ(Get(noval.get(), pcrPerY_S, 0).hr, E_FAIL);
  EXPECT_EQ(FindError(20025).param, "The ChildIdx1 parameter") << DescribeErrors();
  EXPECT_EQ(Get(noval.get(), pcrPerY_S, 2).hr, E_FAIL);
  // Index 2 passes the parameter check that stops index 0 and fails one step later, when the
  // results of that Y are fetched. The two cases therefore leave different errors.
  EXPECT_EQ(FindError(ALGERR_STEP_FAILED).param, "Get_Pcr") << DescribeErrors();
  // BestI 0 of the scores contribution reads the count in force and keeps
  // it; a positive one names the factor and keeps it too.
  const std::vector<float> best = BestIs(noval.get());
  EXPECT_EQ(Get(noval.get(), pcrPerY_ScoresContribution, 1, 0).hr, S_OK);
  EXPECT_EQ(Get(noval.get(), pcrPerY_ScoresContribution, 1, 2).hr, S_OK);
  EXPECT_EQ(BestIs(noval.get()), best);
  // Not-implemented slots.
  float f = 0.0f;
  EXPECT_EQ(noval->GetTotalVar(&f), E_NOTIMPL);
  EXPECT_EQ(noval->CancelRun(), E_NOTIMPL);
  EXPECT_EQ(noval->GetProgress(&f), E_NOTIMPL);
  SAFEARRAY* sa = nullptr;
  EXPECT_EQ(noval->GetAlignToAnchors(&sa), E_NOTIMPL);
  // A bad scaling selector names PCR's source.
  EXPECT_EQ(noval->GetScalingVector(static_cast<ScalingVector>(2), 0, &sa), E_FAIL);
  EXPECT_EQ(FindError(ALGERR_BAD_ENUM_VALUE).source, "CCoPCR GetScalingVector");
}

TEST_F(CoPCRTest, FailedPreparationLeavesNoCalibrationSet) {
  ROptPCRstruct badProbability = Options(MCENTER, 3, NOVAL, 0);
  // A probability must lie between 0 and 1, so 1.5 makes the run fail while it is being prepared.
  badProbability.fModelingProb = 1.5f;
  const EXTERN_DATA_WAREHOUSE_ID node = Nodes(badProbability);
  auto pcr = NewObject();
  EXPECT_EQ(pcr->RunDW(static_cast<LONG>(node), &badProbability), E_FAIL);
  EXPECT_EQ(pcr->GetRunState(), CoBaseRun::kStateFailed);
  EXPECT_EQ(pcr->GetCalibrationSet(), nullptr);
  // The failed run must not leave a model node that a predictor could later pick up.
  EXPECT_TRUE(cobasetest::ModelChildren(dw_, node).empty());
  EXPECT_EQ(FindError(ERR_CODE_GENERAL).code, static_cast<ULONG>(ERR_CODE_GENERAL)) << DescribeErrors();
}

// ---- Restores ------------------------------------------------------------------------------

struct RunArrays {
  // What a host would have to keep of a finished run to restore it: the scaling vectors, the per-Y
  // tables and, for a validated run, the three validation tables. The tables keep their sizes
  // because RestoreValidation passes them on.
  std::vector<float> xOffset, xFactor, yOffset, yFactor;
  Table U, S, V, UY, error, eig, valPred, valESS, valDist;
  LONG best = 0;
};

// Offset or factor vector of the scaling, of the X columns when forYs is 0 and of the Ys when it
// is not.
std::vector<float> Scaling(IDoPCR* pcr, ScalingVector which, BOOL forYs) {
  SAFEARRAY* sa = nullptr;
  EXPECT_EQ(pcr->GetScalingVector(which, forYs, &sa), S_OK);
  return algtest::TakeFloats(sa);
}

RunArrays ArraysOf(IDoPCR* pcr) {
  RunArrays r;
  r.xOffset = Scaling(pcr, svOffset, 0);
  r.xFactor = Scaling(pcr, svFactor, 0);
  r.yOffset = Scaling(pcr, svOffset, -1);
  r.yFactor = Scaling(pcr, svFactor, -1);
  r.U = Get(pcr, pcrPerY_U);
  r.S = Get(pcr, pcrPerY_S);
  r.V = Get(pcr, pcrPerY_Loadings);
  r.UY = Get(pcr, pcrPerY_UY);
  r.error = Get(pcr, pcrPerY_ESSY);
  r.eig = Get(pcr, pcrPerY_Eigenvalues);
  // The values lie column by column, so cutting the 3 x 10 table to its first 10 values keeps
  // column 1. The cols field still says 3 afterwards, but RestorePerY passes only the values.
  r.eig.v.resize(static_cast<size_t>(r.eig.rows));  // column 1: the eigenvalues
  // These three are empty for a run without validation, which is harmless as long as
  // RestoreValidation is not called with them.
  r.valPred = Get(pcr, pcrPerY_ValidatedPredictedY);
  r.valESS = Get(pcr, pcrPerY_ValidatedESS);
  r.valDist = Get(pcr, pcrPerY_ValidatedMDist);
  r.best = static_cast<LONG>(BestIs(pcr)[0]);
  return r;
}

// First step of a restore: ties the object to an options node and hands over the scaling of X and
// Y. The per-Y steps build on the calibration set it leaves.
HRESULT RestoreAlg(IDoPCRRestore* r, EXTERN_DATA_WAREHOUSE_ID node, const RunArrays& a) {
  FloatArg xo(a.xOffset), xf(a.xFactor), yo(a.yOffset), yf(a.yFactor);
  return r->RestoreAlg(static_cast<LONG>(node), &xo, &xf, &yo, &yf);
}
// Second step, for the Y with the 1-based index `child`. The factor count in force travels along
// as a.best, so the restored object opens its tables at the same count as the run.
HRESULT RestorePerY(IDoPCRRestore* r, const RunArrays& a, LONG child = 1) {
  FloatArg U(a.U.v), S(a.S.v), V(a.V.v), UY(a.UY.v), E(a.error.v), eig(a.eig.v);
  return r->RestoreAlgPerY(child, &U, &S, &V, &UY, &E, &eig, nullptr, nullptr, a.best);
}
// Last step, needed when the options ask for validation. One pair of sizes serves all three
// arrays, here 10 columns by 50 rows.
HRESULT RestoreValidation(IDoPCRRestore* r, const RunArrays& a) {
  FloatArg pred(a.valPred.v), ess(a.valESS.v), dist(a.valDist.v);
  return r->RestorePerYValidation(1, a.valPred.cols, a.valPred.rows, &pred, &ess, &dist);
}
// A plain cast and not QueryInterface, so no reference is added: the pointer is good only while
// the caller's object lives.
IDoPCRRestore* RestoreOf(PCRObject* o) { return static_cast<IDoPCRRestore*>(o); }

TEST_F(CoPCRTest, RestoresFromARunsArraysGiveTheRunsTables) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto run = Run(&node);
  const RunArrays arrays = ArraysOf(run.get());
  auto restored = NewObject();
  IDoPCRRestore* r = RestoreOf(restored.get());
  // A second data set with the same options as the run. They must match, because the validation
  // choice in them decides whether the restore waits for the validated tables.
  const EXTERN_DATA_WAREHOUSE_ID node2 = Nodes(Options(MCENTER, kFactors, CROSS, 1));
  ASSERT_EQ(RestoreAlg(r, node2, arrays), S_OK) << DescribeErrors();
  ASSERT_EQ(RestorePerY(r, arrays), S_OK) << DescribeErrors();
  EXPECT_EQ(restored->GetRunState(), CoBaseRun::kStatePartlyRestored) << "the validated tables are still missing";
  ASSERT_EQ(RestoreValidation(r, arrays), S_OK) << DescribeErrors();
  EXPECT_EQ(restored->GetRunState(), CoBaseRun::kStateResults);
  EXPECT_TRUE(cobasetest::ModelChildren(dw_, node2).empty()) << "a restore writes no model";
  EXPECT_EQ(BestIs(restored.get()), BestIs(run.get()));
  // Covers more than the arrays handed in: tables such as the X residuals and the regression
  // vector were not passed and have to be rebuilt from them.
  for (const Shape& s : kValidatedShapes) {
    const Table a = Get(restored.get(), s.which), b = Get(run.get(), s.which);
    EXPECT_EQ(a.hr, b.hr) << s.which << ": " << DescribeErrors();
    EXPECT_EQ(a.cols, b.cols) << s.which;
    EXPECT_EQ(a.rows, b.rows) << s.which;
    EXPECT_LE(WorstDiff(a.v, b.v), 1e-5 * (1.0 + WorstDiff(b.v, std::vector<float>(b.v.size(), 0.0f))))
        << "table " << s.which;
  }
}

TEST_F(CoPCRTest, RestoresRefuseBadIndicesAndArrays) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  const ROptPCRstruct noval = Options(MCENTER, 4, NOVAL, 0);
  auto run = Run(&node, noval);
  const RunArrays arrays = ArraysOf(run.get());
  // With one Y the valid index is 1 alone; the values tried lie just below it, just above it and
  // below zero. Each gets a new object, because the refusal leaves the object in the failed state.
  for (LONG bad : {0, 2, -1}) {
    auto o = NewObject();
    IDoPCRRestore* r = RestoreOf(o.get());
    ASSERT_EQ(RestoreAlg(r, Nodes(noval), arrays), S_OK) << DescribeErrors();
    EXPECT_EQ(RestorePerY(r, arrays, bad), E_FAIL) << bad;
    EXPECT_EQ(FindError(ALGERR_VALUE_RANGE).param, "ChildIndex") << bad;
    EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateFailed) << bad;
    EXPECT_EQ(o->GetCalibrationSet()->GetChild(1)->GetV(), nullptr) << "nothing stored";
  }
  {
    auto o = NewObject();
    IDoPCRRestore* r = RestoreOf(o.get());
    ASSERT_EQ(RestoreAlg(r, Nodes(noval), arrays), S_OK);
    RunArrays shortU = arrays;
    // One value short of 4 x 50 = 200. The length has to be checked before anything is stored, as
    // the null U below confirms.
    shortU.U.v.pop_back();
    EXPECT_EQ(RestorePerY(r, shortU), E_FAIL);
    EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateFailed);
    EXPECT_EQ(o->GetCalibrationSet()->GetChild(1)->GetU(), nullptr);
  }
  {
    auto o = NewObject();
    IDoPCRRestore* r = RestoreOf(o.get());
    ASSERT_EQ(RestoreAlg(r, Nodes(noval), arrays), S_OK);
    ASSERT_EQ(RestorePerY(r, arrays), S_OK) << DescribeErrors();
    EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateResults) << "without validation the last Y ends the restore";
    // Both reads use the same factor count, the one passed as a.best, and the vectors must agree
    // to the last bit.
    EXPECT_EQ(Get(o.get(), pcrPerY_RegressionVector).v, Get(run.get(), pcrPerY_RegressionVector).v);
  }
}

}  // namespace
