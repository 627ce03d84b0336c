// The SMCR predictor (CCoSMCRPredict) as a host meets it: bound to the
// MODEL node of an SMCR run (a record of 3 factors), it gives the
// normalised scores and amounts of ten held-out mixtures as the numpy
// transcription does, at the model's solution and at another; the model
// saved by the linked model predicts alike once loaded; its faults are
// refused, and a failed prediction leaves no temporary dataset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/services/CCoAlgLinkedModel.h"
#include "algorithms/framework/services/CCoModel.h"
#include "algorithms/resolution/smcr/CCoSMCR.h"
#include "algorithms/resolution/smcr/CCoSMCRPredict.h"
#include "interfaces/IAlgLinkedModel.h"
#include "interfaces/IModel.h"
#include "interfaces/ISMCRPredict.h"
#include "tests/algorithms/resolution/smcr/SMCRObjectTestSupport.h"
#include "tests/algorithms/FreshProcessTestSupport.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

using namespace smcrtest;
using algtest::FloatArg;
using smcrref::Ref;
using smcrref::RelativeWorst;
using testsupport::DescribeErrors;
using testsupport::FindError;
using PredictObject = platwin::ComObject<CCoSMCRPredict>;

// The usual path of a test is to make an SMCR run with RunNode, bind the predictor to the model
// that run left in the warehouse, predict with EZPredictNew and read the tables through GetPred.
class CoSMCRPredictTest : public cobasetest::GlobalWarehouseTest {
 protected:
  void SetUp() override {
    GlobalWarehouseTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so it has to be tested
    // for here before setup goes on.
    if (HasFatalFailure()) return;
    predictor_.reset(PredictObject::New());
  }
  void TearDown() override {
    // The predictor and the runs are released before the warehouse nodes they worked on are
    // removed.
    predictor_.reset();
    runs_.clear();
    for (EXTERN_DATA_WAREHOUSE_ID d : datasets_) dw_->Remove(d);
    ErrorScopeTest::TearDown();
  }
  IUSMCRPredict* P() { return predictor_.get(); }

  // An SMCR run; its options node (the run lives with the test).
  EXTERN_DATA_WAREHOUSE_ID RunNode() {
    ROptSMCRstruct record{NOSCALE, 3};
    EXTERN_DATA_WAREHOUSE_ID dataset = 0;
    const EXTERN_DATA_WAREHOUSE_ID node = RunNodes(dw_, record, &dataset);
    datasets_.push_back(dataset);
    runs_.emplace_back(platwin::ComObject<CCoSMCR>::New());
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void; the node is
    // returned even if the run fails.
    EXPECT_EQ(runs_.back()->RunDW(static_cast<LONG>(node), nullptr), S_OK) << DescribeErrors();
    return node;
  }
  HRESULT EZPredictNew(LONG cols = 200) {
    std::vector<float> x;
    const std::vector<double>& ref = Ref("newX");
    // The array holds cols * 10 values, so it fits the declared shape: 200 columns take the 2000
    // reference values as they are, 150 take the first 1500. A refusal of 150 is then about the
    // column count, not the array's length.
    for (LONG i = 0; i < cols * 10; ++i) x.push_back(static_cast<float>(ref[static_cast<size_t>(i) % ref.size()]));
    FloatArg arg(x);
    return P()->EZPredict(&arg, cols, 10);
  }
  // Hands the HRESULT back instead of asserting, so that refusals can be checked too. A `best` of
  // 0 keeps the solution now selected; a valid number selects that solution for later calls as
  // well.
  Table GetPred(LONG which, LONG best = 0) {
    Table t;
    SAFEARRAY* sa = nullptr;
    t.hr = P()->GetResultMatrix(static_cast<SMCRPredResult>(which), best, &t.cols, &t.rows, &sa);
    t.v = algtest::TakeFloats(sa);
    return t;
  }

  testsupport::Released<PredictObject> predictor_;
  std::vector<testsupport::Released<platwin::ComObject<CCoSMCR>>> runs_;
  std::vector<EXTERN_DATA_WAREHOUSE_ID> datasets_;
};

