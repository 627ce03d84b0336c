// The forest on the library directly: name-table growth, the log line,
// clearing and the removal observer.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "WarehouseTestSupport.h"
#include "foundation/ErrorLog.h"
#include "foundation/HeapLib.h"
#include "warehouse/Forest.h"

using namespace whtest;

namespace {

class ForestTest : public WarehouseTest {
 protected:
  void SetUp() override {
    WarehouseTest::SetUp();
    forest = new Forest;
    ASSERT_NE(forest, nullptr);
    ASSERT_TRUE(forest->IsValid());
  }
  void TearDown() override {
    delete forest;
    WarehouseTest::TearDown();
  }
  Forest* forest = nullptr;
};

TEST_F(ForestTest, NameTablesDoubleWhenHalfFull) {
  EXTERN_DATA_WAREHOUSE_ID parent = forest->AddChild(0, 0);
  ULONG capacity = 9, count = 9;
  ASSERT_TRUE(forest->NameTableInfo(parent, capacity, count));
  EXPECT_EQ(capacity, 0u);
  struct Step {
    ULONG capacity, count;
  };
  // Insertion grows when count * 2 >= capacity: 0 -> 2, 1*2 >= 2 -> 4, 2*2 >= 4 -> 8, ...
  const Step steps[] = {{2, 1}, {4, 2}, {8, 3}, {8, 4}, {16, 5}};
  for (const Step& s : steps) {
    EXTERN_DATA_WAREHOUSE_ID child = forest->AddChild(parent, 0);
    ASSERT_TRUE(forest->Name(child, ("n" + std::to_string(s.count)).c_str()));
    ASSERT_TRUE(forest->NameTableInfo(parent, capacity, count));
    EXPECT_EQ(capacity, s.capacity) << s.count;
    EXPECT_EQ(count, s.count);
  }
  forest->AddChild(parent, 0);  // unnamed children stay out of the table
  ASSERT_TRUE(forest->NameTableInfo(parent, capacity, count));
  EXPECT_EQ(count, 5u);
  // Removing names never shrinks the table.
  for (EXTERN_DATA_WAREHOUSE_ID c = forest->LastChild(parent); c; c = forest->NextSibling(c)) forest->Name(c, "");
  ASSERT_TRUE(forest->NameTableInfo(parent, capacity, count));
  EXPECT_EQ(capacity, 16u);
  EXPECT_EQ(count, 0u);
}

TEST_F(ForestTest, ManySiblingsStayFindableByName) {
  EXTERN_DATA_WAREHOUSE_ID parent = forest->AddChild(0, 0);
  std::vector<EXTERN_DATA_WAREHOUSE_ID> ids;
  for (int i = 0; i < 5000; ++i) {
    ids.push_back(forest->AddChild(parent, 0));
    ASSERT_TRUE(forest->Name(ids.back(), ("sample" + std::to_string(i)).c_str()));
  }
  for (int i = 0; i < 5000; i += 2) ASSERT_TRUE(forest->Remove(ids[i]));
  for (int i = 3; i < 5000; i += 6) ASSERT_TRUE(forest->Name(ids[i], ("renamed" + std::to_string(i)).c_str()));
  for (int i = 1; i < 5000; i += 2) {
    const std::string name = (i % 6 == 3 ? "renamed" : "sample") + std::to_string(i);
    ASSERT_EQ(forest->FindNamedChild(name.c_str(), parent), ids[i]) << name;
  }
  EXPECT_EQ(forest->FindNamedChild("sample0", parent), 0u);
  EXPECT_EQ(forest->FindNamedChild("sample3", parent), 0u);
}

TEST_F(ForestTest, LogNodeWritesTheSpecifiedLine) {
  char pattern[] = "whforest_logXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = std::string(pattern) + "/";
  WritePrivateProfileStringA("Velmarin Locations", "LogFile", folder.c_str(), "Velmarin.ini");
  err_ResetLogConfig();
  EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0);
  forest->LogNode(root, 2);
  EXTERN_DATA_WAREHOUSE_ID child = forest->AddChild(root, 0);
  forest->Name(child, "kid");
  forest->LabelData(child, 7);
  forest->IndexData(child, 3);
  forest->LogTree(root, 0);
  std::ifstream in(folder + "Log.txt");
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  const std::string rootLine = "..DW ID:" + std::to_string(root) +
                               "  DTT Label:0  Index:-2147483647  TagRef Type:0  Name:\"\"";
  const std::string childLine = ".DW ID:" + std::to_string(child) + "  DTT Label:7  Index:3  TagRef Type:0  Name:\"kid\"";
  EXPECT_NE(log.find(rootLine), std::string::npos) << log;
  EXPECT_NE(log.find(childLine), std::string::npos) << log;
  WritePrivateProfileStringA("Velmarin Locations", "LogFile", nullptr, "Velmarin.ini");
  err_ResetLogConfig();
  std::system(("rm -rf '" + std::string(pattern) + "'").c_str());
}

