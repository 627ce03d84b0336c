// DataType: the base of the core's data objects: names, the tree of named
// children, the kind table, and packing trees into one archive (Zip/Unzip).
#include "core/DataType.h"

#include <cstring>
#include <vector>

#include "core/ColorBuffer.h"
#include "core/DataBitmap.h"
#include "core/DataValueType.h"
#include "core/DebugProbe.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "core/VmNames.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "foundation/MessageCodes.h"

namespace {

// Indexed directly by the kind code, so the order must follow the codes; the entries from 26 on
// are empty. A name may have at most 19 characters because of the fixed width.
const char kTypeNames[38][20] = {
    "None",          "Scalar",         "Vector",          "Matrix",     "PlotDescriptor",
    "ViewDescriptor", "ChartDescriptor", "WindowDescriptor", "AlgResults", "SubAlgResults",
    "AlgInfo",       "ClusterDataSet", "DgNode",          "TextString", "Names",
    "BitMap",        "Ulong",          "DataInfo",        "DropSource", "DropTarget",
    "Plot",          "XFormOpts",      "MappedMatrix",    "AlgOpts",    "TSBuffer",
    "NotProcessed",  "",               "",                "",           "",
    "",              "",               "",                "",           "",
    "",              "",               ""};

// The copy comes from i_malloc and has to be released with i_free. Null stays null, which is how
// an object without a name is kept.
char* HeapDup(const char* s) {
  if (!s) return nullptr;
  size_t n = std::strlen(s) + 1;
  char* d = static_cast<char*>(i_malloc(static_cast<ULONG>(n), nullptr));
  if (d) std::memcpy(d, s, n);
  return d;
}

constexpr const char* kUnzipSource = "DataType::Unzip";

bool UnzipFailure(const char* why) {
  err_Declare(kUnzipSource, ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING, why);
  return false;
}

// Registry of archived kinds.
std::vector<DT_KindInfo>& KindTable() {
  // Built on the first call, so a registration made during static initialization finds the table
  // ready whatever the order of the source files.
  static std::vector<DT_KindInfo> table = {
      {vtVector, &Vector::Instantiate, &Vector::ArchiveBlockSize},
      {vtMatrix, &Matrix::Instantiate, &Matrix::ArchiveBlockSize},
      {vtBitMap, &DataBitmap::Instantiate, &DataBitmap::ArchiveBlockSize},
      {vtVmName, &VmName::Instantiate, &VmName::ArchiveBlockSize},
      {vtNames, &VmNames::Instantiate, &VmNames::ArchiveBlockSize},
      {vtDataSet, &DataSet::Instantiate, &DataSet::ArchiveBlockSize},
      {vtDataValueType, &DataValueType::Instantiate, &DataValueType::ArchiveBlockSize},
      {vtColorBuffer, &ColorBuffer::Instantiate, &ColorBuffer::ArchiveBlockSize},
  };
  return table;
}

// The pointer leads into the table's vector and may become invalid when DT_RegisterKind adds an
// entry; use it at once and do not keep it.
const DT_KindInfo* FindKind(ULONG kind) {
  for (const DT_KindInfo& k : KindTable())
    if (k.kind == kind) return &k;
  return nullptr;
}

}  // namespace

// kindField points at the four kind bytes inside a table entry, not at the entry's start. An
// unregistered kind gives null, which makes UnzipEntries give up.
DataType* DT_Instantiator(const BYTE* kindField, const BYTE* data) {
  if (!kindField) return nullptr;
  const DT_KindInfo* k = FindKind(DT_Read32(kindField));
  return (k && k->create) ? k->create(kindField, data) : nullptr;
}

// 0 stands for an unknown kind as well as a malformed block; CheckZip refuses the archive in both
// cases.
size_t DT_ArchiveBlockSize(ULONG kind, const BYTE* data, size_t available) {
  const DT_KindInfo* k = FindKind(kind);
  if (!k || !k->blockSize || !data) return 0;
  return k->blockSize(data, available);
}

