// CCoPCAPredict: binds a PCA model, builds its PCAPdt, projects new samples
// (an array or a warehouse subset) and hands out the prediction tables
// through IUPCAPredict and the dual IDPCAPredict; its COM methods are
// frames of the predict body (CoBasePredict).
#include "algorithms/classification/pca/CCoPCAPredict.h"

#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/classification/pca/PCAPdt.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/PredictArrays.h"
#include "algorithms/framework/ResultRows.h"
#include "algorithms/framework/ResultUtilities.h"
#include "core/DataBitmap.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/TagRefTypes.h"
#include "models/ModelPCA.h"

using numerics::Held;

namespace {

// Projects new samples onto the factors of a stored PCA model and hands out the resulting tables.
// Bind loads the model's arrays into a PCAPdt kept in m_pPdt and sets up the adjustment of X. The
// predict methods, for arrays or for a subset, all end in PredictUsingDW, which adjusts the
// samples and projects them, and Table then reads single results. The calls have to come in that
// order: m_bPredicted is raised only after a successful projection, and GetResultMatrix offers its
// frame no computation until then.
constexpr boundary::AutomationEdge kEdge{CLSID_CoPCAPredict, IID_IUPCAPredict};
constexpr const char* kSrcInit = "CCoPCAPredict::Initialize";
constexpr const char* kSrcEZInit = "CCoPCAPredict::EZInitialize";
constexpr const char* kSrcInitClass = "CCoPCAPredict::InitPredComputationalClass";
constexpr const char* kSrcPredictDW = "CCoPCAPredict::PredictDW";
constexpr const char* kSrcPredict = "CCoPCAPredict::Predict";
constexpr const char* kSrcEZPredict = "CCoPCAPredict::EZPredict";
constexpr const char* kSrcPredictUsingDW = "CCoPCAPredict::PredictUsingDW";
constexpr const char* kSrcResult = "CCoPCAPredict::GetResultMatrix";
constexpr const char* kSrcResultDC = "CCoPCAPredict::GetResultMatrixDC";
constexpr const char* kSrcBadValue = "CCoPCAPredict GetResultMatrix Pred";
constexpr const char* kSrcNoAdjustedX = "CCoPCA GetResultMatrix Pred";

// What a row reads: the computation, the predictor (its column bitmap) and
// the factor of the scores contribution.
struct PredContext {
  PCAPdt* pdt;
  CCoPCAPredict* predictor;
  LONG factor;
};

// The caller owns the new bitmap. Null comes back when the predictor has no column bitmap and also
// when the allocation fails, so the two cases look alike to the callers.
DataBitmap* BitmapOf(CCoPCAPredict* p) {
  return p->GetColumnBitmap() != nullptr ? new (std::nothrow) DataBitmap(p->GetColumnBitmap(), 0, false) : nullptr;
}

Matrix* FullWidthX(PredContext& r) {
  // The bitmap is made for this one call and released on return; the generator is only lent the
  // pointer.
  Held<DataBitmap> bits(BitmapOf(r.predictor));
  return r.pdt->GenFullWidthX(bits.get());
}
Matrix* FullWidthTrainingSet(PredContext& r) {
  Held<DataBitmap> bits(BitmapOf(r.predictor));
  return r.pdt->GenFullWidthTrainingSet(bits.get());
}

// Shapes read columns x rows, with K factors, p variables, m' predicted samples and n training
// samples. With K = 3, p = 10 and m' = 6 the scores are 3 x 6 and the X residuals 10 x 6.
// pcapredAdjustedX has no row because Table answers it before looking here.
constexpr ResultRow<PredContext> kRows[] = {
    {pcapredScores, "K x m'", [](PredContext& r) { return r.pdt->GenScores(); }},
    {pcapredOutlierDiagnostics, "5 x m'", [](PredContext& r) { return r.pdt->GenOutlierDiagnostics(); }},
    {pcapredXResiduals, "p x m'", [](PredContext& r) { return r.pdt->GenXResiduals(); }},
    {pcapredXReconstructed, "p x m'", [](PredContext& r) { return r.pdt->GenXReconstructed(); }},
    {pcapredOutlierDiagnosticCutoffs, "5 x 1", [](PredContext& r) { return r.pdt->GenOutlierCutoffs(); }},
    {pcapredScoreLimits, "3 x K", [](PredContext& r) { return r.pdt->GenScoreLimits(); }},
    {pcapredScoresContribution, "p x m'", [](PredContext& r) { return r.pdt->GenScoresContribution(r.factor); }},
    {pcapredModelScores, "K x n", [](PredContext& r) { return r.pdt->GenModelScores(); }},
    {pcapredModelScoreStats, "K x 2", [](PredContext& r) { return r.pdt->GenModelScoreStats(); }},
    {pcapredQ_akaSPE, "1 x m'", [](PredContext& r) { return r.pdt->GenQ(); }},
    {pcapredMahalanobisDistance, "1 x m'", [](PredContext& r) { return r.pdt->GenMahalanobisDistance(); }},
    {pcapredErrorContribution, "p x m'", [](PredContext& r) { return r.pdt->GenErrorContribution(); }},
    {pcapredCumulativeScoreContribution, "p x m'",
     [](PredContext& r) { return r.pdt->GenCumulativeScoreContribution(); }},
    {pcapredLoadingsCovariance, "p x p", [](PredContext& r) { return r.pdt->GenLoadingsCovariance(); }},
    {pcapredScalingMatrix, "2 x p", [](PredContext& r) { return r.pdt->GenScalingMatrix(); }},
    {pcapredFullWidthXUnscaled, "all x m'", FullWidthX},
    {pcapredFullWidthTrainingSetUnscaled, "all x n", FullWidthTrainingSet},
    {pcapredPreprocessedX, "p x m'", [](PredContext& r) { return r.pdt->GenPreprocessedX(); }},
};

// The text of each entry has one letter per argument, and the index used in the lambda is the
// position in that text. In "aiifiai" position 3 is f and is read with Float(3), while positions 0
// and 5 are a and are read with Array. Text and lambda have to change together.
constexpr DualMember<CCoPCAPredict> kDual[] = {
    {DISPID_IDPCAPREDICT_INITIALIZE, "Initialize", "iiifiai",
     [](CCoPCAPredict& self, DualArgs& a) {
       // The last argument arrives as a LONG and is narrowed to the 16-bit VARIANT_BOOL;
       // VARIANT_TRUE, which is -1, keeps its value.
       return self.Initialize(a.Long(0), a.Enum<VmADJUST>(1), a.Long(2), a.Float(3), a.Long(4), a.Array(5),
                              static_cast<VARIANT_BOOL>(a.Long(6)));
     }},
    {DISPID_IDPCAPREDICT_PREDICT, "Predict", "aiifiai",
     [](CCoPCAPredict& self, DualArgs& a) {
       return self.Predict(a.Array(0), a.Long(1), a.Long(2), a.Float(3), a.Long(4), a.Array(5), a.Long(6));
     }},
    {DISPID_IDPCAPREDICT_GETRESULTMATRIXDC, "GetResultMatrixDC", "iiIIV",
     [](CCoPCAPredict& self, DualArgs& a) {
       return self.GetResultMatrixDC(a.Enum<PCAPredResult>(0), a.Long(1), a.OutLong(2), a.OutLong(3),
                                     a.OutVariant(4));
     }},
};

}  // namespace

