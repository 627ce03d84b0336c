// CoBasePredict: model attachment, prediction X (with column padding or
// truncation on a copy of the subset), X repeats, the model-transfer
// adjustment and the temporary dataset of an array-based prediction, shared
// by every prediction object.
#include "algorithms/framework/CoBasePredict.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/AlgBase.h"
#include "algorithms/framework/ArrayConversion.h"
#include "algorithms/framework/GlobalWarehouse.h"
#include "algorithms/framework/IncludedData.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/transform/Transform.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "algorithms/framework/transfer/TOCpatrec.h"
#include "algorithms/framework/transfer/TOCregress.h"
#include "core/DataBitmap.h"
#include "core/DataConversion.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/NMark.h"
#include "foundation/NVector.h"
#include "foundation/TagRef.h"
#include "foundation/TagRefTypes.h"
#include "models/AlgorithmKinds.h"
#include "models/ModelBase.h"
#include "models/ModelHolder.h"
#include "models/TransformOptions.h"
#include "models/WarehouseDataHolder.h"

namespace {

// Prepares what a prediction needs: it attaches a model, turns host arrays into a temporary
// dataset and builds an X matrix that fits the model. A model must be attached first, by
// InitUsingDW or AttachModel, because the column count, the exclusions and the transform options
// are read from m_pModel. GenPdtXUnadjusted leaves its transform engine in the object and
// GenXRepeatIn runs the repeats through that same engine, so for a model with transforms the
// prediction X comes first. The two AdjustXFor methods then pass X and the prepared repeats to a
// transfer object.
constexpr const char* kSrcInit = "CoBasePredict::InitUsingDW";
constexpr const char* kSrcPdtX = "CoBasePredict::GenPdtXUnadjusted";
constexpr const char* kSrcRepeat = "CoBasePredict::GenXRepeatIn";
constexpr const char* kSrcAdjust = "CoBasePredict::AdjustX";
constexpr float kMissingMark = 1e38f;
constexpr float kMissingTolerance = 1e-24f;
// SetAnchorData converts and stores anchors only when the model's transform list contains this
// method number.
constexpr ULONG kAlignMethod = 13;

using algerr::DeclareMissing;
using numerics::Held;

// Model records and holders are the kinds table's.
using algkinds::IsHolderType;
using algkinds::IsModelRecordType;

// A temporary subset node (a root) that the prediction X is built from when
// the subset's X must be padded or truncated: it holds a new data holder
// sharing the subset's marks and blocks 2 to 4, with the resized X as block
// 1. The node goes with the object.
class TemporarySubset {
 public:
  TemporarySubset() = default;
  // Being a local of GenPdtXUnadjusted, the object removes its node on every way out, after X has
  // been built from it. It is declared after the lock on the original subset, so it is destroyed
  // before that lock is let go.
  ~TemporarySubset() {
    if (m_node != 0 && m_dw != nullptr) m_dw->Remove(m_node);
  }
  TemporarySubset(const TemporarySubset&) = delete;
  TemporarySubset& operator=(const TemporarySubset&) = delete;

