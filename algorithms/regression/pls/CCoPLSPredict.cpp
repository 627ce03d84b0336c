// CCoPLSPredict: binds a PLS model, rebuilds its per-Y calibrations from the
// stored matrices, predicts new samples (arrays or a warehouse subset) and
// hands out the prediction tables through IUPLSPredict and IDPLSPredict.
#include "algorithms/regression/pls/CCoPLSPredict.h"

#include <exception>
#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/AlgBase.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/CoBaseRun.h"
#include "algorithms/framework/IncludedData.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/ResultUtilities.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "algorithms/regression/factor/Calibration.h"
#include "algorithms/regression/pls/PLSModelSlots.h"
#include "algorithms/regression/pls/PLSCALSET.h"
#include "core/DataBitmap.h"
#include "core/DataConversion.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/Scaling.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ComDispatch.h"
#include "foundation/ErrorStack.h"
#include "foundation/NVector.h"
#include "foundation/TagRef.h"
#include "foundation/TagRefTypes.h"
#include "interfaces/ModelTypes.h"
#include "models/ModelFBReg.h"

using numerics::Held;

namespace {

constexpr const char* kSrcInit = "CCoPLSPredict::InitializeUsingDW";
constexpr const char* kSrcInitClass = "CCoPLSPredict::InitPredComputationalClass";
constexpr const char* kSrcPredictDW = "CCoPLSPredict::PredictUsingDW";
constexpr const char* kSrcPredict = "CCoPLSPredict::Predict";
constexpr const char* kSrcEZPredict = "CCoPLSPredict::EZPredict";
constexpr const char* kSrcResult = "CCoPLSPredict::GetResultMatrix";
constexpr const char* kSrcBadValue = "CCoPLSPredict GetResultMatrix";
constexpr const char* kSrcNoAdjustedX = "CCoPLS GetResultMatrix Pred";

// Slots of a model component (one per Y), as the PLS run writes them.
using enum plsmodel::Slot;

using algerr::DeclareCurrentException;
using algerr::DeclareText;

// Runs body() -> bool inside the exception guard.
template <class Body>
bool Guarded(const char* source, Body&& body) {
  try {
    return body();
  } catch (...) {
    DeclareCurrentException(source);
    return false;
  }
}

// A matrix (reference count 0) of a stored float array; null without one.
Matrix* MatrixOf(NVectorFloat* array) {
  if (array == nullptr) return nullptr;
  return static_cast<Matrix*>(GenDatatypeFromTagRef(array, vtMatrix));
}
Vector* VectorOf(NVectorFloat* array) {
  if (array == nullptr) return nullptr;
  return static_cast<Vector*>(GenDatatypeFromTagRef(array, vtVector));
}

// One counted reference, replaceable.
template <class T>
class Ref {
 public:
  explicit Ref(T* p = nullptr) { reset(p); }
  ~Ref() { reset(nullptr); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  void reset(T* p) {
    if (p != nullptr) p->AddRef();
    if (m_p != nullptr) m_p->Release();
    m_p = p;
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

// Replaces a held matrix reference.
void Assign(Matrix*& member, Matrix* m) {
  if (m != nullptr) m->AddRef();
  if (member != nullptr) member->Release();
  member = m;
}

// The X residual sum of squares per factor (1 column by A rows) of a
// model component's slot 5: a validated model stores the validated table
// (A columns by n samples), whose column sums are the totals; otherwise
// the slot holds the per-factor totals themselves (1 column by A rows).
Matrix* ResidualSSTable(Matrix* slot, ULONG A, bool validated) {
  if (slot == nullptr || A == 0) return nullptr;
  Held<Matrix> out(new (std::nothrow) Matrix(1, A));
  if (!out || out->GetRows() != A) return nullptr;
  if (validated && slot->GetCols() == A) {
    for (ULONG a = 1; a <= A; ++a) {
      double sum = 0.0;
      for (ULONG i = 1; i <= slot->GetRows(); ++i) sum += slot->Get(a, i);
      out->Set(1, a, sum >= 1e38 ? 1e38f : static_cast<float>(sum));
    }
  } else if (slot->GetCols() == 1 && slot->GetRows() >= A) {
    for (ULONG a = 1; a <= A; ++a) out->Set(1, a, slot->Get(1, a));
  } else if (slot->GetRows() == 1 && slot->GetCols() >= A) {
    for (ULONG a = 1; a <= A; ++a) out->Set(1, a, slot->Get(a, 1));
  } else {
    return nullptr;
  }
  return out.release();
}

}  // namespace

const boundary::AutomationEdge& CCoPLSPredict::Edge() {
  static const boundary::AutomationEdge edge(CLSID_CoPLSPredict, IID_IUPLSPredict);
  return edge;
}

CCoPLSPredict::CCoPLSPredict() = default;

CCoPLSPredict::~CCoPLSPredict() { ResetPredictor(); }

void CCoPLSPredict::ResetPredictor() {
  delete m_pCalSet;
  m_pCalSet = nullptr;
  m_bPredicted = false;
  m_eAdjust = adjNONE;
  m_lWindowSize = 0;
  m_fSVDTolerance = 0.0f;
  Assign(m_pXRepeats, nullptr);
  Assign(m_pYRepeats, nullptr);
  Assign(m_pAdjustedX, nullptr);
}

ModelFBReg* CCoPLSPredict::GetFBRegModel() const {
  ModelBase* model = GetModel();
  if (model == nullptr || model->GetType() != TAGREF_TYPE_MODEL_FBREG) return nullptr;
  return static_cast<ModelFBReg*>(model);
}

// ---- Initialisation ---------------------------------------------------------------

bool CCoPLSPredict::InitializeUsingDW(LONG node, VmADJUST type, LONG windowSize, float svdTolerance, LONG repeats,
                                      SAFEARRAY** xRepeats, SAFEARRAY** yRepeats) {
  // Whatever happens next, the former predictor is gone: InitUsingDW lets
  // the former model go before it looks at the new one.
  ResetPredictor();
  if (!InitUsingDW(static_cast<EXTERN_DATA_WAREHOUSE_ID>(node), "PLS", TAGREF_TYPE_MODEL_FBREG)) return false;
  ModelFBReg* model = GetFBRegModel();
  if (model == nullptr || model->GetKind() != IDPLS) {
    err_Declare(kSrcInit, ERR_SEV_ERROR, ALGERR_WRONG_MODEL_KIND, 1, ERR_PARAM_STRING, "PLS");
    DetachModel();
    return false;
  }
  PLSCALSET* set = InitPredComputationalClass();
  if (set == nullptr) {
    algerr::DeclareUnlessPending(kSrcInit, ALGERR_STEP_FAILED, "InitPredComputationalClass");
    DetachModel();
    return false;
  }
  m_pCalSet = set;
  if (type == adjNONE) return true;

  // The repeats are kept as given; the adjustment checks their values when
  // a prediction uses them.
  if (repeats < 0) {
    err_Declare(kSrcInit, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "NumRepeats", ERR_PARAM_INT, 0,
                ERR_PARAM_INT, 0x7FFFFFFF);
    ResetPredictor();
    DetachModel();
    return false;
  }
  const ULONG rows = static_cast<ULONG>(repeats);
  Held<Matrix> xr(static_cast<Matrix*>(
      GenDatatypeFromSA(xRepeats != nullptr ? *xRepeats : nullptr, vtMatrix, model->GetTotalXCount(), rows)));
  Held<Matrix> yr(err_IsError() == nullptr
                      ? static_cast<Matrix*>(GenDatatypeFromSA(yRepeats != nullptr ? *yRepeats : nullptr, vtMatrix,
                                                               model->GetNumYs(), rows))
                      : nullptr);
  if (err_IsError() != nullptr || !xr || !yr) {
    algerr::DeclareUnlessPending(kSrcInit, ERR_CODE_GENERAL, "The repeat matrices could not be read.");
    ResetPredictor();
    DetachModel();
    return false;
  }
  Assign(m_pXRepeats, xr.get());
  Assign(m_pYRepeats, yr.get());
  m_eAdjust = type;
  m_lWindowSize = windowSize;
  m_fSVDTolerance = svdTolerance;
  return true;
}

PLSCALSET* CCoPLSPredict::InitPredComputationalClass() {
  ModelFBReg* model = GetFBRegModel();
  if (model == nullptr) {
    err_Declare(kSrcInitClass, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "Model");
    return nullptr;
  }
  const ULONG ys = model->GetNumYs();
  const auto scaling = static_cast<SCALING>(model->GetScalingChoice());
  const ULONG A = model->GetFactorCount();
  const ULONG osc = model->GetOSCCount();
  const bool validated = model->GetValidationChoice() != 0;
  Held<Vector> yOffsets(VectorOf(model->GetArray(ModelFBReg::kChildYOffset)));
  Held<Vector> yScales(VectorOf(model->GetArray(ModelFBReg::kChildYFactor)));
  if (ys == 0 || !yOffsets || !yScales || yOffsets->Size() < ys || yScales->Size() < ys) {
    algerr::DeclareUnlessPending(kSrcInitClass, ALGERR_MISSING_OBJECT, "The model's Y scaling");
    return nullptr;
  }

  auto* set = new (std::nothrow) PLSCALSET();
  if (set == nullptr) {
    err_Declare(kSrcInitClass, ERR_SEV_ERROR, ALGERR_STEP_FAILED, 1, ERR_PARAM_STRING, "new PLSCALSET ()");
    return nullptr;
  }
  set->SetOSCOptions(static_cast<LONG>(osc), 0.0f);
  set->SetNumY(static_cast<LONG>(ys));
  set->SetOptions(scaling, static_cast<LONG>(A), NOVAL, 0, model->GetProbability());
  bool ok = set->CreateChildren();
  for (ULONG j = 1; ok && j <= ys; ++j) {
    Calibration* c = set->GetChild(j);
    FBRegComponent* component = model->GetComponent(j - 1);
    if (c == nullptr || component == nullptr) {
      ok = false;
      break;
    }
    c->SetPredictionOptions(scaling, static_cast<LONG>(A), yOffsets->Get(j), yScales->Get(j), static_cast<LONG>(osc));
    ULONG best = component->GetBestFactorCount();
    if (A >= 1 && best > A) best = A;
    c->SetBestFactors(best);
    c->SetPredictionProbability(model->GetProbability());

    Held<Matrix> V(MatrixOf(component->GetArray(kSlotV)));
    Held<Matrix> S(MatrixOf(component->GetArray(kSlotS)));
    Held<Matrix> UY(MatrixOf(component->GetArray(kSlotUY)));
    Held<Matrix> slot5(MatrixOf(component->GetArray(kSlotResidualSS)));
    Held<Matrix> rss(ResidualSSTable(slot5.get(), A, validated));
    Held<Vector> sec(A > 0 ? new (std::nothrow) Vector(A) : nullptr);
    if (!V || !S || !UY || !rss || !sec || V->GetCols() < A || S->GetCols() < A || S->GetRows() < A) {
      algerr::DeclareUnlessPending(kSrcInitClass, ALGERR_MISSING_OBJECT, "The model's factor matrices");
      ok = false;
      break;
    }
    for (ULONG a = 1; a <= A; ++a) sec->Set(a, component->GetErrorValue(a));
    c->SetResidualSS(rss.get());
    c->SetSEC(sec.get());
    c->SetS(S.get());
    c->SetV(V.get());
    c->SetUY(UY.get());
    if (component->GetArray(kSlotScores) != nullptr) {
      Held<Matrix> scores(MatrixOf(component->GetArray(kSlotScores)));
      c->SetCalibrationScores(scores.get());
    }
  }
  if (!ok) {
    algerr::DeclareUnlessPending(kSrcInitClass, ALGERR_STEP_FAILED, "PLSCALSET::CreateChildren");
    delete set;
    return nullptr;
  }
  return set;
}

// ---- Prediction -------------------------------------------------------------------

bool CCoPLSPredict::PredictUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, float probability, SAFEARRAY** map) {
  if (!ComputationalClassExists(m_pCalSet, false)) return false;
  ModelFBReg* model = GetFBRegModel();
  if (model == nullptr) {
    err_Declare(kSrcPredictDW, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "Model");
    return false;
  }
  // A new prediction replaces the former one, also when it fails.
  m_bPredicted = false;
  Assign(m_pAdjustedX, nullptr);

  Ref<Matrix> X(GenPdtXUnadjusted(subset));
  if (!X) return false;
  if (m_eAdjust != adjNONE) {
    Held<Matrix> adjusted(
        AdjustXForRegression(m_eAdjust, m_lWindowSize, m_fSVDTolerance, m_pXRepeats, m_pYRepeats, X.get()));
    if (!adjusted) return false;
    Held<Matrix> kept(new (std::nothrow) Matrix(adjusted.get()));
    if (!kept || kept->GetCols() != adjusted->GetCols()) {
      err_DeclareCode(kSrcPredictDW, ERR_CODE_HEAP_ALLOCATION);
      return false;
    }
    Assign(m_pAdjustedX, kept.get());
    X.reset(adjusted.get());
  }

  Held<Vector> xOffset(VectorOf(model->GetArray(ModelFBReg::kChildXOffset)));
  Held<Vector> xScale(VectorOf(model->GetArray(ModelFBReg::kChildXFactor)));
  if (!xOffset || !xScale || !ApplyScalingVectors(X.get(), xOffset.get(), xScale.get())) {
    algerr::DeclareUnlessPending(kSrcPredictDW, ALGERR_STEP_FAILED, "ApplyScalingVectors");
    return false;
  }

  // The reference Y: the subset's Y block, column map(j) for model Y j.
  Ref<Matrix> reference;
  Ref<Vector> mapping;
  if (map != nullptr && *map != nullptr) {
    Held<Matrix> y(CoBaseRun::GenAlgRunY(subset));
    if (err_IsError() != nullptr) return false;
    if (y) {
      Held<Vector> m(static_cast<Vector*>(GenDatatypeFromSA(*map, vtVector, 0, 0)));
      if (err_IsError() != nullptr) return false;
      reference.reset(y.get());
      mapping.reset(m.get());
    }
  }

  const ULONG ys = static_cast<ULONG>(m_pCalSet->GetNumY());
  for (ULONG j = 1; j <= ys; ++j) {
    Calibration* c = m_pCalSet->GetChild(j);
    VM_ASSERT(c != nullptr);
    if (c == nullptr) return false;
    Matrix* Xj = X.get();
    if (m_pCalSet->UsesOSC()) {
      FBRegComponent* component = model->GetComponent(j - 1);
      Held<Matrix> W(component ? MatrixOf(component->GetArray(kSlotOSCWeights)) : nullptr);
      Held<Matrix> P(component ? MatrixOf(component->GetArray(kSlotOSCLoadings)) : nullptr);
      if (!W || !P || !m_pCalSet->ApplyOSC(j, W.get(), P.get(), X.get()) || m_pCalSet->GetCorrectedX(j) == nullptr) {
        algerr::DeclareUnlessPending(kSrcPredictDW, ALGERR_STEP_FAILED, "DOSCPdt");
        return false;
      }
      Xj = m_pCalSet->GetCorrectedX(j);
    }
    if (!c->SetTarget(Xj, xOffset.get(), xScale.get()) || !c->SetAlgBaseSlots(0)) {
      algerr::DeclareUnlessPending(kSrcPredictDW, ALGERR_STEP_FAILED, "Calibration::SetAlgBaseSlots");
      return false;
    }
    // 0 keeps (or brings back) the model's probability.
    c->SetPredictionProbability(probability != 0.0f ? probability : model->GetProbability());
    if (!IsProbabilityOK(c->GetPredictionProbability(), true)) return false;

    Vector* ref = nullptr;
    if (reference && mapping && mapping->Size() >= j) {
      const LONG col = static_cast<LONG>(mapping->Get(j));
      if (col >= 1 && static_cast<ULONG>(col) <= reference->GetCols()) ref = reference->GetCol(static_cast<ULONG>(col));
    }
    if (!c->SetReferenceY(ref)) {
      err_DeclareCode(kSrcPredictDW, ERR_CODE_HEAP_ALLOCATION);
      return false;
    }
  }
  m_bPredicted = true;
  return true;
}

bool CCoPLSPredict::PredictArrays(const char* source, SAFEARRAY** X, LONG cols, LONG rows, float probability,
                                  SAFEARRAY** anchors, LONG anchorCols, LONG yRefCols, SAFEARRAY** yRef,
                                  SAFEARRAY** map) {
  if (!ComputationalClassExists(m_pCalSet, false)) return false;
  if (cols <= 0 || rows <= 0) {
    err_Declare(source, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "X matrix in SafeArray");
    return false;
  }
  TagRef* x = GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, X, cols, rows);
  if (x == nullptr || err_IsError() != nullptr) {
    if (x != nullptr) x->DeleteIfUntagged();
    algerr::DeclareUnlessPending(source, ALGERR_MISSING_OBJECT, "X matrix in SafeArray");
    return false;
  }
  if (anchors != nullptr && !SetAnchorData(anchors, anchorCols, rows)) {
    x->DeleteIfUntagged();
    return false;
  }
  TagRef* y = nullptr;
  if (yRef != nullptr && *yRef != nullptr && yRefCols > 0) {
    y = GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, yRef, yRefCols, rows);
    if (y == nullptr || err_IsError() != nullptr) {
      if (y != nullptr) y->DeleteIfUntagged();
      x->DeleteIfUntagged();
      algerr::DeclareUnlessPending(source, ALGERR_MISSING_OBJECT, "Y reference in SafeArray");
      return false;
    }
  }
  // The records belong to the warehouse from here on.
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  if (!WarehouseData(&subset, x, nullptr, y, nullptr, nullptr)) return false;
  IShareData* dw = GetGDW();
  EXTERN_DATA_WAREHOUSE_ID dataset = 0;
  if (dw == nullptr || FAILED(dw->Parent(subset, &dataset)) || dataset == 0) {
    algerr::DeclareUnlessPending(source, DWERR_OPERATION_FAILED);
    if (dw != nullptr) dw->Remove(subset);
    return false;
  }
  bool ok = false;
  try {
    ok = PredictUsingDW(subset, probability, map);
  } catch (...) {
    DeclareCurrentException(source);
    ok = false;
  }
  // The temporary dataset goes in every case.
  dw->Remove(dataset);
  return ok;
}

