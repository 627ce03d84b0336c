// Scalar types, handles and result codes of the emulated Win32/COM platform.
// Every 'long' of the original interfaces is 32 bits wide here; handles and
// pointers are pointer-sized.
#pragma once

#include <cstddef>
#include <cstdint>

// Keeps a symbol visible outside the shared library even when the build hides symbols by default
// (-fvisibility=hidden).
#define PLATWIN_EXPORT __attribute__((visibility("default")))
// C linkage leaves the name unmangled, so it can be looked up by its plain name at run time. It
// also means that two PLATWIN_API functions cannot share a name and differ only in parameters.
#define PLATWIN_API extern "C" PLATWIN_EXPORT

#define STDMETHODCALLTYPE
#define WINAPI
// Sets linkage and return type only. Unlike PLATWIN_API it carries no visibility attribute, so
// whether the function is exported follows the build's default unless PLATWIN_EXPORT is added.
#define STDAPI extern "C" HRESULT

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using INT = std::int32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using BOOL = std::int32_t;
using HRESULT = std::int32_t;
using SCODE = std::int32_t;
using SIZE_T = std::size_t;
using ULONG_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using DWORD_PTR = std::uintptr_t;
using FLOAT = float;
using DOUBLE = double;
using CHAR = char;
using WCHAR = char16_t;
using OLECHAR = char16_t;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;
using LPOLESTR = char16_t*;
using LPCOLESTR = const char16_t*;
using LPVOID = void*;
using LPCVOID = const void*;
using PVOID = void*;
using HANDLE = void*;
using HMODULE = void*;
using HINSTANCE = void*;
using HWND = void*;
using LCID = std::uint32_t;
using DISPID = std::int32_t;
using MEMBERID = std::int32_t;
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using DATE = double;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
// True is -1 here, all 16 bits set, while TRUE is 1. A VARIANT_BOOL compared with TRUE therefore
// does not match; compare with VARIANT_FALSE or test for non-zero.
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)
// Going through LONG_PTR widens -1 to pointer size, so every bit of the handle is set. The result
// is not null, and a plain null check does not catch it.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define MAX_PATH 260

// Signed 64-bit value, as IStream::Seek needs for moving backwards. The halves overlay QuadPart
// with the low one first, which fits a little-endian target: 0x100000002 shows as HighPart 1 and
// LowPart 2.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    // Only the high half is signed, since it holds the sign bit. A QuadPart of -1 reads as
    // HighPart -1 and LowPart 0xFFFFFFFF.
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
// Same layout without a sign, used for sizes and absolute positions.
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};

// ---- HRESULT ---------------------------------------------------------------
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
// Tests the sign bit alone, so S_FALSE counts as success; callers that care about it must compare
// explicitly.
#define FAILED(hr) (((HRESULT)(hr)) < 0)
// The parts are not masked, so a code above 0xFFFF would spill into the facility. Example: (1,
// FACILITY_ITF, 0x201) gives 0x80040201, which is SELFREG_E_CLASS.
#define MAKE_HRESULT(sev, fac, code) \
  ((HRESULT)(((std::uint32_t)(sev) << 31) | ((std::uint32_t)(fac) << 16) | ((std::uint32_t)(code))))
