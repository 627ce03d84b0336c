// The PLS run object (CCoPLS) as a host meets it: through IDoPLS and
// IDoPLSRestore, on a real CoForest of the built Storvik server. A PLS model
// of the first 50 gasoline samples (octane, mean-centred, 10 factors,
// leave-one-out) built by RunDW on warehouse nodes gives every result table
// in its shape, regression vectors, fitted and validated values equal to R
// pls (fixtures/make_copls_reference.R -> copls_reference.txt), and a MODEL
// node holding the PLS model; the array-based Run gives the same tables and
// leaves no node; the restores rebuild the run's tables from its arrays; and
// the edge cases of the object (factor counts of the getters, the restore
// states, refused indices and arrays, a results node that cannot be stored).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/GlobalWarehouse.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "algorithms/regression/pls/CCoPLS.h"
#include "algorithms/regression/pls/PLSCALSET.h"
#include "core/DataConversion.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/Scaling.h"
#include "foundation/ErrorStack.h"
#include "foundation/NVector.h"
#include "foundation/TagRefTypes.h"
#include "interfaces/IDoPLS.h"
#include "models/AlgOptions.h"
#include "models/ModelFBReg.h"
#include "models/ModelHolder.h"
#include "models/TransformOptions.h"
#include "models/WarehouseDataHolder.h"
#include "tests/algorithms/AlgDataTestSupport.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using algtest::MaxAbs;
using algtest::WorstDiff;

using algtest::FloatArg;
using algtest::MakeArray;
using algtest::TakeFloats;
using numerics::Held;
using testsupport::DescribeErrors;
using testsupport::ErrorScopeTest;
using testsupport::FindError;
using PLSObject = platwin::ComObject<CCoPLS>;

constexpr ULONG kSamples = 50;  // calibration samples
constexpr ULONG kFactors = 10;

// ---- Data and reference ----------------------------------------------------------------

struct Gasoline {
  std::string problem;
  ULONG n = 0, p = 0;
  std::vector<float> x;  // n x p, column after column
  std::vector<float> y;  // octane
};

// The gasoline table (octane, then 401 wavelengths), all 60 samples.
Gasoline LoadGasoline() {
  Gasoline g;
  const algtest::GasolineTable& table = algtest::LoadGasolineTable();
  if (table.names.empty()) {
    g.problem = "cannot read gasoline.csv";
    return g;
  }
  const std::vector<std::vector<float>>& rows = table.rows;
  if (rows.empty() || rows[0].size() < 2) {
    g.problem = "gasoline.csv holds no table";
    return g;
  }
  g.n = static_cast<ULONG>(rows.size());
  g.p = static_cast<ULONG>(rows[0].size() - 1);
  g.x.resize(static_cast<size_t>(g.n) * g.p);
  for (ULONG i = 0; i < g.n; ++i) {
    g.y.push_back(rows[i][0]);
    for (ULONG j = 0; j < g.p; ++j) g.x[static_cast<size_t>(j) * g.n + i] = rows[i][j + 1];
  }
  return g;
}

struct RReference {
  std::string problem;
  ULONG n = 0, p = 0, A = 0;
  double ymean = 0.0;
  std::vector<double> xmean;
  std::vector<std::vector<double>> coef, fitted, cvpred;  // [a - 1][index]
};

RReference LoadReference() {
  RReference r;
  // Each line: its key, then a stream at the rest.
  const auto read = [&](const std::string& key, std::istream& s) {
    if (key == "dims") {
      s >> r.n >> r.p >> r.A;
    } else if (key == "ymean") {
      s >> r.ymean;
    } else if (key == "xmean") {
      r.xmean = algtest::ReadNumbers(s);
    } else if (key == "coef" || key == "fitted" || key == "cvpred") {
      ULONG a = 0;
      s >> a;
      auto& table = key == "coef" ? r.coef : key == "fitted" ? r.fitted : r.cvpred;
      if (table.size() < a) table.resize(a);
      table[a - 1] = algtest::ReadNumbers(s);
    }
  };
  r.problem = algtest::ReadFixtureLines(ALG_FIXTURES, "copls_reference.txt", read);
  if (!r.problem.empty()) return r;
  if (r.n != kSamples || r.A != kFactors || r.coef.size() != r.A || r.cvpred.size() != r.A)
    r.problem = "copls_reference.txt is incomplete";
  return r;
}

// ---- Arrays ----------------------------------------------------------------------------


// One answer of GetResultMatrix.
struct Table {
  HRESULT hr = E_FAIL;
  LONG cols = -1, rows = -1;
  std::vector<float> v;
  float At(LONG c, LONG r) const { return v[static_cast<size_t>(c - 1) * rows + (r - 1)]; }
  std::vector<float> Column(LONG c) const {
    return std::vector<float>(v.begin() + static_cast<size_t>(c - 1) * rows, v.begin() + static_cast<size_t>(c) * rows);
  }
};

Table Get(IDoPLS* pls, LONG which, LONG child = 1, LONG best = 0) {
  Table t;
  SAFEARRAY* sa = nullptr;
  t.hr = pls->GetResultMatrix(static_cast<PLSResult>(which), child, best, &t.cols, &t.rows, &sa);
  t.v = TakeFloats(sa);
  return t;
}

std::vector<float> Scaling(IDoPLS* pls, ScalingVector which, BOOL forYs, HRESULT* hr = nullptr) {
  SAFEARRAY* sa = nullptr;
  const HRESULT r = pls->GetScalingVector(which, forYs, &sa);
  if (hr) *hr = r;
  return TakeFloats(sa);
}

std::vector<float> BestIs(IDoPLS* pls) {
  SAFEARRAY* sa = nullptr;
  EXPECT_EQ(pls->GetBestIForAllY(&sa), S_OK);
  return TakeFloats(sa);
}



// The matrix of a model array (columns of dimension 0).
std::vector<float> FloatsOfArray(NVectorFloat* a, LONG* cols, LONG* rows) {
  *cols = *rows = 0;
  if (a == nullptr) return {};
  Held<Matrix> m(static_cast<Matrix*>(GenDatatypeFromTagRef(a, vtMatrix)));
  if (!m) return {};
  *cols = static_cast<LONG>(m->GetCols());
  *rows = static_cast<LONG>(m->GetRows());
  std::vector<float> v;
  for (ULONG c = 1; c <= m->GetCols(); ++c)
    for (ULONG r = 1; r <= m->GetRows(); ++r) v.push_back(m->Get(c, r));
  return v;
}

ROptPLSstruct Options(ScalingChoice scaling, LONG factors, ValidationChoice validation, LONG leaveOut,
                      LONG osc = 0) {
  ROptPLSstruct r{};
  r.eScalingChoice = scaling;
  r.lNumFactorsToExtract = factors;
  r.fModelingProb = 0.95f;
  r.eValidationChoice = validation;
  r.lLeaveOutNum = leaveOut;
  r.lNumComponentsOSC = osc;
  r.fOSCtolerance = osc > 0 ? 1e-3f : 0.0f;
  return r;
}

// ---- The fixture ---------------------------------------------------------------------------

class CoPLSTest : public ErrorScopeTest {
 protected:
  static void SetUpTestSuite() {
    testsupport::RegisterServer("TqenUS");
    forest_ = cobasetest::CreateForest();
    if (forest_ != nullptr && !HasGlobalDW()) SetGlobalDW(forest_);
    data_ = new Gasoline(LoadGasoline());
    ref_ = new RReference(LoadReference());
  }
  static void TearDownTestSuite() {
    ReleaseGlobalDW();
    if (forest_ != nullptr) forest_->Release();
    forest_ = nullptr;
    delete data_;
    delete ref_;
  }

