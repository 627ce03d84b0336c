// CCoCLS: the CLS run object: builds and runs a CLS from a warehouse subset,
// writes its model, hands out its result tables and rebuilds a run from
// stored arrays; every COM method is a frame of the run body (CoBaseRun).
#include "algorithms/regression/cls/CCoCLS.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/ModelHeaderInfo.h"
#include "algorithms/framework/ResultRows.h"
#include "algorithms/framework/ResultUtilities.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "core/VmNames.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/NVector.h"
#include "foundation/TagRefTypes.h"
#include "models/AlgOptions.h"
#include "models/AlgorithmKinds.h"
#include "models/ModelCLS.h"
#include "models/ModelHolder.h"

using numerics::Held;

namespace {

using algerr::DeclareMissing;
using algerr::DeclareText;

// Connects the COM methods to one CLS computation, m_pCLS, which a run or RestoreAlg creates and
// the getters and RestoreAlgValidation then read or complete. RunDW passes through
// PrepareAlgRunCompClass and CLS::Run, and WriteResults then has FillModel copy the results into a
// model kept under the options node. RestoreAlg shares the preparation but sets the caller's
// arrays where a run would compute them. Result tables are looked up in kRows, whose entries pair
// a table code with the call that fetches it. Callers number baselines from 1, while the CLS and
// the model number them from 0.
constexpr boundary::AutomationEdge kEdge{CLSID_CoCLS, IID_IDoCLS};
// The restore methods belong to a second interface, so their frames get an edge with that
// interface's IID.
constexpr boundary::AutomationEdge kRestoreEdge{CLSID_CoCLS, IID_IDoCLSRestore};

constexpr const char* kSrcRunDW = "CCoCLS::RunDW";
constexpr const char* kSrcRunUsingDW = "CCoCLS::RunUsingDW";
constexpr const char* kSrcPrepare = "CCoCLS::PrepareAlgRunCompClass";
constexpr const char* kSrcWrite = "CCoCLS::WriteResults";
constexpr const char* kSrcGetBest = "CCoCLS::GetBestBaseline";
constexpr const char* kSrcResult = "CCoCLS::GetResultMatrix";
constexpr const char* kSrcBadValue = "CCoCLS GetResultMatrix";
constexpr const char* kSrcYIndex = "CCoCLS::CheckYIndexInRange";
constexpr const char* kSrcRestore = "CCoCLS::RestoreAlg";
constexpr const char* kSrcRestoreValidation = "CCoCLS::RestoreAlgValidation";

const algkinds::AlgorithmKind& Algorithm() { return algkinds::Of(algkinds::Kind::CLS); }

// What a result row reads: the object (its alg-run X), its CLS and the
// 1-based component of a per-component table.
struct Context {
  CCoCLS* self;
  CLS* cls;
  // Stays 0 for tables of the whole model; ResultTable fills it in only after checking the
  // caller's index.
  ULONG j;
};

// The tables of CLSResult (shapes rows x columns: n samples, p variables, m
// components).
constexpr ResultRow<Context> kRows[] = {
    {clsPures, "p x m", [](Context& c) { return c.cls->GetPures(); }},
    {clsKhat, "m x p", [](Context& c) { return c.cls->GetKhat(); }},
    {clsErrors, "m x 3 (m x 6 validated)", [](Context& c) { return c.cls->GetErrors(); }},
    {clsXResiduals, "n x p", [](Context& c) { return c.cls->GetXResiduals(); }},
    {clsModelResiduals, "5 x (m + 1)", [](Context& c) { return c.cls->GetModelResiduals(); }},
    {clsValidatedPredictedY, "n x m; none without validation",
     [](Context& c) { return c.cls->GetValidatedPredictedY(); }},
    {clsValidatedXResiduals, "n x p; none without validation",
     [](Context& c) { return c.cls->GetValidatedXResiduals(); }},
    {clsPerY_YFit, "n x 4 (n x 6 validated)", [](Context& c) { return c.cls->GetYFit(c.j); }},
    {clsPerY_BoundedPures, "p x 3", [](Context& c) { return c.cls->GetBoundedPures(c.j); }},
    {clsPerY_OutlierDiagnostics, "n x 4", [](Context& c) { return c.cls->GetOutlierDiagnostics(c.j); }},
    {clsOutlierDiagnosticCutoffs, "4 x 1", [](Context& c) { return c.cls->GetOutlierDiagnosticCutoffs(); }},
    {clsPerY_RegressionVector, "p x 1", [](Context& c) { return c.cls->GetRegressionVector(c.j); }},
    {clsAlgRunX, "n x p", [](Context& c) { return c.self->GetAlgRunX(); }},
};

// Must name each kRows entry that reads c.j. A per-component row left out here would be read with
// component 0, and the caller's index would go unchecked.
bool IsPerComponent(LONG which) {
  return which == clsPerY_YFit || which == clsPerY_BoundedPures || which == clsPerY_OutlierDiagnostics ||
         which == clsPerY_RegressionVector;
}

// A baseline 1..5 of a caller (error 20024 "BestBaseline", 1, 5 otherwise).
bool BaselineOK(LONG baseline1, const char* source) {
  if (baseline1 >= 1 && baseline1 <= static_cast<LONG>(clsbase::kBaselines)) return true;
  err_Declare(source, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "BestBaseline", ERR_PARAM_INT, 1,
              ERR_PARAM_INT, static_cast<int>(clsbase::kBaselines));
  return false;
}

// A count of a caller that must equal the computation's (error 20024
// naming it otherwise).
bool CountOK(LONG given, ULONG expected, const char* what, const char* source) {
  // The sign is tested before the cast, so a negative count cannot turn into a large unsigned one.
  if (given >= 0 && static_cast<ULONG>(given) == expected) return true;
  // The expected count is given as both ends of the range, so for 3 components the error reports a
  // range of 3 to 3.
  err_Declare(source, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, what, ERR_PARAM_INT,
              static_cast<int>(expected), ERR_PARAM_INT, static_cast<int>(expected));
  return false;
}

// Stores a new float array of `data` through `set`; false when it cannot be
// made or the model refuses it (nothing is left behind).
template <class Set>
bool StoreArray(DataType* data, Set&& set) {
  NVectorFloat* a = FloatsOf(data);
  if (a == nullptr) return false;
  if (!set(a)) {
    a->DeleteIfUntagged();
    return false;
  }
  return true;
}

}  // namespace

