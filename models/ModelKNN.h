// ModelKNN: the saved k-nearest-neighbour classification model (kind 3,
// type 19): the preprocessed training X, each training sample's class, the
// class table, the nearest-neighbour distance statistics per class and the
// optimal neighbour count; and the class-fit cutoff.
//
// Children (float arrays but the last): 0 offset and 1 factor scaling
// vectors, 2 mean and 3 standard deviation of the nearest-neighbour
// distances per class, 4 the training X (variables in dimension 0, samples
// in dimension 1), 5 the class indices, 6 the class table (class in
// dimension 0; row 0 the class value, row 1 the class size), 7 the class
// membership (sample slot in dimension 0, class in dimension 1: the 1-based
// training sample numbers of the class, 0 for none), 8 the class names (a
// string array, built on first request).
//
// Stored form after the ModelBase parts, part 3 (40 bytes): u32 optimal
// neighbours, the keys of children 0 to 8.
#pragma once

#include <vector>

#include "models/SlotRecord.h"

class ModelKNN : public SlotRecord<ModelKNN, ModelBase> {
 public:
  enum : ULONG {
    kChildOffset = 0,
    kChildFactor = 1,
    kChildNearMeans = 2,
    kChildNearStdDevs = 3,
    kChildAlgRunX = 4,
    kChildClassIndices = 5,
    kChildClassInfo = 6,
    kChildMembers = 7,
    kChildClassNames = 8,
    kChildCount = 9,
  };

  explicit ModelKNN(const char* name = kModelUnnamed);

  ULONG GetOptimalNeighbors() const { return m_uOptimalNeighbors; }
  void SetOptimalNeighbors(ULONG k) { m_uOptimalNeighbors = k; }

  // Checked tagged assignment of children 0 to 7.
  bool SetOffsetVector(NVectorFloat* a) { return m_Own[kChildOffset].Assign(a); }
  bool SetFactorVector(NVectorFloat* a) { return m_Own[kChildFactor].Assign(a); }
  bool SetNearDistanceMeans(NVectorFloat* a) { return m_Own[kChildNearMeans].Assign(a); }
  bool SetNearDistanceStdDevs(NVectorFloat* a) { return m_Own[kChildNearStdDevs].Assign(a); }
  bool SetAlgRunX(NVectorFloat* a) { return m_Own[kChildAlgRunX].Assign(a); }
  bool SetClassIndices(NVectorFloat* a) { return m_Own[kChildClassIndices].Assign(a); }
  bool SetClassInfo(NVectorFloat* a) { return m_Own[kChildClassInfo].Assign(a); }
  bool SetClassIndexMatrix(NVectorFloat* a) { return m_Own[kChildMembers].Assign(a); }
  NVectorFloat* GetArray(ULONG c) const { return c < kChildClassNames ? m_Own[c].As<NVectorFloat>() : nullptr; }
  NStringChar* GetClassNames() const { return m_Own[kChildClassNames].As<NStringChar>(); }
  // A new duplicate of the class table (null without it).
  NVectorFloat* CopyClassInfo() const;

  // Columns of the class table (0 without a two-row table).
  ULONG GetNumClasses() const;
  // Class c (0-based): the value (1e38 outside the table) and the size (0
  // outside it).
  float GetClassValue(ULONG c) const;
  ULONG GetClassSize(ULONG c) const;
  // The smallest class size, from 1024 (1024 without classes).
  ULONG GetSmallestClassSize() const;

  // A new two-row array, one column per class: the class value and the
  // number of members of its membership row (0 where the membership lacks
  // the row). Null without a class table.
  NVectorFloat* GenClassInfo() const;
  // A new array of the training X rows of the members of class c (0-based),
  // in membership order. Null when the class has no membership row or no
  // members, or a member names no training sample.
  NVectorFloat* GenClassX(ULONG c) const;

  // The class's name (1-based), names built on first use as child 8; null
  // and error 20000 "Class index (%i) is out of range." outside 1 to the
  // class count.
  const char* GetSubResultName(ULONG c);
  // Ttabl(m, p), m the class size less 1 for autoscaling and mean-centring;
  // 1e38 when a check fails, without a class table, or for an empty class.
  float GetCutoffClassFit(float p, ULONG c);

  // "%.0f (%u)" per class, three to a line; built once and kept as the
  // model's sample count text.
  const char* GetClassSampleText();

  // ---- entries ----
  SLOT_RECORD_ENTRIES(ModelKNN);
  static bool DescribeEntry(ModelBase* self, ByteBuffer* out);

  // ---- fields after the ModelBase fields ----
  ULONG m_uOptimalNeighbors;
  ChildSlot m_Own[kChildCount];
  BYTE m_bClassTextBuilt;

 private:
  // The members (1-based sample numbers, in order) of membership row c;
  // false when the membership has no such row.
  bool MembersOf(ULONG c, std::vector<ULONG>* members) const;
};
