// Tests of the Win32 heap functions: walks, alignment, zero fill,
// reallocation, handles, locking and concurrent use.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "platwin/win32.h"

namespace {

// The busy blocks of a heap as the walk reports them, in walk order.
std::vector<std::pair<void*, DWORD>> walk(HANDLE heap) {
  std::vector<std::pair<void*, DWORD>> blocks;
  // A zeroed entry starts a walk from the beginning. The entry then carries the position between
  // calls, so the loop must not change it.
  PROCESS_HEAP_ENTRY entry{};
  while (HeapWalk(heap, &entry)) {
    // Free ranges or region entries would fail here: this heap is expected to report busy blocks
    // alone.
    EXPECT_TRUE(entry.wFlags & PROCESS_HEAP_ENTRY_BUSY);
    blocks.emplace_back(entry.lpData, entry.cbData);
  }
  // HeapWalk returns FALSE both at the end and on failure; only the last error tells them apart,
  // so it is read before any other heap call.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  return blocks;
}

// Gives each test its own heap, so walks see no blocks but the test's own. Tests may leave blocks
// allocated, because destroying the heap releases them.
class HeapTest : public ::testing::Test {
 protected:
  // A maximum size of 0 makes the heap growable; 0x20000 (128 KiB) is only the initial size, so
  // tests may allocate beyond it.
  void SetUp() override { heap = HeapCreate(0, 0x20000, 0); }
  void TearDown() override {
    if (heap) {
      EXPECT_TRUE(HeapDestroy(heap));
    }
  }
  HANDLE heap = nullptr;
};

TEST_F(HeapTest, WalkFindsBlockByMagicWord) {
  constexpr std::uint32_t magic = 0xF94D656Du;
  // Decoys: small blocks starting with the magic and a large one without.
  auto* small = static_cast<std::uint32_t*>(HeapAlloc(heap, 0, 16));
  small[0] = magic;
  ASSERT_NE(HeapAlloc(heap, HEAP_ZERO_MEMORY, 5000), nullptr);
  // 4088 is the smallest size that passes the "> 4087" filter below.
  auto* registry = static_cast<std::uint32_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 4088));
  registry[0] = magic;
  ASSERT_NE(HeapAlloc(heap, 0, 64), nullptr);

  // The lock keeps other threads from changing the heap between the separate HeapWalk calls.
  ASSERT_TRUE(HeapLock(heap));
  void* found = nullptr;
  PROCESS_HEAP_ENTRY entry{};
  while (HeapWalk(heap, &entry)) {
    // The size test comes first, so the uninitialised 64-byte block is never read. The 5000-byte
    // block passes it but starts with a zero word, and the 16-byte one has the magic but is too
    // small.
    if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) && entry.cbData > 4087 &&
        *static_cast<std::uint32_t*>(entry.lpData) == magic) {
      found = entry.lpData;
      break;
    }
  }
  ASSERT_TRUE(HeapUnlock(heap));
  EXPECT_EQ(found, registry);
}

TEST_F(HeapTest, WalkReportsExactSizesInAddressOrder) {
  // Sizes are reported as requested, not rounded up: 17 stays 17. A request for 0 bytes still
  // yields a block with its own address.
  const SIZE_T sizes[] = {1, 17, 0, 4088, 33, 100000, 255, 16, 3};
  std::map<void*, SIZE_T> expected;
  for (SIZE_T s : sizes) {
    void* p = HeapAlloc(heap, 0, s);
    ASSERT_NE(p, nullptr);
    expected[p] = s;
  }
  auto blocks = walk(heap);
  // Must stop the test on a mismatch, since the loop advances `it` once per block and could run
  // past the end of the map.
  ASSERT_EQ(blocks.size(), expected.size());
  auto it = expected.begin();  // std::map is ordered by address
  for (const auto& [address, size] : blocks) {
    EXPECT_EQ(address, it->first);
    EXPECT_EQ(size, it->second);
    EXPECT_EQ(HeapSize(heap, 0, address), it->second);
    ++it;
  }
  // A freed block drops out of the walk.
  void* gone = blocks[2].first;
  ASSERT_TRUE(HeapFree(heap, 0, gone));
  for (const auto& b : walk(heap)) EXPECT_NE(b.first, gone);
  EXPECT_EQ(walk(heap).size(), expected.size() - 1);
}

