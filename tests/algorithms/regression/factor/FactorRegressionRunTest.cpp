// The factor-regression run body (FactorRegressionRun) through a thin class
// of the test's own: a principal-component regression run object over
// PCRCALSET and PCROptions with the PCR result numbering (0..15 as PLS,
// 16..25 as PLS 18..27; the rows are CoPCR's), its own interfaces with
// the slots of IDoPLS (their methods from FactorRegressionRunObject), a
// model of kind 6 in a type-46 holder named "PCR <time stamp>". Through it:
// the run on warehouse nodes and its model, the result rows of a second
// numbering, the argument checks (selectors, indices, null out-pointers),
// HRESULTs, error information and states after every failure, the
// temporary dataset of the array run removed after a failed run (an
// exception from the calibration set included), the hooks a class may
// override, and a restore of the run from its arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/GlobalWarehouse.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "algorithms/regression/factor/FactorRegressionRun.h"
#include "algorithms/regression/pcr/CCoPCR.h"
#include "algorithms/regression/pcr/PCRCALSET.h"
#include "core/CoreCodes.h"
#include "core/DataConversion.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "foundation/ErrorStack.h"
#include "foundation/NVector.h"
#include "foundation/TagRefTypes.h"
#include "interfaces/ModelTypes.h"
#include "models/AlgOptions.h"
#include "models/ModelFBReg.h"
#include "models/ModelHolder.h"
#include "platwin/server.h"
#include "tests/algorithms/ComArrayTestSupport.h"
#include "tests/algorithms/framework/WarehouseFixture.h"
#include "tests/support/FoundationTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