// ---- Results ----------------------------------------------------------------------

bool CCoPLSPredict::ResultTable(LONG which, LONG y, LONG bestI, Matrix** table) {
  *table = nullptr;
  if (which == plspredAdjustedX) {
    if (m_pAdjustedX == nullptr) {
      DeclareBadEnumValue(kSrcNoAdjustedX);
      return false;
    }
    *table = new (std::nothrow) Matrix(m_pAdjustedX);
    if (*table == nullptr) err_DeclareCode(kSrcResult, ERR_CODE_HEAP_ALLOCATION);
    return *table != nullptr;
  }
  if (bestI < 0) {
    DeclareText(kSrcResult, "Besti cannot be negative.");
    return false;
  }
  if (y <= 0) {
    DeclareText(kSrcResult, "ChildIdx cannot be <= 0.");
    return false;
  }
  const LONG ys = m_pCalSet->GetNumY();
  if (y > ys) {
    err_Declare(kSrcResult, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "YIdx1offset", ERR_PARAM_INT, 1,
                ERR_PARAM_INT, ys);
    return false;
  }
  if (which < plspredPerYErrorAnalysis || which > plspredPerY_ModelScoreStats) {
    DeclareBadEnumValue(kSrcBadValue);
    return false;
  }
  const ULONG j = static_cast<ULONG>(y);
  Calibration* c = m_pCalSet->GetChild(j);
  VM_ASSERT(c != nullptr);
  if (c == nullptr) return false;
  const ULONG noted = m_pCalSet->GetBestI(j);
  const LONG A = c->GetNumFactors();

  if (which == plspredPerY_ScoresContribution) {
    // The factor of the contribution: BestI, or the Y's count in force; the
    // count itself is left as it was.
    const ULONG factor = bestI > 0 ? static_cast<ULONG>(bestI) : noted;
    if (factor == 0 || (A > 0 && factor > static_cast<ULONG>(A))) {
      err_Declare(kSrcResult, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "BestI", ERR_PARAM_INT, 1,
                  ERR_PARAM_INT, A);
      return false;
    }
    *table = c->GenScoresContribution(factor, true);
    m_pCalSet->SetBestI(j, noted);
    return true;
  }
  if (bestI > 0) m_pCalSet->SetBestI(j, static_cast<ULONG>(bestI));

  switch (which) {
    case plspredPerYErrorAnalysis:
      *table = c->GenPredictionErrorAnalysis();
      break;
    case plspredPerYScores:
      *table = c->GenProjectedScores();
      break;
    case plspredPerYOutlierDiagnostics:
      *table = c->GenPredictionDiagnostics();
      break;
    case plspredPerYOutlierDiagnosticCutoffs:
      *table = c->GenPredictionCutoffs();
      break;
    case plspredPerYPredictedY:
      *table = c->GenPredictedY();
      break;
    case plspredPerYFit:
      *table = c->GenPredictionTable();
      break;
    case plspredPerYXResiduals:
      *table = c->GenTargetXResiduals();
      break;
    case plspredPerYXReconstructed:
      *table = c->GenTargetXReconstructed();
      break;
    case plspredPerY_OSC_X:
      *table = c->GenTargetXTable();
      break;
    case plspredPerYXResidualsFullWidth: {
      Held<Matrix> residuals(c->GenTargetXResiduals());
      if (!residuals) break;
      ModelBase* model = GetModel();
      Held<DataBitmap> columns(model ? GenBitmapFromExclusionMark(model->GetXExclusionMark()) : nullptr);
      *table = GenFullWidthMatrix(columns.get(), residuals.get(), 0.0f);
      break;
    }
    case plspredPerY_ModelScoreStats:
      *table = c->GenScoreStatistics();
      break;
    default:
      DeclareBadEnumValue(kSrcBadValue);
      return false;
  }
  return true;
}

