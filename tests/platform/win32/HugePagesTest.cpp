// Tests of the huge-page advice on large platform blocks: heap, task-memory
// and safe-array blocks of 2 MiB and more keep their sizes, contents, zero
// fill, reallocation and frees exactly as smaller blocks do, and the
// aligned interior of a large block is marked for huge pages where the
// kernel offers them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "platwin/win32.h"

namespace {

constexpr SIZE_T kMiB = SIZE_T{1} << 20;

// Sizes around the 2 MiB line and well above it, odd tails included.
const SIZE_T kSizes[] = {2 * kMiB - 1, 2 * kMiB, 2 * kMiB + 1, 4 * kMiB + 4093, 9 * kMiB + 17, 24 * kMiB};

unsigned char pattern(SIZE_T i) { return static_cast<unsigned char>((i * 131u + 7u) ^ (i >> 13)); }

void fill(void* block, SIZE_T bytes) {
  auto* p = static_cast<unsigned char*>(block);
  for (SIZE_T i = 0; i < bytes; ++i) p[i] = pattern(i);
}

// The first offset where the block differs from the pattern (bytes: none).
SIZE_T firstMismatch(const void* block, SIZE_T bytes) {
  const auto* p = static_cast<const unsigned char*>(block);
  for (SIZE_T i = 0; i < bytes; ++i)
    if (p[i] != pattern(i)) return i;
  return bytes;
}

bool allZero(const void* block, SIZE_T from, SIZE_T to) {
  const auto* p = static_cast<const unsigned char*>(block);
  for (SIZE_T i = from; i < to; ++i)
    if (p[i]) return false;
  return true;
}

// Whether the kernel offers transparent huge pages to regions that ask.
bool kernelOffersHugePages() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string line;
  if (!std::getline(in, line)) return false;
  return line.find("[always]") != std::string::npos || line.find("[madvise]") != std::string::npos;
}

// The VmFlags of the mapping holding `address` ("" when not found).
std::string mappingFlags(const void* address) {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream in("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    std::uintptr_t lo = 0, hi = 0;
    char dash = 0;
    std::istringstream head(line);
    if (line.find(':') > line.find(' ') && (head >> std::hex >> lo >> dash >> hi) && dash == '-') {
      inside = lo <= a && a < hi;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return line;
  }
  return "";
}

TEST(HugePages, LargeHeapBlocksKeepSizesContentsAndFrees) {
  HANDLE heap = HeapCreate(0, 0, 0);
  ASSERT_NE(heap, nullptr);
  for (SIZE_T size : kSizes) {
    SCOPED_TRACE(size);
    void* p = HeapAlloc(heap, HEAP_ZERO_MEMORY, size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(HeapSize(heap, 0, p), size);
    EXPECT_TRUE(allZero(p, 0, size));
    fill(p, size);
    EXPECT_EQ(firstMismatch(p, size), size);

    PROCESS_HEAP_ENTRY entry{};
    ASSERT_TRUE(HeapWalk(heap, &entry));
    EXPECT_EQ(entry.lpData, p);
    EXPECT_EQ(entry.cbData, size);
    EXPECT_FALSE(HeapWalk(heap, &entry));

    // Growing keeps the contents and zero-fills the new tail; shrinking keeps
    // the head.
    const SIZE_T grown = size + size / 2 + 3;
    void* q = HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, grown);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(HeapSize(heap, 0, q), grown);
    EXPECT_EQ(firstMismatch(q, size), size);
    EXPECT_TRUE(allZero(q, size, grown));
    const SIZE_T shrunk = size / 3;
    void* r = HeapReAlloc(heap, 0, q, shrunk);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(HeapSize(heap, 0, r), shrunk);
    EXPECT_EQ(firstMismatch(r, shrunk), shrunk);

    EXPECT_TRUE(HeapFree(heap, 0, r));
    EXPECT_FALSE(HeapFree(heap, 0, r));  // freed once only
    entry = {};
    EXPECT_FALSE(HeapWalk(heap, &entry));
  }
  EXPECT_TRUE(HeapDestroy(heap));
}

TEST(HugePages, LargeTaskMemoryAndSafeArraysKeepContents) {
  for (SIZE_T size : kSizes) {
    SCOPED_TRACE(size);
    void* p = CoTaskMemAlloc(size);
    ASSERT_NE(p, nullptr);
    fill(p, size);
    void* q = CoTaskMemRealloc(p, 2 * size);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(firstMismatch(q, size), size);
    CoTaskMemFree(q);

    SAFEARRAYBOUND bound{static_cast<ULONG>(size / sizeof(float)), 0};
    SAFEARRAY* psa = SafeArrayCreate(VT_R4, 1, &bound);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(SafeArrayGetElemsize(psa), sizeof(float));
    EXPECT_TRUE(allZero(psa->pvData, 0, bound.cElements * sizeof(float)));
    fill(psa->pvData, bound.cElements * sizeof(float));
    EXPECT_EQ(firstMismatch(psa->pvData, bound.cElements * sizeof(float)), bound.cElements * sizeof(float));
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
  }
}

TEST(HugePages, AlignedInteriorOfALargeBlockAsksForHugePages) {
  if (!kernelOffersHugePages()) GTEST_SKIP() << "the kernel offers no transparent huge pages";
  HANDLE heap = GetProcessHeap();
  const SIZE_T size = 16 * kMiB;
  void* p = HeapAlloc(heap, 0, size);
  ASSERT_NE(p, nullptr);
  const auto first = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t inside = (first + 2 * kMiB - 1) / (2 * kMiB) * (2 * kMiB) + kMiB;
  const std::string flags = mappingFlags(reinterpret_cast<void*>(inside));
  EXPECT_NE(flags, "");
  EXPECT_NE((flags + " ").find(" hg "), std::string::npos) << flags;
  // A small block is left alone.
  void* small = HeapAlloc(heap, 0, 64 * 1024);
  ASSERT_NE(small, nullptr);
  EXPECT_TRUE(HeapFree(heap, 0, small));
  EXPECT_TRUE(HeapFree(heap, 0, p));
}

// The last huge page of a block's mapping that the block fills only in part
// is left to small pages: touching the block's end makes only the pages it
// reaches resident, not a whole huge page beyond it.
TEST(HugePages, APartLastHugePageOfABlockAsksForNone) {
  if (!kernelOffersHugePages()) GTEST_SKIP() << "the kernel offers no transparent huge pages";
  HANDLE heap = GetProcessHeap();
  HeapCompact(heap, 0);  // a fresh mapping, not a kept block of another size
  const SIZE_T size = 9 * kMiB + 17;
  void* p = HeapAlloc(heap, 0, size);
  ASSERT_NE(p, nullptr);
  const auto first = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t whole = (first + 2 * kMiB - 1) / (2 * kMiB) * (2 * kMiB);
  const std::string inside = mappingFlags(reinterpret_cast<void*>(whole + kMiB));
  EXPECT_NE((inside + " ").find(" hg "), std::string::npos) << inside;
  const std::string last = mappingFlags(static_cast<char*>(p) + size - 1);
  EXPECT_NE(last, "");
  EXPECT_EQ((last + " ").find(" hg "), std::string::npos) << last;
  EXPECT_TRUE(HeapFree(heap, 0, p));
}

}  // namespace
