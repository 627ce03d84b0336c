// The CLS predictor (CCoCLSPredict) as a host meets it: through IUCLSPredict
// and IDCLSPredict on a real CoForest of the built Storvik server. The
// mixture's NOVAL run model predicting 8 new samples (a subset with two
// reference columns, the map (2, 0, 1)) gives every CLSPredResult table as
// numpy (fixtures/make_cls_reference.py, case "predict"); arrays predict
// alike, their temporary dataset going in every case; the edge cases of the
// object; and the model given another best baseline, saved by the linked
// model and loaded by CoModel, predicts alike here and in a fresh process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/GlobalWarehouse.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "algorithms/framework/services/CCoAlgLinkedModel.h"
#include "algorithms/framework/services/CCoModel.h"
#include "algorithms/regression/cls/CCoCLS.h"
#include "algorithms/regression/cls/CCoCLSPredict.h"
#include "algorithms/regression/pls/CCoPLS.h"
#include "foundation/ErrorStack.h"
#include "interfaces/IAlgLinkedModel.h"
#include "interfaces/ICLSPredict.h"
#include "interfaces/IModel.h"
#include "interfaces/ModelTypes.h"
#include "models/ModelCLS.h"
#include "models/ModelHolder.h"
#include "tests/algorithms/FreshProcessTestSupport.h"
#include "tests/algorithms/regression/cls/CoCLSTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using namespace clstest;
using algtest::FloatArg;
using testsupport::DescribeErrors;
using testsupport::FindError;
using PredictObject = platwin::ComObject<CCoCLSPredict>;

constexpr double kTolerance = 1e-4;
// These must agree with the newx and newref lines of the fixture: 8 x 101 = 808 values are read
// from the first and 8 x 2 = 16 from the second, without a check of the size.
constexpr ULONG kNew = 8, kP = 101;

// The names under which the parent hands the child the model file and the output file; kChild uses
// them on both sides.
constexpr const char* kChildModel = "VELMARIN_CLS_CHILD_MODEL";
constexpr const char* kChildOut = "VELMARIN_CLS_CHILD_OUT";

// The child that loads the saved model in a fresh process.
const algtest::FreshChild kChild{"CoCLSPredictChild.PredictsWithTheSavedModel", kChildModel, kChildOut};

// The new samples, column after column (p x n).
std::vector<float> NewX() {
  // The fixture lists sample after sample, a host's array variable after variable. Variable 1 of
  // sample 2 moves from index 101 to index 1.
  const clsref::Reference& ref = clsref::Load();
  std::vector<float> x;
  for (ULONG c = 0; c < kP; ++c)
    for (ULONG i = 0; i < kNew; ++i) x.push_back(static_cast<float>(ref.newX[i * kP + c]));
  return x;
}
// The two reference columns turned the same way: column 2 of sample 2 moves from index 3 to index
// 9.
std::vector<float> NewRef() {
  const clsref::Reference& ref = clsref::Load();
  std::vector<float> y;
  for (ULONG c = 0; c < 2; ++c)
    for (ULONG i = 0; i < kNew; ++i) y.push_back(static_cast<float>(ref.newRef[i * 2 + c]));
  return y;
}