// ---- COM methods ------------------------------------------------------------------

HRESULT CCoPLSPredict::Initialize(LONG dwhModel, VmADJUST eCTtype, LONG WindowSize, float SVDtolerance, LONG NumRepeats,
                                  SAFEARRAY** Xrepeats, SAFEARRAY** Yrepeats) {
  return Edge().Call([&] {
    const bool ok = Guarded(kSrcInit, [&] {
      return InitializeUsingDW(dwhModel, eCTtype, WindowSize, SVDtolerance, NumRepeats, Xrepeats, Yrepeats);
    });
    if (!ok) {
      ResetPredictor();
      DetachModel();
    }
    return ok ? S_OK : E_FAIL;
  });
}

HRESULT CCoPLSPredict::EZInitialize(LONG dwhModel) {
  return Edge().Call([&] {
    const bool ok =
        Guarded(kSrcInit, [&] { return InitializeUsingDW(dwhModel, adjNONE, 0, 0.0f, 0, nullptr, nullptr); });
    if (!ok) {
      ResetPredictor();
      DetachModel();
    }
    return ok ? S_OK : E_FAIL;
  });
}

HRESULT CCoPLSPredict::PredictDW(LONG dwhSubset, float PredProbability, SAFEARRAY** MapYrefToModel) {
  return Edge().Call([&] {
    const bool ok = Guarded(kSrcPredictDW, [&] {
      return PredictUsingDW(static_cast<EXTERN_DATA_WAREHOUSE_ID>(dwhSubset), PredProbability, MapYrefToModel);
    });
    return ok ? S_OK : E_FAIL;
  });
}

