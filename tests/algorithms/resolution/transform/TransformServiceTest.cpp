// Tests of the transform service (CCoTransform): every case of the
// transform engine's gasoline reference (tests/algorithms/framework/
// fixtures/transform_reference.*, independent numpy/scipy results) run
// through RunDW on a warehouse subset with the reference's rows and columns
// excluded, the aligned sample anchors of the aligning cases, a subset that
// CoWarehouseData built from arrays, and the refusals.
#include "algorithms/resolution/transform/CCoTransform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/IncludedData.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "algorithms/framework/services/CCoWarehouseData.h"
#include "algorithms/framework/transform/Transform.h"
#include "algorithms/framework/transform/TransformRecipe.h"
#include "core/DataBitmap.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "foundation/NMark.h"
#include "models/AlgOptions.h"
#include "models/TransformOptions.h"
#include "models/WarehouseDataHolder.h"
#include "platwin/server.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/algorithms/framework/transform/TransformFixture.h"
#include "tests/support/FoundationTestSupport.h"

namespace {

using namespace transformfixture;

// A caller's array of the fixture's floats or, for a mask, bytes (1 where
// the stored value is not 0); a matrix helper (rows of cols values in the
// fixture) goes column after column.
SAFEARRAY* HelperArray(const Fixture& f, const Helper& h) {
  const float* v = &f.data[h.offset];
  if (h.kind == "mask") {
    SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, h.cols);
    BYTE* bytes = nullptr;
    SafeArrayAccessData(sa, reinterpret_cast<void**>(&bytes));
    for (ULONG c = 0; c < h.cols; ++c) bytes[c] = v[c] != 0.0f ? 1 : 0;
    SafeArrayUnaccessData(sa);
    return sa;
  }
  std::vector<float> values;
  if (h.kind == "vector") {
    values.assign(v, v + h.cols);
  } else {
    for (ULONG c = 0; c < h.cols; ++c)
      for (ULONG r = 0; r < h.rows; ++r) values.push_back(v[r * h.cols + c]);
  }
  return algtest::Floats(values);
}

class TransformServiceTest : public cobasetest::GlobalWarehouseTest {
 protected:
  void SetUp() override {
    GlobalWarehouseTest::SetUp();
    if (HasFatalFailure()) return;
    service_ = platwin::ComObject<CCoTransform>::New();
    ASSERT_NE(service_, nullptr);
  }
  void TearDown() override {
    if (service_ != nullptr) static_cast<IDoTransform*>(service_)->Release();
    for (EXTERN_DATA_WAREHOUSE_ID node : datasets_) dw_->Remove(node);
    GlobalWarehouseTest::TearDown();
  }

  // The run nodes of a case: a subset of X (the fixture's rows and columns
  // excluded) with an ALGRUN_OPTIONS child holding the warehouse-data
  // options of the case's recipe and helpers. The options node.
  EXTERN_DATA_WAREHOUSE_ID CaseNodes(const FixtureCase& fc, const std::vector<float>& x) {
    const Fixture& f = TheFixture();
    NVectorFloat* X =
        cobasetest::MakeFloats(f.cols, f.rows, [&](ULONG c, ULONG r) { return x[(r - 1) * f.cols + (c - 1)]; });
    DataBitmap columns(f.cols, false, 1);
    for (ULONG c : f.excludedCols) columns.SetBit(c);
    EXTERN_DATA_WAREHOUSE_ID subset = 0;
    EXPECT_TRUE(WarehouseData(&subset, X, nullptr, nullptr, nullptr, &columns)) << testsupport::DescribeErrors();
    EXTERN_DATA_WAREHOUSE_ID dataset = 0;
    dw_->Parent(subset, &dataset);
    datasets_.push_back(dataset);
    DataBitmap rows(f.rows, false, 1);
    for (ULONG r : f.excludedRows) rows.SetBit(r);
    NMark* included = GenInclusionMarkFromBitmap(&rows);
    EXPECT_NE(included, nullptr);
    EXPECT_TRUE(GetSubsetData(subset)->SetMark(0, included));

    TransformOpts opts;
    std::memset(&opts, 0, sizeof opts);
    for (const auto& [name, value] : fc.opts) EXPECT_TRUE(SetOption(opts, name, value)) << name;
    SAFEARRAY* methods = algtest::MakeArray(VT_I4, fc.methods);
    TransformOptions* recipe = GenTransformInfo(methods, &opts);
    SafeArrayDestroy(methods);
    EXPECT_NE(recipe, nullptr) << testsupport::DescribeErrors();
    for (const Helper& h : fc.helpers) {
      SAFEARRAY* sa = HelperArray(f, h);
      EXPECT_TRUE(SetTransformHelperItem(recipe, h.item, &sa, static_cast<LONG>(h.cols), static_cast<LONG>(h.rows)))
          << "item " << h.item << ": " << testsupport::DescribeErrors();
      SafeArrayDestroy(sa);
    }
    auto* options = new WarehouseDataOptions;
    EXPECT_TRUE(options->SetTransformOptions(recipe));
    EXTERN_DATA_WAREHOUSE_ID node = 0;
    EXPECT_EQ(dw_->AddChild(subset, 3, &node), S_OK);
    EXPECT_EQ(dw_->Label(node, edttALGRUN_OPTIONS), S_OK);
    EXPECT_EQ(dw_->SetData(node, options), S_OK);
    return node;
  }

