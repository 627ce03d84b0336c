// CCoPLS: the PLS run object: builds one PLS calibration per Y from a
// warehouse subset or from arrays, writes the PLS model into the warehouse,
// hands out the result tables and rebuilds a run from stored arrays.
#include "algorithms/regression/pls/CCoPLS.h"

#include <cstdio>
#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/ModelHeaderInfo.h"
#include "algorithms/framework/ResultUtilities.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "algorithms/regression/pls/PLSCALSET.h"
#include "core/DataBitmap.h"
#include "core/DataConversion.h"
#include "core/Matrix.h"
#include "core/MatrixAlgebra.h"
#include "core/Vector.h"
#include "core/VmNames.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/NVector.h"
#include "foundation/TagRefTypes.h"
#include "models/AlgOptions.h"
#include "models/ModelFBReg.h"
#include "models/ModelHolder.h"

using numerics::Held;

namespace {

// The node flags of the nodes the array-based run adds.
constexpr LONG kRunNodeFlags = edwfTRANSIENT | edwfSTOP_NOTIFY;

// The largest selector of GetResultMatrix.
constexpr LONG kLastResult = plsPerY_ScoresContribution;

using algerr::DeclareMissing;
using algerr::DeclareText;

// Whether a selector is a per-Y table (all but the two X tables).
bool IsPerY(LONG which) { return which != plsAlgRunX && which != plsPreprocessedX; }

// The caller's array (null for a null pointer).
SAFEARRAY* ArrayOf(SAFEARRAY** sa) { return sa != nullptr ? *sa : nullptr; }

// The elements of a caller's one-dimensional array (0 for none).
ULONG ElementCount(SAFEARRAY** sa) {
  if (ArrayOf(sa) == nullptr) return 0;
  LONG lower = 0, upper = -1;
  if (FAILED(SafeArrayGetLBound(*sa, 1, &lower)) || FAILED(SafeArrayGetUBound(*sa, 1, &upper)) || upper < lower)
    return 0;
  return static_cast<ULONG>(upper - lower + 1);
}

// A new matrix (reference count 0) of cols x rows from a caller's array,
// or null with the reason declared: a missing array names `what` (20050);
// one that does not fit keeps the conversion's own error and names `what`.
Matrix* MatrixFromArray(SAFEARRAY** sa, LONG cols, LONG rows, const char* what, const char* source) {
  if (ArrayOf(sa) == nullptr) {
    DeclareMissing(source, what);
    return nullptr;
  }
  Matrix* m = nullptr;
  if (cols > 0 && rows > 0)
    m = static_cast<Matrix*>(GenDatatypeFromSA(*sa, vtMatrix, static_cast<ULONG>(cols), static_cast<ULONG>(rows)));
  if (m == nullptr) {
    char text[160];
    std::snprintf(text, sizeof text, "The %s array does not hold a %ld by %ld matrix.", what,
                  static_cast<long>(cols), static_cast<long>(rows));
    DeclareText(source, text);
  }
  return m;
}

// A new vector (reference count 0) from a caller's array, or null with the
// reason declared (20050 naming `what` for a missing or empty array).
Vector* VectorFromArray(SAFEARRAY** sa, const char* what, const char* source) {
  Vector* v = ArrayOf(sa) != nullptr ? static_cast<Vector*>(GenDatatypeFromSA(*sa, vtVector, 0, 0)) : nullptr;
  if (v != nullptr && v->Size() == 0) {
    v->Shake();
    v = nullptr;
  }
  if (v == nullptr) DeclareMissing(source, what);
  return v;
}

// A new tagged float array (untagged) of a matrix or vector; null when it
// cannot be made.
NVectorFloat* FloatsOf(DataType* data) {
  if (data == nullptr) return nullptr;
  TagRef* t = GenTagRefFromDatatype(data);
  if (t != nullptr && t->GetType() != TAGREF_TYPE_NVECTOR_FLOAT) {
    t->DeleteIfUntagged();
    return nullptr;
  }
  return static_cast<NVectorFloat*>(t);
}

// Stores `data` as component slot `slot` of the model's component; false
// when it cannot be converted or attached (nothing is left behind). A null
// `data` stores nothing and succeeds.
bool SetSlot(FBRegComponent* component, ULONG slot, DataType* data) {
  if (data == nullptr) return true;
  NVectorFloat* a = FloatsOf(data);
  if (a == nullptr) return false;
  if (component->SetArray(slot, a)) return true;
  a->DeleteIfUntagged();
  return false;
}

// A one-column matrix of a vector (reference count 0), or null.
Matrix* ColumnMatrix(Vector* v) {
  if (v == nullptr || v->Size() == 0) return nullptr;
  Matrix* m = new (std::nothrow) Matrix(1, v->Size());
  if (m != nullptr && !m->SetColumn(1, v)) {
    delete m;
    m = nullptr;
  }
  return m;
}

}  // namespace

