// The heap library: the process-wide heap registry and the i_malloc/i_free
// family whose blocks carry their heap's handle.
#include "foundation/HeapLib.h"

#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "platwin/win32.h"

namespace {

using Word = ULONG_PTR;

// Each block stores its heap's handle just ahead of the address the caller gets, so reallocating
// and freeing need no heap argument. Registry lookups go through FindRegistry, which caches the
// registry's address in this module, and ForEachSlot, which visits the heap words for searching,
// validating, scanning and dumping. i_create_heap and i_destroy_heap change slots under the
// process heap's lock, which HeapWalk based discovery also holds. The dump functions turn heap
// walks into text rows, and i_compare_dumps parses two such texts and merges their rows by
// address.
constexpr Word kRegistryMagic = 0xF94D656Du;
constexpr ULONG kRegistryWords = 1022;
// On a 64-bit build this is 1022 * 8 = 8176 bytes, the least size FindRegistry accepts for a
// candidate block.
constexpr SIZE_T kRegistryBytes = kRegistryWords * sizeof(Word);
constexpr ULONG kLastShared = 254;
// This word holds a plain pointer instead of a heap handle, so a walk over the first block's slots
// must skip it.
constexpr ULONG kDWSlot = 255;
constexpr ULONG kFirstPrivate = 256;
constexpr ULONG kLastSlot = 1020;  // last heap word of every registry block
// Address of the next registry block, or 0 at the end of the chain.
constexpr ULONG kChainWord = 1021;
constexpr SIZE_T kSharedInitialSize = 0x100000;
constexpr SIZE_T kPrivateInitialSize = 0x20000;
// Each failed try sleeps, so a lock that stays taken costs about 32 * 20 = 640 ms before
// LockWithRetry gives up.
constexpr int kLockTries = 32;
constexpr DWORD kLockPauseMs = 20;

// Usable sizes of the four size classes (heaps 5 to 8).
constexpr ULONG kClassSizes[4] = {28, 60, 124, 252};

// Per-module state.
HANDLE g_processHeap = nullptr;
// Cached after the first successful lookup, so that later calls skip both the lock and the heap
// walk.
Word* g_registry = nullptr;
HANDLE g_active = nullptr;  // null: the process heap

ULONG g_allocationsLeft = I_NO_ALLOCATION_LIMIT;
HANDLE g_limitedHeap = nullptr;  // null: the limit counts every heap

// Consumes one allocation in `heap` of the test hook's budget; false when
// exhausted.
bool MayAllocate(HANDLE heap) {
  if (g_allocationsLeft == I_NO_ALLOCATION_LIMIT) return true;
  if (g_limitedHeap && heap != g_limitedHeap) return true;
  if (g_allocationsLeft == 0) return false;
  --g_allocationsLeft;
  return true;
}

ULONG g_stopCount = 0;
const void* g_stopAddress = nullptr;
// Compared with the usable size plus the header: a 28-byte block on a 64-bit build matches 36.
// g_stopAddress, by contrast, is compared with the address handed to the caller.
ULONG g_stopSize = 0;

HANDLE ProcessHeap() {
  if (!g_processHeap) g_processHeap = GetProcessHeap();
  return g_processHeap;
}

HANDLE ActiveHeap() { return g_active ? g_active : ProcessHeap(); }

// Tries the heap's lock up to 32 times, 20 ms apart.
bool LockWithRetry(HANDLE heap) {
  for (int i = 0; i < kLockTries; ++i) {
    if (HeapTryLock(heap)) return true;
    Sleep(kLockPauseMs);
  }
  return false;
}

// The two failures are kept apart because i_create_heap answers LockFailed with null but Missing
// with the process heap.
enum class RegistryState { Found, Missing, LockFailed };

// Finds (or creates) the registry in the process heap.
RegistryState FindRegistry() {
  if (g_registry) return RegistryState::Found;
  HANDLE process = ProcessHeap();
  // The lock stays held from the walk to the creation, so two modules starting together cannot
  // both find nothing and each make a registry.
  if (!LockWithRetry(process)) return RegistryState::LockFailed;
  // A zeroed entry makes HeapWalk start at the beginning of the heap.
  PROCESS_HEAP_ENTRY entry{};
  while (HeapWalk(process, &entry)) {
    // The size is tested before the first word is read, so the read stays inside the block and a
    // smaller block with the same first word is passed over.
    if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) && entry.cbData >= kRegistryBytes &&
        *static_cast<Word*>(entry.lpData) == kRegistryMagic) {
      g_registry = static_cast<Word*>(entry.lpData);
      break;
    }
  }
  if (!g_registry) {
    // Zero-filling makes all slots free and ends the chain, since 0 stands for both.
    auto* block = static_cast<Word*>(HeapAlloc(process, HEAP_ZERO_MEMORY, kRegistryBytes));
    if (block) {
      block[0] = kRegistryMagic;
      g_registry = block;
    }
  }
  HeapUnlock(process);
  return g_registry ? RegistryState::Found : RegistryState::Missing;
}

