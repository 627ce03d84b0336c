// GWavIO: the numbered-code header of Guided Wave files and their eight
// data variants, loaded as a one-sample data set.
#include "warehouse/formats/GWavIO.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "warehouse/WarehouseCodes.h"

namespace {

constexpr char kProcessData[] = "Storvik GWavIO::ProcessData";
constexpr char kDataForm[] = "Storvik GWavIO::GetAsciiData {unrecognized data form}";
constexpr char kPoints[] = "Storvik GWavIO::ParseHeader {number of points}";

struct VariantCode {
  const char* code;
  GWavIO::Variant variant;
};
constexpr VariantCode kVariants[] = {
    {"DF1A", GWavIO::kDF1A}, {"DF3A", GWavIO::kDF3A}, {"DF4A", GWavIO::kDF4A}, {"WS1A", GWavIO::kWS1A},
    {"DF1B", GWavIO::kDF1B}, {"DF3B", GWavIO::kDF3B}, {"DF4B", GWavIO::kDF4B}, {"WS1B", GWavIO::kWS1B},
};

// This holds because the enum lists the four text variants before the four binary ones. A new text
// variant must be put before kDF1B, or its lines would be read as float32 values.
bool IsBinary(GWavIO::Variant v) { return v >= GWavIO::kDF1B; }

// Separators from `i` on; the index after them.
size_t PastSeparators(std::string_view line, size_t i) {
  while (i < line.size() && SpectrumFileIO::IsSeparator(line[i])) ++i;
  return i;
}
// A field from `i` on; the index after it.
size_t PastField(std::string_view line, size_t i) {
  while (i < line.size() && !SpectrumFileIO::IsSeparator(line[i])) ++i;
  return i;
}
// The fields of a line.
ULONG FieldsIn(std::string_view line) {
  ULONG fields = 0;
  // Leading separators are passed first, so each turn of the loop starts on a field, and
  // separators at the end of the line add nothing. A line of separators alone has 0 fields.
  for (size_t i = PastSeparators(line, 0); i < line.size(); i = PastSeparators(line, PastField(line, i))) ++fields;
  return fields;
}

}  // namespace

GWavIO::GWavIO(Storage* storage) : SpectrumFileIO(storage) {}

bool GWavIO::Load(ULONG /*flags*/) {
  // DetermineFileType assigns the variant only on a match and tests for kNone afterwards, so a
  // variant left from an earlier load would hide an unknown code.
  m_variant = kNone;
  if (!StartDataSetLoad("Storvik GWavIO::Load {file not open}", "Storvik GWavIO::Load {wrong data type}")) {
    return false;
  }
  // The order matters: ParseHeader sets the variant, the axis numbers and m_pData, which
  // ProcessData works from. The buffer is freed on failure as well as on success, and m_pData
  // points into it, so nothing may use that pointer after this.
  const bool ok = ParseHeader() && ProcessData() && CreateSampleName();
  FreeBuffer();
  return ok;
}

bool GWavIO::DetermineFileType(const BYTE** next) {
  static const char kBufferError[] = "Storvik GWavIO::DetermineFileType {I/O buffer error}";
  // Line 1 must end inside the buffer.
  const BYTE* lf = LineEnd(m_pBuffer);
  if (lf >= m_pEnd) {
    ReportLoadFailure(kBufferError);
    return false;
  }
  const std::string_view line = LineAt(m_pBuffer);
  const size_t one = line.find('1');
  if (one == std::string_view::npos) {
    ReportLoadFailure(kBufferError);
    return false;
  }
  const size_t start = PastSeparators(line, PastField(line, one));
  // Without a CR, find returns npos, and npos - start is still at least the length that is left,
  // so substr takes the rest of the line. In "401 DF1A" the first '1' is at 2, its field ends at 3
  // and the code starts at 4.
  const std::string_view code = line.substr(start, line.find('\r', start) - start);
  for (const VariantCode& v : kVariants) {
    // The comparison is exact, so a blank between the code and the CR makes the format
    // unrecognized.
    if (code == v.code) m_variant = v.variant;
  }
  if (m_variant == kNone) {
    ReportLoadFailure("Storvik GWavIO::DetermineFileType {unrecognized format}");
    return false;
  }
  *next = lf + 1;
  return true;
}

