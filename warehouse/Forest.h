// Forest: the in-memory node store of the data warehouse.
//
// A forest is a set of trees of labelled, optionally named and indexed
// nodes; each node may hold one payload (a tagged record). Callers address
// nodes by their 32-bit identifier (EXTERN_DATA_WAREHOUSE_ID), a handle of
// the platform handle table: an identifier of a removed node, of a node of
// another forest, or one that never named a node is refused with error 10161
// and never dereferenced. Identifier 0 means "no node"; where an operation
// gives it a meaning of its own (the roots, the whole forest) the comment
// says so.
//
// Every operation takes the forest's one recursive lock for its whole run.
// Listeners (ICallback) are called with the lock held, on the caller's
// thread; they may call back into the forest.
//
// Errors are declared on the error stack with the source
// "Storvik Forest::<operation>". Children are listed youngest first; a new
// child is always the first child of its parent.
#pragma once

#include <cstddef>

#include "interfaces/IShareData.h"
#include "platwin/platwin.h"

class TagRef;
class Storage;
struct ForestNode;
struct ForestNameTable;
struct ForestCallbackLink;

// Handle-table kind of node identifiers.
inline constexpr DWORD kForestNodeHandleKind = 0x46524E44u;  // "FRND"

class Forest {
 public:
  // The forest object lives in shared heap 2; null (error 10150) when that
  // heap cannot be had.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // Creates the lock and the private heap (error 10150, severity 3, when the
  // heap cannot be created; the forest then refuses every node).
  Forest();
  // Releases the forest-wide listeners, removes every root (newest first)
  // and destroys the private heap.
  ~Forest();
  Forest(const Forest&) = delete;
  Forest& operator=(const Forest&) = delete;

  // The private heap (the named collections copy their names into it).
  HANDLE Heap() const { return m_hHeap; }
  // True when the construction got its heap.
  bool IsValid() const { return m_hHeap != nullptr; }
  // True when the identifier names a live node of this forest (no error).
  bool Contains(EXTERN_DATA_WAREHOUSE_ID node) const { return Resolve(node) != nullptr; }

  // Observer told of every node identifier just before the node is freed
  // (used to drop collection members naming removed nodes). Null removes it.
  using RemovalObserver = void (*)(void* context, EXTERN_DATA_WAREHOUSE_ID node);
  void SetRemovalObserver(RemovalObserver observer, void* context);

  // ---- Building and changing the tree -----------------------------------------
  // New youngest child of `parent` (0: a new newest root); 0 on failure.
  // Unless flag bit 1 is set, the parent's listeners hear TreeChanged.
  EXTERN_DATA_WAREHOUSE_ID AddChild(EXTERN_DATA_WAREHOUSE_ID parent, LONG flags);
  // New youngest child of the target's parent (a new root for a root).
  EXTERN_DATA_WAREHOUSE_ID AddSibling(EXTERN_DATA_WAREHOUSE_ID target, LONG flags);
  // Removes the node and its subtree.
  bool Remove(EXTERN_DATA_WAREHOUSE_ID node);
  // Removes every child and drops the payload; node 0: true, nothing done.
  bool Clear(EXTERN_DATA_WAREHOUSE_ID node);
  // A label is given once: the same label again is accepted, another one is
  // refused (10160, severity 1).
  bool LabelData(EXTERN_DATA_WAREHOUSE_ID node, LONG label);
  // Indices are unique among siblings (10168); EXTERN_DATA_NO_INDEX removes it.
  bool IndexData(EXTERN_DATA_WAREHOUSE_ID node, LONG index);
  // Names need not be unique; an empty or null name removes the name.
  bool Name(EXTERN_DATA_WAREHOUSE_ID node, const char* name);
  // The node takes a tag on the payload (null drops it); raises DataChanged.
  bool SetData(EXTERN_DATA_WAREHOUSE_ID node, TagRef* payload);
  // The payload stays in `storage` under `payloadRef` until it is first read
  // (GetData fetches it). The node holds a reference on the storage. Node 0:
  // false without error.
  bool AttachStorage(EXTERN_DATA_WAREHOUSE_ID node, Storage* storage, ULONG payloadRef);
  // The storage that still holds the node's payload; null when the payload
  // is in memory, when there is none, and for an unknown node (no error).
  Storage* PendingStorage(EXTERN_DATA_WAREHOUSE_ID node);
  bool SetEnum(EXTERN_DATA_WAREHOUSE_ID node, ULONG number);
  bool GetEnum(EXTERN_DATA_WAREHOUSE_ID node, ULONG& number);
  bool SetFlags(EXTERN_DATA_WAREHOUSE_ID node, LONG flags);
  LONG GetFlags(EXTERN_DATA_WAREHOUSE_ID node);
  // The node's index, after giving it NextIndex when it had none. When no
  // index is free (NextIndex failed) the node stays without one and the
  // result is EXTERN_DATA_NO_INDEX.
  LONG AssignIndex(EXTERN_DATA_WAREHOUSE_ID node);