// A kind occurs once in the table: registering it again replaces its functions, so the last
// registration wins, also over the built-in kinds.
bool DT_RegisterKind(const DT_KindInfo& info) {
  for (DT_KindInfo& k : KindTable()) {
    if (k.kind == info.kind) {
      k = info;
      return true;
    }
  }
  KindTable().push_back(info);
  return true;
}

// ---------------------------------------------------------------- DataType

DataType::DataType(VarType kind) : m_eVarType(kind) {}

DataType::DataType(VarType kind, const char* name) : m_pszName(HeapDup(name)), m_eVarType(kind) {}

DataType::~DataType() {
  if (m_pszName) i_free(m_pszName);
  // The list nodes carry no destroy callback, so deleting the list alone would leave the
  // children's references unreleased. They must be given up first.
  ReleaseDataTypeChildren();
  delete m_pChildren;
}

const char* DataType::GetDumpNotes() {
  static const char empty[] = "";
  return empty;
}

char* DataType::GetLogText() { return HeapDup(""); }

// Compares the kind only, not name, content or children; a derived class has to override this for
// more.
int DataType::operator==(DataType& other) { return m_eVarType == other.m_eVarType ? 1 : 0; }
bool DataType::Validate() { return true; }
void DataType::Invalidate() {}
bool DataType::IsValid() { return true; }
BYTE* DataType::OldArchive(ULONG&) { return nullptr; }
void DataType::OldRestore(const BYTE*) {}
ULONG DataType::GetArchiveSize() { return 0; }
BYTE* DataType::Archive(ULONG&) { return nullptr; }
BYTE* DataType::Archive() {
  ULONG scratch = 0;
  return Archive(scratch);
}
const BYTE* DataType::Restore(const BYTE*) { return nullptr; }
void DataType::FreeArchive(BYTE* block) {
  if (block) i_free(block);
}

// The name starts at byte 25, so the fields, the name and its NUL take 26 bytes plus the length;
// one spare zero byte follows. A node named "abc" has an entry of 30 bytes, an unnamed one 27.
ULONG DataType::GetTOCEntrySize() {
  return static_cast<ULONG>(m_pszName ? std::strlen(m_pszName) : 0) + 27;
}

TOC* DataType::GetTOCEntry() {
  ULONG size = GetTOCEntrySize();
  TOC* e = static_cast<TOC*>(i_malloc0(size, nullptr));
  if (!e) return nullptr;
  e->ulSize = size;
  e->ulID = m_ulID;
  e->ulParentID = m_ulParentID;
  e->bHasChildren = (m_pChildren && m_pChildren->GetNodeCount() > 0) ? 1 : 0;
  // A placeholder: Zip fills in the offset once it knows where the node's data block goes.
  e->ulDataOffset = 0;
  e->ulVarType = m_eVarType;
  e->ulReserved = 0;
  if (m_pszName) std::memcpy(e->szName, m_pszName, size - 26);  // name and NUL
  return e;
}

void DataType::SetTOCEntry(const TOC* entry) {
  if (!entry) return;
  m_ulID = entry->ulID;
  m_ulParentID = entry->ulParentID;
  // An entry has no way to tell an empty name from a missing one, so both come back as no name.
  SetName(entry->szName[0] ? entry->szName : nullptr);
}

void DataType::FreeTOCEntry(TOC* entry) {
  if (entry) i_free(entry);
}

const char* DataType::GetTypeString(ULONG kind) {
  return kind >= 38 ? "ILLEGAL TYPE" : kTypeNames[kind];
}

void DataType::SetName(const char* name) {
  // Copied before the old name is freed, so the argument may point into the current name.
  char* copy = HeapDup(name);
  if (m_pszName) i_free(m_pszName);
  m_pszName = copy;
}

// -------------------------------------------------------------------- tree

