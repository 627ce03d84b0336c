// BlockIndex: the in-memory block table of a native project file: block
// chains, holes and the unused-record list.
#include "warehouse/formats/BlockIndex.h"

#include <algorithm>

#include "foundation/Assert.h"
#include "warehouse/formats/FileWords.h"

using filewords::Get32;
using filewords::Get64;
using filewords::Put32;
using filewords::Put64;

namespace {
// Hands out file space to chains of blocks and takes it back, using one table of records that
// serve as block, hole or unused entry and are joined by their link field. AllocChain takes
// records from the unused list, Reserve then places a part in the first hole that is large enough,
// and FreeChain turns blocks into holes again. Record 0 is the open-ended hole behind the data, so
// 0 can stand for failure as a record number. A table from a file goes through Read, Validate,
// ClaimChain for its chains and then ClaimsAreDisjoint; the last three share the marks in
// m_claimed.
constexpr ULONG kTableFormat = 1;
}

BlockIndex::BlockIndex(ULONGLONG start) : m_records(kInitialRecords, Record{0, 0, 0}), m_uUnusedHead(1), m_uHoleHead(0) {
  m_records[0] = Record{start, kEndHoleSize, kNoRecord};
  for (ULONG i = 1; i < kInitialRecords; ++i) m_records[i].link = i + 1 < kInitialRecords ? i + 1 : kNoRecord;
}

ULONG BlockIndex::Follow(ULONG first, ULONG part) const {
  if (first >= Count()) return kNoRecord;
  ULONG r = first;
  for (ULONG p = 0; p < part; ++p) {
    r = m_records[r].link;
    if (r >= Count()) return kNoRecord;
  }
  return r;
}

void BlockIndex::PushUnused(ULONG r) {
  VM_ASSERT(r != 0 && r < Count());  // record 0 is the end-of-data hole for good
  // Offset and size go back to 0 because Reserve takes that as the sign of a record without space.
  m_records[r] = Record{0, 0, m_uUnusedHead};
  m_uUnusedHead = r;
}

void BlockIndex::UnlinkHole(ULONG r, ULONG previous) {
  if (previous == kNoRecord) {
    m_uHoleHead = m_records[r].link;
  } else {
    m_records[previous].link = m_records[r].link;
  }
}

ULONG BlockIndex::HoleAt(ULONGLONG offset, ULONG* previous) const {
  ULONG prev = kNoRecord;
  ULONG steps = 0;
  for (ULONG h = m_uHoleHead; h < Count() && steps <= Count(); h = m_records[h].link, ++steps) {
    if (m_records[h].offset == offset) {
      if (previous != nullptr) *previous = prev;
      return h;
    }
    prev = h;
  }
  return kNoRecord;
}

bool BlockIndex::Grow(ULONG needed) {
  const ULONG old = Count();
  // A table below 0x10000 records doubles (as often as needed), a larger
  // one grows by 0x10000 records at a time.
  ULONGLONG capacity = old == 0 ? kInitialRecords : old;
  // The step follows from the old size: 0x8000 records needing one more become 0x10000, and
  // 0x20000 become 0x30000.
  const ULONGLONG step = old < 0x10000 ? 0 : 0x10000;
  while (capacity < static_cast<ULONGLONG>(old) + needed) capacity += step == 0 ? capacity : step;
  if (capacity > kMaxRecords) return false;
  try {
    m_records.resize(static_cast<size_t>(capacity), Record{0, 0, 0});
  } catch (...) {
    return false;
  }
  const ULONG count = Count();
  for (ULONG i = old; i < count; ++i) m_records[i].link = i + 1 < count ? i + 1 : kNoRecord;
  // Append the new records to the end of the unused list.
  if (m_uUnusedHead >= old) {
    m_uUnusedHead = old;
  } else {
    ULONG tail = m_uUnusedHead;
    // A link at or above the old count marks the tail; the new records go behind it so that the
    // older ones are used up first.
    for (ULONG steps = 0; m_records[tail].link < old && steps <= old; ++steps) tail = m_records[tail].link;
    m_records[tail].link = old;
  }
  return true;
}

ULONG BlockIndex::AllocChain(ULONG n) {
  if (n == 0) return 0;
  // With 3 unused records and n = 5 the first pass falls short, Grow adds at least 2 and the
  // second pass walks the list anew. Nothing is detached until all n are found.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Walk n records of the unused list.
    ULONG r = m_uUnusedHead;
    ULONG taken = 0;
    ULONG last = kNoRecord;
    while (taken < n && r < Count()) {
      // Unused records are empty (a table read from a file was validated).
      VM_ASSERT(m_records[r].offset == 0 && m_records[r].size == 0);
      last = r;
      ++taken;
      if (taken < n) r = m_records[r].link;
    }
    if (taken == n) {
      const ULONG first = m_uUnusedHead;
      m_uUnusedHead = m_records[last].link;
      m_records[last].link = kNoRecord;
      return first;
    }
    if (attempt == 1 || !Grow(n - taken)) return 0;
  }
  return 0;
}