// Each test gets a fresh predictor and adds its runs and datasets to the lists below, which
// TearDown empties. The helpers record a dataset as soon as it exists, so a test that stops early
// leaves nothing in the warehouse.
class CoCLSPredictTest : public cobasetest::GlobalWarehouseTest {
 protected:
  void SetUp() override {
    GlobalWarehouseTest::SetUp();
    // An ASSERT that fails in the base SetUp returns only from there; without this line the setup
    // would go on with a warehouse that may not be ready.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(clsref::Load().problem.empty()) << clsref::Load().problem;
    predictor_.reset(PredictObject::New());
    ASSERT_NE(predictor_.get(), nullptr);
    // Error information belongs to the thread and outlives a test; cleared here, TakeErrorInfo can
    // only find what this test caused.
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override {
    // The predictor and the runs go first, then the datasets whose nodes they worked on.
    predictor_.reset();
    runs_.clear();
    for (EXTERN_DATA_WAREHOUSE_ID d : datasets_) dw_->Remove(d);
    ErrorScopeTest::TearDown();
  }

  IUCLSPredict* P() { return predictor_.get(); }

  // The MODEL node of the mixture's NOVAL run; its options node in
  // *options when asked. The run object stays alive with the test.
  EXTERN_DATA_WAREHOUSE_ID ModelNode(EXTERN_DATA_WAREHOUSE_ID* options = nullptr) {
    ROptCLSstruct record = Options(NOVAL, 0);
    EXTERN_DATA_WAREHOUSE_ID dataset = 0;
    const EXTERN_DATA_WAREHOUSE_ID node = RunNodes(dw_, clsref::Load().sets.at("mixture"), record, &dataset);
    datasets_.push_back(dataset);
    runs_.emplace_back(platwin::ComObject<CCoCLS>::New());
    // EXPECT rather than ASSERT, since a function that returns a value cannot use ASSERT. After a
    // failed run the answer may be 0, which EZInitialize refuses.
    EXPECT_EQ(runs_.back()->RunDW(static_cast<LONG>(node), &record), S_OK) << DescribeErrors();
    if (options != nullptr) *options = node;
    const auto models = cobasetest::ModelChildren(dw_, node);
    return models.empty() ? 0 : models[0];
  }
  // A subset of the new samples with their two reference columns.
  EXTERN_DATA_WAREHOUSE_ID NewSubset(bool withReference = true) {
    // The callback gets column and row counted from 1, while NewX is column after column from 0:
    // column 2, row 1 is index 8.
    NVectorFloat* x = cobasetest::MakeFloats(kP, kNew, [](ULONG c, ULONG r) { return NewX()[(c - 1) * kNew + r - 1]; });
    NVectorFloat* y = withReference ? cobasetest::MakeFloats(2, kNew, [](ULONG c, ULONG r) {
      return NewRef()[(c - 1) * kNew + r - 1];
    })
                                    : nullptr;
    EXTERN_DATA_WAREHOUSE_ID subset = 0, dataset = 0;
    // The warehouse answers failure while an error is pending.
    testsupport::ClearErrors();
    EXPECT_TRUE(WarehouseData(&subset, x, nullptr, y, nullptr, nullptr)) << DescribeErrors();
    // WarehouseData answers the subset; the dataset above it is what has to be removed at the end.
    dw_->Parent(subset, &dataset);
    datasets_.push_back(dataset);
    return subset;
  }
  // Best 0 leaves the baseline in force, and 1 to 5 choose one. The HRESULT is handed back rather
  // than asserted, because many tests expect a refusal.
  Table GetPred(LONG which, LONG y = 1, LONG best = 0) {
    Table t;
    SAFEARRAY* sa = nullptr;
    t.hr = P()->GetResultMatrix(static_cast<CLSPredResult>(which), y, best, &t.cols, &t.rows, &sa);
    // TakeFloats takes the array over; after a refused call the pointer is still the null set
    // above.
    t.v = algtest::TakeFloats(sa);
    return t;
  }
  HRESULT PredictDW(float probability, const std::vector<float>& map, bool withReference = true) {
    FloatArg m(map);
    // An empty map goes as a null pointer, which stands for no map, not for a map of no entries.
    return P()->PredictDW(static_cast<LONG>(NewSubset(withReference)), probability, map.empty() ? nullptr : &m);
  }
  HRESULT EZPredictNew(float probability = 0.0f, ULONG cols = kP) {
    std::vector<float> x = NewX();
    // The values are column after column, so cutting the end drops whole variables: kP - 3 columns
    // keep 98 x 8 = 784 values, the first 98 variables of every sample.
    x.resize(static_cast<size_t>(cols) * kNew);
    FloatArg arg(x);
    return P()->EZPredict(&arg, static_cast<LONG>(cols), kNew, probability);
  }

  testsupport::Released<PredictObject> predictor_;
  std::vector<testsupport::Released<platwin::ComObject<CCoCLS>>> runs_;
  std::vector<EXTERN_DATA_WAREHOUSE_ID> datasets_;
};

TEST_F(CoCLSPredictTest, PredictDWGivesEveryTableAsNumpy) {
  const clsref::Case* c = clsref::Load().Prediction();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode())), S_OK) << DescribeErrors();
  // Each entry belongs to a component and names a reference column from 1: component 1 is compared
  // with column 2, component 2 with none, component 3 with column 1.
  ASSERT_EQ(PredictDW(0.0f, {2, 0, 1}), S_OK) << DescribeErrors();
  const std::pair<const char*, CLSPredResult> names[] = {
      {"clspredYPredictions", clspredYPredictions},
      {"clspredErrorAnalysis", clspredErrorAnalysis},
      {"clspredXResiduals", clspredXResiduals},
      {"clspredPerY_YFit", clspredPerY_YFit},
      {"clspredPerY_OutlierDiagnostics", clspredPerY_OutlierDiagnostics},
      {"clspredOutlierDiagnosticCutoffs", clspredOutlierDiagnosticCutoffs},
  };
  ULONG compared = 0;
  for (const auto& [key, table] : c->tables) {
    std::istringstream k(key);
    std::string name;
    LONG j = 0;
    k >> name >> j;
    for (const auto& [n, which] : names) {
      if (name != n) continue;
      // Whole-run tables have j 0 in the fixture, but the call wants a component, so they ask with
      // 1.
      const Table t = GetPred(which, j > 0 ? j : 1);
      EXPECT_EQ(t.hr, S_OK) << key << ": " << DescribeErrors();
      EXPECT_LT(clsref::RelativeDiff(t.v, t.cols, t.rows, table), kTolerance) << key;
      ++compared;
    }
  }
  // Four whole-run tables and two per component for 3 components, 4 + 6 = 10. A key without an
  // entry in names is passed over by the loop, and this count brings it to light.
  EXPECT_EQ(compared, 10u);
}

