// IndicoIO: the fixed header of Indico spectrum files and their one
// spectrum of float32, int32 or float64 values.
#include "warehouse/formats/IndicoIO.h"

#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "warehouse/formats/FileFaults.h"

namespace {

constexpr char kLoad[] = "Storvik IndicoIO::Load";
constexpr char kParseHeader[] = "Storvik IndicoIO::ParseHeader";
constexpr char kExtract[] = "Storvik IndicoIO::ExtractXData";
constexpr char kNames[] = "Storvik IndicoIO::GenerateBaseNames";
constexpr char kTypeName[] = "Indico";
constexpr ULONG kFormatAt = 199;

// Copies n little-endian elements of one type into a new n x 1 array.
template <class A, class T, class Read>
A* ReadValues(ULONG n, Read read) {
  auto* a = SpectrumFileIO::NewArray<A>(n, 1);
  if (a == nullptr) return nullptr;
  T* values = a->Ref(0u, 0u);
  for (ULONG i = 0; i < n; ++i) values[i] = read(i);
  return a;
}

}  // namespace

IndicoIO::IndicoIO(Storage* storage) : SpectrumFileIO(storage) {}

// The folder is removed before the first '.' is looked for, so a dot in a folder name cuts
// nothing: "runs.old/a1.b2.dat" gives "a1". A file name that starts with '.' comes out empty, not
// "<unknown>".
std::string IndicoIO::IndicoSampleName(const char* path) {
  if (path == nullptr || *path == '\0') return "<unknown>";
  std::string name = path;
  const size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const size_t dot = name.find('.');
  if (dot != std::string::npos) name.erase(dot);
  if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
  return name;
}

bool IndicoIO::Load(ULONG /*flags*/) {
  // Clears what an earlier load on this object may have left, so a load that fails early keeps no
  // old header values.
  m_fFirstX = m_fStep = 0;
  m_bFormat = 0;
  m_uPoints = 0;
  if (!StartDataSetLoad(kLoad, kLoad)) return false;
  // The order matters: ExtractXData needs the format and count set by ParseHeader, and
  // GenerateBaseNames hangs its axis below the data array that ExtractXData stored. The first
  // failure stops the chain, and the buffer is freed either way.
  const bool ok = ParseHeader() && ExtractXData() && GenerateBaseNames();
  FreeBuffer();
  return ok;
}

bool IndicoIO::ParseHeader() {
  if (!Holds(0, 3) || U8(0) != 'a' || U8(1) != 's' || U8(2) != '6') {
    filefaults::NotThisType(*this, kParseHeader, kTypeName);
    return false;
  }
  // The header fields all lie before the data start, and a value follows.
  static const char kSpectrumHeader[] = "IndicoIO:ParseSpectrumHeader";
  // This one size check covers the unguarded field reads below, the last of which ends at byte
  // 205.
  if (Size() < kDataStart) {
    filefaults::HeaderCut(*this, kSpectrumHeader, Size(), kDataStart);
    return false;
  }
  // A file that ends with its header is reported as cut values, even when its point count is 0; a
  // format byte other than 2 counts as 4 bytes a value.
  if (Size() == kDataStart) {
    filefaults::ValuesCut(*this, kSpectrumHeader, Size(), U16(204), U8(kFormatAt) == 2 ? 8 : 4, kDataStart);
    return false;
  }
  m_fFirstX = F32(191);
  m_fStep = F32(195);
  m_bFormat = U8(kFormatAt);
  m_uPoints = U16(204);
  return true;
}

bool IndicoIO::ExtractXData() {
  static const char kCorrupt[] = "IndicoIO:ExtractXData";
  const ULONG n = m_uPoints;
  if (n == 0) {
    filefaults::NoPoints(*this, kCorrupt, n, 1);
    return false;
  }
  // Refused here so that the switch's default case can only mean format 2.
  if (m_bFormat > 2) {
    filefaults::UnreadLayout(*this, kExtract, m_bFormat, kFormatAt);
    return false;
  }
  // 1000 float64 values need 8000 bytes, so the file must hold at least 8484; bytes beyond the
  // values are ignored.
  const ULONGLONG width = m_bFormat == 2 ? 8 : 4;
  if (!Holds(kDataStart, width * n)) {
    filefaults::ValuesCut(*this, kCorrupt, Size(), n, width, kDataStart);
    return false;
  }
  TagRef* x = nullptr;
  switch (m_bFormat) {
    case 0:
      x = ReadValues<NVectorFloat, float>(n, [this](ULONG i) { return F32(kDataStart + 4ull * i); });
      break;
    case 1:
      // The cast keeps the bit pattern, so 0xFFFFFFFF becomes -1.
      x = ReadValues<NVectorInt, LONG>(n, [this](ULONG i) { return static_cast<LONG>(U32(kDataStart + 4ull * i)); });
      break;
    default:
      x = ReadValues<NVectorDouble, double>(n, [this](ULONG i) { return F64(kDataStart + 8ull * i); });
      break;
  }
  return Store(edttDATASET, edttXVAR_DATA, x, kExtract);
}

bool IndicoIO::GenerateBaseNames() {
  if (m_uPoints == 0) {
    ReportLoadFailure(kNames);
    return false;
  }
  auto* axis = NewArray<NVectorFloat>(m_uPoints);
  if (axis != nullptr) {
    float* xs = axis->Ref(0u);
    float x = m_fFirstX;
    // Repeated addition lets single-precision rounding build up along the axis, so late points can
    // differ slightly from first x + i * step. First x 200 and step 0.5 give 200, 200.5, 201.
    for (ULONG i = 0; i < m_uPoints; ++i) {
      xs[i] = x;
      x += m_fStep;
    }
  }
  if (!Store(edttXVAR_DATA, edttVAR_NAMES, axis, kNames)) return false;
  return StoreSampleName(IndicoSampleName(GetFileName()), kNames);
}
