// ModelKNN: the k-nearest-neighbour model: the class table and membership
// read inside their bounds, class information and class X, names, the
// class-fit cutoff, the description and the stored part.
#include "models/ModelKNN.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/Statistics.h"
#include "foundation/LittleEndian.h"
#include "models/ModelSupport.h"

using models::kNoValue;

namespace {

// One word for the neighbour count and nine child keys: 4 + 4 * 9.
constexpr ULONG kPartSize = 4 + 4 * ModelKNN::kChildCount;  // 40
// Extent needed in the class table's second dimension: index 0 holds the class value and index 1
// its size.
constexpr ULONG kInfoRows = 2;
constexpr ULONG kSmallestStart = 1024;

// NaN fails both comparisons and so does not count as zero; MembersOf then keeps such an entry as
// sample 0.
bool IsZero(float v) { return v >= -models::kZeroBand && v <= models::kZeroBand; }

}  // namespace

ModelKNN::ModelKNN(const char* name)
    : SlotRecord(name, IDKNN), m_uOptimalNeighbors(0), m_Own{}, m_bClassTextBuilt(0) {
  m_uType = TAGREF_TYPE_MODEL_KNN;
  m_uVersion = kModelVersion;
  InstallEntries<ModelKNN>();
  m_pDescribe = &GuardedDescribeEntry;
}

NVectorFloat* ModelKNN::CopyClassInfo() const { return models::CopyFloats(m_Own[kChildClassInfo].Object()); }

// ---- classes --------------------------------------------------------------------------------

ULONG ModelKNN::GetNumClasses() const {
  TagRef* table = m_Own[kChildClassInfo].Object();
  // A table of any other shape counts as no classes, which leaves every loop and range check built
  // on this number with nothing to visit.
  return models::DimsOf(table) == 2 && models::Extent(table, 1) >= kInfoRows ? models::Extent(table, 0) : 0;
}

float ModelKNN::GetClassValue(ULONG c) const {
  // Classes count from 0 here and in GetClassSize, but from 1 in GetCutoffClassFit, which
  // subtracts 1 before asking for the size.
  return c < GetNumClasses() ? models::FloatAt(m_Own[kChildClassInfo].Object(), {c, 0}, kNoValue) : kNoValue;
}

ULONG ModelKNN::GetClassSize(ULONG c) const {
  return c < GetNumClasses() ? models::ToUnsigned(models::FloatAt(m_Own[kChildClassInfo].Object(), {c, 1}, 0.0f))
                             : 0;
}

ULONG ModelKNN::GetSmallestClassSize() const {
  // The start value is also a ceiling. Sizes 30, 12 and 45 give 12, but sizes 2000 and 3000 give
  // 1024, as does a model without classes.
  ULONG smallest = kSmallestStart;
  for (ULONG c = 0; c < GetNumClasses(); ++c) smallest = std::min(smallest, GetClassSize(c));
  return smallest;
}

// Each column of the matrix is a class and each row a slot for one sample number. Members are
// appended, so the caller must pass an empty vector. False means that the class has no column; a
// class with only zero slots gives true and no members.
bool ModelKNN::MembersOf(ULONG c, std::vector<ULONG>* members) const {
  TagRef* matrix = m_Own[kChildMembers].Object();
  if (models::DimsOf(matrix) != 2 || c >= models::Extent(matrix, 1)) return false;
  const ULONG slots = models::Extent(matrix, 0);
  for (ULONG j = 0; j < slots; ++j) {
    const float entry = models::FloatAt(matrix, {j, c}, 0.0f);
    // An unused slot is skipped and does not end the list, so members after a gap are still found.
    if (IsZero(entry)) continue;
    // A member that names no sample keeps its place as sample 0.
    const double number = std::trunc(static_cast<double>(entry));
    // The range is tested before the cast because converting a double outside the range of ULONG
    // is undefined. An entry of 7.9 becomes sample 7, while -3 becomes 0.
    members->push_back(number >= 1.0 && number <= 4294967295.0 ? static_cast<ULONG>(number) : 0);
  }
  return true;
}

NVectorFloat* ModelKNN::GenClassInfo() const {
  const ULONG classes = GetNumClasses();
  if (classes == 0) return nullptr;
  auto* info = new NVectorFloat(2, classes, kInfoRows);
  const bool ok = info != nullptr && models::Guarded("ModelKNN::GenClassInfo", false, [&] {
    for (ULONG c = 0; c < classes; ++c) {
      std::vector<ULONG> members;
      // The result is not needed: a class without a column leaves the vector empty and is given
      // size 0. The size thus comes from counting the members, not from the stored table.
      MembersOf(c, &members);
      info->Set(GetClassValue(c), c, 0);
      info->Set(static_cast<float>(members.size()), c, 1);
    }
    return true;
  });
  // Nothing has tagged the new array yet, so on failure it has to be disposed of here.
  if (!ok && info != nullptr) info->DeleteIfUntagged();
  return ok ? info : nullptr;
}

