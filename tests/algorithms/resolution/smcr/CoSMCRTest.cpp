// The SMCR run object (CCoSMCR) as a host meets it: through IDoSMCR and
// IDoSMCRRestore on a real CoForest. A run on the two-source mixture with
// AUTOSCALE and 3 factors in its record resolves two sources from the
// unscaled data as the numpy transcription does and records the record's
// choices in its model; another solution becomes the selected one (and the
// linked model's); restores give the run's tables; bad solutions, sources
// and arrays are refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/services/CCoAlgLinkedModel.h"
#include "algorithms/resolution/smcr/CCoSMCR.h"
#include "foundation/TagRefTypes.h"
#include "interfaces/IAlgLinkedModel.h"
#include "models/ModelHolder.h"
#include "models/ModelSMCR.h"
#include "tests/algorithms/resolution/smcr/SMCRObjectTestSupport.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

using namespace smcrtest;
using algtest::FloatArg;
using smcrref::Ref;
using smcrref::RelativeWorst;
using testsupport::DescribeErrors;
using testsupport::FindError;
using SMCRObject = platwin::ComObject<CCoSMCR>;

// Run builds the nodes, runs SMCR on them and hands the object to the test, while the fixture
// keeps the dataset's id. The object is a local of the test body, so it is released before
// TearDown removes the dataset.
class CoSMCRTest : public cobasetest::GlobalWarehouseTest {
 protected:
  void TearDown() override {
    for (EXTERN_DATA_WAREHOUSE_ID d : datasets_) dw_->Remove(d);
    ErrorScopeTest::TearDown();
  }
  // The options node goes to *node when the caller needs it to find the model or to restore; a
  // null pointer skips that. A failed RunDW is recorded without ending the test, because a
  // function that returns a value cannot use ASSERT.
  testsupport::Released<SMCRObject> Run(EXTERN_DATA_WAREHOUSE_ID* node = nullptr) {
    ROptSMCRstruct record{AUTOSCALE, 3};
    EXTERN_DATA_WAREHOUSE_ID dataset = 0;
    const EXTERN_DATA_WAREHOUSE_ID n = RunNodes(dw_, record, &dataset);
    datasets_.push_back(dataset);
    if (node) *node = n;
    testsupport::Released<SMCRObject> smcr(SMCRObject::New());
    EXPECT_EQ(smcr->RunDW(static_cast<LONG>(n), nullptr), S_OK) << DescribeErrors();
    return smcr;
  }
  std::vector<EXTERN_DATA_WAREHOUSE_ID> datasets_;
};

TEST_F(CoSMCRTest, RunGivesReferenceTablesAndModel) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto smcr = Run(&node);
  // Indexed by the SMCRResult value, in step with `shapes` below; a new entry has to go into both
  // at the same place.
  const char* keys[] = {"eigenvalues", "scores", "loadings", "nscores", "bounds", "nloadings",
                        "profiles1", "amounts1", "residuals1"};
  // Columns, then rows. X has 200 columns and 60 rows, as the residuals show; with two sources the
  // scores are 2 x 60 and the loadings 2 x 200, while the eigenvalue table has 3 columns.
  const LONG shapes[][2] = {{3, 2}, {2, 60}, {2, 200}, {2, 60}, {2, 4}, {2, 200}, {2, 200}, {2, 60}, {200, 60}};
  for (LONG w = 0; w <= 8; ++w) {
    const Table t = Get(smcr.get(), w);
    EXPECT_EQ(t.hr, S_OK) << w;
    EXPECT_EQ(t.cols, shapes[w][0]) << w;
    EXPECT_EQ(t.rows, shapes[w][1]) << w;
    // The tolerance is relative to the reference's largest element. A table of the wrong size
    // gives 1e30, so it fails here as well.
    EXPECT_LE(RelativeWorst(t.v, Ref(keys[w])), 1e-4) << keys[w];
  }
  EXPECT_LE(RelativeWorst(Get(smcr.get(), smcrPerSourceBoundedProfile, 1).v, Ref("bprofiles1")), 1e-4);
  // An index past the last source is not refused: 7 gives the table of source 2. Index 0 is
  // refused, as the next test shows.
  EXPECT_LE(RelativeWorst(Get(smcr.get(), smcrPerSourceBoundedAmount, 7).v, Ref("bamounts2")), 1e-4);

  // The model: the record's choices in the header, solution 1 of 21.
  const std::vector<EXTERN_DATA_WAREHOUSE_ID> models = cobasetest::ModelChildren(dw_, node);
  ASSERT_EQ(models.size(), 1u);
  TagRef* data = nullptr;
  ASSERT_EQ(dw_->GetData(models[0], &data), S_OK);
  ASSERT_NE(data, nullptr);
  // The static_casts below check nothing at run time, so the holder's type has to be established
  // first.
  ASSERT_EQ(data->GetType(), static_cast<ULONG>(TAGREF_TYPE_HOLDER_SMCR));
  auto* model = static_cast<ModelSMCR*>(static_cast<ModelHolder*>(data)->GetModel());
  ASSERT_NE(model, nullptr);
  // The model keeps the 3 factors asked for, although the score and loading tables have two
  // columns.
  EXPECT_EQ(model->GetFactorCount(), 3u);
  EXPECT_EQ(model->GetScalingChoice(), static_cast<ULONG>(AUTOSCALE));
  EXPECT_EQ(model->GetOptimalSolution(), 1u);
  EXPECT_EQ(model->GetSolutionCount(), 21u);
}

