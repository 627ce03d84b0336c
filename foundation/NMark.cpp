// NMark: n-dimensional arrays of bit-packed marks (1, 2, 4 or 8 bits each).
#include "foundation/NMark.h"

#include <cstring>
#include <string>

#include "foundation/ErrorStack.h"
#include "foundation/StreamProxy.h"
#include "foundation/TagRefTypes.h"

namespace {

// Class header words after the NArray header: max value + 1, bits, fill.
constexpr ULONG kMarkExtraBytes = 6;
// Marks are at most 8 bits wide.
constexpr ULONG kMaxMarkValue = 255;

// The shift is defined for widths below 32; the widths used here are 1, 2, 4 and 8, so 2 gives 3
// and 8 gives 255.
ULONG MaskFor(ULONG bits) { return (1u << bits) - 1; }

// One byte whose every entry holds `value`.
BYTE PatternByte(ULONG value, ULONG bits) {
  // The masked value is repeated across the byte: value 1 at 2 bits gives 01010101, which is 0x55.
  ULONG byte = 0;
  for (ULONG shift = 0; shift < 8; shift += bits) byte |= (value & MaskFor(bits)) << shift;
  return static_cast<BYTE>(byte);
}

// Mark 5 at 2 bits has four marks per byte, so it is read from byte 1 after a shift of 2. The
// caller must keep k inside the buffer, since there is no bounds check here.
ULONG MarkAt(const BYTE* data, ULONG k, ULONG bits) {
  const ULONG perByte = 8 / bits;
  return (data[k / perByte] >> (bits * (k % perByte))) & MaskFor(bits);
}

void PutMark(BYTE* data, ULONG k, ULONG bits, ULONG value) {
  const ULONG perByte = 8 / bits;
  const ULONG shift = bits * (k % perByte);
  // The mask clears just this entry's bits, so the neighbours in the same byte survive, and a
  // value too wide for the entry cannot spill into them.
  const ULONG mask = MaskFor(bits) << shift;
  data[k / perByte] = static_cast<BYTE>((data[k / perByte] & ~mask) | ((value << shift) & mask));
}

}  // namespace

ULONG NMark::BitsFor(ULONG maxValue) {
  // The loop counts significant bits, and its limit of 32 keeps the shift defined. The count is
  // then rounded up to a width that divides 8, so no mark ever straddles two bytes.
  ULONG bits = 0;
  while (bits < 32 && (maxValue >> bits) != 0) ++bits;
  if (bits <= 1) return 1;
  if (bits == 2) return 2;
  if (bits <= 4) return 4;
  return 8;
}

ULONG NMark::BytesFor(ULONGLONG elements, ULONG bits) {
  const ULONG perByte = 8 / bits;
  // Rounds up to whole bytes: 10 one-bit marks give (10 + 7) / 8 = 2. A result too large for 32
  // bits is returned as the largest ULONG instead of wrapping to a small size.
  const ULONGLONG bytes = (elements + perByte - 1) / perByte;
  return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(bytes);
}

NMark::NMark(ULONG maxValue, ULONG numDims, const ULONG* highMarks)
    : NArray(numDims), m_pMarks(nullptr), m_uMaxPlusOne(0), m_uBits(1), m_uFill(0) {
  m_uType = TAGREF_TYPE_NMARK;
  // The maximum is held within 1 to 255, so the width never exceeds 8 bits. Width and fill are set
  // before any bounds, because ReallocateEntry sizes and fills its buffer from them.
  if (maxValue == 0) maxValue = 1;
  if (maxValue > kMaxMarkValue) maxValue = kMaxMarkValue;
  m_uMaxPlusOne = maxValue + 1;
  m_uBits = static_cast<BYTE>(BitsFor(maxValue));
  InstallArrayEntries<NMark>();
  if (highMarks != nullptr) SetHighMarks(highMarks);
}

NMark::NMark(NMark* other) : NMark(1u, 0u, nullptr) { CopyFrom(other); }

