// ModelBase: the common part of every model record: fields and strings,
// children, built texts, checks, the distance cutoff, save-dialog filters,
// the common description and the three stored parts.
#include "models/ModelBase.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/Statistics.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "foundation/LittleEndian.h"
#include "foundation/MessageCodes.h"
#include "foundation/StreamProxy.h"
#include "models/AlgorithmKinds.h"

namespace {

// Nine 4-byte words and three single bytes: 9 * 4 + 3 = 39. From version 2 on, the key of the X
// names follows at offset 39, which gives 43.
constexpr ULONG kCountsV1 = 39;
constexpr ULONG kCountsV2 = 43;
// Stands for a cutoff that can't be computed; MDistCutoff returns it in place of an infinite, NaN
// or larger result.
constexpr float kMissing = 1e38f;
constexpr const char kNotAvailable[] = "n/a";

// How a null text shows in the description (as printf shows it).
const char* Shown(const char* text) { return text != nullptr ? text : "(null)"; }

// The length word of a stored string: its length with the terminator, 0
// for an absent one.
ULONG StoredLength(const char* text) { return text != nullptr ? static_cast<ULONG>(std::strlen(text)) + 1 : 0; }

// The first two fields become a row of the save dialog's list; saveType goes into the parallel
// m_SaveTypes array, so that a chosen row can be turned back into a file type.
struct Filter {
  const char* description;
  const char* pattern;
  ULONG saveType;
};
constexpr Filter kQDX = {"Quorlane Binary Models (*.QDX)", "*.QDX", mstQDX};
constexpr Filter kMD2 = {"Enhanced ASCII Models (*.MD2)", "*.MD2", mstMD2};
constexpr Filter kMDL = {"ASCII Models (*.MDL)", "*.MDL", mstMDL};
constexpr Filter kCAL = {"Galactic Models (*.CAL)", "*.CAL", mstCAL};
constexpr Filter kPGW = {"Guided Wave Models (*.PGW)", "*.PGW", mstPGW};

}  // namespace

ModelBase::ModelBase(const char* name, ULONG kind)
    : m_pszPreprocessingText(nullptr),
      m_pszValidationText(nullptr),
      m_pszIncludedXMap(nullptr),
      m_SaveTypes{},
      m_pszName(nullptr),
      m_pszSourceFile(nullptr),
      m_pszCreationDate(nullptr),
      m_pszExclusionSet(nullptr),
      m_pszClassVarName(nullptr),
      m_pszFirstXName(nullptr),
      m_pszLastXName(nullptr),
      m_pszIDSource(nullptr),
      m_pszUserID(nullptr),
      m_pszWindowsLogin(nullptr),
      m_Slots{},
      m_uModelVersion(kModelDefaultModelVersion),
      m_uIncludedXCount(0),
      m_uFactorCount(0),
      m_uTotalXCount(0),
      m_uLeaveOut(0),
      m_uSampleCount(0),
      m_uTransferFlag(0),
      m_uKind(kind),
      m_uScalingChoice(kScaleNone),
      m_uValidationChoice(kValidateNone),
      m_pDescribe(&BaseDescribeEntry),
      m_bLinked(0),
      m_bReadBack(0),
      m_pszAlgorithmName(nullptr),
      m_pszSampleCountText(nullptr) {
  InstallEntries<ModelBase>();
  if (auto* types = new NVectorUShort(1, kModelFilterRows)) {
    // An array the slot didn't take has no other owner, so it is deleted here. Users of SaveTypes
    // therefore check for null.
    if (!m_SaveTypes.Attach(types)) types->DeleteIfUntagged();
  }
  // SetString frees the field's previous value, so these calls rely on the initializers having set
  // the pointers to null.
  SetString(&m_pszName, name);
  SetString(&m_pszFirstXName, kNotAvailable);
  SetString(&m_pszLastXName, kNotAvailable);
}

