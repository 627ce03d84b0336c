// JcampIO: JCAMP-DX spectra (file type 15).
//
// A file holds one or more blocks (spectra); block b becomes sample b of the
// data set below the target node (labelled edttDATASET):
//   edttXVAR_DATA   doubles [points][blocks], the ordinates x YFACTOR
//                   ("?" is the missing value 1e38)
//     edttVAR_NAMES doubles [points], the abscissas: evenly spaced from
//                   ##FIRSTX= to ##LASTX= for "(X++(Y..Y))" and
//                   "(R++(A..A))" tables, as read (x XFACTOR) for
//                   "(XY..XY)" tables, taken from block 0
//   edttSAMP_NAMES  the blocks' titles
//   edttJCAMP_BUFFER (index b) the header lines of block b (JcampHeader),
//                   which a save writes back with title, point count and
//                   first and last abscissa brought up to date.
// Block 0's header (for a LINK file the link header and the first block's
// header together, up to its data-table label) gives the point count of
// every block (##NPOINTS=) and the number of blocks (##BLOCKS=, default 1).
//
// Data lines are plain numbers or the ASDF compression of the standard
// (SQZ, DIF, DUP). Each line is expanded into a 1 MiB work buffer, every
// value a blank-separated token; a line that does not fit fails.
//
// A load holds only values that stand in the file, each at its place; what
// the format offers to tell a damaged table is enforced, and a refusal
// names the file and the line:
//   - the X check: a variable list's line begins with the abscissa of its
//     first point (from ##FIRSTX=, ##LASTX=, ##NPOINTS= and ##XFACTOR=),
//     within half a step beyond what its written digits round off;
//   - the Y check of the DIF form: after a line whose last ordinate came
//     from a difference, the first ordinate of the next line repeats it
//     (an absolute value, not a new point);
//   - the point count: a block holds exactly its ##NPOINTS= points (a line
//     that repeats the last point's abscissa with one ordinate may close a
//     variable list), and ends with an ##END= line before the file does.
// Every block is read to its own count; the data set takes the first
// block's count of points from each (a block of fewer is refused).
//
// The writer packs signed integers ("%+.f" of value / factor, seven
// ordinates a line after the abscissa, or four points a line for point
// lists); a missing ordinate is written "?".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "warehouse/BufferedIO.h"

class JcampHeader;
class NArray;
class NVectorDouble;
class NStringChar;
class TextSave;

class JcampIO : public BufferedIO {
 public:
  // Largest size of the work buffer for one expanded data line, and its
  // size at the first load (it grows by fours up to the largest when a line
  // needs it).
  static constexpr ULONG kWorkBytes = 1048576;
  static constexpr ULONG kFirstWorkBytes = 16384;
  // Largest point count and largest table (points x blocks) a load accepts.
  static constexpr ULONG kMaxPoints = 1u << 24;
  static constexpr ULONGLONG kMaxValues = 1ull << 25;

  explicit JcampIO(Storage* storage);
  ~JcampIO() override;

  bool Load(ULONG flags) override;
  // Cuts the longer of the X data and its abscissas to the shorter length.
  bool QuorlanePostLoad(ULONG flags) override;
  bool Save(ULONG flags) override;

  // Expands one data line into the work buffer (NUL-terminated); false for
  // '#' or '$', or when the text would not fit in kWorkBytes. Public for
  // the tests.
  bool Expand(std::string_view line);
  const char* WorkText() const { return m_pWork; }

 private:
  // The line at the cursor, without its line end; the cursor moves past
  // up to two CR or LF characters. False when the end of the buffer was
  // reached on the way.
  bool NextLine(std::string_view* line);
  // Whether the line at the cursor begins with "##" (after blanks).
  bool AtLabelLine() const;
  // Reads and stores the header of block n; null after a declared failure.
  JcampHeader* ReadHeader(ULONG n);
  bool ParseData(JcampHeader* first);
  // The values of a table being read, until the load is done.
  class TableWriter;
  class XCheck;
  // Read block `block` to its own point count, keeping its first `stored`
  // points (the first block's count) in the table.
  bool ReadVariableList(ULONG block, JcampHeader* header, TableWriter* table, ULONG stored);
  bool ReadPointList(ULONG block, JcampHeader* header, TableWriter* table, TableWriter* abscissas, ULONG stored);
  // What may follow a block's `points` points up to its ##END= line (the
  // cursor stays at the first label line); the closing Y check line is
  // taken only for a variable list (`xCheck` given).
  bool EndOfBlock(ULONG points, const XCheck* xCheck);
  // The refusals of a damaged table, naming the file and the line at
  // `lineStart`: `code` with the line and one or two counts; the file's
  // end inside a block; the X and the Y check.
  void ReportLine(ULONG code, const BYTE* lineStart, ULONG count) const;
  void ReportLine(ULONG code, const BYTE* lineStart, ULONG found, ULONG expected) const;
  void ReportCut() const;
  void ReportXCheck(const BYTE* lineStart, std::string_view found, ULONG point, const std::string& expected) const;
  void ReportYCheck(const BYTE* lineStart, double found, double last) const;
  // What an expansion into the buffer as it is gave: the text, a character
  // that no data line holds (or a DUP count no buffer holds), or a buffer
  // too small for the line.
  enum class Expansion { kDone, kRefused, kFull };
  // With `countRuns`, a long DUP run is written as one counted token
  // ("< <*k" for the first marker and k more) instead of its markers; a
  // line is taken or refused as without.
  Expansion ExpandInto(std::string_view line, bool countRuns);
  bool ExpandLine(std::string_view line, bool countRuns);
  // The blank-separated tokens of the work buffer (valid until the next
  // call).
  const std::vector<std::string_view>& Tokens();

  // ---- save ----
  bool WriteBlock(TextSave& out, ULONG block, JcampHeader* header, NArray* x, NArray* abscissas,
                  NStringChar* names);

  char* m_pWork = nullptr;  // m_uWorkSize bytes, from the first load on
  ULONG m_uWorkSize = 0;
  std::vector<std::string_view> m_tokens;  // of the last line, kept for its room
  bool m_bDecimal = false;  // a '.' was seen in the data
};
