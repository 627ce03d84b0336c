// ModelSMCR: the saved self-modelling curve resolution model (kind 10,
// "MCR", type 17): the chosen solution among those computed, the scaling
// vectors, the normalized score bounds and loadings; its sub-results, the
// resolved sources, are named "1" to "N" (N the model's factor count).
//
// Stored form after the ModelBase parts, part 3 (24 bytes): u32 optimal
// solution (1-based), u32 solution count, the keys of children 0 to 3
// (offset vector, factor vector, normalized score bounds, normalized
// loadings; float arrays).
#pragma once

#include "models/SlotRecord.h"

class ModelSMCR : public SlotRecord<ModelSMCR, ModelBase> {
 public:
  enum : ULONG { kChildOffset = 0, kChildFactor = 1, kChildScoreBounds = 2, kChildLoadings = 3, kChildCount = 4 };

  explicit ModelSMCR(const char* name = kModelUnnamed);

  ULONG GetOptimalSolution() const { return m_uOptimalSolution; }
  void SetOptimalSolution(ULONG s) { m_uOptimalSolution = s; }
  ULONG GetSolutionCount() const { return m_uSolutionCount; }
  void SetSolutionCount(ULONG n) { m_uSolutionCount = n; }
  // (optimal - 1) / (count - 1) in single precision; 0 with fewer than two
  // solutions.
  float GetSolutionFraction() const;

  bool SetOffsetVector(NVectorFloat* a) { return m_Own[kChildOffset].Assign(a); }
  bool SetFactorVector(NVectorFloat* a) { return m_Own[kChildFactor].Assign(a); }
  bool SetNormalizedScoreBounds(NVectorFloat* a) { return m_Own[kChildScoreBounds].Assign(a); }
  bool SetNormalizedLoadings(NVectorFloat* a) { return m_Own[kChildLoadings].Assign(a); }
  NVectorFloat* GetArray(ULONG c) const { return c < kChildCount ? m_Own[c].As<NVectorFloat>() : nullptr; }

  // "1" to "N"; null and error 20000 "Source index (%i) is out of range."
  // outside 1 to N.
  const char* GetSubResultName(ULONG source);

  // ---- entries ----
  SLOT_RECORD_ENTRIES(ModelSMCR);
  static void DestroyOwn(TagRef* self);
  static bool DescribeEntry(ModelBase* self, ByteBuffer* out);

  // ---- fields after the ModelBase fields ----
  ULONG m_uOptimalSolution;
  ULONG m_uSolutionCount;
  ChildSlot m_Own[kChildCount];
  ChildSlot m_SourceNames;  // built on first request; not a child
};
