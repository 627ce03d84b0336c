// CCoKNNPredict: binds a KNN model, builds its KNNPdt, classifies new
// samples (an array or a warehouse subset) and hands out the prediction
// tables through IUKNNPredict and the dual IDKNNPredict; its COM methods are
// frames of the predict body (CoBasePredict).
#include "algorithms/classification/knn/CCoKNNPredict.h"

#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/classification/knn/KNNPdt.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/PredictArrays.h"
#include "algorithms/framework/ResultRows.h"
#include "algorithms/framework/ResultUtilities.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/TagRefTypes.h"
#include "models/ModelKNN.h"

using numerics::Held;

namespace {

// Classifies new samples with a stored KNN model and hands out the prediction tables. Initialize
// binds the model and builds a KNNPdt from its arrays; each predict method then ends in
// PredictUsingDW, whether the samples came as arrays or as a subset. GetResultMatrix reads the
// tables through Table. The methods share m_pPdt, which must exist before predicting, and
// m_bPredicted, which tells whether its class tables can be read.
constexpr boundary::AutomationEdge kEdge{CLSID_CoKNNPredict, IID_IUKNNPredict};
constexpr const char* kSrcInit = "CCoKNNPredict::Initialize";
constexpr const char* kSrcEZInit = "CCoKNNPredict::EZInitialize";
constexpr const char* kSrcInitClass = "CCoKNNPredict::InitPredComputationalClass";
constexpr const char* kSrcPredictDW = "CCoKNNPredict::PredictDW";
constexpr const char* kSrcPredict = "CCoKNNPredict::Predict";
constexpr const char* kSrcEZPredict = "CCoKNNPredict::EZPredict";
constexpr const char* kSrcPredictUsingDW = "CCoKNNPredict::PredictUsingDW";
constexpr const char* kSrcResult = "CCoKNNPredict::GetResultMatrix";
constexpr const char* kSrcResultDC = "CCoKNNPredict::GetResultMatrixDC";
constexpr const char* kSrcBadValue = "CCoKNNPredict GetResultMatrix Pred";

// The adjusted X is absent on purpose: it comes from the adjustment, not from KNNPdt, and Table
// serves it before looking here.
constexpr ResultRow<KNNPdt> kRows[] = {
    {knnpredClassPredicted, "1 x m'", [](KNNPdt& p) -> Matrix* { return p.GetPredictedClasses(); }},
    {knnpredClassFit, "Q x m'", [](KNNPdt& p) { return p.GenClassFit(); }},
    {knnpredClassFitCutoffs, "1 x Q", [](KNNPdt& p) { return p.GenClassFitCutoffs(); }},
};

constexpr DualMember<CCoKNNPredict> kDual[] = {
    {DISPID_IDKNNPREDICT_INITIALIZE, "Initialize", "iiifiaai",
     [](CCoKNNPredict& self, DualArgs& a) {
       return self.Initialize(a.Long(0), a.Enum<VmADJUST>(1), a.Long(2), a.Float(3), a.Long(4), a.Array(5),
                              a.Array(6), static_cast<VARIANT_BOOL>(a.Long(7)));
     }},
    {DISPID_IDKNNPREDICT_PREDICT, "Predict", "aiifai",
     [](CCoKNNPredict& self, DualArgs& a) {
       return self.Predict(a.Array(0), a.Long(1), a.Long(2), a.Float(3), a.Array(4), a.Long(5));
     }},
    {DISPID_IDKNNPREDICT_GETRESULTMATRIXDC, "GetResultMatrixDC", "iiIIV",
     [](CCoKNNPredict& self, DualArgs& a) {
       return self.GetResultMatrixDC(a.Enum<KNNPredResult>(0), a.Long(1), a.OutLong(2), a.OutLong(3),
                                     a.OutVariant(4));
     }},
};

}  // namespace

std::span<const DualMember<CCoKNNPredict>> CCoKNNPredict::DualMembers() { return kDual; }

CCoKNNPredict::CCoKNNPredict() = default;

CCoKNNPredict::~CCoKNNPredict() { Forget(); }

// Returns the object to its state before Initialize. The flag goes with the KNNPdt, since it
// speaks only for that object's tables.
void CCoKNNPredict::Forget() {
  delete m_pPdt;
  m_pPdt = nullptr;
  m_bPredicted = false;
  ForgetAdjustment();
}

ModelKNN* CCoKNNPredict::GetKNNModel() const { return ModelOfKind<ModelKNN>(TAGREF_TYPE_MODEL_KNN); }

// ---- Initialisation --------------------------------------------------------------------------

bool CCoKNNPredict::Bind(const char* source, LONG node, VmADJUST type, LONG windowSize, float svdTolerance,
                         LONG repeats, SAFEARRAY** xRepeats, SAFEARRAY** cRepeats, VARIANT_BOOL useMean) {
  // The model must be bound before InitPredComputationalClass, which reads it back. The pointer is
  // then assigned without deleting an old one, so m_pPdt has to be null on entry, which Forget
  // provides. If only the adjustment fails, the new KNNPdt is still in m_pPdt and is left to
  // Forget.
  if (!BindModelOfKind(source, node, "KNN", TAGREF_TYPE_MODEL_KNN)) return false;
  m_pPdt = InitPredComputationalClass();
  return m_pPdt != nullptr && SetAdjustment(source, type, windowSize, svdTolerance, repeats, xRepeats, cRepeats, useMean);
}

