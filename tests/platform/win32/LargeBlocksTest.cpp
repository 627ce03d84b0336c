// Tests of the large blocks of the platform's heaps, task memory and safe
// arrays: a freed large block is kept, still in memory, for the next large
// request; what is kept never exceeds its limit; HeapCompact gives it all
// back to the system; a reused block is zero-filled when asked and keeps
// the same behaviour as a new one otherwise.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platwin/blocks.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "platwin/win32.h"

namespace {

constexpr SIZE_T kMiB = SIZE_T{1} << 20;

// Whether every page of [block, block + bytes) is mapped and resident.
bool allResident(void* block, SIZE_T bytes) {
  const auto page = static_cast<SIZE_T>(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(block) / page * page;
  const SIZE_T span = reinterpret_cast<std::uintptr_t>(block) + bytes - first;
  std::vector<unsigned char> pages((span + page - 1) / page);
  if (mincore(reinterpret_cast<void*>(first), span, pages.data()) != 0) return false;
  for (unsigned char p : pages)
    if ((p & 1) == 0) return false;
  return true;
}

// Whether any mapping of the process contains `address`.
bool isMapped(const void* address) {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream in("/proc/self/maps");
  std::string line;
  while (std::getline(in, line)) {
    std::uintptr_t lo = 0, hi = 0;
    char dash = 0;
    std::istringstream head(line);
    if ((head >> std::hex >> lo >> dash >> hi) && dash == '-' && lo <= a && a < hi) return true;
  }
  return false;
}

class LargeBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    HeapCompact(GetProcessHeap(), 0);
    ASSERT_EQ(plat_heap_kept_bytes(), 0u);
  }
  void TearDown() override { HeapCompact(GetProcessHeap(), 0); }
};

TEST_F(LargeBlocks, AFreedBlockComesBackInMemoryForTheNextRequestOfItsSize) {
  HANDLE heap = GetProcessHeap();
  const SIZE_T size = 24 * kMiB + 12;
  auto* p = static_cast<unsigned char*>(HeapAlloc(heap, 0, size));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xA5, size);
  ASSERT_TRUE(HeapFree(heap, 0, p));
  EXPECT_GE(plat_heap_kept_bytes(), size);

  // Its pages are not faulted in again.
  auto* q = static_cast<unsigned char*>(HeapAlloc(heap, 0, size));
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(allResident(q, size));
  EXPECT_EQ(plat_heap_kept_bytes(), 0u);
  EXPECT_EQ(HeapSize(heap, 0, q), size);
  ASSERT_TRUE(HeapFree(heap, 0, q));
}

TEST_F(LargeBlocks, AReusedBlockIsZeroFilledWhenAskedAndFreesLikeAnyOther) {
  struct Case {
    const char* name;
    bool zero;
  };
  const Case cases[] = {{"zero-filled", true}, {"as it is", false}};
  HANDLE heap = HeapCreate(0, 0, 0);
  ASSERT_NE(heap, nullptr);
  const SIZE_T size = 6 * kMiB;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* p = static_cast<unsigned char*>(HeapAlloc(heap, 0, size));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x3C, size);
    ASSERT_TRUE(HeapFree(heap, 0, p));
    auto* q = static_cast<unsigned char*>(HeapAlloc(heap, c.zero ? HEAP_ZERO_MEMORY : 0, size));
    ASSERT_NE(q, nullptr);
    if (c.zero) {
      SIZE_T nonZero = 0;
      for (SIZE_T i = 0; i < size; ++i) nonZero += q[i] != 0;
      EXPECT_EQ(nonZero, 0u);
    }
    std::memset(q, 0x11, size);
    PROCESS_HEAP_ENTRY entry{};
    ASSERT_TRUE(HeapWalk(heap, &entry));
    EXPECT_EQ(entry.lpData, q);
    EXPECT_EQ(entry.cbData, size);
    EXPECT_TRUE(HeapFree(heap, 0, q));
    EXPECT_FALSE(HeapFree(heap, 0, q));  // freed once only
  }
  EXPECT_TRUE(HeapDestroy(heap));
}

