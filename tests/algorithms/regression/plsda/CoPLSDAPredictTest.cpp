// The PLS-DA predictor (CCoPLSDAPredict) through IUPLSDAPredict, on a real
// CoForest of the built Storvik server. The model of a PLS-DA run on the
// calibration samples of iris and wine predicts the held-out samples as R
// pls `predict` does per class (fixtures/make_plsda_reference.R), and its
// class lists and misclassifications equal the numpy transcription
// (fixtures/make_plsda_classes.py); the model linked to its run, with
// changed best factor counts, saved by CoAlgLinkedModel::SaveToFile and
// loaded by CoModel::LoadFromFile predicts as the model in memory; the
// refusals and edge cases of the predictor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/services/CCoAlgLinkedModel.h"
#include "algorithms/framework/services/CCoModel.h"
#include "algorithms/regression/pls/CCoPLS.h"
#include "algorithms/regression/plsda/CCoPLSDA.h"
#include "algorithms/regression/plsda/CCoPLSDAPredict.h"
#include "foundation/ErrorStack.h"
#include "interfaces/IAlgLinkedModel.h"
#include "interfaces/IModel.h"
#include "interfaces/ModelTypes.h"
#include "models/ModelFBReg.h"
#include "tests/algorithms/regression/plsda/PLSDATestSupport.h"
#include "tests/algorithms/FreshProcessTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using namespace plsdatest;
using algtest::FloatArg;
using testsupport::DescribeErrors;
using PredictObject = platwin::ComObject<CCoPLSDAPredict>;
using RunObject = platwin::ComObject<CCoPLSDA>;

// The environment of the prediction child: the model file and the file for
// its predictions.
constexpr const char* kChildModel = "VELMARIN_PLSDA_CHILD_MODEL";
constexpr const char* kChildOut = "VELMARIN_PLSDA_CHILD_OUT";

// The child that loads the saved model in a fresh process.
const algtest::FreshChild kChild{"CoPLSDAPredictChild.PredictsWithTheSavedModel", kChildModel, kChildOut};

class CoPLSDAPredictTest : public PLSDARunTest {
 protected:
  void SetUp() override {
    GlobalWarehouseTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Reference().count("problem"), 0u) << "cannot read plsda_reference.txt";
    ASSERT_EQ(Classes().count("problem"), 0u) << "cannot read plsda_classes.txt";
    predictor_.reset(PredictObject::New());
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override {
    predictor_.reset();
    runs_.clear();
    PLSDARunTest::TearDown();
  }
  IUPLSDAPredict* P() { return predictor_.get(); }

  // The MODEL node of a PLS-DA run of the set's calibration samples; the
  // options node in *options when asked.
  EXTERN_DATA_WAREHOUSE_ID ModelNode(const DataSet& d, EXTERN_DATA_WAREHOUSE_ID* options = nullptr) {
    ROptPLSDAstruct record = Options(AUTOSCALE, static_cast<LONG>(d.A), CROSS, 10);
    const EXTERN_DATA_WAREHOUSE_ID node = Nodes(d.cal, d.calClasses, record);
    runs_.emplace_back(RunObject::New());
    EXPECT_EQ(runs_.back()->RunDW(static_cast<LONG>(node), 1, &record), S_OK) << DescribeErrors();
    if (options != nullptr) *options = node;
    const auto models = cobasetest::ModelChildren(dw_, node);
    return models.empty() ? 0 : models[0];
  }
  // The MODEL node of a PLS run (its Y the class column).
  EXTERN_DATA_WAREHOUSE_ID PLSModelNode(const DataSet& d) {
    ROptPLSstruct record{};
    record.eScalingChoice = MCENTER;
    record.lNumFactorsToExtract = 2;
    record.fModelingProb = 0.95f;
    record.eValidationChoice = NOVAL;
    const auto& rows = d.cal;
    NVectorFloat* x = cobasetest::MakeFloats(d.p, static_cast<ULONG>(rows.size()),
                                             [&](ULONG c, ULONG r) { return rows[r - 1][c - 1]; });
    NVectorFloat* y = cobasetest::MakeFloats(1, static_cast<ULONG>(rows.size()),
                                             [&](ULONG, ULONG r) { return d.calClasses[r - 1]; });
    EXTERN_DATA_WAREHOUSE_ID dataset = 0;
    const EXTERN_DATA_WAREHOUSE_ID node = cobasetest::RunOptionsNode(dw_, x, y, new PLSOptions(&record), &dataset);
    datasets_.push_back(dataset);
    testsupport::Released<platwin::ComObject<CCoPLS>> run(platwin::ComObject<CCoPLS>::New());
    EXPECT_EQ(run->RunDW(static_cast<LONG>(node), &record), S_OK) << DescribeErrors();
    const auto models = cobasetest::ModelChildren(dw_, node);
    return models.empty() ? 0 : models[0];
  }
  // Predicts the held-out samples (with their classes as the reference
  // unless `reference` is false, or the reference given).
  HRESULT PredictHeld(const DataSet& d, bool reference = true, std::vector<float> classes = {},
                      ULONG cols = 0) {
    FloatArg x(Block(d.held));
    if (classes.empty()) classes = d.heldClasses;
    FloatArg ref(classes);
    return P()->Predict(&x, static_cast<LONG>(cols ? cols : d.p), static_cast<LONG>(d.held.size()), 0.0f,
                        reference ? &ref : nullptr, nullptr, 0);
  }

