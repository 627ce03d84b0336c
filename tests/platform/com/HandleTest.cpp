// The table of 32-bit identities: lookups by kind, stale and unknown
// identities, reuse of slots, and concurrent use.
#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "ComTestSupport.h"

namespace {

// Kinds private to these tests, so that counts are not disturbed by others.
constexpr DWORD kKindA = 0x7E570001;
constexpr DWORD kKindB = 0x7E570002;
constexpr DWORD kKindThreads = 0x7E570003;
constexpr DWORD kKindReuse = 0x7E570004;

TEST(HandleTable, LooksUpByIdentityAndKind) {
  int a = 1, b = 2;
  const DWORD ida = PlatHandleAlloc(&a, kKindA);
  const DWORD idb = PlatHandleAlloc(&b, kKindB);
  ASSERT_NE(ida, 0u);
  ASSERT_NE(idb, 0u);
  EXPECT_NE(ida, idb);
  EXPECT_EQ(PlatHandleLookup(ida, kKindA), &a);
  EXPECT_EQ(PlatHandleLookup(idb, kKindB), &b);
  // Wrong kind.
  EXPECT_EQ(PlatHandleLookup(ida, kKindB), nullptr);
  EXPECT_FALSE(PlatHandleFree(ida, kKindB));
  EXPECT_EQ(PlatHandleLookup(ida, kKindA), &a);
  EXPECT_EQ(PlatHandleCount(kKindA), 1u);
  EXPECT_TRUE(PlatHandleFree(ida, kKindA));
  EXPECT_TRUE(PlatHandleFree(idb, kKindB));
  EXPECT_EQ(PlatHandleCount(kKindA), 0u);
  EXPECT_EQ(PlatHandleCount(kKindB), 0u);
}

TEST(HandleTable, DetectsStaleAndUnknownIdentities) {
  int x = 0;
  const DWORD id = PlatHandleAlloc(&x, kKindA);
  ASSERT_TRUE(PlatHandleFree(id, kKindA));
  EXPECT_EQ(PlatHandleLookup(id, kKindA), nullptr);  // stale
  EXPECT_FALSE(PlatHandleFree(id, kKindA));          // double free
  EXPECT_EQ(PlatHandleLookup(0, kKindA), nullptr);   // never issued
  EXPECT_FALSE(PlatHandleFree(0, kKindA));
  const DWORD unknown[] = {0xFFFFFFFFu, 0x003FFFFFu, 0x80000001u, 0x12345678u};
  for (DWORD u : unknown) {
    EXPECT_EQ(PlatHandleLookup(u, kKindA), nullptr) << std::hex << u;
    EXPECT_FALSE(PlatHandleFree(u, kKindA)) << std::hex << u;
  }
  EXPECT_EQ(PlatHandleAlloc(nullptr, kKindA), 0u);  // nothing to identify
}

TEST(HandleTable, OldIdentitiesStayInvalidWhenSlotsAreReused) {
  int x = 0, y = 0;
  std::vector<DWORD> old;
  // Many cycles of one live identity: each freed identity must stay dead
  // and no identity may be issued twice.
  for (int i = 0; i < 5000; ++i) {
    const DWORD id = PlatHandleAlloc(i % 2 ? &x : &y, kKindReuse);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(PlatHandleFree(id, kKindReuse));
    old.push_back(id);
  }
  const DWORD live = PlatHandleAlloc(&x, kKindReuse);
  std::vector<DWORD> sorted = old;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "an identity was issued twice";
  EXPECT_FALSE(std::binary_search(sorted.begin(), sorted.end(), live));
  for (DWORD id : old) ASSERT_EQ(PlatHandleLookup(id, kKindReuse), nullptr);
  EXPECT_EQ(PlatHandleLookup(live, kKindReuse), &x);
  EXPECT_TRUE(PlatHandleFree(live, kKindReuse));
}

TEST(HandleTable, ReusesFreedSlotsOldestFirst) {
  // Enough slots, freed in a mixed order, to make the queue of free slots
  // grow and wrap around several times. Slots freed before the test leave
  // the queue first; then the test's own come back in the order they were
  // freed.
  constexpr DWORD kKindOrder = 0x7E570005;
  int x = 0;
  for (int round = 0; round < 3; ++round) {
    std::vector<DWORD> ids;
    for (int i = 0; i < 700; ++i) ids.push_back(PlatHandleAlloc(&x, kKindOrder));
    std::vector<DWORD> freed;
    // Every third first, then the others.
    for (size_t step : {3u, 1u}) {
      for (size_t i = 0; i < ids.size(); i += step) {
        if (ids[i] == 0) continue;
        ASSERT_TRUE(PlatHandleFree(ids[i], kKindOrder));
        freed.push_back(ids[i] & 0x3FFFFF);
        ids[i] = 0;
      }
    }
    ASSERT_EQ(freed.size(), 700u);
    std::vector<DWORD> again;
    for (size_t i = 0; i < 2 * freed.size(); ++i) again.push_back(PlatHandleAlloc(&x, kKindOrder));
    std::vector<DWORD> order;  // the test's slots, in the order they came back
    for (DWORD id : again) {
      if (std::find(freed.begin(), freed.end(), id & 0x3FFFFF) != freed.end()) order.push_back(id & 0x3FFFFF);
    }
    EXPECT_EQ(order, freed) << "round " << round;
    for (DWORD id : again) ASSERT_TRUE(PlatHandleFree(id, kKindOrder));
  }
  EXPECT_EQ(PlatHandleCount(kKindOrder), 0u);
}

TEST(HandleTable, ConcurrentAllocationsAreDistinct) {
  constexpr int kThreads = 8, kPerThread = 2000;
  std::vector<std::vector<DWORD>> ids(kThreads);
  std::vector<int> objects(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const DWORD id = PlatHandleAlloc(&objects[t], kKindThreads);
        ids[t].push_back(id);
        if (i % 3 == 0) {  // free some at once, keep the rest
          PlatHandleFree(id, kKindThreads);
          ids[t].back() = 0;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<DWORD> all;
  size_t live = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (DWORD id : ids[t]) {
      if (!id) continue;
      ++live;
      EXPECT_TRUE(all.insert(id).second);
      EXPECT_EQ(PlatHandleLookup(id, kKindThreads), &objects[t]);
    }
  }
  EXPECT_EQ(PlatHandleCount(kKindThreads), live);
  for (DWORD id : all) EXPECT_TRUE(PlatHandleFree(id, kKindThreads));
  EXPECT_EQ(PlatHandleCount(kKindThreads), 0u);
}

}  // namespace