void DataType::AddDataType(DataType* child) {
  // Refuses, without a report, a child that is this node or already holds it, since the cycle
  // would make the recursive walks endless. An accepted child gains a reference that
  // ReleaseDataTypeChildren gives back.
  if (!child || child == this || child->IsInList(this)) return;
  if (!m_pChildren) m_pChildren = new List(0);
  child->AddRef();
  m_pChildren->AppendNode(new ListNode(child, nullptr, nullptr));
}

// Searches depth first and links the child in front of the first match. In contrast to AddDataType
// no reference is added: the list takes over one the caller holds, and ReleaseDataTypeChildren
// later releases it.
bool DataType::SearchAndLink(DataType* existing, DataType* child) {
  if (!m_pChildren) return false;
  for (ListNode* n = m_pChildren->GetHead(); n; n = n->NxtNode()) {
    DataType* c = static_cast<DataType*>(n->GetNode());
    if (c == existing) {
      // The new child joins this node's list: it must not be this node or
      // one of its ancestors (checked by the caller for the search root).
      if (child == this || child->IsInList(this)) return false;
      m_pChildren->InsertNodeBefore(n, new ListNode(child, nullptr, nullptr));
      return true;
    }
    if (c && c->SearchAndLink(existing, child)) return true;
  }
  return false;
}

bool DataType::InsertDataType(DataType* existing, DataType* child) {
  // A child holding this node would close a cycle wherever it is linked.
  if (!existing || !child || child == this || child->IsInList(this)) return false;
  return SearchAndLink(existing, child);
}

bool DataType::SearchAndUnlink(DataType* node) {
  if (!m_pChildren) return false;
  // The list counts positions from 1. Find makes the node at that position the current one, which
  // Remove then takes out, so pos must keep step with n.
  ULONG pos = 1;
  for (ListNode* n = m_pChildren->GetHead(); n; n = n->NxtNode(), ++pos) {
    DataType* c = static_cast<DataType*>(n->GetNode());
    if (c == node) {
      m_pChildren->Find(pos);
      m_pChildren->Remove();  // the node carries no destroy callback
      return true;
    }
    if (c && c->SearchAndUnlink(node)) return true;
  }
  return false;
}

// The child's reference is not released, so it passes to the caller, who can hand the node to
// InsertDataType or release it.
bool DataType::RemoveDataType(DataType* node) { return node && SearchAndUnlink(node); }

// Looks below this node, not at its own name. A child's whole subtree is searched before the next
// sibling, so with children A and X, where A also has a child X, the X below A is found.
DataType* DataType::FindDataType(const char* name) {
  if (!name || !m_pChildren) return nullptr;
  for (ListNode* n = m_pChildren->GetHead(); n; n = n->NxtNode()) {
    DataType* c = static_cast<DataType*>(n->GetNode());
    if (!c) continue;
    if (c->m_pszName && std::strcmp(c->m_pszName, name) == 0) return c;
    if (DataType* found = c->FindDataType(name)) return found;
  }
  return nullptr;
}

// Covers the direct children only, numbered from 1.
DataType* DataType::FindDataType(ULONG n) {
  if (!m_pChildren) return nullptr;
  return static_cast<DataType*>(m_pChildren->Find(n));
}

bool DataType::SwapChildren(ULONG i, ULONG j) {
  if (!m_pChildren || i == 0 || j == 0) return false;
  ULONG count = m_pChildren->GetNodeCount();
  if (i > count || j > count) return false;
  ListNode* a = m_pChildren->GetNthNode(i);
  ListNode* b = m_pChildren->GetNthNode(j);
  if (!a || !b) return false;
  if (a == b) return true;
  SwapNodes(a, b);
  // SwapNodes relinks the two nodes without knowing the list, so its head and tail may now point
  // into the middle. Walking from them to both ends finds the true ones again.
  m_pChildren->SetHead(m_pChildren->GetHead()->FirstNode());
  m_pChildren->SetTail(m_pChildren->GetTail()->LastNode());
  return true;
}

ULONG DataType::GetNumDataTypeChildren() const { return m_pChildren ? m_pChildren->GetNodeCount() : 0; }

