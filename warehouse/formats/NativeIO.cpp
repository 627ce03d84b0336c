// NativeIO: reading and writing the warehouse's own project file (header,
// data blocks, block table, tag-reference table, table of contents).
#include "warehouse/formats/NativeIO.h"

#include <sys/stat.h>

#include <memory>
#include <unordered_map>

#include "foundation/ErrorStack.h"
#include "foundation/RecordMakers.h"
#include "foundation/StreamProxy.h"
#include "foundation/TagRef.h"
#include "foundation/TagRefTypes.h"
#include "warehouse/Forest.h"
#include "warehouse/Storage.h"
#include "warehouse/WarehouseCodes.h"
#include "warehouse/WarehouseRecords.h"
#include "warehouse/formats/BlockIndex.h"
#include "warehouse/formats/FileWords.h"
#include "warehouse/formats/ReplacementFile.h"
#include "warehouse/formats/TagRefTable.h"

namespace {

// Nesting limits that keep a damaged file from exhausting the stack.
constexpr ULONG kMaxObjectDepth = 64;
constexpr ULONG kMaxTreeDepth = 4096;

constexpr LONG kTransientFlag = 1;

// The table of the save that is writing parts: children are written under
// the keys of that table.
const TagRefTable* g_savingTable = nullptr;
ULONG SavingKeyOf(const TagRef* child) { return g_savingTable != nullptr ? g_savingTable->KeyOfObject(child) : 0; }

// Installs the save's child keys for as long as it lives, then puts back the
// keying (and table) that was in place before.
class ChildKeyScope {
 public:
  explicit ChildKeyScope(const TagRefTable* table) : m_previousTable(g_savingTable) {
    g_savingTable = table;
    m_previous = TagRef::SetChildKeyFunction(&SavingKeyOf);
  }
  ~ChildKeyScope() {
    TagRef::SetChildKeyFunction(m_previous);
    g_savingTable = m_previousTable;
  }
  ChildKeyScope(const ChildKeyScope&) = delete;
  ChildKeyScope& operator=(const ChildKeyScope&) = delete;

 private:
  const TagRefTable* m_previousTable;
  TagRef::ChildKeyFunction m_previous = nullptr;
};

bool SeekTo(std::FILE* stream, LONGLONG offset) { return offset >= 0 && ::fseeko(stream, offset, SEEK_SET) == 0; }

LONGLONG StreamSize(std::FILE* stream) {
  struct stat info {};
  if (stream == nullptr || std::fflush(stream) != 0 || ::fstat(::fileno(stream), &info) != 0) return -1;
  return static_cast<LONGLONG>(info.st_size);
}

// Children youngest first.
std::vector<EXTERN_DATA_WAREHOUSE_ID> ChildrenOf(Forest* forest, EXTERN_DATA_WAREHOUSE_ID node) {
  std::vector<EXTERN_DATA_WAREHOUSE_ID> children;
  for (EXTERN_DATA_WAREHOUSE_ID c = forest->LastChild(node); c != 0; c = forest->NextSibling(c)) children.push_back(c);
  return children;
}

// Pre-order from `root`, children youngest first, calling visit(node) and
// descending only where it returns true.
template <class Visit>
void PreOrder(Forest* forest, EXTERN_DATA_WAREHOUSE_ID root, Visit visit) {
  std::vector<EXTERN_DATA_WAREHOUSE_ID> stack{root};
  while (!stack.empty()) {
    const EXTERN_DATA_WAREHOUSE_ID node = stack.back();
    stack.pop_back();
    if (!visit(node)) continue;
    const std::vector<EXTERN_DATA_WAREHOUSE_ID> children = ChildrenOf(forest, node);
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
}

}  // namespace

// Objects recreated during one Fetch, held by a temporary tag until the
// fetch is committed or abandoned.
struct NativeIO::FetchTransaction {
  struct Created {
    ULONG key;
    TagRef* object;
    ULONG tag;
    ULONG reads;
  };
  std::vector<Created> created;
  std::vector<ULONG> releases;  // entries recreated earlier and reached again