// ---- Construction --------------------------------------------------------------------------

CCoPLS::CCoPLS() { InitStates(); }

CCoPLS::~CCoPLS() {
  WaitForRunEnd();
  DeleteCalibrationSet();
  DeleteAuthorities();
}

const boundary::AutomationEdge& CCoPLS::Edge() {
  static constexpr boundary::AutomationEdge edge{CLSID_CoPLS, IID_IDoPLS};
  return edge;
}

const boundary::AutomationEdge& CCoPLS::RestoreEdge() {
  static constexpr boundary::AutomationEdge edge{CLSID_CoPLS, IID_IDoPLSRestore};
  return edge;
}

void CCoPLS::DeleteCalibrationSet() {
  delete m_pCalSet;
  m_pCalSet = nullptr;
  m_restoredY.clear();
  m_restoredValidation.clear();
}

// ---- Preparation and run -------------------------------------------------------------------

bool CCoPLS::PrepareAlgRunCompClass(EXTERN_DATA_WAREHOUSE_ID subset) {
  static const char* const kSource = "CCoPLS::PrepareAlgRunCompClass";
  // Nothing of a former preparation is reused.
  DeleteCalibrationSet();
  Held<Matrix> y(GenAlgRunY(subset));
  AlgOptions* options = nullptr;
  // GenAlgRunX keeps its own copy as the alg-run X: the matrix handed to
  // the set below is the set's to scale in place.
  Held<Matrix> x(GenAlgRunX(subset, TAGREF_TYPE_PLS_OPTIONS, &options));
  if (!x || options == nullptr) return false;
  if (!y) {
    algerr::DeclareUnlessPending(kSource, ALGERR_NO_Y_DATA);
    return false;
  }
  VM_ASSERT(x.get() != GetAlgRunX());
  ROptPLSstruct record{};
  static_cast<PLSOptions*>(options)->GetRecord(&record);
  if (!IsProbabilityOK(record.fModelingProb, false)) return false;
  // A scaling choice outside the list would only fail later without a word.
  if (record.eScalingChoice < NOSCALE || record.eScalingChoice >= MAX_SCALING) {
    err_Declare(kSource, ERR_SEV_ERROR, ALGERR_INVALID_OPTION, 1, ERR_PARAM_STRING, "Scaling Method");
    return false;
  }

  PLSCALSET* set = new (std::nothrow) PLSCALSET();
  if (set == nullptr) {
    err_DeclareCode(kSource, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  // The set owns the engine authority from now on.
  set->SetStateAuthority(TakeEngineAuthority());
  m_pCalSet = set;
  set->SetX(x.get());
  set->SetY(y.get());
  set->SetOptions(record.eScalingChoice, record.lNumFactorsToExtract,
                  static_cast<ULONG>(record.eValidationChoice), record.lLeaveOutNum, record.fModelingProb);
  set->SetOSCOptions(record.lNumComponentsOSC, record.fOSCtolerance);
  return true;
}

bool CCoPLS::RunUsingDW(EXTERN_DATA_WAREHOUSE_ID subset) {
  if (!PrepareAlgRunCompClass(subset)) return false;
  if (m_pCalSet->GetValidationMethod() == CLASSVAR) {
    Held<Vector> classes(GenAlgRunValVec(subset, TAGREF_TYPE_PLS_OPTIONS));
    if (!classes) return false;
    Held<Matrix> column(ColumnMatrix(classes.get()));
    if (!column) {
      DeclareMissing("CCoPLS::RunUsingDW", "Leave Out vector");
      return false;
    }
    m_pCalSet->SetClassVector(column.get());
  }
  return m_pCalSet->RunAll();
}

// ---- Results writer ------------------------------------------------------------------------

bool CCoPLS::FillModel(ModelFBReg* model, const ROptPLSstruct& record, PLSOptions* options, const char* name) {
  static const char* const kSource = "CCoPLS::RunUsingDW";
  PLSCALSET* set = m_pCalSet;
  ULONG rows = 0, cols = 0;
  set->GetDimensions(rows, cols);

  ModelHeaderInfo info;
  if (!info.SetColumnBitmap(GetColumnBitmap()) || !info.SetTransformOptions(options->GetTransformOptions()))
    return false;
  info.SetCounts(record.eScalingChoice, record.eValidationChoice, record.lLeaveOutNum, record.lNumFactorsToExtract,
                 static_cast<LONG>(rows), static_cast<LONG>(cols));
  if (!InitModelHeader(model, &info, name)) return false;

  const LONG numY = set->GetNumY();
  const LONG osc = record.lNumComponentsOSC > 0 ? record.lNumComponentsOSC : 0;
  model->SetProbability(record.fModelingProb);
  model->SetOSC(static_cast<ULONG>(osc), record.fOSCtolerance);

  // Scaling vectors: each pair is attached together or not at all.
  NVectorFloat* xOffset = FloatsOf(set->GetXOffset());
  NVectorFloat* yOffsets = FloatsOf(set->GetYOffsets());
  NVectorFloat* xScale = FloatsOf(set->GetXScale());
  NVectorFloat* yScales = FloatsOf(set->GetYScales());
  const bool offsets = xOffset != nullptr && yOffsets != nullptr && model->SetOffsetVectors(xOffset, yOffsets);
  const bool scales = xScale != nullptr && yScales != nullptr && model->SetFactorVectors(xScale, yScales);
  for (NVectorFloat* a : {xOffset, yOffsets, xScale, yScales})
    if (a != nullptr) a->DeleteIfUntagged();
  if (!offsets || !scales) {
    algerr::DeclareUnlessPending(kSource, ALGERR_MISSING_OBJECT, "Scaling vectors");
    return false;
  }

  Held<VmNames> names(GenNumberedNames(static_cast<ULONG>(numY), "Yvar"));
  if (!names || !model->SetYNames(names->SharedData())) return false;

  if (!model->CreateComponents(static_cast<ULONG>(numY))) {
    err_DeclareCode(kSource, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  for (ULONG j = 1; j <= static_cast<ULONG>(numY); ++j) {
    Calibration* c = set->GetChild(j);
    FBRegComponent* component = model->GetComponent(j - 1);
    if (c == nullptr || component == nullptr) {
      DeclareMissing(kSource, "The calibration of a Y");
      return false;
    }
    component->SetBestFactorCount(c->GetBestFactors());
    component->SetYLimits(set->GetYMin() ? set->GetYMin()->Get(j) : 0.0f,
                          set->GetYMax() ? set->GetYMax()->Get(j) : 0.0f);
    Held<Matrix> scores(c->GenScoresTable());
    if (!scores) {
      algerr::DeclareUnlessPending(kSource, ALGERR_MISSING_OBJECT, "Scores");
      return false;
    }
    // Slot 5: the validated residual sums of squares (A by n), whose column
    // sums are the validated X residual sums of squares per factor; without
    // validation the calibration's X residual sum of squares per factor.
    Held<Matrix> residualSS(set->GetValidationMethod() != NOVAL ? nullptr : c->GenXResidualSS());
    Matrix* slot5 = set->GetValidationMethod() != NOVAL ? c->GetValidatedResidualSS() : residualSS.get();
    bool ok = SetSlot(component, kSlotV, c->GetV()) && SetSlot(component, kSlotS, c->GetS()) &&
              SetSlot(component, kSlotUY, c->GetUY()) && SetSlot(component, kSlotScores, scores.get()) &&
              SetSlot(component, kSlotStatistics, c->GetStatistics()) && SetSlot(component, kSlotResidualSS, slot5);
    if (ok && osc != 0)
      ok = SetSlot(component, kSlotOSCWeights, set->GetOSCWeights(j)) &&
           SetSlot(component, kSlotOSCLoadings, set->GetOSCLoadings(j));
    if (!ok) {
      algerr::DeclareUnlessPending(kSource, ERR_CODE_HEAP_ALLOCATION);
      return false;
    }
  }
  return true;
}

bool CCoPLS::WriteResults(EXTERN_DATA_WAREHOUSE_ID optionsNode) {
  static const char* const kSource = "CCoPLS::RunUsingDW";
  VM_ASSERT(m_pCalSet != nullptr);
  char name[96];
  if (!GenModelName("PLS %s", name, sizeof name)) return false;
  IShareData* dw = GetGDW();
  if (dw == nullptr) return false;
  TagRef* data = nullptr;
  dw->GetData(optionsNode, &data);
  if (data == nullptr || data->GetType() != TAGREF_TYPE_PLS_OPTIONS) {
    DeclareText(kSource, "Did not find the alg run options.");
    return false;
  }
  // The options stay on the node; a tag of our own keeps them while the
  // model is built.
  TagLock optionsLock(data);
  auto* options = static_cast<PLSOptions*>(data);
  ROptPLSstruct record{};
  options->GetRecord(&record);

  ModelFBReg* model = new ModelFBReg(name, IDPLS);
  ModelHolder* holder = model != nullptr ? new ModelHolder(TAGREF_TYPE_HOLDER_PLS) : nullptr;
  if (holder == nullptr) {
    if (model != nullptr) model->DeleteIfUntagged();
    err_DeclareCode(kSource, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  if (!FillModel(model, record, options, name) || !holder->SetModel(model)) {
    holder->DeleteIfUntagged();
    model->DeleteIfUntagged();
    algerr::DeclareUnlessPending(kSource, ALGERR_STEP_FAILED, "Model");
    return false;
  }
  holder->SetInterface(static_cast<IDoPLS*>(this));
  // Removes the MODEL child again and frees the holder (with its model and
  // its reference on this object) when the node cannot be made.
  return StoreResultsNode(optionsNode, holder, kSource);
}

// ---- Array-based run -----------------------------------------------------------------------

bool CCoPLS::RunFromArrays(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, SAFEARRAY** Y, LONG NumYs,
                           const ROptPLSstruct* record, SAFEARRAY** ColumnBitmap, SAFEARRAY** ClassVariable) {
  static const char* const kSource = "CCoPLS::Run";
  Held<Matrix> x(ArrayOf(X) != nullptr && NumXCols > 0 && NumXRows > 0
                     ? static_cast<Matrix*>(GenDatatypeFromSA(*X, vtMatrix, static_cast<ULONG>(NumXCols),
                                                              static_cast<ULONG>(NumXRows)))
                     : nullptr);
  if (!x) {
    DeclareText(kSource, "Bad X data!");
    return false;
  }
  // An empty or missing bitmap excludes nothing.
  const bool masked = ElementCount(ColumnBitmap) > 0;
  Held<DataBitmap> bitmap(masked ? static_cast<DataBitmap*>(GenDatatypeFromSA(*ColumnBitmap, vtBitMap, 0, 0))
                                 : nullptr);
  if (masked && !bitmap) {
    DeclareText(kSource, "Bad column bitmap!");
    return false;
  }
  Held<Matrix> y(ArrayOf(Y) != nullptr && NumYs > 0
                     ? static_cast<Matrix*>(
                           GenDatatypeFromSA(*Y, vtMatrix, static_cast<ULONG>(NumYs), static_cast<ULONG>(NumXRows)))
                     : nullptr);
  if (!y) {
    DeclareText(kSource, "Bad Y data!");
    return false;
  }
  // The class variable, when one is given, becomes the leave-out vector of
  // the options (a CLASSVAR validation reads it there).
  // An empty or missing array gives none.
  TagRef* classes =
      ElementCount(ClassVariable) > 0 ? GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, ClassVariable, 0, 0) : nullptr;
  if (ElementCount(ClassVariable) > 0 && classes == nullptr) {
    DeclareText(kSource, "Bad class variable data!");
    return false;
  }
  // Our tag keeps it (and frees it at the end unless the options hold it).
  TagLock classesLock;
  if (classes != nullptr && !classesLock.Lock(classes)) {
    classes->DeleteIfUntagged();
    err_DeclareCode(kSource, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }

  NVectorFloat* xData = FloatsOf(x.get());
  NVectorFloat* yData = FloatsOf(y.get());
  if (xData == nullptr || yData == nullptr) {
    for (NVectorFloat* a : {xData, yData})
      if (a != nullptr) a->DeleteIfUntagged();
    err_DeclareCode(kSource, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  // The data belong to the warehouse from here on (freed by it on failure).
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  if (!WarehouseData(&subset, xData, nullptr, yData, nullptr, bitmap.get())) return false;
  IShareData* dw = GetGDW();
  VM_ASSERT(dw != nullptr);
  EXTERN_DATA_WAREHOUSE_ID dataset = 0;
  dw->Parent(subset, &dataset);
  VM_ASSERT(dataset != 0);

  bool ok = false;
  PLSOptions* options = new PLSOptions(record);
  if (options == nullptr) {
    err_DeclareCode(kSource, ERR_CODE_HEAP_ALLOCATION);
  } else if ((GetTransformOptions() != nullptr && !options->SetTransformOptions(GetTransformOptions())) ||
             (classes != nullptr && !options->SetDataSlot1(classes))) {
    err_DeclareCode(kSource, ERR_CODE_HEAP_ALLOCATION);
    options->DeleteIfUntagged();
  } else {
    EXTERN_DATA_WAREHOUSE_ID node = 0;
    dw->AddChild(subset, kRunNodeFlags, &node);
    if (node == 0 || FAILED(dw->Label(node, edttALGRUN_OPTIONS)) || FAILED(dw->SetData(node, options))) {
      options->DeleteIfUntagged();
      algerr::DeclareUnlessPending(kSource, DWERR_OPERATION_FAILED);
    } else {
      ok = RunUsingDW(subset);
    }
  }
  // The temporary dataset goes in every case; its nodes take their data
  // with them.
  dw->Remove(dataset);
  return ok;
}

// ---- Result tables -------------------------------------------------------------------------

bool CCoPLS::ResultTable(LONG which, LONG child, LONG bestI, Matrix** owned, Matrix** borrowed) {
  static const char* const kSource = "CCoPLS::GetResultMatrix";
  *owned = nullptr;
  *borrowed = nullptr;
  PLSCALSET* set = m_pCalSet;
  if (which < 0 || which > kLastResult) {
    DeclareBadEnumValue("CCoPLS GetResultMatrix");
    return false;
  }
  if (!IsPerY(which)) {
    if (which == plsAlgRunX) {
      *borrowed = GetAlgRunX();
    } else {
      *owned = GenPreprocessedX(set->GetXOffset(), set->GetXScale());
    }
    return true;
  }

  if (child < 1) {
    err_Declare(kSource, ERR_SEV_ERROR, kErrMustExceed, 2, ERR_PARAM_STRING, "The ChildIdx1 parameter", ERR_PARAM_INT,
                0);
    return false;
  }
  const ULONG j = static_cast<ULONG>(child);
  PLS* c = set->GetPLS(j);
  if (c == nullptr || j > static_cast<ULONG>(set->GetNumY())) {
    algerr::DeclareUnlessPending(kSource, ALGERR_STEP_FAILED, "Get_Pls");
    return false;
  }

  if (which == plsPerY_ScoresContribution) {
    // Factor BestI, or the Y's own count; the count held is not changed.
    const ULONG held = c->GetFactorsHeld();
    const ULONG factor = bestI > 0 ? static_cast<ULONG>(bestI) : set->GetBestI(j);
    if (factor < 1 || factor > held) {
      err_Declare(kSource, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "BestI", ERR_PARAM_INT, 1,
                  ERR_PARAM_INT, static_cast<int>(held));
      return false;
    }
    *owned = c->GenScoresContribution(factor, false);
    return true;
  }
  // A positive BestI becomes the Y's count for this and later reads.
  if (bestI > 0) set->SetBestI(j, static_cast<ULONG>(bestI));

  switch (which) {
    case plsPerY_Eigenvalues: *owned = c->GenEigenvalueTable(); break;
    case plsPerY_ESSY: *borrowed = c->GetStatistics(); break;
    case plsPerY_ESSX: *owned = c->GenXResidualSS(); break;
    case plsPerY_FactorSelect: *owned = c->GetFactorSelect(); break;
    case plsPerY_YFit: *owned = c->GenYFitTable(); break;
    case plsPerY_Scores: *owned = c->GenScoresTable(); break;
    case plsPerY_Loadings: *borrowed = c->GetV(); break;
    case plsPerY_S: *borrowed = c->GetS(); break;
    case plsPerY_U: *borrowed = c->GetU(); break;
    case plsPerY_UY: *borrowed = c->GetUY(); break;
    case plsPerY_OutlierDiagnostics: *owned = c->GenOutlierDiagnostics(); break;
    case plsPerY_OutlierDiagnosticCutoffs: *owned = c->GenOutlierCutoffs(); break;
    case plsPerY_XResiduals: *owned = c->GenUnscaledXResiduals(); break;
    case plsPerY_XReconstructed: *owned = c->GenUnscaledXReconstructed(); break;
    case plsPerY_RegressionVector: *owned = c->GenRegressionVector(0); break;
    case plsPerY_CorrelationSpectrum: *owned = c->GenCorrelationSpectrum(); break;
    case plsPerY_ScoresNipals: *owned = c->GenScoresNipals(); break;
    case plsPerY_LoadingsNipals: *owned = c->GenLoadingsNipals(); break;
    case plsPerY_ValidatedPredictedY: *borrowed = c->GetValidatedPredictedY(); break;
    case plsPerY_ValidatedESS: *borrowed = c->GetValidatedResidualSS(); break;
    case plsPerY_ValidatedMDist: *borrowed = c->GetValidatedDistances(); break;
    case plsPerY_OSC_Weights: *borrowed = set->UsesOSC() ? set->GetOSCWeights(j) : nullptr; break;
    case plsPerY_OSC_Loadings: *borrowed = set->UsesOSC() ? set->GetOSCLoadings(j) : nullptr; break;
    case plsPerY_OSC_Scores: *borrowed = set->UsesOSC() ? set->GetOSCScores(j) : nullptr; break;
    case plsPerY_OSC_X: *borrowed = set->UsesOSC() ? set->GetCorrectedX(j) : nullptr; break;
    default:
      DeclareBadEnumValue("CCoPLS GetResultMatrix");
      return false;
  }
  return true;
}

// ---- IDoPLS --------------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CCoPLS::Initialize(SAFEARRAY** MethodList, TransformOpts* Options) {
  return InitializeFrame(Edge(), ArrayOf(MethodList), Options);
}

HRESULT STDMETHODCALLTYPE CCoPLS::SetTransformHelper(TransformHelperItem eItem, SAFEARRAY** Helper, LONG NumCols,
                                                     LONG NumRows) {
  return SetTransformHelperFrame(Edge(), eItem, Helper, NumCols, NumRows);
}

HRESULT STDMETHODCALLTYPE CCoPLS::GetAlignToAnchors(SAFEARRAY** ppsaResult) {
  if (ppsaResult != nullptr) *ppsaResult = nullptr;
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CCoPLS::Run(SAFEARRAY** X, LONG NumXCols, LONG NumXRows, SAFEARRAY** Y, LONG NumYs,
                                      ROptPLSstruct* Options, SAFEARRAY** ColumnBitmap,
                                      SAFEARRAY** ClassVariable) {
  return RunFrame(Edge(), "CCoPLS::Run", "PLS", [&] {
    return RunFromArrays(X, NumXCols, NumXRows, Y, NumYs, Options, ColumnBitmap, ClassVariable);
  });
}

HRESULT STDMETHODCALLTYPE CCoPLS::GetBestIForAllY(SAFEARRAY** ppsaResult) {
  if (ppsaResult != nullptr) *ppsaResult = nullptr;
  return GetterFrame(Edge(), "CCoPLS::GetBestIForAllY", m_pCalSet, [&]() -> HRESULT {
    Held<Vector> best(m_pCalSet->GenBestIForAllY());
    return GenSAFromResultVector(best.get(), ppsaResult);
  });
}

HRESULT STDMETHODCALLTYPE CCoPLS::GetTotalVar(float* TotalVar) {
  (void)TotalVar;
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CCoPLS::GetScalingVector(ScalingVector eWhich, BOOL bForYs, SAFEARRAY** ppsaResult) {
  if (ppsaResult != nullptr) *ppsaResult = nullptr;
  return GetterFrame(Edge(), "CCoPLS::GetScalingVector", m_pCalSet, [&]() -> HRESULT {
    // Only the COM true value (-1 in the low 16 bits) selects the Ys.
    const bool forYs = (static_cast<ULONG>(bForYs) & 0xFFFFu) == 0xFFFFu;
    Vector* v = nullptr;
    switch (eWhich) {
      case svOffset: v = forYs ? m_pCalSet->GetYOffsets() : m_pCalSet->GetXOffset(); break;
      case svFactor: v = forYs ? m_pCalSet->GetYScales() : m_pCalSet->GetXScale(); break;
      default:
        DeclareBadEnumValue("CCoPLS GetScalingVector");
        return E_FAIL;
    }
    return GenSAFromResultVector(v, ppsaResult);
  });
}

HRESULT STDMETHODCALLTYPE CCoPLS::GetResultMatrix(PLSResult eWhich, LONG ChildIdx1, LONG BestI, LONG* NumCols,
                                                  LONG* NumRows, SAFEARRAY** ppsaResult) {
  if (NumCols != nullptr) *NumCols = 0;
  if (NumRows != nullptr) *NumRows = 0;
  if (ppsaResult != nullptr) *ppsaResult = nullptr;
  return GetterFrame(Edge(), "CCoPLS::GetResultMatrix", m_pCalSet, [&]() -> HRESULT {
    Matrix* owned = nullptr;
    Matrix* borrowed = nullptr;
    const bool ok = ResultTable(eWhich, ChildIdx1, BestI, &owned, &borrowed);
    Held<Matrix> table(owned);
    if (!ok) return E_FAIL;
    return GenSAFromResultMatrix(owned != nullptr ? owned : borrowed, NumCols, NumRows, ppsaResult);
  });
}

HRESULT STDMETHODCALLTYPE CCoPLS::RunDW(LONG dwhOptions, ROptPLSstruct* Options) {
  return RunDWFrame<PLSOptions>(
      Edge(), "CCoPLS::RunDW", "PLS", static_cast<EXTERN_DATA_WAREHOUSE_ID>(dwhOptions), Options,
      [&](EXTERN_DATA_WAREHOUSE_ID subset) { return RunUsingDW(subset); },
      [&](EXTERN_DATA_WAREHOUSE_ID node) { return WriteResults(node); });
}

HRESULT STDMETHODCALLTYPE CCoPLS::CancelRun() { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CCoPLS::GetProgress(float* Progress) {
  (void)Progress;
  return E_NOTIMPL;
}

// ---- IDoPLSRestore -------------------------------------------------------------------------

bool CCoPLS::IsYIndexOK(LONG child, const char* source) const {
  const LONG numY = m_pCalSet != nullptr ? m_pCalSet->GetNumY() : 0;
  if (child >= 1 && child <= numY && static_cast<size_t>(numY) == m_restoredY.size()) return true;
  err_Declare(source, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "ChildIndex", ERR_PARAM_INT, 1,
              ERR_PARAM_INT, static_cast<int>(numY));
  return false;
}

PLSCALSET* CCoPLS::PerYRestoreSet(LONG child, const char* source) const {
  if (m_pCalSet == nullptr) {
    DeclareMissing(source, "The computational class pointer");
    return nullptr;
  }
  return IsYIndexOK(child, source) ? m_pCalSet : nullptr;
}

RestoreOutcome CCoPLS::PerYOutcome() const {
  const bool validated = m_pCalSet->GetValidationMethod() != NOVAL;
  for (size_t j = 0; j < m_restoredY.size(); ++j)
    if (!m_restoredY[j] || (validated && !m_restoredValidation[j])) return RestoreOutcome::kPartial;
  return RestoreOutcome::kComplete;
}

HRESULT STDMETHODCALLTYPE CCoPLS::RestoreAlg(LONG dwhOptions, SAFEARRAY** XOffset, SAFEARRAY** XFactor,
                                             SAFEARRAY** YOffsets, SAFEARRAY** YFactors) {
  static const char* const kSource = "CCoPLS::RestoreAlg";
  return RestoreFrame(RestoreEdge(), kSource, [&]() -> RestoreOutcome {
    IShareData* dw = GetGDW();
    if (dw == nullptr) return RestoreOutcome::kFailed;
    EXTERN_DATA_WAREHOUSE_ID subset = 0;
    dw->Parent(static_cast<EXTERN_DATA_WAREHOUSE_ID>(dwhOptions), &subset);
    if (subset == 0) {
      err_DeclareCode(kSource, ALGERR_SUBSET_NOT_FOUND);
      return RestoreOutcome::kFailed;
    }
    if (!PrepareAlgRunCompClass(subset)) return RestoreOutcome::kFailed;
    PLSCALSET* set = m_pCalSet;
    Held<Vector> xOffset(VectorFromArray(XOffset, "X offset", kSource));
    Held<Vector> xFactor(xOffset ? VectorFromArray(XFactor, "X factor", kSource) : nullptr);
    Held<Vector> yOffsets(xFactor ? VectorFromArray(YOffsets, "Y offsets", kSource) : nullptr);
    Held<Vector> yFactors(yOffsets ? VectorFromArray(YFactors, "Y factors", kSource) : nullptr);
    if (!yFactors) return RestoreOutcome::kFailed;
    ULONG rows = 0, cols = 0;
    set->GetDimensions(rows, cols);
    const ULONG numY = static_cast<ULONG>(set->GetNumY());
    if (xOffset->Size() != cols || xFactor->Size() != cols || yOffsets->Size() != numY ||
        yFactors->Size() != numY) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "The scaling vectors (%lu, %lu, %lu and %lu entries) do not fit %lu X variables and %lu Ys.",
                    static_cast<unsigned long>(xOffset->Size()), static_cast<unsigned long>(xFactor->Size()),
                    static_cast<unsigned long>(yOffsets->Size()), static_cast<unsigned long>(yFactors->Size()),
                    static_cast<unsigned long>(cols), static_cast<unsigned long>(numY));
      DeclareText(kSource, text);
      return RestoreOutcome::kFailed;
    }
    set->SetXScaling(xOffset.get(), xFactor.get());
    set->SetYScaling(yOffsets.get(), yFactors.get());
    if (!set->CreateChildren() || !set->PrepareRun()) {
      algerr::DeclareUnlessPending(kSource, ALGERR_STEP_FAILED, "CALSET::PrepareRun");
      return RestoreOutcome::kFailed;
    }
    m_restoredY.assign(numY, false);
    m_restoredValidation.assign(numY, false);
    return RestoreOutcome::kPartial;
  });
}

HRESULT STDMETHODCALLTYPE CCoPLS::RestoreAlgPerY(LONG ChildIndex, SAFEARRAY** U, SAFEARRAY** S, SAFEARRAY** V,
                                                 SAFEARRAY** UY, SAFEARRAY** Error, SAFEARRAY** Eigenvalues,
                                                 SAFEARRAY** DOSCWeights, SAFEARRAY** DOSCLoadings, LONG BestI) {
  static const char* const kSource = "CCoPLS::RestoreAlgPerY";
  return RestoreFrame(RestoreEdge(), kSource, [&]() -> RestoreOutcome {
    PLSCALSET* set = PerYRestoreSet(ChildIndex, kSource);
    if (set == nullptr) return RestoreOutcome::kFailed;
    if (BestI < 1) {
      err_Declare(kSource, ERR_SEV_ERROR, kErrMustExceed, 2, ERR_PARAM_STRING, "BestI", ERR_PARAM_INT, 0);
      return RestoreOutcome::kFailed;
    }
    const ULONG j = static_cast<ULONG>(ChildIndex);
    ULONG n = 0, p = 0;
    set->GetDimensions(n, p);
    const LONG rows = static_cast<LONG>(n), cols = static_cast<LONG>(p);

    const LONG c = set->GetNumOSCComponents();
    if (c > 0) {
      Held<Matrix> W(MatrixFromArray(DOSCWeights, c, cols, "DOSC weights", kSource));
      Held<Matrix> P(W ? MatrixFromArray(DOSCLoadings, c, cols, "DOSC loadings", kSource) : nullptr);
      if (!P) return RestoreOutcome::kFailed;
      if (!set->ApplyOSC(j, W.get(), P.get())) {
        algerr::DeclareUnlessPending(kSource, ALGERR_STEP_FAILED, "CALSET::ApplyOSC");
        return RestoreOutcome::kFailed;
      }
    }
    if (!set->InitChild(j)) {
      algerr::DeclareUnlessPending(kSource, ALGERR_STEP_FAILED, "PLSCALSET::InitChild");
      return RestoreOutcome::kFailed;
    }
    PLS* child = set->GetPLS(j);
    VM_ASSERT(child != nullptr);

    Held<Vector> eig(VectorFromArray(Eigenvalues, "Eigenvalues", kSource));
    if (!eig) return RestoreOutcome::kFailed;
    const LONG A = static_cast<LONG>(eig->Size());
    const LONG statisticsCols = child->GetValidationMethod() != NOVAL ? 6 : 3;
    Held<Matrix> eigM(ColumnMatrix(eig.get()));
    Held<Matrix> mU(MatrixFromArray(U, A, rows, "U", kSource));
    Held<Matrix> mS(mU ? MatrixFromArray(S, A, A, "S", kSource) : nullptr);
    Held<Matrix> mV(mS ? MatrixFromArray(V, A, cols, "V", kSource) : nullptr);
    Held<Matrix> mUY(mV ? MatrixFromArray(UY, 1, A, "UY", kSource) : nullptr);
    Held<Matrix> mError(mUY ? MatrixFromArray(Error, statisticsCols, A, "Error", kSource) : nullptr);
    if (!eigM || !mError) {
      algerr::DeclareUnlessPending(kSource, ERR_CODE_HEAP_ALLOCATION);
      return RestoreOutcome::kFailed;
    }
    child->SetU(mU.get());
    child->SetS(mS.get());
    child->SetV(mV.get());
    child->SetUY(mUY.get());
    child->SetStatistics(mError.get());
    child->SetEigenvalues(eigM.get());
    // A cached X residual table of an earlier restore of this Y is stale.
    child->SetResidualSS(nullptr);
    set->SetBestI(j, static_cast<ULONG>(BestI) > static_cast<ULONG>(A) ? static_cast<ULONG>(A)
                                                                         : static_cast<ULONG>(BestI));
    if (!child->SetAlgBaseSlots(1)) {
      algerr::DeclareUnlessPending(kSource, ALGERR_STEP_FAILED, "Calibration::SetAlgBaseSlots");
      return RestoreOutcome::kFailed;
    }
    m_restoredY[j - 1] = true;
    return PerYOutcome();
  });
}

HRESULT STDMETHODCALLTYPE CCoPLS::RestorePerYValidation(LONG ChildIndex, LONG MaxFactorsExtracted, LONG NumSmps,
                                                        SAFEARRAY** ValidatedPredictedY, SAFEARRAY** ValidatedESS,
                                                        SAFEARRAY** ValidatedDistances) {
  static const char* const kSource = "CCoPLS::RestorePerYValidation";
  return RestoreFrame(RestoreEdge(), kSource, [&]() -> RestoreOutcome {
    PLSCALSET* set = PerYRestoreSet(ChildIndex, kSource);
    if (set == nullptr) return RestoreOutcome::kFailed;
    const ULONG j = static_cast<ULONG>(ChildIndex);
    PLS* child = set->GetPLS(j);
    VM_ASSERT(child != nullptr);
    // The set's method: the Y's calibration takes it over when its factors
    // are restored, which may come before or after this call.
    if (set->GetValidationMethod() == NOVAL) {
      DeclareText(kSource, "Validation was not performed; nothing to restore.");
      return RestoreOutcome::kFailed;
    }
    ULONG n = 0, p = 0;
    set->GetDimensions(n, p);
    if (NumSmps != static_cast<LONG>(n)) {
      err_Declare(kSource, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "NumSmps", ERR_PARAM_INT,
                  static_cast<int>(n), ERR_PARAM_INT, static_cast<int>(n));
      return RestoreOutcome::kFailed;
    }
    Held<Matrix> predicted(
        MatrixFromArray(ValidatedPredictedY, MaxFactorsExtracted, NumSmps, "validated predicted Y", kSource));
    if (!predicted) return RestoreOutcome::kFailed;
    // A null ESS or distance array keeps what the Y holds for that table.
    Held<Matrix> ess(ArrayOf(ValidatedESS) != nullptr
                         ? MatrixFromArray(ValidatedESS, MaxFactorsExtracted, NumSmps, "validated ESS", kSource)
                         : nullptr);
    if (ArrayOf(ValidatedESS) != nullptr && !ess) return RestoreOutcome::kFailed;
    Held<Matrix> distances(ArrayOf(ValidatedDistances) != nullptr
                               ? MatrixFromArray(ValidatedDistances, MaxFactorsExtracted, NumSmps,
                                                 "validated distances", kSource)
                               : nullptr);
    if (ArrayOf(ValidatedDistances) != nullptr && !distances) return RestoreOutcome::kFailed;
    child->SetValidatedResults(predicted.get(), ess ? ess.get() : child->GetValidatedResidualSS(),
                               distances ? distances.get() : child->GetValidatedDistances());
    m_restoredValidation[j - 1] = true;
    return PerYOutcome();
  });
}
