// AsciiIO: loading and saving plain-text data tables (directives, names,
// X, Y and class blocks) as data-set nodes.
#include "warehouse/formats/AsciiIO.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "warehouse/Forest.h"
#include "warehouse/WarehouseCodes.h"
#include "warehouse/formats/ReplacementFile.h"
#include "warehouse/formats/TableNames.h"

namespace {

constexpr float kMissing = 1e38f;
constexpr char kBlankStandIn = '\x02';
constexpr char kCommaStandIn = '\x03';
// In front of a variable name: the name is an X variable's and is taken as
// it is, even when it begins with '*' or '$' (the writer puts it before
// such X names, which would otherwise come back as C or Y variables).
constexpr char kPlainName = '\x01';

bool IsSeparator(BYTE c) { return c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n'; }
bool IsInline(BYTE c) { return c == ' ' || c == ',' || c == '\t'; }
bool IsBlank(BYTE c) { return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ','; }
bool IsLineEnd(BYTE c) { return c == '\n' || c == '\r'; }

// Control bytes a text table may hold: tab and the line ends, and the
// writer's marks inside names (0x01 before a plain X name, 0x02 and 0x03
// for a blank and a comma). Any other, NUL above all, means binary data.
bool IsTextByte(BYTE c) {
  return c >= 0x20 ? c != 0x7F : c == '\t' || c == '\n' || c == '\r' || (c >= 0x01 && c <= 0x03);
}

// One line of the buffer: [begin, end) without its line end.
struct Line {
  const BYTE* begin;
  const BYTE* end;
};

// The line that starts at p, and where the next one starts (a CR LF pair is
// one line end).
Line LineAt(const BYTE* p, const BYTE* bufferEnd, const BYTE** next) {
  const BYTE* e = p;
  while (e < bufferEnd && !IsLineEnd(*e)) ++e;
  const BYTE* n = e;
  if (n < bufferEnd) n += (*n == '\r' && n + 1 < bufferEnd && n[1] == '\n') ? 2 : 1;
  *next = n;
  return {p, e};
}

// Tokens of a line: runs of characters other than blank, comma and tab.
ULONG TokensIn(Line line) {
  ULONG count = 0;
  for (const BYTE* p = line.begin; p < line.end;) {
    while (p < line.end && IsInline(*p)) ++p;
    if (p == line.end) break;
    ++count;
    while (p < line.end && !IsInline(*p)) ++p;
  }
  return count;
}

// Fields of a line for the free-form reader: a token and the one separator
// behind it, or a lone separator (a missing field). fn(text) gets the token
// ("" for a missing field). Returns the number of fields.
template <class F>
ULONG ForEachField(Line line, F fn) {
  ULONG count = 0;
  for (const BYTE* p = line.begin; p < line.end; ++count) {
    if (IsInline(*p)) {
      fn(std::string_view());
      ++p;
      continue;
    }
    const BYTE* start = p;
    while (p < line.end && !IsInline(*p)) ++p;
    fn(std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start)));
    if (p < line.end) ++p;
  }
  return count;
}

void RestoreNameCharacters(std::string* name) {
  for (char& c : *name) {
    if (c == kBlankStandIn) c = ' ';
    if (c == kCommaStandIn) c = ',';
  }
}

LONG LabelOf(BYTE kind) {
  switch (kind) {
    case 1: return edttXVAR_DATA;
    case 2: return edttCVAR_DATA;
    default: return edttYVAR_DATA;
  }
}

// Grows a two-dimensional array so that (i, j) lies inside, doubling each
// dimension that is too small (0 becomes 1).
bool EnsureInside(NArray* a, ULONG i, ULONG j) {
  ULONGLONG h0 = a->GetHighMark(0), h1 = a->GetHighMark(1);
  if (i < h0 && j < h1) return true;
  while (h0 <= i) h0 = h0 == 0 ? 1 : h0 * 2;
  while (h1 <= j) h1 = h1 == 0 ? 1 : h1 * 2;
  if (h0 > 0xFFFFFFFFull || h1 > 0xFFFFFFFFull) return false;
  return a->SetHighMarks(static_cast<ULONG>(h0), static_cast<ULONG>(h1));
}

}  // namespace

AsciiIO::AsciiIO(Storage* storage) : BufferedIO(storage) {}

AsciiIO::~AsciiIO() = default;

void AsciiIO::ResetState() {
  m_uFlags = 0;
  m_lCols = m_lRows = 0;
  m_bDims = m_bRagged = m_bScanned = m_bTextChecked = m_bOrientationByNames = false;
  m_iOrientation = 0;
  m_uVarLine = m_uSampleLine = 0;
  m_pDirective = m_pDimsLine = nullptr;
  m_kinds.clear();
  for (Block& b : m_blocks) b = Block{};
  m_pSampleNames = nullptr;
}

// ---- text -----------------------------------------------------------------------------

void AsciiIO::SkipBlanks() {
  while (m_pCursor < m_pEnd && IsBlank(*m_pCursor)) ++m_pCursor;
}

