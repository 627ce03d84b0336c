// The PCR predictor (CCoPCRPredict) through IUPCRPredict and IDPCRPredict,
// on a real CoForest of the built Storvik server. The model of a PCR run
// (CCoPCR RunDW) of the first 50 gasoline samples (octane, mean-centred, 10
// factors, leave-one-out) predicts the other 10 samples as R pls `predict`
// does (fixtures/make_copcr_reference.R); the same model linked to its run,
// given another best factor count, saved by CoAlgLinkedModel::SaveToFile
// and loaded by CoModel::LoadFromFile, predicts as the model in memory; a
// PLS model is refused; the dual interface gives the same tables; and the
// edge cases of the predictor.
#include <gtest/gtest.h>


#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/GlobalWarehouse.h"
#include "algorithms/framework/services/CCoAlgLinkedModel.h"
#include "algorithms/framework/services/CCoModel.h"
#include "algorithms/regression/pcr/CCoPCR.h"
#include "algorithms/regression/pcr/CCoPCRPredict.h"
#include "algorithms/regression/factor/Calibration.h"
#include "algorithms/regression/pls/CCoPLS.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "foundation/ErrorStack.h"
#include "interfaces/IAlgLinkedModel.h"
#include "interfaces/IModel.h"
#include "interfaces/IPCRPredict.h"
#include "interfaces/ModelTypes.h"
#include "models/ModelFBReg.h"
#include "tests/algorithms/regression/pcr/CoPCRTestSupport.h"
#include "tests/algorithms/FreshProcessTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using namespace pcrtest;
using algtest::FloatArg;
using testsupport::DescribeErrors;
using testsupport::FindError;
using PredictObject = platwin::ComObject<CCoPCRPredict>;

// The environment of the prediction child: the model file and the file for
// its predictions.
constexpr const char* kChildModel = "VELMARIN_PCR_CHILD_MODEL";
constexpr const char* kChildOut = "VELMARIN_PCR_CHILD_OUT";

// The child that loads the saved model in a fresh process.
const algtest::FreshChild kChild{"CoPCRPredictChild.PredictsWithTheSavedModel", kChildModel, kChildOut};

class CoPCRPredictTest : public cobasetest::GlobalWarehouseTest {
 protected:
  void SetUp() override {
    GlobalWarehouseTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Reference().count("problem"), 0u) << "cannot read copcr_reference.txt";
    predictor_.reset(PredictObject::New());
    ASSERT_NE(predictor_.get(), nullptr);
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override {
    predictor_.reset();
    runs_.clear();
    for (EXTERN_DATA_WAREHOUSE_ID d : datasets_) dw_->Remove(d);
    ErrorScopeTest::TearDown();
  }

  IUPCRPredict* P() { return predictor_.get(); }

  // The MODEL node of a PCR run (CROSS 1, 10 factors); its options node in
  // *options when asked. The run object stays alive with the test.
  EXTERN_DATA_WAREHOUSE_ID ModelNode(EXTERN_DATA_WAREHOUSE_ID* options = nullptr, ValidationChoice validation = CROSS) {
    ROptPCRstruct record = Options(MCENTER, kFactors, validation, validation == CROSS ? 1 : 0);
    EXTERN_DATA_WAREHOUSE_ID dataset = 0;
    const EXTERN_DATA_WAREHOUSE_ID node = RunNodes(dw_, record, &dataset);
    datasets_.push_back(dataset);
    runs_.emplace_back(platwin::ComObject<CCoPCR>::New());
    EXPECT_EQ(runs_.back()->RunDW(static_cast<LONG>(node), &record), S_OK) << DescribeErrors();
    if (options != nullptr) *options = node;
    const auto models = cobasetest::ModelChildren(dw_, node);
    return models.empty() ? 0 : models[0];
  }
  // The MODEL node of a PLS run of the same data.
  EXTERN_DATA_WAREHOUSE_ID PLSModelNode() {
    ROptPLSstruct record{};
    record.eScalingChoice = MCENTER;
    record.lNumFactorsToExtract = 3;
    record.fModelingProb = 0.95f;
    record.eValidationChoice = NOVAL;
    NVectorFloat* x = cobasetest::MakeFloats(kVars, kCal, [](ULONG c, ULONG r) { return X(r, c); });
    NVectorFloat* y = cobasetest::MakeFloats(1, kCal, [](ULONG, ULONG r) { return Octane(r); });
    EXTERN_DATA_WAREHOUSE_ID dataset = 0;
    const EXTERN_DATA_WAREHOUSE_ID node = cobasetest::RunOptionsNode(dw_, x, y, new PLSOptions(&record), &dataset);
    datasets_.push_back(dataset);
    testsupport::Released<platwin::ComObject<CCoPLS>> run(platwin::ComObject<CCoPLS>::New());
    EXPECT_EQ(run->RunDW(static_cast<LONG>(node), &record), S_OK) << DescribeErrors();
    const auto models = cobasetest::ModelChildren(dw_, node);
    return models.empty() ? 0 : models[0];
  }

