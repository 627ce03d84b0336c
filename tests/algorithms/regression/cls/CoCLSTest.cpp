// The CLS run object (CCoCLS) as a host meets it: through IDoCLS and
// IDoCLSRestore on a real CoForest of the built Storvik server. RunDW on
// the mixture and yarn sets (NOVAL, CROSS, STEP, CLASSVAR) gives every
// CLSResult table in its shape and equal to numpy
// (fixtures/make_cls_reference.py), and a MODEL node "CLS <time stamp>"
// with a CLS model (kind 9, version 500) in a type-49 holder; the best
// baseline follows GetResultMatrix; the restores rebuild the run's tables
// and refuse baselines, arrays and counts that do not fit; a results node
// the warehouse refuses fails RunDW.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/GlobalWarehouse.h"
#include "algorithms/regression/cls/CCoCLS.h"
#include "foundation/ErrorStack.h"
#include "foundation/TagRefTypes.h"
#include "interfaces/IDoCLS.h"
#include "interfaces/ModelTypes.h"
#include "models/ModelCLS.h"
#include "models/ModelHolder.h"
#include "tests/algorithms/regression/cls/CoCLSTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using namespace clstest;
using algtest::FloatArg;
using testsupport::DescribeErrors;
using testsupport::FindError;
using CLSObject = platwin::ComObject<CCoCLS>;

// Largest relative difference allowed between a float table of the run and its numpy reference.
constexpr double kTolerance = 1e-4;