ULONG DataType::GetNumDataTypeOffspring() const {
  ULONG total = 0;
  if (!m_pChildren) return 0;
  for (ListNode* n = m_pChildren->GetHead(); n; n = n->NxtNode()) {
    DataType* c = static_cast<DataType*>(n->GetNode());
    // Counts by place in the tree: an object linked in two places is counted twice, together with
    // what lies below it.
    total += 1 + (c ? c->GetNumDataTypeOffspring() : 0);
  }
  return total;
}

// Tells whether node lies anywhere below this one; the node itself does not count. The functions
// that link children use it to keep the tree free of cycles, at the price of walking the child's
// whole subtree.
bool DataType::IsInList(DataType* node) const {
  if (!node || !m_pChildren) return false;
  for (ListNode* n = m_pChildren->GetHead(); n; n = n->NxtNode()) {
    DataType* c = static_cast<DataType*>(n->GetNode());
    if (c == node || (c && c->IsInList(node))) return true;
  }
  return false;
}

void DataType::ReleaseDataTypeChildren() {
  if (!m_pChildren) return;
  while (ListNode* n = m_pChildren->GetTail()) {
    DataType* c = static_cast<DataType*>(n->GetNode());
    // The list node is removed before the child is released, so the list does not hold a pointer
    // to an object that may already be gone. It also makes the loop progress, as the tail is
    // fetched anew each time.
    m_pChildren->DeleteNode(n);
    if (c) {
      // Empties the child's subtree even when someone else still holds the child; such a holder is
      // left with an object without children.
      c->ReleaseDataTypeChildren();
      c->Release();
    }
  }
}

List* DataType::EnumerateDataTypes(List* into, VarType kind, ULONG parentId, ULONG& counter, ULONG mask) {
  if (!into) into = new List(0);
  // The flag mask applies only when one particular kind is asked for; vtAll takes each node
  // whatever its flags.
  if (kind == vtAll || (kind == m_eVarType && (mask & m_ulFlags) != 0)) {
    // Listing writes into the nodes: IDs are assigned afresh in depth-first order. Started at 0, a
    // root with children A and B, where A has a child X, gets root 0, A 1, X 2, B 3, with parent
    // IDs 0, 0, 1, 0.
    m_ulID = counter;
    m_ulParentID = parentId;
    // The list holds a reference to each node in it; give it back with FreeEnumerateDataTypes, not
    // by deleting the list.
    AddRef();
    into->AppendNode(new ListNode(this, nullptr, nullptr));
  }
  if (m_pChildren) {
    for (ListNode* n = m_pChildren->GetHead(); n; n = n->NxtNode()) {
      ++counter;
      if (DataType* c = static_cast<DataType*>(n->GetNode()))
        c->EnumerateDataTypes(into, kind, m_ulID, counter, mask);
    }
  }
  return into;
}

List* DataType::EnumerateDataTypes(List* into, ULONG& counter) {
  return EnumerateDataTypes(into, vtAll, counter, counter, 0xFFFFFFFFu);
}

List* DataType::EnumerateDataTypes(List* into, VarType kind) {
  ULONG counter = 1;
  // Numbering starts at 1 here, whereas Zip and Report start at 0, so IDs from one listing do not
  // match those of another.
  return EnumerateDataTypes(into, kind, 1, counter, 0xFFFFFFFFu);
}

void DataType::FreeEnumerateDataTypes(List* list) {
  if (!list) return;
  for (ListNode* n = list->GetHead(); n; n = n->NxtNode())
    if (DataType* c = static_cast<DataType*>(n->GetNode())) c->Release();
  delete list;
}

