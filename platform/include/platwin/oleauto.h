// OLE Automation: BSTR, SAFEARRAY, VARIANT, IDispatch, type and record
// information. BSTRs are length-prefixed 16-bit strings: a 4-byte byte count
// in front of the characters, always followed by a 16-bit NUL.
#pragma once

#include "platwin/com.h"
#include "platwin/types.h"

// ---- BSTR ------------------------------------------------------------------
PLATWIN_API BSTR SysAllocString(const OLECHAR* text);
PLATWIN_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
PLATWIN_API BSTR SysAllocStringByteLen(const char* bytes, UINT length);
PLATWIN_API BOOL SysReAllocString(BSTR* bstr, const OLECHAR* text);
PLATWIN_API BOOL SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length);
PLATWIN_API void SysFreeString(BSTR bstr);
PLATWIN_API UINT SysStringLen(BSTR bstr);      // characters; 0 for null
PLATWIN_API UINT SysStringByteLen(BSTR bstr);  // bytes; 0 for null

// ---- VARTYPE ---------------------------------------------------------------
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_SAFEARRAY = 27,
  VT_CARRAY = 28,
  VT_USERDEFINED = 29,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_RECORD = 36,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

// ---- SAFEARRAY -------------------------------------------------------------
struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  PVOID pvData;
  SAFEARRAYBOUND rgsabound[1];  // cDims bounds, the last dimension first
};
using LPSAFEARRAY = SAFEARRAY*;

constexpr USHORT FADF_AUTO = 0x0001;
constexpr USHORT FADF_STATIC = 0x0002;
constexpr USHORT FADF_EMBEDDED = 0x0004;
constexpr USHORT FADF_FIXEDSIZE = 0x0010;
constexpr USHORT FADF_RECORD = 0x0020;
constexpr USHORT FADF_HAVEIID = 0x0040;
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_UNKNOWN = 0x0200;
constexpr USHORT FADF_DISPATCH = 0x0400;
constexpr USHORT FADF_VARIANT = 0x0800;

struct IRecordInfo;
struct ITypeInfo;
struct ITypeLib;

// Creation: the bounds are given first dimension first (as the caller's
// rgsabound array); SafeArrayCreateEx with VT_RECORD takes the IRecordInfo
// as pvExtra (the array keeps a reference), with VT_UNKNOWN/VT_DISPATCH an
// optional IID*. Element types: the integer types, VT_R4, VT_R8, VT_BOOL,
// VT_ERROR, VT_DATE, VT_CY, VT_BSTR, VT_VARIANT, VT_UNKNOWN, VT_DISPATCH and
// VT_RECORD; null for any other type, no dimensions or a size overflow.
// Data are zero-filled; the first index varies fastest, so element (i, j)
// of a 2-D array lies at ((j - lb2) * n1 + (i - lb1)) elements.
// The element type is kept apart from fFeatures, so callers may rewrite the
// feature flags. BSTR, VARIANT, interface and record elements are owned by
// the array: destroyed, copied and replaced deeply.
// SafeArrayDestroy: DISP_E_ARRAYISLOCKED while locked (SafeArrayLock and
// SafeArrayAccessData count locks); E_INVALIDARG for an array not made here.
// Index errors are DISP_E_BADINDEX.
PLATWIN_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* bounds);
PLATWIN_API SAFEARRAY* SafeArrayCreateEx(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* bounds, PVOID extra);
PLATWIN_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
PLATWIN_API SAFEARRAY* SafeArrayCreateVectorEx(VARTYPE vt, LONG lowerBound, ULONG elements, PVOID extra);
PLATWIN_API HRESULT SafeArrayDestroy(SAFEARRAY* psa);
PLATWIN_API HRESULT SafeArrayLock(SAFEARRAY* psa);
PLATWIN_API HRESULT SafeArrayUnlock(SAFEARRAY* psa);
PLATWIN_API HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data);
PLATWIN_API HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
PLATWIN_API UINT SafeArrayGetDim(SAFEARRAY* psa);
PLATWIN_API UINT SafeArrayGetElemsize(SAFEARRAY* psa);
// nDim is 1-based.
PLATWIN_API HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* lower);
PLATWIN_API HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* upper);
PLATWIN_API HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt);
// Indices are given first dimension first.
PLATWIN_API HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* indices, void** element);
PLATWIN_API HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* indices, void* value);
// For BSTR and interface arrays `value` is the BSTR or interface pointer
// itself, otherwise it points at the value; the array stores a copy and
// releases the element it replaces. GetElement hands out a copy.
PLATWIN_API HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* indices, void* value);
PLATWIN_API HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out);
PLATWIN_API HRESULT SafeArrayGetRecordInfo(SAFEARRAY* psa, IRecordInfo** info);

// ---- VARIANT ---------------------------------------------------------------
struct IDispatch;

// 16 bytes: the type, three reserved words, one 8-byte value.
struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    CHAR cVal;
    // A borrowed 8-bit text (VT_LPSTR, as some records hand out a stored
    // string without copying it) or a VT_BYREF | VT_I1 target. VT_LPSTR is
    // no automation type: VariantClear and VariantCopy refuse it with
    // DISP_E_BADVARTYPE and never touch the text.
    CHAR* pcVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    USHORT* puiVal;
    ULONG* pulVal;
    INT* pintVal;
    UINT* puintVal;
    LONGLONG* pllVal;
    ULONGLONG* pullVal;
    FLOAT* pfltVal;
    DOUBLE* pdblVal;
    DATE* pdate;
    SCODE* pscode;
    VARIANT_BOOL* pboolVal;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    PVOID byref;
  };
};
static_assert(sizeof(VARIANT) == 16, "VARIANT must stay 16 bytes");
using VARIANTARG = VARIANT;

constexpr USHORT VARIANT_NOVALUEPROP = 0x1;
constexpr USHORT VARIANT_ALPHABOOL = 0x2;

PLATWIN_API void VariantInit(VARIANT* v);
PLATWIN_API HRESULT VariantClear(VARIANT* v);
PLATWIN_API HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Conversions between the numeric types, BOOL and BSTR (number texts in the
// "C" locale); DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW when impossible, and
// the destination untouched then. Reals round half to even; true is -1
// (VARIANT_ALPHABOOL turns it into "True"/"False" texts, else "-1"/"0");
// floats become texts with 7 significant digits, doubles with 15 ("%G").
// A VT_BYREF source is read through. dest may be src. VT_RECORD does not
// fit into this 16-byte VARIANT and is refused (DISP_E_BADVARTYPE).
PLATWIN_API HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);

// ---- IDispatch -------------------------------------------------------------
struct DISPPARAMS {
  VARIANTARG* rgvarg;          // arguments in reverse order
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;

struct IDispatch : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                                  DISPID* ids) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                           VARIANT* result, EXCEPINFO* excep, UINT* argErr) = 0;
};
