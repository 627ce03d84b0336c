// The prediction frame (CoBasePredict) on a real CoForest of the Storvik
// server: which records a predictor binds (models, the holders of run MODEL
// nodes, the refusals), the prediction X of a subset padded or truncated to
// the model's width only with the process-wide mismatch flag and within
// M / 100 columns (the host's subset never changed, no node left behind,
// the count posted to the log), the model's own column selection and
// transforms, the X repeats, the anchors of an aligning model, the
// model-transfer adjustment, and the VARIANT of GetResultMatrixDC.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/services/CCoGeneral.h"
#include "algorithms/framework/CoBasePredict.h"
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

}  // namespace
