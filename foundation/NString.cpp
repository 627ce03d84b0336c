// NString: n-dimensional arrays of owned 8-bit and wide strings, and text
// views on numeric arrays.
#include "foundation/NString.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "foundation/ErrorLog.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "foundation/NVector.h"
#include "foundation/StreamProxy.h"

namespace {

// Visits the slot of every element of `s` (own table or overlay) in
// row-major physical order; `visit(slot)` returns false to stop.
template <class Visit>
void ForEachSlot(const NString* s, Visit visit) {
  // An element without a slot is skipped and the walk goes on; only the visitor can end it early.
  s->ForEachElement([&](const NArray::Location& where, ULONG) {
    void** slot = s->SlotOf(where);
    return slot == nullptr || visit(slot);
  });
}

}  // namespace

// ---- NString -------------------------------------------------------------------

NString::NString(ULONG type, ULONG numDims, const ULONG* highMarks) : NArray(numDims), m_ppTable(nullptr) {
  // The caller supplies the type code, which Duplicate later compares so that 8-bit and wide
  // arrays are not mixed.
  m_uType = type;
  InstallArrayEntries<NString>();
  if (highMarks != nullptr) SetHighMarks(highMarks);
}

// Counts characters, not bytes, and leaves out the terminator. Null counts as 0, so an element
// without a string measures the same as an empty text.
ULONG NString::TextLength(const void* text) const {
  if (text == nullptr) return 0;
  ULONG n = 0;
  if (CharSize() == 1) {
    const auto* p = static_cast<const char*>(text);
    while (p[n] != 0) ++n;
  } else {
    const auto* p = static_cast<const WCHAR*>(text);
    while (p[n] != 0) ++n;
  }
  return n;
}

void* NString::CopyText(const void* text) const {
  if (text == nullptr) return nullptr;
  // The size is worked out in 64 bits and includes the terminator: a wide "abc" takes (3 + 1) * 2
  // = 8 bytes. Null comes back for null text as well as for failure, so callers must check the
  // input to tell them apart.
  const ULONGLONG bytes = (ULONGLONG{TextLength(text)} + 1) * CharSize();
  if (bytes > 0xFFFFFFFFull) return nullptr;
  void* copy = TagRefMalloc(static_cast<ULONG>(bytes));
  if (copy != nullptr) std::memcpy(copy, text, static_cast<SIZE_T>(bytes));
  return copy;
}

bool NString::TextEqual(const void* a, const void* b) const {
  // Null equals nothing, not even another null, so an element without a string matches no search
  // text, the empty text included.
  if (a == nullptr || b == nullptr) return false;
  const ULONG n = TextLength(a);
  return n == TextLength(b) && std::memcmp(a, b, static_cast<SIZE_T>(n) * CharSize()) == 0;
}

void** NString::SlotOf(const Location& where) const {
  const auto* holder = static_cast<const NString*>(where.holder);
  // A holder with another character size is refused because its strings would be read with the
  // wrong width. Callers must handle a null slot as well as a slot that holds null.
  if (holder->m_ppTable == nullptr || holder->CharSize() != CharSize()) return nullptr;
  return &holder->m_ppTable[where.offset];
}

void NString::FreeAll() {
  if (m_ppTable != nullptr) {
    // The element count comes from the current bounds, so this has to run before the bounds
    // change; otherwise strings would be missed or the loop would leave the table.
    const ULONG n = GetNumElements();
    for (ULONG k = 0; k < n; ++k) TagRefFree(m_ppTable[k]);
  }
  TagRefFree(m_ppTable);
  m_ppTable = nullptr;
}

