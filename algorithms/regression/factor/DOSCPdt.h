// DOSCPdt: applies a stored orthogonal signal correction (weights W and
// loadings P of a DOSC calibration) to new X: S = X W, corrected X = X - S P'.
#pragma once

#include "platwin/types.h"

class Matrix;

class DOSCPdt {
 public:
  DOSCPdt() = default;
  ~DOSCPdt();
  DOSCPdt(const DOSCPdt&) = delete;
  DOSCPdt& operator=(const DOSCPdt&) = delete;

  // New corrected X (caller owns it), or null when a product fails (the
  // shapes must agree: W and P one row per column of X, as many columns as
  // each other). On success S = X W replaces the stored scores and W, P are
  // kept.
  Matrix* Apply(Matrix* X, Matrix* W, Matrix* P);

  // No new reference; may be null.
  Matrix* GetWeights() const { return m_pW; }
  Matrix* GetLoadings() const { return m_pP; }
  Matrix* GetScores() const { return m_pS; }
  ULONG GetNumComponents() const { return m_ulComponents; }

 private:
  Matrix* m_pW = nullptr;
  Matrix* m_pP = nullptr;
  Matrix* m_pS = nullptr;
  ULONG m_ulComponents = 0;
};
