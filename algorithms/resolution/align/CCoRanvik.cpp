// CCoRanvik: profile alignment through COM (a dataset to a dataset, or the
// caller's arrays to targets kept in the warehouse).
#include "algorithms/resolution/align/CCoRanvik.h"

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/GlobalWarehouse.h"
#include "algorithms/framework/IncludedData.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "algorithms/resolution/align/AlgAlign.h"
#include "core/DataConversion.h"
#include "core/Held.h"
#include "core/Matrix.h"
#include "foundation/ErrorStack.h"
#include "foundation/MessageCodes.h"
#include "foundation/NVector.h"
#include "foundation/TagRefTypes.h"

namespace {

constexpr boundary::AutomationEdge kEdge1{CLSID_CoRanvik, IID_IURanvik1};
constexpr boundary::AutomationEdge kEdge2{CLSID_CoRanvik, IID_IURanvik2};
constexpr const char* kSrcRunDW = "CCoRanvik::RunDW";
constexpr const char* kSrcRun = "CCoRanvik::Run";
// Source name for DoRun's errors about the target node, which sets them apart from sample errors
// under kSrcRun.
constexpr const char* kSrcGenTarget = "CCoRanvik::GenTarget";
constexpr const char* kSrcTarget = "CCoRanvik::WarehouseTarget";
constexpr const char* kSrcAligned = "CCoRanvik::GetAlignedData";
constexpr const char* kSrcRemove = "CCoRanvik::RemoveTarget";
constexpr const char* kSrcInitialize = "CCoRanvik::Initialize";

// Node 0 yields edttUNDEFINED without a warehouse call, so callers can compare the label without
// first testing the node.
EXTERN_DATA_TYPE_TAG LabelOf(IShareData* dw, EXTERN_DATA_WAREHOUSE_ID node) {
  EXTERN_DATA_TYPE_TAG label = edttUNDEFINED;
  if (node != 0) dw->GetLabel(node, &label);
  return label;
}

// The X of a dataset (its XVAR_DATA child's float array) as a new matrix,
// or null with 20800 naming `what` (20940 when it holds a value that is not
// finite). When the warehouse does not know the dataset node, its own reason
// stays below that record (the host reads which dataset and why); other
// warehouse noise is cleared.
Matrix* DatasetX(IShareData* dw, EXTERN_DATA_WAREHOUSE_ID dataset, const char* what) {
  EXTERN_DATA_WAREHOUSE_ID xnode = 0;
  TagRef* data = nullptr;
  // Remembers whether the lookup itself succeeded, as this decides below whether the warehouse's
  // own error is kept.
  const bool known = dataset != 0 && SUCCEEDED(dw->FindChild(edttXVAR_DATA, dataset, &xnode));
  if (xnode != 0) dw->GetData(xnode, &data);
  // Only float vectors are converted. Another record type ends in the same error as missing data.
  Matrix* x = data != nullptr && data->GetType() == TAGREF_TYPE_NVECTOR_FLOAT ? MatrixOfRecord(data) : nullptr;
  if (x == nullptr) {
    if (known || dataset == 0) boundary::ClearPendingErrors();
    err_Declare(kSrcRunDW, ERR_SEV_ERROR, ALGERR_ALIGN_DATA_MISSING, 1, ERR_PARAM_STRING, what);
  } else if (!IncludedRowsFinite(x, nullptr, what, kSrcRunDW)) {
    // The matrix is new and has no holder yet, so it must be disposed of here before null is
    // returned.
    x->Shake();
    x = nullptr;
  }
  return x;
}

// A new child of `parent` (flags 3) labelled RESULT holding `record`, or 0
// (the record is freed when nobody holds it).
EXTERN_DATA_WAREHOUSE_ID AddResult(IShareData* dw, EXTERN_DATA_WAREHOUSE_ID parent, TagRef* record) {
  // The lock holds the record while the node is built. When a later step fails, letting go of the
  // lock frees a record nobody else holds, so callers can pass a new record without cleaning up.
  TagLock held(record);
  EXTERN_DATA_WAREHOUSE_ID node = 0;
  if (!held.Held() || FAILED(dw->AddChild(parent, 3, &node)) || node == 0) return 0;
  if (FAILED(dw->Label(node, edttRESULT)) || FAILED(dw->SetData(node, record))) {
    // Takes the half-built node out again, so a failure leaves no unlabelled or empty child under
    // the parent.
    dw->Remove(node);
    return 0;
  }
  return node;
}

}  // namespace

