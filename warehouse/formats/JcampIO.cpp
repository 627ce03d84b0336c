// JcampIO: loading JCAMP-DX blocks (headers, ASDF-compressed or plain data
// tables, point lists) into a data set, and saving them back.
#include "warehouse/formats/JcampIO.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/Assert.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "warehouse/WarehouseCodes.h"
#include "warehouse/formats/JcampHeader.h"
#include "warehouse/formats/TextSave.h"

namespace {

constexpr double kMissing = nconv::kFloatLimitAsDouble;
// The shortest header a block can have is its data-table label line
// ("##XYPOINTS=(XY..XY)"), so a file holds at most one block per 19 bytes.
constexpr ULONG kShortestBlock = 19;

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// What an expanded token stands for.
enum class Token { kValue, kDifference, kRepeat, kMissing };

Token KindOf(std::string_view token) {
  switch (token[0]) {
    case '~': return Token::kDifference;
    case '<': return Token::kRepeat;
    case '?': return Token::kMissing;
    default: return Token::kValue;
  }
}

// The number a token begins with. Tokens lie in the NUL-terminated work
// buffer and hold only digits, '.', '-', '~', '<' and '?', so the
// conversion stops at the blank (or the terminator) behind the token.
double NumberOf(std::string_view token) { return nconv::ParseReal(token[0] == '~' ? token.data() + 1 : token.data()); }

// Whether a line is an ##END= line: its label, compared as the standard
// compares labels (blanks, '-', '/' and '_' left out, any case), is END.
bool IsEndLine(std::string_view line) {
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string_view::npos || line.substr(i, 2) != "##") return false;
  std::string label;
  for (i += 2; i < line.size() && line[i] != '=' && label.size() <= 3; ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '-' || c == '/' || c == '_') continue;
    label += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return i < line.size() && line[i] == '=' && label == "END";
}

// Whether a Y check repeats the ordinate it checks: exactly, but for what
// adding up decimal differences rounds off.
bool SameOrdinate(double check, double last) {
  return std::fabs(check - last) <= 1e-9 * std::max(1.0, std::fabs(last));
}

// A release of a record that the warehouse did not take.
void Release(TagRef* record) {
  if (record != nullptr) record->DeleteIfUntagged();
}

// Rows a table starts with before its first value is read.
constexpr ULONG kFirstRows = 1024;
// The shortest DUP count that an expansion for the reader writes as one
// counted token (" <*k": k repeats) instead of its markers.
constexpr ULONGLONG kCountedRun = 16;

// The k of a counted run "<*k", read from `p` (just past the '*') up to the
// first character that is no digit or to `end` (null: the text's NUL);
// where the digits end.
const char* ReadRunCount(const char* p, const char* end, ULONGLONG* k) {
  *k = 0;
  for (; p != end && *p >= '0' && *p <= '9'; ++p) *k = *k * 10 + static_cast<ULONGLONG>(*p - '0');
  return p;
}

// The repeats a '<' token stands for: one, or k for a counted run "<*k".
ULONGLONG RepeatsOf(std::string_view token) {
  if (token.size() < 2 || token[1] != '*') return 1;
  ULONGLONG k = 0;
  ReadRunCount(token.data() + 2, token.data() + token.size(), &k);
  return k;
}

// Whether a '.' lies in the first `n` characters of the expanded text at
// `p`, a counted run counting as the markers it stands for.
bool DecimalWithin(const char* p, ULONGLONG n) {
  ULONGLONG seen = 0;
  while (seen < n && *p != '\0') {
    if (*p == '*') {
      // " <*k": the " <" before it is counted; the k - 1 others follow.
      ULONGLONG k = 0;
      p = ReadRunCount(p + 1, nullptr, &k);
      seen += k > 0 ? 2 * (k - 1) : 0;
      continue;
    }
    if (*p == '.') return true;
    ++seen;
    ++p;
  }
  return false;
}

}  // namespace

// The values of an array being read (rows by `columns`, row-major), kept in
// a buffer of this reader until the load is done. The buffer grows with the
// values as they arrive, doubling (a plain copy of the rows held), so that a
// point count in a header sizes nothing by itself: a file that declares
// millions of points and holds a few costs what it holds. Rows that no value
// reached stay 0.
class JcampIO::TableWriter {
 public:
  TableWriter(ULONG rows, ULONG columns) : rows_(rows), columns_(columns) {}
  ~TableWriter() { i_free(data_); }
  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;

  bool Put(double value, ULONG row, ULONG column = 0) {
    double* cell = Span(row, 1, column);
    if (cell == nullptr) return false;
    *cell = value;
    return true;
  }
  // Room for `count` rows from `row` on: the cell [row][column], the next
  // row's cell `columns` doubles further. Null when the rows would pass the
  // table's end or the room cannot be had.
  double* Span(ULONG row, ULONG count, ULONG column = 0) {
    const ULONGLONG last = ULONGLONG{row} + count;
    if (count == 0 || column >= columns_ || last > rows_) return nullptr;
    if (last > held_ && !Grow(last)) return nullptr;
    return data_ + static_cast<size_t>(row) * columns_ + column;
  }
  ULONG Columns() const { return columns_; }
  // Gives `a` (one dimension, or rows by columns, unpermuted) all the rows
  // of the table and the values read, and frees the buffer.
  bool MoveTo(NVectorDouble* a) {
    VM_ASSERT(!a->IsPermuted() && !a->IsOverlay());
    VM_ASSERT(a->GetNumDims() == 1 ? columns_ == 1 : a->GetNumDims() == 2);
    if (!(a->GetNumDims() == 1 ? a->SetHighMarks(rows_) : a->SetHighMarks(rows_, columns_))) return false;
    if (held_ == 0 || rows_ == 0 || columns_ == 0) return true;
    const ULONG origin[2] = {0, 0};
    double* base = NVectorDouble::RefIn(a, origin, a->GetNumDims());
    if (base == nullptr) return false;
    std::memcpy(base, data_, static_cast<size_t>(std::min(held_, rows_)) * columns_ * sizeof(double));
    i_free(data_);
    data_ = nullptr;
    held_ = 0;
    return true;
  }

