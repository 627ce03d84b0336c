// The ALS predictor (CCoALSPredict) as a host meets it: bound to the MODEL
// node of an ALS run on the three-source mixture, it predicts ten held-out
// mixtures as the numpy transcription does (fixtures/make_als_reference.py)
// and finds their known amounts; the model linked to its run after another
// number of sources was chosen carries that solution into a model file,
// which predicts alike when loaded here and in a fresh process; the dual
// interface reaches the same tables; and the predictor's faults, the
// temporary dataset of a failed prediction included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/services/CCoAlgLinkedModel.h"
#include "algorithms/framework/services/CCoModel.h"
#include "algorithms/resolution/als/CCoALS.h"
#include "algorithms/resolution/als/CCoALSPredict.h"
#include "interfaces/IALSPredict.h"
#include "interfaces/IAlgLinkedModel.h"
#include "interfaces/IDoALS.h"
#include "interfaces/IModel.h"
#include "models/AlgOptions.h"
#include "models/ModelALS.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/algorithms/resolution/als/ALSReference.h"
#include "tests/algorithms/FreshProcessTestSupport.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using algtest::FloatArg;
using testsupport::DescribeErrors;
using testsupport::FindError;
using PredictObject = platwin::ComObject<CCoALSPredict>;

constexpr const char* kChildModel = "VELMARIN_ALS_CHILD_MODEL";
constexpr const char* kChildOut = "VELMARIN_ALS_CHILD_OUT";

std::vector<float> NewX(ULONG cols = 200) {
  const alsref::Table& t = alsref::Get().newX;
  std::vector<float> v;
  for (ULONG c = 0; c < cols; ++c)
    for (ULONG r = 0; r < t.rows; ++r) v.push_back(static_cast<float>(t.values[(c % t.cols) * t.rows + r]));
  return v;
}

ROptALSstruct NonNegativeRecord(LONG initial) {
  ROptALSstruct r{};
  r.eScalingChoice = NOSCALE;
  r.lNumFactorsToExtract = 3;
  r.vbNonNegativityOfAmounts = VARIANT_TRUE;
  r.vbNonNegativityOfProfiles = VARIANT_TRUE;
  r.eClosureChoice = ccNONE;
  r.eInitialEstimatesSource = iesROWS;
  r.lMaxIterationsToConverge = 50;
  r.fConvergenceTolerance = 0.1f;
  r.lInitialNumSources = initial;
  return r;
}

struct Table {
  HRESULT hr = E_FAIL;
  LONG cols = -1, rows = -1;
  std::vector<float> v;
};

double RelativeWorst(const std::vector<float>& got, const std::vector<double>& ref) {
  if (got.size() != ref.size()) return 1e30;
  double worst = 0;
  for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::fabs(got[i] - ref[i]));
  return worst / alsref::MaxAbs(ref);
}

// The child that loads the saved model in a fresh process.
const algtest::FreshChild kChild{"ALSPredictChild.PredictsWithTheSavedModel", kChildModel, kChildOut};

class CoALSPredictTest : public cobasetest::GlobalWarehouseTest {
 protected:
  void SetUp() override {
    GlobalWarehouseTest::SetUp();
    if (HasFatalFailure()) return;
    predictor_.reset(PredictObject::New());
    ASSERT_NE(predictor_.get(), nullptr);
  }
  void TearDown() override {
    predictor_.reset();
    runs_.clear();
    for (EXTERN_DATA_WAREHOUSE_ID d : datasets_) dw_->Remove(d);
    ErrorScopeTest::TearDown();
  }

  IUALSPredict* P() { return predictor_.get(); }

  // An ALS run of the three-source mixture; its options node. The run
  // object lives with the test.
  EXTERN_DATA_WAREHOUSE_ID RunNode(LONG initial) {
    const alsref::Table& X = alsref::Get().X.at(3);
    NVectorFloat* x = cobasetest::MakeFloats(X.cols, X.rows, [&](ULONG c, ULONG r) {
      return X.values[(c - 1) * X.rows + r - 1];
    });
    const ROptALSstruct record = NonNegativeRecord(initial);
    EXTERN_DATA_WAREHOUSE_ID dataset = 0;
    const EXTERN_DATA_WAREHOUSE_ID node = cobasetest::RunOptionsNode(dw_, x, nullptr, new ALSOptions(&record), &dataset);
    datasets_.push_back(dataset);
    runs_.emplace_back(platwin::ComObject<CCoALS>::New());
    EXPECT_EQ(runs_.back()->RunDW(static_cast<LONG>(node), nullptr), S_OK) << DescribeErrors();
    return node;
  }
  EXTERN_DATA_WAREHOUSE_ID ModelNode(LONG initial) {
    const std::vector<EXTERN_DATA_WAREHOUSE_ID> models = cobasetest::ModelChildren(dw_, RunNode(initial));
    return models.empty() ? 0 : models[0];
  }