  HRESULT EZPredictNew(float probability = 0.0f, ULONG cols = kVars) {
    std::vector<float> x = XBlock(kCal + 1, kNew);
    x.resize(static_cast<size_t>(cols) * kNew);
    FloatArg arg(x);
    return P()->EZPredict(&arg, static_cast<LONG>(cols), kNew, probability);
  }
  HRESULT PredictWithReference() {
    FloatArg x(XBlock(kCal + 1, kNew)), ref(OctaneBlock(kCal + 1, kNew)), map(std::vector<float>{1.0f});
    return P()->Predict(&x, kVars, kNew, 0.0f, nullptr, 0, 1, &ref, &map);
  }
  Table GetPred(LONG which, LONG y = 1, LONG bestI = 0) {
    Table t;
    SAFEARRAY* sa = nullptr;
    t.hr = P()->GetResultMatrix(static_cast<PCRPredResult>(which), y, bestI, &t.cols, &t.rows, &sa);
    t.v = algtest::TakeFloats(sa);
    return t;
  }
  static void ExpectRelative(const std::vector<float>& got, const std::vector<double>& want, double rel,
                             const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], rel * std::fabs(want[i])) << what << " " << i;
  }

  testsupport::Released<PredictObject> predictor_;
  std::vector<testsupport::Released<platwin::ComObject<CCoPCR>>> runs_;
  std::vector<EXTERN_DATA_WAREHOUSE_ID> datasets_;
};

TEST_F(CoPCRPredictTest, PredictionsEqualRForEveryFactorCount) {
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode())), S_OK) << DescribeErrors();
  ASSERT_EQ(EZPredictNew(), S_OK) << DescribeErrors();
  for (int k = 1; k <= static_cast<int>(kFactors); ++k) {
    const Table t = GetPred(pcrpredPerYPredictedY, 1, k);
    ASSERT_EQ(t.hr, S_OK);
    EXPECT_EQ(t.cols, 1);
    EXPECT_EQ(t.rows, static_cast<LONG>(kNew));
    ExpectRelative(t.v, Ref("predict", k), 1e-4, "k=" + std::to_string(k));
  }
}

