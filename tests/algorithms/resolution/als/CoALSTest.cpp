// The ALS run object (CCoALS) as a host meets it: through IDoALS and
// IDoALSRestore on a real CoForest of the built Storvik server. A run on the
// three-source mixture of fixtures/make_als_reference.py gives the numpy
// transcription's pure indices, profiles and amounts, every table in its
// shape and a MODEL node with the run's k, constraints and profiles;
// another number of sources is solved on request; restores give the run's
// results back and refuse bad arrays and counts; and the object's faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/resolution/als/ALS.h"
#include "algorithms/resolution/als/CCoALS.h"
#include "foundation/NVector.h"
#include "foundation/TagRefTypes.h"
#include "interfaces/IDoALS.h"
#include "models/AlgOptions.h"
#include "models/ModelALS.h"
#include "models/ModelHolder.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/algorithms/resolution/als/ALSReference.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using algtest::FloatArg;
using testsupport::DescribeErrors;
using testsupport::FindError;
using ALSObject = platwin::ComObject<CCoALS>;

// The record of a reference case.
ROptALSstruct Record(const alsref::Case& c) {
  ROptALSstruct r{};
  r.eScalingChoice = static_cast<ScalingChoice>(c.scaling);
  r.lNumFactorsToExtract = c.K;
  auto flag = [](int on) -> VARIANT_BOOL { return on ? VARIANT_TRUE : VARIANT_FALSE; };
  r.vbNonNegativityOfAmounts = flag(c.nnA);
  r.vbNonNegativityOfProfiles = flag(c.nnP);
  r.vbUnimodalityOfAmounts = flag(c.uA);
  r.vbUnimodalityOfProfiles = flag(c.uP);
  r.eClosureChoice = static_cast<ClosureChoice>(c.closure);
  r.eInitialEstimatesSource = static_cast<InitialEstimatesSource>(c.ies);
  r.lMaxIterationsToConverge = c.maxit;
  r.fConvergenceTolerance = static_cast<float>(c.tol);
  r.lInitialNumSources = c.init;
  return r;
}

struct Table {
  HRESULT hr = E_FAIL;
  LONG cols = -1, rows = -1;
  std::vector<float> v;
};

Table Get(IDoALS* als, LONG which, LONG best = 0) {
  Table t;
  SAFEARRAY* sa = nullptr;
  t.hr = als->GetResultMatrix(static_cast<ALSResult>(which), best, &t.cols, &t.rows, &sa);
  t.v = algtest::TakeFloats(sa);
  return t;
}

std::vector<float> PureIndices(IDoALS* als) {
  SAFEARRAY* sa = nullptr;
  EXPECT_EQ(als->GetPureIndices(&sa), S_OK);
  return algtest::TakeFloats(sa);
}
std::vector<float> Scaling(IDoALS* als, ScalingVector which) {
  SAFEARRAY* sa = nullptr;
  EXPECT_EQ(als->GetScalingVector(which, &sa), S_OK);
  return algtest::TakeFloats(sa);
}

// Worst difference of a table from a reference list, over the reference's
// largest element.
double RelativeWorst(const std::vector<float>& got, const std::vector<double>& ref) {
  if (got.size() != ref.size()) return 1e30;
  double worst = 0;
  for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::fabs(got[i] - ref[i]));
  return worst / alsref::MaxAbs(ref);
}

class CoALSTest : public cobasetest::GlobalWarehouseTest {
 protected:
  void TearDown() override {
    for (EXTERN_DATA_WAREHOUSE_ID d : datasets_) dw_->Remove(d);
    ErrorScopeTest::TearDown();
  }

