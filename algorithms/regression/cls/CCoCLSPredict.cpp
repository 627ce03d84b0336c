// CCoCLSPredict: binds a CLS model, builds its CLSPdtSet, predicts new
// samples (arrays or a warehouse subset) and hands out the prediction tables
// through IUCLSPredict and IDCLSPredict; its COM methods are frames of the
// predict body (CoBasePredict).
#include "algorithms/regression/cls/CCoCLSPredict.h"

#include <cmath>
#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/CoBaseRun.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/PredictArrays.h"
#include "algorithms/framework/ResultRows.h"
#include "algorithms/framework/ResultUtilities.h"
#include "algorithms/regression/cls/CCoCLS.h"
#include "algorithms/regression/cls/CLSBaseline.h"
#include "algorithms/regression/cls/CLSPdtSet.h"
#include "algorithms/regression/factor/FactorRegressionPredict.h"
#include "core/DataConversion.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/TagRefTypes.h"
#include "models/AlgorithmKinds.h"
#include "models/ModelCLS.h"

using numerics::Held;

namespace {

// The kSrc strings name the source that is declared with an error. Both initialisers share
// kSrcInit, and PredictDW reports under the name of PredictUsingDW, so the string does not always
// match the COM method that was called.
constexpr const char* kSrcInit = "CCoCLSPredict::InitializeUsingDW";
constexpr const char* kSrcInitClass = "CCoCLSPredict::InitPredComputationalClass";
constexpr const char* kSrcPredictUsingDW = "CCoCLSPredict::PredictUsingDW";
constexpr const char* kSrcPredict = "CCoCLSPredict::Predict";
constexpr const char* kSrcEZPredict = "CCoCLSPredict::EZPredict";
constexpr const char* kSrcResult = "CCoCLSPredict::GetResultMatrix";
constexpr const char* kSrcResultDC = "CCoCLSPredict::GetResultMatrixDC";
constexpr const char* kSrcBadValue = "CCoCLS GetResultMatrix Pred";

// Models up to this version keep one residual value and baseline 0.
constexpr ULONG kLastVersionWithoutBaselines = 250;

const algkinds::AlgorithmKind& Algorithm() { return algkinds::Of(algkinds::Kind::CLS); }

// What a row of kRows reads from. Table fills it for one call; j is the 1-based component and
// stays 0 for the other tables, so a new row that uses c.j must also join the index check in
// Table.
struct Context {
  CLSPdtSet* pdt;
  PredictAdjustment* adjustment;
  ULONG j;
};

// The tables of CLSPredResult (shapes rows x columns: n new samples, p
// model variables, m model components).
constexpr ResultRow<Context> kRows[] = {
    {clspredYPredictions, "n x m", [](Context& c) { return c.pdt->PredictAmounts(true); }},
    {clspredErrorAnalysis, "8 x c (8 x 1 zeros without a reference)",
     [](Context& c) { return c.pdt->GetErrorAnalysis(); }},
    {clspredXResiduals, "n x p", [](Context& c) { return c.pdt->GetXResiduals(); }},
    {clspredPerY_YFit, "n x 4 (n x 2 without a reference)", [](Context& c) { return c.pdt->GetYFit(c.j); }},
    {clspredPerY_OutlierDiagnostics, "n x 4", [](Context& c) { return c.pdt->GetOutlierDiagnostics(c.j); }},
    {clspredOutlierDiagnosticCutoffs, "4 x 1", [](Context& c) { return c.pdt->GetOutlierDiagnosticCutoffs(); }},
    {clspredAdjustedX, "n x p", [](Context& c) { return c.adjustment->GenAdjustedX(kSrcBadValue); }},
};

}  // namespace

const boundary::AutomationEdge& CCoCLSPredict::Edge() {
  // A function-local static: built on the first call and then shared by all objects of the class.
  static const boundary::AutomationEdge edge(CLSID_CoCLSPredict, IID_IUCLSPredict);
  return edge;
}

std::span<const DualMember<CCoCLSPredict>> CCoCLSPredict::DualMembers() {
  return kFactorPredictDualMembers<CCoCLSPredict, CLSPredResult>;
}

CCoCLSPredict::CCoCLSPredict() = default;

CCoCLSPredict::~CCoCLSPredict() { Forget(); }

// Drops the predictor, the prediction flag and the adjustment, but does not detach the model. It
// serves the destructor and is the undo step of both initialisers. Because the pointer is nulled,
// calling it twice deletes nothing twice.
void CCoCLSPredict::Forget() {
  delete m_pPdt;
  m_pPdt = nullptr;
  m_bPredicted = false;
  m_adjustment.Reset();
}