Word* Registry() { return FindRegistry() == RegistryState::Found ? g_registry : nullptr; }

// Calls fn(slotAddress, index) for every heap word of the registry chain:
// shared words 1..254, private words of the first block, then words 0..1020
// of each further block. The index is the registry index for the first block
// and 0xFFFFFFFF for further blocks. Stops when fn returns true.
template <class Fn>
bool ForEachSlot(Word* registry, Fn fn) {
  if (!registry) return false;
  for (ULONG i = 1; i <= kLastSlot; ++i) {
    if (i == kDWSlot) continue;
    if (fn(&registry[i], i)) return true;
  }
  for (Word* block = reinterpret_cast<Word*>(registry[kChainWord]); block;
       block = reinterpret_cast<Word*>(block[kChainWord])) {
    // Further blocks carry no magic and no interface word, so neither word 0 nor word 255 is
    // skipped here.
    for (ULONG i = 0; i <= kLastSlot; ++i)
      if (fn(&block[i], I_PRIVATE_HEAP)) return true;
  }
  return false;
}

// Returns the address of the slot, not the handle, so that i_destroy_heap can clear it. An
// unlisted heap and an unreachable registry both give null.
Word* FindSlot(HANDLE heap) {
  Word* found = nullptr;
  ForEachSlot(Registry(), [&](Word* slot, ULONG) {
    if (*slot && reinterpret_cast<HANDLE>(*slot) == heap) {
      found = slot;
      return true;
    }
    return false;
  });
  return found;
}

// First free private slot; extends the chain when every slot is taken.
// Called under the process-heap lock.
Word* FreePrivateSlot(Word* registry) {
  for (ULONG i = kFirstPrivate; i <= kLastSlot; ++i)
    if (!registry[i]) return &registry[i];
  // The loop below leaves `block` on the last block of the chain, which is where a new one has to
  // be linked.
  Word* block = registry;
  while (block[kChainWord]) {
    block = reinterpret_cast<Word*>(block[kChainWord]);
    for (ULONG i = 0; i <= kLastSlot; ++i)
      if (!block[i]) return &block[i];
  }
  auto* further = static_cast<Word*>(HeapAlloc(ProcessHeap(), HEAP_ZERO_MEMORY, kRegistryBytes));
  if (!further) return nullptr;
  block[kChainWord] = reinterpret_cast<Word>(further);
  return &further[0];
}

unsigned char* BlockBase(const void* block) {
  return static_cast<unsigned char*>(const_cast<void*>(block)) - I_BLOCK_HEADER;
}

// The block must come from AllocIn: the handle is read from the bytes just before the given
// address, with no check.
HANDLE OwnerOf(const void* block) {
  HANDLE owner;
  std::memcpy(&owner, BlockBase(block), sizeof owner);
  return owner;
}

