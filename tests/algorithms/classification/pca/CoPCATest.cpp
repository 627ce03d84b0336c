// The PCA run object (CCoPCA) as a host meets it, on a real CoForest of the
// built Storvik server: RunEZ on warehouse nodes and the array-based Run
// give every PCAResult table in its shape and the factors of the reference
// (fixtures/pca_reference.txt), a MODEL node "PCA <time stamp>" in a
// type-51 holder that the linked model follows and saves, the current
// factor count after NumFactors requests, restores, a cancel from a second
// thread, and the edge cases of the object.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/classification/pca/CCoPCA.h"
#include "algorithms/framework/services/CCoAlgLinkedModel.h"
#include "algorithms/framework/services/CCoModel.h"
#include "foundation/TagRefTypes.h"
#include "interfaces/IDoPCA.h"
#include "interfaces/IModel.h"
#include "models/AlgOptions.h"
#include "models/ModelHolder.h"
#include "models/ModelPCA.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/algorithms/classification/pca/PcaReference.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using algtest::FloatArg;
using numerics::Held;
using testsupport::DescribeErrors;
using testsupport::FindError;
using PCAObject = platwin::ComObject<CCoPCA>;

// Samples are rows and variables are columns. Counts are passed as columns first, then rows, so
// the array run gets (kM, kN). WineNodes also uses kN as the stride between columns, so both
// numbers must match the wine fixture.
constexpr LONG kN = 178, kM = 13;

// The record starts zeroed, so fields not set here stay 0. The defaults mean autoscaling, no
// validation, no rotation and Q limits on. The Q limit flag counts only together with the magic
// number, as EdgeCasesOfTheObject shows by clearing it.
ROptPCAstruct Options(LONG factors, ValidationChoice validation = NOVAL, LONG leaveOut = 0,
                      RotationChoice rotation = NOROT, LONG rotated = 0, bool qLimits = true) {
  ROptPCAstruct r{};
  r.eScalingChoice = AUTOSCALE;
  r.lNumFactorsToExtract = factors;
  r.fModelingProb = 0.95f;
  r.eValidationChoice = validation;
  r.lLeaveOutNum = leaveOut;
  r.eRotationChoice = rotation;
  r.lNumFactorsToRotate = rotated;
  r.constStructMagicNumber = static_cast<LONG>(kROptPCAMagic);
  r.constStructVersion = 1;
  r.lDoQThreshComputations = qLimits ? 1 : 0;
  return r;
}

// The wine measurements, column after column.
std::vector<float> WineBlock() {
  Held<Matrix> X(pcaref::LoadSet("wine"));
  std::vector<float> v;
  // Matrix::Get takes the column first, and both indexes start at 1. Running the rows in the inner
  // loop gives the column-major order that Run and WineNodes read.
  for (ULONG j = 1; j <= X->GetCols(); ++j)
    for (ULONG i = 1; i <= X->GetRows(); ++i) v.push_back(X->Get(j, i));
  return v;
}

// One result table as read from the object, values column after column. The starting values E_FAIL
// and -1 keep an out-parameter that was not written apart from a valid empty table, which has 0
// columns.
struct Table {
  HRESULT hr = E_FAIL;
  LONG cols = -1, rows = -1;
  std::vector<float> v;
  // The values of column c, counted from 1. With 178 rows, column 2 is the range from index 178 up
  // to, not including, 356. A column outside the table, or a failed read that left cols at -1,
  // gives an empty vector.
  std::vector<float> Column(LONG c) const {
    if (c < 1 || c > cols) return {};
    return std::vector<float>(v.begin() + static_cast<size_t>(c - 1) * rows, v.begin() + static_cast<size_t>(c) * rows);
  }
};

// The table is a plain LONG so that tests can ask for values outside the enum. A count of 0 asks
// for the current one. A count within 1..K can change the object's current count, so the order of
// reads in a test matters.
Table Get(IDoPCA* pca, LONG which, LONG factors = 0) {
  Table t;
  SAFEARRAY* sa = nullptr;
  t.hr = pca->GetResultMatrix(static_cast<PCAResult>(which), factors, &t.cols, &t.rows, &sa);
  t.v = algtest::TakeFloats(sa);
  return t;
}