std::span<const DualMember<CCoPCAPredict>> CCoPCAPredict::DualMembers() { return kDual; }

CCoPCAPredict::CCoPCAPredict() = default;

CCoPCAPredict::~CCoPCAPredict() { Forget(); }

// Returns the object to its unbound state. It is also given to InitializeFrame by both initialise
// methods, so it has to cope with a half-bound object and with repeated calls; deleting a null
// m_pPdt does nothing.
void CCoPCAPredict::Forget() {
  delete m_pPdt;
  m_pPdt = nullptr;
  m_bPredicted = false;
  ForgetAdjustment();
}

ModelPCA* CCoPCAPredict::GetPCAModel() const { return ModelOfKind<ModelPCA>(TAGREF_TYPE_MODEL_PCA); }

// ---- Initialisation --------------------------------------------------------------------------

bool CCoPCAPredict::Bind(const char* source, LONG node, VmADJUST type, LONG windowSize, float svdTolerance,
                         LONG repeats, SAFEARRAY** xRepeats, VARIANT_BOOL useMean) {
  // The model has to be bound first, because InitPredComputationalClass reads it and asserts that
  // it is there.
  if (!BindModelOfKind(source, node, "PCA", TAGREF_TYPE_MODEL_PCA)) return false;
  m_pPdt = InitPredComputationalClass();
  // If the adjustment is refused, m_pPdt is already set although Bind returns false; the callers
  // supply Forget to their frame for taking such a partial binding down.
  return m_pPdt != nullptr && SetAdjustment(source, type, windowSize, svdTolerance, repeats, xRepeats, useMean);
}

