// NArray: the common base of the n-dimensional containers (NMark, NString*,
// NVector*), a tagged record (TagRef.h).
//
// Shape. An array has m_uNumDims dimensions with one size ("high mark") per
// physical dimension; a 0-dimensional array holds 0 or 1 element, given by
// its single high-mark word. Elements are laid out row-major over the
// physical dimensions, the last one varying fastest.
//
// Logical and physical dimensions. Every index list a caller passes (element
// access, high marks, traversal limits and fixed indices, overlay ranges) is
// in logical order. Logical dimension d is physical dimension
// m_pPermutation[d]; SwapDims exchanges two permutation entries, which gives a
// transposed view without moving any data.
//
// Growth. Element access through an index at or beyond its high mark first
// grows the array to index + 1 in that dimension (new elements take the
// class's fill value). An overlay, or an array on which overlay views are
// registered, never changes shape.
//
// Overlays. An overlay is a view on a rectangular block of a parent array of
// the same class: it holds a tag on the parent, has its own high marks (the
// block's extent) and a copy of the parent's permutation, and reads and
// writes the parent's elements. While views built by the overlay constructor
// exist, the parent refuses to change shape or to be destroyed. A view read
// back from a file is not counted on its parent; every access through it is
// checked against the parent's current bounds.
//
// Traversals. TraversalBegin pushes a frame that walks the elements of a
// region (per-dimension limits, optionally with some dimensions fixed) in
// row-major physical order, starting on its first element:
//
//   if (a->TraversalBegin(nullptr, nullptr)) {
//     do { ... a->TraversalIndex(d) ... } while (a->TraversalNext());
//     a->TraversalEnd();
//   }
//
// TraversalBegin gives false (and pushes nothing) for an empty region.
// Frames nest; the innermost one is the one the traversal calls work on.
//
// Storage (tagged-record protocol, version 8, all words 32-bit
// little-endian):
//   part 0: version, m_uNumDims, high marks (one word per dimension, one word
//           when there are none), permutation (one word per dimension),
//           overlay word (non-zero for an overlay), then the class's own
//           header words (NMark, NVector);
//   part 1: for an overlay the (low, high) parent range of each dimension,
//           otherwise one zero byte;
//   part 2: the class data (one zero byte for an overlay).
// An overlay has its parent as its only child. Its overlay word is the key
// under which the file driver stores that parent (the same key as in the
// driver's object table; see TagRef::ChildKey), so it is never 0 for an
// overlay: a view whose parent has no key is not written at all. While a
// record is being read, GetChild(0) yields the stored key
// (TagRef::StoredKeyAsChild) until SetChild hands the parent over. Records
// stored with versions below 7 (no overlay word and no part 1) and below 4
// (no permutation) are read as well.
//
// Derived classes set m_pReallocate (and the TagRef entries) in their
// constructors; their Reallocate entry takes the new physical high marks from
// m_pCurIndex (see SetHighMarks) and rebuilds the class data.
#pragma once

#include <concepts>

#include "foundation/TagRef.h"

// A free dimension in fixed-index lists; TraversalIndex without a traversal.
inline constexpr ULONG kNArrayFreeIndex = 0xFFFFFFFFu;
// Version of every n-dimensional array.
inline constexpr ULONG kNArrayVersion = 8;
// Overlay range lists: "one (low, high) pair for every dimension".
inline constexpr ULONG kNArrayAllRanges = 0xFFFFFFFFu;

// Builds a ULONG index list from integral arguments (never empty, so that a
// call without indices still has an array to point at).
#define NARRAY_INDEX_LIST(name, pack) const ULONG name[] = {static_cast<ULONG>(pack)..., 0u}

class NArray : public TagRef {
 public:
  using ReallocateEntry = bool (*)(NArray* self);

