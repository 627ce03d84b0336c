// ModelSIMCA: the saved SIMCA classification model (kind 4, type 21): one
// principal component model per class (SIMCAClassModel, type 22), a global
// PCA over all classes (scaling vectors and loadings), the probability
// threshold, the scope and the class names; and the class-distance cutoff
// and each class's model residual.
//
// Stored form after the ModelBase parts:
//   part 3 (25 bytes): u32 class count (0), f32 probability threshold (4),
//     u8 scope (8; read back sign-extended), keys of children 0 to 3 (9,
//     13, 17, 21);
//   part 4: one u32 key per class model, in class order.
// A class model stores part 1 (58 bytes): max factors, variable count,
// class size, optimal factors, further count (u32 each), class value and
// total variance (f32), flag 1 and flag 2 (one byte each, read back
// sign-extended), the keys of its children 0 to 6 (offset and factor
// vectors, U, V, S, a further array, the calibration-transfer X; float
// arrays).
#pragma once

#include "models/SlotRecord.h"

class SIMCAClassModel : public SlotRecord<SIMCAClassModel, TagRef> {
 public:
  enum : ULONG {
    kChildOffset = 0,
    kChildFactor = 1,
    kChildU = 2,
    kChildV = 3,
    kChildS = 4,
    kChildExtra = 5,
    kChildTransferX = 6,
    kChildCount = 7,
  };

  SIMCAClassModel();

  void SetSettings(ULONG maxFactors, float classValue, ULONG classSize, ULONG numVariables, ULONG furtherCount,
                   ULONG optimalFactors, float totalVariance, ULONG flag1, ULONG flag2);
  ULONG GetMaxFactors() const { return m_uMaxFactors; }
  ULONG GetNumVariables() const { return m_uNumVariables; }
  ULONG GetClassSize() const { return m_uClassSize; }
  ULONG GetOptimalFactors() const { return m_uOptimalFactors; }
  ULONG GetFurtherCount() const { return m_uFurtherCount; }
  float GetClassValue() const { return m_fClassValue; }
  float GetTotalVariance() const { return m_fTotalVariance; }
  ULONG GetFlag1() const { return m_uFlag1; }
  ULONG GetFlag2() const { return m_uFlag2; }
  NVectorFloat* GetArray(ULONG c) const { return c < kChildCount ? m_Slots[c].As<NVectorFloat>() : nullptr; }
  bool SetArray(ULONG c, NVectorFloat* a) { return c < kChildCount && m_Slots[c].Assign(a); }
  bool SetTransferX(NVectorFloat* a) { return SetArray(kChildTransferX, a); }

  // The residual standard deviation of the class model:
  // ComputeModelRSD(class size, variable count, k, total variance, ss) with
  // k the optimal factors and ss the sum of S(i, i) squared over i < k;
  // 1e38 when S lacks one of those entries.
  float ModelResidual() const;

  // ---- entries ----
  SLOT_RECORD_ENTRIES(SIMCAClassModel);

  // ---- fields after the TagRef fields ----
  ULONG m_uMaxFactors;
  ULONG m_uNumVariables;
  ULONG m_uClassSize;
  ULONG m_uOptimalFactors;
  ULONG m_uFurtherCount;
  float m_fClassValue;
  float m_fTotalVariance;
  ULONG m_uFlag1;
  ULONG m_uFlag2;
  ChildSlot m_Slots[kChildCount];
};

class ModelSIMCA : public SlotRecord<ModelSIMCA, ModelBase> {
 public:
  enum : ULONG {
    kChildGPCAOffset = 0,
    kChildGPCAFactor = 1,
    kChildGPCALoadings = 2,
    kChildClassNames = 3,
    kChildCount = 4,
  };

  explicit ModelSIMCA(const char* name = kModelUnnamed);

  // Only when none exist: stores the class count and creates and tags one
  // class model per class. False when they exist or cannot be made.
  bool CreateClassModels(ULONG count);
  // Class model i (0-based); null without it.
  SIMCAClassModel* GetClassModel(ULONG i) const;
  ULONG GetClassCount() const { return m_uClassCount; }
  float GetProbThreshold() const { return m_fProbThreshold; }
  void SetProbThreshold(float p) { m_fProbThreshold = p; }
  // Non-zero: "Global"; zero: "Local".
  ULONG GetScope() const { return m_uScope; }
  void SetScope(ULONG scope) { m_uScope = scope; }