// Builds a KNNPdt from the bound model's arrays, or declares the first one missing and returns
// null. The caller owns the result.
KNNPdt* CCoKNNPredict::InitPredComputationalClass() {
  ModelKNN* model = GetKNNModel();
  VM_ASSERT(model != nullptr);
  Held<Vector> offset(VectorOfRecord(model->GetArray(ModelKNN::kChildOffset)));
  Held<Vector> factor(VectorOfRecord(model->GetArray(ModelKNN::kChildFactor)));
  Held<Matrix> X(MatrixOfRecord(model->GetArray(ModelKNN::kChildAlgRunX)));
  Held<Matrix> indices(MatrixOfRecord(model->GetArray(ModelKNN::kChildClassIndices)));
  // The model keeps the class table one class a column (value, size).
  Held<Matrix> table(MatrixOfRecord(model->GetArray(ModelKNN::kChildClassInfo)));
  // Turns the table back to one class a row: with 3 classes, 3 columns by 2 rows become 2 columns
  // by 3 rows. A table without exactly 2 rows gives null and is reported below as a missing class
  // table.
  Held<Matrix> info(table && table->GetRows() == 2 ? table->GenTrueTranspose() : nullptr);
  Held<Vector> means(VectorOfRecord(model->GetArray(ModelKNN::kChildNearMeans)));
  Held<Vector> deviations(VectorOfRecord(model->GetArray(ModelKNN::kChildNearStdDevs)));
  // The order matters: X is tested first because the index test compares row counts with it, one
  // class index for each training sample. The near-distance statistics are not tested, as a model
  // may lack them.
  const char* missing = !X ? "The model's training X"
                        : !indices || indices->GetRows() != X->GetRows() ? "The model's class indices"
                        : !info || info->GetCols() != 2                  ? "The model's class table"
                        : !offset || !factor                             ? "The model's scaling vectors"
                                                                          : nullptr;
  if (missing != nullptr) {
    algerr::DeclareUnlessPending(kSrcInitClass, ALGERR_MISSING_OBJECT, missing);
    return nullptr;
  }
  auto* pdt = new (std::nothrow) KNNPdt();
  if (pdt == nullptr) {
    err_Declare(kSrcInitClass, ERR_SEV_ERROR, ALGERR_STEP_FAILED, 1, ERR_PARAM_STRING, "new KNNPdt ()");
    return nullptr;
  }
  pdt->SetK(model->GetOptimalNeighbors());
  pdt->SetOffset(offset.get());
  pdt->SetFactor(factor.get());
  pdt->SetScaling(static_cast<SCALING>(model->GetScalingChoice()));
  // Comes after the offset, factor and scaling choice, because a refusal here is reported as a
  // fault in the scaling vectors. The KNNPdt has no other owner yet, so it is deleted on this
  // path.
  if (!pdt->SetTrainingX(X.get())) {
    delete pdt;
    algerr::DeclareUnlessPending(kSrcInitClass, ALGERR_MISSING_OBJECT, "The model's scaling vectors");
    return nullptr;
  }
  pdt->SetClassInfo(info.get());
  pdt->SetClassIndices(indices.get());
  // The statistics are used only when both vectors are present with one value for each class;
  // otherwise the predictor is built without them.
  if (means && deviations && means->Size() == info->GetRows() && deviations->Size() == info->GetRows())
    pdt->SetNearDistanceStats(means.get(), deviations.get());
  return pdt;
}

// ---- Prediction ------------------------------------------------------------------------------

bool CCoKNNPredict::PredictUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, float probability) {
  if (!ComputationalClassExists(m_pPdt, false)) return false;
  // Cleared before anything can fail, so after a failed prediction Table hands out no class tables
  // instead of mixing in those of an earlier one.
  m_bPredicted = false;
  Held<Matrix> X(GenPdtXUnadjusted(subset));
  if (!X) {
    algerr::DeclareUnlessPending(kSrcPredictUsingDW, ALGERR_STEP_FAILED, "GenPdtXUnadjusted");
    return false;
  }
  // The adjustment works on X before SetTestX, so that the samples classified are the adjusted
  // ones.
  if (!AdjustPredictionX(kSrcPredictUsingDW, X)) return false;
  m_pPdt->SetProbability(probability);
  m_pPdt->SetTestX(X.get());
  if (!m_pPdt->Predict()) {
    algerr::DeclareUnlessPending(kSrcPredictUsingDW, ALGERR_STEP_FAILED, "KNNPdt::Predict");
    return false;
  }
  // Set only after Predict has succeeded; this is what opens the class tables to Table.
  m_bPredicted = true;
  return true;
}

// ---- Results ---------------------------------------------------------------------------------