void* NString::GenAt(const ULONG* index, ULONG count) {
  Location where{};
  // Looks the element up without growth, so an index beyond the bounds gives null and leaves the
  // array unchanged.
  if (!Locate(index, count, false, nullptr, &where)) return nullptr;
  void** slot = SlotOf(where);
  if (slot == nullptr || *slot == nullptr) return nullptr;
  const ULONGLONG bytes = (ULONGLONG{TextLength(*slot)} + 1) * CharSize();
  if (bytes > 0xFFFFFFFFull) return nullptr;
  // The copy comes from i_malloc, not from TagRefMalloc as the table's strings do. It belongs to
  // the caller and stays independent of later changes to the element.
  void* copy = i_malloc(static_cast<ULONG>(bytes), nullptr);
  if (copy != nullptr) std::memcpy(copy, *slot, static_cast<SIZE_T>(bytes));
  return copy;
}

void** NString::RefAt(const ULONG* index, ULONG count) {
  Location where{};
  // May grow the array to reach the index. The returned slot lies inside the table, so it is valid
  // only until the table is next reallocated or freed.
  if (!Locate(index, count, true, "NString::Ref (unsigned long uIndex0, ...)", &where)) return nullptr;
  return SlotOf(where);
}

bool NString::SetAt(const void* text, const ULONG* index, ULONG count) {
  void** slot = RefAt(index, count);
  if (slot == nullptr) return false;
  // The copy is made before the old string is freed, so a failed allocation keeps the old text,
  // and an element can be set from its own string. Null text empties the element.
  void* copy = CopyText(text);
  if (text != nullptr && copy == nullptr) return false;
  TagRefFree(*slot);
  *slot = copy;
  return true;
}

bool NString::Duplicate(NString* other) {
  // Copying onto itself succeeds at once; going on would free the strings that are about to be
  // copied.
  if (other == this) return true;
  if (other == nullptr || other->m_uType != m_uType || m_uViewCount > 0) return false;
  return CopyDetached([&] { return CopyStrings(other); });
}

bool NString::CopyStrings(NString* other) {
  // The old strings are released while the old bounds still describe the table, then the new shape
  // is adopted.
  FreeAll();
  if (!AdoptShape(other)) return false;
  const ULONG count = GetNumElements();
  if (count == 0) return true;
  // The table size is computed in 64 bits; one that does not fit a ULONG is treated like a failed
  // allocation.
  const ULONGLONG bytes = ULONGLONG{count} * sizeof(void*);
  m_ppTable = bytes > 0xFFFFFFFFull ? nullptr : static_cast<void**>(TagRefMalloc(static_cast<ULONG>(bytes)));
  if (m_ppTable == nullptr) {
    // The bounds return to zero so that they do not promise elements for which there is no table.
    SetHighMarksPadded(nullptr, 0);
    return false;
  }
  // The other array's physical layout (view or not) is this array's.
  bool ok = true;
  other->ForEachElement([&](const Location& where, ULONG k) {
    void** slot = other->SlotOf(where);
    // Elements without a string are passed over and their table entry is not written, so this
    // relies on TagRefMalloc handing back zeroed memory.
    if (slot == nullptr || *slot == nullptr) return true;
    m_ppTable[k] = CopyText(*slot);
    // A failed string copy does not stop the walk: the remaining strings are still copied, and the
    // result is false.
    ok = ok && m_ppTable[k] != nullptr;
    return true;
  });
  return ok;
}

bool NString::SetAllText(const void* text) {
  bool ok = true;
  ForEachSlot(this, [&](void** slot) {
    // Each element gets its own copy, because each string is freed separately later.
    void* copy = CopyText(text);
    if (text != nullptr && copy == nullptr) {
      // Stops at the first failed copy. Elements already visited keep the new text and the others
      // keep their old one.
      ok = false;
      return false;
    }
    TagRefFree(*slot);
    *slot = copy;
    return true;
  });
  return ok;
}

bool NString::FindText(const void* text) {
  if (m_pTraversal == nullptr) {
    err_PostMessage("NString::Find : traversal was not properly initialized.");
    return false;
  }
  // The search begins at the current position and includes it, and a match leaves the traversal
  // there. To find the next match, the caller must first step on, or the same element is found
  // again.
  if (m_pTraversal->ended) return false;
  do {
    if (TextEqual(CurrentText(), text)) return true;
  } while (TraversalNext());
  return false;
}