HRESULT CCoPLSPredict::Predict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, float PredProbability, SAFEARRAY** Anchors,
                               LONG NumAnchorCols, LONG NumYrefCols, SAFEARRAY** Yref, SAFEARRAY** MapYrefToModel) {
  return Edge().Call([&] {
    const bool ok = Guarded(kSrcPredict, [&] {
      return PredictArrays(kSrcPredict, X, NumXCols, NumXRows, PredProbability, Anchors, NumAnchorCols, NumYrefCols,
                           Yref, MapYrefToModel);
    });
    return ok ? S_OK : E_FAIL;
  });
}

HRESULT CCoPLSPredict::EZPredict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, float PredProbability) {
  return Edge().Call([&] {
    const bool ok = Guarded(kSrcEZPredict, [&] {
      return PredictArrays(kSrcEZPredict, X, NumXCols, NumXRows, PredProbability, nullptr, 0, 0, nullptr, nullptr);
    });
    return ok ? S_OK : E_FAIL;
  });
}

HRESULT CCoPLSPredict::GetResultMatrix(PLSPredResult eWhich, LONG YIdx1offset, LONG BestI, LONG* NumCols, LONG* NumRows,
                                       SAFEARRAY** ppsaResult) {
  return Edge().Call([&] {
    boundary::Store(NumCols, 0);
    boundary::Store(NumRows, 0);
    if (ppsaResult != nullptr) *ppsaResult = nullptr;
    HRESULT hr = E_FAIL;
    try {
      if (ComputationalClassExists(m_bPredicted ? m_pCalSet : nullptr, true)) {
        Matrix* table = nullptr;
        if (ResultTable(eWhich, YIdx1offset, BestI, &table)) {
          Held<Matrix> held(table);
          hr = GenSAFromResultMatrix(held.get(), NumCols, NumRows, ppsaResult);
        }
      }
    } catch (...) {
      DeclareCurrentException(kSrcResult);
      hr = E_FAIL;
    }
    return hr;
  });
}

