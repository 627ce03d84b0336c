// The SIMCA run object (CCoSIMCA) through IDoSIMCA and IDoSIMCARestore, on a
// real CoForest of the built Storvik server. On iris and wine (classes 1..3,
// two thirds of the samples; LOCAL and GLOBAL scope; MCENTER and AUTOSCALE)
// every SIMCAResult table equals a numpy transcription of the computation
// (fixtures/make_simca_reference.py: 1e-4 of each table's largest element,
// the cut-offs 1e-3, class lists and counts exactly); the model node, a
// restore from the run's arrays, factor-count requests, the refusals and
// the edge cases of the object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/classification/simca/CCoSIMCA.h"
#include "foundation/TagRefTypes.h"
#include "interfaces/ModelTypes.h"
#include "models/ModelHolder.h"
#include "models/ModelSIMCA.h"
#include "tests/algorithms/classification/simca/SIMCATestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using namespace simcatest;
using testsupport::DescribeErrors;
using RunObject = platwin::ComObject<CCoSIMCA>;

class CoSIMCATest : public SIMCARunTest {
 protected:
  // A fatal failure in the base SetUp returns from that function only, so it has to be asked for
  // here before going on.
  void SetUp() override {
    GlobalWarehouseTest::SetUp();
    if (HasFatalFailure()) return;
    // The reference table holds the key "problem" when its file could not be read; stopping here
    // avoids a long list of misleading mismatches.
    ASSERT_EQ(Reference().count("problem"), 0u) << "cannot read simca_reference.txt";
    // Clears the thread's COM error object, so that an error left by an earlier test is not taken
    // for one of this test.
    SetErrorInfo(0, nullptr);
  }
  static testsupport::Released<RunObject> NewObject() { return testsupport::Released<RunObject>(RunObject::New()); }
};

// Reads one result table. The HRESULT is stored in the table and not checked, because the refusal
// tests expect E_FAIL. An empty `best` is sent as a null pointer, meaning no request for factor
// counts; a non-empty one changes the counts the object goes on using.
Table Get(IDoSIMCA* o, SIMCAResult which, LONG child = 1, const std::vector<float>& best = {}) {
  Table t;
  SAFEARRAY* sa = nullptr;
  algtest::FloatArg b(best);
  t.hr = o->GetResultMatrix(which, child, best.empty() ? nullptr : &b, &t.cols, &t.rows, &sa);
  t.v = algtest::TakeFloats(sa);
  return t;
}

// Calls whichever vector getter is passed as a member pointer. A failed call is recorded but does
// not stop the caller, which then compares whatever came back.
std::vector<float> Vec(HRESULT (IDoSIMCA::*getter)(SAFEARRAY**), IDoSIMCA* o) {
  SAFEARRAY* sa = nullptr;
  EXPECT_EQ((o->*getter)(&sa), S_OK);
  return algtest::TakeFloats(sa);
}

struct RunCase {
  const char* set;
  ScopeChoice scope;
  ScalingChoice scaling;
};
// Builds the start of the reference keys, such as "iris LOCAL MCENTER". Any scope but LOCAL reads
// as GLOBAL and any scaling but MCENTER as AUTOSCALE, so a case with a third value would silently
// use the wrong reference.
std::string Key(const RunCase& c) {
  return std::string(c.set) + (c.scope == LOCAL ? " LOCAL" : " GLOBAL") +
         (c.scaling == MCENTER ? " MCENTER" : " AUTOSCALE");
}

