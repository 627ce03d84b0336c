// Tests of RefClass reference counting and the List / ListNode list.
#include <gtest/gtest.h>

#include "core/RefClass.h"

namespace {

// Counts destructions so the tests can see when an object is deleted.
struct Probe : RefClass {
  explicit Probe(int* deaths) : m_deaths(deaths) {}
  ~Probe() override { ++*m_deaths; }
  int* m_deaths;
};

TEST(RefClassTest, ShakeDeletesOnlyUnheldObjects) {
  int deaths = 0;
  Probe* fresh = new Probe(&deaths);
  EXPECT_EQ(fresh->Shake(), 0u);
  EXPECT_EQ(deaths, 1);

  Probe* held = new Probe(&deaths);
  held->AddRef();
  EXPECT_EQ(held->Shake(), 1u);
  EXPECT_EQ(held->GetRefCount(), 1u);
  EXPECT_EQ(held->Release(), 0u);
  EXPECT_EQ(deaths, 2);
}

TEST(RefClassTest, ReplaceWithSamePointerKeepsObjectAlive) {
  int deaths = 0;
  Probe* p = nullptr;
  Replace(p, new Probe(&deaths));
  ASSERT_EQ(p->GetRefCount(), 1u);
  Replace(p, p);
  EXPECT_EQ(deaths, 0);
  EXPECT_EQ(p->GetRefCount(), 1u);
  Release(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(deaths, 1);
}

TEST(RefClassTest, AdjustRefCountDownToZeroDeletes) {
  int deaths = 0;
  Probe* p = new Probe(&deaths);
  EXPECT_EQ(p->AdjustRefCount(2), 2u);
  EXPECT_EQ(p->AdjustRefCount(-2), 0u);
  EXPECT_EQ(deaths, 1);
}

int g_items[6] = {10, 20, 30, 40, 50, 60};

TEST(ListTest, FindPositionsAndKeepsCursorPastTheEnd) {
  List list;
  for (int i = 0; i < 3; ++i) list.Add(&g_items[i]);
  EXPECT_EQ(list.GetNodeCount(), 3u);
  EXPECT_EQ(list.Find(0), &g_items[0]);
  EXPECT_EQ(list.Find(2), &g_items[1]);
  EXPECT_EQ(list.Find(4), nullptr);
  EXPECT_EQ(list.Current(), &g_items[1]);  // cursor kept
  EXPECT_EQ(list.GetNthNode(4), nullptr);
}

TEST(ListTest, RemoveMovesCursorAsSpecified) {
  List list;
  for (int i = 0; i < 3; ++i) list.Add(&g_items[i]);
  list.Last();
  list.Remove();  // the tail: cursor to the new tail
  EXPECT_EQ(list.Current(), &g_items[1]);
  list.First();
  list.Remove();  // the head: cursor to the next node
  EXPECT_EQ(list.Current(), &g_items[1]);
  list.Remove();  // the only node: cursor empty
  EXPECT_EQ(list.Current(), nullptr);
  EXPECT_EQ(list.GetNodeCount(), 0u);
  list.Remove();  // nothing to remove: no effect
  EXPECT_EQ(list.Next(), nullptr);
}

TEST(ListTest, InsertLandsBeforeCursorOrAppends) {
  List list;
  list.Insert(&g_items[0]);  // no cursor: appends
  EXPECT_EQ(list.GetNodeCount(), 1u);
  list.Insert(&g_items[1]);  // before the cursor (item 0)
  EXPECT_EQ(list.GetNodeCount(), 2u);
  EXPECT_EQ(list.First(), &g_items[1]);
  EXPECT_EQ(list.Next(), &g_items[0]);
  list.Clear();
  EXPECT_EQ(list.Current(), nullptr);
  EXPECT_EQ(list.GetNodeCount(), 0u);
}

RELATION ByValue(void* a, void* b) {
  int x = *static_cast<int*>(a), y = *static_cast<int*>(b);
  if (x == y) return REL_MATCH;
  return x < y ? REL_BEFORE : REL_AFTER;
}

TEST(ListTest, ComparatorOrdersAndMatches) {
  List list;
  list.SetComparator(ByValue);
  int values[] = {30, 10, 20};
  for (int& v : values) list.Add(&v);
  EXPECT_EQ(*static_cast<int*>(list.First()), 10);
  EXPECT_EQ(*static_cast<int*>(list.Next()), 20);
  EXPECT_EQ(*static_cast<int*>(list.Next()), 30);
  int key = 20;
  ASSERT_NE(list.GetMatchNode(&key), nullptr);
  EXPECT_EQ(list.GetMatchNode(&key)->GetNode(), &values[2]);
}

int g_destroyed = 0;
void CountDestroy(void*) { ++g_destroyed; }

TEST(ListTest, DestroyCallbackRunsWhenNodesAreFreed) {
  g_destroyed = 0;
  {
    List list;
    list.SetDestroy(CountDestroy);
    list.Add(&g_items[0]);
    list.Add(&g_items[1]);
    list.First();
    list.Remove();
    EXPECT_EQ(g_destroyed, 1);
  }
  EXPECT_EQ(g_destroyed, 2);
}

TEST(ListTest, CycleMakesListNotOK) {
  List list;
  for (int i = 0; i < 3; ++i) list.Add(&g_items[i]);
  EXPECT_TRUE(list.IsListOK());
  ListNode* a = list.GetNthNode(1);
  ListNode* b = list.GetNthNode(2);
  ListNode* c = list.GetNthNode(3);
  // Relink c in front of b while b still points forward to c: a, c, b, c, ...
  b->LinkBefore(c);
  EXPECT_FALSE(list.IsListOK());
  // The chain is no longer walkable: take the nodes out by hand.
  list.SetHead(nullptr);
  list.SetTail(nullptr);
  ListNode::Free(a);
  ListNode::Free(b);
  ListNode::Free(c);
}

TEST(ListTest, SwapNodesHandlesAdjacentAndDistantNodes) {
  List list;
  for (int i = 0; i < 4; ++i) list.Add(&g_items[i]);
  ListNode* a = list.GetNthNode(1);
  ListNode* b = list.GetNthNode(2);
  SwapNodes(a, b);
  list.SetHead(b->FirstNode());
  list.SetTail(b->LastNode());
  int expect1[] = {1, 0, 2, 3};
  int k = 0;
  for (void* p = list.First(); p; p = list.Next()) EXPECT_EQ(p, &g_items[expect1[k++]]);
  SwapNodes(list.GetNthNode(1), list.GetNthNode(4));
  list.SetHead(list.GetHead()->FirstNode());
  list.SetTail(list.GetTail()->LastNode());
  int expect2[] = {3, 0, 2, 1};
  k = 0;
  for (void* p = list.First(); p; p = list.Next()) EXPECT_EQ(p, &g_items[expect2[k++]]);
}

}  // namespace

namespace {

TEST(ListTest, EqualItemsGoAfterThoseAlreadyPresent) {
  List list;
  list.SetComparator(ByValue);
  int a = 20, b = 10, c = 20, d = 15;
  list.Add(&a);
  list.Add(&b);
  list.Add(&c);  // equal to a: goes after it
  list.InsertNode(new ListNode(&d, nullptr));  // with a comparator: ordered as well
  void* expect[] = {&b, &d, &a, &c};
  int k = 0;
  for (void* p = list.First(); p; p = list.Next()) EXPECT_EQ(p, expect[k++]);
  EXPECT_EQ(k, 4);
  list.PrependNode(new ListNode(&a, nullptr));  // prepending ignores the order
  EXPECT_EQ(list.First(), &a);
  EXPECT_EQ(list.GetNodeCount(), 5u);
  list.GetHead()->LinkBefore(nullptr);  // null arguments do nothing
  list.GetHead()->LinkAfter(nullptr);
  EXPECT_TRUE(list.IsListOK());
}

}  // namespace
