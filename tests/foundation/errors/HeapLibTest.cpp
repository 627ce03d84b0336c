// Tests of the heap library: size classes, shared and private heaps, the
// registry, reallocation, allocation limits and heap dumps.
#include <algorithm>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "foundation/HeapLib.h"
#include "tests/foundation/errors/ErrorsTestSupport.h"

using namespace errtest;

namespace {

// The header of I_BLOCK_HEADER bytes in front of a block starts with the handle of the heap that
// owns it. The handle is copied out bytewise, so the read makes no demand on alignment.
HANDLE Owner(const void* block) {
  HANDLE h;
  std::memcpy(&h, static_cast<const unsigned char*>(block) - I_BLOCK_HEADER, sizeof h);
  return h;
}

const void* Base(const void* block) { return static_cast<const unsigned char*>(block) - I_BLOCK_HEADER; }

// HeapSize wants the address the heap itself handed out, which is the header's, so the result
// counts the header too: a block of the 28-byte class gives 28 + I_BLOCK_HEADER.
SIZE_T TotalSize(const void* block) { return HeapSize(Owner(block), 0, Base(block)); }

class HeapLibTest : public ErrorsTest {
 protected:
  // SetUp runs after the constructor and reads this flag, so clearing it here keeps an error scope
  // from being opened for these tests.
  HeapLibTest() { openScope_ = false; }
};

struct SizeClassCase {
  ULONG request;
  ULONG heapIndex;  // 0: the active heap
  ULONG usable;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SizeClassCase. It makes a failing case show its request and not raw bytes.
void PrintTo(const SizeClassCase& c, std::ostream* os) { *os << c.request << " bytes"; }

class HeapSizeClassTest : public ::testing::TestWithParam<SizeClassCase> {};

TEST_P(HeapSizeClassTest, PicksHeapAndRoundsUp) {
  const SizeClassCase& c = GetParam();
  void* block = i_malloc(c.request, nullptr);
  ASSERT_NE(block, nullptr);
  // Asking for a shared heap that already exists returns that same heap, so after the allocation
  // this serves as a lookup by index.
  HANDLE expected = c.heapIndex ? i_create_heap(c.heapIndex, true) : i_get_active_heap();
  EXPECT_EQ(Owner(block), expected);
  EXPECT_EQ(TotalSize(block), c.usable + I_BLOCK_HEADER);
  std::memset(block, 0x5A, c.usable);  // the whole usable size belongs to the caller
  i_free(block);
}

// The requests sit on both sides of each class limit: 28 stays in heap 5 while 29 moves to heap 6
// and gets 60 bytes. A request of 0 still yields a full 28-byte block. Above 252 there is no
// rounding, so 253 bytes come from the active heap as exactly 253.
INSTANTIATE_TEST_SUITE_P(Classes, HeapSizeClassTest,
                         ::testing::Values(SizeClassCase{0, 5, 28}, SizeClassCase{1, 5, 28}, SizeClassCase{28, 5, 28},
                                           SizeClassCase{29, 6, 60}, SizeClassCase{60, 6, 60},
                                           SizeClassCase{61, 7, 124}, SizeClassCase{124, 7, 124},
                                           SizeClassCase{125, 8, 252}, SizeClassCase{252, 8, 252},
                                           SizeClassCase{253, 0, 253}, SizeClassCase{4000, 0, 4000}));

// Requests near 4 GiB must not wrap around into a small size class: they go
// to the active heap for their full size, or fail.
class HugeRequestTest : public ::testing::TestWithParam<ULONG> {};

TEST_P(HugeRequestTest, NeverGetsASizeClassBlock) {
  const ULONG request = GetParam();
  void* block = i_malloc(request, nullptr);
  if (block == nullptr) return;  // the active heap had no room: a sound answer
  EXPECT_EQ(Owner(block), i_get_active_heap());
  // The request is widened before the header is added. In 32 bits, 0xFFFFFFFF plus a header of n
  // bytes would wrap to n - 1, which is just the small size this test rules out.
  EXPECT_EQ(TotalSize(block), static_cast<SIZE_T>(request) + I_BLOCK_HEADER);
  i_free(block);
}

INSTANTIATE_TEST_SUITE_P(NearTheTop, HugeRequestTest, ::testing::Values(0xFFFFFFFFu, 0xFFFFFFFDu, 0xFFFFFFE5u));

// Holds a heap's lock on another thread until destroyed.
class HeapLockedElsewhere {
 public:
  // A heap lock belongs to the thread that took it, so holding it on the test's own thread would
  // not keep the test's calls out. The constructor waits until the other thread has the lock;
  // without that wait a test could reach the heap first.
  explicit HeapLockedElsewhere(HANDLE heap) {
    std::promise<void> locked;
    std::future<void> ready = locked.get_future();
    holder_ = std::thread([heap, &locked, release = release_.get_future()]() mutable {
      HeapLock(heap);
      locked.set_value();
      release.wait();
      HeapUnlock(heap);
    });
    ready.wait();
  }
  ~HeapLockedElsewhere() {
    // The signal must come before the join, since the holder waits for it before it unlocks the
    // heap and ends. The unlock runs on the thread that took the lock.
    release_.set_value();
    holder_.join();
  }