ULONG NString::GetMaxLength() const {
  ULONG longest = 0;
  ForEachSlot(this, [&](void** slot) {
    // Lengths are in characters without the terminator, so a buffer for the longest string needs
    // one more. An array with no strings gives 0.
    const ULONG n = TextLength(*slot);
    if (n > longest) longest = n;
    return true;
  });
  return longest;
}

void* NString::CurrentText() const {
  Location where{};
  if (!LocateCurrent(&where)) return nullptr;
  void** slot = SlotOf(where);
  // This is the stored string itself, not a copy, so it must not be freed and lasts only as long
  // as the element keeps it.
  return slot == nullptr ? nullptr : *slot;
}

bool NString::OverlayAt(NString* source, const ULONG* origin, ULONG count) {
  if (!CheckPlacedSource(source, count, "NString::Overlay (NString * pToCopy, ...)")) return false;
  if (SharesStorageWith(source)) {
    // The source shows this array's own strings (this array itself, or a
    // view on the same table): an element filled by the copy must not be
    // read again as a source element. Copy from a snapshot.
    NString* snapshot = new NString(m_uType, 0, nullptr);
    if (snapshot == nullptr) return false;
    // Duplicate gives the snapshot a table of its own, so the nested call no longer shares storage
    // and goes straight to the copy loop.
    const bool ok = snapshot->Duplicate(source) && OverlayAt(snapshot, origin, count);
    // The snapshot is released whether or not the copy worked.
    snapshot->DeleteIfUntagged();
    return ok;
  }
  bool copied = true;
  const bool placed = ForEachPlaced(source, origin, [&](const Location& from, const Location& to) {
    void** sa = source->SlotOf(from);
    void** sb = SlotOf(to);
    // Only empty elements take the source's string.
    if (sa == nullptr || sb == nullptr || *sa == nullptr || *sb != nullptr) return;
    *sb = CopyText(*sa);
    // One failed copy makes the result false, but the remaining elements are still placed.
    copied = copied && *sb != nullptr;
  });
  return placed && copied;
}

bool NString::SwapAt(const ULONG* a, const ULONG* b, ULONG count) {
  // The same condition that guards ReallocateEntry also guards swapping.
  if (!CanReshape()) return false;
  Location wa{}, wb{};
  if (!Locate(a, count, false, "NString::Swap A (unsigned long uIndexA0, ...)", &wa)) {
    // The range error is declared only when the number of indices fits the dimensions; with a
    // wrong number, the range is not what failed.
    if (count == m_uNumDims) err_DeclareCode("NString::Swap A (unsigned long uIndexA0, ...)", ERR_CODE_INDEX_RANGE);
    return false;
  }
  if (!Locate(b, count, false, "NString::Swap B (unsigned long uIndexA0, ...)", &wb)) {
    // The lookup of A has already succeeded with the same count, so no test of the count is needed
    // here.
    err_DeclareCode("NString::Swap B (unsigned long uIndexA0, ...)", ERR_CODE_INDEX_RANGE);
    return false;
  }
  void** sa = SlotOf(wa);
  void** sb = SlotOf(wb);
  if (sa == nullptr || sb == nullptr) return false;
  // Only the pointers change places; no text is copied or allocated, and swapping an element with
  // itself changes nothing.
  void* t = *sa;
  *sa = *sb;
  *sb = t;
  return true;
}

// ---- entries -----------------------------------------------------------------

