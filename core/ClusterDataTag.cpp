// ClusterDataTag: the stored result of a hierarchical cluster analysis, its
// bounded merge accessors and its one stored part with four child keys.
#include "core/ClusterDataTag.h"

#include <bit>
#include <cstring>

#include "foundation/StreamProxy.h"

namespace {

// Keeps four per-merge arrays as tagged children of one record and stores that record as a single
// part. Integer and distance getters read through a shared bounds check, while setters pass values
// to the arrays themselves. When a file is read, ReadPartEntry first fills the slots with stored
// keys, and SetChildEntry then replaces a key with the real array once its type is accepted.
constexpr ULONG kOwnBytes = 4 + 4 * ClusterDataTag::kChildCount;  // distance and four keys
constexpr float kMissingDist = -1.0f;
constexpr LONG kMissingInt = -1;

// The element of merge i of a one-dimensional array, or null beyond it.
void* MergeElement(NVector* array, ULONG i) {
  // The dimension is checked first because a single index is passed on. With a high mark of 5,
  // index 4 is read and index 5 gives null.
  if (array == nullptr || array->GetNumDims() != 1 || i >= array->GetHighMark(0)) return nullptr;
  return array->ElementAtNoGrow(&i, 1, nullptr);
}

}  // namespace

ClusterDataTag::ClusterDataTag() : m_fMaxDist(0.0f), m_Arrays{} {
  m_uType = TAGREF_TYPE_CLUSTER_DATA;
  m_uVersion = kClusterDataVersion;
  InstallEntries<ClusterDataTag>();
}

ClusterDataTag::ClusterDataTag(ULONG n) : ClusterDataTag() {
  TagRef* arrays[kChildCount] = {new NVectorInt(1, n), new NVectorInt(1, n), new NVectorInt(1, n),
                                 new NVectorFloat(1, n)};
  for (ULONG c = 0; c < kChildCount; ++c) {
    // Attach fails when the array cannot be tagged. No slot holds it then, so it has to be deleted
    // here.
    if (arrays[c] != nullptr && !m_Arrays[c].Attach(arrays[c])) arrays[c]->DeleteIfUntagged();
  }
}

ULONG ClusterDataTag::GetNumMerges() const {
  const NVectorInt* hi = GetIdxHiArray();
  return hi != nullptr ? hi->GetHighMark(0) : 0;
}

LONG ClusterDataTag::GetInt(ULONG child, ULONG i) const {
  const void* e = MergeElement(m_Arrays[child].As<NVector>(), i);
  LONG v = kMissingInt;
  if (e != nullptr) std::memcpy(&v, e, sizeof v);
  return v;
}

void ClusterDataTag::SetInt(ULONG child, ULONG i, LONG v) {
  if (auto* a = m_Arrays[child].As<NVectorInt>()) a->Set(v, i);
}

float ClusterDataTag::GetDist(ULONG i) const {
  const void* e = MergeElement(GetDistArray(), i);
  float v = kMissingDist;
  if (e != nullptr) std::memcpy(&v, e, sizeof v);
  return v;
}

void ClusterDataTag::SetDist(ULONG i, float v) {
  if (NVectorFloat* a = GetDistArray()) a->Set(v, i);
}

bool ClusterDataTag::DestroyEntry(TagRef* self) {
  auto* c = static_cast<ClusterDataTag*>(self);
  // The slots have no destructor, so their tags are given back here, before the base entry
  // destroys the record.
  ReleaseSlots(c->m_Arrays, kChildCount);
  return BaseDestroy(self);
}

ULONG ClusterDataTag::PartSizeEntry(TagRef* self, ULONG part) {
  // Whatever version it came with, a record holds the twenty bytes it was
  // read with, and stores them again.
  return part == 0 ? BaseGetPartSize(self, 0) + kOwnBytes : 0;
}

bool ClusterDataTag::ReadPartEntry(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy) {
  auto* c = static_cast<ClusterDataTag*>(self);
  // The available bytes include the version word, so exactly 24 are required: 4 for the version, 4
  // for the distance and 16 for the keys. The size is tested before anything is read.
  if (part != 0 || availableBytes != 4 + kOwnBytes || !BaseReadPart(self, 0, availableBytes, proxy)) return false;
  ULONG dist = 0;
  if (!proxy->ReadU32(&dist) || !ReadSlotKeys(c->m_Arrays, kChildCount, proxy)) return false;
  // Set only after the keys have arrived, so a short read leaves both distance and slots as they
  // were.
  c->m_fMaxDist = std::bit_cast<float>(dist);
  return true;
}

bool ClusterDataTag::WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy) {
  auto* c = static_cast<ClusterDataTag*>(self);
  if (part != 0 || proxy == nullptr) return false;
  if (!BaseWritePart(self, 0, proxy)) return false;
  // Same order as ReadPartEntry: the distance as its raw 32 bits, then the keys. A child without a
  // key makes the result false after the distance has been written.
  return proxy->WriteU32(std::bit_cast<ULONG>(c->m_fMaxDist)) &&
         WriteSlotKeys(c->m_Arrays, kChildCount, proxy, "ClusterDataTag::WritePart [child key]");
}

ULONG ClusterDataTag::ChildCountEntry(TagRef* self) { return BaseGetChildCount(self) + kChildCount; }

TagRef* ClusterDataTag::GetChildEntry(TagRef* self, ULONG index) {
  auto* c = static_cast<ClusterDataTag*>(self);
  // While the record is being read this may be a stored key, which must not be dereferenced.
  return index < kChildCount ? c->m_Arrays[index].Child() : nullptr;
}

bool ClusterDataTag::SetChildEntry(TagRef* self, ULONG index, TagRef* child) {
  auto* c = static_cast<ClusterDataTag*>(self);
  if (child == nullptr || index >= kChildCount) return false;
  const ULONG wanted = index == kChildDist ? TAGREF_TYPE_NVECTOR_FLOAT : TAGREF_TYPE_NVECTOR_INT;
  // The array getters cast without checking, so the type is checked before attaching; a float
  // array offered for index 0 is refused.
  return child->GetType() == wanted && c->m_Arrays[index].Attach(child);
}