 private:
  bool Grow(ULONGLONG rows) {
    const ULONGLONG wanted = std::min<ULONGLONG>(rows_, std::max<ULONGLONG>({rows, 2ull * held_, kFirstRows}));
    const ULONGLONG bytes = wanted * columns_ * sizeof(double);
    if (bytes > 0xFFFFFFFFull) return false;
    auto* data = static_cast<double*>(i_malloc(static_cast<ULONG>(bytes), nullptr));
    if (data == nullptr) return false;
    const size_t kept = static_cast<size_t>(held_) * columns_;
    if (kept > 0) std::memcpy(data, data_, kept * sizeof(double));
    std::memset(data + kept, 0, static_cast<size_t>(bytes) - kept * sizeof(double));
    i_free(data_);
    data_ = data;
    held_ = static_cast<ULONG>(wanted);
    return true;
  }
  ULONG rows_;
  ULONG columns_;
  ULONG held_ = 0;
  double* data_ = nullptr;
};

JcampIO::JcampIO(Storage* storage) : BufferedIO(storage) {}

JcampIO::~JcampIO() { i_free(m_pWork); }

// ---- text -----------------------------------------------------------------------------

bool JcampIO::NextLine(std::string_view* line) {
  const BYTE* start = m_pCursor;
  while (m_pCursor < m_pEnd && !IsLineEnd(static_cast<char>(*m_pCursor))) ++m_pCursor;
  *line = std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(m_pCursor - start));
  for (int step = 0; step < 2; ++step) {
    if (m_pCursor >= m_pEnd) return false;
    if (!IsLineEnd(static_cast<char>(*m_pCursor))) break;
    ++m_pCursor;
  }
  return m_pCursor < m_pEnd;
}

bool JcampIO::Expand(std::string_view line) { return ExpandLine(line, false); }

bool JcampIO::ExpandLine(std::string_view line, bool countRuns) {
  // The buffer starts small and grows (at most to kWorkBytes) when a line
  // does not fit; the line is then expanded again. Most lines are short, and
  // a megabyte taken and zero-paged for each load costs more than reading
  // a small file.
  for (;;) {
    if (m_pWork == nullptr || m_uWorkSize == 0) {
      i_free(m_pWork);
      m_uWorkSize = 0;
      m_pWork = static_cast<char*>(i_malloc(kFirstWorkBytes, nullptr));
      if (m_pWork == nullptr) return false;
      m_uWorkSize = kFirstWorkBytes;
    }
    const Expansion result = ExpandInto(line, countRuns);
    if (result != Expansion::kFull) return result == Expansion::kDone;
    if (m_uWorkSize >= kWorkBytes) return false;
    const ULONG size = std::min<ULONG>(kWorkBytes, 4 * m_uWorkSize);
    char* larger = static_cast<char*>(i_malloc(size, nullptr));
    if (larger == nullptr) return false;
    i_free(m_pWork);
    m_pWork = larger;
    m_uWorkSize = size;
  }
}

