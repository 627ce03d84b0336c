// Museum: the named collections of one warehouse.
//
// A collection is an ordered set of node identifiers; each member may carry
// a name of its own, unique within the collection (byte for byte). Member
// and name lookups are hashed: bins grow sixteenfold when they average more
// than ten members and shrink eightfold below one tenth, never below 100
// once a table exists; the adjustment happens when a node or a name is
// hashed, before the bin is used.
//
// Collections are addressed by 32-bit identifiers from the platform handle
// table. Identifier 0 is "no collection" (error 10166 naming the parameter
// where one is required); an identifier that is stale or belongs to another
// museum is refused with error 10169. Errors are declared on the error stack
// with severity 2 and the source "Storvik Museum::<operation>".
//
// Names of collections and members are copied into the warehouse's private
// heap; member and collection records come from the general allocator and
// the bin arrays from i_malloc0 without a heap.
#pragma once

#include "interfaces/IShareData.h"
#include "platwin/platwin.h"

struct MuseumCollection;
struct MuseumMember;

// Handle-table kind of collection identifiers.
inline constexpr DWORD kMuseumCollectionHandleKind = 0x4D555343u;  // "MUSC"

class Museum {
 public:
  // Bin count bounds.
  static constexpr ULONG kMinBins = 100;
  static constexpr ULONG kMaxBins = 0xFFFFFFFu;
  // Longest member name kept by AddMember (longer names are cut).
  static constexpr ULONG kMaxMemberName = 255;

  explicit Museum(HANDLE heap);
  // Every collection is emptied and freed.
  ~Museum();
  Museum(const Museum&) = delete;
  Museum& operator=(const Museum&) = delete;

  // The collection with exactly that name, newest first; 0 when none or for
  // a null or empty name.
  EXTERN_DATA_COLLECTION_ID FindCollection(const char* name);
  // FindCollection, or else a new empty collection (10166 "pName" for a
  // null or empty name).
  EXTERN_DATA_COLLECTION_ID NewCollection(const char* name);
  // Copies every member of `source` (in order, with names) to the end of the
  // collection of that name, made when missing. Members already there are
  // skipped; members whose name is taken there are skipped with 10172.
  // Source 0: the destination is returned unchanged.
  EXTERN_DATA_COLLECTION_ID Copy(EXTERN_DATA_COLLECTION_ID source, const char* name);
  // Empties and frees the collection; 0: true.
  bool Delete(EXTERN_DATA_COLLECTION_ID collection);

  // Position edcpBEFORE (1) puts the member before `relative` (0: before the
  // first), any other value after it (0: after the last). A member already
  // in the collection stays as it is (true). An empty name is no name.
  bool AddMember(EXTERN_DATA_COLLECTION_ID collection, LONG position, EXTERN_DATA_WAREHOUSE_ID relative,
                 EXTERN_DATA_WAREHOUSE_ID node, const char* name);
  // A node that is not a member: true.
  bool RemoveMember(EXTERN_DATA_COLLECTION_ID collection, EXTERN_DATA_WAREHOUSE_ID node);
  // The node leaves every collection; node 0: true.
  bool RemoveFromAll(EXTERN_DATA_WAREHOUSE_ID node);
  // Removes every member and frees the bins.
  bool Reset(EXTERN_DATA_COLLECTION_ID collection);