  // One traversal frame (innermost first); arrays are by physical dimension.
  struct TraversalFrame {
    TraversalFrame* next;
    ULONG* limits;
    ULONG* fixed;
    ULONG* position;
    bool ended;
  };
  // One saved current index (PushIndex / PopIndex).
  struct SavedIndex {
    SavedIndex* next;
    ULONG* index;
    bool permuted;
  };

  // High marks 0, identity permutation, no data.
  explicit NArray(ULONG numDims);
  // Overlay view on `parent`: `ranges` holds one (low, high) pair per logical
  // dimension of the parent. A low at or beyond the parent's size becomes 0, a
  // high at or beyond it size - 1, a high below the low the low; the view's
  // size is high - low + 1 (0 in a dimension where the parent is empty).
  // The view registers on the parent when both have the same type code, and
  // tags it. Call from a derived constructor after its type code is set.
  // `rangeWords` is the number of words at `ranges` (kNArrayAllRanges: a
  // pair for every dimension); a dimension whose low is not among them
  // starts at 0, one whose high is not among them runs to the parent's end.
  NArray(NArray* parent, const ULONG* ranges, ULONG type, ULONG rangeWords = kNArrayAllRanges);

  ULONG GetNumDims() const { return m_uNumDims; }
  // Size of logical dimension d (0 beyond the dimensions).
  ULONG GetHighMark(ULONG d) const;
  bool IsPermuted() const { return m_bPermuted; }
  // Product of the high marks; the single word when there are no dimensions.
  ULONG GetNumElements() const;
  bool IsOverlay() const { return m_pOverlayParent != nullptr; }
  NArray* GetOverlayParent() const { return m_pOverlayParent; }
  ULONG GetViewCount() const { return m_uViewCount; }
  // Parent range of logical dimension d of an overlay (0 otherwise).
  ULONG GetOverlayLow(ULONG d) const;
  ULONG GetOverlayHigh(ULONG d) const;
  // Whether the shape may change: not an overlay and no registered views.
  bool CanReshape() const { return m_pOverlayParent == nullptr && m_uViewCount == 0; }

  // New sizes, one per logical dimension. Refused on an overlay, while views
  // exist, or when the element count would not fit in 32 bits (or the bytes
  // of the class data); true at once when nothing differs. The current index
  // is kept.
  bool SetHighMarks(const ULONG* marks);
  template <std::integral... I>
  bool SetHighMarks(I... marks) {
    if (sizeof...(I) != m_uNumDims && !(m_uNumDims == 0 && sizeof...(I) == 1)) return false;
    NARRAY_INDEX_LIST(list, marks);
    return SetHighMarks(list);
  }
  // The same from `count` sizes: missing ones are 0, extra ones ignored.
  bool SetHighMarksPadded(const ULONG* marks, ULONG count);
  // Exchanges logical dimensions a and b; refused while views exist or for a
  // dimension beyond the count.
  bool SwapDims(ULONG a, ULONG b);
  // Copies the high marks, the permutation and the flag of `other` (same
  // number of dimensions required). The class data follows the new sizes
  // as with SetHighMarks (elements keep their physical place, new ones take
  // the fill value), so it is refused where SetHighMarks is.
  bool CopyDims(const NArray* other);

  // Traversals (limits and fixed indices in logical order, null for "the
  // high marks" and "all free"). False for a limit above its high mark, a
  // fixed index at or beyond its high mark, or an empty region.
  bool TraversalBegin(const ULONG* limits, const ULONG* fixed);
  // With an index list: moves there when every fixed dimension matches and
  // every index lies below its limit. Without: advances by `step` on the last
  // free physical dimension with carry; false (and the frame ends) past the
  // last element.
  bool TraversalNext(const ULONG* index = nullptr, ULONG step = 1);
  // Copies the innermost position into the current index.
  bool TraversalToCurrent();
  // Position of logical dimension d (kNArrayFreeIndex without traversal).
  ULONG TraversalIndex(ULONG d) const;
  // Whether a frame exists and has not run past its end.
  bool TraversalActive() const { return m_pTraversal != nullptr && !m_pTraversal->ended; }
  // Pops the innermost frame; false when there is none.
  bool TraversalEnd();

