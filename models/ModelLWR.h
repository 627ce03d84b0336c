// ModelLWR: the saved locally weighted regression model (kind 13, type
// 53). Each prediction builds a local PLS or PCR model from the nearest
// calibration samples, so the model keeps the calibration X and Y
// themselves, the best numbers of factors and neighbours, the regression
// algorithm (ALGO_ID 5 PLS or 6 PCR) and the Y name; and the LWR cutoffs.
//
// Stored form after the ModelBase parts, part 3 (28 bytes): u32 best
// factors, u32 best neighbours, u32 regression algorithm, f32 further
// value, the keys of children 0 to 2 (calibration X and Y, float arrays;
// the Y name, a one-entry string array).
#pragma once

#include <string>

#include "models/SlotRecord.h"

class ModelLWR : public SlotRecord<ModelLWR, ModelBase> {
 public:
  enum : ULONG { kChildAlgRunX = 0, kChildAlgRunY = 1, kChildYName = 2, kChildCount = 3 };

  explicit ModelLWR(const char* name = kModelUnnamed);

  ULONG GetBestNumFactors() const { return m_uBestFactors; }
  void SetBestNumFactors(ULONG f) { m_uBestFactors = f; }
  ULONG GetBestNumNeighbors() const { return m_uBestNeighbors; }
  void SetBestNumNeighbors(ULONG k) { m_uBestNeighbors = k; }
  ULONG GetRegressionAlg() const { return m_uRegressionAlg; }
  void SetRegressionAlg(ULONG alg) { m_uRegressionAlg = alg; }
  float GetFurtherValue() const { return m_fFurther; }
  void SetFurtherValue(float v) { m_fFurther = v; }
  // "PLS" for 5, "PCR" for 6, else "Illegal value=n".
  static std::string RegressionAlgName(ULONG alg);

  // Checked tagged assignment of the calibration X and Y.
  bool SetAlgRunX(NVectorFloat* a) { return m_Own[kChildAlgRunX].Assign(a); }
  bool SetAlgRunY(NVectorFloat* a) { return m_Own[kChildAlgRunY].Assign(a); }
  NVectorFloat* GetAlgRunX() const { return m_Own[kChildAlgRunX].As<NVectorFloat>(); }
  NVectorFloat* GetAlgRunY() const { return m_Own[kChildAlgRunY].As<NVectorFloat>(); }
  // New duplicates (null when absent).
  NVectorFloat* CopyAlgRunX() const;
  NVectorFloat* CopyAlgRunY() const;
  // Releases any Y name, then keeps a one-entry string array of `text`
  // (null: none). False when it cannot be made.
  bool SetYName(const char* text);
  // The Y name; null without one.
  const char* GetYName() const;

  // The smallest and largest calibration Y; 1e38 when they cannot be had.
  float GetYMinLimit() const;
  float GetYMaxLimit() const;

  // ---- cutoffs, f factors, k neighbours (1e38 when a check fails) ----
  float GetCutoffMDist(float p);
  // FTabl(1, d, p), d = k - f - CompsReduce(scaling, k, v), 1 when below 2;
  // 1e38 when d is negative.
  float GetCutoffFRatio(float p);
  // 2f/k, at most 1; 1e38 without neighbours.
  float GetCutoffLeverage() const;

  // ---- entries ----
  SLOT_RECORD_ENTRIES(ModelLWR);
  static bool DescribeEntry(ModelBase* self, ByteBuffer* out);

  // ---- fields after the ModelBase fields ----
  ULONG m_uBestFactors;
  ULONG m_uBestNeighbors;
  ULONG m_uRegressionAlg;
  float m_fFurther;
  ChildSlot m_Own[kChildCount];

 private:
  // The calibration Y's minimum and maximum; false when they cannot be had.
  bool YRange(float* minimum, float* maximum) const;
};