ModelCLS* CCoCLSPredict::GetCLSModel() const {
  ModelBase* model = GetModel();
  // static_cast checks nothing itself, so the type tag is tested first. A model of another kind
  // gives null, just like no model at all.
  if (model == nullptr || model->GetType() != TAGREF_TYPE_MODEL_CLS) return nullptr;
  return static_cast<ModelCLS*>(model);
}

bool CCoCLSPredict::HasBaselineStatistics() const {
  const ModelCLS* model = GetCLSModel();
  // Version 250 gives false and 251 gives true. InitPredComputationalClass and Table both ask
  // here, so the way the statistics are read and the right to choose a baseline follow the same
  // rule.
  return model != nullptr && model->GetModelVersion() > kLastVersionWithoutBaselines;
}

// ---- Initialisation ---------------------------------------------------------------

bool CCoCLSPredict::Bind(LONG node, VmADJUST type, LONG windowSize, float svdTolerance, LONG repeats,
                         SAFEARRAY** xRepeats, SAFEARRAY** yRepeats) {
  // The model must be attached first: GetCLSModel, the K-hat and the counts used below all come
  // from it.
  if (!InitUsingDW(static_cast<EXTERN_DATA_WAREHOUSE_ID>(node), Algorithm().name, Algorithm().modelType)) return false;
  ModelCLS* model = GetCLSModel();
  if (model == nullptr) {
    err_Declare(kSrcInit, ERR_SEV_ERROR, ALGERR_WRONG_MODEL_KIND, 1, ERR_PARAM_STRING, Algorithm().name);
    return false;
  }
  // From here on the object owns the predictor. If the adjustment settings below are refused,
  // m_pPdt is already set, and deleting it is left to the Forget step handed to InitializeFrame.
  m_pPdt = InitPredComputationalClass();
  if (m_pPdt == nullptr) {
    algerr::DeclareUnlessPending(kSrcInit, ALGERR_STEP_FAILED, "InitPredComputationalClass");
    return false;
  }
  return m_adjustment.Set(kSrcInit, type, windowSize, svdTolerance, repeats, xRepeats, model->GetTotalXCount(),
                          yRepeats, model->GetNumPures());
}

CLSPdtSet* CCoCLSPredict::InitPredComputationalClass() {
  ModelCLS* model = GetCLSModel();
  VM_ASSERT(model != nullptr);
  const ULONG m = model->GetNumPures();
  Held<Matrix> K(MatrixOfRecord(model->GetArray(ModelCLS::kChildKhat)));
  Held<Matrix> statistics(MatrixOfRecord(model->GetArray(ModelCLS::kChildResiduals)));
  Held<Vector> sums(new (std::nothrow) Vector(clsbase::kBaselines));
  // K-hat needs one row per component and at least two variables. An empty statistics matrix is
  // refused for older models too, because they still read element (1, 1) from it.
  if (!K || m == 0 || K->GetRows() != m || K->GetCols() < 2 || !statistics || statistics->Size() == 0 || !sums ||
      sums->Size() != clsbase::kBaselines) {
    algerr::DeclareUnlessPending(kSrcInitClass, ALGERR_MISSING_OBJECT, "The model's K-hat and residuals");
    return nullptr;
  }
  // A raw pointer until it is returned, when it passes to the caller. An early exit added below
  // must delete it, as the baseline branch does.
  auto* pdt = new (std::nothrow) CLSPdtSet();
  if (pdt == nullptr) {
    err_Declare(kSrcInitClass, ERR_SEV_ERROR, ALGERR_STEP_FAILED, 1, ERR_PARAM_STRING, "new CLSPdtSet ()");
    return nullptr;
  }
  pdt->SetKhat(K.get());
  pdt->SetProbability(model->GetProbThreshold());
  if (!HasBaselineStatistics()) {
    // One residual value, baseline 0, no component statistics.
    sums->Set(1, statistics->Get(1, 1));
  } else {
    // The row count is tested before the loop below reads rows 1 to kBaselines. The baseline
    // stored in the model becomes the predictor's starting choice.
    if (statistics->GetRows() != clsbase::kBaselines || !pdt->SetBestBaseline(model->GetBaselineChoice())) {
      algerr::DeclareUnlessPending(kSrcInitClass, ALGERR_MISSING_OBJECT, "The model's baseline statistics");
      delete pdt;
      return nullptr;
    }
    // Get takes the column first, then the row. Column 1 holds the residual sums, one row per
    // baseline, as CLS writes them; the per-component errors in the columns after it are not used
    // here.
    for (ULONG b = 1; b <= clsbase::kBaselines; ++b) sums->Set(b, statistics->Get(1, b));
    Held<Vector> means(VectorOfRecord(model->GetArray(ModelCLS::kChildXMeans)));
    Held<Matrix> covariance(MatrixOfRecord(model->GetArray(ModelCLS::kChildCovariance)));
    pdt->SetComponentStatistics(means.get(), covariance.get());
  }
  pdt->SetResidualSums(sums.get());
  return pdt;
}

