// Forest: the warehouse's in-memory node store (trees of labelled nodes with
// payloads, name tables, listeners), kept in a private heap under one lock.
#include "warehouse/Forest.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "foundation/MessageCodes.h"
#include "foundation/TagRef.h"
#include "warehouse/Storage.h"
#include "warehouse/WarehouseCodes.h"

// One node. Links are pointers inside the private heap; callers only ever
// see `id`, the node's handle.
struct ForestNode {
  // Null for a root. The roots are siblings of each other in the list that starts at m_pRoots.
  ForestNode* parent;
  ForestNode* next;   // next older sibling
  ForestNode* child;  // youngest child
  // Can be given once: LabelData refuses to replace any label but edttUNDEFINED with a different
  // one.
  LONG label;
  // EXTERN_DATA_NO_INDEX or a number that no sibling shares; IndexData and AssignIndex keep it so.
  LONG index;
  char* name;              // null for an unnamed node
  ForestNameTable* names;  // table of the named children
  // 0xFFFFFFFF until SetEnum is called.
  ULONG enumNumber;
  // Never set together with `payload`: SetData and AttachStorage both run ReleasePayload before
  // they store their own value.
  Storage* storage;  // storage that still holds the payload (one reference)
  ULONG payloadRef;  // the storage's reference number of the payload
  TagRef* payload;   // payload in memory (one tag held)
  // The value that payload->Tag() returned. Untag needs it back, so it has to change together with
  // `payload`.
  ULONG tag;
  LONG flags;
  ForestCallbackLink* listeners;  // newest first
  EXTERN_DATA_WAREHOUSE_ID id;
  Forest* owner;
  bool dead;              // removed; the block waits for the end of the operation
  ForestNode* graveNext;  // link of the forest's list of dead nodes
};

// Open-addressing hash table of named nodes, at most half full.
struct ForestNameTable {
  // 0 for a fresh table, then 2, 4, 8 and so on, as TableInsert only ever doubles it.
  ULONG capacity;
  ULONG count;
  ForestNode** slots;
};

// One registration. The cell owns one reference to its listener, released by whichever method
// unlinks the cell.
struct ForestCallbackLink {
  ForestCallbackLink* next;
  ICallback* listener;
};