HRESULT CCoPLSPredict::GetResultMatrixDC(PLSPredResult eWhich, LONG YIdx1offset, LONG BestI, LONG* NumCols,
                                         LONG* NumRows, VARIANT* pvarResult) {
  return CoBasePredict::GetResultMatrixDC(static_cast<IUPLSPredict*>(this), eWhich, YIdx1offset, BestI, NumCols,
                                          NumRows, pvarResult);
}

// ---- IDispatch of IDPLSPredict ------------------------------------------------------

std::span<const platwin::DispMember> CCoPLSPredict::PlatDispatchTable() {
  // Every member writes or may receive by-reference arguments: Invoke
  // serves them itself; the entries give their names to GetIDsOfNames.
  constexpr auto byHand = &boundary::DispatchedByHand;
  static const platwin::DispMember table[] = {
      PLAT_DISP_CUSTOM(DISPID_IDPLSPREDICT_INITIALIZE, "Initialize", DISPATCH_METHOD, nullptr, 7, byHand)
      PLAT_DISP_CUSTOM(DISPID_IDPLSPREDICT_PREDICT, "Predict", DISPATCH_METHOD, nullptr, 9, byHand)
      PLAT_DISP_CUSTOM(DISPID_IDPLSPREDICT_GETRESULTMATRIXDC, "GetResultMatrixDC", DISPATCH_METHOD, nullptr, 6,
                       byHand)
  };
  return table;
}

