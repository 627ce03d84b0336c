// WarehouseDataHolder: the data blocks and inclusion marks of a data
// subset, with the included blocks built from them on request.
#include "models/WarehouseDataHolder.h"

#include <cstring>

#include "foundation/Assert.h"

namespace {

constexpr const char kSource[] = "WarehouseDataHolder::GetIncludedBlock";

// Element (c, r) of a two-dimensional float block, read without growth.
float ElementOf(NVectorFloat* block, ULONG c, ULONG r) {
  // The column comes first, matching the blocks' layout. An element the array does not hold reads
  // as 0, because v keeps its starting value when no address comes back.
  const ULONG index[] = {c, r};
  const void* at = block->ElementAtNoGrow(index, 2, kSource);
  float v = 0.0f;
  if (at != nullptr) std::memcpy(&v, at, sizeof v);
  return v;
}

bool IsTwoDimensional(const NVectorFloat* block) { return block != nullptr && block->GetNumDims() == 2; }

// FNV-1a over bytes, continuing from `h`.
ULONGLONG Mix(ULONGLONG h, const void* bytes, size_t n) {
  const auto* p = static_cast<const BYTE*>(bytes);
  // The running hash is passed in and returned, so PrintOf can chain several pieces into one
  // value; the result depends on their order.
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

}  // namespace

WarehouseDataHolder::WarehouseDataHolder() : m_Marks{}, m_Blocks{}, m_Included{}, m_uIncludedPrint{} {
  m_uType = TAGREF_TYPE_DW_DATA_HOLDER;
  InstallEntries<WarehouseDataHolder>();
}

bool WarehouseDataHolder::DestroyEntry(TagRef* self) {
  auto* holder = static_cast<WarehouseDataHolder*>(self);
  ReleaseSlots(holder->m_Included, kBlocks);
  ReleaseSlots(holder->m_Blocks, kBlocks);
  ReleaseSlots(holder->m_Marks, kMarks);
  return TagRef::BaseDestroy(self);
}

// ---- marks and blocks -----------------------------------------------------------------

bool WarehouseDataHolder::SetMark(ULONG i, NMark* mark) {
  if (i >= kMarks) return false;
  // A refused assignment returns before anything is dropped, so the included blocks built earlier
  // stay in place.
  if (!m_Marks[i].Assign(mark)) return false;
  // Mark 0 chooses the rows of every included block, mark i the columns of
  // block i.
  for (ULONG b = 1; b <= kBlocks; ++b) {
    // Setting mark 0 drops all four included blocks, while setting mark 2 drops only that of block
    // 2.
    if (i == 0 || i == b) DropIncluded(b);
  }
  return true;
}

NMark* WarehouseDataHolder::GetMark(ULONG i) const { return i < kMarks ? m_Marks[i].As<NMark>() : nullptr; }

bool WarehouseDataHolder::SetBlock(ULONG i, NVectorFloat* block) {
  if (i < 1 || i > kBlocks) return false;
  if (!m_Blocks[i - 1].Assign(block)) return false;
  DropIncluded(i);
  return true;
}

NVectorFloat* WarehouseDataHolder::GetBlock(ULONG i) const {
  return i >= 1 && i <= kBlocks ? m_Blocks[i - 1].As<NVectorFloat>() : nullptr;
}

ULONG WarehouseDataHolder::GetBlockColumnCount(ULONG i) const {
  NVectorFloat* block = GetBlock(i);
  return block != nullptr ? block->GetHighMark(0) : 0;
}

// ---- inclusion ------------------------------------------------------------------------------

bool WarehouseDataHolder::Included(ULONG i, ULONG k) const {
  NMark* mark = GetMark(i);
  if (mark == nullptr) return true;
  // Entries beyond the mark's end read as its fill value; never grow it.
  const bool inside = mark->GetNumDims() == 1 && k < mark->GetHighMark(0);
  // A mark that is not one-dimensional gives its fill value for every k.
  const ULONG value = inside ? mark->GetAt(&k, 1) : mark->GetFill();
  return value != 0;
}

ULONG WarehouseDataHolder::CountIncluded(ULONG i, ULONG size) const {
  if (GetMark(i) == nullptr) return size;
  ULONG n = 0;
  // Only entries below size count. With entries 1, 0, 1, a fill of 1 and size 5, positions 3 and 4
  // take the fill, so the result is 4.
  for (ULONG k = 0; k < size; ++k) n += Included(i, k) ? 1 : 0;
  return n;
}

ULONG WarehouseDataHolder::GetIncludedCount(ULONG i) const {
  if (i >= kMarks) return 0;
  // Mark 0 stands for the rows of block 1, mark i for the columns of block i.
  NVectorFloat* block = GetBlock(i == 0 ? 1 : i);
  // Dimension 1 holds the rows and dimension 0 the columns.
  const ULONG size = block == nullptr ? 0 : block->GetHighMark(i == 0 ? 1 : 0);
  return CountIncluded(i, size);
}

ULONGLONG WarehouseDataHolder::PrintOf(ULONG i) const {
  ULONGLONG h = 14695981039346656037ull;
  NVectorFloat* block = GetBlock(i);
  // The address of the block goes in, not its elements, so the cost does not grow with the data.
  h = Mix(h, &block, sizeof block);
  if (block != nullptr) {
    const ULONG shape[] = {block->GetNumDims(), block->GetHighMark(0), block->GetHighMark(1)};
    h = Mix(h, shape, sizeof shape);
  }
  const ULONG marks[] = {0, i};
  for (ULONG m : marks) {
    NMark* mark = GetMark(m);
    h = Mix(h, &mark, sizeof mark);
    if (mark == nullptr) continue;
    // The fill value belongs in the print because it decides every position past the mark's end; a
    // changed fill can alter the selection while the stored entries stay the same.
    const ULONG shape[] = {mark->GetNumDims(), mark->GetHighMark(0), mark->GetFill()};
    h = Mix(h, shape, sizeof shape);
    if (mark->GetData() != nullptr) h = Mix(h, mark->GetData(), mark->GetDataSize());
  }
  return h;
}

void WarehouseDataHolder::DropIncluded(ULONG i) {
  VM_ASSERT(i >= 1 && i <= kBlocks);
  m_Included[i - 1].Release();
  m_uIncludedPrint[i - 1] = 0;
}

NVectorFloat* WarehouseDataHolder::GetIncludedBlock(ULONG i, NMark* columnMark) {
  if (i < 1 || i > kBlocks) return nullptr;
  // The mark must be replaced before the print is taken, so that the print covers the new mark.
  // For blocks 2 to 4 columnMark is ignored.
  if (i == 1 && columnMark != nullptr && columnMark != GetMark(1) && !SetMark(1, columnMark)) return nullptr;
  ChildSlot& kept = m_Included[i - 1];
  const ULONGLONG print = PrintOf(i);
  if (kept.Object() != nullptr) {
    if (m_uIncludedPrint[i - 1] == print) return kept.As<NVectorFloat>();
    DropIncluded(i);  // a mark's entries changed since it was built
  }
  NVectorFloat* block = GetBlock(i);
  if (!IsTwoDimensional(block)) return nullptr;
  const ULONG columns = block->GetHighMark(0);
  const ULONG rows = block->GetHighMark(1);
  const ULONG keptColumns = CountIncluded(i, columns);
  const ULONG keptRows = CountIncluded(0, rows);
  if (keptColumns == 0 || keptRows == 0) return nullptr;

  // With nothing excluded, the kept slot refers to the source block itself and no elements are
  // copied.
  NVectorFloat* result = block;
  if (keptColumns != columns || keptRows != rows) {
    result = new NVectorFloat(2, keptColumns, keptRows);
    // The sizes are checked as well as the pointer, so an array that did not get its full
    // dimensions is discarded before any element is written.
    if (result == nullptr || result->GetHighMark(0) != keptColumns || result->GetHighMark(1) != keptRows) {
      if (result != nullptr) result->DeleteIfUntagged();
      return nullptr;
    }
    ULONG cc = 0;
    for (ULONG c = 0; c < columns; ++c) {
      if (!Included(i, c)) continue;
      ULONG rr = 0;
      for (ULONG r = 0; r < rows; ++r) {
        // rr advances only on included rows, which closes the gaps: with row marks 1, 0, 1, 1,
        // source rows 0, 2, 3 land in rows 0, 1, 2. cc does the same for columns.
        if (Included(0, r)) result->Set(ElementOf(block, c, r), cc, rr++);
      }
      ++cc;
    }
  }
  if (!kept.Attach(result)) {
    // Only a newly built array may be deleted here; the source block still belongs to its own
    // slot.
    if (result != block) result->DeleteIfUntagged();
    return nullptr;
  }
  m_uIncludedPrint[i - 1] = print;
  return result;
}

ULONG WarehouseDataHolder::GetXChecksum() const {
  NVectorFloat* block = GetBlock(1);
  if (!IsTwoDimensional(block)) return 0;
  ULONG sum = 0;
  for (ULONG c = 0; c < block->GetHighMark(0); ++c) {
    for (ULONG r = 0; r < block->GetHighMark(1); ++r) {
      const float v = ElementOf(block, c, r);
      ULONG bits = 0;
      std::memcpy(&bits, &v, sizeof bits);
      // Marks play no part, and the order of elements does not matter. Two elements of 1.0
      // (0x3F800000 each) give 0x7F000000.
      sum += bits;
    }
  }
  return sum;
}

NVectorFloat* WarehouseDataHolder::GenIncludedYColumn(ULONG j) const {
  NVectorFloat* y = GetBlock(2);
  // j counts the columns of the full block 2; mark 2 is not consulted.
  if (!IsTwoDimensional(y) || j >= y->GetHighMark(0)) return nullptr;
  const ULONG rows = y->GetHighMark(1);
  auto* column = new NVectorFloat(1, CountIncluded(0, rows));
  if (column == nullptr) return nullptr;
  ULONG n = 0;
  for (ULONG r = 0; r < rows; ++r) {
    // n advances only on included rows, so the values are packed from index 0 and line up with the
    // rows of an included block that has the same row count.
    if (Included(0, r)) column->Set(ElementOf(y, j, r), n++);
  }
  return column;
}
