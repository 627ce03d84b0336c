// ModelSIMCA and SIMCAClassModel: the SIMCA model and its class models:
// class accessors, class information, names, residuals and the class
// distance cutoff, the description and the stored parts.
#include "models/ModelSIMCA.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/Scaling.h"
#include "core/Statistics.h"
#include "foundation/ErrorStack.h"
#include "foundation/LittleEndian.h"
#include "models/ModelSupport.h"

using models::kNoValue;

namespace {

// The 30 bytes are five 32-bit counts (20), two floats (8) and two one-byte flags (2); the seven
// child keys follow.
constexpr ULONG kClassPartSize = 30 + 4 * SIMCAClassModel::kChildCount;  // 58
// The 9 bytes are the class count (4), the probability threshold (4) and the scope in one byte;
// the four child keys follow.
constexpr ULONG kModelPartSize = 9 + 4 * ModelSIMCA::kChildCount;         // 25
constexpr const char kIndexText[] = "Supplied index (%i) is out of range.";

}  // namespace

// ---- SIMCAClassModel -------------------------------------------------------------------------

SIMCAClassModel::SIMCAClassModel()
    : m_uMaxFactors(0),
      m_uNumVariables(0),
      m_uClassSize(0),
      m_uOptimalFactors(0),
      m_uFurtherCount(0),
      m_fClassValue(0.0f),
      m_fTotalVariance(0.0f),
      m_uFlag1(0),
      m_uFlag2(0),
      m_Slots{} {
  m_uType = TAGREF_TYPE_SIMCA_CLASS_MODEL;
  m_uVersion = kModelVersion;
  InstallEntries<SIMCAClassModel>();
}

// The arguments come in a different order from the fields and from the stored part. Several
// neighbours share the type ULONG, so a swapped pair would compile without complaint.
void SIMCAClassModel::SetSettings(ULONG maxFactors, float classValue, ULONG classSize, ULONG numVariables,
                                  ULONG furtherCount, ULONG optimalFactors, float totalVariance, ULONG flag1,
                                  ULONG flag2) {
  m_uMaxFactors = maxFactors;
  m_fClassValue = classValue;
  m_uClassSize = classSize;
  m_uNumVariables = numVariables;
  m_uFurtherCount = furtherCount;
  m_uOptimalFactors = optimalFactors;
  m_fTotalVariance = totalVariance;
  m_uFlag1 = flag1;
  m_uFlag2 = flag2;
}

float SIMCAClassModel::ModelResidual() const {
  TagRef* s = m_Slots[kChildS].Object();
  double ss = 0.0;
  // Sums the squares of the first optimal-factor-count diagonal entries of S: 3 and 2 give 13.
  // With no factors the loop does not run, S is not needed and the sum stays 0.
  for (ULONG i = 0; i < m_uOptimalFactors; ++i) {
    // Only the diagonal S holds: an entry beyond it leaves no residual.
    const float d = models::FloatAt(s, {i, i}, kNoValue);
    // One missing entry ends the calculation, since a partial sum would pass for a model with
    // fewer factors.
    if (d >= kNoValue) return kNoValue;
    ss += static_cast<double>(d) * d;
  }
  // The sum of squares goes in beside the total variance, the class size and the variable count,
  // all from the same class model, so SetSettings and the S array must describe the same fit.
  return models::Bounded(ComputeModelRSD(m_uClassSize, m_uNumVariables, m_uOptimalFactors, m_fTotalVariance,
                                         static_cast<float>(ss)));
}

OwnChildren SIMCAClassModel::Own(TagRef* self) {
  return {static_cast<SIMCAClassModel*>(self)->m_Slots, kChildCount};
}

ULONG SIMCAClassModel::OwnPartSize(ULONG) { return kClassPartSize; }

void SIMCAClassModel::EncodeOwn(TagRef* self, BYTE* b) {
  auto* c = static_cast<SIMCAClassModel*>(self);
  // This order fixes the stored layout, and DecodeOwn lists its targets in the same order. It is
  // not the argument order of SetSettings.
  const ULONG words[5] = {c->m_uMaxFactors, c->m_uNumVariables, c->m_uClassSize, c->m_uOptimalFactors,
                          c->m_uFurtherCount};
  for (ULONG i = 0; i < 5; ++i) le_Store32(b + 4 * i, words[i]);
  le_Store32(b + 20, std::bit_cast<ULONG>(c->m_fClassValue));
  le_Store32(b + 24, std::bit_cast<ULONG>(c->m_fTotalVariance));
  // Only the low byte of each flag is kept, so a value such as 256 would be stored as 0.
  b[28] = static_cast<BYTE>(c->m_uFlag1);
  b[29] = static_cast<BYTE>(c->m_uFlag2);
  models::StoreKeys(b + 30, c->m_Slots, kChildCount);
}