JcampIO::Expansion JcampIO::ExpandInto(std::string_view line, bool countRuns) {
  VM_ASSERT(m_pWork != nullptr && m_uWorkSize > 0 && m_uWorkSize <= kWorkBytes);
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == ';' || line[i] == ',')) ++i;
  // The last byte stays free for the terminator.
  char* out = m_pWork;
  char* const limit = m_pWork + m_uWorkSize - 1;
  // Counted runs write fewer bytes than the markers they stand for; the
  // text must still fit in the largest buffer as if it held the markers, so
  // that a line is taken or refused alike both ways. `unwritten` is the
  // bytes of markers not written so far.
  ULONGLONG unwritten = 0;
  auto fitsLargest = [&](ULONGLONG n) {
    return static_cast<ULONGLONG>(out - m_pWork) + unwritten + n <= ULONGLONG{kWorkBytes} - 1;
  };
  bool tooLong = false;
  bool separated = false;  // the last character written is a separator
  auto put = [&](const char* text, size_t n) {
    if (!fitsLargest(n)) {
      tooLong = true;
      return false;
    }
    if (static_cast<size_t>(limit - out) < n) return false;
    std::memcpy(out, text, n);
    out += n;
    return true;
  };
  bool ok = true;
  while (ok && i < line.size()) {
    const char c = line[i++];
    char text[8];
    if ((c >= '0' && c <= '9') || c == '.' || c == '?') {
      ok = put(&c, 1);
      separated = false;
    } else if (c == '@' || (c >= 'A' && c <= 'I') || (c >= 'a' && c <= 'i')) {  // SQZ
      const int n = std::snprintf(text, sizeof text, " %s%c", c >= 'a' ? "-" : "",
                                  c == '@' ? '0' : static_cast<char>('1' + (c >= 'a' ? c - 'a' : c - 'A')));
      ok = put(text, static_cast<size_t>(n));
      separated = false;
    } else if (c == '%' || (c >= 'J' && c <= 'R') || (c >= 'j' && c <= 'r')) {  // DIF
      const int n = std::snprintf(text, sizeof text, " ~%s%c", c >= 'j' ? "-" : "",
                                  c == '%' ? '0' : static_cast<char>('1' + (c >= 'j' ? c - 'j' : c - 'J')));
      ok = put(text, static_cast<size_t>(n));
      separated = false;
    } else if ((c >= 'S' && c <= 'Z') || c == 's') {  // DUP
      // Every repeat takes two bytes of the buffer, so a count beyond the
      // largest buffer cannot be written; counting stops there, before it
      // could overflow.
      ULONGLONG count = c == 's' ? 9 : static_cast<ULONGLONG>(c - 'S' + 1);
      while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        count = count * 10 + static_cast<ULONGLONG>(line[i++] - '0');
        if (count > kWorkBytes) return Expansion::kRefused;
      }
      if (2 * count > kWorkBytes - 1) return Expansion::kRefused;
      if (!fitsLargest(2 * count)) return Expansion::kRefused;
      if (countRuns && count >= kCountedRun) {
        // "< <*k": the first marker, then one token for the k others.
        char run[24];
        const int n = std::snprintf(run, sizeof run, "< <*%llu", static_cast<unsigned long long>(count - 1));
        if (static_cast<ULONGLONG>(limit - out) < 2 * kCountedRun) return Expansion::kFull;
        std::memcpy(out, run, static_cast<size_t>(n));
        out += n;
        unwritten += 2 * count - 1 - static_cast<ULONGLONG>(n);
      } else {
        if (static_cast<ULONGLONG>(limit - out) < 2 * count) return Expansion::kFull;
        *out++ = '<';  // the first marker stays part of the preceding token
        for (ULONGLONG k = 1; k < count; ++k) {
          *out++ = ' ';
          *out++ = '<';
        }
      }
      separated = false;
    } else if (c == '+') {
      if (!separated) ok = put(" ", 1);
      separated = true;
    } else if (c == '-') {
      ok = separated ? put("-", 1) : put(" -", 2);
      separated = false;
    } else if (c == '#' || c == '$') {
      return Expansion::kRefused;
    } else {
      if (!separated) ok = put(" ", 1);
      separated = true;
    }
  }
  *out = '\0';
  if (tooLong) return Expansion::kRefused;
  return ok ? Expansion::kDone : Expansion::kFull;
}

const std::vector<std::string_view>& JcampIO::Tokens() {
  std::vector<std::string_view>& tokens = m_tokens;
  tokens.clear();
  const char* p = m_pWork;
  while (*p != '\0') {
    while (*p == ' ') ++p;
    const char* start = p;
    while (*p != '\0' && *p != ' ') ++p;
    if (p > start) tokens.emplace_back(start, static_cast<size_t>(p - start));
  }
  return tokens;
}

// ---- load -----------------------------------------------------------------------------

JcampHeader* JcampIO::ReadHeader(ULONG n) {
  static const char kIncomplete[] = "Storvik JcampIO::ParseHeader {Data incomplete}";
  JcampHeader* header = JcampHeader::Make();
  if (header == nullptr) {
    err_Declare("Storvik JcampIO::ParseHeader", ERR_SEV_ERROR, ERR_CODE_HEAP_ALLOCATION, 0);
    ReportLoadFailure("Storvik JcampIO::ParseHeader");
    return nullptr;
  }
  // A header that the file's end interrupts is cut, unless an ##END= line
  // closed it: then the block held no data table this reader reads. (An
  // ##END= line before its first label is the end of the block before.)
  bool ended = false;
  bool labelled = false;
  auto incomplete = [&] {
    Release(header);
    if (ended) {
      ReportLoadFailure(kIncomplete);
    } else {
      ReportTruncated(kIncomplete);
    }
    return nullptr;
  };
  while (!header->IsComplete()) {
    if (m_pCursor >= m_pEnd) return incomplete();
    std::string_view line;
    const bool more = NextLine(&line);
    if (IsEndLine(line)) {
      ended = ended || labelled;
    } else if (!line.empty()) {
      labelled = true;
    }
    if (!header->AddLine(line.data(), line.size())) {
      Release(header);
      ReportLoadFailure("Storvik JcampIO::ParseHeader");
      return nullptr;
    }
    if (!more && !header->IsComplete()) return incomplete();
  }
  if (!CommitIndex(edttDATASET, edttJCAMP_BUFFER, header, static_cast<LONG>(n))) {
    Release(header);
    return nullptr;
  }
  return header;
}

bool JcampIO::AtLabelLine() const {
  const BYTE* p = m_pCursor;
  while (p < m_pEnd && (*p == ' ' || *p == '\t')) ++p;
  return m_pEnd - p >= 2 && p[0] == '#' && p[1] == '#';
}

void JcampIO::ReportLine(ULONG code, const BYTE* lineStart, ULONG count) const {
  ReportWithCounts("Storvik JcampIO::ParseData", code, {LineNumberAt(lineStart), count});
}

void JcampIO::ReportLine(ULONG code, const BYTE* lineStart, ULONG found, ULONG expected) const {
  ReportWithCounts("Storvik JcampIO::ParseData", code, {LineNumberAt(lineStart), found, expected});
}