  void SetUp() override {
    ErrorScopeTest::SetUp();
    ASSERT_NE(forest_, nullptr) << "no warehouse: is libStorvik.so built and registered?";
    ASSERT_TRUE(data_->problem.empty()) << data_->problem;
    ASSERT_TRUE(ref_->problem.empty()) << ref_->problem;
    dw_ = GetGlobalDW();
    ASSERT_NE(dw_, nullptr);
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override {
    for (EXTERN_DATA_WAREHOUSE_ID d : datasets_) dw_->Remove(d);
    ErrorScopeTest::TearDown();
  }

  // X of the first n samples (n x p, column after column).
  static std::vector<float> X(ULONG n = kSamples) {
    std::vector<float> x;
    for (ULONG j = 0; j < data_->p; ++j)
      for (ULONG i = 0; i < n; ++i) x.push_back(data_->x[static_cast<size_t>(j) * data_->n + i]);
    return x;
  }
  // Octane of the first n samples and, with two Ys, a second response.
  static std::vector<float> Y(ULONG numY = 1, ULONG n = kSamples) {
    std::vector<float> y(data_->y.begin(), data_->y.begin() + n);
    if (numY > 1)
      for (ULONG i = 0; i < n; ++i)
        y.push_back(0.3f * data_->y[i] + 50.0f * data_->x[static_cast<size_t>(150) * data_->n + i]);
    return y;
  }

  // A DATASET with a SUBSET of X (p x n) and Y, made by WarehouseData, and
  // an ALGRUN_OPTIONS child of the subset holding PLS options of `record`
  // (with a recipe: the data options that carry it, as a host's data object
  // leaves them); the options node.
  EXTERN_DATA_WAREHOUSE_ID RunNodes(const ROptPLSstruct& record, ULONG numY = 1, ULONG n = kSamples,
                                    TransformOptions* recipe = nullptr) {
    const std::vector<float> x = X(n), y = Y(numY, n);
    NVectorFloat* xa = cobasetest::MakeFloats(data_->p, n, [&](ULONG c, ULONG r) { return x[(c - 1) * n + r - 1]; });
    NVectorFloat* ya = cobasetest::MakeFloats(numY, n, [&](ULONG c, ULONG r) { return y[(c - 1) * n + r - 1]; });
    AlgOptions* options = new PLSOptions(&record);
    if (recipe != nullptr) {
      delete options;
      options = new WarehouseDataOptions;
      EXPECT_TRUE(options->SetTransformOptions(recipe));
    }
    EXTERN_DATA_WAREHOUSE_ID dataset = 0;
    const EXTERN_DATA_WAREHOUSE_ID node = cobasetest::RunOptionsNode(dw_, xa, ya, options, &dataset);
    datasets_.push_back(dataset);
    return node;
  }

  // A new run object (one reference, the caller's).
  static testsupport::Released<PLSObject> NewObject() { return testsupport::Released<PLSObject>(PLSObject::New()); }

  // The MODEL children of a node.
  std::vector<EXTERN_DATA_WAREHOUSE_ID> Models(EXTERN_DATA_WAREHOUSE_ID node) {
    return cobasetest::ModelChildren(dw_, node);
  }
  ModelHolder* HolderOf(EXTERN_DATA_WAREHOUSE_ID model) {
    TagRef* data = nullptr;
    dw_->GetData(model, &data);
    return data != nullptr && data->GetType() == TAGREF_TYPE_HOLDER_PLS ? static_cast<ModelHolder*>(data) : nullptr;
  }

  // Runs the reference model (validated unless told otherwise) on a new
  // object; the options node in *node.
  testsupport::Released<PLSObject> RunReferenceModel(EXTERN_DATA_WAREHOUSE_ID* node,
                                                      ROptPLSstruct record = Options(MCENTER, kFactors, CROSS, 1),
                                                      ULONG numY = 1) {
    *node = RunNodes(record, numY);
    auto pls = NewObject();
    EXPECT_EQ(pls->RunDW(static_cast<LONG>(*node), &record), S_OK) << DescribeErrors();
    EXPECT_EQ(pls->GetRunState(), CoBaseRun::kStateResults);
    return pls;
  }

  static IShareData* forest_;
  static Gasoline* data_;
  static RReference* ref_;
  IShareData* dw_ = nullptr;
  std::vector<EXTERN_DATA_WAREHOUSE_ID> datasets_;
};

IShareData* CoPLSTest::forest_ = nullptr;
Gasoline* CoPLSTest::data_ = nullptr;
RReference* CoPLSTest::ref_ = nullptr;

// The selectors in order, with their shapes for one validated Y of the
// reference model (k-independent), -1 meaning "no table".
struct Shape {
  LONG which, cols, rows;
};
constexpr LONG kA = kFactors, kN = kSamples, kP = 401;
const Shape kValidatedShapes[] = {
    {plsPerY_Eigenvalues, 3, kA},
    {plsPerY_ESSY, 6, kA},
    {plsPerY_ESSX, 1, kA},
    {plsPerY_FactorSelect, 12, kA},
    {plsPerY_YFit, 5, kN},
    {plsPerY_Scores, kA, kN},
    {plsPerY_Loadings, kA, kP},
    {plsPerY_S, kA, kA},
    {plsPerY_U, kA, kN},
    {plsPerY_UY, 1, kA},
    {plsPerY_OutlierDiagnostics, 5, kN},
    {plsPerY_OutlierDiagnosticCutoffs, 1, 5},
    {plsPerY_XResiduals, kP, kN},
    {plsPerY_XReconstructed, kP, kN},
    {plsPerY_RegressionVector, 1, kP},
    {plsPerY_CorrelationSpectrum, 1, kP},
    {plsPerY_ScoresNipals, kA, kN},
    {plsPerY_LoadingsNipals, kA, kP},
    {plsPerY_ValidatedPredictedY, kA, kN},
    {plsPerY_ValidatedESS, kA, kN},
    {plsPerY_ValidatedMDist, kA, kN},
    {plsAlgRunX, kP, kN},
    {plsPreprocessedX, kP, kN},
    {plsPerY_OSC_Weights, -1, -1},
    {plsPerY_OSC_Loadings, -1, -1},
    {plsPerY_OSC_Scores, -1, -1},
    {plsPerY_OSC_X, -1, -1},
    {plsPerY_ScoresContribution, kP, kN},
};

// ---- RunDW on warehouse nodes ---------------------------------------------------------

TEST_F(CoPLSTest, RunDWGivesEveryTableInItsShape) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto pls = RunReferenceModel(&node);
  const std::vector<float> best = BestIs(pls.get());
  ASSERT_EQ(best.size(), 1u);
  const LONG k = static_cast<LONG>(best[0]);
  EXPECT_GE(k, 1);
  EXPECT_LE(k, kA);
  ASSERT_EQ(sizeof kValidatedShapes / sizeof kValidatedShapes[0], static_cast<size_t>(plsPerY_ScoresContribution + 1));
  for (const Shape& s : kValidatedShapes) {
    const Table t = Get(pls.get(), s.which);
    EXPECT_EQ(t.hr, S_OK) << "table " << s.which << ": " << DescribeErrors();
    if (s.cols < 0) {
      EXPECT_EQ(t.cols, 0) << "table " << s.which;
      EXPECT_TRUE(t.v.empty()) << "table " << s.which;
      continue;
    }
    EXPECT_EQ(t.cols, s.cols) << "table " << s.which;
    EXPECT_EQ(t.rows, s.rows) << "table " << s.which;
    EXPECT_EQ(t.v.size(), static_cast<size_t>(s.cols) * s.rows) << "table " << s.which;
  }
  // Reads without BestI leave the count alone; the state is 4 again.
  EXPECT_EQ(BestIs(pls.get()), best);
  EXPECT_EQ(pls->GetRunState(), CoBaseRun::kStateResults);
}