void SIMCAClassModel::DecodeOwn(TagRef* self, const BYTE* b, ULONG) {
  auto* c = static_cast<SIMCAClassModel*>(self);
  ULONG* const words[5] = {&c->m_uMaxFactors, &c->m_uNumVariables, &c->m_uClassSize, &c->m_uOptimalFactors,
                           &c->m_uFurtherCount};
  // The pointers let one loop fill separate fields; entry i reads offset 4 * i, so the five counts
  // take bytes 0 to 19.
  for (ULONG i = 0; i < 5; ++i) *words[i] = le_Load32(b + 4 * i);
  c->m_fClassValue = std::bit_cast<float>(le_Load32(b + 20));
  c->m_fTotalVariance = std::bit_cast<float>(le_Load32(b + 24));
  c->m_uFlag1 = models::SignExtended(b[28]);
  c->m_uFlag2 = models::SignExtended(b[29]);
  models::LoadKeys(b + 30, c->m_Slots, kChildCount);
}

// ---- ModelSIMCA: classes ---------------------------------------------------------------------

ModelSIMCA::ModelSIMCA(const char* name)
    : SlotRecord(name, IDSIMCA),
      m_uClassCount(0),
      m_fProbThreshold(-1.0f),
      m_uScope(0),
      m_Own{},
      m_pClassModels(nullptr),
      m_bClassTextBuilt(0) {
  m_uType = TAGREF_TYPE_MODEL_SIMCA;
  m_uVersion = kModelVersion;
  InstallEntries<ModelSIMCA>();
  m_pDescribe = &GuardedDescribeEntry;
}

bool ModelSIMCA::CreateClassModels(ULONG count) { return CreateEntries<SIMCAClassModel>(count); }

SIMCAClassModel* ModelSIMCA::GetClassModel(ULONG i) const {
  // The count alone does not prove that the table exists, because DecodeOwn sets it without making
  // one, so the pointer is tested first. The accessors and setters here that reach a class model
  // directly rely on this null answer.
  return m_pClassModels != nullptr && i < m_uClassCount ? m_pClassModels[i].As<SIMCAClassModel>() : nullptr;
}

bool ModelSIMCA::SetClassSettings(ULONG c, ULONG maxFactors, float classValue, ULONG classSize, ULONG numVariables,
                                  ULONG furtherCount, ULONG optimalFactors, float totalVariance, ULONG flag1,
                                  ULONG flag2) {
  SIMCAClassModel* m = GetClassModel(c);
  // Without the class model nothing is changed.
  if (m == nullptr) return false;
  m->SetSettings(maxFactors, classValue, classSize, numVariables, furtherCount, optimalFactors, totalVariance, flag1,
                 flag2);
  return true;
}

// The fallback is 0, not 1e38, so a missing class looks the same as a class whose value is 0.
float ModelSIMCA::GetClassValue(ULONG c) const { return FromClass(c, &SIMCAClassModel::GetClassValue, 0.0f); }
ULONG ModelSIMCA::GetClassMaxFactors(ULONG c) const { return FromClass(c, &SIMCAClassModel::GetMaxFactors, 0u); }
ULONG ModelSIMCA::GetClassNumVariables(ULONG c) const { return FromClass(c, &SIMCAClassModel::GetNumVariables, 0u); }
ULONG ModelSIMCA::GetClassSize(ULONG c) const { return FromClass(c, &SIMCAClassModel::GetClassSize, 0u); }
ULONG ModelSIMCA::GetClassOptimalFactors(ULONG c) const {
  return FromClass(c, &SIMCAClassModel::GetOptimalFactors, 0u);
}
float ModelSIMCA::GetClassTotalVariance(ULONG c) const {
  return FromClass(c, &SIMCAClassModel::GetTotalVariance, 0.0f);
}
NVectorFloat* ModelSIMCA::GetClassArray(ULONG c, ULONG child) const {
  const SIMCAClassModel* m = GetClassModel(c);
  // Null stands both for a missing class model and for a class without that array.
  return m != nullptr ? m->GetArray(child) : nullptr;
}

bool ModelSIMCA::SetClassArray(ULONG c, ULONG child, NVectorFloat* a) {
  SIMCAClassModel* m = GetClassModel(c);
  return m != nullptr && m->SetArray(child, a);
}

