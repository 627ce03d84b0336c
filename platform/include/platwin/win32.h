// Win32 services: heaps, synchronisation, private profiles, time and
// identity, modules and string tables, code pages, files, message boxes.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platwin/types.h"

// Error codes of the functions below beyond those of types.h.
constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
constexpr DWORD ERROR_NOT_LOCKED = 158;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// ---- System message texts ----------------------------------------------------
// FormatMessageA knows the system's message table only (the texts of
// FormatMessageFromCode, each ending in "\r\n", as the system's do): other
// sources fail with ERROR_INVALID_PARAMETER, a code without a text with
// ERROR_MR_MID_NOT_FOUND. Inserts ("%1") are always left as they are.
// With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is taken as a char** that
// receives a block of at least `size` bytes, freed with LocalFree; otherwise
// a too small buffer gives 0 and ERROR_INSUFFICIENT_BUFFER. The result is
// the length without the NUL.
using HLOCAL = void*;
constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
PLATWIN_API DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                                 DWORD size, va_list* args);
// Null on success; a block that is not one of FormatMessageA's is handed back.
PLATWIN_API HLOCAL LocalFree(HLOCAL block);

// ---- Heaps -----------------------------------------------------------------
// A heap hands out blocks (16-byte aligned) with the exact requested size
// remembered; HeapWalk visits the heap's blocks in ascending address order
// and reports for each busy block its address and its requested size. Locks
// are recursive; every function is thread-safe (HEAP_NO_SERIALIZE is
// ignored). A pointer or handle the heap does not know is refused with
// FALSE / null, never touched. GetProcessHeap is one heap for the whole
// process, shared by every module.
constexpr DWORD HEAP_NO_SERIALIZE = 0x00000001;
constexpr DWORD HEAP_GENERATE_EXCEPTIONS = 0x00000004;
constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;
constexpr DWORD HEAP_REALLOC_IN_PLACE_ONLY = 0x00000010;

constexpr WORD PROCESS_HEAP_REGION = 0x0001;
constexpr WORD PROCESS_HEAP_UNCOMMITTED_RANGE = 0x0002;
constexpr WORD PROCESS_HEAP_ENTRY_BUSY = 0x0004;
constexpr WORD PROCESS_HEAP_ENTRY_MOVEABLE = 0x0010;
constexpr WORD PROCESS_HEAP_ENTRY_DDESHARE = 0x0020;

struct PROCESS_HEAP_ENTRY {
  PVOID lpData;       // null to start a walk
  DWORD cbData;       // requested size of a busy block
  BYTE cbOverhead;
  BYTE iRegionIndex;
  WORD wFlags;
  union {
    struct {
      HANDLE hMem;
      DWORD dwReserved[3];
    } Block;
    struct {
      DWORD dwCommittedSize;
      DWORD dwUnCommittedSize;
      LPVOID lpFirstBlock;
      LPVOID lpLastBlock;
    } Region;
  };
};

PLATWIN_API HANDLE GetProcessHeap();
PLATWIN_API HANDLE HeapCreate(DWORD options, SIZE_T initialSize, SIZE_T maximumSize);
PLATWIN_API BOOL HeapDestroy(HANDLE heap);
PLATWIN_API LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
PLATWIN_API LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes);
PLATWIN_API BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);
PLATWIN_API SIZE_T HeapSize(HANDLE heap, DWORD flags, LPCVOID block);  // (SIZE_T)-1 on failure
PLATWIN_API BOOL HeapLock(HANDLE heap);
// FALSE (ERROR_NOT_LOCKED) when the calling thread does not hold the lock.
PLATWIN_API BOOL HeapUnlock(HANDLE heap);
// Non-blocking lock attempt (what the heap library's retry loop needs).
PLATWIN_API BOOL HeapTryLock(HANDLE heap);
// Walks the busy blocks in ascending address order: start with lpData null,
// pass the entry back unchanged for the next block; FALSE with
// ERROR_NO_MORE_ITEMS at the end. cbData is the size the caller asked for.
PLATWIN_API BOOL HeapWalk(HANDLE heap, PROCESS_HEAP_ENTRY* entry);
PLATWIN_API BOOL HeapValidate(HANDLE heap, DWORD flags, LPCVOID block);
PLATWIN_API SIZE_T HeapCompact(HANDLE heap, DWORD flags);
// Fills up to `count` handles (process heap first); returns the number of
// heaps of the process.
PLATWIN_API DWORD GetProcessHeaps(DWORD count, HANDLE* heaps);

