// The prediction frame (CoBasePredict) on a real CoForest of the Storvik
// server: which records a predictor binds (models, the holders of run MODEL
// nodes, the refusals), the prediction X of a subset padded or truncated to
// the model's width only with the process-wide mismatch flag and within
// M / 100 columns (the host's subset never changed, no node left behind,
// the count posted to the log), the model's own column selection and
// transforms, the X repeats, the anchors of an aligning model, the
// model-transfer adjustment, and the VARIANT of GetResultMatrixDC; then the
// predict body through a predictor class of the test's own: the method
// frames with their argument checks, HRESULTs, error information and the
// state they leave after a failure, the temporary dataset of an array-based
// prediction (gone after success, failure and exception), null
// out-pointers, and the dual dispatch of array and scalar arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/services/CCoGeneral.h"
#include "algorithms/framework/CoBasePredict.h"
#include "algorithms/framework/DualDispatch.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/PredictArrays.h"
#include "algorithms/framework/ResultRows.h"
#include "algorithms/framework/GlobalWarehouse.h"
#include "algorithms/framework/transform/Transform.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "core/DataConversion.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"
#include "foundation/NMark.h"
#include "foundation/NVector.h"
#include "foundation/TagRefTypes.h"
#include "models/ModelFBReg.h"
#include "models/ModelHolder.h"
#include "models/ModelPCA.h"
#include "models/TransformOptions.h"
#include "models/WarehouseDataHolder.h"
#include "platwin/server.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using cobasetest::MakeFloats;
using testsupport::ClearErrors;
using testsupport::DescribeErrors;
using testsupport::ErrorScopeTest;
using testsupport::FindError;
using testsupport::HasAnyError;

// Element (c, r) of the host's test data, both 1-based.
float Cell(ULONG c, ULONG r) { return static_cast<float>(r * 1000 + c) * 0.5f; }

// A PLS model of `total` X variables; `excluded` lists 1-based excluded
// variables (an exclusion mark is stored only when given).
ModelFBReg* PlsModel(ULONG total, const std::vector<ULONG>& excluded = {}, TransformOptions* recipe = nullptr) {
  auto* m = new ModelFBReg("test", IDPLS);
  m->SetModelVersion(500);
  m->SetTotalXCount(total);
  m->SetIncludedXCount(total - static_cast<ULONG>(excluded.size()));
  if (!excluded.empty()) {
    auto* mark = new NMark(1u, 1u, total);
    mark->SetAll(0);
    for (ULONG v : excluded) {
      const ULONG k = v - 1;
      mark->SetAt(1, &k, 1);
    }
    m->SetXExclusionMark(mark);
  }
  if (recipe != nullptr) m->SetTransformOptions(recipe);
  return m;
}

// A recipe of the given methods.
TransformOptions* Recipe(std::vector<ULONG> codes) {
  auto* t = new TransformOptions;
  t->SetMethodList(static_cast<ULONG>(codes.size()), codes.data());
  return t;
}

// The columns of a matrix's row as a vector of floats.
std::vector<float> RowOf(Matrix* m, ULONG r) {
  std::vector<float> out;
  for (ULONG c = 1; c <= m->GetCols(); ++c) out.push_back(m->Get(c, r));
  return out;
}

class CoBasePredictTest : public cobasetest::GlobalWarehouseTest {
 protected:
  void SetUp() override {
    GlobalWarehouseTest::SetUp();
    if (HasFatalFailure()) return;
    SetModelXVarMismatchAllowed(false);
    roots_ = cobasetest::Roots(dw_).size();
  }
  void TearDown() override {
    for (EXTERN_DATA_WAREHOUSE_ID node : made_) dw_->Remove(node);
    SetModelXVarMismatchAllowed(false);
    ErrorScopeTest::TearDown();
  }

  // A root node holding `record` (labelled MODEL).
  EXTERN_DATA_WAREHOUSE_ID Node(TagRef* record) {
    EXTERN_DATA_WAREHOUSE_ID node = 0;
    EXPECT_EQ(dw_->AddChild(0, 3, &node), S_OK);
    EXPECT_EQ(dw_->Label(node, edttMODEL), S_OK);
    if (record != nullptr) {
      EXPECT_EQ(dw_->SetData(node, record), S_OK);
    }
    made_.push_back(node);
    return node;
  }
  // A dataset with a subset of `cols` x `rows` cells Cell(c, r); its subset
  // node.
  EXTERN_DATA_WAREHOUSE_ID Subset(ULONG cols, ULONG rows) {
    EXTERN_DATA_WAREHOUSE_ID subset = 0;
    EXPECT_TRUE(WarehouseData(&subset, MakeFloats(cols, rows, Cell), nullptr, nullptr, nullptr, nullptr))
        << DescribeErrors();
    EXTERN_DATA_WAREHOUSE_ID dataset = 0;
    dw_->Parent(subset, &dataset);
    made_.push_back(dataset);
    roots_ += 1;
    return subset;
  }
  // Binds a model through a fresh node.
  void Bind(CoBasePredict* p, ModelBase* model) {
    ASSERT_TRUE(p->InitUsingDW(Node(model), nullptr, 0)) << DescribeErrors();
    roots_ += 1;
  }

  size_t roots_ = 0;
  std::vector<EXTERN_DATA_WAREHOUSE_ID> made_;
};

// ---- Binding a model ----------------------------------------------------------------------

