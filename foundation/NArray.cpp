// NArray: shape, growth, overlays, traversal and storage header shared by the
// n-dimensional containers.
#include "foundation/NArray.h"

#include <bit>
#include <cstring>

#include "foundation/ErrorLog.h"
#include "foundation/ErrorStack.h"
#include "foundation/StreamProxy.h"
#include "foundation/TagRefTypes.h"

// Shapes are kept in physical order, and a caller's logical dimension d is physical dimension
// m_pPermutation[d], so swapping dimensions moves no data. Locate maps a logical index to a
// physical one, growing the array if allowed, and LocatePhysical then adds each overlay's lower
// bounds down the parent chain to the array that owns the storage. New sizes go through
// SetHighMarks to the m_pReallocate entry. Reading needs a fixed order: ReadHeaderPart,
// ReadOverlayPart, SetChildEntry for a view's parent, then FinalizeShape, which ends the reading
// state.
static_assert(std::endian::native == std::endian::little, "stored records are little-endian");

namespace {

// More dimensions than this are refused (the per-dimension buffers would not
// fit a heap block).
constexpr ULONG kMaxDims = 1u << 20;

// A short-lived index buffer: on the stack for the usual few dimensions.
class IndexBuffer {
 public:
  // Up to 16 words use the inline array; beyond that a zeroed heap array is tried. If that fails,
  // m_words is null, so callers must test ok() before using get().
  explicit IndexBuffer(ULONG count) {
    if (count > kInline) {
      m_heap = new (std::nothrow) ULONG[count]();
      m_words = m_heap;
    }
  }
  ~IndexBuffer() { delete[] m_heap; }
  // A copy would share m_heap and free it twice, or point into the other object's inline array.
  IndexBuffer(const IndexBuffer&) = delete;
  IndexBuffer& operator=(const IndexBuffer&) = delete;
  ULONG* get() { return m_words; }
  bool ok() const { return m_words != nullptr; }

 private:
  static constexpr ULONG kInline = 16;
  ULONG m_inline[kInline] = {};
  ULONG* m_heap = nullptr;
  ULONG* m_words = m_inline;
};

ULONG* AllocWords(ULONGLONG count) {
  // The byte count must fit a ULONG: 0x3FFFFFFF words are the most accepted, as one more makes
  // 0x100000000 bytes.
  if (count == 0 || count * 4 > 0xFFFFFFFFull) return nullptr;
  return static_cast<ULONG*>(TagRef::TagRefMalloc(static_cast<ULONG>(count * 4)));
}

}  // namespace

// ---- construction -----------------------------------------------------------

NArray::NArray(ULONG numDims)
    : m_pReallocate(&BaseReallocate),
      m_pSavedIndex(nullptr),
      m_pOverlayParent(nullptr),
      m_uParentTag(0),
      m_pRanges(nullptr),
      m_uViewCount(0),
      m_pTraversal(nullptr),
      m_uNumDims(0),
      m_pHighMarks(nullptr),
      m_bPermuted(false),
      m_pPermutation(nullptr),
      m_pCurIndex(nullptr),
      m_bRegisteredView(false),
      m_uStoredVersion(kNArrayVersion),
      m_uStoredOverlay(0),
      m_uStoredChildId(0) {
  m_uVersion = kNArrayVersion;
  m_pDestroy = &BaseDestroy;
  m_pGetChildCount = &ChildCountEntry;
  m_pGetChild = &GetChildEntry;
  m_pSetChild = &SetChildEntry;
  // The result is not reported. A failed allocation leaves m_pHighMarks null, which the other
  // methods test for.
  InitShape(numDims);
}

NArray::NArray(NArray* parent, const ULONG* ranges, ULONG type, ULONG rangeWords) : NArray(0u) {
  // The type must be set before attaching, because AttachOverlay compares it with the parent's to
  // decide whether the view is counted there.
  m_uType = type;
  AttachOverlay(parent, ranges, rangeWords);
}

bool NArray::InitShape(ULONG numDims) {
  // Saved indices and traversals describe positions in the old shape.
  DropPositions();
  // The old shape goes before the new one is allocated, so a failure leaves the array without a
  // shape and not with its former one.
  FreeShape();
  if (numDims > kMaxDims) return false;
  // An array without dimensions still needs one word: its high mark tells whether the single
  // element exists.
  const ULONG words = numDims == 0 ? 1 : numDims;
  // One block: high marks, permutation, current index.
  ULONG* block = AllocWords(3ull * words);
  if (block == nullptr) return false;
  m_uNumDims = numDims;
  // With 3 dimensions the block has 9 words: high marks at 0, permutation at 3 and current index
  // at 6.
  m_pHighMarks = block;
  m_pPermutation = block + words;
  m_pCurIndex = block + 2 * words;
  for (ULONG d = 0; d < words; ++d) m_pPermutation[d] = d;
  m_bPermuted = false;
  return true;
}

