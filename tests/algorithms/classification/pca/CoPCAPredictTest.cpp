// The PCA predictor (CCoPCAPredict) as a host meets it, on a real CoForest
// of the built Storvik server: a PCA model of wine samples 1..150 (made by
// CoPCA::RunEZ) predicts samples 151..178 as the numpy transcription of the
// prediction (fixtures/make_pcapredict_reference.py) does, with and without
// the score-range term; the model saved by the linked model and loaded by
// CoModel, here and in a fresh process, predicts alike; the model-transfer
// adjustment given to Initialize equals the numpy transcription of the
// transfer functions (fixtures/make_pcaadjust_reference.py); failed array
// predictions leave no dataset behind; the edge cases of the predictor (a
// model of more than 500 variables has no loadings covariance).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/classification/pca/CCoPCA.h"
#include "algorithms/classification/pca/CCoPCAPredict.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/services/CCoAlgLinkedModel.h"
#include "algorithms/framework/services/CCoModel.h"
#include "core/Vector.h"
#include "interfaces/IModel.h"
#include "interfaces/IPCAPredict.h"
#include "models/AlgOptions.h"
#include "models/ModelHolder.h"
#include "models/ModelPCA.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/algorithms/classification/pca/PcaReference.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/algorithms/FreshProcessTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using algtest::FloatArg;
using numerics::Held;
using testsupport::DescribeErrors;
using testsupport::FindError;

constexpr ULONG kCal = 150, kAll = 178, kNew = kAll - kCal, kM = 13;
constexpr LONG kK = 6, kUse = 3;

constexpr const char* kChildModel = "VELMARIN_PCA_CHILD_MODEL";
constexpr const char* kChildOut = "VELMARIN_PCA_CHILD_OUT";

// The child that loads the saved model in a fresh process.
const algtest::FreshChild kChild{"CoPCAPredictChild.PredictsWithTheSavedModel", kChildModel, kChildOut};

const std::vector<double>& Ref(const std::string& key) { return pcaref::Values(key, "pcapredict_reference.txt"); }

// The table of the adjustment test (make_pcaadjust_reference.py): 52
// samples of 8 variables; the model takes 1..40, its transfer X 1..12.
constexpr ULONG kAdjVars = 8, kAdjCal = 40, kAdjAll = 52, kAdjNew = kAdjAll - kAdjCal, kAdjTransfer = 12;
constexpr LONG kAdjK = 3;

float AdjustCell(ULONG c, ULONG r) {
  const double i = r, j = c;
  return static_cast<float>(5 + 0.5 * j + 6 * std::sin(0.37 * i) * std::cos(0.9 * j) +
                            3 * std::cos(0.71 * i + 0.2) * std::sin(1.3 * j + 0.4) +
                            1.5 * std::sin(1.9 * i + 1) * std::cos(2.1 * j + 0.3) + 0.4 * std::sin(0.77 * i * j) +
                            0.3 * std::cos(1.3 * i * j + i));
}

// The same sample read by the new instrument: x a_j + c_j.
float NewInstrument(ULONG c, ULONG r) {
  return static_cast<float>(static_cast<double>(AdjustCell(c, r)) * (1 + 0.02 * c) + 0.1 * (static_cast<double>(c) - 4));
}

// Rows first..last of f, column after column.
template <class F>
std::vector<float> Block(ULONG cols, ULONG first, ULONG last, F f) {
  std::vector<float> v;
  for (ULONG j = 1; j <= cols; ++j)
    for (ULONG i = first; i <= last; ++i) v.push_back(f(j, i));
  return v;
}

float Wine(ULONG c, ULONG r) {
  static Held<Matrix> X(pcaref::LoadSet("wine"));
  return X->Get(c, r);
}

std::vector<float> NewBlock(ULONG cols = kM) {
  std::vector<float> v;
  for (ULONG j = 1; j <= cols; ++j)
    for (ULONG i = kCal + 1; i <= kAll; ++i) v.push_back(Wine(j, i));
  return v;
}

