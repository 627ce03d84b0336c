// Conversions between the core's data types (Vector, Matrix, DataBitmap)
// and the two outside representations: the one-dimensional SAFEARRAY that
// the automation interfaces exchange with the host, and the tagged
// containers (NVectorFloat, NMark) in which the warehouse stores data. The
// caller names the kind it expects: vtVector, vtMatrix or vtBitMap.
//
// Matrices travel column-major: element k of the array is element
// (k / rows + 1, k % rows + 1). Failures are declared as error 20000 with
// one text parameter carrying the message. Objects come back with a
// reference count of 0 (the caller takes the reference); arrays and
// containers are owned by the caller.
#pragma once

#include "core/DataType.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

class TagRef;

// Holds a SAFEARRAY locked for as long as it lives (ok() says whether the
// lock was taken); the conversions read and write the elements under it.
class ArrayLock {
 public:
  explicit ArrayLock(SAFEARRAY* sa) : m_sa(sa), m_ok(SUCCEEDED(SafeArrayLock(sa))) {}
  ~ArrayLock() {
    if (m_ok) SafeArrayUnlock(m_sa);
  }
  ArrayLock(const ArrayLock&) = delete;
  ArrayLock& operator=(const ArrayLock&) = delete;
  bool ok() const { return m_ok; }

 private:
  SAFEARRAY* m_sa;
  bool m_ok;
};

// A new one-dimensional array, lower bound 0, feature flags
// FADF_HAVEVARTYPE: VT_R4 elements of a vector or of a matrix (column after
// column), VT_UI1 0/1 bytes of a bitmap (element k is bit k, whatever the
// bitmap's base index). Null for a null object, an object not of the kind
// named, or another kind.
SAFEARRAY* GenSAFromDatatype(DataType* data, VarType kind);

// A new object of the kind from a one-dimensional array: a vector of its
// floats, a cols x rows matrix (cols x rows must equal the element count)
// or a bitmap (base 0) with bit k set where byte k is not 0. Floats need
// 4-byte elements and bitmaps 1-byte ones. Null, with error 20000, for a
// null or non-one-dimensional array, a wrong element size or a count that
// does not fit the matrix; null for another kind.
DataType* GenDatatypeFromSA(SAFEARRAY* sa, VarType kind, ULONG cols, ULONG rows);

// A new object holding a copy of the container's values: a vector from a
// one-dimensional float store, a matrix from a two-dimensional one (or a
// one-column matrix from a one-dimensional one), a bitmap (base 0) from a
// one-dimensional one-bit mark array. Null otherwise; error 20000 when a
// float store's dimensions do not suit the kind asked for.
DataType* GenDatatypeFromTagRef(TagRef* tag, VarType kind);

// A new float store holding a copy of the visible values of a vector (one
// dimension), a matrix (two) or a scalar (one element); null otherwise.
// A scalar is a DataValueType of kind vtScalar holding a number (bool,
// unsigned char, int, float, double, unsigned long or a VARIANT that
// converts to a float).
TagRef* GenTagRefFromDatatype(DataType* data);
