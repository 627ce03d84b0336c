#include "warehouse/CCoForestExternal.h"

#include <string>
#include <vector>

#include "foundation/COMStringHelpers.h"
#include "foundation/ErrorLog.h"
#include "foundation/ErrorStack.h"
#include "warehouse/Forest.h"
#include "warehouse/WarehouseCodes.h"

// Labels and file types travel as 4-byte integers through IDispatch.
namespace platwin {
template <class E>
struct ExternalEnumTraits {
  static constexpr bool supported = true;
  static constexpr VARTYPE vt = VT_I4;
  static E In(const VARIANT& v) { return static_cast<E>(v.lVal); }
  static void Out(VARIANT* v, E x) {
    v->vt = VT_I4;
    v->lVal = x;
  }
};
template <>
struct VarTraits<EXTERN_DATA_TYPE_TAG> : ExternalEnumTraits<EXTERN_DATA_TYPE_TAG> {};
template <>
struct VarTraits<EXTERN_FILE_TYPE_TAG> : ExternalEnumTraits<EXTERN_FILE_TYPE_TAG> {};
}  // namespace platwin

namespace {

void ClearPending() {
  if (void* record = err_IsError()) err_ClearAll(record);
}

// Installs the COM error object of a failed call: source class CoForest,
// description the newest error texts of the stack.
void ReportFailure() {
  BSTR text = GenErrorBSTR(false);
  char* utf8 = GenCharPtrFromBSTR(text);
  PlatReportError(CLSID_CoForest, IID_IExternal, utf8 ? utf8 : "");
  delete[] utf8;
  SysFreeString(text);
}

HRESULT MapResult(HRESULT hr) {
  if (hr == E_FAIL) {
    ReportFailure();
    return E_FAIL;
  }
  if (hr == S_FALSE) {
    // The leading warnings are answered by S_FALSE itself.
    void* record = err_IsError();
    ULONG severity = 0;
    while (record && err_GetSeverity(record, severity) && severity == ERR_SEV_WARNING) {
      void* older = err_NextError(record);
      err_Clear(record);
      record = older;
    }
  }
  return hr;
}

// An 8-bit copy of a BSTR argument (null BSTR: empty text); null only when
// the conversion failed, which the called method reports as a missing name.
class AnsiArg {
 public:
  explicit AnsiArg(BSTR text) : text_(GenCharPtrFromBSTR(text)) {}
  ~AnsiArg() { delete[] text_; }
  AnsiArg(const AnsiArg&) = delete;
  AnsiArg& operator=(const AnsiArg&) = delete;
  const char* get() const { return text_; }

 private:
  char* text_;
};

}  // namespace

#define EXT_CALL(call)                         \
  do {                                         \
    ClearPending();                            \
    return MapResult(ExternalShareData()->call); \
  } while (0)

