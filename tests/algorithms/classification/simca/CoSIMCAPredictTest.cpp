// The SIMCA predictor (CCoSIMCAPredict) on the model node of a SIMCA run, on
// a real CoForest of the built Storvik server: on the held-out third of iris
// and wine the distances, cut-offs, probabilities, class lists, per-class
// tables, global-PCA scores and the misclassification table equal the numpy
// transcription (fixtures/make_simca_reference.py), with and without the
// score-range term; the augment flag follows each prediction; the refusals
// (per-class index outside 1..Q, arrays that do not fit, a model without
// its class models) and the temporary dataset; a model saved by the linked
// model (following the run's factor counts) predicts as in memory when
// loaded here and in a fresh process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/classification/simca/CCoSIMCA.h"
#include "algorithms/classification/simca/CCoSIMCAPredict.h"
#include "algorithms/framework/services/CCoAlgLinkedModel.h"
#include "algorithms/framework/services/CCoModel.h"
#include "interfaces/IAlgLinkedModel.h"
#include "interfaces/IModel.h"
#include "interfaces/ModelTypes.h"
#include "models/ModelHolder.h"
#include "models/ModelSIMCA.h"
#include "tests/algorithms/FreshProcessTestSupport.h"
#include "tests/algorithms/classification/simca/SIMCATestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using namespace simcatest;
using testsupport::DescribeErrors;
using RunObject = platwin::ComObject<CCoSIMCA>;
using PredictObject = platwin::ComObject<CCoSIMCAPredict>;

constexpr const char* kChildModel = "VELMARIN_SIMCA_CHILD_MODEL";
constexpr const char* kChildOut = "VELMARIN_SIMCA_CHILD_OUT";
const algtest::FreshChild kChild{"CoSIMCAPredictChild.PredictsWithTheSavedModel", kChildModel, kChildOut};

class CoSIMCAPredictTest : public SIMCARunTest {
 protected:
  void SetUp() override {
    GlobalWarehouseTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Reference().count("problem"), 0u) << "cannot read simca_reference.txt";
    predictor_.reset(PredictObject::New());
  }
  void TearDown() override {
    predictor_.reset();
    runs_.clear();
    SIMCARunTest::TearDown();
  }
  IUSIMCAPredict* P() { return predictor_.get(); }
  // A LOCAL AUTOSCALE run of the set's training samples; its model node
  // (*options: the options node).
  EXTERN_DATA_WAREHOUSE_ID ModelNode(const DataSet& d, EXTERN_DATA_WAREHOUSE_ID* options = nullptr) {
    const EXTERN_DATA_WAREHOUSE_ID node = Nodes(d.cal, d.calClasses, Options(AUTOSCALE, d.factors, LOCAL));
    runs_.emplace_back(RunObject::New());
    EXPECT_EQ(runs_.back()->RunDW(static_cast<LONG>(node), 1, nullptr), S_OK) << DescribeErrors();
    if (options != nullptr) *options = node;
    EXTERN_DATA_WAREHOUSE_ID model = 0;
    dw_->FindChild(edttMODEL, node, &model);
    return model;
  }
  HRESULT PredictHeld(const DataSet& d, float augment = 0.0f, float probability = 0.0f, LONG cols = 0) {
    const LONG p = static_cast<LONG>(d.held[0].size()), n = static_cast<LONG>(d.held.size());
    std::vector<float> x = Block(d.held);
    if (cols > 0) x.resize(static_cast<size_t>(cols) * n, 1.0f);
    algtest::FloatArg X(x);
    return P()->EZPredict(&X, cols > 0 ? cols : p, n, probability, augment);
  }
  Table Get(SIMCAPredResult which, LONG child = 0) {
    Table t;
    SAFEARRAY* sa = nullptr;
    t.hr = P()->GetResultMatrix(which, child, &t.cols, &t.rows, &sa);
    t.v = algtest::TakeFloats(sa);
    return t;
  }
  Table Misclassified(const std::vector<float>& known) {
    Table t;
    algtest::FloatArg k(known);
    SAFEARRAY* sa = nullptr;
    t.hr = P()->GetMisclassifications(&k, &t.cols, &t.rows, &sa);
    t.v = algtest::TakeFloats(sa);
    return t;
  }
  // The whole-set tables of a prediction against the transcription.
  void ExpectPrediction(const std::string& key, int augment) {
    const std::string tag = "newaug" + std::to_string(augment);
    ExpectClose(Get(simcapredClassDistances).v, Ref(key, tag + "dist"), 1e-4, key + " distances");
    ExpectClose(Get(simcapredClassDistanceCutoffs).v, Ref(key, tag + "cut"), 1e-3, key + " cut-offs");
    ExpectClose(Get(simcapredClassProbabilities).v, Ref(key, tag + "prob"), 1e-3, key + " probabilities");
    const Table idx = Get(simcapredClassPredictedIndex);
    const std::vector<double>& want = Ref(key, tag + "index");
    ASSERT_EQ(idx.v.size(), want.size()) << key;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(idx.v[i], want[i]) << key << " index " << i;
    const std::vector<float> values = Get(simcapredClassPredicted).v;
    EXPECT_EQ(std::vector<double>(values.begin(), values.end()), Ref(key, tag + "values"));
  }

  testsupport::Released<PredictObject> predictor_;
  std::vector<testsupport::Released<RunObject>> runs_;
};

