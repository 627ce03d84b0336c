// CCoSIMCAPredict: binds a SIMCA model, builds its SIMPdtSet, classifies new
// samples (an array or a warehouse subset) and hands out the prediction
// tables through IUSIMCAPredict and the dual IDSIMCAPredict; its COM
// methods are frames of the predict body (CoBasePredict).
#include "algorithms/classification/simca/CCoSIMCAPredict.h"

#include <new>

#include "algorithms/AlgorithmCodes.h"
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
#include "models/ModelSIMCA.h"

using numerics::Held;

namespace {

// Handed to each COM frame below, so failures of every method leave under the same class and
// interface identity; only the source string differs from method to method.
constexpr boundary::AutomationEdge kEdge{CLSID_CoSIMCAPredict, IID_IUSIMCAPredict};
constexpr const char* kSrcInit = "CCoSIMCAPredict::Initialize";
constexpr const char* kSrcEZInit = "CCoSIMCAPredict::EZInitialize";
constexpr const char* kSrcInitClass = "CCoSIMCAPredict::InitPredComputationalClass";
constexpr const char* kSrcPredictDW = "CCoSIMCAPredict::PredictDW";
constexpr const char* kSrcPredict = "CCoSIMCAPredict::Predict";
constexpr const char* kSrcEZPredict = "CCoSIMCAPredict::EZPredict";
constexpr const char* kSrcPredictUsingDW = "CCoSIMCAPredict::PredictUsingDW";
constexpr const char* kSrcResult = "CCoSIMCAPredict::GetResultMatrix";
constexpr const char* kSrcResultDC = "CCoSIMCAPredict::GetResultMatrixDC";
constexpr const char* kSrcGPCA = "CCoSIMCAPredict::GetGPCAScores";
constexpr const char* kSrcMisclass = "CCoSIMCAPredict::GetMisclassifications";
// Source for trouble met while a table is being built, in the adjusted X and in the result rows; a
// ChildIdx out of range is declared under kSrcResult instead.
constexpr const char* kSrcBadValue = "CCoSIMCAPredict GetResultMatrix Pred";

// What a row reads: the set and the class ChildIdx (checked first for the
// per-class rows).
struct PredContext {
  SIMPdtSet* set;
  // Null for the set-wide rows. Table fills it only when IsPerClass says so, so a row that reads
  // cls must also be covered there or it dereferences null.
  SIMPdt* cls;
};

// For tables the set keeps: the result goes into a Held that owns it, so the row must give a
// duplicate and not the set's own matrix. A missing table and a failed allocation both come out as
// null. The Gen... rows build a new matrix and need no copy.
Matrix* Copy(Matrix* m) { return m != nullptr ? new (std::nothrow) Matrix(m) : nullptr; }

// Each row pairs a result code with its shape, columns first, and its reader. simcapredAdjustedX
// has no row because Table answers it before the lookup.
constexpr ResultRow<PredContext> kRows[] = {
    {simcapredClassPredicted, "(most fitting) x m'", [](PredContext& r) { return Copy(r.set->GetPredictedValues()); }},
    {simcapredClassPredictedIndex, "(most fitting) x m'",
     [](PredContext& r) { return Copy(r.set->GetPredictedIndices()); }},
    {simcapredClassDistances, "Q x m'", [](PredContext& r) { return Copy(r.set->GetDistances()); }},
    {simcapredClassDistanceCutoffs, "1 x Q", [](PredContext& r) { return Copy(r.set->GetCutoffs()); }},
    {simcapredClassProbabilities, "Q x m'", [](PredContext& r) { return Copy(r.set->GetProbabilities()); }},
    {simcapredPerClassScores, "k x m'", [](PredContext& r) { return r.cls->GenScores(); }},
    {simcapredPerClassScoreCutoffs, "2 x k", [](PredContext& r) { return r.cls->GenScoreCutoffs(); }},
    {simcapredPerClassXResiduals, "p x m'", [](PredContext& r) { return r.cls->GenXResiduals(); }},
    {simcapredPerClassXReconstructed, "p x m'", [](PredContext& r) { return r.cls->GenXReconstructed(); }},
    {simcapredPerClassModelScoreStats, "k x 2", [](PredContext& r) { return r.cls->GenModelScoreStats(); }},
};

// The range test leans on the enum order: the codes from scores to reconstructed X must stay
// contiguous, with no set-wide code between them. The score statistics lie outside that run and
// are named on their own.
bool IsPerClass(LONG which) {
  return (which >= simcapredPerClassScores && which <= simcapredPerClassXReconstructed) ||
         which == simcapredPerClassModelScoreStats;
}

constexpr DualMember<CCoSIMCAPredict> kDual[] = {
    {DISPID_IDSIMCAPREDICT_INITIALIZE, "Initialize", "iiifiaai",
     [](CCoSIMCAPredict& self, DualArgs& a) {
       return self.Initialize(a.Long(0), a.Enum<VmADJUST>(1), a.Long(2), a.Float(3), a.Long(4), a.Array(5),
                              a.Array(6), static_cast<VARIANT_BOOL>(a.Long(7)));
     }},
    {DISPID_IDSIMCAPREDICT_PREDICT, "Predict", "aiiffai",
     [](CCoSIMCAPredict& self, DualArgs& a) {
       return self.Predict(a.Array(0), a.Long(1), a.Long(2), a.Float(3), a.Float(4), a.Array(5), a.Long(6));
     }},
    {DISPID_IDSIMCAPREDICT_GETRESULTMATRIXDC, "GetResultMatrixDC", "iiIIV",
     [](CCoSIMCAPredict& self, DualArgs& a) {
       return self.GetResultMatrixDC(a.Enum<SIMCAPredResult>(0), a.Long(1), a.OutLong(2), a.OutLong(3),
                                     a.OutVariant(4));
     }},
};

}  // namespace

