// RefClass: the intrusive reference count of the core's data types, and the
// List / ListNode doubly linked list.
#include "core/RefClass.h"

#include <utility>
#include <vector>

// Objects delete themselves when their virtual decrement reports zero. The list builds on
// node-level linking: nodes join their neighbours, while the list keeps head, tail, count and
// cursor in step around those calls. Item-level calls wrap a pointer in a node and move the
// cursor, which later calls start from. Freeing a node runs its destroy callback, so emptying the
// list also disposes of the items when a callback is set.
ULONG RefClass::Release() {
  ULONG n = DecRef();
  if (n == 0) delete this;
  return n;
}

ULONG RefClass::AdjustRefCount(int n) {
  // Computed first because the loop below may delete the object. A negative n works through
  // unsigned wraparound: count 3 and n = -2 give 1.
  ULONG result = m_uRefCount + static_cast<ULONG>(n);
  if (n > 0) {
    for (int i = 0; i < n; ++i) AddRef();
  } else {
    for (int i = 0; i < -n; ++i) {
      if (Release() == 0) break;  // deleted: no further calls on it
    }
  }
  return result;
}

ULONG RefClass::Shake() {
  AddRef();
  return Release();
}

// The explicit template argument selects the template; a plain call would pick this overload again
// and recurse without end.
void Replace(RefClass*& holder, RefClass* obj) { Replace<RefClass>(holder, obj); }
void Release(RefClass*& holder) { Release<RefClass>(holder); }

// ---------------------------------------------------------------- ListNode

ListNode::~ListNode() {
  // The neighbours are not touched here, so a linked node must be unlinked before it is deleted
  // unless the whole chain is going.
  if (m_pItem && m_pDestroy) m_pDestroy(m_pItem);
}

bool ListNode::Free(ListNode* node) {
  delete node;
  return true;
}

void ListNode::LinkBefore(ListNode* node) {
  if (!node) return;
  node->m_pPrev = m_pPrev;
  node->m_pNext = this;
  if (m_pPrev) m_pPrev->m_pNext = node;
  m_pPrev = node;
}

void ListNode::LinkAfter(ListNode* node) {
  if (!node) return;
  node->m_pNext = m_pNext;
  node->m_pPrev = this;
  if (m_pNext) m_pNext->m_pPrev = node;
  m_pNext = node;
}

void ListNode::UnLink() {
  if (m_pPrev) m_pPrev->m_pNext = m_pNext;
  if (m_pNext) m_pNext->m_pPrev = m_pPrev;
  m_pPrev = m_pNext = nullptr;
}

ListNode* ListNode::FirstNode() {
  ListNode* n = this;
  while (n->m_pPrev) n = n->m_pPrev;
  return n;
}

ListNode* ListNode::LastNode() {
  ListNode* n = this;
  while (n->m_pNext) n = n->m_pNext;
  return n;
}

void SwapNodes(ListNode* a, ListNode* b) {
  if (!a || !b || a == b) return;
  // Neighbours need their own path: with b right after a, the general code would set a's previous
  // link to a itself.
  if (a->m_pNext == b || b->m_pNext == a) {
    if (b->m_pNext == a) std::swap(a, b);  // now a directly before b
    ListNode* before = a->m_pPrev;
    ListNode* after = b->m_pNext;
    if (before) before->m_pNext = b;
    if (after) after->m_pPrev = a;
    b->m_pPrev = before;
    b->m_pNext = a;
    a->m_pPrev = b;
    a->m_pNext = after;
    return;
  }
  ListNode* ap = a->m_pPrev;
  ListNode* an = a->m_pNext;
  ListNode* bp = b->m_pPrev;
  ListNode* bn = b->m_pNext;
  if (ap) ap->m_pNext = b;
  if (an) an->m_pPrev = b;
  if (bp) bp->m_pNext = a;
  if (bn) bn->m_pPrev = a;
  a->m_pPrev = bp;
  a->m_pNext = bn;
  b->m_pPrev = ap;
  b->m_pNext = an;
}

// -------------------------------------------------------------------- List

List::~List() { FreeNodes(); }

bool List::Free(List* list) {
  delete list;
  return true;
}

void List::AppendNode(ListNode* node) {
  if (!node) return;
  // The node's own links are not reset, so it must arrive detached.
  if (!m_pTail) {
    m_pHead = node;
  } else {
    m_pTail->LinkAfter(node);
  }
  m_pTail = node;
  ++m_uCount;
}

void List::PrependNode(ListNode* node) {
  if (!node) return;
  if (!m_pHead) {
    m_pTail = node;
  } else {
    m_pHead->LinkBefore(node);
  }
  m_pHead = node;
  ++m_uCount;
}

void List::InsertNodeBefore(ListNode* where, ListNode* node) {
  where->LinkBefore(node);
  if (where == m_pHead) m_pHead = node;
  ++m_uCount;
}