  // Saves the current index and the permuted flag, then installs `index`
  // (logical order; null for all 0), checked against the high marks.
  bool PushIndex(const ULONG* index);
  // Restores the last saved index and flag; false when none is saved. The
  // permutation is left as it is, so when dimensions were swapped meanwhile
  // the flag follows the permutation.
  bool PopIndex();
  // Current index of logical dimension d.
  ULONG GetCurrentIndex(ULONG d) const;

  // ---- helpers for the derived classes ----
  // Where an element lives: the array that owns the storage and the linear
  // element offset there.
  struct Location {
    NArray* holder;
    ULONG offset;
  };
  // Locates the element at a logical index list of `count` entries. A count
  // other than the number of dimensions declares 10140 with `source` (when
  // `source` is not null).
  // With `grow`, indices beyond the high marks grow the array first.
  bool Locate(const ULONG* logical, ULONG count, bool grow, const char* source, Location* out);
  // Locates the element at the innermost traversal position.
  bool LocateCurrent(Location* out) const;
  // Maps a logical index list to physical order.
  void ToPhysical(const ULONG* logical, ULONG* physical) const;
  // Linear offset of a physical index list in this array's own layout.
  ULONG OffsetOf(const ULONG* physical) const;
  // Number of words of the per-dimension buffers (1 when 0-dimensional).
  ULONG DimWords() const { return m_uNumDims == 0 ? 1 : m_uNumDims; }
  // Element count of a set of physical high marks (64-bit, no overflow).
  ULONGLONG CountOf(const ULONG* highMarks) const;

