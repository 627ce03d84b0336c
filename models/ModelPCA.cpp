// ModelPCA: the principal component model: residual deviations, the four
// outlier cutoffs, the description and the stored part of each version.
#include "models/ModelPCA.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/Scaling.h"
#include "core/Statistics.h"
#include "core/Vector.h"
#include "foundation/LittleEndian.h"
#include "models/ModelSupport.h"

using models::kNoValue;

namespace {

constexpr ULONG kKeysAt = 4;
constexpr ULONG kStoredBeforeQ = 7;  // children 0 to 6 keep their keys at offset 4
// 4 bytes of factor count and seven 4-byte keys. It is also the offset of the probability, which
// version 2 appends.
constexpr ULONG kPartV1 = 32;
// Also the offset of the Q threshold key, which version 3 appends.
constexpr ULONG kPartV2 = 36;
constexpr ULONG kPartV3 = 40;

}  // namespace

ModelPCA::ModelPCA(const char* name)
    : SlotRecord(name, IDPCA), m_uOptimalFactors(0), m_Own{}, m_fProbability(0.0f) {
  m_uType = TAGREF_TYPE_MODEL_PCA;
  m_uVersion = kModelVersion;
  InstallEntries<ModelPCA>();
  m_pDescribe = &GuardedDescribeEntry;
}

bool ModelPCA::SetQcrit(NVectorFloat* a) {
  // A null goes on to Assign unchecked. A refused array returns before the slot is touched, so the
  // thresholds already held stay.
  if (a != nullptr && a->GetNumDims() != 2) return false;
  return m_Own[kChildQThresholds].Assign(a);
}

NVectorFloat* ModelPCA::CopyTransferX() const { return models::CopyFloats(m_Own[kChildTransferX].Object()); }

LONGLONG ModelPCA::ResidualDegrees() const {
  // With 20 samples, 3 factors and a reduction of 1 this is 16; with 3 samples and 4 factors it is
  // -2. The callers treat a negative result differently: GetCutoffSmpResid gives up,
  // GetCutoffFRatio uses 1.
  return static_cast<LONGLONG>(m_uSampleCount) - m_uOptimalFactors -
         CompsReduce(static_cast<SCALING>(m_uScalingChoice), m_uSampleCount, m_uIncludedXCount);
}

bool ModelPCA::ComputeResidualStdDevs(Vector* r) {
  if (r == nullptr) return false;
  const ULONG factors = m_uFactorCount;
  const LONGLONG n = m_uSampleCount;
  const LONGLONG v = m_uIncludedXCount;
  const LONGLONG c = CompsReduce(static_cast<SCALING>(m_uScalingChoice), m_uSampleCount, m_uIncludedXCount);
  // One entry per computed factor, not just up to the optimal one, so GetCutoffSmpResid can follow
  // a later change of the optimal count within that range.
  auto* sd = new NVectorFloat(1, factors);
  if (sd == nullptr) return false;
  for (ULONG k = 1; k <= factors; ++k) {
    double s = 0.0;
    // The first two tests keep both factors of the divisor positive, the third keeps the read
    // inside r. An entry that fails any of them stays 0.
    if (k < v && k < n - c && k <= r->Size()) {
      // For example r = 34, v = 10, n = 20, c = 1 and k = 2 give 34 / (8 * 17) = 0.25, so the
      // deviation is 0.5.
      s = std::sqrt(static_cast<double>(r->Get(k)) / (static_cast<double>(v - k) * static_cast<double>(n - k - c)));
    }
    // r counts from 1 but the stored vector from 0, hence k - 1.
    sd->Set(models::Bounded(s), k - 1);
  }
  if (!m_Own[kChildResidualSD].Attach(sd)) {
    sd->DeleteIfUntagged();
    return false;
  }
  return true;
}

// ---- cutoffs -------------------------------------------------------------------------------

float ModelPCA::GetCutoffMDist(float p) {
  if (!CheckProbability(p, "ModelPCA::GetCutoffMDist")) return kNoValue;
  return MDistCutoff(p, m_uSampleCount, m_uOptimalFactors);
}

float ModelPCA::GetCutoffSmpResid(float p) {
  if (!CheckProbability(p, "ModelPCA::GetCutoffSmpResid")) return kNoValue;
  // Fewer samples than factors and centring leave no degrees of freedom:
  // no cutoff (never a wrapped count of some four billion).
  const LONGLONG d = ResidualDegrees();
  const ULONG k = m_uOptimalFactors;
  // With no factors k - 1 would wrap, so the lookup is skipped and the missing value fails the
  // next test.
  const float s = k == 0 ? kNoValue : models::FloatAt(m_Own[kChildResidualSD].Object(), {k - 1}, kNoValue);
  if (d < 0 || m_uSampleCount == 0 || s >= kNoValue) return kNoValue;
  // Only the table lookup raises d to 1. The factor d / n below keeps the true d, so d = 0 gives a
  // cutoff of 0.
  const float f = FTabl(1, static_cast<ULONG>(std::max<LONGLONG>(d, 1)), p);
  if (f >= kNoValue) return kNoValue;
  // For example f = 4, d = 16, n = 25 and s = 0.5 give 2 * 0.8 * 0.5 = 0.8.
  return models::Bounded(std::sqrt(static_cast<double>(f)) *
                         std::sqrt(static_cast<double>(static_cast<float>(d) / static_cast<float>(m_uSampleCount))) *
                         s);
}

