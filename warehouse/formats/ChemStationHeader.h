// ChemStationHeader: the fixed header of a ChemStation chromatogram file, as
// the ChemStation reader keeps it in the warehouse (the payload of an
// edttCHEMSTAT_BUFFER node) so that a later save reuses it. A byte buffer
// record (ByteBuffer, whose two stored parts it keeps) of type code 38:
// 1024 header bytes, or 6144 for the file types of 100 and above, then a
// text area of 1024 bytes and the cached file type (neither stored; the type
// is parsed again from the bytes when asked).
//
// Byte 0 is the length of a string of decimal digits in bytes 1 to 3, the
// file type. Every multi-byte field is big-endian. An access is refused
// (reads give 0 or null, writes false) when the type is not known yet (0),
// when the field does not lie inside the header (1024 or 6144 bytes, and the
// bytes the record holds), and, for a text of a type of 100 and above, when
// it lies before byte 1024.
//
// Texts of the types below 100 are one length byte L and L characters;
// those of the types of 100 and above count L in 2-byte units (UTF-16,
// little-endian). The getters copy at most 1022 bytes into the text area
// and end them with two zero bytes.
//
//   ChemStationHeader* h = new ChemStationHeader;   // check for null
//   h->SetFileType(81);
//   h->SetText(4, "GC DATA FILE", 19);
//   h->SetInt(248, 81);
#pragma once

#include <cstdio>

#include "core/ByteBuffer.h"

// Big-endian words in byte buffers.
namespace bigendian {
inline ULONG Load32(const BYTE* p) {
  return static_cast<ULONG>(p[0]) << 24 | static_cast<ULONG>(p[1]) << 16 | static_cast<ULONG>(p[2]) << 8 | p[3];
}
inline ULONGLONG Load64(const BYTE* p) {
  return static_cast<ULONGLONG>(Load32(p)) << 32 | Load32(p + 4);
}
inline USHORT Load16(const BYTE* p) { return static_cast<USHORT>(p[0] << 8 | p[1]); }
inline void Store16(BYTE* p, USHORT v) {
  p[0] = static_cast<BYTE>(v >> 8);
  p[1] = static_cast<BYTE>(v);
}
inline void Store32(BYTE* p, ULONG v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (24 - 8 * i));
}
inline void Store64(BYTE* p, ULONGLONG v) {
  Store32(p, static_cast<ULONG>(v >> 32));
  Store32(p + 4, static_cast<ULONG>(v));
}
}  // namespace bigendian

class ChemStationHeader : public ByteBuffer {
 public:
  static constexpr ULONG kOldBytes = 1024;  // types below 100
  static constexpr ULONG kNewBytes = 6144;  // types of 100 and above
  static constexpr ULONG kTextBytes = 1024;
  static constexpr ULONG kFirstNewText = 1024;

  // 1024 zero bytes (none when the heap is full: every access is refused).
  ChemStationHeader();

  // Reads the header from the stream's position: 512 bytes, the type, then
  // the rest (512 bytes, or 5632 for a type of 100 and above, the buffer
  // growing to 6144 bytes). False when a read comes back short or the
  // buffer cannot grow.
  bool Read(std::FILE* stream);

  // The file type (digits after byte 0, at most three), parsed once and
  // cached; 0 when there are none.
  ULONG GetFileType();
  bool IsNewFormat() { return GetFileType() >= 100; }
  // 6144 for a type of 100 and above, 1024 otherwise.
  ULONG HeaderBytes() { return IsNewFormat() ? kNewBytes : kOldBytes; }
  // Writes the type as its length byte and digits ("8" for 8, "30" for
  // 30 ...), grows the buffer to the type's header size and caches the type;
  // false for a type above 999 or when the buffer cannot grow.
  bool SetFileType(ULONG type);

  double GetDouble(ULONG offset);
  float GetFloat(ULONG offset);
  LONG GetInt(ULONG offset);
  bool SetDouble(ULONG offset, double value);
  bool SetFloat(ULONG offset, float value);
  bool SetInt(ULONG offset, LONG value);
  bool SetByte(ULONG offset, BYTE value);

  // The text at the offset (see the top), in the text area; null for an
  // invalid offset. `bytes` gets the number of bytes copied.
  const char* GetText(ULONG offset, ULONG* bytes = nullptr);
  // The UTF-16 text of a type of 100 and above (offsets 1024 to 6143),
  // `chars` characters of it (the length byte read unsigned) in the text
  // area; null otherwise.
  const char16_t* GetWideText(ULONG offset, ULONG* chars);
  // A text of the types below 100 in a field of `maximum` bytes after its
  // length byte: L = min(length + 1, maximum) - 1, and min(length + 1,
  // maximum) bytes are copied (so the NUL follows when the text fits).
  bool SetText(ULONG offset, const char* text, ULONG maximum);
  // A UTF-16 text with a length byte: count = min(characters + 1, maximum)
  // characters are written after L = count - 1, but no more than `room`
  // (the characters the field holds before the next one): a text that fills
  // the field goes without its NUL.
  bool SetWideText(ULONG offset, const char16_t* text, ULONG maximum, ULONG room = 256);

  // ---- entries ----
  static bool FinalizeReadEntry(TagRef* self);

 private:
  // The header bytes when [offset, offset + width) lies inside the header.
  BYTE* Field(ULONG offset, ULONG width);
  // Makes the buffer `bytes` long, keeping its first bytes; the new ones 0.
  bool Resize(ULONG bytes);

  char m_Text[kTextBytes];
  ULONG m_uFileType;
};