void NArray::DropPositions() {
  while (m_pSavedIndex != nullptr) {
    SavedIndex* saved = m_pSavedIndex;
    m_pSavedIndex = saved->next;
    TagRefFree(saved);
  }
  while (TraversalEnd()) {
  }
}

void NArray::FreeShape() {
  // This one call frees all three arrays, as the other two pointers lie within the same block.
  TagRefFree(m_pHighMarks);
  m_pHighMarks = nullptr;
  m_pPermutation = nullptr;
  m_pCurIndex = nullptr;
  m_uNumDims = 0;
  m_bPermuted = false;
}

bool NArray::AttachOverlay(NArray* parent, const ULONG* ranges, ULONG rangeWords) {
  // An array that already has a parent or has counted views of its own cannot be turned into a
  // view.
  if (parent == nullptr || parent == this || IsOverlay() || m_uViewCount > 0) return false;
  if (parent->m_pHighMarks == nullptr || !InitShape(parent->m_uNumDims)) return false;
  const ULONG words = DimWords();
  ULONG* r = AllocWords(2ull * words);
  if (r == nullptr) return false;
  // The tag is the view's hold on its parent and is given back through ReleaseHeldTag.
  const ULONG tag = parent->Tag();
  if (tag == 0) {
    TagRefFree(r);
    return false;
  }
  std::memcpy(m_pPermutation, parent->m_pPermutation, words * sizeof(ULONG));
  m_bPermuted = parent->m_bPermuted;
  for (ULONG d = 0; d < words; ++d) {
    // Ranges arrive by logical dimension but are stored by physical one, the order LocatePhysical
    // works in.
    const ULONG phys = m_pPermutation[d];
    const ULONG size = parent->m_pHighMarks[phys];
    // Only the words the caller gave are read: a missing low is 0, a
    // missing high the end of the parent.
    const bool given = ranges != nullptr && m_uNumDims > 0;
    ULONG low = given && ULONGLONG{2} * d < rangeWords ? ranges[2 * d] : 0;
    ULONG high = given && ULONGLONG{2} * d + 1 < rangeWords ? ranges[2 * d + 1] : 0xFFFFFFFFu;
    ULONG extent = 0;
    if (size == 0) {
      low = high = 0;
    } else {
      // Bounds are clipped, not refused. For a size of 10, the range 3..20 becomes 3..9 with
      // extent 7, a low of 12 becomes 0, and 5..2 becomes 5..5 with extent 1.
      if (low >= size) low = 0;
      if (high >= size) high = size - 1;
      if (high < low) high = low;
      extent = high - low + 1;
    }
    r[2 * phys] = low;
    r[2 * phys + 1] = high;
    m_pHighMarks[phys] = extent;
  }
  // The parent is recorded after the last step that can fail, so a failed attach never leaves a
  // half-made view.
  m_pRanges = r;
  m_pOverlayParent = parent;
  m_uParentTag = tag;
  // Only a view of the parent's own type is counted; the flag lets DetachOverlay take back exactly
  // what was added here.
  if (parent->m_uType == m_uType) {
    ++parent->m_uViewCount;
    m_bRegisteredView = true;
  }
  return true;
}

// Walks to the array that owns the storage. The depth limit ends a chain that loops, which gives
// null.
const NArray* NArray::StorageRoot() const {
  const NArray* node = this;
  for (ULONG depth = 0; node->m_pOverlayParent != nullptr; ++depth) {
    if (depth > 4096) return nullptr;
    node = node->m_pOverlayParent;
  }
  return node;
}

bool NArray::SharesStorageWith(const NArray* other) const {
  if (other == nullptr) return false;
  if (other == this) return true;
  const NArray* mine = StorageRoot();
  const NArray* theirs = other->StorageRoot();
  // A chain that does not end is treated as shared: the careful way round.
  return mine == nullptr || theirs == nullptr || mine == theirs;
}

// Hands the tag back without releasing it, so a caller can finish its own work before the parent
// may be deleted.
NArray::HeldTag NArray::DetachOverlay() {
  const HeldTag held{m_pOverlayParent, m_uParentTag};
  if (held.object != nullptr && m_bRegisteredView && held.object->m_uViewCount > 0) --held.object->m_uViewCount;
  m_pOverlayParent = nullptr;
  m_uParentTag = 0;
  m_bRegisteredView = false;
  TagRefFree(m_pRanges);
  m_pRanges = nullptr;
  return held;
}

