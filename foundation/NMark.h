// NMark: n-dimensional array of small marks (type code 14), packed 1, 2, 4 or
// 8 bits per entry (NArray.h gives shape, growth, traversal and storage).
//
//   NMark* m = new NMark(1, 1, 10);   // binary marks, one dimension of 10
//   m->Set(1, 3);                     // entry 3 becomes 1
//   m->Set(1, 12);                    // grows to 13 entries first
//   m->Get(3);                        // 1
//
// The bit width is the number of significant bits of the maximum value (0
// counts as 1), with 3 raised to 4 and 5..7 raised to 8. Entry k lies in byte
// k / (8 / bits) at bit offset bits * (k % (8 / bits)), from the low bits up.
// Values are masked to the bit width when stored. Entries created by growth
// take the fill value.
//
// Stored parts: part 0 is the NArray header followed by max value + 1 (4
// bytes), bits per entry (1 byte) and the fill value (1 byte); the data part
// is the packed bytes.
#pragma once

#include "foundation/NArray.h"

class NMark : public NArray {
 public:
  // Default form for the file reader: maximum value 1, no dimensions.
  NMark() : NMark(1u, 0u, nullptr) {}
  // maxValue, numDims, then one size per dimension (missing sizes are 0).
  template <std::integral M, std::integral N, std::integral... I>
  NMark(M maxValue, N numDims, I... highMarks) : NMark(static_cast<ULONG>(maxValue), static_cast<ULONG>(numDims), nullptr) {
    NARRAY_INDEX_LIST(list, highMarks);
    SetHighMarksPadded(list, sizeof...(I));
  }
  NMark(ULONG maxValue, ULONG numDims, const ULONG* highMarks);
  // Same maximum value, fill value, dimensions and marks as `other` (the
  // marks a view shows, when `other` is an overlay).
  explicit NMark(NMark* other);

  ULONG GetMaxValue() const { return m_uMaxPlusOne - 1; }
  ULONG GetBitsPerEntry() const { return m_uBits; }
  BYTE GetFill() const { return m_uFill; }
  // Number of data bytes.
  ULONG GetDataSize() const;
  const BYTE* GetData() const { return m_pMarks; }

  // Takes the maximum value, fill value, shape and marks of `other` (refused
  // while this array has views; an overlay becomes an array of its own).
  bool CopyFrom(NMark* other);
  // Every entry takes the value (masked to the bit width); on an overlay,
  // every entry the view shows.
  void SetAll(ULONG value);
  void SetFill(ULONG value);

  // Entry at the index list; indices beyond the bounds grow the array (an
  // overlay or viewed array cannot grow: 0 / false).
  ULONG GetAt(const ULONG* index, ULONG count);
  bool SetAt(ULONG value, const ULONG* index, ULONG count);
  // Whether the entry equals the value (false beyond the bounds, no growth).
  bool TestAt(ULONG value, const ULONG* index, ULONG count);
  template <std::integral... I>
  ULONG Get(I... index) {
    NARRAY_INDEX_LIST(list, index);
    return GetAt(list, sizeof...(I));
  }
  template <std::integral... I>
  bool Set(ULONG value, I... index) {
    NARRAY_INDEX_LIST(list, index);
    return SetAt(value, list, sizeof...(I));
  }
  template <std::integral... I>
  bool Test(ULONG value, I... index) {
    NARRAY_INDEX_LIST(list, index);
    return TestAt(value, list, sizeof...(I));
  }
  // Number of entries equal to the value over the whole array.
  bool Count(ULONG value, ULONG& count);
  // Posts "title NumBits:n NumSet:k bits" for a one-dimensional binary
  // array (at most the first 8 entries as "0"/"1"); otherwise a note that
  // the call does not fit.
  void Log1D(const char* title);

  // The mark at the innermost traversal position.
  ULONG CurrentMark() const;

  // ---- entries and helpers ----
  static bool ReallocateEntry(NArray* self);
  static bool DestroyEntry(TagRef* self);
  static ULONG PartSizeEntry(TagRef* self, ULONG part);
  static bool ReadPartEntry(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy);
  static bool WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy);
  static bool FinalizeReadEntry(TagRef* self);
  static ULONG BitsFor(ULONG maxValue);
  static ULONG BytesFor(ULONGLONG elements, ULONG bits);
  // The mark at a located element (0 when its holder has no marks of this
  // width); WriteMark is false then.
  ULONG ReadMark(const Location& where) const;
  bool WriteMark(const Location& where, ULONG value);
  void FreeMarks();
  // CopyFrom on an array that is not an overlay.
  bool CopyMarks(NMark* other);

  // ---- fields after the NArray fields ----
  BYTE* m_pMarks;
  ULONG m_uMaxPlusOne;
  BYTE m_uBits;
  BYTE m_uFill;
};
