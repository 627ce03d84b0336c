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

ULONG MaskFor(ULONG bits) { return (1u << bits) - 1; }

// One byte whose every entry holds `value`.
BYTE PatternByte(ULONG value, ULONG bits) {
  ULONG byte = 0;
  for (ULONG shift = 0; shift < 8; shift += bits) byte |= (value & MaskFor(bits)) << shift;
  return static_cast<BYTE>(byte);
}

ULONG MarkAt(const BYTE* data, ULONG k, ULONG bits) {
  const ULONG perByte = 8 / bits;
  return (data[k / perByte] >> (bits * (k % perByte))) & MaskFor(bits);
}

void PutMark(BYTE* data, ULONG k, ULONG bits, ULONG value) {
  const ULONG perByte = 8 / bits;
  const ULONG shift = bits * (k % perByte);
  const ULONG mask = MaskFor(bits) << shift;
  data[k / perByte] = static_cast<BYTE>((data[k / perByte] & ~mask) | ((value << shift) & mask));
}

}  // namespace

ULONG NMark::BitsFor(ULONG maxValue) {
  ULONG bits = 0;
  while (bits < 32 && (maxValue >> bits) != 0) ++bits;
  if (bits <= 1) return 1;
  if (bits == 2) return 2;
  if (bits <= 4) return 4;
  return 8;
}

ULONG NMark::BytesFor(ULONGLONG elements, ULONG bits) {
  const ULONG perByte = 8 / bits;
  const ULONGLONG bytes = (elements + perByte - 1) / perByte;
  return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(bytes);
}

NMark::NMark(ULONG maxValue, ULONG numDims, const ULONG* highMarks)
    : NArray(numDims), m_pMarks(nullptr), m_uMaxPlusOne(0), m_uBits(1), m_uFill(0) {
  m_uType = TAGREF_TYPE_NMARK;
  if (maxValue == 0) maxValue = 1;
  if (maxValue > kMaxMarkValue) maxValue = kMaxMarkValue;
  m_uMaxPlusOne = maxValue + 1;
  m_uBits = static_cast<BYTE>(BitsFor(maxValue));
  m_pReallocate = &ReallocateEntry;
  m_pDestroy = &DestroyEntry;
  m_pGetPartCount = &PartCountEntry;
  m_pGetPartSize = &PartSizeEntry;
  m_pReadPart = &ReadPartEntry;
  m_pWritePart = &WritePartEntry;
  m_pFinalizeRead = &FinalizeReadEntry;
  if (highMarks != nullptr) SetHighMarks(highMarks);
}

NMark::NMark(NMark* other) : NMark(1u, 0u, nullptr) { CopyFrom(other); }

ULONG NMark::GetDataSize() const { return m_pMarks == nullptr ? 0 : BytesFor(GetNumElements(), m_uBits); }

bool NMark::CopyFrom(NMark* other) {
  if (other == nullptr || other == this || other->GetType() != TAGREF_TYPE_NMARK) return false;
  if (!AdoptShape(other)) return false;
  TagRefFree(m_pMarks);
  m_pMarks = nullptr;
  m_uMaxPlusOne = other->m_uMaxPlusOne;
  m_uBits = other->m_uBits;
  m_uFill = other->m_uFill;
  const ULONG count = GetNumElements();
  if (count == 0) return true;
  m_pMarks = static_cast<BYTE*>(TagRefMalloc(BytesFor(count, m_uBits)));
  if (m_pMarks == nullptr) {
    SetHighMarksPadded(nullptr, 0);
    return false;
  }
  if (other->m_pMarks != nullptr) std::memcpy(m_pMarks, other->m_pMarks, BytesFor(count, m_uBits));
  return true;
}

void NMark::SetAll(ULONG value) {
  if (m_pMarks != nullptr) std::memset(m_pMarks, PatternByte(value, m_uBits), GetDataSize());
}

void NMark::SetFill(ULONG value) { m_uFill = static_cast<BYTE>(value & MaskFor(m_uBits)); }

ULONG NMark::ReadMark(const Location& where) const {
  const auto* holder = static_cast<const NMark*>(where.holder);
  if (holder->m_pMarks == nullptr || holder->m_uBits != m_uBits) return 0;
  return MarkAt(holder->m_pMarks, where.offset, m_uBits);
}

void NMark::WriteMark(const Location& where, ULONG value) {
  auto* holder = static_cast<NMark*>(where.holder);
  if (holder->m_pMarks == nullptr || holder->m_uBits != m_uBits) return;
  PutMark(holder->m_pMarks, where.offset, m_uBits, value);
}

ULONG NMark::GetAt(const ULONG* index, ULONG count) {
  Location where{};
  if (!Locate(index, count, true, nullptr, &where)) return 0;
  return ReadMark(where);
}

bool NMark::SetAt(ULONG value, const ULONG* index, ULONG count) {
  Location where{};
  if (!Locate(index, count, true, nullptr, &where)) return false;
  WriteMark(where, value);
  return static_cast<NMark*>(where.holder)->m_pMarks != nullptr;
}

