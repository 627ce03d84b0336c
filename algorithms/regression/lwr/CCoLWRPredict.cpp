// CCoLWRPredict: binds an LWR model, builds its LWRPdt, predicts new samples
// (an array or a warehouse subset) and hands out the prediction tables
// through IULWRPredict; its COM methods are frames of the predict body
// (CoBasePredict).
#include "algorithms/regression/lwr/CCoLWRPredict.h"

#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/CoBaseRun.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/PredictArrays.h"
#include "algorithms/framework/ResultRows.h"
#include "algorithms/framework/ResultUtilities.h"
#include "algorithms/regression/lwr/LWRPdt.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Scaling.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/TagRefTypes.h"
#include "models/ModelLWR.h"

using numerics::Held;

namespace {

constexpr const char* kSrcInit = "CCoLWRPredict::Initialize";
constexpr const char* kSrcInitClass = "CCoLWRPredict::InitPredComputationalClass";
constexpr const char* kSrcPredictDW = "CCoLWRPredict::PredictDW";
constexpr const char* kSrcPredictUsingDW = "CCoLWRPredict::PredictUsingDW";
constexpr const char* kSrcEZPredict = "CCoLWRPredict::EZPredict";
constexpr const char* kSrcResult = "CCoLWRPredict::GetResultMatrix";
constexpr const char* kSrcBadValue = "CCoLWR GetResultMatrix Pred";

// A held table of the computation (a new copy), or null.
Matrix* Copy(Matrix* m) { return m != nullptr ? new (std::nothrow) Matrix(m) : nullptr; }

// The tables of LWRPredResult (shapes rows x columns: m prediction samples,
// p model variables).
constexpr ResultRow<LWRPdt> kRows[] = {
    {lwrpredErrorAnalysis, "8 x 1 (with a reference Y)", [](LWRPdt& l) { return Copy(l.GetErrorAnalysis()); }},
    {lwrpredPredictedY, "m x 1", [](LWRPdt& l) { return Copy(l.GetPredictedY()); }},
    {lwrpredYFit, "m x 5 (m x 3 without a reference)", [](LWRPdt& l) { return Copy(l.GetPredictionTable()); }},
    {lwrpredOutlierDiagnostics, "m x 4", [](LWRPdt& l) { return Copy(l.GetOutlierDiagnostics()); }},
    {lwrpredOutlierDiagnosticCutoffs, "m x 4", [](LWRPdt& l) { return Copy(l.GetOutlierCutoffs()); }},
    {lwrpredXReconstructed, "m x p", [](LWRPdt& l) { return Copy(l.GetXReconstructed()); }},
    {lwrpredXResiduals, "m x p", [](LWRPdt& l) { return Copy(l.GetXResiduals()); }},
};

}  // namespace

// The edge is built on the first call and then shared by every object of the class; all four COM
// methods pass it to their frames.
const boundary::AutomationEdge& CCoLWRPredict::Edge() {
  static const boundary::AutomationEdge edge(CLSID_CoLWRPredict, IID_IULWRPredict);
  return edge;
}

CCoLWRPredict::CCoLWRPredict() = default;

// The LWRPdt is held by a raw pointer, so it has to be deleted here.
CCoLWRPredict::~CCoLWRPredict() { Forget(); }

// Resets pointer and flag together: m_bPredicted may be true only while m_pPdt exists, because
// GetResultMatrix picks its source from the pair. Deleting null is harmless, so it may run
// repeatedly or before any model is bound.
void CCoLWRPredict::Forget() {
  delete m_pPdt;
  m_pPdt = nullptr;
  m_bPredicted = false;
}

// The type tag is compared before the static_cast, which checks nothing itself. Null therefore
// means either no model or a model of another kind.
ModelLWR* CCoLWRPredict::GetLWRModel() const {
  ModelBase* model = GetModel();
  if (model == nullptr || model->GetType() != TAGREF_TYPE_MODEL_LWR) return nullptr;
  return static_cast<ModelLWR*>(model);
}

// ---- Initialisation ---------------------------------------------------------------

bool CCoLWRPredict::Bind(LONG node) {
  // Has to come first: GetLWRModel and InitPredComputationalClass both read the model attached
  // here.
  if (!InitUsingDW(static_cast<EXTERN_DATA_WAREHOUSE_ID>(node), "LWR", TAGREF_TYPE_MODEL_LWR)) return false;
  if (GetLWRModel() == nullptr) {
    err_Declare(kSrcInit, ERR_SEV_ERROR, ALGERR_WRONG_MODEL_KIND, 1, ERR_PARAM_STRING, "LWR");
    return false;
  }
  // Plain assignment deletes no former object, so m_pPdt must already be null here; Forget is what
  // makes it so.
  m_pPdt = InitPredComputationalClass();
  return m_pPdt != nullptr;
}