TEST_F(ForestTest, ClearDropsChildrenAndPayloadAndTellsTheParent) {
  EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0), node = forest->AddChild(root, 0);
  forest->AddChild(node, 0);
  forest->AddChild(node, 0);
  ProbeRecord::destroyed = 0;
  ASSERT_TRUE(forest->SetData(node, new ProbeRecord));
  RecordingCallback onRoot, onNode;
  ASSERT_TRUE(forest->NotifyOnChange(&onRoot, root));
  ASSERT_TRUE(forest->NotifyOnChange(&onNode, node));
  ASSERT_TRUE(forest->Clear(node));
  EXPECT_EQ(forest->ChildCount(node), 0);
  EXPECT_EQ(forest->GetData(node), nullptr);
  EXPECT_EQ(ProbeRecord::destroyed, 1);
  // Each removed child tells the node; the parent hears the clear; the
  // dropped payload is a data change.
  EXPECT_EQ(onNode.events, (std::vector<std::string>{Event('T', node), Event('T', node), Event('D', node)}));
  EXPECT_EQ(onRoot.events, (std::vector<std::string>{Event('T', root), Event('T', root), Event('T', root),
                                                      Event('D', root)}));
  EXPECT_TRUE(forest->Clear(0));
  EXPECT_TRUE(PendingErrors().empty());
  forest->UnNotifyOnChange(&onRoot, root);
  forest->UnNotifyOnChange(&onNode, node);
}