  // Storage helpers: size of part 0 with `extraBytes` of class header words,
  // of part 1, and the shared read/write of those parts.
  ULONG HeaderPartSize(ULONG extraBytes) const;
  ULONG OverlayPartSize() const;
  bool WriteHeaderPart(StreamProxy* proxy) const;
  // Reads part 0 up to (not including) the class extras; `extraBytes` is
  // what the class still needs after the shared fields.
  bool ReadHeaderPart(ULONG availableBytes, ULONG extraBytes, StreamProxy* proxy);
  bool WriteOverlayPart(StreamProxy* proxy) const;
  bool ReadOverlayPart(ULONG availableBytes, StreamProxy* proxy);
  // Which role a part number plays for the stored version being read or the
  // current layout: 0 header, 1 overlay ranges, 2 class data, -1 none.
  int PartRole(ULONG part) const;
  // The overlay child protocol (child 0 is the parent of an overlay).
  static ULONG ChildCountEntry(TagRef* self);
  static TagRef* GetChildEntry(TagRef* self, ULONG index);
  static bool SetChildEntry(TagRef* self, ULONG index, TagRef* child);
  // Checks a read object: a stored overlay must have received a parent of
  // the same type and number of dimensions.
  bool FinalizeShape();
  // FinalizeShape, and an array with elements that is not a view must hold
  // its class data (`hasData`).
  bool FinalizeWithData(bool hasData);
  // The three stored parts shared by every array: part 0 the header with
  // `extraBytes` of class words, part 1 the overlay ranges, part 2 the class
  // data (one zero byte for an overlay). `dataSize()` gives the size of the
  // class data of an array that is not an overlay.
  template <class DataSize>
  ULONG StoredPartSize(ULONG part, ULONG extraBytes, DataSize dataSize) const;
  // Writes a part; `writeExtras()` writes the class words after the header,
  // `writeData()` the class data of an array that is not an overlay.
  template <class WriteExtras, class WriteData>
  bool WriteStoredPart(ULONG part, StreamProxy* proxy, WriteExtras writeExtras, WriteData writeData) const;
  // Reads a part of the stored version (PartRole); `freeData()` drops the
  // class data before the header or the data is read, `readExtras()` reads
  // the `extraBytes` of class words, `readData(availableBytes)` the data part
  // of an array that was not stored as an overlay.
  template <class FreeData, class ReadExtras, class ReadData>
  bool ReadStoredPart(ULONG part, ULONG availableBytes, ULONG extraBytes, StreamProxy* proxy, FreeData freeData,
                      ReadExtras readExtras, ReadData readData);
  // Every array stores three parts (StoredPartSize).
  static ULONG StoredPartCountEntry(TagRef* self);
  // Installs the entries of array class C: its ReallocateEntry,
  // DestroyEntry, PartSizeEntry, ReadPartEntry, WritePartEntry and
  // FinalizeReadEntry, with the shared part count.
  template <class C>
  void InstallArrayEntries() {
    m_pReallocate = &C::ReallocateEntry;
    m_pDestroy = &C::DestroyEntry;
    m_pGetPartCount = &StoredPartCountEntry;
    m_pGetPartSize = &C::PartSizeEntry;
    m_pReadPart = &C::ReadPartEntry;
    m_pWritePart = &C::WritePartEntry;
    m_pFinalizeRead = &C::FinalizeReadEntry;
  }
  // A Destroy entry of a class with data: refuses while views exist, else
  // `freeData()` and the NArray Destroy.
  template <class FreeData>
  static bool DestroyWithData(TagRef* self, FreeData freeData);
  // Checks a source whose elements are to be copied into this array at an
  // origin of `count` indices (Overlay of the derived classes); declares,
  // with severity 2 and `errorSource`: another type code 10157, another
  // number of dimensions 10140, either array permuted 10141.
  bool CheckPlacedSource(const NArray* source, ULONG count, const char* errorSource) const;
  // Whether every logical dimension is its own physical one.
  bool PermutationIsIdentity() const;
  static bool BaseReallocate(NArray* self);
  // Child keys (ChildKeyFunction, SetChildKeyFunction, ChildKey) are those
  // of TagRef, which every record shares.
  // NArray's Destroy entry (refuses while views exist); derived entries free
  // their data and then call it.
  static bool BaseDestroy(TagRef* self);
  // Makes this freshly built array (no data, no views) an overlay view on
  // `parent` (see the overlay constructor; null ranges take the whole
  // parent; a short list as in the overlay constructor). False when the
  // parent is null or cannot be tagged.
  bool AttachOverlay(NArray* parent, const ULONG* ranges, ULONG rangeWords = kNArrayAllRanges);
  // The array that holds the elements this one shows (itself unless it is
  // an overlay; null when a chain of views does not end).
  const NArray* StorageRoot() const;
  // Whether this array and `other` show elements of the same storage, so
  // that copying from one into the other may read what it has overwritten.
  bool SharesStorageWith(const NArray* other) const;
  // Takes the number of dimensions, high marks and permutation of `other`
  // (this array must be able to change shape; the class data is the
  // caller's to rebuild).
  bool AdoptShape(const NArray* other);
  // Locates the element at a physical index list of this array.
  bool LocatePhysical(const ULONG* physical, Location* out) const;
  // Steps a row-major odometer over `count` dimensions with the given
  // extents; false after the last index (the index is then all 0).
  static bool NextIndex(ULONG* index, const ULONG* extents, ULONG count);
  // Calls visit(location, ordinal) for every element in row-major physical
  // order, the ordinal counting from 0 in that order (an overlay element
  // that lies outside its parent as the parent is now is skipped, its
  // ordinal is not reused); visit returns false to stop.
  template <class Visit>
  void ForEachElement(Visit visit) const;
  // For a change of the own storage to `newMarks` (physical): calls
  // copyRow(fromOffset, toOffset, count) for each row along the last
  // dimension of the region common to the old and the new bounds.
  template <class CopyRow>
  void ForEachCommonRow(const ULONG* newMarks, CopyRow copyRow) const;
  // Calls visit(sourceLocation, targetLocation) for every element of
  // `source` placed at `origin` in this array (both unpermuted, same number
  // of dimensions), after growing this array to cover it; false when it
  // cannot grow.
  template <class Visit>
  bool ForEachPlaced(const NArray* source, const ULONG* origin, Visit visit);
  // The data part of an overlay: one zero byte.
  static bool WriteEmptyDataPart(StreamProxy* proxy);
  static bool ReadEmptyDataPart(ULONG availableBytes, StreamProxy* proxy);
  // Sets the fields of an empty array of numDims dimensions (buffers from
  // heap 3), ending its traversals and forgetting its saved indices; false
  // when a buffer cannot be had (the array then has 0 dimensions).
  bool InitShape(ULONG numDims);
  void FreeShape();
  // Forgets every saved index and ends every traversal.
  void DropPositions();
  // Detaches an overlay from its parent (unregister, release the tag).
  void ReleaseOverlay();
  // The same in two steps, for an array that copies its new content from
  // what may be its own parent: DetachOverlay unregisters the view and
  // forgets its ranges but hands over the tag it held; ReleaseHeldTag
  // releases it afterwards (which may delete the parent).
  struct HeldTag {
    NArray* object;
    ULONG tag;
  };
  HeldTag DetachOverlay();
  static void ReleaseHeldTag(HeldTag held);
  // Replaces the content of this array (no longer an overlay while `copy()`
  // runs) by what `copy()` makes of a source that may be this view's own
  // parent: the tag on the parent is released only after the copy.
  template <class Copy>
  bool CopyDetached(Copy copy) {
    const HeldTag parent = DetachOverlay();
    const bool ok = copy();
    ReleaseHeldTag(parent);
    return ok;
  }