 private:
  std::promise<void> release_;
  std::thread holder_;
};

TEST_F(HeapLibTest, HeapThatCannotBeLockedIsReportedAndPassedOver) {
  HANDLE h = i_create_heap(I_PRIVATE_HEAP, true);
  void* first = i_malloc(16, h);
  void* second = i_malloc(16, h);
  // The scan passes over the first busy block, so the header to spoil is that of the block at the
  // higher address. With it spoiled, a scan that could walk this heap would report it, which makes
  // the null result below meaningful.
  void* later = Base(first) < Base(second) ? second : first;
  HANDLE saved = Owner(later);
  HANDLE other = GetProcessHeap();
  std::memcpy(static_cast<unsigned char*>(later) - I_BLOCK_HEADER, &other, sizeof other);
  std::string path = dir_ + "/locked.txt";
  {
    HeapLockedElsewhere held(h);
    // The spoiled heap cannot be walked, so the scan finds nothing.
    EXPECT_EQ(i_heapscan(), nullptr);
    ULONG total = i_heapsdump(path.c_str());
    std::string text = ReadFile(path);
    std::string label = "Private Heap: " + Address(h) + "\n";
    size_t at = text.find(label);
    ASSERT_NE(at, std::string::npos);
    // The failure text ends without a line end: the next label or the
    // summary follows at once.
    const std::string failure = " Failed to lock heap for exclusive use.";
    EXPECT_EQ(text.compare(at + label.size(), failure.size(), failure), 0) << text.substr(at, 120);
    EXPECT_NE(text[at + label.size() + failure.size()], '\n');
    EXPECT_NE(text.find("Total Allocated Blocks = " + std::to_string(total)), std::string::npos);
  }
  // The holder was destroyed at the end of the block above, so the heap can be walked again and
  // the same spoiled header is now found.
  EXPECT_EQ(i_heapscan(), h);
  // The header has to be put back before the blocks are freed, because i_free takes the heap from
  // it and would otherwise hand this block to the process heap.
  std::memcpy(static_cast<unsigned char*>(later) - I_BLOCK_HEADER, &saved, sizeof saved);
  i_free(first);
  i_free(second);
  EXPECT_TRUE(i_destroy_heap(h));
}

TEST_F(HeapLibTest, SharedHeapsAreCreatedOnceAndKept) {
  HANDLE h3 = i_create_heap(I_HEAP_TAGREF, true);
  ASSERT_NE(h3, nullptr);
  EXPECT_NE(h3, GetProcessHeap());
  // Once the heap exists, the second argument makes no difference to which heap comes back.
  EXPECT_EQ(i_create_heap(I_HEAP_TAGREF, false), h3);
  EXPECT_NE(i_create_heap(I_HEAP_ERRORS, true), h3);
  // Index 0 and the indexes 255 and 100000 name no shared heap of their own; they yield the
  // process heap and not a failure.
  EXPECT_EQ(i_create_heap(0, true), GetProcessHeap());
  EXPECT_EQ(i_create_heap(255, true), GetProcessHeap());
  EXPECT_EQ(i_create_heap(100000, true), GetProcessHeap());
}

TEST_F(HeapLibTest, BlockOfOneHeapIsFreedThroughItsHeader) {
  HANDLE h = i_create_heap(I_HEAP_GENERAL_2, true);
  void* block = i_malloc0(100, h);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Owner(block), h);
  EXPECT_TRUE(std::all_of(static_cast<char*>(block), static_cast<char*>(block) + 100, [](char c) { return c == 0; }));
  // HeapValidate on a single address tells whether it is a live block of this heap, so the same
  // call must succeed before the free and fail after it. Base only computes an address and does
  // not read the freed memory.
  EXPECT_TRUE(HeapValidate(h, 0, Base(block)));
  i_free(block);
  EXPECT_FALSE(HeapValidate(h, 0, Base(block)));
  i_free(nullptr);
  i_free0(nullptr);
}

TEST_F(HeapLibTest, ReallocOfSizeClassBlockMovesToNewZeroFilledClass) {
  auto* block = static_cast<unsigned char*>(i_malloc(10, nullptr));
  ASSERT_NE(block, nullptr);
  // Fills the 28 usable bytes, not just the 10 asked for. The reallocation cannot know the
  // original request, so it has to carry over the whole usable size; the checks below expect bytes
  // 0 to 27 kept and bytes 28 to 123 zero.
  for (int i = 0; i < 28; ++i) block[i] = static_cast<unsigned char>(i + 1);
  auto* moved = static_cast<unsigned char*>(i_realloc(block, 100));
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(Owner(moved), i_create_heap(I_HEAP_CLASS_124, true));
  EXPECT_EQ(TotalSize(moved), 124 + I_BLOCK_HEADER);
  for (int i = 0; i < 28; ++i) EXPECT_EQ(moved[i], i + 1) << i;
  for (int i = 28; i < 124; ++i) EXPECT_EQ(moved[i], 0) << i;
  // Shrinking copies only what fits.
  auto* shrunk = static_cast<unsigned char*>(i_realloc(moved, 20));
  ASSERT_NE(shrunk, nullptr);
  EXPECT_EQ(Owner(shrunk), i_create_heap(I_HEAP_CLASS_28, true));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(shrunk[i], i + 1) << i;
  // The copy stops at the 20 bytes requested, although the new block could hold 28. Bytes 20 to 27
  // held 21 to 28 before and must now read as zero.
  for (int i = 20; i < 28; ++i) EXPECT_EQ(shrunk[i], 0) << i;
  i_free(shrunk);
}

TEST_F(HeapLibTest, ReallocOfOtherBlockStaysInItsHeap) {
  HANDLE h = i_create_heap(I_PRIVATE_HEAP, true);
  auto* block = static_cast<char*>(i_malloc(16, h));
  std::strcpy(block, "kept contents");
  // Without an explicit heap, 5000 bytes would come from the active heap. A block from a private
  // heap stays with its owner when it grows, and its size is not rounded to a class.
  auto* grown = static_cast<char*>(i_realloc(block, 5000));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(Owner(grown), h);
  EXPECT_STREQ(grown, "kept contents");
  EXPECT_EQ(TotalSize(grown), 5000 + I_BLOCK_HEADER);
  i_free(grown);
  EXPECT_TRUE(i_destroy_heap(h));
}

TEST_F(HeapLibTest, ActiveHeapChangesOnlyToRegisteredHeaps) {
  HANDLE before = i_get_active_heap();
  EXPECT_EQ(before, GetProcessHeap());
  HANDLE foreign = HeapCreate(0, 0, 0);
  // A heap made directly with HeapCreate is not in the registry, so it is refused, as are null and
  // the process heap. A refusal leaves the active heap as it was.
  EXPECT_FALSE(i_set_active(foreign));
  EXPECT_FALSE(i_set_active(nullptr));
  EXPECT_FALSE(i_set_active(GetProcessHeap()));
  EXPECT_EQ(i_get_active_heap(), before);
  HeapDestroy(foreign);

  HANDLE h2 = i_create_heap(I_HEAP_GENERAL_2, true);
  ASSERT_TRUE(i_set_active(h2));
  // 300 bytes lie above the largest size class of 252, so this request shows which heap is active.
  // A smaller one would go to its class heap whatever the active heap is.
  void* big = i_malloc(300, nullptr);
  EXPECT_EQ(Owner(big), h2);
  i_free(big);
}

TEST_F(HeapLibTest, DestroyingTheActiveHeapMakesTheProcessHeapActive) {
  HANDLE h = i_create_heap(I_PRIVATE_HEAP, true);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(i_set_active(h));
  EXPECT_EQ(i_get_active_heap(), h);
  EXPECT_TRUE(i_destroy_heap(h));
  EXPECT_EQ(i_get_active_heap(), GetProcessHeap());
  // From here on the handle is stale and serves only as a value to look up; the registry no longer
  // knows it, so both calls refuse it.
  EXPECT_FALSE(i_destroy_heap(h));  // no longer registered
  EXPECT_FALSE(i_set_active(h));
  EXPECT_FALSE(i_destroy_heap(nullptr));
  EXPECT_FALSE(i_destroy_heap(GetProcessHeap()));
}

TEST_F(HeapLibTest, PrivateHeapsOverflowIntoFurtherRegistryBlocks) {
  // 765 private slots in the first block; the rest go to a further block.
  std::vector<HANDLE> heaps;
  // Of the 800 heaps, 35 do not fit the 765 slots of the first block. The second argument
  // alternates, so heaps made with either value are spread over both blocks.
  for (int i = 0; i < 800; ++i) {
    HANDLE h = i_create_heap(I_PRIVATE_HEAP, i % 2 == 0);
    ASSERT_NE(h, nullptr);
    heaps.push_back(h);
  }
  // Sorting brings equal handles together, so unique finds nothing to drop only if the 800 handles
  // are distinct. It also means that back() below is the highest handle, not necessarily the heap
  // created last.
  std::sort(heaps.begin(), heaps.end());
  EXPECT_EQ(std::unique(heaps.begin(), heaps.end()), heaps.end());
  void* last = i_malloc(8, heaps.back());
  EXPECT_TRUE(i_verify_heap(last));
  EXPECT_TRUE(i_set_active(heaps.back()));
  i_free(last);
  for (HANDLE h : heaps) EXPECT_TRUE(i_destroy_heap(h));
  // The active heap was among those destroyed, so the process heap has taken its place.
  EXPECT_EQ(i_get_active_heap(), GetProcessHeap());
  // A freed slot is taken again.
  HANDLE again = i_create_heap(I_PRIVATE_HEAP, true);
  EXPECT_NE(again, nullptr);
  EXPECT_TRUE(i_destroy_heap(again));
}

TEST_F(HeapLibTest, VerifyHeapKnowsRegisteredHeapsOnly) {
  EXPECT_FALSE(i_verify_heap(nullptr));
  void* a = i_malloc(40, i_create_heap(I_HEAP_TAGREF, true));
  void* b = i_malloc(40, GetProcessHeap());
  EXPECT_TRUE(i_verify_heap(a));
  EXPECT_TRUE(i_verify_heap(b));
  HANDLE foreign = HeapCreate(0, 0, 0);
  // Stands in for a block: its first bytes act as the header and name an unregistered heap, and
  // the address just behind the header is passed as the block. The check must reject it on the
  // strength of that handle.
  unsigned char fake[32] = {};
  std::memcpy(fake, &foreign, sizeof foreign);
  EXPECT_FALSE(i_verify_heap(fake + I_BLOCK_HEADER));
  HeapDestroy(foreign);
  i_free(a);
  i_free(b);
  EXPECT_TRUE(i_heapsok());
  EXPECT_TRUE(i_heapok(nullptr));
}

TEST_F(HeapLibTest, HeapScanFindsBlockWithForeignHeader) {
  HANDLE h = i_create_heap(I_PRIVATE_HEAP, true);
  void* first = i_malloc(16, h);
  void* second = i_malloc(16, h);
  EXPECT_EQ(i_heapscan(), nullptr);
  // Spoil the header of the later block (by address; the first busy block is
  // passed over).
  void* later = Base(first) < Base(second) ? second : first;
  HANDLE saved = Owner(later);
  HANDLE other = GetProcessHeap();
  std::memcpy(static_cast<unsigned char*>(later) - I_BLOCK_HEADER, &other, sizeof other);
  EXPECT_EQ(i_heapscan(), h);
  std::memcpy(static_cast<unsigned char*>(later) - I_BLOCK_HEADER, &saved, sizeof saved);
  EXPECT_EQ(i_heapscan(), nullptr);
  // The two blocks are not freed one by one; they go with their heap.
  EXPECT_TRUE(i_destroy_heap(h));
}

TEST_F(HeapLibTest, StopOnBlockCountsMatchingAllocations) {
  // The size to match is the total with the header, not the request. The counter starts at 3 and
  // drops by one for each match: a and c match, b does not, which leaves 1.
  i_stoponblock(3, nullptr, 28 + I_BLOCK_HEADER);
  void* a = i_malloc(5, nullptr);   // 28-byte class: matches
  void* b = i_malloc(40, nullptr);  // 60-byte class: does not
  void* c = i_malloc(28, nullptr);  // matches
  EXPECT_EQ(i_stoponblock_count(), 1u);
  i_free(c);
  // With an address given, the size criterion no longer counts.
  int elsewhere = 0;
  i_stoponblock(5, &elsewhere, 28 + I_BLOCK_HEADER);
  void* d = i_malloc(28, nullptr);
  // The new block has the matching size but not the given address, so the counter stays at 5.
  EXPECT_EQ(i_stoponblock_count(), 5u);
  i_stoponblock(0, a, 0);
  EXPECT_EQ(i_stoponblock_count(), 0u);
  i_free(a);
  i_free(b);
  i_free(d);
}

TEST_F(HeapLibTest, AllocationLimitHookFailsLaterAllocations) {
  i_fail_after(1);
  void* a = i_malloc(10, nullptr);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(i_malloc(10, nullptr), nullptr);
  // A failed reallocation leaves the old block with the caller, so a is still valid and is freed
  // below once the limit is lifted. TearDown lifts the limit as well, in case the test stops
  // early.
  EXPECT_EQ(i_realloc(a, 2000), nullptr);
  i_fail_after(I_NO_ALLOCATION_LIMIT);
  i_free(a);
}

TEST_F(HeapLibTest, DWInterfaceSlotIsKeptInTheRegistry) {
  int dummy = 0;
  EXPECT_EQ(i_DWInterface(), nullptr);
  i_DWInterfaceSet(&dummy);
  EXPECT_EQ(i_DWInterface(), &dummy);
  // The slot lives in the registry and not in this test, so it is emptied again for whoever reads
  // it next.
  i_DWInterfaceSet(nullptr);
  EXPECT_EQ(i_DWInterface(), nullptr);
}

// ---- Dumps ---------------------------------------------------------------------

TEST_F(HeapLibTest, HeapDumpListsEveryBlock) {
  HANDLE h = i_create_heap(I_PRIVATE_HEAP, true);
  // A new private heap holds nothing else, so exactly these three blocks can appear in the dump.
  // Their sizes are not rounded to classes, so the 10-byte block is listed with 10 bytes plus the
  // header.
  void* blocks[3] = {i_malloc(10, h), i_malloc(200, h), i_malloc(3000, h)};
  ULONG sizes[3] = {10, 200, 3000};
  std::vector<std::pair<const void*, ULONG>> rows;
  for (int i = 0; i < 3; ++i) rows.emplace_back(Base(blocks[i]), sizes[i] + I_BLOCK_HEADER);
  // The dump follows the heap in address order, which need not be the order of allocation. A row's
  // number is its place in that order.
  std::sort(rows.begin(), rows.end());

  std::string path = dir_ + "/dump.txt";
  EXPECT_EQ(i_heapdump(path.c_str(), h), 3u);
  std::string expected = "Heap: " + Address(h) + "\n Begin dump:\n   Block\tStatus\tAddress\t\tSize\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    char line[128];
    std::snprintf(line, sizeof line, "%8zu\tA\t%s\t%u\n", i, Address(rows[i].first).c_str(), rows[i].second);
    expected += line;
  }
  expected += " End dump.\n Allocated Blocks = 3   Free Blocks = 0\n";
  EXPECT_EQ(ReadFile(path), expected);
  // Without a path nothing is written to a file, but the blocks are still counted.
  EXPECT_EQ(i_heapdump(nullptr, h), 3u);
  for (void* b : blocks) i_free(b);
  EXPECT_TRUE(i_destroy_heap(h));
}

