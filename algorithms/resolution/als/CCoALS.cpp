// CCoALS: the ALS run object: runs the resolution on a warehouse subset,
// writes its model, answers the result getters (solving anew for another
// number of sources) and rebuilds a run from stored arrays.
#include "algorithms/resolution/als/CCoALS.h"

#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/ModelHeaderInfo.h"
#include "algorithms/framework/ResultUtilities.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "algorithms/resolution/als/ALS.h"
#include "algorithms/resolution/als/ResolutionRun.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/NVector.h"
#include "foundation/TagRefTypes.h"
#include "models/AlgOptions.h"
#include "models/ModelALS.h"
#include "models/ModelHolder.h"

using numerics::Held;
using resolution::On;
using resolution::StoreArray;

namespace {

constexpr boundary::AutomationEdge kEdge{CLSID_CoALS, IID_IDoALS};
// RestoreAlg belongs to the second interface, IDoALSRestore, so its frame gets this pair while the
// IDoALS methods use kEdge.
constexpr boundary::AutomationEdge kRestoreEdge{CLSID_CoALS, IID_IDoALSRestore};
constexpr const char* kSrcRunDW = "CCoALS::RunDW";
constexpr const char* kSrcRunUsingDW = "CCoALS::RunUsingDW";
constexpr const char* kSrcGetResult = "CCoALS GetResultMatrix";
constexpr const char* kSrcScaling = "CCoALS GetScalingVector";
constexpr const char* kSrcRestore = "CCoALS::RestoreAlg";
// Source name for errors about the number of sources in Restore; its other errors carry
// kSrcRestore.
constexpr const char* kSrcBestCount = "CCoALS";

}  // namespace

// The object is the sole owner of m_pALS, and copying is deleted, so nothing else frees it. The
// destructor has to stay in this file: the header only forward-declares ALS, and deleting an
// incomplete type would not run its destructor properly.
CCoALS::~CCoALS() { delete m_pALS; }

// ---- Not implemented --------------------------------------------------------------------

HRESULT CCoALS::Initialize(SAFEARRAY**, TransformOpts*) { return NotImplementedFrame(kEdge, "CCoALS::Initialize"); }
HRESULT CCoALS::Run(SAFEARRAY**, LONG, LONG, ROptALSstruct*, SAFEARRAY**) {
  return NotImplementedFrame(kEdge, "CCoALS::Run", "IDoALS::RunDW");
}
HRESULT CCoALS::SetTransformHelper(TransformHelperItem, SAFEARRAY**, LONG, LONG) {
  return NotImplementedFrame(kEdge, "CCoALS::SetTransformHelper");
}
HRESULT CCoALS::GetAlignToAnchors(SAFEARRAY**) { return NotImplementedFrame(kEdge, "CCoALS::GetAlignToAnchors"); }
HRESULT CCoALS::CancelRun() { return NotImplementedFrame(kEdge, "CCoALS::CancelRun"); }
HRESULT CCoALS::GetProgress(float*) { return NotImplementedFrame(kEdge, "CCoALS::GetProgress"); }

// ---- Run ----------------------------------------------------------------------------------

HRESULT CCoALS::RunDW(LONG node, ROptALSstruct* options) {
  // The frame receives two steps: the first loads the subset, prepares a fresh ALS and runs it,
  // the second writes the model. The second depends on the first, because GenResults reads
  // everything from m_pALS.
  return RunDWFrame<ALSOptions>(
      kEdge, kSrcRunDW, "ALS", static_cast<EXTERN_DATA_WAREHOUSE_ID>(node), options,
      [&](EXTERN_DATA_WAREHOUSE_ID subset) { return RunUsingDW(subset, true, true); },
      [&](EXTERN_DATA_WAREHOUSE_ID optionsNode) { return GenResults(optionsNode); });
}