// Held by the public methods for their whole run. A critical section may be entered again by the
// thread that owns it, so methods can call each other and listeners can call back into the forest.
// m_uDepth counts these nested entries.
class Forest::Lock {
 public:
  explicit Lock(Forest* forest) : forest_(forest) {
    EnterCriticalSection(&forest_->m_lock);
    ++forest_->m_uDepth;
  }
  ~Lock() {
    // Dead nodes are freed only when the outermost operation ends, and still under the lock, since
    // the graveyard list is shared.
    if (--forest_->m_uDepth == 0) forest_->Sweep();
    LeaveCriticalSection(&forest_->m_lock);
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  Forest* forest_;
};

namespace {

// h = 16h + byte over the name's bytes. Names that differ only in their
// last characters (sample1, sample2, ...) give hashes that differ only in
// their low bits; the hash is therefore spread with a multiplicative mix
// before it picks a slot, so that such names do not pile up in long probe
// runs of the power-of-two tables.
ULONG NameHash(const char* name) {
  ULONG h = 0;
  // "ab" gives 97 * 16 + 98 = 1650 before the mix. Long names overflow and wrap, which is defined
  // for unsigned values. Different names may share a hash, so TableFind compares the text as well.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) h = h * 16u + *p;
  h ^= h >> 16;
  h *= 0x45D9F3Bu;
  h ^= h >> 16;
  return h;
}

// Next node in pre-order below `top` (children youngest first), or null
// when the walk has left the subtree of `top`.
ForestNode* NextPreorder(ForestNode* cur, const ForestNode* top) {
  // The walk needs no stack, as the way back leads over the parent links. When `cur` is `top` and
  // has no child the loop does not run, so the siblings of `top` are never entered.
  if (cur->child) return cur->child;
  while (cur != top) {
    if (cur->next) return cur->next;
    cur = cur->parent;
  }
  return nullptr;
}

EXTERN_DATA_WAREHOUSE_ID IdOf(const ForestNode* node) { return node ? node->id : 0; }

}  // namespace

// ---- Life ---------------------------------------------------------------------------

void* Forest::operator new(std::size_t size) noexcept {
  // Being noexcept, this operator may return null. The new expression then skips the constructor
  // and yields null, which the caller has to test.
  HANDLE heap = i_create_heap(I_HEAP_GENERAL_2, true);
  if (!heap) {
    err_DeclareCode("Storvik Forest::operator new", DWERR_HEAP_CREATE, ERR_SEV_CRITICAL);
    return nullptr;
  }
  return i_malloc(static_cast<ULONG>(size), heap);
}

void Forest::operator delete(void* block) noexcept {
  if (block) i_free(block);
}

// Without a private heap the object still exists; CopyName and NewNode test m_hHeap, so every
// attempt to add a node then fails.
Forest::Forest() {
  InitializeCriticalSection(&m_lock);
  m_hHeap = i_create_heap(I_PRIVATE_HEAP, true);
  if (!m_hHeap) err_DeclareCode("Storvik Forest::Forest", DWERR_HEAP_CREATE, ERR_SEV_CRITICAL);
}

// The forest-wide listeners go first and so hear nothing of the removals that follow, while
// listeners on single nodes are still told. The root name table must outlive the roots, because
// RemoveNode takes each named root out of it.
Forest::~Forest() {
  {
    // The inner block ends the lock before the critical section is deleted.
    Lock lock(this);
    while (ForestCallbackLink* cell = m_pListeners) {
      m_pListeners = cell->next;
      cell->listener->Release();
      delete cell;
    }
    while (m_pRoots) RemoveNode(m_pRoots);
    TableFree(m_pRootNames);
    m_pRootNames = nullptr;
    // The dead nodes live in the private heap, so they are swept before it is destroyed. The sweep
    // at the end of the lock then finds an empty list.
    Sweep();
    if (m_hHeap) i_destroy_heap(m_hHeap);
    m_hHeap = nullptr;
  }
  DeleteCriticalSection(&m_lock);
}

// DeleteNode calls the observer once for each node it removes, while the node's id is still
// allocated. The context is handed back unchanged, and a null observer switches the calls off.
void Forest::SetRemovalObserver(RemovalObserver observer, void* context) {
  Lock lock(this);
  m_pObserver = observer;
  m_pObserverContext = context;
}

// ---- Node lookup ------------------------------------------------------------------------

ForestNode* Forest::Resolve(EXTERN_DATA_WAREHOUSE_ID id) const {
  if (!id) return nullptr;
  auto* node = static_cast<ForestNode*>(PlatHandleLookup(id, kForestNodeHandleKind));
  // The handle may be valid but belong to a node of another forest; the owner test turns that into
  // null. Nothing is declared here.
  return node && node->owner == this ? node : nullptr;
}

// Resolve for callers that need a node: id 0 and an unknown id are both declared as
// DWERR_TARGET_NOT_FOUND under the caller's name.
ForestNode* Forest::Require(EXTERN_DATA_WAREHOUSE_ID id, const char* source) const {
  ForestNode* node = Resolve(id);
  if (!node) err_DeclareCode(source, DWERR_TARGET_NOT_FOUND);
  return node;
}

// For methods where id 0 means the forest itself. Id 0 gives null with ok true, an unknown id
// gives null with ok false, so a caller that serves the root level must test ok and not the
// pointer.
ForestNode* Forest::Optional(EXTERN_DATA_WAREHOUSE_ID id, const char* source, bool& ok) const {
  ok = true;
  if (!id) return nullptr;
  ForestNode* node = Require(id, source);
  ok = node != nullptr;
  return node;
}

// This and NameTableOf let the linking, searching and naming code treat roots like children: a
// null parent leads to the forest's own list and table.
ForestNode** Forest::ChildListHead(ForestNode* parent) { return parent ? &parent->child : &m_pRoots; }

ForestNameTable** Forest::NameTableOf(ForestNode* parent) { return parent ? &parent->names : &m_pRootNames; }

// ---- Heap helpers ---------------------------------------------------------------------------

char* Forest::CopyName(const char* name) {
  // An empty name counts as no name. Null therefore means either that or a failed allocation, and
  // the caller has to look at `name` to tell which.
  if (!name || !*name) return nullptr;
  const std::size_t length = std::strlen(name) + 1;
  auto* copy = static_cast<char*>(m_hHeap ? i_malloc(static_cast<ULONG>(length), m_hHeap) : nullptr);
  if (copy) std::memcpy(copy, name, length);
  return copy;
}

void Forest::FreeBlock(void* block) {
  if (block) i_free(block);
}

// ---- Name tables --------------------------------------------------------------------------------

void Forest::TablePut(ForestNameTable* table, ForestNode* node) {
  // Linear probing, wrapping at the end: with capacity 4, a name that hashes to slot 3 tries 3, 0,
  // 1, 2. The loop ends only at an empty slot, so the table must not be full on entry.
  ULONG slot = NameHash(node->name) % table->capacity;
  while (table->slots[slot]) slot = (slot + 1) % table->capacity;
  table->slots[slot] = node;
  ++table->count;
}

// Enters the node under its present name, creating or growing the table as needed. Equal names
// among siblings are not refused. An unnamed node needs no entry and succeeds at once.
bool Forest::TableInsert(ForestNameTable** tableSlot, ForestNode* node) {
  if (!node->name) return true;
  if (!*tableSlot) {
    auto* table = static_cast<ForestNameTable*>(i_malloc0(sizeof(ForestNameTable), m_hHeap));
    if (!table) {
      err_DeclareCode("Storvik Forest::Name", ERR_CODE_HEAP_ALLOCATION);
      return false;
    }
    *tableSlot = table;
  }
  ForestNameTable* table = *tableSlot;
  // A fresh table has 0 * 2 >= 0 and so gets its first two slots here. The second name grows it to
  // 4 and the third to 8, which keeps it at most half full after each insertion. The product is
  // formed in 64 bits so that it cannot wrap.
  if (static_cast<ULONGLONG>(table->count) * 2 >= table->capacity) {
    const ULONG capacity = table->capacity ? table->capacity * 2 : 2;
    // Keeps the byte count within a ULONG and stops the doubling long before it could wrap to 0.
    // With 8-byte pointers the limit is 0x10000000 slots.
    constexpr ULONG kMaxCapacity = 0x80000000u / sizeof(ForestNode*);
    auto* slots = capacity <= kMaxCapacity
                      ? static_cast<ForestNode**>(i_malloc0(static_cast<ULONG>(capacity * sizeof(ForestNode*)), m_hHeap))
                      : nullptr;
    // The old slots are still in place here, so a failed growth loses no entry. A table created
    // just above stays behind with capacity 0, which TableFind and TableDelete accept as empty.
    if (!slots) {
      err_DeclareCode("Storvik Forest::Name", ERR_CODE_HEAP_ALLOCATION);
      return false;
    }
    ForestNode** old = table->slots;
    const ULONG oldCapacity = table->capacity;
    table->slots = slots;
    table->capacity = capacity;
    // TablePut counts each node again as it is re-entered. The nodes cannot simply be copied
    // across, because their slots depend on the capacity.
    table->count = 0;
    for (ULONG i = 0; i < oldCapacity; ++i)
      if (old[i]) TablePut(table, old[i]);
    FreeBlock(old);
  }
  TablePut(table, node);
  return true;
}

// Needs the name under which the node was entered, so it must run before the name is changed or
// freed. False means that a named node was not in the table.
bool Forest::TableDelete(ForestNameTable* table, ForestNode* node) {
  if (!node->name) return true;
  if (!table || !table->capacity) return false;
  ULONG slot = NameHash(node->name) % table->capacity;
  for (;;) {
    // The search goes by node and not by text, since siblings may have equal names and exactly
    // this one has to leave.
    ForestNode* held = table->slots[slot];
    if (!held) return false;
    if (held == node) break;
    slot = (slot + 1) % table->capacity;
  }
  // If two names hash to slot 3, the second sits in slot 4. Emptying slot 3 alone would make a
  // lookup of the second stop there and miss it; the loop below moves it back to slot 3.
  table->slots[slot] = nullptr;
  --table->count;
  // Re-enter the rest of the probe run so that every member stays findable.
  for (ULONG j = (slot + 1) % table->capacity; table->slots[j]; j = (j + 1) % table->capacity) {
    ForestNode* moved = table->slots[j];
    table->slots[j] = nullptr;
    --table->count;
    TablePut(table, moved);
  }
  return true;
}

// Ends at the first empty slot, which exists because the table is never more than half full. Among
// equal names the first one met in the probe run is returned, which need not be the oldest.
ForestNode* Forest::TableFind(const ForestNameTable* table, const char* name) const {
  if (!table || !table->capacity || !name) return nullptr;
  ULONG slot = NameHash(name) % table->capacity;
  for (ForestNode* held; (held = table->slots[slot]) != nullptr; slot = (slot + 1) % table->capacity)
    if (std::strcmp(held->name, name) == 0) return held;
  return nullptr;
}

// Frees the slot array and the table, not the nodes the slots point to.
void Forest::TableFree(ForestNameTable* table) {
  if (!table) return;
  FreeBlock(table->slots);
  FreeBlock(table);
}

// Id 0 asks for the table of the roots. Both numbers are 0 when the id is unknown or when there is
// no table yet.
bool Forest::NameTableInfo(EXTERN_DATA_WAREHOUSE_ID id, ULONG& capacity, ULONG& count) {
  Lock lock(this);
  capacity = count = 0;
  bool ok;
  ForestNode* node = Optional(id, "Storvik Forest::NameTableInfo", ok);
  if (!ok) return false;
  if (const ForestNameTable* table = *NameTableOf(node)) {
    capacity = table->capacity;
    count = table->count;
  }
  return true;
}

// ---- Building -----------------------------------------------------------------------------------

ForestNode* Forest::NewNode() {
  // The zeroed block supplies the null links; only fields whose empty value is not zero are set by
  // hand. A node that gets no handle is freed again, as callers could never address it.
  auto* node = static_cast<ForestNode*>(m_hHeap ? i_malloc0(sizeof(ForestNode), m_hHeap) : nullptr);
  if (node) {
    node->index = EXTERN_DATA_NO_INDEX;
    node->enumNumber = 0xFFFFFFFFu;
    node->owner = this;
    node->id = PlatHandleAlloc(node, kForestNodeHandleKind);
    if (!node->id) {
      FreeBlock(node);
      node = nullptr;
    }
  }
  if (!node) err_DeclareCode("Storvik Forest::NewNode", ERR_CODE_HEAP_ALLOCATION);
  return node;
}

// Puts the node at the head of the list, which is why children run from youngest to oldest. The
// new node's own edwfSTOP_NOTIFY suppresses the message about its arrival, and adding a root tells
// nobody, not even the forest-wide listeners.
EXTERN_DATA_WAREHOUSE_ID Forest::Link(ForestNode* parent, ForestNode* node, LONG flags) {
  VM_ASSERT(node->owner == this && !node->dead && !node->parent && !node->next);
  VM_ASSERT(!parent || (parent->owner == this && !parent->dead));
  ForestNode** head = ChildListHead(parent);
  node->flags = flags;
  node->parent = parent;
  node->next = *head;
  *head = node;
  const EXTERN_DATA_WAREHOUSE_ID id = node->id;  // a listener may remove the node again
  if (parent && !(flags & edwfSTOP_NOTIFY)) Propagate(parent, Notify::Tree);
  return id;
}

EXTERN_DATA_WAREHOUSE_ID Forest::AddChild(EXTERN_DATA_WAREHOUSE_ID parentId, LONG flags) {
  Lock lock(this);
  bool ok;
  ForestNode* parent = Optional(parentId, "Storvik Forest::AddChild", ok);
  if (!ok) return 0;
  ForestNode* node = NewNode();
  return node ? Link(parent, node, flags) : 0;
}

// The new node becomes the youngest of the target's siblings; it is not placed next to the target.
// A root as target yields another root.
EXTERN_DATA_WAREHOUSE_ID Forest::AddSibling(EXTERN_DATA_WAREHOUSE_ID targetId, LONG flags) {
  Lock lock(this);
  ForestNode* target = Require(targetId, "Storvik Forest::AddSibling");
  if (!target) return 0;
  ForestNode* node = NewNode();
  return node ? Link(target->parent, node, flags) : 0;
}

// Walks the links themselves and not the nodes, so the head of the list needs no special case. The
// name table is not touched, and `parent` stays set until DeleteNode clears it.
bool Forest::Unlink(ForestNode* node) {
  VM_ASSERT(node->owner == this && !node->dead && (!node->parent || !node->parent->dead));
  ForestNode** link = ChildListHead(node->parent);
  while (*link && *link != node) link = &(*link)->next;
  if (!*link) return false;
  *link = node->next;
  node->next = nullptr;
  return true;
}

// Drops whichever form of payload the node has. The node forgets it even when Untag fails; only
// the result and a warning tell of that.
bool Forest::ReleasePayload(ForestNode* node, const char* source) {
  bool ok = true;
  if (Storage* storage = node->storage) {
    // The fields are cleared before Release, so whatever Release sets off finds no storage on the
    // node.
    node->storage = nullptr;
    node->payloadRef = 0;
    storage->Release();
  } else if (TagRef* payload = node->payload) {
    if (!payload->Untag(node->tag)) {
      err_DeclareCode(source, DWERR_TAG_RELEASE, ERR_SEV_WARNING);
      ok = false;
    }
  }
  node->payload = nullptr;
  node->tag = 0;
  return ok;
}

// The caller must already have unlinked the node and taken it out of its parent's name table,
// because the name needed to find the entry is freed here.
bool Forest::DeleteNode(ForestNode* node) {
  // Once only, and never with children left: they would keep live
  // identifiers with no way to reach them.
  VM_ASSERT(node->owner == this && !node->dead && !node->child);
  // A tag that cannot be released is reported but not kept: the node goes in
  // any case, so that no unreachable node keeps a live identifier.
  const bool ok = ReleasePayload(node, "Storvik Forest::DeleteNode");
  while (ForestCallbackLink* cell = node->listeners) {
    node->listeners = cell->next;
    // Keeps the count right that Propagate uses to return early.
    --m_uNodeListeners;
    cell->listener->Release();
    delete cell;
  }
  // The observer runs before the handle is freed, so the id it receives still belongs to this
  // node.
  if (m_pObserver) m_pObserver(m_pObserverContext, node->id);
  PlatHandleFree(node->id, kForestNodeHandleKind);
  node->parent = node->next = node->child = nullptr;
  TableFree(node->names);
  node->names = nullptr;
  FreeBlock(node->name);
  node->name = nullptr;
  // Listeners told during this removal may have removed nodes that an outer
  // operation (a Clear, a Remove of an ancestor) still holds: the block stays
  // readable, with no links, until the outermost operation ends.
  node->dead = true;
  node->graveNext = m_pGraveyard;
  m_pGraveyard = node;
  return ok;
}

void Forest::Sweep() {
  VM_ASSERT(m_uDepth <= 1);  // only the outermost operation: an outer one may still hold a dead node
  while (ForestNode* node = m_pGraveyard) {
    VM_ASSERT(node->dead && node->owner == this && !node->parent && !node->child && !node->next);
    // The link is read before its block is freed.
    m_pGraveyard = node->graveNext;
    FreeBlock(node);
  }
}

// Takes the node out of its list and frees it with its whole subtree. The
// subtree is walked without recursion, so any depth is safe. Every removed
// child tells its parent's listeners (TreeChanged), and finally the former
// parent of the node hears of it (0, the forest-wide listeners, for a root).
bool Forest::RemoveNode(ForestNode* node) {
  // Saved now, because DeleteNode clears the node's links and the former parent is told near the
  // end.
  ForestNode* parent = node->parent;
  TableDelete(*NameTableOf(parent), node);
  if (!Unlink(node)) {
    err_DeclareCode("Storvik Forest::Remove", DWERR_OPERATION_FAILED, ERR_SEV_WARNING);
    return false;
  }
  bool ok = true;
  ForestNode* cur = node;
  for (;;) {
    // Each pass detaches the youngest child and steps into it, so nodes are deleted from the
    // leaves upwards. For a node with children C (younger) and B, C is detached and deleted first,
    // then B, and the node itself last.
    if (ForestNode* child = cur->child) {
      TableDelete(cur->names, child);
      cur->child = child->next;
      child->next = nullptr;
      cur = child;
      continue;
    }
    if (cur == node) break;
    ForestNode* up = cur->parent;
    // Told before the deletion, so the id of `cur` is still known while the listeners run. The
    // climb goes on above the removed node, whose parent link is still set, so its former
    // ancestors hear of each descendant too.
    Propagate(up, Notify::Tree);
    // DeleteNode stands on the left so that an earlier failure cannot skip the call.
    ok = DeleteNode(cur) && ok;
    // The child list of `up` is read afresh, so a child that a listener added there in the
    // meantime is removed as well.
    cur = up;
  }
  Propagate(parent, Notify::Tree);
  return DeleteNode(node) && ok;
}

bool Forest::Remove(EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::Remove");
  return node && RemoveNode(node);
}

// Empties a node but keeps it, with its name, label, index and listeners. Id 0 does nothing and
// returns true.
bool Forest::Clear(EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  bool ok;
  ForestNode* node = Optional(id, "Storvik Forest::Clear", ok);
  if (!node) return ok;
  bool removed = false;
  // The list is read again on each pass because listeners may change it. `node` stays readable
  // even after its removal, since this method's lock holds back the sweep.
  while (node->child) {
    if (!RemoveNode(node->child)) return false;
    removed = true;
    if (node->dead) return true;  // a listener removed the node itself
  }
  // The removals already told the node's own listeners; this extra message starts one level
  // higher. It may again lead to the node's removal, hence the second test of `dead`.
  if (removed) Propagate(node->parent, Notify::Tree);
  if (node->dead) return true;
  if (node->storage || node->payload) {
    ReleasePayload(node, "Storvik Forest::Clear");
    Propagate(node, Notify::Data);
  }
  return true;
}

bool Forest::LabelData(EXTERN_DATA_WAREHOUSE_ID id, LONG label) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::LabelData");
  if (!node) return false;
  // Setting the same label again succeeds without a change; only a different one is refused.
  if (node->label == label) return true;
  if (node->label != edttUNDEFINED) {
    err_DeclareCode("Storvik Forest::LabelData", DWERR_OPERATION_FAILED, ERR_SEV_WARNING);
    return false;
  }
  node->label = label;
  return true;
}