  // The nodes of a run on the case's set with its options.
  EXTERN_DATA_WAREHOUSE_ID Nodes(const ROptALSstruct& record, int set = 3) {
    const alsref::Table& X = alsref::Get().X.at(set);
    NVectorFloat* x = cobasetest::MakeFloats(X.cols, X.rows, [&](ULONG c, ULONG r) {
      return X.values[(c - 1) * X.rows + r - 1];
    });
    EXTERN_DATA_WAREHOUSE_ID dataset = 0;
    const EXTERN_DATA_WAREHOUSE_ID node = cobasetest::RunOptionsNode(dw_, x, nullptr, new ALSOptions(&record), &dataset);
    datasets_.push_back(dataset);
    return node;
  }
  static testsupport::Released<ALSObject> NewObject() { return testsupport::Released<ALSObject>(ALSObject::New()); }

  // A run of `caseName` (its record changed by `edit`) on a new object.
  testsupport::Released<ALSObject> Run(const char* caseName, EXTERN_DATA_WAREHOUSE_ID* node = nullptr,
                                       void (*edit)(ROptALSstruct&) = nullptr) {
    ROptALSstruct r = Record(alsref::Get().cases.at(caseName));
    if (edit) edit(r);
    const EXTERN_DATA_WAREHOUSE_ID n = Nodes(r, alsref::Get().cases.at(caseName).set);
    if (node) *node = n;
    auto als = NewObject();
    EXPECT_EQ(als->RunDW(static_cast<LONG>(n), nullptr), S_OK) << DescribeErrors();
    return als;
  }

  std::vector<EXTERN_DATA_WAREHOUSE_ID> datasets_;
};

// The run of the three-source mixture with k = 2 of K = 3 gives the numpy
// results; every table comes in its shape; another number of sources is
// solved on request and stays the current one.
TEST_F(CoALSTest, RunGivesReferenceResultsAndTables) {
  const alsref::Case& c = alsref::Get().cases.at("rows3_k2_of_3_tdef");
  auto als = Run("rows3_k2_of_3_tdef");
  const LONG n = 60, m = 200, K = 3;
  LONG k = 0, iterations = 0;
  ASSERT_EQ(als->GetBestNumberOfSources(&k), S_OK);
  EXPECT_EQ(k, 2);
  ASSERT_EQ(als->GetNumberOfIterationsToConverge(&iterations), S_OK);
  EXPECT_EQ(iterations, c.iterations);
  const std::vector<float> pure = PureIndices(als.get());
  ASSERT_EQ(pure.size(), c.pure.size());
  for (size_t j = 0; j < pure.size(); ++j) EXPECT_EQ(pure[j], c.pure[j]);
  EXPECT_LE(RelativeWorst(Get(als.get(), alsSourceAmounts).v, c.amounts), 1e-4);
  EXPECT_LE(RelativeWorst(Get(als.get(), alsSourceProfiles).v, c.profiles), 1e-4);
  EXPECT_LE(RelativeWorst(Get(als.get(), alsLackOfFit).v, c.lof), 1e-4);

  // Shapes: columns by rows.
  const LONG shapes[][2] = {{3, K}, {K, m}, {K, n}, {K, m}, {K, n}, {K, m}, {K, n}, {m, n}, {m, n}, {1, K}};
  for (LONG w = 0; w <= 9; ++w) {
    const Table t = Get(als.get(), w);
    EXPECT_EQ(t.hr, S_OK) << w;
    EXPECT_EQ(t.cols, shapes[w][0]) << w;
    EXPECT_EQ(t.rows, shapes[w][1]) << w;
  }
  // The starting profiles for another count leave the current k alone.
  EXPECT_EQ(Get(als.get(), alsInitialProfiles, 3).hr, S_OK);
  ASSERT_EQ(als->GetBestNumberOfSources(&k), S_OK);
  EXPECT_EQ(k, 2);
  // Amounts for 3 sources: the three-source solution, now current.
  const Table three = Get(als.get(), alsSourceAmounts, 3);
  EXPECT_LE(RelativeWorst(three.v, alsref::Get().cases.at("rows3_nonneg_tdef").amounts), 1e-4);
  ASSERT_EQ(als->GetBestNumberOfSources(&k), S_OK);
  EXPECT_EQ(k, 3);
  // Scaling vectors: NOSCALE gives offsets 0 and factors 1.
  SAFEARRAY* sa = nullptr;
  ASSERT_EQ(als->GetScalingVector(svFactor, &sa), S_OK);
  const std::vector<float> factor = algtest::TakeFloats(sa);
  ASSERT_EQ(factor.size(), static_cast<size_t>(m));
  EXPECT_FLOAT_EQ(factor[17], 1.0f);
}