CCoCLS::CCoCLS() { InitStates(); }

CCoCLS::~CCoCLS() {
  // Waits before anything is freed, because a run still in progress would be using the CLS deleted
  // next.
  WaitForRunEnd();
  DeleteComputation();
  DeleteAuthorities();
}

void CCoCLS::DeleteComputation() {
  delete m_pCLS;
  // The null marks that there is no computation, which the getters and RestoreAlgValidation depend
  // on, and it makes a second call harmless.
  m_pCLS = nullptr;
}

bool CCoCLS::CheckYIndexInRange(ULONG m, LONG index) {
  if (index >= 1 && static_cast<ULONG>(index) <= m) return true;
  err_Declare(kSrcYIndex, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "Y index", ERR_PARAM_INT, 1,
              ERR_PARAM_INT, static_cast<int>(m));
  return false;
}

// ---- Preparation and run ---------------------------------------------------------------

bool CCoCLS::PrepareAlgRunCompClass(EXTERN_DATA_WAREHOUSE_ID subset) {
  // The earlier computation goes first, so a failure further down leaves no CLS at all instead of
  // results from another subset.
  DeleteComputation();
  Held<Matrix> y(GenAlgRunY(subset));
  AlgOptions* options = nullptr;
  Held<Matrix> x(GenAlgRunX(subset, Algorithm().optionsType, &options));
  // X is checked before Y although Y was fetched first. The options record arrives through the
  // same call as X, so both are needed before anything can be read from it.
  if (!x || options == nullptr) return false;
  if (!y) {
    algerr::DeclareUnlessPending(kSrcPrepare, ALGERR_NO_Y_DATA);
    return false;
  }
  const ROptCLSstruct& record = static_cast<CLSOptions*>(options)->Values();
  // Checked before the CLS exists, so a refused probability leaves the engine authority with this
  // object.
  if (!IsProbabilityOK(record.fModelingProb, false)) return false;
  auto* cls = new (std::nothrow) CLS(nullptr);
  if (cls == nullptr) {
    err_DeclareCode(kSrcPrepare, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  // The CLS owns the engine authority from now on.
  cls->SetStateAuthority(TakeEngineAuthority());
  // Assigned only after the last check that can fail, which keeps m_pCLS null on each failure path
  // above.
  m_pCLS = cls;
  cls->SetX(x.get());
  cls->SetY(y.get());
  cls->SetOptions(static_cast<ULONG>(record.eValidationChoice), record.lLeaveOutNum, record.fModelingProb);
  return true;
}

bool CCoCLS::RunUsingDW(EXTERN_DATA_WAREHOUSE_ID subset) {
  if (!PrepareAlgRunCompClass(subset)) return false;
  // Only validation by class variable needs the class vector, and it has to be set before Run. If
  // it cannot be fetched, the run fails here without starting.
  if (m_pCLS->GetValidationMethod() == CLASSVAR) {
    Held<Vector> classes(GenAlgRunValVec(subset, Algorithm().optionsType));
    if (!classes) return false;
    m_pCLS->SetClassVector(classes.get());
  }
  if (!m_pCLS->Run()) {
    // The general step error is declared only when CLS::Run left none of its own, so a more
    // specific reason is kept.
    algerr::DeclareUnlessPending(kSrcRunUsingDW, ALGERR_STEP_FAILED, "CLS::Run");
    return false;
  }
  return true;
}

// ---- Results writer ----------------------------------------------------------------------

bool CCoCLS::FillModel(ModelCLS* model, CLSOptions* options, const char* name) {
  CLS* cls = m_pCLS;
  const ROptCLSstruct& record = options->Values();
  const ULONG n = cls->GetNumSamples(), p = cls->GetNumVariables(), m = cls->GetNumComponents();
  ModelHeaderInfo info;
  if (!info.SetColumnBitmap(GetColumnBitmap()) || !info.SetTransformOptions(options->GetTransformOptions()))
    return false;
  info.SetCounts(record.eScalingChoice, record.eValidationChoice, record.lLeaveOutNum, 0, static_cast<LONG>(n),
                 static_cast<LONG>(p));
  if (!InitModelHeader(model, &info, name)) return false;
  model->SetProbThreshold(record.fModelingProb);
  // Stored counting from 0, so the baseline a caller knows as 3 is written as 2.
  model->SetBaselineChoice(cls->GetBestBaseline0offset());
  model->SetNumPures(m);

  // The calibration means, covariance and limits of the components: limit
  // entry (0, j) the smallest, (1, j) the largest value of component j.
  Matrix* Y = cls->GetY();
  Held<Vector> means(new (std::nothrow) Vector());
  Held<Matrix> covariance(new (std::nothrow) Matrix());
  // The constructor takes columns before rows, so this is 2 columns by m rows. The row count is
  // compared with m below before any entry is written.
  Held<Matrix> limits(new (std::nothrow) Matrix(2, m));
  if (!means || !covariance || !limits || limits->GetRows() != m || !Y->ColMean(means.get()) ||
      !covariance->ColCov(Y))
    return false;
  for (ULONG j = 1; j <= m; ++j) {
    float lo = 0.0f, hi = 0.0f;
    Vector* column = Y->GetCol(j);
    // Both limits start from the first sample, not from 0, which would give a false minimum for a
    // column of positive values. For 0.3, 0.1, 0.9 the loop ends with lo 0.1 and hi 0.9. At least
    // one sample is required.
    lo = hi = column->Get(1);
    for (ULONG i = 2; i <= n; ++i) {
      lo = std::min(lo, column->Get(i));
      hi = std::max(hi, column->Get(i));
    }
    limits->Set(1, j, lo);
    limits->Set(2, j, hi);
  }
  Held<VmNames> names(GenNumberedNames(m, "Yvar"));
  if (!names || !model->SetYNames(names->SharedData())) return false;
  // The chain stops at the first array that cannot be made or stored. The array passed to
  // SetXMeans holds the column means of Y.
  bool ok = StoreArray(cls->GetKhat(), [&](NVectorFloat* a) { return model->SetKhat(a); }) &&
            StoreArray(cls->GetModelResiduals(), [&](NVectorFloat* a) { return model->SetModelResiduals(a); }) &&
            StoreArray(means.get(), [&](NVectorFloat* a) { return model->SetXMeans(a); }) &&
            StoreArray(limits.get(), [&](NVectorFloat* a) { return model->SetYLimits(a); });
  // An empty covariance is not stored.
  if (ok && covariance->Size() > 0)
    ok = StoreArray(covariance.get(), [&](NVectorFloat* a) { return model->SetCovariance(a); });
  return ok;
}

bool CCoCLS::WriteResults(EXTERN_DATA_WAREHOUSE_ID optionsNode) {
  // Depends on RunUsingDW having succeeded, since the results are read straight from m_pCLS.
  VM_ASSERT(m_pCLS != nullptr);
  char name[96];
  if (!GenModelName("CLS %s", name, sizeof name)) return false;
  IShareData* dw = GetGDW();
  if (dw == nullptr) return false;
  TagRef* data = nullptr;
  // The type test is what makes the later cast to CLSOptions valid; a node holding another kind of
  // record is treated like one without data.
  if (FAILED(dw->GetData(optionsNode, &data)) || data == nullptr || data->GetType() != Algorithm().optionsType) {
    algerr::DeclareUnlessPending(kSrcWrite, ERR_CODE_GENERAL, "Did not find the alg run options.");
    return false;
  }
  // The options stay on the node; a tag of our own keeps them while the
  // model is built.
  TagLock optionsLock(data);
  auto* model = new ModelCLS(name);
  // No holder is made without a model, so the single test below catches both failures, and a model
  // that got no holder is released there.
  auto* holder = model != nullptr ? new ModelHolder(Algorithm().holderType) : nullptr;
  if (holder == nullptr) {
    if (model != nullptr) model->DeleteIfUntagged();
    err_DeclareCode(kSrcWrite, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  // Until SetModel succeeds the model and the holder are separate untagged objects, which is why
  // the failure path releases each of them.
  if (!FillModel(model, static_cast<CLSOptions*>(data), name) || !holder->SetModel(model)) {
    holder->DeleteIfUntagged();
    model->DeleteIfUntagged();
    algerr::DeclareUnlessPending(kSrcWrite, ALGERR_STEP_FAILED, "Model");
    return false;
  }
  // Set only once the model is in place, so the failure path above has no reference to this object
  // to undo.
  holder->SetInterface(static_cast<IDoCLS*>(this));
  // Removes the MODEL child again and frees the holder (with its model and
  // its reference on this object) when the node cannot be made.
  return StoreResultsNode(optionsNode, holder, kSrcWrite);
}

// ---- Result tables -----------------------------------------------------------------------

bool CCoCLS::ResultTable(LONG which, LONG child, LONG bestBaseline, Held<Matrix>& table) {
  // The best baseline in force changes for this and later reads; the
  // alg-run X has none.
  if (which != clsAlgRunX && bestBaseline > 0) {
    // A caller's 3 becomes 2, while 0 or less never gets here and keeps the baseline in force. No
    // upper limit is tested at this point; a refusal comes back as false from the setter.
    const ULONG b = static_cast<ULONG>(bestBaseline) - 1;
    if (!m_pCLS->SetBestBaseline0offset(b)) return false;
  }
  Context context{this, m_pCLS, 0};
  if (IsPerComponent(which)) {
    // The child index matters only for per-component tables; for the others it is ignored,
    // whatever its value.
    if (!CheckYIndexInRange(m_pCLS->GetNumComponents(), child)) return false;
    context.j = static_cast<ULONG>(child);
  }
  return ReadResultRow(kRows, which, context, table, kSrcBadValue);
}

// ---- COM methods -------------------------------------------------------------------------

HRESULT CCoCLS::Initialize(SAFEARRAY**, TransformOpts*) { return NotImplementedFrame(kEdge, "CCoCLS::Initialize"); }

HRESULT CCoCLS::SetTransformHelper(TransformHelperItem, SAFEARRAY**, LONG, LONG) {
  return NotImplementedFrame(kEdge, "CCoCLS::SetTransformHelper");
}

HRESULT CCoCLS::GetAlignToAnchors(SAFEARRAY** ppsaResult) {
  // Cleared even though the method is not implemented, so the caller is not left with an undefined
  // array pointer to free.
  if (ppsaResult != nullptr) *ppsaResult = nullptr;
  return NotImplementedFrame(kEdge, "CCoCLS::GetAlignToAnchors");
}

HRESULT CCoCLS::Run(SAFEARRAY**, LONG, LONG, SAFEARRAY**, LONG, ROptCLSstruct*, SAFEARRAY**, SAFEARRAY**) {
  // The extra argument names RunDW, the method that does run a calibration.
  return NotImplementedFrame(kEdge, "CCoCLS::Run", "IDoCLS::RunDW");
}

HRESULT CCoCLS::CancelRun() { return NotImplementedFrame(kEdge, "CCoCLS::CancelRun"); }

HRESULT CCoCLS::GetProgress(float*) { return NotImplementedFrame(kEdge, "CCoCLS::GetProgress"); }

HRESULT CCoCLS::GetBestBaseline(LONG* plngBestBaseline1offset) {
  // The body uses the CLS and the output pointer without testing them, so both must be listed here
  // for the frame to check before it calls the body.
  return GetterFrame(kEdge, kSrcGetBest, m_pCLS, {{plngBestBaseline1offset, "plngBestBaseline1offset"}},
                     [&]() -> HRESULT {
                       *plngBestBaseline1offset = static_cast<LONG>(m_pCLS->GetBestBaseline0offset()) + 1;
                       return S_OK;
                     });
}

HRESULT CCoCLS::GetResultMatrix(CLSResult eWhich, LONG ChildIdx, LONG BestBaseline1offset, LONG* NumCols,
                                LONG* NumRows, SAFEARRAY** ppsaResult) {
  // The outputs are cleared before the frame starts, so a failed read leaves zero sizes and a null
  // array. Each pointer is tested here because the frame has not checked any of them yet.
  if (NumCols != nullptr) *NumCols = 0;
  if (NumRows != nullptr) *NumRows = 0;
  if (ppsaResult != nullptr) *ppsaResult = nullptr;
  return GetterFrame(kEdge, kSrcResult, m_pCLS, {{NumCols, "NumCols"}, {NumRows, "NumRows"}, {ppsaResult, "ppsaResult"}},
                     [&]() -> HRESULT {
                       // Holds the matrix only for the length of the call; the caller receives a
                       // SAFEARRAY made from it together with its column and row counts.
                       Held<Matrix> table;
                       if (!ResultTable(eWhich, ChildIdx, BestBaseline1offset, table)) return E_FAIL;
                       return GenSAFromResultMatrix(table.get(), NumCols, NumRows, ppsaResult);
                     });
}

HRESULT CCoCLS::RunDW(LONG dwhAlgOptsAsLong, ROptCLSstruct* Options) {
  // The two steps receive different nodes: the run step works on the subset that holds the data,
  // the write step on the options node that the model is stored under.
  return RunDWFrame<CLSOptions>(
      kEdge, kSrcRunDW, Algorithm().name, static_cast<EXTERN_DATA_WAREHOUSE_ID>(dwhAlgOptsAsLong), Options,
      [&](EXTERN_DATA_WAREHOUSE_ID subset) { return RunUsingDW(subset); },
      [&](EXTERN_DATA_WAREHOUSE_ID node) { return WriteResults(node); });
}

// ---- Restores ----------------------------------------------------------------------------

HRESULT CCoCLS::RestoreAlg(LONG dwhAlgOptsAsLong, SAFEARRAY** ppsaKhat, SAFEARRAY** ppsaModelResidual,
                           LONG BestBaseline1offset) {
  return RestoreFrame(kRestoreEdge, kSrcRestore, [&]() -> RestoreOutcome {
    IShareData* dw = GetGDW();
    if (dw == nullptr) return RestoreOutcome::kFailed;
    EXTERN_DATA_WAREHOUSE_ID subset = 0;
    dw->Parent(static_cast<EXTERN_DATA_WAREHOUSE_ID>(dwhAlgOptsAsLong), &subset);
    // The result of Parent is not examined. The variable starts at 0, and a 0 after the call is
    // taken to mean that the options node has no subset.
    if (subset == 0) {
      err_DeclareCode(kSrcRestore, ALGERR_SUBSET_NOT_FOUND);
      return RestoreOutcome::kFailed;
    }
    // Gives the CLS the same X, Y and options as a run would, but Run is not called; the arrays
    // below supply its results.
    if (!PrepareAlgRunCompClass(subset)) return RestoreOutcome::kFailed;
    CLS* cls = m_pCLS;
    // These counts fix the shapes demanded of the arrays, columns first. With 100 variables and 3
    // components, Khat must be 100 columns by 3 rows and the model residuals 4 columns by 5 rows.
    const LONG p = static_cast<LONG>(cls->GetNumVariables()), m = static_cast<LONG>(cls->GetNumComponents());
    // Every array must hold the table of the subset's shape, and the
    // baseline one of the five.
    Held<Matrix> K(MatrixFromArray(ppsaKhat, p, m, "Khat", kSrcRestore));
    Held<Matrix> stats(K ? MatrixFromArray(ppsaModelResidual, m + 1, static_cast<LONG>(clsbase::kBaselines),
                                           "model residual", kSrcRestore)
                         : nullptr);
    // An empty stats also covers a failed Khat, because the second conversion is skipped when the
    // first gives nothing. The baseline is checked here as well, so no array is set unless all
    // three inputs are accepted.
    if (!stats || !BaselineOK(BestBaseline1offset, kSrcRestore)) return RestoreOutcome::kFailed;
    cls->SetKhat(K.get());
    cls->SetModelResiduals(stats.get());
    cls->SetBestBaseline0offset(static_cast<ULONG>(BestBaseline1offset - 1));
    // If the options asked for validation, the restore stays partial, because the validated tables
    // still have to come through RestoreAlgValidation.
    return cls->IsValidated() ? RestoreOutcome::kPartial : RestoreOutcome::kComplete;
  });
}

HRESULT CCoCLS::RestoreAlgValidation(LONG NumYs, LONG NumXCols, LONG NumXRows, SAFEARRAY** ppsaPredYNone,
                                     SAFEARRAY** ppsaPredYConstant, SAFEARRAY** ppsaPredYLinear,
                                     SAFEARRAY** ppsaPredYQuadratic, SAFEARRAY** ppsaPredYCubic,
                                     SAFEARRAY** ppsaXResNone, SAFEARRAY** ppsaXResConstant,
                                     SAFEARRAY** ppsaXResLinear, SAFEARRAY** ppsaXResQuadratic,
                                     SAFEARRAY** ppsaXResCubic) {
  const char* source = kSrcRestoreValidation;
  return RestoreFrame(kRestoreEdge, source, [&]() -> RestoreOutcome {
    CLS* cls = m_pCLS;
    // This method only adds to an existing computation, so a run or RestoreAlg has to come first.
    if (cls == nullptr) {
      DeclareMissing(source, "The computational class pointer");
      return RestoreOutcome::kFailed;
    }
    if (!cls->IsValidated()) {
      DeclareText(source, "Validation was not performed; nothing to restore.");
      return RestoreOutcome::kFailed;
    }
    // The counts are compared one after another and the first mismatch is the one reported. Once
    // accepted, they serve as the shapes of all ten arrays below.
    if (!CountOK(NumYs, cls->GetNumComponents(), "NumYs", source) ||
        !CountOK(NumXCols, cls->GetNumVariables(), "NumXCols", source) ||
        !CountOK(NumXRows, cls->GetNumSamples(), "NumXRows", source))
      return RestoreOutcome::kFailed;
    // The position in the list is the baseline number counted from 0: the Linear array sits at
    // index 2, which callers know as baseline 3. The residuals must follow the same order.
    SAFEARRAY** predicted[] = {ppsaPredYNone, ppsaPredYConstant, ppsaPredYLinear, ppsaPredYQuadratic, ppsaPredYCubic};
    SAFEARRAY** residuals[] = {ppsaXResNone, ppsaXResConstant, ppsaXResLinear, ppsaXResQuadratic, ppsaXResCubic};
    // If the number of baselines changes, this stops the build before the loops below could read
    // past the end of the list.
    static_assert(std::size(predicted) == clsbase::kBaselines);
    // Every array is converted before anything is stored.
    Held<Matrix> py[clsbase::kBaselines], xr[clsbase::kBaselines];
    for (ULONG b = 0; b < clsbase::kBaselines; ++b) {
      py[b].reset(MatrixFromArray(predicted[b], NumYs, NumXRows, "validated predicted Y", source));
      // Skipped when the predicted Y of the same baseline failed, so the test of xr[b] alone
      // covers both arrays.
      xr[b].reset(py[b] ? MatrixFromArray(residuals[b], NumXCols, NumXRows, "validated X residuals", source)
                        : nullptr);
      if (!xr[b]) return RestoreOutcome::kFailed;
    }
    // No step here reports a failure, so the CLS receives either all five pairs or, after a return
    // above, none.
    for (ULONG b = 0; b < clsbase::kBaselines; ++b) {
      cls->SetValidatedPredictedY(b, py[b].get());
      cls->SetValidatedXResiduals(b, xr[b].get());
    }
    return RestoreOutcome::kComplete;
  });
}
