// PESpectrumIO: PE spectrum files, tagged PEPE blocks or the older
// text-headed layout, loaded as a one-sample data set.
#include "warehouse/formats/PESpectrumIO.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "foundation/ErrorStack.h"
#include "foundation/Locations.h"
#include "foundation/MessageCodes.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "platwin/win32.h"
#include "warehouse/formats/FileFaults.h"

namespace {

// Loads a PE spectrum file into a data set with one row of values, an axis stored with them and
// the file's own name as the sample name. Load clears the members, prepares the Path variable and
// the data set, and hands over to LoadDataSet, which picks the layout from the first four bytes.
// ParseData walks tagged blocks and stores its results itself. The older layout takes two steps in
// a fixed order: ParseOldHeader leaves scale, offset, first x, step, point count and the start of
// the values in members, and ParseOldData turns them into arrays.
constexpr char kLoad[] = "Storvik PESpectrumIO::Load";
constexpr char kLoadDataSet[] = "Storvik PESpectrumIO::LoadDataSet";
constexpr char kParseData[] = "Storvik PESpectrumIO::ParseData";
constexpr char kOldHeader[] = "Storvik PESpectrumIO::ParseOldHeader";

// Of these tags ParseData insists on range, step and data; the point count may be missing.
constexpr USHORT kRange = 0x8B72;
constexpr USHORT kStep = 0x8B74;
constexpr USHORT kPoints = 0x8B75;
constexpr USHORT kData = 0x8B7C;
constexpr USHORT kContainer = 120;

}  // namespace

PESpectrumIO::PESpectrumIO(Storage* storage) : SpectrumFileIO(storage) {}

// Skips leading blanks, then leading quotes, and stops at a comma, carriage return or NUL. Later
// quotes become underscores and inner blanks stay, so a line reading "ab"c,d gives ab_c.
std::string PESpectrumIO::WordOf(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  while (i < line.size() && line[i] == '"') ++i;
  std::string word;
  for (; i < line.size() && line[i] != '\0' && line[i] != ',' && line[i] != '\r'; ++i) {
    word += line[i] == '"' ? '_' : line[i];
  }
  return word;
}

bool PESpectrumIO::Load(ULONG /*flags*/) {
  m_dFirstX = m_dLastX = m_dStep = m_dScale = m_dOffset = 0;
  m_lPoints = 0;
  m_pData = nullptr;
  if (!PutFolderOnPath()) return false;
  if (!StartDataSetLoad(kLoad, kLoad)) return false;
  const bool ok = LoadDataSet();
  // Runs on success and failure alike. The parsers have copied the values into arrays by now, but
  // m_pData points into this buffer and must not be used afterwards.
  FreeBuffer();
  return ok;
}

bool PESpectrumIO::PutFolderOnPath() {
  std::string path = CommonFilesFolder();
  if (path.empty()) {
    ReportLoadFailure("Storvik PESpectrumIO::LoadDataSet (Common Files folder not installed)");
    return false;
  }
  // Without its trailing backslash the folder also matches a Path entry written either way, so
  // repeated loads do not add it again.
  if (path.back() == '\\') path.pop_back();
  const char* old = std::getenv("Path");
  const std::string before = old != nullptr ? old : "";
  // setenv copies the text: the environment keeps no pointer to it.
  if (before.find(path) == std::string::npos) setenv("Path", (path + ";" + before).c_str(), 1);
  return true;
}