  // False (reason declared) when the node cannot be made; `x` is then freed
  // unless something holds a tag on it.
  bool Make(IShareData* dw, WarehouseDataHolder* original, NVectorFloat* x) {
    // Kept so that the destructor can remove the node from the same warehouse.
    m_dw = dw;
    auto* copy = new WarehouseDataHolder;
    if (copy == nullptr) {
      x->DeleteIfUntagged();
      err_DeclareCode(kSrcPdtX, ERR_CODE_HEAP_ALLOCATION);
      return false;
    }
    bool ok = copy->SetBlock(1, x);
    // A refused block is not held by the copy, so it is freed here. Once SetBlock has succeeded,
    // the fate of x follows that of the copy.
    if (!ok) x->DeleteIfUntagged();
    // Mark 1 is left out because it selects columns at the subset's old width. With 98 stored
    // columns and a model of 100, it would not fit the resized block; the model's own column
    // bitmap is used in its place.
    for (ULONG i = 0; ok && i < WarehouseDataHolder::kMarks; ++i) {
      if (i != 1 && original->GetMark(i) != nullptr) ok = copy->SetMark(i, original->GetMark(i));
    }
    // Starts at 2 because block 1 is already the resized X.
    for (ULONG i = 2; ok && i <= WarehouseDataHolder::kBlocks; ++i) {
      if (original->GetBlock(i) != nullptr) ok = copy->SetBlock(i, original->GetBlock(i));
    }
    EXTERN_DATA_WAREHOUSE_ID node = 0;
    ok = ok && SUCCEEDED(dw->AddChild(0, 3, &node)) && node != 0;
    // The id is stored before labelling and filling the node, so if either of those fails the
    // destructor still removes it.
    if (node != 0) m_node = node;
    ok = ok && SUCCEEDED(dw->Label(node, edttSUBSET)) && SUCCEEDED(dw->SetData(node, copy));
    if (!ok) {
      // If the node did not take the copy, nothing holds a tag on it and it is deleted here.
      copy->DeleteIfUntagged();
      algerr::DeclareUnlessPending(kSrcPdtX, DWERR_OPERATION_FAILED);
      return false;
    }
    return true;
  }
  EXTERN_DATA_WAREHOUSE_ID Node() const { return m_node; }

 private:
  IShareData* m_dw = nullptr;
  EXTERN_DATA_WAREHOUSE_ID m_node = 0;
};

}  // namespace

// Gives direct access to the floats of a host array so that they need not be copied. An array that
// fails a test is simply not offered through m_floats; no error is declared.
HostFloats::HostFloats(SAFEARRAY** array, LONG cols, LONG rows) {
  SAFEARRAY* sa = array != nullptr ? *array : nullptr;
  if (sa == nullptr || cols <= 0 || rows <= 0 || sa->cDims == 0 || sa->cbElements != sizeof(float)) return;
  VARTYPE vt = VT_EMPTY;
  // The element size alone is not enough: a 32-bit integer array also has 4-byte elements, and its
  // bits must not be read as floats.
  if (FAILED(SafeArrayGetVartype(sa, &vt)) || vt != VT_R4) return;
  ULONGLONG count = 1;
  // Only the total number of elements is compared, not the shape: for 20 columns and 10 rows, a
  // flat array of 200 and a 20 by 10 array both pass. The product is 64 bits wide, so 70000 by
  // 70000 gives 4900000000 and is refused by the limit instead of wrapping round.
  for (USHORT d = 0; d < sa->cDims; ++d) count *= sa->rgsabound[d].cElements;
  if (count != static_cast<ULONGLONG>(cols) * static_cast<ULONGLONG>(rows) || count > 0x7FFFFFFFull)
    return;
  if (FAILED(SafeArrayLock(sa))) return;
  // The lock keeps pvData valid while the object lives. It is recorded before the values are
  // examined, so the destructor also unlocks an array whose values were turned down.
  m_locked = sa;
  const auto* floats = static_cast<const float*>(sa->pvData);
  // An array with a value that is not finite is left to the conversion,
  // which refuses it.
  if (floats != nullptr && FirstNonFinite(floats, static_cast<size_t>(count)) == count) m_floats = floats;
}

HostFloats::~HostFloats() {
  if (m_locked != nullptr) SafeArrayUnlock(m_locked);
}

CoBasePredict::CoBasePredict() : m_pModel(nullptr), m_ulModelTag(0) {}

CoBasePredict::~CoBasePredict() { DetachModel(); }

// The model is tagged through m_ulModelTag, which DetachModel needs to give it up again; set
// m_pModel only by way of these two methods.
bool CoBasePredict::AttachModel(ModelBase* model) { return TagRefAssign(&m_pModel, &m_ulModelTag, model); }

void CoBasePredict::DetachModel() { TagRefAssign(&m_pModel, &m_ulModelTag, static_cast<ModelBase*>(nullptr)); }

