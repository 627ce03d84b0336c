// SpectrumFileIO: bounded reads from the file buffer, sample names from the
// file name and replacing commits for the instrument spectrum readers.
#include "warehouse/formats/SpectrumFileIO.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>

#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "warehouse/WarehouseCodes.h"

SpectrumFileIO::SpectrumFileIO(Storage* storage) : BufferedIO(storage) {}

// The folder is cut first, at either kind of slash, so a dot in a folder name is not taken for an
// extension. Only the last dot counts: "C:\data\run.v2.spc" gives "run.v2". A null path gives an
// empty name.
std::string SpectrumFileIO::SampleNameOf(const char* path) {
  std::string name = path != nullptr ? path : "";
  const size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
  return name;
}

// No bounds check here or in F32 and F64: the caller must first make sure the bytes lie in the
// buffer, as PioNIRIO::ParseData does with Holds.
USHORT SpectrumFileIO::U16(ULONGLONG offset) const {
  return static_cast<USHORT>(m_pBuffer[offset] | m_pBuffer[offset + 1] << 8);
}

float SpectrumFileIO::F32(ULONGLONG offset) const { return std::bit_cast<float>(U32(offset)); }

double SpectrumFileIO::F64(ULONGLONG offset) const { return std::bit_cast<double>(le_Load64(m_pBuffer + offset)); }

std::string SpectrumFileIO::TextAt(ULONGLONG offset, ULONGLONG limit) const {
  if (offset >= Size()) return std::string();
  // The test above keeps this subtraction from wrapping below zero. Text without a NUL ends at the
  // limit or at the end of the buffer.
  const ULONGLONG room = Size() - offset < limit ? Size() - offset : limit;
  const char* text = reinterpret_cast<const char*>(m_pBuffer + offset);
  size_t length = 0;
  while (length < room && text[length] != '\0') ++length;
  return std::string(text, length);
}

// Takes over `data` whatever the outcome. A null array, from a failed allocation, is reported like
// a failed commit, so callers may pass the result of NewArray unchecked.
bool SpectrumFileIO::Store(LONG parentLabel, LONG label, TagRef* data, const char* source) {
  if (data != nullptr && Commit(parentLabel, label, data, true, nullptr)) return true;
  if (data != nullptr) data->DeleteIfUntagged();
  ReportLoadFailure(source);
  return false;
}

bool SpectrumFileIO::StoreSampleName(std::string_view name, const char* source) {
  auto* names = NewArray<NStringChar>(1);
  if (names != nullptr && !names->Set(std::string(name).c_str(), 0)) {
    names->DeleteIfUntagged();
    // The null makes Store report the failure.
    names = nullptr;
  }
  return Store(edttDATASET, edttSAMP_NAMES, names, source);
}

// One sample gets the plain base name. With 3 samples, a file "run.spc" gives "run001", "run002"
// and "run003"; from 1000 on the number simply grows wider.
bool SpectrumFileIO::StoreFileSampleNames(ULONG count, const char* source) {
  const char* file = GetFileName();
  if (file == nullptr || count == 0) {
    ReportLoadFailure(source);
    return false;
  }
  const std::string base = SampleNameOf(file);
  if (count == 1) return StoreSampleName(base, source);
  auto* names = NewArray<NStringChar>(count);
  for (ULONG s = 0; names != nullptr && s < count; ++s) {
    char number[16];
    std::snprintf(number, sizeof number, "%03u", s + 1);
    if (!names->Set((base + number).c_str(), s)) {
      names->DeleteIfUntagged();
      names = nullptr;
    }
  }
  return Store(edttDATASET, edttSAMP_NAMES, names, source);
}

// ---- text -------------------------------------------------------------------------------

const BYTE* SpectrumFileIO::LineEnd(const BYTE* p) const {
  const void* lf = p < m_pEnd ? std::memchr(p, '\n', static_cast<size_t>(m_pEnd - p)) : nullptr;
  return lf != nullptr ? static_cast<const BYTE*>(lf) : m_pEnd;
}

// At the end of the buffer it stays there, so a caller can step over more lines than the file has
// and get m_pEnd for each missing one.
const BYTE* SpectrumFileIO::SkipLine(const BYTE* p) const {
  const BYTE* lf = LineEnd(p);
  return lf < m_pEnd ? lf + 1 : m_pEnd;
}

// The view leaves out the line feed but keeps a CR before it. It points into the buffer, so it
// must not be used once the buffer is freed.
std::string_view SpectrumFileIO::LineAt(const BYTE* p) const {
  if (p >= m_pEnd) return std::string_view();
  return std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(LineEnd(p) - p));
}

