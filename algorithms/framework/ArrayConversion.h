// Conversions between the warehouse's tagged records and the SAFEARRAYs that
// the suite's COM methods exchange with their callers. Matrices travel as
// one-dimensional arrays, column after column, with their column and row
// counts passed separately.
#pragma once

#include <cstddef>

#include "core/DataType.h"
#include "core/Held.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

class DataBitmap;
class DataType;
class FBRegComponent;
class Matrix;
class NVectorFloat;
class TagRef;
class Vector;

// A new one-dimensional SAFEARRAY of a tagged array (source "GenSAFromTR").
// VT_R4 needs a numeric array (types 1 to 11): two dimensions give
// *cols = size of dimension 0, *rows = size of dimension 1; one dimension
// *cols = its size, *rows = 1; three or more error 20024 ("Number of tagref
// dimensions", 1, 2). VT_BSTR takes types 1 to 13 with exactly one
// dimension (numbers by their text). Any other VARTYPE or type: null
// without an error. The caller owns the array.
SAFEARRAY* GenSAFromTR(TagRef* record, VARTYPE vt, LONG* cols, LONG* rows);

// A new (untagged) record of `type` from *sa (source "GenTRFromSA"):
//  - 9: floats; with cols and rows both non-zero, a two-dimensional array
//    (cols by rows, filled column after column) whose element count must be
//    cols * rows (else error 20000 "SafeArray has %i entries; matrix has %i
//    (%i by %i)"); otherwise a one-dimensional array of all elements; a
//    value that is NaN or infinite (before narrowing to a float) gives
//    error 20940;
//  - 12: a name list of the array's BSTRs (VT_BSTR only, else error 20000);
//  - 14: a one-dimensional mark array, entry k set where byte k is not 0.
// Null sa or *sa, and any other type: null without an error.
TagRef* GenTRFromSA(ULONG type, SAFEARRAY** sa, LONG cols, LONG rows);

// A matrix result for a COM caller: its counts and a new VT_R4 array of its
// elements (column after column); E_FAIL when that fails. A null matrix
// gives E_FAIL (counts 0, null array) when an error is pending and S_OK with
// counts 0 and a null array otherwise. Null out-pointers are not written.
HRESULT GenSAFromResultMatrix(Matrix* m, LONG* cols, LONG* rows, SAFEARRAY** out);
// The same for a vector (no counts).
HRESULT GenSAFromResultVector(Vector* v, SAFEARRAY** out);

// ---- Values a run may use ----
// Every float that a host hands over is a finite number: NaN and the
// infinities are refused where the arrays are converted (GenTRFromSA of
// floats, GenDatatypeFromCallerSA), with error 20940 naming the first one.
// (The missing-value mark 1e38 is finite and passes; the roads that read it
// as missing keep doing so.)
//
// The index (from 0) of the first of p[0..n) that is NaN or infinite; n
// when every one is finite.
size_t FirstNonFinite(const float* p, size_t n);
// Declares error 20940 (source): `what` holds a value that is not a finite
// number, value `number` (from 1, column after column) of `count`.
void DeclareNotFinite(const char* source, const char* what, ULONGLONG number, ULONGLONG count);
// Whether the newest pending record already says all about the host's
// values (20940 a value that is not finite, 20078 a block whose row count
// differs from X's): a caller then adds no text of its own on top of it.
bool HostValuesRefused();
// Whether the caller's array of `cols` per row can be a block of xRows rows
// (source): an array whose element count is a whole number of rows of
// `cols`, but another number of rows than xRows, gives error 20078 naming
// `what`, its rows and xRows, and false. Any other array passes (its
// conversion says what is wrong with it).
bool RowsFitX(SAFEARRAY** sa, LONG cols, LONG xRows, const char* what, const char* source);

// ---- Caller arrays of the suite's methods ----
// A method's SAFEARRAY** argument may be null, or point at null: both mean
// "no array".

// GenDatatypeFromSA of a caller's one-dimensional array (a vector, or a
// matrix of cols by rows column after column), with the elements read by
// their type: an array of other numbers (integers, doubles, VARIANTs) gives
// their values as floats, one of texts is refused with GenTRFromSA's type
// text; a value that is NaN or infinite gives error 20940. Every
// caller-array helper below reads through it. The maps of a prediction's
// reference Ys onto the model's (column numbers, where a value that is not
// a number names no column) are read with GenMapFromCallerSA, which keeps
// such values.
DataType* GenDatatypeFromCallerSA(SAFEARRAY* sa, VarType kind, ULONG cols, ULONG rows);
Vector* GenMapFromCallerSA(SAFEARRAY* sa);
// The caller's array (null for a null pointer).
SAFEARRAY* ArrayOf(SAFEARRAY** sa);
// The elements of a caller's array over all its dimensions (0 for none or
// an empty one).
ULONG ElementCount(SAFEARRAY** sa);
// A new matrix (reference count 0) of cols x rows from a caller's array,
// or null with the reason declared: a missing array is error 20050 naming
// `what`; one that does not hold such a matrix keeps the conversion's own
// error and adds the text "The <what> array does not hold a <cols> by
// <rows> matrix.".
Matrix* MatrixFromArray(SAFEARRAY** sa, LONG cols, LONG rows, const char* what, const char* source);
// The X of an array-based run (numXCols by numXRows from the caller's
// array) into *x and its column bitmap (one byte per X column, non-zero:
// excluded) into *bitmap, none for a missing or empty array; false with
// "Bad X data!" or "Bad column bitmap!" declared (source).
bool RunXFromArrays(SAFEARRAY** X, LONG numXCols, LONG numXRows, SAFEARRAY** columnBitmap, const char* source,
                    numerics::Held<Matrix>* x, numerics::Held<DataBitmap>* bitmap);
// A new vector (reference count 0) from a caller's array, or null with
// error 20050 naming `what` for a missing or empty array (one holding a
// value that is not finite keeps only the conversion's error 20940).
Vector* VectorFromArray(SAFEARRAY** sa, const char* what, const char* source);
// A new untagged float array of a matrix or vector; null for null or when
// it cannot be made.
NVectorFloat* FloatsOf(DataType* data);
// Stores `data` as array slot `slot` of a model component; false when it
// cannot be converted or attached (nothing is left behind). A null `data`
// stores nothing and succeeds.
bool SetSlot(FBRegComponent* component, ULONG slot, DataType* data);
// A one-column matrix (reference count 0) of a vector, or null for a null
// or empty vector or when the heap is full.
Matrix* ColumnMatrix(Vector* v);

// A matrix (vector) of a stored float array, reference count 0; null
// without an array or for an array of another shape (the predictors
// rebuild their computational classes from a model's arrays with them).
Matrix* MatrixOfRecord(TagRef* array);
Vector* VectorOfRecord(TagRef* array);
