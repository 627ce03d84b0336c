// The KNN run object (CCoKNN) through IDoKNN and IDoKNNRestore, on a real
// CoForest of the built Storvik server: on iris and wine the tables equal
// the numpy transcription (fixtures/make_knn_reference.py) in their shapes;
// NumNeighbors moves the current K and is refused above the maximum K; the
// model node; restores from the run's arrays give its tables and refuse
// arrays that do not fit; the refusals of the object.
#include "algorithms/classification/knn/CCoKNN.h"

#include <gtest/gtest.h>

#include "algorithms/AlgorithmCodes.h"
#include "foundation/ErrorStack.h"
#include "foundation/TagRefTypes.h"
#include "models/ModelHolder.h"
#include "models/ModelKNN.h"
#include "tests/algorithms/classification/knn/KnnTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using namespace knntest;
using testsupport::DescribeErrors;
using testsupport::FindError;
using RunObject = platwin::ComObject<CCoKNN>;

// Each test builds its own node tree in the warehouse through Nodes, runs or restores a CCoKNN on
// it, and reads tables back through Get. The trees are recorded in datasets_ so that TearDown can
// remove them from the warehouse, which the fixture reaches through dw_.
class CoKNNTest : public cobasetest::GlobalWarehouseTest {
 protected:
  void SetUp() override {
    GlobalWarehouseTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so it has to be asked
    // for here before going on.
    if (HasFatalFailure()) return;
    // Drops the COM error object still set on this thread, so an error left over from earlier
    // calls is not taken for one of this test.
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override {
    for (EXTERN_DATA_WAREHOUSE_ID d : datasets_) dw_->Remove(d);
    ErrorScopeTest::TearDown();
  }
  // Returns the ALGRUN_OPTIONS node, the one RunDW and RestoreAlg are given. Its DATASET is
  // appended to datasets_ on each call, so datasets_[0] belongs to the first Nodes call of a test.
  EXTERN_DATA_WAREHOUSE_ID Nodes(const std::vector<std::vector<float>>& rows, const std::vector<float>& classes,
                                 const ROptKNNstruct& record) {
    EXTERN_DATA_WAREHOUSE_ID dataset = 0;
    const EXTERN_DATA_WAREHOUSE_ID node = RunNodes(dw_, rows, classes, record, &dataset);
    datasets_.push_back(dataset);
    return node;
  }
  static testsupport::Released<RunObject> NewObject() { return testsupport::Released<RunObject>(RunObject::New()); }
  // Hands the HRESULT back instead of asserting it, so the same helper serves expected refusals.
  // With k left at 0 the current K stays in force: after a run the confusion table is therefore
  // the one at the best K.
  static Table Get(IDoKNN* run, LONG which, LONG k = 0) {
    Table t;
    SAFEARRAY* sa = nullptr;
    t.hr = run->GetResultMatrix(static_cast<KNNResult>(which), k, &t.cols, &t.rows, &sa);
    t.v = algtest::TakeFloats(sa);
    return t;
  }

  std::vector<EXTERN_DATA_WAREHOUSE_ID> datasets_;
};

// The parameter is both the name of the csv file and the prefix of the keys in knn_reference.txt.
class CoKNNOnData : public CoKNNTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CoKNNOnData, TablesEqualTheTranscription) {
  const std::string set = GetParam();
  const DataSet& d = Data(set);
  ROptKNNstruct record = Options();
  const EXTERN_DATA_WAREHOUSE_ID node = Nodes(d.rows, d.classes, record);
  auto run = NewObject();
  // Column 1 is the single column of the C block that RunNodes builds from the classes.
  ASSERT_EQ(run->RunDW(static_cast<LONG>(node), 1, &record), S_OK) << DescribeErrors();
  const LONG n = static_cast<LONG>(d.rows.size()), m = static_cast<LONG>(d.rows[0].size());

