// CCoForestShare: the guarded IShareData/IShareData2/IShareData3 entries of
// CoForest over the forest, collections, file types and open storages.
#include "warehouse/CCoForestShare.h"

#include <new>

#include "foundation/ComBoundary.h"
#include "foundation/ErrorStack.h"
#include "foundation/MessageCodes.h"
#include "warehouse/FileTypes.h"
#include "warehouse/Forest.h"
#include "warehouse/Museum.h"
#include "warehouse/Storage.h"
#include "warehouse/WarehouseCodes.h"

namespace {

// The edge of every IShareData method: a null pointer argument is error
// 10166 naming it, an exception escaping the work error 10070.
constexpr boundary::MethodEdge kEdge(DWERR_MISSING_PARAMETER, DWERR_WINDOWS_EXCEPTION);

using boundary::Store;

}  // namespace

// Builds the source name of the error entries from adjacent literals: SD_SOURCE(AddChild) becomes
// "Storvik CoForest::AddChild". The method name is typed by hand at each use, so it has to be
// changed along with the method. Guarded hands the text to its lambda as src.
#define SD_SOURCE(method) "Storvik CoForest::" #method

CCoForestShare::~CCoForestShare() {
  // The collections go first (they copy names into the forest's heap), then
  // the storages still open are closed, then the forest and the file types.
  if (m_pForest) m_pForest->SetRemovalObserver(nullptr, nullptr);
  // The observer is already unset here, so nodes freed during the rest of the teardown no longer
  // call back into the collections.
  delete m_pMuseum;
  m_pMuseum = nullptr;
  // Storages were constructed with the forest and the file-type table, so both must still exist
  // while the chain is closed.
  Storage::CloseChain(m_pStorages);
  m_pStorages = nullptr;
  delete m_pForest;
  m_pForest = nullptr;
  delete m_pFileTypes;
  m_pFileTypes = nullptr;
}

// Each part depends on the one before it: the collections allocate from the forest's heap, and the
// observer needs the collections. If a step fails, the parts already made stay in their members
// and the destructor frees them.
HRESULT CCoForestShare::CreateWarehouse() {
  m_pForest = new Forest;
  if (!m_pForest || !m_pForest->IsValid()) return E_OUTOFMEMORY;
  m_pMuseum = new (std::nothrow) Museum(m_pForest->Heap());
  m_pFileTypes = new (std::nothrow) FileTypes;
  if (!m_pMuseum || !m_pFileTypes) return E_OUTOFMEMORY;
  // Registered last, when the collections exist. The this pointer comes back as the context of
  // DropFromCollections, so the registration must be undone before the object goes away, as the
  // destructor does.
  m_pForest->SetRemovalObserver(&CCoForestShare::DropFromCollections, this);
  return S_OK;
}

// Every node that leaves the forest (removed, cleared away with its parent's
// children) also leaves every collection, so that no collection keeps the
// identifier of a removed node.
void CCoForestShare::DropFromCollections(void* context, EXTERN_DATA_WAREHOUSE_ID node) {
  auto* self = static_cast<CCoForestShare*>(context);
  if (self->m_pMuseum) self->m_pMuseum->RemoveFromAll(node);
}

// ---- Tree --------------------------------------------------------------------------------

HRESULT CCoForestShare::AddChild(EXTERN_DATA_WAREHOUSE_ID target, LONG flags, EXTERN_DATA_WAREHOUSE_ID* out) {
  return kEdge.Answer(SD_SOURCE(AddChild), out, "pdwhChildAdded", [&] { return m_pForest->AddChild(target, flags); });
}

HRESULT CCoForestShare::AddSibling(EXTERN_DATA_WAREHOUSE_ID target, LONG flags, EXTERN_DATA_WAREHOUSE_ID* out) {
  return kEdge.Answer(SD_SOURCE(AddSibling), out, "pdwhSiblingAdded",
                      [&] { return m_pForest->AddSibling(target, flags); });
}

// The forest removes the node only if RemoveFromAll returned true; otherwise the node stays in the
// tree. While the forest frees the subtree it calls DropFromCollections, which takes the nodes
// below the target out of the collections too.
HRESULT CCoForestShare::Remove(EXTERN_DATA_WAREHOUSE_ID target) {
  return kEdge.Guarded(SD_SOURCE(Remove), [&](const char*) {
    // The node leaves the collections first; the forest then drops the
    // members naming nodes of its subtree as it frees them.
    if (m_pMuseum->RemoveFromAll(target)) m_pForest->Remove(target);
  });
}

HRESULT CCoForestShare::Changed(EXTERN_DATA_WAREHOUSE_ID target) {
  return kEdge.Guarded(SD_SOURCE(Changed), [&](const char*) { m_pForest->DataChanged(target); });
}