// Tells whether objectType is the holder type that the kinds table pairs with this model type and
// algorithm name. A table entry with holder type 0 has no holder, so it matches nothing, not even
// an objectType of 0.
bool CoBasePredict::IsModelKind(ULONG objectType, ULONG requestedKind, const char* name) {
  const algkinds::AlgorithmKind* kind = algkinds::ByModelTypeAndName(requestedKind, name);
  return kind != nullptr && kind->holderType != 0 && kind->holderType == objectType;
}

// The old model is detached first, so a failure leaves the object without a model rather than with
// the previous one.
bool CoBasePredict::InitUsingDW(EXTERN_DATA_WAREHOUSE_ID node, const char* algorithmName, ULONG requestedKind) {
  DetachModel();
  IShareData* dw = GetGDW();
  if (dw == nullptr) return false;
  TagRef* record = nullptr;
  if (FAILED(dw->GetData(node, &record))) {
    algerr::DeclareUnlessPending(kSrcInit, ALGERR_STEP_FAILED, "Storvik call GetData");
    return false;
  }
  if (record == nullptr) {
    DeclareMissing(kSrcInit, "Model");
    return false;
  }
  const ULONG type = record->GetType();
  TagRef* model = nullptr;
  // Both the name and the kind are needed for the strict test. If either is absent, any known
  // holder or model record is accepted.
  if (algorithmName != nullptr && requestedKind != 0) {
    if (IsModelKind(type, requestedKind, algorithmName)) {
      model = static_cast<ModelHolder*>(record)->GetModel();
    } else if (type == requestedKind) {
      // Here the node carries the bare model record of the requested kind instead of a holder
      // around it.
      model = record;
    } else {
      err_Declare(kSrcInit, ERR_SEV_ERROR, ALGERR_WRONG_MODEL_KIND, 1, ERR_PARAM_STRING, algorithmName);
      return false;
    }
  } else if (IsHolderType(type)) {
    model = static_cast<ModelHolder*>(record)->GetModel();
  } else if (IsModelRecordType(type)) {
    model = record;
  } else {
    err_DeclareCode(kSrcInit, ALGERR_WRONG_OBJECT_TYPE);
    return false;
  }
  // Reached when a holder of a suitable type contains no model.
  if (model == nullptr) {
    DeclareMissing(kSrcInit, "Model");
    return false;
  }
  VM_ASSERT(IsModelRecordType(model->GetType()));
  return AttachModel(static_cast<ModelBase*>(model));
}

// Puts the outputs of a failed call back to "no result", so the host receives neither stale counts
// nor a half-filled array.
void CoBasePredict::DropResult(LONG* cols, LONG* rows, SAFEARRAY** out) {
  boundary::Store(cols, 0);
  boundary::Store(rows, 0);
  if (out != nullptr && *out != nullptr) {
    SafeArrayDestroy(*out);
    *out = nullptr;
  }
}

// All three pointers are checked before the first is written, so a refusal changes none of them.
// The incoming *out is overwritten without being destroyed, because it is a pure output here;
// DropResult is the one that destroys.
bool CoBasePredict::RequireResultOuts(const char* source, LONG* cols, LONG* rows, SAFEARRAY** out) {
  using algerr::kGuard;
  if (!kGuard.Need(cols, source, "NumCols") || !kGuard.Need(rows, source, "NumRows") ||
      !kGuard.Need(out, source, "ppsaResult"))
    return false;
  *cols = 0;
  *rows = 0;
  *out = nullptr;
  return true;
}