// Every table of a run (or restore) against the transcription.
void ExpectRunTables(IDoSIMCA* run, const std::string& key, ULONG Q) {
  // Wine mean-centred: proline (about 1000) leaves the other variables'
  // residuals near the float resolution of the class data, and the factor
  // count rule of wine GLOBAL class 1 stands on a difference of 4 in
  // 7.7e6: its count is set to the transcription's (a BestI request) and
  // the tables compared to 3e-2.
  const bool coarse = key.find("wine") == 0 && key.find("MCENTER") != std::string::npos;
  const double tol = coarse ? 3e-2 : 1e-4, cut = coarse ? 3e-2 : 1e-3;
  // The two iterators come from separate calls of Ref, which works because both calls refer to the
  // same stored vector. The counts become floats, the type of the BestI array.
  const std::vector<float> best(Ref(key, "bestI").begin(), Ref(key, "bestI").end());
  if (key == "wine GLOBAL MCENTER") {
    // Pins down the count the run itself chooses before it is overridden, so a change in the
    // selection rule is still noticed.
    EXPECT_EQ(Vec(&IDoSIMCA::GetBestIForAllClasses, run), (std::vector<float>{6, 7, 7}));
    // Any table would do here: the request travels with the call, and its three elements set all
    // three classes. It must come before the tables below are read, as they depend on the counts.
    ASSERT_EQ(Get(run, simcaClassDistanceCutoffs, 1, best).hr, S_OK) << DescribeErrors();
  }
  // Compares one table. cls 0 marks a whole-set table: its reference key has no class number and
  // the call gets ChildIdx 1. signRows is the length of one column in tables whose columns are
  // factors with a free sign, and 0 elsewhere. A failed ASSERT leaves only the lambda, so the
  // remaining tables are still compared.
  auto same = [&](SIMCAResult which, const char* table, int cls, double t, LONG signRows = 0) {
    const Table got = Get(run, which, cls == 0 ? 1 : cls);
    ASSERT_EQ(got.hr, S_OK) << key << " " << table << " " << DescribeErrors();
    ExpectClose(got.v, Ref(key, table, cls), t, key + " " + table + " " + std::to_string(cls), signRows);
  };
  const Table predicted = Get(run, simcaClassPredicted);
  ASSERT_EQ(predicted.hr, S_OK);
  const std::vector<double>& want = Ref(key, "classpredicted");
  // Must be fatal, since the loop below indexes both vectors by the reference's length.
  ASSERT_EQ(predicted.v.size(), want.size()) << key;
  size_t differ = 0;
  for (size_t i = 0; i < want.size(); ++i) differ += predicted.v[i] != want[i];
  // The coarse case lets two entries differ, because a sample close to a cut-off may change sides
  // when distances agree only to 3e-2.
  EXPECT_LE(differ, coarse ? 2u : 0u) << key << " class lists";
  const Table mis = Get(run, simcaMisclassifications);
  ASSERT_EQ(mis.cols, static_cast<LONG>(Q + 1));
  ASSERT_EQ(mis.rows, static_cast<LONG>(Q));
  // The counts follow from the class lists, so where two list entries may differ an exact
  // comparison of the counts would not hold.
  if (!coarse) {
    for (size_t i = 0; i < mis.v.size(); ++i) EXPECT_EQ(mis.v[i], Ref(key, "misclass")[i]) << key << " counts " << i;
  }
  // The class list has one row per training sample, which is also the column length of the global
  // scores compared next.
  const LONG n = predicted.rows;
  same(simcaGPCAAllScores, "gpcascores", 1, tol, n);
  same(simcaClassDistances, "distances", 0, tol);
  same(simcaClassDistanceCutoffs, "cutoffs", 0, cut);
  same(simcaInterclassResiduals, "interres", 0, tol);
  same(simcaInterclassDistances, "interdist", 0, tol);
  same(simcaDiscriminatingPower, "discpower", 0, tol);
  same(simcaTotalModelingPower, "totalmodpower", 0, tol);
  // Compared exactly, even in the coarse case. For wine GLOBAL MCENTER this also shows that the
  // earlier request was kept through all the reads in between.
  EXPECT_EQ(Vec(&IDoSIMCA::GetBestIForAllClasses, run), best);
  ExpectClose(Vec(&IDoSIMCA::GetTotalVarForAllClasses, run), Ref(key, "totalvar"), tol, key + " total variance");
  for (int q = 1; q <= static_cast<int>(Q); ++q) {
    // The outlier diagnostics have one row per sample of the class, which gives the column length
    // for the scores and for U.
    const LONG nc = Get(run, simcaPerClassOutlierDiagnostics, q).rows;
    same(simcaPerClassEigenvalues, "eigen", q, tol);
    same(simcaPerClassScores, "scores", q, tol, nc);
    same(simcaPerClassSVD_U, "svdu", q, tol, nc);
    same(simcaPerClassSVD_S, "svds", q, tol);
    same(simcaPerClassOutlierDiagnostics, "diag", q, tol);
    same(simcaPerClassOutlierDiagnosticCutoffs, "diagcut", q, cut);
    same(simcaPerClassXResiduals, "xres", q, tol);
    same(simcaPerClassXReconstructed, "xrec", q, tol);
    same(simcaPerClassModelingPower, "modpower", q, tol);
    same(simcaPerClassGPCAScores, "classgpca", q, tol, nc);
    same(simcaPerClassPreprocessedX, "preprocessed", q, tol);
    const Table L = Get(run, simcaPerClassLoadings, q);
    // Loadings have one row per variable, so their column length comes from the table itself and
    // not from the sample count.
    ExpectClose(L.v, Ref(key, "loadings", q), tol, key + " loadings", L.rows);
  }
}