HRESULT CCoForestShare::GetData(EXTERN_DATA_WAREHOUSE_ID target, TagRef** out) {
  return kEdge.Answer(SD_SOURCE(GetData), out, "ppData", [&] { return m_pForest->GetData(target); });
}

HRESULT CCoForestShare::GetIndex(EXTERN_DATA_WAREHOUSE_ID target, LONG* out) {
  return kEdge.Answer(SD_SOURCE(GetIndex), out, "pIdx", [&] { return m_pForest->GetIndex(target); });
}

HRESULT CCoForestShare::Index(EXTERN_DATA_WAREHOUSE_ID target, LONG index) {
  return kEdge.Guarded(SD_SOURCE(Index), [&](const char*) { m_pForest->IndexData(target, index); });
}

HRESULT CCoForestShare::GetLabel(EXTERN_DATA_WAREHOUSE_ID target, EXTERN_DATA_TYPE_TAG* out) {
  return kEdge.Answer(SD_SOURCE(GetLabel), out, "pdttLabel", [&] { return m_pForest->GetLabel(target); });
}

HRESULT CCoForestShare::Label(EXTERN_DATA_WAREHOUSE_ID target, EXTERN_DATA_TYPE_TAG label) {
  return kEdge.Guarded(SD_SOURCE(Label), [&](const char*) { m_pForest->LabelData(target, label); });
}

// This method fills a caller's buffer instead of returning a value, so it uses Guarded and checks
// the pointer itself with Need. The size counts the terminating zero: CCoForestExternal passes the
// name length plus 1.
HRESULT CCoForestShare::GetName(EXTERN_DATA_WAREHOUSE_ID target, LONG size, char* buffer) {
  return kEdge.Guarded(SD_SOURCE(GetName), [&](const char* src) {
    if (kEdge.Need(buffer, src, "pName")) m_pForest->GetName(target, size, buffer);
  });
}

HRESULT CCoForestShare::Name(EXTERN_DATA_WAREHOUSE_ID target, const char* name) {
  return kEdge.Guarded(SD_SOURCE(Name), [&](const char* src) {
    if (kEdge.Need(name, src, "pName")) m_pForest->Name(target, name);
  });
}

// The data pointer is not checked here, so null reaches the forest as it is and does not raise the
// missing-parameter error.
HRESULT CCoForestShare::SetData(EXTERN_DATA_WAREHOUSE_ID target, TagRef* data) {
  return kEdge.Guarded(SD_SOURCE(SetData), [&](const char*) { m_pForest->SetData(target, data); });
}

// Answers with the last child, not the first. Callers that care about order have to allow for
// this, since Sibling moves on with NextSibling.
HRESULT CCoForestShare::Child(EXTERN_DATA_WAREHOUSE_ID target, EXTERN_DATA_WAREHOUSE_ID* out) {
  return kEdge.Answer(SD_SOURCE(Child), out, "pdwhAChild", [&] { return m_pForest->LastChild(target); });
}

HRESULT CCoForestShare::Parent(EXTERN_DATA_WAREHOUSE_ID target, EXTERN_DATA_WAREHOUSE_ID* out) {
  return kEdge.Answer(SD_SOURCE(Parent), out, "pdwhTheParent", [&] { return m_pForest->Parent(target); });
}

HRESULT CCoForestShare::Root(EXTERN_DATA_WAREHOUSE_ID target, EXTERN_DATA_WAREHOUSE_ID* out) {
  return kEdge.Answer(SD_SOURCE(Root), out, "pdwhTheRoot", [&] { return m_pForest->Root(target); });
}

HRESULT CCoForestShare::Sibling(EXTERN_DATA_WAREHOUSE_ID target, EXTERN_DATA_WAREHOUSE_ID* out) {
  return kEdge.Answer(SD_SOURCE(Sibling), out, "pdwhASibling", [&] { return m_pForest->NextSibling(target); });
}

HRESULT CCoForestShare::FindAncestor(EXTERN_DATA_TYPE_TAG label, EXTERN_DATA_WAREHOUSE_ID target,
                                     EXTERN_DATA_WAREHOUSE_ID* out) {
  return kEdge.Answer(SD_SOURCE(FindAncestor), out, "pdwhAnAncestor",
                      [&] { return m_pForest->FindAncestor(label, target); });
}

HRESULT CCoForestShare::FindChild(EXTERN_DATA_TYPE_TAG label, EXTERN_DATA_WAREHOUSE_ID target,
                                  EXTERN_DATA_WAREHOUSE_ID* out) {
  return kEdge.Answer(SD_SOURCE(FindChild), out, "pdwhAChild", [&] { return m_pForest->FindChild(label, target); });
}