PCAPdt* CCoPCAPredict::InitPredComputationalClass() {
  ModelPCA* model = GetPCAModel();
  VM_ASSERT(model != nullptr);
  Held<Vector> centre(VectorOfRecord(model->GetArray(ModelPCA::kChildOffset)));
  Held<Vector> scale(VectorOfRecord(model->GetArray(ModelPCA::kChildFactor)));
  Held<Matrix> loadings(MatrixOfRecord(model->GetArray(ModelPCA::kChildLoadings)));
  Held<Matrix> scores(MatrixOfRecord(model->GetArray(ModelPCA::kChildScores)));
  Held<Matrix> eig(MatrixOfRecord(model->GetArray(ModelPCA::kChildEigenvalues)));
  Held<Vector> deviations(VectorOfRecord(model->GetArray(ModelPCA::kChildResidualSD)));
  // Thresholds are optional in a model. When there are none the holder stays null, and so does the
  // table given to the PCAPdt; the check below leaves them out for that reason.
  Held<Matrix> thresholds(model->HasQThresholds() ? MatrixOfRecord(model->GetArray(ModelPCA::kChildQThresholds))
                                                  : nullptr);
  // The arrays must describe the same model: as many score columns as loading columns (factors),
  // and one centre and one scale entry for each loading row (variable). With 3 factors and 10
  // variables that is 3 columns in both tables, 10 loading rows and 10 entries in each vector.
  if (!centre || !scale || !loadings || !scores || !eig || !deviations ||
      loadings->GetCols() != scores->GetCols() || centre->Size() != loadings->GetRows() ||
      scale->Size() != centre->Size()) {
    algerr::DeclareUnlessPending(kSrcInitClass, ALGERR_MISSING_OBJECT, "The model's factors");
    return nullptr;
  }
  auto* pdt = new (std::nothrow) PCAPdt();
  if (pdt == nullptr) {
    err_Declare(kSrcInitClass, ERR_SEV_ERROR, ALGERR_STEP_FAILED, 1, ERR_PARAM_STRING, "new PCAPdt ()");
    return nullptr;
  }
  // Everything is filled in before the object is returned, so m_pPdt never points to a PCAPdt
  // without its factors.
  pdt->SetCentre(centre.get());
  pdt->SetScale(scale.get());
  pdt->SetModelLoadings(loadings.get());
  pdt->SetModelScores(scores.get());
  pdt->SetEigenvalues(eig.get());
  pdt->SetModelDeviations(deviations.get());
  pdt->SetQThresholds(thresholds.get());
  pdt->SetProbability(model->GetProbability());
  return pdt;
}

// ---- Prediction ------------------------------------------------------------------------------

bool CCoPCAPredict::PredictUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, float probability, LONG augment) {
  if (!ComputationalClassExists(m_pPdt, false)) return false;
  // The flag drops before anything can fail, so after a failed prediction the results of the
  // previous one are no longer offered.
  m_bPredicted = false;
  Held<Matrix> X(GenPdtXUnadjusted(subset));
  if (!X) {
    algerr::DeclareUnlessPending(kSrcPredictUsingDW, ALGERR_STEP_FAILED, "GenPdtXUnadjusted");
    return false;
  }
  // The holder itself is passed, so the adjustment can put another matrix in it; the X used
  // further down is the one left after this step.
  if (!AdjustPredictionX(kSrcPredictUsingDW, X)) return false;
  // A probability that is refused does not replace the one in force.
  const float p = probability != 0.0f ? probability : m_pPdt->GetProbability();
  // An argument of 0 keeps the value in force, which is the last accepted one and not necessarily
  // the model's. After a prediction with 0.95, a second one with 0 uses 0.95 again.
  if (!IsProbabilityOK(p, true)) return false;
  m_pPdt->SetProbability(p);
  ModelPCA* model = GetPCAModel();
  Matrix* loadings = m_pPdt->GetModelLoadings();
  // Loading rows count the variables and loading columns the factors, so a table of 3 columns and
  // 10 rows gives 10 and 3. The model's optimal factor count is handed over anew for each
  // prediction.
  m_pPdt->SetModelInfo(loadings->GetRows(), model->GetSampleCount(), loadings->GetCols(),
                       static_cast<SCALING>(model->GetScalingChoice()), model->GetOptimalFactors());
  // The flag follows each prediction's argument.
  m_pPdt->SetAugment(augment != 0);
  m_pPdt->SetXData(X.get());
  // Projection comes after the probability, the model information, the augment flag and X have
  // been set, since it takes no arguments and has to find them in the object.
  if (!m_pPdt->Project()) {
    algerr::DeclareUnlessPending(kSrcPredictUsingDW, ALGERR_STEP_FAILED, "PCAPdt::Prepare");
    return false;
  }
  // Reached only when the projection has succeeded; this is what opens the results to
  // GetResultMatrix.
  m_bPredicted = true;
  return true;
}

// ---- Results ---------------------------------------------------------------------------------