namespace {

// An array argument: an array (by value or by reference) gives it; an
// empty, null or omitted argument gives none.
HRESULT ArrayArg(const DISPPARAMS* params, UINT i, SAFEARRAY** out, UINT* argErr) {
  const UINT position = params->cArgs - 1 - i;
  VARIANT v = platwin::DispDereference(params->rgvarg[position]);
  if (v.vt & VT_ARRAY) {
    *out = v.parray;
    return S_OK;
  }
  if (v.vt == VT_EMPTY || v.vt == VT_NULL || (v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND)) {
    *out = nullptr;
    return S_OK;
  }
  if (argErr) *argErr = position;
  return DISP_E_TYPEMISMATCH;
}

// Writes a count back into a by-reference argument.
void StoreCount(VARIANT& arg, LONG value) {
  if (arg.vt == (VT_BYREF | VT_I4) && arg.plVal) {
    *arg.plVal = value;
  } else if (arg.vt == (VT_BYREF | VT_VARIANT) && arg.pvarVal) {
    VariantClear(arg.pvarVal);
    arg.pvarVal->vt = VT_I4;
    arg.pvarVal->lVal = value;
  }
}

}  // namespace

HRESULT CCoPLSPredict::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO* excep, UINT* argErr) {
  const bool byHand = (id == DISPID_IDPLSPREDICT_INITIALIZE || id == DISPID_IDPLSPREDICT_PREDICT ||
                       id == DISPID_IDPLSPREDICT_GETRESULTMATRIXDC) &&
                      (flags & DISPATCH_METHOD) && IsEqualGUID(riid, IID_NULL);
  if (!byHand) return DispatchImpl::Invoke(id, riid, lcid, flags, params, result, excep, argErr);
  return boundary::InvokeByHand(result, excep, [&] {
    switch (id) {
      case DISPID_IDPLSPREDICT_INITIALIZE:
        return InvokeInitialize(params, argErr);
      case DISPID_IDPLSPREDICT_PREDICT:
        return InvokePredict(params, argErr);
      default:
        return InvokeGetResultMatrixDC(params, result, argErr);
    }
  });
}