// ---- Synchronisation -------------------------------------------------------
// Recursive critical section; the storage is opaque and pointer-aligned.
struct CRITICAL_SECTION {
  alignas(void*) unsigned char opaque[64];
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
PLATWIN_API void InitializeCriticalSection(CRITICAL_SECTION* cs);
PLATWIN_API void DeleteCriticalSection(CRITICAL_SECTION* cs);
PLATWIN_API void EnterCriticalSection(CRITICAL_SECTION* cs);
PLATWIN_API BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
PLATWIN_API void LeaveCriticalSection(CRITICAL_SECTION* cs);

PLATWIN_API LONG InterlockedIncrement(LONG volatile* value);
PLATWIN_API LONG InterlockedDecrement(LONG volatile* value);
PLATWIN_API LONG InterlockedExchange(LONG volatile* target, LONG value);
PLATWIN_API LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand);
PLATWIN_API LONG InterlockedExchangeAdd(LONG volatile* target, LONG value);
PLATWIN_API void Sleep(DWORD milliseconds);
PLATWIN_API DWORD GetTickCount();

// ---- Private profiles (ini files) ------------------------------------------
// Sections and keys compare case-insensitively. A file name without a folder
// lives in the profile folder: $PLATWIN_WINDIR, else
// $XDG_CONFIG_HOME/platwin/windir, else ~/.config/platwin/windir. A UTF-8
// byte-order mark in front of a file is skipped, and kept when the file is
// rewritten; a rewritten file keeps its permissions.
PLATWIN_API DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultText, LPSTR out, DWORD size,
                                           LPCSTR fileName);
PLATWIN_API UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName);
// A null key removes the section, a null value removes the key.
PLATWIN_API BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);
// The profile folder ("Windows directory"), without a trailing slash.
PLATWIN_API UINT GetWindowsDirectoryA(LPSTR out, UINT size);

// ---- Time and identity -----------------------------------------------------
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
PLATWIN_API void GetLocalTime(SYSTEMTIME* out);
PLATWIN_API void GetSystemTime(SYSTEMTIME* out);
PLATWIN_API DWORD GetCurrentProcessId();
PLATWIN_API DWORD GetCurrentThreadId();
constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;
// On success *size is the length without the NUL; when the buffer is too
// small: FALSE, ERROR_BUFFER_OVERFLOW and *size the size needed with the NUL.
PLATWIN_API BOOL GetComputerNameA(LPSTR out, DWORD* size);
// On success *size counts the NUL; when the buffer is too small: FALSE,
// ERROR_INSUFFICIENT_BUFFER and *size the size needed.
PLATWIN_API BOOL GetUserNameA(LPSTR out, DWORD* size);
// Test hooks: a fixed clock and process id (null / 0 restores the real ones).
PLATWIN_API void PlatSetFixedLocalTime(const SYSTEMTIME* time);
PLATWIN_API void PlatSetFixedProcessId(DWORD pid);

// ---- Modules and string tables ---------------------------------------------
// A '\' in a path becomes '/'; a name ending in ".dll" is looked up as the
// "lib<name>.so" that stands in for it, next to the caller and on the
// library path.
PLATWIN_API HMODULE LoadLibraryA(LPCSTR name);
PLATWIN_API BOOL FreeLibrary(HMODULE module);  // libraries are never unloaded
PLATWIN_API void* GetProcAddress(HMODULE module, LPCSTR name);
PLATWIN_API HMODULE GetModuleHandleA(LPCSTR name);  // null name: the program
PLATWIN_API DWORD GetModuleFileNameA(HMODULE module, LPSTR out, DWORD size);
// The module (shared library or program) that contains an address.
PLATWIN_API HMODULE PlatModuleFromAddress(const void* address);

