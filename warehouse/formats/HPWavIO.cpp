// HPWavIO: the comma-separated HP/Agilent UV-Vis files, one spectrum on an
// implicit axis (mode 0) or several on an explicit one (mode 1).
#include "warehouse/formats/HPWavIO.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "warehouse/formats/CsvIO.h"

namespace {

constexpr double kMissing = nconv::kFloatLimitAsDouble;

// The source of the failure numbered n ("Storvik HPWavIO::LoadDataSet (n)").
std::string Numbered(int n) { return "Storvik HPWavIO::LoadDataSet (" + std::to_string(n) + ")"; }

bool IsBlankOrLineEnd(BYTE c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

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
  while (m_pCursor < m_pEnd && *m_pCursor != ',' && *m_pCursor != '\n') ++m_pCursor;
  std::string_view text(reinterpret_cast<const char*>(start), static_cast<size_t>(m_pCursor - start));
  if (m_pCursor < m_pEnd && *m_pCursor == ',') ++m_pCursor;
  if (text.empty()) return false;
  const size_t last = text.find_last_not_of("\n\r \",");
  *field = last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
  return true;
}

double HPWavIO::NextValue() {
  std::string_view field;
  return NextField(&field) ? RealOf(field) : kMissing;
}

bool HPWavIO::VerifyFileType() {
  const std::string_view line = LineAt(m_pBuffer);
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
  auto skipLine = [this] { m_pCursor += SkipLine(m_pCursor) - m_pCursor; };
  m_pCursor = m_pBuffer;
  skipLine();
  std::string_view field;
  if (!NextField(&field)) return fail(2);
  float step = ToFloat(RealOf(field));
  skipLine();
  if (m_lIndicator == 11) {
    skipLine();
    skipLine();
  }
  skipLine();
  if (!NextField(&field)) return fail(3);
  const float yValue = ToFloat(RealOf(field));
  if (!NextField(&field)) return fail(4);
  const std::string yName(field.substr(!field.empty() && field[0] == '"' ? 1 : 0));
  if (!NextField(&field)) return fail(5);
  const LONG mode = IntegerOf(field);
  if (mode >= 2) return fail(6);
  if (!NextField(&field)) return fail(7);
  const LONG n = IntegerOf(field);
  if (n < 0) return fail(7);
  if (!NextField(&field)) return fail(8);
  const LONG p = IntegerOf(field);
  if (p < 0) return fail(8);

  // Every field takes at least its comma or line end (the last one may end
  // with the file), so no count may exceed the bytes left plus one.
  const auto fits = [this](ULONGLONG count) { return count <= static_cast<ULONGLONG>(m_pEnd - m_pCursor) + 1; };
  NVectorDouble* x = nullptr;
  NVectorFloat* axis = nullptr;
  ULONG samples = 0;
  if (mode == 1) {
    if (p == 0 || !fits(static_cast<ULONGLONG>(p))) return fail(8);
    samples = static_cast<ULONG>(n / p);
    if (samples == 0 || !fits(static_cast<ULONGLONG>(samples) * static_cast<ULONGLONG>(p))) return fail(7);
    const ULONG points = static_cast<ULONG>(p);
    axis = NewArray<NVectorFloat>(points);
    x = NewArray<NVectorDouble>(points, samples);
    if (axis != nullptr && x != nullptr) {
      float* xs = axis->Ref(0u);
      for (ULONG i = 0; i < points; ++i) xs[i] = ToFloat(NextValue());
      double* values = x->Ref(0u, 0u);
      for (ULONG s = 0; s < samples; ++s) {
        for (ULONG i = 0; i < points; ++i) values[static_cast<size_t>(i) * samples + s] = NextValue();
        m_pCursor += CsvIO::SkipLine(m_pCursor, m_pEnd) - m_pCursor;
      }
    }
  } else if (mode == 0) {
    if (!NextField(&field)) return fail(9);
    const float firstX = ToFloat(RealOf(field));
    if (!NextField(&field)) return fail(10);
    const float lastX = ToFloat(RealOf(field));
    if (n == 0 || !fits(static_cast<ULONGLONG>(n))) return fail(7);
    const ULONG points = static_cast<ULONG>(n);
    samples = 1;
    if ((step == 0 || std::isnan(step)) && points >= 2) step = (lastX - firstX) / static_cast<float>(points - 1);
    while (m_pCursor < m_pEnd && IsBlankOrLineEnd(*m_pCursor)) ++m_pCursor;
    const bool linePerValue = LineAt(m_pCursor).find(',') == std::string_view::npos;
    axis = NewArray<NVectorFloat>(points);
    x = NewArray<NVectorDouble>(points, 1);
    if (axis != nullptr && x != nullptr) {
      double* values = x->Ref(0u, 0u);
      for (ULONG i = 0; i < points; ++i) {
        values[i] = NextValue();
        if (linePerValue) skipLine();
      }
      float* xs = axis->Ref(0u);
      float value = firstX;
      for (ULONG i = 0; i < points; ++i, value += step) xs[i] = value;
    }
  } else {
    return fail(11);
  }

  static const char kSource[] = "Storvik HPWavIO::LoadDataSet";
  if (x == nullptr || axis == nullptr) {
    if (x != nullptr) x->DeleteIfUntagged();
    if (axis != nullptr) axis->DeleteIfUntagged();
    ReportLoadFailure(kSource);
    return false;
  }
  if (!Store(edttDATASET, edttXVAR_DATA, x, kSource)) {
    axis->DeleteIfUntagged();
    return false;
  }
  if (!Store(edttXVAR_DATA, edttVAR_NAMES, axis, kSource)) return false;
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