bool ModelSIMCA::SetClassUSV(ULONG c, NVectorFloat* u, NVectorFloat* s, NVectorFloat* v) {
  // The three are set in turn and the first refusal stops the rest. If S is refused, U has already
  // been replaced and V is as it was, so after a false the three may not belong together.
  return SetClassArray(c, SIMCAClassModel::kChildU, u) && SetClassArray(c, SIMCAClassModel::kChildS, s) &&
         SetClassArray(c, SIMCAClassModel::kChildV, v);
}

NVectorFloat* ModelSIMCA::CopyClassTransferX(ULONG c) const {
  return models::CopyFloats(GetClassArray(c, SIMCAClassModel::kChildTransferX));
}

ULONG ModelSIMCA::GetTotalSampleCount() const {
  ULONG total = 0;
  // A class without a model adds 0 to the total.
  for (ULONG c = 0; c < HeldClasses(); ++c) total += GetClassSize(c);
  return total;
}

NVectorFloat* ModelSIMCA::GenClassInfo() const {
  const ULONG classes = HeldClasses();
  // No classes gives null rather than an empty array, and GenClassInfoFromTransferX passes that
  // null on.
  if (classes == 0) return nullptr;
  // Two dimensions, the class in dimension 0 and two rows in dimension 1. A second class with
  // value 2 and 15 samples puts 2 at (1, 0) and 15 at (1, 1).
  auto* info = new NVectorFloat(2, classes, 2);
  for (ULONG c = 0; info != nullptr && c < classes; ++c) {
    info->Set(GetClassValue(c), c, 0);
    info->Set(static_cast<float>(GetClassSize(c)), c, 1);
  }
  return info;
}

NVectorFloat* ModelSIMCA::GenClassInfoFromTransferX() const {
  // Starts from the ordinary table and replaces only row 1, so the class values stay and the
  // recorded sizes give way to the sample counts of the transfer X.
  NVectorFloat* info = GenClassInfo();
  for (ULONG c = 0; info != nullptr && c < HeldClasses(); ++c) {
    // Samples lie in dimension 1 of the array, so that extent is the class's sample count.
    const ULONG rows = models::Extent(GetClassArray(c, SIMCAClassModel::kChildTransferX), 1);
    info->Set(static_cast<float>(rows), c, 1);
  }
  return info;
}

// ---- names, residuals, cutoff -------------------------------------------------------------

const char* ModelSIMCA::GetSubResultName(ULONG c) {
  static const char kSource[] = "ModelSIMCA::GetSubResultName";
  // c runs from 1 to the class count here, whereas the index i in the naming function below runs
  // from 0, as GetClassValue expects.
  if (!CheckIndex(c, 1, m_uClassCount, kSource)) return nullptr;
  return models::NameOf(
      &m_Own[kChildClassNames], HeldClasses(), [this](ULONG i) { return models::ValueName(GetClassValue(i)); }, c,
      kSource, kIndexText);
}

float ModelSIMCA::ComputeModelResidual(ULONG c) {
  // Without class models no index is valid (count - 1 would wrap).
  if (m_uClassCount == 0 || m_pClassModels == nullptr) {
    models::DeclareOutOfRange("ModelSIMCA::ComputeModelResidual", kIndexText, c);
    return kNoValue;
  }
  // The index is 0-based, unlike in GetSubResultName and GetCutoffClassDist: with 3 classes it may
  // be 0 to 2.
  if (!CheckIndex(c, 0, m_uClassCount - 1, "ModelSIMCA::ComputeModelResidual")) return kNoValue;
  const SIMCAClassModel* m = GetClassModel(c);
  // An index in range can still find no class model in its place.
  return m != nullptr ? m->ModelResidual() : kNoValue;
}