bool NString::ReallocateEntry(NArray* self) {
  auto* s = static_cast<NString*>(self);
  if (!s->CanReshape()) return false;
  // As in NMark, the requested bounds are taken from m_pCurIndex. Every check and the allocation
  // come before the first change, so a refusal leaves the strings and bounds intact.
  const ULONG* wanted = s->m_pCurIndex;
  const ULONGLONG count = s->CountOf(wanted);
  // An array without dimensions can hold no more than one string.
  if (s->m_uNumDims == 0 && count > 1) return false;
  const ULONGLONG bytes = count * sizeof(void*);
  if (bytes > 0xFFFFFFFFull) return false;
  void** table = nullptr;
  if (count > 0) {
    table = static_cast<void**>(TagRefMalloc(static_cast<ULONG>(bytes)));
    if (table == nullptr) return false;
  }
  // Taken before the bounds are overwritten, because the loop that frees leftovers must cover the
  // old table.
  const ULONG oldCount = s->GetNumElements();
  if (s->m_ppTable != nullptr && table != nullptr) {
    // Move the pointers of the common region row by row.
    s->ForEachCommonRow(wanted, [&](ULONG from, ULONG to, ULONG n) {
      for (ULONG k = 0; k < n; ++k) {
        table[to + k] = s->m_ppTable[from + k];
        // Clearing the old entry hands the string over to the new table, so the loop below does
        // not free it. When a row shrinks from 5 to 3, entries 0 to 2 move and strings 3 and 4 are
        // freed.
        s->m_ppTable[from + k] = nullptr;
      }
    });
  }
  // Strings outside the new bounds are freed.
  if (s->m_ppTable != nullptr) {
    for (ULONG k = 0; k < oldCount; ++k) TagRefFree(s->m_ppTable[k]);
  }
  TagRefFree(s->m_ppTable);
  s->m_ppTable = table;
  std::memcpy(s->m_pHighMarks, wanted, s->DimWords() * sizeof(ULONG));
  return true;
}

bool NString::DestroyEntry(TagRef* self) {
  auto* s = static_cast<NString*>(self);
  return DestroyWithData(self, [s] { s->FreeAll(); });
}

ULONG NString::DataPartSize() const {
  // Every element stores its characters and a terminator (an empty one
  // only the terminator).
  ULONGLONG bytes = ULONGLONG{GetNumElements()} * CharSize();
  // Adds the characters to the terminators counted above: the 8-bit texts "ab", "" and "c" need 3
  // + 3 = 6 bytes, the same number WritePartEntry writes.
  ForEachSlot(this, [&](void** slot) {
    bytes += ULONGLONG{TextLength(*slot)} * CharSize();
    return true;
  });
  // A total beyond 32 bits is reported as the largest ULONG rather than wrapping to a small size.
  return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(bytes);
}

ULONG NString::PartSizeEntry(TagRef* self, ULONG part) {
  auto* s = static_cast<NString*>(self);
  // The extra size is 0 because strings add nothing to the NArray header, which is also why the
  // header callbacks below simply return true.
  return s->StoredPartSize(part, 0, [s] { return s->DataPartSize(); });
}

bool NString::WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy) {
  auto* s = static_cast<NString*>(self);
  return s->WriteStoredPart(
      part, proxy, [] { return true; },
      [&] {
        // Two zero bytes cover both cases: one is written as the terminator of 8-bit text, both
        // for wide text.
        const BYTE zero[2] = {0, 0};
        const ULONG cs = s->CharSize();
        const ULONG count = s->GetNumElements();
        for (ULONG k = 0; k < count; ++k) {
          // With no table, each element is written as an empty text, so the part still has one
          // terminator per element.
          const void* text = s->m_ppTable != nullptr ? s->m_ppTable[k] : nullptr;
          const SIZE_T bytes = static_cast<SIZE_T>(s->TextLength(text)) * cs;
          if (bytes > 0 && proxy->Write(text, 1, bytes) != bytes) return false;
          if (proxy->Write(zero, 1, cs) != cs) return false;
        }
        return true;
      });
}

bool NString::ReadPartEntry(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy) {
  auto* s = static_cast<NString*>(self);
  // FreeAll is passed along to drop the current strings. The bounds must be known by the time
  // ReadTexts runs, since it takes the element count from them.
  return s->ReadStoredPart(
      part, availableBytes, 0, proxy, [s] { s->FreeAll(); }, [] { return true; },
      [&](ULONG available) { return s->ReadTexts(available, proxy); });
}