bool CCoPCAPredict::Table(LONG which, LONG factors, Held<Matrix>& table) {
  VM_ASSERT(m_pPdt != nullptr);
  if (which == pcapredAdjustedX) {
    // This table belongs to the adjustment and not to the PCAPdt, so the factor count is neither
    // checked nor applied.
    table.reset(Adjustment().GenAdjustedX(kSrcNoAdjustedX));
    return table.get() != nullptr;
  }
  PredContext context{m_pPdt, this, 0};
  // The two results named here do not depend on the factor count, so even a negative value is
  // accepted for them and the current count stays as it was.
  if (which != pcapredModelScores && which != pcapredScalingMatrix) {
    if (factors < 0) {
      algerr::DeclareText(kSrcResult, "Besti cannot be negative.");
      return false;
    }
    // For the scores contribution the number names a factor and leaves the current count alone.
    // For the other rows a positive number becomes the current count and remains so: scores read
    // with 2 and then pcapredQ_akaSPE read with 0 both use 2.
    if (which == pcapredScoresContribution)
      context.factor = factors;
    else if (factors > 0)
      m_pPdt->SetFactors(static_cast<ULONG>(factors));
  }
  return ReadResultRow(kRows, which, context, table, kSrcBadValue);
}

// ---- COM methods -----------------------------------------------------------------------------

HRESULT CCoPCAPredict::Initialize(LONG dwhModel, VmADJUST eCTtype, LONG WindowSize, float SVDtolerance,
                                  LONG NumRepeats, SAFEARRAY** ppsaXrepeats, VARIANT_BOOL vbUseMean) {
  return InitializeFrame(
      kEdge, kSrcInit,
      [&] { return Bind(kSrcInit, dwhModel, eCTtype, WindowSize, SVDtolerance, NumRepeats, ppsaXrepeats, vbUseMean); },
      [&] { Forget(); });
}

HRESULT CCoPCAPredict::EZInitialize(LONG dwhModel) {
  // The same binding as Initialize but with adjNONE, so the remaining adjustment arguments are
  // given as zeros and a null array.
  return InitializeFrame(
      kEdge, kSrcEZInit, [&] { return Bind(kSrcEZInit, dwhModel, adjNONE, 0, 0.0f, 0, nullptr, VARIANT_FALSE); },
      [&] { Forget(); });
}

HRESULT CCoPCAPredict::PredictDW(LONG dwhSubset, float PredProbability, LONG SDMult) {
  // SDMult goes into the augment parameter of PredictUsingDW, where only zero or non-zero matters:
  // 1 and 3 have the same effect.
  return algerr::GuardedCall(kEdge, kSrcPredictDW, [&] {
    return PredictUsingDW(static_cast<EXTERN_DATA_WAREHOUSE_ID>(dwhSubset), PredProbability, SDMult);
  });
}

HRESULT CCoPCAPredict::Predict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows, float PredProbability,
                               LONG AugmentSampleResidual, SAFEARRAY** ppsaAnchorData, LONG NumAnchorCols) {
  const PredictionArrays arrays{ppsaXData, NumXCols, NumXRows, ppsaAnchorData, NumAnchorCols};
  // The frame gives the callback a subset, so array samples follow the same path as those of
  // PredictDW from there on.
  return PredictArraysFrame(kEdge, kSrcPredict, m_pPdt, arrays, [&](EXTERN_DATA_WAREHOUSE_ID subset) {
    return PredictUsingDW(subset, PredProbability, AugmentSampleResidual);
  });
}

HRESULT CCoPCAPredict::EZPredict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows, float PredProbability,
                                 LONG AugmentSampleResidual) {
  // The anchor members are left to their defaults, as this form takes no anchor data.
  const PredictionArrays arrays{ppsaXData, NumXCols, NumXRows};
  return PredictArraysFrame(kEdge, kSrcEZPredict, m_pPdt, arrays, [&](EXTERN_DATA_WAREHOUSE_ID subset) {
    return PredictUsingDW(subset, PredProbability, AugmentSampleResidual);
  });
}

HRESULT CCoPCAPredict::GetResultMatrix(PCAPredResult eWhich, LONG NumFactors, LONG* NumCols, LONG* NumRows,
                                       SAFEARRAY** ppsaResult) {
  // Until a prediction has succeeded the frame is given null in place of the computation, so a
  // predictor that is merely initialised counts as having no results.
  return ResultFrame(kEdge, kSrcResult, NumCols, NumRows, ppsaResult, m_bPredicted ? m_pPdt : nullptr,
                     [&](Held<Matrix>& table) { return Table(eWhich, NumFactors, table); });
}

HRESULT CCoPCAPredict::GetResultMatrixDC(PCAPredResult eWhich, LONG NumFactors, LONG* NumCols, LONG* NumRows,
                                         VARIANT* pvarResult) {
  // The cast picks the interface pointer that is handed to the frame, along with the same
  // selection arguments that GetResultMatrix takes.
  return ResultMatrixDCFrame(kEdge, kSrcResultDC, pvarResult, static_cast<IUPCAPredict*>(this), eWhich, NumFactors,
                             NumCols, NumRows);
}