bool CCoALS::RunUsingDW(EXTERN_DATA_WAREHOUSE_ID subset, bool release, bool run) {
  if (release) ReleaseRunData();
  AlgOptions* options = nullptr;
  // Held releases X on every return path below. Both the matrix and the options are needed, so
  // either one missing ends the call before the ALS of an earlier run is replaced.
  Held<Matrix> X(GenAlgRunX(subset, TAGREF_TYPE_ALS_OPTIONS, &options));
  if (!X || options == nullptr) return false;
  ROptALSstruct record{};
  static_cast<ALSOptions*>(options)->GetRecord(&record);
  PrepareAlgRunCompClass(X.get(), record);
  // PrepareAlgRunCompClass returns nothing; a failed allocation shows only as a null m_pALS, so
  // this test must come before any use of it.
  if (m_pALS == nullptr) {
    err_DeclareCode(kSrcRunUsingDW, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  // RestoreAlg passes run as false: it wants the ALS loaded with X and options but fills in the
  // solution from stored arrays instead of iterating.
  if (run && !m_pALS->Run()) {
    algerr::DeclareUnlessPending(kSrcRunUsingDW, ALGERR_STEP_FAILED, "ALS::Run");
    return false;
  }
  return true;
}

// Replaces the ALS of any earlier run, so pointers obtained from GetComputationalClass before this
// call are dangling afterwards. The new object gets its data, options, convergence limits and
// initial number of sources here, before the caller runs or restores it.
void CCoALS::PrepareAlgRunCompClass(Matrix* X, const ROptALSstruct& r) {
  delete m_pALS;
  m_pALS = new (std::nothrow) ALS();
  if (m_pALS == nullptr) return;
  m_pALS->SetX(X);
  // The four flags go in as non-negativity of amounts and profiles, then unimodality of amounts
  // and profiles. They are all bool, so a swapped pair would still compile.
  m_pALS->SetOptions(r.eScalingChoice, r.lNumFactorsToExtract, On(r.vbNonNegativityOfAmounts),
                     On(r.vbNonNegativityOfProfiles), On(r.vbUnimodalityOfAmounts), On(r.vbUnimodalityOfProfiles),
                     r.eClosureChoice, r.eInitialEstimatesSource);
  m_pALS->SetConvergence(r.lMaxIterationsToConverge, r.fConvergenceTolerance);
  m_pALS->SetInitialNumSources(r.lInitialNumSources);
}

bool CCoALS::GenResults(EXTERN_DATA_WAREHOUSE_ID optionsNode) {
  VM_ASSERT(m_pALS != nullptr);
  const ALS& als = *m_pALS;
  // The count is signed in ALS and unsigned in the model. A negative value becomes 0 here, where a
  // plain cast of -1 would give a huge count.
  const ULONG k = als.GetNumSources() > 0 ? static_cast<ULONG>(als.GetNumSources()) : 0;
  // The first callback fills the header and the second the model, both from the same options
  // record. CCoALS has two COM interface bases, so the cast states which one is handed over.
  return resolution::WriteRunModel<ALSOptions, ModelALS>(
      *this, optionsNode, "ALS %s", TAGREF_TYPE_HOLDER_ALS, static_cast<IDoALS*>(this), kSrcRunDW,
      [&](ModelHeaderInfo& info, const ROptALSstruct& r) {
        info.SetCounts(r.eScalingChoice, 0, 0, r.lNumFactorsToExtract, static_cast<LONG>(als.GetNumSamples()),
                       static_cast<LONG>(als.GetNumVariables()));
      },
      [&](ModelALS* model, const ROptALSstruct& r) {
        model->SetNumSources(k);
        // The order differs from ALS::SetOptions: here unimodality precedes non-negativity, and
        // both amounts flags precede the profiles flags.
        model->SetConstraints(On(r.vbUnimodalityOfAmounts), On(r.vbNonNegativityOfAmounts),
                              On(r.vbUnimodalityOfProfiles), On(r.vbNonNegativityOfProfiles),
                              static_cast<ULONG>(r.eClosureChoice));
        Held<Matrix> profiles(als.GetSourceProfiles());
        // The profiles are cut to k columns so that the stored table agrees with the number of
        // sources set above. The chain stops at the first failure, which makes the whole callback
        // return false.
        return profiles && profiles->LimitColumns(k) &&
               StoreArray(als.GetXOffset(), [&](NVectorFloat* a) { return model->SetOffsetVector(a); }) &&
               StoreArray(als.GetXFactor(), [&](NVectorFloat* a) { return model->SetFactorVector(a); }) &&
               StoreArray(profiles.get(), [&](NVectorFloat* a) { return model->SetSourceProfiles(a); });
      });
}

// ---- Getters ------------------------------------------------------------------------------

HRESULT CCoALS::GetScalingVector(ScalingVector which, SAFEARRAY** result) {
  // Cleared before the frame checks anything, so a caller sees null rather than an old pointer
  // when the call is refused.
  if (result != nullptr) *result = nullptr;
  return GetterFrame(kEdge, "CCoALS::GetScalingVector", m_pALS, {{result, "ppsaVec"}}, [&]() -> HRESULT {
    if (which == svOffset) return GenSAFromResultVector(m_pALS->GetXOffset(), result);
    if (which == svFactor) return GenSAFromResultVector(m_pALS->GetXFactor(), result);
    DeclareBadEnumValue(kSrcScaling);
    return E_FAIL;
  });
}

HRESULT CCoALS::GetNumberOfIterationsToConverge(LONG* iterations) {
  return GetterFrame(kEdge, "CCoALS::GetNumberOfIterationsToConverge", m_pALS, {{iterations, "NumToConverge"}},
                     [&]() -> HRESULT {
                       // GetConvergence delivers two values; null is passed for the one not wanted
                       // here, and GetValueAtConvergence does the reverse.
                       m_pALS->GetConvergence(iterations, nullptr);
                       return S_OK;
                     });
}

HRESULT CCoALS::GetValueAtConvergence(float* value) {
  return GetterFrame(kEdge, "CCoALS::GetValueAtConvergence", m_pALS, {{value, "ConvergenceValue"}},
                     [&]() -> HRESULT {
                       m_pALS->GetConvergence(nullptr, value);
                       return S_OK;
                     });
}

HRESULT CCoALS::GetBestNumberOfSources(LONG* sources) {
  // The callback writes through the pointer without testing it, so the pointer must stay in the
  // frame's argument list, as in the other getters.
  return GetterFrame(kEdge, "CCoALS::GetBestNumberOfSources", m_pALS, {{sources, "NumSources"}}, [&]() -> HRESULT {
    *sources = m_pALS->GetNumSources();
    return S_OK;
  });
}

HRESULT CCoALS::GetPureIndices(SAFEARRAY** result) {
  if (result != nullptr) *result = nullptr;
  return GetterFrame(kEdge, "CCoALS::GetPureIndices", m_pALS, {{result, "ppsaVec"}},
                     [&]() -> HRESULT { return GenSAFromResultVector(m_pALS->GetPureIndices(), result); });
}

// Reads m_pALS without a test, so call it only once an ALS exists. With K = 5, the counts 1 to 5
// pass, while 0 and 6 declare an error that gives the range 1 to 5.
bool CCoALS::IsSourceCountOK(LONG sources, const char* what, const char* source) const {
  const LONG K = m_pALS->GetMaxSources();
  if (sources >= 1 && sources <= K) return true;
  err_Declare(source, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, what, ERR_PARAM_INT, 1, ERR_PARAM_INT, K);
  return false;
}

HRESULT CCoALS::GetResultMatrix(ALSResult which, LONG bestSolution, LONG* cols, LONG* rows, SAFEARRAY** result) {
  // All outputs are reset first, so a refused call or an unknown selector leaves zero sizes and a
  // null array.
  if (cols != nullptr) *cols = 0;
  if (rows != nullptr) *rows = 0;
  if (result != nullptr) *result = nullptr;
  return GetterFrame(
      kEdge, "CCoALS::GetResultMatrix", m_pALS, {{cols, "NumCols"}, {rows, "NumRows"}, {result, "ppsaResult"}},
      [&]() -> HRESULT {
        ALS& als = *m_pALS;
        // Only these selectors solve for another number of sources; the
        // others answer for the current one whatever number is passed.
        const bool solved = which == alsSourceProfiles || which == alsSourceAmounts || which == alsXResiduals ||
                            which == alsXReconstructed;
        if (solved && bestSolution > 0 && !IsSourceCountOK(bestSolution, "Best Solution", kSrcGetResult))
          return E_FAIL;
        // The new solution replaces the current one in the shared ALS. If 3 sources are current
        // and 4 are requested, the run is solved for 4; a second request for 4 skips the solve,
        // and a later call with 0 returns the 4-source tables.
        if (solved && bestSolution > 0 && bestSolution != als.GetNumSources()) {
          als.SetNumSources(bestSolution);
          if (!als.Solve()) {
            algerr::DeclareUnlessPending(kSrcGetResult, ALGERR_STEP_FAILED, "ALS::Solve");
            return E_FAIL;
          }
        }
        Held<Matrix> table;
        switch (which) {
          case alsEigenvalues: table.reset(als.GetEigenvalues()); break;
          case alsLoadings: table.reset(als.GetLoadings()); break;
          case alsScores: table.reset(als.GetScoresRef()); break;
          case alsSourceProfiles: table.reset(als.GetSourceProfiles()); break;
          case alsSourceAmounts: table.reset(als.GetSourceAmounts()); break;
          case alsInitialProfiles: table.reset(als.GetInitialProfiles()); break;
          case alsInitialAmounts: table.reset(als.GetInitialAmounts()); break;
          case alsXResiduals: table.reset(als.GetXResiduals()); break;
          case alsXReconstructed: table.reset(als.GetXReconstructed()); break;
          case alsLackOfFit: table.reset(als.GetLackOfFit()); break;
          default:
            DeclareBadEnumValue(kSrcGetResult);
            return E_FAIL;
        }
        return GenSAFromResultMatrix(table.get(), cols, rows, result);
      });
}

// ---- Restore ------------------------------------------------------------------------------

HRESULT CCoALS::RestoreAlg(LONG node, SAFEARRAY** offsets, SAFEARRAY** factors, SAFEARRAY** pureIndices,
                           SAFEARRAY** profiles, SAFEARRAY** amounts, LONG bestSolution) {
  return RestoreFrame(kRestoreEdge, kSrcRestore, [&] {
    const EXTERN_DATA_WAREHOUSE_ID subset = resolution::SubsetAbove(node, kSrcRestore);
    // The subset is read again because the stored arrays hold neither X nor the options. This
    // already replaces the previous ALS, so a restore that fails later does not bring the earlier
    // run back.
    if (subset == 0 || !RunUsingDW(subset, true, false)) return RestoreOutcome::kFailed;
    return Restore(offsets, factors, pureIndices, profiles, amounts, bestSolution) ? RestoreOutcome::kComplete
                                                                                   : RestoreOutcome::kFailed;
  });
}

bool CCoALS::Restore(SAFEARRAY** offsets, SAFEARRAY** factors, SAFEARRAY** pureIndices, SAFEARRAY** profiles,
                     SAFEARRAY** amounts, LONG bestSolution) {
  ALS& als = *m_pALS;
  // Zero and negative counts get their own message here, so the range check that follows can fail
  // only at the upper end. With K = 5, a count of 0 fails here and 6 fails there.
  if (bestSolution <= 0) {
    err_Declare(kSrcBestCount, ERR_SEV_ERROR, kErrMustExceed, 2, ERR_PARAM_STRING, "Best number of sources",
                ERR_PARAM_INT, 0);
    return false;
  }
  if (!IsSourceCountOK(bestSolution, "Best number of sources", kSrcBestCount)) return false;
  const ULONG m = als.GetNumVariables(), n = als.GetNumSamples();
  const ULONG K = static_cast<ULONG>(als.GetMaxSources());
  Held<Vector> offset(VectorFromArray(offsets, "Offset vector", kSrcRestore));
  Held<Vector> factor(VectorFromArray(factors, "Factor vector", kSrcRestore));
  if (!offset || !factor) return false;
  // The vectors are applied per variable, so their length must equal the number of columns of the
  // X just loaded from the subset, not that of the run that was stored.
  if (offset->Size() != m || factor->Size() != m) {
    algerr::DeclareText(kSrcRestore, "The scaling vectors must have one entry per variable.");
    return false;
  }
  Held<Vector> pure;
  if (ArrayOf(pureIndices) != nullptr) {
    pure.reset(VectorFromArray(pureIndices, "Pure indices", kSrcRestore));
    if (!pure) return false;
    // The indices count variables when the initial estimates come from columns, and samples
    // otherwise.
    const ULONG limit = als.GetInitialEstimatesSource() == iesCOLS ? m : n;
    // At least K indices are needed, even when bestSolution is smaller. Extra entries are accepted
    // but are range-checked like the rest, and too short a vector gives the same error as a bad
    // index.
    bool inRange = pure->Size() >= K;
    for (ULONG j = 1; inRange && j <= pure->Size(); ++j) {
      const float v = pure->Get(j);
      // Indices are 1-based and held as floats, so the upper bound is exclusive at limit + 1. With
      // a limit of 10, the values 1.0, 10.0 and 10.4 pass, while 0.9 and 11.0 fail; NaN fails too,
      // as both comparisons are false for it.
      inRange = v >= 1.0f && v < static_cast<float>(limit) + 1.0f;
    }
    if (!inRange) {
      err_Declare(kSrcRestore, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "Pure indices", ERR_PARAM_INT,
                  1, ERR_PARAM_INT, static_cast<LONG>(limit));
      return false;
    }
  }
  Held<Matrix> P, C;
  if (ArrayOf(profiles) != nullptr) {
    // The sizes passed use K rather than bestSolution: with K = 5 and bestSolution = 3, five
    // sources are still expected. An absent array is no error and leaves P null; the amounts below
    // work the same way, with n in place of m.
    P.reset(MatrixFromArray(profiles, static_cast<LONG>(K), static_cast<LONG>(m), "Profiles", kSrcRestore));
    if (!P) return false;
  }
  if (ArrayOf(amounts) != nullptr) {
    C.reset(MatrixFromArray(amounts, static_cast<LONG>(K), static_cast<LONG>(n), "Amounts", kSrcRestore));
    if (!C) return false;
  }
  // Nothing in the ALS is changed until every array has been read and checked, so a rejected
  // argument leaves it as RunUsingDW prepared it.
  als.SetNumSources(bestSolution);
  als.SetXOffset(offset.get());
  als.SetXFactor(factor.get());
  als.SetPureIndices(pure.get());
  // Restore takes the stored tables, null where absent, and Solve then produces the solution for
  // bestSolution sources, so the order matters. The fallback error names ALS::Restore whichever of
  // the two failed.
  if (!als.Restore(P.get(), C.get()) || !als.Solve()) {
    algerr::DeclareUnlessPending(kSrcRestore, ALGERR_STEP_FAILED, "ALS::Restore");
    return false;
  }
  return true;
}