// Rebuilds the table from consecutive terminated texts. The bytes a b 0 0 c 0 with three 8-bit
// elements give "ab", no string and "c", and the position ends at 6, exactly the block size.
bool NString::ReadTexts(ULONG availableBytes, StreamProxy* proxy) {
  const ULONG cs = CharSize();
  const ULONG count = GetNumElements();
  // Every element needs at least its terminator.
  if (ULONGLONG{count} * cs > availableBytes) return false;
  // With no elements there must be no bytes either; leftover data makes the read fail.
  if (count == 0) return availableBytes == 0;
  // The whole block at once (its size comes from the file: no exception
  // when it cannot be had, just a refused read).
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[availableBytes]);
  if (buffer == nullptr) return false;
  const std::span<const BYTE> block(buffer.get(), availableBytes);
  if (proxy->Read(buffer.get(), 1, availableBytes) != availableBytes) return false;
  m_ppTable = static_cast<void**>(TagRefMalloc(static_cast<ULONG>(ULONGLONG{count} * sizeof(void*))));
  if (m_ppTable == nullptr) return false;
  SIZE_T at = 0;
  // The search moves in whole characters, so a wide terminator counts only on a character
  // boundary, and a wide character with one zero byte does not end the text.
  for (ULONG k = 0; k < count; ++k) {
    // Find the terminator inside the block.
    SIZE_T end = at;
    while (end + cs <= block.size() && !(block[end] == 0 && (cs == 1 || block[end + 1] == 0))) end += cs;
    if (end + cs > block.size()) return false;  // runs past the end of the block
    // An empty text allocates nothing and leaves the entry null, so a stored "" comes back as an
    // element without a string.
    if (end > at) {
      void* text = TagRefMalloc(static_cast<ULONG>(end - at + cs));
      if (text == nullptr) return false;
      // Only the characters are copied. The extra cs bytes are not written here, so the terminator
      // depends on TagRefMalloc returning zeroed memory.
      std::memcpy(text, block.data() + at, end - at);
      m_ppTable[k] = text;
    }
    at = end + cs;
  }
  // The texts must use up the block exactly; bytes left after the last terminator make the read
  // fail.
  return at == block.size();
}

bool NString::FinalizeReadEntry(TagRef* self) {
  auto* s = static_cast<NString*>(self);
  if (!s->FinalizeShape()) return false;
  // A view has no table of its own, an empty array needs none, and a table that was read is kept.
  // In the remaining case one is created, because SlotOf would otherwise find no slot for any
  // element.
  if (s->IsOverlay() || s->GetNumElements() == 0 || s->m_ppTable != nullptr) return true;
  // No data part was read: every element is empty.
  s->m_ppTable = static_cast<void**>(TagRefMalloc(static_cast<ULONG>(ULONGLONG{s->GetNumElements()} * sizeof(void*))));
  return s->m_ppTable != nullptr;
}

// ---- NStringChar -----------------------------------------------------------------

NStringChar::NStringChar(NStringChar* source, ULONG mode, const ULONG* ranges, ULONG rangeWords) : NStringChar() {
  if (source == nullptr || source->GetType() != TAGREF_TYPE_NSTRING_CHAR) {
    // The type is cleared so that later type checks, such as those in Duplicate and SetInto, do
    // not accept this object as a string array.
    m_uType = TAGREF_TYPE_NONE;
    err_DeclareCode("NStringChar::NStringChar (NStringChar *)", ERR_CODE_TAG_TYPE_MISMATCH);
    return;
  }
  // Mode 1 makes an independent copy of the strings, while mode 2 attaches to the source as a view
  // of the given ranges. Any other mode declares an error and leaves an array without dimensions.
  if (mode == 1) {
    Duplicate(source);
  } else if (mode == 2) {
    AttachOverlay(source, ranges, rangeWords);
  } else {
    err_DeclareCode("NStringChar::NStringChar (NStringChar *, unsigned long, ...)", ERR_CODE_PROGRAM_ERROR);
  }
}