// Allocates `size` usable bytes with the header naming `heap`.
void* AllocIn(HANDLE heap, ULONG size, bool zero) {
  // A null heap arrives here when i_create_heap could not supply the class heap; the caller then
  // sees an ordinary allocation failure.
  if (!heap || !MayAllocate(heap)) return nullptr;
  auto* base = static_cast<unsigned char*>(HeapAlloc(heap, zero ? HEAP_ZERO_MEMORY : 0, size + I_BLOCK_HEADER));
  if (!base) return nullptr;
  std::memcpy(base, &heap, sizeof heap);
  void* block = base + I_BLOCK_HEADER;
  // Only successful allocations count, matched by address or by total size. Nothing halts here;
  // the counter falls to 0 and stays there.
  if (g_stopCount > 0 &&
      ((g_stopAddress && block == g_stopAddress) || (g_stopSize && size + I_BLOCK_HEADER == g_stopSize)))
    --g_stopCount;
  return block;
}

// A given heap serves exactly `size` bytes. Without one, small sizes are rounded up to a class,
// and the class heap is created on first use.
void* Malloc(ULONG size, HANDLE heap, bool zero) {
  if (heap) return AllocIn(heap, size, zero);
  // Counted in 64 bits: near 4 GiB, size + 3 would wrap to a small class.
  const ULONGLONG sizeClass = (static_cast<ULONGLONG>(size) + 3) / 32;
  // A size of 28 gives 31 / 32 = 0 and 29 gives 1; 60 still gives 1 and 61 gives 2; 124 gives 3
  // and 252 gives 7. From 253 on the quotient is at least 8 and no class fits.
  int index = sizeClass == 0 ? 0 : sizeClass == 1 ? 1 : sizeClass <= 3 ? 2 : sizeClass <= 7 ? 3 : -1;
  if (index < 0) return AllocIn(ActiveHeap(), size, zero);
  return AllocIn(i_create_heap(I_HEAP_CLASS_28 + index, true), kClassSizes[index], zero);
}

bool IsSizeClassHeap(HANDLE heap) {
  Word* registry = Registry();
  // The null test matters because an unused class slot is 0 and would otherwise match a null heap.
  if (!registry || !heap) return false;
  for (ULONG i = I_HEAP_CLASS_28; i <= I_HEAP_CLASS_252; ++i)
    if (reinterpret_cast<HANDLE>(registry[i]) == heap) return true;
  return false;
}

// ---- Dumps -------------------------------------------------------------------

struct DumpCounts {
  ULONG allocated = 0;
  ULONG free = 0;
  ULONG Total() const { return allocated + free; }
};

// Writes " Begin dump:" to " End dump." for one heap and counts its entries.
void DumpEntries(std::FILE* f, HANDLE heap, DumpCounts& counts) {
  if (f) {
    std::fputs(" Begin dump:\n", f);
    std::fputs("   Block\tStatus\tAddress\t\tSize\n", f);
  }
  PROCESS_HEAP_ENTRY entry{};
  ULONG number = 0;
  while (HeapWalk(heap, &entry)) {
    const char* status = "f";
    if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
      status = (entry.wFlags & PROCESS_HEAP_ENTRY_MOVEABLE) ? "Am" : "A";
      ++counts.allocated;
    } else {
      // Every entry that is not busy counts as free, including the region and uncommitted-range
      // entries HeapWalk can report.
      ++counts.free;
    }
    // ReadDump parses these four fields in this order, so the format must change in both places
    // together.
    if (f) std::fprintf(f, "%8u\t%s\t%p\t%u\n", number, status, entry.lpData, entry.cbData);
    ++number;
  }
  if (f) std::fputs(" End dump.\n", f);
}

// A null path and a failed open both give null; the dump functions then still walk and count but
// write nothing.
std::FILE* OpenDump(const char* path) { return path ? plat_fopen(path, "w+t") : nullptr; }

// The result is used as a format string with one pointer argument. Each text contains "Heap:", the
// mark by which ReadDump finds a section.
const char* LabelFormat(ULONG index) {
  switch (index) {
    case 1: return "Borland General Heap: %p\n";
    case 2: return "Microsoft General Heap: %p\n";
    case 3: return "TagRef Object Heap: %p\n";
    case 4: return "Error Report Heap: %p\n";
    default: return index <= kLastShared ? "<Unknown> Semi-Public Heap: %p\n" : "Private Heap: %p\n";
  }
}

