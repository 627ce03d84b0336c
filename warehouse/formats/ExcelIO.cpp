// ExcelIO: loading and saving spreadsheet workbooks through the spreadsheet
// library (SpreadsheetBook), and the choice between it and the own record
// reader (ExcelBiff.cpp).
#include "warehouse/formats/ExcelIO.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/ErrorStack.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "warehouse/Forest.h"
#include "warehouse/Storage.h"
#include "warehouse/WarehouseCodes.h"
#include "warehouse/formats/BiffRecords.h"
#include "warehouse/formats/ExcelDataSet.h"
#include "warehouse/formats/ReplacementFile.h"
#include "warehouse/formats/SpreadsheetBook.h"
#include "warehouse/formats/TableNames.h"

namespace {

// The number and text format handles the writer asks the book for.
constexpr int kNumberFormat = 11;
// ReadParams needs no format, but LXSaveDataSet gives every name cell this handle and every data
// cell the number one.
constexpr int kTextFormat = 49;

// Missing file parameters and negative ones count as the default or 0.
ULONG ParamAt(NArray* params, ULONG i, ULONG fallback) {
  // An index at or past the end of the array takes the fallback, so a short array sets only its
  // leading parameters.
  if (params == nullptr || i >= params->GetHighMark(0)) return fallback;
  const LONG value = NVectorInt::GetFrom(params, &i, 1);
  // A negative element becomes 0, not the fallback: -1 at index 1 gives column 0, while an array
  // of one element leaves that column at its default 1.
  return value < 0 ? 0 : static_cast<ULONG>(value);
}

// Narrows a tag to an array only when both its type and its number of dimensions fit, and gives
// null otherwise. Null therefore also stands for an absent tag, so a caller that treats absence
// differently must test the tag first, as LXSaveDataSet does. The numeric test relies on the
// vector type codes lying in one unbroken range.
NArray* ArrayOf(TagRef* t, ULONG dims, bool strings) {
  if (t == nullptr) return nullptr;
  const ULONG type = t->GetType();
  const bool fits = strings ? type == TAGREF_TYPE_NSTRING_CHAR
                            : type >= TAGREF_TYPE_NVECTOR_CHAR && type <= TAGREF_TYPE_NVECTOR_DOUBLE2;
  return fits && static_cast<NArray*>(t)->GetNumDims() == dims ? static_cast<NArray*>(t) : nullptr;
}

}  // namespace

ExcelIO::ExcelIO(Storage* storage) : BaseIO(storage) {}

// Both calls run even for an object that never read a record, so they must cope with empty stores
// and a stream that was never opened.
ExcelIO::~ExcelIO() {
  ReleaseStores();
  CloseRecordStream();
}

// ---- Parameters and messages -------------------------------------------------------------

ExcelIO::Params ExcelIO::ReadParams() {
  // The member initialisers of Params supply the defaults; each field is then passed to ParamAt as
  // its own fallback.
  Params p;
  TagRef* t = Get(0, edttFILE_PARAMS, nullptr);
  NArray* a = nullptr;
  // A tag of another type or shape leaves the array pointer null, so every parameter takes its
  // default and the load or save goes on.
  if (t != nullptr && (t->GetType() == TAGREF_TYPE_NVECTOR_INT || t->GetType() == TAGREF_TYPE_NVECTOR_FLOAT ||
                       t->GetType() == TAGREF_TYPE_NSTRING_CHAR) &&
      static_cast<NArray*>(t)->GetNumDims() == 1) {
    a = static_cast<NArray*>(t);
  }
  // The indices are the layout callers rely on: {2, 0, 5} gives sheet 2, first data column 0 and
  // first data row 5, and leaves the other six at their defaults.
  p.sheet = ParamAt(a, 0, p.sheet);
  p.firstDataCol = ParamAt(a, 1, p.firstDataCol);
  p.firstDataRow = ParamAt(a, 2, p.firstDataRow);
  p.lastDataCol = ParamAt(a, 3, p.lastDataCol);
  p.lastDataRow = ParamAt(a, 4, p.lastDataRow);
  p.firstVarNameCol = ParamAt(a, 5, p.firstVarNameCol);
  p.varNameRow = ParamAt(a, 6, p.varNameRow);
  p.sampleNameCol = ParamAt(a, 7, p.sampleNameCol);
  p.firstSampleNameRow = ParamAt(a, 8, p.firstSampleNameRow);
  return p;
}

