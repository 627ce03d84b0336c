// ModelPCA: the saved principal component model (kind 2, type 20) and the
// outlier cutoffs of PCA prediction.
//
// It adds to ModelBase the optimal factor count, the modelling probability
// and eight children (float arrays): 0 offset and 1 factor scaling vectors,
// 2 scores, 3 loadings, 4 eigenvalues, 5 the residual standard deviation per
// factor count (computed), 6 the calibration-transfer X, 7 the Q threshold
// data (theta1..3 of factor count k at (k - 1, 0..2); only a
// two-dimensional array is kept).
//
// Stored form after the ModelBase parts, part 3: u32 optimal factors, the
// keys of children 0 to 6, from version 2 the probability (f32), from
// version 3 the key of child 7: 32, 36 or 40 bytes. The child count is the
// base's plus 8 at every version.
#pragma once

#include "models/SlotRecord.h"

class Vector;

class ModelPCA : public SlotRecord<ModelPCA, ModelBase> {
 public:
  enum : ULONG {
    kChildOffset = 0,
    kChildFactor = 1,
    kChildScores = 2,
    kChildLoadings = 3,
    kChildEigenvalues = 4,
    kChildResidualSD = 5,
    kChildTransferX = 6,
    kChildQThresholds = 7,
    kChildCount = 8,
  };

  explicit ModelPCA(const char* name = kModelUnnamed);

  ULONG GetOptimalFactors() const { return m_uOptimalFactors; }
  void SetOptimalFactors(ULONG k) { m_uOptimalFactors = k; }
  float GetProbability() const { return m_fProbability; }
  void SetProbability(float p) { m_fProbability = p; }

  // Checked tagged assignment of children 0 to 4, 6 and 7 (the Q
  // thresholds only as a two-dimensional array: false otherwise).
  bool SetOffsetVector(NVectorFloat* a) { return m_Own[kChildOffset].Assign(a); }
  bool SetFactorVector(NVectorFloat* a) { return m_Own[kChildFactor].Assign(a); }
  bool SetScores(NVectorFloat* a) { return m_Own[kChildScores].Assign(a); }
  bool SetLoadings(NVectorFloat* a) { return m_Own[kChildLoadings].Assign(a); }
  bool SetEigenvalues(NVectorFloat* a) { return m_Own[kChildEigenvalues].Assign(a); }
  bool SetTransferX(NVectorFloat* a) { return m_Own[kChildTransferX].Assign(a); }
  bool SetQcrit(NVectorFloat* a);
  NVectorFloat* GetArray(ULONG c) const { return c < kChildCount ? m_Own[c].As<NVectorFloat>() : nullptr; }
  // Whether Q threshold data exist (child 7).
  bool HasQThresholds() const { return m_Own[kChildQThresholds].Object() != nullptr; }
  // A new duplicate of the transfer X (null without it).
  NVectorFloat* CopyTransferX() const;
  // PCA has no sub-results: null.
  const char* GetSubResultName(ULONG) const { return nullptr; }

  // Child 5 from the residual sums r (1-based, entry k for k factors): for
  // k = 1 to the factor count, sqrt(r[k] / ((v - k)(n - k - c))) when
  // k < v and k < n - c, else 0 (c = CompsReduce(scaling, n, v)). False
  // without r or when the vector cannot be made.
  bool ComputeResidualStdDevs(Vector* r);

  // ---- cutoffs (1e38 when the probability is out of range) ----
  float GetCutoffMDist(float p);
  // sqrt(FTabl(1, max(d, 1), p)) sqrt(d / n) s with d = n - k - c and s
  // entry k of child 5; 1e38 when d is negative, without samples or
  // without that entry.
  float GetCutoffSmpResid(float p);
  // FTabl(1, d, p), d = n - k - c as a signed number, 1 when it is 1 or
  // less.
  float GetCutoffFRatio(float p);
  // The Jackson-Mudholkar Q limit from theta1..3 of k factors: 0.0 without
  // Q threshold data or when the normal quantile is missing; 1e38 when the
  // thetas of k factors are missing or admit no limit.
  float GetCutoffQ(float p);

  // ---- entries ----
  SLOT_RECORD_ENTRIES(ModelPCA);
  // Child 7 takes a float array of any shape but keeps only a
  // two-dimensional one; otherwise as SlotRecord.
  static bool SetChildEntry(TagRef* self, ULONG index, TagRef* child);
  static bool DescribeEntry(ModelBase* self, ByteBuffer* out);

  // ---- fields after the ModelBase fields ----
  ULONG m_uOptimalFactors;
  ChildSlot m_Own[kChildCount];
  float m_fProbability;

 private:
  // n - k - c as a signed number.
  LONGLONG ResidualDegrees() const;
};