// Fixture whose tests build their input nodes in the warehouse, run a CLS object on them and read
// back both the object and the node. Nodes records each DATASET it makes, so that TearDown can
// remove it.
class CoCLSTest : public cobasetest::OwnWarehouseTest {
 protected:
  void SetUp() override {
    OwnWarehouseTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so it has to be asked for
    // here before forest_ is used.
    if (HasFatalFailure()) return;
    testsupport::RegisterServer("TqenUS");
    // Loaded once up front, so that a problem with the reference data shows as its own message and
    // not as a failure inside some test.
    ASSERT_TRUE(clsref::Load().problem.empty()) << clsref::Load().problem;
    dw_ = forest_;
    // Clears the thread's COM error object, so that a later TakeErrorInfo cannot pick up one left
    // from before the test.
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override {
    for (EXTERN_DATA_WAREHOUSE_ID d : datasets_) dw_->Remove(d);
    ErrorScopeTest::TearDown();
  }

  const clsref::DataSet& Set(const std::string& name) { return clsref::Load().sets.at(name); }
  // Builds the input nodes of a run and returns the options node, which RunDW takes and under
  // which the MODEL node is later looked for.
  EXTERN_DATA_WAREHOUSE_ID Nodes(const clsref::DataSet& d, const ROptCLSstruct& record) {
    EXTERN_DATA_WAREHOUSE_ID dataset = 0;
    const EXTERN_DATA_WAREHOUSE_ID node = RunNodes(dw_, d, record, &dataset);
    datasets_.push_back(dataset);
    return node;
  }
  static testsupport::Released<CLSObject> NewObject() { return testsupport::Released<CLSObject>(CLSObject::New()); }
  // A run of `record` on set `name`; the options node in *node.
  testsupport::Released<CLSObject> Run(EXTERN_DATA_WAREHOUSE_ID* node, ROptCLSstruct record = Options(NOVAL, 0),
                                       const std::string& name = "mixture") {
    *node = Nodes(Set(name), record);
    // The checks below are EXPECTs because ASSERT cannot be used in a function that returns a
    // value. A failed run therefore still returns its object, and the caller's own checks go on.
    auto cls = NewObject();
    // A record given to RunDW replaces the node's options, and the class
    // vector with them: CLASSVAR runs on the options as they are.
    ROptCLSstruct* given = record.eValidationChoice == CLASSVAR ? nullptr : &record;
    EXPECT_EQ(cls->RunDW(static_cast<LONG>(*node), given), S_OK) << DescribeErrors();
    EXPECT_EQ(cls->GetRunState(), CoBaseRun::kStateResults);
    return cls;
  }
  // Finds the model a run stored under its options node. Gives null unless there is exactly one
  // model child, it has data, and its holder contains a CLS model, so a non-null result also
  // proves that the run stored one model and not two.
  ModelCLS* ModelOf(EXTERN_DATA_WAREHOUSE_ID node, ULONG* holderType = nullptr) {
    const auto models = cobasetest::ModelChildren(dw_, node);
    if (models.size() != 1) return nullptr;
    TagRef* data = nullptr;
    dw_->GetData(models[0], &data);
    if (data == nullptr) return nullptr;
    // Written before the model itself is checked, so the caller can see the holder's type even
    // when null is returned.
    if (holderType != nullptr) *holderType = data->GetType();
    auto* model = static_cast<ModelHolder*>(data)->GetModelBase();
    return model != nullptr && model->GetType() == TAGREF_TYPE_MODEL_CLS ? static_cast<ModelCLS*>(model) : nullptr;
  }

  // The same warehouse as forest_, set in SetUp; the fixture takes no reference of its own through
  // it.
  IShareData* dw_ = nullptr;
  std::vector<EXTERN_DATA_WAREHOUSE_ID> datasets_;
};

// Takes each reference case through a run of its own and looks up every table by its key, so a new
// table in the reference data is covered as soon as Selector knows its name.
TEST_F(CoCLSTest, RunDWGivesEveryTableAsNumpy) {
  for (const clsref::Case& c : clsref::Load().cases) {
    if (c.set == "predict") continue;
    const std::string what = c.set + " method " + std::to_string(c.method);
    EXTERN_DATA_WAREHOUSE_ID node = 0;
    auto cls = Run(&node, Options(static_cast<ValidationChoice>(c.method), c.leaveOut), c.set);
    // The reference counts baselines from 0 and the object from 1: a reference best of 3 must come
    // back as 4.
    EXPECT_EQ(BestBaseline(cls.get()), static_cast<LONG>(c.best) + 1) << what;
    for (const auto& [key, table] : c.tables) {
      // A key is a table name, followed by a component number if the table is per Y, such as
      // "clsPerY_YFit 2". Without a number j stays 0 and the table is read with index 1.
      std::istringstream k(key);
      std::string name;
      LONG j = 0;
      k >> name >> j;
      // Selector gives -1 for a name it does not know, which GetResultMatrix refuses, so an
      // unknown table fails the test and is not passed over.
      const Table t = Get(cls.get(), Selector(name), j > 0 ? j : 1);
      EXPECT_EQ(t.hr, S_OK) << what << ": " << key << ": " << DescribeErrors();
      EXPECT_LT(clsref::RelativeDiff(t.v, t.cols, t.rows, table), kTolerance) << what << ": " << key;
    }
    // The X the run used.
    const clsref::DataSet& d = Set(c.set);
    const Table x = Get(cls.get(), clsAlgRunX);
    EXPECT_EQ(x.cols, static_cast<LONG>(d.p));
    EXPECT_EQ(x.rows, static_cast<LONG>(d.n));
    // Without validation the validated tables are no error: the call succeeds with 0 columns and
    // no values.
    if (c.method == NOVAL) {
      for (LONG which : {clsValidatedPredictedY, clsValidatedXResiduals}) {
        const Table none = Get(cls.get(), which);
        EXPECT_EQ(none.hr, S_OK) << which;
        EXPECT_EQ(none.cols, 0);
        EXPECT_TRUE(none.v.empty());
      }
    }
  }
}

TEST_F(CoCLSTest, TheModelNodeHoldsTheRun) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto cls = Run(&node, Options(CROSS, 4));
  ULONG holderType = 0;
  ModelCLS* model = ModelOf(node, &holderType);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(holderType, static_cast<ULONG>(TAGREF_TYPE_HOLDER_CLS));
  EXPECT_EQ(model->GetKind(), static_cast<ULONG>(IDCLS));
  EXPECT_EQ(model->GetModelVersion(), 500u);
  // rfind with start 0 can match only at the beginning, so this tests the prefix and leaves the
  // time stamp open.
  EXPECT_EQ(std::string(model->GetName()).rfind("CLS ", 0), 0u) << model->GetName();
  EXPECT_EQ(model->GetNumPures(), 3u);
  EXPECT_EQ(model->GetBaselineChoice(), 3u);
  EXPECT_FLOAT_EQ(model->GetProbThreshold(), 0.95f);
  for (ULONG j = 1; j <= 3; ++j) EXPECT_EQ(std::string(model->GetSubResultName(j)), "Yvar" + std::to_string(j));
  // The limits are the smallest and largest amount of each component.
  const clsref::DataSet& d = Set("mixture");
  for (ULONG j = 1; j <= 3; ++j) {
    // Start values far outside the data, so that the first sample replaces both.
    float lo = 1e30f, hi = -1e30f;
    for (ULONG i = 0; i < d.n; ++i) {
      // The amounts lie sample by sample, three to a row, with i from 0 and j from 1: sample i =
      // 1, component j = 2 is element 1 * 3 + 2 - 1 = 4. The cast to float gives the precision the
      // run worked in, which allows the exact comparison below.
      lo = std::min(lo, static_cast<float>(d.y[i * 3 + j - 1]));
      hi = std::max(hi, static_cast<float>(d.y[i * 3 + j - 1]));
    }
    EXPECT_EQ(model->GetYMinLimit(j), lo) << j;
    EXPECT_EQ(model->GetYMaxLimit(j), hi) << j;
  }
  for (ULONG c : {ModelCLS::kChildKhat, ModelCLS::kChildResiduals, ModelCLS::kChildXMeans, ModelCLS::kChildCovariance})
    EXPECT_NE(model->GetArray(c), nullptr) << c;
}

