// SpreadsheetBook: the warehouse's spreadsheet library, the book and sheet
// objects through which ExcelIO reads and writes workbooks.
//
// A book is made for one format, xls (CreateXlsBook) or xlsx
// (CreateXmlBook), holds its sheets in memory and is given back with
// Release:
//
//   SpreadsheetBook* book = SpreadsheetBook::CreateXmlBook();
//   if (book->Load(name)) {
//     SpreadsheetSheet* sheet = book->GetSheet(0);
//     if (sheet->CellType(1, 2) == SpreadsheetSheet::kNumber) v = sheet->ReadNumber(1, 2, &format);
//   } else {
//     report(book->ErrorMessage());
//   }
//   book->Release();
//
// Reading. xls workbooks are read by FreeXL (every BIFF version it knows in
// a compound file; it reads no other file, and a file that is no compound
// file is refused with its words without asking it). FreeXL runs in a
// helper process kept from one load to the next, never in this one: a
// workbook on which it fails (reads out of bounds and falls) is refused, and
// the next load makes a new helper. FreeXL leaves out
// what a data reader needs, and the book reads it from the workbook's
// records itself: the cached results of formula cells (numbers, texts,
// truth values and errors), the truth-value and error kind of BOOLERR
// cells (FreeXL hands them out as integers) and the numbers behind date
// and time cells (FreeXL hands them out as texts with whole seconds).
// xlsx workbooks are read from their zip container (libzip) with expat:
// the workbook's sheet list, the shared strings and each sheet's cells
// (numbers, shared, inline and formula texts, truth values and errors).
//
// Writing. xlsx workbooks are written by libxlsxwriter; xls workbooks as
// BIFF8 records (shared strings, numbers) in the "Workbook" stream of a
// compound file made by the platform layer. A save goes into a new file
// beside the target that is renamed over it only when complete. An xls
// sheet holds at most 256 columns and 65536 rows, an xlsx sheet 16384 and
// 1048576; a write outside those fails. Texts are UTF-8: a written text has
// every byte that is no part of a valid UTF-8 character replaced by U+FFFD.
//
// Cells and ranges. Rows and columns count from 0. A cell is empty,
// a number, a text, a truth value or an error; blank (formatted but empty)
// cells read as empty. LastRow and LastCol are one past the last row and
// column that hold a cell that is not empty, so an empty sheet has 0 of
// both. Format handles (Format, CellFormat) belong to the book and stay
// valid until it is released; they travel with the cells written, but a
// written file gives every cell the general number format.
//
// Failures. A failing operation gives false or null and leaves its reason
// in ErrorMessage (FreeXL's error codes put in words); nothing is declared
// on the error stack and nothing is thrown.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platwin/types.h"

class SpreadsheetBook;

// A format handle of a book.
class SpreadsheetFormat {
 public:
  USHORT index = 0;
};

class SpreadsheetSheet {
 public:
  enum CellKind : int { kEmpty = 0, kNumber = 1, kText = 2, kBoolean = 3, kError = 5 };

  // The kind of the cell (kEmpty outside the cells held).
  int CellType(ULONG row, ULONG col) const;
  // The format the cell was written with (the book's format 0 for a cell
  // read from a file or not written).
  const SpreadsheetFormat* CellFormat(ULONG row, ULONG col) const;
  // A text cell's text (null for any other cell); `format` (may be null)
  // gets the cell's format.
  const char* ReadText(ULONG row, ULONG col, const SpreadsheetFormat** format) const;
  bool WriteText(ULONG row, ULONG col, const char* text, const SpreadsheetFormat* format);
  // A number cell's value (0 for any other cell).
  double ReadNumber(ULONG row, ULONG col, const SpreadsheetFormat** format) const;
  // False for a value that is not finite or a cell beyond the format's
  // limits.
  bool WriteNumber(ULONG row, ULONG col, double value, const SpreadsheetFormat* format);
  // One past the last used row and column.
  ULONG LastRow() const;
  ULONG LastCol() const;
  // Calls visit(row, col) for each cell held that is not empty in rows
  // firstRow to lastRow, row by row and within a row by column.
  template <typename Visit>
  void ForEachCell(ULONG firstRow, ULONG lastRow, Visit visit) const {
    for (size_t r = firstRow; r <= lastRow && r < m_rows.size(); ++r) {
      for (const Entry& e : m_rows[r]) {
        if (e.cell.kind != kEmpty) visit(static_cast<ULONG>(r), e.col);
      }
    }
  }