void NArray::ReleaseHeldTag(HeldTag held) {
  if (held.object != nullptr) held.object->Untag(held.tag);  // may delete it
}

void NArray::ReleaseOverlay() { ReleaseHeldTag(DetachOverlay()); }

// Copies sizes and permutation but no elements; the array's own data must be dealt with elsewhere.
bool NArray::AdoptShape(const NArray* other) {
  if (other == nullptr || !CanReshape() || other->m_pHighMarks == nullptr) return false;
  if (other->m_uNumDims != m_uNumDims || m_pHighMarks == nullptr) {
    if (!InitShape(other->m_uNumDims)) return false;
  }
  const ULONG words = DimWords();
  std::memcpy(m_pHighMarks, other->m_pHighMarks, words * sizeof(ULONG));
  std::memcpy(m_pPermutation, other->m_pPermutation, words * sizeof(ULONG));
  // The old current index may lie outside the new sizes, so it returns to the origin.
  std::memset(m_pCurIndex, 0, words * sizeof(ULONG));
  m_bPermuted = other->m_bPermuted;
  return true;
}

// ---- shape -----------------------------------------------------------------

ULONG NArray::GetHighMark(ULONG d) const {
  if (d >= m_uNumDims || m_pHighMarks == nullptr) return 0;
  return m_pHighMarks[m_pPermutation[d]];
}

ULONGLONG NArray::CountOf(const ULONG* highMarks) const {
  if (highMarks == nullptr) return 0;
  // Without dimensions the one high mark is itself the count, 0 or 1.
  if (m_uNumDims == 0) return highMarks[0];
  ULONGLONG n = 1;
  for (ULONG p = 0; p < m_uNumDims; ++p) {
    // The product cannot overflow 64 bits, since n is held to at most 2^32 before each step. Marks
    // 65536 and 65536 saturate, yet a later mark of 0 still brings the count to 0.
    n *= highMarks[p];
    if (n > 0xFFFFFFFFull) n = 0x100000000ull;  // saturate: "too many"
  }
  return n;
}

// An array too large to count reports 0, the same as an empty one.
ULONG NArray::GetNumElements() const {
  const ULONGLONG n = CountOf(m_pHighMarks);
  return n > 0xFFFFFFFFull ? 0 : static_cast<ULONG>(n);
}

ULONG NArray::GetOverlayLow(ULONG d) const {
  if (m_pRanges == nullptr || d >= DimWords()) return 0;
  return m_pRanges[2 * m_pPermutation[d]];
}

ULONG NArray::GetOverlayHigh(ULONG d) const {
  if (m_pRanges == nullptr || d >= DimWords()) return 0;
  return m_pRanges[2 * m_pPermutation[d] + 1];
}

// With permutation {2, 0, 1}, the logical index (5, 6, 7) becomes the physical index (6, 7, 5).
// Without dimensions the single word is set to 0.
void NArray::ToPhysical(const ULONG* logical, ULONG* physical) const {
  const ULONG words = DimWords();
  for (ULONG d = 0; d < words; ++d) physical[m_pPermutation[d]] = m_uNumDims == 0 ? 0 : logical[d];
}

// The last physical dimension varies fastest. With marks 2, 3, 4, the index (1, 2, 3) gives 3 + 2
// * 4 + 1 * 12 = 23, the last of 24 elements. Bounds must have been checked beforehand.
ULONG NArray::OffsetOf(const ULONG* physical) const {
  ULONGLONG offset = 0;
  ULONGLONG stride = 1;
  for (ULONG p = m_uNumDims; p-- > 0;) {
    offset += physical[p] * stride;
    stride *= m_pHighMarks[p];
  }
  return static_cast<ULONG>(offset);
}

bool NArray::SetHighMarks(const ULONG* marks) {
  if (marks == nullptr || !CanReshape() || m_pHighMarks == nullptr) return false;
  const ULONG words = DimWords();
  IndexBuffer wanted(words);
  IndexBuffer saved(words);
  if (!wanted.ok() || !saved.ok()) return false;
  // Marks come in logical order, but the comparison and the m_pReallocate entry use physical
  // order.
  for (ULONG d = 0; d < words; ++d) wanted.get()[m_pPermutation[d]] = marks[d];
  bool differs = false;
  for (ULONG p = 0; p < words; ++p) differs = differs || wanted.get()[p] != m_pHighMarks[p];
  // Unchanged sizes succeed without a call to the entry, even for a class whose entry is
  // BaseReallocate.
  if (!differs) return true;
  if (CountOf(wanted.get()) > 0xFFFFFFFFull) return false;
  // The Reallocate entry takes the new sizes from the current-index buffer;
  // the current index itself survives the call.
  std::memcpy(saved.get(), m_pCurIndex, words * sizeof(ULONG));
  std::memcpy(m_pCurIndex, wanted.get(), words * sizeof(ULONG));
  const bool ok = m_pReallocate(this);
  // Restored after a failed reallocation too.
  std::memcpy(m_pCurIndex, saved.get(), words * sizeof(ULONG));
  return ok;
}