TEST_F(HeapLibTest, HeapsDumpLabelsEachRegisteredHeap) {
  HANDLE h3 = i_create_heap(I_HEAP_TAGREF, true);
  HANDLE h4 = i_create_heap(I_HEAP_ERRORS, true);
  HANDLE hp = i_create_heap(I_PRIVATE_HEAP, true);
  void* a = i_malloc(50, h3);
  std::string path = dir_ + "/all.txt";
  ULONG total = i_heapsdump(path.c_str());
  std::string text = ReadFile(path);
  EXPECT_NE(text.find("Process Heap: " + Address(GetProcessHeap()) + "\n Begin dump:\n"), std::string::npos);
  EXPECT_NE(text.find("TagRef Object Heap: " + Address(h3) + "\n Begin dump:\n"), std::string::npos);
  EXPECT_NE(text.find("Error Report Heap: " + Address(h4) + "\n"), std::string::npos);
  EXPECT_NE(text.find("Private Heap: " + Address(hp) + "\n"), std::string::npos);
  EXPECT_NE(text.find(" Local Allocated Blocks = 1   Local Free Blocks = 0\n\n"), std::string::npos);
  // The summary adds up the local counts.
  unsigned sum = 0;
  // The search text is 25 characters long, so the number starts 25 after each hit, and stoul stops
  // at the first character that is no digit. The summary line says "Total" and not "Local", so it
  // is not added in.
  for (size_t at = text.find("Local Allocated Blocks = "); at != std::string::npos;
       at = text.find("Local Allocated Blocks = ", at + 1))
    sum += static_cast<unsigned>(std::stoul(text.substr(at + 25)));
  EXPECT_EQ(sum, total);
  EXPECT_NE(text.find("Collective Summary:\n Total Allocated Blocks = " + std::to_string(total) +
                      "   Total Free Blocks = 0\n"),
            std::string::npos);
  EXPECT_EQ(i_heapsdump(nullptr), total);
  // This dump takes in the heaps of the process whether registered or not, so its count may be
  // higher.
  EXPECT_GE(i_processheapsdump(nullptr), total);
  i_free(a);
  EXPECT_TRUE(i_destroy_heap(hp));
}

