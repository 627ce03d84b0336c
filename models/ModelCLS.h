// ModelCLS: the saved classical least squares model (kind 9, type 18): the
// number of pure components, the baseline choice, the probability
// threshold, and eight children: 0 the estimated pure spectra (Khat), 1 the
// Y limits (entry (0, y) the lower and (1, y) the upper limit of Y y + 1),
// 2 the model residual of each baseline choice, 3 the X means, 4 a
// covariance matrix, 5 the Y names (a string array), 6 and 7 two further
// float arrays; and the CLS outlier cutoffs.
//
// Stored form after the ModelBase parts, part 3 (48 bytes): u32 number of
// pures, u32 baseline choice, f32 further value, f32 probability threshold,
// the keys of children 0 to 7.
#pragma once

#include <string>

#include "models/SlotRecord.h"

class ModelCLS : public SlotRecord<ModelCLS, ModelBase> {
 public:
  enum : ULONG {
    kChildKhat = 0,
    kChildYLimits = 1,
    kChildResiduals = 2,
    kChildXMeans = 3,
    kChildCovariance = 4,
    kChildYNames = 5,
    kChildExtra1 = 6,
    kChildExtra2 = 7,
    kChildCount = 8,
  };
  // Baseline choices: 0 "None", 1 "Constant", 2 "Linear", 3 "Quadratic",
  // 4 "Cubic".
  static constexpr ULONG kBaselineChoices = 5;

  explicit ModelCLS(const char* name = kModelUnnamed);

  ULONG GetNumPures() const { return m_uNumPures; }
  void SetNumPures(ULONG m) { m_uNumPures = m; }
  ULONG GetBaselineChoice() const { return m_uBaselineChoice; }
  void SetBaselineChoice(ULONG choice) { m_uBaselineChoice = choice; }
  float GetProbThreshold() const { return m_fProbThreshold; }
  void SetProbThreshold(float p) { m_fProbThreshold = p; }
  float GetFurtherValue() const { return m_fFurther; }
  void SetFurtherValue(float v) { m_fFurther = v; }
  // The baseline's name; "Illegal value=n" beyond the five choices.
  static std::string BaselineName(ULONG choice);

  // Checked tagged assignment.
  bool SetKhat(NVectorFloat* a) { return m_Own[kChildKhat].Assign(a); }
  bool SetYLimits(NVectorFloat* a) { return m_Own[kChildYLimits].Assign(a); }
  bool SetModelResiduals(NVectorFloat* a) { return m_Own[kChildResiduals].Assign(a); }
  bool SetXMeans(NVectorFloat* a) { return m_Own[kChildXMeans].Assign(a); }
  bool SetCovariance(NVectorFloat* a) { return m_Own[kChildCovariance].Assign(a); }
  bool SetYNames(NStringChar* names) { return m_Own[kChildYNames].Assign(names); }
  // Children 6 and 7 (which 0 or 1).
  bool SetExtraArray(ULONG which, NVectorFloat* a) { return which < 2 && m_Own[kChildExtra1 + which].Assign(a); }
  NVectorFloat* GetArray(ULONG c) const {
    return c < kChildCount && c != kChildYNames ? m_Own[c].As<NVectorFloat>() : nullptr;
  }
  NStringChar* GetYNames() const { return m_Own[kChildYNames].As<NStringChar>(); }

  // Null without Y names; error 20000 outside 1 to the number of pures.
  const char* GetSubResultName(ULONG y);
  // The Y's limits; 1e38 on a bad index (error 20000) or where the limits
  // lack the entry.
  float GetYMinLimit(ULONG y);
  float GetYMaxLimit(ULONG y);

  // ---- cutoffs (1e38 when the probability is out of range) ----
  float GetCutoffMDist(float p);
  // sqrt(FTabl(1, n - m, p)) sqrt(r / d) with r the residual at the
  // baseline choice and d = (v - m)(n - m), 1 unless above 1; 1e38 when
  // there are fewer samples or variables than pures, or no residual.
  float GetCutoffSmpResid(float p);
  // FTabl(1, max(n - m, 1), p), n - m counting as 0 when n <= m.
  float GetCutoffFRatio(float p);

  // ---- entries ----
  SLOT_RECORD_ENTRIES(ModelCLS);
  static bool DescribeEntry(ModelBase* self, ByteBuffer* out);

  // ---- fields after the ModelBase fields ----
  ULONG m_uNumPures;
  ULONG m_uBaselineChoice;
  float m_fFurther;
  float m_fProbThreshold;
  ChildSlot m_Own[kChildCount];

 private:
  float YLimit(ULONG row, ULONG y, const char* source);
};