namespace {

using algtest::FloatArg;
using algtest::TakeErrorInfo;
using algtest::TakeFloats;
using testsupport::DescribeErrors;
using testsupport::FindError;

// ---- A thin class of the family ------------------------------------------------------------

// {3C0E8F52-7A55-4B6E-9D0F-2E6B5A1C4D01}
constexpr CLSID CLSID_CoTestPCR = {0x3C0E8F52, 0x7A55, 0x4B6E, {0x9D, 0x0F, 0x2E, 0x6B, 0x5A, 0x1C, 0x4D, 0x01}};
// {3C0E8F53-7A55-4B6E-9D0F-2E6B5A1C4D01}
constexpr IID IID_IDoTestPCR = {0x3C0E8F53, 0x7A55, 0x4B6E, {0x9D, 0x0F, 0x2E, 0x6B, 0x5A, 0x1C, 0x4D, 0x01}};
// {3C0E8F54-7A55-4B6E-9D0F-2E6B5A1C4D01}
constexpr IID IID_IDoTestPCRRestore = {0x3C0E8F54, 0x7A55, 0x4B6E, {0x9D, 0x0F, 0x2E, 0x6B, 0x5A, 0x1C, 0x4D, 0x01}};

// The PCR numbering: no NIPALS-convention tables, so the values after 15
// are PLS's shifted down by two.
enum TestPCRResult : LONG {
  // The values run without a gap from 0 to 25, and the getter refusal test depends on that: it
  // passes -1 and 26, one step past either end, and expects ALGERR_BAD_ENUM_VALUE for both.
  pcrPerY_Eigenvalues = 0,
  pcrPerY_ESSY = 1,
  pcrPerY_ESSX = 2,
  pcrPerY_FactorSelect = 3,
  pcrPerY_YFit = 4,
  pcrPerY_Scores = 5,
  pcrPerY_Loadings = 6,
  pcrPerY_S = 7,
  pcrPerY_U = 8,
  pcrPerY_UY = 9,
  pcrPerY_OutlierDiagnostics = 10,
  pcrPerY_OutlierDiagnosticCutoffs = 11,
  pcrPerY_XResiduals = 12,
  pcrPerY_XReconstructed = 13,
  pcrPerY_RegressionVector = 14,
  pcrPerY_CorrelationSpectrum = 15,
  pcrPerY_ValidatedPredictedY = 16,
  pcrPerY_ValidatedESS = 17,
  pcrPerY_ValidatedMDist = 18,
  // This value and pcrPreprocessedX are whole-run tables, read with child index 0, yet they sit
  // among the per-Y values. The number alone therefore does not tell the two kinds apart; the
  // separate wholeRows and perYRows tables in kTestPCR do.
  pcrAlgRunX = 19,
  pcrPreprocessedX = 20,
  pcrPerY_OSC_Weights = 21,
  pcrPerY_OSC_Loadings = 22,
  pcrPerY_OSC_Scores = 23,
  pcrPerY_OSC_X = 24,
  // For this table BestI is an argument of the one call and is not kept as the factor count,
  // unlike for the regression vector. kTestPCR names the value separately in scoresContribution.
  pcrPerY_ScoresContribution = 25,
};

// The slots of IDoPLS with the PCR record and numbering.
struct IDoTestPCR : IUnknown {
  // Declaration order fixes the vtable slots, so a method that is moved, inserted or dropped here
  // shifts the slots after it for callers that go through the interface pointer.
  virtual HRESULT STDMETHODCALLTYPE Initialize(SAFEARRAY** MethodList, TransformOpts* Options) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTransformHelper(TransformHelperItem eItem, SAFEARRAY** Helper, LONG NumCols,
                                                       LONG NumRows) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAlignToAnchors(SAFEARRAY** ppsaResult) = 0;
  // The counts travel apart from the arrays and must agree with them. X is laid out column after
  // column, so 6 columns by 14 rows need 84 values; announcing 7 columns for the same array makes
  // the run fail.
  virtual HRESULT STDMETHODCALLTYPE Run(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, SAFEARRAY** Y, LONG NumYs,
                                        ROptPCRstruct* Options, SAFEARRAY** ColumnBitmap,
                                        SAFEARRAY** ClassVariable) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBestIForAllY(SAFEARRAY** ppsaResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTotalVar(float* TotalVar) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetScalingVector(ScalingVector eWhich, BOOL bForYs, SAFEARRAY** ppsaResult) = 0;
  // ChildIdx1 counts Ys from 1 for the per-Y tables and is passed as 0 for whole-run ones. A
  // positive BestI chooses a factor count, which for the regression vector stays in force after
  // the call; the tests pass 0 when they ask for no particular count.
  virtual HRESULT STDMETHODCALLTYPE GetResultMatrix(TestPCRResult eWhich, LONG ChildIdx1, LONG BestI, LONG* NumCols,
                                                    LONG* NumRows, SAFEARRAY** ppsaResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE RunDW(LONG dwhOptions, ROptPCRstruct* Options) = 0;
  virtual HRESULT STDMETHODCALLTYPE CancelRun() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProgress(float* Progress) = 0;
};

// A restore goes in two steps. RestoreAlg attaches the object to its options node with the scaling
// vectors and leaves it in kStatePartlyRestored; RestoreAlgPerY then supplies the factor arrays of
// a Y, after which the single-Y run here reaches kStateResults. Calling the second step first
// fails, because there is no calibration set to fill.
struct IDoTestPCRRestore : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RestoreAlg(LONG dwhOptions, SAFEARRAY** XOffset, SAFEARRAY** XFactor,
                                               SAFEARRAY** YOffsets, SAFEARRAY** YFactors) = 0;
  // The array arguments come from a run's own result tables: V from pcrPerY_Loadings, Error from
  // pcrPerY_ESSY, and the eigenvalues as a single column. The two DOSC arrays may be null when the
  // run had no such correction.
  virtual HRESULT STDMETHODCALLTYPE RestoreAlgPerY(LONG ChildIndex, SAFEARRAY** U, SAFEARRAY** S, SAFEARRAY** V,
                                                   SAFEARRAY** UY, SAFEARRAY** Error, SAFEARRAY** Eigenvalues,
                                                   SAFEARRAY** DOSCWeights, SAFEARRAY** DOSCLoadings,
                                                   LONG BestI) = 0;
  virtual HRESULT STDMETHODCALLTYPE RestorePerYValidation(LONG ChildIndex, LONG MaxFactorsExtracted, LONG NumSmps,
                                                          SAFEARRAY** ValidatedPredictedY,
                                                          SAFEARRAY** ValidatedESS,
                                                          SAFEARRAY** ValidatedDistances) = 0;
};

constexpr boundary::AutomationEdge kEdge{CLSID_CoTestPCR, IID_IDoTestPCR};
constexpr boundary::AutomationEdge kRestoreEdge{CLSID_CoTestPCR, IID_IDoTestPCRRestore};

// The tests compare against these strings, directly or with something appended. className begins
// the error sources such as "CCoTestPCR::Run", childStep is the parameter reported for a Y that
// does not exist, yNamePrefix with index 1 gives "Yvar1", and modelNameFormat gives the "PCR "
// that the model name must start with. In slots, the identity mapping is what lets the model test
// look for the loadings in slot 0 and the scores in slot 3.
constexpr FactorRunKind kTestPCR{
    .edge = kEdge,
    .restoreEdge = kRestoreEdge,
    .className = "CCoTestPCR",
    .algorithm = algkinds::Kind::PCR,
    .modelNameFormat = "PCR %s",
    .yNamePrefix = "Yvar",
    .childStep = "Get_Pcr",
    .initChildStep = "PCRCALSET::InitChild",
    .perYRestoreMethod = "RestoreAlgPerY",
    .perYValidationMethod = "RestorePerYValidation",
    .slots = {0, 1, 2, 3, 4, 5, 6, 7},
    // PCR's own result rows: the numbering of TestPCRResult is PCRResult's.
    .wholeRows = CCoPCR::kWholeRows,
    .perYRows = CCoPCR::kPerYRows,
    .scoresContribution = pcrPerY_ScoresContribution,
};

// The family's run body does the work, and this class adds only identity and hooks. Both
// interfaces are listed for ISupportErrorInfo, so a client may ask for error information after a
// failure on either. With the flags at false the calibration and Y hooks go to the base, the
// record check accepts, and the extras hook writes a class-size array. A flag has to be set before
// Run or RunDW, since the hooks read it during the run.
class CCoTestPCR
    : public platwin::ObjectRoot,
      public FactorRegressionRunObject<PCROptions, PCRCALSET, IDoTestPCR, IDoTestPCRRestore, TestPCRResult>,
      public platwin::SupportErrorInfo<&IID_IDoTestPCR, &IID_IDoTestPCRRestore> {
 public:
  // kTestPCR has static storage, so it outlives the object whether the base keeps a reference to
  // it or a copy.
  CCoTestPCR() : FactorRegressionRunObject(kTestPCR) {}

  PLAT_BEGIN_INTERFACE_MAP(CCoTestPCR)
  PLAT_INTERFACE_ENTRY(IID_IDoTestPCR, IDoTestPCR)
  PLAT_INTERFACE_ENTRY(IID_IDoTestPCRRestore, IDoTestPCRRestore)
  PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  // What the tests set: the hooks a class may override.
  bool throwInRun = false;
  bool refuseY = false;
  bool refuseCrossValidation = false;
  bool extrasFail = false;

 protected:
  // Throwing, rather than returning false, tests the boundary of the run: the exception must not
  // reach the caller but turn into E_FAIL with ERR_CODE_EXCEPTION, and the temporary dataset of an
  // array run must still be removed.
  bool RunCalibrationSet(CALSET* set) override {
    if (throwInRun) throw std::runtime_error("calibration blew up");
    return FactorRegressionRunOf::RunCalibrationSet(set);
  }
  // A null result means failure, and the hook has declared the reason by then. The run has to pass
  // that reason on without adding ALGERR_NO_Y_DATA to it.
  Matrix* GenRunY(EXTERN_DATA_WAREHOUSE_ID subset) override {
    if (!refuseY) return FactorRegressionRunOf::GenRunY(subset);
    // The first argument comes back as the error's source and the text as its parameter, under
    // ERR_CODE_GENERAL. The Y hook test compares both, so the strings here and there must change
    // together.
    algerr::DeclareText("CCoTestPCR::GenAlgRunYFromCdata", "At least 2 classes are needed.");
    return nullptr;
  }
  // Refuses cross-validation alone: with the flag set, a record with NOVAL or CLASSVAR still
  // passes. A false result stops the preparation before a calibration set is left on the object.
  bool CheckRecord(const FactorRunRecord& record) override {
    if (!refuseCrossValidation || record.eValidationChoice != CROSS) return true;
    algerr::DeclareText("CCoTestPCR::PrepareAlgRunCompClass", "No cross-validation here.");
    return false;
  }
  // Runs after the computation, while the model is being filled. A false result therefore fails
  // RunDW and leaves no model under the options node, but the object still holds its results.
  bool FillModelExtras(ModelFBReg* model) override {
    if (extrasFail) {
      algerr::DeclareText("CCoTestPCR::RunUsingDW", "No extras.");
      return false;
    }
    // A one-element array is enough as a marker: the model test checks that the class-size slot is
    // filled, not that it holds 7.
    NVectorFloat* sizes = cobasetest::MakeFloats(1, 1, [](ULONG, ULONG) { return 7.0; });
    if (model->SetClassSizes(sizes)) return true;
    // When the model refuses the array nobody else is left to release it, so it is dropped here.
    // After a successful SetClassSizes it must not be deleted, because the model refers to it.
    sizes->DeleteIfUntagged();
    return false;
  }
};

using PCRObject = platwin::ComObject<CCoTestPCR>;

// ---- Data ----------------------------------------------------------------------------------

constexpr ULONG kN = 14;  // samples
// With 14 samples and 6 variables, the 40 factors asked for in the array run test exceed both
// dimensions, so the request is out of range whichever of them sets the limit.
constexpr ULONG kP = 6;   // variables

// Column and row count from 1, in the argument order MakeFloats calls with. Column 2 gets an extra
// ramp: XAt(2, 1) is sin(1.4 + 0.6) + 0.1 + 0.2, about 1.209.
double XAt(ULONG c, ULONG r) { return std::sin(0.7 * c * r + 0.3 * c) + 0.05 * r * c + (c == 2 ? 0.2 * r : 0.0); }
// Y is a combination of columns 1, 3 and 5 plus a ripple of at most 0.01, so the factors have a
// real relation to find but the three columns do not reproduce Y exactly.
double YAt(ULONG r) { return 1.5 * XAt(1, r) - 0.8 * XAt(3, r) + 0.4 * XAt(5, r) + 0.01 * std::cos(3.0 * r); }

// Column after column, the layout that result tables come back in, so the two vectors can be
// compared directly. Element (c, r) is at (c - 1) * 14 + r - 1; column 2, row 1 is at index 14.
std::vector<float> XValues() {
  std::vector<float> x;
  for (ULONG c = 1; c <= kP; ++c)
    for (ULONG r = 1; r <= kN; ++r) x.push_back(static_cast<float>(XAt(c, r)));
  return x;
}
std::vector<float> YValues() {
  std::vector<float> y;
  for (ULONG r = 1; r <= kN; ++r) y.push_back(static_cast<float>(YAt(r)));
  return y;
}

// Value initialisation zeroes the fields not set here, so a test names only what it varies.
// Options(3, CROSS, 1) asks for three factors and cross-validation with a leave-out number of 1.
ROptPCRstruct Options(LONG factors, ValidationChoice validation = NOVAL, LONG leaveOut = 0) {
  ROptPCRstruct r{};
  r.eScalingChoice = MCENTER;
  r.lNumFactorsToExtract = factors;
  r.fModelingProb = 0.95f;
  r.eValidationChoice = validation;
  r.lLeaveOutNum = leaveOut;
  return r;
}


// The starting values are ones a working getter replaces. A refused call is expected to report 0
// columns, so a count still at -1 shows that the getter returned without clearing its outputs.
struct Table {
  HRESULT hr = E_FAIL;
  LONG cols = -1, rows = -1;
  std::vector<float> v;
};

// Takes the selector as a LONG so that the tests can pass numbers outside the enumeration. The
// cast is well defined because TestPCRResult has LONG as its fixed underlying type. The array
// pointer starts as null and goes to TakeFloats after a failed call too.
Table Get(IDoTestPCR* o, LONG which, LONG child = 1, LONG best = 0) {
  Table t;
  SAFEARRAY* sa = nullptr;
  t.hr = o->GetResultMatrix(static_cast<TestPCRResult>(which), child, best, &t.cols, &t.rows, &sa);
  t.v = TakeFloats(sa);
  return t;
}

// ---- The fixture ---------------------------------------------------------------------------

class FactorRegressionRunTest : public cobasetest::OwnWarehouseTest {
 protected:
  static void SetUpTestSuite() {
    testsupport::RegisterServer("TqenUS");
    OwnWarehouseTest::SetUpTestSuite();
  }
  void SetUp() override {
    OwnWarehouseTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function. Without this check the
    // set-up would go on with a warehouse that may not exist.
    if (HasFatalFailure()) return;
    dw_ = GetGlobalDW();
    ASSERT_NE(dw_, nullptr);
    // Clears the thread's COM error object, so that one left by an earlier test cannot satisfy a
    // check that the call under test set its own.
    SetErrorInfo(0, nullptr);
  }
  // The datasets go before the base class takes down its warehouse. If SetUp stopped early the
  // list is empty, and a null dw_ is not dereferenced.
  void TearDown() override {
    for (EXTERN_DATA_WAREHOUSE_ID d : datasets_) dw_->Remove(d);
    OwnWarehouseTest::TearDown();
  }