// Uses EXPECT because gtest's ASSERT macros work only in functions returning void. After a failure
// the caller goes on with whatever was written, or -1.
LONG BestI(IDoPCA* pca) {
  LONG best = -1;
  EXPECT_EQ(pca->GetBestI(&best), S_OK) << DescribeErrors();
  return best;
}

// Keeps the datasets and run objects that the helpers create, so that a test can use plain
// pointers and node ids and leave the cleanup to TearDown.
class CoPCATest : public cobasetest::GlobalWarehouseTest {
 protected:
  void SetUp() override {
    GlobalWarehouseTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be checked
    // for here.
    if (HasFatalFailure()) return;
    // Clears the thread's COM error object, so that error text found later comes from the test
    // itself.
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override {
    // The run objects go first, while the nodes they ran on are still in the warehouse.
    runs_.clear();
    for (EXTERN_DATA_WAREHOUSE_ID d : datasets_) dw_->Remove(d);
    ErrorScopeTest::TearDown();
  }

  // The options node of a DATASET of `cols` by `rows` values f(c, r).
  template <class F>
  EXTERN_DATA_WAREHOUSE_ID Nodes(const ROptPCAstruct& record, ULONG cols, ULONG rows, F&& f) {
    EXTERN_DATA_WAREHOUSE_ID dataset = 0;
    NVectorFloat* x = cobasetest::MakeFloats(cols, rows, f);
    const EXTERN_DATA_WAREHOUSE_ID node =
        cobasetest::RunOptionsNode(dw_, x, nullptr, new PCAOptions(&record), &dataset);
    // The caller gets the options node, but it is the dataset id that TearDown needs for the
    // removal.
    datasets_.push_back(dataset);
    return node;
  }
  EXTERN_DATA_WAREHOUSE_ID WineNodes(const ROptPCAstruct& record) {
    // Loaded on first use and then shared by the tests in the process. Being static, it can be
    // used by the lambda below without a capture.
    static const std::vector<float> wine = WineBlock();
    // Turns the 1-based column and row into the column-major index: c = 2, r = 1 gives 1 * 178 + 0
    // = 178, the first value of the second column.
    return Nodes(record, kM, kN, [](ULONG c, ULONG r) { return wine[(c - 1) * kN + r - 1]; });
  }
  // A run of the wine data by RunEZ; its options node in *node.
  PCAObject* RunEZ(const ROptPCAstruct& record, EXTERN_DATA_WAREHOUSE_ID* node = nullptr) {
    const EXTERN_DATA_WAREHOUSE_ID n = WineNodes(record);
    if (node != nullptr) *node = n;
    // The object is stored before it runs, so TearDown releases it even if the run fails. The
    // returned pointer is to the COM object, not to the vector element, so it stays valid when a
    // second run makes the vector grow. The caller must not release it.
    runs_.emplace_back(PCAObject::New());
    // RunEZ takes a pointer to a record it may write to, so it gets a copy.
    ROptPCAstruct r = record;
    EXPECT_EQ(static_cast<IDoPCAEZ*>(runs_.back().get())->RunEZ(static_cast<LONG>(n), &r), S_OK) << DescribeErrors();
    return runs_.back().get();
  }

  std::vector<EXTERN_DATA_WAREHOUSE_ID> datasets_;
  std::vector<testsupport::Released<PCAObject>> runs_;
};

struct Shape {
  LONG which, cols, rows;  // cols -1: no table
};
// The factor count that the shapes below assume; the run they are checked against must extract as
// many.
constexpr LONG kK = 10;
// One row per PCAResult value, in columns by rows. The rotated tables keep all kK factors although
// the test rotates just 4 of them. A new table at the end of the enum needs a row here, or the
// size check in the test fails.
const Shape kShapes[] = {
    {pcaEigenvalues, 3, kK},
    {pcaESS, 2, kK},
    {pcaScores, kK, kN},
    {pcaLoadings, kK, kM},
    {pcaOutlierDiagnostics, 5, kN},
    {pcaXResiduals, kM, kN},
    {pcaXReconstructed, kM, kN},
    {pcaModelingPower, 1, kM},
    {pcaRotatedEigenvalues, 3, kK},
    {pcaRotatedScores, kK, kN},
    {pcaRotatedLoadings, kK, kM},
    {pcaOutlierDiagnosticCutoffs, 1, 5},
    {pcaScoreLimits, kK, 2},
    {pcaAlgRunX, kM, kN},
    {pcaScoresContribution, kM, kN},
    {pcaPreprocessedX, kM, kN},
    {pcaQ_akaSPE, 1, kN},
    {pcaMahalanobisDistance, 1, kN},
    {pcaErrorContribution, kM, kN},
    {pcaThetaForQcutoff, kK, 3},
    {pcaCumulativeScoreContribution, kM, kN},
};

TEST_F(CoPCATest, RunEZGivesEveryTableInItsShapeAndTheReferenceFactors) {
  // Rotation has to be on here: without it the rotated tables come back with 0 columns. The
  // validation steps and the 4 rotated factors do not change the widths listed in kShapes.
  PCAObject* pca = RunEZ(Options(kK, STEP, 6, NORMAL_ROT, 4));
  EXPECT_EQ(pca->GetRunState(), CoBaseRun::kStateResults);
  // Compares the number of rows with the last enumerator plus one, which takes the enum to run
  // from 0 without gaps.
  ASSERT_EQ(std::size(kShapes), static_cast<size_t>(pcaCumulativeScoreContribution + 1));
  for (const Shape& s : kShapes) {
    const Table t = Get(pca, s.which);
    EXPECT_EQ(t.hr, S_OK) << "table " << s.which << ": " << DescribeErrors();
    EXPECT_EQ(t.cols, s.cols) << "table " << s.which;
    EXPECT_EQ(t.rows, s.rows) << "table " << s.which;
    EXPECT_EQ(t.v.size(), static_cast<size_t>(t.cols) * t.rows) << "table " << s.which;
  }
  // The factors are those of the whole wine set (the first 10 of 13).
  const Table eig = Get(pca, pcaEigenvalues);
  const auto& expected = pcaref::Values("wine eigenvalues");
  // The eigenvalues are the first of the table's three columns, so they are its first kK values.
  // The tolerance is relative, a thousandth of each reference value.
  for (LONG a = 1; a <= kK; ++a) EXPECT_NEAR(eig.v[a - 1], expected[a - 1], 1e-3 * expected[a - 1]) << a;
  const Table loadings = Get(pca, pcaLoadings);
  const auto& first = pcaref::Values("wine loading 1");
  // The first kM values are the loadings of factor 1. They are compared with their sign, so a run
  // that turned the factor round would fail here.
  for (LONG j = 0; j < kM; ++j) EXPECT_NEAR(loadings.v[j], first[j], 1e-4);
  // The centre and scale vectors.
  SAFEARRAY* sa = nullptr;
  ASSERT_EQ(pca->GetScalingVector(svFactor, &sa), S_OK);
  EXPECT_EQ(algtest::TakeFloats(sa).size(), static_cast<size_t>(kM));
  // Without an Align method no anchors.
  ASSERT_EQ(pca->GetAlignToAnchors(&sa), S_OK);
  EXPECT_EQ(sa, nullptr);
}

TEST_F(CoPCATest, RunEZStoresAPCAModelUnderTheOptionsNode) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  PCAObject* pca = RunEZ(Options(6), &node);
  const auto models = cobasetest::ModelChildren(dw_, node);
  ASSERT_EQ(models.size(), 1u);
  TagRef* data = nullptr;
  dw_->GetData(models[0], &data);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->GetType(), static_cast<ULONG>(TAGREF_TYPE_HOLDER_PCA));
  // Pins the number itself, so renumbering the enumerator fails the test even though the line
  // above would still pass.
  EXPECT_EQ(TAGREF_TYPE_HOLDER_PCA, 51);
  auto* holder = static_cast<ModelHolder*>(data);
  // This compares addresses. The object has several interfaces, each with its own IUnknown base,
  // so the cast has to go by way of IDoPCAEZ to reach the pointer the holder keeps.
  EXPECT_EQ(holder->GetInterface(), static_cast<IUnknown*>(static_cast<IDoPCAEZ*>(pca)));
  ASSERT_NE(holder->GetModel(), nullptr);
  ASSERT_EQ(holder->GetModel()->GetType(), static_cast<ULONG>(TAGREF_TYPE_MODEL_PCA));
  auto* model = static_cast<ModelPCA*>(holder->GetModel());
  const std::string name = model->GetName();
  // rfind from position 0 matches at the very start or not at all, so this tests the prefix. The
  // time stamp after it differs from run to run.
  EXPECT_EQ(name.rfind("PCA ", 0), 0u) << name;
  // No read with a factor count has happened yet, so both sides are the count chosen by the run.
  EXPECT_EQ(model->GetOptimalFactors(), static_cast<ULONG>(BestI(pca)));
  EXPECT_TRUE(model->HasQThresholds());
  EXPECT_NE(model->GetArray(ModelPCA::kChildResidualSD), nullptr);
}