HRESULT CCoForestShare::FindDescendant(EXTERN_DATA_TYPE_TAG label, EXTERN_DATA_WAREHOUSE_ID target,
                                       EXTERN_DATA_WAREHOUSE_ID* out) {
  return kEdge.Answer(SD_SOURCE(FindDescendant), out, "pdwhADescendant",
                      [&] { return m_pForest->FindDescendant(label, target); });
}

HRESULT CCoForestShare::FindIndexChild(EXTERN_DATA_TYPE_TAG label, LONG index, EXTERN_DATA_WAREHOUSE_ID target,
                                       EXTERN_DATA_WAREHOUSE_ID* out) {
  return kEdge.Answer(SD_SOURCE(FindIndexChild), out, "pdwhAChild",
                      [&] { return m_pForest->FindIndexChild(label, index, target); });
}

// Searches by index alone, without the label that FindIndexChild also takes. The two names differ
// by only two letters, and IExternal offers just the labelled one.
HRESULT CCoForestShare::FindIndexedChild(LONG index, EXTERN_DATA_WAREHOUSE_ID target, EXTERN_DATA_WAREHOUSE_ID* out) {
  return kEdge.Answer(SD_SOURCE(FindIndexedChild), out, "pdwhAChild",
                      [&] { return m_pForest->FindIndexedChild(index, target); });
}

HRESULT CCoForestShare::FindSibling(EXTERN_DATA_TYPE_TAG label, EXTERN_DATA_WAREHOUSE_ID target,
                                    EXTERN_DATA_WAREHOUSE_ID* out) {
  return kEdge.Answer(SD_SOURCE(FindSibling), out, "pdwhASibling",
                      [&] { return m_pForest->FindSibling(label, target); });
}

// The four searches by name hand the name to the forest without a Need check. Only a missing out
// pointer is reported at this edge.
HRESULT CCoForestShare::FindNamedAncestor(const char* name, EXTERN_DATA_WAREHOUSE_ID target,
                                          EXTERN_DATA_WAREHOUSE_ID* out) {
  return kEdge.Answer(SD_SOURCE(FindNamedAncestor), out, "pdwhAnAncestor",
                      [&] { return m_pForest->FindNamedAncestor(name, target); });
}

HRESULT CCoForestShare::FindNamedChild(const char* name, EXTERN_DATA_WAREHOUSE_ID target,
                                       EXTERN_DATA_WAREHOUSE_ID* out) {
  return kEdge.Answer(SD_SOURCE(FindNamedChild), out, "pdwhAChild",
                      [&] { return m_pForest->FindNamedChild(name, target); });
}

HRESULT CCoForestShare::FindNamedDescendant(const char* name, EXTERN_DATA_WAREHOUSE_ID target,
                                            EXTERN_DATA_WAREHOUSE_ID* out) {
  return kEdge.Answer(SD_SOURCE(FindNamedDescendant), out, "pdwhADescendant",
                      [&] { return m_pForest->FindNamedDescendant(name, target); });
}

HRESULT CCoForestShare::FindNamedSibling(const char* name, EXTERN_DATA_WAREHOUSE_ID target,
                                         EXTERN_DATA_WAREHOUSE_ID* out) {
  return kEdge.Answer(SD_SOURCE(FindNamedSibling), out, "pdwhASibling",
                      [&] { return m_pForest->FindNamedSibling(name, target); });
}

// Listeners go into the same forest registration that SettleStorage uses for open storages, so a
// storage and an outside listener can watch the same node.
HRESULT CCoForestShare::Advise(ICallback* listener, EXTERN_DATA_WAREHOUSE_ID target) {
  return kEdge.Guarded(SD_SOURCE(Advise), [&](const char* src) {
    if (kEdge.Need(listener, src, "pICallback")) m_pForest->NotifyOnChange(listener, target);
  });
}

// The listener and the target have to be the pair that was given to Advise.
HRESULT CCoForestShare::Unadvise(ICallback* listener, EXTERN_DATA_WAREHOUSE_ID target) {
  return kEdge.Guarded(SD_SOURCE(Unadvise), [&](const char* src) {
    if (kEdge.Need(listener, src, "pICallback")) m_pForest->UnNotifyOnChange(listener, target);
  });
}

// ---- Indices -------------------------------------------------------------------------------

HRESULT CCoForestShare::AssignIndex(EXTERN_DATA_WAREHOUSE_ID target, LONG* out) {
  return kEdge.Guarded(SD_SOURCE(AssignIndex), [&](const char*) { Store(out, m_pForest->AssignIndex(target)); });
}