bool PESpectrumIO::LoadDataSet() {
  // A file shorter than four bytes fails the Holds test and is treated as the older layout, so
  // memcmp never reads beyond the buffer.
  const bool pepe = Holds(0, 4) && std::memcmp(m_pBuffer, "PEPE", 4) == 0;
  const bool ok = pepe ? ParseData() : (ParseOldHeader() && ParseOldData());
  if (!ok) return false;
  std::string name = GetFileName() != nullptr ? GetFileName() : "";
  // Cuts at the last separator of either kind and keeps the extension: C:\data\a.sp becomes a.sp.
  const size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  auto* names = NewArray<NStringChar>(1);
  if (names == nullptr || !names->Set(name.c_str(), 0)) {
    if (names != nullptr) names->DeleteIfUntagged();
    err_DeclareCode("Storvik PESpectrumIO::LoadDataSet (pSmpNames creation)", ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  return Store(edttDATASET, edttSAMP_NAMES, names, kLoadDataSet);
}

// Each block is a 16-bit tag, a 32-bit size and that many bytes of contents. The walk only records
// values and offsets; arrays are made after the required blocks and the counts have been checked.
// When a tag occurs twice, the later block wins.
bool PESpectrumIO::ParseData() {
  bool range = false, step = false, data = false;
  LONG points = -1;
  ULONGLONG values = 0;      // offset of the first data value
  ULONGLONG dataBytes = 0;   // bytes of data values
  ULONGLONG pointsAt = 0;     // offset of the point count
  ULONGLONG at = kBlocksStart;
  while (at < Size()) {
    if (!Holds(at, 6)) {
      filefaults::BlockCut(*this, kParseData, Size(), 6, at);
      return false;
    }
    const USHORT tag = U16(at);
    const LONG size = static_cast<LONG>(U32(at + 2));
    if (size < 0) {
      err_PostMessage("PESpectrumIO::ParseData blockSize < 0");
      filefaults::HeaderValue(*this, kParseData, at + 2, U32(at + 2), 0, 0x7FFFFFFF);
      return false;
    }
    const ULONGLONG contents = at + 6;
    if (tag == kContainer) {
      // Only the six header bytes of a container are stepped over, so the blocks inside it are
      // read by this same loop. Its size is not tested against the file.
      at = contents;
      continue;
    }
    if (!Holds(contents, static_cast<ULONGLONG>(size))) {
      filefaults::BlockCut(*this, kParseData, Size(), static_cast<ULONGLONG>(size), contents);
      return false;
    }
    // What a block's contents must hold.
    auto needs = [&](ULONGLONG bytes) { return bytes <= static_cast<ULONGLONG>(size); };
    switch (tag) {
      case kRange:
        // Two leading bytes and two 8-byte reals make 18. A block too short for its fields is
        // passed over as if absent, which for a required one ends in the missing block report
        // below.
        if (!needs(18)) break;
        m_dFirstX = F64(contents + 2);
        m_dLastX = F64(contents + 10);
        range = true;
        break;
      case kStep:
        if (!needs(10)) break;
        m_dStep = F64(contents + 2);
        step = true;
        break;
      case kPoints:
        if (!needs(6)) break;
        points = static_cast<LONG>(U32(contents + 2));
        pointsAt = contents + 2;
        break;
      case 0x8B77:
      case 0x8B78:
      case 0x8B7D:
      case 0x8B81:
        // A text of at most 255 characters, inside its block.
        if (needs(4) && (U16(contents + 2) > 255 || !needs(4ull + U16(contents + 2)))) {
          const ULONGLONG room = static_cast<ULONGLONG>(size) - 4;
          filefaults::HeaderValue(*this, kParseData, contents + 2, U16(contents + 2), 0, room < 255 ? room : 255);
          return false;
        }
        break;
      case kData: {
        if (!needs(6)) break;
        // Only the low 16 bits of the length word count, read as signed: lengths above 32767 are
        // refused, which limits a block to 4095 values.
        const SHORT bytes = static_cast<SHORT>(U32(contents + 2) & 0xFFFF);
        if (bytes < 0 || !needs(6ull + static_cast<USHORT>(bytes))) {
          filefaults::HeaderValue(*this, kParseData, contents + 2, static_cast<USHORT>(bytes), 0,
                                  static_cast<ULONGLONG>(size) - 6);
          return false;
        }
        values = contents + 6;
        dataBytes = static_cast<USHORT>(bytes);
        data = true;
        break;
      }
      default:
        break;
    }
    at = contents + static_cast<ULONGLONG>(size);
  }
  // The blocks a spectrum needs, each by its tag.
  for (const auto& [found, tag] : {std::pair{data, kData}, std::pair{range, kRange}, std::pair{step, kStep}}) {
    if (!found) {
      filefaults::MissingBlock(*this, kParseData, tag);
      return false;
    }
  }
  // Without a usable point count the data length decides, and a partial last value is dropped: 20
  // bytes give 2 points.
  const ULONGLONG count = points >= 0 ? static_cast<ULONGLONG>(points) : dataBytes / 8;
  if (count == 0) {
    filefaults::NoPoints(*this, kParseData, 0, 1);
    return false;
  }
  if (count > dataBytes / 8) {
    filefaults::HeaderValue(*this, kParseData, pointsAt, count, 1, dataBytes / 8);
    return false;
  }
  if (m_dStep == 0) {
    ReportLoadFailure(kParseData);
    return false;
  }
  // The margin keeps the last point when rounding overshoots it: with 0 to 0.3 in steps of 0.1, 3
  // * 0.1 comes out slightly above 0.3 and would otherwise be lost.
  const double last = m_dStep > 0 ? m_dLastX + 1e-9 : m_dLastX - 1e-9;
  // Refuses a range that runs against the sign of the step, such as 400 to 500 with step -1.
  if ((m_dStep > 0 && m_dFirstX > last) || (m_dStep < 0 && m_dFirstX < last)) {
    ReportLoadFailure(kParseData);
    return false;
  }
  // The x values, at most one a value.
  ULONG xs = 0;
  // Each x is reckoned from its index, so rounding errors do not add up. 400 to 410 in steps of 2
  // gives 6 positions, or fewer if there are fewer values.
  for (double x = m_dFirstX; xs < count && (m_dStep > 0 ? x <= last : x >= last); x = m_dFirstX + m_dStep * ++xs) {
  }
  auto* axis = NewArray<NVectorDouble>(xs);
  for (ULONG i = 0; axis != nullptr && i < xs; ++i) axis->Set(m_dFirstX + m_dStep * i, i);
  auto* x = NewArray<NVectorDouble>(static_cast<ULONG>(count), 1);
  if (x != nullptr) {
    double* v = x->Ref(0u, 0u);
    for (ULONG i = 0; i < count; ++i) v[i] = F64(values + 8ull * i);
  }
  // The matrix goes first because the axis is stored under edttXVAR_DATA. If this fails, the axis
  // has no owner yet and is released here.
  if (!Store(edttDATASET, edttXVAR_DATA, x, kParseData)) {
    if (axis != nullptr) axis->DeleteIfUntagged();
    return false;
  }
  return Store(edttXVAR_DATA, edttVAR_NAMES, axis, kParseData);
}

const BYTE* PESpectrumIO::NextLine(const BYTE* p) {
  const BYTE* lf = LineEnd(p);
  // A line must have its end inside the buffer; an unterminated last line counts as a file cut
  // short. The returned pointer can equal m_pEnd.
  if (lf >= m_pEnd) {
    ReportTruncated("Storvik PESpectrumIO::BreakLine");
    return nullptr;
  }
  return lf + 1;
}

bool PESpectrumIO::ParseOldHeader() {
  const BYTE* p = m_pBuffer;
  for (int i = 0; i < 2; ++i) {
    if (p >= m_pEnd) {
      ReportTruncated("Storvik PESpectrumIO::SkipLines");
      return false;
    }
    if ((p = NextLine(p)) == nullptr) return false;
  }
  if (p >= m_pEnd) {
    ReportTruncated("Storvik PESpectrumIO::ParseWord");
    return false;
  }
  if (WordOf(LineAt(p)).empty()) {
    ReportLoadFailure("Storvik PESpectrumIO::ParseWord");
    return false;
  }
  // Up to the line "#GR".
  while (WordOf(LineAt(p)) != "#GR") {
    if ((p = NextLine(p)) == nullptr) return false;
  }
  // Two lines after it: scale, offset, first x, step, points and 8.
  std::string_view lines[6];
  // The first step leaves the #GR line itself and the second skips one more, so the six values
  // start on the second line after it.
  for (int i = 0; i < 2; ++i) {
    if ((p = NextLine(p)) == nullptr) return false;
  }
  for (std::string_view& line : lines) {
    line = LineAt(p);
    if ((p = NextLine(p)) == nullptr) return false;
  }
  double value = 0;
  // A real that does not read becomes 0 rather than failing the load. Offset and first x are
  // narrowed to single precision; scale and step are not.
  m_dScale = ReadReal(lines[0], &value) ? value : 0;
  m_dOffset = ReadReal(lines[1], &value) ? ToFloat(value) : 0;
  m_dFirstX = ReadReal(lines[2], &value) ? ToFloat(value) : 0;
  m_dStep = ReadReal(lines[3], &value) ? value : 0;
  m_lPoints = IntegerOf(lines[4]);
  // The last header value must be 8.
  LONG eight = 0;
  if (!ReadInteger(lines[5], 10, &eight)) {
    ReportLoadFailure(kOldHeader);
    return false;
  }
  if (eight != 8) {
    // The line is a view into the buffer, so its distance from the start is the file offset to
    // report.
    const auto at = static_cast<ULONGLONG>(reinterpret_cast<const BYTE*>(lines[5].data()) - m_pBuffer);
    filefaults::HeaderValue(*this, kOldHeader, at, static_cast<ULONG>(eight), 8, 8);
    return false;
  }
  // Up to the line "#DATA"; the values follow it.
  while (WordOf(LineAt(p)) != "#DATA") {
    if ((p = NextLine(p)) == nullptr) return false;
  }
  if ((p = NextLine(p)) == nullptr) return false;
  m_pData = p;
  return true;
}

bool PESpectrumIO::ParseOldData() {
  static const char kOldData[] = "Storvik PESpectrumIO::ParseOldData";
  const ULONGLONG start = static_cast<ULONGLONG>(m_pData - m_pBuffer);
  // Tested before the casts to unsigned below, where a negative count would turn into a huge one.
  if (m_lPoints <= 0) {
    filefaults::NoPoints(*this, kOldData, 0, 1);
    return false;
  }
  if (!Holds(start, 4ull * static_cast<ULONG>(m_lPoints))) {
    filefaults::ValuesCut(*this, kOldData, Size(), static_cast<ULONG>(m_lPoints), 4, start);
    return false;
  }
  const ULONG n = static_cast<ULONG>(m_lPoints);
  auto* x = NewArray<NVectorDouble>(n, 1);
  if (x == nullptr) {
    err_DeclareCode("Storvik PESpectrumIO::ParseOldData (missing pMat)", ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  auto* axis = NewArray<NVectorFloat>(n);
  if (axis == nullptr) {
    x->DeleteIfUntagged();
    err_DeclareCode("Storvik PESpectrumIO::ParseOldData (missing pVarNames)", ERR_CODE_HEAP_ALLOCATION);
    return false;
  }
  double* values = x->Ref(0u, 0u);
  float* xs = axis->Ref(0u);
  float at = static_cast<float>(m_dFirstX);
  for (ULONG i = 0; i < n; ++i) {
    // Stored values are signed 32-bit integers: with scale 0.5 and offset 1, a stored 10 becomes
    // 6.
    values[i] = static_cast<LONG>(U32(start + 4ull * i)) * m_dScale + m_dOffset;
    xs[i] = at;
    // The axis is a running sum in single precision, unlike the indexed axis of ParseData.
    at += static_cast<float>(m_dStep);
  }
  if (!Store(edttDATASET, edttXVAR_DATA, x, kOldData)) {
    axis->DeleteIfUntagged();
    return false;
  }
  return Store(edttXVAR_DATA, edttVAR_NAMES, axis, kOldData);
}
