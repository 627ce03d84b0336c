// CCoPLSPredict: binds a PLS model, rebuilds its per-Y calibrations from the
// stored matrices, predicts new samples (arrays or a warehouse subset) and
// hands out the prediction tables through IUPLSPredict and IDPLSPredict; its
// COM methods are frames of the predict body (CoBasePredict).
#include "algorithms/regression/pls/CCoPLSPredict.h"

#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/AlgBase.h"
#include "algorithms/framework/CoBaseRun.h"
#include "algorithms/framework/IncludedData.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/PredictArrays.h"
#include "algorithms/framework/ResultRows.h"
#include "algorithms/framework/ResultUtilities.h"
#include "algorithms/regression/factor/Calibration.h"
#include "algorithms/regression/pls/PLSCALSET.h"
#include "algorithms/regression/pls/PLSModelSlots.h"
#include "core/DataBitmap.h"
#include "core/DataConversion.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Scaling.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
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
constexpr const char* kSrcResultDC = "CCoPLSPredict::GetResultMatrixDC";
constexpr const char* kSrcBadValue = "CCoPLSPredict GetResultMatrix";
constexpr const char* kSrcNoAdjustedX = "CCoPLS GetResultMatrix Pred";

// Slots of a model component (one per Y), as the PLS run writes them.
using enum plsmodel::Slot;

using algerr::DeclareText;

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

// What a result row reads: the predictor's adjustment and model, and for
// the per-Y rows the calibration of the Y and the factor of the
// contribution.
struct PerY {
  const PredictAdjustment* adjustment;
  ModelBase* model;
  Calibration* c;
  ULONG factor;
};

// The X residuals widened to all the model's columns (excluded columns 0).
Matrix* FullWidthResiduals(PerY& r) {
  Held<Matrix> residuals(r.c->GenTargetXResiduals());
  if (!residuals) return nullptr;
  Held<DataBitmap> columns(r.model ? GenBitmapFromExclusionMark(r.model->GetXExclusionMark()) : nullptr);
  return GenFullWidthMatrix(columns.get(), residuals.get(), 0.0f);
}

// The tables of PLSPredResult (shapes rows x columns: m prediction samples,
// p model variables, A model factors, k the Y's factor count).
constexpr ResultRow<PerY> kRows[] = {
    {plspredPerYErrorAnalysis, "8 x 1", [](PerY& r) { return r.c->GenPredictionErrorAnalysis(); }},
    {plspredPerYScores, "m x A", [](PerY& r) { return r.c->GenProjectedScores(); }},
    {plspredPerYOutlierDiagnostics, "m x 4", [](PerY& r) { return r.c->GenPredictionDiagnostics(); }},
    {plspredPerYOutlierDiagnosticCutoffs, "4 x 1", [](PerY& r) { return r.c->GenPredictionCutoffs(); }},
    {plspredPerYPredictedY, "m x 1", [](PerY& r) { return r.c->GenPredictedY(); }},
    {plspredPerYFit, "m x 5 (m x 3 without a reference)", [](PerY& r) { return r.c->GenPredictionTable(); }},
    {plspredPerYXResiduals, "m x p", [](PerY& r) { return r.c->GenTargetXResiduals(); }},
    {plspredPerYXReconstructed, "m x p", [](PerY& r) { return r.c->GenTargetXReconstructed(); }},
    {plspredAdjustedX, "m x all variables", [](PerY& r) { return r.adjustment->GenAdjustedX(kSrcNoAdjustedX); }},
    {plspredPerY_OSC_X, "m x p", [](PerY& r) { return r.c->GenTargetXTable(); }},
    {plspredPerY_ScoresContribution, "m x p", [](PerY& r) { return r.c->GenScoresContribution(r.factor, true); }},
    {plspredPerYXResidualsFullWidth, "m x all variables", FullWidthResiduals},
    {plspredPerY_ModelScoreStats, "k x 2", [](PerY& r) { return r.c->GenScoreStatistics(); }},
};

// IDPLSPredict's members: Initialize, Predict and GetResultMatrixDC with the
// arguments of IUPLSPredict.
constexpr DualMember<CCoPLSPredict> kDualMembers[] = {
    {DISPID_IDPLSPREDICT_INITIALIZE, "Initialize", "iiifiaa",
     [](CCoPLSPredict& self, DualArgs& a) {
       return self.Initialize(a.Long(0), a.Enum<VmADJUST>(1), a.Long(2), a.Float(3), a.Long(4), a.Array(5),
                              a.Array(6));
     }},
    {DISPID_IDPLSPREDICT_PREDICT, "Predict", "aiifaiiaa",
     [](CCoPLSPredict& self, DualArgs& a) {
       return self.Predict(a.Array(0), a.Long(1), a.Long(2), a.Float(3), a.Array(4), a.Long(5), a.Long(6), a.Array(7),
                           a.Array(8));
     }},
    {DISPID_IDPLSPREDICT_GETRESULTMATRIXDC, "GetResultMatrixDC", "iiiIIV",
     [](CCoPLSPredict& self, DualArgs& a) {
       return self.GetResultMatrixDC(a.Enum<PLSPredResult>(0), a.Long(1), a.Long(2), a.OutLong(3), a.OutLong(4),
                                     a.OutVariant(5));
     }},
};

}  // namespace