// Reads the message out of the book, so it must run before the book is released. Callers post it
// ahead of their own failure report. A message too long for the buffer is cut but stays
// terminated.
void ExcelIO::PostLibraryMessage(SpreadsheetBook* book) {
  char text[4096];
  std::snprintf(text, sizeof text, "LibXL Reports: %s", book->ErrorMessage());
  err_PostMessage(text);
}

std::string ExcelIO::CellName(SpreadsheetSheet* sheet, ULONG row, ULONG col) {
  switch (sheet->CellType(row, col)) {
    case SpreadsheetSheet::kNumber: {
      char text[64];
      // Six significant digits are kept: 1100 gives "1100" and 1100.25 gives "1100.25", but
      // 12345.678 gives "12345.7", so number headings that differ only in later digits load under
      // the same name.
      std::snprintf(text, sizeof text, "%.6g", sheet->ReadNumber(row, col, nullptr));
      return text;
    }
    case SpreadsheetSheet::kText: {
      const char* text = sheet->ReadText(row, col, nullptr);
      // A std::string must not be built from a null pointer, so a text cell without text becomes
      // an empty name.
      return text != nullptr ? text : "";
    }
    default: return std::string();
  }
}

// Works in stages: take the part after the last separator, drop the extension, copy at most 31
// characters with the forbidden ones replaced, then repair both ends. The order matters, since the
// cut to 31 can bring an apostrophe to the end.
std::string ExcelIO::SheetNameFor(const char* fileName) {
  char name[128] = "";
  if (fileName != nullptr) {
    const char* base = fileName;
    for (const char* p = fileName; *p != '\0'; ++p) {
      if (*p == '\\' || *p == '/') base = p + 1;
    }
    std::snprintf(name, sizeof name, "%s", base);
    // Only the last dot counts: "run.v2.xlsx" gives "run.v2", and ".xlsx" gives nothing, which
    // ends as "Data".
    if (char* dot = std::strrchr(name, '.')) *dot = '\0';
  }
  std::string out;
  size_t chars = 0;
  for (const char* p = name; *p != '\0'; ++p) {
    // Length is counted in UTF-8 characters, not bytes: a byte of the form 10xxxxxx continues the
    // character before it and adds nothing.
    const bool lead = (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
    // The loop stops at the lead byte of the 32nd character, so the continuation bytes of the 31st
    // are still copied.
    if (lead && chars == 31) break;
    chars += lead ? 1 : 0;
    out.push_back(std::strchr("[]:*?/\\", *p) != nullptr ? '_' : *p);
  }
  // A character cut by the 128 bytes leaves no half behind.
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) {
    size_t start = out.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(out[start]) & 0xC0) == 0x80) --start;
    const unsigned char lead = static_cast<unsigned char>(out[start]);
    // The lead byte gives the length its character should have. With 0xE2 and one continuation
    // byte held, need is 3 and only 2 bytes are there, so the text is cut back to the start of
    // that character.
    const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (out.size() - start >= need) break;
    out.resize(start);
  }
  if (!out.empty() && out.front() == '\'') out.front() = '_';
  if (!out.empty() && out.back() == '\'') out.back() = '_';
  return out.empty() ? "Data" : out;
}

// ---- Load and save ---------------------------------------------------------------------