void JcampIO::ReportCut() const {
  // The line the file ends in (a file ending with a line end ends after it).
  const BYTE* last = m_pEnd;
  if (last > m_pBuffer && (last[-1] == '\n' || last[-1] == '\r')) --last;
  if (last > m_pBuffer && last[-1] == '\r' && *last == '\n') --last;
  ReportWithCounts("Storvik JcampIO::ParseData", DWERR_NO_END_LINE, {LineNumberAt(last)});
}

// The X check of a variable list: the abscissa that starts a line, in units
// of XFACTOR, is that of the line's first point. Abscissas are written
// rounded, so a line passes when its abscissa lies within half a step of
// the point's, beyond what the digits written round off. A line that begins
// with a Y check starts at the point it repeats, but some writers give the
// next point's abscissa: either passes.
class JcampIO::XCheck {
 public:
  XCheck(const JcampHeader* header, ULONG points) {
    const bool ranged = header->LineIndex(JcampHeader::kFirstX) != JcampHeader::kNotSeen &&
                        header->LineIndex(JcampHeader::kLastX) != JcampHeader::kNotSeen;
    first_ = header->FirstX();
    factor_ = header->XFactor() != 0 && std::isfinite(header->XFactor()) ? header->XFactor() : 1.0;
    step_ = points > 1 ? (header->LastX() - first_) / (points - 1) : 0;
    active_ = ranged && step_ != 0 && std::isfinite(step_) && std::isfinite(first_);
  }
  // Whether the abscissa token `x` may start a line whose first point is
  // `low` (or `high`, for a line that begins with a Y check).
  bool Passes(std::string_view x, ULONG low, ULONG high) const {
    if (!active_) return true;
    const double position = (NumberOf(x) * factor_ - first_) / step_;
    const double tolerance = 0.5 + 0.5 * std::pow(10.0, -Decimals(x)) * std::fabs(factor_ / step_);
    return position > low - tolerance && position < high + tolerance;
  }
  // Point `index`'s abscissa in the units of the file, written with the
  // decimals of `x` (and enough for a step).
  std::string Expected(std::string_view x, ULONG index) const {
    const double unitStep = std::fabs(step_ / factor_);
    int decimals = Decimals(x);
    if (unitStep > 0 && unitStep < 1) decimals = std::max(decimals, static_cast<int>(std::ceil(-std::log10(unitStep))) + 1);
    decimals = std::min(std::max(decimals, 1), 9);
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, (first_ + index * step_) / factor_);
    return text;
  }

 private:
  static int Decimals(std::string_view x) {
    const size_t dot = x.find('.');
    return dot == std::string_view::npos ? 0 : static_cast<int>(x.size() - dot - 1);
  }
  double first_ = 0;
  double factor_ = 1;
  double step_ = 0;
  bool active_ = false;
};

bool JcampIO::ReadVariableList(ULONG block, JcampHeader* header, TableWriter* table, ULONG stored) {
  // The block is read to its own count (a block of a LINK file may hold more
  // points than the first, whose count the table takes), so that every line
  // is checked; points beyond the table's are not kept.
  const ULONG points = header->Points() != 0 ? header->Points() : stored;
  if (points < stored) {
    ReportWithCounts("Storvik JcampIO::ParseData", DWERR_BLOCK_SHORTER, {block + 1, points, stored});
    return false;
  }
  const XCheck xCheck(header, points);
  const double factor = header->YFactor();
  ULONG point = 0;
  double raw = 0;          // the last ordinate, before the factor
  double difference = 0;   // the last difference (0 after a plain value)
  bool difMode = false;    // the last line's last ordinate came from a difference
  bool missing = false;    // the last ordinate was "?": a DUP count repeats the missing value
  auto keep = [&](double value) { return point >= stored || table->Put(value, point, block); };
  while (point < points) {
    if (m_pCursor >= m_pEnd) {
      ReportCut();
      return false;
    }
    const BYTE* lineStart = m_pCursor;
    if (AtLabelLine()) {
      ReportLine(DWERR_SHORT_OF_NPOINTS, lineStart, point, points);
      return false;
    }
    std::string_view line;
    NextLine(&line);
    if (!ExpandLine(line, true)) {
      if (line.substr(0, 2) == "$$") continue;
      ReportLoadFailure("Storvik JcampIO::GetVarList {Decompression failed}");
      return false;
    }
    const std::vector<std::string_view>& tokens = Tokens();
    if (tokens.empty()) continue;  // an empty line
    // The first token is the abscissa: the point count places the values.
    const char* afterX = tokens[0].data() + tokens[0].size();
    if (*afterX != ' ' || tokens.size() < 2) {
      ReportLine(DWERR_LINE_VALUES, lineStart, static_cast<ULONG>(tokens.size()), 2);
      return false;
    }
    // The Y check: after a line that ended in a difference, the line's
    // first plain value repeats the last ordinate. It is an absolute value,
    // not a new point: a DUP count after it repeats the value.
    const bool checked = difMode && KindOf(tokens[1]) == Token::kValue;
    const ULONG low = checked && point > 0 ? point - 1 : point;
    if (!xCheck.Passes(tokens[0], low, point)) {
      ReportXCheck(lineStart, tokens[0], low, xCheck.Expected(tokens[0], low));
      return false;
    }
    if (checked && !SameOrdinate(NumberOf(tokens[1]), raw)) {
      ReportYCheck(lineStart, NumberOf(tokens[1]), raw);
      return false;
    }
    const char* p = afterX;
    while (*p == ' ') ++p;
    if (DecimalWithin(p, 12)) m_bDecimal = true;
    bool lastWasDifference = difMode;
    for (size_t t = 1; t < tokens.size(); ++t) {
      if (t == 1 && checked) {
        difference = 0;
        lastWasDifference = false;
        continue;
      }
      const Token kind = KindOf(tokens[t]);
      if (point >= points) {
        ReportLine(DWERR_BEYOND_NPOINTS, lineStart, points);
        return false;
      }
      double value = 0;
      switch (kind) {
        case Token::kValue:
          raw = NumberOf(tokens[t]);
          difference = 0;
          lastWasDifference = false;
          missing = false;
          value = raw * factor;
          break;
        case Token::kDifference:
          difference = NumberOf(tokens[t]);
          raw += difference;
          lastWasDifference = true;
          missing = false;
          value = raw * factor;
          break;
        case Token::kRepeat: {
          // A run goes straight into the table: the last ordinate steps
          // by the last difference once per repeat (a missing ordinate
          // repeats as missing).
          const ULONGLONG repeats = RepeatsOf(tokens[t]);
          if (repeats > points - point) {
            ReportLine(DWERR_BEYOND_NPOINTS, lineStart, points);
            return false;
          }
          const ULONG n = static_cast<ULONG>(repeats);
          if (n > 1) {
            // The repeats that fall within the table are kept.
            const ULONG kept = point < stored ? std::min(n, stored - point) : 0;
            double* cell = kept > 0 ? table->Span(point, kept, block) : nullptr;
            if (kept > 0 && cell == nullptr) {
              ReportLoadFailure("Storvik JcampIO::GetVarList {XData missing}");
              return false;
            }
            const size_t stride = table->Columns();
            for (ULONG k = 0; k < n; ++k) {
              if (!missing) raw += difference;
              if (k < kept) {
                *cell = missing ? kMissing : raw * factor;
                cell += stride;
              }
            }
            point += n;
            continue;
          }
          if (!missing) raw += difference;
          value = missing ? kMissing : raw * factor;
          break;
        }
        case Token::kMissing:
          difference = 0;
          lastWasDifference = false;
          missing = true;
          value = kMissing;
          break;
      }
      if (!keep(value)) {
        ReportLoadFailure("Storvik JcampIO::GetVarList {XData missing}");
        return false;
      }
      ++point;
    }
    difMode = lastWasDifference;
  }
  return EndOfBlock(points, &xCheck);
}

