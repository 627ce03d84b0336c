// BlockIndex: the block table of a native project file in memory.
//
// Every stored part of every object lies in a block of its own. A record of
// the table (16 bytes in the file: u64 offset, u32 size, u32 link) is in
// exactly one state:
//   unused - offset 0 and size 0, linked in the unused list;
//   block  - one part of an object's chain (part i links to part i + 1, the
//            last part's link is kNoRecord);
//   hole   - free space, linked in the hole list.
// Record 0 is the end-of-data hole: its offset is the first byte after all
// blocks and holes, its size 0xFFFFFFFF, and it is the last hole of the list.
//
// Allocation is first fit in hole-list order; freeing a block merges it with
// a hole that starts right behind it (and that hole with the holes that
// follow it). Every list walk is bounded by the record count, so a damaged
// table read from a file can neither hang nor overrun.
#pragma once

#include <cstdio>
#include <vector>

#include "platwin/platwin.h"

class BlockIndex {
 public:
  static constexpr ULONG kNoRecord = 0xFFFFFFFFu;
  static constexpr ULONG kEndHoleSize = 0xFFFFFFFFu;
  static constexpr ULONG kInitialRecords = 16;
  static constexpr ULONG kMaxRecords = 0x0FFFFFFFu;
  static constexpr ULONG kRecordBytes = 16;
  static constexpr ULONG kHeaderBytes = 16;

  struct Record {
    ULONGLONG offset;
    ULONG size;
    ULONG link;
  };

  // A new index of 16 records whose end-of-data hole starts at `start`.
  explicit BlockIndex(ULONGLONG start);

  // A chain of n records taken from the unused list (grown when needed);
  // returns its first record, or 0 when n is 0 or the table cannot grow.
  ULONG AllocChain(ULONG n);
  // Places part `part` of the chain at `first` in the first hole that fits;
  // returns the block's offset, or 0 on failure.
  ULONGLONG Reserve(ULONG first, ULONG part, ULONG size);
  // Offset and size of part `part` of the chain at `first`.
  bool Locate(ULONG first, ULONG part, ULONGLONG* offset, ULONG* size) const;
  // Frees the chain at `first` (last part first); false when the chain is
  // broken (nothing is freed then).
  bool FreeChain(ULONG first);
  // The largest hole offset (record 0's in a consistent index); -1 without holes.
  LONGLONG EndOfData() const;

  // The table at the stream's position; false on a short read. `maxBytes`
  // bounds the records read (the room up to the next table).
  bool Read(std::FILE* stream, ULONGLONG maxBytes);
  bool Write(std::FILE* stream) const;
  ULONGLONG StoredBytes() const { return kHeaderBytes + static_cast<ULONGLONG>(Count()) * kRecordBytes; }

  // Checks a table read from a file: record 0 is the end hole, links lie in
  // range, the hole and unused lists end without loops, unused records are
  // empty and every hole lies in [40, dataEnd]. Chains are checked one by
  // one with ClaimChain.
  bool Validate(ULONGLONG dataStart, ULONGLONG dataEnd);
  // Marks the `parts` records of the chain at `first` as taken; false when
  // the chain leaves the table, meets a record taken before (a list or
  // another chain), has a block outside [dataStart, dataEnd], or does not
  // end with its last part.
  bool ClaimChain(ULONG first, ULONG parts, ULONGLONG dataStart, ULONGLONG dataEnd);
  // After the chains were claimed: no two holes or claimed blocks share a
  // byte, and none reaches beyond the start of the end-of-data hole. Records
  // that no list or chain holds (space a writer never gave back) are not
  // looked at; their space is never handed out again.
  bool ClaimsAreDisjoint() const;

  ULONG Count() const { return static_cast<ULONG>(m_records.size()); }
  ULONG UnusedHead() const { return m_uUnusedHead; }
  ULONG HoleHead() const { return m_uHoleHead; }
  const Record& At(ULONG i) const { return m_records[i]; }

 private:
  // Record of part `part` of the chain at `first`; kNoRecord when off the chain.
  ULONG Follow(ULONG first, ULONG part) const;
  // The hole that starts exactly at `offset` (kNoRecord when none), and its
  // predecessor in the hole list.
  ULONG HoleAt(ULONGLONG offset, ULONG* previous) const;
  ULONG HolePredecessor(ULONG r) const;
  void PushUnused(ULONG r);
  void UnlinkHole(ULONG r, ULONG previous);
  bool Grow(ULONG needed);
  void FreeRecord(ULONG r);

  std::vector<Record> m_records;
  ULONG m_uUnusedHead;
  ULONG m_uHoleHead;
  std::vector<BYTE> m_claimed;  // validation marks of a table read from a file
};
