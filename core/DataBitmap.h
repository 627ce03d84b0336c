// DataBitmap: a set of flags over a run of row or column positions
// (excluded samples, selected variables, class masks).
//
// Caller index i addresses bit i - base, the base index being the bitmap's
// own (commonly 1). The bits live in a one-dimensional one-bit NMark held by
// tag. "All bits set" (0xFFFFFFFF, kNoBit) is the not-found answer of
// FirstSetBit / LastSetBit.
//
// Archive block: base index, bit count (32-bit little-endian), then the bits
// packed most significant bit first (bit 0 is the value 128 of the first
// byte; unused low bits of the last byte are 0).
#pragma once

#include "core/DataType.h"
#include "platwin/types.h"

class NMark;

inline constexpr ULONG kNoBit = 0xFFFFFFFFu;

class DataBitmap : public DataType {
 public:
  // bits > 0: a new mark of that length, all set when setAll; 0: no mark.
  explicit DataBitmap(ULONG bits = 0, bool setAll = false, ULONG base = 0);
  // The mark must be one-dimensional with at least one entry, else the
  // bitmap stays empty. share false: bit k set where entry k is not 0;
  // share true: uses and tags that mark (max mark value must be 1).
  DataBitmap(NMark* mark, ULONG base, bool share);
  DataBitmap(DataBitmap& other);
  ~DataBitmap() override;

  // DataType interface.
  int operator==(DataType&) override { return 0; }
  bool Validate() override { return false; }
  bool IsValid() override { return true; }
  ULONG GetArchiveSize() override;
  BYTE* Archive(ULONG& size) override;
  using DataType::Archive;
  const BYTE* Restore(const BYTE* block) override;
  static DataType* Instantiate(const BYTE* kindField, const BYTE* data);
  static size_t ArchiveBlockSize(const BYTE* data, size_t available);

  // Bits.
  bool TestBit(ULONG i) const;  // error 20802 for an invalid index
  bool IsBit(ULONG i) const;
  bool SetBit(ULONG i, bool value = true);
  bool ClearBit(ULONG i);
  void ToggleBit(ULONG i);
  bool Swap(ULONG i, ULONG j);
  void SetAll();
  void ClearAll();
  void ToggleAll();
  ULONG FirstSetBit(ULONG from) const;
  ULONG LastSetBit(ULONG from) const;
  ULONG TotalRangeSet(ULONG from, ULONG to) const;
  ULONG TotalSet() const;
  ULONG TotalUnset() const;

  // Whole bitmaps.
  bool Copy(DataBitmap* b);
  bool IsEqual(DataBitmap* b) const;
  // False, nothing changed, when the merged range would need indices
  // beyond 0xFFFFFFFF or more than 0xFFFFFFFF bits.
  bool Merge(DataBitmap* b);
  bool SetBits(DataBitmap* b) { return Merge(b); }
  bool ClearBits(DataBitmap& b);
  ULONG Toggle(DataBitmap* b);
  ULONG DeleteBits(DataBitmap* mask);
  bool Splice(DataBitmap* b);
  bool Slide(ULONG first, ULONG last, int shift);
  bool Resize(ULONG bits, bool fill);
  ULONG GetBaseIndex() const { return m_ulBase; }
  void SetBaseIndex(ULONG base) { m_ulBase = base; }
  ULONG NumBits() const;
  ULONG NumBytes() const;
  NMark* Core() const { return m_pMark; }
  void LogNMark(const char* title);

 private:
  bool RawGet(ULONG k) const;  // bit k (0-based), no checks
  void RawSet(ULONG k, bool v);
  bool NewMark(ULONG bits);

  NMark* m_pMark = nullptr;
  ULONG m_ulMarkTag = 0;
  ULONG m_ulBase = 0;
};
