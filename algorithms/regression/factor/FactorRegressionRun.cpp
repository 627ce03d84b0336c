// FactorRegressionRun: the run body of the factor regressions: prepares and
// runs a calibration set from a warehouse subset or from arrays, writes the
// model of the run into the warehouse, hands out the set's tables through
// the class's result rows and rebuilds a run from stored arrays.
#include "algorithms/regression/factor/FactorRegressionRun.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/ModelHeaderInfo.h"
#include "algorithms/framework/ResultUtilities.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "algorithms/regression/factor/CALSET.h"
#include "algorithms/regression/factor/Calibration.h"
#include "core/DataBitmap.h"
#include "core/DataConversion.h"
#include "core/Matrix.h"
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

using algerr::DeclareMissing;
using algerr::DeclareText;

// An options object that the array run owns until the warehouse takes it.
struct OwnedOptions {
  // RunFromArrays works on this pointer by reference. It sets it to null once a warehouse node
  // holds the options or once it has freed them itself, so the destructor acts only after the
  // returns that come earlier.
  AlgOptions* p;
  ~OwnedOptions() {
    if (p != nullptr) p->DeleteIfUntagged();
  }
};

}  // namespace

// ---- Result sources ------------------------------------------------------------------------

namespace factorresult {

// These readers take the calibration of one Y from the context. ResultTable sets that pointer only
// after a valid Y index, so rows that use it belong in the per-Y table and not among the whole-run
// rows.
Matrix* Eigenvalues(FactorResultContext& r) { return r.calibration->GenEigenvalueTable(); }
Matrix* Statistics(FactorResultContext& r) { return r.calibration->GetStatistics(); }
Matrix* XResidualSS(FactorResultContext& r) { return r.calibration->GenXResidualSS(); }
Matrix* FactorSelect(FactorResultContext& r) { return r.calibration->GetFactorSelect(); }
Matrix* YFit(FactorResultContext& r) { return r.calibration->GenYFitTable(); }
Matrix* Scores(FactorResultContext& r) { return r.calibration->GenScoresTable(); }
Matrix* Loadings(FactorResultContext& r) { return r.calibration->GetV(); }
Matrix* S(FactorResultContext& r) { return r.calibration->GetS(); }
Matrix* U(FactorResultContext& r) { return r.calibration->GetU(); }
Matrix* UY(FactorResultContext& r) { return r.calibration->GetUY(); }
Matrix* OutlierDiagnostics(FactorResultContext& r) { return r.calibration->GenOutlierDiagnostics(); }
Matrix* OutlierCutoffs(FactorResultContext& r) { return r.calibration->GenOutlierCutoffs(); }
Matrix* XResiduals(FactorResultContext& r) { return r.calibration->GenUnscaledXResiduals(); }
Matrix* XReconstructed(FactorResultContext& r) { return r.calibration->GenUnscaledXReconstructed(); }
Matrix* RegressionVector(FactorResultContext& r) { return r.calibration->GenRegressionVector(0); }
Matrix* CorrelationSpectrum(FactorResultContext& r) { return r.calibration->GenCorrelationSpectrum(); }
Matrix* ScoresNipals(FactorResultContext& r) { return r.calibration->GenScoresNipals(); }
Matrix* LoadingsNipals(FactorResultContext& r) { return r.calibration->GenLoadingsNipals(); }
Matrix* ValidatedPredictedY(FactorResultContext& r) { return r.calibration->GetValidatedPredictedY(); }
Matrix* ValidatedESS(FactorResultContext& r) { return r.calibration->GetValidatedResidualSS(); }
Matrix* ValidatedDistances(FactorResultContext& r) { return r.calibration->GetValidatedDistances(); }
// The OSC tables come from the set and not from the calibration. They are indexed by the Y number
// j, which counts from 1. Without OSC the source returns null before it asks the set.
Matrix* OSCWeights(FactorResultContext& r) { return r.set->UsesOSC() ? r.set->GetOSCWeights(r.j) : nullptr; }
Matrix* OSCLoadings(FactorResultContext& r) { return r.set->UsesOSC() ? r.set->GetOSCLoadings(r.j) : nullptr; }
Matrix* OSCScores(FactorResultContext& r) { return r.set->UsesOSC() ? r.set->GetOSCScores(r.j) : nullptr; }
Matrix* OSCCorrectedX(FactorResultContext& r) { return r.set->UsesOSC() ? r.set->GetCorrectedX(r.j) : nullptr; }
// The factor in the context is filled only for the selector named by scoresContribution in the
// kind. For other selectors it stays 0, so this source must stay tied to that one row.
Matrix* ScoresContribution(FactorResultContext& r) { return r.calibration->GenScoresContribution(r.factor, false); }
// Needs only the run, so it also works in a context whose calibration is still null.
Matrix* AlgRunX(FactorResultContext& r) { return r.run->GetAlgRunX(); }
// Uses the X offset and scale the set holds at the time of the call. After a restore these are the
// vectors handed to SetXScaling.
Matrix* PreprocessedX(FactorResultContext& r) {
  return r.run->GenPreprocessedX(r.set->GetXOffset(), r.set->GetXScale());
}

}  // namespace factorresult

// ---- Construction --------------------------------------------------------------------------