HRESULT CCoForestExternal::AddChild(EXTERN_DATA_WAREHOUSE_ID target, LONG flags, EXTERN_DATA_WAREHOUSE_ID* out) {
  EXT_CALL(AddChild(target, flags, out));
}
HRESULT CCoForestExternal::AddSibling(EXTERN_DATA_WAREHOUSE_ID target, LONG flags, EXTERN_DATA_WAREHOUSE_ID* out) {
  EXT_CALL(AddSibling(target, flags, out));
}
HRESULT CCoForestExternal::Remove(EXTERN_DATA_WAREHOUSE_ID target) { EXT_CALL(Remove(target)); }
HRESULT CCoForestExternal::Changed(EXTERN_DATA_WAREHOUSE_ID target) { EXT_CALL(Changed(target)); }
HRESULT CCoForestExternal::GetIndex(EXTERN_DATA_WAREHOUSE_ID target, LONG* out) { EXT_CALL(GetIndex(target, out)); }
HRESULT CCoForestExternal::Index(EXTERN_DATA_WAREHOUSE_ID target, LONG index) { EXT_CALL(Index(target, index)); }
HRESULT CCoForestExternal::GetLabel(EXTERN_DATA_WAREHOUSE_ID target, EXTERN_DATA_TYPE_TAG* out) {
  EXT_CALL(GetLabel(target, out));
}
HRESULT CCoForestExternal::Label(EXTERN_DATA_WAREHOUSE_ID target, EXTERN_DATA_TYPE_TAG label) {
  EXT_CALL(Label(target, label));
}
HRESULT CCoForestExternal::Name(EXTERN_DATA_WAREHOUSE_ID target, BSTR name) {
  AnsiArg text(name);
  EXT_CALL(Name(target, text.get()));
}
HRESULT CCoForestExternal::Child(EXTERN_DATA_WAREHOUSE_ID target, EXTERN_DATA_WAREHOUSE_ID* out) {
  EXT_CALL(Child(target, out));
}
HRESULT CCoForestExternal::Parent(EXTERN_DATA_WAREHOUSE_ID target, EXTERN_DATA_WAREHOUSE_ID* out) {
  EXT_CALL(Parent(target, out));
}
HRESULT CCoForestExternal::Root(EXTERN_DATA_WAREHOUSE_ID target, EXTERN_DATA_WAREHOUSE_ID* out) {
  EXT_CALL(Root(target, out));
}
HRESULT CCoForestExternal::Sibling(EXTERN_DATA_WAREHOUSE_ID target, EXTERN_DATA_WAREHOUSE_ID* out) {
  EXT_CALL(Sibling(target, out));
}
HRESULT CCoForestExternal::FindAncestor(EXTERN_DATA_TYPE_TAG label, EXTERN_DATA_WAREHOUSE_ID target,
                                        EXTERN_DATA_WAREHOUSE_ID* out) {
  EXT_CALL(FindAncestor(label, target, out));
}
HRESULT CCoForestExternal::FindChild(EXTERN_DATA_TYPE_TAG label, EXTERN_DATA_WAREHOUSE_ID target,
                                     EXTERN_DATA_WAREHOUSE_ID* out) {
  EXT_CALL(FindChild(label, target, out));
}
HRESULT CCoForestExternal::FindDescendant(EXTERN_DATA_TYPE_TAG label, EXTERN_DATA_WAREHOUSE_ID target,
                                          EXTERN_DATA_WAREHOUSE_ID* out) {
  EXT_CALL(FindDescendant(label, target, out));
}
HRESULT CCoForestExternal::FindIndexChild(EXTERN_DATA_TYPE_TAG label, LONG index, EXTERN_DATA_WAREHOUSE_ID target,
                                          EXTERN_DATA_WAREHOUSE_ID* out) {
  EXT_CALL(FindIndexChild(label, index, target, out));
}
HRESULT CCoForestExternal::FindSibling(EXTERN_DATA_TYPE_TAG label, EXTERN_DATA_WAREHOUSE_ID target,
                                       EXTERN_DATA_WAREHOUSE_ID* out) {
  EXT_CALL(FindSibling(label, target, out));
}
HRESULT CCoForestExternal::FindNamedAncestor(BSTR name, EXTERN_DATA_WAREHOUSE_ID target,
                                             EXTERN_DATA_WAREHOUSE_ID* out) {
  AnsiArg text(name);
  EXT_CALL(FindNamedAncestor(text.get(), target, out));
}
HRESULT CCoForestExternal::FindNamedChild(BSTR name, EXTERN_DATA_WAREHOUSE_ID target, EXTERN_DATA_WAREHOUSE_ID* out) {
  AnsiArg text(name);
  EXT_CALL(FindNamedChild(text.get(), target, out));
}
HRESULT CCoForestExternal::FindNamedDescendant(BSTR name, EXTERN_DATA_WAREHOUSE_ID target,
                                               EXTERN_DATA_WAREHOUSE_ID* out) {
  AnsiArg text(name);
  EXT_CALL(FindNamedDescendant(text.get(), target, out));
}
HRESULT CCoForestExternal::FindNamedSibling(BSTR name, EXTERN_DATA_WAREHOUSE_ID target,
                                            EXTERN_DATA_WAREHOUSE_ID* out) {
  AnsiArg text(name);
  EXT_CALL(FindNamedSibling(text.get(), target, out));
}
HRESULT CCoForestExternal::Close(EXTERN_DATA_STORAGE_ID storage) { EXT_CALL(Close(storage)); }
HRESULT CCoForestExternal::Create(EXTERN_DATA_WAREHOUSE_ID target, BSTR fileName, EXTERN_FILE_TYPE_TAG type,
                                  EXTERN_DATA_STORAGE_ID* out) {
  AnsiArg text(fileName);
  EXT_CALL(Create(target, text.get(), type, out));
}
HRESULT CCoForestExternal::Open(EXTERN_DATA_WAREHOUSE_ID target, BSTR fileName, ULONG flags,
                                EXTERN_FILE_TYPE_TAG* type, EXTERN_DATA_STORAGE_ID* out) {
  AnsiArg text(fileName);
  EXT_CALL(Open(target, text.get(), flags, type, out));
}
HRESULT CCoForestExternal::Save(EXTERN_DATA_STORAGE_ID storage, ULONG flags) { EXT_CALL(Save(storage, flags)); }
HRESULT CCoForestExternal::SaveAs(EXTERN_DATA_STORAGE_ID storage, BSTR fileName, ULONG flags) {
  AnsiArg text(fileName);
  EXT_CALL(SaveAs(storage, text.get(), flags));
}