class CoSIMCAReference : public CoSIMCATest, public ::testing::WithParamInterface<RunCase> {};

// Runs the object on warehouse nodes built from the training samples and compares every kind of
// output: the tables, then the ellipses, the scaling vectors and the stored X.
TEST_P(CoSIMCAReference, EveryTableEqualsTheTranscription) {
  const RunCase c = GetParam();
  const DataSet& d = Data(c.set);
  const std::string key = Key(c);
  const EXTERN_DATA_WAREHOUSE_ID node = Nodes(d.cal, d.calClasses, Options(c.scaling, d.factors, c.scope));
  auto run = NewObject();
  ASSERT_EQ(run->RunDW(static_cast<LONG>(node), 1, nullptr), S_OK) << DescribeErrors();
  ExpectRunTables(run.get(), key, 3);

  // The ellipses: 1200 points per class, their mean and covariance.
  const Table e = Get(run.get(), simcaGPCAAllScoreEllipses);
  ASSERT_EQ(e.hr, S_OK);
  ASSERT_EQ(e.cols, 3);
  ASSERT_EQ(e.rows, 3 * 1200);
  // Only mean and covariance of each class's points are compared, so the order in which the points
  // run round the ellipse does not matter.
  for (int q = 1; q <= 3; ++q) {
    std::vector<double> mean(3, 0.0), cov(9, 0.0);
    // Rows count from 1 and the classes follow each other in blocks: class 2 covers rows 1201 to
    // 2400.
    const LONG first = (q - 1) * 1200 + 1;
    for (LONG r = first; r < first + 1200; ++r)
      for (LONG j = 0; j < 3; ++j) mean[j] += e.At(j + 1, r) / 1200.0;
    // A second pass, as the mean has to be complete first. The sum is divided by 1200 and not by
    // 1199, which must agree with how the reference covariance was formed.
    for (LONG r = first; r < first + 1200; ++r)
      for (LONG i = 0; i < 3; ++i)
        for (LONG j = 0; j < 3; ++j) cov[i * 3 + j] += (e.At(i + 1, r) - mean[i]) * (e.At(j + 1, r) - mean[j]) / 1200.0;
    std::vector<float> m(mean.begin(), mean.end()), v(cov.begin(), cov.end());
    ExpectClose(m, Ref(key, "ellipsemean", q), 1e-4, key + " ellipse mean");
    ExpectClose(v, Ref(key, "ellipsecov", q), 1e-3, key + " ellipse covariance");
  }
  // GLOBAL: the whole X's vectors; LOCAL: none (S_OK, no array).
  SAFEARRAY* sa = nullptr;
  // Index 0 asks for the vectors of the whole X; 1 to 3 ask for those of a class.
  ASSERT_EQ(run->GetScalingVector(0, svOffset, &sa), S_OK);
  const std::vector<float> global = algtest::TakeFloats(sa);
  if (c.scope == GLOBAL)
    ExpectClose(global, Ref(key, "gpcaoffset"), 1e-5, key + " global offset");
  else
    EXPECT_TRUE(global.empty());
  for (int q = 1; q <= 3; ++q) {
    ASSERT_EQ(run->GetScalingVector(q, svFactor, &sa), S_OK);
    ExpectClose(algtest::TakeFloats(sa), Ref(key, "factor", q), 1e-5, key + " class factor");
  }
  // The alg-run X is the training X.
  const Table x = Get(run.get(), simcaAlgRunX);
  // Exact equality: the stored X must be the values handed in, neither scaled nor centred, even
  // though the run preprocessed them.
  EXPECT_EQ(x.v, Block(d.cal));
}

// All eight combinations of two sets, two scopes and two scalings; each needs its own block of
// lines in the reference.
INSTANTIATE_TEST_SUITE_P(Sets, CoSIMCAReference,
                         ::testing::Values(RunCase{"iris", LOCAL, MCENTER}, RunCase{"iris", LOCAL, AUTOSCALE},
                                           RunCase{"iris", GLOBAL, MCENTER}, RunCase{"iris", GLOBAL, AUTOSCALE},
                                           RunCase{"wine", LOCAL, MCENTER}, RunCase{"wine", LOCAL, AUTOSCALE},
                                           RunCase{"wine", GLOBAL, MCENTER}, RunCase{"wine", GLOBAL, AUTOSCALE}),
                         [](const auto& info) {
                           // Test names may not contain spaces, so the key "iris LOCAL MCENTER"
                           // becomes "iris_LOCAL_MCENTER".
                           std::string k = Key(info.param);
                           for (char& ch : k)
                             if (ch == ' ') ch = '_';
                           return k;
                         });