float ModelSIMCA::GetCutoffClassDist(float p, ULONG c) {
  static const char kSource[] = "ModelSIMCA::GetCutoffClassDist";
  if (!CheckProbability(p, kSource) || !CheckIndex(c, 1, m_uClassCount, kSource)) return kNoValue;
  // c is 1-based and the class table 0-based. The check above has already refused 0, so c - 1
  // cannot wrap.
  const SIMCAClassModel* m = GetClassModel(c - 1);
  if (m == nullptr) return kNoValue;
  const float rsd = m->ModelResidual();
  // A class smaller than its factors plus centring has no degrees of
  // freedom left: no cutoff (never a wrapped count of some four billion).
  const LONGLONG d =
      static_cast<LONGLONG>(m->GetClassSize()) - m->GetOptimalFactors() -
      CompsReduce(static_cast<SCALING>(m_uScalingChoice), m->GetClassSize(), m->GetNumVariables());
  // For example 12 samples, 3 factors and a reduction of 1 leave d = 8. A missing residual must
  // stop here as well, or 1e38 would be scaled as if it were a real deviation.
  if (rsd >= kNoValue || d < 0) return kNoValue;
  // A d of 0 is looked up as 1, so a class with exactly no freedom left still gets a cutoff.
  const float f = FTabl(1, d <= 1 ? 1u : static_cast<ULONG>(d), p);
  if (f >= kNoValue) return kNoValue;
  // The cutoff is a distance on the scale of the class residual: f = 4 and a residual of 0.25 give
  // 0.5.
  return models::Bounded(std::sqrt(static_cast<double>(f)) * rsd);
}

const char* ModelSIMCA::GetClassSampleText() { return models::KeepValueSizeText(this, HeldClasses()); }

// ---- description and entries ---------------------------------------------------------------

bool ModelSIMCA::DescribeEntry(ModelBase* self, ByteBuffer* out) {
  auto* m = static_cast<ModelSIMCA*>(self);
  // The class sizes go to the base description as its sample text; ModelPCA and ModelLWR pass null
  // there.
  bool ok = m->Describe(out, m->GetClassSampleText());
  ok = ok && out->AppendFormat("Scope: %s\r\n", m->m_uScope != 0 ? "Global" : "Local");
  // A negative threshold means none was set, as the constructor's -1 does. A threshold of 0 is a
  // real one and prints as 0.000.
  if (m->m_fProbThreshold < 0.0f) {
    ok = ok && out->AppendText("Prob. threshold: Not available\r\n");
  } else {
    // Even the largest float fits: 17 characters of label, 39 digits, 4 for the decimals, 2 for
    // the line end and the closing zero make 63.
    char line[64];
    std::snprintf(line, sizeof line, "Prob. threshold: %.3f\r\n", static_cast<double>(m->m_fProbThreshold));
    // The line is also posted as a message, even when an earlier append has failed; only the
    // append depends on ok.
    err_PostMessage(line);
    ok = ok && out->AppendText(line);
  }
  ok = ok && models::AppendClassVariable(out, m->GetClassVarName());
  ok = ok && out->AppendFormat("Total classes: %u\r\n", static_cast<unsigned>(m->m_uClassCount));
  ok = ok && out->AppendText("Optimal factors:\r\n");
  std::vector<std::string> factors;
  // The list covers the classes held, while the total above prints the stored count.
  for (ULONG c = 0; c < m->HeldClasses(); ++c) factors.push_back(std::to_string(m->GetClassOptimalFactors(c)));
  ok = ok && out->AppendText(models::JoinLines(factors, 10, true).c_str());
  return ok && out->AppendZero();
}

OwnChildren ModelSIMCA::Own(TagRef* self) {
  auto* m = static_cast<ModelSIMCA*>(self);
  // The class table and its count are given by address, so whoever uses this description works on
  // the model's own fields, not on copies. The type code is that of the table's entries.
  return {m->m_Own, kChildCount, kChildClassNames, &m->m_pClassModels, &m->m_uClassCount,
          TAGREF_TYPE_SIMCA_CLASS_MODEL};
}

ULONG ModelSIMCA::OwnPartSize(ULONG) { return kModelPartSize; }

void ModelSIMCA::EncodeOwn(TagRef* self, BYTE* b) {
  auto* m = static_cast<ModelSIMCA*>(self);
  le_Store32(b + 0, m->m_uClassCount);
  le_Store32(b + 4, std::bit_cast<ULONG>(m->m_fProbThreshold));
  // The scope takes a single byte, so the keys begin at the odd offset 9.
  b[8] = static_cast<BYTE>(m->m_uScope);
  models::StoreKeys(b + 9, m->m_Own, kChildCount);
}

void ModelSIMCA::DecodeOwn(TagRef* self, const BYTE* b, ULONG) {
  auto* m = static_cast<ModelSIMCA*>(self);
  // Only the count is read here; the class models themselves are not created, and until they are
  // GetClassModel answers null.
  m->m_uClassCount = le_Load32(b + 0);
  m->m_fProbThreshold = std::bit_cast<float>(le_Load32(b + 4));
  m->m_uScope = models::SignExtended(b[8]);
  models::LoadKeys(b + 9, m->m_Own, kChildCount);
}