  // A DATASET with a SUBSET of X and Y, and an ALGRUN_OPTIONS child of the
  // subset holding PCR options of `record`; the options node.
  EXTERN_DATA_WAREHOUSE_ID RunNodes(const ROptPCRstruct& record) {
    NVectorFloat* xa = cobasetest::MakeFloats(kP, kN, XAt);
    NVectorFloat* ya = cobasetest::MakeFloats(1, kN, [](ULONG, ULONG r) { return YAt(r); });
    EXTERN_DATA_WAREHOUSE_ID dataset = 0;
    const EXTERN_DATA_WAREHOUSE_ID node = cobasetest::RunOptionsNode(dw_, xa, ya, new PCROptions(&record), &dataset);
    // The dataset id is recorded for TearDown, while the caller gets the options node, which is
    // what RunDW and RestoreAlg take.
    datasets_.push_back(dataset);
    return node;
  }

  // The returned wrapper holds the object's one reference. The failing model hook test counts on
  // this when it expects a reference count of 1.
  static testsupport::Released<PCRObject> NewObject() { return testsupport::Released<PCRObject>(PCRObject::New()); }

  // A completed warehouse run; the options node in *node.
  testsupport::Released<PCRObject> RunObject(EXTERN_DATA_WAREHOUSE_ID* node, ROptPCRstruct record = Options(3)) {
    *node = RunNodes(record);
    auto o = NewObject();
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void. A failed
    // run is reported here and the object is returned all the same. RunDW takes a non-const
    // record, hence the by-value parameter.
    EXPECT_EQ(o->RunDW(static_cast<LONG>(*node), &record), S_OK) << DescribeErrors();
    return o;
  }