TEST_F(CoCLSPredictTest, ArraysPredictAsTheSubsetAndLeaveNoDataset) {
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode())), S_OK) << DescribeErrors();
  ASSERT_EQ(PredictDW(0.0f, {2, 0, 1}), S_OK) << DescribeErrors();
  // Kept now, since the next prediction replaces the tables of this one.
  const Table amounts = GetPred(clspredYPredictions), analysis = GetPred(clspredErrorAnalysis);
  // Counted after the subset was made, so only the temporary datasets of the calls below could
  // change the number.
  const size_t roots = cobasetest::Roots(dw_).size();
  ASSERT_EQ(EZPredictNew(), S_OK) << DescribeErrors();
  // Equal to the last bit: the same floats reach the predictor by both ways.
  EXPECT_EQ(GetPred(clspredYPredictions).v, amounts.v);
  EXPECT_EQ(GetPred(clspredErrorAnalysis).v, std::vector<float>(8, 0.0f)) << "no reference: one column of zeros";
  // Without a reference the fit of a component has 2 columns, with one it has 4.
  EXPECT_EQ(GetPred(clspredPerY_YFit, 1).cols, 2);
  // Predict's reference array reaches the error analysis.
  FloatArg x(NewX()), ref(NewRef()), map(std::vector<float>{2, 0, 1});
  // The same two reference columns and the same map as for the subset, so the error analysis must
  // be the same as well.
  ASSERT_EQ(P()->Predict(&x, kP, kNew, 0.0f, nullptr, 0, 2, &ref, &map), S_OK) << DescribeErrors();
  EXPECT_EQ(GetPred(clspredErrorAnalysis).v, analysis.v);
  EXPECT_EQ(GetPred(clspredPerY_YFit, 1).cols, 4);
  EXPECT_EQ(cobasetest::Roots(dw_).size(), roots);
  // A failing prediction removes its dataset too.
  EXPECT_EQ(EZPredictNew(0.0f, kP - 3), E_FAIL);
  // The pending error would make the warehouse answer failure to the count of its roots.
  testsupport::ClearErrors();
  EXPECT_EQ(cobasetest::Roots(dw_).size(), roots);
}