  const std::string& Name() const { return m_name; }

 private:
  friend class SpreadsheetBook;
  friend struct SpreadsheetXlsReader;
  friend struct SpreadsheetXlsxReader;
  struct Cell {
    double number = 0;
    ULONG text = 0;      // index into m_texts for kText
    USHORT format = 0;   // index of the book's format
    BYTE kind = kEmpty;
  };
  struct Entry {
    ULONG col;
    Cell cell;
  };
  using Row = std::vector<Entry>;

  SpreadsheetSheet(SpreadsheetBook* book, std::string name) : m_pBook(book), m_name(std::move(name)) {}
  const Cell* Find(ULONG row, ULONG col) const;
  // The cell at (row, col), made empty when new; null when memory fails.
  Cell* Place(ULONG row, ULONG col);
  bool Fits(ULONG row, ULONG col) const;
  bool PutNumber(ULONG row, ULONG col, double value, USHORT format = 0);
  bool PutText(ULONG row, ULONG col, const char* text, size_t length, USHORT format = 0);
  bool PutKind(ULONG row, ULONG col, BYTE kind);

  SpreadsheetBook* m_pBook;
  std::string m_name;
  std::vector<Row> m_rows;
  std::vector<std::string> m_texts;
  ULONG m_uLastCol = 0;  // one past
};

class SpreadsheetBook {
 public:
  enum Kind { kXls, kXlsx };

  // Books of the xls and the xlsx format; null when memory fails.
  static SpreadsheetBook* CreateXlsBook();
  static SpreadsheetBook* CreateXmlBook();

  // Reads the workbook (every sheet) from the file; false with a message.
  bool Load(const char* fileName);
  // Writes every sheet to the file; false with a message (the file is then
  // as it was). A `newFile` (a storage's file not yet saved) never replaces
  // a file that took its name meanwhile.
  bool Save(const char* fileName, bool newFile = false);
  // A new empty sheet at the end; null for an invalid name (empty, over 31
  // characters, or holding one of []:*?/\), a taken name, or no memory.
  // `initSheet` must be null (sheets are never copied).
  SpreadsheetSheet* AddSheet(const char* name, SpreadsheetSheet* initSheet);
  // Null (with a message) beyond the sheets.
  SpreadsheetSheet* GetSheet(ULONG index);
  ULONG SheetCount() const { return static_cast<ULONG>(m_sheets.size()); }
  // Format handle `index` (0 .. kFormatCount - 1); null beyond.
  const SpreadsheetFormat* Format(int index);
  // The last failure's text ("" when none).
  const char* ErrorMessage() const { return m_error.c_str(); }
  // Deletes the book with its sheets.
  void Release();

  Kind GetKind() const { return m_kind; }

  // Limits of a sheet of the book's format.
  ULONG MaxRows() const { return m_kind == kXls ? 65536u : 1048576u; }
  ULONG MaxCols() const { return m_kind == kXls ? 256u : 16384u; }
  static constexpr int kFormatCount = 164;
  // Longest text a cell holds, in characters (longer texts are cut).
  static constexpr size_t kMaxTextChars = 32767;

  // Whether a sheet name is valid: 1 to 31 characters, none of []:*?/\,
  // not beginning or ending with an apostrophe.
  static bool IsValidSheetName(const char* name);

 private:
  friend class SpreadsheetSheet;
  friend struct SpreadsheetXlsReader;
  friend struct SpreadsheetXlsxReader;
  explicit SpreadsheetBook(Kind kind) : m_kind(kind) {}
  ~SpreadsheetBook();

  bool Fail(const std::string& message);
  SpreadsheetSheet* NewSheet(const std::string& name);
  void Reset();
  USHORT FormatIndex(const SpreadsheetFormat* format) const;

  // The readers and writers of each format (SpreadsheetXls.cpp,
  // SpreadsheetXlsx.cpp); each works on the file named in the host's form.
  bool LoadXls(const std::string& path);
  bool LoadXlsx(const std::string& path);
  bool SaveXls(const std::string& path);
  bool SaveXlsx(const std::string& path);

  Kind m_kind;
  std::vector<std::unique_ptr<SpreadsheetSheet>> m_sheets;
  std::unique_ptr<SpreadsheetFormat[]> m_formats;
  std::string m_error;
};