float ModelPCA::GetCutoffFRatio(float p) {
  if (!CheckProbability(p, "ModelPCA::GetCutoffFRatio")) return kNoValue;
  const LONGLONG d = ResidualDegrees();
  // A negative d also counts as 1 here, where GetCutoffSmpResid returns no cutoff.
  return models::Bounded(FTabl(1, d <= 1 ? 1u : static_cast<ULONG>(d), p));
}

float ModelPCA::GetCutoffQ(float p) {
  if (!CheckProbability(p, "ModelPCA::GetCutoffQ")) return kNoValue;
  TagRef* thetas = m_Own[kChildQThresholds].Object();
  // A model without threshold data answers 0, not 1e38, so a caller must tell the two apart.
  if (thetas == nullptr) return 0.0f;
  const ULONG k = m_uOptimalFactors;
  if (k == 0) return kNoValue;  // row k - 1 does not exist
  const double t1 = models::FloatAt(thetas, {k - 1, 0}, kNoValue);
  const double t2 = models::FloatAt(thetas, {k - 1, 1}, kNoValue);
  const double t3 = models::FloatAt(thetas, {k - 1, 2}, kNoValue);
  if (t1 >= kNoValue || t2 >= kNoValue || t3 >= kNoValue) return kNoValue;
  const float z = NormInv(p, 0.0f, 1.0f);
  if (z >= kNoValue) return 0.0f;
  // Thetas that are no sums of positive eigenvalues admit no limit.
  if (!(t1 > 0.0) || !(t2 > 0.0)) return kNoValue;
  // Two residual eigenvalues of 1 make all three thetas 2, and h0 = 1 - 8 / 12 = 1/3.
  const double h0 = 1.0 - 2.0 * t1 * t3 / (3.0 * t2 * t2);
  // h0 is a divisor in the last step.
  if (h0 == 0.0) return kNoValue;
  // With those thetas and z = 1.645 this is 0.548 + 1 - 0.111, about 1.437.
  const double inner = z * std::sqrt(2.0 * t2) * h0 / t1 + 1.0 + t2 * h0 * (h0 - 1.0) / (t1 * t1);
  // The logarithm needs a positive argument; written as a negation, the test also turns away NaN.
  if (!(inner > 0.0)) return kNoValue;
  // This is t1 * inner^(1 / h0) worked in logarithms. The example gives 2 * 1.437^3, about 5.94.
  return models::Bounded(std::exp(std::log(inner) / h0 + std::log(t1)));
}

// ---- description and entries ---------------------------------------------------------------

bool ModelPCA::DescribeEntry(ModelBase* self, ByteBuffer* out) {
  auto* m = static_cast<ModelPCA*>(self);
  bool ok = m->Describe(out, nullptr);
  ok = ok && out->AppendFormat("Optimal factor: %u\r\n", static_cast<unsigned>(m->m_uOptimalFactors));
  ok = ok && out->AppendFormat("Probability: %.4f\r\n", static_cast<double>(m->m_fProbability));
  if (m->HasQThresholds()) ok = ok && out->AppendText("Contains Q Threshold Info\r\n");
  return ok && out->AppendZero();
}

OwnChildren ModelPCA::Own(TagRef* self) { return {static_cast<ModelPCA*>(self)->m_Own, kChildCount}; }

ULONG ModelPCA::OwnPartSize(ULONG version) { return version < 2 ? kPartV1 : version == 2 ? kPartV2 : kPartV3; }

void ModelPCA::EncodeOwn(TagRef* self, BYTE* b) {
  auto* m = static_cast<ModelPCA*>(self);
  // No size is passed in, so it is worked out from the record's own version. An older record must
  // get only the fields its shorter part has room for.
  const ULONG size = OwnPartSize(self->m_uVersion);
  le_Store32(b, m->m_uOptimalFactors);
  models::StoreKeys(b + kKeysAt, m->m_Own, kStoredBeforeQ);
  if (size >= kPartV2) le_Store32(b + kPartV1, std::bit_cast<ULONG>(m->m_fProbability));
  if (size >= kPartV3) models::StoreKeys(b + kPartV2, &m->m_Own[kChildQThresholds], 1);
}

void ModelPCA::DecodeOwn(TagRef* self, const BYTE* b, ULONG size) {
  auto* m = static_cast<ModelPCA*>(self);
  m->m_uOptimalFactors = le_Load32(b);
  models::LoadKeys(b + kKeysAt, m->m_Own, kStoredBeforeQ);
  // For a version 1 part the probability is left as it was, 0 in a newly made model.
  if (size >= kPartV2) m->m_fProbability = std::bit_cast<float>(le_Load32(b + kPartV1));
  // Before version 3 there is no Q threshold child.
  if (size >= kPartV3) {
    models::LoadKeys(b + kPartV2, &m->m_Own[kChildQThresholds], 1);
  } else {
    m->m_Own[kChildQThresholds].SetStoredKey(0);
  }
}

bool ModelPCA::SetChildEntry(TagRef* self, ULONG index, TagRef* child) {
  auto* m = static_cast<ModelPCA*>(self);
  // Child indices count the base's children first. The type is tested before the cast, so
  // GetNumDims is asked only of a float array.
  if (index == BaseChildren(self) + kChildQThresholds && child != nullptr &&
      child->GetType() == TAGREF_TYPE_NVECTOR_FLOAT && static_cast<NVectorFloat*>(child)->GetNumDims() != 2) {
    // Accepted but not kept: the slot is left empty, not with its key.
    m->m_Own[kChildQThresholds].SetStoredKey(0);
    return true;
  }
  return SlotRecord::SetChildEntry(self, index, child);
}