void AsciiIO::SkipLine() {
  const BYTE* next = nullptr;
  LineAt(m_pCursor, m_pEnd, &next);
  m_pCursor = const_cast<BYTE*>(next);
}

bool AsciiIO::NextToken(std::string_view* token) {
  SkipBlanks();
  if (m_pCursor >= m_pEnd) return false;
  const BYTE* start = m_pCursor;
  while (m_pCursor < m_pEnd && !IsSeparator(*m_pCursor)) ++m_pCursor;
  *token = std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(m_pCursor - start));
  return true;
}

bool AsciiIO::NextToken(std::string* token, bool* terminated) {
  std::string_view view;
  if (!NextToken(&view)) return false;
  token->assign(view);
  if (terminated != nullptr) *terminated = m_pCursor < m_pEnd;
  return true;
}

ULONG AsciiIO::LineOf(const BYTE* at) const {
  VM_ASSERT(at >= m_pBuffer && at <= m_pEnd);
  ULONG line = 1;
  for (const BYTE* p = m_pBuffer; p < at; ++p) {
    // LF ends a line, and so does a CR that no LF follows.
    if (*p == '\n' || (*p == '\r' && (p + 1 >= m_pEnd || p[1] != '\n'))) ++line;
  }
  return line;
}

bool AsciiIO::ToValue(std::string_view token, float* value) const {
  // A word that begins with m or M ("M", "missing"; no number begins so)
  // marks a missing value, as NaN and NA do.
  if (!token.empty() && (token[0] == 'm' || token[0] == 'M')) {
    *value = kMissing;
    return true;
  }
  // Any other word where a value belongs (a header line of names, a stray
  // label) is refused: read as a number it would become a 0 in the table;
  // so is an infinity or a number beyond the float range.
  const TableToken read = ReadTableToken(token, value);
  if (read == TableToken::kValue) return true;
  ReportTableToken(read, "Storvik AsciiIO::GetData", LineOf(reinterpret_cast<const BYTE*>(token.data())), token);
  return false;
}

AsciiIO::Directive AsciiIO::Recognise() {
  SkipBlanks();
  if (m_pCursor >= m_pEnd) return kEnd;
  if (*m_pCursor != '#' || m_pCursor + 1 >= m_pEnd) return kData;
  m_pDirective = m_pCursor;
  Directive d;
  switch (std::toupper(m_pCursor[1])) {
    case 'C': d = kColNames; break;
    case 'D': d = kDims; break;
    case 'P': d = kPathNames; break;
    case 'R': d = kRowNames; break;
    case 'S': d = kSampleLine; break;
    case 'U': d = kUnspecified; break;
    case 'V': d = kVarLine; break;
    default: return kData;
  }
  m_pCursor += 2;
  return d;
}

// ---- blocks -----------------------------------------------------------------------------

AsciiIO::Block& AsciiIO::BlockOf(Kind kind) { return m_blocks[kind]; }

AsciiIO::Kind AsciiIO::KindOf(ULONG column) const {
  if (m_kinds.empty()) return kX;
  return column < m_kinds.size() ? static_cast<Kind>(m_kinds[column]) : kNone;
}

bool AsciiIO::AddVarName(std::string name, ULONG column) {
  RestoreNameCharacters(&name);
  std::vector<char> text(name.begin(), name.end());
  text.push_back('\0');
  Kind kind = kX;
  if (text[0] == kPlainName) {
    text.erase(text.begin());
  } else {
    const ULONG prefix = ParseNamePrefix(text.data());
    kind = prefix == 1 ? kC : prefix == 2 ? kY : kX;
  }
  if (m_kinds.empty()) m_kinds.assign(static_cast<size_t>(m_lCols), kNone);
  if (column < m_kinds.size()) m_kinds[column] = kind;
  Block& block = BlockOf(kind);
  if (block.names == nullptr) {
    block.names = new NStringChar(1, static_cast<ULONG>(m_lCols));
    if (block.names == nullptr) return false;
    if (!Commit(LabelOf(kind), edttVAR_NAMES, block.names, true, nullptr)) {
      block.names->DeleteIfUntagged();
      block.names = nullptr;
      return false;
    }
  }
  return block.names->Set(text.data(), block.nameCount++);
}

NVectorFloat* AsciiIO::DataOf(Kind kind) {
  Block& block = BlockOf(kind);
  if (block.data != nullptr) return block.data;
  ULONG count = 0;
  for (BYTE k : m_kinds) count += k == kind ? 1 : 0;
  if (kind == kX) count = std::max<ULONG>(static_cast<ULONG>(m_lCols), block.nameCount);
  auto* data = new NVectorFloat(2, std::max<ULONG>(count, 1), static_cast<ULONG>(m_lRows));
  if (data == nullptr) return nullptr;
  if (!Commit(edttDATASET, LabelOf(kind), data, true, nullptr)) {
    data->DeleteIfUntagged();
    return nullptr;
  }
  block.data = data;
  return data;
}

