// CsvIO: loading comma-separated tables (a name line, then one sample a
// line) into X, C and Y blocks of a data set, and saving them back.
#include "warehouse/formats/CsvIO.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/Assert.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "warehouse/WarehouseCodes.h"
#include "warehouse/formats/TextSave.h"
#include "warehouse/formats/TableNames.h"

namespace {

constexpr float kMissing = nconv::kFloatLimit;
constexpr char kCommaStandIn = '\x03';
// In front of a variable name: the name is an X variable's, taken as it is.
constexpr char kPlainName = '\x01';

bool IsLineEnd(BYTE c) { return c == '\r' || c == '\n'; }

// The line of the file (1 the first) that holds sample row `row` (0 the
// first): line 1 holds the names.
ULONG LineOfRow(ULONG row) { return row + 2; }

// The number of lines from `p` to `end` as CsvIO::SkipLine steps over them:
// every LF, every CR not followed by LF, and a last line without a line end.
ULONGLONG LinesIn(const BYTE* p, const BYTE* end) {
  if (p >= end) return 0;
  ULONGLONG lines = 0;
  for (const BYTE* q = p; q < end; ++q) {
    q = static_cast<const BYTE*>(std::memchr(q, '\n', static_cast<size_t>(end - q)));
    if (q == nullptr) break;
    ++lines;
  }
  for (const BYTE* q = p; q < end; ++q) {
    q = static_cast<const BYTE*>(std::memchr(q, '\r', static_cast<size_t>(end - q)));
    if (q == nullptr) break;
    if (q + 1 == end || q[1] != '\n') ++lines;
  }
  return lines + (IsLineEnd(end[-1]) ? 0 : 1);
}

LONG LabelOf(BYTE kind) {
  switch (kind) {
    case 1: return edttXVAR_DATA;
    case 2: return edttCVAR_DATA;
    default: return edttYVAR_DATA;
  }
}

std::string RestoreCommas(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), kCommaStandIn, ',');
  return out;
}