class CoSIMCAPredictOnData : public CoSIMCAPredictTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CoSIMCAPredictOnData, HeldOutThirdEqualsTheTranscription) {
  const std::string key = std::string(GetParam()) + " LOCAL AUTOSCALE";
  const DataSet& d = Data(GetParam());
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode(d))), S_OK) << DescribeErrors();
  for (int augment = 0; augment <= 1; ++augment) {
    ASSERT_EQ(PredictHeld(d, static_cast<float>(augment)), S_OK) << DescribeErrors();
    ExpectPrediction(key, augment);
    const Table mis = Misclassified(d.heldClasses);
    ASSERT_EQ(mis.hr, S_OK) << DescribeErrors();
    EXPECT_EQ(mis.cols, 4);
    EXPECT_EQ(mis.rows, 4);
    EXPECT_EQ(std::vector<double>(mis.v.begin(), mis.v.end()), Ref(key, "newaug" + std::to_string(augment) + "misclass"));
  }
  ASSERT_EQ(PredictHeld(d), S_OK);
  for (int q = 1; q <= 3; ++q) {
    const Table scores = Get(simcapredPerClassScores, q);
    ASSERT_EQ(scores.hr, S_OK) << DescribeErrors();
    ExpectClose(scores.v, Ref(key, "newscores", q), 1e-4, key + " scores", scores.rows);
    const Table cut = Get(simcapredPerClassScoreCutoffs, q);
    EXPECT_EQ(cut.cols, 2);
    // A factor's maximum and minimum swap with its sign.
    std::vector<float> sorted(cut.v);
    std::vector<double> want(Ref(key, "newscorecut", q));
    for (LONG j = 0; j < cut.rows; ++j) {
      const float a = std::fabs(sorted[j]), b = std::fabs(sorted[cut.rows + j]);
      sorted[j] = std::max(a, b), sorted[cut.rows + j] = std::min(a, b);
      const double c = std::fabs(want[j]), e = std::fabs(want[cut.rows + j]);
      want[j] = std::max(c, e), want[cut.rows + j] = std::min(c, e);
    }
    ExpectClose(sorted, want, 1e-4, key + " score range");
    ExpectClose(Get(simcapredPerClassXResiduals, q).v, Ref(key, "newxres", q), 1e-4, key + " residuals");
    ExpectClose(Get(simcapredPerClassXReconstructed, q).v, Ref(key, "newxrec", q), 1e-4, key + " reconstructed");
    const Table stats = Get(simcapredPerClassModelScoreStats, q);
    EXPECT_EQ(stats.rows, 2);
    // k columns of (mean, deviation); the means' signs follow the scores'.
    std::vector<float> sd;
    std::vector<double> sdWant;
    const std::vector<double>& ref = Ref(key, "newscorestats", q);
    ASSERT_EQ(stats.v.size(), ref.size());
    for (size_t j = 1; j < ref.size(); j += 2) sd.push_back(stats.v[j]), sdWant.push_back(ref[j]);
    ExpectClose(sd, sdWant, 1e-3, key + " score deviations");
  }
  // The new samples on the run's global PCA.
  auto& run = runs_.back();
  SAFEARRAY *off = nullptr, *fac = nullptr, *load = nullptr;
  LONG cols = 0, rows = 0;
  ASSERT_EQ(run->GetGPCAStuff(&off, &fac, &cols, &rows, &load), S_OK);
  algtest::FloatArg O(algtest::TakeFloats(off)), F(algtest::TakeFloats(fac)), L(algtest::TakeFloats(load));
  SAFEARRAY* sa = nullptr;
  ASSERT_EQ(P()->GetGPCAScores(&O, &F, &L, &cols, &rows, &sa), S_OK) << DescribeErrors();
  ExpectClose(algtest::TakeFloats(sa), Ref(key, "newgpca"), 1e-4, key + " global PCA scores", rows);
  EXPECT_EQ(cols, 3);
}

