// CCoForestShare: the IShareData, IShareData2 and IShareData3 side of the
// warehouse object CoForest. It owns the node forest, the named
// collections, the file-type table and the list of open storages.
//
// Every method is a thin guarded entry (the MethodEdge of
// foundation/ComBoundary.h): it checks its out-pointers (error
// 10166 naming the parameter), makes one call into the forest, the
// collections, the storages or the file types, and derives its HRESULT from
// the error stack (S_OK: nothing pending; E_FAIL: an error of severity 2 or
// more pending; S_FALSE: only warnings pending). The stack is not cleared on
// entry. An exception escaping a callee becomes error 10070.
#pragma once

#include "interfaces/IShareData.h"
#include "platwin/platwin.h"

// Forward declarations are enough here because the class holds and returns these types solely as
// pointers. Code that calls through such a pointer, or deletes it, needs the full definition
// first, since deleting an incomplete type skips its destructor.
class Forest;
class Museum;
class FileTypes;
class Storage;

// IShareData and IShareData3 are two separate bases, so converting this object to one or the other
// can give different addresses; go through a typed cast, never through void*. The IShareData2
// methods are overridden by way of the IShareData3 base. Where both bases declare a method with
// the same signature, the single override below serves callers of either one.
class CCoForestShare : public IShareData, public IShareData3 {
 public:
  // Construction leaves all four pointers null and can report no failure, so CreateWarehouse has
  // to succeed before the object is used.
  CCoForestShare() = default;
  virtual ~CCoForestShare();
  // A copy would hold the same raw pointers as its source, and both destructors would then act on
  // one forest, so copying is ruled out.
  CCoForestShare(const CCoForestShare&) = delete;
  CCoForestShare& operator=(const CCoForestShare&) = delete;

  // Makes the forest, the collections and the file-type table; E_OUTOFMEMORY
  // when one of them cannot be made.
  HRESULT CreateWarehouse();

  // The accessors lend a pointer and pass no ownership on; a caller must not delete the result or
  // keep it beyond this object's life. Before CreateWarehouse they return null.
  Forest* GetForest() const { return m_pForest; }
  Museum* GetMuseum() const { return m_pMuseum; }
  // The table is handed out as const, so code outside the class can query file types but not alter
  // them.
  const FileTypes* GetFileTypes() const { return m_pFileTypes; }
  // Null here simply means that no storage is open. Fetch the head again after opening or closing
  // a storage, as either can change it.
  Storage* GetStorages() const { return m_pStorages; }

