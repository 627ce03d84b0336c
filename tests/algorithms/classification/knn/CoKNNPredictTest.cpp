// The KNN predictor (CCoKNNPredict) through IUKNNPredict and IDKNNPredict,
// on a real CoForest of the built Storvik server. A KNN run of two thirds
// of iris and wine, taken into a linked model (which gives the model the
// run's X), predicts the held-out third as the numpy transcription
// (fixtures/make_knn_reference.py) and, where the majority is unique, as
// scikit-learn's KNeighborsClassifier with the best K; the run's own model
// (no X) is refused; the saved model predicts in a fresh process as in
// memory; NumNeighbors, the refused tables and the temporary dataset.
#include "algorithms/classification/knn/CCoKNNPredict.h"

#include <gtest/gtest.h>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/classification/knn/CCoKNN.h"
#include "algorithms/classification/knn/KNNPdt.h"
#include "algorithms/framework/services/CCoAlgLinkedModel.h"
#include "foundation/ErrorStack.h"
#include "models/ModelKNN.h"
#include "tests/algorithms/FreshProcessTestSupport.h"
#include "tests/algorithms/classification/knn/KnnTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using namespace knntest;
using algtest::FloatArg;
using testsupport::DescribeErrors;
using testsupport::FindError;
using PredictObject = platwin::ComObject<CCoKNNPredict>;

constexpr const char* kChildModel = "VELMARIN_KNN_CHILD_MODEL";
constexpr const char* kChildOut = "VELMARIN_KNN_CHILD_OUT";
const algtest::FreshChild kChild{"CoKNNPredictChild.PredictsWithTheSavedModel", kChildModel, kChildOut};

class CoKNNPredictTest : public cobasetest::GlobalWarehouseTest {
 protected:
  void SetUp() override {
    GlobalWarehouseTest::SetUp();
    if (HasFatalFailure()) return;
    predictor_.reset(PredictObject::New());
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override {
    predictor_.reset();
    linked_.clear();
    runs_.clear();
    for (EXTERN_DATA_WAREHOUSE_ID d : datasets_) dw_->Remove(d);
    ErrorScopeTest::TearDown();
  }
  IUKNNPredict* P() { return predictor_.get(); }

  // A KNN run of the set's training samples; its options node.
  EXTERN_DATA_WAREHOUSE_ID Run(const std::string& set) {
    const DataSet& d = Data(set);
    ROptKNNstruct record = Options();
    EXTERN_DATA_WAREHOUSE_ID dataset = 0;
    const EXTERN_DATA_WAREHOUSE_ID node = RunNodes(dw_, d.train, d.trainClasses, record, &dataset);
    datasets_.push_back(dataset);
    runs_.emplace_back(platwin::ComObject<CCoKNN>::New());
    EXPECT_EQ(runs_.back()->RunDW(static_cast<LONG>(node), 1, &record), S_OK) << DescribeErrors();
    return node;
  }
  // The run's model taken into a linked model; its handle.
  LONG Linked(EXTERN_DATA_WAREHOUSE_ID options) {
    linked_.emplace_back(platwin::ComObject<CCoAlgLinkedModel>::New());
    ALGO_ID algorithm = NO_ALGO;
    LONG handle = 0;
    EXPECT_EQ(linked_.back()->Create(static_cast<LONG>(options), &algorithm, &handle), S_OK) << DescribeErrors();
    EXPECT_EQ(algorithm, IDKNN);
    return handle;
  }
  HRESULT PredictTest(const std::string& set, float probability = 0.95f) {
    const DataSet& d = Data(set);
    FloatArg x(Block(d.test));
    return P()->EZPredict(&x.sa, static_cast<LONG>(d.test[0].size()), static_cast<LONG>(d.test.size()), probability);
  }
  Table Get(LONG which, LONG k = 0) {
    Table t;
    SAFEARRAY* sa = nullptr;
    t.hr = P()->GetResultMatrix(static_cast<KNNPredResult>(which), k, &t.cols, &t.rows, &sa);
    t.v = algtest::TakeFloats(sa);
    return t;
  }

  testsupport::Released<PredictObject> predictor_;
  std::vector<testsupport::Released<platwin::ComObject<CCoKNN>>> runs_;
  std::vector<testsupport::Released<platwin::ComObject<CCoAlgLinkedModel>>> linked_;
  std::vector<EXTERN_DATA_WAREHOUSE_ID> datasets_;
};

class CoKNNPredictOnData : public CoKNNPredictTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CoKNNPredictOnData, HeldOutThirdEqualsTheTranscriptionAndScikitLearn) {
  const std::string set = GetParam();
  const DataSet& d = Data(set);
  const LONG handle = Linked(Run(set));
  auto* model = static_cast<ModelKNN*>(linked_.back()->GetModel());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(static_cast<double>(model->GetOptimalNeighbors()), Ref(set, "split best k").at(0));
  ASSERT_EQ(P()->EZInitialize(handle), S_OK) << DescribeErrors();
  ASSERT_EQ(PredictTest(set), S_OK) << DescribeErrors();
  const LONG q = static_cast<LONG>(d.test.size());

