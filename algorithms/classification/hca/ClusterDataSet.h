// ClusterDataSet: the dendrogram of a hierarchical cluster analysis as a
// data object (kind vtClusterDataSet, 11) over the tagged cluster record
// (ClusterDataTag, type 1022) that it owns: one record per merge, addressed
// from 0, holding the larger and the smaller index of the merged pair
// (1-based), the size of the new cluster and the merge distance (the
// similarity once the analysis has converted it), and the largest merge
// distance.
//
// Without a record (no merges asked for, or the heap was full) the setters
// do nothing and the getters answer 0 (0.0 for the distance).
#pragma once

#include "core/DataType.h"
#include "platwin/types.h"

class ClusterDataTag;

class ClusterDataSet : public DataType {
 public:
  // A record of `merges` merges (none for 0), tagged by this object.
  explicit ClusterDataSet(ULONG merges);
  // Gives up the record's tag (the record goes with its last tag).
  ~ClusterDataSet() override;
  ClusterDataSet(const ClusterDataSet&) = delete;
  ClusterDataSet& operator=(const ClusterDataSet&) = delete;

  // The number of merge records (0 without a record).
  ULONG GetNumMerges() const;
  float GetMaxDist() const;
  void SetMaxDist(float d);

  LONG GetIdxHi(ULONG i) const;
  void SetIdxHi(ULONG i, LONG v);
  LONG GetIdxLo(ULONG i) const;
  void SetIdxLo(ULONG i, LONG v);
  LONG GetNumSamps(ULONG i) const;
  void SetNumSamps(ULONG i, LONG v);
  float GetDist(ULONG i) const;
  void SetDist(ULONG i, float v);

  // The record itself (null without one); the object keeps its tag.
  ClusterDataTag* GetTag() const { return m_pTag; }

 private:
  ClusterDataTag* m_pTag = nullptr;
  ULONG m_ulTag = 0;
};