// Replaces an owned string with a copy of text, or clears it when text is null. The copy is made
// before the old string is freed, so text may point into the old value, and a failed allocation
// returns false with the field unchanged.
bool ModelBase::SetString(char** field, const char* text) {
  char* copy = nullptr;
  if (text != nullptr) {
    const size_t n = std::strlen(text) + 1;
    if (n > 0xFFFFFFFFu || (copy = static_cast<char*>(TagRefMalloc(static_cast<ULONG>(n)))) == nullptr) return false;
    std::memcpy(copy, text, n);
  }
  TagRefFree(*field);
  *field = copy;
  return true;
}

// Fills a cached text on first use only; later calls ignore text and return the kept string. The
// result is null if the copy couldn't be allocated. The string belongs to the model, so callers
// must not free it.
const char* ModelBase::Keep(char** field, const char* text) {
  if (*field == nullptr) SetString(field, text);
  return *field;
}

// This order is the order of the strings in stored part 2, shared by PartSizeEntry, ReadPartEntry
// and WritePartEntry, so reordering it would make saved models load strings into the wrong fields.
// The index isn't checked and must be below kStoredStrings.
char** ModelBase::StoredString(ULONG i) {
  char** const fields[kStoredStrings] = {&m_pszName,         &m_pszSourceFile, &m_pszCreationDate, &m_pszExclusionSet,
                                         &m_pszClassVarName, &m_pszIDSource,   &m_pszUserID,       &m_pszWindowsLogin,
                                         &m_pszFirstXName,   &m_pszLastXName};
  return fields[i];
}

// ---- children ------------------------------------------------------------------------

bool ModelBase::SetXNames(NStringChar* names) { return m_Slots[kChildXNames].Assign(names); }

// Fits the mark's first dimension to the total X count before keeping it: with 100 X variables, a
// mark of 80 is set to 100. This changes the caller's mark itself. Set m_uTotalXCount first, since
// a count of 0 skips the fitting.
bool ModelBase::SetXExclusionMark(NMark* mark) {
  if (mark != nullptr && m_uTotalXCount != 0 && mark->GetHighMark(0) != m_uTotalXCount) {
    std::vector<ULONG> marks(mark->DimWords());
    // SetHighMarks takes a bound for each dimension, so the others are passed back as they are and
    // only the first changes.
    for (ULONG d = 0; d < mark->GetNumDims(); ++d) marks[d] = mark->GetHighMark(d);
    marks[0] = m_uTotalXCount;
    if (!mark->SetHighMarks(marks.data())) return false;
  }
  return m_Slots[kChildXMark].Assign(mark);
}

bool ModelBase::SetTransformOptions(TransformOptions* options) { return m_Slots[kChildTransform].Attach(options); }

// Needs a transform recipe in the model first; without one, or with one of the refused items,
// nothing is stored and the result is false.
bool ModelBase::SetTransformHelper(ULONG item, TagRef* object) {
  TransformOptions* recipe = GetTransformOptions();
  if (recipe == nullptr || item == thiAlignToProfile || item == thiAlignAnchors || item > thiDivideBySampleVector) {
    return false;
  }
  // The old anchor item is still accepted but stored under the refined one, with a message posted.
  // GetTransformHelper maps it the same way, so a helper set under either item is found under
  // both.
  if (item == thiAlignToAnchors) {
    err_PostMessage("Calling obsoleted enum");
    item = thiAlignToAnchorsRefined;
  }
  return recipe->SetHelperItem(item, object);
}

// Refuses the same items as SetTransformHelper, but maps the old anchor item without posting a
// message.
TagRef* ModelBase::GetTransformHelper(ULONG item) const {
  const TransformOptions* recipe = GetTransformOptions();
  if (recipe == nullptr || item == thiAlignToProfile || item == thiAlignAnchors || item > thiDivideBySampleVector) {
    return nullptr;
  }
  return recipe->GetHelperItem(item == thiAlignToAnchors ? thiAlignToAnchorsRefined : item);
}

// ---- readers ---------------------------------------------------------------------------

const char* ModelBase::GetXName(ULONG i) const {
  NStringChar* names = GetXNames();
  // Only inside the array's bounds: a read beyond them would grow it.
  if (names == nullptr || names->GetNumDims() != 1 || i == 0 || i > names->GetHighMark(0)) return nullptr;
  // Callers count X variables from 1, the array from 0: name 1 is at index 0.
  const ULONG index = i - 1;
  char** slot = NStringChar::RefIn(names, &index, 1);
  return slot != nullptr ? *slot : nullptr;
}

