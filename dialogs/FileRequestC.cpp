// The C interface through which a host without the foundation library makes
// and reads the file dialog server's requests (interfaces/FileDialogC.h):
// thin checked wrappers over the request records of dialogs/FileRequest.h.
#include <cstring>
#include <initializer_list>
#include <vector>

#include "dialogs/FileDialogDriver.h"
#include "dialogs/FileRequest.h"
#include "foundation/Assert.h"
#include "foundation/HeapLib.h"
#include "interfaces/FileDialogC.h"

// The public kinds are the record type codes themselves.
static_assert(static_cast<ULONG>(FILE_REQUEST_OPEN_ONE) == static_cast<ULONG>(TAGREF_TYPE_DLG_OPEN_SINGLE) &&
              static_cast<ULONG>(FILE_REQUEST_SAVE) == static_cast<ULONG>(TAGREF_TYPE_DLG_SAVE) &&
              static_cast<ULONG>(FILE_REQUEST_OPEN_MANY) == static_cast<ULONG>(TAGREF_TYPE_DLG_OPEN_MULTIPLE));

namespace {

// Only these three types derive from FileRequest, so this test is what makes the downcast in
// Request valid. A further kind needs a case here, in ResultOf and in FileRequestCreate.
bool IsRequestKind(ULONG type) {
  return type == TAGREF_TYPE_DLG_OPEN_SINGLE || type == TAGREF_TYPE_DLG_SAVE || type == TAGREF_TYPE_DLG_OPEN_MULTIPLE;
}

// The request behind a handle, or null (declared) when it is none.
FileRequest* Request(TagRef* handle, const char* source) {
  if (handle == nullptr) {
    dialvane::DeclareFailure(source, "The file request is NULL.");
    return nullptr;
  }
  // The type is read through the handle, so the null test has to come first and the handle must
  // still point to a live record.
  if (!IsRequestKind(handle->GetType())) {
    dialvane::DeclareFailure(source, "Data has incorrect TagRef type.");
    return nullptr;
  }
  return static_cast<FileRequest*>(handle);
}

// A one-element array holding the text; null for no text (or when it
// cannot be made, declared by the array).
NStringChar* OneText(const char* text, bool* ok) {
  *ok = true;
  // Null with ok true means "no text": the caller then stores null, which clears the field. Null
  // with ok false means the array failed.
  if (text == nullptr || *text == '\0') return nullptr;
  auto* array = new NStringChar(1, 1);
  *ok = array != nullptr && array->GetNumDims() == 1 && array->Set(text, 0);
  // Nothing has tagged the array yet, so a half-made one is freed here.
  if (!*ok && array != nullptr) {
    array->DeleteIfUntagged();
    array = nullptr;
  }
  return array;
}

// The result array of any kind of request.
NStringChar* ResultOf(FileRequest* request) {
  // The result pointer is declared in the derived records, not in FileRequest, and the save record
  // has its default name before it, so each type needs its own cast.
  switch (request->GetType()) {
    case TAGREF_TYPE_DLG_OPEN_SINGLE:
      return static_cast<OpenFileRequest*>(request)->m_pResult;
    case TAGREF_TYPE_DLG_SAVE:
      return static_cast<SaveFileRequest*>(request)->m_pResult;
    default:
      VM_ASSERT(request->GetType() == TAGREF_TYPE_DLG_OPEN_MULTIPLE);
      return static_cast<OpenFilesRequest*>(request)->m_pResult;
  }
}

}  // namespace

