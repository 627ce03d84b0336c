// NativeIO: the warehouse's own project file (file type 1, extension "qrl2").
//
// The file holds one node tree (the storage's root and everything below it)
// with every tagged record the nodes carry and every record those records
// hold as children. It is laid out like a small heap (all numbers
// little-endian, offsets absolute):
//
//   header (40 bytes at 0): u32 marker 0x786D9FAD, u32 version 1, u32 number
//     of tag-reference entries, u32 number of nodes, u64 A (block table),
//     u64 B (tag-reference table), u64 C (table of contents);
//   data blocks between 40 and A, one per stored part of each object, with
//     holes where space was freed;
//   block table at A (BlockIndex.h), tag-reference table at B
//     (TagRefTable.h), table of contents at C: one record per node in
//     pre-order, children youngest first: u32 parent position (0xFFFFFFFF
//     for the root), u32 flags, u32 label, u32 index, u32 payload key (0 =
//     none), u32 name length with its NUL (0 = unnamed), the name.
//
// Loading rebuilds the tree at once; payloads are recreated from their
// blocks by type code when first read (Fetch), or all at the end of a full
// load. With load flag 4 (lazy) they stay in the file until a client reads
// them. Because children are stored youngest first and each is added as the
// youngest, sibling order after a load is the reverse of the order at save
// time.
//
// Saving keeps the layout rules of the format (first-fit reuse of the space
// freed by payloads read since the load) but never writes into the open
// file: it works on a copy and renames the copy over the file at the end
// (ReplacementFile.h), so an interrupted or failed save leaves the old file
// as it was. A file the storage could only open for reading is not
// replaced: its save fails as its first write would ("... SaveHeader").
// Further choices of this implementation:
//  - the root is always written, whatever its flags; flag bit 0 (transient)
//    leaves out the nodes below the root that carry it, with their subtrees.
//    A saved file therefore always holds at least one node and loads again;
//  - each save builds its tag-reference table from the tree being saved
//    (keys 1, 2, 3, ... that lead back to the object); what the previous
//    table held is dropped first: chains of entries left from a load are
//    freed, tags of entries left from an earlier save are released and their
//    chains freed, so no stale entry is ever written and no space is lost;
//  - an object carried by several nodes or held by several parents is
//    written once; its children are registered once (the stored reference
//    count counts the nodes and parents that refer to it);
//  - a recreated object whose entry is still referenced stays tagged by the
//    table, so a second node reading it later never sees a freed object;
//  - one Fetch is all or nothing: references are released and chains freed
//    only when the payload and all its children were recreated;
//  - a save first reads every payload still in the file; when one cannot be
//    read the save stops ("... [read pending payloads]") and the file stays
//    as it was, rather than writing the tree without that payload;
//  - children are written under the keys of the save's table (the keying
//    installed with TagRef::SetChildKeyFunction for the time of the save;
//    the keying found before is put back). A record that still holds a key
//    read from a file instead of its child is refused ("... [register]");
//  - a load refuses a block table whose lists, chains, holes and blocks do
//    not fit together (a chain going on after its last part, two of them
//    sharing bytes, one reaching into the end-of-data hole), since a later
//    save would write over live data;
//  - a node that already carries the stored index keeps it (the forest
//    would refuse to give it the index it holds, so a file could not be
//    loaded again into its own indexed root).
//
// Record classes. Objects are recreated by type code through the makers of
// foundation/RecordMakers.h: each layer lists its record classes in a table
// of its own (RegisterWarehouseRecords, which the constructor calls,
// registers those of every layer the warehouse carries), so a new record
// class joins with one line in its own layer's table. Codes that name a
// known class without a maker (IsKnownTagRefType) fail with
// "... [vmxtrType switch not coded]", unknown codes with
// "... [vmxtrType default]" (error 10175).
#pragma once

#include <cstdio>
#include <vector>

#include "warehouse/BaseIO.h"
#include "warehouse/formats/TagRefTable.h"

class BlockIndex;
class StreamProxy;

class NativeIO : public BaseIO {
 public:
  static constexpr ULONG kFileMarker = 0x786D9FADu;
  static constexpr ULONG kFileVersion = 1;
  static constexpr ULONG kHeaderBytes = 40;
  static constexpr ULONG kMinFileBytes = 43;
  static constexpr ULONG kNoParent = 0xFFFFFFFFu;
  static constexpr ULONG kLazyLoadFlag = 4;
  static constexpr ULONG kTocRecordBytes = 24;

  explicit NativeIO(Storage* storage);
  ~NativeIO() override;

  bool Fetch(EXTERN_DATA_WAREHOUSE_ID node, ULONG key) override;
  bool Load(ULONG flags) override;
  bool Save(ULONG flags) override;

  // State after the last load or save (tests and tools).
  const BlockIndex* GetBlockIndex() const { return m_pIndex; }
  const TagRefTable* GetTable() const { return m_pTable; }
  ULONG GetEntryCount() const { return m_uEntryCount; }
  ULONG GetNodeCount() const { return m_uNodeCount; }
  LONGLONG GetBlockTableOffset() const { return m_llBlockTable; }
  LONGLONG GetTagTableOffset() const { return m_llTagTable; }
  LONGLONG GetTocOffset() const { return m_llToc; }

 private:
  struct FetchTransaction;
  struct SavedNode {
    EXTERN_DATA_WAREHOUSE_ID node;
    TagRef* payload;
  };

  bool LoadHeader(std::FILE* stream, LONGLONG fileSize);
  bool LoadTOC(std::FILE* stream, LONGLONG fileSize);
  bool ReadAllPayloads();
  bool SaveHeader(std::FILE* stream);
  bool SaveTOC(std::FILE* stream, const std::vector<SavedNode>& nodes);
  bool SaveTagRefs(std::FILE* stream);
  // Numbers the nodes to save and registers their payloads in `table`.
  bool RegisterTree(TagRefTable* table, std::vector<SavedNode>* nodes);
  bool RegisterObject(TagRefTable* table, TagRef* object, ULONG depth);
  // Frees the chains the current table still holds and drops it.
  void DropTable();
  TagRef* ReCreateTagRef(ULONG key);
  TagRef* ReCreate(ULONG key, ULONG depth);
  bool ReadParts(TagRef* object, const TagRefTable::Entry& entry);
  void CommitFetch();
  void AbortFetch();
  void ResetTables();

  BlockIndex* m_pIndex = nullptr;
  TagRefTable* m_pTable = nullptr;
  ULONG m_uEntryCount = 0;
  ULONG m_uNodeCount = 0;
  LONGLONG m_llBlockTable = -1;
  LONGLONG m_llTagTable = -1;
  LONGLONG m_llToc = -1;
  LONGLONG m_llFileSize = 0;        // of the file being read
  FetchTransaction* m_pFetch = nullptr;
};