// One heap of a collective dump: its local block and summary.
void DumpLocal(std::FILE* f, HANDLE heap, bool lock, DumpCounts& total) {
  // A heap that stays locked adds nothing to the totals, and the collective dump goes on with the
  // next one.
  if (lock && !LockWithRetry(heap)) {
    if (f) std::fputs(" Failed to lock heap for exclusive use.", f);
    return;
  }
  DumpCounts local;
  DumpEntries(f, heap, local);
  if (f) std::fprintf(f, " Local Allocated Blocks = %u   Local Free Blocks = %u\n\n", local.allocated, local.free);
  total.allocated += local.allocated;
  total.free += local.free;
  if (lock && !HeapUnlock(heap) && f) std::fputs(" Failed to unlock heap from exclusive use.", f);
}

void WriteCollectiveSummary(std::FILE* f, const DumpCounts& total) {
  if (!f) return;
  std::fputs("Collective Summary:\n", f);
  std::fprintf(f, " Total Allocated Blocks = %u   Total Free Blocks = %u\n", total.allocated, total.free);
}

// ---- Dump comparison -----------------------------------------------------------

struct DumpRow {
  unsigned entry;
  std::string status;
  unsigned long long address;
  unsigned size;
  bool second;  // row of the second dump
};

// A list lets MergeRows erase and insert in the middle while its cursor stays valid.
struct DumpSection {
  std::string heading;  // without its line end
  std::list<DumpRow> rows;
};

constexpr size_t kMaxHeading = 127;

// Joins the pieces of a line longer than the buffer. A blank line returns true with empty text;
// false means that nothing was left to read.
bool ReadLine(std::FILE* f, std::string& line) {
  line.clear();
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, f)) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') break;
  }
  if (line.empty()) return false;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return true;
}

bool Contains(const std::string& line, const char* word) { return line.find(word) != std::string::npos; }

// Reads the sections of a dump. `onSection` receives the heading and the
// rows of each section and returns false to stop reading.
template <class OnSection>
bool ReadDump(const char* path, OnSection onSection) {
  std::FILE* f = plat_fopen(path, "rt");
  if (!f) return false;
  std::string line;
  bool ok = true;
  while (ok && ReadLine(f, line)) {
    // Local counts and the collective summary lack this mark and are skipped between sections.
    if (!Contains(line, "Heap:")) continue;
    std::string heading = line.substr(0, kMaxHeading);
    std::string begin, block;
    if (!ReadLine(f, begin) || !Contains(begin, "Begin") || !ReadLine(f, block) || !Contains(block, "Block")) {
      ok = false;
      break;
    }
    std::vector<DumpRow> rows;
    while (ReadLine(f, line) && !Contains(line, "End")) {
      DumpRow row{};
      char status[3] = {};
      // The row "0, A, 1A2B40, 64", tab-separated, gives entry 0, status "A", address 0x1A2B40 and
      // size 64. The status is limited to two characters because the buffer holds two and a
      // terminator.
      if (std::sscanf(line.c_str(), "%u%2s%llx%u", &row.entry, status, &row.address, &row.size) != 4) {
        ok = false;
        break;
      }
      row.status = status;
      rows.push_back(row);
    }
    // A callback that stops the reading is not an error, so `ok` stays true.
    if (ok && !onSection(heading, rows)) break;
  }
  std::fclose(f);
  return ok;
}

// Merges the second dump's rows into a section ordered by address: equal
// rows drop out of both, the others are listed where their address belongs.
void MergeRows(std::list<DumpRow>& rows, const std::vector<DumpRow>& second) {
  // Both inputs must be in address order, since the cursor only moves forward. With first rows at
  // 10, 20, 30 and second rows at 10, 25, 30, the equal pairs at 10 and 30 vanish, and 20 (first)
  // and 25 (second) remain.
  auto cursor = rows.begin();
  for (const DumpRow& row : second) {
    while (cursor != rows.end() && !cursor->second && cursor->address < row.address) ++cursor;
    if (cursor == rows.end()) {
      rows.push_back(row);
      rows.back().second = true;
      cursor = rows.end();
      continue;
    }
    if (!cursor->second && cursor->address == row.address && cursor->size == row.size &&
        cursor->status == row.status) {
      cursor = rows.erase(cursor);
      continue;
    }
    DumpRow inserted = row;
    inserted.second = true;
    // Inserting before the cursor leaves it on the same row, which the next row of the second dump
    // may still equal.
    rows.insert(cursor, inserted);
  }
}

}  // namespace