// A name as one field: commas as 0x03, line ends (which would end the row)
// as blanks.
std::string FieldOf(const char* name) {
  std::string out = name != nullptr ? name : "";
  for (char& c : out) {
    if (c == ',') c = kCommaStandIn;
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

NArray* ArrayOf(TagRef* t, ULONG dims, bool strings) {
  if (t == nullptr) return nullptr;
  const ULONG type = t->GetType();
  const bool fits = strings ? type == TAGREF_TYPE_NSTRING_CHAR
                            : type == TAGREF_TYPE_NVECTOR_FLOAT || type == TAGREF_TYPE_NVECTOR_DOUBLE ||
                                  type == TAGREF_TYPE_NVECTOR_INT || type == TAGREF_TYPE_NVECTOR_USHORT;
  return fits && static_cast<NArray*>(t)->GetNumDims() == dims ? static_cast<NArray*>(t) : nullptr;
}

}  // namespace

CsvIO::CsvIO(Storage* storage) : BufferedIO(storage) {}

CsvIO::~CsvIO() = default;

void CsvIO::ResetState() {
  m_kinds.clear();
  for (Block& b : m_blocks) b = Block{};
  m_pSampleNames = nullptr;
  m_uColumns = 0;
  m_uCapacity = 0;
}

// ---- text -----------------------------------------------------------------------------

std::string_view CsvIO::NextField(char* ender) {
  const BYTE* start = m_pCursor;
  while (m_pCursor < m_pEnd && *m_pCursor != ',' && !IsLineEnd(*m_pCursor)) ++m_pCursor;
  const std::string_view field(reinterpret_cast<const char*>(start), static_cast<size_t>(m_pCursor - start));
  if (m_pCursor >= m_pEnd) {
    *ender = '\0';
  } else if (*m_pCursor == ',') {
    *ender = ',';
    ++m_pCursor;
  } else {
    *ender = '\n';
  }
  return field;
}

const BYTE* CsvIO::SkipLine(const BYTE* cursor, const BYTE* end) {
  while (cursor < end && !IsLineEnd(*cursor)) ++cursor;
  if (cursor < end && *cursor == '\r') ++cursor;
  if (cursor < end && *cursor == '\n') ++cursor;
  return cursor;
}

void CsvIO::EndRow() { m_pCursor += SkipLine(m_pCursor, m_pEnd) - m_pCursor; }

// ---- load -----------------------------------------------------------------------------

bool CsvIO::ReadNames() {
  for (const BYTE* p = m_pCursor; p < m_pEnd && !IsLineEnd(*p); ++p) m_uColumns += *p == ',' ? 1 : 0;
  if (m_uColumns == 0) {
    ReportWithCounts("Storvik CsvIO::Load (0 column names)", DWERR_CSV_NO_NAMES, {});
    return false;
  }
  m_kinds.assign(m_uColumns, kNone);
  char ender = 0;
  NextField(&ender);  // the corner cell
  for (ULONG c = 0; c < m_uColumns; ++c) {
    std::string name = RestoreCommas(NextField(&ender).substr(0, kMaxNameLength));
    Kind kind = kX;
    if (!name.empty() && name[0] == kPlainName) {
      name.erase(0, 1);
    } else if (!name.empty() && (name[0] == '*' || name[0] == '$')) {
      kind = name[0] == '*' ? kC : kY;
      name.erase(0, 1);
    }
    m_kinds[c] = kind;
    Block& block = m_blocks[kind];
    if (block.names == nullptr) {
      block.names = new NStringChar(1, 0);
      if (block.names == nullptr || !block.names->SetHighMarks(m_uColumns)) {
        ReportLoadFailure("Storvik CsvIO::Load");
        return false;
      }
    }
    if (!block.names->Set(name.c_str(), block.count++)) {
      ReportLoadFailure("Storvik CsvIO::Load");
      return false;
    }
  }
  EndRow();
  if (m_blocks[kX].count + m_blocks[kC].count + m_blocks[kY].count != m_uColumns) {
    ReportLoadFailure("Storvik CsvIO::Load (programming error)");
    return false;
  }
  // The blocks and their names go to the warehouse; a list that is not
  // stored is released by the caller's cleanup (Load).
  for (BYTE kind : {kX, kC, kY}) {
    Block& block = m_blocks[kind];
    if (block.count == 0) continue;
    block.data = new NVectorFloat(2, 0, 0);
    if (block.data == nullptr || !block.data->SetHighMarks(block.count, 1) ||
        !Commit(edttDATASET, LabelOf(kind), block.data, true, nullptr) || !block.names->SetHighMarks(block.count) ||
        !Commit(LabelOf(kind), edttVAR_NAMES, block.names, true, nullptr)) {
      ReportLoadFailure("Storvik CsvIO::Load");
      return false;
    }
  }
  return true;
}

bool CsvIO::Resize(ULONG samples) {
  if (!m_pSampleNames->SetHighMarks(samples)) return false;
  for (BYTE kind : {kX, kC, kY}) {
    Block& block = m_blocks[kind];
    if (block.data != nullptr && !block.data->SetHighMarks(block.count, samples)) return false;
  }
  m_uCapacity = samples;
  return true;
}

bool CsvIO::ToValue(std::string_view field, ULONG row, float* value) const {
  // Blanks and tabs around a number are the writer's layout ("1, 2, 3").
  std::string_view number = field;
  while (!number.empty() && (number.front() == ' ' || number.front() == '\t')) number.remove_prefix(1);
  while (!number.empty() && (number.back() == ' ' || number.back() == '\t')) number.remove_suffix(1);
  if (number.empty()) {
    *value = kMissing;
    return true;
  }
  // NaN and NA are missing values. A word where a value belongs (a quoted
  // text, a second name line) is refused: read as a number it would become
  // a 0 in the table; so is an infinity or a number beyond the float range,
  // which no run could take.
  const TableToken read = ReadTableToken(number, value);
  if (read == TableToken::kValue) return true;
  ReportTableToken(read, "Storvik CsvIO::GetOneRow", LineOfRow(row), field);
  return false;
}

bool CsvIO::ReadRow(ULONG row) {
  char ender = 0;
  const std::string_view name = NextField(&ender);
  if (ender != ',') {
    ReportWithCounts("Storvik CsvIO::GetOneRowName (row terminates prematurely)", DWERR_CSV_NO_SAMPLE_NAME,
                     {LineOfRow(row)});
    return false;
  }
  if (!m_pSampleNames->Set(RestoreCommas(name).c_str(), row)) {
    ReportLoadFailure("Storvik CsvIO::Load");
    return false;
  }
  ULONG inBlock[4] = {};
  bool ended = false;
  for (ULONG c = 0; c < m_uColumns; ++c) {
    if (ended) {
      ReportWithCounts("Storvik CsvIO::GetOneRow (data terminates early)", DWERR_CSV_SHORT_ROW,
                       {LineOfRow(row), c, m_uColumns});
      return false;
    }
    const std::string_view field = NextField(&ender);
    ended = ender != ',';
    // A comma (and blanks) that end the file where the last column's value
    // belongs are a file cut after the comma: a table's last line ends in a
    // line end or a value. (Every field before this one ended in a comma.)
    if (ender == '\0' && c + 1 == m_uColumns && field.find_first_not_of(" \t") == std::string_view::npos) {
      ReportWithCounts("Storvik CsvIO::GetOneRow (data terminates early)", DWERR_CSV_SHORT_ROW,
                       {LineOfRow(row), c, m_uColumns});
      return false;
    }
    float value = kMissing;
    if (!ToValue(field, row, &value)) return false;
    const BYTE kind = m_kinds[c];
    VM_ASSERT(kind == kX || kind == kC || kind == kY);
    // The blocks are this reader's own arrays in the plain layout, sized for
    // every sample: a variable's samples are one run of m_uCapacity floats.
    NVectorFloat* data = m_blocks[kind].data;
    VM_ASSERT(row < m_uCapacity && data->GetHighMark(1) == m_uCapacity && inBlock[kind] < m_blocks[kind].count);
    reinterpret_cast<float*>(data->GetData())[static_cast<size_t>(inBlock[kind]++) * m_uCapacity + row] = value;
  }
  if (!ended && !CheckRestOfRow(row)) return false;
  EndRow();
  return true;
}

bool CsvIO::CheckRestOfRow(ULONG row) {
  ULONG fields = m_uColumns;
  ULONG values = m_uColumns;  // the fields up to the last one that holds something
  for (char ender = ','; ender == ',';) {
    const std::string_view field = NextField(&ender);
    ++fields;
    if (field.find_first_not_of(" \t") != std::string_view::npos) values = fields;
  }
  if (values == m_uColumns) return true;
  ReportWithCounts("Storvik CsvIO::GetOneRow", DWERR_CSV_LONG_ROW, {LineOfRow(row), values, m_uColumns});
  return false;
}

bool CsvIO::Load(ULONG /*flags*/) {
  static const char kSource[] = "Storvik CsvIO::Load";
  ResetState();
  if (!StartDataSetLoad(kSource, "Storvik CsvIO::Load (DW node type)")) return false;
  bool ok = ReadNames();
  if (ok) {
    m_pSampleNames = new NStringChar(1, 1);
    ok = m_pSampleNames != nullptr && Commit(edttDATASET, edttSAMP_NAMES, m_pSampleNames, true, nullptr);
    if (!ok) ReportLoadFailure(kSource);
    m_uCapacity = 1;
  }
  ULONG rows = 0;
  // Every line is one sample: the arrays take their final size at once and
  // each row goes straight into place (the doubling below stays as a guard).
  const ULONGLONG lines = ok ? LinesIn(m_pCursor, m_pEnd) : 0;
  if (ok && lines > 1 && lines <= 0xFFFFFFFFull && !Resize(static_cast<ULONG>(lines))) {
    ReportLoadFailure(kSource);
    ok = false;
  }
  while (ok && m_pCursor < m_pEnd) {
    if (m_uCapacity <= rows && !Resize(m_uCapacity * 2)) {
      ReportLoadFailure(kSource);
      ok = false;
      break;
    }
    ok = ReadRow(rows);
    if (ok) ++rows;
  }
  if (ok && (m_uColumns == 0 || rows == 0)) {
    ReportWithCounts("Storvik CsvIO::Load (format)", DWERR_CSV_NO_SAMPLES, {});
    ok = false;
  }
  if (ok && !Resize(rows)) {
    ReportLoadFailure(kSource);
    ok = false;
  }
  // Whatever the warehouse did not take is freed (a stored record has a tag).
  for (Block& block : m_blocks) {
    if (block.names != nullptr) block.names->DeleteIfUntagged();
    if (block.data != nullptr) block.data->DeleteIfUntagged();
  }
  if (m_pSampleNames != nullptr) m_pSampleNames->DeleteIfUntagged();
  ResetState();
  FreeBuffer();
  return ok;
}

// ---- save -----------------------------------------------------------------------------

bool CsvIO::WriteColNames(TextSave& out, const TableNames names[3], const ULONG counts[3]) {
  static const char* const kPrefix[3] = {"", "*", "$"};
  static const char* const kNameSource[3] = {"Storvik CsvIO::WriteColNames {X Var}",
                                             "Storvik CsvIO::WriteColNames {C Var}",
                                             "Storvik CsvIO::WriteColNames {Y Var}"};
  static const char* const kCommaSource[3] = {"Storvik CsvIO::WriteColNames {X Var comma}",
                                              "Storvik CsvIO::WriteColNames {C Var tab",
                                              "Storvik CsvIO::WriteColNames {Y Var comma"};
  if (!out.Write(",", "Storvik CsvIO::Save")) return false;
  ULONG left = counts[0] + counts[1] + counts[2];
  for (int b = 0; b < 3; ++b) {
    for (ULONG i = 0; i < counts[b]; ++i) {
      std::string name = FieldOf(names[b].Present() ? names[b].At(i) : nullptr);
      if (b == 0 && !name.empty() && (name[0] == '*' || name[0] == '$' || name[0] == kPlainName)) {
        name.insert(name.begin(), kPlainName);
      }
      // A C or Y variable keeps its prefix without a name, so that it comes
      // back in its block.
      if (!out.Write(kPrefix[b] + name, kNameSource[b])) return false;
      if (--left != 0 && !out.Write(",", kCommaSource[b])) return false;
    }
  }
  return out.Write("\r\n", "Storvik CsvIO::Save");
}

bool CsvIO::Save(ULONG /*flags*/) {
  static const char kSource[] = "Storvik CsvIO::Save";
  if (GetStream() == nullptr || GetForest() == nullptr || EnsureRootLabel(edttDATASET) != edttDATASET) {
    ReportSaveFailure(kSource);
    return false;
  }
  // The blocks in the order they are checked (X, Y, C) with the failure
  // texts of each check, and where each is written (X, C, Y).
  static const struct {
    LONG label;
    int written;
    const char* data;
    const char* rows;
    const char* names;
    const char* count;
  } kBlocks[3] = {
      {edttXVAR_DATA, 0, "Storvik CsvIO::Save (X data dimensionality)", nullptr,
       "Storvik CsvIO::Save (X names dimenionality)", "Storvik CsvIO::Save (X names count)"},
      {edttYVAR_DATA, 2, "Storvik CsvIO::Save (Y data dimenionality)", "Storvik CsvIO::Save (Y data row count)",
       "Storvik CsvIO::Save (Y names dimensionality)", "Storvik CsvIO::Save (Y names count)"},
      {edttCVAR_DATA, 1, "Storvik CsvIO::Save (C data dimensionality)", "Storvik CsvIO::Save (C data row count)",
       "Storvik CsvIO::Save (C names dimensionality)", "Storvik CsvIO::Save (C names count)"},
  };
  NArray* data[3] = {};
  TableNames names[3];
  ULONG counts[3] = {};
  LONG samples = -1;
  for (const auto& b : kBlocks) {
    TagRef* d = Get(edttDATASET, b.label, nullptr);
    if (d == nullptr) continue;
    NArray* a = ArrayOf(d, 2, false);
    if (a == nullptr) {
      ReportSaveFailure(b.data);
      return false;
    }
    if (samples >= 0 && a->GetHighMark(1) != static_cast<ULONG>(samples)) {
      ReportSaveFailure(b.rows != nullptr ? b.rows : b.data);
      return false;
    }
    samples = static_cast<LONG>(a->GetHighMark(1));
    data[b.written] = a;
    counts[b.written] = a->GetHighMark(0);
    if (!names[b.written].Take(*this, Get(b.label, edttVAR_NAMES, nullptr), counts[b.written], b.names, b.count)) {
      return false;
    }
  }
  TableNames rowNames;
  if (TagRef* s = Get(edttDATASET, edttSAMP_NAMES, nullptr)) {
    const ULONG length = TableNames::LengthOf(s);
    if (!rowNames.Take(*this, s, samples >= 0 ? static_cast<ULONG>(samples) : length,
                       "Storvik CsvIO::Save (Row names dimensionality)", "Storvik CsvIO::Save (Row names count)")) {
      return false;
    }
  }
  if (counts[0] + counts[1] + counts[2] == 0 || samples <= 0) {
    ReportSaveFailure("Storvik CsvIO::Save (dataset dimensionality)");
    return false;
  }

  TextSave out(this);
  if (!out.Begin(kSource)) return false;
  if ((names[0].Present() || names[1].Present() || names[2].Present()) && !WriteColNames(out, names, counts)) {
    return false;
  }
  std::string line;
  char number[64];
  for (LONG j = 0; j < samples; ++j) {
    line.clear();
    const char* name = rowNames.Present() ? rowNames.At(static_cast<ULONG>(j)) : nullptr;
    if (name != nullptr) line = FieldOf(name);
    line.push_back(',');
    for (int b = 0; b < 3; ++b) {
      for (ULONG i = 0; i < counts[b]; ++i) {
        const ULONG index[2] = {i, static_cast<ULONG>(j)};
        const float v = NVectorFloat::GetFrom(data[b], index, 2);
        if (v != kMissing) {
          std::snprintf(number, sizeof number, "%e", static_cast<double>(v));
          line.append(number);
        }
        line.push_back(',');
      }
    }
    line.append("\r\n");
    if (!out.Write(line, "Storvik CsvIO::WriteData")) return false;
  }
  return out.Commit(kSource);
}