struct Table {
  HRESULT hr = E_FAIL;
  LONG cols = -1, rows = -1;
  std::vector<float> v;
  std::vector<float> Column(LONG c) const {
    if (c < 1 || c > cols) return {};
    return std::vector<float>(v.begin() + static_cast<size_t>(c - 1) * rows, v.begin() + static_cast<size_t>(c) * rows);
  }
};

class CoPCAPredictTest : public cobasetest::GlobalWarehouseTest {
 protected:
  void SetUp() override {
    GlobalWarehouseTest::SetUp();
    if (HasFatalFailure()) return;
    predictor_.reset(platwin::ComObject<CCoPCAPredict>::New());
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override {
    predictor_.reset();
    runs_.clear();
    for (EXTERN_DATA_WAREHOUSE_ID d : datasets_) dw_->Remove(d);
    ErrorScopeTest::TearDown();
  }
  IUPCAPredict* P() { return predictor_.get(); }

  // The MODEL node of a PCA run of the calibration samples; its options
  // node in *options.
  EXTERN_DATA_WAREHOUSE_ID ModelNode(bool qLimits = true, EXTERN_DATA_WAREHOUSE_ID* options = nullptr) {
    return ModelNodeOf(kM, kCal, Wine, AUTOSCALE, kK, qLimits, options);
  }
  // The MODEL node of a PCA run (K factors) of the cols x rows table f.
  template <class F>
  EXTERN_DATA_WAREHOUSE_ID ModelNodeOf(ULONG cols, ULONG rows, F f, SCALING scaling, LONG K, bool qLimits = true,
                                       EXTERN_DATA_WAREHOUSE_ID* options = nullptr) {
    ROptPCAstruct r{};
    r.eScalingChoice = scaling;
    r.lNumFactorsToExtract = K;
    r.fModelingProb = 0.95f;
    r.constStructMagicNumber = static_cast<LONG>(kROptPCAMagic);
    r.constStructVersion = 1;
    r.lDoQThreshComputations = qLimits ? 1 : 0;
    EXTERN_DATA_WAREHOUSE_ID dataset = 0;
    NVectorFloat* x = cobasetest::MakeFloats(cols, rows, f);
    const EXTERN_DATA_WAREHOUSE_ID node = cobasetest::RunOptionsNode(dw_, x, nullptr, new PCAOptions(&r), &dataset);
    datasets_.push_back(dataset);
    runs_.emplace_back(platwin::ComObject<CCoPCA>::New());
    EXPECT_EQ(runs_.back()->RunEZ(static_cast<LONG>(node), &r), S_OK) << DescribeErrors();
    if (options != nullptr) *options = node;
    const auto models = cobasetest::ModelChildren(dw_, node);
    return models.empty() ? 0 : models[0];
  }
  HRESULT EZPredictNew(LONG augment = 0, float probability = 0.0f, ULONG cols = kM) {
    FloatArg x(NewBlock(cols));
    return P()->EZPredict(&x, static_cast<LONG>(cols), kNew, probability, augment);
  }
  Table Get(LONG which, LONG factors = kUse) {
    Table t;
    SAFEARRAY* sa = nullptr;
    t.hr = P()->GetResultMatrix(static_cast<PCAPredResult>(which), factors, &t.cols, &t.rows, &sa);
    t.v = algtest::TakeFloats(sa);
    return t;
  }
  void ExpectDiagnostics(LONG augment) {
    const Table diag = Get(pcapredOutlierDiagnostics);
    ASSERT_EQ(diag.hr, S_OK) << DescribeErrors();
    ASSERT_EQ(diag.cols, 5);
    ASSERT_EQ(diag.rows, static_cast<LONG>(kNew));
    for (LONG c = 1; c <= 5; ++c) {
      const auto& expected = Ref("augment" + std::to_string(augment) + " diag " + std::to_string(c));
      const std::vector<float> actual = diag.Column(c);
      ASSERT_EQ(actual.size(), expected.size());
      const double largest = pcaref::MaxAbs(expected);
      for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-3 * largest) << "column " << c << " sample " << i + 1;
    }
  }

