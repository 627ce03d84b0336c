// SpectrumFileIO: what the read-only instrument spectrum formats share
// (AnalectIO, BrimIO, BrukerOpusIO, GWavIO, HPWavIO). Each reads the whole
// file into memory (BufferedIO) and builds one data set below the target
// node; every count, offset and size taken from a file is checked against
// the buffer in 64-bit arithmetic before it is used or allocated, and no
// text is read past its record or the end of the buffer (which has no NUL
// after the last byte).
//
//   if (!StartDataSetLoad(noFile, wrongLabel)) return false;
//   if (!Holds(offset, 4)) ...;  ULONG v = U32(offset);
//   auto* x = NewArray<NVectorFloat>(n, 1);          // null when refused
//   if (!Store(edttDATASET, edttXVAR_DATA, x, source)) return false;
#pragma once

#include <string>
#include <string_view>

#include "foundation/LittleEndian.h"
#include "warehouse/BufferedIO.h"

class SpectrumFileIO : public BufferedIO {
 public:
  // Longest sample name made from a file name.
  static constexpr size_t kMaxNameLength = 1023;

  explicit SpectrumFileIO(Storage* storage);

  // The sample name of a file: its name after the last folder separator
  // ('\' or '/'), cut at the last '.' (the whole name when it has none), at
  // most kMaxNameLength characters. "" for null.
  static std::string SampleNameOf(const char* path);

  // ---- text (the buffer has no NUL after its last byte) ----
  // The separators of the text formats' fields.
  static bool IsSeparator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n'; }
  // The number at the start of `text` (after blanks and tabs) as "%e"
  // reads it; false when there is none. `used` gets the characters read.
  static bool ReadReal(std::string_view text, double* value, size_t* used = nullptr);
  // The integer at the start of `text` (after blanks and tabs), decimal
  // (base 10, as "%d") or as "%i" reads it (base 0: "0x" hexadecimal, a
  // leading 0 octal), saturated to 32 bits; false when there is none.
  static bool ReadInteger(std::string_view text, int base, LONG* value, size_t* used = nullptr);
  // atoi and atof of a field: 0 when it holds no number.
  static LONG IntegerOf(std::string_view text);
  static double RealOf(std::string_view text);
  // A double as a float: beyond the float range the infinity of its sign.
  static float ToFloat(double value);

  // A new array of the given sizes (one per dimension; its element type is
  // the class's), or null when it cannot be had.
  template <class A, class... I>
  static A* NewArray(I... sizes) {
    auto* a = new A(static_cast<ULONG>(sizeof...(I)), nullptr);
    if (a != nullptr && !a->SetHighMarks(static_cast<ULONG>(sizes)...)) {
      a->DeleteIfUntagged();
      return nullptr;
    }
    return a;
  }

 protected:
  // Bytes in the buffer.
  ULONGLONG Size() const { return static_cast<ULONGLONG>(m_pEnd - m_pBuffer); }
  // Whether `count` bytes from `offset` lie inside the buffer.
  bool Holds(ULONGLONG offset, ULONGLONG count) const { return offset <= Size() && count <= Size() - offset; }
  // Little-endian numbers at a byte offset that Holds has checked.
  BYTE U8(ULONGLONG offset) const { return m_pBuffer[offset]; }
  USHORT U16(ULONGLONG offset) const;
  ULONG U32(ULONGLONG offset) const { return le_Load32(m_pBuffer + offset); }
  float F32(ULONGLONG offset) const;
  double F64(ULONGLONG offset) const;
  // The text at `offset` up to its NUL, but no further than `limit` bytes
  // and the end of the buffer.
  std::string TextAt(ULONGLONG offset, ULONGLONG limit) const;
  // The line feed that ends the line at `p`, or the end of the buffer.
  const BYTE* LineEnd(const BYTE* p) const;
  // Past that line feed (the end of the buffer when there is none).
  const BYTE* SkipLine(const BYTE* p) const;
  // The text from `p` to the line feed that ends its line, without it.
  std::string_view LineAt(const BYTE* p) const;
  // For the text formats, whose lines end in line feeds: false, after a
  // refusal with `source` that names the file and the line, when the last
  // line that holds anything has no line end (the file may be cut inside
  // its last value).
  bool LastLineEnded(const char* source) const;

  // Commits `data` below the parent, replacing an older child of the label.
  // A null record or a failed commit releases the record, reports the load
  // failure with `source` and gives false.
  bool Store(LONG parentLabel, LONG label, TagRef* data, const char* source);
  // Stores the sample names of a data set: `count` names, each the sample
  // name of the file (SampleNameOf), followed by the 1-based sample number
  // ("%03u") when there is more than one sample; or the single given name.
  bool StoreFileSampleNames(ULONG count, const char* source);
  bool StoreSampleName(std::string_view name, const char* source);
};