  HRESULT EZPredictNew(ULONG cols = 200) {
    FloatArg x(NewX(cols));
    return P()->EZPredict(&x, static_cast<LONG>(cols), 10);
  }
  Table GetPred(LONG which, LONG best = 0) {
    Table t;
    SAFEARRAY* sa = nullptr;
    t.hr = P()->GetResultMatrix(static_cast<ALSPredResult>(which), best, &t.cols, &t.rows, &sa);
    t.v = algtest::TakeFloats(sa);
    return t;
  }

  testsupport::Released<PredictObject> predictor_;
  std::vector<testsupport::Released<platwin::ComObject<CCoALS>>> runs_;
  std::vector<EXTERN_DATA_WAREHOUSE_ID> datasets_;
};

// The run's model predicts the held-out mixtures as numpy does and finds
// their known amounts.
TEST_F(CoALSPredictTest, PredictsHeldOutMixturesAsReference) {
  const alsref::Case& c = alsref::Get().cases.at("rows3_nonneg_tdef");
  ASSERT_EQ(P()->Initialize(static_cast<LONG>(ModelNode(3))), S_OK) << DescribeErrors();
  ASSERT_EQ(EZPredictNew(), S_OK) << DescribeErrors();
  const Table amounts = GetPred(alspredSourceAmounts);
  EXPECT_EQ(amounts.cols, 3);
  EXPECT_EQ(amounts.rows, 10);
  EXPECT_LE(RelativeWorst(amounts.v, c.predAmounts), 1e-4);
  const Table residuals = GetPred(alspredXResiduals);
  EXPECT_EQ(residuals.cols, 200);
  const Table reconstructed = GetPred(alspredXReconstructed);
  const std::vector<float> x = NewX();
  ASSERT_EQ(reconstructed.v.size(), x.size());
  double worstResidual = 0, largest = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    EXPECT_NEAR(residuals.v[i] + reconstructed.v[i], x[i], 1e-5);
    worstResidual = std::max(worstResidual, std::fabs(residuals.v[i] - c.predResiduals[i]));
    largest = std::max(largest, std::fabs(static_cast<double>(x[i])));
  }
  EXPECT_LE(worstResidual, 1e-4 * largest);
  // The known amounts of the new samples, source by source.
  numerics::Held<Matrix> A(algtest::MakeMatrix(3, 10, std::vector<double>(amounts.v.begin(), amounts.v.end())));
  for (ULONG j = 1; j <= 3; ++j)
    EXPECT_GT(alsref::BestCorrelation(A.get(), alsref::Get().newC.values, 10, j), 0.99) << j;
  // The dual interface reaches the same table.
  IDALSPredict* dual = nullptr;
  ASSERT_EQ(P()->QueryInterface(IID_IDALSPredict, reinterpret_cast<void**>(&dual)), S_OK);
  testsupport::Released<IDALSPredict> release(dual);
  LONG cols = 0, rows = 0;
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(dual->GetResultMatrixDC(alspredSourceAmounts, 0, &cols, &rows, &v), S_OK);
  ASSERT_EQ(v.vt, VT_ARRAY | VT_R4);
  EXPECT_EQ(algtest::TakeFloats(v.parray), amounts.v);
  v.vt = VT_EMPTY;
}

