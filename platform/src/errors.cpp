// Per-thread last-error code and the message texts of Win32 error codes and
// HRESULTs.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "platwin/types.h"
#include "platwin/win32.h"

namespace {

// Each thread has its own code, so a failure on one thread does not overwrite what another is
// about to read. Reading does not clear it, and the message functions below set it when they fail.
thread_local DWORD lastError = ERROR_SUCCESS;

// The text points at a string literal, so a pointer returned by a lookup stays valid without being
// freed.
struct CodeText {
  DWORD code;
  const char* text;
};

// Holds plain codes. TextOf searches it second, also with the low 16 bits of an HRESULT that wraps
// a Win32 code.
constexpr CodeText kWin32Texts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION,
     "The process cannot access the file because another process has locked a portion of the file."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_HANDLE_DISK_FULL, "The disk is full."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_CANCELLED, "The operation was canceled by the user."},
};

// Failure HRESULTs are negative, so the casts bring them to the DWORD type that Lookup compares.
// This table is searched first: the value 1 gives the S_FALSE text, while 0x80070001 reaches
// "Incorrect function." in the other table. E_INVALIDARG and E_OUTOFMEMORY need no row here, as
// they wrap Win32 codes 87 and 14.
constexpr CodeText kHresultTexts[] = {
    {(DWORD)S_FALSE, "The operation completed, with a false result."},
    {(DWORD)E_NOTIMPL, "Not implemented."},
    {(DWORD)E_NOINTERFACE, "No such interface supported."},
    {(DWORD)E_POINTER, "Invalid pointer."},
    {(DWORD)E_ABORT, "Operation aborted."},
    {(DWORD)E_FAIL, "Unspecified error."},
    {(DWORD)E_UNEXPECTED, "Catastrophic failure."},
    {(DWORD)CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is remote)."},
    {(DWORD)CLASS_E_CLASSNOTAVAILABLE, "ClassFactory cannot supply requested class."},
    {(DWORD)REGDB_E_CLASSNOTREG, "Class not registered."},
    {(DWORD)REGDB_E_READREGDB, "Could not read key from registry."},
    {(DWORD)REGDB_E_WRITEREGDB, "Could not write key to registry."},
    {(DWORD)RPC_E_CHANGED_MODE, "Cannot change thread mode after it is set."},
    {(DWORD)CO_E_NOTINITIALIZED, "CoInitialize has not been called."},
    {(DWORD)CO_E_CLASSSTRING, "Invalid class string."},
    {(DWORD)CO_E_DLLNOTFOUND, "DLL for class not found."},
    {(DWORD)CO_E_ERRORINDLL, "Error in the DLL."},
    {(DWORD)SELFREG_E_CLASS, "Server was unable to complete the registration of all the object classes."},
    {(DWORD)DISP_E_UNKNOWNINTERFACE, "Unknown interface."},
    {(DWORD)DISP_E_MEMBERNOTFOUND, "Member not found."},
    {(DWORD)DISP_E_PARAMNOTFOUND, "Parameter not found."},
    {(DWORD)DISP_E_TYPEMISMATCH, "Type mismatch."},
    {(DWORD)DISP_E_UNKNOWNNAME, "Unknown name."},
    {(DWORD)DISP_E_NONAMEDARGS, "No named arguments."},
    {(DWORD)DISP_E_BADVARTYPE, "Bad variable type."},
    {(DWORD)DISP_E_EXCEPTION, "Exception occurred."},
    {(DWORD)DISP_E_OVERFLOW, "Out of present range."},
    {(DWORD)DISP_E_BADINDEX, "Invalid index."},
    {(DWORD)DISP_E_ARRAYISLOCKED, "Memory is locked."},
    {(DWORD)DISP_E_BADPARAMCOUNT, "Invalid number of parameters."},
    {(DWORD)TYPE_E_LIBNOTREGISTERED, "Library not registered."},
    {(DWORD)TYPE_E_ELEMENTNOTFOUND, "Element not found."},
    {(DWORD)STG_E_INVALIDFUNCTION, "Unable to perform requested operation."},
    {(DWORD)STG_E_FILENOTFOUND, "%1 could not be found."},
    {(DWORD)STG_E_PATHNOTFOUND, "The path %1 could not be found."},
    {(DWORD)STG_E_ACCESSDENIED, "Access Denied."},
    {(DWORD)STG_E_INVALIDHANDLE, "Attempted an operation on an invalid object."},
    {(DWORD)STG_E_INSUFFICIENTMEMORY, "There is insufficient memory available to complete operation."},
    {(DWORD)STG_E_INVALIDPOINTER, "Invalid pointer error."},
    {(DWORD)STG_E_READFAULT, "A disk error occurred during a read operation."},
    {(DWORD)STG_E_LOCKVIOLATION, "A lock violation has occurred."},
    {(DWORD)STG_E_INVALIDHEADER, "The name %1 is not a valid storage file."},
    {(DWORD)STG_E_INVALIDNAME, "The name %1 is not valid."},
    {(DWORD)STG_E_DOCFILECORRUPT, "The compound file %1 was produced with an incompatible version of storage."},
};