CCoRanvik::CCoRanvik() = default;
CCoRanvik::~CCoRanvik() = default;

// Must run before Align, which is where the seeds are drawn. Without a fixed seed the aligner goes
// on deriving them from its inputs.
void CCoRanvik::Seed(AlgAlign& aligner) const {
  if (m_bSeeded) aligner.SetNoiseSeed(m_uSeed);
}

// ---- IURanvik1 ------------------------------------------------------------------------

bool CCoRanvik::DoRunDW(EXTERN_DATA_WAREHOUSE_ID sample, EXTERN_DATA_WAREHOUSE_ID target,
                        const ROptRanvikstruct& options, LONG* pAligned) {
  IShareData* dw = RequireWarehouse(kSrcRunDW);
  if (dw == nullptr) return false;
  // The target is read first, so when both datasets are unusable the error names the target.
  numerics::Held<Matrix> targetX(DatasetX(dw, target, "Align target"));
  if (!targetX) return false;
  numerics::Held<Matrix> sampleX(DatasetX(dw, sample, "Sample to align"));
  if (!sampleX) return false;
  // The aligner lives for this call only. Nothing carries over to the next RunDW, and a padded
  // target is built each time.
  AlgAlign aligner(targetX.get(), options.lSegmentSize, options.lWarpFactor);
  aligner.SetShiftPoints(options.lNumShiftPoints);
  aligner.SetSegmentsToPad(options.lNumSegmentsToPad);
  aligner.SetPadType(options.lPadType);
  Seed(aligner);
  float quality = 0.0f;
  if (!aligner.Align(sampleX.get(), &quality, options.eMode)) return false;

  // The result under the sample's X node, its figures under the result.
  EXTERN_DATA_WAREHOUSE_ID xnode = 0;
  // Looked up again because DatasetX hands back only the matrix, not the node it came from.
  dw->FindChild(edttXVAR_DATA, sample, &xnode);
  // A result that could not be turned into a record arrives as null, which AddResult answers with
  // 0, so one check covers both failures.
  const EXTERN_DATA_WAREHOUSE_ID result = AddResult(dw, xnode, GenTagRefFromDatatype(aligner.GetAlignedResult()));
  if (result == 0) {
    algerr::DeclareUnlessPending(kSrcRunDW, DWERR_OPERATION_FAILED);
    return false;
  }
  // Tells a shift of 0 that was found from no shift search at all: in the latter case the second
  // and third figures are 1e38 instead of 0.
  const bool shifted = options.lNumShiftPoints > 0;
  // The order is fixed for readers of the record: quality, best shift, correlation at that shift.
  // AddResult takes over the cleanup if storing it fails.
  auto* figures = new NVectorFloat(1, 3u);
  figures->Set(quality, 0u);
  figures->Set(shifted ? static_cast<float>(aligner.GetBestShift()) : 1e38f, 1u);
  figures->Set(shifted ? aligner.GetBestShiftCorrelation() : 1e38f, 2u);
  const EXTERN_DATA_WAREHOUSE_ID qualifiers = AddResult(dw, result, figures);
  if (qualifiers == 0 || FAILED(dw->Name(qualifiers, "Qualifiers"))) {
    // Removes the aligned data as well, so that a failed call does not leave a result without its
    // figures.
    dw->Remove(result);
    algerr::DeclareUnlessPending(kSrcRunDW, DWERR_OPERATION_FAILED);
    return false;
  }
  *pAligned = static_cast<LONG>(result);
  return true;
}

HRESULT STDMETHODCALLTYPE CCoRanvik::RunDW(LONG SampleToAlignDataset, LONG TargetDataset, ROptRanvikstruct* Options,
                                           LONG* pAligned) {
  return algerr::GuardedCall(kEdge1, kSrcRunDW, [&] {
    // Both pointers are checked before either is used. The output is then set to 0, so a failed
    // run does not leave an old node number with the caller.
    if (!algerr::kGuard.Need(pAligned, kSrcRunDW, "pAligned") || !algerr::kGuard.Need(Options, kSrcRunDW, "Options"))
      return false;
    *pAligned = 0;
    return DoRunDW(static_cast<EXTERN_DATA_WAREHOUSE_ID>(SampleToAlignDataset),
                   static_cast<EXTERN_DATA_WAREHOUSE_ID>(TargetDataset), *Options, pAligned);
  });
}