  testsupport::Released<platwin::ComObject<CCoPCAPredict>> predictor_;
  std::vector<testsupport::Released<platwin::ComObject<CCoPCA>>> runs_;
  std::vector<EXTERN_DATA_WAREHOUSE_ID> datasets_;
};

TEST_F(CoPCAPredictTest, HeldOutSamplesEqualTheTranscription) {
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode())), S_OK) << DescribeErrors();
  ASSERT_EQ(EZPredictNew(), S_OK) << DescribeErrors();
  const Table scores = Get(pcapredScores);
  ASSERT_EQ(scores.cols, kK);
  for (LONG a = 1; a <= kUse; ++a) {
    const auto& expected = Ref("scores " + std::to_string(a));
    const std::vector<float> actual = scores.Column(a);
    for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-4 * pcaref::MaxAbs(expected));
  }
  ExpectDiagnostics(0);
  const Table cutoffs = Get(pcapredOutlierDiagnosticCutoffs);
  ASSERT_EQ(cutoffs.cols, 5);
  ASSERT_EQ(cutoffs.rows, 1);
  const auto& expected = Ref("cutoffs");
  for (size_t c = 0; c < 5; ++c) EXPECT_NEAR(cutoffs.v[c], expected[c], 1e-3 * expected[c]) << c + 1;
}

// The score-range term counts only with a non-zero argument, and a later
// prediction with 0 leaves it out again.
TEST_F(CoPCAPredictTest, AugmentFlagFollowsEachPrediction) {
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode())), S_OK) << DescribeErrors();
  ASSERT_EQ(EZPredictNew(1), S_OK) << DescribeErrors();
  ExpectDiagnostics(1);
  ASSERT_EQ(EZPredictNew(0), S_OK) << DescribeErrors();
  ExpectDiagnostics(0);
}

// A model whose stored factor count is 0 (a file may hold one) predicts
// with one factor: every table of the current count is that of 1 factor,
// none comes back empty as if it had worked.
TEST_F(CoPCAPredictTest, AModelWithAStoredCountOfZeroPredictsWithOneFactor) {
  const EXTERN_DATA_WAREHOUSE_ID node = ModelNode();
  TagRef* data = nullptr;
  ASSERT_EQ(dw_->GetData(node, &data), S_OK);
  ASSERT_NE(data, nullptr);
  static_cast<ModelPCA*>(static_cast<ModelHolder*>(data)->GetModel())->SetOptimalFactors(0);
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(node)), S_OK) << DescribeErrors();
  for (LONG which : {LONG{pcapredOutlierDiagnostics}, LONG{pcapredMahalanobisDistance},
                     LONG{pcapredOutlierDiagnosticCutoffs}, LONG{pcapredQ_akaSPE},
                     LONG{pcapredCumulativeScoreContribution}}) {
    // Each prediction takes the model's count again.
    ASSERT_EQ(EZPredictNew(), S_OK) << DescribeErrors();
    const Table current = Get(which, 0);
    ASSERT_EQ(current.hr, S_OK) << which << " " << DescribeErrors();
    EXPECT_GT(current.cols, 0) << which;
    const Table one = Get(which, 1);
    ASSERT_EQ(one.hr, S_OK) << which;
    EXPECT_EQ(current.v, one.v) << which;
  }
}