// HighIndex, LowIndex and NextIndex only report a value, so unlike AssignIndex they go through
// Answer and a null pointer is an error.
HRESULT CCoForestShare::HighIndex(EXTERN_DATA_WAREHOUSE_ID target, LONG* out) {
  return kEdge.Answer(SD_SOURCE(HighIndex), out, "pIdx", [&] { return m_pForest->HighIndex(target); });
}

HRESULT CCoForestShare::LowIndex(EXTERN_DATA_WAREHOUSE_ID target, LONG* out) {
  return kEdge.Answer(SD_SOURCE(LowIndex), out, "pIdx", [&] { return m_pForest->LowIndex(target); });
}

HRESULT CCoForestShare::NextIndex(EXTERN_DATA_WAREHOUSE_ID target, LONG* out) {
  return kEdge.Answer(SD_SOURCE(NextIndex), out, "pIdx", [&] { return m_pForest->NextIndex(target); });
}

// ---- IShareData3 -----------------------------------------------------------------------------

HRESULT CCoForestShare::GetTagRefType(EXTERN_DATA_WAREHOUSE_ID target, ULONG* out) {
  return kEdge.Answer(SD_SOURCE(GetTagRefType), out, "pTagRefType", [&] { return m_pForest->GetTagRefType(target); });
}

HRESULT CCoForestShare::ChildCount(EXTERN_DATA_WAREHOUSE_ID target, LONG* out) {
  return kEdge.Answer(SD_SOURCE(ChildCount), out, "lChildCount", [&] { return m_pForest->ChildCount(target); });
}

HRESULT CCoForestShare::DescendantCount(EXTERN_DATA_WAREHOUSE_ID target, LONG* out) {
  return kEdge.Answer(SD_SOURCE(DescendantCount), out, "lDescendantCount",
                      [&] { return m_pForest->DescendantCount(target); });
}

HRESULT CCoForestShare::TreeDepth(EXTERN_DATA_WAREHOUSE_ID target, LONG* out) {
  return kEdge.Answer(SD_SOURCE(TreeDepth), out, "lTreeDepth", [&] { return m_pForest->TreeDepth(target); });
}

HRESULT CCoForestShare::LogNode(EXTERN_DATA_WAREHOUSE_ID target) {
  return kEdge.Guarded(SD_SOURCE(LogNode), [&](const char*) { m_pForest->LogNode(target, 0); });
}

HRESULT CCoForestShare::LogTree(EXTERN_DATA_WAREHOUSE_ID target) {
  return kEdge.Guarded(SD_SOURCE(LogTree), [&](const char*) { m_pForest->LogTree(target, 0); });
}

// ---- File types -------------------------------------------------------------------------------

HRESULT CCoForestShare::CountFilters(EXTERN_FILE_TYPE_TAG type, ULONG* out) {
  return kEdge.Answer(SD_SOURCE(CountFilters), out, "puCount",
                      [&] { return m_pFileTypes->CountFilters(static_cast<ULONG>(type)); });
}

HRESULT CCoForestShare::DisplayOrder(EXTERN_FILE_TYPE_TAG type, ULONG filter, ULONG* out) {
  return kEdge.Answer(SD_SOURCE(DisplayOrder), out, "puOrder",
                      [&] { return m_pFileTypes->DisplayOrder(static_cast<ULONG>(type), filter); });
}

// The size travels with the buffer so that CopyExtension knows the room it has. Only the pointer
// is checked here.
HRESULT CCoForestShare::ExtensionStr(EXTERN_FILE_TYPE_TAG type, ULONG filter, ULONG size, char* buffer) {
  return kEdge.Guarded(SD_SOURCE(ExtensionStr), [&](const char* src) {
    if (kEdge.Need(buffer, src, "pExtStr")) m_pFileTypes->CopyExtension(static_cast<ULONG>(type), filter, size, buffer);
  });
}

HRESULT CCoForestShare::FilterStrID(EXTERN_FILE_TYPE_TAG type, ULONG filter, ULONG* out) {
  return kEdge.Answer(SD_SOURCE(FilterStrID), out, "puStrID",
                      [&] { return m_pFileTypes->FilterStrID(static_cast<ULONG>(type), filter); });
}

HRESULT CCoForestShare::FirstFilter(EXTERN_FILE_TYPE_TAG type, ULONG* out) {
  return kEdge.Answer(SD_SOURCE(FirstFilter), out, "puFilter",
                      [&] { return m_pFileTypes->FirstFilter(static_cast<ULONG>(type)); });
}

// A static function computes the flag from the filter alone, so no file type is needed and the
// table of this object plays no part.
HRESULT CCoForestShare::FlagFromFilter(ULONG filter, ULONG* out) {
  return kEdge.Answer(SD_SOURCE(FlagFromFilter), out, "puFlag", [&] { return FileTypes::FlagFromFilter(filter); });
}