bool JcampIO::EndOfBlock(ULONG points, const XCheck* xCheck) {
  // After the last point: empty lines and comments, and in a variable list
  // one line of the last point's abscissa and one ordinate (the Y check of
  // the last line, which some writers close a table with), then labels up
  // to the ##END= line that closes the block.
  bool closed = xCheck == nullptr;
  while (m_pCursor < m_pEnd && !AtLabelLine()) {
    const BYTE* lineStart = m_pCursor;
    std::string_view line;
    NextLine(&line);
    if (line.substr(0, 2) == "$$") continue;
    if (!Expand(line)) {
      ReportLine(DWERR_BEYOND_NPOINTS, lineStart, points);
      return false;
    }
    const std::vector<std::string_view>& tokens = Tokens();
    if (tokens.empty()) continue;
    if (!closed && tokens.size() == 2 && xCheck->Passes(tokens[0], points - 1, points - 1)) {
      closed = true;
      continue;
    }
    ReportLine(DWERR_BEYOND_NPOINTS, lineStart, points);
    return false;
  }
  // The block's ##END= line, left for the header of the next block to read.
  for (const BYTE* p = m_pCursor; p < m_pEnd;) {
    const BYTE* end = p;
    while (end < m_pEnd && *end != '\n' && *end != '\r') ++end;
    if (IsEndLine(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)))) return true;
    p = end;
    while (p < m_pEnd && (*p == '\n' || *p == '\r')) ++p;
  }
  ReportCut();
  return false;
}

bool JcampIO::ReadPointList(ULONG block, JcampHeader* header, TableWriter* table, TableWriter* names,
                            ULONG stored) {
  const ULONG points = header->Points() != 0 ? header->Points() : stored;
  if (points < stored) {
    ReportWithCounts("Storvik JcampIO::ParseData", DWERR_BLOCK_SHORTER, {block + 1, points, stored});
    return false;
  }
  const double xFactor = header->XFactor();
  const double yFactor = header->YFactor();
  ULONG point = 0;
  while (point < points) {
    if (m_pCursor >= m_pEnd) {
      ReportCut();
      return false;
    }
    const BYTE* lineStart = m_pCursor;
    if (AtLabelLine()) {
      ReportLine(DWERR_SHORT_OF_NPOINTS, lineStart, point, points);
      return false;
    }
    std::string_view line;
    NextLine(&line);
    if (!Expand(line)) {
      if (line.substr(0, 2) == "$$") continue;
      ReportLoadFailure("Storvik JcampIO::GetPointsList {Decompression failed}");
      return false;
    }
    const std::vector<std::string_view>& tokens = Tokens();
    if (tokens.size() % 2 != 0) {
      // An abscissa without its ordinate.
      ReportLine(DWERR_LINE_VALUES, lineStart, static_cast<ULONG>(tokens.size()),
                   static_cast<ULONG>(tokens.size() + 1));
      return false;
    }
    for (size_t t = 0; t < tokens.size(); t += 2) {
      if (point >= points) {
        ReportLine(DWERR_BEYOND_NPOINTS, lineStart, points);
        return false;
      }
      if (tokens[t].find('.') != std::string_view::npos) m_bDecimal = true;
      const double abscissa = NumberOf(tokens[t]) * xFactor;
      const double value = KindOf(tokens[t + 1]) == Token::kMissing ? kMissing : NumberOf(tokens[t + 1]) * yFactor;
      if (point < stored && ((block == 0 && !names->Put(abscissa, point)) || !table->Put(value, point, block))) {
        ReportLoadFailure("Storvik JcampIO::GetPointsList {XData missing}");
        return false;
      }
      ++point;
    }
  }
  return EndOfBlock(points, nullptr);
}