// Blanks, tabs and CRs after the last line feed do not count as an unfinished line, and an empty
// buffer passes.
bool SpectrumFileIO::LastLineEnded(const char* source) const {
  const BYTE* p = m_pEnd;
  while (p > m_pBuffer && (p[-1] == ' ' || p[-1] == '\t' || p[-1] == '\r')) --p;
  if (p == m_pBuffer || p[-1] == '\n') return true;
  ReportWithCounts(source, DWERR_NO_LAST_LINE_END, {LineNumberAt(p - 1)});
  return false;
}

namespace {

size_t SkipBlanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return i;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// `word` must be in lower case, since only the text is folded, and `at` must not exceed the text's
// size or the subtraction wraps.
bool StartsWithWord(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    if (std::tolower(static_cast<unsigned char>(text[at + k])) != word[k]) return false;
  }
  return true;
}

}  // namespace

// Reads the longest number at the start and ignores what follows: "12.5abc" gives 12.5. On failure
// `value` and `used` are left untouched.
bool SpectrumFileIO::ReadReal(std::string_view text, double* value, size_t* used) {
  const size_t start = SkipBlanks(text);
  size_t i = start;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  if (StartsWithWord(text, i, "nan")) {
    i += 3;
    digits = 1;
  } else if (StartsWithWord(text, i, "inf")) {
    i += StartsWithWord(text, i, "infinity") ? 8 : 3;
    digits = 1;
  } else {
    // Digits on both sides of the point share one count, so "5." and ".5" are numbers and "." is
    // not.
    for (; i < text.size() && IsDigit(text[i]); ++i) ++digits;
    if (i < text.size() && text[i] == '.') {
      ++i;
      for (; i < text.size() && IsDigit(text[i]); ++i) ++digits;
    }
    if (digits > 0 && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      size_t e = i + 1;
      if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
      // The exponent is taken only when a digit follows: "2e+" reads as 2 and `used` stops before
      // the "e".
      if (e < text.size() && IsDigit(text[e])) {
        while (e < text.size() && IsDigit(text[e])) ++e;
        i = e;
      }
    }
  }
  if (digits == 0) return false;
  *value = nconv::ParseReal(std::string(text.substr(start, i - start)).c_str());
  // Counted from the start of `text`, leading blanks included.
  if (used != nullptr) *used = i;
  return true;
}

bool SpectrumFileIO::ReadInteger(std::string_view text, int base, LONG* value, size_t* used) {
  size_t i = SkipBlanks(text);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int radix = base == 0 ? 10 : base;
  // Base 0 lets the prefix choose: "0x1F" is 31, "017" is 15. Without a hex digit after it the "x"
  // is no prefix, so "0x" reads as 0 and stops there.
  if (base == 0 && i < text.size() && text[i] == '0') {
    radix = 8;
    if (i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      radix = 16;
      i += 2;
    }
  }
  auto digitOf = [radix](char c) {
    int d = IsDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : 99;
    return d < radix ? d : -1;
  };
  LONGLONG magnitude = 0;
  size_t digits = 0;
  for (; i < text.size() && digitOf(text[i]) >= 0; ++i, ++digits) {
    // Growth stops once the value is past the LONG range, which keeps the 64-bit product from
    // overflowing, while the remaining digits are still consumed. "99999999999" stops at
    // 9999999999 and is clamped to 2147483647.
    if (magnitude <= 0x80000000LL) magnitude = magnitude * radix + digitOf(text[i]);
  }
  if (digits == 0) return false;
  const LONGLONG signedValue = negative ? -magnitude : magnitude;
  *value = static_cast<LONG>(std::clamp<LONGLONG>(signedValue, std::numeric_limits<LONG>::min(),
                                                  std::numeric_limits<LONG>::max()));
  if (used != nullptr) *used = i;
  return true;
}

// A 0 may mean that no number was there; callers that must tell the two apart use ReadInteger.
LONG SpectrumFileIO::IntegerOf(std::string_view text) {
  LONG value = 0;
  return ReadInteger(text, 10, &value) ? value : 0;
}

double SpectrumFileIO::RealOf(std::string_view text) {
  double value = 0;
  return ReadReal(text, &value) ? value : 0.0;
}

// Converting a double beyond the float range is undefined in C++, so such values become infinities
// first: 1e39 gives +infinity. A NaN fails both tests and stays NaN.
float SpectrumFileIO::ToFloat(double value) {
  if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}