// The MODEL node: a type-47 holder with the run's interface and an ALS
// model of the run's k, its constraints (on only at VARIANT_TRUE) and its
// profiles cut to k columns.
TEST_F(CoALSTest, ModelHoldsRunSolution) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto als = Run("rows3_k2_of_3_tdef", &node, [](ROptALSstruct& r) {
    r.vbUnimodalityOfAmounts = 1;  // not VARIANT_TRUE: off
  });
  const std::vector<EXTERN_DATA_WAREHOUSE_ID> models = cobasetest::ModelChildren(dw_, node);
  ASSERT_EQ(models.size(), 1u);
  TagRef* data = nullptr;
  ASSERT_EQ(dw_->GetData(models[0], &data), S_OK);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->GetType(), static_cast<ULONG>(TAGREF_TYPE_HOLDER_ALS));
  auto* model = static_cast<ModelALS*>(static_cast<ModelHolder*>(data)->GetModel());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->GetNumSources(), 2u);
  EXPECT_TRUE(model->NonNegativeAmounts());
  EXPECT_TRUE(model->NonNegativeProfiles());
  EXPECT_FALSE(model->UnimodalAmounts());
  EXPECT_EQ(model->GetClosureChoice(), 0u);
  numerics::Held<Matrix> P(MatrixOfRecord(model->GetArray(ModelALS::kChildProfiles)));
  ASSERT_TRUE(P);
  EXPECT_EQ(P->GetCols(), 2u);
  EXPECT_EQ(P->GetRows(), 200u);
  const Table profiles = Get(als.get(), alsSourceProfiles);
  EXPECT_FLOAT_EQ(P->Get(2, 101), profiles.v[200 + 100]);
  // A second run on the same object replaces the first.
  EXPECT_EQ(als->RunDW(static_cast<LONG>(node), nullptr), S_OK) << DescribeErrors();
  EXPECT_EQ(cobasetest::ModelChildren(dw_, node).size(), 2u);
}

// A restore from the run's arrays gives its results; the factor tables and
// the lack of fit stay empty.
TEST_F(CoALSTest, RestoreGivesRunResults) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto run = Run("rows3_k2_of_3_tdef", &node);
  FloatArg offset(Scaling(run.get(), svOffset));
  FloatArg factor(Scaling(run.get(), svFactor));
  FloatArg pure(PureIndices(run.get()));
  const Table P = Get(run.get(), alsSourceProfiles), C = Get(run.get(), alsSourceAmounts);
  FloatArg profiles(P.v), amounts(C.v);
  auto restored = NewObject();
  ASSERT_EQ(restored->RestoreAlg(static_cast<LONG>(node), &offset, &factor, &pure, &profiles, &amounts, 2), S_OK)
      << DescribeErrors();
  LONG k = 0;
  ASSERT_EQ(restored->GetBestNumberOfSources(&k), S_OK);
  EXPECT_EQ(k, 2);
  const alsref::Case& c = alsref::Get().cases.at("rows3_k2_of_3_tdef");
  EXPECT_LE(RelativeWorst(Get(restored.get(), alsSourceAmounts).v, c.amounts), 1e-4);
  EXPECT_LE(RelativeWorst(Get(restored.get(), alsSourceProfiles).v, c.profiles), 1e-4);
  for (LONG w : {alsEigenvalues, alsLoadings, alsScores, alsLackOfFit}) {
    const Table t = Get(restored.get(), w);
    EXPECT_EQ(t.hr, S_OK) << w;
    EXPECT_EQ(t.cols, 0) << w;
    EXPECT_TRUE(t.v.empty()) << w;
  }
}