TEST_F(CoBasePredictTest, IsModelKindMatchesHoldersToRequestedKinds) {
  struct Case {
    ULONG type, kind;
    const char* name;
    bool match;
  } cases[] = {
      {47, 16, "ALS", true},   {48, 17, "MCR", true},   {49, 18, "CLS", true},     {50, 19, "KNN", true},
      {51, 20, "PCA", true},   {52, 21, "SIMCA", true}, {45, 23, "PLS", true},     {46, 23, "PCR", true},
      {44, 23, "PLS-DA", true}, {45, 23, "PCR", false}, {46, 23, "PLS", false},    {44, 23, "PLS", false},
      {51, 21, "PCA", false},  {23, 23, "PLS", false},  {45, 22, "PLS", false},    {45, 23, nullptr, false},
      {20, 20, "PCA", false},  {53, 53, "LWR", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CoBasePredict::IsModelKind(c.type, c.kind, c.name), c.match)
        << c.type << " " << c.kind << " " << (c.name ? c.name : "(null)");
}

TEST_F(CoBasePredictTest, InitUsingDWTakesTheModelOfAHolderOrTheModelItself) {
  CoBasePredict p;
  // The holder of a PLS run's MODEL node: the model inside it.
  ModelFBReg* held = PlsModel(10);
  auto* holder = new ModelHolder(TAGREF_TYPE_HOLDER_PLS);
  ASSERT_TRUE(holder->SetModel(held));
  ASSERT_TRUE(p.InitUsingDW(Node(holder), "PLS", TAGREF_TYPE_MODEL_FBREG)) << DescribeErrors();
  EXPECT_EQ(p.GetModel(), held);
  // A model record of the requested kind (a loaded model file).
  ModelFBReg* own = PlsModel(12);
  ASSERT_TRUE(p.InitUsingDW(Node(own), "PLS", TAGREF_TYPE_MODEL_FBREG)) << DescribeErrors();
  EXPECT_EQ(p.GetModel(), own);
  EXPECT_FALSE(HasAnyError()) << DescribeErrors();
}

TEST_F(CoBasePredictTest, InitUsingDWRefusesOtherKindsAndEmptyNodes) {
  auto* pcrHolder = new ModelHolder(TAGREF_TYPE_HOLDER_PCR);
  ASSERT_TRUE(pcrHolder->SetModel(new ModelFBReg("pcr", IDPCR)));
  struct Case {
    TagRef* record;
    const char* name;
    ULONG kind;
    ULONG code;
    const char* param;
  } cases[] = {
      {pcrHolder, "PLS", TAGREF_TYPE_MODEL_FBREG, ALGERR_WRONG_MODEL_KIND, "PLS"},
      {new ModelPCA("pca"), "PLS", TAGREF_TYPE_MODEL_FBREG, ALGERR_WRONG_MODEL_KIND, "PLS"},
      {new ModelFBReg("pls", IDPLS), "PCA", TAGREF_TYPE_MODEL_PCA, ALGERR_WRONG_MODEL_KIND, "PCA"},
      {nullptr, "PLS", TAGREF_TYPE_MODEL_FBREG, ALGERR_MISSING_OBJECT, "Model"},
      {new NVectorFloat(1, 3u), nullptr, 0, ALGERR_WRONG_OBJECT_TYPE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    CoBasePredict p;
    ClearErrors();
    EXPECT_FALSE(p.InitUsingDW(Node(c.record), c.name, c.kind));
    EXPECT_EQ(p.GetModel(), nullptr);
    const testsupport::ErrorSeen e = FindError(c.code);
    EXPECT_EQ(e.code, c.code) << DescribeErrors();
    EXPECT_EQ(e.source, "CoBasePredict::InitUsingDW");
    EXPECT_EQ(e.param, c.param);
  }
}

TEST_F(CoBasePredictTest, ComputationalClassExistsNamesTheMissingStep) {
  int object = 0;
  EXPECT_TRUE(CoBasePredict::ComputationalClassExists(&object, true));
  EXPECT_FALSE(HasAnyError());
  for (bool needsPrediction : {true, false}) {
    ClearErrors();
    EXPECT_FALSE(CoBasePredict::ComputationalClassExists(nullptr, needsPrediction));
    const ULONG code = needsPrediction ? ALGERR_NO_PREDICTION : ALGERR_NO_PREDICTOR;
    EXPECT_EQ(testsupport::LastErrorCode(), code);
    EXPECT_EQ(testsupport::LastErrorSource(), "CoBasePredict::ComputationalClassExists");
  }
}

// ---- The prediction X -------------------------------------------------------------------

// Pad and truncate: the mismatch flag (set as the host sets it, through
// CoGeneral), the tolerance of M / 100 columns, the values of added columns,
// the log entries; the host's subset is never changed and no node stays.
TEST_F(CoBasePredictTest, GenPdtXUnadjustedPadsOrTruncatesACopyWithinTheTolerance) {
  const std::string logFolder = testsupport::FreshTestFolder("") + "/log/";
  testsupport::LogInto(logFolder);
  platwin::ComObject<CCoGeneral>* general = platwin::ComObject<CCoGeneral>::New();
  ASSERT_NE(general, nullptr);
  IUGeneralPrediction* flag = static_cast<IUGeneralPrediction*>(general);

  struct Case {
    ULONG model, data;
    LONG allow;  // the value handed to AllowModelXVarMismatch
    ULONG code;  // 0: accepted
    std::vector<LONG> params;
    const char* posted;
  } cases[] = {
      {250, 252, 1, ALGERR_MODEL_XVAR_MISMATCH, {250, 252}, nullptr},  // 1 is not true
      {250, 252, 0, ALGERR_MODEL_XVAR_MISMATCH, {250, 252}, nullptr},
      {250, 252, -1, 0, {}, "Prediction data truncated by 2 columns"},
      {250, 248, -1, 0, {}, "Prediction data extended by 2 columns"},
      {250, 247, -1, ALGERR_MISMATCH_TOO_LARGE, {250, 247, 2}, nullptr},
      {99, 98, -1, ALGERR_MISMATCH_TOO_LARGE, {99, 98, 0}, nullptr},
      {100, 101, -1, 0, {}, "Prediction data truncated by 1 columns"},
      {250, 250, 1, 0, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.model) + " against " + std::to_string(c.data) + " allow " +
                 std::to_string(c.allow));
    ASSERT_EQ(flag->AllowModelXVarMismatch(c.allow), S_OK);
    CoBasePredict p;
    ASSERT_NO_FATAL_FAILURE(Bind(&p, PlsModel(c.model)));
    const EXTERN_DATA_WAREHOUSE_ID subset = Subset(c.data, 3);
    WarehouseDataHolder* holder = GetSubsetData(subset);
    ASSERT_NE(holder, nullptr);
    NVectorFloat* block = holder->GetBlock(1);
    const size_t messagesBefore = testsupport::PostedMessages(logFolder).size();
    ClearErrors();

    Matrix* x = p.GenPdtXUnadjusted(subset);
    if (c.code != 0) {
      EXPECT_EQ(x, nullptr);
      const testsupport::ErrorSeen e = FindError(c.code);
      EXPECT_EQ(e.code, c.code) << DescribeErrors();
      EXPECT_EQ(e.source, "CoBasePredict::GenPdtXUnadjusted");
      ASSERT_EQ(e.words.size(), c.params.size());
      for (size_t i = 0; i < c.params.size(); ++i) EXPECT_EQ(static_cast<LONG>(e.words[i]), c.params[i]);
    } else {
      ASSERT_NE(x, nullptr) << DescribeErrors();
      x->AddRef();
      EXPECT_EQ(x->GetCols(), c.model);
      EXPECT_EQ(x->GetRows(), 3u);
      for (ULONG r = 1; r <= 3; ++r) {
        for (ULONG col = 1; col <= c.model; ++col) {
          // Added columns repeat the row's last value.
          const float expected = Cell(std::min(col, c.data), r);
          ASSERT_EQ(x->Get(col, r), expected) << col << "," << r;
        }
      }
      x->Release();
      EXPECT_FALSE(HasAnyError()) << DescribeErrors();
    }
    // The host's subset holds its own X, unchanged.
    EXPECT_EQ(holder->GetBlock(1), block);
    ASSERT_EQ(block->GetHighMark(0), c.data);
    for (ULONG col = 0; col < c.data; col += 7) EXPECT_EQ(block->Get(col, 2u), Cell(col + 1, 3));
    // No temporary node stays; the count goes to the log only.
    EXPECT_EQ(cobasetest::Roots(dw_).size(), roots_);
    const std::vector<std::string> posted = testsupport::PostedMessages(logFolder);
    if (c.posted != nullptr) {
      ASSERT_EQ(posted.size(), messagesBefore + 1);
      EXPECT_EQ(posted.back(), c.posted);
    } else {
      EXPECT_EQ(posted.size(), messagesBefore);
    }
  }
  general->Release();
}

TEST_F(CoBasePredictTest, GenPdtXUnadjustedUsesTheModelsColumnSelection) {
  CoBasePredict p;
  ASSERT_NO_FATAL_FAILURE(Bind(&p, PlsModel(6, {2, 5})));
  const EXTERN_DATA_WAREHOUSE_ID subset = Subset(6, 4);
  Matrix* x = p.GenPdtXUnadjusted(subset);
  ASSERT_NE(x, nullptr) << DescribeErrors();
  x->AddRef();
  ASSERT_EQ(x->GetCols(), 4u);
  EXPECT_EQ(RowOf(x, 2), (std::vector<float>{Cell(1, 2), Cell(3, 2), Cell(4, 2), Cell(6, 2)}));
  x->Release();
  // The model's mark is the object's column bitmap now.
  EXPECT_EQ(p.GetColumnBitmap(), p.GetModel()->GetXExclusionMark());

  // A model whose included count disagrees with its selection: 20057.
  CoBasePredict q;
  ModelFBReg* wrong = PlsModel(6, {2});
  wrong->SetIncludedXCount(6);
  ASSERT_NO_FATAL_FAILURE(Bind(&q, wrong));
  ClearErrors();
  EXPECT_EQ(q.GenPdtXUnadjusted(subset), nullptr);
  const testsupport::ErrorSeen e = FindError(ALGERR_PREDICT_X_COLUMNS);
  ASSERT_EQ(e.code, static_cast<ULONG>(ALGERR_PREDICT_X_COLUMNS)) << DescribeErrors();
  EXPECT_EQ(e.words, (std::vector<unsigned long long>{6, 5}));
}

TEST_F(CoBasePredictTest, GenPdtXUnadjustedRefusesMissingValuesWithoutTransforms) {
  CoBasePredict p;
  ASSERT_NO_FATAL_FAILURE(Bind(&p, PlsModel(3)));
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  ASSERT_TRUE(WarehouseData(&subset, MakeFloats(3, 2, [](ULONG c, ULONG r) { return c == 2 && r == 2 ? 1e38f : 1.0f; }),
                            nullptr, nullptr, nullptr, nullptr));
  EXTERN_DATA_WAREHOUSE_ID dataset = 0;
  dw_->Parent(subset, &dataset);
  made_.push_back(dataset);
  EXPECT_EQ(p.GenPdtXUnadjusted(subset), nullptr);
  EXPECT_EQ(FindError(ALGERR_X_MISSING_VALUES).source, "CoBasePredict::GenPdtXUnadjusted") << DescribeErrors();
  // Node 0 and a predictor without a model fail clearly.
  ClearErrors();
  EXPECT_EQ(p.GenPdtXUnadjusted(0), nullptr);
  EXPECT_EQ(testsupport::LastErrorCode(), static_cast<ULONG>(ALGERR_NODE_ZERO));
  CoBasePredict empty;
  ClearErrors();
  EXPECT_EQ(empty.GenPdtXUnadjusted(subset), nullptr);
  EXPECT_EQ(FindError(ALGERR_MISSING_OBJECT).param, "Model");
}

// ---- X repeats ----------------------------------------------------------------------------

TEST_F(CoBasePredictTest, GenXRepeatInTreatsTheRepeatsLikeThePredictionX) {
  // Without transforms: the model's included columns.
  CoBasePredict p;
  ASSERT_NO_FATAL_FAILURE(Bind(&p, PlsModel(5, {1, 4})));
  Matrix* repeats = new Matrix(5, 2);
  repeats->AddRef();
  for (ULONG c = 1; c <= 5; ++c)
    for (ULONG r = 1; r <= 2; ++r) repeats->Set(c, r, Cell(c, r));
  Matrix* in = p.GenXRepeatIn(repeats);
  ASSERT_NE(in, nullptr) << DescribeErrors();
  in->AddRef();
  EXPECT_EQ(RowOf(in, 1), (std::vector<float>{Cell(2, 1), Cell(3, 1), Cell(5, 1)}));
  in->Release();
  // All included: a copy.
  CoBasePredict all;
  ASSERT_NO_FATAL_FAILURE(Bind(&all, PlsModel(5)));
  in = all.GenXRepeatIn(repeats);
  ASSERT_NE(in, nullptr);
  in->AddRef();
  EXPECT_NE(in, repeats);
  EXPECT_EQ(RowOf(in, 2), RowOf(repeats, 2));
  in->Release();

  // Refusals: none given, another width.
  ClearErrors();
  EXPECT_EQ(p.GenXRepeatIn(nullptr), nullptr);
  EXPECT_EQ(FindError(ALGERR_MISSING_OBJECT).param, "Xrepeat matrix");
  Matrix* narrow = new Matrix(4, 2);
  narrow->AddRef();
  ClearErrors();
  EXPECT_EQ(p.GenXRepeatIn(narrow), nullptr);
  const testsupport::ErrorSeen e = FindError(ALGERR_REPEAT_COLUMNS);
  EXPECT_EQ(e.source, "CoBasePredict::GenXRepeatIn") << DescribeErrors();
  EXPECT_EQ(e.words, (std::vector<unsigned long long>{5, 4}));
  narrow->Release();
  repeats->Release();
}

// With transforms the engine of the prediction X runs on the repeats: the
// repeats come out as the same rows would in a prediction.
TEST_F(CoBasePredictTest, GenXRepeatInRunsTheEngineOfThePredictionX) {
  CoBasePredict p;
  ASSERT_NO_FATAL_FAILURE(Bind(&p, PlsModel(6, {3}, Recipe({tmSNV}))));
  const EXTERN_DATA_WAREHOUSE_ID subset = Subset(6, 4);
  Matrix* x = p.GenPdtXUnadjusted(subset);
  ASSERT_NE(x, nullptr) << DescribeErrors();
  x->AddRef();
  Matrix* repeats = new Matrix(6, 2);
  repeats->AddRef();
  for (ULONG c = 1; c <= 6; ++c) {
    repeats->Set(c, 1, Cell(c, 3));
    repeats->Set(c, 2, Cell(c, 1));
  }
  Matrix* in = p.GenXRepeatIn(repeats);
  ASSERT_NE(in, nullptr) << DescribeErrors();
  in->AddRef();
  ASSERT_EQ(in->GetCols(), 5u);
  EXPECT_EQ(RowOf(in, 1), RowOf(x, 3));
  EXPECT_EQ(RowOf(in, 2), RowOf(x, 1));
  in->Release();
  repeats->Release();
  x->Release();
}

// ---- Anchors ------------------------------------------------------------------------------

TEST_F(CoBasePredictTest, SetAnchorDataStoresTheAnchorsOfAnAligningModel) {
  std::vector<float> values(6);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i + 1);
  SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, 6);
  float* data = nullptr;
  SafeArrayAccessData(sa, reinterpret_cast<void**>(&data));
  std::copy(values.begin(), values.end(), data);
  SafeArrayUnaccessData(sa);

  // A model that does not align: nothing to do.
  CoBasePredict plain;
  ASSERT_NO_FATAL_FAILURE(Bind(&plain, PlsModel(4, {}, Recipe({tmSNV}))));
  EXPECT_TRUE(plain.SetAnchorData(&sa, 2, 3));
  EXPECT_EQ(plain.GetModel()->GetTransformOptions()->GetHelperItem(thiAlignAnchors), nullptr);

  CoBasePredict p;
  ASSERT_NO_FATAL_FAILURE(Bind(&p, PlsModel(4, {}, Recipe({tmAlign}))));
  ASSERT_TRUE(p.SetAnchorData(&sa, 2, 3)) << DescribeErrors();
  auto* anchors = static_cast<NVectorFloat*>(p.GetModel()->GetTransformOptions()->GetHelperItem(thiAlignAnchors));
  ASSERT_NE(anchors, nullptr);
  ASSERT_EQ(anchors->GetNumDims(), 2u);
  EXPECT_EQ(anchors->GetHighMark(0), 2u);
  EXPECT_EQ(anchors->GetHighMark(1), 3u);
  EXPECT_EQ(anchors->Get(1u, 0u), 4.0f);  // column 2, row 1
  // Six entries are not 2 by 4.
  ClearErrors();
  EXPECT_FALSE(p.SetAnchorData(&sa, 2, 4));
  EXPECT_EQ(testsupport::LastErrorCode(), static_cast<ULONG>(ERR_CODE_GENERAL));
  SafeArrayDestroy(sa);
}