FactorRegressionRun::FactorRegressionRun(const FactorRunKind& kind) : m_kind(kind) {
  // The order must match the Method enumeration, because Source(method) has to find the name at
  // the same index. A new method needs an entry here as well: a missing one leaves a null pointer,
  // and appending that to a std::string below is undefined. The two per-Y restore names differ
  // between the kinds and come from there.
  const char* const names[kMethodCount] = {
      "PrepareAlgRunCompClass", "RunUsingDW",      "Run",
      "RunDW",                  "GetBestIForAllY", "GetScalingVector",
      "GetResultMatrix",        "RestoreAlg",      kind.perYRestoreMethod,
      kind.perYValidationMethod, "GetAlignToAnchors", "GetTotalVar",
      "CancelRun",              "GetProgress",
  };
  for (int m = 0; m < kMethodCount; ++m) {
    // Two spellings are kept per method: for a class name C, "C::Run" goes with declared errors
    // and "C Run" with the messages about bad enumeration values.
    m_sources[m] = std::string(kind.className) + "::" + names[m];
    m_badValueSources[m] = std::string(kind.className) + " " + names[m];
  }
  InitStates();
}

// The wait has to come first, because a run works on the very set that is deleted next.
FactorRegressionRun::~FactorRegressionRun() {
  WaitForRunEnd();
  DeleteCalibrationSet();
  DeleteAuthorities();
}

// Can be called repeatedly, since deleting null does nothing. The restore flags go with the set
// because they are sized by its Ys. With empty flags IsYIndexOK refuses per-Y restores until
// DoRestoreAlg has sized them again.
void FactorRegressionRun::DeleteCalibrationSet() {
  delete m_pCalSet;
  m_pCalSet = nullptr;
  m_restoredY.clear();
  m_restoredValidation.clear();
}

// ---- Hooks with a default ------------------------------------------------------------------

Matrix* FactorRegressionRun::GenRunY(EXTERN_DATA_WAREHOUSE_ID subset) { return GenAlgRunY(subset); }

// An override that returns false stops the preparation before a set is created. The caller
// declares nothing of its own in that case, so the override has to declare the error.
bool FactorRegressionRun::CheckRecord(const FactorRunRecord&) { return true; }

// Called as the last step of FillModel, when the header, the scaling vectors and the components
// are in place. Returning false makes WriteResults drop the whole model.
bool FactorRegressionRun::FillModelExtras(ModelFBReg*) { return true; }

// ---- Preparation and run -------------------------------------------------------------------