  LONG best = 0;
  ASSERT_EQ(run->GetBestK(&best), S_OK);
  EXPECT_EQ(best, static_cast<LONG>(Ref(set, "best k").at(0)));
  // Expected shape of each table. Counts and class indices are whole numbers and are compared
  // exactly through key; tables of computed floats have a null key here, and some of them are
  // compared with a tolerance after the loop.
  struct Expect {
    KNNResult which;
    LONG cols, rows;
    const char* key;  // exact reference, or null
  } tables[] = {
      {knnMisses, 1, kMaxK, "misses"},
      {knnVotesWithClassIndices, kMaxK, n, "votes"},
      {knnVotesWithClassValues, kMaxK, n, "votes"},  // class values 1..3 are the indices
      {knnMisclassifcations, 3, 3, "confusion"},
      {knnClassFit, 3, n, nullptr},
      {knnClassIndices, 1, n, nullptr},
      {knnClassInfo, 2, 3, "class info"},
      {knnNearDistanceStats, 2, 3, nullptr},
      {knnAlgRunX, m, n, nullptr},
      {knnPreprocessedX, m, n, nullptr},
  };
  // Values are compared as one flat list, column after column. For wine, with 178 samples, the
  // votes are 10 columns of 178, so 1780 values whose first 178 are the votes at K = 1.
  for (const Expect& e : tables) {
    const Table t = Get(run.get(), e.which);
    ASSERT_EQ(t.hr, S_OK) << e.which << ": " << DescribeErrors();
    EXPECT_EQ(t.cols, e.cols) << e.which;
    EXPECT_EQ(t.rows, e.rows) << e.which;
    if (e.key != nullptr) {
      EXPECT_EQ(t.Doubles(), Ref(set, e.key)) << e.which;
    }
  }
  ExpectNear(Get(run.get(), knnClassFit).Doubles(), Ref(set, "class fit"), 1e-5, "class fit");
  // The table has the means in column 1 and the deviations in column 2, so the expected list is 3
  // means followed by 3 deviations. It starts as a copy, because appending must not change the
  // reference values.
  std::vector<double> stats = Ref(set, "near means");
  stats.insert(stats.end(), Ref(set, "near deviations").begin(), Ref(set, "near deviations").end());
  ExpectNear(Get(run.get(), knnNearDistanceStats).Doubles(), stats, 1e-5, "near-distance statistics");
  SAFEARRAY* sa = nullptr;
  // The cut-offs in the reference file belong to 0.95; another probability would need other
  // reference values.
  ASSERT_EQ(run->GetClassFitCutoffs(0.95f, &sa), S_OK) << DescribeErrors();
  const std::vector<float> cut = algtest::TakeFloats(sa);
  ExpectNear(std::vector<double>(cut.begin(), cut.end()), Ref(set, "cutoffs"), 1e-3, "cut-offs");
  ASSERT_EQ(run->GetScalingVector(svOffset, &sa), S_OK);
  const std::vector<float> offset = algtest::TakeFloats(sa);
  ExpectNear(std::vector<double>(offset.begin(), offset.end()), Ref(set, "offset"), 1e-5, "offset");

  // The model node: a holder of type 50 with the run's K, class table and
  // statistics, and no X.
  const auto models = cobasetest::ModelChildren(dw_, node);
  // Must stop the test on failure, as models[0] is read next.
  ASSERT_EQ(models.size(), 1u);
  TagRef* data = nullptr;
  dw_->GetData(models[0], &data);
  ASSERT_NE(data, nullptr);
  // The static_casts below check nothing at run time, so the type has to be established first.
  ASSERT_EQ(data->GetType(), static_cast<ULONG>(TAGREF_TYPE_HOLDER_KNN));
  auto* model = static_cast<ModelKNN*>(static_cast<ModelHolder*>(data)->GetModel());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(static_cast<LONG>(model->GetOptimalNeighbors()), best);
  EXPECT_EQ(model->GetNumClasses(), 3u);
  EXPECT_NE(model->GetArray(ModelKNN::kChildNearMeans), nullptr);
  EXPECT_EQ(model->GetArray(ModelKNN::kChildAlgRunX), nullptr);
}