bool GWavIO::ParseHeader() {
  const BYTE* p = nullptr;
  if (!DetermineFileType(&p)) return false;
  // A code that the header does not carry, or whose value is no number, leaves its zero here. For
  // the step and the point count, zero then stands for "not given".
  m_fFirstX = m_fLastX = m_fStep = 0;
  m_lPoints = 0;
  for (;;) {
    if (p >= m_pEnd) {
      // The file ends inside its header: it is cut.
      ReportTruncated("Storvik GWavIO::ParseHeader {End of Header missing}");
      return false;
    }
    const std::string_view line = LineAt(p);
    // The pointer moves on before the line is parsed, so the continue below goes to the next line.
    // A line that does not start with an integer is passed over, not refused.
    p = SkipLine(p);
    LONG code = 0;
    size_t used = 0;
    if (!ReadInteger(line, 0, &code, &used)) continue;
    if (code == 9999) break;
    const std::string_view value = line.substr(PastSeparators(line, used));
    double real = 0;
    switch (code) {
      case 802: if (ReadReal(value, &real)) m_fFirstX = ToFloat(real); break;
      case 804: if (ReadReal(value, &real)) m_fLastX = ToFloat(real); break;
      case 806: if (ReadReal(value, &real)) m_fStep = ToFloat(real); break;
      case 812: ReadInteger(value, 10, &m_lPoints); break;
      default: break;  // 402, 430 (texts) and other codes are not used
    }
  }
  // p already stands behind the line of code 9999, so this skip passes over the line after it.
  m_pData = SkipLine(p);
  // ProcessData divides by the step when the header gives no point count, so a zero must be gone
  // by then.
  if (m_fStep == 0 || std::isnan(m_fStep)) m_fStep = 1.0f;
  if (m_lPoints < 0) {
    ReportLoadFailure(kPoints);
    return false;
  }
  return true;
}

std::vector<const BYTE*> GWavIO::DataLines() const {
  // Every line from the first data line to the last that holds anything.
  std::vector<const BYTE*> lines;
  size_t used = 0;
  for (const BYTE* p = m_pData; p < m_pEnd; p = SkipLine(p)) {
    lines.push_back(p);
    // Blank lines at the end are dropped, but one between values keeps its place: the lines "1",
    // "", "2", "", "" give three entries.
    if (LineAt(p).find_first_not_of(" \t\r") != std::string_view::npos) used = lines.size();
  }
  lines.resize(used);
  return lines;
}

bool GWavIO::ProcessData() {
  // The values the data holds: binary values, or data lines.
  const ULONG stride = m_variant == kDF4B ? 10 : 4;
  // The offset counts from the start of the buffer, so data found at offset 301 begin at 302. The
  // test against m_pEnd keeps the pointer from passing the end.
  if (IsBinary(m_variant) && m_pData < m_pEnd && (m_pData - m_pBuffer) % 2 != 0) ++m_pData;
  std::vector<const BYTE*> lines;
  ULONGLONG present = 0;
  if (IsBinary(m_variant)) {
    // A value cut short: the file is cut.
    if (static_cast<ULONGLONG>(m_pEnd - m_pData) % stride != 0) {
      ReportTruncated(kProcessData);
      return false;
    }
    // For DF4B, 50 bytes hold 5 values at 10 bytes each, while 52 bytes are refused above as cut.
    present = static_cast<ULONGLONG>(m_pEnd - m_pData) / stride;
  } else {
    lines = DataLines();
    present = lines.size();
    if (m_variant == kDF4A) ++present;  // row 0 is not read
  }
  // The count the header gives (812, or from the axis) is the count the
  // data must hold: a line lost or doubled would shift every value after
  // it on the computed axis, and a cut file holds fewer.
  ULONGLONG n = 0;
  if (m_lPoints != 0) {
    n = static_cast<ULONGLONG>(m_lPoints);
  } else {
    // With first x 400, last x 500 and step 2 this is trunc(100 / 2) + 1 = 51 points.
    const float counted = std::trunc(std::fabs(std::trunc(m_fLastX - m_fFirstX)) / m_fStep) + 1.0f;
    // Written as a negation so that NaN is refused too. A negative step ends here as well when it
    // brings the count below 1.
    if (!(counted >= 1.0f)) {
      ReportLoadFailure(kPoints);
      return false;
    }
    // A huge or infinite float has no defined conversion to an integer, so such a count becomes
    // 2^32 before it is compared.
    n = counted <= 4294967295.0f ? static_cast<ULONGLONG>(counted) : 4294967296ull;
  }
  if (n != present) {
    const auto clip = [](ULONGLONG v) { return static_cast<ULONG>(std::min<ULONGLONG>(v, 0xFFFFFFFFull)); };
    ReportWithCounts(kProcessData, DWERR_VALUE_COUNT, {clip(present), clip(n)});
    return false;
  }
  // The count cannot show a cut inside the last number: "12.5" cut to "12" is still one line with
  // one value. The missing line end shows it.
  if (!IsBinary(m_variant) && !LastLineEnded(kProcessData)) return false;
  const ULONG points = static_cast<ULONG>(n);
  if (m_variant == kDF4A) {
    auto* x = NewArray<NVectorDouble>(points, 1);
    if (!Store(edttDATASET, edttXVAR_DATA, x, kProcessData)) return false;
    auto* names = NewArray<NStringChar>(points);
    if (!Store(edttXVAR_DATA, edttVAR_NAMES, names, kProcessData)) return false;
    return GetNamedData(x, names, lines);
  }
  auto* x = NewArray<NVectorFloat>(points, 1);
  if (!Store(edttDATASET, edttXVAR_DATA, x, kProcessData)) return false;
  auto* axis = NewArray<NVectorFloat>(points);
  if (!Store(edttXVAR_DATA, edttVAR_NAMES, axis, kProcessData)) return false;
  if (IsBinary(m_variant)) {
    GetBinaryData(x, axis, points);
    return true;
  }
  return GetAsciiData(x, axis, lines);
}