  std::vector<EXTERN_DATA_WAREHOUSE_ID> Models(EXTERN_DATA_WAREHOUSE_ID node) {
    return cobasetest::ModelChildren(dw_, node);
  }

  // The failure just answered: its error (code, parameter, source) and the
  // COM error information it set.
  static void ExpectFailure(ULONG code, const std::string& param, const std::string& source, const char* what) {
    // Looks the error up by its code, so other errors pending beside it do not matter. If none has
    // the code, e.code is 0 and the first check prints what was pending. An empty param skips that
    // comparison, as the bad selector cases need.
    const testsupport::ErrorSeen e = FindError(code);
    EXPECT_EQ(e.code, code) << what << ": " << DescribeErrors();
    if (!param.empty()) {
      EXPECT_EQ(e.param, param) << what;
    }
    EXPECT_EQ(e.source, source) << what;
    EXPECT_NE(TakeErrorInfo(), "") << what << ": error information";
  }

  IShareData* dw_ = nullptr;
  std::vector<EXTERN_DATA_WAREHOUSE_ID> datasets_;
};

// ---- A second class of the family ----------------------------------------------------------

TEST_F(FactorRegressionRunTest, AWarehouseRunWritesTheClassesModel) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto o = RunObject(&node);
  EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateResults);
  const std::vector<EXTERN_DATA_WAREHOUSE_ID> models = Models(node);
  ASSERT_EQ(models.size(), 1u);
  TagRef* data = nullptr;
  dw_->GetData(models[0], &data);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->GetType(), static_cast<ULONG>(TAGREF_TYPE_HOLDER_PCR));
  auto* holder = static_cast<ModelHolder*>(data);
  // The inner cast picks one base first: the object inherits IUnknown through several interfaces,
  // so a direct cast would be ambiguous. The holder must have the pointer reached through
  // IDoTestPCR for the comparison to hold.
  EXPECT_EQ(holder->GetInterface(), static_cast<IUnknown*>(static_cast<IDoTestPCR*>(o.get())));
  auto* model = static_cast<ModelFBReg*>(holder->GetModel());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->GetKind(), static_cast<ULONG>(IDPCR));
  // rfind with position 0 can match only at the start, so this is a prefix test; the time stamp
  // behind it differs from run to run.
  EXPECT_EQ(std::string(model->GetName()).rfind("PCR ", 0), 0u) << model->GetName();
  EXPECT_STREQ(model->GetSubResultName(1), "Yvar1");
  EXPECT_NE(model->GetArray(ModelFBReg::kChildClassSizes), nullptr) << "the class's extras hook ran";
  // The model slots hold the run's tables.
  FBRegComponent* c = model->GetComponent(0);
  // Components count from 0, whereas GetSubResultName and ChildIdx1 count Ys from 1: component 0
  // here is the Y called "Yvar1".
  ASSERT_NE(c, nullptr);
  const Table V = Get(o.get(), pcrPerY_Loadings), scores = Get(o.get(), pcrPerY_Scores);
  ASSERT_EQ(V.hr, S_OK);
  EXPECT_EQ(V.cols, 3);
  EXPECT_EQ(V.rows, static_cast<LONG>(kP));
  // Slot 0 must hold the loadings and slot 3 the scores, with exactly the values the getter
  // returns.
  for (const auto& [slot, table] : {std::pair{0u, V.v}, std::pair{3u, scores.v}}) {
    ASSERT_NE(c->GetArray(slot), nullptr) << slot;
    numerics::Held<Matrix> m(static_cast<Matrix*>(GenDatatypeFromTagRef(c->GetArray(slot), vtMatrix)));
    ASSERT_TRUE(m) << slot;
    // Flattened column after column to match the order of the getter's table; reading row by row
    // would compare the wrong elements.
    std::vector<float> got;
    for (ULONG col = 1; col <= m->GetCols(); ++col)
      for (ULONG row = 1; row <= m->GetRows(); ++row) got.push_back(m->Get(col, row));
    EXPECT_EQ(got, table) << "slot " << slot;
  }
}

