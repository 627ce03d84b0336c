// NString: n-dimensional arrays of strings, one owned copy per element
// (NArray.h gives shape, growth, overlays, traversal and the storage header).
//   NStringChar  (type code 12): 8-bit (UTF-8) strings, char
//   NStringWChar (type code 13): 16-bit wide strings, WCHAR (char16_t)
//
//   NStringChar* names = new NStringChar(1, 3);   // check for null
//   names->Set("a", 0);  names->Set(nullptr, 1);  names->Set("bc", 2);
//   const char* s = *names->Ref(0);        // the stored text (null: empty)
//   char* copy = names->Gen(2);            // new copy, release with i_free
//
// An empty element is a null pointer; an empty text and a missing one are
// the same after storage. Strings are blocks of heap 3 owned by the array.
//
// NStringChar is also a text view on numeric arrays: its static GenFrom /
// RepFrom / SetInto forms (and the member forms on whatever array `this`
// really is) accept an NVectorInt (5, "%i"), NVectorFloat (9, "%e" when
// |v| > 999999, else "%f") and NVectorDouble (10, "%.14e" / "%f") for texts
// and, for SetInto, the numeric types 1 to 5 (decimal, kept in the element's
// own width), 9 and 10 (real). Other types declare error 10156.
//
// Stored data part: every element in row-major order as its characters with
// the terminator (a lone terminator for an empty element): one byte per
// character for type 12, two little-endian bytes for type 13. An overlay
// stores one zero byte.
#pragma once

#include <concepts>

#include "foundation/NArray.h"
#include "foundation/TagRefTypes.h"

class NString : public NArray {
 public:
  // numDims with its sizes (null: all 0); every element empty.
  NString(ULONG type, ULONG numDims, const ULONG* highMarks);
  // Bytes per character: 1 for type 12, 2 for type 13.
  ULONG CharSize() const { return m_uType == TAGREF_TYPE_NSTRING_WCHAR ? 2u : 1u; }

  // New copy of the element (i_malloc, the caller frees it with i_free);
  // null for an index beyond the bounds or an empty element.
  void* GenAt(const ULONG* index, ULONG count);
  // Address of the element's pointer slot (growing the array when needed);
  // null when it cannot be had. The slot belongs to the array.
  void** RefAt(const ULONG* index, ULONG count);
  // Stores a copy of `text` (null empties the element), growing when needed;
  // false on an overlay or viewed array that would have to grow.
  bool SetAt(const void* text, const ULONG* index, ULONG count);

  // Copies shape and strings of `other` (same type code; refused while this
  // array has views).
  bool Duplicate(NString* other);
  // Every element becomes a copy of `text` (or empty).
  bool SetAllText(const void* text);
  // From the innermost traversal position onward, the first element equal to
  // `text` stops the traversal there (true); false at the end (also when
  // the traversal already ran past it). Without any traversal it posts
  // "NString::Find : traversal was not properly initialized." and gives
  // false.
  bool FindText(const void* text);
  // Longest element length in characters.
  ULONG GetMaxLength() const;
  // The string at the innermost traversal position (null at the end).
  void* CurrentText() const;
  // Copies the strings of `source` with its element (0, ..., 0) at `origin`,
  // only into elements that are empty. Errors (severity 2, source
  // "NString::Overlay (NString * pToCopy, ...)"): another type 10157,
  // another number of dimensions 10140, either array permuted 10141.
  bool OverlayAt(NString* source, const ULONG* origin, ULONG count);
  template <std::integral... I>
  bool Overlay(NString* source, I... origin) {
    NARRAY_INDEX_LIST(list, origin);
    return OverlayAt(source, list, sizeof...(I));
  }
  // Swaps the strings at two full index lists; refused on an overlay or
  // viewed array; an index beyond its high mark declares 10158.
  bool SwapAt(const ULONG* a, const ULONG* b, ULONG count);
  template <std::integral... I>
  bool Swap(I... ab) {
    NARRAY_INDEX_LIST(list, ab);
    if (sizeof...(I) % 2 != 0) return SwapAt(list, list, sizeof...(I));  // refused: count mismatch
    return SwapAt(list, list + sizeof...(I) / 2, sizeof...(I) / 2);
  }

  // ---- entries and helpers ----
  static bool ReallocateEntry(NArray* self);
  static bool DestroyEntry(TagRef* self);
  static ULONG PartSizeEntry(TagRef* self, ULONG part);
  static bool ReadPartEntry(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy);
  static bool WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy);
  static bool FinalizeReadEntry(TagRef* self);
  void** SlotOf(const Location& where) const;
  // Length in characters (without terminator) of a string of this type.
  ULONG TextLength(const void* text) const;
  // A heap-3 copy of a text of this type (null for null or on failure).
  void* CopyText(const void* text) const;
  bool TextEqual(const void* a, const void* b) const;
  void FreeAll();
  // Duplicate on an array that is not an overlay.
  bool CopyStrings(NString* other);
  // Byte size of the stored data part of an array that is not an overlay.
  ULONG DataPartSize() const;
  // Rebuilds the table from a stored data part of `availableBytes`.
  bool ReadTexts(ULONG availableBytes, StreamProxy* proxy);

  // ---- fields after the NArray fields ----
  void** m_ppTable;  // one pointer per element, row-major; null = empty
};