bool AsciiIO::Store(Kind kind, ULONG variable, ULONG sample, float value) {
  NVectorFloat* data = DataOf(kind);
  if (data == nullptr || !EnsureInside(data, variable, sample)) return false;
  // The block is this reader's own array, made here in the plain layout
  // (no views, no swapped dimensions): a variable's samples are one run, so
  // the value goes straight to its place.
  reinterpret_cast<float*>(data->GetData())[static_cast<size_t>(variable) * data->GetHighMark(1) + sample] = value;
  return true;
}

bool AsciiIO::StoreSampleName(const std::string& name, ULONG sample) {
  if (m_pSampleNames == nullptr) {
    m_pSampleNames = new NStringChar(1, static_cast<ULONG>(m_lRows));
    if (m_pSampleNames == nullptr) return false;
    if (!Commit(edttDATASET, edttSAMP_NAMES, m_pSampleNames, true, nullptr)) {
      m_pSampleNames->DeleteIfUntagged();
      m_pSampleNames = nullptr;
      return false;
    }
  }
  std::string text = name;
  RestoreNameCharacters(&text);
  return m_pSampleNames->Set(text.c_str(), sample);
}

// ---- directives -----------------------------------------------------------------------

bool AsciiIO::FitsTheFile(LONGLONG cols, LONGLONG rows) const {
  // A table cannot hold more values than its file has characters (with room
  // for small tables of missing values); this keeps a damaged dimension line
  // from asking for gigabytes. Each count is bounded on its own as well: a
  // count of 0 beside a huge one ("#D 0x<digits>") would otherwise pass,
  // and the name lists are sized by one count alone.
  const LONGLONG limit = 4 * static_cast<LONGLONG>(m_pEnd - m_pBuffer) + 1024;
  return cols <= limit && rows <= limit && (cols <= 0 || rows <= 0 || cols * rows <= limit);
}

bool AsciiIO::CheckSize(LONGLONG cols, LONGLONG rows, const char* source) {
  if (FitsTheFile(cols, rows)) return true;
  ReportLoadFailure(source);
  return false;
}

bool AsciiIO::ReportDimensions(const char* source) const {
  VM_ASSERT(m_pDimsLine != nullptr && m_pDimsLine < m_pEnd);
  const BYTE* next = nullptr;
  const Line line = LineAt(m_pDimsLine, m_pEnd, &next);
  const std::string_view text(reinterpret_cast<const char*>(line.begin), static_cast<size_t>(line.end - line.begin));
  ReportAtLine(source, DWERR_BAD_DIMENSIONS, LineOf(m_pDimsLine), ShownText(text).c_str());
  return false;
}

bool AsciiIO::ReadDimensions() {
  static const char kSource[] = "Storvik AsciiIO::DimensionData";
  m_bDims = true;
  m_pDimsLine = m_pDirective;
  SkipBlanks();
  const BYTE* start = m_pCursor;
  const BYTE* window = start + std::min<ptrdiff_t>(20, m_pEnd - start);
  const BYTE* x = std::find(start, window, static_cast<BYTE>('x'));
  if (x == window) x = std::find(start, window, static_cast<BYTE>('X'));
  if (x == window) return ReportDimensions(kSource);
  const std::string cols(reinterpret_cast<const char*>(m_pCursor), static_cast<size_t>(x - m_pCursor));
  const BYTE* rowsEnd = x + 1;
  while (rowsEnd < m_pEnd && rowsEnd - x < 20 && !IsLineEnd(*rowsEnd)) ++rowsEnd;
  const std::string rows(reinterpret_cast<const char*>(x + 1), static_cast<size_t>(rowsEnd - x - 1));
  m_lCols = static_cast<LONG>(nconv::ParseInteger(cols.c_str()));
  m_lRows = static_cast<LONG>(nconv::ParseInteger(rows.c_str()));
  m_pCursor = const_cast<BYTE*>(x);
  SkipLine();
  return FitsTheFile(m_lCols, m_lRows) || ReportDimensions(kSource);
}

bool AsciiIO::ReportNoDimensions(const char* source) const {
  VM_ASSERT(m_pDirective != nullptr && m_pDirective + 2 <= m_pEnd);
  const std::string directive(reinterpret_cast<const char*>(m_pDirective), 2);
  ReportAtLine(source, DWERR_NO_DIMENSIONS, LineOf(m_pDirective), directive.c_str());
  return false;
}

bool AsciiIO::ReadColNames() {
  static const char kSource[] = "Storvik AsciiIO::GetColNames";
  if (m_iOrientation == 0) m_iOrientation = 2;
  m_bOrientationByNames = false;
  if (m_lCols <= 0) return ReportNoDimensions(kSource);
  // The names stand on the #C line, one a column: more names than the #D
  // count (a count without the class or Y columns) would read as values,
  // fewer would take the next line's values for names.
  const BYTE* next = nullptr;
  const ULONG names = m_bDims ? TokensIn(LineAt(m_pCursor, m_pEnd, &next)) : static_cast<ULONG>(m_lCols);
  if (names != static_cast<ULONG>(m_lCols)) {
    ReportWithCounts(kSource, DWERR_NAME_COUNT, {LineOf(m_pCursor), names, static_cast<ULONG>(m_lCols)});
    return false;
  }
  for (ULONG c = 0; c < static_cast<ULONG>(m_lCols); ++c) {
    std::string name;
    bool terminated = false;
    // With a #D line the names are counted on their line: the last may end
    // the file, which then lacks the data the counts give (AllLinesRead).
    if (!NextToken(&name, &terminated) || (!terminated && !m_bDims)) {
      ReportLoadFailure(kSource);
      return false;
    }
    if (!AddVarName(name, c)) {
      ReportLoadFailure(kSource);
      return false;
    }
  }
  return true;
}