  testsupport::Released<PredictObject> predictor_;
  std::vector<testsupport::Released<RunObject>> runs_;
};

class CoPLSDAPredictOnData : public CoPLSDAPredictTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CoPLSDAPredictOnData, PredictionsEqualRAndTheClassListsEqualNumpy) {
  const DataSet& d = Data(GetParam());
  ASSERT_EQ(P()->Initialize(static_cast<LONG>(ModelNode(d))), S_OK) << DescribeErrors();
  ASSERT_EQ(PredictHeld(d), S_OK) << DescribeErrors();
  for (ULONG k = 1; k <= d.K; ++k)
    for (ULONG a = 1; a <= d.A; ++a) {
      const Table t = Get(P(), plsdapredPerCPredictedY, static_cast<LONG>(k), static_cast<LONG>(a));
      ASSERT_EQ(t.hr, S_OK) << DescribeErrors();
      ExpectClose(t.v, Ref(d.name, "predict", k, a), 1e-4,
                  d.name + " class " + std::to_string(k) + " a " + std::to_string(a));
    }
  const std::vector<float> best(d.K, static_cast<float>(d.best));
  ExpectClassLists(Summary(P(), plsdapredClassPredicted, best), d.name, "predlist",
                   static_cast<ULONG>(d.held.size()));
  for (ULONG k = 1; k <= d.K; ++k)
    for (float prob : Get(P(), plsdapredPerCOutlierDiagnostics, static_cast<LONG>(k)).Column(3))
      ASSERT_LE(prob, 0.9999f) << "the transcription assumes every sample passes";
  const Table mis = Summary(P(), plsdapredMisclassifications);
  EXPECT_EQ(mis.cols, static_cast<LONG>(d.K + 1));
  EXPECT_EQ(mis.rows, static_cast<LONG>(d.K + 1));
  ExpectCounts(mis, d.name, "predmis");
  // The fit of a class against its 0/1 reference.
  const Table fit = Get(P(), plsdapredPerCFit, 1);
  ASSERT_EQ(fit.hr, S_OK) << DescribeErrors();
  EXPECT_EQ(fit.cols, 3);
  EXPECT_EQ(fit.Column(1)[0], d.heldClasses[0] == 1.0f ? 1.0f : 0.0f);
}

INSTANTIATE_TEST_SUITE_P(IrisAndWine, CoPLSDAPredictOnData, ::testing::Values("iris", "wine"));