  EXTERN_DATA_WAREHOUSE_ID FindMember(EXTERN_DATA_COLLECTION_ID collection, EXTERN_DATA_WAREHOUSE_ID node);
  EXTERN_DATA_WAREHOUSE_ID FindNamedMember(EXTERN_DATA_COLLECTION_ID collection, const char* name);
  EXTERN_DATA_WAREHOUSE_ID FirstMember(EXTERN_DATA_COLLECTION_ID collection);
  EXTERN_DATA_WAREHOUSE_ID LastMember(EXTERN_DATA_COLLECTION_ID collection);
  // 0 at the end or when `node` is not a member (node 0: 10166 "dwhStart").
  EXTERN_DATA_WAREHOUSE_ID NextMember(EXTERN_DATA_COLLECTION_ID collection, EXTERN_DATA_WAREHOUSE_ID node);
  EXTERN_DATA_WAREHOUSE_ID PreviousMember(EXTERN_DATA_COLLECTION_ID collection, EXTERN_DATA_WAREHOUSE_ID node);
  // Copies the member's name; an unnamed member gives an empty text and
  // null, a non-member null without error; size 0 or too small: 10164.
  char* MemberName(EXTERN_DATA_COLLECTION_ID collection, EXTERN_DATA_WAREHOUSE_ID node, LONG size, char* buffer);
  // Names the member (null: removes its name). A name held by another
  // member: 10170. A new name equal to the old one ignoring case keeps the old.
  bool NameMember(EXTERN_DATA_COLLECTION_ID collection, EXTERN_DATA_WAREHOUSE_ID node, const char* name);
  // Like NameMember, but a name held by another member becomes the first
  // free of name2, name3, ...
  bool FlexnameMember(EXTERN_DATA_COLLECTION_ID collection, EXTERN_DATA_WAREHOUSE_ID node, const char* name);
  // Member count; 0 for collection 0.
  ULONG Size(EXTERN_DATA_COLLECTION_ID collection);

  // ---- Hash tables (exposed for tests and diagnostics) -----------------------------
  // Bin of the node / name after adjusting the bin count; 0xFFFFFFFF on error.
  ULONG Hash(EXTERN_DATA_COLLECTION_ID collection, EXTERN_DATA_WAREHOUSE_ID node);
  ULONG NameHash(EXTERN_DATA_COLLECTION_ID collection, const char* name);
  bool MainResize(EXTERN_DATA_COLLECTION_ID collection, ULONG bins);
  bool NameResize(EXTERN_DATA_COLLECTION_ID collection, ULONG bins);
  // Current bin counts (0 until first used).
  bool BinCounts(EXTERN_DATA_COLLECTION_ID collection, ULONG& mainBins, ULONG& nameBins);

 private:
  MuseumCollection* Resolve(EXTERN_DATA_COLLECTION_ID id);
  // The common checks: 0 gives 10166 naming `param`, a foreign or stale
  // identifier 10169; null then.
  MuseumCollection* Check(EXTERN_DATA_COLLECTION_ID id, const char* param, const char* source);

  ULONG HashOf(MuseumCollection* c, EXTERN_DATA_WAREHOUSE_ID node);
  ULONG NameHashOf(MuseumCollection* c, const char* name);
  bool ResizeMain(MuseumCollection* c, ULONG bins);
  bool ResizeNames(MuseumCollection* c, ULONG bins);
  MuseumMember* FindInBin(MuseumCollection* c, ULONG bin, EXTERN_DATA_WAREHOUSE_ID node);
  MuseumMember* FindNamedInBin(MuseumCollection* c, ULONG bin, const char* name);
  MuseumMember* Lookup(MuseumCollection* c, EXTERN_DATA_WAREHOUSE_ID node);
  MuseumMember* LookupName(MuseumCollection* c, const char* name);
  bool Add(MuseumCollection* c, LONG position, EXTERN_DATA_WAREHOUSE_ID relative, EXTERN_DATA_WAREHOUSE_ID node,
           const char* name);
  bool RemoveRecord(MuseumCollection* c, EXTERN_DATA_WAREHOUSE_ID node);
  bool TakeOutOfNameBin(MuseumCollection* c, MuseumMember* m, const char* source);
  bool ResetRecord(MuseumCollection* c);
  bool Rename(MuseumCollection* c, MuseumMember* m, const char* name);
  MuseumCollection* Make(const char* name);
  void Free(MuseumCollection* c);

  char* CopyText(const char* text, ULONG maxLength);

  HANDLE m_hHeap;
  MuseumCollection* m_pCollections = nullptr;  // newest first
};
