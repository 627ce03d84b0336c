// The file dialog server's interface: CoCID_1 (library Dialvane) shows the
// dialogs that open one file, open several files or save one file. The host
// puts a request record (type 1003, 1004 or 1005, made and read through the
// server's C interface, interfaces/FileDialogC.h) in a warehouse node
// labelled edttFILE_DLG and calls the matching method with
// the warehouse and the node; the server shows the dialog and writes the
// chosen path or paths into that record.
//
// Every method answers S_OK with the answer in the record, S_FALSE when the
// user cancelled (the record is left as it was) and E_FAIL otherwise, with
// the reason on the error stack (code 20000) and in the thread's COM error
// information.
#pragma once

#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/types.h"

// {6A67DE31-2771-40EF-A1D4-C1EA1447DBE9}  (no ProgID)
inline constexpr CLSID CLSID_CoCID_1 = {0x6A67DE31, 0x2771, 0x40EF, {0xA1, 0xD4, 0xC1, 0xEA, 0x14, 0x47, 0xDB, 0xE9}};
// {0DDAB4B0-C5EC-42A3-AF24-0D9617EEAC94}  the server's type library
inline constexpr GUID LIBID_Dialvane = {0x0DDAB4B0, 0xC5EC, 0x42A3, {0xAF, 0x24, 0x0D, 0x96, 0x17, 0xEE, 0xAC, 0x94}};
// {B49DCA3D-ACDF-4522-9E54-B3CC7AC4B237}
inline constexpr IID IID_ICommonItemDlgs = {0xB49DCA3D, 0xACDF, 0x4522, {0x9E, 0x54, 0xB3, 0xCC, 0x7A, 0xC4, 0xB2, 0x37}};

// pDW: the warehouse (any interface of a CoForest: the server asks it for
// IShareData); lngDWID: the node holding the request.
struct ICommonItemDlgs : IUnknown {
  // Open one existing file (request type 1003). Returns S_FALSE if Dlg Cancel.
  virtual HRESULT STDMETHODCALLTYPE GetOneFQLoadFileName(IUnknown* pDW, LONG lngDWID) = 0;
  // Save one file, asking before an existing file is replaced (1004).
  // Returns S_FALSE if Dlg Cancel.
  virtual HRESULT STDMETHODCALLTYPE GetFQSaveFileName(IUnknown* pDW, LONG lngDWID) = 0;
  // Open several existing files (1005). Returns S_FALSE if Dlg Cancel.
  virtual HRESULT STDMETHODCALLTYPE GetManyFQLoadFileName(IUnknown* pDW, LONG lngDWID) = 0;
};
