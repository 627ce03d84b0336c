// NsasIO: NSAS sample records into a data set, and the constituent values
// of their ".CN" companion as Y.
#include "warehouse/formats/NsasIO.h"

#include <vector>

#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "warehouse/Storage.h"
#include "warehouse/formats/CompanionFile.h"
#include "warehouse/formats/FileFaults.h"

namespace {

// Loads an NSAS data set in two passes that may involve two files but use one object. Without the
// constituent flag, Load has LoadDataSet walk the main file's records twice, first to check them
// and find the sizes, then to copy values and names into arrays sized by the highest sample
// number. If a companion file exists, Load reopens the storage on it with kConstituents, and
// LoadConstituents builds Y from its bytes. The two passes share m_uConstituents and m_uSamples,
// so the main file has to be loaded first.
constexpr char kLoad[] = "Storvik NsasIO::LoadDataSet";
constexpr char kHeaderEof[] = "Storvik NsasIO::CleanHeader (EOF reached in header)";
constexpr char kCnCorrupt[] = "Storvik NsasIO::LoadConstituents (file corrupt)";

struct Record {
  ULONGLONG data;  // offset of the first value
  ULONG number;    // 1-based sample number
  ULONG points;
  std::string name;
};

// Cuts trailing blanks.
void TrimRight(std::string* text) {
  while (!text->empty() && text->back() == ' ') text->pop_back();
}


}  // namespace

NsasIO::NsasIO(Storage* storage) : SpectrumFileIO(storage) {}

bool NsasIO::Load(ULONG flags) {
  // The constituent pass must leave the two counts alone, because LoadConstituents sizes Y by what
  // the main file left in them.
  if ((flags & kConstituents) != 0) {
    if (GetStorage() == nullptr || GetStorage()->GetStream() == nullptr) {
      ReportLoadFailure("Storvik NsasIO::Load {file not open}");
      return false;
    }
    if (!FetchFile()) return false;
    const bool ok = LoadConstituents();
    FreeBuffer();
    return ok;
  }
  // Cleared before anything can fail, so a failed main load leaves no sample count behind for a
  // later constituent pass.
  m_uConstituents = 0;
  m_uSamples = 0;
  if (!StartDataSetLoad("Storvik NsasIO::Load {file not open}", "Storvik NsasIO::Load {invalid data type}")) {
    return false;
  }
  const bool ok = LoadDataSet();
  FreeBuffer();
  if (!ok) return false;
  const std::string companion = CompanionFileName(GetFileName(), ".CN");
  if (!CompanionFileExists(companion)) return true;
  return GetStorage()->Reopen(companion.c_str(), kConstituents);
}

