// Storage: one open warehouse file: its stream, format object, root node
// and modified state; also the table of format classes by file type.
#include "warehouse/Storage.h"

#include <cerrno>
#include <cstring>

#include <strings.h>

#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "foundation/MessageCodes.h"
#include "platwin/handles.h"
#include "platwin/win32.h"
#include "warehouse/BaseIO.h"
#include "warehouse/FileTypes.h"
#include "warehouse/Forest.h"
#include "warehouse/WarehouseCodes.h"
#include "warehouse/formats/FileFormats.h"
#include "warehouse/formats/ReplacementFile.h"

namespace {

// The makers by file type: those of the format table (formats/FileFormats.cpp)
// until a test replaces one.
struct FormatTable {
  Storage::FormatMaker makers[FileTypes::kTypeCount] = {};
  FormatTable() {
    for (const FileFormat& f : FileFormatTable()) {
      if (f.type > 0 && f.type < FileTypes::kTypeCount) makers[f.type] = f.make;
    }
  }
};
FormatTable& Formats() {
  static FormatTable table;
  return table;
}

void DeclareWithName(const char* source, ULONG code, const char* name, ULONG severity = ERR_SEV_ERROR) {
  err_Declare(source, severity, code, 1, ERR_PARAM_STRING, name != nullptr ? name : "");
}

char* CopyText(const char* text) {
  const size_t length = std::strlen(text);
  char* copy = static_cast<char*>(i_malloc(static_cast<ULONG>(length + 1), nullptr));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

// The Win32 code of a C run-time failure (0 when errno tells nothing); a
// value without one keeps its errno under bit 29 (its text comes from errno).
DWORD SystemErrorOf(int error) {
  if (error == 0) return ERROR_SUCCESS;
  const DWORD code = plat_win32error(error);
  return code != 0 ? code : 0x20000000u | static_cast<DWORD>(error);
}

// Clears every error record declared after `before` (the newest pending
// record when the attempt started).
void ClearErrorsSince(void* before) {
  for (void* e = err_IsError(); e != nullptr && e != before; e = err_IsError()) {
    if (!err_Clear(e)) break;
  }
}

// The codes by which a reader says what is wrong inside a file that it took
// for one of its own type (first and last of each run of the code table).
struct ReasonCodes {
  ULONG first, last;
};
constexpr ReasonCodes kReaderReasons[] = {
    // The text tables; 10274, a byte no text holds, says the file is none
    // of theirs and is left out.
    {DWERR_NOT_A_NUMBER, DWERR_NOT_TEXT - 1},
    {DWERR_NOT_TEXT + 1, DWERR_BAD_DIMENSIONS},
    {DWERR_CUT_IN_VALUE, DWERR_AIA_ATTRIBUTE},   // binary files and headers
    // What a binary spectrum file of the reader's own type lacks; 10304,
    // first bytes that are not those of the type, says the file is not the
    // reader's and is left out.
    {DWERR_HEADER_CUT, DWERR_BLOCK_CUT},
    {DWERR_NO_POINTS, DWERR_MISSING_BLOCK},
};
static_assert(DWERR_NOT_THIS_TYPE == DWERR_BLOCK_CUT + 1 && DWERR_NO_POINTS == DWERR_NOT_THIS_TYPE + 1);

bool IsReaderReason(ULONG code) {
  for (const ReasonCodes& r : kReaderReasons) {
    if (code >= r.first && code <= r.last) return true;
  }
  return false;
}

// Whether a record declared after `before` says what is wrong inside a
// file that the reader took for one of its own type.
bool FaultOfItsOwnFile(void* before) {
  for (void* e = err_IsError(); e != nullptr && e != before; e = err_NextError(e)) {
    ULONG code = 0;
    if (err_GetCode(e, code) && IsReaderReason(code)) return true;
  }
  return false;
}

// Text after the last '.' of the file's own name (not of a folder); null
// when there is none.
const char* ExtensionOf(const char* name) {
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr) return nullptr;
  const char* slash = std::strrchr(name, '/');
  const char* backslash = std::strrchr(name, '\\');
  if ((slash != nullptr && slash > dot) || (backslash != nullptr && backslash > dot)) return nullptr;
  return dot + 1;
}

// The file opened for reading and writing in binary mode, or read-only when
// writing is denied; null with errno set when neither works.
std::FILE* OpenExisting(const char* name) {
  errno = 0;
  std::FILE* stream = plat_fopen(name, "r+b");
  if (stream == nullptr && SystemErrorOf(errno) == ERROR_ACCESS_DENIED) {
    errno = 0;
    stream = plat_fopen(name, "rb");
  }
  return stream;
}

// Whether a new file may be made under the name: declares 10238 for a
// missing name and 10237 when a file of that name exists.
bool NewFileAllowed(const char* name, const char* source) {
  if (name == nullptr || name[0] == '\0') {
    DeclareWithName(source, DWERR_CREATE_FAILED, "");
    return false;
  }
  if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) {
    DeclareWithName(source, DWERR_FILE_EXISTS, name);
    return false;
  }
  return true;
}