// Bad counts and arrays of a restore are refused with the reason.
TEST_F(CoALSTest, RestoreRefusesBadCountsAndArrays) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto run = Run("rows3_k2_of_3_tdef", &node);
  const std::vector<float> ones(200, 1.0f), zeros(200, 0.0f), short199(199, 1.0f);
  const Table P = Get(run.get(), alsSourceProfiles), C = Get(run.get(), alsSourceAmounts);
  struct Row {
    const char* what;
    std::vector<float> pure;  // empty: no array
    std::vector<float> factor;
    bool tables;
    LONG best;
    ULONG code;
  };
  const Row rows[] = {
      {"best 0", {5, 32, 57}, ones, true, 0, kErrMustExceed},
      {"best above K", {5, 32, 57}, ones, true, 4, ALGERR_VALUE_RANGE},
      {"short factor vector", {5, 32, 57}, short199, true, 2, ERR_CODE_GENERAL},
      {"fewer than K pure indices", {5, 32}, ones, true, 2, ALGERR_VALUE_RANGE},
      {"pure index beyond the samples", {5, 32, 61}, ones, true, 2, ALGERR_VALUE_RANGE},
      {"no pure indices, solve needed", {}, ones, true, 2, ALGERR_MISSING_OBJECT},
      {"no pure indices, no tables", {}, ones, false, 2, ALGERR_MISSING_OBJECT},
  };
  for (const Row& r : rows) {
    FloatArg offset(zeros), factor(r.factor), pure(r.pure), profiles(P.v), amounts(C.v);
    SAFEARRAY* none = nullptr;
    auto als = NewObject();
    testsupport::ClearErrors();
    EXPECT_EQ(als->RestoreAlg(static_cast<LONG>(node), &offset, &factor, r.pure.empty() ? &none : &pure,
                              r.tables ? &profiles : &none, r.tables ? &amounts : &none, r.best),
              E_FAIL)
        << r.what;
    EXPECT_EQ(FindError(r.code).code, r.code) << r.what << ": " << DescribeErrors();
  }
}

// Only the selectors that solve for another number of sources (profiles,
// amounts, residuals, reconstruction) read the best solution; the others
// answer for the current solution whatever number is passed, also one above K.
TEST_F(CoALSTest, SelectorsThatDoNotSolveIgnoreTheBestSolution) {
  auto als = Run("rows3_k2_of_3_tdef");
  const LONG K = 3;
  for (LONG w : {alsEigenvalues, alsLoadings, alsScores, alsInitialProfiles, alsInitialAmounts, alsLackOfFit}) {
    const Table plain = Get(als.get(), w);
    ASSERT_EQ(plain.hr, S_OK) << w;
    for (LONG best : {K, K + 1, 99}) {
      testsupport::ClearErrors();
      const Table t = Get(als.get(), w, best);
      EXPECT_EQ(t.hr, S_OK) << w << " best " << best << ": " << DescribeErrors();
      EXPECT_EQ(t.cols, plain.cols) << w << " best " << best;
      EXPECT_EQ(t.rows, plain.rows) << w << " best " << best;
      EXPECT_EQ(t.v, plain.v) << w << " best " << best;
    }
  }
  LONG k = 0;
  ASSERT_EQ(als->GetBestNumberOfSources(&k), S_OK);
  EXPECT_EQ(k, 2);
}

