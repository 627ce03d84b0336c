// ModelFBReg and FBRegComponent: the factor-based regression model and its
// per-Y decomposition: accessors, class texts, cutoffs, description and
// stored parts.
#include "models/ModelFBReg.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/Scaling.h"
#include "core/Statistics.h"
#include "foundation/LittleEndian.h"
#include "models/AlgorithmKinds.h"
#include "models/ModelSupport.h"

using models::kNoValue;

namespace {

// Three 4-byte words come before the eight child keys, so 12 + 4 * 8 = 44. The keys start at byte
// 12 in both EncodeOwn and DecodeOwn, so a new field has to change this size and both routines
// together.
constexpr ULONG kComponentPartSize = 12 + 4 * FBRegComponent::kChildCount;  // 44
// Four words and then eight keys: 16 + 4 * 8 = 48. The component keys are not part of this size,
// since they are stored as a part of their own.
constexpr ULONG kModelPartSize = 16 + 4 * ModelFBReg::kChildCount;          // 48
constexpr ULONG kErrorColumns = 6;
constexpr ULONG kErrorColumnOfSix = 3;
constexpr ULONG kFactorsShown = 100;

// Whether the factor-regression kind `kind` classifies (PLS-DA): its Ys
// are classes, named by their class values, with class sizes.
bool IsClassKind(ULONG kind) {
  // A kind that the table does not list gives null, which counts as a kind without classes.
  const algkinds::AlgorithmKind* k = algkinds::ByKind(kind);
  return k != nullptr && k->classModel;
}

}  // namespace

// ---- FBRegComponent ----------------------------------------------------------------------

FBRegComponent::FBRegComponent() : m_uBestFactors(0), m_fYMin(0.0f), m_fYMax(0.0f), m_Slots{} {
  m_uType = TAGREF_TYPE_FBREG_COMPONENT;
  m_uVersion = kModelVersion;
  InstallEntries<FBRegComponent>();
}

float FBRegComponent::GetErrorValue(ULONG f) const {
  TagRef* error = m_Slots[kChildError].Object();
  // The first extent alone decides the layout: exactly six selects row 3, any other extent selects
  // row 0. For f = 4 the entry read is therefore (3, 3) or (0, 3).
  const ULONG column = models::Extent(error, 0) == kErrorColumns ? kErrorColumnOfSix : 0;
  // Zero has to be caught before f - 1 is formed, because the subtraction is unsigned and would
  // wrap to 4294967295.
  return f == 0 ? kNoValue : models::FloatAt(error, {column, f - 1}, kNoValue);
}

float FBRegComponent::GetEigenvalue(ULONG f) const {
  // Factors count from 1 and entries from 0, so factor 1 reads entry 0. Zero factors are answered
  // first, as f - 1 would wrap.
  return f == 0 ? kNoValue : models::FloatAt(m_Slots[kChildEigenvalues].Object(), {f - 1}, kNoValue);
}

OwnChildren FBRegComponent::Own(TagRef* self) {
  return {static_cast<FBRegComponent*>(self)->m_Slots, kChildCount};
}

ULONG FBRegComponent::OwnPartSize(ULONG) { return kComponentPartSize; }

// Floats are stored by their bit pattern, so the value read back is bit for bit the one written.
// For the arrays only the keys go into this part, not their contents.
void FBRegComponent::EncodeOwn(TagRef* self, BYTE* b) {
  auto* c = static_cast<FBRegComponent*>(self);
  le_Store32(b + 0, c->m_uBestFactors);
  le_Store32(b + 4, std::bit_cast<ULONG>(c->m_fYMin));
  le_Store32(b + 8, std::bit_cast<ULONG>(c->m_fYMax));
  models::StoreKeys(b + 12, c->m_Slots, kChildCount);
}

// Reads the same offsets that EncodeOwn writes. The two must stay in step, since nothing in the
// bytes marks which field is which.
void FBRegComponent::DecodeOwn(TagRef* self, const BYTE* b, ULONG) {
  auto* c = static_cast<FBRegComponent*>(self);
  c->m_uBestFactors = le_Load32(b + 0);
  c->m_fYMin = std::bit_cast<float>(le_Load32(b + 4));
  c->m_fYMax = std::bit_cast<float>(le_Load32(b + 8));
  models::LoadKeys(b + 12, c->m_Slots, kChildCount);
}

