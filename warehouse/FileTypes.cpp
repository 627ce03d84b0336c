// FileTypes: the warehouse's table of file formats: extensions, the order
// they are tried in, and the open/save filters offered for each type.
#include "warehouse/FileTypes.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include <strings.h>

#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "foundation/MessageCodes.h"
#include "warehouse/WarehouseCodes.h"

// One filter of one file type. A record may fill several slots of its type
// (one per set bit of the flag it was entered with) and counts them.
struct FileTypes::FilterRecord {
  // Number of slots in m_pSlots that point at this record. AddFilter raises it for each slot it
  // fills, and the destructor lowers it per slot and deletes the record at zero.
  ULONG refCount;
  ULONG displayOrder;
  const char* extension;  // the extension row's text, shared
  ULONG textId;
  BYTE loadEnabled;
  BYTE saveEnabled;
  BYTE saveObjEnabled;
};

namespace {

// Room for four characters and the terminator. "qrl2" and "xlsx" use all of it, so a longer
// extension needs a larger value here.
constexpr ULONG kExtensionBytes = 5;

// Joins operation and remark into the source text, for example "Storvik FileTypes::FirstFilter {no
// filters}". Text beyond 127 characters is cut by snprintf.
void Declare(const char* operation, const char* remark, ULONG code, ULONG severity = ERR_SEV_ERROR) {
  char source[128];
  std::snprintf(source, sizeof source, "Storvik FileTypes::%s %s", operation, remark);
  err_Declare(source, severity, code, 0);
}

HANDLE ProcessHeap() { return i_create_heap(I_HEAP_PROCESS, true); }

// Unused candidate places hold 0, which ends the list when TypeFromExtension reads it, so a real
// candidate must not follow a 0.
struct ExtensionRow {
  const char* text;
  ULONG candidates[FileTypes::kCandidatesPerRow];
};

// Rows in table order; detection tries the candidates left to right.
constexpr ExtensionRow kRows[FileTypes::kLastExtensionRow + 1] = {
    {"", {0, 0, 0}},      {"asc", {16, 2, 0}},  {"asd", {8, 0, 0}},   {"asf", {9, 0, 0}},
    {"cdf", {5, 0, 0}},   {"csv", {21, 0, 0}},  {"da", {20, 0, 0}},   {"ch", {6, 0, 0}},
    {"dat", {18, 17, 2}}, {"mod", {4, 0, 0}},   {"nqa", {2, 0, 0}},   {"pdf", {14, 0, 0}},
    {"qrl", {19, 0, 0}},  {"qrl2", {1, 0, 0}},  {"sp", {12, 0, 0}},   {"spc", {7, 0, 0}},
    {"wav", {10, 0, 0}},  {"xls", {3, 0, 0}},   {"xlsx", {3, 0, 0}},  {"*dx", {15, 0, 0}},
    {"*ed", {16, 0, 0}},  {"#", {11, 0, 0}},
};

// One filter as it is entered by AddFilter. `row` is an index into kRows, so inserting or moving a
// row there means renumbering it here. `flag` picks the slot: {5, 8, 4, ...} has bit 3 set and so
// becomes filter 4 of type 5, with the text of row 4, "cdf".
struct FilterEntry {
  ULONG fileType;
  ULONG flag;
  ULONG row;
  ULONG order;
  ULONG textId;
  bool load, save, saveObj;
};

// Filter records; the texts (language module, ids 13xx) are "description|pattern|".
constexpr FilterEntry kFilters[] = {
    {1, 0, 13, 101, 1376, true, true, true},     // Quorlane 2 (*.QRL2)
    {2, 0, 8, 200, 1307, true, true, true},      // Velmarin ASCII (*.DAT)
    {2, 1, 1, 2000, 1354, true, true, true},     // Flat ASCII (*.ASC)
    {2, 4, 10, 450, 1370, true, false, false},   // NWA Quality Analyst (*.nqa)
    {3, 0, 17, 410, 1311, true, false, false},   // older Excel files (*.XLS)
    {3, 1, 17, 405, 1372, true, true, true},     // Excel 97-2003 (*.XLS)
    {3, 2, 18, 400, 1374, true, true, true},     // Excel 2007+ (*.XLSX)
    {5, 1, 4, 800, 1305, true, true, true},      // AIA raw data
    {5, 8, 4, 760, 1301, true, false, false},    // AIA all peak areas
    {5, 16, 4, 770, 1302, true, false, false},   // AIA all peak heights
    {5, 32, 4, 780, 1303, true, false, false},   // AIA named peak areas
    {5, 64, 4, 790, 1304, true, false, false},   // AIA named peak heights
    {5, 256, 4, 810, 1358, true, false, false},  // AIA data with retention-time marks
    {6, 0, 7, 900, 1366, true, true, false},     // Agilent ChemStation (*.CH)
    {7, 0, 15, 1800, 1313, true, true, false},   // Thermo Galactic (*.SPC)
    {8, 0, 2, 2400, 1368, true, false, false},   // ASD Indico Pro (*.ASD)
    {9, 0, 3, 1200, 1323, true, false, false},   // HS Analect (*.ASF)
    {10, 0, 16, 1100, 1319, true, false, false}, // Agilent/HP UV-Vis (*.WAV)
    {11, 0, 21, 1450, 1360, true, false, false}, // Bruker OPUS (*.#)
    {12, 0, 14, 1600, 1337, true, false, false}, // Perkin Elmer Spectrum (*.SP)
    {14, 0, 11, 1650, 1362, true, false, false}, // HS PioNIR/MVP (*.PDF)
    {15, 0, 19, 1700, 1321, true, false, false}, // JCAMP (*.*DX)
    {16, 0, 1, 1000, 1317, true, false, false},  // Guided Wave Class-PA (*.ASC)
    {16, 1, 20, 1001, 1364, true, false, false}, // Guided Wave Class-PA (*.*ED)
    {17, 0, 8, 1300, 1327, true, false, false},  // LT Industries NIR (*.DAT)
    {18, 0, 8, 950, 1309, true, false, false},   // Brimrose Luminar (*.DAT)
    {19, 0, 12, 100, 1339, false, false, false}, // Quorlane (*.QRL), listed only
    {20, 0, 6, 1400, 1335, true, false, false},  // FOSS NIR Systems (*.DA)
    {21, 0, 5, 250, 1378, true, true, false},    // comma-separated values (*.CSV)
};

}  // namespace