TEST_F(CoBasePredictTest, AnAligningModelRefusesAnchorsThatAreNotFiniteNumbers) {
  // Each of NaN and both infinities in one anchor: refused with 20940 and
  // nothing stored; the finite anchors are taken afterwards.
  for (float poison : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(poison);
    SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, 6);
    float* data = nullptr;
    SafeArrayAccessData(sa, reinterpret_cast<void**>(&data));
    for (int i = 0; i < 6; ++i) data[i] = static_cast<float>(i + 1);
    data[4] = poison;
    SafeArrayUnaccessData(sa);
    ClearErrors();
    CoBasePredict p;
    ASSERT_NO_FATAL_FAILURE(Bind(&p, PlsModel(4, {}, Recipe({tmAlign}))));
    EXPECT_FALSE(p.SetAnchorData(&sa, 2, 3));
    EXPECT_EQ(testsupport::LastErrorCode(), 20940u) << DescribeErrors();
    EXPECT_EQ(p.GetModel()->GetTransformOptions()->GetHelperItem(thiAlignAnchors), nullptr);
    SafeArrayAccessData(sa, reinterpret_cast<void**>(&data));
    data[4] = 5.0f;
    SafeArrayUnaccessData(sa);
    ClearErrors();
    EXPECT_TRUE(p.SetAnchorData(&sa, 2, 3)) << DescribeErrors();
    SafeArrayDestroy(sa);
  }
}

