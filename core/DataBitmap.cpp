// DataBitmap: flag sets over row or column positions, kept in a one-bit
// NMark, with their archive form.
#include "core/DataBitmap.h"

#include <algorithm>
#include <vector>

#include "core/CoreCodes.h"
#include "core/TaggedStore.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "foundation/NMark.h"

namespace {

constexpr const char* kSrcTestBit = "DataBitmap::TestBit";

// Rounds up to whole bytes: 8 bits give 1, 9 give 2. Subtracting first, rather than adding 7,
// keeps counts near 0xFFFFFFFF from wrapping; 0 needs its own case because 0 - 1 would wrap.
ULONG BytesFor(ULONG bits) { return bits ? (bits - 1) / 8 + 1 : 0; }

}  // namespace

// ------------------------------------------------------------ construction

bool DataBitmap::NewMark(ULONG bits) {
  NMark* m = new NMark(1u, 1u, bits);
  if (!m) return false;
  // The length read back tells whether the mark got its entries. On a mismatch the new mark is
  // disposed of and the one held so far stays in place.
  if (m->GetHighMark(0) != bits) {
    m->DeleteIfUntagged();
    return false;
  }
  return HoldTagged(m_pMark, m_ulMarkTag, m, true);
}

// When the mark cannot be made the bitmap simply has no bits, so a caller detects the failure by
// comparing NumBits() with the count it asked for.
DataBitmap::DataBitmap(ULONG bits, bool setAll, ULONG base) : DataType(vtBitMap), m_ulBase(base) {
  if (bits > 0 && NewMark(bits) && setAll) SetAll();
}

DataBitmap::DataBitmap(NMark* mark, ULONG base, bool share) : DataType(vtBitMap), m_ulBase(base) {
  if (!mark || mark->GetNumDims() != 1 || mark->GetHighMark(0) == 0) return;
  ULONG n = mark->GetHighMark(0);
  if (share) {
    // RawGet and RawSet work directly on the mark's bytes, one bit per entry, so a mark stored in
    // another way cannot be shared; the bitmap then stays empty. Changes made through a shared
    // mark show for its other holders too.
    if (mark->GetMaxValue() == 1 && mark->GetBitsPerEntry() == 1 && !mark->IsOverlay())
      HoldTagged(m_pMark, m_ulMarkTag, mark, true);
    return;
  }
  if (!NewMark(n)) return;
  // Just the non-zero entries are written, which relies on a new mark starting with its bits at 0;
  // Restore relies on the same.
  for (ULONG k = 0; k < n; ++k) {
    const ULONG index[1] = {k};
    if (mark->GetAt(index, 1) != 0) RawSet(k, true);
  }
}

// Takes over bits and base index through Copy; the name and the children of the source are not
// copied.
DataBitmap::DataBitmap(DataBitmap& other) : DataType(vtBitMap) { Copy(&other); }

DataBitmap::~DataBitmap() { DropTagged(m_pMark, m_ulMarkTag); }

DataType* DataBitmap::Instantiate(const BYTE*, const BYTE* data) {
  DataBitmap* b = new DataBitmap(0, false, 0);
  if (data) b->Restore(data);
  return b;
}

// ----------------------------------------------------------------- archive

ULONG DataBitmap::GetArchiveSize() { return 8 + NumBytes(); }

BYTE* DataBitmap::Archive(ULONG& size) {
  size = GetArchiveSize();
  BYTE* block = static_cast<BYTE*>(i_malloc0(size, nullptr));
  if (!block) {
    size = 0;
    return nullptr;
  }
  ULONG n = NumBits();
  DT_Write32(block, m_ulBase);
  DT_Write32(block + 4, n);
  // The archive packs from the high bit, the mark from the low bit, so bits are moved one by one.
  // Bit 10 is value 4 of mark byte 1, but value 0x20 of block byte 8 + 1. Unset bits need no write
  // because the block starts zeroed.
  for (ULONG k = 0; k < n; ++k)
    if (RawGet(k)) block[8 + k / 8] |= static_cast<BYTE>(0x80u >> (k % 8));
  return block;
}