// RunDW finishes its work before it returns, and no running state is kept that could be cancelled.
HRESULT STDMETHODCALLTYPE CCoRanvik::CancelRun() { return E_NOTIMPL; }

// ---- IURanvik2 ------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CCoRanvik::Initialize(LONG lngSegmentSz, LONG lngWarpFactor, LONG lngNumShiftPoints,
                                                LONG lngNumSegmentsToPad, LONG) {
  return algerr::GuardedCall(kEdge2, kSrcInitialize, [&] {
    // Replaces any earlier aligner together with its target and result. The target is null until
    // Run supplies one. The numbers are not checked here; a segment size of 1, for example, is
    // refused only when a run gets as far as warping.
    m_pAlign = std::make_unique<AlgAlign>(nullptr, lngSegmentSz, lngWarpFactor);
    m_pAlign->SetShiftPoints(lngNumShiftPoints);
    m_pAlign->SetSegmentsToPad(lngNumSegmentsToPad);
    m_pAlign->SetPadType(0);
    Seed(*m_pAlign);
    return true;
  });
}

HRESULT STDMETHODCALLTYPE CCoRanvik::WarehouseTarget(SAFEARRAY** ppsaTarget, LONG NumXVars, LONG NumXRows,
                                                     LONG* pTargetID) {
  return algerr::GuardedCall(kEdge2, kSrcTarget, [&] {
    if (!algerr::kGuard.Need(pTargetID, kSrcTarget, "pTargetID")) return false;
    *pTargetID = 0;
    // Converts the caller's array to a float record of NumXVars by NumXRows.
    TagRef* x = GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, ppsaTarget, NumXVars, NumXRows);
    if (x == nullptr) {
      algerr::DeclareUnlessPending(kSrcTarget, ALGERR_MISSING_OBJECT, "Target in SafeArray");
      return false;
    }
    EXTERN_DATA_WAREHOUSE_ID dataset = 0;
    if (!WarehouseRanvikNVF(&dataset, x)) return false;
    IShareData* dw = RequireWarehouse(kSrcTarget);
    EXTERN_DATA_WAREHOUSE_ID xnode = 0;
    // The caller is given the X node, not the dataset: Run reads its data directly from that node,
    // and RemoveTarget climbs from it to the dataset.
    if (dw != nullptr) dw->FindChild(edttXVAR_DATA, dataset, &xnode);
    if (xnode == 0) {
      // The caller never learns the number of this dataset, so it could not remove it later.
      if (dw != nullptr) dw->Remove(dataset);
      algerr::DeclareUnlessPending(kSrcTarget, DWERR_OPERATION_FAILED);
      return false;
    }
    *pTargetID = static_cast<LONG>(xnode);
    return true;
  });
}

// Needs Initialize first. The target is checked before the sample is converted, and Align then
// checks that their row counts agree.
bool CCoRanvik::DoRun(EXTERN_DATA_WAREHOUSE_ID target, SAFEARRAY** sample, LONG cols, LONG rows, ALIGNMENT_ALG mode,
                      float* quality) {
  if (!m_pAlign) {
    algerr::DeclareText(kSrcRun, "Call method Initialize first.");
    return false;
  }
  IShareData* dw = RequireWarehouse(kSrcRun);
  if (dw == nullptr) return false;
  TagRef* data = nullptr;
  if (target != 0) dw->GetData(target, &data);
  if (data == nullptr) {
    // Drops what the warehouse declared about the failed read, so that the text below is reported
    // on its own.
    boundary::ClearPendingErrors();
    algerr::DeclareText(kSrcGenTarget, "GetData called failed");
    return false;
  }
  if (data->GetType() != TAGREF_TYPE_NVECTOR_FLOAT) {
    err_DeclareCode(kSrcGenTarget, ALGERR_WRONG_OBJECT_TYPE);
    return false;
  }
  // Read again from the warehouse on each run, so the aligner works with what the node holds now.
  numerics::Held<Matrix> targetX(MatrixOfRecord(data));
  if (!targetX) {
    algerr::DeclareUnlessPending(kSrcGenTarget, ALGERR_WRONG_OBJECT_TYPE);
    return false;
  }
  if (!IncludedRowsFinite(targetX.get(), nullptr, "Align target", kSrcGenTarget)) return false;
  // The same target node keeps the padded target of earlier runs.
  m_pAlign->SetTarget(targetX.get());
  // Converted only after the target has passed its checks. A failure from here on leaves the new
  // target in the aligner, but Run then discards the aligner anyway.
  numerics::Held<Matrix> sampleX(MatrixFromArray(sample, cols, rows, "Sample", kSrcRun));
  if (!sampleX) return false;
  return m_pAlign->Align(sampleX.get(), quality, mode);
}

