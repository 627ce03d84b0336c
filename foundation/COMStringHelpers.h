// COM string helpers: creating objects by class identifier and moving text
// between 8-bit strings (the ANSI code page, UTF-8 here), wide strings
// (WCHAR, 16-bit) and BSTRs.
//
// Ownership of results:
//   GenStringFromCLSID, GenCharPtrFromBSTR, GenWCharPtr,
//   GenANSICharPtrFromWCharPtr      -> new[] buffers, release with delete[]
//   GenBSTRFromCharPtr              -> BSTR, release with SysFreeString
//   GetCharPtrForCopy               -> one module-wide buffer, valid until the
//                                      next call (never freed by the caller)
//
// The classic fixed buffers are kept as minimum sizes (256 bytes for CLSID
// texts and wide-to-ANSI conversions, 4096 for BSTR-to-char); a longer text
// gets a buffer large enough for all of it, so no conversion is ever cut or
// written past its buffer.
#pragma once

#include "foundation/HeapLib.h"  // FOUNDATION_C_EXPORT
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/types.h"

// Minimum buffer sizes of the Gen* conversions.
inline constexpr ULONG kGenCLSIDBufferSize = 256;
inline constexpr ULONG kGenBSTRBufferSize = 4096;
inline constexpr ULONG kGenANSIBufferSize = 256;

extern "C" {

// CoCreateInstance(clsid) in-process asking for IUnknown, then
// QueryInterface(iid); the IUnknown is released. Null on failure; with
// `showError` a message box (exclamation, OK) shows the system's text for
// the failure code, titled "GetCOMInterface failed for CLSID:{...}".
FOUNDATION_C_EXPORT void* GetCOMInterface(REFCLSID clsid, REFIID iid, bool showError);

// Braced text form of the identifier (38 characters) in a new 256-byte
// buffer.
FOUNDATION_C_EXPORT char* GenStringFromCLSID(REFGUID guid);

// New BSTR from an 8-bit text (null for null text or a failed conversion).
FOUNDATION_C_EXPORT BSTR GenBSTRFromCharPtr(const char* text);

// New 8-bit copy of a BSTR (at least 4096 bytes, more for longer texts);
// an empty text for a null BSTR; null when the conversion fails.
FOUNDATION_C_EXPORT char* GenCharPtrFromBSTR(BSTR text);

// Converts into the module-wide buffer, which replaces (and frees) the
// previous call's; null for an empty or null BSTR.
char* GetCharPtrForCopy(BSTR text);

// Asks `object` for ISupportErrorInfo; when it reports support for `iid`,
// takes the thread's pending error information (GetErrorInfo), reads its
// description and discards the error object, which clears the pending
// error. With `description` non-null, the description text is handed out
// there as a new[] 8-bit buffer (null when there was none).
// Result: S_OK when an error description was taken; S_FALSE when the object
// does not support error information for `iid` or none was pending; the
// failure code of the query otherwise (E_POINTER for a null object). (The
// reference count left by the last Release is no status and is not
// returned.)
FOUNDATION_C_EXPORT HRESULT ProcessCOMErrorBSTR(IUnknown* object, REFIID iid, char** description = nullptr);

// New wide copy of an 8-bit text (null for null text or a failed
// conversion).
FOUNDATION_C_EXPORT WCHAR* GenWCharPtr(const char* text);

// New 8-bit copy of a wide text (at least 256 bytes, more for longer
// texts); null for null text or a failed conversion.
FOUNDATION_C_EXPORT char* GenANSICharPtrFromWCharPtr(const WCHAR* text);

}  // extern "C"