// Every table of PCRPredResult in its shape; 11 is the score statistics
// (2 by k), 12 and a missing adjusted X fail with PCR's source.
TEST_F(CoPCRPredictTest, EveryTableInItsShapeAndTheRefusedValues) {
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode())), S_OK) << DescribeErrors();
  ASSERT_EQ(PredictWithReference(), S_OK) << DescribeErrors();
  const LONG k = 4, m = kNew, p = kVars, A = kFactors;
  struct Shape {
    LONG which, cols, rows;
  };
  const Shape shapes[] = {
      {pcrpredPerYErrorAnalysis, 1, 8},   {pcrpredPerYScores, A, m},
      {pcrpredPerYOutlierDiagnostics, 4, m}, {pcrpredPerYOutlierDiagnosticCutoffs, 1, 4},
      {pcrpredPerYPredictedY, 1, m},      {pcrpredPerYFit, 5, m},
      {pcrpredPerYXResiduals, p, m},      {pcrpredPerYXReconstructed, p, m},
      {pcrpredPerY_OSC_X, 0, 0},          {pcrpredPerY_ScoresContribution, p, m},
      {pcrpredPerY_ModelScoreStats, 2, k},
  };
  ASSERT_EQ(GetPred(pcrpredPerYPredictedY, 1, k).hr, S_OK);
  for (const Shape& s : shapes) {
    const Table t = GetPred(s.which);
    EXPECT_EQ(t.hr, S_OK) << s.which << ": " << DescribeErrors();
    EXPECT_EQ(t.cols, s.cols) << s.which;
    EXPECT_EQ(t.rows, s.rows) << s.which;
  }
  for (LONG bad : {static_cast<LONG>(pcrpredAdjustedX), static_cast<LONG>(12), static_cast<LONG>(-1)}) {
    testsupport::ClearErrors();
    EXPECT_EQ(GetPred(bad).hr, E_FAIL) << bad;
    EXPECT_EQ(FindError(ALGERR_BAD_ENUM_VALUE).source, "CCoPCR GetResultMatrix Pred") << bad << DescribeErrors();
  }
  // BestI 0 of the contribution reads the count in force and keeps it.
  EXPECT_EQ(GetPred(pcrpredPerY_ScoresContribution, 1, 0).hr, S_OK);
  EXPECT_EQ(GetPred(pcrpredPerY_ScoresContribution, 1, 2).hr, S_OK);
  EXPECT_EQ(GetPred(pcrpredPerY_ModelScoreStats).rows, k) << "the contribution kept the count";
}

// The X residual sums of squares per factor come from the model's slot 5:
// the column sums of the validated table, or the run's per-factor table.
TEST_F(CoPCRPredictTest, ResidualSSPerFactorFromSlotFive) {
  for (ValidationChoice validation : {CROSS, NOVAL}) {
    SCOPED_TRACE(validation);
    ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode(nullptr, validation))), S_OK) << DescribeErrors();
    IDoPCR* run = runs_.back().get();
    numerics::Held<Matrix> rss(predictor_->GetCalibrationSet()->GetChild(1)->GenXResidualSS());
    ASSERT_TRUE(rss);
    ASSERT_EQ(rss->GetRows(), kFactors);
    const Table ess = Get(run, validation == CROSS ? pcrPerY_ValidatedESS : pcrPerY_ESSX);
    ASSERT_EQ(ess.cols, validation == CROSS ? static_cast<LONG>(kFactors) : 1);
    for (ULONG a = 1; a <= kFactors; ++a) {
      double want = 0.0;
      if (validation == CROSS) {
        for (float v : ess.Column(static_cast<LONG>(a))) want += v;
      } else {
        want = ess.v[a - 1];
      }
      EXPECT_NEAR(rss->Get(1, a), want, 1e-5 * want) << "factor " << a;
    }
  }
}

TEST_F(CoPCRPredictTest, APLSModelIsRefusedNamingPCR) {
  EXPECT_EQ(P()->EZInitialize(static_cast<LONG>(PLSModelNode())), E_FAIL);
  const auto e = FindError(ALGERR_WRONG_MODEL_KIND);
  EXPECT_EQ(e.code, static_cast<ULONG>(ALGERR_WRONG_MODEL_KIND)) << DescribeErrors();
  EXPECT_EQ(e.param, "PCR");
  EXPECT_EQ(e.source, "CoBasePredict::InitUsingDW");
  // No predictor is left behind.
  EXPECT_EQ(predictor_->GetCalibrationSet(), nullptr);
  EXPECT_EQ(EZPredictNew(), E_FAIL);
}

