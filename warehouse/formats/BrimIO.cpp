// BrimIO: reading the three header generations of Brimrose files and their
// samples (sub-header with name and Y values, then the spectrum).
#include "warehouse/formats/BrimIO.h"

#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "warehouse/formats/FileFaults.h"

namespace {

// Loads a spectrum file in one pass, driven by a table of field offsets. The signature selects a
// row, and the later steps read through m_pLayout, so DetermineFileType has to succeed first.
// ParseHeader then sets the counts, the axis start and m_uBody; ParseData checks the body's size,
// stores the spectra and calls ParseSubHeader per sample for the Y values. CreateXNames comes last
// because its axis is stored beneath the X array that ParseData puts in the data set.
constexpr ULONG kSignatureBytes = 4;

// The rows are filled by position and must follow the member order of Layout. Sub-header offsets
// count from the start of the sample's own record.
constexpr BrimIO::Layout kLayouts[] = {
    {0x0D0C10FF, 284, 72, 78, 80, 0, 10, 58, 66, false, 134, 90, 0, 50},
    {0x0BA7133C, 508, 37, 41, 90, 1, 20, 25, 33, false, 91, 128, 4, 29},
    {0x0BA71348, 846, 86, 90, 482, 2, 20, 80, 84, true, 483, 152, 4, 54},
};

// The name table and the Y values of the largest count fit inside their
// header and sub-header, so only those need checking against the file.
constexpr bool FitsInside(const BrimIO::Layout& l) {
  // Generation 1 fits exactly: its names end at 134 + 15 * 10 = 284 and its Y values at 50 + 4 *
  // 10 = 90.
  return l.yNamesAt + BrimIO::kYNameBytes * l.yCountLimit <= l.headerBytes &&
         l.yValuesAt + 4 * l.yCountLimit <= l.subHeaderBytes && l.sampleNameAt < l.yValuesAt &&
         l.variablesAt + 2 <= l.headerBytes && l.samplesAt + 2 <= l.headerBytes && l.yCountAt + 2 <= l.headerBytes &&
         l.firstXAt + 4 <= l.headerBytes && l.stepAt + 4 <= l.headerBytes;
}
static_assert(FitsInside(kLayouts[0]) && FitsInside(kLayouts[1]) && FitsInside(kLayouts[2]));

constexpr char kSubHeaderEof[] = "Storvik BrimIO::ParseSubHeader {unexpected EOF}";
constexpr char kDataEof[] = "Storvik BrimIO::ParseData {unexpected EOF}";
constexpr char kParseData[] = "Storvik BrimIO::ParseData";
constexpr char kParseSubHeader[] = "Storvik BrimIO::ParseSubHeader";

}  // namespace

BrimIO::BrimIO(Storage* storage) : SpectrumFileIO(storage) {}

bool BrimIO::Load(ULONG /*flags*/) {
  m_pLayout = nullptr;
  if (!StartDataSetLoad("Storvik BrimIO::Load {file not open}", "Storvik BrimIO::Load {wrong data type}")) {
    return false;
  }
  const bool ok = DetermineFileType() && ParseHeader() && ParseData() && CreateXNames();
  FreeBuffer();
  return ok;
}

bool BrimIO::DetermineFileType() {
  // A file shorter than 4 bytes skips the comparison, leaves m_pLayout null and gets the same
  // error as an unknown signature.
  if (Holds(0, kSignatureBytes)) {
    for (const Layout& l : kLayouts) {
      if (U32(0) == l.signature) m_pLayout = &l;
    }
  }
  if (m_pLayout == nullptr) {
    filefaults::NotThisType(*this, "Storvik BrimIO::DetermineFileType {unrecognized type}", "Brimrose");
    return false;
  }
  return true;
}

bool BrimIO::ParseHeader() {
  const Layout& l = *m_pLayout;
  // This one check covers the field reads below, because the static_assert has proved their
  // offsets to lie inside headerBytes.
  if (!Holds(kSignatureBytes, l.headerBytes)) {
    filefaults::HeaderCut(*this, "Storvik BrimIO::ParseHeader {unexpected EOF}", Size(),
                          kSignatureBytes + l.headerBytes);
    return false;
  }
  const ULONGLONG h = kSignatureBytes;
  m_uVariables = U16(h + l.variablesAt);
  m_uSamples = U16(h + l.samplesAt);
  LONG yCount = 0;
  switch (l.yCountKind) {
    case 0: yCount = U16(h + l.yCountAt); break;
    case 1: yCount = static_cast<signed char>(U8(h + l.yCountAt)); break;
    default: yCount = U8(h + l.yCountAt); break;
  }
  // A count out of range drops the Y data without failing the load. The byte 0xFF reads as -1 in
  // generation 2 and as 255 in generation 3, and both become 0.
  m_uYCount = yCount < 0 || yCount > static_cast<LONG>(l.yCountLimit) ? 0 : static_cast<ULONG>(yCount);
  if (l.integerAxis) {
    m_fFirstX = U16(h + l.firstXAt);
    m_fStep = U16(h + l.stepAt);
  } else {
    m_fFirstX = F32(h + l.firstXAt);
    m_fStep = F32(h + l.stepAt);
  }
  m_uBody = h + l.headerBytes;
  return true;
}

