// Tests of the LWR predictor (CCoLWRPredict): an LWR model of the first 50
// gasoline samples (octane, F = 5, N = 20, mean-centred; local PLS, then
// PCR), saved as a model file and loaded by CoModel, predicts the other 10
// samples as R pls does (fixtures/make_lwr_reference.R); its tables equal
// the numpy transcription (fixtures/make_lwr_reference.py).
#include "algorithms/regression/lwr/CCoLWRPredict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/ModelHeaderInfo.h"
#include "algorithms/framework/services/CCoModel.h"
#include "algorithms/regression/lwr/LWRPdt.h"
#include "core/DataConversion.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "foundation/ErrorStack.h"
#include "foundation/MessageCodes.h"
#include "foundation/NVector.h"
#include "foundation/TagRefTypes.h"
#include "interfaces/ModelTypes.h"
#include "models/ModelLWR.h"
#include "platwin/server.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/algorithms/regression/lwr/LWRTestSupport.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using lwrtest::kCal;
using lwrtest::kNew;
using lwrtest::kVars;
using numerics::Held;
using testsupport::FindError;
using testsupport::SafeArrayPtr;

// A cols x rows VT_R4 array, column after column, of f(c, r) (1-based).
template <class F>
SAFEARRAY* FloatArray(ULONG cols, ULONG rows, F f) {
  // The array is one-dimensional and carries no shape, so callers pass cols and rows beside it.
  // The caller destroys it.
  SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, cols * rows);
  float* p = nullptr;
  SafeArrayAccessData(sa, reinterpret_cast<void**>(&p));
  // Cell (c, r) sits at c * rows + r, counted from 0, while f is called with indices from 1. With
  // 10 rows, variable 2 of sample 1 is p[10], filled with f(2, 1).
  for (ULONG c = 0; c < cols; ++c)
    for (ULONG r = 0; r < rows; ++r) p[c * rows + r] = static_cast<float>(f(c + 1, r + 1));
  SafeArrayUnaccessData(sa);
  return sa;
}

// Copies the elements out and leaves the array to the caller, who still has to destroy it; null
// gives an empty vector. The length comes from the first bound alone, so the array must be
// one-dimensional.
std::vector<float> Floats(SAFEARRAY* sa) {
  std::vector<float> v;
  if (sa == nullptr) return v;
  float* p = nullptr;
  SafeArrayAccessData(sa, reinterpret_cast<void**>(&p));
  v.assign(p, p + sa->rgsabound[0].cElements);
  SafeArrayUnaccessData(sa);
  return v;
}

// Takes ownership of data: Held frees it on return, and the caller is left with the returned
// vector. The cast needs data that turns into a float vector.
NVectorFloat* Store(DataType* data) {
  Held<DataType> held(data);
  return static_cast<NVectorFloat*>(GenTagRefFromDatatype(data));
}

// The LWR model of samples 1..50: F factors, N neighbours, the algorithm.
ModelLWR* BuildModel(ULONG algorithm, ULONG neighbours = 20, ULONG factors = 5) {
  auto* model = new ModelLWR("LWR test");
  ModelHeaderInfo info;
  info.SetCounts(MCENTER, NOVAL, 0, static_cast<LONG>(factors), kCal, kVars);
  EXPECT_TRUE(InitModelHeader(model, &info, "gasoline"));
  model->SetBestNumFactors(factors);
  model->SetBestNumNeighbors(neighbours);
  model->SetRegressionAlg(algorithm);
  // EXPECT rather than ASSERT, since ASSERT needs a function returning void.
  EXPECT_TRUE(model->SetAlgRunX(Store(lwrtest::CalibrationX())));
  EXPECT_TRUE(model->SetAlgRunY(Store(lwrtest::CalibrationY())));
  EXPECT_TRUE(model->SetYName("octane"));
  return model;
}