bool Forest::IndexData(EXTERN_DATA_WAREHOUSE_ID id, LONG index) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::IndexData");
  if (!node) return false;
  // EXTERN_DATA_NO_INDEX is exempt, as any number of siblings may be unindexed. The search covers
  // the node itself, so the index it already holds is refused too.
  if (index != EXTERN_DATA_NO_INDEX && FindIndexedIn(node->parent, index)) {
    err_DeclareCode("Storvik Forest::IndexData", DWERR_INDEX_NOT_UNIQUE);
    return false;
  }
  node->index = index;
  return true;
}

// The slot depends on the name, so the node leaves the table under the old name and enters it
// under the new one. A null or empty name leaves it unnamed.
bool Forest::Name(EXTERN_DATA_WAREHOUSE_ID id, const char* name) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::Name");
  if (!node) return false;
  ForestNameTable** table = NameTableOf(node->parent);
  char* old = node->name;
  // A named node missing from its table means that the two disagree; nothing has been changed at
  // this point.
  if (old && !TableDelete(*table, node)) {
    err_DeclareCode("Storvik Forest::Name", DWERR_CORRUPTED);
    return false;
  }
  char* copy = CopyName(name);
  if (name && *name && !copy) err_DeclareCode("Storvik Forest::Name", ERR_CODE_HEAP_ALLOCATION);
  // Set before TableInsert, which hashes the node's current name.
  node->name = copy;
  if ((name && *name && !copy) || !TableInsert(table, node)) {
    // Keep the old name: re-entering it needs no growth, the table had it.
    FreeBlock(copy);
    node->name = old;
    TableInsert(table, node);
    return false;
  }
  // The old text is kept until the new entry stands, because the way back above needs it.
  FreeBlock(old);
  return true;
}