bool ExcelIO::Load(ULONG flags) {
  // Either kind of stream will do, but without a forest or a root there is nowhere to put the
  // data.
  if (GetForest() == nullptr || GetRoot() == 0 || (GetStream() == nullptr && GetCompoundStream() == nullptr)) {
    ReportLoadFailure("Storvik ExcelIO::Load 0");
    return false;
  }
  // The parameters lie below the target, which the load empties first.
  m_params = ReadParams();
  ClearRoot();
  const LONG label = EnsureRootLabel(edttDATASET);
  // Without a library flag the record reader works on the open stream, so this branch returns
  // before the storage is suspended.
  if ((flags & (kXlsFlag | kXlsxFlag)) == 0) {
    if (label != edttDATASET) {
      ReportLoadFailure("Storvik ExcelIO::Load 1");
      return false;
    }
    return LoadDataSet();
  }
  // The library opens the file by name, so the storage gives up its own stream first. After this
  // succeeds every path must reach Resume, which is why the failures below set no early return.
  if (!GetStorage()->Suspend()) {
    ReportLoadFailure("Storvik ExcelIO::Load 2");
    return false;
  }
  SpreadsheetBook* book =
      (flags & kXlsxFlag) != 0 ? SpreadsheetBook::CreateXmlBook() : SpreadsheetBook::CreateXlsBook();
  bool ok = false;
  if (book == nullptr) {
    err_DeclareCode("Storvik ExcelIO::Load", ERR_CODE_HEAP_ALLOCATION);
  } else if (label != edttDATASET) {
    ReportLoadFailure("Storvik ExcelIO::Load 3");
  } else {
    ok = LXLoadDataSet(book);
  }
  // The book is released before Resume, so the library is finished with the file when the storage
  // takes it up again.
  if (book != nullptr) book->Release();
  // A failed Resume makes the whole load fail, even when the data set has already been committed.
  if (!GetStorage()->Resume()) ok = false;
  return ok;
}

// Builds the complete workbook in memory through LXSaveDataSet and writes it to the file only as
// the last step. The checks for flags, streams and write permission come before Suspend, so their
// refusals need no Resume.
bool ExcelIO::Save(ULONG flags) {
  if ((flags & (kXlsFlag | kXlsxFlag)) == 0) {
    ReportSaveFailure("Storvik ExcelIO::Save (obsolete format)");
    return false;
  }
  if (GetForest() == nullptr || (GetStream() == nullptr && GetCompoundStream() == nullptr)) {
    ReportSaveFailure("Storvik ExcelIO::Save (Stream)");
    return false;
  }
  // A file opened read-only is not replaced.
  if (!ReplacementFile::MayReplace(GetStream())) {
    ReportSaveFailure("Storvik ExcelIO::Save (read-only)");
    return false;
  }
  m_params = ReadParams();
  const bool newFile = ReplacementFile::IsUnnamed(GetStream());  // before the stream goes
  if (!GetStorage()->Suspend()) {
    ReportSaveFailure("Storvik ExcelIO::Save (Stream)");
    return false;
  }
  SpreadsheetBook* book =
      (flags & kXlsxFlag) != 0 ? SpreadsheetBook::CreateXmlBook() : SpreadsheetBook::CreateXlsBook();
  bool ok = false;
  if (book == nullptr) {
    err_DeclareCode("Storvik ExcelIO::Save", ERR_CODE_HEAP_ALLOCATION);
  } else {
    const LONG label = EnsureRootLabel(edttDATASET);
    // For a root with any other label ok stays false, so the book is never written and the
    // existing file is kept.
    if (label == edttDATASET) {
      ok = LXSaveDataSet(book);
    } else if (label != edttCZSET) {
      ReportSaveFailure("Storvik ExcelIO::Save (BaseDataType)");
    }
    // Only a complete book replaces the file.
    if (ok && !book->Save(GetFileName(), newFile)) {
      PostLibraryMessage(book);
      ReportSaveFailure("Storvik ExcelIO::Save (book save)");
      ok = false;
    }
    book->Release();
  }
  // As in Load, Resume must run whatever the outcome, and its failure overrides a successful save.
  if (!GetStorage()->Resume()) ok = false;
  return ok;
}