#undef EXT_CALL

HRESULT CCoForestExternal::GetName(EXTERN_DATA_WAREHOUSE_ID target, BSTR* out) {
  ClearPending();
  if (!out) {
    err_Declare("Storvik CoForest::GetName", ERR_SEV_ERROR, DWERR_MISSING_PARAMETER, 1, ERR_PARAM_STRING, "bstrName");
    ReportFailure();
    return E_FAIL;
  }
  ULONG length = 0;
  if (!ExternalForest()->GetNameLen(target, length)) {
    ReportFailure();
    return E_FAIL;
  }
  std::vector<char> name(length + 1, '\0');
  const HRESULT hr = ExternalShareData()->GetName(target, static_cast<LONG>(name.size()), name.data());
  const int bytes = static_cast<int>(std::char_traits<char>::length(name.data()));
  std::u16string wide(bytes, u'\0');
  const int chars = bytes ? MultiByteToWideChar(CP_THREAD_ACP, 0, name.data(), bytes, wide.data(), bytes) : 0;
  if (*out) SysFreeString(*out);
  *out = SysAllocStringLen(wide.data(), static_cast<UINT>(chars > 0 ? chars : 0));
  return MapResult(hr);
}

// ---- IDispatch ----------------------------------------------------------------------------

std::span<const platwin::DispMember> CCoForestExternal::PlatDispatchTable() {
  using PlatDispSelf = CCoForestExternal;
  // GetName and Open write back by-reference arguments; Invoke serves them
  // itself, the entries only give their names to GetIDsOfNames.
  static constexpr auto byHand = [](void*, VARIANT*, VARIANT*) -> HRESULT { return DISP_E_MEMBERNOTFOUND; };
  static const platwin::DispMember table[] = {
      PLAT_DISP_FUNC(DISPID_IEXTERNAL_ADDCHILD, "AddChild", &CCoForestExternal::AddChild)
      PLAT_DISP_FUNC(DISPID_IEXTERNAL_ADDSIBLING, "AddSibling", &CCoForestExternal::AddSibling)
      PLAT_DISP_FUNC(DISPID_IEXTERNAL_REMOVE, "Remove", &CCoForestExternal::Remove)
      PLAT_DISP_FUNC(DISPID_IEXTERNAL_CHANGED, "Changed", &CCoForestExternal::Changed)
      PLAT_DISP_FUNC(DISPID_IEXTERNAL_GETINDEX, "GetIndex", &CCoForestExternal::GetIndex)
      PLAT_DISP_FUNC(DISPID_IEXTERNAL_INDEX, "Index", &CCoForestExternal::Index)
      PLAT_DISP_FUNC(DISPID_IEXTERNAL_GETLABEL, "GetLabel", &CCoForestExternal::GetLabel)
      PLAT_DISP_FUNC(DISPID_IEXTERNAL_LABEL, "Label", &CCoForestExternal::Label)
      PLAT_DISP_CUSTOM(DISPID_IEXTERNAL_GETNAME, "GetName", DISPATCH_METHOD, nullptr, 2, byHand)
      PLAT_DISP_FUNC(DISPID_IEXTERNAL_NAME, "Name", &CCoForestExternal::Name)
      PLAT_DISP_FUNC(DISPID_IEXTERNAL_CHILD, "Child", &CCoForestExternal::Child)
      PLAT_DISP_FUNC(DISPID_IEXTERNAL_PARENT, "Parent", &CCoForestExternal::Parent)
      PLAT_DISP_FUNC(DISPID_IEXTERNAL_ROOT, "Root", &CCoForestExternal::Root)
      PLAT_DISP_FUNC(DISPID_IEXTERNAL_SIBLING, "Sibling", &CCoForestExternal::Sibling)
      PLAT_DISP_FUNC(DISPID_IEXTERNAL_FINDANCESTOR, "FindAncestor", &CCoForestExternal::FindAncestor)
      PLAT_DISP_FUNC(DISPID_IEXTERNAL_FINDCHILD, "FindChild", &CCoForestExternal::FindChild)
      PLAT_DISP_FUNC(DISPID_IEXTERNAL_FINDDESCENDANT, "FindDescendant", &CCoForestExternal::FindDescendant)
      PLAT_DISP_FUNC(DISPID_IEXTERNAL_FINDINDEXCHILD, "FindIndexChild", &CCoForestExternal::FindIndexChild)
      PLAT_DISP_FUNC(DISPID_IEXTERNAL_FINDSIBLING, "FindSibling", &CCoForestExternal::FindSibling)
      PLAT_DISP_FUNC(DISPID_IEXTERNAL_FINDNAMEDANCESTOR, "FindNamedAncestor", &CCoForestExternal::FindNamedAncestor)
      PLAT_DISP_FUNC(DISPID_IEXTERNAL_FINDNAMEDCHILD, "FindNamedChild", &CCoForestExternal::FindNamedChild)
      PLAT_DISP_FUNC(DISPID_IEXTERNAL_FINDNAMEDDESCENDANT, "FindNamedDescendant",
                     &CCoForestExternal::FindNamedDescendant)
      PLAT_DISP_FUNC(DISPID_IEXTERNAL_FINDNAMEDSIBLING, "FindNamedSibling", &CCoForestExternal::FindNamedSibling)
      PLAT_DISP_FUNC(DISPID_IEXTERNAL_CLOSE, "Close", &CCoForestExternal::Close)
      PLAT_DISP_FUNC(DISPID_IEXTERNAL_CREATE, "Create", &CCoForestExternal::Create)
      PLAT_DISP_CUSTOM(DISPID_IEXTERNAL_OPEN, "Open", DISPATCH_METHOD, nullptr, 4, byHand)
      PLAT_DISP_FUNC(DISPID_IEXTERNAL_SAVE, "Save", &CCoForestExternal::Save)
      PLAT_DISP_FUNC(DISPID_IEXTERNAL_SAVEAS, "SaveAs", &CCoForestExternal::SaveAs)
  };
  return table;
}

