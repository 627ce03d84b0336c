// Emulated Win32 heaps.
//
// Each heap keeps its live blocks in a table from block address to the size
// the caller asked for, so that HeapWalk reports busy blocks in ascending
// address order with their exact sizes, and so that a pointer the heap does
// not own is recognised (and refused) without ever being touched. The
// bookkeeping comes from the C++ allocator, never from the heaps themselves,
// so it never shows up in a walk.
//
// The process heap lives here, in the platform library, so every module of
// the process (each with its own copies of its static libraries) sees the
// same one.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <bit>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "largeblocks.h"
#include "platwin/assert.h"
#include "platwin/blocks.h"
#include "platwin/win32.h"

namespace {

static_assert(alignof(std::max_align_t) >= 16, "heap blocks must be 16-byte aligned");

// A recursive lock that knows its owner, so that HeapUnlock by a thread that
// does not hold the lock is refused instead of corrupting the mutex.
class OwnedRecursiveLock {
 public:
  void lock() {
    const auto me = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == me) {
      ++depth_;
      return;
    }
    mutex_.lock();
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
  }
  bool try_lock() {
    const auto me = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == me) {
      ++depth_;
      return true;
    }
    if (!mutex_.try_lock()) return false;
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
    return true;
  }
  bool unlock() {
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return false;
    if (--depth_ == 0) {
      owner_.store(std::thread::id(), std::memory_order_relaxed);
      mutex_.unlock();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  unsigned depth_ = 0;
};

// Live blocks of one heap: an open-addressing hash table from block address
// to requested size (linear probing, deletion by backward shift), so that
// allocation, free and ownership checks take constant time on average.
class BlockTable {
 public:
  size_t count() const { return count_; }

  SIZE_T* find(uintptr_t key) {
    if (slots_.empty()) return nullptr;
    for (size_t i = home(key);; i = next(i)) {
      if (slots_[i].key == key) return &slots_[i].size;
      if (slots_[i].key == 0) return nullptr;
    }
  }

  // Makes sure one more entry fits without growing; false when it cannot.
  bool reserveOneMore() { return (count_ + 1) * 2 <= slots_.size() || grow(); }

  // False when the table cannot grow.
  bool insert(uintptr_t key, SIZE_T size) {
    PLAT_ASSERT(key != 0);
    if (!reserveOneMore()) return false;
    size_t i = home(key);
    while (slots_[i].key != 0) {
      PLAT_ASSERT(slots_[i].key != key);  // the allocator never hands out a live block twice
      i = next(i);
    }
    slots_[i] = {key, size};
    ++count_;
    return true;
  }

  bool erase(uintptr_t key) {
    if (slots_.empty()) return false;
    size_t i = home(key);
    while (slots_[i].key != key) {
      if (slots_[i].key == 0) return false;
      i = next(i);
    }
    // Shift later members of the probe run back into the hole.
    for (size_t j = next(i);; j = next(j)) {
      if (slots_[j].key == 0) break;
      const size_t h = home(slots_[j].key);
      // Move j into i unless its home lies cyclically in (i, j].
      if ((j > i && (h <= i || h > j)) || (j < i && (h <= i && h > j))) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = {};
    PLAT_ASSERT(count_ > 0);
    --count_;
    return true;
  }

  template <typename Fn>
  void forEach(Fn fn) const {
    for (const auto& s : slots_)
      if (s.key) fn(s.key, s.size);
  }

  void clear() {
    std::vector<Slot>().swap(slots_);
    count_ = 0;
  }

 private:
  struct Slot {
    uintptr_t key = 0;  // 0: empty (no block lives at address 0)
    SIZE_T size = 0;
  };

  size_t home(uintptr_t key) const {
    return static_cast<size_t>(((key >> 4) * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  size_t next(size_t i) const { return (i + 1) & (slots_.size() - 1); }

  bool grow() {
    const size_t capacity = slots_.empty() ? 64 : slots_.size() * 2;
    std::vector<Slot> old;
    try {
      old.swap(slots_);
      slots_.assign(capacity, Slot{});
    } catch (...) {
      slots_.swap(old);
      return false;
    }
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
    count_ = 0;
    for (const auto& s : old)
      if (s.key) insert(s.key, s.size);
    PLAT_ASSERT(count_ * 2 <= slots_.size());  // at most half full, so every probe run ends
    return true;
  }

  std::vector<Slot> slots_;
  size_t count_ = 0;
  unsigned shift_ = 64;
};

class Heap {
 public:
  ~Heap() { clear(); }

  OwnedRecursiveLock lock;
  bool alive = true;  // false once destroyed; read and written under `lock`

  // All members below are used with `lock` held.
  void* alloc(SIZE_T bytes, bool zero) {
    void* p = platwin::detail::blockAlloc(bytes, zero);
    if (!p) return nullptr;
    if (!blocks_.insert(reinterpret_cast<uintptr_t>(p), bytes)) {
      platwin::detail::blockFree(p);
      return nullptr;
    }
    walkOrderStale_ = true;
    return p;
  }

  bool owns(const void* p) { return blocks_.find(reinterpret_cast<uintptr_t>(p)) != nullptr; }

  bool free(void* p) {
    if (!blocks_.erase(reinterpret_cast<uintptr_t>(p))) return false;
    platwin::detail::blockFree(p);
    return true;
  }

  SIZE_T size(const void* p) {
    const SIZE_T* s = blocks_.find(reinterpret_cast<uintptr_t>(p));
    return s ? *s : static_cast<SIZE_T>(-1);
  }

  // Resizes an owned block; null with `error` set when it cannot.
  void* realloc(void* p, SIZE_T bytes, DWORD flags, DWORD& error) {
    SIZE_T* entry = blocks_.find(reinterpret_cast<uintptr_t>(p));
    if (!entry) {
      error = ERROR_INVALID_PARAMETER;
      return nullptr;
    }
    const SIZE_T old = *entry;
    const SIZE_T want = std::max<SIZE_T>(bytes, 1);
    void* q = p;
    if (flags & HEAP_REALLOC_IN_PLACE_ONLY) {
      if (want > platwin::detail::blockUsableSize(p)) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
      }
      *entry = bytes;
    } else {
      // Room for the new entry first, so that a moved block is never lost.
      if (!blocks_.reserveOneMore()) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
      }
      const uintptr_t oldKey = reinterpret_cast<uintptr_t>(p);
      q = platwin::detail::blockRealloc(p, want);
      if (!q) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
      }
      const uintptr_t newKey = reinterpret_cast<uintptr_t>(q);
      if (newKey == oldKey) {
        *blocks_.find(newKey) = bytes;
      } else {
        const bool erased = blocks_.erase(oldKey);
        const bool inserted = blocks_.insert(newKey, bytes);  // cannot fail: room was reserved
        PLAT_ASSERT(erased && inserted);
        walkOrderStale_ = true;
      }
    }
    if ((flags & HEAP_ZERO_MEMORY) && bytes > old) std::memset(static_cast<char*>(q) + old, 0, bytes - old);
    return q;
  }

  // The first busy block above `after` (null: the lowest); false at the end.
  // Walks use a sorted list of the addresses, rebuilt only after a block
  // was added; blocks freed since then are skipped, so a walk that frees
  // blocks as it goes stays linear.
  bool next(const void* after, void*& data, SIZE_T& size) {
    if (walkOrderStale_) {
      walkOrder_.clear();
      walkOrder_.reserve(blocks_.count());
      blocks_.forEach([&](uintptr_t key, SIZE_T) { walkOrder_.push_back(key); });
      std::sort(walkOrder_.begin(), walkOrder_.end());
      walkOrderStale_ = false;
    }
    auto it = after ? std::upper_bound(walkOrder_.begin(), walkOrder_.end(), reinterpret_cast<uintptr_t>(after))
                    : walkOrder_.begin();
    for (; it != walkOrder_.end(); ++it) {
      if (const SIZE_T* s = blocks_.find(*it)) {
        data = reinterpret_cast<void*>(*it);
        size = *s;
        return true;
      }
    }
    return false;
  }

  // Frees every block and the bookkeeping.
  void clear() {
    blocks_.forEach([](uintptr_t key, SIZE_T) { platwin::detail::blockFree(reinterpret_cast<void*>(key)); });
    blocks_.clear();
    std::vector<uintptr_t>().swap(walkOrder_);
    walkOrderStale_ = false;
  }

 private:
  BlockTable blocks_;
  std::vector<uintptr_t> walkOrder_;
  bool walkOrderStale_ = false;
};

// Every heap object ever created, and the live heaps in creation order (the
// process heap first). A destroyed heap's object is kept (empty, marked
// dead) so that a call racing with HeapDestroy, or a stale handle, finds a
// dead heap instead of freed memory. The table lock is never held while
// waiting for a heap's lock, so a thread holding a heap lock can still
// create and destroy heaps.
struct HeapTable {
  std::shared_mutex mutex;
  std::unordered_set<Heap*> known;
  std::vector<Heap*> order;
  std::vector<Heap*> dead;  // destroyed heaps, to be brought back by HeapCreate
  Heap* process = nullptr;
};

HeapTable& table() {
  // Never destroyed: modules may still free blocks while the process ends.
  static HeapTable* t = [] {
    auto* created = new HeapTable;
    created->process = new Heap;
    created->order.push_back(created->process);
    created->known.insert(created->process);
    return created;
  }();
  return *t;
}

// The heap object a handle names (live or dead), or null with
// ERROR_INVALID_HANDLE for anything else.
Heap* lookup(HANDLE handle) {
  // Heap objects are never freed and never leave `known`, so a handle once
  // found stays safe to use; each thread remembers the last one.
  thread_local HANDLE lastKnown = nullptr;
  if (handle && handle == lastKnown) return static_cast<Heap*>(handle);
  auto& t = table();
  std::shared_lock guard(t.mutex);
  auto* heap = static_cast<Heap*>(handle);
  if (heap && t.known.count(heap)) {
    lastKnown = handle;
    return heap;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

// Runs `fn(heap)` with the handle checked and the heap locked; `failed` is
// returned (with ERROR_INVALID_HANDLE) for a handle that names no live heap.
template <typename R, typename Fn>
R withHeap(HANDLE handle, R failed, Fn fn) {
  Heap* heap = lookup(handle);
  if (!heap) return failed;
  std::lock_guard<OwnedRecursiveLock> held(heap->lock);
  if (!heap->alive) {
    SetLastError(ERROR_INVALID_HANDLE);
    return failed;
  }
  return fn(*heap);
}

}  // namespace

HANDLE GetProcessHeap() { return table().process; }

HANDLE HeapCreate(DWORD, SIZE_T, SIZE_T) {
  auto& t = table();
  std::unique_lock guard(t.mutex);
  try {
    // A destroyed heap's object is brought back to life before a new one is
    // made, so that a program creating and destroying heaps all the time
    // (a forest per file opened) keeps a fixed number of heap objects. Its
    // handle then names the new heap, as a freed address may on any system.
    Heap* heap = nullptr;
    if (!t.dead.empty()) {
      t.order.reserve(t.order.size() + 1);  // may throw: the object stays in `dead`
      heap = t.dead.back();
      t.dead.pop_back();
      guard.unlock();  // never wait for a heap's lock with the table locked
      {
        std::lock_guard<OwnedRecursiveLock> held(heap->lock);
        heap->alive = true;
      }
      guard.lock();
      t.order.push_back(heap);  // room was reserved, unless another create took it
      return heap;
    }
    heap = new Heap;
    t.known.insert(heap);
    t.order.push_back(heap);
    return heap;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

BOOL HeapDestroy(HANDLE handle) {
  Heap* heap = lookup(handle);
  if (!heap) return FALSE;
  auto& t = table();
  if (heap == t.process) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<OwnedRecursiveLock> held(heap->lock);
  if (!heap->alive) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  heap->alive = false;
  {
    std::unique_lock guard(t.mutex);
    t.order.erase(std::find(t.order.begin(), t.order.end(), heap));
  }
  heap->clear();
  {
    std::unique_lock guard(t.mutex);
    try {
      t.dead.push_back(heap);
    } catch (...) {
      // Not kept for reuse: the object stays dead, as before.
    }
  }
  return TRUE;
}

LPVOID HeapAlloc(HANDLE handle, DWORD flags, SIZE_T bytes) {
  return withHeap(handle, static_cast<LPVOID>(nullptr), [&](Heap& h) {
    void* p = h.alloc(bytes, flags & HEAP_ZERO_MEMORY);
    if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
  });
}

LPVOID HeapReAlloc(HANDLE handle, DWORD flags, LPVOID block, SIZE_T bytes) {
  return withHeap(handle, static_cast<LPVOID>(nullptr), [&](Heap& h) {
    DWORD error = 0;
    void* p = h.realloc(block, bytes, flags, error);
    if (!p) SetLastError(error);
    return p;
  });
}

BOOL HeapFree(HANDLE handle, DWORD, LPVOID block) {
  if (!block) return TRUE;  // freeing null succeeds and does nothing
  return withHeap(handle, BOOL(FALSE), [&](Heap& h) {
    if (h.free(block)) return BOOL(TRUE);
    SetLastError(ERROR_INVALID_PARAMETER);
    return BOOL(FALSE);
  });
}

SIZE_T HeapSize(HANDLE handle, DWORD, LPCVOID block) {
  return withHeap(handle, static_cast<SIZE_T>(-1), [&](Heap& h) {
    SIZE_T s = h.size(block);
    if (s == static_cast<SIZE_T>(-1)) SetLastError(ERROR_INVALID_PARAMETER);
    return s;
  });
}

BOOL HeapLock(HANDLE handle) {
  Heap* heap = lookup(handle);
  if (!heap) return FALSE;
  heap->lock.lock();
  if (heap->alive) return TRUE;
  heap->lock.unlock();
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

BOOL HeapTryLock(HANDLE handle) {
  Heap* heap = lookup(handle);
  if (!heap) return FALSE;
  if (!heap->lock.try_lock()) {
    SetLastError(ERROR_LOCK_VIOLATION);
    return FALSE;
  }
  if (heap->alive) return TRUE;
  heap->lock.unlock();
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

BOOL HeapUnlock(HANDLE handle) {
  Heap* heap = lookup(handle);
  if (!heap) return FALSE;
  if (heap->lock.unlock()) return TRUE;
  SetLastError(ERROR_NOT_LOCKED);  // not held by this thread
  return FALSE;
}

BOOL HeapWalk(HANDLE handle, PROCESS_HEAP_ENTRY* entry) {
  if (!entry) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return withHeap(handle, BOOL(FALSE), [&](Heap& h) {
    void* data = nullptr;
    SIZE_T size = 0;
    if (!h.next(entry->lpData, data, size)) {
      SetLastError(ERROR_NO_MORE_ITEMS);
      return BOOL(FALSE);
    }
    std::memset(entry, 0, sizeof *entry);
    entry->lpData = data;
    entry->cbData = static_cast<DWORD>(std::min<SIZE_T>(size, 0xFFFFFFFFu));
    entry->wFlags = PROCESS_HEAP_ENTRY_BUSY;
    return BOOL(TRUE);
  });
}

BOOL HeapValidate(HANDLE handle, DWORD, LPCVOID block) {
  return withHeap(handle, BOOL(FALSE), [&](Heap& h) { return BOOL(!block || h.owns(block)); });
}

SIZE_T HeapCompact(HANDLE handle, DWORD) {
  return withHeap(handle, SIZE_T(0), [&](Heap&) {
    // Small blocks come from the C library's allocator, large ones from
    // the platform's store of freed large blocks, which every heap shares:
    // give both back to the system.
    platwin::detail::trimKeptBlocks();
    malloc_trim(0);
    SetLastError(ERROR_SUCCESS);
    return SIZE_T(0);
  });
}

SIZE_T plat_heap_kept_bytes() { return platwin::detail::keptBlockBytes(); }

SIZE_T plat_heap_kept_limit() { return platwin::detail::kKeptLimitBytes; }

DWORD GetProcessHeaps(DWORD count, HANDLE* heaps) {
  auto& t = table();
  std::shared_lock guard(t.mutex);
  const DWORD n = static_cast<DWORD>(t.order.size());
  if (heaps)
    for (DWORD i = 0; i < n && i < count; ++i) heaps[i] = t.order[i];
  return n;
}