// Fails as soon as a node turns up a second time, which catches cycles as well as an object linked
// in two places. Entry 0 of visited is not compared, hence the loop ends at 1.
bool DataType::CheckTree(DataType** visited, ULONG& used, ULONG capacity) {
  for (ULONG k = used - 1; k > 0; --k)
    if (visited[k] == this) return false;
  // A full table also counts as failure: a sound tree with kIntegrityVisitedSize nodes or more is
  // reported as not OK, because entry 0 is not available for a node.
  if (used >= capacity) return false;
  visited[used++] = this;
  if (m_pChildren) {
    for (ListNode* n = m_pChildren->GetHead(); n; n = n->NxtNode()) {
      DataType* c = static_cast<DataType*>(n->GetNode());
      if (c && !c->CheckTree(visited, used, capacity)) return false;
    }
  }
  return true;
}

bool DataType::IsDataTypeOK() {
  std::vector<DataType*> visited(kIntegrityVisitedSize, nullptr);
  ULONG used = 1;  // entry 0 is the null sentinel
  return CheckTree(visited.data(), used, kIntegrityVisitedSize);
}

// ----------------------------------------------------------------- archive

DataType::ZipSizes DataType::SumZipSizes(List* nodes) {
  ZipSizes s;
  for (ListNode* n = nodes->GetHead(); n; n = n->NxtNode()) {
    DataType* d = static_cast<DataType*>(n->GetNode());
    s.toc += d->GetTOCEntrySize();
    s.data += d->GetArchiveSize();
  }
  // Accounts for the zero bytes that end the table; the archive header is not included and callers
  // add it.
  s.toc += kZipTOCEnd;
  return s;
}

// Lays out the table entries, the zero terminator, the header with total size and version, then
// the data blocks in table order. Gives null when memory runs out or a node's archive fails. The
// caller frees the result with FreeZip. IDs in the tree are renumbered as a side effect.
BYTE* DataType::Zip(ULONG) {
  ULONG counter = 0;
  List* nodes = EnumerateDataTypes(nullptr, vtAll, 0, counter, 0xFFFFFFFFu);
  ZipSizes sizes = SumZipSizes(nodes);
  unsigned long long wide = sizes.toc + kZipHeaderSize + sizes.data;
  // Offsets and the total are stored in 32 bits, so a larger tree cannot be represented.
  if (wide > 0xFFFFFFFFull) {
    FreeEnumerateDataTypes(nodes);
    return nullptr;
  }
  ULONG total = static_cast<ULONG>(wide);
  BYTE* zip = static_cast<BYTE*>(i_malloc0(total, nullptr));
  bool ok = zip != nullptr;
  ULONG tocPos = 0;
  ULONG dataPos = static_cast<ULONG>(sizes.toc) + kZipHeaderSize;
  for (ListNode* n = nodes->GetHead(); ok && n; n = n->NxtNode()) {
    DataType* d = static_cast<DataType*>(n->GetNode());
    ULONG entrySize = d->GetTOCEntrySize();
    ULONG dataSize = d->GetArchiveSize();
    TOC* entry = d->GetTOCEntry();
    if (!entry) {
      ok = false;
      break;
    }
    // Offset 0 marks a node without data. It cannot be mistaken for a real position because the
    // table lies at the start of the archive.
    entry->ulDataOffset = dataSize ? dataPos : 0;
    std::memcpy(zip + tocPos, entry, entrySize);
    d->FreeTOCEntry(entry);
    tocPos += entrySize;
    if (dataSize) {
      ULONG made = 0;
      BYTE* block = d->Archive(made);
      // The space was reserved from GetArchiveSize, so Archive must deliver exactly that many
      // bytes; a longer block would run into the next one, a shorter one would leave CheckZip with
      // a wrong extent.
      if (!block || made != dataSize) {
        d->FreeArchive(block);
        ok = false;
        break;
      }
      std::memcpy(zip + dataPos, block, dataSize);
      d->FreeArchive(block);
    }
    dataPos += dataSize;
  }
  // Done before the result is looked at, so the references are released on failure too.
  FreeEnumerateDataTypes(nodes);
  if (!ok) {
    if (zip) i_free(zip);
    return nullptr;
  }
  // The 26 bytes ending the table are already zero.
  DT_Write32(zip + sizes.toc, total);
  DT_Write32(zip + sizes.toc + 4, m_ulDataTypeVersion);
  return zip;
}