bool GWavIO::GetAsciiData(NVectorFloat* x, NVectorFloat* axis, const std::vector<const BYTE*>& lines) {
  const bool computed = m_variant != kDF3A;
  // Both arrays are written by running index without a bounds test. ProcessData has made sure that
  // lines.size() equals their point count.
  float* values = x->Ref(0u, 0u);
  float* xs = axis->Ref(0u);
  for (ULONG i = 0; i < lines.size(); ++i) {
    // One number a line, and nothing after it.
    const std::string_view line = LineAt(lines[i]);
    double value = 0;
    size_t used = 0;
    if (!ReadReal(line, &value, &used)) {
      // For a blank line find_last_not_of gives npos, and npos + 1 is 0, so the text shown is
      // empty.
      const std::string_view shown = line.substr(0, line.find_last_not_of(" \t\r") + 1);
      ReportAtLine(kDataForm, DWERR_NOT_A_NUMBER, LineNumberAt(lines[i]), std::string(shown.substr(0, 64)).c_str());
      return false;
    }
    const ULONG fields = FieldsIn(line);
    if (fields != 1) {
      ReportWithCounts(kDataForm, DWERR_LINE_VALUES, {LineNumberAt(lines[i]), fields, 1});
      return false;
    }
    values[i] = ToFloat(value);
    if (computed) xs[i] = AxisValue(i);
  }
  return true;
}

// Row i comes from line i - 1, which leaves row 0 untouched. ProcessData counted one point more
// than there are lines, so the last i is still a valid row.
bool GWavIO::GetNamedData(NVectorDouble* x, NStringChar* names, const std::vector<const BYTE*>& lines) {
  // Rows of four fields: two passed over, the name and its whole number.
  for (ULONG i = 1; i <= lines.size(); ++i) {
    const BYTE* at = lines[i - 1];
    const std::string_view line = LineAt(at);
    const ULONG fields = FieldsIn(line);
    if (fields != 4) {
      ReportWithCounts(kDataForm, DWERR_LINE_VALUES, {LineNumberAt(at), fields, 4});
      return false;
    }
    // In "7 2 WATER 35" the second field starts at 2, the name at 4 and ends at 9, and the value
    // starts at 10.
    const size_t second = PastSeparators(line, PastField(line, PastSeparators(line, 0)));
    const size_t name = PastSeparators(line, PastField(line, second));
    const size_t nameEnd = PastField(line, name);
    const size_t valueStart = PastSeparators(line, nameEnd);
    const std::string_view value = line.substr(valueStart, PastField(line, valueStart) - valueStart);
    LONG number = 0;
    size_t used = 0;
    // The whole field must be used up, so "35.5" is refused and not taken as 35.
    if (!ReadInteger(value, 10, &number, &used) || used != value.size()) {
      ReportAtLine(kDataForm, DWERR_NOT_A_NUMBER, LineNumberAt(at), std::string(value.substr(0, 64)).c_str());
      return false;
    }
    names->Set(std::string(line.substr(name, nameEnd - name)).c_str(), i);
    x->Set(static_cast<double>(number), i, 0u);
  }
  return true;
}

void GWavIO::GetBinaryData(NVectorFloat* x, NVectorFloat* axis, ULONG n) {
  const bool computed = m_variant == kDF1B || m_variant == kWS1B;
  const ULONG skipped = m_variant == kDF4B ? 6 : 0;
  const ULONG stride = skipped + 4;
  // For DF4B value i stands 6 + 10 x i bytes after m_pData, so value 2 is at 26. The stride must
  // agree with the one in ProcessData, whose check that the bytes divide evenly keeps the last
  // read inside the buffer.
  const ULONGLONG start = static_cast<ULONGLONG>(m_pData - m_pBuffer) + skipped;
  float* values = x->Ref(0u, 0u);
  float* xs = axis->Ref(0u);
  for (ULONG i = 0; i < n; ++i) {
    values[i] = F32(start + static_cast<ULONGLONG>(stride) * i);
    if (computed) xs[i] = AxisValue(i);
  }
}

bool GWavIO::CreateSampleName() {
  static const char kSource[] = "Storvik GWavIO::CreateSampleName";
  if (GetFileName() == nullptr) {
    ReportLoadFailure(kSource);
    return false;
  }
  return StoreSampleName(SampleNameOf(GetFileName()), kSource);
}