// A null payload removes the present one and is reported to the listeners like any other change.
bool Forest::SetData(EXTERN_DATA_WAREHOUSE_ID id, TagRef* payload) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::SetData");
  if (!node) return false;
  ULONG tag = 0;
  // The new payload is tagged before the old one is released, so that storing the same object
  // again cannot drop its last tag. If no tag is given the node keeps what it had.
  if (payload && !(tag = payload->Tag())) return false;  // the record declared why
  ReleasePayload(node, "Storvik Forest::SetData");
  node->payload = payload;
  node->tag = tag;
  Propagate(node, Notify::Data);
  return true;
}

// Defers the payload: only the storage and its reference number are kept, and FetchPayload reads
// it on first use. No listener is told.
bool Forest::AttachStorage(EXTERN_DATA_WAREHOUSE_ID id, Storage* storage, ULONG payloadRef) {
  Lock lock(this);
  if (!id) return false;
  ForestNode* node = Require(id, "Storvik Forest::AttachStorage");
  if (!node || !storage) return false;
  // Taken before the old payload is released, in case the node already holds this very storage by
  // its last reference.
  storage->AddRef();
  ReleasePayload(node, "Storvik Forest::AttachStorage");
  node->storage = storage;
  node->payloadRef = payloadRef;
  return true;
}