  const Table classes = Get(knnpredClassPredicted);
  ASSERT_EQ(classes.hr, S_OK);
  EXPECT_EQ(classes.cols, 1);
  EXPECT_EQ(classes.rows, q);
  EXPECT_EQ(classes.Doubles(), Ref(set, "split predicted"));
  const std::vector<double>& sk = Ref(set, "split sklearn predicted");
  ASSERT_EQ(sk.size(), classes.v.size());
  for (size_t t = 0; t < sk.size(); ++t) {
    if (sk[t] != 0.0) {
      EXPECT_EQ(classes.v[t], sk[t]) << set << " sample " << t;
    }
  }
  const Table fit = Get(knnpredClassFit);
  EXPECT_EQ(fit.cols, 3);
  EXPECT_EQ(fit.rows, q);
  ExpectNear(fit.Doubles(), Ref(set, "split class fit"), 1e-4, "class fit");
  const Table cut = Get(knnpredClassFitCutoffs);
  EXPECT_EQ(cut.cols, 1);
  EXPECT_EQ(cut.rows, 3);
  ExpectNear(cut.Doubles(), Ref(set, "split cutoffs"), 1e-3, "cut-offs");

  // The dual interface reaches the same table.
  VARIANT v;
  LONG cols = 0, rows = 0;
  ASSERT_EQ(P()->GetResultMatrixDC(knnpredClassPredicted, 0, &cols, &rows, &v), S_OK);
  EXPECT_EQ(algtest::TakeFloats(v.parray), classes.v);
}

INSTANTIATE_TEST_SUITE_P(IrisAndWine, CoKNNPredictOnData, ::testing::Values("iris", "wine"));

// The run's own model holds no X: Initialize refuses it (20050) and leaves
// no predictor.
TEST_F(CoKNNPredictTest, AModelWithoutItsXIsRefused) {
  const EXTERN_DATA_WAREHOUSE_ID options = Run("iris");
  const auto models = cobasetest::ModelChildren(dw_, options);
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(P()->EZInitialize(static_cast<LONG>(models[0])), E_FAIL);
  EXPECT_EQ(FindError(ALGERR_MISSING_OBJECT).code, static_cast<ULONG>(ALGERR_MISSING_OBJECT)) << DescribeErrors();
  EXPECT_EQ(predictor_->GetComputation(), nullptr);
  EXPECT_EQ(PredictTest("iris"), E_FAIL);
  EXPECT_EQ(FindError(ALGERR_NO_PREDICTOR).code, static_cast<ULONG>(ALGERR_NO_PREDICTOR));
}

// NumNeighbors: the classes already predicted stay, later predictions use
// it; above the training samples it is refused. The adjusted X without an
// adjustment, the preprocessed X and values beyond are refused (20060).
TEST_F(CoKNNPredictTest, NumNeighborsAndRefusedTables) {
  ASSERT_EQ(P()->EZInitialize(Linked(Run("wine"))), S_OK) << DescribeErrors();
  // Before a prediction: nothing, and no error.
  const Table before = Get(knnpredClassPredicted);
  EXPECT_EQ(before.hr, S_OK) << DescribeErrors();
  EXPECT_TRUE(before.v.empty());
  ASSERT_EQ(PredictTest("wine"), S_OK) << DescribeErrors();
  const std::vector<float> atBest = Get(knnpredClassPredicted).v;
  EXPECT_EQ(Get(knnpredClassPredicted, 1).v, atBest);
  EXPECT_EQ(predictor_->GetComputation()->GetK(), 1u);
  const LONG n = static_cast<LONG>(Data("wine").train.size());
  EXPECT_EQ(Get(knnpredClassPredicted, n + 1).hr, E_FAIL);
  EXPECT_EQ(FindError(ALGERR_VALUE_RANGE).code, static_cast<ULONG>(ALGERR_VALUE_RANGE)) << DescribeErrors();
  EXPECT_EQ(predictor_->GetComputation()->GetK(), 1u);
  for (LONG which : {LONG{knnpredAdjustedX}, LONG{knnpredPreprocessedX}, LONG{5}}) {
    testsupport::ClearErrors();
    const Table t = Get(which);
    EXPECT_EQ(t.hr, E_FAIL) << which;
    EXPECT_EQ(FindError(ALGERR_BAD_ENUM_VALUE).code, static_cast<ULONG>(ALGERR_BAD_ENUM_VALUE)) << which;
  }
  // The whole training set with K = n is allowed.
  ASSERT_EQ(Get(knnpredClassPredicted, n).hr, S_OK);
  EXPECT_EQ(PredictTest("wine"), S_OK) << DescribeErrors();
}