TEST_F(CoCLSPredictTest, EdgeCases) {
  // Nothing to predict with, nothing predicted.
  EXPECT_EQ(EZPredictNew(), E_FAIL);
  // No model is loaded yet. The next refusal has another code: a model is there, but it has
  // predicted nothing.
  EXPECT_EQ(FindError(ALGERR_NO_PREDICTOR).code, static_cast<ULONG>(ALGERR_NO_PREDICTOR));
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode())), S_OK) << DescribeErrors();
  EXPECT_EQ(GetPred(clspredYPredictions).hr, E_FAIL);
  EXPECT_EQ(FindError(ALGERR_NO_PREDICTION).code, static_cast<ULONG>(ALGERR_NO_PREDICTION)) << DescribeErrors();
  // Probability 0 is the model's; 0.99999 is refused and changes nothing.
  ASSERT_EQ(PredictDW(0.0f, {1}), S_OK) << DescribeErrors();
  // The fourth value of the cutoffs is the probability used. at() throws when the table is
  // missing, where an index would read past the end.
  EXPECT_FLOAT_EQ(GetPred(clspredOutlierDiagnosticCutoffs).v.at(3), 0.95f);
  EXPECT_EQ(GetPred(clspredErrorAnalysis).cols, 1) << "map (1): one column";
  EXPECT_EQ(GetPred(clspredPerY_YFit, 1).cols, 4);
  EXPECT_EQ(PredictDW(0.99999f, {1}), E_FAIL);
  // This refusal is looked up in the text of the COM error information, not on the error stack.
  EXPECT_NE(algtest::TakeErrorInfo().find("prediction probability"), std::string::npos);
  // The adjusted X needs an adjusted prediction.
  ASSERT_EQ(PredictDW(0.9f, {}), S_OK);
  EXPECT_FLOAT_EQ(GetPred(clspredOutlierDiagnosticCutoffs).v.at(3), 0.9f);
  EXPECT_EQ(GetPred(clspredAdjustedX).hr, E_FAIL);
  EXPECT_EQ(FindError(ALGERR_BAD_ENUM_VALUE).source, "CCoCLS GetResultMatrix Pred");
  // Indexes, selectors and baselines.
  EXPECT_EQ(GetPred(clspredPerY_YFit, 0).hr, E_FAIL);
  EXPECT_EQ(FindError(ALGERR_VALUE_RANGE).param, "Y index");
  EXPECT_EQ(GetPred(clspredPerY_OutlierDiagnostics, 4).hr, E_FAIL);
  EXPECT_EQ(GetPred(7).hr, E_FAIL);
  // Baselines count from 1 here, so 5 is the last and 6 the first one refused.
  EXPECT_EQ(GetPred(clspredYPredictions, 1, 6).hr, E_FAIL);
  EXPECT_EQ(FindError(ALGERR_VALUE_RANGE).param, "BestBaseline");
  const Table linear = GetPred(clspredYPredictions, 1, 3);
  EXPECT_EQ(linear.hr, S_OK);
  EXPECT_EQ(GetPred(clspredYPredictions).v, linear.v) << "the baseline stays in force";
}

TEST_F(CoCLSPredictTest, MapEntriesMustNameAReferenceColumn) {
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode())), S_OK) << DescribeErrors();
  // One past the two reference columns, a negative entry and a fraction; an entry has to be a
  // whole number from 0 to 2.
  for (const std::vector<float>& map : {std::vector<float>{3, 0, 0}, std::vector<float>{0, -1, 0},
                                        std::vector<float>{1.5f, 0, 0}}) {
    EXPECT_EQ(PredictDW(0.0f, map), E_FAIL) << map[0] << " " << map[1];
    EXPECT_EQ(FindError(ALGERR_VALUE_RANGE).param, "A MapYrefToModel entry") << DescribeErrors();
  }
  // A map shorter than the components maps the rest to nothing.
  ASSERT_EQ(PredictDW(0.0f, {2}), S_OK) << DescribeErrors();
  EXPECT_EQ(GetPred(clspredErrorAnalysis).cols, 1);
  // Component 3 has no entry and so no reference: its fit keeps 2 columns.
  EXPECT_EQ(GetPred(clspredPerY_YFit, 3).cols, 2);
}

TEST_F(CoCLSPredictTest, OtherModelsAreRefused) {
  // A PLS model of the same samples.
  ROptPLSstruct record{};
  record.eScalingChoice = MCENTER;
  record.lNumFactorsToExtract = 2;
  record.fModelingProb = 0.95f;
  const clsref::DataSet& d = clsref::Load().sets.at("mixture");
  NVectorFloat* x = cobasetest::MakeFloats(d.p, d.n, [&](ULONG c, ULONG r) { return d.x[(r - 1) * d.p + c - 1]; });
  // The only response is the amount of component 1, the first of the m values in each row.
  NVectorFloat* y = cobasetest::MakeFloats(1, d.n, [&](ULONG, ULONG r) { return d.y[(r - 1) * d.m]; });
  EXTERN_DATA_WAREHOUSE_ID dataset = 0;
  const EXTERN_DATA_WAREHOUSE_ID node = cobasetest::RunOptionsNode(dw_, x, y, new PLSOptions(&record), &dataset);
  datasets_.push_back(dataset);
  testsupport::Released<platwin::ComObject<CCoPLS>> pls(platwin::ComObject<CCoPLS>::New());
  ASSERT_EQ(pls->RunDW(static_cast<LONG>(node), &record), S_OK) << DescribeErrors();
  // A good CLS model is loaded first, so that the refusal of the PLS model can be seen to drop it
  // too.
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode())), S_OK) << DescribeErrors();
  EXPECT_EQ(P()->EZInitialize(static_cast<LONG>(cobasetest::ModelChildren(dw_, node)[0])), E_FAIL);
  const testsupport::ErrorSeen e = FindError(ALGERR_WRONG_MODEL_KIND);
  EXPECT_EQ(e.param, "CLS") << DescribeErrors();
  EXPECT_EQ(EZPredictNew(), E_FAIL) << "no predictor is left";
}