// Without a buffer the size is 0, whatever the bounds say.
ULONG NMark::GetDataSize() const { return m_pMarks == nullptr ? 0 : BytesFor(GetNumElements(), m_uBits); }

// Clears the pointer but leaves the bounds alone, so a caller that keeps the array alive must
// bring the bounds back in line itself.
void NMark::FreeMarks() {
  TagRefFree(m_pMarks);
  m_pMarks = nullptr;
}

bool NMark::CopyFrom(NMark* other) {
  // Copying from itself is refused with false, which also protects CopyMarks, as that frees the
  // target's marks before reading the source.
  if (other == nullptr || other == this || other->GetType() != TAGREF_TYPE_NMARK || m_uViewCount > 0) return false;
  return CopyDetached([&] { return CopyMarks(other); });
}

bool NMark::CopyMarks(NMark* other) {
  // The old marks go first, so a failure further down does not bring them back.
  FreeMarks();
  if (!AdoptShape(other)) return false;
  m_uMaxPlusOne = other->m_uMaxPlusOne;
  m_uBits = other->m_uBits;
  m_uFill = other->m_uFill;
  const ULONG count = GetNumElements();
  if (count == 0) return true;
  m_pMarks = static_cast<BYTE*>(TagRefMalloc(BytesFor(count, m_uBits)));
  if (m_pMarks == nullptr) {
    // With no buffer the bounds drop to zero, so that the array never claims entries it cannot
    // hold.
    SetHighMarksPadded(nullptr, 0);
    return false;
  }
  if (!other->IsOverlay()) {
    // Shape and width are now equal on both sides, so the packed bytes can be copied as one block.
    if (other->m_pMarks != nullptr) std::memcpy(m_pMarks, other->m_pMarks, BytesFor(count, m_uBits));
    return true;
  }
  // The view's physical layout is this array's: copy mark by mark.
  other->ForEachElement([&](const Location& where, ULONG k) {
    // Here k counts the entries in visiting order and is the position in this array, while `where`
    // points into the storage behind the view.
    PutMark(m_pMarks, k, m_uBits, other->ReadMark(where));
    return true;
  });
  return true;
}

void NMark::SetAll(ULONG value) {
  if (!IsOverlay()) {
    // The unused bits of the last byte are filled too; this does no harm because Count stops at
    // the number of elements.
    if (m_pMarks != nullptr) std::memset(m_pMarks, PatternByte(value, m_uBits), GetDataSize());
    return;
  }
  // A view's entries can share bytes with marks outside the view, so they are written one by one
  // instead of with a block fill.
  ForEachElement([&](const Location& where, ULONG) {
    WriteMark(where, value);
    return true;
  });
}

// Existing entries keep their marks; the new fill takes effect the next time ReallocateEntry
// builds a buffer.
void NMark::SetFill(ULONG value) { m_uFill = static_cast<BYTE>(value & MaskFor(m_uBits)); }

ULONG NMark::ReadMark(const Location& where) const {
  // The holder is the array whose buffer the offset counts in; for a view that is not the view
  // itself. The widths must agree, or the offset would select the wrong bits.
  const auto* holder = static_cast<const NMark*>(where.holder);
  if (holder->m_pMarks == nullptr || holder->m_uBits != m_uBits) return 0;
  return MarkAt(holder->m_pMarks, where.offset, m_uBits);
}

bool NMark::WriteMark(const Location& where, ULONG value) {
  auto* holder = static_cast<NMark*>(where.holder);
  if (holder->m_pMarks == nullptr || holder->m_uBits != m_uBits) return false;
  PutMark(holder->m_pMarks, where.offset, m_uBits, value);
  return true;
}

ULONG NMark::GetAt(const ULONG* index, ULONG count) {
  Location where{};
  // The true argument permits growth, so even a read can enlarge the array. A result of 0 may be a
  // stored 0 or an index that could not be located.
  if (!Locate(index, count, true, nullptr, &where)) return 0;
  return ReadMark(where);
}

bool NMark::SetAt(ULONG value, const ULONG* index, ULONG count) {
  Location where{};
  return Locate(index, count, true, nullptr, &where) && WriteMark(where, value);
}