bool AsciiIO::ReadRowNames(bool paths) {
  if (m_iOrientation == 0) {
    m_iOrientation = 1;
    m_bOrientationByNames = true;
  }
  if (m_lRows <= 0) return ReportNoDimensions("Storvik AsciiIO::GetRowNames");
  // After a #D line the names stand on the #R (#P) line, one a sample, as
  // the column names stand on theirs: fewer would take the next line's
  // values for names.
  if (m_bDims) {
    const BYTE* next = nullptr;
    const ULONG names = ValuesOnLine(false, &next);
    if (names != static_cast<ULONG>(m_lRows)) {
      ReportWithCounts("Storvik AsciiIO::GetRowNames", DWERR_ROW_NAME_COUNT,
                       {LineOf(m_pDirective), names, static_cast<ULONG>(m_lRows)});
      return false;
    }
  }
  for (ULONG r = 0; r < static_cast<ULONG>(m_lRows); ++r) {
    std::string name;
    bool terminated = false;
    if (!NextToken(&name, &terminated) || (!terminated && !m_bDims)) {
      ReportLoadFailure("Storvik AsciiIO::GetRowNames");
      return false;
    }
    if (paths) {
      // Either slash separates folders, as in the file system's own paths.
      const size_t slash = name.find_last_of("\\/");
      if (slash != std::string::npos) name.erase(0, slash + 1);
      const size_t dot = name.rfind('.');
      if (dot != std::string::npos) name.erase(dot);
    }
    if (!StoreSampleName(name, r)) {
      ReportLoadFailure("Storvik AsciiIO::GetRowNames");
      return false;
    }
  }
  return true;
}

bool AsciiIO::ReadUnspecified() {
  if (m_iOrientation != 0) {
    ReportLoadFailure("Storvik AsciiIO::Load");
    return false;
  }
  m_iOrientation = 1;
  SkipBlanks();
  static const char kWord[] = "UNSPECIFIED";
  bool matches = m_pEnd - m_pCursor >= 11;
  for (int i = 0; matches && i < 11; ++i) matches = std::toupper(m_pCursor[i]) == kWord[i];
  if (!matches) {
    ReportLoadFailure("Storvik AsciiIO::DimensionUnspedified");
    return false;
  }
  SkipLine();
  if (!EstablishDimensions()) return false;
  const LONG columnsFound = m_lCols, linesFound = m_lRows;
  m_lRows = columnsFound - 2;
  m_lCols = linesFound - 3;
  m_bRagged = false;
  return true;
}

ULONG AsciiIO::ValuesOnLine(bool withName, const BYTE** next) const {
  const ULONG tokens = TokensIn(LineAt(m_pCursor, m_pEnd, next));
  return withName && tokens > 0 ? tokens - 1 : tokens;
}

bool AsciiIO::LineFits(const LineCounts& counts, bool withName, const BYTE** next) const {
  static const char kSource[] = "Storvik AsciiIO::GetData";
  const ULONG values = ValuesOnLine(withName, next);
  if (counts.index >= counts.lines) {
    ReportWithCounts(kSource, counts.beyondCode, {LineOf(m_pCursor), counts.lines});
    return false;
  }
  if (values != counts.values) {
    ReportWithCounts(kSource, counts.valuesCode, {LineOf(m_pCursor), values, counts.values});
    return false;
  }
  return true;
}

// One sample: exactly one value a column on the line (after the name of a
// #S line). A line never lends values to the one before it, so a value lost
// or added refuses the load at its line instead of shifting every later
// value into another column.
bool AsciiIO::ReadSampleLine(bool withName) {
  static const char kSource[] = "Storvik AsciiIO::GetData";
  const ULONG s = m_uSampleLine;
  const ULONG cols = static_cast<ULONG>(m_lCols);
  const BYTE* next = nullptr;
  if (!LineFits({s, static_cast<ULONG>(m_lRows), cols, DWERR_SAMPLE_BEYOND_COUNT, DWERR_SAMPLE_LINE_VALUES}, withName,
                &next)) {
    return false;
  }
  if (withName) {
    std::string name;
    if (NextToken(&name, nullptr) && !StoreSampleName(name, s)) {
      ReportLoadFailure(kSource);
      return false;
    }
  }
  ULONG inBlock[4] = {};
  for (ULONG c = 0; c < cols; ++c) {
    std::string_view token;
    const bool found = NextToken(&token);
    VM_ASSERT(found && m_pCursor <= next);  // the line holds a value a column
    const Kind kind = KindOf(c);
    if (kind == kNone) continue;
    float value = 0.0f;
    if (!ToValue(token, &value)) return false;
    if (!Store(kind, inBlock[kind]++, s, value)) {
      ReportLoadFailure(kSource);
      return false;
    }
  }
  m_pCursor = const_cast<BYTE*>(next);
  ++m_uSampleLine;
  return true;
}

