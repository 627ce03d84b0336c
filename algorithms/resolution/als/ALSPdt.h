// ALSPdt: the prediction of an ALS model: the amounts of the model's
// sources in new samples by least squares against the model's profiles,
// under the model's amount constraints, and the new data rebuilt from them.
//
// Shapes (rows by columns): X n by m (scaled on SetX with the model's
// vectors), profiles m by k, amounts n by k, residuals and reconstruction
// n by m (unscaled). Results are new matrices held by the object; the
// getters hand out the stored objects (no new reference; null before a
// prediction).
#pragma once

#include "core/Scaling.h"
#include "platwin/types.h"

class Matrix;
class Vector;

class ALSPdt {
 public:
  ALSPdt() = default;
  ~ALSPdt();
  ALSPdt(const ALSPdt&) = delete;
  ALSPdt& operator=(const ALSPdt&) = delete;

  // Non-negativity and unimodality of amounts; the closure choice (only
  // closure of amounts acts).
  void SetConstraints(bool nonNegAmounts, bool unimodalAmounts, LONG closure);
  void SetScaling(SCALING scaling, Vector* offset, Vector* factor);
  void SetProfiles(Matrix* profiles);
  void SetNumSources(LONG k) { m_lSources = k; }
  LONG GetNumSources() const { return m_lSources; }
  // Stores X after scaling it in place with the model's vectors (which must
  // hold one entry per column of X); false when that fails. Null clears.
  bool SetX(Matrix* X);
  // Amounts, reconstruction and residuals of the stored X; false when X,
  // the profiles or a product are missing.
  bool Predict();

  Matrix* GetAmounts() const { return m_pAmounts; }
  Matrix* GetResiduals() const { return m_pResiduals; }
  Matrix* GetReconstructed() const { return m_pReconstructed; }

 private:
  // A copy of M unscaled with the model's vectors (M itself for NOSCALE);
  // null on failure.
  Matrix* Unscaled(Matrix* M) const;

  LONG m_lSources = 0;
  bool m_bNonNegAmounts = false;
  bool m_bUnimodalAmounts = false;
  LONG m_eClosure = 0;
  ULONG m_ulVariables = 0;
  ULONG m_ulSamples = 0;
  SCALING m_eScaling = NOSCALE;
  Matrix* m_pX = nullptr;
  Vector* m_pOffset = nullptr;
  Vector* m_pFactor = nullptr;
  Matrix* m_pProfiles = nullptr;
  Matrix* m_pAmounts = nullptr;
  Matrix* m_pResiduals = nullptr;
  Matrix* m_pReconstructed = nullptr;
};