HRESULT CCoForestShare::IsLoadSupported(EXTERN_FILE_TYPE_TAG type, ULONG filter, BYTE* out) {
  return kEdge.Answer(SD_SOURCE(IsLoadSupported), out, "pbSupported",
                      [&] { return m_pFileTypes->LoadEnabled(static_cast<ULONG>(type), filter); });
}

// Asks for SaveObjEnabled, which is a separate question from the SaveEnabled one of
// IsSaveSupported. An answer to one says nothing about the other.
HRESULT CCoForestShare::IsSaveObjSupported(EXTERN_FILE_TYPE_TAG type, ULONG filter, BYTE* out) {
  return kEdge.Answer(SD_SOURCE(IsSaveObjSupported), out, "pbSupported",
                      [&] { return m_pFileTypes->SaveObjEnabled(static_cast<ULONG>(type), filter); });
}

HRESULT CCoForestShare::IsSaveSupported(EXTERN_FILE_TYPE_TAG type, ULONG filter, BYTE* out) {
  return kEdge.Answer(SD_SOURCE(IsSaveSupported), out, "pbSupported",
                      [&] { return m_pFileTypes->SaveEnabled(static_cast<ULONG>(type), filter); });
}

// Takes the filter returned before and gives the one after it. A caller starts with FirstFilter
// and feeds each result back in.
HRESULT CCoForestShare::NextFilter(EXTERN_FILE_TYPE_TAG type, ULONG previous, ULONG* out) {
  return kEdge.Answer(SD_SOURCE(NextFilter), out, "puNextFilter",
                      [&] { return m_pFileTypes->NextFilter(static_cast<ULONG>(type), previous); });
}

// ---- Storages -----------------------------------------------------------------------------------

Storage* CCoForestShare::FindStorage(EXTERN_DATA_STORAGE_ID id, const char* source) {
  // An empty chain gets its own error, so a caller can tell that nothing is open from an
  // identifier that is wrong.
  if (!m_pStorages) {
    err_DeclareCode(source, DWERR_NO_STORAGE_OPEN);
    return nullptr;
  }
  Storage* storage = Storage::FromId(id);
  // The identifier counts only if the storage it yields is in this object's chain. This rejects
  // one that was closed earlier or that belongs to another CoForest object. Callers can use the
  // returned pointer without a further check, but they do not get a reference of their own.
  if (!storage || !m_pStorages->IsInChain(storage)) {
    err_DeclareCode(source, DWERR_INVALID_STORAGE);
    return nullptr;
  }
  return storage;
}

// The first storage is built from the forest and later ones from the head of the chain, which is
// how they come to share one list. A null return means there was no memory, and the caller
// declares that error because it knows the method's source name.
Storage* CCoForestShare::NewStorage(EXTERN_DATA_WAREHOUSE_ID node) {
  Storage* storage = m_pStorages ? new (std::nothrow) Storage(m_pStorages, node, m_pFileTypes)
                                 : new (std::nothrow) Storage(m_pForest, node, m_pFileTypes);
  // This is the reference that keeps an open storage alive. SettleStorage gives it up if nothing
  // was bound, and Close gives it up after a successful close.
  if (storage) storage->AddRef();
  return storage;
}

// Finishes both Create and Open. The callers set the result to 0 beforehand, so a storage that
// bound nothing leaves 0 there, and the storage pointer must not be used after this call because
// it may have been freed.
void CCoForestShare::SettleStorage(Storage* storage, bool bound, EXTERN_DATA_STORAGE_ID* result) {
  if (!bound) {
    storage->Release();  // closes, unlinks and frees the storage that bound nothing
    return;
  }
  // Only the first storage sets the head. Later ones were constructed from the head and are
  // reached through it, so replacing it here could lose the others.
  if (!m_pStorages) m_pStorages = storage;
  // From now on the storage hears about changes to its root. Close has to undo this before it
  // drops the reference, or the forest would keep a pointer to a freed listener.
  m_pForest->NotifyOnChange(storage, storage->GetRoot());
  *result = storage->Id();
}

HRESULT CCoForestShare::Create(EXTERN_DATA_WAREHOUSE_ID target, const char* fileName, EXTERN_FILE_TYPE_TAG type,
                               EXTERN_DATA_STORAGE_ID* result) {
  return kEdge.Guarded(SD_SOURCE(Create), [&](const char* src) {
    // The target is checked before the pointers, so a call with both an unknown target and a null
    // file name reports the target.
    if (!m_pForest->Contains(target)) {
      err_DeclareCode(src, DWERR_TARGET_NOT_FOUND);
      return;
    }
    if (!kEdge.Need(fileName, src, "pFileName") || !kEdge.Need(result, src, "pdstResult")) return;
    *result = 0;
    Storage* storage = NewStorage(target);
    if (!storage) {
      err_DeclareCode(src, ERR_CODE_HEAP_ALLOCATION);
      return;
    }
    // The file is created while the argument is evaluated, before SettleStorage starts. Its result
    // decides whether the storage is kept or released.
    SettleStorage(storage, storage->Create(fileName, static_cast<ULONG>(type)), result);
  });
}