// ---- Model-transfer adjustment ------------------------------------------------------------

TEST_F(CoBasePredictTest, AdjustXForRegressionAddsTheDifferenceOfThePairedRows) {
  // A model with two transfer samples (Y 10 and 20); one repeat of the second
  // measured on another instrument.
  ModelFBReg* model = PlsModel(3);
  ASSERT_TRUE(model->CreateComponents(1));
  model->SetCalTransferInfo(1);
  auto* tx = new NVectorFloat(2, 3u, 2u);
  auto* ty = new NVectorFloat(2, 1u, 2u);
  for (ULONG c = 0; c < 3; ++c) {
    tx->Set(1.0f + c, c, 0u);
    tx->Set(10.0f + c, c, 1u);
  }
  ty->Set(10.0f, 0u, 0u);
  ty->Set(20.0f, 0u, 1u);
  ASSERT_TRUE(model->SetTransferX(tx));
  ASSERT_TRUE(model->SetTransferY(ty));
  CoBasePredict p;
  ASSERT_NO_FATAL_FAILURE(Bind(&p, model));
  const EXTERN_DATA_WAREHOUSE_ID subset = Subset(3, 2);
  Matrix* x = p.GenPdtXUnadjusted(subset);
  ASSERT_NE(x, nullptr) << DescribeErrors();
  x->AddRef();
  Matrix* xr = new Matrix(3, 1);
  Matrix* yr = new Matrix(1, 1);
  xr->AddRef();
  yr->AddRef();
  for (ULONG c = 1; c <= 3; ++c) xr->Set(c, 1, 10.0f + (c - 1) + 0.25f * c);
  yr->Set(1, 1, 20.0f);
  Matrix* adjusted = p.AdjustXForRegression(adjADDITIVE, 0, 0.0f, xr, yr, x);
  ASSERT_NE(adjusted, nullptr) << DescribeErrors();
  adjusted->AddRef();
  for (ULONG r = 1; r <= 2; ++r)
    for (ULONG c = 1; c <= 3; ++c) EXPECT_FLOAT_EQ(adjusted->Get(c, r), Cell(c, r) - 0.25f * c);
  adjusted->Release();
  // A Y repeat that matches no transfer sample: the adjuster's refusal.
  yr->Set(1, 1, 30.0f);
  ClearErrors();
  EXPECT_EQ(p.AdjustXForRegression(adjADDITIVE, 0, 0.0f, xr, yr, x), nullptr);
  EXPECT_EQ(testsupport::LastErrorCode(), static_cast<ULONG>(ALGERR_TOC_NO_MATCH)) << DescribeErrors();
  // Repeats of another width never reach it.
  ClearErrors();
  Matrix* wide = new Matrix(4, 1);
  wide->AddRef();
  EXPECT_EQ(p.AdjustXForRegression(adjADDITIVE, 0, 0.0f, wide, yr, x), nullptr);
  EXPECT_EQ(testsupport::LastErrorCode(), static_cast<ULONG>(ALGERR_REPEAT_COLUMNS));
  wide->Release();
  xr->Release();
  yr->Release();
  x->Release();
}

TEST_F(CoBasePredictTest, AdjustXForClassesPairsPcaRepeatsByPosition) {
  // A PCA model with one transfer sample; its repeat on another instrument
  // reads 0.5 more at every variable.
  auto* model = new ModelPCA("pca");
  model->SetModelVersion(500);
  model->SetTotalXCount(4);
  model->SetIncludedXCount(4);
  model->SetCalTransferInfo(1);
  auto* tx = new NVectorFloat(2, 4u, 1u);
  for (ULONG c = 0; c < 4; ++c) tx->Set(2.0f * (c + 1), c, 0u);
  ASSERT_TRUE(model->SetTransferX(tx));
  CoBasePredict p;
  ASSERT_NO_FATAL_FAILURE(Bind(&p, model));
  const EXTERN_DATA_WAREHOUSE_ID subset = Subset(4, 3);
  Matrix* x = p.GenPdtXUnadjusted(subset);
  ASSERT_NE(x, nullptr) << DescribeErrors();
  x->AddRef();
  Matrix* xr = new Matrix(4, 1);
  xr->AddRef();
  for (ULONG c = 1; c <= 4; ++c) xr->Set(c, 1, 2.0f * c + 0.5f);
  Matrix* adjusted = p.AdjustXForClasses(adjADDITIVE, 0, 0.0f, xr, nullptr, x, false);
  ASSERT_NE(adjusted, nullptr) << DescribeErrors();
  adjusted->AddRef();
  for (ULONG r = 1; r <= 3; ++r)
    for (ULONG c = 1; c <= 4; ++c) EXPECT_FLOAT_EQ(adjusted->Get(c, r), Cell(c, r) - 0.5f);
  adjusted->Release();
  // A type outside 1..4 is refused by the adjuster.
  ClearErrors();
  EXPECT_EQ(p.AdjustXForClasses(static_cast<VmADJUST>(7), 0, 0.0f, xr, nullptr, x, false), nullptr);
  EXPECT_TRUE(HasAnyError());
  xr->Release();
  x->Release();
}

// ---- GetResultMatrixDC --------------------------------------------------------------------

// A predictor's GetResultMatrix: table 1 is 2 by 3 of 1..6; anything else
// fails.
struct FakePredict {
  HRESULT GetResultMatrix(LONG which, LONG index, LONG second, LONG* cols, LONG* rows, SAFEARRAY** out) {
    calls.push_back({which, index, second});
    if (which != 1) return E_FAIL;
    Matrix* m = new Matrix(2, 3);
    m->AddRef();
    for (ULONG k = 0; k < 6; ++k) m->Set(k / 3 + 1, k % 3 + 1, static_cast<float>(k + 1));
    *cols = 2;
    *rows = 3;
    *out = GenSAFromDatatype(m, vtMatrix);
    m->Release();
    return S_OK;
  }
  HRESULT GetResultMatrix(LONG which, LONG index, LONG* cols, LONG* rows, SAFEARRAY** out) {
    return GetResultMatrix(which, index, -7, cols, rows, out);
  }
  std::vector<std::vector<LONG>> calls;
};

TEST_F(CoBasePredictTest, GetResultMatrixDCWrapsTheTableInAnR4ArrayVariant) {
  FakePredict predict;
  LONG cols = 0, rows = 0;
  testsupport::Variant v;
  ASSERT_EQ(CoBasePredict::GetResultMatrixDC(&predict, 1L, 2L, 3L, &cols, &rows, &v), S_OK);
  EXPECT_EQ(v.vt, 0x2004);
  EXPECT_EQ(cols, 2);
  EXPECT_EQ(rows, 3);
  ASSERT_NE(v.parray, nullptr);
  float* f = nullptr;
  ASSERT_EQ(SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&f)), S_OK);
  EXPECT_EQ(std::vector<float>(f, f + 6), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  SafeArrayUnaccessData(v.parray);
  // The one-index form; the arguments reach GetResultMatrix as given.
  testsupport::Variant w;
  ASSERT_EQ(CoBasePredict::GetResultMatrixDC(&predict, 1L, 4L, &cols, &rows, &w), S_OK);
  EXPECT_EQ(w.vt, VT_ARRAY | VT_R4);
  EXPECT_EQ(predict.calls, (std::vector<std::vector<LONG>>{{1, 2, 3}, {1, 4, -7}}));
  // A failing GetResultMatrix: E_FAIL, the VARIANT untouched.
  testsupport::Variant none;
  EXPECT_EQ(CoBasePredict::GetResultMatrixDC(&predict, 5L, 1L, 0L, &cols, &rows, &none), E_FAIL);
  EXPECT_EQ(none.vt, VT_EMPTY);
  EXPECT_EQ(CoBasePredict::GetResultMatrixDC(&predict, 1L, 1L, 0L, &cols, &rows, nullptr), E_POINTER);
}