bool NMark::TestAt(ULONG value, const ULONG* index, ULONG count) {
  Location where{};
  if (!Locate(index, count, false, nullptr, &where)) return false;
  return ReadMark(where) == value;
}

bool NMark::Count(ULONG value, ULONG& count) {
  count = 0;
  const ULONG n = GetNumElements();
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
  Count(1, set);
  std::string bits;
  for (ULONG k = 0; k < n && k < 8; ++k) bits += m_pMarks != nullptr && MarkAt(m_pMarks, k, m_uBits) == 1 ? '1' : '0';
  std::string text;
  if (title != nullptr) text = std::string(title) + " ";
  text += "NumBits:" + std::to_string(static_cast<int>(n)) + " NumSet:" + std::to_string(static_cast<int>(set)) + " " + bits;
  err_PostMessage(text.c_str());
}

// ---- entries -----------------------------------------------------------------

bool NMark::ReallocateEntry(NArray* self) {
  auto* m = static_cast<NMark*>(self);
  if (!m->CanReshape()) return false;
  const ULONG* wanted = m->m_pCurIndex;
  const BYTE fill = PatternByte(m->m_uFill, m->m_uBits);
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
  if (count > 0xFFFFFFFFull) return false;
  BYTE* data = nullptr;
  if (count > 0) {
    data = static_cast<BYTE*>(TagRefMalloc(BytesFor(count, m->m_uBits)));
    if (data == nullptr) return false;
    std::memset(data, fill, BytesFor(count, m->m_uBits));
  }
  // Copy the region common to the old and the new bounds, entry by entry.
  if (m->m_pMarks != nullptr && data != nullptr) {
    m->ForEachCommonRow(wanted, [&](ULONG from, ULONG to, ULONG n) {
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
  if (m->m_uViewCount > 0) return false;
  TagRefFree(m->m_pMarks);
  m->m_pMarks = nullptr;
  return NArray::BaseDestroy(self);
}

ULONG NMark::PartCountEntry(TagRef*) { return 3; }

ULONG NMark::PartSizeEntry(TagRef* self, ULONG part) {
  auto* m = static_cast<NMark*>(self);
  switch (part) {
    case 0:
      return m->HeaderPartSize(kMarkExtraBytes);
    case 1:
      return m->OverlayPartSize();
    case 2:
      return m->IsOverlay() ? 1 : m->GetDataSize();
    default:
      return 0;
  }
}

bool NMark::WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy) {
  auto* m = static_cast<NMark*>(self);
  if (proxy == nullptr) return false;
  switch (part) {
    case 0: {
      const BYTE small[2] = {m->m_uBits, m->m_uFill};
      return m->WriteHeaderPart(proxy) && proxy->WriteU32(m->m_uMaxPlusOne) && proxy->Write(small, 1, 2) == 2;
    }
    case 1:
      return m->WriteOverlayPart(proxy);
    case 2: {
      if (m->IsOverlay()) return WriteEmptyDataPart(proxy);
      const ULONG size = m->GetDataSize();
      return size == 0 || proxy->Write(m->m_pMarks, 1, size) == size;
    }
    default:
      return false;
  }
}

bool NMark::ReadPartEntry(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy) {
  auto* m = static_cast<NMark*>(self);
  switch (m->PartRole(part)) {
    case 0: {
      TagRefFree(m->m_pMarks);
      m->m_pMarks = nullptr;
      ULONG maxPlusOne = 0;
      BYTE small[2] = {0, 0};
      if (!m->ReadHeaderPart(availableBytes, kMarkExtraBytes, proxy)) return false;
      if (!proxy->ReadU32(&maxPlusOne) || proxy->Read(small, 1, 2) != 2) return false;
      const ULONG bits = small[0];
      if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return false;
      if (maxPlusOne == 0 || maxPlusOne - 1 > MaskFor(bits)) return false;
      m->m_uMaxPlusOne = maxPlusOne;
      m->m_uBits = static_cast<BYTE>(bits);
      m->m_uFill = static_cast<BYTE>(small[1] & MaskFor(bits));
      return true;
    }
    case 1:
      return m->ReadOverlayPart(availableBytes, proxy);
    case 2: {
      if (m->m_uStoredOverlay != 0) return ReadEmptyDataPart(availableBytes, proxy);
      const ULONG count = m->GetNumElements();
      const ULONG size = BytesFor(count, m->m_uBits);
      if (availableBytes < size) return false;
      TagRefFree(m->m_pMarks);
      m->m_pMarks = nullptr;
      if (size == 0) return true;
      m->m_pMarks = static_cast<BYTE*>(TagRefMalloc(size));
      return m->m_pMarks != nullptr && proxy->Read(m->m_pMarks, 1, size) == size;
    }
    default:
      return false;
  }
}

bool NMark::FinalizeReadEntry(TagRef* self) {
  auto* m = static_cast<NMark*>(self);
  if (!m->FinalizeShape()) return false;
  // An array with elements must have received its data.
  return m->IsOverlay() || m->GetNumElements() == 0 || m->m_pMarks != nullptr;
}