  Created* Find(ULONG key) {
    for (Created& c : created) {
      if (c.key == key) return &c;
    }
    return nullptr;
  }
};

NativeIO::NativeIO(Storage* storage) : BaseIO(storage) {
  // Every record class the warehouse carries can be recreated from here on.
  RegisterWarehouseRecords();
}

NativeIO::~NativeIO() {
  delete m_pIndex;
  delete m_pTable;
}

void NativeIO::ResetTables() {
  delete m_pIndex;
  delete m_pTable;
  m_pIndex = new BlockIndex(kHeaderBytes);
  m_pTable = new TagRefTable;
  m_uEntryCount = 0;
  m_uNodeCount = 0;
  m_llBlockTable = m_llTagTable = m_llToc = -1;
}

// ---- Load -------------------------------------------------------------------------

bool NativeIO::LoadHeader(std::FILE* stream, LONGLONG fileSize) {
  static const char kSource[] = "Storvik NativeIO::LoadHeader";
  BYTE header[kHeaderBytes];
  if (fileSize < kMinFileBytes || !SeekTo(stream, 0) || !filewords::ReadBytes(stream, header, kHeaderBytes)) {
    // A file that opens with the marker is one of ours cut short; anything
    // else too short is no native file.
    if (fileSize >= 4 && SeekTo(stream, 0) && filewords::ReadBytes(stream, header, 4) &&
        filewords::Get32(header) == kFileMarker) {
      ReportTruncated("Storvik NativeIO::LoadHeader {file size}");
      return false;
    }
    err_DeclareCode("Storvik NativeIO::LoadHeader {file size}", DWERR_WRONG_FILE_TYPE);
    return false;
  }
  if (filewords::Get32(header) != kFileMarker) {
    err_DeclareCode("Storvik NativeIO::LoadHeader {file marker}", DWERR_WRONG_FILE_TYPE);
    return false;
  }
  if (const ULONG version = filewords::Get32(header + 4); version >= 2) {
    ReportWithCounts(kSource, DWERR_FILE_VERSION_OF, {version});
    return false;
  }
  m_uEntryCount = filewords::Get32(header + 8);
  m_uNodeCount = filewords::Get32(header + 12);
  const ULONGLONG a = filewords::Get64(header + 16), b = filewords::Get64(header + 24), c = filewords::Get64(header + 32);
  // The field that breaks the order: a node count of at least 1, then the
  // block table, the tag-reference table and the contents, in this order
  // after the header.
  const ULONG damagedAt = m_uNodeCount == 0 ? 12 : a < kHeaderBytes ? 16 : a > b ? 24 : b > c ? 32 : 0;
  if (damagedAt != 0) {
    ReportWithCounts(kSource, DWERR_HEADER_DAMAGED, {damagedAt});
    return false;
  }
  // The tables are written last, the table of contents at the end: one
  // that starts beyond the end is in a file cut short.
  if (c > static_cast<ULONGLONG>(fileSize)) {
    ReportTruncated(kSource);
    return false;
  }
  m_llBlockTable = static_cast<LONGLONG>(a);
  m_llTagTable = static_cast<LONGLONG>(b);
  m_llToc = static_cast<LONGLONG>(c);
  return true;
}

bool NativeIO::LoadTOC(std::FILE* stream, LONGLONG fileSize) {
  Forest* forest = GetForest();
  const EXTERN_DATA_WAREHOUSE_ID root = GetRoot();
  std::vector<EXTERN_DATA_WAREHOUSE_ID> nodes;  // by TOC position
  std::vector<ULONG> depths;
  std::vector<char> name;
  std::unordered_map<ULONG, ULONG> carriers;  // nodes carrying each payload key
  for (ULONG i = 0; i < m_uNodeCount; ++i) {
    BYTE record[kTocRecordBytes];
    if (!filewords::ReadBytes(stream, record, kTocRecordBytes)) {
      // The table of contents ends the file: a record it lacks was cut off.
      if (std::feof(stream) != 0)
        ReportTruncated("Storvik NativeIO::LoadTOC [fread]");
      else
        ReportLoadFailure("Storvik NativeIO::LoadTOC [fread]");
      return false;
    }
    const ULONG parent = filewords::Get32(record);
    const LONG flags = static_cast<LONG>(filewords::Get32(record + 4));
    const LONG label = static_cast<LONG>(filewords::Get32(record + 8));
    const LONG index = static_cast<LONG>(filewords::Get32(record + 12));
    const ULONG key = filewords::Get32(record + 16);
    const ULONG nameLength = filewords::Get32(record + 20);
    // Indexes order the models of a file (the first model is the one of
    // the lowest index): a negative one is a changed word, not an index.
    if (index < 0 && index != EXTERN_DATA_NO_INDEX) {
      ReportWithCounts("Storvik NativeIO::LoadTOC [node index]", DWERR_NODE_INDEX, {i});
      return false;
    }
    // A payload key must name a record of the table, carried by no more
    // nodes than its entry counts: a changed key would otherwise attach
    // another node's record (or none) without a word.
    if (key != 0) {
      const TagRefTable::Entry* entry = m_pTable->Find(key);
      if (entry == nullptr) {
        ReportWithCounts("Storvik NativeIO::LoadTOC [payload key]", DWERR_NODE_NO_RECORD, {i});
        return false;
      }
      if (++carriers[key] > entry->refs) {
        ReportWithCounts("Storvik NativeIO::LoadTOC [payload key]", DWERR_NODE_REFERENCES, {entry->id});
        return false;
      }
    }
    if (nameLength > 0) {
      const LONGLONG position = ::ftello(stream);
      if (position < 0) {
        ReportLoadFailure("Storvik NativeIO::LoadTOC [fread pName]");
        return false;
      }
      if (nameLength > static_cast<ULONGLONG>(fileSize - position)) {
        ReportTruncated("Storvik NativeIO::LoadTOC [fread pName]");
        return false;
      }
      name.assign(nameLength + 1, '\0');
      if (!filewords::ReadBytes(stream, name.data(), nameLength)) {
        ReportLoadFailure("Storvik NativeIO::LoadTOC [fread pName]");
        return false;
      }
    }
    EXTERN_DATA_WAREHOUSE_ID node = 0;
    ULONG depth = 0;
    if (parent == kNoParent) {
      node = root;
      if (!forest->SetFlags(root, flags)) return false;
    } else {
      if (parent >= nodes.size()) {
        ReportLoadFailure("Storvik NativeIO::LoadTOC [locate parent node]");
        return false;
      }
      depth = depths[parent] + 1;
      if (depth > kMaxTreeDepth) {
        ReportLoadFailure("Storvik NativeIO::LoadTOC [tree depth]");
        return false;
      }
      node = forest->AddChild(nodes[parent], flags);
      if (node == 0) return false;
    }
    nodes.push_back(node);
    depths.push_back(depth);
    if (nameLength > 0 && !forest->Name(node, name.data())) return false;
    // A node that already has the stored index keeps it: the forest refuses
    // to give a node an index that any sibling holds, the node itself
    // included, which would refuse a file reloaded into its own root.
    if (!forest->SetEnum(node, i)) return false;
    // A label the node cannot take (the root of a model set relabelled) is
    // a changed word of the file.
    if (!forest->LabelData(node, label)) {
      ReportWithCounts("Storvik NativeIO::LoadTOC [node label]", DWERR_NODE_LABEL, {i});
      return false;
    }
    if ((forest->GetIndex(node) != index && !forest->IndexData(node, index)) ||
        !forest->AttachStorage(node, GetStorage(), key)) {
      return false;
    }
  }
  return true;
}

bool NativeIO::ReadAllPayloads() {
  Forest* forest = GetForest();
  PreOrder(forest, GetRoot(), [forest](EXTERN_DATA_WAREHOUSE_ID node) {
    forest->GetData(node);  // a payload that cannot be recreated stays in the file
    return true;
  });
  return true;
}

bool NativeIO::Load(ULONG flags) {
  Forest* forest = GetForest();
  std::FILE* stream = GetStream();
  if (forest == nullptr || GetRoot() == 0) {
    ReportLoadFailure("Storvik NativeIO::Load [data root]");
    return false;
  }
  ClearRoot();
  ResetTables();
  m_llFileSize = StreamSize(stream);
  if (stream == nullptr) {
    ReportLoadFailure("Storvik NativeIO::Load [Stream check]");
    return false;
  }
  if (!LoadHeader(stream, m_llFileSize)) return false;

  if (!SeekTo(stream, m_llBlockTable)) {
    ReportLoadFailure("Storvik NativeIO::Load [block table seek]");
    return false;
  }
  if (!m_pIndex->Read(stream, static_cast<ULONGLONG>(m_llTagTable - m_llBlockTable))) {
    ReportLoadFailure("Storvik NativeIO::Load [block table load]");
    return false;
  }
  if (!SeekTo(stream, m_llTagTable)) {
    ReportLoadFailure("Storvik NativeIO::Load [tag ref table seek]");
    return false;
  }
  const ULONGLONG tableRoom = static_cast<ULONGLONG>(m_llToc - m_llTagTable);
  if (tableRoom < TagRefTable::kHeaderBytes ||
      static_cast<ULONGLONG>(m_uEntryCount) * TagRefTable::kEntryBytes > tableRoom - TagRefTable::kHeaderBytes ||
      !m_pTable->Read(stream, m_uEntryCount)) {
    ReportLoadFailure("Storvik NativeIO::Load [tag ref table load]");
    return false;
  }
  // Every list, hole and chain must lie in the data area and no record may
  // serve twice; otherwise a later save could overwrite live data.
  if (!m_pIndex->Validate(kHeaderBytes, static_cast<ULONGLONG>(m_llBlockTable))) {
    ReportLoadFailure("Storvik NativeIO::Load [block table load]");
    return false;
  }
  // A changed entry that points into another record's chain would read
  // that record in its place: each entry must own a chain of its parts.
  bool consistent = true;
  m_pTable->ForEach([&](TagRefTable::Entry& e) {
    if (!consistent || m_pIndex->ClaimChain(e.first, e.parts, kHeaderBytes, static_cast<ULONGLONG>(m_llBlockTable)))
      return;
    ReportWithCounts("Storvik NativeIO::Load [block table load]", DWERR_ENTRY_BLOCKS, {e.id});
    consistent = false;
  });
  if (!consistent) return false;
  if (!m_pIndex->ClaimsAreDisjoint()) {
    ReportLoadFailure("Storvik NativeIO::Load [block table load]");
    return false;
  }
  if (!SeekTo(stream, m_llToc)) {
    ReportLoadFailure("Storvik NativeIO::Load [toc seek]");
    return false;
  }
  if (!LoadTOC(stream, m_llFileSize)) return false;
  if ((flags & kLazyLoadFlag) != 0) return true;
  return ReadAllPayloads();
}

// ---- Fetch and recreation ---------------------------------------------------------------

bool NativeIO::Fetch(EXTERN_DATA_WAREHOUSE_ID node, ULONG key) {
  Forest* forest = GetForest();
  if (key == 0) return forest != nullptr && forest->SetData(node, nullptr);
  if (node == 0) {
    ReportLoadFailure("Storvik NativeIO::Fetch [invalid target]");
    return false;
  }
  if (m_pIndex == nullptr || m_pTable == nullptr) {
    ReportLoadFailure("Storvik NativeIO::Fetch [invalid members]");
    return false;
  }
  const EXTERN_DATA_WAREHOUSE_ID root = GetRoot();
  if (forest == nullptr || root == 0) {
    ReportLoadFailure("Storvik NativeIO::Fetch [data root]");
    return false;
  }
  EXTERN_DATA_WAREHOUSE_ID walk = node;
  while (walk != 0 && walk != root) walk = forest->Parent(walk);
  if (walk != root) {
    ReportLoadFailure("Storvik NativeIO::Fetch [wrong tree]");
    return false;
  }
  TagRefTable::Entry* entry = m_pTable->Find(key);
  if (entry == nullptr) {
    ReportLoadFailure("Storvik NativeIO::Fetch [missing tag ref]");
    return false;
  }
  // Another node carrying the same object was read before.
  if (entry->object != nullptr) return forest->SetData(node, entry->object);

  // A listener told of the new payload may read another node: fetches nest.
  FetchTransaction transaction;
  FetchTransaction* outer = m_pFetch;
  m_pFetch = &transaction;
  m_llFileSize = StreamSize(GetStream());
  TagRef* object = ReCreateTagRef(key);
  const bool ok = object != nullptr && forest->SetData(node, object);
  if (ok) {
    CommitFetch();
  } else {
    AbortFetch();
  }
  m_pFetch = outer;
  return ok;
}

TagRef* NativeIO::ReCreateTagRef(ULONG key) { return ReCreate(key, 0); }

bool NativeIO::ReadParts(TagRef* object, const TagRefTable::Entry& entry) {
  static const char kBlockRead[] = "Storvik NativeIO::ReCreateTagRef [block read]";
  std::FILE* stream = GetStream();
  if (stream == nullptr) {
    ReportLoadFailure(kBlockRead);
    return false;
  }
  StreamProxy proxy(stream);
  for (ULONG p = 0; p < entry.parts; ++p) {
    ULONGLONG offset = 0;
    ULONG size = 0;
    if (!m_pIndex->Locate(entry.first, p, &offset, &size) || m_llFileSize < 0 ||
        offset + size > static_cast<ULONGLONG>(m_llFileSize)) {
      ReportWithCounts("Storvik NativeIO::ReCreateTagRef [invalid block info]", DWERR_RECORD_PART, {p, entry.id});
      return false;
    }
    if (!SeekTo(stream, static_cast<LONGLONG>(offset))) {
      ReportLoadFailure(kBlockRead);
      return false;
    }
    // A part that does not read, or reads beyond its block, is damaged.
    const bool read = object->ReadPart(p, size, &proxy);
    const LONGLONG position = ::ftello(stream);
    if (!read || position < 0 || static_cast<ULONGLONG>(position) > offset + size) {
      ReportWithCounts(read ? "Storvik NativeIO::ReCreateTagRef [buffer overrun]" : kBlockRead, DWERR_RECORD_PART,
                       {p, entry.id});
      return false;
    }
  }
  return true;
}

TagRef* NativeIO::ReCreate(ULONG key, ULONG depth) {
  FetchTransaction& txn = *m_pFetch;
  // Reached again in this fetch, or recreated by an earlier one.
  if (FetchTransaction::Created* known = txn.Find(key)) {
    ++known->reads;
    return known->object;
  }
  TagRefTable::Entry* entry = m_pTable->Find(key);
  if (entry != nullptr && entry->object != nullptr) {
    txn.releases.push_back(key);
    return entry->object;
  }
  if (entry == nullptr || entry->type == 0 || entry->busy || depth > kMaxObjectDepth) {
    ReportLoadFailure("Storvik NativeIO::ReCreateTagRef [invalid tag ref info]");
    return nullptr;
  }
  const ULONG type = entry->type;
  RecordMaker maker = GetRecordMaker(type);
  if (maker == nullptr) {
    ReportWithCounts(IsKnownTagRefType(type) ? "Storvik NativeIO::ReCreateTagRef [vmxtrType switch not coded]"
                                             : "Storvik NativeIO::ReCreateTagRef [vmxtrType default]",
                     DWERR_RECORD_TYPE, {entry->id, type});
    return nullptr;
  }
  TagRef* object = maker(type);
  const ULONG holdTag = object != nullptr ? object->Tag() : 0;
  if (holdTag == 0) {
    if (object != nullptr) object->DeleteIfUntagged();
    ReportLoadFailure("Storvik NativeIO::ReCreateTagRef [invalid tag ref info]");
    return nullptr;
  }
  const ULONG id = entry->id;
  bool ok = ReadParts(object, *entry);
  // Children, last first. While it is read, a record gives its stored keys.
  entry->busy = true;
  for (ULONG i = object->GetChildCount(); ok && i-- > 0;) {
    const ULONG childKey = TagRef::ChildAsStoredKey(object->GetChild(i));
    if (childKey == 0) continue;
    // A child that cannot be made has said why.
    TagRef* child = ReCreate(childKey, depth + 1);
    if (child == nullptr) {
      ok = false;
    } else if (!object->SetChild(i, child)) {
      ReportWithCounts("Storvik NativeIO::ReCreateTagRef [set sub tag ref]", DWERR_RECORD_CHILD, {i, id});
      ok = false;
    }
  }
  entry = m_pTable->Find(key);  // still there: nothing is released before the commit
  entry->busy = false;
  if (ok) {
    const bool finalized = object->FinalizeRead();
    object->m_uVersion = kTagRefReadVersion;
    if (!finalized) {
      ReportLoadFailure("Storvik NativeIO::ReCreateTagRef [finalize read]");
      ok = false;
    } else if (!CheckModelFields("Storvik NativeIO::ReCreateTagRef [model fields]", object,
                                 static_cast<ULONGLONG>(m_llFileSize > 0 ? m_llFileSize : 0))) {
      ok = false;
    }
  }
  if (!ok) {
    object->Untag(holdTag);  // destroys it and releases what it holds
    return nullptr;
  }
  txn.created.push_back({key, object, holdTag, 1});
  return object;
}

void NativeIO::CommitFetch() {
  FetchTransaction& txn = *m_pFetch;
  for (const FetchTransaction::Created& c : txn.created) {
    TagRefTable::Entry* entry = m_pTable->Find(c.key);
    if (entry == nullptr) continue;
    // The blocks of a recreated object become free space.
    if (entry->parts > 0 && entry->first != 0 && !m_pIndex->FreeChain(entry->first)) {
      ReportLoadFailure("Storvik NativeIO::ReCreateTagRef [structure cleanup 1]");
    }
    m_pTable->SetBlockInfo(c.key, entry->parts, 0);
    for (ULONG r = 0; r < c.reads && m_pTable->Find(c.key) != nullptr; ++r) m_pTable->Release(c.key);
    // Still referenced by nodes or parents not read yet: the table keeps it.
    if (m_pTable->Find(c.key) != nullptr) m_pTable->SetObject(c.key, c.object);
  }
  for (ULONG key : txn.releases) m_pTable->Release(key);
  for (const FetchTransaction::Created& c : txn.created) c.object->Untag(c.tag);
  txn.created.clear();
  txn.releases.clear();
}

void NativeIO::AbortFetch() {
  FetchTransaction& txn = *m_pFetch;
  for (auto it = txn.created.rbegin(); it != txn.created.rend(); ++it) it->object->Untag(it->tag);
  txn.created.clear();
  txn.releases.clear();
}

// ---- Save ----------------------------------------------------------------------------

bool NativeIO::SaveHeader(std::FILE* stream) {
  BYTE header[kHeaderBytes];
  filewords::Put32(header, kFileMarker);
  filewords::Put32(header + 4, kFileVersion);
  filewords::Put32(header + 8, m_uEntryCount);
  filewords::Put32(header + 12, m_uNodeCount);
  filewords::Put64(header + 16, static_cast<ULONGLONG>(m_llBlockTable));
  filewords::Put64(header + 24, static_cast<ULONGLONG>(m_llTagTable));
  filewords::Put64(header + 32, static_cast<ULONGLONG>(m_llToc));
  if (!SeekTo(stream, 0)) {
    ReportSaveFailure("Storvik NativeIO::SaveHeader [seek]");
    return false;
  }
  if (!filewords::WriteBytes(stream, header, kHeaderBytes)) {
    ReportSaveFailure("Storvik NativeIO::SaveHeader");
    return false;
  }
  return true;
}

bool NativeIO::RegisterObject(TagRefTable* table, TagRef* object, ULONG depth) {
  bool added = false;
  if (depth > kMaxObjectDepth || !table->Add(object, &added)) return false;
  if (!added) return true;  // a shared object's children are counted once
  for (ULONG i = object->GetChildCount(); i-- > 0;) {
    TagRef* child = object->GetChild(i);
    // A record that still holds a key read from a file holds no object there.
    if (TagRef::IsStoredKey(child)) return false;
    if (child != nullptr && !RegisterObject(table, child, depth + 1)) return false;
  }
  return true;
}

bool NativeIO::RegisterTree(TagRefTable* table, std::vector<SavedNode>* nodes) {
  Forest* forest = GetForest();
  const EXTERN_DATA_WAREHOUSE_ID root = GetRoot();
  bool ok = true;
  PreOrder(forest, root, [&](EXTERN_DATA_WAREHOUSE_ID node) {
    if (!ok) return false;
    if (node != root && (forest->GetFlags(node) & kTransientFlag) != 0) return false;
    if (!forest->SetEnum(node, static_cast<ULONG>(nodes->size()))) {
      ok = false;
      return false;
    }
    TagRef* payload = forest->GetData(node);
    // A payload still in another file below the root (one that could not be
    // read) would be written as no payload at all: the save stops instead.
    if (forest->PendingStorage(node) != nullptr) {
      ReportSaveFailure("Storvik NativeIO::Save [read pending payloads]");
      ok = false;
      return false;
    }
    if (payload != nullptr && !RegisterObject(table, payload, 0)) {
      ReportSaveFailure("Storvik NativeIO::Save [register]");
      ok = false;
      return false;
    }
    nodes->push_back({node, payload});
    return true;
  });
  return ok;
}

void NativeIO::DropTable() {
  m_pTable->ForEach([this](TagRefTable::Entry& e) {
    if (e.parts > 0 && e.first != 0) m_pIndex->FreeChain(e.first);
  });
  delete m_pTable;
  m_pTable = nullptr;
}

bool NativeIO::SaveTagRefs(std::FILE* stream) {
  StreamProxy proxy(stream);
  ChildKeyScope keys(m_pTable);
  for (ULONG id = m_pTable->HandedOut(); id-- > 0;) {
    const ULONG key = m_pTable->KeyOfId(id);
    TagRefTable::Entry* entry = key != 0 ? m_pTable->Find(key) : nullptr;
    if (entry == nullptr) continue;
    TagRef* object = entry->object;
    const ULONG parts = object->GetPartCount();
    const ULONG first = m_pIndex->AllocChain(parts);
    if (first == 0) {
      ReportSaveFailure("Storvik NativeIO::SaveTagRefs [Reserve]");
      return false;
    }
    m_pTable->SetBlockInfo(key, parts, first);
    for (ULONG p = 0; p < parts; ++p) {
      const ULONG size = object->GetPartSize(p);
      const ULONGLONG offset = m_pIndex->Reserve(first, p, size);
      if (offset == 0) {
        ReportSaveFailure("Storvik NativeIO::SaveTagRefs [Commit]");
        return false;
      }
      if (!SeekTo(stream, static_cast<LONGLONG>(offset))) {
        ReportSaveFailure("Storvik NativeIO::SaveTagRefs [seek]");
        return false;
      }
      // A stream that met a write error (a full disk, an I/O error) may
      // have failed on bytes the part handed over earlier and still say how
      // many it took: that is a failed write, not a part beyond its block.
      if (!object->WritePart(p, &proxy) || std::ferror(stream)) {
        ReportSaveFailure("Storvik NativeIO::SaveTagRefs [Write]");
        return false;
      }
      const LONGLONG position = ::ftello(stream);
      if (position < 0 || static_cast<ULONGLONG>(position) > offset + size) {
        err_DeclareCode("Storvik NativeIO::SaveTagRefs", ERR_CODE_PROGRAM_ERROR);
        return false;
      }
    }
  }
  return true;
}

bool NativeIO::SaveTOC(std::FILE* stream, const std::vector<SavedNode>& nodes) {
  Forest* forest = GetForest();
  const EXTERN_DATA_WAREHOUSE_ID root = GetRoot();
  std::vector<char> name;
  for (const SavedNode& saved : nodes) {
    ULONG parentNumber = kNoParent;
    if (saved.node != root && !forest->GetEnum(forest->Parent(saved.node), parentNumber)) {
      ReportSaveFailure("Storvik NativeIO::SaveTOC [get parent enum]");
      return false;
    }
    ULONG nameLength = 0;
    if (!forest->GetNameLen(saved.node, nameLength)) return false;
    name.assign(nameLength + 1, '\0');
    if (nameLength > 0 && forest->GetName(saved.node, static_cast<LONG>(nameLength), name.data()) == nullptr) return false;
    BYTE record[kTocRecordBytes];
    filewords::Put32(record, parentNumber);
    filewords::Put32(record + 4, static_cast<ULONG>(forest->GetFlags(saved.node)));
    filewords::Put32(record + 8, static_cast<ULONG>(forest->GetLabel(saved.node)));
    filewords::Put32(record + 12, static_cast<ULONG>(forest->GetIndex(saved.node)));
    filewords::Put32(record + 16, saved.payload != nullptr ? m_pTable->KeyOfObject(saved.payload) : 0);
    filewords::Put32(record + 20, nameLength);
    if (!filewords::WriteBytes(stream, record, kTocRecordBytes) || !filewords::WriteBytes(stream, name.data(), nameLength)) {
      ReportSaveFailure("Storvik NativeIO::SaveTOC [fwrite]");
      return false;
    }
  }
  return true;
}

bool NativeIO::Save(ULONG) {
  if (GetStream() == nullptr) {
    ReportSaveFailure("Storvik NativeIO::Save [Stream check]");
    return false;
  }
  if (m_pIndex == nullptr) ResetTables();
  // A file opened read-only cannot be written: the first write, the
  // provisional header, fails, and no new file takes the old one's place.
  if (!ReplacementFile::MayReplace(GetStream())) {
    ReportSaveFailure("Storvik NativeIO::SaveHeader");
    return false;
  }
  Forest* forest = GetForest();
  if (forest == nullptr || GetRoot() == 0) {
    ReportSaveFailure("Storvik NativeIO::Save [data root]");
    return false;
  }
  // Payloads still in the file come into memory first: the old table goes.
  // One that cannot be read would be lost by this save, so the save stops
  // and the file stays as it is.
  if (!ResolvePendingPayloads()) {
    ReportSaveFailure("Storvik NativeIO::Save [read pending payloads]");
    return false;
  }
  // The root's parent, if any, is outside the saved tree.
  const EXTERN_DATA_WAREHOUSE_ID rootParent = forest->Parent(GetRoot());
  if (rootParent != 0 && !forest->SetEnum(rootParent, kNoParent)) {
    ReportSaveFailure("Storvik NativeIO::Save [enum parent]");
    return false;
  }

  ReplacementFile file;
  if (!file.Begin(GetFileName(), GetStream())) {
    ReportSaveFailure("Storvik NativeIO::Save [replacement file]");
    return false;
  }
  std::FILE* stream = file.Stream();
  if (!SaveHeader(stream)) return false;

  auto table = std::make_unique<TagRefTable>();
  std::vector<SavedNode> nodes;
  if (!RegisterTree(table.get(), &nodes)) return false;
  DropTable();
  m_pTable = table.release();
  m_uNodeCount = static_cast<ULONG>(nodes.size());

  if (!SaveTagRefs(stream)) return false;
  m_llBlockTable = m_pIndex->EndOfData();
  if (!SeekTo(stream, m_llBlockTable)) {
    ReportSaveFailure("Storvik NativeIO::Save [block table seek]");
    return false;
  }
  if (!m_pIndex->Write(stream)) {
    ReportSaveFailure("Storvik NativeIO::Save [block table save]");
    return false;
  }
  m_llTagTable = ::ftello(stream);
  if (m_llTagTable < 0) return false;
  if (!m_pTable->Write(stream, &m_uEntryCount)) {
    ReportSaveFailure("Storvik NativeIO::Save [tag ref table save]");
    return false;
  }
  m_llToc = ::ftello(stream);
  if (m_llToc < 0 || !SaveTOC(stream, nodes)) return false;
  const LONGLONG end = ::ftello(stream);
  if (end < 0 || !SaveHeader(stream)) return false;
  if (!file.Commit(end, GetStream())) {
    ReportSaveFailure("Storvik NativeIO::Save [replace file]");
    return false;
  }
  return true;
}