HRESULT CCoForestShare::Open(EXTERN_DATA_WAREHOUSE_ID target, const char* fileName, ULONG flags,
                             EXTERN_FILE_TYPE_TAG* type, EXTERN_DATA_STORAGE_ID* result) {
  return kEdge.Guarded(SD_SOURCE(Open), [&](const char* src) {
    if (!m_pForest->Contains(target)) {
      err_DeclareCode(src, DWERR_TARGET_NOT_FOUND);
      return;
    }
    if (!kEdge.Need(fileName, src, "pFileName") || !kEdge.Need(type, src, "pfttFileType") ||
        !kEdge.Need(result, src, "pdstResult"))
      return;
    *result = 0;
    // Up to here the type still holds what the caller asked for, so an allocation failure leaves
    // it unchanged and only the result has been set to 0.
    Storage* storage = NewStorage(target);
    if (!storage) {
      err_DeclareCode(src, ERR_CODE_HEAP_ALLOCATION);
      return;
    }
    *type = static_cast<EXTERN_FILE_TYPE_TAG>(storage->Open(fileName, static_cast<ULONG>(*type), flags));
    // The storage answers with the type it used, and efttUNKNOWN means that nothing was opened.
    // The caller then finds efttUNKNOWN in the type and 0 in the result. Asking for one type and
    // getting another back is therefore not a failure in itself.
    SettleStorage(storage, *type != efttUNKNOWN, result);
  });
}

HRESULT CCoForestShare::Close(EXTERN_DATA_STORAGE_ID id) {
  return kEdge.Guarded(SD_SOURCE(Close), [&](const char* src) {
    // Closing identifier 0 does nothing and declares no error, unlike Save and SaveAs, which
    // report it.
    if (!id) return;
    Storage* storage = FindStorage(id, src);
    if (!storage) return;
    storage->Close();
    // A storage that still holds its file after a failed close stays in the
    // list with the reference taken at opening; otherwise it leaves both.
    if (storage->IsOpen()) return;
    // The head moves on before Unlink, because afterwards the storage's link to the next one can
    // no longer be relied on. If the only storage is closed, the head becomes null and FindStorage
    // reports that nothing is open.
    if (storage == m_pStorages) m_pStorages = storage->Next();
    storage->Unlink();
    // A root removed since the opening took the storage's registration
    // with it; closing is no failure then.
    if (m_pForest->Contains(storage->GetRoot())) m_pForest->UnNotifyOnChange(storage, storage->GetRoot());
    // Drops the reference taken in NewStorage. It comes last because the lines above still use the
    // storage.
    storage->Release();
  });
}

HRESULT CCoForestShare::Save(EXTERN_DATA_STORAGE_ID id, ULONG flags) {
  return kEdge.Guarded(SD_SOURCE(Save), [&](const char* src) {
    // Tested before FindStorage so that 0 is reported as an invalid storage even when nothing is
    // open. FindStorage would answer DWERR_NO_STORAGE_OPEN in that case.
    if (!id) {
      err_DeclareCode(src, DWERR_INVALID_STORAGE);
      return;
    }
    if (Storage* storage = FindStorage(id, src)) storage->Save(flags);
  });
}

HRESULT CCoForestShare::SaveAs(EXTERN_DATA_STORAGE_ID id, const char* fileName, ULONG flags) {
  return kEdge.Guarded(SD_SOURCE(SaveAs), [&](const char* src) {
    // The file name is checked first, so a call with a null name and identifier 0 reports the
    // name.
    if (!kEdge.Need(fileName, src, "pFileName")) return;
    if (!id) {
      err_DeclareCode(src, DWERR_INVALID_STORAGE);
      return;
    }
    if (Storage* storage = FindStorage(id, src)) storage->SaveAs(fileName, flags);
  });
}

HRESULT CCoForestShare::QuorlanePostLoad(EXTERN_DATA_STORAGE_ID id, LONG argument) {
  return kEdge.Guarded(SD_SOURCE(QuorlanePostLoad), [&](const char* src) {
    // Identifier 0 is DWERR_TARGET_NOT_FOUND here and in QuorlanePreSave, not
    // DWERR_INVALID_STORAGE as in Save. A non-zero identifier that matches no open storage still
    // gets the error of FindStorage, so callers may see two different codes.
    if (!id) {
      err_DeclareCode(src, DWERR_TARGET_NOT_FOUND);
      return;
    }
    if (Storage* storage = FindStorage(id, src)) storage->QuorlanePostLoad(argument);
  });
}

