// AsciiIO: plain-text data tables (file type 2).
//
// A loaded table becomes the usual data-set structure under the target node
// (labelled edttDATASET): X, Y and class-variable C blocks as two-dimensional
// float arrays indexed (variable, sample), each with an optional
// edttVAR_NAMES list, and one edttSAMP_NAMES list.
//
// A file may use directives, lines that begin with '#' and a letter:
//   #D <cols>x<rows>   dimensions ("columns" are variables, "rows" samples)
//   #C names...        variable names; "*name" is a C variable, "$name" a Y
//                      variable, any other name an X variable
//   #R names...        sample names; #P the same given as paths (only the
//                      file name without its extension is kept)
//   #S name values...  one sample line; #V name values... one variable line
//   #U UNSPECIFIED     dimensions taken from the lines that follow
// A line is read as a line: a sample line holds one value a column, a
// variable line one value a sample (after the name on a #S or #V line), and
// a line never takes values from the next; any other count fails with
// 10268 (sample lines) or 10269 (variable lines), naming the line. Blanks,
// tabs and a CR at a line end are no values. With #D the file holds exactly
// the lines its counts give: fewer fail with 10270 (samples) or 10271
// (variables), a line beyond the count with 10272 or 10273, a #R or #P line
// with other than one name a sample with 10276, a first data line that fits
// neither count with 10278, and a #D line that gives no usable size with
// 10279. Under #U the last variable line ends the table.
// Without #D the data lines decide: a bare grid of numbers is read sample by
// sample, each line as wide as the first (a shorter one fails with 10268);
// when a later line holds more values than the first, the lines are
// ragged and the free-form reader takes over: each line is one sample, its
// fields separated by single blanks, commas or tabs, an empty field (two
// separators in a row) or a field missing at the end of a line being a
// missing value. The free-form X block then has exactly as many variables
// as the longest line has fields and as many samples as there are lines.
//
// Tokens: separators " ,\t\r\n"; in names, byte 0x02 stands for a blank and
// 0x03 for a comma. A variable name that begins with byte 0x01 is an X
// variable's, named by the rest as it is: the writer marks so the X names
// that begin with '*' or '$' (or 0x01), which would otherwise come back as
// C or Y variables. A token that begins with 'm' or 'M' ("M", "missing")
// is the missing value 1e38 (written back as "M"). Any other token where a
// value belongs is read by the rule the CSV reader shares (BaseIO::
// ReadTableToken): a number as its 4-byte float; NaN and NA in any case
// the missing value; an infinity or a number beyond the float range fails
// the load with 10261, any other word with 10260, naming the line and the
// token. A carriage return is a line end like a line feed wherever lines
// are counted.
//
// #C, #R, #P, #S and #V need the counts of a #D line before them (#C the
// columns, #R and #P the samples, #S and #V both); without them the load
// fails with 10262, naming the line and the directive. After a #D line the
// #C line holds exactly one name per column, the #D count being the X, Y
// and class columns together; other names fail with 10263 (the line, the
// names found and the count).
//
// A file that holds NUL or another control byte besides tab, CR, LF and the
// name marks 0x01 to 0x03 is no text table: the load fails with 10274
// ("Storvik AsciiIO::Load {not ASCII data}"), naming the line and the byte,
// before any value is read.
//
// Load flag 4 (set when the storage detected the type from the extension)
// rejects data outside directives. Save flag 1 writes the data lines only.
// Otherwise the writer puts "#D <vars>x<samples>" first, then a #C line
// whenever the table has variable names, C or Y variables or sample names
// (the #C line fixes that lines are samples, which a lone #R line would
// turn around), then the #R line; a variable or sample without a name is
// written under its default name ("var1", "cvar1", "yvar1", "smp1"), since
// an empty name cannot be read back. Tabs and line ends inside a name are
// written as blanks. Saving writes a new file and renames it over the old
// one, so a shorter table never leaves old bytes behind and a failed save
// leaves the old file; a file opened read-only is not replaced.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "warehouse/BufferedIO.h"

class NVectorFloat;
class NStringChar;
class TableNames;

class AsciiIO : public BufferedIO {
 public:
  static constexpr ULONG kRejectBareDataFlag = 4;
  static constexpr ULONG kDataOnlyFlag = 1;

  explicit AsciiIO(Storage* storage);
  ~AsciiIO() override;

  bool Load(ULONG flags) override;
  bool Save(ULONG flags) override;