// ---- The library path: load ----------------------------------------------------------------

bool ExcelIO::LXLoadDataSet(SpreadsheetBook* book) {
  // Shared by the two failures that leave no cells to read: a missing or empty sheet, and a first
  // cell beyond the last one.
  static const char kRange[] = "Storvik ExcelIO::LXLoadDataSet (cell range)";
  if (!book->Load(GetFileName())) {
    PostLibraryMessage(book);
    ReportLoadFailure("Storvik ExcelIO::LXLoadDataSet (load)");
    return false;
  }
  const Params& p = m_params;
  SpreadsheetSheet* sheet = book->GetSheet(p.sheet);
  // An empty sheet has no last row or column; a sheet beyond the book none.
  if (sheet == nullptr || sheet->LastCol() == 0 || sheet->LastRow() == 0) {
    ReportLoadFailure(kRange);
    return false;
  }
  // LastCol and LastRow are one past the last index used. The test for 0 above keeps these
  // unsigned subtractions from wrapping.
  const ULONG colLimit = sheet->LastCol() - 1, rowLimit = sheet->LastRow() - 1;
  // A last column of 0 or one beyond the sheet falls back to the sheet's own end. With LastCol()
  // 12 the limit is 11, so 0 and 20 both give 11, while 5 stays 5.
  const ULONG lastCol = p.lastDataCol == 0 || p.lastDataCol > colLimit ? colLimit : p.lastDataCol;
  const ULONG lastRow = p.lastDataRow == 0 || p.lastDataRow > rowLimit ? rowLimit : p.lastDataRow;
  // Also protects the counts below, whose unsigned subtraction would wrap if the first index
  // passed the last.
  if (p.firstDataCol > lastCol || p.firstDataRow > lastRow) {
    ReportLoadFailure(kRange);
    return false;
  }
  const ULONG variables = lastCol - p.firstDataCol + 1, samples = lastRow - p.firstDataRow + 1;
  // Multiplied in 64 bits, because a full xlsx sheet of 16384 by 1048576 cells is 2^34 and would
  // wrap to 0 in 32 bits.
  if (static_cast<ULONGLONG>(variables) * samples > kMaxValues) {
    ReportLoadFailure("Storvik ExcelIO::LXLoadDataSet (size limits)");
    return false;
  }
  ExcelDataSet set;
  // Variable j takes its name from firstVarNameCol + j and its values from firstDataCol + j. The
  // two starts are independent, so moving the data range to column 3 while names start at 1 pairs
  // column 3 with the name in column 1.
  if (!set.Classify(variables, [&](ULONG j) { return CellName(sheet, p.varNameRow, p.firstVarNameCol + j); })) {
    ReportLoadFailure("Storvik ExcelIO::LXLoadDataSet (col names)");
    return false;
  }
  // Allocate receives only the sample count, so the variables must have been classified before it.
  if (!set.Allocate(samples)) {
    ReportLoadFailure("Storvik ExcelIO::LXLoadDataSet (row names)");
    return false;
  }
  for (ULONG i = 0; i < samples; ++i) {
    if (!set.SetSampleName(i, CellName(sheet, p.firstSampleNameRow + i, p.sampleNameCol).c_str())) {
      ReportLoadFailure("Storvik ExcelIO::LXLoadDataSet (row names)");
      return false;
    }
  }
  // A scratch array in sheet order, [variable][sample]; the set then distributes its columns to
  // the X, C and Y blocks.
  NVectorFloat* values = new NVectorFloat(2, variables, samples);
  bool ok = values != nullptr && LXReadData(sheet, values, p.firstDataCol, p.firstDataRow, lastCol, lastRow);
  if (!ok) ReportLoadFailure("Storvik ExcelIO::LXLoadDataSet (data)");
  // A variable's samples lie side by side in the new array: copied at once.
  for (ULONG j = 0; ok && j < variables; ++j) {
    const float* column = values->Ref(j, 0);
    // If the last sample's address is samples - 1 floats after the first, the column is contiguous
    // and can be passed as a plain pointer. Otherwise, or when Ref gives null, the values go over
    // one by one.
    if (column != nullptr && values->Ref(j, samples - 1) == column + (samples - 1)) {
      ok = set.SetColumn(j, column, samples);
    } else {
      for (ULONG s = 0; ok && s < samples; ++s) ok = set.SetValue(j, s, values->Get(j, s));
    }
  }
  // Released here on success and failure alike, ahead of the return below.
  if (values != nullptr) values->DeleteIfUntagged();
  if (!ok) return false;
  // The target receives its data only here; an earlier failure leaves it emptied and labelled,
  // without a partial data set.
  if (!set.Commit(this, true)) {
    ReportLoadFailure("Storvik ExcelIO::LXLoadDataSet");
    return false;
  }
  return true;
}