// ---- The predict body through a predictor class of the test's own --------------------------

// {3C0D7C8E-5E0B-4C52-9B8B-6F2D1B1E9A01}
constexpr CLSID CLSID_CoTestPredict = {0x3C0D7C8E, 0x5E0B, 0x4C52, {0x9B, 0x8B, 0x6F, 0x2D, 0x1B, 0x1E, 0x9A, 0x01}};
// {3C0D7C8E-5E0B-4C52-9B8B-6F2D1B1E9A02}
constexpr IID IID_IUTestPredict = {0x3C0D7C8E, 0x5E0B, 0x4C52, {0x9B, 0x8B, 0x6F, 0x2D, 0x1B, 0x1E, 0x9A, 0x02}};
// {3C0D7C8E-5E0B-4C52-9B8B-6F2D1B1E9A03}
constexpr IID IID_IDTestPredict = {0x3C0D7C8E, 0x5E0B, 0x4C52, {0x9B, 0x8B, 0x6F, 0x2D, 0x1B, 0x1E, 0x9A, 0x03}};

// The vtable interface as a predictor has one. Initialize takes a scale
// factor of the predictions (negative: refused); GetResultMatrix has one
// index, which the tables ignore.
struct IUTestPredict : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel, float scale) = 0;
  virtual HRESULT STDMETHODCALLTYPE PredictDW(LONG dwhSubset, float probability) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrix(LONG which, LONG index, LONG* cols, LONG* rows,
                                                    SAFEARRAY** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** X, LONG cols, LONG rows, float probability,
                                            SAFEARRAY** anchors, LONG anchorCols, LONG yRefCols, SAFEARRAY** yRef) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrixDC(LONG which, LONG index, LONG* cols, LONG* rows,
                                                      VARIANT* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE EZInitialize(LONG dwhModel) = 0;
  virtual HRESULT STDMETHODCALLTYPE EZPredict(SAFEARRAY** X, LONG cols, LONG rows, float probability) = 0;
};
// The dual interface: the same Initialize, Predict and GetResultMatrixDC.
struct IDTestPredict : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel, float scale) = 0;
  virtual HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** X, LONG cols, LONG rows, float probability,
                                            SAFEARRAY** anchors, LONG anchorCols, LONG yRefCols, SAFEARRAY** yRef) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrixDC(LONG which, LONG index, LONG* cols, LONG* rows,
                                                      VARIANT* result) = 0;
};
enum : DISPID { kDispInitialize = 1, kDispPredict = 2, kDispResultDC = 3 };

// How the test predictor's own steps end.
enum class Ending { kSucceed, kFail, kFailSilently, kThrow };

// The computational class: the prediction X times the scale, and the
// reference Y of the subset.
struct TestEngine {
  float scale = 1.0f;
  float probability = 0.0f;
  numerics::Held<Matrix> predicted;
  numerics::Held<Matrix> reference;
};

// Result tables: 0 the prediction, 1 the reference, 2 none (an empty
// result); 3 fails with an error, 4 throws; others are unknown.
struct TestRead {
  TestEngine* engine;
};
constexpr ResultRow<TestRead> kTestRows[] = {
    {0, "rows x cols", [](TestRead& r) { return r.engine->predicted.get(); }},
    {1, "rows x yRefCols", [](TestRead& r) { return r.engine->reference.get(); }},
    {2, "none", [](TestRead&) -> Matrix* { return nullptr; }},
};

class CCoTestPredict;
constexpr const char* kSrcTestPredict = "CCoTestPredict::Predict";
constexpr const char* kSrcTestResult = "CCoTestPredict::GetResultMatrix";

class CCoTestPredict : public platwin::ObjectRoot,
                       public CoBasePredict,
                       public platwin::SupportErrorInfo<&IID_IUTestPredict, &IID_IDTestPredict>,
                       public DualDispatch<CCoTestPredict, IDTestPredict>,
                       public IUTestPredict {
 public:
  PLAT_BEGIN_INTERFACE_MAP(CCoTestPredict)
  PLAT_INTERFACE_ENTRY(IID_IUTestPredict, IUTestPredict)
  PLAT_INTERFACE_ENTRY(IID_IDTestPredict, IDTestPredict)
  PLAT_INTERFACE_ENTRY(IID_IDispatch, IDTestPredict)
  PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  ~CCoTestPredict() { Forget(); }

  HRESULT STDMETHODCALLTYPE Initialize(LONG dwhModel, float scale) override {
    return InitializeFrame(Edge(), "CCoTestPredict::Initialize", [&] { return Bind(dwhModel, scale); },
                           [&] { Forget(); });
  }
  HRESULT STDMETHODCALLTYPE EZInitialize(LONG dwhModel) override { return Initialize(dwhModel, 1.0f); }
  HRESULT STDMETHODCALLTYPE PredictDW(LONG dwhSubset, float probability) override {
    return algerr::GuardedCall(Edge(), "CCoTestPredict::PredictDW", [&] {
      return PredictUsingDW(static_cast<EXTERN_DATA_WAREHOUSE_ID>(dwhSubset), probability);
    });
  }
  HRESULT STDMETHODCALLTYPE Predict(SAFEARRAY** X, LONG cols, LONG rows, float probability, SAFEARRAY** anchors,
                                    LONG anchorCols, LONG yRefCols, SAFEARRAY** yRef) override {
    const PredictionArrays arrays{X, cols, rows, anchors, anchorCols, yRef, yRefCols};
    return PredictArraysFrame(Edge(), kSrcTestPredict, engine_, arrays,
                              [&](EXTERN_DATA_WAREHOUSE_ID subset) { return PredictUsingDW(subset, probability); });
  }
  HRESULT STDMETHODCALLTYPE EZPredict(SAFEARRAY** X, LONG cols, LONG rows, float probability) override {
    return PredictArraysFrame(Edge(), "CCoTestPredict::EZPredict", engine_, PredictionArrays{X, cols, rows},
                              [&](EXTERN_DATA_WAREHOUSE_ID subset) { return PredictUsingDW(subset, probability); });
  }
  HRESULT STDMETHODCALLTYPE GetResultMatrix(LONG which, LONG index, LONG* cols, LONG* rows,
                                            SAFEARRAY** out) override {
    calls.push_back({which, index});
    return ResultFrame(Edge(), kSrcTestResult, cols, rows, out, predicted_ ? engine_ : nullptr,
                       [&](numerics::Held<Matrix>& table) {
                         if (which == 3) {
                           algerr::DeclareText(kSrcTestResult, "No such table today.");
                           return false;
                         }
                         if (which == 4) throw std::runtime_error("table blew up");
                         TestRead read{engine_};
                         return ReadResultRow(kTestRows, which, read, table, "CCoTestPredict GetResultMatrix");
                       });
  }
  HRESULT STDMETHODCALLTYPE GetResultMatrixDC(LONG which, LONG index, LONG* cols, LONG* rows,
                                              VARIANT* result) override {
    return ResultMatrixDCFrame(Edge(), "CCoTestPredict::GetResultMatrixDC", result,
                               static_cast<IUTestPredict*>(this), which, index, cols, rows);
  }

  static std::span<const DualMember<CCoTestPredict>> DualMembers() {
    static constexpr DualMember<CCoTestPredict> members[] = {
        {kDispInitialize, "Initialize", "if",
         [](CCoTestPredict& self, DualArgs& a) { return self.Initialize(a.Long(0), a.Float(1)); }},
        {kDispPredict, "Predict", "aiifaiia",
         [](CCoTestPredict& self, DualArgs& a) {
           return self.Predict(a.Array(0), a.Long(1), a.Long(2), a.Float(3), a.Array(4), a.Long(5), a.Long(6),
                               a.Array(7));
         }},
        {kDispResultDC, "GetResultMatrixDC", "iiIIV",
         [](CCoTestPredict& self, DualArgs& a) {
           return self.GetResultMatrixDC(a.Long(0), a.Long(1), a.OutLong(2), a.OutLong(3), a.OutVariant(4));
         }},
    };
    return members;
  }

  // What the tests set.
  Ending bindEnding = Ending::kSucceed;
  Ending predictEnding = Ending::kSucceed;
  // What the tests read.
  TestEngine* Engine() const { return engine_; }
  int forgotten = 0;
  // Roots of the warehouse while the last prediction step ran.
  size_t rootsDuringPrediction = 0;
  std::vector<std::vector<LONG>> calls;

 private:
  static const boundary::AutomationEdge& Edge() {
    static constexpr boundary::AutomationEdge edge{CLSID_CoTestPredict, IID_IUTestPredict};
    return edge;
  }

  void Forget() {
    delete engine_;
    engine_ = nullptr;
    predicted_ = false;
    ++forgotten;
  }

  // Step 3 of a predictor: bind, check, build the computational class.
  bool Bind(LONG node, float scale) {
    if (!InitUsingDW(static_cast<EXTERN_DATA_WAREHOUSE_ID>(node), nullptr, 0)) return false;
    if (scale < 0.0f) {
      algerr::DeclareText("CCoTestPredict::Bind", "The scale cannot be negative.");
      return false;
    }
    engine_ = new TestEngine;
    engine_->scale = scale;
    return Finish(bindEnding, "CCoTestPredict::Bind");
  }

  // Step 4: the prediction X of the subset (and its Y as the reference).
  bool PredictUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, float probability) {
    if (!ComputationalClassExists(engine_, false)) return false;
    predicted_ = false;
    rootsDuringPrediction = cobasetest::Roots(GetGDW()).size();
    numerics::Held<Matrix> x(GenPdtXUnadjusted(subset));
    if (!x) return false;
    for (ULONG c = 1; c <= x->GetCols(); ++c)
      for (ULONG r = 1; r <= x->GetRows(); ++r) x->Set(c, r, x->Get(c, r) * engine_->scale);
    WarehouseDataHolder* data = GetSubsetData(subset);
    NVectorFloat* y = data != nullptr ? data->GetBlock(3) : nullptr;
    engine_->reference.reset(y != nullptr ? MatrixOfRecord(y) : nullptr);
    engine_->predicted.reset(x.get());
    engine_->probability = probability;
    predicted_ = Finish(predictEnding, "CCoTestPredict::PredictUsingDW");
    return predicted_;
  }

  static bool Finish(Ending ending, const char* source) {
    switch (ending) {
      case Ending::kSucceed:
        return true;
      case Ending::kFail:
        algerr::DeclareText(source, "The step failed on purpose.");
        return false;
      case Ending::kFailSilently:
        return false;
      case Ending::kThrow:
        throw std::runtime_error("step blew up");
    }
    return false;
  }

  TestEngine* engine_ = nullptr;
  bool predicted_ = false;
};

