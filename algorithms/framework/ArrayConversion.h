// Conversions between the warehouse's tagged records and the SAFEARRAYs that
// the suite's COM methods exchange with their callers. Matrices travel as
// one-dimensional arrays, column after column, with their column and row
// counts passed separately.
#pragma once

#include "platwin/oleauto.h"
#include "platwin/types.h"

class Matrix;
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
//    (%i by %i)"); otherwise a one-dimensional array of all elements;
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