// An unknown id gives null without an error. No reference is added for the caller, and the node's
// own goes with the next ReleasePayload.
Storage* Forest::PendingStorage(EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  ForestNode* node = Resolve(id);
  return node ? node->storage : nullptr;
}

bool Forest::SetEnum(EXTERN_DATA_WAREHOUSE_ID id, ULONG number) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::SetEnum");
  if (node) node->enumNumber = number;
  return node != nullptr;
}

// `number` is left as it was when the node is not found.
bool Forest::GetEnum(EXTERN_DATA_WAREHOUSE_ID id, ULONG& number) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::GetEnum");
  if (node) number = node->enumNumber;
  return node != nullptr;
}

// Replaces the whole set of flags, so a caller changing one bit has to start from GetFlags.
bool Forest::SetFlags(EXTERN_DATA_WAREHOUSE_ID id, LONG flags) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::SetFlags");
  if (node) node->flags = flags;
  return node != nullptr;
}

LONG Forest::GetFlags(EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::GetFlags");
  return node ? node->flags : 0;
}

// An index that is already set is returned unchanged, so repeated calls are stable.
LONG Forest::AssignIndex(EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::AssignIndex");
  if (!node) return EXTERN_DATA_NO_INDEX;
  // NextIndex is never an index a sibling holds; when none is free it is
  // EXTERN_DATA_NO_INDEX (declared there) and the node stays unindexed.
  if (node->index == EXTERN_DATA_NO_INDEX) {
    const LONG next = NextIndex(id);
    VM_ASSERT(next == EXTERN_DATA_NO_INDEX || !FindIndexedIn(node->parent, next));
    node->index = next;
  }
  return node->index;
}

// ---- Reading ----------------------------------------------------------------------------------------

TagRef* Forest::FetchPayload(ForestNode* node) {
  // Reads a deferred payload. The storage is expected to deliver it through SetData on the same
  // id, which also clears node->storage; later calls then go straight to the payload.
  if (Storage* storage = node->storage) {
    const EXTERN_DATA_WAREHOUSE_ID id = node->id;
    // SetData drops the node's reference while Fetch is still running. This extra one keeps the
    // storage alive until the call has returned.
    storage->AddRef();
    // The newest error before the fetch. If it is still the same after a failure, the reader
    // declared nothing of its own.
    void* before = err_IsError();
    const bool ok = storage->Fetch(id, node->payloadRef);
    storage->Release();
    if (!ok) {
      // The reader's own reason (a damaged record named with its entry)
      // stays the newest; the bare storage error only where it gave none.
      if (err_IsError() == before) err_DeclareCode("Storvik Forest::GetData", DWERR_STORAGE_ERROR);
      return nullptr;
    }
    node = Resolve(id);  // the fetch ends in SetData; the node may be gone
    // A storage still attached means that the fetch reported success without delivering a payload.
    if (!node || node->storage) return nullptr;
  }
  return node->payload;
}

// May read from the storage, and so may tell listeners. Id 0 gives null without an error, and the
// payload is returned without a tag for the caller.
TagRef* Forest::GetData(EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  bool ok;
  ForestNode* node = Optional(id, "Storvik Forest::GetData", ok);
  return node ? FetchPayload(node) : nullptr;
}

// The type is known only to the payload itself, so asking for it loads a deferred one.
ULONG Forest::GetTagRefType(EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  bool ok;
  ForestNode* node = Optional(id, "Storvik Forest::GetTagRefType", ok);
  TagRef* payload = node ? FetchPayload(node) : nullptr;
  return payload ? payload->GetType() : 0;
}