// Converts the host arrays to records and passes them to the dataset. Until that last call the
// records belong to this method, so each early return has to free those made so far.
bool CoBasePredict::MakeTemporaryDataset(const char* source, const PredictionArrays& arrays,
                                          TemporaryDataset& dataset) {
  if (arrays.cols <= 0 || arrays.rows <= 0) {
    DeclareMissing(source, "X matrix in SafeArray");
    return false;
  }
  TagRef* x = GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, arrays.x, arrays.cols, arrays.rows);
  // A conversion can leave an error pending and still return a record, so both are tested and the
  // record is freed.
  if (x == nullptr || algerr::ErrorPending()) {
    if (x != nullptr) x->DeleteIfUntagged();
    algerr::DeclareUnlessPending(source, ALGERR_MISSING_OBJECT, "X matrix in SafeArray");
    return false;
  }
  // Anchors go to the attached model's transform options and not into the dataset, so the model
  // must be attached before this call.
  if (arrays.anchors != nullptr && !SetAnchorData(arrays.anchors, arrays.anchorCols, arrays.rows)) {
    x->DeleteIfUntagged();
    return false;
  }
  TagRef* y = nullptr;
  // The Y reference is optional: with no array or no columns, y stays null and the dataset is made
  // from X alone.
  if (arrays.yRef != nullptr && *arrays.yRef != nullptr && arrays.yRefCols > 0) {
    y = GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, arrays.yRef, arrays.yRefCols, arrays.rows);
    if (y == nullptr || algerr::ErrorPending()) {
      if (y != nullptr) y->DeleteIfUntagged();
      x->DeleteIfUntagged();
      algerr::DeclareUnlessPending(source, ALGERR_MISSING_OBJECT, "Y reference in SafeArray");
      return false;
    }
  }
  // The records belong to the warehouse from here on.
  return dataset.Make(source, x, y);
}

bool CoBasePredict::ComputationalClassExists(const void* computationalClass, bool needsPrediction) {
  if (computationalClass != nullptr) return true;
  // The flag picks between two errors: one for a prediction that has not been run, the other for a
  // predictor that does not exist.
  err_DeclareCode("CoBasePredict::ComputationalClassExists",
                  needsPrediction ? ALGERR_NO_PREDICTION : ALGERR_NO_PREDICTOR);
  return false;
}