// String tables: a module registers its table once (normally from a static
// initialiser, with PlatModuleFromAddress of one of its own symbols);
// LoadStringA copies at most size-1 bytes and the NUL, never ending inside
// a UTF-8 sequence, and returns the number of bytes copied; 0 with an empty
// text when the id is missing. A null module is the program.
struct PlatStringEntry {
  UINT id;
  const char* text;  // UTF-8
};
PLATWIN_API void PlatRegisterStringTable(HMODULE module, const PlatStringEntry* entries, SIZE_T count);
PLATWIN_API int LoadStringA(HINSTANCE module, UINT id, LPSTR out, int size);

// ---- Code pages ------------------------------------------------------------
// The 8-bit code pages (CP_ACP, CP_OEMCP, CP_MACCP, CP_THREAD_ACP) are all
// UTF-8; other code pages fail with ERROR_INVALID_PARAMETER. A length of -1
// converts the text and its NUL; an output size of 0 asks for the size
// needed; a too small buffer gives 0 and ERROR_INSUFFICIENT_BUFFER.
// Ill-formed input becomes U+FFFD, or fails with
// ERROR_NO_UNICODE_TRANSLATION under MB_ERR_INVALID_CHARS /
// WC_ERR_INVALID_CHARS. Surrogate pairs map to and from 4-byte sequences.
constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_MACCP = 2;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;
// MB_PRECOMPOSED is the default of the conversion to UTF-16 and changes
// nothing: the text keeps the characters it was given in.
constexpr DWORD MB_PRECOMPOSED = 0x01;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
PLATWIN_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR in, int inBytes, LPWSTR out, int outChars);
PLATWIN_API int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR in, int inChars, LPSTR out, int outBytes,
                                    LPCSTR defaultChar, BOOL* usedDefault);

// ---- C run-time behaviours -------------------------------------------------
constexpr int PLAT_RAND_MAX = 32767;
// One generator for the whole process (all threads): seed = seed * 214013 +
// 2531011, result (seed >> 16) & 0x7FFF; the initial seed is 1.
PLATWIN_API int plat_rand();  // 0..32767
PLATWIN_API void plat_srand(unsigned int seed);

// File finding with '*' (any run) and '?' (exactly one character) in the
// name part, ignoring case; '\' separators are accepted. "*.*" matches every
// name, a pattern ending in '.' also matches names without an extension.
// The matches (with "." and ".." where the pattern matches them) are taken
// at plat_findfirst and returned in name order ignoring case. A path
// without wildcards finds that one entry (a folder too, e.g. to test that
// it exists). Unknown or closed handles are refused with -1.
struct plat_finddata_t {
  unsigned attrib;
  long long time_write;
  unsigned long long size;
  char name[MAX_PATH];
};
constexpr unsigned _A_NORMAL = 0x00;
constexpr unsigned _A_RDONLY = 0x01;
constexpr unsigned _A_SUBDIR = 0x10;
PLATWIN_API intptr_t plat_findfirst(const char* pattern, plat_finddata_t* data);  // -1 when none
PLATWIN_API int plat_findnext(intptr_t handle, plat_finddata_t* data);         // 0 ok, -1 done
PLATWIN_API int plat_findclose(intptr_t handle);

// File attributes: the read-only attribute is honoured even for root (a
// file without any write permission bit is read-only, and opening it for
// writing through plat_fopen fails with EACCES).
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
PLATWIN_API DWORD GetFileAttributesA(LPCSTR path);
PLATWIN_API BOOL SetFileAttributesA(LPCSTR path, DWORD attributes);
// fopen that maps '\' to '/' and refuses write modes on read-only files.
PLATWIN_API std::FILE* plat_fopen(const char* path, const char* mode);
// The host file name that plat_fopen and the other file functions open for
// `path` (a leading "C:" dropped, '\\' separators made '/'); "" for null.
// A C++ function (it returns a std::string), exported like the others.
PLATWIN_EXPORT std::string plat_hostpath(const char* path);
// Process-wide pointer slots: one value per slot for the whole process,
// whichever module asks. Servers carry their own copies of the layers above
// the platform; what one of those layers must hold once per process (not
// once per server) lives in a slot here. Out-of-range slots hold nothing:
// reads give null and exchanges store nothing and give null.
enum PlatProcessSlot : unsigned {
  PLAT_SLOT_CHILD_KEY = 0,  // the tagged records' child keying of the file driver saving now
  PLAT_SLOT_COUNT
};
PLATWIN_API void* plat_exchange_process_slot(unsigned slot, void* value);
PLATWIN_API void* plat_get_process_slot(unsigned slot);
// The Win32 error code that stands for a C run-time errno value; 0 for 0
// and for a value that has none (the file functions above then report
// ERROR_INVALID_FUNCTION).
PLATWIN_API DWORD plat_win32error(int error);