// A model written before the baseline statistics (version 250 or less)
// predicts with baseline 0 and ignores BestBaseline1offset.
TEST_F(CoCLSPredictTest, OldModelsKeepBaselineNone) {
  const EXTERN_DATA_WAREHOUSE_ID node = ModelNode();
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(node)), S_OK);
  ASSERT_EQ(PredictDW(0.0f, {}), S_OK);
  // Baseline 1 of this call is baseline 0 of the model, the fit without baseline rows.
  const Table none = GetPred(clspredYPredictions, 1, 1);
  TagRef* data = nullptr;
  dw_->GetData(node, &data);
  ASSERT_NE(data, nullptr);
  // The version is changed in the model held by the warehouse node, so the predictor has to be
  // initialized again to meet it.
  static_cast<ModelHolder*>(data)->GetModelBase()->SetModelVersion(250);
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(node)), S_OK) << DescribeErrors();
  ASSERT_EQ(PredictDW(0.0f, {}), S_OK);
  // Baseline 3 is asked for and the amounts are still those without a baseline.
  EXPECT_EQ(GetPred(clspredYPredictions, 1, 3).v, none.v);
  EXPECT_EQ(GetPred(clspredYPredictions).v, none.v);
}

TEST_F(CoCLSPredictTest, TheDualInterfaceReachesTheSameTables) {
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode())), S_OK);
  ASSERT_EQ(PredictDW(0.0f, {2, 0, 1}), S_OK);
  IDCLSPredict* dual = nullptr;
  ASSERT_EQ(P()->QueryInterface(IID_IDCLSPredict, reinterpret_cast<void**>(&dual)), S_OK);
  // QueryInterface added a reference, which this holder gives back at the end of the test.
  testsupport::Released<IDCLSPredict> release(dual);
  IDispatch* dispatch = nullptr;
  ASSERT_EQ(P()->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  testsupport::Released<IDispatch> releaseDispatch(dispatch);
  testsupport::Bstr name(u"GetResultMatrixDC");
  LPOLESTR names[] = {name.get()};
  DISPID id = 0;
  ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, DISPID_IDCLSPREDICT_GETRESULTMATRIXDC);
  // Component 3 is valid for the tables per component, and the same index goes to both interfaces
  // for the others.
  for (LONG which = clspredYPredictions; which <= clspredOutlierDiagnosticCutoffs; ++which) {
    const Table direct = GetPred(which, 3);
    LONG cols = 0, rows = 0;
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(dual->GetResultMatrixDC(static_cast<CLSPredResult>(which), 3, 0, &cols, &rows, &v), S_OK);
    ASSERT_EQ(v.vt, VT_ARRAY | VT_R4);
    EXPECT_EQ(cols, direct.cols);
    EXPECT_EQ(rows, direct.rows);
    EXPECT_EQ(algtest::TakeFloats(v.parray), direct.v) << which;
    // TakeFloats has taken the array, so the VARIANT must no longer claim it.
    v.vt = VT_EMPTY;
  }
}