// The model node: a SIMCA model of kind 4 in a holder of type 52, its class
// models holding the run's values (whole), sizes, factor counts and arrays.
TEST_F(CoSIMCATest, RunWritesTheModelNode) {
  const DataSet& d = Data("iris");
  std::vector<float> classes(d.calClasses);
  for (float& c : classes) c += 0.5f;  // 1.5, 2.5, 3.5: kept whole
  const EXTERN_DATA_WAREHOUSE_ID node = Nodes(d.cal, classes, Options(AUTOSCALE, 3, LOCAL));
  auto run = NewObject();
  ASSERT_EQ(run->RunDW(static_cast<LONG>(node), 1, nullptr), S_OK) << DescribeErrors();
  EXTERN_DATA_WAREHOUSE_ID child = 0;
  // The run stores its model as a child of the options node it was started on, so the search
  // begins at that node.
  ASSERT_EQ(dw_->FindChild(edttMODEL, node, &child), S_OK);
  TagRef* data = nullptr;
  dw_->GetData(child, &data);
  ASSERT_NE(data, nullptr);
  // Fatal on purpose: the static_casts on the next line are not checked at run time and rely on
  // this type number.
  ASSERT_EQ(data->GetType(), static_cast<ULONG>(TAGREF_TYPE_HOLDER_SIMCA));
  auto* model = static_cast<ModelSIMCA*>(static_cast<ModelHolder*>(data)->GetModel());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->GetKind(), static_cast<ULONG>(IDSIMCA));
  ASSERT_EQ(model->GetClassCount(), 3u);
  const std::vector<float> best = Vec(&IDoSIMCA::GetBestIForAllClasses, run.get());
  // Classes count from 0 in the model but from 1 in the ChildIdx of the result tables, so class c
  // here is child c + 1 there.
  for (ULONG c = 0; c < 3; ++c) {
    EXPECT_EQ(model->GetClassValue(c), 1.5f + c);
    // The 100 training samples of iris do not divide evenly by three, so the first class holds 34
    // and the others 33.
    EXPECT_EQ(model->GetClassSize(c), c == 0 ? 34u : 33u) << c;
    EXPECT_EQ(model->GetClassOptimalFactors(c), static_cast<ULONG>(best[c]));
    EXPECT_EQ(model->GetClassMaxFactors(c), 3u);
    EXPECT_NE(model->GetClassArray(c, SIMCAClassModel::kChildExtra), nullptr) << "class GPCA scores";
  }
  EXPECT_FLOAT_EQ(model->GetProbThreshold(), 0.95f);
}

}  // namespace

