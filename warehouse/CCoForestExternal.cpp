// CCoForestExternal: the IExternal (automation) methods of CoForest, each
// forwarded to the IShareData method of the same name with its result mapped.
#include "warehouse/CCoForestExternal.h"

#include <string>
#include <vector>

#include "foundation/ComBoundary.h"
#include "foundation/ComDispatch.h"
#include "warehouse/Forest.h"
#include "warehouse/WarehouseCodes.h"

// Labels and file types travel as 4-byte integers through IDispatch.
BOUNDARY_DISPATCH_ENUM_AS_I4(EXTERN_DATA_TYPE_TAG)
BOUNDARY_DISPATCH_ENUM_AS_I4(EXTERN_FILE_TYPE_TAG)

namespace {

// IExternal reports its failures for CoForest; a missing argument of its
// own is error 10166 as on the IShareData side.
constexpr boundary::AutomationEdge kExternal(CLSID_CoForest, IID_IExternal);
// Only GetName uses this edge, because it checks its out pointer itself. The other methods pass
// their pointers on, and the IShareData side declares a missing one.
constexpr boundary::MethodEdge kEdge(DWERR_MISSING_PARAMETER, DWERR_WINDOWS_EXCEPTION);

using boundary::AnsiArg;

}  // namespace

// Each method is the IShareData method of the same name at the automation
// edge.
#define EXT_CALL(call) return kExternal.Call([&] { return ExternalShareData()->call; })

// EXT_CALL contains the return statement, so nothing placed after it would run. The call sits in a
// lambda that captures the arguments by reference and runs inside kExternal.Call, so
// ExternalShareData() is also evaluated within the edge.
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
// The converted text must be a named local declared before EXT_CALL: the lambda reads text.get()
// during the call, and the text has to live until that call has returned. The other methods with a
// BSTR argument follow the same pattern.
HRESULT CCoForestExternal::Name(EXTERN_DATA_WAREHOUSE_ID target, BSTR name) {
  AnsiArg text(name);
  EXT_CALL(Name(target, text.get()));
}
// The IShareData side answers this with the forest's LastChild, so a client gets the last child
// and not the first.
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
// The type pointer is both input and output and goes through unchanged: the IShareData side reads
// the requested type from it and writes the type actually used back to the same place.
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

// This method cannot use EXT_CALL because the IShareData method fills a char buffer while
// automation wants a BSTR. It therefore does the edge's steps by hand: Enter first, then Fail or
// Leave on every way out. A return that skips both would hand back a result that has not been
// mapped.
HRESULT CCoForestExternal::GetName(EXTERN_DATA_WAREHOUSE_ID target, BSTR* out) {
  kExternal.Enter();
  if (!kEdge.Need(out, "Storvik CoForest::GetName", "bstrName")) return kExternal.Fail();
  ULONG length = 0;
  // The length is asked for first so that the buffer fits the name. A name of 4 characters gives
  // length 4, a vector of 5 bytes and a size argument of 5, which leaves room for the terminating
  // zero.
  if (!ExternalForest()->GetNameLen(target, length)) return kExternal.Fail();
  std::vector<char> name(length + 1, '\0');
  const HRESULT hr = ExternalShareData()->GetName(target, static_cast<LONG>(name.size()), name.data());
  // The bytes are counted again from what was really written. The vector starts zero-filled, so if
  // GetName fails without writing anything the count is 0 and the caller gets an empty string
  // together with the failure code.
  const int bytes = static_cast<int>(std::char_traits<char>::length(name.data()));
  // One UTF-16 unit per byte is enough room, since a multi-byte character never becomes more units
  // than it has bytes; a two-byte character, for instance, becomes one unit. The returned count,
  // not this size, sets the length of the BSTR.
  std::u16string wide(bytes, u'\0');
  // An empty name skips the conversion because MultiByteToWideChar treats a source length of 0 as
  // an error.
  const int chars = bytes ? MultiByteToWideChar(CP_THREAD_ACP, 0, name.data(), bytes, wide.data(), bytes) : 0;
  // The argument is in/out, so the string it holds is freed before it is replaced. A caller must
  // therefore pass a pointer to null or to a valid BSTR, never to an uninitialised variable.
  if (*out) SysFreeString(*out);
  *out = SysAllocStringLen(wide.data(), static_cast<UINT>(chars > 0 ? chars : 0));
  return kExternal.Leave(hr);
}

// ---- IDispatch ----------------------------------------------------------------------------

