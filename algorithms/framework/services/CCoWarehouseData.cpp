// CCoWarehouseData: puts a host's run data (X, Y, class vector, recipe and
// helpers) into the warehouse for a run's RunDW, and manages the datasets and
// results of profile alignment.
#include "algorithms/framework/services/CCoWarehouseData.h"

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/CoBase.h"
#include "algorithms/framework/GlobalWarehouse.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/transform/TransformRecipe.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "core/DataBitmap.h"
#include "foundation/Assert.h"
#include "foundation/ComBoundary.h"
#include "foundation/ErrorLog.h"
#include "foundation/ErrorStack.h"
#include "foundation/NVector.h"
#include "foundation/TagRef.h"
#include "foundation/TagRefTypes.h"
#include "models/AlgOptions.h"
#include "models/TransformOptions.h"

namespace {

using algerr::DeclareText;
using algerr::GuardedCall;
using algerr::kGuard;

// The class serves two interfaces, and each guarded method passes the edge of the interface it
// belongs to: the run methods this one, the alignment methods the next.
constexpr boundary::AutomationEdge kAlgRunEdge{CLSID_CoWarehouseData, IID_IForAlgRun};
constexpr boundary::AutomationEdge kRanvikEdge{CLSID_CoWarehouseData, IID_IForRanvik};

constexpr const char* kSrcSupply = "CCoWarehouseData::SupplyAlgRunData";
constexpr const char* kSrcTransform = "CCoWarehouseData::AddTransformOptions";
constexpr const char* kSrcCommon = "CCoWarehouseData::AddCommonHelpers";
constexpr const char* kSrcMask = "CCoWarehouseData::AddMaskHelpers";
constexpr const char* kSrcAlign = "CCoWarehouseData::AddAlignHelpers";
constexpr const char* kSrcCanContinue = "CCoWarehouseData::CanContinue";
constexpr const char* kSrcConfirm = "CCoWarehouseData::ConfirmIDRelationship";
constexpr const char* kSrcAddAsDataset = "CCoWarehouseData::AddAsDataset";
constexpr const char* kSrcRemove = "CCoWarehouseData::Remove";
constexpr const char* kSrcAligned = "CCoWarehouseData::GetAlignedData";
constexpr const char* kSrcQualifier = "CCoWarehouseData::GetAlignQualifier";


// Whether a caller's array holds at least one element.
bool HasElements(SAFEARRAY** sa) {
  if (sa == nullptr || *sa == nullptr) return false;
  const UINT dims = SafeArrayGetDim(*sa);
  if (dims == 0) return false;
  ULONG count = 1;
  // SafeArray dimensions are numbered from 1, not 0.
  for (UINT d = 1; d <= dims; ++d) {
    LONG lower = 0, upper = -1;
    if (FAILED(SafeArrayGetLBound(*sa, d, &lower)) || FAILED(SafeArrayGetUBound(*sa, d, &upper))) return false;
    // An allocated array can still be empty, with an upper bound one below the lower, such as 0 to
    // -1. Without this test the product below would be built from a size of 0.
    if (upper < lower) return false;
    // Bounds 1 to 3 and 0 to 3 give 3 and then 3 * 4 = 12 elements.
    count *= static_cast<ULONG>(upper - lower + 1);
  }
  return count > 0;
}

// The label of a node; edttUNDEFINED when it cannot be read (the warehouse
// may report failure while an error is pending, so only the answer counts).
EXTERN_DATA_TYPE_TAG LabelOf(IShareData* dw, EXTERN_DATA_WAREHOUSE_ID node) {
  EXTERN_DATA_TYPE_TAG label = edttUNDEFINED;
  // 0 stands for "no node", so the warehouse is not asked and no error arises. For other nodes a
  // failed lookup may leave an error pending, which callers clear before they declare their own.
  if (node == 0) return label;
  dw->GetLabel(node, &label);
  return label;
}

}  // namespace

// The zeros and the null pointer are the starting state that CanContinue reads: no data supplied
// and no recipe given.
CCoWarehouseData::CCoWarehouseData()
    : m_dwhSubset(0),
      m_dwhOptions(0),
      m_pTransformOptions(nullptr),
      m_ulTransformTag(0),
      m_lNumXs(0),
      m_lNumYs(0),
      m_lNumSamples(0) {}

