// ColorBuffer: a list of RGB colours (red + 256 x green + 65536 x blue, the
// high byte 0) held in a Buffer<ULONG>, built from a list of colour names
// ("/RED/BLUE") or from an archive.
//
// The buffer's count is the room for colours; total (at most the count) is
// the number in use, at positions 0..total - 1 (the base index is not
// applied to colour positions). A second word, set by the four-number
// constructor, travels with the archive.
//
// Archive block, 32-bit little-endian: count, base index, grow step, total,
// the second word, then count colours; 20 + 4 x count bytes. A block whose
// total exceeds its count is refused by ArchiveBlockSize and cut to the
// count by Restore.
#pragma once

#include <cstddef>

#include "core/Buffer.h"
#include "platwin/types.h"

class ColorBuffer : public Buffer<ULONG> {
 public:
  static constexpr ULONG Rgb(ULONG r, ULONG g, ULONG b) { return (r & 0xFF) + 256 * (g & 0xFF) + 65536 * (b & 0xFF); }

  // No colours.
  ColorBuffer();
  // count zeroed colours, total 0; the third argument is not used, the
  // fourth (grow step) is also kept as the second word.
  ColorBuffer(ULONG count, ULONG base, ULONG unused, ULONG grow);
  ColorBuffer(const ColorBuffer& src);
  // The colours named in text: after each "/" the first colour name that
  // the text there begins with (exact case) adds its colour and the scan
  // goes on behind the name; text naming no colour is skipped up to the
  // next "/". A text naming no colour gives an empty list (room for one
  // colour, base 0, grow step 1, total 0).
  explicit ColorBuffer(const char* text);
  // The same over `length` bytes of text (no NUL needed); when they name no
  // colour they are taken as an archive block of that length and restored,
  // total becoming the count (an empty list when the block is malformed).
  ColorBuffer(const char* text, size_t length);
  // Archive constructor (DT_Instantiator).
  ColorBuffer(const BYTE* kindField, const BYTE* data);

  // DataType interface.
  ULONG GetArchiveSize() override;
  BYTE* Archive(ULONG& size) override;
  using DataType::Archive;
  const BYTE* Restore(const BYTE* block) override;
  using Buffer<ULONG>::Restore;  // (block, available)
  static size_t ArchiveBlockSize(const BYTE* data, size_t available);
  static DataType* Instantiate(const BYTE* kindField, const BYTE* data);

  // As the buffer's; the total shrinks with the room.
  bool Resize(ULONG n);
  // Room, colours, total and second word of src.
  bool Copy(const ColorBuffer& src);
  ColorBuffer& operator=(const ColorBuffer& src) {
    Copy(src);
    return *this;
  }

  // Total and second word 0.
  void Initialize();
  ULONG GetTotal() const { return m_ulTotal; }
  // The room grows to n when n exceeds it (zeroed colours); false when it
  // cannot.
  bool SetTotal(ULONG n);
  ULONG GetSecondWord() const { return m_ulSecond; }
  // The colour at position i modulo total (positions wrap around the
  // list); 0 (black) for an empty list.
  ULONG operator[](ULONG i) const;
  // Appends a colour, growing the room by the grow step when it is full;
  // false (error 10182) when it cannot grow.
  bool Add(ULONG colour);
  bool Add(ULONG r, ULONG g, ULONG b) { return Add(Rgb(r, g, b)); }
  // Stores the colour at position i (at most total), the colours from i on
  // moving up one place.
  bool Insert(ULONG i, ULONG colour);
  bool Insert(ULONG i, ULONG r, ULONG g, ULONG b) { return Insert(i, Rgb(r, g, b)); }
  // Nothing when i is not below total; otherwise total shrinks by one and
  // the colours after i move down (the deleted colour goes behind the last).
  void Delete(ULONG i);
  // Replaces the colour at position i (below total) and returns the former
  // one; 0 and error 10182 for a position outside the list.
  ULONG Set(ULONG i, ULONG colour);
  ULONG Set(ULONG i, ULONG r, ULONG g, ULONG b) { return Set(i, Rgb(r, g, b)); }

 protected:
  size_t BlockSizeOf(const BYTE* data, size_t available) const override { return ArchiveBlockSize(data, available); }

 private:
  void ParseNames(const char* text, size_t length);
  bool MakeRoom();

  ULONG m_ulTotal = 0;
  ULONG m_ulSecond = 0;
};