bool FactorRegressionRun::PrepareAlgRunCompClass(EXTERN_DATA_WAREHOUSE_ID subset) {
  const char* source = Source(kPrepareAlgRunCompClass);
  // Nothing of a former preparation is reused.
  DeleteCalibrationSet();
  // Y is generated before X but tested after it, so when both fail the caller leaves on the X
  // failure. The "no Y data" code is declared only if GenRunY left no error pending.
  Held<Matrix> y(GenRunY(subset));
  AlgOptions* options = nullptr;
  // The set only reads the X it is given (it scales it into a block of its
  // own), so the alg-run X itself is handed to it: no copy is made.
  Held<Matrix> x(GenAlgRunX(subset, Algorithm().optionsType, &options, true));
  if (!x || options == nullptr) return false;
  if (!y) {
    algerr::DeclareUnlessPending(source, ALGERR_NO_Y_DATA);
    return false;
  }
  // The set and the AlgRunX result source must look at the same block. A GenAlgRunX that returned
  // another matrix would break the handover without a copy.
  VM_ASSERT(x.get() == GetAlgRunX());
  const FactorRunRecord record = ReadRecord(options);
  // The checks of the options stand before the set is created, so a refusal leaves m_pCalSet null
  // and no half-configured set behind.
  if (!IsProbabilityOK(record.fModelingProb, false)) return false;
  // A scaling choice outside the list would only fail later without a word.
  if (record.eScalingChoice < NOSCALE || record.eScalingChoice >= MAX_SCALING) {
    err_Declare(source, ERR_SEV_ERROR, ALGERR_INVALID_OPTION, 1, ERR_PARAM_STRING, "Scaling Method");
    return false;
  }
  if (!CheckRecord(record)) return false;

  CALSET* set = NewCalibrationSet();
  if (set == nullptr) {
    err_DeclareCode(source, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  // The set owns the engine authority from now on.
  set->SetStateAuthority(TakeEngineAuthority());
  // Stored before the setters are called, so from here on the destructor or the next preparation
  // frees the set.
  m_pCalSet = set;
  set->SetX(x.get());
  set->SetY(y.get());
  set->SetOptions(record.eScalingChoice, record.lNumFactorsToExtract,
                  static_cast<ULONG>(record.eValidationChoice), record.lLeaveOutNum, record.fModelingProb);
  set->SetOSCOptions(record.lNumComponentsOSC, record.fOSCtolerance);
  return true;
}

// The set stays in m_pCalSet when a step after the preparation fails. The next preparation or the
// destructor removes it.
bool FactorRegressionRun::RunUsingDW(EXTERN_DATA_WAREHOUSE_ID subset) {
  if (!PrepareAlgRunCompClass(subset)) return false;
  // The validation method is asked of the set, so this can only follow the preparation. Other
  // methods never read the class vector, and its absence is no error for them.
  if (m_pCalSet->GetValidationMethod() == CLASSVAR) {
    Held<Vector> classes(GenAlgRunValVec(subset, Algorithm().optionsType));
    if (!classes) return false;
    // The set takes its class vector as a matrix, so the vector is turned into a single column
    // first.
    Held<Matrix> column(ColumnMatrix(classes.get()));
    if (!column) {
      DeclareMissing(Source(kRunUsingDW), "Leave Out vector");
      return false;
    }
    m_pCalSet->SetClassVector(column.get());
  }
  return RunCalibrationSet(m_pCalSet);
}

// ---- Results writer ------------------------------------------------------------------------

bool FactorRegressionRun::FillModel(ModelFBReg* model, const FactorRunRecord& record, AlgOptions* options,
                                    const char* name) {
  // The results writer has no entry of its own in the method table, so its errors are reported
  // under RunUsingDW.
  const char* source = Source(kRunUsingDW);
  CALSET* set = m_pCalSet;
  ULONG rows = 0, cols = 0;
  set->GetDimensions(rows, cols);

  ModelHeaderInfo info;
  if (!info.SetColumnBitmap(GetColumnBitmap()) || !info.SetTransformOptions(options->GetTransformOptions()))
    return false;
  info.SetCounts(record.eScalingChoice, record.eValidationChoice, record.lLeaveOutNum, record.lNumFactorsToExtract,
                 static_cast<LONG>(rows), static_cast<LONG>(cols));
  if (!InitModelHeader(model, &info, name)) return false;

  const LONG numY = set->GetNumY();
  // A negative count means no OSC here. Without this step -1 would become 4294967295 in the cast
  // to ULONG below. The same value decides later whether the OSC slots of the components are
  // filled.
  const LONG osc = record.lNumComponentsOSC > 0 ? record.lNumComponentsOSC : 0;
  model->SetProbability(record.fModelingProb);
  model->SetOSC(static_cast<ULONG>(osc), record.fOSCtolerance);

  // Scaling vectors: each pair is attached together or not at all.
  NVectorFloat* xOffset = FloatsOf(set->GetXOffset());
  NVectorFloat* yOffsets = FloatsOf(set->GetYOffsets());
  NVectorFloat* xScale = FloatsOf(set->GetXScale());
  NVectorFloat* yScales = FloatsOf(set->GetYScales());
  // The null tests come first in each chain, so the model is not touched when one half of a pair
  // is missing. With an X offset but no Y offsets, for example, SetOffsetVectors is not called at
  // all.
  const bool offsets = xOffset != nullptr && yOffsets != nullptr && model->SetOffsetVectors(xOffset, yOffsets);
  const bool scales = xScale != nullptr && yScales != nullptr && model->SetFactorVectors(xScale, yScales);
  // Runs on success and on failure alike. Vectors the model has taken carry its tag and survive,
  // while those it did not take are freed here.
  for (NVectorFloat* a : {xOffset, yOffsets, xScale, yScales})
    if (a != nullptr) a->DeleteIfUntagged();
  if (!offsets || !scales) {
    algerr::DeclareUnlessPending(source, ALGERR_MISSING_OBJECT, "Scaling vectors");
    return false;
  }

  // The model takes the shared data of the names object, and the local holder then lets go of the
  // object itself.
  Held<VmNames> names(GenNumberedNames(static_cast<ULONG>(numY), m_kind.yNamePrefix));
  if (!names || !model->SetYNames(names->SharedData())) return false;

  if (!model->CreateComponents(static_cast<ULONG>(numY))) {
    err_DeclareCode(source, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  const FactorModelSlots& slot = m_kind.slots;
  // The set counts its Ys from 1 and the model its components from 0, so j = 1 fills component 0
  // and j = numY fills component numY - 1.
  for (ULONG j = 1; j <= static_cast<ULONG>(numY); ++j) {
    Calibration* c = set->GetChild(j);
    FBRegComponent* component = model->GetComponent(j - 1);
    if (c == nullptr || component == nullptr) {
      DeclareMissing(source, "The calibration of a Y");
      return false;
    }
    component->SetBestFactorCount(c->GetBestFactors());
    // A set without a minimum or maximum vector gives the limit 0. The vectors are read with the Y
    // number itself, counting from 1.
    component->SetYLimits(set->GetYMin() ? set->GetYMin()->Get(j) : 0.0f,
                          set->GetYMax() ? set->GetYMax()->Get(j) : 0.0f);
    Held<Matrix> scores(c->GenScoresTable());
    if (!scores) {
      algerr::DeclareUnlessPending(source, ALGERR_MISSING_OBJECT, "Scores");
      return false;
    }
    // The residual slot: the validated residual sums of squares (A by n),
    // whose column sums are the validated X residual sums of squares per
    // factor; without validation the calibration's X residual sum of
    // squares per factor.
    const bool validated = set->GetValidationMethod() != NOVAL;
    Held<Matrix> residualSS(validated ? c->GetValidatedResidualSS() : c->GenXResidualSS());
    // The chain stops at the first slot that cannot be filled. The allocation error below is only
    // the fallback for a failure that declared nothing itself.
    bool ok = SetSlot(component, slot.v, c->GetV()) && SetSlot(component, slot.s, c->GetS()) &&
              SetSlot(component, slot.uy, c->GetUY()) && SetSlot(component, slot.scores, scores.get()) &&
              SetSlot(component, slot.statistics, c->GetStatistics()) &&
              SetSlot(component, slot.residualSS, residualSS.get());
    // Without OSC these two slots are not touched. With it, both must be filled or the whole model
    // is refused.
    if (ok && osc != 0)
      ok = SetSlot(component, slot.oscWeights, set->GetOSCWeights(j)) &&
           SetSlot(component, slot.oscLoadings, set->GetOSCLoadings(j));
    if (!ok) {
      algerr::DeclareUnlessPending(source, ERR_CODE_HEAP_ALLOCATION);
      return false;
    }
  }
  return FillModelExtras(model);
}

// Needs the set of a run, because FillModel reads its factors, statistics and scaling. The order
// is name, options, filled model, holder and finally the node, so nothing appears in the warehouse
// before the model is complete.
bool FactorRegressionRun::WriteResults(EXTERN_DATA_WAREHOUSE_ID optionsNode) {
  const char* source = Source(kRunUsingDW);
  VM_ASSERT(m_pCalSet != nullptr);
  char name[96];
  if (!GenModelName(m_kind.modelNameFormat, name, sizeof name)) return false;
  AlgOptions* options = OptionsOfNode(optionsNode, Algorithm().optionsType, source);
  if (options == nullptr) return false;
  // The options stay on the node; a tag of our own keeps them while the
  // model is built.
  TagLock optionsLock(options);
  // The record of the preparation was local to it, so it is read again from the options on the
  // node. That node must therefore carry the same options the set was prepared with.
  const FactorRunRecord record = ReadRecord(options);

  ModelFBReg* model = new ModelFBReg(name, Algorithm().kind);
  // The holder is made only when there is a model, so the single null test below covers both
  // allocations.
  ModelHolder* holder = model != nullptr ? new ModelHolder(Algorithm().holderType) : nullptr;
  if (holder == nullptr) {
    if (model != nullptr) model->DeleteIfUntagged();
    err_DeclareCode(source, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  // The model is filled before the holder receives it, and the holder gets a node only later. A
  // failure here thus leaves the warehouse unchanged.
  if (!FillModel(model, record, options, name) || !holder->SetModel(model)) {
    holder->DeleteIfUntagged();
    model->DeleteIfUntagged();
    algerr::DeclareUnlessPending(source, ALGERR_STEP_FAILED, "Model");
    return false;
  }
  // Done after the failure branch above, so a holder that is given up there never carries a
  // reference on this object.
  holder->SetInterface(RunInterface());
  // Removes the MODEL child again and frees the holder (with its model and
  // its reference on this object) when the node cannot be made.
  return StoreResultsNode(optionsNode, holder, source);
}

// ---- Array-based run -----------------------------------------------------------------------

bool FactorRegressionRun::RunFromArrays(SAFEARRAY** X, LONG numXCols, LONG numXRows, SAFEARRAY** Y, LONG numYs,
                                        AlgOptions*& options, SAFEARRAY** columnBitmap, SAFEARRAY** classVariable) {
  // The run goes through a temporary dataset, so that arrays take the same path as warehouse data.
  // The options parameter is a reference into the owner in DoRun: on the early returns it is still
  // set and the owner frees it.
  const char* source = Source(kRun);
  Held<Matrix> x;
  Held<DataBitmap> bitmap;
  if (!RunXFromArrays(X, numXCols, numXRows, columnBitmap, source, &x, &bitmap)) return false;
  if (!RowsFitX(Y, numYs, numXRows, "Y block", source)) return false;
  // The dimensions are passed as columns first, then rows: two Ys over 50 samples give 2 and 50. A
  // missing array and a count of zero or less both end in the null test below.
  Held<Matrix> y(ArrayOf(Y) != nullptr && numYs > 0
                     ? static_cast<Matrix*>(
                           GenDatatypeFromCallerSA(*Y, vtMatrix, static_cast<ULONG>(numYs), static_cast<ULONG>(numXRows)))
                     : nullptr);
  if (!y) {
    if (!HostValuesRefused()) DeclareText(source, "Bad Y data!");
    return false;
  }
  // The class variable, when one is given, becomes the leave-out vector of
  // the options (a CLASSVAR validation reads it there). An empty or missing
  // array gives none.
  const bool classed = ElementCount(classVariable) > 0;
  if (classed && !RowsFitX(classVariable, 1, numXRows, "class vector", source)) return false;
  TagRef* classes = classed ? GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, classVariable, 0, 0) : nullptr;
  if (classed && classes == nullptr) {
    if (!HostValuesRefused()) DeclareText(source, "Bad class variable data!");
    return false;
  }
  // Our tag keeps it (and frees it at the end unless the options hold it).
  TagLock classesLock;
  // When the tag could not be taken, the lock will not free the vector at the end, so it is freed
  // by hand.
  if (classes != nullptr && !classesLock.Lock(classes)) {
    classes->DeleteIfUntagged();
    err_DeclareCode(source, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }

  // The warehouse stores the plain float vectors and not the matrices. If only one of the two can
  // be had, the loop below frees it again.
  NVectorFloat* xData = FloatsOf(x.get());
  NVectorFloat* yData = FloatsOf(y.get());
  if (xData == nullptr || yData == nullptr) {
    for (NVectorFloat* a : {xData, yData})
      if (a != nullptr) a->DeleteIfUntagged();
    err_DeclareCode(source, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  // The data belong to the warehouse from here on (freed by it on failure).
  // The temporary dataset goes in every case, also when the run throws;
  // its nodes take their data with them.
  TemporaryDataset temporary;
  // Locals are destroyed in reverse order, so the dataset and its nodes go first and the tag on
  // the class vector is released only afterwards.
  if (!temporary.Make(source, xData, yData, bitmap.get())) return false;
  const EXTERN_DATA_WAREHOUSE_ID subset = temporary.Subset();
  IShareData* dw = GetGDW();
  VM_ASSERT(dw != nullptr);

  bool ok = false;
  if (options == nullptr) {
    err_DeclareCode(source, ERR_CODE_HEAP_ALLOCATION);
  } else if ((GetTransformOptions() != nullptr && !options->SetTransformOptions(GetTransformOptions())) ||
             (classes != nullptr && !options->SetDataSlot1(classes))) {
    err_DeclareCode(source, ERR_CODE_HEAP_ALLOCATION);
  } else {
    // The options must sit in a labelled node below the subset before the run starts, because the
    // preparation is given only the subset and gets its options from there. For the same reason
    // the transform options and the class vector were put into them first.
    EXTERN_DATA_WAREHOUSE_ID node = 0;
    dw->AddChild(subset, kRunNodeFlags, &node);
    // When labelling or storing fails, options keeps its value and the clean-up below frees the
    // object.
    if (node == 0 || FAILED(dw->Label(node, edttALGRUN_OPTIONS)) || FAILED(dw->SetData(node, options))) {
      algerr::DeclareUnlessPending(source, DWERR_OPERATION_FAILED);
    } else {
      // The node holds the options now: they go with the dataset.
      options = nullptr;
      ok = RunUsingDW(subset);
    }
  }
  // Options the warehouse did not take are freed before the dataset goes.
  if (options != nullptr) {
    options->DeleteIfUntagged();
    // The reference leads to the owner in DoRun, so clearing it prevents a second free there.
    options = nullptr;
  }
  return ok;
}

// ---- Result tables -------------------------------------------------------------------------

Calibration* FactorRegressionRun::PerYCalibration(LONG child, const char* source) {
  // Tested while the index is still signed: cast to ULONG, -1 would become 4294967295 and be
  // reported as a failed step instead of a value that must exceed 0. The set must exist, since it
  // is used below without a test.
  if (child < 1) {
    err_Declare(source, ERR_SEV_ERROR, kErrMustExceed, 2, ERR_PARAM_STRING, "The ChildIdx1 parameter", ERR_PARAM_INT,
                0);
    return nullptr;
  }
  const ULONG j = static_cast<ULONG>(child);
  Calibration* c = m_pCalSet->GetChild(j);
  // The index must lie within the number of Ys and the set must have a calibration for it. A
  // failure is reported with the step name of the kind.
  if (c == nullptr || j > static_cast<ULONG>(m_pCalSet->GetNumY())) {
    algerr::DeclareUnlessPending(source, ALGERR_STEP_FAILED, m_kind.childStep);
    return nullptr;
  }
  return c;
}

bool FactorRegressionRun::ResultTable(LONG which, LONG child, LONG bestI, Held<Matrix>& table) {
  const char* source = Source(kGetResultMatrix);
  // Starts without a calibration and with Y number and factor 0. Whole-run rows are read in
  // exactly this state, so their sources may use only the run and the set.
  FactorResultContext context{this, m_pCalSet, nullptr, 0, 0};
  // Whole-run selectors are looked up first, and for them the child index and BestI are ignored.
  if (FindResultRow(m_kind.wholeRows, which) != nullptr)
    return ReadResultRow(m_kind.wholeRows, which, context, table, BadValueSource(kGetResultMatrix));
  // An unknown selector is refused before the Y index is looked at.
  if (FindResultRow(m_kind.perYRows, which) == nullptr)
    return ReadResultRow(m_kind.perYRows, which, context, table, BadValueSource(kGetResultMatrix));
  Calibration* c = PerYCalibration(child, source);
  if (c == nullptr) return false;
  const ULONG j = static_cast<ULONG>(child);
  context.calibration = c;
  context.j = j;
  if (which == m_kind.scoresContribution) {
    // Factor BestI, or the Y's own count; the count held is not changed.
    const ULONG held = c->GetFactorsHeld();
    const ULONG factor = bestI > 0 ? static_cast<ULONG>(bestI) : m_pCalSet->GetBestI(j);
    // With 5 factors held, BestI 3 gives factor 3 and BestI 0 gives the Y's own count. BestI 7 is
    // refused with the range 1 to 5. The test also covers an own count that is 0 or larger than
    // the factors held.
    if (factor < 1 || factor > held) {
      err_Declare(source, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "BestI", ERR_PARAM_INT, 1,
                  ERR_PARAM_INT, static_cast<int>(held));
      return false;
    }
    context.factor = factor;
  } else if (bestI > 0) {
    // A positive BestI becomes the Y's count for this and later reads.
    m_pCalSet->SetBestI(j, static_cast<ULONG>(bestI));
  }
  // The table is read last, so that its source sees the factor or the count set just above.
  return ReadResultRow(m_kind.perYRows, which, context, table, BadValueSource(kGetResultMatrix));
}

// ---- Method bodies -------------------------------------------------------------------------

HRESULT FactorRegressionRun::DoInitialize(SAFEARRAY** methods, TransformOpts* options) {
  return InitializeFrame(m_kind.edge, ArrayOf(methods), options);
}

HRESULT FactorRegressionRun::DoSetTransformHelper(TransformHelperItem item, SAFEARRAY** helper, LONG cols,
                                                  LONG rows) {
  return SetTransformHelperFrame(m_kind.edge, item, helper, cols, rows);
}

HRESULT FactorRegressionRun::DoNotImplemented(Method method) { return NotImplementedFrame(m_kind.edge, Source(method)); }

HRESULT FactorRegressionRun::DoRun(SAFEARRAY** X, LONG numXCols, LONG numXRows, SAFEARRAY** Y, LONG numYs,
                                   AlgOptions* options, SAFEARRAY** columnBitmap, SAFEARRAY** classVariable) {
  // Freed here when the run never reached the warehouse (a refused state
  // included).
  OwnedOptions owned{options};
  // The body receives owned.p by reference, so the owner is empty once the warehouse holds the
  // options. If the frame never calls the body, the owner still has them and frees them on return.
  return RunFrame(m_kind.edge, Source(kRun), Algorithm().name, [&] {
    return RunFromArrays(X, numXCols, numXRows, Y, numYs, owned.p, columnBitmap, classVariable);
  });
}

HRESULT FactorRegressionRun::DoGetBestIForAllY(SAFEARRAY** result) {
  // Cleared before the frame is entered, so the caller finds null and no stale pointer when the
  // call is refused.
  if (result != nullptr) *result = nullptr;
  return GetterFrame(m_kind.edge, Source(kGetBestIForAllY), m_pCalSet, {{result, "ppsaResult"}}, [&]() -> HRESULT {
    Held<Vector> best(m_pCalSet->GenBestIForAllY());
    return GenSAFromResultVector(best.get(), result);
  });
}

HRESULT FactorRegressionRun::DoGetScalingVector(LONG which, BOOL forYs, SAFEARRAY** result) {
  if (result != nullptr) *result = nullptr;
  return GetterFrame(m_kind.edge, Source(kGetScalingVector), m_pCalSet, {{result, "ppsaResult"}}, [&]() -> HRESULT {
    // Only the COM true value (-1 in the low 16 bits) selects the Ys.
    const bool ys = (static_cast<ULONG>(forYs) & 0xFFFFu) == 0xFFFFu;
    // A value of -1 masks to 0xFFFF and selects the Ys, while 1, the C++ TRUE, masks to 0x0001 and
    // returns the X vector. The vector belongs to the set, so it is kept in a plain pointer and
    // not in a holder.
    Vector* v = nullptr;
    if (which == svOffset) {
      v = ys ? m_pCalSet->GetYOffsets() : m_pCalSet->GetXOffset();
    } else if (which == svFactor) {
      v = ys ? m_pCalSet->GetYScales() : m_pCalSet->GetXScale();
    } else {
      DeclareBadEnumValue(BadValueSource(kGetScalingVector));
      return E_FAIL;
    }
    return GenSAFromResultVector(v, result);
  });
}

HRESULT FactorRegressionRun::DoGetResultMatrix(LONG which, LONG child, LONG bestI, LONG* cols, LONG* rows,
                                               SAFEARRAY** result) {
  // Each output is cleared by itself, since any of the three may be null at this point. A failing
  // call then reports an empty table of 0 by 0.
  if (cols != nullptr) *cols = 0;
  if (rows != nullptr) *rows = 0;
  if (result != nullptr) *result = nullptr;
  return GetterFrame(m_kind.edge, Source(kGetResultMatrix), m_pCalSet,
                     {{cols, "NumCols"}, {rows, "NumRows"}, {result, "ppsaResult"}}, [&]() -> HRESULT {
                       Held<Matrix> table;
                       // ResultTable reports its failures through the error stack, so only the
                       // plain failure code is returned here.
                       if (!ResultTable(which, child, bestI, table)) return E_FAIL;
                       return GenSAFromResultMatrix(table.get(), cols, rows, result);
                     });
}

// ---- Restores ------------------------------------------------------------------------------

bool FactorRegressionRun::IsYIndexOK(LONG child, const char* source) const {
  const LONG numY = m_pCalSet != nullptr ? m_pCalSet->GetNumY() : 0;
  // The size comparison refuses a set that came from an ordinary run or from a restore that
  // stopped early. With 3 Ys and empty flags, index 2 is in range but is still refused, because
  // only a completed DoRestoreAlg sizes the flags to 3.
  if (child >= 1 && child <= numY && static_cast<size_t>(numY) == m_restoredY.size()) return true;
  err_Declare(source, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "ChildIndex", ERR_PARAM_INT, 1,
              ERR_PARAM_INT, static_cast<int>(numY));
  return false;
}

CALSET* FactorRegressionRun::PerYRestoreSet(LONG child, const char* source) const {
  // Tested separately, because IsYIndexOK would count 0 Ys for a missing set and report the
  // senseless range 1 to 0.
  if (m_pCalSet == nullptr) {
    DeclareMissing(source, "The computational class pointer");
    return nullptr;
  }
  return IsYIndexOK(child, source) ? m_pCalSet : nullptr;
}

RestoreOutcome FactorRegressionRun::PerYOutcome() const {
  // The validation flags count only when the set validates. With two validated Ys, of which the
  // second has its factors but not its validation tables, the outcome is partial. Without
  // validation the same state is complete.
  const bool validated = m_pCalSet->GetValidationMethod() != NOVAL;
  for (size_t j = 0; j < m_restoredY.size(); ++j)
    if (!m_restoredY[j] || (validated && !m_restoredValidation[j])) return RestoreOutcome::kPartial;
  return RestoreOutcome::kComplete;
}

HRESULT FactorRegressionRun::DoRestoreAlg(LONG optionsNode, SAFEARRAY** xOffsetArray, SAFEARRAY** xFactorArray,
                                          SAFEARRAY** yOffsetsArray, SAFEARRAY** yFactorsArray) {
  // The first step of a restore: it prepares the set again from the warehouse, puts in the stored
  // scaling and creates the calibrations of the Ys. DoRestorePerY and DoRestorePerYValidation then
  // fill them one Y at a time.
  const char* source = Source(kRestoreAlg);
  return RestoreFrame(m_kind.restoreEdge, source, [&]() -> RestoreOutcome {
    IShareData* dw = GetGDW();
    if (dw == nullptr) return RestoreOutcome::kFailed;
    EXTERN_DATA_WAREHOUSE_ID subset = 0;
    // Only the options node is given. The subset to prepare from is its parent, and a result of 0
    // means that none was found.
    dw->Parent(static_cast<EXTERN_DATA_WAREHOUSE_ID>(optionsNode), &subset);
    if (subset == 0) {
      err_DeclareCode(source, ALGERR_SUBSET_NOT_FOUND);
      return RestoreOutcome::kFailed;
    }
    // Also drops an earlier set and its flags. If a later step fails, the new set stays but the
    // flags are empty, so per-Y restores are refused.
    if (!PrepareAlgRunCompClass(subset)) return RestoreOutcome::kFailed;
    CALSET* set = m_pCalSet;
    // Each array is converted only after the one before it succeeded, so the error reported is
    // that of the first bad array. Testing the last holder covers all four.
    Held<Vector> xOffset(VectorFromArray(xOffsetArray, "X offset", source));
    Held<Vector> xFactor(xOffset ? VectorFromArray(xFactorArray, "X factor", source) : nullptr);
    Held<Vector> yOffsets(xFactor ? VectorFromArray(yOffsetsArray, "Y offsets", source) : nullptr);
    Held<Vector> yFactors(yOffsets ? VectorFromArray(yFactorsArray, "Y factors", source) : nullptr);
    if (!yFactors) return RestoreOutcome::kFailed;
    ULONG rows = 0, cols = 0;
    set->GetDimensions(rows, cols);
    const ULONG numY = static_cast<ULONG>(set->GetNumY());
    // With 100 X variables and 2 Ys the four lengths must be 100, 100, 2 and 2. The check stands
    // before the set is given the vectors, so a mismatch never reaches its scaling.
    if (xOffset->Size() != cols || xFactor->Size() != cols || yOffsets->Size() != numY ||
        yFactors->Size() != numY) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "The scaling vectors (%lu, %lu, %lu and %lu entries) do not fit %lu X variables and %lu Ys.",
                    static_cast<unsigned long>(xOffset->Size()), static_cast<unsigned long>(xFactor->Size()),
                    static_cast<unsigned long>(yOffsets->Size()), static_cast<unsigned long>(yFactors->Size()),
                    static_cast<unsigned long>(cols), static_cast<unsigned long>(numY));
      DeclareText(source, text);
      return RestoreOutcome::kFailed;
    }
    // The stored scaling goes in before PrepareRun, so that the preparation finds these vectors in
    // the set.
    set->SetXScaling(xOffset.get(), xFactor.get());
    set->SetYScaling(yOffsets.get(), yFactors.get());
    if (!set->CreateChildren() || !set->PrepareRun()) {
      algerr::DeclareUnlessPending(source, ALGERR_STEP_FAILED, "CALSET::PrepareRun");
      return RestoreOutcome::kFailed;
    }
    // Sized only after the steps above have succeeded, because matching sizes are what IsYIndexOK
    // accepts as a set ready for per-Y restores. The outcome is partial, as no Y has its factors
    // yet.
    m_restoredY.assign(numY, false);
    m_restoredValidation.assign(numY, false);
    return RestoreOutcome::kPartial;
  });
}

HRESULT FactorRegressionRun::DoRestorePerY(LONG child, SAFEARRAY** U, SAFEARRAY** S, SAFEARRAY** V, SAFEARRAY** UY,
                                           SAFEARRAY** error, SAFEARRAY** eigenvalues, SAFEARRAY** oscWeights,
                                           SAFEARRAY** oscLoadings, LONG bestI) {
  const char* source = Source(kRestorePerY);
  return RestoreFrame(m_kind.restoreEdge, source, [&]() -> RestoreOutcome {
    CALSET* set = PerYRestoreSet(child, source);
    if (set == nullptr) return RestoreOutcome::kFailed;
    // Only the lower bound can be tested here. The upper one depends on the number of factors,
    // which is known once the eigenvalues are read.
    if (bestI < 1) {
      err_Declare(source, ERR_SEV_ERROR, kErrMustExceed, 2, ERR_PARAM_STRING, "BestI", ERR_PARAM_INT, 0);
      return RestoreOutcome::kFailed;
    }
    const ULONG j = static_cast<ULONG>(child);
    ULONG n = 0, p = 0;
    set->GetDimensions(n, p);
    const LONG rows = static_cast<LONG>(n), cols = static_cast<LONG>(p);

    const LONG c = set->GetNumOSCComponents();
    // The stored OSC components are applied before InitChild sets up the Y. The two OSC arrays are
    // not looked at when the set has no such components.
    if (c > 0) {
      Held<Matrix> W(MatrixFromArray(oscWeights, c, cols, "DOSC weights", source));
      Held<Matrix> P(W ? MatrixFromArray(oscLoadings, c, cols, "DOSC loadings", source) : nullptr);
      if (!P) return RestoreOutcome::kFailed;
      if (!set->ApplyOSC(j, W.get(), P.get())) {
        algerr::DeclareUnlessPending(source, ALGERR_STEP_FAILED, "CALSET::ApplyOSC");
        return RestoreOutcome::kFailed;
      }
    }
    if (!set->InitChild(j)) {
      algerr::DeclareUnlessPending(source, ALGERR_STEP_FAILED, m_kind.initChildStep);
      return RestoreOutcome::kFailed;
    }
    Calibration* calibration = set->GetChild(j);
    VM_ASSERT(calibration != nullptr);

    Held<Vector> eig(VectorFromArray(eigenvalues, "Eigenvalues", source));
    if (!eig) return RestoreOutcome::kFailed;
    // The length of the eigenvalue array defines the number of factors A, and the other arrays are
    // measured against it. With A = 5, 50 samples and 100 variables, as columns by rows: U is 5 by
    // 50, S 5 by 5, V 5 by 100 and UY 1 by 5.
    const LONG A = static_cast<LONG>(eig->Size());
    // The statistics table has six columns with validation and three without. The method is asked
    // of the Y's calibration, so this has to come after InitChild.
    const LONG statisticsCols = calibration->GetValidationMethod() != NOVAL ? 6 : 3;
    Held<Matrix> eigM(ColumnMatrix(eig.get()));
    Held<Matrix> mU(MatrixFromArray(U, A, rows, "U", source));
    Held<Matrix> mS(mU ? MatrixFromArray(S, A, A, "S", source) : nullptr);
    Held<Matrix> mV(mS ? MatrixFromArray(V, A, cols, "V", source) : nullptr);
    Held<Matrix> mUY(mV ? MatrixFromArray(UY, 1, A, "UY", source) : nullptr);
    Held<Matrix> mError(mUY ? MatrixFromArray(error, statisticsCols, A, "Error", source) : nullptr);
    // The error matrix is the last of the chain and stands for all five. The eigenvalue column is
    // made outside the chain and needs its own test.
    if (!eigM || !mError) {
      algerr::DeclareUnlessPending(source, ERR_CODE_HEAP_ALLOCATION);
      return RestoreOutcome::kFailed;
    }
    // The calibration receives its factors only after all arrays were converted, so a bad array
    // cannot leave it with a mix of old and new tables.
    calibration->SetU(mU.get());
    calibration->SetS(mS.get());
    calibration->SetV(mV.get());
    calibration->SetUY(mUY.get());
    calibration->SetStatistics(mError.get());
    calibration->SetEigenvalues(eigM.get());
    // A cached X residual table of an earlier restore of this Y is stale.
    calibration->SetResidualSS(nullptr);
    // A count above the restored factors is lowered without an error: with A = 5, a BestI of 8
    // becomes 5 and a BestI of 3 stays 3.
    set->SetBestI(j, static_cast<ULONG>(bestI) > static_cast<ULONG>(A) ? static_cast<ULONG>(A)
                                                                         : static_cast<ULONG>(bestI));
    if (!calibration->SetAlgBaseSlots(1)) {
      algerr::DeclareUnlessPending(source, ALGERR_STEP_FAILED, "Calibration::SetAlgBaseSlots");
      return RestoreOutcome::kFailed;
    }
    // Set only after the last step that can fail. Restoring the same Y again leaves the flag as it
    // is, so repeated calls do not disturb the outcome.
    m_restoredY[j - 1] = true;
    return PerYOutcome();
  });
}

HRESULT FactorRegressionRun::DoRestorePerYValidation(LONG child, LONG maxFactors, LONG numSamples,
                                                     SAFEARRAY** predictedY, SAFEARRAY** essArray,
                                                     SAFEARRAY** distancesArray) {
  // May come before or after DoRestorePerY for the same Y, since the two keep separate flags.
  // Whichever call sets the last open flag gets the complete outcome.
  const char* source = Source(kRestorePerYValidation);
  return RestoreFrame(m_kind.restoreEdge, source, [&]() -> RestoreOutcome {
    CALSET* set = PerYRestoreSet(child, source);
    if (set == nullptr) return RestoreOutcome::kFailed;
    const ULONG j = static_cast<ULONG>(child);
    Calibration* calibration = set->GetChild(j);
    VM_ASSERT(calibration != nullptr);
    // The set's method: the Y's calibration takes it over when its factors
    // are restored, which may come before or after this call.
    if (set->GetValidationMethod() == NOVAL) {
      DeclareText(source, "Validation was not performed; nothing to restore.");
      return RestoreOutcome::kFailed;
    }
    ULONG n = 0, p = 0;
    set->GetDimensions(n, p);
    if (numSamples != static_cast<LONG>(n)) {
      // The sample count must equal that of the set, so both ends of the reported range are n.
      err_Declare(source, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "NumSmps", ERR_PARAM_INT,
                  static_cast<int>(n), ERR_PARAM_INT, static_cast<int>(n));
      return RestoreOutcome::kFailed;
    }
    Held<Matrix> predicted(MatrixFromArray(predictedY, maxFactors, numSamples, "validated predicted Y", source));
    if (!predicted) return RestoreOutcome::kFailed;
    // A null ESS or distance array keeps what the Y holds for that table.
    Held<Matrix> ess(ArrayOf(essArray) != nullptr
                         ? MatrixFromArray(essArray, maxFactors, numSamples, "validated ESS", source)
                         : nullptr);
    // Tells an array that was not given, which is allowed, from one that was given but could not
    // be converted, which ends the restore.
    if (ArrayOf(essArray) != nullptr && !ess) return RestoreOutcome::kFailed;
    Held<Matrix> distances(ArrayOf(distancesArray) != nullptr ? MatrixFromArray(distancesArray, maxFactors, numSamples,
                                                                                "validated distances", source)
                                                              : nullptr);
    if (ArrayOf(distancesArray) != nullptr && !distances) return RestoreOutcome::kFailed;
    // The three tables are set in one call, so the ones not given are passed back as the
    // calibration already holds them. They may still be null if this Y never had any.
    calibration->SetValidatedResults(predicted.get(), ess ? ess.get() : calibration->GetValidatedResidualSS(),
                                     distances ? distances.get() : calibration->GetValidatedDistances());
    m_restoredValidation[j - 1] = true;
    return PerYOutcome();
  });
}