// ---- ModelFBReg: construction and per-Y accessors ------------------------------------------

ModelFBReg::ModelFBReg(const char* name, ULONG kind)
    : SlotRecord(name, kind),
      m_uNumYs(0),
      m_fProbability(0.0f),
      m_uOSCCount(0),
      m_fOSCTolerance(0.0f),
      m_Own{},
      m_pComponents(nullptr),
      m_bClassTextBuilt(0) {
  m_uType = TAGREF_TYPE_MODEL_FBREG;
  m_uVersion = kModelVersion;
  InstallEntries<ModelFBReg>();
  m_pDescribe = &GuardedDescribeEntry;
}

bool ModelFBReg::CreateComponents(ULONG count) { return CreateEntries<FBRegComponent>(count); }

FBRegComponent* ModelFBReg::GetComponent(ULONG i) const {
  // The count alone does not prove that the array exists: DecodeOwn sets m_uNumYs without touching
  // m_pComponents, so both are tested. Callers have to expect null even for an index below the
  // number of Ys.
  return m_pComponents != nullptr && i < m_uNumYs ? m_pComponents[i].As<FBRegComponent>() : nullptr;
}

void ModelFBReg::SetBestFactorCount(ULONG y, ULONG k) {
  if (FBRegComponent* c = ComponentOf(y)) c->SetBestFactorCount(k);
}

ULONG ModelFBReg::GetOptimalFactors(ULONG y) const {
  const FBRegComponent* c = ComponentOf(y);
  // The fallback of 1 also reaches the cutoffs: a Y that passes their index check but has no
  // component is treated there as having one factor.
  return c != nullptr ? c->GetBestFactorCount() : 1;
}

bool ModelFBReg::SetComponentArray(ULONG y, ULONG c, NVectorFloat* a) {
  FBRegComponent* component = ComponentOf(y);
  // False covers three cases alike: no component for this Y, a child index outside the component's
  // eight, and an array that the slot refuses. The child index is tested in
  // FBRegComponent::SetArray.
  return component != nullptr && component->SetArray(c, a);
}

NVectorFloat* ModelFBReg::ComponentArray(ULONG y, ULONG c) const {
  const FBRegComponent* component = ComponentOf(y);
  return component != nullptr ? component->GetArray(c) : nullptr;
}

// ---- children ------------------------------------------------------------------------------

bool ModelFBReg::SetOffsetVectors(NVectorFloat* x, NVectorFloat* y) {
  // The Y vector is attached only once the X vector's Attach has returned true.
  return m_Own[kChildXOffset].Attach(x) && m_Own[kChildYOffset].Attach(y);
}

bool ModelFBReg::SetFactorVectors(NVectorFloat* x, NVectorFloat* y) {
  return m_Own[kChildXFactor].Attach(x) && m_Own[kChildYFactor].Attach(y);
}

NVectorFloat* ModelFBReg::CopyTransferX() const { return models::CopyFloats(m_Own[kChildTransferX].Object()); }

// ---- names and classes --------------------------------------------------------------------

const char* ModelFBReg::GetSubResultName(ULONG y) {
  // The names are tested before the index, so a model without names answers null without an index
  // error. The index counts from 1, so Y 1 reads text 0.
  if (GetYNames() == nullptr || !CheckIndex(y, 1, m_uNumYs, "ModelFBReg::GetSubResultName")) return nullptr;
  return models::TextAt(GetYNames(), y - 1);
}

LONG ModelFBReg::GetCNameLong(ULONG c) {
  // Kind and names are tested before the index, so a model of another kind gives 0 without
  // reporting an error, whatever the index.
  if (!IsClassKind(m_uKind) || GetYNames() == nullptr) return 0;
  if (!CheckIndex(c, 1, m_uNumYs, "ModelFBReg::GetCNameLong")) return 0;
  const char* name = models::TextAt(GetYNames(), c - 1);
  // strtol stops at the first character that is no digit: "12a" gives 12 and "abc" gives 0. A
  // result of 0 can therefore be a class named 0 as well as a missing or non-numeric name.
  return name != nullptr ? static_cast<LONG>(std::strtol(name, nullptr, 10)) : 0;
}

