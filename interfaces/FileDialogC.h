// The file dialog server's C interface: how a host makes, fills and reads
// the request records of CoCID_1 (interfaces/ICommonItemDlgs.h) without the
// foundation library.
//
// The file dialog server (libDialvane.so) exports these functions beside
// the foundation's C interface (interfaces/FoundationC.h). As with that
// one, the host never links against them: it loads the server (the first
// CoCreateInstance of CLSID_CoCID_1 does) and looks each function up by
// name with GetProcAddress:
//
//   HMODULE dialvane = GetModuleHandleA("libDialvane.so");
//   FileRequestC c;
//   c.Load([dialvane](const char* name) { return GetProcAddress(dialvane, name); });
//
// A request is a tagged record (the warehouse's payload type, opaque here)
// of one of three kinds:
//
//   FILE_REQUEST_OPEN_ONE   1003  open one existing file      (GetOneFQLoadFileName)
//   FILE_REQUEST_SAVE       1004  save one file               (GetFQSaveFileName)
//   FILE_REQUEST_OPEN_MANY  1005  open several existing files (GetManyFQLoadFileName)
//
// The road: FileRequestCreate; FileRequestSetFilters (at least one row),
// FileRequestSetText for the title, the initial folder and (save) the
// default name, FileRequestSetTypeIndex; then IShareData::AddChild,
// Label(edttFILE_DLG) and SetData(node, request) put it in a warehouse
// node, which from then on holds it (a tag). After the dialog call the
// answer is read with FileRequestGetResultCount, FileRequestGetResult and
// FileRequestGetTypeIndex while the node lives; IShareData::Remove of the
// node releases the request. A request that never reached a node is
// released with FileRequestDelete.
//
// Every function answers false (0 for the counts and lengths) for a null
// request or one of another kind, with error 20000 declared on the error
// stack naming the reason; it never changes the request then.
#pragma once

#include "platwin/types.h"

class TagRef;

// Kinds of request (the record's type code).
enum : ULONG {
  FILE_REQUEST_OPEN_ONE = 1003,
  FILE_REQUEST_SAVE = 1004,
  FILE_REQUEST_OPEN_MANY = 1005,
};

// Texts of a request (FileRequestSetText).
enum : ULONG {
  FILE_REQUEST_TITLE = 1,         // the dialog's title; none: "Open Data"
  FILE_REQUEST_FOLDER = 2,        // the folder it opens in; shorter than 2 characters: the working directory
  FILE_REQUEST_DEFAULT_NAME = 3,  // the name the save dialog offers (save requests only)
};

// A new request of the kind, held by nobody yet; null for another kind.
using PFN_FileRequestCreate = TagRef* (*)(ULONG kind);
// Releases a request that no warehouse node holds (a held one stays).
using PFN_FileRequestDelete = void (*)(TagRef* request);
// The filter table: `rows` rows, row r being (pairs[2r], pairs[2r + 1]) =
// (description, pattern), such as ("Model files", "*.mod"); several
// patterns are joined with ';' ("*.txt;*.csv"). The dialog shows the rows
// up to the first one missing a text. Replaces the table held before.
using PFN_FileRequestSetFilters = bool (*)(TagRef* request, ULONG rows, const char* const* pairs);
// One text of the request (UTF-8); null or "" removes it.
using PFN_FileRequestSetText = bool (*)(TagRef* request, ULONG which, const char* text);
// The 1-based filter row shown when the dialog opens.
using PFN_FileRequestSetTypeIndex = bool (*)(TagRef* request, LONG typeIndex);
// The host's window that the dialog belongs to (a native window id), or null.
using PFN_FileRequestSetOwner = bool (*)(TagRef* request, HWND owner);
// The 1-based filter row shown when the dialog closed (0 before an answer).
using PFN_FileRequestGetTypeIndex = LONG (*)(TagRef* request);
// How many paths the answer holds (0 before an answer or after a cancel).
using PFN_FileRequestGetResultCount = ULONG (*)(TagRef* request);
// Path `index` of the answer (UTF-8, absolute): copies at most size - 1
// bytes and a terminating NUL into `buffer` (none when size is 0) and
// answers the path's full length in bytes, so that a first call with a
// null buffer and size 0 gives the size to allocate (length + 1). 0 for an
// index beyond the answer.
using PFN_FileRequestGetResult = ULONG (*)(TagRef* request, ULONG index, char* buffer, ULONG size);

// Every function of the interface, X(name) each.
#define VELMARIN_FILE_REQUEST_C_FUNCTIONS(X) \
  X(FileRequestCreate)                       \
  X(FileRequestDelete)                       \
  X(FileRequestSetFilters)                   \
  X(FileRequestSetText)                      \
  X(FileRequestSetTypeIndex)                 \
  X(FileRequestSetOwner)                     \
  X(FileRequestGetTypeIndex)                 \
  X(FileRequestGetResultCount)               \
  X(FileRequestGetResult)

// The whole interface of the loaded server, looked up by name.
struct FileRequestC {
#define VELMARIN_FILE_REQUEST_C_MEMBER(name) PFN_##name name = nullptr;
  VELMARIN_FILE_REQUEST_C_FUNCTIONS(VELMARIN_FILE_REQUEST_C_MEMBER)
#undef VELMARIN_FILE_REQUEST_C_MEMBER

  // Looks every function up by name through `lookup` (const char* -> void*,
  // such as GetProcAddress bound to the server's module); true when all
  // were found (those not found stay null).
  template <class Lookup>
  bool Load(Lookup&& lookup) {
    bool all = true;
#define VELMARIN_FILE_REQUEST_C_LOOKUP(name)          \
  name = reinterpret_cast<PFN_##name>(lookup(#name)); \
  all = all && name != nullptr;
    VELMARIN_FILE_REQUEST_C_FUNCTIONS(VELMARIN_FILE_REQUEST_C_LOOKUP)
#undef VELMARIN_FILE_REQUEST_C_LOOKUP
    return all;
  }
};