// A model whose centre or scale vector does not hold one entry per
// variable is refused by Initialize: a short scale vector used to be
// replaced by the prediction samples' own scaling, whose diagnostics then
// came back as if the model had made them.
TEST_F(CoPCAPredictTest, AModelWithAScalingVectorOfAnotherLengthIsRefused) {
  for (const bool offset : {true, false}) {
    const EXTERN_DATA_WAREHOUSE_ID node = ModelNode();
    TagRef* data = nullptr;
    ASSERT_EQ(dw_->GetData(node, &data), S_OK);
    ASSERT_NE(data, nullptr);
    auto* model = static_cast<ModelPCA*>(static_cast<ModelHolder*>(data)->GetModel());
    Held<Vector> shortVector(new Vector(kM - 8));
    for (ULONG i = 1; i <= kM - 8; ++i) shortVector->Set(i, 2.0f);
    NVectorFloat* array = FloatsOf(shortVector.get());
    ASSERT_TRUE(offset ? model->SetOffsetVector(array) : model->SetFactorVector(array));
    testsupport::ClearErrors();
    EXPECT_EQ(P()->EZInitialize(static_cast<LONG>(node)), E_FAIL) << offset;
    EXPECT_EQ(FindError(ALGERR_MISSING_OBJECT).source, "CCoPCAPredict::InitPredComputationalClass") << offset;
    EXPECT_EQ(EZPredictNew(), E_FAIL) << offset;
  }
}

TEST_F(CoPCAPredictTest, TablesInTheirShapes) {
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode())), S_OK) << DescribeErrors();
  ASSERT_EQ(EZPredictNew(), S_OK) << DescribeErrors();
  struct Shape {
    LONG which, cols, rows;
  };
  const LONG m = kM, n = kNew;
  const Shape shapes[] = {
      {pcapredScores, kK, n},          {pcapredXResiduals, m, n},        {pcapredXReconstructed, m, n},
      {pcapredScoreLimits, 3, kK},     {pcapredScoresContribution, m, n}, {pcapredModelScores, kK, kCal},
      {pcapredModelScoreStats, kK, 2}, {pcapredQ_akaSPE, 1, n},          {pcapredMahalanobisDistance, 1, n},
      {pcapredErrorContribution, m, n}, {pcapredCumulativeScoreContribution, m, n},
      {pcapredLoadingsCovariance, m, m}, {pcapredScalingMatrix, 2, m},   {pcapredFullWidthXUnscaled, m, n},
      {pcapredFullWidthTrainingSetUnscaled, m, kCal}, {pcapredPreprocessedX, m, n},
  };
  for (const Shape& s : shapes) {
    const Table t = Get(s.which);
    EXPECT_EQ(t.hr, S_OK) << s.which << ": " << DescribeErrors();
    EXPECT_EQ(t.cols, s.cols) << s.which;
    EXPECT_EQ(t.rows, s.rows) << s.which;
  }
  // No adjusted X without an adjustment; a value of 19 is refused.
  EXPECT_EQ(Get(pcapredAdjustedX).hr, E_FAIL);
  EXPECT_EQ(FindError(ALGERR_BAD_ENUM_VALUE).source, "CCoPCA GetResultMatrix Pred");
  EXPECT_EQ(Get(19).hr, E_FAIL);
  EXPECT_EQ(FindError(ALGERR_BAD_ENUM_VALUE).source, "CCoPCAPredict GetResultMatrix Pred");
  EXPECT_EQ(Get(pcapredQ_akaSPE, -1).hr, E_FAIL);
  // A count above K uses K: the residual of all factors.
  EXPECT_EQ(Get(pcapredQ_akaSPE, kK + 4).v, Get(pcapredQ_akaSPE, kK).v);
  // The GetResultMatrixDC form gives the same table.
  VARIANT result;
  VariantInit(&result);
  LONG cols = 0, rows = 0;
  ASSERT_EQ(P()->GetResultMatrixDC(pcapredQ_akaSPE, kUse, &cols, &rows, &result), S_OK);
  EXPECT_EQ(algtest::TakeFloats(result.parray), Get(pcapredQ_akaSPE).v);
}

