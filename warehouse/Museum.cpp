// Museum: the warehouse's named collections of node identifiers, with their
// hashed member and name lookups.
#include "warehouse/Museum.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "foundation/MessageCodes.h"
#include "warehouse/WarehouseCodes.h"

// Keeps ordered sets of node identifiers, each reachable by node or by an optional unique name.
// Public methods take a collection identifier, turn it into a record with Check or Resolve, and
// pass it to private helpers that work on records. A member sits in up to three structures at
// once: the doubly linked order list, a main bin and, if named, a name bin. Hashing may rebuild a
// bin table by walking the order list, so bin indexes are valid only until the next hash on that
// table, and members are unlinked from their bins before being freed.
struct MuseumMember {
  MuseumMember* binNext;   // next member in the same main bin
  MuseumMember* nameNext;  // next member in the same name bin
  MuseumMember* prev;      // previous member in order
  MuseumMember* next;      // next member in order
  char* name;              // null for an unnamed member
  EXTERN_DATA_WAREHOUSE_ID node;
};

// One collection and its two hash tables. Both tables stay null with a bin count of 0 until
// something is hashed, and ResetRecord brings them back to that state. The count covers every
// member in the order list, while namedCount covers just those linked in the name bins; the resize
// decisions depend on both being exact.
struct MuseumCollection {
  char* name;
  Museum* owner;
  ULONG count;
  MuseumMember** bins;
  ULONG binCount;
  ULONG namedCount;
  MuseumMember** nameBins;
  ULONG nameBinCount;
  MuseumMember* first;
  MuseumMember* last;
  MuseumCollection* nextCollection;
  EXTERN_DATA_COLLECTION_ID id;
};

namespace {

// Lies above kMaxBins, so it can never be a real bin index. The bin searches therefore reject it
// with their ordinary range test, and callers may pass a failed hash straight to them.
constexpr ULONG kHashError = 0xFFFFFFFFu;

void Missing(const char* source, const char* param) {
  err_Declare(source, ERR_SEV_ERROR, DWERR_MISSING_PARAMETER, 1, ERR_PARAM_STRING, param);
}

// The bin count that the member count calls for. The main and the name
// tables test in different orders; both keep at least kMinBins once made.
ULONG AdjustMainBins(ULONG bins, ULONG members) {
  // A missing table gets 100 bins whatever the member count. With 100 bins, 1000 members change
  // nothing, but 1001 ask for 1600. With 1600 bins, 159 members ask for 200. The 64-bit factors
  // keep the products from wrapping.
  if (bins == 0) return Museum::kMinBins;
  if (members > 10ull * bins) return static_cast<ULONG>(std::min<ULONGLONG>(16ull * bins, Museum::kMaxBins));
  // The result may fall below the minimum: 100 bins with 3 members give 12. ClampBins raises that
  // to 100 again, which equals the current count, so no table is rebuilt.
  if (members * 10ull < bins) return bins / 8;
  return bins;
}

// Here the growth test comes first, so it also has to handle a table of 0 bins, where 16 times the
// old count would still be 0.
ULONG AdjustNameBins(ULONG bins, ULONG named) {
  if (bins * 10ull < named)
    return bins == 0 ? Museum::kMinBins : static_cast<ULONG>(std::min<ULONGLONG>(16ull * bins, Museum::kMaxBins));
  if (bins == 0) return Museum::kMinBins;
  if (named * 10ull < bins) return bins / 8;
  return bins;
}

// Both resize functions pass their wanted count through here, so a table that exists has at least
// one bin and the modulo by the bin count cannot divide by zero.
ULONG ClampBins(ULONG wanted) { return wanted < Museum::kMinBins ? Museum::kMinBins : std::min(wanted, Museum::kMaxBins); }

// Doubles the running value and adds each byte as a signed number, wrapping at 32 bits. "ab" gives
// 2 * 97 + 98 = 292, which is bin 92 of 100. Bytes from 0x80 up count as negative, whatever the
// platform's plain char is. Case matters, matching the strcmp in the name search.
ULONG TextHash(const char* name) {
  ULONG h = 0;
  for (const char* p = name; *p; ++p) h = 2u * h + static_cast<ULONG>(static_cast<LONG>(static_cast<signed char>(*p)));
  return h;
}

// The bins must start as null because they are list heads. At kMaxBins with 8-byte pointers the
// size is 268435455 * 8 = 2147483640 bytes, which still fits a ULONG.
MuseumMember** NewBins(ULONG count) {
  return static_cast<MuseumMember**>(i_malloc0(static_cast<ULONG>(count * sizeof(MuseumMember*)), nullptr));
}

void FreeBins(MuseumMember** bins) {
  if (bins) i_free(bins);
}

}  // namespace