CCoWarehouseData::~CCoWarehouseData() {
  // The whole dataset of the run goes (its subset, options node and any
  // model a run wrote under it). Never creates a warehouse to do so.
  if (m_dwhSubset != 0 && HasGlobalDW()) {
    IShareData* dw = GetGlobalDW();
    EXTERN_DATA_WAREHOUSE_ID dataset = 0;
    dw->Parent(m_dwhSubset, &dataset);
    // The parent is removed only when it really is a dataset; otherwise just the subset goes, so
    // an unrelated node above it is left standing.
    dw->Remove(dataset != 0 && LabelOf(dw, dataset) == edttDATASET ? dataset : m_dwhSubset);
  }
  // The recipe is held by this object's own lock, separate from the warehouse nodes, so it is
  // released even when there is no warehouse left.
  ReleaseTransformOptions();
}

void CCoWarehouseData::ReleaseTransformOptions() {
  // Assigning null gives up the lock and empties the pointer, which CanContinue then reads as "no
  // recipe yet". The cast only gives the call its type.
  TagRefAssign(&m_pTransformOptions, &m_ulTransformTag, static_cast<TransformOptions*>(nullptr));
}

// ---- IForAlgRun ---------------------------------------------------------------------------

bool CCoWarehouseData::CanContinue(bool needTransform) const {
  // The run methods have a fixed order: SupplyAlgRunData, then AddTransformOptions, which passes
  // false here, then the helper methods, which pass true.
  if (m_dwhSubset == 0) {
    DeclareText(kSrcCanContinue, "Call SupplyAlgRunData first");
    return false;
  }
  if (needTransform && m_pTransformOptions == nullptr) {
    DeclareText(kSrcCanContinue, "Call AddTransformOptions first");
    return false;
  }
  // A recipe is taken once per supplied dataset. A second AddTransformOptions is refused here
  // until Remove has dropped the dataset and new data has been supplied.
  if (!needTransform && m_pTransformOptions != nullptr) {
    DeclareText(kSrcCanContinue, "Call AddTransformOptions after SupplyAlgRunData");
    return false;
  }
  return true;
}