// A name from the X names array wins; the stored string, "n/a" in a new model, serves when the
// array is absent or has no such entry.
const char* ModelBase::GetFirstXName() const {
  const char* name = GetXName(1);
  return name != nullptr ? name : m_pszFirstXName;
}

const char* ModelBase::GetLastXName() const {
  // The position is the total count, not the included count, so the last name may be that of an
  // excluded variable.
  const char* name = m_uTotalXCount != 0 ? GetXName(m_uTotalXCount) : nullptr;
  return name != nullptr ? name : m_pszLastXName;
}

ULONG ModelBase::GetTransformCount() const {
  const TransformOptions* recipe = GetTransformOptions();
  return recipe != nullptr ? recipe->GetCount() : 0;
}

// With no transforms the answer is "None" for whatever i is asked for. Otherwise i runs from 1 to
// the count: with three transforms, 0 and 4 give null.
char* ModelBase::GenTransformDescription(ULONG i) const {
  const TransformOptions* recipe = GetTransformOptions();
  const ULONG count = recipe != nullptr ? recipe->GetCount() : 0;
  if (count == 0) {
    // A fresh block rather than the literal, because the result is a writable string that the
    // model doesn't keep; the caller has to release it.
    auto* none = static_cast<char*>(i_malloc(sizeof "None", nullptr));
    if (none != nullptr) std::memcpy(none, "None", sizeof "None");
    return none;
  }
  return i >= 1 && i <= count ? recipe->GetMethodDescription(recipe->GetMethod(i)) : nullptr;
}

ULONG ModelBase::GetAnchorCount() const {
  const TransformOptions* recipe = GetTransformOptions();
  return recipe != nullptr ? recipe->GetAnchorCount() : 0;
}

// ---- built texts -------------------------------------------------------------------

const char* ModelBase::AlgorithmName(ULONG kind) { return algkinds::ModelAlgorithmName(kind); }

const char* ModelBase::PreprocessingName(ULONG choice) {
  static const char* const kNames[] = {"None", "Autoscale", "Mean-center", "Range scale", "Variance scale", "Pareto"};
  // A negative byte read from a file arrives here sign-extended as a huge unsigned value, so this
  // one comparison catches it too and gives an empty text.
  return choice < std::size(kNames) ? kNames[choice] : "";
}

// The name is kept from the first call on, so m_uKind must have its final value by then.
const char* ModelBase::GetAlgorithmName() { return Keep(&m_pszAlgorithmName, AlgorithmName(m_uKind)); }

const char* ModelBase::GetSampleCountText() {
  if (m_pszSampleCountText == nullptr) {
    char text[16];
    // The longest output, "-2147483648", takes 12 bytes with its terminator and so fits the 16.
    // The text is kept, so a sample count set later no longer shows.
    std::snprintf(text, sizeof text, "%i", static_cast<int>(m_uSampleCount));
    SetString(&m_pszSampleCountText, text);
  }
  return m_pszSampleCountText;
}

const char* ModelBase::GetPreprocessingText() {
  return Keep(&m_pszPreprocessingText, PreprocessingName(m_uScalingChoice));
}

// Builds the text from the validation choice and, for the cross and step choices, the leave-out
// count: a count of 5 gives "Cross(5)" or "Step(5)". The first result is kept, so those fields and
// the class variable name must be set before.
const char* ModelBase::GetValidationText() {
  if (m_pszValidationText != nullptr) return m_pszValidationText;
  std::string text;
  char number[16];
  std::snprintf(number, sizeof number, "%i", static_cast<int>(m_uLeaveOut));
  switch (m_uValidationChoice) {
    case kValidateNone:
      text = "None";
      break;
    case kValidateCross:
      text = std::string("Cross(") + number + ")";
      break;
    case kValidateStep:
      text = std::string("Step(") + number + ")";
      break;
    case kValidateActiveClass:
      text = m_pszClassVarName != nullptr ? std::string("Active Class(") + m_pszClassVarName + ")" : "Active Class";
      break;
    default:
      // Printed as signed, so a stored byte of 0xFF, read back as 0xFFFFFFFF, shows as "Illegal
      // value=-1". The message is normally posted once, as later calls return the kept text.
      std::snprintf(number, sizeof number, "%i", static_cast<int>(m_uValidationChoice));
      text = std::string("Illegal value=") + number;
      err_PostMessage(text.c_str());
      break;
  }
  return Keep(&m_pszValidationText, text.c_str());
}