Museum::Museum(HANDLE heap) : m_hHeap(heap) {}

Museum::~Museum() {
  // The collection is taken off the list before it is emptied and freed, so the list head never
  // points to a deleted record.
  while (MuseumCollection* c = m_pCollections) {
    m_pCollections = c->nextCollection;
    ResetRecord(c);
    Free(c);
  }
}

// Copies at most maxLength characters and always adds the terminator. Callers that want the whole
// text pass 0xFFFFFFFF. Returns null when the allocation fails; declaring the error is left to the
// caller.
char* Museum::CopyText(const char* text, ULONG maxLength) {
  const std::size_t length = std::min<std::size_t>(std::strlen(text), maxLength);
  auto* copy = static_cast<char*>(i_malloc(static_cast<ULONG>(length + 1), m_hHeap));
  if (!copy) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// ---- Collections -----------------------------------------------------------------------

MuseumCollection* Museum::Resolve(EXTERN_DATA_COLLECTION_ID id) {
  auto* c = static_cast<MuseumCollection*>(PlatHandleLookup(id, kMuseumCollectionHandleKind));
  // The handle table is looked up by kind, not by museum, so an identifier made by another museum
  // can resolve to a record. The owner comparison turns it away.
  return c && c->owner == this ? c : nullptr;
}

// Unlike Resolve, this declares an error whenever it returns null, so callers simply return their
// failure value. The parameter name differs between callers because it ends up in the message
// text.
MuseumCollection* Museum::Check(EXTERN_DATA_COLLECTION_ID id, const char* param, const char* source) {
  if (!id) {
    Missing(source, param);
    return nullptr;
  }
  MuseumCollection* c = Resolve(id);
  if (!c) err_DeclareCode(source, DWERR_FOREIGN_COLLECTION);
  return c;
}

// Expects a non-empty name that no collection has yet; NewCollection checks both first, which
// keeps collection names unique within the museum.
MuseumCollection* Museum::Make(const char* name) {
  auto* c = new (std::nothrow) MuseumCollection{};
  char* copy = c ? CopyText(name, 0xFFFFFFFFu) : nullptr;
  // The handle is allocated last, so the failure path below has only the name copy and the record
  // to release. Each step is skipped when the one before it failed.
  const EXTERN_DATA_COLLECTION_ID id = copy ? PlatHandleAlloc(c, kMuseumCollectionHandleKind) : 0;
  if (!id) {
    if (copy) i_free(copy);
    delete c;
    err_DeclareCode("Storvik Museum::NewCollection", ERR_CODE_HEAP_ALLOCATION);
    return nullptr;
  }
  c->name = copy;
  c->owner = this;
  c->id = id;
  c->nextCollection = m_pCollections;
  m_pCollections = c;
  return c;
}

// Releases just the handle, name and record. Members and bins must already be gone through
// ResetRecord, and the record must be off the museum's list.
void Museum::Free(MuseumCollection* c) {
  PlatHandleFree(c->id, kMuseumCollectionHandleKind);
  i_free(c->name);
  delete c;
}

EXTERN_DATA_COLLECTION_ID Museum::FindCollection(const char* name) {
  if (!name || !*name) return 0;
  for (MuseumCollection* c = m_pCollections; c; c = c->nextCollection)
    if (std::strcmp(c->name, name) == 0) return c->id;
  return 0;
}

EXTERN_DATA_COLLECTION_ID Museum::NewCollection(const char* name) {
  if (!name || !*name) {
    Missing("Storvik Museum::NewCollection", "pName");
    return 0;
  }
  if (EXTERN_DATA_COLLECTION_ID id = FindCollection(name)) return id;
  MuseumCollection* c = Make(name);
  return c ? c->id : 0;
}

EXTERN_DATA_COLLECTION_ID Museum::Copy(EXTERN_DATA_COLLECTION_ID sourceId, const char* name) {
  MuseumCollection* source = nullptr;
  // The source is checked before NewCollection runs, so a bad source identifier does not leave a
  // new, empty destination behind.
  if (sourceId && !(source = Check(sourceId, "dciSource", "Storvik Museum::Copy"))) return 0;
  if (!name || !*name) {
    Missing("Storvik Museum::Copy", "pName");
    return 0;
  }
  const EXTERN_DATA_COLLECTION_ID destId = NewCollection(name);
  MuseumCollection* dest = Resolve(destId);
  if (!dest || !source) return destId;
  // If the name is that of the source itself, source and destination are the same record. Add then
  // finds every node present and returns early, so the list does not grow while it is being
  // walked.
  for (MuseumMember* m = source->first; m; m = m->next) {
    const char* memberName = m->name;
    // NameMember can store names longer than kMaxMemberName. Such a member is still copied, but
    // without its name and with an error declared, rather than under a shortened name.
    if (memberName && std::strlen(memberName) > kMaxMemberName) {
      err_DeclareCode("Storvik Museum::MemberName", DWERR_BUFFER_TOO_SMALL);
      memberName = nullptr;
    }
    Add(dest, edcpAFTER, 0, m->node, memberName);
  }
  return destId;
}

bool Museum::Delete(EXTERN_DATA_COLLECTION_ID id) {
  if (!id) return true;
  MuseumCollection* c = Check(id, "dciTarget", "Storvik Museum::Delete");
  // Emptying comes first: if it fails, the collection is still linked and its identifier remains
  // valid.
  if (!c || !ResetRecord(c)) return false;
  MuseumCollection** link = &m_pCollections;
  while (*link && *link != c) link = &(*link)->nextCollection;
  if (!*link) {
    err_DeclareCode("Storvik Museum::Delete", DWERR_CORRUPTED);
    return false;
  }
  *link = c->nextCollection;
  Free(c);
  return true;
}

// ---- Hash tables -------------------------------------------------------------------------------

bool Museum::ResizeMain(MuseumCollection* c, ULONG wanted) {
  // Clamping happens before the comparison, so a request that comes out at the present size costs
  // nothing and leaves the table alone.
  const ULONG bins = ClampBins(wanted);
  if (bins == c->binCount) return true;
  MuseumMember** table = NewBins(bins);
  if (!table) {
    err_DeclareCode("Storvik Museum::MainResize", ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  // The order list reaches every member without needing the old bins, whose links are overwritten
  // here. The new table was allocated beforehand, so a failed allocation leaves the old one
  // intact. Node 1234 moves from bin 34 of 100 to bin 1234 of 1600.
  for (MuseumMember* m = c->first; m; m = m->next) {
    MuseumMember*& head = table[m->node % bins];
    m->binNext = head;
    head = m;
  }
  FreeBins(c->bins);
  c->bins = table;
  c->binCount = bins;
  return true;
}

bool Museum::ResizeNames(MuseumCollection* c, ULONG wanted) {
  const ULONG bins = ClampBins(wanted);
  if (bins == c->nameBinCount) return true;
  MuseumMember** table = NewBins(bins);
  if (!table) {
    err_DeclareCode("Storvik Museum::NameResize", ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  for (MuseumMember* m = c->first; m; m = m->next) {
    // Unnamed members belong to no name bin. A member that has a name and is in the order list
    // gets linked here, so callers must not link it a second time after a resize.
    if (!m->name) continue;
    MuseumMember*& head = table[TextHash(m->name) % bins];
    m->nameNext = head;
    head = m;
  }
  FreeBins(c->nameBins);
  c->nameBins = table;
  c->nameBinCount = bins;
  return true;
}

// Adjusts the table before taking the remainder, so even a plain search may allocate or rebuild
// bins. Each call makes one step at most: 5000 bins with 10 members become 625 on the first hash
// and 100 on the next.
ULONG Museum::HashOf(MuseumCollection* c, EXTERN_DATA_WAREHOUSE_ID node) {
  if (!node) {
    Missing("Storvik Museum::Hash", "dwhToHash");
    return kHashError;
  }
  if (!ResizeMain(c, AdjustMainBins(c->binCount, c->count))) return kHashError;
  return node % c->binCount;
}

// Works as HashOf does, but sizes the table by named members alone. Many unnamed members therefore
// leave the name table small.
ULONG Museum::NameHashOf(MuseumCollection* c, const char* name) {
  if (!name || !*name) {
    Missing("Storvik Museum::NameHash", "pNameToHash");
    return kHashError;
  }
  if (!ResizeNames(c, AdjustNameBins(c->nameBinCount, c->namedCount))) return kHashError;
  return TextHash(name) % c->nameBinCount;
}

MuseumMember* Museum::FindInBin(MuseumCollection* c, ULONG bin, EXTERN_DATA_WAREHOUSE_ID node) {
  // The range test also covers a collection without a table: its bin count is 0, so the null bins
  // pointer is not read.
  if (!c || bin >= c->binCount) return nullptr;
  for (MuseumMember* m = c->bins[bin]; m; m = m->binNext)
    if (m->node == node) return m;
  return nullptr;
}

MuseumMember* Museum::FindNamedInBin(MuseumCollection* c, ULONG bin, const char* name) {
  if (!c || bin >= c->nameBinCount) return nullptr;
  for (MuseumMember* m = c->nameBins[bin]; m; m = m->nameNext)
    if (std::strcmp(m->name, name) == 0) return m;
  return nullptr;
}

// Node 0 declares an error inside HashOf and then yields null, as an unknown node does without an
// error.
MuseumMember* Museum::Lookup(MuseumCollection* c, EXTERN_DATA_WAREHOUSE_ID node) {
  return FindInBin(c, HashOf(c, node), node);
}

MuseumMember* Museum::LookupName(MuseumCollection* c, const char* name) {
  return FindNamedInBin(c, NameHashOf(c, name), name);
}

ULONG Museum::Hash(EXTERN_DATA_COLLECTION_ID id, EXTERN_DATA_WAREHOUSE_ID node) {
  MuseumCollection* c = Check(id, "dciTarget", "Storvik Museum::Hash");
  return c ? HashOf(c, node) : kHashError;
}

ULONG Museum::NameHash(EXTERN_DATA_COLLECTION_ID id, const char* name) {
  MuseumCollection* c = Check(id, "dciTarget", "Storvik Museum::NameHash");
  return c ? NameHashOf(c, name) : kHashError;
}

bool Museum::MainResize(EXTERN_DATA_COLLECTION_ID id, ULONG bins) {
  MuseumCollection* c = Check(id, "pHeader", "Storvik Museum::MainResize");
  return c && ResizeMain(c, bins);
}

bool Museum::NameResize(EXTERN_DATA_COLLECTION_ID id, ULONG bins) {
  MuseumCollection* c = Check(id, "pHeader", "Storvik Museum::NameResize");
  return c && ResizeNames(c, bins);
}

// Goes through Resolve instead of Check, so an unknown identifier sets both counts to 0 without
// declaring an error. Nothing is hashed, so reading the counts does not change them.
bool Museum::BinCounts(EXTERN_DATA_COLLECTION_ID id, ULONG& mainBins, ULONG& nameBins) {
  MuseumCollection* c = Resolve(id);
  mainBins = c ? c->binCount : 0;
  nameBins = c ? c->nameBinCount : 0;
  return c != nullptr;
}

// ---- Members -------------------------------------------------------------------------------------

bool Museum::Add(MuseumCollection* c, LONG position, EXTERN_DATA_WAREHOUSE_ID relative,
                 EXTERN_DATA_WAREHOUSE_ID node, const char* name) {
  if (name && !*name) name = nullptr;
  const ULONG bin = HashOf(c, node);
  if (bin == kHashError) return false;
  // Tested before the name and the neighbour, so adding a present node again succeeds even if the
  // given name is taken or the relative node is unknown. The stored name and position stay
  // unchanged.
  if (FindInBin(c, bin, node)) return true;
  std::string kept;  // the name as stored: at most kMaxMemberName characters
  ULONG nameBin = 0;
  if (name) {
    // The cut comes before the uniqueness test, so two 300-character names that share their first
    // 255 characters clash.
    kept.assign(name, std::min<std::size_t>(std::strlen(name), kMaxMemberName));
    if ((nameBin = NameHashOf(c, kept.c_str())) == kHashError) return false;
    if (FindNamedInBin(c, nameBin, kept.c_str())) {
      err_Declare("Storvik Museum::AddMember", ERR_SEV_ERROR, DWERR_NAME_EXISTS, 1, ERR_PARAM_STRING, kept.c_str());
      return false;
    }
  }
  MuseumMember* neighbour = nullptr;
  // All checks and allocations finish before the first link is changed, so a failed Add leaves the
  // members and their order as they were.
  if (relative && !(neighbour = FindInBin(c, HashOf(c, relative), relative))) {
    err_DeclareCode("Storvik Museum::AddMember", DWERR_NEIGHBOUR_NOT_FOUND);
    return false;
  }
  auto* m = new (std::nothrow) MuseumMember{};
  if (m && name && !(m->name = CopyText(kept.c_str(), kMaxMemberName))) {
    delete m;
    m = nullptr;
  }
  if (!m) {
    err_DeclareCode("Storvik Museum::AddMember", ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  // Hashing the relative member may have resized the main bins since `bin`
  // was computed; the member goes into the bin of the table as it is now.
  MuseumMember*& head = c->bins[node % c->binCount];
  m->node = node;
  m->binNext = head;
  head = m;
  ++c->count;
  if (m->name) {
    // The index from the earlier name hash still holds: only main hashing has happened since, and
    // that does not touch the name table.
    m->nameNext = c->nameBins[nameBin];
    c->nameBins[nameBin] = m;
    ++c->namedCount;
  }
  const bool before = position == edcpBEFORE;
  // Without a relative member the end of the list serves as neighbour: the first member for
  // before, the last for after. It stays null only when the collection is empty.
  if (!neighbour) neighbour = before ? c->first : c->last;
  if (!neighbour) {
    c->first = c->last = m;
  } else if (before) {
    m->next = neighbour;
    m->prev = neighbour->prev;
    (m->prev ? m->prev->next : c->first) = m;
    neighbour->prev = m;
  } else {
    m->prev = neighbour;
    m->next = neighbour->next;
    (m->next ? m->next->prev : c->last) = m;
    neighbour->next = m;
  }
  return true;
}

bool Museum::AddMember(EXTERN_DATA_COLLECTION_ID id, LONG position, EXTERN_DATA_WAREHOUSE_ID relative,
                       EXTERN_DATA_WAREHOUSE_ID node, const char* name) {
  MuseumCollection* c = Check(id, "dciTarget", "Storvik Museum::AddMember");
  return c && Add(c, position, relative, node, name);
}

// Needs m->name to be still set, as the name leads to the bin. The name itself is left for the
// caller to free, which must happen before the next name hash, or a resize would link the member
// again.
bool Museum::TakeOutOfNameBin(MuseumCollection* c, MuseumMember* m, const char* source) {
  const ULONG bin = NameHashOf(c, m->name);
  MuseumMember** link = bin == kHashError ? nullptr : &c->nameBins[bin];
  while (link && *link && *link != m) link = &(*link)->nameNext;
  if (!link || !*link) {
    if (bin != kHashError) err_DeclareCode(source, DWERR_CORRUPTED);
    return false;
  }
  *link = m->nameNext;
  m->nameNext = nullptr;
  --c->namedCount;
  return true;
}

bool Museum::RemoveRecord(MuseumCollection* c, EXTERN_DATA_WAREHOUSE_ID node) {
  if (!node) {
    Missing("Storvik Museum::RemoveMember", "dwhToRemove");
    return false;
  }
  MuseumMember* m = Lookup(c, node);
  if (!m) return true;
  // The name bin is left first, while the name is still there to hash. On failure here the member
  // keeps its place in the main bin and the order list.
  if (m->name && !TakeOutOfNameBin(c, m, "Storvik Museum::RemoveMember (name hash)")) return false;
  const ULONG bin = HashOf(c, node);
  MuseumMember** link = bin == kHashError ? nullptr : &c->bins[bin];
  while (link && *link && *link != m) link = &(*link)->binNext;
  if (!link || !*link) {
    if (bin != kHashError) err_DeclareCode("Storvik Museum::RemoveMember (main hash)", DWERR_CORRUPTED);
    return false;
  }
  *link = m->binNext;
  --c->count;
  (m->prev ? m->prev->next : c->first) = m->next;
  (m->next ? m->next->prev : c->last) = m->prev;
  if (m->name) i_free(m->name);
  delete m;
  return true;
}

bool Museum::RemoveMember(EXTERN_DATA_COLLECTION_ID id, EXTERN_DATA_WAREHOUSE_ID node) {
  MuseumCollection* c = Check(id, "dciTarget", "Storvik Museum::RemoveMember");
  return c && RemoveRecord(c, node);
}

// Stops at the first collection that fails. Collections visited before it have already lost the
// node, and later ones still hold it.
bool Museum::RemoveFromAll(EXTERN_DATA_WAREHOUSE_ID node) {
  if (!node) return true;
  for (MuseumCollection* c = m_pCollections; c; c = c->nextCollection) {
    if (c->owner != this) {
      err_DeclareCode("Storvik Museum::RemoveFromAll", DWERR_FOREIGN_COLLECTION);
      return false;
    }
    // An empty collection holds nothing; hashing it would only make bins.
    if (c->count && !RemoveRecord(c, node)) return false;
  }
  return true;
}

bool Museum::ResetRecord(MuseumCollection* c) {
  // Removes from the front until the list is empty. Stored nodes are never 0, because Add refuses
  // them when hashing. The main table can shrink on the way: 1600 bins drop to 200 at 159 members
  // and to 100 at 19.
  while (c->first)
    if (!RemoveRecord(c, c->first->node)) return false;
  FreeBins(c->bins);
  FreeBins(c->nameBins);
  c->bins = c->nameBins = nullptr;
  c->binCount = c->nameBinCount = 0;
  c->count = c->namedCount = 0;
  c->first = c->last = nullptr;
  return true;
}

bool Museum::Reset(EXTERN_DATA_COLLECTION_ID id) {
  MuseumCollection* c = Check(id, "dciTarget", "Storvik Museum::Reset");
  return c && ResetRecord(c);
}

EXTERN_DATA_WAREHOUSE_ID Museum::FindMember(EXTERN_DATA_COLLECTION_ID id, EXTERN_DATA_WAREHOUSE_ID node) {
  MuseumCollection* c = Check(id, "dciToSearch", "Storvik Museum::FindMember");
  MuseumMember* m = c ? Lookup(c, node) : nullptr;
  return m ? m->node : 0;
}

EXTERN_DATA_WAREHOUSE_ID Museum::FindNamedMember(EXTERN_DATA_COLLECTION_ID id, const char* name) {
  MuseumCollection* c = Check(id, "dciToSearch", "Storvik Museum::FindNamedMember");
  MuseumMember* m = c ? LookupName(c, name) : nullptr;
  return m ? m->node : 0;
}

EXTERN_DATA_WAREHOUSE_ID Museum::FirstMember(EXTERN_DATA_COLLECTION_ID id) {
  MuseumCollection* c = Check(id, "dciToSearch", "Storvik Museum::FirstMember");
  return c && c->first ? c->first->node : 0;
}

EXTERN_DATA_WAREHOUSE_ID Museum::LastMember(EXTERN_DATA_COLLECTION_ID id) {
  MuseumCollection* c = Check(id, "dciToSearch", "Storvik Museum::LastMember");
  return c && c->last ? c->last->node : 0;
}

EXTERN_DATA_WAREHOUSE_ID Museum::NextMember(EXTERN_DATA_COLLECTION_ID id, EXTERN_DATA_WAREHOUSE_ID node) {
  MuseumCollection* c = Check(id, "dciToSearch", "Storvik Museum::NextMember");
  if (!c) return 0;
  // Tested here so that the error names dwhStart; otherwise Lookup would report the parameter of
  // the hash function.
  if (!node) {
    Missing("Storvik Museum::NextMember", "dwhStart");
    return 0;
  }
  MuseumMember* m = Lookup(c, node);
  return m && m->next ? m->next->node : 0;
}

EXTERN_DATA_WAREHOUSE_ID Museum::PreviousMember(EXTERN_DATA_COLLECTION_ID id, EXTERN_DATA_WAREHOUSE_ID node) {
  MuseumCollection* c = Check(id, "dciToSearch", "Storvik Museum::PreviousMember");
  if (!c) return 0;
  if (!node) {
    Missing("Storvik Museum::PreviousMember", "dwhStart");
    return 0;
  }
  MuseumMember* m = Lookup(c, node);
  return m && m->prev ? m->prev->node : 0;
}

char* Museum::MemberName(EXTERN_DATA_COLLECTION_ID id, EXTERN_DATA_WAREHOUSE_ID node, LONG size, char* buffer) {
  MuseumCollection* c = Check(id, "dciToSearch", "Storvik Museum::MemberName");
  if (!c) return nullptr;
  if (size <= 0 || !buffer) {
    err_DeclareCode("Storvik Museum::MemberName", DWERR_BUFFER_TOO_SMALL);
    return nullptr;
  }
  MuseumMember* m = Lookup(c, node);
  if (!m) return nullptr;
  if (!m->name) {
    buffer[0] = '\0';
    return nullptr;
  }
  const std::size_t length = std::strlen(m->name);
  // The terminator counts, so "abc" needs a size of 4. When the size is too small, the buffer is
  // left untouched.
  if (length + 1 > static_cast<std::size_t>(size)) {
    err_DeclareCode("Storvik Museum::MemberName", DWERR_BUFFER_TOO_SMALL);
    return nullptr;
  }
  std::memcpy(buffer, m->name, length + 1);
  return buffer;
}

// Gives the member `name` (null: no name); the checks are the caller's.
bool Museum::Rename(MuseumCollection* c, MuseumMember* m, const char* name) {
  if (name) {
    // The holder is looked up by exact bytes, before the comparison that ignores case. Renaming
    // "hall" to "Hall" therefore fails if another member is called "Hall", and otherwise succeeds
    // with "hall" kept.
    MuseumMember* holder = LookupName(c, name);
    if (holder == m) return true;
    if (holder) {
      err_DeclareCode("Storvik Museum::NameMember", DWERR_MEMBER_NAME_TAKEN);
      return false;
    }
    if (m->name && strcasecmp(m->name, name) == 0) return true;
  }
  if (m->name) {
    if (!TakeOutOfNameBin(c, m, "Storvik Museum::NameMember")) return false;
    i_free(m->name);
    m->name = nullptr;
  }
  if (!name) return true;
  char* copy = CopyText(name, 0xFFFFFFFFu);
  if (!copy) {
    err_DeclareCode("Storvik Museum::NameMember", ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  // Hashed again because removing the old name changed namedCount and may resize the table. The
  // member's name must still be null here: a resize would otherwise link the member itself, and
  // linking it again below would make its bin list point back to itself.
  const ULONG bin = NameHashOf(c, copy);
  if (bin == kHashError) {
    i_free(copy);
    return false;
  }
  m->name = copy;
  m->nameNext = c->nameBins[bin];
  c->nameBins[bin] = m;
  ++c->namedCount;
  return true;
}

bool Museum::NameMember(EXTERN_DATA_COLLECTION_ID id, EXTERN_DATA_WAREHOUSE_ID node, const char* name) {
  MuseumCollection* c = Check(id, "dciTarget", "Storvik Museum::NameMember");
  if (!c) return false;
  if (name && !*name) {
    Missing("Storvik Museum::NameMember", "pName");
    return false;
  }
  MuseumMember* m = Lookup(c, node);
  if (!m) {
    err_DeclareCode("Storvik Museum::NameMember", DWERR_MEMBER_NOT_FOUND);
    return false;
  }
  return Rename(c, m, name);
}

bool Museum::FlexnameMember(EXTERN_DATA_COLLECTION_ID id, EXTERN_DATA_WAREHOUSE_ID node, const char* name) {
  MuseumCollection* c = Check(id, "dciTarget", "Storvik Museum::FlexnameMember");
  if (!c) return false;
  if (name && !*name) {
    Missing("Storvik Museum::FlexnameMember", "pName");
    return false;
  }
  MuseumMember* m = Lookup(c, node);
  if (!m) {
    err_DeclareCode("Storvik Museum::FlexnameMember", DWERR_MEMBER_NOT_FOUND);
    return false;
  }
  if (!name) return Rename(c, m, nullptr);
  // Cut to kMaxMemberName here, whereas NameMember stores a name of any length.
  const std::string base(name, std::min<std::size_t>(std::strlen(name), kMaxMemberName));
  std::string candidate = base;
  for (ULONG number = 2;; ++number) {
    MuseumMember* holder = LookupName(c, candidate.c_str());
    // The member already has this candidate as its name, perhaps from an earlier call, so it keeps
    // it instead of moving on to a higher number.
    if (holder == m) return true;
    if (!holder) return Rename(c, m, candidate.c_str());
    if (number == 0) return false;  // every number taken: cannot happen with 32-bit counts
    // The numbered candidate keeps within kMaxMemberName by cutting the base.
    char digits[16];
    const int n = std::snprintf(digits, sizeof digits, "%u", number);
    // Built from the base each time, so "chair2" is followed by "chair3" and not "chair23". A base
    // of 255 characters is cut to 254 for number 2 and to 253 for number 10.
    candidate.assign(base, 0, std::min<std::size_t>(base.size(), kMaxMemberName - static_cast<std::size_t>(n)));
    candidate += digits;
  }
}

ULONG Museum::Size(EXTERN_DATA_COLLECTION_ID id) {
  // Identifier 0 counts as an empty collection here and returns before Check could declare a
  // missing parameter.
  if (!id) return 0;
  MuseumCollection* c = Check(id, "dciTarget", "Storvik Museum::Size");
  return c ? c->count : 0;
}