using TestPredictObject = platwin::ComObject<CCoTestPredict>;

// The thread's COM error information ("" when none) and whether it is set.
std::string ErrorText() { return algtest::TakeErrorInfo(); }

class PredictBodyTest : public CoBasePredictTest {
 protected:
  void SetUp() override {
    CoBasePredictTest::SetUp();
    if (HasFatalFailure()) return;
    object_.reset(TestPredictObject::New());
    ASSERT_NE(object_, nullptr);
    model_ = Node(PlsModel(kCols));
    roots_ += 1;
  }
  void TearDown() override {
    object_.reset();
    CoBasePredictTest::TearDown();
  }

  CCoTestPredict* P() { return object_.get(); }
  IUTestPredict* U() { return static_cast<IUTestPredict*>(object_.get()); }

  // The caller's X: kCols by kRows cells Cell(c, r).
  static SAFEARRAY* X(ULONG cols = kCols) {
    std::vector<float> v;
    for (ULONG c = 1; c <= cols; ++c)
      for (ULONG r = 1; r <= kRows; ++r) v.push_back(Cell(c, r));
    return algtest::Floats(v);
  }
  HRESULT PredictArrays(ULONG cols, LONG givenCols, SAFEARRAY* yRef = nullptr, LONG yRefCols = 0) {
    testsupport::SafeArrayPtr x(X(cols));
    testsupport::SafeArrayPtr y(yRef);
    SAFEARRAY* xs = x.get();
    SAFEARRAY* ys = y.get();
    return U()->Predict(&xs, givenCols, kRows, 0.5f, nullptr, 0, yRefCols, ys ? &ys : nullptr);
  }
  size_t RootCount() { return cobasetest::Roots(dw_).size(); }

  struct Table {
    HRESULT hr = E_FAIL;
    LONG cols = -1, rows = -1;
    std::vector<float> values;
  };
  Table Get(LONG which) {
    Table t;
    SAFEARRAY* sa = nullptr;
    t.hr = U()->GetResultMatrix(which, 7, &t.cols, &t.rows, &sa);
    t.values = algtest::TakeFloats(sa);
    return t;
  }

  static constexpr ULONG kCols = 4, kRows = 3;
  testsupport::Released<TestPredictObject> object_;
  EXTERN_DATA_WAREHOUSE_ID model_ = 0;
};

TEST_F(PredictBodyTest, MethodsOutOfOrderFailWithErrorInformation) {
  testsupport::SafeArrayPtr x(X());
  SAFEARRAY* xs = x.get();
  struct Case {
    const char* what;
    std::function<HRESULT()> call;
    ULONG code;
  } cases[] = {
      {"EZPredict", [&] { return U()->EZPredict(&xs, kCols, kRows, 0.0f); }, ALGERR_NO_PREDICTOR},
      {"Predict", [&] { return U()->Predict(&xs, kCols, kRows, 0.0f, nullptr, 0, 0, nullptr); }, ALGERR_NO_PREDICTOR},
      {"PredictDW", [&] { return U()->PredictDW(static_cast<LONG>(Subset(kCols, kRows)), 0.0f); },
       ALGERR_NO_PREDICTOR},
      {"GetResultMatrix", [&] { return Get(0).hr; }, ALGERR_NO_PREDICTION},
  };
  const size_t roots = RootCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearErrors();
    EXPECT_EQ(c.call(), E_FAIL);
    EXPECT_EQ(FindError(c.code).code, c.code) << DescribeErrors();
    EXPECT_NE(ErrorText(), "");
  }
  // No temporary dataset was made (the subset of PredictDW is the test's).
  EXPECT_EQ(RootCount(), roots + 1);
  // After Initialize, the results still need a prediction.
  ClearErrors();
  ASSERT_EQ(U()->EZInitialize(static_cast<LONG>(model_)), S_OK) << DescribeErrors();
  EXPECT_EQ(Get(0).hr, E_FAIL);
  EXPECT_EQ(FindError(ALGERR_NO_PREDICTION).code, ALGERR_NO_PREDICTION);
}