std::span<const DualMember<CCoSIMCAPredict>> CCoSIMCAPredict::DualMembers() { return kDual; }

CCoSIMCAPredict::CCoSIMCAPredict() = default;

CCoSIMCAPredict::~CCoSIMCAPredict() { Forget(); }

// Drops the set and the adjustment together, so that no set stays behind with the adjustment of
// another binding. Besides the destructor, both initialise methods hand it to their frame as the
// second callback.
void CCoSIMCAPredict::Forget() {
  m_set.reset();
  ForgetAdjustment();
}

ModelSIMCA* CCoSIMCAPredict::GetSIMCAModel() const { return ModelOfKind<ModelSIMCA>(TAGREF_TYPE_MODEL_SIMCA); }

// ---- Initialisation --------------------------------------------------------------------------

bool CCoSIMCAPredict::Bind(const char* source, LONG node, VmADJUST type, LONG windowSize, float svdTolerance,
                           LONG repeats, SAFEARRAY** xRepeats, SAFEARRAY** cRepeats, VARIANT_BOOL useMean) {
  // The order matters: the set is built from the bound model, which InitPredComputationalClass
  // fetches through GetSIMCAModel. A set that cannot be built leaves m_set null and skips the
  // adjustment. If SetAdjustment fails, the new set is still in m_set, as Bind does not undo its
  // own steps.
  if (!BindModelOfKind(source, node, "SIMCA", TAGREF_TYPE_MODEL_SIMCA)) return false;
  m_set.reset(InitPredComputationalClass());
  return m_set && SetAdjustment(source, type, windowSize, svdTolerance, repeats, xRepeats, cRepeats, useMean);
}