// Fits the subset to the model in a fixed order: bring the width to the model's total, attach the
// model's column exclusions, run the transforms, then check the result. Exclusions are by
// position, so the width has to be right before they are applied. The matrix returned belongs to
// the caller; null means that the reason is on the error stack.
Matrix* CoBasePredict::GenPdtXUnadjusted(EXTERN_DATA_WAREHOUSE_ID subset, bool takeTemporaryX) {
  if (m_pModel == nullptr) {
    DeclareMissing(kSrcPdtX, "Model");
    return nullptr;
  }
  IShareData* dw = GetGDW();
  if (dw == nullptr) return nullptr;
  WarehouseDataHolder* holder = GetSubsetData(subset);
  if (holder == nullptr) return nullptr;
  // The subset stays alive on our own tag while X is built.
  TagLock subsetLock(holder);
  if (!subsetLock.Held()) return nullptr;

  NVectorFloat* block = holder->GetBlock(1);
  // Only read here (a resized copy is made when the widths differ).
  Held<Matrix> full(GenStoredXView(block));
  if (full.get() == nullptr) {
    algerr::DeclareUnlessPending(kSrcPdtX, ALGERR_MISSING_OBJECT, "Predict X matrix");
    return nullptr;
  }
  // Here m is the number of variables the model was built on, excluded ones counted, and n is the
  // number the subset stores.
  const ULONG m = m_pModel->GetTotalXCount();
  const ULONG n = full.get()->GetCols();
  const ULONG rows = full.get()->GetRows();

  // Padding or truncating works on a copy in a temporary subset node: the
  // host's subset is never changed.
  TemporarySubset temporary;
  EXTERN_DATA_WAREHOUSE_ID source = subset;
  if (m != n) {
    if (!GetModelXVarMismatchAllowed()) {
      err_Declare(kSrcPdtX, ERR_SEV_ERROR, ALGERR_MODEL_XVAR_MISMATCH, 2, ERR_PARAM_INT, static_cast<LONG>(m),
                  ERR_PARAM_INT, static_cast<LONG>(n));
      return nullptr;
    }
    // The smaller is taken from the larger because the numbers are unsigned: 98 against 100 must
    // give 2, not a wrapped value.
    const ULONG d = m > n ? m - n : n - m;
    // Integer division rounds down, so a model with fewer variables than kVariablesPerMismatch
    // tolerates no difference at all.
    const ULONG tolerated = m / kVariablesPerMismatch;
    if (d > tolerated) {
      err_Declare(kSrcPdtX, ERR_SEV_ERROR, ALGERR_MISMATCH_TOO_LARGE, 3, ERR_PARAM_INT, static_cast<LONG>(m),
                  ERR_PARAM_INT, static_cast<LONG>(n), ERR_PARAM_INT, static_cast<LONG>(tolerated));
      return nullptr;
    }
    // The resizing needs a matrix of its own because `full` may be a view of the stored block.
    Held<Matrix> resized(new (std::nothrow) Matrix(full.get()));
    if (resized.get() == nullptr || resized.get()->GetCols() != n || !resized.get()->Resize(m, rows)) {
      algerr::DeclareUnlessPending(kSrcPdtX, ERR_CODE_HEAP_ALLOCATION);
      return nullptr;
    }
    char text[64];
    if (m > n) {
      // Every added column repeats the row's last value.
      for (ULONG r = 1; r <= rows; ++r) {
        // With m = 5 and n = 3, columns 4 and 5 of each row receive the value of column 3. A
        // subset without columns has no last value, so zeros are used.
        const float last = n > 0 ? full.get()->Get(n, r) : 0.0f;
        for (ULONG c = n + 1; c <= m; ++c) resized.get()->Set(c, r, last);
      }
      std::snprintf(text, sizeof text, "Prediction data extended by %i columns", static_cast<int>(d));
    } else {
      std::snprintf(text, sizeof text, "Prediction data truncated by %i columns", static_cast<int>(d));
    }
    err_PostMessage(text);
    auto* store = static_cast<NVectorFloat*>(GenTagRefFromDatatype(resized.get()));
    if (store == nullptr) {
      algerr::DeclareUnlessPending(kSrcPdtX, ERR_CODE_HEAP_ALLOCATION);
      return nullptr;
    }
    // On failure Make has already declared the reason and dealt with the new block.
    if (!temporary.Make(dw, holder, store)) return nullptr;
    source = temporary.Node();
  }

  // The model's column selection governs; a model without one includes all
  // its variables.
  NMark* bitmap = m_pModel->GetXExclusionMark();
  // Remembers who made the bitmap: one made here is deleted if it cannot be attached, while the
  // model's own is left alone.
  const bool made = bitmap == nullptr;
  if (made) {
    bitmap = new NMark(1u, 1u, m);
    // A constructor cannot report failure by a return value, so the dimensions are read back to
    // see whether the marks were really allocated.
    if (bitmap == nullptr || bitmap->GetNumDims() != 1 || bitmap->GetHighMark(0) != m) {
      if (bitmap != nullptr) bitmap->DeleteIfUntagged();
      err_DeclareCode(kSrcPdtX, ERR_CODE_HEAP_ALLOCATION);
      return nullptr;
    }
    // A set mark excludes a column, so all zeros keep every variable.
    bitmap->SetAll(0);
  }
  // Attaching tags the bitmap, which keeps one made here alive after this method returns.
  if (!SetColumnBitmap(bitmap)) {
    if (made) bitmap->DeleteIfUntagged();
    return nullptr;
  }
  // A bitmap of another length is only reported by a message; the run continues, and the column
  // check at the end still applies.
  if (bitmap->GetNumDims() != 1 || bitmap->GetHighMark(0) != m)
    err_PostMessage("# of bits in ColumnBitmap does not match Subset's NumXCols ");

  TransformOptions* options = m_pModel->GetTransformOptions();
  const bool transforms = options != nullptr && options->GetCount() > 0;
  // The temporary dataset's own X as it is: nothing to leave out, pad or
  // transform, and nobody else reads it.
  const bool asStored = takeTemporaryX && subset != 0 && subset == m_temporarySubset && m == n && !transforms &&
                        m_pModel->GetIncludedXCount() == m && holder->GetMark(0) == nullptr;
  // Releasing `full` passes the matrix to the caller; otherwise Held would dispose of it on
  // return. In the other case `source` is the temporary node if the width was changed, and the
  // caller's subset if not.
  Matrix* x = asStored ? full.release() : GenTransformedX(source, options, GetColumnBitmap());
  if (x != nullptr) {
    // Missing values are refused only when no transform runs; a model with transforms skips this
    // test. The error gives stored column numbers, which the exclusion bitmap is needed to work
    // out, since X has already lost the excluded columns.
    if (!transforms && x->Contains(kMissingMark, kMissingTolerance)) {
      err_DeclareCode(kSrcPdtX, ALGERR_X_MISSING_VALUES);
      NMark* excluded = GetColumnBitmap();
      DeclareWhereMissing(kSrcPdtX, x, kMissingMark,
                          [excluded](ULONG column) { return StoredColumnNumber(excluded, column); });
    } else if (x->GetCols() != m_pModel->GetIncludedXCount()) {
      err_Declare(kSrcPdtX, ERR_SEV_ERROR, ALGERR_PREDICT_X_COLUMNS, 2, ERR_PARAM_INT,
                  static_cast<LONG>(m_pModel->GetIncludedXCount()), ERR_PARAM_INT, static_cast<LONG>(x->GetCols()));
    } else {
      return x;
    }
    // Both refusals end here: X will not be returned, so it is let go.
    x->Shake();
    return nullptr;
  }
  algerr::DeclareUnlessPending(kSrcPdtX, ALGERR_MISSING_OBJECT, "Predict X matrix");
  return nullptr;
}