TEST_F(LargeBlocks, WhatIsKeptStaysUnderTheLimitAndHeapCompactGivesItBack) {
  HANDLE heap = GetProcessHeap();
  const SIZE_T limit = plat_heap_kept_limit();
  ASSERT_GT(limit, 0u);
  // Blocks of several sizes, together well beyond the limit, freed one by
  // one; and one block larger than the limit, which is never kept.
  std::vector<void*> blocks;
  SIZE_T total = 0;
  for (SIZE_T i = 0; total < 2 * limit; ++i) {
    const SIZE_T size = (3 + (i * 7) % 40) * kMiB + i;
    void* p = HeapAlloc(heap, 0, size);
    ASSERT_NE(p, nullptr);
    static_cast<unsigned char*>(p)[0] = 1;
    static_cast<unsigned char*>(p)[size - 1] = 1;
    blocks.push_back(p);
    total += size;
  }
  void* huge = HeapAlloc(heap, 0, limit + 4 * kMiB);
  ASSERT_NE(huge, nullptr);
  for (void* p : blocks) {
    ASSERT_TRUE(HeapFree(heap, 0, p));
    EXPECT_LE(plat_heap_kept_bytes(), limit);
  }
  EXPECT_GT(plat_heap_kept_bytes(), limit / 2);
  const SIZE_T before = plat_heap_kept_bytes();
  ASSERT_TRUE(HeapFree(heap, 0, huge));
  EXPECT_EQ(plat_heap_kept_bytes(), before);
  EXPECT_FALSE(isMapped(huge));

  // The idle point: nothing stays kept, and the memory is unmapped.
  HeapCompact(heap, 0);
  EXPECT_EQ(plat_heap_kept_bytes(), 0u);
  SIZE_T stillMapped = 0;
  for (void* p : blocks) stillMapped += isMapped(p) ? 1 : 0;
  EXPECT_EQ(stillMapped, 0u);
}

TEST_F(LargeBlocks, TaskMemoryAndSafeArrayDataShareTheKeptBlocks) {
  const SIZE_T size = 10 * kMiB;
  void* task = CoTaskMemAlloc(size);
  ASSERT_NE(task, nullptr);
  std::memset(task, 7, size);
  CoTaskMemFree(task);
  EXPECT_GE(plat_heap_kept_bytes(), size);

  SAFEARRAY* psa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(size / sizeof(float)));
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(plat_heap_kept_bytes(), 0u);  // the task block served the array
  const auto* bytes = static_cast<const unsigned char*>(psa->pvData);
  SIZE_T nonZero = 0;
  for (SIZE_T i = 0; i < size; ++i) nonZero += bytes[i] != 0;
  EXPECT_EQ(nonZero, 0u);  // a created array is zero-filled, whatever the block held
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
  EXPECT_GE(plat_heap_kept_bytes(), size);
}

TEST_F(LargeBlocks, AnArrayForOverwriteIsMadeOnlyForElementsThatOwnNothing) {
  struct Case {
    VARTYPE vt;
    UINT elementSize;  // 0: not made
  };
  const Case cases[] = {{VT_R4, 4},   {VT_R8, 8},      {VT_I4, 4},      {VT_UI1, 1},     {VT_BSTR, 0},
                        {VT_VARIANT, 0}, {VT_UNKNOWN, 0}, {VT_DISPATCH, 0}, {VT_RECORD, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vt);
    SAFEARRAY* psa = plat_SafeArrayCreateVectorForOverwrite(c.vt, 3, 1000);
    EXPECT_EQ(psa != nullptr, c.elementSize != 0);
    if (!psa) continue;
    LONG lower = 0, upper = 0;
    EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(psa, 1, &upper), S_OK);
    EXPECT_EQ(lower, 3);
    EXPECT_EQ(upper, 1002);
    EXPECT_EQ(SafeArrayGetElemsize(psa), c.elementSize);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
  }
}

}  // namespace