// A NumFactors request sets the count for later reads; the scores
// contribution and the X tables leave it alone.
TEST_F(CoPCATest, NumFactorsRequestsSetTheCurrentCount) {
  PCAObject* pca = RunEZ(Options(8));
  const LONG chosen = BestI(pca);
  const Table q = Get(pca, pcaQ_akaSPE);
  // The request makes 3 the current count but does not trim the table: the scores still have all 8
  // columns.
  EXPECT_EQ(Get(pca, pcaScores, 3).cols, 8);
  EXPECT_EQ(BestI(pca), 3);
  // Read without a count first. The read with an explicit 3 below would set the count itself and
  // hide a request that had not been kept.
  const Table q3 = Get(pca, pcaQ_akaSPE);
  EXPECT_EQ(q3.v, Get(pca, pcaQ_akaSPE, 3).v);
  // If the run had chosen 3 by itself, both tables would rightly be equal.
  if (chosen != 3) {
    EXPECT_NE(q3.v, q.v);
  }
  EXPECT_EQ(Get(pca, pcaScoresContribution, 2).hr, S_OK);
  EXPECT_EQ(Get(pca, pcaAlgRunX, 5).hr, S_OK);
  EXPECT_EQ(Get(pca, pcaPreprocessedX, 6).hr, S_OK);
  EXPECT_EQ(BestI(pca), 3);
  // Outside 1..K the count stays.
  EXPECT_EQ(Get(pca, pcaQ_akaSPE, 9).hr, S_OK);
  EXPECT_EQ(BestI(pca), 3);
  // Factor 0 of the scores contribution is the current count's; above K it
  // is refused.
  EXPECT_EQ(Get(pca, pcaScoresContribution, 0).v, Get(pca, pcaScoresContribution, 3).v);
  EXPECT_EQ(Get(pca, pcaScoresContribution, 9).hr, E_FAIL);
  EXPECT_EQ(FindError(ALGERR_VALUE_RANGE).param, "NumFactors");
  EXPECT_FALSE(testsupport::ErrorInfoText().empty());
}