LONG Forest::GetLabel(EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::GetLabel");
  return node ? node->label : 0;
}

// 0 is returned for an unknown id but may also be a real index; the error stack tells the two
// apart.
LONG Forest::GetIndex(EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::GetIndex");
  return node ? node->index : 0;
}

// `size` includes the terminator: "abc" needs 4. A name that does not fit is not cut; the call
// fails and leaves the buffer untouched. An unnamed node gives an empty text.
char* Forest::GetName(EXTERN_DATA_WAREHOUSE_ID id, LONG size, char* buffer) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::GetName");
  if (!node) return nullptr;
  const std::size_t length = node->name ? std::strlen(node->name) : 0;
  if (!buffer || size < 1 || static_cast<std::size_t>(size) < length + 1) {
    err_DeclareCode("Storvik Forest::GetName", DWERR_BUFFER_TOO_SMALL);
    return nullptr;
  }
  if (length) std::memcpy(buffer, node->name, length);
  buffer[length] = '\0';
  return buffer;
}

// Counts the terminator, so "abc" gives 4, the size GetName wants. An unnamed node gives 0, though
// GetName still needs one byte.
bool Forest::GetNameLen(EXTERN_DATA_WAREHOUSE_ID id, ULONG& length) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::GetNameLen");
  if (!node) return false;
  length = node->name ? static_cast<ULONG>(std::strlen(node->name) + 1) : 0;
  return true;
}

// 0 stands both for a root and for an unknown id, of which only the second is declared.
EXTERN_DATA_WAREHOUSE_ID Forest::Parent(EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::Parent");
  return node ? IdOf(node->parent) : 0;
}

// Gives the youngest child, the head of the list; NextSibling then leads on to the older ones.
EXTERN_DATA_WAREHOUSE_ID Forest::LastChild(EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::LastChild");
  return node ? IdOf(node->child) : 0;
}

EXTERN_DATA_WAREHOUSE_ID Forest::NextSibling(EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::NextSibling");
  return node ? IdOf(node->next) : 0;
}

// Id 0 gives the youngest root, where a walk over all trees with NextSibling begins.
EXTERN_DATA_WAREHOUSE_ID Forest::Root(EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  if (!id) return IdOf(m_pRoots);
  ForestNode* node = Require(id, "Storvik Forest::Root");
  if (!node) return 0;
  while (node->parent) node = node->parent;
  return node->id;
}

// A root has depth 0 and its child 1; an unknown id also gives 0.
LONG Forest::TreeDepth(EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::TreeDepth");
  LONG depth = 0;
  for (ForestNode* up = node ? node->parent : nullptr; up; up = up->parent) ++depth;
  return depth;
}

LONG Forest::ChildCount(EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::ChildCount");
  LONG count = 0;
  for (ForestNode* child = node ? node->child : nullptr; child; child = child->next) ++count;
  return count;
}

LONG Forest::DescendantCount(EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::DescendantCount");
  if (!node) return 0;
  LONG count = 0;
  // The count starts with the node after `node`, so the node itself is not included.
  for (ForestNode* cur = NextPreorder(node, node); cur; cur = NextPreorder(cur, node)) ++count;
  return count;
}

// EXTERN_DATA_NO_INDEX serves as "none found yet" and is the result when no child is indexed.
// Children with indices 7, none and 2 give 7 for high and 2 for low.
LONG Forest::IndexBound(ForestNode* parent, bool high) {
  LONG bound = EXTERN_DATA_NO_INDEX;
  for (ForestNode* child = *ChildListHead(parent); child; child = child->next) {
    if (child->index == EXTERN_DATA_NO_INDEX) continue;
    if (bound == EXTERN_DATA_NO_INDEX || (high ? child->index > bound : child->index < bound)) bound = child->index;
  }
  return bound;
}

LONG Forest::HighIndex(EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  bool ok;
  ForestNode* node = Optional(id, "Storvik Forest::HighIndex", ok);
  return ok ? IndexBound(node, true) : EXTERN_DATA_NO_INDEX;
}

LONG Forest::LowIndex(EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  bool ok;
  ForestNode* node = Optional(id, "Storvik Forest::LowIndex", ok);
  return ok ? IndexBound(node, false) : EXTERN_DATA_NO_INDEX;
}

// Here `id` is one of the siblings, while HighIndex and LowIndex take their parent. The first
// index of a group is 0, and gaps are not reused: 0 and 5 give 6.
LONG Forest::NextIndex(EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::NextIndex");
  if (!node) return EXTERN_DATA_NO_INDEX;
  const LONG high = IndexBound(node->parent, true);
  if (high == EXTERN_DATA_NO_INDEX) return 0;
  // Nothing lies above the largest index: wrapping round to the smallest
  // would hand out indices that siblings may hold.
  if (high == std::numeric_limits<LONG>::max()) {
    err_DeclareCode("Storvik Forest::NextIndex", DWERR_INDEX_NOT_UNIQUE);
    return EXTERN_DATA_NO_INDEX;
  }
  const LONG next = high + 1;
  // Steps over the value that is reserved for "no index".
  return next == EXTERN_DATA_NO_INDEX ? next + 1 : next;
}

// ---- Searches ------------------------------------------------------------------------------------------

EXTERN_DATA_WAREHOUSE_ID Forest::FindChild(LONG label, EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  bool ok;
  ForestNode* node = Optional(id, "Storvik Forest::FindChild", ok);
  if (!ok) return 0;
  // Youngest first, so the youngest of several children with this label is found. With id 0 the
  // roots are searched.
  for (ForestNode* child = *ChildListHead(node); child; child = child->next)
    if (child->label == label) return child->id;
  return 0;
}