// One variable: exactly one value a sample on the line (after the name of a
// #V line).
bool AsciiIO::ReadVarLine(bool withName) {
  static const char kSource[] = "Storvik AsciiIO::GetData";
  const ULONG v = m_uVarLine;
  const ULONG rows = static_cast<ULONG>(m_lRows);
  const BYTE* next = nullptr;
  if (!LineFits({v, static_cast<ULONG>(m_lCols), rows, DWERR_VARIABLE_BEYOND_COUNT, DWERR_VARIABLE_LINE_VALUES},
                withName, &next)) {
    return false;
  }
  if (withName) {
    std::string name;
    if (NextToken(&name, nullptr) && !AddVarName(name, v)) {
      ReportLoadFailure(kSource);
      return false;
    }
  }
  const Kind kind = KindOf(v);
  ULONG others = 0;
  for (BYTE k : {kX, kC, kY}) {
    if (k != kind) others += m_blocks[k].linesRead;
  }
  if (kind == kNone || others > v) {
    ReportLoadFailure(kSource);
    return false;
  }
  ++BlockOf(kind).linesRead;
  for (ULONG s = 0; s < rows; ++s) {
    std::string_view token;
    const bool found = NextToken(&token);
    VM_ASSERT(found && m_pCursor <= next);  // the line holds a value a sample
    float value = 0.0f;
    if (!ToValue(token, &value)) return false;
    if (!Store(kind, v - others, s, value)) {
      ReportLoadFailure(kSource);
      return false;
    }
  }
  ++m_uVarLine;
  // Under #U the last variable line ends the table (the lines the count
  // took in that follow it are no data); under #D a line after it is one
  // too many.
  m_pCursor = const_cast<BYTE*>(!m_bDims && m_uVarLine >= static_cast<ULONG>(m_lCols) ? m_pEnd : next);
  return true;
}

// With known dimensions: the number of values on the current line (which
// ends at a CR or an LF) tells whether lines are samples or variables.
// Sample names alone make the lines variables, unless the first data line
// holds one value a column and not one a sample (a table of one column
// whose lines hold a sample each).
bool AsciiIO::GuessOrientation() {
  const BYTE* next = nullptr;
  if (m_bOrientationByNames) {
    m_bOrientationByNames = false;
    const LONG count = static_cast<LONG>(TokensIn(LineAt(m_pCursor, m_pEnd, &next)));
    if (count != m_lRows && count == m_lCols) m_iOrientation = 2;
    return true;
  }
  if (m_iOrientation != 0) return true;
  if (m_lCols == m_lRows) {
    m_iOrientation = 2;
    return true;
  }
  const ULONG count = TokensIn(LineAt(m_pCursor, m_pEnd, &next));
  for (ULONG k = 0; k < 10 && k < count; ++k) {
    if (static_cast<LONG>(count - k) == m_lCols) {
      m_iOrientation = 2;
      return true;
    }
    if (static_cast<LONG>(count - k) == m_lRows) {
      m_iOrientation = 1;
      return true;
    }
  }
  ReportWithCounts("Storvik AsciiIO::GuessOrientation", DWERR_NO_ORIENTATION,
                   {LineOf(m_pCursor), count, static_cast<ULONG>(m_lCols), static_cast<ULONG>(m_lRows)});
  return false;
}

// Counts the lines from the cursor on (a CR, an LF or a CR LF pair ends a
// line, so a file reads alike whatever its line ends, and a blank before a
// line end adds nothing) and the tokens on each. Without a line longer than
// the first, the width and the number of non-empty lines are the column and
// row counts. With one, the data is ragged: the row count is the number of
// non-empty lines and the column count the most fields on any line (empty
// fields between two separators included), so the free-form reader fills a
// table of exactly the data's size.
bool AsciiIO::EstablishDimensions() {
  static const char kSource[] = "Storvik AsciiIO::EstablishDimensions";
  ULONG width = 0, lines = 0;
  m_bRagged = false;
  const BYTE* next = nullptr;
  for (const BYTE* p = m_pCursor; p < m_pEnd; p = next) {
    const ULONG tokens = TokensIn(LineAt(p, m_pEnd, &next));
    if (tokens == 0) continue;
    if (width == 0) width = tokens;
    if (tokens > width) {
      m_bRagged = true;
      break;
    }
    ++lines;
  }
  if (m_bRagged) {
    // Ragged lines: one sample per line, as many variables as the longest
    // line has fields.
    width = lines = 0;
    for (const BYTE* p = m_pCursor; p < m_pEnd; p = next) {
      const Line line = LineAt(p, m_pEnd, &next);
      if (TokensIn(line) == 0) continue;
      width = std::max(width, ForEachField(line, [](std::string_view) {}));
      ++lines;
    }
  }
  if (width == 0 || lines == 0) {
    ReportLoadFailure(kSource);
    return false;
  }
  m_lCols = static_cast<LONG>(std::min<ULONG>(width, 0x7FFFFFFF));
  m_lRows = static_cast<LONG>(std::min<ULONG>(lines, 0x7FFFFFFF));
  return CheckSize(m_lCols, m_lRows, kSource);
}