void List::AddNode(ListNode* node) {
  if (!node) return;
  if (m_pCompare && m_pHead) {
    for (ListNode* n = m_pHead; n; n = n->NxtNode()) {
      // A match does not stop the scan, so equal items keep their order of arrival: adding 3 to 1,
      // 3, 5 places it after the existing 3.
      if (m_pCompare(node->GetNode(), n->GetNode()) == REL_BEFORE) {
        InsertNodeBefore(n, node);
        return;
      }
    }
  }
  AppendNode(node);
}

void List::InsertNode(ListNode* node) {
  if (!node) return;
  if (m_pCompare) {
    AddNode(node);
  } else if (m_pCurrent) {
    InsertNodeBefore(m_pCurrent, node);
  } else {
    AppendNode(node);
  }
}

void List::RemoveNode(ListNode* node) {
  if (!node) return;
  // Head and tail must move before UnLink clears the node's links; for a sole node both become
  // null.
  if (node == m_pHead) m_pHead = node->NxtNode();
  if (node == m_pTail) m_pTail = node->PrvNode();
  if (node == m_pCurrent) m_pCurrent = nullptr;
  node->UnLink();
  // The guard keeps the unsigned count from wrapping when nodes were attached through SetHead and
  // SetTail, which do not count them.
  if (m_uCount) --m_uCount;
}

void List::DeleteNode(ListNode* node) {
  RemoveNode(node);
  ListNode::Free(node);
}

ListNode* List::GetNthNode(ULONG n) const {
  ListNode* node = m_pHead;
  // Positions start at 1, but 0 also yields the head; a position past the end yields null.
  for (ULONG i = 1; i < n && node; ++i) node = node->NxtNode();
  return node;
}

ListNode* List::GetMatchNode(void* key) const {
  if (!m_pCompare) return nullptr;
  for (ListNode* n = m_pHead; n; n = n->NxtNode())
    if (m_pCompare(key, n->GetNode()) == REL_MATCH) return n;
  return nullptr;
}

void List::FreeNodes() {
  ListNode* n = m_pTail;
  while (n) {
    // Read before the node is freed. Walking from the tail runs the destroy callbacks last to
    // first.
    ListNode* prev = n->PrvNode();
    ListNode::Free(n);
    n = prev;
  }
  m_pHead = m_pTail = m_pCurrent = nullptr;
  m_uCount = 0;
}

void List::Add(void* item) {
  ListNode* node = new ListNode(item, m_pDestroy, nullptr);
  m_pCurrent = node;
  AddNode(node);
}

void List::Insert(void* item) {
  ListNode* node = new ListNode(item, m_pDestroy, nullptr);
  InsertNode(node);
  // Set only after linking, since InsertNode uses the old cursor as the insertion point when there
  // is no comparator.
  m_pCurrent = node;
}

void List::Remove() {
  ListNode* node = m_pCurrent;
  if (!node) return;
  ListNode* next = nullptr;
  // The cursor moves to the following node, or to the preceding one at the tail: removing B from
  // A, B, C selects C, removing C selects B. It is stored last because RemoveNode clears the
  // cursor.
  if (m_uCount >= 2) next = (node == m_pTail) ? node->PrvNode() : node->NxtNode();
  RemoveNode(node);
  ListNode::Free(node);
  m_pCurrent = next;
}

void* List::First() {
  m_pCurrent = m_pHead;
  return Current();
}

void* List::Last() {
  m_pCurrent = m_pTail;
  return Current();
}

void* List::Next() {
  // Once past the end the cursor is null and stays so; First, Last or Find must set it again.
  if (m_pCurrent) m_pCurrent = m_pCurrent->NxtNode();
  return Current();
}

void* List::Prev() {
  if (m_pCurrent) m_pCurrent = m_pCurrent->PrvNode();
  return Current();
}

void* List::Find(ULONG n) {
  // A failed lookup leaves the cursor where it was.
  if (n > m_uCount || !m_pHead) return nullptr;
  m_pCurrent = GetNthNode(n);
  return Current();
}

bool List::CheckOK(ListNode** visited, ULONG capacity) const {
  // visited[0] is the null sentinel; entries are appended behind it.
  ULONG used = 1;
  for (ListNode* n = m_pHead; n; n = n->NxtNode()) {
    for (ULONG k = used - 1; k > 0; --k)
      if (visited[k] == n) return false;
    // With slot 0 reserved, capacity 10,000 holds 9,999 nodes. Each node is compared with all
    // earlier ones, so the cost grows with the square of the length.
    if (used >= capacity) return false;  // longer than the table can check
    visited[used++] = n;
  }
  return true;
}

bool List::IsListOK(ULONG) const {
  std::vector<ListNode*> visited(kIntegrityVisitedSize, nullptr);
  return CheckOK(visited.data(), kIntegrityVisitedSize);
}
