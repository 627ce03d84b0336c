// RefClass: intrusive reference count, the root of every data type of the
// numeric core. List / ListNode: the core's doubly linked list of untyped
// item pointers (child lists of the data-type tree, enumeration results).
//
// Counting rules: a freshly constructed object has count 0 (unheld). Whoever
// stores a pointer AddRefs it and Releases it when done; Release deletes the
// object when the count reaches 0. Shake disposes of an object nobody took.
#pragma once

#include "platwin/types.h"

class RefClass {
 public:
  RefClass() = default;
  RefClass(const RefClass&) : m_uRefCount(0) {}
  RefClass& operator=(const RefClass&) { return *this; }

  // The three leading virtual operations; derived classes keep them first.
  virtual ULONG IncRef() { return ++m_uRefCount; }
  virtual ULONG DecRef() { return --m_uRefCount; }
  virtual ~RefClass() = default;

  ULONG AddRef() { return IncRef(); }
  // Deletes the object when the count drops to 0; returns the new count.
  ULONG Release();
  ULONG GetRefCount() const { return m_uRefCount; }
  // Returns count + n (computed before the calls), then AddRefs n times or
  // Releases -n times (the object may be deleted by the last Release).
  ULONG AdjustRefCount(int n);
  // AddRef then Release: deletes an unheld object, leaves a held one alone.
  ULONG Shake();

 private:
  ULONG m_uRefCount = 0;
};

// Holder helpers. Replace takes the new reference before dropping the old
// one, so Replace(p, p) is safe.
void Replace(RefClass*& holder, RefClass* obj);
void Release(RefClass*& holder);

template <class T>
void Replace(T*& holder, T* obj) {
  if (obj) obj->AddRef();
  T* old = holder;
  holder = obj;
  if (old) old->Release();
}
template <class T>
void Release(T*& holder) {
  if (holder) {
    T* old = holder;
    holder = nullptr;
    old->Release();
  }
}

// The source operand of an operation that changes `target`: `src` itself,
// or a private copy of it (made with T's copy constructor T(T*)) when it is
// `target`, so that the operation can read its source while it writes. Only
// the copy is counted; `src` is never AddRef'ed or Released here.
template <class T>
class UnaliasedSource {
 public:
  UnaliasedSource(T* src, const T* target) : m_pCopy(src && src == target ? new T(src) : nullptr) {
    if (m_pCopy) m_pCopy->AddRef();
    m_pSource = m_pCopy ? m_pCopy : src;
  }
  ~UnaliasedSource() {
    if (m_pCopy) m_pCopy->Release();
  }
  UnaliasedSource(const UnaliasedSource&) = delete;
  UnaliasedSource& operator=(const UnaliasedSource&) = delete;
  T* get() const { return m_pSource; }
  T* operator->() const { return m_pSource; }

 private:
  T* m_pCopy;
  T* m_pSource = nullptr;
};

// Comparator result: 0 = first item orders before the second, 1 = match.
using RELATION = int;
enum : RELATION { REL_BEFORE = 0, REL_MATCH = 1, REL_AFTER = 2 };
using ListComparator = RELATION (*)(void* a, void* b);
using ListDestroy = void (*)(void* item);

class ListNode {
 public:
  ListNode() = default;
  ListNode(void* item, ListDestroy destroy, void* parent = nullptr)
      : m_pItem(item), m_pParent(parent), m_pDestroy(destroy) {}
  // Runs the destroy callback on the item when both are set.
  ~ListNode();
  ListNode(const ListNode&) = delete;
  ListNode& operator=(const ListNode&) = delete;

  // Deletes a node (null accepted); true.
  static bool Free(ListNode* node);

  void LinkBefore(ListNode* node);
  void LinkAfter(ListNode* node);
  void UnLink();

  void* GetNode() const { return m_pItem; }
  ListNode* NxtNode() const { return m_pNext; }
  ListNode* PrvNode() const { return m_pPrev; }
  ListNode* FirstNode();
  ListNode* LastNode();
  void SetDestroy(ListDestroy fn) { m_pDestroy = fn; }
  void SetParent(void* p) { m_pParent = p; }
  void* GetParent() const { return m_pParent; }

 private:
  friend void SwapNodes(ListNode* a, ListNode* b);
  ListNode* m_pNext = nullptr;
  ListNode* m_pPrev = nullptr;
  void* m_pItem = nullptr;
  void* m_pParent = nullptr;
  ListDestroy m_pDestroy = nullptr;
};

// Exchanges the positions of two nodes in their chains (adjacent or not).
// The caller fixes the head and tail of any list involved.
void SwapNodes(ListNode* a, ListNode* b);

class List : public RefClass {
 public:
  explicit List(ULONG unused = 0) : m_uUnused(unused) {}
  ~List() override;
  static bool Free(List* list);

  void SetComparator(ListComparator fn) { m_pCompare = fn; }
  void SetDestroy(ListDestroy fn) { m_pDestroy = fn; }

  // Node level.
  void AddNode(ListNode* node);
  void InsertNode(ListNode* node);
  void AppendNode(ListNode* node);
  void PrependNode(ListNode* node);
  // Links `node` before `where` (a node of this list); count plus 1.
  void InsertNodeBefore(ListNode* where, ListNode* node);
  void RemoveNode(ListNode* node);   // unlinks, does not free
  void DeleteNode(ListNode* node);   // unlinks and frees
  void SetHead(ListNode* n) { m_pHead = n; }
  void SetTail(ListNode* n) { m_pTail = n; }
  ListNode* GetHead() const { return m_pHead; }
  ListNode* GetTail() const { return m_pTail; }
  ListNode* GetCurrent() const { return m_pCurrent; }
  ListNode* GetNthNode(ULONG n) const;
  ListNode* GetMatchNode(void* key) const;
  ULONG GetNodeCount() const { return m_uCount; }
  void FreeNodes();

  // Item level; these move the cursor.
  void Add(void* item);
  void Insert(void* item);
  void Remove();
  void Clear() { FreeNodes(); }
  void* First();
  void* Last();
  void* Next();
  void* Prev();
  void* Current() const { return m_pCurrent ? m_pCurrent->GetNode() : nullptr; }
  void* Find(ULONG n);

  // Integrity: false when a node repeats (a cycle). Lists of more than
  // 9,999 nodes are reported as not OK (beyond the visited table).
  bool CheckOK(ListNode** visited, ULONG capacity) const;
  bool IsListOK(ULONG unused = 0) const;

 private:
  ListNode* m_pHead = nullptr;
  ListNode* m_pTail = nullptr;
  ListNode* m_pCurrent = nullptr;
  ULONG m_uUnused = 0;
  ULONG m_uCount = 0;
  ListComparator m_pCompare = nullptr;
  ListDestroy m_pDestroy = nullptr;
};

// Size of the visited table of the list and tree integrity checks.
inline constexpr ULONG kIntegrityVisitedSize = 10000;