// Gives one character per X variable, '1' for included and '0' for excluded: five variables with
// the second one marked begin "10111". It is built once, so the counts and the exclusion mark must
// be set before the first call.
const char* ModelBase::GetIncludedXMap() {
  // At the largest count, the size computed below as count + 1 would wrap to 0, so that count gets
  // no map.
  if (m_pszIncludedXMap != nullptr || m_uTotalXCount == 0xFFFFFFFFu) return m_pszIncludedXMap;
  auto* map = static_cast<char*>(TagRefMalloc(m_uTotalXCount + 1));
  if (map == nullptr) return nullptr;
  std::memset(map, '1', m_uTotalXCount);
  // Equal counts mean nothing is excluded, so the mark isn't consulted then. Variables beyond the
  // end of a shorter mark stay '1'.
  NMark* mark = m_uIncludedXCount != m_uTotalXCount ? GetXExclusionMark() : nullptr;
  if (mark != nullptr && mark->GetNumDims() == 1) {
    // Only the mark's own entries are read: a read beyond them would grow it.
    const ULONG n = std::min(m_uTotalXCount, mark->GetHighMark(0));
    for (ULONG i = 0; i < n; ++i) {
      if (mark->GetAt(&i, 1) != 0) map[i] = '0';
    }
  }
  m_pszIncludedXMap = map;
  return map;
}

// ---- checks and cutoffs ------------------------------------------------------------------

const char* ModelBase::GetExtensionFromSaveType(ULONG type) {
  // The result is the dialog pattern with its wildcard, such as "*.QDX", not a bare extension. It
  // points to a constant and must not be freed; an unknown type gives null.
  switch (type) {
    case mstQDX:
      return kQDX.pattern;
    case mstMDL:
      return kMDL.pattern;
    case mstCAL:
      return kCAL.pattern;
    case mstMD2:
      return kMD2.pattern;
    case mstPGW:
      return kPGW.pattern;
    default:
      return nullptr;
  }
}

bool ModelBase::CheckProbability(float p, const char* source) {
  // Both ends are allowed. A NaN fails both comparisons and is therefore reported as out of range.
  if (p >= 0.0001f && p <= 0.9999f) return true;
  char text[96];
  std::snprintf(text, sizeof text, "Supplied probability (%f) is out of range.", static_cast<double>(p));
  err_Declare(source, ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING, text);
  return false;
}

// Both bounds are inclusive. The message prints the index as signed, so 0xFFFFFFFF appears as -1.
bool ModelBase::CheckIndex(ULONG i, ULONG low, ULONG high, const char* source) {
  if (i >= low && i <= high) return true;
  char text[96];
  std::snprintf(text, sizeof text, "Supplied index (%i) is out of range.", static_cast<int>(i));
  err_Declare(source, ERR_SEV_ERROR, ERR_CODE_GENERAL, 1, ERR_PARAM_STRING, text);
  return false;
}

// Turns an F value into a distance cutoff: F * k * (n * n - 1) / ((n - k) * n). For n = 10 and k =
// 2 the factor is 2 * 99 / (8 * 10) = 2.475, so an F of 4 gives 9.9.
float ModelBase::MDistCutoff(float p, ULONG n, ULONG k) {
  // Without this test n - k would be 0 or wrap around as an unsigned number, and the division
  // below would fail for n equal to k.
  if (n <= k) return 0.0f;
  const float f = FTabl(k, n - k, p);
  if (!std::isfinite(f) || f >= kMissing) return kMissing;
  const float nf = static_cast<float>(n);
  const float kf = static_cast<float>(k);
  const float cutoff = f * kf * (nf * nf - 1.0f) / ((nf - kf) * nf);
  // The product can still overflow for a large F, so the result is checked again, not just F.
  return std::isfinite(cutoff) && cutoff < kMissing ? cutoff : kMissing;
}