// The caller owns the returned object. Until then it is a raw pointer, so each failure after the
// allocation deletes it before returning.
LWRPdt* CCoLWRPredict::InitPredComputationalClass() {
  ModelLWR* model = GetLWRModel();
  if (model == nullptr) {
    err_Declare(kSrcInitClass, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "Model");
    return nullptr;
  }
  Held<Matrix> X(MatrixOfRecord(model->GetAlgRunX()));
  Held<Matrix> Y(MatrixOfRecord(model->GetAlgRunY()));
  auto* pdt = new (std::nothrow) LWRPdt();
  if (pdt == nullptr) {
    err_Declare(kSrcInitClass, ERR_SEV_ERROR, ALGERR_STEP_FAILED, 1, ERR_PARAM_STRING, "new LWRPdt ()");
    return nullptr;
  }
  // The null tests come first, then SetCalibration refuses empty blocks and an X and Y of
  // different row counts. It also records the sample count that CheckNeighbours needs below.
  if (!X || !Y || !pdt->SetCalibration(X.get(), Y.get())) {
    algerr::DeclareUnlessPending(kSrcInitClass, ALGERR_MISSING_OBJECT, "The model's calibration X and Y");
    delete pdt;
    return nullptr;
  }
  // The factor count is an upper limit: LocalFactors lowers it per local model. With mean centring
  // or scaling taking one component, for example, 10 neighbours and 50 variables leave at most 9
  // factors.
  pdt->SetModelOptions(model->GetBestNumFactors(), model->GetBestNumNeighbors(), model->GetRegressionAlg(),
                       static_cast<SCALING>(model->GetScalingChoice()));
  // Both checks read what the two setters stored, so they must follow them. With 25 calibration
  // samples, 30 neighbours are refused here, at binding, instead of at the first prediction.
  if (!pdt->CheckNeighbours(kSrcInitClass) || !pdt->CheckCalibration(kSrcInitClass)) {
    delete pdt;
    return nullptr;
  }
  return pdt;
}

// ---- Prediction -------------------------------------------------------------------

bool CCoLWRPredict::PredictUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, float probability) {
  if (!ComputationalClassExists(m_pPdt, false)) return false;
  // A new prediction replaces the former one, also when it fails.
  m_bPredicted = false;
  // X must arrive unscaled: distances are taken in the original units, and PredictSample applies
  // the offsets and scales of each sample's own neighbours.
  Held<Matrix> X(GenPdtXUnadjusted(subset));
  if (!X) {
    algerr::DeclareUnlessPending(kSrcPredictUsingDW, ALGERR_STEP_FAILED, "GenPdtXUnadjusted");
    return false;
  }
  Held<Matrix> y(CoBaseRun::GenAlgRunY(subset));
  // A null y alone is no failure, since reference values are optional; only a pending error tells
  // a failed read from absent Y data.
  if (algerr::ErrorPending()) return false;
  Held<Vector> reference;
  if (y) {
    if (y->GetCols() > 1) {
      algerr::DeclareText(kSrcPredictUsingDW, "Y data have more than one column.");
      return false;
    }
    if (y->GetRows() != X->GetRows()) {
      algerr::DeclareText(kSrcPredictUsingDW, "X data and Y data do not contain the same # of rows.");
      return false;
    }
    // With a reference the prediction table has 5 columns instead of 3 and the error analysis is
    // computed; without one PredictLocal receives null.
    reference.reset(new (std::nothrow) Vector(y->GetCol(1)));
    if (!reference) {
      err_DeclareCode(kSrcPredictUsingDW, ERR_CODE_HEAP_ALLOCATION);
      return false;
    }
  }
  // The probability of the uncertainties and cut-offs must be usable.
  if (!IsProbabilityOK(probability, true)) return false;
  // Must precede PredictLocal, which hands this value to the local model of every sample.
  m_pPdt->SetPredictionProbability(probability);
  if (!m_pPdt->PredictLocal(X.get(), reference.get())) return false;
  m_bPredicted = true;
  return true;
}

// ---- Results ----------------------------------------------------------------------

bool CCoLWRPredict::Table(LONG which, Held<Matrix>& table) {
  // Holds because m_bPredicted becomes true only in PredictUsingDW, after m_pPdt has been used.
  VM_ASSERT(m_pPdt != nullptr);
  return ReadResultRow(kRows, which, *m_pPdt, table, kSrcBadValue);
}

// ---- COM methods ------------------------------------------------------------------

HRESULT CCoLWRPredict::Initialize(LONG dwhModel) {
  return InitializeFrame(Edge(), kSrcInit, [&] { return Bind(dwhModel); }, [&] { Forget(); });
}

HRESULT CCoLWRPredict::PredictDW(LONG dwhSubset, float PredProbability) {
  return algerr::GuardedCall(Edge(), kSrcPredictDW, [&] {
    return PredictUsingDW(static_cast<EXTERN_DATA_WAREHOUSE_ID>(dwhSubset), PredProbability);
  });
}

// The arrays reach the callback as a subset id, so they pass the same checks and prediction path
// as PredictDW.
HRESULT CCoLWRPredict::EZPredict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows, float PredProbability) {
  const PredictionArrays arrays{ppsaXData, NumXCols, NumXRows};
  return PredictArraysFrame(Edge(), kSrcEZPredict, m_pPdt, arrays, [&](EXTERN_DATA_WAREHOUSE_ID subset) {
    return PredictUsingDW(subset, PredProbability);
  });
}

HRESULT CCoLWRPredict::GetResultMatrix(LWRPredResult eWhich, LONG /*NumFactors*/, LONG* NumCols, LONG* NumRows,
                                       SAFEARRAY** ppsaResult) {
  // The flag matters as well as the pointer: a prediction refused early, say for a two-column Y,
  // never reaches PredictLocal, so the LWRPdt still holds the former tables. Passing null keeps
  // them from being returned as the new result.
  return ResultFrame(Edge(), kSrcResult, NumCols, NumRows, ppsaResult, m_bPredicted ? m_pPdt : nullptr,
                     [&](Held<Matrix>& table) { return Table(eWhich, table); });
}