TEST_F(HeapLibTest, DumpComparedWithItselfListsNoRow) {
  // Makes sure that the dump has at least one row, which the comparison then has to leave out.
  void* a = i_malloc(70, i_create_heap(I_HEAP_TAGREF, true));
  std::string dump = dir_ + "/d.txt", out = dir_ + "/diff.txt";
  ASSERT_GT(i_heapsdump(dump.c_str()), 0u);
  ASSERT_TRUE(i_compare_dumps(dump.c_str(), dump.c_str(), out.c_str()));
  std::string expected = "Differences between \"" + dump + "\" and \"" + dump + "\"\n\n\n";
  std::string text = ReadFile(dump);
  // Builds the expected text from the dump itself, since the set of registered heaps is not fixed
  // here. A hit may lie inside a longer label such as "TagRef Object Heap: ", so the heading is
  // taken from the start of its line; with no line end before it, that is the start of the file.
  for (size_t at = 0; (at = text.find("Heap: ", at)) != std::string::npos; ++at) {
    size_t start = text.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    std::string heading = text.substr(start, text.find('\n', at) - start);
    expected += heading + "  vs  " + heading + "\n Begin dump:\n   Block\tStatus\t Address\tSize\t(" + dump +
                ") <- -> (" + dump + ")\n End dump.\n\n";
  }
  EXPECT_EQ(ReadFile(out), expected);
  i_free(a);
}

