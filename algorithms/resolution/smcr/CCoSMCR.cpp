// CCoSMCR: the SMCR run object: runs CRes on a warehouse subset, writes its
// model, answers the result getters for any of the 21 solutions and
// rebuilds a run from stored arrays.
#include "algorithms/resolution/smcr/CCoSMCR.h"

#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/ResultUtilities.h"
#include "algorithms/resolution/als/ResolutionRun.h"
#include "algorithms/resolution/smcr/CRes.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/TagRefTypes.h"
#include "models/AlgOptions.h"
#include "models/ModelSMCR.h"

using numerics::Held;
using resolution::StoreArray;

namespace {

// Each interface has its own edge constant, pairing the class id with the interface id the frames
// are given. Methods of IDoSMCR pass kEdge; RestoreAlg passes kRestoreEdge.
constexpr boundary::AutomationEdge kEdge{CLSID_CoSMCR, IID_IDoSMCR};
constexpr boundary::AutomationEdge kRestoreEdge{CLSID_CoSMCR, IID_IDoSMCRRestore};
constexpr const char* kSrcRunDW = "CCoSMCR::RunDW";
constexpr const char* kSrcRunUsingDW = "CCoSMCR::RunUsingDW";
constexpr const char* kSrcGetResult = "CCoSMCR GetResultMatrix";
constexpr const char* kSrcRestore = "CCoSMCR::RestoreAlg";

// A selected solution 1..21; otherwise error 20032 "Best Solution".
bool IsSolutionOK(LONG solution, const char* source) {
  // Both GetResultMatrix and Restore come through here, so an unusable number is refused before it
  // reaches the CRes. GetResultMatrix handles 0 itself beforehand; for a restore 0 is refused.
  if (solution >= 1 && solution <= kCResSolutions) return true;
  err_Declare(source, ERR_SEV_ERROR, ALGERR_INVALID_OPTION, 1, ERR_PARAM_STRING, "Best Solution");
  return false;
}

}  // namespace

// The object owns its CRes through a plain pointer, and copying is deleted so that no second owner
// can free it. The header only forward-declares CRes, so the delete has to stand here, where the
// full type is known.
CCoSMCR::~CCoSMCR() { delete m_pCRes; }

// ---- Not implemented --------------------------------------------------------------------

HRESULT CCoSMCR::Initialize(SAFEARRAY**, TransformOpts*) { return NotImplementedFrame(kEdge, "CCoSMCR::Initialize"); }
HRESULT CCoSMCR::SetTransformHelper(TransformHelperItem, SAFEARRAY**, LONG, LONG) {
  return NotImplementedFrame(kEdge, "CCoSMCR::SetTransformHelper");
}
HRESULT CCoSMCR::GetAlignToAnchors(SAFEARRAY**) { return NotImplementedFrame(kEdge, "CCoSMCR::GetAlignToAnchors"); }
HRESULT CCoSMCR::Run(SAFEARRAY**, LONG, LONG, ROptSMCRstruct*, SAFEARRAY**) {
  return NotImplementedFrame(kEdge, "CCoSMCR::Run", "IDoSMCR::RunDW");
}
HRESULT CCoSMCR::CancelRun() { return NotImplementedFrame(kEdge, "CCoSMCR::CancelRun"); }
HRESULT CCoSMCR::GetProgress(float*) { return NotImplementedFrame(kEdge, "CCoSMCR::GetProgress"); }

// ---- Run ----------------------------------------------------------------------------------

HRESULT CCoSMCR::RunDW(LONG node, ROptSMCRstruct* options) {
  // The frame receives the run as two steps: the first lambda computes on the subset node, the
  // second writes the model under the options node. GenResults reads the CRes that RunUsingDW
  // leaves in m_pCRes, so the steps depend on that order.
  return RunDWFrame<SMCROptions>(
      kEdge, kSrcRunDW, "SMCR", static_cast<EXTERN_DATA_WAREHOUSE_ID>(node), options,
      [&](EXTERN_DATA_WAREHOUSE_ID subset) { return RunUsingDW(subset, true, true); },
      [&](EXTERN_DATA_WAREHOUSE_ID optionsNode) { return GenResults(optionsNode); });
}