// Holds one predictor per test and what has to outlive it: the loader that keeps a model read from
// a file, and the warehouse nodes, which the helpers list in nodes_ for removal. A test passes a
// model handle to Initialize, runs a prediction, then reads tables through Get.
class CoLWRPredictTest : public cobasetest::GlobalWarehouseTest {
 protected:
  void SetUp() override {
    GlobalWarehouseTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it is tested here
    // before going on.
    if (HasFatalFailure()) return;
    predictor_ = platwin::ComObject<CCoLWRPredict>::New();
    ASSERT_NE(predictor_, nullptr);
  }
  void TearDown() override {
    // The predictor goes first, while the model it was initialised with still exists in the loader
    // or a node. The null test covers a SetUp that stopped early.
    if (predictor_ != nullptr) static_cast<IULWRPredict*>(predictor_)->Release();
    loader_.reset();
    for (EXTERN_DATA_WAREHOUSE_ID node : nodes_) dw_->Remove(node);
    ErrorScopeTest::TearDown();
  }
  IULWRPredict* P() { return predictor_; }

  // A root MODEL node holding `model`.
  EXTERN_DATA_WAREHOUSE_ID ModelNode(ModelLWR* model) {
    testsupport::ClearErrors();  // the warehouse refuses work while errors are pending
    EXTERN_DATA_WAREHOUSE_ID node = 0;
    EXPECT_EQ(dw_->AddChild(0, 3, &node), S_OK);
    EXPECT_EQ(dw_->Label(node, edttMODEL), S_OK);
    EXPECT_EQ(dw_->SetData(node, model), S_OK);
    // The node id doubles as the model handle for Initialize; listing it here leaves its removal
    // to TearDown.
    nodes_.push_back(node);
    return node;
  }
  // The model saved as a model file and loaded by CoModel: its handle.
  LONG SavedAndLoaded(ModelLWR* model) {
    const std::string path = testsupport::FreshTestFolder("") + "/octane_lwr.mod";
    EXTERN_DATA_WAREHOUSE_ID set = 0, node = 0;
    EXPECT_EQ(dw_->AddChild(0, edwfSTOP_NOTIFY, &set), S_OK);
    EXPECT_EQ(dw_->Label(set, edttMODELSET), S_OK);
    model->SetLinked(true);  // a model is written only as part of its set
    EXPECT_EQ(dw_->AddChild(set, edwfSTOP_NOTIFY, &node), S_OK);
    EXPECT_EQ(dw_->Label(node, edttMODEL), S_OK);
    EXPECT_EQ(dw_->Index(node, 0), S_OK);
    EXPECT_EQ(dw_->SetData(node, model), S_OK);
    EXTERN_DATA_STORAGE_ID storage = 0;
    EXPECT_EQ(dw_->Create(set, path.c_str(), efttBINMOD, &storage), S_OK) << testsupport::DescribeErrors();
    EXPECT_EQ(dw_->Save(storage, 0), S_OK) << testsupport::DescribeErrors();
    EXPECT_EQ(dw_->Close(storage), S_OK);
    // With the set gone from the warehouse, LoadFromFile has to get the model from the file. The
    // set is not listed in nodes_, since it is removed here.
    EXPECT_EQ(dw_->Remove(set), S_OK);

    // The loaded model lives as long as its loader.
    loader_.reset(platwin::ComObject<CCoModel>::New());
    // SysAllocString copies the text, so the temporary from Wide may die at the end of this
    // statement. The BSTR stays with this method, which frees it after the call.
    BSTR name = SysAllocString(reinterpret_cast<const OLECHAR*>(testsupport::Wide(path).c_str()));
    ALGO_ID alg = NO_ALGO;
    LONG handle = 0;
    const HRESULT loaded = static_cast<IUModel*>(loader_.get())->LoadFromFile(name, &alg, &handle);
    SysFreeString(name);
    EXPECT_EQ(loaded, S_OK) << testsupport::DescribeErrors();
    EXPECT_EQ(alg, IDLWR);
    return handle;
  }