// Ragged data: each non-empty line is one sample and holds the values of
// the columns in order; a field left empty (two separators in a row) and the
// fields a short line lacks at its end are missing values. A value goes into
// its column's block at the position it has among the block's columns, so
// named columns may come in any order of kinds.
bool AsciiIO::ReadFreeform() {
  ULONG row = 0;
  const BYTE* next = nullptr;
  for (const BYTE* p = m_pCursor; p < m_pEnd && row < static_cast<ULONG>(m_lRows); p = next) {
    const Line line = LineAt(p, m_pEnd, &next);
    if (TokensIn(line) == 0) continue;
    ULONG column = 0;
    ULONG inBlock[4] = {};
    bool ok = true, numbers = true;
    auto store = [&](std::string_view field) {
      if (!ok || column >= static_cast<ULONG>(m_lCols)) return;
      const Kind kind = KindOf(column);
      if (kind == kNone) {
        ok = false;
        return;
      }
      float value = kMissing;
      if (!field.empty() && !ToValue(field, &value)) {
        ok = numbers = false;
        return;
      }
      ok = Store(kind, inBlock[kind]++, row, value);
      ++column;
    };
    ForEachField(line, store);
    while (ok && column < static_cast<ULONG>(m_lCols)) store(std::string_view());  // short line: missing values
    if (!numbers) return false;
    if (!ok) {
      ReportLoadFailure("Storvik AsciiIO::GetFreeformData");
      return false;
    }
    ++row;
  }
  m_pCursor = m_pEnd;
  return true;
}

bool AsciiIO::ReadData() {
  if (m_bDims) {
    if (m_lCols <= 0 || m_lRows <= 0) return ReportDimensions("Storvik AsciiIO::GetData");
    if (!GuessOrientation()) return false;
  } else {
    if ((m_uFlags & kRejectBareDataFlag) != 0) {
      ReportLoadFailure("Storvik AsciiIO::Load {non-directive data rejected}");
      return false;
    }
    if (!m_bScanned) {
      m_bScanned = true;
      if (!EstablishDimensions()) return false;
      if (m_bRagged) return ReadFreeform();
    }
    m_iOrientation = 2;
  }
  if (m_lCols <= 0 || m_lRows <= 0) {
    ReportLoadFailure("Storvik AsciiIO::GetData");
    return false;
  }
  return m_iOrientation == 1 ? ReadVarLine(false) : ReadSampleLine(false);
}

bool AsciiIO::KeepOrientation(int orientation) {
  m_bOrientationByNames = false;
  if (m_iOrientation != 0 && m_iOrientation != orientation) {
    ReportLoadFailure("Storvik AsciiIO::Load");
    return false;
  }
  if (m_lCols <= 0 || m_lRows <= 0) return ReportNoDimensions("Storvik AsciiIO::GetData");
  m_iOrientation = orientation;
  return true;
}

bool AsciiIO::AllLinesRead() const {
  static const char kSource[] = "Storvik AsciiIO::Load";
  if (!m_bDims) return true;
  if (m_iOrientation == 1 && m_uVarLine < static_cast<ULONG>(m_lCols)) {
    ReportWithCounts(kSource, DWERR_VARIABLES_MISSING, {static_cast<ULONG>(m_lCols), m_uVarLine});
    return false;
  }
  if (m_iOrientation != 1 && m_uSampleLine < static_cast<ULONG>(m_lRows)) {
    ReportWithCounts(kSource, DWERR_SAMPLES_MISSING, {static_cast<ULONG>(m_lRows), m_uSampleLine});
    return false;
  }
  return true;
}

bool AsciiIO::Finish() {
  if (m_lCols <= 0 || m_lRows <= 0) {
    if (m_bDims) return ReportDimensions("Storvik AsciiIO::Load");
    ReportLoadFailure("Storvik AsciiIO::Load");
    return false;
  }
  if (!AllLinesRead()) return false;
  for (BYTE kind : {kX, kC, kY}) {
    Block& block = m_blocks[kind];
    ULONG count = 0;
    if (m_kinds.empty()) {
      count = kind == kX ? static_cast<ULONG>(m_lCols) : 0;
    } else {
      for (BYTE k : m_kinds) count += k == kind ? 1 : 0;
    }
    count = std::max(count, block.nameCount);
    if (block.data != nullptr && count != 0 && !block.data->SetHighMarks(count, static_cast<ULONG>(m_lRows))) {
      ReportLoadFailure("Storvik AsciiIO::Load");
      return false;
    }
    if (block.names != nullptr && !block.names->SetHighMarks(block.nameCount)) {
      ReportLoadFailure("Storvik AsciiIO::Load");
      return false;
    }
  }
  return true;
}