// C linkage: the host looks the functions up by these plain names.
extern "C" {

PLATWIN_EXPORT TagRef* FileRequestCreate(ULONG kind) {
  switch (kind) {
    case TAGREF_TYPE_DLG_OPEN_SINGLE:
      return new OpenFileRequest;
    case TAGREF_TYPE_DLG_SAVE:
      return new SaveFileRequest;
    case TAGREF_TYPE_DLG_OPEN_MULTIPLE:
      return new OpenFilesRequest;
    default:
      dialvane::DeclareFailure("FileRequest::Create", "Unknown kind of file request.");
      return nullptr;
  }
}

// A request that still carries a tag survives this call; an untagged one is destroyed, and its
// destroy entry gives back the tags on its texts and result.
PLATWIN_EXPORT void FileRequestDelete(TagRef* request) {
  if (FileRequest* r = Request(request, "FileRequest::Delete")) r->DeleteIfUntagged();
}

// The array pairs holds 2 * rows pointers, description before pattern: the pattern of row 1 is
// pairs[3]. A null or empty string leaves its cell unset, and the server's filter rows end at that
// row.
PLATWIN_EXPORT bool FileRequestSetFilters(TagRef* handle, ULONG rows, const char* const* pairs) {
  constexpr char kSource[] = "FileRequest::SetFilters";
  FileRequest* request = Request(handle, kSource);
  if (request == nullptr) return false;
  if (rows == 0 || pairs == nullptr) {
    dialvane::DeclareFailure(kSource, "Number of Filters must be > 0.");
    return false;
  }
  auto* table = new NStringChar(2, rows, 2);
  // A constructor returns no status, so the dimensions and row count show whether the table was
  // really made.
  bool ok = table != nullptr && table->GetNumDims() == 2 && table->GetHighMark(0) == rows;
  for (ULONG r = 0; ok && r < rows; ++r)
    for (ULONG c = 0; ok && c < 2; ++c)
      if (const char* text = pairs[2 * r + c]; text != nullptr && *text != '\0') ok = table->Set(text, r, c);
  // The request is touched only once the table is complete, so a failed Set leaves the earlier
  // filters in place. A table the request did not take is still untagged and is deleted below.
  ok = ok && request->SetFilters(table);
  if (!ok && table != nullptr) table->DeleteIfUntagged();
  return ok;
}

PLATWIN_EXPORT bool FileRequestSetText(TagRef* handle, ULONG which, const char* text) {
  constexpr char kSource[] = "FileRequest::SetText";
  FileRequest* request = Request(handle, kSource);
  if (request == nullptr) return false;
  const bool save = request->GetType() == TAGREF_TYPE_DLG_SAVE;
  // Only the save record has a default name; refusing it for other kinds keeps the SaveFileRequest
  // cast in the default branch below valid.
  if (which != FILE_REQUEST_TITLE && which != FILE_REQUEST_FOLDER && !(which == FILE_REQUEST_DEFAULT_NAME && save)) {
    dialvane::DeclareFailure(kSource, "The file request has no such text.");
    return false;
  }
  bool ok = false;
  NStringChar* array = OneText(text, &ok);
  if (!ok) return false;
  switch (which) {
    case FILE_REQUEST_TITLE:
      ok = request->SetTitle(array);
      break;
    case FILE_REQUEST_FOLDER:
      ok = request->SetInitialFolder(array);
      break;
    default:
      ok = static_cast<SaveFileRequest*>(request)->SetDefaultName(array);
      break;
  }
  if (!ok && array != nullptr) array->DeleteIfUntagged();
  return ok;
}

// The index is stored without a range check. The dialog driver selects a filter only for 1 up to
// the number of filters, so with three filters 0 or 4 selects none.
PLATWIN_EXPORT bool FileRequestSetTypeIndex(TagRef* handle, LONG typeIndex) {
  FileRequest* request = Request(handle, "FileRequest::SetTypeIndex");
  if (request == nullptr) return false;
  request->m_lTypeIndexIn = typeIndex;
  return true;
}

PLATWIN_EXPORT bool FileRequestSetOwner(TagRef* handle, HWND owner) {
  FileRequest* request = Request(handle, "FileRequest::SetOwner");
  if (request == nullptr) return false;
  request->m_hOwner = owner;
  return true;
}

// Zero stands for a refused handle as well as for a request not yet answered, since the field
// starts at 0.
PLATWIN_EXPORT LONG FileRequestGetTypeIndex(TagRef* handle) {
  FileRequest* request = Request(handle, "FileRequest::GetTypeIndex");
  return request == nullptr ? 0 : request->m_lTypeIndexOut;
}

PLATWIN_EXPORT ULONG FileRequestGetResultCount(TagRef* handle) {
  FileRequest* request = Request(handle, "FileRequest::GetResultCount");
  if (request == nullptr) return 0;
  NStringChar* result = ResultOf(request);
  return result != nullptr && result->GetNumDims() == 1 ? result->GetHighMark(0) : 0;
}

// Returns the full length without the terminator, even when the copy is cut: "/a/b.txt" with size
// 5 stores "/a/b" and returns 8. A host can pass a null buffer first, then one of length + 1
// bytes.
PLATWIN_EXPORT ULONG FileRequestGetResult(TagRef* handle, ULONG index, char* buffer, ULONG size) {
  FileRequest* request = Request(handle, "FileRequest::GetResult");
  if (request == nullptr) return 0;
  // Emptied before the result is looked up, so a missing result or an index out of range leaves an
  // empty string. A refused handle leaves the buffer untouched.
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  NStringChar* result = ResultOf(request);
  if (result == nullptr || result->GetNumDims() != 1 || index >= result->GetHighMark(0)) return 0;
  char* text = static_cast<char*>(result->GenAt(&index, 1));
  if (text == nullptr) return 0;
  const size_t length = std::strlen(text);
  if (buffer != nullptr && size > 0) {
    // The test for size > 0 above keeps size - 1 from wrapping around to a huge unsigned value.
    const size_t copied = length < size - 1 ? length : size - 1;
    std::memcpy(buffer, text, copied);
    buffer[copied] = '\0';
  }
  // GenAt's text belongs to this function, so it is freed whether or not a buffer was given.
  i_free(text);
  return static_cast<ULONG>(length);
}

}  // extern "C"

// The types interfaces/FileDialogC.h gives the hosts are exactly those of
// the definitions above.
#define VELMARIN_CHECK_FILE_REQUEST_C(name) \
  static_assert(sizeof(static_cast<PFN_##name>(&::name)) == sizeof(void (*)()), #name);
// The static_cast compiles only if a function's type matches its PFN_ type exactly; the size
// comparison merely gives static_assert a constant to test.
VELMARIN_FILE_REQUEST_C_FUNCTIONS(VELMARIN_CHECK_FILE_REQUEST_C)
#undef VELMARIN_CHECK_FILE_REQUEST_C