// ---- save dialog filters -------------------------------------------------------------------

NStringChar* ModelBase::GenDlgFilters() {
  NVectorUShort* types = SaveTypes();
  // Cleared before any return, so that rows of an earlier, longer list can't be matched and a kind
  // that isn't saved leaves no types behind.
  if (types != nullptr) types->Fill(0);
  const algkinds::AlgorithmKind* kind = algkinds::ByKind(m_uKind);
  const ULONG saving = kind != nullptr ? kind->saving : algkinds::SaveNone;
  if (saving == algkinds::SaveNone) return nullptr;
  std::vector<Filter> filters;
  // The order here fixes the dialog's rows: binary, enhanced text, then text, with a kind's
  // missing formats closing up.
  for (const auto& [bit, filter] : {std::pair{algkinds::kSaveQDX, kQDX}, std::pair{algkinds::kSaveMD2, kMD2},
                                    std::pair{algkinds::kSaveMDL, kMDL}}) {
    if ((saving & bit) != 0) filters.push_back(filter);
  }
  // The list keeps a row for the Galactic filter, which a linked model
  // fills; the Guided Wave filter of a linked model grows it to a fifth.
  const ULONG rows = static_cast<ULONG>(filters.size()) + ((saving & algkinds::kSaveCALLinked) != 0 ? 1 : 0);
  // With SavePLS, an unlinked model gets three filled rows and a blank fourth; a linked one gets
  // the Galactic filter in row 4 and Guided Wave in row 5.
  if (IsLinked() && (saving & algkinds::kSaveCALLinked) != 0) filters.push_back(kCAL);
  if (IsLinked() && (saving & algkinds::kSavePGWLinked) != 0) filters.push_back(kPGW);
  auto* list = new NStringChar(2, 2, rows);
  if (list == nullptr) return nullptr;
  for (ULONG r = 0; r < filters.size(); ++r) {
    // Column 0 holds the description, column 1 the pattern. A list that can't be completed is
    // dropped whole.
    if (!list->Set(filters[r].description, 0, r) || !list->Set(filters[r].pattern, 1, r)) {
      list->DeleteIfUntagged();
      return nullptr;
    }
    if (types != nullptr) types->Set(static_cast<USHORT>(filters[r].saveType), r);
  }
  return list;
}

// Rows count from 1, as the dialog reports them. 0 is returned for a row out of range and for a
// row without a filter, so callers must treat it as no choice.
ULONG ModelBase::MST_FromDlgCBoxIdx(ULONG row) const {
  NVectorUShort* types = SaveTypes();
  if (types == nullptr || row == 0 || row > kModelFilterRows || row > types->GetHighMark(0)) return 0;
  const ULONG index = row - 1;
  return NVectorUShort::GetFrom(types, &index, 1);
}

// Searches the rows through MST_FromDlgCBoxIdx, so both directions share one table. It returns the
// first matching row, or 0 when the type isn't offered.
ULONG ModelBase::DlgCBoxIdx_FromMST(ULONG type) const {
  // Rows without a filter record 0, which is no save type.
  for (ULONG row = 1; type != 0 && row <= kModelFilterRows; ++row) {
    if (MST_FromDlgCBoxIdx(row) == type) return row;
  }
  return 0;
}

// ---- description ---------------------------------------------------------------------------