TEST_F(HeapLibTest, DumpComparisonListsRowsOfOneDumpWithTheirArrow) {
  std::string d1 = dir_ + "/one.txt", d2 = dir_ + "/two.txt", out = dir_ + "/diff.txt";
  WriteFile(d1,
            "Heap: 0x10\n Begin dump:\n   Block\tStatus\tAddress\t\tSize\n"
            "       0\tA\t0x100\t16\n       1\tA\t0x200\t32\n       2\tA\t0x300\t48\n End dump.\n");
  WriteFile(d2,
            "Heap: 0x10\n Begin dump:\n   Block\tStatus\tAddress\t\tSize\n"
            "       0\tA\t0x80\t8\n       1\tA\t0x100\t16\n       2\tA\t0x300\t64\n       3\tA\t0x400\t8\n"
            " End dump.\n");
  ASSERT_TRUE(i_compare_dumps(d1.c_str(), d2.c_str(), out.c_str()));
  // Rows are matched by address and size, not by block number: 0x100 with 16 bytes is row 0 in one
  // dump and row 1 in the other, and is left out. 0x80 and 0x400 occur only in the second dump,
  // 0x200 only in the first. 0x300 has 48 bytes in one and 64 in the other, so both rows appear,
  // the second dump's first. Each row keeps the number from its own dump.
  std::string expected = "Differences between \"" + d1 + "\" and \"" + d2 +
                         "\"\n\n\nHeap: 0x10  vs  Heap: 0x10\n Begin dump:\n   Block\tStatus\t Address\tSize\t(" + d1 +
                         ") <- -> (" + d2 +
                         ")\n"
                         "       0\tA\t      80\t8\t\t\t\t->\n"
                         "       1\tA\t     200\t32\t\t\t<-\n"
                         "       2\tA\t     300\t64\t\t\t\t->\n"
                         "       2\tA\t     300\t48\t\t\t<-\n"
                         "       3\tA\t     400\t8\t\t\t\t->\n"
                         " End dump.\n\n";
  EXPECT_EQ(ReadFile(out), expected);
}