bool BrimIO::ParseData() {
  const Layout& l = *m_pLayout;
  if (m_uVariables == 0 || m_uSamples == 0) {
    filefaults::NoPoints(*this, "Storvik BrimIO::ParseData {invalid data dimensions}", m_uVariables, m_uSamples);
    return false;
  }
  // Every sample must be there before the arrays are made; a cut file
  // fails where the walk over its samples would stop.
  const ULONGLONG record = l.subHeaderBytes + 4ULL * m_uVariables;
  if (!Holds(m_uBody, record * m_uSamples)) {
    // The bytes left after the last whole sample tell which part was cut. With 100 variables in
    // generation 1 a record has 490 bytes: a body of 1000 leaves 20, less than the 90 of a
    // sub-header, while a body of 600 leaves 110 and reports the data instead.
    const ULONGLONG rest = (Size() - m_uBody) % record;
    filefaults::SpectraCut(*this, rest < l.subHeaderBytes ? kSubHeaderEof : kDataEof, Size(), m_uSamples, record,
                           m_uBody);
    return false;
  }
  auto* x = NewArray<NVectorFloat>(m_uVariables, m_uSamples);
  if (!Store(edttDATASET, edttXVAR_DATA, x, kParseData)) return false;
  auto* names = NewArray<NStringChar>(m_uSamples);
  if (!Store(edttDATASET, edttSAMP_NAMES, names, kParseData)) return false;
  float* values = x->Ref(0u, 0u);
  ULONGLONG at = m_uBody;
  // Samples must be visited from 0 upwards, as the call for sample 0 makes the Y arrays that the
  // later calls fill.
  for (ULONG s = 0; s < m_uSamples; ++s, at += record) {
    if (!ParseSubHeader(s, at, m_uSamples)) return false;
    const std::string name = TextAt(at + l.sampleNameAt, l.yValuesAt - l.sampleNameAt);
    if (!names->Set(name.c_str(), s)) {
      ReportLoadFailure(kParseData);
      return false;
    }
    const ULONGLONG first = at + l.subHeaderBytes;
    for (ULONG v = 0; v < m_uVariables; ++v) {
      // The file runs sample by sample, the array variable by variable: with 3 samples, variable 2
      // of sample 1 goes to index 2 * 3 + 1 = 7.
      values[static_cast<size_t>(v) * m_uSamples + s] = F32(first + 4ULL * v);
    }
  }
  return true;
}

bool BrimIO::ParseSubHeader(ULONG sample, ULONGLONG at, ULONG samples) {
  const Layout& l = *m_pLayout;
  if (m_uYCount == 0) return true;
  if (sample == 0) {
    auto* y = NewArray<NVectorFloat>(m_uYCount, samples);
    if (!Store(edttDATASET, edttYVAR_DATA, y, kParseSubHeader)) return false;
    auto* yNames = NewArray<NStringChar>(m_uYCount);
    const ULONGLONG table = kSignatureBytes + l.yNamesAt;
    for (ULONG k = 0; yNames != nullptr && k < m_uYCount; ++k) {
      if (!yNames->Set(TextAt(table + kYNameBytes * k, kYNameBytes).c_str(), k)) {
        // The array is not stored yet, so it is released here; the null pointer ends the loop and
        // is what Store receives.
        yNames->DeleteIfUntagged();
        yNames = nullptr;
      }
    }
    if (!Store(edttYVAR_DATA, edttVAR_NAMES, yNames, kParseSubHeader)) return false;
  }
  TagRef* found = Get(edttDATASET, edttYVAR_DATA, nullptr);
  if (found == nullptr || found->GetType() != TAGREF_TYPE_NVECTOR_FLOAT) {
    ReportLoadFailure("Storvik BrimIO::ParseSubHeader {YVar data lost}");
    return false;
  }
  auto* y = static_cast<NVectorFloat*>(found);
  for (ULONG k = 0; k < m_uYCount; ++k) {
    if (!y->Set(F32(at + l.yValuesAt + 4ULL * k), k, sample)) {
      ReportLoadFailure("Storvik BrimIO::ParseSubHeader {YVar data lost}");
      return false;
    }
  }
  return true;
}

bool BrimIO::CreateXNames() {
  if (m_uVariables == 0) {
    ReportLoadFailure("Storvik BrimIO::CreateXNames {invalid data dimension}");
    return false;
  }
  auto* axis = NewArray<NVectorFloat>(m_uVariables);
  if (axis != nullptr) {
    float value = m_fFirstX;
    float* out = axis->Ref(0u);
    // x is a running float32 sum (1000, 1002, 1004 for a step of 2), so rounding adds up along the
    // axis; first + v * step could give other last digits.
    for (ULONG v = 0; v < m_uVariables; ++v, value += m_fStep) out[v] = value;
  }
  return Store(edttXVAR_DATA, edttVAR_NAMES, axis, "Storvik BrimIO::CreateXNames");
}