// A model-transfer adjustment takes the class value of each repeat: class
// values that do not match the repeats are refused by Initialize; with
// them the prediction reaches the transfer, which a run's model without
// transfer samples refuses (20986), and the temporary dataset goes.
TEST_F(CoKNNPredictTest, AnAdjustmentTakesTheClassOfEachRepeat) {
  const DataSet& d = Data("iris");
  const LONG handle = Linked(Run("iris"));
  const std::vector<std::vector<float>> repeats(d.test.begin(), d.test.begin() + 9);
  const std::vector<float> classes(d.testClasses.begin(), d.testClasses.begin() + 9);
  FloatArg xr(Block(repeats)), cr(classes), shortC(std::vector<float>(classes.begin(), classes.end() - 1));
  ASSERT_EQ(P()->Initialize(handle, adjADDITIVE, 0, 0.0f, 9, &xr.sa, &shortC.sa, VARIANT_FALSE), E_FAIL);
  EXPECT_EQ(FindError(ALGERR_MISSING_OBJECT).code, static_cast<ULONG>(ALGERR_MISSING_OBJECT)) << DescribeErrors();
  EXPECT_EQ(predictor_->GetComputation(), nullptr);
  ASSERT_EQ(P()->Initialize(handle, adjADDITIVE, 0, 0.0f, 9, &xr.sa, &cr.sa, VARIANT_FALSE), S_OK) << DescribeErrors();
  const size_t roots = cobasetest::Roots(dw_).size();
  EXPECT_EQ(PredictTest("iris"), E_FAIL);
  EXPECT_EQ(FindError(ALGERR_TOC_NO_TRANSFER_DATA).code, static_cast<ULONG>(ALGERR_TOC_NO_TRANSFER_DATA))
      << DescribeErrors();
  EXPECT_EQ(cobasetest::Roots(dw_).size(), roots);
  // Without the adjustment the same model predicts.
  ASSERT_EQ(P()->EZInitialize(handle), S_OK) << DescribeErrors();
  EXPECT_EQ(PredictTest("iris"), S_OK) << DescribeErrors();
}

// A failed array prediction (X of another width) leaves no dataset behind;
// a successful one neither.
TEST_F(CoKNNPredictTest, TheTemporaryDatasetGoesInEveryCase) {
  ASSERT_EQ(P()->EZInitialize(Linked(Run("iris"))), S_OK) << DescribeErrors();
  const size_t roots = cobasetest::Roots(dw_).size();
  FloatArg wrong(std::vector<float>(3 * 5, 1.0f));
  EXPECT_EQ(P()->EZPredict(&wrong.sa, 3, 5, 0.95f), E_FAIL);
  EXPECT_EQ(cobasetest::Roots(dw_).size(), roots);
  EXPECT_EQ(P()->Predict(&wrong.sa, 3, 5, 0.95f, nullptr, 0), E_FAIL);
  EXPECT_EQ(cobasetest::Roots(dw_).size(), roots);
  EXPECT_EQ(PredictTest("iris"), S_OK) << DescribeErrors();
  EXPECT_EQ(cobasetest::Roots(dw_).size(), roots);
}