std::span<const platwin::DispMember> CCoForestExternal::PlatDispatchTable() {
  using PlatDispSelf = CCoForestExternal;
  // GetName and Open write back by-reference arguments; Invoke serves them
  // itself, the entries only give their names to GetIDsOfNames.
  constexpr auto byHand = &boundary::DispatchedByHand;
  // The table is static because the returned span only points at it. The counts 2 and 4 of the
  // hand-served entries have to agree with the CheckDispArgs calls in InvokeGetName and
  // InvokeOpen.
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

using boundary::CheckDispArgs;
using boundary::DispArg;

HRESULT CCoForestExternal::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                  EXCEPINFO* excep, UINT* argErr) {
  // The flag is tested with &, so a call that combines DISPATCH_METHOD with DISPATCH_PROPERTYGET
  // is still served here.
  const bool byHand = (id == DISPID_IEXTERNAL_GETNAME || id == DISPID_IEXTERNAL_OPEN) && (flags & DISPATCH_METHOD);
  // Everything else goes to the base class, including a GetName or Open call whose riid is not
  // IID_NULL, so that the usual IDispatch argument rules are applied in one place.
  if (!byHand || !IsEqualGUID(riid, IID_NULL))
    return DispatchImpl::Invoke(id, riid, lcid, flags, params, result, excep, argErr);
  return boundary::InvokeByHand(result, excep, [&] {
    return id == DISPID_IEXTERNAL_GETNAME ? InvokeGetName(params, result, argErr) : InvokeOpen(params, result, argErr);
  });
}

// GetName (target, in/out name): a by-reference BSTR receives the name; a
// name passed by value is answered in the result instead.
HRESULT CCoForestExternal::InvokeGetName(DISPPARAMS* params, VARIANT* result, UINT* argErr) {
  HRESULT hr = CheckDispArgs(params, 2);
  if (FAILED(hr)) return hr;
  DispArg target;
  // Prepare counts arguments from the left, while rgvarg holds them in reverse order. With two
  // arguments the target is therefore position 0 here but rgvarg[1], and the name is rgvarg[0].
  if (FAILED(hr = target.Prepare(params, 0, VT_UI4, argErr))) return hr;
  VARIANT& nameArg = params->rgvarg[0];
  // GetName writes straight into the caller's BSTR and frees the string it held, so no copy has to
  // be handed over afterwards.
  if (nameArg.vt == (VT_BYREF | VT_BSTR) && nameArg.pbstrVal) return GetName(target.get().ulVal, nameArg.pbstrVal);
  // It must start as null because GetName frees whatever non-null string it finds there.
  BSTR name = nullptr;
  hr = GetName(target.get().ulVal, &name);
  if (nameArg.vt == (VT_BYREF | VT_VARIANT) && nameArg.pvarVal) {
    // The old content of the caller's variant is released before the type and pointer are
    // overwritten, otherwise it would leak. The variant then owns the new string, and result is
    // left alone.
    VariantClear(nameArg.pvarVal);
    nameArg.pvarVal->vt = VT_BSTR;
    nameArg.pvarVal->bstrVal = name;
  } else if (result) {
    result->vt = VT_BSTR;
    result->bstrVal = name;
  } else {
    // Nobody takes the string in this case, so it is freed here. SysFreeString accepts the null
    // that a failed GetName may have left.
    SysFreeString(name);
  }
  return hr;
}

// Open (target, file name, flags, in/out file type) -> storage: the file
// type used is written back when it was passed by reference.
HRESULT CCoForestExternal::InvokeOpen(DISPPARAMS* params, VARIANT* result, UINT* argErr) {
  HRESULT hr = CheckDispArgs(params, 4);
  if (FAILED(hr)) return hr;
  DispArg target, fileName, loadFlags, typeIn;
  // The chain stops at the first argument that cannot be converted, so argErr is not passed on to
  // the checks of later arguments.
  if (FAILED(hr = target.Prepare(params, 0, VT_UI4, argErr)) ||
      FAILED(hr = fileName.Prepare(params, 1, VT_BSTR, argErr)) ||
      FAILED(hr = loadFlags.Prepare(params, 2, VT_UI4, argErr)) ||
      FAILED(hr = typeIn.Prepare(params, 3, VT_I4, argErr)))
    return hr;
  // Open works on a local copy of the type, whatever form the caller's argument had. The copy is
  // needed because a type passed by value has no place to write to.
  auto type = static_cast<EXTERN_FILE_TYPE_TAG>(typeIn.get().lVal);
  EXTERN_DATA_STORAGE_ID storage = 0;
  hr = Open(target.get().ulVal, fileName.get().bstrVal, loadFlags.get().ulVal, &type, &storage);
  // The type is the fourth and last argument, hence rgvarg[0]. It is written back even when Open
  // failed: then it is efttUNKNOWN if the storage could not open the file, or the type passed in
  // if the call ended earlier, for example on an unknown target.
  VARIANT& typeArg = params->rgvarg[0];
  if (typeArg.vt == (VT_BYREF | VT_I4) && typeArg.plVal) {
    *typeArg.plVal = type;
  } else if (typeArg.vt == (VT_BYREF | VT_VARIANT) && typeArg.pvarVal) {
    VariantClear(typeArg.pvarVal);
    typeArg.pvarVal->vt = VT_I4;
    typeArg.pvarVal->lVal = type;
  }
  // The storage identifier is returned only on success, so result stays untouched after a failure
  // and a client cannot mistake 0 for an open storage.
  if (SUCCEEDED(hr) && result) {
    result->vt = VT_UI4;
    result->ulVal = storage;
  }
  return hr;
}