NVectorFloat* ModelKNN::GenClassX(ULONG c) const {
  return models::Guarded("ModelKNN::GenClassX", static_cast<NVectorFloat*>(nullptr), [&]() -> NVectorFloat* {
    std::vector<ULONG> members;
    TagRef* x = m_Own[kChildAlgRunX].Object();
    // The X matrix holds variables in its first dimension and samples in its second. Both extents
    // are used only after the test for two dimensions below.
    const ULONG variables = models::Extent(x, 0);
    const ULONG samples = models::Extent(x, 1);
    if (!MembersOf(c, &members) || members.empty() || models::DimsOf(x) != 2) return nullptr;
    // All members are checked before the array is made, so one number outside 1 to the sample
    // count, the placeholder 0 included, refuses the whole class with nothing to free.
    for (ULONG s : members) {
      if (s == 0 || s > samples) return nullptr;
    }
    auto* classX = new NVectorFloat(2, variables, static_cast<ULONG>(members.size()));
    for (ULONG m = 0; classX != nullptr && m < members.size(); ++m) {
      // Sample numbers count from 1: a member 7 is read from column 6 and written to column m, its
      // place in the member list.
      for (ULONG v = 0; v < variables; ++v) classX->Set(models::FloatAt(x, {v, members[m] - 1}, 0.0f), v, m);
    }
    return classX;
  });
}

// ---- names and cutoff ---------------------------------------------------------------------

const char* ModelKNN::GetSubResultName(ULONG c) {
  // When a name is made from the class value, the function passed here takes a 0-based index, as
  // GetClassValue does.
  return models::NameOf(
      &m_Own[kChildClassNames], GetNumClasses(), [this](ULONG i) { return models::ValueName(GetClassValue(i)); }, c,
      "ModelKNN::GetSubResultName", "Class index (%i) is out of range.");
}

float ModelKNN::GetCutoffClassFit(float p, ULONG c) {
  static const char kSource[] = "ModelKNN::GetCutoffClassFit";
  if (!CheckProbability(p, kSource) || !CheckIndex(c, 1, GetNumClasses(), kSource)) return kNoValue;
  const ULONG size = GetClassSize(c - 1);
  // Centring uses up one degree of freedom: a class of 12 enters Ttabl with 11 when the data are
  // centred, otherwise with 12.
  const bool centred = m_uScalingChoice == kScaleAuto || m_uScalingChoice == kScaleMeanCenter;
  // An empty class has no degrees of freedom (never a wrapped size - 1).
  if (size == 0 || (centred && size == 1)) return kNoValue;
  return models::Bounded(Ttabl(centred ? size - 1 : size, p));
}

const char* ModelKNN::GetClassSampleText() { return models::KeepValueSizeText(this, GetNumClasses()); }

// ---- description and entries ---------------------------------------------------------------

bool ModelKNN::DescribeEntry(ModelBase* self, ByteBuffer* out) {
  auto* m = static_cast<ModelKNN*>(self);
  // Each step runs only if the ones before it succeeded, so the first failed append ends the text
  // and makes the result false.
  bool ok = m->Describe(out, m->GetClassSampleText());
  ok = ok && models::AppendClassVariable(out, m->GetClassVarName());
  ok = ok && out->AppendFormat("Optimal neighbors: %u", static_cast<unsigned>(m->m_uOptimalNeighbors));
  return ok && out->AppendZero();
}

OwnChildren ModelKNN::Own(TagRef* self) {
  return {static_cast<ModelKNN*>(self)->m_Own, kChildCount, kChildClassNames};
}

ULONG ModelKNN::OwnPartSize(ULONG) { return kPartSize; }

void ModelKNN::EncodeOwn(TagRef* self, BYTE* b) {
  auto* m = static_cast<ModelKNN*>(self);
  // The neighbour count takes bytes 0 to 3 and the keys follow from byte 4; DecodeOwn depends on
  // the same layout.
  le_Store32(b, m->m_uOptimalNeighbors);
  models::StoreKeys(b + 4, m->m_Own, kChildCount);
}

void ModelKNN::DecodeOwn(TagRef* self, const BYTE* b, ULONG) {
  auto* m = static_cast<ModelKNN*>(self);
  m->m_uOptimalNeighbors = le_Load32(b);
  models::LoadKeys(b + 4, m->m_Own, kChildCount);
}