ULONG ModelFBReg::GetCSize(ULONG c) {
  if (!CheckIndex(c, 1, m_uNumYs, "ModelFBReg::GetCSize")) return 0;
  // Sizes are held as floats, entry c - 1 for class c. The default of 0.0f makes a missing array
  // or entry a size of 0.
  return models::ToUnsigned(models::FloatAt(m_Own[kChildClassSizes].Object(), {c - 1}, 0.0f));
}

float ModelFBReg::GetYMinLimit(ULONG y) {
  if (!CheckIndex(y, 1, m_uNumYs, "ModelFBReg::GetYMinLimit")) return kNoValue;
  const FBRegComponent* c = ComponentOf(y);
  // A Y that passes the index check but has no component also gives 1e38, in this case without an
  // error.
  return c != nullptr ? c->GetYMin() : kNoValue;
}

float ModelFBReg::GetYMaxLimit(ULONG y) {
  if (!CheckIndex(y, 1, m_uNumYs, "ModelFBReg::GetYMaxLimit")) return kNoValue;
  const FBRegComponent* c = ComponentOf(y);
  return c != nullptr ? c->GetYMax() : kNoValue;
}

const char* ModelFBReg::GetClassSampleText() {
  // The text is a snapshot: setting class names or sizes leaves the flag as it is, so both belong
  // before the first call. DescribeEntry makes such a call too.
  if (m_bClassTextBuilt != 0) return m_pszSampleCountText;
  TagRef* sizes = m_Own[kChildClassSizes].Object();
  // Requiring one size per Y means that every class in the loop below has a stored size to read.
  if (!IsClassKind(m_uKind) || models::DimsOf(sizes) != 1 || models::Extent(sizes, 0) != m_uNumYs || m_uNumYs == 0) {
    return nullptr;
  }
  return models::Guarded("ModelFBReg::GetClassSampleText", static_cast<const char*>(nullptr), [&]() -> const char* {
    std::vector<std::string> entries;
    for (ULONG c = 1; c <= m_uNumYs; ++c) {
      // A class named "3" with 25 samples becomes "3(25)". The name passes through GetCNameLong,
      // so only its leading integer appears.
      entries.push_back(std::to_string(static_cast<int>(GetCNameLong(c))) + "(" +
                        std::to_string(static_cast<unsigned>(GetCSize(c))) + ")");
    }
    // The flag is set only after the text has been stored, so a failed attempt is repeated on the
    // next call instead of being remembered as built.
    if (!SetSampleCountText(models::JoinLines(entries, 10, false).c_str())) return nullptr;
    m_bClassTextBuilt = 1;
    return m_pszSampleCountText;
  });
}

// ---- cutoffs -------------------------------------------------------------------------------

bool ModelFBReg::CutoffChecks(const float* p, ULONG y, const char* source) const {
  // The probability is tested first, and when it fails the index is not looked at. Leverage has no
  // probability and passes null to skip that half.
  return (p == nullptr || CheckProbability(*p, source)) && CheckIndex(y, 1, m_uNumYs, source);
}

float ModelFBReg::GetCutoffMDist(float p, ULONG y) {
  if (!CutoffChecks(&p, y, "ModelFBReg::GetCutoffMDist")) return kNoValue;
  return MDistCutoff(p, m_uSampleCount, GetOptimalFactors(y));
}

float ModelFBReg::GetCutoffFRatio(float p, ULONG y) {
  if (!CutoffChecks(&p, y, "ModelFBReg::GetCutoffFRatio")) return kNoValue;
  // The sum is formed in signed 64 bits because it can fall below zero, where unsigned arithmetic
  // would wrap to a huge count. Where CompsReduce gives 1, 20 samples and 3 factors leave 16,
  // while 3 samples and 5 factors leave -3, which the next statement raises to 1.
  const LONGLONG d = static_cast<LONGLONG>(m_uSampleCount) - GetOptimalFactors(y) -
                     CompsReduce(static_cast<SCALING>(m_uScalingChoice), m_uSampleCount, m_uIncludedXCount);
  return models::Bounded(FTabl(1, d <= 1 ? 1u : static_cast<ULONG>(std::min<LONGLONG>(d, 0xFFFFFFFF)), p));
}

