// ExcelIO: spreadsheet workbooks (file type 3, extensions xls and xlsx).
//
// Two readers fill the usual data set below the target node (labelled
// edttDATASET): X, C and Y blocks as float arrays [variables][samples] with
// their edttVAR_NAMES lists, and edttSAMP_NAMES. Variable names that begin
// with '*' are class (C) variables, with '$' Y variables (the prefix is
// dropped), any other name or none an X variable's. A cell without a number
// loads as the missing value 1e38; numbers beyond the float range are
// clamped to +-1e38 and non-zero ones of magnitude at most 1e-24 become
// +-1e-24.
//
// Load flags: 2 reads an xlsx workbook and 1 an xls workbook through the
// spreadsheet library (SpreadsheetBook; 2 wins when both are set). With
// neither, the workbook's own BIFF records are read (versions 2 to 8, from
// the plain file or from the "Workbook"/"Book" stream of a compound file):
// only the first worksheet that holds cells, names in row 0 and column 0,
// values from (1, 1), within the range of its DIMENSIONS record (cells
// before its first row or column are left out). Its 8-bit texts are taken
// as Latin-1; 16-bit texts are not kept (an empty name).
//
// The library path takes its layout from the file parameters, an optional
// integer array below the target labelled edttFILE_PARAMS (a negative
// element counts as 0; rows and columns count from 0):
//   0 sheet index (0)             5 first column of the variable names (1)
//   1 first data column (1)       6 row of the variable names (0)
//   2 first data row (1)          7 column of the sample names (0)
//   3 last data column (0: last)  8 first row of the sample names (1)
//   4 last data row (0: last)
// Elements 1, 2 and 5 to 8 place the cells of a save as well. A load reads
// the parameters before it empties the target.
//
// Save flags: 2 writes xlsx, 1 xls (the only formats written). The sheet is
// named after the file (without folders and extension), made a valid sheet
// name: at most 31 characters, none of []:*?/\ (each becomes '_'), no
// apostrophe at either end; "Data" when nothing is left. An xls sheet holds
// 256 columns and 65536 rows, an xlsx sheet 16384 and 1048576: a data set
// whose cells would lie beyond is refused with "(size limits)" before
// anything is written. The workbook replaces the file only when it was
// written completely, and never a file that was opened read-only.
//
// A workbook the library cannot read posts "LibXL Reports: " and the
// library's reason as a message, and the load fails with 10240.
#pragma once

#include <string>

#include "warehouse/BaseIO.h"
#include "warehouse/formats/BiffStores.h"

class NStringChar;
class NVectorFloat;
class SpreadsheetBook;
class SpreadsheetSheet;

class ExcelIO : public BaseIO {
 public:
  static constexpr ULONG kXlsFlag = 1;
  static constexpr ULONG kXlsxFlag = 2;
  // Largest data set either reader builds (variables x samples): a full
  // xls sheet; larger ones fail with "(size limits)".
  static constexpr ULONGLONG kMaxValues = 1ull << 24;

  explicit ExcelIO(Storage* storage);
  ~ExcelIO() override;

  bool Load(ULONG flags) override;
  bool Save(ULONG flags) override;

  // The sheet name a save gives the file's data: see above.
  static std::string SheetNameFor(const char* fileName);

  // ---- The library path ----------------------------------------------------------------
  bool LXLoadDataSet(SpreadsheetBook* book);
  bool LXSaveDataSet(SpreadsheetBook* book);
  // Values of the range into `values` ([column - firstCol][row - firstRow]);
  // a last column or row of 0 stands for first + count - 1.
  bool LXReadData(SpreadsheetSheet* sheet, NVectorFloat* values, ULONG firstCol, ULONG firstRow, ULONG lastCol,
                  ULONG lastRow);

  // ---- The own BIFF reader --------------------------------------------------------------
  bool LoadDataSet();
  // One record; false when reading ends (its end or a failure).
  bool ReadNextRecord();

 private:
  // File parameters (defaults where absent or negative).
  struct Params {
    ULONG sheet = 0, firstDataCol = 1, firstDataRow = 1, lastDataCol = 0, lastDataRow = 0;
    ULONG firstVarNameCol = 1, varNameRow = 0, sampleNameCol = 0, firstSampleNameRow = 1;
  };
  Params ReadParams();
  // Posts "LibXL Reports: " with the book's message.
  static void PostLibraryMessage(SpreadsheetBook* book);
  // Name text of a cell: a number "%.6g", a text as it is, else "".
  static std::string CellName(SpreadsheetSheet* sheet, ULONG row, ULONG col);

  // ---- BIFF: stream access ----
  bool OpenRecordStream();
  void CloseRecordStream();
  bool GRead(void* buffer, ULONG n);
  bool GSkip(ULONG n);
  // At the end of the current record: the next must be a CONTINUE, whose
  // length becomes the limit. False (after a report) when it is not.
  bool NextContinue(const char* source);
  // Reads n bytes of the shared-string table, across CONTINUE records.
  bool SstRead(void* buffer, ULONG n, const char* source);
  bool SstSkip(ULONGLONG n, const char* source);
  // ---- BIFF: records ----
  void Declare(const char* source, ULONG code);
  bool ReadStgVersion(USHORT length);
  bool ReadDimensions(USHORT length);
  bool ReadColAndRow(ULONG* row, ULONG* col);
  bool ReadNumber(USHORT length);
  bool ReadInteger(USHORT length);
  bool ReadRKNumber(USHORT length);
  bool ReadMultiRKNums(USHORT length);
  bool ReadFormulaValue(USHORT length);
  bool ReadLabel(USHORT length);
  bool ReadSharedStringTable(USHORT length);
  bool ReadUnicodeString(ULONG index);
  bool ReadSSTString(USHORT length);
  bool SkipRest(USHORT length, ULONG used, const char* source);
  // The placement rule of every cell read.
  bool PlaceNumber(ULONG row, ULONG col, double value);
  bool PlaceText(ULONG row, ULONG col, const char* text);
  bool CommitData();
  void ReleaseStores();

  // Reader state.
  USHORT m_uVersion = 0;
  ULONG m_uFirstCol = 0, m_uLastCol = 0, m_uFirstRow = 0, m_uLastRow = 0;
  bool m_bDimensions = false;
  bool m_bDimensionsEmpty = false;
  ULONG m_uRecordPos = 0;
  ULONG m_uRecordLimit = 0;
  bool m_bSst = false;
  bool m_bStreamEnded = false;
  CellTripletStore m_cells;
  StringArray m_colNames;
  StringArray m_rowNames;
  StringArray m_shared;
  // The stream the records come from.
  std::FILE* m_pFile = nullptr;
  IStream* m_pRecords = nullptr;
  IStorage* m_pOwnStorage = nullptr;  // opened for a compound file held as a C stream
  IStream* m_pOwnStream = nullptr;
  Params m_params;
};