// Builds the table in two passes. The rows must come first, because each filter record takes over
// the text pointer of its extension row. The slots are cleared before anything can fail, since the
// destructor walks them all even for an incomplete table.
FileTypes::FileTypes() {
  std::memset(m_pSlots, 0, sizeof m_pSlots);
  const HANDLE heap = ProcessHeap();
  m_ppExtensions = static_cast<char**>(i_malloc0((m_uLastRow + 1) * sizeof(char*), heap));
  m_ppCandidates = static_cast<ULONG**>(i_malloc0((m_uLastRow + 1) * sizeof(ULONG*), heap));
  bool ok = m_ppExtensions != nullptr && m_ppCandidates != nullptr;
  // The first failure ends both loops. Rows not reached keep the null pointers of the zeroed
  // arrays.
  for (ULONG row = 0; ok && row <= m_uLastRow; ++row) {
    const ExtensionRow& r = kRows[row];
    ok = AddExtensionRow(row, r.text, r.candidates[0], r.candidates[1], r.candidates[2]);
  }
  for (const FilterEntry& e : kFilters) {
    if (!ok) break;
    ok = AddFilter(e.fileType, e.flag, e.row, e.order, e.textId, e.load, e.save, e.saveObj);
  }
  // One error stands for whichever allocation failed. The object still exists afterwards, so its
  // maker has to ask IsValid.
  if (!ok) err_Declare("Storvik FileTypes::FileTypes", ERR_SEV_ERROR, ERR_CODE_HEAP_ALLOCATION, 0);
  m_bValid = ok;
}