bool NMark::TestAt(ULONG value, const ULONG* index, ULONG count) {
  Location where{};
  if (!Locate(index, count, false, nullptr, &where)) return false;
  // The value is compared unmasked: after storing 5 in a 2-bit array the entry holds 1, so testing
  // for 5 fails and testing for 1 succeeds.
  return ReadMark(where) == value;
}

bool NMark::Count(ULONG value, ULONG& count) {
  count = 0;
  const ULONG n = GetNumElements();
  if (IsOverlay()) {
    ForEachElement([&](const Location& where, ULONG) {
      count += ReadMark(where) == value ? 1 : 0;
      return true;
    });
    return true;
  }
  // Bounds without a buffer cannot be counted and give false; an empty array is a valid count of
  // 0.
  if (m_pMarks == nullptr) return n == 0;
  for (ULONG k = 0; k < n; ++k) count += MarkAt(m_pMarks, k, m_uBits) == value ? 1 : 0;
  return true;
}

ULONG NMark::CurrentMark() const {
  Location where{};
  return LocateCurrent(&where) ? ReadMark(where) : 0;
}

void NMark::Log1D(const char* title) {
  if (m_uNumDims != 1) {
    err_PostMessage("Incorrect Log1D call: m_uNumDims!=1");
    return;
  }
  if (GetMaxValue() != 1) {
    err_PostMessage("Incorrect Log1D call: HighMark!=1");
    return;
  }
  const ULONG n = GetHighMark(0);
  ULONG set = 0;
  // Counts over the whole array, whereas the bit string below stops after eight entries.
  Count(1, set);
  std::string bits;
  ForEachElement([&](const Location& where, ULONG k) {
    if (k >= 8) return false;
    bits += ReadMark(where) == 1 ? '1' : '0';
    return true;
  });
  std::string text;
  if (title != nullptr) text = std::string(title) + " ";
  text += "NumBits:" + std::to_string(static_cast<int>(n)) + " NumSet:" + std::to_string(static_cast<int>(set)) + " " + bits;
  err_PostMessage(text.c_str());
}

// ---- entries -----------------------------------------------------------------

bool NMark::ReallocateEntry(NArray* self) {
  auto* m = static_cast<NMark*>(self);
  if (!m->CanReshape()) return false;
  // The requested bounds arrive in m_pCurIndex, not as an argument, and are copied to the high
  // marks once the new buffer is ready.
  const ULONG* wanted = m->m_pCurIndex;
  const BYTE fill = PatternByte(m->m_uFill, m->m_uBits);
  // An array without dimensions holds at most one mark, and its first high mark serves as the
  // count, 0 or 1. The old mark is not carried over; the entry restarts at the fill value.
  if (m->m_uNumDims == 0) {
    if (wanted[0] > 1) return false;
    TagRefFree(m->m_pMarks);
    m->m_pMarks = nullptr;
    if (wanted[0] == 1) {
      m->m_pMarks = static_cast<BYTE*>(TagRefMalloc(1));
      if (m->m_pMarks == nullptr) {
        m->m_pHighMarks[0] = 0;
        return false;
      }
      m->m_pMarks[0] = fill;
    }
    m->m_pHighMarks[0] = wanted[0];
    return true;
  }
  const ULONGLONG count = m->CountOf(wanted);
  // The count is kept in 64 bits so that a product of bounds too large for a ULONG is caught here
  // instead of wrapping.
  if (count > 0xFFFFFFFFull) return false;
  BYTE* data = nullptr;
  if (count > 0) {
    data = static_cast<BYTE*>(TagRefMalloc(BytesFor(count, m->m_uBits)));
    // Nothing of the old array has been touched yet, so a failed allocation leaves marks and
    // bounds as they were.
    if (data == nullptr) return false;
    // The whole buffer gets the fill first; the copy below then overwrites the region both shapes
    // share, leaving the fill in the new entries.
    std::memset(data, fill, BytesFor(count, m->m_uBits));
  }
  // Copy the region common to the old and the new bounds, entry by entry.
  if (m->m_pMarks != nullptr && data != nullptr) {
    m->ForEachCommonRow(wanted, [&](ULONG from, ULONG to, ULONG n) {
      // Rows cannot be moved as bytes because their bit positions shift: when one-bit rows grow
      // from 3 to 5 columns, the second row moves from element 3 to element 5.
      for (ULONG k = 0; k < n; ++k) PutMark(data, to + k, m->m_uBits, MarkAt(m->m_pMarks, from + k, m->m_uBits));
    });
  }
  TagRefFree(m->m_pMarks);
  m->m_pMarks = data;
  std::memcpy(m->m_pHighMarks, wanted, m->m_uNumDims * sizeof(ULONG));
  return true;
}

