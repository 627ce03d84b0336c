// ValidationWork: the data of a cross-validated calibration that PLSVal and
// PCRVal share: the unscaled Y and the X sets (one, or one per Y when every
// response has its own corrected X), the segment map, the training and
// held-out blocks of the current pass with their scaling, and the three
// validated tables of every response (A columns x samples rows each):
// predicted y (data units), X residual sum of squares (data units) and the
// Mahalanobis distance of the held-out scores from the training scores.
//
// Every pass rescales its training rows from scratch: the X-in columns and
// the training y get offsets and scales of their own (ColScaleData), and the
// held-out rows are scaled with those of the training rows.
#pragma once

#include <vector>

#include "core/Matrix.h"
#include "core/Scaling.h"
#include "core/Vector.h"
#include "platwin/types.h"

class ValMap;

class ValidationWork {
 public:
  // numY responses; perYX: every response has its own X set.
  ValidationWork(ULONG numY, bool perYX);
  ~ValidationWork();
  ValidationWork(const ValidationWork&) = delete;
  ValidationWork& operator=(const ValidationWork&) = delete;

  void SetOptions(SCALING scaling, LONG factors, ULONG method, ULONG leaveOut);
  // The unscaled Y (held) and X set j (1-based, held; in data units).
  void SetY(Matrix* Y);
  bool SetXSet(ULONG j, Matrix* X);

  // Set-up of the passes: sample and variable counts from the first X set,
  // the number of passes and the remainder, the segment map and the three
  // zeroed tables per response. False when the data do not fit together or
  // memory runs out.
  bool Begin(Vector* classes);

  // Training rows (X-in) and held-out rows (X-out) of pass p from X set
  // `set`, scaled with the offsets and scales of X-in. A constant training
  // column (10176) is reported as 10185 with the pass number and `source`.
  bool InitXInAndXOut(ULONG p, ULONG set, const char* source);
  // Only the held-out rows of pass p from X set `set`, scaled with the
  // given offsets and scales (one per variable; both held as the pass's X
  // scaling): for a validation that works on the training rows in place.
  bool InitXOut(ULONG p, ULONG set, Vector* offset, Vector* scale);
  // Training y of response j in pass p, scaled (its offset and scale kept).
  // Under any scaling but NOSCALE a constant training y gives 20029 with
  // the pass number and `source`.
  bool InitDepVar(ULONG p, ULONG j, const char* source);

  // Stores the held-out results of response j in pass p. pred: the scaled
  // predictions with 1..A factors (s x A, column a at a * s); tout: the
  // held-out scores (s x A) on the loadings p (m x A) that rebuild X-out;
  // train: the training scores (A columns x training rows).
  bool StoreHeldOut(ULONG p, ULONG j, const double* pred, const double* tout, const double* loadings,
                    Matrix* train);

  // ---- Members ----
  ULONG GetNumY() const { return m_ulNumY; }
  ULONG GetNumXSets() const { return static_cast<ULONG>(m_xSets.size()); }
  ULONG GetNumPasses() const { return m_ulPasses; }
  ULONG GetNumSamples() const { return m_ulSamples; }
  ULONG GetNumVariables() const { return m_ulVariables; }
  ULONG GetRemainder() const { return m_ulRemainder; }
  LONG GetNumFactors() const { return m_lFactors; }
  ULONG GetMethod() const { return m_ulMethod; }
  SCALING GetScaling() const { return m_eScaling; }
  Matrix* GetXIn() const { return m_pXIn; }
  Matrix* GetXOut() const { return m_pXOut; }
  Matrix* GetYIn() const { return m_pYIn; }
  float GetYOffset() const { return m_fYOffset; }
  float GetYScale() const { return m_fYScale; }
  Vector* GetXOffset() const { return m_pXOffset; }
  Vector* GetXScale() const { return m_pXScale; }
  Matrix* GetY() const { return m_pY; }
  Matrix* GetXSet(ULONG j) const { return (j >= 1 && j <= m_xSets.size()) ? m_xSets[j - 1] : nullptr; }
  ValMap* GetMap() const { return m_pMap; }
  // The held-out samples of the current pass (0-based rows, ascending).
  const std::vector<ULONG>& GetHeldOutRows() const { return m_heldOut; }
  // The tables of response j (no new reference; null when out of range).
  Matrix* GetPredictedY(ULONG j) const { return Table(m_predY, j); }
  Matrix* GetResidualSS(ULONG j) const { return Table(m_rss, j); }
  Matrix* GetDistances(ULONG j) const { return Table(m_dist, j); }

 private:
  static Matrix* Table(const std::vector<Matrix*>& v, ULONG j) {
    return (j >= 1 && j <= v.size()) ? v[j - 1] : nullptr;
  }
  static void ReleaseAll(std::vector<Matrix*>& v);
  // The held-out rows of pass p (m_heldOut); false when the segment is empty
  // or holds every sample.
  bool FindHeldOut(ULONG p);

  ULONG m_ulNumY = 0;
  SCALING m_eScaling = NOSCALE;
  LONG m_lFactors = 0;
  ULONG m_ulMethod = 0;
  ULONG m_ulLeaveOut = 0;
  ULONG m_ulSamples = 0;
  ULONG m_ulVariables = 0;
  ULONG m_ulPasses = 0;
  ULONG m_ulRemainder = 0;
  float m_fYOffset = 0.0f;
  float m_fYScale = 1.0f;
  Vector* m_pXOffset = nullptr;
  Vector* m_pXScale = nullptr;
  std::vector<Matrix*> m_xSets;
  Matrix* m_pXIn = nullptr;
  Matrix* m_pXOut = nullptr;
  Matrix* m_pYIn = nullptr;
  ValMap* m_pMap = nullptr;
  std::vector<Matrix*> m_predY;
  std::vector<Matrix*> m_rss;
  std::vector<Matrix*> m_dist;
  Matrix* m_pY = nullptr;
  std::vector<ULONG> m_heldOut;
};