// Works on a partly built table too: the row arrays are tested before they are indexed. Freeing
// the texts before the records is in order, because deleting a record does not touch its extension
// pointer.
FileTypes::~FileTypes() {
  for (ULONG row = 0; row <= m_uLastRow; ++row) {
    if (m_ppExtensions != nullptr) i_free(m_ppExtensions[row]);
    if (m_ppCandidates != nullptr) i_free(m_ppCandidates[row]);
  }
  i_free(m_ppExtensions);
  i_free(m_ppCandidates);
  m_ppExtensions = nullptr;
  m_ppCandidates = nullptr;
  for (auto& typeSlots : m_pSlots) {
    for (FilterRecord*& slot : typeSlots) {
      // A record may sit in several slots, so only the last one deletes it. One entered with flag
      // 3 would fill slots 1 and 2: the first visit lowers the count from 2 to 1, the second to 0.
      if (slot != nullptr && --slot->refCount == 0) delete slot;
      slot = nullptr;
    }
  }
}

// Gives the row its own copy of the text and of the candidates. `row` must not exceed m_uLastRow,
// as it is not tested here.
bool FileTypes::AddExtensionRow(ULONG row, const char* extension, ULONG c1, ULONG c2, ULONG c3) {
  const HANDLE heap = ProcessHeap();
  char* text = static_cast<char*>(i_malloc0(kExtensionBytes, heap));
  // One ULONG more than there are candidates. It is never written and keeps the 0 of i_malloc0, so
  // a full row such as "dat" still ends: 18, 17, 2, 0.
  ULONG* list = static_cast<ULONG*>(i_malloc0((m_uCandidatesPerRow + 1) * sizeof(ULONG), heap));
  // Both pointers are stored before they are tested, so that the destructor frees the one that
  // succeeded when the other failed.
  m_ppExtensions[row] = text;
  m_ppCandidates[row] = list;
  if (text == nullptr || list == nullptr) return false;
  // For a four-character text strncpy writes no terminator. The fifth byte is the zero that
  // i_malloc0 left there.
  std::strncpy(text, extension, kExtensionBytes - 1);
  list[0] = c1;
  list[1] = c2;
  list[2] = c3;
  return true;
}

// Returns false only when the record cannot be allocated. An entry that finds its slot taken is
// dropped and still counts as success. fileType and row are used as indices without a test, so the
// entries of kFilters must keep both within 0..21.
bool FileTypes::AddFilter(ULONG fileType, ULONG flag, ULONG row, ULONG order, ULONG textId, bool load, bool save,
                          bool saveObj) {
  auto* record = new (std::nothrow) FilterRecord{0, order, m_ppExtensions[row], textId, load, save, saveObj};
  if (record == nullptr) return false;
  FilterRecord** slots = m_pSlots[fileType];
  // The first entry to reach a slot keeps it, so the order of kFilters decides between two entries
  // with the same type and flag bit.
  auto take = [&](ULONG slot) {
    if (slots[slot] != nullptr) return false;
    slots[slot] = record;
    ++record->refCount;
    return true;
  };
  if (flag == 0) {
    take(0);
  } else {
    // Bit b leads to slot b + 1, because slot 0 is kept for flag 0. Flag 256 is bit 8 and fills
    // slot 9; the highest bit, 31, fills slot 32. FlagFromFilter is the inverse.
    for (ULONG bit = 0; bit < kFilterCount - 1; ++bit) {
      if ((flag & (1u << bit)) != 0 && !take(bit + 1)) break;  // a taken slot ends the entry
    }
  }
  if (record->refCount == 0) delete record;
  return true;
}

// Common access path of the queries for one filter. Both numbers are tested before the array is
// indexed. Without a missingRemark an empty slot gives null silently, which lets the three Enabled
// queries answer a plain false, while DisplayOrder, FilterStrID and RefExtension declare an error
// for it.
const FileTypes::FilterRecord* FileTypes::Slot(const char* operation, ULONG fileType, ULONG filter, ULONG typeCode,
                                               const char* missingRemark) const {
  if (fileType >= kTypeCount) {
    Declare(operation, "{fttFileType out of bounds}", typeCode);
    return nullptr;
  }
  if (filter >= kFilterCount) {
    Declare(operation, "{uFilter out of bounds}", ERR_CODE_PROGRAM_ERROR);
    return nullptr;
  }
  const FilterRecord* record = m_pSlots[fileType][filter];
  if (record == nullptr && missingRemark != nullptr) Declare(operation, missingRemark, ERR_CODE_PROGRAM_ERROR);
  return record;
}