namespace {

// Text of a numeric element of types 5, 9 and 10 into `out` (no growth);
// false when the element does not exist or the type has no text form.
bool NumberText(NArray* array, const ULONG* index, ULONG count, char* out, ULONG size, const char* source) {
  // The cast holds only for numeric vectors, so callers check HasTextForm first.
  auto* v = static_cast<NVector*>(array);
  const void* p = v->ElementAtNoGrow(index, count, source);
  if (p == nullptr) return false;
  switch (array->GetType()) {
    case TAGREF_TYPE_NVECTOR_INT: {
      LONG value;
      // The bytes are copied into a typed local, so the element's address needs no particular
      // alignment.
      std::memcpy(&value, p, sizeof(value));
      return nconv::FormatInt(value, out, size);
    }
    case TAGREF_TYPE_NVECTOR_FLOAT: {
      float value;
      std::memcpy(&value, p, sizeof(value));
      return nconv::FormatFloat(value, out, size);
    }
    case TAGREF_TYPE_NVECTOR_DOUBLE: {
      double value;
      std::memcpy(&value, p, sizeof(value));
      return nconv::FormatDouble(value, out, size);
    }
    default:
      return false;
  }
}

// Narrower than what SetInto accepts: char and short elements can be set from text but have no
// text form here.
bool HasTextForm(ULONG type) {
  return type == TAGREF_TYPE_NVECTOR_INT || type == TAGREF_TYPE_NVECTOR_FLOAT || type == TAGREF_TYPE_NVECTOR_DOUBLE;
}

// Smallest caller buffer accepted for the text of a number type.
ULONG MinimumNumberBuffer(ULONG type) {
  switch (type) {
    case TAGREF_TYPE_NVECTOR_INT:
      // The longest 32-bit value, -2147483648, takes 11 characters plus the terminator and so just
      // fits.
      return 12;
    case TAGREF_TYPE_NVECTOR_FLOAT:
      return 20;
    // Reached for doubles, as RepFrom has already turned away types without a text form.
    default:
      return 34;
  }
}

}  // namespace

char* NStringChar::GenFrom(NArray* array, const ULONG* index, ULONG count) {
  static constexpr const char* kSource = "NStringChar::Gen (unsigned long uIndex0, ...)";
  // Arrays without dimensions are refused here for strings and numbers alike.
  if (array == nullptr || array->GetNumDims() == 0) return nullptr;
  const ULONG type = array->GetType();
  // For string arrays an element without a string yields null, whereas RepFrom writes an empty
  // text for it.
  if (type == TAGREF_TYPE_NSTRING_CHAR) return static_cast<char*>(static_cast<NString*>(array)->GenAt(index, count));
  if (!HasTextForm(type)) {
    err_DeclareCode(kSource, ERR_CODE_TAG_TYPE_MISMATCH);
    return nullptr;
  }
  char text[64];
  if (!NumberText(array, index, count, text, sizeof(text), kSource)) return nullptr;
  const SIZE_T bytes = std::strlen(text) + 1;
  // Allocated with i_malloc as in GenAt, so the caller owns the result the same way whichever type
  // the array has.
  auto* copy = static_cast<char*>(i_malloc(static_cast<ULONG>(bytes), nullptr));
  if (copy != nullptr) std::memcpy(copy, text, bytes);
  return copy;
}