TEST_F(CoPLSTest, RunDWRegressionVectorsFitsAndValidationEqualRPls) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto pls = RunReferenceModel(&node);
  const RReference& r = *ref_;
  const LONG k0 = static_cast<LONG>(BestIs(pls.get())[0]);

  // Regression vectors with a = 1..10 factors (mean-centred, scale 1: data
  // units).
  for (LONG a = 1; a <= kA; ++a) {
    const Table b = Get(pls.get(), plsPerY_RegressionVector, 1, a);
    ASSERT_EQ(b.hr, S_OK);
    EXPECT_LE(WorstDiff(b.v, r.coef[a - 1]), 1e-4 * MaxAbs(r.coef[a - 1])) << "regression vector, " << a << " factors";
  }

  // Validated predictions of every factor count.
  const Table cv = Get(pls.get(), plsPerY_ValidatedPredictedY);
  ASSERT_EQ(cv.hr, S_OK);
  double largest = 0.0;
  for (LONG a = 1; a <= kA; ++a)
    for (ULONG i = 0; i < kSamples; ++i) largest = std::max(largest, std::fabs(data_->y[i] - r.cvpred[a - 1][i]));
  for (LONG a = 1; a <= kA; ++a)
    EXPECT_LE(WorstDiff(cv.Column(a), r.cvpred[a - 1]), 1e-4 * largest) << "validated predictions, " << a;

  // YFit with every factor count: reference, validated prediction, its
  // residual, fit, its residual.
  for (LONG a = 1; a <= kA; ++a) {
    const Table fit = Get(pls.get(), plsPerY_YFit, 1, a);
    ASSERT_EQ(fit.hr, S_OK);
    ASSERT_EQ(fit.cols, 5);
    std::vector<double> res(kSamples), cvres(kSamples);
    for (ULONG i = 0; i < kSamples; ++i) {
      res[i] = data_->y[i] - r.fitted[a - 1][i];
      cvres[i] = data_->y[i] - r.cvpred[a - 1][i];
    }
    EXPECT_EQ(fit.Column(1), Y()) << a;
    EXPECT_LE(WorstDiff(fit.Column(2), r.cvpred[a - 1]), 1e-4 * largest) << a;
    EXPECT_LE(WorstDiff(fit.Column(3), cvres), 1e-4 * largest) << a;
    EXPECT_LE(WorstDiff(fit.Column(4), r.fitted[a - 1]), 1e-4 * largest) << a;
    EXPECT_LE(WorstDiff(fit.Column(5), res), 1e-4 * largest) << a;
  }
  EXPECT_EQ(BestIs(pls.get())[0], static_cast<float>(kA)) << "the last BestI given stays in force";
  (void)k0;

  // The scaling vectors: svOffset with 1 gives the X offset (R's column
  // means), with -1 the Y offset; the factors of MCENTER are 1.
  HRESULT hr = E_FAIL;
  const std::vector<float> xOffset = Scaling(pls.get(), svOffset, 1, &hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_LE(WorstDiff(xOffset, r.xmean), 1e-6);
  const std::vector<float> yOffset = Scaling(pls.get(), svOffset, -1);
  ASSERT_EQ(yOffset.size(), 1u);
  EXPECT_NEAR(yOffset[0], r.ymean, 1e-4);
  EXPECT_EQ(Scaling(pls.get(), svFactor, 0xFFFF), std::vector<float>(1, 1.0f)) << "low 16 bits all ones: the Ys";
  EXPECT_EQ(Scaling(pls.get(), svFactor, 0), std::vector<float>(data_->p, 1.0f));
  Scaling(pls.get(), svFactor, -1);
  EXPECT_TRUE(Scaling(pls.get(), static_cast<ScalingVector>(2), 0, &hr).empty());
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(FindError(ALGERR_BAD_ENUM_VALUE).source, "CCoPLS GetScalingVector");

  // The alg-run X is the subset's X as it was; the preprocessed X is it
  // centred once.
  const Table algRunX = Get(pls.get(), plsAlgRunX);
  EXPECT_EQ(algRunX.v, X());
  const Table pre = Get(pls.get(), plsPreprocessedX);
  std::vector<double> centred;
  for (ULONG j = 0; j < data_->p; ++j)
    for (ULONG i = 0; i < kSamples; ++i) centred.push_back(X()[static_cast<size_t>(j) * kSamples + i] - r.xmean[j]);
  EXPECT_LE(WorstDiff(pre.v, centred), 1e-5);
  EXPECT_EQ(Get(pls.get(), plsAlgRunX).v, X()) << "reading the preprocessed X leaves the alg-run X alone";
}

// Without a recipe and with nothing excluded the run keeps no copy of X of
// its own: its alg-run X is the subset's stored X block, which the run
// (scaling it into a working matrix of the set's own) leaves as it was.
TEST_F(CoPLSTest, RunDWKeepsTheStoredXAsItsAlgRunXAndLeavesItAlone) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto pls = RunReferenceModel(&node, Options(AUTOSCALE, kFactors, NOVAL, 1));
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  ASSERT_EQ(dw_->Parent(node, &subset), S_OK);
  TagRef* data = nullptr;
  dw_->GetData(subset, &data);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->GetType(), TAGREF_TYPE_DW_DATA_HOLDER);
  NVectorFloat* stored = static_cast<WarehouseDataHolder*>(data)->GetBlock(1);
  ASSERT_NE(pls->GetAlgRunX(), nullptr);
  EXPECT_EQ(pls->GetAlgRunX()->ShareData(), stored);
  LONG cols = 0, rows = 0;
  EXPECT_EQ(FloatsOfArray(stored, &cols, &rows), X());
  EXPECT_EQ(Get(pls.get(), plsAlgRunX).v, X());
}

// With a recipe the run's set scales X into a block of its own in one pass
// from the transformed X, which it only reads: the alg-run X is that
// transformed X unscaled (the values of the recipe, not the set's), the
// set's X has exactly the values of a copy of it scaled in place (without
// scaling it is the alg-run X itself, which PLS only reads), and the
// subset's stored X stays as it was.
TEST_F(CoPLSTest, RunDWWithARecipeKeepsTheTransformedXUnscaledApartFromTheSetsX) {
  for (SCALING scaling : {MCENTER, AUTOSCALE, NOSCALE}) {
    SCOPED_TRACE(scaling);
    ROptPLSstruct record = Options(scaling, kFactors, NOVAL, 1);
    TransformOpts opts{};
    opts.fMultiplyByVal = 0.5f;
    TransformOptions* recipe = cobasetest::OneStepRecipe(tmMultiplyBy, opts);
    ASSERT_NE(recipe, nullptr);
    const EXTERN_DATA_WAREHOUSE_ID node = RunNodes(record, 1, kSamples, recipe);

    auto pls = NewObject();
    ASSERT_EQ(pls->RunDW(static_cast<LONG>(node), &record), S_OK) << DescribeErrors();
    std::vector<float> halved = X();
    for (float& v : halved) v *= 0.5f;
    EXPECT_EQ(Get(pls.get(), plsAlgRunX).v, halved);

    Matrix* kept = pls->GetAlgRunX();
    ASSERT_NE(kept, nullptr);
    CALSET* set = pls->GetCalibrationSet();
    ASSERT_NE(set, nullptr);
    Matrix* scaled = set->GetX();
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(scaled->ShareData() == kept->ShareData(), scaling == NOSCALE);
    Held<Matrix> expected(new Matrix(kept));
    ASSERT_TRUE(ColScaleData(scaling, expected.get(), nullptr, nullptr));
    ASSERT_EQ(scaled->GetCols(), expected->GetCols());
    ASSERT_EQ(scaled->GetRows(), expected->GetRows());
    for (ULONG c = 1; c <= scaled->GetCols(); ++c)
      ASSERT_EQ(std::memcmp(scaled->ColPtr(c), expected->ColPtr(c), scaled->GetRows() * sizeof(float)), 0) << c;

    EXTERN_DATA_WAREHOUSE_ID subset = 0;
    ASSERT_EQ(dw_->Parent(node, &subset), S_OK);
    TagRef* data = nullptr;
    dw_->GetData(subset, &data);
    ASSERT_NE(data, nullptr);
    NVectorFloat* stored = static_cast<WarehouseDataHolder*>(data)->GetBlock(1);
    LONG cols = 0, rows = 0;
    EXPECT_EQ(FloatsOfArray(stored, &cols, &rows), X());
  }
}

