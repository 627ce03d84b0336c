// TagRef: the base of tagged, storable records: tags, the private record
// heap, operation-table defaults and child keying for the file driver.
#include "foundation/TagRef.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "foundation/MessageCodes.h"
#include "foundation/StreamProxy.h"
#include "platwin/win32.h"

namespace {

constexpr ULONG kBitsPerWord = 32;
constexpr const char* kDefaultReportPath = "TagReport.txt";

// The one-shot flag of TagRef::SkipNextFree, shared by every object.
std::atomic<bool> g_skipNextFree{false};

// The keying of child objects installed by the file driver (null: keys from
// addresses) is held by the platform, once per process: a record made by
// one server (a model of the algorithm suite) is written by the parts code
// of that server while another server's file driver saves it.
TagRef::ChildKeyFunction LoadChildKey() {
  return reinterpret_cast<TagRef::ChildKeyFunction>(plat_get_process_slot(PLAT_SLOT_CHILD_KEY));
}

// The bit that marks a stored key handed out as a pointer: the top address
// bit, which no object in user space carries. Pointers of 32 bits have no
// spare bit, so stored keys are then not marked.
constexpr ULONG_PTR kStoredKeyMark = sizeof(ULONG_PTR) > sizeof(ULONG) ? ULONG_PTR{1} << (8 * sizeof(ULONG_PTR) - 1) : 0;

// Heap 3, obtained on first need (null while the heap registry is locked
// beyond its retry limit; the next request tries again).
HANDLE TagRefHeap() {
  static std::atomic<HANDLE> heap{nullptr};
  HANDLE h = heap.load(std::memory_order_acquire);
  if (h == nullptr) {
    h = i_create_heap(I_HEAP_TAGREF, true);
    heap.store(h, std::memory_order_release);
  }
  return h;
}

// The library takes heap 3 as soon as it is loaded, so that the heap exists
// before the first object of any module is made.
[[maybe_unused]] const HANDLE g_heapAtLoad = TagRefHeap();

// Counted in 64 bits: after the last tag number (0xFFFFFFFF) the sum would
// wrap to a count of no words.
ULONG WordsFor(ULONG tagCount) {
  return static_cast<ULONG>((static_cast<ULONGLONG>(tagCount) + kBitsPerWord - 1) / kBitsPerWord);
}

// A Destroy entry refused: the object is still referenced by a holder that
// will use it later. Continuing would leave that holder with a dangling
// pointer, so the process ends here, reported as the failure it is.
[[noreturn]] void FailLiveDestruction(const TagRef* object) {
  err_Declare("TagRef::~TagRef", ERR_SEV_CRITICAL, ERR_CODE_PROGRAM_ERROR, 0);
  std::fprintf(stderr,
               "TagRef: object %p of type %u was destroyed while still tagged; live tags are listed in %s\n",
               static_cast<const void*>(object), static_cast<unsigned>(object->m_uType), kDefaultReportPath);
  std::fflush(stderr);
  std::_Exit(kTagRefLiveTagExitCode);
}

}  // namespace

TagRef::TagRef()
    : m_uType(0),
      m_pDestroy(&BaseDestroy),
      m_uVersion(0),
      m_pGetPartCount(&BaseGetPartCount),
      m_pGetPartSize(&BaseGetPartSize),
      m_pFinalizeRead(&BaseFinalizeRead),
      m_pReadPart(&BaseReadPart),
      m_pWritePart(&BaseWritePart),
      m_pGetChildCount(&BaseGetChildCount),
      m_pGetChild(&BaseGetChild),
      m_pSetChild(&BaseSetChild),
      m_uRefCount(0),
      m_pTagBits(nullptr) {}

TagRef::~TagRef() {
  if (!m_pDestroy(this)) FailLiveDestruction(this);
}

void* TagRef::operator new(std::size_t size) noexcept {
  HANDLE heap = TagRefHeap();
  if (heap == nullptr || size > 0xFFFFFFFFu) return nullptr;
  return i_malloc0(static_cast<ULONG>(size), heap);
}

void TagRef::operator delete(void* block) noexcept { i_free(block); }

ULONG TagRef::Tag() {
  const ULONG n = m_uRefCount;
  if (n == 0xFFFFFFFFu) return 0;  // every tag number has been handed out
  if (n % kBitsPerWord == 0) {
    const ULONG words = n / kBitsPerWord + 1;
    auto* bits = static_cast<ULONG*>(TagRefMalloc(words * sizeof(ULONG)));
    if (bits == nullptr) return 0;
    if (m_pTagBits != nullptr) {
      std::memcpy(bits, m_pTagBits, (words - 1) * sizeof(ULONG));
      TagRefFree(m_pTagBits);
    }
    m_pTagBits = bits;
  }
  m_uRefCount = n + 1;
  // A number is live only once it has been handed out.
  VM_ASSERT((m_pTagBits[n / kBitsPerWord] & (1u << (n % kBitsPerWord))) == 0);
  m_pTagBits[n / kBitsPerWord] |= 1u << (n % kBitsPerWord);
  return n + 1;
}

bool TagRef::Untag(ULONG t) {
  if (t == 0 || t > m_uRefCount) return false;
  VM_ASSERT(m_pTagBits != nullptr);  // tag numbers were handed out, so the bitmap exists
  const ULONG bit = t - 1;
  ULONG& word = m_pTagBits[bit / kBitsPerWord];
  const ULONG mask = 1u << (bit % kBitsPerWord);
  const bool wasLive = (word & mask) != 0;
  word &= ~mask;
  if (!HasTags()) DeleteSelf();
  return wasLive;
}