  // ---- Reading and navigating ------------------------------------------------------
  // The payload (no tag for the caller); a payload still in its storage is
  // fetched first (failure: 10243, null). Node 0: null without error.
  TagRef* GetData(EXTERN_DATA_WAREHOUSE_ID node);
  // Type code of the payload (fetched first when still in its storage); 0
  // when none and for node 0.
  ULONG GetTagRefType(EXTERN_DATA_WAREHOUSE_ID node);
  LONG GetLabel(EXTERN_DATA_WAREHOUSE_ID node);
  LONG GetIndex(EXTERN_DATA_WAREHOUSE_ID node);
  // Copies the name (an empty text for an unnamed node) when `size` holds it
  // with its NUL; returns the buffer, null on failure (10161, 10164).
  char* GetName(EXTERN_DATA_WAREHOUSE_ID node, LONG size, char* buffer);
  // length = strlen(name) + 1, or 0 for an unnamed node.
  bool GetNameLen(EXTERN_DATA_WAREHOUSE_ID node, ULONG& length);
  EXTERN_DATA_WAREHOUSE_ID Parent(EXTERN_DATA_WAREHOUSE_ID node);
  EXTERN_DATA_WAREHOUSE_ID LastChild(EXTERN_DATA_WAREHOUSE_ID node);
  EXTERN_DATA_WAREHOUSE_ID NextSibling(EXTERN_DATA_WAREHOUSE_ID node);
  // Topmost ancestor (the node itself for a root); node 0: the newest root.
  EXTERN_DATA_WAREHOUSE_ID Root(EXTERN_DATA_WAREHOUSE_ID node);
  LONG TreeDepth(EXTERN_DATA_WAREHOUSE_ID node);
  LONG ChildCount(EXTERN_DATA_WAREHOUSE_ID node);
  LONG DescendantCount(EXTERN_DATA_WAREHOUSE_ID node);
  // Largest / smallest index among the children (node 0: the roots);
  // EXTERN_DATA_NO_INDEX when none has one.
  LONG HighIndex(EXTERN_DATA_WAREHOUSE_ID node);
  LONG LowIndex(EXTERN_DATA_WAREHOUSE_ID node);
  // The index an unindexed sibling would get: HighIndex of the node's
  // siblings + 1 (above -2147483648 the next index is -2147483646, as
  // EXTERN_DATA_NO_INDEX lies between them), or 0 when none has an index.
  // Indices never wrap around: when a sibling holds the largest index
  // (2147483647) no index is free above it, and the result is
  // EXTERN_DATA_NO_INDEX with error 10168.
  LONG NextIndex(EXTERN_DATA_WAREHOUSE_ID node);

  // ---- Searches (the children of node 0 are the roots) --------------------------
  EXTERN_DATA_WAREHOUSE_ID FindChild(LONG label, EXTERN_DATA_WAREHOUSE_ID node);
  // Older siblings only (the node excluded).
  EXTERN_DATA_WAREHOUSE_ID FindSibling(LONG label, EXTERN_DATA_WAREHOUSE_ID node);
  // Depth-first, pre-order, children youngest first; the node is a candidate.
  // Node 0: 0 without error.
  EXTERN_DATA_WAREHOUSE_ID FindDescendant(LONG label, EXTERN_DATA_WAREHOUSE_ID node);
  // Topmost ancestor (the node excluded) with the label; 0 when none.
  EXTERN_DATA_WAREHOUSE_ID FindAncestor(LONG label, EXTERN_DATA_WAREHOUSE_ID node);
  EXTERN_DATA_WAREHOUSE_ID FindIndexChild(LONG label, LONG index, EXTERN_DATA_WAREHOUSE_ID node);
  EXTERN_DATA_WAREHOUSE_ID FindIndexedChild(LONG index, EXTERN_DATA_WAREHOUSE_ID node);
  // Hashed lookup among the node's children.
  EXTERN_DATA_WAREHOUSE_ID FindNamedChild(const char* name, EXTERN_DATA_WAREHOUSE_ID node);
  // Among the children of the node's parent, the node itself included.
  EXTERN_DATA_WAREHOUSE_ID FindNamedSibling(const char* name, EXTERN_DATA_WAREHOUSE_ID node);
  // Below the node (node 0: the whole forest); at every level all direct
  // children are tried before descending.
  EXTERN_DATA_WAREHOUSE_ID FindNamedDescendant(const char* name, EXTERN_DATA_WAREHOUSE_ID node);
  // Topmost named ancestor with that name; node 0: 0 without error.
  EXTERN_DATA_WAREHOUSE_ID FindNamedAncestor(const char* name, EXTERN_DATA_WAREHOUSE_ID node);
  // The node or the first node of its subtree (pre-order) with that
  // enumeration number.
  EXTERN_DATA_WAREHOUSE_ID FindEnum(EXTERN_DATA_WAREHOUSE_ID node, ULONG number);