TEST_F(CoPLSTest, RunDWStoresThePLSModelUnderTheOptionsNode) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto pls = RunReferenceModel(&node);
  const std::vector<EXTERN_DATA_WAREHOUSE_ID> models = Models(node);
  ASSERT_EQ(models.size(), 1u);
  ModelHolder* holder = HolderOf(models[0]);
  ASSERT_NE(holder, nullptr) << "a type-45 holder";
  EXPECT_EQ(holder->GetInterface(), static_cast<IUnknown*>(static_cast<IDoPLS*>(pls.get())));
  ASSERT_NE(holder->GetModel(), nullptr);
  ASSERT_EQ(holder->GetModel()->GetType(), static_cast<ULONG>(TAGREF_TYPE_MODEL_FBREG));
  auto* model = static_cast<ModelFBReg*>(holder->GetModel());
  EXPECT_EQ(model->GetKind(), static_cast<ULONG>(IDPLS));
  EXPECT_EQ(std::string(model->GetName()).rfind("PLS ", 0), 0u) << model->GetName();
  EXPECT_EQ(model->GetNumYs(), 1u);
  EXPECT_STREQ(model->GetSubResultName(1), "Yvar1");
  EXPECT_FLOAT_EQ(model->GetProbability(), 0.95f);
  EXPECT_EQ(model->GetOSCCount(), 0u);

  FBRegComponent* c = model->GetComponent(0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(static_cast<float>(c->GetBestFactorCount()), BestIs(pls.get())[0]);
  const std::vector<float> y = Y();
  EXPECT_EQ(c->GetYMin(), *std::min_element(y.begin(), y.end()));
  EXPECT_EQ(c->GetYMax(), *std::max_element(y.begin(), y.end()));
  // Slots 0 to 5: V, S, UY, the scores U S, the statistics table, the
  // validated residual sums of squares; no OSC slots.
  const LONG slotTables[] = {plsPerY_Loadings, plsPerY_S,    plsPerY_UY,
                             plsPerY_Scores,   plsPerY_ESSY, plsPerY_ValidatedESS};
  for (ULONG slot = 0; slot < 6; ++slot) {
    LONG cols = 0, rows = 0;
    const std::vector<float> got = FloatsOfArray(c->GetArray(slot), &cols, &rows);
    const Table want = Get(pls.get(), slotTables[slot]);
    EXPECT_EQ(cols, want.cols) << "slot " << slot;
    EXPECT_EQ(rows, want.rows) << "slot " << slot;
    EXPECT_EQ(got, want.v) << "slot " << slot;
  }
  EXPECT_EQ(c->GetArray(6), nullptr);
  EXPECT_EQ(c->GetArray(7), nullptr);
  // Scaling vectors of the model.
  LONG cols = 0, rows = 0;
  EXPECT_EQ(FloatsOfArray(model->GetArray(ModelFBReg::kChildXOffset), &cols, &rows), Scaling(pls.get(), svOffset, 0));
  EXPECT_EQ(FloatsOfArray(model->GetArray(ModelFBReg::kChildYOffset), &cols, &rows), Scaling(pls.get(), svOffset, -1));

  // The holder keeps the object alive; removing the node lets it go.
  const ULONG refsWithModel = pls->AddRef() - 1;
  pls->Release();
  EXPECT_EQ(refsWithModel, 2u);
  for (EXTERN_DATA_WAREHOUSE_ID d : datasets_) dw_->Remove(d);
  datasets_.clear();
  EXPECT_EQ(pls->AddRef() - 1, 1u);
  pls->Release();
}

TEST_F(CoPLSTest, TwoYModelNamesItsYsAndCarriesOSCSlotsOnlyWithOSC) {
  for (LONG osc : {0, 1}) {
    SCOPED_TRACE(osc);
    EXTERN_DATA_WAREHOUSE_ID node = 0;
    auto pls = RunReferenceModel(&node, Options(MCENTER, 5, NOVAL, 0, osc), 2);
    const std::vector<EXTERN_DATA_WAREHOUSE_ID> models = Models(node);
    ASSERT_EQ(models.size(), 1u);
    ModelHolder* holder = HolderOf(models[0]);
    ASSERT_NE(holder, nullptr);
    auto* model = static_cast<ModelFBReg*>(holder->GetModel());
    ASSERT_EQ(model->GetNumYs(), 2u);
    EXPECT_STREQ(model->GetSubResultName(1), "Yvar1");
    EXPECT_STREQ(model->GetSubResultName(2), "Yvar2");
    EXPECT_EQ(model->GetOSCCount(), static_cast<ULONG>(osc));
    for (ULONG j = 0; j < 2; ++j) {
      FBRegComponent* c = model->GetComponent(j);
      ASSERT_NE(c, nullptr);
      // Without validation slot 5 is the X residual SS per factor.
      LONG cols = 0, rows = 0;
      EXPECT_EQ(FloatsOfArray(c->GetArray(5), &cols, &rows),
                Get(pls.get(), plsPerY_ESSX, static_cast<LONG>(j + 1)).v);
      EXPECT_EQ(c->GetArray(6) != nullptr, osc != 0) << "Y " << j + 1;
      EXPECT_EQ(c->GetArray(7) != nullptr, osc != 0) << "Y " << j + 1;
      // The OSC tables: c by p, c by p, c by n, p by n; none without OSC.
      const Shape oscShapes[] = {{plsPerY_OSC_Weights, osc, kP},
                                 {plsPerY_OSC_Loadings, osc, kP},
                                 {plsPerY_OSC_Scores, osc, kN},
                                 {plsPerY_OSC_X, kP, kN}};
      for (const Shape& s : oscShapes) {
        const Table t = Get(pls.get(), s.which, static_cast<LONG>(j + 1));
        EXPECT_EQ(t.hr, S_OK) << s.which;
        EXPECT_EQ(t.cols, osc != 0 ? s.cols : 0) << s.which;
        EXPECT_EQ(t.rows, osc != 0 ? s.rows : 0) << s.which;
      }
      if (osc != 0) {
        EXPECT_EQ(FloatsOfArray(c->GetArray(6), &cols, &rows), Get(pls.get(), plsPerY_OSC_Weights, j + 1).v);
        EXPECT_EQ(FloatsOfArray(c->GetArray(7), &cols, &rows), Get(pls.get(), plsPerY_OSC_Loadings, j + 1).v);
      }
    }
    // Two Ys: Y 2 has its own tables; Y 3 has none.
    EXPECT_EQ(Get(pls.get(), plsPerY_RegressionVector, 2).hr, S_OK);
    EXPECT_EQ(Get(pls.get(), plsPerY_RegressionVector, 3).hr, E_FAIL);
    EXPECT_EQ(FindError(ALGERR_STEP_FAILED).param, "Get_Pls");
  }
}

// ---- The array-based Run -------------------------------------------------------------------

TEST_F(CoPLSTest, ArrayRunGivesTheRunDWTablesAndLeavesNoNode) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto dwRun = RunReferenceModel(&node);
  const size_t roots = cobasetest::Roots(dw_).size();

  auto pls = NewObject();
  ASSERT_EQ(pls->Initialize(nullptr, nullptr), S_OK) << DescribeErrors();
  ROptPLSstruct record = Options(MCENTER, kFactors, CROSS, 1);
  FloatArg x(X()), y(Y());
  ASSERT_EQ(pls->Run(&x, static_cast<LONG>(data_->p), kSamples, &y, 1, &record, nullptr, nullptr), S_OK)
      << DescribeErrors();
  EXPECT_EQ(pls->GetRunState(), CoBaseRun::kStateResults);
  EXPECT_EQ(cobasetest::Roots(dw_).size(), roots) << "the temporary dataset is gone";

  EXPECT_EQ(BestIs(pls.get()), BestIs(dwRun.get()));
  for (const Shape& s : kValidatedShapes) {
    const Table a = Get(pls.get(), s.which), b = Get(dwRun.get(), s.which);
    EXPECT_EQ(a.hr, b.hr) << s.which;
    EXPECT_EQ(a.cols, b.cols) << s.which;
    EXPECT_EQ(a.rows, b.rows) << s.which;
    EXPECT_EQ(a.v, b.v) << "table " << s.which;
  }
  // A column bitmap leaves out the marked variables; still no node left.
  auto masked = NewObject();
  ASSERT_EQ(masked->Initialize(nullptr, nullptr), S_OK);
  std::vector<unsigned char> bits(data_->p, 0);
  bits[0] = bits[400] = 1;
  SAFEARRAY* bitmap = MakeArray(VT_UI1, bits);
  EXPECT_EQ(masked->Run(&x, static_cast<LONG>(data_->p), kSamples, &y, 1, &record, &bitmap, nullptr), S_OK)
      << DescribeErrors();
  SafeArrayDestroy(bitmap);
  EXPECT_EQ(Get(masked.get(), plsPerY_RegressionVector).rows, kP - 2);
  EXPECT_EQ(cobasetest::Roots(dw_).size(), roots);
  // Empty bitmap and class arrays are as good as none.
  auto empty = NewObject();
  ASSERT_EQ(empty->Initialize(nullptr, nullptr), S_OK);
  SAFEARRAY* noBits = MakeArray(VT_UI1, std::vector<unsigned char>());
  SAFEARRAY* noClasses = MakeArray(VT_R4, std::vector<float>());
  EXPECT_EQ(empty->Run(&x, static_cast<LONG>(data_->p), kSamples, &y, 1, &record, &noBits, &noClasses), S_OK)
      << DescribeErrors();
  SafeArrayDestroy(noBits);
  SafeArrayDestroy(noClasses);
  EXPECT_EQ(Get(empty.get(), plsPerY_RegressionVector).v, Get(pls.get(), plsPerY_RegressionVector).v);
}

