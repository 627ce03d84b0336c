// JcampHeader: the header lines of one block of a JCAMP-DX file, as the
// JCAMP reader stores them in the warehouse (an edttJCAMP_BUFFER node below
// the data set, indexed by block number) so that a later save writes them
// back.
//
// The record is a one-dimensional string array of 40 slots (type code 12,
// so the native project file stores it like any string array), one header
// line per slot in file order, plus what was read from the lines: the
// index of each recognised label's line, the point and block counts, the
// first and last abscissa, the abscissa and ordinate factors, the form of
// the data table and the no-decimal-point flag. The record is complete when
// the data-table label line (##XYDATA=, ##XYPOINTS= or ##RADATA=) has been
// added.
//
//   JcampHeader* h = JcampHeader::Make();          // null when out of memory
//   h->AddLine("##TITLE= benzene", 16);
//   ...
//   if (h->IsComplete()) ... h->Points(), h->YFactor() ...
//
// Lines after the 40th are not stored, but their labels are still
// recognised (their values count); such a label has no slot, so the title
// it carries is not available and the setters leave it alone. A save
// writes those labels from the values (LinesWithoutSlot).
//
// Only an object made by Make (or by the JCAMP reader) carries the parsed
// fields; From tells such an object apart from a plain string array, for
// example one that a native project file brought back.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "foundation/NString.h"

class JcampHeader : public NStringChar {
 public:
  static constexpr ULONG kSlots = 40;
  static constexpr ULONG kNotSeen = 1000000000;
  // The labels recognised, in the order they are compared with a line.
  enum Label : ULONG {
    kTitle,
    kJcampDx,
    kFirstX,
    kLastX,
    kDeltaX,
    kNPoints,
    kXFactor,
    kYFactor,
    kBlocks,
    kDataTable,  // ##XYDATA=, ##XYPOINTS= or ##RADATA=
    kLabelCount
  };
  enum Form : BYTE { kNoForm = 0, kVariableList = 1, kPointList = 2 };

  // A new empty record (40 empty slots); null when it cannot be had.
  static JcampHeader* Make();
  // The record when `data` is one made by Make; null otherwise.
  static JcampHeader* From(TagRef* data);
  // A record with the lines of a one-dimensional string array added in
  // order (a header whose parsed fields were lost, e.g. through a native
  // project file); null when `data` is not such an array or memory fails.
  // The caller releases it with DeleteIfUntagged.
  static JcampHeader* Rebuild(TagRef* data);

  // Parses the line (`length` bytes, no terminator needed) and stores it
  // in the next slot while there is one. False only when storing fails.
  bool AddLine(const char* text, size_t length);
  bool IsComplete() const { return m_uIndex[kDataTable] != kNotSeen; }

  // The text after "##TITLE=" (leading blanks included); null when the
  // title line was not seen or has no slot.
  const char* Title();
  // Rewrite their stored lines as "label value" ("%s %s" with the title's
  // leading blanks dropped and the title cut to 4086 characters, "%s %f",
  // "%s %f", "%s %u"); a line without a slot stays unwritten (the values
  // are kept for LinesWithoutSlot).
  bool SetTitle(const char* title);
  bool SetFirstX(double value);
  bool SetLastX(double value);
  bool SetPointCount(ULONG count);
  void SetNoDecimalPoint(bool noDecimalPoint) { m_bNoDecimalPoint = noDecimalPoint ? 1 : 0; }

  // Lines a save writes after the stored ones: one for each label among
  // title (given), blocks, factors, first and last abscissa, point count
  // and the data table (last) that was recognised beyond the stored lines,
  // made from the values read or set, so that the written header stays
  // complete.
  std::vector<std::string> LinesWithoutSlot(const char* title);

  ULONG LineCount() const { return m_uLineCount; }
  ULONG LineIndex(Label label) const { return m_uIndex[label]; }
  ULONG Points() const { return m_uPoints; }
  ULONG Blocks() const { return m_uBlocks; }
  double FirstX() const { return m_dFirstX; }
  double LastX() const { return m_dLastX; }
  double XFactor() const { return m_dXFactor; }
  double YFactor() const { return m_dYFactor; }
  Form DataForm() const { return static_cast<Form>(m_bForm); }
  bool NoDecimalPoint() const { return m_bNoDecimalPoint != 0; }

  static bool DestroyEntry(TagRef* self);

 private:
  JcampHeader();
  // The slot of a label's line, or -1 when it has none.
  LONG SlotOf(Label label) const;
  bool Rewrite(Label label, const std::string& line);

  ULONG m_uLineCount = 0;  // lines stored
  ULONG m_uLinesSeen = 0;  // lines added, stored or not
  ULONG m_uIndex[kLabelCount];
  ULONG m_uTableLabel = 0;  // 0 ##XYDATA=, 1 ##XYPOINTS=, 2 ##RADATA=
  ULONG m_uPoints = 0;
  ULONG m_uBlocks = 1;
  double m_dFirstX = 0;
  double m_dLastX = 0;
  double m_dXFactor = 0;
  double m_dYFactor = 0;
  BYTE m_bForm = kNoForm;
  BYTE m_bNoDecimalPoint = 0;
};