TEST_F(CoPCAPredictTest, EdgeCases) {
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(ModelNode(false))), S_OK) << DescribeErrors();
  EXPECT_EQ(EZPredictNew(0, 0.99995f), E_FAIL);
  ASSERT_EQ(EZPredictNew(), S_OK) << DescribeErrors();
  // No Q thresholds in the model: the fifth cut-off is 0.
  EXPECT_EQ(Get(pcapredOutlierDiagnosticCutoffs).v.at(4), 0.0f);
  // A failed array prediction leaves no dataset behind.
  const size_t roots = cobasetest::Roots(dw_).size();
  EXPECT_EQ(EZPredictNew(0, 0.0f, 12), E_FAIL);
  EXPECT_EQ(cobasetest::Roots(dw_).size(), roots);
  FloatArg x(NewBlock());
  EXPECT_EQ(P()->Predict(&x, kM, kNew, 2.0f, 0, nullptr, 0), E_FAIL);
  EXPECT_EQ(cobasetest::Roots(dw_).size(), roots);
  // Results need a prediction, a prediction a model.
  testsupport::Released<platwin::ComObject<CCoPCAPredict>> fresh(platwin::ComObject<CCoPCAPredict>::New());
  FloatArg y(NewBlock());
  EXPECT_EQ(fresh->EZPredict(&y, kM, kNew, 0.0f, 0), E_FAIL);
  EXPECT_EQ(FindError(ALGERR_NO_PREDICTOR).code, static_cast<ULONG>(ALGERR_NO_PREDICTOR));
}

// The run's model, given another current count, saved by the linked model
// and loaded again by CoModel predicts as the model in memory.
TEST_F(CoPCAPredictTest, ModelSavedByTheLinkedModelAndLoadedPredictsAlike) {
  EXTERN_DATA_WAREHOUSE_ID options = 0;
  ModelNode(true, &options);
  SAFEARRAY* sa = nullptr;
  LONG cols = 0, rows = 0;
  ASSERT_EQ(runs_.back()->GetResultMatrix(pcaScores, kUse, &cols, &rows, &sa), S_OK);
  algtest::TakeFloats(sa);
  const std::string path = testsupport::FreshTestFolder("") + "/wine_pca.mod";
  std::vector<float> inMemory;
  {
    testsupport::Released<platwin::ComObject<CCoAlgLinkedModel>> linked(platwin::ComObject<CCoAlgLinkedModel>::New());
    ALGO_ID algorithm = NO_ALGO;
    LONG handle = 0;
    ASSERT_EQ(linked->Create(static_cast<LONG>(options), &algorithm, &handle), S_OK) << DescribeErrors();
    testsupport::Bstr file(testsupport::Wide(path));
    ASSERT_EQ(linked->SaveToFile(file.get()), S_OK) << DescribeErrors();
    ASSERT_EQ(P()->EZInitialize(handle), S_OK) << DescribeErrors();
    ASSERT_EQ(EZPredictNew(), S_OK) << DescribeErrors();
    inMemory = Get(pcapredOutlierDiagnostics, 0).v;
    ASSERT_EQ(P()->EZInitialize(0), E_FAIL);
    testsupport::ClearErrors();
  }
  runs_.clear();
  for (EXTERN_DATA_WAREHOUSE_ID d : datasets_) dw_->Remove(d);
  datasets_.clear();
  const algtest::LoadedModel model(path);
  ASSERT_EQ(model.hr, S_OK) << DescribeErrors();
  EXPECT_EQ(model.algorithm, IDPCA);
  const LONG handle = model.handle;
  ASSERT_EQ(P()->EZInitialize(handle), S_OK) << DescribeErrors();
  ASSERT_EQ(EZPredictNew(), S_OK) << DescribeErrors();
  const std::vector<float> loaded = Get(pcapredOutlierDiagnostics, 0).v;
  ASSERT_EQ(loaded.size(), inMemory.size());
  for (size_t i = 0; i < loaded.size(); ++i) EXPECT_NEAR(loaded[i], inMemory[i], 1e-4 * (1.0 + std::fabs(inMemory[i])));
  // The saved count (3) is the loaded model's: its diagnostics are those
  // of 3 factors.
  ExpectDiagnostics(0);

  const std::vector<float> fresh = kChild.Run(path, path + ".out");
  ASSERT_EQ(fresh.size(), inMemory.size()) << "the child failed";
  for (size_t i = 0; i < fresh.size(); ++i)
    EXPECT_NEAR(fresh[i], inMemory[i], 1e-4 * (1.0 + std::fabs(inMemory[i]))) << i;
}

