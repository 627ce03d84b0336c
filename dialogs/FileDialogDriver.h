// The dialogs of the file dialog server, shown with Qt's own (non-native)
// file dialog: open one existing file, open several, or save one. The COM
// class (dialogs/CCoCID_1.h) reads a request from the warehouse into a
// FileDialogRequest, and this driver shows the modal dialog and gives back
// what the user chose. No Qt type crosses this header.
#pragma once

#include <string>
#include <vector>

#include "platwin/types.h"

namespace dialvane {

enum class FileDialogKind { kOpenOne, kSave, kOpenMany };

// One filter of the dialog's type list: "description (pattern)" is shown;
// several patterns are separated by ';' or blanks.
struct FileDialogFilter {
  std::u16string description;
  std::u16string pattern;
};

struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::kOpenOne;
  std::u16string title;
  // Folder the dialog opens in; "" for the current working directory (as is
  // a folder that does not exist).
  std::u16string folder;
  std::vector<FileDialogFilter> filters;  // at least one
  LONG typeIndexIn = 0;                   // 1-based filter shown first
  std::u16string defaultName;             // name offered by the save dialog
  HWND owner = nullptr;                   // native window id of the parent, or null
};

struct FileDialogAnswer {
  std::vector<std::string> paths;  // absolute, UTF-8, in the order chosen
  LONG typeIndexOut = 0;           // 1-based filter shown when the dialog closed
};

// Shows the dialog (making a QApplication for the time of the call when the
// process has none). S_OK with the answer; S_FALSE when the user cancelled;
// E_FAIL, with error 20000 declared, when the dialog cannot be shown (no
// display, a Qt application without widgets) or gave no file.
HRESULT RunFileDialog(const FileDialogRequest& request, FileDialogAnswer* answer);

// Declares error 20000 (severity 2) with `text` as its one parameter, the
// server's only kind of message.
void DeclareFailure(const char* source, const char* text);

}  // namespace dialvane
