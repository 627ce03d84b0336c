// ModelFBReg: the saved model of the factor-based regressions (PLS, kind
// 5; PCR, kind 6; PLS-DA, kind 12), type 23 for all three, and
// FBRegComponent (type 24), the factor decomposition of one Y.
//
// The model adds to ModelBase the number of Ys, the modelling probability,
// the OSC settings, eight children (0 Y names, a string array, for PLS-DA
// the class values as text; 1 to 4 the X offset, X factor, Y offset and Y
// factor scaling vectors; 5 and 6 the calibration-transfer X and Y; 7 the
// PLS-DA class sizes) and one component per Y, created once.
//
// Stored form after the ModelBase parts:
//   part 3 (48 bytes): u32 number of Ys, f32 probability, u32 OSC count,
//     f32 OSC tolerance, the keys of children 0 to 7;
//   part 4: one u32 key per component, in Y order.
// A component stores part 1 (44 bytes): u32 best factor count, f32 Y
// minimum, f32 Y maximum, the keys of its children 0 to 7 (U, S, V, UY,
// error matrix, eigenvalues, DOSC weights, DOSC loadings; float arrays).
//
// Per-Y queries take a 1-based Y; outside 1 to the number of Ys they do
// nothing or give their stated default. Reads of the stored arrays stay
// inside their bounds: what lies outside gives the default (1e38 for a
// value).
#pragma once

#include "models/SlotRecord.h"

class FBRegComponent : public SlotRecord<FBRegComponent, TagRef> {
 public:
  enum : ULONG {
    kChildU = 0,
    kChildS = 1,
    kChildV = 2,
    kChildUY = 3,
    kChildError = 4,
    kChildEigenvalues = 5,
    kChildDOSCWeights = 6,
    kChildDOSCLoadings = 7,
    kChildCount = 8,
  };

  FBRegComponent();

  ULONG GetBestFactorCount() const { return m_uBestFactors; }
  void SetBestFactorCount(ULONG k) { m_uBestFactors = k; }
  float GetYMin() const { return m_fYMin; }
  float GetYMax() const { return m_fYMax; }
  void SetYLimits(float minimum, float maximum) {
    m_fYMin = minimum;
    m_fYMax = maximum;
  }
  // The float array of child `c` (null when empty); checked tagged
  // assignment of one.
  NVectorFloat* GetArray(ULONG c) const { return c < kChildCount ? m_Slots[c].As<NVectorFloat>() : nullptr; }
  bool SetArray(ULONG c, NVectorFloat* array) { return c < kChildCount && m_Slots[c].Assign(array); }

  // The error of f factors: entry (3, f - 1) of the error matrix when its
  // first dimension holds 6 columns, else entry (0, f - 1); 1e38 when the
  // matrix lacks it (f = 0 included).
  float GetErrorValue(ULONG f) const;
  // Eigenvalue of factor f: entry f - 1 of the eigenvalues; 1e38 when
  // absent.
  float GetEigenvalue(ULONG f) const;

  // ---- entries ----
  SLOT_RECORD_ENTRIES(FBRegComponent);

  // ---- fields after the TagRef fields ----
  ULONG m_uBestFactors;
  float m_fYMin;
  float m_fYMax;
  ChildSlot m_Slots[kChildCount];
};

class ModelFBReg : public SlotRecord<ModelFBReg, ModelBase> {
 public:
  enum : ULONG {
    kChildYNames = 0,
    kChildXOffset = 1,
    kChildXFactor = 2,
    kChildYOffset = 3,
    kChildYFactor = 4,
    kChildTransferX = 5,
    kChildTransferY = 6,
    kChildClassSizes = 7,
    kChildCount = 8,
  };

  // ModelBase(name, kind), type 23, version 8. The file reader makes one
  // with kind 0; the stored kind replaces it.
  explicit ModelFBReg(const char* name = kModelUnnamed, ULONG kind = NO_ALGO);

  // Only when no components exist: stores the number of Ys and creates and
  // tags one component per Y. False when components exist or cannot be
  // made (nothing changes then).
  bool CreateComponents(ULONG count);
  // Component i (0-based); null without it.
  FBRegComponent* GetComponent(ULONG i) const;

  ULONG GetNumYs() const { return m_uNumYs; }
  float GetProbability() const { return m_fProbability; }
  void SetProbability(float p) { m_fProbability = p; }
  ULONG GetOSCCount() const { return m_uOSCCount; }
  float GetOSCTolerance() const { return m_fOSCTolerance; }
  void SetOSC(ULONG count, float tolerance) {
    m_uOSCCount = count;
    m_fOSCTolerance = tolerance;
  }