  // ---- per class (0-based; a missing class gives 0, 0.0 or null) ----
  bool SetClassSettings(ULONG c, ULONG maxFactors, float classValue, ULONG classSize, ULONG numVariables,
                        ULONG furtherCount, ULONG optimalFactors, float totalVariance, ULONG flag1, ULONG flag2);
  float GetClassValue(ULONG c) const;
  ULONG GetClassMaxFactors(ULONG c) const;
  ULONG GetClassNumVariables(ULONG c) const;
  ULONG GetClassSize(ULONG c) const;
  ULONG GetClassOptimalFactors(ULONG c) const;
  float GetClassTotalVariance(ULONG c) const;
  NVectorFloat* GetClassArray(ULONG c, ULONG child) const;
  bool SetClassOffsetVector(ULONG c, NVectorFloat* a) { return SetClassArray(c, SIMCAClassModel::kChildOffset, a); }
  bool SetClassFactorVector(ULONG c, NVectorFloat* a) { return SetClassArray(c, SIMCAClassModel::kChildFactor, a); }
  bool SetClassUSV(ULONG c, NVectorFloat* u, NVectorFloat* s, NVectorFloat* v);
  bool SetClassExtra(ULONG c, NVectorFloat* a) { return SetClassArray(c, SIMCAClassModel::kChildExtra, a); }
  // A new duplicate of the class's transfer X (null without it).
  NVectorFloat* CopyClassTransferX(ULONG c) const;

  // ---- global PCA ----
  bool SetGPCAOffsetVector(NVectorFloat* a) { return m_Own[kChildGPCAOffset].Assign(a); }
  bool SetGPCAFactorVector(NVectorFloat* a) { return m_Own[kChildGPCAFactor].Assign(a); }
  bool SetGPCALoadings(NVectorFloat* a) { return m_Own[kChildGPCALoadings].Assign(a); }
  NVectorFloat* GetArray(ULONG c) const { return c < kChildClassNames ? m_Own[c].As<NVectorFloat>() : nullptr; }
  NStringChar* GetClassNames() const { return m_Own[kChildClassNames].As<NStringChar>(); }

  // Sum of the class sizes.
  ULONG GetTotalSampleCount() const;
  // New arrays of two rows, one column per class: row 0 the class value,
  // row 1 the class size (GenClassInfo) or the rows of the class's transfer
  // X (GenClassInfoFromTransferX). Null without classes.
  NVectorFloat* GenClassInfo() const;
  NVectorFloat* GenClassInfoFromTransferX() const;

  // The class's name (1-based): "%i" of the class value, the names built on
  // first use as child 3. Null and error 20000 outside 1 to the count.
  const char* GetSubResultName(ULONG c);
  // The class model's residual (0-based class); 1e38 with error 20000 on a
  // bad index, and for a model without class models.
  float ComputeModelResidual(ULONG c);
  // sqrt(FTabl(1, d, p)) rsd with d = class size - k - c (1 when 0 or 1);
  // 1e38 when a check fails, d is negative, or the residual is missing.
  float GetCutoffClassDist(float p, ULONG c);

  // "%.0f (%u)" per class, three to a line; built once and kept as the
  // model's sample count text.
  const char* GetClassSampleText();

  // ---- entries ----
  SLOT_RECORD_ENTRIES(ModelSIMCA);
  static bool DescribeEntry(ModelBase* self, ByteBuffer* out);

  // ---- fields after the ModelBase fields ----
  ULONG m_uClassCount;
  float m_fProbThreshold;
  ULONG m_uScope;
  ChildSlot m_Own[kChildCount];
  ChildSlot* m_pClassModels;  // m_uClassCount slots of SIMCAClassModel, or null
  BYTE m_bClassTextBuilt;

 private:
  // The classes whose models exist in memory (0 while the count was read
  // without them).
  ULONG HeldClasses() const { return m_pClassModels != nullptr ? m_uClassCount : 0; }
  bool SetClassArray(ULONG c, ULONG child, NVectorFloat* a);
  // A field of class model c, or `fallback` without it.
  template <class R>
  R FromClass(ULONG c, R (SIMCAClassModel::*field)() const, R fallback) const {
    const SIMCAClassModel* m = GetClassModel(c);
    return m != nullptr ? (m->*field)() : fallback;
  }
};
