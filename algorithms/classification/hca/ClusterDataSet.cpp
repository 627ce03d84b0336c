// ClusterDataSet: the dendrogram data object over its tagged cluster record.
#include "algorithms/classification/hca/ClusterDataSet.h"

#include "core/ClusterDataTag.h"

// m_pTag is set last, once a nonzero tag is held, so the other methods need to test that pointer
// alone.
ClusterDataSet::ClusterDataSet(ULONG merges) : DataType(vtClusterDataSet) {
  if (merges == 0) return;
  ClusterDataTag* tag = new ClusterDataTag(merges);
  if (tag == nullptr) return;
  m_ulTag = tag->Tag();
  if (m_ulTag == 0) {
    // Without a tag nobody owns the record, so it is given up here.
    tag->DeleteIfUntagged();
    return;
  }
  m_pTag = tag;
}

ClusterDataSet::~ClusterDataSet() {
  // Takes the same number that Tag() returned.
  if (m_pTag != nullptr) m_pTag->Untag(m_ulTag);
  m_pTag = nullptr;
}

// HCA::Run compares this with n - 1 to notice a missing record, which the setters would pass over
// silently.
ULONG ClusterDataSet::GetNumMerges() const { return m_pTag ? m_pTag->GetNumMerges() : 0; }
float ClusterDataSet::GetMaxDist() const { return m_pTag ? m_pTag->GetMaxDist() : 0.0f; }
// SetDist does not keep this up to date; HCA::ConvertToSimilarities sets it after scanning the
// merges.
void ClusterDataSet::SetMaxDist(float d) {
  if (m_pTag) m_pTag->SetMaxDist(d);
}

LONG ClusterDataSet::GetIdxHi(ULONG i) const { return m_pTag ? m_pTag->GetIdxHi(i) : 0; }
void ClusterDataSet::SetIdxHi(ULONG i, LONG v) {
  if (m_pTag) m_pTag->SetIdxHi(i, v);
}
LONG ClusterDataSet::GetIdxLo(ULONG i) const { return m_pTag ? m_pTag->GetIdxLo(i) : 0; }
void ClusterDataSet::SetIdxLo(ULONG i, LONG v) {
  if (m_pTag) m_pTag->SetIdxLo(i, v);
}
LONG ClusterDataSet::GetNumSamps(ULONG i) const { return m_pTag ? m_pTag->GetNumSamps(i) : 0; }
void ClusterDataSet::SetNumSamps(ULONG i, LONG v) {
  if (m_pTag) m_pTag->SetNumSamps(i, v);
}
float ClusterDataSet::GetDist(ULONG i) const { return m_pTag ? m_pTag->GetDist(i) : 0.0f; }
void ClusterDataSet::SetDist(ULONG i, float v) {
  if (m_pTag) m_pTag->SetDist(i, v);
}