// A model linked to its run after the run was asked for 3 sources (its
// best was 2) holds the 3-source solution; saved and loaded it predicts as
// in memory, here and in a fresh process.
TEST_F(CoALSPredictTest, LinkedModelSavedAndLoadedPredictsAlike) {
  const EXTERN_DATA_WAREHOUSE_ID options = RunNode(2);
  SAFEARRAY* sa = nullptr;
  LONG cols = 0, rows = 0;
  ASSERT_EQ(runs_.back()->GetResultMatrix(alsSourceProfiles, 3, &cols, &rows, &sa), S_OK);
  const std::vector<float> runProfiles = algtest::TakeFloats(sa);
  const std::string path = testsupport::FreshTestFolder("") + "/mixture_als.mod";
  std::vector<float> inMemory;
  {
    testsupport::Released<platwin::ComObject<CCoAlgLinkedModel>> linked(platwin::ComObject<CCoAlgLinkedModel>::New());
    ALGO_ID algorithm = NO_ALGO;
    LONG handle = 0;
    ASSERT_EQ(linked->Create(static_cast<LONG>(options), &algorithm, &handle), S_OK) << DescribeErrors();
    EXPECT_EQ(algorithm, IDALS);
    auto* model = static_cast<ModelALS*>(linked->GetModel());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetNumSources(), 3u) << "the run's current number of sources";
    numerics::Held<Matrix> profiles(MatrixOfRecord(model->GetArray(ModelALS::kChildProfiles)));
    ASSERT_TRUE(profiles);
    ASSERT_EQ(profiles->GetCols(), 3u);
    ASSERT_EQ(profiles->GetRows(), 200u);
    for (ULONG c = 1; c <= 3; ++c) EXPECT_EQ(profiles->Get(c, 77), runProfiles[(c - 1) * 200 + 76]) << c;
    testsupport::Bstr file(testsupport::Wide(path));
    ASSERT_EQ(linked->SaveToFile(file.get()), S_OK) << DescribeErrors();
    ASSERT_EQ(P()->Initialize(handle), S_OK) << DescribeErrors();
    ASSERT_EQ(EZPredictNew(), S_OK) << DescribeErrors();
    inMemory = GetPred(alspredSourceAmounts).v;
    EXPECT_LE(RelativeWorst(inMemory, alsref::Get().cases.at("rows3_nonneg_tdef").predAmounts), 1e-4);
    ASSERT_EQ(P()->Initialize(0), E_FAIL);  // lets the linked model go
    testsupport::ClearErrors();
  }
  runs_.clear();
  for (EXTERN_DATA_WAREHOUSE_ID d : datasets_) dw_->Remove(d);
  datasets_.clear();

  const algtest::LoadedModel model(path);
  ASSERT_EQ(model.hr, S_OK) << DescribeErrors();
  EXPECT_EQ(model.algorithm, IDALS);
  const LONG handle = model.handle;
  ASSERT_EQ(P()->Initialize(handle), S_OK) << DescribeErrors();
  ASSERT_EQ(EZPredictNew(), S_OK) << DescribeErrors();
  EXPECT_EQ(GetPred(alspredSourceAmounts).v, inMemory);

  const std::vector<float> fresh = kChild.Run(path, path + ".out");
  ASSERT_EQ(fresh.size(), inMemory.size()) << "the child failed";
  for (size_t i = 0; i < fresh.size(); ++i) EXPECT_NEAR(fresh[i], inMemory[i], 1e-5 * std::fabs(inMemory[i])) << i;
}

class ALSPredictChild : public CoALSPredictTest {};

TEST_F(ALSPredictChild, PredictsWithTheSavedModel) {
  std::string modelFile, outFile;
  if (!kChild.Files(&modelFile, &outFile))
    GTEST_SKIP() << "runs as the child of LinkedModelSavedAndLoadedPredictsAlike only";
  const algtest::LoadedModel model(modelFile);
  ASSERT_EQ(model.hr, S_OK) << DescribeErrors();
  ASSERT_EQ(model.algorithm, IDALS);
  ASSERT_EQ(P()->Initialize(model.handle), S_OK) << DescribeErrors();
  ASSERT_EQ(EZPredictNew(), S_OK) << DescribeErrors();
  algtest::WriteFloats(outFile, GetPred(alspredSourceAmounts).v);
}

// The predictor's faults, each refused with its reason; a failed
// prediction leaves no temporary dataset behind.
TEST_F(CoALSPredictTest, FaultsAreRefused) {
  EXPECT_EQ(EZPredictNew(), E_FAIL);
  EXPECT_EQ(FindError(ALGERR_NO_PREDICTOR).code, ALGERR_NO_PREDICTOR);
  EXPECT_EQ(GetPred(alspredSourceAmounts).hr, E_FAIL);
  EXPECT_EQ(FindError(ALGERR_NO_PREDICTION).code, ALGERR_NO_PREDICTION);

  ASSERT_EQ(P()->Initialize(static_cast<LONG>(ModelNode(3))), S_OK) << DescribeErrors();
  // Nothing predicted yet: no table, no error.
  const Table none = GetPred(alspredSourceAmounts);
  EXPECT_EQ(none.hr, S_OK);
  EXPECT_EQ(none.cols, 0);

  SAFEARRAY* empty = nullptr;
  EXPECT_EQ(P()->EZPredict(&empty, 200, 10), E_FAIL);
  EXPECT_EQ(FindError(ALGERR_MISSING_OBJECT).param, "X matrix in SafeArray");

  const size_t before = cobasetest::Roots(dw_).size();
  EXPECT_EQ(EZPredictNew(150), E_FAIL);  // another width than the model's
  EXPECT_EQ(cobasetest::Roots(dw_).size(), before) << "the temporary dataset stays after a failure";

  ASSERT_EQ(EZPredictNew(), S_OK) << DescribeErrors();
  const std::vector<float> amounts = GetPred(alspredSourceAmounts).v;
  EXPECT_EQ(GetPred(alspredSourceAmounts, 5).v, amounts);
  EXPECT_EQ(GetPred(alspredSourceAmounts, -1).hr, E_FAIL);
  EXPECT_EQ(testsupport::LastErrorSource(), "CCoALSPredict::CheckNumSourcesOK");
  EXPECT_EQ(GetPred(3).hr, E_FAIL);
  EXPECT_EQ(testsupport::LastErrorSource(), "CCoALS GetResultMatrix Pred");
  EXPECT_EQ(cobasetest::Roots(dw_).size(), before);
}

}  // namespace
