// The SIMCA predictor (CCoSIMCAPredict) on the model node of a SIMCA run, on
// a real CoForest of the built Storvik server: on the held-out third of iris
// and wine the distances, cut-offs, probabilities, class lists and the
// misclassification table equal the numpy transcription
// (fixtures/make_simca_reference.py), with and without the score-range
// term; per-class tables refuse a class index outside 1..Q.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/classification/simca/CCoSIMCA.h"
#include "algorithms/classification/simca/CCoSIMCAPredict.h"
#include "tests/algorithms/classification/simca/SIMCATestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using namespace simcatest;
using testsupport::DescribeErrors;
using RunObject = platwin::ComObject<CCoSIMCA>;
using PredictObject = platwin::ComObject<CCoSIMCAPredict>;

class CoSIMCAPredictTest : public cobasetest::GlobalWarehouseTest,
                           public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    GlobalWarehouseTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Reference().count("problem"), 0u) << "cannot read simca_reference.txt";
  }
  void TearDown() override {
    for (EXTERN_DATA_WAREHOUSE_ID d : datasets_) dw_->Remove(d);
    ErrorScopeTest::TearDown();
  }
  std::vector<EXTERN_DATA_WAREHOUSE_ID> datasets_;
};

Table Get(IUSIMCAPredict* o, SIMCAPredResult which, LONG child = 0) {
  Table t;
  SAFEARRAY* sa = nullptr;
  t.hr = o->GetResultMatrix(which, child, &t.cols, &t.rows, &sa);
  t.v = algtest::TakeFloats(sa);
  return t;
}

TEST_P(CoSIMCAPredictTest, HeldOutThirdEqualsTheTranscription) {
  const std::string key = std::string(GetParam()) + " LOCAL AUTOSCALE";
  const DataSet& d = Data(GetParam());
  EXTERN_DATA_WAREHOUSE_ID dataset = 0;
  const EXTERN_DATA_WAREHOUSE_ID node =
      RunNodes(dw_, d.cal, d.calClasses, Options(AUTOSCALE, d.factors, LOCAL), &dataset);
  datasets_.push_back(dataset);
  auto run = testsupport::Released<RunObject>(RunObject::New());
  ASSERT_EQ(run->RunDW(static_cast<LONG>(node), 1, nullptr), S_OK) << DescribeErrors();
  EXTERN_DATA_WAREHOUSE_ID model = 0;
  ASSERT_EQ(dw_->FindChild(edttMODEL, node, &model), S_OK);
  auto pred = testsupport::Released<PredictObject>(PredictObject::New());
  ASSERT_EQ(pred->EZInitialize(static_cast<LONG>(model)), S_OK) << DescribeErrors();
  const std::vector<float> x = Block(d.held);
  const LONG p = static_cast<LONG>(d.held[0].size()), n = static_cast<LONG>(d.held.size());
  for (int augment = 0; augment <= 1; ++augment) {
    algtest::FloatArg X(x);
    ASSERT_EQ(pred->EZPredict(&X, p, n, 0.0f, static_cast<float>(augment)), S_OK) << DescribeErrors();
    const std::string tag = "newaug" + std::to_string(augment);
    ExpectClose(Get(pred.get(), simcapredClassDistances).v, Ref(key, tag + "dist"), 1e-4, key + " distances");
    ExpectClose(Get(pred.get(), simcapredClassDistanceCutoffs).v, Ref(key, tag + "cut"), 1e-3, key + " cut-offs");
    ExpectClose(Get(pred.get(), simcapredClassProbabilities).v, Ref(key, tag + "prob"), 1e-3, key + " probabilities");
    const Table idx = Get(pred.get(), simcapredClassPredictedIndex);
    const std::vector<double>& want = Ref(key, tag + "index");
    ASSERT_EQ(idx.v.size(), want.size()) << key;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(idx.v[i], want[i]) << key << " index " << i;
    algtest::FloatArg known(d.heldClasses);
    SAFEARRAY* sa = nullptr;
    LONG cols = 0, rows = 0;
    ASSERT_EQ(pred->GetMisclassifications(&known, &cols, &rows, &sa), S_OK) << DescribeErrors();
    const std::vector<float> mis = algtest::TakeFloats(sa);
    EXPECT_EQ(std::vector<double>(mis.begin(), mis.end()), Ref(key, tag + "misclass")) << key;
  }
  for (int q = 1; q <= 3; ++q) {
    const Table r = Get(pred.get(), simcapredPerClassXResiduals, q);
    ASSERT_EQ(r.hr, S_OK);
    ExpectClose(r.v, Ref(key, "newxres", q), 1e-4, key + " residuals");
    ExpectClose(Get(pred.get(), simcapredPerClassXReconstructed, q).v, Ref(key, "newxrec", q), 1e-4, key + " rec");
  }
  // A per-class table needs 1 <= ChildIdx <= Q.
  for (LONG child : {0L, 4L}) {
    testsupport::ClearErrors();
    EXPECT_EQ(Get(pred.get(), simcapredPerClassScores, child).hr, E_FAIL) << child;
  }
  // A class list that does not fit the prediction is refused.
  algtest::FloatArg shortKnown(std::vector<float>{1, 2});
  SAFEARRAY* sa = nullptr;
  LONG cols = 0, rows = 0;
  EXPECT_EQ(pred->GetMisclassifications(&shortKnown, &cols, &rows, &sa), E_FAIL);
}

INSTANTIATE_TEST_SUITE_P(Sets, CoSIMCAPredictTest, ::testing::Values("iris", "wine"));

}  // namespace