TEST_F(HeapTest, RandomOperationsMatchAReferenceModel) {
  // The fixed seed repeats the same sequence of operations on every run.
  std::mt19937 rng(7);
  std::map<void*, SIZE_T> model;
  for (int step = 0; step < 20000; ++step) {
    const unsigned op = rng() % 10;
    // Of ten values, 0-4 allocate, 5-7 free and 8-9 reallocate. An empty model forces an
    // allocation, which also keeps the modulo by model.size() below from dividing by zero.
    if (model.empty() || op < 5) {
      const SIZE_T size = rng() % 300;
      void* p = HeapAlloc(heap, 0, size);
      ASSERT_NE(p, nullptr);
      // emplace refuses a key already present, so this fails if the heap hands out an address that
      // is still in use.
      ASSERT_TRUE(model.emplace(p, size).second);
    } else {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      if (op < 8) {
        ASSERT_TRUE(HeapFree(heap, 0, it->first));
        model.erase(it);
      } else {
        // Reallocation sizes reach 599 while allocations stop at 299, so blocks both grow and
        // shrink.
        const SIZE_T size = rng() % 600;
        void* q = HeapReAlloc(heap, 0, it->first, size);
        ASSERT_NE(q, nullptr);
        // The old entry goes first because q may equal the old address; erasing afterwards would
        // drop the new entry.
        model.erase(it);
        model[q] = size;
      }
    }
    // Runs at steps 0, 2500, up to 17500, eight times in all. The vectors compare in order, so the
    // walk must match the map's address order too.
    if (step % 2500 == 0) {
      const std::vector<std::pair<void*, DWORD>> expected(model.begin(), model.end());
      ASSERT_EQ(walk(heap), expected);
    }
  }
  for (const auto& [p, size] : model) ASSERT_EQ(HeapSize(heap, 0, p), size);
}

TEST_F(HeapTest, WalkThatFreesAsItGoes) {
  for (int i = 0; i < 500; ++i) HeapAlloc(heap, 0, 8 + i % 50);
  // Free every block found, continuing the walk from the freed address.
  PROCESS_HEAP_ENTRY entry{};
  int freed = 0;
  void* previous = nullptr;
  while (HeapWalk(heap, &entry)) {
    // Strictly rising addresses show that no block is visited twice.
    EXPECT_GT(entry.lpData, previous);
    previous = entry.lpData;
    // The entry still holds the freed address, so the next HeapWalk has to find its place without
    // a live block there.
    ASSERT_TRUE(HeapFree(heap, 0, entry.lpData));
    ++freed;
  }
  EXPECT_EQ(freed, 500);
  EXPECT_TRUE(walk(heap).empty());
}

TEST_F(HeapTest, EmptyHeapWalkEndsAtOnce) {
  PROCESS_HEAP_ENTRY entry{};
  EXPECT_FALSE(HeapWalk(heap, &entry));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
}

TEST_F(HeapTest, BlocksAreSixteenByteAligned) {
  for (SIZE_T s : {1, 7, 16, 24, 100, 1000}) {
    void* p = HeapAlloc(heap, 0, s);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << s;
  }
}

TEST_F(HeapTest, ZeroFillOnAllocAndReAlloc) {
  auto* p = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 1000));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i], 0) << i;
  // A non-zero fill lets the checks below tell preserved bytes from zeroed ones.
  std::memset(p, 0xAB, 1000);
  auto* q = static_cast<unsigned char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 50000));
  ASSERT_NE(q, nullptr);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(q[i], 0xAB) << i;
  // Only the added bytes, 1000 to 49999, are zero-filled.
  for (int i = 1000; i < 50000; ++i) ASSERT_EQ(q[i], 0) << i;
  EXPECT_EQ(HeapSize(heap, 0, q), 50000u);
}

TEST_F(HeapTest, ReAllocKeepsContentAndUpdatesSize) {
  auto* p = static_cast<char*>(HeapAlloc(heap, 0, 10));
  std::memcpy(p, "0123456789", 10);
  auto* q = static_cast<char*>(HeapReAlloc(heap, 0, p, 100000));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(std::memcmp(q, "0123456789", 10), 0);
  auto* r = static_cast<char*>(HeapReAlloc(heap, 0, q, 4));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::memcmp(r, "0123", 4), 0);
  auto blocks = walk(heap);
  // One block left means that neither reallocation left its old block behind.
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].first, r);
  EXPECT_EQ(blocks[0].second, 4u);
}