// The model's transfer samples (1..12) read again by a new instrument and
// given to Initialize as repeats: each adjustment maps the new samples read
// by that instrument as the numpy transcription does, and the scores are
// those of the adjusted X.
TEST_F(CoPCAPredictTest, AdjustmentGivenToInitializeEqualsTheTranscription) {
  const EXTERN_DATA_WAREHOUSE_ID node = ModelNodeOf(kAdjVars, kAdjCal, AdjustCell, MCENTER, kAdjK);
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(node)), S_OK) << DescribeErrors();
  auto* model = static_cast<ModelPCA*>(predictor_->GetModel());
  ASSERT_NE(model, nullptr);
  model->SetCalTransferInfo(1);
  ASSERT_TRUE(model->SetTransferX(cobasetest::MakeFloats(kAdjVars, kAdjTransfer, AdjustCell)));
  const std::vector<float> repeats = Block(kAdjVars, 1, kAdjTransfer, NewInstrument);
  const std::vector<float> x = Block(kAdjVars, kAdjCal + 1, kAdjAll, NewInstrument);
  auto ref = [](const std::string& key) { return pcaref::Values(key, "pcaadjust_reference.txt"); };
  struct Case {
    VmADJUST type;
    LONG window;
  };
  for (const Case& c : {Case{adjADDITIVE, 0}, Case{adjMULTIPLICATIVE, 0}, Case{adjDIRECT, 0}, Case{adjPIECEWISE, 3}}) {
    SCOPED_TRACE("adjustment " + std::to_string(c.type));
    FloatArg xr(repeats);
    ASSERT_EQ(P()->Initialize(static_cast<LONG>(node), c.type, c.window, 1e-6f, kAdjTransfer, &xr, VARIANT_FALSE),
              S_OK)
        << DescribeErrors();
    FloatArg xa(x);
    ASSERT_EQ(P()->EZPredict(&xa, kAdjVars, kAdjNew, 0.0f, 0), S_OK) << DescribeErrors();
    const std::string prefix = "adjust " + std::to_string(c.type);
    const Table adjusted = Get(pcapredAdjustedX, 0);
    ASSERT_EQ(adjusted.hr, S_OK) << DescribeErrors();
    ASSERT_EQ(adjusted.cols, static_cast<LONG>(kAdjVars));
    ASSERT_EQ(adjusted.rows, static_cast<LONG>(kAdjNew));
    for (LONG j = 1; j <= adjusted.cols; ++j) {
      const auto expected = ref(prefix + " x " + std::to_string(j));
      const std::vector<float> actual = adjusted.Column(j);
      ASSERT_EQ(actual.size(), expected.size()) << j;
      const double largest = pcaref::MaxAbs(expected);
      for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-5 * largest) << "variable " << j << " sample " << i + 1;
    }
    const Table scores = Get(pcapredScores, 0);
    ASSERT_EQ(scores.hr, S_OK) << DescribeErrors();
    ASSERT_EQ(scores.cols, kAdjK);
    for (LONG a = 1; a <= kAdjK; ++a) {
      const auto expected = ref(prefix + " scores " + std::to_string(a));
      const std::vector<float> actual = scores.Column(a);
      ASSERT_EQ(actual.size(), expected.size()) << a;
      const double largest = pcaref::MaxAbs(expected);
      for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-4 * largest) << "factor " << a << " sample " << i + 1;
    }
  }
  // A new Initialize without an adjustment forgets it.
  ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(node)), S_OK) << DescribeErrors();
  FloatArg xa(x);
  ASSERT_EQ(P()->EZPredict(&xa, kAdjVars, kAdjNew, 0.0f, 0), S_OK) << DescribeErrors();
  EXPECT_EQ(Get(pcapredAdjustedX, 0).hr, E_FAIL);
}