// ---- Prediction -------------------------------------------------------------------

bool CCoCLSPredict::PredictUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, float probability, SAFEARRAY** map) {
  if (!ComputationalClassExists(m_pPdt, false)) return false;
  ModelCLS* model = GetCLSModel();
  VM_ASSERT(model != nullptr);
  // A new prediction replaces the former one, also when it fails.
  m_bPredicted = false;
  m_adjustment.ForgetAdjustedX();
  Held<Matrix> X(GenPdtXUnadjusted(subset));
  if (!X) {
    algerr::DeclareUnlessPending(kSrcPredictUsingDW, ALGERR_STEP_FAILED, "GenPdtXUnadjusted");
    return false;
  }
  if (!m_adjustment.AdjustForRegression(kSrcPredictUsingDW, *this, X)) return false;
  // The reference Y: the subset's Y block, column map(j) for component j.
  Held<Matrix> reference;
  Held<Vector> mapping;
  // A reference needs both a map and a Y block. Without a map the subset's Y is not even fetched,
  // and a map for a subset without Y is passed over. The pending-error test tells that case from a
  // failed read, since both give a null y.
  if (map != nullptr && *map != nullptr) {
    Held<Matrix> y(CoBaseRun::GenAlgRunY(subset));
    if (algerr::ErrorPending()) return false;
    if (y) {
      Held<Vector> m(GenMapFromCallerSA(*map));
      if (algerr::ErrorPending()) return false;
      if (!m) {
        algerr::DeclareMissing(kSrcPredictUsingDW, "MapYrefToModel");
        return false;
      }
      // Every entry names a column of the reference Y, or none (0).
      const ULONG columns = y->GetCols();
      for (ULONG j = 1; j <= m->Size(); ++j) {
        const float entry = m->Get(j);
        // Written as a negated range so that NaN, which fails both comparisons, is refused as
        // well. With 3 columns, 0, 1 and 3 pass, while -1, 4 and 1.5 are refused.
        if (!(entry >= 0.0f && entry <= static_cast<float>(columns)) || entry != std::trunc(entry)) {
          err_Declare(kSrcPredictUsingDW, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING,
                      "A MapYrefToModel entry", ERR_PARAM_INT, 0, ERR_PARAM_INT, static_cast<int>(columns));
          return false;
        }
      }
      // Reference and prediction are compared row by row, so both need the same number of samples.
      if (y->GetRows() != X->GetRows()) {
        err_Declare(kSrcPredictUsingDW, ERR_SEV_ERROR, ALGERR_REFERENCE_LENGTH, 1, ERR_PARAM_INT,
                    static_cast<int>(X->GetRows()));
        return false;
      }
      reference.reset(y.get());
      mapping.reset(m.get());
    }
  }
  // 0 keeps the probability in force; a refused one changes nothing.
  const float p = probability != 0.0f ? probability : m_pPdt->GetProbability();
  if (!IsProbabilityOK(p, true)) return false;
  m_pPdt->SetProbability(p);
  m_pPdt->SetX(X.get());
  // Also called with null when there is no reference, so that the reference and map of an earlier
  // prediction do not stay behind with the new X.
  m_pPdt->SetReferenceY(reference.get());
  m_pPdt->SetReferenceMap(mapping.get());
  m_pPdt->SetCalibrationCount(model->GetSampleCount());
  // Set last, once the inputs are all in place. A failure after the reset above leaves the flag
  // false, and GetResultMatrix then refuses instead of mixing old and new data.
  m_bPredicted = true;
  return true;
}

// ---- Results ----------------------------------------------------------------------

bool CCoCLSPredict::Table(LONG which, LONG y, LONG bestBaseline, Held<Matrix>& table) {
  VM_ASSERT(m_pPdt != nullptr);
  // The argument counts from 1 and SetBestBaseline from 0: 1 selects baseline 0 and 3 selects
  // baseline 2. Zero or less keeps the predictor's present choice, which may come from an earlier
  // call, as the predictor lives on between calls. For models without baseline statistics the
  // argument is ignored.
  if (HasBaselineStatistics() && bestBaseline > 0 && !m_pPdt->SetBestBaseline(static_cast<ULONG>(bestBaseline) - 1))
    return false;
  Context context{m_pPdt, &m_adjustment, 0};
  // The component index is checked for these two tables alone; for the others y is ignored and may
  // hold anything.
  if (which == clspredPerY_YFit || which == clspredPerY_OutlierDiagnostics) {
    if (!CCoCLS::CheckYIndexInRange(m_pPdt->GetNumComponents(), y)) return false;
    context.j = static_cast<ULONG>(y);
  }
  // A row that yields no table counts as a failure only if an error is pending; otherwise the
  // empty table is passed on as a success.
  return ReadResultRow(kRows, which, context, table, kSrcBadValue) && (table || !algerr::ErrorPending());
}