bool CCoKNNPredict::Table(LONG which, LONG neighbours, Held<Matrix>& table) {
  // Fills table with the requested result and returns false with an error declared for a bad
  // request. True with an empty table means that nothing has been predicted yet.
  VM_ASSERT(m_pPdt != nullptr);
  if (which != knnpredAdjustedX && neighbours > 0) {
    // The K of later predictions; the classes already predicted stay.
    const ULONG n = m_pPdt->GetNumTraining();
    // The test for a positive value above keeps this cast from wrapping. With 20 training samples,
    // 21 is refused with the range 1..20, and 0 leaves K as it is.
    if (static_cast<ULONG>(neighbours) > n) {
      err_Declare(kSrcResult, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "NumNeighbors", ERR_PARAM_INT,
                  1, ERR_PARAM_INT, static_cast<int>(n));
      return false;
    }
    m_pPdt->SetK(static_cast<ULONG>(neighbours));
  }
  // Depends only on the adjustment, so it is answered without looking at m_bPredicted.
  if (which == knnpredAdjustedX) {
    table.reset(Adjustment().GenAdjustedX(kSrcBadValue));
    return table.get() != nullptr;
  }
  // Looked up before the prediction flag is tested, so an unknown table is an error even when
  // nothing has been predicted.
  if (FindResultRow(kRows, which) == nullptr) {
    DeclareBadEnumValue(kSrcBadValue);
    return false;
  }
  // Nothing to hand out before a prediction.
  if (!m_bPredicted) return true;
  return ReadResultRow(kRows, which, *m_pPdt, table, kSrcBadValue);
}

// ---- COM methods -----------------------------------------------------------------------------

HRESULT CCoKNNPredict::Initialize(LONG dwhModel, VmADJUST eCTtype, LONG WindowSize, float SVDtolerance,
                                  LONG NumRepeats, SAFEARRAY** ppsaXrepeats, SAFEARRAY** ppsaCrepeats,
                                  VARIANT_BOOL vbUseMean) {
  // The frame gets Bind as the work and Forget as the way to clear the object's state.
  return InitializeFrame(
      kEdge, kSrcInit,
      [&] {
        return Bind(kSrcInit, dwhModel, eCTtype, WindowSize, SVDtolerance, NumRepeats, ppsaXrepeats, ppsaCrepeats,
                    vbUseMean);
      },
      [&] { Forget(); });
}

HRESULT CCoKNNPredict::EZInitialize(LONG dwhModel) {
  return InitializeFrame(
      kEdge, kSrcEZInit,
      [&] { return Bind(kSrcEZInit, dwhModel, adjNONE, 0, 0.0f, 0, nullptr, nullptr, VARIANT_FALSE); },
      [&] { Forget(); });
}

HRESULT CCoKNNPredict::PredictDW(LONG dwhSubset, float PredProb) {
  // The samples already lie in the warehouse, so no temporary dataset is needed; PredictUsingDW
  // checks for itself that a KNNPdt exists.
  return algerr::GuardedCall(kEdge, kSrcPredictDW, [&] {
    return PredictUsingDW(static_cast<EXTERN_DATA_WAREHOUSE_ID>(dwhSubset), PredProb);
  });
}

HRESULT CCoKNNPredict::Predict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows, float PredProb,
                               SAFEARRAY** ppsaAnchorData, LONG NumAnchorCols) {
  const PredictionArrays arrays{ppsaXData, NumXCols, NumXRows, ppsaAnchorData, NumAnchorCols};
  // The frame turns the arrays into a subset and passes its id to the callback, so arrays and
  // subsets share one prediction path.
  return PredictArraysFrame(kEdge, kSrcPredict, m_pPdt, arrays,
                            [&](EXTERN_DATA_WAREHOUSE_ID subset) { return PredictUsingDW(subset, PredProb); });
}

HRESULT CCoKNNPredict::EZPredict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows, float PredProbability) {
  // The anchor members are left out and take their defaults, so this form predicts without anchor
  // data.
  const PredictionArrays arrays{ppsaXData, NumXCols, NumXRows};
  return PredictArraysFrame(kEdge, kSrcEZPredict, m_pPdt, arrays, [&](EXTERN_DATA_WAREHOUSE_ID subset) {
    return PredictUsingDW(subset, PredProbability);
  });
}

HRESULT CCoKNNPredict::GetResultMatrix(KNNPredResult eWhich, LONG NumNeighbors, LONG* NumCols, LONG* NumRows,
                                       SAFEARRAY** ppsaResult) {
  // The frame owns the table and copies it out; Table only decides what goes in.
  return ResultFrame(kEdge, kSrcResult, NumCols, NumRows, ppsaResult, m_pPdt,
                     [&](Held<Matrix>& table) { return Table(eWhich, NumNeighbors, table); });
}

HRESULT CCoKNNPredict::GetResultMatrixDC(KNNPredResult eWhich, LONG NumNeighbors, LONG* NumCols, LONG* NumRows,
                                         VARIANT* pvarResult) {
  // Passes this object as its IUKNNPredict, with the result going into a VARIANT for callers of
  // the dual interface.
  return ResultMatrixDCFrame(kEdge, kSrcResultDC, pvarResult, static_cast<IUKNNPredict*>(this), eWhich,
                             NumNeighbors, NumCols, NumRows);
}