TEST_F(HeapLibTest, DumpSectionsPairInOrderAndExtraSecondSectionsAreIgnored) {
  std::string d1 = dir_ + "/one.txt", d2 = dir_ + "/two.txt", out = dir_ + "/diff.txt";
  const std::string head = " Begin dump:\n   Block\tStatus\tAddress\t\tSize\n";
  WriteFile(d1, "Heap: 0x10\n" + head + "       0\tA\t0x100\t16\n End dump.\n" +  //
                    "Private Heap: 0x20\n" + head + "       0\tf\t0x500\t8\n End dump.\n");
  // One section in the second dump: it pairs with the first dump's first
  // section; the first dump's second section keeps its heading and rows.
  WriteFile(d2, "Heap: 0x11\n" + head + "       0\tA\t0x100\t16\n End dump.\n");
  ASSERT_TRUE(i_compare_dumps(d1.c_str(), d2.c_str(), out.c_str()));
  const std::string columns = "   Block\tStatus\t Address\tSize\t(" + d1 + ") <- -> (" + d2 + ")\n";
  // The section without a partner has no "vs" in its heading, and its row is marked as belonging
  // to the first dump only.
  EXPECT_EQ(ReadFile(out), "Differences between \"" + d1 + "\" and \"" + d2 + "\"\n\n\n" +
                               "Heap: 0x10  vs  Heap: 0x11\n Begin dump:\n" + columns + " End dump.\n\n" +
                               "Private Heap: 0x20\n Begin dump:\n" + columns +
                               "       0\tf\t     500\t8\t\t\t<-\n End dump.\n\n");

  // A second dump with more sections than the first: the extra ones are not read.
  WriteFile(d2, "Heap: 0x11\n" + head + "       0\tA\t0x100\t16\n End dump.\n" +  //
                    "Heap: 0x12\n" + head + "       0\tf\t0x500\t8\n End dump.\n" +  //
                    "Heap: 0x13\n" + head + "       0\tA\t0x900\t4\n End dump.\n");
  ASSERT_TRUE(i_compare_dumps(d1.c_str(), d2.c_str(), out.c_str()));
  const std::string columns2 = "   Block\tStatus\t Address\tSize\t(" + d1 + ") <- -> (" + d2 + ")\n";
  // Sections pair by position alone: the private heap 0x20 is set against 0x12 although label and
  // address differ. Their rows are equal, so none is listed, and nothing of section 0x13 appears.
  EXPECT_EQ(ReadFile(out), "Differences between \"" + d1 + "\" and \"" + d2 + "\"\n\n\n" +
                               "Heap: 0x10  vs  Heap: 0x11\n Begin dump:\n" + columns2 + " End dump.\n\n" +
                               "Private Heap: 0x20  vs  Heap: 0x12\n Begin dump:\n" + columns2 + " End dump.\n\n");
}