bool ExcelIO::LXReadData(SpreadsheetSheet* sheet, NVectorFloat* values, ULONG firstCol, ULONG firstRow, ULONG lastCol,
                         ULONG lastRow) {
  const ULONG cols = values->GetHighMark(0), rows = values->GetHighMark(1);
  // With firstCol 1 and five columns, a last column of 0 becomes 5. An array without columns would
  // wrap here, but the check below refuses it before the result is used.
  if (lastCol == 0) lastCol = firstCol + cols - 1;
  if (lastRow == 0) lastRow = firstRow + rows - 1;
  // The range must match the array's size exactly; this keeps the offsets computed for each cell
  // below inside the array.
  if (sheet == nullptr || cols == 0 || rows == 0 || lastCol < firstCol || lastRow < firstRow ||
      lastCol - firstCol + 1 != cols || lastRow - firstRow + 1 != rows) {
    ReportLoadFailure("Storvik ExcelIO::LXReadData (sheet position)");
    return false;
  }
  // Every value is missing but those of the number cells held, which are
  // visited alone (a range may be far larger than the cells it holds).
  ExcelDataSet::FillMissing(values);
  bool ok = true;
  // ForEachCell is limited by rows only, so the callback filters the columns itself. It returns
  // nothing and cannot stop the walk, so after a failed Set the remaining cells are skipped
  // through ok.
  sheet->ForEachCell(firstRow, lastRow, [&](ULONG r, ULONG c) {
    if (!ok || c < firstCol || c > lastCol || sheet->CellType(r, c) != SpreadsheetSheet::kNumber) return;
    const SpreadsheetFormat* format = sheet->CellFormat(r, c);
    // Sheet positions become array positions, column first: with a range starting at row 1, column
    // 1, the cell at row 3, column 2 goes to [1][2].
    ok = values->Set(biff::StoredValue(sheet->ReadNumber(r, c, &format)), c - firstCol, r - firstRow);
  });
  return ok;
}

// ---- The library path: save -------------------------------------------------------------------