extern "C" {

HANDLE i_create_heap(ULONG index, bool serialised) {
  if (index == I_HEAP_PROCESS) return ProcessHeap();
  // Index 255 and the private range cannot be asked for by number; they fall back to the process
  // heap.
  if (index > kLastShared && index != I_PRIVATE_HEAP) return ProcessHeap();
  switch (FindRegistry()) {
    case RegistryState::LockFailed: return nullptr;
    case RegistryState::Missing: return ProcessHeap();
    case RegistryState::Found: break;
  }
  // An existing shared heap is returned without taking the lock.
  if (index != I_PRIVATE_HEAP && g_registry[index]) return reinterpret_cast<HANDLE>(g_registry[index]);
  HANDLE process = ProcessHeap();
  if (!LockWithRetry(process)) return nullptr;
  HANDLE heap = nullptr;
  if (index != I_PRIVATE_HEAP) {
    // Read again under the lock, because another module may have created this heap since the test
    // above; otherwise two heaps would compete for one index.
    heap = reinterpret_cast<HANDLE>(g_registry[index]);
    if (!heap) {
      // Shared heaps are created with serialisation whatever `serialised` says. If creation fails,
      // 0 is stored and the slot remains free for a later try.
      heap = HeapCreate(0, kSharedInitialSize, 0);
      g_registry[index] = reinterpret_cast<Word>(heap);
    }
  } else if (Word* slot = FreePrivateSlot(g_registry)) {
    heap = HeapCreate(serialised ? 0 : HEAP_NO_SERIALIZE, kPrivateInitialSize, 0);
    *slot = reinterpret_cast<Word>(heap);
  }
  HeapUnlock(process);
  return heap;
}

void* i_malloc(ULONG size, HANDLE heap) { return Malloc(size, heap, false); }

void* i_malloc0(ULONG size, HANDLE heap) { return Malloc(size, heap, true); }

void* i_realloc(void* block, ULONG size) {
  if (!block) return i_malloc(size, nullptr);
  HANDLE heap = OwnerOf(block);
  if (IsSizeClassHeap(heap)) {
    // HeapSize reports failure as the largest SIZE_T value, which must not pass for a length.
    SIZE_T total = HeapSize(heap, 0, BlockBase(block));
    if (total == static_cast<SIZE_T>(-1) || total < I_BLOCK_HEADER) return nullptr;
    // Growing a 28-byte block to 100 bytes takes a zeroed block of class 124, copies min(100, 28)
    // = 28 bytes and then frees the old one. If this allocation fails, the old block is untouched.
    void* moved = i_malloc0(size, nullptr);
    if (!moved) return nullptr;
    SIZE_T oldUsable = total - I_BLOCK_HEADER;
    std::memcpy(moved, block, size < oldUsable ? size : oldUsable);
    i_free(block);
    return moved;
  }
  if (!MayAllocate(heap)) return nullptr;
  // HeapReAlloc keeps the leading bytes, so the handle in the header survives even if the block
  // moves. On failure the old block remains valid.
  auto* base = static_cast<unsigned char*>(HeapReAlloc(heap, 0, BlockBase(block), size + I_BLOCK_HEADER));
  return base ? base + I_BLOCK_HEADER : nullptr;
}

void i_free(void* block) {
  if (block) HeapFree(OwnerOf(block), 0, BlockBase(block));
}

void i_free0(void* block) {
  if (!block) return;
  // The owner has to be read first, as the wipe below also clears the header.
  HANDLE heap = OwnerOf(block);
  unsigned char* base = BlockBase(block);
  SIZE_T total = HeapSize(heap, 0, base);
  // If the size cannot be had, the wipe is skipped but the block is still freed.
  if (total != static_cast<SIZE_T>(-1)) std::memset(base, 0, total);
  HeapFree(heap, 0, base);
}

HANDLE i_get_active_heap() { return ActiveHeap(); }

bool i_set_active(HANDLE heap) {
  if (!heap || !FindSlot(heap)) return false;
  g_active = heap;
  return true;
}

bool i_destroy_heap(HANDLE heap) {
  if (!heap || heap == ProcessHeap() || !Registry()) return false;
  HANDLE process = ProcessHeap();
  if (!LockWithRetry(process)) return false;
  // Finding and clearing the slot under one lock keeps it from being reused in between, and the
  // heap is unlisted before it is destroyed.
  Word* slot = FindSlot(heap);
  if (slot) *slot = 0;
  HeapUnlock(process);
  if (!slot) return false;
  // Without this reset, later large allocations of this module would go to a destroyed heap.
  if (g_active == heap) g_active = nullptr;
  return HeapDestroy(heap) != FALSE;
}

void i_compressheap(HANDLE heap) { HeapCompact(heap ? heap : ActiveHeap(), 0); }

bool i_heapok(HANDLE heap) { return HeapValidate(heap ? heap : ActiveHeap(), 0, nullptr) != FALSE; }

bool i_heapsok() {
  if (!HeapValidate(ProcessHeap(), 0, nullptr)) return false;
  // The callback returns true for a damaged heap, so the walk ends at the first one; the result is
  // inverted below.
  bool bad = ForEachSlot(Registry(), [](Word* slot, ULONG) {
    return *slot && !HeapValidate(reinterpret_cast<HANDLE>(*slot), 0, nullptr);
  });
  return !bad;
}

HANDLE i_heapscan() {
  HANDLE found = nullptr;
  ForEachSlot(Registry(), [&](Word* slot, ULONG) {
    HANDLE heap = reinterpret_cast<HANDLE>(*slot);
    // A heap that cannot be locked is passed over, so a null result does not vouch for it.
    if (!heap || !LockWithRetry(heap)) return false;
    PROCESS_HEAP_ENTRY entry{};
    bool first = true;
    while (HeapWalk(heap, &entry)) {
      if (!(entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)) continue;
      if (first) {
        first = false;
        continue;
      }
      HANDLE owner = nullptr;
      // An entry too short for a header leaves `owner` null, which counts as a mismatch.
      if (entry.cbData >= I_BLOCK_HEADER) std::memcpy(&owner, entry.lpData, sizeof owner);
      if (owner != heap) {
        found = heap;
        break;
      }
    }
    HeapUnlock(heap);
    return found != nullptr;
  });
  return found;
}

bool i_verify_heap(const void* block) {
  if (!block) return false;
  HANDLE owner = OwnerOf(block);
  // Tests only that the header names a known heap, not that the block is still allocated in it.
  return owner && (owner == ProcessHeap() || FindSlot(owner));
}

void i_stoponblock(ULONG count, const void* address, ULONG size) {
  g_stopCount = count;
  if (count == 0) {
    g_stopAddress = nullptr;
    g_stopSize = 0;
    return;
  }
  g_stopAddress = address;
  // An address takes precedence: the size is dropped, so that one criterion is active at a time.
  g_stopSize = address ? 0 : size;
}

ULONG i_stoponblock_count() { return g_stopCount; }

void i_fail_after(ULONG allocations) { i_fail_after_in(allocations, nullptr); }

void i_fail_after_in(ULONG allocations, HANDLE heap) {
  // With 2, two allocations pass and the third fails; with 0, the very next one fails.
  g_allocationsLeft = allocations;
  g_limitedHeap = heap;
}

ULONG i_heapdump(const char* path, HANDLE heap) {
  if (!heap) heap = ActiveHeap();
  // Compacting first joins neighbouring free blocks, which changes the free count the dump
  // reports.
  HeapCompact(heap, 0);
  std::FILE* f = OpenDump(path);
  ULONG result;
  if (!LockWithRetry(heap)) {
    if (f) std::fputs("Failed to lock heap for exclusive use.", f);
    result = I_DUMP_LOCK_FAILED;
  } else {
    DumpCounts counts;
    if (f) std::fprintf(f, "Heap: %p\n", heap);
    DumpEntries(f, heap, counts);
    if (f) std::fprintf(f, " Allocated Blocks = %u   Free Blocks = %u\n", counts.allocated, counts.free);
    if (!HeapUnlock(heap)) {
      if (f) std::fputs("Failed to unlock heap from exclusive use.", f);
      result = I_DUMP_UNLOCK_FAILED;
    } else {
      result = counts.Total();
    }
  }
  if (f) std::fclose(f);
  return result;
}

ULONG i_heapsdump(const char* path) {
  Word* registry = Registry();
  if (!registry) return 0;
  std::FILE* f = OpenDump(path);
  DumpCounts total;
  // The process heap has no slot that the walk below would visit, so it is written ahead of it.
  if (f) std::fprintf(f, "Process Heap: %p\n", ProcessHeap());
  DumpLocal(f, ProcessHeap(), true, total);
  ForEachSlot(registry, [&](Word* slot, ULONG index) {
    if (!*slot) return false;
    HANDLE heap = reinterpret_cast<HANDLE>(*slot);
    if (f) std::fprintf(f, LabelFormat(index), heap);
    DumpLocal(f, heap, true, total);
    return false;
  });
  WriteCollectiveSummary(f, total);
  if (f) std::fclose(f);
  return total.Total();
}

ULONG i_processheapsdump(const char* path) {
  constexpr DWORD kMaxHeaps = 100;
  HANDLE heaps[kMaxHeaps];
  // This asks the system instead of the registry, so heaps made by other code are included.
  DWORD count = GetProcessHeaps(kMaxHeaps, heaps);
  if (count > kMaxHeaps) count = kMaxHeaps;
  std::FILE* f = OpenDump(path);
  DumpCounts total;
  for (DWORD i = 0; i < count; ++i) DumpLocal(f, heaps[i], false, total);
  WriteCollectiveSummary(f, total);
  if (f) std::fclose(f);
  return total.Total();
}

bool i_compare_dumps(const char* path1, const char* path2, const char* pathOut) {
  if (!path1 || !path2 || !pathOut) return false;
  std::vector<DumpSection> sections;
  bool ok = ReadDump(path1, [&](const std::string& heading, const std::vector<DumpRow>& rows) {
    DumpSection section{heading, {}};
    for (const DumpRow& row : rows) section.rows.push_back(row);
    sections.push_back(std::move(section));
    return true;
  });
  if (!ok) return false;
  size_t paired = 0;
  ok = ReadDump(path2, [&](const std::string& heading, const std::vector<DumpRow>& rows) {
    // Sections are paired by position, not by heading. Surplus sections of the second dump are
    // ignored, while unpaired ones of the first keep all their rows.
    if (paired >= sections.size()) return false;
    DumpSection& section = sections[paired++];
    section.heading += "  vs  " + heading;
    MergeRows(section.rows, rows);
    return true;
  });
  if (!ok) return false;
  std::FILE* out = plat_fopen(pathOut, "w+t");
  if (!out) return false;
  std::fprintf(out, "Differences between \"%s\" and \"%s\"\n\n\n", path1, path2);
  for (const DumpSection& section : sections) {
    std::fprintf(out, "%s\n", section.heading.c_str());
    std::fputs(" Begin dump:\n", out);
    std::fprintf(out, "   Block\tStatus\t Address\tSize\t(%s) <- -> (%s)\n", path1, path2);
    for (const DumpRow& row : section.rows)
      std::fprintf(out, row.second ? "%8u\t%s\t%8llX\t%u\t\t\t\t->\n" : "%8u\t%s\t%8llX\t%u\t\t\t<-\n", row.entry,
                   row.status.c_str(), row.address, row.size);
    std::fputs(" End dump.\n\n", out);
  }
  // Closing flushes buffered text, so a late write error shows up here.
  return std::fclose(out) == 0;
}

void* i_DWInterface() {
  Word* registry = Registry();
  return registry ? reinterpret_cast<void*>(registry[kDWSlot]) : nullptr;
}

// The pointer is stored as a bare word, with no reference taken; without a registry the call does
// nothing.
void i_DWInterfaceSet(void* pointer) {
  if (Word* registry = Registry()) registry[kDWSlot] = reinterpret_cast<Word>(pointer);
}

}  // extern "C"
