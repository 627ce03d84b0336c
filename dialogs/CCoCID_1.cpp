// CCoCID_1: reads a file dialog request from the warehouse, shows the dialog
// and answers in the request record, at the edge of an automation method
// (the error stack cleared on entry, the COM error information set on
// failure).
#include "dialogs/CCoCID_1.h"

#include <cstdio>
#include <memory>
#include <new>

#include "dialogs/FileRequest.h"
#include "foundation/Assert.h"
#include "foundation/COMStringHelpers.h"
#include "foundation/ComBoundary.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "foundation/MessageCodes.h"

namespace {

constexpr boundary::AutomationEdge kEdge{CLSID_CoCID_1, IID_ICommonItemDlgs};

constexpr char kCheckSource[] = "CCoCID_1::CheckBasicDWStuff";
constexpr char kFilterSource[] = "CCoCID_1::GenWCharFilter";

// The text of one element of an array of strings as a wide string; "" for
// a missing array, an index beyond it or an empty element.
std::u16string WideText(NStringChar* texts, const ULONG* index, ULONG count) {
  if (texts == nullptr || texts->GetNumDims() != count) return {};
  for (ULONG d = 0; d < count; ++d)
    if (index[d] >= texts->GetHighMark(d)) return {};
  char* text = static_cast<char*>(texts->GenAt(index, count));
  if (text == nullptr) return {};
  std::unique_ptr<WCHAR[]> wide(GenWCharPtr(text));
  i_free(text);
  return wide ? std::u16string(wide.get()) : std::u16string();
}

// The first text of an array of any number of dimensions.
std::u16string FirstText(NStringChar* texts) {
  if (texts == nullptr || texts->GetNumDims() == 0) return {};
  const std::vector<ULONG> origin(texts->GetNumDims(), 0);
  return WideText(texts, origin.data(), texts->GetNumDims());
}

}  // namespace

HRESULT CCoCID_1::GetOneFQLoadFileName(IUnknown* pDW, LONG lngDWID) {
  return Run(pDW, lngDWID, TAGREF_TYPE_DLG_OPEN_SINGLE, dialvane::FileDialogKind::kOpenOne);
}

HRESULT CCoCID_1::GetFQSaveFileName(IUnknown* pDW, LONG lngDWID) {
  return Run(pDW, lngDWID, TAGREF_TYPE_DLG_SAVE, dialvane::FileDialogKind::kSave);
}

HRESULT CCoCID_1::GetManyFQLoadFileName(IUnknown* pDW, LONG lngDWID) {
  return Run(pDW, lngDWID, TAGREF_TYPE_DLG_OPEN_MULTIPLE, dialvane::FileDialogKind::kOpenMany);
}

HRESULT CCoCID_1::Run(IUnknown* pDW, LONG lngDWID, ULONG expectedType, dialvane::FileDialogKind kind) {
  return kEdge.Call([&] {
    // While its dialog is open the object holds the call's state; a call
    // that the host makes from the dialog's event loop is refused.
    if (m_pRequest != nullptr) return Fail("CCoCID_1::Run", "A file dialog of this object is already open.");
    HRESULT hr = E_FAIL;
    // The texts and the answer are standard strings and vectors: running
    // out of memory for them fails the call like any other allocation.
    try {
      hr = CheckBasicDWStuff(pDW, lngDWID, expectedType);
      if (hr == S_OK) hr = GenWCharFilter();
      if (hr == S_OK) hr = ShowAndAnswer(kind);
    } catch (const std::bad_alloc&) {
      err_Declare("CCoCID_1::Run", ERR_SEV_ERROR, ERR_CODE_HEAP_ALLOCATION, 0);
      hr = E_FAIL;
    }
    ReleaseCall();
    return hr;
  });
}

HRESULT CCoCID_1::ShowAndAnswer(dialvane::FileDialogKind kind) {
  GenWCharTexts();
  dialvane::FileDialogRequest request;
  request.kind = kind;
  request.title = m_title;
  request.folder = m_initialFolder;
  request.filters = m_filters;
  request.typeIndexIn = m_pRequest->m_lTypeIndexIn;
  request.defaultName = m_defaultName;
  request.owner = m_pRequest->m_hOwner;
  dialvane::FileDialogAnswer answer;
  const HRESULT hr = dialvane::RunFileDialog(request, &answer);
  return hr == S_OK ? StoreAnswer(answer) : hr;
}