INSTANTIATE_TEST_SUITE_P(IrisAndWine, CoKNNOnData, ::testing::Values("iris", "wine"));

// NumNeighbors sets the current K for the confusion table and GetBestK;
// the X tables leave it; above the maximum K it is refused and the K stays.
TEST_F(CoKNNTest, NumNeighborsMovesTheCurrentKWithinTheMaximum) {
  const DataSet& d = Data("iris");
  ROptKNNstruct record = Options();
  auto run = NewObject();
  ASSERT_EQ(run->RunDW(static_cast<LONG>(Nodes(d.rows, d.classes, record)), 1, &record), S_OK) << DescribeErrors();
  LONG k = 0;
  // Asking for the confusion table at 2 has a lasting effect: the current K becomes 2, which
  // GetBestK then reports in place of the K the run chose.
  ASSERT_EQ(Get(run.get(), knnMisclassifcations, 2).hr, S_OK);
  ASSERT_EQ(run->GetBestK(&k), S_OK);
  EXPECT_EQ(k, 2);
  ASSERT_EQ(Get(run.get(), knnAlgRunX, 5).hr, S_OK);
  ASSERT_EQ(run->GetBestK(&k), S_OK);
  EXPECT_EQ(k, 2);
  const Table refused = Get(run.get(), knnMisclassifcations, kMaxK + 1);
  EXPECT_EQ(refused.hr, E_FAIL);
  EXPECT_EQ(refused.v.size(), 0u);
  EXPECT_EQ(FindError(ALGERR_VALUE_RANGE).code, static_cast<ULONG>(ALGERR_VALUE_RANGE)) << DescribeErrors();
  ASSERT_EQ(run->GetBestK(&k), S_OK);
  EXPECT_EQ(k, 2);
  // Here 10 is the table selector, not a K: it names no result table, so the enum check refuses
  // it.
  EXPECT_EQ(Get(run.get(), 10).hr, E_FAIL);
  EXPECT_EQ(FindError(ALGERR_BAD_ENUM_VALUE).code, static_cast<ULONG>(ALGERR_BAD_ENUM_VALUE));
}

// A class of 3: no class fit and no statistics, without an error.
TEST_F(CoKNNTest, AClassOfThreeGivesNoClassFit) {
  // Class 1 has 3 members and class 2 has 4. Four would be enough, but one class that is too small
  // leaves the statistics out for the whole run.
  const std::vector<std::vector<float>> rows = {{1, 2}, {2, 1}, {3, 5}, {4, 4}, {5, 7}, {6, 3}, {7, 7}};
  ROptKNNstruct record = Options(AUTOSCALE, 3);
  auto run = NewObject();
  ASSERT_EQ(run->RunDW(static_cast<LONG>(Nodes(rows, {1, 1, 1, 2, 2, 2, 2}, record)), 1, &record), S_OK)
      << DescribeErrors();
  for (LONG which : {knnClassFit, knnNearDistanceStats}) {
    const Table t = Get(run.get(), which);
    EXPECT_EQ(t.hr, S_OK) << DescribeErrors();
    // Table starts with cols at -1, so 0 shows that the call itself reported an empty table.
    EXPECT_EQ(t.cols, 0);
    EXPECT_TRUE(t.v.empty());
  }
  EXPECT_EQ(Get(run.get(), knnVotesWithClassIndices).rows, 7);
}