void JcampIO::ReportXCheck(const BYTE* lineStart, std::string_view found, ULONG point,
                           const std::string& expected) const {
  const char* name = GetFileName();
  const std::string text(found);
  err_Declare("Storvik JcampIO::GetVarList {X check}", ERR_SEV_ERROR, DWERR_X_CHECK, 5, ERR_PARAM_STRING,
              name != nullptr ? name : "", ERR_PARAM_UNSIGNED, LineNumberAt(lineStart), ERR_PARAM_STRING, text.c_str(),
              ERR_PARAM_UNSIGNED, point + 1, ERR_PARAM_STRING, expected.c_str());
}

void JcampIO::ReportYCheck(const BYTE* lineStart, double found, double last) const {
  const char* name = GetFileName();
  char foundText[40];
  char lastText[40];
  std::snprintf(foundText, sizeof foundText, "%.10g", found);
  std::snprintf(lastText, sizeof lastText, "%.10g", last);
  err_Declare("Storvik JcampIO::GetVarList {Y check}", ERR_SEV_ERROR, DWERR_Y_CHECK, 4, ERR_PARAM_STRING,
              name != nullptr ? name : "", ERR_PARAM_UNSIGNED, LineNumberAt(lineStart), ERR_PARAM_STRING, foundText,
              ERR_PARAM_STRING, lastText);
}

bool JcampIO::ParseData(JcampHeader* first) {
  VM_ASSERT(first != nullptr);
  // Both counts are checked before anything is allocated: a count of 0, a
  // negative one (read as 0) or one that the file could not hold is refused.
  const ULONG points = first->Points();
  const ULONG blocks = first->Blocks();
  const ULONGLONG size = static_cast<ULONGLONG>(m_pEnd - m_pBuffer);
  if (points == 0 || points > kMaxPoints) {
    ReportLoadFailure("Storvik JcampIO::ParseData {NPOINTS out of range}");
    return false;
  }
  if (blocks == 0 || blocks > size / kShortestBlock) {
    ReportLoadFailure("Storvik JcampIO::ParseData {BLOCKS out of range}");
    return false;
  }
  if (static_cast<ULONGLONG>(points) * blocks > kMaxValues) {
    ReportLoadFailure("Storvik JcampIO::ParseData {Matrix allocation}");
    return false;
  }
  // Each array is stored as soon as it is made; one that is not stored is
  // released. The table and the abscissas start with the blocks and no
  // rows, grow with the values read and get all their points at the end.
  auto store = [this](NArray* a, bool sized, LONG parent, LONG label, const char* source) {
    if (a != nullptr && sized && Commit(parent, label, a, false, nullptr)) return true;
    Release(a);
    ReportLoadFailure(source);
    return false;
  };
  auto* x = new NVectorDouble(2, 0, 0);
  if (!store(x, x != nullptr && x->SetHighMarks(0, blocks), edttDATASET, edttXVAR_DATA,
             "Storvik JcampIO::ParseData {Matrix allocation}")) {
    return false;
  }
  auto* names = new NStringChar(1, 0);
  if (!store(names, names != nullptr && names->SetHighMarks(blocks), edttDATASET, edttSAMP_NAMES,
             "Storvik JcampIO::ParseData {Sample names allocation}")) {
    return false;
  }
  auto* abscissas = new NVectorDouble(1, 0);
  if (!store(abscissas, abscissas != nullptr, edttXVAR_DATA, edttVAR_NAMES,
             "Storvik JcampIO::ParseData {Matrix allocation}")) {
    return false;
  }
  TableWriter table(points, blocks);
  TableWriter spaced(points, 1);
  JcampHeader* header = first;
  for (ULONG b = 0; b < blocks; ++b) {
    names->Set(header->Title(), b);
    bool ok = false;
    switch (header->DataForm()) {
      case JcampHeader::kVariableList: ok = ReadVariableList(b, header, &table, points); break;
      case JcampHeader::kPointList: ok = ReadPointList(b, header, &table, &spaced, points); break;
      default: ReportLoadFailure("Storvik JcampIO::ParseData {unknown data form}"); break;
    }
    if (!ok) return false;
    header->SetNoDecimalPoint(!m_bDecimal);
    if (b + 1 < blocks) {
      // A header that is not there has been reported, once, with its reason.
      header = ReadHeader(b + 1);
      if (header == nullptr) return false;
    }
  }
  // Every block has the point count of the first, and so have the
  // abscissas; a variable list spaces them evenly from FIRSTX to LASTX.
  if (!table.MoveTo(x) || !spaced.MoveTo(abscissas)) {
    ReportLoadFailure("Storvik JcampIO::ParseData {Matrix allocation}");
    return false;
  }
  if (first->DataForm() == JcampHeader::kVariableList) {
    const ULONG origin[1] = {0};
    double* cell = NVectorDouble::RefIn(abscissas, origin, 1);
    if (cell == nullptr) {
      ReportLoadFailure("Storvik JcampIO::ParseData {Matrix allocation}");
      return false;
    }
    const double step = points > 1 ? (first->LastX() - first->FirstX()) / (points - 1) : 0;
    double value = first->FirstX();
    for (ULONG i = 0; i < points; ++i, value += step) cell[i] = value;
    cell[points - 1] = first->LastX();
  }
  return true;
}