// Reading a table is not free of side effects: a baseline from 1 to 5 passed to GetResultMatrix
// becomes the object's best baseline, while 0 reads with the current one. The steps build on each
// other, so their order matters.
TEST_F(CoCLSTest, TheBestBaselineFollowsGetResultMatrix) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto cls = Run(&node);
  ASSERT_EQ(BestBaseline(cls.get()), 4);
  const Table fit4 = Get(cls.get(), clsPerY_YFit, 1, 0);
  EXPECT_EQ(BestBaseline(cls.get()), 4) << "0 keeps the run's choice";
  const Table fit3 = Get(cls.get(), clsPerY_YFit, 1, 3);
  EXPECT_EQ(fit3.hr, S_OK);
  EXPECT_EQ(BestBaseline(cls.get()), 3) << "3 sets the linear baseline";
  // The values must differ too; otherwise the new number could be stored while the table still
  // came from baseline 4.
  EXPECT_NE(fit3.v, fit4.v);
  // Get passes baseline 0 by default, so this read shows which baseline the object now stands on.
  EXPECT_EQ(Get(cls.get(), clsPerY_YFit, 1).v, fit3.v) << "and keeps it for later reads";
  const Table six = Get(cls.get(), clsPerY_YFit, 1, 6);
  EXPECT_EQ(six.hr, E_FAIL);
  const testsupport::ErrorSeen e = FindError(ALGERR_VALUE_RANGE);
  EXPECT_EQ(e.param, "BestBaseline") << DescribeErrors();
  EXPECT_EQ(BestBaseline(cls.get()), 3) << "6 leaves it unchanged";
  // The alg-run X takes neither an index nor a baseline.
  const Table x = Get(cls.get(), clsAlgRunX, 0, 9);
  EXPECT_EQ(x.hr, S_OK) << DescribeErrors();
  EXPECT_EQ(x.cols, 101);
  EXPECT_EQ(BestBaseline(cls.get()), 3);
}