// Trusts the bit count in the block, as no length is passed in; check the block with
// ArchiveBlockSize beforehand. Returns the position behind the block: for 10 bits, block + 8 + 2.
const BYTE* DataBitmap::Restore(const BYTE* block) {
  if (!block) return nullptr;
  DropTagged(m_pMark, m_ulMarkTag);
  m_ulBase = DT_Read32(block);
  ULONG n = DT_Read32(block + 4);
  if (n && !NewMark(n)) return nullptr;
  for (ULONG k = 0; k < n; ++k)
    if (block[8 + k / 8] & (0x80u >> (k % 8))) RawSet(k, true);
  return block + 8 + BytesFor(n);
}

size_t DataBitmap::ArchiveBlockSize(const BYTE* data, size_t available) {
  if (!data || available < 8) return 0;
  size_t need = 8 + static_cast<size_t>(BytesFor(DT_Read32(data + 4)));
  return need > available ? 0 : need;
}

// -------------------------------------------------------------------- bits

ULONG DataBitmap::NumBits() const { return m_pMark ? m_pMark->GetHighMark(0) : 0; }
ULONG DataBitmap::NumBytes() const { return BytesFor(NumBits()); }

// The marks hold one bit per entry, packed from the low bit of each byte.
bool DataBitmap::RawGet(ULONG k) const { return (m_pMark->m_pMarks[k >> 3] >> (k & 7)) & 1u; }

// k must lie in a byte the mark has allocated. Resize also uses this for the padding bits behind
// the last entry.
void DataBitmap::RawSet(ULONG k, bool v) {
  BYTE& b = m_pMark->m_pMarks[k >> 3];
  BYTE bit = static_cast<BYTE>(1u << (k & 7));
  b = v ? static_cast<BYTE>(b | bit) : static_cast<BYTE>(b & ~bit);
}

// Comparing i - base with the count avoids the sum base + count, which could wrap. The first test
// is needed because i - base itself wraps below the base: with base 0xFFFFFFFF, index 0 would pass
// as bit 1.
bool DataBitmap::IsBit(ULONG i) const { return i >= m_ulBase && i - m_ulBase < NumBits(); }

// False means either an unset bit or an invalid index; the declared error tells them apart. The
// other bit methods ignore or refuse an invalid index without declaring anything.
bool DataBitmap::TestBit(ULONG i) const {
  if (!IsBit(i)) {
    err_Declare(kSrcTestBit, ERR_SEV_ERROR, kErrBitIndex, 3, ERR_PARAM_UNSIGNED, i, ERR_PARAM_UNSIGNED, NumBits(),
                ERR_PARAM_UNSIGNED, m_ulBase);
    return false;
  }
  return RawGet(i - m_ulBase);
}

bool DataBitmap::SetBit(ULONG i, bool value) {
  if (!m_pMark || !IsBit(i)) return false;
  RawSet(i - m_ulBase, value);
  return true;
}

bool DataBitmap::ClearBit(ULONG i) { return SetBit(i, false); }

void DataBitmap::ToggleBit(ULONG i) {
  if (IsBit(i)) RawSet(i - m_ulBase, !RawGet(i - m_ulBase));
}

bool DataBitmap::Swap(ULONG i, ULONG j) {
  if (!IsBit(i) || !IsBit(j)) return false;
  bool a = RawGet(i - m_ulBase), b = RawGet(j - m_ulBase);
  RawSet(i - m_ulBase, b);
  RawSet(j - m_ulBase, a);
  return true;
}

void DataBitmap::SetAll() {
  for (ULONG k = 0, n = NumBits(); k < n; ++k) RawSet(k, true);
}

void DataBitmap::ClearAll() {
  for (ULONG k = 0, n = NumBits(); k < n; ++k) RawSet(k, false);
}

void DataBitmap::ToggleAll() {
  for (ULONG k = 0, n = NumBits(); k < n; ++k) RawSet(k, !RawGet(k));
}

// The search includes from itself, and a start below the base begins at the first bit. With base 1
// and indices 3 and 5 set, from 4 gives 5. To walk through the set bits, go on from the index
// found plus 1.
ULONG DataBitmap::FirstSetBit(ULONG from) const {
  ULONG n = NumBits();
  for (ULONG k = std::max(from, m_ulBase) - m_ulBase; k < n; ++k)
    if (RawGet(k)) return k + m_ulBase;
  return kNoBit;
}

ULONG DataBitmap::LastSetBit(ULONG from) const {
  ULONG n = NumBits();
  if (n == 0) return kNoBit;
  ULONG p = from - m_ulBase;  // unsigned on purpose: below the base starts at the end
  if (p >= n) p = n - 1;
  // Testing before decrementing lets the unsigned counter reach bit 0 without wrapping: p = 2
  // visits 2, 1, 0.
  for (ULONG k = p + 1; k-- > 0;)
    if (RawGet(k)) return k + m_ulBase;
  return kNoBit;
}