bool JcampIO::Load(ULONG /*flags*/) {
  if (m_pWork == nullptr) {
    m_pWork = static_cast<char*>(i_malloc(kFirstWorkBytes, nullptr));
    m_uWorkSize = m_pWork != nullptr ? kFirstWorkBytes : 0;
    if (m_pWork == nullptr) {
      err_Declare("Storvik JcampIO::Load", ERR_SEV_ERROR, ERR_CODE_HEAP_ALLOCATION, 0);
      ReportLoadFailure("Storvik JcampIO::Load");
      return false;
    }
  }
  m_bDecimal = false;
  if (!StartDataSetLoad("Storvik JcampIO::Load (No stream)", "Storvik JcampIO::Load {Wrong data type")) return false;
  JcampHeader* first = ReadHeader(0);
  const bool ok = first != nullptr && ParseData(first);
  FreeBuffer();
  return ok;
}

bool JcampIO::QuorlanePostLoad(ULONG /*flags*/) {
  TagRef* x = Get(edttDATASET, edttXVAR_DATA, nullptr);
  TagRef* abscissas = x != nullptr ? Get(edttXVAR_DATA, edttVAR_NAMES, nullptr) : nullptr;
  if (x == nullptr || abscissas == nullptr || x->GetType() != TAGREF_TYPE_NVECTOR_DOUBLE ||
      abscissas->GetType() != TAGREF_TYPE_NVECTOR_DOUBLE) {
    return true;
  }
  auto* data = static_cast<NArray*>(x);
  auto* names = static_cast<NArray*>(abscissas);
  if (data->GetNumDims() != 2 || names->GetNumDims() != 1) return true;
  const ULONG rows = data->GetHighMark(0);
  const ULONG count = names->GetHighMark(0);
  if (rows > count) return data->SetHighMarks(count, data->GetHighMark(1));
  if (count > rows) return names->SetHighMarks(rows);
  return true;
}

// ---- save -----------------------------------------------------------------------------

bool JcampIO::WriteBlock(TextSave& out, ULONG block, JcampHeader* header, NArray* x, NArray* abscissas,
                         NStringChar* names) {
  const bool points = header != nullptr && header->DataForm() == JcampHeader::kPointList;
  const std::string writer = points ? "Storvik JcampIO::SavePointsList " : "Storvik JcampIO::SaveVariableList ";
  if (header == nullptr) {
    ReportSaveFailure((writer + "{JCAMP header/subheader missing)").c_str());
    return false;
  }
  if (x == nullptr || x->GetNumDims() != 2 || block >= x->GetHighMark(1)) {
    ReportSaveFailure((writer + "{Variable data missing)").c_str());
    return false;
  }
  if (abscissas == nullptr || abscissas->GetNumDims() != 1) {
    ReportSaveFailure((writer + "{Variable names missing)").c_str());
    return false;
  }
  const ULONG count = x->GetHighMark(0);
  if (abscissas->GetHighMark(0) != count) {
    ReportSaveFailure((writer + "{Variable names/data length mismatch)").c_str());
    return false;
  }
  const char* title = nullptr;
  if (names != nullptr && names->GetNumDims() == 1 && block < names->GetHighMark(0)) {
    char** name = names->Ref(block);
    if (name != nullptr && *name != nullptr) {
      title = *name;
      header->SetTitle(title);
    }
  }
  // A plain array of doubles is read straight from its storage (row-major:
  // value [i][block] at i x columns + block); any other through the general
  // lookup.
  const ULONG origin[2] = {0, 0};
  auto direct = [&origin](NArray* a) -> const double* {
    if (a->GetType() != TAGREF_TYPE_NVECTOR_DOUBLE || a->IsPermuted() || a->IsOverlay()) return nullptr;
    if (a->GetNumElements() == 0) return nullptr;
    return NVectorDouble::RefIn(a, origin, a->GetNumDims());
  };
  const double* abscissaData = direct(abscissas);
  const double* xData = direct(x);
  const size_t columns = x->GetHighMark(1);
  auto abscissa = [abscissas, abscissaData](ULONG i) {
    if (abscissaData != nullptr) return abscissaData[i];
    const ULONG index[1] = {i};
    return NVectorDouble::GetFrom(abscissas, index, 1);
  };
  header->SetPointCount(count);
  if (count > 0) {
    header->SetFirstX(abscissa(0));
    header->SetLastX(abscissa(count - 1));
  }
  std::string text;
  for (ULONG i = 0; i < header->LineCount(); ++i) {
    char** line = header->Ref(i);
    text.append(line != nullptr && *line != nullptr ? *line : "").append("\r\n");
  }
  for (const std::string& line : header->LinesWithoutSlot(title != nullptr ? title : header->Title())) {
    text.append(line).append("\r\n");
  }
  if (!out.Write(text, (writer + "{File not open}").c_str())) return false;
  const double xFactor = header->XFactor();
  const double yFactor = header->YFactor();
  if (xFactor == 0) {
    ReportSaveFailure((writer + "{X-Factor == 0)").c_str());
    return false;
  }
  if (yFactor == 0) {
    ReportSaveFailure((writer + "{Y-Factor == 0)").c_str());
    return false;
  }
  // Signed integers packed without blanks; a value that is no number, and
  // the missing value, are written "?" (after a blank, which ends the
  // number before it).
  char number[400];
  auto pack = [&number](double value, const char* format) -> const char* {
    if (value == kMissing || !std::isfinite(value)) return " ?";
    std::snprintf(number, sizeof number, format, value);
    return number;
  };
  // "%+.f" of a whole number below 10^15 (every such double is exact): its
  // sign (also of -0) and digits, without the general conversion.
  auto packWhole = [&number, &pack](double value) -> const char* {
    if (!(std::fabs(value) < 1e15) || value != std::trunc(value)) return pack(value, "%+.f");
    auto digits = static_cast<unsigned long long>(std::fabs(value));
    char reversed[24];
    int n = 0;
    do {
      reversed[n++] = static_cast<char>('0' + digits % 10);
      digits /= 10;
    } while (digits != 0);
    char* out = number;
    *out++ = std::signbit(value) ? '-' : '+';
    while (n > 0) *out++ = reversed[--n];
    *out = '\0';
    return number;
  };
  const char* xFormat = m_bDecimal ? "%+.6f" : "%+.f";
  text.clear();
  for (ULONG i = 0; i < count; ++i) {
    double y;
    if (xData != nullptr) {
      y = xData[i * columns + block];
    } else {
      const ULONG index[2] = {i, block};
      y = NVectorDouble::GetFrom(x, index, 2);
    }
    if (points) {
      text.append(pack(abscissa(i) / xFactor, xFormat));
      text.append(packWhole(y == kMissing ? y : y / yFactor));
      if (i % 4 == 3) text.append("\r\n");
    } else {
      if (i % 7 == 0) {
        if (i != 0) text.append("\r\n");
        text.append(pack(abscissa(i) / xFactor, xFormat));
      }
      text.append(packWhole(y == kMissing ? y : y / yFactor));
    }
    if (text.size() > 65536) {
      if (!out.Write(text, (writer + "{File not open}").c_str())) return false;
      text.clear();
    }
  }
  if (!points || count % 4 != 0) text.append("\r\n");
  return out.Write(text, (writer + "{File not open}").c_str());
}