// Writes into the caller's buffer and returns it, or null on failure. A text that does not fit is
// refused, never cut short.
char* NStringChar::RepFrom(NArray* array, char* buffer, ULONG bufferLength, const ULONG* index, ULONG count) {
  static constexpr const char* kSource = "NStringChar::Rep (char * pVal, unsigned long uValLength, uIndex0 ...)";
  if (array == nullptr || buffer == nullptr) return nullptr;
  const ULONG type = array->GetType();
  if (type == TAGREF_TYPE_NSTRING_CHAR) {
    auto* s = static_cast<NString*>(array);
    Location where{};
    // The lookup does not grow the array, so an index out of bounds gives null rather than an
    // empty text.
    if (!s->Locate(index, count, false, nullptr, &where)) return nullptr;
    void** slot = s->SlotOf(where);
    const char* text = slot != nullptr && *slot != nullptr ? static_cast<const char*>(*slot) : "";
    const SIZE_T bytes = std::strlen(text) + 1;
    // The length is in bytes and includes the terminator, so "abc" needs a buffer of at least 4.
    if (bytes > bufferLength) return nullptr;
    std::memcpy(buffer, text, bytes);
    return buffer;
  }
  if (!HasTextForm(type)) {
    err_DeclareCode(kSource, ERR_CODE_TAG_TYPE_MISMATCH);
    return nullptr;
  }
  // The limit depends on the type, not on the actual number: even "7" from an int array is refused
  // when the buffer has fewer than 12 bytes.
  if (bufferLength < MinimumNumberBuffer(type)) return nullptr;
  char text[64];
  if (!NumberText(array, index, count, text, sizeof(text), kSource)) return nullptr;
  const SIZE_T bytes = std::strlen(text) + 1;
  // The real length is checked as well, so the copy does not depend on the per-type minimum being
  // large enough.
  if (bytes > bufferLength) return nullptr;
  std::memcpy(buffer, text, bytes);
  return buffer;
}

char** NStringChar::RefIn(NArray* array, const ULONG* index, ULONG count) {
  if (array == nullptr) return nullptr;
  const ULONG type = array->GetType();
  // This branch only adds a report; control then falls into the type check below, which declares
  // the error and returns null.
  if (type == TAGREF_TYPE_TRANSFORM_OPTIONS) {
    // A transform option record handed over where names were expected: leave
    // a trace of who holds it. The report goes to the current folder (the
    // name the message gives), not to the root of a drive.
    char text[128];
    std::snprintf(text, sizeof(text), "Bogus NStringChar (acutual TransformOptions) Tags reported in BogusTR.txt  pointer=%p",
                  static_cast<void*>(array));
    err_PostMessage(text);
    array->TagReport("BogusTR.txt");
  }
  if (type != TAGREF_TYPE_NSTRING_CHAR) {
    const std::string note = "About to crash in NStringChar::Ref: GetType ()= " + std::to_string(type);
    err_PostMessage(note.c_str());
    err_DeclareCode("NStringChar::Ref (unsigned long uIndex0, ...)", ERR_CODE_TAG_TYPE_MISMATCH, ERR_SEV_CRITICAL);
    return nullptr;
  }
  // Goes through RefAt, so the array may grow, and the returned slot lasts only until the table is
  // replaced.
  return reinterpret_cast<char**>(static_cast<NString*>(array)->RefAt(index, count));
}