// Listeners may call back into the forest while they are told: one that
// removes a node the running Clear or Remove still walks (the cleared node,
// an ancestor of the removed one) leaves a consistent forest behind.
TEST_F(ForestTest, ListenersMayRemoveNodesTheRunningRemovalStillHolds) {
  struct Remover : RecordingCallback {
    HRESULT STDMETHODCALLTYPE TreeChanged(EXTERN_DATA_WAREHOUSE_ID node) override {
      if (victim && !fired) {
        fired = 1;
        forest->Remove(victim);
      }
      return RecordingCallback::TreeChanged(node);
    }
    Forest* forest = nullptr;
    EXTERN_DATA_WAREHOUSE_ID victim = 0;
    int fired = 0;
  };
  enum Victim { kTarget, kParent, kGrandparent, kTop };
  struct Case {
    bool clear;  // Clear (target) or Remove (target)
    Victim victim;
    LONG childrenLeft, descendantsLeft;  // of the top node; -1: the top is gone
  };
  const Case cases[] = {
      {true, kTarget, 2, 3},  {true, kParent, 2, 2},       {true, kTop, -1, -1},
      {false, kParent, 2, 2}, {false, kGrandparent, 1, 1}, {false, kTop, -1, -1},
  };
  for (const Case& c : cases) {
    // top - keep
    //     - grandparent - parent - target - 3 children with 2 grandchildren each
    const EXTERN_DATA_WAREHOUSE_ID top = forest->AddChild(0, 0), keep = forest->AddChild(top, 0);
    const EXTERN_DATA_WAREHOUSE_ID grandparent = forest->AddChild(top, 0), parent = forest->AddChild(grandparent, 0);
    const EXTERN_DATA_WAREHOUSE_ID target = forest->AddChild(parent, 0);
    for (int i = 0; i < 3; ++i) {
      const EXTERN_DATA_WAREHOUSE_ID child = forest->AddChild(target, 0);
      forest->AddChild(child, 0);
      forest->AddChild(child, 0);
    }
    Remover listener;
    listener.forest = forest;
    const EXTERN_DATA_WAREHOUSE_ID victims[] = {target, parent, grandparent, top};
    listener.victim = victims[c.victim];
    ASSERT_TRUE(forest->NotifyOnChange(&listener, top));
    RecordingCallback forestWide;
    ASSERT_TRUE(forest->NotifyOnChange(&forestWide, 0));
    EXPECT_TRUE(c.clear ? forest->Clear(target) : forest->Remove(target)) << c.victim;
    EXPECT_EQ(listener.fired, 1);
    EXPECT_FALSE(forest->Contains(target)) << c.victim;
    EXPECT_FALSE(forest->Contains(listener.victim));
    if (c.childrenLeft < 0) {
      EXPECT_FALSE(forest->Contains(top));
      EXPECT_EQ(forest->Root(0), 0u);
      EXPECT_EQ(listener.refs, 1u);  // released with the top node
    } else {
      EXPECT_TRUE(forest->Contains(keep));
      EXPECT_EQ(forest->ChildCount(top), c.childrenLeft) << c.victim;
      EXPECT_EQ(forest->DescendantCount(top), c.descendantsLeft) << c.victim;
      EXPECT_TRUE(forest->UnNotifyOnChange(&listener, top));
      EXPECT_TRUE(forest->Remove(top));
    }
    EXPECT_FALSE(forestWide.events.empty());
    EXPECT_TRUE(forest->UnNotifyOnChange(&forestWide, 0));
    EXPECT_TRUE(PendingErrors().empty()) << c.victim;
    EXPECT_EQ(forest->Root(0), 0u);
  }
}

TEST_F(ForestTest, RemovalObserverHearsEveryNodeOfTheSubtree) {
  std::vector<EXTERN_DATA_WAREHOUSE_ID> removed;
  forest->SetRemovalObserver(
      [](void* ctx, EXTERN_DATA_WAREHOUSE_ID id) { static_cast<std::vector<EXTERN_DATA_WAREHOUSE_ID>*>(ctx)->push_back(id); },
      &removed);
  EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0), a = forest->AddChild(root, 0), b = forest->AddChild(a, 0);
  EXTERN_DATA_WAREHOUSE_ID keep = forest->AddChild(0, 0);
  ASSERT_TRUE(forest->Remove(root));
  EXPECT_EQ(removed, (std::vector<EXTERN_DATA_WAREHOUSE_ID>{b, a, root}));
  EXPECT_FALSE(forest->Contains(a));
  EXPECT_TRUE(forest->Contains(keep));
  forest->SetRemovalObserver(nullptr, nullptr);
}

TEST_F(ForestTest, NullListenersAreRefusedAsFailedOperations) {
  const EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0);
  for (EXTERN_DATA_WAREHOUSE_ID node : {root, 0u}) {
    EXPECT_FALSE(forest->NotifyOnChange(nullptr, node));
    EXPECT_FALSE(forest->UnNotifyOnChange(nullptr, node));
    const auto errors = PendingErrors();
    ASSERT_EQ(errors.size(), 2u);
    for (const ErrorSeen& e : errors) {
      EXPECT_EQ(e.code, 10160u);
      EXPECT_EQ(e.severity, 2u);
    }
    EXPECT_EQ(errors[0].source, "Storvik Forest::UnNotifyOnChange");
    EXPECT_EQ(errors[1].source, "Storvik Forest::NotifyOnChange");
    ClearErrors();
  }
}

