// Developer dumps of a Matrix, Vector, DataBitmap or NMark into a text file.
// Each replaces the file (the path goes through the platform's path
// mapping) and does nothing when it cannot be opened; nothing reaches the
// error stack. A limit of 0, or one above the available count, means all.
// A null object is dumped as an empty one (its header with counts 0).
#pragma once

#include "platwin/types.h"

class Matrix;
class Vector;
class DataBitmap;
class NMark;

// "# rows: r \t# cols: c \twriting w cols\n", then per row "row i:\t" and one
// field per written column: " %f \t" for 1 <= value < 1000, else " %e \t".
void WriteMatrixToFile(const char* path, Matrix* matrix, ULONG maxCols);
// "vector has # rows: n \t\twriting w rows\n", then "row i:\t %f \n" (or
// %e, as above) per element.
void WriteVectorToFile(const char* path, Vector* vector, ULONG maxRows);
// "# bits: n baseindex:b \t\twriting w bits\n", then "bit i:\t v \n" for
// the bits 1.. (the base index counts as 1 for the walk and is restored).
void WriteBitmapToFile(const char* path, DataBitmap* bitmap, ULONG maxBits);
// "#dims:d Size1:n \t\twriting w bits from 1st dim\n", then "idx i:\t v \n"
// with the 0-based index and the mark (its low 8 bits) along the first
// dimension.
void WriteNMarkToFile(const char* path, NMark* marks, ULONG maxCount);
