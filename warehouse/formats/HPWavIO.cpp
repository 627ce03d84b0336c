// HPWavIO: the comma-separated HP/Agilent UV-Vis files, one spectrum on an
// implicit axis (mode 0) or several on an explicit one (mode 1).
#include "warehouse/formats/HPWavIO.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "warehouse/WarehouseCodes.h"

namespace {

constexpr double kMissing = nconv::kFloatLimitAsDouble;

// The source of the failure numbered n ("Storvik HPWavIO::LoadDataSet (n)").
std::string Numbered(int n) { return "Storvik HPWavIO::LoadDataSet (" + std::to_string(n) + ")"; }

bool IsBlankOrLineEnd(BYTE c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Releases an array that the warehouse did not take.
struct Untagged {
  void operator()(TagRef* t) const { t->DeleteIfUntagged(); }
};

}  // namespace

HPWavIO::HPWavIO(Storage* storage) : SpectrumFileIO(storage) {}

bool HPWavIO::Load(ULONG /*flags*/) {
  if (!StartDataSetLoad("Storvik HPWavIO::Load", "Storvik HPWavIO::Load")) return false;
  const bool ok = VerifyFileType() && LoadDataSet();
  FreeBuffer();
  return ok;
}

bool HPWavIO::NextField(std::string_view* field) {
  while (m_pCursor < m_pEnd && IsBlankOrLineEnd(*m_pCursor)) ++m_pCursor;
  const BYTE* start = m_pCursor;
  m_pField = start;
  while (m_pCursor < m_pEnd && *m_pCursor != ',' && *m_pCursor != '\n') ++m_pCursor;
  std::string_view text(reinterpret_cast<const char*>(start), static_cast<size_t>(m_pCursor - start));
  if (m_pCursor < m_pEnd && *m_pCursor == ',') ++m_pCursor;
  m_field = Trimmed(text);
  if (text.empty()) return false;
  *field = m_field;
  return true;
}

double HPWavIO::NextValue() {
  std::string_view field;
  return NextField(&field) ? RealOf(field) : kMissing;
}

std::string_view HPWavIO::Trimmed(std::string_view text) {
  const size_t last = text.find_last_not_of("\n\r \",");
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

bool HPWavIO::AtEnd() {
  while (m_pCursor < m_pEnd && IsBlankOrLineEnd(*m_pCursor)) ++m_pCursor;
  return m_pCursor >= m_pEnd;
}

ULONG HPWavIO::FieldsLeft() {
  ULONG fields = 0;
  std::string_view field;
  while (!AtEnd()) {
    NextField(&field);
    ++fields;
  }
  return fields;
}

LONG HPWavIO::ReadLine(ULONG expected, double* values) {
  if (AtEnd()) return -1;
  m_pLine = m_pCursor;
  const std::string_view line = LineAt(m_pCursor);
  m_pCursor += SkipLine(m_pCursor) - m_pCursor;
  // Its fields: up to each comma, and the rest of the line; empty fields
  // after the expected ones (a trailing comma) are none.
  std::vector<std::string_view> fields;
  for (size_t at = 0;;) {
    const size_t comma = line.find(',', at);
    fields.push_back(line.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  for (std::string_view& f : fields) {
    while (!f.empty() && IsBlankOrLineEnd(static_cast<BYTE>(f.front()))) f.remove_prefix(1);
    f = Trimmed(f);
  }
  while (fields.size() > expected && fields.back().empty()) fields.pop_back();
  if (fields.size() == expected && values != nullptr) {
    for (ULONG i = 0; i < expected; ++i) values[i] = fields[i].empty() ? kMissing : RealOf(fields[i]);
  }
  return static_cast<LONG>(fields.size());
}

bool HPWavIO::VerifyFileType() {
  const std::string_view line = LineAt(m_pBuffer);
  if (LineEnd(m_pBuffer) >= m_pEnd && (line.starts_with("1,") || line.starts_with("11,"))) {
    // Line 1 of an HPWav file without its line end: the file is cut.
    ReportTruncated("Storvik HPWavIO::VerifyFileType");
    return false;
  }
  if (std::count(line.begin(), line.end(), ',') != 3) {
    ReportLoadFailure("Storvik HPWavIO::VerifyFileType (delimiter count)");
    return false;
  }
  if (std::count(line.begin(), line.end(), '"') != 6) {
    ReportLoadFailure("Storvik HPWavIO::VerifyFileType (string parse)");
    return false;
  }
  m_lIndicator = IntegerOf(line.substr(0, line.find(',')));
  if (m_lIndicator != 1 && m_lIndicator != 11) {
    ReportLoadFailure("Storvik HPWavIO::VerifyFileType (file type indicator)");
    return false;
  }
  return true;
}

bool HPWavIO::LoadDataSet() {
  auto fail = [this](int n) {
    ReportLoadFailure(Numbered(n).c_str());
    return false;
  };
  // A header field that is missing or holds no number the file agrees
  // with: the line and what it holds.
  auto refuse = [this](int n, const BYTE* at, std::string_view text) {
    ReportAtLine(Numbered(n).c_str(), DWERR_HEADER_NUMBER, LineNumberAt(at), std::string(text.substr(0, 64)).c_str());
    return false;
  };
  auto refuseHere = [&](int n) { return refuse(n, m_pField, m_field); };
  auto skipLine = [this] { m_pCursor += SkipLine(m_pCursor) - m_pCursor; };
  m_pCursor = m_pBuffer;
  skipLine();
  std::string_view field;
  if (!NextField(&field)) return refuseHere(2);
  float step = ToFloat(RealOf(field));
  skipLine();
  if (m_lIndicator == 11) {
    skipLine();
    skipLine();
  }
  skipLine();
  if (!NextField(&field)) return refuseHere(3);
  const float yValue = ToFloat(RealOf(field));
  if (!NextField(&field)) return fail(4);
  const std::string yName(field.substr(!field.empty() && field[0] == '"' ? 1 : 0));
  if (!NextField(&field)) return refuseHere(5);
  const LONG mode = IntegerOf(field);
  if (mode >= 2) return refuseHere(6);
  if (!NextField(&field)) return refuseHere(7);
  const BYTE* nAt = m_pField;
  const std::string_view nText = field;
  const LONG n = IntegerOf(field);
  if (n < 0) return refuseHere(7);
  if (!NextField(&field)) return refuseHere(8);
  const BYTE* pAt = m_pField;
  const std::string_view pText = field;
  const LONG p = IntegerOf(field);
  if (p < 0) return refuseHere(8);

  // Every field takes at least its comma or line end (the last one may end
  // with the file), so no count may exceed the bytes left plus one.
  const auto fits = [this](ULONGLONG count) { return count <= static_cast<ULONGLONG>(m_pEnd - m_pCursor) + 1; };
  // The values the data hold against n: those read, and every field left.
  auto countRefused = [this, n](ULONGLONG read) {
    const ULONGLONG found = read + FieldsLeft();
    ReportWithCounts("Storvik HPWavIO::LoadDataSet", DWERR_VALUE_COUNT,
                     {static_cast<ULONG>(std::min<ULONGLONG>(found, 0xFFFFFFFFull)), static_cast<ULONG>(n)});
    return false;
  };
  auto lineRefused = [this](LONG found, ULONG expected) {
    ReportWithCounts("Storvik HPWavIO::LoadDataSet", DWERR_LINE_VALUES,
                     {LineNumberAt(m_pLine), static_cast<ULONG>(found), expected});
    return false;
  };
  // The arrays are released unless the warehouse takes them.
  std::unique_ptr<NVectorDouble, Untagged> x;
  std::unique_ptr<NVectorFloat, Untagged> axis;
  ULONG samples = 0;
  if (mode == 1) {
    if (p == 0 || !fits(static_cast<ULONGLONG>(p))) return refuse(8, pAt, pText);
    samples = static_cast<ULONG>(n / p);
    if (samples == 0 || !fits(static_cast<ULONGLONG>(samples) * static_cast<ULONGLONG>(p))) {
      return refuse(7, nAt, nText);
    }
    const ULONG points = static_cast<ULONG>(p);
    axis.reset(NewArray<NVectorFloat>(points));
    x.reset(NewArray<NVectorDouble>(points, samples));
    std::vector<double> line(points);
    bool read = axis != nullptr && x != nullptr;
    // Each line holds its p values: the axis, then one spectrum a line,
    // then the remainder of n (n mod p values), and nothing after them.
    if (read) {
      const LONG found = ReadLine(points, line.data());
      if (found < 0) return countRefused(0);
      if (found != p) return lineRefused(found, points);
      float* xs = axis->Ref(0u);
      for (ULONG i = 0; i < points; ++i) xs[i] = ToFloat(line[i]);
    }
    double* values = read ? x->Ref(0u, 0u) : nullptr;
    for (ULONG s = 0; read && s < samples; ++s) {
      const LONG found = ReadLine(points, line.data());
      if (found < 0) return countRefused(static_cast<ULONGLONG>(s) * points);
      if (found != p) return lineRefused(found, points);
      for (ULONG i = 0; i < points; ++i) values[static_cast<size_t>(i) * samples + s] = line[i];
    }
    const ULONG rest = static_cast<ULONG>(n % p);
    if (read && rest > 0) {
      const LONG found = ReadLine(rest, nullptr);
      if (found < 0) return countRefused(static_cast<ULONGLONG>(samples) * points);
      if (found != static_cast<LONG>(rest)) return lineRefused(found, rest);
    }
    if (read && !AtEnd()) return countRefused(static_cast<ULONGLONG>(n));
  } else if (mode == 0) {
    if (!NextField(&field)) return refuseHere(9);
    const float firstX = ToFloat(RealOf(field));
    if (!NextField(&field)) return refuseHere(10);
    const float lastX = ToFloat(RealOf(field));
    if (n == 0 || !fits(static_cast<ULONGLONG>(n))) return refuse(7, nAt, nText);
    const ULONG points = static_cast<ULONG>(n);
    samples = 1;
    if ((step == 0 || std::isnan(step)) && points >= 2) step = (lastX - firstX) / static_cast<float>(points - 1);
    AtEnd();
    const bool linePerValue = LineAt(m_pCursor).find(',') == std::string_view::npos;
    axis.reset(NewArray<NVectorFloat>(points));
    x.reset(NewArray<NVectorDouble>(points, 1));
    if (axis != nullptr && x != nullptr) {
      // n values, one a line or separated by commas (an empty field is a
      // missing value), and nothing after them.
      double* values = x->Ref(0u, 0u);
      for (ULONG i = 0; i < points; ++i) {
        if (linePerValue) {
          const LONG found = ReadLine(1, &values[i]);
          if (found < 0) return countRefused(i);
          if (found != 1) return lineRefused(found, 1);
          continue;
        }
        if (AtEnd()) return countRefused(i);
        values[i] = NextValue();
      }
      if (!AtEnd()) return countRefused(points);
      float* xs = axis->Ref(0u);
      float value = firstX;
      for (ULONG i = 0; i < points; ++i, value += step) xs[i] = value;
    }
  } else {
    return refuseHere(11);
  }
  if (!LastLineEnded("Storvik HPWavIO::LoadDataSet")) return false;

  static const char kSource[] = "Storvik HPWavIO::LoadDataSet";
  if (x == nullptr || axis == nullptr) {
    ReportLoadFailure(kSource);
    return false;
  }
  if (!Store(edttDATASET, edttXVAR_DATA, x.release(), kSource)) return false;
  if (!Store(edttXVAR_DATA, edttVAR_NAMES, axis.release(), kSource)) return false;
  if (!yName.empty()) {
    auto* y = NewArray<NVectorFloat>(1, samples);
    if (y != nullptr) y->Fill(yValue);
    if (!Store(edttDATASET, edttYVAR_DATA, y, kSource)) return false;
    auto* yNames = NewArray<NStringChar>(1);
    if (yNames != nullptr && !yNames->Set(yName.c_str(), 0)) {
      yNames->DeleteIfUntagged();
      yNames = nullptr;
    }
    if (!Store(edttYVAR_DATA, edttVAR_NAMES, yNames, kSource)) return false;
  }
  return StoreFileSampleNames(samples, kSource);
}
