// CoBase: the transform engine and column bitmap that every algorithm object
// of the suite carries, and the building of a run's or a prediction's X from
// a warehouse data subset.
#include "algorithms/framework/CoBase.h"

#include <cstdio>
#include <new>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/MethodErrors.h"
#include "algorithms/framework/GlobalWarehouse.h"
#include "algorithms/framework/IncludedData.h"
#include "algorithms/framework/transform/Transform.h"
#include "algorithms/framework/WarehouseAccess.h"
#include "core/DataBitmap.h"
#include "core/Held.h"
#include "core/DataConversion.h"
#include "core/Matrix.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "foundation/NMark.h"
#include "foundation/NVector.h"
#include "foundation/TagRef.h"
#include "foundation/TagRefTypes.h"
#include "models/TransformOptions.h"
#include "models/WarehouseDataHolder.h"

namespace {

constexpr const char* kSrcGenX = "CoBase::GenTransformedX";

using numerics::Held;

// The kind each helper item is loaded as (vtNone: not loaded).
VarType HelperKind(ULONG item) {
  switch (item) {
    case thiMSCMask:
    case thiDivideByMask:
    case thiBLCMask: return vtBitMap;
    case thiAlignAnchors: return vtMatrix;
    case thiAlignToAnchors: return vtNone;
    default: return item <= thiAlignToAnchorsRefined ? vtVector : vtNone;
  }
}

}  // namespace

CoBase::CoBase() : m_pTransform(nullptr), m_pColumnBitmap(nullptr), m_ulColumnBitmapTag(0) {}

CoBase::~CoBase() {
  DeleteTransform();
  SetColumnBitmap(nullptr);
}

void CoBase::DeleteTransform() {
  Transform* old = m_pTransform;
  m_pTransform = nullptr;
  delete old;
}

IShareData* CoBase::GetGDW() { return RequireWarehouse("CoBase::GetGDW"); }

bool CoBase::SetColumnBitmap(TagRef* bitmap) {
  if (bitmap != nullptr && bitmap->GetType() != TAGREF_TYPE_NMARK) {
    err_DeclareCode("CoBase::SetColumnBitmap", ERR_CODE_TAG_WRONG_TYPE);
    return false;
  }
  return TagRefAssign(&m_pColumnBitmap, &m_ulColumnBitmapTag, static_cast<NMark*>(bitmap));
}

bool CoBase::AttachSubsetColumnBitmap(WarehouseDataHolder* subset) {
  if (subset == nullptr || subset->GetBlockColumnCount(1) == 0) return SetColumnBitmap(nullptr);
  NMark* mark = GenColumnExclusionMark(subset);
  if (mark == nullptr) return false;
  if (!SetColumnBitmap(mark)) {
    mark->DeleteIfUntagged();
    return false;
  }
  return true;
}

bool CoBase::WarehouseData(EXTERN_DATA_WAREHOUSE_ID* subset, TagRef* x, TagRef* c, TagRef* y, TagRef* anchors,
                           DataBitmap* columnBitmap) {
  return ::WarehouseData(subset, x, c, y, anchors, columnBitmap);
}