// Another solution becomes the selected one, for the getters and the model
// linked to the run.
TEST_F(CoSMCRTest, AnotherSolutionStaysSelected) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto smcr = Run(&node);
  // Asking for a table with a solution number also selects that solution; the getter below then
  // reports 21.
  EXPECT_LE(RelativeWorst(Get(smcr.get(), smcrSourceProfiles, 0, 21).v, Ref("profiles21")), 1e-4);
  LONG best = 0;
  ASSERT_EQ(smcr->GetBestSolution(&best), S_OK);
  EXPECT_EQ(best, 21);
  EXPECT_LE(RelativeWorst(Get(smcr.get(), smcrSourceAmounts, 0, 11).v, Ref("amounts11")), 1e-4);
  // No solution is named here, so the residuals are those of solution 11, selected by the line
  // above.
  EXPECT_LE(RelativeWorst(Get(smcr.get(), smcrXResiduals).v, Ref("residuals11")), 1e-4);
  for (LONG bad : {22, -1}) {
    // Cleared on each pass, so that the error found belongs to this value and not to the one
    // before.
    testsupport::ClearErrors();
    EXPECT_EQ(Get(smcr.get(), smcrSourceProfiles, 0, bad).hr, E_FAIL) << bad;
    EXPECT_EQ(FindError(ALGERR_INVALID_OPTION).param, "Best Solution");
  }
  // The two refused requests must not have moved the selection away from 11.
  ASSERT_EQ(smcr->GetBestSolution(&best), S_OK);
  EXPECT_EQ(best, 11);
  EXPECT_EQ(Get(smcr.get(), smcrPerSourceBoundedAmount, 0).hr, E_FAIL);
  EXPECT_EQ(Get(smcr.get(), 11).hr, E_FAIL);
  EXPECT_EQ(testsupport::LastErrorSource(), "CCoSMCR GetResultMatrix");

  testsupport::Released<platwin::ComObject<CCoAlgLinkedModel>> linked(platwin::ComObject<CCoAlgLinkedModel>::New());
  ALGO_ID algorithm = NO_ALGO;
  LONG handle = 0;
  // Linked after the selection has changed: the 11 read below shows that the choice reached the
  // model in the warehouse and not just the run object.
  ASSERT_EQ(linked->Create(static_cast<LONG>(node), &algorithm, &handle), S_OK) << DescribeErrors();
  EXPECT_EQ(algorithm, IDCRES);
  auto* model = static_cast<ModelSMCR*>(linked->GetModel());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->GetOptimalSolution(), 11u);
}