TEST_F(CoPCATest, EdgeCasesOfTheObject) {
  PCAObject* pca = RunEZ(Options(5, NOVAL, 0, NOROT, 0, false));
  // The last table is number 20, so 21 is the first value past the enum.
  EXPECT_EQ(Get(pca, 21).hr, E_FAIL);
  EXPECT_EQ(FindError(ALGERR_BAD_ENUM_VALUE).source, "CCoPCA GetResultMatrix");
  SAFEARRAY* sa = nullptr;
  EXPECT_EQ(pca->GetScalingVector(static_cast<ScalingVector>(2), &sa), E_FAIL);
  EXPECT_EQ(FindError(ALGERR_BAD_ENUM_VALUE).source, "CCoPCA GetScalingVector");
  float total = 0.0f;
  EXPECT_EQ(pca->GetTotalVar(&total), E_NOTIMPL);
  ROptPCAstruct record = Options(5);
  EXPECT_EQ(pca->RunDW(1, &record), E_NOTIMPL);
  // No Q limits asked: no thetas, a Q limit of 0, no rotation tables.
  const Table thetas = Get(pca, pcaThetaForQcutoff);
  EXPECT_EQ(thetas.hr, S_OK);
  // A table that was not computed is a success with 0 columns, unlike the refusal of an unknown
  // table above.
  EXPECT_EQ(thetas.cols, 0);
  // The Q limit is the last of the five cutoffs. at() throws if the table is shorter, instead of
  // reading past its end.
  EXPECT_EQ(Get(pca, pcaOutlierDiagnosticCutoffs).v.at(4), 0.0f);
  EXPECT_EQ(Get(pca, pcaRotatedLoadings).cols, 0);
  // A record without the magic number asks for no Q limits either.
  ROptPCAstruct old = Options(5);
  // The Q limit flag in this record is still 1; without the magic number it is not heeded.
  old.constStructMagicNumber = 0;
  PCAObject* second = RunEZ(old);
  EXPECT_EQ(Get(second, pcaThetaForQcutoff).cols, 0);
  // Null out-pointers.
  EXPECT_EQ(pca->GetBestI(nullptr), E_POINTER);
}

