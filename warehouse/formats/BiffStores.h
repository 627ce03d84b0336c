// The cell stores of the spreadsheet record reader (ExcelIO's own BIFF
// path): a growing store of cell triplets for the values and two string
// arrays for the names of row 0 and column 0, all on the heap library.
//
// CellTripletStore holds (column, row, value) entries, each three 32-bit
// words (the value as float bits), addressed by one running index across
// at most kMaxBlocks blocks. Block k (from 1) starts at k^4 x 4096 bytes
// and doubles until the request fits, so a whole sheet is gathered with at
// most 19 allocations and nothing is ever copied:
//
//   CellTripletStore cells;
//   cells.Append(column, row, value);           // false when out of memory
//   ULONG maxColumn, maxRow; float maxValue;
//   cells.Maximum(&maxColumn, &maxRow, &maxValue);
//
// PointerArray is a growable array of pointers (capacity 252, 508, 1020,
// ...: (capacity + 4) x 2 - 4); StringArray owns a heap copy of each string
// it holds. Both report failure by their result (false or null), never by
// an error record: the reader that uses them declares the error.
#pragma once

#include "platwin/types.h"

class CellTripletStore {
 public:
  static constexpr ULONG kMaxBlocks = 19;
  static constexpr ULONG kMaxEntries = 192058001;
  static constexpr ULONG kNoIndex = 0xFFFFFFFFu;

  CellTripletStore() = default;
  ~CellTripletStore() { Clear(); }
  CellTripletStore(const CellTripletStore&) = delete;
  CellTripletStore& operator=(const CellTripletStore&) = delete;

  // Room for n entries; false beyond kMaxEntries, after the last block or
  // when the heap refuses the block.
  bool Reserve(ULONG n);
  // Entry `index` (reserved when needed); the used count becomes at least
  // index + 1.
  bool Set(ULONG index, ULONG column, ULONG row, float value);
  bool Append(ULONG column, ULONG row, float value) { return Set(m_uUsed, column, row, value); }
  // Outside the blocks: column and row kNoIndex, value 0, false.
  bool Get(ULONG index, ULONG* column, ULONG* row, float* value) const;
  // Over the used entries: the largest column, row and value other than
  // the missing value; false when column and row are both 0 and no value
  // other than the missing value was seen.
  bool Maximum(ULONG* column, ULONG* row, float* value) const;
  // The smallest column, row and value other than the missing value; false
  // when there is no entry.
  bool Minimum(ULONG* column, ULONG* row, float* value) const;
  // Frees every block.
  void Clear();

  ULONG Used() const { return m_uUsed; }
  ULONG Capacity() const { return m_uCapacity; }
  ULONG BlockCount() const { return m_uBlocks; }
  ULONG BlockCapacity(ULONG block) const { return block < kMaxBlocks ? m_auBlockCapacity[block] : 0; }

 private:
  // Entry words of `index`, or null outside the blocks.
  ULONG* Locate(ULONG index) const;

  ULONG m_uBlocks = 0;
  ULONG m_auBlockCapacity[kMaxBlocks] = {};
  ULONG* m_apBlocks[kMaxBlocks] = {};
  ULONG m_uCapacity = 0;
  ULONG m_uUsed = 0;
};

class PointerArray {
 public:
  PointerArray() = default;
  ~PointerArray() { Free(); }
  PointerArray(const PointerArray&) = delete;
  PointerArray& operator=(const PointerArray&) = delete;

  // Empty, then room for n.
  bool Create(ULONG n);
  // Room for n entries (zeroed); the entries held move along.
  bool Reserve(ULONG n);
  // Entry i, or null when i is not below the count.
  void* Get(ULONG i) const { return i < m_uCount ? m_ppData[i] : nullptr; }
  // The count becomes at least i + 1.
  bool Set(ULONG i, void* p);
  // Frees the storage (not what the entries point to).
  void Free();

  ULONG Count() const { return m_uCount; }
  ULONG Capacity() const { return m_uCapacity; }

 protected:
  void** m_ppData = nullptr;
  ULONG m_uCapacity = 0;
  ULONG m_uCount = 0;
};

class StringArray : public PointerArray {
 public:
  ~StringArray() { Clear(); }
  // Frees the string held at i; a null text leaves the slot empty,
  // otherwise a heap copy is stored.
  bool Set(ULONG i, const char* text);
  bool Append(const char* text) { return Set(m_uCount, text); }
  const char* Get(ULONG i) const { return static_cast<const char*>(PointerArray::Get(i)); }
  // Frees every string and the storage.
  void Clear();
};