TEST_F(HeapLibTest, ProcessHeapsDumpHasNoLabelsAndOneBlockPerHeap) {
  HANDLE h = i_create_heap(I_PRIVATE_HEAP, true);
  void* a = i_malloc(10, h);
  std::string path = dir_ + "/process.txt";
  ULONG total = i_processheapsdump(path.c_str());
  std::string text = ReadFile(path);
  EXPECT_EQ(text.find("Heap:"), std::string::npos);
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // file opens with the column heading.
  EXPECT_EQ(text.rfind(" Begin dump:\n   Block\tStatus\tAddress\t\tSize\n", 0), 0u);
  size_t begins = 0, summaries = 0;
  for (size_t at = text.find(" Begin dump:\n"); at != std::string::npos; at = text.find(" Begin dump:\n", at + 1))
    ++begins;
  for (size_t at = text.find(" Local Allocated Blocks = "); at != std::string::npos;
       at = text.find(" Local Allocated Blocks = ", at + 1))
    ++summaries;
  // With no buffer, GetProcessHeaps only returns the number of heaps. The dump stops at 100 of
  // them, hence the minimum.
  EXPECT_EQ(begins, std::min<size_t>(GetProcessHeaps(0, nullptr), 100));
  EXPECT_EQ(summaries, begins);
  std::string tail = "Collective Summary:\n Total Allocated Blocks = " + std::to_string(total) + "   Total Free Blocks = 0\n";
  // Must hold before the subtraction below, which would wrap around for a text shorter than the
  // tail.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  i_free(a);
  EXPECT_TRUE(i_destroy_heap(h));
}

