// ModelSMCR: the self-modelling curve resolution model: the chosen
// solution, source names, the description and the stored part.
#include "models/ModelSMCR.h"

#include "foundation/LittleEndian.h"
#include "models/ModelSupport.h"

namespace {

// Two 4-byte counts plus four 4-byte child keys; ReadPartEntry refuses a block shorter than this,
// so another child changes the stored layout.
constexpr ULONG kPartSize = 8 + 4 * ModelSMCR::kChildCount;  // 24

}  // namespace

ModelSMCR::ModelSMCR(const char* name)
    : SlotRecord(name, IDCRES), m_uOptimalSolution(0), m_uSolutionCount(0), m_Own{}, m_SourceNames{} {
  m_uType = TAGREF_TYPE_MODEL_SMCR;
  m_uVersion = kModelVersion;
  InstallEntries<ModelSMCR>();
  m_pDescribe = &GuardedDescribeEntry;
}

float ModelSMCR::GetSolutionFraction() const {
  // One solution (or none) has no range to lie in.
  if (m_uSolutionCount < 2) return 0.0f;
  // Both values become floats before the subtraction, so an optimal solution of 0 cannot wrap
  // around as unsigned. Solution 2 of 5 gives (2 - 1) / (5 - 1) = 0.25.
  return (static_cast<float>(m_uOptimalSolution) - 1.0f) / (static_cast<float>(m_uSolutionCount) - 1.0f);
}

const char* ModelSMCR::GetSubResultName(ULONG source) {
  // The factor count matters only while the slot is empty; changing it later does not rebuild
  // names already made.
  return models::SourceName(&m_SourceNames, m_uFactorCount, source, "ModelSMCR::GetSubResultName");
}

bool ModelSMCR::DescribeEntry(ModelBase* self, ByteBuffer* out) {
  auto* m = static_cast<ModelSMCR*>(self);
  bool ok = m->Describe(out, nullptr);
  ok = ok && out->AppendFormat("Assumed # of Sources: %u\r\n", static_cast<unsigned>(m->m_uFactorCount));
  ok = ok && out->AppendFormat("Optimal solution: %.2f (= %u of %u)", static_cast<double>(m->GetSolutionFraction()),
                               static_cast<unsigned>(m->m_uOptimalSolution), static_cast<unsigned>(m->m_uSolutionCount));
  // The terminating zero is appended only when every earlier append succeeded.
  return ok && out->AppendZero();
}

OwnChildren ModelSMCR::Own(TagRef* self) { return {static_cast<ModelSMCR*>(self)->m_Own, kChildCount}; }

ULONG ModelSMCR::OwnPartSize(ULONG) { return kPartSize; }

// The source names are not among the children Own reports, so DestroyEntry would not release them
// with the other slots.
void ModelSMCR::DestroyOwn(TagRef* self) { static_cast<ModelSMCR*>(self)->m_SourceNames.Release(); }

void ModelSMCR::EncodeOwn(TagRef* self, BYTE* b) {
  auto* m = static_cast<ModelSMCR*>(self);
  le_Store32(b + 0, m->m_uOptimalSolution);
  le_Store32(b + 4, m->m_uSolutionCount);
  // Offsets here and in DecodeOwn must stay in step.
  models::StoreKeys(b + 8, m->m_Own, kChildCount);
}

void ModelSMCR::DecodeOwn(TagRef* self, const BYTE* b, ULONG) {
  auto* m = static_cast<ModelSMCR*>(self);
  m->m_uOptimalSolution = le_Load32(b + 0);
  m->m_uSolutionCount = le_Load32(b + 4);
  models::LoadKeys(b + 8, m->m_Own, kChildCount);
}