// Counts filled slots, not records: a record that fills two slots counts twice. Type 5 gives 6.
ULONG FileTypes::CountFilters(ULONG fileType) const {
  if (fileType >= kTypeCount) {
    Declare("CountFilters", "{fttFileType out of bounds}", DWERR_WRONG_FILE_TYPE);
    return 0;
  }
  ULONG count = 0;
  for (const FilterRecord* slot : m_pSlots[fileType]) count += slot != nullptr ? 1 : 0;
  return count;
}

// Filter 0 is a valid answer as well as the error value, so only the error stack tells them apart.
// Type 5 has no entry with flag 0 and starts at 1; types 0, 4 and 13 have no filters and take the
// error path.
ULONG FileTypes::FirstFilter(ULONG fileType) const {
  if (fileType >= kTypeCount) {
    Declare("FirstFilter", "{fttFileType out of bounds}", ERR_CODE_PROGRAM_ERROR);
    return 0;
  }
  for (ULONG f = 0; f < kFilterCount; ++f) {
    if (m_pSlots[fileType][f] != nullptr) return f;
  }
  Declare("FirstFilter", "{no filters}", ERR_CODE_PROGRAM_ERROR);
  return 0;
}

// The end of the list is no error and is reported as kNoMoreFilters, because 0 is a filter number.
// Starting from FirstFilter, type 5 runs 1, 4, 5, 6, 7, 9 and then 999. Passing 999 back in is
// declared as out of bounds, so a loop must stop on it.
ULONG FileTypes::NextFilter(ULONG fileType, ULONG previousFilter) const {
  if (fileType >= kTypeCount) {
    Declare("NextFilter", "{fttFileType out of bounds}", ERR_CODE_PROGRAM_ERROR);
    return 0;
  }
  if (previousFilter >= kFilterCount) {
    Declare("NextFilter", "{uPreviousFilter out of bounds}", ERR_CODE_PROGRAM_ERROR);
    return 0;
  }
  for (ULONG f = previousFilter + 1; f < kFilterCount; ++f) {
    if (m_pSlots[fileType][f] != nullptr) return f;
  }
  return kNoMoreFilters;
}

// The order is independent of the filter number: filters 0, 1 and 2 of type 3 give 410, 405 and
// 400.
ULONG FileTypes::DisplayOrder(ULONG fileType, ULONG filter) const {
  const FilterRecord* record = Slot("DisplayOrder", fileType, filter, ERR_CODE_PROGRAM_ERROR, "{missing entry}");
  return record != nullptr ? record->displayOrder : 0;
}

ULONG FileTypes::FilterStrID(ULONG fileType, ULONG filter) const {
  const FilterRecord* record = Slot("FilterStrID", fileType, filter, ERR_CODE_PROGRAM_ERROR, "{missing entry}");
  return record != nullptr ? record->textId : 0;
}

// The pointer leads into the row text that the destructor frees, so it must not outlive the table.
const char* FileTypes::RefExtension(ULONG fileType, ULONG filter) const {
  const FilterRecord* record = Slot("RefExtension", fileType, filter, DWERR_WRONG_FILE_TYPE, "{strange parameter}");
  return record != nullptr ? record->extension : nullptr;
}

// RefExtension runs before the buffer is looked at, so a bad type or an empty slot is declared
// even when the buffer is null.
bool FileTypes::CopyExtension(ULONG fileType, ULONG filter, ULONG size, char* buffer) const {
  const char* extension = RefExtension(fileType, filter);
  if (buffer == nullptr || size == 0) return false;
  buffer[0] = '\0';
  if (extension == nullptr) return false;
  const size_t length = std::strlen(extension);
  // One byte is kept for the terminator. "xlsx" with size 5 fits whole; with size 4 only "xls" is
  // copied, the warning follows, and the result is still true.
  const size_t copied = length < size ? length : size - 1;
  std::memcpy(buffer, extension, copied);
  buffer[copied] = '\0';
  if (copied < length) Declare("ExtensionStr", "{buffer too small}", DWERR_BUFFER_TOO_SMALL, ERR_SEV_WARNING);
  return true;
}

