// CCoCID_1: the class behind CoCID_1, the file dialog server's one object
// (ICommonItemDlgs). Each method reads the request record of a warehouse
// node, shows the dialog (dialogs/FileDialogDriver.h) and writes the answer
// into the record; the state of a call lives in the object only for the
// time of that call.
#pragma once

#include <string>
#include <vector>

#include "dialogs/FileDialogDriver.h"
#include "interfaces/ICommonItemDlgs.h"
#include "interfaces/IShareData.h"
#include "platwin/server.h"

struct FileRequest;

class CCoCID_1 : public platwin::ObjectRoot,
                 public ICommonItemDlgs,
                 public platwin::SupportErrorInfo<&IID_ICommonItemDlgs> {
 public:
  PLAT_BEGIN_INTERFACE_MAP(CCoCID_1)
    PLAT_INTERFACE_ENTRY(IID_ICommonItemDlgs, ICommonItemDlgs)
    PLAT_INTERFACE_ENTRY(IID_ISupportErrorInfo, ISupportErrorInfo)
  PLAT_END_INTERFACE_MAP()

  CCoCID_1() = default;
  void FinalRelease() { ReleaseCall(); }

  HRESULT STDMETHODCALLTYPE GetOneFQLoadFileName(IUnknown* pDW, LONG lngDWID) override;
  HRESULT STDMETHODCALLTYPE GetFQSaveFileName(IUnknown* pDW, LONG lngDWID) override;
  HRESULT STDMETHODCALLTYPE GetManyFQLoadFileName(IUnknown* pDW, LONG lngDWID) override;

  // The warehouse side of a call: pDW must answer IShareData, lngDWID name
  // an edttFILE_DLG node whose record has the expected type. S_OK keeps the
  // warehouse (a counted reference) and the record (tagged) for the call;
  // E_FAIL otherwise, with a message declared unless the warehouse refused
  // the node itself.
  HRESULT CheckBasicDWStuff(IUnknown* pDW, LONG lngDWID, ULONG expectedType);
  // The filter rows of the request as wide pairs: the rows from the first
  // up to the first without a description or a pattern. No row at all:
  // "Number of Filters must be > 0." and E_FAIL; a first row that ends them:
  // E_FAIL without a message.
  HRESULT GenWCharFilter();

 private:
  // One whole method: checks, dialog, answer, cleanup; refused while the
  // object's dialog is open.
  HRESULT Run(IUnknown* pDW, LONG lngDWID, ULONG expectedType, dialvane::FileDialogKind kind);
  // Shows the dialog of the checked request and stores what it gave.
  HRESULT ShowAndAnswer(dialvane::FileDialogKind kind);
  // Title, folder and default name of the request, as wide strings.
  void GenWCharTexts();
  // Writes the paths and the type index into the record (nothing changes
  // when the result array cannot be made).
  HRESULT StoreAnswer(const dialvane::FileDialogAnswer& answer);
  // Formats a message into the object's buffer and declares it (error
  // 20000); E_FAIL.
  HRESULT Fail(const char* source, const char* text);
  // Gives back the warehouse and the record's tag and forgets the call.
  void ReleaseCall();

  // Per call.
  ULONG m_uFilterCount = 0;
  std::vector<dialvane::FileDialogFilter> m_filters;
  std::u16string m_title;
  std::u16string m_initialFolder;
  std::u16string m_defaultName;
  FileRequest* m_pRequest = nullptr;
  ULONG m_uRequestTag = 0;
  IShareData* m_pDW = nullptr;
  char m_szMessage[128] = {};
};