// Rebuilds each class's SIMCA from the arrays stored in the model, without fitting anything again.
// The caller owns the returned set; null means that an error is pending.
SIMPdtSet* CCoSIMCAPredict::InitPredComputationalClass() {
  ModelSIMCA* model = GetSIMCAModel();
  VM_ASSERT(model != nullptr);
  const ULONG Q = model->GetClassCount();
  const SCALING scaling = static_cast<SCALING>(model->GetScalingChoice());
  // With global scope, one offset and one factor vector of the model serve all classes; otherwise
  // each class brings its own pair.
  const bool global = model->GetScope() != 0;
  auto set = std::make_unique<SIMPdtSet>(model->GetProbThreshold(), scaling, Q);
  // A model without classes skips the loop and ends in the same missing-object error as an
  // incomplete class.
  bool ok = Q >= 1;
  for (ULONG c = 0; ok && c < Q; ++c) {
    const ULONG p = model->GetClassNumVariables(c);
    const ULONG f = model->GetClassMaxFactors(c);
    const ULONG n = model->GetClassSize(c);
    const ULONG k = model->GetClassOptimalFactors(c);
    // In global scope the same vector is read again for each class and its size compared with that
    // class's p, so a global model passes only if all its classes have the same number of
    // variables.
    Held<Vector> offset(VectorOfRecord(global ? model->GetArray(ModelSIMCA::kChildGPCAOffset)
                                              : model->GetClassArray(c, SIMCAClassModel::kChildOffset)));
    Held<Vector> factor(VectorOfRecord(global ? model->GetArray(ModelSIMCA::kChildGPCAFactor)
                                              : model->GetClassArray(c, SIMCAClassModel::kChildFactor)));
    // Example for the check below: with n = 20 samples, p = 100 variables and f = 5 factors, U
    // must be 20 x 5, V 100 x 5 and S must have 5 columns. An optimal count k of 0 to 5 passes, 6
    // is refused.
    Held<Matrix> U(MatrixOfRecord(model->GetClassArray(c, SIMCAClassModel::kChildU)));
    Held<Matrix> S(MatrixOfRecord(model->GetClassArray(c, SIMCAClassModel::kChildS)));
    Held<Matrix> V(MatrixOfRecord(model->GetClassArray(c, SIMCAClassModel::kChildV)));
    // Every class model must be whole and of one shape with its counts.
    ok = offset && factor && U && S && V && offset->Size() == p && factor->Size() == p && V->GetRows() == p &&
         V->GetCols() == f && U->GetCols() == f && U->GetRows() == n && S->GetCols() == f && k <= f && n >= 1;
    // Leaves before this class is touched. The classes already filled go with the unique_ptr when
    // null is returned.
    if (!ok) break;
    // The model counts its classes from 0, the set from 1; class number and ChildIdx follow the
    // set's count.
    SIMCA& m = set->GetClass(c + 1)->Model();
    SIMCA::Settings s;
    s.probability = model->GetProbThreshold();
    s.scaling = scaling;
    s.maxFactors = f;
    s.scope = global ? GLOBAL : LOCAL;
    s.numVariables = p;
    s.classNumber = c + 1;
    s.classValue = model->GetClassValue(c);
    s.classSize = n;
    m.SetSettings(s);
    m.SetScaling(offset.get(), factor.get());
    m.SetDecomposition(U.get(), S.get(), V.get());
    m.SetBestI(k);
    m.SetTotalVar(model->GetClassTotalVariance(c));
  }
  // One message covers every way a class can fail the check; an error that is already pending is
  // kept, as it tells the cause more closely.
  if (!ok) {
    algerr::DeclareUnlessPending(kSrcInitClass, ALGERR_MISSING_OBJECT, "The model's class models");
    return nullptr;
  }
  // Runs only once all classes hold their settings, scaling and decomposition.
  if (!set->MakeClassInfo()) {
    err_Declare(kSrcInitClass, ERR_SEV_ERROR, ALGERR_STEP_FAILED, 1, ERR_PARAM_STRING, "new SIMPdtSet ()");
    return nullptr;
  }
  return set.release();
}

// ---- Prediction ------------------------------------------------------------------------------

bool CCoSIMCAPredict::PredictUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, float probability, float augment) {
  // Must come first, since everything below dereferences m_set.
  if (!ComputationalClassExists(m_set.get(), false)) return false;
  Held<Matrix> X(GenPdtXUnadjusted(subset));
  if (!X) {
    algerr::DeclareUnlessPending(kSrcPredictUsingDW, ALGERR_STEP_FAILED, "GenPdtXUnadjusted");
    return false;
  }
  // Takes the Held itself, not the bare matrix, and works on X before the set sees it: Predict
  // gets the adjusted data.
  if (!AdjustPredictionX(kSrcPredictUsingDW, X)) return false;
  // A probability that is refused does not replace the one in force.
  const float p = probability != 0.0f ? probability : m_set->GetProbability();
  // A probability of 0 means "keep the current one". If 0.05 is in force, a call with 0 uses 0.05;
  // a call with 0.01 stores 0.01, and a later 0 then uses 0.01.
  if (!IsProbabilityOK(p, true)) return false;
  m_set->SetProbability(p);
  // The flag follows each prediction's argument.
  m_set->SetAugment(augment != 0.0f);
  // Probability and flag are already stored here and stay in force even if the prediction fails.
  if (!m_set->Predict(X.get())) {
    algerr::DeclareUnlessPending(kSrcPredictUsingDW, ALGERR_STEP_FAILED, "SIMPdtSet::Predict");
    return false;
  }
  return true;
}

// ---- Results ---------------------------------------------------------------------------------