// Refusals: wrong model kind (leaving no predictor), requests before a
// prediction, bad indices, a reference of the wrong length, summaries
// without a reference; reference values naming no class or missing.
TEST_F(CoPLSDAPredictTest, RefusalsAndReferenceRows) {
  const DataSet& d = Data("iris");
  const ULONG m = static_cast<ULONG>(d.held.size());
  ASSERT_EQ(P()->Initialize(static_cast<LONG>(ModelNode(d))), S_OK);
  EXPECT_EQ(Summary(P(), plsdapredClassPredicted).hr, E_FAIL);
  EXPECT_TRUE(Seen(ALGERR_NO_PREDICTION, nullptr)) << "a summary needs a prediction";

  EXPECT_EQ(PredictHeld(d, true, std::vector<float>(m - 1, 1.0f)), E_FAIL);
  EXPECT_TRUE(Seen(20000, "The reference C does not match the X data."));
  EXPECT_EQ(predictor_->GetClassValues(), nullptr) << "a failed prediction forgets the class values";

  ASSERT_EQ(PredictHeld(d, false), S_OK) << DescribeErrors();
  // A probability of 0 keeps the model's (0.9999) for the calibrations and
  // the class lists alike.
  EXPECT_FLOAT_EQ(predictor_->GetCalibrationSet()->GetPredictionClassThreshold(), 0.9999f);
  EXPECT_EQ(Get(P(), plsdapredPerCFit, 1).hr, E_FAIL) << "no reference, no fit";
  EXPECT_EQ(Summary(P(), plsdapredMisclassifications).hr, E_FAIL);
  EXPECT_TRUE(Seen(20000, "The misclassification table needs a reference class vector."));
  EXPECT_EQ(Get(P(), plsdapredPerCScores, 0).hr, E_FAIL);
  EXPECT_TRUE(Seen(20000, "ChildIdx cannot be <= 0."));
  EXPECT_EQ(Get(P(), plsdapredPerCScores, 1, -1).hr, E_FAIL);
  EXPECT_TRUE(Seen(20000, "Besti cannot be negative."));
  EXPECT_EQ(Get(P(), plsdapredPerCScores, 4).hr, E_FAIL) << "class 4 of 3";
  EXPECT_TRUE(Seen(20000, "ChildIdx cannot exceed the number of classes."));
  EXPECT_EQ(Get(P(), plsdapredMisclassifications).hr, E_FAIL);
  EXPECT_TRUE(Seen(20000, "Call GetSummaryResultMatrix instead."));
  EXPECT_EQ(Summary(P(), plsdapredPerCScores).hr, E_FAIL);
  EXPECT_TRUE(Seen(20000, "Call GetResultMatrix instead."));
  EXPECT_EQ(Summary(P(), plsdapredClassPredicted, {1, 0, 1}).hr, E_FAIL) << "a count below 1";

  FloatArg x(Block(d.held));
  ASSERT_EQ(P()->Predict(&x, static_cast<LONG>(d.p), static_cast<LONG>(m), 0.5f, nullptr, nullptr, 0), S_OK);
  EXPECT_FLOAT_EQ(predictor_->GetCalibrationSet()->GetPredictionClassThreshold(), 0.5f);

  // A reference value naming no class counts in row K + 1; 1e38 is not
  // counted.
  std::vector<float> reference = d.heldClasses;
  reference[0] = 9.0f;
  reference[1] = 1e38f;
  ASSERT_EQ(PredictHeld(d, true, reference), S_OK) << DescribeErrors();
  const Table mis = Summary(P(), plsdapredMisclassifications);
  ASSERT_EQ(mis.hr, S_OK);
  float lastRow = 0, total = 0;
  for (LONG c = 1; c <= mis.cols; ++c) lastRow += mis.At(c, mis.rows);
  for (float v : mis.v) total += v;
  EXPECT_EQ(lastRow, 1.0f);
  EXPECT_EQ(total, static_cast<float>(m - 1));

  // A PLS model is refused naming PLS-DA, and leaves no predictor.
  EXPECT_EQ(P()->Initialize(static_cast<LONG>(PLSModelNode(d))), E_FAIL);
  EXPECT_TRUE(Seen(ALGERR_WRONG_MODEL_KIND, "PLS-DA")) << DescribeErrors();
  EXPECT_EQ(predictor_->GetCalibrationSet(), nullptr);
  EXPECT_EQ(PredictHeld(d), E_FAIL);
}

TEST_F(CoPLSDAPredictTest, TemporaryDatasetIsRemovedAfterSuccessAndFailure) {
  const DataSet& d = Data("iris");
  ASSERT_EQ(P()->Initialize(static_cast<LONG>(ModelNode(d))), S_OK);
  const size_t before = cobasetest::Roots(dw_).size();
  ASSERT_EQ(PredictHeld(d), S_OK);
  EXPECT_EQ(cobasetest::Roots(dw_).size(), before);
  EXPECT_EQ(PredictHeld(d, true, std::vector<float>(2, 1.0f)), E_FAIL);
  EXPECT_EQ(cobasetest::Roots(dw_).size(), before);
  EXPECT_EQ(PredictHeld(d, true, {}, d.p - 1), E_FAIL);
  EXPECT_EQ(cobasetest::Roots(dw_).size(), before);
}

