// CsvIO: comma-separated data tables (file type 21).
//
// The layout is fixed: the first line holds the variable names after an
// ignored corner cell, every further line one sample, its first field the
// sample name:
//   ,wl1,wl2,*grade,$protein
//   wheat 1,0.31,0.38,1,12.5
// A name that begins with '*' is a class (C) variable's, one that begins
// with '$' a Y variable's; the prefix is not part of the name. Any other
// name is an X variable's, and so is one that begins with byte 0x01, which
// is dropped: the writer puts it before X names that begin with '*', '$' or
// 0x01, so that they come back as X names. Inside names, byte 0x03 stands
// for a comma; the writer writes line ends inside a name as blanks.
// Variable names are cut to 1023 characters.
//
// The loaded table becomes the usual data set below the target node
// (labelled edttDATASET): X, C and Y blocks as float arrays [variables]
// [samples] with their edttVAR_NAMES lists, and edttSAMP_NAMES.
//
// Fields are separated by commas only; a line ends at CR, LF or CR LF (or
// the end of the file). A field is one number (a sign, a decimal or
// hexadecimal real), blanks and tabs around it allowed, read by the rule
// the ASCII reader shares (BaseIO::ReadTableToken): NaN and NA in any case
// are the missing value (1e38); an infinity or a number beyond the float
// range fails the load with 10261, and a field holding anything else (a
// quoted text, a word) with 10260, each naming the line and the field,
// instead of reading as 0. An empty (or blank) field is the missing value,
// between commas and at the line end alike. A line is read as a line: one
// with fewer fields than variables fails with 10266, one whose fields
// beyond the variables hold anything with 10275 (a decimal comma or a
// stray comma would otherwise shift every later value into another
// column); empty fields beyond them (the comma the writer puts after the
// last value) are allowed. The last line ending in a comma where a value
// belongs, without a line end, is a file cut after the comma: it fails
// with 10266. A file cut inside its last number cannot be told from a
// file whose last number is shorter, nor a file cut after a whole line
// from a shorter table: the format declares no count.
//
// The writer puts the name line first whenever the table has a variable
// name list, then per sample the name and every X, C and Y value, each
// written "%e," (or "," when missing), so every line ends in a comma before
// CR LF. Saving writes a new file and renames it over the old one; a file
// opened read-only is not replaced.
#pragma once

#include <string_view>
#include <vector>

#include "warehouse/BufferedIO.h"

class NArray;
class NStringChar;
class TableNames;
class NVectorFloat;
class TextSave;

class CsvIO : public BufferedIO {
 public:
  // Longest variable name kept (the rest is cut).
  static constexpr size_t kMaxNameLength = 1023;

  explicit CsvIO(Storage* storage);
  ~CsvIO() override;

  bool Load(ULONG flags) override;
  bool Save(ULONG flags) override;

  // The position after the rest of the line at `cursor` and its line end
  // (CR, LF or CR LF); `end` at the end of the buffer. Other comma-separated
  // readers pass over lines with it too.
  static const BYTE* SkipLine(const BYTE* cursor, const BYTE* end);

 private:
  enum Kind : BYTE { kNone = 0, kX = 1, kC = 2, kY = 3 };
  struct Block {
    NVectorFloat* data = nullptr;
    NStringChar* names = nullptr;
    ULONG count = 0;
  };

  void ResetState();
  // The field at the cursor, up to a comma or a line end; `ender` gets the
  // character that ended it (',' or '\n', or '\0' at the end of the buffer)
  // and the cursor moves past a comma (a line end is left for EndRow).
  std::string_view NextField(char* ender);
  // Moves past the rest of the line and its line end.
  void EndRow();
  bool ReadNames();
  bool ReadRow(ULONG row);
  // The value of a non-empty field of `row`; false, with error 10260, for
  // a field that is not a number.
  bool ToValue(std::string_view field, ULONG row, float* value) const;
  // After the last column's field, ended by a comma: the rest of the line,
  // which must hold nothing but empty (or blank) fields; else 10275 for
  // line `row`, false.
  bool CheckRestOfRow(ULONG row);
  // The sample names and every block to `samples` samples.
  bool Resize(ULONG samples);

  // ---- save ----
  bool WriteColNames(TextSave& out, const TableNames names[3], const ULONG counts[3]);

  std::vector<BYTE> m_kinds;  // per column
  Block m_blocks[4];          // by Kind (0 unused)
  NStringChar* m_pSampleNames = nullptr;
  ULONG m_uColumns = 0;
  ULONG m_uCapacity = 0;  // samples the arrays and the name list hold
};