bool FileTypes::LoadEnabled(ULONG fileType, ULONG filter) const {
  const FilterRecord* record = Slot("LoadEnabled", fileType, filter, ERR_CODE_PROGRAM_ERROR);
  return record != nullptr && record->loadEnabled != 0;
}

bool FileTypes::SaveEnabled(ULONG fileType, ULONG filter) const {
  const FilterRecord* record = Slot("SaveEnabled", fileType, filter, ERR_CODE_PROGRAM_ERROR);
  return record != nullptr && record->saveEnabled != 0;
}

bool FileTypes::SaveObjEnabled(ULONG fileType, ULONG filter) const {
  const FilterRecord* record = Slot("SaveObjEnabled", fileType, filter, ERR_CODE_PROGRAM_ERROR);
  return record != nullptr && record->saveObjEnabled != 0;
}

// The bounds test keeps the shift within 0..31: filter 1 gives 1, filter 9 gives 256 and filter 32
// gives the top bit.
ULONG FileTypes::FlagFromFilter(ULONG filter) {
  if (filter >= kFilterCount) {
    Declare("FlagFromFilter", "{uFilter out of bounds}", ERR_CODE_PROGRAM_ERROR);
    return 0;
  }
  return filter == 0 ? 0 : 1u << (filter - 1);
}

// rowText is either "#", a "*" followed by a suffix, or a plain extension; the two special forms
// are handled before the plain comparison.
bool FileTypes::ExtensionMatches(const char* rowText, const char* extension) {
  const size_t length = std::strlen(extension);
  if (std::strcmp(rowText, "#") == 0) {
    // The row's own text, and every extension made only of digits (the
    // numbered files of the format: ".0", ".1", ...).
    if (std::strcmp(extension, "#") == 0) return true;
    // Without this test an empty extension would pass the digit loop, which would not run even
    // once.
    if (length == 0) return false;
    for (size_t i = 0; i < length; ++i) {
      // The cast is needed because isdigit is undefined for negative values, which a plain char
      // can have for bytes above 127.
      if (!std::isdigit(static_cast<unsigned char>(extension[i]))) return false;
    }
    return true;
  }
  if (rowText[0] == '*') {
    const char* suffix = rowText + 1;
    const size_t suffixLength = std::strlen(suffix);
    // The length test comes first so that the pointer cannot land before the start of the
    // extension. For "jdx" against "*dx" the comparison starts at offset 3 - 2 = 1.
    return length >= suffixLength && strcasecmp(extension + length - suffixLength, suffix) == 0;
  }
  return strcasecmp(rowText, extension) == 0;
}

// The caller's last answer is the only state of the enumeration. For "dat", 0 gives 18, 18 gives
// 17, 17 gives 2 and 2 gives 0. A previous type that the row does not list also gives 0.
ULONG FileTypes::TypeFromExtension(const char* extension, ULONG previous) const {
  if (extension == nullptr || m_ppExtensions == nullptr || m_ppCandidates == nullptr) return 0;
  // The first matching row decides alone; later rows are not tried even when its list is used up.
  for (ULONG row = 1; row <= m_uLastRow; ++row) {
    if (m_ppExtensions[row] == nullptr || !ExtensionMatches(m_ppExtensions[row], extension)) continue;
    const ULONG* list = m_ppCandidates[row];
    if (list == nullptr) return 0;
    if (previous == 0) return list[0];
    for (ULONG i = 0; i < m_uCandidatesPerRow && list[i] != 0; ++i) {
      // i + 1 is in range even for the last candidate, where it reads the closing 0.
      if (list[i] == previous) return list[i + 1];
    }
    return 0;
  }
  return 0;
}