// The run's model linked to its run, given another best baseline, saved by
// the linked model and loaded again by CoModel (after the run and its data
// are gone) predicts as the model in memory, here and in a fresh process.
TEST_F(CoCLSPredictTest, ModelSavedByTheLinkedModelAndLoadedPredictsAlike) {
  EXTERN_DATA_WAREHOUSE_ID options = 0;
  ModelNode(&options);
  // Asking the run for a table at baseline 5 also puts that baseline in force, which is choice 4
  // in the model saved below.
  ASSERT_EQ(Get(runs_.back().get(), clsKhat, 1, 5).hr, S_OK);  // baseline "Cubic"
  const std::string path = testsupport::FreshTestFolder("") + "/mixture_cls.mod";
  std::vector<float> inMemory;
  {
    testsupport::Released<platwin::ComObject<CCoAlgLinkedModel>> linked(
        platwin::ComObject<CCoAlgLinkedModel>::New());
    // Starts with a value other than the expected IDCLS, so that the check shows that Create has
    // set it.
    ALGO_ID algorithm = NO_ALGO;
    LONG handle = 0;
    ASSERT_EQ(linked->Create(static_cast<LONG>(options), &algorithm, &handle), S_OK) << DescribeErrors();
    EXPECT_EQ(algorithm, IDCLS);
    testsupport::Bstr file(testsupport::Wide(path));
    ASSERT_EQ(linked->SaveToFile(file.get()), S_OK) << DescribeErrors();
    auto* model = static_cast<ModelCLS*>(linked->GetModel());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetBaselineChoice(), 4u) << "the run's baseline went into the model";
    ASSERT_EQ(P()->EZInitialize(handle), S_OK) << DescribeErrors();
    ASSERT_EQ(EZPredictNew(), S_OK) << DescribeErrors();
    inMemory = GetPred(clspredYPredictions).v;
    ASSERT_EQ(P()->EZInitialize(0), E_FAIL);  // lets the linked model go
    testsupport::ClearErrors();
  }
  runs_.clear();
  for (EXTERN_DATA_WAREHOUSE_ID d : datasets_) dw_->Remove(d);
  // TearDown goes through this list too and would otherwise remove the same datasets a second
  // time.
  datasets_.clear();

  const algtest::LoadedModel model(path);
  ASSERT_EQ(model.hr, S_OK) << DescribeErrors();
  EXPECT_EQ(model.algorithm, IDCLS);
  const LONG handle = model.handle;
  ASSERT_EQ(P()->EZInitialize(handle), S_OK) << DescribeErrors();
  ASSERT_EQ(EZPredictNew(), S_OK) << DescribeErrors();
  const std::vector<float> loaded = GetPred(clspredYPredictions).v;
  // Three components for each of the 8 samples, 24 amounts.
  ASSERT_EQ(loaded.size(), static_cast<size_t>(3 * kNew));
  // Exact equality: saving and loading must not lose a bit of what the prediction uses.
  EXPECT_EQ(loaded, inMemory);
  EXPECT_EQ(GetPred(clspredErrorAnalysis).v, std::vector<float>(8, 0.0f));

  const std::vector<float> fresh = kChild.Run(path, path + ".out");
  // The sizes are compared first, because a child that wrote nothing would leave the loop below
  // with nothing to compare.
  ASSERT_EQ(fresh.size(), loaded.size()) << "the child failed";
  // The tolerance has an absolute and a relative part: an amount of 2 may differ by 3e-6, one near
  // 0 still by 1e-6.
  for (size_t i = 0; i < fresh.size(); ++i) EXPECT_NEAR(fresh[i], inMemory[i], 1e-6 * (1 + std::fabs(inMemory[i]))) << i;
}

// The child of ModelSavedByTheLinkedModelAndLoadedPredictsAlike: loads the
// model file with CoModel in its own warehouse and writes its predictions.
class CoCLSPredictChild : public CoCLSPredictTest {};

TEST_F(CoCLSPredictChild, PredictsWithTheSavedModel) {
  std::string modelFile, outFile;
  // In an ordinary run of all tests nobody has named the files, and the test skips instead of
  // failing.
  if (!kChild.Files(&modelFile, &outFile))
    GTEST_SKIP() << "runs as the child of ModelSavedByTheLinkedModelAndLoadedPredictsAlike only";
  const algtest::LoadedModel model(modelFile);
  ASSERT_EQ(model.hr, S_OK) << DescribeErrors();
  ASSERT_EQ(model.algorithm, IDCLS);
  ASSERT_EQ(P()->EZInitialize(model.handle), S_OK) << DescribeErrors();
  ASSERT_EQ(EZPredictNew(), S_OK) << DescribeErrors();
  // The same table in the same order as the parent's, which compares the two value by value.
  algtest::WriteFloats(outFile, GetPred(clspredYPredictions).v);
}

}  // namespace