HRESULT CCoForestShare::QuorlanePreSave(EXTERN_DATA_STORAGE_ID id, LONG argument) {
  return kEdge.Guarded(SD_SOURCE(QuorlanePreSave), [&](const char* src) {
    if (!id) {
      err_DeclareCode(src, DWERR_TARGET_NOT_FOUND);
      return;
    }
    if (Storage* storage = FindStorage(id, src)) storage->QuorlanePreSave(argument);
  });
}

// ---- Collections ----------------------------------------------------------------------------------

HRESULT CCoForestShare::CollectionAdd(EXTERN_DATA_COLLECTION_ID collection, LONG position,
                                      EXTERN_DATA_WAREHOUSE_ID relative, EXTERN_DATA_WAREHOUSE_ID node,
                                      const char* name) {
  // A node of 0 passes the test below and reaches AddMember. The position, the relative node and
  // the name are not checked here either.
  return kEdge.Guarded(SD_SOURCE(CollectionAdd), [&](const char* src) {
    // Only live nodes of this forest join a collection.
    if (node && !m_pForest->Contains(node)) {
      err_DeclareCode(src, DWERR_TARGET_NOT_FOUND);
      return;
    }
    m_pMuseum->AddMember(collection, position, relative, node, name);
  });
}

// The copy is made before Store receives the out pointer, and a null pointer is not reported as a
// missing parameter. The same order holds for CollectionNew.
HRESULT CCoForestShare::CollectionCopy(EXTERN_DATA_COLLECTION_ID source, const char* name,
                                       EXTERN_DATA_COLLECTION_ID* out) {
  return kEdge.Guarded(SD_SOURCE(CollectionCopy), [&](const char*) { Store(out, m_pMuseum->Copy(source, name)); });
}

HRESULT CCoForestShare::CollectionDelete(EXTERN_DATA_COLLECTION_ID collection) {
  return kEdge.Guarded(SD_SOURCE(CollectionDelete), [&](const char*) { m_pMuseum->Delete(collection); });
}

// Only looks a collection up by name; CollectionNew is the one that makes it.
HRESULT CCoForestShare::CollectionGet(const char* name, EXTERN_DATA_COLLECTION_ID* out) {
  return kEdge.Guarded(SD_SOURCE(CollectionGet), [&](const char*) { Store(out, m_pMuseum->FindCollection(name)); });
}

HRESULT CCoForestShare::CollectionNew(const char* name, EXTERN_DATA_COLLECTION_ID* out) {
  return kEdge.Guarded(SD_SOURCE(CollectionNew), [&](const char*) { Store(out, m_pMuseum->NewCollection(name)); });
}

HRESULT CCoForestShare::CollectionFindMember(EXTERN_DATA_COLLECTION_ID collection, EXTERN_DATA_WAREHOUSE_ID node,
                                             EXTERN_DATA_WAREHOUSE_ID* out) {
  return kEdge.Guarded(SD_SOURCE(CollectionFindMember),
                       [&](const char*) { Store(out, m_pMuseum->FindMember(collection, node)); });
}

HRESULT CCoForestShare::CollectionFindNamedMember(EXTERN_DATA_COLLECTION_ID collection, const char* name,
                                                  EXTERN_DATA_WAREHOUSE_ID* out) {
  return kEdge.Guarded(SD_SOURCE(CollectionFindNamedMember),
                       [&](const char*) { Store(out, m_pMuseum->FindNamedMember(collection, name)); });
}

// Steps through the members until one has the wanted label or the collection yields 0, and returns
// that node or 0. The starting node is itself a candidate. For members 5, 7 and 9 where only 9
// carries the label, a forward walk from 5 tests 5 and 7, moves to 9 and returns 9; a backward
// walk from 7 tests 7 and 5 and returns 0 when no member precedes 5.
EXTERN_DATA_WAREHOUSE_ID CCoForestShare::WalkLabel(EXTERN_DATA_COLLECTION_ID collection, LONG label,
                                                   EXTERN_DATA_WAREHOUSE_ID node, bool forward) {
  // The node is tested first, so the forest is never asked for the label of 0. A label of
  // edttUNDEFINED ends the loop at once and so accepts every member. Asking the forest for labels
  // relies on DropFromCollections having taken removed nodes out of the collection.
  while (node && label != edttUNDEFINED && m_pForest->GetLabel(node) != label)
    node = forward ? m_pMuseum->NextMember(collection, node) : m_pMuseum->PreviousMember(collection, node);
  return node;
}