// Whether a file of the type can be written: it needs a format class, and
// not one that the format table lists as a reader only (a class that a test
// put in place of a missing one counts as a writer).
bool HasWriter(ULONG type) {
  if (Storage::GetFormatMaker(type) == nullptr) return false;
  const FileFormat* format = FindFileFormat(type);
  return format == nullptr || format->writes;
}

// UTF-16 copy of a UTF-8 file name for the compound-file functions.
bool WideName(const char* name, WCHAR* out, int outChars) {
  return MultiByteToWideChar(CP_UTF8, 0, name, -1, out, outChars) > 0;
}

}  // namespace

// ---- Construction and life ------------------------------------------------------

Storage::Storage(Forest* forest, EXTERN_DATA_WAREHOUSE_ID root, const FileTypes* fileTypes) {
  Init(forest, root, fileTypes);
  m_dwId = PlatHandleAlloc(this, kStorageHandleKind);
}

Storage::Storage(Storage* existing, EXTERN_DATA_WAREHOUSE_ID root, const FileTypes* fileTypes) {
  Init(existing != nullptr ? existing->m_pForest : nullptr, root, fileTypes);
  m_dwId = PlatHandleAlloc(this, kStorageHandleKind);
  if (existing != nullptr) {
    Storage* last = existing;
    while (last->m_pNext != nullptr) last = last->m_pNext;
    last->m_pNext = this;
    m_pPrevious = last;
  }
}

bool Storage::Init(Forest* forest, EXTERN_DATA_WAREHOUSE_ID root, const FileTypes* fileTypes) {
  m_uRefCount = 0;
  m_pForest = forest;
  m_dwRoot = root;
  if (forest == nullptr || root == 0) {
    err_Declare("Storvik Storage::Init", ERR_SEV_ERROR, DWERR_BAD_CONSTRUCTION, 2, ERR_PARAM_POINTER,
                static_cast<void*>(forest), ERR_PARAM_UNSIGNED, static_cast<ULONG>(root));
    return false;
  }
  m_pFileTypes = fileTypes;
  m_pszFileName = nullptr;
  m_bModified = 0;
  m_bSuspended = 0;
  m_bSuspendedCompound = 0;
  m_bUnsaved = 0;
  m_pStream = nullptr;
  m_pCompoundStorage = nullptr;
  m_pCompoundStream = nullptr;
  m_uFileType = 0;
  m_pIO = nullptr;
  m_pPrevious = nullptr;
  m_pNext = nullptr;
  return true;
}

Storage::~Storage() {
  DeleteIO();
  if (m_pStream != nullptr) std::fclose(m_pStream);
  m_pStream = nullptr;
  ReleaseCompound();
  i_free(m_pszFileName);
  m_pszFileName = nullptr;
  Unlink();
  if (m_dwId != 0) PlatHandleFree(m_dwId, kStorageHandleKind);
}