TEST_F(CoPCATest, RefusedSettingsFailTheRun) {
  struct Case {
    ROptPCAstruct record;
    ULONG code;
  };
  // Each record has one setting that is refused: cross validation leaving out 0, CLASSVAR,
  // validation choice 4, 14 factors from 13 variables, and rotation of a single factor.
  const Case cases[] = {
      {Options(5, CROSS, 0), ALGERR_LEAVEOUT_RANGE},
      {Options(5, CLASSVAR, 1), ALGERR_INVALID_OPTION},
      {Options(5, static_cast<ValidationChoice>(4), 1), ALGERR_INVALID_OPTION},
      {Options(14), ALGERR_FACTOR_RANGE},
      {Options(5, NOVAL, 0, RAW, 1), ALGERR_ROTATED_FACTORS},
  };
  for (const Case& c : cases) {
    const EXTERN_DATA_WAREHOUSE_ID node = WineNodes(c.record);
    // These objects are made here because the fixture's RunEZ expects success.
    testsupport::Released<PCAObject> pca(PCAObject::New());
    ROptPCAstruct r = c.record;
    EXPECT_EQ(pca->RunEZ(static_cast<LONG>(node), &r), E_FAIL) << c.code;
    EXPECT_EQ(FindError(c.code).code, c.code) << DescribeErrors();
    EXPECT_FALSE(testsupport::ErrorInfoText().empty());
    EXPECT_EQ(pca->GetRunState(), CoBaseRun::kStateFailed);
  }
}

TEST_F(CoPCATest, ArrayRunGivesTheRunEZTablesAndLeavesNoNode) {
  const ROptPCAstruct record = Options(6, CROSS, 1);
  PCAObject* viaEZ = RunEZ(record);
  // Counted after the RunEZ run, whose own dataset stays in the warehouse until TearDown. An equal
  // count later shows that the array run left nothing behind.
  const size_t roots = cobasetest::Roots(dw_).size();
  testsupport::Released<PCAObject> pca(PCAObject::New());
  FloatArg x(WineBlock());
  ROptPCAstruct r = record;
  ASSERT_EQ(pca->Initialize(nullptr, nullptr), S_OK) << DescribeErrors();
  ASSERT_EQ(pca->Run(&x, kM, kN, &r, nullptr), S_OK) << DescribeErrors();
  EXPECT_EQ(cobasetest::Roots(dw_).size(), roots);
  EXPECT_EQ(BestI(pca.get()), BestI(viaEZ));
  for (LONG which : {pcaEigenvalues, pcaESS, pcaScores, pcaOutlierDiagnostics, pcaThetaForQcutoff}) {
    const Table a = Get(pca.get(), which), b = Get(viaEZ, which);
    EXPECT_EQ(a.cols, b.cols) << which;
    // Exact equality of floats, with no tolerance: both roads must reach the same results bit for
    // bit, not merely close ones.
    EXPECT_EQ(a.v, b.v) << which;
  }
  // Bad X data.
  testsupport::Released<PCAObject> bad(PCAObject::New());
  ASSERT_EQ(bad->Initialize(nullptr, nullptr), S_OK);
  EXPECT_EQ(bad->Run(nullptr, kM, kN, &r, nullptr), E_FAIL);
  EXPECT_EQ(testsupport::ErrorInfoText().find("Bad X data!") != std::string::npos, true);
  // The refused run must leave no root node either.
  EXPECT_EQ(cobasetest::Roots(dw_).size(), roots);
}