HRESULT CCoForestShare::CollectionFirst(EXTERN_DATA_COLLECTION_ID collection, EXTERN_DATA_TYPE_TAG label,
                                        EXTERN_DATA_WAREHOUSE_ID* out) {
  return kEdge.Guarded(SD_SOURCE(CollectionFirst), [&](const char*) {
    // The first member is passed in directly, so it is returned itself if its label fits.
    Store(out, WalkLabel(collection, label, m_pMuseum->FirstMember(collection), true));
  });
}

HRESULT CCoForestShare::CollectionLast(EXTERN_DATA_COLLECTION_ID collection, EXTERN_DATA_TYPE_TAG label,
                                       EXTERN_DATA_WAREHOUSE_ID* out) {
  return kEdge.Guarded(SD_SOURCE(CollectionLast), [&](const char*) {
    // Searches from the end backwards, which gives the last member with the label.
    Store(out, WalkLabel(collection, label, m_pMuseum->LastMember(collection), false));
  });
}

HRESULT CCoForestShare::CollectionNext(EXTERN_DATA_COLLECTION_ID collection, EXTERN_DATA_TYPE_TAG label,
                                       EXTERN_DATA_WAREHOUSE_ID start, EXTERN_DATA_WAREHOUSE_ID* out) {
  return kEdge.Guarded(SD_SOURCE(CollectionNext), [&](const char*) {
    // The walk begins one member after start, so start is not tested again. Passing each result
    // back in as start visits the matching members one by one, until 0 comes out.
    Store(out, WalkLabel(collection, label, m_pMuseum->NextMember(collection, start), true));
  });
}

HRESULT CCoForestShare::CollectionPrevious(EXTERN_DATA_COLLECTION_ID collection, EXTERN_DATA_TYPE_TAG label,
                                           EXTERN_DATA_WAREHOUSE_ID start, EXTERN_DATA_WAREHOUSE_ID* out) {
  return kEdge.Guarded(SD_SOURCE(CollectionPrevious), [&](const char*) {
    // The mirror of CollectionNext: both the first step and the walk must go backwards, or the
    // search would turn round and come back to start.
    Store(out, WalkLabel(collection, label, m_pMuseum->PreviousMember(collection, start), false));
  });
}

HRESULT CCoForestShare::CollectionFlexnameMember(EXTERN_DATA_COLLECTION_ID collection, EXTERN_DATA_WAREHOUSE_ID node,
                                                 const char* name) {
  return kEdge.Guarded(SD_SOURCE(CollectionFlexnameMember),
                       [&](const char*) { m_pMuseum->FlexnameMember(collection, node, name); });
}

// The buffer and its size go to the collections as given. Unlike GetName, this method declares no
// missing-parameter error of its own for the buffer.
HRESULT CCoForestShare::CollectionMemberName(EXTERN_DATA_COLLECTION_ID collection, EXTERN_DATA_WAREHOUSE_ID node,
                                             LONG size, char* buffer) {
  return kEdge.Guarded(SD_SOURCE(CollectionMemberName),
                       [&](const char*) { m_pMuseum->MemberName(collection, node, size, buffer); });
}

HRESULT CCoForestShare::CollectionNameMember(EXTERN_DATA_COLLECTION_ID collection, EXTERN_DATA_WAREHOUSE_ID node,
                                             const char* name) {
  return kEdge.Guarded(SD_SOURCE(CollectionNameMember),
                       [&](const char*) { m_pMuseum->NameMember(collection, node, name); });
}

// Ends the node's membership in this one collection. The forest is not called, so the node stays
// in the tree, whereas Remove takes it out of both.
HRESULT CCoForestShare::CollectionRemove(EXTERN_DATA_COLLECTION_ID collection, EXTERN_DATA_WAREHOUSE_ID node) {
  return kEdge.Guarded(SD_SOURCE(CollectionRemove), [&](const char*) { m_pMuseum->RemoveMember(collection, node); });
}

HRESULT CCoForestShare::CollectionReset(EXTERN_DATA_COLLECTION_ID collection) {
  return kEdge.Guarded(SD_SOURCE(CollectionReset), [&](const char*) { m_pMuseum->Reset(collection); });
}

// Uses Answer, so a null out pointer is an error here, unlike in the collection searches above
// that go through Store.
HRESULT CCoForestShare::CollectionSize(EXTERN_DATA_COLLECTION_ID collection, ULONG* out) {
  return kEdge.Answer(SD_SOURCE(CollectionSize), out, "puSize", [&] { return m_pMuseum->Size(collection); });
}