void DataType::FreeZip(BYTE* zip) {
  if (zip) i_free(zip);
}

ULONG DataType::GetZipTOCSize(const BYTE* zip) {
  if (!zip) return 0;
  ULONG size = 0;
  // Steps from entry to entry by the size each one starts with until it meets a 0. No length
  // bounds the walk, so the archive must be complete and have its terminator.
  for (ULONG es; (es = DT_Read32(zip + size)) != 0;) size += es;
  return size + kZipTOCEnd;
}

ULONG DataType::GetZipSize(const BYTE* zip) { return zip ? DT_Read32(zip + GetZipTOCSize(zip)) : 0; }

ULONG DataType::GetZipVersion(const BYTE* zip) { return zip ? DT_Read32(zip + GetZipTOCSize(zip) + 4) : 0; }

namespace {

// Where each entry lies and where its data block ends.
struct ZipLayout {
  std::vector<size_t> entries;  // offsets of the TOC entries
  size_t tocEnd = 0;            // TOC size (terminator included)
  size_t total = 0;             // archive size from the header
};

// Checks the structure of an archive of `size` bytes: every TOC entry, the
// terminator, the header and every data block lie inside it, blocks follow
// each other in table order and each block's own header fits its extent.
bool CheckZip(const BYTE* zip, size_t size, ZipLayout& layout, const DataType* root) {
  if (!zip) return UnzipFailure("no archive");
  size_t pos = 0;
  for (;;) {
    if (pos + 4 > size) return UnzipFailure("table of contents truncated");
    ULONG es = DT_Read32(zip + pos);
    if (es == 0) break;
    // 27 bytes is the entry of an unnamed node. Comparing with size - pos, which is at least 4
    // here, avoids a sum that could wrap, and the minimum guarantees that the walk moves on.
    if (es < 27 || es > size - pos) return UnzipFailure("bad table-of-contents entry size");
    // SetTOCEntry later reads the name as a C string, so its NUL has to lie within the entry.
    if (!std::memchr(zip + pos + 25, 0, es - 25)) return UnzipFailure("entry name not terminated");
    layout.entries.push_back(pos);
    pos += es;
  }
  if (layout.entries.empty()) return UnzipFailure("archive has no root entry");
  if (size - pos < kZipTOCEnd + kZipHeaderSize) return UnzipFailure("archive header truncated");
  layout.tocEnd = pos + kZipTOCEnd;
  layout.total = DT_Read32(zip + layout.tocEnd);
  size_t dataStart = layout.tocEnd + kZipHeaderSize;
  // The buffer may be longer than the archive, but not shorter; from here on the total from the
  // header is the limit.
  if (layout.total < dataStart || layout.total > size) return UnzipFailure("bad archive size");
  // Data blocks: in table order, contiguous, inside the data area.
  size_t expected = dataStart;
  for (size_t i = 0; i < layout.entries.size(); ++i) {
    const BYTE* e = zip + layout.entries[i];
    ULONG offset = DT_Read32(e + 13);
    if (offset == 0) continue;
    if (offset != expected) return UnzipFailure("data block out of place");
    size_t end = layout.total;
    // A block carries no length in the table, so it ends where the next entry with data begins, or
    // at the total for the last one. Offsets 100 and 140 with a total of 200 give lengths 40 and
    // 60.
    for (size_t j = i + 1; j < layout.entries.size(); ++j) {
      ULONG next = DT_Read32(zip + layout.entries[j] + 13);
      if (next) {
        if (next <= offset || next > layout.total) return UnzipFailure("data block out of place");
        end = next;
        break;
      }
    }
    ULONG kind = DT_Read32(e + 17);
    // The root is an existing object restored in place, so its kind has to match the archive's.
    // UnzipNode passes no root and skips this test.
    if (i == 0 && root && kind != root->GetType()) return UnzipFailure("root kind does not match");
    size_t need = DT_ArchiveBlockSize(kind, zip + offset, end - offset);
    // The size computed from the block's own header must fill the extent exactly. Restore gets no
    // length, so this is what keeps its reads inside the block.
    if (need == 0 || need != end - offset) return UnzipFailure("corrupt data block");
    expected = end;
  }
  if (expected != layout.total && expected != dataStart) return UnzipFailure("bad archive size");
  return true;
}

}  // namespace

