// Process-wide table of 32-bit identities. An identity packs a slot number
// (low 22 bits, plus one so that 0 is never issued) and the slot's
// generation (high 10 bits). Freeing a slot bumps its generation, so an old
// identity no longer matches; a slot whose generation is used up is retired
// for good instead of wrapping around, and freed slots are reused oldest
// first. All operations take one lock and run in constant time (amortized:
// the queue of free slots is a ring that grows only when it is full, so a
// program that keeps allocating and freeing identities allocates nothing).
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platwin/handles.h"

namespace {

constexpr unsigned kIndexBits = 22;
constexpr DWORD kIndexMask = (DWORD(1) << kIndexBits) - 1;
constexpr DWORD kMaxSlots = kIndexMask;  // slot numbers 0 .. kMaxSlots-1
constexpr DWORD kMaxGeneration = (DWORD(1) << (32 - kIndexBits)) - 1;

struct Slot {
  void* object = nullptr;
  DWORD kind = 0;
  DWORD generation = 1;
  bool live = false;
};

class HandleTable {
 public:
  DWORD Alloc(void* object, DWORD kind) {
    if (!object) return 0;
    std::lock_guard<std::mutex> guard(lock_);
    DWORD index;
    if (!free_.Empty()) {
      index = free_.Pop();
    } else {
      if (slots_.size() >= kMaxSlots) return 0;
      index = static_cast<DWORD>(slots_.size());
      slots_.emplace_back();
    }
    Slot& s = slots_[index];
    s.object = object;
    s.kind = kind;
    s.live = true;
    ++counts_[kind];
    return (s.generation << kIndexBits) | (index + 1);
  }

  void* Lookup(DWORD id, DWORD kind) {
    std::lock_guard<std::mutex> guard(lock_);
    const Slot* s = Find(id, kind);
    return s ? s->object : nullptr;
  }

  bool Free(DWORD id, DWORD kind) {
    std::lock_guard<std::mutex> guard(lock_);
    Slot* s = Find(id, kind);
    if (!s) return false;
    s->live = false;
    s->object = nullptr;
    --counts_[kind];
    if (s->generation < kMaxGeneration) {
      ++s->generation;
      free_.Push((id & kIndexMask) - 1);
    }
    return true;
  }

  DWORD Count(DWORD kind) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = counts_.find(kind);
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  Slot* Find(DWORD id, DWORD kind) {
    const DWORD slot = id & kIndexMask;
    if (slot == 0 || slot > slots_.size()) return nullptr;
    Slot& s = slots_[slot - 1];
    if (!s.live || s.kind != kind || s.generation != (id >> kIndexBits)) return nullptr;
    return &s;
  }

  // First in, first out, in one block: a deque would take a new block and
  // drop an old one every few hundred identities as the queue moves along.
  class FreeSlots {
   public:
    bool Empty() const { return count_ == 0; }
    void Push(DWORD index) {
      if (count_ == ring_.size()) {
        std::vector<DWORD> larger(ring_.empty() ? 64 : 2 * ring_.size());
        for (size_t i = 0; i < count_; ++i) larger[i] = ring_[(head_ + i) % ring_.size()];
        ring_.swap(larger);
        head_ = 0;
      }
      ring_[(head_ + count_) % ring_.size()] = index;
      ++count_;
    }
    DWORD Pop() {
      const DWORD index = ring_[head_];
      head_ = (head_ + 1) % ring_.size();
      --count_;
      return index;
    }

   private:
    std::vector<DWORD> ring_;
    size_t head_ = 0;
    size_t count_ = 0;
  };

  std::mutex lock_;
  std::vector<Slot> slots_;
  FreeSlots free_;
  std::unordered_map<DWORD, DWORD> counts_;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable();  // lives until the process ends
  return *table;
}

}  // namespace

PLATWIN_API DWORD PlatHandleAlloc(void* object, DWORD kind) { return Table().Alloc(object, kind); }

PLATWIN_API void* PlatHandleLookup(DWORD id, DWORD kind) { return Table().Lookup(id, kind); }

PLATWIN_API BOOL PlatHandleFree(DWORD id, DWORD kind) { return Table().Free(id, kind) ? TRUE : FALSE; }

PLATWIN_API DWORD PlatHandleCount(DWORD kind) { return Table().Count(kind); }