HRESULT CCoCID_1::CheckBasicDWStuff(IUnknown* pDW, LONG lngDWID, ULONG expectedType) {
  VM_ASSERT(m_pDW == nullptr && m_pRequest == nullptr);
  if (pDW == nullptr) return Fail(kCheckSource, "Storvik Interface is NULL!");
  if (lngDWID == 0) return Fail(kCheckSource, "Storvik ID is undefined.");
  // Whatever interface of the warehouse the host passed, the calls go to
  // its IShareData side.
  IShareData* share = nullptr;
  if (FAILED(pDW->QueryInterface(IID_IShareData, reinterpret_cast<void**>(&share))) || share == nullptr)
    return Fail(kCheckSource, "Storvik Interface does not support IShareData.");
  const auto id = static_cast<EXTERN_DATA_WAREHOUSE_ID>(lngDWID);
  EXTERN_DATA_TYPE_TAG label = edttUNDEFINED;
  TagRef* record = nullptr;
  HRESULT hr = share->GetLabel(id, &label);
  if (FAILED(hr)) {
    hr = E_FAIL;
  } else if (label != edttFILE_DLG) {
    hr = Fail(kCheckSource, "Incorrect node label.");
  } else if (FAILED(share->GetData(id, &record))) {
    hr = E_FAIL;
  } else if (record == nullptr || record->GetType() != expectedType) {
    hr = Fail(kCheckSource, "Data has incorrect TagRef type.");
  } else {
    m_uRequestTag = record->Tag();
    if (m_uRequestTag == 0) {
      hr = E_FAIL;  // the tag's own failure is declared
    } else {
      m_pRequest = static_cast<FileRequest*>(record);
      m_pDW = share;
      return S_OK;
    }
  }
  share->Release();
  return hr;
}

HRESULT CCoCID_1::GenWCharFilter() {
  VM_ASSERT(m_pRequest != nullptr);
  NStringChar* filters = m_pRequest->m_pFilters;
  const ULONG rows = filters != nullptr && filters->GetNumDims() > 0 ? filters->GetHighMark(0) : 0;
  if (rows == 0) return Fail(kFilterSource, "Number of Filters must be > 0.");
  m_filters.clear();
  for (ULONG row = 0; row < rows; ++row) {
    const ULONG description[2] = {row, 0};
    const ULONG pattern[2] = {row, 1};
    dialvane::FileDialogFilter filter{WideText(filters, description, 2), WideText(filters, pattern, 2)};
    if (filter.description.empty() || filter.pattern.empty()) break;
    m_filters.push_back(std::move(filter));
  }
  m_uFilterCount = static_cast<ULONG>(m_filters.size());
  return m_uFilterCount > 0 ? S_OK : E_FAIL;
}

void CCoCID_1::GenWCharTexts() {
  m_title = FirstText(m_pRequest->m_pTitle);
  if (m_title.empty()) m_title = u"Open Data";
  // "" and "." (any text shorter than 2 characters) mean the current
  // working directory, which is what the driver opens for "".
  m_initialFolder = FirstText(m_pRequest->m_pInitialFolder);
  if (m_initialFolder.size() < 2) m_initialFolder.clear();
  m_defaultName.clear();
  if (m_pRequest->GetType() == TAGREF_TYPE_DLG_SAVE)
    m_defaultName = FirstText(static_cast<SaveFileRequest*>(m_pRequest)->m_pDefaultName);
}

HRESULT CCoCID_1::StoreAnswer(const dialvane::FileDialogAnswer& answer) {
  VM_ASSERT(!answer.paths.empty());
  auto* result = new NStringChar(1, answer.paths.size());
  bool ok = result != nullptr && result->GetHighMark(0) == answer.paths.size();
  for (ULONG i = 0; ok && i < answer.paths.size(); ++i) ok = result->Set(answer.paths[i].c_str(), i);
  if (ok) {
    switch (m_pRequest->GetType()) {
      case TAGREF_TYPE_DLG_OPEN_SINGLE:
        ok = static_cast<OpenFileRequest*>(m_pRequest)->SetResult(result);
        break;
      case TAGREF_TYPE_DLG_SAVE:
        ok = static_cast<SaveFileRequest*>(m_pRequest)->SetResult(result);
        break;
      default:
        VM_ASSERT(m_pRequest->GetType() == TAGREF_TYPE_DLG_OPEN_MULTIPLE);
        ok = static_cast<OpenFilesRequest*>(m_pRequest)->SetResult(result);
        break;
    }
  }
  if (!ok) {
    if (result != nullptr) result->DeleteIfUntagged();
    if (err_IsError() == nullptr)
      err_Declare("CCoCID_1::StoreAnswer", ERR_SEV_ERROR, ERR_CODE_HEAP_ALLOCATION, 0);
    return E_FAIL;
  }
  m_pRequest->m_lTypeIndexOut = answer.typeIndexOut;
  return S_OK;
}

HRESULT CCoCID_1::Fail(const char* source, const char* text) {
  std::snprintf(m_szMessage, sizeof m_szMessage, "%s", text);
  dialvane::DeclareFailure(source, m_szMessage);
  return E_FAIL;
}

void CCoCID_1::ReleaseCall() {
  if (m_pRequest != nullptr) m_pRequest->Untag(m_uRequestTag);
  m_pRequest = nullptr;
  m_uRequestTag = 0;
  if (m_pDW != nullptr) m_pDW->Release();
  m_pDW = nullptr;
  m_uFilterCount = 0;
  m_filters.clear();
  m_title.clear();
  m_initialFolder.clear();
  m_defaultName.clear();
}