bool NsasIO::LoadDataSet() {
  // Pass 1: every record's header and data must lie in the buffer.
  std::vector<Record> records;
  ULONGLONG at = 0;
  ULONG samples = 0;
  ULONG points = 0;
  while (at < Size()) {
    if (!Holds(at, kRecord)) {
      filefaults::BlockCut(*this, kHeaderEof, Size(), kRecord, at);
      return false;
    }
    Record r;
    r.number = U16(at + 2);
    r.points = U16(at + 14);
    r.name = TextAt(at + 4, 9);
    TrimRight(&r.name);
    r.data = at + kRecord;
    // Sample numbers become the index number - 1 in the second pass, and 0 would wrap to
    // 0xFFFFFFFF.
    if (r.number == 0) {
      filefaults::HeaderValue(*this, "Storvik NsasIO::LoadDataSet (sample number 0)", at + 2, 0, 1, 0xFFFF);
      return false;
    }
    const ULONGLONG bytes = 4ull * r.points;
    if (!Holds(r.data, bytes)) {
      filefaults::ValuesCut(*this, "Storvik NsasIO::LoadDataSet (EOF reached in data)", Size(), r.points, 4, r.data);
      return false;
    }
    if (records.empty()) {
      points = r.points;
      m_uConstituents = U16(at + 30);
    } else if (r.points > points) {
      filefaults::PointMismatch(*this, "Storvik NsasIO::LoadDataSet (mismatched sample sizes)",
                                static_cast<ULONG>(records.size() + 1), r.points, points);
      return false;
    }
    // X gets a slot for each number up to the highest one, not one per record: records numbered 1,
    // 2 and 5 give five samples.
    if (r.number > samples) samples = r.number;
    // The padding of the last record may be cut.
    const ULONGLONG padded = (bytes + kRecord - 1) / kRecord * kRecord;
    at = r.data + (padded < Size() - r.data ? padded : Size() - r.data);
    records.push_back(std::move(r));
  }
  if (records.empty() || points == 0) {
    filefaults::NoPoints(*this, "Storvik NsasIO::LoadDataSet (no data)", points, records.size());
    return false;
  }
  // The size follows from the highest sample number, so a short file can ask for a lot: 1100
  // points with sample number 65535 would need 288354000 bytes, more than the 268435456 allowed.
  if (4ull * points * samples > kMaxDataBytes) {
    ReportLoadFailure("Storvik NsasIO::LoadDataSet (allocation too large)");
    return false;
  }
  // Pass 2: the values and names.
  auto* x = NewArray<NVectorFloat>(points, samples);
  auto* names = NewArray<NStringChar>(samples);
  bool ok = x != nullptr && names != nullptr;
  for (ULONG s = 0; ok && s < samples; ++s) ok = names->Set("", s);
  // Pass 1 has already checked the bytes read here. When a sample number repeats, the later record
  // overwrites the values it has and the name.
  for (const Record& r : records) {
    if (!ok) break;
    for (ULONG i = 0; i < r.points; ++i) x->Set(F32(r.data + 4ull * i), i, r.number - 1);
    ok = names->Set(r.name.c_str(), r.number - 1);
  }
  if (!ok) {
    if (x != nullptr) x->DeleteIfUntagged();
    if (names != nullptr) names->DeleteIfUntagged();
    ReportLoadFailure(kLoad);
    return false;
  }
  const Record& last = records.back();
  const ULONGLONG head = last.data - kRecord;
  const double first = U16(head + 16);
  const double lastX = U16(head + 18);
  // With 700 points from 1100 to 2498 the step is 1398 / 699 = 2. A single point takes step 1.0 to
  // avoid dividing by zero, and a last x below the first gives a falling axis.
  const double step = last.points <= 1 ? 1.0 : (lastX - first) / (last.points - 1);
  auto* axis = NewArray<NVectorDouble>(last.points);
  for (ULONG i = 0; axis != nullptr && i < last.points; ++i) axis->Set(first + step * i, i);
  if (!Store(edttDATASET, edttXVAR_DATA, x, kLoad)) {
    names->DeleteIfUntagged();
    if (axis != nullptr) axis->DeleteIfUntagged();
    return false;
  }
  if (last.points == 0) {
    if (axis != nullptr) axis->DeleteIfUntagged();
  } else if (!Store(edttXVAR_DATA, edttVAR_NAMES, axis, kLoad)) {
    names->DeleteIfUntagged();
    return false;
  }
  if (!Store(edttDATASET, edttSAMP_NAMES, names, kLoad)) return false;
  // Set only after the stores above have succeeded, since LoadConstituents takes 0 to mean that
  // there is no X to go with.
  m_uSamples = samples;
  return true;
}

bool NsasIO::LoadConstituents() {
  const ULONG k = m_uConstituents;
  if (k == 0) return true;
  if (m_uSamples == 0) {
    ReportLoadFailure("Storvik NsasIO::LoadConstituents (independent data missing)");
    return false;
  }
  // The names fill at most the 384-byte block; the values at most a record.
  if (k > kMaxConstituents || k > kNamesSize / 10) {
    ReportLoadFailure(kCnCorrupt);
    return false;
  }
  // A file without its whole name block is no companion: the load fails
  // with its error, not silently.
  if (!Holds(0, kNamesSize)) {
    filefaults::HeaderCut(*this, kCnCorrupt, Size(), kNamesSize);
    return false;
  }
  const ULONG m = m_uSamples;
  // The companion needs a record for each number up to the highest, gaps included. With 10 samples
  // and 3 constituents the full size is 384 + 1280 = 1664 bytes, but 384 + 1152 + 12 = 1548 are
  // enough.
  if (!Holds(kNamesSize, static_cast<ULONGLONG>(m) * kRecord)) {
    // The last record need only hold its values.
    if (!Holds(kNamesSize, static_cast<ULONGLONG>(m - 1) * kRecord + 4ull * k)) {
      filefaults::SpectraCut(*this, kCnCorrupt, Size(), m, kRecord, kNamesSize);
      return false;
    }
  }
  auto* y = NewArray<NVectorFloat>(k, m);
  auto* names = NewArray<NStringChar>(k);
  bool ok = y != nullptr && names != nullptr;
  for (ULONG c = 0; ok && c < k; ++c) {
    std::string name = TextAt(10ull * c, 10);
    TrimRight(&name);
    ok = names->Set(name.c_str(), c);
  }
  for (ULONG s = 0; ok && s < m; ++s) {
    // Records are matched to samples by position, not by a stored number: index 2 is read at 384 +
    // 256 = 640 and belongs to sample number 3.
    const ULONGLONG record = kNamesSize + static_cast<ULONGLONG>(s) * kRecord;
    for (ULONG c = 0; c < k; ++c) y->Set(F32(record + 4ull * c), c, s);
  }
  if (!ok) {
    if (y != nullptr) y->DeleteIfUntagged();
    if (names != nullptr) names->DeleteIfUntagged();
    ReportLoadFailure(kCnCorrupt);
    return false;
  }
  if (!Store(edttDATASET, edttYVAR_DATA, y, kCnCorrupt)) {
    names->DeleteIfUntagged();
    return false;
  }
  return Store(edttYVAR_DATA, edttVAR_NAMES, names, kCnCorrupt);
}