// Brings the repeats to the same columns and treatment as the prediction X. There are three
// routes: the transform engine, a plain copy when nothing is excluded, or a cut to the included
// columns. Each one returns a separate matrix that the caller owns, and xRepeats is only read.
Matrix* CoBasePredict::GenXRepeatIn(Matrix* xRepeats) {
  if (xRepeats == nullptr) {
    DeclareMissing(kSrcRepeat, "Xrepeat matrix");
    return nullptr;
  }
  if (m_pModel == nullptr) {
    DeclareMissing(kSrcRepeat, "Model");
    return nullptr;
  }
  const ULONG m = m_pModel->GetTotalXCount();
  // Repeats must have exactly the model's total width; the padding and truncation allowed for the
  // prediction X do not apply here.
  if (xRepeats->GetCols() != m) {
    err_Declare(kSrcRepeat, ERR_SEV_ERROR, ALGERR_REPEAT_COLUMNS, 2, ERR_PARAM_INT, static_cast<LONG>(m),
                ERR_PARAM_INT, static_cast<LONG>(xRepeats->GetCols()));
    return nullptr;
  }
  TransformOptions* options = m_pModel->GetTransformOptions();
  if (options != nullptr && options->GetCount() > 0) {
    // The engine of the prediction X treats the repeats alike: same recipe,
    // helpers and column selection, every repeat row included.
    Transform* engine = GetTransform();
    if (engine == nullptr) {
      DeclareMissing(kSrcRepeat, "Transform engine of the prediction X");
      return nullptr;
    }
    // The engine was last used on the prediction subset, and a row mask left from that run would
    // select rows by the wrong matrix.
    engine->SetRowMask(nullptr);
    // The repeats are only read: they are lent for the run.
    engine->LendXData(xRepeats);
    Matrix* out = engine->CheckAndRun(true);
    if (out == nullptr) algerr::DeclareUnlessPending(kSrcRepeat, ALGERR_STEP_FAILED, "Transform::Run");
    return out;
  }
  if (m_pModel->GetIncludedXCount() >= m) {
    // A copy is made although nothing changes, because the callers here dispose of the result
    // through Held while xRepeats belongs to someone else.
    Matrix* copy = new (std::nothrow) Matrix(xRepeats);
    if (copy == nullptr || copy->GetCols() != xRepeats->GetCols()) {
      delete copy;
      err_DeclareCode(kSrcRepeat, ERR_CODE_HEAP_ALLOCATION);
      return nullptr;
    }
    return copy;
  }
  DataBitmap* columns = GenBitmapFromExclusionMark(m_pModel->GetXExclusionMark());
  // The reference is held across GenIncludedData and dropped straight after it, so the bitmap does
  // not outlive its use.
  if (columns != nullptr) columns->AddRef();
  Matrix* out = GenIncludedData(xRepeats, columns);
  if (columns != nullptr) columns->Release();
  return out;
}