// Before the first step that reads values (or counts them), the whole file
// must be text: a binary file (a saved model, an instrument file) would
// otherwise load as a table of whatever its bytes spell.
bool AsciiIO::IsText(Directive next) {
  if (m_bTextChecked || next == kEnd || next == kColNames || next == kDims || next == kPathNames ||
      next == kRowNames)
    return true;
  m_bTextChecked = true;
  const BYTE* bad = std::find_if_not(static_cast<const BYTE*>(m_pBuffer), static_cast<const BYTE*>(m_pEnd), IsTextByte);
  if (bad == m_pEnd) return true;
  ReportAtLine("Storvik AsciiIO::Load {not ASCII data}", DWERR_NOT_TEXT, LineOf(bad),
               ShownText(std::string_view(reinterpret_cast<const char*>(bad), 1)).c_str());
  return false;
}

bool AsciiIO::Load(ULONG flags) {
  static const char kSource[] = "Storvik AsciiIO::Load";
  ResetState();
  m_uFlags = flags;
  if (GetForest() == nullptr || GetRoot() == 0) {
    ReportLoadFailure(kSource);
    return false;
  }
  ClearRoot();
  if (GetStream() == nullptr || EnsureRootLabel(edttDATASET) != edttDATASET) {
    ReportLoadFailure(kSource);
    return false;
  }
  if (!FetchFile()) return false;
  bool ok = true;
  while (ok && m_pCursor < m_pEnd) {
    const BYTE* before = m_pCursor;
    const Directive directive = Recognise();
    if (!IsText(directive)) {
      ok = false;
      break;
    }
    switch (directive) {
      case kEnd: m_pCursor = m_pEnd; break;
      case kColNames: ok = ReadColNames(); break;
      case kDims: ok = ReadDimensions(); break;
      case kPathNames: ok = ReadRowNames(true); break;
      case kRowNames: ok = ReadRowNames(false); break;
      case kSampleLine: ok = KeepOrientation(2) && ReadSampleLine(true); break;
      case kUnspecified: ok = ReadUnspecified(); break;
      case kVarLine: ok = KeepOrientation(1) && ReadVarLine(true); break;
      case kData: ok = ReadData(); break;
    }
    if (ok && m_pCursor == before) SkipLine();  // every step moves on
  }
  ok = ok && Finish();
  FreeBuffer();
  return ok;
}

// ---- Save ----------------------------------------------------------------------------

namespace {

// Blocks in the order they are written: X, C, Y.
constexpr LONG kSaveLabels[3] = {edttXVAR_DATA, edttCVAR_DATA, edttYVAR_DATA};

// The text written for entry i of a name list, whose name is `name` (null
// when it has none). A name travels as one token: blanks (and tabs and line
// ends, which would split it) become 0x02, commas 0x03. The reader cannot
// see an empty token, so an absent or empty name is written as the default
// name the warehouse gives such an entry ("<prefix><i + 1>"); otherwise
// every later name and value would shift.
std::string NameToWrite(const char* name, ULONG i, const char* defaultPrefix) {
  if (name == nullptr || name[0] == '\0') {
    char text[32];
    std::snprintf(text, sizeof text, "%s%u", defaultPrefix, static_cast<unsigned>(i + 1));
    return text;
  }
  std::string out = name;
  for (char& c : out) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = kBlankStandIn;
    if (c == ',') c = kCommaStandIn;
  }
  return out;
}

}  // namespace

bool AsciiIO::Write(std::FILE* file, const std::string& text, const char* source) {
  if (std::fwrite(text.data(), 1, text.size(), file) == text.size()) {
    m_llWritten += static_cast<LONGLONG>(text.size());
    return true;
  }
  ReportSaveFailure(source);
  return false;
}

bool AsciiIO::WriteColNames(std::FILE* file, const TableNames names[3], const ULONG counts[3]) {
  if (counts[0] + counts[1] + counts[2] == 0) {
    ReportSaveFailure("Storvik AsciiIO::WriteColNames {No names}");
    return false;
  }
  static const char* const kPrefix[3] = {"", "*", "$"};
  static const char* const kDefault[3] = {"var", "cvar", "yvar"};
  static const char* const kNameSource[3] = {"Storvik AsciiIO::WriteColNames {X Var}",
                                             "Storvik AsciiIO::WriteColNames {C Var}",
                                             "Storvik AsciiIO::WriteColNames {Y Var}"};
  static const char* const kTabSource[3] = {"Storvik AsciiIO::WriteColNames {X Var tab}",
                                            "Storvik AsciiIO::WriteColNames {C Var tab",
                                            "Storvik AsciiIO::WriteColNames {Y Var tab"};
  if (!Write(file, "#C\t", "Storvik AsciiIO::Save")) return false;
  ULONG left = counts[0] + counts[1] + counts[2];
  for (int b = 0; b < 3; ++b) {
    for (ULONG i = 0; i < counts[b]; ++i) {
      std::string name = NameToWrite(names[b].Present() ? names[b].At(i) : nullptr, i, kDefault[b]);
      if (b == 0 && (name[0] == '*' || name[0] == '$' || name[0] == kPlainName)) name.insert(name.begin(), kPlainName);
      if (!Write(file, kPrefix[b] + name, kNameSource[b])) return false;
      if (--left != 0 && !Write(file, "\t", kTabSource[b])) return false;
    }
  }
  return Write(file, "\r\n", "Storvik AsciiIO::Save");
}