TEST_F(CoPLSTest, ArrayRunRefusesBadArraysAndLeavesNoNode) {
  const size_t roots = cobasetest::Roots(dw_).size();
  ROptPLSstruct record = Options(MCENTER, 3, NOVAL, 0);
  FloatArg x(X()), y(Y());
  struct Case {
    const char* what;
    LONG cols, rows, numY;
    bool nullX;
    const char* text;
  };
  const Case cases[] = {
      {"X count does not fit", 400, kSamples, 1, false, "Bad X data!"},
      {"no X", 401, kSamples, 1, true, "Bad X data!"},
      {"Y count is no whole number of rows", 401, kSamples, 3, false, "Bad Y data!"},
      {"Y rows are not X's", 401, kSamples, 2, false, "Y block"},  // 20078, naming the Y block
  };
  for (const Case& c : cases) {
    auto pls = NewObject();
    ASSERT_EQ(pls->Initialize(nullptr, nullptr), S_OK);
    SAFEARRAY* none = nullptr;
    EXPECT_EQ(pls->Run(c.nullX ? &none : &x, c.cols, c.rows, &y, c.numY, &record, nullptr, nullptr), E_FAIL) << c.what;
    const auto errors = testsupport::PendingErrors();
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                            [&](const testsupport::ErrorSeen& e) { return e.param == c.text; }))
        << c.what << ": " << DescribeErrors();
    EXPECT_EQ(pls->GetRunState(), CoBaseRun::kStateFailed) << c.what;
    EXPECT_EQ(cobasetest::Roots(dw_).size(), roots) << c.what;
  }
  // A run that fails inside (too many factors) removes its dataset too.
  auto pls = NewObject();
  ASSERT_EQ(pls->Initialize(nullptr, nullptr), S_OK);
  ROptPLSstruct tooMany = Options(MCENTER, 60, NOVAL, 0);
  EXPECT_EQ(pls->Run(&x, static_cast<LONG>(data_->p), kSamples, &y, 1, &tooMany, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(FindError(ALGERR_FACTOR_RANGE).code, static_cast<ULONG>(ALGERR_FACTOR_RANGE)) << DescribeErrors();
  EXPECT_EQ(cobasetest::Roots(dw_).size(), roots);
}

TEST_F(CoPLSTest, ArrayRunTakesTheClassVariableForAClassValidation) {
  auto pls = NewObject();
  ASSERT_EQ(pls->Initialize(nullptr, nullptr), S_OK);
  ROptPLSstruct record = Options(MCENTER, 4, CLASSVAR, 0);
  FloatArg x(X()), y(Y());
  std::vector<float> classes;
  for (ULONG i = 0; i < kSamples; ++i) classes.push_back(static_cast<float>(i % 5 + 1));
  FloatArg cls(classes);
  ASSERT_EQ(pls->Run(&x, static_cast<LONG>(data_->p), kSamples, &y, 1, &record, nullptr, &cls), S_OK)
      << DescribeErrors();
  EXPECT_EQ(Get(pls.get(), plsPerY_ValidatedPredictedY).cols, 4);
  // Without the class variable the validation has no segments.
  auto without = NewObject();
  ASSERT_EQ(without->Initialize(nullptr, nullptr), S_OK);
  EXPECT_EQ(without->Run(&x, static_cast<LONG>(data_->p), kSamples, &y, 1, &record, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(FindError(ALGERR_NO_CLASS_COLUMN).param, "the class-variable validation (CLASSVAR)");
}

// A Y block or a class vector whose row count is not X's is refused before
// the run with error 20078 naming both counts (it used to fail inside the
// run with the bare "PLS failed unexpectedly."); the array road refuses the
// class vector where it takes the arrays.
TEST_F(CoPLSTest, YAndClassVectorsOfAnotherRowCountThanXAreRefusedBeforeTheRun) {
  const ULONG n = kSamples;
  const struct {
    const char* what;
    ULONG yRows;        // rows of Y
    ULONG classRows;    // entries of the class vector (0: none, no class validation)
    const char* source;
    const char* text;
  } cases[] = {
      {"Y short by one, in the warehouse", n - 1, 0, "CoBaseRun::GenAlgRunY", "The Y block has 49 rows, but X has 50."},
      {"Y longer, in the warehouse", n + 3, 0, "CoBaseRun::GenAlgRunY", "The Y block has 53 rows, but X has 50."},
      {"a short class vector, from arrays", n, n - 10, "CCoPLS::Run", "The class vector has 40 rows, but X has 50."},
      {"a long class vector, from arrays", n, n + 1, "CCoPLS::Run", "The class vector has 51 rows, but X has 50."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ClearErrors();
    auto pls = NewObject();
    if (c.classRows == 0) {
      const std::vector<float> x = X(), y = Y(1, n + 3);
      NVectorFloat* xa = cobasetest::MakeFloats(data_->p, n, [&](ULONG j, ULONG i) { return x[(j - 1) * n + i - 1]; });
      NVectorFloat* ya = cobasetest::MakeFloats(1, c.yRows, [&](ULONG, ULONG i) { return y[i - 1]; });
      ROptPLSstruct record = Options(MCENTER, 3, NOVAL, 0);
      EXTERN_DATA_WAREHOUSE_ID dataset = 0;
      const EXTERN_DATA_WAREHOUSE_ID node =
          cobasetest::RunOptionsNode(dw_, xa, ya, new PLSOptions(&record), &dataset);
      datasets_.push_back(dataset);
      EXPECT_EQ(pls->RunDW(static_cast<LONG>(node), &record), E_FAIL);
      EXPECT_TRUE(Models(node).empty());
    } else {
      ASSERT_EQ(pls->Initialize(nullptr, nullptr), S_OK);
      ROptPLSstruct record = Options(MCENTER, 3, CLASSVAR, 0);
      FloatArg x(X()), y(Y());
      std::vector<float> classes;
      for (ULONG i = 0; i < c.classRows; ++i) classes.push_back(static_cast<float>(i % 5 + 1));
      FloatArg cls(classes);
      EXPECT_EQ(pls->Run(&x, static_cast<LONG>(data_->p), kSamples, &y, 1, &record, nullptr, &cls), E_FAIL);
    }
    const testsupport::ErrorSeen e = FindError(ALGERR_ROW_COUNTS);
    ASSERT_EQ(e.code, static_cast<ULONG>(ALGERR_ROW_COUNTS)) << DescribeErrors();
    EXPECT_EQ(e.source, c.source);
    EXPECT_EQ(e.types, "sii");
    EXPECT_EQ(e.param, c.classRows == 0 ? "Y block" : "class vector");
    EXPECT_EQ(e.words, (std::vector<unsigned long long>{c.classRows == 0 ? c.yRows : c.classRows, n}));
    EXPECT_FALSE(FindError(ALGERR_STEP_FAILED).code) << DescribeErrors();
    EXPECT_EQ(algtest::TakeErrorInfo(), c.text) << DescribeErrors();
    EXPECT_EQ(pls->GetRunState(), CoBaseRun::kStateFailed);
  }
}

// ---- Restores ------------------------------------------------------------------------------

// The arrays of a run that its restores take.
struct RunArrays {
  std::vector<float> xOffset, xFactor, yOffsets, yFactors;
  struct PerY {
    Table U, S, V, UY, error, eig, w, p, valPred, valESS, valDist;
    LONG best = 0;
  };
  std::vector<PerY> perY;
};

RunArrays ArraysOf(IDoPLS* pls, ULONG numY) {
  RunArrays r;
  r.xOffset = Scaling(pls, svOffset, 0);
  r.xFactor = Scaling(pls, svFactor, 0);
  r.yOffsets = Scaling(pls, svOffset, -1);
  r.yFactors = Scaling(pls, svFactor, -1);
  const std::vector<float> best = BestIs(pls);
  for (ULONG j = 1; j <= numY; ++j) {
    RunArrays::PerY y;
    const LONG c = static_cast<LONG>(j);
    y.U = Get(pls, plsPerY_U, c);
    y.S = Get(pls, plsPerY_S, c);
    y.V = Get(pls, plsPerY_Loadings, c);
    y.UY = Get(pls, plsPerY_UY, c);
    y.error = Get(pls, plsPerY_ESSY, c);
    y.eig = Get(pls, plsPerY_Eigenvalues, c);
    y.eig.v.resize(static_cast<size_t>(y.eig.rows));  // column 1: the eigenvalues
    y.w = Get(pls, plsPerY_OSC_Weights, c);
    y.p = Get(pls, plsPerY_OSC_Loadings, c);
    y.valPred = Get(pls, plsPerY_ValidatedPredictedY, c);
    y.valESS = Get(pls, plsPerY_ValidatedESS, c);
    y.valDist = Get(pls, plsPerY_ValidatedMDist, c);
    y.best = static_cast<LONG>(best[j - 1]);
    r.perY.push_back(y);
  }
  return r;
}

HRESULT RestoreAlg(IDoPLSRestore* r, EXTERN_DATA_WAREHOUSE_ID node, const RunArrays& a) {
  FloatArg xo(a.xOffset), xf(a.xFactor), yo(a.yOffsets), yf(a.yFactors);
  return r->RestoreAlg(static_cast<LONG>(node), &xo, &xf, &yo, &yf);
}

// Restores Y j's factors as Y childIndex (kSameY: as Y j).
constexpr LONG kSameY = -1000;
HRESULT RestorePerY(IDoPLSRestore* r, ULONG j, const RunArrays& a, LONG childIndex = kSameY) {
  const RunArrays::PerY& y = a.perY[j - 1];
  FloatArg U(y.U.v), S(y.S.v), V(y.V.v), UY(y.UY.v), E(y.error.v), eig(y.eig.v), W(y.w.v), P(y.p.v);
  return r->RestoreAlgPerY(childIndex != kSameY ? childIndex : static_cast<LONG>(j), &U, &S, &V, &UY, &E, &eig,
                           y.w.v.empty() ? nullptr : &W, y.p.v.empty() ? nullptr : &P, y.best);
}

HRESULT RestoreValidation(IDoPLSRestore* r, ULONG j, const RunArrays& a, bool withESS = true) {
  const RunArrays::PerY& y = a.perY[j - 1];
  FloatArg pred(y.valPred.v), ess(y.valESS.v), dist(y.valDist.v);
  return r->RestorePerYValidation(static_cast<LONG>(j), y.valPred.cols, y.valPred.rows, &pred,
                                  withESS ? &ess : nullptr, &dist);
}

IDoPLSRestore* RestoreOf(PLSObject* o) { return static_cast<IDoPLSRestore*>(o); }

TEST_F(CoPLSTest, RestoresFromARunsArraysGiveTheRunsTables) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto run = RunReferenceModel(&node);
  const RunArrays arrays = ArraysOf(run.get(), 1);

  auto restored = NewObject();
  IDoPLSRestore* r = RestoreOf(restored.get());
  const EXTERN_DATA_WAREHOUSE_ID node2 = RunNodes(Options(MCENTER, kFactors, CROSS, 1));
  ASSERT_EQ(RestoreAlg(r, node2, arrays), S_OK) << DescribeErrors();
  EXPECT_EQ(restored->GetRunState(), CoBaseRun::kStatePartlyRestored);
  ASSERT_EQ(RestorePerY(r, 1, arrays), S_OK) << DescribeErrors();
  EXPECT_EQ(restored->GetRunState(), CoBaseRun::kStatePartlyRestored) << "the validated tables are still missing";
  ASSERT_EQ(RestoreValidation(r, 1, arrays), S_OK) << DescribeErrors();
  EXPECT_EQ(restored->GetRunState(), CoBaseRun::kStateResults);
  EXPECT_TRUE(Models(node2).empty()) << "a restore writes no model";

  EXPECT_EQ(BestIs(restored.get()), BestIs(run.get()));
  for (const Shape& s : kValidatedShapes) {
    const Table a = Get(restored.get(), s.which), b = Get(run.get(), s.which);
    EXPECT_EQ(a.hr, b.hr) << s.which << ": " << DescribeErrors();
    EXPECT_EQ(a.cols, b.cols) << s.which;
    EXPECT_EQ(a.rows, b.rows) << s.which;
    EXPECT_LE(WorstDiff(a.v, b.v), 1e-6 * (1.0 + WorstDiff(b.v, std::vector<float>(b.v.size(), 0.0f))))
        << "table " << s.which;
  }
}

TEST_F(CoPLSTest, RestoreOfATwoYOSCModelEndsWhenEveryYIsRestored) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  const ROptPLSstruct record = Options(MCENTER, 5, NOVAL, 0, 1);
  auto run = RunReferenceModel(&node, record, 2);
  const RunArrays arrays = ArraysOf(run.get(), 2);
  ASSERT_EQ(arrays.perY[0].w.cols, 1);

  auto restored = NewObject();
  IDoPLSRestore* r = RestoreOf(restored.get());
  ASSERT_EQ(RestoreAlg(r, RunNodes(record, 2), arrays), S_OK) << DescribeErrors();
  // The last Y first: state 4 only once Y 1 is restored too.
  ASSERT_EQ(RestorePerY(r, 2, arrays), S_OK) << DescribeErrors();
  EXPECT_EQ(restored->GetRunState(), CoBaseRun::kStatePartlyRestored);
  ASSERT_EQ(RestorePerY(r, 1, arrays), S_OK) << DescribeErrors();
  EXPECT_EQ(restored->GetRunState(), CoBaseRun::kStateResults);
  for (LONG j = 1; j <= 2; ++j) {
    for (LONG which : {plsPerY_RegressionVector, plsPerY_YFit, plsPerY_OSC_Weights, plsPerY_OSC_Loadings,
                       plsPerY_OSC_Scores, plsPerY_OSC_X, plsPerY_OutlierDiagnostics}) {
      const Table a = Get(restored.get(), which, j), b = Get(run.get(), which, j);
      ASSERT_EQ(a.hr, S_OK) << which;
      EXPECT_EQ(a.cols, b.cols) << which;
      EXPECT_EQ(a.rows, b.rows) << which;
      double scale = 0.0;
      for (float v : b.v) scale = std::max(scale, static_cast<double>(std::fabs(v)));
      EXPECT_LE(WorstDiff(a.v, b.v), 1e-4 * (1.0 + scale)) << "Y " << j << " table " << which;
    }
  }
}

TEST_F(CoPLSTest, RestoreStatesFollowEveryYAndItsValidation) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  const ROptPLSstruct record = Options(MCENTER, 4, CROSS, 5);
  auto run = RunReferenceModel(&node, record, 2);
  const RunArrays arrays = ArraysOf(run.get(), 2);

  auto restored = NewObject();
  IDoPLSRestore* r = RestoreOf(restored.get());
  ASSERT_EQ(RestoreAlg(r, RunNodes(record, 2), arrays), S_OK) << DescribeErrors();
  // Validation of Y 2 before its factors, then Y 1 completely: still
  // partial until Y 2's factors come.
  ASSERT_EQ(RestoreValidation(r, 2, arrays), S_OK) << DescribeErrors();
  EXPECT_EQ(restored->GetRunState(), CoBaseRun::kStatePartlyRestored);
  ASSERT_EQ(RestorePerY(r, 1, arrays), S_OK);
  ASSERT_EQ(RestoreValidation(r, 1, arrays, false), S_OK) << "a null ESS array stores nothing";
  EXPECT_EQ(restored->GetRunState(), CoBaseRun::kStatePartlyRestored);
  ASSERT_EQ(RestorePerY(r, 2, arrays), S_OK) << DescribeErrors();
  EXPECT_EQ(restored->GetRunState(), CoBaseRun::kStateResults);
  EXPECT_EQ(Get(restored.get(), plsPerY_YFit, 2).v, Get(run.get(), plsPerY_YFit, 2).v);
  EXPECT_EQ(Get(restored.get(), plsPerY_ValidatedESS, 2).v, Get(run.get(), plsPerY_ValidatedESS, 2).v);
  const Table noESS = Get(restored.get(), plsPerY_ValidatedESS, 1);
  EXPECT_EQ(noESS.hr, S_OK);
  EXPECT_EQ(noESS.cols, 0) << "Y 1's validated ESS was not given";
}

TEST_F(CoPLSTest, RestoresRefuseBadIndicesAndArrays) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  const ROptPLSstruct noval = Options(MCENTER, 4, NOVAL, 0);
  auto run = RunReferenceModel(&node, noval);
  const RunArrays arrays = ArraysOf(run.get(), 1);

  // A per-Y restore without RestoreAlg: no computational class.
  {
    auto o = NewObject();
    EXPECT_EQ(RestorePerY(RestoreOf(o.get()), 1, arrays), E_FAIL);
    EXPECT_EQ(FindError(ALGERR_MISSING_OBJECT).param, "The computational class pointer");
    EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateFailed);
  }
  // ChildIndex outside 1..Y count.
  for (LONG bad : {0, 2, -1}) {
    auto o = NewObject();
    IDoPLSRestore* r = RestoreOf(o.get());
    ASSERT_EQ(RestoreAlg(r, RunNodes(noval), arrays), S_OK) << DescribeErrors();
    EXPECT_EQ(RestorePerY(r, 1, arrays, bad), E_FAIL) << bad;
    EXPECT_EQ(FindError(ALGERR_VALUE_RANGE).param, "ChildIndex") << bad;
    EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateFailed) << bad;
    EXPECT_EQ(o->GetCalibrationSet()->GetChild(1)->GetV(), nullptr) << "nothing stored";
  }
  // An array that does not convert (U one element short): state 7, no
  // null stored.
  {
    auto o = NewObject();
    IDoPLSRestore* r = RestoreOf(o.get());
    ASSERT_EQ(RestoreAlg(r, RunNodes(noval), arrays), S_OK);
    RunArrays shortU = arrays;
    shortU.perY[0].U.v.pop_back();
    EXPECT_EQ(RestorePerY(r, 1, shortU), E_FAIL);
    EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateFailed);
    EXPECT_EQ(o->GetCalibrationSet()->GetChild(1)->GetU(), nullptr);
  }
  // Scaling vectors that do not fit the data.
  {
    auto o = NewObject();
    RunArrays shortOffset = arrays;
    shortOffset.xOffset.pop_back();
    EXPECT_EQ(RestoreAlg(RestoreOf(o.get()), RunNodes(noval), shortOffset), E_FAIL);
    EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateFailed);
  }
  // Validation tables of a model without validation.
  {
    auto o = NewObject();
    IDoPLSRestore* r = RestoreOf(o.get());
    ASSERT_EQ(RestoreAlg(r, RunNodes(noval), arrays), S_OK);
    std::vector<float> table(4 * kSamples, 1.0f);
    FloatArg pred(table);
    EXPECT_EQ(r->RestorePerYValidation(1, 4, kSamples, &pred, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(FindError(ERR_CODE_GENERAL).param, "Validation was not performed; nothing to restore.");
  }
  // A model without validation: the last Y ends the restore.
  {
    auto o = NewObject();
    IDoPLSRestore* r = RestoreOf(o.get());
    ASSERT_EQ(RestoreAlg(r, RunNodes(noval), arrays), S_OK);
    ASSERT_EQ(RestorePerY(r, 1, arrays), S_OK) << DescribeErrors();
    EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateResults);
    EXPECT_EQ(Get(o.get(), plsPerY_RegressionVector).v, Get(run.get(), plsPerY_RegressionVector).v);
  }
}