HRESULT CCoPLSPredict::InvokeInitialize(DISPPARAMS* params, UINT* argErr) {
  HRESULT hr = boundary::CheckDispArgs(params, 7);
  if (FAILED(hr)) return hr;
  boundary::DispArg model, type, window, tolerance, repeats;
  SAFEARRAY* xr = nullptr;
  SAFEARRAY* yr = nullptr;
  if (FAILED(hr = model.Prepare(params, 0, VT_I4, argErr)) || FAILED(hr = type.Prepare(params, 1, VT_I4, argErr)) ||
      FAILED(hr = window.Prepare(params, 2, VT_I4, argErr)) ||
      FAILED(hr = tolerance.Prepare(params, 3, VT_R4, argErr)) ||
      FAILED(hr = repeats.Prepare(params, 4, VT_I4, argErr)) || FAILED(hr = ArrayArg(params, 5, &xr, argErr)) ||
      FAILED(hr = ArrayArg(params, 6, &yr, argErr)))
    return hr;
  return Initialize(model.get().lVal, static_cast<VmADJUST>(type.get().lVal), window.get().lVal, tolerance.get().fltVal,
                    repeats.get().lVal, xr ? &xr : nullptr, yr ? &yr : nullptr);
}

HRESULT CCoPLSPredict::InvokePredict(DISPPARAMS* params, UINT* argErr) {
  HRESULT hr = boundary::CheckDispArgs(params, 9);
  if (FAILED(hr)) return hr;
  boundary::DispArg cols, rows, probability, anchorCols, yRefCols;
  SAFEARRAY* x = nullptr;
  SAFEARRAY* anchors = nullptr;
  SAFEARRAY* yRef = nullptr;
  SAFEARRAY* map = nullptr;
  if (FAILED(hr = ArrayArg(params, 0, &x, argErr)) || FAILED(hr = cols.Prepare(params, 1, VT_I4, argErr)) ||
      FAILED(hr = rows.Prepare(params, 2, VT_I4, argErr)) ||
      FAILED(hr = probability.Prepare(params, 3, VT_R4, argErr)) ||
      FAILED(hr = ArrayArg(params, 4, &anchors, argErr)) || FAILED(hr = anchorCols.Prepare(params, 5, VT_I4, argErr)) ||
      FAILED(hr = yRefCols.Prepare(params, 6, VT_I4, argErr)) || FAILED(hr = ArrayArg(params, 7, &yRef, argErr)) ||
      FAILED(hr = ArrayArg(params, 8, &map, argErr)))
    return hr;
  return Predict(x ? &x : nullptr, cols.get().lVal, rows.get().lVal, probability.get().fltVal,
                 anchors ? &anchors : nullptr, anchorCols.get().lVal, yRefCols.get().lVal, yRef ? &yRef : nullptr,
                 map ? &map : nullptr);
}