TEST_F(FactorRegressionRunTest, TheResultRowsOfASecondNumbering) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto o = RunObject(&node);
  // A whole-run table needs no Y.
  const Table x = Get(o.get(), pcrAlgRunX, 0, 0);
  EXPECT_EQ(x.hr, S_OK);
  EXPECT_EQ(x.cols, static_cast<LONG>(kP));
  EXPECT_EQ(x.rows, static_cast<LONG>(kN));
  // Exact equality, although the record asks for mean-centring: this table is X as it went in, and
  // the preprocessed X has a selector of its own.
  EXPECT_EQ(x.v, XValues());
  EXPECT_EQ(Get(o.get(), pcrPreprocessedX, 0, 0).rows, static_cast<LONG>(kN));
  // Without validation the validated tables are empty, not failures.
  const Table none = Get(o.get(), pcrPerY_ValidatedPredictedY);
  EXPECT_EQ(none.hr, S_OK);
  EXPECT_EQ(none.cols, 0);
  // Value 3 is the calibration's own factor selection (PCR's).
  numerics::Held<Matrix> select(o->GetCalibrationSet()->GetPCR(1)->GetFactorSelect());
  const Table t = Get(o.get(), pcrPerY_FactorSelect);
  ASSERT_TRUE(select);
  EXPECT_EQ(t.cols, static_cast<LONG>(select->GetCols()));
  EXPECT_EQ(t.rows, static_cast<LONG>(select->GetRows()));
  // Every per-Y row answers in the same shape as its PLS twin would.
  EXPECT_EQ(Get(o.get(), pcrPerY_RegressionVector).rows, static_cast<LONG>(kP));
  EXPECT_EQ(Get(o.get(), pcrPerY_ScoresContribution, 1, 2).cols, static_cast<LONG>(kP));
  // The scores contribution leaves the factor count as it was; another
  // positive BestI keeps its count.
  SAFEARRAY* sa = nullptr;
  // The count is read after the earlier scores-contribution call with BestI 2 and again after one
  // with BestI 1. Two different arguments are used so that a count overwritten by the second call
  // would show.
  ASSERT_EQ(o->GetBestIForAllY(&sa), S_OK);
  const std::vector<float> before = TakeFloats(sa);
  EXPECT_EQ(Get(o.get(), pcrPerY_ScoresContribution, 1, 1).hr, S_OK);
  ASSERT_EQ(o->GetBestIForAllY(&sa), S_OK);
  EXPECT_EQ(TakeFloats(sa), before);
  EXPECT_EQ(Get(o.get(), pcrPerY_RegressionVector, 1, 2).hr, S_OK);
  ASSERT_EQ(o->GetBestIForAllY(&sa), S_OK);
  // One element, as the run has one Y. The 2 comes from the regression vector call just before, so
  // later reads of this object work with two factors.
  EXPECT_EQ(TakeFloats(sa), std::vector<float>{2.0f});
}

// ---- Argument checks -----------------------------------------------------------------------

TEST_F(FactorRegressionRunTest, GetterRefusalsNameTheirCauseAndLeaveTheResults) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto o = RunObject(&node);
  struct Case {
    LONG which, child, best;
    ULONG code;
    const char* param;
    const char* source;
  };
  // The source is compared exactly, and selector errors put a space where the others have "::".
  // Child 0 is below the first Y and child 2 is past the only one, and they fail with different
  // codes. BestI 9 exceeds the three factors of the run.
  const Case cases[] = {
      {26, 1, 0, ALGERR_BAD_ENUM_VALUE, "", "CCoTestPCR GetResultMatrix"},
      {-1, 1, 0, ALGERR_BAD_ENUM_VALUE, "", "CCoTestPCR GetResultMatrix"},
      {pcrPerY_U, 0, 0, kErrMustExceed, "The ChildIdx1 parameter", "CCoTestPCR::GetResultMatrix"},
      {pcrPerY_U, 2, 0, ALGERR_STEP_FAILED, "Get_Pcr", "CCoTestPCR::GetResultMatrix"},
      {pcrPerY_ScoresContribution, 1, 9, ALGERR_VALUE_RANGE, "BestI", "CCoTestPCR::GetResultMatrix"},
  };
  for (const Case& c : cases) {
    const Table t = Get(o.get(), c.which, c.child, c.best);
    EXPECT_EQ(t.hr, E_FAIL) << c.which;
    EXPECT_EQ(t.cols, 0) << c.which;
    ExpectFailure(c.code, c.param, c.source, "GetResultMatrix");
    // The same object serves the next case, so a refusal that changed the state would make the
    // later ones fail for the wrong reason.
    EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateResults);
  }
  SAFEARRAY* sa = nullptr;
  EXPECT_EQ(o->GetScalingVector(static_cast<ScalingVector>(2), 0, &sa), E_FAIL);
  ExpectFailure(ALGERR_BAD_ENUM_VALUE, "", "CCoTestPCR GetScalingVector", "GetScalingVector");
  EXPECT_EQ(sa, nullptr);
}