// Looks only at older siblings. Starting with the result of FindChild and passing in each answer
// again visits all children with the label.
EXTERN_DATA_WAREHOUSE_ID Forest::FindSibling(LONG label, EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::FindSibling");
  for (ForestNode* older = node ? node->next : nullptr; older; older = older->next)
    if (older->label == label) return older->id;
  return 0;
}

// The node itself is tested first and may be the answer. Id 0 finds nothing, since there is no
// node to start from.
EXTERN_DATA_WAREHOUSE_ID Forest::FindDescendant(LONG label, EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  bool ok;
  ForestNode* node = Optional(id, "Storvik Forest::FindDescendant", ok);
  for (ForestNode* cur = node; cur; cur = NextPreorder(cur, node))
    if (cur->label == label) return cur->id;
  return 0;
}

EXTERN_DATA_WAREHOUSE_ID Forest::FindAncestor(LONG label, EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::FindAncestor");
  ForestNode* found = nullptr;
  // The loop does not stop at a match, so the ancestor closest to the root wins.
  for (ForestNode* up = node ? node->parent : nullptr; up; up = up->parent)
    if (up->label == label) found = up;
  return IdOf(found);
}

EXTERN_DATA_WAREHOUSE_ID Forest::FindIndexChild(LONG label, LONG index, EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  bool ok;
  ForestNode* node = Optional(id, "Storvik Forest::FindIndexChild", ok);
  if (!ok) return 0;
  for (ForestNode* child = *ChildListHead(node); child; child = child->next) {
    if (child->index != index) continue;
    if (child->label == label) return child->id;
    if (index != EXTERN_DATA_NO_INDEX) return 0;  // indices are unique among siblings
  }
  return 0;
}

// A null parent searches the roots. Asked for EXTERN_DATA_NO_INDEX, it returns the youngest
// unindexed child.
ForestNode* Forest::FindIndexedIn(ForestNode* parent, LONG index) {
  for (ForestNode* child = *ChildListHead(parent); child; child = child->next)
    if (child->index == index) return child;
  return nullptr;
}

EXTERN_DATA_WAREHOUSE_ID Forest::FindIndexedChild(LONG index, EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  bool ok;
  ForestNode* node = Optional(id, "Storvik Forest::FindIndexedChild", ok);
  return ok ? IdOf(FindIndexedIn(node, index)) : 0;
}

// An empty name is turned away here, as CopyName never stores one.
ForestNode* Forest::FindNamedIn(ForestNode* parent, const char* name) {
  return name && *name ? TableFind(*NameTableOf(parent), name) : nullptr;
}

EXTERN_DATA_WAREHOUSE_ID Forest::FindNamedChild(const char* name, EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  bool ok;
  ForestNode* node = Optional(id, "Storvik Forest::FindNamedChild", ok);
  return ok ? IdOf(FindNamedIn(node, name)) : 0;
}

// Looks in the table shared by all siblings, so younger ones and the node itself can be the
// answer, unlike in FindSibling.
EXTERN_DATA_WAREHOUSE_ID Forest::FindNamedSibling(const char* name, EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::FindNamedSibling");
  return node ? IdOf(FindNamedIn(node->parent, name)) : 0;
}

// Every node of the subtree (pre-order, the node first) is asked for a
// direct child of that name, so at each level all children are tried
// before the search descends.
ForestNode* Forest::FindNamedBelow(ForestNode* node, const char* name) {
  for (ForestNode* cur = node; cur; cur = NextPreorder(cur, node))
    if (ForestNode* found = FindNamedIn(cur, name)) return found;
  return nullptr;
}

// The node's own name is not compared, only names below it. With id 0 the roots are tried by name
// first, and then the tree under each one, starting with the youngest root.
EXTERN_DATA_WAREHOUSE_ID Forest::FindNamedDescendant(const char* name, EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  bool ok;
  ForestNode* node = Optional(id, "Storvik Forest::FindNamedDescendant", ok);
  if (!ok || !name || !*name) return 0;
  if (node) return IdOf(FindNamedBelow(node, name));
  if (ForestNode* found = FindNamedIn(nullptr, name)) return found->id;
  for (ForestNode* root = m_pRoots; root; root = root->next)
    if (ForestNode* found = FindNamedBelow(root, name)) return found->id;
  return 0;
}

EXTERN_DATA_WAREHOUSE_ID Forest::FindNamedAncestor(const char* name, EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  bool ok;
  ForestNode* node = Optional(id, "Storvik Forest::FindNamedAncestor", ok);
  ForestNode* found = nullptr;
  if (name && *name)
    for (ForestNode* up = node ? node->parent : nullptr; up; up = up->parent)
      if (up->name && std::strcmp(up->name, name) == 0) found = up;
  return IdOf(found);
}

// Searches the node and everything below it in pre-order. Asking for 0xFFFFFFFF finds the first
// node that was never numbered.
EXTERN_DATA_WAREHOUSE_ID Forest::FindEnum(EXTERN_DATA_WAREHOUSE_ID id, ULONG number) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::FindEnum");
  for (ForestNode* cur = node; cur; cur = NextPreorder(cur, node))
    if (cur->enumNumber == number) return cur->id;
  return 0;
}

// `fn` runs under the lock and sees the node itself first. The next node is read from the links of
// `cur` after `fn` returns, so `fn` must not remove `cur`.
bool Forest::ForEachInSubtree(EXTERN_DATA_WAREHOUSE_ID id, void (*fn)(void*, EXTERN_DATA_WAREHOUSE_ID),
                              void* context) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::ForEachInSubtree");
  for (ForestNode* cur = node; cur; cur = NextPreorder(cur, node)) fn(context, cur->id);
  return node != nullptr;
}

// ---- Listeners ----------------------------------------------------------------------------------------------

