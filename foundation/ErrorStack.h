// The process-wide error stack.
//
// A failing operation declares a record with a source text (the operation's
// name), a severity, a message code (a string resource of the language
// module) and typed parameters. The record is logged at once (ErrorLog.h)
// and stays on the stack, newest first, until it is cleared. All state lives
// in heap 4 of the heap library and is found again by magic words, so every
// module of the process shares one stack although each carries its own copy
// of this code. Records are accepted only while at least one error-handling
// scope is open.
//
// Texts and values handed out by the getters belong to the library: they
// stay valid for at least 1800 seconds (or until the last scope closes) and
// callers never free them. A cleared record is freed at once (a stale
// handle is refused, never read). Messages (severity 0), which err_ClearAll
// leaves, are kept to the newest 256 of the process (at most 320 at a
// time): older ones are logged, where logging is on, and freed.
//
// 64-bit layout: the pointer fields of a record (source, first and last
// parameter, older record), of a parameter node (value, next), of a
// deferred-free entry (block, next) and the head of the deferred-free list in
// the control block are pointer-sized; the marker, code, severity, type,
// time stamp and the control block's counters stay 32 bits. A record is
// therefore 48 bytes (56 with the heap block header) and the newest record
// is found as the busy block of exactly that size in heap 4 whose marker is
// the newest-record magic. Pointer parameters (type 6) are passed and kept
// pointer-sized.
#pragma once

#include "foundation/HeapLib.h"  // FOUNDATION_C_EXPORT
// The severities (ERR_SEV_*), the parameter types of err_Declare
// (ERR_PARAM_*) and ERR_MAX_STRING_PARAM are those of the exported C
// interface, shared with its hosts.
#include "interfaces/FoundationC.h"
#include "platwin/types.h"

extern "C" {

// Scopes: the handle of a new scope (0 when refused); closing the last open
// scope logs every unwritten record and frees the whole stack.
FOUNDATION_C_EXPORT ULONG err_StartErrorHandling();
FOUNDATION_C_EXPORT void err_HaltErrorHandling(ULONG handle);
FOUNDATION_C_EXPORT bool err_IsHalted();

// Declares a record; null while error handling is halted, or when a
// parameter has an unknown type or cannot be stored.
FOUNDATION_C_EXPORT void* err_Declare(const char* source, ULONG severity, ULONG code, ULONG count, ...);
// A message of severity 0 whose source is the text itself.
FOUNDATION_C_EXPORT void* err_PostMessage(const char* text);
FOUNDATION_C_EXPORT bool err_BoostSeverity(void* record, ULONG severity);

// Walking the records of severity above 0, newest first.
FOUNDATION_C_EXPORT void* err_IsError();
FOUNDATION_C_EXPORT void* err_NextError(void* record);

FOUNDATION_C_EXPORT bool err_Clear(void* record);
// Clears every record of severity above 0 from `record` on, going older.
FOUNDATION_C_EXPORT bool err_ClearAll(void* record);

FOUNDATION_C_EXPORT bool err_GetSource(void* record, char*& text);
FOUNDATION_C_EXPORT bool err_GetSeverity(void* record, ULONG& severity);
FOUNDATION_C_EXPORT bool err_GetCode(void* record, ULONG& code);
FOUNDATION_C_EXPORT bool err_GetNumParams(void* record, ULONG& count);
FOUNDATION_C_EXPORT bool err_GetParamType(void* record, ULONG& type, ULONG index);
FOUNDATION_C_EXPORT bool err_GetParam(void* record, void*& value, ULONG index);
// The record's message text formatted from the language module's template.
FOUNDATION_C_EXPORT bool err_GetError(void* record, char*& text);

// Test hook for the deferred-free lifetime: a fixed clock in seconds since
// 1970 (0 restores the real clock). It affects this module's copy only.
void err_SetFixedTime(ULONG secondsSince1970);

}  // extern "C"

// A record told by its source and code alone (no parameters), severity 2
// unless stated; the shared form of the many "declare and fail" sites.
inline void* err_DeclareCode(const char* source, ULONG code, ULONG severity = ERR_SEV_ERROR) {
  return err_Declare(source, severity, code, 0);
}