// A restore from the run's tables gives its results; a solution outside
// 1..21, a missing or misshapen array is refused.
TEST_F(CoSMCRTest, RestoreGivesRunTablesAndRefusesBadArrays) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto run = Run(&node);
  std::vector<std::vector<float>> tables;
  // The order matters: `drop` and `shorten` index this list, and `pointers` is passed to
  // RestoreAlg in the same order. Index 3 is the normalised loadings and index 5 the bounds.
  for (LONG w : {smcrEigenvalues, smcrLoadings, smcrScores, smcrLoadingsNormalized, smcrScoresNormalized,
                 smcrScoresNormalizedBounds})
    tables.push_back(Get(run.get(), w).v);
  // An offset of 0 and a factor of 1 for each of the 200 columns of X leave the data unscaled.
  const std::vector<float> zeros(200, 0.0f), ones(200, 1.0f);
  struct Row {
    const char* what;
    LONG best;
    int drop;     // index of a table given as none (-1: all given)
    int shorten;  // index of a table given one element short (-1: none)
    ULONG code;   // 0: succeeds
  };
  const Row rows[] = {
      {"all tables", 21, -1, -1, 0},
      {"solution 0", 0, -1, -1, ALGERR_INVALID_OPTION},
      {"solution 22", 22, -1, -1, ALGERR_INVALID_OPTION},
      {"no normalised loadings", 1, 3, -1, ALGERR_MISSING_OBJECT},
      {"short bounds", 1, -1, 5, ERR_CODE_GENERAL},
  };
  for (const Row& r : rows) {
    // `pointers` keeps addresses taken from these objects, and a vector moves its elements when it
    // grows. Holding them through unique_ptr keeps those addresses valid.
    std::vector<std::unique_ptr<FloatArg>> args;
    std::vector<SAFEARRAY**> pointers;
    SAFEARRAY* none = nullptr;
    for (size_t i = 0; i < tables.size(); ++i) {
      std::vector<float> t = tables[i];
      if (static_cast<int>(i) == r.shorten) t.pop_back();
      args.push_back(std::make_unique<FloatArg>(t));
      // A dropped table is passed as a valid pointer to a null array, not as a null pointer. The &
      // on a FloatArg yields the SAFEARRAY** that RestoreAlg takes.
      pointers.push_back(static_cast<int>(i) == r.drop ? &none : &*args.back());
    }
    FloatArg offset(zeros), factor(ones);
    // A new object for each row, so that results restored by an earlier row cannot hide a failure.
    testsupport::Released<SMCRObject> smcr(SMCRObject::New());
    testsupport::ClearErrors();
    const HRESULT hr = smcr->RestoreAlg(static_cast<LONG>(node), &offset, &factor, pointers[0], pointers[1],
                                        pointers[2], pointers[3], pointers[4], pointers[5], r.best);
    if (r.code == 0) {
      ASSERT_EQ(hr, S_OK) << DescribeErrors();
      // No solution is named, so this also checks that the restore selected the 21 it was given.
      EXPECT_LE(RelativeWorst(Get(smcr.get(), smcrSourceProfiles).v, Ref("profiles21")), 1e-4);
      EXPECT_LE(RelativeWorst(Get(smcr.get(), smcrPerSourceBoundedAmount, 1).v, Ref("bamounts1")), 1e-4);
    } else {
      EXPECT_EQ(hr, E_FAIL) << r.what;
      EXPECT_EQ(FindError(r.code).code, r.code) << r.what << ": " << DescribeErrors();
    }
  }
}

TEST_F(CoSMCRTest, NotImplementedAndNoRun) {
  testsupport::Released<SMCRObject> smcr(SMCRObject::New());
  LONG best = 0;
  // The object has neither run nor been restored, so there is no solution to report.
  EXPECT_EQ(smcr->GetBestSolution(&best), E_FAIL);
  EXPECT_EQ(FindError(ALGERR_NO_RESULTS).code, ALGERR_NO_RESULTS);
  EXPECT_EQ(smcr->Initialize(nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(smcr->Run(nullptr, 0, 0, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(smcr->CancelRun(), E_NOTIMPL);
  auto run = Run();
  SAFEARRAY* sa = nullptr;
  // A finished run is used so that the refusal concerns the selector, 5, and not the lack of
  // results.
  EXPECT_EQ(run->GetScalingVector(static_cast<ScalingVector>(5), &sa), E_FAIL);
  EXPECT_EQ(testsupport::LastErrorSource(), "CCoSMCR GetScalingVector");
}

}  // namespace
