// SpreadsheetBook: the in-memory book and sheets of the spreadsheet
// library (cells, names, limits, format handles) and the choice of each
// format's reader and writer.
#include "warehouse/formats/SpreadsheetBook.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platwin/win32.h"
#include "warehouse/formats/ReplacementFile.h"

namespace {

// Characters of a UTF-8 text (continuation bytes not counted).
size_t Utf8Length(const char* text) {
  size_t n = 0;
  // A continuation byte has the bit pattern 10xxxxxx, so the mask leaves 0x80 for it and another
  // value for a byte that begins a character.
  for (const char* p = text; *p != '\0'; ++p) n += (static_cast<BYTE>(*p) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Bytes of the first `chars` characters of a UTF-8 text of `length` bytes.
size_t Utf8Prefix(const char* text, size_t length, size_t chars) {
  size_t seen = 0;
  for (size_t i = 0; i < length; ++i) {
    // The count goes up only at a byte that begins a character, so the cut never splits one. With
    // the 4 bytes of "aéb" (61 C3 A9 62) and chars = 2, the byte at 3 begins the third character
    // and 3 is returned.
    if ((static_cast<BYTE>(text[i]) & 0xC0) != 0x80 && seen++ == chars) return i;
  }
  return length;
}

// The text with every byte that does not begin or continue a valid UTF-8
// character (and every NUL) replaced by U+FFFD.
std::string ValidUtf8(const char* text, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length;) {
    const BYTE b = static_cast<BYTE>(text[i]);
    // The lead byte gives the length of the character. n becomes 0 for a stray continuation byte,
    // for C0 and C1 (which could only begin overlong forms) and for F5 and above (beyond
    // U+10FFFF).
    size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 && b >= 0xC2 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 && b <= 0xF4 ? 4 : 0;
    for (size_t k = 1; n != 0 && k < n; ++k) {
      // The length test comes first, so a character cut off by the end of the text is refused
      // without reading past it. Setting n to 0 also ends the loop.
      if (i + k >= length || (static_cast<BYTE>(text[i + k]) & 0xC0) != 0x80) n = 0;
    }
    if (n == 3) {
      const BYTE b1 = static_cast<BYTE>(text[i + 1]);
      if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 >= 0xA0)) n = 0;  // overlong, surrogate
    } else if (n == 4) {
      const BYTE b1 = static_cast<BYTE>(text[i + 1]);
      if ((b == 0xF0 && b1 < 0x90) || (b == 0xF4 && b1 >= 0x90)) n = 0;  // overlong, beyond U+10FFFF
    }
    if (n == 0 || b == 0) {
      // Only one byte is skipped, and the next is judged afresh. E2 82 41 therefore gives U+FFFD
      // twice and then "A", so the valid letter after a broken character is kept.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text + i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace

// ---- Sheet -------------------------------------------------------------------------

const SpreadsheetSheet::Cell* SpreadsheetSheet::Find(ULONG row, ULONG col) const {
  if (row >= m_rows.size()) return nullptr;
  const Row& r = m_rows[row];
  // A row holds only the cells that were placed, sorted by column, which this binary search relies
  // on. Place keeps that order.
  auto at = std::lower_bound(r.begin(), r.end(), col, [](const Entry& e, ULONG c) { return e.col < c; });
  return at != r.end() && at->col == col ? &at->cell : nullptr;
}

// WriteText and WriteNumber call this before they place anything. The Put methods do not check the
// limits themselves, so code that calls them directly has to keep to the format's rows and
// columns.
bool SpreadsheetSheet::Fits(ULONG row, ULONG col) const {
  if (row < m_pBook->MaxRows() && col < m_pBook->MaxCols()) return true;
  m_pBook->Fail("cell (" + std::to_string(row) + ", " + std::to_string(col) + ") lies beyond the " +
                std::to_string(m_pBook->MaxRows()) + " rows and " + std::to_string(m_pBook->MaxCols()) +
                " columns of a sheet of this format");
  return false;
}

// The pointer given back points into the row's vector, so it holds only until the next cell is
// placed in this sheet: an insertion or a longer m_rows can move the cells.
SpreadsheetSheet::Cell* SpreadsheetSheet::Place(ULONG row, ULONG col) {
  try {
    // Rows are held without gaps: a first cell in row 1000 makes 1001 rows, of which 1000 stay
    // empty.
    if (row >= m_rows.size()) m_rows.resize(static_cast<size_t>(row) + 1);
    Row& r = m_rows[row];
    // Cells that arrive from left to right are appended here without a search or a shift of later
    // entries.
    if (r.empty() || r.back().col < col) {
      r.push_back(Entry{col, Cell{}});
      return &r.back().cell;
    }
    auto at = std::lower_bound(r.begin(), r.end(), col, [](const Entry& e, ULONG c) { return e.col < c; });
    if (at == r.end() || at->col != col) at = r.insert(at, Entry{col, Cell{}});
    return &at->cell;
  } catch (const std::bad_alloc&) {
    m_pBook->Fail("out of memory");
    return nullptr;
  }
}

bool SpreadsheetSheet::PutNumber(ULONG row, ULONG col, double value, USHORT format) {
  Cell* cell = Place(row, col);
  if (cell == nullptr) return false;
  cell->kind = kNumber;
  cell->number = value;
  cell->format = format;
  // This mark only grows. LastCol does not use it but looks at the cells themselves.
  m_uLastCol = std::max(m_uLastCol, col + 1);
  return true;
}

bool SpreadsheetSheet::PutText(ULONG row, ULONG col, const char* text, size_t length, USHORT format) {
  Cell* cell = Place(row, col);
  if (cell == nullptr) return false;
  try {
    length = Utf8Prefix(text, length, SpreadsheetBook::kMaxTextChars);
    // A text written over a text takes over its slot in m_texts. A number written over a text
    // leaves the old slot unused, and a later text in that cell gets a new one.
    if (cell->kind == kText) {
      m_texts[cell->text].assign(text, length);
    } else {
      if (m_texts.size() >= 0xFFFFFFFFu) return m_pBook->Fail("too many texts in one sheet");
      m_texts.emplace_back(text, length);
      cell->text = static_cast<ULONG>(m_texts.size() - 1);
    }
  } catch (const std::bad_alloc&) {
    return m_pBook->Fail("out of memory");
  }
  // The kind is set only once the text is stored, so a new cell whose text could not be kept stays
  // empty and never leads to a slot that does not exist.
  cell->kind = kText;
  cell->format = format;
  m_uLastCol = std::max(m_uLastCol, col + 1);
  return true;
}

// Records only that the cell is a truth value or an error; which one is not kept. The cell's
// format stays as it was.
bool SpreadsheetSheet::PutKind(ULONG row, ULONG col, BYTE kind) {
  Cell* cell = Place(row, col);
  if (cell == nullptr) return false;
  cell->kind = kind;
  cell->number = 0;
  m_uLastCol = std::max(m_uLastCol, col + 1);
  return true;
}

int SpreadsheetSheet::CellType(ULONG row, ULONG col) const {
  const Cell* cell = Find(row, col);
  return cell != nullptr ? static_cast<int>(cell->kind) : static_cast<int>(kEmpty);
}

const SpreadsheetFormat* SpreadsheetSheet::CellFormat(ULONG row, ULONG col) const {
  const Cell* cell = Find(row, col);
  return m_pBook->Format(cell != nullptr ? cell->format : 0);
}

const char* SpreadsheetSheet::ReadText(ULONG row, ULONG col, const SpreadsheetFormat** format) const {
  const Cell* cell = Find(row, col);
  if (format != nullptr) *format = m_pBook->Format(cell != nullptr ? cell->format : 0);
  // The pointer leads into the sheet's own string. Copy the text before writing to the sheet
  // again, since a changed or added text can move it.
  return cell != nullptr && cell->kind == kText ? m_texts[cell->text].c_str() : nullptr;
}

double SpreadsheetSheet::ReadNumber(ULONG row, ULONG col, const SpreadsheetFormat** format) const {
  const Cell* cell = Find(row, col);
  if (format != nullptr) *format = m_pBook->Format(cell != nullptr ? cell->format : 0);
  return cell != nullptr && cell->kind == kNumber ? cell->number : 0.0;
}

bool SpreadsheetSheet::WriteText(ULONG row, ULONG col, const char* text, const SpreadsheetFormat* format) {
  if (text == nullptr) return m_pBook->Fail("no text to write");
  if (!Fits(row, col)) return false;
  try {
    // The text is made valid before PutText cuts it, so the limit counts whole characters, each
    // U+FFFD as one.
    const std::string valid = ValidUtf8(text, std::strlen(text));
    return PutText(row, col, valid.data(), valid.size(), m_pBook->FormatIndex(format));
  } catch (const std::bad_alloc&) {
    return m_pBook->Fail("out of memory");
  }
}

bool SpreadsheetSheet::WriteNumber(ULONG row, ULONG col, double value, const SpreadsheetFormat* format) {
  if (!std::isfinite(value)) {
    return m_pBook->Fail("cell (" + std::to_string(row) + ", " + std::to_string(col) +
                         "): the value is not a finite number");
  }
  if (!Fits(row, col)) return false;
  return PutNumber(row, col, value, m_pBook->FormatIndex(format));
}

ULONG SpreadsheetSheet::LastRow() const {
  // m_rows may end in rows without a used cell, so the search runs upward from the last row. With
  // the only used cell in row 4, the result is 5.
  for (size_t r = m_rows.size(); r > 0; --r) {
    for (const Entry& e : m_rows[r - 1]) {
      if (e.cell.kind != kEmpty) return static_cast<ULONG>(r);
    }
  }
  return 0;
}

ULONG SpreadsheetSheet::LastCol() const {
  ULONG last = 0;
  for (const Row& r : m_rows) {
    // Entries are sorted by column, so the first used one from the right decides the row: used
    // columns 1 and 7 give 8.
    for (auto e = r.rbegin(); e != r.rend(); ++e) {
      if (e->cell.kind != kEmpty) {
        last = std::max(last, e->col + 1);
        break;
      }
    }
  }
  return last;
}

// ---- Book --------------------------------------------------------------------------

SpreadsheetBook* SpreadsheetBook::CreateXlsBook() { return new (std::nothrow) SpreadsheetBook(kXls); }

SpreadsheetBook* SpreadsheetBook::CreateXmlBook() { return new (std::nothrow) SpreadsheetBook(kXlsx); }

SpreadsheetBook::~SpreadsheetBook() = default;

// The destructor is private, so a book lives on the heap and ends here. Its sheets, format handles
// and texts go with it.
void SpreadsheetBook::Release() { delete this; }

// Gives false in every case, so that callers can write "return Fail(...)". When even the message
// cannot be stored, it is left empty.
bool SpreadsheetBook::Fail(const std::string& message) {
  try {
    m_error = message;
  } catch (const std::bad_alloc&) {
    m_error.clear();
  }
  return false;
}

// Drops the sheets alone. The format handles stay valid from one load to the next, and the message
// of a failed load survives.
void SpreadsheetBook::Reset() { m_sheets.clear(); }

SpreadsheetSheet* SpreadsheetBook::NewSheet(const std::string& name) {
  try {
    // Each sheet is an object of its own, so pointers to sheets stay good when the vector grows.
    // The name is not checked here; AddSheet does that for its callers, while LoadXls takes names
    // as the file gives them.
    m_sheets.push_back(std::unique_ptr<SpreadsheetSheet>(new SpreadsheetSheet(this, name)));
    return m_sheets.back().get();
  } catch (const std::bad_alloc&) {
    Fail("out of memory");
    return nullptr;
  }
}

bool SpreadsheetBook::IsValidSheetName(const char* name) {
  if (name == nullptr || name[0] == '\0' || Utf8Length(name) > 31) return false;
  // The test above has refused an empty name, so the index of the last character cannot wrap
  // around.
  if (name[0] == '\'' || name[std::strlen(name) - 1] == '\'') return false;
  return std::strpbrk(name, "[]:*?/\\") == nullptr;
}

SpreadsheetSheet* SpreadsheetBook::AddSheet(const char* name, SpreadsheetSheet* initSheet) {
  if (initSheet != nullptr) {
    Fail("sheets are not copied");
    return nullptr;
  }
  if (!IsValidSheetName(name)) {
    Fail(std::string("invalid sheet name \"") + (name != nullptr ? name : "") + "\"");
    return nullptr;
  }
  for (const auto& sheet : m_sheets) {
    // Letter case does not tell names apart: "data" is refused beside "Data".
    if (strcasecmp(sheet->Name().c_str(), name) == 0) {
      Fail(std::string("a sheet named \"") + name + "\" exists");
      return nullptr;
    }
  }
  return NewSheet(name);
}

SpreadsheetSheet* SpreadsheetBook::GetSheet(ULONG index) {
  if (index < m_sheets.size()) return m_sheets[index].get();
  Fail("sheet index " + std::to_string(index) + " is beyond the " + std::to_string(m_sheets.size()) +
       " sheets of the book");
  return nullptr;
}

const SpreadsheetFormat* SpreadsheetBook::Format(int index) {
  if (index < 0 || index >= kFormatCount) return nullptr;
  if (!m_formats) {
    // The array is made on first use, always in full, and never resized, which keeps the handles
    // given out valid.
    m_formats.reset(new (std::nothrow) SpreadsheetFormat[kFormatCount]);
    if (!m_formats) return nullptr;
    for (int i = 0; i < kFormatCount; ++i) m_formats[i].index = static_cast<USHORT>(i);
  }
  return &m_formats[index];
}

USHORT SpreadsheetBook::FormatIndex(const SpreadsheetFormat* format) const {
  // Only the index is taken from a handle. Null means format 0.
  return format != nullptr ? format->index : 0;
}

bool SpreadsheetBook::Load(const char* fileName) {
  m_error.clear();
  if (fileName == nullptr || fileName[0] == '\0') return Fail("no file name");
  // The old sheets go before the file is read, so a failed load leaves an empty book, and sheet
  // pointers from before the call are no longer valid.
  Reset();
  bool ok = false;
  try {
    const std::string path = plat_hostpath(fileName);
    ok = m_kind == kXls ? LoadXls(path) : LoadXlsx(path);
  } catch (const std::bad_alloc&) {
    ok = Fail("out of memory");
  }
  // Sheets read before the failure are dropped too, so a caller never sees half a workbook.
  if (!ok) Reset();
  return ok;
}

bool SpreadsheetBook::Save(const char* fileName, bool newFile) {
  m_error.clear();
  if (fileName == nullptr || fileName[0] == '\0') return Fail("no file name");
  if (m_sheets.empty()) return Fail("the book has no sheet");
  bool ok = false;
  try {
    // The book goes into a new file beside the target (through a symbolic
    // link, beside the file it names), which replaces the target only once
    // it is complete.
    NamedReplacement file;
    if (!file.Begin(fileName, newFile)) {
      return Fail("cannot make a new file beside " + ReplacementFile::HostTarget(fileName) + ": " +
                  std::strerror(errno));
    }
    ok = m_kind == kXls ? SaveXls(file.Name()) : SaveXlsx(file.Name());
    // Commit is reached only when the writer has succeeded; after a failed write the target is not
    // replaced, and the writer's own message stands.
    if (ok && !file.Commit()) {
      ok = Fail("cannot put the new file in place of " + file.Target() + ": " + std::strerror(errno));
    }
  } catch (const std::bad_alloc&) {
    ok = Fail("out of memory");
  }
  return ok;
}