 private:
  enum Kind : BYTE { kNone = 0, kX = 1, kC = 2, kY = 3 };
  enum Directive { kEnd, kData, kColNames, kDims, kPathNames, kRowNames, kSampleLine, kUnspecified, kVarLine };
  struct Block {
    NVectorFloat* data = nullptr;
    NStringChar* names = nullptr;
    ULONG nameCount = 0;
    ULONG linesRead = 0;  // variable lines of this kind read so far
  };

  void ResetState();
  // ---- text ----
  void SkipBlanks();
  void SkipLine();
  // The next token (blanks skipped first); false at the end of the buffer.
  // `terminated` tells whether a separator follows it.
  bool NextToken(std::string* token, bool* terminated);
  // The same as a view into the buffer.
  bool NextToken(std::string_view* token);
  // The value of a data token (the missing value for a word that begins
  // with m or M); false, with the line and the token declared, for any
  // other token that is not a number.
  bool ToValue(std::string_view token, float* value) const;
  // The line (from 1) of the buffer on which `at` stands.
  ULONG LineOf(const BYTE* at) const;
  Directive Recognise();
  // ---- directives ----
  bool ReadDimensions();
  bool ReadColNames();
  bool ReadRowNames(bool paths);
  bool ReadUnspecified();
  bool ReadSampleLine(bool withName);
  bool ReadVarLine(bool withName);
  // #S (2) and #V (1): the lines keep one orientation and need both counts.
  bool KeepOrientation(int orientation);
  // 10262 for the directive last recognised, which needs a count that no
  // #D line gave; false.
  bool ReportNoDimensions(const char* source) const;
  bool ReadData();
  // The values on the line from the cursor on (the first token is a name
  // when `withName`), and where the next line starts.
  ULONG ValuesOnLine(bool withName, const BYTE** next) const;
  // What a sample or variable line must be: line `index` (from 0) of
  // `lines`, holding `values` values.
  struct LineCounts {
    ULONG index;
    ULONG lines;
    ULONG values;
    ULONG beyondCode;  // the text for a line beyond the count
    ULONG valuesCode;  // the text for a line of other than `values` values
  };
  // False, declared with the line and the counts, when the line at the
  // cursor is beyond the count or holds another number of values; `next`
  // gets where the next line starts.
  bool LineFits(const LineCounts& counts, bool withName, const BYTE** next) const;
  // 10279 naming the #D line, which gives no size the table can have; false.
  bool ReportDimensions(const char* source) const;
  // With a #D line: false, declared, when the file ended before the lines
  // its counts give.
  bool AllLinesRead() const;
  bool GuessOrientation();
  bool EstablishDimensions();
  bool ReadFreeform();
  bool CheckSize(LONGLONG cols, LONGLONG rows, const char* source);
  // Whether a table of that size fits a file of this length (see CheckSize).
  bool FitsTheFile(LONGLONG cols, LONGLONG rows) const;
  // False (the load refused) when the step `next` reads data and the file
  // holds a control byte that no text table uses; checked once a load.
  bool IsText(Directive next);
  // ---- blocks ----
  Block& BlockOf(Kind kind);
  Kind KindOf(ULONG column) const;
  // Classifies a name by its prefix, stores it in its block's list and sets
  // the kind of variable `column`.
  bool AddVarName(std::string name, ULONG column);
  bool Store(Kind kind, ULONG variable, ULONG sample, float value);
  NVectorFloat* DataOf(Kind kind);
  bool StoreSampleName(const std::string& name, ULONG sample);
  bool Finish();
  // ---- save ----
  // Writes text to the new file; on a short write reports `source`.
  bool Write(std::FILE* file, const std::string& text, const char* source);
  bool WriteColNames(std::FILE* file, const TableNames names[3], const ULONG counts[3]);

  // Reader state, reset at every load.
  ULONG m_uFlags = 0;
  LONG m_lCols = 0;
  LONG m_lRows = 0;
  bool m_bDims = false;
  int m_iOrientation = 0;  // 0 unknown, 1 a line per variable, 2 a line per sample
  ULONG m_uVarLine = 0;
  ULONG m_uSampleLine = 0;
  bool m_bRagged = false;
  bool m_bScanned = false;
  bool m_bTextChecked = false;
  bool m_bOrientationByNames = false;  // set by a #R or #P line alone, until the first data line
  const BYTE* m_pDirective = nullptr;  // the '#' of the directive last recognised
  const BYTE* m_pDimsLine = nullptr;   // the '#' of the #D line
  std::vector<BYTE> m_kinds;  // per variable; empty: all X
  Block m_blocks[4];          // by Kind (0 unused)
  NStringChar* m_pSampleNames = nullptr;
  LONGLONG m_llWritten = 0;  // bytes written by the current save
};