// A restore takes its options from the node as a run does, and refuses what
// a run would refuse: a negative iteration limit would otherwise leave the
// solve without a limit (with a tolerance of 0 it would never end), and an
// unknown closure or starting-estimate choice would be taken for another.
TEST_F(CoALSTest, RestoreRefusesOptionsARunRefuses) {
  auto run = Run("rows3_k2_of_3_tdef");
  FloatArg offset(Scaling(run.get(), svOffset));
  FloatArg factor(Scaling(run.get(), svFactor));
  const std::vector<float> pureIndices = PureIndices(run.get());
  struct Row {
    const char* what;
    void (*edit)(ROptALSstruct&);
    const char* param;
  };
  const Row rows[] = {
      {"closure 99", [](ROptALSstruct& r) { r.eClosureChoice = static_cast<ClosureChoice>(99); }, "Closure Choice"},
      {"initial estimates 2",
       [](ROptALSstruct& r) { r.eInitialEstimatesSource = static_cast<InitialEstimatesSource>(2); },
       "Initial Estimates"},
      {"iteration limit -1, tolerance 0",
       [](ROptALSstruct& r) {
         r.lMaxIterationsToConverge = -1;
         r.fConvergenceTolerance = 0.0f;
       },
       "Maximum Iterations"},
  };
  for (const Row& row : rows) {
    ROptALSstruct r = Record(alsref::Get().cases.at("rows3_k2_of_3_tdef"));
    row.edit(r);
    const EXTERN_DATA_WAREHOUSE_ID node = Nodes(r);
    FloatArg pure(pureIndices);
    SAFEARRAY* none = nullptr;
    auto als = NewObject();
    testsupport::ClearErrors();
    EXPECT_EQ(als->RestoreAlg(static_cast<LONG>(node), &offset, &factor, &pure, &none, &none, 2), E_FAIL)
        << row.what;
    EXPECT_EQ(FindError(ALGERR_INVALID_OPTION).param, row.param) << row.what << ": " << DescribeErrors();
  }
}

// Selector, count and record faults; methods that are not implemented; a
// getter before any run.
TEST_F(CoALSTest, FaultsAreRefusedWithErrorInformation) {
  auto fresh = NewObject();
  LONG k = 0;
  EXPECT_EQ(fresh->GetBestNumberOfSources(&k), E_FAIL);
  EXPECT_EQ(FindError(ALGERR_NO_RESULTS).code, ALGERR_NO_RESULTS);
  EXPECT_EQ(fresh->Initialize(nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(fresh->Run(nullptr, 0, 0, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(fresh->CancelRun(), E_NOTIMPL);
  EXPECT_EQ(fresh->GetProgress(nullptr), E_NOTIMPL);

  auto als = Run("rows3_k2_of_3_tdef");
  EXPECT_EQ(Get(als.get(), alsSourceAmounts, 4).hr, E_FAIL);
  EXPECT_EQ(FindError(ALGERR_VALUE_RANGE).param, "Best Solution");
  EXPECT_EQ(Get(als.get(), 10).hr, E_FAIL);
  EXPECT_EQ(testsupport::LastErrorSource(), "CCoALS GetResultMatrix");
  SAFEARRAY* sa = nullptr;
  EXPECT_EQ(als->GetScalingVector(static_cast<ScalingVector>(2), &sa), E_FAIL);
  EXPECT_EQ(testsupport::LastErrorSource(), "CCoALS GetScalingVector");
  EXPECT_FALSE(algtest::TakeErrorInfo().empty());

  // A negative iteration limit is refused by the run.
  ROptALSstruct r = Record(alsref::Get().cases.at("rows3_k2_of_3_tdef"));
  r.lMaxIterationsToConverge = -1;
  const EXTERN_DATA_WAREHOUSE_ID node = Nodes(r);
  auto bad = NewObject();
  EXPECT_EQ(bad->RunDW(static_cast<LONG>(node), nullptr), E_FAIL);
  EXPECT_EQ(FindError(ALGERR_INVALID_OPTION).param, "Maximum Iterations");
}

}  // namespace