  // ---- fields, in order, after the TagRef fields ----
  ReallocateEntry m_pReallocate;
  SavedIndex* m_pSavedIndex;
  NArray* m_pOverlayParent;
  ULONG m_uParentTag;
  ULONG* m_pRanges;            // overlay: per physical dimension low, high
  ULONG m_uViewCount;
  TraversalFrame* m_pTraversal;
  ULONG m_uNumDims;
  ULONG* m_pHighMarks;         // per physical dimension (one word when 0-dim)
  bool m_bPermuted;
  ULONG* m_pPermutation;       // per logical dimension: its physical one
  ULONG* m_pCurIndex;          // per physical dimension
  // Bookkeeping: whether this overlay is counted on its parent, the stored
  // version and overlay word while the object is being read.
  bool m_bRegisteredView;
  ULONG m_uStoredVersion;
  ULONG m_uStoredOverlay;
  ULONG m_uStoredChildId;
};

// ---- template members ----------------------------------------------------------

template <class Visit>
void NArray::ForEachElement(Visit visit) const {
  const ULONG count = GetNumElements();
  if (count == 0) return;
  if (m_pOverlayParent == nullptr) {
    for (ULONG k = 0; k < count; ++k) {
      if (!visit(Location{const_cast<NArray*>(this), k}, k)) return;
    }
    return;
  }
  ULONG inlineIndex[8] = {};
  ULONG* index = DimWords() <= 8 ? inlineIndex : new ULONG[DimWords()]();
  ULONG k = 0;
  do {
    Location where{};
    if (LocatePhysical(index, &where) && !visit(where, k)) break;
    ++k;
  } while (NextIndex(index, m_pHighMarks, m_uNumDims));
  if (index != inlineIndex) delete[] index;
}