Matrix* CoBase::GenTransformedX(EXTERN_DATA_WAREHOUSE_ID subset, TransformOptions* options, NMark* columnBitmap,
                                bool mayShare) {
  IShareData* dw = GetGDW();
  if (dw == nullptr) return nullptr;
  // The warehouse answers E_FAIL while any error is pending (a check of the
  // run's other data among them): only a missing record counts.
  TagRef* record = nullptr;
  if (subset != 0) dw->GetData(subset, &record);
  if (record == nullptr) {
    err_Declare(kSrcGenX, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "Subset data");
    return nullptr;
  }
  if (record->GetType() != TAGREF_TYPE_DW_DATA_HOLDER) {
    err_DeclareCode(kSrcGenX, ALGERR_WRONG_OBJECT_TYPE);
    return nullptr;
  }
  // The subset stays alive on our own tag while X is built.
  TagLock subsetLock(record);
  if (!subsetLock.Held()) return nullptr;
  WarehouseDataHolder* holder = subsetLock.As<WarehouseDataHolder>();

  DeleteTransform();

  NVectorFloat* block = holder->GetBlock(1);
  // X is only read here (its included part is copied below, or the
  // transform engine, to which it is lent, writes its steps' results into a
  // block of its own), so a view of the stored block serves.
  const bool recipe = options != nullptr && options->GetCount() > 0;
  Held<Matrix> x(block == nullptr ? nullptr : GenStoredXView(block));
  if (x.get() == nullptr) {
    algerr::DeclareUnlessPending(kSrcGenX, ALGERR_MISSING_OBJECT, "X matrix");
    return nullptr;
  }
  const ULONG cols = x.get()->GetCols();
  const ULONG rows = x.get()->GetRows();

  // Column bitmap: the one given (an exclusion mark), else the subset's own
  // selection; row bitmap: the subset's sample selection.
  Held<DataBitmap> colMask(columnBitmap != nullptr ? GenBitmapFromExclusionMark(columnBitmap)
                                                   : (holder->GetMark(1) != nullptr
                                                          ? GenExclusionBitmapFromMark(holder->GetMark(1), cols)
                                                          : nullptr));
  if (columnBitmap != nullptr && (colMask.get() == nullptr || colMask.get()->NumBits() < cols)) {
    algerr::DeclareUnlessPending(kSrcGenX, ALGERR_BITMAP_SIZE);
    return nullptr;
  }
  if (columnBitmap == nullptr && holder->GetMark(1) != nullptr && colMask.get() == nullptr && cols > 0) return nullptr;
  Held<DataBitmap> rowMask(holder->GetMark(0) != nullptr ? GenExclusionBitmapFromMark(holder->GetMark(0), rows)
                                                         : nullptr);
  if (holder->GetMark(0) != nullptr && rowMask.get() == nullptr && rows > 0) return nullptr;

  // Values of included rows that are NaN or infinite are refused where a
  // run or a prediction reads its data (1e38, the missing-value mark, is
  // left to the checks that read it as missing).
  if (!IncludedRowsFinite(x.get(), rowMask.get(), "X block", kSrcGenX)) return nullptr;
  if (!recipe) {
    // Nothing excluded: the view is the included data, for a reader.
    if (mayShare && IncludesEverything(x.get(), colMask.get(), rowMask.get())) return x.release();
    return GenIncludedData(x.get(), colMask.get(), rowMask.get());
  }

  Transform* engine = new (std::nothrow) Transform;
  if (engine == nullptr) {
    err_DeclareCode(kSrcGenX, ERR_CODE_HEAP_ALLOCATION);
    return nullptr;
  }
  m_pTransform = engine;

  const ULONG count = options->GetCount();
  LONG codes[kTransformMaxMethods] = {};
  for (ULONG i = 0; i < count && i < kTransformMaxMethods; ++i) codes[i] = static_cast<LONG>(options->GetMethod(i + 1));
  TransformOpts opts{};
  options->GetTransformOpts(&opts);
  if (!engine->Initialize(static_cast<LONG>(count), codes, &opts)) return nullptr;

  for (ULONG item = 0; item <= thiAlignToAnchorsRefined; ++item) {
    const VarType kind = HelperKind(item);
    TagRef* stored = kind == vtNone ? nullptr : options->GetHelperItem(item);
    if (stored == nullptr) continue;
    Held<DataType> helper(GenDatatypeFromTagRef(stored, kind));
    if (helper.get() == nullptr) {
      if (err_IsError() == nullptr) {
        char text[96];
        std::snprintf(text, sizeof text, "Transform helper item %u", static_cast<unsigned>(item));
        err_Declare(kSrcGenX, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, text);
      }
      return nullptr;
    }
    if (!engine->SetHelper(item, helper.get())) return nullptr;
  }
  engine->SetColumnMask(colMask.get());
  engine->SetRowMask(rowMask.get());
  engine->LendXData(x.get());
  return engine->CheckAndRun(columnBitmap != nullptr);
}