// ---- Getter edge cases ---------------------------------------------------------------------

TEST_F(CoPLSTest, FactorCountsOfTheGetters) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto pls = RunReferenceModel(&node);
  const float held = BestIs(pls.get())[0];

  // The X tables ignore ChildIdx1 and BestI.
  const Table x1 = Get(pls.get(), plsAlgRunX, 0, 0), x2 = Get(pls.get(), plsAlgRunX, 99, 7);
  EXPECT_EQ(x1.hr, S_OK);
  EXPECT_EQ(x1.v, x2.v);
  EXPECT_EQ(Get(pls.get(), plsPreprocessedX, -5, 3).hr, S_OK);
  EXPECT_EQ(BestIs(pls.get())[0], held);

  // (14, 1, 3) then (14, 1, 0): the three-factor vector both times.
  const Table b3 = Get(pls.get(), plsPerY_RegressionVector, 1, 3);
  EXPECT_EQ(Get(pls.get(), plsPerY_RegressionVector, 1, 0).v, b3.v);
  EXPECT_EQ(BestIs(pls.get())[0], 3.0f);
  // A BestI above A is limited to A.
  Get(pls.get(), plsPerY_RegressionVector, 1, 25);
  EXPECT_EQ(BestIs(pls.get())[0], static_cast<float>(kA));
  Get(pls.get(), plsPerY_RegressionVector, 1, 3);

  // Value 27: factor BestI, or the count held when BestI is 0; the count
  // held stays.
  const Table c5 = Get(pls.get(), plsPerY_ScoresContribution, 1, 5);
  ASSERT_EQ(c5.hr, S_OK);
  EXPECT_EQ(BestIs(pls.get())[0], 3.0f);
  const Table c0 = Get(pls.get(), plsPerY_ScoresContribution, 1, 0);
  const Table c3 = Get(pls.get(), plsPerY_ScoresContribution, 1, 3);
  ASSERT_EQ(c0.hr, S_OK);
  EXPECT_EQ(c0.v, c3.v);
  EXPECT_NE(c0.v, c5.v);
  // Column j of the contribution is centred X column j times V(f, j).
  const Table V = Get(pls.get(), plsPerY_Loadings);
  const Table pre = Get(pls.get(), plsPreprocessedX);
  for (LONG j : {1L, 200L, 401L})
    for (LONG i : {1L, 25L, 50L}) EXPECT_FLOAT_EQ(c5.At(j, i), pre.At(j, i) * V.At(5, j)) << j << " " << i;
  // A factor above A is refused; the count held stays and so does state 4.
  EXPECT_EQ(Get(pls.get(), plsPerY_ScoresContribution, 1, kA + 1).hr, E_FAIL);
  EXPECT_EQ(FindError(ALGERR_VALUE_RANGE).param, "BestI");
  EXPECT_EQ(BestIs(pls.get())[0], 3.0f);
  EXPECT_EQ(pls->GetRunState(), CoBaseRun::kStateResults);
}