  HRESULT EZPredictNew(ULONG cols = kVars, float probability = 0.95f) {
    // min repeats the last variable for columns beyond kVars: asked for kVars + 1, the array is
    // still full-sized and well formed, and the column count is what differs from the model.
    SafeArrayPtr x(FloatArray(cols, kNew, [](ULONG c, ULONG r) { return lwrtest::Absorbance(kCal + r, std::min(c, kVars)); }));
    // EZPredict wants the address of a SAFEARRAY pointer; x keeps ownership and destroys the array
    // on return.
    SAFEARRAY* raw = x.get();
    return P()->EZPredict(&raw, static_cast<LONG>(cols), kNew, probability);
  }
  // PredictDW on a subset of samples 51-60 with their octane as Y.
  HRESULT PredictDWWithReference() {
    NVectorFloat* x = cobasetest::MakeFloats(kVars, kNew, [](ULONG c, ULONG r) { return lwrtest::Absorbance(kCal + r, c); });
    // Row r carries sample kCal + r in X and Y alike, so row 1 is sample 51; a shift in one of
    // them would pair spectra with the wrong octanes.
    NVectorFloat* y = cobasetest::MakeFloats(1, kNew, [](ULONG, ULONG r) { return lwrtest::Octane(kCal + r); });
    EXTERN_DATA_WAREHOUSE_ID subset = 0, dataset = 0;
    EXPECT_TRUE(WarehouseData(&subset, x, nullptr, y, nullptr, nullptr)) << testsupport::DescribeErrors();
    EXPECT_EQ(dw_->Parent(subset, &dataset), S_OK);
    // The parent dataset is listed rather than the subset, so that removal starts at the top.
    nodes_.push_back(dataset);
    return P()->PredictDW(static_cast<LONG>(subset), 0.95f);
  }

  // The start values fit no good result: E_FAIL and -1 let a test tell an untouched output from
  // the 0 x 0 table of an absent error analysis.
  struct Table {
    HRESULT hr = E_FAIL;
    LONG cols = -1, rows = -1;
    std::vector<float> values;
  };
  // Takes a LONG rather than the enum so that a selector outside it, such as 7, can be passed. The
  // array that comes back is copied and then destroyed here.
  Table Get(LONG which) {
    Table t;
    SAFEARRAY* sa = nullptr;
    t.hr = P()->GetResultMatrix(static_cast<LWRPredResult>(which), 0, &t.cols, &t.rows, &sa);
    t.values = Floats(sa);
    if (sa != nullptr) SafeArrayDestroy(sa);
    return t;
  }
  size_t RootCount() { return cobasetest::Roots(dw_).size(); }

  CCoLWRPredict* predictor_ = nullptr;
  testsupport::Released<platwin::ComObject<CCoModel>> loader_;
  std::vector<EXTERN_DATA_WAREHOUSE_ID> nodes_;
};

class CoLWRPredictByAlgorithm : public CoLWRPredictTest, public ::testing::WithParamInterface<ULONG> {};

TEST_P(CoLWRPredictByAlgorithm, ModelLoadedFromAFilePredictsAsR) {
  const ULONG alg = GetParam();
  ASSERT_EQ(P()->Initialize(SavedAndLoaded(BuildModel(alg))), S_OK) << testsupport::DescribeErrors();
  ASSERT_EQ(EZPredictNew(), S_OK) << testsupport::DescribeErrors();
  Table pred = Get(lwrpredPredictedY);
  ASSERT_EQ(pred.hr, S_OK);
  EXPECT_EQ(pred.cols, 1);
  EXPECT_EQ(pred.rows, static_cast<LONG>(kNew));
  lwrtest::ExpectNear(pred.values, lwrtest::RReference().at("pred " + std::to_string(alg)), 1e-4, 0.0, "pred");
}