// ---- COM methods ------------------------------------------------------------------

HRESULT CCoCLSPredict::Initialize(LONG dwhModel, VmADJUST eCTtype, LONG WindowSize, float SVDtolerance,
                                  LONG NumRepeats, SAFEARRAY** ppsaXrepeats, SAFEARRAY** ppsaYrepeats) {
  // Bind does the work and Forget is the undo step, so a half-built predictor does not outlive a
  // failed call.
  return InitializeFrame(
      Edge(), kSrcInit,
      [&] { return Bind(dwhModel, eCTtype, WindowSize, SVDtolerance, NumRepeats, ppsaXrepeats, ppsaYrepeats); },
      [&] { Forget(); });
}

HRESULT CCoCLSPredict::EZInitialize(LONG dwhModel) {
  return InitializeFrame(
      Edge(), kSrcInit, [&] { return Bind(dwhModel, adjNONE, 0, 0.0f, 0, nullptr, nullptr); }, [&] { Forget(); });
}

HRESULT CCoCLSPredict::PredictDW(LONG dwhSubset, float PredProbability, SAFEARRAY** ppsaMapYrefToModel) {
  return algerr::GuardedCall(Edge(), kSrcPredictUsingDW, [&] {
    return PredictUsingDW(static_cast<EXTERN_DATA_WAREHOUSE_ID>(dwhSubset), PredProbability, ppsaMapYrefToModel);
  });
}

HRESULT CCoCLSPredict::Predict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows, float PredProbability,
                               SAFEARRAY** ppsaAnchorData, LONG NumAnchorCols, LONG NumYrefCols, SAFEARRAY** ppsaYref,
                               SAFEARRAY** ppsaMapYrefToModel) {
  // The initialiser is positional and its order differs from the parameter list: ppsaYref comes
  // before NumYrefCols here. The frame hands the lambda a subset id, so arrays and warehouse
  // subsets run through the same PredictUsingDW.
  const PredictionArrays arrays{ppsaXData, NumXCols, NumXRows, ppsaAnchorData, NumAnchorCols, ppsaYref, NumYrefCols};
  return PredictArraysFrame(Edge(), kSrcPredict, m_pPdt, arrays, [&](EXTERN_DATA_WAREHOUSE_ID subset) {
    return PredictUsingDW(subset, PredProbability, ppsaMapYrefToModel);
  });
}

HRESULT CCoCLSPredict::EZPredict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows, float PredProbability) {
  // The anchor and reference members are left at their defaults, and the null map below means that
  // no reference Y is looked up.
  const PredictionArrays arrays{ppsaXData, NumXCols, NumXRows};
  return PredictArraysFrame(Edge(), kSrcEZPredict, m_pPdt, arrays, [&](EXTERN_DATA_WAREHOUSE_ID subset) {
    return PredictUsingDW(subset, PredProbability, nullptr);
  });
}

HRESULT CCoCLSPredict::GetResultMatrix(CLSPredResult eWhich, LONG YIdx1offset, LONG BestBaseline1offset,
                                       LONG* NumCols, LONG* NumRows, SAFEARRAY** ppsaResult) {
  // Passing null until a prediction has succeeded is what makes the frame refuse the call, even
  // though the predictor itself exists after Initialize.
  return ResultFrame(Edge(), kSrcResult, NumCols, NumRows, ppsaResult, m_bPredicted ? m_pPdt : nullptr,
                     [&](Held<Matrix>& table) { return Table(eWhich, YIdx1offset, BestBaseline1offset, table); });
}

HRESULT CCoCLSPredict::GetResultMatrixDC(CLSPredResult eWhich, LONG YIdx1offset, LONG BestBaseline1offset,
                                         LONG* NumCols, LONG* NumRows, VARIANT* pvarResult) {
  // The cast picks the IUCLSPredict side of the object, which also implements IDCLSPredict.
  return ResultMatrixDCFrame(Edge(), kSrcResultDC, pvarResult, static_cast<IUCLSPredict*>(this), eWhich, YIdx1offset,
                             BestBaseline1offset, NumCols, NumRows);
}