bool CCoWarehouseData::DoSupplyAlgRunData(SAFEARRAY** X, SAFEARRAY** Y, SAFEARRAY** C, LONG NumSamples, LONG NumXs,
                                          LONG NumYs, LONG* pHandle) {
  // One object holds one run dataset at a time. Only Remove on that dataset sets m_dwhSubset back
  // to 0 and opens the way for another call.
  if (m_dwhSubset != 0) {
    DeclareText(kSrcSupply, "This method must be called first.");
    return false;
  }
  // Counts that no matrix can have are refused before any array is read.
  if (NumSamples < 1 || NumXs < 1 || NumYs < 0) {
    // The first bad count in the order samples, Xs, Ys is the one named. With 5 samples, 0 Xs and
    // -1 Ys the error says NumXs must exceed 0. For NumYs the bound is -1, because having no Y at
    // all is allowed.
    const bool samples = NumSamples < 1, xs = !samples && NumXs < 1;
    err_Declare(kSrcSupply, ERR_SEV_ERROR, kErrMustExceed, 2, ERR_PARAM_STRING,
                samples ? "NumSamples" : (xs ? "NumXs" : "NumYs"), ERR_PARAM_INT, samples || xs ? 0 : -1);
    return false;
  }
  // The conversion takes columns before rows, so the number of variables comes first. The lock
  // lets go of the vector on every return path.
  TagLock x(GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, X, NumXs, NumSamples));
  if (!x.Held()) {
    algerr::DeclareUnlessPending(kSrcSupply, ERR_CODE_GENERAL, "Bad X data!");
    return false;
  }
  DataBitmap columns(static_cast<ULONG>(NumXs), false, 1);  // every variable included
  // The lock stays empty when NumYs is 0, and WarehouseData then receives a null Y.
  TagLock y;
  if (NumYs > 0) {
    // The row count is compared with X before the conversion, so a block of the wrong length is
    // refused with its own reason.
    if (!RowsFitX(Y, NumYs, NumSamples, "Y block", kSrcSupply)) return false;
    if (!y.Lock(GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, Y, NumYs, NumSamples))) {
      algerr::DeclareUnlessPending(kSrcSupply, ERR_CODE_GENERAL, "Bad Y data!");
      return false;
    }
  }
  TagLock c;
  // The class vector has no count parameter, so the array itself shows whether there is one. A
  // null or empty array means a run without classes and is no error.
  if (HasElements(C)) {
    if (!RowsFitX(C, 1, NumSamples, "class vector", kSrcSupply)) return false;
    if (!c.Lock(GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, C, 1, NumSamples))) {
      algerr::DeclareUnlessPending(kSrcSupply, ERR_CODE_GENERAL, "Bad C data!");
      return false;
    }
  }
  EXTERN_DATA_WAREHOUSE_ID subset = 0;
  // The class vector goes before Y in this call, unlike the X, Y, C order of this method's own
  // parameters.
  if (!WarehouseData(&subset, x.Get(), c.Get(), y.Get(), nullptr, &columns)) return false;
  VM_ASSERT(subset != 0);
  // The node is remembered before the options node is made, so the destructor still removes the
  // dataset if a later step fails.
  m_dwhSubset = subset;
  // The counts are kept because the helper methods size their arrays by them: one value per
  // variable, or one row per sample.
  m_lNumXs = NumXs;
  m_lNumYs = NumYs > 0 ? NumYs : 0;
  m_lNumSamples = NumSamples;

  IShareData* dw = RequireWarehouse(kSrcSupply);
  if (dw == nullptr) return false;
  dw->Name(subset, "FullData");
  EXTERN_DATA_WAREHOUSE_ID options = 0;
  if (FAILED(dw->AddChild(subset, 3, &options)) || options == 0) {
    algerr::DeclareUnlessPending(kSrcSupply, DWERR_OPERATION_FAILED);
    return false;
  }
  dw->Label(options, edttALGRUN_OPTIONS);
  // The handle given to the host is this options node, not the dataset. AddTransformOptions
  // attaches the recipe to the same node, so the handle stays the same with or without one.
  m_dwhOptions = options;
  *pHandle = static_cast<LONG>(options);
  return true;
}

HRESULT STDMETHODCALLTYPE CCoWarehouseData::SupplyAlgRunData(SAFEARRAY** X, SAFEARRAY** Y, SAFEARRAY** C,
                                                             LONG NumSamples, LONG NumXs, LONG NumYs,
                                                             LONG* pHandle) {
  return GuardedCall(kAlgRunEdge, kSrcSupply, [&] {
    if (!kGuard.Need(pHandle, kSrcSupply, "pHandle")) return false;
    *pHandle = 0;
    return DoSupplyAlgRunData(X, Y, C, NumSamples, NumXs, NumYs, pHandle);
  });
}