  // ---- per Y (1-based) ----
  void SetBestFactorCount(ULONG y, ULONG k);
  // The optimal factors of Y; 1 on a bad index.
  ULONG GetOptimalFactors(ULONG y) const;
  bool SetUY(ULONG y, NVectorFloat* a) { return SetComponentArray(y, FBRegComponent::kChildUY, a); }
  bool SetDOSCWeights(ULONG y, NVectorFloat* a) { return SetComponentArray(y, FBRegComponent::kChildDOSCWeights, a); }
  bool SetDOSCLoadings(ULONG y, NVectorFloat* a) {
    return SetComponentArray(y, FBRegComponent::kChildDOSCLoadings, a);
  }
  NVectorFloat* GetUY(ULONG y) const { return ComponentArray(y, FBRegComponent::kChildUY); }
  NVectorFloat* GetDOSCWeights(ULONG y) const { return ComponentArray(y, FBRegComponent::kChildDOSCWeights); }
  NVectorFloat* GetDOSCLoadings(ULONG y) const { return ComponentArray(y, FBRegComponent::kChildDOSCLoadings); }

  // ---- children ----
  // Each tags both new vectors, then releases the old ones.
  bool SetOffsetVectors(NVectorFloat* x, NVectorFloat* y);
  bool SetFactorVectors(NVectorFloat* x, NVectorFloat* y);
  // Checked tagged assignment.
  bool SetYNames(NStringChar* names) { return m_Own[kChildYNames].Assign(names); }
  bool SetTransferX(NVectorFloat* a) { return m_Own[kChildTransferX].Assign(a); }
  bool SetTransferY(NVectorFloat* a) { return m_Own[kChildTransferY].Assign(a); }
  bool SetClassSizes(NVectorFloat* a) { return m_Own[kChildClassSizes].Assign(a); }
  NStringChar* GetYNames() const { return m_Own[kChildYNames].As<NStringChar>(); }
  NVectorFloat* GetArray(ULONG c) const { return c < kChildCount ? m_Own[c].As<NVectorFloat>() : nullptr; }
  // A new duplicate of the transfer X (null without it).
  NVectorFloat* CopyTransferX() const;

  // ---- names and classes ----
  // Null without Y names; error 20000 outside 1 to the number of Ys.
  const char* GetSubResultName(ULONG y);
  // The class value (decimal integer of the class name) of a PLS-DA model;
  // 0 for other kinds, without Y names, or on a bad index (error 20000).
  LONG GetCNameLong(ULONG c);
  // The size of class c; 0 on a bad index (error 20000) or without sizes.
  ULONG GetCSize(ULONG c);
  // The Y's calibration minimum and maximum; 1e38 on a bad index (error
  // 20000).
  float GetYMinLimit(ULONG y);
  float GetYMaxLimit(ULONG y);

  // ---- cutoffs (1e38 when a check fails) ----
  // MDistCutoff(p, n, k) with k the Y's optimal factors.
  float GetCutoffMDist(float p, ULONG y);
  // FTabl(1, d, p), d = n - k - CompsReduce(scaling, n, v) as a signed
  // number, 1 when it is 1 or less.
  float GetCutoffFRatio(float p, ULONG y);
  // 2k/n, at most 1; 1e38 without samples.
  float GetCutoffLeverage(ULONG y);

  // The PLS-DA class text ("%i(%u)" per class, ten to a line) when the kind
  // is 12 and the class sizes hold one entry per Y; null otherwise. Built
  // once and kept as the model's sample count text.
  const char* GetClassSampleText();

  // ---- entries ----
  SLOT_RECORD_ENTRIES(ModelFBReg);
  static bool DescribeEntry(ModelBase* self, ByteBuffer* out);

  // ---- fields after the ModelBase fields ----
  ULONG m_uNumYs;
  float m_fProbability;
  ULONG m_uOSCCount;
  float m_fOSCTolerance;
  ChildSlot m_Own[kChildCount];
  ChildSlot* m_pComponents;  // m_uNumYs slots of FBRegComponent, or null
  BYTE m_bClassTextBuilt;

 private:
  // The component of 1-based Y; null on a bad index.
  FBRegComponent* ComponentOf(ULONG y) const { return y >= 1 ? GetComponent(y - 1) : nullptr; }
  bool SetComponentArray(ULONG y, ULONG c, NVectorFloat* a);
  NVectorFloat* ComponentArray(ULONG y, ULONG c) const;
  // The checks of a cutoff: probability (unless p is null) and Y index.
  bool CutoffChecks(const float* p, ULONG y, const char* source) const;
};
