// ExcelIO's own reader of spreadsheet record streams (BIFF 2 to 8): the
// record loop over the plain file or the workbook stream of a compound
// file, the cell records and the shared-string table, gathered in the cell
// stores and built into the data set.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/ErrorStack.h"
#include "warehouse/Storage.h"
#include "warehouse/WarehouseCodes.h"
#include "warehouse/formats/BiffRecords.h"
#include "warehouse/formats/ExcelDataSet.h"
#include "warehouse/formats/ExcelIO.h"

namespace {

// Walks the records of a sheet and turns its cells into a data set. LoadDataSet drives the work:
// it opens the stream, calls ReadNextRecord until that returns false, then has CommitData build
// and store the set. ReadNextRecord hands a record to the reader for its type, which must use up
// the record's whole length so that the next header is found. Cell readers pass their results to
// PlaceNumber or PlaceText. A BOF record must precede the cells, since m_uVersion decides their
// layout. A false return also marks the normal end, so failures are told apart by the declared
// errors.
constexpr BYTE kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// 8-bit record characters as UTF-8, taken as Latin-1 (what the compressed
// texts of BIFF8 are; the code pages of older versions agree on ASCII).
std::string Utf8OfLatin1(const char* text, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const BYTE c = static_cast<BYTE>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // Codes from 0x80 up take two bytes in UTF-8. 0xE9, for instance, gives 0xC0 | 3 = 0xC3 and
      // then 0x80 | 0x29 = 0xA9.
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace

// ---- Stream access -------------------------------------------------------------------------

void ExcelIO::Declare(const char* source, ULONG code) {
  const char* name = GetFileName();
  err_Declare(source, ERR_SEV_ERROR, code, 1, ERR_PARAM_STRING, name != nullptr ? name : "");
}

// Leaves at most one of m_pFile and m_pRecords set, and the read functions choose their source by
// that. A failed seek returns false without declaring an error; LoadDataSet then reports the
// failure itself.
bool ExcelIO::OpenRecordStream() {
  CloseRecordStream();
  if (IStream* compound = GetCompoundStream()) {
    LARGE_INTEGER start{};
    if (FAILED(compound->Seek(start, STREAM_SEEK_SET, nullptr))) return false;
    // This stream is only borrowed: m_pOwnStream stays null, so CloseRecordStream does not release
    // it.
    m_pRecords = compound;
    return true;
  }
  std::FILE* file = GetStream();
  if (file == nullptr) return true;  // ReadNextRecord reports it
  BYTE head[8] = {};
  if (std::fseek(file, 0, SEEK_SET) != 0) return false;
  const size_t got = std::fread(head, 1, sizeof head, file);
  // The signature test has consumed up to eight bytes, and a plain file's first record header is
  // among them, so the position must go back to the start.
  if (std::fseek(file, 0, SEEK_SET) != 0) return false;
  if (got != sizeof head || std::memcmp(head, kCompoundSignature, sizeof head) != 0) {
    m_pFile = file;
    return true;
  }
  // A compound file held as a C stream: its workbook stream holds the
  // records.
  if (!biff::OpenWorkbookStream(GetFileName(), &m_pOwnStorage, &m_pOwnStream)) {
    Declare("Storvik ExcelIO::LoadDataSet (Workbook stream)", DWERR_UNEXPECTED_FORMAT);
    return false;
  }
  m_pRecords = m_pOwnStream;
  return true;
}

// Releases only what OpenRecordStream opened itself. m_pRecords may point to the same stream as
// m_pOwnStream, so it is just cleared, and a second call finds nothing left to release.
void ExcelIO::CloseRecordStream() {
  if (m_pOwnStream != nullptr) m_pOwnStream->Release();
  if (m_pOwnStorage != nullptr) m_pOwnStorage->Release();
  m_pOwnStream = nullptr;
  m_pOwnStorage = nullptr;
  m_pRecords = nullptr;
  m_pFile = nullptr;
}

// Reads n bytes or fails; a short read counts as a failure and is declared here. m_uRecordPos
// moves only on success, which the shared-string readers need to know how much of the record is
// left.
bool ExcelIO::GRead(void* buffer, ULONG n) {
  if (n == 0) return true;
  bool ok = false;
  if (m_pFile != nullptr) {
    ok = std::fread(buffer, n, 1, m_pFile) == 1;
  } else if (m_pRecords != nullptr) {
    ULONG read = 0;
    ok = SUCCEEDED(m_pRecords->Read(buffer, n, &read)) && read == n;
  }
  if (!ok) {
    Declare("Storvik ExcelIO::GRead", DWERR_CANNOT_READ);
    return false;
  }
  m_uRecordPos += n;
  return true;
}

// Unlike GRead, this declares nothing on failure, so callers add the error under their own source
// name.
bool ExcelIO::GSkip(ULONG n) {
  if (n == 0) return true;
  bool ok = false;
  if (m_pFile != nullptr) {
    ok = std::fseek(m_pFile, static_cast<long>(n), SEEK_CUR) == 0;
  } else if (m_pRecords != nullptr) {
    LARGE_INTEGER move{};
    move.QuadPart = n;
    ok = SUCCEEDED(m_pRecords->Seek(move, STREAM_SEEK_CUR, nullptr));
  }
  if (ok) m_uRecordPos += n;
  return ok;
}

// Called when the current record is used up but the shared-string table still needs bytes. Any
// record type other than CONTINUE at this point means the table was cut short, and the load fails.
bool ExcelIO::NextContinue(const char* source) {
  BYTE header[4];
  if (!GRead(header, 4)) {
    Declare("Storvik ExcelIO::GAdvanceRecord", DWERR_CANNOT_READ);
    Declare(source, DWERR_CANNOT_READ);
    return false;
  }
  if (biff::Load16(header) != biff::kContinue) {
    Declare("Storvik ExcelIO::GAdvanceRecord", DWERR_UNEXPECTED_FORMAT);
    Declare(source, DWERR_UNEXPECTED_FORMAT);
    return false;
  }
  // GRead has counted the four header bytes into m_uRecordPos, so the reset to 0 must come after
  // it. From here the position counts body bytes of the new record only.
  m_uRecordLimit = biff::Load16(header + 2);
  m_uRecordPos = 0;
  return true;
}

// Reads across record borders. With 4 bytes wanted and 1 left in the record, the first pass takes
// 1, NextContinue opens the next record, and the second pass takes 3. A CONTINUE record of length
// 0 yields a take of 0 and the loop simply goes on to the next one.
bool ExcelIO::SstRead(void* buffer, ULONG n, const char* source) {
  auto* out = static_cast<BYTE*>(buffer);
  while (n > 0) {
    if (m_uRecordPos >= m_uRecordLimit && !NextContinue(source)) return false;
    const ULONG take = std::min(n, m_uRecordLimit - m_uRecordPos);
    if (!GRead(out, take)) {
      Declare(source, DWERR_CANNOT_READ);
      return false;
    }
    out += take;
    n -= take;
  }
  return true;
}

bool ExcelIO::SstSkip(ULONGLONG n, const char* source) {
  while (n > 0) {
    if (m_uRecordPos >= m_uRecordLimit && !NextContinue(source)) return false;
    const ULONG take = static_cast<ULONG>(std::min<ULONGLONG>(n, m_uRecordLimit - m_uRecordPos));
    if (!GSkip(take)) {
      Declare(source, DWERR_CANNOT_READ);
      return false;
    }
    n -= take;
  }
  return true;
}

// Moves to the end of a record of which `used` bytes are read. The comparison must come first,
// because length - used is unsigned and would wrap to a huge skip.
bool ExcelIO::SkipRest(USHORT length, ULONG used, const char* source) {
  if (used > length) {
    Declare(source, DWERR_UNEXPECTED_FORMAT);
    return false;
  }
  if (!GSkip(length - used)) {
    Declare(source, DWERR_CANNOT_READ);
    return false;
  }
  return true;
}

// ---- Loading --------------------------------------------------------------------------------

void ExcelIO::ReleaseStores() {
  m_cells.Clear();
  m_colNames.Clear();
  m_rowNames.Clear();
  m_shared.Clear();
  m_uVersion = 0;
  m_uFirstCol = m_uLastCol = m_uFirstRow = m_uLastRow = 0;
  m_bDimensions = m_bDimensionsEmpty = false;
  m_uRecordPos = m_uRecordLimit = 0;
  m_bSst = false;
  m_bStreamEnded = false;
}

bool ExcelIO::LoadDataSet() {
  ReleaseStores();
  if (!m_colNames.Create(0) || !m_rowNames.Create(0)) {
    ReportLoadFailure("Storvik ExcelIO::LoadDataSet (buffer creation)");
    return false;
  }
  // Remembers the newest error from before the load, so that older entries on the stack cannot
  // make this load fail.
  void* before = err_IsError();
  bool ok = OpenRecordStream();
  if (ok) {
    // The loop stops with false both at the normal end and on an error. The walk over the error
    // stack below decides which of the two it was.
    while (ReadNextRecord()) {
    }
    // Only the errors of this load count.
    for (void* e = err_IsError(); e != nullptr && e != before; e = err_NextError(e)) {
      ULONG severity = 0;
      if (err_GetSeverity(e, severity) && severity >= ERR_SEV_ERROR) ok = false;
    }
  }
  CloseRecordStream();
  if (ok && !CommitData()) {
    ReportLoadFailure("Storvik ExcelIO::LoadDataSet");
    ok = false;
  }
  // Some paths fail without declaring anything, such as a seek in OpenRecordStream. This makes
  // sure that a failed load leaves at least one new error.
  if (!ok && err_IsError() == before) ReportLoadFailure("Storvik ExcelIO::LoadDataSet");
  ReleaseStores();
  return ok;
}

bool ExcelIO::ReadNextRecord() {
  if (m_pFile == nullptr && m_pRecords == nullptr) {
    Declare("Storvik ExcelIO::ReadNextRecord", DWERR_CANNOT_READ);
    return false;
  }
  BYTE header[4];
  ULONG got = 0;
  if (m_pFile != nullptr) {
    // The header is not read through GRead, because zero bytes here are the regular end of the
    // stream and must not be declared as an error.
    got = static_cast<ULONG>(std::fread(header, 1, 4, m_pFile));
  } else if (FAILED(m_pRecords->Read(header, 4, &got))) {
    // Neither 0 nor 4, so a failed read cannot pass for the end of the stream or for a whole
    // header and falls into the error branch below.
    got = 0xFFFFFFFFu;
  }
  if (got == 0) {
    m_bStreamEnded = true;  // the stream ends between records
    return false;
  }
  if (got != 4) {
    Declare("Storvik ExcelIO::GRead", DWERR_CANNOT_READ);
    Declare("Storvik ExcelIO::ReadNextRecord", DWERR_CANNOT_READ);
    return false;
  }
  const USHORT type = biff::Load16(header), length = biff::Load16(header + 2);
  m_uRecordPos = 0;
  // For BIFF 2 to 4 the record type alone tells the version, so the body is skipped unread. A
  // second BOF while a version is in force is an error.
  auto bof = [&](USHORT version, const char* source) {
    if (m_uVersion != 0) {
      Declare(source, DWERR_UNEXPECTED_FORMAT);
      return false;
    }
    m_uVersion = version;
    if (!GSkip(length)) {
      Declare("Storvik ExcelIO::ReadNextRecord 5", DWERR_CANNOT_READ);
      return false;
    }
    return true;
  };
  switch (type) {
    case biff::kDimensions2:
      // Zeros after the last record fill the rest of a compound stream.
      if (m_uVersion == 0 && length == 0) return false;
      return ReadDimensions(length);
    case biff::kDimensions: return ReadDimensions(length);
    case biff::kInteger2: return ReadInteger(length);
    case biff::kNumber2:
    case biff::kNumber: return ReadNumber(length);
    case biff::kLabel2:
    case biff::kLabel: return ReadLabel(length);
    case biff::kFormula2:
    case biff::kFormula3:
    case biff::kFormula4: return ReadFormulaValue(length);
    case biff::kBof2: return bof(2, "Storvik ExcelIO::ReadNextRecord 1");
    case biff::kBof3: return bof(3, "Storvik ExcelIO::ReadNextRecord 2");
    case biff::kBof4: return bof(4, "Storvik ExcelIO::ReadNextRecord 3");
    case biff::kBof:
      if (m_uVersion != 0) {
        Declare("Storvik ExcelIO::ReadNextRecord 4", DWERR_UNEXPECTED_FORMAT);
        return false;
      }
      return ReadStgVersion(length);
    case biff::kEof:
      if (!GSkip(length)) {
        Declare("Storvik ExcelIO::ReadNextRecord 5", DWERR_CANNOT_READ);
        return false;
      }
      // Before BIFF5 the first EOF ends the reading, with or without cells.
      if (m_uVersion < 5) return false;
      // The first sheet that gave a cell (a value or a name) ends the
      // reading; the globals and empty sheets before it do not.
      if (m_cells.Used() > 0 || m_colNames.Count() > 0 || m_rowNames.Count() > 0) return false;
      // Clearing the version lets the next substream's BOF through, which would otherwise be
      // refused as a second one. The shared strings stay, since the sheets that follow refer to
      // them.
      m_uVersion = 0;
      return true;
    // Under versions before 5 this type is not taken as a number and is skipped like an unknown
    // record.
    case biff::kRkOld:
      if (m_uVersion >= 5) return ReadRKNumber(length);
      break;
    case biff::kRk: return ReadRKNumber(length);
    case biff::kMulRk:
      if (m_uVersion >= 5) return ReadMultiRKNums(length);
      Declare("Storvik ExcelIO::ReadMultiRKNums 0", DWERR_UNEXPECTED_FORMAT);
      return false;
    case biff::kSst: return ReadSharedStringTable(length);
    case biff::kLabelSst: return ReadSSTString(length);
    default: break;
  }
  // Record types without a reader are passed over by their length, which keeps the stream on a
  // record border.
  if (!GSkip(length)) {
    Declare("Storvik ExcelIO::ReadNextRecord 5", DWERR_CANNOT_READ);
    return false;
  }
  return true;
}

// From BIFF5 on the version stands in the first word of the BOF body: 0x0500 becomes 5 and 0x0600
// becomes 8. m_uVersion is set last, once the whole record has been passed.
bool ExcelIO::ReadStgVersion(USHORT length) {
  BYTE word[2];
  if (length < 2 || !GRead(word, 2)) {
    Declare("Storvik ExcelIO::ReadStgVersion 1", DWERR_CANNOT_READ);
    return false;
  }
  const USHORT version = biff::Load16(word);
  if (version != 0x0500 && version != 0x0600) {
    Declare("Storvik ExcelIO::ReadStgVersion 3", DWERR_UNEXPECTED_FORMAT);
    return false;
  }
  if (!GSkip(length - 2u)) {
    Declare("Storvik ExcelIO::ReadStgVersion 2", DWERR_CANNOT_READ);
    return false;
  }
  m_uVersion = version == 0x0500 ? 5 : 8;
  return true;
}

bool ExcelIO::ReadDimensions(USHORT length) {
  static const char kSource[] = "Storvik ExcelIO::ReadDimensions";
  BYTE d[14] = {};
  // The 14-byte form holds 32-bit rows and is accepted for BIFF8 only. Bodies of 8 to 10 bytes
  // hold four 16-bit numbers.
  const bool wide = length > 10;
  if (m_uVersion == 0 || (wide && (length != 14 || m_uVersion != 8)) || length < 8 || !GRead(d, wide ? 12 : 8)) {
    ReportLoadFailure(kSource);
    return false;
  }
  ULONG rowLimit, colLimit;
  if (wide) {
    m_uFirstRow = le_Load32(d);
    rowLimit = le_Load32(d + 4);
    m_uFirstCol = biff::Load16(d + 8);
    colLimit = biff::Load16(d + 10);
  } else {
    m_uFirstRow = biff::Load16(d);
    rowLimit = biff::Load16(d + 2);
    m_uFirstCol = biff::Load16(d + 4);
    colLimit = biff::Load16(d + 6);
  }
  m_bDimensions = true;
  // An empty sheet has limits of 0: nothing lies inside it.
  m_bDimensionsEmpty = rowLimit == 0 || colLimit == 0;
  if (!m_bDimensionsEmpty) {
    // The limits in the record lie one past the end, so a row limit of 11 gives a last row of 10.
    // The zero test above keeps the subtraction from wrapping.
    m_uLastRow = rowLimit - 1;
    m_uLastCol = colLimit - 1;
    // Refuses reversed ranges and also those of a single row or column: first row 0 with limit 1
    // gives last row 0, and 0 >= 0 fails.
    if (m_uFirstCol >= m_uLastCol || m_uFirstRow >= m_uLastRow) {
      ReportLoadFailure(kSource);
      return false;
    }
  }
  if (!GSkip(length - (wide ? 12u : 8u))) {
    ReportLoadFailure(kSource);
    return false;
  }
  return true;
}

bool ExcelIO::ReadColAndRow(ULONG* row, ULONG* col) {
  BYTE d[4];
  if (!GRead(d, 4)) {
    Declare("Storvik ExcelIO::ReadColAndRow", DWERR_CANNOT_READ);
    return false;
  }
  *row = biff::Load16(d);
  *col = biff::Load16(d + 2);
  return true;
}

// Row 0 holds the column names and column 0 the row names, so a number found there becomes text. A
// heading of 1995 turns into "1995.000000".
bool ExcelIO::PlaceNumber(ULONG row, ULONG col, double value) {
  if (row != 0 && col != 0) {
    if (m_cells.Append(col, row, biff::StoredValue(value))) return true;
    err_DeclareCode("Storvik ExcelIO::PlaceCell", ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  // The largest double prints with 309 digits before the point and 6 after it, which fits well
  // within 512 characters.
  char text[512];
  std::snprintf(text, sizeof text, "%lf", value);
  return PlaceText(row, col, text);
}

bool ExcelIO::PlaceText(ULONG row, ULONG col, const char* text) {
  bool ok = true;
  // The corner cell belongs to neither name list and is dropped.
  if (row == 0 && col == 0) return true;
  if (row == 0) {
    ok = m_colNames.Set(col, text);
  } else if (col == 0) {
    ok = m_rowNames.Set(row, text);
  } else {
    // Text among the values is kept as a missing value. The cell still enters the store, so the
    // EOF case in ReadNextRecord sees that this sheet gave something.
    ok = m_cells.Append(col, row, biff::kMissing);
  }
  if (!ok) err_DeclareCode("Storvik ExcelIO::PlaceCell", ERR_CODE_HEAP_ALLOCATION);
  return ok;
}

bool ExcelIO::ReadNumber(USHORT length) {
  if (m_uVersion == 0) {
    Declare("Storvik ExcelIO::ReadNumber 1", DWERR_UNEXPECTED_FORMAT);
    return false;
  }
  // BIFF2 cells carry three attribute bytes, later versions a two-byte format index. A number
  // record therefore needs at least 4 + 3 + 8 = 15 or 4 + 2 + 8 = 14 bytes.
  const ULONG attributes = m_uVersion == 2 ? 3 : 2;
  ULONG row, col;
  BYTE skip[3], value[8];
  if (length < 4 + attributes + 8) {
    Declare("Storvik ExcelIO::ReadNumber 2", DWERR_CANNOT_READ);
    return false;
  }
  if (!ReadColAndRow(&row, &col)) return false;
  if (!GRead(skip, attributes)) {
    Declare("Storvik ExcelIO::ReadNumber 3", DWERR_CANNOT_READ);
    return false;
  }
  if (!GRead(value, 8)) {
    Declare("Storvik ExcelIO::ReadNumber 4", DWERR_CANNOT_READ);
    return false;
  }
  // The rest of the record is passed before the cell is placed, so the stream already stands at
  // the next header when the value is stored.
  return SkipRest(length, 4 + attributes + 8, "Storvik ExcelIO::ReadNumber 4") &&
         PlaceNumber(row, col, biff::LoadDouble(value));
}

bool ExcelIO::ReadInteger(USHORT length) {
  static const char kSource[] = "Storvik ExcelIO::ReadInteger";
  ULONG row, col;
  BYTE d[5];
  if (m_uVersion == 0) {
    Declare(kSource, DWERR_UNEXPECTED_FORMAT);
    return false;
  }
  if (length < 9 || !ReadColAndRow(&row, &col) || !GRead(d, 5)) {
    Declare(kSource, DWERR_CANNOT_READ);
    return false;
  }
  // The nine bytes are row and column (4), attributes (3) and the value (2), which is why the
  // value begins at d + 3.
  return SkipRest(length, 9, kSource) && PlaceNumber(row, col, biff::Load16(d + 3));
}

bool ExcelIO::ReadRKNumber(USHORT length) {
  ULONG row, col;
  BYTE format[2], rk[4];
  if (m_uVersion == 0) {
    Declare("Storvik ExcelIO::ReadRKNumber", DWERR_UNEXPECTED_FORMAT);
    return false;
  }
  // Row and column (4), format index (2) and the packed number (4) make up the ten bytes.
  if (length < 10) {
    Declare("Storvik ExcelIO::ReadRKNumber 1", DWERR_CANNOT_READ);
    return false;
  }
  if (!ReadColAndRow(&row, &col)) return false;
  if (!GRead(format, 2)) {
    Declare("Storvik ExcelIO::ReadRKNumber 1", DWERR_CANNOT_READ);
    return false;
  }
  if (!GRead(rk, 4)) {
    Declare("Storvik ExcelIO::ReadRKNumber 2", DWERR_CANNOT_READ);
    return false;
  }
  return SkipRest(length, 10, "Storvik ExcelIO::ReadRKNumber 2") && PlaceNumber(row, col, biff::DecodeRk(le_Load32(rk)));
}

bool ExcelIO::ReadMultiRKNums(USHORT length) {
  if (length < 6 || (length - 6) % 6 != 0) {
    Declare("Storvik ExcelIO::ReadMultiRKNums 1", DWERR_UNEXPECTED_FORMAT);
    return false;
  }
  // The body is 4 bytes of row and first column, 6 for each cell and 2 for the last column. A
  // length of 24 gives (24 - 6) / 6 = 3 cells. The cell count comes from the length alone.
  const ULONG count = (length - 6u) / 6u;
  ULONG row, col;
  if (!ReadColAndRow(&row, &col)) {
    Declare("Storvik ExcelIO::ReadMultiRKNums 2", DWERR_CANNOT_READ);
    return false;
  }
  for (ULONG i = 0; i < count; ++i) {
    BYTE cell[6];
    if (!GRead(cell, 6)) {
      Declare("Storvik ExcelIO::ReadMultiRKNums 3", DWERR_CANNOT_READ);
      return false;
    }
    // The cells lie side by side in one row: with a first column of 2, the third cell (i = 2) goes
    // to column 4. The number follows a two-byte format index, hence cell + 2.
    if (!PlaceNumber(row, col + i, biff::DecodeRk(le_Load32(cell + 2)))) return false;
  }
  BYTE last[2];
  // The closing column number is read only to bring the stream to the end of the record; its value
  // is not used.
  if (!GRead(last, 2)) {
    Declare("Storvik ExcelIO::ReadMultiRKNums 4", DWERR_CANNOT_READ);
    return false;
  }
  return true;
}

bool ExcelIO::ReadFormulaValue(USHORT length) {
  if (m_uVersion == 0) {
    Declare("Storvik ExcelIO::ReadFormulaValue", DWERR_UNEXPECTED_FORMAT);
    return false;
  }
  // Attributes or format index, the result, the bytes up to the formula
  // length and the width of that length.
  const ULONG head = m_uVersion == 2 ? 3 : 2;
  // The smallest record is thus 4 + 3 + 8 + 1 + 1 = 17 bytes in BIFF2, 18 in BIFF3 and BIFF4, and
  // 22 from BIFF5 on. `skip` serves for both the head and the gap, so neither may grow beyond its
  // 8 bytes.
  const ULONG gap = m_uVersion == 2 ? 1 : m_uVersion < 5 ? 2 : 6;
  const ULONG lengthBytes = m_uVersion == 2 ? 1 : 2;
  ULONG row, col;
  BYTE skip[8], result[8], size[2] = {};
  if (length < 4 + head + 8 + gap + lengthBytes) {
    Declare("Storvik ExcelIO::ReadFormulaValue 1", DWERR_CANNOT_READ);
    return false;
  }
  if (!ReadColAndRow(&row, &col)) return false;
  if (!GRead(skip, head)) {
    Declare("Storvik ExcelIO::ReadFormulaValue 2", DWERR_CANNOT_READ);
    return false;
  }
  if (!GRead(result, 8)) {
    Declare("Storvik ExcelIO::ReadFormulaValue 3", DWERR_CANNOT_READ);
    return false;
  }
  if (!GRead(skip, gap)) {
    Declare("Storvik ExcelIO::ReadFormulaValue 4", DWERR_CANNOT_READ);
    return false;
  }
  if (!GRead(size, lengthBytes)) {
    Declare("Storvik ExcelIO::ReadFormulaValue 5", DWERR_CANNOT_READ);
    return false;
  }
  // The formula itself and whatever follows it in the record.
  if (!SkipRest(length, 4 + head + 8 + gap + lengthBytes, "Storvik ExcelIO::ReadFormulaValue 6")) return false;
  // Results that are not numbers have 0xFFFF in their last two bytes, which reads as a NaN. No
  // cell is placed for them, unlike label text, which leaves a missing value. The record is
  // already passed, so returning true is enough to go on.
  const double value = biff::LoadDouble(result);
  // A result that is text, a truth value or an error is no number.
  if (std::isnan(value)) return true;
  return PlaceNumber(row, col, value);
}

bool ExcelIO::ReadLabel(USHORT length) {
  if (m_uVersion == 0) {
    Declare("Storvik ExcelIO::ReadLabel", DWERR_UNEXPECTED_FORMAT);
    return false;
  }
  ULONG row, col, count = 0, used = 4;
  bool wide = false;
  // Both layouts need eight bytes ahead of the text: row and column (4), then either three
  // attribute bytes and a one-byte count, or a format index and a two-byte count.
  if (length < 8) {
    Declare(m_uVersion == 2 ? "Storvik ExcelIO::ReadLabel 1" : "Storvik ExcelIO::ReadLabel 2", DWERR_CANNOT_READ);
    return false;
  }
  if (!ReadColAndRow(&row, &col)) return false;
  if (m_uVersion == 2) {
    BYTE d[4];
    if (!GRead(d, 4)) {
      Declare("Storvik ExcelIO::ReadLabel 1", DWERR_CANNOT_READ);
      return false;
    }
    count = d[3];
    used += 4;
  } else {
    BYTE d[4];
    if (!GRead(d, 4)) {
      Declare("Storvik ExcelIO::ReadLabel 2", DWERR_CANNOT_READ);
      return false;
    }
    count = biff::Load16(d + 2);
    used += 4;
    // This bound protects the text buffer: 255 characters of 16 bits take 510 of its 512 bytes.
    if (count > 255) {
      Declare("Storvik ExcelIO::ReadLabel 3", DWERR_UNEXPECTED_FORMAT);
      return false;
    }
    // BIFF8 texts carry an option byte: bit 0 set means 16-bit characters.
    if (m_uVersion == 8) {
      BYTE option = 0;
      if (length < used + 1 || !GRead(&option, 1)) {
        Declare("Storvik ExcelIO::ReadLabel 2", DWERR_CANNOT_READ);
        return false;
      }
      ++used;
      wide = (option & 1) != 0;
    }
  }
  char text[2 * 256];
  // The count is in characters, the record length in bytes. A BIFF8 label "Temp" has used = 9 by
  // now, adds 4 bytes and ends at 13; with 16-bit characters it would add 8.
  const ULONG bytes = count * (wide ? 2 : 1);
  if (length < used + bytes || !GRead(text, bytes)) {
    Declare("Storvik ExcelIO::ReadLabel 4", DWERR_CANNOT_READ);
    return false;
  }
  used += bytes;
  // 16-bit texts are not kept (as in the shared-string table).
  const std::string kept = Utf8OfLatin1(text, wide ? 0 : count);
  return SkipRest(length, used, "Storvik ExcelIO::ReadLabel 4") && PlaceText(row, col, kept.c_str());
}

bool ExcelIO::ReadSSTString(USHORT length) {
  if (m_uVersion != 8) {
    Declare("Storvik ExcelIO::ReadSSTString 1", DWERR_UNEXPECTED_FORMAT);
    return false;
  }
  // The ten bytes are row and column (4), a format index (2) and the index into the shared strings
  // (4).
  ULONG row, col;
  BYTE d[6];
  if (length < 10) {
    Declare("Storvik ExcelIO::ReadSSTString 2", DWERR_CANNOT_READ);
    return false;
  }
  if (!ReadColAndRow(&row, &col)) return false;
  if (!GRead(d, 6)) {
    Declare("Storvik ExcelIO::ReadSSTString 2", DWERR_CANNOT_READ);
    return false;
  }
  const ULONG index = le_Load32(d + 2);
  // Also refuses an index when no shared-string table has been read before this cell.
  if (index >= m_shared.Count()) {
    Declare("Storvik ExcelIO::ReadSSTString 3", DWERR_CANNOT_READ);
    return false;
  }
  const char* text = m_shared.Get(index);
  return SkipRest(length, 10, "Storvik ExcelIO::ReadSSTString 2") && PlaceText(row, col, text != nullptr ? text : "");
}

bool ExcelIO::ReadSharedStringTable(USHORT length) {
  if (m_uVersion != 8) {
    Declare("Storvik ExcelIO::ReadSharedStringTable 1", DWERR_UNEXPECTED_FORMAT);
    return false;
  }
  // One table per load: the flag is cleared in ReleaseStores and not at an EOF record.
  if (m_bSst) {
    Declare("Storvik ExcelIO::ReadSharedStringTable 3", DWERR_UNEXPECTED_FORMAT);
    return false;
  }
  m_bSst = true;
  // The table goes on in CONTINUE records, each starting where the record
  // before it ends.
  m_uRecordPos = 0;
  m_uRecordLimit = length;
  BYTE counts[8];
  if (length < 8 || !GRead(counts, 8)) {
    Declare("Storvik ExcelIO::ReadSharedStringTable 2", DWERR_CANNOT_READ);
    return false;
  }
  // The first count, at offset 0, is not used; the second one tells how many strings are stored.
  const ULONG unique = le_Load32(counts + 4);
  // Room grows with the strings actually read: the count may lie.
  if (!m_shared.Create(std::min<ULONG>(unique, 65536))) {
    err_DeclareCode("Storvik ExcelIO::ReadSharedStringTable", ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  for (ULONG i = 0; i < unique; ++i) {
    if (!ReadUnicodeString(i)) return false;
  }
  // Bytes after the last string belong to the record that is open now, which may be a CONTINUE
  // record. Passing them puts the stream back on a record border for ReadNextRecord.
  if (m_uRecordPos < m_uRecordLimit && !GSkip(m_uRecordLimit - m_uRecordPos)) {
    Declare("Storvik ExcelIO::ReadNextRecord 5", DWERR_CANNOT_READ);
    return false;
  }
  return true;
}

// Reads one string: character count, option byte, optional sizes, the characters, then the data
// those sizes announce. Both sizes stand before the characters, so they must be kept until the
// text is through.
bool ExcelIO::ReadUnicodeString(ULONG index) {
  BYTE header[3];
  if (!SstRead(header, 2, "Storvik ExcelIO::ReadUnicodeString") ||
      !SstRead(header + 2, 1, "Storvik ExcelIO::ReadUnicodeString 1")) {
    return false;
  }
  const ULONG count = biff::Load16(header);
  const BYTE option = header[2];
  ULONG runs = 0, farEast = 0;
  if ((option & 8) != 0) {
    BYTE d[2];
    if (!SstRead(d, 2, "Storvik ExcelIO::ReadUnicodeString 2")) return false;
    runs = biff::Load16(d);
  }
  if ((option & 4) != 0) {
    BYTE d[4];
    if (!SstRead(d, 4, "Storvik ExcelIO::ReadUnicodeString 3")) return false;
    farEast = le_Load32(d);
  }
  std::string text;
  // Strings of 16-bit characters are passed over and stored empty. Their index is still filled, so
  // the numbering of the strings after them holds.
  const bool keep = (option & 1) == 0;
  ULONG unit = keep ? 1 : 2;
  for (ULONG left = count; left > 0;) {
    if (m_uRecordPos >= m_uRecordLimit) {
      // The characters go on in a CONTINUE record that repeats the option
      // byte; an 8-bit text must stay 8-bit.
      BYTE again = 0;
      if (!NextContinue("Storvik ExcelIO::ReadUnicodeString 4") ||
          !SstRead(&again, 1, "Storvik ExcelIO::ReadUnicodeString 5")) {
        return false;
      }
      if (keep && again != 0) {
        Declare("Storvik ExcelIO::ReadUnicodeString 12 (known Microsoft Excel bug)", DWERR_UNEXPECTED_FORMAT);
        return false;
      }
      // The part in the new record may have another character width. That works because `left`
      // counts characters and not bytes.
      unit = (again & 1) != 0 ? 2 : 1;
      continue;
    }
    // Takes what the open record still holds. An 8-bit text of 5 characters with 3 bytes left
    // takes 3 here and the other 2 after the CONTINUE header and its option byte.
    const ULONG take = std::min(left, (m_uRecordLimit - m_uRecordPos) / unit);
    // Happens when a single byte is left for a 16-bit character. Without this exit the loop would
    // never advance.
    if (take == 0) {
      Declare("Storvik ExcelIO::ReadUnicodeString 6", DWERR_UNEXPECTED_FORMAT);
      return false;
    }
    if (keep) {
      const size_t at = text.size();
      text.resize(at + take);
      if (!GRead(&text[at], take)) {
        Declare("Storvik ExcelIO::ReadUnicodeString 7", DWERR_CANNOT_READ);
        return false;
      }
    } else if (!GSkip(take * unit)) {
      Declare("Storvik ExcelIO::ReadUnicodeString 8", DWERR_CANNOT_READ);
      return false;
    }
    left -= take;
  }
  // Formatting runs take 4 bytes each. They and the far-east data may cross into CONTINUE records
  // too, but no option byte is repeated there, so the plain SstSkip will do.
  if (!SstSkip(4ull * runs, "Storvik ExcelIO::ReadUnicodeString 9") ||
      !SstSkip(farEast, "Storvik ExcelIO::ReadUnicodeString 10")) {
    return false;
  }
  if (!m_shared.Set(index, Utf8OfLatin1(text.data(), text.size()).c_str())) {
    err_DeclareCode("Storvik ExcelIO::ReadUnicodeString 11", ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  return true;
}

// ---- Building the data set ----------------------------------------------------------------------

bool ExcelIO::CommitData() {
  ULONG maxCol = 0, maxRow = 0;
  float maxValue = 0;
  if (!m_cells.Maximum(&maxCol, &maxRow, &maxValue)) {
    ReportLoadFailure("Storvik ExcelIO::CommitData");
    return false;
  }
  // The lists are indexed by column and row number, so a count of 4 means a highest index of 3.
  // Names can thus widen the range beyond the last value. The test for 0 keeps the subtraction
  // from wrapping.
  if (m_colNames.Count() > 0 && m_colNames.Count() - 1 > maxCol) maxCol = m_colNames.Count() - 1;
  if (m_rowNames.Count() > 0 && m_rowNames.Count() - 1 > maxRow) maxRow = m_rowNames.Count() - 1;
  if (!m_bDimensions) {
    // Without a DIMENSIONS record the cells give the range.
    m_uFirstCol = m_uFirstRow = 0;
    m_uLastCol = maxCol;
    m_uLastRow = maxRow;
  } else if (m_bDimensionsEmpty || m_uLastCol < maxCol || m_uLastRow < maxRow) {
    Declare("Storvik ExcelIo::AllocateStorage", DWERR_UNEXPECTED_FORMAT);
    return false;
  }
  // A declared range larger than the content is cut down: with a declared last column of 10 and
  // content up to column 6, it ends at 6.
  m_uLastCol = maxCol;
  m_uLastRow = maxRow;
  // Index 0 holds names, so the values start at 1 at the earliest. A sheet with names in only one
  // direction or with no cells then fails the range check below.
  if (m_uFirstCol == 0) m_uFirstCol = 1;
  if (m_uFirstRow == 0) m_uFirstRow = 1;
  // A range that begins after its largest cell holds nothing.
  if (m_uFirstCol > m_uLastCol || m_uFirstRow > m_uLastRow) {
    Declare("Storvik ExcelIo::AllocateStorage", DWERR_UNEXPECTED_FORMAT);
    return false;
  }
  const ULONG columns = m_uLastCol - m_uFirstCol + 1, rows = m_uLastRow - m_uFirstRow + 1;
  // The product is formed in 64 bits, so that a large range cannot wrap round and slip under the
  // limit.
  if (static_cast<ULONGLONG>(columns) * rows > kMaxValues) {
    ReportLoadFailure("Storvik ExcelIO::CommitData (size limits)");
    return false;
  }
  ExcelDataSet set;
  // Classify must come before Allocate, which sizes the blocks by its counts. Its column numbers
  // start at 0, hence the shift by m_uFirstCol.
  const bool made = set.Classify(columns, [this](ULONG j) {
    const char* name = m_colNames.Get(m_uFirstCol + j);
    return std::string(name != nullptr ? name : "");
  }) && set.Allocate(rows);
  if (!made) {
    err_DeclareCode("Storvik ExcelIO::CommitData", ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  for (ULONG r = 0; r < rows; ++r) {
    if (!set.SetSampleName(r, m_rowNames.Get(m_uFirstRow + r))) {
      err_DeclareCode("Storvik ExcelIO::CommitData", ERR_CODE_HEAP_ALLOCATION);
      return false;
    }
  }
  for (ULONG i = 0; i < m_cells.Used(); ++i) {
    ULONG col, row;
    float value;
    m_cells.Get(i, &col, &row, &value);
    // Cells before the range's first row or column are left out.
    if (col < m_uFirstCol || row < m_uFirstRow || col > m_uLastCol || row > m_uLastRow) continue;
    // Sheet positions become zero-based: with a first column of 1, sheet column 3 is variable 2.
    // Positions without a cell keep the missing value from Allocate.
    if (!set.SetValue(col - m_uFirstCol, row - m_uFirstRow, value)) {
      err_DeclareCode("Storvik ExcelIO::CommitData", ERR_CODE_HEAP_ALLOCATION);
      return false;
    }
  }
  if (!set.Commit(this, false)) {
    ReportLoadFailure("Storvik ExcelIO::CommitData");
    return false;
  }
  return true;
}