float ModelFBReg::GetCutoffLeverage(ULONG y) {
  if (!CutoffChecks(nullptr, y, "ModelFBReg::GetCutoffLeverage")) return kNoValue;
  if (m_uSampleCount == 0) return kNoValue;  // no samples: no leverage
  // With 4 factors and 50 samples this is 0.16; with 30 factors it would be 1.2 and is cut to 1.
  const float leverage = 2.0f * static_cast<float>(GetOptimalFactors(y)) / static_cast<float>(m_uSampleCount);
  return leverage > 1.0f ? 1.0f : leverage;
}

// ---- description ---------------------------------------------------------------------------

bool ModelFBReg::DescribeEntry(ModelBase* self, ByteBuffer* out) {
  auto* m = static_cast<ModelFBReg*>(self);
  if (!m->Describe(out, m->GetClassSampleText())) return false;
  // The first Y is written outside the loop so that commas only go between counts. A model without
  // Ys still shows a 1 here, the default of GetOptimalFactors.
  std::string line = "Optimal factors: " + std::to_string(m->GetOptimalFactors(1));
  // The loop ends at Y 100. With 101 Ys the replacement below overwrites the hundredth count, so
  // 99 counts remain, followed by ",...".
  for (ULONG y = 2; y <= std::min(m->m_uNumYs, kFactorsShown); ++y) {
    line += ", " + std::to_string(m->GetOptimalFactors(y));
  }
  // More Ys than shown: what follows the last comma becomes "...".
  if (m->m_uNumYs > kFactorsShown) line.replace(line.rfind(',') + 1, std::string::npos, "...");
  bool ok = out->AppendText((line + "\r\n").c_str());
  if (IsClassKind(m->m_uKind)) {
    ok = ok && models::AppendClassVariable(out, m->GetClassVarName());
  }
  // The tolerance is shown only when there are OSC components: 2 of them at 0.001 give "# OSC
  // components: 2 (1.0e-03)".
  if (m->m_uOSCCount != 0) {
    ok = ok && out->AppendFormat("# OSC components: %i (%7.1e)", static_cast<int>(m->m_uOSCCount),
                                 static_cast<double>(m->m_fOSCTolerance));
  } else {
    ok = ok && out->AppendFormat("# OSC components: %i", static_cast<int>(m->m_uOSCCount));
  }
  return ok && out->AppendZero();
}

// ---- entries -------------------------------------------------------------------------------

OwnChildren ModelFBReg::Own(TagRef* self) {
  auto* m = static_cast<ModelFBReg*>(self);
  // The component array and its count are passed by address, so whoever uses the result reaches
  // the fields themselves and not copies of their present values. kChildYNames singles out the one
  // child that is a string array.
  return {m->m_Own, kChildCount, kChildYNames, &m->m_pComponents, &m->m_uNumYs, TAGREF_TYPE_FBREG_COMPONENT};
}

ULONG ModelFBReg::OwnPartSize(ULONG) { return kModelPartSize; }

void ModelFBReg::EncodeOwn(TagRef* self, BYTE* b) {
  auto* m = static_cast<ModelFBReg*>(self);
  le_Store32(b + 0, m->m_uNumYs);
  le_Store32(b + 4, std::bit_cast<ULONG>(m->m_fProbability));
  le_Store32(b + 8, m->m_uOSCCount);
  le_Store32(b + 12, std::bit_cast<ULONG>(m->m_fOSCTolerance));
  models::StoreKeys(b + 16, m->m_Own, kChildCount);
}

void ModelFBReg::DecodeOwn(TagRef* self, const BYTE* b, ULONG) {
  auto* m = static_cast<ModelFBReg*>(self);
  m->m_uNumYs = le_Load32(b + 0);
  m->m_fProbability = std::bit_cast<float>(le_Load32(b + 4));
  m->m_uOSCCount = le_Load32(b + 8);
  m->m_fOSCTolerance = std::bit_cast<float>(le_Load32(b + 12));
  models::LoadKeys(b + 16, m->m_Own, kChildCount);
}