  // Calls fn(context, id) for the node and every node of its subtree.
  bool ForEachInSubtree(EXTERN_DATA_WAREHOUSE_ID node, void (*fn)(void* context, EXTERN_DATA_WAREHOUSE_ID id),
                        void* context);

  // ---- Listeners and diagnostics ----------------------------------------------------
  // Registers (node 0: forest-wide); a listener may be registered repeatedly.
  bool NotifyOnChange(ICallback* listener, EXTERN_DATA_WAREHOUSE_ID node);
  // Removes the newest registration of that listener (10162, severity 1, when none).
  bool UnNotifyOnChange(ICallback* listener, EXTERN_DATA_WAREHOUSE_ID node);
  bool DataChanged(EXTERN_DATA_WAREHOUSE_ID node);
  bool TreeChanged(EXTERN_DATA_WAREHOUSE_ID node);
  // One line "..DW ID:%u  DTT Label:%u  Index:%i  TagRef Type:%u  Name:\"...\""
  // posted as a message on the error stack.
  void LogNode(EXTERN_DATA_WAREHOUSE_ID node, ULONG depth);
  void LogTree(EXTERN_DATA_WAREHOUSE_ID node, ULONG depth);

  // Capacity and count of a node's child name table (node 0: the roots');
  // both 0 when it has none. For tests and diagnostics.
  bool NameTableInfo(EXTERN_DATA_WAREHOUSE_ID node, ULONG& capacity, ULONG& count);

 private:
  class Lock;
  enum class Notify { Data, Tree };

  ForestNode* NewNode();
  ForestNode* Resolve(EXTERN_DATA_WAREHOUSE_ID id) const;
  // Resolves a node that must exist: declares 10161 for 0 or a bad id.
  ForestNode* Require(EXTERN_DATA_WAREHOUSE_ID id, const char* source) const;
  // Resolves an optional node: 0 gives null with `ok` true; a bad id
  // declares 10161 and sets `ok` false.
  ForestNode* Optional(EXTERN_DATA_WAREHOUSE_ID id, const char* source, bool& ok) const;

  ForestNode** ChildListHead(ForestNode* parent);
  ForestNameTable** NameTableOf(ForestNode* parent);
  EXTERN_DATA_WAREHOUSE_ID Link(ForestNode* parent, ForestNode* node, LONG flags);
  bool RemoveNode(ForestNode* node);
  bool Unlink(ForestNode* node);
  bool DeleteNode(ForestNode* node);
  bool ReleasePayload(ForestNode* node, const char* source);
  void Propagate(ForestNode* start, Notify kind);
  TagRef* FetchPayload(ForestNode* node);
  LONG IndexBound(ForestNode* parent, bool high);
  ForestNode* FindIndexedIn(ForestNode* parent, LONG index);
  ForestNode* FindNamedIn(ForestNode* parent, const char* name);
  ForestNode* FindNamedBelow(ForestNode* node, const char* name);
  void LogLine(ForestNode* node, ULONG depth);
  // Frees the nodes removed during the operation that is ending.
  void Sweep();

  // Name tables.
  bool TableInsert(ForestNameTable** table, ForestNode* node);
  bool TableDelete(ForestNameTable* table, ForestNode* node);
  ForestNode* TableFind(const ForestNameTable* table, const char* name) const;
  void TablePut(ForestNameTable* table, ForestNode* node);
  void TableFree(ForestNameTable* table);

  char* CopyName(const char* name);
  void FreeBlock(void* block);

  // In this order: the lock, the private heap, the newest root, the root
  // name table and the forest-wide listeners.
  CRITICAL_SECTION m_lock;
  HANDLE m_hHeap = nullptr;
  ForestNode* m_pRoots = nullptr;
  ForestNameTable* m_pRootNames = nullptr;
  ForestCallbackLink* m_pListeners = nullptr;
  // Registrations on nodes, so that a change with no listener anywhere
  // does not walk up to the root.
  ULONG m_uNodeListeners = 0;
  RemovalObserver m_pObserver = nullptr;
  void* m_pObserverContext = nullptr;
  // Nesting depth of the lock on the owning thread. A node removed while a
  // listener is being told (depth above 1) may still be in the hands of an
  // outer operation: it is dead at once (its identifier is refused) but its
  // block is freed only when the outermost operation leaves the lock.
  ULONG m_uDepth = 0;
  ForestNode* m_pGraveyard = nullptr;
};
