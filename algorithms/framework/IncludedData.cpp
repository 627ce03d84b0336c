// Restriction of a matrix to its included rows and columns, and conversions
// between exclusion bitmaps and the inclusion marks of data subsets.
#include "algorithms/framework/IncludedData.h"

#include <cstring>
#include <new>
#include <vector>

#include "algorithms/AlgorithmCodes.h"
#include "algorithms/framework/ArrayConversion.h"
#include "core/DataBitmap.h"
#include "core/DataConversion.h"
#include "core/Matrix.h"
#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/NMark.h"
#include "foundation/NVector.h"
#include "models/WarehouseDataHolder.h"

namespace {

constexpr const char* kSrcIncluded = "GenIncludedData";

// Whether position k (0-based) of a bitmap read from its base is set.
bool BitAt(const DataBitmap* bitmap, ULONG k) {
  const ULONG i = bitmap->GetBaseIndex() + k;
  return bitmap->IsBit(i) && bitmap->TestBit(i);
}

// Entry k of a one-dimensional mark, or its fill value beyond its end (a
// mark is read, never grown).
ULONG MarkEntry(NMark* mark, ULONG k) {
  const bool inside = mark->GetNumDims() == 1 && k < mark->GetHighMark(0);
  return inside ? mark->GetAt(&k, 1) : mark->GetFill();
}

// A new one-dimensional binary mark of `count` entries, all 0; null (and
// error 10151) when it cannot be made.
NMark* NewMark(ULONG count) {
  NMark* mark = new NMark(1u, 1u, count);
  if (mark == nullptr) {
    err_DeclareCode("GenColumnExclusionMark", ERR_CODE_HEAP_ALLOCATION);
    return nullptr;
  }
  if (mark->GetNumDims() != 1 || mark->GetHighMark(0) != count) {
    mark->DeleteIfUntagged();
    err_DeclareCode("GenColumnExclusionMark", ERR_CODE_HEAP_ALLOCATION);
    return nullptr;
  }
  mark->SetAll(0);
  return mark;
}

}  // namespace

Matrix* GenIncludedData(Matrix* x, DataBitmap* columnBitmap, DataBitmap* rowBitmap) {
  if (x == nullptr) {
    err_Declare(kSrcIncluded, ERR_SEV_ERROR, ALGERR_MISSING_OBJECT, 1, ERR_PARAM_STRING, "Subset data");
    return nullptr;
  }
  const ULONG cols = x->GetCols();
  const ULONG rows = x->GetRows();
  if ((rowBitmap != nullptr && rowBitmap->NumBits() != rows) ||
      (columnBitmap != nullptr && columnBitmap->NumBits() < cols)) {
    err_DeclareCode(kSrcIncluded, ALGERR_BITMAP_SIZE);
    return nullptr;
  }
  std::vector<ULONG> keptCols;
  std::vector<ULONG> keptRows;
  try {
    keptCols.reserve(cols);
    keptRows.reserve(rows);
  } catch (const std::bad_alloc&) {
    err_DeclareCode(kSrcIncluded, ERR_CODE_HEAP_ALLOCATION);
    return nullptr;
  }
  for (ULONG c = 0; c < cols; ++c)
    if (columnBitmap == nullptr || !BitAt(columnBitmap, c)) keptCols.push_back(c + 1);
  for (ULONG r = 0; r < rows; ++r)
    if (rowBitmap == nullptr || !BitAt(rowBitmap, r)) keptRows.push_back(r);

  const ULONG outCols = static_cast<ULONG>(keptCols.size());
  const ULONG outRows = static_cast<ULONG>(keptRows.size());
  // Every element of the new matrix is copied below.
  Matrix* out = Matrix::GenForOverwrite(outCols, outRows);
  if (out == nullptr) {
    err_DeclareCode(kSrcIncluded, ERR_CODE_HEAP_ALLOCATION);
    return nullptr;
  }
  if (outCols == 0 || outRows == 0) return out;
  // Columns are StoreRows() apart in both stores: the pointers are worked
  // out once, and a whole store that is kept as it is goes in one copy (a
  // one-sample row of thousands of variables is one block, not a copy per
  // column).
  const bool allRows = outRows == rows;
  const float* base = x->ColPtr(1);
  float* to = out->ColPtr(1);
  const size_t fromStride = x->StoreRows(), toStride = out->StoreRows();
  VM_ASSERT(base != nullptr && to != nullptr && toStride == outRows);
  if (allRows && outCols == cols && fromStride == rows) {
    std::memcpy(to, base, sizeof(float) * static_cast<size_t>(outCols) * outRows);
    return out;
  }
  for (ULONG k = 0; k < outCols; ++k, to += toStride) {
    const float* from = base + (keptCols[k] - 1) * fromStride;
    if (allRows) {
      std::memcpy(to, from, sizeof(float) * outRows);
    } else {
      for (ULONG r = 0; r < outRows; ++r) to[r] = from[keptRows[r]];
    }
  }
  return out;
}

Matrix* GenIncludedData(Matrix* x, DataBitmap* columnBitmap) { return GenIncludedData(x, columnBitmap, nullptr); }