TEST_F(HeapTest, ReAllocInPlaceOnly) {
  auto* p = static_cast<char*>(HeapAlloc(heap, 0, 100));
  std::memset(p, 'x', 100);
  // Shrinking always fits in place.
  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, p, 40), p);
  EXPECT_EQ(HeapSize(heap, 0, p), 40u);
  // Growing far beyond the block cannot stay in place: refused, block kept.
  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, p, 1 << 20), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(HeapSize(heap, 0, p), 40u);
  // Offset 39 is the last byte of the 40 that remain, so the refused call kept the contents too.
  EXPECT_EQ(p[39], 'x');
}

TEST_F(HeapTest, ForeignPointersAreRefused) {
  HANDLE other = HeapCreate(0, 0, 0);
  void* mine = HeapAlloc(heap, 0, 32);
  void* theirs = HeapAlloc(other, 0, 32);
  void* fromMalloc = std::malloc(32);
  int onStack = 0;
  // In order: a live block of another heap, a malloc block, a stack variable, the inside of a live
  // block and a low address. The last must be refused without reading memory near it.
  void* foreign[] = {theirs, fromMalloc, &onStack, static_cast<char*>(mine) + 16, reinterpret_cast<void*>(0x10)};
  for (void* p : foreign) {
    EXPECT_FALSE(HeapFree(heap, 0, p)) << p;
    EXPECT_EQ(HeapSize(heap, 0, p), static_cast<SIZE_T>(-1)) << p;
    EXPECT_FALSE(HeapValidate(heap, 0, p)) << p;
    EXPECT_EQ(HeapReAlloc(heap, 0, p, 64), nullptr) << p;
  }
  // Nothing was freed by the refused calls.
  EXPECT_EQ(HeapSize(other, 0, theirs), 32u);
  EXPECT_TRUE(HeapValidate(heap, 0, mine));
  // A null pointer asks for validation of the whole heap.
  EXPECT_TRUE(HeapValidate(heap, 0, nullptr));
  std::free(fromMalloc);
  // A double free is refused.
  EXPECT_TRUE(HeapFree(heap, 0, mine));
  EXPECT_FALSE(HeapFree(heap, 0, mine));
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));
  EXPECT_TRUE(HeapDestroy(other));
}

