// LtiIO: an LTI block of spectra into a data set, and the ingredient
// values and sample names of its ".ING" companion as Y.
#include "warehouse/formats/LtiIO.h"

#include <string>

#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "warehouse/Storage.h"
#include "warehouse/formats/CompanionFile.h"
#include "warehouse/formats/FileFaults.h"

namespace {

// Reads a block of float32 spectra into a data set, then takes sample names and Y values from a
// companion file. Load runs twice on the same object: the main pass stores X and its axis, then
// reopens the storage on the companion with kIngredients. The sample count kept by the main pass
// sizes the companion's records, so that pass must come first. Sizes are checked against the file
// before the values they cover are read, and a parent node is stored before the names below it.
constexpr char kNotOpen[] = "Storvik LtiIO::Load {file not open}";
constexpr char kValidity[] = "Storvik LtiIO::LoadDataSet (file fails validity test)";
constexpr char kParse[] = "Storvik LtiIO::ParseData {read invalid}";
constexpr char kVarNames[] = "Storvik LtiIO::MakeVarNames {read invalid}";
constexpr char kLength[] = "Storvik LtiIO::LoadIngredients (improper file length)";
constexpr char kIngredientsSource[] = "Storvik LtiIO::LoadIngredients";

}  // namespace

LtiIO::LtiIO(Storage* storage) : SpectrumFileIO(storage) {}

float LtiIO::SpanOf(BYTE code) {
  static constexpr float kSpans[] = {1200, 600, 400, 200, 900, 800, 400, 450};
  // Only the low four bits count: 0x13 gives range 3 and a span of 200, while 0x0A gives range 10,
  // past the table, and a span of 0.
  const BYTE range = code & 0x0F;
  return range < 8 ? kSpans[range] : 0.0f;
}

bool LtiIO::Load(ULONG flags) {
  // This branch comes before the counts are reset, because LoadIngredients needs m_uSamples from
  // the main pass.
  if ((flags & kIngredients) != 0) {
    if (GetStorage() == nullptr || GetStorage()->GetStream() == nullptr) {
      ReportLoadFailure(kNotOpen);
      return false;
    }
    if (!FetchFile()) return false;
    const bool ok = LoadIngredients();
    FreeBuffer();
    return ok;
  }
  m_uSamples = m_uPoints = 0;
  m_bGuessed = (flags & kStorageDetectedFlag) != 0;
  if (!StartDataSetLoad(kNotOpen, "Storvik LtiIO::Load {invalid data type}")) return false;
  const bool ok = LoadDataSet();
  FreeBuffer();
  if (!ok) return false;
  const std::string companion = CompanionFileName(GetFileName(), ".ING");
  // A missing companion is no failure, but one that exists and fails to load makes the whole load
  // fail.
  if (!CompanionFileExists(companion)) return true;
  return GetStorage()->Reopen(companion.c_str(), kIngredients);
}

bool LtiIO::LoadDataSet() {
  // An LTI file has no mark of its own: when the storage only guessed its
  // type from the extension (which ASCII tables share), a file that does
  // not fit is refused without claiming it, so that the next candidate
  // type is tried.
  if (!Holds(0, kDataStart)) {
    if (m_bGuessed) return RefuseGuess();
    filefaults::HeaderCut(*this, kValidity, Size(), kDataStart);
    return false;
  }
  const ULONG samples = U16(0);
  const ULONG points = U16(2);
  // Every sample's values must be present, and a block holds at least one.
  if (samples == 0 || points == 0) {
    if (m_bGuessed) return RefuseGuess();
    filefaults::NoPoints(*this, kValidity, points, samples);
    return false;
  }
  // The 64-bit factor keeps the product from wrapping: 65535 samples of 65535 points need
  // 17179344900 bytes.
  if (!Holds(kDataStart, 4ull * samples * points)) {
    if (m_bGuessed) return RefuseGuess();
    filefaults::SpectraCut(*this, kValidity, Size(), samples, 4ull * points, kDataStart);
    return false;
  }
  // Set only after every check, so a refused file leaves both at zero and a companion pass finds
  // no samples.
  m_uSamples = samples;
  m_uPoints = points;
  return ParseData() && MakeVarNames();
}

bool LtiIO::RefuseGuess() {
  ReportLoadFailure(kValidity);
  return false;
}