  // A table of the service as a matrix (reference count 0), or null.
  Matrix* Result(TransformResult which) {
    LONG cols = 0, rows = 0;
    SAFEARRAY* sa = nullptr;
    if (service_->GetResultMatrix(which, &cols, &rows, &sa) != S_OK) return nullptr;
    const std::vector<float> values = algtest::TakeFloats(sa);
    auto* m = new Matrix(static_cast<ULONG>(cols), static_cast<ULONG>(rows));
    for (LONG c = 0; c < cols; ++c)
      for (LONG r = 0; r < rows; ++r) m->Set(c + 1, r + 1, values[c * rows + r]);
    return m;
  }

  CCoTransform* service_ = nullptr;
  std::vector<EXTERN_DATA_WAREHOUSE_ID> datasets_;
};

class TransformServiceReference : public TransformServiceTest, public ::testing::WithParamInterface<RefCase> {};

TEST_P(TransformServiceReference, RunDWGivesTheEnginesReference) {
  const RefCase& rc = GetParam();
  const Fixture& f = TheFixture();
  ASSERT_TRUE(f.problem.empty()) << f.problem;
  const FixtureCase& fc = f.cases.at(rc.name);
  const std::vector<float> x = InputX(f, fc);
  const EXTERN_DATA_WAREHOUSE_ID node = CaseNodes(fc, x);
  ASSERT_EQ(service_->RunDW(static_cast<LONG>(node)), S_OK) << algtest::TakeErrorInfo();
  numerics::Held<Matrix> result(Result(trnsfmXData));
  ASSERT_TRUE(result) << algtest::TakeErrorInfo();
  CompareWithReference(rc, fc, x, *result.get());

  numerics::Held<Matrix> anchors(Result(trnsfmComputedAnchors));
  if (fc.extras.count("expect_aligned_anchors")) {
    CompareAlignedAnchors(fc, anchors.get());
  } else {
    // A recipe without alignment has no anchors to give.
    EXPECT_FALSE(anchors);
    EXPECT_NE(algtest::TakeErrorInfo(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(GasolineSpectra, TransformServiceReference, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RefCase>& info) { return std::string(info.param.name); });

// The host's road: CoWarehouseData puts the arrays and the recipe into the
// warehouse (nothing excluded); the service transforms them as the engine
// does the same table.
TEST_F(TransformServiceTest, RunsWhatCoWarehouseDataPrepared) {
  const Fixture& f = TheFixture();
  ASSERT_TRUE(f.problem.empty()) << f.problem;
  const FixtureCase& fc = f.cases.at("recipe_smooth_deriv_snv_msc");
  auto* data = platwin::ComObject<CCoWarehouseData>::New();
  ASSERT_NE(data, nullptr);
  std::vector<float> hostX;
  for (ULONG c = 0; c < f.cols; ++c)
    for (ULONG r = 0; r < f.rows; ++r) hostX.push_back(f.x[r * f.cols + c]);
  SAFEARRAY* xs = algtest::Floats(hostX);
  SAFEARRAY* none = nullptr;
  LONG handle = 0;
  ASSERT_EQ(data->SupplyAlgRunData(&xs, &none, &none, static_cast<LONG>(f.rows), static_cast<LONG>(f.cols), 0,
                                   &handle),
            S_OK)
      << algtest::TakeErrorInfo();
  TransformOpts opts;
  std::memset(&opts, 0, sizeof opts);
  for (const auto& [name, value] : fc.opts) SetOption(opts, name, value);
  SAFEARRAY* methods = algtest::MakeArray(VT_I4, fc.methods);
  ASSERT_EQ(data->AddTransformOptions(&methods, &opts), S_OK) << algtest::TakeErrorInfo();
  for (const Helper& h : fc.helpers) {
    ASSERT_EQ(h.item, 0u);  // the MSC ideal
    SAFEARRAY* ideal = HelperArray(f, h);
    ASSERT_EQ(data->AddCommonHelpers(&ideal, &none, &none), S_OK) << algtest::TakeErrorInfo();
    SafeArrayDestroy(ideal);
  }
  SafeArrayDestroy(methods);
  SafeArrayDestroy(xs);

  ASSERT_EQ(service_->RunDW(handle), S_OK) << algtest::TakeErrorInfo();
  numerics::Held<Matrix> result(Result(trnsfmXData));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->GetCols(), f.cols);
  EXPECT_EQ(result->GetRows(), f.rows);

  // The same recipe on the same table through the engine directly.
  numerics::Held<Matrix> X(new Matrix(f.cols, f.rows));
  for (ULONG r = 1; r <= f.rows; ++r)
    for (ULONG c = 1; c <= f.cols; ++c) X->Set(c, r, f.x[(r - 1) * f.cols + (c - 1)]);
  Transform engine;
  ASSERT_TRUE(engine.Initialize(static_cast<LONG>(fc.methods.size()), fc.methods.data(), &opts));
  for (const Helper& h : fc.helpers) {
    numerics::Held<Vector> ideal(new Vector(h.cols));
    for (ULONG i = 1; i <= h.cols; ++i) ideal->Set(i, f.data[h.offset + i - 1]);
    ASSERT_TRUE(engine.SetHelper(h.item, ideal.get()));
  }
  ASSERT_TRUE(engine.SetXData(X.get()));
  numerics::Held<Matrix> expected(engine.CheckAndRun(false));
  ASSERT_TRUE(expected);
  for (ULONG r = 1; r <= f.rows; ++r)
    for (ULONG c = 1; c <= f.cols; ++c) ASSERT_EQ(result->Get(c, r), expected->Get(c, r)) << c << ", " << r;
  static_cast<IForAlgRun*>(data)->Release();
}

// Run options that hang under anything but a subset (the dataset, the X
// node, another options node) name no subset: 20801, as a node without a
// parent does.
TEST_F(TransformServiceTest, OptionsUnderANodeThatIsNoSubsetFindNoSubset) {
  const Fixture& f = TheFixture();
  const FixtureCase& fc = f.cases.at("snv");
  const EXTERN_DATA_WAREHOUSE_ID options = CaseNodes(fc, InputX(f, fc));
  EXTERN_DATA_WAREHOUSE_ID subset = 0, dataset = 0, xnode = 0;
  ASSERT_EQ(dw_->Parent(options, &subset), S_OK);
  ASSERT_EQ(dw_->Parent(subset, &dataset), S_OK);
  ASSERT_EQ(dw_->FindChild(edttXVAR_DATA, dataset, &xnode), S_OK);
  ASSERT_NE(xnode, 0u);
  for (EXTERN_DATA_WAREHOUSE_ID parent : {dataset, xnode, options}) {
    SCOPED_TRACE(parent);
    testsupport::ClearErrors();
    EXTERN_DATA_WAREHOUSE_ID node = 0;
    ASSERT_EQ(dw_->AddChild(parent, 3, &node), S_OK);
    ASSERT_EQ(dw_->Label(node, edttALGRUN_OPTIONS), S_OK);
    auto* copy = new WarehouseDataOptions;
    ASSERT_EQ(dw_->SetData(node, copy), S_OK);
    EXPECT_EQ(service_->RunDW(static_cast<LONG>(node)), E_FAIL);
    EXPECT_TRUE(testsupport::HasError(ALGERR_SUBSET_NOT_FOUND, "CCoTransform::RunDW")) << testsupport::DescribeErrors();
    EXPECT_NE(algtest::TakeErrorInfo(), "");
    testsupport::ClearErrors();
    dw_->Remove(node);
  }
  // The options under the subset still run.
  EXPECT_EQ(service_->RunDW(static_cast<LONG>(options)), S_OK) << algtest::TakeErrorInfo();
}

// A value that is NaN or infinite in an included row of the subset's X
// (an excluded column too: smoothing reads it) stops the run where it reads
// its data, with error information; one in an excluded row does not, and
// the missing-value mark keeps its own refusal.
TEST_F(TransformServiceTest, ANaNOrAnInfinityInAnIncludedRowIsRefusedWhereTheRunReadsX) {
  const Fixture& f = TheFixture();
  ASSERT_FALSE(f.excludedCols.empty());
  ASSERT_FALSE(f.excludedRows.empty());
  auto first = [](ULONG n, const std::vector<ULONG>& excluded) {
    ULONG k = 1;
    while (k <= n && std::find(excluded.begin(), excluded.end(), k) != excluded.end()) ++k;
    return k;
  };
  const ULONG row = first(f.rows, f.excludedRows), col = first(f.cols, f.excludedCols);
  const ULONG excludedCol = f.excludedCols.front(), excludedRow = f.excludedRows.front();
  const float poisons[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
  for (const char* name : {"snv", "smooth_w5"}) {
    const FixtureCase& fc = f.cases.at(name);
    for (float poison : poisons) {
      std::vector<float> x = InputX(f, fc);
      x[(row - 1) * f.cols + (col - 1)] = poison;
      testsupport::ClearErrors();
      EXPECT_EQ(service_->RunDW(static_cast<LONG>(CaseNodes(fc, x))), E_FAIL) << name << " " << poison;
      EXPECT_TRUE(testsupport::HasError(ALGERR_NOT_FINITE, "CoBase::GenTransformedX")) << testsupport::DescribeErrors();
      const std::string text = algtest::TakeErrorInfo();
      EXPECT_NE(text.find("The X block holds a value that is not a finite number (NaN or infinity): value "),
                std::string::npos)
          << text;

      x = InputX(f, fc);
      x[(row - 1) * f.cols + (excludedCol - 1)] = poison;
      testsupport::ClearErrors();
      EXPECT_EQ(service_->RunDW(static_cast<LONG>(CaseNodes(fc, x))), E_FAIL) << name << " " << poison;
      EXPECT_TRUE(testsupport::HasError(ALGERR_NOT_FINITE, "CoBase::GenTransformedX")) << testsupport::DescribeErrors();
      (void)algtest::TakeErrorInfo();

      x = InputX(f, fc);
      x[(excludedRow - 1) * f.cols + (col - 1)] = poison;
      testsupport::ClearErrors();
      EXPECT_EQ(service_->RunDW(static_cast<LONG>(CaseNodes(fc, x))), S_OK)
          << name << " " << poison << ": " << algtest::TakeErrorInfo();
    }
    std::vector<float> x = InputX(f, fc);
    x[(row - 1) * f.cols + (col - 1)] = 1e38f;
    testsupport::ClearErrors();
    EXPECT_EQ(service_->RunDW(static_cast<LONG>(CaseNodes(fc, x))), E_FAIL) << name;
    EXPECT_TRUE(testsupport::HasError(ALGERR_XFORM_MISSING_IN_CELLS, "Transform::MissingValInIncludedXCell")) << testsupport::DescribeErrors();
    (void)algtest::TakeErrorInfo();
  }
}

TEST_F(TransformServiceTest, RefusalsAndMethodsItDoesNotImplement) {
  LONG cols = 0, rows = 0;
  SAFEARRAY* sa = nullptr;
  // Before any run.
  EXPECT_EQ(service_->GetResultMatrix(trnsfmXData, &cols, &rows, &sa), E_FAIL);
  EXPECT_TRUE(testsupport::HasError(ALGERR_NO_RESULTS, "CoBaseRun::ComputationalClassExists"));
  EXPECT_NE(algtest::TakeErrorInfo(), "");

  // A node without a parent: no subset.
  testsupport::ClearErrors();  // the warehouse refuses every call while one is pending
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  ASSERT_EQ(dw_->AddChild(0, 3, &root), S_OK);
  datasets_.push_back(root);
  EXPECT_EQ(service_->RunDW(static_cast<LONG>(root)), E_FAIL);
  EXPECT_TRUE(testsupport::HasError(ALGERR_SUBSET_NOT_FOUND, "CCoTransform::RunDW")) << testsupport::DescribeErrors();
  EXPECT_NE(algtest::TakeErrorInfo(), "");

  // After a run: another selector, and null out-pointers.
  const Fixture& f = TheFixture();
  const FixtureCase& fc = f.cases.at("snv");
  testsupport::ClearErrors();
  ASSERT_EQ(service_->RunDW(static_cast<LONG>(CaseNodes(fc, InputX(f, fc)))), S_OK) << algtest::TakeErrorInfo();
  EXPECT_EQ(service_->GetResultMatrix(static_cast<TransformResult>(2), &cols, &rows, &sa), E_FAIL);
  EXPECT_TRUE(testsupport::HasError(ALGERR_BAD_ENUM_VALUE, "CCoTransform GetResultMatrix"));
  EXPECT_NE(algtest::TakeErrorInfo(), "");
  EXPECT_EQ(service_->GetResultMatrix(trnsfmXData, &cols, &rows, nullptr), E_POINTER);
  EXPECT_NE(algtest::TakeErrorInfo(), "");
  EXPECT_EQ(sa, nullptr);

  float progress = 0;
  EXPECT_EQ(service_->Initialize(nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(service_->SetTransformHelper(thiMSCIdeal, nullptr, 0, 0), E_NOTIMPL);
  EXPECT_EQ(service_->Run(nullptr, 0, 0, nullptr), E_NOTIMPL);
  EXPECT_EQ(service_->CancelRun(), E_NOTIMPL);
  EXPECT_EQ(service_->GetProgress(&progress), E_NOTIMPL);
}

}  // namespace