ULONGLONG BlockIndex::Reserve(ULONG first, ULONG part, ULONG size) {
  const ULONG r = Follow(first, part);
  // A part that already has space is refused, since placing it again would lose the old space.
  if (r == kNoRecord || r == 0 || m_records[r].offset != 0 || m_records[r].size != 0) return 0;
  ULONG prev = kNoRecord;
  ULONG steps = 0;
  for (ULONG h = m_uHoleHead; h < Count() && steps <= Count(); h = m_records[h].link, ++steps) {
    Record& hole = m_records[h];
    if (hole.size < size) {
      prev = h;
      continue;
    }
    const ULONGLONG offset = hole.offset;
    // The end hole moves up and keeps its size, so the data area can grow. An inner hole of 100
    // bytes at 4000 gives a 40-byte request offset 4000 and shrinks to 60 bytes at 4040; an exact
    // fit uses the hole up and returns its record.
    if (h == 0) {
      hole.offset += size;
    } else if (hole.size > size) {
      hole.offset += size;
      hole.size -= size;
    } else {
      UnlinkHole(h, prev);
      PushUnused(h);
    }
    VM_ASSERT(m_records[0].size == kEndHoleSize && offset + size <= m_records[0].offset);
    m_records[r].offset = offset;
    m_records[r].size = size;
    return offset;
  }
  return 0;
}

bool BlockIndex::Locate(ULONG first, ULONG part, ULONGLONG* offset, ULONG* size) const {
  const ULONG r = Follow(first, part);
  if (r == kNoRecord) return false;
  *offset = m_records[r].offset;
  *size = m_records[r].size;
  return true;
}

void BlockIndex::FreeRecord(ULONG r) {
  VM_ASSERT(r != 0 && r < Count());
  Record block = m_records[r];
  if (block.offset == 0) {
    PushUnused(r);
    return;
  }
  ULONG prev = kNoRecord;
  // Just the hole behind is sought; one that ends where the block begins stays a hole of its own.
  ULONG h = HoleAt(block.offset + block.size, &prev);
  if (h == kNoRecord) {
    // No hole behind the block: the record itself becomes a hole.
    m_records[r] = Record{block.offset, block.size, m_uHoleHead};
    m_uHoleHead = r;
    return;
  }
  // The hole behind grows back over the block.
  VM_ASSERT(h != r && m_records[h].offset >= block.size);
  m_records[h].offset -= block.size;
  // The end hole has a fixed size, so its offset alone moves.
  if (h != 0) m_records[h].size += block.size;
  PushUnused(r);
  // Merge the grown hole into the holes that start where it ends.
  while (h != 0) {
    // Holes at 250 and 300 of 50 bytes each can lie side by side. Freeing the block at 200 grows
    // the first to 100 bytes, and this step joins it to the second, which becomes 150 bytes at
    // 200.
    const ULONG g = HoleAt(m_records[h].offset + m_records[h].size, nullptr);
    if (g == kNoRecord || g == h) break;
    // The hole behind survives the merge, so record 0 stays the end hole.
    m_records[g].offset = m_records[h].offset;
    if (g != 0) m_records[g].size += m_records[h].size;
    // Unlinking comes first, as PushUnused overwrites the link it reads.
    UnlinkHole(h, HolePredecessor(h));
    PushUnused(h);
    h = g;
  }
}

ULONG BlockIndex::HolePredecessor(ULONG r) const {
  ULONG prev = kNoRecord;
  ULONG steps = 0;
  for (ULONG x = m_uHoleHead; x < Count() && x != r && steps <= Count(); x = m_records[x].link, ++steps) prev = x;
  return prev;
}

bool BlockIndex::FreeChain(ULONG first) {
  std::vector<ULONG> chain;
  ULONG r = first;
  while (r != kNoRecord) {
    // The whole chain is checked before anything is freed, so a bad link, record 0 or a loop
    // changes nothing.
    if (r >= Count() || r == 0 || chain.size() > Count()) return false;
    chain.push_back(r);
    r = m_records[r].link;
  }
  // Back to front, so that parts lying one after the other in the file join into one hole: a part
  // finds the hole its successor left.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) FreeRecord(*it);
  return true;
}

LONGLONG BlockIndex::EndOfData() const {
  LONGLONG end = -1;
  ULONG steps = 0;
  for (ULONG h = m_uHoleHead; h < Count() && steps <= Count(); h = m_records[h].link, ++steps) {
    if (static_cast<LONGLONG>(m_records[h].offset) > end) end = static_cast<LONGLONG>(m_records[h].offset);
  }
  return end;
}