void TagRef::DeleteIfUntagged() {
  if (!HasTags()) DeleteSelf();
}

bool TagRef::HasTags() const {
  if (m_pTagBits == nullptr) return false;
  const ULONG words = WordsFor(m_uRefCount);
  for (ULONG i = 0; i < words; ++i) {
    if (m_pTagBits[i] != 0) return true;
  }
  return false;
}

void TagRef::DeleteSelf() {
  this->~TagRef();
  operator delete(this);
}

bool TagRef::TagReport(const char* path) const {
  std::FILE* file = plat_fopen(path != nullptr ? path : kDefaultReportPath, "w+t");
  if (file == nullptr) return false;
  bool ok = std::fprintf(file, "Unreleased Tags:\n") >= 0;
  ok = std::fprintf(file, "m_uRefCount =%u\n", static_cast<unsigned>(m_uRefCount)) >= 0 && ok;
  if (m_pTagBits != nullptr) {
    for (ULONG t = 1; t <= m_uRefCount && t != 0; ++t) {
      const ULONG bit = t - 1;
      if (m_pTagBits[bit / kBitsPerWord] & (1u << (bit % kBitsPerWord))) {
        ok = std::fprintf(file, "%u   ", static_cast<unsigned>(t)) >= 0 && ok;
      }
    }
  } else {
    ok = std::fprintf(file, "Never tagged\n") >= 0 && ok;
  }
  return std::fclose(file) == 0 && ok;
}

namespace {

void* OwnBuffer(ULONG size, bool zero) {
  HANDLE heap = TagRefHeap();
  void* block = heap == nullptr ? nullptr : zero ? i_malloc0(size, heap) : i_malloc(size, heap);
  if (block == nullptr) err_Declare("TagRef::TagRefMalloc", ERR_SEV_ERROR, ERR_CODE_HEAP_ALLOCATION, 0);
  return block;
}

}  // namespace

void* TagRef::TagRefMalloc(ULONG size) { return OwnBuffer(size, true); }

void* TagRef::TagRefMallocForOverwrite(ULONG size) { return OwnBuffer(size, false); }

void TagRef::TagRefFree(void* block) {
  if (block == nullptr) return;
  if (g_skipNextFree.exchange(false)) return;
  i_free(block);
}

void TagRef::SkipNextFree() { g_skipNextFree.store(true); }

bool TagRef::BaseDestroy(TagRef* self) {
  if (self->HasTags()) {
    self->TagReport(kDefaultReportPath);
    return false;
  }
  TagRefFree(self->m_pTagBits);
  self->m_pTagBits = nullptr;
  return true;
}

TagRef::ChildKeyFunction TagRef::SetChildKeyFunction(ChildKeyFunction fn) {
  return reinterpret_cast<ChildKeyFunction>(
      plat_exchange_process_slot(PLAT_SLOT_CHILD_KEY, reinterpret_cast<void*>(fn)));
}

TagRef::ChildKeyFunction TagRef::GetChildKeyFunction() { return LoadChildKey(); }

ULONG TagRef::ChildKey(const TagRef* child) {
  if (child == nullptr || IsStoredKey(child)) return 0;
  if (const ChildKeyFunction fn = LoadChildKey()) return fn(child);
  const auto address = reinterpret_cast<ULONG_PTR>(child);
  const ULONG key = static_cast<ULONG>(address) ^ static_cast<ULONG>(static_cast<ULONGLONG>(address) >> 32);
  return key == 0 ? 1 : key;
}

TagRef* TagRef::StoredKeyAsChild(ULONG key) {
  return key == 0 ? nullptr : reinterpret_cast<TagRef*>(static_cast<ULONG_PTR>(key) | kStoredKeyMark);
}

ULONG TagRef::ChildAsStoredKey(const TagRef* child) {
  return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(child));
}

bool TagRef::IsStoredKey(const TagRef* child) {
  return kStoredKeyMark != 0 && (reinterpret_cast<ULONG_PTR>(child) & kStoredKeyMark) != 0;
}

ULONG TagRef::BaseGetPartCount(TagRef*) { return 1; }

ULONG TagRef::BaseGetPartSize(TagRef*, ULONG part) { return part == 0 ? sizeof(ULONG) : 0; }

bool TagRef::BaseFinalizeRead(TagRef*) { return true; }

bool TagRef::BaseReadPart(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy) {
  if (part != 0 || availableBytes < sizeof(ULONG) || proxy == nullptr) return false;
  ULONG version = 0;
  if (!proxy->ReadU32(&version)) return false;
  self->m_uVersion = version;
  return true;
}

bool TagRef::BaseWritePart(TagRef* self, ULONG part, StreamProxy* proxy) {
  if (part != 0 || proxy == nullptr) return false;
  return proxy->WriteU32(self->m_uVersion);
}

ULONG TagRef::BaseGetChildCount(TagRef*) { return 0; }

TagRef* TagRef::BaseGetChild(TagRef*, ULONG) { return nullptr; }

bool TagRef::BaseSetChild(TagRef*, ULONG, TagRef*) { return false; }

bool TagRefAssign(TagRef** slot, ULONG* tagSlot, TagRef* newObject) {
  TagRef* old = *slot;
  if (old == nullptr && newObject == nullptr) {
    *tagSlot = 0;
    return true;
  }
  if (old != nullptr && newObject != nullptr && old->GetType() != newObject->GetType()) return false;
  ULONG newTag = 0;
  if (newObject != nullptr) {
    newTag = newObject->Tag();
    if (newTag == 0) return false;
  }
  if (old != nullptr) old->Untag(*tagSlot);
  *slot = newObject;
  *tagSlot = newTag;
  return true;
}
