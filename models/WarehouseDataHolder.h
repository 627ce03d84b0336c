// WarehouseDataHolder: the payload of a data subset node (type 25): the four
// data blocks of a run, five inclusion marks, and the blocks restricted to
// the included rows and columns, built on request and kept.
//
//   mark 0      rows of every block (NMark; a set entry means included)
//   mark 1..4   columns of block 1..4
//   block 1..4  X, Y, class variables and a fourth block: two-dimensional
//               float arrays, columns in the first dimension, rows in the
//               second
//
// Every field is a tagged reference, empty after construction. The record
// has the base part only and no children; it is never written to files
// (the native reader refuses its code).
//
// Marks are read, never grown: an entry counts only inside the dimension it
// stands for (the rows or columns of its block), and an entry of that
// dimension beyond the mark's end takes the mark's fill value, as growing
// the mark would have given it. Without a mark every row or column counts.
//
// Included blocks. GetIncludedBlock builds block i restricted to the rows
// of mark 0 and the columns of mark i (the block itself when everything is
// included) and keeps it. The kept block is dropped, never returned stale,
// when its block or either mark is replaced, when the entries of either
// mark change, or when the column mark handed to GetIncludedBlock(1, ...)
// is another than mark 1; the entries of a block changed in place are not
// watched (replace the block instead).
#pragma once

#include "core/ChildSlot.h"
#include "foundation/NMark.h"
#include "foundation/NVector.h"
#include "foundation/TagRef.h"
#include "foundation/TagRefTypes.h"

class WarehouseDataHolder : public TagRef {
 public:
  static constexpr ULONG kMarks = 5;   // marks 0 to 4
  static constexpr ULONG kBlocks = 4;  // blocks 1 to 4

  // Type 25, every field empty.
  WarehouseDataHolder();

  // Mark i (0 to 4) and block i (1 to 4); indices outside these ranges do
  // nothing (false) and yield null. Setting is checked tagged assignment.
  bool SetMark(ULONG i, NMark* mark);
  NMark* GetMark(ULONG i) const;
  bool SetBlock(ULONG i, NVectorFloat* block);
  NVectorFloat* GetBlock(ULONG i) const;

  // Included entries of mark i (0 to 4) inside its dimension (mark 0: the
  // rows of block 1; mark i: the columns of block i; 0 without that block);
  // without the mark, the size of that dimension. 0 for other indices.
  ULONG GetIncludedCount(ULONG i) const;
  // The first-dimension size of block i, 0 without it.
  ULONG GetBlockColumnCount(ULONG i) const;
  // Block i (1 to 4) restricted to the included rows and columns; for
  // block 1 a column mark, when given, first replaces mark 1. Null without
  // the block or when no row or no column is included. The holder keeps
  // the result (the caller takes a tag to keep it longer).
  NVectorFloat* GetIncludedBlock(ULONG i, NMark* columnMark = nullptr);
  // 0 without a two-dimensional block 1; otherwise the 32-bit wrapping sum
  // of the 32-bit patterns of its elements.
  ULONG GetXChecksum() const;
  // A new one-dimensional float array (untagged) of block 2's column j
  // (0-based) over the included rows, in row order; null without block 2 or
  // for j not below its column count.
  NVectorFloat* GenIncludedYColumn(ULONG j) const;

  // Releases all thirteen references, then the base Destroy.
  static bool DestroyEntry(TagRef* self);

  // ---- fields after the TagRef fields ----
  ChildSlot m_Marks[kMarks];
  ChildSlot m_Blocks[kBlocks];          // block i in m_Blocks[i - 1]
  ChildSlot m_Included[kBlocks];        // included block i in m_Included[i - 1]
  ULONGLONG m_uIncludedPrint[kBlocks];  // what each included block was built from

 private:
  // Whether entry k of mark i (inside a dimension of `size`) counts.
  bool Included(ULONG i, ULONG k) const;
  // Included entries of mark i over a dimension of `size`.
  ULONG CountIncluded(ULONG i, ULONG size) const;
  // A print of block i and the marks its included block depends on.
  ULONGLONG PrintOf(ULONG i) const;
  void DropIncluded(ULONG i);
};