bool JcampIO::Save(ULONG /*flags*/) {
  if (GetStream() == nullptr || GetForest() == nullptr) {
    ReportSaveFailure("Storvik JcampIO::Save {File not open}");
    return false;
  }
  if (EnsureRootLabel(edttDATASET) != edttDATASET) {
    ReportSaveFailure("Storvik JcampIO::Save {Wrong data form}");
    return false;
  }
  // The headers of the blocks; a header that came back without its parsed
  // fields (from a native project file) is read again from its lines.
  std::vector<JcampHeader*> headers;
  std::vector<JcampHeader*> rebuilt;
  auto header = [&](ULONG block) -> JcampHeader* {
    TagRef* data = GetIndex(edttDATASET, edttJCAMP_BUFFER, static_cast<LONG>(block));
    if (JcampHeader* h = JcampHeader::From(data)) return h;
    JcampHeader* h = JcampHeader::Rebuild(data);
    if (h != nullptr) rebuilt.push_back(h);
    return h;
  };
  struct Cleanup {
    std::vector<JcampHeader*>* list;
    ~Cleanup() {
      for (JcampHeader* h : *list) Release(h);
    }
  } cleanup{&rebuilt};
  JcampHeader* first = header(0);
  if (first == nullptr) {
    ReportSaveFailure("Storvik JcampIO::Save {JCAMP specific info missing)");
    return false;
  }
  m_bDecimal = !first->NoDecimalPoint();
  TagRef* x = Get(edttDATASET, edttXVAR_DATA, nullptr);
  TagRef* abscissas = x != nullptr ? Get(edttXVAR_DATA, edttVAR_NAMES, nullptr) : nullptr;
  TagRef* names = Get(edttDATASET, edttSAMP_NAMES, nullptr);
  // The numbers a double can be read from (NVectorDouble::GetFrom).
  auto numeric = [](TagRef* t) -> NArray* {
    if (t == nullptr) return nullptr;
    const ULONG type = t->GetType();
    const bool readable = type == TAGREF_TYPE_NVECTOR_DOUBLE || type == TAGREF_TYPE_NVECTOR_FLOAT ||
                          type == TAGREF_TYPE_NVECTOR_INT;
    return readable ? static_cast<NArray*>(t) : nullptr;
  };
  NStringChar* sampleNames =
      names != nullptr && names->GetType() == TAGREF_TYPE_NSTRING_CHAR ? static_cast<NStringChar*>(names) : nullptr;

  TextSave out(this);
  if (!out.Begin("Storvik JcampIO::Save {File not open}")) return false;
  const ULONG blocks = first->Blocks();
  for (ULONG b = 0; b < blocks; ++b) {
    JcampHeader* h = b == 0 ? first : header(b);
    if (h != nullptr && h->DataForm() != JcampHeader::kVariableList && h->DataForm() != JcampHeader::kPointList) {
      ReportSaveFailure("Storvik JcampIO::Save {Unrecognized JCAMP format)");
      return false;
    }
    if (!WriteBlock(out, b, h, numeric(x), numeric(abscissas), sampleNames)) return false;
  }
  std::string end = "##END=\r\n";
  if (blocks >= 2) end += end;
  return out.Write(end, "Storvik JcampIO::Save") && out.Commit("Storvik JcampIO::Save");
}