// ---- Files and folders ------------------------------------------------------
// The whole file tree is drive C: (3); "C:" in front of a path is dropped and
// '\' separators become '/' (see plat_fopen).
//
// CopyFileA copies the contents, the permissions (so the read-only
// attribute) and the modification time. With failIfExists an existing
// target gives ERROR_FILE_EXISTS; a read-only target or a folder is not
// overwritten (ERROR_ACCESS_DENIED), not even by root; copying a file onto
// itself gives ERROR_SHARING_VIOLATION; a missing source
// ERROR_FILE_NOT_FOUND. A copy that fails half-way leaves no target behind.
PLATWIN_API BOOL CopyFileA(LPCSTR existing, LPCSTR target, BOOL failIfExists);

// The run-time's _mkdir, _chdir and _chmod: 0 on success, -1 with errno.
// plat_chmod with _S_IWRITE makes the file writable (owner write
// permission), without it read-only (no write permission at all).
constexpr int _S_IWRITE = 0x0080;
constexpr int _S_IREAD = 0x0100;
PLATWIN_API int plat_mkdir(const char* path);
PLATWIN_API int plat_chdir(const char* path);
PLATWIN_API int plat_chmod(const char* path, int mode);
// _getdrive and _chdrive (1 = A:): the current drive is always C: (3);
// changing to it succeeds, any other drive gives -1 (errno EACCES).
PLATWIN_API int plat_getdrive();
PLATWIN_API int plat_chdrive(int drive);

// Writing saves: the steps through which a save puts a complete new file in
// place of its target (the warehouse's replacement files). Every write of
// the new file's stream, its flush to disk and its rename count as one step
// each and pass through one fault hook, so that tests can make any step
// fail (ENOSPC, EIO) or end the process abruptly there.
//
// plat_save_stream: a "w+b" stream that owns `fd` (null with errno set; the
// descriptor is then still the caller's). plat_save_sync: fsync (0, or -1
// with errno). plat_save_rename: renames host path `from` to `to`; without
// `replace` an existing `to` is never replaced (-1 with EEXIST), in one step
// where the file system allows it.
PLATWIN_API std::FILE* plat_save_stream(int fd);
PLATWIN_API int plat_save_sync(int fd);
PLATWIN_API int plat_save_rename(const char* from, const char* to, bool replace);
// Test hook: from this call on the steps are counted from 1, and step `step`
// fails with errno `error`, or ends the process with SIGKILL (after writing
// half of its bytes, for a write) when `error` is PLAT_SAVE_FAULT_KILL.
// Step 0 arms nothing but counts. Until the first call, streams are plain
// C streams and nothing is counted.
constexpr int PLAT_SAVE_FAULT_KILL = -1;
PLATWIN_API void plat_save_fault(unsigned long step, int error);
// The steps counted since the last plat_save_fault call.
PLATWIN_API unsigned long plat_save_steps();

// Wide-character file finding (_wfindfirst): plat_findfirst with the pattern
// and the names in UTF-16; the handle is closed with plat_findclose.
struct plat_wfinddata_t {
  unsigned attrib;
  long long time_write;
  unsigned long long size;
  char16_t name[MAX_PATH];
};
PLATWIN_API intptr_t plat_wfindfirst(const char16_t* pattern, plat_wfinddata_t* data);  // -1 when none
PLATWIN_API int plat_wfindnext(intptr_t handle, plat_wfinddata_t* data);                // 0 ok, -1 done

// ---- Message boxes ---------------------------------------------------------
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONSTOP = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_ICONASTERISK = 0x40;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
// Writes caption and text to standard error and answers IDOK (or IDYES),
// unless a test hook is installed, which then answers.
using PlatMessageBoxHook = int (*)(LPCSTR text, LPCSTR caption, UINT type);
PLATWIN_API int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
PLATWIN_API PlatMessageBoxHook PlatSetMessageBoxHook(PlatMessageBoxHook hook);