bool ExcelIO::LXSaveDataSet(SpreadsheetBook* book) {
  // Holds the label of a block and the source texts for its failures. X has no size text because
  // it is checked first, when there is no sample count yet to disagree with.
  struct BlockCheck {
    LONG label;
    const char* dims;
    const char* size;
    const char* nameDims;
    const char* nameSize;
  };
  // X, then Y and C as checked; written X, C, Y.
  static const BlockCheck kChecks[3] = {
      {edttXVAR_DATA, "Storvik ExcelIO::LXSaveDataSet (pXData NumDimensions)", nullptr,
       "Storvik ExcelIO::LXSaveDataSet (pXColNames NumDimensions)",
       "Storvik ExcelIO::LXSaveDataSet (pXColNames DimensionSize)"},
      {edttYVAR_DATA, "Storvik ExcelIO::LXSaveDataSet (pYData NumDimensions)",
       "Storvik ExcelIO::LXSaveDataSet (pYData DimensionSize)",
       "Storvik ExcelIO::LXSaveDataSet (pYColNames NumDimensions)",
       "Storvik ExcelIO::LXSaveDataSet (pYColNames DimesnionSize)"},
      {edttCVAR_DATA, "Storvik ExcelIO::LXSaveDataSet (pCData NumDimensions)",
       "Storvik ExcelIO::LXSaveDataSet (pCData DimensionSize)",
       "Storvik ExcelIO::LXSaveDataSet (pCColNames NumDimensions)",
       "Storvik ExcelIO::LXSaveDataSet (pCColNames DimensionSize)"},
  };
  NArray* data[3] = {};  // X, Y, C
  TableNames names[3];
  ULONG counts[3] = {};
  // -1 means no block has been measured; the first one sets the count that the others must match.
  LONG samples = -1;
  for (int b = 0; b < 3; ++b) {
    const BlockCheck& k = kChecks[b];
    TagRef* d = Get(edttDATASET, k.label, nullptr);
    if (d == nullptr) {
      // Only X is required. An absent Y or C keeps a count of 0, so the writing loops pass over
      // it.
      if (b == 0) {
        ReportSaveFailure(k.dims);
        return false;
      }
      continue;
    }
    NArray* a = ArrayOf(d, 2, false);
    if (a == nullptr) {
      ReportSaveFailure(k.dims);
      return false;
    }
    if (samples >= 0 && a->GetHighMark(1) != static_cast<ULONG>(samples)) {
      ReportSaveFailure(k.size);
      return false;
    }
    samples = static_cast<LONG>(a->GetHighMark(1));
    data[b] = a;
    counts[b] = a->GetHighMark(0);
    // Names hang below the block's own label, not below the data set. Take gets the source texts
    // for its failures, so nothing more is reported here.
    if (!names[b].Take(*this, Get(k.label, edttVAR_NAMES, nullptr), counts[b], k.nameDims, k.nameSize)) return false;
  }
  TableNames sampleNames;
  if (!sampleNames.Take(*this, Get(edttDATASET, edttSAMP_NAMES, nullptr), static_cast<ULONG>(samples),
                        "Storvik ExcelIO::LXSaveDataSet (pRowNames NumDimensions)",
                        "Storvik ExcelIO::LXSaveDataSet (pRowNames DimensionSize)")) {
    return false;
  }
  const Params& p = m_params;
  const ULONGLONG total = static_cast<ULONGLONG>(counts[0]) + counts[1] + counts[2];
  if (total == 0 || samples <= 0) {
    ReportSaveFailure("Storvik ExcelIO::LXSaveDataSet (size limits)");
    return false;
  }
  // Every cell must lie inside a sheet of the book's format: a variable a
  // column, a sample a row, each fewer than 65535.
  auto most = [](ULONG cells, ULONG first) { return first < cells ? std::min<ULONG>(cells - first, 65534u) : 0u; };
  // Values and names each run over all variables from their own first column, so the later start
  // decides the room: an xls sheet of 256 columns starting at 1 has room for 255.
  const ULONG mostVariables = most(book->MaxCols(), std::max(p.firstDataCol, p.firstVarNameCol));
  // An xls sheet of 65536 rows starting at row 1 has 65535 left, which the cap lowers to 65534.
  const ULONG mostSamples = most(book->MaxRows(), std::max(p.firstDataRow, p.firstSampleNameRow));
  // The message with counts is used only when there is some room; a start beyond the sheet gives 0
  // and falls to the general refusal below.
  if (total > mostVariables && mostVariables > 0) {
    ReportWithCounts("Storvik ExcelIO::LXSaveDataSet (size limits)", DWERR_SHEET_COLUMNS,
                     {mostVariables, static_cast<ULONG>(total)});
    return false;
  }
  if (static_cast<ULONG>(samples) > mostSamples && mostSamples > 0) {
    ReportWithCounts("Storvik ExcelIO::LXSaveDataSet (size limits)", DWERR_SHEET_ROWS,
                     {mostSamples, static_cast<ULONG>(samples)});
    return false;
  }
  // Catches the starts beyond the sheet passed over above, and the single name column and name
  // row, which the two limits do not cover.
  if (total > mostVariables || static_cast<ULONG>(samples) > mostSamples || p.sampleNameCol >= book->MaxCols() ||
      p.varNameRow >= book->MaxRows()) {
    ReportSaveFailure("Storvik ExcelIO::LXSaveDataSet (size limits)");
    return false;
  }
  const SpreadsheetFormat* numberFormat = book->Format(kNumberFormat);
  const SpreadsheetFormat* textFormat = book->Format(kTextFormat);
  SpreadsheetSheet* sheet = book->AddSheet(SheetNameFor(GetFileName()).c_str(), nullptr);
  if (sheet == nullptr) {
    PostLibraryMessage(book);
    ReportSaveFailure("Storvik ExcelIO::LXSaveDataSet (add sheet)");
    return false;
  }
  // Returns false so that a failed write can report and leave in one statement. The half-filled
  // sheet is dropped with the book.
  auto cellFailed = [&]() {
    PostLibraryMessage(book);
    ReportSaveFailure("Storvik ExcelIO::LXSaveDataSet (cell write)");
    return false;
  };
  // Written order: X, C, Y (data[0], data[2], data[1]).
  const int order[3] = {0, 2, 1};
  // Indexed by block number like data and counts (X, Y, C), not by position in the written order;
  // mixing the two would swap the marks of Y and C.
  const char* const prefix[3] = {"", "$", "*"};
  for (LONG s = 0; s < samples; ++s) {
    // The column restarts for each sample and runs on across the blocks: with 3 X, 1 C and 2 Y
    // variables from column 1, X fills 1 to 3, C takes 4 and Y takes 5 and 6.
    ULONG col = p.firstDataCol;
    for (int b : order) {
      for (ULONG v = 0; v < counts[b]; ++v, ++col) {
        const ULONG index[2] = {v, static_cast<ULONG>(s)};
        const float value = NVectorFloat::GetFrom(data[b], index, 2);
        if (!sheet->WriteNumber(p.firstDataRow + static_cast<ULONG>(s), col, value, numberFormat)) return cellFailed();
      }
    }
  }
  // Walks the blocks in the same order as the values, so the nth name belongs to the nth data
  // column. Column counting goes on even where a name is skipped.
  ULONG col = p.firstVarNameCol;
  for (int b : order) {
    for (ULONG v = 0; v < counts[b]; ++v, ++col) {
      const char* name = names[b].Present() ? names[b].At(v) : nullptr;
      const bool named = name != nullptr;
      // An X variable without a name leaves its cell empty; a C or Y
      // variable keeps its prefix, which alone tells its block on reading.
      if (!named && b == 0) continue;
      char text[4096];
      // The prefix counts towards the buffer, and a longer name is cut.
      std::snprintf(text, sizeof text, "%s%s", prefix[b], named ? name : "");
      if (!sheet->WriteText(p.varNameRow, col, text, textFormat)) return cellFailed();
    }
  }
  // Without a list of sample names the loop does not start, and the name column stays empty.
  for (LONG s = 0; sampleNames.Present() && s < samples; ++s) {
    const char* name = sampleNames.At(static_cast<ULONG>(s));
    if (name == nullptr) continue;
    if (!sheet->WriteText(p.firstSampleNameRow + static_cast<ULONG>(s), p.sampleNameCol, name, textFormat)) {
      return cellFailed();
    }
  }
  return true;
}
