// ModelALS: the alternating least squares model: its constraints and their
// text, source names, the description and the stored part.
#include "models/ModelALS.h"

#include <string>

#include "foundation/LittleEndian.h"
#include "models/ModelSupport.h"

namespace {

// Four bytes of source count, four flag bytes and one closure byte make 9; three child keys of 4
// bytes each bring it to 21. EncodeOwn and DecodeOwn use the same offsets, so a change to the
// layout touches all three.
constexpr ULONG kPartSize = 9 + 4 * ModelALS::kChildCount;  // 21
constexpr const char* kClosureNames[ModelALS::kClosureChoices] = {"None", "Amounts", "Profiles"};

// The constraint of a pair of flags.
const char* PairText(bool amounts, bool profiles) {
  return amounts && profiles ? "Amounts & Profiles" : amounts ? "Amounts" : profiles ? "Profiles" : "None";
}

}  // namespace

ModelALS::ModelALS(const char* name)
    : SlotRecord(name, IDALS),
      m_uNumSources(0),
      m_bUniAmounts(0),
      m_bNonNegAmounts(0),
      m_uClosure(0),
      m_bUniProfiles(0),
      m_bNonNegProfiles(0),
      m_Own{},
      m_SourceNames{},
      m_pszConstraints(nullptr) {
  m_uType = TAGREF_TYPE_MODEL_ALS;
  m_uVersion = kModelVersion;
  // ModelBase's constructor has already installed its own entries and a describe entry that just
  // returns false, so these two lines must run after it to take effect.
  InstallEntries<ModelALS>();
  m_pDescribe = &GuardedDescribeEntry;
}

// Set the constraints before the first GetConstraintsText, because that text is built once and
// then kept. A flag keeps its low byte only, so 256 counts as not set.
void ModelALS::SetConstraints(ULONG uniAmounts, ULONG nonNegAmounts, ULONG uniProfiles, ULONG nonNegProfiles,
                              ULONG closure) {
  m_bUniAmounts = static_cast<BYTE>(uniAmounts);
  m_bNonNegAmounts = static_cast<BYTE>(nonNegAmounts);
  m_bUniProfiles = static_cast<BYTE>(uniProfiles);
  m_bNonNegProfiles = static_cast<BYTE>(nonNegProfiles);
  m_uClosure = closure;
}

// The upper bound is the factor count from ModelBase, not m_uNumSources.
const char* ModelALS::GetSubResultName(ULONG source) {
  return models::SourceName(&m_SourceNames, m_uFactorCount, source, "ModelALS::GetSubResultName");
}

// With closure 1, only the amounts non-negative and no unimodality, the lines read "Amounts",
// "Amounts" and "None". If building fails the field stays null, null is returned, and the next
// call tries again.
const char* ModelALS::GetConstraintsText() {
  if (m_pszConstraints == nullptr) {
    models::Guarded("ModelALS::GetConstraintsText", false, [&] {
      const std::string text = "Closure Choice: " + models::NameIn(kClosureNames, kClosureChoices, m_uClosure) +
                               "\r\nNon-negativity constraints: " +
                               PairText(NonNegativeAmounts(), NonNegativeProfiles()) +
                               "\r\nUnimodality constraints: " + PairText(UnimodalAmounts(), UnimodalProfiles());
      return SetString(&m_pszConstraints, text.c_str());
    });
  }
  return m_pszConstraints;
}

bool ModelALS::DescribeEntry(ModelBase* self, ByteBuffer* out) {
  auto* m = static_cast<ModelALS*>(self);
  const char* constraints = m->GetConstraintsText();
  // Describe refuses a null buffer, and the chained ok then keeps the lines below from touching
  // it.
  bool ok = m->Describe(out, nullptr);
  ok = ok && out->AppendFormat("Assumed # of Sources: %u\r\n", static_cast<unsigned>(m->m_uNumSources));
  ok = ok && constraints != nullptr && out->AppendText(constraints);
  // The zero is added here because Describe leaves the text open for a derived model's own lines.
  return ok && out->AppendZero();
}

OwnChildren ModelALS::Own(TagRef* self) { return {static_cast<ModelALS*>(self)->m_Own, kChildCount}; }

ULONG ModelALS::OwnPartSize(ULONG) { return kPartSize; }

void ModelALS::DestroyOwn(TagRef* self) {
  auto* m = static_cast<ModelALS*>(self);
  m->m_SourceNames.Release();
  SetString(&m->m_pszConstraints, nullptr);
}

void ModelALS::EncodeOwn(TagRef* self, BYTE* b) {
  auto* m = static_cast<ModelALS*>(self);
  le_Store32(b, m->m_uNumSources);
  b[4] = m->m_bUniAmounts != 0 ? 1 : 0;
  b[5] = m->m_bNonNegAmounts != 0 ? 1 : 0;
  b[6] = m->m_bUniProfiles != 0 ? 1 : 0;
  b[7] = m->m_bNonNegProfiles != 0 ? 1 : 0;
  // One byte is stored, so only closure values up to 127 come back unchanged through the sign
  // extension in DecodeOwn.
  b[8] = static_cast<BYTE>(m->m_uClosure);
  models::StoreKeys(b + 9, m->m_Own, kChildCount);
}

void ModelALS::DecodeOwn(TagRef* self, const BYTE* b, ULONG) {
  auto* m = static_cast<ModelALS*>(self);
  m->m_uNumSources = le_Load32(b);
  // Each flag is written as 0 or 1; another byte is kept in mind for the
  // checks of a record read from a file (models/ModelChecks.h).
  m->m_bFlagOutOfRange = b[4] > 1 || b[5] > 1 || b[6] > 1 || b[7] > 1 ? 1 : 0;
  m->m_bUniAmounts = b[4] != 0 ? 1 : 0;
  m->m_bNonNegAmounts = b[5] != 0 ? 1 : 0;
  m->m_bUniProfiles = b[6] != 0 ? 1 : 0;
  m->m_bNonNegProfiles = b[7] != 0 ? 1 : 0;
  m->m_uClosure = models::SignExtended(b[8]);
  models::LoadKeys(b + 9, m->m_Own, kChildCount);
}
