// DOSC: direct orthogonal signal correction of a calibration X for one
// response y: removes from X the c components of its variation that are
// orthogonal to y.
//
//   X+0  = pinv(X) (tolerance 1e-12),  X+ = pinv(X) (the object's tolerance)
//   yhat = X (X+0 y);  Z = X - yhat (pinv(yhat) X)
//   Tz   = the c NIPALS scores of Z
//   W    = X+ Tz;  T = X W;  P = X' T (T'T)^-1
//   corrected X = X - T P'
// W (c columns, one row per variable), P (likewise) and T (c columns, one
// row per sample) are kept by the object.
#pragma once

#include "platwin/types.h"

class Matrix;
class Vector;

class DOSC {
 public:
  // tolerance: the OSC tolerance of the run options; its absolute value is
  // used (relative singular-value tolerance of the pseudo-inverse X+).
  DOSC(ULONG components, float tolerance);
  ~DOSC();
  DOSC(const DOSC&) = delete;
  DOSC& operator=(const DOSC&) = delete;

  // New corrected X (caller owns it), or null (nothing stored) when a
  // decomposition, product or inversion fails. y: one column, X's rows.
  Matrix* Run(Matrix* X, Matrix* y);
  Matrix* Run(Matrix* X, Vector* y);

  // Results of the last successful Run (no new reference; may be null).
  Matrix* GetWeights() const { return m_pW; }
  Matrix* GetLoadings() const { return m_pP; }
  Matrix* GetScores() const { return m_pT; }
  ULONG GetNumComponents() const { return m_ulComponents; }
  float GetTolerance() const { return m_fTolerance; }

 private:
  Matrix* m_pW = nullptr;
  Matrix* m_pP = nullptr;
  Matrix* m_pT = nullptr;
  ULONG m_ulComponents = 0;
  float m_fTolerance = 0.0f;
};