namespace {

// One argument converted to `vt`, released on scope exit.
class DispArg {
 public:
  HRESULT Prepare(const VARIANT& in, VARTYPE vt) { return platwin::DispPrepareArg(in, vt, &value_, &owned_); }
  ~DispArg() {
    if (owned_) VariantClear(&value_);
  }
  const VARIANT& get() const { return value_; }

 private:
  VARIANT value_{};
  bool owned_ = false;
};

HRESULT CheckArgs(const DISPPARAMS* params, UINT count) {
  if (!params || params->cNamedArgs != 0) return params ? DISP_E_NONAMEDARGS : DISP_E_BADPARAMCOUNT;
  if (params->cArgs != count) return DISP_E_BADPARAMCOUNT;
  return params->rgvarg ? S_OK : E_INVALIDARG;
}

// Arguments arrive last first: argument i of `count` is rgvarg[count - 1 - i].
HRESULT PrepareAt(DispArg& arg, const DISPPARAMS* params, UINT i, VARTYPE vt, UINT* argErr) {
  const UINT position = params->cArgs - 1 - i;
  HRESULT hr = arg.Prepare(params->rgvarg[position], vt);
  if (FAILED(hr) && argErr) *argErr = position;
  return hr;
}

HRESULT Finish(HRESULT hr, EXCEPINFO* excep) {
  if (FAILED(hr)) {
    platwin::DispFillExcepInfo(excep, hr);
    return DISP_E_EXCEPTION;
  }
  return S_OK;
}

}  // namespace