const boundary::AutomationEdge& CCoPLSPredict::Edge() {
  static const boundary::AutomationEdge edge(CLSID_CoPLSPredict, IID_IUPLSPredict);
  return edge;
}

std::span<const DualMember<CCoPLSPredict>> CCoPLSPredict::DualMembers() { return kDualMembers; }

CCoPLSPredict::CCoPLSPredict() = default;

CCoPLSPredict::~CCoPLSPredict() { Forget(); }

void CCoPLSPredict::Forget() {
  delete m_pCalSet;
  m_pCalSet = nullptr;
  m_bPredicted = false;
  m_adjustment.Reset();
}

ModelFBReg* CCoPLSPredict::GetFBRegModel() const {
  ModelBase* model = GetModel();
  if (model == nullptr || model->GetType() != TAGREF_TYPE_MODEL_FBREG) return nullptr;
  return static_cast<ModelFBReg*>(model);
}

// ---- Initialisation ---------------------------------------------------------------

bool CCoPLSPredict::Bind(LONG node, VmADJUST type, LONG windowSize, float svdTolerance, LONG repeats,
                         SAFEARRAY** xRepeats, SAFEARRAY** yRepeats) {
  if (!InitUsingDW(static_cast<EXTERN_DATA_WAREHOUSE_ID>(node), "PLS", TAGREF_TYPE_MODEL_FBREG)) return false;
  ModelFBReg* model = GetFBRegModel();
  if (model == nullptr || model->GetKind() != IDPLS) {
    err_Declare(kSrcInit, ERR_SEV_ERROR, ALGERR_WRONG_MODEL_KIND, 1, ERR_PARAM_STRING, "PLS");
    return false;
  }
  m_pCalSet = InitPredComputationalClass();
  if (m_pCalSet == nullptr) {
    algerr::DeclareUnlessPending(kSrcInit, ALGERR_STEP_FAILED, "InitPredComputationalClass");
    return false;
  }
  // The repeats are kept as given; the adjustment checks their values when
  // a prediction uses them.
  return m_adjustment.Set(kSrcInit, type, windowSize, svdTolerance, repeats, xRepeats, model->GetTotalXCount(),
                          yRepeats, model->GetNumYs());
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
  Held<Vector> yOffsets(VectorOfRecord(model->GetArray(ModelFBReg::kChildYOffset)));
  Held<Vector> yScales(VectorOfRecord(model->GetArray(ModelFBReg::kChildYFactor)));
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

    Held<Matrix> V(MatrixOfRecord(component->GetArray(kSlotV)));
    Held<Matrix> S(MatrixOfRecord(component->GetArray(kSlotS)));
    Held<Matrix> UY(MatrixOfRecord(component->GetArray(kSlotUY)));
    Held<Matrix> slot5(MatrixOfRecord(component->GetArray(kSlotResidualSS)));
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
      Held<Matrix> scores(MatrixOfRecord(component->GetArray(kSlotScores)));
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
  m_adjustment.ForgetAdjustedX();

  Held<Matrix> X(GenPdtXUnadjusted(subset));
  if (!X || !m_adjustment.AdjustForRegression(kSrcPredictDW, *this, X)) return false;

  Held<Vector> xOffset(VectorOfRecord(model->GetArray(ModelFBReg::kChildXOffset)));
  Held<Vector> xScale(VectorOfRecord(model->GetArray(ModelFBReg::kChildXFactor)));
  if (!xOffset || !xScale || !ApplyScalingVectors(X.get(), xOffset.get(), xScale.get())) {
    algerr::DeclareUnlessPending(kSrcPredictDW, ALGERR_STEP_FAILED, "ApplyScalingVectors");
    return false;
  }

  // The reference Y: the subset's Y block, column map(j) for model Y j.
  Held<Matrix> reference;
  Held<Vector> mapping;
  if (map != nullptr && *map != nullptr) {
    Held<Matrix> y(CoBaseRun::GenAlgRunY(subset));
    if (algerr::ErrorPending()) return false;
    if (y) {
      Held<Vector> m(static_cast<Vector*>(GenDatatypeFromSA(*map, vtVector, 0, 0)));
      if (algerr::ErrorPending()) return false;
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
      Held<Matrix> W(component ? MatrixOfRecord(component->GetArray(kSlotOSCWeights)) : nullptr);
      Held<Matrix> P(component ? MatrixOfRecord(component->GetArray(kSlotOSCLoadings)) : nullptr);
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

// ---- Results ----------------------------------------------------------------------

bool CCoPLSPredict::Table(LONG which, LONG y, LONG bestI, Held<Matrix>& table) {
  PerY context{&m_adjustment, GetModel(), nullptr, 0};
  // The adjusted X is not per Y: it ignores the index and BestI.
  if (which == plspredAdjustedX) return ReadResultRow(kRows, which, context, table, kSrcBadValue) && table;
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
  if (FindResultRow(kRows, which) == nullptr) {
    DeclareBadEnumValue(kSrcBadValue);
    return false;
  }
  const ULONG j = static_cast<ULONG>(y);
  context.c = m_pCalSet->GetChild(j);
  VM_ASSERT(context.c != nullptr);
  if (context.c == nullptr) return false;
  const ULONG noted = m_pCalSet->GetBestI(j);
  if (which == plspredPerY_ScoresContribution) {
    // The factor of the contribution: BestI, or the Y's count in force; the
    // count itself is left as it was.
    const LONG A = context.c->GetNumFactors();
    context.factor = bestI > 0 ? static_cast<ULONG>(bestI) : noted;
    if (context.factor == 0 || (A > 0 && context.factor > static_cast<ULONG>(A))) {
      err_Declare(kSrcResult, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "BestI", ERR_PARAM_INT, 1,
                  ERR_PARAM_INT, A);
      return false;
    }
    const bool read = ReadResultRow(kRows, which, context, table, kSrcBadValue);
    m_pCalSet->SetBestI(j, noted);
    return read;
  }
  if (bestI > 0) m_pCalSet->SetBestI(j, static_cast<ULONG>(bestI));
  return ReadResultRow(kRows, which, context, table, kSrcBadValue);
}

// ---- COM methods ------------------------------------------------------------------

HRESULT CCoPLSPredict::Initialize(LONG dwhModel, VmADJUST eCTtype, LONG WindowSize, float SVDtolerance, LONG NumRepeats,
                                  SAFEARRAY** Xrepeats, SAFEARRAY** Yrepeats) {
  return InitializeFrame(
      Edge(), kSrcInit,
      [&] { return Bind(dwhModel, eCTtype, WindowSize, SVDtolerance, NumRepeats, Xrepeats, Yrepeats); },
      [&] { Forget(); });
}

HRESULT CCoPLSPredict::EZInitialize(LONG dwhModel) {
  return InitializeFrame(
      Edge(), kSrcInit, [&] { return Bind(dwhModel, adjNONE, 0, 0.0f, 0, nullptr, nullptr); }, [&] { Forget(); });
}

HRESULT CCoPLSPredict::PredictDW(LONG dwhSubset, float PredProbability, SAFEARRAY** MapYrefToModel) {
  return algerr::GuardedCall(Edge(), kSrcPredictDW, [&] {
    return PredictUsingDW(static_cast<EXTERN_DATA_WAREHOUSE_ID>(dwhSubset), PredProbability, MapYrefToModel);
  });
}

HRESULT CCoPLSPredict::Predict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, float PredProbability, SAFEARRAY** Anchors,
                               LONG NumAnchorCols, LONG NumYrefCols, SAFEARRAY** Yref, SAFEARRAY** MapYrefToModel) {
  const PredictionArrays arrays{X, NumXCols, NumXRows, Anchors, NumAnchorCols, Yref, NumYrefCols};
  return PredictArraysFrame(Edge(), kSrcPredict, m_pCalSet, arrays, [&](EXTERN_DATA_WAREHOUSE_ID subset) {
    return PredictUsingDW(subset, PredProbability, MapYrefToModel);
  });
}

HRESULT CCoPLSPredict::EZPredict(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, float PredProbability) {
  const PredictionArrays arrays{X, NumXCols, NumXRows};
  return PredictArraysFrame(Edge(), kSrcEZPredict, m_pCalSet, arrays, [&](EXTERN_DATA_WAREHOUSE_ID subset) {
    return PredictUsingDW(subset, PredProbability, nullptr);
  });
}

HRESULT CCoPLSPredict::GetResultMatrix(PLSPredResult eWhich, LONG YIdx1offset, LONG BestI, LONG* NumCols, LONG* NumRows,
                                       SAFEARRAY** ppsaResult) {
  return ResultFrame(Edge(), kSrcResult, NumCols, NumRows, ppsaResult, m_bPredicted ? m_pCalSet : nullptr,
                     [&](Held<Matrix>& table) { return Table(eWhich, YIdx1offset, BestI, table); });
}

HRESULT CCoPLSPredict::GetResultMatrixDC(PLSPredResult eWhich, LONG YIdx1offset, LONG BestI, LONG* NumCols,
                                         LONG* NumRows, VARIANT* pvarResult) {
  return ResultMatrixDCFrame(Edge(), kSrcResultDC, pvarResult, static_cast<IUPLSPredict*>(this), eWhich, YIdx1offset,
                             BestI, NumCols, NumRows);
}