// A table whose eigenvalues come in a near-equal pair and the gasoline
// spectra, run by the array road: the eigenvalue, loading and score tables,
// and Q and the Mahalanobis distance (T2) read at every factor count, equal
// numpy's SVD (fixtures/pca_pairs_reference.txt).
TEST_F(CoPCATest, ArrayRunOfNearEqualPairsGivesTheExactTablesAtEveryCount) {
  for (const char* name : {"pair0.1", "pair1", "pair2", "gasoline"}) {
    SCOPED_TRACE(name);
    const Held<Matrix> X(pcaref::LoadPairTable(name));
    ASSERT_TRUE(X);
    const LONG n = static_cast<LONG>(X->GetRows()), m = static_cast<LONG>(X->GetCols());
    // The third value of the shape entry is the number of factors to extract.
    const LONG K = static_cast<LONG>(pcaref::Pairs(name, "shape").at(2));
    std::vector<float> block;
    for (LONG j = 1; j <= m; ++j)
      for (LONG i = 1; i <= n; ++i) block.push_back(X->Get(static_cast<ULONG>(j), static_cast<ULONG>(i)));
    FloatArg x(block);
    ROptPCAstruct r = Options(K);
    // Replaces the autoscaling that Options sets; these tables are compared after centring alone.
    r.eScalingChoice = MCENTER;
    testsupport::Released<PCAObject> pca(PCAObject::New());
    ASSERT_EQ(pca->Initialize(nullptr, nullptr), S_OK) << DescribeErrors();
    ASSERT_EQ(pca->Run(&x, m, n, &r, nullptr), S_OK) << DescribeErrors();
    const Table eig = Get(pca.get(), pcaEigenvalues), P = Get(pca.get(), pcaLoadings), T = Get(pca.get(), pcaScores);
    // These shape checks must stop the test, since the loop below indexes the eigenvalue column up
    // to K.
    ASSERT_EQ(eig.rows, K);
    ASSERT_EQ(P.cols, K);
    ASSERT_EQ(T.cols, K);
    const auto& expected = pcaref::Pairs(name, "eigenvalues");
    for (LONG a = 1; a <= K; ++a) {
      const std::string f = std::to_string(a);
      EXPECT_NEAR(eig.Column(1)[a - 1], expected[a - 1], 1e-5 * expected[a - 1]) << "eigenvalue " << a;
      for (const auto& [table, key] : {std::pair{&P, "loadings "}, std::pair{&T, "scores "}}) {
        // The sign of a singular vector is arbitrary, and a loading and its score may turn round
        // together.
        pcaref::ExpectUpToSign(table->Column(a), pcaref::Pairs(name, key + f), 1e-4, key + f);
      }
    }
    for (LONG k = 1; k <= K; ++k) {
      const std::string f = std::to_string(k);
      for (const auto& [which, key] : {std::pair{pcaQ_akaSPE, "q "}, std::pair{pcaMahalanobisDistance, "t2 "}}) {
        // Passing k also makes it the current count, so one run object serves all the counts
        // without being run again.
        const Table t = Get(pca.get(), which, k);
        ASSERT_EQ(t.hr, S_OK) << DescribeErrors();
        const std::vector<float> actual = t.Column(1);
        const auto& reference = pcaref::Pairs(name, key + f);
        ASSERT_EQ(actual.size(), reference.size());
        for (size_t i = 0; i < actual.size(); ++i)
          ASSERT_NEAR(actual[i], reference[i], 1e-4 * std::fabs(reference[i])) << key << k << " sample " << i + 1;
      }
    }
  }
}