TEST_F(CoCLSTest, BadIndexesAndSelectorsAreRefused) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto cls = Run(&node);
  struct Case {
    LONG which, child;
    ULONG code;
    const char* param;
  };
  // The set has three components, so 0, 4 and -1 miss the valid indexes 1 to 3. The last two cases
  // have a good index but no such selector; their empty param is not compared.
  const Case cases[] = {
      {clsPerY_YFit, 0, ALGERR_VALUE_RANGE, "Y index"},
      {clsPerY_BoundedPures, 4, ALGERR_VALUE_RANGE, "Y index"},
      {clsPerY_OutlierDiagnostics, -1, ALGERR_VALUE_RANGE, "Y index"},
      {clsPerY_RegressionVector, 4, ALGERR_VALUE_RANGE, "Y index"},
      {13, 1, ALGERR_BAD_ENUM_VALUE, ""},
      {-1, 1, ALGERR_BAD_ENUM_VALUE, ""},
  };
  for (const Case& c : cases) {
    const Table t = Get(cls.get(), c.which, c.child);
    EXPECT_EQ(t.hr, E_FAIL) << c.which;
    const testsupport::ErrorSeen e = FindError(c.code);
    EXPECT_EQ(e.code, c.code) << c.which << ": " << DescribeErrors();
    if (c.code == ALGERR_VALUE_RANGE) {
      EXPECT_EQ(e.param, c.param);
      EXPECT_EQ(e.source, "CCoCLS::CheckYIndexInRange");
    }
    // A refused read must not harm the run: its results stay readable, and the next case uses the
    // same object.
    EXPECT_EQ(cls->GetRunState(), CoBaseRun::kStateResults);
  }
  // The slots CLS does not implement.
  EXPECT_EQ(cls->Initialize(nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(cls->SetTransformHelper(static_cast<TransformHelperItem>(0), nullptr, 0, 0), E_NOTIMPL);
  EXPECT_EQ(cls->GetAlignToAnchors(nullptr), E_NOTIMPL);
  EXPECT_EQ(cls->Run(nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(cls->CancelRun(), E_NOTIMPL);
  EXPECT_EQ(cls->GetProgress(nullptr), E_NOTIMPL);
  // Unlike the slots above, this one is implemented; the null is what it has to refuse, and the
  // test leaves the exact code open.
  EXPECT_NE(cls->GetBestBaseline(nullptr), S_OK);
}

// ---- Restores ------------------------------------------------------------------------------

// The arrays a host saved of a run: K-hat, the statistics and, validated,
// the tables of each baseline.
struct Saved {
  std::vector<float> khat, residuals;
  LONG best = 0;
  // Baseline b is kept at b - 1, so elements 0 to 4 hold baselines 1 to 5. They stay empty if the
  // run was not validated.
  std::vector<float> predicted[5], xres[5];
};

// Reads a run the way a host would before storing it, and leaves the object on the baseline it
// had. Tests that compare the run with a restored object afterwards depend on that.
Saved SaveRun(IDoCLS* cls, bool validated) {
  Saved s;
  // Has to come before the loop below: each read there moves the best baseline, and after it the
  // object would answer 5.
  s.best = BestBaseline(cls);
  s.khat = Get(cls, clsKhat).v;
  s.residuals = Get(cls, clsModelResiduals).v;
  if (validated)
    for (LONG b = 1; b <= 5; ++b) {
      s.predicted[b - 1] = Get(cls, clsValidatedPredictedY, 1, b).v;
      s.xres[b - 1] = Get(cls, clsValidatedXResiduals, 1, b).v;
    }
  // The table read here is dropped; only the baseline passed with it counts. The test on s.best
  // skips this when no baseline could be read and it is still -1.
  if (s.best > 0) Get(cls, clsKhat, 1, s.best);  // the run's choice again
  return s;
}

// Passes the ten arrays in the order the call expects: the predicted Y of baselines 1 to 5 as args
// 0 to 4, then their X residuals as args 5 to 9. The vector owns them until the call has returned.
HRESULT RestoreValidation(IDoCLSRestore* r, Saved& s, LONG m, LONG p, LONG n) {
  std::vector<std::unique_ptr<FloatArg>> args;
  for (int b = 0; b < 5; ++b) args.push_back(std::make_unique<FloatArg>(s.predicted[b]));
  for (int b = 0; b < 5; ++b) args.push_back(std::make_unique<FloatArg>(s.xres[b]));
  return r->RestoreAlgValidation(m, p, n, &*args[0], &*args[1], &*args[2], &*args[3], &*args[4], &*args[5], &*args[6],
                                 &*args[7], &*args[8], &*args[9]);
}

// A run without validation is restored by RestoreAlg alone. A validated one stays partly restored
// until RestoreAlgValidation has brought the remaining tables.
TEST_F(CoCLSTest, RestoresRebuildTheRunsTables) {
  for (const auto& [validation, leaveOut] : {std::pair{NOVAL, 0L}, std::pair{CROSS, 4L}}) {
    EXTERN_DATA_WAREHOUSE_ID node = 0;
    auto run = Run(&node, Options(validation, leaveOut));
    Saved s = SaveRun(run.get(), validation != NOVAL);
    auto restored = NewObject();
    FloatArg k(s.khat), r(s.residuals);
    ASSERT_EQ(restored->RestoreAlg(static_cast<LONG>(node), &k, &r, s.best), S_OK) << DescribeErrors();
    if (validation == NOVAL) {
      EXPECT_EQ(restored->GetRunState(), CoBaseRun::kStateResults);
    } else {
      EXPECT_EQ(restored->GetRunState(), CoBaseRun::kStatePartlyRestored);
      // The counts are those of the mixture set: 3 components, 101 variables and 24 samples.
      ASSERT_EQ(RestoreValidation(restored.get(), s, 3, 101, 24), S_OK) << DescribeErrors();
      EXPECT_EQ(restored->GetRunState(), CoBaseRun::kStateResults);
    }
    EXPECT_EQ(BestBaseline(restored.get()), s.best);
    // Walks the selectors by number, so the enum values between these two must have no gap. Both
    // objects are read with baseline 0, each on its own current choice, which is why SaveRun had
    // to put the run's choice back.
    for (LONG which = clsPures; which <= clsPerY_RegressionVector; ++which) {
      const Table a = Get(run.get(), which, 2), b = Get(restored.get(), which, 2);
      EXPECT_EQ(b.hr, S_OK) << which << ": " << DescribeErrors();
      EXPECT_EQ(a.cols, b.cols) << which;
      // Compared exactly, without a tolerance: the restored tables must be the same floats as the
      // run's.
      EXPECT_EQ(a.v, b.v) << which;
    }
  }
}

TEST_F(CoCLSTest, RestoresRefuseWhatDoesNotFit) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto run = Run(&node, Options(CROSS, 4));
  Saved s = SaveRun(run.get(), true);
  struct Case {
    const char* what;
    std::vector<float> khat, residuals;
    LONG best;
  };
  std::vector<float> shortKhat(s.khat.begin(), s.khat.end() - 1);
  // Each case spoils one argument and keeps the others good. Baseline 0, which means "keep the
  // current one" in GetResultMatrix, is no valid choice here.
  const Case cases[] = {
      {"baseline 0", s.khat, s.residuals, 0},
      {"baseline 6", s.khat, s.residuals, 6},
      {"K-hat one short", shortKhat, s.residuals, 4},
      {"no statistics", s.khat, {}, 4},
  };
  for (const Case& c : cases) {
    // A refused restore leaves its object in the failed state, so every case starts with a new
    // one.
    auto restored = NewObject();
    FloatArg k(c.khat), r(c.residuals);
    EXPECT_EQ(restored->RestoreAlg(static_cast<LONG>(node), &k, &r, c.best), E_FAIL) << c.what;
    EXPECT_EQ(restored->GetRunState(), CoBaseRun::kStateFailed) << c.what;
    EXPECT_FALSE(algtest::TakeErrorInfo().empty()) << c.what;
  }
  // Counts that are not the run's.
  for (const auto& [m, p, n] : {std::tuple{2L, 101L, 24L}, std::tuple{3L, 100L, 24L}, std::tuple{3L, 101L, 25L}}) {
    auto restored = NewObject();
    FloatArg k(s.khat), r(s.residuals);
    ASSERT_EQ(restored->RestoreAlg(static_cast<LONG>(node), &k, &r, s.best), S_OK);
    EXPECT_EQ(RestoreValidation(restored.get(), s, m, p, n), E_FAIL) << m << " " << p << " " << n;
    EXPECT_EQ(restored->GetRunState(), CoBaseRun::kStateFailed);
  }
  // Validated tables of a run without validation.
  EXTERN_DATA_WAREHOUSE_ID plain = 0;
  auto novalRun = Run(&plain);
  Saved n = SaveRun(novalRun.get(), false);
  auto restored = NewObject();
  FloatArg k(n.khat), r(n.residuals);
  ASSERT_EQ(restored->RestoreAlg(static_cast<LONG>(plain), &k, &r, n.best), S_OK);
  // The restore of a run without validation is complete at once: nothing
  // more is taken, and its tables stay.
  EXPECT_EQ(RestoreValidation(restored.get(), s, 3, 101, 24), E_FAIL);
  EXPECT_FALSE(algtest::TakeErrorInfo().empty());
  EXPECT_EQ(restored->GetRunState(), CoBaseRun::kStateResults);
  EXPECT_EQ(Get(restored.get(), clsKhat).v, n.khat);
}

// ---- Run failures --------------------------------------------------------------------------

// A warehouse that refuses to store a CLS model holder (after its MODEL
// node was made).
class HolderRefusingWarehouse : public cobasetest::FlakyWarehouse {
 public:
  using FlakyWarehouse::FlakyWarehouse;
  HRESULT STDMETHODCALLTYPE SetData(EXTERN_DATA_WAREHOUSE_ID t, TagRef* d) override {
    // Refuses by type only, so everything else the run stores goes through and the failure comes
    // when the MODEL node already exists.
    if (d != nullptr && d->GetType() == TAGREF_TYPE_HOLDER_CLS) return E_FAIL;
    return FlakyWarehouse::SetData(t, d);
  }
};

TEST_F(CoCLSTest, AResultsNodeThatCannotBeStoredFailsTheRun) {
  const ROptCLSstruct record = Options(NOVAL, 0);
  // Built while the real forest is still the global warehouse, so that only the run itself meets
  // the refusing one.
  const EXTERN_DATA_WAREHOUSE_ID node = Nodes(Set("mixture"), record);
  auto* refusing = new HolderRefusingWarehouse(forest_);
  ReleaseGlobalDW();
  ASSERT_TRUE(SetGlobalDW(refusing));
  auto cls = NewObject();
  // RunDW takes a pointer to a record that is not const, so it gets a copy.
  ROptCLSstruct again = record;
  const HRESULT hr = cls->RunDW(static_cast<LONG>(node), &again);
  // The real forest is put back before anything is checked, so a failed check cannot leave the
  // refusing warehouse in place for later code.
  ReleaseGlobalDW();
  SetGlobalDW(forest_);
  refusing->Release();
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_TRUE(cobasetest::ModelChildren(dw_, node).empty()) << "the MODEL node made was removed";
  // AddRef returns the count after adding, so subtracting 1 gives the count before: 1 is the
  // test's own reference, and a holder that kept its own would make it 2. The Release below undoes
  // this AddRef.
  EXPECT_EQ(cls->AddRef() - 1, 1u) << "the freed holder gave back its reference";
  cls->Release();
}

TEST_F(CoCLSTest, RunFailuresAreReported) {
  struct Case {
    const char* what;
    ROptCLSstruct record;
    ULONG code;
  };
  // The mixture set has 24 samples, so leaving out 13 takes more than half of them. The 5 is cast
  // into the enum to get a validation choice that does not exist.
  const Case cases[] = {
      {"leave-out 0", Options(CROSS, 0), ALGERR_LEAVEOUT_RANGE},
      {"leave-out 13 of 24", Options(STEP, 13), ALGERR_LEAVEOUT_RANGE},
      {"probability 0.0005", Options(NOVAL, 0, 0.0005f), ALGERR_PROBABILITY_RANGE},
      {"validation 5", Options(static_cast<ValidationChoice>(5), 0), ALGERR_INVALID_OPTION},
  };
  for (const Case& c : cases) {
    // Every case gets its own options node, so the check for model children below cannot be upset
    // by another case.
    const EXTERN_DATA_WAREHOUSE_ID node = Nodes(Set("mixture"), c.record);
    auto cls = NewObject();
    ROptCLSstruct record = c.record;
    EXPECT_EQ(cls->RunDW(static_cast<LONG>(node), &record), E_FAIL) << c.what;
    EXPECT_EQ(FindError(c.code).code, c.code) << c.what << ": " << DescribeErrors();
    EXPECT_EQ(cls->GetRunState(), CoBaseRun::kStateFailed) << c.what;
    EXPECT_TRUE(cobasetest::ModelChildren(dw_, node).empty()) << c.what;
  }
}

}  // namespace