// GetResultMatrixDC (which, Y, BestI, out columns, out rows, out table): the
// counts go back into by-reference arguments; the table into a
// by-reference VARIANT, or else the result.
HRESULT CCoPLSPredict::InvokeGetResultMatrixDC(DISPPARAMS* params, VARIANT* result, UINT* argErr) {
  HRESULT hr = boundary::CheckDispArgs(params, 6);
  if (FAILED(hr)) return hr;
  boundary::DispArg which, y, bestI;
  if (FAILED(hr = which.Prepare(params, 0, VT_I4, argErr)) || FAILED(hr = y.Prepare(params, 1, VT_I4, argErr)) ||
      FAILED(hr = bestI.Prepare(params, 2, VT_I4, argErr)))
    return hr;
  LONG cols = 0, rows = 0;
  VARIANT table;
  VariantInit(&table);
  hr = GetResultMatrixDC(static_cast<PLSPredResult>(which.get().lVal), y.get().lVal, bestI.get().lVal, &cols, &rows,
                         &table);
  StoreCount(params->rgvarg[2], cols);
  StoreCount(params->rgvarg[1], rows);
  VARIANT& tableArg = params->rgvarg[0];
  if (tableArg.vt == (VT_BYREF | VT_VARIANT) && tableArg.pvarVal) {
    VariantClear(tableArg.pvarVal);
    *tableArg.pvarVal = table;
  } else if (result) {
    *result = table;
  } else {
    VariantClear(&table);
  }
  return hr;
}