  // ---- Shared by IShareData and IShareData2/3 ---------------------------------------
  HRESULT STDMETHODCALLTYPE AddChild(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG lDataFlags,
                                     EXTERN_DATA_WAREHOUSE_ID* pdwhChildAdded) override;
  HRESULT STDMETHODCALLTYPE AddSibling(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG lDataFlags,
                                       EXTERN_DATA_WAREHOUSE_ID* pdwhSiblingAdded) override;
  HRESULT STDMETHODCALLTYPE Remove(EXTERN_DATA_WAREHOUSE_ID edwhTarget) override;
  // The stack is not cleared on entry, so the HRESULT speaks for everything pending, not just for
  // this call. If an earlier call left an error of severity 2, Changed returns E_FAIL even when
  // its own work went through.
  HRESULT STDMETHODCALLTYPE Changed(EXTERN_DATA_WAREHOUSE_ID edwhTarget) override;
  HRESULT STDMETHODCALLTYPE GetData(EXTERN_DATA_WAREHOUSE_ID edwhTarget, TagRef** ppData) override;
  HRESULT STDMETHODCALLTYPE GetIndex(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG* pIdx) override;
  // Index, Label and Name are the writing halves of GetIndex, GetLabel and GetName. The bare noun
  // is no sure sign of a setter, though: Child, Parent, Root and Sibling below are reads that
  // answer through an out-pointer.
  HRESULT STDMETHODCALLTYPE Index(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG lIdx) override;
  HRESULT STDMETHODCALLTYPE GetLabel(EXTERN_DATA_WAREHOUSE_ID edwhTarget, EXTERN_DATA_TYPE_TAG* pdttLabel) override;
  HRESULT STDMETHODCALLTYPE Label(EXTERN_DATA_WAREHOUSE_ID edwhTarget, EXTERN_DATA_TYPE_TAG edttLabel) override;
  // The caller supplies the buffer, and lSize comes before it in the argument list. The size is a
  // signed LONG here, while ExtensionStr takes an unsigned one.
  HRESULT STDMETHODCALLTYPE GetName(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG lSize, char* pName) override;
  HRESULT STDMETHODCALLTYPE Name(EXTERN_DATA_WAREHOUSE_ID edwhTarget, const char* pName) override;
  HRESULT STDMETHODCALLTYPE SetData(EXTERN_DATA_WAREHOUSE_ID edwhTarget, TagRef* pData) override;
  HRESULT STDMETHODCALLTYPE Child(EXTERN_DATA_WAREHOUSE_ID edwhTarget, EXTERN_DATA_WAREHOUSE_ID* pdwhAChild) override;
  HRESULT STDMETHODCALLTYPE Parent(EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                   EXTERN_DATA_WAREHOUSE_ID* pdwhTheParent) override;
  HRESULT STDMETHODCALLTYPE Root(EXTERN_DATA_WAREHOUSE_ID edwhTarget, EXTERN_DATA_WAREHOUSE_ID* pdwhTheRoot) override;
  HRESULT STDMETHODCALLTYPE Sibling(EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                    EXTERN_DATA_WAREHOUSE_ID* pdwhASibling) override;
  // In the Find methods the search criterion comes first and the node second, the reverse of calls
  // such as GetLabel and Label.
  HRESULT STDMETHODCALLTYPE FindAncestor(EXTERN_DATA_TYPE_TAG edttType, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                         EXTERN_DATA_WAREHOUSE_ID* pdwhAnAncestor) override;
  HRESULT STDMETHODCALLTYPE FindChild(EXTERN_DATA_TYPE_TAG edttType, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                      EXTERN_DATA_WAREHOUSE_ID* pdwhAChild) override;
  HRESULT STDMETHODCALLTYPE FindDescendant(EXTERN_DATA_TYPE_TAG edttType, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                           EXTERN_DATA_WAREHOUSE_ID* pdwhADescendant) override;
  // Matches on label and index together. FindIndexedChild, whose name differs by two letters,
  // takes the index alone.
  HRESULT STDMETHODCALLTYPE FindIndexChild(EXTERN_DATA_TYPE_TAG edttType, LONG lIdx, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                           EXTERN_DATA_WAREHOUSE_ID* pdwhAChild) override;
  HRESULT STDMETHODCALLTYPE FindSibling(EXTERN_DATA_TYPE_TAG edttType, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                        EXTERN_DATA_WAREHOUSE_ID* pdwhASibling) override;
  HRESULT STDMETHODCALLTYPE FindNamedAncestor(const char* pName, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                              EXTERN_DATA_WAREHOUSE_ID* pdwhAnAncestor) override;
  HRESULT STDMETHODCALLTYPE FindNamedChild(const char* pName, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                           EXTERN_DATA_WAREHOUSE_ID* pdwhAChild) override;
  HRESULT STDMETHODCALLTYPE FindNamedDescendant(const char* pName, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                                EXTERN_DATA_WAREHOUSE_ID* pdwhADescendant) override;
  HRESULT STDMETHODCALLTYPE FindNamedSibling(const char* pName, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                             EXTERN_DATA_WAREHOUSE_ID* pdwhASibling) override;
  // No registration cookie is handed back, so a callback is identified by the pair of pointer and
  // node. Keep both values and pass the same pair to Unadvise.
  HRESULT STDMETHODCALLTYPE Advise(ICallback* pICallback, EXTERN_DATA_WAREHOUSE_ID edwhTarget) override;
  HRESULT STDMETHODCALLTYPE Unadvise(ICallback* pICallback, EXTERN_DATA_WAREHOUSE_ID edwhTarget) override;
  HRESULT STDMETHODCALLTYPE Close(EXTERN_DATA_STORAGE_ID edstTarget) override;
  // Create receives the file type by value because the caller chooses it; Open takes a pointer, so
  // the type can travel back to the caller. Both get their storage from NewStorage and finish in
  // SettleStorage, which decides whether it stays in the list.
  HRESULT STDMETHODCALLTYPE Create(EXTERN_DATA_WAREHOUSE_ID edwhTarget, const char* pFileName,
                                   EXTERN_FILE_TYPE_TAG efttFileType, EXTERN_DATA_STORAGE_ID* pdstResult) override;
  // An identifier goes out through pdstResult only if the storage bound its file; otherwise
  // SettleStorage releases the storage.
  HRESULT STDMETHODCALLTYPE Open(EXTERN_DATA_WAREHOUSE_ID edwhTarget, const char* pFileName, ULONG uFlags,
                                 EXTERN_FILE_TYPE_TAG* pfttFileType, EXTERN_DATA_STORAGE_ID* pdstResult) override;
  // Takes a storage identifier, as given out by Open or Create, and not the node the file was
  // opened on.
  HRESULT STDMETHODCALLTYPE Save(EXTERN_DATA_STORAGE_ID edstTarget, ULONG uFlags) override;
  HRESULT STDMETHODCALLTYPE SaveAs(EXTERN_DATA_STORAGE_ID edstTarget, const char* pFileName, ULONG uFlags) override;

