// FileTypes: the warehouse's fixed table of the file formats it reads and
// writes.
//
// It answers two questions:
//  - which file types a file extension may belong to, in the order they are
//    tried when a file is opened without a stated type (TypeFromExtension);
//  - which open/save filters a user interface offers for each file type
//    (CountFilters, FirstFilter/NextFilter, DisplayOrder, FilterStrID,
//    RefExtension/CopyExtension, LoadEnabled/SaveEnabled/SaveObjEnabled,
//    FlagFromFilter).
//
// A file type is a value of EXTERN_FILE_TYPE_TAG (1 native ... 21 CSV, 22
// the first invalid value). A filter number f lies in 0..32 and stands for
// the load/save flag FlagFromFilter(f) that a client hands back to the
// storage to select that variant of the format.
//
// The warehouse object makes one table when it is constructed and deletes it
// with itself; the table never changes after construction, so every query is
// const. Errors are declared on the error stack with severity 2 (code 10175
// for bad arguments, 10244 for a bad file type where noted) and the query
// returns 0, null or false.
//
// How CoForest serves the IShareData2 filter methods from this table:
//   CountFilters        -> CountFilters(t)
//   DisplayOrder        -> DisplayOrder(t, f)
//   ExtensionStr        -> CopyExtension(t, f, size, buffer)  (always leaves
//                          a terminated text when size >= 1)
//   FilterStrID         -> FilterStrID(t, f)
//   FirstFilter         -> FirstFilter(t)
//   FlagFromFilter      -> FlagFromFilter(f)   (static)
//   IsLoadSupported     -> LoadEnabled(t, f)
//   IsSaveObjSupported  -> SaveObjEnabled(t, f)
//   IsSaveSupported     -> SaveEnabled(t, f)
//   NextFilter          -> NextFilter(t, f)
// A file type passed as a signed value converts to ULONG; negative values
// then lie out of bounds and take the out-of-bounds path.
#pragma once

#include "platwin/platwin.h"

class FileTypes {
 public:
  // Number of file types with a table row (0..21) and of filter numbers.
  static constexpr ULONG kTypeCount = 22;
  static constexpr ULONG kFilterCount = 33;
  // Extension rows 0..21 and candidates per row.
  static constexpr ULONG kLastExtensionRow = 21;
  static constexpr ULONG kCandidatesPerRow = 3;
  // NextFilter's answer when no further filter exists.
  static constexpr ULONG kNoMoreFilters = 999;

  FileTypes();
  ~FileTypes();
  FileTypes(const FileTypes&) = delete;
  FileTypes& operator=(const FileTypes&) = delete;

  // False when a buffer could not be allocated during construction (the
  // table is then incomplete; error 10151 was declared).
  bool IsValid() const { return m_bValid; }

  ULONG CountFilters(ULONG fileType) const;
  ULONG FirstFilter(ULONG fileType) const;
  // The smallest filter number above `previousFilter` with a record, or
  // kNoMoreFilters.
  ULONG NextFilter(ULONG fileType, ULONG previousFilter) const;
  ULONG DisplayOrder(ULONG fileType, ULONG filter) const;
  ULONG FilterStrID(ULONG fileType, ULONG filter) const;
  // The record's extension without the dot ("dat", "*dx", "#"); the text
  // belongs to the table.
  const char* RefExtension(ULONG fileType, ULONG filter) const;
  // RefExtension copied into a caller's buffer of `size` bytes. Whenever
  // size >= 1 the buffer ends up NUL-terminated: an extension that does not
  // fit is cut to size - 1 characters and error 10164 (severity 1) is
  // declared; a missing record leaves an empty text. False when no
  // extension was given or the buffer is null.
  bool CopyExtension(ULONG fileType, ULONG filter, ULONG size, char* buffer) const;
  bool LoadEnabled(ULONG fileType, ULONG filter) const;
  bool SaveEnabled(ULONG fileType, ULONG filter) const;
  bool SaveObjEnabled(ULONG fileType, ULONG filter) const;
  // 0 for filter 0, otherwise 1 << (filter - 1); filter > 32 is an error.
  static ULONG FlagFromFilter(ULONG filter);

  // The file types an extension (the text after the last '.' of a file
  // name, without the dot) may belong to: previous = 0 gives the first
  // candidate, each further call with the last answer the next one, and 0
  // ends the list. Extensions are compared without regard to case; the row
  // "*dx" matches every extension ending in "dx" ("dx", "jdx"), "*ed" every
  // one ending in "ed", and "#" itself and every extension made only of
  // digits.
  ULONG TypeFromExtension(const char* extension, ULONG previous) const;

 private:
  struct FilterRecord;

  bool AddExtensionRow(ULONG row, const char* extension, ULONG c1, ULONG c2, ULONG c3);
  bool AddFilter(ULONG fileType, ULONG flag, ULONG row, ULONG order, ULONG textId, bool load, bool save,
                 bool saveObj);
  // The record of slot (t, f) after the bounds tests; declares 10175 (or
  // `typeCode` for a bad type) with "Storvik FileTypes::<operation> {...}",
  // and 10175 with `missingRemark` for an empty slot when one is given.
  const FilterRecord* Slot(const char* operation, ULONG fileType, ULONG filter, ULONG typeCode,
                           const char* missingRemark = nullptr) const;
  static bool ExtensionMatches(const char* rowText, const char* extension);

  ULONG m_uLastRow = kLastExtensionRow;
  char** m_ppExtensions = nullptr;       // 22 pointers to 5-byte texts
  ULONG m_uCandidatesPerRow = kCandidatesPerRow;
  ULONG** m_ppCandidates = nullptr;      // 22 pointers to 4 ULONGs, 0-ended
  FilterRecord* m_pSlots[kTypeCount][kFilterCount];
  bool m_bValid = false;
};