TEST_F(HeapLibTest, MalformedDumpIsRefusedWithoutOutput) {
  std::string good = dir_ + "/good.txt", bad = dir_ + "/bad.txt", out = dir_ + "/diff.txt";
  WriteFile(good, "Heap: 0x10\n Begin dump:\n   Block\tStatus\tAddress\t\tSize\n       0\tA\t0x100\t16\n End dump.\n");
  // The row breaks off after its status, without address and size. One such row makes the whole
  // comparison fail, even though the other dump is well formed.
  WriteFile(bad, "Heap: 0x10\n Begin dump:\n   Block\tStatus\tAddress\t\tSize\n       0\tA\n End dump.\n");
  EXPECT_FALSE(i_compare_dumps(good.c_str(), bad.c_str(), out.c_str()));
  EXPECT_FALSE(FileExists(out));
  // Here the heading is not followed by a begin line, and the bad dump is passed first, so refusal
  // is checked for either argument.
  WriteFile(bad, "Heap: 0x10\n no begin line\n");
  EXPECT_FALSE(i_compare_dumps(bad.c_str(), good.c_str(), out.c_str()));
  EXPECT_FALSE(FileExists(out));
  EXPECT_FALSE(i_compare_dumps((dir_ + "/missing.txt").c_str(), good.c_str(), out.c_str()));
  EXPECT_FALSE(FileExists(out));
}

}  // namespace