TEST_F(CoPLSTest, GetterRefusals) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto pls = RunReferenceModel(&node, Options(MCENTER, 3, NOVAL, 0));
  struct Case {
    LONG which, child;
    ULONG code;
    const char* param;
    const char* source;
  };
  const Case cases[] = {
      {plsPerY_U, 0, kErrMustExceed, "The ChildIdx1 parameter", "CCoPLS::GetResultMatrix"},
      {plsPerY_U, 2, ALGERR_STEP_FAILED, "Get_Pls", "CCoPLS::GetResultMatrix"},
      {28, 1, ALGERR_BAD_ENUM_VALUE, "", "CCoPLS GetResultMatrix"},
      {-1, 1, ALGERR_BAD_ENUM_VALUE, "", "CCoPLS GetResultMatrix"},
  };
  for (const Case& c : cases) {
    const Table t = Get(pls.get(), c.which, c.child);
    EXPECT_EQ(t.hr, E_FAIL) << c.which << " " << c.child;
    const testsupport::ErrorSeen e = FindError(c.code);
    EXPECT_EQ(e.code, c.code) << DescribeErrors();
    EXPECT_EQ(e.param, c.param);
    EXPECT_EQ(e.source, c.source);
    EXPECT_EQ(pls->GetRunState(), CoBaseRun::kStateResults) << "a failing getter returns to 4";
  }
  // Tables of a validation that was not run: nothing, S_OK.
  const Table none = Get(pls.get(), plsPerY_ValidatedPredictedY);
  EXPECT_EQ(none.hr, S_OK);
  EXPECT_EQ(none.cols, 0);
  // Not implemented.
  float f = 0.0f;
  EXPECT_EQ(pls->GetTotalVar(&f), E_NOTIMPL);
  EXPECT_EQ(pls->CancelRun(), E_NOTIMPL);
  EXPECT_EQ(pls->GetProgress(&f), E_NOTIMPL);
  SAFEARRAY* sa = nullptr;
  EXPECT_EQ(pls->GetAlignToAnchors(&sa), E_NOTIMPL);
  // A second run on the object is refused.
  ROptPLSstruct record = Options(MCENTER, 3, NOVAL, 0);
  EXPECT_EQ(pls->RunDW(static_cast<LONG>(node), &record), E_FAIL);
}