TEST_F(FactorRegressionRunTest, NullOutPointersAreRefusedWithErrorInformation) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto o = RunObject(&node);
  LONG cols = -1, rows = -1;
  SAFEARRAY* sa = nullptr;
  struct Case {
    const char* param;
    const char* source;
    // Lambdas without captures convert to this plain function pointer. Each call nulls one
    // out-pointer and leaves its others valid, so the parameter named in the error can only be
    // that one.
    HRESULT (*call)(IDoTestPCR*, LONG*, LONG*, SAFEARRAY**);
  };
  const Case cases[] = {
      {"NumCols", "CCoTestPCR::GetResultMatrix",
       [](IDoTestPCR* p, LONG*, LONG* r, SAFEARRAY** s) { return p->GetResultMatrix(pcrPerY_U, 1, 0, nullptr, r, s); }},
      {"NumRows", "CCoTestPCR::GetResultMatrix",
       [](IDoTestPCR* p, LONG* c, LONG*, SAFEARRAY** s) { return p->GetResultMatrix(pcrPerY_U, 1, 0, c, nullptr, s); }},
      {"ppsaResult", "CCoTestPCR::GetResultMatrix",
       [](IDoTestPCR* p, LONG* c, LONG* r, SAFEARRAY**) { return p->GetResultMatrix(pcrPerY_U, 1, 0, c, r, nullptr); }},
      {"ppsaResult", "CCoTestPCR::GetBestIForAllY",
       [](IDoTestPCR* p, LONG*, LONG*, SAFEARRAY**) { return p->GetBestIForAllY(nullptr); }},
      {"ppsaResult", "CCoTestPCR::GetScalingVector",
       [](IDoTestPCR* p, LONG*, LONG*, SAFEARRAY**) { return p->GetScalingVector(svOffset, 0, nullptr); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(o.get(), &cols, &rows, &sa), E_POINTER) << c.param;
    ExpectFailure(ALGERR_MISSING_OBJECT, c.param, c.source, c.param);
    // A refusal over one out-pointer must not hand out an array through another, which the caller
    // would then have to free.
    EXPECT_EQ(sa, nullptr) << c.param;
    EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateResults) << "the results stay readable";
  }
  EXPECT_EQ(Get(o.get(), pcrPerY_U).hr, S_OK);
}

TEST_F(FactorRegressionRunTest, SlotsTheClassLeavesOutAnswerNotImplementedWithErrorInformation) {
  auto o = NewObject();
  float f = 0.0f;
  SAFEARRAY* sa = nullptr;
  // The object is neither initialised nor run, so these answers do not depend on a state; they
  // must be E_NOTIMPL and not a refusal for want of results.
  EXPECT_EQ(o->CancelRun(), E_NOTIMPL);
  EXPECT_EQ(TakeErrorInfo(), "CCoTestPCR::CancelRun is not implemented.");
  EXPECT_EQ(o->GetProgress(&f), E_NOTIMPL);
  EXPECT_NE(TakeErrorInfo(), "");
  EXPECT_EQ(o->GetTotalVar(&f), E_NOTIMPL);
  EXPECT_NE(TakeErrorInfo(), "");
  EXPECT_EQ(o->GetAlignToAnchors(&sa), E_NOTIMPL);
  EXPECT_NE(TakeErrorInfo(), "");
  EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateNew) << "nothing changed";
}

TEST_F(FactorRegressionRunTest, AGetterBeforeARunIsRefusedWithErrorInformation) {
  auto o = NewObject();
  EXPECT_EQ(Get(o.get(), pcrPerY_U).hr, E_FAIL);
  EXPECT_NE(TakeErrorInfo(), "");
  EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateNew);
}

// ---- The array run -------------------------------------------------------------------------

