// Structured storage: compound files (storages holding streams and further
// storages) with IStorage and IStream. A compound file is read whole into
// memory when it is opened; changes made through a writable storage go to
// the file on Commit and when the last reference to the file is released.
// File names are OLE strings holding the path (converted to UTF-8).
#pragma once

#include "platwin/com.h"
#include "platwin/types.h"

inline constexpr IID IID_ISequentialStream = {0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
inline constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IStorage = {0x0000000B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IEnumSTATSTG = {0x0000000D, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

#ifndef PLATWIN_FILETIME_DEFINED
#define PLATWIN_FILETIME_DEFINED
// 100-nanosecond intervals since 1 January 1601 (UTC).
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
#endif

// Access, sharing and creation flags.
constexpr DWORD STGM_READ = 0x00000000;
constexpr DWORD STGM_WRITE = 0x00000001;
constexpr DWORD STGM_READWRITE = 0x00000002;
constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
constexpr DWORD STGM_DIRECT = 0x00000000;
constexpr DWORD STGM_TRANSACTED = 0x00010000;
constexpr DWORD STGM_FAILIFTHERE = 0x00000000;
constexpr DWORD STGM_CREATE = 0x00001000;

constexpr DWORD STGTY_STORAGE = 1;
constexpr DWORD STGTY_STREAM = 2;
constexpr DWORD STGTY_LOCKBYTES = 3;
constexpr DWORD STGTY_PROPERTY = 4;

constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;

constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;

constexpr DWORD STGC_DEFAULT = 0;

constexpr HRESULT STG_E_TOOMANYOPENFILES = (HRESULT)0x80030004;
constexpr HRESULT STG_E_SEEKERROR = (HRESULT)0x80030019;
constexpr HRESULT STG_E_WRITEFAULT = (HRESULT)0x8003001D;
constexpr HRESULT STG_E_SHAREVIOLATION = (HRESULT)0x80030020;
constexpr HRESULT STG_E_FILEALREADYEXISTS = (HRESULT)0x80030050;
constexpr HRESULT STG_E_INVALIDPARAMETER = (HRESULT)0x80030057;
constexpr HRESULT STG_E_MEDIUMFULL = (HRESULT)0x80030070;
constexpr HRESULT STG_E_UNIMPLEMENTEDFUNCTION = (HRESULT)0x800300FE;
constexpr HRESULT STG_E_INVALIDFLAG = (HRESULT)0x800300FF;
constexpr HRESULT STG_E_REVERTED = (HRESULT)0x80030102;

// Description of a storage or stream. pwcsName is task memory
// (CoTaskMemFree) unless STATFLAG_NONAME was asked for.
struct STATSTG {
  LPOLESTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

using SNB = OLECHAR**;

struct ISequentialStream : IUnknown {
  // S_OK with *read possibly below cb at the end of the stream.
  virtual HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG cb, ULONG* read) = 0;
  // STG_E_ACCESSDENIED when the stream was not opened for writing.
  virtual HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG cb, ULONG* written) = 0;
};

struct IStream : ISequentialStream {
  // STG_E_INVALIDFUNCTION for a position before the start, STG_E_INVALIDPARAMETER
  // for an unknown origin. Seeking beyond the end is allowed.
  virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read,
                                           ULARGE_INTEGER* written) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit(DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
  virtual HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IStream** clone) = 0;
};

struct IEnumSTATSTG : IUnknown {
  // S_FALSE when fewer than `count` elements were left.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, STATSTG* elements, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumSTATSTG** clone) = 0;
};

struct IStorage : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateStream(LPCOLESTR name, DWORD mode, DWORD reserved1, DWORD reserved2,
                                                 IStream** stream) = 0;
  // STG_E_FILENOTFOUND when there is no stream of that name (names compare
  // case-insensitively).
  virtual HRESULT STDMETHODCALLTYPE OpenStream(LPCOLESTR name, void* reserved1, DWORD mode, DWORD reserved2,
                                               IStream** stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateStorage(LPCOLESTR name, DWORD mode, DWORD reserved1, DWORD reserved2,
                                                  IStorage** storage) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenStorage(LPCOLESTR name, IStorage* priority, DWORD mode, SNB exclude,
                                                DWORD reserved, IStorage** storage) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyTo(DWORD excludeCount, const IID* exclude, SNB excludeNames,
                                           IStorage* target) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveElementTo(LPCOLESTR name, IStorage* target, LPCOLESTR newName,
                                                  DWORD flags) = 0;
  // Writes the whole compound file (a no-op for read-only storages).
  virtual HRESULT STDMETHODCALLTYPE Commit(DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3,
                                                 IEnumSTATSTG** elements) = 0;
  virtual HRESULT STDMETHODCALLTYPE DestroyElement(LPCOLESTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE RenameElement(LPCOLESTR oldName, LPCOLESTR newName) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetElementTimes(LPCOLESTR name, const FILETIME* ctime, const FILETIME* atime,
                                                    const FILETIME* mtime) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetClass(REFCLSID clsid) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStateBits(DWORD bits, DWORD mask) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) = 0;
};

// S_OK for a compound file, S_FALSE for any other file (also one shorter
// than a compound-file header), STG_E_FILENOTFOUND when it does not exist.
PLATWIN_API HRESULT StgIsStorageFile(LPCOLESTR name);
// Opens a compound file. STG_E_FILENOTFOUND, STG_E_INVALIDHEADER (not a
// compound file), STG_E_DOCFILECORRUPT (broken sector chains, directory or
// truncation), STG_E_ACCESSDENIED (write access to a read-only file),
// STG_E_LOCKVIOLATION (the share flags conflict with an open of the same file
// in this process), STG_E_INVALIDFLAG.
PLATWIN_API HRESULT StgOpenStorage(LPCOLESTR name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                                   IStorage** storage);
// Creates an empty compound file (opened for writing). Without STGM_CREATE
// an existing file gives STG_E_FILEALREADYEXISTS.
PLATWIN_API HRESULT StgCreateDocfile(LPCOLESTR name, DWORD mode, DWORD reserved, IStorage** storage);