HRESULT STDMETHODCALLTYPE CCoRanvik::Run(LONG dwhTargetId, SAFEARRAY** ppsaSample, LONG NumXCols, LONG NumXRows,
                                         ALIGNMENT_ALG eMode, float* pfQuality) {
  return algerr::GuardedCall(kEdge2, kSrcRun, [&] {
    // This failure returns before the run starts, so it is the one that leaves the aligner in
    // place.
    if (!algerr::kGuard.Need(pfQuality, kSrcRun, "pfQuality")) return false;
    float quality = 0.0f;
    if (DoRun(static_cast<EXTERN_DATA_WAREHOUSE_ID>(dwhTargetId), ppsaSample, NumXCols, NumXRows, eMode, &quality)) {
      *pfQuality = quality;
      return true;
    }
    // A failed run ends the aligner.
    *pfQuality = -2.0f;
    // Initialize has to be called again after a failure, even one caused only by a bad target
    // number. The last aligned result goes too, so GetAlignedData then reports that there are no
    // results. The quality of -2 cannot be mistaken for a correlation, nor for the -1 of a run
    // without warping or shift.
    m_pAlign.reset();
    return false;
  });
}

HRESULT STDMETHODCALLTYPE CCoRanvik::GetAlignedData(LONG* NumCols, LONG* NumRows, SAFEARRAY** ppsaResult) {
  return algerr::GuardedCall(kEdge2, kSrcAligned, [&] {
    if (!algerr::kGuard.Need(NumCols, kSrcAligned, "NumCols") || !algerr::kGuard.Need(NumRows, kSrcAligned, "NumRows") ||
        !algerr::kGuard.Need(ppsaResult, kSrcAligned, "ppsaResult"))
      return false;
    *NumCols = *NumRows = 0;
    *ppsaResult = nullptr;
    // Empty before Initialize, before the first successful run and after a failed one; the three
    // cases share one error.
    Matrix* result = m_pAlign ? m_pAlign->GetAlignedResult() : nullptr;
    if (result == nullptr) {
      err_DeclareCode(kSrcAligned, ALGERR_NO_RESULTS);
      return false;
    }
    // Success also requires an actual array, so the caller does not get a good status with a null
    // result.
    return SUCCEEDED(GenSAFromResultMatrix(result, NumCols, NumRows, ppsaResult)) && *ppsaResult != nullptr;
  });
}

HRESULT STDMETHODCALLTYPE CCoRanvik::RemoveTarget(LONG TargetID) {
  return algerr::GuardedCall(kEdge2, kSrcRemove, [&] {
    if (TargetID == 0) {
      err_DeclareCode(kSrcRemove, ALGERR_TARGET_ID_ZERO);
      return false;
    }
    IShareData* dw = RequireWarehouse(kSrcRemove);
    if (dw == nullptr) return false;
    const auto node = static_cast<EXTERN_DATA_WAREHOUSE_ID>(TargetID);
    EXTERN_DATA_WAREHOUSE_ID dataset = 0, root = 0;
    // Climbs only from an X node. For another label dataset stays 0, and the test below refuses
    // the request.
    if (LabelOf(dw, node) == edttXVAR_DATA) dw->Parent(node, &dataset);
    // A target dataset stands at the top with no parent, so root must remain 0. A dataset placed
    // under another node is refused by that.
    if (dataset != 0) dw->Parent(dataset, &root);
    // Only what WarehouseTarget made: never a node of the host's own data.
    if (dataset == 0 || root != 0 || LabelOf(dw, dataset) != edttDATASET) {
      // Clears errors raised by the lookups, so the caller reads only the refusal.
      boundary::ClearPendingErrors();
      algerr::DeclareText(kSrcRemove, "TargetID is not the X node of a target dataset.");
      return false;
    }
    // Removes the dataset rather than the X node passed in, since WarehouseTarget created both.
    if (FAILED(dw->Remove(dataset))) {
      algerr::DeclareUnlessPending(kSrcRemove, DWERR_OPERATION_FAILED);
      return false;
    }
    return true;
  });
}