// A class whose members all lie at one distance from their nearest fellow
// has a deviation of 0: its class fit is 0, not a division by zero.
TEST_F(CoKNNPredictTest, AZeroDeviationGivesAClassFitOfZero) {
  KNNPdt pdt;
  numerics::Held<Vector> offset(VectorOf({0, 0})), factor(VectorOf({1, 1}));
  pdt.SetOffset(offset.get());
  pdt.SetFactor(factor.get());
  pdt.SetScaling(NOSCALE);
  numerics::Held<Matrix> X(MatrixOf({{0, 0}, {0, 1}, {5, 5}, {6, 5}}));
  ASSERT_TRUE(pdt.SetTrainingX(X.get()));
  numerics::Held<Matrix> info(MatrixOf({{1, 2}, {2, 2}}));
  numerics::Held<Matrix> indices(MatrixOf({{1}, {1}, {2}, {2}}));
  pdt.SetClassInfo(info.get());
  pdt.SetClassIndices(indices.get());
  numerics::Held<Vector> means(VectorOf({1, 1})), devs(VectorOf({0, 0.5f}));
  pdt.SetNearDistanceStats(means.get(), devs.get());
  pdt.SetK(1);
  numerics::Held<Matrix> test(MatrixOf({{0, 3}}));
  pdt.SetTestX(test.get());
  ASSERT_TRUE(pdt.Predict()) << DescribeErrors();
  numerics::Held<Matrix> fit(pdt.GenClassFit());
  ASSERT_NE(fit.get(), nullptr);
  EXPECT_EQ(fit->Get(1, 1), 0.0f);
  EXPECT_NEAR(fit->Get(2, 1), (std::sqrt(29.0) - 1.0) / 0.5, 1e-5);
  EXPECT_EQ(pdt.GetPredictedClasses()->Get(1, 1), 1.0f);
}

// The linked model's file, loaded by CoModel, predicts here and in a fresh
// process as the model in memory.
TEST_F(CoKNNPredictTest, ModelSavedByTheLinkedModelPredictsInAFreshProcessAlike) {
  const std::string path = testsupport::FreshTestFolder("") + "/wine_knn.mod";
  std::vector<float> inMemory;
  {
    const LONG handle = Linked(Run("wine"));
    testsupport::Bstr file(testsupport::Wide(path));
    ASSERT_EQ(linked_.back()->SaveToFile(file.get()), S_OK) << DescribeErrors();
    ASSERT_EQ(P()->EZInitialize(handle), S_OK) << DescribeErrors();
    ASSERT_EQ(PredictTest("wine"), S_OK) << DescribeErrors();
    inMemory = Get(knnpredClassPredicted).v;
    const std::vector<float> fit = Get(knnpredClassFit).v;
    inMemory.insert(inMemory.end(), fit.begin(), fit.end());
    ASSERT_EQ(P()->EZInitialize(0), E_FAIL);
    testsupport::ClearErrors();
  }
  linked_.clear();
  runs_.clear();
  for (EXTERN_DATA_WAREHOUSE_ID d : datasets_) dw_->Remove(d);
  datasets_.clear();
  const algtest::LoadedModel model(path);
  ASSERT_EQ(model.hr, S_OK) << DescribeErrors();
  EXPECT_EQ(model.algorithm, IDKNN);
  ASSERT_EQ(P()->EZInitialize(model.handle), S_OK) << DescribeErrors();
  ASSERT_EQ(PredictTest("wine"), S_OK) << DescribeErrors();
  std::vector<float> loaded = Get(knnpredClassPredicted).v;
  const std::vector<float> fit = Get(knnpredClassFit).v;
  loaded.insert(loaded.end(), fit.begin(), fit.end());
  ASSERT_EQ(loaded.size(), inMemory.size());
  for (size_t i = 0; i < loaded.size(); ++i) EXPECT_NEAR(loaded[i], inMemory[i], 1e-4 * (1 + std::fabs(inMemory[i])));

  const std::vector<float> fresh = kChild.Run(path, path + ".out");
  ASSERT_EQ(fresh.size(), inMemory.size()) << "the child failed";
  for (size_t i = 0; i < fresh.size(); ++i) EXPECT_NEAR(fresh[i], inMemory[i], 1e-4 * (1 + std::fabs(inMemory[i])));
}

// The child of ModelSavedByTheLinkedModelPredictsInAFreshProcessAlike:
// loads the model file in its own warehouse and writes the predicted
// classes and the class fit of the held-out wine samples.
class CoKNNPredictChild : public CoKNNPredictTest {};

TEST_F(CoKNNPredictChild, PredictsWithTheSavedModel) {
  std::string modelFile, outFile;
  if (!kChild.Files(&modelFile, &outFile))
    GTEST_SKIP() << "runs as the child of ModelSavedByTheLinkedModelPredictsInAFreshProcessAlike only";
  const algtest::LoadedModel model(modelFile);
  ASSERT_EQ(model.hr, S_OK) << DescribeErrors();
  ASSERT_EQ(model.algorithm, IDKNN);
  ASSERT_EQ(P()->EZInitialize(model.handle), S_OK) << DescribeErrors();
  ASSERT_EQ(PredictTest("wine"), S_OK) << DescribeErrors();
  std::vector<float> out = Get(knnpredClassPredicted).v;
  const std::vector<float> fit = Get(knnpredClassFit).v;
  out.insert(out.end(), fit.begin(), fit.end());
  algtest::WriteFloats(outFile, out);
}

}  // namespace
