// The C interface of the foundation library as a host sees it.
//
// A server that carries the foundation library and exports it (the data
// warehouse Storvik; the dialog server too) hands these functions to its
// host: the error stack and log (err_*), the process-wide heaps (i_*) and
// the COM string helpers (Gen*, GetCOMInterface, ProcessCOMErrorBSTR). The host
// never links against them: it loads the server (CoCreateInstance does so,
// or LoadLibraryA) and looks each function up by name with GetProcAddress
// on the server's module. This header gives their types (PFN_<name>), the
// list of their names (VELMARIN_FOUNDATION_C_FUNCTIONS) and the constants
// their arguments take. Every module of a process works on the one error
// stack and the one set of heaps, whichever server's copy is called.
//
// The usual use: the warehouse's IShareData methods do not clear the error
// stack on entry, so a caller that wants the result of one call alone
// clears it first:
//
//   HMODULE storvik = GetModuleHandleA("Storvik.dll");
//   FoundationC c;
//   c.Load([storvik](const char* name) { return GetProcAddress(storvik, name); });
//   c.err_ClearAll(c.err_IsError());
//
// Ownership of results:
//   - texts and values handed out by the err_Get* functions belong to the
//     library (valid for at least 1800 seconds, or until the last scope
//     closes); never free them;
//   - i_* blocks are freed with i_free (any module's copy);
//   - GenStringFromCLSID, GenCharPtrFromBSTR, GenWCharPtr,
//     GenANSICharPtrFromWCharPtr and ProcessCOMErrorBSTR's description are
//     new[] buffers (delete[]); GenBSTRFromCharPtr, GenErrorBSTR and
//     GenExceptionBSTR are BSTRs (SysFreeString).
//
// The function types match the definitions exactly (the foundation library
// proves it at compile time); references and bool are those of C++, so the
// caller is C++ code.
#pragma once

#include "platwin/com.h"  // BSTR, IUnknown
#include "platwin/guid.h"
#include "platwin/types.h"

// ---- Constants of the arguments ----------------------------------------------

// Error severities; values above 3 are stored as 3.
enum : ULONG {
  ERR_SEV_MESSAGE = 0,
  ERR_SEV_WARNING = 1,
  ERR_SEV_ERROR = 2,
  ERR_SEV_CRITICAL = 3,
};

// Parameter types of err_Declare: each parameter is a (type, value) pair.
// The value is a const char* for strings, a 32-bit word for signed and
// unsigned integers, a double for floats and doubles (a float is kept as 4
// bytes), and a pointer for pointers.
enum : ULONG {
  ERR_PARAM_STRING = 1,
  ERR_PARAM_INT = 2,
  ERR_PARAM_UNSIGNED = 3,
  ERR_PARAM_FLOAT = 4,
  ERR_PARAM_DOUBLE = 5,
  ERR_PARAM_POINTER = 6,
};

// Longest string parameter kept (longer ones are cut).
inline constexpr ULONG ERR_MAX_STRING_PARAM = 1023;

// Index that asks i_create_heap for a new private heap.
inline constexpr ULONG I_PRIVATE_HEAP = 0xFFFFFFFFu;

// Heaps with fixed roles: 0 the process heap, 1 and 2 general heaps, 3
// tagged objects, 4 the error stack, 5..8 the size classes of 28, 60, 124
// and 252 usable bytes (i_malloc picks them when no heap is given).
enum : ULONG {
  I_HEAP_PROCESS = 0,
  I_HEAP_GENERAL_1 = 1,
  I_HEAP_GENERAL_2 = 2,
  I_HEAP_TAGREF = 3,
  I_HEAP_ERRORS = 4,
  I_HEAP_CLASS_28 = 5,
  I_HEAP_CLASS_60 = 6,
  I_HEAP_CLASS_124 = 7,
  I_HEAP_CLASS_252 = 8,
};

// Result codes of the dumps.
inline constexpr ULONG I_DUMP_LOCK_FAILED = 0xFFFFFFFFu;
inline constexpr ULONG I_DUMP_UNLOCK_FAILED = 0xFFFFFFFEu;

// ---- Function types -----------------------------------------------------------

// Error stack: scopes, declaring, walking (severity above 0, newest first),
// clearing and reading records. A record is an opaque handle.
using PFN_err_StartErrorHandling = ULONG (*)();
using PFN_err_HaltErrorHandling = void (*)(ULONG handle);
using PFN_err_IsHalted = bool (*)();
using PFN_err_Declare = void* (*)(const char* source, ULONG severity, ULONG code, ULONG count, ...);
using PFN_err_PostMessage = void* (*)(const char* text);
using PFN_err_BoostSeverity = bool (*)(void* record, ULONG severity);
using PFN_err_IsError = void* (*)();
using PFN_err_NextError = void* (*)(void* record);
using PFN_err_Clear = bool (*)(void* record);
// Clears every record of severity above 0 from `record` on, going older;
// false for a null record (nothing pending is no failure of the caller).
using PFN_err_ClearAll = bool (*)(void* record);
using PFN_err_GetSource = bool (*)(void* record, char*& text);
using PFN_err_GetSeverity = bool (*)(void* record, ULONG& severity);
using PFN_err_GetCode = bool (*)(void* record, ULONG& code);
using PFN_err_GetNumParams = bool (*)(void* record, ULONG& count);
using PFN_err_GetParamType = bool (*)(void* record, ULONG& type, ULONG index);
using PFN_err_GetParam = bool (*)(void* record, void*& value, ULONG index);
// The record's message text, formatted from the language module's template.
using PFN_err_GetError = bool (*)(void* record, char*& text);
using PFN_err_DeclareExisting = void* (*)(const char* module);