TEST_P(CoLWRPredictByAlgorithm, TablesWithAndWithoutReferenceEqualTheNumpyTranscription) {
  const ULONG alg = GetParam();
  const auto& ref = lwrtest::NumpyReference();
  const std::string a = " " + std::to_string(alg);
  ASSERT_EQ(P()->Initialize(static_cast<LONG>(ModelNode(BuildModel(alg)))), S_OK) << testsupport::DescribeErrors();

  // The run with a reference comes first, on the same predictor, so the later run without one must
  // replace its tables: five columns turn into three and the error analysis goes.
  ASSERT_EQ(PredictDWWithReference(), S_OK) << testsupport::DescribeErrors();
  Table fit = Get(lwrpredYFit);
  EXPECT_EQ(fit.cols, 5);
  lwrtest::ExpectNear(fit.values, ref.at("table" + a), 1e-4, 1e-4, "table");
  Table err = Get(lwrpredErrorAnalysis);
  EXPECT_EQ(err.cols, 1);
  EXPECT_EQ(err.rows, 8);
  lwrtest::ExpectNear(err.values, ref.at("err" + a), 1e-3, 1e-4, "error analysis");
  lwrtest::ExpectDiagnostics(Get(lwrpredOutlierDiagnostics).values, ref.at("diag" + a));
  Table cut = Get(lwrpredOutlierDiagnosticCutoffs);
  EXPECT_EQ(cut.cols, 4);
  EXPECT_EQ(cut.rows, static_cast<LONG>(kNew));
  lwrtest::ExpectNear(cut.values, ref.at("cut" + a), 1e-3, 0.0, "cut-offs");
  Table rec = Get(lwrpredXReconstructed);
  EXPECT_EQ(rec.cols, static_cast<LONG>(kVars));
  lwrtest::ExpectNear(rec.values, ref.at("xrec" + a), 1e-4, 1e-4 * lwrtest::MaxAbs(ref.at("xrec" + a)), "X rec");
  // Residuals lie close to zero, where a relative bound means little, so the limit is 1e-4 of the
  // largest reference value.
  lwrtest::ExpectNear(Get(lwrpredXResiduals).values, ref.at("xres" + a), 0.0,
                      1e-4 * lwrtest::MaxAbs(ref.at("xres" + a)), "X residuals");

  // Without a reference: 3 columns and no error analysis.
  ASSERT_EQ(EZPredictNew(), S_OK) << testsupport::DescribeErrors();
  fit = Get(lwrpredYFit);
  EXPECT_EQ(fit.cols, 3);
  lwrtest::ExpectNear(fit.values, ref.at("table3" + a), 1e-4, 1e-4, "table without reference");
  err = Get(lwrpredErrorAnalysis);
  // A missing error analysis is an empty success, not a failure: S_OK with 0 columns and 0 rows.
  EXPECT_EQ(err.hr, S_OK);
  EXPECT_EQ(err.cols, 0);
  EXPECT_EQ(err.rows, 0);
}

// 5 is local PLS and 6 is PCR; the same numbers end the keys of the reference tables, as in "pred
// 5".
INSTANTIATE_TEST_SUITE_P(PLSAndPCR, CoLWRPredictByAlgorithm, ::testing::Values(5ul, 6ul));

// ---- Edge cases -----------------------------------------------------------------------

TEST_F(CoLWRPredictTest, InitializeRefusesNeighboursAboveTheSampleCount) {
  // kCal is 50, so 51 is the first count refused and 50, tried last on the same predictor, the
  // largest accepted.
  EXPECT_EQ(P()->Initialize(static_cast<LONG>(ModelNode(BuildModel(LWRPdt::kAlgPLS, 51)))), E_FAIL);
  EXPECT_EQ(FindError(ERR_CODE_GENERAL).param,
            "The # of neighbors (51) must lie between 1 and the # of calibration samples (50).");
  EXPECT_EQ(predictor_->GetComputation(), nullptr);
  // No predictor is left.
  EXPECT_EQ(EZPredictNew(), E_FAIL);
  EXPECT_EQ(FindError(ALGERR_NO_PREDICTOR).code, static_cast<ULONG>(ALGERR_NO_PREDICTOR));
  // Every calibration sample a neighbour is fine.
  ASSERT_EQ(P()->Initialize(static_cast<LONG>(ModelNode(BuildModel(LWRPdt::kAlgPLS, kCal)))), S_OK)
      << testsupport::DescribeErrors();
  EXPECT_EQ(EZPredictNew(), S_OK) << testsupport::DescribeErrors();
}