template <class CopyRow>
void NArray::ForEachCommonRow(const ULONG* newMarks, CopyRow copyRow) const {
  const ULONG n = m_uNumDims;
  if (n == 0) {
    if (newMarks[0] > 0 && m_pHighMarks[0] > 0) copyRow(0u, 0u, 1u);
    return;
  }
  ULONG inlineWords[16] = {};
  ULONG* common = n <= 8 ? inlineWords : new ULONG[2 * n]();
  ULONG* index = common + n;
  bool any = true;
  for (ULONG p = 0; p < n; ++p) {
    common[p] = newMarks[p] < m_pHighMarks[p] ? newMarks[p] : m_pHighMarks[p];
    any = any && common[p] > 0;
  }
  if (any) {
    do {
      ULONGLONG from = 0, to = 0, oldStride = 1, newStride = 1;
      for (ULONG p = n; p-- > 0;) {
        from += index[p] * oldStride;
        to += index[p] * newStride;
        oldStride *= m_pHighMarks[p];
        newStride *= newMarks[p];
      }
      copyRow(static_cast<ULONG>(from), static_cast<ULONG>(to), common[n - 1]);
    } while (NextIndex(index, common, n - 1));
  }
  if (common != inlineWords) delete[] common;
}

template <class Visit>
bool NArray::ForEachPlaced(const NArray* source, const ULONG* origin, Visit visit) {
  const ULONG n = m_uNumDims;
  const ULONG words = DimWords();
  if (source->GetNumElements() == 0) return true;
  ULONG inlineWords[24] = {};
  ULONG* wanted = words <= 8 ? inlineWords : new ULONG[3 * words]();
  ULONG* from = wanted + words;
  ULONG* to = from + words;
  bool ok = true;
  bool grow = false;
  for (ULONG d = 0; d < words && ok; ++d) {
    const ULONGLONG end = (n == 0 ? 0 : ULONGLONG{origin[d]}) + source->m_pHighMarks[d];
    ok = end <= 0xFFFFFFFFull;
    wanted[d] = static_cast<ULONG>(end) > m_pHighMarks[d] ? static_cast<ULONG>(end) : m_pHighMarks[d];
    grow = grow || wanted[d] != m_pHighMarks[d];
  }
  ok = ok && (!grow || SetHighMarks(wanted));
  if (ok) {
    do {
      for (ULONG d = 0; d < n; ++d) to[d] = origin[d] + from[d];
      Location a{}, b{};
      if (source->LocatePhysical(from, &a) && LocatePhysical(to, &b)) visit(a, b);
    } while (NextIndex(from, source->m_pHighMarks, n));
  }
  if (wanted != inlineWords) delete[] wanted;
  return ok;
}

template <class DataSize>
ULONG NArray::StoredPartSize(ULONG part, ULONG extraBytes, DataSize dataSize) const {
  switch (part) {
    case 0:
      return HeaderPartSize(extraBytes);
    case 1:
      return OverlayPartSize();
    case 2:
      return IsOverlay() ? 1 : dataSize();
    default:
      return 0;
  }
}

template <class WriteExtras, class WriteData>
bool NArray::WriteStoredPart(ULONG part, StreamProxy* proxy, WriteExtras writeExtras, WriteData writeData) const {
  if (proxy == nullptr) return false;
  switch (part) {
    case 0:
      return WriteHeaderPart(proxy) && writeExtras();
    case 1:
      return WriteOverlayPart(proxy);
    case 2:
      return IsOverlay() ? WriteEmptyDataPart(proxy) : writeData();
    default:
      return false;
  }
}

template <class FreeData, class ReadExtras, class ReadData>
bool NArray::ReadStoredPart(ULONG part, ULONG availableBytes, ULONG extraBytes, StreamProxy* proxy, FreeData freeData,
                            ReadExtras readExtras, ReadData readData) {
  if (proxy == nullptr) return false;
  switch (PartRole(part)) {
    case 0:
      freeData();
      return ReadHeaderPart(availableBytes, extraBytes, proxy) && readExtras();
    case 1:
      return ReadOverlayPart(availableBytes, proxy);
    case 2:
      if (m_uStoredOverlay != 0) return ReadEmptyDataPart(availableBytes, proxy);
      freeData();
      return readData(availableBytes);
    default:
      return false;
  }
}

template <class FreeData>
bool NArray::DestroyWithData(TagRef* self, FreeData freeData) {
  if (static_cast<NArray*>(self)->m_uViewCount > 0) return false;
  freeData();
  return BaseDestroy(self);
}