  // ---- IShareData2 ------------------------------------------------------------------------
  HRESULT STDMETHODCALLTYPE FindIndexedChild(LONG lIdx, EXTERN_DATA_WAREHOUSE_ID edwhTarget,
                                             EXTERN_DATA_WAREHOUSE_ID* pdwhAChild) override;
  HRESULT STDMETHODCALLTYPE CountFilters(EXTERN_FILE_TYPE_TAG efttFileType, ULONG* puCount) override;
  HRESULT STDMETHODCALLTYPE DisplayOrder(EXTERN_FILE_TYPE_TAG efttFileType, ULONG uFilter, ULONG* puOrder) override;
  HRESULT STDMETHODCALLTYPE ExtensionStr(EXTERN_FILE_TYPE_TAG efttFileType, ULONG uFilter, ULONG uSize,
                                         char* pExtStr) override;
  HRESULT STDMETHODCALLTYPE FilterStrID(EXTERN_FILE_TYPE_TAG efttFileType, ULONG uFilter, ULONG* puStrID) override;
  // Starts a walk over the filters of one file type: pass the result to NextFilter as
  // uPreviousFilter, and so on.
  HRESULT STDMETHODCALLTYPE FirstFilter(EXTERN_FILE_TYPE_TAG efttFileType, ULONG* puFilter) override;
  // Unlike its neighbours this takes no file type, so the filter value alone must determine the
  // flag.
  HRESULT STDMETHODCALLTYPE FlagFromFilter(ULONG uFilter, ULONG* puFlag) override;
  // The answer is in *pbSupported. S_OK says merely that no error is pending, so it must not be
  // read as "supported".
  HRESULT STDMETHODCALLTYPE IsLoadSupported(EXTERN_FILE_TYPE_TAG efttFileType, ULONG uFilter,
                                            BYTE* pbSupported) override;
  HRESULT STDMETHODCALLTYPE IsSaveObjSupported(EXTERN_FILE_TYPE_TAG efttFileType, ULONG uFilter,
                                               BYTE* pbSupported) override;
  HRESULT STDMETHODCALLTYPE IsSaveSupported(EXTERN_FILE_TYPE_TAG efttFileType, ULONG uFilter,
                                            BYTE* pbSupported) override;
  HRESULT STDMETHODCALLTYPE NextFilter(EXTERN_FILE_TYPE_TAG efttFileType, ULONG uPreviousFilter,
                                       ULONG* puNextFilter) override;
  HRESULT STDMETHODCALLTYPE QuorlanePostLoad(EXTERN_DATA_STORAGE_ID edstTarget, LONG lArgument) override;
  HRESULT STDMETHODCALLTYPE QuorlanePreSave(EXTERN_DATA_STORAGE_ID edstTarget, LONG lArgument) override;
  // AssignIndex, HighIndex, LowIndex, NextIndex and GetIndex share one signature, so the compiler
  // will not notice if one is called in place of another.
  HRESULT STDMETHODCALLTYPE AssignIndex(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG* pIdx) override;
  HRESULT STDMETHODCALLTYPE HighIndex(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG* pIdx) override;
  HRESULT STDMETHODCALLTYPE LowIndex(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG* pIdx) override;
  HRESULT STDMETHODCALLTYPE NextIndex(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG* pIdx) override;
  // dwhRelative and dwhMember are adjacent and of the same type, so swapping them compiles without
  // complaint. The first is the reference for lPosition, the second is the node being added.
  HRESULT STDMETHODCALLTYPE CollectionAdd(EXTERN_DATA_COLLECTION_ID dciTarget, LONG lPosition,
                                          EXTERN_DATA_WAREHOUSE_ID dwhRelative, EXTERN_DATA_WAREHOUSE_ID dwhMember,
                                          const char* pName) override;
  HRESULT STDMETHODCALLTYPE CollectionCopy(EXTERN_DATA_COLLECTION_ID dciSource, const char* pName,
                                           EXTERN_DATA_COLLECTION_ID* pdciResult) override;
  HRESULT STDMETHODCALLTYPE CollectionDelete(EXTERN_DATA_COLLECTION_ID dciTarget) override;
  HRESULT STDMETHODCALLTYPE CollectionGet(const char* pName, EXTERN_DATA_COLLECTION_ID* pdciResult) override;
  HRESULT STDMETHODCALLTYPE CollectionNew(const char* pName, EXTERN_DATA_COLLECTION_ID* pdciResult) override;
  HRESULT STDMETHODCALLTYPE CollectionFindMember(EXTERN_DATA_COLLECTION_ID dciToSearch,
                                                 EXTERN_DATA_WAREHOUSE_ID dwhMember,
                                                 EXTERN_DATA_WAREHOUSE_ID* pdwhResult) override;
  HRESULT STDMETHODCALLTYPE CollectionFindNamedMember(EXTERN_DATA_COLLECTION_ID dciToSearch, const char* pName,
                                                      EXTERN_DATA_WAREHOUSE_ID* pdwhResult) override;
  // Label 0 accepts any member, following WalkLabel. For members labelled 5, 7, 5, a forward walk
  // from the first looking for 7 stops at the second, and so does a backward walk from the third.
  HRESULT STDMETHODCALLTYPE CollectionFirst(EXTERN_DATA_COLLECTION_ID dciToSearch, EXTERN_DATA_TYPE_TAG edttType,
                                            EXTERN_DATA_WAREHOUSE_ID* pdwhResult) override;
  HRESULT STDMETHODCALLTYPE CollectionFlexnameMember(EXTERN_DATA_COLLECTION_ID dciTarget,
                                                     EXTERN_DATA_WAREHOUSE_ID dwhMember, const char* pName) override;
  HRESULT STDMETHODCALLTYPE CollectionLast(EXTERN_DATA_COLLECTION_ID dciToSearch, EXTERN_DATA_TYPE_TAG edttType,
                                           EXTERN_DATA_WAREHOUSE_ID* pdwhResult) override;
  // Reads a member's name into the caller's buffer; CollectionNameMember, with the words
  // transposed, takes a name to set. The name is looked up by collection and member together,
  // apart from the node's own Name.
  HRESULT STDMETHODCALLTYPE CollectionMemberName(EXTERN_DATA_COLLECTION_ID dciToSearch,
                                                 EXTERN_DATA_WAREHOUSE_ID dwhMember, LONG lSize,
                                                 char* pName) override;
  HRESULT STDMETHODCALLTYPE CollectionNameMember(EXTERN_DATA_COLLECTION_ID dciTarget, EXTERN_DATA_WAREHOUSE_ID dwhMember,
                                                 const char* pName) override;
  // To continue a walk, pass the last result as dwhStart and keep the same label.
  HRESULT STDMETHODCALLTYPE CollectionNext(EXTERN_DATA_COLLECTION_ID dciToSearch, EXTERN_DATA_TYPE_TAG edttType,
                                           EXTERN_DATA_WAREHOUSE_ID dwhStart,
                                           EXTERN_DATA_WAREHOUSE_ID* pdwhResult) override;
  HRESULT STDMETHODCALLTYPE CollectionPrevious(EXTERN_DATA_COLLECTION_ID dciToSearch, EXTERN_DATA_TYPE_TAG edttType,
                                               EXTERN_DATA_WAREHOUSE_ID dwhStart,
                                               EXTERN_DATA_WAREHOUSE_ID* pdwhResult) override;
  HRESULT STDMETHODCALLTYPE CollectionRemove(EXTERN_DATA_COLLECTION_ID dciTarget,
                                             EXTERN_DATA_WAREHOUSE_ID dwhMember) override;
  HRESULT STDMETHODCALLTYPE CollectionReset(EXTERN_DATA_COLLECTION_ID dciTarget) override;
  HRESULT STDMETHODCALLTYPE CollectionSize(EXTERN_DATA_COLLECTION_ID dciTarget, ULONG* puSize) override;