// Missing marks count as 0, so too short a list makes the array empty.
bool NArray::SetHighMarksPadded(const ULONG* marks, ULONG count) {
  const ULONG words = DimWords();
  IndexBuffer full(words);
  if (!full.ok()) return false;
  for (ULONG d = 0; d < words; ++d) full.get()[d] = d < count && marks != nullptr ? marks[d] : 0;
  return SetHighMarks(full.get());
}

bool NArray::PermutationIsIdentity() const {
  for (ULONG d = 0; d < m_uNumDims; ++d) {
    if (m_pPermutation[d] != d) return false;
  }
  return true;
}

bool NArray::SwapDims(ULONG a, ULONG b) {
  // Refused while counted views exist, as they hold their own copy of the permutation taken when
  // they were attached.
  if (m_uViewCount > 0 || a >= m_uNumDims || b >= m_uNumDims) return false;
  const ULONG t = m_pPermutation[a];
  m_pPermutation[a] = m_pPermutation[b];
  m_pPermutation[b] = t;
  m_bPermuted = !PermutationIsIdentity();
  return true;
}

bool NArray::CopyDims(const NArray* other) {
  if (other == nullptr || other == this || other->m_uNumDims != m_uNumDims || other->m_pHighMarks == nullptr ||
      m_pHighMarks == nullptr || !CanReshape()) {
    return false;
  }
  // A class without data of its own takes the shape as it is; otherwise the
  // data is rebuilt for the other array's physical sizes, so that it always
  // matches the high marks.
  if (m_pReallocate == &BaseReallocate) return AdoptShape(other);
  const ULONG words = DimWords();
  IndexBuffer logical(words);
  if (!logical.ok()) return false;
  // SetHighMarks will map these marks through this array's present permutation, so the lookup uses
  // the same one. The two cancel out and the physical sizes equal those of `other`.
  for (ULONG d = 0; d < words; ++d) logical.get()[d] = other->m_pHighMarks[m_pPermutation[d]];
  if (!SetHighMarks(logical.get())) return false;
  // The permutation changes only after the resize has succeeded, since the resize still relied on
  // the old one.
  std::memcpy(m_pPermutation, other->m_pPermutation, words * sizeof(ULONG));
  m_bPermuted = other->m_bPermuted;
  return true;
}

// ---- element location --------------------------------------------------------

bool NArray::LocatePhysical(const ULONG* physical, Location* out) const {
  const NArray* node = this;
  const ULONG words = DimWords();
  IndexBuffer index(words);
  if (!index.ok()) return false;
  std::memcpy(index.get(), physical, words * sizeof(ULONG));
  // Follow overlays down to the array that owns the storage.
  for (ULONG depth = 0; node->m_pOverlayParent != nullptr; ++depth) {
    const NArray* parent = node->m_pOverlayParent;
    // The parent may have been reshaped since the view was made, so its dimensions are checked
    // again on each access.
    if (depth > 4096 || parent->m_uNumDims != m_uNumDims || parent->m_pHighMarks == nullptr) return false;
    for (ULONG p = 0; p < words; ++p) {
      if (index.get()[p] >= node->m_pHighMarks[p]) return false;
      // Added in 64 bits so that it cannot wrap. Index 2 in a view starting at 3 is 5 in its
      // parent; if that is a view starting at 10, the next level gets 15.
      const ULONGLONG at = ULONGLONG{node->m_pRanges[2 * p]} + index.get()[p];
      if (at >= parent->m_pHighMarks[p]) return false;  // outside the parent as it is now
      index.get()[p] = static_cast<ULONG>(at);
    }
    node = parent;
  }
  if (node->m_pHighMarks == nullptr) return false;
  if (m_uNumDims == 0) {
    if (node->m_pHighMarks[0] == 0) return false;
  } else {
    for (ULONG p = 0; p < words; ++p) {
      if (index.get()[p] >= node->m_pHighMarks[p]) return false;
    }
  }
  out->holder = const_cast<NArray*>(node);
  // The strides come from the owner's sizes, not the view's, because the elements lie in the
  // owner's storage.
  out->offset = node->OffsetOf(index.get());
  return true;
}