TEST_F(CoPLSTest, NullOutPointersAndMissingSlotsFailWithErrorInformation) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto pls = RunReferenceModel(&node, Options(MCENTER, 3, NOVAL, 0));
  LONG cols = 0, rows = 0;
  SAFEARRAY* sa = nullptr;
  struct Case {
    const char* what;
    HRESULT expected;
    const char* param;  // the argument named by error 20050 ("" for none)
    HRESULT (*call)(IDoPLS*, LONG*, LONG*, SAFEARRAY**);
  };
  const Case cases[] = {
      {"GetResultMatrix NumCols", E_POINTER, "NumCols",
       [](IDoPLS* p, LONG*, LONG* r, SAFEARRAY** s) { return p->GetResultMatrix(plsPerY_U, 1, 0, nullptr, r, s); }},
      {"GetResultMatrix NumRows", E_POINTER, "NumRows",
       [](IDoPLS* p, LONG* c, LONG*, SAFEARRAY** s) { return p->GetResultMatrix(plsPerY_U, 1, 0, c, nullptr, s); }},
      {"GetResultMatrix ppsaResult", E_POINTER, "ppsaResult",
       [](IDoPLS* p, LONG* c, LONG* r, SAFEARRAY**) { return p->GetResultMatrix(plsPerY_U, 1, 0, c, r, nullptr); }},
      {"GetBestIForAllY", E_POINTER, "ppsaResult",
       [](IDoPLS* p, LONG*, LONG*, SAFEARRAY**) { return p->GetBestIForAllY(nullptr); }},
      {"GetScalingVector", E_POINTER, "ppsaResult",
       [](IDoPLS* p, LONG*, LONG*, SAFEARRAY**) { return p->GetScalingVector(svFactor, -1, nullptr); }},
      {"GetTotalVar", E_NOTIMPL, "", [](IDoPLS* p, LONG*, LONG*, SAFEARRAY**) { return p->GetTotalVar(nullptr); }},
      {"GetProgress", E_NOTIMPL, "", [](IDoPLS* p, LONG*, LONG*, SAFEARRAY**) { return p->GetProgress(nullptr); }},
      {"CancelRun", E_NOTIMPL, "", [](IDoPLS* p, LONG*, LONG*, SAFEARRAY**) { return p->CancelRun(); }},
      {"GetAlignToAnchors", E_NOTIMPL, "",
       [](IDoPLS* p, LONG*, LONG*, SAFEARRAY**) { return p->GetAlignToAnchors(nullptr); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(pls.get(), &cols, &rows, &sa), c.expected) << c.what;
    EXPECT_FALSE(algtest::TakeErrorInfo().empty()) << c.what << ": error information";
    if (c.param[0] != '\0') {
      const testsupport::ErrorSeen e = FindError(ALGERR_MISSING_OBJECT);
      EXPECT_EQ(e.param, c.param) << c.what;
      EXPECT_EQ(e.source, std::string("CCoPLS::") + std::string(c.what).substr(0, std::string(c.what).find(' ')));
    }
    EXPECT_EQ(sa, nullptr) << c.what;
    EXPECT_EQ(pls->GetRunState(), CoBaseRun::kStateResults) << c.what << ": the results stay";
  }
  EXPECT_EQ(Get(pls.get(), plsPerY_U).hr, S_OK);
}

// ---- Run failures --------------------------------------------------------------------------

// A warehouse that refuses to store a PLS model holder (after its MODEL
// node was made).
class HolderRefusingWarehouse : public cobasetest::FlakyWarehouse {
 public:
  using FlakyWarehouse::FlakyWarehouse;
  HRESULT STDMETHODCALLTYPE SetData(EXTERN_DATA_WAREHOUSE_ID t, TagRef* d) override {
    if (d != nullptr && d->GetType() == TAGREF_TYPE_HOLDER_PLS) return E_FAIL;
    return FlakyWarehouse::SetData(t, d);
  }
};

TEST_F(CoPLSTest, AResultsNodeThatCannotBeStoredIsRemovedAndTheModelFreed) {
  const ROptPLSstruct record = Options(MCENTER, 3, NOVAL, 0);
  const EXTERN_DATA_WAREHOUSE_ID node = RunNodes(record);
  auto* refusing = new HolderRefusingWarehouse(forest_);
  ReleaseGlobalDW();
  ASSERT_TRUE(SetGlobalDW(refusing));
  auto pls = NewObject();
  ROptPLSstruct again = record;
  const HRESULT hr = pls->RunDW(static_cast<LONG>(node), &again);
  ReleaseGlobalDW();
  SetGlobalDW(forest_);
  refusing->Release();
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_TRUE(Models(node).empty()) << "the MODEL node made was removed";
  EXPECT_TRUE(cobasetest::Children(dw_, node).empty());
  // The holder that was freed gave back its reference on the object.
  EXPECT_EQ(pls->AddRef() - 1, 1u);
  pls->Release();
  // The computation had completed: the tables stay readable.
  EXPECT_EQ(pls->GetRunState(), CoBaseRun::kStateResults);
  EXPECT_EQ(Get(pls.get(), plsPerY_RegressionVector).rows, kP);
}

TEST_F(CoPLSTest, PreparationFailuresLeaveNoCalibrationSet) {
  struct Case {
    const char* what;
    ROptPLSstruct record;
    ULONG code;
    bool beforeTheSet;
  };
  ROptPLSstruct badProbability = Options(MCENTER, 3, NOVAL, 0);
  badProbability.fModelingProb = 1.5f;
  const Case cases[] = {
      {"probability", badProbability, ERR_CODE_GENERAL, true},
      {"factors", Options(MCENTER, 0, NOVAL, 0), ALGERR_FACTOR_RANGE, false},
      {"leave-out", Options(MCENTER, 3, CROSS, 40), ALGERR_LEAVEOUT_RANGE, false},
      {"validation", Options(MCENTER, 3, static_cast<ValidationChoice>(7), 1), ALGERR_INVALID_OPTION, false},
      {"scaling", Options(static_cast<ScalingChoice>(9), 3, NOVAL, 0), ALGERR_INVALID_OPTION, true},
  };
  for (const Case& c : cases) {
    const EXTERN_DATA_WAREHOUSE_ID node = RunNodes(c.record);
    auto pls = NewObject();
    ROptPLSstruct record = c.record;
    EXPECT_EQ(pls->RunDW(static_cast<LONG>(node), &record), E_FAIL) << c.what;
    EXPECT_EQ(FindError(c.code).code, c.code) << c.what << ": " << DescribeErrors();
    EXPECT_EQ(pls->GetRunState(), CoBaseRun::kStateFailed) << c.what;
    EXPECT_TRUE(Models(node).empty()) << c.what;
    // Refused before the set was made, or by the set's own checks.
    EXPECT_EQ(pls->GetCalibrationSet() == nullptr, c.beforeTheSet) << c.what;
  }
  // A subset without Y.
  testsupport::ClearErrors();
  NVectorFloat* xa = cobasetest::MakeFloats(4, 6, [](ULONG c, ULONG r) { return 1.0 * c * r + r * r; });
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  ASSERT_TRUE(WarehouseData(&subset, xa, nullptr, nullptr, nullptr, nullptr));
  EXTERN_DATA_WAREHOUSE_ID dataset = 0;
  dw_->Parent(subset, &dataset);
  datasets_.push_back(dataset);
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  dw_->AddChild(subset, 3, &node);
  dw_->Label(node, edttALGRUN_OPTIONS);
  auto pls = NewObject();
  ROptPLSstruct record = Options(MCENTER, 2, NOVAL, 0);
  EXPECT_EQ(pls->RunDW(static_cast<LONG>(node), &record), E_FAIL);
  EXPECT_EQ(FindError(ALGERR_NO_Y_DATA).code, static_cast<ULONG>(ALGERR_NO_Y_DATA)) << DescribeErrors();
  EXPECT_EQ(pls->GetCalibrationSet(), nullptr);
}

}  // namespace