bool LtiIO::ParseData() {
  if (4ull * m_uSamples * m_uPoints > kMaxDataBytes) {
    ReportLoadFailure("Storvek LtiIO: ParseData {allocation too large}");
    return false;
  }
  auto* x = NewArray<NVectorFloat>(m_uPoints, m_uSamples);
  for (ULONG s = 0; x != nullptr && s < m_uSamples; ++s) {
    // With 100 points, point 3 of sample 2 lies at 209 + 800 + 12 = 1021.
    const ULONGLONG sample = kDataStart + 4ull * m_uPoints * s;
    for (ULONG i = 0; i < m_uPoints; ++i) x->Set(F32(sample + 4ull * i), i, s);
  }
  return Store(edttDATASET, edttXVAR_DATA, x, kParse);
}

bool LtiIO::MakeVarNames() {
  const float span = SpanOf(U8(8));
  // A single point has no interval, so the guard avoids dividing by zero; 301 points over a span
  // of 600 give a step of 2.
  const float step = m_uPoints > 1 ? span / static_cast<float>(m_uPoints - 1) : 0.0f;
  auto* axis = NewArray<NVectorFloat>(m_uPoints);
  if (axis != nullptr) {
    float x = F32(4);
    for (ULONG i = 0; i < m_uPoints; ++i) {
      axis->Set(x, i);
      x += step;
    }
  }
  return Store(edttXVAR_DATA, edttVAR_NAMES, axis, kVarNames);
}

bool LtiIO::LoadIngredients() {
  if (m_uSamples == 0) {
    ReportLoadFailure("Storvik LtiIO::LoadIngredients (independent data missing)");
    return false;
  }
  // The name records and every sample record lie in the file.
  if (!Holds(0, kIngredientData)) {
    filefaults::HeaderCut(*this, kLength, Size(), kIngredientData);
    return false;
  }
  const ULONG k = U16(0);
  const ULONG m = m_uSamples;
  // The stride uses the file's full k, even above 10: for k = 12 a record is 78 bytes, and its
  // last two values are skipped.
  const ULONGLONG record = 30 + 4ull * k;
  if (!Holds(kIngredientData, record * m)) {
    filefaults::SpectraCut(*this, kLength, Size(), m, record, kIngredientData);
    return false;
  }
  const ULONG used = k < kMaxIngredients ? k : kMaxIngredients;
  auto* names = NewArray<NStringChar>(m);
  bool ok = names != nullptr;
  NVectorFloat* y = nullptr;
  NStringChar* yNames = nullptr;
  if (ok && used > 0) {
    y = NewArray<NVectorFloat>(used, m);
    yNames = NewArray<NStringChar>(used);
    ok = y != nullptr && yNames != nullptr;
    for (ULONG c = 0; ok && c < used; ++c) ok = yNames->Set(TextAt(2 + 20ull * c, 19).c_str(), c);
  }
  for (ULONG s = 0; ok && s < m; ++s) {
    const ULONGLONG at = kIngredientData + record * s;
    ok = names->Set(TextAt(at, 29).c_str(), s);
    for (ULONG c = 0; ok && c < used; ++c) y->Set(F32(at + 30 + 4ull * c), c, s);
  }
  if (!ok) {
    // Arrays not made yet are still null here, so each is tested before it is released.
    for (TagRef* t : {static_cast<TagRef*>(names), static_cast<TagRef*>(y), static_cast<TagRef*>(yNames)}) {
      if (t != nullptr) t->DeleteIfUntagged();
    }
    ReportLoadFailure(kIngredientsSource);
    return false;
  }
  if (!Store(edttDATASET, edttSAMP_NAMES, names, kIngredientsSource)) {
    // Y and its names are not stored yet, so they must be released here.
    if (y != nullptr) y->DeleteIfUntagged();
    if (yNames != nullptr) yNames->DeleteIfUntagged();
    return false;
  }
  // With no ingredients, only the sample names are stored.
  if (y == nullptr) return true;
  if (!Store(edttDATASET, edttYVAR_DATA, y, kIngredientsSource)) {
    yNames->DeleteIfUntagged();
    return false;
  }
  return Store(edttYVAR_DATA, edttVAR_NAMES, yNames, kIngredientsSource);
}