// A restore from the run's arrays gives the run's tables (misses and class
// fit none); arrays that do not fit, a BestK outside 1..K, a node without a
// parent are refused, and leave no run behind.
TEST_F(CoKNNTest, RestoresGiveTheRunsTablesAndRefuseWhatDoesNotFit) {
  const DataSet& d = Data("wine");
  ROptKNNstruct record = Options();
  const EXTERN_DATA_WAREHOUSE_ID node = Nodes(d.rows, d.classes, record);
  auto run = NewObject();
  ASSERT_EQ(run->RunDW(static_cast<LONG>(node), 1, &record), S_OK) << DescribeErrors();
  const Table indices = Get(run.get(), knnClassIndices), info = Get(run.get(), knnClassInfo),
              votes = Get(run.get(), knnVotesWithClassIndices);
  SAFEARRAY* sa = nullptr;
  ASSERT_EQ(run->GetScalingVector(svOffset, &sa), S_OK);
  const std::vector<float> offset = algtest::TakeFloats(sa);
  ASSERT_EQ(run->GetScalingVector(svFactor, &sa), S_OK);
  const std::vector<float> factor = algtest::TakeFloats(sa);
  LONG best = 0;
  ASSERT_EQ(run->GetBestK(&best), S_OK);

  // The factor vector is the run's own in every call; the other arguments can be spoiled one at a
  // time. The FloatArg locals own the arrays passed by address and live until RestoreAlg has
  // returned.
  auto restore = [&](const std::vector<float>& ci, const std::vector<float>& cinfo, const std::vector<float>& v,
                     const std::vector<float>& o, LONG classes, LONG k, LONG at, testsupport::Released<RunObject>& r) {
    algtest::FloatArg a(ci), b(cinfo), c(v), e(o), f(factor);
    return static_cast<IDoKNNRestore*>(r.get())->RestoreAlg(at, &a.sa, &b.sa, &c.sa, &e.sa, &f.sa, classes, k);
  };
  auto restored = NewObject();
  ASSERT_EQ(restore(indices.v, info.v, votes.v, offset, 3, best, static_cast<LONG>(node), restored), S_OK)
      << DescribeErrors();
  // The confusion table agrees because the restore is given the run's best K as its current K. The
  // X tables are not among the arrays passed in, so they have to be obtained by way of the node.
  for (LONG which : {knnVotesWithClassIndices, knnVotesWithClassValues, knnMisclassifcations, knnClassIndices,
                     knnClassInfo, knnAlgRunX, knnPreprocessedX})
    EXPECT_EQ(Get(restored.get(), which).v, Get(run.get(), which).v) << which;
  for (LONG which : {knnMisses, knnClassFit, knnNearDistanceStats}) {
    const Table t = Get(restored.get(), which);
    EXPECT_EQ(t.hr, S_OK);
    EXPECT_TRUE(t.v.empty()) << which;
  }
  LONG k = 0;
  ASSERT_EQ(restored->GetBestK(&k), S_OK);
  EXPECT_EQ(k, best);

  std::vector<float> badIndex = indices.v;
  // Indices run from 1 to the number of classes, here 3, so 4 is the first value too high.
  badIndex[4] = 4.0f;
  std::vector<float> badVote = votes.v;
  // Votes are class indices counted from 1, so 0 is just below the range.
  badVote[7] = 0.0f;
  const std::vector<float> shortVotes(votes.v.begin(), votes.v.end() - 1);
  const std::vector<float> shortOffset(offset.begin(), offset.end() - 1);
  // Each case spoils one argument and keeps the rest valid, so a refusal can only come from that
  // one. A code of 0 means that just the E_FAIL is checked, not which error was recorded.
  struct Case {
    const char* what;
    std::vector<float> ci, v, o;
    LONG classes, k, at;
    ULONG code;
  } cases[] = {
      {"BestK 0", indices.v, votes.v, offset, 3, 0, static_cast<LONG>(node), ALGERR_VALUE_RANGE},
      {"BestK above K", indices.v, votes.v, offset, 3, kMaxK + 1, static_cast<LONG>(node), ALGERR_VALUE_RANGE},
      {"a class index of 4", badIndex, votes.v, offset, 3, best, static_cast<LONG>(node), ALGERR_VALUE_RANGE},
      {"a vote of 0", indices.v, badVote, offset, 3, best, static_cast<LONG>(node), ALGERR_VALUE_RANGE},
      {"votes too short", indices.v, shortVotes, offset, 3, best, static_cast<LONG>(node), 0},
      {"offset too short", indices.v, votes.v, shortOffset, 3, best, static_cast<LONG>(node), ALGERR_VALUE_RANGE},
      {"classes not fitting the class table", indices.v, votes.v, offset, 2, best, static_cast<LONG>(node), 0},
      {"no parent", indices.v, votes.v, offset, 3, best, static_cast<LONG>(datasets_[0]), ALGERR_SUBSET_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Without this, FindError could be satisfied by the same code recorded for an earlier case;
    // several cases share ALGERR_VALUE_RANGE.
    testsupport::ClearErrors();
    // A new object for each case, so the null KNN checked below is the result of this refused
    // restore alone.
    auto r = NewObject();
    EXPECT_EQ(restore(c.ci, info.v, c.v, c.o, c.classes, c.k, c.at, r), E_FAIL) << c.what;
    if (c.code != 0) {
      EXPECT_EQ(FindError(c.code).code, c.code) << c.what << ": " << DescribeErrors();
    }
    EXPECT_EQ(r->GetKNN(), nullptr) << c.what;
    EXPECT_EQ(Get(r.get(), knnVotesWithClassIndices).hr, E_FAIL) << c.what;
  }
}

// The refusals of the object: results before a run (20065), a class column
// that the subset lacks (20024), a maximum K of n (20321) and the
// methods it does not implement.
TEST_F(CoKNNTest, Refusals) {
  // One object goes through all the refusals, so the successful run at the end shows that none of
  // them leaves it unusable.
  auto run = NewObject();
  EXPECT_EQ(Get(run.get(), knnMisses).hr, E_FAIL);
  EXPECT_EQ(FindError(ALGERR_NO_RESULTS).code, static_cast<ULONG>(ALGERR_NO_RESULTS));
  LONG k = 0;
  EXPECT_EQ(run->GetBestK(&k), E_FAIL);
  const DataSet& d = Data("iris");
  ROptKNNstruct record = Options();
  const EXTERN_DATA_WAREHOUSE_ID node = Nodes(d.rows, d.classes, record);
  // Class columns count from 1 and the C block has one, so 0 and 2 lie just outside on either
  // side.
  for (LONG column : {0, 2}) {
    EXPECT_EQ(run->RunDW(static_cast<LONG>(node), column, &record), E_FAIL);
    EXPECT_EQ(FindError(ALGERR_VALUE_RANGE).code, static_cast<ULONG>(ALGERR_VALUE_RANGE)) << DescribeErrors();
  }
  // A sample is not its own neighbour, so n samples offer at most n - 1 neighbours. The node still
  // holds options with a maximum of 10, so the refusal shows that RunDW goes by the record it is
  // passed.
  ROptKNNstruct tooMany = Options(AUTOSCALE, static_cast<LONG>(d.rows.size()));
  EXPECT_EQ(run->RunDW(static_cast<LONG>(node), 1, &tooMany), E_FAIL);
  EXPECT_EQ(FindError(ALGERR_KNN_NEIGHBORS).code, static_cast<ULONG>(ALGERR_KNN_NEIGHBORS)) << DescribeErrors();
  float progress = 0;
  EXPECT_EQ(run->GetProgress(&progress), E_NOTIMPL);
  EXPECT_EQ(run->CancelRun(), E_NOTIMPL);
  EXPECT_EQ(run->Initialize(nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(run->Run(nullptr, 0, 0, nullptr, nullptr, nullptr), E_NOTIMPL);
  // And the run after them works.
  EXPECT_EQ(run->RunDW(static_cast<LONG>(node), 1, &record), S_OK) << DescribeErrors();
}

}  // namespace
