// Storage: one file that is open in the warehouse.
//
// A storage binds a file name and a file type (EXTERN_FILE_TYPE_TAG) to a
// root node of the forest under which the file's content lives. It holds the
// open C stream (or, for spreadsheets, a compound file and its workbook
// stream), makes the format object that reads and writes the file
// (StartIO, through the format table below) and tracks whether the content
// changed since the last load or save. As an ICallback listener on its root
// it hears of every change below the root and marks itself modified.
//
// Identity. Every storage gets a 32-bit identifier from the platform handle
// table when it is constructed (Id()); FromId() turns an identifier back
// into the storage, or null for 0, a stale identifier (the storage was
// deleted) or a value that never named one. The identifier lives as long as
// the object, not only while the file is open: the warehouse validates an
// identifier with FromId() and then with IsInChain() on the head of its own
// list, and reports a failure as error 10242 (invalid storage identifier).
//
// How CoForest drives storages:
//   Open/Create: s = head ? new Storage(head, node, fileTypes)
//                         : new Storage(forest, node, fileTypes);
//                s->AddRef(); then s->Open(name, type, flags) / s->Create(...).
//                On success: head = head ? head : s; Advise(s, node); hand
//                out s->Id(). On failure: s->Release() (the storage is
//                closed, unlinked and deleted; head stays as it was).
//   Close:       s->Close(); on success: if s is the head, head = s->Next();
//                s->Unlink(); Unadvise(s, node); then (either way) Release().
//   Save/SaveAs, QuorlanePostLoad/QuorlanePreSave: forwarded as they are.
//   Destruction of the warehouse: Storage::CloseChain(head) before the forest
//                is destroyed; it closes and unlinks every storage and drops
//                the warehouse's own reference (the forest's listener cells
//                and nodes with lazily held payloads release theirs).
//
// The forest calls Fetch(node, payloadRef) for a node whose payload still
// lies in this storage (AttachStorage), and AddRef/Release for the reference
// such a node holds.
//
// Format classes. StartIO(type) makes the format object with the maker of
// the type in the format table (warehouse/formats/FileFormats.h), where a
// format class joins with one line. Tests and special builds may replace a
// maker at run time with SetFormatMaker. A type without a maker reports
// error 10236 "Storvik Storage::StartIO #2".
//
// Errors are declared on the error stack with the source
// "Storvik Storage::<operation>", severity 2 unless stated otherwise.
#pragma once

#include <cstdio>

#include "interfaces/IShareData.h"
#include "platwin/platwin.h"
#include "platwin/storage.h"

class Forest;
class FileTypes;
class BaseIO;

// Handle-table kind of storage identifiers.
inline constexpr DWORD kStorageHandleKind = 0x53544F52u;  // "STOR"

// Load flag added when the file type was detected from the extension.
inline constexpr ULONG kStorageDetectedFlag = 4;

class Storage final : public ICallback {
 public:
  // Maker of a format object for one file type (null when it cannot be made).
  using FormatMaker = BaseIO* (*)(Storage* storage);

  // First storage of a warehouse.
  Storage(Forest* forest, EXTERN_DATA_WAREHOUSE_ID root, const FileTypes* fileTypes);
  // Every later one: takes the forest of `existing` and appends itself at
  // the end of the list that `existing` belongs to.
  Storage(Storage* existing, EXTERN_DATA_WAREHOUSE_ID root, const FileTypes* fileTypes);
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // Stores forest, root and file types and clears every other field; error
  // 10232 (with forest and root as parameters) when the forest or the root
  // is missing.
  bool Init(Forest* forest, EXTERN_DATA_WAREHOUSE_ID root, const FileTypes* fileTypes);

  // ---- IUnknown / ICallback ---------------------------------------------------
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  // At 0 the storage closes itself when open, unlinks itself and is deleted.
  ULONG STDMETHODCALLTYPE Release() override;
  // Both mark the storage modified.
  HRESULT STDMETHODCALLTYPE DataChanged(EXTERN_DATA_WAREHOUSE_ID edwhTarget) override;
  HRESULT STDMETHODCALLTYPE TreeChanged(EXTERN_DATA_WAREHOUSE_ID edwhTarget) override;

  // ---- Identity and the warehouse's list ---------------------------------------
  EXTERN_DATA_STORAGE_ID Id() const { return m_dwId; }
  static Storage* FromId(EXTERN_DATA_STORAGE_ID id);
  // Whether `storage` is this one or one of those after it in the list.
  bool IsInChain(const Storage* storage) const;
  Storage* Next() const { return m_pNext; }
  Storage* Previous() const { return m_pPrevious; }
  // Leaves the list (the neighbours are joined).
  void Unlink();
  // Closes every open storage from `head` on, unlinks each and releases one
  // reference on each (the one the warehouse took at Open/Create).
  static void CloseChain(Storage* head);

