// CLSPdtSet: the prediction of a stored CLS model for new samples: the
// component amounts of each sample with the model's K-hat and best baseline
// (CLSBaseline.h), and on request the X residuals, Y fit, outlier
// diagnostics with their cut-offs and, against reference values, the error
// analysis. It is built and fed by the predictor CCoCLSPredict; nothing is
// cached, every result is computed from the members in force.
//
// Shapes are written rows x columns: n new samples, p variables, m model
// components, N calibration samples. Matrix* results are new (reference
// count 0), or null on failure (a reason on the error stack, or a
// numerical failure left to the caller).
#pragma once

#include "platwin/types.h"

class Matrix;
class Vector;

class CLSPdtSet {
 public:
  CLSPdtSet() = default;
  ~CLSPdtSet();
  CLSPdtSet(const CLSPdtSet&) = delete;
  CLSPdtSet& operator=(const CLSPdtSet&) = delete;

  // Each reference-counted setter takes a reference (null clears).
  void SetX(Matrix* X);
  void SetReferenceY(Matrix* Y);
  // Replaces the best baseline (0..4); above 4 error 20024 and nothing
  // stored.
  bool SetBestBaseline(ULONG baseline);
  ULONG GetBestBaseline() const { return m_ulBestBaseline; }
  void SetKhat(Matrix* K);
  // The model's X residual sums of squares of baselines 0..4 (5 entries).
  void SetResidualSums(Vector* sums);
  // Per component the 1-based column of the reference Y holding its values
  // (0: none).
  void SetReferenceMap(Vector* map);
  // The calibration means (m) and covariance (m x m) of the components;
  // either may be null.
  void SetComponentStatistics(Vector* means, Matrix* covariance);
  void SetProbability(float p) { m_fProbability = p; }
  float GetProbability() const { return m_fProbability; }
  void SetCalibrationCount(ULONG N) { m_ulCalibration = N; }

  // Whether X has been set (a prediction was made).
  bool HasX() const { return m_pX != nullptr; }
  ULONG GetNumComponents() const { return m_ulComponents; }
  Matrix* GetReferenceY() const { return m_pRefY; }
  Vector* GetReferenceMap() const { return m_pMap; }

  // n x m amounts (n x (m + b) without the cut).
  Matrix* PredictAmounts(bool cut);
  // 8 x c, one column per mapped component; one column of 8 zeros without
  // a mapped component.
  Matrix* GetErrorAnalysis();
  Matrix* GetXResiduals();
  // n x 4 with a reference (reference, predicted, difference, amount
  // error), else n x 2 (predicted, amount error).
  Matrix* GetYFit(ULONG j);
  // n x 4: distance, sample residual, F ratio, probability.
  Matrix* GetOutlierDiagnostics(ULONG j);
  // 4 x 1: distance, sample residual and F limits, probability.
  Matrix* GetOutlierDiagnosticCutoffs();

 private:
  // The reference column of component j (0: none).
  ULONG ReferenceColumn(ULONG j) const;
  bool Fit(Matrix** amounts, Matrix** residuals);
  // The residual sum of the model's baseline in force.
  double ModelResidual() const;

  Matrix* m_pX = nullptr;
  Matrix* m_pRefY = nullptr;
  ULONG m_ulBestBaseline = 0;
  ULONG m_ulVariables = 0;
  ULONG m_ulSamples = 0;
  ULONG m_ulComponents = 0;
  float m_fProbability = 0.95f;
  Matrix* m_pKhat = nullptr;
  ULONG m_ulCalibration = 0;
  Vector* m_pResidualSums = nullptr;
  Vector* m_pMap = nullptr;
  Vector* m_pMeans = nullptr;
  Matrix* m_pCovariance = nullptr;
};