INSTANTIATE_TEST_SUITE_P(Sets, CoSIMCAPredictOnData, ::testing::Values("iris", "wine"));

// The flag follows each prediction: 1 then 0 gives the plain distances.
TEST_F(CoSIMCAPredictTest, AugmentFlagFollowsEachPrediction) {
  const DataSet& d = Data("wine");
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode(d))), S_OK) << DescribeErrors();
  ASSERT_EQ(PredictHeld(d, 1.0f), S_OK);
  ExpectPrediction("wine LOCAL AUTOSCALE", 1);
  ASSERT_EQ(PredictHeld(d, 0.0f), S_OK);
  ExpectPrediction("wine LOCAL AUTOSCALE", 0);
}

TEST_F(CoSIMCAPredictTest, RefusalsAndTheTemporaryDataset) {
  const DataSet& d = Data("iris");
  // Nothing before Initialize.
  EXPECT_EQ(PredictHeld(d), E_FAIL);
  EXPECT_TRUE(Seen(20067));
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode(d))), S_OK) << DescribeErrors();
  // Before a prediction the tables are empty; the misclassifications need
  // one.
  const Table before = Get(simcapredClassDistances);
  EXPECT_EQ(before.hr, S_OK);
  EXPECT_TRUE(before.v.empty());
  testsupport::ClearErrors();
  EXPECT_EQ(Misclassified(d.heldClasses).hr, E_FAIL);
  EXPECT_TRUE(Seen(20066));
  // A failed array prediction leaves no dataset behind.
  const size_t roots = cobasetest::Roots(dw_).size();
  EXPECT_EQ(PredictHeld(d, 0.0f, 2.0f), E_FAIL) << "probability 2";
  EXPECT_EQ(PredictHeld(d, 0.0f, 0.0f, 6), E_FAIL) << "6 columns for 4";
  EXPECT_EQ(cobasetest::Roots(dw_).size(), roots);
  ASSERT_EQ(PredictHeld(d), S_OK) << DescribeErrors();
  EXPECT_EQ(cobasetest::Roots(dw_).size(), roots);
  // Per-class tables need 1 <= ChildIdx <= 3.
  for (LONG child : {-1L, 0L, 4L}) {
    testsupport::ClearErrors();
    EXPECT_EQ(Get(simcapredPerClassScores, child).hr, E_FAIL) << child;
    EXPECT_TRUE(Seen(20024, "ChildIdx")) << child;
  }
  EXPECT_EQ(Get(simcapredClassDistances, 9).hr, S_OK) << "a whole-set table ignores ChildIdx";
  testsupport::ClearErrors();
  EXPECT_EQ(Get(simcapredAdjustedX).hr, E_FAIL) << "no adjustment ran";
  EXPECT_TRUE(Seen(20060));
  EXPECT_EQ(Get(static_cast<SIMCAPredResult>(11)).hr, E_FAIL);
  // Class lists of another length, global PCA arrays that do not fit.
  EXPECT_EQ(Misclassified({1, 2}).hr, E_FAIL);
  SAFEARRAY* sa = nullptr;
  LONG cols = 0, rows = 0;
  algtest::FloatArg four(std::vector<float>(4, 1.0f)), three(std::vector<float>(3, 1.0f)),
      L(std::vector<float>(12, 0.5f)), shortL(std::vector<float>(9, 0.5f));
  EXPECT_EQ(P()->GetGPCAScores(&three, &four, &L, &cols, &rows, &sa), E_FAIL);
  EXPECT_EQ(P()->GetGPCAScores(&four, &four, &shortL, &cols, &rows, &sa), E_FAIL);
  EXPECT_EQ(P()->GetGPCAScores(&four, &four, &L, &cols, &rows, &sa), S_OK) << DescribeErrors();
  algtest::TakeFloats(sa);
  // Known classes: a value the model does not know counts in row 4, 1e38
  // not at all.
  std::vector<float> known(d.heldClasses);
  known[0] = 8.0f;
  known[1] = 1e38f;
  const Table mis = Misclassified(known);
  ASSERT_EQ(mis.hr, S_OK);
  float row4 = 0.0f, all = 0.0f;
  for (LONG c = 1; c <= 4; ++c) row4 += mis.At(c, 4);
  for (float v : mis.v) all += v;
  EXPECT_EQ(row4, 1.0f);
  EXPECT_EQ(all, static_cast<float>(d.held.size() - 1));
  // A sample far from every class fits none: zeros in both lists.
  std::vector<std::vector<float>> far = {{100, 100, 100, 100}};
  algtest::FloatArg X(Block(far));
  ASSERT_EQ(P()->EZPredict(&X, 4, 1, 0.0f, 0.0f), S_OK);
  EXPECT_EQ(Get(simcapredClassPredicted).v, std::vector<float>{0.0f});
  EXPECT_EQ(Get(simcapredClassPredictedIndex).v, std::vector<float>{0.0f});
}

