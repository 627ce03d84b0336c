// ModelCLS: the classical least squares model: names and Y limits, the
// three outlier cutoffs, the description and the stored part.
#include "models/ModelCLS.h"

#include <bit>
#include <cmath>
#include <string>

#include "core/Statistics.h"
#include "foundation/LittleEndian.h"
#include "models/ModelSupport.h"

using models::kNoValue;

namespace {

// Four 4-byte words and then one 4-byte key for each child: 16 + 4 * 8 = 48. EncodeOwn and
// DecodeOwn use the same offsets, so a change to kChildCount changes the stored form.
constexpr ULONG kPartSize = 16 + 4 * ModelCLS::kChildCount;  // 48
constexpr const char* kBaselineNames[ModelCLS::kBaselineChoices] = {"None", "Constant", "Linear", "Quadratic",
                                                                    "Cubic"};

}  // namespace

ModelCLS::ModelCLS(const char* name)
    : SlotRecord(name, IDCLS), m_uNumPures(0), m_uBaselineChoice(0), m_fFurther(0.0f), m_fProbThreshold(0.0f), m_Own{} {
  m_uType = TAGREF_TYPE_MODEL_CLS;
  m_uVersion = kModelVersion;
  InstallEntries<ModelCLS>();
  m_pDescribe = &GuardedDescribeEntry;
}

std::string ModelCLS::BaselineName(ULONG choice) { return models::NameIn(kBaselineNames, kBaselineChoices, choice); }

const char* ModelCLS::GetSubResultName(ULONG y) {
  // The names are tested first, so a model without Y names returns null and posts no index error.
  if (GetYNames() == nullptr || !CheckIndex(y, 1, m_uNumPures, "ModelCLS::GetSubResultName")) return nullptr;
  return models::TextAt(GetYNames(), y - 1);
}

float ModelCLS::YLimit(ULONG row, ULONG y, const char* source) {
  if (!CheckIndex(y, 1, m_uNumPures, source)) return kNoValue;
  // y counts from 1 but the array from 0: the upper limit of Y 3 is entry (1, 2).
  return models::FloatAt(m_Own[kChildYLimits].Object(), {row, y - 1}, kNoValue);
}

float ModelCLS::GetYMinLimit(ULONG y) { return YLimit(0, y, "ModelCLS::GetYMinLimit"); }
float ModelCLS::GetYMaxLimit(ULONG y) { return YLimit(1, y, "ModelCLS::GetYMaxLimit"); }

// ---- cutoffs -------------------------------------------------------------------------------

float ModelCLS::GetCutoffMDist(float p) {
  if (!CheckProbability(p, "ModelCLS::GetCutoffMDist")) return kNoValue;
  // With k = 1 the cutoff reduces to F * (n + 1) / n, so 20 samples give 1.05 * F; one sample or
  // none gives 0.
  return MDistCutoff(p, m_uSampleCount, 1);
}

float ModelCLS::GetCutoffSmpResid(float p) {
  if (!CheckProbability(p, "ModelCLS::GetCutoffSmpResid")) return kNoValue;
  const float r = models::FloatAt(m_Own[kChildResiduals].Object(), {m_uBaselineChoice}, kNoValue);
  // Fewer samples or variables than pures leave no degrees of freedom (never
  // a wrapped count of some four billion).
  if (m_uSampleCount < m_uNumPures || m_uIncludedXCount < m_uNumPures || r >= kNoValue) return kNoValue;
  const ULONG nm = m_uSampleCount - m_uNumPures;
  // The cast comes before the product, so large counts cannot wrap at 32 bits. With 100 variables,
  // 20 samples and 3 pures, d = 97 * 17 = 1649.
  const double d = static_cast<double>(m_uIncludedXCount - m_uNumPures) * nm;
  // As many samples as pures passes the test above with nm = 0; F is then taken with 1 degree of
  // freedom and the residual divided by 1.
  const float f = FTabl(1, nm == 0 ? 1 : nm, p);
  // Must be caught before the root: the square root of 1e38 is 1e19, which would pass for a real
  // cutoff.
  if (f >= kNoValue) return kNoValue;
  return models::Bounded(std::sqrt(static_cast<double>(f)) * std::sqrt(r / (d > 1.0 ? d : 1.0)));
}

float ModelCLS::GetCutoffFRatio(float p) {
  if (!CheckProbability(p, "ModelCLS::GetCutoffFRatio")) return kNoValue;
  // Unlike GetCutoffSmpResid, too few samples do not end the calculation: 3 samples and 5 pures
  // give 0 here, raised to 1 below.
  const ULONG nm = m_uSampleCount > m_uNumPures ? m_uSampleCount - m_uNumPures : 0;
  return models::Bounded(FTabl(1, nm > 1 ? nm : 1, p));
}

// ---- description and entries ---------------------------------------------------------------

bool ModelCLS::DescribeEntry(ModelBase* self, ByteBuffer* out) {
  auto* m = static_cast<ModelCLS*>(self);
  bool ok = m->Describe(out, nullptr);
  // Once an append fails, the later ones are skipped, the closing zero byte included.
  ok = ok && out->AppendFormat("# of Pures: %u\r\n", static_cast<unsigned>(m->m_uNumPures));
  ok = ok && out->AppendFormat("Prob Threshold: %.4f\r\n", static_cast<double>(m->m_fProbThreshold));
  ok = ok && out->AppendFormat("Baseline: %s", BaselineName(m->m_uBaselineChoice).c_str());
  return ok && out->AppendZero();
}

OwnChildren ModelCLS::Own(TagRef* self) {
  return {static_cast<ModelCLS*>(self)->m_Own, kChildCount, kChildYNames};
}

// The version is ignored: the part has one size in every version.
ULONG ModelCLS::OwnPartSize(ULONG) { return kPartSize; }

void ModelCLS::EncodeOwn(TagRef* self, BYTE* b) {
  auto* m = static_cast<ModelCLS*>(self);
  le_Store32(b + 0, m->m_uNumPures);
  le_Store32(b + 4, m->m_uBaselineChoice);
  // Floats are stored as their bit patterns, so they read back exactly.
  le_Store32(b + 8, std::bit_cast<ULONG>(m->m_fFurther));
  le_Store32(b + 12, std::bit_cast<ULONG>(m->m_fProbThreshold));
  models::StoreKeys(b + 16, m->m_Own, kChildCount);
}

void ModelCLS::DecodeOwn(TagRef* self, const BYTE* b, ULONG) {
  auto* m = static_cast<ModelCLS*>(self);
  m->m_uNumPures = le_Load32(b + 0);
  m->m_uBaselineChoice = le_Load32(b + 4);
  m->m_fFurther = std::bit_cast<float>(le_Load32(b + 8));
  m->m_fProbThreshold = std::bit_cast<float>(le_Load32(b + 12));
  // From here the slots hold stored keys, not attached objects.
  models::LoadKeys(b + 16, m->m_Own, kChildCount);
}