bool NStringChar::SetInto(NArray* array, const char* text, const ULONG* index, ULONG count) {
  static constexpr const char* kSource = "NStringChar::Set (char * pVal, ...)";
  if (array == nullptr) return false;
  const ULONG type = array->GetType();
  // String arrays may grow to take the text; the numeric path below looks elements up without
  // growth and fails beyond the bounds.
  if (type == TAGREF_TYPE_NSTRING_CHAR) return static_cast<NString*>(array)->SetAt(text, index, count);
  // The range test relies on the type codes from CHAR to INT being contiguous. A type added
  // between them would land in the default case below and be written as 4 bytes.
  const bool integer = type >= TAGREF_TYPE_NVECTOR_CHAR && type <= TAGREF_TYPE_NVECTOR_INT;
  const bool real = type == TAGREF_TYPE_NVECTOR_FLOAT || type == TAGREF_TYPE_NVECTOR_DOUBLE;
  if (!integer && !real) {
    err_DeclareCode(kSource, ERR_CODE_TAG_TYPE_MISMATCH);
    return false;
  }
  void* p = static_cast<NVector*>(array)->ElementAtNoGrow(index, count, kSource);
  if (p == nullptr) {
    if (count == array->GetNumDims()) err_DeclareCode(kSource, ERR_CODE_TAG_TYPE_MISMATCH);
    return false;
  }
  if (integer) {
    // Decimal text read as a 32-bit integer (saturating), then kept in the
    // element's own width.
    const LONGLONG wide = nconv::ParseInteger(text);
    // Clamps before narrowing, so 3000000000 becomes 2147483647 rather than a negative number.
    const LONG value = wide > std::numeric_limits<LONG>::max()   ? std::numeric_limits<LONG>::max()
                       : wide < std::numeric_limits<LONG>::min() ? std::numeric_limits<LONG>::min()
                                                                 : static_cast<LONG>(wide);
    // The narrower types keep just the low bits and do not saturate: 300 stored in a char element
    // leaves 44, and -1 in a USHORT element leaves 65535.
    const auto bits = static_cast<ULONG>(value);
    switch (type) {
      case TAGREF_TYPE_NVECTOR_CHAR:
      case TAGREF_TYPE_NVECTOR_UCHAR: {
        const auto b = static_cast<BYTE>(bits);
        std::memcpy(p, &b, 1);
        break;
      }
      case TAGREF_TYPE_NVECTOR_SHORT:
      case TAGREF_TYPE_NVECTOR_USHORT: {
        const auto w = static_cast<USHORT>(bits);
        std::memcpy(p, &w, 2);
        break;
      }
      default:
        std::memcpy(p, &value, 4);
        break;
    }
    return true;
  }
  // Both real types are parsed as double; a float element is narrowed only afterwards.
  const double value = nconv::ParseReal(text);
  if (type == TAGREF_TYPE_NVECTOR_FLOAT) {
    const float f = nconv::NarrowToFloat(value);
    std::memcpy(p, &f, sizeof(f));
  } else {
    std::memcpy(p, &value, sizeof(value));
  }
  return true;
}

void NStringChar::Report1D(const char* title, ULONG maxCount) {
  if (m_uNumDims != 1) {
    err_PostMessage("NStringChar :: Report1D works only with 1D strings");
    return;
  }
  ULONG n = GetHighMark(0);
  // A maxCount of 0 means no limit. The heading shows the number of lines that follow, which can
  // be smaller than the array.
  if (maxCount != 0 && n > maxCount) n = maxCount;
  const std::string head = std::string(title != nullptr ? title : "") + " " + std::to_string(n);
  err_PostMessage(head.c_str());
  for (ULONG k = 0; k < n; ++k) {
    const ULONG index[1] = {k};
    Location where{};
    // Elements without a string are still listed, with an empty text after the tab, so the line
    // numbers stay in step with the indices.
    const char* text = "";
    if (Locate(index, 1, false, nullptr, &where)) {
      void** slot = SlotOf(where);
      if (slot != nullptr && *slot != nullptr) text = static_cast<const char*>(*slot);
    }
    const std::string line = "Index:" + std::to_string(static_cast<int>(k)) + "\t" + text;
    err_PostMessage(line.c_str());
  }
}

// ---- NStringWChar ----------------------------------------------------------------

NStringWChar::NStringWChar(NStringWChar* source) : NStringWChar() {
  // The base constructor has already set up an empty wide array. A null or mismatched source
  // clears its type, as in NStringChar, and nothing is copied.
  if (source == nullptr || source->GetType() != TAGREF_TYPE_NSTRING_WCHAR) {
    m_uType = TAGREF_TYPE_NONE;
    err_DeclareCode("NStringWChar::NStringWChar (NStringWChar *)", ERR_CODE_TAG_TYPE_MISMATCH);
    return;
  }
  Duplicate(source);
}