bool CoBasePredict::SetAnchorData(SAFEARRAY** anchors, LONG cols, LONG rows) {
  TransformOptions* options = m_pModel != nullptr ? m_pModel->GetTransformOptions() : nullptr;
  // A model without the alignment method has no use for anchors; they are ignored and the call
  // succeeds, so callers may pass them for any model.
  if (options == nullptr || !options->ContainsMethod(kAlignMethod)) return true;
  TagRef* matrix = GenTRFromSA(TAGREF_TYPE_NVECTOR_FLOAT, anchors, cols, rows);
  if (algerr::ErrorPending()) {
    if (matrix != nullptr) matrix->DeleteIfUntagged();
    return false;
  }
  // When the options refuse the record nothing else holds it, so it is freed here.
  if (!options->SetHelperItem(thiAlignAnchors, matrix)) {
    if (matrix != nullptr) matrix->DeleteIfUntagged();
    return false;
  }
  return true;
}

// Prepares the repeats, lets the transfer object check that an adjustment is possible, and only
// then produces the adjusted X. The result is a matrix separate from x, which stays with the
// caller; the prepared repeats are disposed of on return.
Matrix* CoBasePredict::AdjustXForRegression(VmADJUST type, LONG windowSize, float svdTolerance, Matrix* xRepeats,
                                            Matrix* yRepeats, Matrix* x) {
  if (x == nullptr) {
    DeclareMissing(kSrcAdjust, "Predict X matrix");
    return nullptr;
  }
  Held<Matrix> repeats(GenXRepeatIn(xRepeats));
  if (repeats.get() == nullptr) return nullptr;
  TOCregress adjuster;
  // A negative window size is taken as 0, since casting -1 would ask for a window of 4294967295.
  if (!adjuster.CanAdjust(type, windowSize < 0 ? 0u : static_cast<ULONG>(windowSize), m_pModel, repeats.get(),
                          yRepeats))
    return nullptr;
  Matrix* out = adjuster.GenAdjustedXData(x, svdTolerance);
  if (out == nullptr) algerr::DeclareUnlessPending(kSrcAdjust, ALGERR_STEP_FAILED, "TOCregress::GenAdjustedXData");
  return out;
}

// Follows the same steps as AdjustXForRegression, but the repeats are described by a class vector
// instead of a Y matrix, and useMean is passed on to the adjustment.
Matrix* CoBasePredict::AdjustXForClasses(VmADJUST type, LONG windowSize, float svdTolerance, Matrix* xRepeats,
                                         Vector* cRepeats, Matrix* x, bool useMean) {
  if (x == nullptr) {
    DeclareMissing(kSrcAdjust, "Predict X matrix");
    return nullptr;
  }
  Held<Matrix> repeats(GenXRepeatIn(xRepeats));
  if (repeats.get() == nullptr) return nullptr;
  TOCpatrec adjuster;
  // The check must come first: the adjuster receives the model and the repeats here, while the
  // later call gives it only x and the options.
  if (!adjuster.CanAdjustPatRec(type, windowSize < 0 ? 0u : static_cast<ULONG>(windowSize), m_pModel, repeats.get(),
                                cRepeats))
    return nullptr;
  Matrix* out = adjuster.GenAdjustedXDataPatRec(x, svdTolerance, useMean);
  if (out == nullptr) algerr::DeclareUnlessPending(kSrcAdjust, ALGERR_STEP_FAILED, "TOCpatrec::GenAdjustedXDataPatRec");
  return out;
}