TEST(HeapHandles, InvalidHandlesAreRefused) {
  int notAHeap = 0;
  HANDLE bogus[] = {nullptr, &notAHeap, reinterpret_cast<HANDLE>(0x1234)};
  for (HANDLE h : bogus) {
    EXPECT_EQ(HeapAlloc(h, 0, 8), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(HeapLock(h));
    EXPECT_FALSE(HeapValidate(h, 0, nullptr));
    EXPECT_FALSE(HeapDestroy(h));
    PROCESS_HEAP_ENTRY entry{};
    EXPECT_FALSE(HeapWalk(h, &entry));
  }
  // The process heap is a valid handle, yet it cannot be destroyed.
  EXPECT_FALSE(HeapDestroy(GetProcessHeap()));
}

TEST(HeapHandles, DestroyedHeapIsGoneFromProcessList) {
  HANDLE h = HeapCreate(0, 0, 0);
  for (int i = 0; i < 100; ++i) ASSERT_NE(HeapAlloc(h, 0, 100 + i), nullptr);
  // With no room for handles the call just returns the count, which sizes the vector.
  const DWORD before = GetProcessHeaps(0, nullptr);
  std::vector<HANDLE> heaps(before);
  ASSERT_EQ(GetProcessHeaps(before, heaps.data()), before);
  EXPECT_EQ(heaps.front(), GetProcessHeap());
  EXPECT_NE(std::find(heaps.begin(), heaps.end(), h), heaps.end());

  ASSERT_TRUE(HeapDestroy(h));  // frees every block (checked by the leak sanitizer)
  EXPECT_EQ(GetProcessHeaps(0, nullptr), before - 1);
  // Cleared first, because the shorter list leaves the last element unwritten and a stale handle
  // there could be found.
  heaps.assign(before, nullptr);
  GetProcessHeaps(before, heaps.data());
  EXPECT_EQ(std::find(heaps.begin(), heaps.end(), h), heaps.end());
  EXPECT_EQ(HeapAlloc(h, 0, 8), nullptr);
  EXPECT_FALSE(HeapDestroy(h));
}

// A program that makes and drops a heap per task keeps a fixed number of
// heap objects: a new heap takes the place of a destroyed one, empty.
TEST(HeapHandles, NewHeapTakesTheObjectOfADestroyedOne) {
  HANDLE first = HeapCreate(0, 0, 0);
  ASSERT_NE(HeapAlloc(first, 0, 64), nullptr);
  ASSERT_TRUE(HeapDestroy(first));
  // Counted after the destroy, so each round below sees exactly one heap more.
  const DWORD live = GetProcessHeaps(0, nullptr);
  for (int i = 0; i < 1000; ++i) {
    HANDLE h = HeapCreate(0, 0, 0);
    ASSERT_EQ(h, first);
    PROCESS_HEAP_ENTRY entry{};
    EXPECT_FALSE(HeapWalk(h, &entry));  // nothing of the destroyed heap is left
    void* block = HeapAlloc(h, 0, 32);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(HeapSize(h, 0, block), 32u);
    EXPECT_EQ(GetProcessHeaps(0, nullptr), live + 1);
    ASSERT_TRUE(HeapDestroy(h));
    EXPECT_EQ(HeapAlloc(h, 0, 8), nullptr);
  }
}

TEST_F(HeapTest, LockIsRecursiveAndExcludesOtherThreads) {
  ASSERT_TRUE(HeapLock(heap));
  ASSERT_TRUE(HeapLock(heap));
  ASSERT_TRUE(HeapTryLock(heap));  // recursion through the non-blocking form too
  // The lock belongs to a thread, so exclusion can only be seen from another one. The helper
  // returns whether that thread could take the lock.
  auto tryFromOtherThread = [&] {
    BOOL got = FALSE, unlockedForeign = TRUE;
    std::thread t([&] {
      unlockedForeign = HeapUnlock(heap);  // not this thread's lock
      got = HeapTryLock(heap);
      // Released on the same thread, before it ends, or the lock would stay held.
      if (got) HeapUnlock(heap);
    });
    t.join();
    EXPECT_FALSE(unlockedForeign);
    return got;
  };
  EXPECT_FALSE(tryFromOtherThread());
  EXPECT_TRUE(HeapUnlock(heap));
  EXPECT_TRUE(HeapUnlock(heap));
  EXPECT_FALSE(tryFromOtherThread());  // still held once
  // Allocation by the holder works while it holds the lock.
  EXPECT_NE(HeapAlloc(heap, 0, 8), nullptr);
  EXPECT_TRUE(HeapUnlock(heap));
  // Three locks were matched by three unlocks, so a fourth has nothing to release.
  EXPECT_FALSE(HeapUnlock(heap));
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
  EXPECT_TRUE(tryFromOtherThread());
}

TEST_F(HeapTest, HeapCreateWorksWhileProcessHeapIsLocked) {
  // The heap library creates heaps while it holds the process-heap lock,
  // and other threads may be waiting for that lock meanwhile.
  ASSERT_TRUE(HeapLock(GetProcessHeap()));
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    void* p = HeapAlloc(GetProcessHeap(), 0, 8);
    HeapFree(GetProcessHeap(), 0, p);
    done = true;
  });
  HANDLE created = HeapCreate(0, 0, 0);
  EXPECT_NE(created, nullptr);
  EXPECT_TRUE(HeapDestroy(created));
  // The waiter needs the held lock to allocate, so this holds whether or not it has started yet;
  // no timing is involved.
  EXPECT_FALSE(done.load());
  EXPECT_TRUE(HeapUnlock(GetProcessHeap()));
  waiter.join();
  EXPECT_TRUE(done.load());
}

TEST(HeapThreads, ConcurrentAllocAndFreeKeepEveryBlock) {
  HANDLE heap = HeapCreate(0, 0, 0);
  constexpr int kThreads = 4, kRounds = 2000;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and needs no lock.
  std::vector<std::vector<void*>> kept(kThreads);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      std::vector<void*> live;
      for (int i = 0; i < kRounds; ++i) {
        if (!live.empty() && rng() % 3 == 0) {
          EXPECT_TRUE(HeapFree(heap, 0, live.back()));
          live.pop_back();
        } else {
          // The size is 1 to 200, never 0, so the one-byte memset stays inside the block.
          void* p = HeapAlloc(heap, 0, 1 + rng() % 200);
          std::memset(p, t, 1);
          live.push_back(p);
        }
      }
      kept[t] = live;
    });
  for (auto& th : threads) th.join();
  size_t total = 0;
  for (auto& v : kept) total += v.size();
  // A lost or doubly issued block would make the walk differ from the sum of what the threads
  // kept.
  EXPECT_EQ(walk(heap).size(), total);
  EXPECT_TRUE(HeapValidate(heap, 0, nullptr));
  EXPECT_EQ(HeapCompact(heap, 0), 0u);
  EXPECT_TRUE(HeapDestroy(heap));
}

}  // namespace