TEST_F(FactorRegressionRunTest, AnArrayRunLeavesNoNodeWhetherItSucceedsOrFails) {
  // Only the number of roots is compared, so it has to be taken before the first run.
  const size_t roots = cobasetest::Roots(dw_).size();
  struct Case {
    const char* what;
    LONG factors;
    bool badX, throws;
    ULONG code;
    const char* source;
  };
  // A code of 0 marks the case that must succeed. The bad X case announces 7 columns of 14 rows,
  // 98 values, for an array of 84. The last two fail later, inside the calibration set: one
  // through its own check of the factor count, the other through the exception hook.
  const Case cases[] = {
      {"succeeds", 3, false, false, 0, ""},
      {"bad X", 3, true, false, ERR_CODE_GENERAL, "CCoTestPCR::Run"},
      {"the set refuses", 40, false, false, ALGERR_FACTOR_RANGE, "CALSET::CanRun"},
      {"the set throws", 3, false, true, ERR_CODE_EXCEPTION, "CCoTestPCR::Run"},
  };
  for (const Case& c : cases) {
    auto o = NewObject();
    o->throwInRun = c.throws;
    ASSERT_EQ(o->Initialize(nullptr, nullptr), S_OK);
    FloatArg x(XValues()), y(YValues());
    ROptPCRstruct record = Options(c.factors);
    const HRESULT hr = o->Run(&x, c.badX ? static_cast<LONG>(kP + 1) : static_cast<LONG>(kP), kN, &y, 1, &record,
                              nullptr, nullptr);
    // Checked while the object is still alive, so it is Run itself that has to remove the dataset,
    // not the object's destruction. The check comes before the branch on success because it holds
    // for both outcomes.
    EXPECT_EQ(cobasetest::Roots(dw_).size(), roots) << c.what << ": the temporary dataset is gone";
    if (c.code == 0) {
      EXPECT_EQ(hr, S_OK) << DescribeErrors();
      EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateResults);
      EXPECT_EQ(Get(o.get(), pcrAlgRunX, 0, 0).v, XValues());
      continue;
    }
    EXPECT_EQ(hr, E_FAIL) << c.what;
    const testsupport::ErrorSeen e = FindError(c.code);
    EXPECT_EQ(e.code, c.code) << c.what << ": " << DescribeErrors();
    EXPECT_EQ(e.source, c.source) << c.what;
    EXPECT_NE(TakeErrorInfo(), "") << c.what;
    EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateFailed) << c.what;
    EXPECT_EQ(Get(o.get(), pcrPerY_U).hr, E_FAIL) << c.what << ": nothing to read after a failed run";
  }
}

TEST_F(FactorRegressionRunTest, AnArrayRunBeforeInitializeIsRefusedAndLeavesNothing) {
  const size_t roots = cobasetest::Roots(dw_).size();
  auto o = NewObject();
  FloatArg x(XValues()), y(YValues());
  ROptPCRstruct record = Options(3);
  // The arguments are those of the succeeding array run; only Initialize is missing. The state
  // therefore stays kStateNew, while a run that fails after it has begun ends in kStateFailed.
  EXPECT_EQ(o->Run(&x, kP, kN, &y, 1, &record, nullptr, nullptr), E_FAIL);
  EXPECT_NE(TakeErrorInfo(), "");
  EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateNew) << "refused before anything began";
  EXPECT_EQ(cobasetest::Roots(dw_).size(), roots);
}

// ---- Hooks ---------------------------------------------------------------------------------

TEST_F(FactorRegressionRunTest, AClassVariableThatIsNoNumbersIsRefusedOnce) {
  const size_t roots = cobasetest::Roots(dw_).size();
  auto o = NewObject();
  ASSERT_EQ(o->Initialize(nullptr, nullptr), S_OK);
  FloatArg x(XValues()), y(YValues());
  // Fourteen entries, one for each sample, so the length is right and only the element type can be
  // the reason for the refusal.
  SAFEARRAY* classes = algtest::MakeArray<BSTR>(VT_BSTR, std::vector<BSTR>(kN, nullptr));
  ROptPCRstruct record = Options(3, CLASSVAR);
  EXPECT_EQ(o->Run(&x, kP, kN, &y, 1, &record, nullptr, &classes), E_FAIL);
  // Run leaves the array with its caller even when it fails, so it is destroyed here.
  SafeArrayDestroy(classes);
  int declared = 0;
  // Counts the matching errors instead of using FindError, which would not show that the same
  // reason had been declared twice on the way out.
  for (const testsupport::ErrorSeen& e : testsupport::PendingErrors())
    declared += e.param == "Bad class variable data!" ? 1 : 0;
  EXPECT_EQ(declared, 1) << DescribeErrors();
  EXPECT_NE(TakeErrorInfo(), "");
  EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateFailed);
  EXPECT_EQ(cobasetest::Roots(dw_).size(), roots);
}

TEST_F(FactorRegressionRunTest, TheClassesYHookKeepsItsOwnReason) {
  const ROptPCRstruct record = Options(3);
  const EXTERN_DATA_WAREHOUSE_ID node = RunNodes(record);
  auto o = NewObject();
  o->refuseY = true;
  // RunDW takes a pointer to a non-const record, so it gets a copy and the const one stays as the
  // nodes were built from it.
  ROptPCRstruct again = record;
  EXPECT_EQ(o->RunDW(static_cast<LONG>(node), &again), E_FAIL);
  EXPECT_EQ(FindError(ALGERR_NO_Y_DATA).code, 0u) << "no second reason on top of the hook's";
  ExpectFailure(ERR_CODE_GENERAL, "At least 2 classes are needed.", "CCoTestPCR::GenAlgRunYFromCdata", "Y hook");
  EXPECT_EQ(o->GetCalibrationSet(), nullptr);
  EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateFailed);
}

TEST_F(FactorRegressionRunTest, AClassCheckOfTheRecordStopsThePreparation) {
  // The record must ask for CROSS, since the hook lets the other validation choices through even
  // with its flag set.
  const ROptPCRstruct record = Options(3, CROSS, 1);
  const EXTERN_DATA_WAREHOUSE_ID node = RunNodes(record);
  auto o = NewObject();
  o->refuseCrossValidation = true;
  ROptPCRstruct again = record;
  EXPECT_EQ(o->RunDW(static_cast<LONG>(node), &again), E_FAIL);
  EXPECT_EQ(TakeErrorInfo().find("No cross-validation here."), 0u);
  EXPECT_EQ(o->GetCalibrationSet(), nullptr) << "no set is left";
  EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateFailed);
  EXPECT_TRUE(Models(node).empty());
}