TEST_F(CoPCRPredictTest, AFailedInitializeLeavesNoPredictor) {
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode())), S_OK);
  ASSERT_NE(predictor_->GetCalibrationSet(), nullptr);
  EXPECT_EQ(P()->EZInitialize(0), E_FAIL);
  EXPECT_EQ(predictor_->GetCalibrationSet(), nullptr);
  EXPECT_EQ(EZPredictNew(), E_FAIL);
}

TEST_F(CoPCRPredictTest, TemporaryDatasetIsRemovedAfterSuccessAndFailure) {
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode())), S_OK);
  const size_t before = cobasetest::Roots(dw_).size();
  ASSERT_EQ(EZPredictNew(), S_OK);
  EXPECT_EQ(cobasetest::Roots(dw_).size(), before);
  EXPECT_EQ(EZPredictNew(0.0f, kVars - 1), E_FAIL);
  EXPECT_EQ(cobasetest::Roots(dw_).size(), before);
  EXPECT_EQ(GetPred(pcrpredPerYPredictedY).hr, E_FAIL) << "a failed prediction leaves no results";
}

TEST_F(CoPCRPredictTest, VtableAndDualInterfacesGiveTheSameTables) {
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode())), S_OK);
  ASSERT_EQ(EZPredictNew(), S_OK);
  IDPCRPredict* dual = nullptr;
  ASSERT_EQ(P()->QueryInterface(IID_IDPCRPredict, reinterpret_cast<void**>(&dual)), S_OK);
  testsupport::Released<IDPCRPredict> releaseDual(dual);
  for (LONG which : {pcrpredPerYPredictedY, pcrpredPerYScores, pcrpredPerYOutlierDiagnostics,
                     pcrpredPerY_ModelScoreStats}) {
    const Table direct = GetPred(which, 1, 3);
    LONG cols = 0, rows = 0;
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(dual->GetResultMatrixDC(static_cast<PCRPredResult>(which), 1, 3, &cols, &rows, &v), S_OK);
    ASSERT_EQ(v.vt, VT_ARRAY | VT_R4);
    EXPECT_EQ(cols, direct.cols);
    EXPECT_EQ(rows, direct.rows);
    EXPECT_EQ(algtest::TakeFloats(v.parray), direct.v) << which;
    v.vt = VT_EMPTY;
  }
  // Through IDispatch by name.
  IDispatch* dispatch = nullptr;
  ASSERT_EQ(P()->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  testsupport::Released<IDispatch> release(dispatch);
  testsupport::Bstr name(u"GetResultMatrixDC");
  LPOLESTR names[] = {name.get()};
  DISPID id = 0;
  ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  LONG cols = 0, rows = 0;
  VARIANT table;
  VariantInit(&table);
  VARIANT args[6];  // last argument first
  args[0].vt = VT_BYREF | VT_VARIANT;
  args[0].pvarVal = &table;
  args[1].vt = VT_BYREF | VT_I4;
  args[1].plVal = &rows;
  args[2].vt = VT_BYREF | VT_I4;
  args[2].plVal = &cols;
  args[3].vt = VT_I4;
  args[3].lVal = 3;
  args[4].vt = VT_I4;
  args[4].lVal = 1;
  args[5].vt = VT_I4;
  args[5].lVal = pcrpredPerYPredictedY;
  DISPPARAMS params{args, nullptr, 6, 0};
  ASSERT_EQ(dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
  ASSERT_EQ(table.vt, VT_ARRAY | VT_R4);
  EXPECT_EQ(algtest::TakeFloats(table.parray), GetPred(pcrpredPerYPredictedY, 1, 3).v);
  table.vt = VT_EMPTY;
}

// The run's model linked to its run, given a new best factor count, saved
// by the linked model and loaded again by CoModel (after the run, its data
// and the linked model are gone) predicts as the model in memory and as R.
TEST_F(CoPCRPredictTest, ModelSavedByTheLinkedModelAndLoadedPredictsAlike) {
  EXTERN_DATA_WAREHOUSE_ID options = 0;
  ModelNode(&options);
  const LONG newBest = 6;
  ASSERT_EQ(Get(runs_.back().get(), pcrPerY_RegressionVector, 1, newBest).hr, S_OK);
  const std::string path = testsupport::FreshTestFolder("") + "/octane_pcr.mod";
  std::vector<float> inMemory;
  {
    testsupport::Released<platwin::ComObject<CCoAlgLinkedModel>> linked(
        platwin::ComObject<CCoAlgLinkedModel>::New());
    ALGO_ID algorithm = NO_ALGO;
    LONG handle = 0;
    ASSERT_EQ(linked->Create(static_cast<LONG>(options), &algorithm, &handle), S_OK) << DescribeErrors();
    EXPECT_EQ(algorithm, IDPCR);
    testsupport::Bstr file(testsupport::Wide(path));
    ASSERT_EQ(linked->SaveToFile(file.get()), S_OK) << DescribeErrors();
    auto* model = static_cast<ModelFBReg*>(linked->GetModel());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetOptimalFactors(1), static_cast<ULONG>(newBest)) << "the run's count went into the model";
    ASSERT_EQ(P()->EZInitialize(handle), S_OK) << DescribeErrors();
    ASSERT_EQ(EZPredictNew(), S_OK) << DescribeErrors();
    inMemory = GetPred(pcrpredPerYPredictedY).v;
    EXPECT_EQ(GetPred(pcrpredPerY_ModelScoreStats).rows, newBest);
    ASSERT_EQ(P()->EZInitialize(0), E_FAIL);  // lets the linked model go
    testsupport::ClearErrors();
  }
  runs_.clear();
  for (EXTERN_DATA_WAREHOUSE_ID d : datasets_) dw_->Remove(d);
  datasets_.clear();

  const algtest::LoadedModel model(path);
  ASSERT_EQ(model.hr, S_OK) << DescribeErrors();
  EXPECT_EQ(model.algorithm, IDPCR);
  const LONG handle = model.handle;
  ASSERT_EQ(P()->EZInitialize(handle), S_OK) << DescribeErrors();
  ASSERT_EQ(EZPredictNew(), S_OK) << DescribeErrors();
  const std::vector<float> loaded = GetPred(pcrpredPerYPredictedY).v;
  ASSERT_EQ(loaded.size(), static_cast<size_t>(kNew));
  for (size_t i = 0; i < loaded.size(); ++i) EXPECT_NEAR(loaded[i], inMemory[i], 1e-4 * std::fabs(inMemory[i])) << i;
  ExpectRelative(loaded, Ref("predict", newBest), 1e-4, "the loaded model at its saved count");

  // And in a fresh process.
  const std::vector<float> fresh = kChild.Run(path, path + ".out");
  ASSERT_EQ(fresh.size(), static_cast<size_t>(kNew)) << "the child failed";
  for (size_t i = 0; i < fresh.size(); ++i) EXPECT_NEAR(fresh[i], inMemory[i], 1e-4 * std::fabs(inMemory[i])) << i;
}

// The child of ModelSavedByTheLinkedModelAndLoadedPredictsAlike: loads the
// model file with CoModel in its own warehouse and writes the predictions
// of the 10 new samples at the model's own factor count.
class CoPCRPredictChild : public CoPCRPredictTest {};

TEST_F(CoPCRPredictChild, PredictsWithTheSavedModel) {
  std::string modelFile, outFile;
  if (!kChild.Files(&modelFile, &outFile))
    GTEST_SKIP() << "runs as the child of ModelSavedByTheLinkedModelAndLoadedPredictsAlike only";
  const algtest::LoadedModel model(modelFile);
  ASSERT_EQ(model.hr, S_OK) << DescribeErrors();
  ASSERT_EQ(model.algorithm, IDPCR);
  ASSERT_EQ(P()->EZInitialize(model.handle), S_OK) << DescribeErrors();
  ASSERT_EQ(EZPredictNew(), S_OK) << DescribeErrors();
  algtest::WriteFloats(outFile, GetPred(pcrpredPerYPredictedY).v);
}

}  // namespace