HRESULT CCoForestExternal::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                  EXCEPINFO* excep, UINT* argErr) {
  const bool byHand = (id == DISPID_IEXTERNAL_GETNAME || id == DISPID_IEXTERNAL_OPEN) && (flags & DISPATCH_METHOD);
  if (!byHand || !IsEqualGUID(riid, IID_NULL))
    return DispatchImpl::Invoke(id, riid, lcid, flags, params, result, excep, argErr);
  if (result) VariantInit(result);
  SetErrorInfo(0, nullptr);
  const HRESULT hr = id == DISPID_IEXTERNAL_GETNAME ? InvokeGetName(params, result, argErr)
                                                    : InvokeOpen(params, result, argErr);
  if (hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_NONAMEDARGS || hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW ||
      hr == E_INVALIDARG)
    return hr;
  return Finish(hr, excep);
}

// GetName (target, in/out name): a by-reference BSTR receives the name; a
// name passed by value is answered in the result instead.
HRESULT CCoForestExternal::InvokeGetName(DISPPARAMS* params, VARIANT* result, UINT* argErr) {
  HRESULT hr = CheckArgs(params, 2);
  if (FAILED(hr)) return hr;
  DispArg target;
  if (FAILED(hr = PrepareAt(target, params, 0, VT_UI4, argErr))) return hr;
  VARIANT& nameArg = params->rgvarg[0];
  if (nameArg.vt == (VT_BYREF | VT_BSTR) && nameArg.pbstrVal) return GetName(target.get().ulVal, nameArg.pbstrVal);
  BSTR name = nullptr;
  hr = GetName(target.get().ulVal, &name);
  if (nameArg.vt == (VT_BYREF | VT_VARIANT) && nameArg.pvarVal) {
    VariantClear(nameArg.pvarVal);
    nameArg.pvarVal->vt = VT_BSTR;
    nameArg.pvarVal->bstrVal = name;
  } else if (result) {
    result->vt = VT_BSTR;
    result->bstrVal = name;
  } else {
    SysFreeString(name);
  }
  return hr;
}

// Open (target, file name, flags, in/out file type) -> storage: the file
// type used is written back when it was passed by reference.
HRESULT CCoForestExternal::InvokeOpen(DISPPARAMS* params, VARIANT* result, UINT* argErr) {
  HRESULT hr = CheckArgs(params, 4);
  if (FAILED(hr)) return hr;
  DispArg target, fileName, loadFlags, typeIn;
  if (FAILED(hr = PrepareAt(target, params, 0, VT_UI4, argErr)) ||
      FAILED(hr = PrepareAt(fileName, params, 1, VT_BSTR, argErr)) ||
      FAILED(hr = PrepareAt(loadFlags, params, 2, VT_UI4, argErr)) ||
      FAILED(hr = PrepareAt(typeIn, params, 3, VT_I4, argErr)))
    return hr;
  auto type = static_cast<EXTERN_FILE_TYPE_TAG>(typeIn.get().lVal);
  EXTERN_DATA_STORAGE_ID storage = 0;
  hr = Open(target.get().ulVal, fileName.get().bstrVal, loadFlags.get().ulVal, &type, &storage);
  VARIANT& typeArg = params->rgvarg[0];
  if (typeArg.vt == (VT_BYREF | VT_I4) && typeArg.plVal) {
    *typeArg.plVal = type;
  } else if (typeArg.vt == (VT_BYREF | VT_VARIANT) && typeArg.pvarVal) {
    VariantClear(typeArg.pvarVal);
    typeArg.pvarVal->vt = VT_I4;
    typeArg.pvarVal->lVal = type;
  }
  if (SUCCEEDED(hr) && result) {
    result->vt = VT_UI4;
    result->ulVal = storage;
  }
  return hr;
}