bool ModelBase::Describe(ByteBuffer* out, const char* classText) {
  // Appends the part of the description common to the models, without a closing zero, so the
  // caller can go on with its own lines. Each append depends on ok, so the first failure stops
  // further output and is returned; text already appended stays in the buffer.
  if (out == nullptr) return false;
  static const char kSeparator[] = "\r\n";
  // The version is kept in hundredths: 250 prints as 2.50.
  bool ok = out->AppendFormat("%s (v. %.2f)\r\n", GetAlgorithmName(), m_uModelVersion * 0.01);
  ok = ok && out->AppendText(kSeparator);
  ok = ok &&
       out->AppendFormat("Created: %s\r\n", m_pszCreationDate != nullptr ? m_pszCreationDate : "unknown date/time");
  ok = ok && out->AppendFormat("User ID: %s\r\n", Shown(m_pszUserID));
  ok = ok && out->AppendFormat("ID Source: %s\r\n", Shown(m_pszIDSource));
  ok = ok && out->AppendFormat("Windows Login: %s\r\n", Shown(m_pszWindowsLogin));
  ok = ok && out->AppendText(kSeparator);
  ok = ok && out->AppendFormat("Source file: %s\r\n", Shown(m_pszSourceFile));
  ok = ok && out->AppendFormat("Exclusion set: %s\r\n", Shown(m_pszExclusionSet));
  ok = ok && out->AppendText(kSeparator);
  const algkinds::AlgorithmKind* kind = algkinds::ByKind(m_uKind);
  // Models of classes put the count under its own heading, where the caller's classText can list
  // it by class; a null classText falls back to the plain total. For other kinds classText is
  // ignored.
  if (kind != nullptr && kind->classModel) {
    ok = ok && out->AppendText("Sample count:\r\n") &&
         out->AppendFormat("%s", Shown(classText != nullptr ? classText : GetSampleCountText()));
  } else {
    ok = ok && out->AppendFormat("Sample count: %s", Shown(GetSampleCountText()));
  }
  ok = ok && out->AppendText(kSeparator);
  ok = ok && out->AppendText("X variable count\r\n");
  ok = ok && out->AppendFormat("  Total: %u\r\n", static_cast<unsigned>(m_uTotalXCount));
  ok = ok && out->AppendFormat("  Included: %u\r\n", static_cast<unsigned>(m_uIncludedXCount));
  ok = ok && out->AppendFormat("First X name: %s\r\n", Shown(GetFirstXName()));
  ok = ok && out->AppendFormat("Last X name: %s\r\n", Shown(GetLastXName()));
  if (m_uTransferFlag != 0) ok = ok && out->AppendText("Contains Calibration Transfer Info\r\n");
  ok = ok && out->AppendText(kSeparator);
  ok = ok && out->AppendText("Transforms:\r\n");
  const TransformOptions* recipe = GetTransformOptions();
  NStringChar* lines = recipe != nullptr ? recipe->GenDescriptionList() : nullptr;
  if (lines == nullptr) {
    ok = ok && out->AppendText("None\r\n");
  } else {
    // The loop isn't left early on a failed append, so the release of the generated list below is
    // reached in every case.
    for (ULONG i = 0; i < lines->GetHighMark(0); ++i) {
      char** line = NStringChar::RefIn(lines, &i, 1);
      ok = ok && out->AppendFormat("%s\r\n", line != nullptr ? Shown(*line) : "");
    }
    lines->DeleteIfUntagged();
  }
  ok = ok && out->AppendText(kSeparator);
  ok = ok && out->AppendFormat("Preprocessing: %s\r\n", Shown(GetPreprocessingText()));
  ok = ok && out->AppendFormat("Validation: %s\r\n", Shown(GetValidationText()));
  return ok;
}

// The default until a derived constructor installs its own entry, as ModelALS does; it fails
// without touching the buffer.
bool ModelBase::BaseDescribeEntry(ModelBase*, ByteBuffer*) { return false; }

// ---- entries -----------------------------------------------------------------------------

bool ModelBase::DestroyEntry(TagRef* self) {
  auto* m = static_cast<ModelBase*>(self);
  for (ULONG i = 0; i < kStoredStrings; ++i) SetString(m->StoredString(i), nullptr);
  for (char** text : {&m->m_pszPreprocessingText, &m->m_pszValidationText, &m->m_pszIncludedXMap,
                      &m->m_pszAlgorithmName, &m->m_pszSampleCountText}) {
    SetString(text, nullptr);
  }
  // Only attached objects are released: a model abandoned half-read still
  // holds stored keys in some slots.
  ReleaseSlots(m->m_Slots, kBaseSlots);
  m->m_SaveTypes.Release();
  return BaseDestroy(self);
}