  // ---- Files -----------------------------------------------------------------------
  // The file type used (detected when `type` is 0), or 0 on failure. The
  // type is the one the storage carries after the load: a format may settle
  // on another (a model file, type 4, that is a native file reports 1).
  ULONG Open(const char* name, ULONG type, ULONG flags);
  // Binds a new file; no format object yet. Nothing is put under the name
  // until a save puts the complete file there (until then the stream reads
  // an empty file without a name in the same folder, made to show that the
  // folder takes a new file: else 10238), so a failed or missing save leaves
  // no file behind and a later Create of the name works. A type
  // that nothing writes (no format class, or a reader only: 10236) is
  // refused before any file is touched, like a missing name (10238) or an
  // existing file (10237).
  bool Create(const char* name, ULONG type);
  // Closes the file. Payloads that still lie in it (lazy load) are read
  // first, so their nodes keep them; when one cannot be read the file stays
  // open and bound (10234 with the file name, after the reader's own
  // errors) and the result is false.
  bool Close();
  bool Save(ULONG flags);
  // Writes the content to a new file of the same type and goes on with that
  // file. A missing name (10238) or an existing file (10237) is refused
  // before the old file is closed, so the storage stays bound to it; so is
  // a payload of the old file that cannot be read (Close).
  bool SaveAs(const char* name, ULONG flags);
  // Close and reopen the file while keeping the storage, so that an outside
  // library can open it by name.
  bool Suspend();
  bool Resume();
  // Makes the format object of the type unless one exists. False (10236, or
  // 10151 when the object cannot be made) on failure.
  bool StartIO(ULONG type);
  // Fetches a payload that still lies in the file (native files only).
  bool Fetch(EXTERN_DATA_WAREHOUSE_ID node, ULONG payloadRef);
  bool QuorlanePostLoad(LONG argument);
  bool QuorlanePreSave(LONG argument);
  // Reads the file again with other flags, keeping type and format object;
  // true when Open gave the same type. Called by format classes from Load.
  bool Reopen(const char* name, ULONG flags);
  void SetFileType(ULONG type) { m_uFileType = type; }
  // Removes everything below the root.
  bool ClearRoot();

  // ---- Accessors for the format classes and the warehouse ------------------------
  Forest* GetForest() const { return m_pForest; }
  EXTERN_DATA_WAREHOUSE_ID GetRoot() const { return m_dwRoot; }
  const FileTypes* GetFileTypes() const { return m_pFileTypes; }
  const char* GetFileName() const { return m_pszFileName; }
  // Null while suspended.
  std::FILE* GetStream() const { return m_pStream; }
  IStorage* GetCompoundStorage() const { return m_pCompoundStorage; }
  IStream* GetCompoundStream() const { return m_pCompoundStream; }
  ULONG GetFileType() const { return m_uFileType; }
  BaseIO* GetIO() const { return m_pIO; }
  // Open while it holds a C stream or a compound file, or while suspended
  // (the file is closed for the moment but still bound).
  bool IsOpen() const { return m_pStream != nullptr || m_pCompoundStorage != nullptr || m_bSuspended != 0; }
  bool IsModified() const { return m_bModified != 0; }
  bool IsSuspended() const { return m_bSuspended != 0; }
  ULONG GetRefCount() const { return m_uRefCount; }

  // Binds an opened compound file (storage and its workbook stream) to a
  // storage that has no file yet; the next Open binds the name and skips
  // opening a C stream (a failed candidate of a detection closes it like
  // any file). The storage takes one reference on each.
  void AttachCompound(IStorage* storage, IStream* stream);

  // ---- Format table ------------------------------------------------------------------
  // The maker of a file type (null when none); SetFormatMaker replaces it and
  // returns the previous one (types 1..21 only; others are ignored).
  static FormatMaker GetFormatMaker(ULONG type);
  static FormatMaker SetFormatMaker(ULONG type, FormatMaker maker);

 private:
  ~Storage();

  // One attempt of a detected open (steps after a failed candidate included).
  // A failed attempt's errors are dropped, unless the reader took the file
  // for one of its own and said what is wrong in it (a text table's value
  // that is no number, a directive without the counts it needs, a binary
  // file cut short), or it is the extension's only reader (`onlyReader`):
  // then they stay, *answered is set, and that report is the answer of the
  // open. "Unknown file type" (StartIO) ends only an open that no reader
  // took.
  ULONG TryCandidate(const char* name, ULONG candidate, ULONG flags, bool* answered, bool onlyReader = false);
  // Forgets a failed attempt: closes the file, clears a pending error and
  // empties the root.
  void DiscardAttempt();
  // Opens the C stream "r+b" (read-only "rb" after access denied); declares
  // 10239/10248 through `source` and returns false on failure.
  bool OpenStream(const char* name, const char* source);
  void ReleaseCompound();
  void DeleteIO();
  // Close without reading pending payloads first: for a failed attempt, a
  // storage nobody holds any more, and the warehouse's end.
  bool CloseFile();
  bool ReopenCompound();

  ULONG m_uRefCount = 0;
  Forest* m_pForest = nullptr;
  EXTERN_DATA_WAREHOUSE_ID m_dwRoot = 0;
  const FileTypes* m_pFileTypes = nullptr;
  char* m_pszFileName = nullptr;
  BYTE m_bModified = 0;
  BYTE m_bSuspended = 0;
  BYTE m_bSuspendedCompound = 0;  // the suspended file is a compound file
  BYTE m_bUnsaved = 0;            // made by Create, not yet saved under its name
  std::FILE* m_pStream = nullptr;
  IStorage* m_pCompoundStorage = nullptr;
  IStream* m_pCompoundStream = nullptr;
  ULONG m_uFileType = 0;
  BaseIO* m_pIO = nullptr;
  Storage* m_pPrevious = nullptr;
  Storage* m_pNext = nullptr;
  EXTERN_DATA_STORAGE_ID m_dwId = 0;
};