bool NArray::Locate(const ULONG* logical, ULONG count, bool grow, const char* source, Location* out) {
  if (m_pHighMarks == nullptr) return false;
  // A null `source` turns the wrong count into a silent failure, for callers that do not want an
  // error record.
  if (count != m_uNumDims) {
    if (source != nullptr) err_Declare(source, ERR_SEV_ERROR, ERR_CODE_DIMENSIONS, 0);
    return false;
  }
  bool beyond = m_uNumDims == 0 ? m_pHighMarks[0] == 0 : false;
  for (ULONG d = 0; d < m_uNumDims; ++d) beyond = beyond || logical[d] >= GetHighMark(d);
  if (beyond) {
    // A view, or another array that must not be reshaped, fails here even when growth is asked
    // for.
    if (!grow || !CanReshape()) return false;
    const ULONG words = DimWords();
    IndexBuffer wanted(words);
    if (!wanted.ok()) return false;
    if (m_uNumDims == 0) {
      wanted.get()[0] = 1;
    } else {
      for (ULONG d = 0; d < m_uNumDims; ++d) {
        if (logical[d] == 0xFFFFFFFFu) return false;  // cannot grow past the last index
        const ULONG mark = GetHighMark(d);
        // Only dimensions that are too short grow: marks (4, 5) with index (6, 2) become (7, 5).
        wanted.get()[d] = logical[d] >= mark ? logical[d] + 1 : mark;
      }
    }
    if (!SetHighMarks(wanted.get())) return false;
  }
  IndexBuffer physical(DimWords());
  if (!physical.ok()) return false;
  ToPhysical(logical, physical.get());
  return LocatePhysical(physical.get(), out);
}

bool NArray::LocateCurrent(Location* out) const {
  if (m_pTraversal == nullptr || m_pTraversal->ended) return false;
  // The traversal position is already physical, so it needs no mapping.
  return LocatePhysical(m_pTraversal->position, out);
}

// A part without content is stored as one zero byte; ReadEmptyDataPart consumes it and
// OverlayPartSize counts it.
bool NArray::WriteEmptyDataPart(StreamProxy* proxy) {
  const BYTE zero = 0;
  return proxy != nullptr && proxy->Write(&zero, 1, 1) == 1;
}

bool NArray::ReadEmptyDataPart(ULONG availableBytes, StreamProxy* proxy) {
  BYTE zero = 0;
  return proxy != nullptr && availableBytes >= 1 && proxy->Read(&zero, 1, 1) == 1;
}

// Counts like an odometer with the last dimension fastest. For extents (2, 3), (0, 2) is followed
// by (1, 0); after (1, 2) the index wraps to (0, 0) and the result is false.
bool NArray::NextIndex(ULONG* index, const ULONG* extents, ULONG count) {
  for (ULONG p = count; p-- > 0;) {
    if (++index[p] < extents[p]) return true;
    index[p] = 0;
  }
  return false;
}

// ---- traversals ----------------------------------------------------------------

bool NArray::TraversalBegin(const ULONG* limits, const ULONG* fixed) {
  if (m_pHighMarks == nullptr) return false;
  const ULONG words = DimWords();
  // The three arrays lie directly behind the frame, so freeing the frame frees them too.
  auto* frame = static_cast<TraversalFrame*>(TagRefMalloc(static_cast<ULONG>(sizeof(TraversalFrame) + 3 * words * sizeof(ULONG))));
  if (frame == nullptr) return false;
  ULONG* arrays = reinterpret_cast<ULONG*>(frame + 1);
  frame->limits = arrays;
  frame->fixed = arrays + words;
  frame->position = arrays + 2 * words;
  frame->ended = false;
  bool empty = false;
  for (ULONG d = 0; d < words; ++d) {
    const ULONG p = m_pPermutation[d];
    const ULONG mark = m_pHighMarks[p];
    const ULONG limit = limits != nullptr ? limits[d] : mark;
    const ULONG fix = fixed != nullptr ? fixed[d] : kNArrayFreeIndex;
    // Limits may equal the high mark, but a fixed index must lie below it.
    if (limit > mark || (fix != kNArrayFreeIndex && fix >= mark)) {
      TagRefFree(frame);
      return false;
    }
    frame->limits[p] = limit;
    frame->fixed[p] = fix;
    frame->position[p] = fix == kNArrayFreeIndex ? 0 : fix;
    // A free dimension with limit 0 has no position to start from, so no traversal is opened.
    if (fix == kNArrayFreeIndex && limit == 0) empty = true;
  }
  if (empty) {
    TagRefFree(frame);
    return false;
  }
  // Traversals nest: the newest one is on top, and the other traversal methods work on it alone.
  frame->next = m_pTraversal;
  m_pTraversal = frame;
  return true;
}