  // ---- IShareData3 ------------------------------------------------------------------------
  HRESULT STDMETHODCALLTYPE GetTagRefType(EXTERN_DATA_WAREHOUSE_ID edwhTarget, ULONG* pTagRefType) override;
  // Despite its l prefix the parameter is a pointer, and so are those of DescendantCount and
  // TreeDepth.
  HRESULT STDMETHODCALLTYPE ChildCount(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG* lChildCount) override;
  HRESULT STDMETHODCALLTYPE DescendantCount(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG* lDescendantCount) override;
  HRESULT STDMETHODCALLTYPE TreeDepth(EXTERN_DATA_WAREHOUSE_ID edwhTarget, LONG* lTreeDepth) override;
  HRESULT STDMETHODCALLTYPE LogNode(EXTERN_DATA_WAREHOUSE_ID edwhTarget) override;
  HRESULT STDMETHODCALLTYPE LogTree(EXTERN_DATA_WAREHOUSE_ID edwhTarget) override;

 private:
  // A storage of the open-storage list, or null after declaring 10233 (no
  // storage open) or 10242 (not in the list).
  Storage* FindStorage(EXTERN_DATA_STORAGE_ID id, const char* source);
  // Shared part of Open and Create: a new storage for the node, in the list.
  Storage* NewStorage(EXTERN_DATA_WAREHOUSE_ID node);
  // Keeps a storage that bound its file (listener on its node, identifier
  // out), or releases one that did not.
  void SettleStorage(Storage* storage, bool bound, EXTERN_DATA_STORAGE_ID* result);
  // Walks a collection from `start` in one direction to the first member
  // with the label (any member for label 0).
  EXTERN_DATA_WAREHOUSE_ID WalkLabel(EXTERN_DATA_COLLECTION_ID collection, LONG label, EXTERN_DATA_WAREHOUSE_ID start,
                                     bool forward);
  // Static so that it can serve as a plain function pointer; context takes the place of the
  // missing this. Being void*, it must be cast back to exactly the type it was passed as.
  // Collections refer to their members by node identifier, so a removed node has to be dropped
  // from them as well.
  static void DropFromCollections(void* context, EXTERN_DATA_WAREHOUSE_ID node);

  // These are raw pointers, which nothing frees automatically; whatever this object owns has to be
  // released in the destructor's body.
  Forest* m_pForest = nullptr;
  // FindStorage tells two failures apart by this pointer: null gives 10233, while a list without
  // the wanted identifier gives 10242.
  Storage* m_pStorages = nullptr;  // head of the open-storage list
  Museum* m_pMuseum = nullptr;
  FileTypes* m_pFileTypes = nullptr;
};