bool IncludesEverything(const Matrix* x, DataBitmap* columnBitmap, DataBitmap* rowBitmap) {
  if (x == nullptr) return false;
  const ULONG cols = x->GetCols(), rows = x->GetRows();
  if ((rowBitmap != nullptr && rowBitmap->NumBits() != rows) ||
      (columnBitmap != nullptr && columnBitmap->NumBits() < cols))
    return false;
  for (ULONG c = 0; columnBitmap != nullptr && c < cols; ++c)
    if (BitAt(columnBitmap, c)) return false;
  for (ULONG r = 0; rowBitmap != nullptr && r < rows; ++r)
    if (BitAt(rowBitmap, r)) return false;
  return true;
}

bool IncludedRowsFinite(Matrix* x, DataBitmap* rowBitmap, const char* what, const char* source) {
  if (x == nullptr) return true;
  const ULONG cols = x->GetCols();
  const ULONG rows = x->GetRows();
  const ULONGLONG count = static_cast<ULONGLONG>(cols) * rows;
  for (ULONG c = 0; c < cols && rows > 0; ++c) {
    const float* p = x->ColPtr(c + 1);
    VM_ASSERT(p != nullptr);
    // A whole column at a time; only a cell of an included row stops the run.
    for (size_t from = 0; from < rows;) {
      const size_t bad = from + FirstNonFinite(p + from, rows - from);
      if (bad >= rows) break;
      const bool excluded = rowBitmap != nullptr && bad < rowBitmap->NumBits() && BitAt(rowBitmap, static_cast<ULONG>(bad));
      if (!excluded) {
        DeclareNotFinite(source, what, static_cast<ULONGLONG>(c) * rows + bad + 1, count);
        return false;
      }
      from = bad + 1;
    }
  }
  return true;
}

ULONG StoredColumnNumber(NMark* exclusionMark, ULONG included) {
  if (exclusionMark == nullptr || included == 0) return included;
  // Entries beyond the mark's end take its fill value: past them every
  // column is included or none is.
  const ULONG stored = exclusionMark->GetNumDims() == 1 ? exclusionMark->GetHighMark(0) : 0;
  ULONG seen = 0;
  for (ULONG k = 0; k < stored + included; ++k) {
    if (MarkEntry(exclusionMark, k) == 0 && ++seen == included) return k + 1;
  }
  return included;
}

Matrix* GenStoredXView(NVectorFloat* block) {
  if (block == nullptr) return nullptr;
  if (block->GetNumDims() != 2) return static_cast<Matrix*>(GenDatatypeFromTagRef(block, vtMatrix));
  // The matrix copies the block instead when it cannot share it.
  return new (std::nothrow) Matrix(block, true, true);
}

bool CoversStoredX(const Matrix* x, NVectorFloat* block) {
  return x != nullptr && block != nullptr && block->GetNumDims() == 2 && x->GetCols() == block->GetHighMark(0) &&
         x->GetRows() == block->GetHighMark(1);
}

DataBitmap* GenExclusionBitmapFromMark(NMark* inclusionMark, ULONG count) {
  if (count == 0) return nullptr;
  DataBitmap* bitmap = new DataBitmap(count, false, 1);
  if (bitmap == nullptr || bitmap->NumBits() != count) {
    if (bitmap != nullptr) bitmap->Shake();
    err_DeclareCode("GenExclusionBitmapFromMark", ERR_CODE_HEAP_ALLOCATION);
    return nullptr;
  }
  if (inclusionMark != nullptr) {
    for (ULONG k = 0; k < count; ++k)
      if (MarkEntry(inclusionMark, k) == 0) bitmap->SetBit(k + 1, true);
  }
  return bitmap;
}

DataBitmap* GenBitmapFromExclusionMark(NMark* exclusionMark) {
  if (exclusionMark == nullptr || exclusionMark->GetNumDims() != 1) return nullptr;
  const ULONG count = exclusionMark->GetHighMark(0);
  if (count == 0) return nullptr;
  DataBitmap* bitmap = new DataBitmap(count, false, 1);
  if (bitmap == nullptr || bitmap->NumBits() != count) {
    if (bitmap != nullptr) bitmap->Shake();
    err_DeclareCode("GenBitmapFromExclusionMark", ERR_CODE_HEAP_ALLOCATION);
    return nullptr;
  }
  for (ULONG k = 0; k < count; ++k)
    if (MarkEntry(exclusionMark, k) != 0) bitmap->SetBit(k + 1, true);
  return bitmap;
}

NMark* GenColumnExclusionMark(WarehouseDataHolder* subset) {
  if (subset == nullptr) return nullptr;
  const ULONG cols = subset->GetBlockColumnCount(1);
  if (cols == 0) return nullptr;
  NMark* mark = NewMark(cols);
  if (mark == nullptr) return nullptr;
  NMark* inclusion = subset->GetMark(1);
  if (inclusion != nullptr) {
    for (ULONG k = 0; k < cols; ++k)
      if (MarkEntry(inclusion, k) == 0) mark->SetAt(1, &k, 1);
  }
  return mark;
}

NMark* GenInclusionMarkFromBitmap(DataBitmap* exclusionBitmap) {
  if (exclusionBitmap == nullptr) return nullptr;
  const ULONG count = exclusionBitmap->NumBits();
  if (count == 0) return nullptr;
  NMark* mark = NewMark(count);
  if (mark == nullptr) return nullptr;
  for (ULONG k = 0; k < count; ++k)
    if (!BitAt(exclusionBitmap, k)) mark->SetAt(1, &k, 1);
  return mark;
}