TEST_F(CoPCATest, RestoresFromARunsArraysGiveTheRunsTables) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  PCAObject* run = RunEZ(Options(6), &node);
  const LONG best = BestI(run);
  const Table residual = Get(run, pcaESS);
  SAFEARRAY* offset = nullptr;
  SAFEARRAY* factor = nullptr;
  ASSERT_EQ(run->GetScalingVector(svOffset, &offset), S_OK);
  ASSERT_EQ(run->GetScalingVector(svFactor, &factor), S_OK);
  // The tables were all read without a count, so the run's current count is still best and the
  // arrays belong to it.
  FloatArg eig(Get(run, pcaEigenvalues).v), P(Get(run, pcaLoadings).v), T(Get(run, pcaScores).v),
      err(residual.v), off(algtest::TakeFloats(offset)), fac(algtest::TakeFloats(factor)),
      qcrit(Get(run, pcaThetaForQcutoff).v);
  // Form 0 restores through IDoPCARestore, which takes no Q thresholds; form 1 restores through
  // IDoPCARestore1, which takes them as an extra array.
  for (int form : {0, 1}) {
    testsupport::Released<PCAObject> restored(PCAObject::New());
    HRESULT hr = form == 0 ? static_cast<IDoPCARestore*>(restored.get())
                                 ->RestoreAlg(static_cast<LONG>(node), &eig, &P, &T, &err, &off, &fac, best)
                           : static_cast<IDoPCARestore1*>(restored.get())
                                 ->RestoreAlg(static_cast<LONG>(node), &eig, &P, &T, &err, &off, &fac, &qcrit, best);
    ASSERT_EQ(hr, S_OK) << DescribeErrors();
    EXPECT_EQ(restored->GetRunState(), CoBaseRun::kStateResults);
    EXPECT_EQ(BestI(restored.get()), best);
    for (LONG which : {pcaScores, pcaQ_akaSPE, pcaMahalanobisDistance, pcaXReconstructed, pcaPreprocessedX}) {
      const Table a = Get(restored.get(), which), b = Get(run, which);
      ASSERT_EQ(a.hr, S_OK) << which << " " << DescribeErrors();
      EXPECT_EQ(a.cols, b.cols) << which;
      // The worst difference of b from zeros is its largest magnitude, so the tolerance grows with
      // the table but never falls below 1e-5. A largest value of 1000 allows about 0.01.
      EXPECT_LE(algtest::WorstDiff(a.v, b.v), 1e-5 * (1.0 + algtest::WorstDiff(b.v, std::vector<float>(b.v.size(), 0.0f)))) << which;
    }
    // The thresholds come from the array passed in, not from the options node: that node asks for
    // Q limits in both forms, yet form 0 has none.
    EXPECT_EQ(Get(restored.get(), pcaThetaForQcutoff).cols, form == 0 ? 0 : 6);
  }
  // A current count outside 1..K is refused: the object fails for good.
  for (LONG bad : {0L, 7L, -1L}) {
    testsupport::Released<PCAObject> restored(PCAObject::New());
    EXPECT_EQ(restored->RestoreAlg(static_cast<LONG>(node), &eig, &P, &T, &err, &off, &fac, bad), E_FAIL) << bad;
    EXPECT_EQ(FindError(ALGERR_VALUE_RANGE).param, "BestNumFactors");
    EXPECT_EQ(restored->GetRunState(), CoBaseRun::kStateFailed);
    EXPECT_EQ(Get(restored.get(), pcaScores).hr, E_FAIL);
  }
  // Arrays of the wrong shape.
  testsupport::Released<PCAObject> restored(PCAObject::New());
  // The eigenvalues and loadings change places: 3 by 6 is 18 values where 6 by 13, or 78, are
  // needed, and the other way round.
  EXPECT_EQ(restored->RestoreAlg(static_cast<LONG>(node), &P, &eig, &T, &err, &off, &fac, best), E_FAIL);
}