bool Forest::NotifyOnChange(ICallback* listener, EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  if (!listener) {
    err_DeclareCode("Storvik Forest::NotifyOnChange", DWERR_OPERATION_FAILED);
    return false;
  }
  bool ok;
  ForestNode* node = Optional(id, "Storvik Forest::NotifyOnChange", ok);
  if (!ok) return false;
  auto* cell = new (std::nothrow) ForestCallbackLink;
  if (!cell) {
    err_DeclareCode("Storvik Forest::NotifyOnChange", ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  // A listener may be registered several times, even on the same node. Each registration holds its
  // own reference and brings its own call.
  listener->AddRef();
  ForestCallbackLink** head = node ? &node->listeners : &m_pListeners;
  cell->listener = listener;
  cell->next = *head;
  *head = cell;
  if (node) ++m_uNodeListeners;
  return true;
}

// Undoes one registration, the newest for this listener on this node. The id must be the one given
// to NotifyOnChange, with 0 for a forest-wide listener.
bool Forest::UnNotifyOnChange(ICallback* listener, EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  if (!listener) {
    err_DeclareCode("Storvik Forest::UnNotifyOnChange", DWERR_OPERATION_FAILED);
    return false;
  }
  bool ok;
  ForestNode* node = Optional(id, "Storvik Forest::UnNotifyOnChange", ok);
  if (!ok) return false;
  ForestCallbackLink** link = node ? &node->listeners : &m_pListeners;
  while (*link && (*link)->listener != listener) link = &(*link)->next;
  if (!*link) {
    err_DeclareCode("Storvik Forest::UnNotifyOnChange", DWERR_CALLBACK_NOT_FOUND, ERR_SEV_WARNING);
    return false;
  }
  ForestCallbackLink* cell = *link;
  *link = cell->next;
  if (node) --m_uNodeListeners;
  // The cell is out of the list and the count is lowered before Release, so anything Release sets
  // off meets a consistent list.
  cell->listener->Release();
  delete cell;
  return true;
}

// Tells the listeners from `start` up to its root, each with the node it
// registered on, then the forest-wide listeners with 0. A node with flag
// bit 1 stops the walk before anyone else is told. The listeners are
// collected first (each held by a reference), so a listener may change the
// tree or the registrations while it is told.
void Forest::Propagate(ForestNode* start, Notify kind) {
  struct Call {
    ICallback* listener;
    EXTERN_DATA_WAREHOUSE_ID node;
  };
  // Spares the climb and the vector when nobody listens, which counts because each node added or
  // removed can come through here.
  if (!m_uNodeListeners && !m_pListeners) return;
  std::vector<Call> calls;
  for (ForestNode* cur = start; cur; cur = cur->parent) {
    // Returning here also discards the calls collected so far. If a leaf has a listener and its
    // parent carries the flag, neither that listener nor the forest-wide ones are told.
    if (cur->flags & edwfSTOP_NOTIFY) return;
    for (ForestCallbackLink* cell = cur->listeners; cell; cell = cell->next) calls.push_back({cell->listener, cur->id});
  }
  for (ForestCallbackLink* cell = m_pListeners; cell; cell = cell->next) calls.push_back({cell->listener, 0});
  // All references are taken before the first call, because one listener may unregister another
  // that is still waiting. That one is called all the same, possibly with the id of a node removed
  // in the meantime.
  for (const Call& call : calls) call.listener->AddRef();
  for (const Call& call : calls) {
    if (kind == Notify::Data)
      call.listener->DataChanged(call.node);
    else
      call.listener->TreeChanged(call.node);
  }
  for (const Call& call : calls) call.listener->Release();
}

// Lets a client report a change it made inside the payload, which the forest cannot notice by
// itself.
bool Forest::DataChanged(EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  ForestNode* node = Require(id, "Storvik Forest::DataChanged");
  if (node) Propagate(node, Notify::Data);
  return node != nullptr;
}

// Id 0 is allowed here, unlike in DataChanged, and tells only the forest-wide listeners.
bool Forest::TreeChanged(EXTERN_DATA_WAREHOUSE_ID id) {
  Lock lock(this);
  bool ok;
  ForestNode* node = Optional(id, "Storvik Forest::TreeChanged", ok);
  if (ok) Propagate(node, Notify::Tree);
  return ok;
}

// ---- Diagnostics ------------------------------------------------------------------------------------------------

void Forest::LogLine(ForestNode* node, ULONG depth) {
  char line[1024];
  // The cap leaves at least 512 bytes for the text. A name too long for the rest is cut by
  // snprintf.
  const std::size_t dots = depth < 512 ? depth : 512;
  std::memset(line, '.', dots);
  // A payload still in its storage is not read just to be logged: type 0.
  const ULONG type = !node->storage && node->payload ? node->payload->GetType() : 0;
  std::snprintf(line + dots, sizeof line - dots, "DW ID:%u  DTT Label:%u  Index:%i  TagRef Type:%u  Name:\"%s\"",
                node->id, static_cast<ULONG>(node->label), node->index, type, node->name ? node->name : "");
  err_PostMessage(line);
}

void Forest::LogNode(EXTERN_DATA_WAREHOUSE_ID id, ULONG depth) {
  Lock lock(this);
  if (ForestNode* node = Require(id, "Storvik Forest::LogNode")) LogLine(node, depth);
}

// Pre-order like NextPreorder, but with its own loop because the level has to be followed as well.
// A top with children B (younger, with a child D) and C is logged as top, B, D, C at levels 0, 1,
// 2, 1 when depth is 0.
void Forest::LogTree(EXTERN_DATA_WAREHOUSE_ID id, ULONG depth) {
  Lock lock(this);
  ForestNode* top = Require(id, "Storvik Forest::LogTree");
  if (!top) return;
  ULONG level = depth;
  ForestNode* cur = top;
  for (;;) {
    LogLine(cur, level);
    if (cur->child) {
      cur = cur->child;
      ++level;
      continue;
    }
    // Climbs until a node with an older sibling is found, lowering the level at each step. The
    // test against `top` comes first, so the siblings of `top` are not logged.
    while (cur != top && !cur->next) {
      cur = cur->parent;
      --level;
    }
    if (cur == top) break;
    cur = cur->next;
  }
}