#define HRESULT_CODE(hr) ((hr)&0xFFFF)
// The mask also drops the sign bits that the shift of a negative HRESULT brings in: 0x80070005
// gives 7.
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1FFF)
#define FACILITY_ITF 4
#define FACILITY_WIN32 7
// Zero stays S_OK and a value that is already a failing HRESULT passes through unchanged.
// Otherwise the low 16 bits go into the Win32 facility: 5 becomes 0x80070005, E_ACCESSDENIED. The
// argument is evaluated more than once, so it must have no side effects.
#define HRESULT_FROM_WIN32(x) \
  ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((x)&0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000)))

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = (HRESULT)0x80004001;
constexpr HRESULT E_NOINTERFACE = (HRESULT)0x80004002;
constexpr HRESULT E_POINTER = (HRESULT)0x80004003;
constexpr HRESULT E_ABORT = (HRESULT)0x80004004;
constexpr HRESULT E_FAIL = (HRESULT)0x80004005;
constexpr HRESULT E_UNEXPECTED = (HRESULT)0x8000FFFF;
constexpr HRESULT E_ACCESSDENIED = (HRESULT)0x80070005;
constexpr HRESULT E_HANDLE = (HRESULT)0x80070006;
constexpr HRESULT E_OUTOFMEMORY = (HRESULT)0x8007000E;
constexpr HRESULT E_INVALIDARG = (HRESULT)0x80070057;
constexpr HRESULT HRESULT_CANCELLED = (HRESULT)0x800704C7;  // ERROR_CANCELLED as HRESULT
constexpr HRESULT CLASS_E_NOAGGREGATION = (HRESULT)0x80040110;
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = (HRESULT)0x80040111;
constexpr HRESULT REGDB_E_CLASSNOTREG = (HRESULT)0x80040154;
constexpr HRESULT REGDB_E_READREGDB = (HRESULT)0x80040150;
constexpr HRESULT REGDB_E_WRITEREGDB = (HRESULT)0x80040151;
constexpr HRESULT RPC_E_CHANGED_MODE = (HRESULT)0x80010106;
constexpr HRESULT CO_E_NOTINITIALIZED = (HRESULT)0x800401F0;
constexpr HRESULT CO_E_CLASSSTRING = (HRESULT)0x800401F3;
constexpr HRESULT CO_E_DLLNOTFOUND = (HRESULT)0x800401F8;
constexpr HRESULT CO_E_ERRORINDLL = (HRESULT)0x800401F9;
constexpr HRESULT SELFREG_E_CLASS = (HRESULT)0x80040201;
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = (HRESULT)0x80020001;
constexpr HRESULT DISP_E_MEMBERNOTFOUND = (HRESULT)0x80020003;
constexpr HRESULT DISP_E_PARAMNOTFOUND = (HRESULT)0x80020004;
constexpr HRESULT DISP_E_TYPEMISMATCH = (HRESULT)0x80020005;
constexpr HRESULT DISP_E_UNKNOWNNAME = (HRESULT)0x80020006;
constexpr HRESULT DISP_E_NONAMEDARGS = (HRESULT)0x80020007;
constexpr HRESULT DISP_E_EXCEPTION = (HRESULT)0x80020009;
constexpr HRESULT DISP_E_OVERFLOW = (HRESULT)0x8002000A;
constexpr HRESULT DISP_E_BADVARTYPE = (HRESULT)0x80020008;
constexpr HRESULT DISP_E_BADPARAMCOUNT = (HRESULT)0x8002000E;
constexpr HRESULT DISP_E_BADINDEX = (HRESULT)0x8002000B;
constexpr HRESULT DISP_E_ARRAYISLOCKED = (HRESULT)0x8002000D;
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = (HRESULT)0x8002802B;
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = (HRESULT)0x8002801D;
// Storage errors use facility 3, so this differs from HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
// 0x80070002, although HRESULT_CODE gives 2 for both.
constexpr HRESULT STG_E_FILENOTFOUND = (HRESULT)0x80030002;
constexpr HRESULT STG_E_PATHNOTFOUND = (HRESULT)0x80030003;
constexpr HRESULT STG_E_ACCESSDENIED = (HRESULT)0x80030005;
constexpr HRESULT STG_E_INVALIDHANDLE = (HRESULT)0x80030006;
constexpr HRESULT STG_E_INSUFFICIENTMEMORY = (HRESULT)0x80030008;
constexpr HRESULT STG_E_INVALIDPOINTER = (HRESULT)0x80030009;
constexpr HRESULT STG_E_READFAULT = (HRESULT)0x8003001E;
constexpr HRESULT STG_E_LOCKVIOLATION = (HRESULT)0x80030021;
constexpr HRESULT STG_E_INVALIDHEADER = (HRESULT)0x800300FB;
constexpr HRESULT STG_E_INVALIDNAME = (HRESULT)0x800300FC;
constexpr HRESULT STG_E_INVALIDFUNCTION = (HRESULT)0x80030001;
constexpr HRESULT STG_E_DOCFILECORRUPT = (HRESULT)0x80030109;

// ---- Win32 error codes (GetLastError) ---------------------------------------
constexpr DWORD ERROR_SUCCESS = 0;
// These codes are small positive numbers, so FAILED on a raw one is false; convert with
// HRESULT_FROM_WIN32 before returning it as an HRESULT.
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
// Converts to E_OUTOFMEMORY (14 is 0xE), whereas ERROR_NOT_ENOUGH_MEMORY becomes 0x80070008, which
// a test for E_OUTOFMEMORY misses.
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_HANDLE_DISK_FULL = 39;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_CANCELLED = 1223;

// Read the code straight after the failing call, because a later call may replace it.
PLATWIN_API DWORD GetLastError();
PLATWIN_API void SetLastError(DWORD code);
// Text of a Win32 error code or an HRESULT, as the system's message table
// would give it ("The system cannot find the file specified." ...); an
// unknown code gives "Unknown error 0x%08X".
PLATWIN_API DWORD FormatMessageFromCode(DWORD code, char* buffer, DWORD size);