bool CCoSIMCAPredict::Table(LONG which, LONG child, Held<Matrix>& table) {
  VM_ASSERT(m_set != nullptr);
  // Comes from the adjustment and not from the set, so neither ChildIdx nor the state of the
  // prediction is looked at.
  if (which == simcapredAdjustedX) {
    table.reset(Adjustment().GenAdjustedX(kSrcBadValue));
    return table.get() != nullptr;
  }
  PredContext context{m_set.get(), nullptr};
  if (IsPerClass(which)) {
    // Signed, so that a negative ChildIdx is compared as such and refused. With Q = 3, 1 to 3
    // pass, 0 and 4 do not. Set-wide rows ignore ChildIdx.
    const LONG Q = static_cast<LONG>(m_set->GetNumClasses());
    if (child < 1 || child > Q) {
      err_Declare(kSrcResult, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "ChildIdx", ERR_PARAM_INT, 1,
                  ERR_PARAM_INT, static_cast<int>(Q));
      return false;
    }
    // The cast is sound only after the range check. The early return that follows gives true with
    // an empty table: no error is declared for a result that is merely not there yet.
    context.cls = m_set->GetClass(static_cast<ULONG>(child));
    // The new samples' tables of a class stand only with a whole
    // prediction (a failed one may have reached some classes only).
    if (!m_set->HasPrediction() && which != simcapredPerClassScoreCutoffs && which != simcapredPerClassModelScoreStats)
      return true;
  }
  // Set-wide rows arrive here without a test for a prediction; a table the set does not have
  // passes through Copy as null.
  return ReadResultRow(kRows, which, context, table, kSrcBadValue);
}

// ---- COM methods -----------------------------------------------------------------------------

HRESULT CCoSIMCAPredict::Initialize(LONG dwhModel, VmADJUST eTOCtype, LONG TOC_WindowSize, float TOC_SVDtolerance,
                                    LONG TOC_NumRepeats, SAFEARRAY** ppsaXrepeats, SAFEARRAY** ppsaCrepeats,
                                    VARIANT_BOOL vbTOCUseMean) {
  return InitializeFrame(
      kEdge, kSrcInit,
      [&] {
        return Bind(kSrcInit, dwhModel, eTOCtype, TOC_WindowSize, TOC_SVDtolerance, TOC_NumRepeats, ppsaXrepeats,
                    ppsaCrepeats, vbTOCUseMean);
      },
      [&] { Forget(); });
}

HRESULT CCoSIMCAPredict::EZInitialize(LONG dwhModel) {
  // The same road as Initialize with the adjustment switched off: adjNONE, zero counts and no
  // replicate arrays.
  return InitializeFrame(
      kEdge, kSrcEZInit,
      [&] { return Bind(kSrcEZInit, dwhModel, adjNONE, 0, 0.0f, 0, nullptr, nullptr, VARIANT_FALSE); },
      [&] { Forget(); });
}

HRESULT CCoSIMCAPredict::PredictDW(LONG dwhSubset, float PredProb, float AugmentSampleResidual) {
  // The data already lies in a warehouse subset, so a plain guard is enough. Predict and EZPredict
  // start from arrays, and their frame supplies the subset id to the same PredictUsingDW.
  return algerr::GuardedCall(kEdge, kSrcPredictDW, [&] {
    return PredictUsingDW(static_cast<EXTERN_DATA_WAREHOUSE_ID>(dwhSubset), PredProb, AugmentSampleResidual);
  });
}

HRESULT CCoSIMCAPredict::Predict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows, float PredProb,
                                 float AugmentSampleResidual, SAFEARRAY** ppsaAnchorData, LONG NumAnchorCols) {
  const PredictionArrays arrays{ppsaXData, NumXCols, NumXRows, ppsaAnchorData, NumAnchorCols};
  return PredictArraysFrame(kEdge, kSrcPredict, m_set.get(), arrays, [&](EXTERN_DATA_WAREHOUSE_ID subset) {
    return PredictUsingDW(subset, PredProb, AugmentSampleResidual);
  });
}

HRESULT CCoSIMCAPredict::EZPredict(SAFEARRAY** ppsaXData, LONG NumXCols, LONG NumXRows, float PredProbability,
                                   float AugmentSampleResidual) {
  // The anchor members are left at their defaults, as this call has no anchor data.
  const PredictionArrays arrays{ppsaXData, NumXCols, NumXRows};
  return PredictArraysFrame(kEdge, kSrcEZPredict, m_set.get(), arrays, [&](EXTERN_DATA_WAREHOUSE_ID subset) {
    return PredictUsingDW(subset, PredProbability, AugmentSampleResidual);
  });
}

