// IExternal: the dual automation interface of the data warehouse (CoForest).
// It offers the tree and storage methods of IShareData to IDispatch clients:
// names and file names are BSTRs, every call starts with a clean error stack,
// and a failure returns E_FAIL with a COM error object (source class
// CoForest) whose description is the error stack's text. S_FALSE (warnings
// only) removes the leading warnings from the stack.
#pragma once

#include "interfaces/IShareData.h"
#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

// {E7355A21-F4F2-4D05-A63D-04A0C49449D1}
inline constexpr IID IID_IExternal = {0xE7355A21, 0xF4F2, 0x4D05, {0xA6, 0x3D, 0x04, 0xA0, 0xC4, 0x94, 0x49, 0xD1}};

// Dispatch identifiers.
enum : DISPID {
  DISPID_IEXTERNAL_ADDCHILD = 3,
  DISPID_IEXTERNAL_ADDSIBLING = 4,
  DISPID_IEXTERNAL_REMOVE = 5,
  DISPID_IEXTERNAL_CHANGED = 6,
  DISPID_IEXTERNAL_GETINDEX = 7,
  DISPID_IEXTERNAL_INDEX = 8,
  DISPID_IEXTERNAL_GETLABEL = 9,
  DISPID_IEXTERNAL_LABEL = 10,
  DISPID_IEXTERNAL_GETNAME = 11,
  DISPID_IEXTERNAL_NAME = 12,
  DISPID_IEXTERNAL_CHILD = 13,
  DISPID_IEXTERNAL_PARENT = 14,
  DISPID_IEXTERNAL_ROOT = 15,
  DISPID_IEXTERNAL_SIBLING = 16,
  DISPID_IEXTERNAL_FINDANCESTOR = 17,
  DISPID_IEXTERNAL_FINDCHILD = 18,
  DISPID_IEXTERNAL_FINDDESCENDANT = 19,
  DISPID_IEXTERNAL_FINDINDEXCHILD = 20,
  DISPID_IEXTERNAL_FINDSIBLING = 21,
  DISPID_IEXTERNAL_FINDNAMEDANCESTOR = 22,
  DISPID_IEXTERNAL_FINDNAMEDCHILD = 23,
  DISPID_IEXTERNAL_FINDNAMEDDESCENDANT = 24,
  DISPID_IEXTERNAL_FINDNAMEDSIBLING = 25,
  DISPID_IEXTERNAL_CLOSE = 26,
  DISPID_IEXTERNAL_CREATE = 27,
  DISPID_IEXTERNAL_OPEN = 28,
  DISPID_IEXTERNAL_SAVE = 29,
  DISPID_IEXTERNAL_SAVEAS = 30,
};

// Slot order after the seven IUnknown and IDispatch methods; never reorder.
// Through IDispatch::Invoke a final out-pointer is the call's return value;
// GetName's BSTR and Open's file type are by-reference (in/out) arguments.
struct IExternal : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE AddChild(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG lDataFlags,
                                             EXTERN_DATA_WAREHOUSE_ID* epdwhChildAdded) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddSibling(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG lDataFlags,
                                               EXTERN_DATA_WAREHOUSE_ID* epdwhSiblingAdded) = 0;
  virtual HRESULT STDMETHODCALLTYPE Remove(EXTERN_DATA_WAREHOUSE_ID edwhTarget) = 0;
  virtual HRESULT STDMETHODCALLTYPE Changed(EXTERN_DATA_WAREHOUSE_ID edwhTarget) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIndex(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG* pIdx) = 0;
  virtual HRESULT STDMETHODCALLTYPE Index(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG lIdx) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLabel(EXTERN_DATA_WAREHOUSE_ID edwhTarget, EXTERN_DATA_TYPE_TAG* epdttLabel) = 0;
  virtual HRESULT STDMETHODCALLTYPE Label(EXTERN_DATA_WAREHOUSE_ID edwhTarget, EXTERN_DATA_TYPE_TAG edttLabel) = 0;
  // Stores a new BSTR with the node's name (empty for an unnamed node); a
  // BSTR already in *bstrName is freed first.
  virtual HRESULT STDMETHODCALLTYPE GetName(EXTERN_DATA_WAREHOUSE_ID edwhTarget, BSTR* bstrName) = 0;
  virtual HRESULT STDMETHODCALLTYPE Name(EXTERN_DATA_WAREHOUSE_ID edwhTarget, BSTR bstrName) = 0;
  virtual HRESULT STDMETHODCALLTYPE Child(EXTERN_DATA_WAREHOUSE_ID edwhTarget, EXTERN_DATA_WAREHOUSE_ID* epdwhAChild) = 0;
  virtual HRESULT STDMETHODCALLTYPE Parent(EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                           EXTERN_DATA_WAREHOUSE_ID* epdwhTheParent) = 0;
  virtual HRESULT STDMETHODCALLTYPE Root(EXTERN_DATA_WAREHOUSE_ID edwhTarget, EXTERN_DATA_WAREHOUSE_ID* epdwhTheRoot) = 0;
  virtual HRESULT STDMETHODCALLTYPE Sibling(EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                            EXTERN_DATA_WAREHOUSE_ID* epdwhASibling) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAncestor(EXTERN_DATA_TYPE_TAG edttType, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                                 EXTERN_DATA_WAREHOUSE_ID* epdwhAnAncestor) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindChild(EXTERN_DATA_TYPE_TAG edttType, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                              EXTERN_DATA_WAREHOUSE_ID* epdwhAChild) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindDescendant(EXTERN_DATA_TYPE_TAG edttType, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                                   EXTERN_DATA_WAREHOUSE_ID* epdwhADescendant) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindIndexChild(EXTERN_DATA_TYPE_TAG edttType, LONG lIdx,
                                                   EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                                   EXTERN_DATA_WAREHOUSE_ID* epdwhAChild) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindSibling(EXTERN_DATA_TYPE_TAG edttType, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                                EXTERN_DATA_WAREHOUSE_ID* epdwhASibling) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindNamedAncestor(BSTR bstrName, EXTERN_DATA_WAREHOUSE_ID dwhTarget,
                                                      EXTERN_DATA_WAREHOUSE_ID* epdwhAnAncestor) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindNamedChild(BSTR bstrName, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                                   EXTERN_DATA_WAREHOUSE_ID* epdwhAChild) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindNamedDescendant(BSTR bstrName, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                                        EXTERN_DATA_WAREHOUSE_ID* epdwhADescendant) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindNamedSibling(BSTR bstrName, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                                     EXTERN_DATA_WAREHOUSE_ID* epdwhASibling) = 0;
  virtual HRESULT STDMETHODCALLTYPE Close(EXTERN_DATA_STORAGE_ID edstTarget) = 0;
  virtual HRESULT STDMETHODCALLTYPE Create(EXTERN_DATA_WAREHOUSE_ID edwhTarget, BSTR bstrFileName,
                                           EXTERN_FILE_TYPE_TAG efttFileType, EXTERN_DATA_STORAGE_ID* epdstResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE Open(EXTERN_DATA_WAREHOUSE_ID edwhTarget, BSTR bstrFileName, ULONG uFlags,
                                         EXTERN_FILE_TYPE_TAG* epfttFileType, EXTERN_DATA_STORAGE_ID* epdstResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE Save(EXTERN_DATA_STORAGE_ID edstTarget, ULONG uFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SaveAs(EXTERN_DATA_STORAGE_ID edstTarget, BSTR bstrFileName, ULONG uFlags) = 0;
};