class NStringChar : public NString {
 public:
  NStringChar() : NString(TAGREF_TYPE_NSTRING_CHAR, 0, nullptr) {}
  template <std::integral N, std::integral... I>
  explicit NStringChar(N numDims, I... highMarks) : NString(TAGREF_TYPE_NSTRING_CHAR, static_cast<ULONG>(numDims), nullptr) {
    NARRAY_INDEX_LIST(list, highMarks);
    SetHighMarksPadded(list, sizeof...(I));
  }
  NStringChar(ULONG numDims, const ULONG* highMarks) : NString(TAGREF_TYPE_NSTRING_CHAR, numDims, highMarks) {}
  // Mode 1 duplicates `source`; mode 2 makes an overlay view with one (low,
  // high) pair per dimension (null ranges: the whole source); another mode
  // declares 10175. A source that is not type 12 makes this object's type
  // code 0 and declares 10156.
  // `rangeWords` is the number of words at `ranges`; pairs left out cover
  // their whole dimension (NArray.h).
  NStringChar(NStringChar* source, ULONG mode, const ULONG* ranges, ULONG rangeWords = kNArrayAllRanges);
  template <std::integral... I>
  NStringChar(NStringChar* source, ULONG mode, I... ranges)
      : NStringChar(source, mode, static_cast<const ULONG*>(RangeList<I...>{{static_cast<ULONG>(ranges)..., 0u}}.data),
                    static_cast<ULONG>(sizeof...(I))) {}

  // Text of the element: a string element as NString::GenAt; a numeric one
  // formatted (types 5, 9, 10). Null with no dimensions. The caller frees
  // the text with i_free.
  static char* GenFrom(NArray* array, const ULONG* index, ULONG count);
  // The same text into a caller buffer: null (no error) when it does not fit
  // (numbers need 12 bytes for type 5, 20 for type 9, 34 for type 10).
  static char* RepFrom(NArray* array, char* buffer, ULONG bufferLength, const ULONG* index, ULONG count);
  // Slot of a string element (growing when needed); any other type declares
  // 10156 with severity 3 and gives null.
  static char** RefIn(NArray* array, const ULONG* index, ULONG count);
  // Stores a copy of the text; a numeric element takes the converted number
  // (indices must lie within the bounds: else 10156).
  static bool SetInto(NArray* array, const char* text, const ULONG* index, ULONG count);

  template <std::integral... I>
  char* Gen(I... index) {
    NARRAY_INDEX_LIST(list, index);
    return GenFrom(this, list, sizeof...(I));
  }
  template <std::integral... I>
  char* Rep(char* buffer, ULONG bufferLength, I... index) {
    NARRAY_INDEX_LIST(list, index);
    return RepFrom(this, buffer, bufferLength, list, sizeof...(I));
  }
  template <std::integral... I>
  char** Ref(I... index) {
    NARRAY_INDEX_LIST(list, index);
    return RefIn(this, list, sizeof...(I));
  }
  template <std::integral... I>
  bool Set(const char* text, I... index) {
    NARRAY_INDEX_LIST(list, index);
    return SetInto(this, text, list, sizeof...(I));
  }

  bool SetAll(const char* text) { return SetAllText(text); }
  bool Find(const char* text) { return FindText(text); }
  char* Current() const { return static_cast<char*>(CurrentText()); }
  // Posts "title n" and then "Index:i\ttext" for the first n elements of a
  // one-dimensional array (n limited to maxCount when that is not 0).
  void Report1D(const char* title, ULONG maxCount);

 private:
  template <class... I>
  struct RangeList {
    ULONG data[sizeof...(I) + 1];
  };
};

class NStringWChar : public NString {
 public:
  NStringWChar() : NString(TAGREF_TYPE_NSTRING_WCHAR, 0, nullptr) {}
  template <std::integral N, std::integral... I>
  explicit NStringWChar(N numDims, I... highMarks) : NString(TAGREF_TYPE_NSTRING_WCHAR, static_cast<ULONG>(numDims), nullptr) {
    NARRAY_INDEX_LIST(list, highMarks);
    SetHighMarksPadded(list, sizeof...(I));
  }
  NStringWChar(ULONG numDims, const ULONG* highMarks) : NString(TAGREF_TYPE_NSTRING_WCHAR, numDims, highMarks) {}
  // Duplicate of `source`, which must be type 13; otherwise this object's
  // type code becomes 0 and error 10156 is declared.
  explicit NStringWChar(NStringWChar* source);

  template <std::integral... I>
  WCHAR* Gen(I... index) {
    NARRAY_INDEX_LIST(list, index);
    return GetNumDims() == 0 ? nullptr : static_cast<WCHAR*>(GenAt(list, sizeof...(I)));
  }
  template <std::integral... I>
  WCHAR** Ref(I... index) {
    NARRAY_INDEX_LIST(list, index);
    return reinterpret_cast<WCHAR**>(RefAt(list, sizeof...(I)));
  }
  template <std::integral... I>
  bool Set(const WCHAR* text, I... index) {
    NARRAY_INDEX_LIST(list, index);
    return SetAt(text, list, sizeof...(I));
  }
  bool SetAll(const WCHAR* text) { return SetAllText(text); }
  bool Find(const WCHAR* text) { return FindText(text); }
  WCHAR* Current() const { return static_cast<WCHAR*>(CurrentText()); }
};