// A failed Initialize leaves no predictor, whichever way it fails; the
// reason is on the stack and in the error information.
TEST_F(PredictBodyTest, FailedInitializeLeavesNoPredictor) {
  const EXTERN_DATA_WAREHOUSE_ID empty = Node(nullptr);
  roots_ += 1;
  struct Case {
    const char* what;
    EXTERN_DATA_WAREHOUSE_ID node;
    float scale;
    Ending ending;
    ULONG code;
    const char* source;
    const char* param;
  } cases[] = {
      {"empty node", empty, 1.0f, Ending::kSucceed, ALGERR_MISSING_OBJECT, "CoBasePredict::InitUsingDW", "Model"},
      {"refused", model_, -1.0f, Ending::kSucceed, ERR_CODE_GENERAL, "CCoTestPredict::Bind",
       "The scale cannot be negative."},
      {"declared", model_, 1.0f, Ending::kFail, ERR_CODE_GENERAL, "CCoTestPredict::Bind",
       "The step failed on purpose."},
      {"silent", model_, 1.0f, Ending::kFailSilently, ERR_CODE_GENERAL, "CCoTestPredict::Initialize",
       "An already existing error (detected in CCoTestPredict::Initialize) is described in the Velmarin log."},
      {"exception", model_, 1.0f, Ending::kThrow, ERR_CODE_EXCEPTION, "CCoTestPredict::Initialize",
       "step blew up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    P()->bindEnding = Ending::kSucceed;
    ASSERT_EQ(U()->EZInitialize(static_cast<LONG>(model_)), S_OK) << DescribeErrors();
    ASSERT_EQ(PredictArrays(kCols, kCols), S_OK) << DescribeErrors();
    ASSERT_NE(P()->Engine(), nullptr);
    P()->bindEnding = c.ending;
    const int forgotten = P()->forgotten;
    EXPECT_EQ(U()->Initialize(static_cast<LONG>(c.node), c.scale), E_FAIL);
    const testsupport::ErrorSeen e = FindError(c.code);
    EXPECT_EQ(e.code, c.code) << DescribeErrors();
    EXPECT_EQ(e.source, c.source);
    EXPECT_EQ(e.param, c.param);
    EXPECT_NE(ErrorText(), "");
    // The former predictor was forgotten on entry and again after the failure.
    EXPECT_EQ(P()->forgotten, forgotten + 2);
    EXPECT_EQ(P()->Engine(), nullptr);
    EXPECT_EQ(P()->GetModel(), nullptr);
    EXPECT_EQ(Get(0).hr, E_FAIL);
    EXPECT_EQ(FindError(ALGERR_NO_PREDICTION).code, ALGERR_NO_PREDICTION);
    testsupport::SafeArrayPtr x(X());
    SAFEARRAY* xs = x.get();
    EXPECT_EQ(U()->EZPredict(&xs, kCols, kRows, 0.0f), E_FAIL);
    EXPECT_EQ(FindError(ALGERR_NO_PREDICTOR).code, ALGERR_NO_PREDICTOR);
  }
}

// The caller's arrays reach the prediction step in a temporary dataset (X
// as block 1, the reference as block 3) that is gone afterwards, whether
// the prediction succeeded, failed or threw.
TEST_F(PredictBodyTest, ArrayPredictionChecksItsArgumentsAndRemovesItsDataset) {
  ASSERT_EQ(U()->Initialize(static_cast<LONG>(model_), 2.0f), S_OK) << DescribeErrors();
  const size_t roots = RootCount();
  ASSERT_EQ(PredictArrays(kCols, kCols, algtest::Floats({10, 20, 30}), 1), S_OK) << DescribeErrors();
  EXPECT_EQ(P()->rootsDuringPrediction, roots + 1);
  EXPECT_EQ(RootCount(), roots);
  Table predicted = Get(0);
  ASSERT_EQ(predicted.hr, S_OK) << DescribeErrors();
  EXPECT_EQ(predicted.cols, static_cast<LONG>(kCols));
  EXPECT_EQ(predicted.rows, static_cast<LONG>(kRows));
  for (ULONG k = 0; k < kCols * kRows; ++k)
    EXPECT_FLOAT_EQ(predicted.values[k], 2.0f * Cell(k / kRows + 1, k % kRows + 1)) << k;
  EXPECT_EQ(Get(1).values, (std::vector<float>{10, 20, 30}));
  EXPECT_FLOAT_EQ(P()->Engine()->probability, 0.5f);

  struct Case {
    const char* what;
    ULONG cols;        // columns of the array
    LONG givenCols;    // columns the caller names
    std::vector<float> yRef;
    Ending ending;
    ULONG code;
    const char* source;
    bool stepRan;  // a refused argument leaves the former prediction
  } cases[] = {
      {"no columns", kCols, 0, {}, Ending::kSucceed, ALGERR_MISSING_OBJECT, kSrcTestPredict, false},
      {"too few elements", kCols - 1, kCols, {}, Ending::kSucceed, ERR_CODE_GENERAL, "GenTRFromSA", false},
      {"reference of another length", kCols, kCols, {1, 2}, Ending::kSucceed, ERR_CODE_GENERAL, "GenTRFromSA",
       false},
      {"model of another width", kCols + 1, kCols + 1, {}, Ending::kSucceed, ALGERR_MODEL_XVAR_MISMATCH,
       "CoBasePredict::GenPdtXUnadjusted", true},
      {"step failed", kCols, kCols, {}, Ending::kFail, ERR_CODE_GENERAL, "CCoTestPredict::PredictUsingDW", true},
      {"step failed silently", kCols, kCols, {}, Ending::kFailSilently, ERR_CODE_GENERAL, kSrcTestPredict, true},
      {"step threw", kCols, kCols, {}, Ending::kThrow, ERR_CODE_EXCEPTION, kSrcTestPredict, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    P()->predictEnding = c.ending;
    ClearErrors();
    SAFEARRAY* y = c.yRef.empty() ? nullptr : algtest::Floats(c.yRef);
    EXPECT_EQ(PredictArrays(c.cols, c.givenCols, y, y != nullptr ? 1 : 0), E_FAIL);
    const testsupport::ErrorSeen e = FindError(c.code);
    EXPECT_EQ(e.code, c.code) << DescribeErrors();
    EXPECT_EQ(e.source, c.source);
    EXPECT_NE(ErrorText(), "");
    EXPECT_EQ(RootCount(), roots);
    // A prediction that failed leaves no results; the predictor stays.
    EXPECT_EQ(Get(0).hr, c.stepRan ? E_FAIL : S_OK);
    EXPECT_NE(P()->Engine(), nullptr);
    if (!c.stepRan) continue;
    EXPECT_EQ(FindError(ALGERR_NO_PREDICTION).code, ALGERR_NO_PREDICTION);
    P()->predictEnding = Ending::kSucceed;
    ASSERT_EQ(PredictArrays(kCols, kCols), S_OK) << DescribeErrors();
  }
}

// Every out-pointer of the result methods is required: a null one fails
// with error 20050 naming it and with error information, before anything
// is computed.
TEST_F(PredictBodyTest, NullOutPointersAreRefusedWithErrorInformation) {
  ASSERT_EQ(U()->EZInitialize(static_cast<LONG>(model_)), S_OK) << DescribeErrors();
  ASSERT_EQ(PredictArrays(kCols, kCols), S_OK) << DescribeErrors();
  LONG cols = -1, rows = -1;
  SAFEARRAY* sa = nullptr;
  testsupport::Variant v;
  struct Case {
    const char* param;
    std::function<HRESULT()> call;
  } cases[] = {
      {"NumCols", [&] { return U()->GetResultMatrix(0, 1, nullptr, &rows, &sa); }},
      {"NumRows", [&] { return U()->GetResultMatrix(0, 1, &cols, nullptr, &sa); }},
      {"ppsaResult", [&] { return U()->GetResultMatrix(0, 1, &cols, &rows, nullptr); }},
      {"pvarResult", [&] { return U()->GetResultMatrixDC(0, 1, &cols, &rows, nullptr); }},
      {"NumCols", [&] { return U()->GetResultMatrixDC(0, 1, nullptr, &rows, &v); }},
      {"pvarResult", [&] { return static_cast<IDTestPredict*>(P())->GetResultMatrixDC(0, 1, &cols, &rows, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    EXPECT_EQ(c.call(), E_FAIL);
    const testsupport::ErrorSeen e = FindError(ALGERR_MISSING_OBJECT);
    EXPECT_EQ(e.code, ALGERR_MISSING_OBJECT) << DescribeErrors();
    EXPECT_EQ(e.param, c.param);
    EXPECT_NE(ErrorText(), "");
    EXPECT_EQ(sa, nullptr);
    EXPECT_EQ(v.vt, VT_EMPTY);
  }
  // The predictor still answers.
  Table t = Get(0);
  EXPECT_EQ(t.hr, S_OK);
  EXPECT_EQ(t.cols, static_cast<LONG>(kCols));
}

TEST_F(PredictBodyTest, ResultFrameAnswersForEveryKindOfTable) {
  ASSERT_EQ(U()->EZInitialize(static_cast<LONG>(model_)), S_OK) << DescribeErrors();
  ASSERT_EQ(PredictArrays(kCols, kCols), S_OK) << DescribeErrors();
  struct Case {
    LONG which;
    HRESULT hr;
    LONG cols;
    ULONG code;  // 0: none pending
    const char* source;
  } cases[] = {
      {0, S_OK, static_cast<LONG>(kCols), 0, ""},
      {1, S_OK, 0, 0, ""},  // no reference: no table
      {2, S_OK, 0, 0, ""},
      {3, E_FAIL, 0, ERR_CODE_GENERAL, kSrcTestResult},
      {4, E_FAIL, 0, ERR_CODE_EXCEPTION, kSrcTestResult},
      {9, E_FAIL, 0, ALGERR_BAD_ENUM_VALUE, "CCoTestPredict GetResultMatrix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.which);
    Table t = Get(c.which);
    EXPECT_EQ(t.hr, c.hr);
    EXPECT_EQ(t.cols, c.cols);
    if (c.code == 0) {
      EXPECT_FALSE(HasAnyError()) << DescribeErrors();
      EXPECT_EQ(ErrorText(), "");
    } else {
      EXPECT_EQ(FindError(c.code).source, c.source) << DescribeErrors();
      EXPECT_NE(ErrorText(), "");
      EXPECT_TRUE(t.values.empty());
    }
  }
  // GetResultMatrixDC: the same table as a VARIANT, the arguments passed on.
  P()->calls.clear();
  LONG cols = 0, rows = 0;
  testsupport::Variant v;
  ASSERT_EQ(U()->GetResultMatrixDC(0, 5, &cols, &rows, &v), S_OK);
  EXPECT_EQ(v.vt, VT_ARRAY | VT_R4);
  EXPECT_EQ(P()->calls, (std::vector<std::vector<LONG>>{{0, 5}}));
  testsupport::Variant none;
  EXPECT_EQ(U()->GetResultMatrixDC(3, 5, &cols, &rows, &none), E_FAIL);
  EXPECT_EQ(none.vt, VT_EMPTY);
  EXPECT_NE(ErrorText(), "");
}

// The dual interface through IDispatch::Invoke: scalars converted, arrays
// by value, by reference or omitted, the counts and the table written
// back; refused arguments and failures as IDispatch reports them.
TEST_F(PredictBodyTest, DualDispatchOfArrayAndScalarArguments) {
  IDispatch* dispatch = nullptr;
  ASSERT_EQ(U()->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  testsupport::Released<IDispatch> release(dispatch);
  for (const auto& [name, id] : {std::pair{u"Initialize", kDispInitialize}, std::pair{u"predict", kDispPredict},
                                 std::pair{u"GetResultMatrixDC", kDispResultDC}}) {
    testsupport::Bstr text(name);
    LPOLESTR names[] = {text.get()};
    DISPID got = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &got), S_OK);
    EXPECT_EQ(got, id);
  }

  // A failing member: DISP_E_EXCEPTION with the error text.
  {
    testsupport::ExcepInfo excep;
    VARIANT x{};
    x.vt = VT_ARRAY | VT_R4;
    x.parray = X();
    EXPECT_EQ(testsupport::InvokeMember(dispatch, kDispPredict, DISPATCH_METHOD,
                                        {x, testsupport::VarI4(kCols), testsupport::VarI4(kRows),
                                         testsupport::VarR8(0.0), VARIANT{}, testsupport::VarI4(0),
                                         testsupport::VarI4(0), VARIANT{}},
                                        nullptr, &excep),
              DISP_E_EXCEPTION);
    EXPECT_NE(testsupport::Utf8(excep.bstrDescription), "");
    EXPECT_EQ(FindError(ALGERR_NO_PREDICTOR).code, ALGERR_NO_PREDICTOR);
  }

  // Initialize: the scale arrives as a double and is converted.
  ASSERT_EQ(testsupport::InvokeMember(dispatch, kDispInitialize, DISPATCH_METHOD,
                                      {testsupport::VarI4(static_cast<LONG>(model_)), testsupport::VarR8(3.0)},
                                      nullptr),
            S_OK)
      << DescribeErrors();
  EXPECT_FLOAT_EQ(P()->Engine()->scale, 3.0f);

  // Predict: X by value, the anchors omitted, the reference by reference.
  SAFEARRAY* reference = algtest::Floats({7, 8, 9});
  testsupport::SafeArrayPtr keepReference(reference);
  VARIANT x{};
  x.vt = VT_ARRAY | VT_R4;
  x.parray = X();
  VARIANT missing{};
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  VARIANT yRef{};
  yRef.vt = VT_BYREF | VT_ARRAY | VT_R4;
  yRef.pparray = &reference;
  ASSERT_EQ(testsupport::InvokeMember(dispatch, kDispPredict, DISPATCH_METHOD,
                                      {x, testsupport::VarI4(kCols), testsupport::VarI4(kRows),
                                       testsupport::VarR8(0.25), missing, testsupport::VarI4(0),
                                       testsupport::VarI4(1), yRef},
                                      nullptr),
            S_OK)
      << DescribeErrors();
  EXPECT_FLOAT_EQ(P()->Engine()->probability, 0.25f);

  // GetResultMatrixDC: the counts into a by-reference I4 and a by-reference
  // VARIANT, the table into the result.
  LONG cols = 0;
  testsupport::Variant rows;
  testsupport::Variant table;
  ASSERT_EQ(testsupport::InvokeMember(dispatch, kDispResultDC, DISPATCH_METHOD,
                                      {testsupport::VarI4(1), testsupport::VarI4(0), testsupport::VarRef(&cols),
                                       testsupport::VarRef(&rows), VARIANT{}},
                                      &table),
            S_OK)
      << DescribeErrors();
  EXPECT_EQ(cols, 1);
  EXPECT_EQ(rows.vt, VT_I4);
  EXPECT_EQ(rows.lVal, static_cast<LONG>(kRows));
  ASSERT_EQ(table.vt, VT_ARRAY | VT_R4);
  EXPECT_EQ(algtest::TakeFloats(table.parray), (std::vector<float>{7, 8, 9}));
  table.vt = VT_EMPTY;
  // The table into a by-reference VARIANT.
  testsupport::Variant byRef;
  LONG rowCount = 0;
  ASSERT_EQ(testsupport::InvokeMember(dispatch, kDispResultDC, DISPATCH_METHOD,
                                      {testsupport::VarI4(0), testsupport::VarI4(0), testsupport::VarRef(&cols),
                                       testsupport::VarRef(&rowCount), testsupport::VarRef(&byRef)},
                                      nullptr),
            S_OK);
  EXPECT_EQ(cols, static_cast<LONG>(kCols));
  EXPECT_EQ(rowCount, static_cast<LONG>(kRows));
  EXPECT_EQ(byRef.vt, VT_ARRAY | VT_R4);

  // Refused arguments: a number where an array belongs, a wrong count.
  UINT argErr = 99;
  EXPECT_EQ(testsupport::InvokeMember(dispatch, kDispPredict, DISPATCH_METHOD,
                                      {testsupport::VarI4(5), testsupport::VarI4(kCols), testsupport::VarI4(kRows),
                                       testsupport::VarR8(0.0), VARIANT{}, testsupport::VarI4(0),
                                       testsupport::VarI4(0), VARIANT{}},
                                      nullptr, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 7u);  // the first argument, counted from the last
  EXPECT_EQ(testsupport::InvokeMember(dispatch, kDispInitialize, DISPATCH_METHOD,
                                      {testsupport::VarI4(static_cast<LONG>(model_))}, nullptr),
            DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(testsupport::InvokeMember(dispatch, 77, DISPATCH_METHOD, {}, nullptr), DISP_E_MEMBERNOTFOUND);
}

}  // namespace