// Without room in the private heap nothing changes: no node is made, and a
// node keeps the name it had (its siblings stay findable).
TEST_F(ForestTest, AnExhaustedHeapLeavesTheTreeAsItWas) {
  const EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, 0), a = forest->AddChild(root, 0),
                                 b = forest->AddChild(root, 0);
  ASSERT_TRUE(forest->Name(a, "old"));  // the table of root's children: capacity 2, count 1
  struct Case {
    const char* what;
    EXTERN_DATA_WAREHOUSE_ID node;
    ULONG allowed;  // allocations that still succeed
    const char* expectedName;
  };
  const Case cases[] = {
      {"copy of the new name", a, 0, "old"},
      {"growth of the table", b, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    i_fail_after_in(c.allowed, forest->Heap());
    EXPECT_FALSE(forest->Name(c.node, "new"));
    i_fail_after_in(I_NO_ALLOCATION_LIMIT, nullptr);
    EXPECT_TRUE(HasError(10151));
    ClearErrors();
    char buffer[8] = "x";
    ASSERT_NE(forest->GetName(c.node, sizeof buffer, buffer), nullptr);
    EXPECT_STREQ(buffer, c.expectedName);
    EXPECT_EQ(forest->FindNamedChild("old", root), a);
    EXPECT_EQ(forest->FindNamedChild("new", root), 0u);
  }
  i_fail_after_in(0, forest->Heap());
  EXPECT_EQ(forest->AddChild(root, 0), 0u);
  i_fail_after_in(I_NO_ALLOCATION_LIMIT, nullptr);
  EXPECT_TRUE(HasError(10151));
  EXPECT_EQ(forest->ChildCount(root), 2);
}

TEST_F(ForestTest, EnumerationNumbersAndFlags) {
  EXTERN_DATA_WAREHOUSE_ID root = forest->AddChild(0, edwfTRANSIENT | 0x100), a = forest->AddChild(root, 0);
  EXPECT_EQ(forest->GetFlags(root), edwfTRANSIENT | 0x100);
  ULONG number = 0;
  ASSERT_TRUE(forest->GetEnum(a, number));
  EXPECT_EQ(number, 0xFFFFFFFFu);
  ASSERT_TRUE(forest->SetEnum(a, 12));
  EXPECT_EQ(forest->FindEnum(root, 12), a);
  EXPECT_EQ(forest->FindEnum(root, 13), 0u);
}

// The indices of a node's children (the roots for node 0), EXTERN_DATA_NO_INDEX left out.
std::vector<LONG> SiblingIndices(Forest* forest, EXTERN_DATA_WAREHOUSE_ID parent) {
  std::vector<LONG> out;
  for (EXTERN_DATA_WAREHOUSE_ID c = parent ? forest->LastChild(parent) : forest->Root(0); c; c = forest->NextSibling(c))
    if (forest->GetIndex(c) != EXTERN_DATA_NO_INDEX) out.push_back(forest->GetIndex(c));
  return out;
}

bool AllDistinct(std::vector<LONG> values) {
  std::sort(values.begin(), values.end());
  return std::adjacent_find(values.begin(), values.end()) == values.end();
}

