// The requests of the file dialog server (CoCID_1, interfaces/ICommonItemDlgs.h):
// tagged records that a host makes, fills and puts in a warehouse node
// labelled edttFILE_DLG, and that the server reads and answers in place.
//
//   type 1003 OpenFileRequest   open one existing file      result: one path
//   type 1004 SaveFileRequest   save one file               default name; result: one path
//   type 1005 OpenFilesRequest  open several existing files result: one path per file
//
// Every text is an NStringChar held with its tag (set through the Set...
// members, which take a tag on the new array and give back the old one):
//   filters        two columns, one row per filter: (row, 0) the description,
//                  (row, 1) the pattern ("*.txt", several joined with ';');
//                  the rows end at the first row without a description or
//                  without a pattern;
//   title          the first text; none: "Open Data";
//   initial folder the first text; shorter than 2 characters: the current
//                  working directory;
//   default name   (save) the first text: the name the dialog offers;
//   result         written by the server: a new one-dimensional array, one
//                  path per chosen file, replacing the one held before.
// The type index in is the 1-based filter shown first; the server writes the
// filter shown when the dialog closed into the type index out. The owner
// window (a native window id of the host, or null) is the dialog's parent.
//
// A host without the foundation library reaches these records through the
// server's C interface (interfaces/FileDialogC.h, dialogs/FileRequestC.cpp).
//
// The records are exchanged between a host and the server only and are
// never stored in files: they have no maker in the record tables, and their
// storage entries are the base record's.
#pragma once

#include "foundation/NString.h"
#include "foundation/TagRef.h"
#include "foundation/TagRefTypes.h"
#include "platwin/types.h"

struct FileRequest : TagRef {
  NStringChar* m_pFilters = nullptr;
  ULONG m_uFiltersTag = 0;
  NStringChar* m_pTitle = nullptr;
  ULONG m_uTitleTag = 0;
  NStringChar* m_pInitialFolder = nullptr;
  ULONG m_uInitialFolderTag = 0;
  LONG m_lTypeIndexIn = 0;
  LONG m_lTypeIndexOut = 0;
  HWND m_hOwner = nullptr;  // pointer-sized window handle

  bool SetFilters(NStringChar* filters) { return TagRefAssign(&m_pFilters, &m_uFiltersTag, filters); }
  bool SetTitle(NStringChar* title) { return TagRefAssign(&m_pTitle, &m_uTitleTag, title); }
  bool SetInitialFolder(NStringChar* folder) { return TagRefAssign(&m_pInitialFolder, &m_uInitialFolderTag, folder); }

 protected:
  explicit FileRequest(ULONG type) { m_uType = type; }
  // Gives back the tags on the request's texts.
  void ReleaseRequestTexts() {
    SetFilters(nullptr);
    SetTitle(nullptr);
    SetInitialFolder(nullptr);
  }
};

// The open requests: the result array follows the request's fields.
template <ULONG Type>
struct FileRequestWithResult : FileRequest {
  NStringChar* m_pResult = nullptr;
  ULONG m_uResultTag = 0;

  bool SetResult(NStringChar* result) { return TagRefAssign(&m_pResult, &m_uResultTag, result); }

 protected:
  FileRequestWithResult() : FileRequest(Type) {}
};

struct OpenFileRequest : FileRequestWithResult<TAGREF_TYPE_DLG_OPEN_SINGLE> {
  OpenFileRequest() { m_pDestroy = &DestroyEntry; }
  static bool DestroyEntry(TagRef* self) {
    auto* r = static_cast<OpenFileRequest*>(self);
    r->SetResult(nullptr);
    r->ReleaseRequestTexts();
    return TagRef::BaseDestroy(self);
  }
};

// The default name comes before the result in this record.
struct SaveFileRequest : FileRequest {
  NStringChar* m_pDefaultName = nullptr;
  ULONG m_uDefaultNameTag = 0;
  NStringChar* m_pResult = nullptr;
  ULONG m_uResultTag = 0;

  SaveFileRequest() : FileRequest(TAGREF_TYPE_DLG_SAVE) { m_pDestroy = &DestroyEntry; }
  bool SetDefaultName(NStringChar* name) { return TagRefAssign(&m_pDefaultName, &m_uDefaultNameTag, name); }
  bool SetResult(NStringChar* result) { return TagRefAssign(&m_pResult, &m_uResultTag, result); }
  static bool DestroyEntry(TagRef* self) {
    auto* r = static_cast<SaveFileRequest*>(self);
    r->SetDefaultName(nullptr);
    r->SetResult(nullptr);
    r->ReleaseRequestTexts();
    return TagRef::BaseDestroy(self);
  }
};

struct OpenFilesRequest : FileRequestWithResult<TAGREF_TYPE_DLG_OPEN_MULTIPLE> {
  OpenFilesRequest() { m_pDestroy = &DestroyEntry; }
  static bool DestroyEntry(TagRef* self) {
    auto* r = static_cast<OpenFilesRequest*>(self);
    r->SetResult(nullptr);
    r->ReleaseRequestTexts();
    return TagRef::BaseDestroy(self);
  }
};