// The run's model linked to its run, given new best factor counts, saved by
// the linked model and loaded again by CoModel predicts as the model in
// memory, with class values 1, 2, 3.
TEST_F(CoPLSDAPredictTest, ModelSavedByTheLinkedModelAndLoadedPredictsAlike) {
  const DataSet& d = Data("wine");
  EXTERN_DATA_WAREHOUSE_ID options = 0;
  ModelNode(d, &options);
  const std::vector<float> best = {2, 3, 4};
  ASSERT_EQ(Summary(runs_.back().get(), plsdaClassPredicted, best).hr, S_OK) << DescribeErrors();
  const std::string path = testsupport::FreshTestFolder("") + "/wine_plsda.mod";
  std::vector<float> inMemory;
  Table listsInMemory;
  {
    testsupport::Released<platwin::ComObject<CCoAlgLinkedModel>> linked(
        platwin::ComObject<CCoAlgLinkedModel>::New());
    ALGO_ID algorithm = NO_ALGO;
    LONG handle = 0;
    ASSERT_EQ(linked->Create(static_cast<LONG>(options), &algorithm, &handle), S_OK) << DescribeErrors();
    EXPECT_EQ(algorithm, IDPLSDA);
    testsupport::Bstr file(testsupport::Wide(path));
    ASSERT_EQ(linked->SaveToFile(file.get()), S_OK) << DescribeErrors();
    auto* model = static_cast<ModelFBReg*>(linked->GetModel());
    ASSERT_NE(model, nullptr);
    for (ULONG k = 1; k <= 3; ++k) EXPECT_EQ(model->GetOptimalFactors(k), static_cast<ULONG>(best[k - 1]));
    ASSERT_EQ(P()->Initialize(handle), S_OK) << DescribeErrors();
    ASSERT_EQ(PredictHeld(d), S_OK) << DescribeErrors();
    inMemory = Get(P(), plsdapredPerCPredictedY, 3).v;
    listsInMemory = Summary(P(), plsdapredClassPredicted);
    ASSERT_EQ(P()->Initialize(0), E_FAIL);  // lets the linked model go
    testsupport::ClearErrors();
  }
  runs_.clear();
  for (EXTERN_DATA_WAREHOUSE_ID ds : datasets_) dw_->Remove(ds);
  datasets_.clear();

  const algtest::LoadedModel model(path);
  ASSERT_EQ(model.hr, S_OK) << DescribeErrors();
  EXPECT_EQ(model.algorithm, IDPLSDA);
  const LONG handle = model.handle;
  ASSERT_EQ(P()->Initialize(handle), S_OK) << DescribeErrors();
  ASSERT_EQ(PredictHeld(d), S_OK) << DescribeErrors();
  const std::vector<float> loaded = Get(P(), plsdapredPerCPredictedY, 3).v;
  ExpectClose(loaded, std::vector<double>(inMemory.begin(), inMemory.end()), 1e-5, "loaded class 3");
  ExpectClose(loaded, Ref("wine", "predict", 3, 4), 1e-4, "class 3 at its saved count");
  const Table lists = Summary(P(), plsdapredClassPredicted);
  EXPECT_EQ(lists.v, listsInMemory.v);
  for (float v : lists.v) EXPECT_TRUE(v == 0 || v == 1 || v == 2 || v == 3) << v;

  // And in a fresh process: class 3's predictions, then the class lists.
  const std::vector<float> fresh = kChild.Run(path, path + ".out");
  ASSERT_EQ(fresh.size(), inMemory.size() + lists.v.size()) << "the child failed";
  ExpectClose(std::vector<float>(fresh.begin(), fresh.begin() + static_cast<long>(inMemory.size())),
              std::vector<double>(inMemory.begin(), inMemory.end()), 1e-5, "class 3 in a fresh process");
  EXPECT_EQ(std::vector<float>(fresh.begin() + static_cast<long>(inMemory.size()), fresh.end()), lists.v);
}

// The child of ModelSavedByTheLinkedModelAndLoadedPredictsAlike: loads the
// model file with CoModel in its own warehouse and writes class 3's
// predictions of the held-out wine samples and their class lists.
class CoPLSDAPredictChild : public CoPLSDAPredictTest {};

TEST_F(CoPLSDAPredictChild, PredictsWithTheSavedModel) {
  std::string modelFile, outFile;
  if (!kChild.Files(&modelFile, &outFile))
    GTEST_SKIP() << "runs as the child of ModelSavedByTheLinkedModelAndLoadedPredictsAlike only";
  const algtest::LoadedModel model(modelFile);
  ASSERT_EQ(model.hr, S_OK) << DescribeErrors();
  ASSERT_EQ(model.algorithm, IDPLSDA);
  ASSERT_EQ(P()->Initialize(model.handle), S_OK) << DescribeErrors();
  ASSERT_EQ(PredictHeld(Data("wine")), S_OK) << DescribeErrors();
  algtest::WriteFloats(outFile, Get(P(), plsdapredPerCPredictedY, 3).v);
  algtest::WriteFloats(outFile, Summary(P(), plsdapredClassPredicted).v, true);
}

}  // namespace
