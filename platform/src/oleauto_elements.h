// Element operations shared by SAFEARRAYs, VARIANTs and records: the size of
// a value of a VARTYPE and the deep copy and release of owned values (BSTRs,
// VARIANTs, interface pointers). Internal to the platform library.
#pragma once

#include "platwin/oleauto.h"

namespace platwin_detail {

// Bytes taken by one value of the type, 0 when the type cannot be an element
// of an array or a record field (VT_RECORD sizes come from IRecordInfo).
ULONG elementSize(VARTYPE vt);
// Releases the value at `p` and zeroes it.
void elementClear(VARTYPE vt, void* p);
// Copies the value at `src` into the uninitialised `dst`: BSTRs are
// duplicated, VARIANTs copied deeply, interfaces AddRef'ed. On failure `dst`
// is zeroed.
HRESULT elementCopy(VARTYPE vt, void* dst, const void* src);

// A new BSTR holding a UTF-8 text (null for null text or failure).
BSTR bstrFromUtf8(const char* text);

}  // namespace platwin_detail