TEST_F(CoSMCRPredictTest, PredictsHeldOutMixturesAsReference) {
  const EXTERN_DATA_WAREHOUSE_ID options = RunNode();
  // Initialize takes the handle of the model node, a child of the options node, not the options
  // node itself.
  ASSERT_EQ(P()->Initialize(static_cast<LONG>(cobasetest::ModelChildren(dw_, options)[0])), S_OK) << DescribeErrors();
  ASSERT_EQ(EZPredictNew(), S_OK) << DescribeErrors();
  const Table scores = GetPred(smcrpredScoresNormalized);
  EXPECT_EQ(scores.cols, 2);  // the model records 3 factors
  EXPECT_EQ(scores.rows, 10);
  EXPECT_LE(RelativeWorst(scores.v, Ref("pscores")), 1e-4);
  EXPECT_LE(RelativeWorst(GetPred(smcrpredSourceAmounts).v, Ref("pamounts1")), 1e-4);
  EXPECT_LE(RelativeWorst(GetPred(smcrpredSourceAmounts, 11).v, Ref("pamounts11")), 1e-4);
  EXPECT_LE(RelativeWorst(GetPred(smcrpredSourceAmounts).v, Ref("pamounts11")), 1e-4) << "11 stays";
  // The values just outside the accepted range: 1 to 21 name a solution and 0 keeps the current
  // one.
  for (LONG bad : {22, -1}) EXPECT_EQ(GetPred(smcrpredSourceAmounts, bad).hr, E_FAIL) << bad;
  EXPECT_EQ(GetPred(2).hr, E_FAIL);
  EXPECT_EQ(testsupport::LastErrorSource(), "CCoSMCR GetResultMatrix Pred");
  // The dual interface reaches the same table.
  IDSMCRPredict* dual = nullptr;
  ASSERT_EQ(P()->QueryInterface(IID_IDSMCRPredict, reinterpret_cast<void**>(&dual)), S_OK);
  testsupport::Released<IDSMCRPredict> release(dual);
  LONG cols = 0, rows = 0;
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(dual->GetResultMatrixDC(smcrpredScoresNormalized, 0, &cols, &rows, &v), S_OK);
  EXPECT_EQ(algtest::TakeFloats(v.parray), scores.v);
  // The array was handed to TakeFloats, so the variant must no longer claim to hold it.
  v.vt = VT_EMPTY;
}

TEST_F(CoSMCRPredictTest, SavedModelPredictsAlikeAndFaultsAreRefused) {
  // Before Initialize there is no model to predict with, and the call fails with its own error
  // code.
  EXPECT_EQ(EZPredictNew(), E_FAIL);
  EXPECT_EQ(FindError(ALGERR_NO_PREDICTOR).code, ALGERR_NO_PREDICTOR);
  const EXTERN_DATA_WAREHOUSE_ID options = RunNode();
  // Read for its side effect: asking the run for solution 11 makes it the selected one in the
  // model, and the file saved below carries that choice.
  ASSERT_EQ(Get(runs_.back().get(), smcrSourceAmounts, 0, 11).hr, S_OK);
  const std::string path = testsupport::FreshTestFolder("") + "/mixture_smcr.mod";
  {
    testsupport::Released<platwin::ComObject<CCoAlgLinkedModel>> linked(platwin::ComObject<CCoAlgLinkedModel>::New());
    ALGO_ID algorithm = NO_ALGO;
    LONG handle = 0;
    ASSERT_EQ(linked->Create(static_cast<LONG>(options), &algorithm, &handle), S_OK) << DescribeErrors();
    testsupport::Bstr file(testsupport::Wide(path));
    ASSERT_EQ(linked->SaveToFile(file.get()), S_OK) << DescribeErrors();
  }
  const algtest::LoadedModel model(path);
  ASSERT_EQ(model.hr, S_OK) << DescribeErrors();
  EXPECT_EQ(model.algorithm, IDCRES);
  const LONG handle = model.handle;
  ASSERT_EQ(P()->Initialize(handle), S_OK) << DescribeErrors();
  // Bound but not yet used, the predictor answers S_OK with zero columns, not an error.
  const Table none = GetPred(smcrpredSourceAmounts);
  EXPECT_EQ(none.hr, S_OK);
  EXPECT_EQ(none.cols, 0);
  ASSERT_EQ(EZPredictNew(), S_OK) << DescribeErrors();
  EXPECT_LE(RelativeWorst(GetPred(smcrpredSourceAmounts).v, Ref("pamounts11")), 1e-4) << "the saved solution 11";

  // Counted after a successful prediction, so the comparison shows what the failed one alone
  // leaves behind.
  const size_t before = cobasetest::Roots(dw_).size();
  // The model was built on 200 columns, so 150 cannot be predicted.
  EXPECT_EQ(EZPredictNew(150), E_FAIL);
  EXPECT_EQ(cobasetest::Roots(dw_).size(), before) << "the temporary dataset stays after a failure";
  // The pointer passed is valid but the array behind it is null, which is reported as a missing X.
  SAFEARRAY* empty = nullptr;
  EXPECT_EQ(P()->EZPredict(&empty, 200, 10), E_FAIL);
  EXPECT_EQ(FindError(ALGERR_MISSING_OBJECT).param, "X matrix in SafeArray");
}

}  // namespace