// Both ends are inclusive and are cut to the bitmap's own range. With base 1 and 10 bits, the
// range 0 to 4 counts bits 0 to 3.
ULONG DataBitmap::TotalRangeSet(ULONG from, ULONG to) const {
  ULONG n = NumBits();
  if (n == 0) return 0;
  ULONG lo = std::max(from, m_ulBase) - m_ulBase;
  ULONG hi = (to < m_ulBase) ? 0 : std::min<ULONG>(to - m_ulBase, n - 1);
  if (to < m_ulBase || lo > hi) return 0;
  ULONG count = 0;
  for (ULONG k = lo; k <= hi; ++k) count += RawGet(k);
  return count;
}

ULONG DataBitmap::TotalSet() const { return TotalRangeSet(0, kNoBit); }
ULONG DataBitmap::TotalUnset() const { return NumBits() - TotalSet(); }

// ----------------------------------------------------------- whole bitmaps

bool DataBitmap::Resize(ULONG bits, bool fill) {
  // SetHighMarks needs an object to work on, so an empty bitmap first gets a mark of length 0. A
  // shared mark is resized for its other holders as well.
  if (!m_pMark && !NewMark(0)) return false;
  ULONG old = NumBits();
  m_pMark->SetFill(fill ? 1 : 0);
  const ULONG marks[1] = {bits};
  if (!m_pMark->SetHighMarks(marks)) return false;
  // Keep the bits behind the last entry at 0 whatever the fill.
  for (ULONG k = bits; k < BytesFor(bits) * 8; ++k) RawSet(k, false);
  for (ULONG k = old; k < bits; ++k) RawSet(k, fill);
  return NumBits() == bits;
}

bool DataBitmap::IsEqual(DataBitmap* b) const {
  if (!b) return false;
  if (b == this) return true;
  ULONG n = NumBits();
  // The same flags under a different base index count as unequal, since they describe other
  // positions.
  if (n != b->NumBits() || m_ulBase != b->m_ulBase) return false;
  for (ULONG k = 0; k < n; ++k)
    if (RawGet(k) != b->RawGet(k)) return false;
  return true;
}

bool DataBitmap::Copy(DataBitmap* b) {
  if (!b) {
    DropTagged(m_pMark, m_ulMarkTag);
    m_ulBase = 0;
    return true;
  }
  // Also handles copying a bitmap onto itself. Otherwise the bits are written into this bitmap's
  // own mark, so the two do not come to share one.
  if (IsEqual(b)) return true;
  ULONG n = b->NumBits();
  if (!Resize(n, false)) return false;
  for (ULONG k = 0; k < n; ++k) RawSet(k, b->RawGet(k));
  m_ulBase = b->m_ulBase;
  return true;
}

bool DataBitmap::Merge(DataBitmap* b) {
  if (!b || b->NumBits() == 0) return true;
  // Counted in 64 bits: the result must be addressable with 32-bit indices
  // and its bit count must fit 32 bits; otherwise nothing changes.
  auto last = [](const DataBitmap* x) {
    return x->NumBits() ? static_cast<unsigned long long>(x->m_ulBase) + x->NumBits() - 1 : 0ull;
  };
  // Both base indices count, also the one of an empty bitmap.
  ULONG lo = std::min(m_ulBase, b->m_ulBase);
  unsigned long long hi = std::max(last(this), last(b));
  if (hi > 0xFFFFFFFFull || hi - lo + 1 > 0xFFFFFFFFull) return false;
  // Resizing and moving the base change which index each bit stands for, so the old flags are read
  // from a copy. Indices 1..3 merged with 5..6 give base 1 and 6 bits, index 4 unset.
  DataBitmap former(*this);
  former.AddRef();  // a stack object: keep its count above 0
  if (!Resize(static_cast<ULONG>(hi - lo + 1), false)) return false;
  ClearAll();
  m_ulBase = lo;
  for (unsigned long long k = lo; k <= hi; ++k) {
    ULONG i = static_cast<ULONG>(k);
    bool set = (former.IsBit(i) && former.RawGet(i - former.m_ulBase)) || (b->IsBit(i) && b->RawGet(i - b->m_ulBase));
    if (set) RawSet(i - lo, true);
  }
  return true;
}