HRESULT CCoSIMCAPredict::GetResultMatrix(SIMCAPredResult eWhich, LONG ChildIdx, LONG* NumCols, LONG* NumRows,
                                         SAFEARRAY** ppsaResult) {
  // Gets the set itself, where the two getters further down pass Predicted(). Tables that depend
  // on the model alone, such as a class's score cutoffs, can thus be read before a prediction.
  return ResultFrame(kEdge, kSrcResult, NumCols, NumRows, ppsaResult, m_set.get(),
                     [&](Held<Matrix>& table) { return Table(eWhich, ChildIdx, table); });
}

HRESULT CCoSIMCAPredict::GetResultMatrixDC(SIMCAPredResult eWhich, LONG ChildIdx, LONG* NumCols, LONG* NumRows,
                                           VARIANT* pvarResult) {
  return ResultMatrixDCFrame(kEdge, kSrcResultDC, pvarResult, static_cast<IUSIMCAPredict*>(this), eWhich, ChildIdx,
                             NumCols, NumRows);
}

HRESULT CCoSIMCAPredict::GetGPCAScores(SAFEARRAY** ppsaOffset, SAFEARRAY** ppsaFactor, SAFEARRAY** ppsaLoadings,
                                       LONG* NumCols, LONG* NumRows, SAFEARRAY** ppsaResult) {
  return ResultFrame(kEdge, kSrcGPCA, NumCols, NumRows, ppsaResult, Predicted(), [&](Held<Matrix>& table) {
    // The variable count comes from the X last predicted, and the three arrays are measured
    // against it. The body uses m_set and its new X unchecked, relying on the frame to stop when
    // Predicted() is null.
    const LONG p = static_cast<LONG>(m_set->GetNewX()->GetCols());
    Held<Vector> offset(VectorFromArray(ppsaOffset, "Offset", kSrcGPCA));
    // Factor is read only if Offset was, so the one test below catches either failure and the
    // first error stays the reported one.
    Held<Vector> factor(offset ? VectorFromArray(ppsaFactor, "Factor", kSrcGPCA) : nullptr);
    if (!factor) return false;
    if (offset->Size() != static_cast<ULONG>(p) || factor->Size() != static_cast<ULONG>(p)) {
      // Both limits are p because exactly one size is allowed: with 100 variables the message
      // gives the range 100 to 100.
      err_Declare(kSrcGPCA, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "Offset and Factor size",
                  ERR_PARAM_INT, static_cast<int>(p), ERR_PARAM_INT, static_cast<int>(p));
      return false;
    }
    Held<Matrix> loadings(MatrixFromArray(ppsaLoadings, SIMCASET::kGPCAFactors, p, "Loadings", kSrcGPCA));
    if (!loadings) return false;
    table.reset(m_set->GenGPCAScores(offset.get(), factor.get(), loadings.get()));
    if (!table) algerr::DeclareUnlessPending(kSrcGPCA, ALGERR_STEP_FAILED, "GPCAProjection");
    return table.get() != nullptr;
  });
}

HRESULT CCoSIMCAPredict::GetMisclassifications(SAFEARRAY** ppsaClassVar, LONG* NumCols, LONG* NumRows,
                                               SAFEARRAY** ppsaResult) {
  return ResultFrame(kEdge, kSrcMisclass, NumCols, NumRows, ppsaResult, Predicted(), [&](Held<Matrix>& table) {
    Held<Vector> known(VectorFromArray(ppsaClassVar, "ClassVar", kSrcMisclass));
    if (!known) return false;
    // The predicted indices have one row per new sample, so ClassVar must hold one known class for
    // each: 12 predicted samples need 12 values.
    const LONG n = static_cast<LONG>(m_set->GetPredictedIndices()->GetRows());
    if (known->Size() != static_cast<ULONG>(n)) {
      err_Declare(kSrcMisclass, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "ClassVar size",
                  ERR_PARAM_INT, static_cast<int>(n), ERR_PARAM_INT, static_cast<int>(n));
      return false;
    }
    table.reset(m_set->GenMisclassifications(known.get()));
    if (!table) algerr::DeclareUnlessPending(kSrcMisclass, ALGERR_STEP_FAILED, "Get_MisClass");
    return table.get() != nullptr;
  });
}