// Heaps.
using PFN_i_create_heap = HANDLE (*)(ULONG index, bool serialised);
using PFN_i_malloc = void* (*)(ULONG size, HANDLE heap);
using PFN_i_malloc0 = void* (*)(ULONG size, HANDLE heap);
using PFN_i_realloc = void* (*)(void* block, ULONG size);
using PFN_i_free = void (*)(void* block);
using PFN_i_free0 = void (*)(void* block);
using PFN_i_get_active_heap = HANDLE (*)();
using PFN_i_set_active = bool (*)(HANDLE heap);
using PFN_i_destroy_heap = bool (*)(HANDLE heap);
using PFN_i_compressheap = void (*)(HANDLE heap);
using PFN_i_heapok = bool (*)(HANDLE heap);
using PFN_i_heapsok = bool (*)();
using PFN_i_heapscan = HANDLE (*)();
using PFN_i_verify_heap = bool (*)(const void* block);
using PFN_i_stoponblock = void (*)(ULONG count, const void* address, ULONG size);
using PFN_i_heapdump = ULONG (*)(const char* path, HANDLE heap);
using PFN_i_heapsdump = ULONG (*)(const char* path);
using PFN_i_processheapsdump = ULONG (*)(const char* path);
using PFN_i_compare_dumps = bool (*)(const char* path1, const char* path2, const char* pathOut);
using PFN_i_DWInterface = void* (*)();
using PFN_i_DWInterfaceSet = void (*)(void* pointer);

// COM string helpers and error texts.
using PFN_GetCOMInterface = void* (*)(REFCLSID clsid, REFIID iid, bool showError);
using PFN_GenStringFromCLSID = char* (*)(REFGUID guid);
using PFN_GenBSTRFromCharPtr = BSTR (*)(const char* text);
using PFN_GenCharPtrFromBSTR = char* (*)(BSTR text);
using PFN_GenWCharPtr = WCHAR* (*)(const char* text);
using PFN_GenANSICharPtrFromWCharPtr = char* (*)(const WCHAR* text);
// S_OK when a pending error description was taken from the thread (and
// handed out in *description when that is not null); S_FALSE when the
// object does not support error information for `iid` or none was pending.
using PFN_ProcessCOMErrorBSTR = HRESULT (*)(IUnknown* object, REFIID iid, char** description);
// The texts of the newest one to three records of severity above 0.
using PFN_GenErrorBSTR = BSTR (*)(bool showMessageBox);
// Declares error 20997 naming the structured exception; returns the name.
using PFN_GenExceptionBSTR = BSTR (*)(DWORD exceptionCode, const char* source);

// Every function of the interface, X(name) each.
#define VELMARIN_FOUNDATION_C_FUNCTIONS(X) \
  X(err_StartErrorHandling)                \
  X(err_HaltErrorHandling)                 \
  X(err_IsHalted)                          \
  X(err_Declare)                           \
  X(err_PostMessage)                       \
  X(err_BoostSeverity)                     \
  X(err_IsError)                           \
  X(err_NextError)                         \
  X(err_Clear)                             \
  X(err_ClearAll)                          \
  X(err_GetSource)                         \
  X(err_GetSeverity)                       \
  X(err_GetCode)                           \
  X(err_GetNumParams)                      \
  X(err_GetParamType)                      \
  X(err_GetParam)                          \
  X(err_GetError)                          \
  X(err_DeclareExisting)                   \
  X(i_create_heap)                         \
  X(i_malloc)                              \
  X(i_malloc0)                             \
  X(i_realloc)                             \
  X(i_free)                                \
  X(i_free0)                               \
  X(i_get_active_heap)                     \
  X(i_set_active)                          \
  X(i_destroy_heap)                        \
  X(i_compressheap)                        \
  X(i_heapok)                              \
  X(i_heapsok)                             \
  X(i_heapscan)                            \
  X(i_verify_heap)                         \
  X(i_stoponblock)                         \
  X(i_heapdump)                            \
  X(i_heapsdump)                           \
  X(i_processheapsdump)                    \
  X(i_compare_dumps)                       \
  X(i_DWInterface)                         \
  X(i_DWInterfaceSet)                      \
  X(GetCOMInterface)                       \
  X(GenStringFromCLSID)                    \
  X(GenBSTRFromCharPtr)                    \
  X(GenCharPtrFromBSTR)                    \
  X(GenWCharPtr)                           \
  X(GenANSICharPtrFromWCharPtr)            \
  X(ProcessCOMErrorBSTR)                   \
  X(GenErrorBSTR)                          \
  X(GenExceptionBSTR)

// The whole interface of one loaded server, looked up by name.
struct FoundationC {
#define VELMARIN_FOUNDATION_C_MEMBER(name) PFN_##name name = nullptr;
  VELMARIN_FOUNDATION_C_FUNCTIONS(VELMARIN_FOUNDATION_C_MEMBER)
#undef VELMARIN_FOUNDATION_C_MEMBER

  // Looks every function up by name through `lookup` (const char* -> void*,
  // such as GetProcAddress bound to the server's module); true when all
  // were found (those not found stay null).
  template <class Lookup>
  bool Load(Lookup&& lookup) {
    bool all = true;
#define VELMARIN_FOUNDATION_C_LOOKUP(name)                     \
  name = reinterpret_cast<PFN_##name>(lookup(#name));          \
  all = all && name != nullptr;
    VELMARIN_FOUNDATION_C_FUNCTIONS(VELMARIN_FOUNDATION_C_LOOKUP)
#undef VELMARIN_FOUNDATION_C_LOOKUP
    return all;
  }
};
