// Large platform blocks: a mapping of their own each, and a process-wide
// store of freed ones, so that a program that builds and drops arrays of
// the same size run after run faults their pages in once rather than on
// every run. The store is bounded (kKeptLimitBytes) and emptied by
// trimKeptBlocks (HeapCompact), the idle point a host calls.
#include "largeblocks.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platwin/assert.h"

namespace platwin::detail {
namespace {

static_assert(kLargeBlockBytes % kHugePageBytes == 0 && kLargeBlockBytes > 0, "large blocks start on huge pages");

struct Live {
  std::size_t length;  // of the mapping
};

struct Kept {
  void* block;
  std::size_t length;
};

struct Store {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, Live> live;  // every large block handed out
  std::vector<Kept> kept;                         // freed ones, the oldest first
  std::size_t keptBytes = 0;
};

Store& store() {
  // Never destroyed: modules may still free blocks while the process ends.
  static Store* s = new Store;
  return *s;
}

bool mayBeLarge(const void* block) {
  // A large block starts its mapping, so on a huge-page boundary; a block
  // elsewhere is the C library's and needs no look-up.
  return block != nullptr && reinterpret_cast<std::uintptr_t>(block) % kHugePageBytes == 0;
}

// The mapping length for `bytes`; 0 when it would overflow.
std::size_t lengthFor(std::size_t bytes) {
  const std::size_t mask = kHugePageBytes - 1;
  if (bytes > SIZE_MAX - mask - kHugePageBytes) return 0;
  return (bytes + mask) & ~mask;
}

// New zero-filled memory of `length` bytes on a huge-page boundary, for a
// block of `bytes` (at most length): only the whole huge pages within the
// block ask for huge pages, so that the part of a last huge page that the
// block does not reach is never made resident with it.
void* mapAligned(std::size_t length, std::size_t bytes) {
  const std::size_t extra = length + kHugePageBytes;
  void* raw = mmap(nullptr, extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto first = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t begin = (first + kHugePageBytes - 1) & ~(std::uintptr_t{kHugePageBytes} - 1);
  const std::size_t head = begin - first;
  const std::size_t tail = extra - head - length;
  if (head) munmap(raw, head);
  if (tail) munmap(reinterpret_cast<void*>(begin + length), tail);
  void* block = reinterpret_cast<void*>(begin);
  adviseHugePages(block, bytes);
  return block;
}

void unmapAll(const std::vector<Kept>& blocks) {
  for (const Kept& k : blocks) munmap(k.block, k.length);
}

// A kept block of `length` to `length` * 1.5 bytes (the smallest such), out
// of the store; null when none. With the store locked.
Kept takeKept(Store& s, std::size_t length) {
  auto best = s.kept.end();
  for (auto it = s.kept.begin(); it != s.kept.end(); ++it)
    if (it->length >= length && it->length - length <= length / 2 && (best == s.kept.end() || it->length < best->length))
      best = it;
  if (best == s.kept.end()) return {nullptr, 0};
  const Kept found = *best;
  s.kept.erase(best);
  s.keptBytes -= found.length;
  return found;
}

void* largeAlloc(std::size_t bytes, bool zero) {
  const std::size_t length = lengthFor(bytes);
  if (length == 0) return nullptr;
  Store& s = store();
  Kept reused{nullptr, 0};
  {
    std::lock_guard<std::mutex> held(s.mutex);
    reused = takeKept(s, length);
    if (reused.block) {
      try {
        s.live.emplace(reinterpret_cast<std::uintptr_t>(reused.block), Live{reused.length});
      } catch (...) {
        s.kept.push_back(reused);  // room was there a moment ago
        s.keptBytes += reused.length;
        return nullptr;
      }
    }
  }
  if (reused.block) {
    // Pages of a block freed before hold its old contents.
    if (zero) std::memset(reused.block, 0, bytes);
    return reused.block;
  }
  void* fresh = mapAligned(length, bytes);  // zero-filled by the system
  if (!fresh) return nullptr;
  std::lock_guard<std::mutex> held(s.mutex);
  try {
    s.live.emplace(reinterpret_cast<std::uintptr_t>(fresh), Live{length});
  } catch (...) {
    munmap(fresh, length);
    return nullptr;
  }
  return fresh;
}

// The mapping length of a large block handed out; 0 for any other block.
std::size_t liveLength(const void* block) {
  if (!mayBeLarge(block)) return 0;
  Store& s = store();
  std::lock_guard<std::mutex> held(s.mutex);
  const auto it = s.live.find(reinterpret_cast<std::uintptr_t>(block));
  return it == s.live.end() ? 0 : it->second.length;
}

}  // namespace

void* blockAlloc(std::size_t bytes, bool zero) noexcept {
  if (bytes >= kLargeBlockBytes) return largeAlloc(bytes, zero);
  const std::size_t want = std::max<std::size_t>(bytes, 1);
  return zero ? std::calloc(1, want) : std::malloc(want);
}

void blockFree(void* block) noexcept {
  if (!mayBeLarge(block)) {
    std::free(block);
    return;
  }
  Store& s = store();
  std::vector<Kept> release;  // unmapped once the store is unlocked
  Kept unkept{nullptr, 0};
  {
    std::lock_guard<std::mutex> held(s.mutex);
    const auto it = s.live.find(reinterpret_cast<std::uintptr_t>(block));
    if (it == s.live.end()) {
      std::free(block);  // the C library's, on a boundary by chance
      return;
    }
    const Kept freed{block, it->second.length};
    s.live.erase(it);
    bool keep = freed.length <= kKeptLimitBytes;
    if (keep) {
      try {
        s.kept.reserve(s.kept.size() + 1);
        release.reserve(s.kept.size());
      } catch (...) {
        keep = false;
      }
    }
    if (keep) {
      // The blocks freed longest ago make room.
      std::size_t drop = 0;
      while (s.keptBytes + freed.length > kKeptLimitBytes) s.keptBytes -= s.kept[drop++].length;
      release.assign(s.kept.begin(), s.kept.begin() + static_cast<std::ptrdiff_t>(drop));
      s.kept.erase(s.kept.begin(), s.kept.begin() + static_cast<std::ptrdiff_t>(drop));
      s.kept.push_back(freed);
      s.keptBytes += freed.length;
    } else {
      unkept = freed;
    }
    PLAT_ASSERT(s.keptBytes <= kKeptLimitBytes);
  }
  unmapAll(release);
  if (unkept.block) munmap(unkept.block, unkept.length);
}

void* blockRealloc(void* block, std::size_t bytes) noexcept {
  if (!block) return blockAlloc(bytes, false);
  const std::size_t length = liveLength(block);
  if (length == 0 && bytes < kLargeBlockBytes) return std::realloc(block, std::max<std::size_t>(bytes, 1));
  // A large block that still fits, and is not mostly wasted, stays put.
  if (length != 0 && bytes <= length && bytes > length / 2) return block;
  const std::size_t old = length != 0 ? length : malloc_usable_size(block);
  void* moved = blockAlloc(bytes, false);
  if (!moved) return nullptr;
  std::memcpy(moved, block, std::min(old, bytes));
  blockFree(block);
  return moved;
}

std::size_t blockUsableSize(void* block) noexcept {
  if (!block) return 0;
  const std::size_t length = liveLength(block);
  return length != 0 ? length : malloc_usable_size(block);
}

std::size_t trimKeptBlocks() noexcept {
  Store& s = store();
  std::vector<Kept> release;
  std::size_t bytes = 0;
  {
    std::lock_guard<std::mutex> held(s.mutex);
    release.swap(s.kept);
    bytes = s.keptBytes;
    s.keptBytes = 0;
  }
  unmapAll(release);
  return bytes;
}

std::size_t keptBlockBytes() noexcept {
  Store& s = store();
  std::lock_guard<std::mutex> held(s.mutex);
  return s.keptBytes;
}

}  // namespace platwin::detail