bool DataType::UnzipEntries(const BYTE* zip, size_t size, size_t firstEntry, size_t tocEnd,
                            DT_InstantiatorFn instantiator, const TOC** rest) {
  // The chain of nodes that can still receive children, from this node down to the last parent
  // opened. Entries come in depth-first order, so the parent of the next entry is found by
  // dropping nodes from the end.
  std::vector<DataType*> open{this};
  size_t pos = firstEntry;
  while (pos + 4 <= tocEnd) {
    const BYTE* e = zip + pos;
    ULONG es = DT_Read32(e);
    if (es == 0) break;
    ULONG parentId = DT_Read32(e + 8);
    while (open.size() > 1 && open.back()->m_ulID != parentId) open.pop_back();
    // An entry with a parent outside the chain ends the walk without an error; rest then points at
    // it and the caller decides what that means.
    if (open.back()->m_ulID != parentId) break;  // belongs above this node
    ULONG offset = DT_Read32(e + 13);
    DataType* obj = instantiator ? instantiator(e + 17, offset ? zip + offset : nullptr) : nullptr;
    if (!obj) {
      *rest = nullptr;
      // Objects linked before the failure stay in the tree at this point; Unzip takes them off
      // again.
      return UnzipFailure("unknown data kind in archive");
    }
    // Has to precede the push: the object's ID from the entry is what the following entries'
    // parent IDs are compared with.
    obj->SetTOCEntry(reinterpret_cast<const TOC*>(e));
    open.back()->AddDataType(obj);
    // Byte 12 is the has-children flag. With root 0, A 1, X 2 below A and B 3, A is pushed and
    // receives X; B names parent 0, so A is dropped and B goes to the root.
    if (e[12]) open.push_back(obj);
    pos += es;
  }
  (void)size;
  *rest = reinterpret_cast<const TOC*>(zip + pos);
  return true;
}

bool DataType::Unzip(const BYTE* zip, size_t size, DT_InstantiatorFn instantiator) {
  ZipLayout layout;
  // The whole structure is checked before the tree is touched, so an archive refused here leaves
  // this object as it was.
  if (!CheckZip(zip, size, layout, this)) return false;
  const TOC* root = reinterpret_cast<const TOC*>(zip);
  SetTOCEntry(root);
  ULONG offset = DT_Read32(zip + 13);
  if (offset && !Restore(zip + offset)) return UnzipFailure("root data not restored");
  // An archive holding nothing but the root gives false, without a declared error, although the
  // root's name, IDs and data have been taken over by now.
  if (layout.entries.size() == 1) return false;

  // Children present before the call stay, and new ones are appended behind them. That is why a
  // failure can be undone by removing from the tail down to this count; the root's own name and
  // data are not set back.
  ULONG before = GetNumDataTypeChildren();
  const TOC* rest = nullptr;
  bool ok = UnzipEntries(zip, layout.total, layout.entries[1], layout.tocEnd, instantiator, &rest);
  // A complete walk stops at the terminator, whose size field is 0. Anything else is an entry
  // whose parent was not open when its turn came.
  if (ok && DT_Read32(reinterpret_cast<const BYTE*>(rest)) != 0)
    ok = UnzipFailure("entry without an open parent");
  if (!ok) {
    while (GetNumDataTypeChildren() > before) {
      ListNode* tail = m_pChildren->GetTail();
      DataType* c = static_cast<DataType*>(tail->GetNode());
      m_pChildren->DeleteNode(tail);
      if (c) c->Release();
    }
    return false;
  }
  return true;
}