bool NArray::TraversalNext(const ULONG* index, ULONG step) {
  TraversalFrame* f = m_pTraversal;
  if (f == nullptr || f->ended) return false;
  const ULONG words = DimWords();
  if (index != nullptr) {
    IndexBuffer physical(words);
    if (!physical.ok()) return false;
    for (ULONG d = 0; d < words; ++d) {
      const ULONG p = m_pPermutation[d];
      const ULONG v = m_uNumDims == 0 ? 0 : index[d];
      // A fixed dimension accepts just its own value, a free one any value below its limit. A
      // refused index leaves the position as it was.
      if (f->fixed[p] != kNArrayFreeIndex ? v != f->fixed[p] : v >= f->limits[p]) return false;
      physical.get()[p] = v;
    }
    std::memcpy(f->position, physical.get(), words * sizeof(ULONG));
    return true;
  }
  if (step == 0) step = 1;  // a zero step would never reach the end
  // The step applies to the last free dimension; on overflow the next one moves by 1 and the
  // remainder is dropped. With limits (2, 5), a step of 3 from (0, 3) goes to (1, 0).
  ULONGLONG carry = step;
  for (ULONG p = words; p-- > 0;) {
    if (f->fixed[p] != kNArrayFreeIndex) continue;
    const ULONGLONG next = ULONGLONG{f->position[p]} + carry;
    if (next < f->limits[p]) {
      f->position[p] = static_cast<ULONG>(next);
      return true;
    }
    f->position[p] = 0;
    carry = 1;
  }
  // The frame stays on the stack until TraversalEnd, but it can no longer be moved or used to
  // locate an element.
  f->ended = true;
  return false;
}

bool NArray::TraversalToCurrent() {
  if (m_pTraversal == nullptr) return false;
  // Both indices are in physical order, so a plain copy is enough.
  std::memcpy(m_pCurIndex, m_pTraversal->position, DimWords() * sizeof(ULONG));
  return true;
}

ULONG NArray::TraversalIndex(ULONG d) const {
  if (m_pTraversal == nullptr || d >= DimWords()) return kNArrayFreeIndex;
  return m_pTraversal->position[m_pPermutation[d]];
}

bool NArray::TraversalEnd() {
  TraversalFrame* f = m_pTraversal;
  if (f == nullptr) return false;
  m_pTraversal = f->next;
  TagRefFree(f);
  return true;
}

bool NArray::PushIndex(const ULONG* index) {
  if (m_pHighMarks == nullptr) return false;
  const ULONG words = DimWords();
  if (index != nullptr) {
    // The index is checked before anything is saved, so a refusal leaves both the stack and the
    // current index unchanged.
    for (ULONG d = 0; d < m_uNumDims; ++d) {
      if (index[d] >= GetHighMark(d)) return false;
    }
  }
  auto* saved = static_cast<SavedIndex*>(TagRefMalloc(static_cast<ULONG>(sizeof(SavedIndex) + words * sizeof(ULONG))));
  if (saved == nullptr) return false;
  saved->index = reinterpret_cast<ULONG*>(saved + 1);
  std::memcpy(saved->index, m_pCurIndex, words * sizeof(ULONG));
  saved->permuted = m_bPermuted;
  saved->next = m_pSavedIndex;
  m_pSavedIndex = saved;
  if (index != nullptr) {
    ToPhysical(index, m_pCurIndex);
  } else {
    std::memset(m_pCurIndex, 0, words * sizeof(ULONG));
  }
  return true;
}

bool NArray::PopIndex() {
  SavedIndex* saved = m_pSavedIndex;
  if (saved == nullptr) return false;
  m_pSavedIndex = saved->next;
  // The saved word count still fits, because InitShape empties this stack whenever it builds a new
  // shape.
  if (m_pCurIndex != nullptr) std::memcpy(m_pCurIndex, saved->index, DimWords() * sizeof(ULONG));
  // The saved flag is the one that goes with the permutation of that time;
  // the permutation is not restored, so the flag follows the present one
  // (the same as the saved flag unless dimensions were swapped meanwhile).
  m_bPermuted = !PermutationIsIdentity();
  TagRefFree(saved);
  return true;
}

ULONG NArray::GetCurrentIndex(ULONG d) const {
  if (m_pCurIndex == nullptr || d >= DimWords()) return 0;
  return m_pCurIndex[m_pPermutation[d]];
}

// ---- entries -----------------------------------------------------------------

bool NArray::BaseReallocate(NArray*) { return false; }