HRESULT STDMETHODCALLTYPE Storage::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ICallback) {
    *ppv = static_cast<ICallback*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE Storage::AddRef() { return ++m_uRefCount; }

ULONG STDMETHODCALLTYPE Storage::Release() {
  if (m_uRefCount == 0) return 0;
  const ULONG count = --m_uRefCount;
  if (count == 0) {
    // No node holds a payload of the file any more (each would hold a
    // reference): nothing to read before closing.
    if (IsOpen()) CloseFile();
    Unlink();
    delete this;
  }
  return count;
}

HRESULT STDMETHODCALLTYPE Storage::DataChanged(EXTERN_DATA_WAREHOUSE_ID) {
  m_bModified = 1;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Storage::TreeChanged(EXTERN_DATA_WAREHOUSE_ID) {
  m_bModified = 1;
  return S_OK;
}

// ---- Identity and list ----------------------------------------------------------

Storage* Storage::FromId(EXTERN_DATA_STORAGE_ID id) {
  return static_cast<Storage*>(PlatHandleLookup(id, kStorageHandleKind));
}

bool Storage::IsInChain(const Storage* storage) const {
  for (const Storage* s = this; s != nullptr; s = s->m_pNext) {
    if (s == storage) return true;
  }
  return false;
}

void Storage::Unlink() {
  if (m_pPrevious != nullptr) m_pPrevious->m_pNext = m_pNext;
  if (m_pNext != nullptr) m_pNext->m_pPrevious = m_pPrevious;
  m_pPrevious = nullptr;
  m_pNext = nullptr;
}

void Storage::CloseChain(Storage* head) {
  Storage* s = head;
  while (s != nullptr) {
    Storage* next = s->m_pNext;
    // The forest goes next: payloads still in the file go with their nodes.
    if (s->IsOpen()) s->CloseFile();
    s->Unlink();
    s->Release();
    s = next;
  }
}

// ---- Format table ---------------------------------------------------------------

Storage::FormatMaker Storage::GetFormatMaker(ULONG type) {
  return type < FileTypes::kTypeCount ? Formats().makers[type] : nullptr;
}

Storage::FormatMaker Storage::SetFormatMaker(ULONG type, FormatMaker maker) {
  if (type == 0 || type >= FileTypes::kTypeCount) return nullptr;
  FormatMaker previous = Formats().makers[type];
  Formats().makers[type] = maker;
  return previous;
}

bool Storage::StartIO(ULONG type) {
  if (m_pIO != nullptr) return true;
  if (static_cast<LONG>(type) >= static_cast<LONG>(FileTypes::kTypeCount)) {
    err_Declare("Storvik Storage::StartIO #0", ERR_SEV_ERROR, DWERR_UNKNOWN_FILE_TYPE, 0);
    return false;
  }
  if (static_cast<LONG>(type) <= 0) {
    err_Declare("Storvik Storage::StartIO #1", ERR_SEV_ERROR, DWERR_UNKNOWN_FILE_TYPE, 0);
    return false;
  }
  FormatMaker maker = GetFormatMaker(type);
  if (maker == nullptr) {
    err_Declare("Storvik Storage::StartIO #2", ERR_SEV_ERROR, DWERR_UNKNOWN_FILE_TYPE, 0);
    return false;
  }
  m_pIO = maker(this);
  if (m_pIO == nullptr) {
    err_Declare("Storvik Storage::StartIO", ERR_SEV_ERROR, ERR_CODE_HEAP_ALLOCATION, 0);
    return false;
  }
  return true;
}

void Storage::DeleteIO() {
  BaseIO* io = m_pIO;
  m_pIO = nullptr;
  delete io;
}

// ---- Opening --------------------------------------------------------------------

bool Storage::OpenStream(const char* name, const char* source) {
  std::FILE* stream = OpenExisting(name);
  if (stream != nullptr) {
    m_pStream = stream;
    return true;
  }
  const int error = errno;
  const DWORD code = SystemErrorOf(error);
  if (code == ERROR_SUCCESS) {
    DeclareWithName(source, DWERR_CANNOT_OPEN, name);
    return false;
  }
  char text[1024];
  if ((code & 0x20000000u) != 0) {
    std::strncpy(text, std::strerror(error), sizeof text - 1);
    text[sizeof text - 1] = '\0';
  } else {
    FormatMessageFromCode(code, text, sizeof text);
  }
  err_Declare(source, ERR_SEV_ERROR, DWERR_READ_FAILED, 2, ERR_PARAM_STRING, name, ERR_PARAM_STRING, text);
  return false;
}

void Storage::DiscardAttempt() {
  if (IsOpen()) CloseFile();
  if (m_pForest != nullptr) m_pForest->Clear(m_dwRoot);
}

ULONG Storage::TryCandidate(const char* name, ULONG candidate, ULONG flags, bool* answered, bool onlyReader) {
  void* before = err_IsError();
  ULONG result = 0;
  try {
    result = Open(name, candidate, flags);
  } catch (...) {
    // The format object is in an unknown state: forget the attempt whole.
    if (m_pStream != nullptr) std::fclose(m_pStream);
    m_pStream = nullptr;
    ReleaseCompound();
    m_bSuspended = 0;
    m_bSuspendedCompound = 0;
    DeleteIO();
    i_free(m_pszFileName);
    m_pszFileName = nullptr;
    m_uFileType = 0;
    result = 0;
  }
  if (result != 0) return result;
  DiscardAttempt();
  // A reader that left no report at all (it threw) says nothing either.
  if ((onlyReader && err_IsError() != before) || FaultOfItsOwnFile(before)) {
    *answered = true;
    return 0;
  }
  // A candidate that does not fit is no failure of the open as a whole.
  ClearErrorsSince(before);
  return 0;
}

ULONG Storage::Open(const char* name, ULONG type, ULONG flags) {
  static const char kSource[] = "Storvik Storage::Open";
  // A compound file attached before the first Open is no open file yet.
  const bool onlyAttached = m_pCompoundStorage != nullptr && m_pStream == nullptr && m_pszFileName == nullptr;
  if (IsOpen() && !onlyAttached) {
    DeclareWithName(kSource, DWERR_ALREADY_OPEN, m_pszFileName);
    return 0;
  }
  if (type >= FileTypes::kTypeCount) {
    err_Declare(kSource, ERR_SEV_ERROR, DWERR_UNKNOWN_FILE_TYPE, 0);
    return 0;
  }
  if (name == nullptr || name[0] == '\0') {
    DeclareWithName(kSource, DWERR_CANNOT_OPEN, "");
    return 0;
  }
  if (type == 0) {
    const char* extension = ExtensionOf(name);
    if (extension == nullptr) {
      err_Declare(kSource, ERR_SEV_ERROR, DWERR_NO_EXTENSION, 0);
      return 0;
    }
    flags |= kStorageDetectedFlag;
    const bool xlsx = strcasecmp(extension, "xlsx") == 0;
    // The extension may point into the name, which an attempt never frees.
    const ULONG first = m_pFileTypes != nullptr ? m_pFileTypes->TypeFromExtension(extension, 0) : 0;
    // The only reader of an extension took the file: its report is the
    // answer, whatever it says.
    const bool onlyReader = first != 0 && first != static_cast<ULONG>(efttEXCEL) &&
                            m_pFileTypes->TypeFromExtension(extension, first) == 0;
    bool answered = false;
    if (onlyReader) {
      const ULONG result = TryCandidate(name, first, flags, &answered, true);
      if (result != 0 || answered) return result;
    }
    for (ULONG candidate = onlyReader ? 0 : first; candidate != 0;
         candidate = m_pFileTypes->TypeFromExtension(extension, candidate)) {
      ULONG result = 0;
      if (candidate == static_cast<ULONG>(efttEXCEL)) {
        if (xlsx) result = TryCandidate(name, candidate, flags | 2, &answered);
        if (result == 0 && !answered) result = TryCandidate(name, candidate, flags, &answered);
        if (result == 0 && !answered) result = TryCandidate(name, candidate, flags | 1, &answered);
      } else {
        result = TryCandidate(name, candidate, flags, &answered);
      }
      if (result != 0) return result;
      // The file is of this type, and its reader said why it cannot load it.
      if (answered) return 0;
    }
    // No candidate loaded the file: go on with type 0, which ends in
    // StartIO's "unknown file type".
  }
  if (m_pCompoundStorage == nullptr && !OpenStream(name, kSource)) return 0;
  char* copy = CopyText(name);
  if (copy == nullptr) {
    err_Declare(kSource, ERR_SEV_ERROR, ERR_CODE_HEAP_ALLOCATION, 0);
    CloseFile();
    return 0;
  }
  i_free(m_pszFileName);
  m_pszFileName = copy;
  if (!StartIO(type)) {
    // Without a format object nothing can use the open file.
    m_uFileType = 0;
    CloseFile();
    return 0;
  }
  m_uFileType = type;
  if (m_pIO->Load(flags)) {
    m_bModified = 0;
    m_bSuspended = 0;
    // A format may settle on another type while it loads (a model file
    // that turns out native reports type 1): the type it left is the answer.
    return m_uFileType;
  }
  m_uFileType = 0;
  // A reader that gave up may have built part of the tree before it did:
  // nothing of a file that was not understood stays below the root.
  if (m_pForest != nullptr) m_pForest->Clear(m_dwRoot);
  return 0;
}

bool Storage::Create(const char* name, ULONG type) {
  static const char kSource[] = "Storvik Storage::Create";
  if (IsOpen()) {
    DeclareWithName(kSource, DWERR_ALREADY_OPEN, m_pszFileName);
    return false;
  }
  // A type that nothing writes could never be saved: refused before a file
  // is made, so that no file is emptied or left behind empty.
  if (type == 0 || type >= FileTypes::kTypeCount || !HasWriter(type)) {
    err_Declare(kSource, ERR_SEV_ERROR, DWERR_UNKNOWN_FILE_TYPE, 0);
    return false;
  }
  if (!NewFileAllowed(name, kSource)) return false;
  char* copy = CopyText(name);
  if (copy == nullptr) {
    err_Declare(kSource, ERR_SEV_ERROR, ERR_CODE_HEAP_ALLOCATION, 0);
    return false;
  }
  // Nothing is put under the name before the first save puts the complete
  // file there (ReplacementFile): until then the storage's stream reads a
  // file without a name, made in the same folder, which also shows that a
  // file can be made there.
  std::FILE* stream = ReplacementFile::Placeholder(name);
  if (stream == nullptr) {
    i_free(copy);
    DeclareWithName(kSource, DWERR_CREATE_FAILED, name);
    return false;
  }
  m_pStream = stream;
  i_free(m_pszFileName);
  m_pszFileName = copy;
  m_uFileType = type;
  m_bUnsaved = 1;
  m_bModified = 1;
  m_bSuspended = 0;
  m_bSuspendedCompound = 0;
  return true;
}

// ---- Closing --------------------------------------------------------------------

void Storage::ReleaseCompound() {
  if (m_pCompoundStream != nullptr) m_pCompoundStream->Release();
  if (m_pCompoundStorage != nullptr) m_pCompoundStorage->Release();
  m_pCompoundStream = nullptr;
  m_pCompoundStorage = nullptr;
}

bool Storage::Close() {
  static const char kSource[] = "Storvik Storage::Close";
  if (!IsOpen()) {
    err_Declare(kSource, ERR_SEV_WARNING, DWERR_NO_STORAGE_OPEN, 0);
    return false;
  }
  // Payloads still in the file are reachable only through the format
  // object, which closing deletes: they come into memory first. One that
  // cannot be read keeps the file open, so that nothing is lost.
  if (m_pIO != nullptr && m_pForest != nullptr && m_pForest->Contains(m_dwRoot) &&
      !m_pIO->ResolvePendingPayloads()) {
    DeclareWithName(kSource, DWERR_CANNOT_CLOSE, m_pszFileName);
    return false;
  }
  return CloseFile();
}

bool Storage::CloseFile() {
  static const char kSource[] = "Storvik Storage::Close";
  if (!IsOpen()) {
    err_Declare(kSource, ERR_SEV_WARNING, DWERR_NO_STORAGE_OPEN, 0);
    return false;
  }
  bool closed = false;
  if (m_bSuspended != 0) {
    // The file was closed by Suspend already.
    m_bSuspended = 0;
    m_bSuspendedCompound = 0;
    closed = true;
  }
  if (m_pStream != nullptr) {
    std::fclose(m_pStream);  // the stream is gone whatever fclose reports
    m_pStream = nullptr;
    closed = true;
  }
  if (m_pCompoundStorage != nullptr) {
    ReleaseCompound();
    closed = true;
  }
  if (!closed) DeclareWithName(kSource, DWERR_CANNOT_CLOSE, m_pszFileName);
  i_free(m_pszFileName);
  m_pszFileName = nullptr;
  m_bModified = 0;
  m_bUnsaved = 0;
  m_uFileType = 0;
  DeleteIO();
  return closed;
}

// ---- Saving ---------------------------------------------------------------------

bool Storage::Save(ULONG flags) {
  static const char kSource[] = "Storvik Storage::Save";
  if (!IsOpen() || m_bSuspended != 0) {
    err_Declare(kSource, ERR_SEV_ERROR, DWERR_NO_STORAGE_OPEN, 0);
    return false;
  }
  if (m_uFileType == 0) {
    err_Declare(kSource, ERR_SEV_ERROR, DWERR_UNKNOWN_FILE_TYPE, 0);
    return false;
  }
  if (m_pszFileName != nullptr) {
    const DWORD attributes = GetFileAttributesA(m_pszFileName);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
      err_Declare(kSource, ERR_SEV_ERROR, DWERR_READ_ONLY, 0);
  }
  if (m_pStream != nullptr) std::fseek(m_pStream, 0, SEEK_SET);
  if (!StartIO(m_uFileType)) return false;
  if (!m_pIO->Save(flags)) return false;
  if (m_pStream != nullptr) std::fflush(m_pStream);
  // A format that wrote into the stream of a new file itself, rather than
  // into a replacement file, left the file without its name: it goes under
  // the name now, whole, the same way.
  if (ReplacementFile::IsUnnamed(m_pStream)) {
    ReplacementFile file;
    if (!file.Begin(m_pszFileName, m_pStream) || !file.Commit(-1, m_pStream)) {
      DeclareWithName(kSource, DWERR_CANNOT_SAVE, m_pszFileName);
      return false;
    }
  }
  m_bModified = 0;
  m_bUnsaved = 0;
  return true;
}

bool Storage::SaveAs(const char* name, ULONG flags) {
  if (m_uFileType == 0) {
    err_Declare("Storvik Storage::SaveAs", ERR_SEV_ERROR, DWERR_NO_STORAGE_OPEN, 0);
    return false;
  }
  // A target that Create would refuse is refused before the current file is
  // given up, so that the storage stays bound to it: a name that is taken,
  // and one where no file can be made (a folder that does not exist or may
  // not be written).
  static const char kSource[] = "Storvik Storage::SaveAs";
  if (!NewFileAllowed(name, kSource)) return false;
  std::FILE* probe = ReplacementFile::Placeholder(name);
  if (probe == nullptr) {
    DeclareWithName(kSource, DWERR_CREATE_FAILED, name);
    return false;
  }
  std::fclose(probe);
  // Close reads the payloads that still lie in the old file first (and
  // keeps the old file when one cannot be read).
  const ULONG type = m_uFileType;
  return Close() && Create(name, type) && Save(flags);
}

// ---- Suspend and resume ---------------------------------------------------------

bool Storage::Suspend() {
  static const char kSource[] = "Storvik Storage::Suspend";
  if (!IsOpen()) {
    err_Declare(kSource, ERR_SEV_WARNING, DWERR_NO_STORAGE_OPEN, 0);
    return false;
  }
  if (m_bSuspended != 0) return true;
  bool done = false;
  if (m_pStream != nullptr) {
    done = std::fclose(m_pStream) == 0;
    m_pStream = nullptr;  // gone whatever fclose reports
  }
  if (m_pCompoundStorage != nullptr) {
    ReleaseCompound();
    m_bSuspendedCompound = 1;
    done = true;
  }
  if (!done) {
    DeclareWithName(kSource, DWERR_CANNOT_CLOSE, m_pszFileName);
    return false;
  }
  m_bSuspended = 1;
  return true;
}

bool Storage::ReopenCompound() {
  static const char kSource[] = "Storvik Storage::Resume";
  WCHAR wide[MAX_PATH * 2];
  if (m_pszFileName == nullptr || !WideName(m_pszFileName, wide, MAX_PATH * 2) || StgIsStorageFile(wide) != S_OK) {
    DeclareWithName(kSource, DWERR_CANNOT_OPEN, m_pszFileName);
    return false;
  }
  const DWORD mode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  IStorage* storage = nullptr;
  const HRESULT hr = StgOpenStorage(wide, nullptr, mode, nullptr, 0, &storage);
  if (FAILED(hr) || storage == nullptr) {
    DeclareWithName(kSource, hr == STG_E_LOCKVIOLATION ? DWERR_FILE_LOCKED : DWERR_CANNOT_OPEN, m_pszFileName);
    return false;
  }
  IStream* stream = nullptr;
  if (FAILED(storage->OpenStream(u"Book", nullptr, mode, 0, &stream)) || stream == nullptr) {
    stream = nullptr;
    if (FAILED(storage->OpenStream(u"Workbook", nullptr, mode, 0, &stream)) || stream == nullptr) {
      storage->Release();
      DeclareWithName(kSource, DWERR_CANNOT_OPEN, m_pszFileName);
      return false;
    }
  }
  m_pCompoundStorage = storage;
  m_pCompoundStream = stream;
  return true;
}

bool Storage::Resume() {
  static const char kSource[] = "Storvik Storage::Resume";
  if (m_bSuspended == 0) {
    DeclareWithName(kSource, DWERR_ALREADY_OPEN, m_pszFileName);
    return false;
  }
  if (m_bSuspendedCompound != 0) {
    if (!ReopenCompound()) return false;
  } else {
    if (m_pszFileName == nullptr) {
      DeclareWithName(kSource, DWERR_CANNOT_OPEN, "");
      return false;
    }
    // A new file whose save did not put it under its name yet goes on
    // without a name, as Create left it.
    const bool unnamed = m_bUnsaved != 0 && GetFileAttributesA(m_pszFileName) == INVALID_FILE_ATTRIBUTES;
    std::FILE* stream = unnamed ? ReplacementFile::Placeholder(m_pszFileName) : OpenExisting(m_pszFileName);
    if (stream == nullptr) {
      DeclareWithName(kSource, DWERR_CANNOT_OPEN, m_pszFileName);
      return false;
    }
    m_pStream = stream;
  }
  m_bSuspended = 0;
  m_bSuspendedCompound = 0;
  return true;
}

void Storage::AttachCompound(IStorage* storage, IStream* stream) {
  if (storage != nullptr) storage->AddRef();
  if (stream != nullptr) stream->AddRef();
  ReleaseCompound();
  m_pCompoundStorage = storage;
  m_pCompoundStream = stream;
}

// ---- Calls passed to the format object ------------------------------------------

bool Storage::Fetch(EXTERN_DATA_WAREHOUSE_ID node, ULONG payloadRef) {
  static const char kSource[] = "Storvik Storage::Fetch";
  if (m_pIO == nullptr || m_bSuspended != 0) {
    err_Declare(kSource, ERR_SEV_ERROR, DWERR_NO_STORAGE_OPEN, 0);
    return false;
  }
  if (m_uFileType != static_cast<ULONG>(efttNATIVE)) {
    err_Declare(kSource, ERR_SEV_ERROR, DWERR_WRONG_FILE_TYPE, 0);
    return false;
  }
  return m_pIO->Fetch(node, payloadRef);
}

bool Storage::QuorlanePostLoad(LONG argument) {
  if (m_pIO == nullptr) {
    err_Declare("Storvik Storage::QuorlanePostLoad", ERR_SEV_ERROR, DWERR_NO_STORAGE_OPEN, 0);
    return false;
  }
  return m_pIO->QuorlanePostLoad(static_cast<ULONG>(argument));
}

bool Storage::QuorlanePreSave(LONG argument) {
  if (m_pIO == nullptr && !StartIO(m_uFileType)) return false;
  return m_pIO->QuorlanePreSave(static_cast<ULONG>(argument));
}

bool Storage::Reopen(const char* name, ULONG flags) {
  // The name may be this storage's own, which is freed below.
  char* copy = name != nullptr ? CopyText(name) : nullptr;
  if (name != nullptr && copy == nullptr) {
    err_Declare("Storvik Storage::Reopen", ERR_SEV_ERROR, ERR_CODE_HEAP_ALLOCATION, 0);
    return false;
  }
  if (m_bSuspended == 0) {
    if (m_pStream != nullptr) std::fclose(m_pStream);
    ReleaseCompound();
  }
  m_pStream = nullptr;
  m_pCompoundStorage = nullptr;
  m_pCompoundStream = nullptr;
  m_bSuspended = 0;
  m_bSuspendedCompound = 0;
  i_free(m_pszFileName);
  m_pszFileName = nullptr;
  m_bModified = 0;
  m_bUnsaved = 0;
  const ULONG type = m_uFileType;
  const bool same = Open(copy, type, flags) == type;
  i_free(copy);
  return same;
}

bool Storage::ClearRoot() { return m_pForest != nullptr && m_pForest->Clear(m_dwRoot); }