// The linked model follows the run's current count and saves the model;
// CoModel loads it again.
TEST_F(CoPCATest, LinkedModelFollowsTheCountAndSavesAModelCoModelLoads) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  PCAObject* run = RunEZ(Options(6), &node);
  // The table itself is not used; the read makes 4 the current count, which the saved model must
  // then carry.
  ASSERT_EQ(Get(run, pcaScores, 4).hr, S_OK);
  const std::string path = testsupport::FreshTestFolder("") + "/wine_pca.mod";
  {
    // The linked model lives in this inner block, so it is released before the file is loaded by a
    // separate object.
    testsupport::Released<platwin::ComObject<CCoAlgLinkedModel>> linked(platwin::ComObject<CCoAlgLinkedModel>::New());
    // Starts as NO_ALGO, so the check below passes only if Create wrote the value.
    ALGO_ID algorithm = NO_ALGO;
    LONG handle = 0;
    ASSERT_EQ(linked->Create(static_cast<LONG>(node), &algorithm, &handle), S_OK) << DescribeErrors();
    EXPECT_EQ(algorithm, IDPCA);
    testsupport::Bstr file(testsupport::Wide(path));
    ASSERT_EQ(linked->SaveToFile(file.get()), S_OK) << DescribeErrors();
    auto* model = static_cast<ModelPCA*>(linked->GetModel());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetOptimalFactors(), 4u) << "the run's count went into the model";
  }
  testsupport::Released<platwin::ComObject<CCoModel>> loader(platwin::ComObject<CCoModel>::New());
  testsupport::Bstr name(testsupport::Wide(path));
  ALGO_ID alg = NO_ALGO;
  LONG handle = 0;
  ASSERT_EQ(static_cast<IUModel*>(loader.get())->LoadFromFile(name.get(), &alg, &handle), S_OK) << DescribeErrors();
  EXPECT_EQ(alg, IDPCA);
}

// A cancel from another thread once the run has begun: the run fails
// without error information and the object stays failed.
TEST_F(CoPCATest, CancelFromASecondThreadEndsTheRun) {
  // The 1.8 million values and 40 factors make the run long enough for the second thread to see
  // progress and cancel before the end.
  const ULONG cols = 600, rows = 3000;
  ROptPCAstruct record = Options(40, NOVAL, 0, NOROT, 0, false);
  record.eScalingChoice = MCENTER;
  const EXTERN_DATA_WAREHOUSE_ID node = Nodes(record, cols, rows, [](ULONG c, ULONG r) {
    // Unsigned arithmetic wraps in a defined way, so the noise depends on the position alone and
    // is the same in each test run.
    const unsigned h = (c * 2654435761u) ^ (r * 40503u + 17u);
    // The shift binds tighter than the mask, so this takes 15 bits, 0 to 32767, and the division
    // gives values from 0 up to but not including 1.
    return static_cast<float>((h * 1103515245u + 12345u) >> 16 & 0x7FFF) / 32768.0f;
  });
  testsupport::Released<PCAObject> pca(PCAObject::New());
  // These three are shared between the threads, hence atomic. cancelled starts as E_FAIL, so a
  // cancel that was never sent fails the check below.
  std::atomic<bool> done{false};
  std::atomic<float> seen{0.0f};
  std::atomic<HRESULT> cancelled{E_FAIL};
  std::thread canceller([&] {
    float progress = 0.0f;
    while (!done.load()) {
      // Progress above 0 shows that the run has begun, so the cancel lands inside it and not
      // before its start.
      if (pca->GetProgress(&progress) == S_OK && progress > 0.0f) {
        seen = progress;
        cancelled = pca->CancelRun();
        return;
      }
      std::this_thread::yield();
    }
  });
  const HRESULT hr = pca->RunEZ(static_cast<LONG>(node), &record);
  // Ends the polling loop if the run returned before any progress was seen; without it the join
  // would wait forever.
  done = true;
  canceller.join();
  // The fatal checks come after the join: leaving the test with the thread still joinable would
  // end the whole program.
  ASSERT_GT(seen.load(), 0.0f) << "the progress never rose";
  EXPECT_EQ(cancelled.load(), S_OK);
  EXPECT_EQ(hr, E_FAIL);
  IErrorInfo* info = nullptr;
  // GetErrorInfo gives S_FALSE when there is no error object. If there is one, the caller owns it,
  // hence the release below.
  EXPECT_NE(GetErrorInfo(0, &info), S_OK) << "a cancelled run sets no error information";
  if (info != nullptr) info->Release();
  // A cancelled run must not leave a model under its options node.
  EXPECT_TRUE(cobasetest::ModelChildren(dw_, node).empty());
  EXPECT_EQ(Get(pca.get(), pcaScores).hr, E_FAIL);
}

}  // namespace
