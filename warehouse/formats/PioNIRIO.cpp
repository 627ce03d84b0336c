// PioNIRIO: the 20-line text header of PE NIR files and their float32
// values, loaded as a one-sample data set.
#include "warehouse/formats/PioNIRIO.h"

#include <string_view>

#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "warehouse/WarehouseCodes.h"
#include "warehouse/formats/FileFaults.h"

namespace {

constexpr char kLoad[] = "Storvik PioNIRIO::Load";

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

PioNIRIO::PioNIRIO(Storage* storage) : SpectrumFileIO(storage) {}

bool PioNIRIO::Load(ULONG /*flags*/) {
  m_description.clear();
  m_fFirstX = m_fLastX = 0;
  m_uCount = 0;
  m_uData = 0;
  if (!StartDataSetLoad(kLoad, kLoad)) return false;
  const bool ok = ParseHeader() && ParseData() && MakeNames();
  FreeBuffer();
  return ok;
}

bool PioNIRIO::ParseHeader() {
  // The start of each header line (the end of the buffer for a missing one).
  const BYTE* lines[kHeaderLines + 1] = {};
  const BYTE* p = m_pBuffer;
  for (int i = 0; i <= kHeaderLines; ++i) {
    lines[i] = p;
    p = SkipLine(p);
  }
  if (LineAt(lines[0]).substr(0, 6) != "PE NIR") {
    filefaults::NotThisType(*this, "Storvik PioNIRIO::ParseHeader {improper file type}", "PE NIR");
    return false;
  }
  // A header line that is not there is a file cut short; one that is there
  // without its number is named with what it holds.
  const auto missing = [&](int index, const char* source) {
    if (lines[index] >= m_pEnd) {
      ReportTruncated(source);
    } else {
      ReportAtLine(source, DWERR_NOT_A_NUMBER, static_cast<ULONG>(index + 1), std::string(LineAt(lines[index])).c_str());
    }
    return false;
  };
  std::string_view description = LineAt(lines[1]);
  if (!description.empty() && description.back() == '\r') description.remove_suffix(1);
  m_description = std::string(Trimmed(description.substr(0, kMaxDescription)));
  double value = 0;
  if (!ReadReal(LineAt(lines[3]), &value)) return missing(3, "Storvik PioNIRIO::ParseHeader {missing first X value}");
  m_fFirstX = ToFloat(value);
  if (!ReadReal(LineAt(lines[4]), &value)) return missing(4, "Storvik PioNIRIO::ParseHeader {missing last X value}");
  m_fLastX = ToFloat(value);
  LONG count = 0;
  if (!ReadInteger(LineAt(lines[6]), 10, &count)) {
    return missing(6, "Storvik PioNIRIO::ParseHeader {missing variable count}");
  }
  if (count == 0) {
    filefaults::NoPoints(*this, "Storvik PioNIRIO::ParseHeader {variable count == 0}", 0, 1);
    return false;
  }
  // As "%u" reads it: a negative count is a very large one.
  m_uCount = static_cast<ULONG>(count);
  m_uData = static_cast<ULONGLONG>(lines[kHeaderLines] - m_pBuffer);
  return true;
}

bool PioNIRIO::ParseData() {
  // The last value must end, not only start, inside the file.
  if (!Holds(m_uData, 4ull * m_uCount)) {
    filefaults::ValuesCut(*this, "Storvik PioNIRIO::ParseData {unexpected EOF}", Size(), m_uCount, 4, m_uData);
    return false;
  }
  auto* x = NewArray<NVectorFloat>(m_uCount, 1);
  if (x == nullptr) {
    ReportLoadFailure("Storvik PioNIRIO::ParseData {allocation failure}");
    return false;
  }
  float* values = x->Ref(0u, 0u);
  for (ULONG i = 0; i < m_uCount; ++i) values[i] = F32(m_uData + 4ull * i);
  return Store(edttDATASET, edttXVAR_DATA, x, "Storvik PioNIRIO::ParseData {DW commit failure}");
}

bool PioNIRIO::MakeNames() {
  std::string name = SampleNameOf(GetFileName());
  if (!m_description.empty()) name += " [" + m_description + "]";
  if (!StoreSampleName(name, kLoad)) return false;
  const float step = m_uCount >= 2 ? (m_fLastX - m_fFirstX) / static_cast<float>(m_uCount - 1) : 0.0f;
  auto* axis = NewArray<NVectorFloat>(m_uCount);
  if (axis != nullptr) {
    float* xs = axis->Ref(0u);
    float x = m_fFirstX;
    for (ULONG i = 0; i < m_uCount; ++i) {
      xs[i] = x;
      x += step;
    }
  }
  return Store(edttXVAR_DATA, edttVAR_NAMES, axis, kLoad);
}