bool CCoWarehouseData::DoAddTransformOptions(SAFEARRAY** MethodList, TransformOpts* Options) {
  if (!CanContinue(false)) return false;
  IShareData* dw = RequireWarehouse(kSrcTransform);
  if (dw == nullptr) return false;
  // A null MethodList is passed on as a null array, and GenTransformInfo decides whether the
  // options alone are enough.
  TagLock recipe(GenTransformInfo(MethodList != nullptr ? *MethodList : nullptr, Options));
  if (!recipe.Held()) {
    algerr::DeclareUnlessPending(kSrcTransform, ALGERR_MISSING_OBJECT, "Transform options");
    return false;
  }
  // The new object is put under a lock at once, so a failure further down does not leak it.
  TagLock holder(new WarehouseDataOptions);
  auto* options = holder.As<WarehouseDataOptions>();
  if (options == nullptr || !options->SetTransformOptions(recipe.As<TransformOptions>())) {
    algerr::DeclareUnlessPending(kSrcTransform, ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  // No member has changed up to this point, so after a failure the object still counts as having
  // no recipe and the call may be repeated. After success the recipe is also kept here, so that
  // the helper methods can add to it.
  if (FAILED(dw->SetData(m_dwhOptions, options))) {
    algerr::DeclareUnlessPending(kSrcTransform, DWERR_OPERATION_FAILED);
    return false;
  }
  // The node keeps the options object; the object keeps the recipe.
  m_pTransformOptions = static_cast<TransformOptions*>(recipe.Detach(&m_ulTransformTag));
  return true;
}

HRESULT STDMETHODCALLTYPE CCoWarehouseData::AddTransformOptions(SAFEARRAY** MethodList, TransformOpts* Options) {
  return GuardedCall(kAlgRunEdge, kSrcTransform, [&] { return DoAddTransformOptions(MethodList, Options); });
}

HRESULT STDMETHODCALLTYPE CCoWarehouseData::AddCommonHelpers(SAFEARRAY** MSCIdeal, SAFEARRAY** DivideByThis,
                                                             SAFEARRAY** BLCSubtractThis) {
  return GuardedCall(kAlgRunEdge, kSrcCommon, [&] {
    if (!CanContinue(true)) return false;
    // Each item stands alone; a refused one leaves its reason pending.
    SetTransformHelperItem(m_pTransformOptions, thiMSCIdeal, MSCIdeal, m_lNumXs, 1);
    // Each common helper is one row with a value for each X variable. For 20 samples of 700
    // variables each array must supply 700 values, not 14000.
    SetTransformHelperItem(m_pTransformOptions, thiDivideByThis, DivideByThis, m_lNumXs, 1);
    SetTransformHelperItem(m_pTransformOptions, thiBLCSubtractThis, BLCSubtractThis, m_lNumXs, 1);
    return true;
  });
}

HRESULT STDMETHODCALLTYPE CCoWarehouseData::AddMaskHelpers(SAFEARRAY** MSCMask, SAFEARRAY** DivideByMask,
                                                           SAFEARRAY** BLCMask) {
  return GuardedCall(kAlgRunEdge, kSrcMask, [&] {
    if (!CanContinue(true)) return false;
    // The masks have the same shape as the helpers they belong to, one value per X variable. As in
    // AddCommonHelpers, the single results are not tested, so one refused mask does not keep the
    // others from being set.
    SetTransformHelperItem(m_pTransformOptions, thiMSCMask, MSCMask, m_lNumXs, 1);
    SetTransformHelperItem(m_pTransformOptions, thiDivideByMask, DivideByMask, m_lNumXs, 1);
    SetTransformHelperItem(m_pTransformOptions, thiBLCMask, BLCMask, m_lNumXs, 1);
    return true;
  });
}

HRESULT STDMETHODCALLTYPE CCoWarehouseData::AddAlignHelpers(SAFEARRAY** AlignToProfile, SAFEARRAY** AlignToAnchors,
                                                            SAFEARRAY** Anchors, LONG NumAnchors) {
  return GuardedCall(kAlgRunEdge, kSrcAlign, [&] {
    if (!CanContinue(true)) return false;
    // A bad anchor count is reported, and the items are set all the same.
    if (NumAnchors < 1)
      err_Declare(kSrcAlign, ERR_SEV_ERROR, kErrMustExceed, 2, ERR_PARAM_STRING, "The number of anchors",
                  ERR_PARAM_INT, 0);
    // The profile is as long as a row of X, while the anchor positions to align to are one row of
    // NumAnchors values.
    SetTransformHelperItem(m_pTransformOptions, thiAlignToProfile, AlignToProfile, m_lNumXs, 1);
    SetTransformHelperItem(m_pTransformOptions, thiAlignToAnchorsOriginal, AlignToAnchors, NumAnchors, 1);
    // The anchors have one row per sample: 4 anchors and 20 samples take 80 values. This is the
    // only one of the three items whose result decides what the method returns.
    return SetTransformHelperItem(m_pTransformOptions, thiAlignAnchors, Anchors, NumAnchors, m_lNumSamples);
  });
}

// ---- IForRanvik ---------------------------------------------------------------------------

bool CCoWarehouseData::ConfirmIDRelationship(EXTERN_DATA_WAREHOUSE_ID dataset, EXTERN_DATA_WAREHOUSE_ID result) {
  IShareData* dw = RequireWarehouse(kSrcConfirm);
  if (dw == nullptr) return false;
  EXTERN_DATA_WAREHOUSE_ID parent = 0;
  // The parent stays 0 when there is no result or the lookup fails, and the combined test below
  // then refuses the pair.
  if (result != 0) dw->Parent(result, &parent);
  // An alignment puts its result under the sample's X node; a result may
  // also hang from the dataset itself.
  if (parent != 0 && parent != dataset && LabelOf(dw, parent) == edttXVAR_DATA) {
    EXTERN_DATA_WAREHOUSE_ID above = 0;
    dw->Parent(parent, &above);
    if (above == dataset) parent = dataset;
  }
  // Both labels are checked as well as the link, so a host cannot pass some other node that merely
  // happens to lie under the right parent.
  if (dataset == 0 || result == 0 || LabelOf(dw, dataset) != edttDATASET || LabelOf(dw, result) != edttRESULT ||
      parent != dataset) {
    // A lookup of a missing node leaves its own reason; this one says it all.
    boundary::ClearPendingErrors();
    DeclareText(kSrcConfirm, "Invalid combination of inputs");
    return false;
  }
  return true;
}

HRESULT STDMETHODCALLTYPE CCoWarehouseData::AddAsDataset(SAFEARRAY** Matrix, LONG NumCols, LONG NumRows,
                                                         LONG* pDatasetID) {
  return GuardedCall(kRanvikEdge, kSrcAddAsDataset, [&] {
    if (!kGuard.Need(pDatasetID, kSrcAddAsDataset, "pDatasetID")) return false;
    *pDatasetID = 0;
    TagLock x(GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, Matrix, NumCols, NumRows));
    if (!x.Held()) {
      algerr::DeclareUnlessPending(kSrcAddAsDataset, ERR_CODE_GENERAL, "Bad X data!");
      return false;
    }
    EXTERN_DATA_WAREHOUSE_ID dataset = 0;
    // The new dataset is not recorded in this object, so the destructor does not remove it. The
    // host has to hand its ID to Remove when it is done.
    if (!WarehouseRanvikNVF(&dataset, x.Get())) return false;
    *pDatasetID = static_cast<LONG>(dataset);
    return true;
  });
}

HRESULT STDMETHODCALLTYPE CCoWarehouseData::Remove(LONG DatasetID, LONG ResultID) {
  return GuardedCall(kRanvikEdge, kSrcRemove, [&] {
    IShareData* dw = RequireWarehouse(kSrcRemove);
    if (dw == nullptr) return false;
    const auto dataset = static_cast<EXTERN_DATA_WAREHOUSE_ID>(DatasetID);
    const auto result = static_cast<EXTERN_DATA_WAREHOUSE_ID>(ResultID);
    // A ResultID of 0 asks for the whole dataset to go. Any other value removes that result alone,
    // once it is shown to belong to the dataset.
    EXTERN_DATA_WAREHOUSE_ID target = result;
    if (result == 0) {
      // The label is checked because the ID comes from the host, and removing a node of another
      // kind would take away data that something else still uses.
      if (LabelOf(dw, dataset) != edttDATASET) {
        boundary::ClearPendingErrors();
        DeclareText(kSrcRemove, "DatasetID does not correspond to a dataset.");
        return false;
      }
      target = dataset;
    } else if (!ConfirmIDRelationship(dataset, result)) {
      return false;
    }
    // The run dataset of this object may go this way too: forget it, and
    // the recipe that its options node held with it (helpers set later
    // would go into a recipe no run reads).
    if (m_dwhSubset != 0 && target == dataset) {
      // The parent has to be asked for before the removal, as the subset goes with its dataset.
      EXTERN_DATA_WAREHOUSE_ID own = 0;
      dw->Parent(m_dwhSubset, &own);
      if (own == dataset) {
        // With the subset back at 0, the run methods refuse until SupplyAlgRunData is called
        // again, and the destructor does not try to remove nodes that are gone.
        m_dwhSubset = m_dwhOptions = 0;
        ReleaseTransformOptions();
      }
    }
    if (FAILED(dw->Remove(target))) {
      algerr::DeclareUnlessPending(kSrcRemove, DWERR_OPERATION_FAILED);
      return false;
    }
    return true;
  });
}

HRESULT STDMETHODCALLTYPE CCoWarehouseData::GetAlignedData(LONG DatasetID, LONG ResultID, LONG* NumCols,
                                                           LONG* NumRows, SAFEARRAY** ppsaData) {
  // The outputs are cleared before the guarded part, so a refused call does not leave old counts
  // or an old array pointer in them.
  boundary::Store(NumCols, 0);
  boundary::Store(NumRows, 0);
  boundary::Store(ppsaData, nullptr);
  return GuardedCall(kRanvikEdge, kSrcAligned, [&] {
    if (!kGuard.Need(NumCols, kSrcAligned, "NumCols") || !kGuard.Need(NumRows, kSrcAligned, "NumRows") ||
        !kGuard.Need(ppsaData, kSrcAligned, "ppsaData"))
      return false;
    const auto dataset = static_cast<EXTERN_DATA_WAREHOUSE_ID>(DatasetID);
    const auto result = static_cast<EXTERN_DATA_WAREHOUSE_ID>(ResultID);
    if (!ConfirmIDRelationship(dataset, result)) return false;
    IShareData* dw = RequireWarehouse(kSrcAligned);
    if (dw == nullptr) return false;
    TagRef* data = nullptr;
    // The returned status is not used; what counts is whether a float vector came back. Any reason
    // the lookup left is replaced by the one declared below.
    dw->GetData(result, &data);
    if (data == nullptr || data->GetType() != TAGREF_TYPE_NVECTOR_FLOAT) {
      boundary::ClearPendingErrors();
      DeclareText(kSrcAligned, "Bad data.");
      return false;
    }
    *ppsaData = GenSAFromTR(data, VT_R4, NumCols, NumRows);
    // The conversion also fills both counts. A null array means that it failed, and the call fails
    // with it.
    return *ppsaData != nullptr;
  });
}

HRESULT STDMETHODCALLTYPE CCoWarehouseData::GetAlignQualifier(LONG DatasetID, LONG ResultID,
                                                              AlignmentQualifier eWhich, float* pfValue) {
  return GuardedCall(kRanvikEdge, kSrcQualifier, [&] {
    if (!kGuard.Need(pfValue, kSrcQualifier, "pfValue")) return false;
    // The enum value is used as an index further down, after a cast to unsigned. A negative value
    // would turn into a huge one, so the range is settled here.
    if (eWhich < aqSimilarity || eWhich > aqBestShiftCorrelation) {
      err_Declare(kSrcQualifier, ERR_SEV_ERROR, ALGERR_VALUE_RANGE, 3, ERR_PARAM_STRING, "AlignmentQualifier",
                  ERR_PARAM_INT, static_cast<LONG>(aqSimilarity), ERR_PARAM_INT,
                  static_cast<LONG>(aqBestShiftCorrelation));
      return false;
    }
    const auto dataset = static_cast<EXTERN_DATA_WAREHOUSE_ID>(DatasetID);
    const auto result = static_cast<EXTERN_DATA_WAREHOUSE_ID>(ResultID);
    if (!ConfirmIDRelationship(dataset, result)) return false;
    IShareData* dw = RequireWarehouse(kSrcQualifier);
    if (dw == nullptr) return false;
    // A result without qualifiers leaves the value as it was.
    EXTERN_DATA_WAREHOUSE_ID node = 0;
    dw->FindNamedChild("Qualifiers", result, &node);
    TagRef* data = nullptr;
    if (node != 0) dw->GetData(node, &data);
    // A result without qualifiers is allowed, so the errors from looking for them must not turn
    // the call into a failure.
    boundary::ClearPendingErrors();
    // The call succeeds here without writing anything, so a host that needs to notice the case
    // should preset its value.
    if (data == nullptr || data->GetType() != TAGREF_TYPE_NVECTOR_FLOAT) return true;
    auto* values = static_cast<NVectorFloat*>(data);
    ULONG count = values->GetNumDims() > 0 ? 1 : 0;
    // The element count is the product of all dimensions. A vector of 3 gives 3, a 3 by 1 matrix
    // gives 3 * 1 = 3, and one without dimensions gives 0, so nothing is read from it.
    for (ULONG d = 0; d < values->GetNumDims(); ++d) count *= values->GetHighMark(d);
    const auto k = static_cast<ULONG>(eWhich);
    // In a matrix the qualifiers run along the first index, so number 2 is read at (2, 0). A
    // number beyond the stored count leaves the value as it was.
    if (k < count) *pfValue = values->GetNumDims() == 1 ? values->Get(k) : values->Get(k, 0u);
    return true;
  });
}