ULONG ModelBase::PartCountEntry(TagRef*) { return kModelBaseParts; }

// Reading, writing and size reporting all ask here, so the three agree on the length for a given
// record version.
ULONG ModelBase::CountsPartSize(ULONG version) { return version < 2 ? kCountsV1 : kCountsV2; }

// Version 1 has the exclusion mark and the transform options only; the X names came in as a third
// child with version 2. The order of the slots must therefore stay as it is.
ULONG ModelBase::BaseChildCount(const TagRef* self) { return self->m_uVersion < 2 ? ULONG{2} : ULONG{kBaseSlots}; }

ULONG ModelBase::PartSizeEntry(TagRef* self, ULONG part) {
  auto* m = static_cast<ModelBase*>(self);
  switch (part) {
    case 0:
      return BaseGetPartSize(self, 0);
    case 1:
      return CountsPartSize(self->m_uVersion);
    case 2: {
      // Each string costs a 4-byte length word even when absent, so ten absent strings take 40
      // bytes. A name of "abc" adds 4 more, its terminator included, giving 44.
      ULONG size = 4 * kStoredStrings;
      for (ULONG i = 0; i < kStoredStrings; ++i) size += StoredLength(*m->StoredString(i));
      return size;
    }
    default:
      return 0;
  }
}

// Loads one stored part. The record version must be known before part 1, since it decides between
// 39 and 43 bytes.
bool ModelBase::ReadPartEntry(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy) {
  auto* m = static_cast<ModelBase*>(self);
  if (proxy == nullptr) return false;
  if (part == 0) return BaseReadPart(self, 0, availableBytes, proxy);
  if (part == 1) {
    const ULONG size = CountsPartSize(self->m_uVersion);
    BYTE b[kCountsV2] = {};
    // A block that is too short or can't be fully read fails here, before any field of the model
    // has changed.
    if (availableBytes < size || proxy->Read(b, 1, size) != size) return false;
    m->m_uModelVersion = le_Load32(b + 0);
    m->m_uIncludedXCount = le_Load32(b + 4);
    m->m_uFactorCount = le_Load32(b + 8);
    m->m_uTotalXCount = le_Load32(b + 12);
    m->m_uSampleCount = le_Load32(b + 16);
    m->m_uTransferFlag = le_Load32(b + 20);
    m->m_uLeaveOut = le_Load32(b + 24);
    // Until SetChildEntry attaches the real objects, the slots hold just the keys under which the
    // children were stored.
    m->m_Slots[kChildXMark].SetStoredKey(le_Load32(b + 28));
    m->m_Slots[kChildTransform].SetStoredKey(le_Load32(b + 32));
    // These three are single signed bytes: 53 comes back as 53, but 0xFF as 0xFFFFFFFF, which the
    // name lookups then treat as an unknown value.
    m->m_uKind = static_cast<ULONG>(static_cast<LONG>(static_cast<signed char>(b[36])));
    m->m_uScalingChoice = static_cast<ULONG>(static_cast<LONG>(static_cast<signed char>(b[37])));
    m->m_uValidationChoice = static_cast<ULONG>(static_cast<LONG>(static_cast<signed char>(b[38])));
    if (size == kCountsV2) m->m_Slots[kChildXNames].SetStoredKey(le_Load32(b + 39));
    return true;
  }
  if (part != 2) return false;
  // Every string lies inside the block and ends in its zero byte; nothing
  // changes unless all ten arrived.
  char* read[kStoredStrings] = {};
  ULONG left = availableBytes;
  bool ok = true;
  for (ULONG i = 0; i < kStoredStrings && ok; ++i) {
    ULONG length = 0;
    ok = left >= 4 && proxy->ReadU32(&length);
    left -= ok ? 4 : 0;
    // A length of 0 means the string was absent, and its pointer stays null; an empty string has
    // length 1 for its terminator.
    if (!ok || length == 0) continue;
    // The length is compared with the bytes left before anything is allocated, so a length of 12
    // with 10 bytes left fails without a request for memory.
    ok = length <= left && (read[i] = static_cast<char*>(TagRefMalloc(length))) != nullptr &&
         proxy->Read(read[i], 1, length) == length && read[i][length - 1] == '\0';
    left -= ok ? length : 0;
  }
  // Either all ten strings replace the old ones and pass into the model's ownership, or all the
  // new copies are freed and the old ones stay.
  for (ULONG i = 0; i < kStoredStrings; ++i) {
    if (ok) {
      TagRefFree(*m->StoredString(i));
      *m->StoredString(i) = read[i];
    } else {
      TagRefFree(read[i]);
    }
  }
  // Lets WritePartEntry store this model again although it isn't linked to a run.
  if (ok) m->m_bReadBack = 1;
  return ok;
}

