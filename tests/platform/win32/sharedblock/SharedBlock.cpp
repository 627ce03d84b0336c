// Test library for module-shared heap blocks: finds or creates the one
// process-wide block tagged by its magic word in the process heap.
#include "SharedBlock.h"

#include <cstring>

namespace {
SharedBlock* cached = nullptr;  // one per copy of the library

// The heap lock is tried up to 32 times, 20 ms apart.
bool lockWithRetries(HANDLE heap) {
  for (int attempt = 0; attempt < 32; ++attempt) {
    if (HeapTryLock(heap)) return true;
    Sleep(20);
  }
  return false;
}
}  // namespace

SharedBlock* SharedBlockFindLocked(HANDLE heap) {
  PROCESS_HEAP_ENTRY entry{};
  while (HeapWalk(heap, &entry)) {
    if (!(entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) || entry.cbData < kSharedBlockSize) continue;
    std::uint32_t first = 0;
    std::memcpy(&first, entry.lpData, sizeof first);
    if (first == kSharedBlockMagic) return static_cast<SharedBlock*>(entry.lpData);
  }
  return nullptr;
}

SharedBlock* SharedBlockFindOrCreate() {
  if (cached) return cached;
  HANDLE heap = GetProcessHeap();
  if (!lockWithRetries(heap)) return nullptr;
  SharedBlock* block = SharedBlockFindLocked(heap);
  if (!block) {
    block = static_cast<SharedBlock*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, kSharedBlockSize));
    if (block) block->magic = kSharedBlockMagic;
  }
  if (block) ++block->users;
  HeapUnlock(heap);
  cached = block;
  return block;
}

const void* SharedBlockCopyAddress() { return &cached; }