bool DataType::Unzip(const BYTE* zip, DT_InstantiatorFn instantiator) {
  if (!zip) return UnzipFailure("no archive");
  // The length is taken from the archive's own header, so this form needs a complete archive; use
  // the one with a size when the length of the buffer is known.
  return Unzip(zip, GetZipSize(zip), instantiator);
}

// Builds the subtree that belongs under this node, starting at entry. This node's ID must equal
// the parent ID of that entry, else nothing is added. Returns the first entry not used, which may
// be the terminator, or null on failure.
const TOC* DataType::UnzipNode(const BYTE* zip, const TOC* entry, DT_InstantiatorFn instantiator) {
  if (!zip || !entry) return nullptr;
  ZipLayout layout;
  if (!CheckZip(zip, GetZipSize(zip), layout, nullptr)) return nullptr;
  const BYTE* e = reinterpret_cast<const BYTE*>(entry);
  // entry must point into this archive's table, because its distance from the start serves as the
  // position to begin at.
  if (e < zip || e >= zip + layout.tocEnd) return nullptr;
  const TOC* rest = nullptr;
  if (!UnzipEntries(zip, layout.total, static_cast<size_t>(e - zip), layout.tocEnd, instantiator, &rest))
    return nullptr;
  return rest;
}

// ------------------------------------------------------------ debug report

void DataType::Report(const char* title) {
  ULONG counter = 0;
  // Lists the tree the way Zip does, so the report shows the IDs an archive would get and
  // renumbers the nodes in passing.
  List* nodes = EnumerateDataTypes(nullptr, vtAll, 0, counter, 0xFFFFFFFFu);
  ZipSizes sizes = SumZipSizes(nodes);
  AppendProbe("\n\n ********* DataType Report: %s *********************************\n", title ? title : "");
  AppendProbe("this = %p\n", static_cast<void*>(this));
  AppendProbe("ulTOCSize = %lu\n", static_cast<unsigned long>(sizes.toc));
  AppendProbe("ulDataSize = %lu\n", static_cast<unsigned long>(sizes.data));
  AppendProbe("ulInfoSize = %lu\n", static_cast<unsigned long>(kZipHeaderSize));
  AppendProbe("ulZipSize = %lu\n", static_cast<unsigned long>(sizes.toc + kZipHeaderSize + sizes.data));
  AppendProbe("m_ulDataTypeVersion = %lu\n", static_cast<unsigned long>(m_ulDataTypeVersion));
  AppendProbe("\n\n         Name             Ty Ts     Sz     ID    PID C\n");
  AppendProbe("-----------------------   -- -- -------- ----   ---- -\n");
  for (ListNode* n = nodes->GetHead(); n; n = n->NxtNode()) {
    DataType* d = static_cast<DataType*>(n->GetNode());
    ULONG entrySize = d->GetTOCEntrySize();
    ULONG dataSize = d->GetArchiveSize();
    AppendProbe("   %-20s", d->m_pszName ? d->m_pszName : "");
    AppendProbe("%5d", static_cast<int>(d->m_eVarType));
    AppendProbe("%3lu", static_cast<unsigned long>(entrySize));
    AppendProbe("%7lu", static_cast<unsigned long>(dataSize));
    if (entrySize) {
      AppendProbe("%7u", d->m_ulID);
      AppendProbe("%7u", d->m_ulParentID);
      bool children = d->m_pChildren && d->m_pChildren->GetNodeCount() > 0;
      AppendProbe("%2s", children ? "Y" : "N");
      if (dataSize) {
        ULONG made = 0;
        if (BYTE* block = d->Archive(made)) {
          char text[65];
          ULONG k = 0;
          // Shows at most the first 64 bytes, leaving the 65th place for the NUL. Control bytes
          // become dots, so a zero byte does not cut the text short.
          for (; k < made && k < 64; ++k) text[k] = block[k] < 32 ? '.' : static_cast<char>(block[k]);
          text[k] = '\0';
          AppendProbe("  %s", text);
          d->FreeArchive(block);
        }
      }
    }
    AppendProbe("\n");
  }
  FreeEnumerateDataTypes(nodes);
}