bool ModelBase::WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy) {
  auto* m = static_cast<ModelBase*>(self);
  // A model is written once linked to its run, or again once read back.
  if (proxy == nullptr || part >= kModelBaseParts || (!m->IsLinked() && m->m_bReadBack == 0)) return false;
  if (part == 0) return BaseWritePart(self, 0, proxy);
  if (part == 1) {
    const ULONG size = CountsPartSize(self->m_uVersion);
    // Checked before the first byte goes out, so a child without a key fails the part with nothing
    // written. Just the children that this version stores are checked.
    if (!SlotsHaveKeys(m->m_Slots, BaseChildCount(self), "ModelBase::WritePart [child key]")) return false;
    BYTE b[kCountsV2] = {};
    le_Store32(b + 0, m->m_uModelVersion);
    le_Store32(b + 4, m->m_uIncludedXCount);
    le_Store32(b + 8, m->m_uFactorCount);
    le_Store32(b + 12, m->m_uTotalXCount);
    le_Store32(b + 16, m->m_uSampleCount);
    le_Store32(b + 20, m->m_uTransferFlag);
    le_Store32(b + 24, m->m_uLeaveOut);
    le_Store32(b + 28, m->m_Slots[kChildXMark].KeyToWrite());
    le_Store32(b + 32, m->m_Slots[kChildTransform].KeyToWrite());
    // One byte is kept of each of these values, so they must lie within 0 to 127 to survive the
    // sign extension in ReadPartEntry.
    b[36] = static_cast<BYTE>(m->m_uKind);
    b[37] = static_cast<BYTE>(m->m_uScalingChoice);
    b[38] = static_cast<BYTE>(m->m_uValidationChoice);
    if (size == kCountsV2) le_Store32(b + 39, m->m_Slots[kChildXNames].KeyToWrite());
    return proxy->Write(b, 1, size) == size;
  }
  // Writes what PartSizeEntry counted for part 2: for each string its length with the terminator,
  // then the bytes. An absent string is a lone 0.
  for (ULONG i = 0; i < kStoredStrings; ++i) {
    const char* text = *m->StoredString(i);
    const ULONG length = StoredLength(text);
    if (!proxy->WriteU32(length) || (length > 0 && proxy->Write(text, 1, length) != length)) return false;
  }
  return true;
}

ULONG ModelBase::ChildCountEntry(TagRef* self) { return BaseChildCount(self); }

TagRef* ModelBase::GetChildEntry(TagRef* self, ULONG index) {
  auto* m = static_cast<ModelBase*>(self);
  // For a version 1 record, index 2 gives null even if X names were set, in step with the reported
  // child count.
  return index < BaseChildCount(self) ? m->m_Slots[index].Child() : nullptr;
}

bool ModelBase::SetChildEntry(TagRef* self, ULONG index, TagRef* child) {
  auto* m = static_cast<ModelBase*>(self);
  static constexpr ULONG kTypes[kBaseSlots] = {TAGREF_TYPE_NMARK, TAGREF_TYPE_TRANSFORM_OPTIONS,
                                               TAGREF_TYPE_NSTRING_CHAR};
  // Readers use a slot's object as the type that belongs to that slot, so a child of another type
  // is refused here and the slot keeps what it had.
  if (child == nullptr || index >= BaseChildCount(self) || child->GetType() != kTypes[index]) return false;
  return m->m_Slots[index].Attach(child);
}