// An automatic index is one above the largest a sibling holds; it never
// wraps round to an index a sibling may hold, and the one value that means
// "no index" is stepped over. With a sibling at the top of the range no
// index is free above it: refused with 10168, the node stays unindexed.
TEST_F(ForestTest, AutomaticIndicesNeverRepeatAtTheIntegerLimits) {
  constexpr LONG kMin = std::numeric_limits<LONG>::min(), kMax = std::numeric_limits<LONG>::max();
  constexpr LONG kRefused = EXTERN_DATA_NO_INDEX;
  struct Case {
    std::vector<LONG> given;  // indices of the siblings already there
    LONG first, second;       // what the next two unindexed siblings get
  };
  const Case cases[] = {
      {{}, 0, 1},
      {{0, 4}, 5, 6},
      {{-1}, 0, 1},
      {{-5, kMin}, -4, -3},
      {{kMin}, kMin + 2, kMin + 3},          // kMin + 1 is "no index"
      {{kMin + 2}, kMin + 3, kMin + 4},
      {{kMax - 2}, kMax - 1, kMax},
      {{kMax - 1, kMin}, kMax, kRefused},
      {{kMax}, kRefused, kRefused},
      {{kMin, kMax}, kRefused, kRefused},  // the next index would wrap to kMin
      {{kMax, 0}, kRefused, kRefused},
  };
  for (bool roots : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << (roots ? "roots, " : "children, ") << "first " << c.first);
      // A fresh forest per case, so that the roots are only this case's.
      delete forest;
      forest = new Forest;
      ASSERT_TRUE(forest->IsValid());
      const EXTERN_DATA_WAREHOUSE_ID parent = roots ? 0 : forest->AddChild(0, 0);
      for (LONG index : c.given) ASSERT_TRUE(forest->IndexData(forest->AddChild(parent, 0), index));
      for (LONG expected : {c.first, c.second}) {
        const EXTERN_DATA_WAREHOUSE_ID node = forest->AddChild(parent, 0);
        ClearErrors();
        EXPECT_EQ(forest->NextIndex(node), expected);
        EXPECT_EQ(forest->AssignIndex(node), expected);
        EXPECT_EQ(forest->GetIndex(node), expected);
        if (expected == kRefused) {
          const ErrorSeen e = FindError(10168);
          EXPECT_EQ(e.source, "Storvik Forest::NextIndex");
          EXPECT_EQ(e.severity, 2u);
        } else {
          EXPECT_FALSE(HasAnyError()) << DescribeErrors();
        }
        const std::vector<LONG> indices = SiblingIndices(forest, parent);
        EXPECT_TRUE(AllDistinct(indices)) << ::testing::PrintToString(indices);
      }
      // An index given by hand is still refused when a sibling holds it.
      ClearErrors();
      const EXTERN_DATA_WAREHOUSE_ID extra = forest->AddChild(parent, 0);
      for (LONG held : SiblingIndices(forest, parent)) EXPECT_FALSE(forest->IndexData(extra, held));
      EXPECT_EQ(forest->GetIndex(extra), EXTERN_DATA_NO_INDEX);
    }
  }
  ClearErrors();
}

}  // namespace

namespace {

// Four threads build, name, index, search and remove children of one parent
// at once; the forest's lock keeps the list, the name table and the
// notifications whole.
TEST_F(ForestTest, OneLockSerialisesCallersOnSeveralThreads) {
  constexpr int kThreads = 4, kNodes = 1500;
  const EXTERN_DATA_WAREHOUSE_ID parent = forest->AddChild(0, 0);
  RecordingCallback listener;
  ASSERT_TRUE(forest->NotifyOnChange(&listener, parent));
  std::vector<std::vector<EXTERN_DATA_WAREHOUSE_ID>> kept(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kNodes; ++i) {
        const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        const EXTERN_DATA_WAREHOUSE_ID node = forest->AddChild(parent, 0);
        if (!node || !forest->Name(node, name.c_str()) || !forest->IndexData(node, t * 100000 + i) ||
            forest->FindNamedChild(name.c_str(), parent) != node || forest->Parent(node) != parent) {
          ++failures;
          continue;
        }
        if (i % 3 == 2) {
          if (!forest->Remove(node)) ++failures;
        } else {
          kept[t].push_back(node);
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  const LONG expected = kThreads * (kNodes - kNodes / 3);
  EXPECT_EQ(forest->ChildCount(parent), expected);
  ULONG capacity = 0, count = 0;
  ASSERT_TRUE(forest->NameTableInfo(parent, capacity, count));
  EXPECT_EQ(count, static_cast<ULONG>(expected));
  EXPECT_GE(capacity, 2 * count);
  for (int t = 0; t < kThreads; ++t) {
    for (EXTERN_DATA_WAREHOUSE_ID node : kept[t]) {
      char name[32];
      ASSERT_NE(forest->GetName(node, sizeof name, name), nullptr);
      EXPECT_EQ(forest->FindNamedChild(name, parent), node);
    }
  }
  EXPECT_EQ(forest->FindNamedChild("t0_2", parent), 0u);  // removed
  // One TreeChanged for every child added and one for every child removed.
  EXPECT_EQ(listener.events.size(), static_cast<std::size_t>(kThreads * (kNodes + kNodes / 3)));
  EXPECT_TRUE(PendingErrors().empty()) << DescribeErrors();
  ASSERT_TRUE(forest->UnNotifyOnChange(&listener, parent));
}

}  // namespace