bool AsciiIO::Save(ULONG flags) {
  static const char kSource[] = "Storvik AsciiIO::Save";
  if (GetStream() == nullptr || GetForest() == nullptr || EnsureRootLabel(edttDATASET) != edttDATASET) {
    ReportSaveFailure(kSource);
    return false;
  }
  NArray* data[3] = {};
  TableNames names[3];
  ULONG counts[3] = {};
  LONG samples = -1;
  auto agree = [&samples](ULONG n) {
    if (samples < 0) samples = static_cast<LONG>(n);
    return samples == static_cast<LONG>(n);
  };
  for (int b = 0; b < 3; ++b) {
    TagRef* d = Get(edttDATASET, kSaveLabels[b], nullptr);
    TagRef* n = d != nullptr ? Get(kSaveLabels[b], edttVAR_NAMES, nullptr) : nullptr;
    if (d != nullptr) {
      if (d->GetType() < TAGREF_TYPE_NVECTOR_CHAR || d->GetType() > TAGREF_TYPE_NVECTOR_DOUBLE2 ||
          static_cast<NArray*>(d)->GetNumDims() != 2) {
        ReportSaveFailure(kSource);
        return false;
      }
      data[b] = static_cast<NArray*>(d);
      counts[b] = data[b]->GetHighMark(0);
      if (!agree(data[b]->GetHighMark(1))) {
        ReportSaveFailure(kSource);
        return false;
      }
    }
    if (!names[b].Take(*this, n, counts[b], kSource, kSource)) return false;
  }
  TagRef* s = Get(edttDATASET, edttSAMP_NAMES, nullptr);
  TableNames sampleNames;
  if (s != nullptr) {
    if (!agree(TableNames::LengthOf(s))) {
      ReportSaveFailure(kSource);
      return false;
    }
    if (!sampleNames.Take(*this, s, static_cast<ULONG>(samples), kSource, kSource)) return false;
  }
  const ULONG total = counts[0] + counts[1] + counts[2];
  if (data[0] == nullptr && data[1] == nullptr && data[2] == nullptr) {
    ReportSaveFailure("Storvik AsciiIO::WriteData");
    return false;
  }
  if (total == 0 || samples <= 0) {
    ReportSaveFailure(kSource);
    return false;
  }

  // The text goes into a new file that replaces the old one only when it is
  // complete (see ReplacementFile). A file opened read-only is not replaced.
  ReplacementFile file;
  if (!ReplacementFile::MayReplace(GetStream()) || !file.Begin(GetFileName(), nullptr)) {
    ReportSaveFailure(kSource);
    return false;
  }
  std::FILE* out = file.Stream();
  m_llWritten = 0;
  char number[64];
  if ((flags & kDataOnlyFlag) == 0) {
    std::snprintf(number, sizeof number, "#D %dx%d\r\n", static_cast<int>(total), static_cast<int>(samples));
    if (!Write(out, number, kSource)) return false;
    // The column-name line is what tells the reader which columns are C and
    // Y variables, and that the lines hold samples: without it a row-name
    // line would make the reader take the lines for variables. It is
    // therefore written whenever the table has names, C or Y variables or
    // sample names, with default names for the variables that have none.
    const bool colNames = names[0].Present() || names[1].Present() || names[2].Present() || counts[1] != 0 ||
                          counts[2] != 0 || sampleNames.Present();
    if (colNames && !WriteColNames(out, names, counts)) return false;
    if (sampleNames.Present()) {
      std::string line = "#R\t";
      for (ULONG i = 0; i < static_cast<ULONG>(samples); ++i)
        line.append(NameToWrite(sampleNames.At(i), i, "smp")).push_back('\t');
      line.append("\r\n");
      if (!Write(out, line, kSource)) return false;
    }
  }
  std::string line;
  for (LONG j = 0; j < samples; ++j) {
    line.clear();
    for (int b = 0; b < 3; ++b) {
      for (ULONG i = 0; i < counts[b]; ++i) {
        const ULONG index[2] = {i, static_cast<ULONG>(j)};
        const float v = NVectorFloat::GetFrom(data[b], index, 2);
        if (!line.empty()) line.push_back('\t');
        if (v == kMissing) {
          line.push_back('M');
        } else {
          std::snprintf(number, sizeof number, "%e", static_cast<double>(v));
          line.append(number);
        }
      }
    }
    line.append("\r\n");
    if (!Write(out, line, "Storvik AsciiIO::WriteData")) return false;
  }
  if (!file.Commit(m_llWritten, GetStream())) {
    ReportSaveFailure(kSource);
    return false;
  }
  return true;
}