// The loadings covariance (m x m) of a model of up to 500 variables; one of
// 501 refuses it with "object too large" while every other table answers.
TEST_F(CoPCAPredictTest, LoadingsCovarianceNeedsAtMost500Variables) {
  constexpr ULONG kRows = 30, kNewRows = 4;
  auto cell = [](ULONG c, ULONG r) {
    const double i = r, j = c;
    return static_cast<float>(6 * std::sin(0.37 * i) * std::cos(0.05 * j) + 3 * std::cos(0.71 * i) * std::sin(0.13 * j) +
                              0.4 * std::sin(0.77 * i * j));
  };
  for (const ULONG vars : {500u, 501u}) {
    SCOPED_TRACE(std::to_string(vars) + " variables");
    const EXTERN_DATA_WAREHOUSE_ID node = ModelNodeOf(vars, kRows, cell, MCENTER, 3, false);
    ASSERT_EQ(P()->EZInitialize(static_cast<LONG>(node)), S_OK) << DescribeErrors();
    FloatArg x(Block(vars, kRows + 1, kRows + kNewRows, cell));
    ASSERT_EQ(P()->EZPredict(&x, static_cast<LONG>(vars), kNewRows, 0.0f, 0), S_OK) << DescribeErrors();
    for (LONG which = pcapredScores; which <= pcapredPreprocessedX; ++which) {
      SetErrorInfo(0, nullptr);
      testsupport::ClearErrors();
      const Table t = Get(which, 0);
      if (which == pcapredAdjustedX) {
        EXPECT_EQ(t.hr, E_FAIL);  // no adjustment was given
      } else if (which == pcapredLoadingsCovariance && vars > 500) {
        EXPECT_EQ(t.hr, E_FAIL);
        EXPECT_EQ(FindError(DWERR_OBJECT_TOO_LARGE).code, static_cast<ULONG>(DWERR_OBJECT_TOO_LARGE));
        EXPECT_EQ(FindError(DWERR_OBJECT_TOO_LARGE).source, "PCAPdt::Gen_LoadingsCovariance");
      } else {
        EXPECT_EQ(t.hr, S_OK) << "table " << which << ": " << DescribeErrors();
        if (which == pcapredLoadingsCovariance) {
          EXPECT_EQ(t.cols, static_cast<LONG>(vars));
          EXPECT_EQ(t.rows, static_cast<LONG>(vars));
        }
      }
    }
  }
}

// The child of ModelSavedByTheLinkedModelAndLoadedPredictsAlike: loads the
// model file with CoModel in its own warehouse and writes its diagnostics.
class CoPCAPredictChild : public CoPCAPredictTest {};

TEST_F(CoPCAPredictChild, PredictsWithTheSavedModel) {
  std::string modelFile, outFile;
  if (!kChild.Files(&modelFile, &outFile))
    GTEST_SKIP() << "runs as the child of ModelSavedByTheLinkedModelAndLoadedPredictsAlike only";
  const algtest::LoadedModel model(modelFile);
  ASSERT_EQ(model.hr, S_OK) << DescribeErrors();
  ASSERT_EQ(model.algorithm, IDPCA);
  ASSERT_EQ(P()->EZInitialize(model.handle), S_OK) << DescribeErrors();
  ASSERT_EQ(EZPredictNew(), S_OK) << DescribeErrors();
  algtest::WriteFloats(outFile, Get(pcapredOutlierDiagnostics, 0).v);
}

}  // namespace