// Loads X and the options of a subset into a fresh CRes. With run true it also computes; with run
// false it stops after loading, which is how RestoreAlg gets an object that knows its sample and
// variable counts and can be filled from stored arrays.
bool CCoSMCR::RunUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, bool release, bool run) {
  if (release) ReleaseRunData();
  AlgOptions* options = nullptr;
  Held<Matrix> X(GenAlgRunX(subset, TAGREF_TYPE_SMCR_OPTIONS, &options));
  if (!X || options == nullptr) return false;
  ROptSMCRstruct record{};
  // The downcast rests on the tag passed to GenAlgRunX just above, which asks for SMCR options;
  // the two must be changed together.
  static_cast<SMCROptions*>(options)->GetRecord(&record);
  delete m_pCRes;
  // The result is stored even when the allocation fails, so m_pCRes becomes null instead of still
  // pointing at the object just deleted. The destructor and the getters rely on that.
  m_pCRes = new (std::nothrow) CRes();
  if (m_pCRes == nullptr) {
    err_DeclareCode(kSrcRunUsingDW, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  m_pCRes->SetX(X.get());
  // The source count is fixed at 2 because CRes::Run refuses any other. The scaling choice is
  // passed along, but CRes::SetOptions ignores it and works unscaled.
  m_pCRes->SetOptions(record.eScalingChoice, 2);
  // CRes::Run has failure paths that declare nothing, such as a failed allocation, so a general
  // step error is offered here for the case that none is pending.
  if (run && !m_pCRes->Run()) {
    algerr::DeclareUnlessPending(kSrcRunUsingDW, ALGERR_STEP_FAILED, "CRes::Run");
    return false;
  }
  return true;
}

bool CCoSMCR::GenResults(EXTERN_DATA_WAREHOUSE_ID optionsNode) {
  // Holds after a successful RunUsingDW, which leaves a computed CRes behind; the lambdas below
  // read all their results from it.
  VM_ASSERT(m_pCRes != nullptr);
  const CRes& cres = *m_pCRes;
  return resolution::WriteRunModel<SMCROptions, ModelSMCR>(
      *this, optionsNode, "MCR %s", TAGREF_TYPE_HOLDER_SMCR, static_cast<IDoSMCR*>(this), kSrcRunDW,
      [&](ModelHeaderInfo& info, const ROptSMCRstruct& r) {
        // Scaling and factor count come from the options record, while the sample and variable
        // counts come from the CRes, that is from the X that was really used.
        info.SetCounts(r.eScalingChoice, 0, 0, r.lNumFactorsToExtract, static_cast<LONG>(cres.GetNumSamples()),
                       static_cast<LONG>(cres.GetNumVariables()));
      },
      [&](ModelSMCR* model, const ROptSMCRstruct&) {
        // After a run this is solution 1, because CRes::Run ends by selecting it.
        model->SetOptimalSolution(static_cast<ULONG>(cres.GetSolution()));
        model->SetSolutionCount(kCResSolutions);
        // The chain stops at the first array that cannot be stored and fails the whole model.
        // These four arrays are the ones CCoSMCRPredict::InitPredComputationalClass insists on, so
        // leaving one out would make the model useless for prediction.
        return StoreArray(cres.GetXOffset(), [&](NVectorFloat* a) { return model->SetOffsetVector(a); }) &&
               StoreArray(cres.GetXFactor(), [&](NVectorFloat* a) { return model->SetFactorVector(a); }) &&
               StoreArray(cres.GetLoadingsNormalized(),
                          [&](NVectorFloat* a) { return model->SetNormalizedLoadings(a); }) &&
               StoreArray(cres.GetScoreBounds(), [&](NVectorFloat* a) { return model->SetNormalizedScoreBounds(a); });
      });
}

// ---- Getters ------------------------------------------------------------------------------

HRESULT CCoSMCR::GetBestSolution(LONG* bestSolution) {
  return GetterFrame(kEdge, "CCoSMCR::GetBestSolution", m_pCRes, {{bestSolution, "BestSolution"}}, [&]() -> HRESULT {
    *bestSolution = m_pCRes->GetSolution();
    return S_OK;
  });
}

HRESULT CCoSMCR::GetScalingVector(ScalingVector which, SAFEARRAY** result) {
  // Cleared before the frame starts, so a call that fails inside it leaves null rather than the
  // caller's old pointer. The null test is needed here because this runs ahead of the frame.
  if (result != nullptr) *result = nullptr;
  return GetterFrame(kEdge, "CCoSMCR::GetScalingVector", m_pCRes, {{result, "ppsaVec"}}, [&]() -> HRESULT {
    if (which == svOffset) return GenSAFromResultVector(m_pCRes->GetXOffset(), result);
    if (which == svFactor) return GenSAFromResultVector(m_pCRes->GetXFactor(), result);
    DeclareBadEnumValue("CCoSMCR GetScalingVector");
    return E_FAIL;
  });
}

HRESULT CCoSMCR::GetResultMatrix(SMCRResult which, LONG child, LONG bestSolution, LONG* cols, LONG* rows,
                                 SAFEARRAY** result) {
  // All three outputs are reset first, each only if given, so a refused call reports an empty
  // table and not stale sizes.
  if (cols != nullptr) *cols = 0;
  if (rows != nullptr) *rows = 0;
  if (result != nullptr) *result = nullptr;
  return GetterFrame(
      kEdge, "CCoSMCR::GetResultMatrix", m_pCRes, {{cols, "NumCols"}, {rows, "NumRows"}, {result, "ppsaResult"}},
      [&]() -> HRESULT {
        CRes& cres = *m_pCRes;
        // A nonzero number changes the CRes for good, not just for this call: after asking with 5,
        // a call with 0 reads solution 5 again and GetBestSolution answers 5. Zero means keep the
        // current selection.
        if (bestSolution != 0) {
          if (!IsSolutionOK(bestSolution, kSrcGetResult)) return E_FAIL;
          cres.SetSolution(bestSolution);
        }
        // One holder takes whichever table the switch picks and lets go of it when the lambda
        // ends, after the conversion to a SAFEARRAY.
        Held<Matrix> table;
        switch (which) {
          case smcrEigenvalues: table.reset(cres.GetEigenvalues()); break;
          case smcrScores: table.reset(cres.GetScoresTable()); break;
          case smcrLoadings: table.reset(cres.GetLoadingsTable()); break;
          case smcrScoresNormalized: table.reset(cres.GetScoresNormalized()); break;
          case smcrScoresNormalizedBounds: table.reset(cres.GetScoreBounds()); break;
          case smcrLoadingsNormalized: table.reset(cres.GetLoadingsNormalized()); break;
          case smcrSourceProfiles: table.reset(cres.GetSourceProfiles()); break;
          case smcrSourceAmounts: table.reset(cres.GetSourceAmounts()); break;
          case smcrXResiduals: table.reset(cres.GetXResiduals()); break;
          case smcrPerSourceBoundedProfile:
          case smcrPerSourceBoundedAmount:
            // Only the two per-source tables use child, so it is checked here and ignored for the
            // others. Child 1 means the first source; CRes takes any larger value as the second.
            if (child <= 0) {
              err_Declare(kSrcGetResult, ERR_SEV_ERROR, kErrMustExceed, 2, ERR_PARAM_STRING, "ChildIdx", ERR_PARAM_INT,
                          0);
              return E_FAIL;
            }
            // Either table has two columns for the chosen source: its inner bound first, its outer
            // bound second. They come from the bounds alone and do not depend on the selected
            // solution.
            table.reset(which == smcrPerSourceBoundedProfile ? cres.GetBoundedProfiles(child)
                                                             : cres.GetBoundedAmounts(child));
            break;
          default:
            DeclareBadEnumValue(kSrcGetResult);
            return E_FAIL;
        }
        return GenSAFromResultMatrix(table.get(), cols, rows, result);
      });
}

// ---- Restore ------------------------------------------------------------------------------

HRESULT CCoSMCR::RestoreAlg(LONG node, SAFEARRAY** offsets, SAFEARRAY** factors, SAFEARRAY** eigenvalues,
                            SAFEARRAY** loadings, SAFEARRAY** scores, SAFEARRAY** normalizedLoadings,
                            SAFEARRAY** normalizedScores, SAFEARRAY** bounds, LONG bestSolution) {
  // Rebuilds a run without computing it: finds the subset above the node, loads its X and options
  // with run set to false, then puts the stored arrays where the computed ones would be.
  return RestoreFrame(kRestoreEdge, kSrcRestore, [&] {
    const EXTERN_DATA_WAREHOUSE_ID subset = resolution::SubsetAbove(node, kSrcRestore);
    // A subset of 0 means none was found; the short circuit keeps RunUsingDW from being called
    // with it. Restore needs the CRes made here, so it must come second.
    if (subset == 0 || !RunUsingDW(subset, true, false)) return RestoreOutcome::kFailed;
    return Restore(offsets, factors, eigenvalues, loadings, scores, normalizedLoadings, normalizedScores, bounds,
                   bestSolution)
               ? RestoreOutcome::kComplete
               : RestoreOutcome::kFailed;
  });
}

bool CCoSMCR::Restore(SAFEARRAY** offsets, SAFEARRAY** factors, SAFEARRAY** eigenvalues, SAFEARRAY** loadings,
                      SAFEARRAY** scores, SAFEARRAY** normalizedLoadings, SAFEARRAY** normalizedScores,
                      SAFEARRAY** bounds, LONG bestSolution) {
  CRes& cres = *m_pCRes;
  if (!IsSolutionOK(bestSolution, kSrcRestore)) return false;
  // The expected sizes come from the X just loaded, so arrays saved from a subset of another size
  // are refused. With 10 samples and 200 variables, scores must be 2 columns by 10 rows and
  // loadings 2 by 200.
  const LONG m = static_cast<LONG>(cres.GetNumVariables()), n = static_cast<LONG>(cres.GetNumSamples());
  // Every table is required, in its shape (a missing or misshapen array is
  // refused with the reason).
  Held<Matrix> E(MatrixFromArray(eigenvalues, 3, 2, "Eigenvalues", kSrcRestore));
  // From here each array is converted only if the one before it succeeded. The first refusal
  // therefore leaves all later holders empty, its own error is the only one declared, and the
  // single test of factor below covers all eight arrays.
  Held<Matrix> L(E ? MatrixFromArray(loadings, 2, m, "Loadings", kSrcRestore) : nullptr);
  Held<Matrix> T(L ? MatrixFromArray(scores, 2, n, "Scores", kSrcRestore) : nullptr);
  Held<Matrix> LN(T ? MatrixFromArray(normalizedLoadings, 2, m, "Normalized loadings", kSrcRestore) : nullptr);
  Held<Matrix> TN(LN ? MatrixFromArray(normalizedScores, 2, n, "Normalized scores", kSrcRestore) : nullptr);
  Held<Matrix> B(TN ? MatrixFromArray(bounds, 2, 4, "Normalized score bounds", kSrcRestore) : nullptr);
  Held<Vector> offset(B ? VectorFromArray(offsets, "Offset vector", kSrcRestore) : nullptr);
  Held<Vector> factor(offset ? VectorFromArray(factors, "Factor vector", kSrcRestore) : nullptr);
  if (!factor) return false;
  // VectorFromArray is given no expected length, unlike the matrix conversions, so the lengths are
  // compared here.
  if (offset->Size() != static_cast<ULONG>(m) || factor->Size() != static_cast<ULONG>(m)) {
    algerr::DeclareText(kSrcRestore, "The scaling vectors must have one entry per variable.");
    return false;
  }
  // Setting starts only after every array has passed, so a refused restore puts none of the stored
  // tables into the CRes.
  cres.SetSolution(bestSolution);
  cres.SetEigenvalues(E.get());
  cres.SetLoadingsTable(L.get());
  cres.SetScoresTable(T.get());
  cres.SetLoadingsNormalized(LN.get());
  cres.SetScoresNormalized(TN.get());
  cres.SetScoreBounds(B.get());
  cres.SetXOffset(offset.get());
  cres.SetXFactor(factor.get());
  return true;
}