TEST_F(CoLWRPredictTest, TemporaryNodeIsRemovedAfterSuccessAndFailure) {
  ASSERT_EQ(P()->Initialize(static_cast<LONG>(ModelNode(BuildModel(LWRPdt::kAlgPLS)))), S_OK);
  // Counted after Initialize, so the model's own node is in both counts and a difference could
  // come from the prediction alone.
  const size_t before = RootCount();
  ASSERT_EQ(EZPredictNew(), S_OK);
  EXPECT_EQ(RootCount(), before);
  // One variable more than the model: refused, and the node goes all the same.
  EXPECT_EQ(EZPredictNew(kVars + 1), E_FAIL);
  EXPECT_TRUE(testsupport::HasAnyError());
  EXPECT_EQ(RootCount(), before);
  // A failed prediction leaves no results.
  EXPECT_EQ(Get(lwrpredPredictedY).hr, E_FAIL);
  EXPECT_EQ(FindError(ALGERR_NO_PREDICTION).code, static_cast<ULONG>(ALGERR_NO_PREDICTION));
}

TEST_F(CoLWRPredictTest, ResultsNeedAPredictionAndAKnownSelector) {
  EXPECT_EQ(Get(lwrpredPredictedY).hr, E_FAIL);
  ASSERT_EQ(P()->Initialize(static_cast<LONG>(ModelNode(BuildModel(LWRPdt::kAlgPCR)))), S_OK);
  // A model that is loaded is not enough: results exist after a predict call.
  EXPECT_EQ(Get(lwrpredPredictedY).hr, E_FAIL);
  EXPECT_EQ(FindError(ALGERR_NO_PREDICTION).code, static_cast<ULONG>(ALGERR_NO_PREDICTION));
  ASSERT_EQ(EZPredictNew(), S_OK);
  EXPECT_EQ(Get(7).hr, E_FAIL);
  EXPECT_TRUE(testsupport::HasError(ALGERR_BAD_ENUM_VALUE, "CCoLWR GetResultMatrix Pred"));
  // The bad selector must not cost the finished prediction its results.
  EXPECT_EQ(Get(lwrpredPredictedY).hr, S_OK);
}

TEST_F(CoLWRPredictTest, AReferenceOfTwoColumnsIsRefused) {
  ASSERT_EQ(P()->Initialize(static_cast<LONG>(ModelNode(BuildModel(LWRPdt::kAlgPLS)))), S_OK);
  NVectorFloat* x = cobasetest::MakeFloats(kVars, kNew, [](ULONG c, ULONG r) { return lwrtest::Absorbance(kCal + r, c); });
  // Both columns repeat the same octanes, so the refusal rests on the column count and not on the
  // values.
  NVectorFloat* y = cobasetest::MakeFloats(2, kNew, [](ULONG, ULONG r) { return lwrtest::Octane(kCal + r); });
  EXTERN_DATA_WAREHOUSE_ID subset = 0, dataset = 0;
  ASSERT_TRUE(WarehouseData(&subset, x, nullptr, y, nullptr, nullptr)) << testsupport::DescribeErrors();
  ASSERT_EQ(dw_->Parent(subset, &dataset), S_OK);
  nodes_.push_back(dataset);
  EXPECT_EQ(P()->PredictDW(static_cast<LONG>(subset), 0.95f), E_FAIL);
  EXPECT_EQ(FindError(ERR_CODE_GENERAL).param, "Y data have more than one column.");
  EXPECT_TRUE(testsupport::HasError(ERR_CODE_GENERAL, "CCoLWRPredict::PredictUsingDW"));
  EXPECT_FALSE(predictor_->HasPrediction());
}

TEST_F(CoLWRPredictTest, AModelOfAnotherKindIsRefused) {
  // A node without an LWR model record: the warehouse data of a subset.
  NVectorFloat* x = cobasetest::MakeFloats(kVars, 2, [](ULONG c, ULONG r) { return lwrtest::Absorbance(r, c); });
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  ASSERT_EQ(dw_->AddChild(0, 3, &node), S_OK);
  nodes_.push_back(node);
  // The node exists and holds data, so the refusal comes from the kind of that data, not from an
  // invalid handle.
  ASSERT_EQ(dw_->SetData(node, x), S_OK);
  EXPECT_EQ(P()->Initialize(static_cast<LONG>(node)), E_FAIL);
  EXPECT_EQ(FindError(ALGERR_WRONG_MODEL_KIND).param, "LWR") << testsupport::DescribeErrors();
  EXPECT_EQ(predictor_->GetComputation(), nullptr);
}

}  // namespace
