// The error log, the message texts of error records and the helpers that
// turn records into what COM clients see.
//
// Log configuration ("Velmarin.ini" in the profile folder, section
// "Velmarin Locations"): LogFile names the log folder, TerseLogFile the full
// path of the terse log. "Settings.ini" in the log folder, section
// "Parameters": Kilobytes (size limit, default 128) and OldLogs (old logs
// kept, default 1, at most 999). The log is <folder>Log.txt, rotated into
// <folder>OldLog<n>.txt, 1 the newest, once it reaches the limit; an empty or
// missing log is never rotated (with a limit of 0 nothing is logged and the
// old logs stay). The folder may be given as a Windows path on drive C:.
#pragma once

#include "foundation/MessageCodes.h"  // the ERR_CODE_* constants, for the callers of this header
#include "foundation/HeapLib.h"  // FOUNDATION_C_EXPORT
#include "platwin/com.h"  // BSTR
#include "platwin/types.h"

extern "C" {

// Writes the record to the log, after every older record not yet logged.
// Returns false when the record stays unlogged (no log folder, the log
// still at its limit after rotation, a file that cannot be opened). The
// caller holds the error-heap lock.
bool err_LogRecord(void* record);

// Builds the record's message text from the language module's template and
// the record's parameters. The text is a block of the error heap that the
// caller owns; on failure it is a bracketed description and the result is
// false (the text is null only when it could not be allocated).
bool err_FormatMessage(void* record, char*& text);

// Forgets this module's log configuration so that it is read again with the
// next record (the configuration is otherwise read once per module).
void err_ResetLogConfig();

// The texts of the newest one to three records of severity above 0 as a new
// BSTR: "%s", "1:%s 2:%s" or "1:%s 2:%s 3:%s", else "Undeclared error!".
// With `showMessageBox` the text is also shown in a box titled "Debug".
FOUNDATION_C_EXPORT BSTR GenErrorBSTR(bool showMessageBox);

// An 8-bit (UTF-8) text as a new BSTR; null for a null text or a failed
// conversion.
BSTR ErrTextToBSTR(const char* text);

// The name of a structured exception code ("Access Violation", ...,
// "Unknown Type").
const char* err_ExceptionName(DWORD exceptionCode);

// Declares error 20997 (severity 2) with the exception's name as parameter
// and the source cut to 63 characters ("Source unknown" for null); returns
// the name as a new BSTR.
FOUNDATION_C_EXPORT BSTR GenExceptionBSTR(DWORD exceptionCode, const char* source);

// Declares error 20000 (severity 2) saying that an already existing error,
// detected in `module`, is described in the log; returns the record.
FOUNDATION_C_EXPORT void* err_DeclareExisting(const char* module);

}  // extern "C"

// The exception form of GenErrorBSTR.
inline BSTR GenErrorBSTR(DWORD exceptionCode, const char* source) { return GenExceptionBSTR(exceptionCode, source); }
