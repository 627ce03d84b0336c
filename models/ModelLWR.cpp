// ModelLWR: the locally weighted regression model: the Y name, the Y range,
// the three cutoffs, the description and the stored part.
#include "models/ModelLWR.h"

#include <bit>

#include "core/Scaling.h"
#include "core/Statistics.h"
#include "foundation/LittleEndian.h"
#include "models/ModelSupport.h"

using models::kNoValue;

namespace {

// The 16 bytes are the four 32-bit fields EncodeOwn writes at offsets 0 to 12, and each child adds
// a 4-byte key. A new field or child changes the stored size, so EncodeOwn and DecodeOwn must
// change with it.
constexpr ULONG kPartSize = 16 + 4 * ModelLWR::kChildCount;  // 28

}  // namespace

// Both counts start at 0, so until they are set or decoded GetCutoffLeverage has no divisor and
// answers 1e38.
ModelLWR::ModelLWR(const char* name)
    : SlotRecord(name, IDLWR), m_uBestFactors(0), m_uBestNeighbors(0), m_uRegressionAlg(0), m_fFurther(0.0f), m_Own{} {
  m_uType = TAGREF_TYPE_MODEL_LWR;
  m_uVersion = kModelVersion;
  InstallEntries<ModelLWR>();
  m_pDescribe = &GuardedDescribeEntry;
}

std::string ModelLWR::RegressionAlgName(ULONG alg) {
  if (alg == IDPLS) return "PLS";
  if (alg == IDPCR) return "PCR";
  // DecodeOwn takes the stored code unchecked, so an unknown one is shown with its number rather
  // than refused.
  return "Illegal value=" + std::to_string(alg);
}

NVectorFloat* ModelLWR::CopyAlgRunX() const { return models::CopyFloats(m_Own[kChildAlgRunX].Object()); }
NVectorFloat* ModelLWR::CopyAlgRunY() const { return models::CopyFloats(m_Own[kChildAlgRunY].Object()); }

bool ModelLWR::SetYName(const char* text) {
  if (text == nullptr) {
    m_Own[kChildYName].Release();
    return true;
  }
  // The array is built before the slot is touched: when that fails, the earlier name is still in
  // place.
  NStringChar* name = models::NewNames(1, [text](ULONG) { return std::string(text); });
  if (name == nullptr) return false;
  if (!m_Own[kChildYName].Attach(name)) {
    // An array the slot did not take has no other owner here, so it is dropped unless something
    // else has tagged it.
    name->DeleteIfUntagged();
    return false;
  }
  return true;
}

const char* ModelLWR::GetYName() const { return models::TextAt(m_Own[kChildYName].Object(), 0); }

bool ModelLWR::YRange(float* minimum, float* maximum) const {
  NVectorFloat* y = GetAlgRunY();
  // The tests run left to right, so MinMax sees only an array with elements. The outputs count
  // only when the result is true.
  return y != nullptr && y->GetNumElements() > 0 && y->MinMax(*minimum, *maximum);
}

float ModelLWR::GetYMinLimit() const {
  float lo = 0.0f, hi = 0.0f;
  return YRange(&lo, &hi) ? lo : kNoValue;
}

float ModelLWR::GetYMaxLimit() const {
  float lo = 0.0f, hi = 0.0f;
  return YRange(&lo, &hi) ? hi : kNoValue;
}

// ---- cutoffs -------------------------------------------------------------------------------

float ModelLWR::GetCutoffMDist(float p) {
  if (!CheckProbability(p, "ModelLWR::GetCutoffMDist")) return kNoValue;
  // Each local model is built from the neighbours alone, so their count stands where ModelPCA
  // passes its sample count.
  return MDistCutoff(p, m_uBestNeighbors, m_uBestFactors);
}

float ModelLWR::GetCutoffFRatio(float p) {
  if (!CheckProbability(p, "ModelLWR::GetCutoffFRatio")) return kNoValue;
  // The cast comes first so that the whole subtraction is signed. With 20 neighbours, 4 factors
  // and a reduction of 1, d is 15; with 3 neighbours and 5 factors it is -3.
  const LONGLONG d = static_cast<LONGLONG>(m_uBestNeighbors) - m_uBestFactors -
                     CompsReduce(static_cast<SCALING>(m_uScalingChoice), m_uBestNeighbors, m_uIncludedXCount);
  // Fewer neighbours than factors and centring: no degrees of freedom (never
  // a wrapped count of some four billion).
  if (d < 0) return kNoValue;
  // A d of 0 is raised to 1 and still gets a cutoff; only a negative d does not.
  return models::Bounded(FTabl(1, d < 2 ? 1u : static_cast<ULONG>(d), p));
}

float ModelLWR::GetCutoffLeverage() const {
  if (m_uBestNeighbors == 0) return kNoValue;
  // With 3 factors and 20 neighbours this is 0.3; with 12 factors it is 1.2 and is held to 1.
  const float leverage = 2.0f * static_cast<float>(m_uBestFactors) / static_cast<float>(m_uBestNeighbors);
  return leverage > 1.0f ? 1.0f : leverage;
}

// ---- description and entries ---------------------------------------------------------------

bool ModelLWR::DescribeEntry(ModelBase* self, ByteBuffer* out) {
  auto* m = static_cast<ModelLWR*>(self);
  const char* yName = m->GetYName();
  // From here each step runs only if the one before succeeded, so the closing zero is written only
  // after a complete text.
  bool ok = m->Describe(out, nullptr);
  ok = ok && out->AppendFormat("Best Number of Factors: %u\r\n", static_cast<unsigned>(m->m_uBestFactors));
  ok = ok && out->AppendFormat("Best Number of Neighbors: %u\r\n", static_cast<unsigned>(m->m_uBestNeighbors));
  ok = ok && out->AppendFormat("Regression Alg: %s\r\n", RegressionAlgName(m->m_uRegressionAlg).c_str());
  ok = ok && (yName != nullptr ? out->AppendFormat("Y Variable: %s\r\n", yName)
                               : out->AppendText("Y Variable: Not available\r\n"));
  return ok && out->AppendZero();
}

OwnChildren ModelLWR::Own(TagRef* self) {
  // The third value is the index of the string array child; ModelPCA, whose children are all float
  // arrays, gives none.
  return {static_cast<ModelLWR*>(self)->m_Own, kChildCount, kChildYName};
}

ULONG ModelLWR::OwnPartSize(ULONG) { return kPartSize; }

void ModelLWR::EncodeOwn(TagRef* self, BYTE* b) {
  auto* m = static_cast<ModelLWR*>(self);
  le_Store32(b + 0, m->m_uBestFactors);
  le_Store32(b + 4, m->m_uBestNeighbors);
  le_Store32(b + 8, m->m_uRegressionAlg);
  // The float is stored by its bits, so it reads back exactly.
  le_Store32(b + 12, std::bit_cast<ULONG>(m->m_fFurther));
  models::StoreKeys(b + 16, m->m_Own, kChildCount);
}

// The offsets must mirror EncodeOwn. The size is ignored because this part has the same length at
// every version.
void ModelLWR::DecodeOwn(TagRef* self, const BYTE* b, ULONG) {
  auto* m = static_cast<ModelLWR*>(self);
  m->m_uBestFactors = le_Load32(b + 0);
  m->m_uBestNeighbors = le_Load32(b + 4);
  m->m_uRegressionAlg = le_Load32(b + 8);
  m->m_fFurther = std::bit_cast<float>(le_Load32(b + 12));
  models::LoadKeys(b + 16, m->m_Own, kChildCount);
}