TEST_F(FactorRegressionRunTest, AFailingModelHookWritesNoModel) {
  const ROptPCRstruct record = Options(3);
  const EXTERN_DATA_WAREHOUSE_ID node = RunNodes(record);
  auto o = NewObject();
  o->extrasFail = true;
  ROptPCRstruct again = record;
  EXPECT_EQ(o->RunDW(static_cast<LONG>(node), &again), E_FAIL);
  ExpectFailure(ERR_CODE_GENERAL, "No extras.", "CCoTestPCR::RunUsingDW", "extras");
  EXPECT_TRUE(Models(node).empty());
  // AddRef returns the new count, so subtracting 1 gives the count before the call. The 1 expected
  // is the reference held by o; a model holder left behind would make it 2. The Release that
  // follows balances this AddRef.
  EXPECT_EQ(o->AddRef() - 1, 1u) << "no holder keeps a reference on the object";
  o->Release();
  EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateResults) << "the computation had completed";
}

// ---- Restores ------------------------------------------------------------------------------

TEST_F(FactorRegressionRunTest, ARestoreFromTheRunsArraysGivesTheRunsTables) {
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  auto run = RunObject(&node);
  SAFEARRAY* sa = nullptr;
  std::vector<float> scaling[4];
  // Fills X offset, X factor, Y offset and Y factor in that order, the order of RestoreAlg's
  // arguments. Odd k picks the factor, and k of 2 or more asks for the Ys; -1 serves as true
  // because any non-zero BOOL does.
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(run->GetScalingVector(k % 2 == 0 ? svOffset : svFactor, k < 2 ? 0 : -1, &sa), S_OK);
    scaling[k] = TakeFloats(sa);
  }
  ASSERT_EQ(run->GetBestIForAllY(&sa), S_OK);
  const LONG best = static_cast<LONG>(TakeFloats(sa)[0]);
  Table eig = Get(run.get(), pcrPerY_Eigenvalues);
  // Keeps the first column only, which comes first in the column-after-column layout: a table of 2
  // columns by 3 rows holds 6 values and would be cut to 3.
  eig.v.resize(static_cast<size_t>(eig.rows));

  auto o = NewObject();
  const EXTERN_DATA_WAREHOUSE_ID node2 = RunNodes(Options(3));
  {
    // The arrays end with this block, so the per-Y restore and the reads below have to work
    // without the caller's scaling arrays.
    FloatArg xo(scaling[0]), xf(scaling[1]), yo(scaling[2]), yf(scaling[3]);
    ASSERT_EQ(o->RestoreAlg(static_cast<LONG>(node2), &xo, &xf, &yo, &yf), S_OK) << DescribeErrors();
  }
  EXPECT_EQ(o->GetRunState(), CoBaseRun::kStatePartlyRestored);
  FloatArg U(Get(run.get(), pcrPerY_U).v), S(Get(run.get(), pcrPerY_S).v), V(Get(run.get(), pcrPerY_Loadings).v),
      UY(Get(run.get(), pcrPerY_UY).v), E(Get(run.get(), pcrPerY_ESSY).v), ev(eig.v);
  // A Y the set does not have, then a missing U: refused, state 7.
  auto refused = NewObject();
  // RestoreAlg was not called on this object, so there is no set to restore into. The arrays are
  // not the cause, since the same ones are accepted further down.
  EXPECT_EQ(refused->RestoreAlgPerY(1, &U, &S, &V, &UY, &E, &ev, nullptr, nullptr, best), E_FAIL);
  ExpectFailure(ALGERR_MISSING_OBJECT, "The computational class pointer", "CCoTestPCR::RestoreAlgPerY", "no set");
  EXPECT_EQ(refused->GetRunState(), CoBaseRun::kStateFailed);

  ASSERT_EQ(o->RestoreAlgPerY(1, &U, &S, &V, &UY, &E, &ev, nullptr, nullptr, best), S_OK) << DescribeErrors();
  EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateResults);
  for (LONG which : {pcrPerY_RegressionVector, pcrPerY_YFit, pcrPerY_Scores}) {
    const Table a = Get(o.get(), which), b = Get(run.get(), which);
    ASSERT_EQ(a.hr, S_OK) << which;
    ASSERT_EQ(a.v.size(), b.v.size()) << which;
    // The tolerance is absolute near zero and relative for large values: 1e-5 for an expected 0
    // and 5e-5 for an expected 4. Exact equality is not asked for, unlike for tables read back
    // from the same run.
    for (size_t k = 0; k < a.v.size(); ++k) EXPECT_NEAR(a.v[k], b.v[k], 1e-5 * (1.0 + std::fabs(b.v[k]))) << which;
  }
}

TEST_F(FactorRegressionRunTest, ARestoreWithAMissingArrayFailsNamingIt) {
  const EXTERN_DATA_WAREHOUSE_ID node = RunNodes(Options(3));
  auto o = NewObject();
  FloatArg xo(std::vector<float>(kP, 0.0f));
  // Three arrays are missing, and the error must name the first of them in argument order, the X
  // factor.
  EXPECT_EQ(o->RestoreAlg(static_cast<LONG>(node), &xo, nullptr, nullptr, nullptr), E_FAIL);
  ExpectFailure(ALGERR_MISSING_OBJECT, "X factor", "CCoTestPCR::RestoreAlg", "restore");
  EXPECT_EQ(o->GetRunState(), CoBaseRun::kStateFailed);
}

}  // namespace
