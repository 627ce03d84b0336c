// CCoForestExternal: the IExternal side of the warehouse object CoForest, a
// dual interface for automation clients.
//
// Each method (through the AutomationEdge of foundation/ComBoundary.h)
// clears the error stack, converts its BSTR arguments to 8-bit texts, calls
// the IShareData method of the same name on the same object and maps the
// result: E_FAIL sets the thread's COM error object (source class
// CoForest, description = the newest error texts of the stack); S_FALSE
// clears the leading warnings from the stack; anything else is returned as
// it is. IDispatch is served from a dispatch table; GetName and Open, whose
// by-reference arguments are written back, are dispatched by hand.
#pragma once

#include "interfaces/IExternal.h"
#include "platwin/platwin.h"

class Forest;

class CCoForestExternal : public platwin::DispatchImpl<CCoForestExternal, IExternal> {
 public:
  virtual ~CCoForestExternal() = default;

  // The same object's IShareData3 and forest.
  virtual IShareData3* ExternalShareData() = 0;
  virtual Forest* ExternalForest() = 0;

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excep, UINT* argErr) override;

  HRESULT STDMETHODCALLTYPE AddChild(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG lDataFlags,
                                     EXTERN_DATA_WAREHOUSE_ID* epdwhChildAdded) override;
  HRESULT STDMETHODCALLTYPE AddSibling(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG lDataFlags,
                                       EXTERN_DATA_WAREHOUSE_ID* epdwhSiblingAdded) override;
  HRESULT STDMETHODCALLTYPE Remove(EXTERN_DATA_WAREHOUSE_ID edwhTarget) override;
  HRESULT STDMETHODCALLTYPE Changed(EXTERN_DATA_WAREHOUSE_ID edwhTarget) override;
  HRESULT STDMETHODCALLTYPE GetIndex(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG* pIdx) override;
  HRESULT STDMETHODCALLTYPE Index(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG lIdx) override;
  HRESULT STDMETHODCALLTYPE GetLabel(EXTERN_DATA_WAREHOUSE_ID edwhTarget, EXTERN_DATA_TYPE_TAG* epdttLabel) override;
  HRESULT STDMETHODCALLTYPE Label(EXTERN_DATA_WAREHOUSE_ID edwhTarget, EXTERN_DATA_TYPE_TAG edttLabel) override;
  HRESULT STDMETHODCALLTYPE GetName(EXTERN_DATA_WAREHOUSE_ID edwhTarget, BSTR* bstrName) override;
  HRESULT STDMETHODCALLTYPE Name(EXTERN_DATA_WAREHOUSE_ID edwhTarget, BSTR bstrName) override;
  HRESULT STDMETHODCALLTYPE Child(EXTERN_DATA_WAREHOUSE_ID edwhTarget, EXTERN_DATA_WAREHOUSE_ID* epdwhAChild) override;
  HRESULT STDMETHODCALLTYPE Parent(EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                   EXTERN_DATA_WAREHOUSE_ID* epdwhTheParent) override;
  HRESULT STDMETHODCALLTYPE Root(EXTERN_DATA_WAREHOUSE_ID edwhTarget, EXTERN_DATA_WAREHOUSE_ID* epdwhTheRoot) override;
  HRESULT STDMETHODCALLTYPE Sibling(EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                    EXTERN_DATA_WAREHOUSE_ID* epdwhASibling) override;
  HRESULT STDMETHODCALLTYPE FindAncestor(EXTERN_DATA_TYPE_TAG edttType, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                         EXTERN_DATA_WAREHOUSE_ID* epdwhAnAncestor) override;
  HRESULT STDMETHODCALLTYPE FindChild(EXTERN_DATA_TYPE_TAG edttType, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                      EXTERN_DATA_WAREHOUSE_ID* epdwhAChild) override;
  HRESULT STDMETHODCALLTYPE FindDescendant(EXTERN_DATA_TYPE_TAG edttType, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                           EXTERN_DATA_WAREHOUSE_ID* epdwhADescendant) override;
  HRESULT STDMETHODCALLTYPE FindIndexChild(EXTERN_DATA_TYPE_TAG edttType, LONG lIdx, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                           EXTERN_DATA_WAREHOUSE_ID* epdwhAChild) override;
  HRESULT STDMETHODCALLTYPE FindSibling(EXTERN_DATA_TYPE_TAG edttType, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                        EXTERN_DATA_WAREHOUSE_ID* epdwhASibling) override;
  HRESULT STDMETHODCALLTYPE FindNamedAncestor(BSTR bstrName, EXTERN_DATA_WAREHOUSE_ID dwhTarget,
                                              EXTERN_DATA_WAREHOUSE_ID* epdwhAnAncestor) override;
  HRESULT STDMETHODCALLTYPE FindNamedChild(BSTR bstrName, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                           EXTERN_DATA_WAREHOUSE_ID* epdwhAChild) override;
  HRESULT STDMETHODCALLTYPE FindNamedDescendant(BSTR bstrName, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                                EXTERN_DATA_WAREHOUSE_ID* epdwhADescendant) override;
  HRESULT STDMETHODCALLTYPE FindNamedSibling(BSTR bstrName, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                             EXTERN_DATA_WAREHOUSE_ID* epdwhASibling) override;
  HRESULT STDMETHODCALLTYPE Close(EXTERN_DATA_STORAGE_ID edstTarget) override;
  HRESULT STDMETHODCALLTYPE Create(EXTERN_DATA_WAREHOUSE_ID edwhTarget, BSTR bstrFileName,
                                   EXTERN_FILE_TYPE_TAG efttFileType, EXTERN_DATA_STORAGE_ID* epdstResult) override;
  HRESULT STDMETHODCALLTYPE Open(EXTERN_DATA_WAREHOUSE_ID edwhTarget, BSTR bstrFileName, ULONG uFlags,
                                 EXTERN_FILE_TYPE_TAG* epfttFileType, EXTERN_DATA_STORAGE_ID* epdstResult) override;
  HRESULT STDMETHODCALLTYPE Save(EXTERN_DATA_STORAGE_ID edstTarget, ULONG uFlags) override;
  HRESULT STDMETHODCALLTYPE SaveAs(EXTERN_DATA_STORAGE_ID edstTarget, BSTR bstrFileName, ULONG uFlags) override;

  static std::span<const platwin::DispMember> PlatDispatchTable();

 private:
  HRESULT InvokeGetName(DISPPARAMS* params, VARIANT* result, UINT* argErr);
  HRESULT InvokeOpen(DISPPARAMS* params, VARIANT* result, UINT* argErr);
};