bool NArray::BaseDestroy(TagRef* self) {
  auto* a = static_cast<NArray*>(self);
  // Counted views reach into this array's storage, so it refuses to go while there are any.
  if (a->m_uViewCount > 0) return false;
  // Releasing the overlay first may delete the parent. TagRef's own part comes last, after the
  // members used here are cleaned up.
  a->ReleaseOverlay();
  a->DropPositions();
  a->FreeShape();
  return TagRef::BaseDestroy(self);
}

ULONG NArray::ChildCountEntry(TagRef* self) {
  auto* a = static_cast<NArray*>(self);
  // During reading the parent is not attached yet, so the stored key alone makes the count 1.
  return a->m_pOverlayParent != nullptr || a->m_uStoredOverlay != 0 ? 1 : 0;
}

TagRef* NArray::GetChildEntry(TagRef* self, ULONG index) {
  auto* a = static_cast<NArray*>(self);
  if (index != 0) return nullptr;
  if (a->m_pOverlayParent != nullptr) return a->m_pOverlayParent;
  // While being read: the stored key of the parent.
  return StoredKeyAsChild(a->m_uStoredOverlay);
}

bool NArray::SetChildEntry(TagRef* self, ULONG index, TagRef* child) {
  auto* a = static_cast<NArray*>(self);
  // Only a view being read takes its parent, of its own class and shape.
  if (index != 0 || child == nullptr || child == self || a->m_uStoredOverlay == 0 || a->m_pRanges == nullptr) return false;
  // The type has to match before the cast below may be relied on.
  if (child->GetType() != a->m_uType) return false;
  auto* parent = static_cast<NArray*>(child);
  if (parent->m_uNumDims != a->m_uNumDims) return false;
  const ULONG tag = parent->Tag();
  if (tag == 0) return false;
  NArray* old = a->m_pOverlayParent;
  const ULONG oldTag = a->m_uParentTag;
  a->m_pOverlayParent = parent;
  a->m_uParentTag = tag;
  a->m_bRegisteredView = false;  // a view read back is not counted on its parent
  // The new parent was tagged before the old tag is released, so an object that is both never
  // drops to no tags in between.
  if (old != nullptr) old->Untag(oldTag);
  return true;
}

bool NArray::FinalizeShape() {
  // Remembered before it is cleared; afterwards SetChildEntry takes no further parent.
  const bool wasOverlay = m_uStoredOverlay != 0;
  m_uStoredOverlay = 0;
  m_uStoredVersion = kNArrayVersion;
  // A view whose parent never arrived has no storage to show, so its ranges are dropped and the
  // read fails.
  if (wasOverlay && m_pOverlayParent == nullptr) {
    TagRefFree(m_pRanges);
    m_pRanges = nullptr;
    return false;
  }
  return m_pHighMarks != nullptr;
}

bool NArray::FinalizeWithData(bool hasData) {
  if (!FinalizeShape()) return false;
  // Data is demanded only from an array that has elements and owns them; a view finds them in its
  // parent.
  return IsOverlay() || GetNumElements() == 0 || hasData;
}

bool NArray::CheckPlacedSource(const NArray* source, ULONG count, const char* errorSource) const {
  if (source == nullptr || source->m_uType != m_uType) {
    err_Declare(errorSource, ERR_SEV_ERROR, ERR_CODE_TAG_WRONG_TYPE, 0);
    return false;
  }
  // The number of placement indices must match too, not just the dimensions of the two arrays.
  if (source->m_uNumDims != m_uNumDims || count != m_uNumDims) {
    err_Declare(errorSource, ERR_SEV_ERROR, ERR_CODE_DIMENSIONS, 0);
    return false;
  }
  if (source->IsPermuted() || IsPermuted()) {
    err_Declare(errorSource, ERR_SEV_ERROR, ERR_CODE_TRANSPOSED, 0);
    return false;
  }
  return true;
}

// ---- storage -----------------------------------------------------------------

ULONG NArray::StoredPartCountEntry(TagRef*) { return 3; }

int NArray::PartRole(ULONG part) const {
  // From version 7 on, parts and roles have the same numbers. Older records have two parts, the
  // second of which plays role 2, as they have no overlay part.
  if (m_uStoredVersion >= 7) return part <= 2 ? static_cast<int>(part) : -1;
  if (part == 0) return 0;
  return part == 1 ? 2 : -1;
}

ULONG NArray::HeaderPartSize(ULONG extraBytes) const {
  // Must agree with what WriteHeaderPart writes. Three dimensions take 4 + 4 + 12 + 12 + 4 = 36
  // bytes before the extra ones; no dimensions take 16, as one high mark is still stored.
  return 4 + 4 + 4 * DimWords() + 4 * m_uNumDims + 4 + extraBytes;
}

ULONG NArray::OverlayPartSize() const { return IsOverlay() ? 8 * DimWords() : 1; }