// Both bitmaps are addressed with this bitmap's indices base + k; an index
// that b does not cover counts as not set.
bool DataBitmap::ClearBits(DataBitmap& b) {
  ULONG nb = b.NumBits();
  if (nb > NumBits() && !Resize(nb, false)) return false;
  for (ULONG k = 0; k < nb; ++k) {
    ULONG i = m_ulBase + k;
    if (b.IsBit(i) && b.RawGet(i - b.m_ulBase)) RawSet(k, false);
  }
  return true;
}

// Flips the bits of this bitmap whose index is set in b and returns how many were flipped. Just
// the overlap is visited: 1..4 against 3..8 touches 3 and 4, and disjoint ranges give 0.
ULONG DataBitmap::Toggle(DataBitmap* b) {
  if (!b || b->NumBits() == 0 || NumBits() == 0) return 0;
  ULONG lo = std::max(m_ulBase, b->m_ulBase);
  ULONG hi = std::min(m_ulBase + NumBits() - 1, b->m_ulBase + b->NumBits() - 1);
  ULONG count = 0;
  for (ULONG i = lo; i <= hi && lo <= hi; ++i) {
    if (b->RawGet(i - b->m_ulBase)) {
      RawSet(i - m_ulBase, !RawGet(i - m_ulBase));
      ++count;
    }
    // Without this, ++i would wrap to 0 after the highest index and the loop would not end there.
    if (i == 0xFFFFFFFFu) break;
  }
  return count;
}

// The remaining bits close up and the base index stays, so later positions get lower indices:
// 1,0,1,1 with the second masked becomes 1,1,1. Returns the new count; 0 can mean that nothing is
// left or that resizing failed.
ULONG DataBitmap::DeleteBits(DataBitmap* mask) {
  ULONG n = NumBits();
  if (!mask || mask->NumBits() == 0 || n == 0) return n;
  std::vector<bool> kept;
  kept.reserve(n);
  for (ULONG k = 0; k < n; ++k) {
    ULONG i = m_ulBase + k;
    bool drop = mask->IsBit(i) && mask->RawGet(i - mask->m_ulBase);
    if (!drop) kept.push_back(RawGet(k));
  }
  if (kept.size() == n) return n;
  if (!Resize(static_cast<ULONG>(kept.size()), false)) return 0;
  for (ULONG k = 0; k < kept.size(); ++k) RawSet(k, kept[k]);
  return NumBits();
}

// Appends the bits of b by position; its base index plays no part.
bool DataBitmap::Splice(DataBitmap* b) {
  if (!b) return false;
  ULONG n = NumBits(), add = b->NumBits();
  std::vector<bool> bits(add);
  for (ULONG k = 0; k < add; ++k) bits[k] = b->RawGet(k);  // b may be this bitmap
  if (!Resize(n + add, false)) return false;
  for (ULONG k = 0; k < add; ++k) RawSet(n + k, bits[k]);
  return true;
}

// Moves the run first..last by shift places, and the bits it passes over fill the gap it leaves.
// The run must lie inside the bitmap before and after the move, else nothing changes.
bool DataBitmap::Slide(ULONG first, ULONG last, int shift) {
  if (shift == 0) return true;
  ULONG n = NumBits();
  long long f = static_cast<long long>(first) - m_ulBase, l = static_cast<long long>(last) - m_ulBase;
  if (first > last || f < 0 || f + shift < 0 || l + shift >= static_cast<long long>(n) || l >= static_cast<long long>(n))
    return false;
  long long lo = shift > 0 ? f : f + shift;
  long long hi = shift > 0 ? l + shift : l;
  std::vector<bool> span;
  for (long long k = lo; k <= hi; ++k) span.push_back(RawGet(static_cast<ULONG>(k)));
  // Rotating the affected span swaps its two parts. For a b c d e, moving b..c by 2 takes the span
  // b c d e with split 2 and gives a d e b c; moving d..e by -2 gives the same.
  size_t split = shift > 0 ? static_cast<size_t>(l - f + 1) : static_cast<size_t>(-static_cast<long long>(shift));
  std::rotate(span.begin(), span.begin() + split, span.end());
  for (long long k = lo; k <= hi; ++k) RawSet(static_cast<ULONG>(k), span[static_cast<size_t>(k - lo)]);
  return true;
}

void DataBitmap::LogNMark(const char* title) {
  if (m_pMark) m_pMark->Log1D(title);
}