// A prediction that fails on one class model leaves no tables behind: not
// the distances, probabilities and cut-offs of the classes before it (nor
// zeros for the ones after).
TEST_F(CoSIMCAPredictTest, AFailedPredictionLeavesNoTables) {
  const DataSet& d = Data("iris");
  const EXTERN_DATA_WAREHOUSE_ID node = ModelNode(d);
  TagRef* data = nullptr;
  dw_->GetData(node, &data);
  ASSERT_NE(data, nullptr);
  auto* model = static_cast<ModelSIMCA*>(static_cast<ModelHolder*>(data)->GetModel());
  ASSERT_NE(model, nullptr);
  // Class 2's first divisor 0: its scaling refuses every X.
  NVectorFloat* factor = model->GetClassArray(1, SIMCAClassModel::kChildFactor);
  ASSERT_NE(factor, nullptr);
  ASSERT_TRUE(factor->Set(0.0f, 0UL));
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(node)), S_OK) << DescribeErrors();
  EXPECT_EQ(PredictHeld(d), E_FAIL);
  for (SIMCAPredResult which : {simcapredClassDistances, simcapredClassDistanceCutoffs, simcapredClassProbabilities,
                                simcapredClassPredicted, simcapredClassPredictedIndex}) {
    const Table t = Get(which);
    EXPECT_EQ(t.hr, S_OK) << which;
    EXPECT_TRUE(t.v.empty()) << which << ": " << t.v.size() << " values";
  }
  // Class 1 was reached before the failure: its new samples' tables too.
  for (SIMCAPredResult which : {simcapredPerClassScores, simcapredPerClassXResiduals, simcapredPerClassXReconstructed}) {
    const Table t = Get(which, 1);
    EXPECT_EQ(t.hr, S_OK) << which;
    EXPECT_TRUE(t.v.empty()) << which << ": " << t.v.size() << " values";
  }
  // The training score ranges of a class stand without a prediction.
  EXPECT_FALSE(Get(simcapredPerClassScoreCutoffs, 1).v.empty());
}

// A model without its class arrays is refused at Initialize.
TEST_F(CoSIMCAPredictTest, AModelWithoutClassModelsIsRefused) {
  auto* model = new ModelSIMCA("bare");
  model->CreateClassModels(2);
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  ASSERT_EQ(dw_->AddChild(0, 3, &node), S_OK);
  datasets_.push_back(node);
  ASSERT_EQ(dw_->SetData(node, model), S_OK);
  testsupport::ClearErrors();
  EXPECT_EQ(P()->EZInitialize(static_cast<LONG>(node)), E_FAIL);
  EXPECT_TRUE(Seen(20050)) << DescribeErrors();
  EXPECT_EQ(PredictHeld(Data("iris")), E_FAIL);
}

