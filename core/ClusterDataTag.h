// ClusterDataTag: the result of a hierarchical cluster analysis as a tagged
// record (type code 1022) that the warehouse holds and the native project
// file stores: the largest merge distance and, per merge, the two joined
// cluster indices, the size of the merged cluster and the merge distance.
//
//   ClusterDataTag* c = new ClusterDataTag(n);   // four arrays of n merges
//   c->SetIdxHi(0, 4); c->SetDist(0, 0.25f);
//   c->GetIdxHi(7);   // -1 beyond the merges (or without the array)
//
// The per-merge values live in four one-dimensional arrays held as children:
// 0 idxHi, 1 idxLo, 2 nSamps (NVectorInt, type 5) and 3 mrDist
// (NVectorFloat, type 9). Getters read only inside an array's bounds (a
// query never grows it) and give -1 (-1.0 for the distance) otherwise;
// setters go through the arrays' setters and do nothing without an array.
//
// Stored form, version 8: part 0 = version, then the maximum distance (f32)
// and the four child keys (u32) in child order; exactly 20 bytes must follow
// the version, so a record read with an older version stores them as well.
#pragma once

#include "core/ChildSlot.h"
#include "foundation/NVector.h"
#include "foundation/TagRef.h"
#include "foundation/TagRefTypes.h"

class StreamProxy;

inline constexpr ULONG kClusterDataVersion = 8;

class ClusterDataTag : public TagRef {
 public:
  enum : ULONG { kChildIdxHi = 0, kChildIdxLo = 1, kChildNumSamps = 2, kChildDist = 3, kChildCount = 4 };

  // No arrays (the form the file reader makes).
  ClusterDataTag();
  // Four arrays of n merges, each made and tagged (an array that cannot be
  // made stays missing).
  explicit ClusterDataTag(ULONG n);

  // The length of the idxHi array (0 without it).
  ULONG GetNumMerges() const;
  float GetMaxDist() const { return m_fMaxDist; }
  void SetMaxDist(float d) { m_fMaxDist = d; }
  // i is the 0-based merge index.
  LONG GetIdxHi(ULONG i) const { return GetInt(kChildIdxHi, i); }
  void SetIdxHi(ULONG i, LONG v) { SetInt(kChildIdxHi, i, v); }
  LONG GetIdxLo(ULONG i) const { return GetInt(kChildIdxLo, i); }
  void SetIdxLo(ULONG i, LONG v) { SetInt(kChildIdxLo, i, v); }
  LONG GetNumSamps(ULONG i) const { return GetInt(kChildNumSamps, i); }
  void SetNumSamps(ULONG i, LONG v) { SetInt(kChildNumSamps, i, v); }
  float GetDist(ULONG i) const;
  void SetDist(ULONG i, float v);

  NVectorInt* GetIdxHiArray() const { return m_Arrays[kChildIdxHi].As<NVectorInt>(); }
  NVectorInt* GetIdxLoArray() const { return m_Arrays[kChildIdxLo].As<NVectorInt>(); }
  NVectorInt* GetNumSampsArray() const { return m_Arrays[kChildNumSamps].As<NVectorInt>(); }
  NVectorFloat* GetDistArray() const { return m_Arrays[kChildDist].As<NVectorFloat>(); }

  // ---- entries ----
  static bool DestroyEntry(TagRef* self);
  static ULONG PartSizeEntry(TagRef* self, ULONG part);
  static bool ReadPartEntry(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy);
  static bool WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy);
  static ULONG ChildCountEntry(TagRef* self);
  static TagRef* GetChildEntry(TagRef* self, ULONG index);
  static bool SetChildEntry(TagRef* self, ULONG index, TagRef* child);

  // ---- fields after the TagRef fields ----
  float m_fMaxDist;
  ChildSlot m_Arrays[kChildCount];  // idxHi, idxLo, nSamps, mrDist

 private:
  LONG GetInt(ULONG child, ULONG i) const;
  void SetInt(ULONG child, ULONG i, LONG v);
};