// Scans from the front, so the first row would win if a code were listed twice. Null means the
// table has no such code.
const char* Lookup(const CodeText* table, std::size_t count, DWORD code) {
  for (std::size_t i = 0; i < count; ++i)
    if (table[i].code == code) return table[i].text;
  return nullptr;
}

// The whole code is tried as an HRESULT before it is unwrapped. For 0x80070005 that finds nothing,
// the upper half matches the wrapper pattern, and the remaining 5 gives "Access is denied." Null
// tells the caller that neither table knows the code.
const char* TextOf(DWORD code) {
  if (const char* t = Lookup(kHresultTexts, std::size(kHresultTexts), code)) return t;
  // A Win32 code, plain or wrapped as an HRESULT of facility WIN32.
  if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFFu;
  return Lookup(kWin32Texts, std::size(kWin32Texts), code);
}

}  // namespace

PLATWIN_API DWORD GetLastError() { return lastError; }

PLATWIN_API void SetLastError(DWORD code) { lastError = code; }

namespace {

// Copies a text and its NUL into a caller's buffer; the length, or 0 with
// ERROR_INSUFFICIENT_BUFFER when it does not fit.
DWORD CopyOut(const char* text, std::size_t length, char* buffer, DWORD size) {
  // Equal sizes are refused too, because the NUL needs one more byte: "Access is denied." has 17
  // characters and needs a size of 18. On failure nothing is written to the buffer.
  if (!buffer || size <= length) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return static_cast<DWORD>(length);
}

}  // namespace

// An unlisted code is not a failure here: it gets a generic text with its hex value, and no line
// break is added. The result is 0 only when the buffer is null or too small.
PLATWIN_API DWORD FormatMessageFromCode(DWORD code, char* buffer, DWORD size) {
  // Declared outside the if because text may point into it until CopyOut has run. The longest
  // content is 16 characters of prefix, 8 digits and the NUL, 25 bytes in all.
  char unknown[40];
  const char* text = TextOf(code);
  if (!text) {
    std::snprintf(unknown, sizeof unknown, "Unknown error 0x%08X", static_cast<unsigned>(code));
    text = unknown;
  }
  return CopyOut(text, std::strlen(text), buffer, size);
}

PLATWIN_API DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size, va_list*) {
  // Only the built-in texts are served, so the system flag is required, and asking for a string or
  // module source is refused even in combination with it.
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* text = TextOf(messageId);
  // No text is made up here, unlike in FormatMessageFromCode, so a caller can tell an unlisted
  // code from a real message.
  if (!text) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // The system's message texts end with a line break.
  const std::string message = std::string(text) + "\r\n";
  // The size must cover the line break and the NUL as well: "Access is denied." needs 20 bytes,
  // and the returned length is 19.
  if (!(flags & FORMAT_MESSAGE_ALLOCATE_BUFFER)) return CopyOut(message.c_str(), message.size(), buffer, size);
  // `buffer` is really a char** that receives a block for LocalFree.
  if (!buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // When allocating, size is only a minimum. With size 0 that same message gets a block of 20
  // bytes, with size 256 one of 256, so the final CopyOut has room.
  const DWORD room = std::max<DWORD>(size, static_cast<DWORD>(message.size() + 1));
  // The block has to come from the process heap, since LocalFree gives it back to that heap.
  char* block = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, room));
  *reinterpret_cast<char**>(buffer) = block;
  // The caller's pointer was stored before this check, so after a failed allocation it holds null
  // and not a stale value.
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  return CopyOut(message.c_str(), message.size(), block, room);
}

// Null is the success result, and the block itself comes back on failure. A null block counts as
// success and does not reach HeapFree.
PLATWIN_API HLOCAL LocalFree(HLOCAL block) {
  if (!block || HeapFree(GetProcessHeap(), 0, block)) return nullptr;
  return block;  // not a block of ours: handed back, as the system does
}
