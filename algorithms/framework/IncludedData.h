// Restricting a matrix to its included rows and columns, and converting
// between the two senses of selection marks: the bitmaps of a run (DataBitmap
// or a model's exclusion NMark: a set bit means excluded) and the marks of a
// data subset (WarehouseDataHolder: a set entry means included).
#pragma once

#include "platwin/types.h"

class DataBitmap;
class Matrix;
class NMark;
class NVectorFloat;
class TagRef;
class WarehouseDataHolder;

// The submatrix of the included columns and rows of x, in order (source
// "GenIncludedData"); each bitmap is read from its own base index (bit of
// column j: base + j - 1). Null x gives error 20050 "Subset data"; a row
// bitmap whose bit count differs from x's row count, or a column bitmap with
// fewer bits than x has columns, gives error 20058. Null bitmaps exclude
// nothing. A new matrix (reference count 0), or null.
Matrix* GenIncludedData(Matrix* x, DataBitmap* columnBitmap, DataBitmap* rowBitmap);
Matrix* GenIncludedData(Matrix* x, DataBitmap* columnBitmap);
// Whether GenIncludedData(x, columnBitmap, rowBitmap) would give the whole
// of x: both bitmaps fit x (or are null) and exclude nothing.
bool IncludesEverything(const Matrix* x, DataBitmap* columnBitmap, DataBitmap* rowBitmap);
// Whether every cell of the included rows of x (row bitmap as above; null:
// every row) is a finite number, in every column: the steps that smooth or
// differentiate read excluded columns of an included row too, so a value
// there counts. Otherwise error 20940 (source) naming `what` and the first
// cell that is NaN or infinite (counted column after column over all of x),
// and false. Null x passes.
bool IncludedRowsFinite(Matrix* x, DataBitmap* rowBitmap, const char* what, const char* source);

// The 1-based number among all columns of a stored block of the
// `included`-th (from 1) column that an exclusion mark leaves in (a set
// entry means excluded); `included` itself without a mark.
ULONG StoredColumnNumber(NMark* exclusionMark, ULONG included);

// A matrix over a stored X block as it is, for reading: a two-dimensional
// float block is shared, not copied (the matrix tags it; whoever writes into
// the matrix writes into the store); any other block is converted as
// GenDatatypeFromTagRef converts it. A new matrix (reference count 0), or
// null for a missing or unusable block.
Matrix* GenStoredXView(NVectorFloat* block);
// Whether `x` has exactly the shape of the two-dimensional block `block`
// (then a copy of the block's included data is the whole block).
bool CoversStoredX(const Matrix* x, NVectorFloat* block);

// An exclusion bitmap (base 1) of `count` bits from a subset mark (set entry
// = included; entries beyond the mark's end take its fill value; null mark:
// everything included). Null when it cannot be made (or count is 0).
DataBitmap* GenExclusionBitmapFromMark(NMark* inclusionMark, ULONG count);
// An exclusion bitmap (base 1) from an exclusion NMark (a set entry means
// excluded); null for null or a mark that is not one-dimensional.
DataBitmap* GenBitmapFromExclusionMark(NMark* exclusionMark);
// A new (untagged) exclusion NMark of the subset's columns of block 1; null
// without block 1 or when it cannot be made.
NMark* GenColumnExclusionMark(WarehouseDataHolder* subset);
// A new (untagged) subset mark (set entry = included) from an exclusion
// bitmap; null when it cannot be made.
NMark* GenInclusionMarkFromBitmap(DataBitmap* exclusionBitmap);