bool NMark::DestroyEntry(TagRef* self) {
  auto* m = static_cast<NMark*>(self);
  return DestroyWithData(self, [m] { m->FreeMarks(); });
}

ULONG NMark::PartSizeEntry(TagRef* self, ULONG part) {
  auto* m = static_cast<NMark*>(self);
  // The extra size must match what WritePartEntry adds to the header: 4 bytes for the maximum plus
  // 1, then one byte each for width and fill.
  return m->StoredPartSize(part, kMarkExtraBytes, [m] { return m->GetDataSize(); });
}

bool NMark::WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy) {
  auto* m = static_cast<NMark*>(self);
  return m->WriteStoredPart(
      part, proxy,
      [&] {
        // ReadPartEntry takes these fields back in the same order, so a change here needs the same
        // change there.
        const BYTE small[2] = {m->m_uBits, m->m_uFill};
        return proxy->WriteU32(m->m_uMaxPlusOne) && proxy->Write(small, 1, 2) == 2;
      },
      [&] {
        const ULONG size = m->GetDataSize();
        return size == 0 || proxy->Write(m->m_pMarks, 1, size) == size;
      });
}

bool NMark::ReadPartEntry(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy) {
  auto* m = static_cast<NMark*>(self);
  return m->ReadStoredPart(
      part, availableBytes, kMarkExtraBytes, proxy, [m] { m->FreeMarks(); },
      [&] {
        // The values are read into locals and checked before any field changes, so a bad header
        // does not leave a half-set width.
        ULONG maxPlusOne = 0;
        BYTE small[2] = {0, 0};
        if (!proxy->ReadU32(&maxPlusOne) || proxy->Read(small, 1, 2) != 2) return false;
        const ULONG bits = small[0];
        // Other widths would break the packing arithmetic: 0 would divide by zero in 8 / bits, and
        // 3 would not fill a byte evenly.
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return false;
        // Zero is refused first because subtracting 1 would wrap. At 2 bits the stored number can
        // be at most 4, for a maximum value of 3.
        if (maxPlusOne == 0 || maxPlusOne - 1 > MaskFor(bits)) return false;
        m->m_uMaxPlusOne = maxPlusOne;
        m->m_uBits = static_cast<BYTE>(bits);
        m->m_uFill = static_cast<BYTE>(small[1] & MaskFor(bits));
        return true;
      },
      [&](ULONG available) {
        // The size follows from the bounds and width already read, not from the stream, and the
        // part must offer at least that many bytes.
        const ULONG size = BytesFor(m->GetNumElements(), m->m_uBits);
        if (available < size) return false;
        if (size == 0) return true;
        m->m_pMarks = static_cast<BYTE*>(TagRefMalloc(size));
        return m->m_pMarks != nullptr && proxy->Read(m->m_pMarks, 1, size) == size;
      });
}

bool NMark::FinalizeReadEntry(TagRef* self) {
  auto* m = static_cast<NMark*>(self);
  // This must succeed before the parent is looked at below. A view of another width would fail
  // every ReadMark and WriteMark, so it is rejected at load time.
  if (!m->FinalizeWithData(m->m_pMarks != nullptr)) return false;
  // A view packs its marks as its parent does.
  return !m->IsOverlay() || static_cast<const NMark*>(m->GetOverlayParent())->m_uBits == m->m_uBits;
}