bool NArray::WriteHeaderPart(StreamProxy* proxy) const {
  if (proxy == nullptr || m_pHighMarks == nullptr) return false;
  const ULONG overlayWord = IsOverlay() ? ChildKey(m_pOverlayParent) : 0;
  // A view stored without its parent's key would read back as an array of
  // its own holding the view's placeholder data.
  if (IsOverlay() && overlayWord == 0) return false;
  return proxy->WriteU32(kNArrayVersion) && proxy->WriteU32(m_uNumDims) &&
         proxy->WriteU32Array(m_pHighMarks, DimWords()) && proxy->WriteU32Array(m_pPermutation, m_uNumDims) &&
         proxy->WriteU32(overlayWord);
}

bool NArray::ReadHeaderPart(ULONG availableBytes, ULONG extraBytes, StreamProxy* proxy) {
  // The first 8 bytes are the version and the dimension count, which decide how much more is
  // needed.
  if (proxy == nullptr || availableBytes < 8 || m_uViewCount > 0) return false;
  ULONG version = 0;
  ULONG numDims = 0;
  if (!proxy->ReadU32(&version) || !proxy->ReadU32(&numDims)) return false;
  if (numDims > kMaxDims) return false;
  const bool hasPermutation = version >= 4;
  const bool hasOverlayWord = version >= 7;
  const ULONG words = numDims == 0 ? 1 : numDims;
  // For 3 dimensions this is 20 bytes before version 4, 32 from version 4 and 36 from version 7,
  // plus the extra bytes. It is checked before the existing shape is given up.
  const ULONGLONG need = 8ull + 4ull * words + (hasPermutation ? 4ull * numDims : 0) + (hasOverlayWord ? 4 : 0) + extraBytes;
  if (need > availableBytes) return false;
  ReleaseOverlay();
  if (!InitShape(numDims)) return false;
  if (!proxy->ReadU32Array(m_pHighMarks, words)) return false;
  if (hasPermutation && numDims > 0) {
    IndexBuffer seen(words);
    if (!seen.ok() || !proxy->ReadU32Array(m_pPermutation, numDims)) return false;
    for (ULONG d = 0; d < numDims; ++d) {
      const ULONG p = m_pPermutation[d];
      // Each physical dimension may appear once: {0, 2, 2} is refused at its last entry, where 2
      // has already been seen. Otherwise two logical dimensions would share a size.
      if (p >= numDims || seen.get()[p] != 0) return false;  // not a permutation
      seen.get()[p] = 1;
      m_bPermuted = m_bPermuted || p != d;
    }
  }
  ULONG overlayWord = 0;
  if (hasOverlayWord && !proxy->ReadU32(&overlayWord)) return false;
  if (CountOf(m_pHighMarks) > 0xFFFFFFFFull) return false;
  // Without dimensions there is at most one element, so the mark can only be 0 or 1.
  if (numDims == 0 && m_pHighMarks[0] > 1) return false;
  m_uVersion = version;
  m_uStoredVersion = version;
  // Set once all checks have passed; a value other than 0 makes ReadOverlayPart expect ranges and
  // SetChildEntry accept a parent.
  m_uStoredOverlay = overlayWord;
  return true;
}

bool NArray::WriteOverlayPart(StreamProxy* proxy) const {
  if (proxy == nullptr) return false;
  if (IsOverlay()) return proxy->WriteU32Array(m_pRanges, 2 * DimWords());
  return WriteEmptyDataPart(proxy);
}

bool NArray::ReadOverlayPart(ULONG availableBytes, StreamProxy* proxy) {
  if (proxy == nullptr || m_pHighMarks == nullptr) return false;
  // Relies on the overlay word from ReadHeaderPart, so the header must be read first.
  if (m_uStoredOverlay == 0) return ReadEmptyDataPart(availableBytes, proxy);
  const ULONG words = DimWords();
  if (availableBytes < 8ull * words) return false;
  ULONG* r = AllocWords(2ull * words);
  if (r == nullptr) return false;
  if (!proxy->ReadU32Array(r, 2 * words)) {
    TagRefFree(r);
    return false;
  }
  for (ULONG p = 0; p < words; ++p) {
    const ULONG low = r[2 * p];
    const ULONG high = r[2 * p + 1];
    const ULONG extent = m_pHighMarks[p];
    // The view's extent must be the stored range (or 0 over an empty parent).
    if (high < low || (extent != 0 && ULONGLONG{high} - low + 1 != extent)) {
      TagRefFree(r);
      return false;
    }
  }
  // The old ranges are replaced only after the new ones have been read and checked in full.
  TagRefFree(m_pRanges);
  m_pRanges = r;
  return true;
}