// The run's model, its class 1 given another count, taken by the linked
// model (which follows the run's counts) and saved, predicts as the model
// in memory when loaded here and in a fresh process.
TEST_F(CoSIMCAPredictTest, ModelSavedByTheLinkedModelAndLoadedPredictsAlike) {
  const DataSet& d = Data("wine");
  EXTERN_DATA_WAREHOUSE_ID options = 0;
  ModelNode(d, &options);
  SAFEARRAY* besti = nullptr;
  {
    algtest::FloatArg b(std::vector<float>{4});
    LONG cols = 0, rows = 0;
    ASSERT_EQ(runs_.back()->GetResultMatrix(simcaClassDistances, 1, &b, &cols, &rows, &besti), S_OK);
    algtest::TakeFloats(besti);
  }
  const std::string path = testsupport::FreshTestFolder("") + "/wine_simca.mod";
  std::vector<float> inMemory, listsInMemory;
  {
    testsupport::Released<platwin::ComObject<CCoAlgLinkedModel>> linked(platwin::ComObject<CCoAlgLinkedModel>::New());
    ALGO_ID algorithm = NO_ALGO;
    LONG handle = 0;
    ASSERT_EQ(linked->Create(static_cast<LONG>(options), &algorithm, &handle), S_OK) << DescribeErrors();
    EXPECT_EQ(algorithm, IDSIMCA);
    auto* model = static_cast<ModelSIMCA*>(linked->GetModel());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetClassOptimalFactors(0), 4u) << "the run's count";
    testsupport::Bstr file(testsupport::Wide(path));
    ASSERT_EQ(linked->SaveToFile(file.get()), S_OK) << DescribeErrors();
    ASSERT_EQ(P()->EZInitialize(handle), S_OK) << DescribeErrors();
    ASSERT_EQ(PredictHeld(d), S_OK) << DescribeErrors();
    inMemory = Get(simcapredClassDistances).v;
    listsInMemory = Get(simcapredClassPredicted).v;
    ASSERT_EQ(P()->EZInitialize(0), E_FAIL);
    testsupport::ClearErrors();
  }
  runs_.clear();
  for (EXTERN_DATA_WAREHOUSE_ID ds : datasets_) dw_->Remove(ds);
  datasets_.clear();
  const algtest::LoadedModel model(path);
  ASSERT_EQ(model.hr, S_OK) << DescribeErrors();
  EXPECT_EQ(model.algorithm, IDSIMCA);
  ASSERT_EQ(P()->EZInitialize(model.handle), S_OK) << DescribeErrors();
  ASSERT_EQ(PredictHeld(d), S_OK) << DescribeErrors();
  ExpectClose(Get(simcapredClassDistances).v, std::vector<double>(inMemory.begin(), inMemory.end()), 1e-5,
              "loaded distances");
  EXPECT_EQ(Get(simcapredClassPredicted).v, listsInMemory);

  const std::vector<float> fresh = kChild.Run(path, path + ".out");
  ASSERT_EQ(fresh.size(), inMemory.size() + listsInMemory.size()) << "the child failed";
  ExpectClose(std::vector<float>(fresh.begin(), fresh.begin() + static_cast<long>(inMemory.size())),
              std::vector<double>(inMemory.begin(), inMemory.end()), 1e-5, "distances in a fresh process");
  EXPECT_EQ(std::vector<float>(fresh.begin() + static_cast<long>(inMemory.size()), fresh.end()), listsInMemory);
}

// The child of ModelSavedByTheLinkedModelAndLoadedPredictsAlike: loads the
// model file with CoModel in its own warehouse and writes the held-out wine
// samples' distances and class lists.
class CoSIMCAPredictChild : public CoSIMCAPredictTest {};

TEST_F(CoSIMCAPredictChild, PredictsWithTheSavedModel) {
  std::string modelFile, outFile;
  if (!kChild.Files(&modelFile, &outFile))
    GTEST_SKIP() << "runs as the child of ModelSavedByTheLinkedModelAndLoadedPredictsAlike only";
  const algtest::LoadedModel model(modelFile);
  ASSERT_EQ(model.hr, S_OK) << DescribeErrors();
  ASSERT_EQ(model.algorithm, IDSIMCA);
  ASSERT_EQ(P()->EZInitialize(model.handle), S_OK) << DescribeErrors();
  ASSERT_EQ(PredictHeld(Data("wine")), S_OK) << DescribeErrors();
  algtest::WriteFloats(outFile, Get(simcapredClassDistances).v);
  algtest::WriteFloats(outFile, Get(simcapredClassPredicted).v, true);
}

}  // namespace