bool BlockIndex::Read(std::FILE* stream, ULONGLONG maxBytes) {
  BYTE header[kHeaderBytes];
  if (maxBytes < kHeaderBytes || !filewords::ReadBytes(stream, header, kHeaderBytes)) return false;
  const ULONG count = Get32(header + 4);
  // The count is held against the bytes left before memory is taken for it; the header test above
  // keeps the subtraction from wrapping.
  if (static_cast<ULONGLONG>(count) * kRecordBytes > maxBytes - kHeaderBytes || count > kMaxRecords) return false;
  std::vector<BYTE> raw(static_cast<size_t>(count) * kRecordBytes);
  if (!filewords::ReadBytes(stream, raw.data(), raw.size())) return false;
  // The old table is replaced after all bytes have arrived, so a short read leaves it as it was.
  m_records.assign(count, Record{0, 0, 0});
  for (ULONG i = 0; i < count; ++i) {
    const BYTE* p = raw.data() + static_cast<size_t>(i) * kRecordBytes;
    m_records[i] = Record{Get64(p), Get32(p + 8), Get32(p + 12)};
  }
  m_uUnusedHead = Get32(header + 8);
  m_uHoleHead = Get32(header + 12);
  m_claimed.clear();
  return true;
}

bool BlockIndex::Write(std::FILE* stream) const {
  std::vector<BYTE> raw(static_cast<size_t>(StoredBytes()));
  Put32(raw.data(), kTableFormat);
  Put32(raw.data() + 4, Count());
  Put32(raw.data() + 8, m_uUnusedHead);
  Put32(raw.data() + 12, m_uHoleHead);
  for (ULONG i = 0; i < Count(); ++i) {
    BYTE* p = raw.data() + kHeaderBytes + static_cast<size_t>(i) * kRecordBytes;
    Put64(p, m_records[i].offset);
    Put32(p + 8, m_records[i].size);
    Put32(p + 12, m_records[i].link);
  }
  return filewords::WriteBytes(stream, raw.data(), raw.size());
}

bool BlockIndex::Validate(ULONGLONG dataStart, ULONGLONG dataEnd) {
  const ULONG count = Count();
  if (count == 0 || m_records[0].size != kEndHoleSize || m_records[0].offset < dataStart ||
      m_records[0].offset > dataEnd) {
    return false;
  }
  m_claimed.assign(count, 0);
  auto linkOk = [count](ULONG link) { return link == kNoRecord || link < count; };
  // Hole list: ends in record 0, no loops, holes inside the data area.
  bool sawEnd = false;
  for (ULONG h = m_uHoleHead; h != kNoRecord; h = m_records[h].link) {
    if (!linkOk(h) || m_claimed[h] != 0) return false;
    m_claimed[h] = 1;
    const Record& hole = m_records[h];
    if (!linkOk(hole.link)) return false;
    if (h == 0) {
      sawEnd = true;
    } else if (hole.offset < dataStart || hole.offset > dataEnd || hole.size > dataEnd - hole.offset) {
      return false;
    }
  }
  // Reserve needs the end hole in the list to place what no other hole can take.
  if (!sawEnd) return false;
  // Unused list: empty records, no loops.
  for (ULONG u = m_uUnusedHead; u != kNoRecord; u = m_records[u].link) {
    // The marks of the hole list still stand, so a record in both lists fails here, as does a
    // loop.
    if (!linkOk(u) || m_claimed[u] != 0 || m_records[u].offset != 0 || m_records[u].size != 0) return false;
    m_claimed[u] = 1;
  }
  return true;
}

bool BlockIndex::ClaimChain(ULONG first, ULONG parts, ULONGLONG dataStart, ULONGLONG dataEnd) {
  // The marks fit the table once Validate has run and as long as the table has not grown since.
  if (m_claimed.size() != Count()) return false;
  ULONG r = first;
  for (ULONG p = 0; p < parts; ++p) {
    // A mark here means that a list or another chain already holds the record; record 0 is caught
    // as a hole.
    if (r >= Count() || m_claimed[r] != 0) return false;
    const Record& block = m_records[r];
    if (block.offset < dataStart || block.offset > dataEnd || block.size > dataEnd - block.offset) return false;
    m_claimed[r] = 1;
    r = block.link;
  }
  // The chain ends with its last part: freeing it frees exactly these records.
  return parts == 0 || r == kNoRecord;
}

bool BlockIndex::ClaimsAreDisjoint() const {
  if (m_claimed.size() != Count()) return false;
  std::vector<std::pair<ULONGLONG, ULONGLONG>> spans;  // [begin, end)
  for (ULONG r = 1; r < Count(); ++r) {
    const Record& rec = m_records[r];
    // Inner holes are marked as well, so they are compared with the blocks; record 0 is left out
    // and checked at the end.
    if (m_claimed[r] != 0 && rec.size != 0) spans.emplace_back(rec.offset, rec.offset + rec.size);
  }
  std::sort(spans.begin(), spans.end());
  ULONGLONG end = 0;
  for (const auto& [begin, stop] : spans) {
    // Sorted by start, [100, 150) and [140, 160) fail, while [150, 160) may follow directly.
    if (begin < end) return false;
    end = stop;
  }
  return end <= m_records[0].offset;
}
