// Free functions over Windows-style paths and the C run-time's file search:
// drives and the current directory, folder and file tests, read-only
// "locks", sizes, copies of files and folder trees, file lists, the parts of
// a path, and today's date.
//
// Paths are narrow NUL-terminated strings in the forms the platform layer
// takes (platwin/win32.h): an optional drive ("C:", the whole file tree) and
// '\' separators; '/' separators (host paths) are understood as well
// wherever a separator is looked for. Every returned string is a fresh copy
// that the caller frees with free(), except where stated. Failures are
// reported by the return value (false, 0, -1 or null); nothing is declared
// on the error stack.
//
// The current directory is cached process-wide without a lock, in the
// Windows form ("C:\home\user"); paths and the cache have no length limit.
#pragma once

#include "platwin/types.h"

class List;

// ---- Drives and directories ------------------------------------------------------
// 0..25 for "X:..." with a letter X (either case; A is 0); -1 when the
// character before the colon is not a letter; 0 when there is no colon in
// second place (also for null or empty paths).
int GetPathDrive(const char* path);
// The current directory: with useCache and a cache already filled, the
// cached one; otherwise read from the system first. The result is a
// process-wide buffer that the next call replaces ("" when the system
// cannot say).
char* GetCurDir(bool useCache);
// Refills the cache from the system.
void ResetCurDir();
// Changes the current directory. With useCache, true at once when the path
// names the cached directory (ignoring case, with or without its drive).
// A path that is only a drive ("C:") selects that drive; other drives than
// C: do not exist. The cache is refreshed after every change.
bool ChgCurDir(const char* path, bool useCache);
// Appends a separator in place unless the path already ends with one ('/'
// for a path written with '/' only, else '\'); an empty path stays empty.
// The caller's buffer must have room for one more character; the bounded
// form leaves the path unchanged and returns null when `size` bytes cannot
// hold the result.
char* CapPath(char* path);
char* CapPath(char* path, size_t size);
// Whether a search for the path (one trailing separator ignored) finds a
// folder.
bool DirExists(const char* path);
// 0 when nothing or no folder is found, 1 for a read-only folder, 2 for a
// writable one (one trailing separator ignored).
unsigned FolderExistenceAndReadOnlyAttrib(const char* path);

// ---- Files -----------------------------------------------------------------------
// Whether a search for the path finds an entry whose name equals, ignoring
// case, the path's last component (so a pattern with wild cards counts only
// when it matches its own name).
bool FileExists(const char* path);
// Answers as FileExists.
bool IsFileLocked(const char* path);
// Makes the file read-only, or writable again; whether that succeeded.
bool LockFile(const char* path);
bool UnlockFile(const char* path);
// Size of the entry folder\name (name alone without a folder); 0 when
// nothing is found.
unsigned long FileSize(const char* name, const char* folder);
// Copies a file, replacing an existing (writable) target.
bool FileCopy(const char* source, const char* target);
// Copies the folder tree `source` into `target` (made when missing): files
// are copied (a failing copy is ignored), folders recursively; entries
// whose names begin with '.' are skipped. False when a folder cannot be
// made or copied, when the target is a file, or when the target lies inside
// the source or the source loops back on itself through a link (the copy
// would never end).
bool TreeCopy(const char* source, const char* target);
// A new list holding a copy of the name of every entry the pattern matches
// (with "." and ".." where the pattern matches them), in search order, the
// cursor on the first; an empty list when nothing matches; null for a null
// pattern.
List* GenEnumFiles(const char* pattern);
// The name under the cursor (null at the end), moving the cursor on; the
// list keeps the name.
char* GetEnumFile(List* list);
// Frees every name and the list.
void FreeEnumFiles(List* list);

// ---- Path parts (the path is not changed) ----------------------------------------
// The part before the last separator (with it when keepSeparator); without
// a separator, the part up to and including the last ':'; null when there
// is neither.
char* GenGetPathPath(const char* path, bool keepSeparator);
// The last component (after the last separator or ':') without its
// extension (from its last '.'); null when that is empty.
char* GenGetPathFileName(const char* path);
// The last component's extension, its '.' included; null when the last
// component has no '.'.
char* GenGetPathExtension(const char* path);

// ---- Dates -----------------------------------------------------------------------
// Writes the local date as "07-Mar-2024" (at most 11 characters and the NUL
// into a buffer of at least 12) and returns the buffer.
char* CurrentDate(char* buffer);