namespace {

// Small data: 4 classes (1, 2, 3, 4) of 5 samples of 3 variables, each
// class around its own centre.
std::vector<std::vector<float>> SmallX(ULONG perClass = 5, ULONG classes = 4, ULONG p = 3) {
  // Rows come out class by class: 0 to 4 belong to class 1, 5 to 9 to class 2, and the tests index
  // on that order. A value is 10 times the class index plus a sine plus 0, 0.3 or 0.6. For example
  // the second sample of the second class has 10 - 0.53 + 0.6 = 10.07 in its first variable. The
  // added part stays between -1 and 1.6, so neighbouring classes never overlap.
  std::vector<std::vector<float>> rows;
  for (ULONG q = 0; q < classes; ++q)
    for (ULONG i = 0; i < perClass; ++i) {
      std::vector<float> r;
      for (ULONG j = 0; j < p; ++j)
        r.push_back(static_cast<float>(10.0 * q + std::sin(1.0 + i * 1.7 + j * 0.9 + q) + 0.3 * ((i * (j + 2)) % 3)));
      rows.push_back(r);
    }
  return rows;
}
// Matches the row order of SmallX, and must be called with the same two counts; the defaults give
// 20 labels, five each of 1 to 4.
std::vector<float> SmallClasses(ULONG perClass = 5, ULONG classes = 4) {
  std::vector<float> c;
  for (ULONG q = 1; q <= classes; ++q)
    for (ULONG i = 0; i < perClass; ++i) c.push_back(static_cast<float>(q));
  return c;
}

// The refusals of a run, each with its code.
TEST_F(CoSIMCATest, RunRefusals) {
  struct Case {
    const char* what;
    std::vector<std::vector<float>> x;
    std::vector<float> classes;
    ROptSIMCAstruct record;
    LONG column;
    // The error code expected among the reported errors; 0 means that the run must succeed.
    ULONG code;
  };
  std::vector<std::vector<float>> constantInClass2 = SmallX();
  // Rows 5 to 9 are class 2 and index 1 is variable 2. The variable still varies over the whole
  // set, so only scaling within the class meets a zero deviation.
  for (ULONG i = 5; i < 10; ++i) constantInClass2[i][1] = 4.0f;
  std::vector<float> oneSample = SmallClasses();
  // Row 19 is the last sample of class 4, which keeps four; the new class 9 has this one alone.
  oneSample[19] = 9.0f;  // class 9 holds one sample
  // Fewer samples per class than variables, so the sample count and not the variable count limits
  // the factors.
  std::vector<std::vector<float>> wide = SmallX(5, 2, 10);
  // Most cases come as neighbours on both sides of a limit. A constant variable is refused only
  // when it would be divided by its deviation, so MCENTER and NOSCALE accept it. Centring takes
  // one degree of freedom from 5 samples, leaving rank 4 at most: 4 factors pass and 5 are
  // refused. The class column counts from 1, so with a single column both 0 and 2 are out of
  // range.
  const std::vector<Case> cases = {
      {"class of one sample", SmallX(), oneSample, Options(MCENTER, 1, LOCAL), 1, 20427},
      {"variable constant in a class, AUTOSCALE LOCAL", constantInClass2, SmallClasses(), Options(AUTOSCALE, 1, LOCAL),
       1, 20429},
      {"variable constant in a class, MCENTER", constantInClass2, SmallClasses(), Options(MCENTER, 1, LOCAL), 1, 0},
      {"variable constant in a class, NOSCALE", constantInClass2, SmallClasses(), Options(NOSCALE, 1, LOCAL), 1, 0},
      {"5 samples, 10 variables, MCENTER, 4 factors", wide, SmallClasses(5, 2), Options(MCENTER, 4, LOCAL), 1, 0},
      {"5 samples, 10 variables, MCENTER, 5 factors", wide, SmallClasses(5, 2), Options(MCENTER, 5, LOCAL), 1, 20091},
      {"no factors", SmallX(), SmallClasses(), Options(MCENTER, 0, LOCAL), 1, 20091},
      {"scope 2", SmallX(), SmallClasses(), Options(MCENTER, 1, static_cast<ScopeChoice>(2)), 1, 20424},
      {"class column 2 of 1", SmallX(), SmallClasses(), Options(MCENTER, 1, LOCAL), 2, 20024},
      {"class column 0", SmallX(), SmallClasses(), Options(MCENTER, 1, LOCAL), 0, 20024},
  };
  for (const Case& c : cases) {
    // Each case gets its own node and object, so a refused run cannot influence the next one.
    const EXTERN_DATA_WAREHOUSE_ID node = Nodes(c.x, c.classes, c.record);
    auto run = NewObject();
    // Without this, Seen could find the code in an error left by the case before.
    testsupport::ClearErrors();
    const HRESULT hr = run->RunDW(static_cast<LONG>(node), c.column, nullptr);
    if (c.code == 0) {
      EXPECT_EQ(hr, S_OK) << c.what << ": " << DescribeErrors();
    } else {
      EXPECT_EQ(hr, E_FAIL) << c.what;
      EXPECT_TRUE(Seen(c.code)) << c.what << ": " << DescribeErrors();
    }
  }
  // A scope of 2 is refused as a run's option; the invariant variable of
  // class 2 names variable 2 and the class value.
  const EXTERN_DATA_WAREHOUSE_ID node = Nodes(constantInClass2, SmallClasses(), Options(AUTOSCALE, 1, LOCAL));
  auto run = NewObject();
  testsupport::ClearErrors();
  EXPECT_EQ(run->RunDW(static_cast<LONG>(node), 1, nullptr), E_FAIL);
  EXPECT_TRUE(Seen(20429, "2")) << DescribeErrors();
}

// Factor counts asked through the BestI array: one element for class
// ChildIdx, Q elements for all; whole counts within 0..maximum only.
TEST_F(CoSIMCATest, FactorCountRequests) {
  const EXTERN_DATA_WAREHOUSE_ID node = Nodes(SmallX(), SmallClasses(), Options(MCENTER, 2, LOCAL));
  auto run = NewObject();
  ASSERT_EQ(run->RunDW(static_cast<LONG>(node), 1, nullptr), S_OK) << DescribeErrors();
  // Four elements for four classes set every class at once; ChildIdx does not select anything
  // here.
  ASSERT_EQ(Get(run.get(), simcaClassDistances, 1, {1, 1, 1, 1}).hr, S_OK);
  // One element changes class 3 alone, which turns the counts from 1, 1, 1, 1 into 1, 1, 2, 1.
  ASSERT_EQ(Get(run.get(), simcaClassDistances, 3, {2}).hr, S_OK) << DescribeErrors();
  EXPECT_EQ(Vec(&IDoSIMCA::GetBestIForAllClasses, run.get()), (std::vector<float>{1, 1, 2, 1}));
  struct Refusal {
    LONG child;
    std::vector<float> best;
    ULONG code;
  };
  // In order: three elements for four classes; child 0 and child 5, outside 1 to 4; 3 factors
  // where the run allowed 2; a fraction; a negative count; and a count far above the maximum. The
  // two last lists begin with valid elements, so they also show whether a list is checked as a
  // whole before being applied.
  for (const Refusal& r : std::vector<Refusal>{{3, {1, 2, 1}, 20000},
                                               {0, {2}, 20024},
                                               {5, {2}, 20024},
                                               {3, {3}, 20024},
                                               {3, {1.5f}, 20024},
                                               {1, {1, 1, -1, 1}, 20024},
                                               {1, {1, 1, 300, 1}, 20024}}) {
    testsupport::ClearErrors();
    EXPECT_EQ(Get(run.get(), simcaClassDistances, r.child, r.best).hr, E_FAIL) << r.child << " " << r.best.size();
    // 20000 is a general code that also appears with other messages, so its text is checked as
    // well; for 20024 the number is enough.
    EXPECT_TRUE(Seen(r.code, r.code == 20000 ? "The BestI vector size does not match the number of classes." : nullptr))
        << DescribeErrors();
  }
  // A refused request must not be half applied: the counts are still those of the last accepted
  // one.
  EXPECT_EQ(Vec(&IDoSIMCA::GetBestIForAllClasses, run.get()), (std::vector<float>{1, 1, 2, 1})) << "unchanged";
  // ChildIdx 0 reads class 1, 99 class 4.
  EXPECT_EQ(Get(run.get(), simcaPerClassScores, 0).v, Get(run.get(), simcaPerClassScores, 1).v);
  EXPECT_EQ(Get(run.get(), simcaPerClassScores, 99).v, Get(run.get(), simcaPerClassScores, 4).v);
  // Shows that classes 1 and 4 have different scores, without which the two equalities above would
  // not tell which class was read.
  EXPECT_NE(Get(run.get(), simcaPerClassScores, 99).v, Get(run.get(), simcaPerClassScores, 1).v);
  testsupport::ClearErrors();
  // 23 is not a result the object knows; it must be refused, not answered with an empty table.
  EXPECT_EQ(Get(run.get(), static_cast<SIMCAResult>(23)).hr, E_FAIL);
  EXPECT_TRUE(Seen(20060));
  SAFEARRAY* sa = nullptr;
  EXPECT_EQ(run->GetScalingVector(1, static_cast<ScalingVector>(2), &sa), E_FAIL);
}

// One class: the class list has one column holding the class value of the
// fitting samples; there is no discriminating power; the counts are 2 by 1.
// A class of 2 samples has no ellipse and a class of 3 a finite one.
TEST_F(CoSIMCATest, SingleClassAndSmallClasses) {
  {
    const EXTERN_DATA_WAREHOUSE_ID node = Nodes(SmallX(6, 1), std::vector<float>(6, 7.0f), Options(MCENTER, 1, LOCAL));
    auto run = NewObject();
    ASSERT_EQ(run->RunDW(static_cast<LONG>(node), 1, nullptr), S_OK) << DescribeErrors();
    const Table lists = Get(run.get(), simcaClassPredicted);
    ASSERT_EQ(lists.cols, 1);
    // A sample that fits the class is listed with the class value 7, one that does not with 0, so
    // both are valid here.
    for (float v : lists.v) EXPECT_TRUE(v == 7.0f || v == 0.0f) << v;
    const Table dp = Get(run.get(), simcaDiscriminatingPower);
    // A table that has no meaning for one class is not an error: the call succeeds and brings no
    // values.
    EXPECT_EQ(dp.hr, S_OK);
    EXPECT_TRUE(dp.v.empty());
    const Table mis = Get(run.get(), simcaMisclassifications);
    EXPECT_EQ(mis.cols, 2);
    EXPECT_EQ(mis.rows, 1);
  }
  std::vector<std::vector<float>> x = SmallX(5, 3, 3);
  std::vector<float> classes = SmallClasses(5, 3);
  // The tail is cut first so that the later indices still hold. Of 15 rows, 12 to 14 go and class
  // 3 keeps rows 10 and 11; then rows 8 and 9 go and class 2 keeps 5 to 7. In the opposite order
  // class 3 would be left with 4 samples.
  x.erase(x.begin() + 12, x.end());  // class 3 keeps 2 samples
  classes.erase(classes.begin() + 12, classes.end());
  x.erase(x.begin() + 8, x.begin() + 10);  // class 2 keeps 3
  // The labels are cut at the same positions as the rows, otherwise samples would move to another
  // class.
  classes.erase(classes.begin() + 8, classes.begin() + 10);
  const EXTERN_DATA_WAREHOUSE_ID node = Nodes(x, classes, Options(MCENTER, 1, LOCAL));
  auto run = NewObject();
  ASSERT_EQ(run->RunDW(static_cast<LONG>(node), 1, nullptr), S_OK) << DescribeErrors();
  const Table e = Get(run.get(), simcaGPCAAllScoreEllipses);
  ASSERT_EQ(e.hr, S_OK) << DescribeErrors();
  EXPECT_EQ(e.rows, 2 * 1200) << "classes 1 and 2; class 3 has 2 samples";
  // Fatal, so a bad ellipse gives one message and not up to 2400.
  for (float v : e.v) ASSERT_TRUE(std::isfinite(v));
}

// Before a run: 20065 for the tables, the text of the run vectors.
TEST_F(CoSIMCATest, NothingBeforeARun) {
  auto run = NewObject();
  EXPECT_EQ(Get(run.get(), simcaClassDistances).hr, E_FAIL);
  EXPECT_TRUE(Seen(20065));
  SAFEARRAY* sa = nullptr;
  // Removes the 20065 of the first call, so that the check below sees only what the vector getter
  // reports.
  testsupport::ClearErrors();
  EXPECT_EQ(run->GetBestIForAllClasses(&sa), E_FAIL);
  EXPECT_TRUE(Seen(20000, "No results available; run the alg first")) << DescribeErrors();
  // These entry points answer E_NOTIMPL whatever the state of the object; the tests start their
  // runs through RunDW.
  EXPECT_EQ(run->Initialize(nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(run->CancelRun(), E_NOTIMPL);
  EXPECT_EQ(run->Run(nullptr, 0, 0, nullptr, nullptr), E_NOTIMPL);
}

// A restore from a run's arrays gives the run's tables; arrays that do not
// fit, a class column naming none and an options node without a subset are
// refused.
TEST_F(CoSIMCATest, RestoreGivesTheRunsTables) {
  const DataSet& d = Data("wine");
  const EXTERN_DATA_WAREHOUSE_ID node = Nodes(d.cal, d.calClasses, Options(AUTOSCALE, d.factors, LOCAL));
  auto run = NewObject();
  ASSERT_EQ(run->RunDW(static_cast<LONG>(node), 1, nullptr), S_OK) << DescribeErrors();
  // Sets class 2 to 5 factors before the arrays and counts are read, so the restore is tested with
  // a requested count as well as with the chosen ones.
  ASSERT_EQ(Get(run.get(), simcaClassDistances, 2, {5}).hr, S_OK);
  SAFEARRAY *off = nullptr, *fac = nullptr, *load = nullptr;
  LONG cols = 0, rows = 0;
  ASSERT_EQ(run->GetGPCAStuff(&off, &fac, &cols, &rows, &load), S_OK);
  algtest::FloatArg gOff(algtest::TakeFloats(off)), gFac(algtest::TakeFloats(fac)), gLoad(algtest::TakeFloats(load));
  // The counts and total variances are not part of the arrays; they have to be handed to
  // RestoreAlgPerClass as plain numbers.
  const std::vector<float> best = Vec(&IDoSIMCA::GetBestIForAllClasses, run.get());
  const std::vector<float> total = Vec(&IDoSIMCA::GetTotalVarForAllClasses, run.get());

  // A second object that has never run, so any table it gives can only come from the restored
  // arrays.
  auto restored = NewObject();
  IDoSIMCARestore* r = restored.get();
  // Refusals first.
  testsupport::ClearErrors();
  EXPECT_EQ(r->RestoreAlg(0, 1, &gOff, &gFac, &gLoad), E_FAIL);
  EXPECT_TRUE(Seen(20801));
  testsupport::ClearErrors();
  // The node has a single class column, so column 3 names none.
  EXPECT_EQ(r->RestoreAlg(static_cast<LONG>(node), 3, &gOff, &gFac, &gLoad), E_FAIL);
  EXPECT_TRUE(Seen(20024));
  // Wine has 13 variables, so three factors need 39 loadings; these are 36.
  algtest::FloatArg shortLoad(std::vector<float>(3 * 12, 0.1f));
  EXPECT_EQ(r->RestoreAlg(static_cast<LONG>(node), 1, &gOff, &gFac, &shortLoad), E_FAIL);
  SAFEARRAY* none = nullptr;
  // The class arrays can be given only after RestoreAlg has accepted the node and the global
  // arrays.
  EXPECT_EQ(r->RestoreAlgPerClass(1, &none, &none, &none, &none, &none, 8, 40, 1, 1.0f), E_FAIL) << "no RestoreAlg";

  // The same object accepts valid arguments after the refusals, so a failed call does not spoil
  // it.
  ASSERT_EQ(r->RestoreAlg(static_cast<LONG>(node), 1, &gOff, &gFac, &gLoad), S_OK) << DescribeErrors();
  for (LONG q = 1; q <= 3; ++q) {
    // U, S and the loadings are read back as ordinary result tables of the run; together with the
    // offset and factor vectors they are what a class is rebuilt from.
    algtest::FloatArg U(Get(run.get(), simcaPerClassSVD_U, q).v), S(Get(run.get(), simcaPerClassSVD_S, q).v),
        V(Get(run.get(), simcaPerClassLoadings, q).v);
    SAFEARRAY *o = nullptr, *f = nullptr;
    ASSERT_EQ(run->GetScalingVector(q, svOffset, &o), S_OK);
    ASSERT_EQ(run->GetScalingVector(q, svFactor, &f), S_OK);
    algtest::FloatArg O(algtest::TakeFloats(o)), F(algtest::TakeFloats(f));
    // The number of samples in the class, which the restore checks against the class column of the
    // node.
    const LONG n = Get(run.get(), simcaPerClassOutlierDiagnostics, q).rows;
    const LONG k = static_cast<LONG>(best[q - 1]);
    testsupport::ClearErrors();
    // Each of the three calls has one wrong number: one sample too many, a maximum of 7 where the
    // run had 8, and 9 factors in use where 8 is the maximum.
    EXPECT_EQ(r->RestoreAlgPerClass(q, &U, &S, &V, &O, &F, 8, n + 1, k, total[q - 1]), E_FAIL) << "class size";
    EXPECT_EQ(r->RestoreAlgPerClass(q, &U, &S, &V, &O, &F, 7, n, k, total[q - 1]), E_FAIL) << "max factors";
    EXPECT_EQ(r->RestoreAlgPerClass(q, &U, &S, &V, &O, &F, 8, n, 9, total[q - 1]), E_FAIL) << "best";
    EXPECT_TRUE(Seen(20024));
    // Follows directly on the refused calls for the same class, so those must not leave it partly
    // filled.
    ASSERT_EQ(r->RestoreAlgPerClass(q, &U, &S, &V, &O, &F, 8, n, k, total[q - 1]), S_OK) << DescribeErrors();
  }
  // Exact equality, with no tolerance or sign matching: the restored object starts from the same
  // floats, so its computed tables must be identical.
  for (SIMCAResult which : {simcaClassPredicted, simcaClassDistances, simcaClassDistanceCutoffs,
                            simcaMisclassifications, simcaInterclassDistances, simcaGPCAAllScores,
                            simcaGPCAAllScoreEllipses})
    EXPECT_EQ(Get(restored.get(), which).v, Get(run.get(), which).v) << which;
  // The per-class tables are compared only after all three classes are restored. Residuals and
  // diagnostics also depend on the factor count, so they would differ for class 2 if its 5 factors
  // were lost.
  for (LONG q = 1; q <= 3; ++q)
    for (SIMCAResult which : {simcaPerClassXResiduals, simcaPerClassOutlierDiagnostics, simcaPerClassModelingPower,
                              simcaPerClassPreprocessedX})
      EXPECT_EQ(Get(restored.get(), which, q).v, Get(run.get(), which, q).v) << which << " class " << q;
  EXPECT_EQ(Vec(&IDoSIMCA::GetBestIForAllClasses, restored.get()), best);
}

}  // namespace
